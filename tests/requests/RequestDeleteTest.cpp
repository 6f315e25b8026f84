// Deleting a work request: everything that hangs off it goes in one
// transaction, one "Deleted" change record stays above every change number
// already seen, the other request's relation row goes with its own change
// record, a failure half-way leaves every row, a request already gone writes
// nothing, and another program's change poll sees the deletion.
#include "LayerFixture.h"
#include "../ChildProcess.h"

#include "requests/RequestCopy.h"
#include "requests/RequestDelete.h"

#include "data/Rules.h"
#include "data/VeskPerm.h"

#include <algorithm>
#include <map>

namespace {

class RequestDeleteTest : public LayerFixture {
 protected:
  void SetUp() override {
    LayerFixture::SetUp();
    AddRequest(40, "Backup");
    AddRequest(41, "Tapes");
    AddRequest(42, "Other");
    // 40 is 41's parent, 42 its peer.
    for (auto [id, kind, other] : {std::tuple{41, rkParent, 40}, std::tuple{40, rkChild, 41},
                                   std::tuple{41, rkPeer, 42}, std::tuple{42, rkPeer, 41}})
      Exec("INSERT INTO " + QuoteIdent(tblLogRel) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldRelation) + ", " +
               QuoteIdent(fldOtherID) + ") VALUES (?, ?, ?)",
           {TValue(int64_t(id)), TValue(int64_t(kind)), TValue(int64_t(other))});
    for (int note : {-1, -2, -3})
      Exec("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) + ", " +
               QuoteIdent(fldComments) + ") VALUES (41, ?, 'note')",
           {TValue(int64_t(note))});
    Exec("INSERT INTO " + QuoteIdent(tblLogAtt) + " (" + QuoteIdent(fldLogAttID) + ", " + QuoteIdent(fldAttachID) +
         ", " + QuoteIdent(fldName) + ") VALUES (41, 1, '/tmp/tapes.txt')");
    // 41's changes hold the highest change numbers.
    for (auto [id, change] : {std::pair{40, 1}, std::pair{41, 2}, std::pair{41, 3}})
      Exec("INSERT INTO " + QuoteIdent(tblLogChg) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) + ", " +
               QuoteIdent(fldChangeInfo) + ") VALUES (?, ?, 'edit')",
           {TValue(int64_t(id)), TValue(int64_t(change))});
  }
  int64_t Rows(const std::string& table, const std::string& where = {}) {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table) + (where.empty() ? "" : " WHERE " + where))
        .AsInteger();
  }
  // Every row count of the tables a deletion touches.
  std::map<std::string, int64_t> Counts() {
    std::map<std::string, int64_t> counts;
    for (const std::string* table : {&tblLog, &tblLogRel, &tblLogCmt, &tblLogAtt, &tblLogChg})
      counts[*table] = Rows(*table);
    return counts;
  }
  int64_t HighestChange() {
    return Db().QueryValue("SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM " + QuoteIdent(tblLogChg)).AsInteger();
  }
};

TEST_F(RequestDeleteTest, CountsWhatGoesWithTheRequest) {
  const TRequestRowCounts counts = CountRequestRows(Db(), 41);
  EXPECT_EQ(counts.Notes, 3);
  EXPECT_EQ(counts.Relations, 2);
  EXPECT_EQ(counts.Attachments, 1);
}

TEST_F(RequestDeleteTest, EverythingGoesAndOneDeletedRecordStays) {
  ASSERT_EQ(DeleteWorkRequest(Db(), 41, "ALICE"), TRequestDeleteResult::Deleted);
  const std::string is41 = QuoteIdent(fldID) + " = 41";
  EXPECT_EQ(Rows(tblLog, is41), 0);
  EXPECT_EQ(Rows(tblLogCmt, is41), 0);
  EXPECT_EQ(Rows(tblLogAtt, QuoteIdent(fldLogAttID) + " = 41"), 0);
  EXPECT_EQ(Rows(tblLogRel), 0) << "both rows of both relations";
  EXPECT_EQ(Changes(41), (std::vector<std::pair<std::string, std::string>>{{"ALICE", "Deleted"}}));
  // Above the numbers a poll has seen, though 41's own records went.
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldChangeID) + " FROM " + QuoteIdent(tblLogChg) + " WHERE " + is41)
                .AsInteger(),
            4);
  // The other requests each gain the record of their relation row.
  for (int64_t other : {40, 42}) {
    SCOPED_TRACE(other);
    const auto changes = Changes(other);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().first, "ALICE");
    EXPECT_NE(changes.back().second.find("[LogRel.Edits]"), std::string::npos) << changes.back().second;
    EXPECT_NE(changes.back().second.find("41"), std::string::npos) << changes.back().second;
  }
  EXPECT_EQ(Rows(tblLog), 2);
}

TEST_F(RequestDeleteTest, AFailureHalfWayLeavesEveryRow) {
  const auto before = Counts();
  for (const std::string* table : {&tblLog, &tblLogCmt, &tblLogAtt}) {
    SCOPED_TRACE(*table);
    Exec("CREATE TRIGGER Refuse BEFORE DELETE ON " + QuoteIdent(*table) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(DeleteWorkRequest(Db(), 41, "ALICE"), std::exception);
    Exec("DROP TRIGGER Refuse");
    EXPECT_FALSE(Db().InTransaction());
    EXPECT_EQ(Counts(), before);
    EXPECT_EQ(HighestChange(), 3) << "no Deleted record";
  }
}

TEST_F(RequestDeleteTest, ARequestAlreadyGoneWritesNothing) {
  Exec("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 41");
  const auto before = Counts();
  EXPECT_EQ(DeleteWorkRequest(Db(), 41, "ALICE"), TRequestDeleteResult::Missing);
  EXPECT_EQ(Counts(), before);
  EXPECT_FALSE(Db().InTransaction());
}

// Another program on the database: its session's change poll lists the
// deleted request.
TEST_F(RequestDeleteTest, AnotherProgramsPollSeesTheDeletion) {
  TStartLine ready, deleted;
  const pid_t child = SpawnChild([&] {
    TSessionData other;
    Installed.Open(other.StartEngine("Other"), MainDatabaseName);
    other.SetupSharedTables();
    other.TabLog()->Open();
    other.PollChanges();   // the starting point: every change so far
    ready.Go();
    deleted.Wait();
    // The deleted request, and the two whose relation rows went with it.
    std::vector<int64_t> ids = other.PollChanges();
    std::sort(ids.begin(), ids.end());
    return ids == std::vector<int64_t>{40, 41, 42} ? 0 : 1;
  });
  ready.Wait();
  ASSERT_EQ(DeleteWorkRequest(Db(), 41, "ALICE"), TRequestDeleteResult::Deleted);
  deleted.Go();
  EXPECT_EQ(ChildExitCode(child), 0);
}

// The field copy of a duplicate.
TEST_F(RequestDeleteTest, ADuplicateTakesNoIdStatusDatesOrMarkers) {
  Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = 'BOB', " + QuoteIdent(fldCoOwner) +
       " = 'KIM', " + QuoteIdent(fldFlagCmt) + " = -1, " + QuoteIdent(fldDiscussCmt) + " = -2, " +
       QuoteIdent(fldApproved) + " = 1, " + QuoteIdent(fldApproveBy) + " = 'BOB', " + QuoteIdent(fldOpenDate) +
       " = 40000, " + QuoteIdent(fldCloseDate) + " = 40001, " + QuoteIdent(fldDescription) + " = 'Tape drive', " +
       QuoteIdent(fldDescAuthor) + " = 'BOB' WHERE " + QuoteIdent(fldID) + " = 41");
  TTableRules rules;
  rules.SetPermission(Data.Permission());   // a User
  TFieldRule& protectedRule = rules.Ensure(fldCoOwner);
  protectedRule.HasRule = true;
  protectedRule.Protected = Data.Permission()->Level() + 1;   // above the user
  TTable source(&Db());
  source.SetTableName(tblLog);
  source.Open();
  ASSERT_TRUE(source.FindKey({TValue(int64_t(41))}));
  TTable target(&Db());
  target.SetTableName(tblLog);
  target.Open();
  target.Insert();
  target.FieldByName(fldID).SetAsInteger(43);
  target.FieldByName(fldStatus).SetAsString("New");
  CopyRequestFields(source, target, &rules, "ALICE");
  EXPECT_EQ(target.FieldByName(fldID).AsInteger(), 43);
  EXPECT_EQ(target.FieldByName(fldTitle).AsString(), "Tapes");
  EXPECT_EQ(target.FieldByName(fldOwner).AsString(), "BOB");
  EXPECT_EQ(target.FieldByName(fldDescription).AsString(), "Tape drive");
  EXPECT_EQ(target.FieldByName(fldStatus).AsString(), "New");
  EXPECT_EQ(target.FieldByName(fldAuthor).AsString(), "ALICE");
  for (const std::string* name : {&fldCoOwner, &fldOpenDate, &fldCloseDate, &fldFlagCmt, &fldDiscussCmt, &fldApproveBy,
                                  &fldDescAuthor, &fldDescDate}) {
    SCOPED_TRACE(*name);
    EXPECT_TRUE(target.FieldByName(*name).IsNull());
  }
  EXPECT_EQ(target.FieldByName(fldApproved).AsInteger(), 0);
  target.Cancel();
}

}   // namespace
