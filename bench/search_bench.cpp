// search_bench: the quick search ("Find") to the first painted page of its
// hit list against raw SQLite's LIKE over the same columns, on the same
// database in the same run.
//
//   search_bench [folder] [rows]
//
// The database comes as in the other benches (default: 1,000,000 demo
// requests in a temporary folder; a named folder without a database gets one
// and keeps it). Ten requests spread over the table get a marker text for
// the run, each in another searched field (a memo for some); they are put
// back at the end. The dialog and the list window run offscreen.
//
// Lines:
//   name ours_ms base_ms ratio
// where the times are the median milliseconds of one search:
//   search_rare    the marker: ours, the dialog's Find over every text field
//                  and both memos on "All Records" (the conditions built, a
//                  list window made, the view scanned, the first page
//                  painted); base: SELECT of the page's columns WHERE
//                  c1 LIKE '%marker%' OR c2 LIKE ... over the same columns,
//                  its first page of rows stepped (which reads the whole table,
//                  as the hits are few)
//   search_common  a word of many titles ("backup"): the same; the base
//                  reads its first page of rows and counts the hits (SELECT
//                  COUNT(*) with the same condition), as the list window shows
//                  the first page and the number of hits
//   search_common_page  the same search against the first page of rows alone:
//                  the list window reads every hit before its first page
//                  (it shows their count and scrolls over them), the base
//                  stops after a page
#include "client/ClientHost.h"
#include "controls/FilterGrid.h"
#include "controls/LookupList.h"
#include "controls/ListBoxCombo.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "engine/Table.h"
#include "views/CrossTabForm.h"
#include "views/QuickSearchForm.h"

#include "BenchClientHost.h"
#include "BenchDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <set>

namespace {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

const char* const Marker = "Qzvx Marker 5512";

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "search_bench", bench)) return 1;

    TBenchSession session("SearchBench", bench.Path, false);
    TDatabase& db = session.Db;
    TBenchHost& host = session.Host;
    host.Log->Open();
    ApplyFieldLabels(*host.Log);

    // The searched columns, as the dialog chooses them.
    std::vector<std::string> columns;
    {
      TQuickSearchForm form;
      form.DescCheckBox()->setChecked(true);
      form.ResCheckBox()->setChecked(true);
      columns = form.SearchFields();
    }
    Check(columns.size() > 10, "too few searched fields");

    // The marker in ten requests, each in another field.
    const int64_t count = db.QueryValue("SELECT COUNT(*) FROM " + Quote(tblLog)).AsInteger();
    const int64_t lastId = db.QueryValue("SELECT MAX(" + Quote(fldID) + ") FROM " + Quote(tblLog)).AsInteger();
    struct TMarked {
      int64_t Id;
      std::string Field;
      TValue Old;
    };
    std::vector<TMarked> marked;
    const std::string markedFields[] = {fldTitle,   fldDescription, fldResolution, fldCustomer, fldTitle,
                                        fldProduct, fldDescription, fldExtRefID,   fldProject,  fldResolution};
    for (int i = 0; i < 10; ++i) {
      const int64_t id = std::max<int64_t>(1, lastId * (i + 1) / 10 - 7);
      const std::string& field = markedFields[i];
      const std::string where = " WHERE " + Quote(fldID) + " = ?";
      TValue old = db.QueryValue("SELECT " + Quote(field) + " FROM " + Quote(tblLog) + where, {id});
      db.ExecSQL("UPDATE " + Quote(tblLog) + " SET " + Quote(field) + " = ?" + where,
                 {(old.IsNull() ? std::string() : old.AsString() + " ") + Marker, id});
      marked.push_back({id, field, old});
    }

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.FileName().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite: cannot open " + db.FileName());

    std::printf("# %lld requests, %zu searched fields; times in ms (median)\n", (long long)count, columns.size());
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "base_ms", "ratio");

    struct TCase {
      const char* Name;
      std::string Text;
    };
    for (const TCase& c : {TCase{"search_rare", Marker}, TCase{"search_common", "backup"}}) {
      int pageRows = 0;
      int hits = 0;
      std::set<int64_t> firstPage;
      auto ours = [&] {
        QPointer<TListViewForm> list;
        {
          TQuickSearchForm form;
          form.FindEdit()->setText(QString::fromStdString(c.Text));
          form.SearchDataSource()->SetItemIndex(4);   // all records
          form.DescCheckBox()->setChecked(true);
          form.ResCheckBox()->setChecked(true);
          form.FindClick();
          list = form.HitList();
        }
        Check(bool(list), "no hit list");
        QApplication::processEvents();
        list->Grid()->repaint();
        pageRows = list->Grid()->GetRowCount();
        hits = list->TabSource().ResultCount();
        firstPage.clear();
        for (int row = 0; row < pageRows; ++row) firstPage.insert(list->Grid()->GetCellText(0, row).toLongLong());
        delete list.data();
      };
      const double oursMs = MedianMs(ours);

      std::string sql = "SELECT " + Quote(fldID) + ", " + Quote(fldTitle) + ", " + Quote(fldStatus) + ", " +
                        Quote(fldOwner) + ", " + Quote(fldPriority) + " FROM " + Quote(tblLog) + " WHERE ";
      for (size_t i = 0; i < columns.size(); ++i) sql += (i ? " OR " : "") + Quote(columns[i]) + " LIKE ?1";
      sql += " ORDER BY " + Quote(fldID) + " LIMIT ?2";
      std::string where;
      for (size_t i = 0; i < columns.size(); ++i) where += (i ? " OR " : "") + Quote(columns[i]) + " LIKE ?1";
      const std::string countSql = "SELECT COUNT(*) FROM " + Quote(tblLog) + " WHERE " + where;
      sqlite3_stmt* stmt = nullptr;
      sqlite3_stmt* countStmt = nullptr;
      if (sqlite3_prepare_v2(raw, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(raw, countSql.c_str(), int(countSql.size()), &countStmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(raw));
      const std::string pattern = "%" + c.Text + "%";
      std::set<int64_t> rawPage;
      int rawHits = 0;
      auto page = [&] {
        rawPage.clear();
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        sqlite3_bind_int(stmt, 2, pageRows);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          rawPage.insert(sqlite3_column_int64(stmt, 0));
          for (int i = 1; i < 5; ++i) Sink = Sink + size_t(sqlite3_column_bytes(stmt, i));
        }
      };
      auto pageAndCount = [&] {
        page();
        sqlite3_reset(countStmt);
        sqlite3_bind_text(countStmt, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        if (sqlite3_step(countStmt) == SQLITE_ROW) rawHits = sqlite3_column_int(countStmt, 0);
      };
      const bool rare = std::string(c.Name) == "search_rare";
      // A rare text: the page query reads the whole table already.
      const double baseMs = MedianMs(rare ? std::function<void()>(page) : std::function<void()>(pageAndCount));
      const double pageMs = rare ? baseMs : MedianMs(page);
      sqlite3_finalize(stmt);
      sqlite3_finalize(countStmt);
      Check(pageRows > 0 && firstPage == rawPage,
            std::string(c.Name) + ": the hit list's first page and SQLite's differ");
      Check(rare || rawHits == hits, std::string(c.Name) + ": the hit list's count and SQLite's differ");
      std::printf("# %s: %d hits, %d on the first page\n", c.Name, hits, pageRows);
      Report(c.Name, oursMs, baseMs);
      if (!rare) Report("search_common_page", oursMs, pageMs);
    }

    sqlite3_close_v2(raw);
    for (const TMarked& m : marked)
      db.ExecSQL("UPDATE " + Quote(tblLog) + " SET " + Quote(m.Field) + " = ? WHERE " + Quote(fldID) + " = ?",
                 {m.Old, m.Id});
    host.Close();
    DefaultSession = nullptr;
    session.Session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench: %s\n", e.what());
    return 1;
  }
}
