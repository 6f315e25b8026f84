/*
 * Checks a callback object in its two uses: polling a table for changes made by other sessions,
 * and following a database operation's progress with the option to abort it. Two sessions open one
 * folder under the same database name, so one can write as another user while the other polls. A
 * callback is given its table or database first, then registered, and from then on polls or
 * progress reports drive its handler until it is removed.
 */
#include "data/Callback.h"

#include "DataTestFolder.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

namespace {

class CallbackTest : public ::testing::Test {
 protected:
  TDataTestFolder Folder;
  TSession Mine{"Mine"}, Theirs{"Theirs"};
  TDatabase& MyDb() { return Mine.OpenDatabase("Main", Folder.Path(), true); }
  TDatabase& TheirDb() { return Theirs.OpenDatabase("Main", Folder.Path(), true); }
  void SetUp() override {
    MyDb().CreateTable("Log", {{"Id", ftInteger, 0, true}, {"Title", ftString, 40, false}},
                       {{"", "Id", ixPrimary | ixUnique}});
  }
};

TEST_F(CallbackTest, TableChangedPollSeesOtherSessionsOnceEachAndRobsNoOtherWatcher) {
  TTable table;
  table.SetDatabase(&MyDb());
  table.SetTableName("Log");
  table.Open();
  TKestroCallBack watcher, second;
  // Two watchers share one table object, so the test can show that each keeps its own record of
  // what it has seen. The handler belongs to the first alone.
  for (auto* w : {&watcher, &second}) {
    w->SetCallBackType(CallTableChanged);
    w->SetTable(&table);
  }
  int calls = 0;
  watcher.OnCallBack = [&](TKestroCallBack& sender) {
    EXPECT_EQ(&sender, &watcher);
    ++calls;
  };
  ASSERT_TRUE(watcher.RegisterCallback()) << watcher.LastError();
  ASSERT_TRUE(second.RegisterCallback());
  // Registering sets the starting point: what was written before it is no change.
  EXPECT_FALSE(watcher.Poll());

  TheirDb().ExecSQL("INSERT INTO Log (Id, Title) VALUES (1, 'from another session')");
  // A third party asking the database does not take the change from us.
  MyDb().CheckChanged();
  EXPECT_TRUE(watcher.Poll());
  EXPECT_TRUE(watcher.Changed);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(watcher.Poll());   // seen once
  EXPECT_TRUE(second.Poll());     // the other watcher still sees it
  EXPECT_FALSE(second.Poll());

  // Our own writes are no change of other users.
  MyDb().ExecSQL("INSERT INTO Log (Id, Title) VALUES (2, 'mine')");
  EXPECT_FALSE(watcher.Poll());
  EXPECT_TRUE(watcher.RemoveCallback());
  TheirDb().ExecSQL("DELETE FROM Log");
  EXPECT_FALSE(watcher.Poll());   // not registered
  EXPECT_EQ(calls, 1);
}

TEST_F(CallbackTest, RegisterFailsCleanlyWithoutAnOpenTableOrDatabase) {
  TKestroCallBack watcher;
  watcher.SetCallBackType(CallTableChanged);
  EXPECT_FALSE(watcher.RegisterCallback());
  EXPECT_FALSE(watcher.LastError().empty());
  TTable closed;
  closed.SetDatabase(&MyDb());
  closed.SetTableName("Log");
  watcher.SetTable(&closed);
  EXPECT_FALSE(watcher.RegisterCallback());
  EXPECT_FALSE(watcher.Registered());
  TKestroCallBack progress;   // CallProgress, no database
  EXPECT_FALSE(progress.RegisterCallback());
  EXPECT_TRUE(progress.RemoveCallback());   // nothing registered: true at once
}

TEST_F(CallbackTest, ProgressPercentFromPercentOrMessage) {
  // A percent above 0 wins over the message, so 30 with "Copying: 45" stays 30. With -1 or 0 the
  // number after the colon counts: "Step 2: 7 of 9" gives 7, not 2. Text without such a number, or
  // one too large, gives 0.
  struct Case {
    int Percent;
    const char* Message;
    int Expected;
  } cases[] = {
      {-1, "Copying: 45", 45},   {0, "Copying: 45", 45},  {-1, "Copying", 0}, {-1, "Copying: many", 0},
      {-1, "Step 2: 7 of 9", 7}, {30, "Copying: 45", 30}, {1, "", 1},         {-1, "Copying: 99999999999999", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TKestroCallBack::ProgressPercent(c.Percent, c.Message), c.Expected) << c.Message;
}

TEST_F(CallbackTest, ProgressFollowsTheOperationAndAbortsOnce) {
  TDatabase& db = MyDb();
  TKestroCallBack watcher;
  watcher.SetDatabase(&db);
  std::vector<int> seen;
  bool abortNext = false;
  watcher.OnCallBack = [&](TKestroCallBack& sender) {
    seen.push_back(sender.Progress());
    if (abortNext) sender.AbortRequested = true;
    // Cleared on every call, so one report alone asks for the abort and the report after it can
    // show that the request did not linger.
    abortNext = false;
  };
  ASSERT_TRUE(watcher.RegisterCallback());
  EXPECT_TRUE(db.ReportProgress(-1, "Copying: 45"));
  EXPECT_EQ(watcher.Progress(), 45);
  EXPECT_EQ(watcher.ProgressMessage(), "Copying: 45");
  abortNext = true;
  EXPECT_FALSE(db.ReportProgress(50, "Copying Log Table..."));   // aborted once
  EXPECT_FALSE(watcher.AbortRequested);
  EXPECT_TRUE(db.ReportProgress(60, "Copying Log Table..."));   // the next step goes on
  EXPECT_EQ(seen, (std::vector<int>{45, 50, 60}));

  // A long statement aborted by the handler fails with DBIERR_ABORTED.
  watcher.OnCallBack = [](TKestroCallBack& sender) { sender.AbortRequested = true; };
  db.EndProgress();
  // The statement counts to ten million so that it runs long enough for the handler to be called
  // in the middle of it. Finishing normally is the failure here.
  try {
    db.QueryValue(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) "
        "SELECT SUM(i) FROM n");
    ADD_FAILURE() << "not aborted";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_ABORTED);
  }
  // Without a handler nothing aborts, and removing gives the database back.
  watcher.OnCallBack = nullptr;
  EXPECT_TRUE(db.ReportProgress(70, "x"));
  EXPECT_TRUE(watcher.RemoveCallback());
  // A plain statement must run again after the abort and the removal.
  EXPECT_EQ(db.QueryValue("SELECT 1 + 1").AsInteger(), 2);
}

}   // namespace
