// Table cursor: navigation through indexes with NULLs and duplicate keys,
// ranges, key search, locate, bookmarks, master-detail and refresh.
#include "EngineTestFolder.h"
#include "ItemsTable.h"
#include "RawSqlite.h"

#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct TRow {
  int Id;
  std::optional<std::string> A;
  std::optional<int> B;
  std::string Name;
};

// Index options of one case: the expected order is computed from these.
struct TOrderCase {
  std::string IndexName;
  std::string IndexFieldNames;
  bool Keyed = true;   // ordered by (A, B); otherwise by the field names or Id
  bool Desc = false;
  bool NoCase = false;
};

TValue AValue(const TRow& r) { return r.A ? TValue(*r.A) : TValue(); }
TValue BValue(const TRow& r) { return r.B ? TValue(int64_t(*r.B)) : TValue(); }

int CompareKeyPart(const TValue& a, const TValue& b, bool noCase) {
  if (a.IsNull() || b.IsNull()) return int(!a.IsNull()) - int(!b.IsNull());
  return CompareValues(a, b, noCase);
}

// Compares a row's (A, B) with a (partial) key, NULL first.
int CompareWithKey(const TRow& row, const TValues& key, const TOrderCase& c) {
  TValues values = {AValue(row), BValue(row)};
  for (size_t i = 0; i < key.size(); ++i) {
    int r = CompareKeyPart(values[i], key[i], c.NoCase);
    if (r != 0) return c.Desc ? -r : r;
  }
  return 0;
}

class TTableTest : public ::testing::Test {
 protected:
  TEngineTestFolder Folder;
  std::unique_ptr<TSession> Session;
  TDatabase* Db = nullptr;
  std::vector<TRow> Rows;

  void SetUp() override {
    Session = std::make_unique<TSession>("one");
    Db = &Session->OpenDatabase("db", Folder.Path(), true);
    CreateItemsTable(*Db);
    const std::vector<std::optional<std::string>> as = {std::nullopt, "a", "b", "B", "c"};
    const std::vector<std::optional<int>> bs = {std::nullopt, 1, 2};
    for (int id = 1; id <= 30; ++id) {
      TRow row{id, as[size_t(id * 7 % 5)], bs[size_t(id * 5 % 3)], "Item" + std::to_string(id) + (id % 2 ? "x" : "Y")};
      Rows.push_back(row);
      Db->ExecSQL("INSERT INTO Items (Id, A, B, Name) VALUES (?, ?, ?, ?)",
                  {row.Id, AValue(row), BValue(row), row.Name});
    }
  }

  std::vector<int> Expected(const TOrderCase& c, const std::optional<TValues>& start = {},
                            const std::optional<TValues>& end = {}) const {
    std::vector<TRow> rows;
    for (const auto& r : Rows)
      if ((!start || CompareWithKey(r, *start, c) >= 0) && (!end || CompareWithKey(r, *end, c) <= 0)) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow& x, const TRow& y) {
      if (!c.Keyed) {
        if (c.IndexFieldNames == "B" || c.IndexFieldNames == "B;Id") {
          int r = CompareKeyPart(BValue(x), BValue(y), false);
          if (r != 0) return r < 0;
        }
        return x.Id < y.Id;
      }
      int r = CompareWithKey(x, {AValue(y), BValue(y)}, c);
      if (r != 0) return r < 0;
      return x.Id < y.Id;
    });
    std::vector<int> ids;
    for (const auto& r : rows) ids.push_back(r.Id);
    return ids;
  }

  static int Id(TTable& t) { return int(t.FieldByName("Id").AsInteger()); }

  static std::vector<int> Forward(TTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(Id(t));
    return ids;
  }
  static std::vector<int> Backward(TTable& t) {
    std::vector<int> ids;
    for (t.Last(); !t.Bof(); t.Prior()) ids.push_back(Id(t));
    return ids;
  }

  void OpenWith(TTable& t, const TOrderCase& c) {
    t.SetTableName("Items");
    if (!c.IndexFieldNames.empty())
      t.SetIndexFieldNames(c.IndexFieldNames);
    else
      t.SetIndexName(c.IndexName);
    t.Open();
  }
};

const std::vector<TOrderCase> OrderCases = {
    {"", "", false},
    {"", "B", false},
    {"AB", "", true, false, false},
    {"ABDesc", "", true, true, false},
    {"ABCase", "", true, false, true},
    {"", "A;B", true, false, false},   // the field names of an index take its order
    {"", "B;Id", false},                // ends in the integer key: its values name one row
};

TEST_F(TTableTest, NavigationFollowsTheIndexOrder) {
  for (const auto& c : OrderCases) {
    SCOPED_TRACE("index '" + c.IndexName + "' fields '" + c.IndexFieldNames + "'");
    TTable t(Db);
    OpenWith(t, c);
    auto expected = Expected(c);
    EXPECT_EQ(t.RecordCount(), int(expected.size()));
    EXPECT_EQ(Forward(t), expected);
    auto reversed = expected;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Backward(t), reversed);

    // Turning around in the middle seeks from the current row.
    t.First();
    EXPECT_EQ(t.MoveBy(10), 10);
    EXPECT_EQ(Id(t), expected[10]);
    EXPECT_EQ(t.RecNo(), 11);
    t.Prior();
    t.Prior();
    EXPECT_EQ(Id(t), expected[8]);
    t.Next();
    EXPECT_EQ(Id(t), expected[9]);
    EXPECT_EQ(t.RecNo(), 10);
    EXPECT_EQ(t.MoveBy(100), int(expected.size()) - 10);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(Id(t), expected.back());
    t.Next();   // stays at the end
    EXPECT_EQ(Id(t), expected.back());
    t.Prior();
    EXPECT_EQ(Id(t), expected[expected.size() - 2]);
    EXPECT_EQ(t.MoveBy(-100), -int(expected.size() - 2));
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);
  }
}

TEST_F(TTableTest, RangesOnEveryIndex) {
  struct TRange {
    TValues Start, End;
  };
  const std::vector<TRange> ranges = {
      {{"b", 1}, {"b", 2}},     // full key
      {{"b"}, {"b"}},           // partial key
      {{nullptr}, {nullptr}},   // null matches null
      {{nullptr, nullptr}, {nullptr, 2}},
      {{"a"}, {"b"}},
      {{"a", 2}, {"c", 1}},
      {{"x"}, {"x"}},   // empty
      {{"c", nullptr}, {"c"}},
  };
  for (const auto& c : OrderCases) {
    if (!c.Keyed) continue;
    TTable t(Db);
    OpenWith(t, c);
    for (size_t i = 0; i < ranges.size(); ++i) {
      SCOPED_TRACE("index '" + c.IndexName + "' range " + std::to_string(i));
      const auto& r = ranges[i];
      // A descending index runs from the high end to the low end.
      auto expected = c.Desc ? Expected(c, r.End, r.Start) : Expected(c, r.Start, r.End);
      if (c.Desc)
        t.SetRange(r.End, r.Start);
      else
        t.SetRange(r.Start, r.End);
      EXPECT_TRUE(t.HasRange());
      EXPECT_EQ(Forward(t), expected);
      EXPECT_EQ(t.RecordCount(), int(expected.size()));
      EXPECT_EQ(t.IsEmpty(), expected.empty());
    }
    t.CancelRange();
    EXPECT_EQ(t.RecordCount(), 30);
  }
}

TEST_F(TTableTest, FindKeyAndFindNearest) {
  TOrderCase ab{"AB", "", true, false, false};
  TTable t(Db);
  OpenWith(t, ab);
  auto all = Expected(ab);
  for (const auto& key : std::vector<TValues>{{"b", 1}, {"b"}, {nullptr, 1}, {nullptr, nullptr}, {nullptr}, {"c", 2}}) {
    auto matching = Expected(ab, key, key);
    ASSERT_FALSE(matching.empty());
    ASSERT_TRUE(t.FindKey(key));
    EXPECT_EQ(Id(t), matching.front());
    // The scan goes on from the row found.
    auto at = std::find(all.begin(), all.end(), matching.front());
    t.Next();
    if (at + 1 != all.end()) {
      EXPECT_EQ(Id(t), *(at + 1));
    }
    t.Prior();
    t.Prior();
    if (at != all.begin()) {
      EXPECT_EQ(Id(t), *(at - 1));
    }
  }
  t.First();
  int before = Id(t);
  EXPECT_FALSE(t.FindKey({"zz"}));
  EXPECT_FALSE(t.FindKey({"b", 7}));
  EXPECT_EQ(Id(t), before);

  // Nearest: the first row at or after the key.
  for (const auto& key : std::vector<TValues>{{"b"}, {"bb"}, {"B", 2}, {nullptr, 2}, {"a", 3}}) {
    t.FindNearest(key);
    std::vector<int> after;
    for (const auto& r : Rows)
      if (CompareWithKey(r, key, ab) >= 0) after.push_back(r.Id);
    auto first = std::find_if(all.begin(), all.end(),
                              [&](int id) { return std::find(after.begin(), after.end(), id) != after.end(); });
    ASSERT_NE(first, all.end());
    EXPECT_EQ(Id(t), *first);
  }
  t.FindNearest({"zz"});
  EXPECT_TRUE(t.Eof());

  TTable byId(Db);
  byId.SetTableName("Items");
  byId.Open();
  ASSERT_TRUE(byId.FindKey({17}));
  EXPECT_EQ(Id(byId), 17);
  ASSERT_TRUE(byId.FindKey({"5"}));   // converted to the key's type
  EXPECT_EQ(Id(byId), 5);
  EXPECT_FALSE(byId.FindKey({99}));
}

TEST_F(TTableTest, Locate) {
  TTable t(Db);
  t.SetTableName("Items");
  t.Open();
  struct TCase {
    std::string Fields;
    TValues Values;
    TLocateOptions Options;
    int Id;   // 0: not found
  };
  const std::vector<TCase> cases = {
      {"Name", {"Item10Y"}, 0, 10},
      {"Name", {"item10y"}, 0, 0},
      {"Name", {"item10y"}, loCaseInsensitive, 10},
      {"Name", {"Item2"}, loPartialKey, 2},
      {"Name", {"item2"}, loPartialKey, 0},
      {"Name", {"ITEM2"}, loPartialKey | loCaseInsensitive, 2},
      {"A;B", {"b", 2}, 0, 0},
      {"a;b", {"B", nullptr}, 0, 0},
      {"A;B", {nullptr, 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fields);
    int expected = c.Id;
    if (c.Fields != "Name") {
      // The first row by Id with these values.
      for (const auto& r : Rows)
        if (CompareKeyPart(AValue(r), c.Values[0], false) == 0 && CompareKeyPart(BValue(r), c.Values[1], false) == 0) {
          expected = r.Id;
          break;
        }
      ASSERT_NE(expected, 0);
    }
    t.First();
    int before = Id(t);
    EXPECT_EQ(t.Locate(c.Fields, c.Values, c.Options), expected != 0);
    EXPECT_EQ(Id(t), expected != 0 ? expected : before);
  }
  try {
    t.Locate("Nope", {1});
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
    EXPECT_NE(std::string(e.what()).find("Nope"), std::string::npos);
  }
}

TEST_F(TTableTest, IndexSwitchKeepsTheRow) {
  TTable t(Db);
  t.SetTableName("Items");
  t.Open();
  ASSERT_TRUE(t.FindKey({7}));
  t.SetIndexName("AB");
  EXPECT_EQ(Id(t), 7);
  auto order = Expected({"AB", "", true, false, false});
  auto at = std::find(order.begin(), order.end(), 7);
  t.Next();
  EXPECT_EQ(Id(t), *(at + 1));
  EXPECT_EQ(t.IndexFieldCount(), 2);
  EXPECT_EQ(t.IndexFields(1).FieldName(), "B");
  try {
    t.SetIndexName("Nope");
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHINDEX);
    EXPECT_NE(std::string(e.what()).find("Nope"), std::string::npos);
  }
  EXPECT_EQ(t.IndexName(), "AB");
  EXPECT_EQ(Id(t), *(at + 1));
  t.SetIndexFieldNames("Name");
  EXPECT_EQ(Id(t), *(at + 1));
  t.First();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Item10Y");
  auto names = t.GetIndexNames();
  EXPECT_EQ(names, (std::vector<std::string>{"AB", "ABDesc", "ABCase"}));
}

TEST_F(TTableTest, OpenMissingTableNamesIt) {
  TTable t(Db);
  t.SetTableName("Missing");
  try {
    t.Open();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHTABLE);
    EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos);
  }
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exists());
}

TEST_F(TTableTest, BookmarksAndRowsDeletedElsewhere) {
  TTable t(Db);
  t.SetTableName("Items");
  t.Open();
  ASSERT_TRUE(t.FindKey({9}));
  TBookmark mark = t.GetBookmark();
  ASSERT_TRUE(mark.Valid);
  t.First();
  t.GotoBookmark(mark);
  EXPECT_EQ(Id(t), 9);
  EXPECT_TRUE(t.BookmarkValid(mark));
  t.First();

  TSession other("two");
  other.OpenDatabase("db", Folder.Path()).ExecSQL("DELETE FROM Items WHERE Id = 9");
  EXPECT_FALSE(t.BookmarkValid(mark));
  try {
    t.GotoBookmark(mark);
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_RECDELETED);
    EXPECT_GE(e.ErrorCount(), 2);
  }
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(Id(t), 1);
}

TEST_F(TTableTest, RefreshShowsAnotherSessionsCommit) {
  TTable t(Db);
  t.SetTableName("Items");
  t.Open();
  t.MoveBy(4);
  EXPECT_EQ(t.RecordCount(), 30);
  TSession other("two");
  TDatabase& db2 = other.OpenDatabase("db", Folder.Path());
  db2.ExecSQL("INSERT INTO Items (Id, A, Name) VALUES (100, 'q', 'New')");
  db2.ExecSQL("UPDATE Items SET Name = 'Changed' WHERE Id = 5");
  t.Refresh();
  EXPECT_EQ(Id(t), 5);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Changed");
  EXPECT_EQ(t.RecordCount(), 31);
  EXPECT_TRUE(t.FindKey({100}));
  // The current row gone: Refresh moves on to the next one.
  t.FindKey({5});
  db2.ExecSQL("DELETE FROM Items WHERE Id = 5");
  t.Refresh();
  EXPECT_EQ(Id(t), 6);
}

TEST_F(TTableTest, DetailFollowsItsMaster) {
  Db->CreateTable("Orders", {{"Id", ftInteger, 0, true, 1}, {"Customer", ftString, 10, false, 2}},
                  {{"", "Id", ixPrimary | ixUnique}});
  Db->CreateTable(
      "Lines", {{"Id", ftAutoInc, 0, false, 1}, {"OrderId", ftInteger, 0, false, 2}, {"Qty", ftInteger, 0, false, 3}},
      {{"", "Id", ixPrimary | ixUnique}, {"ByOrder", "OrderId", 0}});
  for (int id : {1, 2, 3}) Db->ExecSQL("INSERT INTO Orders (Id, Customer) VALUES (?, 'c')", {id});
  for (auto [order, qty] : std::vector<std::pair<int, int>>{{1, 10}, {3, 30}, {1, 11}, {3, 31}, {3, 32}})
    Db->ExecSQL("INSERT INTO Lines (OrderId, Qty) VALUES (?, ?)", {order, qty});

  TTable master(Db), detail(Db);
  master.SetTableName("Orders");
  detail.SetTableName("Lines");
  detail.SetIndexName("ByOrder");
  detail.SetMasterSource(&master, "Id");
  master.Open();
  detail.Open();
  auto quantities = [&] {
    std::vector<int> q;
    for (detail.First(); !detail.Eof(); detail.Next()) q.push_back(int(detail.FieldByName("Qty").AsInteger()));
    return q;
  };
  EXPECT_EQ(quantities(), (std::vector<int>{10, 11}));
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  master.Next();
  EXPECT_EQ(quantities(), (std::vector<int>{30, 31, 32}));
  EXPECT_EQ(detail.RecordCount(), 3);

  // A new detail record takes the master's key.
  master.First();
  detail.Insert();
  EXPECT_EQ(detail.FieldByName("OrderId").AsInteger(), 1);
  detail.FieldByName("Qty").SetAsInteger(12);
  detail.Post();
  EXPECT_EQ(detail.FieldByName("Id").AsInteger(), 6);   // auto-increment read back
  EXPECT_EQ(quantities(), (std::vector<int>{10, 11, 12}));

  // Controls disabled: the detail waits for EnableControls.
  master.DisableControls();
  master.Last();
  EXPECT_EQ(detail.RecordCount(), 3);
  master.EnableControls();
  EXPECT_EQ(quantities(), (std::vector<int>{30, 31, 32}));
  master.Close();
  EXPECT_EQ(detail.RecordCount(), 6);
}

TEST_F(TTableTest, PagingSeesEveryRowOnce) {
  Db->CreateTable("Big", {{"Id", ftInteger, 0, true, 1}, {"K", ftInteger, 0, false, 2}},
                  {{"", "Id", ixPrimary | ixUnique}, {"ByK", "K", 0}});
  Db->StartTransaction();
  for (int i = 1; i <= 3000; ++i)
    Db->ExecSQL("INSERT INTO Big VALUES (?, ?)", {i, i % 7 == 0 ? TValue() : TValue(i % 10)});
  Db->Commit();
  TTable t(Db);
  t.SetTableName("Big");
  t.SetIndexName("ByK");
  t.Open();
  t.SetRange({3}, {5});
  int count = 0;
  int64_t lastK = 0, lastId = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    int64_t k = t.FieldByName("K").AsInteger(), id = t.FieldByName("Id").AsInteger();
    EXPECT_TRUE(k > lastK || (k == lastK && id > lastId));
    lastK = k;
    lastId = id;
    ++count;
  }
  int expected = 0;
  for (int i = 1; i <= 3000; ++i)
    if (i % 7 != 0 && i % 10 >= 3 && i % 10 <= 5) ++expected;
  EXPECT_EQ(count, expected);
  EXPECT_EQ(t.RecordCount(), expected);
}

// The position is kept while stepping through pages in both directions, and
// counted afresh after a jump.
TEST_F(TTableTest, RecNoFollowsStepsAndJumps) {
  Db->CreateTable("Seq", {{"Id", ftInteger, 0, true, 1}, {"K", ftInteger, 0, false, 2}},
                  {{"", "Id", ixPrimary | ixUnique}, {"ByK", "K", 0}});
  Db->StartTransaction();
  for (int i = 1; i <= 300; ++i) Db->ExecSQL("INSERT INTO Seq VALUES (?, ?)", {i, i % 17});
  Db->Commit();
  TTable t(Db);
  t.SetTableName("Seq");
  t.SetIndexName("ByK");
  t.Open();
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ASSERT_EQ(t.RecNo(), ++n);
  EXPECT_EQ(n, 300);
  for (t.Last(); !t.Bof(); t.Prior()) ASSERT_EQ(t.RecNo(), n--);
  ASSERT_TRUE(t.FindKey({5}));
  int before = 1;
  for (int i = 1; i <= 300; ++i) before += i % 17 < 5;
  EXPECT_EQ(t.RecNo(), before);
  for (int i = 1; i <= 40; ++i) {
    t.Next();
    ASSERT_EQ(t.RecNo(), before + i);
  }
  t.Prior();
  t.Prior();
  t.Next();
  EXPECT_EQ(t.RecNo(), before + 39);
  EXPECT_EQ(t.FieldByName("K").AsInteger(), 7);

  // A positioned move lands where stepping lands, under a range too.
  t.SetRange({3}, {9});
  std::vector<int64_t> stepped;
  for (t.First(); !t.Eof(); t.Next()) stepped.push_back(t.FieldByName("Id").AsInteger());
  for (int n : {1, 2, 50, int(stepped.size())}) {
    ASSERT_TRUE(t.MoveToRecNo(n)) << n;
    EXPECT_EQ(t.FieldByName("Id").AsInteger(), stepped[size_t(n) - 1]) << n;
    EXPECT_EQ(t.RecNo(), n);
    if (n < int(stepped.size())) {
      t.Next();
      EXPECT_EQ(t.FieldByName("Id").AsInteger(), stepped[size_t(n)]) << n;
    }
  }
  EXPECT_FALSE(t.MoveToRecNo(int(stepped.size()) + 1));
}

// Memo and blob values are read when asked for; every way of reaching a row
// shows them, and their being null is known without reading them.
TEST_F(TTableTest, MemosAndBlobsShowOnEveryRow) {
  Db->CreateTable("Att", {{"Id", ftInteger, 0, true, 1}, {"Data", ftBlob, 0, false, 2}, {"Note", ftMemo, 0, false, 3}},
                  {{"", "Id", ixPrimary | ixUnique}});
  auto data = [](int id) { return std::string(size_t(1000 + id), char('a' + id % 26)); };
  for (int id = 1; id <= 80; ++id)
    Db->ExecSQL("INSERT INTO Att VALUES (?, ?, ?)", {id, id % 3 ? TValue(TBytes{data(id)}) : TValue(),
                                                     id % 4 ? TValue("note " + std::to_string(id)) : TValue()});
  TTable t(Db);
  t.SetTableName("Att");
  t.Open();
  auto check = [&](const char* how) {
    SCOPED_TRACE(how);
    const int id = Id(t);
    EXPECT_EQ(t.FieldByName("Data").IsNull(), id % 3 == 0);
    EXPECT_EQ(t.FieldByName("Note").IsNull(), id % 4 == 0);
    EXPECT_EQ(t.FieldByName("Data").AsBytes().Data, id % 3 ? data(id) : "");
    EXPECT_EQ(t.FieldByName("Note").AsString(), id % 4 ? "note " + std::to_string(id) : "");
  };
  for (t.First(); !t.Eof(); t.Next()) check("forward");
  for (t.Last(); !t.Bof(); t.Prior()) check("backward");
  ASSERT_TRUE(t.FindKey({40}));
  const TBookmark mark = t.GetBookmark();
  check("key search");
  ASSERT_TRUE(t.Locate("Id", {41}));
  check("locate");
  t.GotoBookmark(mark);
  check("bookmark");
  t.Insert();
  EXPECT_TRUE(t.FieldByName("Data").IsNull());
  t.Cancel();
  check("insert cancelled");
  t.Edit();
  t.FieldByName("Note").SetAsString("changed");
  t.Cancel();
  check("edit cancelled");
  t.Edit();
  t.FieldByName("Note").SetAsString("changed");
  t.Post();
  t.Refresh();
  EXPECT_EQ(t.FieldByName("Note").AsString(), "changed");
  EXPECT_EQ(t.FieldByName("Data").AsBytes().Data, data(40));
}

// A scan that reads only some fields: the others come when asked for (the
// whole row at once), and editing and deleting work as on a whole row.
TEST_F(TTableTest, ReadFieldsLeaveTheOthersForLater) {
  TTable t(Db);
  t.SetTableName("Items");
  t.SetReadFields("Id;B");
  t.Open();
  ASSERT_TRUE(t.FindKey({5}));
  // Changed after the row was read: a field left out shows the new value.
  TSession other("two");
  other.OpenDatabase("db", Folder.Path()).ExecSQL("UPDATE Items SET Name = 'Late' WHERE Id = 5");
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Late");
  EXPECT_EQ(t.FieldByName("A").Value(), AValue(Rows[4]));
  int count = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const TRow& row = Rows[size_t(Id(t) - 1)];
    ASSERT_EQ(t.FieldByName("B").Value(), BValue(row));
    ++count;
  }
  EXPECT_EQ(count, 30);
  ASSERT_TRUE(t.FindKey({7}));
  t.Edit();
  t.FieldByName("Name").SetAsString("Edited");
  t.Post();
  EXPECT_EQ(Db->QueryValue("SELECT Name FROM Items WHERE Id = 7").AsString(), "Edited");
  EXPECT_EQ(Db->QueryValue("SELECT A FROM Items WHERE Id = 7"), AValue(Rows[6]));
  try {
    t.SetReadFields("Id;Nothing");
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
  }
  EXPECT_EQ(t.ReadFields(), "Id;B");
  t.SetReadFields("");
  ASSERT_TRUE(t.FindKey({9}));
  EXPECT_EQ(t.FieldByName("Name").AsString(), Rows[8].Name);
}

// Pages reuse the rows of pages gone: each value read replaces the one a
// reused row held (a shorter text, a null after a text), and the fields left
// out still come as they are stored, forward and backward, scan after scan.
TEST_F(TTableTest, ReusedPageRowsHoldOnlyTheirOwnValues) {
  for (int id : {3, 8, 21}) Db->ExecSQL("UPDATE Items SET Name = ? WHERE Id = ?", {std::string(200, 'n'), id});
  for (auto* row : {&Rows[2], &Rows[7], &Rows[20]}) row->Name = std::string(200, 'n');
  TTable t(Db);
  t.SetTableName("Items");
  t.SetReadFields("Id;A;Name");
  t.Open();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    int count = 0;
    auto check = [&] {
      const TRow& row = Rows[size_t(Id(t) - 1)];
      EXPECT_EQ(t.FieldByName("A").Value(), AValue(row)) << row.Id;
      EXPECT_EQ(t.FieldByName("Name").AsString(), row.Name) << row.Id;
      if (pass == 2) {
        EXPECT_EQ(t.FieldByName("B").Value(), BValue(row)) << row.Id;
      }
      ++count;
    };
    if (pass == 1) {
      for (t.Last(); !t.Bof(); t.Prior()) check();
    } else {
      for (t.First(); !t.Eof(); t.Next()) check();
    }
    EXPECT_EQ(count, 30);
  }
}

// A scan of a few fields with a blob among them: the blob's being null is
// known from the page and its bytes come when asked for, the fields left out
// come as stored, and an edit given up leaves the page's rows as read, both
// ways through the page.
TEST_F(TTableTest, AScanOfAFewFieldsWithABlobKeepsEachRowAsStored) {
  Db->CreateTable("Att", {{"Id", ftInteger, 0, true, 1}, {"Data", ftBlob, 0, false, 2}, {"Note", ftMemo, 0, false, 3},
                          {"Title", ftString, 30, false, 4}},
                  {{"", "Id", ixPrimary | ixUnique}});
  auto data = [](int id) { return std::string(size_t(100 + id), char('a' + id % 26)); };
  auto title = [](int id) { return id % 5 ? TValue(std::string(size_t(id % 7 * 3), char('A' + id % 26))) : TValue(); };
  for (int id = 1; id <= 80; ++id)
    Db->ExecSQL("INSERT INTO Att VALUES (?, ?, ?, ?)", {id, id % 3 ? TValue(TBytes{data(id)}) : TValue(),
                                                        id % 4 ? TValue("note " + std::to_string(id)) : TValue(),
                                                        title(id)});
  TTable t(Db);
  t.SetTableName("Att");
  t.SetReadFields("Id;Data;Title");
  t.Open();
  auto check = [&](const char* how, bool note) {
    SCOPED_TRACE(how);
    const int id = Id(t);
    ASSERT_EQ(t.FieldByName("Title").Value(), title(id)) << id;
    ASSERT_EQ(t.FieldByName("Data").IsNull(), id % 3 == 0) << id;
    if (note) {
      ASSERT_EQ(t.FieldByName("Note").AsString(), id % 4 ? "note " + std::to_string(id) : "") << id;
      ASSERT_EQ(t.FieldByName("Data").AsBytes().Data, id % 3 ? data(id) : "") << id;
    }
  };
  int count = 0;
  for (t.First(); !t.Eof(); t.Next(), ++count) check("forward", count % 9 == 0);
  EXPECT_EQ(count, 80);
  for (t.Last(); !t.Bof(); t.Prior()) check("backward", false);
  for (int i = 0; i < 70; ++i) t.Next();   // on row 71, far into a page
  ASSERT_EQ(Id(t), 71);
  t.Edit();
  t.FieldByName("Title").SetAsString("given up");
  t.FieldByName("Data").SetAsBytes(TBytes{"x"});
  t.Cancel();
  check("after the edit", false);
  t.Prior();
  check("the row before", false);
  t.Next();
  ASSERT_EQ(Id(t), 71);
  check("the row again", true);
  t.Next();
  check("the row after", false);
}

// A table opened after another one closed reads its pages into the rows the
// other one's pages left: each shows its own values only, whatever the other
// held in that place (a long text, a number, a wider or narrower row).
TEST_F(TTableTest, ATableOpenedAfterAnotherShowsOnlyItsOwnValues) {
  Db->CreateTable("Wide", {{"Id", ftInteger, 0, true, 1}, {"T1", ftMemo, 0, false, 2}, {"T2", ftMemo, 0, false, 3},
                           {"T3", ftMemo, 0, false, 4}, {"N", ftInteger, 0, false, 5}, {"T4", ftMemo, 0, false, 6}},
                  {{"", "Id", ixPrimary | ixUnique}});
  Db->CreateTable("Att", {{"Id", ftInteger, 0, true, 1}, {"Data", ftBlob, 0, false, 2}, {"Note", ftMemo, 0, false, 3}},
                  {{"", "Id", ixPrimary | ixUnique}});
  const std::string text(300, 'w');
  for (int id = 1; id <= 100; ++id) {
    Db->ExecSQL("INSERT INTO Wide VALUES (?, ?, ?, ?, ?, ?)", {id, text, text, text, id, text});
    Db->ExecSQL("INSERT INTO Att VALUES (?, ?, ?)",
                {id, id % 2 ? TValue(TBytes{"data" + std::to_string(id)}) : TValue(),
                 id % 3 ? TValue("note " + std::to_string(id)) : TValue()});
  }
  auto readWide = [&] {
    TTable wide(Db);
    wide.SetTableName("Wide");
    wide.Open();
    int count = 0;
    for (; !wide.Eof(); wide.Next(), ++count) ASSERT_EQ(wide.FieldByName("T4").AsString(), text);
    EXPECT_EQ(count, 100);
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    readWide();
    TTable items(Db);
    items.SetTableName("Items");
    items.Open();
    int count = 0;
    for (; !items.Eof(); items.Next(), ++count) {
      const TRow& row = Rows[size_t(Id(items) - 1)];
      EXPECT_EQ(items.FieldByName("A").Value(), AValue(row)) << row.Id;
      EXPECT_EQ(items.FieldByName("B").Value(), BValue(row)) << row.Id;
      EXPECT_EQ(items.FieldByName("Name").AsString(), row.Name) << row.Id;
    }
    EXPECT_EQ(count, 30);
    items.Close();
    readWide();
    TTable att(Db);
    att.SetTableName("Att");
    att.Open();
    count = 0;
    for (; !att.Eof(); att.Next(), ++count) {
      const int id = Id(att);
      EXPECT_EQ(att.FieldByName("Note").Value(), id % 3 ? TValue("note " + std::to_string(id)) : TValue()) << id;
      EXPECT_EQ(att.FieldByName("Data").IsNull(), id % 2 == 0) << id;
      if (id % 2) {
        EXPECT_EQ(att.FieldByName("Data").AsBytes().Data, "data" + std::to_string(id)) << id;
      }
    }
    EXPECT_EQ(count, 100);
  }
}

}   // namespace

namespace {

// A cursor partway through a table: writes on the same connection after
// another session's commit go through, and the cursor goes on.
TEST_F(TTableTest, WritesAfterAnotherSessionsCommitWhileScanning) {
  TTable t(Db);
  t.SetTableName("Items");
  t.Open();
  t.Next();
  TSession other("two");
  other.OpenDatabase("db", Folder.Path()).ExecSQL("UPDATE Items SET Name = 'x' WHERE Id = 20");
  EXPECT_NO_THROW(Db->ExecSQL("UPDATE Items SET Name = 'y' WHERE Id = 21"));
  t.Next();
  EXPECT_EQ(Id(t), 3);
  t.Edit();
  t.FieldByName("B").SetAsInteger(5);
  EXPECT_NO_THROW(t.Post());
}

TEST_F(TTableTest, ExclusiveUseLocksOthersOut) {
  TTable mine(Db);
  mine.SetTableName("Items");
  mine.SetExclusive(true);
  mine.Open();
  TSession other("two");
  TTable theirs(&other.OpenDatabase("db", Folder.Path()));
  theirs.SetTableName("Items");
  try {
    theirs.Open();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_LOCKED);
  }
  EXPECT_FALSE(theirs.Active());
  mine.Close();
  theirs.Open();
  EXPECT_EQ(theirs.RecordCount(), 30);
}

}   // namespace

namespace {

// Bof and Eof after each way of moving: a step that runs into an end marks
// that end and clears the other one while a row is current, so a table with
// rows is never reported empty.
TEST_F(TTableTest, BofAndEofAtTheEnds) {
  Db->CreateTable("Few", {{"Id", ftInteger, 0, true, 1}, {"Name", ftString, 10, false, 2}},
                  {{"", "Id", ixPrimary | ixUnique}, {"ByName", "Name", 0}});
  struct TCase {
    int RowCount;
    std::string Moves;   // F first, L last, N next, P prior, I index ByName, R refresh
    int Id;              // 0: no current row
    bool Bof, Eof;
  };
  const std::vector<TCase> cases = {
      {0, "F", 0, true, true},     {0, "FN", 0, true, true},    {0, "LP", 0, true, true},
      {1, "F", 1, true, false},    {1, "FN", 1, false, true},   {1, "L", 1, false, true},
      {1, "LP", 1, true, false},   {1, "FNP", 1, true, false},  {1, "LPN", 1, false, true},
      {3, "LN", 3, false, true},   {3, "LNP", 2, false, false}, {3, "FPN", 2, false, false},
      {3, "LNI", 3, false, false}, {3, "FPI", 1, false, false}, {3, "LNR", 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.RowCount) + " rows, moves " + c.Moves);
    Db->ExecSQL("DELETE FROM Few");
    // Names run against the ids, so the other index puts the row elsewhere.
    for (int id = 1; id <= c.RowCount; ++id)
      Db->ExecSQL("INSERT INTO Few (Id, Name) VALUES (?, ?)", {id, std::string(1, char('z' - id))});
    TTable t(Db);
    t.SetTableName("Few");
    t.Open();
    for (char move : c.Moves) {
      if (move == 'F') t.First();
      if (move == 'L') t.Last();
      if (move == 'N') t.Next();
      if (move == 'P') t.Prior();
      if (move == 'I') t.SetIndexName("ByName");
      if (move == 'R') t.Refresh();
    }
    EXPECT_EQ(t.HasCurrentRecord() ? int(t.FieldByName("Id").AsInteger()) : 0, c.Id);
    EXPECT_EQ(t.Bof(), c.Bof);
    EXPECT_EQ(t.Eof(), c.Eof);
    EXPECT_EQ(t.IsEmpty(), c.RowCount == 0);
  }
}

}   // namespace

namespace {

// The count is cached, but every write of the session shows: through another
// table, through plain SQL, and emptying the table.
TEST_F(TTableTest, RecordCountSeesWritesOfTheSameSession) {
  TTable writer(Db), reader(Db);
  writer.SetTableName("Items");
  reader.SetTableName("Items");
  writer.Open();
  reader.Open();
  EXPECT_EQ(reader.RecordCount(), 30);
  writer.Insert();
  writer.FieldByName("Id").SetAsInteger(31);
  writer.Post();
  EXPECT_EQ(reader.RecordCount(), 31);
  writer.Delete();
  EXPECT_EQ(reader.RecordCount(), 30);
  Db->ExecSQL("DELETE FROM Items WHERE Id > 20");
  EXPECT_EQ(reader.RecordCount(), 20);
  writer.EmptyTable();
  EXPECT_EQ(reader.RecordCount(), 0);
}

// The tables of one connection share their counts, each under its own range.
TEST_F(TTableTest, CountsOfOneConnectionKeepTheirRanges) {
  TTable all(Db), onlyA(Db), other(Db);
  for (TTable* table : {&all, &onlyA, &other}) {
    table->SetTableName("Items");
    table->SetIndexName("AB");
    table->Open();
  }
  onlyA.SetRange({"a"}, {"a"});
  other.SetRange({"c"}, {"c"});
  EXPECT_EQ(all.RecordCount(), 30);
  EXPECT_EQ(onlyA.RecordCount(), 6);
  EXPECT_EQ(other.RecordCount(), 6);
  other.SetRange({"a"}, {"b"});
  EXPECT_EQ(other.RecordCount(), 12);
  Db->ExecSQL("INSERT INTO Items (Id, A, Name) VALUES (31, 'a', 'New')");
  EXPECT_EQ(onlyA.RecordCount(), 7);
  EXPECT_EQ(other.RecordCount(), 13);
  EXPECT_EQ(all.RecordCount(), 31);
}

}   // namespace

namespace {

// Tables and queries may outlive their database or its session: they are
// closed with it and, once it is gone, no longer point at it.
TEST_F(TTableTest, DataSetsOutlivingTheirDatabase) {
  enum TEnd { eClose, eCloseDatabase, eSessionGone };
  for (TEnd end : {eClose, eCloseDatabase, eSessionGone}) {
    SCOPED_TRACE("end " + std::to_string(int(end)));
    auto session = std::make_unique<TSession>("two");
    TDatabase* db = &session->OpenDatabase("db", Folder.Path());
    auto table = std::make_unique<TTable>(db);
    table->SetTableName("Items");
    table->Open();
    table->Next();
    table->Edit();
    table->FieldByName("Name").SetAsString("unposted");
    TQuery query(db);
    query.SetSQL("SELECT Id FROM Items");
    query.Open();
    if (end == eClose) db->Close();
    if (end == eCloseDatabase) session->CloseDatabase("db");
    if (end == eSessionGone) session.reset();
    EXPECT_FALSE(table->Active());
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(table->Database(), end == eClose ? db : nullptr);
    EXPECT_EQ(query.Database(), end == eClose ? db : nullptr);
    // Its use of the table went with it.
    EXPECT_FALSE(Db->TableInUseByOthers("Items"));
    EXPECT_EQ(Db->QueryValue("SELECT Name FROM Items WHERE Id = 2").AsString(), Rows[1].Name);
    if (end == eClose) {
      db->OpenPath(Folder.Path());
      table->Open();
      EXPECT_EQ(table->RecordCount(), 30);
    } else {
      EXPECT_THROW(table->Open(), EDBEngineError);
      EXPECT_THROW(query.Open(), EDBEngineError);
    }
    table.reset();
  }
}

}   // namespace

namespace {

// A detail may outlive its master, table or query: it lets go of it and shows
// every row.
TEST_F(TTableTest, DetailOutlivingItsMaster) {
  for (bool queryMaster : {false, true}) {
    SCOPED_TRACE(queryMaster ? "query master" : "table master");
    std::unique_ptr<TDataSet> master;
    if (queryMaster) {
      auto query = std::make_unique<TQuery>(Db);
      query->SetSQL("SELECT 'b' AS A");
      master = std::move(query);
    } else {
      auto table = std::make_unique<TTable>(Db);
      table->SetTableName("Items");
      table->SetIndexName("AB");
      master = std::move(table);
    }
    master->Open();
    if (!queryMaster) {
      ASSERT_TRUE(static_cast<TTable&>(*master).FindKey({"b"}));
    }
    TTable detail(Db);
    detail.SetTableName("Items");
    detail.SetIndexName("AB");
    detail.Open();
    detail.SetMasterSource(master.get(), "A");
    EXPECT_EQ(detail.RecordCount(), int(Expected({"AB", "", true}, TValues{"b"}, TValues{"b"}).size()));
    master.reset();
    EXPECT_EQ(detail.MasterSource(), nullptr);
    EXPECT_EQ(detail.RecordCount(), 30);
    detail.SetMasterSource(nullptr, "");
  }
}

// A table's page listeners get the rows each page read and the version they
// were read at, which the page's records carry; another program's commit
// gives the next page another version, and a change on the connection leaves
// the record it read before with none.
TEST_F(TTableTest, PageListenersGetTheRowsAndVersionOfEachPage) {
  // A table another program can write without the engine's collation.
  Db->CreateTable("Plain", {{"Id", ftInteger, 0, true, 1}, {"Name", ftString, 20, false, 2}},
                  {{"", "Id", ixPrimary | ixUnique}});
  for (int id = 1; id <= 30; ++id) Db->ExecSQL("INSERT INTO Plain (Id, Name) VALUES (?, 'early')", {id});
  TTable table(Db);
  table.SetTableName("Plain");
  table.Open();
  const size_t idIndex = size_t(table.FieldByName("Id").BufferIndex());
  struct TSeen {
    std::vector<int64_t> Ids;
    uint64_t Version;
  };
  std::vector<TSeen> seen;
  table.OnPageRead.Add([&](TTable&, const std::vector<TValues>& rows, size_t first, uint64_t version) {
    TSeen page{{}, version};
    for (size_t i = first; i < rows.size(); ++i) page.Ids.push_back(rows[i][idIndex].AsInteger());
    seen.push_back(page);
  });
  ASSERT_TRUE(table.FindKey({TValue(int64_t(5))}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Ids, std::vector<int64_t>{5});
  EXPECT_NE(seen[0].Version, 0u);
  EXPECT_EQ(table.RecordVersion(), seen[0].Version);
  RawSql(Db->FileName(), "INSERT INTO Plain (Id, Name) VALUES (31, 'late')");
  table.Next();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].Ids.size(), 26u);   // 6 to 31
  EXPECT_EQ(seen[1].Ids.front(), 6);
  EXPECT_EQ(seen[1].Ids.back(), 31);
  EXPECT_NE(seen[1].Version, seen[0].Version);
  EXPECT_EQ(table.RecordVersion(), seen[1].Version);
  Db->ExecSQL("UPDATE Plain SET Name = 'changed' WHERE Id = 7");
  EXPECT_EQ(table.RecordVersion(), 0u);
}

}   // namespace
