// Fixtures of the maintenance operations' tests: a server folder with its
// settings file and an installed database, a reporter that keeps what the
// operations tell it, and the program-wide start-up values put back after
// each test.
#pragma once

#include "data/Crypt.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "maintenance/KestroPaths.h"
#include "maintenance/RunReporter.h"

#include "../ChildProcess.h"
#include "../engine/EngineTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Puts back the start-up globals InitDatabasePaths sets, the security
// settings it loads included.
class TSavedStartupGlobals {
 public:
  TSavedStartupGlobals()
      : FKey(CipherKey()),
        FSecret(SiteSecret()),
        FPaths(DatabasePaths),
        FAppDir(AppDir),
        FServerDir(ServerDir),
        FIni(SystemIniFile),
        FDatabaseDir(DatabaseDir),
        FNetDir(NetworkControlDir),
        FLevel(DatabaseLevel),
        FMain(MainDatabaseName),
        FLookups(LookupDatabaseName),
        FUseSQL(UseSQLDatabase),
        FSettings(SystemSettings) {
    SystemSettings = nullptr;
  }
  ~TSavedStartupGlobals() {
    SetCipherKey(FKey);
    SetSiteSecret(FSecret);
    DatabasePaths = FPaths;
    AppDir = FAppDir;
    ServerDir = FServerDir;
    SystemIniFile = FIni;
    DatabaseDir = FDatabaseDir;
    NetworkControlDir = FNetDir;
    DatabaseLevel = FLevel;
    MainDatabaseName = FMain;
    LookupDatabaseName = FLookups;
    UseSQLDatabase = FUseSQL;
    delete SystemSettings;
    SystemSettings = FSettings;
  }

 private:
  TCipherKey FKey;
  std::string FSecret;
  TDatabasePaths FPaths;
  std::string FAppDir, FServerDir, FIni, FDatabaseDir, FNetDir;
  int FLevel;
  std::string FMain, FLookups;
  bool FUseSQL;
  TIniMemo* FSettings;
};

// A temporary server folder: "<tmp>/Server" with KestroSys.ini; Install puts
// an installed database into a data folder below it.
class TServerFolder {
 public:
  TServerFolder() {
    EnsureDataDictionary();
    FServer = FFolder.Sub("Server");
  }
  const std::string& Root() const { return FFolder.Path(); }
  const std::string& Server() const { return FServer; }
  std::string Path(const std::string& relative) const { return (std::filesystem::path(FServer) / relative).string(); }
  std::string Ini() const { return Path(SystemSettingsFileName); }
  // Writes the settings file's whole text.
  void WriteIni(const std::string& text) const {
    std::ofstream out(Ini(), std::ios::trunc);
    out << text;
  }
  std::string ReadFile(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Installs a database into the data folder (relative to the server folder);
  // the install's own settings file in it is removed.
  std::string Install(const std::string& relative = "Database") const {
    const std::string folder = relative == "." ? FServer : Path(relative);
    std::filesystem::remove_all(folder);
    InstallDatabase(folder);
    std::filesystem::remove(std::filesystem::path(folder) / SystemSettingsFileName);
    return folder;
  }

 private:
  TEngineTestFolder FFolder;
  std::string FServer;
};

// Keeps every line, question and progress step an operation reports.
class TRecordingReporter : public TRunReporter {
 public:
  struct TLine {
    std::string Title, Text;
    TLogKind Kind;
    bool Stamp;
  };
  std::vector<TLine> Lines;
  std::vector<std::string> TableErrors;   // operation word + ": " + text
  int CancelAfterPolls = -1;              // Cancel pressed once this many polls ran
  int Polls = 0;
  bool StopOnTableError = false;   // the answer of AskContinueAfterTableError
  bool AnswerYes = false;
  bool IsUnattended = true;
  std::vector<int> Selected;
  int64_t ProgressMax = -1, ProgressPos = -1;

  void LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) override {
    Lines.push_back({title, text, kind, stamp});
  }
  void StartProgress(int64_t maximum) override { ProgressMax = maximum; }
  void SetProgress(int64_t position) override { ProgressPos = position; }
  void SelectTable(int index) override { Selected.push_back(index); }
  bool CancelRequested() override {
    ++Polls;
    return CancelAfterPolls >= 0 && Polls > CancelAfterPolls;
  }
  bool AskContinueAfterTableError(const std::string& operation, const std::string& errorText) override {
    TableErrors.push_back(operation + ": " + errorText);
    return StopOnTableError;
  }
  bool AskYesNo(const std::string&, const std::string&) override { return AnswerYes; }
  bool Unattended() const override { return IsUnattended; }

  bool HasText(const std::string& part) const {
    for (const auto& line : Lines)
      if (line.Text.find(part) != std::string::npos || line.Title.find(part) != std::string::npos) return true;
    return false;
  }
  bool HasLine(const std::string& text) const {
    for (const auto& line : Lines)
      if (line.Text == text) return true;
    return false;
  }
  std::string All() const {
    std::string text;
    for (const auto& line : Lines) text += line.Title + " | " + line.Text + "\n";
    return text;
  }
};

// ---- Damaged databases ------------------------------------------------------

#include <sqlite3.h>

#include <algorithm>
#include <map>

// Plain reads of a database file for the repair tests.
class TRawDatabase {
 public:
  explicit TRawDatabase(const std::string& file, bool readOnly = true) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
    sqlite3_create_collation_v2(
        FDb, "KUPPER", SQLITE_UTF8, nullptr,
        [](void*, int la, const void* a, int lb, const void* b) {
          return CompareText(std::string_view(static_cast<const char*>(a), size_t(la)),
                             std::string_view(static_cast<const char*>(b), size_t(lb)));
        },
        nullptr);
  }
  ~TRawDatabase() { sqlite3_close_v2(FDb); }
  TRawDatabase(const TRawDatabase&) = delete;
  TRawDatabase& operator=(const TRawDatabase&) = delete;

  // Every row of the query as one text ("|"-joined quoted values).
  std::vector<std::string> Rows(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row += (c ? "|" : "") + std::to_string(sqlite3_column_type(stmt, c)) + ":" + (text ? text : "");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
    return rows;
  }
  std::string Value(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + ": " + sql);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
  }
  // A table's rows by rowid.
  std::map<int64_t, std::string> RowsById(const std::string& table) const {
    std::map<int64_t, std::string> result;
    for (const auto& row : Rows("SELECT rowid, * FROM " + QuoteIdent(table) + " ORDER BY rowid")) {
      const size_t bar = row.find('|');
      result[std::stoll(row.substr(2, bar - 2))] = row.substr(bar + 1);
    }
    return result;
  }
  // A table's rows sorted, without rowids (tables a rebuild may renumber).
  std::vector<std::string> SortedRows(const std::string& table) const {
    auto rows = Rows("SELECT * FROM " + QuoteIdent(table));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The leaf pages of a table or index in b-tree order.
  std::vector<int> LeafPages(const std::string& name) const {
    std::vector<int> pages;
    for (const auto& row :
         Rows("SELECT pageno FROM dbstat WHERE name = '" + name + "' AND pagetype = 'leaf' ORDER BY path"))
      pages.push_back(std::stoi(row.substr(2)));
    return pages;
  }
  int PageSize() const { return std::stoi(Value("PRAGMA page_size")); }

 private:
  sqlite3* FDb = nullptr;
};

// The rowids of the cells of a table leaf page (type 13), from the file.
inline std::vector<int64_t> LeafRowids(const std::string& file, int pageNo, int pageSize) {
  std::ifstream in(file, std::ios::binary);
  std::string page(size_t(pageSize), '\0');
  in.seekg(std::streamoff(pageNo - 1) * pageSize);
  in.read(page.data(), pageSize);
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(page[i]); };
  const size_t header = pageNo == 1 ? 100 : 0;
  std::vector<int64_t> rowids;
  if (byte(header) != 13) return rowids;
  const int cells = byte(header + 3) << 8 | byte(header + 4);
  auto varint = [&](size_t& at) {
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      const unsigned char b = byte(at++);
      if (i == 8) return (value << 8) | b;
      value = (value << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    return value;
  };
  for (int c = 0; c < cells; ++c) {
    size_t at = size_t(byte(header + 8 + 2 * c) << 8 | byte(header + 9 + 2 * c));
    varint(at);   // payload size
    rowids.push_back(int64_t(varint(at)));
  }
  return rowids;
}

// Overwrites one page of a database file with a byte that makes it no b-tree page.
inline void DamagePage(const std::string& file, int pageNo, int pageSize) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(std::streamoff(pageNo - 1) * pageSize);
  const std::string garbage(size_t(pageSize), '\x5a');
  out.write(garbage.data(), pageSize);
}
