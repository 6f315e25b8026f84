// A value a field does not take, typed into the real windows as a person
// types it: the work-request window (a number, a date, a date and time, a
// lookup value) and the lookup windows (Target's delivery date; a table of
// whole numbers and times). Other fields are typed first. Leaving the field
// (Tab) or saving (F2) tells it once, naming the field by its label; the
// field keeps the text and the focus, every typed field stays, and nothing
// is stored. Put right, the save stores every typed field.
#include "ProbFormFixture.h"
#include "../RefusedValues.h"

#include "client/LookupForm.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "controls/DBControls.h"
#include "controls/DetailBox.h"
#include "controls/LookupCombo.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

namespace {

// How the person leaves the field with the bad value.
enum TLeave { lvTab, lvSave };

struct TBadValue {
  std::string Field;     // dictionary name
  std::string Typed;     // the bad value
  std::string Caption;   // the one box
  std::string Text;
  std::string Mended;   // typed over it afterwards
  std::string Stored;   // what the save stores then
};

class BadValueTest : public ProbFormFixture {
 protected:
  TStringList KeptLayout;

  void SetUp() override {
    ProbFormFixture::SetUp();
    KeptLayout = LayoutColumns;
    // The default form, with a custom number and date-time field added.
    LayoutColumns.SetText(DefaultLayoutColumns);
    LayoutColumns.SetStrings(
        0, LayoutColumns[0] + ";" + LowerCase(CustomNumberPrefix) + "3_;" + LowerCase(CustomDatePrefix) + "1_");
    for (const char* priority : {"1-Critical", "3-Medium"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {std::string(priority)});
    AddRequest(17, "Printer");
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldPriority) + " = '3-Medium' WHERE " +
                 QuoteIdent(fldID) + " = 17");
  }
  void TearDown() override {
    if (TLookupForm* form = TLookupForm::Instance()) {
      Dialogs.SetMessageAnswer(mrNo);
      form->close();
      delete TLookupForm::Instance();
    }
    SettleEvents();
    ProbFormFixture::TearDown();
    LayoutColumns = KeptLayout;
  }

  static void Activate(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    SettleEvents();
  }
  // Types over a control's text as a person does: the focus, the whole text
  // selected, the keys.
  static void TypeOver(QWidget* control, const std::string& text) {
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::MouseFocusReason);
    SettleEvents();
    ASSERT_EQ(QApplication::focusWidget(), control);
    auto* edit = qobject_cast<QLineEdit*>(control);
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(control, QString::fromStdString(text));
    SettleEvents();
  }
  static std::string TextOf(QWidget* control) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    return edit ? edit->text().toStdString() : std::string("(no edit)");
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + " | " + call.Text);
    return boxes;
  }
  // A stored field as the program reads it (dates as dates); "(no row)"
  // when no row has the key.
  std::string Stored(const std::string& table, const std::string& keyField, const TValue& key,
                     const std::string& field) {
    TTable rows(&Db());
    rows.SetTableName(table);
    rows.Open();
    if (!rows.Locate(keyField, {key})) return "(no row)";
    return rows.FieldByName(field).AsString();
  }
  std::string StoredRequest(const std::string& field) { return Stored(tblLog, fldID, TValue(int64_t(17)), field); }
};

std::string LeaveName(TLeave leave) { return leave == lvTab ? "Tab" : "F2"; }

TEST_F(BadValueTest, TheWorkRequestWindowTellsABadValueOnceInTheFieldsLabelAndKeepsEverythingTyped) {
  const std::string number3 = CustomNumberPrefix + "3_", date1 = CustomDatePrefix + "1_";
  const std::vector<TBadValue> cases = {
      {fldEstEffort, "abc", "Invalid Value: Est Effort", "Est Effort does not take \"abc\": type a number.", "12.5",
       "12.5"},
      {number3, "1.2.3", "Invalid Value: Number3", "Number3 does not take \"1.2.3\": type a number.", "7", "7"},
      {fldNxtAction, "2027-02-31", "Invalid Value: Nxt Action",
       "Nxt Action does not take \"2027-02-31\": there is no such date.", "2027-02-28", "2027-02-28"},
      {date1, "2027-02-30 10:00", "Invalid Value: Date1",
       "Date1 does not take \"2027-02-30 10:00\": there is no such date.", "2027-02-27 10:00", "2027-02-27 10:00:00"},
      {date1, "2027-02-27 25:00", "Invalid Value: Date1",
       "Date1 does not take \"2027-02-27 25:00\": there is no such time.", "2027-02-26 09:30", "2027-02-26 09:30:00"},
      {fldPriority, "Urgentish", "Priority Not Found", "'Urgentish' is not in the 'Priority' list.", "1-Critical",
       "1-Critical"},
  };
  TProbForm& form = Open("17", true);
  Activate(form);
  int round = 0;
  for (const TBadValue& c : cases)
    for (TLeave leave : {lvTab, lvSave}) {
      SCOPED_TRACE(c.Field + " <- " + c.Typed + ", " + LeaveName(leave));
      const std::string title = "Typed first " + std::to_string(++round);
      const std::string storedTitle = StoredRequest(fldTitle), storedValue = StoredRequest(c.Field);
      QWidget* control =
          c.Field == fldPriority ? static_cast<QWidget*>(form.PriorityEdit()) : form.Fields()->Control(c.Field);
      ASSERT_NE(control, nullptr) << "the form has no control for the field";
      TypeOver(form.TitleEdit(), title);
      TypeOver(control, c.Typed);
      Dialogs.ClearCalls();
      QTest::keyClick(control, leave == lvTab ? Qt::Key_Tab : Qt::Key_F2);
      SettleEvents();

      // One box, in the field's own words; the typing stays, nothing is stored.
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.Caption + " | " + c.Text});
      EXPECT_EQ(QApplication::focusWidget(), control) << "the focus did not go back to the field";
      EXPECT_EQ(TextOf(control), c.Typed);
      EXPECT_EQ(TextOf(form.TitleEdit()), title);
      EXPECT_TRUE(form.Editing());
      EXPECT_EQ(StoredRequest(fldTitle), storedTitle);
      EXPECT_EQ(StoredRequest(c.Field), storedValue);

      // Put right, F2 stores every typed field, with nothing more said.
      Dialogs.ClearCalls();
      TypeOver(control, c.Mended);
      QTest::keyClick(control, Qt::Key_F2);
      SettleEvents();
      EXPECT_EQ(Boxes(), std::vector<std::string>{});
      EXPECT_FALSE(form.Editing());
      EXPECT_EQ(StoredRequest(fldTitle), title);
      EXPECT_EQ(StoredRequest(c.Field), c.Stored);
    }
}

// The table of texts no front end takes, each typed (a control character
// pasted) into its field of the work-request window and saved with F2: one
// box in the words every front end gives, the text kept in the field with
// the focus, nothing stored. A whole-number field here is a check box, and a
// text never goes past its edit's size, so those rows are the other front
// ends' to try.
TEST_F(BadValueTest, TheWorkRequestWindowRefusesWhatEveryFrontEndRefusesInTheSameWords) {
  TProbForm& form = Open("17", true);
  Activate(form);
  int tried = 0;
  for (const TRefusedValue& value : RefusedValues()) {
    auto* edit = qobject_cast<QLineEdit*>(form.Fields()->Control(value.Field));
    if (value.Field == fldTitle) edit = form.TitleEdit();
    if (!edit || (form.TabLog().FieldByName(value.Field).DataType() == ftString && !value.ControlCharacter)) continue;
    SCOPED_TRACE(value.Field + " <- " + value.Typed);
    ++tried;
    const std::string stored = StoredRequest(value.Field);
    if (value.ControlCharacter) {
      edit->setFocus();
      edit->selectAll();
      QGuiApplication::clipboard()->setText(QString::fromStdString(value.Typed));
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
      TypeOver(edit, value.Typed);
    }
    Dialogs.ClearCalls();
    QTest::keyClick(edit, Qt::Key_F2);
    SettleEvents();
    ASSERT_EQ(Dialogs.Calls().size(), 1u) << testing::PrintToString(Boxes());
    EXPECT_EQ(Dialogs.Calls()[0].Text, RefusalSentence(value));
    EXPECT_EQ(Dialogs.Calls()[0].Caption.rfind("Invalid Value", 0), 0u) << Dialogs.Calls()[0].Caption;
    EXPECT_EQ(TextOf(edit), value.Typed);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(StoredRequest(value.Field), stored);
    form.DiscardChanges();
    SettleEvents();
  }
  EXPECT_EQ(tried, 8);
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg)).AsInteger(), 0);
}

// The lookup windows: Target's delivery date, and a table of whole numbers
// and times; a new row typed field by field, the bad value left with Tab or
// saved with Ctrl+S.
TEST_F(BadValueTest, TheLookupWindowsTellABadValueOnceInTheFieldsLabelAndKeepTheRow) {
  Db().CreateTable(
      "Shifts", {{"Shift_", ftString, 20}, {"Visits_", ftInteger}, {"Starts_", ftTime}, {fldInactive, ftSmallint}},
      {{"", "Shift_", ixPrimary | ixUnique}, {idxAll, fldInactive + ";Shift_", ixUnique | ixCaseInsensitive}});
  struct TLookupCase {
    std::string Table, KeyField, Key;
    std::vector<std::pair<std::string, std::string>> TypedFirst;   // field, text
    TBadValue Bad;
  };
  const std::vector<TLookupCase> cases = {
      {tblTarget,
       fldTarget,
       "Release Z",
       {{fldTarget, "Release Z"}, {fldLookupsDescription, "The summer release"}},
       {fldDeliveryDate, "2027-02-31", "Invalid Value: Delivery Date",
        "Delivery Date does not take \"2027-02-31\": there is no such date.", "2027-02-28", "2027-02-28"}},
      {"Shifts",
       "Shift_",
       "Night",
       {{"Shift_", "Night"}, {"Starts_", "22:00:00"}},
       {"Visits_", "2.5", "Invalid Value: Visits", "Visits does not take \"2.5\": type a whole number.", "3", "3"}},
      {"Shifts",
       "Shift_",
       "Early",
       {{"Shift_", "Early"}, {"Visits_", "4"}},
       {"Starts_", "25:30", "Invalid Value: Starts", "Starts does not take \"25:30\": there is no such time.", "05:30",
        "05:30:00"}},
  };
  for (const TLookupCase& c : cases)
    for (TLeave leave : {lvTab, lvSave}) {
      SCOPED_TRACE(c.Table + "." + c.Bad.Field + " <- " + c.Bad.Typed + ", " + LeaveName(leave));
      const std::string key = c.Key + (leave == lvTab ? " tab" : " save");
      TLookupForm& form = TLookupForm::GetInstance();
      ASSERT_TRUE(form.OpenLookupTable(Host.Cache.GetCache(c.Table)));
      Activate(form);
      form.NewButtonClick();
      SettleEvents();
      auto control = [&](const std::string& field) {
        return form.Detail()->FindFieldControl(form.Looktab()->FieldByName(field).FieldName());
      };
      for (const auto& [field, text] : c.TypedFirst) TypeOver(control(field), field == c.KeyField ? key : text);
      QWidget* bad = control(c.Bad.Field);
      TypeOver(bad, c.Bad.Typed);
      Dialogs.ClearCalls();
      if (leave == lvTab)
        QTest::keyClick(bad, Qt::Key_Tab);
      else
        QTest::keyClick(bad, Qt::Key_S, Qt::ControlModifier);
      SettleEvents();

      EXPECT_EQ(Boxes(), std::vector<std::string>{c.Bad.Caption + " | " + c.Bad.Text});
      EXPECT_EQ(QApplication::focusWidget(), bad) << "the focus did not go back to the field";
      EXPECT_EQ(TextOf(bad), c.Bad.Typed);
      for (const auto& [field, text] : c.TypedFirst)
        EXPECT_EQ(TextOf(control(field)), field == c.KeyField ? key : text) << field;
      EXPECT_EQ(form.Looktab()->State(), dsInsert);
      EXPECT_EQ(Stored(c.Table, c.KeyField, TValue(key), c.KeyField), "(no row)");

      Dialogs.ClearCalls();
      TypeOver(bad, c.Bad.Mended);
      QTest::keyClick(bad, Qt::Key_S, Qt::ControlModifier);
      SettleEvents();
      EXPECT_EQ(Boxes(), std::vector<std::string>{});
      EXPECT_EQ(form.Looktab()->State(), dsBrowse);
      EXPECT_EQ(Stored(c.Table, c.KeyField, TValue(key), c.Bad.Field), c.Bad.Stored);
      for (const auto& [field, text] : c.TypedFirst) {
        if (field == c.KeyField) continue;
        EXPECT_EQ(Stored(c.Table, c.KeyField, TValue(key), field), text) << field;
      }
    }
}

}   // namespace
