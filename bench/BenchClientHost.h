// The session's part the window benches use: the database, People and the
// shared Log view; everything else is absent.
#pragma once

#include "client/ClientHost.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <memory>
#include <string>

class TBenchHost : public TNullClientHost {
 public:
  // Opens People and prepares the shared Log view (not yet opened) over the
  // database, and installs itself as the client host.
  explicit TBenchHost(TDatabase& database)
      : Database(&database),
        PeopleTable(std::make_unique<TTable>(&database)),
        Log(std::make_unique<TFilterTable>(&database)) {
    PeopleTable->SetTableName(tblPeople);
    PeopleTable->Open();
    Log->SetTableName(tblLog);
    InstallClientHost(this);
  }
  // Takes itself out as the client host and closes its tables, before the
  // database is closed.
  void Close() {
    InstallClientHost(nullptr);
    Log->Close();
    PeopleTable->Close();
  }

  TDatabase* MainDatabase() override { return Database; }
  TTable* People() override { return PeopleTable.get(); }
  TFilterTable* TabLog() override { return Log.get(); }

  TDatabase* Database;
  std::unique_ptr<TTable> PeopleTable;
  std::unique_ptr<TFilterTable> Log;
};

// The bench host with the session's lookup cache and its table map, as the
// Detail view's templates need them ("notes" is the notes table).
class TDetailBenchHost : public TBenchHost {
 public:
  explicit TDetailBenchHost(TDatabase& database) : TBenchHost(database) {
    Cache.SetDatabase(&database);
    Cache.SetTableMap({"notes=logcmt", "related=logrel", "attach=logatt"});
  }
  TVeskLookupCache* LookupCache() override { return &Cache; }
  TVeskLookupCache Cache;
};

// A window bench's session: the bench database opened as the main database
// "Bench" of its own default session (read-only unless asked), the host
// installed, the globals set and ADMIN logged in.
template <typename THost = TBenchHost>
struct TBenchSession {
  TSession Session;
  TDatabase& Db;
  THost Host;

  TBenchSession(const std::string& name, const std::string& path, bool readOnly = true)
      : Session(name), Db(OpenMain(Session, path, readOnly)), Host(Db) {
    InitGlobals();
    LoginInfo.UserName = "ADMIN";
    LoginInfo.LoggedIn = true;
  }

 private:
  static TDatabase& OpenMain(TSession& session, const std::string& path, bool readOnly) {
    DefaultSession = &session;
    MainDatabaseName = "Bench";
    return session.OpenDatabase("Bench", path, false, readOnly);
  }
};
