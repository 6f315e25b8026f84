// mainwin_bench: the main window against the filtered table on the same
// database in the same run.
//
//   mainwin_bench [folder] [rows]
//
// The database comes as in grid_bench (default: 1,000,000 demo requests in a
// temporary folder). The window runs offscreen over two tabs read from a tab
// file: "Urgent" (priority 1-Critical, sorted by owner) and "Open Mine"
// (status Open, sorted by title). Each case prints one line:
//   name ours_ms raw_ms ratio
//   create_first   the window from creation to its first painted page (tab 0
//                  selected, its view filtered and sorted, the page shown);
//                  raw: a filtered table loads the same view from the same
//                  file, opens, scans and reads the first page's rows
//   switch_tab     a switch to the other tab to its painted page (both tabs
//                  opened before); raw: the same view's table refreshed,
//                  scanned as needed and the first page's rows read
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

#include "BenchDatabase.h"

#include <QApplication>

#include <fstream>
#include <memory>

namespace {

constexpr int PageRows = 10;

// The session's part the main window uses: the database, People and the
// shared Log view; everything else is absent.
class TBenchHost : public TClientHost {
public:
  TDatabase* Database = nullptr;
  std::unique_ptr<TTable> PeopleTable;
  std::unique_ptr<TFilterTable> Log;
  TDatabase* MainDatabase() override { return Database; }
  TTable* People() override { return PeopleTable.get(); }
  TFilterTable* TabLog() override { return Log.get(); }
  TVeskLookupCache* LookupCache() override { return nullptr; }
  TVeskPermission* Permission() override { return nullptr; }
  TVeskNotifications* CommonNotifications() override { return nullptr; }
  TVeskNotifyList* NotifyList() override { return nullptr; }
  void OpenWorkRequest(QWidget*, const std::string&, bool) override {}
  void OpenLookupWindow(const std::string&, QWidget*, const std::string&) override {}
  void LoadUserProfile(TTable&) override {}
  void SaveTabsToFile(const std::string&) override {}
  void ShowHelp(int) override {}
};

std::string TabText(TDatabase& database) {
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
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  list.SaveToIniMemo(memo);
  for (int i = 1; i <= list.Count(); ++i)
    memo.WriteString("Tab" + std::to_string(i) + ":Table", "DatabaseName", std::string());
  return memo.SaveToText();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "mainwin_bench", bench)) return 1;

    TSession session("MainWinBench");
    DefaultSession = &session;
    MainDatabaseName = "Bench";
    TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, true);
    TBenchHost host;
    host.Database = &db;
    host.PeopleTable = std::make_unique<TTable>(&db);
    host.PeopleTable->SetTableName(tblPeople);
    host.PeopleTable->Open();
    host.Log = std::make_unique<TFilterTable>(&db);
    host.Log->SetTableName(tblLog);
    InstallClientHost(&host);
    InitGlobals();

    // The tab file lives in a private temporary folder of its own.
    char pattern[] = "/tmp/kestro-mainwin-tabs-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "cannot make a temporary folder");
    const std::string tabFile = std::string(pattern) + "/bench.pkp";
    std::ofstream(tabFile, std::ios::binary) << TabText(db);
    LoginInfo.UserName = "ADMIN";
    LoginInfo.LoggedIn = true;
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
    auto readPage = [](TFilterTable& table) {
      table.First();
      for (int i = 0; i < PageRows && !table.Eof(); ++i) {
        Sink = Sink + ReadShown(table);
        table.Next();
      }
    };

    int shown = 0;
    const double createOurs = MedianMs([&] {
      TQixForm window(host.Log.get());
      window.resize(1000, 600);
      window.show();
      QApplication::processEvents();
      window.Grid()->repaint();
      shown = window.Grid()->GetRowCount();
    });
    Check(shown > 0, "the first tab shows no rows");
    const double createRaw = MedianMs([&] {
      auto table = rawTable("Tab1");
      table->Open();
      table->EnsureScanned();
      readPage(*table);
    });
    Report("create_first", createOurs, createRaw);

    {
      TQixForm window(host.Log.get());
      window.resize(1000, 600);
      window.show();
      QApplication::processEvents();
      Check(window.NoteBook()->SetTabIndex(1), "cannot select tab 2");
      QApplication::processEvents();
      int next = 0;
      const double switchOurs = MedianMs([&] {
        Check(window.NoteBook()->SetTabIndex(next), "cannot switch tabs");
        QApplication::processEvents();
        window.Grid()->repaint();
        next = 1 - next;
      });
      auto first = rawTable("Tab1");
      auto second = rawTable("Tab2");
      first->Open();
      second->Open();
      first->EnsureScanned();
      second->EnsureScanned();
      int rawNext = 0;
      const double switchRaw = MedianMs([&] {
        TFilterTable& table = rawNext == 0 ? *first : *second;
        table.Refresh();
        table.EnsureScanned();
        readPage(table);
        rawNext = 1 - rawNext;
      });
      Report("switch_tab", switchOurs, switchRaw);
    }

    InstallClientHost(nullptr);
    host.Log->Close();
    host.PeopleTable->Close();
    std::filesystem::remove_all(pattern);
    DefaultSession = nullptr;
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mainwin_bench: %s\n", e.what());
    return 1;
  }
}
