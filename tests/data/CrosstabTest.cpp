// The crosstab: counts, sums, averages, minimum and maximum, totals, blank
// values, date columns, a value new to a remembered layout, the private
// result database, bad input and the saved definition.
#include "data/Crosstab.h"

#include "data/IniMemo.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "platform/PrivateFolder.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

// One source record in short form. The text pointers are not owned; they need to stay valid only
// for the call to Add.
struct TReq {
  int Id;
  const char* Owner;    // nullptr: blank
  const char* Status;   // nullptr: blank
  TValue Hours;         // null: blank
  int Prio;             // 0: blank
  double Day;           // 0: blank
};

// The hours are distinct primes, so a wrong sum is easy to trace to its records. They add up to
// 41. The data also holds a null and an empty owner, "Open" beside "open", and several times on
// one day.
const TReq Requests[] = {
    {1, "ann", "Open", 2, 1, 45000.25},       {2, "ann", "open", 3, 2, 45000.75}, {3, "bob", "Closed", 5, 1, 45001.5},
    {4, "bob", "Open", TValue(), 0, 45002.1}, {5, nullptr, "Hold", 7, 2, 0},      {6, "ann", nullptr, 11, 1, 45001.9},
    {7, "", "Closed", 13, 3, 45000.5},
};

class CrosstabTest : public ::testing::Test {
 protected:
  // The private folder is set before any test builds, because results are stored below it. Source
  // is opened after the seven records are in; tests that add more call Refresh before they build.
  void SetUp() override {
    SetPrivateUserFolder(Folder.Sub("private"));
    Db = &Session.OpenDatabase("Main", Folder.Sub("db"), true);
    Db->CreateTable("Log",
                    {{"ID_", ftInteger, 0, true},
                     {"_OWNER", ftString, 20},
                     {"_STATUS", ftString, 40},
                     {"_HOURS", ftInteger},
                     {"_COST", ftFloat},
                     {"_PRIO", ftInteger},
                     {"_DAY", ftDateTime}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    for (const auto& r : Requests) Add(r);
    Source.SetDatabase(Db);
    Source.SetTableName("Log");
    Source.Open();
  }
  // Runs after the test body, when its local crosstabs are already gone, and clears the setting
  // for the next test.
  void TearDown() override { SetPrivateUserFolder(""); }

  // Blank hours make a blank cost, otherwise the cost is the hours plus 0.5. An empty owner is
  // stored as empty text, a nullptr one as null, so both kinds of blank reach the crosstab.
  void Add(const TReq& r) {
    Db->ExecSQL("INSERT INTO Log VALUES (?, ?, ?, ?, ?, ?, ?)",
                {r.Id, r.Owner ? TValue(r.Owner) : TValue(), r.Status ? TValue(r.Status) : TValue(), r.Hours,
                 r.Hours.IsNull() ? TValue() : TValue(r.Hours.AsFloat() + 0.5), r.Prio ? TValue(r.Prio) : TValue(),
                 r.Day ? TValue(r.Day) : TValue()});
  }

  // The result as row text -> column label -> cell text ("" for an empty cell).
  std::map<std::string, std::map<std::string, std::string>> Grid(TCrosstab& xt) {
    // Hidden columns are left out, and the walk leaves the cursor at the end. Looking up a missing
    // row or column in the map adds it with empty text, so check the grid's size before reading
    // cells, and use FindField to tell an empty cell from a column that does not exist.
    std::map<std::string, std::map<std::string, std::string>> grid;
    for (xt.First(); !xt.Eof(); xt.Next())
      for (int i = 1; i < xt.FieldCount(); ++i)
        if (xt.Fields(i).Visible())
          grid[xt.Fields(0).AsString()][xt.Fields(i).DisplayLabel()] =
              xt.Fields(i).IsNull() ? "" : xt.Fields(i).AsString();
    return grid;
  }
  // Field names in their current order, the row field included. A value's column is named by its
  // place among the sorted values and the value itself: Closed, Hold and Open become C1__Closed_,
  // C2__Hold_ and C3__Open_. Blank_ has no number, so a new value can rename the columns after it
  // but not this one.
  std::vector<std::string> Names(TCrosstab& xt) {
    std::vector<std::string> names;
    for (int i = 0; i < xt.FieldCount(); ++i)
      if (xt.Fields(i).Visible()) names.push_back(xt.Fields(i).FieldName());
    return names;
  }

  // Sets the definition without building. A second call on the same crosstab replaces all of it,
  // going back to a count without a summary field unless told otherwise.
  void Define(TCrosstab& xt, const std::string& row, const std::string& col, XTabSummaryType type = xtCount,
              const std::string& summary = "") {
    xt.SetSourceDataSet(&Source);
    xt.SetRowFieldName(row);
    xt.SetColumnFieldName(col);
    xt.SetSummaryType(type);
    xt.SetSummaryFieldName(summary);
  }

  // Members are destroyed in reverse order: Source before the session whose database it uses, and
  // the session before the folder with its files.
  TDataTestFolder Folder;
  TSession Session{"Test"};
  TDatabase* Db = nullptr;
  TFilterTable Source;
};

TEST_F(CrosstabTest, DefaultTitleUnlessTheUserChoseOneAndFreeingDropsTheResult) {
  // Held by a unique_ptr because FreeTempTable takes the owner itself, destroys the crosstab and
  // leaves the pointer null.
  auto xt = std::make_unique<TCrosstab>();
  Define(*xt, "_OWNER", "_STATUS");
  xt->SetDefaultTitle("_OWNER by _STATUS");
  EXPECT_EQ(GetTitle(xt.get()), "_OWNER by _STATUS");
  // The flag, not the changed text, is what keeps SetDefaultTitle from replacing the title.
  xt->UserTitle = true;
  SetTitle(xt.get(), "Mine");
  xt->SetDefaultTitle("_OWNER by _PRIO");
  EXPECT_EQ(GetTitle(xt.get()), "Mine");

  ASSERT_TRUE(xt->Build()) << xt->LastError();
  const std::string folder = xt->ResultFolder();
  ASSERT_TRUE(std::filesystem::exists(folder));
  FreeTempTable(xt);
  EXPECT_EQ(xt, nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder));
  FreeTempTable(xt);   // none: nothing
}

TEST_F(CrosstabTest, CountsWithBlankRowsAndColumnsCaseFolded) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  EXPECT_EQ(xt.UsedRecords, 7);
  // Blank owners (null and empty) make one row, blank statuses the blank column;
  // "Open" and "open" make one column; unused pairs stay empty.
  EXPECT_EQ(Names(xt), (std::vector<std::string>{"_OWNER", "Blank_", "C1__Closed_", "C2__Hold_", "C3__Open_"}));
  auto grid = Grid(xt);
  // Seven records fall into the rows ann, bob and Blank. Records 5 (null owner) and 7 (empty
  // owner) share the last one.
  EXPECT_EQ(grid.size(), 3u);
  EXPECT_EQ(grid["ann"]["Open"], "2");
  EXPECT_EQ(grid["ann"]["Blank"], "1");
  EXPECT_EQ(grid["ann"]["Closed"], "");
  EXPECT_EQ(grid["bob"]["Closed"], "1");
  EXPECT_EQ(grid["Blank"]["Hold"], "1");
  EXPECT_EQ(grid["Blank"]["Closed"], "1");
  EXPECT_EQ(xt.Fields(1).DataType(), ftInteger);
  EXPECT_EQ(xt.GetCaption(), "_OWNER by _STATUS");
}

TEST_F(CrosstabTest, SummariesSkipBlankValuesUnlessBlankAsZero) {
  // Record 4 is bob's only open one and its hours are null: its sum is empty, or 0 with blank as
  // zero, yet it still counts as 1 because a count looks at no summary value. An average of whole
  // numbers needs a float column, as (2 + 3) / 2 = 2.5 shows.
  struct TCase {
    XTabSummaryType Type;
    const char* Field;
    bool BlankAsZero;
    const char* BobOpen;   // bob's "Open" has one blank hours value
    const char* AnnOpen;   // 2 and 3 (costs 2.5 and 3.5)
    TFieldType ColumnType;
  } cases[] = {
      {xtSum, "_HOURS", false, "", "5", ftInteger},     {xtSum, "_HOURS", true, "0", "5", ftInteger},
      {xtAverage, "_HOURS", false, "", "2.5", ftFloat}, {xtMin, "_COST", false, "", "2.5", ftFloat},
      {xtMax, "_COST", false, "", "3.5", ftFloat},      {xtCount, "", false, "1", "2", ftInteger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.Type)) + " " + c.Field);
    TCrosstab xt;
    Define(xt, "_OWNER", "_STATUS", c.Type, c.Field);
    xt.SetBlankAsZero(c.BlankAsZero);
    ASSERT_TRUE(xt.Build()) << xt.LastError();
    auto grid = Grid(xt);
    EXPECT_EQ(grid["bob"]["Open"], c.BobOpen);
    EXPECT_EQ(grid["ann"]["Open"], c.AnnOpen);
    EXPECT_EQ(xt.FindField("C3__Open_")->DataType(), c.ColumnType);
  }
}

TEST_F(CrosstabTest, TotalsRowAndTotalsColumn) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS", xtSum, "_HOURS");
  xt.SetOptions(MakeAllColumns | ColumnTotals);
  xt.SetTotalsRow("Total");
  // The given name becomes the field name RowSum_, while the column's label reads "Totals". That
  // is why the grid is asked for "Totals" and FindField for "RowSum_".
  xt.SetTotalsColumn("RowSum");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  auto grid = Grid(xt);
  // Closed is 5 + 13 = 18. By rows, ann has 5 + 11 = 16, bob 5 and Blank 7 + 13 = 20, which gives
  // the same 41 in the corner as adding the columns.
  EXPECT_EQ(grid["Total"]["Closed"], "18");
  EXPECT_EQ(grid["Total"]["Open"], "5");
  EXPECT_EQ(grid["Total"]["Blank"], "11");
  EXPECT_EQ(grid["ann"]["Totals"], "16");
  EXPECT_EQ(grid["Blank"]["Totals"], "20");
  EXPECT_EQ(grid["Total"]["Totals"], "41");

  // Averages make no totals column.
  TCrosstab avg;
  Define(avg, "_OWNER", "_STATUS", xtAverage, "_HOURS");
  avg.SetTotalsColumn("RowSum");
  ASSERT_TRUE(avg.Build()) << avg.LastError();
  EXPECT_EQ(avg.FindField("RowSum_"), nullptr);
}

// The totals row stands last in the result's own order and under every
// sort, its own sum among the others included.
TEST_F(CrosstabTest, TheTotalsRowStaysLastUnderAnySort) {
  // These two make the row sums Tom 40, Blank 20, ann 16, bob 5 and zed 1, so the total is 82.
  // Sorted by value it would lead every descending sum, and by name it would stand between zed and
  // Tom.
  Add({8, "zed", "Open", 1, 1, 45000});
  Add({9, "Tom", "Hold", 40, 1, 45000});
  Source.Refresh();
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS", xtSum, "_HOURS");
  xt.SetOptions(ColumnTotals);
  xt.SetTotalsRow("Total");
  xt.SetTotalsColumn("RowSum");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  ASSERT_TRUE(xt.HasTotalsRow());
  auto rows = [&] {
    std::vector<std::string> texts;
    for (xt.First(); !xt.Eof(); xt.Next()) texts.push_back(xt.Fields(0).AsString());
    return texts;
  };
  // In the result's own order (its key's) "Total" would come before "ann".
  EXPECT_EQ(rows(), (std::vector<std::string>{"Blank", "Tom", "ann", "bob", "zed", "Total"}));
  struct TCase {
    const char* Sort;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"_OWNER Descending", {"zed", "Tom", "bob", "Blank", "ann", "Total"}},
      {"RowSum_ Descending", {"Tom", "Blank", "ann", "bob", "zed", "Total"}},
      {"RowSum_", {"zed", "bob", "ann", "Blank", "Tom", "Total"}},
      {"C2__Hold_ Descending", {"Tom", "Blank", "ann", "bob", "zed", "Total"}},
  };
  for (const TCase& c : cases) {
    xt.Sorts().Clear();
    const std::string sort = c.Sort;
    // Any text after a blank means descending. Without a blank, find gives npos and substr then
    // takes the whole text as the field name.
    const size_t blank = sort.find(' ');
    xt.Sorts().Add(sort.substr(0, blank));
    xt.SetSortDescending(sort.substr(0, blank), blank != std::string::npos);
    xt.ReapplyView();
    EXPECT_EQ(rows(), c.Rows) << c.Sort;
    xt.Last();
    EXPECT_TRUE(xt.IsTotalsRow()) << c.Sort;
    EXPECT_EQ(xt.FieldByName("RowSum_").AsInteger(), 82) << c.Sort;
  }
  // Without sorts and conditions it stays last too.
  xt.Sorts().Clear();
  xt.ReapplyView();
  EXPECT_EQ(rows().back(), "Total");
}

TEST_F(CrosstabTest, SourceConditionsApplyAndThePositionStays) {
  Source.FilterList().AddValue("_OWNER", "ann");
  // The same checks run with the source as an engine cursor and as a result list, since a build
  // must read and restore both.
  for (bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "result list" : "engine cursor");
    Source.SetSortOrFilter(scanned);
    Source.First();
    // On the second row, so that a build which merely went back to the first would be noticed.
    Source.Next();
    const std::string id = Source.FieldByName("ID_").AsString();
    TCrosstab xt;
    Define(xt, "_OWNER", "_STATUS");
    int before = 0, after = 0;
    bool disabledInBuild = false;
    xt.BeforeBuild.Add([&](TCrosstab&) { ++before; });
    xt.AfterBuild.Add([&](TCrosstab& c) {
      ++after;
      // Notes the state during the event itself: controls must be enabled again before AfterBuild
      // handlers run, not just after Build returns.
      disabledInBuild = c.ControlsDisabled();
    });
    ASSERT_TRUE(xt.Build()) << xt.LastError();
    EXPECT_EQ(xt.UsedRecords, 3);
    auto grid = Grid(xt);
    EXPECT_EQ(grid.size(), 1u);
    EXPECT_EQ(grid["ann"]["Open"], "2");
    EXPECT_EQ(Source.FieldByName("ID_").AsString(), id);
    // The build must leave no trace on the source: no restricted list of fields to read and no
    // crosstab mark on the row field.
    EXPECT_EQ(Source.ReadFields(), "");
    EXPECT_EQ(Source.FieldByName("_OWNER").Tag() & tgCrosstabField, 0);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(disabledInBuild);
    EXPECT_FALSE(xt.ControlsDisabled());
  }
}

TEST_F(CrosstabTest, BlankRowsOfANumberFieldMakeOneRow) {
  TCrosstab xt;
  Define(xt, "_PRIO", "_STATUS");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  int blankRows = 0, rows = 0;
  // A number field cannot hold the text "Blank", so its blank row is a null and is counted by
  // IsNull. The priorities 1, 2 and 3 and the blank one make four rows.
  for (xt.First(); !xt.Eof(); xt.Next(), ++rows) blankRows += xt.Fields(0).IsNull();
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(blankRows, 1);
}

TEST_F(CrosstabTest, DateColumnsSortAndAreNamedByTheirDay) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_DAY");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  // Blank first, then the days in date order; the times of a day fold.
  EXPECT_EQ(Names(xt), (std::vector<std::string>{"_OWNER", "Blank_", "C1__45000_", "C2__45001_", "C3__45002_"}));
  auto grid = Grid(xt);
  // The name holds the day number, the label the day as text. Records 1 and 2, at 45000.25 and
  // 45000.75, fold into one cell with 2.
  EXPECT_EQ(grid["ann"][DateToText(45000)], "2");
  EXPECT_EQ(grid["bob"][DateToText(45001)], "1");
}

TEST_F(CrosstabTest, NewValueUnderRememberedLayoutShowsAndCounts) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  xt.SetTotalsColumn("RowSum");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  xt.FieldByName("C2__Hold_").SetVisible(false);   // hidden by the user
  xt.FieldByName("C1__Closed_").SetIndex(1);
  // Remembered after both changes, Closed moved before Blank and Hold hidden, so the next build
  // has an order and a visibility to restore. A value the layout does not know goes last, even
  // after the totals column.
  xt.RememberColumnLayout();
  Add({8, "ann", "Assigned", 1, 1, 45000});
  Source.Refresh();
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  // "Assigned" renumbers the later names; they are still found by value.
  EXPECT_EQ(Names(xt),
            (std::vector<std::string>{"_OWNER", "C2__Closed_", "Blank_", "C4__Open_", "RowSum_", "C1__Assigned_"}));
  EXPECT_FALSE(xt.FieldByName("C3__Hold_").Visible());
  auto grid = Grid(xt);
  EXPECT_EQ(grid["ann"]["Assigned"], "1");
  EXPECT_EQ(grid["ann"]["Totals"], "4");   // Open 2, Blank 1, Assigned 1
}

TEST_F(CrosstabTest, MakeAllColumnsFromTheLookupValues) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  // Stands in for the lookup cache. It offers values for the status alone; false for another field
  // leaves that field to the values found in the records.
  xt.FindTableCache = [](TDataSet&, const std::string& field, std::vector<std::string>& values) {
    if (field != "_STATUS") return false;
    values = {"Open", "Rejected"};
    return true;
  };
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  // The number 4 shows that the list adds to the values found: Closed and Hold keep their columns
  // though the list lacks them. This check is needed because the grid gives empty text for a
  // missing column too.
  ASSERT_NE(xt.FindField("C4__Rejected_"), nullptr);
  auto grid = Grid(xt);
  EXPECT_EQ(grid.size(), 3u);   // no row for the unused value
  EXPECT_EQ(grid["ann"]["Rejected"], "");
}

TEST_F(CrosstabTest, ValuesWithQuotesAndBrackets) {
  Add({20, "cid", "[a]'b'", 1, 1, 45000});
  Source.Refresh();
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  EXPECT_EQ(Grid(xt)["cid"]["[a]'b'"], "1");
  ASSERT_NE(xt.FindField("C4__[a]'b'_"), nullptr);

  // A double quote cannot be part of a column name: a clear error, and the
  // last result stays.
  Add({21, "cid", "say \"hi\"", 1, 1, 45000});
  Source.Refresh();
  // The failed build must not touch the table of the one before, which is read again below.
  EXPECT_FALSE(xt.Build());
  EXPECT_NE(xt.LastError().find("double quote"), std::string::npos) << xt.LastError();
  EXPECT_EQ(Grid(xt)["cid"]["[a]'b'"], "1");
}

TEST_F(CrosstabTest, BadInputGivesAClearError) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  Source.Close();
  EXPECT_FALSE(xt.Build());
  EXPECT_EQ(xt.LastError(), "Inactive source table");
  Source.Open();
  Define(xt, "_OWNER", "_NOPE");
  EXPECT_FALSE(xt.Build());
  EXPECT_EQ(xt.LastError(), "Column field not found in the source: _NOPE");
  // The row and column fields are valid again here, so the error can come from the summary field
  // alone.
  Define(xt, "_OWNER", "_STATUS", xtSum, "_NOPE");
  EXPECT_FALSE(xt.Build());
  EXPECT_EQ(xt.LastError(), "Summary field not found in the source: _NOPE");
}

TEST_F(CrosstabTest, AtMost255Columns) {
  // Blank, Closed, Hold, Open and 251 more values make 255 columns.
  {
    // One transaction for all 251 inserts, instead of one for each.
    TTransaction transaction(*Db);
    // The temporary string lives until the end of the whole call, so the pointer is valid while
    // Add runs. The values v1000 to v1250 are all different, and the owner stays ann so that no
    // rows are added.
    for (int i = 0; i < 251; ++i) Add({100 + i, "ann", ("v" + std::to_string(1000 + i)).c_str(), 1, 1, 45000});
    transaction.Commit();
  }
  Source.Refresh();
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  // The limit is on value columns: 255 of them and the row field make 256 fields.
  EXPECT_EQ(xt.FieldCount(), 256);
  Add({99, "ann", "one more", 1, 1, 45000});
  Source.Refresh();
  EXPECT_FALSE(xt.Build());
  EXPECT_EQ(xt.LastError(), "Maximum of 255 columns exceeded. Attempted to create 256 columns.");
  EXPECT_EQ(xt.FieldCount(), 256);   // the last result stays
}

TEST_F(CrosstabTest, NoTableOrFolderLeftAfterClose) {
  std::string folder;
  {
    TCrosstab xt;
    Define(xt, "_OWNER", "_STATUS");
    ASSERT_TRUE(xt.Build());
    ASSERT_TRUE(xt.Build());   // a rebuild replaces the table
    folder = xt.ResultFolder();
    // A search from the end limited to position 0 tests whether the path starts with the temporary
    // folder.
    EXPECT_EQ(folder.rfind(PrivateTempFolder(), 0), 0u);
    EXPECT_EQ(xt.ResultDatabase().TableNames(), std::vector<std::string>{xt.TableName()});
    EXPECT_EQ(xt.TableName().rfind("Xtb", 0), 0u);
    EXPECT_TRUE(IsViewTableName(xt.TableName()));
    xt.DeleteTempTable();
    EXPECT_TRUE(xt.ResultDatabase().TableNames().empty());
    // Built once more so that the crosstab goes out of scope with a table in place; its destructor
    // then has to remove both table and folder.
    ASSERT_TRUE(xt.Build());
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(Db->TableNames(), std::vector<std::string>{"Log"});   // nothing beside the shared database
}

TEST_F(CrosstabTest, CopyFromTakesTheResultIntoItsOwnDatabase) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS", xtSum, "_HOURS");
  xt.SetTotalsColumn("RowSum");
  ASSERT_TRUE(xt.Build()) << xt.LastError();
  TCrosstab copy;
  ASSERT_TRUE(copy.CopyFrom(xt)) << copy.LastError();
  EXPECT_EQ(Grid(copy), Grid(xt));
  EXPECT_EQ(copy.UsedRecords, xt.UsedRecords);
  EXPECT_EQ(copy.ResultDatabase().TableNames(), std::vector<std::string>{copy.TableName()});
  ASSERT_NE(copy.SourceDataSet(), &Source);
  // With the original's table gone, the copy can rebuild only if it reads through a source of its
  // own.
  xt.DeleteTempTable();
  ASSERT_TRUE(copy.Build()) << copy.LastError();   // on its own source
  EXPECT_EQ(Grid(copy)["ann"]["Totals"], "16");

  TCrosstab fromClosed;
  // The original has a definition but no result at this point, so there is nothing to copy and the
  // records are summed afresh: ann's open hours are 2 + 3 = 5.
  ASSERT_TRUE(fromClosed.CopyFrom(xt)) << fromClosed.LastError();   // builds instead
  EXPECT_EQ(Grid(fromClosed)["ann"]["Open"], "5");
}

TEST_F(CrosstabTest, SaveToIniWritesAllOrNothing) {
  TCrosstab xt;
  Define(xt, "_OWNER", "_STATUS", xtSum, "_HOURS");
  ASSERT_TRUE(xt.Build());
  TIniMemo memo;
  memo.LoadFromText("[Other]\nA=1\n");
  ASSERT_TRUE(xt.SaveToIni(&memo)) << xt.LastError();
  EXPECT_EQ(memo.ReadString("Crosstab", "ColField", ""), "_STATUS");
  EXPECT_EQ(memo.ReadInteger("Crosstab", "SummaryType", -1), 1);
  EXPECT_EQ(memo.ReadString("Other", "A", ""), "1");

  // A title line that cannot be written fails the save: the memo stays.
  const std::string before = memo.SaveToText();
  // A changed value that could be written is set beside the one that cannot, so a half-finished
  // save would show up as a difference in the memo's text.
  xt.SetRowFieldName("_PRIO");
  xt.Sorts().Add("bad=sort");   // a key the store refuses, written last
  EXPECT_FALSE(xt.SaveToIni(&memo));
  EXPECT_NE(xt.LastError().find("Unable to save Crosstab information."), std::string::npos);
  EXPECT_EQ(memo.SaveToText(), before);
  EXPECT_FALSE(xt.SaveToIni(nullptr));
}

TEST_F(CrosstabTest, LoadFromIniRebuildsWithTheSavedLayout) {
  TIniMemo memo;
  memo.LoadFromText("");
  {
    // This crosstab is gone before the load, so everything checked below must come from the memo.
    TCrosstab xt;
    Define(xt, "_OWNER", "_STATUS", xtSum, "_HOURS");
    // Totals without MakeAllColumns, so the options checked after the load are these and not a
    // mix.
    xt.SetOptions(ColumnTotals);
    xt.SetTotalsRow("Total");
    ASSERT_TRUE(xt.Build()) << xt.LastError();
    xt.FieldByName("C2__Hold_").SetVisible(false);
    ASSERT_TRUE(xt.SaveToIni(&memo)) << xt.LastError();
  }
  // Given a database but neither a table name nor an Open: the load has to find the table in the
  // memo and open it.
  TFilterTable source;
  source.SetDatabase(Db);
  TCrosstab xt;
  xt.SetSourceDataSet(&source);
  ASSERT_TRUE(xt.LoadFromIni(&memo, nullptr)) << xt.LastError();
  EXPECT_EQ(xt.RowFieldName(), "_OWNER");
  EXPECT_EQ(xt.SummaryType(), xtSum);
  EXPECT_EQ(xt.Options(), unsigned(ColumnTotals));
  EXPECT_FALSE(xt.FieldByName("C2__Hold_").Visible());
  EXPECT_EQ(Grid(xt)["Total"]["Closed"], "18");
  EXPECT_FALSE(xt.ColumnLayout().empty());

  TIniMemo empty;
  empty.LoadFromText("");
  TCrosstab other;
  other.SetSourceDataSet(&source);
  EXPECT_FALSE(other.LoadFromIni(&empty, nullptr));
  // Checks the start of the message only, as the reason follows it.
  EXPECT_EQ(other.LastError().rfind("Unable to open Crosstab: ", 0), 0u) << other.LastError();
  EXPECT_FALSE(other.LoadFromIni(nullptr, nullptr));
}

}   // namespace
