// Record-set choices from the field labels, and the record set a table shows.
#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/RecordSets.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A new installed database.
class RecordSets : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    const std::string server = Folder.Sub("server");
    // std::filesystem::remove takes away a file or an empty folder and throws on one that still
    // has content, so the install starts on a free path.
    std::filesystem::remove(server);
    InstallDatabase(server);
    Db = &Session.OpenDatabase("Main", server);
  }

  // Members are destroyed in reverse order: the session goes before the folder its database lies
  // in. Db points into the session and owns nothing.
  TDataTestFolder Folder;
  TSession Session{"Sets"};
  TDatabase* Db = nullptr;
};

TEST_F(RecordSets, ChoicesFollowTheLabelsAndTablesTellTheirSet) {
  TDatabase& db = *Db;
  TTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  // The label is changed before the names are loaded, so "Assignee Records" below can only come
  // from the label, not from the field name.
  log.FieldByName(fldOwner).SetDisplayLabel("Assignee");
  TStringList names;
  LoadRecordSetNames(log, &names);
  ASSERT_EQ(names.Count(), RecordSetCount);
  EXPECT_EQ(names[0], "Assignee Records");
  EXPECT_EQ(names[3], "All Open Records");
  EXPECT_EQ(names[4], "All Records");
  // RecordSetHints and RecordSetNames take no table; the labels they show come from what the calls
  // above left behind, so they are read after LoadRecordSetNames.
  EXPECT_EQ(
      RecordSetHints()[0],
      "The record set includes all open records where the 'Assignee' field matches the currently logged in user.");
  EXPECT_EQ(RecordSetNames()[1], log.FieldByName(fldCoOwner).DisplayLabel() + " Records");

  struct TCase {
    std::string Index;
    int Set;
  };
  // The empty index name selects the table's default order, which counts as set 4, all records.
  for (const TCase& c : std::vector<TCase>{{"", 4}, {idxOwner, 0}, {idxCoOwner, 1}, {idxCloser, 2}, {idxPriority, 3}}) {
    log.SetIndexName(c.Index);
    EXPECT_EQ(CurrentRecordSet(log), c.Set) << c.Index;
  }
  log.SetIndexFieldNames(fldTitle);   // an order of no record set
  EXPECT_EQ(CurrentRecordSet(log), -1);
}

// Switching a filtered table of requests between the record sets; the open
// records keep every priority, also those that sort after "Z".
TEST_F(RecordSets, SwitchingSetsTheIndexAndTheRange) {
  TDatabase& db = *Db;
  struct TRequest {
    int Id;
    const char* Owner;
    int Closed;
    const char* Priority;
  };
  // An upper bound of "Z" would lose requests 2, 3 and 4. The last priority is split because a hex
  // escape would swallow the "be" of "ber" as further digits.
  const std::vector<TRequest> requests = {{1, "ANN", 0, "1-Critical"},
                                          {2, "ANN", 0, "Zeta"},
                                          {3, "BOB", 0, "zz"},
                                          {4, "BOB", 0,
                                           "\xC3\x9C"
                                           "ber"},
                                          {5, "ANN", 1, "2-High"},
                                          {6, "BOB", 1, "Zeta"}};
  for (const auto& r : requests)
    db.ExecSQL("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldOwner) + ", " +
                   QuoteIdent(fldClosed) + ", " + QuoteIdent(fldPriority) + ") VALUES (?, ?, ?, ?)",
               {r.Id, r.Owner, r.Closed, r.Priority});
  TFilterTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  // The walk follows the current index, so the ids are sorted to compare membership alone.
  auto ids = [&] {
    std::vector<int> result;
    for (log.First(); !log.Eof(); log.Next()) result.push_back(int(log.FieldByName(fldID).AsInteger()));
    std::sort(result.begin(), result.end());
    return result;
  };
  struct TCase {
    int Kind;
    std::vector<int> Ids;
  };
  // Each switch starts from the range the one before left: set 0 drops BOB's 3 and 4, and set 4
  // must lift the range to bring back the closed 5 and 6.
  for (const TCase& c : std::vector<TCase>{{3, {1, 2, 3, 4}}, {0, {1, 2}}, {4, {1, 2, 3, 4, 5, 6}}}) {
    SetRecordSet(log, c.Kind, "ANN");
    EXPECT_TRUE(log.Active());
    EXPECT_EQ(CurrentRecordSet(log), c.Kind);
    EXPECT_EQ(ids(), c.Ids) << c.Kind;
    EXPECT_EQ(log.RangeActive(), c.Kind != 4);
  }
}

}   // namespace
