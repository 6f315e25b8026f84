// The SQL-server backend over ODBC (unixODBC): connections, prepared
// statements with ":Name" parameters turned into ODBC's "?" markers, values
// always bound, the catalog through ODBC's catalog functions, and ODBC's
// diagnostics turned into the engine's numbered errors.
#include "Catalog.h"
#include "Sql.h"
#include "SqlParameters.h"
#include "engine/ServerReason.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <list>
#include <unordered_map>
#include <utility>

namespace {

// The entry of an error that holds the driver's diagnostics starts so.
constexpr const char* DiagnosticsPrefix = "ODBC diagnostics: ";

// The diagnostics of a handle: "SQLSTATE: message" lines, and the first state.
std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string& firstState) {
  std::string text;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // Warnings (class 01) come before the error that says what went wrong.
    if (firstState.empty() && std::strncmp(reinterpret_cast<char*>(state), "01", 2) != 0)
      firstState = reinterpret_cast<char*>(state);
    if (!text.empty()) text += "; ";
    text += std::string(reinterpret_cast<char*>(state)) + ": " + reinterpret_cast<char*>(message);
  }
  return text;
}

[[noreturn]] void RaiseOdbc(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& context) {
  std::string state;
  const std::string detail = handle ? Diagnostics(handleType, handle, state) : std::string("no ODBC handle");
  int code = DBIERR_SQLERROR;
  std::string message;
  if (state == "IM002" || state == "IM003" || (state.empty() && detail.find("Can't open lib") != std::string::npos)) {
    // The driver manager knows no such driver, or cannot load it.
    code = state == "IM003" ? DBIERR_SQLCLIENTLOAD : DBIERR_NOSQLCLIENT;
    message = "The SQL client is not installed: the ODBC driver for the server is missing or cannot be loaded";
  } else if (state.rfind("08", 0) == 0 || state == "HYT00" || state == "HYT01") {
    code = DBIERR_NOSUCHDB;
    message = "Cannot connect to the SQL server";
  } else if (state.rfind("23", 0) == 0 || detail.find("UNIQUE constraint failed") != std::string::npos) {
    // Integrity violations: 23000 on MS-SQL and Oracle; the SQLite driver
    // says HY000 and names the constraint.
    code = DBIERR_KEYVIOL;
    message = "Key violation";
  } else if (state == "42S02") {
    code = DBIERR_NOSUCHTABLE;
    message = "Table does not exist";
  } else if (state == "40001") {
    code = DBIERR_BUSY;
    message = "The database is locked by another user";
  } else {
    message = "SQL server error";
  }
  if (!context.empty()) message += " (" + context + ")";
  std::vector<TDBError> errors;
  errors.push_back({code, message});
  errors.push_back({DBIERR_SQLERROR, DiagnosticsPrefix + detail});
  throw EDBEngineError(std::move(errors));
}

void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const std::string& context) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseOdbc(handleType, handle, context);
}

// The statement with every parameter (":Name" or "?") turned into an ODBC
// marker; markers[i] is the parameter (0-based, in order of first
// appearance) of the i-th marker, names the parameters' names with their ":"
// ("" for a "?").
std::string ToMarkers(const std::string& sql, std::vector<int>& markers, std::vector<std::string>& names) {
  std::string out;
  out.reserve(sql.size());
  size_t copied = 0;
  for (const auto& parameter : FindSqlParameters(sql)) {
    out.append(sql, copied, parameter.Start - copied);
    out += '?';
    copied = parameter.End;
    int index = -1;
    const std::string name = parameter.Positional ? std::string() : ":" + parameter.Name;
    if (!parameter.Positional)
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) index = int(k);
    if (index < 0) {
      index = int(names.size());
      names.push_back(name);
    }
    markers.push_back(index);
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

// A date as a server's driver writes it out: a day serial ("46373.849"),
// "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss[.fraction]]" (or with a "T"), or
// "hh:mm:ss[.fraction]" for a time alone.
bool ReadDateText(const char* text, double& value) {
  const std::string_view whole(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  size_t pos = 0;
  auto number = [&](size_t digits, int& out) {
    if (pos + digits > whole.size()) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
      const char c = whole[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto take = [&](char c) { return pos < whole.size() && whole[pos] == c ? (++pos, true) : false; };
  auto time = [&] {
    if (!number(2, hour) || !take(':') || !number(2, minute)) return false;
    if (take(':')) {
      if (!number(2, second)) return false;
      if (take('.')) {
        double scale = 0.1;
        const size_t start = pos;
        while (pos < whole.size() && whole[pos] >= '0' && whole[pos] <= '9') {
          fraction += (whole[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return false;
      }
    }
    return hour < 24 && minute < 60 && second < 62;
  };
  if (number(4, year) && take('-')) {
    if (!number(2, month) || !take('-') || !number(2, day) || month < 1 || month > 12 || day < 1 || day > 31)
      return false;
    if (pos < whole.size() && !((take(' ') || take('T')) && time())) return false;
    if (pos != whole.size()) return false;
    value = EncodeDateTime(year, month, day, hour, minute, second) + fraction / 86400.0;
    return true;
  }
  pos = 0;
  if (time() && pos == whole.size()) {
    value = (hour * 3600 + minute * 60 + second + fraction) / 86400.0;
    return true;
  }
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

// A large object told by its type's name: a driver may give such a column
// the code of a short type (the SQLite driver calls a CLOB a VARCHAR(255)
// and a BLOB a BINARY(255)). "MEMO", "BLOB", or empty for another type.
std::string LargeObjectDeclared(std::string typeName) {
  typeName = UpperCase(TrimBlanks(typeName.substr(0, typeName.find('('))));
  for (const char* memo : {"CLOB", "NCLOB", "TEXT", "NTEXT", "LONG", "LONGTEXT", "MEDIUMTEXT", "LONG VARCHAR"})
    if (typeName == memo) return "MEMO";
  for (const char* blob : {"BLOB", "IMAGE", "LONG RAW", "LONGBLOB", "MEDIUMBLOB", "BYTEA", "LONG VARBINARY"})
    if (typeName == blob) return "BLOB";
  return {};
}

// The declared type text of a result column, as the catalog reads it.
std::string DeclaredText(SQLSMALLINT type, SQLULEN size) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return "VARCHAR(" + std::to_string(size ? size : 255) + ")";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return "MEMO";
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return "SMALLINT";
    case SQL_INTEGER:
    case SQL_BIGINT:
      return "INTEGER";
    case SQL_BIT:
      return "BOOLEAN";
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "FLOAT";
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return "BCD";
    case SQL_TYPE_DATE:
    case SQL_DATE:
      // Both dialects give date and date-time fields one server type that
      // keeps a time of day (Oracle's DATE, MS-SQL's datetime): a DATE
      // column is a date-time, or the field would cut every time off.
      return "DATETIME";
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return "TIME";
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return "DATETIME";
    case SQL_BINARY:
    case SQL_VARBINARY:
      return "VARBYTES(" + std::to_string(size ? size : 255) + ")";
    case SQL_LONGVARBINARY:
      return "BLOB";
    default:
      return "";
  }
}

class TOdbcConnection;

class TOdbcStatement final : public TSqlStatement {
 public:
  TOdbcStatement(TOdbcConnection& connection, SQLHDBC dbc, const std::string& sql);
  ~TOdbcStatement() override {
    if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
  }

  void Bind(int index, const TValue& value) override {
    if (index < 1 || size_t(index) > FValues.size())
      throw EDBEngineError(DBIERR_SQLERROR, "No parameter " + std::to_string(index) + " in: " + FText);
    FValues[size_t(index) - 1] = value;
  }
  int ParameterIndex(const std::string& name) const override {
    const std::string wanted = name.empty() || name[0] == ':' ? name : ":" + name;
    for (size_t i = 0; i < FNames.size(); ++i)
      if (!wanted.empty() && FNames[i] == wanted) return int(i) + 1;
    return 0;
  }
  int ParameterCount() const override { return int(FNames.size()); }
  std::string ParameterName(int index) const override {
    return index >= 1 && size_t(index) <= FNames.size() ? FNames[size_t(index) - 1] : std::string();
  }
  bool Step() override;
  void Reset() override {
    if (FExecuted) SQLFreeStmt(FStmt, SQL_CLOSE);
    FExecuted = false;
    FHasRow = false;
  }
  int ColumnCount() const override { return int(FColumns.size()); }
  std::string ColumnName(int i) const override { return FColumns.at(size_t(i)).Name; }
  std::string ColumnDeclType(int i) const override { return FColumns.at(size_t(i)).Declared; }
  TValue Column(int i) const override {
    return FHasRow && i >= 0 && size_t(i) < FRow.size() ? FRow[size_t(i)] : TValue();
  }
  void ColumnInto(int i, TValue& target) const override { target = Column(i); }
  const std::string& Text() const override { return FText; }
  bool Busy() const { return FExecuted; }

 private:
  struct TColumn {
    std::string Name;
    std::string Declared;
    SQLSMALLINT Type = 0;
  };
  void Execute();
  SQLRETURN BindStamp(size_t marker, SQLUSMALLINT number, double value);
  void ReadRow();
  TValue ReadColumn(SQLUSMALLINT number, SQLSMALLINT type);
  TValue ReadDateColumn(SQLUSMALLINT number, bool timeOnly);

  TOdbcConnection& FConnection;
  SQLHSTMT FStmt = nullptr;
  std::string FText;
  std::vector<int> FMarkers;
  std::vector<std::string> FNames;
  TValues FValues;
  std::vector<TColumn> FColumns;
  bool FExecuted = false;
  bool FHasRow = false;
  TValues FRow;
  // Bound parameter buffers, kept until the statement runs again.
  std::vector<std::string> FBuffers;
  std::vector<SQLLEN> FLengths;
  std::vector<int64_t> FIntegers;
  std::vector<double> FFloats;
  std::vector<SQL_TIMESTAMP_STRUCT> FStamps;
  // What the driver says each marker is (asked once; drivers that cannot say
  // leave it unknown): a date-time marker takes dates as date-times.
  std::vector<SQLSMALLINT> FMarkerTypes;
  bool IsDateParameter(SQLUSMALLINT number) {
    if (FMarkerTypes.empty()) {
      FMarkerTypes.assign(FMarkers.size(), SQL_UNKNOWN_TYPE);
      for (size_t m = 0; m < FMarkers.size(); ++m) {
        SQLSMALLINT type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (SQL_SUCCEEDED(SQLDescribeParam(FStmt, SQLUSMALLINT(m + 1), &type, &size, &digits, &nullable)))
          FMarkerTypes[m] = type;
      }
    }
    const SQLSMALLINT type = FMarkerTypes[number - 1];
    return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME || type == SQL_DATETIME ||
           type == SQL_TIMESTAMP || type == SQL_DATE || type == SQL_TIME;
  }
};

class TOdbcConnection final : public TSqlConnection {
 public:
  explicit TOdbcConnection(const std::string& connectionString) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv)))
      throw EDBEngineError(DBIERR_NOSQLCLIENT, "The SQL client is not installed: no ODBC driver manager");
    SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_HANDLE_ENV, FEnv, "connection");
    SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(15)), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnect(FDbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                         SQLSMALLINT(connectionString.size()), out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      // The connection string, with its password, is never shown.
      std::vector<TDBError> errors;
      try {
        RaiseOdbc(SQL_HANDLE_DBC, FDbc, "connecting");
      } catch (const EDBEngineError& error) {
        errors = error.ErrorList();
      }
      Free();
      // Whatever else stopped the connection, the server cannot be reached.
      if (errors.front().ErrorCode != DBIERR_NOSQLCLIENT && errors.front().ErrorCode != DBIERR_SQLCLIENTLOAD)
        errors.front() = {DBIERR_NOSUCHDB, "Cannot connect to the SQL server"};
      throw EDBEngineError(std::move(errors));
    }
    FConnected = true;
    char dbms[128] = {};
    SQLSMALLINT dbmsLength = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(FDbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength)))
      FOracle = std::string(dbms).find("Oracle") != std::string::npos;
  }
  ~TOdbcConnection() override {
    FCache.clear();
    Free();
  }

  TSqlStatement& Cached(const std::string& sql) override {
    NoteStatement(sql);
    auto& entries = FCache[sql];
    for (auto& statement : entries)
      if (!statement->Busy()) {
        statement->Reset();
        return *statement;
      }
    entries.push_back(std::make_unique<TOdbcStatement>(*this, FDbc, sql));
    return *entries.back();
  }
  uint64_t CacheEvictions() const override { return 0; }   // statements stay until the connection closes
  std::unique_ptr<TSqlStatement> Prepare(const std::string& sql) override {
    NoteStatement(sql);
    return std::make_unique<TOdbcStatement>(*this, FDbc, sql);
  }
  void Exec(const std::string& sql) override {
    NoteStatement(sql);
    TOdbcStatement statement(*this, FDbc, sql);
    if (statement.ParameterCount() > 0)
      throw EDBEngineError(DBIERR_SQLERROR, "The statement needs parameter values: " + sql);
    while (statement.Step()) {
    }
  }
  int64_t Changes() const override { return FChanges; }
  int64_t TotalChanges() const override { return FTotalChanges; }
  int64_t LastInsertRowId() const override { return 0; }
  // A server tells no change counter: other programs' changes are found by
  // the revision stamps the programs keep.
  int64_t DataVersion() override { return 0; }
  uint64_t ReadVersion() const override { return 0; }
  uint64_t WriteStamp(const std::string&) override { return FWrites; }
  bool InTransaction() const override { return FInTransaction; }
  bool ReadOnly() const override { return false; }
  bool IsServer() const override { return true; }
  bool SortsNullsLast() const override { return FOracle; }
  void SetProgressHook(TProgressHook) override {}
  void SetBusyTimeout(int) override {}

  // A transaction reaches the server with its first write: the reads before
  // it see what is committed, as they would inside it (read committed), and
  // hold nothing meanwhile. A server that locks whole files for a read (the
  // SQLite stand-in) would otherwise keep another writer's commit waiting on
  // a transaction that only read so far, while that one waits for the
  // writer: neither ends until the lock time-out.
  void BeginTransaction() override {
    DropPages();
    FInTransaction = true;
    FWriting = false;
  }
  // Called by a statement that writes, before it runs.
  void BeforeWrite() {
    if (!FInTransaction || FWriting) return;
    Check(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, FDbc, "starting a transaction");
    FWriting = true;
  }
  void CommitTransaction() override { EndTransaction(SQL_COMMIT); }
  void RollbackTransaction() override {
    EndTransaction(SQL_ROLLBACK);
    ++FWrites;
  }

  // Called by statements after they ran.
  void Ran(SQLHSTMT statement, bool writes) {
    SQLLEN rows = 0;
    FChanges = SQL_SUCCEEDED(SQLRowCount(statement, &rows)) && rows > 0 ? int64_t(rows) : 0;
    if (writes) {
      FTotalChanges += FChanges;
      ++FWrites;
      DropPages();
    }
  }

  std::vector<std::string> CatalogTables() override;
  TFieldDefs CatalogFields(const std::string& tableName) override;
  TIndexDefs CatalogIndexes(const std::string& tableName) override;

 private:
  void EndTransaction(SQLSMALLINT how) {
    FInTransaction = false;
    if (!std::exchange(FWriting, false)) return;   // nothing reached the server
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, FDbc, how);
    SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    Check(rc, SQL_HANDLE_DBC, FDbc, how == SQL_COMMIT ? "commit" : "rollback");
  }
  void Free() {
    if (FDbc) {
      if (FConnected) SQLDisconnect(FDbc);
      SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
      FDbc = nullptr;
    }
    if (FEnv) {
      SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
      FEnv = nullptr;
    }
  }
  // Runs a catalog function on a new statement handle and returns its rows.
  template <typename TCall>
  std::vector<TValues> CatalogRows(TCall call, const std::vector<int>& columns, const std::vector<SQLSMALLINT>& types);

  SQLHENV FEnv = nullptr;
  SQLHDBC FDbc = nullptr;
  bool FConnected = false;
  bool FOracle = false;
  bool FInTransaction = false;
  bool FWriting = false;   // the transaction has written: autocommit is off
  int64_t FChanges = 0;
  int64_t FTotalChanges = 0;
  uint64_t FWrites = 0;
  std::unordered_map<std::string, std::vector<std::unique_ptr<TOdbcStatement>>> FCache;
};

TOdbcStatement::TOdbcStatement(TOdbcConnection& connection, SQLHDBC dbc, const std::string& sql)
    : FConnection(connection), FText(sql) {
  if (sql.find('\0') != std::string::npos) throw EDBEngineError(DBIERR_SQLERROR, "The SQL text holds a NUL byte");
  const std::string text = ToMarkers(sql, FMarkers, FNames);
  FValues.resize(FNames.size());
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &FStmt), SQL_HANDLE_DBC, dbc, "statement");
  const SQLRETURN rc =
      SQLPrepare(FStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQLINTEGER(text.size()));
  if (!SQL_SUCCEEDED(rc)) {
    try {
      RaiseOdbc(SQL_HANDLE_STMT, FStmt, "in: " + sql);
    } catch (...) {
      SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
      FStmt = nullptr;
      throw;
    }
  }
  SQLSMALLINT count = 0;
  SQLNumResultCols(FStmt, &count);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(FStmt, SQLUSMALLINT(i), name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    std::string declared = DeclaredText(type, size);
    char typeName[128] = {};
    SQLSMALLINT typeNameLength = 0;
    if (SQL_SUCCEEDED(SQLColAttribute(FStmt, SQLUSMALLINT(i), SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                                      &typeNameLength, nullptr))) {
      const std::string large = LargeObjectDeclared(typeName);
      if (!large.empty()) {
        declared = large;
        type = large == "MEMO" ? SQL_LONGVARCHAR : SQL_LONGVARBINARY;
      }
    }
    FColumns.push_back({reinterpret_cast<char*>(name), declared, type});
  }
}

// Dates travel as day serials; a server reads a float as days from its own
// epoch, so a date column gets a date-time value, to the millisecond.
SQLRETURN TOdbcStatement::BindStamp(size_t marker, SQLUSMALLINT number, double value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  FStamps[marker] =
      SQL_TIMESTAMP_STRUCT{SQLSMALLINT(year),    SQLUSMALLINT(month),  SQLUSMALLINT(day),           SQLUSMALLINT(hour),
                           SQLUSMALLINT(minute), SQLUSMALLINT(second), SQLUINTEGER(msec) * 1000000u};
  return SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                          &FStamps[marker], 0, nullptr);
}

void TOdbcStatement::Execute() {
  const size_t count = FMarkers.size();
  FBuffers.assign(count, {});
  FLengths.assign(count, 0);
  FIntegers.assign(count, 0);
  FFloats.assign(count, 0);
  FStamps.assign(count, SQL_TIMESTAMP_STRUCT{});
  for (size_t m = 0; m < count; ++m) {
    const TValue& value = FValues[size_t(FMarkers[m])];
    const auto number = SQLUSMALLINT(m + 1);
    SQLRETURN rc;
    if (value.IsNull()) {
      FLengths[m] = SQL_NULL_DATA;
      rc = SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &FLengths[m]);
    } else if (value.IsInteger() && IsDateParameter(number)) {
      // A whole day kept as an integer goes to a date column as a date.
      rc = BindStamp(m, number, double(value.AsInteger()));
    } else if (value.IsInteger()) {
      FIntegers[m] = value.AsInteger();
      rc = SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &FIntegers[m], 0, nullptr);
    } else if (value.IsFloat() && IsDateParameter(number)) {
      rc = BindStamp(m, number, value.AsFloat());
    } else if (value.IsFloat()) {
      FFloats[m] = value.AsFloat();
      rc = SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &FFloats[m], 0, nullptr);
    } else if (value.IsText()) {
      FBuffers[m] = value.TextRef();
      FLengths[m] = SQLLEN(FBuffers[m].size());
      rc = SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                            FBuffers[m].size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                            std::max<SQLULEN>(1, FBuffers[m].size()), 0, FBuffers[m].data(), FLengths[m], &FLengths[m]);
    } else {
      FBuffers[m] = value.AsBytes().Data;
      FLengths[m] = SQLLEN(FBuffers[m].size());
      rc = SQLBindParameter(FStmt, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                            std::max<SQLULEN>(1, FBuffers[m].size()), 0, FBuffers[m].data(), FLengths[m], &FLengths[m]);
    }
    Check(rc, SQL_HANDLE_STMT, FStmt, "binding parameter " + std::to_string(m + 1));
  }
  if (FColumns.empty()) {
    if (!FConnection.InTransaction()) FConnection.DropPages();
    FConnection.BeforeWrite();
  }
  const SQLRETURN rc = SQLExecute(FStmt);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseOdbc(SQL_HANDLE_STMT, FStmt, "in: " + FText);
  FExecuted = true;
  FConnection.Ran(FStmt, FColumns.empty());
}

bool TOdbcStatement::Step() {
  if (!FExecuted) Execute();
  if (FColumns.empty()) return false;
  const SQLRETURN rc = SQLFetch(FStmt);
  if (rc == SQL_NO_DATA) {
    FHasRow = false;
    return false;
  }
  Check(rc, SQL_HANDLE_STMT, FStmt, "reading a row of: " + FText);
  ReadRow();
  FHasRow = true;
  return true;
}

void TOdbcStatement::ReadRow() {
  FRow.resize(FColumns.size());
  for (size_t i = 0; i < FColumns.size(); ++i) FRow[i] = ReadColumn(SQLUSMALLINT(i + 1), FColumns[i].Type);
}

// One column of the fetched row, by its SQL type: integers, floats, date-times
// as day serials, texts and bytes read in pieces of any length.
TValue TOdbcStatement::ReadColumn(SQLUSMALLINT number, SQLSMALLINT type) {
  SQLLEN indicator = 0;
  switch (type) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT: {
      int64_t value = 0;
      Check(SQLGetData(FStmt, number, SQL_C_SBIGINT, &value, 0, &indicator), SQL_HANDLE_STMT, FStmt, "reading");
      return indicator == SQL_NULL_DATA ? TValue() : TValue(value);
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      double value = 0;
      Check(SQLGetData(FStmt, number, SQL_C_DOUBLE, &value, 0, &indicator), SQL_HANDLE_STMT, FStmt, "reading");
      return indicator == SQL_NULL_DATA ? TValue() : TValue(value);
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      return ReadDateColumn(number, type == SQL_TYPE_TIME || type == SQL_TIME);
    default:
      break;
  }
  const bool binary = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
  std::string data;
  char piece[8192];
  for (;;) {
    const SQLRETURN rc = SQLGetData(FStmt, number, binary ? SQL_C_BINARY : SQL_C_CHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, FStmt, "reading");
    if (indicator == SQL_NULL_DATA) return TValue();
    // A text piece ends in a NUL the driver adds; a piece that filled the
    // buffer says so with SQL_SUCCESS_WITH_INFO.
    const size_t room = binary ? sizeof piece : sizeof piece - 1;
    const size_t got = indicator == SQL_NO_TOTAL || size_t(indicator) > room ? room : size_t(indicator);
    data.append(piece, got);
    if (rc == SQL_SUCCESS) break;
  }
  if (binary) return TValue(TBytes{std::move(data)});
  return TValue(std::move(data));
}

// A date column, whatever form the driver gives it: the timestamp structure
// a server's driver fills; where the driver cannot fill one (a server that
// keeps what it was given, as SQLite does, holds a date it was sent as a
// number, which the driver then calls null), the column's text, read a
// second time: a day serial, or the date's text. A driver that has nothing
// more to give for the column answers the second read with no data, and the
// date is null.
TValue TOdbcStatement::ReadDateColumn(SQLUSMALLINT number, bool timeOnly) {
  SQL_TIMESTAMP_STRUCT stamp{};
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(FStmt, number, SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp, &indicator);
  if (SQL_SUCCEEDED(rc) && indicator != SQL_NULL_DATA) {
    return TValue(EncodeDateTime(timeOnly ? 1899 : stamp.year, timeOnly ? 12 : stamp.month, timeOnly ? 30 : stamp.day,
                                 stamp.hour, stamp.minute, stamp.second, int(stamp.fraction / 1000000)));
  }
  char text[128] = {};
  SQLLEN length = 0;
  const SQLRETURN textRc = SQLGetData(FStmt, number, SQL_C_CHAR, text, sizeof text, &length);
  if (!SQL_SUCCEEDED(textRc) || length == SQL_NULL_DATA) {
    // The timestamp read failed for another reason than its form: its error stands.
    if (!SQL_SUCCEEDED(rc)) Check(rc, SQL_HANDLE_STMT, FStmt, "reading");
    return TValue();
  }
  double value = 0;
  if (!ReadDateText(text, value)) {
    std::vector<TDBError> errors{{DBIERR_FORMATERR, "The server holds a date that cannot be read"},
                                 {DBIERR_FORMATERR, std::string("Column ") + FColumns[number - 1U].Name + ": " + text}};
    throw EDBEngineError(std::move(errors));
  }
  return TValue(value);
}

template <typename TCall>
std::vector<TValues> TOdbcConnection::CatalogRows(TCall call, const std::vector<int>& columns,
                                                  const std::vector<SQLSMALLINT>& types) {
  SQLHSTMT statement = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &statement), SQL_HANDLE_DBC, FDbc, "catalog");
  struct TFree {
    SQLHSTMT Handle;
    ~TFree() { SQLFreeHandle(SQL_HANDLE_STMT, Handle); }
  } release{statement};
  Check(call(statement), SQL_HANDLE_STMT, statement, "reading the catalog");
  std::vector<TValues> rows;
  while (true) {
    const SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, statement, "reading the catalog");
    TValues row(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      SQLLEN indicator = 0;
      if (types[i] == SQL_INTEGER) {
        int64_t value = 0;
        SQLGetData(statement, SQLUSMALLINT(columns[i]), SQL_C_SBIGINT, &value, 0, &indicator);
        if (indicator != SQL_NULL_DATA) row[i].SetInteger(value);
      } else {
        char text[512] = {};
        SQLGetData(statement, SQLUSMALLINT(columns[i]), SQL_C_CHAR, text, sizeof text, &indicator);
        if (indicator != SQL_NULL_DATA) row[i].SetText(text, std::strlen(text));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

SQLCHAR* Text(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

std::vector<std::string> TOdbcConnection::CatalogTables() {
  static const std::string kind = "TABLE";
  auto rows = CatalogRows(
      [&](SQLHSTMT statement) { return SQLTables(statement, nullptr, 0, nullptr, 0, nullptr, 0, Text(kind), SQL_NTS); },
      {3}, {SQL_CHAR});
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row[0].AsString());
  return names;
}

TFieldDefs TOdbcConnection::CatalogFields(const std::string& tableName) {
  // COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, NULLABLE, the SQL type and
  // COLUMN_DEF.
  auto rows = CatalogRows(
      [&](SQLHSTMT statement) {
        return SQLColumns(statement, nullptr, 0, nullptr, 0, Text(tableName), SQL_NTS, nullptr, 0);
      },
      {4, 6, 7, 11, 5, 13}, {SQL_CHAR, SQL_CHAR, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, SQL_CHAR});
  TFieldDefs defs;
  for (const auto& row : rows) {
    std::string declared = LargeObjectDeclared(row[1].AsString());
    if (declared.empty()) declared = DeclaredText(SQLSMALLINT(row[4].AsInteger()), SQLULEN(row[2].AsInteger()));
    if (declared.empty()) declared = row[1].AsString();
    TFieldDef def = Catalog::FieldDefFromDeclared(row[0].AsString(), declared, int(defs.size()) + 1);
    // A column the server fills with its default when a row leaves it
    // empty needs no value from the program (the small integers of the
    // upload's tables).
    // A driver may tell "no default" as the text NULL.
    const std::string columnDefault = row[5].IsNull() ? std::string() : TrimBlanks(row[5].AsString());
    const bool hasDefault = !columnDefault.empty() && UpperCase(columnDefault) != "NULL";
    def.Required = row[3].AsInteger() == SQL_NO_NULLS && !hasDefault;
    defs.push_back(std::move(def));
  }
  return defs;
}

TIndexDefs TOdbcConnection::CatalogIndexes(const std::string& tableName) {
  TIndexDefs defs;
  auto keys = CatalogRows(
      [&](SQLHSTMT statement) { return SQLPrimaryKeys(statement, nullptr, 0, nullptr, 0, Text(tableName), SQL_NTS); },
      {4, 5}, {SQL_CHAR, SQL_INTEGER});
  if (!keys.empty()) {
    std::sort(keys.begin(), keys.end(),
              [](const TValues& a, const TValues& b) { return a[1].AsInteger() < b[1].AsInteger(); });
    TIndexDef primary;
    primary.Options = ixPrimary | ixUnique;
    for (const auto& key : keys) primary.Fields += (primary.Fields.empty() ? "" : ";") + key[0].AsString();
    defs.push_back(primary);
  }
  // NON_UNIQUE, INDEX_NAME, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC.
  auto rows = CatalogRows(
      [&](SQLHSTMT statement) {
        return SQLStatistics(statement, nullptr, 0, nullptr, 0, Text(tableName), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
      },
      {4, 6, 8, 9, 10}, {SQL_INTEGER, SQL_CHAR, SQL_INTEGER, SQL_CHAR, SQL_CHAR});
  for (const auto& row : rows) {
    if (row[1].IsNull() || row[3].IsNull()) continue;   // the table's own statistics row
    const std::string name = row[1].AsString();
    TIndexDef* def = nullptr;
    for (auto& existing : defs)
      if (existing.Name == name && !(existing.Options & ixPrimary)) def = &existing;
    if (!def) {
      TIndexDef added;
      added.Name = name;
      if (row[0].AsInteger() == SQL_FALSE) added.Options |= ixUnique;
      if (row[4].AsString() == "D") added.Options |= ixDescending;
      defs.push_back(added);
      def = &defs.back();
    }
    def->Fields += (def->Fields.empty() ? "" : ";") + row[3].AsString();
  }
  return defs;
}

}   // namespace

std::string ServerReason(const EDBEngineError& error) {
  for (const TDBError& entry : error.ErrorList()) {
    if (entry.Message.rfind(DiagnosticsPrefix, 0) != 0) continue;
    // The first record that is no warning: "SSSSS: [vendor][driver]words (n)".
    std::string record;
    size_t start = std::strlen(DiagnosticsPrefix);
    for (;;) {
      const size_t end = entry.Message.find("; ", start);
      record = entry.Message.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (record.rfind("01", 0) != 0 || end == std::string::npos) break;
      start = end + 2;
    }
    if (record.size() > 7 && record[5] == ':') record.erase(0, 7);
    while (!record.empty() && record.front() == '[') {
      const size_t close = record.find(']');
      if (close == std::string::npos) break;
      record.erase(0, close + 1);
    }
    // A number the driver puts at the end tells a person nothing.
    if (const size_t open = record.rfind(" ("); open != std::string::npos && record.back() == ')' &&
        record.find_first_not_of("0123456789-", open + 2) == record.size() - 1)
      record.erase(open);
    return TrimBlanks(record);
  }
  return {};
}

std::unique_ptr<TSqlConnection> OpenOdbcConnection(const std::string& connectionString) {
  return std::make_unique<TOdbcConnection>(connectionString);
}

// Values go in braces when they hold a character that would end or open an
// attribute; a closing brace inside is doubled. Keys are the engine's own.
std::string OdbcConnectionString(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string text;
  for (const auto& [key, value] : attributes) {
    if (value.find('\0') != std::string::npos)
      throw EDBEngineError(DBIERR_SQLERROR, "The connection value of " + key + " holds a NUL byte");
    text += key + "=";
    const bool quote = value.find_first_of(";{}=") != std::string::npos || value.empty() || value.front() == ' ' ||
                       value.back() == ' ';
    if (quote) {
      text += '{';
      for (char c : value) {
        if (c == '}') text += '}';
        text += c;
      }
      text += '}';
    } else {
      text += value;
    }
    text += ';';
  }
  return text;
}
