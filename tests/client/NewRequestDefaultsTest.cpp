// A new work request and the rules' defaults stored before the rules window
// judged them (or written by hand): a default its field cannot take is left
// out and said once in the status bar, in words naming the field by its
// label; every other default is applied, no box comes between New and the
// typing, and the request saves.
#include "ProbFormFixture.h"

#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"
#include "data/KestroDB.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

class NewRequestDefaultsTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    AddRequest(17, "Printer");
    for (const char* status : {"Open", "New"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {std::string(status)});
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES ('3-Medium', 0)",
                 {});
    LayoutColumns.SetText(DefaultLayoutColumns);
  }
  void StoreRule(const std::string& field, const std::string& label, const std::string& defaultValue,
                 const std::string& lookup = {}) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                     QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " +
                     QuoteIdent(fldRuleDefault) + ", " + QuoteIdent(fldRuleLookupTab) + ", " +
                     QuoteIdent(fldRuleProtected) + ", " + QuoteIdent(fldRuleCharCase) + ", " +
                     QuoteIdent(fldRuleRequired) + ", " + QuoteIdent(fldRuleCalendar) + ", " +
                     QuoteIdent(fldRuleFlags) + ") VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, 0)",
                 {UpperCase(tblLog), UpperCase(field), label, defaultValue, lookup});
  }
  std::string StatusLine(TProbForm& form) {
    return form.StatusBar() ? form.StatusBar()->LastMessage().toStdString() : std::string();
  }
  std::string StoredField(int64_t id, const std::string& field) {
    const TValue value = Db().QueryValue(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(id)});
    return value.IsNull() ? std::string() : value.AsString();
  }
};

TEST_F(NewRequestDefaultsTest, ANewRequestStartsWithTheOtherDefaultsAndTheTypedWordKept) {
  // Stored as a hand or an older program wrote them: a value no list holds,
  // a date that is none, a number that is none; beside them good ones.
  StoreRule(fldPriority, "Urgency", "9-Bogus", tblPriority);
  StoreRule(fldNxtAction, "Next Step", "notadate");
  StoreRule(fldEstEffort, "Effort", "lots");
  StoreRule(fldStatus, "State", "open", tblStatus);
  StoreRule(fldOwner, "Owner", "ADMIN", tblPeople);
  const std::vector<std::string> said = {
      "The default of Urgency is left out: Urgency does not take \"9-Bogus\": it is no value of the " + tblPriority +
          " list.",
      "The default of Next Step is left out: Next Step does not take \"notadate\": type a date, such as 2027-12-31.",
      "The default of Effort is left out: Effort does not take \"lots\": type a number.",
  };

  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  SettleEvents();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first New" : "the next New");
    Dialogs.ClearCalls();
    form.NewRecord();
    SettleEvents();
    ASSERT_TRUE(form.Inserting());
    EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls().front().Caption << ": " << Dialogs.Calls().front().Text;
    // No word of the engine, no box: the first word typed is the title's.
    ASSERT_EQ(QApplication::focusWidget(), form.TitleEdit());
    QTest::keyClicks(QApplication::focusWidget(), "Pump");
    EXPECT_EQ(form.TitleEdit()->text(), "Pump");
    TFilterTable& log = form.TabLog();
    EXPECT_EQ(log.FieldByName(fldStatus).AsString(), "Open");   // as the list spells it
    EXPECT_EQ(log.FieldByName(fldOwner).AsString(), "ADMIN");
    for (const std::string* left : {&fldPriority, &fldNxtAction, &fldEstEffort})
      EXPECT_TRUE(log.FieldByName(*left).IsNull()) << *left << ": " << log.FieldByName(*left).AsString();
    // Said once, in the status bar, each default by its field's label.
    const std::string line = StatusLine(form);
    for (const std::string& words : said)
      EXPECT_EQ(line.find(words) != std::string::npos, round == 0) << line;
    if (round == 0) {
      ASSERT_TRUE(form.SaveButtonClick());
      EXPECT_EQ(StoredField(18, fldTitle), "Pump");
      EXPECT_EQ(StoredField(18, fldStatus), "Open");
      EXPECT_EQ(StoredField(18, fldOwner), "ADMIN");
      EXPECT_EQ(StoredField(18, fldAuthor), "ADMIN");
      EXPECT_EQ(StoredField(18, fldPriority), "");
    }
  }
  form.DiscardChanges();
  SettleEvents();
}

}   // namespace
