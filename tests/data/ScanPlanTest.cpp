// The plans of the statements that read work requests in pages or over a
// large table: the filtered table's scan under a range and a filter, under
// a range alone and sorted; the engine's pages of a view in index order;
// the count under a range; the change poll; the crosstab's walk. Each runs
// on a small demo database, once without statistics and once with the
// statistics of a table ten thousand times larger forced onto it: every
// page goes on from the last row's place in its order, never sorts what it
// selects, and never searches the range from its start again.
#include "data/Crosstab.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include "../QueryPlans.h"
#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr int DemoRequests = 300;
constexpr int64_t LargeFactor = 10000;

// The open requests, and the urgent ones, as SQL counts them.
std::string OpenCount() { return "SELECT COUNT(*) FROM " + tblLog + " WHERE " + fldClosed + " = 0"; }
std::string UrgentOpenCount() { return OpenCount() + " AND upper(" + fldPriority + ") IN ('1-CRITICAL', '2-HIGH')"; }

struct TDemoDatabase {
  TInstalledDatabase Installed;
  explicit TDemoDatabase(bool largeStatistics) {
    TSession session("Fill");
    TDatabase& db = Installed.Open(session);
    FillDemoData(db, DemoRequests, 7);
    if (largeStatistics) ForceLargeTableStatistics(db, LargeFactor);
  }
};

class ScanPlanTest : public ::testing::TestWithParam<bool> {
 public:
  static void SetUpTestSuite() {
    EnsureDataDictionary();
    Plain = std::make_unique<TDemoDatabase>(false);
    Large = std::make_unique<TDemoDatabase>(true);
  }
  static void TearDownTestSuite() {
    Plain.reset();
    Large.reset();
  }
  void SetUp() override {
    SetPrivateUserFolder(Private.Path());
    Db = &(GetParam() ? Large : Plain)->Installed.Open(Session);
  }
  void TearDown() override { SetPrivateUserFolder(""); }

  // A tab of the installed shared tab file, on the test's database.
  std::unique_ptr<TFilterTable> Tab(int number) {
    TIniMemo tabs((std::filesystem::path((GetParam() ? Large : Plain)->Installed.Server()) / "Default.pkp").string());
    auto table = std::make_unique<TFilterTable>(Db);
    table->LoadFromIni(&tabs, "Tab" + std::to_string(number), nullptr, 2);
    table->SetDatabase(Db);
    table->SetScanPageSize(10);   // many pages of a few hundred requests
    return table;
  }
  int64_t Count(const std::string& sql) { return Db->QueryValue(sql).AsInteger(); }
  // The owner of the first request.
  std::string Owner() {
    return Db->QueryValue("SELECT " + fldOwner + " FROM " + tblLog + " WHERE " + fldID + " = 1").AsString();
  }

  static std::unique_ptr<TDemoDatabase> Plain, Large;
  TDataTestFolder Private;
  TSession Session{"Plans"};
  TDatabase* Db = nullptr;
};

std::unique_ptr<TDemoDatabase> ScanPlanTest::Plain, ScanPlanTest::Large;

std::string StatisticsName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithLargeTableStatistics" : "WithoutStatistics";
}

// A piece of work; it checks its own result.
struct TWalkCase {
  const char* Name;
  std::function<void(ScanPlanTest&)> Work;
};

}   // namespace

// The walks of the filtered table and the engine: each runs, gives the
// rows SQL gives, and every statement that reads rows in order reads on from
// its place without sorting.
TEST_P(ScanPlanTest, EveryPageReadsOnFromItsPlaceWithoutSorting) {
  auto& t = *this;
  const std::vector<TWalkCase> cases = {
      {"a range and a filter (Urgent Open) scanned to its count",
       [](ScanPlanTest& t) {
         auto urgent = t.Tab(6);
         urgent->Open();
         EXPECT_EQ(urgent->RecNum(), t.Count(UrgentOpenCount()));
         EXPECT_GT(urgent->ScanPages(), 2);
       }},
      {"a range and a filter sorted on two fields no index serves",
       [](ScanPlanTest& t) {
         auto urgent = t.Tab(6);
         urgent->Sorts().Add(fldTitle);
         urgent->Sorts().Add(fldUpdated);
         urgent->Open();
         EXPECT_EQ(urgent->RecNum(), t.Count(UrgentOpenCount()));
       }},
      {"every request sorted, no range",
       [](ScanPlanTest& t) {
         auto all = t.Tab(5);
         all->Sorts().Add(fldOwner);
         all->SetSortOrFilter(true);
         all->Open();
         EXPECT_EQ(all->RecNum(), DemoRequests);
       }},
      {"a range alone (All Open) read in index order, counted and numbered",
       [](ScanPlanTest& t) {
         auto open = t.Tab(4);
         open->Open();
         int rows = 0;
         for (open->First(); !open->Eof(); open->Next()) ++rows;
         EXPECT_EQ(rows, t.Count(OpenCount()));
         EXPECT_EQ(open->CountRecords(), rows);
         open->SetRecNo(rows / 2);
         EXPECT_EQ(open->RecNo(), rows / 2);
         open->Last();
         for (int i = 0; i < 80 && !open->Bof(); ++i) open->Prior();
       }},
      {"a range and a filter on one person read from the person's index",
       [](ScanPlanTest& t) {
         auto mine = t.Tab(4);
         mine->SetScanPageSize(2);
         mine->FilterList().AddValue(fldOwner, t.Owner()).SetMatchWhole(true);
         mine->SetSortOrFilter(true);
         mine->Open();
         EXPECT_EQ(mine->RecNum(), t.Count(OpenCount() + " AND " + fldOwner + " = '" + t.Owner() + "'"));
         EXPECT_NE(mine->ScanSQL().find("OWNER_IDX_"), std::string::npos) << mine->ScanSQL();
       }},
      {"the crosstab of status by owner over the open requests",
       [](ScanPlanTest& t) {
         auto open = t.Tab(4);
         open->Open();
         TCrosstab crosstab;
         crosstab.SetSourceDataSet(open.get());
         crosstab.SetRowFieldName(fldOwner);
         crosstab.SetColumnFieldName(fldStatus);
         ASSERT_TRUE(crosstab.Build()) << crosstab.LastError();
         EXPECT_EQ(crosstab.UsedRecords, t.Count(OpenCount()));
       }},
  };
  for (const auto& c : cases) {
    TStatementLog log(*Db);
    c.Work(t);
    size_t goingOn = 0;
    for (const auto& sql : log.Walks()) goingOn += GoesOnFromAPlace(sql);
    EXPECT_GT(goingOn, 0u) << c.Name << ": no page went on from a place";
    EXPECT_EQ(WalkPlanProblems(*Db, log), "") << c.Name;
    // Every other look at the requests but a count is a search.
    for (const auto& sql : log.Texts()) {
      if (sql.rfind("SELECT", 0) != 0 || sql.find(" ORDER BY ") != std::string::npos ||
          sql.find("COUNT(") != std::string::npos || sql.find(QuoteIdent(tblLog)) == std::string::npos)
        continue;
      const std::string plan = JoinPlan(Db->QueryPlan(sql));
      EXPECT_EQ(plan.find("SCAN " + tblLog), std::string::npos) << c.Name << ": " << sql << "\n  " << plan;
    }
  }
}

// One-off statements over large tables search an index, never read the
// whole table: the count under a range and the change poll (its awaited
// gaps included).
TEST_P(ScanPlanTest, CountsAndTheChangePollSearchAnIndex) {
  const std::string changeTable = tblLogChg, change = fldChangeID;
  const int64_t highest = Count("SELECT MAX(" + change + ") FROM " + changeTable);
  ASSERT_GT(highest, 10);
  const int64_t changed = Count("SELECT COUNT(DISTINCT " + fldID + ") FROM " + changeTable + " WHERE " + change +
                                " > " + std::to_string(highest - 5));
  TTable changes(Db);
  changes.SetTableName(tblLogChg);
  auto open = Tab(4);
  open->SetChangeTable(&changes);
  open->SetChangeFieldName(fldChangeID);
  open->Open();
  // Numbers highest + 1 and + 3 commit, + 2 is still awaited.
  for (int64_t number : {highest + 1, highest + 3})
    Db->ExecSQL("INSERT INTO " + changeTable + " (" + fldID + ", " + change + ", " + fldUpdated + ", " + fldUpdatedBy +
                    ") VALUES (?, ?, 46000.5, 'test')",
                {DemoRequests - (number - highest), number});
  const int64_t openCount = Count(OpenCount());
  TStatementLog log(*Db);
  open->ClearCountCache();
  EXPECT_EQ(open->CountRecords(), openCount);
  std::vector<int64_t> ids;
  int64_t number = highest - 5;
  open->GetChangedIDs(ids, number);
  EXPECT_EQ(number, highest + 3);
  open->GetChangedIDs(ids, number);   // looks for the gap again
  EXPECT_GE(ids.size(), size_t(changed));
  size_t counts = 0, polls = 0;
  for (const auto& sql : log.Texts()) {
    const bool count = sql.find("FROM " + QuoteIdent(tblLog) + " ") != std::string::npos;
    const bool poll = sql.find("FROM " + QuoteIdent(changeTable) + " ") != std::string::npos;
    if (sql.rfind("SELECT", 0) != 0 || !(count || poll)) continue;
    counts += count;
    polls += poll;
    const std::string plan = JoinPlan(Db->QueryPlan(sql));
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n  " << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n  " << plan;
  }
  EXPECT_GE(counts, 1u);
  EXPECT_EQ(polls, 2u);   // the numbers after the last one seen, the gap awaited
}

// A filter that holds a field to one value lets the scan search an index led
// by that field, only where the index compares as the filter does and the
// value is the whole condition at its level; the result is the same either
// way.
TEST_P(ScanPlanTest, AFilterOnOnePersonSearchesTheIndexOnlyWhereItSelectsTheSame) {
  const std::string owner = Owner();
  std::string lower = owner;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string open = OpenCount() + " AND ";
  struct TCase {
    const char* Name;
    std::function<void(TFilterList&)> Filter;
    std::string CountSQL;
    const char* Reads;   // what the scan statement reads
  };
  const std::vector<TCase> cases = {
      {"the person in other letter case", [&](TFilterList& f) { f.AddValue(fldOwner, lower).SetMatchWhole(true); },
       open + fldOwner + " = '" + owner + "'", "INDEXED BY \"Log$OWNER_IDX_\""},
      {"matching case, which the index does not compare by",
       [&](TFilterList& f) {
         auto& item = f.AddValue(fldOwner, lower);
         item.SetMatchWhole(true);
         item.SetMatchCase(true);
       },
       open + fldOwner + " = '" + lower + "'", " NOT INDEXED"},
      {"the person or another (alternatives)",
       [&](TFilterList& f) {
         f.AddValue(fldOwner, owner).SetMatchWhole(true);
         f.Items(0).SetLevel(1);
         f.AddValue(fldOwner, "NOBODY").SetMatchWhole(true);
         f.Items(1).SetLevel(1);
       },
       open + fldOwner + " IN ('" + owner + "', 'NOBODY')", " NOT INDEXED"},
      {"a part of the name", [&](TFilterList& f) { f.AddValue(fldOwner, owner.substr(0, owner.size() - 1)); },
       open + "instr(upper(" + fldOwner + "), '" + owner.substr(0, owner.size() - 1) + "') > 0", " NOT INDEXED"},
      {"the person and a priority",
       [&](TFilterList& f) {
         f.AddValue(fldOwner, owner).SetMatchWhole(true);
         f.AddValue(fldPriority, "3-Medium").SetMatchWhole(true);
       },
       open + fldOwner + " = '" + owner + "' AND " + fldPriority + " = '3-Medium'", "INDEXED BY \"Log$OWNER_IDX_\""},
      // The statistics tell how many records a person has on average: one
      // search of the index finds none.
      {"nobody has the value", [&](TFilterList& f) { f.AddValue(fldOwner, "NOBODY").SetMatchWhole(true); },
       open + fldOwner + " = 'NOBODY'", "INDEXED BY \"Log$OWNER_IDX_\""},
  };
  for (const auto& c : cases) {
    auto view = Tab(4);
    view->SetScanPageSize(2);
    c.Filter(view->FilterList());
    view->SetSortOrFilter(true);
    view->Open();
    EXPECT_EQ(view->RecNum(), Count(c.CountSQL)) << c.Name;
    int rows = 0;
    for (view->First(); !view->Eof(); view->Next()) ++rows;
    EXPECT_EQ(rows, view->RecNum()) << c.Name;
    EXPECT_NE(view->ScanSQL().find(c.Reads), std::string::npos) << c.Name << ": " << view->ScanSQL();
    if (view->RecNum() == 0) {
      EXPECT_EQ(view->ScanPages(), 1) << c.Name;
    }
    if (view->ScanSQL().find("OWNER_IDX_") != std::string::npos) {
      // The search of the index is the test of the person, which no page
      // repeats; the progress's total ends as the records read.
      EXPECT_EQ(view->ScanSQL().find("COALESCE(\"" + fldOwner), std::string::npos) << c.Name << ": " << view->ScanSQL();
      EXPECT_EQ(view->ScanTotal(), view->RecNum()) << c.Name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Statistics, ScanPlanTest, ::testing::Bool(), StatisticsName);

// A new database gives the planner the statistics of what the install wrote
// (an empty table gets none), and the demo filling those of the requests.
TEST(PlannerStatisticsTest, InstallAndDemoFillingAnalyzeTheTables) {
  EnsureDataDictionary();
  TInstalledDatabase installed;
  TSession session("Statistics");
  TDatabase& db = installed.Open(session);
  auto statistics = [&](const std::string& table) {
    return db
        .QueryValue("SELECT COUNT(*) || ' ' || IFNULL(MAX(CAST(stat AS INTEGER)), 0) FROM sqlite_stat1 WHERE tbl = ?",
                    {table})
        .AsString();
  };
  EXPECT_NE(statistics(tblPeople), "0 0");
  EXPECT_EQ(statistics(tblLog), "0 0");
  FillDemoData(db, 50);
  EXPECT_EQ(statistics(tblLog), "4 50");   // the four indexes of the requests
}
