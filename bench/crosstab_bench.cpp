// crosstab_bench: the crosstab engine against raw SQLite's GROUP BY on the
// same database in the same run.
//
//   crosstab_bench [folder] [rows]
//
// A folder that holds a database is opened read-only and measured as it is
// (nothing in it changes); without one the database is built in a new
// temporary folder (removed at the end) with `rows` demo requests (default
// 1,000,000); a named folder without a database gets one and keeps it.
//
// One line:
//   name ours_ms raw_ms ratio
// where the times are the median milliseconds of one unit of work:
//   status_by_owner  ours: a crosstab of status by owner, counting, over every
//                    request (Build: the source read a page at a time, only
//                    the two fields, the result table written in the
//                    crosstab's private database); raw: SQLite's
//                    SELECT owner, status, COUNT(*) ... GROUP BY owner,
//                    status on a read-only connection, every row stepped
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include "BenchDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "crosstab_bench", bench)) return 1;
    const std::string& folder = bench.Path;

    TSession session("CrosstabBench");
    TDatabase& db = session.OpenDatabase("Bench", folder, false, true);
    TFilterTable source(&db);
    source.SetTableName(tblLog);
    source.Open();

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.FileName().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: cannot open " + db.FileName());
    const std::string sql = "SELECT " + Quote(fldOwner) + ", " + Quote(fldStatus) + ", COUNT(*) FROM " + Quote(tblLog) +
                            " GROUP BY " + Quote(fldOwner) + ", " + Quote(fldStatus);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(raw));
    int64_t rawTotal = 0;
    auto rawRun = [&] {
      rawTotal = 0;
      sqlite3_reset(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        Sink = Sink + size_t(sqlite3_column_bytes(stmt, 0)) + size_t(sqlite3_column_bytes(stmt, 1));
        rawTotal += sqlite3_column_int64(stmt, 2);
      }
    };

    TCrosstab crosstab;
    crosstab.SetSourceDataSet(&source);
    crosstab.SetRowFieldName(fldStatus);
    crosstab.SetColumnFieldName(fldOwner);
    crosstab.SetSummaryType(xtCount);
    auto ours = [&] { Check(crosstab.Build(), "the crosstab failed: " + crosstab.LastError()); };

    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");
    const double oursMs = MedianMs(ours);
    const double rawMs = MedianMs(rawRun);
    Check(crosstab.UsedRecords == rawTotal, "the crosstab and SQLite counted different records");
    std::printf("# %d requests, %d result rows, %d columns\n", crosstab.UsedRecords, crosstab.RecordCount(),
                crosstab.FieldCount() - 1);
    Report("status_by_owner", oursMs, rawMs);

    sqlite3_finalize(stmt);
    sqlite3_close_v2(raw);
    crosstab.DeleteTempTable();
    source.Close();
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "crosstab_bench: %s\n", error.what());
    return 1;
  }
}
