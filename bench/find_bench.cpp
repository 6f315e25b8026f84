// find_bench: Find "All From First" of the search dialog against raw SQLite
// scanning the same column on the same database in the same run.
//
//   find_bench [folder] [rows]
//
// Without a folder the database is built in a new temporary folder (removed
// at the end) with `rows` demo requests (default 1,000,000); a named folder
// without a database gets one and keeps it. The last request (highest id)
// gets a marker text at the end of its title and its description for the
// run; both are put back at the end. The dialog runs offscreen
// (QT_QPA_PLATFORM=offscreen is set).
//
// Lines:
//   name ours_ms raw_ms ratio
// where the times are the median milliseconds of one search:
//   find_title        ours: the search dialog's Find, "All From First", on
//                     _Title of a host window's work-request table: the
//                     private table read in key order, only the searched
//                     field with each record, every record tested, then the
//                     host's table moved to the match; raw: SELECT _ID FROM
//                     Log WHERE instr(upper(_Title), ?) > 0, every row stepped
//   find_description  the same on the memo _DESCRIPTION
#include "client/SearchDialog.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/LookupList.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include "BenchDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

const char* const Marker = "Zqxjv Marker 7731";

// The host window of the searches: one edit for each searched field.
class TBenchHost : public TSearchHost {
 public:
  QWidget Window;
  QWidget* HostWindow() override { return &Window; }
};

}   // namespace

int main(int argc, char** argv) {
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "find_bench", bench)) return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    TSession session("FindBench");
    TDatabase& db = session.OpenDatabase("Bench", bench.Path);
    const int64_t lastId = db.QueryValue("SELECT MAX(" + Quote(fldID) + ") FROM " + Quote(tblLog)).AsInteger();
    const TValue oldTitle = db.QueryValue(
        "SELECT " + Quote(fldTitle) + " FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " = ?", {lastId});
    const TValue oldDescription = db.QueryValue(
        "SELECT " + Quote(fldDescription) + " FROM " + Quote(tblLog) + " WHERE " + Quote(fldID) + " = ?", {lastId});
    const std::string marked = "Last " + std::string(Marker);
    db.ExecSQL("UPDATE " + Quote(tblLog) + " SET " + Quote(fldTitle) + " = ?, " + Quote(fldDescription) +
                   " = ? || ? WHERE " + Quote(fldID) + " = ?",
               {marked, oldDescription.IsNull() ? TValue("") : oldDescription, "\n" + marked, lastId});

    TFilterTable work(&db);
    work.SetTableName(tblLog);
    work.Open();
    TDataSource source;
    source.SetDataSet(&work);
    TBenchHost host;
    auto* layout = new QVBoxLayout(&host.Window);
    auto* title = new TKestroDBEdit(&host.Window);
    title->SetDataSource(&source);
    title->SetDataField(fldTitle);
    auto* description = new TKestroDBMemo(&host.Window);
    description->SetDataSource(&source);
    description->SetDataField(fldDescription);
    layout->addWidget(title);
    layout->addWidget(description);
    host.Window.show();
    TSearchDialog dialog(host);

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.FileName().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: cannot open " + db.FileName());
    const std::string upperMarker = UpperCase(Marker);

    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");
    std::printf("# %lld requests, the marker in request %lld\n",
                (long long)db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLog)).AsInteger(), (long long)lastId);
    struct TCase {
      const char* Name;
      QWidget* Control;
      std::string Field;
    };
    for (const TCase& c :
         {TCase{"find_title", title, fldTitle}, TCase{"find_description", description, fldDescription}}) {
      dialog.ShowSearch(c.Control, nullptr, false);
      dialog.SearchTextCombo()->setText(Marker);
      int64_t foundId = 0;
      auto ours = [&] {
        work.First();
        dialog.SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
        Check(dialog.Find(), std::string(c.Name) + ": the dialog did not find the marker");
        foundId = work.FieldByName(fldID).AsInteger();
      };
      const std::string sql =
          "SELECT " + Quote(fldID) + " FROM " + Quote(tblLog) + " WHERE instr(upper(" + Quote(c.Field) + "), ?1) > 0";
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(raw, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(raw));
      int64_t rawId = 0;
      int rawRows = 0;
      auto rawRun = [&] {
        rawRows = 0;
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, upperMarker.c_str(), int(upperMarker.size()), SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          rawId = sqlite3_column_int64(stmt, 0);
          ++rawRows;
        }
      };
      const double oursMs = MedianMs(ours);
      const double rawMs = MedianMs(rawRun);
      sqlite3_finalize(stmt);
      Check(foundId == lastId && rawId == lastId && rawRows == 1,
            std::string(c.Name) + ": the dialog and SQLite found different requests");
      Report(c.Name, oursMs, rawMs);
    }

    sqlite3_close_v2(raw);
    work.Close();
    db.ExecSQL("UPDATE " + Quote(tblLog) + " SET " + Quote(fldTitle) + " = ?, " + Quote(fldDescription) +
                   " = ? WHERE " + Quote(fldID) + " = ?",
               {oldTitle, oldDescription, lastId});
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "find_bench: %s\n", error.what());
    return 1;
  }
}
