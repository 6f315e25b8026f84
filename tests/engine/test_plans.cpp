// The plans of a cursor's pages: on every index, in both directions, under a
// range or not, with and without the statistics of a large table, each page
// walks the order's own index from the current row's place; it never sorts
// what it selects and never searches the range from its start again.
#include "EngineTestFolder.h"
#include "ItemsTable.h"

#include "engine/Database.h"
#include "engine/Table.h"

#include "../QueryPlans.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int Rows = 400;

class TPlanTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    {
      TSession session("fill");
      TDatabase& db = session.OpenDatabase("db", Folder.Path(), true);
      CreateItemsTable(db);
      TTransaction transaction(db);
      const std::vector<std::optional<std::string>> as = {std::nullopt, "a", "b", "B", "c"};
      for (int id = 1; id <= Rows; ++id) {
        const auto& a = as[size_t(id * 7 % 5)];
        db.ExecSQL(
            "INSERT INTO Items (Id, A, B, Name) VALUES (?, ?, ?, ?)",
            {id, a ? TValue(*a) : TValue(), id % 3 ? TValue(int64_t(id % 11)) : TValue(), "Item" + std::to_string(id)});
      }
      transaction.Commit();
      if (GetParam()) ForceLargeTableStatistics(db, 100000);
    }
    Session = std::make_unique<TSession>("plans");
    Db = &Session->OpenDatabase("db", Folder.Path());
  }

  TEngineTestFolder Folder;
  std::unique_ptr<TSession> Session;
  TDatabase* Db = nullptr;
};

std::string StatisticsName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithLargeTableStatistics" : "WithoutStatistics";
}

struct TWalkCase {
  const char* Name;
  std::string IndexName;
  std::string IndexFieldNames;
  TValues RangeStart, RangeEnd;   // no range when empty
  int Expected;                   // rows in the range
};

}   // namespace

TEST_P(TPlanTest, PagesWalkTheirIndexFromTheirPlace) {
  auto count = [&](const std::string& where) {
    return int(Db->QueryValue("SELECT COUNT(*) FROM Items" + where).AsInteger());
  };
  const std::vector<TWalkCase> cases = {
      {"the primary key", "", "", {}, {}, Rows},
      {"an index", "AB", "", {}, {}, Rows},
      {"a descending index", "ABDesc", "", {}, {}, Rows},
      {"index field names", "", "A;B", {}, {}, Rows},
      {"a range on one field", "AB", "", {"b"}, {"b"}, count(" WHERE A = 'b'")},
      {"a range without regard to case", "ABCase", "", {"b"}, {"b"}, count(" WHERE upper(A) = 'B'")},
      {"a range on every field", "AB", "", {"a", 1}, {"a", 1}, count(" WHERE A = 'a' AND B = 1")},
      {"a range of null", "AB", "", {TValue()}, {TValue()}, count(" WHERE A IS NULL")},
      {"a range of several values", "AB", "", {"a"}, {"b"}, count(" WHERE A BETWEEN 'a' AND 'b'")},
      {"a range on a descending index", "ABDesc", "", {"c"}, {"c"}, count(" WHERE A = 'c'")},
      {"a range of several values on a descending index",
       "ABDesc",
       "",
       {"b"},
       {"a"},
       count(" WHERE A BETWEEN 'a' AND 'b'")},
      {"a range of two-field keys",
       "AB",
       "",
       {"a", 3},
       {"b", 5},
       count(" WHERE (A = 'a' AND B >= 3) OR (A = 'b' AND (B <= 5 OR B IS NULL))")},
  };
  for (const auto& c : cases) {
    TTable table(Db);
    table.SetTableName("Items");
    if (!c.IndexFieldNames.empty())
      table.SetIndexFieldNames(c.IndexFieldNames);
    else
      table.SetIndexName(c.IndexName);
    table.Open();
    EXPECT_FALSE(table.OrderSQL().AccessPath.empty()) << c.Name;
    TStatementLog log(*Db);
    if (!c.RangeStart.empty()) table.SetRange(c.RangeStart, c.RangeEnd);
    int forward = 0;
    for (table.First(); !table.Eof(); table.Next()) ++forward;
    int backward = 0;
    for (table.Last(); !table.Bof(); table.Prior()) ++backward;
    EXPECT_EQ(forward, c.Expected) << c.Name;
    EXPECT_EQ(backward, c.Expected) << c.Name;
    table.MoveToRecNo(c.Expected / 2 + 1);
    EXPECT_EQ(table.RecNo(), c.Expected / 2 + 1) << c.Name;
    EXPECT_EQ(WalkPlanProblems(*Db, log), "") << c.Name;
  }
}

// A range holds its leading fields to one value: pages never look past it
// there, yet a key search from a key outside the range still finds its rows.
TEST_P(TPlanTest, ARangeKeepsItsKeySearches) {
  TTable table(Db);
  table.SetTableName("Items");
  table.SetIndexName("ABCase");
  table.Open();
  table.SetRange({"b"}, {"b"});
  table.FindNearest({"a"});
  ASSERT_FALSE(table.Eof());
  EXPECT_EQ(UpperCase(table.FieldByName("A").AsString()), "B");
  EXPECT_TRUE(table.FieldByName("B").IsNull());   // null sorts first
  table.FindNearest({"b", 5});
  EXPECT_EQ(table.FieldByName("B").AsInteger(), 5);
  EXPECT_EQ(table.OrderSQL().FixedFields, 1u);
  EXPECT_EQ(table.OrderSQL().AccessPath, " INDEXED BY \"Items$ABCase\"");
}

// An order no index keeps has no way to name: it is the only one that sorts.
TEST_P(TPlanTest, OnlyAnOrderWithoutAnIndexHasNoWay) {
  TTable table(Db);
  table.SetTableName("Items");
  table.SetIndexFieldNames("Name");
  table.Open();
  EXPECT_EQ(table.OrderSQL().AccessPath, "");
  table.SetIndexName("");
  EXPECT_EQ(table.OrderSQL().AccessPath, " NOT INDEXED");
}

// The way of an order is found once while the schema stays: the next table
// on the order reads no catalog for it, and an index made or dropped since
// gives the order its new way.
TEST_P(TPlanTest, AnOrdersWayIsFoundAgainOnlyWhenTheSchemaChanges) {
  auto wayOf = [&](size_t& catalogReads) {
    TStatementLog log(*Db);
    TTable table(Db);
    table.SetTableName("Items");
    table.SetIndexFieldNames("Name");
    table.Open();
    const std::string way = table.OrderSQL().AccessPath;
    catalogReads = 0;
    for (const auto& sql : log.Texts()) catalogReads += sql.find("pragma_index_") != std::string::npos;
    return way;
  };
  size_t reads = 0;
  EXPECT_EQ(wayOf(reads), "");
  EXPECT_EQ(wayOf(reads), "");
  EXPECT_EQ(reads, 0u);
  Db->AddIndex("Items", {"ByName", "Name", 0});
  EXPECT_EQ(wayOf(reads), " INDEXED BY \"Items$ByName\"");
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(wayOf(reads), " INDEXED BY \"Items$ByName\"");
  EXPECT_EQ(reads, 0u);
  Db->DeleteIndex("Items", "ByName");
  EXPECT_EQ(wayOf(reads), "");
}

// The planner's numbers of an index: none before statistics are gathered;
// after, the rows of the table and the rows per value of its leading fields.
TEST_P(TPlanTest, IndexStatisticsGiveTheRowsAndTheRowsPerValue) {
  const std::vector<int64_t> numbers = Db->IndexStatistics("Items", "AB");
  EXPECT_TRUE(Db->IndexStatistics("Items", "NoSuchIndex").empty());
  if (!GetParam()) {
    EXPECT_TRUE(numbers.empty());
    return;
  }
  ASSERT_EQ(numbers.size(), 3u);   // the rows, then per A, then per A and B
  EXPECT_EQ(numbers[0], int64_t(Rows) * 100000);
  EXPECT_EQ(numbers[1], int64_t(Rows) / 5 * 100000);   // five values of A, NULL among them
  EXPECT_GE(numbers[1], numbers[2]);
  EXPECT_GE(numbers[2], 1);
  // Kept until statistics are gathered again.
  Db->UpdateStatistics();
  EXPECT_EQ(Db->IndexStatistics("Items", "AB").front(), int64_t(Rows));
}

INSTANTIATE_TEST_SUITE_P(Statistics, TPlanTest, ::testing::Bool(), StatisticsName);
