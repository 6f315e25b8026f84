// scan_bench: filtered tables scanned to their count against raw SQLite
// answering the same question in one query, on the same database in the
// same run.
//
//   scan_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a folder holding a database is read, never
// written, though opened as the program opens it). The views are the tabs of
// the folder's shared tab file (Default.pkp), the person ranges filled with
// the owner of request 1.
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
// SQLite's time is the faster of two forms of its query: the conditions as
// written, and in the collation of the indexes (so it may search one).
// Run it at two sizes (250,000 and 1,000,000): a scan's time grows with the
// rows, so the times of a case stay near four to one.
// For a profile of one case: SCAN_BENCH_ONLY=name runs that case alone, and
// SCAN_BENCH_ROUNDS=n times it n times (default 7). SCAN_BENCH_TRACE=1 prints
// to stderr, for each timed run, the statements it ran, each with the
// microseconds from the run's start to its own, and the scan's pages.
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
#include <cstdlib>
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

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "scan_bench", bench)) return 1;

    TSession session("ScanBench");
    TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, false);
    TRaw raw(db.FileName());
    const std::string owner = db.QueryValue("SELECT " + QuoteIdent(fldOwner) + " FROM " + QuoteIdent(tblLog) +
                                            " WHERE " + QuoteIdent(fldID) + " = 1")
                                  .AsString();
    TMyAppUtils utils(&db, owner);
    TIniMemo tabs((std::filesystem::path(bench.Path) / DefaultTabFileName).string());
    const int64_t count = db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger();
    std::printf("# %lld requests; views of %s; times in ms (median)\n", (long long)count, DefaultTabFileName);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");

    // A tab of the file, opened and brought to the count the window shows.
    // The runs share one connection, as the window's tabs do, on which the
    // shared work-request table is open; before each run it forgets the
    // counts and statements it kept, so every run counts and prepares as a
    // first open of the tab does. Only the tab's own work is timed.
    const bool trace = std::getenv("SCAN_BENCH_TRACE") != nullptr;
    TTable shared(&db);
    shared.SetTableName(tblLog);
    shared.Open();
    auto tabMs = [&](int number, const std::function<void(TFilterTable&)>& change, int& count) {
      db.ForgetKept();
      // The statements of the run with their start times, when traced.
      std::vector<std::pair<TClock::time_point, std::string>> statements;
      if (trace) db.SetStatementHook([&](const std::string& sql) { statements.emplace_back(TClock::now(), sql); });
      const auto t0 = TClock::now();
      TFilterTable table(&db);
      table.BeforeIniOpenRange.Add(
          [&](TFilterTable& view, TStringList& lines) { utils.OpenUserRange(view.IndexName(), lines); });
      table.LoadFromIni(&tabs, "Tab" + std::to_string(number), nullptr, 2);
      table.SetDatabase(&db);
      if (change) change(table);
      table.Open();
      table.EnsureScanned();
      count = table.RecNum();
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
      if (trace) {
        db.SetStatementHook(nullptr);
        for (const auto& [at, sql] : statements)
          std::fprintf(stderr, "%9.1f %s\n", std::chrono::duration<double, std::micro>(at - t0).count(), sql.c_str());
        std::fprintf(stderr, "%9.1f end: %d requests, %d pages\n", ms * 1000, count, table.ScanPages());
      }
      table.Close();
      return ms;
    };
    // SQLite's side is its best of the forms given: the comparisons as
    // written (binary), and again with the indexes' collation, so that the
    // planner may search an index wherever one serves.
    const char* only = std::getenv("SCAN_BENCH_ONLY");
    const char* roundsText = std::getenv("SCAN_BENCH_ROUNDS");
    const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 7;
    auto measure = [&](const char* name, int number, const std::function<void(TFilterTable&)>& change,
                       const std::vector<std::string>& forms, const std::vector<std::string>& texts) {
      if (only && *only && std::string(only) != name) return;
      int ours = 0;
      std::vector<double> times;
      tabMs(number, change, ours);   // warm-up
      for (int round = 0; round < rounds; ++round) times.push_back(tabMs(number, change, ours));
      std::sort(times.begin(), times.end());
      const double oursMs = times[times.size() / 2];
      double rawMs = 0;
      for (const std::string& sql : forms) {
        int64_t rows = 0;
        const double ms = MedianMs([&] { rows = RawRows(raw, sql, texts); });
        Check(ours == rows, std::string(name) + ": " + std::to_string(ours) + " requests, raw SQLite selects " +
                                std::to_string(rows) + " with " + sql);
        if (rawMs == 0 || ms < rawMs) rawMs = ms;
      }
      Report(name, oursMs, rawMs);
    };

    const std::string log = QuoteIdent(tblLog), id = QuoteIdent(fldID);
    // A condition on a field, in both forms: as written, and in the collation
    // of the indexes.
    auto is = [](const std::string& field, const std::string& value, bool indexed) {
      return QuoteIdent(field) + (indexed ? " COLLATE KUPPER" : "") + " = " + value;
    };
    auto both = [&](const std::function<std::string(bool)>& form) {
      return std::vector<std::string>{form(false), form(true)};
    };
    auto select = [&](const std::string& where, const std::string& order) {
      return "SELECT " + id + " FROM " + log + (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + order;
    };
    auto urgent = [&](bool indexed) {
      const std::string priority = QuoteIdent(fldPriority) + (indexed ? " COLLATE KUPPER" : "");
      return is(fldClosed, "0", indexed) + " AND " + priority + " IN ('1-Critical', '2-High')";
    };
    measure("urgent_open", 6, {}, both([&](bool k) { return select(urgent(k), id); }), {});
    measure("urgent_sorted", 6,
            [](TFilterTable& table) {
              table.Sorts().Add(fldTitle);
              table.Sorts().Add(fldUpdated);
            },
            both([&](bool k) {
              return select(urgent(k), QuoteIdent(fldTitle) + " COLLATE KUPPER, " + QuoteIdent(fldUpdated) + ", " + id);
            }),
            {});
    measure("range_hundredth", 4,
            [&](TFilterTable& table) {
              table.FilterList().AddValue(fldOwner, owner).SetMatchWhole(true);
              table.SetSortOrFilter(true);
            },
            both([&](bool k) { return select(is(fldClosed, "0", k) + " AND " + is(fldOwner, "?1", k), id); }), {owner});

    // The other tabs: a person's open requests, everything open, everything.
    auto person = [&](const std::string& field) {
      return both([&, field](bool k) { return select(is(field, "?1", k) + " AND " + is(fldClosed, "0", k), id); });
    };
    measure("tab1", 1, {}, person(fldOwner), {owner});
    measure("tab2", 2, {}, person(fldCoOwner), {owner});
    measure("tab3", 3, {}, person(fldClosedBy), {owner});
    measure("tab4", 4, {}, both([&](bool k) { return select(is(fldClosed, "0", k), id); }), {});
    measure("tab5", 5, {}, {select("", id)}, {});

    shared.Close();
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
}
