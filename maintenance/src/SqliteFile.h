// A plain SQLite connection to one database file, for the maintenance steps
// the engine has no call for (snapshots, integrity checks, salvage, VACUUM).
// Private to the maintenance library.
#pragma once

#include "engine/Types.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// An SQLite error: the result code and SQLite's message.
class ESqliteError : public std::runtime_error {
 public:
  ESqliteError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
  int Code() const { return FCode; }
  // The file is damaged (SQLITE_CORRUPT or SQLITE_NOTADB).
  bool Corrupt() const { return (FCode & 0xff) == SQLITE_CORRUPT || (FCode & 0xff) == SQLITE_NOTADB; }

 private:
  int FCode;
};
// The statement was stopped by the cancel check.
class ESqliteCancelled : public ESqliteError {
 public:
  ESqliteCancelled() : ESqliteError(SQLITE_INTERRUPT, "Cancelled") {}
};

// A string literal for SQL text: 'text' with inner quotes doubled.
inline std::string SqlText(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

// One cell of a row read with its SQLite type.
struct TSqliteCell {
  int Type = SQLITE_NULL;
  int64_t Integer = 0;
  double Float = 0;
  std::string Bytes;   // text or blob
};
using TSqliteRow = std::vector<TSqliteCell>;

class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3* db, const std::string& sql) : FDb(db) {
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &FStmt, nullptr);
    if (rc != SQLITE_OK) throw ESqliteError(rc, std::string(sqlite3_errmsg(db)) + " [" + sql + "]");
  }
  ~TSqliteStatement() { sqlite3_finalize(FStmt); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  void Bind(int index, int64_t value) { sqlite3_bind_int64(FStmt, index, value); }
  void Bind(int index, const std::string& value) {
    sqlite3_bind_text(FStmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
  }
  void BindCell(int index, const TSqliteCell& cell) {
    switch (cell.Type) {
      case SQLITE_INTEGER:
        sqlite3_bind_int64(FStmt, index, cell.Integer);
        break;
      case SQLITE_FLOAT:
        sqlite3_bind_double(FStmt, index, cell.Float);
        break;
      case SQLITE_TEXT:
        sqlite3_bind_text(FStmt, index, cell.Bytes.data(), int(cell.Bytes.size()), SQLITE_TRANSIENT);
        break;
      case SQLITE_BLOB:
        sqlite3_bind_blob(FStmt, index, cell.Bytes.data(), int(cell.Bytes.size()), SQLITE_TRANSIENT);
        break;
      default:
        sqlite3_bind_null(FStmt, index);
    }
  }
  // True for a row, false at the end; raises on an error.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_INTERRUPT) throw ESqliteCancelled();
    throw ESqliteError(sqlite3_extended_errcode(FDb), sqlite3_errmsg(FDb));
  }
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  int ColumnCount() const { return sqlite3_column_count(FStmt); }
  int64_t Integer(int column) const { return sqlite3_column_int64(FStmt, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(FStmt, column))) : std::string();
  }
  bool IsNull(int column) const { return sqlite3_column_type(FStmt, column) == SQLITE_NULL; }
  TSqliteCell Cell(int column) const {
    TSqliteCell cell;
    cell.Type = sqlite3_column_type(FStmt, column);
    switch (cell.Type) {
      case SQLITE_INTEGER:
        cell.Integer = sqlite3_column_int64(FStmt, column);
        break;
      case SQLITE_FLOAT:
        cell.Float = sqlite3_column_double(FStmt, column);
        break;
      case SQLITE_TEXT:
        cell.Bytes = Text(column);
        break;
      case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(FStmt, column);
        if (blob) cell.Bytes.assign(static_cast<const char*>(blob), size_t(sqlite3_column_bytes(FStmt, column)));
        break;
      }
      default:
        break;
    }
    return cell;
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

class TSqliteFile {
 public:
  // Opens an existing database file (never creates one).
  TSqliteFile(const std::string& fileName, bool readOnly) : FFileName(fileName) {
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(fileName.c_str(), &FDb, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = FDb ? sqlite3_errmsg(FDb) : "out of memory";
      sqlite3_close(FDb);
      FDb = nullptr;
      throw ESqliteError(rc, "Cannot open " + fileName + ": " + message);
    }
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, 10000);
    // The engine's case-insensitive collation, so its indexes check and
    // rebuild in their own order.
    sqlite3_create_collation_v2(FDb, "KUPPER", SQLITE_UTF8, nullptr, &KUpperCompare, nullptr);
  }
  static int KUpperCompare(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return CompareText(std::string_view(static_cast<const char*>(a), size_t(lengthA)),
                       std::string_view(static_cast<const char*>(b), size_t(lengthB)));
  }
  ~TSqliteFile() {
    if (FDb) sqlite3_close_v2(FDb);
  }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;

  sqlite3* Handle() const { return FDb; }
  const std::string& FileName() const { return FFileName; }

  // Cancel check polled by SQLite's progress handler (every that many
  // virtual machine steps); true stops the statement.
  void SetCancel(std::function<bool()> cancel, int every = 1000) {
    FCancel = std::move(cancel);
    if (FCancel)
      sqlite3_progress_handler(
          FDb, every, [](void* self) -> int { return static_cast<TSqliteFile*>(self)->FCancel() ? 1 : 0; }, this);
    else
      sqlite3_progress_handler(FDb, 0, nullptr, nullptr);
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    const std::string message = error ? error : sqlite3_errmsg(FDb);
    sqlite3_free(error);
    if (rc == SQLITE_INTERRUPT) throw ESqliteCancelled();
    throw ESqliteError(sqlite3_extended_errcode(FDb), message);
  }
  // The first column of the first row as an integer (0 without a row).
  int64_t QueryInteger(const std::string& sql) {
    TSqliteStatement statement(FDb, sql);
    return statement.Step() ? statement.Integer(0) : 0;
  }

 private:
  std::string FFileName;
  sqlite3* FDb = nullptr;
  std::function<bool()> FCancel;
};
