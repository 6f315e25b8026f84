// The database upgrade: level-0 and level-1 databases brought to the current level
// through the dialog after an administrator's log-in, refused without one,
// finished by a run after a failure, unchanged by a second run, and bad
// input (a missing old folder, a table another user holds) reported.
#include "client/DatabaseUpgrade.h"

#include "ClientFixture.h"
#include "OldLayoutBuilder.h"
#include "../SqliteOdbc.h"

#include "../data/DataTestFolder.h"

#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/TableRebuild.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary reading makes the later comparison of the settings file exact to the byte.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every table's definitions and rows as text, to compare two states.
std::string Dump(TDatabase& db) {
  // Covers field types and sizes, index definitions and row values, so a second upgrade that
  // altered the structure but not the data would show as well.
  std::string text;
  for (const std::string& table : db.TableNames()) {
    text += "[" + table + "]";
    for (const TFieldDef& def : db.ReadFieldDefs(table))
      text += def.Name + ":" + std::to_string(def.DataType) + ":" + std::to_string(def.Size) + ";";
    for (const TIndexDef& index : db.ReadIndexDefs(table)) text += "{" + index.Name + "=" + index.Fields + "}";
    TQuery query(&db);
    // A fixed row order is needed because two dumps are compared as plain strings.
    query.SetSQL("SELECT * FROM " + QuoteIdent(table) + " ORDER BY rowid");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      text += "\n";
      for (int i = 0; i < query.FieldCount(); ++i) text += query.Fields(i).AsString() + "|";
    }
    query.Close();
    text += "\n";
  }
  return text;
}

// The name matches without regard to case. An absent field gives an empty definition, so the
// caller's check on type, size or name fails in the usual way.
TFieldDef FieldDef(TDatabase& db, const std::string& table, const std::string& field) {
  for (const TFieldDef& def : db.ReadFieldDefs(table))
    if (SameText(def.Name, field)) return def;
  return {};
}

template <class T>
T* Child(QDialog& dialog, const char* name) {
  // Widgets are looked up by object name, so renaming one in the dialog breaks these tests. A
  // missing one is reported by name, and the null pointer still goes back to the caller.
  T* widget = dialog.findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Types a log-in into the dialog and presses "Log In".
void LogIn(QDialog& dialog, const std::string& id, const std::string& password) {
  // Works through the widgets as a person would. The click is handled before mouseClick returns,
  // so the caller can check the dialog at once.
  Child<QLineEdit>(dialog, "LoginEdit")->setText(QString::fromStdString(id));
  Child<QLineEdit>(dialog, "PasswordEdit")->setText(QString::fromStdString(password));
  QTest::mouseClick(Child<QPushButton>(dialog, "LoginBtn"), Qt::LeftButton);
}

// The globals the upgrade reads, set for one test and put back after it.
class UpgradeTest : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, after the members that may have files open in
  // this folder.
  TDataTestFolder Folder;
  TNullDialogService Dialogs;
  // The session holds the databases that People and the upgrade objects point into, so it has to
  // live longer than they do.
  std::unique_ptr<TSession> Session;
  std::unique_ptr<TIniMemo> Settings;
  std::unique_ptr<TTable> People;
  oldlayout::TLevel0 Old;

  // The globals as they were before the test.
  int SavedLevel = DatabaseLevel;
  // These are filled in when the fixture is constructed, before SetUp or a test body changes a
  // global.
  std::string SavedDatabaseDir = DatabaseDir, SavedServerDir = ServerDir;
  std::string SavedMain = MainDatabaseName, SavedLookups = LookupDatabaseName;
  TIniMemo* SavedSettings = SystemSettings;
  TSession* SavedSession = DefaultSession;

  void SetUp() override {
    EnsureDataDictionary();
    InstallDialogService(&Dialogs);
  }
  // The order matters: People goes before the session whose database it uses, and SystemSettings
  // is pointed back to its old object before the one made by the test is freed.
  void TearDown() override {
    People.reset();
    Session.reset();
    SystemSettings = SavedSettings;
    Settings.reset();
    InstallDialogService(nullptr);
    DefaultSession = SavedSession;
    DatabaseLevel = SavedLevel;
    DatabaseDir = SavedDatabaseDir;
    ServerDir = SavedServerDir;
    MainDatabaseName = SavedMain;
    LookupDatabaseName = SavedLookups;
  }

  // The session as start-up leaves it at level 0: the old Log database as
  // the main database, People in the old Lookups database.
  void StartLevel0(int requests = 5) {
    // Builds the old layout with five work requests unless told otherwise; the row counts checked
    // later rest on that number.
    Old = oldlayout::BuildLevel0(Folder.Sub("server"), requests);
    ServerDir = Old.Server;
    DatabaseDir = Old.DatabaseDir;
    DatabaseLevel = 0;
    Settings = std::make_unique<TIniMemo>(Old.SettingsFile);
    SystemSettings = Settings.get();
    Session = std::make_unique<TSession>("Client");
    DefaultSession = Session.get();
    MainDatabaseName = "Main";
    LookupDatabaseName = "Lookups";
    Session->OpenDatabase(MainDatabaseName, Old.LogDir);
    Session->OpenDatabase(LookupDatabaseName, Old.LookupsDir);
    // At level 0 People lives in the Lookups database, not in the main one. The table is left
    // closed here, so a test that needs it open has to open it.
    People = std::make_unique<TTable>(&Session->DatabaseByName(LookupDatabaseName));
    People->SetTableName(tblPeople);
  }
  void StartLevel1() {
    const std::string server = Folder.Path() + "/server1";
    // At level 1 the server folder is also the database folder, and People sits in the main
    // database. There is no separate Lookups database.
    oldlayout::BuildLevel1(server);
    ServerDir = server;
    DatabaseDir = server;
    DatabaseLevel = 1;
    Settings = std::make_unique<TIniMemo>(server + "/" + SystemSettingsFileName);
    SystemSettings = Settings.get();
    Session = std::make_unique<TSession>("Client");
    DefaultSession = Session.get();
    MainDatabaseName = "Main";
    Session->OpenDatabase(MainDatabaseName, server);
    People = std::make_unique<TTable>(&Session->DatabaseByName(MainDatabaseName));
    People->SetTableName(tblPeople);
    // Opened because the upgrade must hand this table back open after rebuilding it.
    People->Open();
  }
  // An upgrade object as the dialog gets it at level 0.
  void Prepare(TDatabaseUpgrade& upgrade) {
    // Sets by hand what the dialog would otherwise supply, so that tests can call Run directly,
    // without a log-in. The session and settings must exist already.
    upgrade.FullUpgrade = true;
    upgrade.UpgradePeople = true;
    upgrade.MainDatabase = &Session->DatabaseByName(MainDatabaseName);
    upgrade.LookupDatabase = &Session->DatabaseByName(LookupDatabaseName);
    upgrade.People = People.get();
    upgrade.Settings = Settings.get();
    upgrade.TargetFolder = Old.DatabaseDir;
  }
  // Reads the level from the settings file's folder, not from the DatabaseLevel global, so tests
  // can check the two separately.
  int SettingsLevel() const { return ReadDatabaseLevel(fs::path(SystemSettings->FileName()).parent_path().string()); }
  bool Shown(const std::string& caption) const {
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) return true;
    return false;
  }
  // Returns the text of the first message with this caption. If there was none, the empty string
  // makes a search in it fail.
  std::string MessageText(const std::string& caption) const {
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) return call.Text;
    return {};
  }
};

}   // namespace

// ---- level 0 ------------------------------------------------------------------

TEST_F(UpgradeTest, Level0DatabaseIsCopiedIntoTheCurrentLayoutAfterAnAdministratorsLogIn) {
  StartLevel0();
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Upgrade Database");
    auto* upgrade = Child<QPushButton>(dialog, "UpdateButton");
    // The button must be off until someone has logged in; the next lines show the log-in switching
    // it on.
    EXPECT_FALSE(upgrade->isEnabled());
    // The stored id is BOSS: log-in ids are matched without regard to case.
    LogIn(dialog, "boss", "secret");
    EXPECT_TRUE(upgrade->isEnabled());
    QTest::mouseClick(upgrade, Qt::LeftButton);
    return dialog.result();
  });
  // The result is 2 after a completed upgrade, 1 when one was needed but not done, and 0 when
  // nothing is needed, as the other tests show.
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 2);
  EXPECT_EQ(DatabaseLevel, CurrentDatabaseLevel);
  EXPECT_TRUE(Shown("Update Complete"));
  EXPECT_TRUE(Shown("Use Mixed Case"));   // the title rule was upper case; the null service answers No

  // The settings: the current level and the new folder in one write, the table settings moved.
  TIniMemo settings(Old.SettingsFile);
  // The settings were opened anew from the file just above, so these checks see what was saved,
  // not what the session holds in memory.
  EXPECT_EQ(settings.ReadInteger(SettingsSection, DatabaseLevelKey, 0), CurrentDatabaseLevel);
  EXPECT_EQ(fs::path(settings.ReadString(SettingsSection, DatabasePathKey, "")), fs::absolute(Old.DatabaseDir));
  EXPECT_FALSE(settings.SectionExists(TableAccessSection));
  EXPECT_EQ(settings.ReadString("TableInfo", "Status", ""), "ABCD");
  EXPECT_EQ(settings.ReadString("TableInfo", "Status.DisplayType", ""), "1");

  // The upgrading session is closed first; the checks then read the new folder through a session
  // of their own.
  People.reset();
  Session.reset();
  TSession check("Check");
  TDatabase& db = check.OpenDatabase("New", Old.DatabaseDir);
  // Contexts is left out of the check; the other tables of the schema must be there, those without
  // a counterpart in the old layout included.
  for (const std::string& table : SchemaTableNames())
    if (!SameText(table, tblContexts)) {
      EXPECT_TRUE(db.TableExists(table)) << table;
    }

  // Log: server names, wider fields, the added fields in their places.
  EXPECT_EQ(FieldDef(db, tblLog, fldTitle).Size, 60);
  EXPECT_EQ(FieldDef(db, tblLog, fldOwner).Size, 20);
  EXPECT_EQ(FieldDef(db, tblLog, fldPriority).Size, 20);
  EXPECT_EQ(FieldDef(db, tblLog, fldApproved).DataType, ftSmallint);
  // Field numbers give the order of the columns. A field that is absent gets 0 and so can never
  // equal the position after another one.
  const TFieldDefs logFields = db.ReadFieldDefs(tblLog);
  auto position = [&](const std::string& name) {
    for (const TFieldDef& def : logFields)
      if (SameText(def.Name, name)) return def.FieldNo;
    return 0;
  };
  EXPECT_EQ(position(fldTargetDate), position(fldTarget) + 1);
  EXPECT_EQ(position(fldClosed), position(fldCloseDate) + 1);
  EXPECT_EQ(position(CustomTextPrefix + "1_"), position(fldCheckCmt) + 1);
  // The first custom field comes right after the check comment and marker 8 is the thirtieth, so a
  // block of 30 custom fields has been inserted there.
  EXPECT_EQ(position(CustomMarkerPrefix + "8_"), position(fldCheckCmt) + 30);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger(), 5);

  TTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  ASSERT_TRUE(log.FindKey({3}));   // closed; target "12/31/2000" reads as a date
  EXPECT_EQ(log.FieldByName(fldTargetDate).AsFloat(), EncodeDateTime(2000, 12, 31));
  // The old text "12/31/2000" is rewritten in the program's own date form, and the same day goes
  // into the added date field.
  EXPECT_EQ(log.FieldByName(fldTarget).AsString(), DateTimeToText(EncodeDateTime(2000, 12, 31)));
  // Closed is one of the added fields, so its value is worked out during the copy: 1 for this
  // closed request, 0 for the open one below.
  EXPECT_EQ(log.FieldByName(fldClosed).AsInteger(), 1);
  EXPECT_EQ(log.FieldByName(fldTitle).AsString(), "Request 3");
  EXPECT_EQ(log.FieldByName(fldDescription).AsString(), "Text of request 3");
  // The added markers start at 0 and not at null.
  EXPECT_EQ(log.FieldByName(CustomMarkerPrefix + "1_").AsInteger(), 0);
  ASSERT_TRUE(log.FindKey({1}));   // open; a target that is no date stays as it is
  EXPECT_EQ(log.FieldByName(fldClosed).AsInteger(), 0);
  EXPECT_EQ(log.FieldByName(fldTarget).AsString(), "Release 2");
  EXPECT_TRUE(log.FieldByName(fldTargetDate).IsNull());
  // Approved changes from a boolean to a small integer: the copy must give 0 for request 1 and 1
  // for request 2.
  EXPECT_EQ(log.FieldByName(fldApproved).AsInteger(), 0);
  ASSERT_TRUE(log.FindKey({2}));   // no target
  EXPECT_TRUE(log.FieldByName(fldTargetDate).IsNull());
  EXPECT_EQ(log.FieldByName(fldApproved).AsInteger(), 1);
  log.Close();
  ASSERT_EQ(db.ReadIndexDefs(tblLog).size(), 5u);

  // LogAtt keeps only its primary index; People has the settings memo after
  // the profile; lookup tables came from the old Lookups database.
  EXPECT_EQ(db.ReadIndexDefs(tblLogAtt).size(), 1u);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogAtt)).AsInteger(), 2);
  EXPECT_EQ(FieldDef(db, tblPeople, fldSettings).DataType, ftMemo);
  EXPECT_EQ(FieldDef(db, tblPeople, fldSettings).FieldNo, FieldDef(db, tblPeople, fldProfileInfo).FieldNo + 1);
  EXPECT_EQ(FieldDef(db, tblPeople, fldLoginID).Size, 20);
  EXPECT_EQ(db.QueryValue("SELECT " + QuoteIdent(fldPerm) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                          QuoteIdent(fldLoginID) + " = 'BOSS'")
                .AsString(),
            "Admin");
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblStatus)).AsInteger(), 2);
  EXPECT_EQ(db.QueryValue("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                          QuoteIdent(fldID) + " = 2")
                .AsString(),
            "Second note");

  // The rules: server names, the priority and external-status lookups, no
  // null small integers, and the title's case kept (the answer was No).
  auto rule = [&](const std::string& column, const std::string& field) {
    // Looks up one column of the rule for a field. UPPER on both sides lets the name match
    // whatever its case.
    return db.QueryValue("SELECT " + QuoteIdent(column) + " FROM " + QuoteIdent(tblRules) + " WHERE " + "UPPER(" +
                             QuoteIdent(fldRuleFieldName) + ") = UPPER(?)",
                         {field});
  };
  EXPECT_EQ(rule(fldRuleCharCase, fldTitle).AsInteger(), 1);
  EXPECT_EQ(rule(fldRuleRequired, fldTitle).IsNull(), false);
  EXPECT_EQ(rule(fldRuleLookupTab, fldPriority).AsString(), tblPriority);
  EXPECT_EQ(rule(fldRuleCharCase, fldPriority).AsInteger(), 0);
  EXPECT_EQ(rule(fldRuleLookupTab, fldExtStatus).AsString(), tblExtStat);
  EXPECT_EQ(db.QueryValue("SELECT " + QuoteIdent(fldRuleMasterFld) + " FROM " + QuoteIdent(tblRulesReq)).AsString(),
            fldStatus);

  // The old databases are left as they were.
  TDatabase& oldLog = check.OpenDatabase("OldLog", Old.LogDir);
  // The upgrade copies out of the old tables and must not alter them: the title there is still 40
  // wide, against 60 in the new table.
  EXPECT_EQ(FieldDef(oldLog, "Log", "_Title").Size, 40);
  EXPECT_EQ(oldLog.QueryValue("SELECT COUNT(*) FROM \"Log\"").AsInteger(), 5);
}

// Runs one dialog through a series of log-ins, which also shows that a refused attempt leaves
// nothing behind for the next.
TEST_F(UpgradeTest, UpgradeStaysDisabledAndRefusedWithoutAnAdministratorsLogIn) {
  StartLevel0();
  TDialogScript script;
  script.Then([this](QDialog& dialog) {
    auto* upgrade = Child<QPushButton>(dialog, "UpdateButton");
    auto* status = Child<QLabel>(dialog, "LoginStatusLabel");
    // A wrong password and an unknown id give the same message. JOE, OLD and FAKE get past that
    // test and are stopped by group, by activity and by how the group was set.
    const struct {
      const char* Id;
      const char* Password;
      const char* Message;
    } refused[] = {
        {"BOSS", "wrong", "Unknown login id or wrong password."},
        {"NOBODY", "secret", "Unknown login id or wrong password."},
        {"JOE", "joepass", "Only a person of the Admin or System group may upgrade the database."},
        {"OLD", "oldpass", "This person is inactive."},
        {"FAKE", "fake", "The group of this person was not set by the program: it is not accepted."},
        {"", "", "Type the login id of an administrator."},
    };
    for (const auto& attempt : refused) {
      LogIn(dialog, attempt.Id, attempt.Password);
      EXPECT_FALSE(upgrade->isEnabled()) << attempt.Id;
      EXPECT_EQ(status->text().toStdString(), attempt.Message) << attempt.Id;
      // The password box is emptied after an attempt, the refused ones included.
      EXPECT_TRUE(Child<QLineEdit>(dialog, "PasswordEdit")->text().isEmpty());
    }
    // The handler itself refuses too, whatever the button showed.
    static_cast<TUpdateDBForm&>(dialog).UpdateButtonClick();
    // The handler was called directly because a click on a disabled button has no effect. It must
    // check the log-in itself instead of relying on the button.
    EXPECT_TRUE(Shown("Administrator Required"));
    // An administrator's log-in, then a failed one: the right goes again.
    LogIn(dialog, "BOSS", "secret");
    EXPECT_TRUE(upgrade->isEnabled());
    LogIn(dialog, "BOSS", "guess");
    EXPECT_FALSE(upgrade->isEnabled());
    QTest::mouseClick(Child<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
    return dialog.result();
  });
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 1);
  EXPECT_EQ(DatabaseLevel, 0);
  // Neither the level in memory nor the one in the file may move, and the new database and the old
  // settings section must be untouched as well.
  EXPECT_EQ(SettingsLevel(), 0);
  EXPECT_FALSE(DatabaseExists(Old.DatabaseDir));
  EXPECT_TRUE(Settings->SectionExists(TableAccessSection));
}

// Shows that the upgrade can be resumed: finished steps stay committed, the failing one is undone,
// and a later run finds out from the data what is still to do.
TEST_F(UpgradeTest, RunAfterAFailureFinishesTheJobAndASecondRunChangesNothing) {
  StartLevel0();
  People->Open();
  // Failures injected in the middle, each its own run; each step's work is
  // rolled back and the next run goes on from there.
  for (const std::string& failing : std::vector<std::string>{"Rebuild " + tblLogCmt, "Field Rules", "Database Level"}) {
    TDatabaseUpgrade upgrade;
    Prepare(upgrade);
    // The hook is called with the step's name after its work and before its commit, so an
    // exception here is the latest failure that can still be rolled back.
    upgrade.BeforeCommit = [&](const std::string& step) {
      if (step == failing) throw std::runtime_error("injected failure");
    };
    EXPECT_FALSE(upgrade.Run()) << failing;
    EXPECT_EQ(upgrade.FailedStep(), failing);
    EXPECT_EQ(upgrade.LastError(), "injected failure");
    // The level is raised by the last step, so an unfinished database keeps presenting itself as
    // level 0.
    EXPECT_EQ(DatabaseLevel, 0);
    EXPECT_EQ(SettingsLevel(), 0);
    if (failing == "Rebuild " + tblLogCmt) {
      // LogAtt was rebuilt in the step before and stays; the LogCmt table, created inside the
      // failed step, must be gone.
      EXPECT_TRUE(upgrade.TargetDatabase()->TableExists(tblLogAtt));
      EXPECT_FALSE(upgrade.TargetDatabase()->TableExists(tblLogCmt));
      // The table settings move at level 0 whatever failed before.
      EXPECT_FALSE(Settings->SectionExists(TableAccessSection));
    }
  }
  {
    TDatabaseUpgrade upgrade;
    Prepare(upgrade);
    ASSERT_TRUE(upgrade.Run()) << upgrade.FailedStep() << ": " << upgrade.LastError();
    // The steps finished across the three failed runs are recognised as done, which leaves the
    // level as the one step still to run.
    const auto& skipped = upgrade.StepsSkipped();
    for (const std::string& done :
         std::vector<std::string>{tblRevTable, tblLookups, "Rebuild " + tblPeople, "Rebuild " + tblLog,
                                  "Rebuild " + tblLogAtt, "Rebuild " + tblLogCmt, "Table Settings", "Field Rules"})
      EXPECT_NE(std::find(skipped.begin(), skipped.end(), done), skipped.end()) << done;
    EXPECT_EQ(upgrade.StepsDone(), (std::vector<std::string>{"Database Level"}));
    EXPECT_EQ(upgrade.TargetDatabase()->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt)).AsInteger(), 2);
  }
  EXPECT_EQ(DatabaseLevel, CurrentDatabaseLevel);
  EXPECT_EQ(SettingsLevel(), CurrentDatabaseLevel);

  // A second run: every step found done, nothing written.
  TSession check("Check");
  const std::string before = Dump(check.OpenDatabase("New", Old.DatabaseDir));
  const std::string settingsBefore = ReadText(Old.SettingsFile);
  // The write time is compared too: writing the same text again would pass the content check but
  // still count as a change.
  const auto settingsTime = fs::last_write_time(Old.SettingsFile);
  TDatabaseUpgrade again;
  Prepare(again);
  ASSERT_TRUE(again.Run()) << again.LastError();
  EXPECT_TRUE(again.StepsDone().empty());
  EXPECT_EQ(Dump(check.DatabaseByName("New")), before);
  EXPECT_EQ(ReadText(Old.SettingsFile), settingsBefore);
  EXPECT_EQ(fs::last_write_time(Old.SettingsFile), settingsTime);
}

// ---- level 1 ------------------------------------------------------------------

TEST_F(UpgradeTest, Level1PeopleGetsItsSettingsMemoInPlace) {
  // Unlike level 0, this upgrade changes the People table inside the database the session is
  // using, so the session's own table has to survive it.
  StartLevel1();
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    LogIn(dialog, "BOSS", "secret");
    QTest::mouseClick(Child<QPushButton>(dialog, "UpdateButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QProgressBar>(dialog, "progbar")->value(), 100);   // the copy's progress reached the bar
    return dialog.result();
  });
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 2);
  EXPECT_EQ(SettingsLevel(), CurrentDatabaseLevel);
  TDatabase& db = Session->DatabaseByName(MainDatabaseName);
  EXPECT_EQ(FieldDef(db, tblPeople, fldSettings).DataType, ftMemo);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople)).AsInteger(), 2);
  EXPECT_TRUE(People->Active());   // the session's People table is open again
  EXPECT_EQ(db.QueryValue("SELECT " + QuoteIdent(fldRuleLookupTab) + " FROM " + QuoteIdent(tblRules) + " WHERE " +
                              QuoteIdent(fldRuleFieldName) + " = ?",
                          {fldExtStatus})
                .AsString(),
            tblExtStat);
  // Now People has the memo: at level 1 nothing more is asked.
  DatabaseLevel = 1;
  // With the level set back, the answer 0 has to come from the People table itself, which already
  // has the memo. No script is left to answer a dialog.
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 0);
}

// A rebuild replaces the table people log in with, so a failure just before the commit must leave
// the old table with both its rows.
TEST_F(UpgradeTest, Level1PeopleRebuildThatFailsLeavesPeopleWhole) {
  StartLevel1();
  TDatabaseUpgrade upgrade;
  // FullUpgrade, the Lookups database and the target folder stay unset: the work is done in place,
  // in the main database.
  upgrade.UpgradePeople = true;
  upgrade.MainDatabase = &Session->DatabaseByName(MainDatabaseName);
  upgrade.People = People.get();
  upgrade.Settings = Settings.get();
  // Throws the engine's own error type where the level-0 test throws a standard one; both must end
  // the run with the step's name recorded.
  upgrade.BeforeCommit = [](const std::string& step) {
    if (step == "Rebuild " + tblPeople) throw EDBEngineError(DBIERR_SQLERROR, "disk trouble");
  };
  EXPECT_FALSE(upgrade.Run());
  EXPECT_EQ(upgrade.FailedStep(), "Rebuild " + tblPeople);
  TDatabase& db = *upgrade.MainDatabase;
  EXPECT_FALSE(HasFieldEitherForm(db.ReadFieldDefs(tblPeople), fldSettings));
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblPeople)).AsInteger(), 2);
  // The same object runs again once the cause is removed, so nothing kept from the failed run may
  // stand in its way.
  upgrade.BeforeCommit = nullptr;
  EXPECT_TRUE(upgrade.Run()) << upgrade.LastError();
  EXPECT_TRUE(HasFieldEitherForm(db.ReadFieldDefs(tblPeople), fldSettings));
  EXPECT_EQ(SettingsLevel(), CurrentDatabaseLevel);
}

// ---- a database on an SQL server ---------------------------------------------

// A server database loaded before the web's saved forms existed, at level
// 2: the upgrade is offered (the dialog, declined here: nothing changes);
// the upgrade makes the table with its index on the server, in the server's
// dialect, and records the current level; afterwards nothing is asked.
TEST_F(UpgradeTest, AServerDatabaseWithoutTheNewestTablesIsOfferedTheUpgradeThatMakesThem) {
  // Reported as skipped, not as failed, on a machine that lacks the driver.
  if (!fs::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  const std::string server = Folder.Path() + "/server";
  fs::create_directories(server);
  std::ofstream(server + "/" + SystemSettingsFileName) << "[Settings]\nDatabaseLevel=2\nUseSQL=1\n";
  // The kind decides the dialect and the spelling of names: the statements below address the table
  // in upper case. SQLite behind ODBC plays the server.
  SetServerKind(skOracle);
  UseSQLDatabase = true;
  // The server kind and the SQL flag are globals that TearDown does not restore. A destructor puts
  // them back even when an ASSERT leaves the test early.
  struct TPutBack {
    ~TPutBack() {
      SetServerKind(skMSSQL);
      UseSQLDatabase = false;
    }
  } putBack;
  ServerDir = server;
  DatabaseLevel = 2;
  Settings = std::make_unique<TIniMemo>(server + "/" + SystemSettingsFileName);
  SystemSettings = Settings.get();
  Session = std::make_unique<TSession>("Client");
  DefaultSession = Session.get();
  MainDatabaseName = "Main";
  TDatabase& db = Session->OpenODBCDatabase(
      MainDatabaseName, {{"DRIVER", SqliteOdbcDriverFile}, {"Database", Folder.Path() + "/server.db"}});
  // Creates the full layout except for the saved forms table, which is the state the upgrade has
  // to detect.
  for (const std::string& table : SchemaTableNames()) {
    if (!SameText(table, tblSavedForms)) {
      ASSERT_TRUE(CreateLayoutTable(db, table)) << table;
    }
  }
  ASSERT_FALSE(db.TableExists(tblSavedForms));
  People = std::make_unique<TTable>(&db);
  People->SetTableName(tblPeople);
  People->Open();

  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Upgrade Database");
    // The dialog is closed without a log-in, which counts as declined and gives the result 1
    // below.
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 1);
  EXPECT_FALSE(db.TableExists(tblSavedForms));
  EXPECT_EQ(SettingsLevel(), 2);

  // Neither FullUpgrade nor UpgradePeople is set, so what remains are the missing tables and the
  // level.
  TDatabaseUpgrade upgrade;
  upgrade.MainDatabase = &db;
  upgrade.People = People.get();
  upgrade.Settings = Settings.get();
  // A server that refuses the table: its step fails in the server's words,
  // never the statement; the level stays.
  db.ExecSQL("CREATE VIEW " + UpperCase(tblSavedForms) + " AS SELECT 1 AS ONE");
  EXPECT_FALSE(upgrade.Run());
  EXPECT_EQ(upgrade.FailedStep(), tblSavedForms);
  EXPECT_NE(upgrade.LastError().find("already exists"), std::string::npos) << upgrade.LastError();
  EXPECT_EQ(upgrade.LastError().find("CREATE"), std::string::npos) << upgrade.LastError();
  EXPECT_EQ(SettingsLevel(), 2);
  db.ExecSQL("DROP VIEW " + UpperCase(tblSavedForms));

  ASSERT_TRUE(upgrade.Run()) << upgrade.LastError();
  // The exact list shows that no table was rebuilt or copied: the step for the new table and the
  // level were enough.
  EXPECT_EQ(upgrade.StepsDone(), (std::vector<std::string>{tblSavedForms, "Database Level"}));
  EXPECT_TRUE(db.TableExists(tblSavedForms));
  // Leaves out names starting with sqlite, which SQLite gives to the indexes it makes itself, so
  // the count covers the one created by the upgrade.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND name "
                          "NOT LIKE 'sqlite%'",
                          {UpperCase(tblSavedForms)})
                .AsInteger(),
            1)
      << "its index";
  // This row is there to show later that checking an upgraded database does not create the table
  // afresh.
  db.ExecSQL("INSERT INTO " + UpperCase(tblSavedForms) + " (" + fldFormID + ", " + fldSavedAt + ") VALUES ('F1', 46000.5)");
  EXPECT_EQ(SettingsLevel(), CurrentDatabaseLevel);
  EXPECT_EQ(DatabaseLevel, CurrentDatabaseLevel);

  // An upgrade found done leaves the table and its rows.
  DatabaseLevel = 2;
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 0);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + UpperCase(tblSavedForms)).AsInteger(), 1);
}

// ---- bad input ----------------------------------------------------------------

TEST_F(UpgradeTest, MissingOldFolderIsReportedAndNothingChanges) {
  StartLevel0();
  // The session lets go of the Lookups folder before it is renamed, as would be the case had it
  // been missing from the start.
  Session->CloseDatabase(LookupDatabaseName);
  People.reset();
  fs::rename(Old.LookupsDir, Old.Server + "/Moved");
  // A table without a database takes the place of People, whose database cannot be opened any
  // more.
  TTable people;
  people.SetTableName(tblPeople);
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, people), 1);
  // The message has to contain the full path, so that the reader knows which folder to restore.
  EXPECT_NE(MessageText("Cannot Upgrade Database").find(Old.LookupsDir), std::string::npos);
  EXPECT_EQ(SettingsLevel(), 0);
  // The old folders are checked before anything is created, so not even the empty target folder
  // may exist.
  EXPECT_FALSE(fs::exists(Old.DatabaseDir));
}

// Failure caused by another session instead of an injected one. The person has to learn which step
// stopped and who holds the table.
TEST_F(UpgradeTest, TableHeldByAnotherUserFailsItsStepByNameAndARunAfterwardsFinishes) {
  StartLevel0();
  TSession other("Other");
  // The user name is set before the table is opened, because it is the name reported as the
  // holder.
  other.SetUserName("mary");
  TTable held(&other.OpenDatabase("Other", Old.LogDir));
  held.SetTableName("Log");
  held.Open();
  // Has to exist before the upgrade runs in order to catch its trace lines.
  TTraceLines trace;

  TDialogScript script;
  script.Then([](QDialog& dialog) {
    LogIn(dialog, "BOSS", "secret");
    QTest::mouseClick(Child<QPushButton>(dialog, "UpdateButton"), Qt::LeftButton);
    return dialog.result();
  });
  EXPECT_EQ(CheckDatabaseUpgrade(nullptr, nullptr, *People), 1);
  const std::string message = MessageText("Upgrade Failed");
  EXPECT_NE(message.find("\"Rebuild Log\""), std::string::npos) << message;
  EXPECT_NE(message.find("mary"), std::string::npos) << message;
  EXPECT_FALSE(Shown("Update Complete"));
  EXPECT_TRUE(trace.Contains("Step Rebuild Log failed: "));
  EXPECT_TRUE(trace.Contains("Administrator BOSS logged in"));
  EXPECT_EQ(SettingsLevel(), 0);
  EXPECT_EQ(DatabaseLevel, 0);

  // Closing the table ends the hold. The run that follows starts from what the failed one left and
  // must end with five rows, none lost or doubled.
  held.Close();
  TDatabaseUpgrade upgrade;
  Prepare(upgrade);
  ASSERT_TRUE(upgrade.Run()) << upgrade.LastError();
  EXPECT_EQ(upgrade.TargetDatabase()->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger(), 5);
}

// ---- field definitions ----------------------------------------------------------

TEST(UpgradedFieldTest, NamesTypesAndSizesOfTheNewTable) {
  EnsureDataDictionary();
  // Log selects CreateLogField instead of CreateUpgradedField. The same _Title of 40 stays 40 in
  // an ordinary table and becomes 60 in the log, while one of 50 keeps its size. Owner grows to 20
  // from 15 and from 12, booleans become small integers, and the counting ID becomes a plain
  // integer.
  const struct {
    TFieldDef Old;
    std::string Name;
    TFieldType Type;
    int Size;
    bool Log;
  } cases[] = {
      {oldlayout::F("_OWNER", ftString, 15), fldOwner, ftString, 20, false},
      {oldlayout::F("_OWNER", ftString, 12), fldOwner, ftString, 20, false},
      {oldlayout::F("_MI", ftString, 11), fldMI, ftString, 11, false},
      {oldlayout::F("_Ext_Ref_ID", ftString, 25), fldExtRefID, ftString, 25, false},
      {oldlayout::F("_Approved", ftBoolean), fldApproved, ftSmallint, 0, false},
      {oldlayout::F("_ID", ftAutoInc), fldID, ftInteger, 0, false},
      {oldlayout::F("_Title", ftString, 40), fldTitle, ftString, 40, false},
      {oldlayout::F("_Title", ftString, 40), fldTitle, ftString, 60, true},
      {oldlayout::F("_Title", ftString, 50), fldTitle, ftString, 50, true},
      {oldlayout::F("_Target", ftString, 20), fldTarget, ftString, 30, true},
      {oldlayout::F(fldStatus, ftString, 20), fldStatus, ftString, 20, false},   // already in server form
  };
  for (const auto& c : cases) {
    // A new rebuilder for each case keeps the field map free of names entered by earlier ones.
    TTableRebuilder rebuilder;
    TFieldDef dest;
    (c.Log ? CreateLogField : CreateUpgradedField)(rebuilder, dest, c.Old, 3);
    EXPECT_EQ(dest.Name, c.Name) << c.Old.Name;
    EXPECT_EQ(dest.DataType, c.Type) << c.Old.Name;
    EXPECT_EQ(dest.Size, c.Size) << c.Old.Name << " " << c.Old.Size;
    // The number passed in is taken over as it is, so the caller decides the position of the field
    // in the new table.
    EXPECT_EQ(dest.FieldNo, 3);
    // A renamed field is entered in the field map, so its values are copied.
    EXPECT_EQ(rebuilder.FieldMap.Values(c.Old.Name), c.Old.Name == c.Name ? "" : c.Name);
  }
}
