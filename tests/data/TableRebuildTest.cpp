#include "data/TableRebuild.h"

#include "DataTestFolder.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

namespace {

class TableRebuildTest : public ::testing::Test {
 protected:
  TDataTestFolder Folder;
  TSession Session{"Rebuild"};
  TDatabase& Db() { return Session.OpenDatabase("Main", Folder.Path(), true); }
  TTable Log;

  void SetUp() override {
    Db().CreateTable("Log", {{"Id", ftInteger, 0, true}, {"Old_", ftString, 30, false}, {"Owner", ftString, 20, false}},
                     {{"", "Id", ixPrimary | ixUnique}, {"ByOwner", "Owner", ixCaseInsensitive}});
    for (int i = 1; i <= 10; ++i)
      Db().ExecSQL("INSERT INTO Log (Id, Old_, Owner) VALUES (?, ?, ?)",
                   {i, "text " + std::to_string(i), i % 2 ? "ann" : "bob"});
    Log.SetDatabase(&Db());
    Log.SetTableName("Log");
  }

  // The rows of Log as "Id|value of field" lines.
  std::vector<std::string> Rows(const std::string& field) {
    std::vector<std::string> rows;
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
    if (Db().Progress().Message == "Copying Log Table...") percents.push_back(Db().Progress().Percent);
    return true;
  });
  ASSERT_TRUE(rebuilder.Rebuild());
  Db().SetProgressHook({});
  EXPECT_EQ(lastDone, 10);
  EXPECT_EQ(percents.front(), 10);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(status.front(), "Getting Exclusive Access...");
  EXPECT_EQ(status.back(), "Upgrade Complete");

  EXPECT_TRUE(Log.Active());
  EXPECT_EQ(Log.IndexName(), "ByOwner");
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
        if (++copied == 5) throw std::runtime_error("disk full");
      };
    else
      Db().SetProgressHook([&] { return Db().Progress().Percent < 50; });
    try {
      rebuilder.Rebuild();
      ADD_FAILURE() << "no failure";
    } catch (const EDBEngineError& e) {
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
    EXPECT_EQ(Db().Progress().Percent, -1);
  }
}

TEST_F(TableRebuildTest, RefusesBeforeChangingAnything) {
  // Another session uses the table.
  TSession other("Other");
  TTable theirs;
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
  theirs.Close();
  // A field dropped from the new table without a map entry.
  rebuilder.CreateField = [](TFieldDef& dest, const TFieldDef& source, int) {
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
  rebuilder.CreateField = nullptr;
  try {
    rebuilder.Rebuild();
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_TABLEEXISTS);
  }
  EXPECT_TRUE(Db().TableExists("xLog"));
  EXPECT_EQ(Rows("Owner").size(), 10u);
  // Without a table.
  TTableRebuilder empty;
  EXPECT_THROW(empty.Rebuild(), EDBEngineError);
}

// Auto-increment fields keep their values and go on numbering after the rebuild.
TEST_F(TableRebuildTest, AutoIncrementFieldsKeepNumbering) {
  Db().CreateTable("Notes", {{"Id", ftAutoInc, 0, true}, {"Seq", ftAutoInc, 0, false}, {"Body", ftMemo, 0, false}},
                   {{"", "Id", ixPrimary | ixUnique}});
  for (int i = 0; i < 3; ++i) Db().ExecSQL("INSERT INTO Notes (Body) VALUES (?)", {"note " + std::to_string(i)});
  Db().ExecSQL("DELETE FROM Notes WHERE Id = 2");
  TTable notes;
  notes.SetDatabase(&Db());
  notes.SetTableName("Notes");
  TTableRebuilder rebuilder;
  rebuilder.SetRebuildTable(&notes);
  rebuilder.AfterCreateField = [](TFieldDefs& fields, const TFieldDef& field, int& fieldNo) {
    if (field.Name == "Body") fields.push_back({"Added", ftInteger, 0, false, fieldNo++});
  };
  ASSERT_TRUE(rebuilder.Rebuild());
  EXPECT_FALSE(notes.Active());
  Db().ExecSQL("INSERT INTO Notes (Body) VALUES (?)", {"after"});
  EXPECT_EQ(Db().QueryValue("SELECT group_concat(Id || ':' || Seq, ',') FROM Notes").AsString(), "1:1,3:3,4:4");
  EXPECT_TRUE(Db().QueryValue("SELECT Added FROM Notes WHERE Id = 1").IsNull());
  const TTableSource source = ReadTableSource(Db(), "notes");
  EXPECT_EQ(source.TableName, "Notes");
  ASSERT_EQ(source.Fields.size(), 4u);
  EXPECT_EQ(source.Fields[3].Name, "Added");
}

}   // namespace
