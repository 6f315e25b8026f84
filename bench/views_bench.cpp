// The detail-report generator against raw SQLite: an HTML report of 1,000
// work requests (a summary table of every request, then each request with its
// notes) against SQLite reading the same rows and notes and joining the same
// text. The notes come from a query by request id, as the Detail view's
// detail queries give them. Arguments: [folder] [rows] (default 1,000 demo requests; of a larger
// database the first 1,000 are reported).
#include "BenchDatabase.h"
#include "BenchTiming.h"
#include "RawSQLite.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "engine/Query.h"
#include "views/PrintDetail.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int ReportRequests = 1000;

// The name goes in as it stands: a double quote inside it would end the identifier early, so
// callers pass only the table and field name constants.
std::string Quote(const std::string& name) { return "\"" + name + "\""; }

std::string Html(const std::string& text) { return EscapeForKind(text, tkHTML); }

}   // namespace

// Both sides read the same database file, the report through a TDatabase and the baseline through
// a connection of its own. Setup and statement preparation stay outside the two timed lambdas.
int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    // 1,000 requests unless the arguments say otherwise.
    std::vector<char*> args(argv, argv + argc);
    // These strings must outlive args, which keeps bare pointers into them.
    std::string defaultRows = std::to_string(ReportRequests), noFolder;
    if (argc == 1) args.push_back(noFolder.data());
    // Tested after the line above has run, so a start without arguments passes both tests and
    // grows from 1 entry to 3. A given folder alone grows from 2 to 3, and two arguments stay
    // untouched.
    if (args.size() == 2) args.push_back(defaultRows.data());
    TBenchFolder bench;
    if (!PrepareBenchFolder(int(args.size()), args.data(), "views_bench", bench)) return 1;
    const std::string& folder = bench.Path;

    TSession session("ViewsBench");
    TDatabase& db = session.OpenDatabase("Bench", folder, false, true);
    const std::string templateFile = (std::filesystem::path(folder) / "Detail.htm").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // template is complete on disk before the report reads it. An existing Detail.htm in the
    // folder is overwritten.
    std::ofstream(templateFile) << "<html><body>\n"
                                   "<h2>[$table.start][$table.title]</h2>\n[$table.table]\n[$table.end]\n"
                                   "<p>[log!start]</p>\n"
                                   "<h3>[_ID] [_Title]</h3>\n"
                                   "<p>Status: [_Status] Owner: [_OWNER]</p>\n"
                                   "[notes!start]\n<li>[notes._Comments]</li>\n[notes!end]\n"
                                   "<p>[log!end]</p>\n"
                                   "</body></html>\n";

    // Ours: the requests as a view shows them, and their notes.
    TFilterTable log(&db);
    log.SetTableName(tblLog);
    log.SetReadOnly(true);
    // Field, low and high value joined by "=", the same bounds as the BETWEEN 1 AND 1000 of the
    // raw query. Gaps in the ids make the report shorter on both sides.
    const TStringList range{fldID + "=1=" + std::to_string(ReportRequests)};
    log.SetRangeLines(&range);
    log.SetRangeActive(true);
    log.Open();
    for (int i = 0; i < log.FieldCount(); ++i) {
      const std::string& name = log.Fields(i).FieldName();
      // Only the four fields that the raw query selects stay visible.
      log.Fields(i).SetVisible(SameText(name, fldID) || SameText(name, fldTitle) || SameText(name, fldStatus) ||
                               SameText(name, fldOwner));
    }
    // The notes by request id, as the detail view's queries read them.
    TQuery notes(&db);
    // The query is neither opened nor given its :ID here; the report gets it through OnFindTable.
    notes.SetSQL("SELECT * FROM " + Quote(tblLogCmt) + " WHERE " + Quote(fldID) + " = :ID ORDER BY " +
                 Quote(fldCommentID));
    TVeskLookupCache cache;
    cache.SetDatabase(&db);
    // Ties the template's "notes" sections to the notes table. The name is in lower case here, and
    // OnFindTable compares without regard to case.
    cache.SetTableMap({"notes=" + LowerCase(tblLogCmt)});
    TPrintDetail report;
    report.MainTable = &log;
    report.LookupCache = &cache;
    report.PrintAll = true;
    report.Options = tpoWriteTable;
    report.TableTitle = "Work requests";
    report.TemplateFile = templateFile;
    report.OnFindTable = [&](const std::string& name) -> TDataSet* {
      return SameText(name, tblLogCmt) ? &notes : nullptr;
    };
    size_t oursBytes = 0;
    auto ours = [&] {
      report.Execute();
      // Fetching the joined text is part of the timed work, as the raw side builds one string too.
      oursBytes = report.DocumentText().size();
      Sink = Sink + oursBytes;
    };

    // Raw SQLite: the same rows and notes, the same text joined.
    TRaw raw(db.FileName());
    sqlite3_stmt* rows = raw.Prepare("SELECT " + Quote(fldID) + ", " + Quote(fldTitle) + ", " + Quote(fldStatus) +
                                     ", " + Quote(fldOwner) + " FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) +
                                     " BETWEEN 1 AND " + std::to_string(ReportRequests) + " ORDER BY " + Quote(fldID));
    sqlite3_stmt* noteRows = raw.Prepare("SELECT " + Quote(fldComments) + " FROM " + Quote(tblLogCmt) + " WHERE " +
                                         Quote(fldID) + " = ? ORDER BY " + Quote(fldCommentID));
    size_t rawBytes = 0;
    auto rawRun = [&] {
      struct TRow {
        std::string Id, Title, Status, Owner;
      };
      // The rows are kept because they are written twice, first in the summary table and then in
      // the details.
      std::vector<TRow> requests;
      auto text = [](sqlite3_stmt* stmt, int column) {
        // SQLite gives a null pointer for NULL, which becomes an empty string. The text is copied
        // because the pointer is valid only until the next step or reset.
        const unsigned char* value = sqlite3_column_text(stmt, column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
      };
      sqlite3_reset(rows);
      while (sqlite3_step(rows) == SQLITE_ROW)
        requests.push_back({text(rows, 0), text(rows, 1), text(rows, 2), text(rows, 3)});
      std::string out = "<html><body>\r\n<h2>\r\nWork requests\r\n</h2>\r\n<table>\r\n";
      for (const auto& r : requests) {
        out += "<tr>\r\n";
        // An empty cell gets the entity unescaped; escaping it would show its characters instead
        // of a blank.
        for (const std::string* cell : {&r.Id, &r.Title, &r.Status, &r.Owner})
          out += "<TD><font>" + (cell->empty() ? std::string("&nbsp;") : Html(*cell)) + "</font></TD>\r\n";
        out += "</tr>\r\n";
      }
      out += "</table>\r\n";
      for (const auto& r : requests) {
        out += "<a name=\"log.Det." + r.Id + "\">\r\n<h3>" + r.Id + " " + Html(r.Title) +
               "</h3>\r\n<p>Status: " + Html(r.Status) + " Owner: " + Html(r.Owner) + "</p>\r\n";
        // A stepped statement refuses new bindings until it is reset, so the reset comes before
        // the bind for each request.
        sqlite3_reset(noteRows);
        sqlite3_bind_int64(noteRows, 1, std::stoll(r.Id));
        while (sqlite3_step(noteRows) == SQLITE_ROW) out += "<li>" + Html(text(noteRows, 0)) + "</li>\r\n";
      }
      out += "</body></html>";
      rawBytes = out.size();
      Sink = Sink + rawBytes;
    };

    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");
    const double oursMs = MedianMs(ours);
    const double rawMs = MedianMs(rawRun);
    // A report that came out nearly empty would look fast, so its line count is checked before any
    // result is printed.
    Check(report.Lines.Count() > ReportRequests, "the report is too short");
    // The sizes are shown for comparison by eye; a difference does not fail the run.
    std::printf("# %d requests: %zu bytes ours, %zu bytes raw\n", log.RecordCount(), oursBytes, rawBytes);
    Report("detail_report_1000", oursMs, rawMs);
    sqlite3_finalize(rows);
    sqlite3_finalize(noteRows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "views_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
