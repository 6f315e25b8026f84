/*
 * Runs whole rebuilds with TTableRebuilder on real databases and reads the result back. The first
 * fixture works on an embedded database in a test folder, the second on a server played by SQLite
 * through ODBC. Each test attaches a TTable with SetRebuildTable, sets the hooks that alter
 * fields, target database or records, and then calls Rebuild. Afterwards it compares rows,
 * indexes, leftover work tables and the state of the table object. Failures matter as much as
 * success: after an error the old table must still be there with its data.
 */
#include "data/TableRebuild.h"
#include "../SqliteOdbc.h"

#include "DataTestFolder.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The order of the members counts: they are destroyed in reverse, so Log goes before the session
// with its database, and the session before the folder that holds the files.
class TableRebuildTest : public ::testing::Test {
 protected:
  TDataTestFolder Folder;
  TSession Session{"Rebuild"};
  // Called anew for each use. The tests rely on getting the same database back, since a progress
  // hook set through one call is read and cleared through others.
  TDatabase& Db() { return Session.OpenDatabase("Main", Folder.Path(), true); }
  TTable Log;

  void SetUp() override {
    Db().CreateTable("Log", {{"Id", ftInteger, 0, true}, {"Old_", ftString, 30, false}, {"Owner", ftString, 20, false}},
                     {{"", "Id", ixPrimary | ixUnique}, {"ByOwner", "Owner", ixCaseInsensitive}});
    // Odd ids belong to ann and even ones to bob; row 4 reads "text 4". Ten rows make each copied
    // record worth 10 percent.
    for (int i = 1; i <= 10; ++i)
      Db().ExecSQL("INSERT INTO Log (Id, Old_, Owner) VALUES (?, ?, ?)",
                   {i, "text " + std::to_string(i), i % 2 ? "ann" : "bob"});
    // Log is attached but left closed, so a test that wants it open must open it. Rebuild is
    // expected to bring back whichever state it found.
    Log.SetDatabase(&Db());
    Log.SetTableName("Log");
  }

  // The rows of Log as "Id|value of field" lines.
  std::vector<std::string> Rows(const std::string& field) {
    std::vector<std::string> rows;
    // A table object of its own leaves Log's position and state alone. It is gone when the
    // function returns, so it doesn't show up in later TableUsers checks.
    TTable table;
    table.SetDatabase(&Db());
    table.SetTableName("Log");
    table.Open();
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName("Id").Value().AsString() + "|" + table.FieldByName(field).Value().AsString());
    return rows;
  }

  // Renames Old_ to New_ through the field map, as the upgrade does.
  void RenameOldToNew(TTableRebuilder& rebuilder) {
    // Runs for each field of the old table; returning without touching dest keeps the field as it
    // is. The map entry is as necessary as the new name, because the copy would otherwise find no
    // place for Old_ and raise. The hook refers to the rebuilder, which must outlive it.
    rebuilder.CreateField = [&rebuilder](TFieldDef& dest, const TFieldDef& source, int fieldNo) {
      if (source.Name != "Old_") return;
      dest = source;
      dest.Name = "New_";
      dest.FieldNo = fieldNo;
      rebuilder.FieldMap.SetValues("Old_", "New_");
    };
  }
};

TEST_F(TableRebuildTest, RebuildRenamesAFieldKeepsRowsIndexesAndReopens) {
  Log.Open();
  // An index other than the key is chosen so that the check after the rebuild can tell a restored
  // order from a default one.
  Log.SetIndexName("ByOwner");
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(&Log);
  RenameOldToNew(rebuilder);
  std::vector<std::string> status;
  rebuilder.OnStatus = [&](const std::string& text) { status.push_back(text); };
  int lastDone = 0;
  rebuilder.OnProgress = [&](int done, int total) {
    EXPECT_EQ(total, 10);
    lastDone = done;
  };
  std::vector<int> percents;
  Db().SetProgressHook([&] {
    // The hook also fires for other work, so the message filters out the copy. With 10 records the
    // first report is 10 percent and the last 100.
    if (Db().Progress().Message == "Copying Log Table...") percents.push_back(Db().Progress().Percent);
    return true;
  });
  ASSERT_TRUE(rebuilder.Rebuild());
  // The hook refers to the local vector percents, while the database lives on until the fixture
  // ends, so it has to be removed here.
  Db().SetProgressHook({});
  EXPECT_EQ(lastDone, 10);
  EXPECT_EQ(percents.front(), 10);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(status.front(), "Getting Exclusive Access...");
  EXPECT_EQ(status.back(), "Upgrade Complete");

  EXPECT_TRUE(Log.Active());
  EXPECT_EQ(Log.IndexName(), "ByOwner");
  // Asks about the new table and ignores case: "new_" finds New_, and Old_ is no longer there.
  EXPECT_TRUE(rebuilder.FieldExists("new_"));
  EXPECT_FALSE(rebuilder.FieldExists("Old_"));
  EXPECT_EQ(Rows("New_").at(3), "4|text 4");
  EXPECT_FALSE(Db().TableExists("xLog"));
  const TIndexDefs indexes = Db().ReadIndexDefs("Log");
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(indexes[0].Options & ixPrimary);
  EXPECT_EQ(indexes[1].Name, "ByOwner");
  EXPECT_TRUE(indexes[1].Options & ixCaseInsensitive);
  EXPECT_TRUE(Db().TableUsers("Log").size() == 1);   // only the reopened table's use
}

// A failure mid-copy, from a copy hook or a cancel through the progress hook,
// leaves the old table as it was and no work table.
TEST_F(TableRebuildTest, FailureMidCopyLosesNothing) {
  const auto before = Rows("Old_");
  for (int way = 0; way < 2; ++way) {
    TTableRebuilder rebuilder;
    rebuilder.SetRebuildTable(&Log);
    RenameOldToNew(rebuilder);
    int copied = 0;
    if (way == 0)
      rebuilder.OnCopyRecord = [&](const TFieldDefs&, TValues&) {
        // Throws at the fifth of ten records, when part of the work table has already been filled.
        if (++copied == 5) throw std::runtime_error("disk full");
      };
    else
      Db().SetProgressHook([&] { return Db().Progress().Percent < 50; });
    try {
      rebuilder.Rebuild();
      ADD_FAILURE() << "no failure";
    } catch (const EDBEngineError& e) {
      // Each way has its own error: a cancel arrives as DBIERR_ABORTED, while an exception from
      // the copy hook comes out with its text unchanged.
      EXPECT_EQ(way, 1);
      EXPECT_EQ(e.ErrorCode(), DBIERR_ABORTED);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(way, 0);
      EXPECT_STREQ(e.what(), "disk full");
    }
    Db().SetProgressHook({});
    EXPECT_EQ(Rows("Old_"), before) << way;
    EXPECT_FALSE(Db().TableExists("xLog"));
    EXPECT_EQ(Db().ReadIndexDefs("Log").size(), 2u);
    EXPECT_FALSE(Db().InTransaction());
    EXPECT_TRUE(Db().TableUsers("Log").empty());
    // A percentage of -1 means that no work is in progress; a failed rebuild must not leave its
    // last value standing.
    EXPECT_EQ(Db().Progress().Percent, -1);
  }
}

TEST_F(TableRebuildTest, RefusesBeforeChangingAnything) {
  // Another session uses the table.
  TSession other("Other");
  TTable theirs;
  // The second session opens the same folder. Its open table stands in the way of the exclusive
  // access a rebuild needs.
  theirs.SetDatabase(&other.OpenDatabase("Main", Folder.Path()));
  theirs.SetTableName("Log");
  theirs.Open();
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(&Log);
  try {
    rebuilder.Rebuild();
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_LOCKED);
  }
  // Without this the next two attempts would stop at the lock as well and never reach the checks
  // they are meant for.
  theirs.Close();
  // A field dropped from the new table without a map entry.
  rebuilder.CreateField = [](TFieldDef& dest, const TFieldDef& source, int) {
    // Owner is replaced by Holder, but no map entry links the two. The rebuild can't tell a rename
    // from a loss of data, so it refuses and names the field.
    if (source.Name == "Owner") dest = {"Holder", ftString, 20, false, 3};
  };
  try {
    rebuilder.Rebuild();
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
    EXPECT_NE(std::string(e.what()).find("Owner"), std::string::npos);
  }
  // A leftover work table is not deleted: it could be a table of its own.
  Db().CreateTable("xLog", {{"Id", ftInteger, 0, true}}, {});
  // Back to an unchanged layout, so that the leftover xLog is the one remaining reason to refuse.
  rebuilder.CreateField = nullptr;
  try {
    rebuilder.Rebuild();
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_TABLEEXISTS);
  }
  EXPECT_TRUE(Db().TableExists("xLog"));
  // All ten rows are still there after three refused rebuilds.
  EXPECT_EQ(Rows("Owner").size(), 10u);
  // Without a table.
  TTableRebuilder empty;
  EXPECT_THROW(empty.Rebuild(), EDBEngineError);
}

// Auto-increment fields keep their values and go on numbering after the rebuild.
TEST_F(TableRebuildTest, AutoIncrementFieldsKeepNumbering) {
  // Two numbered fields, of which only Id is the key: Seq has to go on counting without the help
  // of a primary key.
  Db().CreateTable("Notes", {{"Id", ftAutoInc, 0, true}, {"Seq", ftAutoInc, 0, false}, {"Body", ftMemo, 0, false}},
                   {{"", "Id", ixPrimary | ixUnique}});
  for (int i = 0; i < 3; ++i) Db().ExecSQL("INSERT INTO Notes (Body) VALUES (?)", {"note " + std::to_string(i)});
  // Leaves the gap 1, 3. A copy that numbered the rows afresh would turn 3 into 2 and show up in
  // the check below.
  Db().ExecSQL("DELETE FROM Notes WHERE Id = 2");
  TTable notes;
  notes.SetDatabase(&Db());
  notes.SetTableName("Notes");
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(&notes);
  rebuilder.AfterCreateField = [](TFieldDefs& fields, const TFieldDef& field, int& fieldNo) {
    // Called after each field, so Added follows Body as the fourth field. It takes the current
    // number and moves fieldNo on, which keeps numbers from being used twice.
    if (field.Name == "Body") fields.push_back({"Added", ftInteger, 0, false, fieldNo++});
  };
  ASSERT_TRUE(rebuilder.Rebuild());
  EXPECT_FALSE(notes.Active());
  Db().ExecSQL("INSERT INTO Notes (Body) VALUES (?)", {"after"});
  // The old rows keep 1:1 and 3:3, and the new one gets 4 in both fields, one above the highest
  // value copied.
  EXPECT_EQ(Db().QueryValue("SELECT group_concat(Id || ':' || Seq, ',') FROM Notes").AsString(), "1:1,3:3,4:4");
  EXPECT_TRUE(Db().QueryValue("SELECT Added FROM Notes WHERE Id = 1").IsNull());
  // Asked for as "notes", the table comes back under the spelling it was created with.
  const TTableSource source = ReadTableSource(Db(), "notes");
  EXPECT_EQ(source.TableName, "Notes");
  ASSERT_EQ(source.Fields.size(), 4u);
  EXPECT_EQ(source.Fields[3].Name, "Added");
}

// ---- On an SQL server --------------------------------------------------------
//
// The SQLite ODBC driver stands in for the server, with Oracle's statements
// (SQLite speaks their renames).

class TableRebuildServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets a null Server.
    if (!SetUpSqliteOdbc(Folder.Path())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SetServerKind(skOracle);
    Server = &Session.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", Folder.File("server.db")}});
  }
  void TearDown() override { SetServerKind(skMSSQL); }

  // "ID_|Title_|Closed_" lines of a table, in id order.
  static std::vector<std::string> Rows(TDatabase& database, const std::string& table) {
    std::vector<std::string> rows;
    TQuery query(&database);
    query.SetSQL("SELECT * FROM " + table + " ORDER BY ID_");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row = query.FieldByName("ID_").AsString() + "|" + query.FieldByName("Title_").AsString();
      // Closed_ is added only if the table has it, so the same helper reads tables with two or
      // three of these columns.
      if (const TField* closed = query.FindField("Closed_")) row += "|" + closed->AsString();
      rows.push_back(row);
    }
    return rows;
  }

  TDataTestFolder Folder;
  TSession Session{"Server"};
  TDatabase* Server = nullptr;
};

// The copy on the server goes record by record: the copy hook sees every
// record and may change it, the progress runs to the end, and the indexes
// BeforeCreateTable leaves are the new table's.
TEST_F(TableRebuildServerTest, EachRecordPassesTheCopyHookWithProgress) {
  Server->ExecSQL("CREATE TABLE LOG (ID_ INTEGER NOT NULL, Title_ VARCHAR(40), OWNER_ VARCHAR(20))");
  Server->ExecSQL("CREATE INDEX LOG_OWNER_IDX_ ON LOG (OWNER_)");
  for (int i = 1; i <= 5; ++i)
    Server->ExecSQL("INSERT INTO LOG (ID_, Title_, OWNER_) VALUES (?, ?, ?)",
                    {i, "task " + std::to_string(i), i % 2 ? "ann" : "bob"});
  TTable log(Server);
  log.SetTableName("LOG");
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(&log);
  rebuilder.AfterCreateField = [](TFieldDefs& fields, const TFieldDef& field, int& fieldNo) {
    // Closed_ lands right after OWNER_, the last old field, and so becomes values[3] in the copy
    // hook.
    if (SameText(field.Name, "OWNER_")) fields.push_back({"Closed_", ftSmallint, 0, false, fieldNo++});
  };
  rebuilder.BeforeCreateTable = [&](const TTableSource& source, TTableSource& dest, TDatabase*& database) {
    // The database comes in set to the table's own one. Leaving it alone rebuilds in place; the
    // other test changes it.
    EXPECT_EQ(database, Server);
    EXPECT_EQ(source.Indexes.size(), 1u);
    dest.Indexes.clear();
  };
  std::vector<std::string> seen;
  // The values are in the order of the new table's fields, including the added one, which has no
  // source. Row 1 belongs to ann, gets 1 in Closed_ and ends up as "1|task 1|1"; bob's rows get 0.
  rebuilder.OnCopyRecord = [&](const TFieldDefs& fields, TValues& values) {
    ASSERT_EQ(fields.size(), 4u);
    seen.push_back(values[0].AsString() + ":" + values[2].AsString());
    values[3] = TValue(values[2].AsString() == "ann" ? 1 : 0);
  };
  std::vector<int> done;
  rebuilder.OnProgress = [&](int count, int total) {
    EXPECT_EQ(total, 5);
    done.push_back(count);
  };
  std::vector<int> percents;
  Server->SetProgressHook([&] {
    if (Server->Progress().Message == "Copying LOG Table...") percents.push_back(Server->Progress().Percent);
    return true;
  });
  ASSERT_TRUE(rebuilder.Rebuild());
  Server->SetProgressHook({});

  EXPECT_EQ(seen, (std::vector<std::string>{"1:ann", "2:bob", "3:ann", "4:bob", "5:ann"}));
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_EQ(Rows(*Server, "LOG"),
            (std::vector<std::string>{"1|task 1|1", "2|task 2|0", "3|task 3|1", "4|task 4|0", "5|task 5|1"}));
  EXPECT_TRUE(Server->ReadIndexDefs("LOG").empty());
  // Neither the work table nor the old table set aside under "-LOG" may survive the swap.
  EXPECT_FALSE(Server->TableExists("XLOG"));
  EXPECT_FALSE(Server->TableExists("-LOG"));
}

// BeforeCreateTable may send the new table to another database (the server,
// or another embedded one): the table is copied there under its own name with
// its key and indexes, through the copy hook; the old table stays as it was
// and the table object reopens on the new database. A table of that name
// already there is never replaced.
TEST_F(TableRebuildServerTest, BeforeCreateTableMovesTheTableToAnotherDatabase) {
  for (const bool toServer : {true, false}) {
    SCOPED_TRACE(toServer ? "to the server" : "to another embedded database");
    const std::string folder = Folder.File(toServer ? "old-server" : "old-local");
    std::filesystem::create_directories(folder);
    TSession local{"Local"};
    TDatabase& old = local.OpenDatabase("Old", folder, true);
    old.CreateTable("Log",
                    {{"ID_", ftInteger, 0, true}, {"Title_", ftString, 40, false}, {"OWNER_", ftString, 20, false}},
                    {{"", "ID_", ixPrimary | ixUnique}, {"ByOwner", "OWNER_", ixCaseInsensitive}});
    for (int i = 1; i <= 3; ++i)
      old.ExecSQL("INSERT INTO Log (ID_, Title_, OWNER_) VALUES (?, ?, ?)", {i, "task " + std::to_string(i), "ann"});
    TDatabase* target = Server;
    if (!toServer) {
      std::filesystem::create_directories(Folder.File("new-local"));
      target = &local.OpenDatabase("New", Folder.File("new-local"), true);
    }
    TTable log(&old);
    log.SetTableName("Log");
    log.Open();
    TTableRebuilder rebuilder;
    rebuilder.SetRebuildTable(&log);
    // Assigning the reference is what diverts the new table; the rebuilder picks up the database
    // from here.
    rebuilder.BeforeCreateTable = [&](const TTableSource&, TTableSource&, TDatabase*& database) { database = target; };
    int copied = 0;
    rebuilder.OnCopyRecord = [&](const TFieldDefs&, TValues& values) {
      ++copied;
      // The change to upper case shows which path a row took: the target must hold "TASK 1" and
      // the old table still "task 1".
      values[1] = TValue(UpperCase(values[1].AsString()));
    };
    ASSERT_TRUE(rebuilder.Rebuild());
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(log.Database(), target);
    EXPECT_TRUE(log.Active());
    EXPECT_EQ(Rows(*target, "Log"), (std::vector<std::string>{"1|TASK 1", "2|TASK 2", "3|TASK 3"}));
    EXPECT_EQ(Rows(old, "Log"), (std::vector<std::string>{"1|task 1", "2|task 2", "3|task 3"}));
    // The key and the owner index (SQLite's catalog also lists the key's own
    // index through ODBC).
    const TIndexDefs indexes = target->ReadIndexDefs("Log");
    // Looks for one match instead of comparing the whole list, as extra entries may appear. The
    // options act as a mask: the bits asked for must be set and others are ignored, so 0 accepts
    // an owner index of any kind.
    auto has = [&](const std::string& fields, TIndexOptions options) {
      return std::any_of(indexes.begin(), indexes.end(), [&](const TIndexDef& index) {
        return SameText(index.Fields, fields) && (index.Options & options) == options;
      });
    };
    EXPECT_TRUE(has("ID_", ixPrimary));
    EXPECT_TRUE(has("OWNER_", 0));
    EXPECT_TRUE(old.TableUsers("Log").empty());

    // Again: the table is there now and stays as it is.
    log.Close();
    // The first rebuild left the table object on the target. It is closed and pointed back at the
    // old database so that the hook, still in place, sends the table to the target a second time.
    log.SetDatabase(&old);
    try {
      rebuilder.Rebuild();
      ADD_FAILURE() << "no failure";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DBIERR_TABLEEXISTS);
    }
    EXPECT_EQ(log.Database(), &old);
    EXPECT_EQ(Rows(*target, "Log").size(), 3u);
    // Still 3 from the first run: the refusal comes before any record reaches the copy hook.
    EXPECT_EQ(copied, 3);
    if (toServer) Server->ExecSQL("DROP TABLE LOG");
  }
}

}   // namespace
