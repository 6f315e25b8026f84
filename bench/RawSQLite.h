// A raw SQLite connection on a bench database, with the engine's collation
// and commit settings, so both sides of a comparison work alike.
#pragma once

#include "engine/Types.h"   // CompareText

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <string_view>

// The engine's case-insensitive collation: a to z upper-cased, bytewise otherwise.
inline int KUpper(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return CompareText(std::string_view(static_cast<const char*>(a), size_t(lengthA)),
                     std::string_view(static_cast<const char*>(b), size_t(lengthB)));
}

class TRaw {
 public:
  explicit TRaw(const std::string& fileName) {
    if (sqlite3_open_v2(fileName.c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: cannot open " + fileName);
    sqlite3_create_collation_v2(FDb, "KUPPER", SQLITE_UTF8, nullptr, KUpper, nullptr);
    sqlite3_busy_timeout(FDb, 10000);
    // The engine's connection settings, so both sides commit the same way.
    sqlite3_exec(FDb, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  ~TRaw() { sqlite3_close_v2(FDb); }
  TRaw(const TRaw&) = delete;
  TRaw& operator=(const TRaw&) = delete;

  sqlite3* Handle() const { return FDb; }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(FDb) + " in " + sql);
    return stmt;
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text);
    }
  }
  void Check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(FDb));
  }

 private:
  sqlite3* FDb = nullptr;
};
