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
//                      the copy of the view opened, the first page drawn
//                      and every record read to measure the columns (the
//                      rest of the read, which the window does in the
//                      background, done at once)
// base: SQLite steps through the same six columns of every row as text.
//
// With REPORT_BENCH_1M set (to a folder that holds or gets the database, or
// to 1 for a temporary one) lines over 1,000,000 requests follow:
//   report_first_page_1m  the same window to its first drawn page
//     base: SQLite reads the rows of the first page (the window's lines per
//     page, in id order) and counts the rows, as the page bar shows both.
//   report_last_page_1m   a jump to the last page (Last), the page drawn
//     base: SQLite reads the rows of the last page (from the end of the id
//     order); a comment gives the jump against a jump to the first page
//     (aim: at most 2x).
//   report_middle_page_1m  the same for the middle page
//     base: SQLite reads the rows of that page (LIMIT and OFFSET).
//   report_print_sizing_1m  the main window's Print over the installation's
//     default columns (a report printed at once) to its "Confirm Print"
//     question, answered No
//     base: the report window sizing the same columns (opened, and the
//     records it reads in the background read at once); nothing kept of an
//     earlier read for either.
//   report_print_again_1m  the same print again over the unchanged view
//     base: SQLite counts the rows (the page count needs no more).
//   report_print_1m       the whole report printed to a PDF file
//     base: SQLite steps through the same columns of every row; comments
//     give the pages a second and the time of the first and of the last
//     thousand pages (aim: the last within 1.2x of the first).
//     REPORT_BENCH_PRINT=0 leaves it out.
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "platform/DialogService.h"
#include "views/ReportForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <vector>

namespace {

const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns = {fldID, fldTitle, fldStatus, fldOwner, fldPriority, fldReqType};
  return columns;
}

// The report's columns of every request in id order, as SQLite selects them
// ("" or " DESC", then any LIMIT/OFFSET).
std::string SelectColumns(const std::string& order, const std::string& limit) {
  std::string select;
  for (const std::string& column : Columns()) select += (select.empty() ? "" : ", ") + QuoteIdent(column);
  return "SELECT " + select + " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID) + order + limit;
}

// Steps the statement from its start through every row, reading each column
// as text as the report does; the rows read.
int ReadRows(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  const int count = int(Columns().size());
  int read = 0;
  size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < count; ++c)
      if (sqlite3_column_text(statement, c)) bytes += size_t(sqlite3_column_bytes(statement, c));
    ++read;
  }
  Sink = Sink + bytes;
  return read;
}

// Page jumps and the print of the open view's report (the large case).
void RunPageCases(TFilterTable& view, TRaw& raw, int linesOnPage) {
  QPointer<TPrtImage> window = OpenReportView(view, "All requests", nullptr, 1, true);
  Check(bool(window), "the report did not open");
  window->CompleteMeasure();
  const int pages = window->PageCount();
  const int records = window->RecordCount();
  Check(pages > 1000, "the report has too few pages");

  const double firstMs = MedianMs([&] { window->FirstPage(); });
  Check(window->CurrentPage() == 1 && window->LinesDrawn() == linesOnPage, "the first page drew other lines");
  const double lastMs = MedianMs([&] { window->LastPage(); });
  Check(window->CurrentPage() == pages && window->PageFirstRecord() == (pages - 1) * linesOnPage,
        "the last page is another");
  const int lastLines = window->LinesOnPage();
  sqlite3_stmt* last = raw.Prepare(SelectColumns(" DESC", " LIMIT " + std::to_string(lastLines)));
  const double lastBaseMs = MedianMs([&] { Check(ReadRows(last) == lastLines, "SQLite read another last page"); });
  sqlite3_finalize(last);
  Report("report_last_page_1m", lastMs, lastBaseMs);

  // The middle page, reached by one positioned read.
  const int middle = pages / 2;
  const double middleMs = MedianMs([&] { window->ShowPage(middle); });
  Check(window->CurrentPage() == middle && window->LinesDrawn() == linesOnPage, "the middle page drew other lines");
  sqlite3_stmt* middleRows = raw.Prepare(SelectColumns(
      "", " LIMIT " + std::to_string(linesOnPage) + " OFFSET " + std::to_string((middle - 1) * linesOnPage)));
  const double middleBaseMs =
      MedianMs([&] { Check(ReadRows(middleRows) == linesOnPage, "SQLite read another middle page"); });
  sqlite3_finalize(middleRows);
  Report("report_middle_page_1m", middleMs, middleBaseMs);
  std::printf("# page jumps: first page %.3f ms, last page %.3f ms (last/first %.2f), middle page %.3f ms "
              "(middle/first %.2f); aim <= 2\n",
              firstMs, lastMs, firstMs > 0 ? lastMs / firstMs : 0.0, middleMs, firstMs > 0 ? middleMs / firstMs : 0.0);
  std::fflush(stdout);

  // The installation's default columns of a work-request list (the default
  // tab) over every record: whether they fit the page.
  {
    TFilterTable defaults(view.Database());
    defaults.SetTableName(tblLog);
    SetTitle(&defaults, "All requests");
    defaults.Open();
    const std::vector<std::string> names = InstalledDefaultColumns();
    int shown = 0;
    for (int i = 0; i < defaults.FieldCount(); ++i) {
      const bool on = std::find(names.begin(), names.end(), defaults.Fields(i).FieldName()) != names.end();
      defaults.Fields(i).SetVisible(on);
      shown += on ? 1 : 0;
    }
    NullDialogService().ClearCalls();
    QPointer<TPrtImage> report = OpenReportView(defaults, "All requests", nullptr, 1, true);
    Check(bool(report), "the default columns' report did not open");
    report->CompleteMeasure();
    // The box comes after the sized report's page shows (its events run).
    auto said = [] {
      int count = 0;
      for (const TDialogCall& call : NullDialogService().Calls()) count += call.Caption == "Report Too Wide" ? 1 : 0;
      return count;
    };
    QElapsedTimer waited;
    waited.start();
    while (report->ColumnsLeftOut() > 0 && said() == 0 && waited.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const int tooWide = said();
    std::printf("# default columns: %zu of %d placed whole, %d left out, \"Report Too Wide\" said %d times\n",
                report->PrinterColumns().size(), shown, report->ColumnsLeftOut(), tooWide);
    std::fflush(stdout);
    delete report.data();

    // The main window's Print over the same view: a report printed at
    // once, to its "Confirm Print" question (answered No), against the
    // report window sizing the same columns (the read done at once); each
    // with nothing kept of an earlier read. Then the same print again.
    auto printToQuestion = [&] {
      NullDialogService().ClearCalls();
      NullDialogService().SetMessageAnswer(mrNo);
      const auto started = TClock::now();
      OpenReportView(defaults, "All requests", nullptr, 1, false);
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - started).count();
      NullDialogService().SetMessageAnswer(mrNone);
      bool asked = false;
      for (const TDialogCall& call : NullDialogService().Calls()) asked = asked || call.Caption == "Confirm Print";
      Check(asked, "the print did not ask to print its pages");
      return ms;
    };
    TPrtImage::ForgetKeptMeasures();
    const double printMs = printToQuestion();
    TPrtImage::ForgetKeptMeasures();
    auto started = TClock::now();
    QPointer<TPrtImage> sized = OpenReportView(defaults, "All requests", nullptr, 1, true);
    Check(bool(sized), "the default columns' report did not open");
    sized->CompleteMeasure();
    const double sizingMs = std::chrono::duration<double, std::milli>(TClock::now() - started).count();
    delete sized.data();
    Report("report_print_sizing_1m", printMs, sizingMs);
    const double againMs = printToQuestion();
    sqlite3_stmt* count = raw.Prepare("SELECT COUNT(*) FROM " + QuoteIdent(tblLog));
    started = TClock::now();
    Check(sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == records, "SQLite counted other rows");
    const double countMs = std::chrono::duration<double, std::milli>(TClock::now() - started).count();
    sqlite3_finalize(count);
    Report("report_print_again_1m", againMs, countMs);
  }

  if (const char* print = std::getenv("REPORT_BENCH_PRINT"); print && std::string(print) == "0") {
    delete window.data();
    return;
  }
  // The whole report to a PDF file: the time of each page as it is written.
  const std::string pdf = (std::filesystem::temp_directory_path() / "kestro-report-bench.pdf").string();
  NullDialogService().SetMessageAnswer(mrYes);
  NullDialogService().SetFileAnswer(pdf);
  std::vector<double> pageDone;
  pageDone.reserve(size_t(pages));
  const auto started = TClock::now();
  TPrtImage::PrintPageHook = [&](TPrtImage&, int) {
    pageDone.push_back(std::chrono::duration<double, std::milli>(TClock::now() - started).count());
  };
  const bool printed = window->PrintReport();
  const double printMs = std::chrono::duration<double, std::milli>(TClock::now() - started).count();
  TPrtImage::PrintPageHook = nullptr;
  NullDialogService().SetMessageAnswer(mrNone);
  NullDialogService().SetFileAnswer(std::nullopt);
  Check(printed && int(pageDone.size()) == pages, "the report did not print every page");
  std::error_code ec;
  const auto pdfBytes = std::filesystem::file_size(pdf, ec);
  std::filesystem::remove(pdf, ec);

  sqlite3_stmt* all = raw.Prepare(SelectColumns("", ""));
  const auto baseStarted = TClock::now();
  const int read = ReadRows(all);
  const double printBaseMs = std::chrono::duration<double, std::milli>(TClock::now() - baseStarted).count();
  sqlite3_finalize(all);
  Check(read == records, "SQLite read other rows than the report printed");
  Report("report_print_1m", printMs, printBaseMs);
  const size_t thousand = std::min<size_t>(1000, pageDone.size() / 2);
  const double firstThousand = pageDone[thousand - 1];
  const double lastThousand = pageDone.back() - pageDone[pageDone.size() - thousand - 1];
  // The median page of each thousand, which a pause of the machine moves
  // less than the sums.
  auto medianPage = [&](size_t from) {
    std::vector<double> each;
    for (size_t i = from; i < from + thousand; ++i) each.push_back(pageDone[i] - (i ? pageDone[i - 1] : 0.0));
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
  };
  const double firstMedian = medianPage(0);
  const double lastMedian = medianPage(pageDone.size() - thousand);
  std::printf("# print: %d pages, %.0f pages a second, %.1f MB; first %zu pages %.0f ms, last %zu pages %.0f ms "
              "(last/first %.2f; aim <= 1.2)\n",
              pages, pages * 1000.0 / printMs, double(pdfBytes) / 1e6, thousand, firstThousand, thousand,
              lastThousand, firstThousand > 0 ? lastThousand / firstThousand : 0.0);
  std::printf("# print: median page %.3f ms of the first thousand, %.3f ms of the last (last/first %.2f)\n",
              firstMedian, lastMedian, firstMedian > 0 ? lastMedian / firstMedian : 0.0);
  std::fflush(stdout);
  delete window.data();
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

  TBenchSession session("ReportBench", bench.Path);
  TDatabase& db = session.Db;
  TBenchHost& host = session.Host;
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
    // The smaller case reads every record for the columns, as SQLite does.
    if (!firstPageOnly) window->CompleteMeasure();
    Check(window->LinesOnPage() > 0, "the report drew no lines");
    Check(int(window->Columns().size()) == int(columns.size()), "the report placed other columns");
    records = window->RecordCount();
    linesOnPage = window->LinesOnPage();
    delete window.data();
  };
  const double oursMs = MedianMs(ours);

  TRaw raw(db.FileName());
  sqlite3_stmt* statement =
      raw.Prepare(SelectColumns("", firstPageOnly ? " LIMIT " + std::to_string(linesOnPage) : ""));
  sqlite3_stmt* count = raw.Prepare("SELECT COUNT(*) FROM " + QuoteIdent(tblLog));
  int baseRows = 0;
  auto base = [&] {
    const int read = ReadRows(statement);
    if (firstPageOnly) {
      sqlite3_reset(count);
      if (sqlite3_step(count) == SQLITE_ROW) baseRows = sqlite3_column_int(count, 0);
      Check(read == linesOnPage, "SQLite read another page");
    } else {
      baseRows = read;
    }
  };
  const double baseMs = MedianMs(base);
  Check(records == baseRows, "the report and SQLite read different rows");
  Report(name, oursMs, baseMs);

  sqlite3_finalize(count);
  sqlite3_finalize(statement);
  if (firstPageOnly) RunPageCases(view, raw, linesOnPage);
  host.Close();
  DefaultSession = nullptr;
  session.Session.CloseDatabase("Bench");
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
