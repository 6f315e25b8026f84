// detail_bench: the Detail view's View All Detail of 10,000 requests over a
// database of 1,000,000 (offscreen), from the command to its first page shown,
// against raw SQLite reading the same requests and their notes and joining
// the same text, on the same database in the same run.
//
//   detail_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a named folder without a database gets one
// and keeps it). The report is the database's own print template
// (Template/Print/Default.htm, with each request's notes), over a view of the
// requests 1 to 10,000 (KESTRO_DETAIL_RECORDS sets the count); "Large
// Report" is answered Yes.
//
// Lines:
//   name ours_ms base_ms ratio
//   all_detail_10000   ours: RunDetailView in show mode, the window made,
//                      its copy of the view opened, the document of every
//                      record written and its first page shown; base: SELECT
//                      of the requests and, for each, of its notes, joined
//                      into one HTML text. One run each (the command is long).
//   detail_next_page   a page turn of that window (the next page read from
//                      the document and shown) against reading the same
//                      page's requests and notes raw (median).
//   detail_print_10000 that document printed to a PDF file (every page, with
//                      its progress) against the report window printing a
//                      list of as many pages to a PDF file (the requests'
//                      id, title, status, owner and priority); aim: within
//                      2x. DETAIL_BENCH_PRINT=0 leaves it out.
// Comment lines give the pages, the document's size and the process's peak
// memory over the run (VmHWM, reset before the command), with the aims: the
// command under 10 s, the peak under 300 MB.
#include "client/ClientHost.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"
#include "views/PrintDetail.h"
#include "views/PrintDetailForm.h"
#include "views/ReportForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>
#include <QPointer>

#include <cstdlib>
#include <fstream>
#include <memory>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "detail_bench", bench)) return 1;
    const int records = std::getenv("KESTRO_DETAIL_RECORDS") ? std::atoi(std::getenv("KESTRO_DETAIL_RECORDS")) : 10000;

    TBenchSession<TDetailBenchHost> session("DetailBench", bench.Path, false);
    TDatabase& db = session.Db;
    TDetailBenchHost& host = session.Host;
    host.Log->Open();
    ApplyFieldLabels(*host.Log);
    PrintTemplateDir = bench.Path + "/Template/Print";
    TemplateInfo.PrintTemplate = "Default.htm";
    std::string privateFolder = (std::filesystem::temp_directory_path() / "kestro-detail-bench-XXXXXX").string();
    Check(mkdtemp(privateFolder.data()) != nullptr, "no private folder");
    SetPrivateUserFolder(privateFolder);
    TNullDialogService dialogs;
    dialogs.SetMessageAnswer(mrYes);   // "Large Report": go on
    InstallDialogService(&dialogs);

    // The view: the requests 1 to n, as a tab shows them.
    TFilterTable view(&db);
    view.SetTableName(tblLog);
    const TStringList range{fldID + "=1=" + std::to_string(records)};
    view.SetRangeLines(&range);
    view.SetRangeActive(true);
    view.Open();
    Check(view.RecNum() == records, "the view holds " + std::to_string(view.RecNum()) + " requests");

    std::printf("# %d requests of a database of %lld; times in ms\n", records,
                (long long)db.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog)).AsInteger());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    // Ours: the command to its first page.
    ResetPeak();
    const double before = StatusMB("VmHWM:");
    auto t0 = TClock::now();
    QPointer<TPrintViewForm> form = RunDetailView(view, {}, {}, "All Requests", nullptr, dfPrintView, dmShow, {});
    Check(bool(form), "no Detail window");
    while (form && !form->Paged()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Check(bool(form), "the Detail window closed");
    QApplication::processEvents();
    form->repaint();
    const double oursMs = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
    const double peak = StatusMB("VmHWM:");

    // Raw: the same requests and notes into one text.
    TRaw raw(db.FileName());
    sqlite3_stmt* rows = raw.Prepare("SELECT * FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                                     " BETWEEN ? AND ? ORDER BY " + QuoteIdent(fldID));
    sqlite3_stmt* notes = raw.Prepare("SELECT " + QuoteIdent(fldLogCmtUpdatedBy) + ", " + QuoteIdent(fldCommentDate) +
                                      ", " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                                      QuoteIdent(fldID) + " = ? ORDER BY " + QuoteIdent(fldCommentID));
    auto rawRun = [&](int64_t first, int64_t last) {
      std::string out;
      sqlite3_reset(rows);
      sqlite3_bind_int64(rows, 1, first);
      sqlite3_bind_int64(rows, 2, last);
      while (sqlite3_step(rows) == SQLITE_ROW) {
        out += "<html><body>\r\n";
        for (int c = 0; c < sqlite3_column_count(rows); ++c)
          if (const unsigned char* text = sqlite3_column_text(rows, c))
            out += "<td>" + EscapeForKind(reinterpret_cast<const char*>(text), tkHTML) + "</td>\r\n";
        sqlite3_reset(notes);
        sqlite3_bind_int64(notes, 1, sqlite3_column_int64(rows, 0));
        while (sqlite3_step(notes) == SQLITE_ROW)
          for (int c = 0; c < 3; ++c)
            if (const unsigned char* text = sqlite3_column_text(notes, c))
              out += "<p>" + EscapeForKind(reinterpret_cast<const char*>(text), tkHTML) + "</p>\r\n";
        out += "</body></html>\r\n";
      }
      Sink = Sink + out.size();
    };
    auto r0 = TClock::now();
    rawRun(1, records);
    const double rawMs = std::chrono::duration<double, std::milli>(TClock::now() - r0).count();
    Report("all_detail_10000", oursMs, rawMs);

    // A page turn.
    Check(form->PageCount() > 1, "one page only");
    int page = 0;
    const double turnMs = MedianMs([&] {
      page = (page + 1) % form->PageCount();
      form->ShowPage(page);
      QApplication::processEvents();
    });
    const double rawPageMs = MedianMs([&] { rawRun(1, PageRecords); });
    Report("detail_next_page", turnMs, rawPageMs);

    std::printf("# %d pages, document %.1f MB; peak memory %.0f MB (%.0f MB before the command)\n",
                form->PageCount(), double(form->PrintDetail().Parts().Size) / (1024.0 * 1024.0), peak, before);
    std::printf("# aims: command under 10000 ms: %s; peak under 300 MB: %s\n", oursMs < 10000 ? "met" : "NOT met",
                peak < 300 ? "met" : "NOT met");
    std::fflush(stdout);

    if (const char* print = std::getenv("DETAIL_BENCH_PRINT"); !print || std::string(print) != "0") {
      // The document to a PDF file, sheet by sheet.
      const std::string pdf = (std::filesystem::path(privateFolder) / "detail.pdf").string();
      dialogs.SetFileAnswer(pdf);
      int sheets = 0;
      TPrintViewForm::PrintPageHook = [&sheets](TPrintViewForm&, int sheet) { sheets = sheet; };
      auto p0 = TClock::now();
      Check(form->Print(), "the document did not print");
      const double printMs = std::chrono::duration<double, std::milli>(TClock::now() - p0).count();
      TPrintViewForm::PrintPageHook = nullptr;
      const auto pdfBytes = std::filesystem::file_size(pdf);
      std::filesystem::remove(pdf);

      // The list print of as many pages: a report of enough requests.
      TFilterTable list(&db);
      list.SetTableName(tblLog);
      SetTitle(&list, "All requests");
      list.Open();
      for (int i = 0; i < list.FieldCount(); ++i) {
        const std::string name = list.Fields(i).FieldName();
        list.Fields(i).SetVisible(SameText(name, fldID) || SameText(name, fldTitle) || SameText(name, fldStatus) ||
                                  SameText(name, fldOwner) || SameText(name, fldPriority));
      }
      QPointer<TPrtImage> probe = OpenReportView(list, "All requests", nullptr, 1, true);
      Check(bool(probe), "the report did not open");
      const int lines = probe->LinesPerPage();
      delete probe.data();
      const TStringList listRange{fldID + "=1=" + std::to_string(int64_t(sheets) * lines)};
      list.Close();
      list.SetRangeLines(&listRange);
      list.SetRangeActive(true);
      list.Open();
      QPointer<TPrtImage> report = OpenReportView(list, "All requests", nullptr, 1, true);
      Check(bool(report), "the report did not open");
      report->CompleteMeasure();
      const std::string listPdf = (std::filesystem::path(privateFolder) / "list.pdf").string();
      dialogs.SetFileAnswer(listPdf);
      auto l0 = TClock::now();
      Check(report->PrintReport(), "the list did not print");
      const double listMs = std::chrono::duration<double, std::milli>(TClock::now() - l0).count();
      const int listPages = report->PageCount();
      delete report.data();
      std::filesystem::remove(listPdf);
      Report("detail_print_10000", printMs, listMs);
      std::printf(
          "# print: the document %d pages (%.1f MB PDF) in %.0f ms, %.0f pages a second; the list %d pages "
          "in %.0f ms, %.0f pages a second; aim within 2x: %s\n",
          sheets, double(pdfBytes) / 1e6, printMs, sheets * 1000.0 / printMs, listPages, listMs,
          listPages * 1000.0 / listMs, printMs <= 2 * listMs ? "met" : "NOT met");
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(notes);
    delete form.data();
    InstallDialogService(nullptr);
    host.Close();
    std::filesystem::remove_all(privateFolder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "detail_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
