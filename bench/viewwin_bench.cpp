// viewwin_bench: a list window opened on a view file against the filtered
// table opening the same view, on the same database in the same run.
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
#include "client/ClientHost.h"
#include "controls/FilterGrid.h"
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

    TSession session("ViewWinBench");
    DefaultSession = &session;
    MainDatabaseName = "Bench";
    TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, true);
    TBenchHost host(db);
    InitGlobals();
    LoginInfo.UserName = "ADMIN";
    LoginInfo.LoggedIn = true;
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

    host.Close();
    std::filesystem::remove_all(pattern);
    DefaultSession = nullptr;
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewwin_bench: %s\n", e.what());
    return 1;
  }
}
