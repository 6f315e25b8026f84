// scan_bench: filtered tables scanned to their count against raw SQLite
// answering the same question in one query, on the same database in the
// same run.
//
//   scan_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a folder holding a database is opened
// read-only). The views are the tabs of the folder's shared tab file
// (Default.pkp), the person ranges filled with the owner of request 1.
// Each case prints one line:
//   name ours_ms raw_ms ratio
// where the times are the median milliseconds of one unit of work:
//   urgent_open      the "Urgent Open" tab (open requests, priority 1-Critical
//                    or 2-High) opened and scanned to its count; raw: SELECT
//                    ID_ ... WHERE Closed_ = 0 AND PRIORITY_ IN (...) ORDER
//                    BY ID_, every row stepped
//   urgent_sorted    the same view sorted on title and update time, which no
//                    index serves; raw: the same rows ORDER BY the two fields
//   range_hundredth  "All Open" with a condition on one owner, which keeps
//                    about a hundredth of the requests; raw: the same rows
//   tab1 .. tab5     the other tabs opened to their count as the main window
//                    shows it (a range alone is counted, never scanned); raw:
//                    the rows of the tab selected in one query
// Run it at two sizes (250,000 and 1,000,000): a scan's time grows with the
// rows, so the times of a case stay near four to one.
#include "data/AppUtils.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The ids of a raw query's rows, every row stepped.
int64_t RawRows(TRaw& raw, const std::string& sql, const std::vector<std::string>& texts = {}) {
  sqlite3_stmt* stmt = raw.Prepare(sql);
  for (size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(stmt, int(i) + 1, texts[i].c_str(), int(texts[i].size()), SQLITE_TRANSIENT);
  int64_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Sink = Sink + size_t(sqlite3_column_int64(stmt, 0) & 1);
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "scan_bench", bench)) return 1;

    TSession session("ScanBench");
    TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, true);
    TRaw raw(db.FileName());
    const std::string owner = db.QueryValue("SELECT " + QuoteIdent(fldOwner) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                            QuoteIdent(fldID) + " = 1")
                                  .AsString();
    TMyAppUtils utils(&db, owner);
    TIniMemo tabs((std::filesystem::path(bench.Path) / DefaultTabFileName).string());
    const int64_t count = db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger();
    std::printf("# %lld requests; views of %s; times in ms (median)\n", (long long)count, DefaultTabFileName);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");

    // A tab of the file, opened and brought to the count the window shows.
    // Each run has a connection of its own (no count it took before is used
    // again) on which, as in the program, the shared work-request table is
    // open already; only the tab's own work is timed.
    auto tabMs = [&](int number, const std::function<void(TFilterTable&)>& change, int& count) {
      TSession runSession("ScanRun");
      TDatabase& runDb = runSession.OpenDatabase("Run", bench.Path, false, true);
      TTable shared(&runDb);
      shared.SetTableName(tblLog);
      shared.Open();
      const auto t0 = TClock::now();
      TFilterTable table(&runDb);
      table.BeforeIniOpenRange.Add(
          [&](TFilterTable& view, TStringList& lines) { utils.OpenUserRange(view.IndexName(), lines); });
      table.LoadFromIni(&tabs, "Tab" + std::to_string(number), nullptr, 2);
      table.SetDatabase(&runDb);
      if (change) change(table);
      table.Open();
      table.EnsureScanned();
      count = table.RecNum();
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
      table.Close();
      return ms;
    };
    auto measure = [&](const char* name, int number, const std::function<void(TFilterTable&)>& change,
                       const std::string& sql, const std::vector<std::string>& texts) {
      int ours = 0;
      std::vector<double> times;
      tabMs(number, change, ours);   // warm-up
      for (int round = 0; round < 7; ++round) times.push_back(tabMs(number, change, ours));
      std::sort(times.begin(), times.end());
      const double oursMs = times[times.size() / 2];
      int64_t rows = 0;
      const double rawMs = MedianMs([&] { rows = RawRows(raw, sql, texts); });
      Check(ours == rows, std::string(name) + ": " + std::to_string(ours) + " requests, raw SQLite selects " +
                              std::to_string(rows));
      Report(name, oursMs, rawMs);
    };

    const std::string log = QuoteIdent(tblLog), id = QuoteIdent(fldID), closed = QuoteIdent(fldClosed);
    const std::string open = "SELECT " + id + " FROM " + log + " WHERE " + closed + " = 0";
    const std::string urgent = open + " AND " + QuoteIdent(fldPriority) + " IN ('1-Critical', '2-High')";
    measure("urgent_open", 6, {}, urgent + " ORDER BY " + id, {});
    measure(
        "urgent_sorted", 6,
        [](TFilterTable& table) {
          table.Sorts().Add(fldTitle);
          table.Sorts().Add(fldUpdated);
        },
        urgent + " ORDER BY " + QuoteIdent(fldTitle) + " COLLATE KUPPER, " + QuoteIdent(fldUpdated) + ", " + id, {});
    measure(
        "range_hundredth", 4,
        [&](TFilterTable& table) {
          table.FilterList().AddValue(fldOwner, owner).SetMatchWhole(true);
          table.SetSortOrFilter(true);
        },
        open + " AND " + QuoteIdent(fldOwner) + " = ?1 ORDER BY " + id, {owner});

    // The other tabs: a person's open requests, everything open, everything.
    const std::string person = " = ?1 AND " + closed + " = 0 ORDER BY " + id;
    measure("tab1", 1, {}, "SELECT " + id + " FROM " + log + " WHERE " + QuoteIdent(fldOwner) + person, {owner});
    measure("tab2", 2, {}, "SELECT " + id + " FROM " + log + " WHERE " + QuoteIdent(fldCoOwner) + person, {owner});
    measure("tab3", 3, {}, "SELECT " + id + " FROM " + log + " WHERE " + QuoteIdent(fldClosedBy) + person, {owner});
    measure("tab4", 4, {}, open + " ORDER BY " + id, {});
    measure("tab5", 5, {}, "SELECT " + id + " FROM " + log + " ORDER BY " + id, {});

    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
}
