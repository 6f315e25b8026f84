// The detail-report generator over an installed database: three work
// requests (the first with three notes, the second with none, the third with
// one), a person for the look-ups, and templates of each kind written into
// the test's folder.
#include "views/PrintDetail.h"

#include "../data/InstalledDatabase.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Binary mode keeps carriage returns, which the comparisons rely on. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}   // namespace

class PrintDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    Log = std::make_unique<TFilterTable>(Db);
    Log->SetTableName(tblLog);
    Log->Open();
    AddRequest(1, "Alpha", "ANN", 2.5, "First line\nSecond line\nThird line");
    // Beta covers the empty cases: an owner without a person record, no notes, no description, and
    // an effort of 0, which the float case expects as empty text.
    AddRequest(2, "Beta", "NOBODY", 0, "");
    // A double cannot hold this number exactly. Neighbouring values are 2048 apart at this size
    // and the nearest is 12345678901234567168, which is what the float case expects.
    AddRequest(3, "Gamma", "ANN", 12345678901234567890.0, "One");
    Notes = std::make_unique<TTable>(Db);
    Notes->SetTableName(tblLogCmt);
    Notes->Open();
    // Notes come out by ascending number, so -3, the last one added, is printed first. The texts
    // are chosen to read a, b, c in that order.
    AddNote(1, -1, "note c");
    AddNote(1, -2, "note b");
    AddNote(1, -3, "note a");
    AddNote(3, -1, "note d");
    TTable people(Db);
    people.SetTableName(tblPeople);
    people.Open();
    people.Insert();
    people.FieldByName(fldLoginID).SetAsString("ANN");
    people.FieldByName(fldEmail).SetAsString("ann@example.com");
    people.Post();
    Log->FieldByName(fldTitle).SetDisplayLabel("Title");
    Log->First();

    Cache.SetDatabase(Db);
    // Templates speak of notes, and the map ties that name to the logcmt table. The callback below
    // answers for that table only, so a made-up name such as zz finds nothing.
    Cache.SetTableMap({"notes=logcmt"});
    Report.MainTable = Log.get();
    Report.LookupCache = &Cache;
    Report.OnFindTable = [this](const std::string& name) -> TDataSet* {
      return SameText(name, tblLogCmt) ? Notes.get() : nullptr;
    };
    // Only the owner field has a look-up table. A look-up through another field, as in
    // [_Title:nosuch], therefore cannot be resolved and stays in the text.
    Report.OnFindLookupCache = [this](TDataSet&, const std::string& field) -> TVeskTableCache* {
      return SameText(field, fldOwner) ? &Cache.GetCache(tblPeople) : nullptr;
    };
  }

  void AddRequest(int id, const std::string& title, const std::string& owner, double effort,
                  const std::string& description) {
    Log->Insert();
    Log->FieldByName(fldID).SetAsInteger(id);
    Log->FieldByName(fldTitle).SetAsString(title);
    Log->FieldByName(fldOwner).SetAsString(owner);
    Log->FieldByName(fldEstEffort).SetAsFloat(effort);
    // Without a text the field is not set at all, so the record has no description instead of an
    // empty one.
    if (!description.empty()) Log->FieldByName(fldDescription).SetAsString(description);
    Log->Post();
  }
  void AddNote(int id, int noteId, const std::string& text) {
    Notes->Insert();
    Notes->FieldByName(fldID).SetAsInteger(id);
    Notes->FieldByName(fldCommentID).SetAsInteger(noteId);
    Notes->FieldByName(fldComments).SetAsString(text);
    Notes->Post();
  }
  void SetTitle(const std::string& title) {
    // Changes the record the table stands on, so a caller must move there first; after SetUp that
    // is request 1.
    Log->Edit();
    Log->FieldByName(fldTitle).SetAsString(title);
    Log->Post();
  }
  // Only these fields shown, as a view would.
  void ShowOnly(std::initializer_list<std::string> names) {
    // Each field is set to shown or hidden, so the result does not depend on what was visible
    // before.
    for (int i = 0; i < Log->FieldCount(); ++i) {
      bool shown = false;
      for (const auto& name : names) shown = shown || SameText(Log->Fields(i).FieldName(), name);
      Log->Fields(i).SetVisible(shown);
    }
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Folder.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Generates from a template text; the document's lines joined by "\n".
  std::string Run(const std::string& name, const std::string& text) {
    Report.TemplateFile = Write(name, text);
    // The kind of document follows from the extension of the file name, so the name a test passes
    // decides how values are escaped.
    Report.Execute();
    return Report.Lines.Join("\n");
  }
  std::string Failure(const std::string& name, const std::string& text) {
    try {
      Run(name, text);
    } catch (const std::exception& e) {
      // Each expected failure also checks that no half-made document is left in memory.
      EXPECT_EQ(Report.Lines.Count(), 0) << "nothing written after a failure";
      return e.what();
    }
    // A run that does not fail gives this text, which matches no expected message, so a missing
    // error shows up as a failed comparison.
    return "(no error)";
  }

  TInstalledDatabase Installed;
  TDataTestFolder Folder;
  TSession Session;
  TDatabase* Db = nullptr;
  std::unique_ptr<TFilterTable> Log;
  std::unique_ptr<TTable> Notes;
  TVeskLookupCache Cache;
  // Declared last and so destroyed first: it holds plain pointers to the tables and the cache
  // above.
  TPrintDetail Report;
};

struct TGolden {
  const char* Name;
  // On, every request is printed; off, only the one the table stands on.
  bool PrintAll;
  const char* Template;
  const char* Expected;
};

TEST_F(PrintDetailTest, TextTemplatesGiveTheirGoldenOutput) {
  // Tab stops count columns from 1: with stops 10 and 20, a is followed by eight spaces so that b
  // stands in column 10, and c in column 20. Twelve letters have already passed stop 10, so that
  // tab adds nothing. With the single stop 4 the second tab has no stop left and stays a tab. Tags
  // that cannot be resolved also stay as written.
  const TGolden cases[] = {
      {"field", false, "Title: [_Title]\nend", "Title: Alpha\nend"},
      {"label", false, "[_Title!label]=[_title]", "Title=Alpha"},
      {"float", true, "[log!start]\n[_ID]:[_Est_Effort];\n[log!end]\nx", "1:2.5;\n2:;\n3:12345678901234567168;\n\nx"},
      {"tabs", false, "[$tabs 10,20]\na\tb\tc\nabcdefghijkl\tz\n", "a        b         c\nabcdefghijklz"},
      {"tabs beyond the stops stay", false, "[$tabs 4]\na\tb\tc", "a  b\tc"},
      {"record count", false, "[notes!recordcount] notes", "3 notes"},
      {"lookup", false, "[_OWNER:_Email]", "ann@example.com"},
      {"lookup label", false, "[_OWNER:_Email!label]", "Email"},
      {"qualified field outside its section", false, "[notes._Comments]", "note a"},
      {"unclosed bracket", false, "a [_Title] [_Title", "a Alpha [_Title"},
      {"unknown tags stay", false, "[nosuch] [zz._Title] [_Title:nosuch] [nosuch!label]",
       "[nosuch] [zz._Title] [_Title:nosuch] [nosuch!label]"},
      {"sections", true,
       "Requests\n[log!start]\n#[_ID] [_Title] ([notes!recordcount])\n[notes!start]\n  - [notes._Comments]\n"
       "[notes!end]\n[log!end]\nThe end",
       "Requests\n#1 Alpha (3)\n  - note a\n  - note b\n  - note c\n\n#2 Beta (0)\n#3 Gamma (1)\n  - note d\n\n\nThe "
       "end"},
      {"body and footer", true, "[log!start]\nhead\n[log!body]\n[_ID]\n[log!footer]\nfoot\n[log!end]\nlast",
       "head\n1\n2\n3\nfoot\n\nlast"},
      {"current record only", false, "[log!start]\n[_ID]\n[log!end]\nlast", "1\nlast"},
      {"whole template per record", true, "[_ID]\n", "1\n2\n3"},
      {"the last lines stay", false, "a\nb\nc", "a\nb\nc"},
  };
  for (const auto& c : cases) {
    // Cases without PrintAll print the current record, and an earlier case may have moved the
    // table, so each starts again at Alpha.
    Log->First();
    Report.PrintAll = c.PrintAll;
    EXPECT_EQ(Run("t.txt", c.Template), c.Expected) << c.Name;
    EXPECT_EQ(Report.TemplateKind(), tkText);
  }
}

TEST_F(PrintDetailTest, RtfTemplatesEscapeValuesAndContinueMultiLineMemos) {
  // The bytes are UTF-8 for code points 233 and 8364. RTF gets them as numbered escapes, with a
  // question mark for readers that do not know Unicode. Backslash and braces are control
  // characters in RTF and need a backslash in front.
  SetTitle("C:\\dir {x} caf\xC3\xA9 \xE2\x82\xAC");
  // The second line of a memo opens a new paragraph that repeats the left indent and the font but
  // not the negative first-line indent, which would pull it out to the left. Further lines need
  // only a line break. Text sharing a line with a section's start tag goes with the tag.
  const TGolden cases[] = {
      {"escape", false, "{\\rtf1\n\\plain\\f2 [_Title]\n}", "\\plain\\f2 C:\\\\dir \\{x\\} caf\\u233? \\u8364?\n}"},
      {"memo of three lines", false, "{\\rtf1\n\\pard\\li2100\\fi-2100\\plain\\f2\\fs18 [_Description]\n}",
       "\\pard\\li2100\\fi-2100\\plain\\f2\\fs18 First line\r\n\\par \\pard\\li2100\\plain\\f2\\fs18 Second "
       "line\r\n\\line Third line\n}"},
      {"section line consumed", true, "{\\rtf1\nlost [log!start] text\n[_ID]\\par\n[log!end]\n}",
       "1\\par\n2\\par\n3\\par\n\n}"},
      {"label escaped", false, "{\\rtf1\n[_Title!label]\n}", "T\\{i\\}tle\n}"},
  };
  Log->FieldByName(fldTitle).SetDisplayLabel("T{i}tle");
  for (const auto& c : cases) {
    Log->First();
    Report.PrintAll = c.PrintAll;
    // The opening line is evaluated as a line of the document too.
    std::string out = Run("t.RTF", c.Template);
    // Searching backwards from position 0 is a test for the beginning of the text. It must stop
    // the test on failure, since the next line cuts off exactly these seven characters.
    ASSERT_EQ(out.rfind("{\\rtf1\n", 0), 0u) << c.Name;
    EXPECT_EQ(out.substr(7), c.Expected) << c.Name;
    EXPECT_EQ(Report.TemplateKind(), tkRTF);
    EXPECT_EQ(Report.TemplateExt(), "rtf");
  }
}

TEST_F(PrintDetailTest, TheBuiltInLayoutListsTheShownFields) {
  ShowOnly({fldID, fldTitle, fldDescription});
  // Without a template file the report uses its built-in layout.
  Report.TemplateFile.clear();
  Report.SetRTFIntro({"{\\rtf1"});
  Report.RTFTitle = "<T>";
  // Short markers stand in for real RTF codes, so the expected text shows exactly where each code
  // goes. The first field takes its own pair of markers, the other fields the common pair.
  Report.RTFPlain = "<P>";
  Report.RTFLabel = "<L>";
  Report.RTFData = "<D>";
  Report.RTFFirstLabel = "<FL>";
  Report.RTFFirstData = "<FD>";
  Report.RTFDefaultLine = "<DL>";
  // The title is not searched for tags: the expected text still contains [_Title].
  Report.Title = "Report [_Title]";
  Log->FieldByName(fldID).SetDisplayLabel("Id");
  Log->FieldByName(fldDescription).SetDisplayLabel("Description");
  Report.Execute();
  EXPECT_EQ(Report.Lines.Join("\n"),
            "{\\rtf1\n<T>Report [_Title]<P>\n\\par \n<P><FL>Id:<P><FD>1\n<L>Title:<P><D>Alpha\n"
            "<L>Description:<P><D>First line\r\n\\par \\pard Second line\r\n\\line Third line\r\n<DL>\n\\par "
            "--------------------------------------------\n\\par \n}");
  EXPECT_EQ(Report.TemplateKind(), tkRTF);
  EXPECT_EQ(Report.TemplateExt(), "rtf");
  // The view's visibility is back.
  EXPECT_FALSE(Log->FieldByName(fldOwner).Visible());
  EXPECT_TRUE(Log->FieldByName(fldTitle).Visible());
}

TEST_F(PrintDetailTest, HtmlTemplatesGiveTheirGoldenOutput) {
  // Section tags leave empty lines in HTML. A line break or paragraph pair around such a tag goes
  // with it, but other markup such as the bold tags stays. Anchors appear only when every record
  // is printed.
  const TGolden cases[] = {
      {"escape", false, "<p>[_Title]</p>\n</html>", "<p>A &amp; B &lt;&#39;x&#39;&gt; &quot;q&quot;</p>\n</html>"},
      {"label and lookup escaped", false, "[_Title!label]|[_OWNER:_Email]\n", "T&amp;L|ann@example.com"},
      {"memo lines", false, "[_Description]", "First line\r\n<br>Second line\r\n<br>Third line"},
      {"sections with anchors", true,
       "<html>\n[log!start]<br>\n<p>[log!body]</p>\n<h1>[_ID]</h1>\n[notes!start]<br>\n<i>[notes._Comments]</i>\n"
       "[notes!end]\n[log!end]\n</html>",
       "<html>\n\n<a name=\"log.Det.1\">\n\n\n<h1>1</h1>\n\n\n\n<i>note a</i>\n\n\n<i>note b</i>\n\n\n<i>note "
       "c</i>\n\n\n\n\n<a name=\"log.Det.2\">\n<h1>2</h1>\n\n\n\n\n<a name=\"log.Det.3\">\n<h1>3</h1>\n\n\n\n<i>note "
       "d</i>\n\n\n\n\n\n\n</html>"},
      {"current record without anchors", false, "<b>[log!start]\n[_ID]\n[log!end]</b>", "<b>\n\n1\n\n</b>"},
  };
  Log->FieldByName(fldTitle).SetDisplayLabel("T&L");
  // Covers the five characters that HTML needs escaped; only the first request gets this title.
  SetTitle("A & B <'x'> \"q\"");
  for (const auto& c : cases) {
    Log->First();
    Report.PrintAll = c.PrintAll;
    EXPECT_EQ(Run("t.HTML", c.Template), c.Expected) << c.Name;
    EXPECT_EQ(Report.TemplateKind(), tkHTML);
  }
}

TEST_F(PrintDetailTest, HtmlSummaryTableLinksToTheDetailAnchors) {
  ShowOnly({fldID, fldTitle});
  TField& title = Log->FieldByName(fldTitle);
  // Casts to whatever type the alignment has, without naming it. The cells of this column are
  // expected to be centred.
  title.SetAlignment(decltype(title.Alignment())(2));   // centred
  Log->First();
  SetTitle("[_OWNER] & co");   // a value is never read as a tag
  Report.PrintAll = true;
  Report.Options = tpoWriteTable;
  // The title is treated as a value: its brackets are escaped and its line end becomes a line
  // break in the document.
  Report.TableTitle = "My <view>\nsecond";
  Report.MinColWidth = 40;
  const std::string summary = "<h2>[$table.start][$table.title]</h2>\n[$table.table]\n[$table.end]\n";
  const std::string detail = "<p>[log!start]</p>\n<h3>[_ID] [_Title]</h3>\n<p>[log!end]</p>\n</html>";
  // Only the first column carries a link, and its target has the same name as the anchor expected
  // before that request's detail.
  const std::string table =
      "<table border=\"1\" cellpadding=\"2\" cellspacing=\"0\" align=center>\n"
      "<th Width=\"40\"><font color=\"#000080\" size=\"1\" face=\"Arial\">&nbsp;ID_&nbsp;</font></th>\n"
      "<th Width=\"40\"><font color=\"#000080\" size=\"1\" face=\"Arial\">&nbsp;Title&nbsp;</font></th>\n"
      "<tr>\n<TD><font color=\"#000080\" size=\"1\" face=\"Arial\"><a href=\"#log.Det.1\">1</a></font></TD>\n"
      "<TD align=\"center\"><font color=\"#000080\" size=\"1\" face=\"Arial\">[_OWNER] &amp; co</font></TD>\n</tr>\n"
      "<tr>\n<TD><font color=\"#000080\" size=\"1\" face=\"Arial\"><a href=\"#log.Det.2\">2</a></font></TD>\n"
      "<TD align=\"center\"><font color=\"#000080\" size=\"1\" face=\"Arial\">Beta</font></TD>\n</tr>\n"
      "<tr>\n<TD><font color=\"#000080\" size=\"1\" face=\"Arial\"><a href=\"#log.Det.3\">3</a></font></TD>\n"
      "<TD align=\"center\"><font color=\"#000080\" size=\"1\" face=\"Arial\">Gamma</font></TD>\n</tr>\n</table>";
  EXPECT_EQ(Run("s.htm", summary + detail),
            "<h2>\n\nMy &lt;view&gt;\r\n<br>second\n</h2>\n\n" + table +
                "\n\n\n\n<a name=\"log.Det.1\">\n\n<h3>1 [_OWNER] &amp; co</h3>\n<a name=\"log.Det.2\">\n<h3>2 "
                "Beta</h3>\n<a name=\"log.Det.3\">\n<h3>3 Gamma</h3>\n\n</html>");

  // The summary alone: no links, the detail section left out, the rest kept.
  Report.Options = tpoWriteTable | tpoNoDetail;
  Report.TableTitle.clear();
  std::string plainTable = table;
  for (const char* id : {"1", "2", "3"}) {
    const std::string link = std::string("<a href=\"#log.Det.") + id + "\">" + id + "</a>";
    // Turns the expected table into the one without links by putting the bare number in place of
    // each link. A link that is not found would make replace throw, so a change in the link's form
    // cannot pass unnoticed.
    plainTable.replace(plainTable.find(link), link.size(), id);
  }
  EXPECT_EQ(Run("s.htm", summary + detail), "<h2>\n\n\n</h2>\n\n" + plainTable + "\n\n</html>");

  // Without the table option the anchors and what lies between them go.
  Report.Options = 0;
  // Here the tags stand without the option, so the line between them must vanish from a report of
  // a single record.
  Report.PrintAll = false;
  EXPECT_EQ(Run("s.htm", "top\n[$table.start]\nlost\n[$table.end]\nbottom"), "top\n\n\nbottom");
  // Restored: visibility, and the table is not left scanning.
  EXPECT_FALSE(Log->FieldByName(fldOwner).Visible());
  EXPECT_FALSE(Log->Scanning());
}

// A document written to a file is the one kept in memory; its pages hold the
// head and the tail once and only their own records, with each record's row
// of the summary table, whatever the template's shape. A template that
// repeats the summary for every record cannot be paged: its page is the
// whole document.
TEST_F(PrintDetailTest, ADocumentWrittenToAFileIsPagedByRecords) {
  ShowOnly({fldID, fldTitle});
  struct TCase {
    const char* Name;   // empty: the built-in layout
    const char* Template;
    // In sections.htm a title shows twice on its page, once in the summary row and once in the
    // detail.
    int Rows;           // the times a record's title shows on its page
    const char* Head;
    const char* Tail;
    bool Pageable;
  };
  const TCase cases[] = {
      {"sections.htm",
       "<html><body>\n<h2>[$table.start][$table.title]</h2>\n[$table.table]\n[$table.end]\n<p>[log!start]</p>\n"
       "<h3>[_ID] [_Title]</h3>\n[notes!start]\n<li>[notes._Comments]</li>\n[notes!end]\n<p>[log!end]</p>\n"
       "</body></html>\n",
       2, "<html><body>", "</body></html>", true},
      {"whole.htm", "<html>\n<body>\n<h1>[_ID] [_Title]</h1>\n</body>\n</html>\n", 1, "", "", true},
      {"list.txt", "Head\n[log!start]\n[_ID] [_Title]\n[notes!start]\n- [notes._Comments]\n[notes!end]\n[log!end]\nTail\n",
       1, "Head", "Tail", true},
      {"", "", 1, "All Detail", "}", true},
      {"repeated.htm", "<p>[$table.start][$table.table][$table.end]</p>\n<h1>[_Title]</h1>\n", 4, "", "", false},
  };
  const std::string titles[] = {"Alpha", "Beta", "Gamma"};
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    // Counts occurrences that do not overlap. The part must not be empty, as the search would then
    // stay at one position forever; the optional heads are therefore tested before they are
    // counted.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  Report.PrintAll = true;
  Report.Title = "All Detail";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Report.Options = tpoWriteTable;
    Report.TemplateFile = *c.Name ? Write(c.Name, c.Template) : std::string();
    // The previous round left a file name here. It has to go so that this first run keeps its
    // document in memory, as the reference for the second run.
    Report.OutputFile.clear();
    Report.Execute();
    const std::string inMemory = Report.DocumentText();
    const std::string file = Folder.File(std::string("out-") + (*c.Name ? c.Name : "builtin"));
    Report.OutputFile = file;
    Report.Execute();
    EXPECT_TRUE(Report.Lines.Empty());
    const TDocumentParts& parts = Report.Parts();
    EXPECT_EQ(parts.Pageable, c.Pageable);
    // Asking for all three records gives the whole document. The file ends with a line end that
    // the text in memory lacks.
    EXPECT_EQ(DocumentPage(file, parts, 0, 3), inMemory + "\r\n");
    if (!c.Pageable) {
      // A limit of one record per page still gives a single page when the document cannot be
      // divided.
      EXPECT_EQ(parts.PageStarts(1, 1 << 20), std::vector<int>{0});
      EXPECT_EQ(DocumentPage(file, parts, 1, 1), inMemory + "\r\n");
      continue;
    }
    ASSERT_EQ(parts.Count(), 3);
    EXPECT_EQ(parts.PageStarts(2, 1 << 20), (std::vector<int>{0, 2}));
    // The second limit is the size of a page. One byte is too small for any record, yet each page
    // still takes one, so three pages start at 0, 1 and 2.
    EXPECT_EQ(parts.PageStarts(100, 1), (std::vector<int>{0, 1, 2}));
    for (int first = 0; first < 3; ++first) {
      const std::string page = DocumentPage(file, parts, first, 1);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(count(page, titles[i]), i == first ? c.Rows : 0) << "page " << first << ": " << titles[i];
      if (*c.Head) {
        EXPECT_EQ(count(page, c.Head), 1) << page;
      }
      if (*c.Tail) {
        // The tail has to be the last thing on the page: its last occurrence starts its own
        // length, plus two characters for the line end, before the end of the page.
        EXPECT_EQ(page.rfind(c.Tail), page.size() - std::string(c.Tail).size() - 2) << page;
      }
    }
    // The first record's notes go with it, not with the head.
    if (std::string(c.Name) == "list.txt") {
      EXPECT_EQ(count(DocumentPage(file, parts, 0, 1), "note"), 3);
      EXPECT_EQ(count(DocumentPage(file, parts, 1, 2), "note"), 1);
    }
  }
  Report.OutputFile.clear();
}

// The templates a new server folder gets repeat only their record part: a
// report of every request is one document (one head, one end) with each
// request and its notes once; a report of one request is that request alone.
TEST_F(PrintDetailTest, TheInstalledTemplatesMakeOneDocumentOfEveryRecord) {
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  struct TCase {
    const char* Name;
    const char* Once;     // a line of the head or end
    const char* Record;   // a line of each record's part
  };
  // The text template has no line in its head to count, so its entry is empty and the check for a
  // single head is skipped.
  for (const TCase& c : {TCase{"Default.htm", "<title>", "<h2>"}, TCase{"Default.txt", "", "Work Request "}}) {
    SCOPED_TRACE(c.Name);
    Report.TemplateFile = (std::filesystem::path(Installed.Server()) / "Template" / "Print" / c.Name).string();
    Report.PrintAll = true;
    Report.Execute();
    const std::string every = Report.DocumentText();
    if (*c.Once) {
      EXPECT_EQ(count(every, c.Once), 1) << every;
      EXPECT_EQ(count(every, "</html>"), 1) << every;
    }
    EXPECT_EQ(count(every, c.Record), 3) << every;
    for (const char* value : {"Alpha", "Beta", "Gamma", "note a", "note d"}) EXPECT_EQ(count(every, value), 1) << value;
    // A section tag left in the text would mean that the section was not recognised.
    EXPECT_EQ(count(every, "[log!"), 0) << every;

    Log->First();
    // Stands on Beta, so the single report must show neither the first record nor the whole table.
    Log->Next();
    Report.PrintAll = false;
    Report.Execute();
    const std::string one = Report.DocumentText();
    EXPECT_EQ(count(one, c.Record), 1) << one;
    EXPECT_EQ(count(one, "Beta"), 1) << one;
    EXPECT_EQ(count(one, "Alpha"), 0) << one;
    EXPECT_EQ(count(one, "[log!"), 0) << one;
    Log->First();
  }
}

TEST_F(PrintDetailTest, RecordCountsAndSectionsLeaveTheNotesUnrestricted) {
  // Taken before any report, to compare with the count afterwards; a range left behind would lower
  // it.
  const int all = Notes->RecordCount();
  // The first 3 counts the notes of request 1 only, out of four in the table; the second counts
  // all requests.
  EXPECT_EQ(Run("c.txt", "[notes!recordcount]/[log!recordcount]"), "3/3");
  EXPECT_FALSE(Notes->HasRange());
  Report.PrintAll = true;
  Run("c.txt", "[log!start]\n[notes!start]\n[notes._Comments]\n[notes!end]\n[log!end]\n");
  EXPECT_FALSE(Notes->HasRange());
  EXPECT_EQ(Notes->RecordCount(), all);
  // A failure inside a section cancels its range too.
  EXPECT_NE(Failure("c.txt", "[log!start]\n[notes!start]\n[zz!start]\n[zz!end]\n[notes!end]\n[log!end]\n"),
            "(no error)");
  EXPECT_FALSE(Notes->HasRange());
}

TEST_F(PrintDetailTest, CallbacksSeeEachFieldAndEachAdvance) {
  std::vector<std::string> seen;
  // The text is passed by reference, so the callback can change what is printed. The section comes
  // as the template names it: notes, not the table's own name.
  Report.OnGetFieldData = [&](TDataSet&, const std::string& section, const std::string& field, std::string& text) {
    seen.push_back(section + ":" + field);
    if (SameText(field, fldTitle)) text = "<" + text + ">";
  };
  int advances = 0;
  Report.OnPercentChange = [&](TDataSet& sender) {
    EXPECT_EQ(&sender, Log.get());
    ++advances;
  };
  Report.PrintAll = true;
  // The notes section prints the request number once per note: three times for Alpha, not at all
  // for Beta, once for Gamma.
  EXPECT_EQ(Run("g.txt", "[log!start]\n[_Title]\n[notes!start]\n[_ID]\n[notes!end]\n[log!end]\n"),
            "<Alpha>\n1\n1\n1\n\n<Beta>\n<Gamma>\n3\n\n");
  // The callback counts main records only. With notes included it would have been called more
  // often than three times.
  EXPECT_EQ(advances, 3);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "log:" + fldTitle);
  EXPECT_EQ(seen[1], "notes:" + fldID);
}

TEST_F(PrintDetailTest, EachGenerationStartsClean) {
  // Tab stops of one template never reach the next.
  Run("a.txt", "[$tabs 6]\na\tb");
  // Stop 6 puts b in column 6, after four spaces. The next template sets no stops, so its tab must
  // stay.
  EXPECT_EQ(Report.Lines.Join("\n"), "a    b");
  EXPECT_EQ(Run("b.txt", "a\tb"), "a\tb");
  // Nor the RTF indent and plain prefix.
  Run("a.rtf", "{\\rtf1\n\\li900\\plain\\f9 x\n}");
  // Left-over state would show in the second line of the memo, which takes up the indent and font
  // last seen. Here it must carry neither the 900 indent nor font 9.
  EXPECT_EQ(Run("b.rtf", "{\\rtf1\n[_Description]\n}"),
            "{\\rtf1\nFirst line\r\n\\par \\pard Second line\r\n\\line Third line\n}");
  // A section's dataset freed after a generation is never touched again.
  Report.PrintAll = true;
  auto extra = std::make_unique<TTable>(Db);
  extra->SetTableName(tblLogCmt);
  Report.OnFindTable = [&](const std::string&) -> TDataSet* { return extra.get(); };
  Run("c.txt", "[log!start]\n[notes!start]\n[notes._Comments]\n[notes!end]\n[log!end]\n");
  extra.reset();
  // The callback refers to the pointer just emptied, so it is removed before the next run.
  Report.OnFindTable = nullptr;
  EXPECT_EQ(Run("d.txt", "[log!start]\n[_ID]\n[log!end]\n"), "1\n2\n3\n");
}

TEST_F(PrintDetailTest, BadInputRaisesAClearErrorAndWritesNothing) {
  const std::string doc = Folder.File("Report.doc");
  struct TCase {
    const char* Name;
    const char* Template;
    bool PrintAll;
    // A string, not a plain pointer, because the first message contains a path known only at run
    // time.
    std::string Message;
  } cases[] = {
      {"Report.doc", "[_Title]", false, "Unknown template format: " + doc},
      {"e.txt", "[log!start]\n[_ID]\n", true, "The section \"log\" has no end tag [log!end]."},
      {"e.htm", "[notes!start]\n[_ID]\n</html>", false, "The section \"notes\" has no end tag [notes!end]."},
      {"e.txt", "[zz!start]\n[zz!end]\n", false, "The section \"zz\" names a table that cannot be found."},
  };
  for (const auto& c : cases) {
    Report.PrintAll = c.PrintAll;
    EXPECT_EQ(Failure(c.Name, c.Template), c.Message) << c.Name;
    // An error must not leave the report marked as running.
    EXPECT_FALSE(Report.Busy());
  }
  // A template that cannot be read.
  Report.TemplateFile = Folder.File("missing/x.htm");
  // The folder in this path does not exist either, so the file cannot be opened.
  EXPECT_THROW(Report.Execute(), EPrintDetailError);
  // No records.
  Log->SetRangeLines(nullptr);
  Log->Close();
  // The requests are numbered 1 to 3, so this filter leaves none. It is set while the table is
  // closed and takes effect when it opens.
  Log->SetFilterSQL(QuoteIdent(fldID) + " < 0");
  Log->Open();
  EXPECT_EQ(Failure("n.txt", "[_Title]"), "There are no records to print.");
  // A missing template folder lists nothing.
  Report.SetTemplateDir(Folder.File("missing"));
  EXPECT_EQ(Report.TemplateNames.Count(), 0);
  // The folder comes back with a slash added at its end.
  EXPECT_EQ(Report.TemplateDir(), Folder.File("missing") + "/");
}

TEST(PrintDetailText, EscapesForEachKind) {
  // RTF numbers are signed 16-bit values, and a character beyond 65535 is written as two halves.
  // The code point 1F600 splits into D83D and DE00, that is 55357 and 56832; less 65536 each, they
  // become -10179 and -8704.
  struct {
    std::string Text;
    int Kind;
    std::string Expected;
  } cases[] = {
      {"a\\b{c}", tkRTF, "a\\\\b\\{c\\}"},
      {"\xC3\xA9\xE2\x82\xAC", tkRTF, "\\u233?\\u8364?"},
      {"\xF0\x9F\x98\x80", tkRTF, "\\u-10179?\\u-8704?"},
      {"<a href='x'>&\"", tkHTML, "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {"<a>\\{", tkText, "<a>\\{"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForKind(c.Text, c.Kind), c.Expected) << c.Text;
  EXPECT_EQ(TemplateKindOfFile("Report.HTML"), tkHTML);
  EXPECT_EQ(TemplateKindOfFile("a.Txt"), tkText);
  EXPECT_EQ(TemplateKindOfFile("a.rtf"), tkRTF);
  // An unknown extension and a missing one both give -1, while upper and lower case make no
  // difference.
  EXPECT_EQ(TemplateKindOfFile("a.doc"), -1);
  EXPECT_EQ(TemplateKindOfFile("noext"), -1);
}

TEST(PrintDetailFiles, ListsTemplatesAndOnlyPicturesOfTheTemplateFolder) {
  TDataTestFolder root;
  const std::string folder = root.Sub("tpl");
  const std::string outside = root.Sub("other");
  std::filesystem::create_directories(folder + "/img");
  for (const char* name : {"b.RTF", "a.txt", "c.htm", "d.HTML", "e.doc", "noext", "pic.png", "img/p.gif"})
    std::ofstream(folder + "/" + std::string(name)) << "x";
  std::ofstream(outside + "/secret.png") << "x";
  // The link lies in the template folder but its target does not, so the name alone cannot decide
  // whether a picture belongs to the folder.
  std::filesystem::create_symlink(outside + "/secret.png", folder + "/link.png");
  // A folder with a template's extension must not be listed as a template.
  std::filesystem::create_directories(folder + "/f.txt");

  TStringList names;
  EXPECT_TRUE(ListTemplateFiles(names, folder));
  EXPECT_EQ(names.Join(","), "a.txt,b.RTF,c.htm,d.HTML");
  // A missing folder returns false and empties the list, so the names from the call before are
  // gone.
  EXPECT_FALSE(ListTemplateFiles(names, folder + "/none"));
  EXPECT_TRUE(names.Empty());

  // The second picture's tag runs over two lines and is written in capitals, so tags cannot be
  // found line by line or by exact case.
  TStringList html{"<p><img src=\"pic.png\"> <IMG alt=x", "src=\"img/p.gif\"></p>",
                   "<img src=\"http://example.com/a.png\"><img src=\"www.example.com/b.png\">",
                   "<img src=\"/etc/passwd\"><img src=\"../other/secret.png\"><img src=\"link.png\">",
                   "<img src=\"file:///etc/passwd\"><img src=\"gone.png\">"};
  TTraceLines trace;
  // The old entry shows that the list is replaced, not added to.
  TStringList pictures{"stale"};
  ListLocalImages(html, pictures, folder);
  // Pictures are listed in the order of the document; one that does not exist in the folder is
  // left out.
  EXPECT_EQ(pictures.Join(","), folder + "/pic.png," + folder + "/img/p.gif");
  EXPECT_TRUE(trace.Contains("../other/secret.png"));
  EXPECT_TRUE(trace.Contains("link.png"));
  EXPECT_TRUE(trace.Contains("/etc/passwd"));

  TStringList stripped;
  StripLocalImages(html, stripped);
  // Stripping removes every picture tag that is not a web address, including those that were never
  // listed. The two lines joined by the split tag become one.
  EXPECT_EQ(stripped.Join("\n"),
            "<p> </p>\n<img src=\"http://example.com/a.png\"><img src=\"www.example.com/b.png\">\n\n");

  // The same document in a file, read a line at a time: the same pictures,
  // each once and sorted, and the same text without them.
  const std::string document = root.File("doc.htm");
  // The text is written twice so that each picture occurs twice and the single entry per picture
  // can be checked.
  std::ofstream(document, std::ios::binary) << html.Join("\r\n") + "\r\n" + html.Join("\r\n") + "\r\n";
  TStringList twice = html;
  // Walks through the original while adding to the copy, as a list must not grow during its own
  // loop.
  for (const std::string& line : html) twice.Add(line);
  TStringList fromFile{"stale"};
  std::vector<int64_t> told;
  FilterDocumentImages(document, root.File("copy.htm"), true, &fromFile, folder, [&told](int64_t done, int64_t total) {
    // Keeps only the latest report of progress, so the check below sees the last call, where the
    // amount done equals the file size.
    told = {done, total};
  });
  EXPECT_EQ(fromFile.Join(","), folder + "/img/p.gif," + folder + "/pic.png");
  StripLocalImages(twice, stripped);
  EXPECT_EQ(ReadFile(root.File("copy.htm")), stripped.Join("\r\n"));
  EXPECT_EQ(told, (std::vector<int64_t>{int64_t(std::filesystem::file_size(document)),
                                        int64_t(std::filesystem::file_size(document))}));
  // Without stripping, a copy of the text; without a target, only the pictures.
  FilterDocumentImages(document, root.File("same.htm"), false, nullptr, folder, nullptr);
  EXPECT_EQ(ReadFile(root.File("same.htm")), twice.Join("\r\n"));
  // An empty target name means that no copy is written and only the picture list is filled.
  FilterDocumentImages(document, {}, false, &fromFile, folder, nullptr);
  EXPECT_EQ(fromFile.Count(), 2);
  EXPECT_THROW(FilterDocumentImages(root.File("none.htm"), {}, false, &fromFile, folder, nullptr), std::runtime_error);
}

TEST_F(PrintDetailTest, DetailQueriesTakeTheRequestIdAsTheirParameter) {
  TQuery notes(Db);
  // The query restricts itself through its parameter, with no range on a table. As the report
  // moves on, 1, 2 and 3 are put in for ID in turn, which gives three notes, none and one.
  notes.SetSQL("SELECT * FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = :ID ORDER BY " +
               QuoteIdent(fldCommentID));
  Report.OnFindTable = [&](const std::string&) -> TDataSet* { return &notes; };
  Report.PrintAll = true;
  EXPECT_EQ(Run("q.txt",
                "[log!start]\n[_ID] ([notes!recordcount])\n[notes!start]\n- [notes._Comments]\n[notes!end]\n"
                "[log!end]"),
            "1 (3)\n- note a\n- note b\n- note c\n\n2 (0)\n3 (1)\n- note d\n\n");
}
