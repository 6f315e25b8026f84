// The backend interface the engine's classes speak to. The SQLite backend
// implements it now; an ODBC backend can follow behind the same interface.
#pragma once

#include "engine/Checks.h"
#include "engine/Database.h"
#include "engine/Types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One column of a row as a page of many rows keeps it: a number in place, a
// text or bytes as a span of the page's one store (so reading a page makes
// no value of its own for each column of each row).
struct TSqlCell {
  enum TKind : uint8_t { ckNull, ckInteger, ckFloat, ckText, ckBytes };
  union {
    int64_t Integer;
    double Float;
    size_t Offset;   // of a text or bytes in the store
  };
  uint32_t Size;   // bytes of a text or bytes
  TKind Kind;      // a page's cells are zeroed (null) when made
  // A text or bytes: appended to the store, the cell naming its span.
  void SetData(TKind kind, const char* data, size_t size, std::vector<char>& store) {
    Kind = kind;
    Offset = store.size();
    Size = uint32_t(size);
    store.insert(store.end(), data, data + size);
  }
  // The cell's value into target (a text into the storage target has).
  void Into(TValue& target, const char* store) const {
    switch (Kind) {
      case ckInteger:
        target.SetInteger(Integer);
        break;
      case ckFloat:
        target.SetFloat(Float);
        break;
      case ckText:
        target.SetText(store + Offset, Size);
        break;
      case ckBytes:
        target.SetBytes(store + Offset, Size);
        break;
      default:
        if (!target.IsNull()) target.SetNull();
        break;
    }
  }
};

// A prepared statement. Parameters are 1-based; columns 0-based.
class TSqlStatement {
 public:
  virtual ~TSqlStatement() = default;
  virtual void Bind(int index, const TValue& value) = 0;
  virtual int ParameterIndex(const std::string& name) const = 0;   // ":Name"; 0 when absent
  virtual int ParameterCount() const = 0;
  virtual std::string ParameterName(int index) const = 0;   // with its ":" prefix
  virtual bool Step() = 0;                                  // true while a row is available; raises on error
  virtual void Reset() = 0;                                 // ready to step again, bindings kept
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int i) const = 0;
  virtual std::string ColumnDeclType(int i) const = 0;   // declared type text, may be empty
  virtual TValue Column(int i) const = 0;
  virtual void ColumnInto(int i, TValue& target) const = 0;   // Column without a temporary
  virtual int64_t ColumnInteger(int i) const { return Column(i).AsInteger(); }
  // Columns first to first + count - 1 into cells, their texts and bytes
  // appended to store.
  virtual void ColumnsInto(int first, int count, TSqlCell* cells, std::vector<char>& store) const {
    for (int k = 0; k < count; ++k) {
      const TValue value = Column(first + k);
      TSqlCell& cell = cells[k];
      cell.Size = 0;
      if (value.IsInteger()) {
        cell.Kind = TSqlCell::ckInteger;
        cell.Integer = value.AsInteger();
      } else if (value.IsFloat()) {
        cell.Kind = TSqlCell::ckFloat;
        cell.Float = value.AsFloat();
      } else if (value.IsText() || value.IsBytes()) {
        const std::string& data = value.IsText() ? value.TextRef() : value.AsBytes().Data;
        cell.SetData(value.IsText() ? TSqlCell::ckText : TSqlCell::ckBytes, data.data(), data.size(), store);
      } else {
        cell.Kind = TSqlCell::ckNull;
      }
    }
  }
  virtual const std::string& Text() const = 0;
};

class TSqlConnection;

// Something that keeps rows read from a connection (a table cursor's page):
// the connection tells it to forget them when the connection writes, so its
// own changes show on the next move.
class TPageHolder {
 public:
  virtual void DropPage() = 0;

 protected:
  ~TPageHolder() = default;
};

class TSqlConnection {
 public:
  virtual ~TSqlConnection() = default;
  // Cached prepared statement for this text; the caller resets it when done.
  virtual TSqlStatement& Cached(const std::string& sql) = 0;
  // Counts the statements the cache has dropped: a caller may keep a cached
  // statement's address while this number stays the same.
  virtual uint64_t CacheEvictions() const = 0;
  virtual std::unique_ptr<TSqlStatement> Prepare(const std::string& sql) = 0;
  virtual void Exec(const std::string& sql) = 0;   // one or more statements, no parameters
  virtual int64_t Changes() const = 0;
  virtual int64_t TotalChanges() const = 0;   // rows changed by this connection since it opened
  virtual int64_t LastInsertRowId() const = 0;
  virtual int64_t DataVersion() = 0;
  // The version of the file as of this connection's last read; it moves with
  // every commit, its own ones included. Costs no statement.
  virtual uint64_t ReadVersion() const = 0;
  // A number that changes whenever this connection may have changed the rows
  // of the table (stored spelling), a rollback included; it never goes back.
  virtual uint64_t WriteStamp(const std::string& tableName) = 0;
  // What the file says of its last commit, taken without a statement (and so
  // without a read of the file): two equal valid marks mean that no
  // connection committed in between. Taken before a read, an equal mark later
  // says that what the read found is still stored. Only the embedded file in
  // WAL mode gives one, and never inside a transaction.
  struct TFileMark {
    std::array<uint8_t, 48> Header{};
    bool Valid = false;
    bool operator==(const TFileMark&) const = default;
  };
  virtual TFileMark FileMark() { return {}; }
  // The commits this connection made (each transaction's and each statement's
  // outside one), and the read version right after commit number n when the
  // engine's commit of a transaction made it (0 when not known).
  virtual uint64_t Commits() const { return 0; }
  virtual uint64_t VersionAfterCommit(uint64_t) const { return 0; }
  virtual bool InTransaction() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetProgressHook(TProgressHook hook) = 0;
  virtual void SetBusyTimeout(int milliseconds) = 0;
  // Tells the hook the text of each statement the connection runs (empty to
  // stop). The hook must not use the connection.
  virtual void SetStatementHook(std::function<void(const std::string&)> hook) { FStatementHook = std::move(hook); }

  // A database server reached through ODBC (the embedded file otherwise).
  virtual bool IsServer() const { return false; }
  // Whether the server sorts NULL after every value in ascending order (the
  // embedded file and MS-SQL sort it first, Oracle last).
  virtual bool SortsNullsLast() const { return false; }
  // Transactions: the embedded file takes its write lock at the start.
  virtual void BeginTransaction() {
    DropPages();
    Exec("BEGIN IMMEDIATE");
  }
  virtual void CommitTransaction() { Exec("COMMIT"); }
  virtual void RollbackTransaction() { Exec("ROLLBACK"); }

  // The transaction levels the engine has open here: a transaction it began
  // (the database's or a write scope's) is level 1, each write scope's
  // savepoint inside it one more. Levels end innermost first; none outlives
  // the transaction, so a new transaction starts at depth 0.
  int TransactionDepth() const { return FTransactionDepth; }
  int EnterTransactionLevel() { return ++FTransactionDepth; }
  void LeaveTransactionLevel(int level) {
    KESTRO_ASSERT(level > 0 && level == FTransactionDepth);
    --FTransactionDepth;
  }
  // The catalog of a server (the embedded file's catalog is read in SQL).
  virtual std::vector<std::string> CatalogTables() { return {}; }
  virtual TFieldDefs CatalogFields(const std::string&) { return {}; }
  virtual TIndexDefs CatalogIndexes(const std::string&) { return {}; }

  // Page holders on this connection. DropPages runs before every write and
  // transaction start.
  void AddPageHolder(TPageHolder* holder) { FPageHolders.push_back(holder); }
  void RemovePageHolder(TPageHolder* holder) { std::erase(FPageHolders, holder); }
  void DropPages() {
    for (TPageHolder* holder : FPageHolders) holder->DropPage();
  }

  // Row counts taken on this connection, shared by its cursors: a count holds
  // while the data version and the table's write stamp are those it was taken
  // at. Only the embedded file keeps them; a server's other writers leave no
  // such mark.
  struct TCountMemo {
    std::string Table;
    std::string Where;
    TValues Params;
    int64_t Version = 0;
    uint64_t Stamp = 0;
    int64_t Count = 0;
  };
  const TCountMemo* FindCount(const std::string& table, const std::string& where, const TValues& params,
                              int64_t version, uint64_t stamp) const {
    for (const TCountMemo& memo : FCountMemos)
      if (memo.Version == version && memo.Stamp == stamp && memo.Table == table && memo.Where == where &&
          memo.Params == params)
        return &memo;
    return nullptr;
  }
  void KeepCount(TCountMemo memo) {
    std::erase_if(FCountMemos, [&](const TCountMemo& kept) {
      return kept.Table == memo.Table && kept.Where == memo.Where && kept.Params == memo.Params;
    });
    if (FCountMemos.size() >= MaxCountMemos) FCountMemos.erase(FCountMemos.begin());
    FCountMemos.push_back(std::move(memo));
  }
  // Forgets the counts kept and drops the idle prepared statements: what
  // runs next is counted and prepared afresh, as on a connection that never
  // ran it (the file's pages SQLite keeps stay).
  virtual void ForgetKept() { FCountMemos.clear(); }

 protected:
  void NoteStatement(const std::string& sql) const {
    if (FStatementHook) FStatementHook(sql);
  }
  std::function<void(const std::string&)> FStatementHook;

 private:
  static constexpr size_t MaxCountMemos = 32;
  int FTransactionDepth = 0;
  std::vector<TPageHolder*> FPageHolders;
  std::vector<TCountMemo> FCountMemos;
};

// A 64-bit digest of a row's values, kind and bytes of each. The SQL function
// kestro_rowhash(v1, v2, ...) of every connection gives the same number for
// the same stored values: a post checks a whole row as it was read by one
// comparison, without binding every old value again.
int64_t RowHash(const TValues& values);

// How to open a SQLite file.
struct TSqliteOptions {
  bool Create = false;      // a missing file is made
  bool ReadOnly = false;    // nothing is ever written, the journal mode included
  bool Immutable = false;   // read-only in a folder no one can write: no locks, no shared-memory file
  bool Wal = true;          // turn on the write-ahead log (ignored when read-only)
  // SQLite's synchronous setting: "OFF" for files whose last commits may be
  // lost in a power cut, "NORMAL" or "FULL".
  const char* Synchronous = "NORMAL";
  int BusyTimeoutMs = 10000;
  // Runs once SQLite has read the file's header, before any setting is
  // written to it: it may refuse the file by raising.
  std::function<void(TSqlConnection&)> Verify;
};

// Opens the SQLite file and registers the KUPPER collation (a to z
// upper-cased, bytewise otherwise).
std::unique_ptr<TSqlConnection> OpenSqliteConnection(const std::string& fileName, const TSqliteOptions& options);

// Connects to a database server through ODBC. A missing driver raises
// DBIERR_NOSQLCLIENT (or DBIERR_SQLCLIENTLOAD when it cannot be loaded), a
// server that cannot be reached DBIERR_NOSUCHDB; messages never hold the
// connection string.
std::unique_ptr<TSqlConnection> OpenOdbcConnection(const std::string& connectionString);
// "KEY=value;..." with each value quoted so that no value can add attributes.
std::string OdbcConnectionString(const std::vector<std::pair<std::string, std::string>>& attributes);

// Raises the engine error for a failed SQLite call (extended result code and
// SQLite's message); context is added to the first entry's text.
[[noreturn]] void RaiseSqliteError(int extendedCode, const std::string& sqliteMessage, const std::string& context);

// Statement helper: resets on scope exit.
class TStatementScope {
 public:
  explicit TStatementScope(TSqlStatement& statement) : FStatement(statement) {}
  ~TStatementScope() {
    if (!FReleased) FStatement.Reset();
  }
  TSqlStatement* operator->() { return &FStatement; }
  TSqlStatement& operator*() { return FStatement; }
  // The statement goes on stepping for its new holder, who resets it.
  void Release() { FReleased = true; }

 private:
  TSqlStatement& FStatement;
  bool FReleased = false;
};

// All-or-nothing scope for a change of several statements: a write transaction
// of its own, or a savepoint inside the caller's transaction. Rolls back unless
// committed.
class TWriteScope {
 public:
  explicit TWriteScope(TSqlConnection& connection) : FConnection(connection) {
    FSavepoint = connection.InTransaction();
    KESTRO_ASSERT(FSavepoint || connection.TransactionDepth() == 0);
    Run(FSavepoint ? "SAVEPOINT kestro_op" : "BEGIN IMMEDIATE");
    FLevel = connection.EnterTransactionLevel();
  }
  ~TWriteScope() {
    if (FDone) return;
    try {
      if (FSavepoint) {
        Run("ROLLBACK TO kestro_op");
        Run("RELEASE kestro_op");
      } else {
        Run("ROLLBACK");
      }
    } catch (...) {
    }
    FConnection.LeaveTransactionLevel(FLevel);
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  void Commit() {
    Run(FSavepoint ? "RELEASE kestro_op" : "COMMIT");
    FDone = true;
    FConnection.LeaveTransactionLevel(FLevel);
  }

 private:
  // Cached: short write scopes run often (the registry at every open).
  void Run(const char* sql) {
    TStatementScope statement(FConnection.Cached(sql));
    statement->Step();
  }

  TSqlConnection& FConnection;
  bool FSavepoint = false;
  int FLevel = 0;
  bool FDone = false;
};
