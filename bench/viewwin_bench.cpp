// viewwin_bench: a list window opened on a view file against the filtered
// table opening the same view, and a crosstab window against SQLite's GROUP
// BY and the crosstab engine alone, on the same database in the same run.
//
//   viewwin_bench [folder] [rows]
//
// The database comes as in grid_bench (default: 1,000,000 demo requests in a
// temporary folder). The window runs offscreen. Each case prints one line:
//   name ours_ms base_ms ratio
//   list_window_open   a list file of the urgent requests (priority
//                      1-Critical, sorted by owner) opened through the file
//                      opener (OpenViewFilePath): the window made, the file
//                      read, the view scanned, the first page painted
//   list_window_index  a list file of every request in index order, opened
//                      the same way (shown without scanning)
// base: a filtered table loads the same view from the same file, opens it,
// scans it as the view needs and reads the rows the window's page shows.
//   crosstab_window    a crosstab window over every request (owner by
//                      priority, counting, with its totals row and column:
//                      the window's own definition) from its creation to
//                      its painted totals, against SQLite's GROUP BY of the
//                      same two fields over the same rows
//   crosstab_window_build  the same window against the crosstab engine
//                      building the same definition alone (as crosstab_bench
//                      measures it)
// VIEWWIN_BENCH_CROSSTAB=0 leaves the crosstab cases out.
#include "client/ClientHost.h"
#include "controls/FilterGrid.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Table.h"
#include "views/CrossTabForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"

#include <QApplication>
#include <QPointer>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>

namespace {

void WriteListFile(TDatabase& database, const std::string& path, bool urgent) {
  TFilterTable view(&database);
  view.SetTableName(tblLog);
  SetTitle(&view, urgent ? "Urgent" : "All");
  if (urgent) {
    view.FilterList().AddValue(fldPriority, "1-Critical").SetMatchWhole(true);
    view.Sorts().Add(fldOwner);
    view.SetSortOrFilter(true);
  }
  WriteViewFile(path, view);
}

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "viewwin_bench", bench)) return 1;

    TBenchSession session("ViewWinBench", bench.Path);
    TDatabase& db = session.Db;
    TBenchHost& host = session.Host;
    host.Log->Open();

    // The view files live in a private temporary folder of their own.
    char pattern[] = "/tmp/kestro-viewwin-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "cannot make a temporary folder");
    const std::string urgentFile = std::string(pattern) + "/urgent.pkl";
    const std::string allFile = std::string(pattern) + "/all.pkl";
    WriteListFile(db, urgentFile, true);
    WriteListFile(db, allFile, false);

    std::printf("# %d requests; a list file opened to its first painted page; times in ms (median)\n",
                host.Log->RecNum());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    int pageRows = 0;
    auto openWindow = [&](const std::string& path) {
      QPointer<TCrossTabForm> window = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
      Check(bool(window), "the list file did not open: " + path);
      QApplication::processEvents();
      window->Grid()->repaint();
      pageRows = window->Grid()->GetRowCount();
      Check(pageRows > 0, "the list window shows no rows");
      delete window.data();
    };
    auto baseOpen = [&](const std::string& path) {
      TIniMemo file(path);
      TFilterTable table(&db);
      table.LoadFromIni(&file, "", nullptr, 1);
      table.Open();
      table.EnsureScanned();
      table.First();
      for (int i = 0; i < pageRows && !table.Eof(); ++i) {
        Sink = Sink + ReadShown(table);
        table.Next();
      }
    };

    const double urgentOurs = MedianMs([&] { openWindow(urgentFile); });
    Report("list_window_open", urgentOurs, MedianMs([&] { baseOpen(urgentFile); }));
    const double allOurs = MedianMs([&] { openWindow(allFile); });
    Report("list_window_index", allOurs, MedianMs([&] { baseOpen(allFile); }));

    const char* crosstabCases = std::getenv("VIEWWIN_BENCH_CROSSTAB");
    if (!crosstabCases || std::string(crosstabCases) != "0") {
      sqlite3* raw = nullptr;
      if (sqlite3_open_v2(db.FileName().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite: cannot open " + db.FileName());
      auto quote = [](const std::string& name) { return "\"" + name + "\""; };
      const std::string sql = "SELECT " + quote(fldOwner) + ", " + quote(fldPriority) + ", COUNT(*) FROM " +
                              quote(tblLog) + " GROUP BY " + quote(fldOwner) + ", " + quote(fldPriority);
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
      int used = 0, shownRows = 0;
      std::string totals;
      auto crosstabWindow = [&] {
        TFilterTable view(&db);
        view.SetTableName(tblLog);
        QPointer<TCrossTabForm> window = CreateCrossTabForm();
        window->OpenCrosstab(view, nullptr);
        QApplication::processEvents();
        window->Grid()->repaint();
        TCrosstab* crosstab = window->Crosstab();
        Check(crosstab && crosstab->Active(), "the crosstab window built nothing");
        used = crosstab->UsedRecords;
        shownRows = window->Grid()->GetRowCount();
        Check(shownRows > 0, "the crosstab window shows no rows");
        crosstab->Last();
        Check(crosstab->IsTotalsRow(), "the crosstab window has no totals row last");
        totals = crosstab->Fields(0).AsString();
        delete window.data();
      };
      TFilterTable source(&db);
      source.SetTableName(tblLog);
      source.Open();
      TCrosstab alone;
      alone.SetSourceDataSet(&source);
      alone.SetRowFieldName(fldOwner);
      alone.SetColumnFieldName(fldPriority);
      alone.SetOptions(RowTotals | ColumnTotals);
      alone.SetTotalsColumn("Totals");
      alone.SetTotalsRow("Totals");
      auto buildAlone = [&] { Check(alone.Build(), "the crosstab failed: " + alone.LastError()); };
      const double windowMs = MedianMs(crosstabWindow);
      const double rawMs = MedianMs(rawRun);
      const double buildMs = MedianMs(buildAlone);
      Check(used == rawTotal, "the crosstab window and SQLite counted different records");
      std::printf("# crosstab window: %d requests, %d rows shown, the last \"%s\"\n", used, shownRows,
                  totals.c_str());
      Report("crosstab_window", windowMs, rawMs);
      Report("crosstab_window_build", windowMs, buildMs);
      alone.DeleteTempTable();
      source.Close();
      sqlite3_finalize(stmt);
      sqlite3_close_v2(raw);
    }

    host.Close();
    std::filesystem::remove_all(pattern);
    DefaultSession = nullptr;
    session.Session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewwin_bench: %s\n", e.what());
    return 1;
  }
}
