// grid_bench: the filter grid against the filtered table's own navigation on
// the same database in the same run.
//
//   grid_bench [folder] [rows]
//
// A folder that holds a database is opened read-only and measured as it is
// (nothing in it changes); without one the database is built in a new
// temporary folder (removed at the end) with `rows` demo requests (default
// 1,000,000). The grid runs offscreen (QT_QPA_PLATFORM=offscreen is set
// here) with ten rows a page and six columns.
//
// Each case prints one line:
//   name ours_ms raw_ms ratio
// where the times are the median milliseconds of one unit of the case's work:
//   first_page     the grid shows its first page (First); raw: the table's
//                  First and Next over ten records, reading the six columns
//   thumb_middle   a thumb release at the middle: the page that ends with the
//                  middle record; raw: SetRecNo to its first record and Next
//                  over the page
//   scroll_end     the scroll bar's bottom: the page that ends with the last
//                  record; raw: Last and Prior over ten records
//   line_down      100 one-row scrolls down from the middle; raw: 100 times
//                  Next, reading the row
//   sorted_*       the same three page cases on the result list of a sort on
//                  the owner (the scan runs once, before timing)
// The raw side reads the display texts of the shown fields of every record
// it visits, as the grid does.
#include "controls/FilterGrid.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Table.h"

#include "BenchDatabase.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int PageRows = 10;
constexpr int LineSteps = 100;

}   // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    EnsureDataDictionary();
    TBenchFolder bench;
    if (!PrepareBenchFolder(argc, argv, "grid_bench", bench)) return 1;
    const std::string& folder = bench.Path;

    TSession session("GridBench");
    TDatabase& db = session.OpenDatabase("Bench", folder, false, true);
    const std::vector<std::string> shown = {fldID, fldTitle, fldPriority, fldOwner, fldStatus, fldEstEffort};
    auto openLog = [&](TFilterTable& table) {
      table.SetDatabase(&db);
      table.SetTableName(tblLog);
      table.Open();
      for (int i = 0; i < table.FieldCount(); ++i) {
        TField& field = table.Fields(i);
        field.SetVisible(std::find(shown.begin(), shown.end(), field.FieldName()) != shown.end());
      }
    };
    TFilterTable table(nullptr);
    openLog(table);
    const int count = table.RecNum();
    Check(count > 2 * PageRows, "the database holds too few work requests");
    std::printf("# %d requests; %d rows a page; times in ms per unit of work (median)\n", count, PageRows);
    std::printf("%-17s %10s %10s %8s\n", "# name", "ours_ms", "raw_ms", "ratio");

    TFilterDBGrid grid;
    grid.resize(900, 300);
    grid.show();
    grid.SetDatasource(&table);
    grid.resize(grid.GetGridWidth(), grid.height());   // every column shows
    grid.resize(grid.width(), grid.GetGridHeight(PageRows));
    Check(grid.RowsPerPage() == PageRows, "the grid does not show ten rows");

    // A second table for the raw side, so neither disturbs the other.
    TFilterTable raw(nullptr);
    openLog(raw);
    auto rawForward = [&](int rowsToRead) {
      for (int i = 0; i < rowsToRead; ++i) {
        Sink = Sink + ReadShown(raw);
        if (i + 1 < rowsToRead) raw.Next();
      }
    };
    auto rawBackward = [&](int rowsToRead) {
      for (int i = 0; i < rowsToRead; ++i) {
        Sink = Sink + ReadShown(raw);
        if (i + 1 < rowsToRead) raw.Prior();
      }
    };
    const int middle = count / 2;

    auto pageCases = [&](const char* firstName, const char* thumbName, const char* endName, int total) {
      const int mid = total / 2;
      Report(firstName, MedianMs([&] { grid.First(); }), MedianMs([&] {
               raw.First();
               rawForward(PageRows);
             }));
      Check(grid.GetRowCount() == PageRows && grid.ScrollPos() == 0, std::string(firstName) + ": wrong page");
      Report(thumbName, MedianMs([&] { grid.GridScroll(gsThumbPosition, mid); }), MedianMs([&] {
               raw.SetRecNo(mid - PageRows + 1);
               rawForward(PageRows);
             }));
      Check(grid.ScrollPos() == mid && grid.TopRecNo() == mid - PageRows + 1, std::string(thumbName) + ": wrong page");
      Report(endName, MedianMs([&] { grid.GridScroll(gsBottom); }), MedianMs([&] {
               raw.Last();
               rawBackward(PageRows);
             }));
      Check(grid.AtEnd() && grid.ScrollPos() == total, std::string(endName) + ": wrong page");
    };

    // The index order.
    pageCases("first_page", "thumb_middle", "scroll_end", count);
    {
      grid.GridScroll(gsThumbPosition, middle);
      raw.SetRecNo(middle);
      const double ours = MedianMs([&] {
        for (int i = 0; i < LineSteps; ++i) grid.Next();
      });
      const double rawMs = MedianMs([&] {
        for (int i = 0; i < LineSteps; ++i) {
          raw.Next();
          Sink = Sink + ReadShown(raw);
        }
      });
      Report("line_down", ours, rawMs);
    }

    // The result list of a sort on the owner.
    {
      auto t0 = TClock::now();
      table.Sorts().Add(fldOwner);
      table.SetSortOrFilter(true);
      raw.Sorts().Add(fldOwner);
      raw.SetSortOrFilter(true);
      std::printf("# sorted both tables by owner in %.1f s\n",
                  std::chrono::duration<double>(TClock::now() - t0).count());
      grid.RefreshGrid();
      pageCases("sorted_first", "sorted_thumb", "sorted_end", table.RecNum());
    }

    grid.SetDatasource(nullptr);
    table.Close();
    raw.Close();
    session.CloseDatabase("Bench");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grid_bench: %s\n", e.what());
    return 1;
  }
}
