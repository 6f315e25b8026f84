// Filter conditions: the client test of each field type, the server texts of
// both SQL servers, the embedded selection against the client test, the list
// operations and the settings format.
#include "data/Filters.h"

#include "data/IniMemo.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Option bits of the case tables.
enum : unsigned { oCase = 1, oWhole = 2, oNot = 4, oExStart = 8, oExEnd = 16 };

// A table with a field of every type the conditions test, one row per case.
class FilterTest : public ::testing::Test {
 protected:
  // Runs before each test. The table object is made but left closed, so a test first inserts its
  // rows and then calls Open().
  void SetUp() override {
    // The server kind is a setting outside the fixture, so a value left by an earlier test would
    // change the texts GetSQL builds. The tests that never set it rely on kind 0 being in force.
    SetServerKind(0);
    FDatabase = &FSession.OpenDatabase("Filters", FFolder.Path(), true);
    FDatabase->CreateTable("Cond",
                           {{"ID", ftInteger, 0, true},
                            {"S", ftString, 30},
                            {"M", ftMemo},
                            {"SI", ftSmallint},
                            {"I", ftInteger},
                            {"FL", ftFloat},
                            {"CU", ftCurrency},
                            {"B", ftBoolean},
                            {"D", ftDate},
                            {"T", ftTime},
                            {"DT", ftDateTime},
                            {"BL", ftBlob}},
                           {{"", "ID", ixPrimary}});
    FTable = std::make_unique<TTable>(FDatabase);
    FTable->SetTableName("Cond");
  }
  // The table goes first, while the session and its database still exist. The server kind is put
  // back because ServerTextsOfOneCondition ends with kind 1 set.
  void TearDown() override {
    FTable.reset();
    SetServerKind(0);
  }

  // Sets only the key and one field, so the other fields of the row stay NULL, and several tests
  // rely on that. The value is bound as a parameter, but the field name becomes part of the
  // statement and must be a real column.
  void Insert(int id, const std::string& field, const TValue& value) {
    FDatabase->ExecSQL("INSERT INTO \"Cond\" (\"ID\", " + QuoteIdent(field) + ") VALUES (?, ?)", {id, value});
  }
  // Closing first lets a test call this whether or not the table is already open.
  void Open() {
    FTable->Close();
    FTable->Open();
  }
  // The ids the client test keeps.
  std::set<int> ClientRows(const TFilterList& list) {
    // A selection left on the table would hide rows from the walk, and the client test would then
    // seem to reject them.
    FTable->SetFilterSQL("");
    std::set<int> rows;
    // Match() takes no record: it tests the one the table's cursor stands on. The list must
    // therefore be bound to FTable, and the cursor is at the end of the table afterwards.
    for (FTable->First(); !FTable->Eof(); FTable->Next())
      if (list.Match()) rows.insert(int(FTable->FieldByName("ID").AsInteger()));
    return rows;
  }
  // The ids the embedded selection keeps.
  std::set<int> SelectedRows(const TFilterList& list) {
    std::string where;
    TValues params;
    // The text holds placeholders and params holds their values in the same order, so the two must
    // be passed on together.
    list.GetSQLiteWhere(where, params);
    FTable->SetFilterSQL(where, params);
    std::set<int> rows;
    for (FTable->First(); !FTable->Eof(); FTable->Next()) rows.insert(int(FTable->FieldByName("ID").AsInteger()));
    // Takes the selection off again, so that a later FindKey or First sees the whole table. The
    // cursor does not return to the record the caller was on, so callers position it again before
    // the next Match().
    FTable->SetFilterSQL("");
    return rows;
  }

  // The members are destroyed in reverse order, so the folder, declared first, outlives the
  // session that has a database open in it.
  TDataTestFolder FFolder;
  TSession FSession{"Filters"};
  // Points at the database object OpenDatabase returned by reference; the fixture does not delete
  // it.
  TDatabase* FDatabase = nullptr;
  std::unique_ptr<TTable> FTable;
};

// Builds one condition from a row of a case table. A range needs two values, and at() throws
// std::out_of_range if one is missing; the other types take any number, even none. The item keeps
// the level the list gave it, so a caller that cares calls SetLevel on the returned reference.
TFilteritem& AddCondition(TFilterList& list, const std::string& field, std::uint8_t type,
                          const std::vector<std::string>& values, unsigned options) {
  TFilteritem& item = type == fiRange ? list.AddRange(field, values.at(0), values.at(1))
                                      : list.AddValue(field, values.empty() ? std::string() : values[0]);
  if (type != fiRange) {
    item.SetItemType(type);
    // AddValue has already stored the first value, and changing the type does not remove it.
    // Without this line {"jones", "ith", "brown"} would become four values with "jones" in twice.
    item.ClearValues();
    for (const auto& value : values) item.Add(value);
  }
  item.SetMatchCase(options & oCase);
  item.SetMatchWhole(options & oWhole);
  item.SetMatchNot(options & oNot);
  item.SetExcludeStart(options & oExStart);
  item.SetExcludeEnd(options & oExEnd);
  return item;
}

// ---- One condition on each field type ---------------------------------------

struct TMatchCase {
  // May name a field the table lacks, as "NOPE" does.
  const char* Field;
  // What the row holds in the field; nullptr stores NULL.
  TValue Stored;
  std::uint8_t Type;
  // For a range exactly two texts, the start and the end; for the other types the values of which
  // one must match.
  std::vector<std::string> Values;
  unsigned Options;
  // The answer Match() must give, and also the selection's answer where Exact is set.
  bool Expected;
  bool Exact;   // the embedded selection decides exactly (otherwise it keeps the row)
};

// Made when first used: the engine's date constants are set up by then.
double Dec13() { return EncodeDateTime(2024, 12, 13); }
// Midnight at the start of the day, which makes it the first moment outside a range that ends on
// "2024-12-13".
double Dec14() { return EncodeDateTime(2024, 12, 14); }

// All cases share one table: case i is stored in row i + 1. Each condition is judged on its own
// row only, once by Match() with the cursor on that row and once by looking for the row's id among
// the rows the selection keeps.
TEST_F(FilterTest, OneConditionOnEachFieldTypeInTheClientTestAndTheEmbeddedSelection) {
  const TMatchCase cases[] = {
      // Strings: a value occurs in the text, case folded unless MatchCase.
      {"S", "Smith", fiValue, {"smi"}, 0, true, true},
      {"S", "Smith", fiValue, {"smi"}, oCase, false, true},
      {"S", "Smith", fiValue, {"Smi"}, oCase, true, true},
      {"S", "Smith", fiValue, {"smi"}, oWhole, false, true},
      {"S", "smi", fiValue, {"SMI"}, oWhole, true, true},
      {"S", "smi", fiValue, {"SMI"}, oWhole | oCase, false, true},
      {"S", "Smith", fiValue, {"x"}, oNot, true, true},
      {"S", "O'Brien", fiValue, {"o'b"}, 0, true, true},
      {"S", "Smith", fiList, {"jones", "ith", "brown"}, 0, true, true},
      {"S", "Smith", fiList, {"jones", "brown"}, 0, false, true},
      // Empty values and NULL fields: a NULL field reads as empty text.
      {"S", "", fiValue, {""}, 0, true, true},
      {"S", nullptr, fiValue, {""}, 0, true, true},
      {"S", "x", fiValue, {""}, 0, false, true},
      {"S", nullptr, fiValue, {"x"}, oNot, true, true},
      {"S", nullptr, fiValue, {""}, oNot, false, true},
      {"S", "x", fiList, {"", "y"}, oNot, true, true},
      {"S", nullptr, fiValue, {"x"}, 0, false, true},
      // String ranges: the end admits every text that begins with it.
      {"S", "Carl", fiRange, {"A", "C"}, 0, true, true},
      {"S", "carl", fiRange, {"a", "c"}, oCase, true, true},
      {"S", "Dave", fiRange, {"A", "C"}, 0, false, true},
      {"S", "Carl", fiRange, {"A", "C"}, oExEnd, false, true},
      {"S", "Bob", fiRange, {"A", "C"}, oExEnd, true, true},
      {"S", "A", fiRange, {"A", "C"}, oExStart, false, true},
      {"S", "Carl", fiRange, {"A", "C"}, oNot, false, true},
      {"S", nullptr, fiRange, {"", "B"}, 0, true, true},
      {"S", nullptr, fiRange, {"A", "B"}, oNot, true, true},
      {"S", "zed", fiRange, {"x", ""}, 0, true, true},
      {"S", "zed", fiRange, {"", ""}, oExEnd, false, true},
      {"S", "Éclair", fiRange, {"É", "É"}, oCase, true, true},
      // Memos: their string value.
      {"M", "The PRINTER jams\r\nagain", fiValue, {"printer"}, 0, true, true},
      {"M", "The printer jams", fiValue, {"50%"}, 0, false, true},
      {"M", "costs 50% more", fiValue, {"50%"}, 0, true, true},
      {"M", nullptr, fiValue, {"x"}, oNot, true, true},
      {"M", "Mike", fiRange, {"L", "M"}, 0, true, true},
      // Small integers, integers: their digits; ranges by value.
      {"SI", 1, fiValue, {"1"}, 0, true, true},
      {"SI", nullptr, fiValue, {"1"}, oNot, true, true},
      {"SI", 3, fiRange, {"1", "3"}, oExEnd, false, true},
      {"I", 1234, fiValue, {"23"}, 0, true, true},
      {"I", 1234, fiValue, {"1234"}, oWhole, true, true},
      {"I", nullptr, fiValue, {""}, 0, true, true},
      {"I", 5, fiRange, {"1", "5"}, 0, true, true},
      {"I", 5, fiRange, {"1", "5"}, oExEnd, false, true},
      {"I", 1, fiRange, {"1", "5"}, oExStart, false, true},
      {"I", -7, fiRange, {"", "0"}, 0, true, true},
      {"I", nullptr, fiRange, {"0", "5"}, 0, true, true},
      {"I", nullptr, fiRange, {"1", "5"}, oNot, true, true},
      // Floats and currency: their display text; ranges by value, an
      // unconvertible bound counting as 0.
      {"FL", 2.5, fiValue, {"2.5"}, 0, true, false},
      {"FL", 2.5, fiValue, {"7"}, 0, false, false},
      {"FL", nullptr, fiValue, {""}, 0, true, true},
      {"FL", 2.5, fiValue, {""}, oNot, true, true},
      {"FL", 2.5, fiRange, {"1.5", "2.5"}, 0, true, true},
      {"FL", 2.5, fiRange, {"1.5", "2.5"}, oExEnd, false, true},
      {"FL", -0.5, fiRange, {"abc", "1"}, 0, false, true},
      {"CU", 10.25, fiRange, {"10", "10,5"}, 0, true, true},
      // Booleans: True or False; ranges by 0 and 1.
      {"B", 1, fiValue, {"true"}, 0, true, true},
      {"B", 0, fiValue, {"true"}, 0, false, true},
      {"B", 0, fiValue, {"False"}, oCase | oWhole, true, true},
      {"B", 1, fiRange, {"1", "1"}, 0, true, true},
      {"B", nullptr, fiRange, {"1", "1"}, 0, false, true},
      // Dates and times: an end without a time counts to the day's last second.
      {"DT", EncodeDateTime(2024, 12, 13, 23, 59, 0), fiRange, {"2024-12-01", "2024-12-13"}, 0, true, true},
      {"DT", EncodeDateTime(2024, 12, 13, 23, 59, 55), fiRange, {"12/1/2024", "12/13/2024"}, 0, true, true},
      {"DT", EncodeDateTime(2024, 12, 13, 23, 59, 59), fiRange, {"2024-12-01", "2024-12-13"}, 0, true, true},
      {"DT", EncodeDateTime(2024, 12, 13, 23, 59, 59, 400), fiRange, {"2024-12-01", "2024-12-13"}, 0, true, true},
      {"DT", Dec14(), fiRange, {"2024-12-01", "2024-12-13"}, 0, false, true},
      {"DT", Dec13(), fiRange, {"2024-12-01", "2024-12-13 00:00"}, 0, true, true},
      {"DT", Dec13() + 1.0 / 86400, fiRange, {"2024-12-01", "2024-12-13 00:00"}, 0, false, true},
      {"DT", Dec13(), fiRange, {"2024-12-13", "2024-12-20"}, oExStart, false, true},
      {"DT", Dec13(), fiRange, {"2024-12-01", "2024-12-13"}, oExEnd, true, true},
      {"DT", Dec14(), fiRange, {"2024-12-01", "2024-12-13"}, oNot, true, true},
      {"DT", nullptr, fiRange, {"1899-12-30", "1899-12-30"}, 0, true, true},
      {"DT", Dec13(), fiValue, {"2024-12-13"}, 0, true, false},
      {"DT", Dec13(), fiValue, {"11:00"}, 0, false, false},
      {"D", Dec13(), fiRange, {"12/13/2024", "12/13/2024"}, 0, true, true},
      {"D", Dec14(), fiRange, {"12/13/2024", "12/13/2024"}, 0, false, true},
      {"T", EncodeDateTime(1899, 12, 30, 12, 30), fiRange, {"08:00", "17:00"}, 0, true, true},
      {"T", EncodeDateTime(1899, 12, 30, 17, 0, 1), fiRange, {"08:00", "17:00"}, 0, false, true},
      // A field the dataset lacks matches every record; a range on a type
      // without one never holds.
      {"NOPE", "x", fiValue, {"y"}, 0, true, true},
      {"BL", TBytes{"abc"}, fiRange, {"a", "b"}, 0, false, true},
      {"BL", TBytes{"abc"}, fiRange, {"a", "b"}, oNot, true, true},
  };
  const int count = int(std::size(cases));
  // The insert needs an existing column, so the value of the "NOPE" case goes into S, while its
  // condition keeps the unknown name.
  for (int i = 0; i < count; ++i)
    Insert(i + 1, SameText(cases[i].Field, "NOPE") ? "S" : cases[i].Field, cases[i].Stored);
  Open();
  for (int i = 0; i < count; ++i) {
    const TMatchCase& c = cases[i];
    TFilterList list;
    list.SetDataSet(FTable.get());
    AddCondition(list, c.Field, c.Type, c.Values, c.Options);
    // Needed in every round, because SelectedRows of the round before moved the cursor. It is an
    // ASSERT since Match() on another case's row would give a meaningless result.
    ASSERT_TRUE(FTable->FindKey({i + 1}));
    EXPECT_EQ(list.Match(), c.Expected) << "case " << i << " on " << c.Field;
    // The set may also hold rows of other cases, and those say nothing about this condition.
    const bool selected = SelectedRows(list).count(i + 1) > 0;
    // Where SQL cannot decide, the row must be kept even if the client test rejects it. For 2.5
    // against "7" Match() is false, yet the selection has to return the row: it may be too wide
    // but must not lose a row.
    EXPECT_EQ(selected, c.Exact ? c.Expected : true) << "selection, case " << i << " on " << c.Field;
  }
}

// Integer and date bounds raise when they cannot be read, unlike float bounds. An empty date bound
// raises too, while an empty integer bound is accepted, as the range "" to "0" on -7 shows. The
// date fields of the only row are NULL here, so the bounds are converted even when the field has
// no value.
TEST_F(FilterTest, BoundsThatDoNotConvertRaiseNamingFieldAndBound) {
  Insert(1, "I", 3);
  Open();
  struct TCase {
    const char* Field;
    std::vector<std::string> Values;
    const char* Message;
  };
  const TCase cases[] = {
      {"I", {"abc", "5"}, "'abc' is not a valid integer value (filter on field 'I')"},
      {"I", {"1", "5x"}, "'5x' is not a valid integer value (filter on field 'I')"},
      {"DT", {"", "2024-12-13"}, "'' is not a valid date and time (filter on field 'DT')"},
      {"D", {"2024-12-01", "13th"}, "'13th' is not a valid date and time (filter on field 'D')"},
  };
  for (const TCase& c : cases) {
    TFilterList list;
    list.SetDataSet(FTable.get());
    AddCondition(list, c.Field, fiRange, c.Values, 0);
    // Match() needs a current record, and SelectedRows of the case before has left the cursor
    // elsewhere.
    FTable->First();
    try {
      list.Match();
      // Reached only when Match() returned normally. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // The selection leaves such a condition to the client test.
    EXPECT_EQ(SelectedRows(list).size(), 1u) << c.Message;
  }
}

// A view's list leaves out a stored condition its field cannot test (a
// bound that is no date, a list value that is no number), names it by the
// field's label, and matches as if it were not there; a whole number written
// with a point is that number.
TEST_F(FilterTest, AViewLeavesOutAStoredConditionItsFieldCannotTestAndNamesIt) {
  Insert(1, "I", 10);
  Open();
  struct TCase {
    const char* Field;
    std::uint8_t Type;
    std::vector<std::string> Values;
    const char* LeftOut;   // empty: the condition stays
    bool Holds;            // on the record (I = 10, every other field empty)
  };
  // The two whole number ranges show that a condition that stays is really tested: "10.0" is read
  // as 10 and holds for 10, while "11.0" to "12" does not.
  const TCase cases[] = {
      {"DT", fiRange, {"2027-02-31", "2027-03-01"}, "The filter's condition on Dt is left out: \"2027-02-31\" is no date.", true},
      {"D", fiList, {"12/13/2024", "tomorrow"}, "The filter's condition on D is left out: \"tomorrow\" is no date.", true},
      {"FL", fiRange, {"abc", "5"}, "The filter's condition on Fl is left out: \"abc\" is no number.", true},
      {"CU", fiValue, {"abc"}, "The filter's condition on Cu is left out: \"abc\" is no number.", true},
      {"I", fiRange, {"5x", "20"}, "The filter's condition on I is left out: \"5x\" is no whole number.", true},
      {"I", fiRange, {"10.0", "10"}, "", true},
      {"I", fiRange, {"11.0", "12"}, "", false},
      {"S", fiRange, {"2027-02-31", "zz"}, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    TFilterList list;
    // Switched on before SetDataSet, and the condition is added before it as well, because binding
    // is the step that checks the conditions against the field types.
    list.SetLeaveOutUnreadable(true);
    AddCondition(list, c.Field, c.Type, c.Values, 0);
    list.SetDataSet(FTable.get());
    FTable->First();
    EXPECT_EQ(list.Match(), c.Holds);
    const std::string leftOut = c.LeftOut;
    // Text() ends each line with a line break, so a single entry is compared with one appended.
    EXPECT_EQ(list.LeftOut().Text(), leftOut.empty() ? "" : leftOut + "\n");
    // Binding a second time must start the list of left out conditions afresh; if the names piled
    // up, the count would be 2.
    list.SetDataSet(FTable.get());
    EXPECT_EQ(list.LeftOut().Count(), leftOut.empty() ? 0 : 1) << "named once at each binding";
  }
}

TEST_F(FilterTest, ChangeTestsCompareWithThePreEditValues) {
  Insert(1, "S", "Open");
  Open();
  FTable->First();
  // Holds Name=value lines with the values from before the edit. The content given here is
  // replaced in each case below.
  TStringList preEdit{"S=Open"};
  struct TCase {
    // 1 asks that the field changed and that its value matches; 2 asks only that it changed, so
    // the condition's value plays no part.
    int Changed;
    const char* Value;
    // Without pre-edit values there is nothing to compare with, and both kinds of change test fall
    // back to the plain value test.
    bool WithPreEdit;
    const char* Before;
    bool Expected;
  };
  const TCase cases[] = {
      {2, "x", true, "Open", false},      // not changed
      {2, "x", true, "New", true},        // changed, no value test
      {1, "open", true, "New", true},     // changed and the value matches
      {1, "x", true, "New", false},       // changed, the value does not match
      {1, "open", true, "Open", false},   // the value matches, not changed
      {2, "x", false, "Open", false},     // without pre-edit values: the value test
      {2, "open", false, "Open", true},
  };
  for (const TCase& c : cases) {
    // The record holds "Open" throughout, so a former value of "Open" means unchanged and "New"
    // means changed.
    preEdit = TStringList{std::string("S=") + c.Before};
    TFilterList list;
    list.SetDataSet(FTable.get(), c.WithPreEdit ? &preEdit : nullptr);
    EXPECT_EQ(list.IsFilterTable(), c.WithPreEdit);
    list.AddValue("S", c.Value).SetChanged(c.Changed);
    EXPECT_EQ(list.Match(), c.Expected) << c.Changed << " " << c.Value << " " << c.Before;
    // While pre-edit values are held the selection leaves change tests to the client.
    EXPECT_EQ(SelectedRows(list).size(), c.WithPreEdit || c.Expected ? 1u : 0u);
  }
}

// ---- The list evaluation ------------------------------------------------------

// Items that hold or not on the one record: S holds "yes".
TEST_F(FilterTest, TheListFollowsTheClientEvaluationOfLevels) {
  Insert(1, "S", "yes");
  Open();
  FTable->First();
  struct TCase {
    // An item on the same level as the one before is an alternative to it; an item on a deeper
    // level is a further condition on it.
    std::vector<std::pair<bool, int>> Items;   // holds, level
    bool Expected;
  };
  // For (A and B) or C with A true and B false, A leads into B, B fails, and the search goes back
  // to the alternative C on level 1, which decides. In the last case the item on level 4 holds, so
  // the shallower failing item after it is only an unused alternative and the list holds.
  const TCase cases[] = {
      {{}, true},
      {{{true, 1}, {true, 2}, {true, 3}}, true},   // A and B and C
      {{{true, 1}, {false, 2}, {true, 3}}, false},
      {{{false, 1}, {false, 1}, {true, 1}}, true},   // alternatives
      {{{false, 1}, {false, 1}}, false},
      {{{true, 1}, {false, 2}, {true, 1}}, true},   // (A and B) or C
      {{{false, 1}, {true, 2}, {true, 1}}, true},
      {{{true, 1}, {false, 2}, {false, 1}}, false},
      // A(1) X(1) Y(2): with A true the result is Y's, X passed over.
      {{{true, 1}, {false, 1}, {false, 2}}, false},
      {{{true, 1}, {false, 1}, {true, 2}}, true},
      // A false skips its deeper items: the alternative decides.
      {{{false, 1}, {true, 2}, {true, 2}, {false, 1}}, false},
      // A jump of several levels is accepted.
      {{{true, 1}, {true, 4}, {false, 2}}, true},
  };
  for (const TCase& c : cases) {
    TFilterList list;
    list.SetDataSet(FTable.get());
    // "yes" is the stored text and "no" does not occur in it, so the value alone decides whether
    // an item holds. SetLevel replaces the level AddValue chose, which would otherwise grow by one
    // with each item.
    for (const auto& [holds, level] : c.Items) list.AddValue("S", holds ? "yes" : "no").SetLevel(level);
    // c refers to the array element itself, so the pointer difference is the index of the case.
    EXPECT_EQ(list.Match(), c.Expected) << "case " << (&c - cases);
    EXPECT_EQ(SelectedRows(list).size(), c.Expected ? 1u : 0u) << "case " << (&c - cases);
  }
}

// Random lists over a small table: the embedded selection keeps exactly the
// rows the client test keeps (more only where an item cannot be tested).
TEST_F(FilterTest, RandomListsSelectWhatTheClientTestKeeps) {
  // A fixed seed gives the same numbers on each run, so a failing list can be found again by its
  // number n. Any added or removed draw changes all lists after it.
  std::mt19937 random(20241213);
  // Returns a copy of one element. The choices must not be empty, since the remainder by a size of
  // zero is undefined.
  auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
  // NULL and "" are both present because conditions must treat them alike. The other texts bring
  // in mixed case, a letter outside ASCII and LIKE's wildcards.
  const std::vector<TValue> texts = {nullptr, "", "ab", "Abc", "b", "BA", "carl", "C", "Éa", "x%_"};
  const std::vector<TValue> integers = {nullptr, -2, 0, 1, 2, 5, 12};
  const std::vector<TValue> floats = {nullptr, -0.5, 0.0, 1.5, 2.0};
  const std::vector<TValue> booleans = {nullptr, 0, 1};
  // The times with 400 and 600 milliseconds lie between whole seconds, just past "12/13/2024
  // 12:00" and "12/13/2024 23:59:59" in the keys below. Rounding that differs between the client
  // test and SQL would show on them.
  const std::vector<TValue> stamps = {nullptr,
                                      Dec13(),
                                      Dec14(),
                                      EncodeDateTime(2024, 12, 13, 23, 59, 59),
                                      EncodeDateTime(2024, 12, 13, 23, 59, 59, 600),
                                      EncodeDateTime(2024, 12, 13, 12, 0, 0, 400),
                                      EncodeDateTime(2024, 12, 12, 8, 30)};
  const int rows = 40;
  for (int id = 1; id <= rows; ++id)
    FDatabase->ExecSQL(
        "INSERT INTO \"Cond\" (\"ID\", \"S\", \"M\", \"I\", \"FL\", \"B\", \"DT\") VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, pick(texts), pick(texts), pick(integers), pick(floats), pick(booleans), pick(stamps)});
  Open();

  const std::vector<std::string> textKeys = {"", "a", "b", "AB", "c", "carl", "É", "%"};
  const std::vector<std::string> numberKeys = {"", "0", "1", "2", "-1", "5", "1.5", "x"};
  const std::vector<std::string> booleanKeys = {"", "true", "False", "t", "1"};
  // There is no empty or unreadable key here, because the client test raises on such a date bound
  // and the list could not be compared.
  const std::vector<std::string> dateKeys = {"2024-12-13", "12/13/2024 12:00", "2024-12-12", "2024-12-14 00:00:00",
                                             "12/13/2024 23:59:59"};
  // Counts the lists compared for equality, so that the test cannot pass on the weaker check
  // alone.
  int exactLists = 0;
  for (int n = 0; n < 400; ++n) {
    TFilterList list;
    list.SetDataSet(FTable.get());
    // The test's own forecast of whether SQL can decide every item; one undecidable item makes it
    // false for the whole list.
    bool exact = true;
    const int items = 1 + int(random() % 6);
    // About a third of the lists only stay level or go deeper; the others also come back to
    // shallower levels, by up to two at a time.
    const bool nested = random() % 3 == 0;
    int level = 0;
    for (int k = 0; k < items; ++k) {
      const int kind = int(random() % 9);
      // A number from 0 to 31 covers each combination of the five option bits, including those
      // that do not concern the item's type.
      const unsigned options = unsigned(random() % 32);
      TFilteritem* item = nullptr;
      switch (kind) {
        case 0:
        case 1:
          // Both types get two keys, so a fiValue item here carries a second value too, and the
          // client test and the selection must treat it the same way.
          item = &AddCondition(list, kind ? "M" : "S", random() % 2 ? fiList : fiValue,
                               {pick(textKeys), pick(textKeys)}, options);
          break;
        case 2:
        case 3:
          item = &AddCondition(list, kind == 3 ? "M" : "S", fiRange, {pick(textKeys), pick(textKeys)}, options);
          break;
        case 4: {
          std::string low = pick(numberKeys), high = pick(numberKeys);
          if (low == "x" || low == "1.5") low = "0";   // the client test raises on these
          if (high == "x" || high == "1.5") high = "";
          item = &AddCondition(list, "I", random() % 2 ? fiRange : fiValue, {low, high}, options);
          break;
        }
        case 5:
          // Unreadable keys such as "x" may stay here: a float bound that cannot be converted
          // counts as 0 and does not raise.
          item = &AddCondition(list, "FL", fiRange, {pick(numberKeys), pick(numberKeys)}, options);
          break;
        case 6: {
          const std::vector<std::string> bounds = {"", "0", "1"};
          item = random() % 2 ? &AddCondition(list, "B", fiRange, {pick(bounds), pick(bounds)}, options)
                              : &AddCondition(list, "B", fiList, {pick(booleanKeys), pick(booleanKeys)}, options);
          break;
        }
        case 7:
          item = &AddCondition(list, "DT", fiRange, {pick(dateKeys), pick(dateKeys)}, options);
          break;
        case 8: {
          // A value test on a float field: left to the client.
          item = &AddCondition(list, "FL", fiValue, {pick(numberKeys)}, options);
          // An empty value asks only whether the field is NULL, which SQL can decide even for a
          // float. Once false, exact stays false whatever the later items are.
          exact = exact && item->Strings(0).empty();
          break;
        }
      }
      // Nested lists step by 0 or 1, the others by -2 to 2.
      const int step = nested ? int(random() % 2) : int(random() % 5) - 2;
      // The first item is on level 1 whatever was drawn, and later ones never go below it: from
      // level 2 a step of -2 gives 0, which becomes 1.
      level = std::max(1, (k == 0 ? 1 : level + step));
      item->SetLevel(level);
    }
    const std::set<int> client = ClientRows(list);
    const std::set<int> selected = SelectedRows(list);
    std::string where;
    TValues params;
    bool told = false;   // the list's own word that SQL tests every item
    list.GetSQLiteWhere(where, params, &told);
    // Checked in both directions: the list must not claim exactness when an item is left to the
    // client, nor deny it when SQL tests everything.
    EXPECT_EQ(told, exact) << "list " << n << ": " << where;
    if (exact) {
      ++exactLists;
      EXPECT_EQ(selected, client) << "list " << n << ": " << where;
    } else {
      // std::includes needs both ranges sorted, which std::set ensures. The selection is the outer
      // range: it may keep extra rows but must contain each row the client test keeps.
      EXPECT_TRUE(std::includes(selected.begin(), selected.end(), client.begin(), client.end()))
          << "list " << n << ": " << where;
    }
  }
  // More than half of the 400 lists must have gone through the equality check. A change to the
  // draws above that makes exact lists rare fails here.
  EXPECT_GT(exactLists, 200);
}

// ---- The server texts -----------------------------------------------------------

struct TServerCase {
  const char* Field;
  std::uint8_t Type;
  std::vector<std::string> Values;
  unsigned Options;
  // The text expected with server kind 0.
  const char* MSSQL;
  // The text expected with server kind 1. Oracle treats '' as NULL, so comparisons with the empty
  // text turn into tests for NULL here.
  const char* Oracle;
};

// No rows are needed: the open table only supplies the field types the text depends on. The texts
// are compared character by character, including double spaces and the \r after OR.
TEST_F(FilterTest, ServerTextsOfOneCondition) {
  Open();
  // "is NULL OR" is added where a NULL read as empty text or 0 meets the condition, since SQL
  // comparisons with NULL are not true. "a" to "c" needs no such part, but its NOT does. Lengths
  // are counted before quotes are doubled: "C'd" is cut to 3 although it is written 'C''d'.
  const TServerCase cases[] = {
      {"S", fiValue, {"smith"}, 0, "( CHARINDEX( 'SMITH', UPPER(S) ) > 0 )", "( INSTR( UPPER(S), 'SMITH' ) > 0 )"},
      {"S", fiValue, {"Smith"}, oCase, "( CHARINDEX( 'Smith', S ) > 0 )", "( INSTR( S, 'Smith' ) > 0 )"},
      {"S",
       fiValue,
       {"o'brien"},
       0,
       "( CHARINDEX( 'O''BRIEN', UPPER(S) ) > 0 )",
       "( INSTR( UPPER(S), 'O''BRIEN' ) > 0 )"},
      {"S",
       fiList,
       {"a", "b"},
       0,
       "( ( CHARINDEX( 'A', UPPER(S) ) > 0 ) OR \r( CHARINDEX( 'B', UPPER(S) ) > 0 ) )",
       "( ( INSTR( UPPER(S), 'A' ) > 0 ) OR \r( INSTR( UPPER(S), 'B' ) > 0 ) )"},
      // NOT: a NULL field reads as empty text, so NOT of a value holds there.
      {"S",
       fiValue,
       {"x"},
       oNot,
       "( S is NULL OR ( NOT ( CHARINDEX( 'X', UPPER(S) ) > 0 ) ) )",
       "( S is NULL OR ( NOT ( INSTR( UPPER(S), 'X' ) > 0 ) ) )"},
      // The empty value: "is NULL", never "= NULL".
      {"S", fiValue, {""}, 0, "( '' = UPPER(S) OR UPPER(S) is NULL )", "( '' = UPPER(S) OR UPPER(S) is NULL )"},
      {"S",
       fiValue,
       {""},
       oNot,
       "( S is not NULL AND ( NOT ( '' = UPPER(S) OR UPPER(S) is NULL ) ) )",
       "( S is not NULL )"},
      {"S",
       fiList,
       {"", "x"},
       oNot,
       "( S is not NULL AND ( NOT ( '' = UPPER(S) OR UPPER(S) is NULL ) OR \r( CHARINDEX( 'X', UPPER(S) ) > 0 ) ) )",
       "( S is not NULL AND ( NOT ( INSTR( UPPER(S), 'X' ) > 0 ) ) )"},
      // Memos: the MS-SQL pattern is quoted and its wildcards escaped.
      {"M",
       fiValue,
       {"50%_[x]!'s"},
       0,
       "( M LIKE '%50!%!_![x]!!''s%' ESCAPE '!' )",
       "( INSTR( UPPER( DBMS_LOB.SUBSTR( M, DBMS_LOB.GETLENGTH(M), 1 ) ), '50%_[X]!''S' ) > 0 )"},
      {"M",
       fiValue,
       {"x"},
       oNot | oCase,
       "( M is NULL OR ( NOT ( M LIKE '%x%' ESCAPE '!' ) ) )",
       "( M is NULL OR ( NOT ( INSTR( DBMS_LOB.SUBSTR( M, DBMS_LOB.GETLENGTH(M), 1 ), 'x' ) > 0 ) ) )"},
      // Smallint fields are Yes/No flags on the servers.
      {"SI",
       fiValue,
       {"yes"},
       0,
       "( CHARINDEX( 'YES', CASE WHEN SI > 0 THEN 'YES' ELSE 'NO' END  ) > 0 )",
       "( INSTR( CASE WHEN SI > 0 THEN 'YES' ELSE 'NO' END , 'YES' ) > 0 )"},
      {"SI", fiValue, {""}, 0, "( SI is NULL )", "( SI is NULL )"},
      {"SI",
       fiValue,
       {"no"},
       oNot,
       "( NOT ( CHARINDEX( 'NO', CASE WHEN SI > 0 THEN 'YES' ELSE 'NO' END  ) > 0 ) )",
       "( NOT ( INSTR( CASE WHEN SI > 0 THEN 'YES' ELSE 'NO' END , 'NO' ) > 0 ) )"},
      {"I",
       fiValue,
       {"42"},
       0,
       "( CHARINDEX( '42', CONVERT( varchar(30),I ) ) > 0 )",
       "( INSTR( TO_CHAR( I ), '42' ) > 0 )"},
      // String ranges: the end is compared with the field cut to its length.
      {"S",
       fiRange,
       {"a", "c"},
       0,
       "( UPPER(S) >= 'A'  AND LEFT(UPPER(S), 1) <= 'C' )",
       "( UPPER(S) >= 'A'  AND SUBSTR(UPPER(S), 1, 1) <= 'C' )"},
      {"S",
       fiRange,
       {"a", "c"},
       oExEnd,
       "( UPPER(S) >= 'A'  AND UPPER(S) < 'C' )",
       "( UPPER(S) >= 'A'  AND UPPER(S) < 'C' )"},
      {"S",
       fiRange,
       {"a'b", "C'd"},
       oCase | oExStart,
       "( S > 'a''b'  AND LEFT(S, 3) <= 'C''d' )",
       "( S > 'a''b'  AND SUBSTR(S, 1, 3) <= 'C''d' )"},
      {"S",
       fiRange,
       {"", "c"},
       0,
       "( S is NULL OR ( LEFT(UPPER(S), 1) <= 'C' ) )",
       "( S is NULL OR ( SUBSTR(UPPER(S), 1, 1) <= 'C' ) )"},
      {"S", fiRange, {"", ""}, oExStart, "( UPPER(S) > '' )", "( S is not NULL )"},
      {"S", fiRange, {"a", ""}, oExEnd, "(1 = 0)", "(1 = 0)"},
      {"S",
       fiRange,
       {"a", "c"},
       oNot,
       "( S is NULL OR ( NOT ( UPPER(S) >= 'A'  AND LEFT(UPPER(S), 1) <= 'C' ) ) )",
       "( S is NULL OR ( NOT ( UPPER(S) >= 'A'  AND SUBSTR(UPPER(S), 1, 1) <= 'C' ) ) )"},
      // Number ranges; a NULL field counts as 0.
      {"I", fiRange, {"1", "5"}, 0, "( I >= 1  AND I <= 5 )", "( I >= 1  AND I <= 5 )"},
      {"I", fiRange, {"0", "5"}, oExStart, "( I > 0  AND I <= 5 )", "( I > 0  AND I <= 5 )"},
      {"I",
       fiRange,
       {"0", "5"},
       0,
       "( I is NULL OR ( I >= 0  AND I <= 5 ) )",
       "( I is NULL OR ( I >= 0  AND I <= 5 ) )"},
      {"I",
       fiRange,
       {"0", "5"},
       oNot,
       "( I is not NULL AND ( NOT ( I >= 0  AND I <= 5 ) ) )",
       "( I is not NULL AND ( NOT ( I >= 0  AND I <= 5 ) ) )"},
      {"I",
       fiRange,
       {"x", ""},
       0,
       "( I is NULL OR ( I >= -2147483647  AND I <= 2147483647 ) )",
       "( I is NULL OR ( I >= -2147483647  AND I <= 2147483647 ) )"},
      {"FL", fiRange, {"1.5", "2"}, oExEnd, "( FL >= 1.5  AND FL < 2 )", "( FL >= 1.5  AND FL < 2 )"},
      {"B", fiRange, {"1", "1"}, 0, "( B >= 1  AND B <= 1 )", "( B >= 1  AND B <= 1 )"},
      // What the servers cannot test counts as true there.
      {"DT", fiRange, {"2024-12-01", "2024-12-13"}, 0, "(1 > 0)", "(1 > 0)"},
      {"S", fiValue, {"smith"}, oWhole, "(1 > 0)", "(1 > 0)"},
      {"NOPE", fiValue, {"x"}, 0, "(1 > 0)", "(1 > 0)"},
  };
  for (const TServerCase& c : cases) {
    TFilterList list;
    list.SetDataSet(FTable.get());
    TFilteritem& item = AddCondition(list, c.Field, c.Type, c.Values, c.Options);
    // The same item is asked under both kinds without being rebuilt, so its text has to follow the
    // kind in force at the call.
    for (int kind : {0, 1}) {
      SetServerKind(kind);
      std::string text, where;
      item.GetSQL(text);
      list.GetSQLWhere(where);
      EXPECT_EQ(text, kind == 0 ? c.MSSQL : c.Oracle) << c.Field << " " << c.Values[0] << " kind " << kind;
      // A list with one condition only puts its text in one more pair of brackets.
      EXPECT_EQ(where, "( " + text + " )");
    }
  }
}

// The server kind stays at the 0 set by SetUp, so the expected texts are those of MS-SQL.
TEST_F(FilterTest, ServerTextsOfLists) {
  Open();
  const std::string a = "( CHARINDEX( 'A', UPPER(S) ) > 0 )";
  const std::string b = "( CHARINDEX( 'B', UPPER(S) ) > 0 )";
  const std::string c = "( CHARINDEX( 'C', UPPER(S) ) > 0 )";
  struct TCase {
    std::vector<int> Levels;
    std::string Expected;
  };
  // Levels 1, 2, 1 give (A and (B or C)) or C. That equals the client's (A and B) or C: with C
  // true the last part holds, and with C false the inner part shrinks to A and B.
  const TCase cases[] = {
      {{}, ""},
      {{1, 2, 3}, "( " + a + ")  AND \r(( " + b + ")  AND \r(( " + c + " ) ) )"},
      {{1, 1, 1}, "( " + a + "  OR \r" + b + "  OR \r" + c + " )"},
      {{1, 1, 2}, "( " + a + "  OR \r" + b + ")  AND \r(( " + c + " ) )"},
      {{1, 3, 3}, "( " + a + ")  AND \r(( " + b + "  OR \r" + c + " ) )"},
      // Back to a shallower level: the client's (A and B) or C.
      {{1, 2, 1}, "( ( " + a + " AND \r( " + b + " OR \r" + c + " ) ) OR \r" + c + " )"},
      // A(2) B(1): A or B.
      {{2, 1}, "( " + a + " OR \r" + b + " )"},
  };
  for (const TCase& t : cases) {
    TFilterList list;
    list.SetDataSet(FTable.get());
    // Three values are enough as long as no case lists more than three levels.
    const char* values[] = {"a", "b", "c"};
    for (size_t i = 0; i < t.Levels.size(); ++i) list.AddValue("S", values[i]).SetLevel(t.Levels[i]);
    std::string where;
    list.GetSQLWhere(where);
    EXPECT_EQ(where, t.Expected);
  }
}

// Neither server text exists for this range, so building it raises and names the field. The client
// test does not raise on the same condition; it just does not hold there.
TEST_F(FilterTest, ARangeOnAFieldTypeWithoutSQLFormRaisesWhileTheTextIsBuilt) {
  Open();
  TFilterList list;
  list.SetDataSet(FTable.get());
  list.AddRange("BL", "a", "b");
  std::string where;
  try {
    list.GetSQLWhere(where);
    ADD_FAILURE() << "no error";
  } catch (const EFilterError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid SQL field: BL");
  }
}

TEST_F(FilterTest, TheEmbeddedSelectionQuotesNamesAndBindsEveryValue) {
  Open();
  TFilterList list;
  list.SetDataSet(FTable.get());
  // A value with a quote and SQL of its own: none of it may get into the text, only into the
  // parameters.
  list.AddValue("S", "x' OR 1=1 --");
  list.AddRange("I", "1", "5");
  // The table has no such field, so the condition adds neither its name nor a parameter.
  list.AddValue("NOPE", "y");
  std::string where;
  TValues params;
  list.GetSQLiteWhere(where, params);
  EXPECT_EQ(where.find("x'"), std::string::npos) << where;
  EXPECT_NE(where.find("\"S\""), std::string::npos) << where;
  EXPECT_NE(where.find("\"I\""), std::string::npos) << where;
  EXPECT_EQ(where.find("NOPE"), std::string::npos) << where;
  // The parameters come in the order of the items. The text is folded to upper case because
  // MatchCase is off, and the range bounds are bound as integers, not as text.
  EXPECT_EQ(params, (TValues{"X' OR 1=1 --", int64_t(1), int64_t(5)}));
  std::string empty;
  TFilterList none;
  // params still holds the three values of the call above, so this shows that the call empties it
  // instead of appending. The list has no dataset, which an empty list does not need.
  none.GetSQLiteWhere(empty, params);
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(params.empty());
}

// ---- List operations ------------------------------------------------------------

std::vector<std::pair<std::string, int>> Outline(const TFilterList& list) {
  std::vector<std::pair<std::string, int>> items;
  // Only names and levels are collected, so one comparison checks order and nesting; values and
  // options need checks of their own.
  for (int i = 0; i < list.Count(); ++i) items.emplace_back(list.Items(i).FieldName(), list.Items(i).Level());
  return items;
}

using TOutline = std::vector<std::pair<std::string, int>>;

// AddValue and AddRange go one level below the item before, which makes them further conditions: D
// follows C on level 1 and gets 2. AddAlternative steps back, here from 2 to 1. AddItem gets the
// number of items already present, 4 after four items and 0 in an empty list.
TEST(FilterListTest, AddingItemsSetsTheirLevels) {
  TFilterList list;
  list.AddValue("A", "1");
  list.AddValue("B", "2");
  list.AddAlternative("C", "3");
  list.AddRange("D", "4", "5");
  TFilteritem& added = list.AddItem();
  EXPECT_EQ(Outline(list), (TOutline{{"A", 1}, {"B", 2}, {"C", 1}, {"D", 2}, {"", 4}}));
  EXPECT_EQ(added.ItemType(), fiValue);
  EXPECT_EQ(added.Count(), 0);
  EXPECT_EQ(list.Items(3).ItemType(), fiRange);
  EXPECT_EQ(list.Items(3).Values(), (TStringList{"4", "5"}));
  EXPECT_EQ(list.Items(0).Owner(), &list);
  TFilterList empty;
  EXPECT_EQ(empty.AddItem().Level(), 0);
}

TEST(FilterListTest, RemovingAndPromoting) {
  struct TCase {
    TOutline Before;
    // Compared without regard to case: "a" removes the item named "A".
    const char* Remove;   // or null: PromoteItems(Index)
    int Index;
    TOutline After;
  };
  // Removal lifts the deeper items that hung on the removed one: A1 B2 C3 without A becomes B1 C2,
  // while a C on level 1 stays. PromoteItems(1) lifts only the run deeper than item 1, so C goes
  // from 3 to 2 and the run ends at D. Index -1 lifts the whole list, down to level 0.
  const TCase cases[] = {
      {{{"A", 1}, {"B", 2}, {"C", 3}}, "a", 0, {{"B", 1}, {"C", 2}}},
      {{{"A", 1}, {"B", 2}, {"C", 3}}, "B", 0, {{"A", 1}, {"C", 2}}},
      {{{"A", 1}, {"B", 2}, {"C", 1}}, "A", 0, {{"B", 1}, {"C", 1}}},
      {{{"A", 1}, {"B", 2}}, "X", 0, {{"A", 1}, {"B", 2}}},
      {{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 2}, {"E", 1}, {"F", 2}},
       nullptr,
       1,
       {{"A", 1}, {"B", 2}, {"C", 2}, {"D", 2}, {"E", 1}, {"F", 2}}},
      {{{"A", 1}, {"B", 2}, {"C", 1}}, nullptr, -1, {{"A", 0}, {"B", 1}, {"C", 0}}},
  };
  for (const TCase& c : cases) {
    TFilterList list;
    // The level is set explicitly, since AddValue would otherwise give each item one more than the
    // item before.
    for (const auto& [name, level] : c.Before) list.AddValue(name, "v").SetLevel(level);
    if (c.Remove)
      list.RemoveField(c.Remove);
    else
      list.PromoteItems(c.Index);
    EXPECT_EQ(Outline(list), c.After) << (c.Remove ? c.Remove : "promote");
  }
}

TEST(FilterListTest, FindingCopyingAndNames) {
  TFilterList list;
  list.AddValue("Owner_", "smith").SetMatchNot(true);
  TFilteritem& range = list.AddRange("Priority_", "1", "3");
  range.SetExcludeEnd(true);
  range.SetChanged(1);
  int index = 0;
  // The search ignores case. On a miss the index is set to -1, so the 1 found here does not
  // survive the failed search below.
  EXPECT_TRUE(list.IndexOfField("PRIORITY_", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.IndexOfField("Status_", index));
  EXPECT_EQ(index, -1);

  TFilterList copy;
  copy.AddValue("Old_", "x");
  // Replaces the content: "Old_" is gone afterwards. The items are copies whose owner is the new
  // list.
  copy.AssignList(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).FieldName(), "Owner_");
  EXPECT_TRUE(copy.Items(0).MatchNot());
  EXPECT_EQ(copy.Items(1).Values(), (TStringList{"1", "3"}));
  EXPECT_TRUE(copy.Items(1).ExcludeEnd());
  EXPECT_EQ(copy.Items(1).Changed(), 1);
  EXPECT_EQ(copy.Items(1).Level(), 2);
  EXPECT_EQ(copy.Items(1).Owner(), &copy);

  std::string names;
  list.ClientFieldNames(names);
  // The names come in lower case, separated by \r. A list that is not SQL based reports all its
  // fields, since the client tests all of them.
  EXPECT_EQ(names, "owner_\rpriority_");
  list.SetSQLBased(true);
  list.ClientFieldNames(names);   // unbound items cannot be tested on the server
  EXPECT_EQ(names, "owner_\rpriority_");

  EXPECT_EQ(FilterSectionName("Tab1"), "Tab1:Filters");
  EXPECT_EQ(FilterSectionName(""), "Filters");
  EXPECT_EQ(Spaces(3), "   ");
  EXPECT_EQ(Spaces(0), "");
  EXPECT_EQ(Spaces(-2), "");
  // The length is capped at 255; zero and negative counts give an empty text.
  EXPECT_EQ(Spaces(1000).size(), 255u);

  TFilterList emptyList;
  EXPECT_TRUE(emptyList.Match());
  // Starts with some text to show that an empty list clears the result instead of leaving it as it
  // was.
  std::string where = "x";
  emptyList.GetSQLWhere(where);
  EXPECT_EQ(where, "");
}

TEST_F(FilterTest, BoundFieldsAreMarkedAndTellWhatTheServerCannotTest) {
  Open();
  // Each tag starts with another bit set, to show that marking adds its own bit and keeps the
  // rest: 0x8000 becomes 0x8002.
  for (int i = 0; i < FTable->FieldCount(); ++i) FTable->Fields(i).SetTag(0x8000);
  TFilterList list;
  list.SetDataSet(FTable.get());
  list.AddValue("S", "x");
  list.AddRange("DT", "2024-12-01", "2024-12-13");
  list.AddValue("NOPE", "x");
  list.AddValue("I", "4").SetMatchWhole(true);
  list.MarkFilteredFields();
  EXPECT_EQ(FTable->FieldByName("S").Tag(), 0x8002);
  EXPECT_EQ(FTable->FieldByName("DT").Tag(), 0x8002);
  // No condition uses M, so its tag must stay untouched.
  EXPECT_EQ(FTable->FieldByName("M").Tag(), 0x8000);
  std::string names;
  list.ClientFieldNames(names);
  EXPECT_EQ(names, "s\rdt\rnope\ri");
  list.SetSQLBased(true);
  list.ClientFieldNames(names);
  // Only S drops out: its condition is the one the server can test completely.
  EXPECT_EQ(names, "dt\rnope\ri");
}

// ---- Settings --------------------------------------------------------------------

TEST(FilterSettingsTest, TheStoredFormRoundTrips) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  TFilterList list;
  TFilteritem& owners = list.AddValue("OWNER_", "SMITH");
  owners.SetItemType(fiList);
  owners.Add("JONES");
  TFilteritem& states = list.AddValue("STATUS_", "Open");
  states.SetItemType(fiList);
  states.Add("New");
  states.Add("Waiting");
  states.SetMatchCase(true);
  // AddValue had put this item on level 2; level 1 makes it an alternative to the first.
  states.SetLevel(1);
  TFilteritem& range = list.AddRange("PRIORITY_", "1", "3");
  range.SetExcludeStart(true);
  range.SetExcludeEnd(true);
  range.SetMatchNot(true);
  range.SetMatchWhole(true);
  range.SetChanged(2);
  // The quotes and the line break must survive storage in a format that keeps one value per line.
  list.AddValue("TITLE_", "a 'quoted'\r\nline");
  list.SaveToIni(memo, "Tab1");

  TStringList lines;
  memo.ReadSectionValues("Tab1:Filters", lines);
  // Still one line for each condition, so the line break in the last value has not split its
  // entry.
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], "OWNER_.1=SMITH");
  EXPECT_EQ(lines[1], "STATUS_.2=Open");
  EXPECT_EQ(lines[2], "PRIORITY_.3=1");
  EXPECT_EQ(memo.ReadString("Tab1:Filters", "TITLE_.4", ""), "a 'quoted'\r\nline");
  memo.ReadSectionValues("Tab1:Filters.Detail", lines);
  // Only what differs from the defaults is stored, with true as -1. The first value stands in the
  // main section, so the further ones start at 2, and Count includes it. Level is left out when it
  // equals the item's number: OWNER_.1 is on level 1, while STATUS_.2 on level 1 needs its line.
  EXPECT_EQ(lines, (TStringList{"OWNER_.1.Type=1", "OWNER_.1.2=JONES", "OWNER_.1.Count=2", "STATUS_.2.Type=1",
                                "STATUS_.2.2=New", "STATUS_.2.3=Waiting", "STATUS_.2.Count=3", "STATUS_.2.MatchCase=-1",
                                "STATUS_.2.Level=1", "PRIORITY_.3.Type=2", "PRIORITY_.3.ExcludeStart=-1",
                                "PRIORITY_.3.RangeEnd=3", "PRIORITY_.3.ExcludeEnd=-1", "PRIORITY_.3.MatchWhole=-1",
                                "PRIORITY_.3.MatchNot=-1", "PRIORITY_.3.Changed=2", "PRIORITY_.3.Level=2",
                                "TITLE_.4.Level=3"}));

  TFilterList loaded;
  // Loading appends to what the list holds, so the loaded items start at index 1, and the
  // comparison below uses i + 1.
  loaded.AddValue("KEPT_", "x");
  EXPECT_TRUE(loaded.LoadFromIni(memo, "Tab1"));
  ASSERT_EQ(loaded.Count(), 5);
  EXPECT_EQ(loaded.Items(0).FieldName(), "KEPT_");
  for (int i = 0; i < list.Count(); ++i) {
    const TFilteritem& a = list.Items(i);
    const TFilteritem& b = loaded.Items(i + 1);
    EXPECT_EQ(b.FieldName(), a.FieldName());
    EXPECT_EQ(b.Values(), a.Values()) << a.FieldName();
    EXPECT_EQ(b.ItemType(), a.ItemType());
    EXPECT_EQ(b.MatchCase(), a.MatchCase());
    EXPECT_EQ(b.MatchWhole(), a.MatchWhole());
    EXPECT_EQ(b.MatchNot(), a.MatchNot());
    EXPECT_EQ(b.Changed(), a.Changed());
    EXPECT_EQ(b.ExcludeStart(), a.ExcludeStart());
    EXPECT_EQ(b.ExcludeEnd(), a.ExcludeEnd());
    EXPECT_EQ(b.Level(), a.Level());
  }

  // Both the section with the values and the one with the details must go.
  list.EraseFromIni(memo, "Tab1");
  EXPECT_FALSE(memo.SectionExists("Tab1:Filters"));
  EXPECT_FALSE(memo.SectionExists("Tab1:Filters.Detail"));
}

// The stored names have their underscore in front, and the hook turns them into field names while
// loading. Neither condition has a Level line, so each takes its number in the key as its level, 1
// and 2.
TEST(FilterSettingsTest, AStoredListConditionReadsWithNamesThroughTheHook) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  memo.LoadFromText(
      "[Filters]\r\n_OWNER.1=SMITH\r\n_STATUS.2=Open\r\n[Filters.Detail]\r\n_OWNER.1.Type=1\r\n_OWNER.1.2=JONES\r\n"
      "_OWNER.1.Count=2\r\n[Other]\r\nKeep=1\r\n");
  // Gets the name without its number: "_OWNER" loses its first character and gains "_" at the end,
  // giving "OWNER_".
  FilterFieldNameHook = [](std::string& name) { name = name.substr(1) + "_"; };
  TFilterList list;
  list.LoadFromIni(memo, "");
  // The hook is global, so one left in place would rewrite the names in every later load of this
  // process.
  FilterFieldNameHook = nullptr;
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0).FieldName(), "OWNER_");
  EXPECT_EQ(list.Items(0).ItemType(), fiList);
  EXPECT_EQ(list.Items(0).Values(), (TStringList{"SMITH", "JONES"}));
  EXPECT_EQ(list.Items(0).Level(), 1);
  EXPECT_EQ(list.Items(1).FieldName(), "STATUS_");
  EXPECT_EQ(list.Items(1).Level(), 2);

  // Saving erases the conditions section only; erasing without a prefix
  // removes both sections and nothing else.
  list.EraseFromIni(memo, "");
  EXPECT_FALSE(memo.SectionExists("Filters"));
  EXPECT_FALSE(memo.SectionExists("Filters.Detail"));
  // A section that belongs to neither part of the filter keeps its content.
  EXPECT_EQ(memo.ReadString("Other", "Keep", ""), "1");
}

// Each case has one faulty detail line or lacks a needed one, and the message must name the
// condition, the section and the key.
TEST(FilterSettingsTest, AMalformedConditionRaisesAndLeavesEverythingAsItWas) {
  struct TCase {
    const char* Detail;
    const char* Message;
  };
  // With Count=3 the first value comes from the main section and F.1.2 is there, so F.1.3 is the
  // one reported. A list condition without Count and a range without RangeEnd are errors too, not
  // empty defaults.
  const TCase cases[] = {
      {"F.1.Type=7",
       "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.Type=7 is no condition type (0, 1 or 2)"},
      {"F.1.Type=list", "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.Type=list is not a number"},
      {"F.1.Type=1\r\nF.1.Count=two",
       "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.Count=two is not a number"},
      {"F.1.Type=1", "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.Count is missing"},
      {"F.1.Type=1\r\nF.1.Count=3\r\nF.1.2=b",
       "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.3 is missing"},
      {"F.1.Type=2", "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.RangeEnd is missing"},
      {"F.1.Level=deep", "Filter condition F.1 in [V:Filters]: [V:Filters.Detail] F.1.Level=deep is not a number"},
  };
  for (const TCase& c : cases) {
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    // G.1 is valid and stands before the faulty F.1, so a loader that added conditions as it read
    // them would leave G behind.
    const std::string text =
        "[V:Filters]\r\nG.1=ok\r\nF.1=a\r\n[V:Filters.Detail]\r\n" + std::string(c.Detail) + "\r\n";
    memo.LoadFromText(text);
    TFilterList list;
    list.AddValue("KEPT_", "x");
    try {
      list.LoadFromIni(memo, "V");
      ADD_FAILURE() << "no error for " << c.Detail;
    } catch (const EFilterError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // Only the item from before the load is there; the valid G.1 was not kept.
    EXPECT_EQ(list.Count(), 1) << c.Detail;
    EXPECT_EQ(memo.SaveToText(), text);
  }
}

TEST(FilterSettingsTest, ConditionsKeptInAFileReadBack) {
  TDataTestFolder folder;
  const std::string fileName = folder.File("View.ini");
  TIniMemo memo(fileName);
  TFilterList list;
  list.AddValue("A_", "1");
  list.AddRange("B_", "2", "3");
  list.SaveToIni(memo, "Tab1");
  // A second object on the same file while the first still exists: the conditions can only come
  // from the file, so SaveToIni must have written them without a separate save call.
  TIniMemo reader(fileName);
  TFilterList loaded;
  loaded.LoadFromIni(reader, "Tab1");
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Items(1).Values(), (TStringList{"2", "3"}));
}

// A part searched without case: LIKE's wildcards, its escape character and
// quotes in the value match only themselves in the embedded selection, as
// in the client test, on text and memo fields, plain and inverted.
TEST_F(FilterTest, WildcardsInAPartMatchOnlyThemselves) {
  const char* const texts[] = {"50% off", "a_b", "C:\\Temp", "O'Brien", "abc", "ab%c_d"};
  // Text and memo get the same content, so both fields share the expected rows. The ids start at
  // 1.
  for (int i = 0; i < int(std::size(texts)); ++i)
    FDatabase->ExecSQL("INSERT INTO \"Cond\" (\"ID\", \"S\", \"M\") VALUES (?, ?, ?)", {i + 1, texts[i], texts[i]});
  // Its NULLs read as empty text, which contains none of the values: the row is missing from each
  // plain result and present in each inverted one.
  Insert(7, "I", 1);   // text and memo NULL
  Open();
  struct TCase {
    std::string Value;
    std::set<int> Rows;
  };
  // "%c_" finds only "ab%c_d"; read as a pattern it would also find other texts with a c. "%%"
  // finds nothing because no text has two percent signs in a row, and "\\t", a backslash and a t,
  // finds "C:\\Temp" since case is ignored.
  const TCase cases[] = {
      {"%", {1, 6}}, {"_", {2, 6}}, {"\\", {3}}, {"'", {4}}, {"\\t", {3}}, {"B%C", {6}}, {"a_", {2}},
      {"%c_", {6}},  {"o'b", {4}},  {"%%", {}},  {"__", {}}, {"\\%", {}},  {"ABC", {5}}, {"b%c_", {6}},
  };
  for (const char* field : {"S", "M"})
    for (const TCase& c : cases)
      for (const bool inverted : {false, true}) {
        TFilterList list;
        list.SetDataSet(FTable.get());
        list.AddValue(field, c.Value).SetMatchNot(inverted);
        std::set<int> expected = c.Rows;
        if (inverted) {
          // The inverted condition must keep exactly the other rows of 1 to 7: for "%" with {1, 6}
          // these are 2, 3, 4, 5 and 7.
          expected.clear();
          for (int id = 1; id <= 7; ++id)
            if (!c.Rows.count(id)) expected.insert(id);
        }
        EXPECT_EQ(ClientRows(list), expected) << field << " " << c.Value << (inverted ? " not" : "");
        // Equality is asked here, not just inclusion, because a contained text is something the
        // selection has to decide exactly.
        EXPECT_EQ(SelectedRows(list), expected) << field << " " << c.Value << (inverted ? " not" : "");
      }
}

}   // namespace
