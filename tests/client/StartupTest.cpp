// The client's start: the command line, Kestro.ini, the shared settings
// file, the database levels and folders, and the bad input that ends the
// start with its message and without writing anything.
#include "StartupFixture.h"

#include "ClientFixture.h"
#include "OldLayoutBuilder.h"

#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

TEST(StartupPaths, LevelZeroDatabaseFolderTakesOnlyAWholeLogPart) {
  struct TCase {
    std::string LogPath, Expected;
  } cases[] = {
      {"/srv/kestro/Log", "/srv/kestro/Database"},
      {"/srv/kestro/Log/tables", "/srv/kestro/Database"},
      {"/srv/Logistics/Log", "/srv/Logistics/Database"},   // not the prefix of "Logistics"
      {"/srv/Logistics/tables", "/server/Database"},
      {"/srv/MyLog/tables", "/server/Database"},
      {"/srv/log/tables", "/server/Database"},   // names keep their case
      {"/Log", "/Database"},
      {"Log/tables", "/server/Database"},   // no folder before the part
  };
  for (const auto& c : cases) EXPECT_EQ(LevelZeroDatabaseDir(c.LogPath, "/server"), c.Expected) << c.LogPath;
}

TEST(StartupPaths, ProgramNameIsKestro) {
  EXPECT_TRUE(IsClientProgramName("/usr/local/bin/kestro"));
  EXPECT_TRUE(IsClientProgramName("kestro"));
  EXPECT_FALSE(IsClientProgramName("/usr/local/bin/Kestro"));
  EXPECT_FALSE(IsClientProgramName("/usr/local/bin/kestro.exe"));
  EXPECT_FALSE(IsClientProgramName("/usr/local/bin/kestro-old"));
}

// ---- command lines and settings that start ----

TEST_F(StartupFixture, ServerFolderFromTheCommandLineAtLevelTwo) {
  struct TCase {
    std::vector<std::string> Arguments;
  } cases[] = {
      {{"/P", Files.Server(), "/Hidesplash"}},
      {{"/path", Files.Server() + "/", "/HIDESPLASH"}},   // switches without case, a trailing "/"
      {{"/Hidesplash", "/F", Files.SettingsFile(), "/P", Files.Server()}},
  };
  for (const auto& c : cases) {
    Dialogs.ClearCalls();
    ASSERT_EQ(Start(c.Arguments), 0) << Messages();
    EXPECT_EQ(ServerDir, Files.Server());
    EXPECT_TRUE(ServerPathGiven);
    EXPECT_EQ(SystemIniFile, Files.SettingsFile());
    EXPECT_EQ(DatabaseLevel, CurrentDatabaseLevel);
    EXPECT_EQ(DatabaseDir, Files.Server());
    EXPECT_EQ(PrintTemplateDir, Files.Server() + "/Template/Print");
    EXPECT_EQ(DefaultTabFile, Files.Server() + "/Default.pkp");
    EXPECT_EQ(TraceFileName, TempDir + "/KestroTrace.txt");
    EXPECT_EQ(TempDir, RemoveSlash(PrivateUserFolder()));
    ASSERT_NE(Session->MainDatabase(), nullptr);
    EXPECT_EQ(Session->MainDatabase()->Directory(), Files.Server());
    EXPECT_EQ(&ClientHost(), Session.get());
    EXPECT_NE(Session->RuleControl(), nullptr);
    EXPECT_TRUE(Dialogs.Calls().empty()) << Messages();
    EXPECT_TRUE(Ends.empty());
  }
}

// The start loads the site secret of the settings file: a rights check value
// keyed with another secret makes its person a guest.
TEST_F(StartupFixture, TheRightsAreCheckedWithTheSecretOfTheSettingsFile) {
  {
    TSession session("Setup");
    TDatabase& database = OpenKestroDatabase(session, "Setup", Files.Server());
    for (const auto& [id, secret] : {std::pair<std::string, std::string>{"ALICE", "site-a"}, {"BOB", ""}})
      database.ExecSQL(
          "INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPerm) + ", " +
              QuoteIdent(fldAccessID) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, 'User', ?, 0)",
          {id, int64_t(AccessCheckValue(id + "|User", secret.empty() ? std::to_string(BuiltInCheckSeed) : secret))});
  }
  struct TCase {
    std::string Secret;
    bool Alice, Bob;
  } cases[] = {
      {"site-a", true, false},
      {"", false, true},   // none of its own: the built-in seed
      {"site-b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Secret);
    Files.SetSetting("Security", "SiteSecret", c.Secret);
    SetSiteSecret("left by an earlier start");
    ASSERT_EQ(StartOnServer(), 0) << Messages();
    TTable people(Session->MainDatabase());
    people.SetTableName(tblPeople);
    people.Open();
    ASSERT_TRUE(people.Locate(fldLoginID, {"ALICE"}));
    EXPECT_EQ(VerifyUserAccess(people), c.Alice);
    ASSERT_TRUE(people.Locate(fldLoginID, {"BOB"}));
    EXPECT_EQ(VerifyUserAccess(people), c.Bob);
  }
}

TEST_F(StartupFixture, KestroIniBesideTheProgramNamesTheServerUnlessPGivesOne) {
  TStartupFolder::WriteFile(Files.Bin() + "/Kestro.ini", "[Settings]\nServerPath=" + Files.Server() + "\n");
  ASSERT_EQ(Start({"/Hidesplash"}), 0) << Messages();
  EXPECT_EQ(AppDir, Files.Bin());
  EXPECT_EQ(ServerDir, Files.Server());
  EXPECT_FALSE(ServerPathGiven);

  // With /P the settings file beside the program does not count, even when it names a missing folder.
  TStartupFolder::WriteFile(Files.Bin() + "/Kestro.ini", "[Settings]\nServerPath=/no/such/folder\n");
  ASSERT_EQ(StartOnServer(), 0) << Messages();
  EXPECT_EQ(ServerDir, Files.Server());
}

TEST_F(StartupFixture, SettingsFileFromAPlainArgumentAndRelativeDatabasePath) {
  const std::string other = Files.Sub("elsewhere") + "/Other.ini";
  fs::copy_file(Files.SettingsFile(), other);
  TIniMemo(other).WriteString("Settings", "DatabasePath", "../server");
  ASSERT_EQ(Start({"/P", Files.Server(), "/Hidesplash", other}), 0) << Messages();
  EXPECT_EQ(SystemIniFile, other);
  // Relative folders are resolved against the server folder.
  EXPECT_EQ(DatabaseDir, fs::weakly_canonical(Files.Server() + "/../server").string());
}

TEST_F(StartupFixture, LevelOneWithTheSettingsMemoNeedsNoUpgrade) {
  Files.SetSetting("Settings", "DatabaseLevel", "1");
  ASSERT_EQ(StartOnServer(), 0) << Messages();
  EXPECT_EQ(DatabaseLevel, 1);
  EXPECT_EQ(DatabaseDir, Files.Server());
}

TEST_F(StartupFixture, LevelZeroOpensTheLogAndLookupsFolders) {
  // The old layout's folders are missing: the first one is named and the start ends.
  Files.SetSetting("Settings", "DatabaseLevel", "0");
  Files.SetSetting("Log", "Path", "Logistics/Log");
  EXPECT_EQ(StartOnServer(), ExitHalt);
  EXPECT_EQ(LogTablePath, Files.Server() + "/Logistics/Log");
  EXPECT_EQ(LookupTablePath, Files.Server() + "/Lookups");
  EXPECT_EQ(DatabaseDir, Files.Server() + "/Logistics/Database");
  ASSERT_TRUE(Shown("Initialization Error")) << Messages();
  EXPECT_NE(Messages().find("Incorrect Database path for \"Pelmora_Kestro_\"\nPath not found: " + LogTablePath),
            std::string::npos)
      << Messages();
}

// A level-0 server folder: the upgrade runs before any shared table opens;
// the session then works on the one new database at the current level.
TEST_F(StartupFixture, LevelZeroIsUpgradedBeforeTheSharedTablesOpen) {
  const oldlayout::TLevel0 old = oldlayout::BuildLevel0(Files.Sub("old"), 3);
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Upgrade Database");
    dialog.findChild<QLineEdit*>("LoginEdit")->setText("boss");
    dialog.findChild<QLineEdit*>("PasswordEdit")->setText("secret");
    dialog.findChild<QPushButton*>("LoginBtn")->click();
    dialog.findChild<QPushButton*>("UpdateButton")->click();
    return dialog.result();
  });
  ASSERT_EQ(Start({"/P", old.Server, "/Hidesplash"}), 0) << Messages();
  EXPECT_EQ(LogTablePath, old.LogDir);
  EXPECT_EQ(DatabaseLevel, CurrentDatabaseLevel);
  ASSERT_NE(Session->MainDatabase(), nullptr);
  EXPECT_EQ(Session->MainDatabase()->Directory(), fs::absolute(old.DatabaseDir).string());
  EXPECT_EQ(Session->People()->Database(), Session->MainDatabase());
  EXPECT_EQ(Session->MainDatabase()->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger(), 3);
  TIniMemo settings(old.SettingsFile);
  EXPECT_FALSE(settings.SectionExists("Log"));
  EXPECT_FALSE(settings.SectionExists("Lookups"));
}

TEST_F(StartupFixture, LevelZeroWithoutTheUpgradeEndsTheStart) {
  const oldlayout::TLevel0 old = oldlayout::BuildLevel0(Files.Sub("old"), 3);
  const std::string before = TStartupFolder::ReadFile(old.SettingsFile);
  TDialogScript script;
  script.Then([](QDialog&) { return 2; });   // the upgrade dialog cancelled
  EXPECT_EQ(Start({"/P", old.Server, "/Hidesplash"}), ExitHalt);
  EXPECT_EQ(TStartupFolder::ReadFile(old.SettingsFile), before);
  EXPECT_FALSE(fs::exists(old.DatabaseDir + "/Kestro.db"));
}

TEST_F(StartupFixture, HaltPointsAndSwitches) {
  struct TCase {
    std::vector<std::string> More;
    int HaltPoint;
    bool Trace, SQLForced, Normal;
  } cases[] = {
      {{"/Halt", "5"}, 5, false, false, false},
      {{"/Halt", "abc"}, 0, false, false, false},   // not a number: no stop point
      {{"/T", "/Splashnormal"}, 0, true, false, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(StartOnServer(c.More), 0) << Messages();
    EXPECT_EQ(HaltPoint, c.HaltPoint);
    EXPECT_EQ(ShowTrace, c.Trace);
    EXPECT_EQ(ForceSQL, c.SQLForced);
    EXPECT_EQ(SplashNormal, c.Normal);
  }
}

TEST_F(StartupFixture, AnUnknownSwitchIsReportedAndTheStartGoesOn) {
  ASSERT_EQ(StartOnServer({"/Bogus"}), 0);
  ASSERT_EQ(Captions(), std::vector<std::string>{"Invalid Argument"});
  EXPECT_NE(Dialogs.Calls()[0].Text.find("/Bogus"), std::string::npos);
}

// ---- bad input: the message, the end, nothing written ----

TEST_F(StartupFixture, BadInputEndsTheStartWithItsMessageAndWritesNothing) {
  const std::string missing = Files.Path("missing");
  struct TCase {
    std::string Name;
    std::function<void()> Prepare;
    std::vector<std::string> Arguments;
    std::string Caption;   // the first message
    std::string Text;      // part of it
    std::string Program;
  } cases[] = {
      {"P last", [] {}, {"/Hidesplash", "/P"}, "Required Argument Missing", "Required argument missing/P", ""},
      {"missing server folder", [] {}, {"/Hidesplash", "/P", missing}, AppTitle, "Cannot Access directory", ""},
      {"missing settings file",
       [&] { fs::rename(Files.SettingsFile(), Files.Path("moved.ini")); },
       {"/Hidesplash", "/P", Files.Server()},
       AppTitle,
       "Cannot Access file",
       ""},
      {"settings not text",
       [&] { TStartupFolder::WriteFile(Files.SettingsFile(), std::string("[Settings]\0\x01", 12)); },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "not a text file",
       ""},
      {"level not a number",
       [&] { TStartupFolder::WriteFile(Files.SettingsFile(), "[Settings]\nDatabaseLevel=two\n"); },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "DatabaseLevel=two",
       ""},
      {"unknown level",
       [&] { TStartupFolder::WriteFile(Files.SettingsFile(), "[Settings]\nDatabaseLevel=7\n"); },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "unknown database level: 7",
       ""},
      {"missing database folder",
       [&] {
         TStartupFolder::WriteFile(Files.SettingsFile(), "[Settings]\nDatabaseLevel=2\nDatabasePath=" + missing + "\n");
       },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "Path not found: " + missing,
       ""},
      {"half-filled SQL settings",
       [&] { TStartupFolder::WriteFile(Files.SettingsFile(), "[Settings]\nUseSQL=1\n[MSSQL]\nUserName=sa\n"); },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "SQL settings are not valid or not initialized.",
       ""},
      {"unknown SQL server kind",
       [&] {
         TStartupFolder::WriteFile(Files.SettingsFile(),
                                   "[Settings]\nUseSQL=1\nDriverType=2\n[MSSQL]\nServerName=SRV\nHostName=WS1\n");
       },
       {"/Hidesplash", "/P", Files.Server()},
       "Initialization Error",
       "SQL settings are not valid or not initialized.",
       ""},
      {"wrong program name",
       [] {},
       {"/Hidesplash", "/P", Files.Server()},
       "Invalid File Name",
       "must be named kestro",
       Files.Bin() + "/kestro-copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Files.Reinstall();
    Dialogs.ClearCalls();
    Ends.clear();
    c.Prepare();
    const std::string settingsBefore = TStartupFolder::ReadFile(Files.SettingsFile());
    // The install's templates, and nothing else, are in the template folder.
    auto templates = [&] {
      std::vector<std::string> names;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(Files.Server() + "/Template", ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.push_back(it->path().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> templatesBefore = templates();
    const int code = Start(c.Arguments, c.Program);
    EXPECT_EQ(code, ExitHalt) << Messages();
    ASSERT_FALSE(Dialogs.Calls().empty());
    EXPECT_EQ(Dialogs.Calls()[0].Caption, c.Caption) << Messages();
    EXPECT_NE(Dialogs.Calls()[0].Text.find(c.Text), std::string::npos) << Messages();
    Session.reset();
    EXPECT_EQ(TStartupFolder::ReadFile(Files.SettingsFile()), settingsBefore);
    EXPECT_EQ(templates(), templatesBefore);
  }
}

TEST_F(StartupFixture, AnErrorBeforeTheMainWindowEndsTheProgramAfterTheClosingMessage) {
  ASSERT_EQ(Start({"/Hidesplash", "/P", Files.Path("missing")}), ExitHalt);
  ASSERT_EQ(Captions().size(), 2u) << Messages();
  EXPECT_EQ(Captions()[1], AppTitle + " Closing");
  EXPECT_EQ(Dialogs.Calls()[1].Text, "  The program cannot continue.");
  EXPECT_EQ(Ends, std::vector<int>{ExitHalt});
}

TEST_F(StartupFixture, AMissingHelpFileIsReportedAndTheStartGoesOn) {
  Files.SetSetting("Settings", "HelpFile", "Help/kestro.html");
  ASSERT_EQ(StartOnServer(), 0);
  EXPECT_EQ(Captions(), std::vector<std::string>{"Initialization Error"});
  EXPECT_NE(Dialogs.Calls()[0].Text.find("Cannot locate help file: " + Files.Server() + "/Help/kestro.html"),
            std::string::npos);
  EXPECT_TRUE(HelpFileName.empty());
}

TEST_F(StartupFixture, AMissingDefaultTabFileIsAWarningOnly) {
  fs::remove(Files.Server() + "/Default.pkp");
  ASSERT_EQ(StartOnServer(), 0);
  EXPECT_EQ(Captions(), std::vector<std::string>{"Initialization Error"});
  EXPECT_EQ(Dialogs.Calls()[0].Icon, TMsgIcon::Warning);
  EXPECT_TRUE(DefaultTabFile.empty());
}

// The site's renames: the tables are renamed first, so a renamed work-request
// table names the section of the field renames; People is renamed whether or
// not the other renames are switched on. The names stay as the start left
// them, so the test puts them back.
TEST_F(StartupFixture, TableRenamesComeBeforeTheFieldRenamesOfTheRenamedLogTable) {
  const std::vector<std::string*> names = {&tblLog, &tblPeople, &tblStatus, &fldTitle};
  std::vector<std::string> saved;
  for (std::string* name : names) saved.push_back(*name);
  struct TRestore {
    const std::vector<std::string*>& Names;
    const std::vector<std::string>& Saved;
    void operator()() const {
      for (size_t i = 0; i < Names.size(); ++i) *Names[i] = Saved[i];
    }
    ~TRestore() { (*this)(); }
  } restore{names, saved};
  const std::string log = tblLog, people = tblPeople, status = tblStatus, title = fldTitle;
  Files.SetSetting("TableRenames", log, "Requests");
  Files.SetSetting("TableRenames", people, "Staff");
  Files.SetSetting("TableRenames", status, "States");
  Files.SetSetting("Requests:FieldRenames", title, "Subject");
  struct TCase {
    bool Renames;
    std::string Log, People, Status, Title;
  };
  for (const TCase& c : {TCase{true, "Requests", "Staff", "States", "Subject"}, TCase{false, log, "Staff", status, title}}) {
    SCOPED_TRACE(c.Renames ? "FieldRenames=1" : "FieldRenames=0");
    restore();
    Files.SetSetting("Settings", "FieldRenames", c.Renames ? "1" : "0");
    Session.reset();
    const int code = StartOnServer();
    EXPECT_EQ(code, 0) << Messages();
    EXPECT_EQ(tblLog, c.Log);
    EXPECT_EQ(tblPeople, c.People);
    EXPECT_EQ(tblStatus, c.Status);
    EXPECT_EQ(fldTitle, c.Title);
  }
  Session.reset();
}
