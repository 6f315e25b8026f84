// Sessions and databases: opening a database folder, its table catalog, table
// create/copy/rename/delete, transactions, the connection registry that tells
// which sessions use a table, the change signal and the progress hook.
#pragma once

#include "engine/TextHash.h"
#include "engine/Types.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class TSqlConnection;   // backend connection, private to the engine
class TUseRegistry;     // the connection registry, private to the engine
struct THeartbeatEntry;   // a database on the heartbeat keeper's list, private to the engine
class TSession;
class TTable;
class TDataSet;
class TQuery;
class TBatchMove;
class TTableCursor;

// The file that holds a database inside its folder.
inline constexpr const char* DatabaseFileName = "Kestro.db";

// How safely commits reach the disk. Normal: a program that crashes loses
// nothing it committed, a power cut may lose the last commits (the file stays
// whole). Full: a commit waits until it is on the disk, so a power cut loses
// nothing committed either; every commit costs a disk flush.
enum TSyncMode { smNormal, smFull };

// How a session uses a table, as the registry records it.
enum TTableUse { tuShared = 0, tuExclusive = 1 };

// One row of the connection registry. Heartbeat is a day serial in UTC, so
// clock changes of the local time do not age or revive rows.
struct TTableUser {
  std::string SessionId;
  std::string UserName;
  std::string TableName;
  TTableUse Use = tuShared;
  TDateTime Heartbeat = 0;
  bool ThisProgram = false;   // a session of this very process
  std::string Program;        // the session's program (TSession::ProgramName); empty when not recorded
};

// Progress hook: called now and then during long statements, and at each step
// of a long operation that reports its progress (TDatabase::ReportProgress);
// return false to stop the statement or operation, which then fails with
// DBIERR_ABORTED.
using TProgressHook = std::function<bool()>;

// The state of the long operation in progress, as the progress hook reads it:
// percent done (-1 when the operation tells none; the message may carry it,
// as in "Copying: 45") and a short message. Empty outside an operation.
struct TProgressInfo {
  int Percent = -1;
  std::string Message;
};

// Quotes an identifier for SQL text: "name" with inner quotes doubled.
std::string QuoteIdent(const std::string& name);

// A database: one SQLite file in a folder (the embedded form). Owned by a session.
class TDatabase {
 public:
  TDatabase(TSession& session, std::string databaseName);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  TSession& Session() const { return FSession; }
  const std::string& DatabaseName() const { return FDatabaseName; }   // alias name
  const std::string& Directory() const { return FDirectory; }
  std::string FileName() const;   // full path of the database file

  // Opens the database in the folder. With create set, a missing or empty file
  // is made a new database (the folder must exist). The database opens
  // read-only when asked, or when the file or its folder cannot be written;
  // then nothing in the file changes. Raises DBIERR_NOSUCHDB for a missing or
  // unreadable folder or file and for a file that is no Kestro database (an
  // empty file, another program's SQLite file; both are left untouched), and
  // DBIERR_CORRUPT for a file that is not a SQLite database at all.
  void OpenPath(const std::string& directory, bool create = false, bool readOnly = false);
  // The SQL-server form: connects through ODBC with these attributes
  // ("DRIVER", "SERVER", "UID", "PWD", ...); each value is quoted so that no
  // value can add attributes. Tables, fields and indexes are read through
  // ODBC's catalog; queries, statements and transactions work as on the
  // embedded file. Raises DBIERR_NOSQLCLIENT when the driver is not
  // installed, DBIERR_NOSUCHDB when the server cannot be reached.
  void OpenODBC(const std::vector<std::pair<std::string, std::string>>& attributes);
  // Whether the database is on an SQL server (opened by OpenODBC).
  bool IsSQLBased() const;
  // The attributes OpenODBC was given, so a program can open a connection of
  // its own to the same server (the password is among them: never show or
  // trace them); empty for the embedded file.
  const std::vector<std::pair<std::string, std::string>>& OdbcAttributes() const { return FOdbcAttributes; }
  // Closes the datasets bound to the database first.
  void Close();
  bool Connected() const { return FConnection != nullptr; }
  // Opened read-only (asked for, or the file could not be written).
  bool ReadOnly() const { return FReadOnly; }
  // The connection registry's file in the database folder.
  std::string RegistryFileName() const;

  // Catalog.
  std::vector<std::string> TableNames() const;                       // user tables, catalog order
  bool TableExists(const std::string& tableName) const;              // case-insensitive
  std::string StoredTableName(const std::string& tableName) const;   // stored spelling; raises DBIERR_NOSUCHTABLE
  TFieldDefs ReadFieldDefs(const std::string& tableName) const;
  TIndexDefs ReadIndexDefs(const std::string& tableName) const;
  // The clause that makes a statement on the table read the named index
  // (" INDEXED BY ..."); empty on an SQL server.
  std::string IndexAccessPath(const std::string& tableName, const std::string& indexName) const;

  // Structure. Create fails with DBIERR_TABLEEXISTS when the table exists.
  // Names are checked first (a bad name raises the not-found code of its kind,
  // naming it); each change is all or nothing. Deleting, emptying, renaming and
  // changing the indexes of a table another session uses raise DBIERR_LOCKED.
  void CreateTable(const std::string& tableName, const TFieldDefs& fields, const TIndexDefs& indexes);
  void AddIndex(const std::string& tableName, const TIndexDef& index);
  void DeleteIndex(const std::string& tableName, const std::string& indexName);
  void DeleteTable(const std::string& tableName);
  void EmptyTable(const std::string& tableName);
  void RenameTable(const std::string& oldName, const std::string& newName);
  // Copies structure and rows to a new table of this or another database.
  void CopyTable(const std::string& source, const std::string& dest, TDatabase* destDatabase = nullptr);

  // Statements outside datasets. Values are bound to ":Name" or "?" parameters.
  // SQL text holding a NUL byte is refused.
  void ExecSQL(const std::string& sql, const TValues& params = {});
  // First column of the first row, null when there is no row.
  TValue QueryValue(const std::string& sql, const TValues& params = {});

  // The query planner. QueryPlan gives SQLite's plan of a statement (the
  // lines of EXPLAIN QUERY PLAN), its parameters unbound; the embedded file
  // only. UpdateStatistics gives the planner fresh statistics of every table
  // and index (ANALYZE); a server keeps its own, and a read-only file is left
  // as it is. Tables without rows get none, so a plan made for an empty table
  // is the plan made without statistics.
  std::vector<std::string> QueryPlan(const std::string& sql);
  void UpdateStatistics();
  // The planner's statistics of a table's index as the last UpdateStatistics
  // left them: the rows of the table, then the average rows that share one
  // value of the index's first field, of its first two, and so on. Empty when
  // there are none (never gathered, a table without rows, an SQL server).
  std::vector<int64_t> IndexStatistics(const std::string& tableName, const std::string& indexName) const;
  // Tells the hook the SQL text of each statement the database runs, as it
  // starts (empty to stop); for traces and plan checks. The hook must not use
  // the database.
  void SetStatementHook(std::function<void(const std::string&)> hook);

  // Transactions; nested starts are an error.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Change signal: true when another connection committed since the last call.
  bool CheckChanged();
  int64_t DataVersion() const;
  // Forgets the row counts and prepared statements the connection keeps, so
  // that the next open of a view counts and prepares as the first one did
  // (the pages SQLite keeps of the file stay).
  void ForgetKept();

  // Progress hook for long statements; empty to remove.
  void SetProgressHook(TProgressHook hook);
  // Called by long operations (a table rebuild's copy): records percent and
  // message, then calls the progress hook. Returns false when the hook asked
  // to stop; the operation then ends with DBIERR_ABORTED. True without a hook.
  bool ReportProgress(int percent, std::string message);
  // The last reported step; EndProgress clears it when the operation ends.
  const TProgressInfo& Progress() const { return FProgress; }
  void EndProgress() { FProgress = {}; }

  // Connection registry (a file of its own beside the database, so recording a
  // use never waits for a writer of the database). Uses are counted per table:
  // a session may open a table several times and its row goes with the last
  // unregister. An exclusive use keeps the row exclusive until then. A shared
  // use whose row cannot be written at once is written by the next heartbeat;
  // Unregister never raises: a row it cannot remove goes at the next
  // heartbeat, or expires. Rows of a program on this host that no longer runs
  // are ignored at once. In a program that keeps a THeartbeatKeeper the row
  // of a shared use stays a moment after its last unregister (UseLinger): a
  // table opened again meanwhile writes no row either time. The program's
  // own sessions never see such a row (TableUsers and an exclusive use let
  // them all go first), and another program that wants the table for itself
  // waits that moment for it (OthersReleaseWait).
  void RegisterTableUse(const std::string& tableName, TTableUse use);   // raises DBIERR_LOCKED
  void UnregisterTableUse(const std::string& tableName);
  std::vector<TTableUser> TableUsers(const std::string& tableName) const;   // live rows only
  // Whether a session other than ours uses the table.
  bool TableInUseByOthers(const std::string& tableName) const;
  static constexpr std::chrono::milliseconds UseLinger{250};
  static constexpr std::chrono::milliseconds OthersReleaseWait{750};
  // Whether a use or a removal of this database's rows waits for the next
  // heartbeat (the registry was busy when it came).
  bool RegistryPending() const;

 private:
  friend class TSession;
  friend class THeartbeatKeeper;
  friend class TTable;
  friend class TQuery;
  friend class TBatchMove;
  friend class TTableCursor;
  friend class TTransaction;
  // Backend access for the engine's own classes.
  TSqlConnection& Connection() const;
  void EndTransaction(bool commit);
  // Ends the level of the transaction started here once SQLite's has ended.
  void EndTransactionLevel();
  // Refreshes this database's registry rows. Safe from any thread: it takes
  // the registry lock, which guards the use counts and the registry's own
  // connection, and touches nothing else of the database or its session.
  void RefreshHeartbeat();
  // The user name of the session's registry rows (TSession::SetUserName).
  void SetRegistryUserName(const std::string& userName);
  // Every open database of the program with a registry, for the keeper:
  // the entry stays with a pass that took it, and is emptied at withdrawal.
  void EnrolForHeartbeat();
  void WithdrawFromHeartbeat();
  static void RefreshEveryHeartbeat();
  // Lets go of the rows of shared uses that ended a linger ago or more (all:
  // every ended one); returns when the next of those left is due.
  std::chrono::steady_clock::time_point ReleaseEndedUses(bool all);
  // The same for every open database of the program, one pass at a time.
  static std::chrono::steady_clock::time_point ReleaseEveryEndedUse(bool all);
  // Other sessions' uses of a table: those of other programs that are shared
  // are waited for a moment, as such a program lets go of an ended use's row
  // at the end of its linger.
  std::vector<TTableUser> OtherUsers(const std::string& storedName) const;
  void RegisterUseOnce(const std::string& stored, TTableUse use);
  // A table's stored name and definitions, read from the catalog once per
  // schema version. Raises DBIERR_NOSUCHTABLE.
  // The SQLite indexes of a table as the catalog lists them, each with its
  // key columns (a column of an expression has no name).
  struct TKeyColumn {
    std::string Name;
    bool Desc = false;
    bool NoCase = false;   // in the case-insensitive collation
  };
  struct TSqliteIndex {
    std::string Name;
    std::vector<TKeyColumn> Columns;
  };
  struct TTableDefinition {
    std::string StoredName;
    TFieldDefs Fields;
    TIndexDefs Indexes;
    // Every SQLite index of the table, and the column that is the rowid under
    // another name (a lone INTEGER primary key), empty when none: cursors
    // find the index of their order here without reading the catalog.
    std::vector<TSqliteIndex> SqliteIndexes;
    std::string RowidColumn;
    // The access paths of the orders cursors found (by the order's columns).
    mutable std::unordered_map<std::string, std::string> AccessPaths;
    // SQLite's statistics of the indexes (by upper-cased name), as of the
    // connection's read version they were read at.
    mutable std::unordered_map<std::string, std::vector<int64_t>> Statistics;
    mutable uint64_t StatisticsReadVersion = 0;
  };
  const TTableDefinition& TableDefinition(const std::string& tableName) const;
  bool CheckDefinitionsVersion() const;
  std::vector<int64_t> ReadIndexStatistics(const std::string& storedName, const std::string& indexName) const;
  TFieldDefs ReadFieldDefsFromCatalog(const std::string& storedName) const;
  void ReadSqliteIndexes(TTableDefinition& definition) const;
  TIndexDefs ReadIndexDefsFromCatalog(const TTableDefinition& definition) const;
  // Datasets bound to this database: Close closes them, and the destructor
  // clears their pointer to it (link) so none is left pointing at a freed one.
  struct TDataSetLink {
    TDataSet* DataSet;
    TDatabase** Link;
  };
  void AddDataSet(TDataSet* dataSet, TDatabase** link);
  void RemoveDataSet(TDataSet* dataSet);
  // Absolute folder path without a trailing separator, as Directory() keeps it.
  static std::string NormalFolder(const std::string& directory);
  // This session's uses of one table: several datasets may open it.
  struct TUseCount {
    std::string TableName;   // stored spelling
    int Count = 0;
    bool Exclusive = false;
    bool Written = false;   // its registry row is written
    // With Count 0: the use ended then, and its row goes a linger later.
    std::chrono::steady_clock::time_point EndedAt;
  };
  TUseCount* FindUse(const std::string& tableName);
  void CheckNotUsedByOthers(const std::string& storedName, const char* action) const;
  void CreateIndexObjects(const std::string& tableName, const TFieldDefs& fields, const TIndexDefs& indexes);

  TSession& FSession;
  std::string FDatabaseName;
  std::string FDirectory;
  std::unique_ptr<TSqlConnection> FConnection;
  std::vector<std::pair<std::string, std::string>> FOdbcAttributes;   // of OpenODBC
  std::unique_ptr<TUseRegistry> FRegistry;
  std::shared_ptr<THeartbeatEntry> FHeartbeatEntry;   // while enrolled
  // Guards FRegistry, FUses and FUnwrittenRemovals: the heartbeat keeper
  // refreshes the rows from a thread of its own.
  mutable std::mutex FRegistryLock;
  bool FReadOnly = false;
  int64_t FLastDataVersion = 0;
  TProgressHook FProgressHook;
  TProgressInfo FProgress;
  std::vector<TUseCount> FUses;
  std::vector<std::string> FUnwrittenRemovals;   // registry rows still to remove
  std::vector<TDataSetLink> FDataSets;
  mutable std::unordered_map<std::string, TTableDefinition> FDefinitions;   // by upper-cased name
  mutable int64_t FDefinitionsVersion = -1;
  // Tables found to exist at that schema version (TableExists), forgotten
  // with the definitions and at a rollback (which may undo a table's making).
  mutable std::unordered_set<std::string, TTextHash, TSameText> FTablesFound;
  mutable uint64_t FDefinitionsReadVersion = 0;   // the connection's read version at the last check
  mutable std::chrono::steady_clock::time_point FDefinitionsCheckedAt;
};

// A session owns databases and is used by one thread at a time; it may move
// between threads. Its id names it in the connection registry.
class TSession {
 public:
  explicit TSession(std::string sessionName = {});
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const std::string& SessionName() const { return FSessionName; }
  const std::string& SessionId() const { return FSessionId; }   // random, unique
  const std::string& UserName() const { return FUserName; }     // recorded in the registry
  // Also renames the rows the session's open databases have written.
  void SetUserName(std::string userName);
  // The program the session belongs to, recorded in the registry beside the
  // user (so others can say which program holds a table): the file name of
  // the running executable unless set. Applies to databases opened
  // afterwards.
  const std::string& ProgramName() const { return FProgramName; }
  void SetProgramName(std::string programName) { FProgramName = std::move(programName); }

  // Opens (or returns the open) database of that alias in the folder; see
  // TDatabase::OpenPath.
  TDatabase& OpenDatabase(const std::string& databaseName, const std::string& directory, bool create = false,
                          bool readOnly = false);
  // Opens (or returns the open) database of that alias on an SQL server; see
  // TDatabase::OpenODBC.
  TDatabase& OpenODBCDatabase(const std::string& databaseName,
                              const std::vector<std::pair<std::string, std::string>>& attributes);
  TDatabase* FindDatabase(const std::string& databaseName) const;
  TDatabase& DatabaseByName(const std::string& databaseName) const;   // raises DBIERR_NOSUCHDB
  void CloseDatabase(const std::string& databaseName);
  std::vector<std::string> DatabaseNames() const;

  // Registry rows whose heartbeat is older than this are ignored (default 120 s).
  static void SetRegistryExpiry(std::chrono::seconds expiry);
  static std::chrono::seconds RegistryExpiry();
  // Refreshes the heartbeat of this session's registry rows in every database.
  // A program that keeps tables open for long keeps a THeartbeatKeeper
  // instead, which does this for every session on a timer of its own.
  void Heartbeat();
  // Whether a use or a removal of the session's rows waits for the next
  // heartbeat in one of its databases: a program that must be seen using the
  // database at once (the web host while a user works) calls Heartbeat then.
  bool RegistryPending() const;

  // Busy timeout for locked databases (default 10 s); applies to databases
  // opened afterwards and to the open ones.
  void SetBusyTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds BusyTimeout() const { return FBusyTimeout; }
  // Commit safety of databases opened afterwards (default smNormal).
  void SetSyncMode(TSyncMode mode) { FSyncMode = mode; }
  TSyncMode SyncMode() const { return FSyncMode; }

 private:
  std::string FSessionName;
  std::string FSessionId;
  std::string FUserName;
  std::string FProgramName;
  std::chrono::milliseconds FBusyTimeout{10000};
  TSyncMode FSyncMode = smNormal;
  std::vector<std::unique_ptr<TDatabase>> FDatabases;
};

// Keeps the registry rows of every session of the program alive while it
// lives: a thread of its own refreshes the heartbeat of every open database
// that has rows, four times within the registry's expiry, whatever the
// program's own threads are doing (a web host between calls, an intake in a
// long cycle, the utility in a long compaction). Each refresh takes the
// database's registry lock, never the session. A long-running program keeps
// one for its whole run; a process forked from it keeps none (the copy in
// the child neither runs nor joins the parent's thread).
class THeartbeatKeeper {
 public:
  THeartbeatKeeper();
  ~THeartbeatKeeper();
  THeartbeatKeeper(const THeartbeatKeeper&) = delete;
  THeartbeatKeeper& operator=(const THeartbeatKeeper&) = delete;

  // The time between two refreshes: a quarter of the registry's expiry, at
  // least 100 ms; read afresh before every wait.
  static std::chrono::milliseconds Interval();
  // One refresh of every open database of the program, now, on the calling
  // thread (what the keeper's thread does on its timer). A database opened
  // or closed meanwhile never waits for it: the rows are written outside the
  // lock of the program's list of databases.
  static void RefreshNow();

 private:
  friend class TDatabase;
  // Asks the program's keeper to let go of ended uses at due; false when the
  // program keeps none (the caller lets go at once).
  static bool ReleaseAt(std::chrono::steady_clock::time_point due);
  struct TState;
  static std::vector<TState*>& Keepers();   // the program's, under their lock
  std::shared_ptr<TState> FState;
};

// Scoped transaction: rolls back unless committed.
class TTransaction {
 public:
  explicit TTransaction(TDatabase& database);
  ~TTransaction();
  void Commit();

 private:
  TDatabase& FDatabase;
  bool FDone = false;
};

// Holds one table of a database for exclusive use while it lives: raises
// DBIERR_LOCKED when another session uses it.
class TExclusiveUse {
 public:
  TExclusiveUse(TDatabase& database, const std::string& table) : FDatabase(database), FTable(table) {
    FDatabase.RegisterTableUse(FTable, tuExclusive);
  }
  ~TExclusiveUse() { FDatabase.UnregisterTableUse(FTable); }
  TExclusiveUse(const TExclusiveUse&) = delete;
  TExclusiveUse& operator=(const TExclusiveUse&) = delete;

 private:
  TDatabase& FDatabase;
  std::string FTable;
};
