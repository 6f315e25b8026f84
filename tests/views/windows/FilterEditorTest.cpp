// The filter condition editor: the "Filter" dialog answered through its
// controls, the condition tree built, moved, refused and pruned through it,
// the header menu's Add Filter, and a notification rule made in the
// notification window's condition tree that mails on the next matching save.
#include "../../client/ClientFixture.h"
#include "../../data/SmtpTestServer.h"
#include "../../RefusedValues.h"

#include "client/ClientServices.h"
#include "data/Rules.h"
#include "client/NotifyDialog.h"
#include "client/QuickSortFilter.h"
#include "controls/FilterGrid.h"
#include "controls/FilterGridModel.h"
#include "data/Globals.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"
#include "controls/Edits.h"
#include "controls/LookupList.h"
#include "controls/RecipientBox.h"
#include "controls/RuleControl.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "requests/RequestSave.h"
#include "requests/WorkData.h"
#include "views/FilterDefForm.h"
#include "views/VeskCondition.h"
#include "views/ViewWindowServices.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TFilterDefForm& Dialog(QDialog& dialog) { return dynamic_cast<TFilterDefForm&>(dialog); }

// Types the values into the dialog's value list, one per row.
void SetValues(TFilterDefForm& form, const QStringList& values) {
  TKestroDBList* list = form.ValueList();
  list->setRowCount(0);
  list->setRowCount(int(values.size()) + 1);
  for (int row = 0; row <= int(values.size()); ++row)
    list->setItem(row, 0, new QTableWidgetItem(row < int(values.size()) ? values[row] : QString()));
}

class FilterEditorTest : public ClientFixture {
 protected:
  TViewWindowServices Services;
  std::unique_ptr<TVeskConditionTree> Tree;
  int Changes = 0;

  void SetUp() override {
    ClientFixture::SetUp();
    InstallViewServices(&Services);
    Host.Log->Open();
    Tree.reset(static_cast<TVeskConditionTree*>(ViewServices().CreateCondition(nullptr)));
    Tree->SetTable(Host.Log.get());
    QObject::connect(Tree.get(), &TVeskCondition::OnChanged, [this] { ++Changes; });
  }
  void TearDown() override {
    Tree.reset();
    InstallViewServices(nullptr);
    ClientFixture::TearDown();
  }

  // Adds a condition on the field through the dialog: the values, then the
  // FilterBox entry (-1 leaves the preselection) and AND or OR.
  void Add(const std::string& field, const QStringList& values, int entry = -1, bool andJoin = true,
           int position = -1) {
    // No values: a Blank condition, confirmed when the dialog asks.
    Dialogs.SetMessageAnswer(values.isEmpty() ? mrYes : mrNone);
    struct TRestore {
      TNullDialogService& Dialogs;
      ~TRestore() { Dialogs.SetMessageAnswer(mrNone); }
    } restore{Dialogs};
    TDialogScript script;
    script.Then([&](QDialog& dialog) -> int {
      TFilterDefForm& form = Dialog(dialog);
      SetValues(form, values);
      if (entry >= 0) form.FilterBox()->setCurrentIndex(entry);
      if (form.ANDButton()->isEnabled()) (andJoin ? form.ANDButton() : form.ORButton())->setChecked(true);
      form.OKButton()->click();
      return int(mrCancel);
    });
    ASSERT_TRUE(Tree->EditItem(-1, field, position));
  }
  std::string Outline() const {
    TFilterList list;
    Tree->SaveFilterItems(list);
    std::string text;
    for (int i = 0; i < list.Count(); ++i)
      text += (i ? " " : "") + list.Items(i).FieldName() + std::to_string(list.Items(i).Level());
    return text;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Tree->ItemCount(); ++i) lines.push_back(Tree->LineText(i).toStdString());
    return lines;
  }
  // Status = Open, below it (AND) Owner = BOB, beside Status (OR) Title = Pump.
  void BuildTree() {
    Add(fldStatus, {"Open"});
    Tree->SetSelectedItem(0);
    Add(fldOwner, {"BOB"});
    Add(fldTitle, {"Pump"}, 1, false);
  }
  std::string Label(const std::string& field) { return Host.Log->FieldByName(field).DisplayLabel(); }
};

TEST_F(FilterEditorTest, AndOrTreesAreBuiltThroughTheDialog) {
  BuildTree();
  EXPECT_EQ(Changes, 3);
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2 " + fldTitle + "1");
  const std::vector<std::string> lines{"\"" + Label(fldStatus) + "\" = Open", " AND \"" + Label(fldOwner) + "\" = BOB",
                                       "OR \"" + Label(fldTitle) + "\" = Pump"};
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(Tree->SelectedItem(), 2);   // the placed line
  // A new condition while Owner is selected is preselected to join it by
  // AND and becomes its first sub-condition.
  Tree->SetSelectedItem(1);
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_EQ(dialog.windowTitle().toStdString(), Label(fldTitle) + " - Filter");
    EXPECT_EQ(form.FilterBox()->count(), 4);   // the blank entry and the three conditions
    EXPECT_EQ(form.FilterBox()->currentIndex(), 2);
    EXPECT_EQ(form.FilterBox()->currentText().toStdString(), Label(fldOwner) + " = BOB");
    EXPECT_TRUE(form.ANDButton()->isChecked());
    EXPECT_EQ(form.SimpleButton()->text(), "<< Simple");
    SetValues(form, {"Valve", "Gasket"});
    form.MatchNotEqualBox()->setChecked(true);
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(Tree->EditItem(-1, fldTitle, -1));
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2 " + fldTitle + "3 " + fldTitle + "1");
  EXPECT_EQ(Lines()[2], "  AND \"" + Label(fldTitle) + "\" Not = Valve, Gasket");
  // Joined to the blank entry: first, at level 1.
  Add(fldOwner, {}, 0);
  EXPECT_EQ(Outline(), fldOwner + "1 " + fldStatus + "1 " + fldOwner + "2 " + fldTitle + "3 " + fldTitle + "1");
  // Owner Blank and Status share Status's sub-conditions: drawn in brackets.
  EXPECT_EQ(Lines()[0], "(\"" + Label(fldOwner) + "\" Blank");
  EXPECT_EQ(Lines()[1], "OR \"" + Label(fldStatus) + "\" = Open)");
}

TEST_F(FilterEditorTest, NewConditionsGoBelowTheLastOneOrToTheTopOfAnEmptyTree) {
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_EQ(form.FilterBox()->count(), 1);
    EXPECT_FALSE(form.FilterBox()->isEnabled());
    EXPECT_FALSE(form.ANDButton()->isEnabled());
    form.OKButton()->click();   // an empty list: Blank, once confirmed
    return int(mrCancel);
  });
  Dialogs.SetMessageAnswer(mrYes);
  ASSERT_TRUE(Tree->EditItem(-1, fldStatus, -1));
  Dialogs.SetMessageAnswer(mrNone);
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "No Value Chosen");
  Tree->SetSelectedItem(-1);
  Add(fldOwner, {"BOB"});
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2");
  // Cancel leaves the tree alone.
  TDialogScript cancel;
  cancel.Then([](QDialog&) { return int(mrCancel); });
  EXPECT_FALSE(Tree->EditItem(-1, fldTitle, -1));
  EXPECT_EQ(Tree->ItemCount(), 2);
  EXPECT_EQ(Changes, 2);
}

TEST_F(FilterEditorTest, EditingAConditionOffersNeitherItselfNorItsSubtreeAndKeepsItsPlace) {
  BuildTree();
  Changes = 0;
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_EQ(form.FilterBox()->count(), 2);   // blank and Title
    EXPECT_EQ(form.FilterBox()->currentIndex(), 0);
    EXPECT_EQ(form.ValueList()->Values(), QStringList{"Open"});
    SetValues(form, {"Closed"});
    form.OKButton()->click();
    return int(mrCancel);
  });
  Tree->SetSelectedItem(0);
  Tree->EditSelected();
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2 " + fldTitle + "1");
  EXPECT_EQ(Tree->Items()[0]->Strings(0), "Closed");
  // Editing the sub-condition: AND with its parent is preselected.
  TDialogScript sub;
  sub.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_EQ(form.FilterBox()->currentIndex(), 1);
    EXPECT_TRUE(form.ANDButton()->isChecked());
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(Tree->EditItem(1, {}, -1));
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2 " + fldTitle + "1");
}

TEST_F(FilterEditorTest, MovesCarrySubConditionsAndAMoveBelowItselfIsRefused) {
  BuildTree();
  Changes = 0;
  // Status onto its own sub-condition Owner.
  EXPECT_FALSE(Tree->MoveItem(0, 1));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Cannot move to sub item");
  EXPECT_EQ(Dialogs.Calls()[0].Text, "A item cannot be moved below itself.");
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldOwner + "2 " + fldTitle + "1");
  EXPECT_EQ(Changes, 0);
  // Title onto Status: Status's first sub-condition.
  EXPECT_TRUE(Tree->MoveItem(2, 0));
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldTitle + "2 " + fldOwner + "2");
  EXPECT_EQ(Tree->SelectedItem(), 1);
  // Status with both below Title? Title lies in Status's subtree: refused.
  EXPECT_FALSE(Tree->MoveItem(0, 2));
  // Owner onto Title: the chain Status, Title, Owner.
  EXPECT_TRUE(Tree->MoveItem(2, 1));
  EXPECT_EQ(Outline(), fldStatus + "1 " + fldTitle + "2 " + fldOwner + "3");
  EXPECT_EQ(Changes, 2);
  // The line under a drag gets its mark over the drawn outline.
  Tree->resize(400, 200);
  Tree->SetSelectedItem(-1);
  const QImage plain = Tree->grab().toImage();
  Tree->SetDropHighlight(2);
  EXPECT_NE(Tree->grab().toImage(), plain);
  Tree->SetDropHighlight(-1);
  EXPECT_EQ(Tree->grab().toImage(), plain);
}

TEST_F(FilterEditorTest, DeletingKeepsSubConditionsOneLevelHigher) {
  BuildTree();
  Changes = 0;
  Tree->SetSelectedItem(0);
  Tree->DeleteSelected();
  EXPECT_EQ(Outline(), fldOwner + "1 " + fldTitle + "1");
  EXPECT_EQ(Tree->SelectedItem(), 0);   // the line after it
  EXPECT_EQ(Lines()[1], "OR \"" + Label(fldTitle) + "\" = Pump");
  Tree->SetSelectedItem(1);
  Tree->DeleteSelected();
  EXPECT_EQ(Tree->SelectedItem(), 0);   // the last
  Tree->SetSelectedItem(-1);
  Tree->DeleteSelected();   // nothing selected: a beep only
  EXPECT_EQ(Tree->ItemCount(), 1);
  EXPECT_EQ(Changes, 2);
}

TEST_F(FilterEditorTest, RangeBoundsOfTheWrongFormKeepTheDialogOpen) {
  struct TCase {
    std::string Field;
    QString Bad, Good;
    std::string Message;
    std::string Stored;   // the end as the condition keeps it
  };
  // Refused in the field's words, by its label, as every editor of the
  // field refuses the text; a date is kept as the field shows it.
  const TCase cases[] = {
      {fldID, "ten", "10", "Id does not take \"ten\": type a whole number.", "10"},
      {fldOpenDate, "soon", "12/31/2000",
       "Open Date does not take \"soon\": type a date, or a date and a time, such as 2027-12-31 13:30.", "2000-12-31"},
      {fldOpenDate, "45000", "12/31/2000 0:00",
       "Open Date does not take \"45000\": type a date, or a date and a time, such as 2027-12-31 13:30.",
       "2000-12-31 00:00:00"},
      {fldTitle, "", "", "", ""},   // text takes any start and end
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    Tree->Clear();
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& dialog) -> int {
      TFilterDefForm& form = Dialog(dialog);
      EXPECT_FALSE(form.StartEdit()->isEnabled());
      form.RangeButton()->click();
      EXPECT_TRUE(form.StartEdit()->isEnabled());
      EXPECT_FALSE(form.ValueList()->isEnabled());
      dialog.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      form.StartEdit()->setFocus();   // the date button comes into the edit of a date field
      EXPECT_EQ(form.DateButton()->isVisible(), c.Field == fldOpenDate);
      form.StartEdit()->setText(c.Field == fldOpenDate ? "1/1/2000" : "1");
      form.EndEdit()->setText(c.Bad);
      form.EndExclude()->setChecked(true);
      form.OKButton()->click();
      if (!c.Message.empty()) {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), form.EndEdit());
        EXPECT_EQ(Dialogs.Calls().size(), 1u);
        if (!Dialogs.Calls().empty()) {
          EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + FieldLabelText(Host.Log->FieldByName(c.Field)));
          EXPECT_EQ(Dialogs.Calls()[0].Text, c.Message);
        }
        form.EndEdit()->setText(c.Good);
        form.OKButton()->click();
      }
      return int(mrCancel);
    });
    ASSERT_TRUE(Tree->EditItem(-1, c.Field, -1));
    const TFilteritem& item = *Tree->Items()[0];
    EXPECT_EQ(item.ItemType(), fiRange);
    EXPECT_EQ(item.Strings(1), c.Stored);
    EXPECT_TRUE(item.ExcludeEnd());
    EXPECT_NE(Tree->LineText(0).toStdString().find(" to " + c.Stored + " [Exclude End]"), std::string::npos);
  }
}

// The table of texts no front end takes, for the fields whose values the
// dialog reads: each date and number as a range bound, as a list value and
// in the simple box (a Yes/No field's list takes Yes or No: its range only).
// Refused once in the field's words, by its label, the dialog kept open;
// nothing added. A date in a form the program shows is taken as a list
// value in the form the field shows, so that it matches.
TEST_F(FilterEditorTest, UseListAndUseRangeRefuseWhatEveryFrontEndRefusesByTheFieldsLabel) {
  int checked = 0;
  enum TBox { bxRange, bxList, bxSimple };
  for (const TRefusedValue& value : RefusedValues()) {
    const TField* field = Host.Log->FindField(value.Field);
    if (!field || !(IsDateType(field->DataType()) || IsNumericType(field->DataType()))) continue;
    for (const TBox box : {bxRange, bxList, bxSimple}) {
      if (box != bxRange && VeskTableTypes.FieldType(*field) == ftSmallint) continue;
      SCOPED_TRACE(value.Field + " <- " + value.Typed + " in box " + std::to_string(int(box)));
      ++checked;
      Dialogs.ClearCalls();
      TDialogScript script;
      script.Then([&](QDialog& dialog) -> int {
        TFilterDefForm& form = Dialog(dialog);
        if (box == bxRange) {
          form.RangeButton()->click();
          form.StartEdit()->setText(QString::fromStdString(value.Typed));
          form.EndEdit()->setText("1");
        } else if (box == bxList) {
          SetValues(form, {QString::fromStdString(value.Typed)});
        } else {
          form.SimpleButton()->click();
          form.ValueBox()->setText(QString::fromStdString(value.Typed));
        }
        form.OKButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Dialogs.Calls().size(), 1u);
        if (!Dialogs.Calls().empty()) {
          const std::string label = FieldLabelText(Host.Log->FieldByName(value.Field));
          EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + label);
          EXPECT_EQ(Dialogs.Calls()[0].Text, RefusalSentence(value, label));
        }
        return int(mrCancel);
      });
      Tree->EditItem(-1, value.Field, -1);
      EXPECT_EQ(Tree->ItemCount(), 0);
    }
  }
  EXPECT_EQ(checked, 22);
  Add(fldNxtAction, {"3/1/2027", "2027-03-15"});
  ASSERT_EQ(Tree->ItemCount(), 1);
  const TFilteritem& item = *Tree->Items()[0];
  ASSERT_EQ(item.Count(), 2);
  EXPECT_EQ(item.Strings(0), "2027-03-01");
  EXPECT_EQ(item.Strings(1), "2027-03-15");
}

// The texts testers typed for a number or a date, in each of the dialog's
// boxes: the simple box, a list value (the second, after one taken) and a
// range's start. Each is refused once, in the field's words by its label,
// the dialog kept open with the focus in the box and the typing there;
// nothing is added to the conditions.
TEST_F(FilterEditorTest, EachBoxRefusesANumberOrDateItsFieldCannotTake) {
  struct TCase {
    std::string Field;
    std::string Typed;
    std::string Reason;
  };
  const std::string wholeNumber = "type a whole number";
  const std::string number = "type a number";
  const std::vector<TCase> cases = {
      {fldID, "abc", wholeNumber},
      {fldID, "inf", wholeNumber},
      {fldID, "nan", wholeNumber},
      {fldID, "1e400", wholeNumber},
      {fldID, "1,5", wholeNumber},
      {fldID, "12345678901234567", "type a whole number from -2147483648 to 2147483647"},
      {fldEstEffort, "abc", number},
      {fldEstEffort, "inf", number},
      {fldEstEffort, "nan", number},
      {fldEstEffort, "1e400", number},
      {fldEstEffort, "1,5", number},
      {fldEstEffort, "12345678901234567", "it keeps numbers exactly only up to 9007199254740991"},
      {fldOpenDate, "2027-02-31", "there is no such date"},
      {fldOpenDate, "tomorrow", "type a date, or a date and a time, such as 2027-12-31 13:30"},
  };
  enum TBox { bxSimple, bxList, bxRange };
  for (const TCase& c : cases)
    for (const TBox box : {bxSimple, bxList, bxRange}) {
      SCOPED_TRACE(c.Field + " <- " + c.Typed + " in box " + std::to_string(int(box)));
      Dialogs.ClearCalls();
      const QString typed = QString::fromStdString(c.Typed);
      const QString good = c.Field == fldOpenDate ? "3/1/2027" : "12";
      TDialogScript script;
      script.Then([&](QDialog& dialog) -> int {
        TFilterDefForm& form = Dialog(dialog);
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QWidget* control = nullptr;
        if (box == bxSimple) {
          form.SimpleButton()->click();
          form.ValueBox()->setText(typed);
          control = form.ValueBox();
        } else if (box == bxList) {
          SetValues(form, {good, typed});
          control = form.ValueList();
        } else {
          form.RangeButton()->click();
          form.StartEdit()->setText(typed);
          form.EndEdit()->setText(good);
          control = form.StartEdit();
        }
        form.OKButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        const std::string label = FieldLabelText(Host.Log->FieldByName(c.Field));
        EXPECT_EQ(Dialogs.Calls().size(), 1u) << "refused once";
        if (!Dialogs.Calls().empty()) {
          EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + label);
          EXPECT_EQ(Dialogs.Calls()[0].Text, label + " does not take \"" + c.Typed + "\": " + c.Reason + ".");
        }
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused == control || control->isAncestorOf(focused))
            << (focused ? focused->objectName().toStdString() : "no focus");
        if (box == bxSimple) {
          EXPECT_EQ(form.ValueBox()->text(), typed);
        } else if (box == bxList) {
          EXPECT_EQ(form.ValueList()->Values(), (QStringList{good, typed}));
          EXPECT_EQ(form.ValueList()->currentRow(), 1);   // on the refused value
        } else {
          EXPECT_EQ(form.StartEdit()->text(), typed);
        }
        return int(mrCancel);
      });
      EXPECT_FALSE(Tree->EditItem(-1, c.Field, -1));
      EXPECT_EQ(Tree->ItemCount(), 0);
    }
}

// What the dialog takes is kept in the one form the conditions keep: a
// number as the number read ("10.0" of the whole-number Id is 10), a date
// as the field shows it wherever it was typed, a Yes/No field's value as
// Yes or No; a text as typed, unless a control character breaks its line.
TEST_F(FilterEditorTest, ATakenValueIsKeptAsTheNumberOrDateRead) {
  struct TCase {
    std::string Field;
    bool Simple;
    QStringList Typed;   // the list's values, or the simple box's one
    std::vector<std::string> Kept;
  };
  const std::vector<TCase> cases = {
      {fldID, false, {"10.0", " 7 "}, {"10", "7"}},
      {fldID, true, {"-0"}, {"0"}},
      {fldEstEffort, false, {"1.50", "2e1"}, {"1.5", "20"}},
      {fldOpenDate, true, {"3/1/2027"}, {"2027-03-01"}},
      {fldOpenDate, false, {"2027-03-01 13:30", "12/31/2000"}, {"2027-03-01 13:30:00", "2000-12-31"}},
      {fldClosed, false, {"yes", "NO"}, {"Yes", "No"}},
      {fldTitle, false, {"10.0", " Pump "}, {"10.0", " Pump "}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " <- " + c.Typed.join("|").toStdString());
    Tree->Clear();
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& dialog) -> int {
      TFilterDefForm& form = Dialog(dialog);
      if (c.Simple) {
        form.SimpleButton()->click();
        form.ValueBox()->setText(c.Typed.front());
      } else {
        SetValues(form, c.Typed);
      }
      form.OKButton()->click();
      return int(mrCancel);
    });
    ASSERT_TRUE(Tree->EditItem(-1, c.Field, -1));
    EXPECT_TRUE(Dialogs.Calls().empty());
    const TFilteritem& item = *Tree->Items()[0];
    std::vector<std::string> kept;
    for (int i = 0; i < item.Count(); ++i) kept.push_back(item.Strings(i));
    EXPECT_EQ(kept, c.Kept);
  }
  // A line break in a text field's value is refused in every front end's words.
  Tree->Clear();
  Dialogs.ClearCalls();
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    SetValues(form, {"Pump\nValve"});
    form.OKButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    return int(mrCancel);
  });
  EXPECT_FALSE(Tree->EditItem(-1, fldTitle, -1));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + FieldLabelText(Host.Log->FieldByName(fldTitle)));
  EXPECT_EQ(Dialogs.Calls()[0].Text, ControlCharacterText(Host.Log->FieldByName(fldTitle)));
}

TEST_F(FilterEditorTest, SimpleModeTakesOneValueWithoutOptions) {
  auto form = CreateFilterDefForm(nullptr, "Filter", nullptr);
  form->SetShowChanged(true);
  TFilteritem old;
  old.SetFieldName(fldTitle);
  old.Add("a");
  old.Add("b");
  old.SetItemType(fiList);
  old.SetMatchCase(true);
  old.SetChanged(2);
  TDialogScript script;
  script.Then([&](QDialog&) -> int {
    EXPECT_TRUE(form->ValueBox()->isVisible());
    EXPECT_FALSE(form->ValueList()->isVisible());
    EXPECT_EQ(form->ValueBox()->text(), "a");
    EXPECT_EQ(form->SimpleButton()->text(), "Advanced >>");
    EXPECT_TRUE(form->ChangedButton(2)->isChecked());
    form->ValueBox()->setText("Pump");
    form->OKButton()->click();
    return int(mrCancel);
  });
  TFilterItems none;
  auto result = form->EditFilterItem(none, Host.Log->FieldByName(fldTitle), true, -1, &old);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ItemType(), fiValue);
  EXPECT_EQ(result->Count(), 1);
  EXPECT_EQ(result->Strings(0), "Pump");
  EXPECT_FALSE(result->MatchCase());
  EXPECT_EQ(result->Changed(), 0);
  EXPECT_EQ(DescribeFilterItem(*result), "= Pump");
}

TEST_F(FilterEditorTest, MatchChangedDisablesTheValuesAndAReadOnlyDialogCannotConfirm) {
  Tree->SetShowChanged(true);
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_TRUE(form.ChangedButton(1)->isChecked());   // a new condition tests a change too
    form.ChangedButton(2)->setChecked(true);
    EXPECT_FALSE(form.ValueList()->isEnabled());
    EXPECT_FALSE(form.MatchCaseBox()->isEnabled());
    EXPECT_TRUE(form.OKButton()->isEnabled());
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(Tree->EditItem(-1, fldStatus, -1));
  EXPECT_EQ(Tree->LineText(0).toStdString(), "\"" + Label(fldStatus) + "\"  Changed");
  Tree->SetEditable(false);
  TDialogScript readOnly;
  readOnly.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_FALSE(form.OKButton()->isEnabled());
    EXPECT_FALSE(form.UseListButton()->isEnabled());
    return int(mrOk);   // even an OK from elsewhere changes nothing
  });
  EXPECT_FALSE(Tree->EditItem(0, {}, -1));
  EXPECT_EQ(Tree->Items()[0]->Changed(), 2);
}

TEST_F(FilterEditorTest, ATreeBoundToACrosstabLoadsNoConditions) {
  TFilterList list;
  list.AddValue(fldStatus, "Open");
  Tree->LoadFilterItems(list);
  EXPECT_EQ(Tree->ItemCount(), 1);
  EXPECT_EQ(Tree->SelectedItem(), 0);
  TCrosstab crosstab;
  Tree->SetTable(&crosstab);
  Tree->LoadFilterItems(list);
  EXPECT_EQ(Tree->ItemCount(), 0);
}

TEST_F(FilterEditorTest, AddFilterJoinsTheViewsConditionsAsChosen) {
  TFilterTable& view = *Host.Log;
  view.FilterList().AddValue(fldStatus, "Open");
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_EQ(form.FilterBox()->currentIndex(), 1);   // the last condition
    SetValues(form, {"Pump"});
    form.ORButton()->setChecked(true);
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(ViewServices().AddViewFilter(view, fldTitle, nullptr));
  ASSERT_EQ(view.FilterList().Count(), 2);
  EXPECT_EQ(view.FilterList().Items(1).FieldName(), fldTitle);
  EXPECT_EQ(view.FilterList().Items(1).Level(), 1);
  TDialogScript cancel;
  cancel.Then([](QDialog&) { return int(mrCancel); });
  EXPECT_FALSE(ViewServices().AddViewFilter(view, fldOwner, nullptr));
  EXPECT_EQ(view.FilterList().Count(), 2);
  EXPECT_FALSE(ViewServices().AddViewFilter(view, "NoSuchField", nullptr));
}

// The drawn tree read as a user reads it: lines of one depth under one line
// are alternatives (OR), a line's child lines are joined to it by AND, and
// the brackets drawn group the lines they enclose. Evaluated per record with
// each line's condition alone, it must count the records the filter itself
// applies.
class TDrawnTree {
 public:
  TDrawnTree(const TVeskConditionTree& tree, TDataSet& table) {
    for (int i = 0; i < tree.ItemCount(); ++i) {
      std::string text = tree.LineText(i).toStdString();
      TLine line;
      line.Depth = int(text.find_first_not_of(' '));
      text = text.substr(size_t(line.Depth));
      for (const char* prefix : {"AND ", "OR "})
        if (text.rfind(prefix, 0) == 0) text = text.substr(std::string(prefix).size());
      line.Open = text.rfind("(", 0) == 0;
      line.Close = !text.empty() && text.back() == ')';
      FLines.push_back(line);
      auto alone = std::make_unique<TFilterList>();
      TFilteritem& copy = alone->AddItem();
      copy.AssignItem(*tree.Items()[size_t(i)]);
      copy.SetLevel(1);
      alone->SetDataSet(&table);
      FAtoms.push_back(std::move(alone));
    }
    Tokens(0, int(FLines.size()));
  }
  bool Match() {
    FAt = 0;
    return FTokens.empty() || Or();
  }

 private:
  struct TLine {
    int Depth = 0;
    bool Open = false, Close = false;
  };
  void Tokens(int begin, int end) {
    for (int i = begin; i < end;) {
      int children = i + 1;
      while (children < end && FLines[size_t(children)].Depth > FLines[size_t(i)].Depth) ++children;
      if (i > begin) FTokens.push_back(kOr);
      if (FLines[size_t(i)].Open) FTokens.push_back(kOpen);
      FTokens.push_back(i);
      if (FLines[size_t(i)].Close) FTokens.push_back(kClose);
      if (children > i + 1) {
        FTokens.insert(FTokens.end(), {kAnd, kOpen});
        Tokens(i + 1, children);
        FTokens.push_back(kClose);
      }
      i = children;
    }
  }
  bool Or() {
    bool value = And();
    while (FAt < FTokens.size() && FTokens[FAt] == kOr) {
      ++FAt;
      value = And() || value;
    }
    return value;
  }
  bool And() {
    bool value = Primary();
    while (FAt < FTokens.size() && FTokens[FAt] == kAnd) {
      ++FAt;
      value = Primary() && value;
    }
    return value;
  }
  bool Primary() {
    const int token = FTokens.at(FAt++);
    if (token != kOpen) return FAtoms.at(size_t(token))->Match();
    const bool value = Or();
    EXPECT_EQ(FTokens.at(FAt), kClose);
    ++FAt;
    return value;
  }
  static constexpr int kOr = -1, kAnd = -2, kOpen = -3, kClose = -4;
  std::vector<TLine> FLines;
  std::vector<std::unique_ptr<TFilterList>> FAtoms;
  std::vector<int> FTokens;
  size_t FAt = 0;
};

TEST_F(FilterEditorTest, TheDrawnTreeCountsTheRecordsTheFilterApplies) {
  // Every mix of two priorities, statuses, owners and titles, mix k held by
  // k + 1 records, so that different filters give different counts.
  int id = 0;
  for (int k = 0; k < 16; ++k)
    for (int copy = 0; copy <= k; ++copy)
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldPriority) +
                       ", " + QuoteIdent(fldStatus) + ", " + QuoteIdent(fldOwner) + ", " + QuoteIdent(fldTitle) +
                       ") VALUES (?, ?, ?, ?, ?)",
                   {++id, k & 1 ? "1" : "2", k & 2 ? "Open" : "Closed", k & 4 ? "BOB" : "ANN",
                    k & 8 ? "Pump" : "Valve"});
  Host.Log->Close();
  Host.Log->Open();
  struct TStep {
    std::string Field;
    QString Value;
    int Target;   // index of the condition joined, -1 for the blank entry
    bool And;
  };
  const std::string P = fldPriority, S = fldStatus, O = fldOwner, T = fldTitle;
  const std::vector<std::vector<TStep>> cases{
      // Owner AND with Status under Priority OR Status: (P OR S) AND O.
      {{P, "1", -1, true}, {S, "Open", 0, false}, {O, "BOB", 1, true}},
      {{P, "1", -1, true}, {S, "Open", 0, true}, {O, "BOB", 1, false}},
      {{P, "1", -1, true}, {S, "Open", 0, false}, {T, "Pump", 1, false}, {O, "BOB", 2, true}},
      {{P, "1", -1, true}, {O, "BOB", 0, true}, {S, "Open", 0, false}},
      {{P, "1", -1, true}, {S, "Open", 0, false}, {O, "BOB", 1, true}, {T, "Pump", 0, false}},
      {{P, "1", -1, true}, {S, "Open", 0, true}, {T, "Pump", 1, false}, {O, "BOB", 2, true}},
      {{P, "1", -1, true}, {S, "Open", 0, true}, {O, "BOB", 1, true}, {T, "Pump", 0, false}},
      {{P, "1", -1, true}, {S, "Open", 0, false}, {O, "BOB", 1, true}, {T, "Pump", 1, false}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    Tree->Clear();
    for (const TStep& step : cases[c]) {
      Tree->SetSelectedItem(-1);
      Add(step.Field, {step.Value}, step.Target + 1, step.And);
    }
    TFilterList applied;
    Tree->SaveFilterItems(applied);
    applied.SetDataSet(Host.Log.get());
    TDrawnTree drawn(*Tree, *Host.Log);
    int appliedCount = 0, drawnCount = 0;
    for (Host.Log->First(); !Host.Log->Eof(); Host.Log->Next()) {
      appliedCount += applied.Match();
      drawnCount += drawn.Match();
    }
    std::string lines;
    for (const std::string& line : Lines()) lines += line + " | ";
    EXPECT_EQ(drawnCount, appliedCount) << lines;
  }
}

TEST_F(FilterEditorTest, TheAndOrChoiceSaysWhichGroupItJoins) {
  Add(fldPriority, {"1"});
  Add(fldStatus, {"Open"}, 1, false);
  TDialogScript script;
  std::vector<std::string> texts;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    SetValues(form, {"BOB"});
    form.FilterBox()->setCurrentIndex(2);
    form.ANDButton()->setChecked(true);
    texts.push_back(form.JoinLabel()->text().toStdString());
    form.ORButton()->setChecked(true);
    texts.push_back(form.JoinLabel()->text().toStdString());
    form.FilterBox()->setCurrentIndex(1);
    texts.push_back(form.JoinLabel()->text().toStdString());
    form.ANDButton()->setChecked(true);
    texts.push_back(form.JoinLabel()->text().toStdString());
    form.FilterBox()->setCurrentIndex(2);
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(Tree->EditItem(-1, fldOwner, -1));
  const std::string p = "\"" + Label(fldPriority) + "\"", s = "\"" + Label(fldStatus) + "\"",
                    o = "this \"" + Label(fldOwner) + "\"";
  const std::vector<std::string> expected{"Applies as: (" + p + " OR " + s + ") AND " + o,
                                          "Applies as: " + p + " OR " + s + " OR " + o,
                                          "Applies as: " + p + " OR " + o + " OR " + s,
                                          "Applies as: " + p + " AND " + o + " OR " + s};
  EXPECT_EQ(texts, expected);
  // The tree draws the same grouping.
  EXPECT_EQ(Lines()[0], "(\"" + Label(fldPriority) + "\" = 1");
  EXPECT_EQ(Lines()[1], "OR \"" + Label(fldStatus) + "\" = Open)");
  EXPECT_EQ(Lines()[2], " AND \"" + Label(fldOwner) + "\" = BOB");
}

// OK with no value chosen says so: No keeps the dialog open and adds
// nothing; Yes filters for the blank records, as asked.
TEST_F(FilterEditorTest, AddFilterWithNoValueChosenAsksBeforeFilteringForBlanks) {
  TFilterTable& view = *Host.Log;
  bool stayedOpen = false;
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    SetValues(form, {});
    form.OKButton()->click();
    stayedOpen = dialog.result() != int(mrOk);
    return int(mrCancel);
  });
  EXPECT_FALSE(ViewServices().AddViewFilter(view, fldTitle, nullptr));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(view.FilterList().Count(), 0);
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "No Value Chosen");
  EXPECT_EQ(Dialogs.Calls()[0].Text,
            "No value was chosen for " + Label(fldTitle) + ".\r\rShow the records whose " + Label(fldTitle) +
                " is blank?");

  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrYes);
  TDialogScript blank;
  blank.Then([&](QDialog& dialog) -> int {
    SetValues(Dialog(dialog), {});
    Dialog(dialog).OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(ViewServices().AddViewFilter(view, fldTitle, nullptr));
  Dialogs.SetMessageAnswer(mrNone);
  ASSERT_EQ(view.FilterList().Count(), 1);
  EXPECT_EQ(DescribeFilterItem(view.FilterList().Items(0)), "Blank");
  EXPECT_EQ(Dialogs.Calls().size(), 1u);

  // A value chosen asks nothing.
  Dialogs.ClearCalls();
  TDialogScript chosen;
  chosen.Then([&](QDialog& dialog) -> int {
    SetValues(Dialog(dialog), {"Pump"});
    Dialog(dialog).OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(ViewServices().AddViewFilter(view, fldStatus, nullptr));
  EXPECT_TRUE(Dialogs.Calls().empty());
}

// Add Filter of the header menu on a lookup field offers that field's values
// (the rules' lookup table), as the view's filter dialog does.
TEST_F(FilterEditorTest, AddFilterOnALookupFieldOffersItsValues) {
  for (const char* status : {"Open", "Hold"})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                 {std::string(status)});
  TRuleControl rules(Db());
  rules.SetLookupCache(&Host.Cache);
  rules.GetRules(*Host.Log).Data().Ensure(fldStatus).LookupTab = tblStatus;
  Host.Rules = &rules;
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    TVeskTableCache* cache = form.ValueList()->TableCache();
    EXPECT_NE(cache, nullptr);
    if (cache) {
      EXPECT_TRUE(SameText(cache->Name(), tblStatus)) << cache->Name();
      TStringList values;
      cache->GetValues(values, 0);
      EXPECT_TRUE(values.Contains("Open")) << values.Join(",");
      EXPECT_TRUE(values.Contains("Hold")) << values.Join(",");
    }
    return int(mrCancel);
  });
  EXPECT_FALSE(ViewServices().AddViewFilter(*Host.Log, fldStatus, nullptr));
  Host.Rules = nullptr;
}

// A value that must match the whole of a lookup field is a value of its
// list (an inactive one too), kept as the list spells it; a part of a
// value is looked for as typed.
TEST_F(FilterEditorTest, AWholeValueOfALookupFieldIsAValueOfItsList) {
  for (const auto& [status, inactive] : std::vector<std::pair<std::string, int>>{{"Open", 0}, {"Parked", 1}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                 {status, int64_t(inactive)});
  TRuleControl rules(Db());
  rules.SetLookupCache(&Host.Cache);
  rules.GetRules(*Host.Log).Data().Ensure(fldStatus).LookupTab = tblStatus;
  Host.Rules = &rules;
  struct TCase {
    QStringList Typed;
    bool Whole;
    std::vector<std::string> Kept;   // empty: refused
  };
  const std::vector<TCase> cases = {
      {{"Clozed"}, true, {}}, {{"open", "parked"}, true, {"Open", "Parked"}}, {{"Clo"}, false, {"Clo"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed.join("|").toStdString());
    Tree->Clear();
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& dialog) -> int {
      TFilterDefForm& form = Dialog(dialog);
      SetValues(form, c.Typed);
      form.WholeWordBox()->setChecked(c.Whole);
      form.OKButton()->click();
      return int(mrCancel);
    });
    const bool taken = Tree->EditItem(-1, fldStatus, -1);
    EXPECT_EQ(taken, !c.Kept.empty());
    if (c.Kept.empty()) {
      ASSERT_EQ(Dialogs.Calls().size(), 1u);
      EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + FieldLabelText(Host.Log->FieldByName(fldStatus)));
      EXPECT_NE(Dialogs.Calls()[0].Text.find("it is no value of the " + tblStatus + " list"), std::string::npos)
          << Dialogs.Calls()[0].Text;
      continue;
    }
    EXPECT_TRUE(Dialogs.Calls().empty());
    const TFilteritem& item = *Tree->Items()[0];
    std::vector<std::string> kept;
    for (int i = 0; i < item.Count(); ++i) kept.push_back(item.Strings(i));
    EXPECT_EQ(kept, c.Kept);
  }
  Host.Rules = nullptr;
}

// The header menu of a list window: Add Filter runs the dialog and the
// window shows the records of its view with the new condition.
class FilterMenuTest : public FilterEditorTest {
 protected:
  std::vector<std::string> FDefaultColumns;
  void SetUp() override {
    FilterEditorTest::SetUp();
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    ChangedIDs->IDs.clear();
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    ListWindowCommands() = TListWindowCommands();
    FDefaultColumns = DefaultColumns;
    DefaultColumns = {fldID, fldTitle, fldStatus, fldOwner};
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
    AddRequest(3, "Pump B");
  }
  void TearDown() override {
    CloseViewWindows();
    DefaultColumns = FDefaultColumns;
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    FilterEditorTest::TearDown();
  }
};

TEST_F(FilterMenuTest, AddFilterOfAListWindowRunsTheDialogAndReloadsTheWindow) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  QPointer<TListViewForm> list = CreateListViewForm();
  list->OpenList(view, "All", nullptr);
  SettleEvents();
  ASSERT_EQ(list->Grid()->GetRowCount(), 3);
  const int column = int(list->Grid()->Model()->FieldNames().indexOf(QString::fromStdString(fldTitle)));
  list->Grid()->HeaderMouseDown(column, Qt::RightButton, Qt::NoModifier);
  auto* menu = list->findChild<TQuickSortFilter*>("QuickSortFilt");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->FilterItem()->text(), "Add Filter");
  EXPECT_TRUE(menu->FilterItem()->isEnabled());
  menu->hide();
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    SetValues(Dialog(dialog), {"Pump"});
    Dialog(dialog).OKButton()->click();
    return int(mrCancel);
  });
  menu->FilterItem()->trigger();
  EXPECT_EQ(list->TabSource().FilterList().Count(), 1);
  EXPECT_EQ(list->Grid()->GetRowCount(), 2);
  EXPECT_EQ(view.FilterList().Count(), 0);   // the window's own copy took it
}

// A whole-number range typed with points through Add Filter is kept as the
// numbers read, and the list of the view opens on the records in it.
TEST_F(FilterMenuTest, AWholeNumberRangeTypedWithPointsIsKeptAsNumbersAndTheListOpens) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  view.Open();
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    form.RangeButton()->click();
    form.StartEdit()->setText("2.0");
    form.EndEdit()->setText("3.00");
    form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_TRUE(ViewServices().AddViewFilter(view, fldID, nullptr));
  ASSERT_EQ(view.FilterList().Count(), 1);
  const TFilteritem& range = view.FilterList().Items(0);
  EXPECT_EQ(range.ItemType(), fiRange);
  EXPECT_EQ(range.Strings(0), "2");
  EXPECT_EQ(range.Strings(1), "3");
  QPointer<TListViewForm> list = CreateListViewForm();
  list->OpenList(view, "Two and three", nullptr);
  SettleEvents();
  EXPECT_EQ(list->Grid()->GetRowCount(), 2);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

// A list window on a view whose stored condition its field cannot test
// (written by hand: a day February lacks) opens with the view's other
// conditions and tells the one left out once, by the field's label, in
// words that name no internal field. A Yes/No field's value is no such
// condition: it is tested on the field's text.
TEST_F(FilterMenuTest, AListWindowTellsOnceAStoredConditionItLeftOut) {
  TFilterTable view(&Db());
  view.SetTableName(tblLog);
  view.FilterList().AddValue(fldTitle, "Pump");
  view.FilterList().AddAlternative(fldClosed, "Yes");
  view.FilterList().AddRange(fldOpenDate, "2027-02-31", "2027-03-01");
  view.SetSortOrFilter(true);
  QPointer<TListViewForm> list = CreateListViewForm();
  list->OpenList(view, "Pumps", nullptr);
  SettleEvents();
  EXPECT_EQ(list->Grid()->GetRowCount(), 2);
  const std::string label = FieldLabelText(Host.Log->FieldByName(fldOpenDate));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Filter Condition Left Out");
  EXPECT_EQ(Dialogs.Calls()[0].Text, "The filter's condition on " + label +
                                         " is left out: \"2027-02-31\" is no date.\r\rThe list shows its records as "
                                         "if the condition were not there. Put it right on the Filters page of the "
                                         "list's Data Properties.");
  EXPECT_EQ(Dialogs.Calls()[0].Text.find(fldOpenDate), std::string::npos);
  // Paging and refreshing the open list tell nothing more.
  list->Grid()->RefreshGrid();
  list->Grid()->Last();
  SettleEvents();
  EXPECT_EQ(Dialogs.Calls().size(), 1u);
}

// ---- a notification rule made in the notification window ----

class FilterEditorMailTest : public TWithSmtpServer<FilterEditorTest> {
 protected:
  void SetUp() override {
    if (!FServer) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    FilterEditorTest::SetUp();
    FServer->Clear();
    FSavedSettings = SystemSettings;
    Settings.LoadFromText("");
    SystemSettings = &Settings;
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    FSavedMail = *MailInfo;
    MailInfo->SetNotifyType(mtSMTP);
    MailInfo->SetSMTPServer(FServer->Server());
  }
  void TearDown() override {
    if (!FServer) return;
    SystemSettings = FSavedSettings;
    *MailInfo = FSavedMail;
    FreeWorkData();
    FilterEditorTest::TearDown();
  }
  TIniMemo Settings;
  TIniMemo* FSavedSettings = nullptr;
  TVeskMailInfo FSavedMail;
};

TEST_F(FilterEditorMailTest, ARuleMadeThroughTheConditionEditorMailsOnTheNextMatchingSave) {
  TTable& people = *Host.PeopleTable;
  ASSERT_TRUE(people.Locate(fldLoginID, {"ADMIN"}));
  people.Edit();
  people.FieldByName(fldEmail).SetAsString("admin@example.org");
  people.Post();
  AddRequest(30, "Toner low", "Open");
  Host.Log->Refresh();

  std::vector<std::unique_ptr<TVeskNotify>> newRules;
  TDialogScript script;
  script.Then([&](QDialog& dialog) -> int {
    auto& form = dynamic_cast<TNotifyForm&>(dialog);
    form.SubjectEdit()->setText("Closed: ");
    form.MailToMemo()->SetAddresses("ann@example.org");
    EXPECT_TRUE(form.SelectField(fldStatus));
    dialog.findChild<QPushButton*>("AddBtn")->click();   // runs the filter dialog below
    EXPECT_EQ(form.Condition()->ItemCount(), 1);
    dialog.findChild<QPushButton*>("OKBtn")->click();
    return int(mrCancel);
  });
  script.Then([&](QDialog& dialog) -> int {
    TFilterDefForm& form = Dialog(dialog);
    EXPECT_TRUE(form.ChangedButton(1)->isChecked());
    SetValues(form, {"Closed"});
    form.WholeWordBox()->setChecked(true);
    form.OKButton()->click();
    return int(mrCancel);
  });
  TVeskNotify* rule = EditNotification(nullptr, &Host.Perm, nullptr, true, nullptr, {"ADMIN"}, TStringList(),
                                       Host.Log.get(), nullptr, newRules);
  ASSERT_NE(rule, nullptr);
  ASSERT_EQ(rule->Conditions().Count(), 1);
  EXPECT_EQ(DescribeFilterItem(rule->Conditions().Items(0)), "= Closed and Changed [Match  Complete]");
  rule->SetEnabled(true);
  Host.Notifications.AssignItems({rule});
  Host.Notifications.SetEnabled(true);
  Host.Notifications.SaveToIni(Settings);
  Host.Notifications.TouchUpdated(Settings);

  TMailFailureLog failures;
  TRequestSaver saver(*Host.Log);
  saver.InstallNotifySender(Host.Notify, Host.PeopleTable.get());
  ASSERT_TRUE(Host.Log->Locate(fldID, {30}));
  Host.Log->Edit();
  Host.Log->FieldByName(fldTitle).SetAsString("Toner very low");
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(saver.LastSave().NotifyMatched, 0) << saver.LastSave().Problems.Text();
  ASSERT_TRUE(Host.Log->Locate(fldID, {30}));
  Host.Log->Edit();
  Host.Log->FieldByName(fldStatus).SetAsString("Closed");
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(saver.LastSave().NotifySent, 1) << saver.LastSave().Problems.Text();
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(failures.Text(), "");
  auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"ann@example.org"});
  EXPECT_EQ(mails[0].Headers["subject"], "Closed: 30 Toner very low");
}

}   // namespace
