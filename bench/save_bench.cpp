// save_bench: Save As CSV of a list of 1,000,000 requests (offscreen), as the
// main window's Save As writes it, against raw SQLite writing the same rows
// as CSV, on the same database in the same run.
//
//   save_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a named folder without a database gets one
// and keeps it). The list is every request in index order with the
// installation's default columns.
//
// Lines:
//   name ours_ms base_ms ratio
//   csv_save_1m   ours: ExportCSV of the view to a file (its progress
//                 window, the hidden file renamed when whole); base: SELECT
//                 of the same columns of every request, each row written as
//                 a CSV line (texts quoted) to a file. One run each; aim:
//                 within 2x.
#include "client/ClientServices.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"
#include "RawSQLite.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "save_bench", bench)) return 1;
    TBenchSession session("SaveBench", bench.Path);
    TDatabase& db = session.Db;
    TBenchHost& host = session.Host;

    TFilterTable view(&db);
    view.SetTableName(tblLog);
    view.Open();
    const std::vector<std::string> columns = InstalledDefaultColumns();
    std::vector<std::string> shown;
    for (int i = 0; i < view.FieldCount(); ++i) {
      TField& field = view.Fields(i);
      const bool on = std::find(columns.begin(), columns.end(), field.FieldName()) != columns.end();
      field.SetVisible(on);
      if (on) shown.push_back(field.FieldName());
    }
    const int rows = view.RecNum();
    std::printf("# %d requests, %zu columns; times in ms\n", rows, shown.size());
    std::printf("%-14s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    const std::filesystem::path out = std::filesystem::temp_directory_path() / "kestro-save-bench";
    std::filesystem::create_directories(out);
    const std::string ours = (out / "ours.csv").string();
    auto t0 = TClock::now();
    Check(ExportCSV(view, ours), "the save was cancelled");
    const double oursMs = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();

    // Raw: the same columns of every request as CSV lines.
    TRaw raw(db.FileName());
    std::string select;
    for (const std::string& name : shown) select += (select.empty() ? "" : ", ") + QuoteIdent(name);
    sqlite3_stmt* all =
        raw.Prepare("SELECT " + select + " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID));
    const std::string base = (out / "base.csv").string();
    auto r0 = TClock::now();
    {
      std::FILE* file = std::fopen(base.c_str(), "wb");
      Check(file != nullptr, "cannot write " + base);
      std::string line;
      int written = 0;
      while (sqlite3_step(all) == SQLITE_ROW) {
        line.clear();
        for (int c = 0; c < sqlite3_column_count(all); ++c) {
          if (c) line += ',';
          const unsigned char* text = sqlite3_column_text(all, c);
          if (!text) continue;
          if (sqlite3_column_type(all, c) == SQLITE_TEXT) {
            line += '"';
            for (const unsigned char* p = text; *p; ++p) {
              if (*p == '"') line += '"';
              line += char(*p);
            }
            line += '"';
          } else {
            line += reinterpret_cast<const char*>(text);
          }
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), file);
        ++written;
      }
      std::fclose(file);
      Check(written == rows, "SQLite wrote other rows than the list holds");
    }
    const double rawMs = std::chrono::duration<double, std::milli>(TClock::now() - r0).count();
    sqlite3_finalize(all);
    Report("csv_save_1m", oursMs, rawMs);
    std::printf("# files: ours %.1f MB, SQLite's %.1f MB; aim within 2x: %s\n",
                double(std::filesystem::file_size(ours)) / 1e6, double(std::filesystem::file_size(base)) / 1e6,
                oursMs <= 2 * rawMs ? "met" : "NOT met");
    std::filesystem::remove_all(out);
    view.Close();
    host.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "save_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
