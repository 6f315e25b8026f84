// A request from outside takes the site's field rules as a new request a
// User enters: the rules' defaults, protection from that group, required
// fields and lookup values, through the work-request layer's checks.
#include "IntakeFixture.h"

#include "data/DemoData.h"

#include <gtest/gtest.h>

namespace {

const std::string Section = "[KESTROLOG]\n";

}   // namespace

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
  EXPECT_EQ(HistoryCount("Send Mail Error: "), rejected);   // a notice each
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
