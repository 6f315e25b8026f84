// The site secret: every start through the shared paths loads the secret of
// its settings file, and the utility gives a site that has none a random one,
// re-keying the rights check values in one transaction with the file.
#include "AdmTestSupport.h"

#include "AdmRun.h"

#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "maintenance/SiteSecret.h"
#include "platform/DialogService.h"

#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string BuiltIn = std::to_string(BuiltInCheckSeed);
const std::string OldSiteIni = "[Settings]\nDatabaseLevel=2\n";

// The people of a site from before site secrets: the rights check values
// keyed with the built-in seed, a group raised outside the program, values
// keyed with other sites' secrets, and a guest without a value.
struct TPerson {
  std::string Id, Group, Keyed, Secret;   // the value is of Keyed + secret (none when Keyed is empty)
};
const TPerson OldPeople[] = {
    {"ADMIN", "System", "ADMIN|System", BuiltIn}, {"ALICE", "User", "ALICE|User", BuiltIn},
    {"BOB", "System", "BOB|User", BuiltIn},       {"ERIN", "User", "ERIN|User", "site-a"},
    {"FRANK", "Admin", "FRANK|Admin", "site-b"},  {"DAVE", "Guest", "", ""},
};

class SiteSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDialogService(&Dialogs);
    Folder = Server.Install("Database");
    Server.WriteIni(OldSiteIni);
    MakeOldSite();
  }
  void TearDown() override { InstallDialogService(nullptr); }

  // The database of a session of the test's own (closed again, so the
  // utility sees no other user).
  template <typename F>
  auto WithDatabase(F work) {
    TSession session("Test");
    return work(session.OpenDatabase("Main", Folder));
  }
  void MakeOldSite() {
    WithDatabase([](TDatabase& database) {
      database.ExecSQL("DELETE FROM " + QuoteIdent(tblPeople));
      for (const auto& person : OldPeople)
        database.ExecSQL(
            "INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) + ", " +
                QuoteIdent(fldAccessID) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, 0)",
            {person.Id, person.Group,
             person.Keyed.empty() ? TValue() : TValue(int64_t(AccessCheckValue(person.Keyed, person.Secret)))});
      return 0;
    });
    SetSiteSecret("");   // what a start loads from a file without a secret
  }
  // Every person's group and stored value, by login id.
  std::map<std::string, std::string> People() {
    return WithDatabase([](TDatabase& database) {
      std::map<std::string, std::string> people;
      for (const auto& row :
           TQuery::Rows(database, "SELECT " + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) + ", " +
                                      QuoteIdent(fldAccessID) + " FROM " + QuoteIdent(tblPeople)))
        people[row[0].AsString()] = row[1].AsString() + "|" + row[2].AsString();
      return people;
    });
  }
  int64_t StoredValue(const std::string& id) {
    return WithDatabase([&](TDatabase& database) {
      return database
          .QueryValue("SELECT " + QuoteIdent(fldAccessID) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                          QuoteIdent(fldLoginID) + " = ?",
                      {id})
          .AsInteger();
    });
  }
  // The people whose group the check accepts (VerifyUserAccess with the
  // secret in use), of those with a value that is checked.
  std::set<std::string> Accepted() {
    return WithDatabase([](TDatabase& database) {
      std::set<std::string> accepted;
      TTable people(&database);
      people.SetTableName(tblPeople);
      people.Open();
      for (const auto& person : OldPeople) {
        if (person.Keyed.empty() || person.Id == "ADMIN") continue;
        EXPECT_TRUE(people.Locate(fldLoginID, {person.Id}));
        if (VerifyUserAccess(people)) accepted.insert(person.Id);
      }
      return accepted;
    });
  }
  // The settings file's entries (its lines without the empty ones).
  std::string Entries() {
    std::istringstream in(Server.ReadFile(Server.Ini()));
    std::string line, text;
    while (std::getline(in, line))
      if (!line.empty() && line != "\r") text += line + "\n";
    return text;
  }
  std::string FileSecret() {
    TIniMemo settings(Server.Ini());
    return settings.ReadString(SecuritySection, SiteSecretIdent, "");
  }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  std::string Folder;
  TNullDialogService Dialogs;
};

// The shared start of the utility, the intake and the web extension.
TEST_F(SiteSecretTest, AStartKeysTheRightsWithTheSecretOfItsSettingsFile) {
  struct {
    std::string Security;
    std::set<std::string> Accepted;
    TCipherKey Key;
  } cases[] = {
      {"", {"ALICE"}, BuiltInCipherKey},   // none of its own: the built-in seed
      {"[Security]\nSiteSecret=\n", {"ALICE"}, BuiltInCipherKey},
      {"[Security]\nSiteSecret=site-a\n", {"ERIN"}, BuiltInCipherKey},
      {"[Security]\nCipherKey=1,2,3\nSiteSecret=site-b\n", {"FRANK"}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Security);
    Server.WriteIni(OldSiteIni + c.Security);
    SetSiteSecret("left by an earlier start");
    SetCipherKey({7, 7, 7});
    std::string serverPath = Server.Server();
    InitDatabasePaths(serverPath);
    EXPECT_EQ(Accepted(), c.Accepted) << "a value keyed with another secret is refused: the person is a guest";
    EXPECT_EQ(CipherKey(), c.Key);
  }
}

TEST_F(SiteSecretTest, TheNewSecretReKeysOnlyTheValuesThatVerify) {
  const auto before = People();
  TIniMemo settings(Server.Ini());
  ASSERT_TRUE(NeedsSiteSecret(settings));
  const TSiteSecretResult result =
      WithDatabase([&](TDatabase& database) { return MakeSiteSecret(database, settings); });
  EXPECT_EQ(result.Rekeyed, 2);   // ADMIN and ALICE
  EXPECT_EQ(result.Refused, 3);   // BOB's raised group, ERIN's and FRANK's other secrets

  const std::string secret = FileSecret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(SiteSecret(), secret);
  EXPECT_FALSE(NeedsSiteSecret(settings));
  EXPECT_EQ(Accepted(), std::set<std::string>{"ALICE"});
  EXPECT_EQ(StoredValue("ADMIN"), AccessCheckValue("ADMIN|System", secret));
  // The refused values and the guest's empty one are as they were.
  auto after = People();
  for (const char* id : {"BOB", "DAVE", "ERIN", "FRANK"}) EXPECT_EQ(after[id], before.at(id)) << id;
  // Another start loads it.
  SetSiteSecret("");
  std::string serverPath = Server.Server();
  InitDatabasePaths(serverPath);
  EXPECT_EQ(Accepted(), std::set<std::string>{"ALICE"});
}

// A failure anywhere leaves every value and the file as they were, and
// nothing left behind keeps a later try from working.
TEST_F(SiteSecretTest, AFailureLeavesTheOldValuesAndTheOldFile) {
  enum TFault { fkRow, fkFile, fkCommit };
  struct {
    const char* Name;
    TFault Fault;
    std::string Security;
  } cases[] = {
      {"a row cannot be written", fkRow, ""},
      {"the settings file cannot be written", fkFile, ""},
      {"the commit fails", fkCommit, ""},
      {"the commit fails, an empty entry", fkCommit, "[Security]\r\nSiteSecret=\r\nCipherKey=1,2,3\r\n"},
      {"the commit fails, a section without the entry", fkCommit, "[Security]\nCipherKey=1,2,3\n[Other]\nA=1\n"},
  };
  const std::string trigger = "FailOnAlice";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeOldSite();
    Server.WriteIni(OldSiteIni + c.Security);
    const auto people = People();
    const std::string entries = Entries();
    TIniMemo settings(Server.Ini());
    std::function<void()> beforeCommit;
    {
      std::unique_ptr<TBlockedSettingsWrite> blocked;
      if (c.Fault == fkFile) blocked = std::make_unique<TBlockedSettingsWrite>(Server.Ini());
      if (c.Fault == fkCommit) beforeCommit = [] { throw std::runtime_error("the commit failed"); };
      WithDatabase([&](TDatabase& database) {
        // ADMIN's row comes first: ALICE's fails in the middle.
        if (c.Fault == fkRow)
          database.ExecSQL("CREATE TRIGGER " + trigger + " BEFORE UPDATE ON " + QuoteIdent(tblPeople) + " WHEN OLD." +
                           QuoteIdent(fldLoginID) + " = 'ALICE' BEGIN SELECT RAISE(ABORT, 'no'); END");
        EXPECT_ANY_THROW(MakeSiteSecret(database, settings, beforeCommit));
        if (c.Fault == fkRow) database.ExecSQL("DROP TRIGGER " + trigger);
        return 0;
      });
    }
    EXPECT_EQ(People(), people);
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(SiteSecret(), BuiltIn);
    EXPECT_FALSE(settings.HasPendingWrites());
    EXPECT_TRUE(NeedsSiteSecret(settings));
    // Once the fault is gone the same store makes the secret.
    const TSiteSecretResult retry =
        WithDatabase([&](TDatabase& database) { return MakeSiteSecret(database, settings); });
    EXPECT_EQ(retry.Rekeyed, 2);
    EXPECT_EQ(FileSecret(), SiteSecret());
    EXPECT_EQ(Accepted(), std::set<std::string>{"ALICE"});
  }
}

// The utility's start makes the secret once, and only while no other program
// uses the database; the secret never reaches its log.
TEST_F(SiteSecretTest, TheUtilityGivesAnOldSiteASecretOnceWhenItIsAlone) {
  auto start = [&] {
    TAdmRun run;
    run.Options.ServerPath = Server.Server();
    int code = -1;
    EXPECT_TRUE(run.Start(code)) << run.StartError();
  };
  const auto people = People();
  {
    TSession client("Client");
    client.SetUserName("jsmith");
    TTable log(&client.OpenDatabase("Main", Folder));
    log.SetTableName(tblLog);
    log.Open();
    start();
  }
  EXPECT_EQ(Server.ReadFile(Server.Ini()), OldSiteIni);
  EXPECT_EQ(People(), people);

  start();
  const std::string secret = FileSecret();
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(SiteSecret(), secret);
  EXPECT_EQ(Accepted(), std::set<std::string>{"ALICE"});
  const std::string log = Server.ReadFile(Server.Path("Database.log"));
  EXPECT_NE(log.find("2 rights check values were re-keyed"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos);

  start();
  EXPECT_EQ(FileSecret(), secret);
  EXPECT_EQ(Accepted(), std::set<std::string>{"ALICE"});
}

}   // namespace
