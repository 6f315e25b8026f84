// The filter grid: a ten-row page over fifty requests, its page edges, one-row
// scrolls, sorts by header clicks and Shift-clicks, the thumb's positioned
// move, records deleted by another connection, a refused post on row
// selection, the settings, resizing and painting.
#include "controls/FilterGrid.h"
#include "controls/FilterGridDelegate.h"

#include "data/DemoData.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "platform/DialogService.h"
#include "platform/RegistryIni.h"

#include "../data/DataTestFolder.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

const char* const Owners[] = {"eve", "bob", "dee", "ann", "cid"};
constexpr int RequestCount = 50;
constexpr int PageRows = 10;

class FilterGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NullDialogService().ClearCalls();
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Reqs",
                    {{"ID_", ftInteger, 0, true},
                     {"Title_", ftString, 20},
                     {"Owner_", ftString, 8},
                     {"Amount_", ftFloat},
                     {"Discuss_", ftInteger},
                     {"Overdue_", ftInteger},
                     {"Flag_", ftInteger},
                     {"Inactive_", ftSmallint}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    TTransaction transaction(*Db);
    for (int id = 1; id <= RequestCount; ++id)
      Db->ExecSQL("INSERT INTO Reqs VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {id, "Request " + std::to_string(100 - id), Owners[id % 5], id % 4 == 0 ? 0.0 : id * 1.5,
                   id == 3 ? 1 : 0, id == 4 ? 1 : 0, id == 5 ? 1 : 0, id == 6 ? 1 : 0});
    transaction.Commit();
    Table.SetDatabase(Db);
    Table.SetTableName("Reqs");
    Table.Open();
    for (const char* hidden : {"Discuss_", "Overdue_", "Flag_", "Inactive_"})
      Table.FieldByName(hidden).SetVisible(false);
    Table.AfterScroll.Add([this](TDataSet&) { ++Scrolls; });

    Grid.DiscussFieldName = "Discuss_";
    Grid.OverDueFieldName = "Overdue_";
    Grid.FlagFieldName = "Flag_";
    Grid.InactiveFieldName = "Inactive_";
    Grid.SetOptions(Grid.Options() | gridButtonsActive);
    Grid.resize(900, Grid.GetGridHeight(PageRows));
    Grid.show();
    Grid.SetDatasource(&Table);
  }
  void TearDown() override { Grid.SetDatasource(nullptr); }

  // The ids the grid shows, top to bottom.
  std::vector<int> Shown() const {
    std::vector<int> ids;
    for (int row = 0; row < Grid.GetRowCount(); ++row) ids.push_back(Grid.GetCellText(0, row).toInt());
    return ids;
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> ids;
    for (int id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  }
  // The ids in the order of the owner, equal owners by id.
  static std::vector<int> ByOwner() {
    std::vector<int> ids = Range(1, RequestCount);
    std::stable_sort(ids.begin(), ids.end(),
                     [](int a, int b) { return std::string(Owners[a % 5]) < std::string(Owners[b % 5]); });
    return ids;
  }
  static std::vector<int> Slice(const std::vector<int>& ids, int firstRecNo, int lastRecNo) {
    return std::vector<int>(ids.begin() + firstRecNo - 1, ids.begin() + lastRecNo);
  }
  void ReleaseThumbAt(int position) {
    QScrollBar* bar = Grid.ScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->setSliderDown(false);
  }
  int ColumnOf(const char* name) const {
    for (int column = 0; column < Grid.GetColCount(); ++column)
      if (Grid.Model()->FieldNames()[column] == name) return column;
    return -1;
  }

  TDataTestFolder Folder;
  TSession Session;
  TSession OtherSession;
  TDatabase* Db = nullptr;
  TFilterTable Table{nullptr};
  TFilterDBGrid Grid;
  int Scrolls = 0;
};

// ---- Pages and rows ------------------------------------------------------

TEST_F(FilterGridTest, PagesOfTenHaveTheirEdges) {
  ASSERT_EQ(Grid.RowsPerPage(), PageRows);
  EXPECT_TRUE(Grid.GridVisible());
  EXPECT_EQ(Shown(), Range(1, 10));
  EXPECT_EQ(Grid.ScrollPos(), 0);
  EXPECT_EQ(Grid.ScrollBar()->maximum(), RequestCount);
  EXPECT_EQ(Grid.TopRecNo(), 1);

  Grid.NextPage();   // begins with the last row of the page before
  EXPECT_EQ(Shown(), Range(10, 19));
  EXPECT_EQ(Grid.ScrollPos(), 19);
  Grid.PriorPage();   // ends with the first row of the page after
  EXPECT_EQ(Shown(), Range(1, 10));
  Grid.PriorPage();   // nothing before the first page
  EXPECT_EQ(Shown(), Range(1, 10));

  Grid.Last();
  EXPECT_EQ(Shown(), Range(41, 50));
  EXPECT_TRUE(Grid.AtEnd());
  EXPECT_EQ(Grid.ScrollPos(), RequestCount);
  // The last record is the current one, not the page's top row.
  EXPECT_EQ(Grid.GetRow(), PageRows - 1);
  EXPECT_EQ(Grid.SelectedKey().toStdString(), "50");
  Grid.Next();
  Grid.NextPage();
  EXPECT_EQ(Shown(), Range(41, 50));

  // Paging forward never leaves a short last page.
  Grid.First();
  for (int i = 0; i < 10; ++i) Grid.NextPage();
  EXPECT_EQ(Shown(), Range(41, 50));
  EXPECT_EQ(Grid.ScrollPos(), RequestCount);
}

TEST_F(FilterGridTest, OneRowScrollsReadOneRecord) {
  Grid.NextPage();
  Scrolls = 0;
  Grid.Next();
  EXPECT_EQ(Shown(), Range(11, 20));
  EXPECT_LE(Scrolls, 2);   // back to the last mark, one step
  EXPECT_EQ(Grid.FirstMark()->KeyValues.front().AsInteger(), 11);
  EXPECT_EQ(Grid.LastMark()->KeyValues.front().AsInteger(), 20);
  Scrolls = 0;
  Grid.Prior();
  Grid.Prior();
  EXPECT_EQ(Shown(), Range(9, 18));
  EXPECT_LE(Scrolls, 4);
  EXPECT_EQ(Grid.ScrollPos(), 18);

  // The scroll bar's line steps do the same, and the bar shows ScrollPos.
  Grid.ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Shown(), Range(10, 19));
  EXPECT_EQ(Grid.ScrollBar()->value(), 19);
  Grid.ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(Shown(), Range(41, 50));
  EXPECT_EQ(Grid.ScrollBar()->value(), RequestCount);
  Grid.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(Shown(), Range(1, 10));
  EXPECT_EQ(Grid.ScrollBar()->value(), 0);

  // Keys at the page's edges scroll by one row and keep the edge row selected.
  Grid.View()->setFocus();
  Grid.SetRow(PageRows - 1);
  QTest::keyClick(Grid.View(), Qt::Key_Down);
  EXPECT_EQ(Shown(), Range(2, 11));
  EXPECT_EQ(Grid.GetRow(), PageRows - 1);
  EXPECT_EQ(Grid.SelectedKey(), "11");
}

// While no one commits, a one-row scroll takes its row from the table's page
// and asks the file nothing; a row another connection deleted meanwhile is
// still noticed at the next scroll.
TEST_F(FilterGridTest, OneRowScrollsReadNothingUntilAnotherConnectionCommits) {
  Grid.NextPage();
  int statements = 0;
  Db->SetStatementHook([&](const std::string&) { ++statements; });
  Grid.Next();
  Grid.Next();
  EXPECT_EQ(Shown(), Range(12, 21));
  EXPECT_EQ(statements, 0);
  Db->SetStatementHook(nullptr);

  TDatabase& other = OtherSession.OpenDatabase("Other", Folder.Path());
  other.ExecSQL("DELETE FROM Reqs WHERE ID_ = 21");
  Table.ClearCountCache();
  Grid.Next();
  const std::vector<int> shown = Shown();
  EXPECT_EQ(shown.size(), size_t(PageRows));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 21), 0);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
}

TEST_F(FilterGridTest, CellsFlagsAndFewRecords) {
  const int amount = ColumnOf("Amount_");
  ASSERT_GE(amount, 0);
  EXPECT_EQ(Grid.GetCellText(amount, 3), "");      // id 4: 0 shows nothing
  EXPECT_EQ(Grid.GetCellText(amount, 0), "1.5");   // "%3.1f"
  EXPECT_EQ(Grid.GetCellText(amount, 9), "15.0");
  EXPECT_EQ(Grid.RowFlags(2), rfDiscuss);
  EXPECT_EQ(Grid.RowFlags(3), rfOverdue);
  EXPECT_EQ(Grid.RowFlags(4), rfFlag);
  EXPECT_EQ(Grid.RowFlags(5), rfInactiveUnit);
  EXPECT_EQ(Grid.RowFlags(6), 0);

  // A table with fewer records than rows always shows from its first record.
  Grid.Last();
  TStringList few{"ID_=20=24"};
  Table.SetRangeLines(&few);
  Table.SetRangeActive(true);
  Table.ClearCountCache();
  Table.SetRecNo(3);
  Grid.LoadPage();
  EXPECT_EQ(Shown(), Range(20, 24));
  EXPECT_TRUE(Grid.AtEnd());
  EXPECT_EQ(Grid.ScrollPos(), 5);

  // An empty table hides the inner grid.
  TStringList range{"ID_=1000=2000"};
  Table.SetRangeLines(&range);
  Table.SetRangeActive(true);
  Table.ClearCountCache();
  Grid.First();
  EXPECT_EQ(Grid.GetRowCount(), 0);
  EXPECT_FALSE(Grid.GridVisible());
}

// ---- Sorting ---------------------------------------------------------------

TEST_F(FilterGridTest, HeaderClicksSortAndUnsort) {
  const int owner = ColumnOf("Owner_"), title = ColumnOf("Title_");
  QTest::mouseClick(Grid.HeaderButton(owner), Qt::LeftButton);
  EXPECT_TRUE(Table.SortOrFilter());
  EXPECT_EQ(Table.Sorts().Items(), std::vector<std::string>{"Owner_"});
  EXPECT_TRUE(Table.ViewChanged(0));
  EXPECT_TRUE(Grid.HeaderButton(owner)->isChecked());
  EXPECT_FALSE(Grid.HeaderButton(title)->isChecked());
  EXPECT_EQ(Shown(), Slice(ByOwner(), 1, 10));
  Grid.NextPage();
  EXPECT_EQ(Shown(), Slice(ByOwner(), 10, 19));

  // Another field replaces the sort; the sorted field again removes it.
  QTest::mouseClick(Grid.HeaderButton(title), Qt::LeftButton);
  EXPECT_EQ(Table.Sorts().Items(), std::vector<std::string>{"Title_"});
  std::vector<int> descending = Range(41, 50);
  std::reverse(descending.begin(), descending.end());
  EXPECT_EQ(Shown(), descending);
  QTest::mouseClick(Grid.HeaderButton(title), Qt::LeftButton);
  EXPECT_EQ(Table.Sorts().Count(), 0);
  EXPECT_FALSE(Table.SortOrFilter());
  EXPECT_FALSE(Grid.HeaderButton(title)->isChecked());
  EXPECT_EQ(Shown(), Range(1, 10));

  // Without the buttons option nothing sorts.
  Grid.SetOptions(Grid.Options() & ~gridButtonsActive);
  EXPECT_FALSE(Grid.HeaderButton(owner)->isEnabled());
  Grid.HeaderClick(owner);
  EXPECT_FALSE(Table.SortOrFilter());
}

// The sorted column's header shows an arrow: up for a rising sort, down for
// a falling one; the other columns show none.
TEST_F(FilterGridTest, TheSortedHeaderShowsItsArrow) {
  const int owner = ColumnOf("Owner_"), title = ColumnOf("Title_");
  auto arrow = [this](int column) { return Grid.HeaderButton(column)->property("sortArrow").toString().toStdString(); };
  EXPECT_EQ(arrow(owner), "");
  EXPECT_TRUE(Grid.HeaderButton(owner)->icon().isNull());
  QTest::mouseClick(Grid.HeaderButton(owner), Qt::LeftButton);
  EXPECT_EQ(arrow(owner), "up");
  EXPECT_FALSE(Grid.HeaderButton(owner)->icon().isNull());
  EXPECT_EQ(arrow(title), "");
  Table.SetSortDescending("Owner_", true);
  Grid.SortFilterChanged();
  EXPECT_EQ(arrow(owner), "down");
  QTest::mouseClick(Grid.HeaderButton(title), Qt::LeftButton);
  EXPECT_EQ(arrow(owner), "");
  EXPECT_TRUE(Grid.HeaderButton(owner)->icon().isNull());
  EXPECT_EQ(arrow(title), Table.SortDescending("Title_") ? "down" : "up");
}

TEST_F(FilterGridTest, ShiftClickAddsAndRemovesSortFields) {
  const int owner = ColumnOf("Owner_"), amount = ColumnOf("Amount_");
  // On an unsorted page a Shift-click only refreshes.
  QTest::mouseClick(Grid.HeaderButton(owner), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_FALSE(Table.SortOrFilter());
  EXPECT_EQ(Table.Sorts().Count(), 0);
  EXPECT_EQ(Shown(), Range(1, 10));

  QTest::mouseClick(Grid.HeaderButton(owner), Qt::LeftButton);
  QTest::mouseClick(Grid.HeaderButton(amount), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Table.Sorts().Items(), (std::vector<std::string>{"Owner_", "Amount_"}));
  EXPECT_TRUE(Grid.HeaderButton(owner)->isChecked());
  EXPECT_TRUE(Grid.HeaderButton(amount)->isChecked());
  // Owner "ann" holds ids 3, 8, ..., 48; by amount 0 (8, 28, 48) first.
  EXPECT_EQ(Slice(Shown(), 1, 4), (std::vector<int>{8, 28, 48, 3}));

  QTest::mouseClick(Grid.HeaderButton(owner), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Table.Sorts().Items(), std::vector<std::string>{"Amount_"});
  EXPECT_FALSE(Grid.HeaderButton(owner)->isChecked());
  EXPECT_EQ(Slice(Shown(), 1, 3), (std::vector<int>{4, 8, 12}));
}

// ---- The thumb ---------------------------------------------------------------

TEST_F(FilterGridTest, ThumbReleaseLandsOnTheRecordByOnePositionedMove) {
  // The index order: the page ends with record 45.
  Scrolls = 0;
  ReleaseThumbAt(45);
  EXPECT_EQ(Shown(), Range(36, 45));
  EXPECT_EQ(Grid.ScrollPos(), 45);
  EXPECT_EQ(Grid.ScrollBar()->value(), 45);
  EXPECT_LE(Scrolls, PageRows + 1);   // one move, then the page's rows
  Grid.Next();
  EXPECT_EQ(Shown(), Range(37, 46));

  // The result list of a sort.
  QTest::mouseClick(Grid.HeaderButton(ColumnOf("Owner_")), Qt::LeftButton);
  Scrolls = 0;
  ReleaseThumbAt(30);
  EXPECT_EQ(Shown(), Slice(ByOwner(), 21, 30));
  EXPECT_EQ(Grid.ScrollPos(), 30);
  EXPECT_LE(Scrolls, PageRows + 1);
  Grid.PriorPage();
  EXPECT_EQ(Shown(), Slice(ByOwner(), 12, 21));

  // The ends.
  ReleaseThumbAt(RequestCount);
  EXPECT_EQ(Shown(), Slice(ByOwner(), 41, 50));
  ReleaseThumbAt(0);
  EXPECT_EQ(Shown(), Slice(ByOwner(), 1, 10));
  ReleaseThumbAt(3);   // the first page ends after record 3
  EXPECT_EQ(Shown(), Slice(ByOwner(), 1, 10));

  // Tracking tells the distance in the status control.
  QLabel status;
  Grid.SetStatusControl(&status);
  Grid.GridScroll(gsThumbTrack, 20);
  EXPECT_EQ(status.text(), " Move 21 Records");
  Grid.NextPage();
  EXPECT_EQ(status.text(), "  50 records, 10 records per page");
}

// ---- Other users ---------------------------------------------------------------

TEST_F(FilterGridTest, RecordsUnderTheMarksDeletedByAnotherConnection) {
  TDatabase& other = OtherSession.OpenDatabase("Other", Folder.Path());
  Grid.NextPage();   // 10 .. 19
  other.ExecSQL("DELETE FROM Reqs WHERE ID_ IN (10, 19)");
  Table.ClearCountCache();
  Grid.Next();   // both marks gone: the page again from its place, then one row
  std::vector<int> shown = Shown();
  EXPECT_EQ(shown.size(), size_t(PageRows));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 10) + std::count(shown.begin(), shown.end(), 19), 0);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.front(), 12);

  // Sorted: a deleted row leaves the page at the next refresh.
  QTest::mouseClick(Grid.HeaderButton(ColumnOf("Owner_")), Qt::LeftButton);
  const std::vector<int> before = Shown();
  other.ExecSQL("DELETE FROM Reqs WHERE ID_ = ?", {before.front()});
  other.ExecSQL("DELETE FROM Reqs WHERE ID_ = ?", {before[4]});
  Grid.RefreshGrid();
  shown = Shown();
  EXPECT_EQ(shown.size(), size_t(PageRows));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), before.front()), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), before[4]), 0);
  EXPECT_EQ(Slice(shown, 1, 3), (std::vector<int>{before[1], before[2], before[3]}));

  // Selecting the row of a record deleted meanwhile reloads the page without it.
  Grid.SetOptions(Grid.Options() | gridMoveTableOnSelect);
  const int gone = Shown()[6];
  other.ExecSQL("DELETE FROM Reqs WHERE ID_ = ?", {gone});
  Grid.SetRow(6);
  shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), gone), 0);
  EXPECT_EQ(shown.size(), size_t(PageRows));
  EXPECT_TRUE(NullDialogService().Calls().empty());
}

// ---- Row selection ---------------------------------------------------------------

TEST_F(FilterGridTest, RowSelectionMovesTheTableAndARefusedPostLosesNothing) {
  Grid.SetOptions(Grid.Options() | gridMoveTableOnSelect);
  Grid.SetRow(4);
  EXPECT_EQ(Table.FieldByName("ID_").AsInteger(), 5);
  EXPECT_EQ(Grid.SelectedKey(), "5");

  Table.Insert();
  Table.FieldByName("ID_").SetAsInteger(7);   // taken
  Table.FieldByName("Title_").SetAsString("Kept title");
  Grid.SetRow(2);
  const auto calls = NullDialogService().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Dialog, "MessageBox");
  EXPECT_EQ(calls[0].Icon, TMsgIcon::Error);
  EXPECT_EQ(Table.State(), dsInsert);
  EXPECT_EQ(Table.FieldByName("Title_").AsString(), "Kept title");
  EXPECT_EQ(Grid.GetRow(), 4);   // back where it was
  EXPECT_EQ(Grid.SelectedKey(), "5");

  Table.FieldByName("ID_").SetAsInteger(77);
  Grid.SetRow(2);
  EXPECT_EQ(Table.State(), dsBrowse);
  EXPECT_EQ(Table.FieldByName("ID_").AsInteger(), 3);
  EXPECT_EQ(Db->QueryValue("SELECT Title_ FROM Reqs WHERE ID_ = 77").AsString(), "Kept title");
}

TEST_F(FilterGridTest, CenterOnRecordAndGotoCurrentRecord) {
  Table.SetRecNo(30);
  Grid.GotoCurrentRecord();
  EXPECT_EQ(Shown(), Range(26, 35));
  EXPECT_EQ(Grid.SelectedKey(), "30");
  EXPECT_EQ(Grid.GetRow(), 4);
  // Found by key in the index order: the grid does not count its place.
  EXPECT_EQ(Grid.TopRecNo(), 0);
  EXPECT_EQ(Grid.ScrollPos(), RequestCount / 2);
  Table.SetRecNo(28);   // on the page: only selected
  Grid.GotoCurrentRecord();
  EXPECT_EQ(Shown(), Range(26, 35));
  EXPECT_EQ(Grid.GetRow(), 2);

  // On the result list the place is known.
  Grid.HeaderClick(ColumnOf("Owner_"));
  Table.SetRecNo(30);
  Grid.GotoCurrentRecord();
  EXPECT_EQ(Shown(), Slice(ByOwner(), 26, 35));
  EXPECT_EQ(Grid.ScrollPos(), 35);
}

// A lookup table kept with others in one shared table: the grid shows its
// value column (the owning table's name is hidden) and finds the current
// record's row by the value, on the page or on the page around it.
TEST_F(FilterGridTest, GotoCurrentRecordOfALookupTableKeptInASharedTable) {
  Db->CreateTable("Shared", {{"Table_", ftString, 10}, {"Field_", ftString, 20}, {"Inactive_", ftSmallint}},
                  {{"", "Table_;Field_", ixPrimary | ixUnique}});
  {
    TTransaction transaction(*Db);
    for (const char* table : {"table1", "table2"})
      for (int i = 0; i < 40; ++i) {
        char value[8];
        std::snprintf(value, sizeof value, "V%02d", i);
        Db->ExecSQL("INSERT INTO Shared VALUES (?, ?, 0)", {table, value});
      }
    transaction.Commit();
  }
  TFilterTable shared(Db);
  shared.SetTableName("Shared");
  shared.SetTableCacheName("Table2");
  shared.Open();
  shared.SetRange({TValue("table2")}, {TValue("table2")});
  shared.FieldByName("Table_").SetVisible(false);
  shared.FieldByName("Inactive_").SetVisible(false);
  Grid.SetDatasource(&shared);
  ASSERT_EQ(Grid.GetCellText(0, 0), "V00");
  for (const char* value : {"V25", "V27", "V03"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(shared.Locate("Field_", {TValue(value)}));
    Grid.GotoCurrentRecord();
    EXPECT_EQ(Grid.SelectedKey().toStdString(), value);
    ASSERT_GE(Grid.GetRow(), 0);
    EXPECT_EQ(Grid.GetCellText(0, Grid.GetRow()).toStdString(), value);
  }
  Grid.SetDatasource(nullptr);
}

// ---- Settings, resizing, painting ---------------------------------------------------

TEST_F(FilterGridTest, IniOpenKeepsTheMarkerAndOtherOptions) {
  const std::string file = Folder.File("grid.ini");
  TRegistryIni ini(file);
  Grid.SetOptions(gridColLines | gridRowLines | GridUseMarker | gridButtonsActive | RowSelect);
  Grid.IniOpen(ini, "Empty");   // nothing stored: the current lines stay
  EXPECT_EQ(Grid.Options(), gridColLines | gridRowLines | GridUseMarker | gridButtonsActive | RowSelect);
  EXPECT_FALSE(Grid.SqueezeColumns());

  ini.WriteBool("Grid", "RowLines", false);
  ini.WriteBool("Grid", "ColLines", true);
  ini.WriteBool("Grid", "FixedCol", true);
  ini.WriteBool("Grid", "SizeColumns", true);
  Grid.IniOpen(ini, "Grid");
  EXPECT_EQ(Grid.Options(), gridColLines | gridFixedCol | GridUseMarker | gridButtonsActive | RowSelect);
  EXPECT_TRUE(Grid.SqueezeColumns());
  EXPECT_TRUE(Grid.Delegate()->UseMarker);

  Grid.IniSave(ini, "Saved");
  EXPECT_EQ(ini.ReadSectionValues("Saved"),
            (std::vector<std::string>{"RowLines=0", "ColLines=1", "FixedCol=1", "SizeColumns=1"}));
}

TEST_F(FilterGridTest, AGridBoundWhileHiddenLoadsWhenShown) {
  TFilterDBGrid hidden;
  hidden.resize(900, hidden.GetGridHeight(PageRows));
  hidden.SetDatasource(&Table);
  EXPECT_EQ(hidden.GetRowCount(), 0);
  hidden.show();
  EXPECT_EQ(hidden.GetRowCount(), PageRows);
  EXPECT_EQ(hidden.GetCellText(0, 0), "1");
  // The table goes before the grid: the grid lets go of it.
  {
    TFilterTable shortLived(Db);
    shortLived.SetTableName("Reqs");
    shortLived.Open();
    hidden.SetDatasource(&shortLived);
    EXPECT_EQ(hidden.GetRowCount(), PageRows);
  }
  EXPECT_EQ(hidden.Datasource(), nullptr);
  EXPECT_EQ(hidden.GetRowCount(), 0);
  hidden.Next();
  hidden.RefreshGrid();
}

TEST_F(FilterGridTest, TheFixedColumnStaysWhileTheOthersScrollSideways) {
  Grid.resize(300, Grid.height());
  Grid.resize(300, Grid.GetGridHeight(PageRows));   // with the horizontal scroll bar now
  EXPECT_EQ(Grid.RowsPerPage(), PageRows);
  EXPECT_EQ(Grid.GetRowCount(), PageRows);
  QScrollBar* sideways = Grid.View()->horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 0);
  sideways->setValue(sideways->maximum());
  QTableView* fixed = Grid.FixedColumnView();
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(fixed->isVisible());
  EXPECT_EQ(fixed->x(), 0);
  EXPECT_EQ(fixed->columnWidth(0), Grid.View()->columnWidth(0));
  EXPECT_TRUE(fixed->isColumnHidden(1));
  EXPECT_EQ(Grid.HeaderButton(0)->x(), 0);
  EXPECT_LT(Grid.View()->columnViewportPosition(0), 0);   // the view itself scrolled

  // A click on the fixed column selects the row.
  Grid.SetOptions(Grid.Options() | gridMoveTableOnSelect);
  QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, fixed->visualRect(fixed->model()->index(3, 0)).center());
  EXPECT_EQ(Grid.GetRow(), 3);
  EXPECT_EQ(Table.FieldByName("ID_").AsInteger(), 4);

  Grid.SetOptions(Grid.Options() & ~gridFixedCol);
  EXPECT_FALSE(fixed->isVisible());
}

TEST_F(FilterGridTest, ResizingReloadsUnlessBlocked) {
  Grid.SetBlockRefresh(true);
  Grid.resize(900, Grid.GetGridHeight(5));
  EXPECT_EQ(Grid.GetRowCount(), PageRows);
  Grid.SetBlockRefresh(false);
  Grid.resize(900, Grid.GetGridHeight(6));
  EXPECT_EQ(Shown(), Range(1, 6));
}

TEST_F(FilterGridTest, PaintsAttentionRowsAndTheSelection) {
  const QColor attention(0xFF, 0xFF, 0xC6);
  Grid.SetAttentionColor(attention);
  Grid.SetRow(0);
  QImage image = Grid.View()->grab().toImage();
  const int x = Grid.View()->columnViewportPosition(1) + Grid.View()->columnWidth(1) - 3;
  auto rowColour = [&](int row) { return image.pixelColor(x, Grid.View()->rowViewportPosition(row) + 3); };
  EXPECT_EQ(rowColour(2), attention);   // discussion
  EXPECT_EQ(rowColour(3), attention);   // overdue
  EXPECT_EQ(rowColour(4), attention);   // flag
  EXPECT_EQ(rowColour(6), Grid.View()->palette().color(QPalette::Base));
  const QPalette palette = Grid.View()->palette();
  auto either = [&](QPalette::ColorRole role, const QColor& colour) {
    return colour == palette.color(QPalette::Active, role) || colour == palette.color(QPalette::Inactive, role);
  };
  EXPECT_TRUE(either(QPalette::Highlight, rowColour(0)));

  // With the marker the selected row keeps its colours, framed above and below.
  Grid.SetOptions(Grid.Options() | GridUseMarker);
  image = Grid.View()->grab().toImage();
  EXPECT_EQ(rowColour(0), Grid.View()->palette().color(QPalette::Base));
  EXPECT_TRUE(either(QPalette::Text, image.pixelColor(x, Grid.View()->rowViewportPosition(0))));

  // The inactive row's text is struck out in maroon.
  const int textRow = Grid.View()->rowViewportPosition(5);
  bool maroon = false;
  for (int px = 0; px < Grid.View()->columnWidth(0) && !maroon; ++px)
    for (int py = textRow; py < textRow + Grid.RowHeight() && !maroon; ++py)
      maroon = image.pixelColor(px, py) == QColor(0x80, 0, 0);
  EXPECT_TRUE(maroon);
}

// Column 0 holds a row's marks and its key in one cell under one header: no
// line divides it (which would read as an empty column beside the key's)
// unless the header has image buttons over the marks; the line ends them.
TEST_F(FilterGridTest, TheFirstColumnIsOneCellUnlessImageButtonsDivideIt) {
  QPixmap mark(12, 12);
  mark.fill(Qt::transparent);
  Grid.SetDiscussImage(mark);
  Grid.SetClockImage(mark);
  Grid.SetFlagImage(mark);
  Grid.SetOptions(Grid.Options() | gridColLines);
  auto dividers = [&] {
    Grid.RefreshGrid();
    const QImage image = Grid.View()->grab().toImage();
    const QRgb line = Grid.View()->palette().color(QPalette::Mid).rgb();
    const int y = Grid.View()->rowViewportPosition(6) + Grid.RowHeight() / 2;
    std::vector<int> found;
    for (int x = 1; x < Grid.View()->columnWidth(0) - 2; ++x)
      if (image.pixel(x, y) == line) found.push_back(x);
    return found;
  };
  EXPECT_EQ(dividers(), std::vector<int>{});
  const QMetaObject::Connection buttons =
      QObject::connect(&Grid, &TFilterDBGrid::BeforeDisplay, [&] { Grid.AddImageButton(mark, "Flag"); });
  EXPECT_EQ(dividers(), std::vector<int>{14});   // 12 pixels of image, 2 of button
  QObject::disconnect(buttons);
}

// ---- Query mode ---------------------------------------------------------------------

TEST_F(FilterGridTest, QueryModePagesByIdThroughTheBrowseQuery) {
  Table.SetUseQuery(true);
  Grid.First();
  EXPECT_EQ(Shown(), Range(1, 10));
  Grid.NextPage();
  EXPECT_EQ(Shown(), Range(10, 19));
  Grid.Next();
  EXPECT_EQ(Shown(), Range(11, 20));
  Grid.Prior();
  EXPECT_EQ(Shown(), Range(10, 19));
  Grid.PriorPage();
  EXPECT_EQ(Shown(), Range(1, 10));
  Grid.Last();
  EXPECT_EQ(Shown(), Range(41, 50));
  EXPECT_EQ(Grid.ScrollPos(), RequestCount);
  EXPECT_TRUE(Grid.AtEnd());
}

// ---- A picture of the grid over a demo database --------------------------------------

TEST(FilterGridPicture, DemoDatabaseShowsAPage) {
  EnsureDataDictionary();
  TDataTestFolder folder;
  const std::string path = folder.Sub("db");
  InstallDatabase(path);
  TSession session("Grid");
  TDatabase& db = OpenKestroDatabase(session, "Demo", path);
  FillDemoData(db, 60, 7);
  // A few requests that need attention: a discussion, a flag, a check.
  db.ExecSQL("UPDATE \"" + tblLog + "\" SET \"" + fldDiscussCmt + "\" = 1 WHERE \"" + fldID + "\" IN (20, 59)");
  db.ExecSQL("UPDATE \"" + tblLog + "\" SET \"" + fldFlagCmt + "\" = 1 WHERE \"" + fldID + "\" IN (28, 59)");
  db.ExecSQL("UPDATE \"" + tblLog + "\" SET \"" + fldCheckCmt + "\" = 1 WHERE \"" + fldID + "\" = 51");
  TFilterTable table(&db);
  table.SetTableName(tblLog);
  table.Open();
  const std::vector<std::string> shown = {fldID, fldTitle, fldOwner, fldStatus, fldPriority, fldEstEffort};
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    field.SetVisible(std::find(shown.begin(), shown.end(), field.FieldName()) != shown.end());
    field.SetDisplayLabel(FieldNameToLabel(field.FieldName()));
    if (field.FieldName() == fldTitle) field.SetDisplayWidth(40);
  }
  table.Sorts().Add(fldOwner);
  table.SetSortOrFilter(true);

  TFilterDBGrid grid;
  grid.DiscussFieldName = fldDiscussCmt;
  grid.FlagFieldName = fldFlagCmt;
  grid.OverDueFieldName = fldCheckCmt;
  grid.InactiveFieldName = fldClosed;
  grid.SetAttentionColor(QColor(0xFF, 0xFF, 0xC6));
  QStyle* style = QApplication::style();
  grid.SetDiscussImage(style->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(12, 12));
  grid.SetClockImage(style->standardIcon(QStyle::SP_BrowserReload).pixmap(12, 12));
  grid.SetFlagImage(style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(12, 12));
  grid.SetOptions(grid.Options() | gridButtonsActive);
  grid.SetHeaderButtonHint("Click or shift-click to sort. Right-click for a menu");
  grid.resize(760, grid.GetGridHeight(15));
  grid.show();
  grid.SetDatasource(&table);
  grid.resize(grid.GetGridWidth(), grid.height());   // every column shows
  grid.resize(grid.width(), grid.GetGridHeight(15));
  grid.SetRow(2);
  ASSERT_EQ(grid.GetRowCount(), 15);
  const QImage image = grid.grab().toImage();
  EXPECT_FALSE(image.isNull());
  // KESTRO_GRID_PNG names a file for the picture.
  if (const char* target = std::getenv("KESTRO_GRID_PNG")) {
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(target)));
  }
}

}   // namespace
