// The fixture of the client's window tests: a newly installed database in a
// temporary folder opened as the program's main database, a test host that
// stands in for the session object and the main and work-request windows,
// a recording dialog service, and a modal-dialog driver that answers the
// dialogs a test expects, one after another.
#pragma once

#include "../data/InstalledDatabase.h"

#include "client/ClientHost.h"
#include "controls/ModalDialogs.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailQueue.h"
#include "data/VeskLookupCache.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline void SettleEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Settles the events and deletes the objects whose deletion was posted.
inline void SettleEventsAndDeletes() {
  SettleEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window that counts the window messages it receives, codes in order.
template <class TBase>
class TMessageCounter : public TBase {
 public:
  std::vector<int> Codes;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == TFormMessageEvent::EventType()) {
      Codes.push_back(static_cast<TFormMessageEvent*>(event)->Code);
      return true;
    }
    return TBase::event(event);
  }
};
using TMessageWindow = TMessageCounter<QWidget>;

// Stands in for the session object and the main and work-request windows;
// records what the windows asked of it.
class TTestHost : public TClientHost {
 public:
  TDatabase* Database = nullptr;
  std::unique_ptr<TTable> PeopleTable;
  std::unique_ptr<TFilterTable> Log;
  TVeskRevisions Revisions;
  TVeskLookupCache Cache;
  TVeskPermission Perm;
  TVeskNotifications Notifications;
  TVeskNotifyList Notify;

  struct TCall {
    std::string Operation;   // "OpenWorkRequest", "OpenLookupWindow", "LoadUserProfile", "SaveTabsToFile", "ShowHelp"
    std::string Text;        // id, table, file name or help context
    bool Show = false;
  };
  std::vector<TCall> Calls;
  std::string ShownID;
  QWidget* Panel = nullptr;

  TDatabase* MainDatabase() override { return Database; }
  TTable* People() override { return PeopleTable.get(); }
  TFilterTable* TabLog() override { return Log.get(); }
  TVeskLookupCache* LookupCache() override { return &Cache; }
  TVeskPermission* Permission() override { return &Perm; }
  TVeskNotifications* CommonNotifications() override { return &Notifications; }
  TVeskNotifyList* NotifyList() override { return &Notify; }
  void OpenWorkRequest(QWidget*, const std::string& id, bool show) override {
    Calls.push_back({"OpenWorkRequest", id, show});
    ShownID = id;
  }
  std::string WorkRequestID() override { return ShownID; }
  void OpenLookupWindow(const std::string& tableName, QWidget*, const std::string& value) override {
    Calls.push_back({"OpenLookupWindow", tableName + "=" + value});
  }
  void LoadUserProfile(TTable& people) override {
    Calls.push_back({"LoadUserProfile", people.FieldByName(fldLoginID).AsString()});
  }
  void SaveTabsToFile(const std::string& fileName) override { Calls.push_back({"SaveTabsToFile", fileName}); }
  void ShowHelp(int context) override { Calls.push_back({"ShowHelp", std::to_string(context)}); }
  QWidget* InfoPanel() override { return Panel; }
  TRuleControl* Rules = nullptr;   // not owned
  TRuleControl* RuleControl() override { return Rules; }
  // The log-in dialog's stand-in: records the call, then runs the script
  // (which may change LoginInfo and the group) and returns its result;
  // without one, a cancelled dialog.
  std::function<int()> LoginScript;
  int RunLogin(const std::string& registryKey, bool automatic) override {
    Calls.push_back({"RunLogin", registryKey, automatic});
    return LoginScript ? LoginScript() : 2;
  }
  void ReloadTabs() override { Calls.push_back({"ReloadTabs", ""}); }
  // The main window's unsaved tab changes and its tab text, as a test sets them.
  TUnsavedTabs Unsaved;
  std::string TabsText;
  TUnsavedTabs UnsavedTabs() override { return Unsaved; }
  std::string TabSettingsText() override { return TabsText; }
  void SaveWorkRequest() override { Calls.push_back({"SaveWorkRequest", ""}); }
  std::string DeleteQuestion;   // non-empty: the work-request window's answer
  void DeleteTextQuestion(QWidget*, std::string& question) override {
    Calls.push_back({"DeleteTextQuestion", question});
    if (!DeleteQuestion.empty()) question = DeleteQuestion;
  }

  int64_t PollResult = -1;   // what PollChangesNow returns
  int64_t PollChangesNow() override {
    Calls.push_back({"PollChangesNow", ""});
    return PollResult;
  }
  bool Called(const std::string& operation) const {
    for (auto& call : Calls)
      if (call.Operation == operation) return true;
    return false;
  }
};

// Answers the modal dialogs a test expects, in order. Each step gets the
// dialog shown and returns its result (or clicks a button that ends it).
// A dialog nobody expected fails the test and is cancelled.
class TDialogScript {
 public:
  using TStep = std::function<int(QDialog&)>;
  TDialogScript()
      : FDriver([this](QDialog& dialog) {
          Shown.push_back(dialog.windowTitle().toStdString());
          if (FSteps.empty()) {
            ADD_FAILURE() << "unexpected dialog \"" << dialog.windowTitle().toStdString() << "\"";
            return 2;
          }
          TStep step = std::move(FSteps.front());
          FSteps.pop_front();
          return step(dialog);
        }) {}
  ~TDialogScript() { EXPECT_TRUE(FSteps.empty()) << FSteps.size() << " expected dialog(s) never shown"; }
  void Then(TStep step) { FSteps.push_back(std::move(step)); }
  std::vector<std::string> Shown;   // captions, in order

 private:
  std::deque<TStep> FSteps;
  TScopedModalDriver FDriver;
};

// The failures the mail queue reports while this lives (its sending thread
// reports them).
class TMailFailureLog {
 public:
  TMailFailureLog()
      : FHandle(MailQueue().OnMailFailed.Add([this](const TMailJob&, const std::string& message) {
          std::lock_guard<std::mutex> guard(FLock);
          FFailures.push_back(message);
        })) {}
  ~TMailFailureLog() { MailQueue().OnMailFailed.Remove(FHandle); }
  TMailFailureLog(const TMailFailureLog&) = delete;
  TMailFailureLog& operator=(const TMailFailureLog&) = delete;
  // The failures so far, joined by new lines; empty without any.
  std::string Text() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::string text;
    for (const std::string& failure : FFailures) text += failure + "\n";
    return text;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FFailures;
  int FHandle;
};

// Another program on the same database: its own session, database,
// revision stamps and lookup cache.
struct TOtherUser {
  TSession Session{"Other"};
  TDatabase& Db;
  TVeskRevisions Revisions;
  TVeskLookupCache Cache;
  explicit TOtherUser(TInstalledDatabase& installed) : Db(installed.Open(Session, "Other")) {
    Revisions.SetDatabase(&Db);
    Cache.SetDatabase(&Db);
    Cache.SetRevisions(&Revisions);
  }
};

// A newly installed database as the program's main database ("Main" in the
// default session), the test host installed with People, LOG, the lookup
// cache and a System user "ADMIN" logged in, dialogs recorded.
class ClientFixture : public ::testing::Test {
 protected:
  TInstalledDatabase Installed;
  TSession Session{"Client"};
  TTestHost Host;
  TNullDialogService Dialogs;
  TTestClock Clock;

  void SetUp() override {
    InstallDialogService(&Dialogs);
    MainDatabaseName = "Main";
    DefaultSession = &Session;
    ServerDir = Installed.Server();
    Host.Database = &Installed.Open(Session, MainDatabaseName);
    Host.Revisions.SetDatabase(Host.Database);
    Host.Cache.SetDatabase(Host.Database);
    Host.Cache.SetRevisions(&Host.Revisions);
    Host.PeopleTable = std::make_unique<TTable>(Host.Database);
    Host.PeopleTable->SetTableName(tblPeople);
    Host.PeopleTable->Open();
    Host.Log = std::make_unique<TFilterTable>(Host.Database);
    Host.Log->SetTableName(tblLog);
    Host.Perm.SetGroup("System");
    LoginInfo.UserName = "ADMIN";
    LoginInfo.LoggedIn = true;
    InstallClientHost(&Host);
  }
  void TearDown() override {
    InstallClientHost(nullptr);
    InstallDialogService(nullptr);
    if (DefaultSession == &Session) DefaultSession = nullptr;
    LoginInfo = {};
  }
  TDatabase& Db() { return *Host.Database; }
  // How many message boxes came with the caption.
  int Shown(const std::string& caption) const {
    int count = 0;
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) ++count;
    return count;
  }
  // The text of the first message box with the caption; empty when none came.
  std::string DialogText(const std::string& caption) const {
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) return call.Text;
    return {};
  }
  // The change records: (_ID, memo), in change-number order.
  std::vector<std::pair<int64_t, std::string>> Changes() {
    TTable table(&Db());
    table.SetTableName(tblLogChg);
    table.SetIndexFieldNames(fldChangeID);
    table.Open();
    std::vector<std::pair<int64_t, std::string>> changes;
    for (table.First(); !table.Eof(); table.Next())
      changes.emplace_back(table.FieldByName(fldID).AsInteger(), table.FieldByName(fldChangeInfo).AsString());
    return changes;
  }
  // Adds a work request with an id, a title and a status.
  void AddRequest(int id, const std::string& title, const std::string& status = "Open") {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) + ", " +
                     QuoteIdent(fldStatus) + ") VALUES (?, ?, ?)",
                 {id, title, status});
  }
};
