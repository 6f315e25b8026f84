// The field rules window: rules and conditions written to Rules and
// RulesReq, what is refused, and the window messages that tell open windows
// to reload their rules.
#include "ClientFixture.h"

#include "client/MemoViewer.h"
#include "client/RequireForm.h"
#include "client/RulesForm.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"
#include "controls/Edits.h"
#include "controls/RuleControl.h"
#include "controls/VeskForm.h"
#include "data/DemoData.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// Records the report asked for.
class TReportServices : public TViewServices {
 public:
  std::string Title;
  // Stays at -1 until a report is asked for, which tells "never called" from a report without
  // rows.
  int Rows = -1;
  void OpenReportView(TFilterTable& table, const std::string& title, QWidget*, int, bool) override {
    Title = title;
    // The rows are counted during the call, so nothing of the caller's table has to be kept.
    table.Open();
    Rows = table.RecordCount();
  }
};

// Tests write their rules and conditions straight into the tables by SQL, open the window on Log
// and call its handlers or send it keys. They then compare three things: the state of the window's
// own rule table, the messages recorded in Dialogs, and the stored rows read back through separate
// queries. A pending edit therefore shows in RuleTab() but not in RuleValue or CountRules.
class RulesFormTest : public ClientFixture {
 protected:
  void TearDown() override {
    // A test may leave the window open or may have deleted it itself. Either way it has to be gone
    // before the base fixture takes its parts down.
    if (TRulesForm* form = RulesForm()) delete form;
    SettleEvents();
    ClientFixture::TearDown();
  }

  static std::string Upper(const std::string& name) { return UpperCase(name); }
  std::string LogKey() const { return Upper(tblLog); }

  // Inserts a rule without the window's checks, so a test can also set up rules such as one naming
  // a table that does not exist. Table and field names are stored in upper case, the spelling the
  // window itself writes. Call it before opening the window that is to show the rule.
  void AddRule(const std::string& table, const std::string& field, const std::string& label, int required = 0,
               int flags = 0, const std::string& lookup = {}) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                     QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " +
                     QuoteIdent(fldRuleRequired) + ", " + QuoteIdent(fldRuleFlags) + ", " +
                     QuoteIdent(fldRuleLookupTab) + ", " + QuoteIdent(fldRuleProtected) + ", " +
                     QuoteIdent(fldRuleCharCase) + ") VALUES (?, ?, ?, ?, ?, ?, 0, 0)",
                 {Upper(table), Upper(field), label, required, flags, lookup});
  }
  // Adds a condition to a field of Log. The caller numbers the conditions through id, and an empty
  // value stands for "is not blank".
  void AddCondition(const std::string& field, int id, const std::string& master, const std::string& value) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRulesReq) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                     QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleID) + ", " + QuoteIdent(fldRuleMasterFld) +
                     ", " + QuoteIdent(fldRuleValue) + ", " + QuoteIdent(fldRuleType) + ") VALUES (?, ?, ?, ?, ?, 0)",
                 {LogKey(), Upper(field), id, Upper(master), value});
  }
  // Filters by field name and not by table, so the result is that of one table only while no other
  // table has a rule for a field of the same name.
  int CountRules(const std::string& field) {
    return int(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRules) + " WHERE " +
                                   QuoteIdent(fldRuleFieldName) + " = ?",
                               {Upper(field)})
                   .AsInteger());
  }
  // Reads the stored column, not the edit buffer. Like CountRules it goes by the field name alone.
  std::string RuleValue(const std::string& field, const std::string& column) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(column) + " FROM " + QuoteIdent(tblRules) + " WHERE " +
                        QuoteIdent(fldRuleFieldName) + " = ?",
                    {Upper(field)})
        .AsString();
  }
  // The conditions stored for a field: "MASTER=value" in id order.
  std::vector<std::string> Conditions(const std::string& field) {
    TTable table(&Db());
    table.SetTableName(tblRulesReq);
    table.Open();
    std::vector<std::string> result;
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName(fldRuleFieldName).AsString() == Upper(field))
        result.push_back(table.FieldByName(fldRuleMasterFld).AsString() + "=" +
                         table.FieldByName(fldRuleValue).AsString());
    return result;
  }
  // Looks through the calls recorded since the last ClearCalls and stops at the first with this
  // caption. When there is none, *text keeps its old content, so check the result before using it.
  bool MessageShown(const std::string& caption, std::string* text = nullptr) {
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) {
        if (text) *text = call.Text;
        return true;
      }
    return false;
  }
  // Throws because a function returning a reference cannot use ASSERT; GoogleTest reports the
  // exception as a failure of the test. The reference dies with the window, so it must not be used
  // after a close or delete.
  TRulesForm& OpenLog(const std::string& field) {
    TRulesForm* form = ShowRulesWindow(*Host.Log, "Work Request", field);
    if (!form) throw std::runtime_error("the rules window did not open");
    return *form;
  }
  // Copies the texts, so the result does not change when the list is rebuilt.
  static QStringList Items(QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
  // Chooses the combo's item as a user would (the value becomes pending).
  static void Choose(TVeskDBIncCombo* combo, const QString& item) {
    // An item that is not in the list gives index -1, which chooses nothing.
    combo->SetItemIndex(int(combo->Items().indexOf(item)));
  }
};

// Both sources of labels are tried: "Area" comes from a rule on Project, while Status has no rule
// and is known by its own label. Blanks around the text and its case do not count, so "  aREA "
// clashes with "Area".
TEST_F(RulesFormTest, ALabelUsedByAnotherFieldIsRefusedWhateverItsCaseAndBlanks) {
  AddRule(tblLog, fldProject, "Area");
  TRulesForm& form = OpenLog(fldTitle);
  EXPECT_EQ(form.SelectedFieldName(), fldTitle);
  form.EditButtonClick();
  // Title has no rule yet, so editing starts an insert. A field with a rule would give dsEdit.
  ASSERT_EQ(form.RuleTab()->State(), dsInsert);

  for (const std::string label : {"  aREA ", " status"}) {   // a rule's label, a field's own label
    // Without this the message of the first round would satisfy the check in the second.
    Dialogs.ClearCalls();
    form.RuleTab()->FieldByName(fldRuleLabel).SetAsString(label);
    // With true the rule is saved without the "Confirm Save Changes" question; false asks first.
    EXPECT_FALSE(form.SaveButtonClick(true)) << label;
    std::string text;
    ASSERT_TRUE(MessageShown("Duplicate Field Name", &text)) << label;
    EXPECT_NE(text.find("has already been used for the \r'"), std::string::npos);
    EXPECT_NE(text.find("You must use a different Field Label."), std::string::npos);
    EXPECT_EQ(form.RuleTab()->State(), dsInsert);   // still being edited
    EXPECT_EQ(CountRules(fldTitle), 0);
  }
  std::string text;
  // Only the messages of the last round are left, so this is the refusal of " status", which must
  // name the field that owns the label.
  MessageShown("Duplicate Field Name", &text);
  EXPECT_NE(text.find("'" + fldStatus + "' Field."), std::string::npos);

  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Headline");
  EXPECT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(RuleValue(fldTitle, fldRuleLabel), "Headline");
  // The insert filled in what nobody typed: the table name in upper case and flags of 0.
  EXPECT_EQ(RuleValue(fldTitle, fldRuleTableName), LogKey());
  EXPECT_EQ(RuleValue(fldTitle, fldRuleFlags), "0");
  EXPECT_TRUE(Items(form.FldList()).contains("Headline"));
  EXPECT_EQ(form.SelectedFieldName(), fldTitle);
}

// A Default Value is judged as the work-request window judges what is typed
// into the field: a value of its lookup list (an active one), a date, a
// number. A default the field cannot take is refused once, in the words of
// that window, the field named by the label the window lists it under; the
// typing stays in the rule and nothing is stored. A value of the list is
// stored as the list spells it.
TEST_F(RulesFormTest, ADefaultTheFieldCannotTakeIsRefusedByTheFieldsLabelAndTheTypingKept) {
  // Two active values and one inactive, so that a value missing from the list and one switched off
  // can be told apart by their messages.
  for (const auto& [value, inactive] : {std::pair{"1-High", 0}, std::pair{"3-Medium", 0}, std::pair{"9-Old", 1}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                 {std::string(value), inactive});
  // Each label differs from the field's name, which proves that the refusal uses the label.
  AddRule(tblLog, fldPriority, "Urgency", 0, 0, tblPriority);
  AddRule(tblLog, fldNxtAction, "Next Step");
  AddRule(tblLog, fldEstEffort, "Effort");
  AddRule(tblLog, fldTitle, "Summary");
  struct TCase {
    const std::string& Field;
    std::string Typed, Refusal;
  };
  // The dates fail for different reasons: "20270101" lacks the separators, while "2027-02-31" has
  // the right form but names a day February does not have. In "Fix\x07it" the hex escape ends at
  // the "i", which is no hex digit, so the text holds a single control character between "Fix" and
  // "it".
  const std::vector<TCase> cases = {
      {fldPriority, "9-Bogus", "Urgency does not take \"9-Bogus\": it is no value of the " + tblPriority + " list."},
      {fldPriority, "9-Old", "Urgency does not take \"9-Old\": it is inactive in the " + tblPriority + " list."},
      {fldNxtAction, "notadate", "Next Step does not take \"notadate\": type a date, such as 2027-12-31."},
      {fldNxtAction, "20270101", "Next Step does not take \"20270101\": type a date, such as 2027-12-31."},
      {fldNxtAction, "2027-02-31", "Next Step does not take \"2027-02-31\": there is no such date."},
      {fldEstEffort, "lots", "Effort does not take \"lots\": type a number."},
      {fldTitle, "Fix\x07it", "'Summary' may not hold line breaks, tabs or other control characters."},
  };
  TRulesForm& form = OpenLog(fldTitle);
  // The priorities were inserted by SQL, past the cache, so its list is read again before values
  // are judged against it.
  Host.Cache.GetCache(tblPriority).Reload();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " <- " + c.Typed);
    ASSERT_TRUE(form.SelectField(c.Field));
    // The click handler is called by hand after SelectField to bring the rule editors to the
    // chosen field.
    form.FldListClick();
    form.EditButtonClick();
    ASSERT_EQ(form.RuleTab()->State(), dsEdit);
    form.RuleTab()->FieldByName(fldRuleDefault).SetAsString(c.Typed);
    Dialogs.ClearCalls();
    EXPECT_FALSE(form.SaveButtonClick(true));
    // Exactly one message: the same bad value must not be reported a second time on its way
    // through the save.
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value");
    EXPECT_EQ(Dialogs.Calls()[0].Text, c.Refusal);
    EXPECT_EQ(form.RuleTab()->State(), dsEdit);
    // The typing has to survive in both places, the table's edit buffer and the box on screen,
    // while the stored column stays empty.
    EXPECT_EQ(form.RuleTab()->FieldByName(fldRuleDefault).AsString(), c.Typed);
    EXPECT_EQ(form.DefaultEdit()->text().toStdString(), c.Typed);
    EXPECT_EQ(RuleValue(c.Field, fldRuleDefault), "");
    // The edit has to be given up before the next case, which starts by selecting another field.
    // The answer is set beforehand because the question appears inside the click.
    Dialogs.SetMessageAnswer(mrYes);   // "Cancel changes to this record?"
    form.CancelButtonClick();
    ASSERT_EQ(form.RuleTab()->State(), dsBrowse);
  }

  // Taken: a value of the list as the list spells it, a date, a number.
  const std::vector<std::pair<const std::string&, std::pair<std::string, std::string>>> taken = {
      {fldPriority, {"3-medium", "3-Medium"}}, {fldNxtAction, {"2027-12-31", "2027-12-31"}}, {fldEstEffort, {"2.5", "2.5"}}};
  // typed.first is what goes in and typed.second what must be stored. "3-medium" comes back as
  // "3-Medium", while the date and the number stay as typed.
  for (const auto& [field, typed] : taken) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(form.SelectField(field));
    form.FldListClick();
    form.EditButtonClick();
    form.RuleTab()->FieldByName(fldRuleDefault).SetAsString(typed.first);
    Dialogs.ClearCalls();
    EXPECT_TRUE(form.SaveButtonClick(true));
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_EQ(RuleValue(field, fldRuleDefault), typed.second);
  }
}

// A label, a hint or a default holds one line: a pasted tab, bell or escape
// would show as a box in captions and list headers and reach the web's
// pages raw. Each is refused once by the caption of its box, the paste kept
// for the user to put right; put right, the rule is saved.
TEST_F(RulesFormTest, APastedControlCharacterIsRefusedByTheBoxesCaption) {
  AddRule(tblLog, fldProduct, "Product");
  // The editor is given as a pointer to the getter, because the table of cases is built before the
  // window exists.
  struct TCase {
    TKestroDBEdit* (TRulesForm::*Edit)() const;
    const std::string& Column;
    QString Pasted;
    std::string Caption;   // of the box, as the refusal names it
  };
  // The label and hint boxes are named by their own captions, but the default is named by the
  // label of the field it belongs to, here "Product".
  const std::vector<TCase> cases = {
      {&TRulesForm::LabelEdit, fldRuleLabel, "Pro\tduct", "New Label"},
      {&TRulesForm::LabelEdit, fldRuleLabel, "Bell\x07", "New Label"},
      {&TRulesForm::LabelEdit, fldRuleLabel, "\x1b[31mProduct", "New Label"},
      {&TRulesForm::HintEdit, fldRuleHint, "Which\nproduct", "New Hint"},
      {&TRulesForm::DefaultEdit, fldRuleDefault, "Wid\tget", "Product"},
  };
  TRulesForm& form = OpenLog(fldProduct);
  form.show();
  form.activateWindow();
  // Focus and key presses are checked below, and both need the window to be active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pasted.toStdString());
    TKestroDBEdit* edit = (form.*c.Edit)();
    edit->setFocus();
    edit->selectAll();
    // The text arrives through the clipboard and Ctrl+V and not through setText, so the editor's
    // own handling of a paste is what gets tested.
    QApplication::clipboard()->setText(c.Pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    SettleEvents();
    // The paste alone has to start the edit; no Edit button was clicked.
    ASSERT_EQ(form.RuleTab()->State(), dsEdit);
    Dialogs.ClearCalls();
    EXPECT_FALSE(form.SaveButtonClick(true));
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Text, "'" + c.Caption + "' may not hold line breaks, tabs or other control characters.");
    EXPECT_EQ(form.RuleTab()->State(), dsEdit);
    EXPECT_EQ(edit->text(), c.Pasted);
    // Focus returns to the refused box, ready for the correction.
    EXPECT_EQ(QApplication::focusWidget(), edit);
    // AddRule stored "Product" as the label and gave neither hint nor default, so those two
    // columns still read as empty.
    EXPECT_EQ(RuleValue(fldProduct, c.Column), c.Column == fldRuleLabel ? "Product" : "");
    // Selecting everything makes the typed word replace the paste instead of joining it.
    edit->selectAll();
    QTest::keyClicks(edit, "Widget");
    EXPECT_TRUE(form.SaveButtonClick(true));
    EXPECT_EQ(RuleValue(fldProduct, c.Column), "Widget");
    // The saved label is now "Widget". It is set back because later label cases expect "Product"
    // to be stored, and the default's refusal is expected to name the field "Product".
    if (c.Column == fldRuleLabel) {
      form.EditButtonClick();
      form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Product");
      ASSERT_TRUE(form.SaveButtonClick(true));
    }
  }
}

// Read-only here means that there is no rule to edit, not that keys are dead. The first key starts
// an insert, provided the user holds the Edit Rules right.
TEST_F(RulesFormTest, AFieldWithoutARuleIsReadOnlyAndTypingStartsANewRule) {
  TRulesForm& form = OpenLog(fldTitle);
  EXPECT_FALSE(form.HasRule(form.FldList()->currentRow()));
  EXPECT_FALSE(form.DataRule()->Enabled());
  for (QWidget* editor : std::initializer_list<QWidget*>{form.LabelEdit(), form.DefaultEdit(), form.HintEdit(),
                                                         form.HelpMemo(), form.RequireEdit(), form.LookupCombo()})
    EXPECT_TRUE(GetControlReadOnly(editor)) << editor->objectName().toStdString();
  EXPECT_TRUE(form.LabelEdit()->text().isEmpty());
  EXPECT_TRUE(form.NewBtn()->isEnabled());
  EXPECT_FALSE(form.DeleteBtn()->isEnabled());
  EXPECT_EQ(form.windowTitle(), "Title - Work Request Rules");

  QTest::keyClicks(form.LabelEdit(), "Summary");
  EXPECT_EQ(form.RuleTab()->State(), dsInsert);
  // The complete word shows that the key which started the insert was not lost.
  EXPECT_EQ(form.LabelEdit()->text(), "Summary");
  EXPECT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(RuleValue(fldTitle, fldRuleLabel), "Summary");
  // Never chosen by the user: a new rule is stored with Required at 0.
  EXPECT_EQ(RuleValue(fldTitle, fldRuleRequired), "0");
  EXPECT_TRUE(form.HasRule(form.FldList()->currentRow()));
  EXPECT_FALSE(GetControlReadOnly(form.LabelEdit()));

  // A user without the Edit Rules right types nothing into a rule.
  delete &form;
  // The first window had to go, because ShowRulesWindow uses an open window again. The group is
  // changed before the new one opens, so the window starts with the lesser right.
  Host.Perm.SetGroup("User");
  TRulesForm& viewer = OpenLog(fldResolution);
  EXPECT_FALSE(viewer.CanEditRules());
  QTest::keyClicks(viewer.LabelEdit(), "x");
  EXPECT_EQ(viewer.RuleTab()->State(), dsBrowse);
  EXPECT_EQ(CountRules(fldResolution), 0);
}

// Every field gets a rule first. Without one all the editors would be read-only, and the check on
// the lookup table would prove nothing.
TEST_F(RulesFormTest, TheLookupTableStaysReadOnlyForFixedFieldsAndFieldsOffTheLayout) {
  const struct {
    const std::string& Field;
    bool Editable;
  } cases[] = {{fldStatus, false}, {fldOwner, false}, {fldTitle, false}, {fldProduct, true}};
  for (const auto& c : cases) AddRule(tblLog, c.Field, "");
  TRulesForm& form = OpenLog(fldStatus);
  for (const auto& c : cases) {
    ASSERT_TRUE(form.SelectField(c.Field)) << c.Field;
    form.FldListClick();
    // Shows that the lock lies on the lookup table alone and not on the whole rule.
    EXPECT_FALSE(GetControlReadOnly(form.LabelEdit())) << c.Field;   // the rule itself may be edited
    EXPECT_EQ(GetControlReadOnly(form.LookupCombo()), !c.Editable) << c.Field;
  }
}

// The stored name stays visible although no such table exists, so the user can see what the rule
// refers to. Only the button for the table's properties goes away.
TEST_F(RulesFormTest, ARuleNamingAGoneLookupTableShowsWithoutItsPropertiesButton) {
  AddRule(tblLog, fldProduct, "", 0, 0, "Table99");
  AddRule(tblLog, fldProject, "", 0, 0, tblStatus);
  TRulesForm& form = OpenLog(fldProduct);
  // Filling the choices must not drop a stored value that is not among them.
  form.LoadLookupTableChoices();
  EXPECT_EQ(form.LookupCombo()->Value(), "Table99");
  EXPECT_TRUE(form.TablePropBtn()->isHidden());
  // The handler is called although its button is hidden, so it has to cope with the missing table
  // itself.
  form.TablePropBtnClick();   // a table that is gone has no properties: nothing happens
  ASSERT_TRUE(form.SelectField(fldProject));
  form.FldListClick();
  EXPECT_FALSE(form.TablePropBtn()->isHidden());
  EXPECT_EQ(form.LookupCombo()->Items().first(), "");   // the blank choice first
}

// Two flags are covered: one keeps a rule from being deleted, the other keeps its field out of the
// list. A plain conditional rule serves as the contrast.
TEST_F(RulesFormTest, CannotDeleteAndHiddenFlags) {
  AddRule(tblLog, fldProject, "Area", 0, rfCannotDelete);
  AddRule(tblLog, fldProduct, "Goods", 0, rfHidden);
  AddRule(tblLog, fldResolution, "Outcome", rqConditional);
  AddCondition(fldResolution, 1, fldStatus, "Closed");
  TRulesForm& form = OpenLog(fldProject);

  EXPECT_FALSE(form.SelectField(fldProduct));   // hidden from the list
  EXPECT_FALSE(Items(form.FldList()).contains("Goods"));

  ASSERT_TRUE(form.SelectField(fldProject));
  form.FldListClick();
  EXPECT_FALSE(form.DeleteBtn()->isEnabled());
  // With "yes" as the prepared answer, a rule that survives was kept by the refusal and not by a
  // declined question.
  Dialogs.SetMessageAnswer(mrYes);
  // Calling the handler goes past the disabled button, so the handler must refuse by itself.
  form.DeleteClick();
  EXPECT_TRUE(MessageShown("Cannot Delete"));
  EXPECT_EQ(CountRules(fldProject), 1);

  // An ordinary rule goes, and its conditions with it.
  ASSERT_TRUE(form.SelectField(fldResolution));
  form.FldListClick();
  EXPECT_TRUE(form.DeleteBtn()->isEnabled());
  // The answer set earlier still holds and confirms this question.
  form.DeleteClick();
  EXPECT_TRUE(MessageShown("Confirm Delete"));
  EXPECT_EQ(CountRules(fldResolution), 0);
  EXPECT_TRUE(Conditions(fldResolution).empty());
  // Only the rule is gone. The field stays in the list and stays selected, now without a rule.
  EXPECT_EQ(form.SelectedFieldName(), fldResolution);
  EXPECT_FALSE(form.HasRule(form.FldList()->currentRow()));
}

// The rule starts as "Always" with two conditions already stored. They stay hidden until
// "Conditionally" is chosen, and the choice shows them while the rule is still being edited,
// before any save.
TEST_F(RulesFormTest, ConditionallyListsTheConditionsNumberedFromOne) {
  AddRule(tblLog, fldResolution, "Outcome", rqAlways);
  AddRule(tblLog, fldStatus, "State");
  AddCondition(fldResolution, 1, fldStatus, "Closed");
  AddCondition(fldResolution, 2, fldOwner, "");
  TRulesForm& form = OpenLog(fldResolution);
  EXPECT_EQ(form.MandHeader()->text(), " Outcome is always required");
  EXPECT_FALSE(form.MandList()->isEnabled());

  form.EditButtonClick();
  ASSERT_EQ(form.RuleTab()->State(), dsEdit);
  Choose(form.RequireEdit(), "Conditionally");
  EXPECT_EQ(form.MandHeader()->text(), " Outcome is Required when:");
  // Status appears as "State", the label of its rule, while Owner has no rule and keeps its own
  // name. The empty value of the second condition reads as "is not blank".
  EXPECT_EQ(Items(form.MandList()), (QStringList{"1. State is equal to Closed", "2. Owner is not blank"}));
  EXPECT_TRUE(form.MandList()->isEnabled());
  EXPECT_TRUE(form.MandNewButton()->isEnabled());
  EXPECT_FALSE(form.MandEditButton()->isEnabled());   // until the list is entered
  form.MandListEnter();
  EXPECT_TRUE(form.MandEditButton()->isEnabled());

  // Going back to "Always" empties the list on screen at once, with the edit still pending.
  Choose(form.RequireEdit(), "Always");
  EXPECT_EQ(form.MandHeader()->text(), " Outcome is always required");
  EXPECT_EQ(form.MandList()->count(), 0);
  form.CancelButtonClick();
  Dialogs.ClearCalls();
}

// Takes one condition through its whole life. After each step both the stored row and the line in
// the list are checked, since either could go stale without the other.
TEST_F(RulesFormTest, ConditionsAreAddedEditedAndDeletedThroughTheRequirementDialog) {
  AddRule(tblLog, fldResolution, "Outcome", rqConditional);
  TRulesForm& form = OpenLog(fldResolution);
  ASSERT_TRUE(form.MandNewButton()->isEnabled());

  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto& require = dynamic_cast<TRequireForm&>(dialog);
    EXPECT_EQ(require.windowTitle(), "Requirement - Outcome");
    EXPECT_EQ(require.MasterCombo()->text(), "");
    // Status has no rule in this test, so the dialog offers it under its own name.
    require.MasterCombo()->SetItemIndex(int(require.MasterCombo()->Items().indexOf("Status")));
    require.ConditionCombo()->setCurrentIndex(0);   // "Is Equal To"
    require.MatchVal()->setText("Closed");
    require.OKButton()->click();
    return int(mrCancel);
  });
  // The dialog runs inside this call, so its handler has to be queued before. When the call
  // returns, the condition is already stored.
  form.MandNewButtonClick();
  EXPECT_EQ(Conditions(fldResolution), std::vector<std::string>{Upper(fldStatus) + "=Closed"});
  EXPECT_EQ(Items(form.MandList()), QStringList{"1. Status is equal to Closed"});
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldRuleType) + " FROM " + QuoteIdent(tblRulesReq)).AsInteger(), 0);

  // Edit: the dialog starts on the stored field and value.
  form.MandList()->setCurrentRow(0);
  // Editing and deleting are open only once the list has been entered, so the enter handler is
  // called by hand.
  form.MandListEnter();
  script.Then([](QDialog& dialog) {
    auto& require = dynamic_cast<TRequireForm&>(dialog);
    EXPECT_EQ(require.MasterCombo()->text(), "Status");
    EXPECT_EQ(require.MatchVal()->text(), "Closed");
    require.ConditionCombo()->setCurrentIndex(1);   // "Is not Blank"
    require.OKButton()->click();
    return int(mrCancel);
  });
  form.MandEditButtonClick();
  // A single entry shows that the edit replaced the stored condition and did not add a second. The
  // value is empty, as "Is not Blank" is stored.
  EXPECT_EQ(Conditions(fldResolution), std::vector<std::string>{Upper(fldStatus) + "="});
  EXPECT_EQ(Items(form.MandList()), QStringList{"1. Status is not blank"});

  // Delete, after the question.
  form.MandList()->setCurrentRow(0);
  form.MandListEnter();
  // Answering No first proves that the row survives the question; the same click with Yes then
  // removes it.
  Dialogs.SetMessageAnswer(mrNo);
  form.MandDeleteButtonClick();
  EXPECT_EQ(Conditions(fldResolution).size(), 1u);
  Dialogs.SetMessageAnswer(mrYes);
  form.MandDeleteButtonClick();
  EXPECT_TRUE(MessageShown("Confirm Delete Rule"));
  EXPECT_TRUE(Conditions(fldResolution).empty());
  EXPECT_EQ(form.MandList()->count(), 0);
}

// Hiding Project takes it out of the dialog's choices but leaves the stored condition alone. The
// list still describes it by its label, while the dialog opens with nothing chosen and OK
// disabled.
TEST_F(RulesFormTest, EditingAConditionOnAFieldThatLeftTheListStartsWithNoFieldChosen) {
  AddRule(tblLog, fldResolution, "Outcome", rqConditional);
  AddRule(tblLog, fldProject, "Area", 0, rfHidden);
  AddCondition(fldResolution, 1, fldProject, "Alpha");
  TRulesForm& form = OpenLog(fldResolution);
  ASSERT_EQ(form.MandList()->count(), 1);
  EXPECT_EQ(form.MandList()->item(0)->text(), "1. Area is equal to Alpha");
  form.MandList()->setCurrentRow(0);
  form.MandListEnter();
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto& require = dynamic_cast<TRequireForm&>(dialog);
    EXPECT_EQ(require.MasterCombo()->text(), "");
    EXPECT_FALSE(require.OKButton()->isEnabled());
    // OK is not clicked here, so this value is what ends the dialog, and cancelling must leave the
    // old condition in place.
    return int(mrCancel);
  });
  form.MandEditButtonClick();
  EXPECT_EQ(Conditions(fldResolution), std::vector<std::string>{Upper(fldProject) + "=Alpha"});   // unchanged
}

// Who is told depends on the table. A save for Log reaches both kinds of window with different
// codes, 4 and 12, while a save for a lookup table sends 4 to the lookup window and nothing to the
// work-request window.
TEST_F(RulesFormTest, ASaveTellsTheOpenWindowsOfTheTable) {
  TMessageWindow work, lookup, report;
  RegisterClientWindow(&work, TWindowKind::WorkRequest);
  RegisterClientWindow(&lookup, TWindowKind::Lookup);
  // A local object that Host.Rules merely points to. The window and the pointer both have to be
  // gone before this function returns, which is why the test clears them itself and does not wait
  // for TearDown.
  TRuleControl ruleControl(Db());
  Host.Rules = &ruleControl;
  TRules& logRules = ruleControl.GetRules(*Host.Log);
  // Marked as loaded so that the save has something to undo; the check below expects the mark to
  // be gone.
  logRules.SetLoaded(true);

  TRulesForm& form = OpenLog(fldTitle);
  form.EditButtonClick();
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Headline");
  ASSERT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(work.Codes, std::vector<int>{4});
  EXPECT_EQ(lookup.Codes, std::vector<int>{12});
  EXPECT_FALSE(logRules.Loaded());   // read again at the next binding

  // The rules of a lookup table go to the lookup windows only.
  work.Codes.clear();
  lookup.Codes.clear();
  TFilterTable status(&Db());
  status.SetTableName(tblStatus);
  // The open window is used again for the other table, so form now shows the rules of Status.
  ASSERT_EQ(ShowRulesWindow(status, "Status", ""), &form);
  EXPECT_EQ(form.RulesTableName(), UpperCase(tblStatus));
  EXPECT_FALSE(form.IsLogTable());
  EXPECT_FALSE(form.PropsBtn()->isHidden());
  form.EditButtonClick();
  // An empty field name was passed, yet a field of Status without a rule is current, so the edit
  // is an insert.
  ASSERT_EQ(form.RuleTab()->State(), dsInsert);
  form.RuleTab()->FieldByName(fldRuleHint).SetAsString("The state of a request");
  ASSERT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(lookup.Codes, std::vector<int>{4});
  EXPECT_TRUE(work.Codes.empty());
  EXPECT_EQ(Db().QueryValue(
                    "SELECT COUNT(*) FROM " + QuoteIdent(tblRules) + " WHERE " + QuoteIdent(fldRuleTableName) + " = ?",
                    {UpperCase(tblStatus)})
                .AsInteger(),
            1);
  delete &form;
  Host.Rules = nullptr;
}

// Changed rules close a Data Properties window on screen (its field lists
// are out of date).
TEST_F(RulesFormTest, ASavedRuleClosesTheDataPropertiesWindow) {
  // Counts the requests to close. It is a local object, so it has to be uninstalled before the
  // function ends.
  struct TClosing : TViewServices {
    int Closes = 0;
    void CloseDataProperties() override { ++Closes; }
  } services;
  InstallViewServices(&services);
  TRuleControl ruleControl(Db());
  Host.Rules = &ruleControl;
  TRulesForm& form = OpenLog(fldTitle);
  // Opening the rules window alone must not close anything; only the save may.
  EXPECT_EQ(services.Closes, 0);
  form.EditButtonClick();
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Headline");
  ASSERT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(services.Closes, 1);
  delete &form;
  Host.Rules = nullptr;
  InstallViewServices(nullptr);
}

// On a demo database the window shows the demo's rules and edits those very
// rows: a change made there is the rule a new login enforces, with one rule
// per field, and a delete there lifts it.
TEST_F(RulesFormTest, OnADemoDatabaseTheWindowEditsTheRulesTheFormsEnforce) {
  FillDemoData(Db(), 2);
  // The rules of Log as a new login reads them.
  auto enforced = [this](const std::string& field) -> std::unique_ptr<TFieldRule> {
    // Everything is built anew on each call, so no rules remembered by the window can hide what is
    // really stored.
    TRuleTables tables(Db());
    TTableRules rules;
    rules.SetTableName(tblLog);
    tables.LoadTable(rules, nullptr);
    const TFieldRule* rule = rules.Find(field);
    // The found rule belongs to the local rules object, so a copy is returned. Null means that the
    // field has no rule.
    return rule ? std::make_unique<TFieldRule>(*rule) : nullptr;
  };
  // Compares both names in upper case, so rows count whatever their spelling. If the window had
  // added an upper-case row beside the demo's own, the count would be 2 and not 1.
  auto titleRules = [this] {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRules) + " WHERE UPPER(" + QuoteIdent(fldRuleTableName) +
                        ") = ? AND UPPER(" + QuoteIdent(fldRuleFieldName) + ") = ?",
                    {LogKey(), Upper(fldTitle)})
        .AsInteger();
  };
  // The null test comes first, and && keeps the second half from reading a rule that is not there.
  ASSERT_TRUE(enforced(fldTitle) && enforced(fldTitle)->Required == rqAlways);

  TRulesForm& form = OpenLog(fldTitle);
  EXPECT_TRUE(form.HasRule(form.FldList()->currentRow()));
  EXPECT_EQ(form.RequireEdit()->Value(), "1");   // Always, as the demo wrote it
  form.EditButtonClick();
  // The edit state proves that the demo's row was found; an insert would create a second rule.
  EXPECT_EQ(form.RuleTab()->State(), dsEdit);
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Headline");
  form.RuleTab()->FieldByName(fldRuleRequired).SetAsInteger(rqNever);
  ASSERT_TRUE(form.SaveButtonClick(true));
  EXPECT_EQ(titleRules(), 1);
  std::unique_ptr<TFieldRule> rule = enforced(fldTitle);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->Label, "Headline");
  EXPECT_EQ(rule->Required, rqNever);

  Dialogs.SetMessageAnswer(mrYes);
  form.DeleteClick();
  EXPECT_EQ(titleRules(), 0);
  // Loaded afresh after the delete, the field has no rule at all, not merely one that requires
  // nothing.
  EXPECT_FALSE(enforced(fldTitle));
}

// A save rebuilds the field list: it keeps the font and the item height it
// opened with (the combos' height), not a smaller look.
TEST_F(RulesFormTest, TheFieldListKeepsItsLookAfterASave) {
  TRulesForm& form = OpenLog(fldTitle);
  // Item rectangles can be measured only once the window is shown and its events have run.
  form.show();
  SettleEvents();
  QListWidget* list = form.FldList();
  // Row 1 is measured below, so the list needs at least two items. This is checked again after the
  // save, because the list has been rebuilt.
  ASSERT_GT(list->count(), 1);
  // Kept by value, so it still holds the first look after the rebuild.
  const QFont font = list->font();
  const int height = list->visualItemRect(list->item(1)).height();
  form.EditButtonClick();
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Headline");
  ASSERT_TRUE(form.SaveButtonClick(true));
  SettleEvents();
  ASSERT_GT(list->count(), 1);
  EXPECT_EQ(list->font(), font);
  EXPECT_EQ(list->visualItemRect(list->item(1)).height(), height);
}

// "No" discards the edit instead of going back to it: the table returns to browsing and the stored
// label stays "Area". The second half repeats the same edit with "Yes" to show that it can be
// saved.
TEST_F(RulesFormTest, TheSaveQuestionAnsweredNoGivesTheRuleUp) {
  AddRule(tblLog, fldProject, "Area");
  TRulesForm& form = OpenLog(fldProject);
  form.EditButtonClick();
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Region");
  Dialogs.SetMessageAnswer(mrNo);
  form.SaveButtonClick(false);   // the menu item asks first
  EXPECT_TRUE(MessageShown("Confirm Save Changes"));
  EXPECT_EQ(form.RuleTab()->State(), dsBrowse);
  EXPECT_EQ(RuleValue(fldProject, fldRuleLabel), "Area");

  Dialogs.SetMessageAnswer(mrYes);
  form.EditButtonClick();
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("Region");
  EXPECT_TRUE(form.SaveButtonClick(false));
  EXPECT_EQ(RuleValue(fldProject, fldRuleLabel), "Region");
}

// Ctrl+S, the Save key the File menu shows beside Save, saves the rule being
// typed at once, as the Save button does (only the menu item clicked asks).
TEST_F(RulesFormTest, CtrlSSavesTheRuleBeingTyped) {
  TRulesForm& form = OpenLog(fldTitle);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QAction* save = nullptr;
  // The action is found by object name within the menu, so renaming File1 or Save1 breaks this
  // test.
  for (QAction* item : form.findChild<QMenu*>("File1")->actions())
    if (item->objectName() == "Save1") save = item;
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
  EXPECT_EQ(save->shortcut().toString(QKeySequence::NativeText), "Ctrl+S");

  form.LabelEdit()->setFocus();
  QTest::keyClicks(form.LabelEdit(), "Summary");
  ASSERT_EQ(form.RuleTab()->State(), dsInsert);
  // The key goes to the widget that has the focus, the label editor, so the shortcut must work in
  // the middle of typing.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  SettleEvents();
  // Browsing again means that the rule was posted. The missing question below tells the key apart
  // from the menu item.
  EXPECT_EQ(form.RuleTab()->State(), dsBrowse);
  EXPECT_EQ(RuleValue(fldTitle, fldRuleLabel), "Summary");
  EXPECT_FALSE(MessageShown("Confirm Save Changes"));
}

TEST_F(RulesFormTest, TheNotesOpenInTheMemoViewerWhichClosesWithTheWindow) {
  AddRule(tblLog, fldProject, "Area");
  TRulesForm& form = OpenLog(fldTitle);
  form.ShowNotesButtonClick();   // no rule, no notes
  EXPECT_EQ(form.NotesViewer(), nullptr);
  ASSERT_TRUE(form.SelectField(fldProject));
  form.FldListClick();
  form.ShowNotesButtonClick();
  // A QPointer turns null when its object is destroyed, so it can be tested safely after the
  // viewer is gone.
  QPointer<TViewMemoForm> viewer = form.NotesViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->windowTitle().contains("Area Notes"));
  EXPECT_TRUE(form.close());
  // Objects given to deleteLater are destroyed only when their DeferredDelete events are
  // delivered, and this sends them now. From here on form must not be used either.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(viewer.isNull());
}

// The three answers are tried on one pending edit. "Cancel" and a "Yes" whose save fails both keep
// the window and the typing, so the next answer meets the same edit; "No" throws the edit away and
// closes.
TEST_F(RulesFormTest, ClosingWhileARuleIsEditedAsksFirst) {
  AddRule(tblLog, fldProject, "Area");
  AddRule(tblLog, fldProduct, "Goods");
  TRulesForm& form = OpenLog(fldProject);
  form.EditButtonClick();
  // Clashes with the label "Goods" of the other rule whatever the case, which makes the save fail
  // later on.
  form.RuleTab()->FieldByName(fldRuleLabel).SetAsString("goods");

  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(MessageShown("Save Work Request Rules"));
  EXPECT_EQ(RulesForm(), &form);

  Dialogs.SetMessageAnswer(mrYes);   // the label is taken: the post fails, the window stays
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(MessageShown("Duplicate Field Name"));
  EXPECT_EQ(RulesForm(), &form);
  EXPECT_EQ(RuleValue(fldProject, fldRuleLabel), "Area");

  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(form.close());
  // The window stops being the current rules window as soon as it closes, before the deferred
  // delete below has run.
  EXPECT_EQ(RulesForm(), nullptr);
  EXPECT_EQ(RuleValue(fldProject, fldRuleLabel), "Area");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two different tables can be missing, the one whose fields are to be listed or RulesReq. Each
// must give the message, a null result and no window left behind.
TEST_F(RulesFormTest, ATableThatCannotBeOpenedShowsTheErrorAndClosesTheWindow) {
  // The caller's table is missing.
  TFilterTable missing(&Db());
  missing.SetTableName("NoSuchTable");
  EXPECT_EQ(ShowRulesWindow(missing, "Missing", ""), nullptr);
  EXPECT_TRUE(MessageShown("Cannot Open Database"));
  EXPECT_EQ(RulesForm(), nullptr);
  SettleEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // RulesReq is missing, with the window open on another table before.
  Dialogs.ClearCalls();
  // Opens once with all tables present, so the failure after the drop can only come from the
  // missing RulesReq. That window is deleted so that the next call has to build a new one.
  ASSERT_NE(ShowRulesWindow(*Host.Log, "Work Request", fldTitle), nullptr);
  delete RulesForm();
  Db().ExecSQL("DROP TABLE " + QuoteIdent(tblRulesReq));
  EXPECT_EQ(ShowRulesWindow(*Host.Log, "Work Request", fldTitle), nullptr);
  EXPECT_TRUE(MessageShown("Cannot Open Database"));
  EXPECT_EQ(RulesForm(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Three rules are stored but one belongs to the Status table, so a report limited to Log has two
// rows.
TEST_F(RulesFormTest, TheReportListsTheRulesOfTheTable) {
  TReportServices services;
  InstallViewServices(&services);
  AddRule(tblLog, fldProject, "Area");
  AddRule(tblLog, fldStatus, "State");
  AddRule(tblStatus, fldInactive, "Retired");
  TRulesForm& form = OpenLog(fldProject);
  form.ReportClick();
  // Uninstalled before the checks, since services is local. Title and Rows were filled during
  // ReportClick and can still be read.
  InstallViewServices(nullptr);
  EXPECT_EQ(services.Title, "Rules for Work Request Fields");
  EXPECT_EQ(services.Rows, 2);
}

// Runs only when the environment variable names a folder; otherwise the test counts as skipped,
// not as failed.
TEST_F(RulesFormTest, Screenshot) {
  const QByteArray folder = qgetenv("KESTRO_SCREENSHOT_DIR");
  if (folder.isEmpty()) GTEST_SKIP() << "KESTRO_SCREENSHOT_DIR not set";
  AddRule(tblLog, fldResolution, "Resolution", rqConditional, 0, "");
  AddRule(tblLog, fldStatus, "Status");
  AddCondition(fldResolution, 1, fldStatus, "Closed");
  // The empty value gives the picture the second kind of condition, "is not blank", beside the "is
  // equal to" one.
  AddCondition(fldResolution, 2, fldClosedBy, "");
  TRulesForm& form = OpenLog(fldResolution);
  // A fixed size keeps pictures from different runs comparable.
  form.resize(760, 520);
  form.show();
  form.MandList()->setCurrentRow(0);
  SettleEvents();
  // Saving does not create the folder, so a path that does not exist fails the test here.
  EXPECT_TRUE(form.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("rules.png")));
}

}   // namespace
