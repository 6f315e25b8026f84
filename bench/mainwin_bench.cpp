// mainwin_bench: the main window against the filtered table on the same
// database in the same run.
//
//   mainwin_bench [folder] [rows]
//
// The database comes as in grid_bench (default: 1,000,000 demo requests in a
// temporary folder). The window runs offscreen over three tabs read from a
// tab file: "Urgent" (priority 1-Critical, sorted by owner), "Open Mine"
// (status Open, sorted by title), "All" (no conditions, index order) and
// "Urgent Open" as the database folder's shared tab file has it.
// Each case prints one line:
//   name ours_ms raw_ms ratio
//   create_first   the window from creation to its first painted page (tab 0
//                  selected, its view filtered and sorted, the page shown)
//   switch_tab     a switch to "Open Mine", not opened before, to its
//                  painted page
//   switch_back    a switch between the two opened tabs to the painted page
//                  (the view is refreshed, not read again)
//   index_tab      a switch to "All", not opened before: it is shown in index
//                  order without scanning the table
//   switch_urgent  a switch to "Urgent Open" (the shared tab file's view of
//                  the open requests of priority 1-Critical or 2-High), not
//                  opened before, to its painted page and count
//   repaint        the whole window painted again, nothing read (no raw)
// raw: a filtered table loads the same view from the same file, opens it,
// scans it as the view needs and reads the rows the page shows; for
// switch_urgent, raw SQLite selects the same rows in one query.
#include "client/ClientHost.h"
#include "client/MainForm.h"
#include "controls/FilterGrid.h"
#include "controls/TabControls.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "engine/Table.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

std::string TabText(TDatabase& database, const std::string& folder) {
  TVeskTabList list;
  list.SetDatabase(&database);
  TFilterTable* urgent = list.AddTab("Urgent", -1);
  urgent->SetTableName(tblLog);
  urgent->FilterList().AddValue(fldPriority, "1-Critical").SetMatchWhole(true);
  urgent->Sorts().Add(fldOwner);
  urgent->SetSortOrFilter(true);
  TFilterTable* open = list.AddTab("Open Mine", -1);
  open->SetTableName(tblLog);
  open->FilterList().AddValue(fldStatus, "Open").SetMatchWhole(true);
  open->Sorts().Add(fldTitle);
  open->SetSortOrFilter(true);
  list.AddTab("All", -1)->SetTableName(tblLog);
  TIniMemo shared((std::filesystem::path(folder) / DefaultTabFileName).string());
  TFilterTable* urgentOpen = list.AddTab("Urgent Open", -1);
  urgentOpen->LoadFromIni(&shared, "Tab6", nullptr, 2);
  urgentOpen->SetDatabase(&database);
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  for (int i = 1; i <= list.Count(); ++i)
    memo.WriteString("Tab" + std::to_string(i) + ":Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "mainwin_bench", bench)) return 1;

    TBenchSession session("MainWinBench", bench.Path);
    TDatabase& db = session.Db;
    TBenchHost& host = session.Host;

    // The tab file lives in a private temporary folder of its own.
    char pattern[] = "/tmp/kestro-mainwin-tabs-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "cannot make a temporary folder");
    const std::string tabFile = std::string(pattern) + "/bench.pkp";
    std::ofstream(tabFile, std::ios::binary) << TabText(db, bench.Path);
    LoginInfo.TabSource = 3;
    LoginInfo.ProfileFile = tabFile;

    host.Log->Open();
    std::printf("# %d requests; first page of each tab; times in ms (median)\n", host.Log->RecNum());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");

    TIniMemo settings(tabFile);
    auto rawTable = [&](const std::string& prefix) {
      auto table = std::make_unique<TFilterTable>(&db);
      table->LoadFromIni(&settings, prefix, nullptr, 2);
      table->SetDatabase(&db);
      return table;
    };
    int pageRows = 0;   // the rows the window's page shows
    auto readPage = [&](TFilterTable& table) {
      table.First();
      for (int i = 0; i < pageRows && !table.Eof(); ++i) {
        Sink = Sink + ReadShown(table);
        table.Next();
      }
    };
    auto rawOpen = [&](const std::string& prefix) {
      auto table = rawTable(prefix);
      table->Open();
      table->EnsureScanned();
      readPage(*table);
    };
    auto paint = [](TQixForm& window) {
      QApplication::processEvents();
      window.Grid()->repaint();
    };
    auto makeWindow = [&] {
      auto window = std::make_unique<TQixForm>(host.Log.get());
      window->resize(1000, 600);
      window->show();
      paint(*window);
      return window;
    };
    // Times a switch to tab `to` from tab `from`, the target's table closed
    // first when `fresh`; the setting up is not timed.
    auto medianSwitch = [&](TQixForm& window, int from, int to, bool fresh) {
      std::vector<double> times;
      for (int round = 0; round < 7; ++round) {
        Check(window.NoteBook()->SetTabIndex(from), "cannot select the first tab");
        paint(window);
        if (fresh) window.TabList().GetTable(to)->Close();
        const auto t0 = TClock::now();
        Check(window.NoteBook()->SetTabIndex(to), "cannot switch tabs");
        paint(window);
        times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
      }
      std::sort(times.begin(), times.end());
      return times[times.size() / 2];
    };

    const double createOurs = MedianMs([&] {
      auto window = makeWindow();
      pageRows = window->Grid()->GetRowCount();
    });
    Check(pageRows > 0, "the first tab shows no rows");
    Report("create_first", createOurs, MedianMs([&] { rawOpen("Tab1"); }));

    auto window = makeWindow();
    const double switchOurs = medianSwitch(*window, 0, 1, true);
    Check(window->Grid()->GetRowCount() > 0, "the second tab shows no rows");
    const double openSecond = MedianMs([&] { rawOpen("Tab2"); });
    Report("switch_tab", switchOurs, openSecond);
    Report("switch_back", medianSwitch(*window, 0, 1, false), openSecond);
    const double indexOurs = medianSwitch(*window, 0, 2, true);
    Check(window->TabList().GetTable(2)->ScanTime() == 0, "the index-order tab scanned the table");
    Check(window->Grid()->GetRowCount() == pageRows, "the index-order tab shows another number of rows");
    Report("index_tab", indexOurs, MedianMs([&] { rawOpen("Tab3"); }));
    {
      const double urgentOurs = medianSwitch(*window, 0, 3, true);
      const int shown = window->TabList().GetTable(3)->RecNum();
      Check(window->Grid()->GetRowCount() == std::min(pageRows, shown), "the urgent tab shows another page");
      TRaw raw(db.FileName());
      const std::string sql = "SELECT \"" + fldID + "\" FROM \"" + tblLog + "\" WHERE \"" + fldClosed +
                              "\" = 0 AND \"" + fldPriority + "\" IN ('1-Critical', '2-High') ORDER BY \"" + fldID +
                              "\"";
      int rawRows = 0;
      const double urgentRaw = MedianMs([&] {
        sqlite3_stmt* stmt = raw.Prepare(sql);
        rawRows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          Sink = Sink + size_t(sqlite3_column_int64(stmt, 0) & 1);
          ++rawRows;
        }
        sqlite3_finalize(stmt);
      });
      Check(rawRows == shown, "the urgent tab counts " + std::to_string(shown) + " requests, raw SQLite selects " +
                                  std::to_string(rawRows));
      Report("switch_urgent", urgentOurs, urgentRaw);
    }
    // The floor under every switch: the window painted again, nothing read.
    Report("repaint", MedianMs([&] { window->repaint(); }), 0);
    window.reset();

    host.Close();
    std::filesystem::remove_all(pattern);
    DefaultSession = nullptr;
    session.Session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mainwin_bench: %s\n", e.what());
    return 1;
  }
}
