// Id allocation: first and following ids in both directions, ids within a
// master record, the key-violation retry between two connections and between
// processes, its bound, violations no id can cure, and the query text of the
// two servers.
#include "data/VeskUniqueID.h"

#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include "../ChildProcess.h"
#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void CreateTables(TDatabase& db) {
  db.CreateTable("Items", {{"Id_", ftInteger, 0, true}, {"Name_", ftString, 20}, {"Size_", ftInteger, 0, true}},
                 {{"", "Id_", ixPrimary | ixUnique}, {"ByName", "Name_", ixUnique}});
  db.CreateTable("Masters", {{"Id_", ftInteger, 0, true}}, {{"", "Id_", ixPrimary | ixUnique}});
  db.CreateTable("Notes", {{"Req_", ftInteger, 0, true}, {"Note_", ftInteger, 0, true}, {"Text_", ftString, 20}},
                 {{"", "Req_;Note_", ixPrimary | ixUnique}});
  db.CreateTable("Floats", {{"Id_", ftFloat, 0, true}}, {{"", "Id_", ixPrimary | ixUnique}});
}

class UniqueIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    CreateTables(*Db);
    Items.SetDatabase(Db);
    Items.SetTableName("Items");
    IDs.IDFieldName = "Id_";
    IDs.SetDataset(&Items);
  }

  // Inserts an item and posts it; returns its id.
  int64_t AddItem(TTable& table, const std::string& name = {}) {
    table.Insert();
    if (!name.empty()) table.FieldByName("Name_").SetAsString(name);
    table.FieldByName("Size_").SetAsInteger(1);
    table.Post();
    return table.FieldByName("Id_").AsInteger();
  }

  // Another user's connection to the same database.
  TDatabase& Other() {
    if (!FOther) FOther = &OtherSession.OpenDatabase("Other", Folder.Path());
    return *FOther;
  }

  TDataTestFolder Folder;
  TSession Session{"First"};
  TSession OtherSession{"Second"};
  TDatabase* Db = nullptr;
  TDatabase* FOther = nullptr;
  TTable Items{nullptr};
  TVeskUniqueID IDs;
};

// ---- Next ids ------------------------------------------------------------

TEST_F(UniqueIDTest, FirstAndFollowingIdsCountFromTheHighestOrLowest) {
  struct TCase {
    std::vector<int> Stored;
    bool Negative;
    std::vector<int64_t> Expected;   // ids of three inserts
  };
  const TCase cases[] = {
      {{}, false, {1, 2, 3}},        {{}, true, {-1, -2, -3}},
      {{3, 7}, false, {8, 9, 10}},   {{-2, -5}, true, {-6, -7, -8}},
      {{4, -4}, true, {-5, -6, -7}}, {{3, 7}, true, {-1, -2, -3}},   // positive ids of older records: still negative
  };
  for (const auto& c : cases) {
    Items.Close();
    Db->EmptyTable("Items");
    for (int id : c.Stored) Db->ExecSQL("INSERT INTO Items (Id_, Size_) VALUES (?, 1)", {id});
    IDs.SetNegativeID(c.Negative);
    Items.Open();
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(AddItem(Items));
    EXPECT_EQ(ids, c.Expected) << "stored " << c.Stored.size() << " negative " << c.Negative;
    EXPECT_EQ(IDs.NextID(), c.Expected.back());
  }
}

TEST_F(UniqueIDTest, DetailIdsCountWithinTheMasterRecord) {
  Db->ExecSQL("INSERT INTO Masters (Id_) VALUES (10), (11)");
  Db->ExecSQL("INSERT INTO Notes (Req_, Note_) VALUES (10, 1), (10, 2), (11, 5)");
  TTable masters(Db), notes(Db);
  masters.SetTableName("Masters");
  notes.SetTableName("Notes");
  TVeskUniqueID noteIDs;
  noteIDs.IDFieldName = "Note_";
  noteIDs.MasterFieldName = "Req_";
  noteIDs.MasterTable = &masters;
  noteIDs.SetDataset(&notes);
  masters.Open();
  notes.Open();
  ASSERT_TRUE(masters.Locate("Id_", {10}));
  notes.Insert();
  notes.FieldByName("Req_").SetAsInteger(10);
  notes.Post();
  EXPECT_EQ(notes.FieldByName("Note_").AsInteger(), 3);
  ASSERT_TRUE(masters.Locate("Id_", {11}));
  notes.Insert();
  EXPECT_EQ(noteIDs.NextID(), 6);
  notes.Cancel();

  // A master without an id yet: the first id of the direction, nothing read.
  masters.Insert();
  notes.Insert();
  EXPECT_EQ(noteIDs.NextID(), 1);
  notes.Cancel();
  noteIDs.SetNegativeID(true);
  notes.Insert();
  EXPECT_EQ(noteIDs.NextID(), -1);
  notes.Cancel();
  masters.Cancel();
}

// A detail linked to its master by the table's own link counts within it too.
TEST_F(UniqueIDTest, LinkedDetailCountsWithinItsMaster) {
  Db->ExecSQL("INSERT INTO Masters (Id_) VALUES (10), (11)");
  Db->ExecSQL("INSERT INTO Notes (Req_, Note_) VALUES (10, 1), (10, 2), (11, 5)");
  TTable masters(Db), notes(Db);
  masters.SetTableName("Masters");
  notes.SetTableName("Notes");
  notes.SetMasterSource(&masters, "Id_");
  TVeskUniqueID noteIDs;
  noteIDs.IDFieldName = "Note_";
  noteIDs.SetDataset(&notes);
  masters.Open();
  notes.Open();
  ASSERT_TRUE(masters.Locate("Id_", {10}));
  notes.Insert();
  notes.Post();
  EXPECT_EQ(notes.FieldByName("Req_").AsInteger(), 10);
  EXPECT_EQ(notes.FieldByName("Note_").AsInteger(), 3);
}

TEST_F(UniqueIDTest, MissingIdFieldStopsTheInsert) {
  IDs.IDFieldName = "Nope_";
  Items.Open();
  try {
    Items.Insert();
    FAIL() << "insert went on";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_NOSUCHFIELD);
  }
  EXPECT_EQ(Items.State(), dsBrowse);
}

TEST_F(UniqueIDTest, AfterOpenRunsAfterTheAllocatorsOwnStep) {
  int calls = 0;
  IDs.AfterOpen.Add([&](TDataSet& d) {
    EXPECT_EQ(&d, &Items);
    ++calls;
  });
  Items.Open();
  Items.Close();
  Items.Open();
  EXPECT_EQ(calls, 2);
}

TEST_F(UniqueIDTest, DetachedAllocatorLeavesTheTableAlone) {
  Items.Open();
  IDs.SetDataset(nullptr);
  Items.Insert();
  EXPECT_TRUE(Items.FieldByName("Id_").IsNull());
  Items.Cancel();
  {
    TVeskUniqueID shortLived;
    shortLived.IDFieldName = "Id_";
    shortLived.SetDataset(&Items);
  }
  Items.Insert();   // the gone allocator's listeners went with it
  EXPECT_TRUE(Items.FieldByName("Id_").IsNull());
  Items.Cancel();
}

// ---- Key violations --------------------------------------------------------

// Two users compute the same id; the second post reads the highest id afresh
// and lands past everything the other stored meanwhile, in one retry.
TEST_F(UniqueIDTest, CollisionBetweenConnectionsIsRetriedPastTheOthersIds) {
  TTable otherItems(&Other());
  otherItems.SetTableName("Items");
  TVeskUniqueID otherIDs;
  otherIDs.IDFieldName = "Id_";
  otherIDs.SetDataset(&otherItems);
  Items.Open();
  otherItems.Open();
  int attempts = 0;
  Items.BeforePost.Add([&](TDataSet&) { ++attempts; });

  Items.Insert();
  Items.FieldByName("Size_").SetAsInteger(1);
  EXPECT_EQ(Items.FieldByName("Id_").AsInteger(), 1);
  for (int i = 0; i < 4; ++i) AddItem(otherItems);   // ids 1 to 4
  Items.Post();
  EXPECT_EQ(Items.FieldByName("Id_").AsInteger(), 5);
  EXPECT_EQ(IDs.NextID(), 5);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(Db->QueryValue("SELECT COUNT(*) FROM Items").AsInteger(), 5);
}

// A violation of another unique index is no id collision: the post ends with
// that violation at once and the id stays.
TEST_F(UniqueIDTest, ViolationOfAnotherIndexEndsWithTheOriginalError) {
  Items.Open();
  AddItem(Items, "printer");
  int attempts = 0;
  int otherErrors = 0;
  Items.BeforePost.Add([&](TDataSet&) { ++attempts; });
  IDs.OnPostError.Add([&](TDataSet&, const EDBEngineError&, TDataAction&) { ++otherErrors; });
  Items.Insert();
  Items.FieldByName("Name_").SetAsString("printer");
  Items.FieldByName("Size_").SetAsInteger(1);
  try {
    Items.Post();
    FAIL() << "post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
    EXPECT_NE(std::string(e.what()).find("Name_"), std::string::npos) << e.what();
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(otherErrors, 0);
  EXPECT_EQ(Items.FieldByName("Id_").AsInteger(), 2);
  EXPECT_EQ(Items.State(), dsInsert);
  Items.Cancel();
}

// An edited record keeps its id: its key violation is the creator's.
TEST_F(UniqueIDTest, KeyViolationOfAnEditIsNotRetried) {
  Items.Open();
  AddItem(Items, "printer");
  AddItem(Items, "scanner");
  std::vector<int> codes;
  IDs.OnPostError.Add([&](TDataSet&, const EDBEngineError& e, TDataAction&) { codes.push_back(e.ErrorCode()); });
  Items.Edit();
  Items.FieldByName("Name_").SetAsString("printer");
  EXPECT_THROW(Items.Post(), EDBEngineError);
  EXPECT_EQ(Items.FieldByName("Id_").AsInteger(), 2);
  EXPECT_EQ(codes, std::vector<int>{DBIERR_KEYVIOL});
  Items.Cancel();
  Items.Edit();
  Items.FieldByName("Id_").SetAsInteger(1);
  EXPECT_THROW(Items.Post(), EDBEngineError);
  EXPECT_EQ(Items.FieldByName("Id_").AsInteger(), 1);
  Items.Cancel();
}

// A competitor that takes every id just before each attempt: the retries
// stop after MaxRetries with the key violation instead of running forever.
TEST_F(UniqueIDTest, RetriesAreBounded) {
  Items.Open();
  IDs.MaxRetries = 3;
  int attempts = 0;
  Items.BeforePost.Add([&](TDataSet& d) {
    ++attempts;
    Other().ExecSQL("INSERT INTO Items (Id_, Size_) VALUES (?, 1)", {d.FieldByName("Id_").AsInteger()});
  });
  Items.Insert();
  Items.FieldByName("Size_").SetAsInteger(1);
  try {
    Items.Post();
    FAIL() << "post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  EXPECT_EQ(attempts, 4);
  Items.Cancel();

  // A new insert starts a new count.
  attempts = 0;
  IDs.MaxRetries = 100;
  Items.BeforePost.Clear();
  Items.BeforePost.Add([&](TDataSet& d) {
    if (++attempts <= 5)
      Other().ExecSQL("INSERT INTO Items (Id_, Size_) VALUES (?, 1)", {d.FieldByName("Id_").AsInteger()});
  });
  EXPECT_EQ(AddItem(Items), 10);   // 1..4 taken above, 5..9 by the competitor now
  EXPECT_EQ(attempts, 6);
}

// Errors other than key violations go to OnPostError, which decides; key
// violations do not reach it.
TEST_F(UniqueIDTest, OtherPostErrorsReachOnPostError) {
  Items.Open();
  std::vector<int> codes;
  IDs.OnPostError.Add([&](TDataSet&, const EDBEngineError& e, TDataAction& action) {
    codes.push_back(e.ErrorCode());
    action = daAbort;
  });
  Items.Insert();   // Size_ is required and left empty
  EXPECT_THROW(Items.Post(), EAbort);
  EXPECT_EQ(codes, std::vector<int>{DBIERR_REQDERR});
  Items.Cancel();

  Db->ExecSQL("INSERT INTO Items (Id_, Size_) VALUES (1, 1)");
  codes.clear();
  EXPECT_EQ(AddItem(Items), 2);
  EXPECT_TRUE(codes.empty());
}

// Only Integer and Smallint id fields are retried.
TEST_F(UniqueIDTest, KeyViolationOnAFloatIdIsNotRetried) {
  Db->ExecSQL("INSERT INTO Floats (Id_) VALUES (1)");
  TTable floats(Db);
  floats.SetTableName("Floats");
  TVeskUniqueID floatIDs;
  floatIDs.IDFieldName = "Id_";
  floatIDs.SetDataset(&floats);
  floats.Open();
  floats.Insert();
  EXPECT_EQ(floats.FieldByName("Id_").AsInteger(), 2);
  floats.FieldByName("Id_").SetAsFloat(1);
  try {
    floats.Post();
    FAIL() << "post went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DBIERR_KEYVIOL);
  }
  floats.Cancel();
}

// ---- Query text ------------------------------------------------------------

TEST(UniqueIDQueryText, HintOnlyOnMSSQLAndMasterIdBound) {
  struct TCase {
    bool SqlServer;
    int Kind;
    const char* Index;
    const char* Master;
    bool Negative;
    const char* Expected;
  };
  const TCase cases[] = {
      {true, 0, "CHANGE_IDX_", "", false, "Select MAX(\"Change_ID_\") from \"LogChg\" (index=CHANGE_IDX_)"},
      {true, 1, "CHANGE_IDX_", "", false, "Select MAX(\"Change_ID_\") from \"LogChg\""},
      {false, 0, "CHANGE_IDX_", "", false, "Select MAX(\"Change_ID_\") from \"LogChg\""},
      {true, 0, "", "", true, "Select MIN(\"Change_ID_\") from \"LogChg\""},
      {true, 0, "X) drop", "", false, "Select MAX(\"Change_ID_\") from \"LogChg\""},
      {true, 0, "PK", "ID_", false, "Select MAX(\"Change_ID_\") from \"LogChg\" (index=PK) Where \"ID_\" = ?"},
      {true, 1, "PK", "ID_", true, "Select MIN(\"Change_ID_\") from \"LogChg\" Where \"ID_\" = ?"},
  };
  for (const auto& c : cases) {
    TVeskUniqueID ids;
    ids.IndexName = c.Index;
    ids.MasterFieldName = c.Master;
    ids.SetNegativeID(c.Negative);
    EXPECT_EQ(ids.IDQueryText("LogChg", "Change_ID_", c.SqlServer, c.Kind), c.Expected);
  }
}

// ---- Several processes -----------------------------------------------------

// Several programs inserting at once all store every record, each with its
// own id, the ids running without gaps.
TEST(UniqueIDProcesses, ProgramsInsertingAtOnceAllGetIds) {
  TDataTestFolder folder;
  {
    TSession session("Setup");
    CreateTables(session.OpenDatabase("Main", folder.Path(), true));
  }
  constexpr int Programs = 4;
  constexpr int PerProgram = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < Programs; ++p)
    children.push_back(SpawnChild([&] {
      TSession session("Writer");
      TDatabase& db = session.OpenDatabase("Main", folder.Path());
      TTable items(&db);
      items.SetTableName("Items");
      TVeskUniqueID ids;
      ids.IDFieldName = "Id_";
      ids.SetDataset(&items);
      items.Open();
      for (int i = 0; i < PerProgram; ++i) {
        items.Insert();
        items.FieldByName("Size_").SetAsInteger(1);
        items.Post();
      }
      return 0;
    }));
  for (pid_t child : children) EXPECT_EQ(ChildExitCode(child), 0);

  TSession session("Check");
  TDatabase& db = session.OpenDatabase("Main", folder.Path());
  TQuery query(&db);
  query.SetSQL("SELECT Id_ FROM Items ORDER BY Id_");
  query.Open();
  std::set<int64_t> ids;
  for (; !query.Eof(); query.Next()) ids.insert(query.Fields(0).AsInteger());
  ASSERT_EQ(ids.size(), size_t(Programs * PerProgram));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), Programs * PerProgram);
}

}   // namespace
