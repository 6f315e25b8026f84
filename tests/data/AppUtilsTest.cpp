// Work-request utilities: the calculated fields of Log on a fixed clock (days
// open, due dates, lateness, notes with negative ids, flags per user), the
// walk over a relation fixture with a diamond, a loop, a missing request and
// ids above 20,000,000, the note allocator's negative ids, the source-field
// lists and the saved views' person ranges.
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "data/VeskUniqueID.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include "../QueryPlans.h"
#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

constexpr TDateTime Now = 46000.75;   // 18:00 on day 46000

struct TRequest {
  int64_t ID;
  TValue Open, Close, NxtAction, TargetDate;
  double Act = 0, Est = 0;
  int64_t Discuss = 0, Flag = 0;
};

class AppUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    const TRequest requests[] = {
        // 1: open ten and a half days, next action in 4 days, both notes.
        {1, Now - 10.5, {}, 46005.0, {}, 0, 0, -1, -2},
        // 2: no open date, due today at midnight; a positive note id.
        {2, {}, {}, {}, 46000.0, 0, 0, 5, 0},
        // 3: closed on 46003, target date 45995; a flag note that is missing.
        {3, 45990.0, 46003.0, {}, 45995.0, 0, 0, 0, -7},
        // 4: due tomorrow; next action earlier than the target date.
        {4, Now - 1, {}, 46001.0, 46009.0},
        // Diamond: 10 -> 11, 12; 11 -> 13; 12 -> 13; 12 -> 99 (gone) -> 14.
        {10, Now, {}, {}, {}, 1, 2},
        {11, Now, {}, {}, {}, 1, 3},
        {12, Now, {}, {}, {}, 2, 2},
        {13, Now, {}, {}, {}, 4, 5},
        {14, Now, {}, {}, {}, 1, 1},
        // Loop: 20 -> 21 -> 22 -> 20.
        {20, Now, {}, {}, {}, 1, 1},
        {21, Now, {}, {}, {}, 1, 1},
        {22, Now, {}, {}, {}, 1, 1},
        // Ids past 20,000,000.
        {30000000, Now, {}, {}, {}, 1, 1},
        {30000001, Now, {}, {}, {}, 2, 5},
    };
    const std::string logSQL = "insert into " + tblLog + " (" + fldID + ", " + fldOpenDate + ", " + fldCloseDate +
                               ", " + fldNxtAction + ", " + fldTargetDate + ", " + fldActEffort + ", " + fldEstEffort +
                               ", " + fldDiscussCmt + ", " + fldFlagCmt + ") values (?,?,?,?,?,?,?,?,?)";
    for (const auto& r : requests)
      Db->ExecSQL(logSQL, {r.ID, r.Open, r.Close, r.NxtAction, r.TargetDate, r.Act, r.Est, r.Discuss, r.Flag});
    const std::pair<int64_t, int64_t> links[] = {{10, 11}, {10, 12}, {11, 13}, {12, 13}, {12, 99},
                                                 {99, 14}, {20, 21}, {21, 22}, {22, 20}, {30000000, 30000001}};
    for (const auto& [parent, child] : links) Relate(parent, child);
    const std::string noteSQL = "insert into " + tblLogCmt + " (" + fldID + ", " + fldCommentID + ", " +
                                fldLogCmtUpdatedBy + ", " + fldRecipients + ") values (?,?,?,?)";
    Db->ExecSQL(noteSQL, {int64_t(1), int64_t(-1), "ALICE", ""});
    Db->ExecSQL(noteSQL, {int64_t(1), int64_t(-2), "ALICE", "bob\r\nCarol"});
    Db->ExecSQL(noteSQL, {int64_t(2), int64_t(5), "BOB", ""});
    Db->ExecSQL("update " + tblLog + " set " + fldClosed + " = 1 where " + fldID + " = 3");
    Db->ExecSQL("update " + tblLog + " set " + fldClosed + " = 0 where " + fldID + " = 1");
  }

  // Both directions, as the work-request data module stores them.
  void Relate(int64_t parent, int64_t child) {
    const std::string sql =
        "insert into " + tblLogRel + " (" + fldID + ", " + fldRelation + ", " + fldOtherID + ") values (?,?,?)";
    Db->ExecSQL(sql, {parent, int64_t(2), child});
    Db->ExecSQL(sql, {child, int64_t(1), parent});
  }

  // Log opened with the calculated fields, on the request.
  TTable& OpenLog(TMyAppUtils& utils) {
    Log.SetDatabase(Db);
    Log.SetTableName(tblLog);
    utils.SetOpenProcedure(tblLog, Log);
    Log.Open();
    return Log;
  }
  void Goto(int64_t id) { ASSERT_TRUE(Log.FindKey({TValue(id)})) << id; }
  TField& F(const std::string& name) { return Log.FieldByName(name); }
  std::optional<int64_t> Int(const std::string& name) {
    TField& field = F(name);
    if (field.IsNull()) return std::nullopt;
    return field.AsInteger();
  }

  TTestClock Clock{Now};
  TTraceLines Trace;
  TInstalledDatabase Installed;
  TSession Session{"AppUtils"};
  TDatabase* Db = nullptr;
  TTable Log{nullptr};
};

// ---- Dates --------------------------------------------------------------

TEST_F(AppUtilsTest, DateFieldsOnAFixedClock) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  struct TCase {
    int64_t ID;
    std::optional<int64_t> DaysOpen;
    std::optional<TDateTime> Due;
    std::optional<int64_t> Overdue, Left;
    int64_t IsOverdue;
  };
  const TCase cases[] = {
      {1, 10, 46005.0, -4, 4, 0},            // ten and a half days open; next action ahead
      {2, std::nullopt, 46000.0, 0, 0, 1},   // empty open date: empty count; due today: overdue
      {3, 13, 45995.0, 8, -8, 0},            // closed: late to its close date, never overdue
      {4, 1, 46001.0, 0, 0, 0},              // earlier of next action and target; tomorrow not overdue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ID);
    Goto(c.ID);
    EXPECT_EQ(Int(fldDaysOpen), c.DaysOpen);
    ASSERT_FALSE(F(fldDueDate).IsNull());
    EXPECT_DOUBLE_EQ(F(fldDueDate).AsDateTime(), *c.Due);
    EXPECT_EQ(Int(fldDaysOverdue), c.Overdue);
    EXPECT_EQ(Int(fldDaysLeft), c.Left);
    EXPECT_EQ(Int(fldOverdue), c.IsOverdue);
    EXPECT_EQ(F(fldCurrentUser).AsString(), "carol");
  }
  // Stored Smallint fields read Yes or No as well.
  Goto(3);
  EXPECT_EQ(F(fldClosed).DisplayText(), "Yes");
  Goto(1);
  EXPECT_EQ(F(fldClosed).DisplayText(), "No");
  // No due date at all: empty due date and lateness.
  Goto(10);
  EXPECT_TRUE(F(fldDueDate).IsNull());
  EXPECT_FALSE(Int(fldDaysOverdue));
  EXPECT_FALSE(Int(fldDaysLeft));
  EXPECT_EQ(Int(fldOverdue), 0);
}

// Dates that are no moments of the calendar (a stored value an older
// program, a peer or a damaged file left) count as none: the request's due
// date and lateness come from its other dates, and nothing raises.
TEST_F(AppUtilsTest, DatesThatAreNoDatesCountAsNone) {
  Db->ExecSQL("update " + tblLog + " set " + fldNxtAction + " = 5000000.0, " + fldOpenDate + " = 'garbage' where " +
              fldID + " = 4");
  Db->ExecSQL("update " + tblLog + " set " + fldTargetDate + " = -4000000.0 where " + fldID + " = 2");
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  Goto(4);
  EXPECT_EQ(F(fldNxtAction).DisplayText(), InvalidDateText);
  EXPECT_EQ(F(fldOpenDate).DisplayText(), InvalidDateText);
  EXPECT_FALSE(Int(fldDaysOpen));
  EXPECT_DOUBLE_EQ(F(fldDueDate).AsDateTime(), 46009.0);   // the target date alone
  EXPECT_EQ(Int(fldDaysLeft), 8);
  Goto(2);
  EXPECT_TRUE(F(fldDueDate).IsNull());
  EXPECT_EQ(Int(fldOverdue), 0);
  for (Log.First(); !Log.Eof(); Log.Next())
    for (int i = 0; i < Log.FieldCount(); ++i) EXPECT_NO_THROW(Log.Fields(i).DisplayText()) << Log.Fields(i).FieldName();
  // A range of dates lists no such value, and the scan goes on.
  TFilterTable table(Db);
  table.SetTableName(tblLog);
  utils.SetOpenProcedure(tblLog, table);
  table.FilterList().AddRange(fldNxtAction, "1/1/2000", "12/31/2099");
  table.SetSortOrFilter(true);
  table.Open();
  std::vector<int64_t> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(fldID).AsInteger());
  EXPECT_EQ(ids, std::vector<int64_t>{1});
}

TEST_F(AppUtilsTest, NamedTargetsGiveTheirDeliveryDateUnlessInactive) {
  const std::string sql =
      "insert into " + tblTarget + " (" + fldTarget + ", " + fldDeliveryDate + ", " + fldInactive + ") values (?,?,?)";
  Db->ExecSQL(sql, {"Q1", 46010.0, int64_t(0)});
  Db->ExecSQL(sql, {"OLD", 45000.0, int64_t(1)});
  const std::string logSQL = "insert into " + tblLog + " (" + fldID + ", " + fldOpenDate + ", " + fldTarget + ", " +
                             fldNxtAction + ") values (?,?,?,?)";
  Db->ExecSQL(logSQL, {int64_t(5), Now, "Q1", TValue()});
  Db->ExecSQL(logSQL, {int64_t(6), Now, "OLD", TValue()});
  Db->ExecSQL(logSQL, {int64_t(7), Now, "Q1", 46004.0});
  TVeskRevisions revisions;
  revisions.SetDatabase(Db);
  TVeskLookupCache cache;
  cache.SetDatabase(Db);
  cache.SetRevisions(&revisions);
  TMyAppUtils utils(Db, "carol");
  utils.LookupCache = &cache;
  OpenLog(utils);
  Goto(5);
  EXPECT_DOUBLE_EQ(F(fldDueDate).AsDateTime(), 46010.0);
  Goto(6);
  EXPECT_TRUE(F(fldDueDate).IsNull());   // an inactive target gives no date
  Goto(7);
  EXPECT_DOUBLE_EQ(F(fldDueDate).AsDateTime(), 46004.0);   // the earlier next action
}

// ---- Notes ----------------------------------------------------------------

TEST_F(AppUtilsTest, NotesCountOnlyWithNegativeIdsAndFlagsOnlyForRecipients) {
  struct TCase {
    const char* Login;
    int64_t ID;
    int64_t Discuss, Flag;
    const char *DiscussBy, *FlagNames;
  };
  const TCase cases[] = {
      {"carol", 1, 1, 1, "ALICE", "bob\r\nCarol"},   // recipient, without regard to case
      {"dave", 1, 1, 0, "ALICE", "bob\r\nCarol"},    // not a recipient: names still shown
      {"carol", 2, 0, 0, "", ""},                    // note id 5 is not a discussion note
      {"carol", 3, 0, 0, "", ""},                    // flag note -7 is missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Login) + " " + std::to_string(c.ID));
    TMyAppUtils utils(Db, c.Login);
    Log.Close();
    OpenLog(utils);
    Goto(c.ID);
    EXPECT_EQ(Int(fldDiscuss), c.Discuss);
    EXPECT_EQ(Int(fldFlag), c.Flag);
    EXPECT_EQ(F(fldDiscussBy).AsString(), c.DiscussBy);
    EXPECT_EQ(F(fldFlagNames).AsString(), c.FlagNames);
    EXPECT_EQ(F(fldDiscuss).DisplayText(), c.Discuss ? "Yes" : "No");
    Log.Close();
  }
}

TEST_F(AppUtilsTest, NoteAllocatorGivesNegativeIdsThatShowAsNotes) {
  TTable requests(Db);
  requests.SetTableName(tblLog);
  requests.Open();
  ASSERT_TRUE(requests.FindKey({TValue(int64_t(2))}));
  TTable notes(Db);
  notes.SetTableName(tblLogCmt);
  TVeskUniqueID ids;
  SetupNoteIDs(ids, notes, &requests);
  notes.Open();
  std::vector<int64_t> made;
  for (int i = 0; i < 2; ++i) {
    notes.Insert();
    notes.FieldByName(fldID).SetAsInteger(2);
    notes.FieldByName(fldLogCmtUpdatedBy).SetAsString("EVE");
    notes.Post();
    made.push_back(notes.FieldByName(fldCommentID).AsInteger());
  }
  EXPECT_EQ(made, (std::vector<int64_t>{-1, -2}));
  // The request points at its new discussion note: it shows.
  Db->ExecSQL("update " + tblLog + " set " + fldDiscussCmt + " = ? where " + fldID + " = 2", {made[1]});
  TMyAppUtils utils(Db, "eve");
  OpenLog(utils);
  Goto(2);
  EXPECT_EQ(Int(fldDiscuss), 1);
  EXPECT_EQ(F(fldDiscussBy).AsString(), "EVE");
}

// ---- Relations ------------------------------------------------------------

TEST_F(AppUtilsTest, ChildrenAndTotalsOverDiamondLoopAndLargeIds) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  struct TCase {
    int64_t ID;
    int64_t Root, Children;
    double Act, Est;
    bool Loop;
  };
  const TCase cases[] = {
      // 13 reached through 11 and 12 counts once; 99 is gone, its child 14 counts.
      {10, 1, 4, 9, 13, false},
      {12, 0, 2, 7, 8, false},
      {13, 0, 0, 4, 5, false},
      // The loop ends: each request of it counted once, the loop traced.
      {20, 0, 2, 3, 3, true},
      {30000000, 1, 1, 3, 6, false},
      {30000001, 0, 0, 2, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ID);
    Goto(c.ID);
    EXPECT_EQ(Int(fldRoot), c.Root);
    EXPECT_EQ(Int(fldChildren), c.Children);
    EXPECT_DOUBLE_EQ(F(fldTotActEffort).AsFloat(), c.Act);
    EXPECT_DOUBLE_EQ(F(fldTotEstEffort).AsFloat(), c.Est);
    EXPECT_DOUBLE_EQ(F(fldTotRemEffort).AsFloat(), c.Est - c.Act);
  }
  EXPECT_TRUE(Trace.Contains("Cannot Load Relationships: \rRelationship loop: 20 -> 21 -> 22 -> 20"));
  // Ids in any range, in id order.
  EXPECT_EQ(utils.SelectRelations(30000001, 1), (std::vector<int64_t>{30000000}));
  EXPECT_EQ(utils.SelectRelations(10, 2), (std::vector<int64_t>{11, 12}));
}

// The links of a page's requests, and of their children, are read with the
// page in its own read: stepping through the requests reads no statement for
// each, and each shows what its links say read alone. Each statement searches
// the links' key and the children's own rows and sorts nothing.
TEST_F(AppUtilsTest, APageReadsTheLinksOfItsRequestsWithIt) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  struct TShown {
    int64_t ID;
    std::optional<int64_t> Root, Children;
    double Act, Est;
  };
  std::vector<TShown> shown;
  std::vector<std::string> texts;
  Db->SetStatementHook([&](const std::string& sql) {
    if (sql.find(" " + tblLogRel + " ") != std::string::npos) texts.push_back(sql);
  });
  for (Log.First(); !Log.Eof(); Log.Next())
    shown.push_back({Int(fldID).value_or(0), Int(fldRoot), Int(fldChildren), F(fldTotActEffort).AsFloat(),
                     F(fldTotEstEffort).AsFloat()});
  Db->SetStatementHook(nullptr);
  ASSERT_EQ(shown.size(), 14u);
  // The first row's page, the page of the rest, and the children of those
  // that no page holds (99).
  EXPECT_EQ(texts.size(), 3u);
  for (const auto& sql : texts) {
    const std::string plan = JoinPlan(Db->QueryPlan(sql));
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n  " << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n  " << plan;
  }
  TTable alone(Db);
  alone.SetTableName(tblLog);
  alone.Open();
  for (const auto& s : shown) {
    SCOPED_TRACE(s.ID);
    ASSERT_TRUE(alone.FindKey({TValue(s.ID)}));
    bool hasParent = false;
    const auto totals = utils.ChildTotals(s.ID, alone.FieldByName(fldActEffort).AsFloat(),
                                          alone.FieldByName(fldEstEffort).AsFloat(), &hasParent);
    EXPECT_EQ(s.Root, hasParent ? 0 : 1);
    EXPECT_EQ(s.Children, totals.Children);
    EXPECT_DOUBLE_EQ(s.Act, totals.ActEffort);
    EXPECT_DOUBLE_EQ(s.Est, totals.EstEffort);
  }
}

// A record read again after its links changed shows the change, whether the
// change was committed or is still in the transaction that made it.
TEST_F(AppUtilsTest, ARecordReadAgainShowsItsChangedLinks) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  Goto(13);
  EXPECT_EQ(Int(fldChildren), 0);
  Relate(13, 14);
  Log.Refresh();
  EXPECT_EQ(Int(fldChildren), 1);
  Db->StartTransaction();
  Relate(13, 1);
  Log.Refresh();
  EXPECT_EQ(Int(fldChildren), 2);
  Db->Rollback();
  Log.Refresh();
  EXPECT_EQ(Int(fldChildren), 1);
}

// A filtered table of Log that opens with a condition on a Yes/No field
// ("Closed" is "No") selects by the Yes and No it shows, at its first open
// as at every later scan.
TEST_F(AppUtilsTest, AYesNoConditionSelectsAtTheFirstOpen) {
  TMyAppUtils utils(Db, "ALICE");
  TFilterTable view(Db);
  view.SetTableName(tblLog);
  utils.SetOpenProcedure(tblLog, view);
  view.FilterList().AddValue(fldClosed, "No");
  view.FilterList().Items(0).SetMatchWhole(true);
  view.SetSortOrFilter(true);
  view.Open();
  std::vector<int64_t> ids;
  for (view.First(); !view.Eof(); view.Next()) ids.push_back(view.FieldByName(fldID).AsInteger());
  EXPECT_EQ(ids, std::vector<int64_t>{1}) << "only request 1 holds Closed = 0";
  view.ReapplyView();
  ids.clear();
  for (view.First(); !view.Eof(); view.Next()) ids.push_back(view.FieldByName(fldID).AsInteger());
  EXPECT_EQ(ids, std::vector<int64_t>{1});
}

TEST_F(AppUtilsTest, RemainingEffortIsEmptyWhenZero) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  Goto(11);
  EXPECT_DOUBLE_EQ(F(fldRemEffort).AsFloat(), 2);
  Goto(12);
  EXPECT_TRUE(F(fldRemEffort).IsNull());
}

// ---- Field lists ----------------------------------------------------------

TEST_F(AppUtilsTest, DependenciesAddSourceFieldsAndRefuseUnknownNames) {
  TMyAppUtils utils(Db, "carol");
  OpenLog(utils);
  TStringList names;
  names.Add(fldDaysOpen);
  names.Add(fldFlag);
  names.Add(fldTitle);
  AddCalcDependencies(Log, names, false);
  for (const auto* name : {&fldCloseDate, &fldOpenDate, &fldNxtAction, &fldTarget, &fldTargetDate, &fldFlagCmt})
    EXPECT_GE(names.IndexOf(*name), 0) << *name;
  EXPECT_LT(names.IndexOf(fldDiscussCmt), 0);
  const int count = names.Count();
  AddCalcDependencies(Log, names, true);
  EXPECT_EQ(names.Count(), count + 1);   // only _Discuss_Cmt was missing

  TStringList bad;
  bad.Add("NoSuchField_");
  try {
    AddCalcDependencies(Log, bad, false);
    FAIL() << "no error";
  } catch (const EAppUtilsError& error) {
    EXPECT_NE(std::string(error.what()).find("NoSuchField_"), std::string::npos);
  }
  EXPECT_THROW(TMyAppUtils::FieldMap(Log, {fldID, "NoSuchField_"}), EAppUtilsError);
  EXPECT_EQ(TMyAppUtils::FieldMap(Log, {fldID, fldDaysOpen}).size(), 2u);
}

TEST_F(AppUtilsTest, QueryModeHooksGiveQueriesTheirCalculatedFields) {
  TMyAppUtils utils(Db, "carol");
  InstallAppUtilsHooks([&](TDataSet&) { return &utils; });
  TFilterTable table(Db);
  table.SetTableName(tblLog);
  table.Open();
  TFilterQuery query(&table);
  query.SetDatabase(Db);
  query.SetSQL("Select " + fldID + ", " + fldOpenDate + ", " + fldCloseDate + " from " + tblLog + " where " + fldID +
               " = 1");
  QueryOpenProc(tblLog, query);
  query.Open();
  EXPECT_EQ(query.FieldByName(fldDaysOpen).AsInteger(), 10);
  TStringList names;
  names.Add(fldChildren);
  names.Add(fldRemEffort);
  FiltFieldListHook(table, names, true);
  EXPECT_GE(names.IndexOf(fldEstEffort), 0);
  EXPECT_GE(names.IndexOf(fldFlagCmt), 0);   // browsing: the note fields too
  InstallAppUtilsHooks(nullptr);
  EXPECT_FALSE(FiltFieldListHook);
  EXPECT_FALSE(QueryOpenProc);
}

TEST_F(AppUtilsTest, ScanSortsOnAFieldOfTheRelationTree) {
  TMyAppUtils utils(Db, "carol");
  TFilterTable table(Db);
  table.SetTableName(tblLog);
  utils.SetOpenProcedure(tblLog, table);
  table.Open();
  table.Sorts().Add(fldChildren);
  table.SetSortOrFilter(true);
  table.Last();
  EXPECT_EQ(table.FieldByName(fldID).AsInteger(), 10);
  EXPECT_EQ(table.FieldByName(fldChildren).AsInteger(), 4);
  EXPECT_GE(table.DateFields().IndexOf(fldTarget), 0);
}

// ---- Relation, note, attachment and rules views ---------------------------

TEST_F(AppUtilsTest, RelationAndNoteViews) {
  TMyAppUtils utils(Db, "carol");
  Db->ExecSQL("update " + tblLog + " set " + fldTitle + " = 'Printer' where " + fldID + " = 11");
  TTable relations(Db);
  relations.SetTableName(tblLogRel);
  utils.HookRelations(relations);
  relations.Open();
  struct TCase {
    int64_t ID, Kind, Other;
    const char *Type, *Title;
  };
  const TCase cases[] = {
      {10, 2, 11, "Child", "Printer"}, {11, 1, 10, "Parent", ""}, {12, 2, 99, "", ""},   // the other request is gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Other);
    ASSERT_TRUE(relations.FindKey({TValue(c.ID), TValue(c.Kind), TValue(c.Other)}));
    EXPECT_EQ(relations.FieldByName(fldLogRelTypeDesc).AsString(), c.Type);
    EXPECT_EQ(relations.FieldByName(fldRelTitle).AsString(), c.Title);
  }

  // One request's notes count down to 1, as a table and as a query.
  Db->ExecSQL("insert into " + tblLogCmt + " (" + fldID + ", " + fldCommentID + ") values (1, 3)");
  TTable notes(Db);
  notes.SetTableName(tblLogCmt);
  utils.HookComments(notes);
  notes.Open();
  notes.SetRange({TValue(int64_t(1))}, {TValue(int64_t(1))});
  std::vector<int64_t> numbers;
  for (notes.First(); !notes.Eof(); notes.Next()) numbers.push_back(notes.FieldByName(fldNoteID).AsInteger());
  EXPECT_EQ(numbers, (std::vector<int64_t>{3, 2, 1}));
  TQuery query(Db);
  query.SetSQL("Select * from " + tblLogCmt + " where " + fldID + " = 1 order by " + fldCommentID);
  utils.HookComments(query);
  query.Open();
  numbers.clear();
  for (query.First(); !query.Eof(); query.Next()) numbers.push_back(query.FieldByName(fldNoteID).AsInteger());
  EXPECT_EQ(numbers, (std::vector<int64_t>{3, 2, 1}));

  // A relations view without its fields does not open.
  TTable wrong(Db);
  wrong.SetTableName(tblLogCmt);
  utils.HookRelations(wrong);
  EXPECT_THROW(wrong.Open(), EDBEngineError);
}

TEST_F(AppUtilsTest, QueriesByRequestIdAndDetailTables) {
  try {
    TMyAppUtils::NewIDQuery(nullptr);
    FAIL() << "no error";
  } catch (const EAppUtilsError& error) {
    EXPECT_STREQ(error.what(), "Apputils not assigned");
  }
  TMyAppUtils::TIDQueries queries;
  {
    TMyAppUtils utils(Db, "carol");
    queries = TMyAppUtils::NewIDQuery(&utils);
    queries.Relations->ParamByName("ID").Value = TValue(int64_t(10));
    queries.Relations->Open();
    std::vector<std::string> types;
    for (; !queries.Relations->Eof(); queries.Relations->Next())
      types.push_back(queries.Relations->FieldByName(fldLogRelTypeDesc).AsString());
    EXPECT_EQ(types, (std::vector<std::string>{"Child", "Child"}));
    queries.Notes->ParamByName("ID").Value = TValue(int64_t(1));
    queries.Notes->Open();
    EXPECT_EQ(queries.Notes->FieldByName(fldNoteID).AsInteger(), 2);
    queries.Attachments->ParamByName("ID").Value = TValue(int64_t(1));
    queries.Attachments->Open();
    EXPECT_TRUE(queries.Attachments->IsEmpty());
    EXPECT_NE(utils.DetailTableByName(LowerCase(tblLogCmt)), nullptr);
    EXPECT_NE(utils.DetailTableByName(tblLogRel), nullptr);
    EXPECT_EQ(utils.DetailTableByName(tblLog), nullptr);
    queries.Relations->Close();
  }
  // The queries outlive the utilities: they open without their handlers.
  queries.Relations->Open();
  EXPECT_FALSE(queries.Relations->IsEmpty());
}

TEST_F(AppUtilsTest, RulesViewShowsTextsAndCurrentLabels) {
  Db->ExecSQL("insert into " + tblRules + " (" + fldRuleTableName + ", " + fldRuleFieldName + ", " + fldRuleRequired +
                  ", " + fldRuleLabel + ") values (?,?,?,?)",
              {tblLog, fldTitle, int64_t(2), ""});
  TMyAppUtils utils(Db, "carol");
  TFilterTable rules(Db);
  rules.SetTableName(tblRules);
  utils.SetOpenProcedure(tblRules, rules);
  rules.Open();
  rules.First();
  ASSERT_FALSE(rules.Eof());
  EXPECT_EQ(rules.FieldByName(fldRuleRequired).DisplayText(), "Conditionally");
  TField& current = rules.FieldByName(fldRuleCurrentLabel);
  EXPECT_EQ(current.DisplayLabel(), "Label");
  EXPECT_EQ(current.Index(), 2);
  EXPECT_EQ(current.AsString(), "Title");
}

// The internal fields are never offered; a field that may be placed on the
// form is offered only while the form holds it.
TEST_F(AppUtilsTest, UnplacedFormFieldsAreHiddenAndPlacedOnesOffered) {
  TMyAppUtils utils(Db, "carol");
  TTable& log = OpenLog(utils);
  std::string placed, unplaced;
  for (int i = 0; i < log.FieldCount(); ++i) {
    const std::string name = log.Fields(i).FieldName();
    if (!IsLayoutChoice(name)) continue;
    (IsLayoutField(name) ? placed : unplaced) = name;
  }
  ASSERT_FALSE(placed.empty());
  ASSERT_FALSE(unplaced.empty());
  F(placed).SetTag(F(placed).Tag() | tgNotOffered);
  F(unplaced).SetVisible(true);
  TMyAppUtils::HideInternalLogFields(log);
  for (const std::string& name : {fldDiscussCmt, fldFlagCmt, unplaced}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(F(name).Tag() & tgNotOffered);
    EXPECT_FALSE(F(name).Visible());
  }
  EXPECT_FALSE(F(placed).Tag() & tgNotOffered);
}

TEST(AppUtilsTextTest, DateTexts) {
  EXPECT_TRUE(IsDateText("12/31/2020"));
  EXPECT_FALSE(IsDateText("Q1 release"));
  EXPECT_FALSE(IsDateText(""));
  EXPECT_FALSE(IsDateText("13/45/2020"));
  EXPECT_TRUE(IsDateTimeText("12/31/2020 1:05 PM"));
  EXPECT_FALSE(IsDateTimeText("2x"));
}

TEST(AppUtilsRangeTest, PersonRangesOfSavedViews) {
  EnsureDataDictionary();
  TMyAppUtils utils(nullptr, "carol");
  TStringList lines;
  TMyAppUtils::SaveUserRange(idxCoOwner, lines);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], fldCoOwner + "==");
  utils.OpenUserRange(idxCoOwner, lines);
  EXPECT_EQ(lines[0], fldCoOwner + "=carol=carol");
  TStringList other;
  utils.OpenUserRange(idxPriority, other);
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(TMyAppUtils::RecordSetOfIndex(idxOwner), 0);
  EXPECT_EQ(TMyAppUtils::RecordSetOfIndex(idxCloser), 2);
  EXPECT_EQ(TMyAppUtils::RecordSetOfIndex("Other"), 4);
}

}   // namespace
