// chart_bench: a chart window of the open requests by status and owner
// against SQLite's GROUP BY of the same rows, on the same database in the
// same run.
//
//   chart_bench [folder] [rows]
//
// The database comes as in crosstab_bench (default: 1,000,000 demo requests
// in a temporary folder; a folder holding a database is opened read-only).
// The window runs offscreen. One line:
//   name ours_ms base_ms ratio
//   chart_open_requests  ours: a chart window made over the "All Open" view
//                        (the Closed range of the priority index), its
//                        crosstab of status by owner built (counting), the
//                        series made and the chart painted once; base:
//                        SQLite's SELECT status, owner, COUNT(*) ... WHERE
//                        closed = 0 GROUP BY status, owner, every row stepped
#include "client/ClientHost.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "engine/Table.h"
#include "views/ChartForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QtCharts/QChartView>

#include <sqlite3.h>

namespace {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "chart_bench", bench)) return 1;

    TBenchSession session("ChartBench", bench.Path);
    TDatabase& db = session.Db;
    TBenchHost& host = session.Host;
    host.Log->Open();

    // The open requests: the Closed range of the priority index.
    TFilterTable view(&db);
    view.SetTableName(tblLog);
    view.SetIndexName(idxPriority);
    TStringList range;
    range.Add(fldClosed + "=0=0");
    view.SetRangeLines(&range);
    view.SetRangeActive(true);

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.FileName().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: cannot open " + db.FileName());
    const std::string sql = "SELECT " + Quote(fldStatus) + ", " + Quote(fldOwner) + ", COUNT(*) FROM " + Quote(tblLog) +
                            " WHERE " + Quote(fldClosed) + " = 0 GROUP BY " + Quote(fldStatus) + ", " + Quote(fldOwner);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(raw));
    int64_t rawTotal = 0;
    auto base = [&] {
      rawTotal = 0;
      sqlite3_reset(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        Sink = Sink + size_t(sqlite3_column_bytes(stmt, 0)) + size_t(sqlite3_column_bytes(stmt, 1));
        rawTotal += sqlite3_column_int64(stmt, 2);
      }
    };

    int used = 0;
    size_t series = 0;
    auto ours = [&] {
      QPointer<TChartForm> chart = CreateChartForm();
      chart->resize(800, 500);
      chart->Crosstab().SetRowFieldName(fldStatus);
      chart->Crosstab().SetColumnFieldName(fldOwner);
      chart->OpenChartView(view, nullptr);
      QApplication::processEvents();
      const QPixmap painted = chart->ChartView()->grab();
      Sink = Sink + size_t(painted.width());
      used = chart->Crosstab().UsedRecords;
      series = chart->Data().Series.size();
      delete chart.data();
    };

    std::printf("%-20s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");
    const double oursMs = MedianMs(ours);
    const double baseMs = MedianMs(base);
    Check(used == rawTotal, "the chart and SQLite counted different requests: " + std::to_string(used) + " and " +
                                std::to_string(rawTotal));
    std::printf("# %d open requests of %d, %zu series\n", used, host.Log->RecNum(), series);
    {
      // Where the time goes: the crosstab alone over the same view, once.
      TFilterTable source(&db);
      source.AssignTable(view);
      source.Open();
      TCrosstab crosstab;
      crosstab.SetSourceDataSet(&source);
      crosstab.SetRowFieldName(fldStatus);
      crosstab.SetColumnFieldName(fldOwner);
      const auto t0 = TClock::now();
      Check(crosstab.Build(), "the crosstab failed: " + crosstab.LastError());
      std::printf("# the crosstab alone: %.0f ms\n",
                  std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
      crosstab.DeleteTempTable();
    }
    Report("chart_open_requests", oursMs, baseMs);

    sqlite3_finalize(stmt);
    sqlite3_close_v2(raw);
    host.Close();
    DefaultSession = nullptr;
    session.Session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "chart_bench: %s\n", error.what());
    return 1;
  }
}
