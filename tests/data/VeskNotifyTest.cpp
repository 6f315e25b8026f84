// Notification rules: their stored form and ids, the people's opt-outs, the
// matching of a saved work request, recipient resolution, one mail per
// recipient per save through the mail queue, and bad input that never
// touches the save.
#include "data/VeskNotify.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

// Lists print as their lines in failure messages.
static void PrintTo(const TStringList& list, std::ostream* os) { *os << "{" << list.Join(", ") << "}"; }

namespace {

// Collects trace lines in memory in the order they arrive. Has looks for a substring, so a test
// can name just the tab-separated part it cares about and ignore the rest of the line.
class TLineSink : public TTraceSink {
 public:
  void AddTraceLine(const std::string& line) override { Lines.push_back(line); }
  bool TraceClosing() const override { return false; }
  bool Has(const std::string& part) const {
    for (const auto& line : Lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines;
};

// ---- Stored form and ids (no database) ---------------------------------

class NotifyRules : public ::testing::Test {
 protected:
  // Starting from empty text means a test finds only the sections and keys it has written itself.
  NotifyRules() { Memo.LoadFromText(""); }
  // The clock is shared by the whole program. A test that pins it, as the rule id test does, must
  // not leave it standing still for the next test.
  void TearDown() override { SetShutdownClock(nullptr); }
  TIniMemo Memo;
};

TEST_F(NotifyRules, RulesRoundTripThroughTheSettings) {
  TVeskNotifications rules;
  TVeskNotify& first = rules.AddItem();
  // The blanks at both ends are part of the subject and must survive storage; the trailing one is
  // the harder case, as the check on the stored text shows.
  first.SetSubject(" Changed: ");
  first.SetBody("line one\r\nline two");
  first.SetMailTo("a@x.org; bob;\r\n[owner_]; BOB");
  first.SetAddTitle(false);
  first.Conditions().AddValue("_STATUS", "Open");
  // The reference to the first rule is read again after this second AddItem, so adding a rule must
  // leave the rules already in the list where they are.
  TVeskNotify& second = rules.AddItem();
  second.SetSubject("'quoted'");
  rules.SetEnabled(true);
  rules.SaveToIni(Memo);

  // Saving puts an apostrophe after the trailing blank so that the blank is kept; loading takes it
  // off again, and Subject() comes back as " Changed: ".
  EXPECT_EQ(Memo.ReadString("Notify1", "Subject", ""), " Changed: '");
  EXPECT_EQ(Memo.ReadString("Notify", "Count", ""), "2");
  EXPECT_EQ(Memo.ReadString("Notify", "Enabled", ""), "1");
  EXPECT_TRUE(Memo.SectionExists("Notify1:Filters"));

  TVeskNotifications loaded;
  loaded.LoadFromIni(Memo);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_TRUE(loaded.Enabled());
  EXPECT_TRUE(loaded.Active());
  const TVeskNotify& back = loaded.Item(0);
  EXPECT_EQ(back.ID(), first.ID());
  EXPECT_EQ(back.Subject(), " Changed: ");
  EXPECT_EQ(back.Body(), "line one\r\nline two");
  EXPECT_EQ(back.Recipients(), (TStringList{"a@x.org", "bob", "[owner_]"}));
  EXPECT_FALSE(back.AddTitle());
  ASSERT_EQ(back.Conditions().Count(), 1);
  EXPECT_EQ(back.Conditions().Items(0).Strings(0), "Open");
  // A subject with apostrophes of its own must come back whole, not shortened as if one of them
  // were the mark added on saving.
  EXPECT_EQ(loaded.Item(1).Subject(), "'quoted'");
  EXPECT_TRUE(loaded.Item(1).AddTitle());

  // Zero rules: Count emptied, every rule section and condition section gone.
  loaded.ClearItems();
  // The memo still holds the two rules saved above, so this save has to remove old sections and
  // not merely write new ones.
  loaded.SaveToIni(Memo);
  // The default "x" tells an emptied key from a missing one: a missing key would give "x". The
  // next check shows that the empty value counts as 0 when read as a number.
  EXPECT_EQ(Memo.ReadString("Notify", "Count", "x"), "");
  EXPECT_EQ(Memo.ReadInteger("Notify", "Count", 0), 0);
  for (const char* section : {"Notify1", "Notify2", "Notify1:Filters", "Notify1:Filters.Detail"})
    EXPECT_FALSE(Memo.SectionExists(section)) << section;

  // Not Active: the rules are not written, Enabled is.
  TVeskNotifications inactive;
  inactive.AddItem().SetSubject("kept out");
  inactive.SetActive(false);
  inactive.SetEnabled(false);
  inactive.SaveToIni(Memo);
  EXPECT_FALSE(Memo.SectionExists("Notify1"));
  // The earlier saves left "1" here, so "0" proves that this save wrote the key although it wrote
  // no rules.
  EXPECT_EQ(Memo.ReadString("Notify", "Enabled", ""), "0");
}

TEST_F(NotifyRules, MissingKeysReadAsDefaultsAndEnabledIsOffWithoutItsKey) {
  Memo.LoadFromText("[Notify]\nCount=1\n[Notify1]\n");
  TVeskNotifications rules;
  rules.LoadFromIni(Memo);
  ASSERT_EQ(rules.Count(), 1);
  EXPECT_FALSE(rules.Enabled());
  EXPECT_TRUE(rules.Item(0).AddTitle());
  EXPECT_TRUE(rules.Item(0).Subject().empty());
  // A rule stored without an ID gets a fresh valid one on loading, since people's choices are
  // filed under it.
  EXPECT_TRUE(IsValidNotifyID(rules.Item(0).ID()));
}

TEST_F(NotifyRules, EveryRuleIdDiffersFromEveryOther) {
  SetShutdownClock([] { return 46000.5; });   // a clock that stands still
  TVeskNotifications rules;
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.insert(rules.AddItem().ID());
  EXPECT_EQ(ids.size(), 4u);
  // The first id is the clock's value as text. With the clock standing still, the other three
  // cannot be the bare clock value and have to be moved on until they differ.
  EXPECT_EQ(rules.Item(0).ID(), "46000.5");

  // Stored ids: a repeat, a missing one and one no memo could store as a key.
  Memo.LoadFromText("[Notify]\nCount=4\n[Notify1]\nID=46000.5\n[Notify2]\nID=46000.5\n[Notify3]\n[Notify4]\nID=[x=y\n");
  // An id also serves as a key name in a person's memo, where a leading bracket or an equals sign
  // would be read as ini syntax. Such an id is therefore replaced on loading, like a missing or
  // repeated one.
  rules.LoadFromIni(Memo);
  ids.clear();
  for (int i = 0; i < rules.Count(); ++i) {
    EXPECT_TRUE(IsValidNotifyID(rules.Item(i).ID())) << rules.Item(i).ID();
    ids.insert(rules.Item(i).ID());
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(rules.Item(0).ID(), "46000.5");   // the first keeps its id

  // Copies given back by a dialog: a repeated id is made new.
  TVeskNotify a, b;
  // Assign copies the id along with the rest, which is how two items with the same id come about.
  b.Assign(a);
  rules.AssignItems({&a, &b});
  EXPECT_EQ(rules.Item(0).ID(), a.ID());
  EXPECT_NE(rules.Item(1).ID(), a.ID());
}

TEST_F(NotifyRules, UserChoicesAreStoredUnderTheRuleIds) {
  TVeskNotifications rules;
  TVeskNotify& r1 = rules.AddItem();
  TVeskNotify& r2 = rules.AddItem();
  r2.SetEnabled(false);
  rules.SaveUserState(Memo);
  // Only a rule that is switched off gets a key: its id with the value 1. A rule left on has no
  // key, so a rule added later counts as on for people who saved their choices earlier.
  EXPECT_EQ(Memo.ReadString("Notify", r2.ID(), ""), "1");
  std::string value;
  // ReadValue reports whether the key exists, which ReadString with an empty default could not
  // tell apart from an empty value.
  EXPECT_FALSE(Memo.ReadValue("Notify", r1.ID(), value, ""));
  EXPECT_EQ(rules.EnabledCount(), 1);

  // Switching everything off keeps the single choices.
  rules.SetActive(false);
  rules.SaveUserState(Memo);
  EXPECT_EQ(Memo.ReadString("Notify", "Active", ""), "0");
  EXPECT_EQ(Memo.ReadString("Notify", r2.ID(), ""), "1");

  // Both switches are set to the opposite of what the memo holds, so the values checked after
  // LoadUserState can only have come from the memo.
  r2.SetEnabled(true);
  rules.SetActive(true);
  rules.LoadUserState(Memo);
  EXPECT_FALSE(rules.Active());
  // No key is stored for this rule, and that reads as switched on.
  EXPECT_TRUE(r1.Enabled());
  EXPECT_FALSE(r2.Enabled());

  // The stamp: Touch raises it by the step.
  TIniMemo settings;
  settings.LoadFromText("");
  rules.SetUpdated(46000.25);
  rules.SaveUpdated(settings);
  rules.TouchUpdated(settings);
  EXPECT_DOUBLE_EQ(rules.ReadUpdated(settings), 46000.25 + NotifyStampStep);
}

TEST(NotifyStamp, AnotherProgramsStampIsReadFromTheFile) {
  TDataTestFolder folder;
  const std::string file = folder.File("KestroSys.ini");
  // Two memos on one file stand for two programs. ReadUpdated has to look at the file itself,
  // because what the first memo holds in memory knows nothing of the other's save.
  TIniMemo mine(file), theirs(file);
  TVeskNotifications rules;
  // With no stamp stored yet the result is 0.
  EXPECT_EQ(rules.ReadUpdated(mine), 0);
  rules.SetUpdated(46000.5);
  rules.SaveUpdated(theirs);
  EXPECT_EQ(rules.ReadUpdated(mine), 46000.5);
  rules.TouchUpdated(theirs);
  EXPECT_EQ(rules.ReadUpdated(mine), 46000.5 + NotifyStampStep);
}

TEST(NotifyAddresses, OnlySinglePlainAddressesPass) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  // An address ends up in a mail header, so a line break anywhere in it fails, even at the very
  // end, as do lists and display names. Empty domain parts, a leading dot, a leading hyphen in the
  // domain and quoted local parts are turned down too.
  const TCase cases[] = {
      {"ann@example.org", true},
      {"first.last+tag@mail.example.co", true},
      {"root@localhost", true},
      {"", false},
      {"ann", false},
      {"ann@", false},
      {"@example.org", false},
      {"a@b@c.org", false},
      {"a@b.org; c@d.org", false},
      {"a@b.org,c@d.org", false},
      {"a@b.org\r\nBcc: x@y.org", false},
      {"Ann <ann@x.org>", false},
      {"ann@x..org", false},
      {".ann@x.org", false},
      {"ann @x.org", false},
      {"ann@-x.org", false},
      {"\"a b\"@x.org", false},
      {"ann@x.org\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSingleMailAddress(c.Text), c.Valid) << c.Text;
}

// ---- With a database ---------------------------------------------------

struct TPersonRow {
  const char* Id;
  const char* Email;
  // Bit flags. NotifyProfileBit says that Settings holds notification choices worth reading; the
  // other bits belong to other uses and must be kept when this one changes.
  int ProfileType;
  const char* Settings;
  int Inactive;
};

// Gives each test a newly installed database with the people and request tables open, shared
// settings held in memory, and helpers that add rows, store rules and run one save. Save replaces
// the sending step, so a test sees the addresses without any mail.
class NotifyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    const std::string server = Folder.Sub("server");
    // The call removes a file or an empty folder and does nothing when the path is missing, so
    // InstallDatabase begins with nothing at that path.
    std::filesystem::remove(server);
    InstallDatabase(server);
    Db = &Session.OpenDatabase("Main", server);
    People.SetDatabase(Db);
    People.SetTableName(tblPeople);
    People.Open();
    Log.SetDatabase(Db);
    Log.SetTableName(tblLog);
    Log.Open();
    Settings.LoadFromText("");
    SetTraceSink(&Trace);
  }
  void TearDown() override {
    // The sink is a member of this fixture and is destroyed with it, so the pointer held by the
    // tracing code has to be cleared first.
    SetTraceSink(nullptr);
    // The mail queue, the body builder and the clock outlive the fixture; a test's replacement
    // would otherwise reach into the next test.
    MailQueue().SetSender(nullptr);
    NotifyBodyBuilder = DefaultNotifyBody;
    SetShutdownClock(nullptr);
  }

  void AddPerson(const TPersonRow& row) {
    People.Append();
    People.FieldByName(fldLoginID).SetAsString(row.Id);
    People.FieldByName(fldEmail).SetAsString(row.Email);
    People.FieldByName(fldProfileType).SetAsInteger(row.ProfileType);
    People.FieldByName(fldSettings).SetAsString(row.Settings);
    People.FieldByName(fldInactive).SetAsInteger(row.Inactive);
    People.Post();
  }
  void AddRequest(int id, const std::string& title, const std::string& status, const std::string& owner,
                  const std::string& coOwner = std::string()) {
    Log.Append();
    Log.FieldByName(fldID).SetAsInteger(id);
    Log.FieldByName(fldTitle).SetAsString(title);
    Log.FieldByName(fldStatus).SetAsString(status);
    Log.FieldByName(fldOwner).SetAsString(owner);
    Log.FieldByName(fldCoOwner).SetAsString(coOwner);
    Log.Post();
  }
  // Log's current row is the request that NotifyAfterSave evaluates. A failed ASSERT_TRUE here
  // leaves only this helper: the test is marked failed but runs on.
  void GoTo(int id) { ASSERT_TRUE(Log.Locate(fldID, {id})); }
  // A rule section of the shared settings.
  TVeskNotify& AddRule(const std::string& subject, const std::string& mailTo, const std::string& status = {}) {
    TVeskNotify& rule = Rules.AddItem();
    rule.SetSubject(subject);
    rule.SetMailTo(mailTo);
    // Without a status the rule has no condition and matches any request. With one, the whole
    // value has to match, not just a part of it.
    if (!status.empty()) rule.Conditions().AddValue(fldStatus, status).SetMatchWhole(true);
    return rule;
  }
  // Stores the rules with mail enabled and a new stamp.
  void StoreRules() {
    Rules.SetEnabled(true);
    Rules.SaveToIni(Settings);
    // The stamp moves after the rules are written. A later save reloads rules and opt-outs when it
    // sees a new stamp, so the complete set must already be there.
    Rules.TouchUpdated(Settings);
  }
  // The evaluation as the window runs it, the rule's addresses captured.
  TNotifyReport Save(const std::string& userName) {
    Sent.clear();
    List.SetCommonNotify(&Rules);
    List.UsePeople(People);
    // Results are kept by subject, so the rules within one test need different subjects or a later
    // one would overwrite an earlier one.
    List.SendMail = [this](TVeskNotify& rule) { Sent[rule.Subject()] = rule.Addresses(); };
    return NotifyAfterSave(Rules, List, Settings, People, Log, userName);
  }

  TDataTestFolder Folder;
  // Declared before the tables and therefore destroyed after them, as members go in reverse order;
  // the tables use a database that this session opened.
  TSession Session{"Notify"};
  TDatabase* Db = nullptr;
  TTable People;
  TFilterTable Log;
  TIniMemo Settings;
  TVeskNotifications Rules;
  // Declared after People and Rules because UsePeople and SetCommonNotify tie it to them; it is
  // destroyed before either.
  TVeskNotifyList List;
  TLineSink Trace;
  std::map<std::string, TStringList> Sent;
};

// The rows cover the ways a recipient can turn out: mixed-case address, opted out, inactive, no
// address, and two addresses in one field. The lower bits in dee's row are there to show that they
// survive a change of the notification bit.
const TPersonRow PeopleRows[] = {
    {"ann", "Ann@Example.org", 0, "", 0},
    // The flag is not set: the memo is never read.
    {"bob", "bob@example.org", 0, "[Notify]\nActive=0\n", 0},
    // Receives nothing at all.
    {"cid", "cid@example.org", NotifyProfileBit, "[Notify]\nActive=0\n", 0},
    {"dee", "dee@example.org", NotifyProfileBit | 3, "", 0},
    {"eve", "", 0, "", 0},
    {"sam", "sam@example.org", 0, "", 0},
    {"old", "old@example.org", 0, "", 1},
    {"two", "a@example.org, b@example.org", 0, "", 0},
};

TEST_F(NotifyFixture, MatchingWithOptOuts) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee");
  AddRequest(2, "Disk full", "Closed", "ann");
  TVeskNotify& opened = AddRule("Opened", "ann; bob; cid; dee", "Open");
  // Having no status, this rule matches both requests. Rules are taken in order and a person is
  // mailed once per save, so it reaches only those the rule before it left over; ANN counts as
  // ann.
  AddRule("Any", "ANN; bob; [_owner]; sam");
  AddRule("Closed", "dee; cid", "Closed");
  // dee switched "Opened" off; her flag bit is set, so it counts.
  TIniMemo memo;
  memo.LoadFromText("");
  memo.WriteInteger("Notify", opened.ID(), 1);
  ASSERT_TRUE(People.Locate(fldLoginID, {"dee"}));
  People.Edit();
  People.FieldByName(fldSettings).SetAsString(memo.SaveToText());
  People.Post();
  StoreRules();

  struct TCase {
    int Request;
    const char* User;
    std::map<std::string, TStringList> Expected;
  };
  const TCase cases[] = {
      // Opened takes ann and bob (cid off, dee switched it off); Any names only
      // people mailed already, its owner dee, and sam.
      {1, "eve", {{"Opened", {"ann@example.org", "bob@example.org"}}, {"Any", {"dee@example.org", "sam@example.org"}}}},
      // The saving user is never mailed.
      {1, "ann", {{"Opened", {"bob@example.org"}}, {"Any", {"dee@example.org", "sam@example.org"}}}},
      // A closed request: Any (owner ann, mailed once), Closed has dee; cid never.
      {2, "sam", {{"Any", {"ann@example.org", "bob@example.org"}}, {"Closed", {"dee@example.org"}}}},
      {2, "bob", {{"Any", {"ann@example.org", "sam@example.org"}}, {"Closed", {"dee@example.org"}}}},
  };
  for (const auto& c : cases) {
    GoTo(c.Request);
    TNotifyReport report = Save(c.User);
    EXPECT_TRUE(report.Ok()) << c.Request << " " << c.User << ": " << report.Problems.Text();
    EXPECT_EQ(Sent, c.Expected) << c.Request << " " << c.User;
  }

  // A rule whose recipients were all mailed or opted out: skipped and traced.
  AddRule("Only cid", "cid", "Open");
  StoreRules();
  GoTo(1);
  TNotifyReport report = Save("eve");
  // Opened, Any and Only cid match the open request; Closed does not. Only cid has nobody left to
  // mail, so three rules match and two are sent.
  EXPECT_EQ(report.Matched, 3);
  EXPECT_EQ(report.Sent, 2);
  EXPECT_EQ(Sent.count("Only cid"), 0u);
  EXPECT_TRUE(Trace.Has("\tNotify\tSkipped - no recipients"));
  EXPECT_TRUE(Trace.Has("\tNotify Match\tOnly cid"));
  EXPECT_TRUE(Trace.Has("\tCheck Notifications\t1  Printer jams"));
}

TEST_F(NotifyFixture, ChangeConditionsSeeTheValueFromBeforeTheEdit) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee");
  TVeskNotify& rule = AddRule("Status changed", "ann");
  rule.Conditions().AddValue(fldStatus, "").SetChanged(2);
  StoreRules();
  Log.SetUseOrigValues(true);
  GoTo(1);

  struct TCase {
    const char* NewStatus;
    bool Mailed;
  };
  // The first round posts Open over Open, an edit without a change, and nobody is mailed. The
  // second goes from Open to Closed and ann is mailed.
  for (const TCase& c : {TCase{"Open", false}, TCase{"Closed", true}}) {
    // The snapshot has to be taken before Edit. Taken after the new status is set, it would equal
    // the current value and no change would be found.
    Log.SaveOrigValues();
    Log.Edit();
    Log.FieldByName(fldStatus).SetAsString(c.NewStatus);
    Log.Post();
    Save("sam");
    EXPECT_EQ(Sent.count("Status changed"), c.Mailed ? 1u : 0u) << c.NewStatus;
  }
}

// The rules stay bound from one save to the next; a table opened again (new
// fields) or a condition moved to another field is bound afresh.
TEST_F(NotifyFixture, ConditionsFollowTheTablesFieldsFromSaveToSave) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee");
  AddRequest(2, "Disk full", "Closed", "ann");
  AddRule("Watched", "sam", "Open");
  StoreRules();
  // Matched counts rules whose conditions hold. The saving user is eve, so sam, the only
  // recipient, is not left out as the saver.
  auto matched = [&](int id) {
    GoTo(id);
    return Save("eve").Matched;
  };
  EXPECT_EQ(matched(1), 1);
  EXPECT_EQ(matched(2), 0);
  Log.Close();
  Log.Open();
  EXPECT_EQ(matched(2), 0);
  EXPECT_EQ(matched(1), 1);
  // (The rules as the first save read them from the settings.)
  TFilteritem& condition = Rules.Item(0).Conditions().Items(0);
  // The edit is made in memory and deliberately not stored: the stamp stays the same, so the next
  // save keeps these rules. The condition now asks for owner ann, which turns the results round:
  // request 1 belongs to dee, request 2 to ann.
  condition.SetFieldName(fldOwner);
  condition.SetStrings(0, "ann");
  EXPECT_EQ(matched(1), 0);
  EXPECT_EQ(matched(2), 1);
}

TEST_F(NotifyFixture, OptOutsReloadOnlyWhenTheStampChangesAndNeverMoveTheCallersPeople) {
  for (const auto& row : PeopleRows) AddPerson(row);
  TVeskNotify& rule = AddRule("Any", "ann; dee; cid");
  // Copied before anything reloads the rules from the settings, since the reference may not
  // outlive the rule it points to.
  const std::string id = rule.ID();
  StoreRules();

  // The caller's People: on bob, by the all-rows index, inactive range.
  SetActiveRange(People, 0);
  ASSERT_TRUE(People.Locate(fldLoginID, {"bob"}));
  LoadPersonalNotifications(Rules, List, Settings, People);
  EXPECT_EQ(People.FieldByName(fldLoginID).AsString(), "bob");
  EXPECT_EQ(People.IndexName(), idxAll);
  EXPECT_TRUE(People.HasRange());
  ASSERT_EQ(Rules.Count(), 1);
  // Only cid has both the flag bit and a memo that switches everything off. The same memo in bob's
  // row is ignored for want of the bit, and dee has the bit but an empty memo.
  EXPECT_EQ(Rules.Item(0).Excluded(), (TStringList{"cid"}));

  // dee switches the rule off: unseen until the stamp moves.
  TIniMemo memo;
  memo.LoadFromText("");
  memo.WriteInteger("Notify", id, 1);
  // The change goes through a table of its own, as another program would make it, and leaves the
  // caller's People on its row.
  TTable writer(Db);
  writer.SetTableName(tblPeople);
  writer.Open();
  ASSERT_TRUE(writer.Locate(fldLoginID, {"dee"}));
  writer.Edit();
  writer.FieldByName(fldSettings).SetAsString(memo.SaveToText());
  writer.Post();
  LoadPersonalNotifications(Rules, List, Settings, People);
  EXPECT_EQ(Rules.Item(0).Excluded(), (TStringList{"cid"}));
  Rules.TouchUpdated(Settings);
  LoadPersonalNotifications(Rules, List, Settings, People);
  EXPECT_EQ(Rules.Item(0).Excluded(), (TStringList{"cid", "dee"}));

  // Rules loaded at login (same stamp): the first save collects the opt-outs.
  Rules.LoadFromIni(Settings);
  EXPECT_TRUE(Rules.Item(0).Excluded().Empty());
  // Freshly loaded rules have empty opt-out lists, so an unchanged stamp alone must not count as
  // up to date; otherwise cid and dee would be mailed.
  LoadPersonalNotifications(Rules, List, Settings, People);
  EXPECT_EQ(Rules.Item(0).Excluded(), (TStringList{"cid", "dee"}));
}

TEST_F(NotifyFixture, ChoicesAreReadWheneverTheMemoHoldsAny) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRule("One", "ann; dee");
  AddRule("Two", "ann; dee");
  StoreRules();
  LoadPersonalNotifications(Rules, List, Settings, People);

  struct TCase {
    const char* Name;
    bool Active;
    bool OneOn, TwoOn;
    // The bit is expected as soon as one rule, or everything, is switched off. With the bit clear
    // the memo is not read and the choice would have no effect.
    bool FlagSet;
    TStringList ExcludedOne, ExcludedTwo;
  };
  const TCase cases[] = {
      // cid receives nothing (fixture); dee's choices change.
      {"all on", true, true, true, false, {"cid"}, {"cid"}},
      {"one off", true, false, true, true, {"cid", "dee"}, {"cid"}},
      {"every rule off", true, false, false, true, {"cid", "dee"}, {"cid", "dee"}},
      {"nothing at all", false, true, true, true, {"cid", "dee"}, {"cid", "dee"}},
  };
  for (const auto& c : cases) {
    // dee's options, saved as the options dialog saves them.
    Rules.Item(0).SetEnabled(c.OneOn);
    Rules.Item(1).SetEnabled(c.TwoOn);
    Rules.SetActive(c.Active);
    ASSERT_TRUE(People.Locate(fldLoginID, {"dee"}));
    People.Edit();
    TIniMemo memo;
    memo.SetMemoField(&People.FieldByName(fldSettings));
    // Starting from empty text drops the choices of the previous case; a rule switched on again
    // has no key, so an old one must not linger.
    memo.LoadFromText("");
    Rules.SaveUserState(memo);
    memo.SaveToField();
    SetNotifyProfileBit(People.FieldByName(fldProfileType), Rules);
    People.Post();
    EXPECT_EQ((People.FieldByName(fldProfileType).AsInteger() & NotifyProfileBit) != 0, c.FlagSet) << c.Name;
    EXPECT_EQ(People.FieldByName(fldProfileType).AsInteger() & 3, 3) << c.Name;   // other bits kept
    // Rules has just played the part of dee's own options. It is switched on again before the same
    // object gathers everybody's opt-outs as the shared rules.
    Rules.SetActive(true);
    Rules.TouchUpdated(Settings);
    LoadPersonalNotifications(Rules, List, Settings, People);
    EXPECT_EQ(Rules.Item(0).Excluded().Text(), c.ExcludedOne.Text()) << c.Name;
    EXPECT_EQ(Rules.Item(1).Excluded().Text(), c.ExcludedTwo.Text()) << c.Name;
  }
}

TEST_F(NotifyFixture, RecipientResolution) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee", "");
  GoTo(1);
  Log.Edit();
  Log.FieldByName(CustomTextPrefix + "1_").SetAsString("Boss@Example.org");
  Log.FieldByName(CustomTextPrefix + "2_").SetAsString("a@x.org;b@x.org");
  Log.FieldByName(CustomTextPrefix + "3_").SetAsString("ghost");
  Log.Post();
  SetActiveRange(People, 0);
  // People is parked on sam so that looking up other people has to move the table, or use another
  // one, and still leave it here.
  ASSERT_TRUE(People.Locate(fldLoginID, {"sam"}));

  struct TCase {
    std::string Token;
    std::string ResolvedToken;
    std::string Address;
  };
  const std::string text1 = "[" + LowerCase(CustomTextPrefix) + "1_]";
  const std::string text2 = "[" + LowerCase(CustomTextPrefix) + "2_]";
  const std::string text3 = "[" + LowerCase(CustomTextPrefix) + "3_]";
  const TCase cases[] = {
      {"Someone@Example.org", "Someone@Example.org", "Someone@Example.org"},
      {"ann", "ann", "Ann@Example.org"},
      {"ANN", "ANN", "Ann@Example.org"},
      {"old", "old", "old@example.org"},                 // an inactive person is found too
      {"[_owner]", "dee", "dee@example.org"},            // a role names a person
      {"[owner_]", "dee", "dee@example.org"},            // in either name form
      {"[_co_owner]", "", ""},                           // an empty role
      {text1, "Boss@Example.org", "Boss@Example.org"},   // a field that holds an address
      {text2, "a@x.org;b@x.org", ""},                    // two addresses: dropped
      {text3, "ghost", ""},                              // nobody of that id
      {"[no_such_field]", "[no_such_field]", ""},
      {"[_owner", "[_owner", ""},   // no role token, no person
      {"eve", "eve", ""},           // a person without an address
      {"two", "two", ""},           // a stored address that is two
      {"x@y.org\r\nBcc: z@y.org", "x@y.org\r\nBcc: z@y.org", ""},
  };
  for (const auto& c : cases) {
    std::string token = c.Token;
    std::string address;
    // Token and address are both results. A role token is replaced by the field's value, while
    // other text stays as given; the address is empty when nothing usable is found. Case is kept
    // as stored at this stage.
    ResolveRecipientAddress(Log, People, token, address);
    EXPECT_EQ(token, c.ResolvedToken) << c.Token;
    EXPECT_EQ(address, c.Address) << c.Token;
  }
  EXPECT_TRUE(Trace.Has("is not one mail address"));
  EXPECT_TRUE(Trace.Has("no mail address for eve"));
  // The caller's People stayed on sam, in its index and range.
  EXPECT_EQ(People.FieldByName(fldLoginID).AsString(), "sam");
  EXPECT_EQ(People.IndexName(), idxAll);
  EXPECT_TRUE(People.HasRange());
}

TEST_F(NotifyFixture, OneMailPerRecipientPerSaveThroughTheQueue) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(7, "Toner low", "Open", "ann");
  AddRule("First: ", "ann; DEE@example.org; dee").SetAddTitle(true);
  AddRule("Second", "[_owner]; Ann@Example.org; dee; sam").SetAddTitle(false);
  AddRule("Third", "sam; eve");
  StoreRules();
  GoTo(7);

  std::mutex lock;
  std::vector<TMailJob> jobs;
  // The queue calls the sender from a thread of its own, hence the lock around jobs.
  MailQueue().SetSender([&](const TMailJob& job) {
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back(job);
  });
  List.SetCommonNotify(&Rules);
  List.UsePeople(People);
  List.UseMailQueue("Sam Saver");
  // Called directly and not through Save, which would put its capturing SendMail in place of the
  // queue.
  TNotifyReport report = NotifyAfterSave(Rules, List, Settings, People, Log, "sam");
  // The sender writes to locals of this test, so the queue has to be idle before they are read or
  // go out of scope.
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(10)));

  // First takes ann and dee, the latter once although named by address and by id. Second finds ann
  // and dee mailed already and sam is the saver. Third has only sam and eve, who has no address.
  // One mail is left.
  EXPECT_EQ(report.Sent, 1);
  // eve has no address: reported, the rest goes on.
  ASSERT_EQ(report.Problems.Count(), 1) << report.Problems.Text();
  EXPECT_NE(report.Problems[0].find("eve"), std::string::npos);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(jobs.size(), 1u);
  const TMailJob& job = jobs[0];
  EXPECT_EQ(job.To, "ann@example.org; dee@example.org");
  // The two blanks between id and title become one in the subject, while the body keeps them.
  EXPECT_EQ(job.Subject, "First: 7 Toner low");
  EXPECT_EQ(job.SenderName, "sam");
  EXPECT_EQ(job.SenderAddress, "sam@example.org");
  EXPECT_EQ(job.DefaultSender, "Sam Saver");
  EXPECT_EQ(job.TraceCategory, "Notify");
  EXPECT_EQ(job.ContentType, "text/plain");
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(job.Body.rfind("7  Toner low\n\n", 0), 0u) << job.Body;
  EXPECT_NE(job.Body.find("\nTitle: Toner low\n"), std::string::npos) << job.Body;
  EXPECT_TRUE(Trace.Has("\tNotify\tCall Send Notification"));
}

TEST_F(NotifyFixture, BodyBuilderIsReplaceableAndSubjectStaysOneLine) {
  AddRequest(3, "Line\r\nBcc: x@evil.example", "Open", "ann");
  GoTo(3);
  TVeskNotify rule;
  rule.SetSubject("Re: ");
  // The address is filled in by hand because building the mail directly skips the matching and
  // resolving that NotifyAfterSave does.
  rule.Addresses().Add("ann@example.org");
  NotifyBodyBuilder = [](TDataSet& table, const TVeskNotify& r, TMailJob& job) {
    job.Body = "<p>" + table.FieldByName(fldID).AsString() + " " + r.Subject() + "</p>";
    job.ContentType = "text/html";
  };
  TMailJob job = BuildNotificationMail(rule, Log, TNotifySender{"sam", "", ""});
  // The line break in the title becomes one blank. Left in, it would end the Subject header and
  // turn the rest of the title into a header line of its own.
  EXPECT_EQ(job.Subject, "Re: 3 Line Bcc: x@evil.example");
  EXPECT_EQ(job.Body, "<p>3 Re: </p>");
  EXPECT_EQ(job.ContentType, "text/html");
}

// The subject never runs into the id, and the caption's two blanks read as one.
TEST(NotificationSubjectTest, SubjectAndCaptionArePartedAndReadAsOneLine) {
  // A subject ending in a colon or a dash is followed by one blank; one ending in a word gets " -
  // " in between. Outer blanks go first, so " Changed: " and "Changed:" give the same result, and
  // an empty subject leaves the caption alone.
  struct {
    const char* subject;
    bool addTitle;
    const char* expected;
  } cases[] = {
      {"T5 status changed", true, "T5 status changed - 2001 T5 walk"},
      {" Changed: ", true, "Changed: 2001 T5 walk"},
      {"Changed:", true, "Changed: 2001 T5 walk"},
      {"Closed -", true, "Closed - 2001 T5 walk"},
      {"", true, "2001 T5 walk"},
      {"T5 status changed", false, "T5 status changed"},
      {"Two  blanks\r\nhere", false, "Two blanks here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    TVeskNotify rule;
    rule.SetSubject(c.subject);
    rule.SetAddTitle(c.addTitle);
    EXPECT_EQ(NotificationSubject(rule, "2001  T5 walk"), c.expected);
  }
}

TEST_F(NotifyFixture, BadInputNeverTouchesTheSave) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee");
  AddRule("Typo", "ann").Conditions().AddValue("_STATSU", "Open");
  // None of the three yields an address: no such person, no such field, and a person whose stored
  // address is really two.
  AddRule("Nobody", "ghost; [no_field]; two");
  AddRule("Breaks", "bob");
  AddRule("Goes", "dee");
  StoreRules();
  GoTo(1);

  List.SetCommonNotify(&Rules);
  List.UsePeople(People);
  std::vector<std::string> sent;
  List.SendMail = [&](TVeskNotify& rule) {
    // The exception must be caught for this rule alone, so that Goes, which comes after it, is
    // still sent.
    if (rule.Subject() == "Breaks") throw std::runtime_error("server said no");
    sent.push_back(rule.Subject());
  };
  TNotifyReport report;
  EXPECT_NO_THROW(report = NotifyAfterSave(Rules, List, Settings, People, Log, "sam"));
  EXPECT_EQ(sent, (std::vector<std::string>{"Goes"}));
  // Nobody, Breaks and Goes match.
  EXPECT_EQ(report.Matched, 3);   // the rule on an unknown field does not match
  const std::string problems = report.Problems.Text();
  for (const char* part : {"unknown field _STATSU", "ghost has no mail address", "[no_field] has no mail address",
                           "two has no mail address", "'Breaks' not sent: server said no"})
    EXPECT_NE(problems.find(part), std::string::npos) << part << " in " << problems;
  EXPECT_TRUE(Trace.Has("\tNotify\tRule 'Breaks' not sent: server said no"));

  // A failing mail server: queued at once, the failure reported by the queue.
  MailQueue().SetSender([](const TMailJob&) { throw std::runtime_error("connection refused"); });
  // The queue's count runs on across tests, so only the difference from this starting value means
  // anything.
  const int failed = MailQueue().FailedCount();
  List.UseMailQueue();
  report = NotifyAfterSave(Rules, List, Settings, People, Log, "sam");
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(10)));
  // Sent counts mails accepted by the queue, not mails delivered; both fail later on the queue's
  // side.
  EXPECT_EQ(report.Sent, 2);   // Breaks and Goes were handed to the queue
  EXPECT_EQ(MailQueue().FailedCount(), failed + 2);

  // Notification mail switched off in the mail settings: reported, nothing queued.
  MailInfo->SetNotifyType(mtDisabled);
  report = NotifyAfterSave(Rules, List, Settings, People, Log, "sam");
  // Set back at once, ahead of the checks, since TearDown does not restore the mail settings.
  MailInfo->SetNotifyType(mtSMTP);
  EXPECT_EQ(report.Sent, 0);
  EXPECT_NE(report.Problems.Text().find("'Goes' not sent: Mail is disabled."), std::string::npos)
      << report.Problems.Text();
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(MailQueue().FailedCount(), failed + 2);

  // A malformed stored condition: nothing is loaded or sent, the old rules
  // stay and the next save tries again.
  Settings.WriteString("Notify1:Filters.Detail", "_STATSU.1.Type", "9");
  // Without a new stamp the next save would keep the rules in memory and not read the malformed
  // condition at all.
  Rules.TouchUpdated(Settings);
  sent.clear();
  List.SendMail = [&](TVeskNotify& rule) { sent.push_back(rule.Subject()); };
  report = NotifyAfterSave(Rules, List, Settings, People, Log, "sam");
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(report.Problems.Count(), 1);
  EXPECT_EQ(report.Problems[0].rfind("Notification rules not loaded: ", 0), 0u) << report.Problems[0];
  // The four rules from before are still there, so a failed load must not have cleared the list
  // first.
  EXPECT_EQ(Rules.Count(), 4);

  // The request is saved as it was.
  TTable check(Db);
  // A second table reads the row back from the database, independent of what Log holds in memory.
  check.SetTableName(tblLog);
  check.Open();
  ASSERT_TRUE(check.Locate(fldID, {1}));
  EXPECT_EQ(check.FieldByName(fldTitle).AsString(), "Printer jams");
}

TEST_F(NotifyFixture, NothingIsEvaluatedWhileMailIsOff) {
  for (const auto& row : PeopleRows) AddPerson(row);
  AddRequest(1, "Printer jams", "Open", "dee");
  AddRule("Any", "ann");
  // StoreRules is avoided here because it would switch Enabled on.
  Rules.SaveToIni(Settings);   // Enabled stays off
  GoTo(1);
  TNotifyReport report = Save("sam");
  // Being switched off is a normal state, not a problem to report.
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.Matched, 0);
  EXPECT_TRUE(Sent.empty());
  EXPECT_FALSE(Trace.Has("\tCheck Notify\t"));
}

}   // namespace
