// Batch moves: rows appended to a table, with refused rows skipped and counted.
#include "engine/Query.h"
#include "engine/Table.h"

#include "EngineTestFolder.h"

#include <gtest/gtest.h>

namespace {

// Runs TBatchMove from a five-row Log table into tables with other fields, other limits or another
// database, then checks its counters against the rows that arrived. Each test makes its own
// destination, sets Source and Destination, and calls Execute, after which the counters describe
// that run.
class BatchMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Log", {{"Id", ftInteger, 0, true}, {"Title", ftString, 40, false}, {"Hours", ftFloat, 0, false}},
                    {{"", "Id", ixPrimary | ixUnique}});
    // Hours is twice the Id: 2, 4, 6, 8 and 10, which add up to 30.
    for (int i = 1; i <= 5; ++i)
      Db->ExecSQL("INSERT INTO Log VALUES (?, ?, ?)", {i, "Item " + std::to_string(i), i * 2.0});
  }

  // Declared before Session and so destroyed after it: the session goes before its files do.
  TEngineTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
};

TEST_F(BatchMoveTest, AppendsMatchingFieldsAndCountsRefusedRows) {
  Db->CreateTable("Archive",
                  {{"ID", ftInteger, 0, true},
                   {"title", ftString, 10, false},
                   {"Hours", ftSmallint, 0, true},
                   {"Extra", ftString, 5, false}},
                  {{"", "ID", ixPrimary | ixUnique}});
  Db->ExecSQL("INSERT INTO Archive (ID, title, Hours) VALUES (2, 'old', 1)");
  // These twenty characters fit Log's limit of 40 but not Archive's limit of 10.
  Db->ExecSQL("UPDATE Log SET Title = 'A title far too long' WHERE Id = 4");
  Db->ExecSQL("UPDATE Log SET Hours = NULL WHERE Id = 5");
  Db->ExecSQL("UPDATE Log SET Hours = 2.5 WHERE Id = 3");
  // Ten characters (twenty bytes) fit a string of ten.
  Db->ExecSQL("UPDATE Log SET Title = ? WHERE Id = 1",
              {"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc"});
  TQuery source(Db);
  source.SetSQL("SELECT * FROM Log ORDER BY Id");
  source.Open();
  // Leaves the source on its last row. Row 1 must still arrive, so Execute has to start from the
  // first row by itself.
  source.Last();
  TTable destination(Db);
  destination.SetTableName("Archive");
  TBatchMove move;
  move.Source = &source;
  move.Destination = &destination;
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 1);     // row 1
  EXPECT_EQ(move.KeyViolCount(), 1);   // row 2 is there already
  EXPECT_EQ(move.ProblemCount(), 3);   // 3: not a whole number, 4: too long, 5: required
  // The skipped rows are the sum of both kinds, 1 + 3; with the one moved row that makes all five.
  EXPECT_EQ(move.SkippedCount(), 4);
  // Row 2 still reads "old" and 1, so a key violation leaves the existing row alone. Extra has no
  // partner in Log and stays null, shown as '-'.
  EXPECT_EQ(Db->QueryValue("SELECT group_concat(ID || title || Hours || IFNULL(Extra, '-'), ',') FROM "
                           "(SELECT * FROM Archive ORDER BY ID)")
                .AsString(),
            "1\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc2-,2old1-");
}

TEST_F(BatchMoveTest, MappingsAndRecordCount) {
  Db->CreateTable("Codes", {{"Code", ftInteger, 0, true}, {"Caption", ftMemo, 0, false}}, {});
  TQuery source(Db);
  source.SetSQL("SELECT Id, Title FROM Log ORDER BY Id DESC");
  TTable destination(Db);
  destination.SetTableName("codes");
  TBatchMove move;
  move.Source = &source;
  move.Destination = &destination;
  // The destination field stands on the left and the source field on the right; case does not
  // matter on either side.
  move.Mappings = {"Code=Id", "caption=TITLE"};
  // Stops after two rows, which in the source's descending order are 5 and 4.
  move.RecordCount = 2;
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 2);
  EXPECT_EQ(Db->QueryValue("SELECT group_concat(Code || Caption, ',') FROM Codes").AsString(), "5Item 5,4Item 4");

  move.Mappings = {"Code=Id", "Nothing=Title"};
  try {
    move.Execute();
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
    EXPECT_NE(std::string(e.what()).find("Nothing"), std::string::npos) << e.what();
  }
  // Still the two rows of the first run: the unknown field is found before a row is added.
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Codes").AsInteger(), 2);
}

TEST_F(BatchMoveTest, TableToTableOfAnotherDatabase) {
  TDatabase& other = Session.OpenDatabase("Other", Folder.Sub("other"), true);
  // The copied index definitions bring the primary key along, which the second run below needs to
  // refuse its rows.
  other.CreateTable("Log", Db->ReadFieldDefs("Log"), Db->ReadIndexDefs("Log"));
  TTable source(Db);
  source.SetTableName("Log");
  TTable destination(&other);
  destination.SetTableName("Log");
  destination.Open();
  EXPECT_EQ(destination.RecordCount(), 0);
  TBatchMove move;
  move.Source = &source;
  move.Destination = &destination;
  move.Execute();
  EXPECT_EQ(move.MovedCount(), 5);
  EXPECT_EQ(destination.RecordCount(), 5);   // an open destination shows the rows
  move.Execute();                            // every row again: all key violations
  // The counters start again with each run, otherwise this would still be 5.
  EXPECT_EQ(move.MovedCount(), 0);
  EXPECT_EQ(move.KeyViolCount(), 5);
  // 2 + 4 + 6 + 8 + 10 = 30, so the second run added nothing.
  EXPECT_EQ(other.QueryValue("SELECT SUM(Hours) FROM Log").AsFloat(), 30.0);
}

}   // namespace
