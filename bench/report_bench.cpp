// report_bench: a report window over the work requests, against raw SQLite
// reading the same columns of the same rows, on the same database in the
// same run.
//
//   report_bench [folder] [rows]
//
// The database comes as in grid_bench (default here: 100,000 demo requests
// in a temporary folder). The window runs offscreen; without an installed
// printer it lays the report out for the PDF printer. One line:
//   name ours_ms base_ms ratio
//   report_first_page  a report window opened over a view of six columns:
//                      the copy of the view opened, every record read to
//                      measure the columns, the first page drawn
// base: SQLite steps through the same six columns of every row as text.
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "views/ReportForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>
#include <QPointer>

#include <memory>
#include <vector>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    // The default size of this bench is 100,000 requests.
    std::string folder = argc > 1 ? argv[1] : "";
    std::string rows = argc > 2 ? argv[2] : "100000";
    std::vector<char*> args = {argv[0], folder.data(), rows.data()};
    if (argc > 3) args.push_back(argv[3]);
    // An empty folder argument stands for a temporary one.
    if (!PrepareBenchFolder(int(args.size()), args.data(), "report_bench", bench)) return 1;

    TSession session("ReportBench");
    DefaultSession = &session;
    MainDatabaseName = "Bench";
    TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, true);
    TBenchHost host(db);
    InitGlobals();
    LoginInfo.UserName = "ADMIN";
    LoginInfo.LoggedIn = true;
    host.Log->Open();

    const std::vector<std::string> columns = {fldID, fldTitle, fldStatus, fldOwner, fldPriority, fldReqType};
    TFilterTable view(&db);
    view.SetTableName(tblLog);
    SetTitle(&view, "All requests");
    view.Open();
    for (int i = 0; i < view.FieldCount(); ++i) {
      TField& field = view.Fields(i);
      bool shown = false;
      for (const std::string& name : columns) shown = shown || SameText(name, field.FieldName());
      field.SetVisible(shown);
    }

    std::printf("# %d requests; a report window to its first drawn page; times in ms (median)\n", host.Log->RecNum());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    int records = 0;
    auto ours = [&] {
      QPointer<TPrtImage> window = OpenReportView(view, "All requests", nullptr, 1, true);
      Check(bool(window), "the report did not open");
      Check(window->LinesOnPage() > 0, "the report drew no lines");
      Check(int(window->Columns().size()) == int(columns.size()), "the report placed other columns");
      records = window->RecordCount();
      delete window.data();
    };

    TRaw raw(db.FileName());
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + QuoteIdent(columns[i]);
    sql += " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID);
    sqlite3_stmt* statement = raw.Prepare(sql);
    int baseRows = 0;
    auto base = [&] {
      sqlite3_reset(statement);
      baseRows = 0;
      size_t bytes = 0;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < int(columns.size()); ++c) {
          const unsigned char* text = sqlite3_column_text(statement, c);
          if (text) bytes += size_t(sqlite3_column_bytes(statement, c));
        }
        ++baseRows;
      }
      Sink = Sink + bytes;
    };

    const double oursMs = MedianMs(ours);
    const double baseMs = MedianMs(base);
    Check(records == baseRows, "the report and SQLite read different rows");
    Report("report_first_page", oursMs, baseMs);

    sqlite3_finalize(statement);
    host.Close();
    DefaultSession = nullptr;
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
    return 1;
  }
}
