// Record-set choices from the field labels, and the record set a table shows.
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/RecordSets.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordSets, ChoicesFollowTheLabelsAndTablesTellTheirSet) {
  EnsureDataDictionary();
  TDataTestFolder folder;
  const std::string server = folder.Sub("server");
  std::filesystem::remove(server);
  InstallDatabase(server);
  TSession session("Sets");
  TDatabase& db = session.OpenDatabase("Main", server);
  TTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  log.FieldByName(fldOwner).SetDisplayLabel("Assignee");
  TStringList names;
  LoadRecordSetNames(log, &names);
  ASSERT_EQ(names.Count(), RecordSetCount);
  EXPECT_EQ(names[0], "Assignee Records");
  EXPECT_EQ(names[3], "All Open Records");
  EXPECT_EQ(names[4], "All Records");
  EXPECT_EQ(RecordSetHints()[0],
            "The record set includes all open records where the 'Assignee' field matches the currently logged in user.");
  EXPECT_EQ(RecordSetNames()[1], log.FieldByName(fldCoOwner).DisplayLabel() + " Records");

  struct TCase {
    std::string Index;
    int Set;
  };
  for (const TCase& c : std::vector<TCase>{{"", 4}, {idxOwner, 0}, {idxCoOwner, 1}, {idxCloser, 2},
                                           {idxPriority, 3}}) {
    log.SetIndexName(c.Index);
    EXPECT_EQ(CurrentRecordSet(log), c.Set) << c.Index;
  }
  log.SetIndexFieldNames(fldTitle);   // an order of no record set
  EXPECT_EQ(CurrentRecordSet(log), -1);
}

}  // namespace
