// What the client's windows need of the session object and of the main and
// work-request windows, behind one small interface: the data session of the
// work-request layer (requests/RequestSession.h: the database, People, the
// shared Log view, the caches, the rules, the change poll) and the window
// operations added here. The session object implements it when the program
// starts; tests install a double. Installing a host installs its data
// session too, and the client's answers to the layer's notices (window
// message 6, the relationship tree). The unit also keeps the list of open
// client windows by kind, which the window messages are addressed by.
#pragma once

#include "requests/RequestSession.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class TRuleControl;

// The kinds of window that take part in the window messages.
enum class TWindowKind {
  Main,          // the main window with the view tabs
  WorkRequest,   // the single work-request window
  List,          // list windows
  Crosstab,      // crosstab windows (they get no broadcasts)
  Chart,
  Report,
  Lookup,       // the lookup-table window
  Rules,        // the field-rules window
  ChangeInfo,   // change-history windows
  Tree,         // the relationship tree
  Other,
};

// The main window's tab changes that are not saved yet, as closing the main
// window would ask about them.
struct TUnsavedTabs {
  bool Unsaved = false;   // changes a save would keep; false: nothing to ask
  bool ToFile = false;    // a save writes the user's own tab file ...
  std::string File;       // ... this one; otherwise his private tabs
  std::string Question;   // "Save tab settings changes?" or the file's form
};

class TClientHost : public TRequestSession {
 public:
  // ---- the data session (TRequestSession) ----
  // The rules of the dataset's table from the session's field rules
  // (RuleControl), null when there are none.
  TTableRules* TableRules(TDataSet& dataSet) override;
  // The client's table opener (OpenTable of TableOpen.h: its trace, its
  // messages, the repair offer).
  void OpenTable(TTable& table) override;
  // The windows' answers: message boxes and dialogs (TDialogPerson).
  TRequestPerson& Person() override;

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
  // The main window's tab changes not saved yet (none without a main window),
  // and its tab settings as the text a tab file or the private tabs hold.
  virtual TUnsavedTabs UnsavedTabs() { return {}; }
  virtual std::string TabSettingsText() { return {}; }
  // Runs the work-request window's Save action when that window exists.
  virtual void SaveWorkRequest() {}
  // The work-request window's delete question for one of its memos (the
  // text menu's OnDeleteText; a memo viewer stands for its memo): asked of
  // the work-request window the memo belongs to; without one the question
  // stays.
  virtual void DeleteTextQuestion(QWidget* memo, std::string& question);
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
// The session's shared work-request table, null without one.
inline TFilterTable* SharedTable() { return ClientHost().TabLog(); }
// Installs a host (not owned; it must outlive its use) as the client's host
// and as the layer's data session. nullptr goes back to the host without a
// session.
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
