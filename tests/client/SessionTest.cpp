// The session object: the maintenance shutdown on a settable clock, the
// change poll between two sessions, the exception policy (and a real
// window's failing events reaching it), the log-out, and
// the version and information panel the windows show.
#include "StartupFixture.h"

#include "../data/InstalledDatabase.h"
#include "ClientFixture.h"

#include "client/InfoWindows.h"
#include "client/TableOpen.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/Email.h"
#include "data/FilterTable.h"
#include "data/WinUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/RegistryIni.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

int LoginRows(const std::string& folder) {
  TSession session("Check");
  TDatabase& database = OpenKestroDatabase(session, "Check", folder, true);
  return int(database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogin)).AsInteger());
}

}   // namespace

class SessionFixture : public StartupFixture {
 protected:
  TTestClock Clock{46000.5};   // noon

  // Starts and logs ADMIN in the way the log-in does (LoginInfo and the
  // connection rows).
  void StartLoggedIn() {
    ASSERT_EQ(StartOnServer(), 0) << Messages();
    LoginInfo.UserName = "ADMIN";
    LoginInfo.NetUser = "TESTER";
    LoginInfo.LoggedIn = true;
    std::string previous;
    RecordLogin(*Session->MainDatabase(), LoginInfo.NetUser, LoginInfo.UserName, previous);
    Dialogs.ClearCalls();
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) Session->TimerTick();
  }
  void OrderShutdown(bool on) { Files.SetSetting("Database Admin", "ShutDown", on ? "1" : "0"); }
};

// ---- the shutdown check ----

TEST_F(SessionFixture, TheTimerRunsEveryFifteenSecondsAndChecksAtOnce) {
  StartLoggedIn();
  ASSERT_NE(Session->PollTimer(), nullptr);
  EXPECT_EQ(Session->PollTimer()->interval(), 15000);
  EXPECT_TRUE(Session->PollTimer()->isActive());
  EXPECT_EQ(Session->ElapsedTime(), 0);
}

TEST_F(SessionFixture, AnOrderedShutdownWarnsThenEndsAMinuteLaterClosingNormally) {
  StartLoggedIn();
  OrderShutdown(true);
  Ticks(3);   // between the minute marks nothing is read
  EXPECT_FALSE(Session->ShutdownWarned());
  EXPECT_TRUE(Dialogs.Calls().empty());
  Ticks(1);   // the minute mark
  ASSERT_EQ(Captions(), std::vector<std::string>{"System Shutdown"});
  EXPECT_EQ(Dialogs.Calls()[0].Text,
            "Pelmora Kestro is currently shutdown for administration.\nKestro will shutdown in one minute.\n\n\n"
            "Contact your database administrator for more information.\n");
  EXPECT_TRUE(Session->ShutdownWarned());
  EXPECT_TRUE(Session->ShutdownInEffect());
  EXPECT_TRUE(Ends.empty());

  // A pending edit of a shared table is cancelled, not posted, when the program ends.
  TTable* people = Session->People();
  ASSERT_TRUE(OpenTable(*people));
  people->First();
  const std::string before = people->FieldByName(fldFirstName).AsString();
  people->Edit();
  people->FieldByName(fldFirstName).SetAsString("Changed");
  Ticks(4);
  EXPECT_EQ(Ends, std::vector<int>{ExitShutdown});
  EXPECT_FALSE(IsEditing(people));
  EXPECT_EQ(Captions().size(), 1u);   // warned once
  EXPECT_EQ(LoginRows(Files.Server()), 1);
  Session.reset();   // the program block frees the session object: the log-out
  EXPECT_EQ(LoginRows(Files.Server()), 0);
  TSession check("Check");
  TTable table(&OpenKestroDatabase(check, "Check", Files.Server(), true));
  table.SetTableName(tblPeople);
  table.Open();
  table.First();
  EXPECT_EQ(table.FieldByName(fldFirstName).AsString(), before);
}

TEST_F(SessionFixture, AShutdownLiftedWithinTheMinuteClearsTheWarning) {
  StartLoggedIn();
  OrderShutdown(true);
  Ticks(4);
  EXPECT_TRUE(Session->ShutdownWarned());
  OrderShutdown(false);
  Ticks(4);
  EXPECT_FALSE(Session->ShutdownWarned());
  EXPECT_FALSE(Session->ShutdownInEffect());
  EXPECT_TRUE(Ends.empty());
  // A new shutdown is warned again before it ends anything.
  OrderShutdown(true);
  Ticks(4);
  EXPECT_TRUE(Ends.empty());
  EXPECT_EQ(Captions().size(), 2u);
}

TEST_F(SessionFixture, AScheduledShutdownWindowOnTheSettableClock) {
  StartLoggedIn();
  // The window 13:00 to 14:00, every day; the clock says noon.
  Files.SetSetting("Database Admin", "ShutdownActive", "1");
  Files.SetSetting("Database Admin", "DisableHour", "13");
  Files.SetSetting("Database Admin", "DisableMin", "0");
  Files.SetSetting("Database Admin", "EnableHour", "14");
  Files.SetSetting("Database Admin", "EnableMin", "0");
  Ticks(4);
  EXPECT_FALSE(Session->ShutdownWarned());
  Clock.Set(46000.5 + 1.5 / 24);   // 13:30
  Ticks(4);
  ASSERT_EQ(Captions(), std::vector<std::string>{"System Shutdown"});
  EXPECT_EQ(Dialogs.Calls()[0].Text.rfind("Pelmora Kestro is shutdown due to a scheduled shutdown.", 0), 0u);
  EXPECT_TRUE(Session->ShutdownSchedule().ShutDown);   // the change poll stops
  Ticks(4);
  EXPECT_EQ(Ends, std::vector<int>{ExitShutdown});
}

TEST_F(SessionFixture, AShutdownInEffectAtStartEndsBeforeTheLogin) {
  OrderShutdown(true);
  EXPECT_EQ(StartOnServer(), ExitShutdown);
  ASSERT_EQ(Captions(), std::vector<std::string>{"System Shutdown"});
  EXPECT_EQ(Dialogs.Calls()[0].Text.find("one minute"), std::string::npos);
  EXPECT_EQ(LoginRows(Files.Server()), 0);
}

TEST_F(SessionFixture, TheMinuteMarksGoOnPastTwentyFourDays) {
  StartLoggedIn();
  // 35791 minutes: the next mark lies past 2^31 milliseconds.
  Session->SetElapsedTime(int64_t(35791) * 60000);
  OrderShutdown(true);
  Ticks(4);
  EXPECT_GT(Session->ElapsedTime(), int64_t(INT32_MAX));
  EXPECT_TRUE(Session->ShutdownWarned());
  Ticks(4);
  EXPECT_EQ(Ends, std::vector<int>{ExitShutdown});
}

// ---- the change poll between two sessions ----

TEST_F(SessionFixture, TheChangePollSeesAnotherSessionsChangesAndSendsCodeSix) {
  StartLoggedIn();
  ASSERT_TRUE(OpenTable(*Session->TabLog()));
  TMessageWindow main, work;
  RegisterClientWindow(&main, TWindowKind::Main);
  RegisterClientWindow(&work, TWindowKind::WorkRequest);

  TSession other("Other");
  TDatabase& database = OpenKestroDatabase(other, "Other", Files.Server());
  auto change = [&](int id) {
    const std::string table = QuoteIdent(tblLogChg), number = QuoteIdent(fldChangeID);
    database.ExecSQL("INSERT INTO " + table + " (" + QuoteIdent(fldID) + ", " + number + ") SELECT ?, COALESCE(MAX(" +
                         number + "), 0) + 1 FROM " + table,
                     {id});
  };
  Session->PollChanges();
  EXPECT_TRUE(main.Codes.empty());   // nothing changed yet

  change(5);
  Ticks(1);
  EXPECT_EQ(ChangedIDs->IDs, std::vector<std::string>{"5"});
  EXPECT_EQ(main.Codes, std::vector<int>{6});
  EXPECT_EQ(work.Codes, std::vector<int>{6});
  EXPECT_EQ(LastChangeID, Session->LastChange());

  // The windows did not take the ids: the next changes are added to them.
  change(7);
  change(5);
  Session->PollChanges();
  EXPECT_EQ(ChangedIDs->IDs, (std::vector<std::string>{"5", "7"}));

  // Both took them: a new list.
  ChangedIDs->MainHandled = ChangedIDs->WorkHandled = true;
  change(9);
  Session->PollChanges();
  EXPECT_EQ(ChangedIDs->IDs, std::vector<std::string>{"9"});
  EXPECT_EQ(main.Codes.size(), 3u);

  // While a shutdown is in effect the poll stops.
  ChangedIDs->MainHandled = ChangedIDs->WorkHandled = true;
  OrderShutdown(true);
  Ticks(4);
  change(11);
  Ticks(1);
  EXPECT_EQ(main.Codes.size(), 3u);
  UnregisterClientWindow(&main);
  UnregisterClientWindow(&work);
}

// ---- the exception policy ----

TEST_F(SessionFixture, ARecordDeletedErrorCancelsTheWorkRequestEdit) {
  StartLoggedIn();
  StartupComplete = true;
  TTable* people = Session->People();
  ASSERT_TRUE(OpenTable(*people));
  people->First();
  people->Edit();
  Session->WorkRequestTable = [people]() -> TDataSet* { return people; };
  Session->AppException(std::make_exception_ptr(EDBEngineError(DBIERR_RECDELETED, "Record was deleted")));
  EXPECT_EQ(Captions(), std::vector<std::string>{"Record Deleted"});
  EXPECT_EQ(Dialogs.Calls()[0].Text, "Record was deleted\n\nError Code: 2204");
  EXPECT_FALSE(IsEditing(people));
  EXPECT_TRUE(Ends.empty());   // the session goes on
  StartupComplete = false;
}

TEST_F(SessionFixture, EngineCodesOfAMissingClientEndTheProgram) {
  StartLoggedIn();
  StartupComplete = true;
  Session->AppException(std::make_exception_ptr(EDBEngineError(DBIERR_NOSQLCLIENT, "No driver")));
  EXPECT_EQ(Ends, std::vector<int>{ExitHalt});
  EXPECT_EQ(Captions().size(), 1u) << Messages();   // the SQL-client prompt
  StartupComplete = false;
}

TEST_F(SessionFixture, ADamagedIndexOffersTheRepairAndEndsTheProgram) {
  StartLoggedIn();
  StartupComplete = true;
  Session->AppException(std::make_exception_ptr(EDBEngineError(DBIERR_CORRUPT, "Index damaged")));
  ASSERT_FALSE(Captions().empty());
  EXPECT_EQ(Captions()[0], "Cannot Open Database") << Messages();
  EXPECT_EQ(Ends, std::vector<int>{ExitHalt});
  StartupComplete = false;
}

TEST_F(SessionFixture, OtherErrorsAreShownAndTheSessionGoesOnAfterStartUp) {
  StartLoggedIn();
  StartupComplete = true;
  Session->AppException(std::make_exception_ptr(std::runtime_error("Something failed")));
  EXPECT_EQ(Captions(), std::vector<std::string>{AppTitle});
  EXPECT_TRUE(Ends.empty());
  StartupComplete = false;
}

// A real window whose handlers fail: a focus-out, a key press and a button,
// each through the application's events, and a focus notice of the window
// system (another window activated). Each failure is shown once by the
// exception policy, after start-up the program goes on with its windows, and
// the window still takes what is typed.
namespace {

class TFailingEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (text() == "fail on leaving") throw std::runtime_error("The focus-out failed");
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F8) throw std::runtime_error("The key press failed");
    QLineEdit::keyPressEvent(event);
  }
};

}   // namespace

TEST_F(SessionFixture, AnExceptionFromAWindowsEventMeetsThePolicyAndTheProgramGoesOn) {
  StartLoggedIn();
  StartupComplete = true;
  QWidget window;
  window.setObjectName("FailingWindow");
  auto* first = new TFailingEdit(&window);
  auto* second = new TFailingEdit(&window);
  second->move(0, 40);
  auto* button = new QPushButton("Go", &window);
  button->move(0, 80);
  QObject::connect(button, &QPushButton::clicked, [] { throw std::runtime_error("The button failed"); });
  bool failOnActivation = false;
  ConnectFocusChanged(&window, [&](QWidget*, QWidget* now) {
    if (failOnActivation && now == second) throw std::runtime_error("The focus notice failed");
  });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  first->setFocus();
  first->setText("fail on leaving");

  second->setFocus();   // the first edit's focus-out
  QTest::keyClick(second, Qt::Key_F8);
  QTest::mouseClick(button, Qt::LeftButton);
  // The window system gives the focus back as the window is activated again,
  // outside any event.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  second->setFocus();
  failOnActivation = true;
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTRY_COMPARE(Captions().size(), size_t(4));
  SettleEvents();

  ASSERT_EQ(Captions(), std::vector<std::string>(4, AppTitle)) << Messages();
  EXPECT_EQ(Dialogs.Calls()[0].Text, "The focus-out failed");
  EXPECT_EQ(Dialogs.Calls()[1].Text, "The key press failed");
  EXPECT_EQ(Dialogs.Calls()[2].Text, "The button failed");
  EXPECT_EQ(Dialogs.Calls()[3].Text, "The focus notice failed");
  EXPECT_TRUE(Ends.empty());
  EXPECT_FALSE(Session->Ending());
  EXPECT_TRUE(window.isVisible());
  failOnActivation = false;
  QTest::keyClicks(second, "still typing");
  EXPECT_EQ(second->text().toStdString(), "still typing");
  StartupComplete = false;
}

// ---- the log-out ----

TEST_F(SessionFixture, TheSessionsEndRemovesTheLoginRow) {
  StartLoggedIn();
  EXPECT_EQ(LoginRows(Files.Server()), 1);
  Session.reset();
  EXPECT_EQ(LoginRows(Files.Server()), 0);
  EXPECT_EQ(DefaultSession, nullptr);
  EXPECT_EQ(ClientHost().MainDatabase(), nullptr);
}

// ---- the version and the information panel ----

// Every window that shows the program's version shows the build's: the
// splash panel, About (which borrows that panel), System Information and
// Welcome. About shows the panel without the start-up status line.
TEST_F(SessionFixture, EveryWindowShowsTheBuildVersionAndAboutNoStartupStatus) {
  StartLoggedIn();
  const QString version = QString::fromStdString(VersionToText(BuildVersion()));
  ASSERT_FALSE(version.isEmpty());
  EXPECT_EQ(QString::fromStdString(AppInfo.Version), version);
  auto texts = [](QWidget& widget) {
    QStringList list;
    for (QLabel* label : widget.findChildren<QLabel*>()) list << label->text();
    return list;
  };
  // A table opened by the program leaves its status line on the splash.
  TTable log(Session->MainDatabase());
  log.SetTableName(tblLog);
  ASSERT_TRUE(OpenTable(log));
  const QString status = Session->findChild<QLabel*>("StatusLabel")->text();
  EXPECT_EQ(status.toStdString(), "Opening " + tblLog);
  ASSERT_NE(Session->InfoPanel(), nullptr);
  EXPECT_TRUE(texts(*Session->InfoPanel()).contains("Version " + version));

  TDialogScript script;
  script.Then([&](QDialog& about) {
    const QStringList shown = texts(about);
    EXPECT_TRUE(shown.contains("Version " + version)) << shown.join("|").toStdString();
    EXPECT_FALSE(shown.contains(status)) << shown.join("|").toStdString();
    return int(mrCancel);
  });
  ShowAboutBox();

  std::string versionRow;
  for (const auto& [caption, value] : SystemInformationRows(ipGeneral))
    if (caption == "Version:") versionRow = value;
  EXPECT_EQ(QString::fromStdString(versionRow), version);

  QPointer<TIntroForm> intro = ShowIntro(nullptr);
  ASSERT_NE(intro, nullptr);
  const QString welcome = intro->findChild<QTextBrowser*>("WelcomeText")->toPlainText();
  EXPECT_TRUE(welcome.contains(version)) << welcome.toStdString();
  EXPECT_FALSE(welcome.contains(" 98")) << welcome.toStdString();
  delete intro;
}

// Welcome's "View Help" is offered only where help is installed: without a
// help file it is greyed and a click shows nobody the administrator's
// "Help is not installed" message with the server's paths; with one it is
// enabled.
TEST_F(SessionFixture, ViewHelpIsOfferedOnlyWithAHelpFile) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "help installed" : "no help file");
    if (installed) {
      Files.WriteFile(Files.Server() + "/Help.html", "<html><body>Help</body></html>");
      Files.SetSetting("Settings", "HelpFile", "Help.html");
    }
    StartLoggedIn();
    ASSERT_EQ(HelpFileName.empty(), !installed);
    QPointer<TIntroForm> intro = ShowIntro(nullptr);
    ASSERT_NE(intro, nullptr);
    auto* viewHelp = intro->findChild<QPushButton*>("ViewHelpBtn");
    ASSERT_NE(viewHelp, nullptr);
    EXPECT_EQ(viewHelp->isEnabled(), installed);
    if (!installed) {
      QTest::mouseClick(viewHelp, Qt::LeftButton);
      EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Caption << ": " << Dialogs.Calls()[0].Text;
    }
    delete intro;
    Session.reset();
    ResetStartupGlobals();
  }
}

// The workstation names a Simple MAPI provider: the start loads it (here a
// library that is not there, which is traced and leaves MAPI off).
TEST_F(SessionFixture, TheStartLoadsTheMAPIProviderTheWorkstationNames) {
  UnloadMAPI();
  {
    TRegistryIni workstation;
    workstation.WriteInteger("MAIL", "MAPI", 1);
    workstation.WriteString("MAIL", "MAPILibrary", "/no/such/folder/mapi-provider.so");
  }
  StartLoggedIn();
  EXPECT_FALSE(MAPIavail());
  EXPECT_NE(MAPILoadError().find("/no/such/folder/mapi-provider.so"), std::string::npos) << MAPILoadError();
  TRegistryIni workstation;
  workstation.EraseSection("MAIL");
}
