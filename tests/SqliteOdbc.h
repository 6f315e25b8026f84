// The SQLite ODBC driver as a stand-in SQL server: a driver list of the
// test's own ("KestroSQLite"), and a database file as the server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline constexpr const char* SqliteOdbcDriverFile = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// Registers the driver "KestroSQLite" in a driver list in the folder, with an
// empty data-source list beside it (no user's own list is read); false when
// the driver is not installed.
inline bool SetUpSqliteOdbc(const std::string& folder) {
  if (!std::filesystem::exists(SqliteOdbcDriverFile)) return false;
  std::ofstream(folder + "/odbcinst.ini") << "[KestroSQLite]\nDriver=" << SqliteOdbcDriverFile << "\n";
  std::ofstream(folder + "/odbc.ini") << "";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
  return true;
}
