// The filtered table's services: other users' changes (collected from the
// change table with a second connection, and applied to the result list),
// pre-edit values and the Changed tests, titles and the view-changed flags.
#include "data/FilterTable.h"

#include "data/Shutdown.h"
#include "engine/Database.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

namespace {

struct TRequestRow {
  int Id;
  const char* Title;
  const char* Status;
  const char* Owner;
  int Priority;
  double Due;   // a day serial; 0 for none
};

// Two dozen work requests.
const TRequestRow RequestRows[] = {
    {1, "printer jam", "Open", "ann", 2, 45000},    {2, "new laptop", "Closed", "bob", 1, 45001.5},
    {3, "vpn down", "Open", "cid", 3, 0},           {4, "desk move", "Open", "ann", 1, 45010},
    {5, "badge", "Hold", "dee", 2, 45020},          {6, "email quota", "Open", "bob", 2, 45030},
    {7, "monitor", "Closed", "eve", 1, 45040},      {8, "phone", "Open", "cid", 3, 45050},
    {9, "projector", "Open", "ann", 2, 45060},      {10, "chair", "Hold", "bob", 1, 45070},
    {11, "license", "Open", "dee", 3, 45080},       {12, "backup", "Open", "eve", 2, 45090},
    {13, "wifi", "Closed", "ann", 1, 45100},        {14, "keyboard", "Open", "bob", 2, 45110},
    {15, "mouse", "Open", "cid", 1, 45120},         {16, "scanner", "Hold", "dee", 3, 45130},
    {17, "toner", "Open", "eve", 2, 45140},         {18, "access", "Open", "ann", 1, 45150},
    {19, "share drive", "Closed", "bob", 2, 45160}, {20, "calendar", "Open", "cid", 3, 45170},
    {21, "webcam", "Open", "dee", 1, 45180},        {22, "headset", "Hold", "eve", 2, 45190},
    {23, "docking", "Open", "ann", 3, 45200},       {24, "cables", "Open", "bob", 1, 45210},
};

class FilterServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable("Requests",
                    {{"ID_", ftInteger, 0, true},
                     {"Title_", ftString, 20},
                     {"Status_", ftString, 8},
                     {"Owner_", ftString, 8},
                     {"Priority_", ftSmallint},
                     {"Due_", ftDate},
                     {"Notes_", ftMemo},
                     {"Data_", ftBlob}},
                    {{"", "ID_", ixPrimary | ixUnique}});
    Db->CreateTable("LogChg", {{"ID_", ftInteger}, {"Change_ID_", ftAutoInc}},
                    {{"", "Change_ID_", ixPrimary | ixUnique}});
    TTransaction transaction(*Db);
    for (const auto& row : RequestRows)
      Db->ExecSQL(
          "INSERT INTO Requests (ID_, Title_, Status_, Owner_, Priority_, Due_, Notes_) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {row.Id, row.Title, row.Status, row.Owner, row.Priority, row.Due == 0 ? TValue() : TValue(row.Due),
           std::string("notes on ") + row.Title});
    transaction.Commit();
    Table.SetDatabase(Db);
    Table.SetTableName("Requests");
    Changes.SetDatabase(Db);
    Changes.SetTableName("LogChg");
  }
  void TearDown() override { SetShutdownClock(nullptr); }

  // A change by another user: the record's row and its change-table line.
  void OtherChanges(int id, const std::string& assignments) {
    if (!assignments.empty()) Other().ExecSQL("UPDATE Requests SET " + assignments + " WHERE ID_ = ?", {id});
    Other().ExecSQL("INSERT INTO LogChg (ID_) VALUES (?)", {id});
  }
  // The view of the change tests: open requests by title.
  void OpenView() {
    Table.Sorts().Add("Title_");
    Table.FilterList().AddValue("Status_", "Open");
    Table.SetSortOrFilter(true);
    Table.Open();
  }
  std::vector<int64_t> Poll(int64_t& number) {
    std::vector<int64_t> ids;
    Table.GetChangedIDs(ids, number);
    return ids;
  }

  // Another user's connection to the same database.
  TDatabase& Other() {
    if (!FOther) FOther = &OtherSession.OpenDatabase("Other", Folder.Path());
    return *FOther;
  }

  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(int(Table.FieldByName("ID_").AsInteger()));
    return ids;
  }

  TDataTestFolder Folder;
  TSession Session;
  TSession OtherSession;
  TDatabase* Db = nullptr;
  TDatabase* FOther = nullptr;
  TTable Changes{nullptr};
  TFilterTable Table{nullptr};
};

// ---- Collecting changes ------------------------------------------------------

TEST_F(FilterServicesTest, NumberZeroGivesTheHighestChangeAndNoIds) {
  Db->ExecSQL("INSERT INTO LogChg (ID_) VALUES (5), (6), (5)");
  int64_t number = 0;
  EXPECT_TRUE(Poll(number).empty());   // closed
  EXPECT_EQ(number, 0);
  Table.Open();
  EXPECT_TRUE(Poll(number).empty());   // no change table
  EXPECT_EQ(number, 0);
  Table.SetChangeTable(&Changes);
  Table.SetChangeFieldName("change_id_");
  EXPECT_TRUE(Poll(number).empty());
  EXPECT_EQ(number, 3);
  EXPECT_TRUE(Table.ChangeGaps().empty());
}

TEST_F(FilterServicesTest, EachChangedIdOnceAndTheNumberAdvances) {
  Db->ExecSQL("INSERT INTO LogChg (ID_) VALUES (1)");
  Table.SetChangeTable(&Changes);
  Table.SetChangeFieldName("Change_ID_");
  Table.Open();
  int64_t number = 0;
  Poll(number);
  OtherChanges(4, "");
  OtherChanges(7, "");
  OtherChanges(4, "");
  std::vector<int64_t> ids{7};   // already listed: not added again
  Table.GetChangedIDs(ids, number);
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 4}));
  EXPECT_EQ(number, 4);
  EXPECT_TRUE(Poll(number).empty());
  EXPECT_EQ(number, 4);
  // A change committed by the other connection's transaction is seen once it commits.
  {
    TTransaction transaction(Other());
    OtherChanges(9, "");
    EXPECT_TRUE(Poll(number).empty());
    transaction.Commit();
  }
  EXPECT_EQ(Poll(number), (std::vector<int64_t>{9}));
  EXPECT_EQ(number, 5);
}

// Change numbers are handed out before commit: a number below one already
// seen can still commit, and must be reported then.
TEST_F(FilterServicesTest, AChangeCommittedAfterAHigherNumberIsNotMissed) {
  TDateTime now = 46000;
  SetShutdownClock([&] { return now; });
  // Number 4 is held by a transaction that has not committed when the poll starts.
  Db->ExecSQL("INSERT INTO LogChg (ID_, Change_ID_) VALUES (1, 1), (2, 2), (3, 3), (5, 5)");
  Table.SetChangeTable(&Changes);
  Table.SetChangeFieldName("Change_ID_");
  Table.Open();
  int64_t number = 0;
  Poll(number);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(Table.ChangeGaps(), (std::vector<int64_t>{4}));
  struct TStep {
    std::vector<std::pair<int, int>> Commits;   // id, change number
    std::vector<int64_t> Ids;
    int64_t Number;
    std::vector<int64_t> Gaps;
  };
  const TStep steps[] = {
      {{{4, 4}}, {4}, 5, {}},       // the late one behind the start
      {{{8, 8}}, {8}, 8, {6, 7}},   // 6 and 7 not committed yet
      {{{7, 7}}, {7}, 8, {6}},
      {{{9, 9}, {6, 6}}, {6, 9}, 9, {}},   // both at once, in number order
      {{}, {}, 9, {}},
  };
  int stepNo = 0;
  for (const TStep& step : steps) {
    ++stepNo;
    for (const auto& [id, change] : step.Commits)
      Other().ExecSQL("INSERT INTO LogChg (ID_, Change_ID_) VALUES (?, ?)", {id, change});
    EXPECT_EQ(Poll(number), step.Ids) << stepNo;
    EXPECT_EQ(number, step.Number) << stepNo;
    EXPECT_EQ(Table.ChangeGaps(), step.Gaps) << stepNo;
  }
  // A number that never commits (a rolled-back change) is given up after a while.
  Other().ExecSQL("INSERT INTO LogChg (ID_, Change_ID_) VALUES (1, 11)");
  EXPECT_EQ(Poll(number), (std::vector<int64_t>{1}));
  EXPECT_EQ(Table.ChangeGaps(), (std::vector<int64_t>{10}));
  now += 5.0 / 1440;
  Poll(number);
  EXPECT_EQ(Table.ChangeGaps(), (std::vector<int64_t>{10}));
  now += 6.0 / 1440;
  Poll(number);
  EXPECT_TRUE(Table.ChangeGaps().empty());
}

// ---- Applying changes ----------------------------------------------------------

TEST_F(FilterServicesTest, AppliedChangesLeaveEnterAndMoveInTheList) {
  OpenView();
  ASSERT_EQ(Table.ResultCount(), 16);
  struct TCase {
    std::vector<std::pair<int, std::string>> Changes;   // id, assignments ("" deletes)
    bool Result;
    int First, Last;
    std::vector<int> Absent;
    int Count;
  };
  const TCase cases[] = {
      // One no longer matches, two move by their new titles.
      {{{1, "Status_ = 'Closed'"}, {3, "Title_ = 'aardvark'"}, {4, "Title_ = 'zebra'"}}, true, 3, 4, {1}, 15},
      // Not listed, now matching: added.
      {{{5, "Status_ = 'Open'"}}, true, 3, 4, {}, 16},
      // Deleted by the other user.
      {{{6, ""}}, true, 3, 4, {6}, 15},
      // Changed but still not matching: nothing changes.
      {{{2, "Title_ = 'aaa'"}}, false, 3, 4, {2}, 15},
  };
  for (const TCase& c : cases) {
    std::vector<int64_t> ids;
    for (const auto& [id, assignments] : c.Changes) {
      if (assignments.empty())
        Other().ExecSQL("DELETE FROM Requests WHERE ID_ = ?", {id});
      else
        OtherChanges(id, assignments);
      ids.push_back(id);
    }
    ASSERT_TRUE(Table.FindKey({9}));
    EXPECT_EQ(Table.ApplyChangedIDs(ids), c.Result) << ids.front();
    EXPECT_EQ(Table.FieldByName("ID_").AsInteger(), 9) << "the current record stays current";
    const std::vector<int> listed = Ids();
    ASSERT_EQ(int(listed.size()), c.Count) << ids.front();
    EXPECT_EQ(listed.front(), c.First);
    EXPECT_EQ(listed.back(), c.Last);
    for (int id : c.Absent) EXPECT_EQ(std::count(listed.begin(), listed.end(), id), 0) << id;
  }
  // Sorted as a new scan sorts them.
  const std::vector<int> applied = Ids();
  Table.Scan();
  EXPECT_EQ(Ids(), applied);
}

TEST_F(FilterServicesTest, WithoutAResultListTheTableIsRefreshed) {
  Table.Open();
  OtherChanges(3, "Title_ = 'changed'");
  EXPECT_TRUE(Table.ApplyChangedIDs({3}));
  ASSERT_TRUE(Table.FindKey({3}));
  EXPECT_EQ(Table.FieldByName("Title_").AsString(), "changed");
}

// A record that fails while it is read again is not dropped from the list:
// the table scans again, and when that fails too the list stays as it was.
TEST_F(FilterServicesTest, AnErrorWhileApplyingRescansInsteadOfDroppingTheRecord) {
  struct TCase {
    int Id;
    int Failures;   // reads of the record that fail
    bool Result;
    int First;   // the record when it took its new title "aa..."
  };
  const TCase cases[] = {{3, 1, true, 3}, {4, 1000, false, 3}};
  for (const TCase& c : cases) {
    OpenView();
    int failures = 0;
    // A display text of its own makes the scan read whole records through the table.
    Table.FieldByName("Title_").OnGetText = [&](TField& field, std::string& text, bool) {
      if (field.DataSet().FieldByName("ID_").AsInteger() == c.Id && failures > 0) {
        --failures;
        throw std::runtime_error("read failed");
      }
      text = field.AsString();
    };
    Table.Scan();
    ASSERT_EQ(Table.ResultCount(), 16);
    OtherChanges(c.Id, c.Id == 3 ? "Title_ = 'aardvark'" : "Title_ = 'aa'");
    failures = c.Failures;
    EXPECT_EQ(Table.ApplyChangedIDs({c.Id}), c.Result) << c.Id;
    failures = 0;
    const std::vector<int> listed = Ids();
    EXPECT_EQ(listed.size(), 16u) << c.Id;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.Id), 1) << c.Id;
    EXPECT_EQ(listed.front(), c.First) << c.Id;
    Table.Close();
    Table.Sorts().Clear();
    Table.FilterList().Clear();
  }
}

// ---- Kept scans ------------------------------------------------------------------

// A second table of the same view takes the first one's list instead of
// scanning, then the changes since through the change poll. The list is
// shared: a change one table applies leaves the other's list and the kept
// one as they were.
TEST_F(FilterServicesTest, AKeptScanIsTakenByAnotherTableAndBroughtUpToDate) {
  Table.SetChangeTable(&Changes);
  Table.SetChangeFieldName("Change_ID_");
  OpenView();
  const std::vector<int> scanned = Ids();
  ASSERT_EQ(scanned.size(), 16u);
  const std::shared_ptr<const TKeptScan> kept = Table.KeepScan();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Count(), 16u);

  TTable otherChanges(&Other());
  otherChanges.SetTableName("LogChg");
  TFilterTable second(&Other());
  second.SetTableName("Requests");
  second.SetChangeTable(&otherChanges);
  second.SetChangeFieldName("Change_ID_");
  second.Sorts().Add("Title_");
  second.FilterList().AddValue("Status_", "Open");
  second.Open();
  int scans = 0;
  second.AfterScan.Add([&](TFilterTable&) { ++scans; });
  ASSERT_TRUE(second.TakeScan(*kept));
  EXPECT_EQ(scans, 0);
  EXPECT_TRUE(second.SortOrFilter());
  std::vector<int> taken;
  for (second.First(); !second.Eof(); second.Next()) taken.push_back(int(second.FieldByName("ID_").AsInteger()));
  EXPECT_EQ(taken, scanned);
  EXPECT_FALSE(second.EnsureScanned());   // the taken list counts as scanned

  // Another user's changes after the list was kept reach the second table
  // through the poll from the kept number.
  OtherChanges(1, "Status_ = 'Closed'");
  OtherChanges(3, "Title_ = 'aardvark'");
  int64_t number = kept->LastChange();
  std::vector<int64_t> ids;
  second.GetChangedIDs(ids, number);
  ASSERT_EQ(ids, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(second.ApplyChangedIDs(ids));
  EXPECT_EQ(second.ResultCount(), 15);
  second.First();
  EXPECT_EQ(second.FieldByName("ID_").AsInteger(), 3);
  // The first table's list and the kept one did not change with it.
  EXPECT_EQ(Table.ResultCount(), 16);
  EXPECT_EQ(Ids(), scanned);
  EXPECT_EQ(kept->Count(), 16u);
  TFilterTable third(Db);
  third.SetTableName("Requests");
  third.Sorts().Add("Title_");
  third.Open();
  ASSERT_TRUE(third.TakeScan(*kept));
  EXPECT_EQ(third.ResultCount(), 16);
}

TEST_F(FilterServicesTest, AKeptScanIsRefusedByAClosedTableOrAnotherTable) {
  OpenView();
  const auto kept = Table.KeepScan();
  ASSERT_NE(kept, nullptr);
  TFilterTable closed(Db);
  closed.SetTableName("Requests");
  EXPECT_FALSE(closed.TakeScan(*kept));
  TFilterTable changes(Db);
  changes.SetTableName("LogChg");
  changes.Open();
  EXPECT_FALSE(changes.TakeScan(*kept));
  EXPECT_EQ(changes.ResultCount(), 0);
  // A table that navigates no scanned list keeps nothing.
  TFilterTable plain(Db);
  plain.SetTableName("Requests");
  plain.Open();
  EXPECT_EQ(plain.KeepScan(), nullptr);
}

// ---- Copies of another table's definition ------------------------------------

TEST_F(FilterServicesTest, AssignTableFromAPlainTableCopiesNoView) {
  TTable plain(Db);
  plain.SetTableName("Requests");
  plain.Open();
  plain.FieldByName("Title_").SetDisplayLabel("Subject");
  Table.Sorts().Add("Owner_");
  Table.FilterList().AddValue("Status_", "Hold");
  TStringList range{"ID_=1=3"};
  Table.SetRangeLines(&range);
  Table.SetRangeActive(true);
  Table.SetSortOrFilter(true);
  Table.SetTableCacheName("table3");
  Table.Open();
  Table.AssignTable(plain);
  EXPECT_FALSE(Table.Active());
  EXPECT_EQ(Table.TableName(), "Requests");
  EXPECT_EQ(Table.TableCacheName(), "");   // a plain table's rows are no lookup table's
  EXPECT_TRUE(Table.ReadOnly());
  EXPECT_EQ(Table.Sorts().Count(), 1);   // a plain table has none to give: the table's stay
  EXPECT_FALSE(Table.RangeActive());
  EXPECT_TRUE(Table.RangeLines().Empty());
  Table.SetSortOrFilter(false);
  Table.FilterList().Clear();
  Table.Open();
  EXPECT_EQ(Table.RecordCount(), 24);
  EXPECT_FALSE(Table.CanModify());
  EXPECT_EQ(Table.FieldByName("Title_").DisplayLabel(), "Subject");
}

TEST_F(FilterServicesTest, AssignTableFromAFilteredTableCopiesItsView) {
  TFilterTable source(Db);
  source.SetTableName("Requests");
  source.Sorts().Add("Title_");
  source.FilterList().AddValue("Status_", "Open");
  TStringList range{"ID_=1=12"};
  source.SetRangeLines(&range);
  source.SetRangeActive(true);
  source.Translations().Add("Priority_=Never\nAlways");
  SetTitle(&source, "Open requests");
  source.SetTableCacheName("Table3");
  source.SetSortOrFilter(true);
  source.Open();
  source.FieldByName("Owner_").SetVisible(false);
  std::vector<int> sourceIds;
  for (source.First(); !source.Eof(); source.Next()) sourceIds.push_back(int(source.FieldByName("ID_").AsInteger()));

  Table.AssignTable(source);
  EXPECT_FALSE(Table.Active());
  EXPECT_EQ(Table.Sorts().Text(), source.Sorts().Text());
  EXPECT_EQ(Table.FilterList().Count(), 1);
  EXPECT_EQ(Table.RangeLines(), source.RangeLines());
  EXPECT_TRUE(Table.RangeActive());
  EXPECT_TRUE(Table.SortOrFilter());
  EXPECT_EQ(GetTitle(&Table), "Open requests");
  EXPECT_EQ(Table.Translations().Count(), 1);
  // The link to the lookup table whose rows these are: kept in a shared
  // table, keyed by the second field.
  EXPECT_EQ(Table.TableCacheName(), "table3");
  EXPECT_TRUE(Table.SharesLookupTable());
  Table.Open();
  EXPECT_EQ(Ids(), sourceIds);
  EXPECT_FALSE(Table.FieldByName("Owner_").Visible());
  ASSERT_TRUE(Table.FindKey({2}));
  EXPECT_EQ(Table.FieldByName("Priority_").DisplayText(), "Always");
  // The copy's conditions are its own.
  Table.FilterList().Clear();
  EXPECT_EQ(source.FilterList().Count(), 1);
}

TEST_F(FilterServicesTest, CreateFieldsOfReadsTheDefinitionsWhenTheTableHasNone) {
  TTable other(Db);
  other.SetTableName("Requests");
  other.AddCalcField({"Shown_", ftString, 20});
  Table.CreateFieldsOf(other);
  ASSERT_EQ(Table.FieldDefs().size(), 8u);
  EXPECT_EQ(Table.FieldDefs()[1].Name, "Title_");
  ASSERT_NE(Table.FindField("Shown_"), nullptr);
  EXPECT_TRUE(Table.FindField("Shown_")->Calculated());
}

// ---- Translations -------------------------------------------------------------

TEST_F(FilterServicesTest, TranslationsShowTheTextsOfTheCodes) {
  Db->ExecSQL("UPDATE Requests SET Priority_ = 7 WHERE ID_ = 4");
  Db->ExecSQL("UPDATE Requests SET Priority_ = 0 WHERE ID_ = 5");
  Db->ExecSQL("UPDATE Requests SET Priority_ = NULL WHERE ID_ = 6");
  Table.Translations().Add("Priority_=Never\nAlways\r\nConditionally");
  Table.Translations().Add("Missing_=A\nB");   // passed over
  Table.Open();
  struct TCase {
    int Id;
    const char* Shown;
  };
  const TCase cases[] = {{2, "Always"}, {1, "Conditionally"}, {4, ""}, {5, "Never"}, {6, ""}};
  for (int pass = 0; pass < 2; ++pass) {   // again after a close and an open
    EXPECT_EQ(Table.FieldByName("Priority_").Alignment(), 0);
    for (const TCase& c : cases) {
      ASSERT_TRUE(Table.FindKey({c.Id}));
      EXPECT_EQ(Table.FieldByName("Priority_").DisplayText(), c.Shown) << c.Id;
    }
    EXPECT_EQ(Table.FieldByName("Title_").DisplayText(), "email quota");   // untouched
    Table.Close();
    Table.Open();
  }
}

// ---- Pre-edit values ----------------------------------------------------------

TEST_F(FilterServicesTest, SaveOrigValuesStoresTheTextFormsOfTheRecord) {
  Table.Open();
  ASSERT_FALSE(Table.UseOrigValues());
  EXPECT_EQ(Table.OrigValues(), nullptr);
  Table.SaveOrigValues();   // nothing to save into
  Table.SetUseOrigValues(true);
  ASSERT_NE(Table.OrigValues(), nullptr);
  struct TCase {
    int Id;
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {2, "Title_", "new laptop"},
      {2, "Priority_", "1"},
      {2, "Due_", "45001.5"},
      {2, "Notes_", "notes on new laptop"},
      {3, "Due_", ""},   // no date: an empty text
      {3, "Status_", "Open"},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(Table.FindKey({c.Id}));
    Table.SaveOrigValues();
    EXPECT_EQ(Table.OrigValues()->Values(c.Name), c.Expected) << c.Id << " " << c.Name;
    EXPECT_NE(Table.OrigValues()->IndexOfName(c.Name), -1) << c.Name;
    EXPECT_EQ(Table.OrigValues()->IndexOfName("Data_"), -1);   // a blob is not kept
  }
  Table.ClearOrigValues();
  EXPECT_TRUE(Table.OrigValues()->Empty());
  Table.SetUseOrigValues(false);
  EXPECT_EQ(Table.OrigValues(), nullptr);
  EXPECT_EQ(Table.FilterList().PreEditValues(), nullptr);
}

TEST_F(FilterServicesTest, TheChangedConditionsSeeThePreEditValues) {
  Table.FilterList().AddValue("Status_", "Closed").SetChanged(1);
  Table.SetUseOrigValues(true);
  Table.Open();
  EXPECT_EQ(Table.FilterList().PreEditValues(), Table.OrigValues());
  ASSERT_TRUE(Table.FindKey({1}));   // Open
  struct TCase {
    const char* Before;
    bool Expected;
  };
  // Changed 1: the value changed and now matches.
  const TCase cases[] = {{"Open", false}, {"Closed", false}};
  for (const TCase& c : cases) {
    Table.OrigValues()->SetValues("Status_", c.Before);
    EXPECT_EQ(Table.FilterList().Match(), c.Expected) << c.Before;
  }
  ASSERT_TRUE(Table.FindKey({2}));   // Closed
  Table.OrigValues()->SetValues("Status_", "Open");
  EXPECT_TRUE(Table.FilterList().Match());
  Table.SaveOrigValues();   // unchanged since
  EXPECT_FALSE(Table.FilterList().Match());
  // A date that did not change is not a change.
  TFilteritem& due = Table.FilterList().AddValue("Due_", "");
  due.SetChanged(2);
  due.SetLevel(1);
  Table.SaveOrigValues();
  EXPECT_FALSE(due.Match());
  Table.OrigValues()->SetValues("Due_", "1");
  EXPECT_TRUE(due.Match());
  Table.FilterList().Delete(Table.FilterList().Count() - 1);
  // Across a close and an open the list stays bound.
  Table.Close();
  Table.Open();
  EXPECT_EQ(Table.FilterList().PreEditValues(), Table.OrigValues());
  // Switched off: no Changed tests, the plain value test.
  Table.SetUseOrigValues(false);
  EXPECT_EQ(Table.FilterList().PreEditValues(), nullptr);
  ASSERT_TRUE(Table.FindKey({2}));
  EXPECT_TRUE(Table.FilterList().Match());
}

// ---- Titles and the view-changed flags ------------------------------------------

TEST_F(FilterServicesTest, TitlesAreTheFirstTitleLine) {
  EXPECT_EQ(GetTitle(nullptr), "");
  EXPECT_EQ(GetTitle(&Table), "");
  Table.TitleLines().Add("first");
  Table.TitleLines().Add("second");
  EXPECT_EQ(GetTitle(&Table), "first");
  SetTitle(&Table, "Open requests");
  EXPECT_EQ(Table.TitleLines().Count(), 1);
  EXPECT_EQ(GetTitle(&Table), "Open requests");
  SetTitle(nullptr, "ignored");
}

TEST_F(FilterServicesTest, IsModifiedIsAnyOfTheFiveFlags) {
  EXPECT_FALSE(Table.IsModified());
  for (int flag = 0; flag < TFilterTable::ViewChangedFlagCount; ++flag) {
    Table.SetViewChanged(flag, true);
    EXPECT_TRUE(Table.IsModified()) << flag;
    Table.SetViewChanged(flag, false);
    EXPECT_FALSE(Table.IsModified()) << flag;
  }
  Table.SetModified(true);
  for (int flag = 0; flag < TFilterTable::ViewChangedFlagCount; ++flag) EXPECT_TRUE(Table.ViewChanged(flag));
  // Clearing three of them leaves it modified.
  for (int flag : {0, 1, 4}) Table.SetViewChanged(flag, false);
  EXPECT_TRUE(Table.IsModified());
  Table.SetModified(false);
  EXPECT_FALSE(Table.IsModified());
  EXPECT_FALSE(Table.ViewChanged(7));
}

}   // namespace
