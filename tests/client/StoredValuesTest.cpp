// Stored values the program cannot read, and moves that fail. A date field
// holding no moment of the calendar (written by an older program, a peer or
// a damaged file) never breaks the window that shows it: the request opens,
// the field shows empty and the status bar says why, another field saves
// with its change record, and a date typed over it puts it right; the
// lookup window's rows the same. A move of the work-request window that
// fails part way leaves the window on the request it shows, whole: its
// caption, its fields and the row a save writes.
#include "ProbFormFixture.h"

#include "client/LookupForm.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "controls/DBControls.h"
#include "controls/DetailBox.h"
#include "controls/FilterGrid.h"
#include "controls/StatusBars.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Far past the calendar: the day serial of no date.
constexpr double NoDate = 5000000.0;

class StoredValuesTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
  }
  void TearDown() override {
    if (TLookupForm* form = TLookupForm::Instance()) {
      Dialogs.SetMessageAnswer(mrNo);
      form->close();
      delete TLookupForm::Instance();
    }
    SettleEvents();
    ProbFormFixture::TearDown();
  }
  TValue Stored(int64_t id, const std::string& field) {
    return Db().QueryValue(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(id)});
  }
  void Store(int64_t id, const std::string& field, const TValue& value) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) +
                     " = ?",
                 {value, TValue(id)});
  }
  // The change records' memos of a request, oldest first.
  std::vector<std::string> ChangeMemos(int64_t id) {
    TTable changes(&Db());
    changes.SetTableName(tblLogChg);
    changes.SetIndexFieldNames(fldChangeID);
    changes.Open();
    std::vector<std::string> memos;
    for (changes.First(); !changes.Eof(); changes.Next())
      if (changes.FieldByName(fldID).AsInteger() == id) memos.push_back(changes.FieldByName(fldChangeInfo).AsString());
    return memos;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    return boxes;
  }
  static void TypeOver(QWidget* control, const std::string& text) {
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::MouseFocusReason);
    SettleEvents();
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
  // The window shows one request, whole: the id, the caption and the fields.
  static void ExpectShows(TProbForm& form, int64_t id, const std::string& title) {
    EXPECT_EQ(form.ShownID(), std::to_string(id));
    EXPECT_EQ(form.TabLog().FieldByName(fldID).AsInteger(), id);
    EXPECT_EQ(form.windowTitle().toStdString(), "Work Request " + std::to_string(id));
    EXPECT_EQ(TextOf(form.TitleEdit()), title);
  }
};

TEST_F(StoredValuesTest, ARequestHoldingNoDateOpensShowsItEmptyAndIsPutRight) {
  Store(18, fldNxtAction, TValue(NoDate));
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Dialogs.ClearCalls();
  // The stepper onto it and back, and the window opened on it from elsewhere.
  form.Next1Click();
  ExpectShows(form, 18, "Scanner");
  form.Previous1Click();
  ExpectShows(form, 17, "Printer");
  OpenWorkRequest(nullptr, "18", true);
  SettleEvents();
  ExpectShows(form, 18, "Scanner");
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  QWidget* next = form.Fields()->Control(fldNxtAction);
  EXPECT_EQ(TextOf(next), "");
  const std::string said = "Nxt Action holds a date the program cannot read: type a date to put it right.";
  EXPECT_EQ(form.StatusBar()->LastMessage().toStdString(), said);
  // The word goes with the request that holds such a date.
  form.Previous1Click();
  ExpectShows(form, 17, "Printer");
  EXPECT_NE(form.StatusBar()->LastMessage().toStdString(), said) << "17 holds no such date";
  form.Next1Click();
  ExpectShows(form, 18, "Scanner");
  EXPECT_EQ(form.StatusBar()->LastMessage().toStdString(), said);

  // Another field saved: the date is left as it was, the change recorded.
  TypeOver(form.TitleEdit(), "Scanner jams");
  QTest::keyClick(form.TitleEdit(), Qt::Key_F2);
  SettleEvents();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(Stored(18, fldTitle).AsString(), "Scanner jams");
  EXPECT_EQ(Stored(18, fldNxtAction).AsFloat(), NoDate);
  std::vector<std::string> memos = ChangeMemos(18);
  ASSERT_EQ(memos.size(), 1u);
  EXPECT_NE(memos[0].find(fldTitle + ".2=Scanner jams"), std::string::npos) << memos[0];

  // A date typed over it is stored, and the change says from what to what.
  TypeOver(next, "2027-03-01");
  QTest::keyClick(next, Qt::Key_F2);
  SettleEvents();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_EQ(Stored(18, fldNxtAction).AsFloat(), EncodeDateTime(2027, 3, 1));
  EXPECT_EQ(TextOf(next), "2027-03-01");
  memos = ChangeMemos(18);
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_NE(memos[1].find(fldNxtAction + ".2="), std::string::npos) << memos[1];
  // The date that could not be read is recorded in the words the window
  // shows, never as a number.
  EXPECT_NE(memos[1].find(fldNxtAction + ".1=" + InvalidDateText), std::string::npos) << memos[1];
  EXPECT_NE(form.StatusBar()->LastMessage().toStdString(), said);

}

// A request whose target date cannot be read shows its Target as the
// window shows such a date; the words are never a value: a title saved
// leaves Target and its date as they were, asks nothing of the Target
// list and adds no value to it; the change record names the date by the
// words the window shows, never a number.
TEST_F(StoredValuesTest, ATargetDateThatCannotBeReadIsNeverStoredAsItsWords) {
  // Target as the demo's rules make it: a lookup of the Target table with a
  // calendar.
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLookupTab) + ", " +
                   QuoteIdent(fldRuleCalendar) + ") VALUES (?, ?, ?, 1)",
               {UpperCase(tblLog), fldTarget, tblTarget});
  Store(18, fldTarget, TValue("06/30/2027"));
  Store(18, fldTargetDate, TValue(NoDate));
  const int64_t targets = Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget)).AsInteger();
  TProbForm& form = Open("18", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Dialogs.ClearCalls();
  EXPECT_EQ(form.TabLog().FieldByName(fldTarget).DisplayText(), InvalidDateText);
  for (const char* title : {"Scanner jams", "Scanner fixed"}) {
    SCOPED_TRACE(title);
    TypeOver(form.TitleEdit(), title);
    QTest::keyClick(form.TitleEdit(), Qt::Key_F2);
    SettleEvents();
    EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
    EXPECT_FALSE(form.Editing());
    EXPECT_EQ(Stored(18, fldTitle).AsString(), title);
    EXPECT_EQ(Stored(18, fldTarget).AsString(), "06/30/2027");
    EXPECT_EQ(Stored(18, fldTargetDate).AsFloat(), NoDate);
  }
  EXPECT_EQ(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblTarget)).AsInteger(), targets);
  for (const std::string& memo : ChangeMemos(18)) {
    EXPECT_EQ(memo.find(InvalidDateText + std::string("=")), std::string::npos) << memo;
    EXPECT_EQ(memo.find("5e+06"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("nan"), std::string::npos) << memo;
  }
}

// A number typed into an empty number field is stored as typed, 0 too
// (a 0 is no "none"), and cleared again is none; the web stores the same.
TEST_F(StoredValuesTest, AZeroTypedIntoAnEmptyNumberFieldIsStored) {
  Store(17, fldEstEffort, TValue());
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Dialogs.ClearCalls();
  QWidget* effort = form.Fields()->Control(fldEstEffort);
  ASSERT_NE(effort, nullptr);
  TypeOver(effort, "0");
  QTest::keyClick(effort, Qt::Key_F2);
  SettleEvents();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_FALSE(form.Editing());
  ASSERT_FALSE(Stored(17, fldEstEffort).IsNull()) << "the typed 0 was dropped";
  EXPECT_EQ(Stored(17, fldEstEffort).AsFloat(), 0.0);
  EXPECT_EQ(ChangeMemos(17).size(), 1u);
  TypeOver(effort, "");
  effort->setFocus();
  QTest::keyClick(effort, Qt::Key_Backspace);
  QTest::keyClick(effort, Qt::Key_F2);
  SettleEvents();
  EXPECT_TRUE(Stored(17, fldEstEffort).IsNull()) << "the 0 cleared stays";
}

// The moves of the window onto a request whose reading fails part way (its
// title's text raises): the stepper, the goto box, a request chosen
// elsewhere, and View > Refresh once the row turns so. Each leaves the window
// on request 17, whole; typed into and saved, 17 takes the change and 18
// none.
TEST_F(StoredValuesTest, AFailedMoveLeavesTheWindowOnItsRequestAndTheSaveWritesThatOne) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  TField& id = form.TabLog().FieldByName(fldID);
  bool failing = true;
  int64_t unreadable = 18;
  form.TabLog().FieldByName(fldTitle).OnGetText = [&](TField& field, std::string& text, bool) {
    if (failing && id.AsInteger() == unreadable) throw EConvertError("a value that cannot be read");
    text = field.AsString();
  };
  EXPECT_THROW(form.Next1Click(), EConvertError);
  ExpectShows(form, 17, "Printer");
  EXPECT_THROW(form.Last1Click(), EConvertError);
  ExpectShows(form, 17, "Printer");
  Dialogs.ClearCalls();
  OpenWorkRequest(nullptr, "18", false);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Work Request: a value that cannot be read"});
  ExpectShows(form, 17, "Printer");
  Dialogs.ClearCalls();
  form.GotoID()->setFocus();
  form.GotoID()->setText("18");
  QTest::keyClick(form.GotoID(), Qt::Key_Return);
  SettleEvents();
  EXPECT_EQ(Dialogs.Calls().size(), 1u) << "the failure is told";
  ExpectShows(form, 17, "Printer");
  // Its own row turning unreadable: a refresh stays on it.
  unreadable = 17;
  EXPECT_THROW(form.Refresh1Click(), EConvertError);
  EXPECT_EQ(form.ShownID(), "17");
  EXPECT_EQ(form.TabLog().FieldByName(fldID).AsInteger(), 17);
  failing = false;
  form.Refresh1Click();
  ExpectShows(form, 17, "Printer");

  TypeOver(form.TitleEdit(), "Typed after the failed moves");
  QTest::keyClick(form.TitleEdit(), Qt::Key_F2);
  SettleEvents();
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(Stored(17, fldTitle).AsString(), "Typed after the failed moves");
  EXPECT_EQ(Stored(18, fldTitle).AsString(), "Scanner");
  EXPECT_TRUE(ChangeMemos(18).empty());
  form.TabLog().FieldByName(fldTitle).OnGetText = nullptr;
}

// The lookup window over a Target row whose delivery date is no date: the
// row's field shows empty; its description saves,
// and a date typed over it puts it right.
TEST_F(StoredValuesTest, ALookupRowHoldingNoDateListsEditsAndIsPutRight) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblTarget) + " (" + QuoteIdent(fldTarget) + ", " +
                   QuoteIdent(fldLookupsDescription) + ", " + QuoteIdent(fldDeliveryDate) + ", " +
                   QuoteIdent(fldInactive) + ") VALUES ('Release Far', 'Old words', ?, 0)",
               {TValue(NoDate)});
  const auto stored = [this](const std::string& field) {
    return Db().QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblTarget) + " WHERE " +
                           QuoteIdent(fldTarget) + " = 'Release Far'");
  };
  TLookupForm& form = TLookupForm::GetInstance();
  ASSERT_TRUE(form.OpenLookupTable(Host.Cache.GetCache(tblTarget)));
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  SettleEvents();
  Dialogs.ClearCalls();
  ASSERT_TRUE(form.Looktab()->Locate(fldTarget, {TValue("Release Far")}));
  SettleEvents();
  // The list shows the row's value; the row's date reads as invalid.
  EXPECT_EQ(form.Looktab()->FieldByName(fldDeliveryDate).DisplayText(), InvalidDateText);
  auto control = [&](const std::string& field) {
    return form.Detail()->FindFieldControl(form.Looktab()->FieldByName(field).FieldName());
  };
  EXPECT_EQ(TextOf(control(fldDeliveryDate)), "");

  TypeOver(control(fldLookupsDescription), "New words");
  QTest::keyClick(control(fldLookupsDescription), Qt::Key_S, Qt::ControlModifier);
  SettleEvents();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_EQ(stored(fldLookupsDescription).AsString(), "New words");
  EXPECT_EQ(stored(fldDeliveryDate).AsFloat(), NoDate);

  TypeOver(control(fldDeliveryDate), "2027-06-30");
  QTest::keyClick(control(fldDeliveryDate), Qt::Key_S, Qt::ControlModifier);
  SettleEvents();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_EQ(stored(fldDeliveryDate).AsFloat(), EncodeDateTime(2027, 6, 30));
}

}   // namespace
