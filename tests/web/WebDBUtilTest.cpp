// The web's additions to the shared data units: key lists in a settings
// store bound to a memo field or not, field pick lists, detail rows of a
// master, the rules' required and default checks, and picture paths of
// detail documents.
#include "web/WebDBUtil.h"

#include "../data/DataTestFolder.h"

#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Fixture giving each test a fresh folder and database with four tables. People holds one record
// with stored settings, Items is created without records, and Master and Detail share the ID
// column. The texts and row counts set here are what the tests compare against.
class WebDBUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    Db = &Session.OpenDatabase("Main", Folder.File(""), true);
    Db->CreateTable("People", {{"ID", ftInteger, 0, true, 1}, {"Settings", ftMemo, 0, false, 2}},
                    {{"", "ID", ixPrimary}});
    Db->ExecSQL("INSERT INTO People (ID, Settings) VALUES (1, ?)", {"[Columns]\r\nOld=-1\r\n[Other]\r\nA=1\r\n"});
    // Items gets a field named after the first entry of LayoutChoices, so the pick-list test can
    // show that such a field depends on the list passed in.
    Choice = LayoutChoices[0];
    Db->CreateTable("Items",
                    {{"ID", ftInteger, 0, true, 1},
                     {"Summary", ftString, 40, false, 2},
                     {"Owner", ftString, 10, false, 3},
                     {"Notes", ftMemo, 0, false, 4},
                     {Choice, ftString, 20, false, 5}},
                    {{"", "ID", ixPrimary}});
    Db->CreateTable("Master", {{"ID", ftInteger, 0, true, 1}}, {{"", "ID", ixPrimary}});
    Db->CreateTable("Detail",
                    {{"ID", ftInteger, 0, true, 1}, {"N", ftInteger, 0, true, 2}, {"Text", ftString, 20, false, 3}},
                    {{"", "ID;N", ixPrimary}});
    Db->ExecSQL("INSERT INTO Master (ID) VALUES (1), (2), (3)");
    // Master 1 has two detail rows, master 2 has one and master 3 has none, which gives OpenDetail
    // an empty result to handle.
    Db->ExecSQL("INSERT INTO Detail (ID, N, Text) VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c')");
    People = Open("People");
    Items = Open("Items");
  }

  std::unique_ptr<TTable> Open(const std::string& name) {
    auto table = std::make_unique<TTable>(Db);
    table->SetTableName(name);
    table->Open();
    return table;
  }
  // Reads the current record of People. The table has a single record, so this is the row with ID
  // 1.
  TField& Settings() { return People->FieldByName("Settings"); }
  // Returns the key names of a section in stored order, without their values: "Old=-1" yields
  // "Old".
  static TStringList Keys(TIniMemo& store, const std::string& section) {
    TStringList keys;
    store.ReadSection(section, keys);
    return keys;
  }

  // Members are destroyed in reverse order, so the tables go before the session, and the session
  // before the folder that holds its files. Keep this order when adding members.
  TDataTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
  std::string Choice;
  std::unique_ptr<TTable> People, Items;
};

}   // namespace

// ---- Settings store ---------------------------------------------------------

TEST_F(WebDBUtil, ReadSectionDefaultGivesTheDefaultsForAnEmptySection) {
  TIniMemo store;
  // Three situations in one text: Full has keys, Empty has a heading but no keys, and Missing is
  // not there. Next follows Empty directly, so reading past a heading would wrongly return X.
  store.LoadFromText("[Full]\r\nB=-1\r\nA=-1\r\n[Empty]\r\n[Next]\r\nX=1\r\n");
  const TStringList defaults{"One", "Two"};
  // The old entry shows that the result replaces the list's contents instead of being appended.
  TStringList list{"stale"};
  // The lower-case name must still find [Full], and B stays before A because the order is that of
  // the text, not alphabetical.
  ReadSectionDefault(store, list, defaults, "full");
  EXPECT_EQ(list, (TStringList{"B", "A"}));
  for (const std::string section : {"Empty", "Missing"}) {
    ReadSectionDefault(store, list, defaults, section);
    EXPECT_EQ(list, defaults) << section;
  }
}

TEST_F(WebDBUtil, WriteSectionKeysReloadsTheBoundFieldAndSavesItBack) {
  TIniMemo store;
  store.SetMemoField(&Settings());
  // This read makes the store hold the record's first text, with A=1, before the record changes
  // behind its back.
  EXPECT_EQ(Keys(store, "Columns"), (TStringList{"Old"}));   // loaded before another change
  People->Edit();
  Settings().SetAsString("[Columns]\r\nOld=-1\r\n[Other]\r\nA=2\r\n");   // the page's own change of the record
  // The store must take in the field's current text before replacing the section. Writing from its
  // older lines would put A=1 back over the A=2 just set.
  WriteSectionKeys(store, TStringList{"Summary", "Owner", "Status"}, "Columns");
  People->Post();

  // A second store reads the field afresh, so the checks see what was saved and not what the first
  // store keeps in memory.
  TIniMemo saved;
  saved.LoadFromField(Settings());
  EXPECT_EQ(Keys(saved, "Columns"), (TStringList{"Summary", "Owner", "Status"}));
  // Each key is written with the value -1. The fallback of 0 would show up if the key were absent.
  EXPECT_EQ(saved.ReadInteger("Columns", "Owner", 0), -1);
  EXPECT_EQ(saved.ReadString("Other", "A", ""), "2");   // the reload kept the record's change
  EXPECT_EQ(Keys(store, "Columns"), Keys(saved, "Columns"));

  // An empty list changes nothing, not even a stale store.
  People->Edit();
  // The store still holds Summary, Owner and Status at this point, so any write from it would
  // replace Kept and fail the comparison of the whole text.
  Settings().SetAsString("[Columns]\r\nKept=-1\r\n");
  WriteSectionKeys(store, TStringList{}, "Columns");
  People->Post();
  EXPECT_EQ(Settings().AsString(), "[Columns]\r\nKept=-1\r\n");
}

TEST_F(WebDBUtil, WriteSectionKeysOnUnboundStores) {
  TIniMemo memory;
  memory.LoadFromText("[Columns]\r\nOld=-1\r\n[Other]\r\nA=1\r\n");
  // With no field bound, only the lines in memory change. The section name matches in any case,
  // Old is dropped, and the neighbouring section keeps its value.
  WriteSectionKeys(memory, TStringList{"B", "A"}, "columns");
  EXPECT_EQ(Keys(memory, "Columns"), (TStringList{"B", "A"}));
  EXPECT_EQ(memory.ReadString("Other", "A", ""), "1");

  const std::string fileName = Folder.File("Settings.ini");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // store opens the file.
  std::ofstream(fileName) << "[Columns]\nOld=-1\n";
  {
    // The inner block ends the store's life before the file is read back, so the check also covers
    // anything written on destruction.
    TIniMemo file(fileName);
    WriteSectionKeys(file, TStringList{"Title"}, "Columns");
  }
  std::stringstream text;
  text << std::ifstream(fileName).rdbuf();
  EXPECT_EQ(text.str(), "[Columns]\nTitle=-1\n");
}

TEST_F(WebDBUtil, ClearEmptiesTheLinesAndTheBoundField) {
  TIniMemo bound;
  bound.SetMemoField(&Settings());
  // Reading a section first gives the store loaded lines, so clearing has to empty both them and
  // the field.
  EXPECT_TRUE(bound.SectionExists("Other"));
  People->Edit();
  // The record is put into edit mode first because clearing a bound store also changes its field.
  ClearIniMemo(bound);
  People->Post();
  EXPECT_EQ(Settings().AsString(), "");
  EXPECT_TRUE(bound.Lines().Empty());

  TIniMemo memory;
  memory.LoadFromText("[A]\r\nB=1\r\n");
  ClearIniMemo(memory);
  EXPECT_TRUE(memory.Lines().Empty());
  EXPECT_FALSE(memory.SectionExists("A"));
}

// ---- Datasets ---------------------------------------------------------------

TEST_F(WebDBUtil, FieldVisibilityAndPickLists) {
  // Hides Summary and Notes, at positions 1 and 3. The listing cases below rely on
  // AllFieldsVisible showing them again, since a hidden field is not listable.
  for (int i = 0; i < Items->FieldCount(); ++i) Items->Fields(i).SetVisible(i % 2 == 0);
  AllFieldsVisible(*Items);
  for (int i = 0; i < Items->FieldCount(); ++i) EXPECT_TRUE(Items->Fields(i).Visible()) << i;

  EXPECT_EQ(CheckBoxFields.Count(), 9);
  for (const std::string& name : CheckBoxFields) {
    EXPECT_TRUE(IsCheckBoxField(name)) << name;
    EXPECT_TRUE(IsCheckBoxField(UpperCase(name))) << name;
  }
  EXPECT_FALSE(IsCheckBoxField("Summary"));
  EXPECT_FALSE(IsCheckBoxField(""));

  const TStringList none;
  // The name is lower-cased to show that the list is searched without regard to case.
  const TStringList withChoice{LowerCase(Choice)};
  struct TCase {
    std::string Field;
    const TStringList* List;
    int SizeLimit;
    bool Listable;
  };
  // Summary is 40 wide, so a limit of 40 admits it and 39 does not. A limit of -1 ignores width
  // but still leaves out the memo Notes, which -2 admits. An unknown field gives false instead of
  // an exception, and the Choice field is listable only when the list names it.
  const TCase cases[] = {
      {"Summary", &none, -1, true},    {"summary", &none, 40, true}, {"Summary", &none, 39, false},
      {"Notes", &none, -2, true},      {"Notes", &none, -1, false},  {"Missing", &none, -1, false},
      {Choice, &withChoice, -1, true}, {Choice, &none, -1, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsListableFieldByName(*Items, c.Field, *c.List, c.SizeLimit), c.Listable)
        << c.Field << " " << c.SizeLimit;
  HideField(*Items, "Summary");
  EXPECT_FALSE(IsListableFieldByName(*Items, "Summary", none, -1));
}

TEST_F(WebDBUtil, OpenDetailShowsTheRowsOfTheMastersRecord) {
  auto master = Open("Master");
  TTable detail(Db);
  detail.SetTableName("Detail");   // closed: opened by the call
  TQuery query(Db);
  query.SetSQL("SELECT Text FROM Detail WHERE ID = :ID ORDER BY N");
  const struct {
    int Id;
    int Rows;
    std::string First;
  } cases[] = {{1, 2, "a"}, {2, 1, "c"}, {3, 0, ""}};
  // The same detail and query serve each master in turn. From the second pass on they are already
  // open, so the call must replace the earlier restriction rather than keep it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    ASSERT_TRUE(master->Locate("ID", {c.Id}));
    bool rangeSet = false;
    OpenDetail(*master, detail, rangeSet);
    EXPECT_TRUE(rangeSet);
    EXPECT_TRUE(detail.HasRange());
    EXPECT_EQ(detail.RecordCount(), c.Rows);
    // For master 3 the detail is empty, and a field of an empty dataset reads as an empty string.
    EXPECT_EQ(detail.FieldByName("Text").AsString(), c.First);

    bool queryFlag = false;
    OpenDetail(*master, query, queryFlag);
    // The flag reports a range set on a table. A query is restricted through its :ID parameter,
    // filled from the master's field, so the flag stays false.
    EXPECT_FALSE(queryFlag);
    EXPECT_EQ(query.RecordCount(), c.Rows);
    EXPECT_EQ(query.FieldByName("Text").AsString(), c.First);
  }

  // A detail that follows its master is left to the link.
  TTable linked(Db);
  linked.SetTableName("Detail");
  linked.SetMasterSource(master.get(), "ID");
  linked.Open();
  bool rangeSet = false;
  OpenDetail(*master, linked, rangeSet);
  EXPECT_FALSE(rangeSet);
  EXPECT_FALSE(linked.HasRange());

  TQuery noParameter(Db);
  noParameter.SetSQL("SELECT * FROM Detail");
  // Without a parameter nothing ties the query to the master, so the call throws instead of
  // showing the rows of every master.
  EXPECT_THROW(OpenDetail(*master, noParameter, rangeSet), std::invalid_argument);
}

// ---- Field rules --------------------------------------------------------------

TEST_F(WebDBUtil, RequiredChecksAndDefaultsOfRules) {
  TTableRules rules;
  rules.SetTableName("Items");
  // This rule comes first and is always required, so the check must pass over it to reach Summary.
  rules.Ensure("Gone").Required = rqAlways;   // a rule for a field the dataset lacks
  TFieldRule& summary = rules.Ensure("Summary");
  summary.Required = rqAlways;
  TFieldRule& owner = rules.Ensure("Owner");
  owner.Required = rqConditional;
  owner.Requirements.push_back({0, "Summary", ""});   // when Summary is not blank
  owner.Default = "ANN";
  owner.LookupTab = "People";
  Items->FieldByName("Summary").SetDisplayLabel("Short summary");
  Items->Insert();
  Items->FieldByName("ID").SetAsInteger(1);

  // The required-always message whatever the field holds; none for other rules.
  EXPECT_EQ(RequiredMessage(rules, Items->FieldByName("Summary")), "The Short summary field is required.");
  EXPECT_EQ(RequiredMessage(rules, Items->FieldByName("Owner")), "");
  EXPECT_EQ(RequiredMessage(rules, Items->FieldByName("Notes")), "");

  std::string message = "stale";
  // Summary is blank, so its own rule fails, while Owner's condition is not yet met. The returned
  // pointer is the dataset's own field object.
  EXPECT_EQ(FirstRequiredFailure(rules, *Items, message), &Items->FieldByName("Summary"));
  EXPECT_EQ(message, "The 'Short summary' field is required.");
  Items->FieldByName("Summary").SetAsString("Printer jams");
  EXPECT_EQ(RequiredMessage(rules, Items->FieldByName("Summary")), "The Short summary field is required.");
  // Filling Summary switches Owner's condition on. Owner is still blank here, which also shows
  // that neither inserting nor checking fills in the rule's default "ANN".
  EXPECT_EQ(FirstRequiredFailure(rules, *Items, message), &Items->FieldByName("Owner"));
  EXPECT_NE(message.find("'Owner' field is required when"), std::string::npos) << message;
  Items->FieldByName("Owner").SetAsString("ANN");
  EXPECT_EQ(FirstRequiredFailure(rules, *Items, message), nullptr);
  // Success clears the message, so no text from the earlier failure is left behind.
  EXPECT_EQ(message, "");
  Items->Cancel();

  EXPECT_TRUE(HasLookupTable(rules, "owner"));
  // A rule without a lookup table and a field without a rule give the same answer, here and for
  // the defaults below.
  EXPECT_FALSE(HasLookupTable(rules, "Summary"));
  EXPECT_FALSE(HasLookupTable(rules, "Notes"));
  EXPECT_EQ(RuleDefault(rules, "OWNER"), "ANN");
  EXPECT_EQ(RuleDefault(rules, "Summary"), "");
  EXPECT_EQ(RuleDefault(rules, "Notes"), "");
}

// ---- Detail documents ------------------------------------------------------------

TEST(WebDBUtilImages, RewriteImagePathsPrefixesLocalPictures) {
  struct TCase {
    TStringList Lines, Expected;
  };
  // A bare name gets the prefix, while values starting with http, https or www in any case stay as
  // they are. Each picture on a line is judged separately. In the split tag, three lines are
  // joined with single spaces, so five lines in become three out.
  const TCase cases[] = {
      {{"<p><img src=\"logo.gif\"></p>"}, {"<p><img src=\"../images/logo.gif\"></p>"}},
      {{"<IMG SRC=\"http://example.com/a.gif\">", "<img src=\"WWW.example.com/a.gif\">",
        "<img src=\"https://example.com/a.gif\">"},
       {"<IMG SRC=\"http://example.com/a.gif\">", "<img src=\"WWW.example.com/a.gif\">",
        "<img src=\"https://example.com/a.gif\">"}},
      {{"<img src=\"a.gif\"> and <Img src=\"http://b/b.gif\"> <img src=\"c.gif\" alt=\"c\">x"},
       {"<img src=\"../images/a.gif\"> and <Img src=\"http://b/b.gif\"> <img src=\"../images/c.gif\" alt=\"c\">x"}},
      // A tag across lines is one logical line.
      {{"<p>before", "<img", "src=\"pic.png\"", "alt=\"x\">after", "next"},
       {"<p>before", "<img src=\"../images/pic.png\" alt=\"x\">after", "next"}},
      // No quoted value in the tag: left alone, and a later quote is not the tag's.
      {{"<img src=logo.gif> <a href=\"x.htm\">"}, {"<img src=logo.gif> <a href=\"x.htm\">"}},
      {{"no pictures", "", "<b>bold</b>"}, {"no pictures", "", "<b>bold</b>"}},
      // An unclosed tag at the end is taken as it is.
      {{"<img src=\"open.gif\""}, {"<img src=\"../images/open.gif\""}},
  };
  for (const TCase& c : cases) {
    TStringList out{"stale"};
    RewriteImagePaths(c.Lines, out, "../images/");
    EXPECT_EQ(out, c.Expected) << c.Lines.Text();
  }
}

TEST(WebDBUtilText, RtfPlainTextKeepsTheTextAndItsLines) {
  struct TCase {
    const char* Name;
    std::string Rtf, Text;
  };
  const TCase cases[] = {
      {"tables and ignorable groups leave no text",
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
       "{\\*\\generator Writer;}{\\info{\\title Secret}}\\f0\\fs20 Hello\\par}",
       "Hello\n"},
      {"paragraphs, lines and tabs", "{\\rtf1 a\\par \\pard b\\line c\\tab d\r\ne}", "a\nb\nc\tde"},
      {"escaped characters", "{\\rtf1 \\\\ \\{x\\} a\\~b\\-c}",
       "\\ {x} a\xC2\xA0"
       "bc"},
      {"hexadecimal bytes as Windows-1252", "{\\rtf1 caf\\'e9 \\'80}", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Unicode with its fallback", "{\\rtf1 \\u8364?x\\uc2\\u-200\\'3f\\'3fy}", "\xE2\x82\xACx\xEF\xBC\xB8y"},
      {"plain UTF-8 and Windows-1252 bytes", "{\\rtf1 \xC3\xA9 \xE9}", "\xC3\xA9 \xC3\xA9"},
      {"markup stays text here", "{\\rtf1 <script>alert(1)</script>}", "<script>alert(1)</script>"},
      {"an unbalanced document", "}}{\\rtf1 {\\b open", "open"},
      {"a backslash at the end", "x\\", "x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RtfPlainText(c.Rtf), c.Text) << c.Name;
}

TEST(WebDBUtilText, PlainTextHtmlEscapesAndKeepsLines) {
  // HTML parsers drop a newline directly after <pre>, so an extra one is written there to preserve
  // the text's own blank first line. CR LF and a lone CR both become LF.
  const std::string html = PlainTextHtml("\r\n<b>a</b> & 'b'\r\n\"c\"\rd\n");
  EXPECT_EQ(html,
            "<pre class=\"plaintext\" style=\"white-space: pre-wrap; overflow-wrap: anywhere; word-wrap: break-word\">"
            "\n\n&lt;b&gt;a&lt;/b&gt; &amp; &#39;b&#39;\n&quot;c&quot;\nd\n</pre>\n");
}
