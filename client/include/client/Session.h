// The session object of the desktop client, TSplashForm: the splash window
// and, for the whole session, the owner of the session's data (TSessionData
// of the work-request layer: the engine session, People, the shared
// read-only view of Log, the lookup cache, the permission, the notification
// rules, the change poll) and of the form rules. It parses the command line,
// runs the configuration loader, installs itself as the client host, runs the
// 15-second timer that polls other users' changes and enforces the
// maintenance shutdown, tells the windows of changes (window message 6, also
// after a request is saved), and applies the exception policy. Its
// destruction is the log-out: the user's Login row is removed.
//
// The program block (RunClientProgram) creates it first and frees it last.
#pragma once

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "data/Shutdown.h"
#include "requests/RequestNotices.h"
#include "requests/SessionData.h"

#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class TDataSet;
class TMyAppUtils;
class TSession;

class TSplashForm : public QWidget, public TClientHost {
  Q_OBJECT
 public:
  // The command line as the program got it (index 0 the program file). Builds
  // the window and the owned objects; nothing is read yet.
  explicit TSplashForm(std::vector<std::string> params, QWidget* parent = nullptr);
  // Logout, then the globals freed.
  ~TSplashForm() override;

  // The creation steps: the command line, InitGlobals, LoadConfiguration,
  // People and the shared Log view, the lookup cache, the engine session,
  // the form layout, the timer and the first shutdown check. Raises
  // EProgramHalt when the program must end (its message shown), and passes
  // on other errors for the exception policy.
  void Start();
  // The session object in use (installed as the client host by Start), or null.
  static TSplashForm* Instance();

  // ---- TClientHost ----
  TDatabase* MainDatabase() override;
  TTable* People() override;
  TFilterTable* TabLog() override;
  TVeskLookupCache* LookupCache() override;
  TVeskPermission* Permission() override;
  TVeskNotifications* CommonNotifications() override;
  TVeskNotifyList* NotifyList() override;
  TRuleControl* RuleControl() override;
  QWidget* InfoPanel() override;
  void OpenWorkRequest(QWidget* button, const std::string& id, bool show) override;
  std::string WorkRequestID() override;
  void OpenLookupWindow(const std::string& tableName, QWidget* button, const std::string& value) override;
  void LoadUserProfile(TTable& people) override;
  void SaveTabsToFile(const std::string& fileName) override;
  void ShowHelp(int context) override;
  int RunLogin(const std::string& registryKey, bool automatic) override;
  void ReloadTabs() override;
  TUnsavedTabs UnsavedTabs() override;
  std::string TabSettingsText() override;
  void SaveWorkRequest() override;
  // The change poll at once (after a save): the changed ids join ChangedIDs,
  // no window is told (the "request saved" notice tells them); the newest
  // change number.
  int64_t PollChangesNow() override;

  TSession& Session() { return *FData->Engine(); }
  // The session's data (the work-request layer's side of the session).
  TSessionData& Data() { return *FData; }
  // The session's work-request utilities (calculated fields of the shared
  // Log view and of query-mode views without utilities of their own).
  TMyAppUtils* AppUtils() { return FAppUtils.get(); }

  // ---- the timer ----
  static constexpr int PollInterval = 15000;   // ms
  static constexpr int ShutdownCheckInterval = 60000;
  QTimer* PollTimer() const { return FPollTimer; }
  // One tick: ElapsedTime grows by the interval; CheckShutdown; unless a
  // shutdown is in effect, PollChanges; the engine session's heartbeat.
  void TimerTick();
  // At every minute mark (ElapsedTime a multiple of 60000, 0 included):
  // reads [Database Admin] afresh; a shutdown (ordered or scheduled) is
  // warned once and ends the program at the next mark still in effect;
  // with nobody logged in it ends right after the warning. A shutdown lifted
  // before the next mark clears the warning.
  void CheckShutdown();
  // The change poll: ids of work requests changed by others since
  // LastChangeID go to ChangedIDs, then window message 6 to the work-request
  // window and (BroadcastViewMessage) to the main and list windows.
  void PollChanges();
  // Milliseconds of timer intervals so far; 64 bits, so the minute marks go
  // on past 24.8 days.
  int64_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(int64_t value) { FElapsedTime = value; }
  bool ShutdownWarned() const { return FShutdownWarned; }
  bool ShutdownInEffect() const { return FShutdownInEffect; }
  const TShutdownSchedule& ShutdownSchedule() const { return FShutdownSchedule; }
  int64_t LastChange() const { return FData->LastChange(); }

  // ---- the end of the program ----
  // Ends the session normally: the timer stops, pending edits of the shared
  // tables and of the work-request window's table are cancelled (never
  // posted), and the end handler gets the code. By default every running
  // event loop is left (none is started after it), so the program block frees the windows and returns the code,
  // and the session's end logs out. A second call does nothing.
  void EndProgram(int code);
  bool Ending() const { return FEnding; }
  int ExitCode() const { return FExitCode; }
  using TEndHandler = std::function<void(int code)>;
  void SetEndHandler(TEndHandler handler) { FEndHandler = std::move(handler); }
  // Tells the work-request window's table to the exception policy (the
  // record-deleted codes cancel its edit or refresh it); empty for none.
  std::function<TDataSet*()> WorkRequestTable;

  // ---- the exception policy ----
  // Applied to an exception that reached the application (also during
  // start-up): traced, the engine codes of a missing SQL client end the
  // program after their prompt, a corrupt index offers the repair, a deleted
  // record is reported and the work-request window's edit cancelled, a
  // database another program holds is told by ShowDatabaseHeld, once (an
  // EDatabaseHeldTold was told by OpenTable), and ends a start-up with nothing
  // more said; any other error is shown. While
  // StartupComplete is false the program ends after "<title> Closing" /
  // "  The program cannot continue.".
  void AppException(std::exception_ptr error);

  // ---- the log-out ----
  // RecordLogout of the logged-in user, People closed, the databases closed.
  // Safe to call twice; the destructor calls it.
  void Logout();

 protected:
  // A press anywhere in the borderless window drags it, as its caption would.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void BuildWindow();
  bool ParseCommandLine();
  void StartTimer();
  // The change poll's data step: the changed ids join ChangedIDs. False
  // when nothing may be polled now (the end, a shutdown, no shared table).
  bool TakeChangedIDs();
  // After a request is saved: the windows that show requests learn of the
  // changes the save's poll found.
  void RequestSaved();
  void ShowShutdownMessage(bool scheduled);
  void CancelPendingEdits();
  // The session's utilities for a user: its rights and lookup tables.
  std::unique_ptr<TMyAppUtils> NewAppUtils(const std::string& userName);

  std::vector<std::string> FParams;
  std::unique_ptr<TSessionData> FData;
  std::unique_ptr<TMyAppUtils> FAppUtils;
  std::unique_ptr<TNoticeSubscription<const TRequestSaveReport&>> FSavedNotice;
  class TRuleControl* FRuleControl = nullptr;   // owned as a child object
  QTimer* FPollTimer = nullptr;
  QWidget* FInfoPanel = nullptr;
  QLabel* FVersionLabel = nullptr;
  QLabel* FStatusLabel = nullptr;   // "Opening <table>" while tables open
  QPoint FDragOffset;
  int64_t FElapsedTime = 0;
  bool FShutdownWarned = false;
  bool FShutdownInEffect = false;
  TShutdownSchedule FShutdownSchedule;
  bool FEnding = false;
  int FExitCode = 0;
  bool FLoggedOut = false;
  bool FStarted = false;
  TEndHandler FEndHandler;
  TAppExceptionHandler FPreviousPolicy;   // given back at the end
  bool FPolicyInstalled = false;
};

// What the program block does after the login; tests and later issues
// replace it. By default a first TQixForm over the shared Log view; the
// window ends the session when it closes.
using TMainWindowFactory = std::function<QWidget*(TSplashForm& session)>;

// The program block: creates the session object and starts it, the trace
// window (shown with /Trace), the data module, the login (automatic login
// allowed), the main window, and runs the event loop until the main window
// closes; then frees everything in reverse order (the log-out included) and
// returns the exit code. Needs a QApplication.
int RunClientProgram(const std::vector<std::string>& params, TMainWindowFactory mainWindow = {});
