// Plain SQLite on a file, beside the engine: for tests that must look at or
// change what the engine keeps (the registry file, a foreign database).
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// Runs the statements on the file; returns the first column of the last row
// read, empty when none.
inline std::string RawSql(const std::string& fileName, const std::string& sql, int flags = SQLITE_OPEN_READWRITE) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + fileName);
  }
  sqlite3_busy_timeout(db, 5000);
  std::string result;
  char* error = nullptr;
  auto keep = [](void* target, int, char** values, char**) {
    *static_cast<std::string*>(target) = values[0] ? values[0] : "";
    return 0;
  };
  const int rc = sqlite3_exec(db, sql.c_str(), keep, &result, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + message + " in " + sql);
  return result;
}

// Holds a write transaction open on the file while it lives, as another
// program in the middle of a write does: the engine's writes to the file wait
// for their busy timeout and give up.
class TRawWriteHold {
 public:
  explicit TRawWriteHold(const std::string& fileName) {
    if (sqlite3_open_v2(fileName.c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(FDb);
      throw std::runtime_error("cannot hold " + fileName);
    }
  }
  ~TRawWriteHold() { Release(); }
  TRawWriteHold(const TRawWriteHold&) = delete;
  TRawWriteHold& operator=(const TRawWriteHold&) = delete;
  void Release() {
    if (!FDb) return;
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(FDb);
    FDb = nullptr;
  }

 private:
  sqlite3* FDb = nullptr;
};
