// The data of a session, owned by the program for its whole run: the engine
// session (its main database is MainDatabaseName in it), the user's
// permission, the notification rules and their recipient collector (with the
// standard mail sender of saved requests), the shared People table, the
// shared read-only work-request table with its change table, the revision
// stamps and the lookup cache, the field rules of the tables, and the change
// poll. No window: the desktop client's session object owns one and adds the
// splash window, the timer and the window messages; a window-less program
// (the web extension) can own one alone.
#pragma once

#include "requests/RequestSession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TKestroCallBack;
class TRuleTables;
class TSession;
class TVeskRevisions;

class TSessionData : public TRequestSession {
 public:
  // The permission (Guest), the rules and the collector are made at once;
  // the engine session and the tables when asked.
  TSessionData();
  ~TSessionData() override;
  TSessionData(const TSessionData&) = delete;
  TSessionData& operator=(const TSessionData&) = delete;

  // ---- the engine session ----
  // Makes the engine session of the given name (the program's default
  // session from then on, unless asked not to: a web context's session is
  // its own); a second call keeps the first.
  TSession& StartEngine(const std::string& name, bool defaultSession = true);
  // The engine session; null before StartEngine.
  TSession* Engine() const { return FSession.get(); }

  // ---- the shared tables ----
  // People, the change table and the shared read-only Log view on the main
  // database (closed; the view's first open starts the change poll). Raises
  // when the main database is not open.
  void SetupSharedTables();
  // The revision stamps and the lookup cache on the main database: its table
  // and lookup maps, the sources of the work-request fields bound to the
  // shared Log view, a cache for each user table, and its display settings
  // read from the shared settings.
  void SetupLookupCache();
  // Makes the collector the sender of saved requests' notifications
  // (InstallRequestMailSender with People).
  void SetupNotifications();

  // ---- the change poll ----
  // The ids of the work requests whose change records lie above the last
  // change number seen, in the order found; the number (and the global
  // LastChangeID) moves on. None without the shared Log view.
  std::vector<int64_t> PollChanges();
  // The highest change number seen.
  int64_t LastChange() const { return FLastChange; }
  // Whether the shared Log view's table changed since the last call (the
  // table-changed watch registered at its first open).
  bool TableChanged();

  // ---- the end ----
  // Stops the table-changed watch and closes People and the Log view.
  void CloseTables();
  // Frees the shared tables, the lookup cache, the revisions and the rules.
  void FreeTables();
  // Closes every database of the engine session.
  void CloseDatabases();

  // ---- TRequestSession ----
  TDatabase* MainDatabase() override;
  TTable* People() override { return FPeople.get(); }
  TFilterTable* TabLog() override { return FTabLog.get(); }
  TVeskLookupCache* LookupCache() override { return FLookupCache.get(); }
  TVeskPermission* Permission() override { return FPermission.get(); }
  TVeskNotifications* CommonNotifications() override { return FNotifications.get(); }
  TVeskNotifyList* NotifyList() override { return FNotifyList.get(); }
  // The rules of the dataset's table, read from Rules and RulesReq of the
  // main database on first use; null when they cannot be read.
  TTableRules* TableRules(TDataSet& dataSet) override;
  // The change poll at once: the newest change number.
  int64_t PollChangesNow() override;

 private:
  void TabLogAfterOpen();

  std::unique_ptr<TSession> FSession;
  std::unique_ptr<TVeskPermission> FPermission;
  std::unique_ptr<TVeskNotifications> FNotifications;
  std::unique_ptr<TVeskNotifyList> FNotifyList;
  std::unique_ptr<TTable> FPeople;
  std::unique_ptr<TFilterTable> FTabLog;
  std::unique_ptr<TTable> FChangeTable;
  std::unique_ptr<TVeskRevisions> FRevisions;
  std::unique_ptr<TVeskLookupCache> FLookupCache;
  std::unique_ptr<TKestroCallBack> FCallBack;   // the shared Log view's table-changed watch
  std::unique_ptr<TRuleTables> FRuleTables;
  std::map<std::string, std::unique_ptr<TTableRules>> FRules;   // upper-cased table name
  int64_t FLastChange = 0;
};
