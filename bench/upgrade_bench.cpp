// upgrade_bench: the full upgrade of a level-0 database against raw SQLite's
// INSERT ... SELECT of the work requests into the new table, in the same run.
//
//   upgrade_bench [folder] [rows]
//
// The level-0 database (the "Log" and "Lookups" folders and the shared
// settings file, with `rows` work requests, default 1,000,000) is built once
// in "<folder>/level0" and reused when present; without a folder it is built
// in a new temporary folder, removed at the end. Each run writes a new
// database folder beside the old ones (removed before the next run); the old
// folders are only read.
//
// One line:
//   name ours_ms raw_ms ratio
// where the times are the median milliseconds of one run (3 runs each):
//   level0_upgrade  ours: TDatabaseUpgrade::Run at level 0 (RevTable and
//                   Lookups created, every old table copied into the new
//                   layout with its indexes, targets read as dates, the
//                   missing tables created, the rules fixed, the settings
//                   moved and the level written); raw: one connection to a
//                   new file with the old Log database attached, one
//                   transaction: CREATE TABLE of the new Log, INSERT ...
//                   SELECT of every request (the same column expressions),
//                   and the same four secondary indexes
#include "client/DatabaseUpgrade.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include "../tests/client/OldLayoutBuilder.h"
#include "BenchTiming.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Median of a few runs, each prepared apart (preparation not timed).
double MedianOfRuns(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    auto t0 = TClock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + text + " [" + sql.substr(0, 200) + "]");
  }
}

std::string Q(const std::string& name) { return "\"" + name + "\""; }

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    std::string folder;
    int rows = 1000000;
    if (argc > 1) folder = argv[1];
    if (argc > 2) rows = std::atoi(argv[2]);
    if (argc > 3 || rows <= 0) {
      std::fprintf(stderr, "Usage: upgrade_bench [folder] [rows]\n");
      return 1;
    }
    bool temporary = false;
    if (folder.empty()) {
      std::string pattern = (fs::temp_directory_path() / "kestro-upgrade_bench-XXXXXX").string();
      Check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
      folder = pattern;
      temporary = true;
    }
    const std::string server = (fs::path(folder) / "level0").string();
    const std::string logDir = (fs::path(server) / "Log").string();
    const std::string lookupsDir = (fs::path(server) / "Lookups").string();
    const std::string targetDir = (fs::path(server) / "Database").string();
    const std::string settingsFile = (fs::path(server) / SystemSettingsFileName).string();
    const std::string pristine = settingsFile + ".level0";
    if (!fs::exists(pristine)) {
      fs::remove_all(server);
      auto t0 = TClock::now();
      oldlayout::BuildLevel0(server, rows);
      fs::copy_file(settingsFile, pristine);
      std::printf("# built a level-0 database of %d requests in %.1f s in %s\n", rows,
                  std::chrono::duration<double>(TClock::now() - t0).count(), server.c_str());
    }
    const std::string settingsText = ReadText(pristine);

    TSession session("UpgradeBench");
    TDatabase& oldLog = session.OpenDatabase("Main", logDir);
    TDatabase& oldLookups = session.OpenDatabase("Lookups", lookupsDir);
    const int64_t requests = oldLog.QueryValue("SELECT COUNT(*) FROM \"Log\"").AsInteger();

    auto resetTarget = [&] {
      fs::remove_all(targetDir);
      oldlayout::WriteFile(settingsFile, settingsText);
    };
    int64_t upgraded = 0;
    std::vector<std::string> newColumns, newSelect;
    auto ours = [&] {
      TIniMemo settings(settingsFile);
      SystemSettings = &settings;
      DatabaseLevel = 0;
      {
        TDatabaseUpgrade upgrade;
        upgrade.FullUpgrade = true;
        upgrade.UpgradePeople = true;
        upgrade.MainDatabase = &oldLog;
        upgrade.LookupDatabase = &oldLookups;
        upgrade.Settings = &settings;
        upgrade.TargetFolder = targetDir;
        Check(upgrade.Run(), "the upgrade failed at " + upgrade.FailedStep() + ": " + upgrade.LastError());
        upgraded = upgrade.TargetDatabase()->QueryValue("SELECT COUNT(*) FROM " + Q(tblLog)).AsInteger();
      }
      SystemSettings = nullptr;
    };

    // The raw copy: the new Log's columns as the upgrade made them.
    const std::string rawFolder = (fs::path(folder) / "raw").string();
    const std::string rawFile = (fs::path(rawFolder) / "raw.db").string();
    std::string rawSQL;
    auto prepareRaw = [&] {
      fs::remove_all(rawFolder);
      fs::create_directories(rawFolder);
    };
    auto raw = [&] {
      sqlite3* db = nullptr;
      Check(sqlite3_open(rawFile.c_str(), &db) == SQLITE_OK, "sqlite: cannot open " + rawFile);
      Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
      Exec(db, "ATTACH DATABASE '" + (fs::path(logDir) / DatabaseFileName).string() + "' AS old");
      Exec(db, rawSQL);
      Exec(db, "DETACH DATABASE old");
      sqlite3_close_v2(db);
    };

    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");
    const double oursMs = MedianOfRuns(3, resetTarget, ours);
    Check(upgraded == requests, "the upgrade copied a different number of requests");

    {
      // The same columns and expressions as the upgrade's copy of Log.
      TSession check("Check");
      TDatabase& target = check.OpenDatabase("Target", targetDir);
      const TFieldDefs oldFields = oldLog.ReadFieldDefs("Log");
      std::string create, into, select;
      for (const TFieldDef& field : target.ReadFieldDefs(tblLog)) {
        const char* type = field.DataType == ftString || field.DataType == ftMemo    ? "TEXT"
                           : field.DataType == ftFloat || IsDateType(field.DataType) ? "REAL"
                                                                                     : "INTEGER";
        create += (create.empty() ? "" : ", ") + Q(field.Name) + " " + type;
        std::string expression;
        for (const TFieldDef& old : oldFields)
          if (ToSQLName(old.Name) == field.Name) expression = Q(old.Name);
        const bool smallint = field.DataType == ftSmallint;
        if (expression.empty()) {
          if (field.Name == fldClosed)
            expression = "CASE WHEN \"_CLOSE_DATE\" IS NULL THEN 0 ELSE 1 END";
          else if (smallint)
            expression = "0";
          else
            continue;
        } else if (smallint) {
          expression = "COALESCE(" + expression + ", 0)";
        }
        into += (into.empty() ? "" : ", ") + Q(field.Name);
        select += (select.empty() ? "" : ", ") + expression;
      }
      rawSQL = "BEGIN; CREATE TABLE " + Q(tblLog) + " (" + create + ", PRIMARY KEY (" + Q(fldID) + ")); INSERT INTO " +
               Q(tblLog) + " (" + into + ") SELECT " + select + " FROM old.\"Log\"; ";
      int n = 0;
      for (const TIndexDef& index : target.ReadIndexDefs(tblLog)) {
        if (index.Name.empty()) continue;
        std::string columns;
        for (const std::string& name : index.FieldList())
          columns +=
              (columns.empty() ? "" : ", ") + Q(name) + ((index.Options & ixCaseInsensitive) ? " COLLATE NOCASE" : "");
        rawSQL += "CREATE INDEX raw_index_" + std::to_string(++n) + " ON " + Q(tblLog) + " (" + columns + "); ";
      }
      rawSQL += "COMMIT;";
    }
    const double rawMs = MedianOfRuns(3, prepareRaw, raw);
    std::printf("# %lld requests\n", (long long)requests);
    Report("level0_upgrade", oursMs, rawMs);

    fs::remove_all(rawFolder);
    resetTarget();
    session.CloseDatabase("Main");
    session.CloseDatabase("Lookups");
    if (temporary) fs::remove_all(folder);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upgrade_bench: %s\n", error.what());
    return 1;
  }
}
