// Saved views of the filtered table: round trips, the field layout and its
// codes, IniOptions, the load modes, labels, the name hooks, and views that
// name what the program does not have.
#include "data/FilterTable.h"
#include "data/Globals.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Reads in binary mode, so the "\r\n" line ends the tests write come back byte for byte and two
// readings can be compared. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks for the part inside single warning lines, so a test can give just the fragment that names
// the problem. An empty part matches as soon as there is one warning; with no warnings the result
// is false.
bool HasWarning(const TFilterTable& table, const std::string& part) {
  for (const std::string& line : table.ViewWarnings())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Gives each test its own folder, session and "Main" database with a filled Log table, plus one
// closed table and one settings memo to work with. Tests that check loading into a fresh table
// make a second TFilterTable on the same Db.
class SavedViewTest : public ::testing::Test {
 protected:
  // The main database name is global, so its old value is kept for TearDown. It has to match the
  // name the database is opened under, because views that name "Main" or no database are expected
  // to end up at Db.
  void SetUp() override {
    FSavedMain = MainDatabaseName;
    MainDatabaseName = "Main";
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    CreateLog(*Db);
    Table.SetDatabase(Db);
    Memo.SetNoFieldSync(true);
  }
  // The name hooks and the server kind are globals that would otherwise reach the next test. One
  // test installs a hook that captures its fixture, and that pointer would dangle once the fixture
  // is gone. TearDown also runs after a failed ASSERT, which returns early from the test body.
  void TearDown() override {
    Table.Close();
    MainDatabaseName = FSavedMain;
    FiltTableNameHook = nullptr;
    FiltIndexNameHook = nullptr;
    FiltSortNamesHook = nullptr;
    FiltListNamesHook = nullptr;
    FilterFieldNameHook = nullptr;
    SetServerKind(0);
  }

  // Many expected values rest on these six rows. Owners: ann has ids 1 and 4, bob 2 and 6, cid 3,
  // dee 5. The amount is 1.5 times the id, so 1.5, 3, 4.5, 6, 7.5 and 9. Memo_ and Data_ get no
  // value. Changing a row means working out the id lists and record counts below again.
  static void CreateLog(TDatabase& db) {
    db.CreateTable(tblLog,
                   {{"ID_", ftInteger, 0, true},
                    {"Title_", ftString, 20},
                    {"Owner_", ftString, 8},
                    {"Amount_", ftFloat},
                    {"Memo_", ftMemo},
                    {"Data_", ftBlob}},
                   {{"", "ID_", ixPrimary | ixUnique}, {"Owner_Idx_", "Owner_;ID_", ixCaseInsensitive}});
    const char* owners[] = {"ann", "bob", "cid", "ann", "dee", "bob"};
    for (int id = 1; id <= 6; ++id)
      db.ExecSQL("INSERT INTO Log (ID_, Title_, Owner_, Amount_) VALUES (?, ?, ?, ?)",
                 {id, "request " + std::to_string(id), owners[id - 1], id * 1.5});
  }

  // A view text: the lines joined by line breaks.
  void Load(TIniMemo& memo, std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\n";
    memo.LoadFromText(text);
  }

  // Takes the order from the table's field attributes, not from the order in which CreateLog
  // declares the fields, so it shows where a loaded layout has moved them.
  std::vector<std::string> FieldOrder() {
    std::vector<std::string> names;
    for (const TFieldAttributes& item : Table.FieldAttributes()) names.push_back(item.Name);
    return names;
  }

  // The order of these members matters: they are destroyed in reverse, so Table goes before the
  // Session whose database it uses, and Session goes before the Folder that holds the database.
  TDataTestFolder Folder;
  TSession Session;
  // Set by SetUp to the database the session opened; the fixture does not delete it.
  TDatabase* Db = nullptr;
  TFilterTable Table{nullptr};
  TIniMemo Memo;
  std::string FSavedMain;
};

// ---- Routines ----------------------------------------------------------------

TEST(SavedViewNames, FieldNameToLabel) {
  // Underscores turn into blanks, outer ones vanish, and each word gets a capital: "CO_OWNER_"
  // becomes "Co Owner". Two words are special: "DESC" is written out as "Description" and "MI"
  // keeps both capitals. A name made of nothing but an underscore gives an empty label.
  const std::pair<const char*, const char*> cases[] = {
      {"_OWNER", "Owner"},
      {"CO_OWNER_", "Co Owner"},
      {"_Due_Date", "Due Date"},
      {"_DESC", "Description"},
      {"_MI", "MI"},
      {"Title", "Title"},
      {"a b_c", "A B C"},
      {"__x__", "X"},
      {"", ""},
      {"_", ""},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(FieldNameToLabel(name), label) << name;
}

// A prefix is joined to the section name with a colon, which lets several views share one settings
// text; the empty prefix gives the bare names without a colon. The same table takes all three
// prefixes in turn, so a new prefix must replace the one before.
TEST(SavedViewNames, SectionNamesFollowThePrefix) {
  TFilterTable table;
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"Tab1", "Tab1:"}, {"Crosstab_Source", "Crosstab_Source:"}};
  for (const auto& [prefix, lead] : cases) {
    table.SetSectionNames(prefix);
    EXPECT_EQ(table.TableSection(), std::string(lead) + "Table");
    EXPECT_EQ(table.FieldsSection(), std::string(lead) + "Fields");
    EXPECT_EQ(table.SortsSection(), std::string(lead) + "Sorts");
    EXPECT_EQ(table.RangeSection(), std::string(lead) + "Range");
  }
}

// Judges the name alone, with no database involved. Known names match in any case. A name starting
// with "Xtb" also needs something after it, made of letters, digits or underscores, so "Xtb" and
// "Xtb1;DROP" fail. "Secrets" is well formed and still refused, so good spelling is not enough.
// Whether an allowed table exists is checked later, at loading.
TEST(SavedViewNames, OnlyDictionaryAndCrosstabTablesComeFromAView) {
  const std::pair<const char*, bool> cases[] = {
      {"Log", true},      {"LOG", true},   {"People", true},    {"Lookups", true},  {"Table3", true},
      {"Xtb4F2A", true},  {"XTB_1", true}, {"Xtb", false},      {"Xtb../x", false}, {"Xtb1;DROP", false},
      {"Secrets", false}, {"", false},     {"/tmp/Log", false}, {"Log\"", false},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(IsViewTableName(name), allowed) << name;
}

// ---- Round trips ---------------------------------------------------------------

TEST_F(SavedViewTest, AViewSavedAndLoadedAgainIsTheSameView) {
  Table.SetTableName(tblLog);
  Table.SetIndexName("Owner_Idx_");
  Table.Sorts().Add("Amount_");
  // The condition and the range below each remove different rows. The range keeps ann and bob, ids
  // 1, 2, 4 and 6; the condition then drops id 6, whose amount is 9. A copy that lost either part
  // would give a different id list at the end.
  Table.FilterList().AddRange("Amount_", "1", "8");
  TStringList range{"Owner_=ann=bob"};
  Table.SetRangeLines(&range);
  Table.SetRangeActive(true);
  Table.TitleLines().Add("Open requests");
  Table.TitleLines().Add("of ann and bob");
  Table.SetSortOrFilter(true);
  Table.SetTableType(1);
  Table.Open();
  Table.FieldByName("Title_").SetDisplayLabel("Subject");
  Table.FieldByName("Amount_").SetVisible(false);
  Table.SaveToIni(&Memo, "Tab1");

  // A layout line is the field name, a code and the label: 1 for shown, 0 for hidden. Title_
  // carries the label set above, while Amount_ was given none and is saved with its own name.
  EXPECT_EQ(Memo.ReadString("Tab1:Fields", "Title_", ""), "1=Subject");
  EXPECT_EQ(Memo.ReadString("Tab1:Fields", "Amount_", ""), "0=Amount_");
  EXPECT_EQ(Memo.ReadString("Tab1:Fields", "Memo_", ""), "0=Memo_");   // never written as shown
  // The range line "Owner_=ann=bob" is split at its first equals sign: the field becomes the key,
  // and both bounds stay together in the value.
  EXPECT_EQ(Memo.ReadString("Tab1:Range", "Owner_", ""), "ann=bob");

  TFilterTable copy;
  copy.SetDatabase(Db);
  // Load mode 3 also opens the table, which the field and record checks below need; the null
  // argument means that no other table lends its labels. ASSERT stops the test here, since those
  // checks make no sense on a table that did not load.
  ASSERT_TRUE(copy.LoadFromIni(&Memo, "Tab1", nullptr, 3));
  EXPECT_TRUE(copy.ViewWarnings().Empty()) << copy.ViewWarnings().Text();
  EXPECT_TRUE(copy.Active());
  EXPECT_EQ(copy.TableName(), tblLog);
  EXPECT_EQ(copy.IndexName(), "Owner_Idx_");
  EXPECT_EQ(copy.TableType(), 1);
  EXPECT_EQ(copy.Sorts(), TStringList{"Amount_"});
  ASSERT_EQ(copy.FilterList().Count(), 1);
  EXPECT_EQ(copy.FilterList().Items(0).FieldName(), "Amount_");
  EXPECT_EQ(copy.RangeLines(), range);
  EXPECT_TRUE(copy.RangeActive());
  EXPECT_EQ(copy.TitleLines(), (TStringList{"Open requests", "of ann and bob"}));
  EXPECT_TRUE(copy.SortOrFilter());
  EXPECT_EQ(copy.FieldByName("Title_").DisplayLabel(), "Subject");
  EXPECT_FALSE(copy.FieldByName("Amount_").Visible());
  EXPECT_FALSE(copy.FieldByName("Memo_").Visible());
  // Owners ann and bob with amounts 1 to 8, by amount: ids 1, 2, 4.
  std::vector<int> ids;
  for (copy.First(); !copy.Eof(); copy.Next()) ids.push_back(int(copy.FieldByName("ID_").AsInteger()));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
}

// A rising sort is saved with an empty value and a falling one with the word "Descending". The
// field name stays the key in both cases, and the order of the lines is the order of the sort.
TEST_F(SavedViewTest, SortDirectionsAreTheValuesOfTheSortLines) {
  Table.SetTableName(tblLog);
  Table.Sorts().Add("Owner_");
  Table.Sorts().Add("Amount_");
  Table.SetSortDescending("Amount_", true);
  Table.SetSortOrFilter(true);
  Table.SaveToIni(&Memo, "Tab1");
  TStringList lines;
  Memo.ReadSectionValues("Tab1:Sorts", lines);
  EXPECT_EQ(lines, (TStringList{"Owner_=", "Amount_=Descending"}));
  // A reader of the names alone still finds the sort fields.
  Memo.ReadSection("Tab1:Sorts", lines);
  EXPECT_EQ(lines, (TStringList{"Owner_", "Amount_"}));

  TFilterTable copy;
  copy.SetDatabase(Db);
  ASSERT_TRUE(copy.LoadFromIni(&Memo, "Tab1", nullptr, 3));
  EXPECT_EQ(copy.Sorts(), (TStringList{"Owner_", "Amount_"}));
  EXPECT_FALSE(copy.SortDescending("Owner_"));
  EXPECT_TRUE(copy.SortDescending("Amount_"));
  // By owner, then by falling amount (1.5 times the id).
  std::vector<int> ids;
  for (copy.First(); !copy.Eof(); copy.Next()) ids.push_back(int(copy.FieldByName("ID_").AsInteger()));
  // The falling amount turns round the pairs of the same owner: ann's 1 and 4 come out as 4, 1 and
  // bob's 2 and 6 as 6, 2. The owners themselves still rise, so cid's 3 and dee's 5 follow.
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 6, 2, 3, 5}));

  // Only the word, in any case, marks a falling sort; older views have none.
  Load(Memo, {"[Table]", "TableName=Log", "[Sorts]", "Amount_=", "Owner_=descending", "Title_=Down"});
  ASSERT_TRUE(copy.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(copy.Sorts(), (TStringList{"Amount_", "Owner_", "Title_"}));
  // Amount_ was a falling sort in the view this same table loaded before, so the check also proves
  // that an old direction is not carried into the next view.
  EXPECT_FALSE(copy.SortDescending("Amount_"));
  EXPECT_TRUE(copy.SortDescending("Owner_"));
  EXPECT_FALSE(copy.SortDescending("Title_"));
  // A view read again starts from its own directions only.
  Load(Memo, {"[Table]", "TableName=Log", "[Sorts]", "Owner_="});
  ASSERT_TRUE(copy.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_FALSE(copy.SortDescending("Owner_"));
}

// The value of a range line holds an equals sign of its own, between the low and the high bound.
// Reading must put the key and the whole value together again; cutting at the second sign would
// lose the high bound B.
TEST_F(SavedViewTest, ARangeLineWithTwoEqualsSignsReadsBackWhole) {
  Load(Memo, {"[Table]", "TableName=Log", "Range=1", "[Range]", "Owner_=A=B"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(Table.RangeLines(), TStringList{"Owner_=A=B"});
  EXPECT_TRUE(Table.RangeActive());
}

// The options are bits that leave parts out, so 0 means the whole view. They belong to the table
// and not to the settings text, and they act on both saving and loading.
TEST_F(SavedViewTest, IniOptionsLeavePartsOutOfSavingAndLoading) {
  Table.SetTableName(tblLog);
  Table.Sorts().Add("Owner_");
  Table.FilterList().AddValue("Owner_", "ann");
  TStringList range{"ID_=1=3"};
  Table.SetRangeLines(&range);
  Table.TitleLines().Add("Title");
  struct TCase {
    TFiltSortIniOptions Options;
    const char* Section;   // the section left empty
  };
  const TCase cases[] = {{excludeFields, "V:Fields"},
                         {excludeSorts, "V:Sorts"},
                         {excludeRanges, "V:Range"},
                         {excludeFilters, "V:Filters"}};
  for (const TCase& c : cases) {
    // A fresh memo for each case: a section written under the previous option would otherwise
    // still be there and hide the effect of the current one.
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    Table.SetIniOptions(c.Options);
    Table.Open();
    Table.SaveToIni(&memo, "V");
    Table.Close();
    TStringList keys;
    memo.ReadSection(c.Section, keys);
    EXPECT_TRUE(keys.Empty()) << c.Section;
  }
  // Loading leaves the excluded parts alone.
  Table.SetIniOptions(0);
  Table.SaveToIni(&Memo, "V");
  TFilterTable other;
  other.SetDatabase(Db);
  // The text was saved with options 0 and holds the sorts and the title. They stay empty here
  // because of this table's own options, while the condition and the range, which are not
  // excluded, arrive.
  other.SetIniOptions(excludeSorts | excludeTitle);
  ASSERT_TRUE(other.LoadFromIni(&Memo, "V", nullptr, 2));
  EXPECT_TRUE(other.Sorts().Empty());
  EXPECT_TRUE(other.TitleLines().Empty());
  EXPECT_EQ(other.FilterList().Count(), 1);
  EXPECT_EQ(other.RangeLines(), range);
}

// The table gets a sort, a condition and a range and is opened, so that all six sections have
// something to hold. Two prefixes are saved and one erased; finding the sections of Tab2 still
// there shows that the erasing follows the prefix.
TEST_F(SavedViewTest, EraseFromIniErasesTheSixSectionsOfThePrefixOnly) {
  Table.SetTableName(tblLog);
  Table.Sorts().Add("Owner_");
  Table.FilterList().AddRange("ID_", "1", "2");
  TStringList range{"ID_=1=3"};
  Table.SetRangeLines(&range);
  Table.Open();
  Table.SaveToIni(&Memo, "Tab1");
  Table.SaveToIni(&Memo, "Tab2");
  Table.EraseFromIni(&Memo, "Tab1");
  for (const char* name : {"Table", "Fields", "Sorts", "Range", "Filters", "Filters.Detail"}) {
    EXPECT_FALSE(Memo.SectionExists(std::string("Tab1:") + name)) << name;
    EXPECT_TRUE(Memo.SectionExists(std::string("Tab2:") + name)) << name;
  }
}

// ---- The field layout ------------------------------------------------------------

TEST_F(SavedViewTest, AViewWithoutFieldsShowsThePlainFieldsAndHidesMemosAndBlobs) {
  Table.SetTableName(tblLog);
  Table.SetIniOptions(excludeFields);
  Table.Open();
  // Hiding all the fields makes a leak visible: if this layout were saved despite excludeFields,
  // the second table would come up with ID_ to Owner_ hidden instead of the default display.
  for (int i = 0; i < Table.FieldCount(); ++i) Table.Fields(i).SetVisible(false);
  Table.SaveToIni(&Memo, "");
  TStringList keys;
  Memo.ReadSection("Fields", keys);
  EXPECT_TRUE(keys.Empty());

  TFilterTable view;
  view.SetDatabase(Db);
  ASSERT_TRUE(view.LoadFromIni(&Memo, "", nullptr, 3));
  const std::pair<const char*, bool> shown[] = {{"ID_", true},     {"Title_", true}, {"Owner_", true},
                                                {"Amount_", true}, {"Memo_", false}, {"Data_", false}};
  for (const auto& [name, visible] : shown) EXPECT_EQ(view.FieldByName(name).Visible(), visible) << name;
}

TEST_F(SavedViewTest, LayoutCodesShowHideAndWithdrawFields) {
  Load(Memo,
       {"[Table]", "TableName=Log", "[Fields]", "Owner_=1=Person", "Title_=2=", "Amount_=0=Sum", "Memo_=1=Notes"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 3));
  EXPECT_TRUE(Table.ViewWarnings().Empty()) << Table.ViewWarnings().Text();
  // The primary key first, then the layout's order; fields it does not list
  // are hidden, except the integer key at the front.
  EXPECT_EQ(FieldOrder(), (std::vector<std::string>{"ID_", "Owner_", "Title_", "Amount_", "Memo_", "Data_"}));
  struct TExpect {
    const char* Name;
    bool Visible;
    bool NotOffered;
    const char* Label;
  };
  // Code 1 shows a field, 0 hides it, and 2 hides it and marks it with tgNotOffered. The empty
  // label of Title_ falls back to the field name. ID_ and Data_ are not in the layout: the integer
  // key is shown all the same, and the blob is hidden at the end.
  const TExpect expected[] = {{"ID_", true, false, "ID_"},       {"Owner_", true, false, "Person"},
                              {"Title_", false, true, "Title_"}, {"Amount_", false, false, "Sum"},
                              {"Memo_", true, false, "Notes"},   {"Data_", false, false, "Data_"}};
  for (const TExpect& e : expected) {
    const TField& field = Table.FieldByName(e.Name);
    EXPECT_EQ(field.Visible(), e.Visible) << e.Name;
    EXPECT_EQ((field.Tag() & tgNotOffered) != 0, e.NotOffered) << e.Name;
    EXPECT_EQ(field.DisplayLabel(), e.Label) << e.Name;
  }
  // Code 2 is saved again while the field stays hidden; once shown it is 1.
  TIniMemo saved;
  saved.SetNoFieldSync(true);
  Table.SaveToIni(&saved, "");
  EXPECT_EQ(saved.ReadString("Fields", "Title_", ""), "2=Title_");
  EXPECT_EQ(saved.ReadString("Fields", "Memo_", ""), "0=Notes");   // a memo is never saved as shown
  Table.FieldByName("Title_").SetVisible(true);
  Table.SaveToIni(&saved, "");
  EXPECT_EQ(saved.ReadString("Fields", "Title_", ""), "1=Title_");
}

// Mode 1 reads the view but leaves the table closed, so the layout has to be kept until Open can
// apply it to the fields.
TEST_F(SavedViewTest, ALayoutReadWhileClosedReachesTheFieldsAtOpenAndSurvivesDormancy) {
  Load(Memo, {"[Table]", "TableName=Log", "[Fields]", "Owner_=1=Person", "Title_=0=Subject", "Amount_=2=Sum"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 1));
  EXPECT_FALSE(Table.Active());
  Table.Open();
  // Runs once after opening and once after a spell of dormancy, with the same expectations. Owner_
  // is listed first but stands at index 1, because the primary key ID_ takes index 0 although the
  // layout does not name it.
  auto check = [&] {
    EXPECT_EQ(Table.FieldByName("Owner_").DisplayLabel(), "Person");
    EXPECT_TRUE(Table.FieldByName("Owner_").Visible());
    EXPECT_FALSE(Table.FieldByName("Title_").Visible());
    EXPECT_TRUE(Table.FieldByName("Amount_").Tag() & tgNotOffered);
    EXPECT_EQ(Table.FieldByName("Owner_").Index(), 1);
  };
  check();
  Table.SetDormant(true);
  Table.SetDormant(false);
  check();
}

TEST_F(SavedViewTest, ApplyFieldLayoutShowsBlobsOnlyWhenAllowed) {
  Load(Memo, {"[Table]", "TableName=Log", "[Fields]", "Memo_=1=Notes", "Owner_=1=", "Title_=0="});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 3));
  ASSERT_TRUE(Table.HasFieldLayout());
  // The stored layout keeps the order of the lines but holds the names in lower case, so code that
  // compares them directly has to allow for that.
  EXPECT_EQ(Table.FieldLayout().front().Name, "memo_");
  // The argument decides whether a memo or blob with code 1 may be shown; plain fields such as
  // Owner_ follow their code either way. Unlike loading a view, applying the layout also hides the
  // unlisted key ID_, though it keeps its place at the front.
  Table.ApplyFieldLayout(false);
  EXPECT_FALSE(Table.FieldByName("Memo_").Visible());
  EXPECT_TRUE(Table.FieldByName("Owner_").Visible());
  EXPECT_FALSE(Table.FieldByName("ID_").Visible());   // not listed
  Table.ApplyFieldLayout(true);
  EXPECT_TRUE(Table.FieldByName("Memo_").Visible());
  EXPECT_EQ(FieldOrder().front(), "ID_");   // the primary index first
}

// Three ways to take over a field's look, from least to most. As the label source of a load, the
// other table passes on the label "Owner" but not that the field is hidden. CopyFieldLayout, with
// the target as its first argument, copies the hidden state too. ApplyFieldLabels needs no source
// and makes labels from the field names, so "Amount_" reads "Amount".
TEST_F(SavedViewTest, ALabelSourceGivesItsLabelsOnly) {
  TFilterTable source;
  source.SetDatabase(Db);
  source.SetTableName(tblLog);
  source.Open();
  source.FieldByName("Owner_").SetDisplayLabel("Owner");
  source.FieldByName("Owner_").SetVisible(false);
  Load(Memo, {"[Table]", "TableName=Log"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", &source, 0));
  Table.Open();
  EXPECT_EQ(Table.FieldByName("Owner_").DisplayLabel(), "Owner");
  EXPECT_TRUE(Table.FieldByName("Owner_").Visible());
  CopyFieldLayout(Table, source, true);
  EXPECT_FALSE(Table.FieldByName("Owner_").Visible());
  ApplyFieldLabels(Table);
  EXPECT_EQ(Table.FieldByName("Amount_").DisplayLabel(), "Amount");
}

// ---- View settings -------------------------------------------------------------

TEST_F(SavedViewTest, SortOrFilterNeedsSortsOrConditions) {
  Load(Memo, {"[Table]", "TableName=Log", "SortOrFilter=1"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_FALSE(Table.SortOrFilter());
  Load(Memo, {"[Table]", "TableName=Log", "SortOrFilter=1", "[Sorts]", "Owner_="});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_TRUE(Table.SortOrFilter());
}

TEST_F(SavedViewTest, EmptyTitleLinesAreNotReadBack) {
  // TitleLines is the number of lines and the keys count from 0. The blank second line is skipped,
  // not kept as a gap, so "Third" moves from index 2 to index 1.
  Load(Memo, {"[Table]", "TableName=Log", "TitleLines=3", "TitleLine.0=First", "TitleLine.1=", "TitleLine.2=Third"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(Table.TitleLines(), (TStringList{"First", "Third"}));
}

TEST_F(SavedViewTest, OracleUpperCasesTheTableName) {
  // Server kind 1 is Oracle. Mode 2 is used because only the name is checked here, and TearDown
  // puts the kind back to 0.
  SetServerKind(1);
  Load(Memo, {"[Table]", "TableName=log"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(Table.TableName(), "LOG");
}

TEST_F(SavedViewTest, RangeEventsSeeTheLinesSavedAndRead) {
  // A personal range is stored without the person and completed on reading.
  Table.SetTableName(tblLog);
  TStringList range{"Owner_=ann=ann"};
  Table.SetRangeLines(&range);
  // The handler gets the lines by reference and may replace them before they are written.
  // "Owner_==" is a range with both bounds empty, so the key Owner_ is stored with the value "=".
  // The default "x" in the check below tells that value from a missing key.
  Table.BeforeIniSaveRange.Add([](TFilterTable&, TStringList& lines) { lines = TStringList{"Owner_=="}; });
  Table.SaveToIni(&Memo, "");
  EXPECT_EQ(Memo.ReadString("Range", "Owner_", "x"), "=");
  TFilterTable other;
  other.SetDatabase(Db);
  other.BeforeIniOpenRange.Add([](TFilterTable&, TStringList& lines) {
    if (lines.Count() == 1 && lines[0] == "Owner_==") lines.SetStrings(0, "Owner_=bob=bob");
  });
  ASSERT_TRUE(other.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(other.RangeLines(), TStringList{"Owner_=bob=bob"});
}

TEST_F(SavedViewTest, OlderParadoxFormNamesLoadThroughTheNameHooks) {
  TSession* savedSession = DefaultSession;
  // With no database set on the table, the main one has to be found by its name, so the default
  // session must be the one in which SetUp opened "Main". The old session is put back at the end
  // because the fixture's session does not outlive the test.
  DefaultSession = &Session;
  InstallViewNameHooks();
  Table.SetDatabase(nullptr);   // the view's table takes the main database
  // The older names carry the underscore in front, the present ones at the end: "_Owner" stands
  // for "Owner_" and "_Owner_Idx" for "Owner_Idx_". Each part of the view uses them. No warnings
  // may appear, so the hooks have to translate a name before it is checked against the table.
  Load(Memo, {"[Table]", "TableName=Log", "IndexName=_Owner_Idx", "Range=1", "[Fields]", "_Owner=1=Person", "[Sorts]",
              "_Amount=Descending", "_Title=", "[Range]", "_Owner=ann=bob", "[Filters]", "_Title.1=request"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 3));
  EXPECT_TRUE(Table.ViewWarnings().Empty()) << Table.ViewWarnings().Text();
  EXPECT_EQ(Table.IndexName(), "Owner_Idx_");
  EXPECT_EQ(Table.Sorts(), (TStringList{"Amount_", "Title_"}));
  EXPECT_TRUE(Table.SortDescending("Amount_"));
  EXPECT_FALSE(Table.SortDescending("Title_"));
  EXPECT_EQ(Table.RangeLines(), TStringList{"Owner_=ann=bob"});
  EXPECT_EQ(Table.FilterList().Items(0).FieldName(), "Title_");
  EXPECT_EQ(Table.FieldByName("Owner_").DisplayLabel(), "Person");
  EXPECT_EQ(Table.Database(), Db);
  DefaultSession = savedSession;
}

TEST_F(SavedViewTest, TheTableNameHookSeesTheTableAsReadAndConditionsAreAppended) {
  // The hook runs once the table name and type have been read but before the table is opened. That
  // is what lets it supply the database here, as the table has none of its own.
  FiltTableNameHook = [this](TFilterTable& table) {
    EXPECT_EQ(table.TableName(), tblLog);
    EXPECT_EQ(table.TableType(), 2);
    table.SetDatabase(Db);
  };
  Load(Memo, {"[Table]", "TableName=Log", "TableType=2", "[Filters]", "Owner_.1=ann"});
  TFilterTable table;
  ASSERT_TRUE(table.LoadFromIni(&Memo, "", nullptr, 3));
  EXPECT_EQ(table.Database(), Db);
  EXPECT_EQ(table.FilterList().Count(), 1);
  // LoadViewSettings by itself does not clear the list, so reading the same text again brings the
  // count from 1 to 2. LoadFromIni starts afresh, which is why the count falls back to 1
  // afterwards.
  table.LoadViewSettings(&Memo, "");
  EXPECT_EQ(table.FilterList().Count(), 2);   // appended to what the table has
  ASSERT_TRUE(table.LoadFromIni(&Memo, "", nullptr, 2));
  EXPECT_EQ(table.FilterList().Count(), 1);   // a new view starts without them
}

// ---- Views naming what the program does not have ----------------------------------

TEST_F(SavedViewTest, OnlyTablesOfTheDictionaryThatExistAreOpened) {
  // Secrets exists but is not a name a view may use, while People, in the cases below, is an
  // allowed name whose table was not created. Together they show that both checks are made and
  // that each gives its own warning.
  Db->CreateTable("Secrets", {{"ID_", ftInteger, 0, true}}, {{"", "ID_", ixPrimary | ixUnique}});
  Db->CreateTable("Xtb42", {{"ID_", ftInteger, 0, true}}, {{"", "ID_", ixPrimary | ixUnique}});
  struct TCase {
    const char* TableName;
    bool Opens;
    const char* Warning;
  };
  const TCase cases[] = {
      {"Log", true, ""},
      {"Xtb42", true, ""},
      {"Secrets", false, "is not a table of this program"},
      {"Log; DROP TABLE Log", false, "is not a table of this program"},
      {"../Main/Kestro.db", false, "is not a table of this program"},
      {"People", false, "does not exist"},
      {"", false, "names no table"},
  };
  for (const TCase& c : cases) {
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    memo.WriteString("Table", "TableName", c.TableName);
    memo.WriteString("Sorts", "ID_", "");
    // A refused view is reported by the result false and a warning, not by an exception. The same
    // table serves all the cases, so its empty name after a refusal also shows that "Log" or
    // "Xtb42" from an earlier case has been cleared.
    EXPECT_EQ(Table.LoadFromIni(&memo, "", nullptr, 3), c.Opens) << c.TableName;
    EXPECT_EQ(Table.Active(), c.Opens) << c.TableName;
    if (c.Opens) {
      EXPECT_TRUE(Table.ViewWarnings().Empty()) << c.TableName << ": " << Table.ViewWarnings().Text();
    } else {
      EXPECT_TRUE(Table.TableName().empty()) << c.TableName;
      EXPECT_TRUE(HasWarning(Table, c.Warning)) << c.TableName << ": " << Table.ViewWarnings().Text();
    }
  }
  // The table names are text from the view; all six rows still being there shows that the one with
  // a DROP statement in it was not run.
  EXPECT_EQ(int64_t(Db->QueryValue("SELECT COUNT(*) FROM Log").AsInteger()), 6);
}

TEST_F(SavedViewTest, ADatabaseThatIsNotTheProgramsOwnOpensTheMainOne) {
  TDataTestFolder otherFolder;
  TDatabase& other = Session.OpenDatabase("Other", otherFolder.Path(), true);
  // This Log has a single field and the one in Main has six, so the field count below tells which
  // of the two was really opened.
  other.CreateTable(tblLog, {{"ID_", ftInteger, 0, true}}, {{"", "ID_", ixPrimary | ixUnique}});
  const std::pair<const char*, bool> cases[] = {
      {"Main", false}, {"main", false}, {"", false}, {"Other", true}, {"/tmp", true}, {"..", true},
  };
  // The main name matches in any case, and an empty name means the main database; neither gives a
  // warning. "Other" is open in the session and still refused. Whatever the view asks for, the
  // load succeeds with Db.
  for (const auto& [name, warned] : cases) {
    TFilterTable table;
    table.SetDatabase(&other);   // a database the view cannot ask for
    table.SetDatabase(Db);
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    memo.WriteString("Table", "TableName", "Log");
    memo.WriteString("Table", "DatabaseName", name);
    ASSERT_TRUE(table.LoadFromIni(&memo, "", nullptr, 3)) << name;
    EXPECT_EQ(table.Database(), Db) << name;
    EXPECT_EQ(table.FieldCount(), 6) << name;
    EXPECT_EQ(HasWarning(table, "is not one of the program's databases"), warned) << name;
  }
}

TEST_F(SavedViewTest, BadInputOpensWhatIsValidAndSaysWhatItDropped) {
  // Each case is a view with one fault in it. It must still load and open, and the warning must
  // contain the given text; an empty text means that no warning is looked for.
  struct TCase {
    const char* Name;
    std::vector<const char*> Lines;
    const char* Warning;
  };
  const TCase cases[] = {
      {"index gone", {"[Table]", "TableName=Log", "IndexName=ByColour"}, "Index 'ByColour' no longer exists"},
      {"index field gone", {"[Table]", "TableName=Log", "IndexFieldNames=Owner_;Colour_"}, "Index field 'Colour_'"},
      {"sort field gone", {"[Table]", "TableName=Log", "[Sorts]", "Colour_=", "Owner_="}, "Sort field 'Colour_'"},
      {"text in a number",
       {"[Table]", "TableName=Log", "Range=1", "[Range]", "Amount_=abc=5", "Owner_=a=c"},
       "Range line 'Amount_=abc=5' does not fit"},
      {"range field gone", {"[Table]", "TableName=Log", "[Range]", "Colour_=a=b"}, "Range field 'Colour_'"},
      {"layout field gone",
       {"[Table]", "TableName=Log", "[Fields]", "Colour_=1=Colour", "Owner_=1=Person"},
       "Field 'Colour_' of the view's layout"},
      {"condition field gone",
       {"[Table]", "TableName=Log", "[Filters]", "Colour_.1=red"},
       "field 'Colour_' is ignored"},
      {"malformed condition",
       {"[Table]", "TableName=Log", "[Filters]", "Owner_.1=a", "[Filters.Detail]", "Owner_.1.Type=7"},
       "the condition is left out"},
      {"table type", {"[Table]", "TableName=Log", "TableType=99"}, "Table type 99 is unknown"},
      {"title count", {"[Table]", "TableName=Log", "TitleLines=2000000000", "TitleLine.0=T"}, ""},
  };
  for (const TCase& c : cases) {
    const std::string path = Folder.File("view.pkl");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const char* line : c.Lines) out << line << "\r\n";
    }
    const std::string before = ReadFile(path);
    TIniMemo memo(path);
    TFilterTable table;
    table.SetDatabase(Db);
    ASSERT_TRUE(table.LoadFromIni(&memo, "", nullptr, 3)) << c.Name;
    EXPECT_TRUE(table.Active()) << c.Name;
    if (*c.Warning) {
      EXPECT_TRUE(HasWarning(table, c.Warning)) << c.Name << ": " << table.ViewWarnings().Text();
    }
    // Nothing goes back to the file until the user saves.
    EXPECT_FALSE(memo.HasPendingWrites()) << c.Name;
    EXPECT_EQ(ReadFile(path), before) << c.Name;
  }
}

TEST_F(SavedViewTest, WhatADroppedPartLeavesBehind) {
  // One view with several faults, to see what remains. "abc" is no number, so the Amount_ range
  // goes and ID_=2=4 stays, leaving ids 2, 3 and 4: three records. The unknown index leaves no
  // index name, and the sorts shrink to Owner_.
  Load(Memo, {"[Table]", "TableName=Log", "IndexName=ByColour", "Range=1", "[Sorts]", "Colour_=", "Owner_=", "[Range]",
              "Amount_=abc=5", "ID_=2=4", "[Fields]", "Colour_=1=Colour", "Owner_=1=Person"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 3));
  EXPECT_EQ(Table.IndexName(), "");
  EXPECT_EQ(Table.Sorts(), TStringList{"Owner_"});
  EXPECT_EQ(Table.RangeLines(), TStringList{"ID_=2=4"});
  EXPECT_EQ(Table.RecordCount(), 3);
  // A layout naming a missing field resets the labels to their defaults.
  EXPECT_EQ(Table.FieldByName("Owner_").DisplayLabel(), "Person");
  // With a layout whose fields all exist, an unlisted field keeps its plain name as the label.
  // Here the missing Colour_ causes the reset, so the label is made from the name without its
  // underscore.
  EXPECT_EQ(Table.FieldByName("Amount_").DisplayLabel(), "Amount");
  EXPECT_TRUE(Table.FieldByName("Owner_").Visible());
}

// A malformed condition is left out with a warning naming it; the others are
// read, and a deeper follower of the dropped one moves up a level.
TEST_F(SavedViewTest, AMalformedConditionIsLeftOutAndTheOthersStand) {
  Load(Memo, {"[Table]", "TableName=Log", "[Filters]", "Owner_.1=a", "Amount_.2=5", "ID_.3=2", "Owner_.4=c",
              "[Filters.Detail]", "Amount_.2.Type=7", "Owner_.4.Level=2"});
  ASSERT_TRUE(Table.LoadFromIni(&Memo, "", nullptr, 3));
  const TFilterList& conditions = Table.FilterList();
  // ASSERT and not EXPECT, because the loop below runs to the count of the list and would read
  // past the three expected entries if there were more.
  ASSERT_EQ(conditions.Count(), 3) << Table.ViewWarnings().Text();
  // ID_ gives no level of its own and ends at 2, directly below the first Owner_ now that Amount_
  // is gone. The last condition asks for level 2 itself and keeps it.
  const std::vector<std::pair<std::string, int>> expected = {{"Owner_", 1}, {"ID_", 2}, {"Owner_", 2}};
  for (int i = 0; i < conditions.Count(); ++i) {
    EXPECT_EQ(conditions.Items(i).FieldName(), expected[size_t(i)].first) << i;
    EXPECT_EQ(conditions.Items(i).Level(), expected[size_t(i)].second) << i;
  }
  EXPECT_TRUE(HasWarning(Table, "Amount_.2")) << Table.ViewWarnings().Text();
  EXPECT_TRUE(HasWarning(Table, "the condition is left out")) << Table.ViewWarnings().Text();
}

// ---- Failures --------------------------------------------------------------------

TEST_F(SavedViewTest, FailuresRaiseTheViewMessages) {
  Table.SetTableName(tblLog);
  try {
    Table.SaveToIni(nullptr, "");
    FAIL();
  } catch (const EFilterTableError& e) {
    EXPECT_STREQ(e.what(), "Null ini file pointer.");
  }
  // A sort name the settings cannot hold as a key.
  TIniMemo file(Folder.File("list.pkl"));
  // An equals sign ends the key in a settings line, so this name could not be read back. The error
  // names the table, with the database name directly before it, and the file, separated by a
  // carriage return; the underlying reason is kept in Cause().
  Table.Sorts().Add("A=B");
  try {
    Table.SaveToIni(&file, "");
    FAIL();
  } catch (const EFilterTableError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to save table: MainLog\rFile: " + Folder.File("list.pkl"));
    EXPECT_FALSE(e.Cause().empty());
  }
  try {
    Table.LoadFromIni(nullptr, "", nullptr, 1);
    FAIL();
  } catch (const EFilterTableError& e) {
    EXPECT_STREQ(e.what(), "Unable to read table information: \rFile: ");
  }
  // Opening fails: the database is gone.
  Load(Memo, {"[Table]", "TableName=Log"});
  // A view naming an unknown table makes LoadFromIni return false, but a failure while opening is
  // thrown. Mode 3 is needed to reach that point. Afterwards the table is closed and still has the
  // name from the view.
  Db->Close();
  try {
    Table.LoadFromIni(&Memo, "", nullptr, 3);
    FAIL();
  } catch (const EFilterTableError& e) {
    EXPECT_STREQ(e.what(), "Unable to read table information: \rFile: ");
    EXPECT_FALSE(Table.Active());
    EXPECT_EQ(Table.TableName(), tblLog);
  }
}

}   // namespace
