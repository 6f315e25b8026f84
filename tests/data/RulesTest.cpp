// Field rules without a form: reading the rules of a table (labels, skipped
// unknown fields, conditional rules without conditions), requirement checks
// and their messages, defaults of a new record, and protection refused at
// post for a user below the field's level.
#include "data/Rules.h"

#include "data/KestroDB.h"
#include "data/StringList.h"
#include "data/VeskPerm.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

struct TRuleRow {
  std::string Table, Field, Label, Default;
  int Protected = 0, Required = 0, Flags = 0;
  std::string LookupTab;
};

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    Log.SetDatabase(Db);
    Log.SetTableName(tblLog);
    Log.Open();
    RulesRows.SetDatabase(Db);
    RulesRows.SetTableName(tblRules);
    RulesRows.Open();
    ReqRows.SetDatabase(Db);
    ReqRows.SetTableName(tblRulesReq);
    ReqRows.Open();
  }

  void AddRule(const TRuleRow& row) {
    RulesRows.Insert();
    RulesRows.FieldByName(fldRuleTableName).SetAsString(row.Table);
    RulesRows.FieldByName(fldRuleFieldName).SetAsString(row.Field);
    RulesRows.FieldByName(fldRuleLabel).SetAsString(row.Label);
    RulesRows.FieldByName(fldRuleDefault).SetAsString(row.Default);
    RulesRows.FieldByName(fldRuleLookupTab).SetAsString(row.LookupTab);
    RulesRows.FieldByName(fldRuleProtected).SetAsInteger(row.Protected);
    RulesRows.FieldByName(fldRuleRequired).SetAsInteger(row.Required);
    RulesRows.FieldByName(fldRuleFlags).SetAsInteger(row.Flags);
    RulesRows.Post();
  }
  void AddCondition(const std::string& table, const std::string& field, int id, const std::string& master,
                    const std::string& value) {
    ReqRows.Insert();
    ReqRows.FieldByName(fldRuleTableName).SetAsString(table);
    ReqRows.FieldByName(fldRuleFieldName).SetAsString(field);
    ReqRows.FieldByName(fldRuleID).SetAsInteger(id);
    ReqRows.FieldByName(fldRuleMasterFld).SetAsString(master);
    ReqRows.FieldByName(fldRuleValue).SetAsString(value);
    ReqRows.Post();
  }
  // The rules of Log, read through the session's rule tables.
  void LoadRules() {
    Tables = std::make_unique<TRuleTables>(*Db);
    Rules.Clear();
    Rules.SetTableName(tblLog);
    Rules.SetPermission(&Permission);
    Tables->LoadTable(Rules, &Log);
  }
  void AddRequest(int id, const std::string& title) {
    Log.Insert();
    Log.FieldByName(fldID).SetAsInteger(id);
    Log.FieldByName(fldTitle).SetAsString(title);
    Log.Post();
  }
  // The request's title as another connection reads it.
  std::string StoredText(int id, const std::string& field) {
    TTable other(Db);
    other.SetTableName(tblLog);
    other.Open();
    EXPECT_TRUE(other.FindKey({id}));
    return other.FieldByName(field).AsString();
  }

  TInstalledDatabase Installed;
  TSession Session{"Rules"};
  TDatabase* Db = nullptr;
  TTable Log, RulesRows, ReqRows;
  std::unique_ptr<TRuleTables> Tables;
  TTableRules Rules;
  TVeskPermission Permission;
};

TEST_F(RulesTest, LoadsLabelsFlagsAndSkipsUnknownFields) {
  TTraceLines trace;
  AddRule({"log", fldTitle, "Summary", "", 0, 1, 0, ""});
  AddRule({"LOG", fldOwner, "", "", 0, 0, rfHidden, "People"});
  AddRule({tblLog, fldStatus, "", "", 0, rqConditional, 0, "Status"});   // no conditions
  AddRule({tblLog, "_No_Such_Field", "Ghost", "", 0, 1, 0, ""});
  AddRule({"Project", fldTitle, "Not Mine", "", 0, 1, 0, ""});
  LoadRules();

  EXPECT_EQ(Log.FieldByName(fldTitle).DisplayLabel(), "Summary");
  EXPECT_EQ(Rules.GetLabel(fldTitle), "Summary");
  EXPECT_EQ(Rules.GetLabel(fldOwner), "Owner");   // default label from the field name
  EXPECT_EQ(Log.FieldByName(fldOwner).DisplayLabel(), "Owner");
  EXPECT_TRUE(Rules.IsRequired(fldTitle));
  EXPECT_FALSE(Rules.IsRequired(fldStatus));   // conditionally, without conditions: never
  EXPECT_EQ(Rules.Find(fldStatus)->Required, rqNever);
  EXPECT_TRUE(Rules.HasFlag(fldOwner, rfHidden | rfCannotDelete));
  EXPECT_FALSE(Rules.HasFlag(fldTitle, rfHidden));
  EXPECT_EQ(Rules.Find("_No_Such_Field"), nullptr);
  EXPECT_TRUE(trace.Contains("No_Such_Field"));
  EXPECT_EQ(Rules.Items().size(), 3u);

  TStringList tabs;
  Rules.ListLookupTabs(tabs, nullptr);
  EXPECT_EQ(tabs, (TStringList{"people", "status"}));
  TStringList only{LowerCase(fldOwner)};
  Rules.ListLookupTabs(tabs, &only);
  EXPECT_EQ(tabs, (TStringList{"people"}));

  Rules.ApplyFieldSettings(Log, nullptr);
  EXPECT_FALSE(Log.FieldByName(fldOwner).Visible());
  EXPECT_TRUE(Log.FieldByName(fldTitle).Visible());
}

TEST_F(RulesTest, RequirementMessages) {
  AddRule({tblLog, fldTitle, "Summary", "", 0, rqAlways, 0, ""});
  AddRule({tblLog, fldApproved, "Approved", "", 0, rqAlways, 0, ""});   // a Yes/No field
  AddRule({tblLog, fldCustomer, "Customer", "", 0, rqConditional, 0, ""});
  AddCondition(tblLog, fldCustomer, 1, fldStatus, "");
  AddRule({tblLog, fldProduct, "Product", "", 0, rqConditional, 0, ""});
  AddCondition(tblLog, fldProduct, 1, fldPriority, "Yes");
  AddRule({tblLog, fldTarget, "Target", "", 0, rqConditional, 0, ""});
  AddCondition(tblLog, fldTarget, 1, "", "");   // a condition naming no field
  LoadRules();
  const std::string status = Log.FieldByName(fldStatus).DisplayLabel();
  const std::string priority = Log.FieldByName(fldPriority).DisplayLabel();

  struct TCase {
    const char* Name;
    std::string Rule;           // the field whose rule is checked
    std::string Field, Value;   // what the new record holds
    std::string Message;        // expected; empty when the requirement holds
    bool Now;                   // RequiredNow: the requirement applies
  };
  const std::vector<TCase> cases = {
      {"title empty", fldTitle, fldTitle, "", "The 'Summary' field is required.", true},
      {"title given", fldTitle, fldTitle, "Printer jams", "", true},
      {"yes/no holding 0", fldApproved, fldApproved, "0", "The 'Approved' field is required.", true},
      {"yes/no holding 1", fldApproved, fldApproved, "1", "", true},
      {"status blank", fldCustomer, fldStatus, "", "", false},
      {"status set", fldCustomer, fldStatus, "Open",
       "The 'Customer' field is required when the \r'" + status + "' field is not blank.", true},
      {"customer given", fldCustomer, fldCustomer, "Acme", "", true},
      {"priority yes (case counts)", fldProduct, fldPriority, "yes", "", false},
      {"priority Yes", fldProduct, fldPriority, "Yes",
       "The 'Product' field is required when the \r'" + priority + "' field is equal to Yes.", true},
      {"condition without a field", fldTarget, fldTitle, "x", "The 'Target' field is required.", false},
      {"target given", fldTarget, fldTarget, "Q3", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Log.Insert();
    Log.FieldByName(c.Field).SetAsString(c.Value);
    if (c.Rule == fldCustomer && c.Field == fldCustomer) Log.FieldByName(fldStatus).SetAsString("Open");
    TFieldRule* rule = Rules.Find(c.Rule);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(Rules.RequirementMessage(*rule, Log), c.Message);
    EXPECT_EQ(Rules.RequiredNow(*rule, Log), c.Now);
    Log.Cancel();
  }

  // The first violated rule in order, with its message.
  Log.Insert();
  Log.FieldByName(fldTitle).SetAsString("x");
  std::string message;
  EXPECT_EQ(Rules.FindMissingRequired(Log, message), std::string(fldApproved));
  EXPECT_EQ(message, "The 'Approved' field is required.");
  Log.FieldByName(fldApproved).SetAsInteger(1);
  Log.FieldByName(fldTarget).SetAsString("Q3");
  EXPECT_EQ(Rules.FindMissingRequired(Log, message), "");
  EXPECT_EQ(message, "");
  Log.Cancel();
}

TEST_F(RulesTest, ConditionOnMissingFieldNamesRuleAndFieldAndKeepsTheEdit) {
  AddRule({tblLog, fldCustomer, "Customer", "", 0, rqConditional, 0, ""});
  AddCondition(tblLog, fldCustomer, 1, "_Gone_Field", "");
  LoadRules();
  AddRequest(1, "First");
  Log.Edit();
  Log.FieldByName(fldTitle).SetAsString("Changed");
  try {
    std::string message;
    Rules.FindMissingRequired(Log, message);
    FAIL() << "no error";
  } catch (const ERuleError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find(fldCustomer), std::string::npos) << text;
    EXPECT_NE(text.find("Gone_Field"), std::string::npos) << text;
  }
  EXPECT_EQ(Log.State(), dsEdit);
  EXPECT_EQ(Log.FieldByName(fldTitle).AsString(), "Changed");
  EXPECT_EQ(StoredText(1, fldTitle), "First");
}

TEST_F(RulesTest, DefaultsOfANewRecordFillOnlyEmptyFields) {
  AddRule({tblLog, fldStatus, "", "Open", 0, 0, 0, ""});
  AddRule({tblLog, fldPriority, "", "High", 0, 0, 0, ""});
  LoadRules();
  Log.Insert();
  Log.FieldByName(fldPriority).SetAsString("Low");   // already given: kept
  auto changed = Rules.ApplyDefaults(Log);
  EXPECT_EQ(changed, std::vector<std::string>{fldStatus});
  EXPECT_EQ(Log.FieldByName(fldStatus).AsString(), "Open");
  EXPECT_EQ(Log.FieldByName(fldPriority).AsString(), "Low");
  EXPECT_TRUE(Rules.LeftOutDefaults().empty());
  Log.Cancel();
}

// A stored default its field cannot take (written by hand, or before the
// rules window judged defaults) never stops a new record: that default is
// left out, traced and named once by the field's label, in the words every
// front end refuses the text in, and every other default is applied. The
// caller's judge (the work-request layer's, lookup lists included) is the
// one asked, and its spelling of a value is the one set.
TEST_F(RulesTest, ADefaultItsFieldCannotTakeIsLeftOutAndTheOthersApply) {
  struct TCase {
    std::string Field, Label, Default, Problem;   // Problem empty: applied
    std::string Applied = {};                     // the text the field then shows, when not the default's
  };
  const std::vector<TCase> cases = {
      {fldNxtAction, "Next Step", "notadate", "Next Step does not take \"notadate\": type a date, such as 2027-12-31."},
      {fldOpenDate, "Opened", "20270101",
       "Opened does not take \"20270101\": type a date, or a date and a time, such as 2027-12-31 13:30."},
      {fldEstEffort, "Effort", "lots", "Effort does not take \"lots\": type a number."},
      {fldProduct, "Product", "Wid\tget", "'Product' may not hold line breaks, tabs or other control characters."},
      {fldPriority, "Urgency", std::string(25, 'x'),
       "Urgency does not take \"" + std::string(25, 'x') + "\": it holds 20 characters."},
      {fldCustomer, "Client", "Bogus", "Client does not take \"Bogus\": it is no value of the Company list."},
      {fldStatus, "State", "open", "", "Open"},
      {fldOwner, "Owner", "ADMIN", ""},
  };
  for (const TCase& c : cases) AddRule({tblLog, c.Field, c.Label, c.Default, 0, 0, 0, ""});
  LoadRules();
  // The caller's judge: Status and Customer take the values of their lists.
  const TTableRules::TDefaultJudge judge = [](const TField& field, std::string& text) -> std::string {
    if (SameText(field.FieldName(), fldStatus) && SameText(text, "Open")) text = "Open";
    if (SameText(field.FieldName(), fldCustomer) && text == "Bogus")
      return "Client does not take \"Bogus\": it is no value of the Company list.";
    return TypedValueRefusal(field, text);
  };
  TTraceLines trace;
  Log.Insert();
  std::vector<std::string> changed;
  ASSERT_NO_THROW(changed = Rules.ApplyDefaults(Log, judge));
  // In the order of the rules; compared without it.
  const auto sorted = [](std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
  };
  EXPECT_EQ(sorted(changed), sorted({fldStatus, fldOwner}));
  std::vector<std::string> lines;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " <- " + c.Default);
    const TField& field = Log.FieldByName(c.Field);
    if (c.Problem.empty()) {
      EXPECT_EQ(field.AsString(), c.Applied.empty() ? c.Default : c.Applied);
      continue;
    }
    EXPECT_TRUE(field.IsNull()) << field.AsString();
    lines.push_back("The default of " + c.Label + " is left out: " + c.Problem);
    EXPECT_TRUE(trace.Contains(lines.back()));
  }
  EXPECT_EQ(sorted(Rules.LeftOutDefaults()), sorted(lines));
  EXPECT_EQ(Log.State(), dsInsert);
  // Said once while the rules live: the next new record leaves the same
  // defaults out without a word to say again.
  std::string told;
  for (const std::string& line : Rules.LeftOutDefaults()) told += (told.empty() ? "" : " ") + line;
  EXPECT_EQ(Rules.UntoldLeftOutDefaults(), told);
  Log.Cancel();
  Log.Insert();
  Rules.ApplyDefaults(Log, judge);
  EXPECT_EQ(sorted(Rules.LeftOutDefaults()), sorted(lines));
  EXPECT_EQ(Rules.UntoldLeftOutDefaults(), "");
  Log.Cancel();
}

TEST_F(RulesTest, ProtectedFieldChangedBelowItsLevelIsRefusedAtPost) {
  AddRule({tblLog, fldStatus, "Status", "Open", rlAdmin, 0, 0, ""});
  LoadRules();
  Permission.SetGroup("Admin");
  AddRequest(1, "First");
  TProtectionCheck check(Log, Rules);

  struct TCase {
    const char* Group;
    bool Refused;
  };
  for (const TCase& c : {TCase{"Guest", true}, TCase{"User", true}, TCase{"Admin", false}, TCase{"System", false}}) {
    SCOPED_TRACE(c.Group);
    Permission.SetGroup(c.Group);
    ASSERT_TRUE(Log.FindKey({1}));
    std::string before = Log.FieldByName(fldStatus).AsString();
    std::string wanted = before == "Closed" ? "Hold" : "Closed";
    Log.Edit();
    Log.FieldByName(fldStatus).SetAsString(wanted);
    if (c.Refused) {
      EXPECT_THROW(Log.Post(), ERuleError);
      EXPECT_EQ(Log.State(), dsEdit);
      EXPECT_EQ(StoredText(1, fldStatus), before);
      Log.Cancel();
    } else {
      Log.Post();
      EXPECT_EQ(StoredText(1, fldStatus), wanted);
    }
  }

  // A user may still change other fields of the record.
  Permission.SetGroup("User");
  ASSERT_TRUE(Log.FindKey({1}));
  Log.Edit();
  Log.FieldByName(fldTitle).SetAsString("Renamed");
  Log.Post();
  EXPECT_EQ(StoredText(1, fldTitle), "Renamed");

  // A new record may carry the rule's default, or nothing, but no other value.
  Log.Insert();
  Log.FieldByName(fldID).SetAsInteger(2);
  Rules.ApplyDefaults(Log);
  Log.Post();
  EXPECT_EQ(StoredText(2, fldStatus), "Open");
  Log.Insert();
  Log.FieldByName(fldID).SetAsInteger(3);
  Log.FieldByName(fldStatus).SetAsString("Closed");
  EXPECT_THROW(Log.Post(), ERuleError);
  EXPECT_EQ(Log.State(), dsInsert);
  // The program's own value, announced, passes.
  check.AllowValue(fldStatus);
  Log.Post();
  EXPECT_EQ(StoredText(3, fldStatus), "Closed");
  // The allowance was for that record only.
  ASSERT_TRUE(Log.FindKey({3}));
  Log.Edit();
  Log.FieldByName(fldStatus).SetAsString("Open");
  EXPECT_THROW(Log.Post(), ERuleError);
  Log.Cancel();
}

}   // namespace

// Rows of one field in two spellings (another program's beside the rules
// window's upper-case one) become the one row the window edits: its own row
// wins with its conditions; a rule only in another spelling is re-keyed with
// its conditions; a rule already spelled as the window keeps it is left alone.
TEST_F(RulesTest, RulesOfOneFieldInTwoSpellingsBecomeTheWindowsOneRow) {
  const std::string logKey = UpperCase(tblLog);
  struct TCase {
    const char* What;
    std::vector<TRuleRow> Rows;   // conditions: one per row, id 1, value = the row's label
    int Changed;
    std::string Label;   // the label left
  };
  const std::vector<TCase> cases = {
      {"both spellings: the window's row wins",
       {{tblLog, fldTitle, "Demo", "", 0, 0, 0, ""}, {logKey, UpperCase(fldTitle), "Admin", "", 0, 0, 0, ""}},
       1,
       "Admin"},
      {"another spelling only: re-keyed", {{tblLog, fldTitle, "Demo", "", 0, 0, 0, ""}}, 1, "Demo"},
      {"the window's spelling only: left alone", {{logKey, UpperCase(fldTitle), "Admin", "", 0, 0, 0, ""}}, 0, "Admin"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Db->ExecSQL("DELETE FROM " + QuoteIdent(tblRules));
    Db->ExecSQL("DELETE FROM " + QuoteIdent(tblRulesReq));
    for (const TRuleRow& row : c.Rows) {
      AddRule(row);
      AddCondition(row.Table, row.Field, 1, fldStatus, row.Label);
    }
    EXPECT_EQ(MergeRuleSpellings(*Db), c.Changed);
    EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRules)).AsInteger(), 1);
    EXPECT_EQ(Db->QueryValue("SELECT " + QuoteIdent(fldRuleLabel) + " FROM " + QuoteIdent(tblRules) + " WHERE " +
                                 QuoteIdent(fldRuleTableName) + " = ? AND " + QuoteIdent(fldRuleFieldName) + " = ?",
                             {logKey, UpperCase(fldTitle)})
                  .AsString(),
              c.Label);
    EXPECT_EQ(Db->QueryValue("SELECT " + QuoteIdent(fldRuleValue) + " FROM " + QuoteIdent(tblRulesReq) + " WHERE " +
                                 QuoteIdent(fldRuleTableName) + " = ? AND " + QuoteIdent(fldRuleFieldName) + " = ?",
                             {logKey, UpperCase(fldTitle)})
                  .AsString(),
              c.Label);
    EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRulesReq)).AsInteger(), 1);
  }
}

// The merge started twice at once: both programs look at the rows before
// either takes the write lock (a third connection holds it meanwhile), so
// both find the rule stored in another spelling. The first to get the lock
// re-keys it with its two conditions; the second merges from the rows as
// they are by then and finds nothing left to do. The rule keeps both
// conditions, and the requirement stays.
TEST_F(RulesTest, TheMergeStartedTwiceAtOnceKeepsEveryCondition) {
  const std::string logKey = UpperCase(tblLog), titleKey = UpperCase(fldTitle);
  AddRule({tblLog, fldTitle, "Headline", "", 0, rqConditional, 0, ""});
  AddCondition(tblLog, fldTitle, 1, fldStatus, "Open");
  AddCondition(tblLog, fldTitle, 2, fldOwner, "");
  std::mutex lock;
  std::condition_variable waiting;
  int atLock = 0;   // programs that reached their transaction: their look is done
  struct TProgram {
    TSession Session;
    TDatabase* Db = nullptr;
  };
  TProgram programs[2] = {{TSession("First")}, {TSession("Second")}};
  for (int i = 0; i < 2; ++i) {
    programs[i].Db = &Installed.Open(programs[i].Session, "Program" + std::to_string(i));
    programs[i].Db->SetStatementHook([&](const std::string& sql) {
      if (sql.rfind("BEGIN", 0) != 0) return;
      std::lock_guard<std::mutex> guard(lock);
      ++atLock;
      waiting.notify_all();
    });
  }
  std::future<int> merged[2];
  {
    TSession holderSession("Holder");
    TTransaction held(Installed.Open(holderSession, "Holder"));
    for (int i = 0; i < 2; ++i)
      merged[i] = std::async(std::launch::async, [&programs, i] { return MergeRuleSpellings(*programs[i].Db); });
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(waiting.wait_for(guard, std::chrono::seconds(30), [&] { return atLock == 2; }))
        << "the merges never reached their transactions";
    guard.unlock();
    held.Commit();
  }
  EXPECT_EQ(merged[0].get() + merged[1].get(), 1);
  for (TProgram& program : programs) program.Db->SetStatementHook(nullptr);
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRules)).AsInteger(), 1);
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRulesReq) + " WHERE " +
                               QuoteIdent(fldRuleTableName) + " = ? AND " + QuoteIdent(fldRuleFieldName) + " = ?",
                           {logKey, titleKey})
                .AsInteger(),
            2);
  LoadRules();
  EXPECT_TRUE(Rules.IsRequired(fldTitle));
}

// What a one-line text may not hold: C0 (line breaks and tabs among them),
// DEL, C1 and the line and paragraph separators; odd but printable text
// (accents, emoji, right-to-left marks, combining marks) is one line.
TEST(OneLineText, ControlCharactersOfEveryKindAreFoundAndPrintableTextPasses) {
  const struct {
    std::string Text;
    bool Control;
  } cases[] = {
      {"", false},
      {"Plain title", false},
      {"Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x8f"
       "abc e\xcc\x81 \xc2\xa0nbsp",
       false},
      {"\xe2\x80\xa7 not a separator", false},
      {std::string("Nul\0", 4), true},
      {"BIN\x01\x02", true},
      {"Tab\t", true},
      {"Line\r\nbreak", true},
      {"Esc\x1b[31m", true},
      {"Del\x7f", true},
      {"Next\xc2\x85", true},
      {"C1 end \xc2\x9f", true},
      {"Line\xe2\x80\xa8sep", true},
      {"Para\xe2\x80\xa9sep", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasControlCharacter(c.Text), c.Control) << testing::PrintToString(c.Text);
}
