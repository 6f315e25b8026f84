// The SQLite backend: connections, prepared statements with a cache, the
// KUPPER collation, the progress hook and the translation of SQLite's errors
// into the engine's numbered errors.
#include "Sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace {

// The row digest: each value adds its kind, its length and its bytes, eight
// at a time, through a multiply-and-fold mix.
class TRowHasher {
 public:
  void Add(int kind, const void* data, size_t size) {
    Mix(uint64_t(kind) << 56 | uint64_t(size));
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes, 8);
      Mix(word);
      bytes += 8;
      size -= 8;
    }
    if (size) {
      uint64_t word = 0;
      std::memcpy(&word, bytes, size);
      Mix(word);
    }
  }
  int64_t Result() const { return int64_t(FState ^ (FState >> 29)); }

 private:
  void Mix(uint64_t word) {
    const unsigned __int128 product = (unsigned __int128)(FState ^ word) * 0x9E3779B97F4A7C15ull;
    FState = uint64_t(product) ^ uint64_t(product >> 64);
  }
  uint64_t FState = 0x243F6A8885A308D3ull;
};

void RowHashFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  TRowHasher hasher;
  for (int i = 0; i < count; ++i) {
    sqlite3_value* value = values[i];
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER: {
        const int64_t number = sqlite3_value_int64(value);
        hasher.Add(SQLITE_INTEGER, &number, 8);
        break;
      }
      case SQLITE_FLOAT: {
        const double number = sqlite3_value_double(value);
        hasher.Add(SQLITE_FLOAT, &number, 8);
        break;
      }
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_value_text(value);
        hasher.Add(SQLITE_TEXT, text, size_t(sqlite3_value_bytes(value)));
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_value_blob(value);
        hasher.Add(SQLITE_BLOB, data, size_t(sqlite3_value_bytes(value)));
        break;
      }
      default:
        hasher.Add(SQLITE_NULL, nullptr, 0);
        break;
    }
  }
  sqlite3_result_int64(context, hasher.Result());
}

// a to z upper-cased, every other byte compared as it is.
int KUpperCompare(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return CompareText(std::string_view(static_cast<const char*>(a), size_t(lengthA)),
                     std::string_view(static_cast<const char*>(b), size_t(lengthB)));
}

// "UNIQUE constraint failed: Log.Id, Log.Name" -> table "Log", fields "Id, Name".
void SplitConstraintMessage(const std::string& message, std::string& table, std::string& fields) {
  const size_t colon = message.find(": ");
  if (colon == std::string::npos) return;
  std::string rest = message.substr(colon + 2);
  if (rest.rfind("index '", 0) == 0) {   // unique index on expressions
    fields = rest;
    return;
  }
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(", ", start);
    if (end == std::string::npos) end = rest.size();
    const std::string item = rest.substr(start, end - start);
    const size_t dot = item.find('.');
    if (dot != std::string::npos) {
      if (table.empty()) table = item.substr(0, dot);
      if (!fields.empty()) fields += ", ";
      fields += item.substr(dot + 1);
    } else {
      if (!fields.empty()) fields += ", ";
      fields += item;
    }
    start = end + 2;
  }
}

}   // namespace

// Builds the engine error for a failed SQLite call.
[[noreturn]] void RaiseSqliteError(int extendedCode, const std::string& sqliteMessage, const std::string& context) {
  const int primary = extendedCode & 0xff;
  int code = DBIERR_SQLERROR;
  std::string message;
  switch (primary) {
    case SQLITE_CONSTRAINT: {
      std::string table, fields;
      SplitConstraintMessage(sqliteMessage, table, fields);
      if (extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY || extendedCode == SQLITE_CONSTRAINT_UNIQUE ||
          extendedCode == SQLITE_CONSTRAINT_ROWID) {
        code = DBIERR_KEYVIOL;
        message = "Key violation";
        if (!table.empty()) message += " in table " + table;
        if (!fields.empty()) message += " (" + fields + ")";
      } else if (extendedCode == SQLITE_CONSTRAINT_NOTNULL) {
        code = DBIERR_REQDERR;
        message = "Field value required";
        if (!fields.empty()) message += ": " + fields;
        if (!table.empty()) message += " in table " + table;
      } else {
        message = "Constraint failed: " + sqliteMessage;
      }
      break;
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = DBIERR_BUSY;
      message = "The database is locked by another user";
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      code = DBIERR_CORRUPT;
      message = "The database file is damaged or is not a database";
      break;
    case SQLITE_CANTOPEN:
      code = DBIERR_NOSUCHDB;
      message = "Cannot open the database file";
      break;
    case SQLITE_INTERRUPT:
      code = DBIERR_ABORTED;
      message = "Operation aborted";
      break;
    case SQLITE_READONLY:
      code = DBIERR_READONLY;
      message = "The database is read-only";
      break;
    case SQLITE_MISMATCH:
      code = DBIERR_FORMATERR;
      message = "A value of the wrong type: " + sqliteMessage;
      break;
    default:
      message = sqliteMessage;
      break;
  }
  if (!context.empty()) message += " (" + context + ")";
  std::vector<TDBError> errors;
  errors.push_back({code, message});
  if (code != DBIERR_SQLERROR) errors.push_back({DBIERR_SQLERROR, sqliteMessage});
  throw EDBEngineError(std::move(errors));
}

namespace {

// The handle outlives the connection object while statements remain.
struct TSqliteHandle {
  sqlite3* Db = nullptr;
  TSqlConnection* Owner = nullptr;   // the connection, for releasing live scans
  TProgressHook Progress;
  ~TSqliteHandle() {
    if (Db) sqlite3_close_v2(Db);
  }
};

// For a unique-index violation: the name of the index, as its table knows it
// ("<table>$<index>" gives "<index>"), found from the columns SQLite names.
std::string ViolatedIndex(sqlite3* db, int extendedCode, const std::string& message) {
  if (extendedCode != SQLITE_CONSTRAINT_UNIQUE) return {};
  std::string table, fields;
  SplitConstraintMessage(message, table, fields);
  if (table.empty()) return {};
  std::string result;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT l.name, (SELECT group_concat(name, ', ') FROM "
                         "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) "
                         "FROM pragma_index_list(?1) l WHERE l.\"unique\" AND l.origin = 'c'",
                         -1, &list, nullptr) != SQLITE_OK) {
    sqlite3_finalize(list);
    return {};
  }
  sqlite3_bind_text(list, 1, table.c_str(), int(table.size()), SQLITE_TRANSIENT);
  while (result.empty() && sqlite3_step(list) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
    const auto* columns = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
    if (name && columns && fields == columns) {
      result = name;
      if (result.size() > table.size() && result.compare(0, table.size() + 1, table + "$") == 0)
        result = result.substr(table.size() + 1);
    }
  }
  sqlite3_finalize(list);
  return result.empty() ? result : "index " + result;
}

// SQLite reads SQL text only up to a NUL byte: the rest would be dropped
// without a word, or, run statement by statement, never reached.
void CheckNoNul(const std::string& sql) {
  if (sql.find('\0') != std::string::npos) throw EDBEngineError(DBIERR_SQLERROR, "The SQL text holds a NUL byte");
}

[[noreturn]] void RaiseFromDb(sqlite3* db, const std::string& context) {
  RaiseSqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), context);
}

// Whether running the statement writes or opens a transaction (SQLite counts
// BEGIN and SAVEPOINT as read-only, but they lead to writes).
bool WritesOrBegins(sqlite3_stmt* statement) {
  if (!sqlite3_stmt_readonly(statement)) return true;
  const char* text = sqlite3_sql(statement);
  while (text && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) ++text;
  return text && (sqlite3_strnicmp(text, "BEGIN", 5) == 0 || sqlite3_strnicmp(text, "SAVEPOINT", 9) == 0);
}

class TSqliteStatement final : public TSqlStatement {
 public:
  TSqliteStatement(std::shared_ptr<TSqliteHandle> handle, const std::string& sql)
      : FHandle(std::move(handle)), FText(sql) {
    CheckNoNul(sql);
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(FHandle->Db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &FStmt, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(FStmt);
      FStmt = nullptr;
      RaiseFromDb(FHandle->Db, "in: " + sql);
    }
    if (!FStmt) throw EDBEngineError(DBIERR_SQLERROR, "Empty SQL statement");
    for (const char* p = tail; p && *p; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') continue;
      sqlite3_finalize(FStmt);
      FStmt = nullptr;
      throw EDBEngineError(DBIERR_SQLERROR, "Only one SQL statement is allowed here: " + sql);
    }
  }
  ~TSqliteStatement() override { sqlite3_finalize(FStmt); }

  void Bind(int index, const TValue& value) override {
    int rc;
    if (value.IsNull())
      rc = sqlite3_bind_null(FStmt, index);
    else if (value.IsInteger())
      rc = sqlite3_bind_int64(FStmt, index, value.AsInteger());
    else if (value.IsFloat())
      rc = sqlite3_bind_double(FStmt, index, value.AsFloat());
    else if (value.IsText()) {
      const std::string& text = value.TextRef();
      rc = sqlite3_bind_text64(FStmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const std::string& data = value.AsBytes().Data;
      rc = sqlite3_bind_blob64(FStmt, index, data.data(), data.size(), SQLITE_TRANSIENT);
    }
    if (rc == SQLITE_RANGE)
      throw EDBEngineError(DBIERR_SQLERROR, "No parameter " + std::to_string(index) + " in: " + FText);
    if (rc != SQLITE_OK) RaiseFromDb(FHandle->Db, "binding parameter " + std::to_string(index));
  }
  int ParameterIndex(const std::string& name) const override {
    if (name.empty()) return 0;
    if (name[0] == ':' || name[0] == '?' || name[0] == '@' || name[0] == '$')
      return sqlite3_bind_parameter_index(FStmt, name.c_str());
    return sqlite3_bind_parameter_index(FStmt, (":" + name).c_str());
  }
  int ParameterCount() const override { return sqlite3_bind_parameter_count(FStmt); }
  std::string ParameterName(int index) const override {
    const char* name = sqlite3_bind_parameter_name(FStmt, index);
    return name ? name : "";
  }
  bool Step() override {
    // A write (or a transaction start) must not run behind a cursor's stale
    // read snapshot: the cursors let go of their scans first.
    if (!sqlite3_stmt_busy(FStmt) && WritesOrBegins(FStmt)) FHandle->Owner->DropPages();
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const int code = sqlite3_extended_errcode(FHandle->Db);
    const std::string message = sqlite3_errmsg(FHandle->Db);
    sqlite3_reset(FStmt);
    RaiseSqliteError(code, message, ViolatedIndex(FHandle->Db, code, message));
  }
  void Reset() override { sqlite3_reset(FStmt); }
  int ColumnCount() const override { return sqlite3_column_count(FStmt); }
  std::string ColumnName(int i) const override {
    const char* name = sqlite3_column_name(FStmt, i);
    return name ? name : "";
  }
  std::string ColumnDeclType(int i) const override {
    const char* type = sqlite3_column_decltype(FStmt, i);
    return type ? type : "";
  }
  TValue Column(int i) const override {
    TValue value;
    ColumnInto(i, value);
    return value;
  }
  // The column's value is taken once and read through it: each column call
  // of its own enters and leaves the connection's API again (a page reads
  // every column of every row). The statement is this thread's alone.
  void ColumnInto(int i, TValue& target) const override {
    sqlite3_value* value = sqlite3_column_value(FStmt, i);
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        target.SetInteger(sqlite3_value_int64(value));
        break;
      case SQLITE_FLOAT:
        target.SetFloat(sqlite3_value_double(value));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        target.SetText(text ? text : "", size_t(sqlite3_value_bytes(value)));
        break;
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
        target.SetBytes(data ? data : "", data ? size_t(sqlite3_value_bytes(value)) : 0);
        break;
      }
      default:
        target.SetNull();
        break;
    }
  }
  int64_t ColumnInteger(int i) const override { return sqlite3_column_int64(FStmt, i); }
  void ColumnsInto(int first, int count, TSqlCell* cells, std::vector<char>& store) const override {
    for (int k = 0; k < count; ++k) {
      sqlite3_value* value = sqlite3_column_value(FStmt, first + k);
      TSqlCell& cell = cells[k];
      switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
          cell.Kind = TSqlCell::ckInteger;
          cell.Integer = sqlite3_value_int64(value);
          break;
        case SQLITE_FLOAT:
          cell.Kind = TSqlCell::ckFloat;
          cell.Float = sqlite3_value_double(value);
          break;
        case SQLITE_TEXT: {
          const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
          cell.SetData(TSqlCell::ckText, text, text ? size_t(sqlite3_value_bytes(value)) : 0, store);
          break;
        }
        case SQLITE_BLOB: {
          const char* bytes = static_cast<const char*>(sqlite3_value_blob(value));
          cell.SetData(TSqlCell::ckBytes, bytes, bytes ? size_t(sqlite3_value_bytes(value)) : 0, store);
          break;
        }
        default:
          cell.Kind = TSqlCell::ckNull;
          break;
      }
    }
  }
  const std::string& Text() const override { return FText; }

  bool Busy() const { return sqlite3_stmt_busy(FStmt) != 0; }
  void ClearBindings() { sqlite3_clear_bindings(FStmt); }

 private:
  std::shared_ptr<TSqliteHandle> FHandle;
  sqlite3_stmt* FStmt = nullptr;
  std::string FText;
};

int ProgressCallback(void* context) {
  auto* handle = static_cast<TSqliteHandle*>(context);
  if (!handle->Progress) return 0;
  try {
    return handle->Progress() ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

class TSqliteConnection final : public TSqlConnection {
 public:
  TSqliteConnection(std::shared_ptr<TSqliteHandle> handle, bool readOnly)
      : FHandle(std::move(handle)), FReadOnly(readOnly) {
    FHandle->Owner = this;
    sqlite3_update_hook(FHandle->Db, UpdateHook, this);
    sqlite3_rollback_hook(FHandle->Db, RollbackHook, this);
    sqlite3_commit_hook(FHandle->Db, CommitHook, this);
  }
  ~TSqliteConnection() override {
    sqlite3_trace_v2(FHandle->Db, 0, nullptr, nullptr);
    sqlite3_update_hook(FHandle->Db, nullptr, nullptr);
    sqlite3_rollback_hook(FHandle->Db, nullptr, nullptr);
    sqlite3_commit_hook(FHandle->Db, nullptr, nullptr);
    FCache.clear();
    FOrder.clear();
  }

  TSqlStatement& Cached(const std::string& sql) override {
    auto it = FCache.find(sql);
    if (it != FCache.end()) {
      for (auto& statement : it->second.Statements)
        if (!statement->Busy()) {
          statement->Reset();
          statement->ClearBindings();
          FOrder.splice(FOrder.end(), FOrder, it->second.Position);
          return *statement;
        }
    }
    // Not cached, or every cached copy is in the middle of a step: one more.
    auto statement = std::make_unique<TSqliteStatement>(FHandle, sql);
    TSqliteStatement& result = *statement;
    if (it == FCache.end()) {
      Evict();
      it = FCache.emplace(sql, TEntry{}).first;
      FOrder.push_back(sql);
      it->second.Position = std::prev(FOrder.end());
    }
    it->second.Statements.push_back(std::move(statement));
    return result;
  }

  uint64_t CacheEvictions() const override { return FEvictions; }

  void ForgetKept() override {
    TSqlConnection::ForgetKept();
    Evict(0);
  }

  std::unique_ptr<TSqlStatement> Prepare(const std::string& sql) override {
    return std::make_unique<TSqliteStatement>(FHandle, sql);
  }

  // A transaction's start and end run as statements kept prepared.
  void BeginTransaction() override {
    DropPages();
    RunKept("BEGIN IMMEDIATE");
  }
  // No read comes between the commit and the version taken after it: the
  // version is the one of the file as the commit left it.
  void CommitTransaction() override {
    RunKept("COMMIT");
    FVersionAfterCommit = ReadVersion();
    FCommitOfVersion = FCommits;
  }
  void RollbackTransaction() override { RunKept("ROLLBACK"); }
  uint64_t Commits() const override { return FCommits; }
  uint64_t VersionAfterCommit(uint64_t commit) const override {
    return commit == FCommitOfVersion ? FVersionAfterCommit : 0;
  }

  // Runs each statement of the text in turn. A statement with parameters is
  // refused: its values would silently be null.
  void Exec(const std::string& sql) override {
    CheckNoNul(sql);
    if (MentionsJournalMode(sql)) FWal = TWal::Unknown;   // asked again at the next mark
    sqlite3* db = FHandle->Db;
    const char* next = sql.c_str();
    const char* end = next + sql.size();
    while (next < end) {
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, next, int(end - next), &statement, &tail) != SQLITE_OK) RaiseFromDb(db, "in: " + sql);
      next = tail;
      if (!statement) continue;   // blanks or a comment
      if (sqlite3_bind_parameter_count(statement) > 0) {
        sqlite3_finalize(statement);
        throw EDBEngineError(DBIERR_SQLERROR, "The statement needs parameter values: " + sql);
      }
      if (WritesOrBegins(statement)) DropPages();
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(db);
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        RaiseSqliteError(code, message, ViolatedIndex(db, code, message));
      }
      sqlite3_finalize(statement);
    }
  }

  void RunKept(const std::string& sql) {
    TStatementScope statement(Cached(sql));
    while (statement->Step()) {
    }
  }

  int64_t Changes() const override { return sqlite3_changes64(FHandle->Db); }
  int64_t TotalChanges() const override { return sqlite3_total_changes64(FHandle->Db); }
  int64_t LastInsertRowId() const override { return sqlite3_last_insert_rowid(FHandle->Db); }

  int64_t DataVersion() override {
    TSqlStatement& statement = Cached("PRAGMA data_version");
    TStatementScope scope(statement);
    return statement.Step() ? statement.Column(0).AsInteger() : 0;
  }

  // Rows changed through the update hook carry their table; changes the hook
  // does not see (a DELETE without WHERE empties a table at once) show as a
  // difference from SQLite's own change count and stamp every table.
  uint64_t WriteStamp(const std::string& tableName) override {
    const int64_t total = sqlite3_total_changes64(FHandle->Db);
    if (total - FSeenTotal != FHooked - FSeenHooked) FEveryTable = ++FEpoch;
    FSeenTotal = total;
    FSeenHooked = FHooked;
    auto found = FTableStamps.find(tableName);
    const uint64_t table = found == FTableStamps.end() ? 0 : found->second;
    return std::max(table, FEveryTable);
  }

  uint64_t ReadVersion() const override {
    unsigned int version = 0;
    sqlite3_file_control(FHandle->Db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
  }

  // The header of the write-ahead log's index, which every commit rewrites
  // (the last frame, the checksums, the salts of a restarted log). It lies
  // twice in the shared memory: the writer puts the second copy first, so two
  // equal copies are a whole header; unequal ones give no mark.
  TFileMark FileMark() override {
    TFileMark mark;
    if (InTransaction() || !UsesWal()) return mark;
    // The log is open (outside a transaction a rollback journal is closed):
    // a mode changed by a statement that was not watched takes no mark.
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(FHandle->Db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
      return mark;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(FHandle->Db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
      return mark;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, WalIndexPageSize, 0, &region) != SQLITE_OK || !region) return mark;
    const volatile uint8_t* header = static_cast<const volatile uint8_t*>(region);
    std::array<uint8_t, 48> second{};
    for (size_t i = 0; i < mark.Header.size(); ++i) mark.Header[i] = header[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = 0; i < second.size(); ++i) second[i] = header[second.size() + i];
    constexpr size_t IsInit = 12;   // set once the header was written
    mark.Valid = mark.Header == second && mark.Header[IsInit] != 0;
    return mark;
  }

  bool InTransaction() const override { return sqlite3_get_autocommit(FHandle->Db) == 0; }
  bool ReadOnly() const override { return FReadOnly; }

  void SetProgressHook(TProgressHook hook) override {
    FHandle->Progress = std::move(hook);
    if (FHandle->Progress)
      sqlite3_progress_handler(FHandle->Db, 1000, ProgressCallback, FHandle.get());
    else
      sqlite3_progress_handler(FHandle->Db, 0, nullptr, nullptr);
  }

  void SetBusyTimeout(int milliseconds) override { sqlite3_busy_timeout(FHandle->Db, milliseconds); }

  // SQLite tells each statement as it starts; statements of triggers come
  // as comments and are left out.
  void SetStatementHook(std::function<void(const std::string&)> hook) override {
    TSqlConnection::SetStatementHook(std::move(hook));
    if (FStatementHook)
      sqlite3_trace_v2(FHandle->Db, SQLITE_TRACE_STMT, TraceCallback, this);
    else
      sqlite3_trace_v2(FHandle->Db, 0, nullptr, nullptr);
  }

 private:
  static int TraceCallback(unsigned type, void* context, void* statement, void* text) {
    if (type != SQLITE_TRACE_STMT || !statement) return 0;
    const char* expanded = static_cast<const char*>(text);
    if (expanded && expanded[0] == '-' && expanded[1] == '-') return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) static_cast<TSqliteConnection*>(context)->NoteStatement(sql);
    return 0;
  }

  static void UpdateHook(void* context, int, const char*, const char* tableName, sqlite3_int64) {
    auto* self = static_cast<TSqliteConnection*>(context);
    ++self->FHooked;
    // Bulk writes hit one table row after row: the last entry saves a look-up.
    if (!self->FLastStamp || self->FLastTable != tableName) {
      self->FLastTable = tableName;
      self->FLastStamp = &self->FTableStamps[self->FLastTable];
    }
    *self->FLastStamp = ++self->FEpoch;
  }
  static int CommitHook(void* context) {
    ++static_cast<TSqliteConnection*>(context)->FCommits;
    return 0;
  }
  static void RollbackHook(void* context) {
    auto* self = static_cast<TSqliteConnection*>(context);
    self->FEveryTable = ++self->FEpoch;
  }

  struct TEntry {
    std::vector<std::unique_ptr<TSqliteStatement>> Statements;
    std::list<std::string>::iterator Position;
  };
  static constexpr size_t MaxCached = 256;

  // Drops the least recently used texts whose statements are all idle
  // until fewer than limit are cached; a limit of 0 drops every idle one.
  void Evict(size_t limit = MaxCached) {
    auto position = FOrder.begin();
    while (FCache.size() >= limit && position != FOrder.end()) {
      auto it = FCache.find(*position);
      bool idle = true;
      for (auto& statement : it->second.Statements)
        if (statement->Busy()) idle = false;
      if (idle) {
        FEvictions += it->second.Statements.size();
        FCache.erase(it);
        position = FOrder.erase(position);
      } else {
        ++position;
      }
    }
  }

  // The size of the pages of the log's index in shared memory, as SQLite maps them.
  static constexpr int WalIndexPageSize = 32768;
  static bool MentionsJournalMode(const std::string& sql) {
    std::string lower(sql);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("journal_mode") != std::string::npos;
  }
  // Whether the file is in WAL mode, asked once (and again after a statement
  // that may change it): only then is there shared memory to take a mark
  // from, and asking for it elsewhere would make it.
  bool UsesWal() {
    if (FWal == TWal::Unknown) {
      // Straight through SQLite: the pragma counts as a write, which would
      // make the cursors drop their pages.
      sqlite3_stmt* statement = nullptr;
      bool wal = false;
      if (sqlite3_prepare_v2(FHandle->Db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(statement, 0);
        wal = mode && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0;
      }
      sqlite3_finalize(statement);
      FWal = wal ? TWal::Yes : TWal::No;
    }
    return FWal == TWal::Yes;
  }

  std::shared_ptr<TSqliteHandle> FHandle;
  bool FReadOnly = false;
  enum class TWal { Unknown, Yes, No } FWal = TWal::Unknown;
  std::unordered_map<std::string, TEntry> FCache;
  std::list<std::string> FOrder;
  uint64_t FEvictions = 0;
  // Write stamps: FEpoch counts events; a table's entry is the event of its last write.
  uint64_t FEpoch = 0;
  uint64_t FEveryTable = 0;
  std::unordered_map<std::string, uint64_t> FTableStamps;   // node-based: FLastStamp stays valid
  std::string FLastTable;
  uint64_t* FLastStamp = nullptr;
  int64_t FHooked = 0, FSeenHooked = 0, FSeenTotal = 0;
  uint64_t FCommits = 0;   // counted as they begin; a commit that fails counts too
  uint64_t FCommitOfVersion = 0, FVersionAfterCommit = 0;
};

}   // namespace

namespace {

// SQLite counts the memory it allocates under one mutex of the process by
// default: every statement step of every connection then passes through it,
// and connections used on many threads at once (a web host's users) wait for
// each other there. The counts are not used; they are turned off once, before
// SQLite starts (a process that started it earlier keeps them).
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}   // namespace

std::unique_ptr<TSqlConnection> OpenSqliteConnection(const std::string& fileName, const TSqliteOptions& options) {
  ConfigureSqlite();
  auto handle = std::make_shared<TSqliteHandle>();
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  if (options.ReadOnly)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (options.Create ? SQLITE_OPEN_CREATE : 0);
  // The name goes as a URI, so that no character of it is read as an option.
  std::string uri = "file:";
  for (unsigned char c : fileName) {
    static const char* hex = "0123456789ABCDEF";
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    } else {
      uri += char(c);
    }
  }
  if (options.Immutable) uri += "?immutable=1";
  const int rc = sqlite3_open_v2(uri.c_str(), &handle->Db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const int code = handle->Db ? sqlite3_extended_errcode(handle->Db) : rc;
    const std::string message = handle->Db ? sqlite3_errmsg(handle->Db) : sqlite3_errstr(rc);
    RaiseSqliteError(code, message, fileName);
  }
  sqlite3_extended_result_codes(handle->Db, 1);
  sqlite3_busy_timeout(handle->Db, options.BusyTimeoutMs);
  if (sqlite3_create_collation_v2(handle->Db, "KUPPER", SQLITE_UTF8, nullptr, KUpperCompare, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(handle->Db, "kestro_rowhash", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 RowHashFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
    RaiseFromDb(handle->Db, fileName);
  auto connection = std::make_unique<TSqliteConnection>(handle, options.ReadOnly);
  // SQLite's errors name the file they came from.
  auto run = [&](const std::string& sql) {
    try {
      connection->Exec(sql);
    } catch (const EDBEngineError& e) {
      std::vector<TDBError> errors = e.ErrorList();
      if (!errors.empty()) errors.front().Message += ": " + fileName;
      throw EDBEngineError(std::move(errors));
    }
  };
  // A read right away tells a file that is not a database.
  run("PRAGMA schema_version");
  if (options.Verify) options.Verify(*connection);
  run(std::string("PRAGMA synchronous=") + options.Synchronous);
  if (!options.ReadOnly && options.Wal) run("PRAGMA journal_mode=WAL");
  run("PRAGMA foreign_keys=OFF");
  return connection;
}

int64_t RowHash(const TValues& values) {
  TRowHasher hasher;
  for (const auto& value : values) {
    if (value.IsInteger()) {
      const int64_t number = value.AsInteger();
      hasher.Add(SQLITE_INTEGER, &number, 8);
    } else if (value.IsFloat()) {
      const double number = value.AsFloat();
      hasher.Add(SQLITE_FLOAT, &number, 8);
    } else if (value.IsText()) {
      const std::string& text = value.TextRef();
      hasher.Add(SQLITE_TEXT, text.data(), text.size());
    } else if (value.IsBytes()) {
      const std::string& data = value.AsBytes().Data;
      hasher.Add(SQLITE_BLOB, data.data(), data.size());
    } else {
      hasher.Add(SQLITE_NULL, nullptr, 0);
    }
  }
  return hasher.Result();
}

std::string QuoteIdent(const std::string& name) {
  std::string result;
  result.reserve(name.size() + 2);
  result += '"';
  for (char c : name) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}
