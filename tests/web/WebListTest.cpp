// The list page and the pages that change a tab's view: paging, cells, the
// last page reached at once, the toolbar by rights, header sorts that turn
// round, sort directions chosen on the sort page, sort, columns and filter
// only by a post with the form token, and posted filter fields that do not
// parse refused.
#include "WebPageCalls.h"
#include "WebFixture.h"

#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/RecordSets.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "web/WebContext.h"
#include "web/WebFind.h"
#include "web/WebGlobals.h"
#include "web/WebHttp.h"
#include "web/WebList.h"
#include "web/WebListCache.h"
#include "web/WebModule.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

// ---- paging, without a context ----

TEST(WebListPaging, TheTableOfCases) {
  // The paging function gets plain values, so these cases need no login and no database. The
  // context id and the view stamp "v" turn up again in the expected links.
  const std::string ctx = "C1";
  // PagerHas and PagerLacks are fragments looked up in the pager's HTML, so a case pins the parts
  // that matter to it and leaves the rest of the markup free.
  struct TCase {
    int Total, Size, Page;
    int ShownPage;
    std::string Range;
    std::vector<std::string> PagerHas, PagerLacks;
  };
  // Worked numbers: 41 records at 20 a page make 3 pages, and page 3 holds row 41 alone, hence "41
  // to 41". 300 records make 15 pages, of which the pager numbers nine: 1 to 9 from page 1, 7 to
  // 15 from page 15. The words "first" and "last" are there with 15 pages and absent with 3. With
  // one record the range text is empty, and with none it says so.
  const std::vector<TCase> cases = {
      {0, 20, 1, 1, "(no entries)", {}, {"previous"}},
      {1, 20, 1, 1, "", {}, {"previous"}},
      {20, 20, 1, 1, "1 to 20", {}, {"previous"}},
      {41,
       20,
       3,
       3,
       "41 to 41",
       {"PAGENO=2\" onmouseout=\"self.status='';return true\" onmouseover=\"self.status='Previous Page';return true\" "
        ">previous</a>",
        "PAGENO=1\"", ">1</a>", "<font color=\"#FF0000\"><strong>3</strong></font>",
        "<font color=\"#C0C0C0\">next</font>"},
       {"first", "last"}},
      {300,
       20,
       1,
       1,
       "1 to 20",
       {"<font color=\"#C0C0C0\">first</font>", "<font color=\"#C0C0C0\">previous</font>", ">9</a>",
        "Next Page';return true\" >next</a>",
        "&nbsp;&nbsp;<a href=\"tasklist?CTX=C1&amp;TABNO=0&amp;VLD=v&amp;PAGENO=15\""},
       {">10</a>"}},
      {300,
       20,
       15,
       15,
       "281 to 300",
       {">7</a>", "<font color=\"#C0C0C0\">next</font>", "&nbsp;&nbsp;<font color=\"#C0C0C0\">last</font>",
        ">first</a>"},
       {">6</a>"}},
      // PAGENO past the end and below 1 are clamped to the pages there are.
      {41, 20, 99, 3, "41 to 41", {"<strong>3</strong>"}, {}},
      {41, 20, -4, 1, "1 to 20", {"<strong>1</strong>"}, {}},
  };
  // The total and the page asked for go into the trace, because several cases share the same
  // total.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Total) + " records, page " + std::to_string(c.Page));
    const TListPaging p = ListPaging(c.Total, c.Size, c.Page, ctx, 0, "v");
    EXPECT_EQ(p.Page, c.ShownPage);
    EXPECT_EQ(p.RangeText, c.Range);
    // When everything fits on one page the pager is empty altogether, not a row of greyed links.
    // The PagerLacks of those cases then hold by themselves.
    if (c.Total <= c.Size) {
      EXPECT_EQ(p.PagerText, "");
    }
    for (const auto& part : c.PagerHas) EXPECT_TRUE(Holds(p.PagerText, part)) << part << "\n" << p.PagerText;
    for (const auto& part : c.PagerLacks) EXPECT_FALSE(Holds(p.PagerText, part)) << part << "\n" << p.PagerText;
  }
}

TEST(WebListPaging, PagerEscapesWhatComesFromTheRequest) {
  // 41 records are needed here: with 20 or fewer the pager would be empty and both checks below
  // would pass without testing anything. The quotes and angle brackets sit in the context id and
  // in the view stamp, the two texts that are copied into the links.
  const TListPaging p = ListPaging(41, 20, 1, "a\"b<c", 0, "x'\"><script>");
  EXPECT_FALSE(Holds(p.PagerText, "<script>"));
  EXPECT_FALSE(Holds(p.PagerText, "a\"b"));
}

TEST(WebListPaging, ListLinesBelowOneCountsAsNotANumber) {
  // Zero, negative numbers, words and blanks fall back to 5 lines, so a page size is at least 1
  // and the division into pages has a usable divisor. Blanks around a number do no harm, as " 7 "
  // shows.
  for (const char* text : {"0", "-3", "abc", "", " "}) EXPECT_EQ(ListLinesValue(text), 5) << text;
  EXPECT_EQ(ListLinesValue("20"), 20);
  EXPECT_EQ(ListLinesValue(" 7 "), 7);
}

TEST(WebListCells, FloatZeroEmptyMemoLinesEscaped) {
  // A zero goes through two steps: FloatCellText turns it into empty text, and CellHtml turns
  // empty text into a non-breaking space so that the table cell still has content.
  EXPECT_EQ(FloatCellText(0), "");
  EXPECT_EQ(CellHtml(FloatCellText(0)), "&nbsp;");
  EXPECT_EQ(FloatCellText(2.5), "2.5");
  // A double has no room for all 20 digits, and the nearest value it can hold ends in 7168. The
  // cell shows that value in plain digits, without an exponent.
  EXPECT_EQ(FloatCellText(12345678901234567890.0), "12345678901234567168");
  // CR LF counts as one line break, while a lone LF or a lone CR counts as one too. Replacing CR
  // and LF separately would give two breaks after "one".
  EXPECT_EQ(CellHtml("one\r\ntwo\nthree\rfour"), "one<br>two<br>three<br>four");
  // Outer blanks are cut off and the markup characters escaped. The <br> of the case above stays
  // real markup, so the breaks must not pass through the escaping themselves.
  EXPECT_EQ(CellHtml("  <b>&\"  "), "&lt;b&gt;&amp;&quot;");
  EXPECT_EQ(CellHtml("   "), "&nbsp;");
}

// ---- toolbar ----

TEST(WebListToolbar, ButtonSetsPerKindAndRight) {
  // Writes a mask as "Caption/index " in index order. The index is part of the text because
  // captions repeat: Close stands at 10 and at 16, and the question mark at 20, 24, 25 and 26, so
  // a caption alone would not tell which button is meant.
  const auto captions = [](bool canEdit, bool defaultToEdit, int kind) {
    TWKIUserSettings settings;
    settings.CanEdit = canEdit;
    settings.DefaultToEdit = defaultToEdit;
    const TToolbarMask mask = ToolbarButtons(settings, kind);
    std::string text;
    for (int i = 0; i < ToolbarButtonCount; ++i)
      if (mask.test(size_t(i)))
        text += std::string(ToolbarButtonTable[size_t(i)].Caption) + "/" + std::to_string(i) + " ";
    return text;
  };
  // For kind 0, taking the edit right away removes New, Find, Filter and Tabs. Sort, Columns,
  // Refresh, Logout, Options and the help button remain.
  EXPECT_EQ(captions(true, false, 0),
            "New/0 Find/1 Sort/11 Filter/12 Columns/13 Tabs/14 Refresh/15 Logout/17 Options/18 ?/20 ");
  EXPECT_EQ(captions(false, false, 0), "Sort/11 Columns/13 Refresh/15 Logout/17 Options/18 ?/20 ");
  // Kind 1 without the edit right keeps just Close, Options and its help button.
  EXPECT_EQ(captions(true, false, 1), "New/0 Edit/2 Note/7 Discuss/8 Flag/9 Close/16 Options/18 ?/26 ");
  EXPECT_EQ(captions(false, false, 1), "Close/16 Options/18 ?/26 ");
  // DefaultToEdit makes one difference in kind 2: the View button at index 5 is there with it and
  // gone without it, as the next case shows.
  EXPECT_EQ(captions(true, true, 2), "New/0 Save/4 View/5 Cancel/6 Note/7 Discuss/8 Flag/9 Close/10 Options/18 ?/25 ");
  EXPECT_EQ(captions(true, false, 2), "New/0 Save/4 Cancel/6 Note/7 Discuss/8 Flag/9 Close/10 Options/18 ?/25 ");
  // Kind 4 has the buttons of kind 0 except Tabs and Logout, with Close in their stead and its own
  // help button. Without the edit right it loses New, Find and Filter.
  EXPECT_EQ(captions(true, false, 4), "New/0 Find/1 Sort/11 Filter/12 Columns/13 Refresh/15 Close/16 Options/18 ?/24 ");
  EXPECT_EQ(captions(false, false, 4), "Sort/11 Columns/13 Refresh/15 Close/16 Options/18 ?/24 ");
  // Kind 3 has no buttons even with both settings on.
  EXPECT_EQ(captions(true, true, 3), "");
}

TEST(WebListToolbar, LinksFilledAndEscapedLogoutPosts) {
  // The request is built by hand and the order counts: the query has to be set before ParseFields
  // splits it, and ReadRequest has to run before the toolbar asks the module for its context and
  // tab.
  TWebRequest request;
  request.Method = "GET";
  request.Path = "/tasklist";
  request.Query = "CTX=a%22b%3Cc&TABNO=2";
  request.ParseFields();
  TWebResponse response;
  TWebModule1 module(request, response);
  module.ReadRequest();
  TWKIUserSettings settings;
  settings.CanEdit = true;
  const std::string bar = ToolbarPage(module, ToolbarButtons(settings, 0));
  // The context id arrives encoded, is decoded to a"b<c, and has to be encoded afresh for the
  // link. The ampersand between the parameters is written as &amp; because the link stands in an
  // HTML attribute.
  EXPECT_TRUE(Holds(bar, "HREF='sort?CTX=" + UrlEncode("a\"b<c") + "&amp;TABNO=2'")) << bar;
  EXPECT_FALSE(Holds(bar, "a\"b<c"));
  // "<#" opens a placeholder of the toolbar's template, so finding one would mean a button was put
  // out with a tag nobody filled.
  EXPECT_FALSE(Holds(bar, "<#"));
  // Logging out changes the session, so it is a form that posts the FTK token and not a link
  // carrying the context id.
  EXPECT_TRUE(Holds(bar, "<form method=\"post\" action=\"logout\""));
  EXPECT_TRUE(Holds(bar, "name=\"FTK\""));
  EXPECT_FALSE(Holds(bar, "logout?CTX="));
  EXPECT_TRUE(Holds(bar, "NOWRAP align=right>"));
}

// ---- with a started extension ----

class WebListTest : public ::testing::Test {
 protected:
  // One folder of 300 requests and one started extension serve the whole suite. What a test
  // changes in the rows or in a user's profile is still there for the tests after it, so a test
  // either puts its change back or sets up the state it counts on. The folder comes first because
  // the extension is started on it.
  static void SetUpTestSuite() {
    Folder = std::make_unique<TWebServerFolder>(300);
    Extension = std::make_unique<TStartedExtension>(*Folder);
    ASSERT_EQ(Extension->Result.rcMajor, 0) << Extension->Result.rcLongText;
  }
  // Reverse order of the setup: the extension goes while its folder still exists.
  static void TearDownTestSuite() {
    Extension.reset();
    Folder.reset();
  }

  static std::string LogTable() { return QuoteIdent(tblLog); }
  // The tests look at the low four bits of this value. They are 2 after a tab's sort or columns
  // were saved for the user, and unchanged after a refused post.
  static int64_t ProfileType(const std::string& user) {
    return Folder
        ->Rows("SELECT " + QuoteIdent(fldProfileType) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {TValue(user)})[0][0]
        .AsInteger();
  }
  // The filter lines keeping the first n requests by id.
  static std::string FirstRequests(int n) {
    // No request has an id from -5 to -1, so this range gives an empty list while still being a
    // well-formed filter.
    if (n == 0) return "rulf0=" + fldID + "\nrulb0=000000\nruls0=-5\nrule0=-1";
    const auto rows = Folder->Rows("SELECT " + QuoteIdent(fldID) + " FROM " + LogTable() + " ORDER BY " +
                                   QuoteIdent(fldID) + " LIMIT 1 OFFSET " + std::to_string(n - 1));
    // The range runs from 0 to the id of the nth request, found by its place in id order, so gaps
    // between the ids do not matter. For n = 41 the query skips 40 rows and takes the next. If
    // there are fewer than n requests, at(0) throws.
    return "rulf0=" + fldID + "\nrulb0=000000\nruls0=0\nrule0=" + rows.at(0)[0].AsString();
  }

  // The ids of requests by id: the n first (falling: the n last, highest first).
  static std::vector<std::string> IdsInOrder(bool falling, int n, int offset = 0) {
    // The expected order comes straight from the database and not from the list code under test.
    // With falling set, offset counts from the highest id: IdsInOrder(true, 1, 1) is the second
    // highest.
    std::vector<std::string> ids;
    for (const auto& row :
         Folder->Rows("SELECT " + QuoteIdent(fldID) + " FROM " + LogTable() + " ORDER BY " + QuoteIdent(fldID) +
                      (falling ? " DESC" : "") + " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(offset)))
      ids.push_back(row[0].AsString());
    return ids;
  }
  // The requests a list page shows, in its order.
  static std::vector<std::string> ShownIds(const std::string& page) {
    // Reads the ids out of the page's HTML: the marker text stands before the id and a single
    // quote ends it. A page without rows gives an empty vector. Callers compare the order as well
    // as the set, so nothing is sorted here.
    std::vector<std::string> ids;
    const std::string marker = "Open Work Request ";
    for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
      const size_t start = at + marker.size();
      ids.push_back(page.substr(start, page.find('\'', start) - start));
    }
    return ids;
  }
  // The display label of a field in the context's current view.
  static std::string LabelOf(const std::string& id, const std::string& fieldName) {
    // TabItemsInfo has to come first, since it makes the tab's table the context's current one.
    // The tests pass false as its last argument when they just need that table, and true when they
    // go on to read counts or rows.
    std::string label;
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, 0, result, false);
      label = context.CurrentTable->FindField(fieldName)->DisplayLabel();
    });
    return label;
  }
  // The user's tab list as the desktop reads it from the private profile.
  static std::unique_ptr<TVeskTabList> StoredTabs(const std::string& user) {
    // Builds the tab list afresh from the text in the user's row, so a test sees what was really
    // saved and not what the web session still holds in memory.
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    memo.LoadFromText(Folder
                          ->Rows("SELECT " + QuoteIdent(fldProfileInfo) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                     QuoteIdent(fldLoginID) + " = ?",
                                 {TValue(user)})[0][0]
                          .AsString());
    auto tabs = std::make_unique<TVeskTabList>();
    EXPECT_TRUE(tabs->LoadFromIniMemo(memo));
    return tabs;
  }

  static std::unique_ptr<TWebServerFolder> Folder;
  static std::unique_ptr<TStartedExtension> Extension;
};
std::unique_ptr<TWebServerFolder> WebListTest::Folder;
std::unique_ptr<TStartedExtension> WebListTest::Extension;

TEST_F(WebListTest, PagesOfAFilteredTab) {
  const std::string user = Folder->Users[0];
  // Login gives the context id that the later requests carry as CTX. WithContext takes the same id
  // to reach the session behind it.
  const std::string id = Login(user);
  struct TCase {
    int Records, Page;
    std::vector<std::string> Has, Lacks;
  };
  // The same edges as in the paging table above, now through the real page: no rows, one row, a
  // full page, one row over, and the last of 15 pages. The separator is &nbsp; here because the
  // text is read from the HTML.
  const std::vector<TCase> cases = {
      {0, 1, {"0 Selected", "class=\"H3\">No entries</td>"}, {"Viewing", "openWork('"}},
      {1, 1, {"1 Selected"}, {"Viewing", "previous"}},
      {20, 1, {"Viewing&nbsp;1 to 20", "20 Selected"}, {"previous"}},
      {41, 3, {"Viewing&nbsp;41 to 41", "<strong>3</strong>", "<font color=\"#C0C0C0\">next</font>"}, {">first<"}},
      {300, 15, {"Viewing&nbsp;281 to 300", ">7</a>", "&nbsp;&nbsp;<font color=\"#C0C0C0\">last</font>"}, {">6</a>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Records) + " records");
    TWKIReturn applied;
    WithContext(id, [&](TWebUserContext& context) {
      // The page size is fixed at 20 so that the expected ranges do not hang on the user's own
      // settings. The 4 is the record set the filter is applied with, the same number the filter
      // page posts as USELIST.
      context.UserSettings.ListLines = "20";
      ApplyFilter(context, 0, FirstRequests(c.Records), 4, applied);
    });
    ASSERT_EQ(applied.rcMajor, 0) << applied.rcLongText;
    TWKIReturn info;
    WithContext(id, [&](TWebUserContext& context) { TabItemsInfo(context, 0, info, true); });
    // rcValue is a row of fields separated by carriage returns, and the first is the number of
    // records.
    EXPECT_EQ(info.rcValue.substr(0, info.rcValue.find('\r')), std::to_string(c.Records));
    const TWebResponse page = Get("/tasklist", "CTX=" + id + "&TABNO=0&VLD=-1&PAGENO=" + std::to_string(c.Page));
    EXPECT_EQ(page.Status, 200);
    for (const auto& part : c.Has) EXPECT_TRUE(Holds(page.Content, part)) << part;
    // The status cell holds the date, a tab character and the time. The comparison stops at the
    // tab, since the time moves on while the test runs.
    EXPECT_TRUE(Holds(page.Content, "<td nowrap>&nbsp;" + DateToText(NowDateTime()) + "\t"));
    for (const auto& part : c.Lacks) EXPECT_FALSE(Holds(page.Content, part)) << part;
    // Each listed row links its request enciphered for this context.
    const int rows = c.Records == 0 ? 0 : std::min(20, c.Records - 20 * (c.Page - 1));
    // Counts the links that open a request. For 41 records on page 3 the expected number is
    // min(20, 41 - 40) = 1, and for 300 on page 15 it is min(20, 300 - 280) = 20.
    size_t count = 0;
    for (size_t at = page.Content.find("openWork('"); at != std::string::npos;
         at = page.Content.find("openWork('", at + 1))
      ++count;
    EXPECT_EQ(int(count), rows);
  }
}

TEST_F(WebListTest, TheLastPageShowsExactlyTheLastRows) {
  const std::string id = Login(Folder->Users[9]);
  struct TCase {
    const char* Name;
    bool Falling;   // sorted by id from the highest (scanned), else the unscanned index order
    std::string Lines;
    std::string Page;
    int First;   // the first row the page shows (1-based) and how many
    int Rows;
  };
  // With 300 requests, 23 lines a page fill 13 pages with 299 rows, so page 14 holds row 300
  // alone. Page 999 is brought back to the last page, 15.
  const TCase cases[] = {
      {"unscanned, the last page", false, "20", "15", 281, 20},
      {"unscanned, a page past the end", false, "20", "999", 281, 20},
      {"unscanned, a last page of one row", false, "23", "14", 300, 1},
      {"unscanned, a middle page", false, "20", "8", 141, 20},
      {"scanned, the last page", true, "20", "15", 281, 20},
      {"scanned, a page past the end", true, "20", "999", 281, 20},
      {"scanned, a last page of one row", true, "23", "14", 300, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The view is rebuilt for each case, because the page size and the sort of the case before are
    // still in the same session. The sort is cleared after TabItemsInfo, once CurrentTable is this
    // tab's table.
    WithContext(id, [&](TWebUserContext& context) {
      context.UserSettings.ListLines = c.Lines;
      TWKIReturn result;
      ApplyFilter(context, 0, "", AllRecordsSet, result);   // every request
      ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
      TabItemsInfo(context, 0, result, false);
      context.CurrentTable->ClearSorts();
      // A falling sort on the id makes the table scan and keep its rows. Without a sort the rows
      // come in index order and nothing is scanned. Both ways must show the same kind of page.
      if (c.Falling) {
        context.CurrentTable->Sorts().Add(fldID);
        context.CurrentTable->SetSortDescending(fldID, true);
      }
    });
    const TWebResponse page = Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=" + c.Page);
    EXPECT_TRUE(
        Holds(page.Content, "Viewing&nbsp;" + std::to_string(c.First) + " to " + std::to_string(c.First + c.Rows - 1)));
    // First counts from 1 and the offset from 0, hence the minus one: a page starting at row 281
    // skips 280 ids.
    EXPECT_EQ(ShownIds(page.Content), IdsInOrder(c.Falling, c.Rows, c.First - 1));
    // Page 2 after it: the table comes back from the end.
    const TWebResponse second = Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=2");
    // Page 2 starts after one full page and holds a full page, so the size is both the count and
    // the offset. With 23 lines it shows rows 24 to 46.
    const int size = std::stoi(c.Lines);
    EXPECT_EQ(ShownIds(second.Content), IdsInOrder(c.Falling, size, size));
  }
  // The last row alone is read from the end: the page's first row is not
  // stepped to through the rows before it, a page of rows after another.
  WithContext(id, [&](TWebUserContext& context) {
    // The first TabItemsInfo makes the tab's table current so that its sort can be cleared, and
    // the second, with true, prepares the list for that unsorted view.
    TWKIReturn result;
    ApplyFilter(context, 0, "", AllRecordsSet, result);
    TabItemsInfo(context, 0, result, false);
    context.CurrentTable->ClearSorts();
    TabItemsInfo(context, 0, result, true);
    // A precondition for the count below: were the table moving through scanned results, the
    // number of statements would say nothing about how a row is reached from the end.
    ASSERT_FALSE(context.CurrentTable->NavigatesResults());
    int reads = 0;   // the statements that read rows of the requests
    // The hook sees the statements sent to the database and counts those that select from the
    // requests table. Other statements, such as a look at the change log, are left out.
    context.Database()->SetStatementHook([&](const std::string& sql) {
      if (sql.rfind("SELECT", 0) == 0 && Holds(sql, " FROM " + QuoteIdent(tblLog))) ++reads;
    });
    GetTableCell(context, result, 1, 300);
    // The hook refers to the local counter, so it has to be taken off before this block ends, and
    // before the reads that follow, which are not part of the count.
    context.Database()->SetStatementHook(nullptr);
    // Without a sort the order is by rising id, so row 300 has to be the highest id. One statement
    // is enough to fetch it.
    EXPECT_EQ(TrimBlanks(result.rcValue), IdsInOrder(true, 1).front());
    EXPECT_EQ(reads, 1);
    // A row past the end is the end of the list.
    GetTableCell(context, result, 1, 301);
    EXPECT_EQ(result.rcMinor, 10);
    // Having run past the end does not spoil the position: the row before the last is still found,
    // and it is the second highest id.
    GetTableCell(context, result, 1, 299);
    EXPECT_EQ(TrimBlanks(result.rcValue), IdsInOrder(true, 1, 1).front());
  });
}

TEST_F(WebListTest, CellsEndOfListAndBadColumns) {
  const std::string id = Login(Folder->Users[1]);
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    // Two requests are enough to have a valid row 1 and a row 3 past the end.
    ApplyFilter(context, 0, FirstRequests(2), 4, result);
    ASSERT_EQ(result.rcMajor, 0);
    TabItemsInfo(context, 0, result, true);
    ASSERT_EQ(result.rcMajor, 0);
    // The arguments are the column and then the row. Column 0 is the indicator column, and for row
    // 0 it gives three blanks, as wide as a real indicator text.
    GetTableCell(context, result, 0, 0);
    EXPECT_EQ(result.rcValue, "   ");
    GetTableCell(context, result, 1, 1);
    EXPECT_EQ(result.rcMajor, 0);
    EXPECT_FALSE(result.rcValue.empty());
    GetTableCell(context, result, 1, 3);
    // The end of the list is told by rcMinor 10 and the short text "EOF". Code that walks the rows
    // can stop on it without treating it as a failure.
    EXPECT_EQ(result.rcMinor, 10);
    EXPECT_EQ(result.rcShortText, "EOF");
    // A column that does not exist is an error with rcMajor 1, unlike the end of the list, even
    // though row 1 itself is there.
    GetTableCell(context, result, 999, 1);
    EXPECT_EQ(result.rcMajor, 1);
    EXPECT_EQ(result.rcMinor, 8);
    EXPECT_EQ(result.rcShortText, "Row or column not valid");
    const std::string indicator = IndicatorText(*context.CurrentTable);
    EXPECT_EQ(indicator.size(), 3u);
  });
}

TEST_F(WebListTest, TheListIsKeptBetweenPages) {
  const std::string id = Login(Folder->Users[2]);
  TWKIReturn result;
  WithContext(id, [&](TWebUserContext& context) { ApplyFilter(context, 0, FirstRequests(100), 4, result); });
  ASSERT_EQ(result.rcMajor, 0);
  EXPECT_EQ(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=1").Status, 200);
  // The first page has done whatever scan the filter needs, so its count is the base. Turning to
  // pages 2 to 5 must leave the number as it is.
  int scans = 0;
  WithContext(id, [&](TWebUserContext& context) { scans = context.State<TWebListState>().ScanCount; });
  for (int page = 2; page <= 5; ++page)
    EXPECT_EQ(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=" + std::to_string(page)).Status, 200);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(context.State<TWebListState>().ScanCount, scans); });
}

// A context rolled out and back in takes its tab's list from the host
// instead of scanning again, with other users' changes since; another user
// opening the same view takes the same list.
TEST_F(WebListTest, ARolledInContextTakesItsKeptListWithTheChangesSince) {
  const std::string user = Folder->Users[4];
  const std::string id = Login(user);
  std::string secondId;
  // The list is built and its row 40 read, which gives the id of a request surely inside the
  // filter. The scan count above zero shows that this session did scan, so the zero further down
  // means something.
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    ApplyFilter(context, 0, FirstRequests(40), 4, result);
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
    TabItemsInfo(context, 0, result, true);
    ASSERT_EQ(result.rcMajor, 0);
    EXPECT_TRUE(Holds(result.rcValue, "\r40 Selected\r")) << result.rcValue;
    GetTableCell(context, result, 1, 40);
    secondId = result.rcValue;
    EXPECT_GT(context.State<TWebListState>().ScanCount, 0);
  });
  Web.UserContexts->DoCleanup(false, false, -1);   // rolled out: its list stays with the host
  // With no context left in memory the next request has to bring this one back in. The check after
  // it makes sure that the host still keeps a list to take.
  ASSERT_EQ(Web.UserContexts->Count(), 0);
  ASSERT_GE(WebListCache().Views(), 1u);

  // Another user takes a request out of the filter meanwhile (and back at the end).
  const int64_t moved = std::stoll(secondId);
  // The direct SQL goes past the program, so the change log rows have to be written by hand. Kept
  // lists catch up from that log, and both ids are entered because one request vanishes from the
  // list under its old id and another appears under the new one. Each entry takes the highest
  // change number plus one, or 1 in an empty log.
  auto moveId = [&](int64_t from, int64_t to) {
    Folder->Exec("UPDATE " + LogTable() + " SET " + QuoteIdent(fldID) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
                 {TValue(to), TValue(from)});
    for (int64_t changed : {from, to})
      Folder->Exec("INSERT INTO " + QuoteIdent(tblLogChg) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) +
                       ", " + QuoteIdent(fldUpdated) + ", " + QuoteIdent(fldUpdatedBy) + ", " +
                       QuoteIdent(fldChangeInfo) + ") SELECT ?, COALESCE(MAX(" + QuoteIdent(fldChangeID) +
                       "), 0) + 1, 46000.5, 'other', 'ID' FROM " + QuoteIdent(tblLogChg),
                   {TValue(changed)});
  };
  // The new id lies above the upper end of the filter's range, so the request drops out and 40
  // becomes 39.
  moveId(moved, moved + 100000);
  const TWebResponse page = Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=1");
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(Holds(page.Content, "39 Selected")) << page.Content;
  WithContext(id, [&](TWebUserContext& context) {
    // The counters belong to the state of the context that was rolled in, so they start at zero:
    // no scan, and one list taken from the host.
    EXPECT_EQ(context.State<TWebListState>().ScanCount, 0);   // rolled in without a scan
    EXPECT_EQ(context.State<TWebListState>().TakenCount, 1);
  });
  // The other tests share these requests, so the id goes back, again with log entries so that kept
  // lists follow.
  moveId(moved + 100000, moved);
}

// Users opening one view at the same moment wait for the first one's list:
// its rows are scanned once, not once a user.
TEST_F(WebListTest, UsersOpeningOneViewAtOnceScanItOnce) {
  std::vector<std::string> ids;
  // Up to four users, as many as the folder has from index 13 on. The test needs at least three to
  // have real competition for the scan.
  for (size_t i = 13; i < 17 && i < Folder->Users.size(); ++i) ids.push_back(Login(Folder->Users[i]));
  ASSERT_GE(ids.size(), 3u);
  int scansBefore = 0;
  for (const std::string& id : ids)
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, 0, result, false);
      ASSERT_EQ(result.rcMajor, 0);
      // A list is shared by sessions with the same view, so the users' tables are made alike: no
      // own range, and the same falling sort on priority. The table is closed before its range and
      // sort are changed.
      TFilterTable& table = *context.CurrentTable;
      table.Close();
      table.SetRangeLines(nullptr);   // every user's requests, not their own
      table.SetRangeActive(false);
      table.ClearSorts();
      table.Sorts().Add(fldPriority);
      table.SetSortDescending(fldPriority, true);
      scansBefore += context.State<TWebListState>().ScanCount;
    });
  // Cleared after the preparation, so that no list from it or from an earlier test can answer the
  // requests below.
  WebListCache().Clear();

  // The threads wait on this flag until all of them have been created, which brings their requests
  // close together. The vector has its full size beforehand and each thread writes its own
  // element, so the pages need no lock.
  std::atomic<bool> go{false};
  std::vector<std::string> pages(ids.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      pages[i] = Get("/tasklist", "CTX=" + ids[i] + "&TABNO=0&PAGENO=1").Content;
    });
  go = true;
  for (auto& thread : threads) thread.join();

  int scans = 0;
  for (const std::string& id : ids)
    WithContext(id, [&](TWebUserContext& context) { scans += context.State<TWebListState>().ScanCount; });
  // The sum over all the sessions grows by one: whichever thread came first scanned, and the rest
  // took its list. It does not matter which one that was.
  EXPECT_EQ(scans - scansBefore, 1);
  // The claim on the view has been given back. One left behind would make later callers wait for a
  // list that nobody is making.
  EXPECT_EQ(WebListCache().Scanning(), 0u);
  for (const std::string& page : pages) {
    EXPECT_TRUE(Holds(page, "300 Records")) << page.substr(0, 2000);
    EXPECT_EQ(ShownIds(page), ShownIds(pages[0]));
  }
}

// One scan of a view at a time: a second caller waits for the first's list
// and claims the scan itself when the first lets go without one, or scans
// alone when the wait runs out.
TEST(WebListCacheTest, OneScanOfAViewAtATime) {
  // FindOrClaim gives null in two different cases, so the claim has to be asked: Held is true when
  // this caller is to do the scan, and false when its wait ran out.
  TWebListCache cache;
  TScanClaim first;
  EXPECT_EQ(cache.FindOrClaim("view", first), nullptr);
  ASSERT_TRUE(first.Held());

  // The first claim is still held, so this caller waits its 20 milliseconds and comes back with
  // neither a list nor a claim.
  TScanClaim late;
  EXPECT_EQ(cache.FindOrClaim("view", late, std::chrono::milliseconds(20)), nullptr);
  EXPECT_FALSE(late.Held());
  // Claims are kept per view: another view can be claimed at once while the first is still being
  // scanned.
  TScanClaim other;
  EXPECT_EQ(cache.FindOrClaim("another view", other), nullptr);
  EXPECT_TRUE(other.Held());

  std::atomic<bool> claimed{false};
  // The waiter asks without a time of its own. The result is carried out through the atomic flag,
  // because its claim lives just as long as the thread's function.
  std::thread waiter([&] {
    TScanClaim second;
    cache.FindOrClaim("view", second);
    claimed = second.Held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This holds however far the thread has come in the meantime: as long as the first claim is
  // held, the waiter cannot get one.
  EXPECT_FALSE(claimed);
  first.Release();
  waiter.join();
  EXPECT_TRUE(claimed);
  other.Release();
  // The waiter's claim was not released by a call, so a count of zero also shows that a claim
  // gives the view back when it goes out of scope.
  EXPECT_EQ(cache.Scanning(), 0u);
}

// A table's count is made once for the host: again only at a later change
// number, or for another range.
TEST(WebListCacheTest, ATablesCountIsMadeOnceForTheHost) {
  TWebListCache cache;
  int counts = 0;
  // Builds a counting function that notes its call and returns a value of its own. Since the
  // values differ, the result shows whether the count was made or taken from the cache.
  const auto count = [&counts](int value) {
    return [&counts, value] {
      ++counts;
      return value;
    };
  };
  EXPECT_EQ(cache.Count("LOG|all", 7, count(1000)), 1000);
  EXPECT_EQ(cache.Count("LOG|all", 7, count(5)), 1000);   // another context, same change
  EXPECT_EQ(cache.Count("LOG|all", 6, count(5)), 1000);   // one that has not polled yet
  EXPECT_EQ(counts, 1);
  EXPECT_EQ(cache.Count("LOG|mine", 7, count(40)), 40);   // another range
  EXPECT_EQ(cache.Count("LOG|all", 8, count(1001)), 1001);   // a change since: counted again
  EXPECT_EQ(cache.Count("LOG|all", 8, count(5)), 1001);
  // Six calls and three counts: "LOG|all" at change 7, "LOG|mine" at change 7, and "LOG|all" at
  // change 8.
  EXPECT_EQ(counts, 3);
  // After Clear the same key and the same change number are counted again, so 1002 replaces 1001.
  cache.Clear();
  EXPECT_EQ(cache.Count("LOG|all", 8, count(1002)), 1002);
}

TEST_F(WebListTest, SortColumnsAndFilterChangeOnlyByPostWithToken) {
  const std::string user = Folder->Users[3];
  const std::string id = Login(user);
  // Taken before any of the posts, to show afterwards that the refused ones saved nothing to the
  // profile.
  const int64_t before = ProfileType(user) & 15;
  // The three sets of fields are complete but for the token, so a refusal can come from nothing
  // else. The same texts are used again below with the token added.
  const std::string sort = "CTX=" + id + "&TABNO=0&SORT=Status";
  const std::string filter = "CTX=" + id + "&TABNO=0&USELIST=4&returnv=" + UrlEncode(FirstRequests(3));
  const std::string columns = "CTX=" + id + "&TABNO=0&GROUPTYPE=cols&selections=" + UrlEncode("\nStatus");
  const struct {
    std::string Path, Fields;
  } changes[] = {{"/quicksort", sort}, {"/filterapply", filter}, {"/groupchange", columns}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.Path);
    // A GET is refused for its method with 405, a post without the token or with a wrong one with
    // 403.
    EXPECT_EQ(Get(change.Path, change.Fields).Status, 405);
    EXPECT_EQ(Post(change.Path, change.Fields).Status, 403);
    EXPECT_EQ(Post(change.Path, change.Fields + "&FTK=wrong").Status, 403);
  }
  EXPECT_EQ(ProfileType(user) & 15, before);
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    // A range starting at "0" is what the refused filter would have put in first place. The count
    // is tested first, so an empty filter list is not read.
    EXPECT_EQ(
        context.CurrentTable->FilterList().Count() > 0 && context.CurrentTable->FilterList().Items(0).Strings(0) == "0",
        false);
    const std::vector<std::string> columns = TabColumns(context, 0);
    EXPECT_EQ(columns.size() == 2 && columns[1] == "_STATUS", false);
  });

  // With the token each applies and shows the list.
  const TWebResponse sorted = Post("/quicksort", sort + "&FTK=" + Token(id));
  EXPECT_EQ(sorted.Status, 200);
  EXPECT_TRUE(Holds(sorted.Content, "Sorts:"));
  // The sort was saved, and the low bits of the profile type now say 2.
  EXPECT_EQ(ProfileType(user) & 15, 2);
  const TWebResponse filtered = Post("/filterapply", filter + "&FTK=" + Token(id));
  EXPECT_EQ(filtered.Status, 200);
  EXPECT_TRUE(Holds(filtered.Content, "3 Selected")) << filtered.Content.substr(0, 3000);
  const TWebResponse shown = Post("/groupchange", columns + "&FTK=" + Token(id));
  EXPECT_EQ(shown.Status, 200);
  WithContext(id, [&](TWebUserContext& context) {
    const std::vector<std::string> columns = TabColumns(context, 0);
    // One column was posted and two are shown, because the id is put in front.
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], fldID);   // _ID always first
    // The sort from the first post is still there after the filter and the columns were changed,
    // so neither of these resets it.
    EXPECT_EQ(context.CurrentTable->Sorts().Count(), 1);
  });
  // A label no field has clears the sort.
  EXPECT_EQ(Post("/quicksort", "CTX=" + id + "&TABNO=0&SORT=NoSuchLabel&FTK=" + Token(id)).Status, 200);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(context.CurrentTable->Sorts().Count(), 0); });
}

TEST_F(WebListTest, AHeaderClickOnTheSortedColumnTurnsItRound) {
  const std::string user = Folder->Users[10];
  const std::string id = Login(user);
  WithContext(id, [&](TWebUserContext& context) {
    context.UserSettings.ListLines = "20";
    TWKIReturn result;
    ApplyFilter(context, 0, "", AllRecordsSet, result);   // every request, unsorted
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  });
  const std::string idLabel = LabelOf(id, fldID), titleLabel = LabelOf(id, fldTitle);
  // Does what a click on a header does: posts the column's label with the token. No direction is
  // sent, since the server works it out from the sort the view has.
  const auto click = [&](const std::string& label) {
    return Post("/quicksort", "CTX=" + id + "&TABNO=0&SORT=" + UrlEncode(label) + "&FTK=" + Token(id));
  };
  // The arrow beside the sorted header: &#9660; points down for descending, &#9650; points up for
  // ascending.
  const auto mark = [](bool falling) {
    return std::string("&nbsp;<span class=\"sortmark\" title=\"Sorted ") +
           (falling ? "descending\">&#9660;" : "ascending\">&#9650;");
  };
  // Each click on the id: from the lowest, then the other way round, and back.
  for (const bool falling : {false, true, false}) {
    SCOPED_TRACE(falling ? "falling" : "rising");
    const TWebResponse page = click(idLabel);
    ASSERT_EQ(page.Status, 200);
    EXPECT_EQ(ShownIds(page.Content), IdsInOrder(falling, 20));
    EXPECT_TRUE(Holds(page.Content, ">" + HtmlEscape(idLabel) + "</A></form>" + mark(falling))) << page.Content;
    // The other arrow must be missing from the whole page, so one header at most is marked and in
    // one direction.
    EXPECT_FALSE(Holds(page.Content, mark(!falling)));
    // The last page follows the same order.
    EXPECT_EQ(ShownIds(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=15").Content), IdsInOrder(falling, 20, 280));
  }
  // Turned round once more, then another column: that one, from its lowest.
  ASSERT_EQ(click(idLabel).Status, 200);
  // The id was left falling just before. The title still starts rising, so a direction belongs to
  // its own field and does not pass to the next column.
  const TWebResponse byTitle = click(titleLabel);
  EXPECT_TRUE(Holds(byTitle.Content, ">" + HtmlEscape(titleLabel) + "</A></form>" + mark(false)));
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    // The click replaces the sort and does not add to it: the title is the one field left.
    EXPECT_EQ(context.CurrentTable->Sorts(), TStringList{fldTitle});
    EXPECT_FALSE(context.CurrentTable->SortDescending(fldTitle));
  });
  // The desktop reads the falling sort the header left in the profile.
  ASSERT_EQ(click(titleLabel).Status, 200);
  // This second click on the title turned it to falling, and the direction is now looked for in
  // the stored text.
  const auto tabs = StoredTabs(user);
  ASSERT_GT(tabs->Count(), 0);
  EXPECT_EQ(tabs->GetTable(0)->Sorts(), TStringList{fldTitle});
  EXPECT_TRUE(tabs->GetTable(0)->SortDescending(fldTitle));
}

TEST_F(WebListTest, TheSortPageOffersADirectionForEachField) {
  const std::string user = Folder->Users[11];
  const std::string id = Login(user);
  const std::string idLabel = LabelOf(id, fldID), titleLabel = LabelOf(id, fldTitle),
                    statusLabel = LabelOf(id, fldStatus);
  // The two lists go together by position: with the labels title and id and the directions A and
  // D, the title rises and the id falls.
  const auto post = [&](const std::string& selections, const std::string& directions) {
    return Post("/groupchange", "CTX=" + id + "&TABNO=0&GROUPTYPE=sort&selections=" + UrlEncode(selections) +
                                    "&directions=" + UrlEncode(directions) + "&FTK=" + Token(id));
  };
  // As the page posts them: a line break before each; CR LF from a browser.
  ASSERT_EQ(post("\r\n" + titleLabel + "\r\n" + idLabel, "\r\nA\r\nD").Status, 200);
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    EXPECT_EQ(context.CurrentTable->Sorts(), (TStringList{fldTitle, fldID}));
    EXPECT_FALSE(context.CurrentTable->SortDescending(fldTitle));
    EXPECT_TRUE(context.CurrentTable->SortDescending(fldID));
    // The page's lines: the sort fields in order, each with its direction,
    // then the fields offered.
    GetGroups(context, 0, 2, result);
    // A line starts with a digit: 1 for a chosen field that rises, 3 for one that falls, 0 for a
    // field merely offered. The 4 added to the lengths of the labels stands for two digits and two
    // carriage returns.
    EXPECT_EQ(result.rcValue.substr(0, (titleLabel + idLabel).size() + 4), "1" + titleLabel + "\r3" + idLabel + "\r");
    EXPECT_TRUE(Holds(result.rcValue, "\r0" + statusLabel + "\r"));
  });
  const std::string page = Get("/sort", "CTX=" + id + "&TABNO=0").Content;
  // The direction is carried twice: in the words for the user and, for a falling field, in
  // data-desc for the page's script. A rising field has no such attribute.
  EXPECT_TRUE(Holds(page, "<option value=\"" + HtmlEscape(titleLabel) + "\">" + HtmlEscape(titleLabel) +
                              " (ascending)</option>\n<option value=\"" + HtmlEscape(idLabel) + "\" data-desc=\"1\">" +
                              HtmlEscape(idLabel) + " (descending)</option>"))
      << page;
  EXPECT_TRUE(
      Holds(page, "<option value=\"" + HtmlEscape(statusLabel) + "\">" + HtmlEscape(statusLabel) + "</option>"));
  EXPECT_TRUE(Holds(page, "onclick=\"turnDirection()\""));
  EXPECT_TRUE(Holds(page, "name=\"directions\""));
  // The closing quote is part of the text looked for, so it is the button's onclick that must be
  // missing from the columns page. A mention of the function in a script would not count.
  EXPECT_FALSE(Holds(Get("/columns", "CTX=" + id + "&TABNO=0").Content, "turnDirection()\""));
  // The desktop's reading of the saved profile.
  const auto tabs = StoredTabs(user);
  ASSERT_GT(tabs->Count(), 0);
  EXPECT_EQ(tabs->GetTable(0)->Sorts(), (TStringList{fldTitle, fldID}));
  EXPECT_FALSE(tabs->GetTable(0)->SortDescending(fldTitle));
  EXPECT_TRUE(tabs->GetTable(0)->SortDescending(fldID));

  // Without directions every field rises; a direction that is neither A nor
  // D changes nothing.
  ASSERT_EQ(post("\n" + statusLabel + "\n" + idLabel, "").Status, 200);
  // The refused post names another field as well, so the sort found below, status and then id,
  // shows that none of it was applied.
  const TWebResponse refused = post("\n" + titleLabel, "\nDESC");
  EXPECT_TRUE(Holds(refused.Content, "Invalid Sort Direction")) << refused.Content;
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    EXPECT_EQ(context.CurrentTable->Sorts(), (TStringList{fldStatus, fldID}));
    EXPECT_FALSE(context.CurrentTable->SortDescending(fldID));
  });
}

TEST_F(WebListTest, AHeaderSortOnAClosedSortedTabScansOnce) {
  const std::string id = Login(Folder->Users[12]);
  const std::string titleLabel = LabelOf(id, fldTitle);
  // A sorted tab whose table is closed, as after its context came back.
  ASSERT_EQ(Post("/quicksort", "CTX=" + id + "&TABNO=0&SORT=" + UrlEncode(titleLabel) + "&FTK=" + Token(id)).Status,
            200);
  int scans = 0;
  // SortOrFilter confirms that the closed table needs a scan when it is opened again. Without that
  // the comparisons of the scan count would prove nothing.
  WithContext(id, [&](TWebUserContext& context) {
    context.CurrentTable->Close();
    ASSERT_TRUE(context.CurrentTable->SortOrFilter());
    scans = context.State<TWebListState>().ScanCount;
  });
  // The sort and filter pages read the view without its list; the header
  // sort scans the new order only.
  EXPECT_EQ(Get("/sort", "CTX=" + id + "&TABNO=0").Status, 200);
  EXPECT_EQ(Get("/filter", "CTX=" + id + "&TABNO=0").Status, 200);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(context.State<TWebListState>().ScanCount, scans); });
  ASSERT_EQ(Post("/quicksort", "CTX=" + id + "&TABNO=0&SORT=" + UrlEncode(titleLabel) + "&FTK=" + Token(id)).Status,
            200);
  WithContext(id, [&](TWebUserContext& context) {
    // One more scan, for the new falling order. Opening the table in its old order before turning
    // it round would have made it two.
    EXPECT_EQ(context.State<TWebListState>().ScanCount, scans + 1);
    EXPECT_TRUE(context.CurrentTable->SortDescending(fldTitle));
  });
}

TEST_F(WebListTest, GroupAndFilterPagesAreFormsWithTheToken) {
  const std::string id = Login(Folder->Users[4]);
  for (const char* path : {"/sort", "/columns", "/filter"}) {
    SCOPED_TRACE(path);
    const TWebResponse page = Get(path, "CTX=" + id + "&TABNO=0");
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(Holds(page.Content, "method=\"post\""));
    // The token in the form has to be the one that belongs to this context, since the posts are
    // checked against it.
    EXPECT_TRUE(Holds(page.Content, "name=\"FTK\" value=\"" + HtmlEscape(FormToken(id)) + "\""));
  }
  EXPECT_TRUE(Holds(Get("/columns", "CTX=" + id + "&TABNO=0").Content, "Show These Columns:"));
  EXPECT_TRUE(Holds(Get("/sort", "CTX=" + id + "&TABNO=0").Content, "Sort on These Columns:"));
  // A stale tab number gives the error page, nothing else.
  const TWebResponse stale = Get("/sort", "CTX=" + id + "&TABNO=77");
  // The tab number is looked up afresh for the request, so a page left open after its tab has gone
  // gets a message and not another tab's fields.
  EXPECT_TRUE(Holds(stale.Content, "Cannot Find Tab")) << stale.Content;
}

TEST_F(WebListTest, GuestCannotFilter) {
  const std::string guest = Folder->Users[5];
  Folder->Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {TValue(guest)});
  // The login follows the change of the permission, so the session starts with the guest's rights.
  const std::string id = Login(guest);
  const TWebResponse list = Get("/tasklist", "CTX=" + id + "&TABNO=0");
  EXPECT_FALSE(Holds(list.Content, "filter?CTX="));
  EXPECT_FALSE(Holds(list.Content, ">New</A>"));
  EXPECT_TRUE(Holds(list.Content, "sort?CTX="));
  const int64_t before = ProfileType(guest);
  // The token is valid, so the refusal comes from the missing right. The button being gone from
  // the toolbar is not enough, because the post can be sent without it.
  const TWebResponse posted = Post(
      "/filterapply", "CTX=" + id + "&TABNO=0&USELIST=4&returnv=" + UrlEncode(FirstRequests(3)) + "&FTK=" + Token(id));
  EXPECT_TRUE(Holds(posted.Content, "Filter Not Allowed"));
  EXPECT_TRUE(Holds(Get("/filter", "CTX=" + id + "&TABNO=0").Content, "Filter Not Allowed"));
  EXPECT_EQ(ProfileType(guest), before);
}

TEST_F(WebListTest, MalformedFilterFieldsAreRefused) {
  const std::string id = Login(Folder->Users[0]);
  // Most cases start with a valid field line, so the line after it is what decides.
  const std::string f = "rulf0=" + fldID + "\n";
  // A name is "rul", a letter and the number of the condition: f the field, b the flags, s and e
  // the ends of a range, l a list value with its own number after the underscore. The flags are
  // six characters of 0 or 1, so "01" is too short and "00000x" has a wrong one. rull3_0 fails
  // because there is just one condition. Empty text is good and means no conditions.
  const struct {
    std::string Lines;
    bool Good;
    std::string Reason;
  } cases[] = {
      {f + "rulb0=000001", true, ""},
      {f + "rulb0=000000\nruls0=1\nrule0=5", true, ""},
      {"", true, ""},
      {f + "rulb0=01", false, "malformed flags"},
      {f + "rulb0=00000x", false, "malformed flags"},
      {"rulfx=" + fldID, false, "Malformed filter field: rulfx"},
      {"rulf0=NoSuchField", false, "cannot filter: NoSuchField"},
      {f + "rull3_0=a", false, "only 1 conditions"},
      {f + "rulz0=1", false, "Unknown filter field: rulz0"},
      {f + "rull0_x=1", false, "Malformed filter field"},
      {f + "rulf0=" + fldID, false, "posted twice"},
      {f + "garbage", false, "name=value"},
  };
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    ASSERT_EQ(result.rcMajor, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Lines);
      // A fresh list and error text for each case, so nothing left from the one before can hide a
      // failure.
      TFilterList list;
      std::string error;
      EXPECT_EQ(ParseFilter(*context.CurrentTable, c.Lines, list, error), c.Good) << error;
      if (!c.Good) {
        EXPECT_TRUE(Holds(error, c.Reason)) << error;
      }
    }
    // A list without values holds one empty value; a range without ends keeps them empty.
    TFilterList list;
    std::string error;
    // 001111 is a list with its three match options on, 110000 a range with its start excluded.
    // The last flag makes the difference between the two kinds. The level "x" is not a number and
    // is read as 1.
    ASSERT_TRUE(ParseFilter(*context.CurrentTable, f + "rulb0=001111\nrulf1=" + fldID + "\nrulb1=110000\nruli1=x", list,
                            error));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Count(), 1);
    EXPECT_EQ(list.Items(0).Strings(0), "");
    EXPECT_TRUE(list.Items(0).MatchCase());
    EXPECT_TRUE(list.Items(0).MatchWhole());
    EXPECT_TRUE(list.Items(0).MatchNot());
    EXPECT_EQ(list.Items(1).ItemType(), fiRange);
    EXPECT_EQ(list.Items(1).Strings(0), "");
    EXPECT_EQ(list.Items(1).Strings(1), "");
    EXPECT_TRUE(list.Items(1).ExcludeStart());
    EXPECT_EQ(list.Items(1).Level(), 1);
    // Without flags a condition is a range.
    ASSERT_TRUE(ParseFilter(*context.CurrentTable, f + "ruls0=3", list, error));
    // The same list object held two conditions a moment ago. One now shows that parsing replaces
    // what was there.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).ItemType(), fiRange);
    EXPECT_EQ(list.Items(0).Strings(0), "3");
    EXPECT_FALSE(list.Items(0).ExcludeStart());
  });
  // Posted, a malformed field gives the error page and leaves the filter.
  const TWebResponse refused =
      Post("/filterapply", "CTX=" + id + "&TABNO=0&USELIST=4&returnv=" + UrlEncode("rulf0=" + fldID + "\nrulb0=9") +
                               "&FTK=" + Token(id));
  EXPECT_TRUE(Holds(refused.Content, "Cannot create a new filter item"));
  EXPECT_TRUE(Holds(refused.Content, "malformed flags"));
  // The record set is checked as well: 9 is refused even with an empty filter, which by itself
  // would be good.
  const TWebResponse badSet = Post("/filterapply", "CTX=" + id + "&TABNO=0&USELIST=9&returnv=&FTK=" + Token(id));
  EXPECT_TRUE(Holds(badSet.Content, "record set"));
}

TEST_F(WebListTest, OtherUsersChangesReachTheKeptListWithoutAScan) {
  const std::string id = Login(Folder->Users[6]);
  std::string firstId, lastId;
  int scans = 0;
  WithContext(id, [&](TWebUserContext& context) {
    // The id is the first of these columns, so column 1 of the list gives the ids read below.
    context.UserColumns = {fldID, fldTitle};
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    context.CurrentTable->Sorts().Clear();
    context.CurrentTable->Sorts().Add(fldTitle);
    ApplyFilter(context, 0, FirstRequests(30), 4, result);
    ASSERT_EQ(result.rcMajor, 0);
    TabItemsInfo(context, 0, result, true);
    ASSERT_EQ(result.rcMajor, 0);
    GetTableCell(context, result, 1, 1);
    firstId = result.rcValue;
    GetTableCell(context, result, 1, 30);
    lastId = result.rcValue;
    scans = context.State<TWebListState>().ScanCount;
  });
  ASSERT_GT(scans, 0);
  // With one and the same id for both rows, the move from the last place to the first could not be
  // seen.
  ASSERT_NE(firstId, lastId);
  // Another user retitles the last request so that it sorts first.
  Folder->Exec("UPDATE " + LogTable() + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
               {TValue(std::string("   Aardvark first")), TValue(int64_t(std::stoll(lastId)))});
  // The title was changed by SQL alone, so this entry in the change log is what tells the kept
  // list that the request has to be read again.
  Folder->Exec("INSERT INTO " + QuoteIdent(tblLogChg) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldChangeID) +
                   ", " + QuoteIdent(fldUpdated) + ", " + QuoteIdent(fldUpdatedBy) + ", " + QuoteIdent(fldChangeInfo) +
                   ") SELECT ?, COALESCE(MAX(" + QuoteIdent(fldChangeID) +
                   "), 0) + 1, 46000.5, 'other', 'Title' FROM " + QuoteIdent(tblLogChg),
               {TValue(int64_t(std::stoll(lastId)))});
  const TWebResponse page = Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=1");
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(Holds(page.Content, "Aardvark first"));
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    GetTableCell(context, result, 1, 1);
    // The request has moved from row 30 to row 1 in the list already kept. The unchanged scan
    // count shows that it was moved there and the list not built anew.
    EXPECT_EQ(result.rcValue, lastId);
    EXPECT_EQ(context.State<TWebListState>().ScanCount, scans);
  });
}

TEST_F(WebListTest, ComboValuesOfAFieldOnly) {
  const std::string id = Login(Folder->Users[0]);
  // The name comes from the request and carries markup. The page may say that the field is
  // unknown, but must not repeat the name unescaped.
  const TWebResponse unknown = Get("/getcombovalues", "CTX=" + id + "&FLD=" + UrlEncode("<b>nosuch"));
  EXPECT_TRUE(Holds(unknown.Content, "Unknown field"));
  EXPECT_FALSE(Holds(unknown.Content, "<b>nosuch"));
  const TWebResponse status = Get("/getcombovalues", "CTX=" + id + "&FLD=" + fldStatus);
  EXPECT_EQ(status.Status, 200);
  EXPECT_TRUE(Holds(status.Content, "<pre>"));
  // A stale context gives the session-expired page.
  EXPECT_TRUE(Holds(Get("/getcombovalues", "CTX=123&FLD=" + fldStatus).Content, "Session Expired"));
}

TEST_F(WebListTest, AFloatZeroIsEmptyAndMemoLinesBreak) {
  const std::string id = Login(Folder->Users[7]);
  // The lowest id, because that is the one request FirstRequests(1) lets through.
  const auto first = Folder->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + LogTable())[0][0].AsInteger();
  Folder->Exec("UPDATE " + LogTable() + " SET " + QuoteIdent(fldEstEffort) + " = 0, " + QuoteIdent(fldActEffort) +
                   " = 2.5, " + QuoteIdent(fldDescription) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
               {TValue(std::string("line one\r\nline <two>\nthree")), TValue(first)});
  WithContext(id, [&](TWebUserContext& context) {
    // The two effort columns stand side by side, so the empty cell of the zero and the 2.5 can be
    // checked as one piece of HTML that also fixes their order.
    context.UserColumns = {fldID, fldEstEffort, fldActEffort, fldDescription};
    TWKIReturn result;
    ApplyFilter(context, 0, FirstRequests(1), 4, result);
    ASSERT_EQ(result.rcMajor, 0);
  });
  const TWebResponse page = Get("/tasklist", "CTX=" + id + "&TABNO=0");
  EXPECT_TRUE(Holds(page.Content, "<td height=\"1\">&nbsp;</td>\n<td height=\"1\">2.5</td>\n")) << page.Content;
  // The text's own angle brackets are escaped while its line breaks, one CR LF and one LF, become
  // real <br> tags.
  EXPECT_TRUE(Holds(page.Content, "line one<br>line &lt;two&gt;<br>three"));
}

TEST_F(WebListTest, StaleTabsAndPagesOutOfRange) {
  const std::string id = Login(Folder->Users[8]);
  // A tab the user has none of: said so, the session goes on.
  for (const std::string& query : {"CTX=" + id + "&TABNO=77", "CTX=" + id + "&TABNO=-1"}) {
    SCOPED_TRACE(query);
    const TWebResponse page = Get("/tasklist", query);
    EXPECT_TRUE(Holds(page.Content, "Tab Not Found"));
    EXPECT_FALSE(Holds(page.Content, "Session Expired"));
  }
  // An unknown context is a different matter from an unknown tab: here there is no session to go
  // on with.
  EXPECT_TRUE(Holds(Get("/tasklist", "CTX=forged&TABNO=0").Content, "Session Expired"));
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    context.UserSettings.ListLines = "0";   // below 1: five a page
    ApplyFilter(context, 0, FirstRequests(12), 4, result);
    ASSERT_EQ(result.rcMajor, 0);
  });
  // Five lines a page make three pages of 12 requests, so page 999 becomes page 3 with rows 11 and
  // 12. A negative page and one that is not a number both become page 1.
  EXPECT_TRUE(Holds(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=999").Content, "Viewing&nbsp;11 to 12"));
  EXPECT_TRUE(Holds(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=-3").Content, "Viewing&nbsp;1 to 5"));
  EXPECT_TRUE(Holds(Get("/tasklist", "CTX=" + id + "&TABNO=0&PAGENO=x").Content, "Viewing&nbsp;1 to 5"));
}

TEST_F(WebListTest, AConditionOnAFieldTheEditorDoesNotOfferIsKept) {
  const std::string id = Login(Folder->Users[1]);
  // The view's filter (as the desktop saved it) tests the description, a memo
  // the editor does not offer, with a value holding ";".
  std::string unchanged, label;
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    ASSERT_EQ(result.rcMajor, 0);
    // The condition is put straight into the table's filter, as the web editor could not have made
    // it on this field.
    TFilterList& list = context.CurrentTable->FilterList();
    list.Clear();
    TFilteritem& item = list.AddItem();
    item.SetFieldName(fldDescription);
    item.SetItemType(fiList);
    item.SetMatchCase(true);
    item.Add("a;b");
    item.Add("pump");
    item.SetLevel(1);
    // The text the editor would post back if the user changed nothing. It is made before the page
    // is asked for and sent further down as it is.
    unchanged = FilterParameters(context, *context.CurrentTable);
    label = context.CurrentTable->FindField(fldDescription)->DisplayLabel();
  });
  // A value has a line of its own, so the semicolon in "a;b" stays part of the value and does not
  // split it in two.
  EXPECT_TRUE(Holds(unchanged, "rull0_0=a;b\nrull0_1=pump\n")) << unchanged;
  // The editor is handed the condition with its field's label and type.
  const std::string editor = Get("/filter", "CTX=" + id + "&TABNO=0").Content;
  // In the flags 001001 the third character is the match on case and the last one says that the
  // condition is a list.
  EXPECT_TRUE(
      Holds(editor, "{f:\"" + fldDescription + "\",v:\"" + label + "\",t:\"4\",i:0,b:\"001001\",l:[\"a;b\",\"pump\"]"))
      << editor;
  const auto post = [&](const std::string& lines) {
    return Post("/filterapply", "CTX=" + id + "&TABNO=0&USELIST=4&returnv=" + UrlEncode(lines) + "&FTK=" + Token(id));
  };
  // Reads the condition back from the session's table. It runs after the unchanged post and again
  // after the refused one, so both must leave the same filter.
  const auto expectKept = [&] {
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, 0, result, false);
      const TFilterList& list = context.CurrentTable->FilterList();
      ASSERT_EQ(list.Count(), 1);
      EXPECT_EQ(list.Items(0).FieldName(), fldDescription);
      ASSERT_EQ(list.Items(0).Count(), 2);
      EXPECT_EQ(list.Items(0).Strings(0), "a;b");
      EXPECT_EQ(list.Items(0).Strings(1), "pump");
      EXPECT_TRUE(list.Items(0).MatchCase());
    });
  };
  // The page posted unchanged keeps the condition on its own field.
  EXPECT_EQ(post(unchanged).Status, 200);
  expectKept();
  // A field neither offered nor tested by the filter is refused.
  const TWebResponse forged = post("rulf0=" + fldResolution + "\nrulb0=000001\nrull0_0=x");
  EXPECT_TRUE(Holds(forged.Content, "cannot filter: " + fldResolution)) << forged.Content;
  expectKept();
}

TEST_F(WebListTest, ForgedColumnAndSortLabelsAreIgnored) {
  const std::string user = Folder->Users[3];
  const std::string id = Login(user);
  std::string description, resolution, discuss, status;
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    description = context.CurrentTable->FindField(fldDescription)->DisplayLabel();
    resolution = context.CurrentTable->FindField(fldResolution)->DisplayLabel();
    discuss = context.CurrentTable->FindField(fldDiscuss)->DisplayLabel();
    status = context.CurrentTable->FindField(fldStatus)->DisplayLabel();
  });
  // The settings are compared as one text, so any change a forged label caused in them would show.
  const auto settings = [&] {
    return Folder
        ->Rows("SELECT " + QuoteIdent(fldSettings) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {TValue(user)})[0][0]
        .AsString();
  };
  // Brings the view to a known start, no sort and the columns id and status, as the user may come
  // here with what another test saved.
  ASSERT_EQ(Post("/quicksort", "CTX=" + id + "&TABNO=0&SORT=NoSuchLabel&FTK=" + Token(id)).Status, 200);
  ASSERT_EQ(Post("/groupchange",
                 "CTX=" + id + "&TABNO=0&GROUPTYPE=cols&selections=" + UrlEncode("\n" + status) + "&FTK=" + Token(id))
                .Status,
            200);
  // The cases run in this order on one session. The sort expected after the fourth is empty,
  // although the third had set one: a header label that cannot be sorted on clears the sort. In
  // the last case the memo is dropped from the list and the status beside it is kept.
  const struct {
    std::string Path, Fields;
    std::vector<std::string> Sorts;   // the view's sort afterwards
  } cases[] = {
      // Columns: the memos are not offered; the list stays as it was.
      {"/groupchange", "GROUPTYPE=cols&selections=" + UrlEncode("\n" + description), {}},
      {"/groupchange", "GROUPTYPE=cols&selections=" + UrlEncode("\n" + resolution + "\n" + description), {}},
      // Sort: an indicator is the header's sort; a memo is dropped.
      {"/quicksort", "SORT=" + UrlEncode(discuss), {fldDiscuss}},
      {"/quicksort", "SORT=" + UrlEncode(description), {}},
      {"/groupchange", "GROUPTYPE=sort&selections=" + UrlEncode("\n" + description + "\n" + status), {fldStatus}},
  };
  const std::string before = settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + " " + c.Fields);
    // A label that is not offered is no error to the caller: the page comes back with 200 and the
    // label is passed over.
    EXPECT_EQ(Post(c.Path, "CTX=" + id + "&TABNO=0&" + c.Fields + "&FTK=" + Token(id)).Status, 200);
    EXPECT_EQ(settings(), before);
    WithContext(id, [&](TWebUserContext& context) {
      EXPECT_EQ(TabColumns(context, 0), (std::vector<std::string>{fldID, fldStatus}));
      TWKIReturn result;
      TabItemsInfo(context, 0, result, false);
      std::vector<std::string> sorts;
      for (int i = 0; i < context.CurrentTable->Sorts().Count(); ++i) sorts.push_back(context.CurrentTable->Sorts()[i]);
      EXPECT_EQ(sorts, c.Sorts);
    });
  }
}

TEST_F(WebListTest, TheColumnPageOffersTheDefaultColumns) {
  const std::string id = Login(Folder->Users[4]);
  std::string defaults;
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    // A default column the table does not have is skipped. A comma follows each label, the last
    // included, because the page writes its array that way.
    for (const std::string& name : DefaultColumns)
      if (const TField* field = context.CurrentTable->FindField(name))
        defaults += "\"" + ScriptEscape(field->DisplayLabel(), '"') + "\",";
  });
  ASSERT_FALSE(defaults.empty());
  const std::string columns = Get("/columns", "CTX=" + id + "&TABNO=0").Content;
  EXPECT_TRUE(Holds(columns, "var defaultColumns = [" + defaults + "];")) << columns;
  EXPECT_TRUE(Holds(columns, "value=\"Defaults\" onclick=\"useDefaults()\""));
  const std::string sort = Get("/sort", "CTX=" + id + "&TABNO=0").Content;
  // The sort page shares the script but has no defaults, so the array is there and empty, and the
  // button is left out.
  EXPECT_TRUE(Holds(sort, "var defaultColumns = [];"));
  EXPECT_FALSE(Holds(sort, "value=\"Defaults\""));
}

// Each tab keeps the columns chosen for it, in the tab profile the desktop
// reads too; a tab without its own shows the user's default columns, and the
// column page's Defaults gives one tab back to them.
TEST_F(WebListTest, EachTabKeepsItsOwnColumnsAndDefaultsResetsOnlyOne) {
  const std::string user = Folder->Users.at(9);
  const auto personText = [&](const std::string& field) {
    return Folder
        ->Rows("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) +
                   " = ?",
               {TValue(user)})[0][0]
        .AsString();
  };
  // The user's own default columns: the id and the title.
  TIniMemo settings;
  settings.SetNoFieldSync(true);
  settings.LoadFromText(personText(fldSettings));
  // The old section goes first, so that exactly the two names written next are the user's
  // defaults.
  settings.EraseSection("Log:DefaultColumns");
  for (const std::string* name : {&fldID, &fldTitle}) settings.WriteInteger("Log:DefaultColumns", *name, -1);
  Folder->Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldSettings) + " = ? WHERE " +
                   QuoteIdent(fldLoginID) + " = ?",
               {TValue(settings.SaveToText()), TValue(user)});
  const std::vector<std::string> defaults = {fldID, fldTitle};

  // The settings were stored before this login, so the session starts with the new defaults.
  const std::string id = Login(user);
  std::string status, priority;
  WithContext(id, [&](TWebUserContext& context) {
    // Three tabs are needed: the first two get columns of their own and the third stays without,
    // to show the defaults.
    ASSERT_GE(context.TabList().Count(), 3);
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    status = context.CurrentTable->FindField(fldStatus)->DisplayLabel();
    priority = context.CurrentTable->FindField(fldPriority)->DisplayLabel();
  });
  const auto post = [&](int tab, const std::string& fields) {
    return Post("/groupchange",
                "CTX=" + id + "&TABNO=" + std::to_string(tab) + "&GROUPTYPE=cols&" + fields + "&FTK=" + Token(id))
        .Status;
  };
  // The columns the list of a tab shows.
  const auto shown = [&](const std::string& context, int tab) {
    // What the session shows, defaults included. The function after it reads what is stored, where
    // a tab without its own columns gives an empty list. Comparing the two tells a tab that
    // follows the defaults from one that has them saved.
    std::vector<std::string> columns;
    WithContext(context, [&](TWebUserContext& c) {
      TWKIReturn result;
      TabItemsInfo(c, tab, result, false);
      columns = c.State<TWebListState>().Columns;
    });
    return columns;
  };
  // The tabs' own columns as the desktop reads the tab profile.
  const auto stored = [&](int tab) {
    TIniMemo profile;
    profile.SetNoFieldSync(true);
    profile.LoadFromText(personText(fldProfileInfo));
    TVeskTabList tabs;
    EXPECT_TRUE(tabs.LoadFromIniMemo(profile));
    return tabs.GetTabColumns(tab);
  };
  using TNames = std::vector<std::string>;

  ASSERT_EQ(post(0, "selections=" + UrlEncode("\n" + status)), 200);
  ASSERT_EQ(post(1, "selections=" + UrlEncode("\n" + priority)), 200);
  EXPECT_EQ(shown(id, 0), (TNames{fldID, fldStatus}));
  EXPECT_EQ(shown(id, 1), (TNames{fldID, fldPriority}));
  EXPECT_EQ(shown(id, 2), defaults);
  EXPECT_EQ(stored(0), (TNames{fldID, fldStatus}));
  EXPECT_EQ(stored(1), (TNames{fldID, fldPriority}));
  EXPECT_EQ(stored(2), TNames{});
  EXPECT_EQ(ProfileType(user) & 15, 2);
  // The next login reads them back.
  const std::string again = Login(user);
  EXPECT_EQ(shown(again, 0), (TNames{fldID, fldStatus}));
  EXPECT_EQ(shown(again, 1), (TNames{fldID, fldPriority}));

  // The column page offers the tab's own columns and the defaults to go back to.
  const std::string page = Get("/columns", "CTX=" + id + "&TABNO=1").Content;
  EXPECT_TRUE(Holds(page, "<option value=\"" + HtmlEscape(priority) + "\">" + HtmlEscape(priority) + "</option>"))
      << page;
  // The hidden field starts at 0, so an ordinary OK posts the list as chosen. It takes a 1 to give
  // the tab back to the defaults.
  EXPECT_TRUE(Holds(page, "name=\"USEDEFAULTS\" id=\"usedefaults\" value=\"0\"")) << page;

  // Defaults on the first tab, whatever list came with it: only that tab
  // shows the defaults again.
  ASSERT_EQ(post(0, "USEDEFAULTS=1&selections=" + UrlEncode("\n" + priority)), 200);
  // The priority sent along was ignored, since USEDEFAULTS=1 goes before the list. The tab stores
  // no names at all now, so it follows the user's defaults and holds no copy of them.
  EXPECT_EQ(shown(id, 0), defaults);
  EXPECT_EQ(shown(id, 1), (TNames{fldID, fldPriority}));
  EXPECT_EQ(stored(0), TNames{});
  EXPECT_EQ(stored(1), (TNames{fldID, fldPriority}));
  // The tab page's change of the second tab keeps its columns.
  const std::string change = "&POSTOP=S&NEWTAB=0&TABLABEL=Renamed&TABDESC=&USELIST=3&POSITION=1";
  ASSERT_EQ(Post("/tabchangeapply", "CTX=" + id + "&TABNO=1" + change + "&FTK=" + Token(id)).Status, 200);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(context.TabList().GetTabName(1), "Renamed"); });
  EXPECT_EQ(shown(id, 1), (TNames{fldID, fldPriority}));
  EXPECT_EQ(stored(1), (TNames{fldID, fldPriority}));
  // A find list's columns stay with it: no tab and no profile changes.
  const std::string profile = personText(fldProfileInfo);
  int findTab = 0;
  TWKIReturn found;
  WKIApplyFind(id, findTab, "a", found, false, false, 4);
  ASSERT_EQ(found.rcMajor, 0) << found.rcShortText;
  // A find list has a negative number, which keeps it apart from the tabs counted from 0. The same
  // post as for a tab works on it.
  ASSERT_LT(findTab, 0);
  ASSERT_EQ(post(findTab, "selections=" + UrlEncode("\n" + status)), 200);
  EXPECT_EQ(shown(id, findTab), (TNames{fldID, fldStatus}));
  EXPECT_EQ(shown(id, 0), defaults);
  EXPECT_EQ(personText(fldProfileInfo), profile);

  // The sort page knows no Defaults: its post sorts.
  ASSERT_EQ(Post("/groupchange", "CTX=" + id + "&TABNO=1&GROUPTYPE=sort&USEDEFAULTS=1&selections=" +
                                     UrlEncode("\n" + status) + "&FTK=" + Token(id))
                .Status,
            200);
  // The USEDEFAULTS sent with a sort did not touch the tab's columns, and the status was taken as
  // the sort.
  EXPECT_EQ(stored(1), (TNames{fldID, fldPriority}));
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn result;
    TabItemsInfo(context, 1, result, false);
    EXPECT_EQ(context.CurrentTable->Sorts(), TStringList{fldStatus});
  });
}

// The titles of the tab pages name the tab and, only when it has one, the
// title of its view.
TEST_F(WebListTest, TabPageTitlesEndWithWhatThereIs) {
  const std::string id = Login(Folder->Users[4]);
  std::string tab;
  WithContext(id, [&](TWebUserContext& context) {
    // The name is read from the session, so the test does not depend on what the first tab is
    // called.
    tab = context.TabList().GetTabName(0);
    TWKIReturn result;
    TabItemsInfo(context, 0, result, false);
    SetTitle(context.CurrentTable, "");
  });
  ASSERT_FALSE(tab.empty());
  const struct {
    const char* Path;
    const char* Word;
  } pages[] = {{"/columns", "Columns for"}, {"/sort", "Sort"}, {"/filter", "Filter"}};
  for (const char* title : {"", "Open ones"}) {
    // Both titles go through the same pages: without one, the page title ends after the tab's name
    // in quotes, and with one, " - Open ones" follows.
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, 0, result, false);
      SetTitle(context.CurrentTable, title);
    });
    for (const auto& p : pages) {
      SCOPED_TRACE(std::string(p.Path) + " '" + title + "'");
      // The whole text is escaped together, so the quotes around the tab's name are compared in
      // the form in which they stand in the page.
      const std::string expected =
          HtmlEscape(std::string(p.Word) + " '" + tab + "'" + (*title ? std::string(" - ") + title : std::string()));
      const std::string page = Get(p.Path, "CTX=" + id + "&TABNO=0").Content;
      EXPECT_TRUE(Holds(page, "<title>" + expected + "</title>")) << page.substr(0, 400);
      EXPECT_FALSE(Holds(page, " - </title>"));
    }
  }
}

TEST(WebListStatusBar, TheDateAndTheShortTime) {
  // The format is shared by the whole process. The checks in the loop are EXPECT, which goes on
  // after a failure, so the line that puts it back at the end is reached.
  const TDateTextFormat saved = DateTextFormat();
  const TDateTime when = EncodeDateTime(2024, 3, 5, 13, 7, 9, 0);
  const struct {
    TDateOrder Order;
    char Separator;
    bool Clock24;
    std::string Text;
  } cases[] = {{doMDY, '/', false, "3/5/2024\t1:07 PM"}, {doDMY, '.', true, "5.3.2024\t13:07"}};
  // 13:07:09 becomes "1:07 PM" or "13:07": the seconds are left out. Day and month have no leading
  // zero, and a tab stands between the date and the time.
  for (const auto& c : cases) {
    TDateTextFormat format = saved;
    format.Order = c.Order;
    format.DateSeparator = c.Separator;
    format.Clock24 = c.Clock24;
    SetDateTextFormat(format);
    EXPECT_EQ(UpdateText(when), c.Text);
  }
  SetDateTextFormat(saved);
}

// A request whose target names a row of Target is overdue by that target's
// delivery date in the web list too.
TEST_F(WebListTest, ARequestIsOverdueByTheDeliveryDateOfItsNamedTarget) {
  const std::string first = IdsInOrder(false, 1).at(0);
  // The target and the close date are kept so that the shared request can have them back at the
  // end.
  const TValues old = Folder->Rows("SELECT " + QuoteIdent(fldTarget) + ", " + QuoteIdent(fldCloseDate) + " FROM " +
                                       LogTable() + " WHERE " + QuoteIdent(fldID) + " = ?",
                                   {TValue(first)})
                          .at(0);
  Folder->Exec("INSERT INTO " + QuoteIdent(tblTarget) + " (" + QuoteIdent(fldTarget) + ", " +
                   QuoteIdent(fldDeliveryDate) + ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, 0)",
               {TValue("Past Release"), TValue(EncodeDateTime(2020, 1, 1))});
  // The request open, with no date of its own.
  auto setTarget = [&](const TValue& target, const TValue& closed) {
    Folder->Exec("UPDATE " + LogTable() + " SET " + QuoteIdent(fldTarget) + " = ?, " + QuoteIdent(fldCloseDate) +
                     " = ?, " + QuoteIdent(fldNxtAction) + " = NULL, " + QuoteIdent(fldTargetDate) +
                     " = NULL WHERE " + QuoteIdent(fldID) + " = ?",
                 {target, closed, TValue(first)});
  };
  // An empty close date leaves the request open.
  setTarget(TValue("Past Release"), TValue());
  const std::string id = Login(Folder->Users[0]);
  std::string marks;
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn applied, info, cell;
    ApplyFilter(context, 0, FirstRequests(1), 4, applied);
    ASSERT_EQ(applied.rcMajor, 0) << applied.rcLongText;
    TabItemsInfo(context, 0, info, true);
    // Column 0 of row 1 is the indicator text of the one request the filter keeps.
    GetTableCell(context, cell, 0, 1);
    marks = cell.rcValue;
  });
  // Put back before the checks, because a failing ASSERT leaves the test at once and the other
  // tests would then find the changed request.
  setTarget(old[0], old[1]);
  ASSERT_EQ(marks.size(), 3u);
  // The overdue mark is the middle one of the three characters, at index 1, which is why the
  // length is checked first.
  EXPECT_EQ(marks[1], 'X') << "\"" << marks << "\"";
}
