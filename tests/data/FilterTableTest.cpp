// The filtered table: the index-ordered view without a scan, typed sort
// orders, conditions in the scan's WHERE, ranges, the count cache on the data
// clock, navigation and record numbers on the result list, records deleted or
// changed by another user, bookmarks, progress and the dormant state.
#include "data/FilterTable.h"

#include "data/Shutdown.h"
#include "engine/Database.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>

namespace {

struct TItemRow {
  int Id;
  const char* Name;
  int64_t Big;
  double Amount;
  double Price;
  double Cost;
  int Flag;
  const char* Owner;
  const char* Due;
};

// Two dozen rows with values chosen for the sort orders below.
const TItemRow ItemRows[] = {
    {1, "delta", 5, 2.5, 10.25, 3, 0, "ann", "03/01/2024"},
    {2, "Alpha", -3000000000LL, -1.5, 9.99, -2, 1, "bob", "12/31/2023"},
    {3, "charlie", 7, 0, 10.5, 0, 0, "Ann", "later"},
    {4, "Bravo", 3000000000LL, 100, 0.01, 1.5, 2, "cid", "01/15/2024"},
    {5, "alpha", -7, -100, 1000, -0.5, 0, "bob", "11/02/2023"},
    {6, "echo", 0, 0.001, 10.24, 2, 0, "ann", ""},
    {7, "Foxtrot", 2147483648LL, -0.001, 5, 10, 1, "dee", "02/29/2024"},
    {8, "golf", -2147483649LL, 1e10, 5, -10, 0, "cid", "01/01/2024"},
    {9, "hotel", 42, -1e10, 7.5, 7.25, 0, "ann", "early"},
    {10, "India", 42, 3.25, 7.5, 7.5, 3, "bob", "06/30/2023"},
    {11, "juliett", 100, 3.5, 0, 0.25, 0, "eve", "07/04/2023"},
    {12, "Kilo", -1, -3.5, -5, -0.25, 0, "ann", "09/09/2023"},
    {13, "lima", 1, 8, 2, 4, 0, "dee", "10/10/2023"},
    {14, "mike", 2, -8, 3, -4, 1, "eve", "08/08/2023"},
    {15, "November", 3, 9, 4, 5, 0, "cid", "05/05/2023"},
    {16, "oscar", 4, -9, 6, -5, 0, "bob", "04/04/2023"},
    {17, "papa", 6, 12, 8, 6, 0, "ann", "03/03/2023"},
    {18, "Quebec", 8, -12, 11, -6, 0, "dee", "02/02/2023"},
    {19, "romeo", 9, 15, 12, 8, 0, "eve", "01/01/2023"},
    {20, "sierra", 10, -15, 13, -8, 0, "cid", "12/12/2022"},
    {21, "tango", 11, 20, 14, 9, 0, "bob", "11/11/2022"},
    {22, "Uniform", 12, -20, 15, -9, 0, "ann", "10/10/2022"},
    {23, "victor", 13, 25, 16, 11, 0, "eve", "09/09/2022"},
    {24, "whiskey", 14, -25, 17, -11, 0, "dee", "08/08/2022"},
};

class FilterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Items",
                    {{"ID_", ftInteger, 0, true},
                     {"Name_", ftString, 10},
                     {"Big_", ftInteger},
                     {"Amount_", ftFloat},
                     {"Price_", ftCurrency},
                     {"Cost_", ftBCD},
                     {"Flag_", ftSmallint},
                     {"Owner_", ftString, 8},
                     {"Due_", ftString, 12},
                     {"Memo_", ftMemo},
                     {"Data_", ftBlob}},
                    {{"", "ID_", ixPrimary | ixUnique}, {"OwnerIdx", "Owner_;ID_", ixCaseInsensitive}});
    TTransaction transaction(*Db);
    for (const auto& row : ItemRows)
      Db->ExecSQL(
          "INSERT INTO Items (ID_, Name_, Big_, Amount_, Price_, Cost_, Flag_, Owner_, Due_, Memo_, Data_) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {row.Id, row.Name, row.Big, row.Amount, row.Price, row.Cost, row.Flag, row.Owner, row.Due,
           std::string("note ") + row.Name, TBytes{std::string("\x01\x02", 2)}});
    transaction.Commit();
    Table.SetTableName("Items");
  }
  void TearDown() override {
    ScanTerminatingHook = nullptr;
    SetShutdownClock(nullptr);
  }

  // The ids in navigation order, walked with First and Next.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(int(Table.FieldByName("ID_").AsInteger()));
    return ids;
  }
  int CurrentId() { return int(Table.FieldByName("ID_").AsInteger()); }

  // Another user's connection to the same database.
  TDatabase& Other() {
    if (!FOther) FOther = &OtherSession.OpenDatabase("Other", Folder.Path());
    return *FOther;
  }

  TDataTestFolder Folder;
  TSession Session;
  TSession OtherSession;
  TDatabase* Db = nullptr;
  TDatabase* FOther = nullptr;
  TFilterTable Table{nullptr};

  void BindTable() { Table.SetDatabase(Db); }
};

// ---- The index-ordered view --------------------------------------------

TEST_F(FilterTableTest, IndexOrderedViewWithoutConditionsNeverScans) {
  BindTable();
  Table.SetIndexName("OwnerIdx");
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Table.ScanPages(), 0);
  EXPECT_TRUE(Table.ScanSQL().empty());
  EXPECT_FALSE(Table.NavigatesResults());
  // The engine's own order (owner without regard to case, then id).
  std::vector<int> ids = Ids();
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids.front(), 1);   // ann
  EXPECT_EQ(ids[1], 3);        // Ann
  // Positioned moves and record numbers come from the engine's cursor.
  Table.SetRecNo(10);
  EXPECT_EQ(Table.RecNo(), 10);
  Table.SetRecNo(3);
  EXPECT_EQ(Table.RecNo(), 3);
  Table.SetRecNo(24);
  EXPECT_EQ(Table.RecNo(), 24);
  EXPECT_EQ(Table.RecNum(), 24);
  EXPECT_EQ(Table.ScanTotal(), 0);   // not even counted for a scan
}

TEST_F(FilterTableTest, PositionedMovesOnTheEngineCursorFollowItsOrderAndRange) {
  BindTable();
  Table.SetIndexName("OwnerIdx");
  TStringList lines;
  lines.Add("Owner_=Ann=CID");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.Open();
  const std::vector<int> ids = Ids();   // ann and Ann, bob, cid; by id within each
  ASSERT_EQ(ids.size(), 16u);
  for (int recNo : {9, 1, 16, 2, 7, 15, 8}) {
    Table.SetRecNo(recNo);
    EXPECT_EQ(CurrentId(), ids[size_t(recNo - 1)]) << recNo;
    EXPECT_EQ(Table.RecNo(), recNo) << recNo;
  }
  Table.Next();
  EXPECT_EQ(CurrentId(), ids[8]);
}

TEST_F(FilterTableTest, GotoRecNoReachesARecordAtOnceAndSaysWhenThereIsNone) {
  BindTable();
  for (const bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "the result list" : "the engine's cursor");
    Table.Close();
    Table.ClearSorts();
    if (scanned) Table.Sorts().Add("Name_");
    Table.SetSortOrFilter(scanned);
    Table.Open();
    ASSERT_EQ(Table.NavigatesResults(), scanned);
    const std::vector<int> ids = Ids();
    ASSERT_EQ(ids.size(), 24u);
    for (int recNo : {24, 1, 23, 12, 2, 13, 22}) {
      EXPECT_TRUE(Table.GotoRecNo(recNo)) << recNo;
      EXPECT_EQ(CurrentId(), ids[size_t(recNo - 1)]) << recNo;
      EXPECT_FALSE(Table.Eof()) << recNo;
      // The next record follows as from any other move.
      Table.Next();
      if (recNo < 24) {
        EXPECT_EQ(CurrentId(), ids[size_t(recNo)]) << recNo;
      } else {
        EXPECT_TRUE(Table.Eof());
      }
    }
    EXPECT_FALSE(Table.GotoRecNo(25));
    EXPECT_TRUE(Table.Eof());
    EXPECT_EQ(CurrentId(), ids.back());
    EXPECT_FALSE(Table.GotoRecNo(0));
    EXPECT_EQ(CurrentId(), ids.front());
    // An empty view has no first record.
    Table.Close();
    Table.FilterList().AddRange("ID_", "100", "200");
    Table.SetSortOrFilter(true);
    Table.Open();
    EXPECT_FALSE(Table.GotoRecNo(1));
    EXPECT_TRUE(Table.Eof());
    Table.FilterList().Clear();
  }
}

TEST_F(FilterTableTest, EnsureScannedAndReapplyViewScanOnlyWhenThereIsSomethingToDo) {
  BindTable();
  Table.Open();
  EXPECT_FALSE(Table.EnsureScanned());
  Table.Sorts().Add("Big_");
  EXPECT_TRUE(Table.EnsureScanned());
  EXPECT_TRUE(Table.SortOrFilter());
  EXPECT_EQ(Table.ResultCount(), 24);
  EXPECT_FALSE(Table.EnsureScanned());   // scanned since opening
  TStringList lines;
  lines.Add("ID_=3=5");
  Table.SetRangeLines(&lines);
  Table.Sorts().Clear();
  Table.FilterList().AddRange("Amount_", "-1000", "1000");
  Table.ReapplyView();
  EXPECT_TRUE(Table.RangeActive());
  EXPECT_EQ(Ids(), (std::vector<int>{3, 4, 5}));
  Table.FilterList().Clear();
  Table.SetRangeLines(nullptr);
  Table.ReapplyView();
  EXPECT_FALSE(Table.RangeActive());
  EXPECT_FALSE(Table.SortOrFilter());
  EXPECT_EQ(Table.RecordCount(), 24);
}

TEST_F(FilterTableTest, AViewOpenedWithoutItsScanScansWhenEnsured) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.SetScanAtOpen(false);
  int scans = 0;
  Table.AfterScan.Add([&](TFilterTable&) { ++scans; });
  Table.Open();
  EXPECT_EQ(scans, 0);
  EXPECT_TRUE(Table.SortOrFilter());
  EXPECT_FALSE(Table.NavigatesResults());
  EXPECT_EQ(CurrentId(), 1);   // the engine's first row
  EXPECT_EQ(Table.RecNum(), 24);
  EXPECT_TRUE(Table.EnsureScanned());
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(CurrentId(), 2);   // Alpha
  Table.Close();
  Table.SetScanAtOpen(true);
  Table.Open();
  EXPECT_EQ(scans, 2);
}

TEST_F(FilterTableTest, ACountedWalkOfTheCallerDrivesTheProgressEvents) {
  BindTable();
  Table.Open();
  int starts = 0, changes = 0, startTotal = -1;
  Table.OnPercentStart.Add([&](TFilterTable& table) {
    ++starts;
    startTotal = table.ScanTotal();
  });
  Table.OnPercentChange.Add([&](TFilterTable&) { ++changes; });
  Table.SetScanning(true);
  Ids();
  Table.SetScanning(false);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(startTotal, 24);   // the walk's total is the view's records
  EXPECT_EQ(changes, 24);
  EXPECT_EQ(Table.ScanCount(), 24);
}

// ---- Sort orders ----------------------------------------------------------

struct TSortCase {
  const char* Sorts;   // ";"-separated
  std::vector<int> Ids;
};

TEST_F(FilterTableTest, SortsCompareTypedValues) {
  BindTable();
  const TSortCase cases[] = {
      // Integers beyond 32 bits and below zero.
      {"Big_", {2, 8, 5, 12, 6, 13, 14, 15, 16, 1, 17, 3, 18, 19, 20, 21, 22, 23, 24, 9, 10, 11, 7, 4}},
      // Floats by value with their sign, zero among them.
      {"Amount_", {9, 5, 24, 22, 20, 18, 16, 14, 12, 2, 7, 3, 6, 1, 10, 11, 13, 15, 17, 19, 21, 23, 4, 8}},
      // Currency, ties by id.
      {"Price_", {12, 11, 4, 13, 14, 15, 7, 8, 16, 9, 10, 17, 2, 6, 1, 3, 18, 19, 20, 21, 22, 23, 24, 5}},
      // BCD.
      {"Cost_", {24, 8, 22, 20, 18, 16, 14, 2, 5, 12, 3, 11, 4, 6, 1, 13, 15, 17, 9, 10, 19, 21, 7, 23}},
      // Texts without regard to case; equal texts by id.
      {"Name_", {2, 5, 4, 3, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      // Two fields: owner (case ignored), then amount.
      {"Owner_;Amount_", {9, 22, 12, 3, 6, 1, 17, 5, 16, 2, 10, 21, 20, 15, 4, 8, 24, 18, 7, 13, 14, 11, 19, 23}},
      // A smallint is a flag: the non-zero ones first, then by id.
      {"Flag_", {2, 4, 7, 10, 14, 1, 3, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
  };
  for (const auto& c : cases) {
    Table.Close();
    Table.Sorts().Clear();
    for (const auto& name : SplitFieldNames(c.Sorts)) Table.Sorts().Add(name);
    Table.SetSortOrFilter(true);
    Table.Open();
    EXPECT_EQ(Ids(), c.Ids) << c.Sorts;
  }
}

TEST_F(FilterTableTest, ADescendingSortFieldTakesTheReverseOrderTiesStillByRisingId) {
  BindTable();
  struct TDescendingCase {
    const char* Sorts;        // ";"-separated
    const char* Descending;   // the fields of them marked descending
    std::vector<int> Ids;
  };
  const TDescendingCase cases[] = {
      // The id itself, the primary key: no tie part.
      {"ID_", "ID_", {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      // Integers: 9 and 10 share 42 and keep their id order.
      {"Big_", "Big_", {4, 7, 11, 9, 10, 24, 23, 22, 21, 20, 19, 18, 3, 17, 1, 16, 15, 14, 13, 6, 12, 5, 8, 2}},
      // Texts without regard to case: Alpha (2) and alpha (5) tie.
      {"Name_", "Name_", {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 1, 3, 4, 2, 5}},
      // A flag: the zero ones first now, each group by id.
      {"Flag_", "Flag_", {1, 3, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 2, 4, 7, 10, 14}},
      // Owner falling, amount rising within each owner.
      {"Owner_;Amount_", "Owner_", {14, 11, 19, 23, 24, 18, 7,  13, 20, 15, 4, 8,
                                    5,  16, 2,  10, 21, 9,  22, 12, 3,  6,  1, 17}},
      // Owner rising, amount falling within each owner.
      {"Owner_;Amount_", "Amount_", {17, 1, 6,  3,  12, 22, 9,  21, 10, 2,  16, 5,
                                     8,  4, 15, 20, 13, 7,  18, 24, 23, 19, 11, 14}},
  };
  for (const auto& c : cases) {
    Table.Close();
    Table.ClearSorts();
    for (const auto& name : SplitFieldNames(c.Sorts)) Table.Sorts().Add(name);
    for (const auto& name : SplitFieldNames(c.Descending)) Table.SetSortDescending(name, true);
    Table.SetSortOrFilter(true);
    Table.Open();
    EXPECT_EQ(Ids(), c.Ids) << c.Sorts << " falling on " << c.Descending;
  }
  // A record another user changes comes back in its falling place.
  Table.Close();
  Table.ClearSorts();
  Table.Sorts().Add("Name_");
  Table.SetSortDescending("Name_", true);
  Table.Open();
  Other().ExecSQL("UPDATE Items SET Name_ = 'zulu' WHERE ID_ = 1");
  ASSERT_TRUE(Table.ApplyChangedIDs({1}));
  const std::vector<int> ids = Ids();
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 24);
}

TEST_F(FilterTableTest, ASortDirectionGoesWithItsField) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.Sorts().Add("Owner_");
  Table.SetSortDescending("name_", true);   // the name without regard to case
  EXPECT_TRUE(Table.SortDescending("NAME_"));
  EXPECT_FALSE(Table.SortDescending("Owner_"));
  EXPECT_FALSE(Table.SortDescending("Big_"));   // not a sort field
  Table.SetSortDescending("Name_", false);
  EXPECT_FALSE(Table.SortDescending("Name_"));
  // Removed, a field comes back rising.
  Table.SetSortDescending("Name_", true);
  Table.RemoveSort("Name_");
  Table.Sorts().Add("Name_");
  EXPECT_FALSE(Table.SortDescending("Name_"));
  // Taken out of the list directly, it loses the mark at the next
  // SetSortOrFilter (the grid's header click).
  Table.SetSortDescending("Owner_", true);
  Table.Sorts().Clear();
  Table.SetSortOrFilter(false);
  Table.Sorts().Add("Owner_");
  EXPECT_FALSE(Table.SortDescending("Owner_"));
  // A mark given before the field is a sort counts once it is one, until then.
  Table.SetSortDescending("Big_", true);
  Table.Sorts().Add("Big_");
  EXPECT_TRUE(Table.SortDescending("Big_"));
  Table.ClearSorts();
  Table.Sorts().Add("Big_");
  EXPECT_FALSE(Table.SortDescending("Big_"));
}

TEST_F(FilterTableTest, TextsLongerThanTheDisplayWidthSortInFull) {
  Db->ExecSQL("UPDATE Items SET Name_ = 'abcdefghiz' WHERE ID_ = 1");
  Db->ExecSQL("UPDATE Items SET Name_ = 'ABCDEFGHIA' WHERE ID_ = 2");
  BindTable();
  Table.Sorts().Add("Name_");
  Table.Open();
  Table.FieldByName("Name_").SetDisplayWidth(3);
  Table.SetSortOrFilter(true);
  std::vector<int> ids = Ids();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);
}

TEST_F(FilterTableTest, DateTextsSortAsDatesBeforeOtherTexts) {
  BindTable();
  Table.Sorts().Add("Due_");
  Table.DateFields().Add("Due_");
  Table.SetSortOrFilter(true);
  Table.Open();
  std::vector<int> ids = Ids();
  // The empty text first, then the dates in date order, then the texts.
  const std::vector<int> expected = {6,  24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 10,
                                     11, 14, 12, 13, 5,  2,  8,  4,  7,  1,  9,  3};
  EXPECT_EQ(ids, expected);
}

// ---- Conditions in the scan ----------------------------------------------

TEST_F(FilterTableTest, ConditionsSelectInTheWhereAndReadOnlyNeededColumns) {
  BindTable();
  Table.FilterList().AddValue("Owner_", "ann");
  Table.FilterList().AddRange("Amount_", "-20", "3");
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.Open();
  // ann and Ann with -20 <= Amount <= 3, by name.
  EXPECT_EQ(Ids(), (std::vector<int>{3, 1, 6, 12, 22}));
  EXPECT_EQ(Table.RecordCount(), 5);
  EXPECT_EQ(Table.RecNum(), 5);
  EXPECT_EQ(Table.CountRecords(), 24);   // the count never reflects the conditions
  const std::string& sql = Table.ScanSQL();
  EXPECT_NE(sql.find("\"Owner_\""), std::string::npos) << sql;
  EXPECT_EQ(sql.find("ANN"), std::string::npos) << "values are bound: " << sql;
  EXPECT_EQ(sql.find("ann"), std::string::npos) << "values are bound: " << sql;
  EXPECT_EQ(sql.find("Memo_"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("Data_"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("Big_"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("SELECT *"), std::string::npos) << sql;
}

TEST_F(FilterTableTest, AMemoIsReadOnlyWhenAConditionTestsIt) {
  BindTable();
  Table.FilterList().AddValue("Memo_", "note k");
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Ids(), (std::vector<int>{12}));
  EXPECT_NE(Table.ScanSQL().find("\"Memo_\""), std::string::npos);
  EXPECT_EQ(Table.ScanSQL().find("Data_"), std::string::npos);
}

TEST_F(FilterTableTest, ScanReadsPageByPageWithoutRepeatingOrLosingRecords) {
  BindTable();
  Table.SetScanPageSize(5);
  Table.FilterList().AddRange("Big_", "-10", "1000000");
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Table.ScanPages(), 3);   // 24 records: 5, then 10, then the last 9 of a page of 20
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
}

// Conditions SQL cannot test (a calculated field, a field showing a text of
// its own) are tested on each record loaded whole: on every page, not only
// the first.
TEST_F(FilterTableTest, ConditionsTestedOnWholeRecordsHoldOnEveryPage) {
  struct TWholeRecordCase {
    const char* Name;
    std::function<void(TFilterTable&)> Prepare;   // on the open table, before the scan
    std::vector<int> Ids;
  };
  const TWholeRecordCase cases[] = {
      {"calculated", [](TFilterTable& table) { table.FilterList().AddRange("Neg_", "-7", "-3"); }, {3, 4, 5, 6, 7}},
      {"display text",
       [](TFilterTable& table) {
         table.FieldByName("Name_").OnGetText = [](TField& field, std::string& text, bool) {
           text = "n:" + field.AsString();
         };
         table.FilterList().AddAlternative("Owner_", "nobody");
         table.FilterList().AddAlternative("Name_", "N:A");
       },
       {2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFilterTable table(Db);
    table.SetTableName("Items");
    table.AddCalcField({"Neg_", ftInteger, 0, false, 0});
    table.OnCalcFields.Add([](TDataSet& d) { d.FieldByName("Neg_").SetAsInteger(-d.FieldByName("ID_").AsInteger()); });
    table.SetScanPageSize(5);
    table.Open();
    c.Prepare(table);
    table.SetSortOrFilter(true);
    EXPECT_GT(table.ScanPages(), 1);
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(int(table.FieldByName("ID_").AsInteger()));
    EXPECT_EQ(ids, c.Ids);
    EXPECT_EQ(table.RecNum(), int(c.Ids.size()));
  }
}

TEST_F(FilterTableTest, ARecordChangedByAnotherUserDuringTheScanIsListedOnce) {
  // The walk by rowid, and the walk of the index under a range (the index
  // holds every field the scan reads), where the records moved ahead of the
  // walk are met again; sorted, and in the key's order.
  const std::pair<const char*, const char*> cases[] = {{"", "Name_"}, {"Owner_=a=zzz", "Owner_"}, {"Owner_=a=zzz", ""}};
  for (const auto& [range, sort] : cases) {
    for (const auto& row : ItemRows)
      Other().ExecSQL("UPDATE Items SET Name_ = ?, Owner_ = ? WHERE ID_ = ?", {row.Name, row.Owner, row.Id});
    TFilterTable table(Db);
    table.SetTableName("Items");
    table.SetIndexName("OwnerIdx");
    table.SetScanPageSize(4);
    if (*sort) table.Sorts().Add(sort);
    table.FilterList().AddRange("ID_", "1", "24");
    if (*range) {
      TStringList lines;
      lines.Add(range);
      table.SetRangeLines(&lines);
      table.SetRangeActive(true);
    }
    int changes = 0;
    table.OnPercentChange.Add([&](TFilterTable& t) {
      if (t.ScanCount() != 2 && t.ScanCount() != 9) return;
      // Sort and index fields of records ahead of the walk move elsewhere.
      ++changes;
      Other().ExecSQL("UPDATE Items SET Name_ = 'aaa' || ID_, Owner_ = 'zzz' WHERE ID_ > ?", {t.ScanCount() + 3});
    });
    table.SetSortOrFilter(true);
    table.Open();
    EXPECT_EQ(changes, 2) << range;
    EXPECT_EQ(table.ScanSQL().find(" INDEXED BY ") != std::string::npos, *range != 0) << table.ScanSQL();
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(int(table.FieldByName("ID_").AsInteger()));
    EXPECT_EQ(ids.size(), 24u) << range;
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 24u) << range;
    EXPECT_TRUE(*sort || std::is_sorted(ids.begin(), ids.end())) << range;
  }
}

// ---- Ranges -----------------------------------------------------------------

TEST_F(FilterTableTest, RangeLinesLimitTheCursorTheScanAndTheCount) {
  BindTable();
  Table.SetIndexName("OwnerIdx");
  TStringList lines;
  lines.Add("Owner_=BOB=cid");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.Open();
  // Engine order under the range: bob then cid (case ignored), by id.
  EXPECT_EQ(Ids(), (std::vector<int>{2, 5, 10, 16, 21, 4, 8, 15, 20}));
  EXPECT_EQ(Table.CountRecords(), 9);
  // Conditions without sorts list the records by id, in whatever order the
  // walk of the range's index read them.
  Table.FilterList().AddRange("ID_", "1", "24");
  Table.SetSortOrFilter(true);
  EXPECT_NE(Table.ScanSQL().find(" INDEXED BY "), std::string::npos) << Table.ScanSQL();
  EXPECT_EQ(Ids(), (std::vector<int>{2, 4, 5, 8, 10, 15, 16, 20, 21}));
  lines.Clear();
  lines.Add("Owner_=ann=eve");   // five owners: five runs of ids
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.SetSortOrFilter(true);
  std::vector<int> all(24);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(Ids(), all);
  lines.Clear();
  lines.Add("Owner_=BOB=cid");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.FilterList().Clear();
  // The scan keeps the same range.
  Table.Sorts().Add("Big_");
  Table.SetSortOrFilter(true);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 8, 5, 15, 16, 20, 21, 10, 4}));
  EXPECT_EQ(Table.CountRecords(), 9);
  // The second field of the key: bob with ids up to 10.
  lines.Clear();
  lines.Add("Owner_=bob=bob");
  lines.Add("ID_=0=10");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.SetSortOrFilter(true);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 5, 10}));
  EXPECT_EQ(Table.CountRecords(), 3);
  // Changing the range keeps the cursor on the entry shown.
  Table.SetRecNo(2);
  Table.SetRangeActive(false);
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_EQ(Table.RecNo(), 2);
  Table.SetSortOrFilter(true);
  EXPECT_EQ(Table.RecordCount(), 24);
}

TEST_F(FilterTableTest, ARangeLineOnAMissingFieldIsRefused) {
  BindTable();
  Table.Open();
  TStringList lines;
  lines.Add("Nothing_=a=b");
  Table.SetRangeLines(&lines);
  try {
    Table.SetRangeActive(true);
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid Field Name: Nothing_");
  }
}

// ---- The count cache ----------------------------------------------------

TEST_F(FilterTableTest, TheCountIsKeptForThirtySecondsUnlessItIsZero) {
  TDateTime now = EncodeDateTime(2026, 3, 1, 10, 0, 0);
  SetShutdownClock([&] { return now; });
  BindTable();
  Table.Open();
  EXPECT_EQ(Table.CountRecords(), 24);
  Other().ExecSQL("INSERT INTO Items (ID_, Name_) VALUES (25, 'zulu')");
  now += 29.0 / 86400;
  EXPECT_EQ(Table.CountRecords(), 24);
  now += 2.0 / 86400;
  EXPECT_EQ(Table.CountRecords(), 25);
  Other().ExecSQL("DELETE FROM Items WHERE ID_ = 25");
  Table.ClearCountCache();
  EXPECT_EQ(Table.CountRecords(), 24);
  Table.SetUseCountCache(false);
  Other().ExecSQL("INSERT INTO Items (ID_, Name_) VALUES (25, 'zulu')");
  EXPECT_EQ(Table.CountRecords(), 25);
  // A count of 0 is never served from the cache.
  Table.SetUseCountCache(true);
  Other().ExecSQL("DELETE FROM Items");
  Table.ClearCountCache();
  EXPECT_EQ(Table.CountRecords(), 0);
  Other().ExecSQL("INSERT INTO Items (ID_, Name_) VALUES (1, 'one')");
  EXPECT_EQ(Table.CountRecords(), 1);
}

// ---- Navigation on the result list ---------------------------------------

TEST_F(FilterTableTest, NavigationAndRecordNumbersOnTheResultList) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.FilterList().AddRange("ID_", "1", "12");
  Table.SetSortOrFilter(true);
  Table.Open();
  // By name: 2 Alpha, 5 alpha, 4 Bravo, 3 charlie, 1 delta, 6 echo, 7, 8, 9, 10, 11, 12.
  Table.First();
  EXPECT_TRUE(Table.Bof());
  EXPECT_FALSE(Table.Eof());
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_EQ(Table.RecNo(), 1);
  EXPECT_EQ(DataSetRecNo(Table), 1);
  Table.Next();
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_FALSE(Table.Bof());
  EXPECT_EQ(Table.RecNo(), 2);
  Table.Last();
  EXPECT_EQ(CurrentId(), 12);
  EXPECT_EQ(Table.RecNo(), 12);
  Table.Next();
  EXPECT_TRUE(Table.Eof());
  EXPECT_EQ(CurrentId(), 12);
  // From past the end, Prior comes back onto the last entry.
  Table.Prior();
  EXPECT_FALSE(Table.Eof());
  EXPECT_EQ(CurrentId(), 12);
  Table.Prior();
  EXPECT_EQ(CurrentId(), 11);
  struct TMove {
    int Distance, Moved, Id, RecNo;
  };
  Table.First();
  for (const TMove& m : {TMove{3, 3, 3, 4}, TMove{-2, -2, 5, 2}, TMove{100, 10, 12, 12}, TMove{-100, -11, 2, 1}}) {
    EXPECT_EQ(Table.MoveBy(m.Distance), m.Moved) << m.Distance;
    EXPECT_EQ(CurrentId(), m.Id) << m.Distance;
    EXPECT_EQ(Table.RecNo(), m.RecNo) << m.Distance;
  }
  // Positioned moves.
  for (const auto& [recNo, id] : std::vector<std::pair<int, int>>{{6, 6}, {1, 2}, {12, 12}, {40, 12}, {0, 2}}) {
    Table.SetRecNo(recNo);
    EXPECT_EQ(CurrentId(), id) << recNo;
  }
  Table.SetRecNo(5);
  EXPECT_EQ(Table.RecNo(), 5);
  EXPECT_EQ(DataSetRecNo(Table), 5);
  // A search of the engine's cursor: the list's position follows it.
  ASSERT_TRUE(Table.Locate("ID_", {8}));
  EXPECT_EQ(Table.RecNo(), 8);
  Table.Next();
  EXPECT_EQ(CurrentId(), 9);
  ASSERT_TRUE(Table.Locate("ID_", {20}));   // not in the list: the position stays
  EXPECT_EQ(Table.RecNo(), 9);
}

TEST_F(FilterTableTest, RecordsDeletedByAnotherUserLeaveTheListWhenReached) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.FilterList().AddRange("ID_", "1", "8");
  Table.SetSortOrFilter(true);
  Table.Open();
  // 2 Alpha, 5 alpha, 4 Bravo, 3 charlie, 1 delta, 6 echo, 7 Foxtrot, 8 golf.
  Other().ExecSQL("DELETE FROM Items WHERE ID_ IN (4, 3, 7)");
  Table.First();
  Table.Next();
  Table.Next();   // onto 4 (gone) and 3 (gone): lands on 1
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(Table.ResultCount(), 6);
  EXPECT_EQ(Table.RecNo(), 3);
  Table.Last();
  Table.Prior();   // onto 7 (gone): back to 6
  EXPECT_EQ(CurrentId(), 6);
  EXPECT_EQ(Table.ResultCount(), 5);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 5, 1, 6, 8}));
}

TEST_F(FilterTableTest, DeletingTheCurrentRecordMovesOntoTheNextEntry) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.Open();
  Table.SetRecNo(3);   // 4 Bravo; 3 charlie follows
  Table.Delete();
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(Table.RecNo(), 3);
  EXPECT_EQ(Table.ResultCount(), 23);
  Table.Last();
  Table.Delete();   // 24 whiskey, the last: onto 23 victor
  EXPECT_EQ(CurrentId(), 23);
  EXPECT_FALSE(Table.Eof());
  EXPECT_EQ(Table.RecNo(), 22);
  EXPECT_EQ(Table.CountRecords(), 22);
}

TEST_F(FilterTableTest, EachScanReadsTheHighestChangeNumberFirst) {
  Db->CreateTable("Changes", {{"Change_ID_", ftInteger, 0, true}, {"ID_", ftInteger}},
                  {{"", "Change_ID_", ixPrimary | ixUnique}});
  Db->ExecSQL("INSERT INTO Changes VALUES (7, 1), (9, 2)");
  TTable changes(Db);
  changes.SetTableName("Changes");
  BindTable();
  Table.SetChangeTable(&changes);
  Table.SetChangeFieldName("change_id_");
  Table.Sorts().Add("Name_");
  bool changed = false;
  Table.OnPercentChange.Add([&](TFilterTable& t) {
    if (t.ScanCount() != 3 || changed) return;
    changed = true;
    Other().ExecSQL("INSERT INTO Changes VALUES (12, 3)");
  });
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Table.LastChange(), 9);   // the change during the scan is left to the poll
  Table.SetChangeFieldName("Missing_");
  EXPECT_THROW(Table.Scan(), EDBEngineError);
  EXPECT_FALSE(Table.Scanning());
  Table.SetChangeFieldName("Change_ID_");
  Table.Scan();
  EXPECT_EQ(Table.LastChange(), 12);
  EXPECT_EQ(Table.ResultCount(), 24);

  // The window's own save moves the mark on; the next scan reads it again.
  EXPECT_EQ(Table.LastChangeID(), 12);
  Other().ExecSQL("INSERT INTO Changes VALUES (13, 4)");
  Table.SetLastChangeID(13);
  EXPECT_EQ(Table.LastChange(), 13);
  Other().ExecSQL("INSERT INTO Changes VALUES (14, 5)");
  Table.Scan();
  EXPECT_EQ(Table.LastChangeID(), 14);
  // The rows-changed mark is the window's alone: no scan sets or clears it.
  EXPECT_FALSE(Table.RecordsChanged);
  Table.RecordsChanged = true;
  Table.Scan();
  EXPECT_TRUE(Table.RecordsChanged);
}

// ---- Bookmarks ---------------------------------------------------------------

TEST_F(FilterTableTest, BookmarksSurviveDeletesElsewhereAndReportADeletedRecord) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.Open();
  Table.SetRecNo(6);   // echo
  const TFilterBookMarkRec echo = Table.GetBookmarkRec();
  Table.SetRecNo(8);   // golf
  const TFilterBookMarkRec golf = Table.GetBookmarkRec();
  ASSERT_EQ(CurrentId(), 8);
  // Records before echo go, and navigation removes them from the list.
  Other().ExecSQL("DELETE FROM Items WHERE ID_ IN (2, 5, 8)");
  Ids();
  EXPECT_EQ(Table.ResultCount(), 21);
  ASSERT_TRUE(Table.GotoBookmarkRec(echo));
  EXPECT_EQ(CurrentId(), 6);
  EXPECT_EQ(Table.RecNo(), 4);
  EXPECT_FALSE(Table.GotoBookmarkRec(golf));
  EXPECT_EQ(CurrentId(), 6);
  // The engine's cursor, without a result list.
  Table.SetSortOrFilter(false);
  Table.First();
  const TFilterBookMarkRec first = Table.GetBookmarkRec();
  Table.Last();
  EXPECT_TRUE(Table.GotoBookmarkRec(first));
  EXPECT_EQ(CurrentId(), 1);
  Other().ExecSQL("DELETE FROM Items WHERE ID_ = 1");
  Table.Last();
  EXPECT_FALSE(Table.GotoBookmarkRec(first));
}

// ---- Progress, collisions, the end of the program -----------------------

TEST_F(FilterTableTest, ProgressEventsFollowTheScanAndASecondScanIsDropped) {
  BindTable();
  Table.Sorts().Add("Big_");
  Table.SetScanPageSize(7);
  int starts = 0, changes = 0, stops = 0, finished = 0, before = 0, after = 0, nested = 0;
  bool controlsDisabled = false;
  Table.BeforeScan.Add([&](TFilterTable&) { ++before; });
  Table.AfterScan.Add([&](TFilterTable&) { ++after; });
  Table.OnPercentStart.Add([&](TFilterTable& t) {
    ++starts;
    EXPECT_EQ(t.ScanTotal(), 24);
  });
  Table.OnPercentChange.Add([&](TFilterTable& t) {
    ++changes;
    controlsDisabled = controlsDisabled || t.ControlsDisabled();
    if (t.ScanCount() == 10) {
      ++nested;
      t.Scan();   // dropped: a scan of this table runs
    }
  });
  Table.OnPercentStop.Add([&](TFilterTable&) { ++stops; });
  Table.OnSortorFilter.Add([&](TFilterTable&) { ++finished; });
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(changes, 24 + 2);   // each record, at the start and at the end
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(controlsDisabled);
  EXPECT_FALSE(Table.ControlsDisabled());
  EXPECT_FALSE(Table.Scanning());
  EXPECT_EQ(Table.ResultCount(), 24);
  EXPECT_EQ(Table.ScanCount(), 24);
}

TEST_F(FilterTableTest, AProgramThatEndsStopsTheScanWithAnError) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetScanPageSize(5);
  Table.Open();
  int stops = 0;
  Table.OnPercentStop.Add([&](TFilterTable&) { ++stops; });
  ScanTerminatingHook = [&] { return Table.ScanCount() >= 7; };
  try {
    Table.SetSortOrFilter(true);
    ADD_FAILURE() << "the scan ran to its end";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_ABORTED);
  }
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(Table.Scanning());
  EXPECT_FALSE(Table.ControlsDisabled());
  ScanTerminatingHook = nullptr;
  Table.Close();
  EXPECT_FALSE(Table.Active());
}

// ---- Dormant -------------------------------------------------------------------

TEST_F(FilterTableTest, ADormantTableKeepsItsResultListAndPosition) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.SetDormant(true);   // ignored before the first opening
  EXPECT_FALSE(Table.Dormant());
  Table.Open();
  Table.SetRecNo(4);
  const TDateTime scanned = Table.ScanTime();
  const int pages = Table.ScanPages();
  Table.SetDormant(true);
  EXPECT_TRUE(Table.Dormant());
  EXPECT_FALSE(Table.Active());
  EXPECT_EQ(Table.ResultCount(), 24);
  Table.SetDormant(false);
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Table.ScanTime(), scanned);
  EXPECT_EQ(Table.ScanPages(), pages);
  EXPECT_EQ(Table.RecNo(), 4);
  EXPECT_EQ(CurrentId(), 3);
  Table.Close();
  EXPECT_EQ(Table.ResultCount(), 0);
}

// ---- Calculated sort fields ----------------------------------------------

TEST_F(FilterTableTest, CalculatedSortFieldsAreComputedOnTheWholeRecord) {
  BindTable();
  Table.AddCalcField({"Neg_", ftInteger, 0, false, 0});
  Table.OnCalcFields.Add([](TDataSet& d) { d.FieldByName("Neg_").SetAsInteger(-d.FieldByName("ID_").AsInteger()); });
  Table.Sorts().Add("Neg_");
  Table.FilterList().AddRange("ID_", "3", "7");
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Ids(), (std::vector<int>{7, 6, 5, 4, 3}));
}

}   // namespace

// ---- Paging by other primary keys ------------------------------------------

// Tables keyed by a case-insensitive text, by two fields, and by nothing (the
// rowid): small pages still list every record once, in the right order.
TEST(FilterTableKeys, PagesFollowAnyPrimaryKey) {
  struct TKeyCase {
    const char* Name;
    TIndexDefs Indexes;
  };
  const TKeyCase cases[] = {
      {"text key", {{"", "Code_", ixPrimary | ixUnique | ixCaseInsensitive}}},
      {"two fields", {{"", "Group_;Code_", ixPrimary | ixUnique}}},
      {"no key", {}},
  };
  const char* codes[] = {"b", "A", "c", "D", "e", "F", "g"};
  for (const auto& c : cases) {
    TDataTestFolder folder;
    TSession session;
    TDatabase& db = session.OpenDatabase("Keys", folder.Path(), true);
    db.CreateTable("Codes", {{"Code_", ftString, 10, true}, {"Group_", ftInteger, 0, true}, {"Rank_", ftInteger}},
                   c.Indexes);
    int rank = 0;
    for (const char* code : codes) db.ExecSQL("INSERT INTO Codes VALUES (?, ?, ?)", {code, rank % 2, 10 - rank++});
    TFilterTable table(&db);
    table.SetTableName("Codes");
    table.SetScanPageSize(2);
    table.Sorts().Add("Rank_");
    table.FilterList().AddRange("Rank_", "5", "9");
    table.SetSortOrFilter(true);
    table.Open();
    std::vector<std::string> seen;
    for (table.First(); !table.Eof(); table.Next()) seen.push_back(table.FieldByName("Code_").AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"F", "e", "D", "c", "A"})) << c.Name;
  }
}

// A table of a few thousand rows: a record far from the first is reached
// from the last row back or with one positioned read (on the result list
// directly), in a few statements, where stepping from the first row reads
// page after page.
TEST(FilterTableRows, AFarRecordIsReachedInAFewStatements) {
  TDataTestFolder folder;
  TSession session;
  TDatabase& db = session.OpenDatabase("Rows", folder.Path(), true);
  db.CreateTable("Rows", {{"ID_", ftInteger, 0, true}, {"Name_", ftString, 10}}, {{"", "ID_", ixPrimary | ixUnique}});
  constexpr int Rows = 3000;
  {
    TTransaction transaction(db);
    for (int id = 1; id <= Rows; ++id) db.ExecSQL("INSERT INTO Rows VALUES (?, ?)", {id, "row " + std::to_string(id)});
    transaction.Commit();
  }
  for (const bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "the result list" : "the engine's cursor");
    TFilterTable table(&db);
    table.SetTableName("Rows");
    if (scanned) {
      table.Sorts().Add("Name_");
      table.SetSortDescending("Name_", true);   // "row 999", "row 998", ..., "row 1"
    }
    table.SetSortOrFilter(scanned);
    table.Open();
    ASSERT_EQ(table.RecNum(), Rows);
    int statements = 0;
    db.SetStatementHook([&](const std::string&) { ++statements; });
    for (int recNo : {Rows - 19, Rows, Rows / 2, 2, Rows - 400}) {
      statements = 0;
      ASSERT_TRUE(table.GotoRecNo(recNo)) << recNo;
      const int expected = scanned ? (recNo == Rows ? 1 : recNo == 2 ? 998 : 0) : recNo;
      if (expected) {
        EXPECT_EQ(table.FieldByName("ID_").AsInteger(), expected) << recNo;
      }
      EXPECT_LE(statements, 3) << recNo;
      // The cursor's rows after it come with a statement or two (an entry of
      // the list reads its record alone).
      statements = 0;
      for (int i = 0; i < 19 && !table.Eof(); ++i) table.Next();
      if (!scanned) {
        EXPECT_LE(statements, 2) << recNo;
      }
    }
    if (!scanned) {
      // Stepping from the first row, as the list did, reads a page after
      // another (pages of 64 rows doubling up to 512, each a statement).
      table.First();
      statements = 0;
      table.MoveBy(Rows - 20);
      EXPECT_GE(statements, 8);
    }
    db.SetStatementHook(nullptr);
  }
}

namespace {

// Each move on the result list is one scroll for the table's listeners, with
// the record already current when they hear of it.
TEST_F(FilterTableTest, EachMoveOnTheResultListIsOneScroll) {
  BindTable();
  Table.Sorts().Add("Name_");
  Table.SetSortOrFilter(true);
  Table.Open();
  Table.First();
  int before = 0, after = 0, seenId = 0;
  Table.BeforeScroll.Add([&](TDataSet&) { ++before; });
  Table.AfterScroll.Add([&](TDataSet&) {
    ++after;
    seenId = CurrentId();
  });
  Table.Next();
  Table.Next();
  Table.Prior();
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(seenId, CurrentId());
}

}   // namespace
