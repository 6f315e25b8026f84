// Several programs on one database file: each test forks processes of its
// own, so SQLite's file locks and the registry see real separate programs.
#include "engine/Database.h"
#include "engine/Table.h"

#include "../ChildProcess.h"
#include "EngineTestFolder.h"
#include "RawSqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A one-way pipe of small numbers between two processes.
class TPipe {
 public:
  TPipe() {
    if (pipe(FEnds) != 0) throw std::runtime_error("pipe");
  }
  ~TPipe() {
    close(FEnds[0]);
    close(FEnds[1]);
  }
  void Send(int value) const {
    if (write(FEnds[1], &value, sizeof value) != sizeof value) _exit(3);
  }
  // The next value; -1 when the writers are gone.
  int Receive() const {
    int value = 0;
    return read(FEnds[0], &value, sizeof value) == sizeof value ? value : -1;
  }
  void CloseWriting() {
    close(FEnds[1]);
    FEnds[1] = -1;
  }

 private:
  int FEnds[2] = {-1, -1};
};

class MultiUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSession session("Setup");
    TDatabase& db = session.OpenDatabase("Main", Folder.Path(), true);
    db.CreateTable("Notes", {{"Id", ftInteger, 0, true}, {"Batch", ftInteger, 0, false}, {"Text", ftMemo, 0, false}},
                   {{"", "Id", ixPrimary | ixUnique}, {"ByBatch", "Batch", 0}});
    db.StartTransaction();
    for (int id = 1; id <= 200; ++id) db.ExecSQL("INSERT INTO Notes (Id, Batch, Text) VALUES (?, 0, '')", {id});
    db.Commit();
  }

  int64_t Count(TDatabase& db, const std::string& where = "1") {
    return db.QueryValue("SELECT COUNT(*) FROM Notes WHERE " + where).AsInteger();
  }

  // Another program runs one statement on the database and ends.
  void OtherProgramRuns(const std::string& sql) {
    const pid_t writer = SpawnChild([&] {
      TSession other("Writer");
      other.OpenDatabase("Main", Folder.Path()).ExecSQL(sql);
      return 0;
    });
    ASSERT_EQ(ChildExitCode(writer), 0);
  }

  TEngineTestFolder Folder;
};

// Four programs append to one memo at once, each by find, edit and post,
// retrying when another changed the row first: no append is lost.
TEST_F(MultiUserTest, MemoAppendsOfFourProgramsAllSurvive) {
  constexpr int Writers = 4, Appends = 100;
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w)
    children.push_back(SpawnChild([&, w] {
      TSession session("Writer");
      TDatabase& db = session.OpenDatabase("Main", Folder.Path());
      TTable notes(&db);
      notes.SetTableName("Notes");
      notes.Open();
      for (int i = 0; i < Appends;) {
        if (!notes.FindKey({1})) return 4;
        notes.Edit();
        notes.FieldByName("Text").SetAsString(notes.FieldByName("Text").AsString() + std::to_string(w) + ":" +
                                              std::to_string(i) + ";");
        try {
          notes.Post();
          ++i;
        } catch (const EDBEngineError& e) {
          notes.Cancel();
          if (e.ErrorCode() != DBIERR_OPTRECLOCKED) throw;
        }
      }
      return 0;
    }));
  for (pid_t child : children) EXPECT_EQ(ChildExitCode(child), 0);

  TSession session("Check");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  std::istringstream text(db.QueryValue("SELECT Text FROM Notes WHERE Id = 1").AsString());
  std::set<std::string> entries;
  for (std::string entry; std::getline(text, entry, ';');) entries.insert(entry);
  EXPECT_EQ(entries.size(), size_t(Writers * Appends));
}

// A window parked in the middle of a table holds no snapshot: the change check
// and queries of its session see another program's commits, and the
// write-ahead log is checkpointed while the window stays open.
TEST_F(MultiUserTest, AParkedCursorSeesOtherProgramsAndKeepsNoLogAlive) {
  TSession session("Window");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  db.ExecSQL("UPDATE Notes SET Text = 'seen' WHERE Id = 200");   // the log holds a commit
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.Open();
  for (int i = 0; i < 10; ++i) notes.Next();
  ASSERT_EQ(notes.FieldByName("Id").AsInteger(), 11);
  db.CheckChanged();

  const std::string blob(3000, 'x');
  const pid_t writer = SpawnChild([&] {
    TSession other("Writer");
    TDatabase& odb = other.OpenDatabase("Main", Folder.Path());
    for (int i = 0; i < 20; ++i) odb.ExecSQL("INSERT INTO Notes (Id, Batch) VALUES (?, 1)", {1000 + i});
    // Enough commits to fill the log several times over.
    for (int i = 0; i < 4000; ++i) odb.ExecSQL("UPDATE Notes SET Text = ? WHERE Id = ?", {blob, 1 + i % 200});
    return 0;
  });
  ASSERT_EQ(ChildExitCode(writer), 0);

  EXPECT_TRUE(db.CheckChanged());
  EXPECT_EQ(Count(db), 220);
  // 4000 commits of a 3 KB row write 16 MB to the log; checkpoints keep it near 4 MB.
  EXPECT_LT(fs::file_size(db.FileName() + "-wal"), uintmax_t(8) << 20);
  notes.Next();
  EXPECT_EQ(notes.FieldByName("Id").AsInteger(), 12);
  EXPECT_EQ(notes.RecordCount(), 220);
}

// Whether the current row is still there is told without a read while no
// program has committed since its page was read; a commit of another program,
// or this one's own delete, sends the question to the file again.
TEST_F(MultiUserTest, TheCurrentRowIsThereWithoutAReadUntilSomeoneCommits) {
  TSession session("Window");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.Open();
  for (int i = 0; i < 10; ++i) notes.Next();
  ASSERT_EQ(notes.FieldByName("Id").AsInteger(), 11);
  int statements = 0;
  db.SetStatementHook([&](const std::string&) { ++statements; });
  const TBookmark current = notes.GetBookmark();
  EXPECT_TRUE(notes.BookmarkValid(current));
  EXPECT_EQ(statements, 0);
  notes.Next();
  const TBookmark next = notes.GetBookmark();
  EXPECT_TRUE(notes.BookmarkValid(next));
  EXPECT_EQ(statements, 0);
  // Another row is looked up as before.
  EXPECT_TRUE(notes.BookmarkValid(current));
  EXPECT_EQ(statements, 1);

  OtherProgramRuns("UPDATE Notes SET Text = 'other' WHERE Id = 150");
  statements = 0;
  EXPECT_TRUE(notes.BookmarkValid(next));
  EXPECT_EQ(statements, 1);
  OtherProgramRuns("DELETE FROM Notes WHERE Id = 12");
  EXPECT_FALSE(notes.BookmarkValid(next));

  // This program's own delete, not yet committed.
  notes.Next();
  ASSERT_EQ(notes.FieldByName("Id").AsInteger(), 13);
  const TBookmark own = notes.GetBookmark();
  db.StartTransaction();
  db.ExecSQL("DELETE FROM Notes WHERE Id = 13");
  EXPECT_FALSE(notes.BookmarkValid(own));
  db.Rollback();
  EXPECT_TRUE(notes.BookmarkValid(own));
  db.SetStatementHook(nullptr);
}

// A row this program has just saved is shown again without a read while
// nobody has committed since: saved alone or in a transaction that
// committed. Another program's commit, this program's own later write of
// the table in the same transaction, or a rollback send it to the file.
TEST_F(MultiUserTest, ASavedRowIsShownAsSavedWithoutAReadUntilSomeoneCommits) {
  TSession session("Window");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.Open();
  ASSERT_TRUE(notes.FindKey({int64_t(20)}));
  int reads = 0;
  db.SetStatementHook([&](const std::string& sql) { reads += sql.rfind("SELECT", 0) == 0; });
  auto save = [&](const std::string& text, bool inTransaction) {
    notes.Edit();
    notes.FieldByName("Text").SetAsString(text);
    if (inTransaction) db.StartTransaction();
    notes.Post();
  };
  auto shown = [&] {
    reads = 0;
    EXPECT_TRUE(notes.RefreshRecord());
    return notes.FieldByName("Text").AsString();
  };

  save("alone", false);
  EXPECT_EQ(shown(), "alone");
  EXPECT_EQ(reads, 0);
  save("in a transaction", true);
  db.Commit();
  EXPECT_EQ(shown(), "in a transaction");
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(shown(), "in a transaction");   // and again
  EXPECT_EQ(reads, 0);

  OtherProgramRuns("UPDATE Notes SET Text = 'other' WHERE Id = 20");
  EXPECT_EQ(shown(), "other");
  EXPECT_EQ(reads, 1);

  save("then changed", true);
  db.ExecSQL("UPDATE Notes SET Batch = 99 WHERE Id = 20");
  db.Commit();
  EXPECT_EQ(shown(), "then changed");
  EXPECT_EQ(notes.FieldByName("Batch").AsInteger(), 99);

  save("rolled back", true);
  db.Rollback();
  EXPECT_EQ(shown(), "then changed");

  // A commit of another table by this program in between: the file is asked.
  save("saved before", false);
  db.ExecSQL("UPDATE Notes SET Batch = 98 WHERE Id = 21");
  EXPECT_EQ(shown(), "saved before");
  EXPECT_EQ(reads, 1);
  db.SetStatementHook(nullptr);
}

// The sqlite3 program run on the file with one statement: what it printed.
// A program of its own, not a forked copy of this one: a fork would share
// this process's record of the locks it holds.
std::string RunSqliteProgram(const std::string& file, const std::string& sql) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    execlp("sqlite3", "sqlite3", file.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
  close(ends[0]);
  EXPECT_EQ(ChildExitCode(pid), 0) << sql;
  return output;
}

// Without the write-ahead log there is no mark to go by: the file is asked,
// and no shared memory file appears.
TEST_F(MultiUserTest, WithoutTheLogTheCurrentRowIsLookedUp) {
  TSession session("Window");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.Open();
  notes.Next();
  ASSERT_EQ(db.QueryValue("PRAGMA journal_mode=DELETE").AsString(), "delete");
  ASSERT_FALSE(fs::exists(db.FileName() + "-shm"));
  notes.First();
  notes.Next();
  ASSERT_EQ(notes.FieldByName("Id").AsInteger(), 2);
  int statements = 0;
  db.SetStatementHook([&](const std::string&) { ++statements; });
  const TBookmark current = notes.GetBookmark();
  EXPECT_TRUE(notes.BookmarkValid(current));
  EXPECT_EQ(statements, 1);
  db.SetStatementHook(nullptr);
  // A program of its own that leaves the file's journal mode as it is.
  RunSqliteProgram(db.FileName(), "DELETE FROM Notes WHERE Id = 2");
  EXPECT_FALSE(notes.BookmarkValid(current));
  EXPECT_FALSE(fs::exists(db.FileName() + "-shm"));
}

// A program that opens the file in a second session keeps its hold on it:
// another program closing its own connection must not take the write-ahead
// log away, or this program's later commits would go to a log no one else
// reads.
TEST_F(MultiUserTest, OpeningTheFileAgainKeepsTheLogShared) {
  TSession session("Server");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  db.ExecSQL("UPDATE Notes SET Text = 'first' WHERE Id = 1");
  {
    TSession second("Second");
    second.OpenDatabase("Main", Folder.Path());
  }
  const std::string file = db.FileName();
  EXPECT_EQ(RunSqliteProgram(file, "SELECT Text FROM Notes WHERE Id = 1"), "first\n");
  db.ExecSQL("UPDATE Notes SET Text = 'second' WHERE Id = 1");
  EXPECT_EQ(RunSqliteProgram(file, "SELECT Text FROM Notes WHERE Id = 1"), "second\n");
}

// While another program holds a write transaction, opening, browsing and
// closing tables needs no lock: with a busy timeout of zero any wait would fail.
TEST_F(MultiUserTest, BrowsingNeverWaitsForAWriter) {
  TPipe held, release;
  const pid_t writer = SpawnChild([&] {
    TSession other("Writer");
    TDatabase& odb = other.OpenDatabase("Main", Folder.Path());
    odb.StartTransaction();
    odb.ExecSQL("INSERT INTO Notes (Id, Batch) VALUES (5000, 9)");
    held.Send(1);
    release.Receive();
    odb.Rollback();
    return 0;
  });
  ASSERT_EQ(held.Receive(), 1);

  TSession session("Reader");
  session.SetBusyTimeout(std::chrono::milliseconds(0));
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  for (int round = 0; round < 2; ++round) {
    TTable notes(&db);
    notes.SetTableName("Notes");
    notes.SetIndexName("ByBatch");
    notes.Open();
    EXPECT_EQ(db.TableUsers("Notes").size(), 1u);
    notes.Last();
    notes.Prior();
    EXPECT_EQ(notes.RecNo(), 199);
    EXPECT_EQ(notes.RecordCount(), 200);   // the writer's row is not committed
    notes.Close();
    EXPECT_TRUE(db.TableUsers("Notes").empty());
  }
  EXPECT_FALSE(db.CheckChanged());
  release.Send(1);
  EXPECT_EQ(ChildExitCode(writer), 0);
}

// The registry across programs: another program's use shows and keeps an
// exclusive use out until it ends, and neither recording uses nor heartbeats
// count as a change of the data.
TEST_F(MultiUserTest, UsesOfAnotherProgramShowWithoutChangingTheData) {
  TSession session("Mine");
  session.SetUserName("MINE");
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  db.CheckChanged();
  TPipe opened, release;
  const pid_t other = SpawnChild([&] {
    TSession theirs("Theirs");
    theirs.SetUserName("THEIRS");
    TDatabase& odb = theirs.OpenDatabase("Main", Folder.Path());
    TTable notes(&odb);
    notes.SetTableName("Notes");
    notes.Open();
    theirs.Heartbeat();
    opened.Send(1);
    release.Receive();
    notes.Close();
    theirs.Heartbeat();
    opened.Send(2);
    return 0;
  });
  ASSERT_EQ(opened.Receive(), 1);
  const auto users = db.TableUsers("Notes");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].UserName, "THEIRS");
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.SetExclusive(true);
  try {
    notes.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_LOCKED);
    EXPECT_NE(std::string(e.what()).find("THEIRS"), std::string::npos) << e.what();
  }
  release.Send(1);
  ASSERT_EQ(opened.Receive(), 2);
  notes.Open();
  EXPECT_EQ(ChildExitCode(other), 0);
  EXPECT_FALSE(db.CheckChanged());
}

// A program killed in the middle of a transaction: every batch it committed is
// whole, the open one is gone, and its registry row blocks no one.
TEST_F(MultiUserTest, AKilledWriterLeavesWholeBatchesAndBlocksNoOne) {
  constexpr int BatchRows = 50;
  TPipe progress;
  const pid_t writer = SpawnChild([&]() -> int {
    TSession other("Writer");
    TDatabase& odb = other.OpenDatabase("Main", Folder.Path());
    TTable notes(&odb);
    notes.SetTableName("Notes");
    notes.Open();
    for (int batch = 1;; ++batch) {
      odb.StartTransaction();
      for (int i = 0; i < BatchRows; ++i) {
        notes.Insert();
        notes.FieldByName("Id").SetAsInteger(batch * 1000 + i);
        notes.FieldByName("Batch").SetAsInteger(batch);
        notes.Post();
        if (batch == 6 && i == BatchRows / 2) {
          progress.Send(-batch);   // in the middle of batch 6: kill me here
          pause();
        }
      }
      odb.Commit();
      progress.Send(batch);
    }
  });
  int last = 0;
  for (int value; (value = progress.Receive()) > 0;) last = value;
  kill(writer, SIGKILL);
  EXPECT_EQ(ChildExitCode(writer), 128 + SIGKILL);
  EXPECT_EQ(last, 5);

  TSession session("After");
  session.SetBusyTimeout(std::chrono::milliseconds(0));
  TDatabase& db = session.OpenDatabase("Main", Folder.Path());
  for (int batch = 1; batch <= 6; ++batch)
    EXPECT_EQ(Count(db, "Batch = " + std::to_string(batch)), batch <= last ? BatchRows : 0) << "batch " << batch;
  EXPECT_TRUE(db.TableUsers("Notes").empty());
  TTable notes(&db);
  notes.SetTableName("Notes");
  notes.SetExclusive(true);
  notes.Open();
  db.ExecSQL("INSERT INTO Notes (Id, Batch) VALUES (9999, 7)");
  EXPECT_EQ(notes.RecordCount(), 200 + 5 * BatchRows + 1);
}

}   // namespace
