// The session's part the window benches use: the database, People and the
// shared Log view; everything else is absent.
#pragma once

#include "client/ClientHost.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

#include <memory>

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
