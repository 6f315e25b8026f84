/*
 * Checks that SQL server settings are written, read back and used to connect, and that the active
 * database switches between Standard and SQL when it may. The first fixture calls the settings
 * functions directly on a temporary server folder; the second drives the same functions through
 * the utility's form, with a dialog service that answers questions and records them. The settings
 * file is the state both share: connecting writes it, an upload marks it loaded, and a switch
 * flips its use-SQL flag. The page tests therefore run in that order, then look at the file, the
 * recorded dialogs or the server itself to see what happened.
 */
#include "AdmTestSupport.h"

#include "data/Crypt.h"
#include "data/SQLConnect.h"
#include "data/VeskSQL.h"
#include "engine/Table.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/SQLSettings.h"

namespace {

// Gives each test its own server folder with a minimal settings file. That file has no driver
// section and no upload mark, so a test that needs either has to write it first.
class SQLSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Server.WriteIni("[Settings]\nDatabaseLevel=2\n"); }
  // The settings tests change the global server kind, so it goes back to 0 here; otherwise a test
  // that ends on kind 1 would hand it to the next one.
  void TearDown() override { SetServerKind(0); }
  // Declared ahead of Server, so it is constructed before the folder and destroyed after it.
  TSavedStartupGlobals Saved;
  TServerFolder Server;
};

TEST_F(SQLSettingsTest, WrittenKeysReadBackWithTheDatabaseNameAndAnEncipheredPassword) {
  TIniMemo settings(Server.Ini());
  // Both kinds go through the same file. On the second pass the MSSQL section is already there, so
  // the Driver and DriverType checks also show that those keys moved on to the new kind.
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    TAdmSQLConnect written;
    written.Kind = kind;
    written.DatabaseName = SQLConnectDatabaseName;
    written.HostName = kind == 0 ? "ws01" : "";
    written.ServerName = "srv";
    written.UserName = "sa";
    written.Password = "top-secret";
    written.WriteSettings(settings);
    const std::string section = kind == 0 ? "MSSQL" : "ORACLE";
    const std::string text = Server.ReadFile(Server.Ini());
    EXPECT_NE(text.find("Driver=" + section), std::string::npos) << text;
    EXPECT_NE(text.find("DriverType=" + std::to_string(kind)), std::string::npos);
    // The name is spelled out here instead of using the constant, so a changed constant fails the
    // test.
    EXPECT_NE(text.find("DatabaseName=Pelmora_Kestro_SQL_"), std::string::npos);
    EXPECT_EQ(text.find("top-secret"), std::string::npos) << "the password is stored enciphered";
    // Together with the search above this pins both sides: the plain password is absent from the
    // file, yet the stored hex deciphers back to it.
    EXPECT_EQ(DecryptHex(settings.ReadString(section, "Password", "")), "top-secret");

    TAdmSQLConnect read;
    read.ReadSettings(settings);
    EXPECT_EQ(read.Kind, kind);
    // Reading the settings has a side effect: the global kind has to follow the kind that was
    // read.
    EXPECT_EQ(ServerKind, kind);
    EXPECT_EQ(read.DriverName(), section);
    EXPECT_EQ(read.DatabaseName, "Pelmora_Kestro_SQL_");
    EXPECT_EQ(read.ServerName, "srv");
    EXPECT_EQ(read.Password, "top-secret");
  }
}

TEST_F(SQLSettingsTest, AnAbsentDatabaseNameReadsEmptyAndDriverTypeAbsentReadsMSSQL) {
  // The two sections hold different server names and there is no DriverType, so reading "one"
  // shows that the MSSQL section was picked.
  Server.WriteIni("[MSSQL]\nServerName=one\n[ORACLE]\nServerName=two\n");
  TIniMemo settings(Server.Ini());
  TAdmSQLConnect read;
  read.ReadSettings(settings);
  EXPECT_EQ(read.Kind, 0);
  EXPECT_EQ(read.ServerName, "one");
  EXPECT_EQ(read.DatabaseName, "");
}

TEST_F(SQLSettingsTest, AFailedSettingsWriteIsReportedAndLeavesTheFileAndTheStoreAsTheyWere) {
  TIniMemo settings(Server.Ini());
  const std::string before = Server.ReadFile(Server.Ini());
  TAdmSQLConnect written;
  written.ServerName = "srv";
  written.UserName = "sa";
  {
    // The block ends the obstruction before the file is compared and written again below.
    TBlockedSettingsWrite blocked(Server.Ini());
    EXPECT_THROW(written.WriteSettings(settings), EIniMemoError);
    // No users are passed and Standard is the target, so a refusal is not what is expected here;
    // the exception type tells the failed write apart from EActiveDatabaseRefused.
    EXPECT_THROW(SetActiveDatabase(settings, false, 0, ""), EIniMemoError);
  }
  EXPECT_EQ(Server.ReadFile(Server.Ini()), before);
  // Nothing was left pending for a later write to save.
  settings.WriteString("Other", "Key", "1");
  // "srv" was the server name in the failed write and is not in the file from SetUp, so finding it
  // here would mean the later save carried the failed values along.
  EXPECT_EQ(Server.ReadFile(Server.Ini()).find("srv"), std::string::npos);
}

// The stand-in server: Connect opens it; a missing driver or an empty server
// name gives a clear error without the password.
TEST_F(SQLSettingsTest, ConnectOpensTheServerAndReportsAMissingDriverWithoutThePassword) {
  // GTEST_SKIP returns from the test body, so nothing below runs without the driver.
  if (!SetUpSqliteOdbc(Server.Root())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  TSession session;
  TAdmSQLConnect connect;
  connect.ServerName = "local";
  connect.UserName = "sa";
  connect.Password = "top-secret";
  connect.OdbcDriver = "KestroSQLite";
  connect.ServerDatabase = Server.Root() + "/server.db";
  connect.DatabaseName = SQLConnectDatabaseName;
  TDatabase& database = connect.Connect(session);
  EXPECT_TRUE(database.IsSQLBased());
  EXPECT_EQ(database.DatabaseName(), "Pelmora_Kestro_SQL_");
  // A computed value shows that statements really run on the connection, beyond its having been
  // opened.
  EXPECT_EQ(database.QueryValue("SELECT 6 * 7").AsInteger(), 42);

  // The same object is reused with the password still set, which gives the search in the error
  // text something to find if it leaked.
  connect.OdbcDriver = "NoSuchDriver";
  try {
    connect.Connect(session);
    // Reached when no exception was thrown. An exception of another type passes the handler below
    // and is reported by the test framework.
    ADD_FAILURE() << "a missing driver connected";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSQLCLIENT);
    EXPECT_EQ(std::string(e.what()).find("top-secret"), std::string::npos);
  }
  // An incomplete setting raises ESQLSettingsError, while a driver problem raises EDBEngineError,
  // so callers can tell the two apart.
  TAdmSQLConnect empty;
  EXPECT_THROW(empty.Connect(session), ESQLSettingsError);
}

// Switching the active database: refused while another session uses Log (the
// utility's own use never counts), refused for SQL before an upload completed.
TEST_F(SQLSettingsTest, SwitchingTheActiveDatabaseIsRefusedWhileOtherUsersAreConnected) {
  const std::string folder = Server.Install("Database");
  TIniMemo settings(Server.Ini());
  TSession own("KestroAdm");
  TDatabase& database = own.OpenDatabase("Main", folder);
  TTable ownLog(&database);
  ownLog.SetTableName(tblLog);
  // Log is held open here on purpose: the count of 0 below has to come from leaving out this
  // session, not from an unused table.
  ownLog.Open();
  EXPECT_EQ(CountActiveUsers(database).Count, 0) << "the utility's own session";
  EXPECT_EQ(CountActiveUsers(database).Text, "No network connections\r");

  TSession other("Client");
  // The name is given in lower case and comes back as JSMITH in the text checked below.
  other.SetUserName("jsmith");
  TDatabase& otherDatabase = other.OpenDatabase("Main", folder);
  TTable otherLog(&otherDatabase);
  otherLog.SetTableName(tblLog);
  otherLog.Open();
  const TActiveUsers users = CountActiveUsers(database);
  EXPECT_EQ(users.Count, 1);
  EXPECT_EQ(users.Text, "1 network connection: JSMITH\r");
  const std::string before = Server.ReadFile(Server.Ini());
  // SetActiveDatabase receives the user count and text as arguments, so a caller has to take them
  // with CountActiveUsers just before the call. The comparison after it shows that a refusal
  // writes nothing.
  EXPECT_THROW(SetActiveDatabase(settings, false, users.Count, users.Text), EActiveDatabaseRefused);
  EXPECT_EQ(Server.ReadFile(Server.Ini()), before);
  otherLog.Close();

  EXPECT_THROW(SetActiveDatabase(settings, true, 0, ""), EActiveDatabaseRefused) << "not uploaded yet";
  // Setting this mark is the one change between the refused call above and the same call below,
  // which now succeeds.
  settings.WriteInteger("Settings", "SQLLoaded", 1);
  SetActiveDatabase(settings, true, 0, "");
  EXPECT_TRUE(ReadUseSQL(settings));
  SetActiveDatabase(settings, false, 0, "");
  EXPECT_FALSE(ReadUseSQL(settings));
}

// Six names is the smallest list that leaves a rest: five are shown and 6 - 5 = 1 is counted as "1
// more"; eight names leave 3. Each text ends with a carriage return, also the one for an empty
// list.
TEST(ConnectionTextTest, ListsTheFirstFiveNamesAndCountsTheRest) {
  EXPECT_EQ(ConnectionText({}), "No network connections\r");
  EXPECT_EQ(ConnectionText({"A", "B"}), "2 network connections: A,B\r");
  EXPECT_EQ(ConnectionText({"A", "B", "C", "D", "E", "F"}), "6 network connections: A,B,C,D,E and 1 more\r");
  EXPECT_EQ(ConnectionText({"A", "B", "C", "D", "E", "F", "G", "H"}), "8 network connections: A,B,C,D,E and 3 more\r");
}

}   // namespace

#include "AdmRun.h"
#include "Backform.h"

#include "data/DemoData.h"
#include "maintenance/Upload.h"
#include "platform/DialogService.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The SQL Setup page against the stand-in server: Connect writes the
// settings, the upload makes SQL choosable, the switch is refused while
// another user is connected and otherwise rebuilds the page list.
class SQLPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, but TearDown still runs, so TearDown has to cope
    // with a setup that stopped here.
    if (!SetUpSqliteOdbc(Server.Root())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    Folder = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
    {
      // The session ends with this block, so the one that filled the data is gone before a test
      // starts the utility and counts users.
      TSession session;
      FillDemoData(session.OpenDatabase("Main", Folder), 15);
    }
    InstallDialogService(&Dialogs);
    Dialogs.SetMessageAnswer(mrYes);
  }
  void TearDown() override {
    // Dialogs is a member and is destroyed after TearDown, so the installed pointer has to be
    // cleared first or it would dangle.
    InstallDialogService(nullptr);
    SetServerKind(0);
  }
  // Looks through the calls recorded since the last ClearCalls for an exact caption. Clear the
  // calls before the click under test, or an earlier dialog can satisfy the check.
  bool Reported(const std::string& caption) const {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == caption) return true;
    return false;
  }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  std::string Folder;
  TNullDialogService Dialogs;
};

TEST_F(SQLPageTest, ConnectUploadAndSwitchTheActiveDatabase) {
  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  // The form is built on run, so run is declared first and outlives it.
  TBackupForm form(run);
  form.SelectPage(pgSQL);
  EXPECT_EQ(form.ConnectedEdit->text().toStdString(), "Not Connected");
  EXPECT_FALSE(form.DoitButton->isEnabled());
  EXPECT_FALSE(form.SQLBtn->isEnabled()) << "no upload yet";
  EXPECT_FALSE(form.TestConnectBtn->isEnabled()) << "settings not complete";

  form.ServerTypeCombo->setCurrentIndex(1);
  EXPECT_FALSE(form.SQLHostEdit->isVisible() && form.SQLHostEdit->isVisibleTo(&form)) << "no host for Oracle";
  form.SQLServerEdit->setText("local");
  form.SQLUserEdit->setText("kestro");
  form.SQLPassEdit->setText("pw");
  form.SQLDriverEdit->setText("KestroSQLite");
  form.SQLDatabaseEdit->setText(QString::fromStdString(Server.Root() + "/server.db"));
  form.RefreshSQLPage(true);
  // click() does nothing on a disabled button, so this assertion stops the test here instead of
  // letting later checks fail for an unclear reason.
  ASSERT_TRUE(form.TestConnectBtn->isEnabled());
  form.TestConnectBtn->click();
  EXPECT_EQ(form.ConnectedEdit->text().toStdString(), "Connected");
  const std::string ini = Server.ReadFile(Server.Ini());
  EXPECT_NE(ini.find("Driver=ORACLE"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DatabaseName=Pelmora_Kestro_SQL_"), std::string::npos) << ini;
  ASSERT_TRUE(form.DoitButton->isEnabled());

  form.DoitButton->click();   // Upload SQL DB
  // The checks below read the flags through this object after the form has changed them, so they
  // rely on it seeing writes made elsewhere.
  TIniMemo settings(Server.Ini());
  EXPECT_TRUE(ReadSQLLoaded(settings));
  EXPECT_NE(Server.ReadFile(Server.Path("Database.log")).find("Upload Completed"), std::string::npos);
  EXPECT_TRUE(form.SQLBtn->isEnabled());

  // Another user: the switch is refused and nothing is written.
  {
    TSession client("Client");
    client.SetUserName("jsmith");
    TTable log(&client.OpenDatabase("Main", Folder));
    log.SetTableName(tblLog);
    log.Open();
    Dialogs.ClearCalls();
    form.SQLBtn->click();
    EXPECT_TRUE(Reported("Cannot Change Active Database"));
    EXPECT_FALSE(ReadUseSQL(settings));
    EXPECT_FALSE(form.UseSQLNow());
  }
  // The client session and its open Log table ended with the block above, so the click that was
  // just refused now goes through.
  form.SQLBtn->click();
  EXPECT_TRUE(ReadUseSQL(settings));
  // While SQL is active the Backup and Compact pages leave the list; switching back to Standard
  // brings them back.
  EXPECT_EQ(form.ListedPages(), (std::vector<int>{pgShutdown, pgSQL}));
  EXPECT_FALSE(form.DoitButton->isEnabled()) << "no upload over the data in use";
  form.StandardBtn->click();
  EXPECT_FALSE(ReadUseSQL(settings));
  EXPECT_EQ(form.ListedPages(), (std::vector<int>{pgBackup, pgCompact, pgShutdown, pgSQL}));
}

// Work done in the Standard database after the upload: the SQL button's
// question says so; No changes nothing, Yes uploads again (without asking to
// replace) and then switches, so the work reaches the SQL database.
TEST_F(SQLPageTest, TheSwitchAfterLaterWorkUploadsAgainFirst) {
  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  TBackupForm form(run);
  form.SelectPage(pgSQL);
  form.ServerTypeCombo->setCurrentIndex(1);
  form.SQLServerEdit->setText("local");
  form.SQLUserEdit->setText("kestro");
  form.SQLPassEdit->setText("pw");
  form.SQLDriverEdit->setText("KestroSQLite");
  form.SQLDatabaseEdit->setText(QString::fromStdString(Server.Root() + "/server.db"));
  form.RefreshSQLPage(true);
  form.TestConnectBtn->click();
  ASSERT_TRUE(form.DoitButton->isEnabled());
  form.DoitButton->click();
  TIniMemo settings(Server.Ini());
  // The first upload has to be complete here, because the row added next must count as work done
  // after it.
  ASSERT_TRUE(ReadSQLLoaded(settings));

  // A request saved in the Standard database after the upload.
  TDatabase& standard = *run.MainDatabase();
  const std::string changes = QuoteIdent(standard.StoredTableName(tblLogChg));
  // One above the highest change number, so if that were 40 the new row would get 41. The value
  // also serves as the key by which the row is looked up on the server at the end. It needs at
  // least one row, since MAX over an empty table is NULL.
  const int64_t next =
      standard.QueryValue("SELECT MAX(" + QuoteIdent(fldChangeID) + ") + 1 FROM " + changes).AsInteger();
  standard.ExecSQL("INSERT INTO " + changes + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) + ", " +
                       QuoteIdent(fldChangeInfo) + ") VALUES (1, ?, 'Edited after the upload')",
                   {TValue(next)});
  // Returns the text of the first recorded question with this caption, or an empty string when it
  // was not asked, which then fails the comparison.
  auto question = [&]() -> std::string {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == "Set SQL Database Active") return call.Text;
    return {};
  };

  Dialogs.SetMessageAnswer(mrNo);
  Dialogs.ClearCalls();
  form.SQLBtn->click();
  // rfind from position 0 can match only at the very start, so a result of 0 means the text begins
  // with this passage.
  EXPECT_EQ(question().rfind("Do you want to set Kestro to use the SQL database?\r\r"
                             "The Standard database changed after the last upload.",
                             0),
            0u)
      << question();
  EXPECT_FALSE(ReadUseSQL(settings));
  EXPECT_FALSE(form.UseSQLNow());
  // The marked choice has to agree with the file: after No, Standard stays marked although the SQL
  // button was clicked.
  EXPECT_TRUE(form.StandardBtn->isChecked());

  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.ClearCalls();
  form.SQLBtn->click();
  EXPECT_FALSE(Reported("Confirm Database Replace")) << "the question already said it";
  EXPECT_TRUE(ReadUseSQL(settings));
  EXPECT_TRUE(form.UseSQLNow());
  // The result is checked through a separate session, connected with the settings read back from
  // the file, so it shows what a newly started program would find.
  TSession check;
  TAdmSQLConnect connection;
  connection.ReadSettings(settings);
  TDatabase& server = connection.Connect(check);
  EXPECT_EQ(server.QueryValue("SELECT COUNT(*) FROM LOGCHG WHERE " + ToSQLName(fldChangeID) + " = ?", {TValue(next)})
                .AsInteger(),
            1)
      << "the later work was uploaded before the switch";
}

}   // namespace

#include "../ServerSite.h"
#include "data/Bookkeeping.h"

#include <QLabel>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace {

// Matches anywhere in the text, unlike the rfind comparisons with position 0, which require it at
// the start.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The utility started again on a folder that works on the server: the SQL
// Setup page shows the connection the settings file holds, connected; the
// users connected to the server count on the Shutdown page and keep the
// folder from being switched back; once they are gone, "Standard" names
// the work that exists only on the server before it switches.
TEST_F(SQLPageTest, TheUtilityStartedAgainOnTheServerShowsItsConnectionAndItsUsers) {
  const std::string serverFile = Server.Root() + "/standin.db";
  MoveSiteToStandInServer(Server.Server(), serverFile, Folder);
  // Resets the global kind after the move, so that the Oracle entry expected in the form below has
  // to come from the settings file and not from a leftover value.
  SetServerKind(0);
  TSession clientSession("Client");
  TDatabase& client = clientSession.OpenODBCDatabase("Client", StandInConnection(serverFile).OdbcAttributes());
  const int64_t lastChange = client.QueryValue("SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM LOGCHG").AsInteger();
  // Adds a change for request 9001 straight on the server, after the move, so the Standard
  // database has no copy. The question checked further down must name this request.
  client.ExecSQL("INSERT INTO LOGCHG (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) + ", " +
                     QuoteIdent(fldChangeInfo) + ") VALUES (9001, ?, 'Added on the server')",
                 {TValue(lastChange + 1)});
  std::string previous;
  RecordLogin(client, "jsmith-pc", "JSMITH", previous);

  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  TBackupForm form(run);
  form.SelectPage(pgSQL);
  EXPECT_EQ(form.ServerTypeCombo->currentIndex(), 1);
  EXPECT_EQ(form.SQLServerEdit->text().toStdString(), "standin");
  EXPECT_EQ(form.SQLUserEdit->text().toStdString(), "kestro");
  EXPECT_EQ(form.SQLPassEdit->text().toStdString(), "stand-in-password");
  EXPECT_EQ(form.SQLDatabaseEdit->text().toStdString(), serverFile);
  EXPECT_EQ(form.ConnectedEdit->text().toStdString(), "Connected");
  EXPECT_TRUE(form.SQLBtn->isChecked());
  EXPECT_TRUE(form.TestConnectBtn->isEnabled());
  EXPECT_TRUE(Holds(form.TitlePanel->text().toStdString(), "standin")) << form.TitlePanel->text().toStdString();

  const TActiveUsers users = run.ActiveUsers();
  EXPECT_EQ(users.Names, (std::vector<std::string>{"JSMITH"}));
  TIniMemo settings(Server.Ini());
  // The answer is Yes, so the switch that fails below was stopped by the connected user and not by
  // the dialog answer.
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.ClearCalls();
  form.StandardBtn->click();
  EXPECT_TRUE(Reported("Cannot Change Active Database"));
  EXPECT_TRUE(ReadUseSQL(settings)) << "refused while JSMITH works on the server";

  // Uses the same machine and user names as the login above; with that user gone the click gets as
  // far as the question.
  RecordLogout(client, "jsmith-pc", "JSMITH");
  auto question = [&]() -> std::string {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == "Set Standard Database Active") return call.Text;
    return {};
  };
  Dialogs.SetMessageAnswer(mrNo);
  Dialogs.ClearCalls();
  form.StandardBtn->click();
  EXPECT_TRUE(Holds(question(), "work request 9001")) << question();
  EXPECT_TRUE(Holds(question(), "exists only in the SQL database")) << question();
  EXPECT_TRUE(ReadUseSQL(settings));
  Dialogs.SetMessageAnswer(mrYes);
  form.StandardBtn->click();
  EXPECT_FALSE(ReadUseSQL(settings));
}

// The utility counts a user of the server only while his program runs: a
// desktop killed after its login counts at once, but a minute later (its
// Login row not renewed) neither the Shutdown page nor the switch back to
// Standard counts it, and its row is gone; a desktop that runs on has
// renewed its row meanwhile and counts until it logs out.
TEST_F(SQLPageTest, AKilledDesktopIsNotCountedAMinuteLater) {
  const std::string serverFile = Server.Root() + "/standin.db";
  MoveSiteToStandInServer(Server.Server(), serverFile, Folder);
  SetServerKind(0);
  const std::string serverFolder = Server.Server();
  // The child process logs in and then kills itself with SIGKILL, which cannot be caught, so no
  // destructor or logout runs and its Login row stays behind. It returns 1 if the folder did not
  // open as an SQL database.
  const pid_t killed = SpawnChild([&] {
    TSession session("Desktop");
    TDatabase& database = OpenFolderDatabase(session, "Main", serverFolder);
    if (!database.IsSQLBased()) return 1;
    std::string previous;
    RecordLogin(database, "kk-pc", "KKOWALSKI", previous);
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137. A 0
  // or 1 would mean that the child returned normally and the scene was not set up.
  ASSERT_EQ(ChildExitCode(killed), 128 + SIGKILL);
  TSession clientSession("Client");
  TDatabase& client = clientSession.OpenODBCDatabase("Client", StandInConnection(serverFile).OdbcAttributes());
  std::string previous;
  RecordLogin(client, "ann-pc", "ANN", previous);

  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  TBackupForm form(run);
  // Sorted because the checks are about who is counted, not about the order of the names.
  auto counted = [&] {
    std::vector<std::string> names = run.ActiveUsers().Names;
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(counted(), (std::vector<std::string>{"ANN", "KKOWALSKI"})) << "both just logged in";

  // A minute later: the desktop that runs has renewed its row meanwhile.
  ASSERT_LT(LoginRowExpiry(), std::chrono::seconds(60));
  // Login times are in days, so 61.0 / 86400 takes off 61 seconds, about 0.0007 of a day. This
  // ages both rows; the renewal has to come afterwards, and it runs in this process, where ANN
  // logged in and KKOWALSKI did not.
  client.ExecSQL("UPDATE LOGIN SET " + QuoteIdent(fldConnTime) + " = ?", {TValue(LoginStampNow() - 61.0 / 86400)});
  RenewLoginRows();
  EXPECT_EQ(counted(), (std::vector<std::string>{"ANN"}));
  // Looked up after the count above, since the expired row is expected to be removed by then and
  // not just left out of the names.
  EXPECT_EQ(client.QueryValue("SELECT COUNT(*) FROM LOGIN").AsInteger(), 1) << "the killed desktop's row is gone";
  form.SelectPage(pgShutdown);
  EXPECT_EQ(form.StateLabel->text().toStdString().rfind("1 network connection: ANN\n", 0), 0u)
      << form.StateLabel->text().toStdString();

  TIniMemo settings(Server.Ini());
  Dialogs.SetMessageAnswer(mrYes);
  form.SelectPage(pgSQL);
  Dialogs.ClearCalls();
  form.StandardBtn->click();
  EXPECT_TRUE(Reported("Cannot Change Active Database"));
  EXPECT_TRUE(ReadUseSQL(settings)) << "refused while ANN works on the server";

  // With ANN logged out and the killed desktop's row gone, nobody is left to hold up the switch.
  RecordLogout(client, "ann-pc", "ANN");
  Dialogs.ClearCalls();
  form.StandardBtn->click();
  EXPECT_FALSE(Reported("Cannot Change Active Database"));
  EXPECT_FALSE(ReadUseSQL(settings));
}

}   // namespace

namespace {

// A table the server refuses: one line names it and the server's reason,
// asked as "Stop the upload?" (No goes on with the other tables); never the
// statement, the snapshot's private folder or an internal name; the status
// line stays one line.
TEST_F(SQLPageTest, ATableTheServerRefusesIsNamedWithTheServersReasonAndTheUploadAsks) {
  const std::string serverFile = Server.Root() + "/refusing.db";
  {
    TSession session("Prepare");
    TDatabase& server = session.OpenODBCDatabase("Prepare", StandInConnection(serverFile).OdbcAttributes());
    // The view occupies the name COMPANY, so the server refuses to create a table of that name
    // during the upload. The block closes this session before the upload starts.
    server.ExecSQL("CREATE VIEW COMPANY AS SELECT 1 AS ONE");
  }
  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  TBackupForm form(run);
  const int height = form.height();
  TAdmSQLConnect connection = StandInConnection(serverFile);
  connection.DatabaseName = SQLConnectDatabaseName;
  // No to "Stop the upload?" means carry on, so the remaining tables are still sent, yet the run
  // as a whole is expected to end as ecFailed.
  Dialogs.SetMessageAnswer(mrNo);
  Dialogs.ClearCalls();
  EXPECT_EQ(run.UploadSQLDatabase(connection, false), ecFailed);
  std::vector<std::string> asked;
  for (const TDialogCall& call : Dialogs.Calls())
    if (call.Caption == "Cannot Upload") asked.push_back(call.Text);
  // Exactly one question: the refused table is asked about once, and no other table fails.
  ASSERT_EQ(asked.size(), 1u);
  const std::string& text = asked[0];
  EXPECT_EQ(text.rfind("The table Company could not be uploaded: ", 0), 0u) << text;
  EXPECT_TRUE(Holds(text, "already exists")) << text;
  EXPECT_TRUE(Holds(text, ".\r\rStop the upload?")) << text;
  // Both carriage returns belong to the gap before "Stop the upload?", so the server's reason
  // itself has to fit on one line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << text;
  // The question must not show statement text, temporary paths, the data folder, the internal
  // database name or driver codes.
  for (const char* internal : {"CREATE", "/tmp", Folder.c_str(), "Pelmora", "HY000", "(1)"})
    EXPECT_FALSE(Holds(text, internal)) << internal << " in " << text;
  const std::string log = Server.ReadFile(Server.Path("Database.log"));
  EXPECT_TRUE(Holds(log, "The table Company could not be uploaded: ")) << log;
  EXPECT_TRUE(Holds(log, "Upload Failed")) << log;
  EXPECT_FALSE(Holds(log, "CREATE TABLE")) << log;
  TSession check("Check");
  TDatabase& server = check.OpenODBCDatabase("Check", StandInConnection(serverFile).OdbcAttributes());
  // Rows in LOG on the server show that the answer No really let the upload continue past Company.
  EXPECT_GT(server.QueryValue("SELECT COUNT(*) FROM LOG").AsInteger(), 0) << "the other tables went on";
  EXPECT_LE(form.height(), height) << "the window keeps its size";
}

}   // namespace
