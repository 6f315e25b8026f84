/*
 * Runs the client from its command line to its log-out. RunClientProgram builds a TSplashForm,
 * whose Start parses the parameters, opens and if need be upgrades the database, sets up the
 * shared tables and installs the hooks; then come the login, the main window and the event loop.
 * While the loop runs, one timer drives both the shutdown schedule and the polling for changed
 * requests, and exceptions that reach the application are sorted by AppException. EndProgram
 * merely records the exit code and leaves the loops. Tables and databases are released when the
 * session object is destroyed, so windows that use them must go before it.
 */
#include "client/Session.h"

#include "client/AppUtilsFinder.h"
#include "client/ClientServices.h"
#include "client/DatabaseUpgrade.h"
#include "client/InfoWindows.h"
#include "client/Login.h"
#include "client/LookupForm.h"
#include "client/MainForm.h"
#include "client/RelationTree.h"
#include "client/StandardMenus.h"
#include "client/TableOpen.h"
#include "client/Startup.h"
#include "requests/WorkData.h"
#include "client/ProbForm.h"
#include "controls/AppHandlers.h"
#include "controls/CmdLine.h"
#include "controls/CountPanel.h"
#include "controls/DataLink.h"
#include "controls/FormGlobals.h"
#include "controls/RuleControl.h"
#include "controls/TraceForm.h"
#include "controls/VeskForm.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/Callback.h"
#include "data/Crosstab.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Email.h"
#include "data/Globals.h"
#include "data/KestroSchema.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "data/WinUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Set by Start once the engine is up, not by the constructor, and cleared by the destructor.
// Instance() therefore returns null before Start, and its callers must allow for that.
TSplashForm* TheSession = nullptr;

const char* const RegistryKey = "Software\\Pelmora\\Kestro";

// The cast makes a negative code print as its 32-bit pattern: -1 gives "Error Code: ffffffff".
// That is 20 characters and the closing zero, well inside the buffer.
std::string HexCode(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "Error Code: %x", unsigned(code));
  return text;
}

std::string ClientInstallText() {
  return "The Pelmora Kestro client software is not installed completely on this computer.\n\n"
         "Install it with the project's scripts (scripts/setup.sh, then scripts/build.sh), then start Kestro again.";
}

// Used on the way out, so it accepts a null table and traces a failed Cancel instead of passing it
// on; otherwise one table's failure would keep the next from being cancelled.
void CancelIfEditing(TDataSet* dataSet) {
  if (!dataSet || !IsEditing(dataSet)) return;
  try {
    dataSet->Cancel();
  } catch (const std::exception& error) {
    WriteTrace("Program End", std::string("Cancel failed: ") + error.what());
  }
}

}   // namespace

// ---- creation -------------------------------------------------------------

TSplashForm::TSplashForm(std::vector<std::string> params, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FParams(std::move(params)) {
  setObjectName("SplashForm");
  FData = std::make_unique<TSessionData>();
  BuildWindow();
  // The cast fails for a plain QCoreApplication, which has no activation signal. Naming this form
  // as the context makes Qt drop the connection when the form is destroyed.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) AppActivate();
    });
}

void TSplashForm::BuildWindow() {
  setFixedSize(499, 255);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(2, 2, 2, 2);
  // The form is painted in the highlight colour, and the 2-pixel margins let a rim of it show
  // round the white parts. That rim is the border, as the window has no frame of its own.
  QPalette frame = palette();
  frame.setColor(QPalette::Window, palette().color(QPalette::Highlight));
  setPalette(frame);
  setAutoFillBackground(true);

  FInfoPanel = new QFrame(this);
  FInfoPanel->setObjectName("InfoPanel");
  QPalette white = FInfoPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  FInfoPanel->setPalette(white);
  FInfoPanel->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(FInfoPanel);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* product = new QLabel(QString::fromStdString(AppTitle), FInfoPanel);
  product->setObjectName("ProductName");
  QFont big = product->font();
  big.setPointSize(big.pointSize() + 10);
  big.setBold(true);
  product->setFont(big);
  auto* description = new QLabel("Work requests of a group: owners, statuses, notes and notices.", FInfoPanel);
  description->setObjectName("ProductDescription");
  description->setWordWrap(true);
  FVersionLabel = new QLabel(FInfoPanel);
  FVersionLabel->setObjectName("VersionLabel");
  layout->addWidget(product);
  layout->addWidget(description);
  layout->addStretch();
  layout->addWidget(FVersionLabel);
  outer->setSpacing(0);
  // The stretch of 1 gives the panel all the height the status label does not need.
  outer->addWidget(FInfoPanel, 1);
  // The start-up status ("Opening <table>") lies below the panel, not in it:
  // the About box borrows the panel, never the status of the start-up.
  FStatusLabel = new QLabel(this);
  FStatusLabel->setObjectName("StatusLabel");
  FStatusLabel->setPalette(white);
  FStatusLabel->setAutoFillBackground(true);
  FStatusLabel->setContentsMargins(24, 0, 24, 12);
  outer->addWidget(FStatusLabel);
  setWindowTitle(QString::fromStdString(AppTitle));
}

TSplashForm* TSplashForm::Instance() { return TheSession; }

void TSplashForm::mousePressEvent(QMouseEvent* event) {
  // Keeps where in the window the mouse went down, so that the drag holds that point under the
  // cursor. A press at (510, 320) on a window at (500, 300) stores (10, 20); moving to (600, 400)
  // puts the window at (590, 380).
  if (event->button() == Qt::LeftButton) FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void TSplashForm::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - FDragOffset);
  QWidget::mouseMoveEvent(event);
}

bool TSplashForm::ParseCommandLine() {
  TKestroParam param(FParams);
  // The switch below works on the positions in this list, so 0 and 1 are /File and /F, and 7 is
  // /Halt. A new switch belongs at the end, or the case numbers must be moved with it.
  param.SetItems({"/File", "/F", "/Trace", "/T", "/P", "/Path", "/Sql", "/Halt", "/Hidesplash", "/Splashnormal"});
  param.haltOnBadParameter = false;
  param.BadMessage = "Invalid argument: ";
  std::string serverArg;
  bool serverGiven = false;
  param.onMatch = [&](TKestroParam* sender, bool& continueParsing) {
    continueParsing = true;
    std::string value;
    switch (sender->MatchIndex()) {
      case -1:
        // A parameter that matches no switch is taken as the settings file, the same as the
        // argument of /File. When several are given, the last one wins.
        SystemIniFile = sender->CurrentParam();
        break;
      case 0:
      case 1:
        if (sender->GetArgument(value, "", true, "Required argument missing")) SystemIniFile = value;
        break;
      case 2:
      case 3:
        ShowTrace = true;
        // Tracing also keeps the splash window from being shown.
        HideSplash = true;
        break;
      case 4:
      case 5:
        if (sender->GetArgument(value, "", true, "Required argument missing")) {
          serverArg = value;
          serverGiven = true;
        }
        break;
      case 6:
        ForceSQL = true;
        break;
      case 7:
        if (sender->GetArgument(value, "", true, "Required argument missing")) {
          try {
            size_t used = 0;
            HaltPoint = std::stoi(value, &used);
            // std::stoi stops at the first character that is not part of a number, so the count it
            // used is compared with the whole length: "5" is kept, while "5x" uses 1 of 2
            // characters and gives 0. Text without a number, or a number too large, throws and
            // also gives 0.
            if (used != value.size()) HaltPoint = 0;
          } catch (const std::exception&) {
            HaltPoint = 0;
          }
        }
        break;
      case 8:
        HideSplash = true;
        break;
      case 9:
        SplashNormal = true;
        break;
      default:
        break;
    }
    if (sender->Halted()) continueParsing = false;
  };
  const bool parsed = param.Parse();
  if (param.Halted()) return false;

  // The first parameter is the program's own path, so the list must be passed with it in front;
  // AppDir is derived from it.
  ProgramFile = FParams.empty() ? std::string() : FParams.front();
  if (!ProgramFile.empty()) ProgramFile = ExpandUNCPath(ProgramFile);
  AppDir = RemoveSlash(fs::path(ProgramFile).parent_path().string());
  // A blank argument counts as none: the server folder is then the program's folder and
  // ServerPathGiven is not set here.
  if (serverGiven && !TrimBlanks(serverArg).empty()) {
    ServerDir = RemoveSlash(ExpandUNCPath(TrimBlanks(serverArg)));
    ServerPathGiven = true;
  } else {
    ServerDir = AppDir;
  }
  // When the list holds nothing beyond the program's path, a false result from the parser is not
  // treated as a bad command line.
  return parsed || FParams.size() <= 1;
}

void TSplashForm::Start() {
  // The steps below build on each other: the engine comes first, the configuration before the
  // databases are used, and the shared tables before the objects that work on them. A failure that
  // must end the program is thrown as EProgramHalt, and RunClientProgram takes the exit code from
  // it.
  FData->StartEngine("Default");
  TheSession = this;
  // Every exception that reaches the application (an event's handler, a
  // control's guarded action, a notice of the window system) meets the
  // exception policy.
  if (!FPolicyInstalled) {
    // The previous handler is kept for the destructor to put back. The flag stops a repeated Start
    // from saving this session's own handler as the previous one.
    FPreviousPolicy = SetAppExceptionHandler([this](std::exception_ptr error) { AppException(error); });
    FPolicyInstalled = true;
  }
  InstallClientHost(this);
  SetMainForm(this);
  ResetStartupGlobals();
  ResetTableOpenState();
  LoginInfo = {};

  // The program's version is the build's, compiled in; the product name
  // carries it, so every window shows the same one.
  ProgramVersion = BuildVersion();
  AppInfo.Version = VersionToText(ProgramVersion);
  AppInfo.Product = AppTitle + " " + AppInfo.Version;
  FVersionLabel->setText("Version " + QString::fromStdString(AppInfo.Version));

  if (!ParseCommandLine()) throw EProgramHalt(ExitHalt, "Bad command line");
  if (!InitGuiGlobals()) throw EProgramHalt(ExitHalt, "InitGlobals failed");

  LoadConfiguration();
  // Qt hides a visible window when its flags change, so this has to come before show().
  if (SplashNormal) setWindowFlag(Qt::WindowStaysOnTopHint, false);
  if (!HideSplash) {
    // Subtracting the form's own centre gives its top left corner. On a 1920 by 1080 screen the
    // centre is (959, 539) and the form's is (249, 127), so it goes to (710, 412).
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
    show();
    // The event loop is not running yet, so pending events are handled here to get the splash
    // painted before the long work of opening the databases.
    QCoreApplication::processEvents();
  }

  // An older database is upgraded (or the program ends) before any shared
  // table is opened on it, on an SQL server as on the embedded database.
  if (DatabaseLevel < CurrentDatabaseLevel) {
    // At level 0 or below the embedded database is still split in two, and the people table is
    // looked for in the lookup part. In the other cases it is in the main database.
    const bool twoFolders = DatabaseLevel <= 0 && !UseSQLDatabase;
    TTable people(DefaultSession->FindDatabase(twoFolders ? LookupDatabaseName : MainDatabaseName));
    people.SetTableName(tblPeople);
    const int upgraded = CheckDatabaseUpgrade(nullptr, nullptr, people);
    // Closed here because the databases may be opened again below, at another folder.
    people.Close();
    // A result of 1 ends the start and 2 on the embedded database leads to the reopening below.
    // With other results the start goes on with the databases already open.
    if (upgraded == 1) throw EProgramHalt(ExitHalt, "Database upgrade not done");
    if (upgraded == 2 && !UseSQLDatabase) {
      // The old layout's folder keys are done with; the one database is opened.
      try {
        // Failing to remove the old keys is traced and does not stop the start, since the folder
        // used from here on comes from DatabasePath, or is "Database" under the server folder when
        // that key is absent.
        TIniUpdate update(*SystemSettings);
        SystemSettings->EraseSection("Log");
        SystemSettings->EraseSection("Lookups");
        update.Done();
      } catch (const std::exception& error) {
        WriteTrace("Upgrade", error.what());
      }
      DatabaseDir = RemoveSlash(
          ResolvePath(ServerDir, TrimBlanks(SystemSettings->ReadString("Settings", "DatabasePath", "Database"))));
      OpenDatabases();
    }
  }

  FData->SetupSharedTables();
  // The table is looked up when the login asks for it, and null tells the login that there is none
  // or that it did not open. The function captures this session, so Logout must take it off again.
  SetLoginPeopleOpener([this]() -> TTable* { return People() && OpenPeople() ? People() : nullptr; });
  FData->SetupLookupCache();
  FData->SetupNotifications();
  // The subscription lasts as long as FSavedNotice holds it; Logout resets it before the tables
  // are closed, so a late notice does not reach them.
  FSavedNotice = std::make_unique<TNoticeSubscription<const TRequestSaveReport&>>(
      RequestNotices().RequestSaved, [this](const TRequestSaveReport&) { RequestSaved(); });

  WriteTrace("Open Session", "");
  WriteTrace("Open Session", "Completed");
  LoadLayoutColumns(*SystemSettings);
  if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
  MailInfo->LoadFromIni(*SystemSettings);
  // Simple MAPI where this workstation names a provider ([MAIL] MAPI=1 and
  // MAPILibrary= in its settings); a provider that cannot be loaded is traced.
  if (AppInfo.Registry && !MAPIavail()) InitMAPI(*AppInfo.Registry);

  // The shared units' hooks that need the session's objects.
  FAppUtils = NewAppUtils(std::string());
  SetSessionAppUtils(FAppUtils.get());
  InstallAppUtilsFinder();
  // A crosstab has its records counted in the data set it is built from, together with its own
  // UsedRecords. Returning false says that this hook has no other source to offer for the table.
  CountSourceHook = [](TFilterTable* table, TCountSource& source) {
    auto* crosstab = dynamic_cast<TCrosstab*>(table);
    if (!crosstab || !crosstab->SourceDataSet()) return false;
    source.Source = crosstab->SourceDataSet();
    source.UsedRecords = crosstab->UsedRecords;
    return true;
  };
  ScanTerminatingHook = [] { return QCoreApplication::closingDown() || (TheSession && TheSession->Ending()); };
  // This hook and the next capture the session itself. They must not be called after it is gone,
  // which is why Logout clears them.
  TerminateApplicationHook = [this] { EndProgram(ExitHalt); };
  OpenTableStatusHook = [this](const std::string& text) {
    FStatusLabel->setText(QString::fromStdString(text));
    // repaint() draws at once, whereas update() would wait for an event loop that is not running
    // during the start.
    if (isVisible()) FStatusLabel->repaint();
  };
  FRuleControl = new ::TRuleControl(*MainDatabase(), this);
  // A rule written beside the rules window's row of the same field (in
  // another case) is merged into that row before any window reads the rules.
  try {
    MergeRuleSpellings(*MainDatabase());
  } catch (const std::exception& error) {
    WriteTrace("Rules", std::string("The rules' spellings were not merged: ") + error.what());
  }
  FRuleControl->SetPermission(Permission());
  FRuleControl->SetLookupCache(LookupCache());
  if (!HelpFileName.empty())
    SetHelpHandler([](int) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(HelpFileName))); });
  WriteTrace("Templates", PrintTemplateDir);

  StartTimer();
  // StartTimer has already checked for a shutdown and may have ended the program. There is no loop
  // to leave at this point, so the recorded code is thrown to stop the start.
  if (FEnding) throw EProgramHalt(FExitCode, "Ended at start");
  FStarted = true;
}

void TSplashForm::StartTimer() {
  FPollTimer = new QTimer(this);
  FPollTimer->setInterval(PollInterval);
  connect(FPollTimer, &QTimer::timeout, this, [this] {
    // An exception must not pass from a slot into Qt's event loop, so it is caught here and given
    // to the policy directly.
    try {
      TimerTick();
    } catch (...) {
      AppException(std::current_exception());
    }
  });
  FPollTimer->start();
  // Lets a shutdown that is already in force stop the program before the login, without waiting
  // for the timer.
  CheckShutdown();
}

// ---- the timer ----------------------------------------------------------------

void TSplashForm::TimerTick() {
  if (FEnding) return;
  // Counts the nominal interval for each tick, not the time that really passed. Late ticks
  // therefore delay the shutdown check as well.
  FElapsedTime += PollInterval;
  CheckShutdown();
  // Tested again because CheckShutdown may just have ended the program, and the tables should not
  // be polled after that.
  if (FEnding) return;
  if (!FShutdownInEffect) PollChanges();
  if (FData->TableChanged()) {
    if (auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main)))
      main->TableChangedCallBack();
    else
      BroadcastViewMessage(ClientWindow(TWindowKind::Main), WM_USER, 10);
  }
}

void TSplashForm::ShowShutdownMessage(bool scheduled) {
  std::string text = scheduled ? "Pelmora Kestro is shutdown due to a scheduled shutdown."
                               : "Pelmora Kestro is currently shutdown for administration.";
  if (LoginInfo.LoggedIn) text += "\nKestro will shutdown in one minute.\n";
  text += "\n\nContact your database administrator for more information.\n";
  // Taken off so that the splash does not cover the message box. If the flag was still set, Qt
  // also hides the splash.
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  WriteTrace("System Shutdown", scheduled ? "scheduled" : "ordered");
  ShowMsgBox("System Shutdown", text, mtInformation, 0, mbOK);
}

// Works in two steps for a logged-in user: the first check that finds a shutdown warns, and the
// next one that still finds it ends the program. Without a login the program ends right after the
// message.
void TSplashForm::CheckShutdown() {
  if (FEnding) return;
  // True when the elapsed time is a multiple of the check interval. The time grows in steps of
  // PollInterval, so the one should divide the other: steps of 10 against an interval of 25 would
  // meet at 50 and 100, half as often as meant.
  if (FElapsedTime % ShutdownCheckInterval == 0 && SystemSettings) {
    SystemSettings->UpdateFile();
    ReadShutdownSchedule(FShutdownSchedule, *SystemSettings, "Database Admin");
    FShutdownInEffect = false;
    bool scheduled = false;
    bool shutdown = false;
    if (FShutdownSchedule.ShutDown) {
      shutdown = true;
    } else if (IsShutdownTime(FShutdownSchedule)) {
      shutdown = scheduled = true;
      FShutdownSchedule.ShutDown = true;   // stops the change poll
    }
    if (shutdown) {
      FShutdownInEffect = true;
      if (FShutdownWarned) {
        EndProgram(ExitShutdown);
        return;
      }
      // Set before the message is shown, so that a check made while the box is still open finds
      // the user warned and ends the program instead of opening a second box.
      FShutdownWarned = true;
      ShowShutdownMessage(scheduled);
      if (!LoginInfo.LoggedIn) {
        EndProgram(ExitShutdown);
        return;
      }
    }
  }
  // If the shutdown is called off after the warning, the warning is forgotten too, and a later
  // shutdown warns afresh instead of ending the program at once.
  if (!FShutdownInEffect) FShutdownWarned = false;
}

int64_t TSplashForm::PollChangesNow() {
  // Collects the ids without telling a window. The result is the last change known, even when the
  // collecting was refused.
  TakeChangedIDs();
  return LastChange();
}

// False means that polling is not allowed now, while true may still mean that nothing changed;
// callers look at the list for that.
bool TSplashForm::TakeChangedIDs() {
  if (FEnding || QCoreApplication::closingDown() || FShutdownSchedule.ShutDown || !FData->TabLog() || !ChangedIDs)
    return false;
  // The list is emptied once both the main and the work request side have dealt with it. Until
  // then new ids are added to it: with "7" and "9" still unhandled, a poll that returns 9 and 12
  // leaves "7", "9" and "12".
  if (ChangedIDs->MainHandled && ChangedIDs->WorkHandled) ChangedIDs->IDs.clear();
  for (int64_t id : FData->PollChanges()) {
    std::string text = std::to_string(id);
    if (std::find(ChangedIDs->IDs.begin(), ChangedIDs->IDs.end(), text) == ChangedIDs->IDs.end())
      ChangedIDs->IDs.push_back(text);
  }
  return true;
}

void TSplashForm::PollChanges() {
  if (!TakeChangedIDs() || ChangedIDs->IDs.empty()) return;
  if (QWidget* work = ClientWindow(TWindowKind::WorkRequest)) {
    // Set before the message goes out; doing it afterwards would wipe out a mark the window made
    // while handling the message. A window that is not open keeps its mark as it was and so does
    // not hold up the emptying of the list.
    ChangedIDs->WorkHandled = false;
    SendFormMessage(work, WM_USER, vmRequestsChanged);
  }
  if (ClientWindow(TWindowKind::Main)) {
    ChangedIDs->MainHandled = false;
    BroadcastViewMessage(this, WM_USER, vmRequestsChanged);
  }
}

void TSplashForm::RequestSaved() {
  // The save's poll took the ids; the saving window already shows its own
  // change, so only the main and list windows are told.
  if (FEnding || !ChangedIDs || ChangedIDs->IDs.empty()) return;
  if (ClientWindow(TWindowKind::Main)) {
    ChangedIDs->MainHandled = false;
    BroadcastViewMessage(this, WM_USER, vmRequestsChanged);
  }
}

// ---- the end ------------------------------------------------------------------

void TSplashForm::CancelPendingEdits() {
  CancelIfEditing(People());
  CancelIfEditing(TabLog());
  // This hook is empty until OpenWorkRequest has been called for the first time.
  if (WorkRequestTable) CancelIfEditing(WorkRequestTable());
}

// The first call decides: later ones return at once and do not change the exit code. The flag is
// set before the edits are cancelled, so whatever that sets off cannot start the ending again.
void TSplashForm::EndProgram(int code) {
  if (FEnding) return;
  FEnding = true;
  FExitCode = code;
  WriteTrace("Program End", "Exit code " + std::to_string(code));
  if (FPollTimer) FPollTimer->stop();
  CancelPendingEdits();
  // A handler, if set, replaces the leaving of the loops. Without a running loop nothing is left
  // here, and the caller has to look at Ending() and ExitCode(), as Start and RunClientProgram do.
  if (FEndHandler)
    FEndHandler(code);
  else if (QThread::currentThread()->loopLevel() > 0)
    QCoreApplication::exit(code);   // every running loop, modal ones too
}

// ---- the exception policy -------------------------------------------------------

void TSplashForm::AppException(std::exception_ptr error) {
  // Clears the way for the message boxes below. During start-up it may also hide the splash, as Qt
  // does when a window's flags change.
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  std::string message;
  int code = 0;
  bool engineError = false;
  bool held = false;
  try {
    // Thrown again so that the catch clauses can sort it by type. The first clause that fits wins,
    // so the special types must stay above std::exception.
    std::rethrow_exception(error);
  } catch (const EProgramHalt& halt) {
    EndProgram(halt.Code);
    return;
  } catch (const EAbort&) {
    // Silent by design of the type: the operation was given up, and there is nothing to tell the
    // user.
    return;
  } catch (const EDatabaseHeldTold&) {
    // OpenTable told the user the database is being maintained.
    if (!StartupComplete) EndProgram(ExitHalt);
    return;
  } catch (const EFieldValueError& e) {
    // A value typed into a field that does not take it: said in the field's
    // words; nothing was written, and the text stays for the user to mend.
    WriteTrace("Invalid Value", e.what());
    ShowMsgBox(InvalidValueCaption(e), e.what(), mtError, 0, mbOK);
    if (!StartupComplete) EndProgram(ExitHalt);
    return;
  } catch (const EDBEngineError& e) {
    message = e.what();
    // An engine exception without any error entries is shown as a plain message, and its code is
    // not examined.
    engineError = e.ErrorCount() > 0;
    code = e.ErrorCode();
    held = engineError && IsDatabaseHeldError(e);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  WriteTrace("Database Error", message);

  bool standard = true;
  if (held) {
    // Another program holds the database (the maintenance utility's run):
    // said in the program's words, not the engine's; nothing was written.
    WriteTrace("DBError", HexCode(code));
    ShowDatabaseHeld();
    if (!StartupComplete) EndProgram(ExitHalt);
    return;
  }
  if (engineError) {
    WriteTrace("DBError", HexCode(code));
    // From here to the SQL client case the program ends even when the main window is already
    // running, unlike the ordinary errors further down, which end it during start-up alone.
    if (IsLockError(code)) {
      ShowMsgBox("Install Client", ClientInstallText(), mtError, 0, mbOK);
      EndProgram(ExitHalt);
      return;
    }
    if (code == DBIERR_ENGINELOAD) {
      if (UseSQLDatabase)
        ShowMsgBox("Database Installation Error",
                   "Please make certain that the " + SQLServerName() + "\nclient software is properly installed.",
                   mtError, 0, mbOK);
      else
        ShowMsgBox("Install Client", ClientInstallText(), mtError, 0, mbOK);
      EndProgram(ExitHalt);
      return;
    }
    if (code == DBIERR_NOSQLCLIENT || code == DBIERR_SQLCLIENTLOAD) {
      ShowSQLClientRequired();
      EndProgram(ExitHalt);
      return;
    }
    if (code == DBIERR_CORRUPT) {
      OfferIndexRepair("", message);   // tells the program to end
    } else if (IsRecordDeletedCode(code)) {
      ShowMsgBox("Record Deleted", message + "\n\n" + HexCode(code), mtError, 0, mbOK);
      if (WorkRequestTable) {
        if (TDataSet* table = WorkRequestTable()) {
          // The row is gone, so an edit of it is cancelled, and a table merely browsing is
          // refreshed to drop it. Errors are swallowed, because this code is itself the last
          // handler and a new exception would have nowhere to go.
          try {
            if (IsEditing(table))
              table->Cancel();
            else if (table->Active())
              table->Refresh();
          } catch (...) {
          }
        }
      }
      standard = false;
    }
  }
  if (standard) ShowMsgBox(AppTitle, message, mtError, 0, mbOK);
  // Before the main window exists there is nothing to go back to, so an error that was merely
  // shown still ends the program.
  if (!StartupComplete) {
    ShowMsgBox(AppTitle + " Closing", "  The program cannot continue.", mtError, 0, mbOK);
    EndProgram(ExitHalt);
  }
}

// ---- the log-out -----------------------------------------------------------------

void TSplashForm::Logout() {
  if (FLoggedOut) return;
  // Set before the work, so the destructor's call does nothing after an explicit log-out.
  FLoggedOut = true;
  // The timer and the save notice are stopped first, since both would reach for tables that are
  // about to close.
  if (FPollTimer) FPollTimer->stop();
  FSavedNotice.reset();
  TDatabase* database = MainDatabase();
  const std::string loginId = LoginInfo.LoggedIn ? LoginInfo.UserName : RecordedLoginID();
  if (database && !loginId.empty()) {
    const std::string netUser = LoginInfo.NetUser.empty() ? GetNetUserName() : LoginInfo.NetUser;
    // Written while the database is still open. Without a current login, the recorded login id is
    // used, and with none of either no log-out is recorded.
    RecordLogout(*database, netUser, loginId);
    WriteTrace("Logout", loginId);
  }
  // From here on the outside references to the session are withdrawn before the objects behind
  // them are released.
  SetLoginPeopleOpener(nullptr);
  RemoveAppUtilsFinder();
  SetSessionAppUtils(nullptr);
  CountSourceHook = nullptr;
  ScanTerminatingHook = nullptr;
  TerminateApplicationHook = nullptr;
  OpenTableStatusHook = nullptr;
  OpenTableHook = nullptr;
  if (!HelpFileName.empty()) SetHelpHandler(nullptr);
  // Though built with this form as an argument, the rule control is deleted by hand, because it
  // works on the main database, which is closed below.
  if (FRuleControl) {
    delete FRuleControl;
    FRuleControl = nullptr;
  }
  FData->CloseTables();
  // The utilities point at the permission and lookup cache supplied by FData, so they go before
  // FreeTables.
  FAppUtils.reset();
  FData->FreeTables();
  // Another host may have been installed in the meantime; that one is left in place.
  if (&ClientHost() == this) InstallClientHost(nullptr);
  FData->CloseDatabases();
  if (DefaultSession == FData->Engine()) DefaultSession = nullptr;
  LoginInfo.LoggedIn = false;
}

TSplashForm::~TSplashForm() {
  FreeProbForm();   // its tables live on the session's database
  // An exception leaving a destructor would terminate the program, so a failed log-out is traced
  // here.
  try {
    Logout();
  } catch (const std::exception& error) {
    WriteTrace("Logout", error.what());
  }
  FreeGlobals(static_cast<QWidget*>(this));
  if (FPolicyInstalled) SetAppExceptionHandler(std::move(FPreviousPolicy));
  if (TheSession == this) TheSession = nullptr;
  FData.reset();
}

// ---- TClientHost -----------------------------------------------------------------

TDatabase* TSplashForm::MainDatabase() { return FData->MainDatabase(); }
TTable* TSplashForm::People() { return FData->People(); }
TFilterTable* TSplashForm::TabLog() { return FData->TabLog(); }
TVeskLookupCache* TSplashForm::LookupCache() { return FData->LookupCache(); }
TVeskPermission* TSplashForm::Permission() { return FData->Permission(); }
TVeskNotifications* TSplashForm::CommonNotifications() { return FData->CommonNotifications(); }
TVeskNotifyList* TSplashForm::NotifyList() { return FData->NotifyList(); }
TRuleControl* TSplashForm::RuleControl() { return FRuleControl; }
QWidget* TSplashForm::InfoPanel() { return FInfoPanel; }

// The hook asks for the window's table at each call and keeps no pointer, so it stays usable when
// the window is closed and opened again.
void TSplashForm::OpenWorkRequest(QWidget* button, const std::string& id, bool show) {
  ::OpenWorkRequest(button, id, show);
  // The exception policy cancels the window's edit of a deleted record.
  if (!WorkRequestTable) WorkRequestTable = [] { return WorkRequestWindowTable(); };
}

std::string TSplashForm::WorkRequestID() { return WorkRequestWindowID(); }

void TSplashForm::OpenLookupWindow(const std::string& tableName, QWidget*, const std::string& value) {
  TLookupForm::GetInstance().ShowLookupValue(tableName, value);
}

// The caller owns the result, but its permission and lookup cache are borrowed from the session's
// data and must outlive it.
std::unique_ptr<TMyAppUtils> TSplashForm::NewAppUtils(const std::string& userName) {
  auto utils = std::make_unique<TMyAppUtils>(MainDatabase(), userName);
  utils->Permission = Permission();
  utils->LookupCache = LookupCache();
  return utils;
}

void TSplashForm::LoadUserProfile(TTable& people) {
  ::LoadUserProfile(people);
  // Replacing FAppUtils destroys the old object, so the session's plain pointer has to be set
  // again each time.
  if (FAppUtils) {
    FAppUtils = NewAppUtils(LoginInfo.UserName);
    SetSessionAppUtils(FAppUtils.get());
  }
}

void TSplashForm::SaveTabsToFile(const std::string& fileName) {
  auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main));
  // A caller who wants a file must learn that none was written, so this throws, whereas ReloadTabs
  // and UnsavedTabs quietly do without a main window.
  if (!main) throw std::runtime_error("The main window is not open.");
  main->SaveTabsToFile(fileName);
}

void TSplashForm::ShowHelp(int context) {
  if (HelpFileName.empty()) {
    // No help ships: say so, and where a help file would be found.
    ShowMsgBox("Help",
               "Help is not installed.\r\rPut the help file in the server folder\r" + ServerDir +
                   "\rand name it with HelpFile= in the [Settings] section of\r" + SystemIniFile + ".",
               mtInformation, 0, mbOK);
    return;
  }
  ShowHelpTopic(context);
}

int TSplashForm::RunLogin(const std::string& registryKey, bool automatic) {
  const int result = ::RunLogin(registryKey, automatic);
  // Success is read from LoginInfo; the result is passed on for the caller to tell a cancelled
  // login from a failed one.
  if (LoginInfo.LoggedIn) {
    if (TSession* engine = FData->Engine())
      // Others see the user by login (the utility's refusal, its Shutdown
      // page), as they see web users.
      engine->SetUserName(LoginInfo.UserName);
    FAppUtils = NewAppUtils(LoginInfo.UserName);
    SetSessionAppUtils(FAppUtils.get());
  }
  return result;
}

void TSplashForm::ReloadTabs() {
  if (auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main))) {
    TabsNeedSaving = false;
    main->ReloadTabs();
  }
}
TUnsavedTabs TSplashForm::UnsavedTabs() {
  auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main));
  return main ? main->UnsavedTabs() : TUnsavedTabs();
}
std::string TSplashForm::TabSettingsText() {
  auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main));
  return main ? main->TabSettingsText() : std::string();
}
void TSplashForm::SaveWorkRequest() { SaveWorkRequestWindow(); }

// ---- the program block -----------------------------------------------------------

int RunClientProgram(const std::vector<std::string>& params, TMainWindowFactory mainWindow,
                     std::function<void()> atEnd) {
  // Must come before the session is built, because BuildWindow copies the title into the window
  // and its label.
  AppTitle = "Pelmora Kestro";
  if (!mainWindow) mainWindow = [](TSplashForm& session) -> QWidget* { return new TQixForm(session.TabLog()); };

  auto session = std::make_unique<TSplashForm>(params);
  std::unique_ptr<TTraceForm> trace;
  // Becomes null by itself if Qt deletes the window first, and the delete at the end then does
  // nothing.
  QPointer<QWidget> main;
  int code = ExitNormal;
  try {
    session->Start();
    trace = std::make_unique<TTraceForm>();
    if (ShowTrace) {
      trace->show();
      WriteTrace("Version", AppInfo.Version);
      QCoreApplication::processEvents();
    }
    WorkData();
    if (!session->Ending()) {
      const int login = session->RunLogin(RegistryKey, true);
      // Looked at before the login itself, since a shutdown or an error during the dialog may have
      // ended the program.
      if (session->Ending()) {
        code = session->ExitCode();
      } else if (!LoginInfo.LoggedIn) {
        code = login == lrCancelled ? ExitNormal : ExitHalt;
      } else {
        main = mainWindow(*session);
        // From here on AppException shows ordinary errors and lets the program go on, instead of
        // closing it.
        StartupComplete = true;
        if (session->Ending()) {
          code = session->ExitCode();
        } else if (!main) {
          code = ExitHalt;
        } else if (HaltPoint == 5 || HaltPoint == 6) {
          // /Halt with 5 or 6 goes through the whole start, login and main window included, and
          // then ends normally without showing the window.
          code = ExitNormal;
        } else {
          main->show();
          session->hide();
          ConnectFocusChanged(qApp, [](QWidget*, QWidget* now) {
            // The new focus widget is null when the focus leaves the program's windows; the menu
            // then stays as it is.
            if (now) UpdateWindowMenu(now->window());
          });
          const int loopCode = QApplication::exec();
          WriteTrace("halt", "Application run complete");
          // EndProgram's code takes precedence over the loop's own, which covers the case where a
          // handler ended the loop in another way.
          code = session->Ending() ? session->ExitCode() : loopCode;
        }
      }
    } else {
      code = session->ExitCode();
    }
  } catch (const EProgramHalt& halt) {
    code = halt.Code;
  } catch (...) {
    session->AppException(std::current_exception());
    code = session->Ending() ? session->ExitCode() : ExitHalt;
  }

  // Shut-down, the last created first; the session object's end is the log-out.
  try {
    delete main.data();
    FreeDetailTreeForm();
    FreeWorkData();
  } catch (const std::exception& error) {
    WriteTrace("Program End", error.what());
  }
  // Runs after the main window is gone but with the session still logged in and its database open.
  if (atEnd) {
    try {
      atEnd();
    } catch (const std::exception& error) {
      WriteTrace("Program End", error.what());
    }
  }
  trace.reset();
  // Copied before the session goes, because its destructor frees the globals, while the files are
  // deleted after the databases are closed.
  const bool sqlServer = UseSQLDatabase;
  session.reset();
  if (sqlServer) DeleteParadoxNetFiles();
  // Puts the flag back, so another run in the same process treats its errors as start-up errors
  // again.
  StartupComplete = false;
  return code;
}
