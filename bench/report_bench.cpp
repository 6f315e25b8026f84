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
//
// With REPORT_BENCH_1M set (to a folder that holds or gets the database, or
// to 1 for a temporary one) a second line follows over 1,000,000 requests:
//   report_first_page_1m  the same window to its first drawn page
// base: SQLite reads the rows of the first page (the window's lines per
// page, in id order) and counts the rows, as the page bar shows both.
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "views/ReportForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>
#include <QPointer>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns = {fldID, fldTitle, fldStatus, fldOwner, fldPriority, fldReqType};
  return columns;
}

// A report over the database of the folder (rows demo requests made when it
// has none): the window to its first drawn page against SQLite, reading
// every row (firstPageOnly false) or the first page and the count.
void RunCase(const char* name, std::string folder, std::string rows, bool firstPageOnly) {
  TBenchFolder bench;
  std::vector<char*> args = {const_cast<char*>("report_bench"), folder.data(), rows.data()};
  // An empty folder argument stands for a temporary one.
  if (!PrepareBenchFolder(int(args.size()), args.data(), "report_bench", bench))
    throw std::runtime_error("no database");

  TSession session("ReportBench");
  DefaultSession = &session;
  MainDatabaseName = "Bench";
  TDatabase& db = session.OpenDatabase("Bench", bench.Path, false, true);
  TBenchHost host(db);
  InitGlobals();
  LoginInfo.UserName = "ADMIN";
  LoginInfo.LoggedIn = true;
  host.Log->Open();

  const std::vector<std::string>& columns = Columns();
  TFilterTable view(&db);
  view.SetTableName(tblLog);
  SetTitle(&view, "All requests");
  view.Open();
  for (int i = 0; i < view.FieldCount(); ++i) {
    TField& field = view.Fields(i);
    bool shown = false;
    for (const std::string& column : columns) shown = shown || SameText(column, field.FieldName());
    field.SetVisible(shown);
  }

  std::printf("# %d requests; a report window to its first drawn page; times in ms (median)\n", host.Log->RecNum());
  std::printf("%-20s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

  int records = 0;
  int linesOnPage = 0;
  auto ours = [&] {
    QPointer<TPrtImage> window = OpenReportView(view, "All requests", nullptr, 1, true);
    Check(bool(window), "the report did not open");
    Check(window->LinesOnPage() > 0, "the report drew no lines");
    Check(int(window->Columns().size()) == int(columns.size()), "the report placed other columns");
    records = window->RecordCount();
    linesOnPage = window->LinesOnPage();
    delete window.data();
  };
  const double oursMs = MedianMs(ours);

  TRaw raw(db.FileName());
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + QuoteIdent(columns[i]);
  sql += " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID);
  if (firstPageOnly) sql += " LIMIT " + std::to_string(linesOnPage);
  sqlite3_stmt* statement = raw.Prepare(sql);
  sqlite3_stmt* count = raw.Prepare("SELECT COUNT(*) FROM " + QuoteIdent(tblLog));
  int baseRows = 0;
  auto base = [&] {
    sqlite3_reset(statement);
    int read = 0;
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < int(columns.size()); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        if (text) bytes += size_t(sqlite3_column_bytes(statement, c));
      }
      ++read;
    }
    if (firstPageOnly) {
      sqlite3_reset(count);
      if (sqlite3_step(count) == SQLITE_ROW) baseRows = sqlite3_column_int(count, 0);
      Check(read == linesOnPage, "SQLite read another page");
    } else {
      baseRows = read;
    }
    Sink = Sink + bytes;
  };
  const double baseMs = MedianMs(base);
  Check(records == baseRows, "the report and SQLite read different rows");
  Report(name, oursMs, baseMs);

  sqlite3_finalize(count);
  sqlite3_finalize(statement);
  host.Close();
  DefaultSession = nullptr;
  session.CloseDatabase("Bench");
}

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    // The default size of this bench is 100,000 requests.
    std::string folder = argc > 1 ? argv[1] : "";
    std::string rows = argc > 2 ? argv[2] : "100000";
    if (argc > 3) {
      std::fprintf(stderr, "Usage: report_bench [folder] [rows]\n");
      return 1;
    }

    RunCase("report_first_page", folder, rows, false);
    // The large case only when asked for: building a million requests takes
    // minutes.
    if (const char* large = std::getenv("REPORT_BENCH_1M"); large && *large) {
      const std::string largeFolder = std::string(large) == "1" ? std::string() : std::string(large);
      RunCase("report_first_page_1m", largeFolder, "1000000", true);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
    return 1;
  }
}
