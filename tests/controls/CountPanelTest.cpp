// The record-count status bar: its texts for plain, filtered and closed
// tables, the record-set name, a summarising table counted by its source,
// and repaints that never recount.
#include "controls/CountPanel.h"

#include "data/FilterTable.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "engine/Database.h"

#include "../data/DataTestFolder.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// The table is bound but still closed when a test starts, so each test opens it itself. Members
// are destroyed in reverse order: the bar goes first, then the names and table it points to, then
// the session and its folder.
class CountPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads Now through this, so a test moves time by changing Now instead of waiting.
    // TearDown has to remove it before the fixture object is gone.
    SetShutdownClock([this] { return Now; });
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Reqs", {{"ID_", ftInteger, 0, true}, {"Amount_", ftInteger}}, {{"", "ID_", ixPrimary | ixUnique}});
    // Amount_ is ten times ID_, so a range of 10 to 10 picks one row and 10 to 50 picks five.
    for (int id = 1; id <= 20; ++id) Db->ExecSQL("INSERT INTO Reqs VALUES (?, ?)", {id, id * 10});
    Table.SetDatabase(Db);
    Table.SetTableName("Reqs");
    Bar.SelectedCaption = " Selected";
    Bar.RecordsCaption = " Records";
    Bar.RecordCaption = " Record";
    Bar.resize(700, 22);
    // The order matters: SetRecordSet chooses by position, so 0 is "My Records" and 3 is "All Open
    // Records".
    Sets.Add("My Records");
    Sets.Add("My Co-owned Records");
    Sets.Add("Closed By Me Records");
    Sets.Add("All Open Records");
    Sets.Add("All Records");
    Bar.RecordSets = &Sets;
  }
  void TearDown() override {
    CountSourceHook = nullptr;
    SetShutdownClock(nullptr);
  }
  QString CountText() { return Bar.GetAuxPanel(cpCount)->Text; }
  QString SetText() { return Bar.GetAuxPanel(cpRecordSet)->Text; }

  TDateTime Now = 46000.5;
  TDataTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
  TFilterTable Table{nullptr};
  TStringList Sets;
  TKestroStatusPanel Bar;
};

TEST_F(CountPanelTest, CountsAndCaptionsFollowTheTable) {
  Bar.SetTable(&Table);
  EXPECT_EQ(CountText(), "");   // closed
  Table.Open();
  Bar.UpdateStatus();
  EXPECT_EQ(CountText(), "20 Records");
  EXPECT_FALSE(Bar.FilterShown());
  EXPECT_FALSE(Bar.SortShown());

  Table.FilterList().AddRange("Amount_", "10", "10");
  Table.ReapplyView();
  Bar.UpdateStatus();
  EXPECT_EQ(CountText(), "1 of 20 Selected");   // the filter's count, then the range count
  EXPECT_TRUE(Bar.FilterShown());
  EXPECT_GE(Bar.GetAuxPanel(cpCount)->Width, QFontMetrics(Bar.font()).horizontalAdvance(CountText()) + 10);

  Table.FilterList().Clear();
  // A sort hides no rows, so the plain count text returns and only the sort indicator is on.
  Table.Sorts().Add("Amount_");
  Table.ReapplyView();
  Bar.UpdateStatus();
  EXPECT_EQ(CountText(), "20 Records");
  EXPECT_TRUE(Bar.SortShown());
  EXPECT_FALSE(Bar.FilterShown());

  Table.Sorts().Clear();
  Table.ReapplyView();
  // ExecSQL changes the rows behind the open table, hence the Refresh before the bar is updated.
  // One row left takes the singular caption; none takes the plural.
  Db->ExecSQL("DELETE FROM Reqs WHERE ID_ > 1");
  Table.Refresh();
  Bar.UpdateStatus();
  EXPECT_EQ(CountText(), "1 Record");
  Db->ExecSQL("DELETE FROM Reqs");
  Table.Refresh();
  Bar.UpdateStatus();
  EXPECT_EQ(CountText(), "0 Records");

  Bar.ClearStatus();
  EXPECT_EQ(CountText(), "");
  EXPECT_EQ(SetText(), "");
}

TEST_F(CountPanelTest, RepaintsAndRefreshesUseTheCountCache) {
  Table.Open();
  Bar.SetTable(&Table);
  EXPECT_EQ(CountText(), "20 Records");
  // Another user adds a record: painting the bar and refreshing its parts
  // within the cache's life show the cached count, no recount.
  Db->ExecSQL("INSERT INTO Reqs VALUES (21, 210)");
  (void)Bar.grab();
  Bar.UpdatePanels();
  EXPECT_EQ(CountText(), "20 Records");
  // 31 seconds as a fraction of a day. Table.Refresh is not called, so the 21 must come from the
  // bar's own new count.
  Now += 31.0 / 86400;   // the cache has expired
  Bar.UpdatePanels();
  EXPECT_EQ(CountText(), "21 Records");
}

TEST_F(CountPanelTest, RecordSetNames) {
  struct Case {
    int Index;
    const char* Shown;
  };
  // The shown name drops the trailing " Records". Index -1 reads "All", the same as the real entry
  // 4, while 7 lies past the five names and gives an empty text.
  for (const Case& c : {Case{-1, "All"}, Case{3, "All Open"}, Case{0, "My"}, Case{7, ""}, Case{4, "All"}}) {
    Bar.SetRecordSet(c.Index);
    Bar.UpdateStatus();
    EXPECT_EQ(SetText(), c.Shown) << c.Index;
  }
  Bar.RecordSets = nullptr;
  Bar.SetRecordSet(3);
  Bar.UpdateStatus();
  EXPECT_EQ(SetText(), "");
}

// A table that summarises another shows the records it summarised out of the
// source's count, and the source's filter; its sort indicator is its own.
TEST_F(CountPanelTest, ASummaryIsCountedByItsSource) {
  TFilterTable source{nullptr};
  source.SetDatabase(Db);
  source.SetTableName("Reqs");
  source.Open();
  // Rows 1 to 5 fall in this range, which agrees with the UsedRecords of 5 below. Table has no
  // filter of its own, so the filter indicator can only come from the source.
  source.FilterList().AddRange("Amount_", "10", "50");
  source.ReapplyView();
  Table.Open();
  CountSourceHook = [&](TFilterTable* table, TCountSource& result) {
    if (table != &Table) return false;
    result.Source = &source;
    result.UsedRecords = 5;
    return true;
  };
  // The hook is set before this call because SetTable already fills in the count text.
  Bar.SetTable(&Table);
  EXPECT_EQ(CountText(), "5 of 20 Selected");
  EXPECT_TRUE(Bar.FilterShown());
  EXPECT_FALSE(Bar.SortShown());
}

TEST_F(CountPanelTest, DefaultWidthsFitTheTexts) {
  Bar.ResetPanelWidths();
  const QFontMetrics metrics(Bar.font());
  EXPECT_EQ(Bar.GetAuxPanel(cpFilter)->Width, 24);
  EXPECT_EQ(Bar.GetAuxPanel(cpSort)->Width, 24);
  // Room for two six-digit numbers with the words between them, measured in the bar's own font, so
  // the check holds whatever font the machine has.
  EXPECT_EQ(Bar.GetAuxPanel(cpCount)->Width, 2 * metrics.horizontalAdvance("000000") +
                                                 metrics.horizontalAdvance(" of ") + metrics.horizontalAdvance(" Se") +
                                                 10);
}

}   // namespace
