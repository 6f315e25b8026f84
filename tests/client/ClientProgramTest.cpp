// The program block on a demo database: start, log in as ADMIN through the
// login dialog, the first main window, close, and nothing left of the
// session in Login.
#include "../Screenshots.h"
#include "StartupFixture.h"

#include "ClientFixture.h"

#include "client/Login.h"
#include "client/MainForm.h"
#include "controls/TabControls.h"
#include "data/VeskTabList.h"
#include "controls/FilterGrid.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/DemoData.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

const char* const AdminPassword = "demo-Passw0rd-16";

int CountRows(const std::string& folder, const std::string& table) {
  TSession session("Check");
  TDatabase& database = OpenKestroDatabase(session, "Check", folder, true);
  return int(database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table)).AsInteger());
}

// The demo database: people, lookups and requests; ADMIN's password hashed.
void FillDemo(const std::string& folder) {
  TSession session("Demo");
  TDatabase& database = OpenKestroDatabase(session, "Demo", folder);
  FillDemoData(database, 40);
  TTable people(&database);
  people.SetTableName(tblPeople);
  people.Open();
  ASSERT_TRUE(people.Locate(fldLoginID, {TValue(std::string("ADMIN"))}));
  people.Edit();
  SetPasswordField(AdminPassword, people.FieldByName(fldPassword), MinPasswordHashIterations);
  people.Post();
}

}   // namespace

class ClientProgramFixture : public StartupFixture {};

TEST_F(ClientProgramFixture, StartsLogsInAsAdminShowsTheFirstWindowAndLogsOut) {
  FillDemo(Files.Server());

  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto* login = dynamic_cast<TLoginForm*>(&dialog);
    EXPECT_NE(login, nullptr) << dialog.windowTitle().toStdString();
    if (!login) return 2;
    login->LoginID->setText("ADMIN");
    login->PassWord->setText(AdminPassword);
    SaveScreenshot(dialog, "login.png");
    login->OKBtn->click();
    return dialog.result();
  });
  // ADMIN may change lookup tables and no backup is known: closing reminds.
  script.Then([](QDialog&) { return int(mrCancel); });

  // Once the main window shows, it is photographed and closed: the session ends.
  int seenRows = -1;
  std::string userText;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main));
    if (!main || !main->isVisible()) return;
    closer.stop();
    SettleEvents();
    // The install's tabs; "All Requests" shows the demo requests.
    EXPECT_EQ(main->TabList().Count(), 6);
    main->NoteBook()->SetTabIndex(4);
    seenRows = main->Grid()->GetRowCount();
    userText = main->UserLabel()->text().toStdString();
    EXPECT_EQ(CountRows(Files.Server(), tblLogin), 1);   // logged in
    SaveScreenshot(*main, "firstwindow.png");
    main->close();
  });
  closer.start();

  const int code = RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash"});
  EXPECT_EQ(code, ExitNormal) << Messages();
  ASSERT_EQ(script.Shown.size(), 2u);
  EXPECT_EQ(script.Shown[1], "Backup Reminder!");
  EXPECT_GT(seenRows, 0);
  EXPECT_EQ(userText.rfind("ADMIN", 0), 0u) << userText;
  EXPECT_EQ(CountRows(Files.Server(), tblLogin), 0);
  EXPECT_EQ(DefaultSession, nullptr);
  EXPECT_FALSE(LoginInfo.LoggedIn);
}

TEST_F(ClientProgramFixture, ACancelledLoginEndsTheProgramWithNothingWritten) {
  TDialogScript script;
  script.Then([](QDialog&) { return 2; });
  const std::string settings = TStartupFolder::ReadFile(Files.SettingsFile());
  EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash"}), ExitNormal);
  EXPECT_EQ(CountRows(Files.Server(), tblLogin), 0);
  EXPECT_EQ(CountRows(Files.Server(), tblSysInfo), 0);
  EXPECT_EQ(TStartupFolder::ReadFile(Files.SettingsFile()), settings);
  EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
}

// A database that holds a field's rule twice, in another program's spelling
// and in the rules window's, opens with one: the window's (the one its
// administrator set).
TEST_F(ClientProgramFixture, ADatabaseHoldingARuleInTwoSpellingsOpensWithTheWindowsOne) {
  {
    TSession session("Rules");
    TDatabase& database = OpenKestroDatabase(session, "Rules", Files.Server());
    const std::string sql = "INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                            QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " +
                            QuoteIdent(fldRuleRequired) + ") VALUES (?, ?, ?, ?)";
    database.ExecSQL(sql, {tblLog, fldTitle, "Demo", 1});
    database.ExecSQL(sql, {UpperCase(tblLog), UpperCase(fldTitle), "Headline", 0});
  }
  TDialogScript script;
  script.Then([](QDialog&) { return 2; });
  EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash"}), ExitNormal);
  EXPECT_EQ(CountRows(Files.Server(), tblRules), 1);
  TSession session("Check");
  TDatabase& database = OpenKestroDatabase(session, "Check", Files.Server(), true);
  EXPECT_EQ(database.QueryValue("SELECT " + QuoteIdent(fldRuleLabel) + " FROM " + QuoteIdent(tblRules)).AsString(),
            "Headline");
}

// A client started while the maintenance utility holds every table says in
// its own words that the database is being maintained, by whom and with
// which program, and to try again in a minute; not the engine's text.
// Nothing is written.
TEST_F(ClientProgramFixture, AClientStartedUnderTheUtilitysHoldSaysTheDatabaseIsBeingMaintained) {
  {
    TSession utility("KestroAdm");
    utility.SetUserName("nightly");
    utility.SetProgramName("kestroadm");   // as the registry names the utility's program
    TDatabase& database = OpenKestroDatabase(utility, "Hold", Files.Server());
    std::vector<std::unique_ptr<TExclusiveUse>> uses;
    for (const auto& table : database.TableNames()) uses.push_back(std::make_unique<TExclusiveUse>(database, table));
    EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash"}), ExitHalt);
    uses.clear();
    utility.CloseDatabase("Hold");
  }
  EXPECT_EQ(Captions(), std::vector<std::string>{DatabaseHeldCaption}) << Messages();
  EXPECT_NE(
      Messages().find(
          "The database is being maintained. Try again in a minute. It is held by NIGHTLY (the maintenance utility)."),
      std::string::npos)
      << Messages();
  EXPECT_EQ(Messages().find("exclusively"), std::string::npos) << Messages();
  EXPECT_EQ(Messages().find("cannot continue"), std::string::npos) << Messages();
  EXPECT_EQ(CountRows(Files.Server(), tblLogin), 0);
  EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
}

TEST_F(ClientProgramFixture, AFailedStartReturnsANonZeroCode) {
  EXPECT_EQ(RunClientProgram({Files.Program(), "/Hidesplash", "/P"}), ExitHalt);
  EXPECT_EQ(RunClientProgram({Files.Bin() + "/kestro2", "/P", Files.Server()}), ExitHalt);
  EXPECT_EQ(DefaultSession, nullptr);
}

TEST_F(ClientProgramFixture, AnUnreadablePeopleTableEndsTheProgramAfterItsMessage) {
  {
    TSession session("Break");
    OpenKestroDatabase(session, "Break", Files.Server()).ExecSQL("DROP TABLE " + QuoteIdent(tblPeople));
  }
  EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash"}), ExitHalt);
  EXPECT_TRUE(Shown("Database Error")) << Messages();
  EXPECT_EQ(CountRows(Files.Server(), tblLogin), 0);
  EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
}

TEST_F(ClientProgramFixture, HaltPointFiveEndsAfterTheMainWindowWasMade) {
  FillDemo(Files.Server());
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* login = dynamic_cast<TLoginForm*>(&dialog);
    if (!login) return 2;
    login->LoginID->setText("ADMIN");
    login->PassWord->setText(AdminPassword);
    login->OKBtn->click();
    return dialog.result();
  });
  EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash", "/Halt", "5"}), ExitNormal);
  EXPECT_EQ(CountRows(Files.Server(), tblLogin), 0);
  EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
}
