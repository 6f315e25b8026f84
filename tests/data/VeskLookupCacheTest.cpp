// The lookup cache: loading, the revision check across connections, threads
// and programs, the stamps' order, lookups, settings and failures.
#include "data/VeskLookupCache.h"

#include "data/Crypt.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class LookupCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    Other = &Installed.Open(OtherSession, "Other");
    Revisions.SetDatabase(Db);
    Cache.SetDatabase(Db);
    Cache.SetRevisions(&Revisions);
    OtherRevisions.SetDatabase(Other);
  }

  // A status row written by another program (no stamp).
  void AddStatus(const std::string& value, int inactive = 0, const TValue& action = TValue(int64_t(1))) {
    Other->ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldLookupsDescription) + ", " + QuoteIdent(fldAction) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, ?)",
                   {value, "about " + value, action, inactive});
  }
  void AddShared(const std::string& table, const std::string& value, int inactive = 0) {
    Other->ExecSQL("INSERT INTO " + QuoteIdent(tblLookups) + " (" + QuoteIdent(fldTable) + ", " + QuoteIdent(fldField) +
                       ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?)",
                   {table, value, inactive});
  }
  TStringList Values(const std::string& table, int state = -1) {
    TStringList list;
    Cache.GetCache(table).GetValues(list, state);
    return list;
  }

  TTestClock Clock;
  TInstalledDatabase Installed;
  TSession Session{"Cache"};
  TSession OtherSession{"Other"};
  TDatabase* Db = nullptr;
  TDatabase* Other = nullptr;
  TVeskRevisions Revisions;
  TVeskRevisions OtherRevisions;   // another program's stamps
  TVeskLookupCache Cache;
};

TEST_F(LookupCacheTest, StampsDecideWhenAnotherProgramsChangeIsSeen) {
  AddStatus("Open");
  OtherRevisions.Touch("Status");
  TVeskTableCache& status = Cache.GetCache("Status");

  // The first use loads without reading the stamp; the next one reads it
  // and, the table being stamped, loads once more.
  EXPECT_EQ(Values("status"), TStringList({"Open"}));
  EXPECT_EQ(Revisions.Item("status").KnownRevision, 0);
  AddStatus("Hold");
  EXPECT_EQ(Values("status"), TStringList({"Hold", "Open"}));
  EXPECT_EQ(Revisions.Item("status").KnownRevision, OtherRevisions.ReadRevision("status"));

  // Within 60 seconds of the check nothing is read, stamped or not.
  AddStatus("Wait");
  OtherRevisions.Touch("status");
  Clock.AddSeconds(60);
  EXPECT_EQ(status.IndexOfValue("wait"), -1);
  // From the 61st second the stamp is read and the change shows.
  Clock.AddSeconds(1);
  EXPECT_EQ(status.IndexOfValue("wait"), 2);

  // Rows changed without a stamp stay unseen, however long.
  AddStatus("Zzz");
  Clock.AddSeconds(3600);
  EXPECT_EQ(status.IndexOfValue("zzz"), -1);

  // The writing program reloads at its next use, without waiting.
  status.Touch();
  EXPECT_EQ(status.IndexOfValue("zzz"), 3);

  // A clock moved back forces a check at the next use.
  AddStatus("After");
  OtherRevisions.Touch("status");
  Clock.AddSeconds(-5);
  EXPECT_EQ(status.IndexOfValue("after"), 0);
}

TEST_F(LookupCacheTest, NewStampsAlwaysExceedTheStoredOne) {
  EXPECT_EQ(Revisions.ReadRevision("project"), 0);
  Revisions.Touch("Project");   // the first stamp inserts the row
  const double first = Revisions.ReadRevision("project");
  EXPECT_DOUBLE_EQ(first, Clock.Now());

  struct TCase {
    const char* What;
    double ClockStep;   // seconds before the touch
  };
  const TCase cases[] = {
      {"same clock tick", 0}, {"clock back an hour", -3600}, {"a second later", 1}, {"clock back a day", -86400}};
  double previous = first;
  for (const auto& c : cases) {
    Clock.AddSeconds(c.ClockStep);
    // Programs alternate, each with its own connection.
    (&c - cases) % 2 ? Revisions.Touch("project") : OtherRevisions.Touch("project");
    const double stamp = Revisions.ReadRevision("project");
    EXPECT_GT(stamp, previous) << c.What;
    previous = stamp;
  }
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRevTable) + " WHERE " + QuoteIdent(fldRevTableName) +
                           " = 'project'")
                .AsInteger(),
            1);
}

TEST_F(LookupCacheTest, SharedTablesReadTheirRowsOfLookups) {
  AddShared("table1", "North");
  AddShared("table1", "South", 1);
  AddShared("table2", "Elsewhere");
  AddStatus("Open");
  EXPECT_EQ(TVeskLookupCache::LookupPhysicalTable("Table1"), tblLookups);
  EXPECT_EQ(TVeskLookupCache::LookupPhysicalTable("Priority"), "Priority");
  TVeskTableCache& table1 = Cache.GetCache("TABLE1");
  EXPECT_TRUE(table1.Shared());
  EXPECT_FALSE(Cache.GetCache("priority").Shared());
  EXPECT_EQ(Values("table1"), TStringList({"North", "South"}));
  EXPECT_EQ(Values("table1", 0), TStringList({"North"}));
  EXPECT_EQ(Values("table1", 1), TStringList({"South"}));
  // The table's name column is not cached; the value column leads.
  const auto fields = table1.FieldList();
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.front().first, LowerCase(fldField));
  for (const auto& field : fields) EXPECT_NE(field.first, LowerCase(fldTable));
  EXPECT_EQ(Values("priority"), TStringList());
}

TEST_F(LookupCacheTest, LookupsAnswerFromMemoryByState) {
  AddStatus("Open", 0, TValue(int64_t(3)));
  AddStatus("Gone", 1, TValue(int64_t(4)));
  AddStatus("Blank", 0, TValue());
  TVeskTableCache& status = Cache.GetCache("status");

  struct TFindCase {
    const char* Text;
    int Selector;
    const char* Found;
    int SelectorAfter;
  };
  const TFindCase finds[] = {
      {"open", -1, "Open", 0}, {"OPEN", 0, "Open", 0}, {"open", 1, "", 0}, {"gone", 0, "", 1},
      {"gone", -1, "Gone", 1}, {"gone", 1, "Gone", 1}, {"none", 0, "", 0}, {"none", 1, "", 1},
  };
  for (const auto& f : finds) {
    int selector = f.Selector;
    EXPECT_EQ(status.FindValue(f.Text, selector), f.Found) << f.Text << " " << f.Selector;
    EXPECT_EQ(selector, f.SelectorAfter) << f.Text << " " << f.Selector;
  }

  const std::string action = fldAction, description = fldLookupsDescription;
  struct TCellCase {
    const char* Key;
    std::string Field;
    TValue Default;
    TValue Expected;
  };
  const TCellCase cells[] = {
      {"open", action, {}, TValue(int64_t(3))},
      {"gone", action, TValue(int64_t(9)), TValue(int64_t(9))},   // inactive row: the default
      {"gone", action, {}, TValue(int64_t(0))},                   // typed empty value
      {"blank", action, {}, TValue(int64_t(0))},                  // null cell
      {"open", description, {}, TValue("about Open")},
      {"none", description, {}, TValue("")},
      {"open", "NoSuchField", TValue("x"), TValue("x")},
  };
  for (const auto& c : cells)
    EXPECT_EQ(status.GetFieldValue(c.Key, c.Field, c.Default), c.Expected) << c.Key << " " << c.Field;
}

TEST_F(LookupCacheTest, PasswordHashesAreNotCached) {
  TVeskTableCache& people = Cache.GetCache(tblPeople);
  EXPECT_EQ(people.IndexOfValue(AdminLoginId), 0);
  for (const auto& field : people.FieldList()) EXPECT_NE(field.first, LowerCase(fldPassword));
  EXPECT_EQ(people.GetFieldValue(AdminLoginId, fldPerm), TValue(AdminGroupName));
}

TEST_F(LookupCacheTest, AccessSettingsReadBackAndBadOnesGiveAdmin) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  TVeskTableCache& status = Cache.GetCache("status");
  TVeskTableCache& priority = Cache.GetCache("priority");
  status.SetEditAccess(2);
  status.SetLabel("States");
  status.SaveSettings(memo);
  priority.SaveSettings(memo);
  status.SetEditAccess(0);
  status.SetLabel("x");
  status.LoadSettings(memo);
  EXPECT_EQ(status.EditAccess(), 2);
  EXPECT_EQ(status.Label(), "States");

  TTraceLines trace;
  struct TCase {
    const char* What;
    std::string Value;
  };
  const TCase cases[] = {
      {"another table's value", memo.ReadString(TableInfoSection, "priority", "")},
      {"level out of range", EncryptHex("status=7")},
      {"not a number", EncryptHex("status=two")},
      {"no name", EncryptHex("2")},
      {"not hex", "ZZ!!"},
      {"over-long", EncryptHex("status=2" + std::string(400, ' '))},
  };
  for (const auto& c : cases) {
    memo.WriteString(TableInfoSection, "status", c.Value);
    status.SetEditAccess(2);
    EXPECT_NO_THROW(status.LoadSettings(memo)) << c.What;
    EXPECT_EQ(status.EditAccess(), 1) << c.What;
  }
  EXPECT_TRUE(trace.Contains("too long"));
  // A cache made with the memo set reads its settings at once.
  memo.WriteString(TableInfoSection, "target", EncryptHex("target=0"));
  Cache.SetSettingsMemo(&memo);
  EXPECT_EQ(Cache.GetCache("Target").EditAccess(), 0);
}

TEST_F(LookupCacheTest, CaptionsFollowTheBoundFieldAndTheMaps) {
  TVeskTableCache& status = Cache.GetCache("status");
  {
    TTable log(Db);
    log.SetTableName(tblLog);
    log.Open();
    log.FieldByName(fldStatus).SetDisplayLabel("State");
    Cache.SetFieldSource("Status", "Status", fldStatus, &log, 1);
    EXPECT_EQ(status.DefaultLabel(), "Status");
    EXPECT_EQ(status.GetLabel(), "State");
    EXPECT_EQ(status.GetFieldLabel(), "State");
    EXPECT_EQ(Cache.DataSetTableName(log), tblLog);
  }
  // The bound table is gone: the last label stays.
  EXPECT_EQ(status.GetLabel(), "State");
  status.SetDisplayType(0);
  status.SetLabel("Own");
  EXPECT_EQ(status.GetLabel(), "Own");

  Cache.SetTableMap({"Status=Request States"});
  EXPECT_EQ(Cache.TableCaption("STATUS"), "request states");
  EXPECT_EQ(Cache.TableCaption("project"), "project");
  std::vector<TTableCacheEntry> list;
  Cache.GetCache("project");
  Cache.ListCaches(list, {"status", "nothing"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Cache, &status);
  EXPECT_EQ(list[0].Label, "Own");

  // A dataset bound to a cache is named by it; the binding goes with it.
  const TDataSet* gone = nullptr;
  {
    TTable lookups(Db);
    lookups.SetTableName(tblLookups);
    Cache.BindDataSet(lookups, "Table3");
    EXPECT_EQ(Cache.DataSetTableName(lookups), "table3");
    gone = &lookups;
  }
  TTable again(Db);   // may take the freed address
  again.SetTableName(tblLookups);
  if (&again == gone) {
    EXPECT_EQ(Cache.DataSetTableName(again), tblLookups);
  }
}

// A filtered table bound to a user-defined table keeps the binding in its
// copies: a report or detail view made from the lookup window's table takes
// that table's rules and captions, not those of the shared table.
TEST_F(LookupCacheTest, CopiesOfABoundFilteredTableNameItsCache) {
  TFilterTable shown(Db);
  shown.SetTableName(tblLookups);
  Cache.BindDataSet(shown, "Table3");
  TFilterTable report(Db);
  report.AssignTable(shown);
  TFilterTable detail(Db);
  detail.AssignTable(report);
  struct TCase {
    const char* What;
    TFilterTable& Table;
  };
  for (const TCase& c : {TCase{"bound", shown}, TCase{"copy", report}, TCase{"copy of the copy", detail}}) {
    EXPECT_EQ(Cache.DataSetTableName(c.Table), "table3") << c.What;
    EXPECT_TRUE(c.Table.SharesLookupTable()) << c.What;
  }
  // Unbound, the table is named by itself again; a copy taken afterwards too.
  Cache.BindDataSet(shown, "");
  EXPECT_EQ(Cache.DataSetTableName(shown), tblLookups);
  report.AssignTable(shown);
  EXPECT_EQ(Cache.DataSetTableName(report), tblLookups);
  EXPECT_FALSE(report.SharesLookupTable());
  // A lookup table read from its own table is keyed by its first field.
  TFilterTable status(Db);
  status.SetTableName(tblStatus);
  Cache.BindDataSet(status, "Status");
  EXPECT_EQ(Cache.DataSetTableName(status), "status");
  EXPECT_FALSE(status.SharesLookupTable());
}

TEST_F(LookupCacheTest, AVanishedTableKeepsItsRowsAndIsReportedNotRaised) {
  AddStatus("Open");
  TVeskTableCache& status = Cache.GetCache("status");
  EXPECT_EQ(status.IndexOfValue("open"), 0);

  TTraceLines trace;
  Other->DeleteTable(tblStatus);
  OtherRevisions.Touch("status");
  Clock.AddSeconds(61);
  EXPECT_EQ(status.IndexOfValue("open"), 0);   // the last good rows
  EXPECT_FALSE(status.LastError().empty());
  EXPECT_TRUE(trace.Contains("Reload of status failed"));
  EXPECT_THROW(status.Reload(), EDBEngineError);

  // A table that never existed, and one without _Inactive, load nothing.
  EXPECT_EQ(Cache.GetCache("nosuchtable").IndexOfValue("x"), -1);
  Other->CreateTable("NoFlag", {{"Name_", ftString, 10}}, {{"", "Name_", ixPrimary | ixUnique}});
  EXPECT_EQ(Cache.GetCache("noflag").RowCount(), 0);
  EXPECT_NE(Cache.GetCache("noflag").LastError().find(fldInactive), std::string::npos);

  // RevTable gone too: lookups go on from memory.
  Other->DeleteTable(tblRevTable);
  Clock.AddSeconds(120);
  EXPECT_NO_THROW(status.IndexOfValue("open"));
  EXPECT_TRUE(trace.Contains("Revision of status not read"));
}

TEST_F(LookupCacheTest, ThreadsReadWhileAnotherProgramChangesTheTable) {
  // Web threads share one cache with databases of its own.
  TVeskRevisions revisions;
  revisions.OpenOwnDatabase(Installed.Server());
  TVeskLookupCache cache;
  cache.OpenOwnDatabase(Installed.Server());
  cache.SetRevisions(&revisions);
  cache.SetSettingsMemo(nullptr);
  AddStatus("V000");

  constexpr int Writes = 40;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      int seen = 0;
      while (!done.load()) {
        TVeskTableCache& status = cache.GetCache(t % 2 ? "Status" : "STATUS");
        TStringList values;
        status.GetValues(values, -1);
        int last = -1;
        // Rows are whole and in key order, and never fewer than seen before.
        for (const auto& value : values) {
          const int number = std::stoi(value.substr(1));
          if (number != last + 1) ++failures;
          last = number;
          if (status.IndexOfValue(value) < 0) ++failures;
        }
        if (values.Count() < seen) ++failures;
        seen = values.Count();
        if (!status.LastError().empty()) ++failures;
      }
    });
  std::thread writer([&] {
    TSession session("Writer");
    TDatabase& db = Installed.Open(session, "Writer");
    TVeskRevisions stamps;
    stamps.SetDatabase(&db);
    for (int i = 1; i <= Writes; ++i) {
      char value[8];
      snprintf(value, sizeof value, "V%03d", i);
      db.ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                 {std::string(value)});
      stamps.Touch("status");
      Clock.AddSeconds(30);
      std::this_thread::yield();
    }
  });
  writer.join();
  Clock.AddSeconds(61);
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cache.GetCache("status").RowCount(), Writes + 1);
}

TEST_F(LookupCacheTest, ThreadsStampingAtOnceAllSucceedInOrder) {
  constexpr int Threads = 6, Touches = 25;
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      try {
        TSession session("T" + std::to_string(t));
        TDatabase& db = Installed.Open(session, "T");
        TVeskRevisions stamps;
        stamps.SetDatabase(&db);
        double previous = 0;
        for (int i = 0; i < Touches; ++i) {
          stamps.Touch("company");
          const double stamp = stamps.ReadRevision("company");
          if (!(stamp > previous)) ++errors;
          previous = stamp;
        }
      } catch (const std::exception&) {
        ++errors;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GE(Revisions.ReadRevision("company"), Clock.Now());
}

TEST_F(LookupCacheTest, ProgramsStampingAtOnceDoNotCollide) {
  // Several programs stamp a table with no row yet, all with the same clock:
  // each insert or update succeeds and each new stamp exceeds the last.
  constexpr int Programs = 4, Touches = 30;
  const std::string server = Installed.Server();
  TStartLine start;
  std::vector<pid_t> children;
  for (int p = 0; p < Programs; ++p)
    children.push_back(SpawnChild([&] {
      start.Wait();
      TSession session("Child");
      TDatabase& db = OpenKestroDatabase(session, "Child", server);
      TVeskRevisions stamps;
      stamps.SetDatabase(&db);
      double previous = 0;
      for (int i = 0; i < Touches; ++i) {
        stamps.Touch("product");
        const double stamp = stamps.ReadRevision("product");
        if (!(stamp > previous)) return 1;
        previous = stamp;
      }
      return 0;
    }));
  start.Go();
  for (pid_t child : children) EXPECT_EQ(ChildExitCode(child), 0);
  const double stamp = Revisions.ReadRevision("product");
  // Every touch moved the stamp by at least one step above the shared clock.
  EXPECT_GE(stamp, Clock.Now() + (Programs * Touches - 1) * (1.0 / 86400000.0) * 0.999);
}

}   // namespace
