// Posting through a table: insert, edit and delete, optimistic conflicts with a
// second session on the same file, key violations and the post-error actions.
#include "EngineTestFolder.h"

#include "engine/Database.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Drives table cursors through insert, edit, delete and post against a real database file that two
// sessions have open at once. The first session holds the table under test, while the second
// writes rival changes and reads results back, so a stored value counts only once it is committed.
// Each test starts from five fresh rows, with Id 1 to 5, Qty 10 to 50 and Code C1 to C5. Within a
// test, steps and loop passes share those rows, so later expectations build on earlier writes.
class TPostingTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the sessions are gone before the folder that holds their
  // database file.
  TEngineTestFolder Folder;
  std::unique_ptr<TSession> Mine, Theirs;
  TDatabase* Db = nullptr;
  TDatabase* Other = nullptr;
  std::unique_ptr<TTable> Tasks;

  void SetUp() override {
    Mine = std::make_unique<TSession>("mine");
    Theirs = std::make_unique<TSession>("theirs");
    Db = &Mine->OpenDatabase("db", Folder.Path(), true);
    Db->CreateTable("Tasks",
                    {{"Id", ftInteger, 0, true, 1},
                     {"Title", ftString, 20, true, 2},
                     {"Qty", ftInteger, 0, false, 3},
                     {"Code", ftString, 5, false, 4},
                     {"Note", ftMemo, 0, false, 5}},
                    {{"", "Id", ixPrimary | ixUnique}, {"ByCode", "Code", ixUnique}});
    for (int id = 1; id <= 5; ++id)
      Db->ExecSQL("INSERT INTO Tasks (Id, Title, Qty, Code) VALUES (?, ?, ?, ?)",
                  {id, "Task " + std::to_string(id), id * 10, "C" + std::to_string(id)});
    // Opened only after the table is created and filled, so the second session finds the finished
    // schema and all five rows.
    Other = &Theirs->OpenDatabase("db", Folder.Path());
    Tasks = std::make_unique<TTable>(Db);
    Tasks->SetTableName("Tasks");
    Tasks->Open();
  }
  // Ends the table while both sessions still live, since it works on a database that its session
  // handed out.
  void TearDown() override { Tasks.reset(); }

  // Reads through the second session, so an uncommitted write of the first does not show. A
  // missing row gives null just as a null column does, so tests ask for Id when they mean "no such
  // row". The column name becomes part of the SQL text; only the id is bound.
  TValue Stored(const std::string& column, int id) {
    return Other->QueryValue("SELECT " + column + " FROM Tasks WHERE Id = ?", {id});
  }
  int Id() { return int(Tasks->FieldByName("Id").AsInteger()); }
};

// One walk whose steps depend on each other. The ids go from 1-5 to 1-5, 103, 104; then 2 becomes
// 50, then 3 and 104 are deleted, which leaves 1, 4, 5, 50, 103.
TEST_F(TPostingTest, InsertEditDelete) {
  Tasks->Insert();
  Tasks->FieldByName("Id").SetAsInteger(3 + 100);
  Tasks->FieldByName("Title").SetAsString("Fresh");
  Tasks->Post();
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Id(), 103);   // the cursor sits on the posted row
  EXPECT_EQ(Stored("Title", 103), TValue("Fresh"));
  EXPECT_EQ(Tasks->RecordCount(), 6);
  Tasks->Prior();
  // The rows are in Id order, so the neighbour before 103 is 5, the highest of the first rows.
  EXPECT_EQ(Id(), 5);

  // A blank integer key is assigned and read back.
  Tasks->Append();
  Tasks->FieldByName("Title").SetAsString("Numbered");
  Tasks->Post();
  // One past 103, the highest key so far. The cursor could not stand on the new row without
  // learning the key it was given.
  EXPECT_EQ(Id(), 104);

  ASSERT_TRUE(Tasks->FindKey({2}));
  Tasks->Edit();
  Tasks->FieldByName("Qty").SetAsInteger(7);
  Tasks->FieldByName("Note").SetAsString("long text");
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 2), TValue(7));
  EXPECT_EQ(Stored("Note", 2), TValue("long text"));

  // Changing the key: the cursor follows the row to its new place.
  Tasks->Edit();
  Tasks->FieldByName("Id").SetAsInteger(50);
  Tasks->Post();
  // Row 2 now sorts between 5 and 103, so the Next below must reach 103 and not 3, the neighbour
  // of its old place.
  EXPECT_EQ(Id(), 50);
  Tasks->Next();
  EXPECT_EQ(Id(), 103);

  ASSERT_TRUE(Tasks->FindKey({3}));
  Tasks->Delete();
  EXPECT_EQ(Id(), 4);   // the next row
  EXPECT_TRUE(Stored("Id", 3).IsNull());
  // Seven rows after the two inserts, less the one deleted; the key change moved a row and added
  // none.
  EXPECT_EQ(Tasks->RecordCount(), 6);
  Tasks->Last();
  Tasks->Delete();
  EXPECT_EQ(Id(), 103);   // the last row gone: the one before it
}

// One conflict, played in the order Before, TheirStatement, After. A refused Post leaves the table
// in dsEdit with its edits kept, while a refused Edit or Delete leaves it in dsBrowse.
struct TConflictCase {
  std::string Name;
  std::string TheirStatement;
  std::function<void(TTable&)> Before;   // what we do before they write
  std::function<void(TTable&)> After;    // what then fails
  int Code;
  TDataSetState StateAfter;
};

TEST_F(TPostingTest, ConflictsWithAnotherSession) {
  // 99 is a Qty that no other statement here writes, so finding it stored would prove that our
  // edit got through.
  auto edit = [](TTable& t) {
    t.Edit();
    t.FieldByName("Qty").SetAsInteger(99);
  };
  auto none = [](TTable&) {};
  const std::vector<TConflictCase> cases = {
      {"changed, then posted", "UPDATE Tasks SET Title = 'Theirs' WHERE Id = 2", edit, [](TTable& t) { t.Post(); },
       DBIERR_OPTRECLOCKED, dsEdit},
      {"memo changed, then posted", "UPDATE Tasks SET Note = 'Their note' WHERE Id = 2", edit,
       [](TTable& t) { t.Post(); }, DBIERR_OPTRECLOCKED, dsEdit},
      {"deleted, then posted", "DELETE FROM Tasks WHERE Id = 2", edit, [](TTable& t) { t.Post(); }, DBIERR_RECDELETED,
       dsEdit},
      {"deleted, then deleted", "DELETE FROM Tasks WHERE Id = 2", none, [](TTable& t) { t.Delete(); },
       DBIERR_RECDELETED, dsBrowse},
      {"deleted, then edited", "DELETE FROM Tasks WHERE Id = 2", none, [](TTable& t) { t.Edit(); }, DBIERR_RECDELETED,
       dsBrowse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs row 2 as it was first filled, with Note null. The previous case may have
    // changed or removed it, so it is deleted, which does nothing if it is gone, and inserted
    // again.
    Db->ExecSQL("DELETE FROM Tasks WHERE Id = 2");
    Db->ExecSQL("INSERT INTO Tasks (Id, Title, Qty, Code) VALUES (2, 'Task 2', 20, 'C2')");
    Tasks->Refresh();
    ASSERT_TRUE(Tasks->FindKey({2}));
    // Must run before their statement: the row as read here is what the later post is checked
    // against.
    c.Before(*Tasks);
    Other->ExecSQL(c.TheirStatement);
    // Taken after their write and before ours: 'Theirs' in the first case, 'Task 2' in the memo
    // case, null where they deleted the row. The same comparison below then serves every case.
    TValue theirTitle = Stored("Title", 2);
    try {
      c.After(*Tasks);
      // Does not leave the test, so the state checks and the Cancel below still run for this case.
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // An assertion that stops here, because the next line reads the second error, which must
      // exist. That one carries the table's name.
      ASSERT_GE(e.ErrorCount(), 2);
      EXPECT_NE(e.Errors(1).Message.find("Tasks"), std::string::npos);
    }
    EXPECT_EQ(Tasks->State(), c.StateAfter);
    EXPECT_EQ(Stored("Title", 2), theirTitle);   // nothing of ours written
    EXPECT_NE(Stored("Qty", 2), TValue(99));
    // Gives up the edit that a refused Post keeps, so the next case starts from a table that is
    // browsing.
    Tasks->Cancel();
  }
}

// Whoever changed the row since it was read (another session, or this one in
// a transaction not yet committed), Edit starts from the row as it is now.
TEST_F(TPostingTest, EditReadsTheLatestValues) {
  // The second pass works on what the first left, Title 'Renamed' and Qty 1, so each pass writes a
  // title and a Qty of its own.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own write in a transaction" : "another session's commit");
    const std::string title = own ? "Mine" : "Renamed";
    // Reads the row before the update below, so the cursor's copy is out of date when Edit is
    // called.
    ASSERT_TRUE(Tasks->FindKey({4}));
    if (own) Db->StartTransaction();
    (own ? Db : Other)->ExecSQL("UPDATE Tasks SET Title = ? WHERE Id = 4", {title});
    Tasks->Edit();   // the row as it is now becomes the original
    EXPECT_EQ(Tasks->FieldByName("Title").AsString(), title);
    Tasks->FieldByName("Qty").SetAsInteger(own ? 2 : 1);
    Tasks->Post();
    // The check below reads through the other session, which sees our title and Qty only after
    // this commit.
    if (own) Db->Commit();
    EXPECT_EQ(Stored("Qty", 4), TValue(own ? 2 : 1));
    EXPECT_EQ(Stored("Title", 4), TValue(title));
  }
}

// A row read inside a transaction that is rolled back is read again by the
// next edit: its originals are the stored values, and the save meets no
// conflict.
TEST_F(TPostingTest, AnEditAfterARollbackStartsFromTheStoredRow) {
  Db->StartTransaction();
  Db->ExecSQL("UPDATE Tasks SET Title = 'Undone' WHERE Id = 2");
  ASSERT_TRUE(Tasks->FindKey({2}));
  // Makes sure the cursor really holds the uncommitted title; without that the rollback would
  // leave nothing stale to test.
  EXPECT_EQ(Tasks->FieldByName("Title").AsString(), "Undone");
  Db->Rollback();
  Tasks->Edit();
  EXPECT_EQ(Tasks->FieldByName("Title").AsString(), "Task 2");
  Tasks->FieldByName("Qty").SetAsInteger(7);
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 2), TValue(7));
  EXPECT_EQ(Stored("Title", 2), TValue("Task 2"));
}

// The same duplicate Code is posted under each action: daFail lets the engine error out, daAbort
// raises EAbort instead, and daRetry posts again with what the handler changed.
TEST_F(TPostingTest, KeyViolationAndPostErrorActions) {
  for (TDataAction action : {daFail, daAbort, daRetry}) {
    SCOPED_TRACE(int(action));
    TTable t(Db);
    t.SetTableName("Tasks");
    int handled = 0;
    t.OnPostError.Add([&](TDataSet& d, const EDBEngineError& e, TDataAction& a) {
      ++handled;
      EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
      // The count makes a new code for each call. "Z1" is free, so the second attempt succeeds and
      // the handler is not asked again, which is why handled is 1 for every action.
      if (action == daRetry) d.FieldByName("Code").SetAsString("Z" + std::to_string(handled));
      a = action;
    });
    t.Open();
    t.Insert();
    // A separate Id for each action, so that Code is the only clash and the row stored by the
    // retry cannot disturb another pass.
    t.FieldByName("Id").SetAsInteger(10 + int(action));
    t.FieldByName("Title").SetAsString("Dup");
    t.FieldByName("Code").SetAsString("C3");   // taken by row 3
    bool failed = false, aborted = false;
    try {
      t.Post();
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EDBEngineError& e) {
      failed = true;
      EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(failed, action == daFail);
    EXPECT_EQ(aborted, action == daAbort);
    if (action == daRetry) {
      EXPECT_EQ(t.State(), dsBrowse);
      EXPECT_EQ(Stored("Code", 10 + int(action)), TValue("Z1"));
    } else {
      // A failed post keeps the insert open with its values, ready to be corrected, and stores no
      // row.
      EXPECT_EQ(t.State(), dsInsert);
      EXPECT_EQ(t.FieldByName("Code").AsString(), "C3");
      EXPECT_TRUE(Stored("Id", 10 + int(action)).IsNull());
      t.Cancel();
    }
  }
  // A duplicate primary key, posted from another session meanwhile.
  Tasks->Insert();
  Tasks->FieldByName("Id").SetAsInteger(77);
  Tasks->FieldByName("Title").SetAsString("Mine");
  // Comes after our Insert has begun, so the clash can only show when Post writes. Both rows leave
  // Code null, and a unique index in SQLite accepts repeated nulls, so the violation is that of
  // the key.
  Other->ExecSQL("INSERT INTO Tasks (Id, Title) VALUES (77, 'Theirs')");
  try {
    Tasks->Post();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  EXPECT_EQ(Stored("Title", 77), TValue("Theirs"));
}

// The write events bracket the row's write: a transaction begun in
// BeforeWrite holds the row with what AfterWrite adds, and a failed write or
// AfterWrite ends it before the post-error handlers are asked.
TEST_F(TPostingTest, WriteEventsBracketTheWriteOfTheRow) {
  struct TCase {
    const char* Name;
    const char* Code;       // the row's Code: "C3" violates ByCode
    bool AfterWriteFails;   // the second write inside the transaction fails
    bool Stored;            // the row (and its note row) committed
    std::string Events;
  };
  const std::vector<TCase> cases = {
      {"written", "N1", false, true, "before,after(insert),posted"},
      {"the write fails", "C3", false, false, "before,failed,error"},
      {"the after-write step fails", "N2", true, false, "before,after(insert),failed,error"},
  };
  // The primary key is what makes the after-write step fail on demand: a second note for TaskId 1
  // violates it.
  Db->ExecSQL("CREATE TABLE Notes (TaskId INTEGER PRIMARY KEY)");
  int id = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    TTable t(Db);
    t.SetTableName("Tasks");
    std::string events;
    // Shared by the handlers: BeforeWrite begins it, and either AfterWrite commits it or
    // WriteFailed drops it.
    std::unique_ptr<TTransaction> transaction;
    auto note = [&](const std::string& event) { events += (events.empty() ? "" : ",") + event; };
    t.BeforeWrite.Add([&](TDataSet&) {
      note("before");
      transaction = std::make_unique<TTransaction>(*Db);
    });
    t.AfterWrite.Add([&](TDataSet& d) {
      note(d.State() == dsInsert ? "after(insert)" : "after");
      // With AfterWriteFails this raises, so the commit below is skipped and the row already
      // written is still part of the open transaction.
      Db->ExecSQL("INSERT INTO Notes (TaskId) VALUES (?)", {c.AfterWriteFails ? 1 : id});
      transaction->Commit();
      transaction.reset();
    });
    t.WriteFailed.Add([&](TDataSet&) {
      note("failed");
      // Dropped without a commit, the transaction is rolled back and takes the row with it: id 203
      // was inserted, yet is not stored.
      transaction.reset();
    });
    // The action is left as it came, so the error goes on out of Post and raised becomes true.
    t.OnPostError.Add([&](TDataSet&, const EDBEngineError&, TDataAction&) {
      note("error");
      EXPECT_FALSE(Db->InTransaction()) << "asked while the transaction holds the database";
    });
    t.AfterPost.Add([&](TDataSet&) { note("posted"); });
    // Puts TaskId 1 in place before the post and outside its transaction, so the rollback does not
    // remove it.
    if (c.AfterWriteFails) Db->ExecSQL("INSERT OR IGNORE INTO Notes (TaskId) VALUES (1)");
    t.Open();
    t.Insert();
    t.FieldByName("Id").SetAsInteger(id);
    t.FieldByName("Title").SetAsString("Bracketed");
    t.FieldByName("Code").SetAsString(c.Code);
    bool raised = false;
    try {
      t.Post();
    } catch (const EDBEngineError&) {
      raised = true;
    }
    EXPECT_EQ(events, c.Events);
    EXPECT_EQ(raised, !c.Stored);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(Stored("Id", id).IsNull(), !c.Stored);
    EXPECT_EQ(Other->QueryValue("SELECT COUNT(*) FROM Notes WHERE TaskId = ?", {id}).AsInteger(), c.Stored ? 1 : 0);
    EXPECT_EQ(t.State(), c.Stored ? dsBrowse : dsInsert) << "a failed write keeps the edits";
    if (!c.Stored) t.Cancel();
  }
}

// A missing required value is found by Post, a value of the wrong form or length already by the
// assignment. In both cases the stored row stays as it was.
TEST_F(TPostingTest, RequiredAndWrongValuesWriteNothing) {
  Tasks->Insert();
  Tasks->FieldByName("Id").SetAsInteger(60);
  try {
    Tasks->Post();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_REQDERR);
    EXPECT_NE(std::string(e.what()).find("Title"), std::string::npos);
  }
  EXPECT_TRUE(Stored("Id", 60).IsNull());
  Tasks->Cancel();

  ASSERT_TRUE(Tasks->FindKey({1}));
  Tasks->Edit();
  try {
    Tasks->FieldByName("Qty").SetAsString("abc");
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_FORMATERR);
    EXPECT_NE(std::string(e.what()).find("Qty"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos);
  }
  // Code holds 5 characters and this text has 7.
  EXPECT_THROW(Tasks->FieldByName("Code").SetAsString("TOOLONG"), EDBEngineError);
  // The refused assignments left no trace in the edit, so this post succeeds and the old Qty 10
  // and Code C1 remain.
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 1), TValue(10));
  EXPECT_EQ(Stored("Code", 1), TValue("C1"));
  Tasks->Edit();
  Tasks->FieldByName("Qty").SetAsString("12");
  Tasks->Post();
  EXPECT_EQ(Stored("Qty", 1), TValue(12));
}

// Uses a table of its own, made read-only before it is opened. Edit is refused at once, before any
// value is set or posted.
TEST_F(TPostingTest, ReadOnlyTableRefusesChanges) {
  TTable t(Db);
  t.SetTableName("Tasks");
  t.SetReadOnly(true);
  t.Open();
  try {
    t.Edit();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_READONLY);
  }
  EXPECT_THROW(t.Delete(), EDBEngineError);
  EXPECT_EQ(Stored("Id", 1), TValue(1));
}

}   // namespace
