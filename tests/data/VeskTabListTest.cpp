// The view tab list: adding and deleting tabs, the changed flags, and the tab
// settings loaded and saved in memory, memo-field and file stores, with bad
// counts and failures that must leave the old tabs in place.
#include "data/VeskTabList.h"

#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "engine/Database.h"

#include "DataTestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the CR LF pairs, so two reads can be compared byte for byte. A file that can't
// be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Labels(const TVeskTabList& list) {
  std::vector<std::string> labels;
  for (int i = 0; i < list.Count(); ++i) labels.push_back(list.GetTabName(i));
  return labels;
}

// Looks for a fragment, case-sensitively, so the tests don't hang on the full wording of a
// warning.
bool HasWarning(const TVeskTabList& list, const std::string& part) {
  for (const std::string& line : list.LoadWarnings())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The section names of a store's text, in order.
std::vector<std::string> Sections(const TIniMemo& memo) {
  std::vector<std::string> names;
  // For "[Tab1:Table]" the bracket is found at 11, so 10 characters are taken from position 1:
  // "Tab1:Table". Duplicate sections would be listed twice.
  for (const std::string& line : memo.Lines())
    if (!line.empty() && line[0] == '[') names.push_back(line.substr(1, line.find(']') - 1));
  return names;
}

// Gives each test a fresh folder and database holding the table Log with one record, a tab list
// bound to that database, and a store kept in memory. Tests that need a field or a file behind the
// store build their own TIniMemo.
class VeskTabListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main database name is global, so the old value is kept here and put back in TearDown;
    // otherwise later tests would run with "Main".
    FSavedMain = MainDatabaseName;
    MainDatabaseName = "Main";
    Db = &Session.OpenDatabase("Main", Folder.Path(), true);
    Db->CreateTable(tblLog,
                    {{"ID_", ftInteger, 0, true}, {"Title_", ftString, 20}, {"Owner_", ftString, 8}, {"Memo_", ftMemo}},
                    {{"", "ID_", ixPrimary | ixUnique}, {"Owner_Idx_", "Owner_;ID_", ixCaseInsensitive}});
    Db->ExecSQL("INSERT INTO Log (ID_, Title_, Owner_) VALUES (1, 'first', 'ann')", {});
    // Must come before the first AddTab, because new tables take their database from the list.
    List.SetDatabase(Db);
    Memo.SetNoFieldSync(true);
  }
  void TearDown() override {
    // The tabs go while the session and its database are still alive.
    List.Clear();
    // The hook is global too. One left set would go on acting on the tables of later tests.
    FiltTableNameHook = nullptr;
    MainDatabaseName = FSavedMain;
  }

  static void Load(TIniMemo& memo, std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\n";
    memo.LoadFromText(text);
  }

  // A tab over the work requests, sorted by owner, with a title.
  TFilterTable* AddViewTab(TVeskTabList& list, const std::string& label, const std::string& title) {
    // -1 is outside the valid positions and so appends. The list keeps the table; callers use the
    // pointer to adjust the view and don't free it.
    TFilterTable* table = list.AddTab(label, -1);
    table->SetTableName(tblLog);
    table->SetIndexName("Owner_Idx_");
    table->Sorts().Add("Title_");
    table->TitleLines().Add(title);
    return table;
  }

  // Members are destroyed in reverse order, so the list goes before the session, and the session
  // before the folder its files are in. Keep this order when adding members.
  TDataTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
  TVeskTabList List;
  TIniMemo Memo;
  std::string FSavedMain;
};

// ---- The list ----------------------------------------------------------------

TEST_F(VeskTabListTest, AddTabInsertsAtAPositionInRangeAndAppendsOtherwise) {
  struct TCase {
    int Position;
    std::vector<std::string> Labels;
  };
  // With three tabs, positions 0 to 3 are in range. 3 equals the count and puts X last, just as
  // the out-of-range values -1, 4 and 1000 do.
  const TCase cases[] = {
      {0, {"X", "A", "B", "C"}},  {1, {"A", "X", "B", "C"}}, {3, {"A", "B", "C", "X"}},
      {-1, {"A", "B", "C", "X"}}, {4, {"A", "B", "C", "X"}}, {1000, {"A", "B", "C", "X"}},
  };
  for (const TCase& c : cases) {
    TVeskTabList list;
    for (const char* label : {"A", "B", "C"}) list.AddTab(label, -1);
    list.AddTab("X", c.Position);
    EXPECT_EQ(Labels(list), c.Labels) << c.Position;
  }
}

TEST_F(VeskTabListTest, NewTablesGetTheDatabaseAndTheCreateHandlerBeforeJoining) {
  std::vector<int> countsSeen;
  List.OnCreateTable = [&](TFilterTable& table) {
    EXPECT_EQ(table.Database(), Db);
    // The count is taken inside the handler: 0 for the first table and 1 for the second shows that
    // a table is not yet in the list when its handler runs.
    countsSeen.push_back(List.Count());
  };
  TFilterTable* first = List.AddTab("One", 0);
  List.AddTab("Two", 5);
  EXPECT_EQ(countsSeen, (std::vector<int>{0, 1}));
  EXPECT_EQ(List.GetTable(0), first);
  EXPECT_EQ(List.Databasename(), "Main");
}

TEST_F(VeskTabListTest, OutOfRangeIndexesGiveNothingAndChangeNothing) {
  List.AddTab("Only", -1);
  // With one tab the valid index is 0, so -1 and 1 are the nearest misses on each side.
  for (int i : {-1, 1, 99}) {
    EXPECT_EQ(List.GetTable(i), nullptr) << i;
    EXPECT_EQ(List.GetTabName(i), "") << i;
    List.DeleteTab(i);
  }
  EXPECT_EQ(List.Count(), 1);
}

TEST_F(VeskTabListTest, DeleteTabClosesAndRemovesOnlyThatTab) {
  AddViewTab(List, "A", "a");
  TFilterTable* b = AddViewTab(List, "B", "b");
  TFilterTable* c = AddViewTab(List, "C", "c");
  // Opened so that the deletion meets an active table, not just a closed one.
  b->Open();
  List.DeleteTab(1);
  EXPECT_EQ(Labels(List), (std::vector<std::string>{"A", "C"}));
  // The same pointer, now at index 1 instead of 2: the tables behind a deleted tab move up and are
  // not rebuilt.
  EXPECT_EQ(List.GetTable(1), c);
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
}

TEST_F(VeskTabListTest, OnlyTheFirstSecondAndFifthViewFlagsCount) {
  // Indexed by flag number, so a larger ViewChangedFlagCount needs more entries here.
  const bool counts[] = {true, true, false, false, true};
  for (int flag = 0; flag < TFilterTable::ViewChangedFlagCount; ++flag) {
    TVeskTabList list;
    list.AddTab("A", -1);
    // The flag is set on the second tab, so a check that looked at the first one alone would miss
    // it.
    list.AddTab("B", -1)->SetViewChanged(flag, true);
    EXPECT_EQ(list.IsModified(), counts[flag]) << flag;
    list.ClearModified();
    EXPECT_FALSE(list.IsModified()) << flag;
    // Flags 0, 1 and 4 are cleared. Flags 2 and 3 don't make the list modified, and ClearModified
    // leaves them set.
    EXPECT_EQ(list.GetTable(1)->ViewChanged(flag), !counts[flag]) << "ClearModified leaves flag " << flag;
  }
}

// ---- Loading ---------------------------------------------------------------------

TEST_F(VeskTabListTest, LoadReadsTabsInKeyOrderWithTheirCountAndLabels) {
  struct TCase {
    const char* Name;
    std::vector<const char*> Lines;
    bool Result;
    std::vector<std::string> Labels;
    const char* Warning;   // part of a load warning, or null
  };
  // Count decides how many tabs are read, not the labels. Count=3 with two labels gives a third
  // tab named after its key, "Tab3". Count=1000000000 stops at the two tabs the text has and adds
  // a warning. "1x" is refused whole rather than read as 1, and 99999999999, too large for a
  // 32-bit int, is reported like a word.
  const std::vector<TCase> cases = {
      {"no Tabs section", {"[Other]", "A=1"}, false, {}, nullptr},
      {"count 0", {"[Tabs]", "Tab1=A", "Count=0", "[Tab1:Table]", "TableName=Log"}, false, {}, nullptr},
      {"missing third label",
       {"[Tabs]", "Tab1=A", "Tab2=B", "Count=3", "[Tab1:Table]", "TableName=Log", "[Tab2:Table]", "TableName=Log",
        "[Tab3:Table]", "TableName=Log"},
       true,
       {"A", "B", "Tab3"},
       nullptr},
      {"positions ignored",
       {"[Tabs]", "Tab1=First", "Tab1.Position=1", "Tab2=Second", "Tab2.Position=0", "Count=2", "[Tab1:Table]",
        "TableName=Log", "[Tab2:Table]", "TableName=Log"},
       true,
       {"First", "Second"},
       nullptr},
      {"negative count", {"[Tabs]", "Tab1=A", "Count=-2", "[Tab1:Table]", "TableName=Log"}, false, {}, "negative"},
      {"count not a number",
       {"[Tabs]", "Tab1=A", "Count=two", "[Tab1:Table]", "TableName=Log"},
       false,
       {},
       "not a number"},
      {"count with trailing text", {"[Tabs]", "Tab1=A", "Count=1x"}, false, {}, "not a number"},
      {"count beyond the text",
       {"[Tabs]", "Tab1=A", "Tab2=B", "Count=1000000000", "[Tab1:Table]", "TableName=Log", "[Tab2:Sorts]", "Title_="},
       true,
       {"A", "B"},
       "goes beyond"},
      {"count beyond int",
       {"[Tabs]", "Tab1=A", "Count=99999999999", "[Tab1:Table]", "TableName=Log"},
       false,
       {},
       "not a number"},
  };
  for (const TCase& c : cases) {
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    std::string text;
    for (const char* line : c.Lines) text += std::string(line) + "\n";
    memo.LoadFromText(text);
    // Taken from the store after it has parsed the text, so a difference found later can come only
    // from the load.
    const std::string before = memo.SaveToText();
    TVeskTabList list;
    list.SetDatabase(Db);
    EXPECT_EQ(list.LoadFromIniMemo(memo), c.Result) << c.Name;
    EXPECT_EQ(Labels(list), c.Labels) << c.Name;
    if (c.Warning) {
      EXPECT_TRUE(HasWarning(list, c.Warning)) << c.Name << "\n" << list.LoadWarnings().Text();
    }
    EXPECT_EQ(memo.SaveToText(), before) << c.Name << ": loading never writes";
  }
}

TEST_F(VeskTabListTest, LoadReadsTheViewButNeitherTheLayoutNorOpensTheTable) {
  Load(Memo, {"[Tabs]", "Tab1=Mine", "Count=1", "[Tab1:Table]", "TableName=Log", "IndexName=Owner_Idx_", "TitleLines=1",
              "TitleLine.0=My requests", "[Tab1:Sorts]", "Title_=", "[Tab1:Fields]", "Title_=1=Subject"});
  ASSERT_TRUE(List.LoadFromIniMemo(Memo));
  TFilterTable* table = List.GetTable(0);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->TableName(), tblLog);
  EXPECT_EQ(table->IndexName(), "Owner_Idx_");
  // The sort is stored as a key with an empty value, "Title_=", and comes back as the bare field
  // name.
  EXPECT_EQ(table->Sorts(), TStringList{"Title_"});
  EXPECT_EQ(GetTitle(table), "My requests");
  // The text above does hold a [Tab1:Fields] section, so this shows that it is passed over, not
  // merely absent.
  EXPECT_FALSE(table->HasFieldLayout());
}

TEST_F(VeskTabListTest, AViewThatCannotBeReadKeepsTheTabsTheListHad) {
  AddViewTab(List, "Old", "old");
  TFilterTable* old = List.GetTable(0);
  // Lets the first tab load and fails on the second, so the load breaks off with one new view
  // already read. The runtime_error reaches the caller as an EFilterTableError.
  FiltTableNameHook = [](TFilterTable& table) {
    if (table.TableName() == "Trap") throw std::runtime_error("cannot read");
  };
  Load(Memo,
       {"[Tabs]", "Tab1=A", "Tab2=B", "Count=2", "[Tab1:Table]", "TableName=Log", "[Tab2:Table]", "TableName=Trap"});
  EXPECT_THROW(List.LoadFromIniMemo(Memo), EFilterTableError);
  EXPECT_EQ(Labels(List), std::vector<std::string>{"Old"});
  // The very same table object, not a copy with the same label.
  EXPECT_EQ(List.GetTable(0), old);
}

// ---- Saving ------------------------------------------------------------------------

TEST_F(VeskTabListTest, SavedTabsLoadBackAsTheyWere) {
  TFilterTable* a = AddViewTab(List, "Mine", "My requests");
  a->FilterList().AddValue("Owner_", "ann");
  TStringList range{"Owner_=ann=bob"};
  a->SetRangeLines(&range);
  a->SetRangeActive(true);
  // The label holds "=", which also parts key from value in the store, and quotes, so it would
  // come back cut or changed if the value weren't kept whole.
  AddViewTab(List, "Line=and \"quotes\"", "Everything");
  List.SaveToIniMemo(Memo);

  TStringList keys;
  Memo.ReadSection("Tabs", keys);
  // The order matters to this check: each label is followed by its position, and Count comes last.
  EXPECT_EQ(keys, (TStringList{"Tab1", "Tab1.Position", "Tab2", "Tab2.Position", "Count"}));
  // Keys are numbered from 1 but positions from 0, so Tab2 is at position 1. Loading ignores these
  // positions and goes by key number.
  EXPECT_EQ(Memo.ReadInteger("Tabs", "Tab2.Position", -1), 1);
  for (const std::string& section : Sections(Memo)) EXPECT_EQ(section.find(":Fields"), std::string::npos) << section;
  EXPECT_EQ(a->IniOptions(), TFiltSortIniOptions(excludeFields));

  TVeskTabList copy;
  copy.SetDatabase(Db);
  ASSERT_TRUE(copy.LoadFromIniMemo(Memo));
  EXPECT_EQ(Labels(copy), (std::vector<std::string>{"Mine", "Line=and \"quotes\""}));
  EXPECT_EQ(GetTitle(copy.GetTable(0)), "My requests");
  EXPECT_EQ(copy.GetTable(0)->FilterList().Count(), 1);
  EXPECT_EQ(copy.GetTable(0)->RangeLines(), range);
  EXPECT_EQ(copy.GetTable(1)->Sorts(), TStringList{"Title_"});
}

// A tab's own columns go with the tab: saved under its number, read back, and
// gone with it; a tab without them writes nothing of them.
TEST_F(VeskTabListTest, EachTabKeepsItsOwnColumns) {
  // The store starts with three tabs and the list has two, so the save must also clear away
  // [Tab3:Columns], which no current tab would overwrite.
  Load(Memo, {"[Tabs]", "Tab1=1", "Tab2=2", "Tab3=3", "Count=3", "[Tab1:Table]", "TableName=Log", "[Tab3:Columns]",
              "Stale=-1"});
  AddViewTab(List, "Mine", "one");
  AddViewTab(List, "All", "two");
  List.SetTabColumns(0, {"ID_", "Owner_", "Title_"});
  List.SetTabColumns(1, {"ID_", "Title_"});
  List.SetTabColumns(2, {"ID_"});   // no such tab: nothing
  EXPECT_EQ(List.GetTabColumns(2), std::vector<std::string>{});
  List.SaveToIniMemo(Memo);

  TStringList keys;
  Memo.ReadSection("Tab1:Columns", keys);
  // Column names are the keys of the section, and their order is the order of the columns.
  EXPECT_EQ(keys, (TStringList{"ID_", "Owner_", "Title_"}));
  EXPECT_FALSE(Memo.SectionExists("Tab3:Columns"));
  for (const std::string& section : Sections(Memo)) EXPECT_EQ(section.find(":Fields"), std::string::npos) << section;

  TVeskTabList copy;
  copy.SetDatabase(Db);
  ASSERT_TRUE(copy.LoadFromIniMemo(Memo));
  EXPECT_EQ(copy.GetTabColumns(0), (std::vector<std::string>{"ID_", "Owner_", "Title_"}));
  EXPECT_EQ(copy.GetTabColumns(1), (std::vector<std::string>{"ID_", "Title_"}));

  // The first tab goes back to the defaults, the second one is deleted.
  copy.SetTabColumns(0, {});
  copy.DeleteTab(1);
  // One tab is saved over two. The first has no columns any more and the second is gone, so
  // neither section may survive.
  copy.SaveToIniMemo(Memo);
  EXPECT_FALSE(Memo.SectionExists("Tab1:Columns"));
  EXPECT_FALSE(Memo.SectionExists("Tab2:Columns"));
  // List still has columns on its first tab from before, so the empty result below also shows that
  // loading replaces the old tabs with their columns.
  ASSERT_TRUE(List.LoadFromIniMemo(Memo));
  EXPECT_EQ(List.GetTabColumns(0), std::vector<std::string>{});
}

TEST_F(VeskTabListTest, SavingTwoTabsOverFiveErasesTheOthersAndKeepsOtherSections) {
  // Tab1 carries sections that the new first tab won't write, Fields and Filters.Detail. Tab
  // numbers are reused, so whatever stayed behind would be taken for part of the new tab.
  Load(Memo, {"[Before]",
              "A=1",
              "",
              "",
              "[Tabs]",
              "Tab1=1",
              "Tab2=2",
              "Tab3=3",
              "Tab4=4",
              "Tab5=5",
              "Count=5",
              "[Tab1:Table]",
              "TableName=Log",
              "[Tab1:Fields]",
              "Title_=1=Subject",
              "[Tab1:Filters.Detail]",
              "Stale=1",
              "[Tab3:Table]",
              "TableName=Log",
              "[Tab4:Sorts]",
              "Title_=",
              "[Tab5:Range]",
              "ID_=1=2",
              "[After]",
              "B=2"});
  AddViewTab(List, "New1", "one");
  AddViewTab(List, "New2", "two");
  List.SaveToIniMemo(Memo);

  EXPECT_EQ(Memo.ReadInteger("Tabs", "Count", -1), 2);
  // The default "none" tells a key that is gone from one that is there with an empty value.
  EXPECT_EQ(Memo.ReadString("Tabs", "Tab3", "none"), "none");
  const std::vector<std::string> sections = Sections(Memo);
  // An ASSERT, because the lines below index the first three entries and would read past the end
  // of a shorter list.
  ASSERT_GE(sections.size(), 3u);
  EXPECT_EQ(sections[0], "Before");
  EXPECT_EQ(sections[1], "After");
  EXPECT_EQ(sections[2], "Tabs");   // the tab settings follow the other sections
  for (const char* gone : {"Tab1:Fields", "Tab1:Filters.Detail", "Tab3:Table", "Tab4:Sorts", "Tab5:Range"})
    EXPECT_FALSE(Memo.SectionExists(gone)) << gone;
  EXPECT_EQ(Memo.ReadString("Before", "A", ""), "1");
  EXPECT_EQ(Memo.ReadString("After", "B", ""), "2");
  EXPECT_EQ(Memo.ReadString("Tab2:Table", "TitleLine.0", ""), "two");
  // Runs of blank lines shrink to one.
  for (int i = 1; i < Memo.Lines().Count(); ++i)
    EXPECT_FALSE(Memo.Lines()[i].empty() && Memo.Lines()[i - 1].empty()) << i << "\n" << Memo.SaveToText();
}

TEST_F(VeskTabListTest, AViewThatCannotBeWrittenLeavesTheStoreAsItWas) {
  Load(Memo,
       {"[Tabs]", "Tab1=Old", "Count=1", "[Tab1:Table]", "TableName=Log", "TitleLines=1", "TitleLine.0=old view"});
  const std::string before = Memo.SaveToText();
  AddViewTab(List, "Good", "good");
  // The good tab comes first, so the failure strikes when one view has already been dealt with. A
  // save that wrote as it went would leave a mix of old and new.
  AddViewTab(List, "Bad", "bad")->Sorts().Add("bad=name");   // a key the store refuses
  EXPECT_THROW(List.SaveToIniMemo(Memo), EFilterTableError);
  EXPECT_EQ(Memo.SaveToText(), before);
  // Loads the store again to show that the old tabs are still usable, not just that the text is
  // equal.
  TVeskTabList check;
  check.SetDatabase(Db);
  ASSERT_TRUE(check.LoadFromIniMemo(Memo));
  EXPECT_EQ(Labels(check), std::vector<std::string>{"Old"});
}

TEST_F(VeskTabListTest, AMemoFieldIsReadBeforeAndWrittenAfterOnlyWhenAllViewsAreWritten) {
  TTable people(Db);
  people.SetTableName(tblLog);
  people.Open();
  // The record must be in edit for its fields to take a value. It stays so until Post, and the
  // saves up to there rely on it.
  people.Edit();
  TField& field = people.FieldByName("Memo_");
  field.SetAsString("[Tabs]\r\nTab1=Old\r\nCount=1\r\n[Tab1:Table]\r\nTableName=Log\r\n");
  TIniMemo memo;
  memo.SetMemoField(&field);
  // This read makes the store take in the field's text before the field is changed behind its back
  // below.
  ASSERT_EQ(memo.ReadString("Tabs", "Tab1", ""), "Old");
  // Another part of the program writes a section of its own meanwhile.
  field.SetAsString(field.AsString() + "[Other]\r\nKeep=1\r\n");

  AddViewTab(List, "Good", "good");
  TFilterTable* bad = AddViewTab(List, "Bad", "bad");
  bad->Sorts().Add("bad=name");
  // Both sides are recorded, since a failed save may change neither the field nor the store's own
  // text.
  const std::string fieldBefore = field.AsString();
  const std::string memoBefore = memo.SaveToText();
  EXPECT_THROW(List.SaveToIniMemo(memo), EFilterTableError);
  EXPECT_EQ(field.AsString(), fieldBefore);
  EXPECT_EQ(memo.SaveToText(), memoBefore);

  // Removes the refused key, and Title_ with it, so the same tab can now be written.
  bad->Sorts().Clear();
  List.SaveToIniMemo(memo);
  EXPECT_EQ(memo.SaveToText(), field.AsString());
  // A second store, not tied to the field, parses the field's text by itself, so the checks see
  // what was really written there.
  TIniMemo stored;
  stored.SetNoFieldSync(true);
  stored.LoadFromText(field.AsString());
  // Keep was added after the store's first read. It survives only because the save reads the field
  // again before writing.
  EXPECT_EQ(stored.ReadString("Other", "Keep", ""), "1");
  EXPECT_EQ(stored.ReadString("Tabs", "Tab2", ""), "Bad");
  EXPECT_EQ(stored.ReadInteger("Tabs", "Count", 0), 2);
  people.Post();

  // A field that cannot take the text (its record is not in edit) leaves the
  // store's text as it was.
  const std::string saved = memo.SaveToText();
  // Changes the list first, so a save that did get through would show as a different text.
  List.DeleteTab(0);
  EXPECT_ANY_THROW(List.SaveToIniMemo(memo));
  EXPECT_EQ(memo.SaveToText(), saved);
  EXPECT_EQ(field.AsString(), saved);
}

TEST_F(VeskTabListTest, AFileStoreKeepsOtherProgramsWritesAndIsUntouchedByAFailure) {
  const std::string path = Folder.File("User.pkp");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[Tabs]\r\nTab1=Old\r\nTab2=Older\r\nCount=2\r\n[Tab1:Table]\r\nTableName=Log\r\n"
           "[Tab2:Sorts]\r\nTitle_=\r\n";
  }
  TIniMemo memo(path);
  TVeskTabList loaded;
  loaded.SetDatabase(Db);
  // Loading makes this store read the file now, so its text is out of date once the other store
  // has written.
  ASSERT_TRUE(loaded.LoadFromIniMemo(memo));
  {
    TIniMemo other(path);
    other.WriteString("Other", "Keep", "1");
  }

  AddViewTab(List, "Good", "good");
  AddViewTab(List, "Bad", "bad")->Sorts().Add("bad=name");
  // Taken after the other store's write, so the failed save must leave that section in the file as
  // well.
  const std::string before = ReadFile(path);
  EXPECT_THROW(List.SaveToIniMemo(memo), EFilterTableError);
  EXPECT_EQ(ReadFile(path), before);

  // Takes out the tab with the refused key (index 1), leaving one tab to save over the file's two.
  List.DeleteTab(1);
  List.SaveToIniMemo(memo);
  // A new store on the same path reads from disk, so nothing held by the saving store can hide a
  // missing write.
  TIniMemo check(path);
  EXPECT_EQ(check.ReadString("Other", "Keep", ""), "1");
  EXPECT_EQ(check.ReadInteger("Tabs", "Count", 0), 1);
  EXPECT_EQ(check.ReadString("Tabs", "Tab1", ""), "Good");
  EXPECT_EQ(check.ReadString("Tabs", "Tab2", "none"), "none");
  EXPECT_FALSE(check.SectionExists("Tab2:Sorts"));
  EXPECT_EQ(check.ReadString("Tab1:Table", "TitleLine.0", ""), "good");
  TVeskTabList again;
  again.SetDatabase(Db);
  ASSERT_TRUE(again.LoadFromIniMemo(check));
  EXPECT_EQ(Labels(again), std::vector<std::string>{"Good"});
}

TEST_F(VeskTabListTest, EraseNeedsACount) {
  Load(Memo, {"[Tabs]", "Tab1=A", "[Tab1:Table]", "TableName=Log"});
  // Erasing goes by Count. Without that key nothing is removed, not even [Tabs] itself.
  List.EraseFromIniMemo(Memo);
  EXPECT_TRUE(Memo.SectionExists("Tabs"));
  EXPECT_TRUE(Memo.SectionExists("Tab1:Table"));
  Load(Memo, {"[Tabs]", "Tab1=A", "Count=1", "[Tab1:Table]", "TableName=Log", "[Tab1:Filters]", "X=1"});
  List.EraseFromIniMemo(Memo);
  // With Count=1, [Tabs] and both Tab1 sections go, and the text held no others.
  EXPECT_TRUE(Sections(Memo).empty());
}

}   // namespace
