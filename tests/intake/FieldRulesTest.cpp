// A request from outside takes the site's field rules as a new request a
// User enters: the rules' defaults, protection from that group, required
// fields and lookup values, through the work-request layer's checks; a value
// a field does not take sends the file to Bad in the words of its label.
#include "IntakeFixture.h"
#include "../RefusedValues.h"

#include "PavletDialogs.h"

#include "platform/DialogService.h"

#include "data/DemoData.h"

#include <gtest/gtest.h>

#include <set>

#include <QTabWidget>
#include <QTableWidget>

class FieldRulesTest : public TIntakeFixture {
 protected:
  std::string Value(const std::string& title, const std::string& field) {
    TSession session("Check");
    TDatabase& db = Installed.Open(session, "Check");
    const TValue value = db.QueryValue(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldTitle) + " = ?",
        {TValue(title)});
    return value.IsNull() ? std::string() : value.AsString();
  }
};

TEST_F(FieldRulesTest, RequestsTakeTheSitesDefaultsProtectionRequiredFieldsAndLookups) {
  // The demo's rules: Status starts "New", Priority "3-Medium", Title and
  // Owner are required, Owner and Priority take lookup values. Here the
  // administrator has kept Status for administrators.
  FillDemoData(Database, 0, 5);
  Database.ExecSQL("UPDATE " + QuoteIdent(tblRules) + " SET " + QuoteIdent(fldRuleProtected) + " = 1 WHERE UPPER(" +
                       QuoteIdent(fldRuleFieldName) + ") = UPPER(?)",
                   {TValue(fldStatus)});
  const std::string inactive =
      Database
          .QueryValue("SELECT " + QuoteIdent(LookupKeyField(tblPeople)) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                      QuoteIdent(fldInactive) + " = 1 ORDER BY 1 LIMIT 1")
          .AsString();
  ASSERT_FALSE(inactive.empty());
  WriteSettings(
      "[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\nOwner=ADMIN\n"
      "[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  struct TCase {
    std::string Body;       // after the section line
    std::string Title;      // inserted with this title; empty: rejected
    std::string Status, Priority, Owner;
    std::string Refusal;    // the rejection's history text
  };
  const std::vector<TCase> cases = {
      {"Title=Plain\n", "Plain", "New", "3-Medium", "ADMIN", ""},
      // Status is not the sender's to set: it stays as the rules give it,
      // and the line heads the description.
      {"Title=Closes itself\nStatus=Closed\n", "Closes itself", "New", "3-Medium", "ADMIN", ""},
      {"Title=Urgent\nPriority=1-Critical\n", "Urgent", "New", "1-Critical", "ADMIN", ""},
      {"Title=Bad priority\nPriority=9-Whenever\n", "", "", "", "", "Invalid Value: \"9-Whenever\""},
      {"Title=Unknown owner\nOwner=NOBODY\n", "", "", "", "", "Invalid Value: \"NOBODY\""},
      {"Title=Gone owner\nOwner=" + inactive + "\n", "", "", "", "", "an active value"},
      {"Description=no title at all\n", "", "", "", "", "Required Field"},
  };
  int number = 0;
  for (const auto& c : cases) WriteRequest("r" + std::to_string(10 + number++) + ".txt", Section + c.Body);
  Cycle().CheckForMessages();
  int rejected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    if (c.Title.empty()) {
      ++rejected;
      EXPECT_TRUE(HistoryHas(c.Refusal)) << testing::PrintToString(History);
      continue;
    }
    EXPECT_EQ(Value(c.Title, fldStatus), c.Status);
    EXPECT_EQ(Value(c.Title, fldPriority), c.Priority);
    EXPECT_EQ(Value(c.Title, fldOwner), c.Owner);
  }
  EXPECT_EQ(Value("Closes itself", fldDescription).rfind("Status=Closed\n", 0), 0u);
  EXPECT_EQ(Value("Closes itself", fldCloseDate), "");
  EXPECT_EQ(int(LogRows().size()), int(cases.size()) - rejected);
  EXPECT_EQ(int(Files(Rejected()).size()), rejected);   // nothing lost
  EXPECT_EQ(WaitingNotices(), rejected);   // a notice each
  EXPECT_TRUE(Files(Messages()).empty());
  EXPECT_FALSE(HistoryHas("Exception"));
}

// A new request's author is who enters it, as in the client and on the web:
// for the intake its login, over the rules' default (the demo's rules look
// Author up in People, where the intake is no person). The section's
// defaults, and a sender naming a person, set it as any other field.
TEST_F(FieldRulesTest, ANewRequestsAuthorIsTheIntakeUnlessTheDefaultsOrTheSenderNameOne) {
  FillDemoData(Database, 0, 5);
  Database.ExecSQL("UPDATE " + QuoteIdent(tblRules) + " SET " + QuoteIdent(fldRuleDefault) + " = 'NOBODY' WHERE UPPER(" +
                       QuoteIdent(fldRuleFieldName) + ") = UPPER(?)",
                   {TValue(fldAuthor)});
  struct TCase {
    std::string Defaults;   // lines of [KestroLog.Defaults]
    std::string Body;
    std::string Title, Author;
  };
  const std::vector<TCase> cases = {
      {"Owner=ADMIN\n", "Title=Plain\n", "Plain", "Pavlet"},
      {"Owner=ADMIN\n", "Title=Named\nAuthor=ADMIN\n", "Named", "ADMIN"},
      {"Owner=ADMIN\nAuthor=ADMIN\n", "Title=By default\n", "By default", "ADMIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    WriteSettings("[KESTROLOG]\nTable=Log\n[KestroLog.Defaults]\n" + c.Defaults);
    WriteRequest("r.txt", Section + c.Body);
    Cycle().CheckForMessages();
    EXPECT_EQ(Value(c.Title, fldAuthor), c.Author) << testing::PrintToString(History);
  }
  EXPECT_TRUE(Files(Rejected()).empty());
}

// A value a field does not take, or would keep changed, sends the file to
// Bad once, with a notice that names the field by its label and says why;
// nothing of it is stored and the file is kept as it came. A one-line field
// holds no control character; a memo keeps its tabs. "-0" is stored as 0.
TEST_F(FieldRulesTest, ABadValueSendsTheFileToBadNamingTheFieldByItsLabel) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  const std::string control = "Invalid Value: 'Title' may not hold line breaks, tabs or other control characters.";
  struct TCase {
    std::string Body;      // after the section line
    std::string Refusal;   // the rejection's history text; empty: stored
  };
  const std::vector<TCase> cases = {
      {"Title=BIN\x01\x02X\n", control},
      {"Title=Esc \x1b[31mred\n", control},
      {"Title=Del\x7f\n", control},
      {"Title=Tab\there\n", control},
      {"Title=Next\xc2\x85line\n", control},
      {"Title=" + std::string(84, 'L') + "\n",
       "Invalid Value: Title does not take \"" + std::string(60, 'L') + "...\": it holds 60 characters."},
      {"Title=Effort\nEst_Effort=abc\n", "Invalid Value: Est Effort does not take \"abc\": type a number."},
      {"Title=Digits\nEst_Effort=-1234567890123456.7\n",
       "Invalid Value: Est Effort does not take \"-1234567890123456.7\": it would be stored changed, as "
       "-1234567890123456.8."},
      {"Title=No such day\nNxt_Action=2027-02-31\n",
       "Invalid Value: Nxt Action does not take \"2027-02-31\": there is no such date."},
      {"Title=Minus zero\nEst_Effort=-0\nDescription=Tabbed\there\n", ""},
  };
  int number = 0;
  std::multiset<std::string> bad;
  for (const auto& c : cases) {
    WriteRequest("r" + std::to_string(10 + number++) + ".txt", Section + c.Body);
    if (!c.Refusal.empty()) bad.insert(Section + c.Body);
  }
  Cycle().CheckForMessages();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Body));
    if (!c.Refusal.empty()) {
      EXPECT_EQ(HistoryCount(c.Refusal), c.Refusal == control ? 5 : 1);
    }
  }
  EXPECT_EQ(HistoryCount("Rejected Message: "), int(bad.size()));   // each refused once
  EXPECT_EQ(WaitingNotices(), int(bad.size()));   // a notice each
  // Only the good one is stored, -0 as 0 and the memo's tab kept.
  const auto rows = LogRows();
  ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(History);
  EXPECT_EQ(rows[0].Title, "Minus zero");
  EXPECT_EQ(rows[0].Description, "Tabbed\there");
  EXPECT_EQ(Value("Minus zero", fldEstEffort), "0");
  // The files are kept in Bad as they came.
  std::multiset<std::string> kept;
  for (const auto& name : Files(Rejected())) kept.insert(ReadFile((fs::path(Rejected()) / name).string()));
  EXPECT_EQ(kept, bad);
  EXPECT_FALSE(HistoryHas("Exception"));
}

// The table of texts no front end takes, each in a request file of its own:
// the file goes to Bad once, refused in the words every front end gives; and
// each of the fields the Field Defaults page offers (text and whole-number
// fields) refuses the same text as a default when OK is pressed, naming the
// field, before anything is written.
TEST_F(FieldRulesTest, RequestFilesAndFieldDefaultsRefuseWhatEveryFrontEndRefusesInTheSameWords) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nBadRecips=admin@example.com\nSMTPServer=127.0.0.1:1\n");
  int number = 0;
  for (const TRefusedValue& value : RefusedValues()) {
    std::string name = value.Field;
    if (!name.empty() && name.back() == '_') name.pop_back();
    const std::string body = value.Field == fldTitle ? "Title=" + value.Typed + "\n"
                                                     : "Title=Row " + std::to_string(number) + "\n" + name + "=" +
                                                           value.Typed + "\n";
    WriteRequest("v" + std::to_string(10 + number++) + ".txt", Section + body);
  }
  Cycle().CheckForMessages();
  for (const TRefusedValue& value : RefusedValues())
    EXPECT_EQ(HistoryCount("Invalid Value: " + RefusalSentence(value)), 1)
        << value.Field << " <- " << value.Typed << "\n" << testing::PrintToString(History);
  EXPECT_TRUE(LogRows().empty());
  EXPECT_EQ(int(Files(Rejected()).size()), number);

  TPavletSettingsFile file(Install);
  TPavletSettings settings;
  file.LoadEntrySettings(settings);
  int tried = 0;
  for (const TRefusedValue& value : RefusedValues()) {
    TSettingsForm dialog(file, settings, &Database);
    dialog.Pages->setCurrentIndex(2);
    ASSERT_TRUE(dialog.DefaultsFilled());
    QTableWidget* grid = dialog.DefaultsGrid;
    int row = -1;
    for (int i = 0; i < grid->rowCount(); ++i)
      if (grid->item(i, 0)->data(Qt::UserRole).toString().toStdString() == value.Field) row = i;
    if (row < 0) continue;   // dates and numbers take no default here
    SCOPED_TRACE(value.Field + " <- " + value.Typed);
    ++tried;
    grid->item(row, 1)->setText(QString::fromStdString(value.Typed));
    NullDialogService().ClearCalls();
    EXPECT_FALSE(dialog.Apply());
    ASSERT_EQ(NullDialogService().Calls().size(), 1u);
    EXPECT_EQ(NullDialogService().Calls()[0].Text,
              RefusalSentence(value, grid->item(row, 0)->text().toStdString()));
    EXPECT_EQ(grid->currentRow(), row);
    TStringList entries;
    file.ReadFieldDefaults(entries);
    EXPECT_EQ(entries.Count(), 0) << "written: " << entries.Text();
  }
  EXPECT_EQ(tried, 3);
}

// The Field Defaults page judges each default as the work-request window
// judges the field, its lookup list included: a made-up person for Author or
// Co Owner, a company no list holds for Customer, an inactive person, a
// priority not in its list, a control character. Each is refused once when
// OK is pressed, naming the field by the page's label, its cell chosen, and
// nothing is written; a value of the list is kept as the list spells it.
TEST_F(FieldRulesTest, FieldDefaultsTakeOnlyValuesTheFieldsListsHold) {
  FillDemoData(Database, 0, 5);
  const std::string inactive =
      Database
          .QueryValue("SELECT " + QuoteIdent(LookupKeyField(tblPeople)) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                      QuoteIdent(fldInactive) + " = 1 ORDER BY 1 LIMIT 1")
          .AsString();
  ASSERT_FALSE(inactive.empty());
  struct TCase {
    const std::string& Field;
    std::string Typed;
    std::string Reason;   // after "<label> does not take "<typed>": "; empty: a control character
  };
  const std::vector<TCase> cases = {
      {fldAuthor, "MADEUP", "it is no value of the " + tblPeople + " list."},
      {fldCoOwner, "NOBODY", "it is no value of the " + tblPeople + " list."},
      {fldCustomer, "Acme Nowhere", "it is no value of the " + tblCompany + " list."},
      {fldPriority, "9-Bogus", "it is no value of the " + tblPriority + " list."},
      {fldOwner, inactive, "it is inactive in the " + tblPeople + " list."},
      {fldTitle, "Printer\x07", ""},
  };
  TPavletSettingsFile file(Install);
  TPavletSettings settings;
  file.LoadEntrySettings(settings);
  const auto rowOf = [](QTableWidget* grid, const std::string& field) {
    for (int i = 0; i < grid->rowCount(); ++i)
      if (grid->item(i, 0)->data(Qt::UserRole).toString().toStdString() == field) return i;
    return -1;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " <- " + c.Typed);
    TSettingsForm dialog(file, settings, &Database);
    dialog.Pages->setCurrentIndex(2);
    ASSERT_TRUE(dialog.DefaultsFilled());
    QTableWidget* grid = dialog.DefaultsGrid;
    const int row = rowOf(grid, c.Field);
    ASSERT_GE(row, 0);
    const std::string label = grid->item(row, 0)->text().toStdString();
    grid->item(row, 1)->setText(QString::fromStdString(c.Typed));
    NullDialogService().ClearCalls();
    EXPECT_FALSE(dialog.Apply());
    ASSERT_EQ(NullDialogService().Calls().size(), 1u);
    EXPECT_EQ(NullDialogService().Calls()[0].Text,
              c.Reason.empty() ? "'" + label + "' may not hold line breaks, tabs or other control characters."
                               : label + " does not take \"" + c.Typed + "\": " + c.Reason);
    EXPECT_EQ(grid->currentRow(), row);
    EXPECT_EQ(grid->item(row, 1)->text().toStdString(), c.Typed);
    TStringList entries;
    file.ReadFieldDefaults(entries);
    EXPECT_EQ(entries.Count(), 0) << "written: " << entries.Text();
  }

  // Values of the lists pass, as the lists spell them.
  TSettingsForm dialog(file, settings, &Database);
  dialog.Pages->setCurrentIndex(2);
  QTableWidget* grid = dialog.DefaultsGrid;
  grid->item(rowOf(grid, fldAuthor), 1)->setText("admin");
  grid->item(rowOf(grid, fldPriority), 1)->setText("3-medium");
  NullDialogService().ClearCalls();
  EXPECT_TRUE(dialog.Apply());
  EXPECT_TRUE(NullDialogService().Calls().empty());
  TStringList entries;
  file.ReadFieldDefaults(entries);
  MapNameValueList(entries);
  EXPECT_EQ(entries.Values(fldAuthor), "ADMIN");
  EXPECT_EQ(entries.Values(fldPriority), "3-Medium");
}
