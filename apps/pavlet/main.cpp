// Pavlet, the request intake: turns request files (and, when enabled, the
// mails of a POP3 mailbox) into work requests at an interval, and mails
// notices. Command line: the installation directory, plainly or after
// "/File" or "/F"; "/Headless" runs without window or tray (also when no
// display is available), writing the history to standard output; "/Once"
// runs one cycle at once and ends.
#include "PavletApp.h"
#include "PavletForm.h"

#include "controls/AppHandlers.h"
#include "controls/QtDialogService.h"
#include "data/Bookkeeping.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailQueue.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "data/WinUtil.h"
#include "engine/Database.h"
#include "intake/FieldsDatabase.h"
#include "intake/ScanCycle.h"
#include "maintenance/KestroPaths.h"
#include "views/NotifyBody.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr const char* PavletVersion = "1.0.0";

volatile std::sig_atomic_t StopRequested = 0;
void RequestStop(int) { StopRequested = 1; }

bool AskedHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (SameText(argv[i], "/Headless")) return true;
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Sends the mail that programs which ended left unsent (in the database's
// outbox, or this user's keep folder), told in the trace and, headless, on
// standard output. Called once the history hears the notices' states.
void SendLeftMail(bool headless) {
  TMailQueue& mail = MailQueue();
  TMailTaken left;
  try {
    left = mail.SendOutbox();
  } catch (const std::exception& e) {
    WriteTrace("Mail", std::string("The outbox cannot be read: ") + e.what());
  }
  const TMailTaken kept = mail.SendKeptMails();
  if (const int count = left.Count + kept.Count; count > 0) {
    const std::string text = std::to_string(count) + (count == 1 ? " mail" : " mails") +
                             " left unsent when a program ended " + (count == 1 ? "is" : "are") + " sent now.";
    WriteTrace("Mail", text);
    if (headless) {
      std::printf("%s\n", HistoryLine(text).c_str());
      std::fflush(stdout);
    }
  }
}

int RunHeadless(TDatabase& database, const std::string& installDir, bool once) {
  // Read by the mail queue's worker too (the notices' history).
  auto detailed = std::make_shared<std::atomic<bool>>(false);
  auto output = std::make_shared<std::mutex>();
  TIntakeHooks hooks;
  hooks.AddHistory = [detailed, output](const std::string& text, bool detail) {
    if (detail && !*detailed) return;
    std::lock_guard<std::mutex> lock(*output);
    std::printf("%s\n", HistoryLine(text).c_str());
    std::fflush(stdout);
  };
  TScanCycle cycle(database, installDir, hooks);
  auto runCycle = [&] {
    cycle.CheckForMessages();
    *detailed = cycle.Settings().Detailed;
  };
  try {
    TPavletSettings settings;
    cycle.SettingsFile().LoadEntrySettings(settings);
    *detailed = settings.Detailed;
  } catch (const std::exception& e) {
    std::printf("%s\n", HistoryLine(std::string("Exception: ") + e.what()).c_str());
  }
  std::printf("%s\n", HistoryLine(std::string(PavletTitle) + " - " + installDir).c_str());
  std::fflush(stdout);
  SendLeftMail(true);
  // The notices of the run go while the history still hears them; what
  // waits for the server stays for the next start.
  auto awaitNotices = [] { MailQueue().WaitIdle(std::chrono::seconds(10)); };
  if (once) {
    runCycle();
    awaitNotices();
    return 0;
  }
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  TScanSchedule schedule;
  QTimer readTimer;
  QObject::connect(&readTimer, &QTimer::timeout, [&] {
    // The interval as the file has it now (below 1 counts as 1).
    TPavletSettings settings;
    try {
      cycle.SettingsFile().LoadEntrySettings(settings);
    } catch (const std::exception&) {
      settings = cycle.Settings();
    }
    if (schedule.Tick(settings.ScanInterval)) runCycle();
  });
  readTimer.start(60000);
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, [] {
    if (StopRequested) QCoreApplication::quit();
  });
  stopPoll.start(250);
  const int result = QCoreApplication::exec();
  awaitNotices();
  return result;
}

}   // namespace

int main(int argc, char** argv) {
  const bool headless = AskedHeadless(argc, argv);
  std::unique_ptr<QCoreApplication> app;
  if (headless)
    app = std::make_unique<QCoreApplication>(argc, argv);
  else {
    app = std::make_unique<TKestroApplication>(argc, argv);   // no exception leaves an event
    InstallQtDialogService();
    QApplication::setQuitOnLastWindowClosed(false);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Pavlet"));
  QCoreApplication::setOrganizationName(QStringLiteral("Pelmora"));
  AppInfo.Product = PavletTitle;
  // The program file's version record when it has one.
  std::string version = PavletVersion;
  try {
    TFileVersion fileVersion;
    GetVersionInfo(QCoreApplication::applicationFilePath().toStdString(), fileVersion);
    version = VersionToText(fileVersion);
  } catch (const std::exception&) {
  }
  AppInfo.Version = version;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const TPavletCommandLine commandLine = ParsePavletCommandLine(args);
  if (commandLine.Halt) return 0;

  std::string installDir = commandLine.InstallDir;
  TSession session("Pavlet");
  // Other programs name the intake by its login, as its change records do.
  session.SetUserName("Pavlet");
  // A cycle keeps its tables open while it reads a mailbox and many files.
  THeartbeatKeeper heartbeat;
  try {
    EnsureDataDictionary();
    InitDatabasePaths(installDir, {}, &session);
  } catch (const EDatabasePathError& e) {
    if (headless)
      std::fprintf(stderr, "%s: %s\n", e.Title().c_str(), e.what());
    else
      ShowMsgBox(e.Title(), e.what(), 1, 0, mbOK);
    return 1;
  } catch (const std::exception& e) {
    if (headless)
      std::fprintf(stderr, "Initialization Error: %s\n", e.what());
    else
      ShowMsgBox("Initialization Error", e.what(), 1, 0, mbOK);
    return 1;
  }

  // Notification mails carry the notification template's document, from the
  // server folder's print templates.
  if (SystemSettings) ReadTemplateInfo(*SystemSettings, TemplateInfo);
  TNotifyTemplateSettings notifyTemplate;
  notifyTemplate.Folder = DatabasePaths.ServerPath + "/Template/Print";
  InstallTemplateNotifyBody(notifyTemplate);

  TSingleInstance instance(PavletInstanceName(installDir));
  QPointer<TPavletForm> window;
  if (!instance.Start([&window] {
        if (window) window->RaiseWindow();
      }))
    return 0;   // the running copy comes forward

  // The notices and the mail other programs left unsent (in the database's
  // outbox, or this user's keep folder) go from here, now and while the
  // intake runs. A notice given up is told in the history once, here.
  TMailQueue& mail = MailQueue();
  mail.SetKeepFolder(UserKeptMailFolder());
  mail.SetOutbox([](TSession& mailSession) -> TDatabase& { return OpenMainDatabase(mailSession); });
  mail.SetSaverHere([](const TMailJob& job) { return job.SenderName == NoticeSenderName; });
  struct TMailEnd {
    ~TMailEnd() { MailQueue().Shutdown(std::chrono::seconds(10)); }
  } mailEnd;

  TDatabase& database = session.DatabaseByName(DatabasePaths.MainDatabaseName);
  if (headless) return RunHeadless(database, installDir, commandLine.Once);

  // The settings dialog reads the Log fields on a session of the window's own
  // (the SQL server's database when that is in use). A failure leaves the
  // window working; the Field Defaults page tells why it is empty.
  TSession fieldsSession("PavletFields");
  TDatabase* fieldsDatabase = nullptr;
  std::string fieldsError;
  try {
    fieldsDatabase = &OpenFieldsDatabase(fieldsSession);
  } catch (const std::exception& e) {
    fieldsDatabase = nullptr;
    fieldsError = e.what();
  }
  TPavletForm form(database, fieldsDatabase, installDir, version);
  form.SetFieldsDatabaseError(fieldsError);
  window = &form;
  SendLeftMail(false);
  form.show();
  if (commandLine.Once) {
    form.SetRunInline(true);
    form.CheckForMessages();
    return 0;
  }
  return QApplication::exec();
}
