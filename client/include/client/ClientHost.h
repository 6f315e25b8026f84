// What the client's windows need of the session object and of the main and
// work-request windows, behind one small interface: the session object
// implements it when the program starts; tests install a double. The unit
// also keeps the list of open client windows by kind, which the window
// messages are addressed by.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class TDatabase;
class TFilterTable;
class TRuleControl;
class TTable;
class TVeskLookupCache;
class TVeskNotifications;
class TVeskNotifyList;
class TVeskPermission;

// The kinds of window that take part in the window messages.
enum class TWindowKind {
  Main,          // the main window with the view tabs
  WorkRequest,   // the single work-request window
  List,          // list windows
  Crosstab,      // crosstab windows (they get no broadcasts)
  Chart,
  Report,
  Lookup,        // the lookup-table window
  Rules,         // the field-rules window
  ChangeInfo,    // change-history windows
  Tree,          // the relationship tree
  Other,
};

class TClientHost {
public:
  virtual ~TClientHost() = default;

  // ---- the session object's shared objects (null when there is none) ----
  // The program's main database.
  virtual TDatabase* MainDatabase() = 0;
  // The shared People table and the shared read-only work-request table.
  virtual TTable* People() = 0;
  virtual TFilterTable* TabLog() = 0;
  virtual TVeskLookupCache* LookupCache() = 0;
  // The logged-in user's permission group.
  virtual TVeskPermission* Permission() = 0;
  virtual TVeskNotifications* CommonNotifications() = 0;
  virtual TVeskNotifyList* NotifyList() = 0;

  // ---- the main and work-request windows ----
  // The single work-request window: created positioned on the id when it
  // does not exist; "-1" starts a new request, "0" keeps the current one;
  // with show it comes to the front.
  virtual void OpenWorkRequest(QWidget* button, const std::string& id, bool show) = 0;
  // The id shown by the work-request window, empty when there is none.
  virtual std::string WorkRequestID() { return {}; }
  // The lookup and people window on a table, positioned on a value.
  virtual void OpenLookupWindow(const std::string& tableName, QWidget* button, const std::string& value) = 0;
  // Makes the People row at the cursor the logged-in user again (after the
  // options dialog changed the user's own row).
  virtual void LoadUserProfile(TTable& people) = 0;
  // Writes the main window's current tab settings to a file; errors reach
  // the caller.
  virtual void SaveTabsToFile(const std::string& fileName) = 0;
  // Opens the help at a context; nothing while no help file is configured.
  virtual void ShowHelp(int context) = 0;
  // The session window's information panel (name, version, picture), lent
  // to the About box while it is open; null when there is none.
  virtual QWidget* InfoPanel() { return nullptr; }
  // The session's field rules (one TRules per table), null when there is none.
  virtual TRuleControl* RuleControl() { return nullptr; }
  // Runs the log-in dialog with the registry key, automatic log-in allowed
  // or not; the dialog's result: 1 logged in, 2 cancelled, 3 aborted. The
  // caller reads LoginInfo.LoggedIn. Without a session: 2, nothing changed.
  virtual int RunLogin(const std::string& /*registryKey*/, bool /*automatic*/) { return 2; }
  // Clears the main window's "tabs changed" flag and reloads its tabs.
  virtual void ReloadTabs() {}
  // Runs the work-request window's Save action when that window exists.
  virtual void SaveWorkRequest() {}
  // The work-request window's delete question for one of its memos (the
  // text menu's OnDeleteText); without that window the question stays.
  virtual void DeleteTextQuestion(QWidget* /*memo*/, std::string& /*question*/) {}
  // Runs the session's change poll at once (after the work-request window
  // saved) and returns the highest change number known after it; -1 without
  // a session (nothing polled).
  virtual int64_t PollChangesNow() { return -1; }
};

// A host without a session: every object null, every window operation does
// nothing. The host in use until a session installs itself; a program that
// has only some of the session's parts overrides those.
class TNullClientHost : public TClientHost {
public:
  TDatabase* MainDatabase() override { return nullptr; }
  TTable* People() override { return nullptr; }
  TFilterTable* TabLog() override { return nullptr; }
  TVeskLookupCache* LookupCache() override { return nullptr; }
  TVeskPermission* Permission() override { return nullptr; }
  TVeskNotifications* CommonNotifications() override { return nullptr; }
  TVeskNotifyList* NotifyList() override { return nullptr; }
  void OpenWorkRequest(QWidget*, const std::string&, bool) override {}
  void OpenLookupWindow(const std::string&, QWidget*, const std::string&) override {}
  void LoadUserProfile(TTable&) override {}
  void SaveTabsToFile(const std::string&) override {}
  void ShowHelp(int) override {}
};

// The host in use; without one installed, a host without a session (every
// object null, every window operation does nothing).
TClientHost& ClientHost();
// Installs a host (not owned; it must outlive its use). nullptr goes back to
// the host without a session.
void InstallClientHost(TClientHost* host);

// ---- open windows by kind ----
// Records a window of a kind; it leaves the list when it is destroyed.
void RegisterClientWindow(QWidget* window, TWindowKind kind);
void UnregisterClientWindow(QWidget* window);
// The open windows of a kind, in the order they were registered.
std::vector<QWidget*> ClientWindows(TWindowKind kind);
// The first open window of a kind, or null.
QWidget* ClientWindow(TWindowKind kind);
// The kind a window was registered with (Other when it was not).
TWindowKind ClientWindowKind(const QWidget* window);
