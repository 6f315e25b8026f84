// The connection registry: which sessions use a table, shared or exclusive,
// with rows of vanished programs expiring.
#include "engine/Database.h"

#include "../ChildProcess.h"
#include "EngineTestFolder.h"
#include "RawSqlite.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDatabase& db = Ann.OpenDatabase("Main", Folder.Path(), true);
    db.CreateTable("Log", {{"Id", ftInteger, 0, true}}, {{"", "Id", ixPrimary | ixUnique}});
    db.CreateTable("People", {{"Id", ftInteger, 0, true}}, {});
    Ann.SetUserName("ANN");
    Bob.SetUserName("BOB");
    Bob.OpenDatabase("Main", Folder.Path());
  }
  void TearDown() override { TSession::SetRegistryExpiry(std::chrono::seconds(120)); }

  TDatabase& AnnDb() { return Ann.DatabaseByName("Main"); }
  TDatabase& BobDb() { return Bob.DatabaseByName("Main"); }

  // Makes every registry row of the session look this many seconds old.
  void Age(TSession& session, int seconds) {
    RawSql(AnnDb().RegistryFileName(), "UPDATE Uses SET Heartbeat = Heartbeat - " + std::to_string(seconds) +
                                           " / 86400.0 WHERE SessionId = '" + session.SessionId() + "'");
  }

  static std::string LockMessage(TDatabase& db, const std::string& table, TTableUse use) {
    try {
      db.RegisterTableUse(table, use);
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_LOCKED);
      return e.what();
    }
    return "(no error)";
  }

  TEngineTestFolder Folder;
  TSession Ann{"Ann"};
  TSession Bob{"Bob"};
};

TEST_F(RegistryTest, SharedUsesLiveSideBySide) {
  AnnDb().RegisterTableUse("Log", tuShared);
  BobDb().RegisterTableUse("log", tuShared);
  const auto users = AnnDb().TableUsers("LOG");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].UserName, "ANN");
  EXPECT_EQ(users[0].TableName, "Log");
  EXPECT_EQ(users[1].SessionId, Bob.SessionId());
  EXPECT_EQ(users[1].Use, tuShared);
  EXPECT_GT(users[1].Heartbeat, 40000.0);
  EXPECT_TRUE(AnnDb().TableInUseByOthers("Log"));
  EXPECT_TRUE(BobDb().TableInUseByOthers("Log"));
  EXPECT_FALSE(AnnDb().TableInUseByOthers("People"));
  EXPECT_TRUE(AnnDb().TableUsers("People").empty());
}

TEST_F(RegistryTest, ExclusiveUseIsRefusedWhileAnotherHoldsTheTable) {
  BobDb().RegisterTableUse("Log", tuShared);
  std::string text = LockMessage(AnnDb(), "Log", tuExclusive);
  EXPECT_NE(text.find("Log"), std::string::npos) << text;
  EXPECT_NE(text.find("BOB"), std::string::npos) << text;
  // Ann may still share it; the failed attempt left no row of hers.
  EXPECT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  AnnDb().RegisterTableUse("Log", tuShared);
  BobDb().UnregisterTableUse("Log");
  AnnDb().RegisterTableUse("Log", tuExclusive);   // shared to exclusive: only Ann left
  ASSERT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  EXPECT_EQ(AnnDb().TableUsers("Log")[0].Use, tuExclusive);
  for (TTableUse use : {tuShared, tuExclusive}) {
    text = LockMessage(BobDb(), "log", use);
    EXPECT_NE(text.find("ANN"), std::string::npos) << text;
    EXPECT_NE(text.find("exclusive"), std::string::npos) << text;
  }
  // Other tables are not affected.
  BobDb().RegisterTableUse("People", tuExclusive);
}

TEST_F(RegistryTest, StructureChangesWaitForOtherUsers) {
  BobDb().RegisterTableUse("People", tuShared);
  for (auto call : std::vector<std::function<void()>>{
           [&] { AnnDb().DeleteTable("People"); },
           [&] { AnnDb().EmptyTable("People"); },
           [&] { AnnDb().RenameTable("People", "Persons"); },
           [&] {
             AnnDb().AddIndex("People", {"ById", "Id", 0});
           },
       }) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_LOCKED);
    }
  }
  EXPECT_TRUE(AnnDb().TableExists("People"));
  Bob.CloseDatabase("Main");
  AnnDb().RenameTable("People", "Persons");
  EXPECT_TRUE(AnnDb().TableExists("Persons"));
}

TEST_F(RegistryTest, ExpiredRowsAreIgnoredAndHeartbeatKeepsRowsAlive) {
  TSession::SetRegistryExpiry(std::chrono::seconds(60));
  EXPECT_EQ(TSession::RegistryExpiry(), std::chrono::seconds(60));
  BobDb().RegisterTableUse("Log", tuExclusive);
  Age(Bob, 30);
  EXPECT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  LockMessage(AnnDb(), "Log", tuShared);
  Bob.Heartbeat();
  Age(Bob, 90);   // Bob's program stopped answering
  EXPECT_TRUE(AnnDb().TableUsers("Log").empty());
  EXPECT_FALSE(AnnDb().TableInUseByOthers("Log"));
  AnnDb().RegisterTableUse("Log", tuExclusive);
  EXPECT_EQ(BobDb().TableUsers("Log").size(), 1u);
  // Bob's expired row was dropped: a late heartbeat does not bring it back.
  Bob.Heartbeat();
  ASSERT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  EXPECT_EQ(AnnDb().TableUsers("Log")[0].UserName, "ANN");
}

// A program killed on this host left its rows behind; the next program that
// opens the database removes them, telling a process by its id and start
// time. Rows of live programs and of other hosts stay.
TEST_F(RegistryTest, TheNextProgramRemovesTheRowsOfAKilledOne) {
  BobDb().RegisterTableUse("People", tuShared);
  const pid_t ended = SpawnChild([] { return 0; });
  ASSERT_EQ(ChildExitCode(ended), 0);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const struct {
    std::string SessionId, Host;
    int64_t Pid, Started;
    bool Stays;
  } rows[] = {
      {"killed", host, ended, 4242, false},               // the process is gone
      {"reused", host, int64_t(getpid()), 1, false},      // its id names a later process now
      {"elsewhere", "another-host", ended, 4242, true},   // only its heartbeat tells
  };
  for (const auto& row : rows)
    RawSql(AnnDb().RegistryFileName(),
           "INSERT INTO Uses (SessionId, UserName, TableName, Use, Heartbeat, Host, Pid, Started) VALUES ('" +
               row.SessionId + "', 'GONE', 'People', 0, " + std::to_string(BobDb().TableUsers("People")[0].Heartbeat) +
               ", '" + row.Host + "', " + std::to_string(row.Pid) + ", " + std::to_string(row.Started) + ")");
  EXPECT_EQ(RawSql(AnnDb().RegistryFileName(), "SELECT COUNT(*) FROM Uses"), "4");

  TSession next("Next");
  next.OpenDatabase("Main", Folder.Path());
  for (const auto& row : rows)
    EXPECT_EQ(RawSql(AnnDb().RegistryFileName(), "SELECT COUNT(*) FROM Uses WHERE SessionId = '" + row.SessionId + "'"),
              row.Stays ? "1" : "0")
        << row.SessionId;
  EXPECT_EQ(RawSql(AnnDb().RegistryFileName(), "SELECT COUNT(*) FROM Uses WHERE SessionId = '" + Bob.SessionId() + "'"),
            "1");
  // The counts see Bob and the other host's program.
  EXPECT_EQ(next.DatabaseByName("Main").TableUsers("People").size(), 2u);
}

TEST_F(RegistryTest, UsesAreCountedAndRemovedAtClose) {
  AnnDb().RegisterTableUse("Log", tuShared);
  AnnDb().RegisterTableUse("Log", tuShared);   // a second dataset on the same table
  AnnDb().RegisterTableUse("People", tuShared);
  AnnDb().UnregisterTableUse("Log");
  EXPECT_EQ(BobDb().TableUsers("Log").size(), 1u);
  AnnDb().UnregisterTableUse("Log");
  EXPECT_TRUE(BobDb().TableUsers("Log").empty());
  AnnDb().UnregisterTableUse("Log");   // once too often: nothing happens
  EXPECT_EQ(BobDb().TableUsers("People").size(), 1u);
  Ann.CloseDatabase("Main");
  EXPECT_TRUE(BobDb().TableUsers("People").empty());
  {
    TSession carl("Carl");
    carl.OpenDatabase("Main", Folder.Path()).RegisterTableUse("Log", tuExclusive);
    EXPECT_EQ(BobDb().TableUsers("Log").size(), 1u);
  }   // the session's end closes its databases
  EXPECT_TRUE(BobDb().TableUsers("Log").empty());
}

}   // namespace

namespace {

// Registry rows written inside a transaction that is rolled back: a use that
// ended in it stays ended, a use that began in it stays registered.
TEST_F(RegistryTest, RollbackKeepsTheRegistryInStepWithTheUses) {
  auto& ann = AnnDb();
  ann.RegisterTableUse("Log", tuExclusive);
  ann.StartTransaction();
  ann.UnregisterTableUse("Log");
  ann.RegisterTableUse("People", tuShared);
  ann.Rollback();
  EXPECT_TRUE(ann.TableUsers("Log").empty());
  EXPECT_EQ(ann.TableUsers("People").size(), 1u);
  EXPECT_EQ(LockMessage(BobDb(), "Log", tuExclusive), "(no error)");
  BobDb().UnregisterTableUse("Log");
  {
    TTransaction transaction(ann);
    ann.UnregisterTableUse("People");
  }   // rolled back
  EXPECT_TRUE(ann.TableUsers("People").empty());
}

}   // namespace

namespace {

// A program that keeps a table open without calling the engine: its keeper
// refreshes the rows on a timer of its own, so they outlive the expiry many
// times over; once the keeper is gone they expire.
TEST_F(RegistryTest, AKeeperKeepsTheRowsOfAnIdleSessionAlive) {
  TSession::SetRegistryExpiry(std::chrono::seconds(2));
  BobDb().RegisterTableUse("Log", tuShared);
  const auto start = std::chrono::steady_clock::now();
  {
    THeartbeatKeeper keeper;
    EXPECT_EQ(THeartbeatKeeper::Interval(), std::chrono::milliseconds(500));
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3000)) {
      ASSERT_EQ(AnnDb().TableUsers("Log").size(), 1u) << "Bob's row expired";
      EXPECT_EQ(LockMessage(AnnDb(), "Log", tuExclusive), "Table 'Log' is in use by BOB.");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  Age(Bob, 3);
  EXPECT_TRUE(AnnDb().TableUsers("Log").empty());
}

// The keeper refreshes while sessions open, use and close tables and
// databases on their own threads; the registry stays in step with the uses.
TEST_F(RegistryTest, AKeeperRunsBesideSessionsThatOpenAndCloseTables) {
  TSession::SetRegistryExpiry(std::chrono::seconds(1));   // a refresh every 250 ms
  THeartbeatKeeper keeper;
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([this, w] {
      for (int round = 0; round < 15; ++round) {
        TSession session("Worker" + std::to_string(w));
        TDatabase& db = session.OpenDatabase("Main", Folder.Path());
        for (int i = 0; i < 20; ++i) {
          db.RegisterTableUse("People", tuShared);
          session.SetUserName("W" + std::to_string(i));
          db.UnregisterTableUse("People");
        }
        db.RegisterTableUse("People", tuShared);
      }   // closed with a use still open
    });
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(AnnDb().TableUsers("People").empty());
}

// A heartbeat pass that meets a registry another program is writing waits
// for the busy timeout at each database's rows. Logins and logouts go on
// meanwhile (a database opened and closed): they never wait for the pass. A
// database closed during the pass is not written for, and its memory is not
// touched after it is gone.
TEST_F(RegistryTest, OpeningAndClosingADatabaseNeverWaitsForAHeartbeatPass) {
  std::vector<std::unique_ptr<TSession>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<TSession>("Idle" + std::to_string(i)));
    idle.back()->OpenDatabase("Main", Folder.Path()).RegisterTableUse("Log", tuShared);
    Age(*idle.back(), 60);
  }
  const std::string goneId = idle.back()->SessionId();
  TRawWriteHold hold(AnnDb().RegistryFileName());   // each refresh waits its two seconds and gives up
  std::atomic<bool> passStarted{false}, passEnded{false};
  std::thread pass([&] {
    passStarted = true;
    THeartbeatKeeper::RefreshNow();
    passEnded = true;
  });
  while (!passStarted) std::this_thread::yield();
  for (int round = 0; round < 3; ++round) {
    TSession carol("Carol");
    carol.SetBusyTimeout(std::chrono::milliseconds(50));
    carol.OpenDatabase("Main", Folder.Path());
    carol.CloseDatabase("Main");
  }
  const bool passEndedFirst = passEnded;
  idle.back().reset();   // its rows cannot be removed now: they stay until they expire
  hold.Release();
  pass.join();
  EXPECT_FALSE(passEndedFirst) << "opening and closing a database waited for the heartbeat pass";
  // The pass refreshed the others' rows (once the registry was free) but
  // not the closed session's.
  THeartbeatKeeper::RefreshNow();
  const std::vector<TTableUser> users = AnnDb().TableUsers("Log");
  ASSERT_EQ(users.size(), 4u);
  double fresh = 0, gone = 0;
  for (const auto& user : users) (user.SessionId == goneId ? gone : fresh) = user.Heartbeat;
  EXPECT_GT(fresh - gone, 50.0 / 86400) << "the closed session's rows were refreshed";
}

// Rows written before the session learnt its user's name take the name too.
TEST_F(RegistryTest, ANewUserNameRenamesTheRowsWritten) {
  BobDb().RegisterTableUse("Log", tuShared);
  Bob.SetUserName("ROBERT");
  ASSERT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  EXPECT_EQ(AnnDb().TableUsers("Log")[0].UserName, "ROBERT");
}

}   // namespace

// Each row names the program of its session: the running executable's file
// name unless the session names another before it opens the database. A
// registry made before rows named their program gains the column, and its
// old rows name none.
TEST_F(RegistryTest, EachRowNamesItsProgram) {
  EXPECT_EQ(Ann.ProgramName(), "test_engine");
  AnnDb().RegisterTableUse("Log", tuShared);
  TSession utility("Utility");
  utility.SetProgramName("kestroadm");
  utility.OpenDatabase("Main", Folder.Path()).RegisterTableUse("People", tuExclusive);
  ASSERT_EQ(AnnDb().TableUsers("Log").size(), 1u);
  EXPECT_EQ(AnnDb().TableUsers("Log")[0].Program, "test_engine");
  ASSERT_EQ(AnnDb().TableUsers("People").size(), 1u);
  EXPECT_EQ(AnnDb().TableUsers("People")[0].Program, "kestroadm");

  TEngineTestFolder older;
  std::string registry;
  {
    TSession maker("Maker");
    TDatabase& made = maker.OpenDatabase("Main", older.Path(), true);
    made.CreateTable("Log", {{"Id", ftInteger, 0, true}}, {});
    made.RegisterTableUse("Log", tuShared);
    registry = made.RegistryFileName();
  }
  RawSql(registry, "DROP TABLE Uses");
  RawSql(registry,
         "CREATE TABLE Uses (SessionId TEXT NOT NULL, UserName TEXT, TableName TEXT NOT NULL COLLATE NOCASE, "
         "Use INTEGER NOT NULL, Heartbeat REAL NOT NULL, Host TEXT, Pid INTEGER, Started INTEGER, "
         "PRIMARY KEY (SessionId, TableName))");
  TSession later("Later");
  TDatabase& database = later.OpenDatabase("Main", older.Path());
  database.RegisterTableUse("Log", tuShared);
  ASSERT_EQ(database.TableUsers("Log").size(), 1u);
  EXPECT_EQ(database.TableUsers("Log")[0].Program, "test_engine");
}

namespace {

std::string AnnRow(TDatabase& db, const TSession& session, const char* column) {
  return RawSql(db.RegistryFileName(),
                std::string("SELECT ") + column + " FROM Uses WHERE SessionId = '" + session.SessionId() + "'");
}

// With a keeper, a shared use's row stays a moment after the use ends: the
// table opened again meanwhile writes no row, the program's own sessions
// never see the row, and it goes at the end of the moment with no call.
TEST_F(RegistryTest, AnEndedSharedUseKeepsItsRowAMomentForTheNextOpening) {
  std::optional<THeartbeatKeeper> keeper;
  keeper.emplace();
  AnnDb().RegisterTableUse("Log", tuShared);
  // A connection of its own tells whether anyone wrote the registry since.
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open_v2(AnnDb().RegistryFileName().c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto writes = [&] {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
  };
  const int64_t before = writes();
  AnnDb().UnregisterTableUse("Log");
  AnnDb().UnregisterTableUse("Log");   // once too often: nothing happens
  EXPECT_NE(AnnRow(AnnDb(), Ann, "rowid"), "") << "another program sees the row a moment longer";
  AnnDb().RegisterTableUse("Log", tuShared);
  AnnDb().UnregisterTableUse("Log");
  AnnDb().RegisterTableUse("Log", tuShared);
  EXPECT_EQ(writes(), before) << "the registry was written";
  sqlite3_close(watcher);
  AnnDb().UnregisterTableUse("Log");
  EXPECT_TRUE(BobDb().TableUsers("Log").empty());   // the program's own sessions see none
  EXPECT_EQ(AnnRow(AnnDb(), Ann, "rowid"), "");

  AnnDb().RegisterTableUse("Log", tuShared);
  AnnDb().UnregisterTableUse("Log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AnnRow(AnnDb(), Ann, "rowid").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(AnnRow(AnnDb(), Ann, "rowid"), "") << "the keeper did not let the row go";

  // An exclusive use ends at once, and ended uses go with the keeper.
  AnnDb().RegisterTableUse("People", tuExclusive);
  AnnDb().UnregisterTableUse("People");
  EXPECT_EQ(AnnRow(AnnDb(), Ann, "rowid"), "");
  AnnDb().RegisterTableUse("People", tuShared);
  AnnDb().UnregisterTableUse("People");
  EXPECT_NE(AnnRow(AnnDb(), Ann, "rowid"), "");
  keeper.reset();
  EXPECT_EQ(AnnRow(AnnDb(), Ann, "rowid"), "");
}

// Another program's shared use that ended a moment ago still has its row:
// an exclusive use waits for its keeper to let it go, and is refused (after
// the same wait) while the other program goes on using the table.
TEST_F(RegistryTest, AnExclusiveUseWaitsForAnotherProgramsEndedUse) {
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "the use ended" : "the use goes on");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string folder = Folder.Path();
    const pid_t child = SpawnChild([&] {
      THeartbeatKeeper keeper;
      TSession carl("Carl");
      carl.SetUserName("CARL");
      TDatabase& db = carl.OpenDatabase("Main", folder);
      db.RegisterTableUse("Log", tuShared);
      if (ends) db.UnregisterTableUse("Log");
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) return 3;
      return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(LockMessage(AnnDb(), "Log", tuExclusive), ends ? "(no error)" : "Table 'Log' is in use by CARL.");
    if (ends) AnnDb().UnregisterTableUse("Log");
    ASSERT_EQ(write(done[1], &c, 1), 1);
    EXPECT_EQ(ChildExitCode(child), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  }
}

}   // namespace
