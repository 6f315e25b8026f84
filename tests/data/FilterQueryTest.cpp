// The filtered table on an SQL server, through the SQLite ODBC driver: the
// scan's filter query, counts and the highest id under a range, changes by
// another connection, and query mode's navigation by id and its pages.
#include "data/FilterTable.h"
#include "../SqliteOdbc.h"

#include "data/Crosstab.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

struct TTaskRow {
  int Id;
  const char* Title;
  const char* Owner;
  int Priority;
};

// Ids with holes (no 5, no 13) so id order and counting differ.
const TTaskRow TaskRows[] = {
    {1, "paint fence", "ann", 2},     {2, "Buy nails", "bob", 1},     {3, "call plumber", "ann", 3},
    {4, "Audit books", "O'Brien", 2}, {6, "email tenants", "ann", 1}, {7, "fix door", "bob", 2},
    {8, "Drain pool", "cid", 3},      {9, "mow lawn", "ann", 2},      {10, "Check roof", "bob", 1},
    {11, "order paint", "ann", 1},    {12, "water plants", "cid", 2}, {14, "book hall", "ann", 3},
    {15, "Replace bulbs", "bob", 2},  {16, "sweep yard", "ann", 2},   {17, "test alarm", "cid", 1},
    {18, "clean gutters", "ann", 1},  {19, "Wash car", "bob", 3},     {20, "inspect lift", "ann", 2},
    {21, "move desks", "cid", 2},     {22, "label keys", "ann", 1},   {23, "Trim hedge", "bob", 2},
    {24, "oil hinges", "ann", 3},     {25, "count chairs", "cid", 1}, {26, "file permits", "ann", 2},
};

class FilterQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SetUpSqliteOdbc(Folder.Path())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    // The Oracle forms of the conditions are the ones SQLite also speaks.
    SetServerKind(1);
    Db = &Session.OpenODBCDatabase("Server", Attributes());
    Db->ExecSQL(
        "CREATE TABLE Tasks (Id INTEGER NOT NULL PRIMARY KEY, Title VARCHAR(40), Owner VARCHAR(20), "
        "Priority INTEGER, Note TEXT)");
    Db->ExecSQL("CREATE INDEX ByOwner ON Tasks (Owner, Id)");
    Db->ExecSQL("CREATE TABLE Changes (ReqId INTEGER, ChgNo INTEGER NOT NULL PRIMARY KEY)");
    for (const auto& row : TaskRows)
      Db->ExecSQL("INSERT INTO Tasks (Id, Title, Owner, Priority, Note) VALUES (?, ?, ?, ?, ?)",
                  {row.Id, row.Title, row.Owner, row.Priority, std::string("note of ") + row.Title});
    Table.SetDatabase(Db);
    Table.SetTableName("Tasks");
  }
  void TearDown() override { SetServerKind(0); }

  std::vector<std::pair<std::string, std::string>> Attributes() {
    return {{"DRIVER", "KestroSQLite"}, {"Database", Folder.File("server.db")}};
  }

  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(int(Table.FieldByName("Id").AsInteger()));
    return ids;
  }

  // The ids of the browse query's rows, in the order it holds them.
  std::vector<int> PageIds() {
    std::vector<int> ids;
    TFilterQuery* browse = Table.BrowseQuery();
    if (!browse || !browse->Active()) return ids;
    for (browse->First(); !browse->Eof(); browse->Next()) ids.push_back(int(browse->FieldByName("Id").AsInteger()));
    return ids;
  }

  TDataTestFolder Folder;
  TSession Session{"Odbc"};
  TDatabase* Db = nullptr;
  TFilterTable Table{nullptr};
};

// ---- The scan's filter query ------------------------------------------------

TEST_F(FilterQueryTest, ScanSelectsOnTheServerAndSortsOnTheClient) {
  Table.FilterList().AddValue("Owner", "ann");
  Table.Sorts().Add("Title");
  Table.SetSortOrFilter(true);
  Table.Open();
  // Titles without regard to case.
  EXPECT_EQ(Ids(), (std::vector<int>{14, 3, 18, 6, 26, 20, 22, 9, 24, 11, 1, 16}));
  const std::string& sql = Table.ScanSQL();
  EXPECT_NE(sql.find("Owner"), std::string::npos) << sql;
  EXPECT_NE(sql.find(" WHERE "), std::string::npos) << sql;
  EXPECT_EQ(sql.find("Note"), std::string::npos) << "a memo nobody tests travels: " << sql;
  EXPECT_EQ(Table.ResultCount(), 12);
}

TEST_F(FilterQueryTest, QuotedValuesAndRangesReachTheServerSafely) {
  Table.FilterList().AddValue("Owner", "O'Brien");
  Table.SetSortOrFilter(true);
  Table.Open();
  EXPECT_EQ(Ids(), (std::vector<int>{4}));
  Table.Close();
  Table.FilterList().Clear();
  Table.FilterList().AddRange("Priority", "2", "3");
  Table.Sorts().Add("Priority");
  Table.Open();
  const std::vector<int> ids = Ids();
  ASSERT_EQ(ids.size(), 16u);
  EXPECT_EQ(ids.front(), 1);   // priority 2, lowest id first
  EXPECT_EQ(ids.back(), 24);   // priority 3, highest id last
}

TEST_F(FilterQueryTest, ChangesOfAnotherConnectionComeIntoTheList) {
  TTable changes(Db);
  changes.SetTableName("Changes");
  Table.SetChangeTable(&changes);
  Table.SetChangeFieldName("ChgNo");
  Table.FilterList().AddValue("Owner", "cid");
  Table.Sorts().Add("Title");
  Table.SetSortOrFilter(true);
  Table.Open();
  ASSERT_EQ(Ids(), (std::vector<int>{25, 8, 21, 17, 12}));
  int64_t number = 0;
  std::vector<int64_t> changed;
  Table.GetChangedIDs(changed, number);

  TSession otherSession{"Other"};
  TDatabase& other = otherSession.OpenODBCDatabase("OtherServer", Attributes());
  other.ExecSQL("UPDATE Tasks SET Owner = 'cid', Title = 'aaa first' WHERE Id = 2");
  other.ExecSQL("UPDATE Tasks SET Owner = 'ann' WHERE Id = 17");
  other.ExecSQL("INSERT INTO Changes (ReqId, ChgNo) VALUES (2, 1), (17, 2)");
  Table.GetChangedIDs(changed, number);
  EXPECT_EQ(changed, (std::vector<int64_t>{2, 17}));
  EXPECT_TRUE(Table.ApplyChangedIDs(changed));
  EXPECT_EQ(Ids(), (std::vector<int>{2, 25, 8, 21, 12}));
}

// ---- The SQL texts ----------------------------------------------------------------

TEST_F(FilterQueryTest, RangeConditionsInBothDialects) {
  Table.SetIndexName("ByOwner");
  Table.Open();
  TStringList lines;
  struct TCase {
    int Kind;
    const char* Line;
    const char* Where;
  } cases[] = {
      {0, "Owner=ann=bob", "( Owner >= 'ann' AND Owner <= 'bob' )"},
      {0, "Owner=ann=ann", "( Owner = 'ann' )"},
      {0, "Owner==Z", "( Owner >= '' AND Owner <= 'Z' )"},
      {1, "Owner==Z", ""},   // Oracle's open range: no condition
      {1, "Owner=x'y=x'y", "( Owner = 'x''y' )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    SetServerKind(c.Kind);
    lines.Clear();
    lines.Add(c.Line);
    Table.SetRangeLines(&lines);
    Table.SetRangeActive(true);
    std::string where;
    Table.RangeSQLWhere(where);
    EXPECT_EQ(where, c.Where);
  }
  // A line for the second index field only: the first takes its blank test.
  SetServerKind(0);
  lines.Clear();
  lines.Add("Id=3=9");
  Table.SetRangeLines(&lines);
  std::string where;
  Table.RangeSQLWhere(where);
  EXPECT_EQ(where, "(Owner is NULL ) AND \r( Id >= 3 AND Id <= 9 )");
  // A number field never takes text.
  lines.Clear();
  lines.Add("Owner=a=b");
  lines.Add("Id=1=2 OR 1=1");
  Table.SetRangeLines(&lines);
  EXPECT_ANY_THROW(Table.RangeSQLWhere(where));
}

TEST_F(FilterQueryTest, CountAndHighestIdFollowTheRange) {
  Table.SetIndexName("ByOwner");
  Table.Open();
  EXPECT_EQ(Table.CountRecords(), 24);
  EXPECT_EQ(Table.MaxID(), 26);
  TStringList lines;
  lines.Add("Owner=bob=bob");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.ClearCountCache();
  EXPECT_EQ(Table.CountRecords(), 6);
  EXPECT_EQ(Table.MaxID(), 23);
  // Oracle without a range counts the ids above 0.
  Table.SetRangeActive(false);
  Table.ClearCountCache();
  EXPECT_EQ(Table.CountRecords(), 24);
}

// ---- Query mode -----------------------------------------------------------------

// Under a range, query mode's statements search the range's index: the
// count, the highest id, the pages of ids (in id order, which this index
// keeps after the owner), the moves and the pages fetched by their ids never
// read the table through nor sort what they find.
TEST_F(FilterQueryTest, QueryModeStatementsSearchTheRangesIndex) {
  Table.SetIndexName("ByOwner");
  Table.Open();
  TStringList lines;
  lines.Add("Owner=bob=bob");
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  Table.SetUseQuery(true);
  std::vector<std::string> texts;
  Db->SetStatementHook([&](const std::string& sql) { texts.push_back(sql); });
  Table.ClearCountCache();
  EXPECT_EQ(Table.CountRecords(), 6);
  Table.First();
  Table.LoadBrowsePage(3, true);
  EXPECT_EQ(PageIds(), (std::vector<int>{2, 7, 10}));
  Table.LoadBrowsePage(3, true);
  Table.Last();
  Table.MoveBy(-2);
  Db->SetStatementHook(nullptr);
  size_t checked = 0;
  for (const auto& sql : texts) {
    if (sql.rfind("Select", 0) != 0) continue;
    ++checked;
    TQuery explain(Db);
    explain.SetSQL("EXPLAIN QUERY PLAN " + sql);
    explain.Open();
    std::string plan;
    for (; !explain.Eof(); explain.Next()) plan += explain.Fields(3).AsString() + " | ";
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n  " << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n  " << plan;
  }
  EXPECT_GE(checked, 5u);
}

TEST_F(FilterQueryTest, QueryModeMovesByIds) {
  Table.Open();
  Table.SetUseQuery(true);
  ASSERT_TRUE(Table.NavigatesQuery());
  Table.First();
  EXPECT_EQ(Table.QueryRecNo(), 0);
  EXPECT_TRUE(Table.Bof());
  EXPECT_EQ(Table.FieldByName("Id").AsInteger(), 1);
  // Next goes on from the record shown.
  Table.Next();
  EXPECT_EQ(Table.QueryRecNo(), 2);
  EXPECT_EQ(Table.FieldByName("Id").AsInteger(), 2);
  Table.Prior();
  Table.Prior();
  EXPECT_EQ(Table.QueryRecNo(), 0);
  Table.Last();
  EXPECT_EQ(Table.QueryRecNo(), 26);
  EXPECT_TRUE(Table.Eof());
  // MoveBy follows its sign and skips the holes in the ids.
  EXPECT_EQ(Table.MoveBy(-3), -3);
  EXPECT_EQ(Table.QueryRecNo(), 23);
  EXPECT_FALSE(Table.Eof());
  Table.SetQueryRecNo(12);
  Table.MoveBy(2);
  EXPECT_EQ(Table.QueryRecNo(), 15);
  Table.MoveBy(-100);
  EXPECT_EQ(Table.QueryRecNo(), 0);
  Table.MoveBy(100);
  EXPECT_EQ(Table.QueryRecNo(), 26);
  // Bookmarks keep the browse position.
  const TFilterBookMarkRec mark = Table.GetBookmarkRec();
  Table.First();
  EXPECT_TRUE(Table.GotoBookmarkRec(mark));
  EXPECT_EQ(Table.QueryRecNo(), 26);
}

// Walked as a dataset, a query-mode table meets every record of its range
// once, in id order, forward and back, and each move puts the table on the
// record (not only the browse position).
TEST_F(FilterQueryTest, QueryModeWalksTheRecordsAsADataset) {
  Table.Open();
  Table.SetUseQuery(true);
  ASSERT_TRUE(Table.NavigatesQuery());
  std::vector<int> all;
  for (const auto& row : TaskRows) all.push_back(row.Id);
  EXPECT_EQ(Ids(), all);
  std::vector<int> back;
  for (Table.Last(); !Table.Bof(); Table.Prior()) back.push_back(int(Table.FieldByName("Id").AsInteger()));
  EXPECT_EQ(back, std::vector<int>(all.rbegin(), all.rend()));
  // Into a gap: the next record; MoveBy lands on the record of the id reached.
  Table.SetQueryRecNo(4);
  Table.Next();
  EXPECT_EQ(Table.QueryRecNo(), 5);
  EXPECT_EQ(Table.FieldByName("Id").AsInteger(), 6);
  EXPECT_EQ(Table.FieldByName("Title").AsString(), "email tenants");
  Table.MoveBy(2);
  EXPECT_EQ(Table.FieldByName("Id").AsInteger(), 8);
  // Under a range only the range's records.
  TStringList lines;
  lines.Add("Owner=cid=cid");
  Table.Close();
  Table.SetIndexName("ByOwner");
  Table.Open();
  Table.SetRangeLines(&lines);
  Table.SetRangeActive(true);
  EXPECT_EQ(Ids(), (std::vector<int>{8, 12, 17, 21, 25}));
}

// A page takes the table's order of its fields, those the field-list hook
// adds for calculated fields included.
TEST_F(FilterQueryTest, PagesTakeTheTablesFieldOrder) {
  Table.Open();
  Table.SetUseQuery(true);
  Table.FieldByName("Priority").SetIndex(2);   // Id, Title, Priority, Owner, Note
  Table.FieldByName("Title").SetVisible(false);
  FiltFieldListHook = [](TFilterTable&, TStringList& names, bool) { names.Add("Title"); };
  struct THookOff {
    ~THookOff() { FiltFieldListHook = nullptr; }
  } hookOff;
  Table.First();
  Table.LoadBrowsePage(3, true);
  TFilterQuery* page = Table.BrowseQuery();
  ASSERT_TRUE(page && page->Active());
  std::vector<std::string> own, shown;
  for (int i = 0; i < Table.FieldCount(); ++i)
    if (page->FindField(Table.Fields(i).FieldName())) own.push_back(Table.Fields(i).FieldName());
  for (int i = 0; i < page->FieldCount(); ++i) shown.push_back(page->Fields(i).FieldName());
  EXPECT_EQ(shown, own);
  EXPECT_EQ(shown, (std::vector<std::string>{"Id", "Title", "Priority", "Owner"}));
  ASSERT_NE(page->FindField("Title"), nullptr);
  EXPECT_FALSE(page->FieldByName("Title").Visible());
}

// A crosstab over a query-mode view on the server reads the records through
// one query of the fields it needs, under the view's range and conditions,
// and counts each record once.
TEST_F(FilterQueryTest, ACrosstabCountsEachRecordOnceThroughTheServersQuery) {
  SetPrivateUserFolder(Folder.Sub("private"));
  Table.Open();
  Table.SetUseQuery(true);
  struct TCase {
    const char* Owner;   // a condition on the owner, or none
    std::map<std::string, std::map<std::string, std::string>> Cells;
  };
  const TCase cases[] = {
      {nullptr,
       {{"ann", {{"1", "4"}, {"2", "5"}, {"3", "3"}}},
        {"bob", {{"1", "2"}, {"2", "3"}, {"3", "1"}}},
        {"cid", {{"1", "2"}, {"2", "2"}, {"3", "1"}}},
        {"O'Brien", {{"1", ""}, {"2", "1"}, {"3", ""}}}}},
      {"bob", {{"bob", {{"1", "2"}, {"2", "3"}, {"3", "1"}}}}},
  };
  for (const TCase& c : cases) {
    Table.FilterList().Clear();
    if (c.Owner) Table.FilterList().AddValue("Owner", c.Owner);
    std::vector<std::string> texts;
    Db->SetStatementHook([&](const std::string& sql) { texts.push_back(sql); });
    TCrosstab xt;
    xt.SetSourceDataSet(&Table);
    xt.SetRowFieldName("Owner");
    xt.SetColumnFieldName("Priority");
    xt.SetOptions(0);
    ASSERT_TRUE(xt.Build()) << xt.LastError();
    Db->SetStatementHook(nullptr);
    std::map<std::string, std::map<std::string, std::string>> cells;
    for (xt.First(); !xt.Eof(); xt.Next())
      for (int i = 1; i < xt.FieldCount(); ++i)
        cells[xt.Fields(0).AsString()][xt.Fields(i).DisplayLabel()] =
            xt.Fields(i).IsNull() ? "" : xt.Fields(i).AsString();
    EXPECT_EQ(cells, c.Cells) << (c.Owner ? c.Owner : "all");
    EXPECT_EQ(xt.UsedRecords, c.Owner ? 6 : 24);
    // One statement read the records: the fields needed, nothing whole.
    int reads = 0;
    for (const auto& sql : texts)
      if (sql.find("from Tasks") != std::string::npos && sql.find("Owner") != std::string::npos &&
          sql.find("Priority") != std::string::npos) {
        ++reads;
        EXPECT_EQ(sql.find("Note"), std::string::npos) << sql;
        if (c.Owner) {
          EXPECT_NE(UpperCase(sql).find("'BOB'"), std::string::npos) << sql;
        }
      }
    EXPECT_EQ(reads, 1);
  }
  SetPrivateUserFolder("");
}

TEST_F(FilterQueryTest, PagesComeByIdsInIdOrderOrResultOrder) {
  Table.Open();
  Table.SetUseQuery(true);
  Table.First();
  Table.LoadBrowsePage(20, true);
  std::vector<int> page = PageIds();
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(page.front(), 1);
  EXPECT_EQ(page.back(), 22);
  EXPECT_EQ(Table.QueryRecNo(), 22);
  EXPECT_TRUE(Table.PageIDs().empty());
  EXPECT_EQ(Table.BrowseQuery()->FindField("Note"), nullptr);   // no memos in a page
  // Backward from the last id.
  Table.Last();
  Table.LoadBrowsePage(3, false);
  EXPECT_EQ(PageIds(), (std::vector<int>{26, 25, 24}));

  // With a result list the page follows it from the position.
  Table.FilterList().AddValue("Owner", "bob");
  Table.Sorts().Add("Title");
  Table.SetSortOrFilter(true);
  ASSERT_EQ(Ids(), (std::vector<int>{2, 10, 7, 15, 23, 19}));
  Table.First();
  Table.LoadBrowsePage(4, true);
  EXPECT_EQ(Table.PageIDs(), (std::vector<int64_t>{2, 10, 7, 15}));
  EXPECT_EQ(Table.Pos(), 3);
  // An empty page leaves the browse query closed.
  Table.SetSortOrFilter(false);
  Table.SetQueryRecNo(27);
  Table.LoadBrowsePage(5, true);
  EXPECT_FALSE(Table.BrowseQuery()->Active());
}

TEST_F(FilterQueryTest, RecordQueryTakesOnlyIntegerIds) {
  Table.Open();
  Table.SetUseQuery(true);
  Table.PrepareRecordQuery();
  Table.OpenRecordQuery("7");
  EXPECT_EQ(Table.BrowseQuery()->FieldByName("Title").AsString(), "fix door");
  EXPECT_ANY_THROW(Table.OpenRecordQuery("7 OR 1=1"));
  Table.SetUseQuery(false);
  EXPECT_EQ(Table.BrowseQuery(), nullptr);
}

}   // namespace
