// The Pavlet program: command line, the read timer's schedule, the busy
// guard, the window, a second start, a headless run as a process, and its
// notices across runs.
#include "../Screenshots.h"
#include "IntakeFixture.h"
#include "PeerFixtures.h"

#include "PavletApp.h"
#include "PavletForm.h"

#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/SmallControls.h"
#include "platform/DialogService.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

TEST(PavletCommandLineTest, FolderArgumentsAndSwitches) {
  NullDialogService().ClearCalls();
  struct TCase {
    std::vector<std::string> Args;
    std::string Dir;
    bool Halt, Headless, Once;
  };
  const TCase cases[] = {
      {{}, "", false, false, false},
      {{"/srv/kestro-none"}, "/srv/kestro-none", false, false, false},
      {{"/F", "/srv/a"}, "/srv/a", false, false, false},
      {{"/file", "/srv/a", "/srv/b"}, "/srv/b", false, false, false},   // the last one wins
      {{"/srv/a", "/F"}, "/srv/a", true, false, false},                 // "/F" last: the program ends
      {{"/Headless", "/once", "/srv/a"}, "/srv/a", false, true, true},
      {{"/Compact"}, "/Compact", false, false, false},   // the utility's switches name the folder
  };
  for (const auto& c : cases) {
    const TPavletCommandLine line = ParsePavletCommandLine(c.Args);
    EXPECT_EQ(line.InstallDir, c.Dir) << testing::PrintToString(c.Args);
    EXPECT_EQ(line.Halt, c.Halt) << testing::PrintToString(c.Args);
    EXPECT_EQ(line.Headless, c.Headless);
    EXPECT_EQ(line.Once, c.Once);
  }
  EXPECT_TRUE(NullDialogService().Calls().empty());
  // Any other switch: "Invalid Argument", and parsing goes on.
  const TPavletCommandLine line = ParsePavletCommandLine({"/Bogus", "/srv/a"});
  EXPECT_EQ(line.InstallDir, "/srv/a");
  ASSERT_EQ(NullDialogService().Calls().size(), 1u);
  EXPECT_EQ(NullDialogService().Calls()[0].Caption, "Invalid Argument");
  EXPECT_NE(NullDialogService().Calls()[0].Text.find("Invalid Command Argument: /Bogus"), std::string::npos);
}

TEST(PavletScheduleTest, IntervalsCountTicks) {
  TScanSchedule every;
  TScanSchedule ten;
  TScanSchedule zero;
  std::vector<int> due;
  for (int minute = 1; minute <= 30; ++minute) {
    EXPECT_TRUE(every.Tick(1));
    EXPECT_TRUE(zero.Tick(0));   // below 1 counts as 1
    if (ten.Tick(10)) due.push_back(minute);
  }
  EXPECT_EQ(due, (std::vector<int>{10, 20, 30}));
}

class PavletProgramTest : public TIntakeFixture {};

TEST_F(PavletProgramTest, TimerRunsCyclesOnScheduleAndReadDoesNotMoveIt) {
  WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nScanInterval=3\nDetailed=1\n");
  TPavletForm form(Database, &Database, Install, "1.0.0", Outgoing);
  form.SetRunInline(true);
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=Timed\n");
  form.ReadTimerTick();
  form.ReadTimerTick();
  EXPECT_TRUE(LogRows().empty());
  form.ReadTimerTick();   // minute 3
  EXPECT_EQ(LogRows().size(), 1u);
  EXPECT_EQ(form.ReadTimer->interval(), 60000);
  EXPECT_TRUE(form.ReadTimer->isActive());

  // The Read button runs a cycle at once and leaves the schedule alone.
  WriteRequest("b.txt", "[KESTROLOG]\nTitle=Now\n");
  form.CheckForMessages();
  EXPECT_EQ(LogRows().size(), 2u);
  EXPECT_EQ(form.Schedule().Ticks(), 3);
  EXPECT_EQ(form.StoredPanel->text(), "2 Stored");
  EXPECT_EQ(form.ToolTip(), "Pelmora Kestro Pavlet : 0 Read : 2 Stored");
  EXPECT_TRUE(form.Trace->toPlainText().contains("Added: 2 Now"));
  EXPECT_TRUE(form.Trace->toPlainText().contains("Messages"));   // detailed history
}

TEST_F(PavletProgramTest, ReadWhileACycleRunsDoesNothing) {
  TPavletForm form(Database, &Database, Install, "1.0.0", Outgoing);
  form.SetRunInline(true);
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=One\n");
  WriteRequest("b.txt", "[KESTROLOG]\nTitle=Two\n");
  int inner = 0;
  form.Cycle().Inserter().TargetTable().AfterInsert.Add([&](TDataSet&) {
    ++inner;
    EXPECT_TRUE(form.Cycle().Busy());
    form.CheckForMessages();   // the busy guard makes it nothing
    EXPECT_FALSE(form.Cycle().CheckForMessages());
  });
  form.CheckForMessages();
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(LogRows().size(), 2u);
  EXPECT_FALSE(form.Cycle().Busy());
}

TEST_F(PavletProgramTest, CycleOnTheWorkerThreadReportsToTheWindow) {
  TPavletForm form(Database, &Database, Install, "1.0.0", Outgoing);
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=Threaded\n");
  form.CheckForMessages();
  form.CheckForMessages();   // while it runs: nothing
  form.WaitForCycle();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(LogRows().size(), 1u);
  EXPECT_TRUE(form.Trace->toPlainText().contains("Added: 1 Threaded"));
  EXPECT_EQ(form.StoredPanel->text(), "1 Stored");
  EXPECT_TRUE(form.CheckNowBtn->isEnabled());
}

TEST_F(PavletProgramTest, WindowSummaryCloseAndScreenshot) {
  WriteSettings(
      "[KESTROLOG]\nTable=Log\n[Settings]\nScanInterval=5\nPopServer=pop.example.com\nPopUser=intake\n"
      "GoodRecips=team@example.com\nBadRecips=admin@example.com\n");
  TPavletForm form(Database, &Database, Install, "1.0.0", Outgoing);
  form.SetRunInline(true);
  EXPECT_EQ(form.windowTitle(), QString::fromStdString("Pelmora Kestro Pavlet - " + Install));
  EXPECT_EQ(form.InfoGrid->Cell(0, 1), "5 Minute(s)");
  EXPECT_EQ(form.InfoGrid->Cell(1, 1), "pop.example.com");
  EXPECT_EQ(form.InfoGrid->Cell(4, 1), "admin@example.com");
  EXPECT_FALSE(form.CancelBtn->isEnabled());
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=Printer on floor 2 is jammed\nDescription=Paper tray 3\n");
  WriteRequest("b.txt", "no section in this one\n");
  form.show();
  form.CheckForMessages();
  SaveScreenshot(form, "pavlet.png");
  // The history check box is written at once.
  form.DetailedHistoryBox->click();
  EXPECT_NE(ReadFile(fs::path(Install) / "Pavlet.ini").find("Detailed=1"), std::string::npos);
  // Without a tray (offscreen) closing minimises; the program goes on.
  ASSERT_FALSE(form.HasTray());
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMinimized());
}

// The tool bar shows whole (Help too) at the window's own size; a long run
// shows a bar; Cancel works while a cycle runs and nothing is lost.
TEST_F(PavletProgramTest, ToolBarShowsWholeAndCancelWorksWhileACycleRuns) {
  TPavletForm form(Database, &Database, Install, "1.0.0", Outgoing);
  form.show();
  QCoreApplication::processEvents();
  EXPECT_GE(form.width(), form.ToolPanel->RowWidth());
  EXPECT_LE(form.HelpBtn->geometry().right(), form.ToolPanel->contentsRect().right());
  EXPECT_TRUE(form.HelpBtn->isVisible());

  form.ShowProgress("Reading Messages", 3, 10);
  EXPECT_TRUE(form.ProgressBar->isVisible());
  EXPECT_EQ(form.ProgressBar->text(), "Reading Messages 3 of 10");
  form.ShowProgress("Reading Messages", 0, 0);
  EXPECT_FALSE(form.ProgressBar->isVisible());

  WriteRequest("a.txt", "[KESTROLOG]\nTitle=Cancelled or not\n");
  EXPECT_FALSE(form.CancelBtn->isEnabled());
  form.CheckForMessages();
  EXPECT_TRUE(form.CancelBtn->isEnabled());
  form.CancelCycle();
  form.WaitForCycle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.CheckNowBtn->isEnabled(); }, 30000));
  EXPECT_FALSE(form.CancelBtn->isEnabled());
  // Stored now or waiting for the next cycle: never lost, never twice.
  form.SetRunInline(true);
  form.CheckForMessages();
  ASSERT_EQ(LogRows().size(), 1u);
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00001.txt"});
}

TEST_F(PavletProgramTest, SecondCopyIsRefusedAndRaisesTheFirst) {
  const std::string name = PavletInstanceName(Install);
  TSingleInstance first(name);
  int raised = 0;
  ASSERT_TRUE(first.Start([&] { ++raised; }));
  TSingleInstance second(name);
  EXPECT_FALSE(second.Start([] {}));
  // The raise crosses a local socket: wait for it, not for the machine to be quick.
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised > 0; }, 30000));
  EXPECT_EQ(raised, 1);

  // The program itself: a second start ends at once and inserts nothing.
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=Not by the second\n");
  QProcess process;
  process.start(QString(KESTRO_APPS_DIR) + "/pavlet",
                {QStringLiteral("/Headless"), QStringLiteral("/Once"), QString::fromStdString(Install)});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised >= 2; }, 30000));
  EXPECT_EQ(raised, 2);
  EXPECT_TRUE(LogRows().empty());
}

TEST_F(PavletProgramTest, HeadlessRunAsProcess) {
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=From the process\n");
  WriteRequest("b.txt", "garbage\n");
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(environment);
  // No display: headless without asking.
  process.start(QString(KESTRO_APPS_DIR) + "/pavlet", {QStringLiteral("/Once"), QString::fromStdString(Install)});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_TRUE(out.contains("Added: 1 From the process")) << out.toStdString();
  EXPECT_TRUE(out.contains("Unrecognized Message: b.txt")) << out.toStdString();
  EXPECT_EQ(LogRow(1).Title, "From the process");
  EXPECT_EQ(Changes(1).size(), 1u);
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00001.txt"});
  EXPECT_EQ(Files(Rejected()).size(), 1u);
}

// A first headless run on a new folder with the mailbox on: the folders are
// made before the first mail is kept (the first one no request), nothing
// says "Error", and the mails are kept and deleted once.
TEST_F(PavletProgramTest, FirstHeadlessRunOnANewFolderReadsTheMailboxWithoutAnError) {
  if (!TPop3TestServer::Available()) GTEST_SKIP() << "dovecot (dovecot-pop3d) is not installed";
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  TPop3TestServer pop;
  TSmtpTestServer smtp;
  WriteSettings("[KESTROLOG]\nTable=Log\n[Databases]\nKESTROLOG=\n");
  {
    TPavletSettingsFile file(Install);
    TPavletSettings settings;
    file.LoadEntrySettings(settings);
    settings.ReadMail = true;
    settings.PopServer = pop.Server();
    settings.PopUser = TPop3TestServer::User;
    settings.PopPassword = TPop3TestServer::Password;
    settings.SMTPServer = smtp.Server();
    settings.BadRecips = "errors@example.com";
    file.SaveEntrySettings(settings);
  }
  ASSERT_FALSE(fs::exists(fs::path(Install) / "Pavlet"));
  const std::string other = "From: a@example.com\r\nSubject: Hello\r\n\r\nNot a request\r\n";
  const std::string request = "From: b@example.com\r\nSubject: [KESTROLOG]\r\n\r\n[KESTROLOG]\r\nTitle=By mail\r\n";
  pop.AddMail(other);
  pop.AddMail(request);
  QProcess process;
  process.start(QString(KESTRO_APPS_DIR) + "/pavlet",
                {QStringLiteral("/Headless"), QStringLiteral("/Once"), QString::fromStdString(Install)});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_FALSE(out.contains("Error")) << out.toStdString();
  EXPECT_FALSE(out.contains("Exception")) << out.toStdString();
  EXPECT_TRUE(out.contains("Added: 1 By mail")) << out.toStdString();
  EXPECT_EQ(pop.MailCount(), 0);
  ASSERT_EQ(Files(Rejected()).size(), 1u);
  EXPECT_EQ(ReadFile(fs::path(Rejected()) / Files(Rejected())[0]), other);
  EXPECT_EQ(Files(Stored()), std::vector<std::string>{"Req00001.txt"});
  EXPECT_EQ(ReadFile(fs::path(Stored()) / "Req00001.txt"), request);
  EXPECT_TRUE(Files(Messages()).empty());
}

// The program's notices across its runs: a notice that waits for a mail
// server that is down stays in the outbox when the intake is killed, and the
// next start sends it at once; a notice sent just before the intake is killed
// is not sent again. Each run is headless for one cycle, on a private data
// folder of the test's own.
class PavletNoticeProgramTest : public TIntakeFixture {
 protected:
  void SetUp() override {
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    Port = TSmtpTestServer::FreePort();
    Down = "127.0.0.1:" + std::to_string(Port);
    WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nSMTPServer=" + Down +
                  "\nSMTPTimout=1\nRetrySeconds=1\nGoodRecips=staff@example.com\nDetailed=1\n");
  }
  void Start(QProcess& process) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(DataHome.Path()));
    process.setProcessEnvironment(environment);
    process.start(QString(KESTRO_APPS_DIR) + "/pavlet",
                  {QStringLiteral("/Headless"), QStringLiteral("/Once"), QString::fromStdString(Install)});
    ASSERT_TRUE(process.waitForStarted(30000));
  }
  // Reads the program's output until it holds the text; false when the
  // program ended first or a minute passed.
  static bool AwaitOutput(QProcess& process, QString& out, const QString& part) {
    QElapsedTimer timer;
    timer.start();
    while (!out.contains(part) && timer.elapsed() < 60000) {
      if (process.state() == QProcess::NotRunning) {
        out += QString::fromUtf8(process.readAllStandardOutput());
        break;
      }
      process.waitForReadyRead(100);
      out += QString::fromUtf8(process.readAllStandardOutput());
    }
    return out.contains(part);
  }
  // One whole run; its output.
  QString Run() {
    QProcess process;
    Start(process);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
  }
  // The notices the server has, by subject.
  static std::multiset<std::string> Subjects(const TSmtpTestServer& smtp) {
    std::multiset<std::string> subjects;
    for (const auto& mail : smtp.Mails()) subjects.insert(mail.Headers.at("subject"));
    return subjects;
  }

  TEngineTestFolder DataHome;
  int Port = 0;
  std::string Down;
};

TEST_F(PavletNoticeProgramTest, ANoticeOutlivesAKilledIntakeAndGoesOnce) {
  // The server is down: the notice waits, and the intake is killed.
  WriteRequest("a.txt", "[KESTROLOG]\nTitle=First\n");
  {
    QProcess process;
    Start(process);
    QString out;
    EXPECT_TRUE(AwaitOutput(process, out,
                            QString::fromStdString("Mail to staff@example.com waits: the mail server " + Down +
                                                   " does not answer; it will be sent when it does")))
        << out.toStdString();
    process.kill();
    process.waitForFinished(30000);
    out += QString::fromUtf8(process.readAllStandardOutput());
    for (const char* library : {"Couldn't", "errno", "curl"}) EXPECT_FALSE(out.contains(library)) << out.toStdString();
    EXPECT_FALSE(out.contains("Mail sent to")) << out.toStdString();
  }
  ASSERT_EQ(LogRows().size(), 1u);
  {
    const auto rows = Outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].State, oxSent);
  }

  // The server is up: the next start sends the waiting notice at once, and
  // the notice of its own cycle.
  TSmtpTestServer smtp(TSmtpTestServer::PlainOnly, {}, {}, Port);
  WriteRequest("b.txt", "[KESTROLOG]\nTitle=Second\n");
  const QString second = Run();
  EXPECT_TRUE(second.contains("1 mail left unsent when a program ended is sent now.")) << second.toStdString();
  EXPECT_EQ(second.count("Mail sent to: staff@example.com"), 2) << second.toStdString();
  EXPECT_EQ(Subjects(smtp), (std::multiset<std::string>{"Pavlet: Added: 1 First", "Pavlet: Added: 2 Second"}));

  // Killed right after its notice was sent (the outbox says so): the next
  // start sends nothing again.
  WriteRequest("c.txt", "[KESTROLOG]\nTitle=Third\n");
  {
    QProcess process;
    Start(process);
    QString out;
    ASSERT_TRUE(AwaitOutput(process, out, QStringLiteral("Mail sent to: staff@example.com"))) << out.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const auto rows = Outbox();
          return rows.size() == 3 && std::all_of(rows.begin(), rows.end(),
                                                 [](const TOutboxRow& row) { return row.State == oxSent; });
        },
        30000));
    process.kill();
    process.waitForFinished(30000);
  }
  const QString last = Run();
  EXPECT_FALSE(last.contains("Mail sent to")) << last.toStdString();
  EXPECT_EQ(Subjects(smtp), (std::multiset<std::string>{"Pavlet: Added: 1 First", "Pavlet: Added: 2 Second",
                                                        "Pavlet: Added: 3 Third"}));
  EXPECT_EQ(LogRows().size(), 3u);
}
