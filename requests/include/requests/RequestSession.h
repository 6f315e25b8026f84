// The data side of a session, as the work-request layer reaches it: the main
// database, People, the shared read-only work-request table, the lookup
// caches, the user's permission, the notification rules and their recipient
// collector, the field rules of a table and the change poll. A program
// installs its session (the desktop client's session object, the intake, a
// web context, a test double); without one every object is null.
//
// TSessionData (SessionData.h) is the session a program owns; the desktop's
// client host adds the window operations to this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TDatabase;
class TDataSet;
class TFilterTable;
class TRequestPerson;
class TTable;
class TTableRules;
class TVeskLookupCache;
class TVeskNotifications;
class TVeskNotifyList;
class TVeskPermission;
class TWorkData;

class TRequestSession {
 public:
  TRequestSession();
  virtual ~TRequestSession();
  TRequestSession(const TRequestSession&) = delete;
  TRequestSession& operator=(const TRequestSession&) = delete;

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
  // The field rules of the dataset's table; null when there are none.
  virtual TTableRules* TableRules(TDataSet& /*dataSet*/) { return nullptr; }
  // Runs the change poll at once (after a save) and returns the highest
  // change number known after it; -1 without a poll.
  virtual int64_t PollChangesNow() { return -1; }
  // Opens one of the layer's tables in the session's way (its trace, its
  // messages, the repair offer); a table without a database gets the main
  // database. The default runs the program's OpenTableHook, else a plain
  // Open. Errors pass on.
  virtual void OpenTable(TTable& table);
  // Who answers the layer's questions when its caller names nobody: the
  // default answers at once without anyone (TRequestPerson's defaults).
  virtual TRequestPerson& Person();

  // The session's relation checks and change-history hooks (TWorkData of
  // WorkData.h), made on first use and bound to this session: the sessions
  // of several threads (the web's contexts) never share one. Used, like the
  // session, by one thread at a time.
  TWorkData& WorkData();
  // Frees them (made again at the next use).
  void FreeWorkData();

 private:
  std::unique_ptr<TWorkData> FWorkData;
};

// A session without data: every object null.
class TNullRequestSession : public TRequestSession {
 public:
  TDatabase* MainDatabase() override { return nullptr; }
  TTable* People() override { return nullptr; }
  TFilterTable* TabLog() override { return nullptr; }
  TVeskLookupCache* LookupCache() override { return nullptr; }
  TVeskPermission* Permission() override { return nullptr; }
  TVeskNotifications* CommonNotifications() override { return nullptr; }
  TVeskNotifyList* NotifyList() override { return nullptr; }
};

// The session in use: this thread's own while a TRequestSessionScope lives,
// else the installed one; without one, a session without data.
TRequestSession& RequestSession();
// Installs a session (not owned; it must outlive its use); nullptr goes back
// to the session without data.
void InstallRequestSession(TRequestSession* session);

// Makes a session this thread's own while it lives (a web call runs in its
// user's session, whichever server thread carries it); the one it replaced
// comes back at its end.
class TRequestSessionScope {
 public:
  explicit TRequestSessionScope(TRequestSession* session);
  ~TRequestSessionScope();
  TRequestSessionScope(const TRequestSessionScope&) = delete;
  TRequestSessionScope& operator=(const TRequestSessionScope&) = delete;

 private:
  TRequestSession* FPrevious;
};

// ---- the user's rights, from the installed session ----
// The logged-in user's level: Guest -1, User 0, Admin 1, System 2; -1
// without a permission.
int UserLevel();
// True when the user's level is at least the edit access of the table's
// lookup cache (created on first use). Without a session: false.
bool CanEditTable(const std::string& tableName);
// Whether the logged-in user may change a person (login id, group): always
// his own row; otherwise he must be a System user or may edit People, and
// the person's group must not lie above his own.
bool MayEditPerson(const std::string& personLoginId, const std::string& personGroup);
