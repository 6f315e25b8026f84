// The backend interface the engine's classes speak to. The SQLite backend
// implements it now; an ODBC backend can follow behind the same interface.
#pragma once

#include "engine/Database.h"
#include "engine/Types.h"

#include <memory>
#include <string>

// A prepared statement. Parameters are 1-based; columns 0-based.
class TSqlStatement {
public:
  virtual ~TSqlStatement() = default;
  virtual void Bind(int index, const TValue& value) = 0;
  virtual int ParameterIndex(const std::string& name) const = 0;   // ":Name"; 0 when absent
  virtual int ParameterCount() const = 0;
  virtual std::string ParameterName(int index) const = 0;          // with its ":" prefix
  virtual bool Step() = 0;          // true while a row is available; raises on error
  virtual void Reset() = 0;         // ready to step again, bindings kept
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  virtual std::string ColumnDeclType(int i) const = 0;   // declared type text, may be empty
  virtual TValue Column(int i) const = 0;
  virtual const std::string& Text() const = 0;
};

class TSqlConnection {
public:
  virtual ~TSqlConnection() = default;
  // Cached prepared statement for this text; the caller resets it when done.
  virtual TSqlStatement& Cached(const std::string& sql) = 0;
  virtual std::unique_ptr<TSqlStatement> Prepare(const std::string& sql) = 0;
  virtual void Exec(const std::string& sql) = 0;     // one or more statements, no parameters
  virtual int64_t Changes() const = 0;
  virtual int64_t TotalChanges() const = 0;   // rows changed by this connection since it opened
  virtual int64_t LastInsertRowId() const = 0;
  virtual int64_t DataVersion() = 0;
  virtual bool InTransaction() const = 0;
  virtual void SetProgressHook(TProgressHook hook) = 0;
  virtual void SetBusyTimeout(int milliseconds) = 0;
};

// Opens the SQLite file. Registers the KUPPER collation (a to z upper-cased,
// bytewise otherwise), turns on WAL mode and the busy timeout.
std::unique_ptr<TSqlConnection> OpenSqliteConnection(const std::string& fileName, bool create,
                                                     int busyTimeoutMs);

// Raises the engine error for a failed SQLite call (extended result code and
// SQLite's message); context is added to the first entry's text.
[[noreturn]] void RaiseSqliteError(int extendedCode, const std::string& sqliteMessage,
                                   const std::string& context);

// Stops the live read statements of every table cursor on the connection.
// Call it before a write or BEGIN: a cursor's open statement holds a read
// snapshot, and a snapshot older than another connection's commit cannot turn
// into a write (SQLite answers "busy"). The cursors seek again from their
// current row on their next move. (Implemented with the table cursor.)
void ReleaseLiveScans(TSqlConnection& connection);

// Statement helper: resets on scope exit.
class TStatementScope {
public:
  explicit TStatementScope(TSqlStatement& statement) : FStatement(statement) {}
  ~TStatementScope() { FStatement.Reset(); }
  TSqlStatement* operator->() { return &FStatement; }
  TSqlStatement& operator*() { return FStatement; }

private:
  TSqlStatement& FStatement;
};

// All-or-nothing scope for a change of several statements: a write transaction
// of its own, or a savepoint inside the caller's transaction. Rolls back unless
// committed.
class TWriteScope {
public:
  explicit TWriteScope(TSqlConnection& connection) : FConnection(connection) {
    FSavepoint = connection.InTransaction();
    FConnection.Exec(FSavepoint ? "SAVEPOINT kestro_op" : "BEGIN IMMEDIATE");
  }
  ~TWriteScope() {
    if (FDone) return;
    try {
      FConnection.Exec(FSavepoint ? "ROLLBACK TO kestro_op; RELEASE kestro_op" : "ROLLBACK");
    } catch (...) {
    }
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  void Commit() {
    FConnection.Exec(FSavepoint ? "RELEASE kestro_op" : "COMMIT");
    FDone = true;
  }

private:
  TSqlConnection& FConnection;
  bool FSavepoint = false;
  bool FDone = false;
};
