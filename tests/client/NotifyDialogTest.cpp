// The notification rule dialog, driven offscreen, and the built-in view
// services it reaches its condition tree through.
#include "ClientFixture.h"
#include "ViewDoubles.h"

#include "client/ClientServices.h"
#include "client/NotifyDialog.h"
#include "controls/Edits.h"
#include "controls/RuleControl.h"
#include "data/AppUtils.h"
#include "data/VeskLookupCache.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Drives the notification rule dialog by script and then checks the view services behind it:
// filter descriptions, the template list and the condition tree. A dialog test fills a rule,
// queues a script step and then calls Edit, which runs the dialog; the step works on the open
// form, and the checks after Edit look at the returned pointer, the rule and NewRules. The script
// has to be queued before Edit, because the dialog is already closed when Edit returns. Views
// takes the place of the name picker and the filter dialog and records what the form asked of
// them, while Host supplies the permission and the Log table.
class NotifyDialogTest : public ClientFixture {
 protected:
  TRecordingViewServices Views;
  std::vector<std::unique_ptr<TVeskNotify>> NewRules;
  std::vector<std::string> People{"ADMIN", "jsmith"};
  TStringList Roles;

  // The base SetUp comes first because Host is used right after it. Roles holds pairs of shown
  // name and field name, so a picked "[$Owner]" can be turned into the field behind "Owner".
  void SetUp() override {
    ClientFixture::SetUp();
    ASSERT_TRUE(OpenTable(*Host.Log));
    Roles.Add("Owner=" + fldOwner);
    Roles.Add("Author=" + fldAuthor);
    // The filter dialog's stand-in gives a new condition the value "Open".
    Views.ConditionDialog = [](TFilteritem& condition, bool newItem, bool&) {
      // An existing condition keeps its values when it is edited; a second "Open" would otherwise
      // be added to it. Returning true stands for a filter dialog closed with OK.
      if (newItem) condition.Add("Open");
      return true;
    };
  }

  // The returned function keeps a pointer to this fixture, so it must not be used after the test
  // has ended.
  TSelectNamesProc Picker() {
    return [this](TVeskAddrBox& box, int options, int help) { Views.SelectNames(box, options, help); };
  }

  // A null rule asks for a new one, which ends up in NewRules; otherwise the given rule is changed
  // in place and returned. A null result means that nothing was saved. Without a picker an empty
  // function is passed, which the form takes as a sign to lock the recipients.
  TVeskNotify* Edit(TVeskNotify* rule, bool mayEdit = true, bool withPicker = true) {
    return EditNotification(nullptr, &Host.Perm, nullptr, mayEdit, withPicker ? Picker() : TSelectNamesProc(), People,
                            Roles, Host.Log.get(), rule, NewRules);
  }

  // A rule "Old" to admin: status Open, and below it (AND) owner admin.
  static void FillRule(TVeskNotify& rule) {
    rule.SetSubject("Old");
    rule.SetMailTo("admin");
    rule.SetAddTitle(true);
    // A second AddValue goes one level below the first, so the status line has level 1 and the
    // owner line level 2. Several tests count on these two levels.
    rule.Conditions().AddValue(fldStatus, "Open");
    rule.Conditions().AddValue(fldOwner, "admin");
  }

  static TNotifyForm& Form(QDialog& dialog) { return dynamic_cast<TNotifyForm&>(dialog); }
  // The cast holds as long as Views creates the form's tree as a TScriptCondition; with another
  // tree class it throws std::bad_cast.
  static TScriptCondition& Tree(TNotifyForm& form) { return dynamic_cast<TScriptCondition&>(*form.Condition()); }
  // The ASSERT checks leave this function but not the script that called it, so the script goes on
  // after a failed click. Checking for an enabled button matters because Qt ignores a click on a
  // disabled one, and the test would then fail later at a less telling place.
  static void Click(QDialog& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Drags data over the tree's drop widget and drops it at point.
  static bool DropAt(TNotifyForm& form, const QMimeData& data, QPoint point) {
    // Both events are sent directly and are handled before sendEvent returns, so data has to live
    // just until the end of this function. A drop event starts out ignored; a true result
    // therefore means that the target accepted it.
    QWidget* target = form.Condition()->DropWidget();
    QDragEnterEvent enter(point, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(point), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  }
  static std::unique_ptr<QMimeData> FieldData(const std::string& field) {
    auto data = std::make_unique<QMimeData>();
    data->setData(NotifyFieldMimeType, QByteArray::fromStdString(field));
    return data;
  }
  // The payload is the line's zero-based index in the tree as decimal text, so item 2 travels as
  // "2".
  static std::unique_ptr<QMimeData> ConditionData(int item) {
    auto data = std::make_unique<QMimeData>();
    data->setData(NotifyConditionMimeType, QByteArray::number(item));
    return data;
  }
};

TEST_F(NotifyDialogTest, NewRuleNeedsAConditionAndIsOwnedByTheOptionsDialog) {
  // One address of each kind: a person spelled differently from "jsmith" in People, a plain mail
  // address and a role.
  Views.OnSelectNames = [](TVeskAddrBox& box) {
    box.AddAddress("JSmith");
    box.AddAddress("help@example.org");
    box.AddAddress("[$Owner]");
  };
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Notification Properties - New");
    EXPECT_TRUE(form.AppendTitleCheck()->isChecked());
    EXPECT_GT(form.FieldList()->count(), 0);
    QTest::keyClicks(form.SubjectEdit(), "Status changed");
    Click(dialog, "SendToBtn");
    // Subject and recipients, but no condition: OK stays disabled.
    EXPECT_FALSE(form.OKButton()->isEnabled());
    // A column has to be selected before AddBtn is clicked, since the button is disabled without a
    // selection and Click would fail.
    EXPECT_TRUE(form.SelectField(fldStatus));
    Click(dialog, "AddBtn");
    EXPECT_EQ(form.Condition()->ItemCount(), 1);
    Click(dialog, "OKBtn");
    return mrCancel;   // the click has ended the dialog already
  });
  TVeskNotify* rule = Edit(nullptr);
  ASSERT_NE(rule, nullptr);
  ASSERT_EQ(NewRules.size(), 1u);
  // NewRules owns the new rule; the returned pointer is just a view of it and is valid while that
  // entry stays.
  EXPECT_EQ(rule, NewRules[0].get());
  EXPECT_EQ(rule->Subject(), "Status changed");
  EXPECT_TRUE(rule->AddTitle());
  // "JSmith" passes as a known person despite its case and keeps the picked spelling. The role
  // "[$Owner]" is looked up in Roles and stored as the field name in lower case within brackets.
  EXPECT_EQ(rule->MailTo(), "JSmith; help@example.org; [" + LowerCase(fldOwner) + "]");
  ASSERT_EQ(rule->Conditions().Count(), 1);
  EXPECT_EQ(rule->Conditions().Items(0).FieldName(), fldStatus);
  EXPECT_EQ(rule->Conditions().Items(0).Strings(0), "Open");
  EXPECT_EQ(rule->Conditions().Items(0).Level(), 1);
  // The picker is asked with the people, the roles and a mail-address
  // column, under its help context.
  ASSERT_EQ(Views.SelectNamesCalls.size(), 1u);
  EXPECT_EQ(Views.SelectNamesCalls[0].Options, 3);
  EXPECT_EQ(Views.SelectNamesCalls[0].HelpContext, 798);
}

TEST_F(NotifyDialogTest, ModifiedRuleIsChangedInPlaceWithADroppedColumn) {
  TVeskNotify rule;
  FillRule(rule);
  // The picker adds to what the box already holds, so "admin" becomes "admin; jsmith" and is not
  // replaced.
  Views.OnSelectNames = [](TVeskAddrBox& box) { box.AddAddress("jsmith"); };
  std::vector<TScriptCondition::TEdit> edits;
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Notification Properties - Old");
    EXPECT_FALSE(form.OKButton()->isEnabled());   // nothing changed yet
    form.SubjectEdit()->setText("New subject");
    form.AppendTitleCheck()->setChecked(false);
    Click(dialog, "SendToBtn");
    // A column dropped on the first condition goes through the tree's
    // EditItem for that field at that item, and lands below it (AND).
    SettleEvents();
    TScriptCondition& tree = Tree(form);
    QPoint onFirst = tree.ItemRect(0).center();
    EXPECT_EQ(tree.ItemAt(onFirst), 0);
    EXPECT_TRUE(DropAt(form, *FieldData(fldTitle), onFirst));
    EXPECT_EQ(Views.SelectNamesCalls.back().Addresses, "admin");
    // The recorded edits are copied out here because the tree is destroyed with the dialog, before
    // the checks below run.
    edits = tree.Edits;
    Click(dialog, "OKBtn");
    return mrCancel;
  });
  EXPECT_EQ(Edit(&rule), &rule);
  EXPECT_TRUE(NewRules.empty());
  EXPECT_EQ(Views.LastCondition(), nullptr);   // the dialog's tree is gone
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].Field, fldTitle);
  // Item -1 asks for a new condition rather than a change of an existing one; Position 0 is the
  // line it was dropped on.
  EXPECT_EQ(edits[0].Item, -1);
  EXPECT_EQ(edits[0].Position, 0);
  EXPECT_EQ(rule.Subject(), "New subject");
  EXPECT_FALSE(rule.AddTitle());
  EXPECT_EQ(rule.MailTo(), "admin; jsmith");
  ASSERT_EQ(rule.Conditions().Count(), 3);
  struct TExpected {
    std::string Field;
    std::string Value;
    int Level;
  };
  // The dropped title becomes the last sub-line of the status line: after the owner line and at
  // the same level 2, not below it at level 3.
  std::vector<TExpected> expected{{fldStatus, "Open", 1}, {fldOwner, "admin", 2}, {fldTitle, "Open", 2}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rule.Conditions().Items(i).FieldName(), expected[size_t(i)].Field);
    EXPECT_EQ(rule.Conditions().Items(i).Strings(0), expected[size_t(i)].Value);
    EXPECT_EQ(rule.Conditions().Items(i).Level(), expected[size_t(i)].Level);
  }
}

TEST_F(NotifyDialogTest, CancelLeavesTheRuleAndItsConditionsUntouched) {
  TVeskNotify rule;
  FillRule(rule);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    form.SubjectEdit()->setText("Changed");
    form.Condition()->SetSelectedItem(0);
    // Removing the top line takes away that line alone. Its owner sub-line stays, so the count
    // goes from 2 to 1 and ClearBtn still has something to remove.
    Click(dialog, "RemoveBtn");
    EXPECT_EQ(form.Condition()->ItemCount(), 1);
    Click(dialog, "ClearBtn");
    EXPECT_EQ(form.Condition()->ItemCount(), 0);
    Click(dialog, "CancelBtn");
    return mrOk;   // the click wins
  });
  EXPECT_EQ(Edit(&rule), nullptr);
  EXPECT_TRUE(NewRules.empty());
  EXPECT_EQ(rule.Subject(), "Old");
  EXPECT_EQ(rule.MailTo(), "admin");
  // The form edits its own copy of the conditions, so both lines are still here with their old
  // levels although the tree was emptied before the cancel.
  ASSERT_EQ(rule.Conditions().Count(), 2);
  EXPECT_EQ(rule.Conditions().Items(1).FieldName(), fldOwner);
  EXPECT_EQ(rule.Conditions().Items(1).Level(), 2);
}

// The condition editor of a rule offers a lookup field's values (Status)
// from its lookup table, as the header filter of the lists does.
TEST_F(NotifyDialogTest, ConditionsOnALookupFieldOfferItsValues) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ") VALUES ('Open')", {});
  TRuleControl control(Db());
  control.SetPermission(&Host.Perm);
  control.SetLookupCache(&Host.Cache);
  Host.Rules = &control;
  // Host.Rules points to a local object. This guard is declared after control and so is destroyed
  // before it, which clears the pointer while control still exists, however the test is left.
  struct TRestore {
    TTestHost& Host;
    ~TRestore() { Host.Rules = nullptr; }
  } restore{Host};
  TRules& rules = control.GetRules(*Host.Log);
  rules.LoadRuleInfo(*Host.Log);
  rules.SetLoaded(true);
  // The lookup table is set after LoadRuleInfo, so the load cannot overwrite it. It ties the
  // Status field to the table that received the "Open" row above.
  rules.Data().Ensure(fldStatus).LookupTab = tblStatus;
  TVeskNotify rule;
  FillRule(rule);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    TMyAppUtils* services = form.Condition()->Services();
    EXPECT_NE(services, nullptr);
    // EXPECT_NE does not stop the script, so services and cache are tested again before use to
    // avoid a crash after a failed check.
    TVeskTableCache* cache = services ? services->LookupCacheForField(*Host.Log, fldStatus) : nullptr;
    EXPECT_NE(cache, nullptr);
    if (cache) {
      // The search ignores case and gives back the spelling stored in the table: "open" finds
      // "Open".
      EXPECT_EQ(cache->FindValueText("open", -1), "Open");
    }
    return mrCancel;
  });
  EXPECT_EQ(Edit(&rule), nullptr);
}

TEST_F(NotifyDialogTest, UserOutsideTheSystemGroupSeesTheRuleReadOnly) {
  Host.Perm.SetGroup("User");
  TVeskNotify rule;
  FillRule(rule);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    EXPECT_TRUE(form.SubjectEdit()->isReadOnly());
    EXPECT_FALSE(form.AppendTitleCheck()->isEnabled());
    EXPECT_TRUE(form.MailToMemo()->isReadOnly());
    EXPECT_FALSE(form.FieldList()->isEnabled());
    EXPECT_FALSE(form.Condition()->Editable());
    for (const char* name : {"SendToBtn", "AddBtn", "ModifyBtn", "RemoveBtn", "ClearBtn", "OKBtn"})
      EXPECT_FALSE(dialog.findChild<QPushButton*>(name)->isEnabled()) << name;
    // Typing, drops and the tree's own operations change nothing.
    form.Condition()->SetSelectedItem(0);
    // Selecting a line would normally allow its removal. The button states are worked out again
    // here to show that read-only mode wins over the selection.
    form.UpdateButtons();
    EXPECT_FALSE(dialog.findChild<QPushButton*>("RemoveBtn")->isEnabled());
    QTest::keyClicks(form.SubjectEdit(), "x");
    EXPECT_FALSE(DropAt(form, *FieldData(fldTitle), QPoint(5, 5)));
    EXPECT_FALSE(form.DropOnFieldList(*ConditionData(0)));
    form.Condition()->DeleteSelected();
    EXPECT_EQ(form.Condition()->ItemCount(), 2);
    EXPECT_FALSE(form.OKButton()->isEnabled());
    return mrOk;   // even an OK forced past the disabled button saves nothing
  });
  // The group decides mayEdit here: "User" is not "System", so false is passed and the form opens
  // read-only.
  EXPECT_EQ(Edit(&rule, Host.Perm.GroupName() == "System"), nullptr);
  EXPECT_EQ(rule.Subject(), "Old");
  EXPECT_EQ(rule.Conditions().Count(), 2);
}

TEST_F(NotifyDialogTest, WithoutANamePickerTheRecipientsStayReadOnly) {
  TVeskNotify rule;
  FillRule(rule);
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    // A missing picker locks the recipients and nothing else: the user may edit, so the subject
    // stays open for typing.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("SendToBtn")->isEnabled());
    EXPECT_TRUE(form.MailToMemo()->isReadOnly());
    EXPECT_FALSE(form.SubjectEdit()->isReadOnly());
    return mrCancel;
  });
  EXPECT_EQ(Edit(&rule, true, false), nullptr);
}

TEST_F(NotifyDialogTest, UnknownRecipientsKeepTheDialogOpen) {
  TVeskNotify rule;
  FillRule(rule);
  rule.SetMailTo("ADMIN; Nobody; x=[_owner]; who=Ghost; a@b.org");
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    TNotifyForm& form = Form(dialog);
    EXPECT_EQ(form.UnknownRecipients(), (std::vector<std::string>{"nobody", "ghost"}));
    // OK stays disabled until something has changed, so the subject is edited first to make the
    // button clickable.
    form.SubjectEdit()->setText("Changed");
    Click(dialog, "OKBtn");
    EXPECT_TRUE(dialog.isVisible());
    auto calls = Dialogs.Calls();
    EXPECT_FALSE(calls.empty());
    if (!calls.empty()) {
      EXPECT_EQ(calls.back().Caption, "Unknown Recipients");
      EXPECT_EQ(calls.back().Text,
                "The following names are not valid users:\r\rnobody, ghost\r\r"
                "These users cannot be included.\r\r");
    }
    return mrOk;   // forced past the refusal: still nothing saved
  });
  EXPECT_EQ(Edit(&rule), nullptr);
  EXPECT_EQ(rule.Subject(), "Old");
}

TEST_F(NotifyDialogTest, ConditionsMoveByDragAndLeaveByDropOnTheFieldList) {
  TVeskNotify rule;
  FillRule(rule);
  // An alternative starts again at level 1, which gives status 1, owner 2, title 1.
  rule.Conditions().AddAlternative(fldTitle, "disk");   // a second top line
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    // The ASSERT macros return without a value, so they need a function returning void. The inner
    // lambda provides one, and the outer one still returns the dialog result.
    [&] {
      TNotifyForm& form = Form(dialog);
      SettleEvents();
      TScriptCondition& tree = Tree(form);
      ASSERT_EQ(tree.ItemCount(), 3);
      // The first line onto its own sub-line is refused; the tree is unchanged.
      EXPECT_FALSE(DropAt(form, *ConditionData(0), tree.ItemRect(1).center()));
      ASSERT_FALSE(Dialogs.Calls().empty());
      EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot move to sub item");
      EXPECT_EQ(tree.Condition(1)->FieldName(), fldOwner);
      EXPECT_FALSE(form.ConditionsChanged());
      // The title line moves below the owner line.
      EXPECT_TRUE(DropAt(form, *ConditionData(2), tree.ItemRect(1).center()));
      EXPECT_TRUE(form.ConditionsChanged());
      // The owner line dropped on the field list goes; the title line moves up.
      tree.SetSelectedItem(1);
      // The drag data stands for the selected line, so the owner line has to be selected first.
      auto drag = form.ConditionDragData();
      ASSERT_NE(drag, nullptr);
      EXPECT_TRUE(form.DropOnFieldList(*drag));
      Click(dialog, "OKBtn");
    }();
    return mrCancel;
  });
  ASSERT_EQ(Edit(&rule), &rule);
  ASSERT_EQ(rule.Conditions().Count(), 2);
  EXPECT_EQ(rule.Conditions().Items(1).FieldName(), fldTitle);
  // The levels went from 1, 2, 1 to 1, 2, 3 when the title moved below the owner line. Dropping
  // the owner line on the field list then moved the title up from 3 to 2.
  EXPECT_EQ(rule.Conditions().Items(1).Level(), 2);
}

TEST_F(NotifyDialogTest, FieldListAddsByDoubleClickAndEnterAndLosesItsSelectionElsewhere) {
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    [&] {
      TNotifyForm& form = Form(dialog);
      ASSERT_TRUE(form.SelectField(fldStatus));
      auto drag = form.FieldDragData();
      ASSERT_NE(drag, nullptr);
      EXPECT_EQ(drag->data(NotifyFieldMimeType).toStdString(), fldStatus);
      form.FieldList()->setFocus();
      QTest::keyClick(form.FieldList(), Qt::Key_Return);
      EXPECT_EQ(form.Condition()->ItemCount(), 1);
      // Moving the focus away clears the column selection once the events are handled. Without a
      // selection there is nothing to add or drag, so AddBtn is disabled and FieldDragData returns
      // null.
      form.SubjectEdit()->setFocus();
      SettleEvents();
      EXPECT_FALSE(dialog.findChild<QPushButton*>("AddBtn")->isEnabled());
      EXPECT_EQ(form.FieldDragData(), nullptr);
    }();
    return mrCancel;
  });
  // The condition added with Enter is thrown away with the cancelled dialog, and no half-made rule
  // is left in NewRules.
  EXPECT_EQ(Edit(nullptr), nullptr);
  EXPECT_TRUE(NewRules.empty());
}

// ---- the built-in view services ----

class ViewServicesTest : public ::testing::Test {};

TEST_F(ViewServicesTest, DescribeFilterItemNamesValuesAndOptions) {
  TFilterList list;
  struct TCase {
    std::function<void(TFilteritem&)> Set;
    std::string Text;
  };
  // The texts are compared exactly, including the two blanks in "[Match  Complete]" and the
  // leading blank of " Changed". List values are joined with a comma, range ends with "to", and
  // options follow in brackets.
  std::vector<TCase> cases{
      {[](TFilteritem& i) { i.Add("Open"); }, "= Open"},
      {[](TFilteritem& i) {
         i.Add("");
         i.SetMatchNot(true);
       },
       "Not Blank"},
      {[](TFilteritem& i) {
         i.SetItemType(fiList);
         i.Add("a");
         i.Add("b");
         i.SetMatchCase(true);
       },
       "= a, b [Match Case]"},
      {[](TFilteritem& i) {
         i.SetItemType(fiRange);
         i.Add("1");
         i.Add("9");
         i.SetExcludeStart(true);
         i.SetExcludeEnd(true);
       },
       "= 1 to 9 [Exclude Start, End]"},
      {[](TFilteritem& i) {
         i.Add("x");
         i.SetMatchWhole(true);
         i.SetChanged(1);
       },
       "= x and Changed [Match  Complete]"},
      {[](TFilteritem& i) { i.SetChanged(2); }, " Changed"},
  };
  for (auto& c : cases) {
    // A fresh item for each case keeps the flags set by one case out of the next.
    TFilteritem item;
    c.Set(item);
    EXPECT_EQ(ViewServices().DescribeFilterItem(item), c.Text);
  }
}

TEST_F(ViewServicesTest, ListTemplateFilesTakesOnlyTemplateExtensions) {
  QTemporaryDir dir;
  // The names are out of order on purpose, since the result is expected sorted. "b.RTF" shows that
  // case does not matter in the extension, and "f.htmx" that the whole extension has to match.
  for (const char* name : {"b.RTF", "a.txt", "c.htm", "d.html", "e.doc", "f.htmx", "noext"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QDir(dir.path()).mkdir("g.txt");   // a folder is no template
  TStringList list;
  // The old entry shows that the list is emptied before it is filled. A missing folder empties it
  // too and returns false, so no names from an earlier call remain.
  list.Add("stale");
  EXPECT_TRUE(ViewServices().ListTemplateFiles(list, dir.path().toStdString()));
  EXPECT_EQ(list.Text(), "a.txt\nb.RTF\nc.htm\nd.html\n");
  EXPECT_FALSE(ViewServices().ListTemplateFiles(list, dir.filePath("missing").toStdString()));
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(ViewServicesTest, BuiltInTreeKeepsLevelsAndPromotesSubItemsOnDelete) {
  TFilterList list;
  list.AddValue("A", "1");         // level 1
  list.AddValue("B", "2");         // level 2
  list.AddValue("C", "3");         // level 3
  list.AddAlternative("D", "4");   // level 1
  // The tree is created without a parent, so the unique_ptr is its sole owner.
  std::unique_ptr<TVeskCondition> tree(ViewServices().CreateCondition(nullptr));
  int changes = 0;
  // Connected before the load, so the count of 1 further down also proves that loading, the
  // refused EditItem and selecting a line do not report a change.
  QObject::connect(tree.get(), &TVeskCondition::OnChanged, [&] { ++changes; });
  tree->LoadFilterItems(list);
  EXPECT_EQ(tree->ItemCount(), 4);
  // No filter dialog: nothing can be added.
  EXPECT_FALSE(tree->EditItem(-1, "E", -1));
  tree->SetSelectedItem(1);
  tree->DeleteSelected();
  EXPECT_EQ(changes, 1);
  TFilterList saved;
  tree->SaveFilterItems(saved);
  ASSERT_EQ(saved.Count(), 3);
  EXPECT_EQ(saved.Items(1).FieldName(), "C");
  // Deleting B at level 2 lifts its sub-line C from 3 to 2. D is not below B and keeps level 1.
  EXPECT_EQ(saved.Items(1).Level(), 2);
  EXPECT_EQ(saved.Items(2).Level(), 1);
  // The loaded list is untouched by edits of the tree.
  EXPECT_EQ(list.Count(), 4);
}

}   // namespace

namespace {

TEST_F(ViewServicesTest, NewConditionsArePlacedByTheirAndOrChoice) {
  TFilterList list;
  list.AddValue("A", "1");         // A
  list.AddValue("B", "2");         //   B
  list.AddAlternative("C", "3");   // C
  TScriptCondition tree;
  tree.LoadFilterItems(list);
  bool orChoice = false;
  // The dialog reads orChoice by reference, so changing the variable between the calls below
  // changes the next answer without a new function.
  tree.Dialog = [&](TFilteritem& condition, bool, bool& asAlternative) {
    condition.Add("x");
    asAlternative = orChoice;
    return true;
  };
  EXPECT_TRUE(tree.EditItem(-1, "D", 0));   // AND at A: A's last sub-item
  orChoice = true;
  EXPECT_TRUE(tree.EditItem(-1, "E", 0));    // OR at A: right after A
  EXPECT_TRUE(tree.EditItem(-1, "F", -1));   // OR at the end: a new top line
  orChoice = false;
  EXPECT_TRUE(tree.EditItem(-1, "G", -1));   // AND at the end: below the last line
  tree.Dialog = [](TFilteritem&, bool, bool&) { return false; };
  EXPECT_FALSE(tree.EditItem(-1, "H", -1));   // cancelled: nothing added
  TFilterList saved;
  tree.SaveFilterItems(saved);
  std::string outline;
  for (int i = 0; i < saved.Count(); ++i)
    outline += saved.Items(i).FieldName() + std::to_string(saved.Items(i).Level()) + " ";
  // Step by step: A1 B2 C1 at first; D gives A1 B2 D2 C1; E goes behind A and its sub-lines, A1 B2
  // D2 E1 C1; F is added as F1 at the end, and G goes below it as G2. H is missing because its
  // dialog was cancelled.
  EXPECT_EQ(outline, "A1 B2 D2 E1 C1 F1 G2 ");
  EXPECT_EQ(tree.ItemText(2).toStdString(), "D = x");
}

}   // namespace
