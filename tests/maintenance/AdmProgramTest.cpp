// KestroAdm run as a process: unattended runs end with their exit code (0
// done, 1 failed, 2 refused, 3 start-up or command-line error), write their
// messages to standard error and, once the log is known, to Database.log.
#include "MaintFixture.h"
#include "../ServerSite.h"

#include "AdmCommandLine.h"
#include "SingleInstance.h"

#include "data/DemoData.h"
#include "engine/Table.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <regex>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TProgramRun {
  int ExitCode = -1;
  std::string Errors;
};

TProgramRun RunAdm(const std::vector<std::string>& arguments, const QString& prefix = {}) {
  QProcess process;
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.remove("QT_QPA_PLATFORM");   // unattended runs need no display
  process.setProcessEnvironment(environment);
  const QString program = QString(KESTRO_APPS_DIR) + "/kestroadm";
  if (prefix.isEmpty()) {
    process.start(program, list);
  } else {
    QStringList prefixed = prefix.split(' ');
    const QString first = prefixed.takeFirst();
    process.start(first, prefixed + QStringList{program} + list);
  }
  TProgramRun run;
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  run.Errors = process.readAllStandardError().toStdString();
  return run;
}

class AdmProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
  }
  std::string LogFile() const { return Server.Path("Database.log"); }

  TServerFolder Server;
  std::string Folder;
};

TEST_F(AdmProgramTest, BadInputEndsWithExitCodeThreeAndAClearMessage) {
  const std::string missingIni = Server.Path("NoSettings");
  fs::create_directories(missingIni);
  const std::string notADatabase = Server.Path("Junk");
  fs::create_directories(notADatabase + "/Data");
  std::ofstream(notADatabase + "/Data/Kestro.db") << "this is no database";
  std::ofstream(notADatabase + "/KestroSys.ini") << "[Settings]\nDatabaseLevel=2\nDatabasePath=Data\n";
  struct {
    std::vector<std::string> Arguments;
    std::string Message;
  } cases[] = {
      {{"/Autorun", "/P"}, "Required Argument Missing: /P"},
      {{"/Autorun", "/Backupdir"}, "Required Argument Missing: /Backupdir"},
      {{"/Autorun", "/P", Server.Path("Missing")}, "Cannot Access directory"},
      {{"/Autorun", "/P", missingIni}, "Cannot Access file"},
      {{"/Autorun", "/Bogus", "/P", Server.Server()}, "Invalid Command Argument: /Bogus"},
      {{"/Autorun", "/P", notADatabase}, "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    const TProgramRun run = RunAdm(c.Arguments);
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_NE(run.Errors.find(c.Message), std::string::npos) << run.Errors;
  }
  EXPECT_FALSE(fs::exists(notADatabase + "/Data/Kestro.db-wal"));
  EXPECT_EQ(Server.ReadFile(notADatabase + "/Data/Kestro.db"), "this is no database") << "nothing written";
}

TEST_F(AdmProgramTest, AnUnattendedBackupEndsWithZeroAndLogsItsLines) {
  {
    TSession session;
    FillDemoData(session.OpenDatabase("Main", Folder), 10);
  }
  const TProgramRun run = RunAdm({"/Autorun", "/P", Server.Server(), "/Backupdir", Server.Path("Saved")});
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  const std::string log = Server.ReadFile(LogFile());
  EXPECT_NE(log.find(std::string(80, '-')), std::string::npos);
  EXPECT_NE(log.find("Starting Backup"), std::string::npos) << log;
  EXPECT_NE(log.find("Backup Completed"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(Server.Path("Saved/KestroDB.def")));
  // Stamped lines begin with the date and time in ISO form, as the other
  // programs write them, padded to 25 characters, then name the site.
  const std::regex stamped(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} {6}\[(.*)\] Starting Backup *$)");
  bool found = false;
  std::istringstream lines(log);
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    found = found || (std::regex_match(line, match, stamped) && match[1] == Server.Server());
  EXPECT_TRUE(found) << log;
}

// Two sites whose databases lie in their server folders, both in one parent
// folder, share the parent's Database.log: every line names its site, and a
// refusal counts its users in words that fit the count.
TEST_F(AdmProgramTest, SitesSharingARunLogAreNamedInEachLineAndOneUserIsCountedAsOne) {
  Server.Install(".");
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
  const std::string other = Server.Root() + "/Other";
  InstallDatabase(other);
  std::ofstream(other + "/" + SystemSettingsFileName, std::ios::trunc) << "[Settings]\nDatabaseLevel=2\n";
  const std::string log = Server.Root() + "/Database.log";

  // One other user on the first site: its compaction is refused.
  {
    TSession client("Client");
    client.SetUserName("jsmith");
    TTable table(&client.OpenDatabase("Main", Server.Server()));
    table.SetTableName(tblLog);
    table.Open();
    const TProgramRun run = RunAdm({"/Autorun", "/Compact", "/P", Server.Server()});
    EXPECT_EQ(run.ExitCode, 2) << run.Errors;
  }
  // The second site's backup, with a message of more than one line.
  const TProgramRun backup = RunAdm({"/Autorun", "/P", other, "/Backupdir", Server.Root() + "/Saved"});
  EXPECT_EQ(backup.ExitCode, 0) << backup.Errors;

  const std::string text = Server.ReadFile(log);
  EXPECT_NE(text.find("[" + Server.Server() + "] Cannot Compact/Repair: 1 user is active: JSMITH\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("1 users"), std::string::npos) << text;
  EXPECT_NE(text.find("[" + other + "] Backup Completed"), std::string::npos) << text;
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(line.find("[" + Server.Server() + "] ") != std::string::npos ||
                line.find("[" + other + "] ") != std::string::npos)
        << "a line that names no site: " << line;
  EXPECT_GT(count, 3) << text;
}

TEST_F(AdmProgramTest, AnUnattendedCompactionEndsWithZeroAndRecordsItsTime) {
  {
    TSession session;
    TDatabase& database = session.OpenDatabase("Main", Folder);
    FillDemoData(database, 10);
    // The claim an intake killed after filing its file left behind.
    database.CreateTable("PavletClaims", {{"Claim", ftString, 120, true, 1}, {"ReqID", ftInteger, 0, false, 2}},
                         {{"", "Claim", ixPrimary | ixUnique}});
    database.ExecSQL(
        "INSERT INTO PavletClaims (Claim, ReqID) VALUES ('999999-00000000deadbeef~0123456789abcdef.5', 1)");
  }
  const TProgramRun run = RunAdm({"/Autorun", "/Compact", "/P", Server.Server()});
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  {
    TSession session;
    EXPECT_EQ(session.OpenDatabase("Main", Folder).QueryValue("SELECT COUNT(*) FROM PavletClaims").AsInteger(), 0);
  }
  const std::string log = Server.ReadFile(LogFile());
  EXPECT_NE(log.find("Starting Compact/Repair"), std::string::npos) << log;
  EXPECT_NE(log.find("Compact/Repair Completed"), std::string::npos) << log;
  EXPECT_NE(Server.ReadFile(Server.Ini()).find("LastCompact="), std::string::npos);
  // Repair only: no compaction, LastCompact not written.
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
  const TProgramRun repair = RunAdm({"/A", "/R", "/P", Server.Server()});
  EXPECT_EQ(repair.ExitCode, 0) << repair.Errors;
  EXPECT_NE(Server.ReadFile(LogFile()).find("Repair Completed"), std::string::npos);
  EXPECT_EQ(Server.ReadFile(Server.Ini()).find("LastCompact="), std::string::npos);
}

// With the SQL database in use and its driver missing, the start ends with a
// clear message (the backup and compaction of a server are the server's own).
TEST_F(AdmProgramTest, TheSQLDatabaseInUseIsNotBackedUp) {
  Server.WriteIni("[Settings]\nDatabaseLevel=2\nUseSQL=1\n[MSSQL]\nServerName=nowhere\nOdbcDriver=NoSuchDriver\n");
  const TProgramRun run = RunAdm({"/Autorun", "/P", Server.Server()});
  EXPECT_EQ(run.ExitCode, 3) << run.Errors;
  EXPECT_NE(run.Errors.find("The SQL client is not installed"), std::string::npos) << run.Errors;
}

// On a folder that works on the server an unattended backup or compaction is
// refused (exit code 2) in words, on standard error and in the run log, whose
// every line ends with a line end.
TEST_F(AdmProgramTest, AnUnattendedRunOnTheServerIsRefusedAndLogged) {
  if (!std::filesystem::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  MoveSiteToStandInServer(Server.Server(), Server.Root() + "/standin.db", Server.Install("Database"));
  SetServerKind(0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/Autorun", "/P", Server.Server()},
        std::vector<std::string>{"/Autorun", "/Compact", "/P", Server.Server()}}) {
    SCOPED_TRACE(arguments[1]);
    const TProgramRun run = RunAdm(arguments);
    EXPECT_EQ(run.ExitCode, 2) << run.Errors;
    EXPECT_NE(run.Errors.find("back it up and compact it with the server's own tools"), std::string::npos)
        << run.Errors;
    const std::string log = Server.ReadFile(LogFile());
    EXPECT_NE(log.find("back it up and compact it with the server's own tools"), std::string::npos) << log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
  }
}

// SQL settings that cannot connect end the start with their own message
// before any driver is asked.
TEST_F(AdmProgramTest, SQLSettingsThatCannotConnectEndTheStart) {
  for (const char* sql : {"[MSSQL]\nUserName=sa\n", "DriverType=4\n[MSSQL]\nServerName=SRV\n"}) {
    SCOPED_TRACE(sql);
    Server.WriteIni(std::string("[Settings]\nDatabaseLevel=2\nUseSQL=1\n") + sql);
    const TProgramRun run = RunAdm({"/Autorun", "/P", Server.Server()});
    EXPECT_EQ(run.ExitCode, 3) << run.Errors;
    EXPECT_NE(run.Errors.find("SQL settings are not valid or not initialized."), std::string::npos) << run.Errors;
  }
}

TEST_F(AdmProgramTest, AnUnwritableBackupFolderFailsTheRun) {
  std::ofstream(Server.Path("AFile")) << "x";
  const TProgramRun run = RunAdm({"/Autorun", "/P", Server.Server(), "/Backupdir", Server.Path("AFile/Sub")});
  EXPECT_EQ(run.ExitCode, 1) << run.Errors;
  EXPECT_NE(run.Errors.find("Backup Failed"), std::string::npos) << run.Errors;
  EXPECT_EQ(Server.ReadFile(Server.Path("AFile")), "x");
  EXPECT_NE(Server.ReadFile(LogFile()).find("Backup Failed"), std::string::npos);
}

// Other sessions hold Log: an unattended compaction or repair is refused (2)
// and touches nothing; the refusal names every user on standard error and,
// as one line, in the run log (the window's box names five and counts the
// rest).
TEST_F(AdmProgramTest, ACompactionIsRefusedWhileOtherUsersAreConnected) {
  const std::vector<std::string> names = {"jsmith", "ann", "bob", "carol", "dave", "erin"};
  std::vector<std::unique_ptr<TSession>> clients;
  std::vector<std::unique_ptr<TTable>> logs;
  for (const std::string& name : names) {
    clients.push_back(std::make_unique<TSession>("Client"));
    clients.back()->SetUserName(name);
    logs.push_back(std::make_unique<TTable>(&clients.back()->OpenDatabase("Main", Folder)));
    logs.back()->SetTableName(tblLog);
    logs.back()->Open();
  }
  const std::string ini = Server.ReadFile(Server.Ini());
  for (const std::string operation : {"/Compact", "/Repair"}) {
    SCOPED_TRACE(operation);
    fs::remove(LogFile());
    const TProgramRun run = RunAdm({"/Autorun", operation, "/P", Server.Server()});
    EXPECT_EQ(run.ExitCode, 2) << run.Errors;
    EXPECT_NE(run.Errors.find("6 network connections: JSMITH, ANN, BOB, CAROL, DAVE, ERIN"), std::string::npos)
        << run.Errors;
    EXPECT_EQ(Server.ReadFile(Server.Ini()), ini);
    const std::string log = Server.ReadFile(LogFile());
    const std::string caption = operation == std::string("/Compact") ? "Compact/Repair" : "Repair";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Cannot " + caption + ": 6 users are active: JSMITH, ANN, BOB, CAROL, DAVE, ERIN\n"),
              std::string::npos)
        << log;
  }
}

// A repair of a copy with overwritten pages: the rows it could not read are
// lost, and the unattended run says so on standard error (how many of which
// table, where the damaged file is kept) and ends with exit code 1, never
// "successfully repaired" and 0.
TEST_F(AdmProgramTest, ARepairThatLosesRowsSaysHowManyAndEndsWithOne) {
  {
    TSession session;
    FillDemoData(session.OpenDatabase("Main", Folder), 400);
  }
  const std::string file = Folder + "/Kestro.db";
  std::map<int64_t, std::string> before;
  {
    TRawDatabase raw(file, false);
    raw.Value("PRAGMA wal_checkpoint(TRUNCATE)");
    before = raw.RowsById(tblLog);
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 8u);
    DamagePage(file, pages[pages.size() / 3], raw.PageSize());
    DamagePage(file, pages[pages.size() * 2 / 3], raw.PageSize());
  }
  const TProgramRun run = RunAdm({"/Autorun", "/Repair", "/P", Server.Server()});
  EXPECT_EQ(run.ExitCode, 1) << run.Errors;
  const auto after = TRawDatabase(file).RowsById(tblLog);
  ASSERT_LT(after.size(), before.size());
  const size_t lost = before.size() - after.size();
  EXPECT_NE(run.Errors.find("Rows Lost: The " + tblLog + " table was repaired, but " + std::to_string(lost) +
                            (lost == 1 ? " row" : " rows") + " of it could not be read"),
            std::string::npos)
      << run.Errors;
  EXPECT_NE(run.Errors.find(Folder + "/BadTable/" + tblLog + ".DB"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("No backup of the database is recorded"), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Errors.find("successfully repaired"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("Repair Failed"), std::string::npos) << run.Errors;
  EXPECT_NE(Server.ReadFile(LogFile()).find("Repair Failed"), std::string::npos);
}

// Two sites whose databases lie in their server folders, side by side: both
// back up by default into the parent's "Backup". The second site's
// unattended backup refuses to replace the first site's (exit code 2),
// naming both, and leaves it as it was.
TEST_F(AdmProgramTest, TwoSitesSideBySideNeverReplaceEachOthersBackup) {
  Server.Install(".");
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
  const std::string other = Server.Root() + "/Other";
  InstallDatabase(other);
  std::ofstream(other + "/" + SystemSettingsFileName, std::ios::trunc) << "[Settings]\nDatabaseLevel=2\n";
  const std::string backup = Server.Root() + "/Backup";

  const TProgramRun first = RunAdm({"/Autorun", "/P", Server.Server()});
  ASSERT_EQ(first.ExitCode, 0) << first.Errors;
  const std::string saved = Server.ReadFile(backup + "/Database/Kestro.db");
  ASSERT_FALSE(saved.empty());

  const TProgramRun second = RunAdm({"/Autorun", "/P", other});
  EXPECT_EQ(second.ExitCode, 2) << second.Errors;
  EXPECT_NE(second.Errors.find("holds the backup of another site (" + Server.Server() + "); this site is " + other),
            std::string::npos)
      << second.Errors;
  EXPECT_EQ(Server.ReadFile(backup + "/Database/Kestro.db"), saved);
  EXPECT_EQ(Server.ReadFile(other + "/" + SystemSettingsFileName).find("LastBackup"), std::string::npos);
  // Given a folder of its own, the second site backs up.
  const TProgramRun own = RunAdm({"/Autorun", "/P", other, "/Backupdir", Server.Root() + "/OtherBackup"});
  EXPECT_EQ(own.ExitCode, 0) << own.Errors;
}

// A second copy for the same server folder is refused while the first runs.
TEST_F(AdmProgramTest, ASecondCopyIsRefused) {
  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  first.setProcessEnvironment(environment);
  first.start(QString(KESTRO_APPS_DIR) + "/kestroadm", {"/P", QString::fromStdString(Server.Server())});
  ASSERT_TRUE(first.waitForStarted());
  // The second copy starts once the first holds the folder's lock: started
  // earlier, its own run could hold the lock while the first one starts.
  QLockFile lock(QDir::temp().filePath(TSingleInstance(Server.Server()).Name() + ".lock"));
  qint64 holder = 0;
  QString host, application;
  for (int wait = 0; wait < 600 && !(lock.getLockInfo(&holder, &host, &application) && holder == first.processId());
       ++wait)
    QThread::msleep(100);
  ASSERT_EQ(holder, first.processId()) << "the first copy never took its lock";
  const TProgramRun second = RunAdm({"/Autorun", "/P", Server.Server(), "/Backupdir", Server.Path("Saved")});
  first.kill();
  first.waitForFinished();
  EXPECT_EQ(second.ExitCode, 2) << second.Errors;
  EXPECT_NE(second.Errors.find("already running"), std::string::npos) << second.Errors;
}

// An OS user who cannot write the server folder and its settings file is
// refused (2) with a clear message.
TEST_F(AdmProgramTest, AUserWhoCannotWriteTheServerFolderIsRefused) {
  QString prefix;
  if (geteuid() == 0) {
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv is needed to run as another user";
    prefix = setpriv + " --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(Server.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(Server.Server(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::permissions(Server.Ini(), fs::perms::owner_write, fs::perm_options::remove);
  }
  const TProgramRun run = RunAdm({"/Autorun", "/P", Server.Server()}, prefix);
  fs::permissions(Server.Server(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(run.ExitCode, 2) << run.Errors;
  EXPECT_NE(run.Errors.find("needs the right to write the server folder"), std::string::npos) << run.Errors;
}

TEST(AdmCommandLineTest, StartPages) {
  struct {
    std::vector<std::string> Arguments;
    bool UseSQL;
    int Page;
  } cases[] = {
      {{}, false, pgBackup},
      {{"/T", "1"}, false, pgBackup},
      {{"/T", "2"}, false, pgCompact},
      {{"/tab", "3"}, false, pgShutdown},
      {{"/T", "0"}, false, pgBackup},
      {{"/T", "4"}, false, pgBackup},
      {{"/T", "-1"}, false, pgBackup},
      {{"/T", "x"}, false, pgBackup},
      {{"/Compact", "/T", "3"}, false, pgCompact},
      {{"/R"}, false, pgCompact},
      {{"/T", "1"}, true, pgShutdown},
      {{"/T", "2"}, true, pgShutdown},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"kestroadm"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TAdmOptions options = ParseAdmCommandLine(arguments);
    EXPECT_EQ(StartPage(options, c.UseSQL), c.Page) << (c.Arguments.empty() ? "" : c.Arguments.back());
  }
  const TAdmOptions repair = ParseAdmCommandLine({"kestroadm", "/REPAIR", "/s", "/d", "/M", "Other.ini"});
  EXPECT_TRUE(repair.Compact);
  EXPECT_TRUE(repair.RepairOnly);
  EXPECT_TRUE(repair.StopOnError);
  EXPECT_TRUE(repair.Daily);
  EXPECT_EQ(repair.SettingsFile, "Other.ini");
  EXPECT_TRUE(repair.BadSwitches.empty());
}

}   // namespace

#include "maintenance/Exec.h"

namespace {

// The launcher's failure codes, and a program that starts.
TEST(ExecTest, FailuresGiveTheLaunchersCodesAndAProgramStarts) {
  TServerFolder folder;
  std::ofstream(folder.Path("plain.txt")) << "text";
  std::ofstream(folder.Path("noexec.sh")) << "#!/bin/sh\n";
  std::ofstream(folder.Path("notaprogram")) << "just words";
  fs::permissions(folder.Path("notaprogram"), fs::perms::owner_exec, fs::perm_options::add);
  struct {
    std::string Program;
    int Reason;
    std::string Message;
  } cases[] = {
      {"no-such-program-kestro", 2, "File Not Found"},
      {folder.Path("Missing/prog"), 3, "Path Not Found"},
      {folder.Path("noexec.sh"), 5, "Sharing Violation"},   // no execute right
      {folder.Path("notaprogram"), 11, "Invalid File"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    TExec exec;
    exec.ProgName = c.Program;
    exec.Execute();
    EXPECT_EQ(exec.Returncode(), 1);
    EXPECT_EQ(exec.Reasoncode(), c.Reason);
    EXPECT_EQ(exec.Message(), c.Message);
  }
  TExec exec;
  exec.ProgName = "true";
  exec.ProgParams = {"one argument with blanks"};
  exec.Execute();
  EXPECT_EQ(exec.Returncode(), 0) << exec.Message();
  EXPECT_GT(exec.Instance(), 0);
}

}   // namespace
