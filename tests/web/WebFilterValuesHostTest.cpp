// The Filter page's values through the real host, as a browser posts them:
// each value is read as its field takes typed text; the first one refused is
// named by the field's label, the page comes again with what was typed and
// nothing is stored, and the tab's list still opens. The values taken are
// stored as the desktop's filter dialog stores them. A stored condition its
// field cannot test (written into the user's tabs by hand) never ends the
// session: the list opens without it and names it, after every new login,
// until the user puts it right on the Filter page. Nothing a list cannot
// read ends the session.
#include "WebHostFixture.h"

#include "data/FilterTable.h"
#include "data/Filters.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "web/WebGlobals.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class WebFilterValuesHostTest : public TWebHostFixture {
 protected:
  void SetUp() override {
    StartHost();
    User = Folder.Users[0];
    Ctx = LogIn(User);
  }

  // The user's stored tab profile: its type and its text.
  std::string StoredProfile() {
    const auto row = Folder.Rows("SELECT " + QuoteIdent(fldProfileType) + ", " + QuoteIdent(fldProfileInfo) + " FROM " +
                                     QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                                 {TValue(User)});
    return row.at(0)[0].AsString() + "\n" + row.at(0)[1].AsString();
  }
  // The first tab's filter as the desktop reads it from the stored profile.
  std::unique_ptr<TVeskTabList> StoredTabs() {
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    memo.LoadFromText(Folder
                          .Rows("SELECT " + QuoteIdent(fldProfileInfo) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                    QuoteIdent(fldLoginID) + " = ?",
                                {TValue(User)})
                          .at(0)[0]
                          .AsString());
    auto tabs = std::make_unique<TVeskTabList>();
    EXPECT_TRUE(tabs->LoadFromIniMemo(memo));
    return tabs;
  }
  // The Filter page's OK with the editor's lines, on the first tab.
  THttpReply PostFilter(const std::string& lines) {
    return Post("filterapply", "CTX=" + UrlEncode(Ctx) + "&TABNO=0&USELIST=4&returnv=" + UrlEncode(lines) +
                                   "&FTK=" + UrlEncode(FormToken(Ctx)));
  }
  THttpReply TabList() { return Get("tasklist?CTX=" + UrlEncode(Ctx) + "&TABNO=0"); }
  THttpReply FilterEditor() { return Get("filter?CTX=" + UrlEncode(Ctx) + "&TABNO=0"); }
  // The session ends by its logout.
  void LogOut() { Post("logout", "CTX=" + UrlEncode(Ctx) + "&FTK=" + UrlEncode(FormToken(Ctx))); }

  std::string User, Ctx;
};

// The editor's lines of one condition: a range, or a list ("one of").
std::string RangeLines(const std::string& field, const std::string& start, const std::string& end) {
  return "rulf0=" + field + "\nruli0=0\nrulb0=000000\nruls0=" + start + "\nrule0=" + end;
}
std::string ListLines(const std::string& field, const std::vector<std::string>& values, bool whole = false) {
  std::string lines = "rulf0=" + field + "\nruli0=0\nrulb0=000" + (whole ? "1" : "0") + "01";
  for (size_t i = 0; i < values.size(); ++i) lines += "\nrull0_" + std::to_string(i) + "=" + values[i];
  return lines;
}

}   // namespace

TEST_F(WebFilterValuesHostTest, AValueItsFieldDoesNotTakeIsRefusedByItsLabelAndNothingIsStored) {
  const struct {
    const char* Name;
    std::string Lines;
    std::string Label, Words, Typed;
  } cases[] = {
      {"a date range's bound", RangeLines(fldOpenDate, "2027-02-31", "2027-03-31"), "Open Date",
       "Open Date does not take \"2027-02-31\": there is no such date.", "s:\"2027-02-31\""},
      {"a date of a list", ListLines(fldOpenDate, {"2027-01-05", "tomorrow"}), "Open Date",
       "Open Date does not take \"tomorrow\"", "l:[\"2027-01-05\",\"tomorrow\"]"},
      {"a number bound", RangeLines(fldEstEffort, "abc", "10"), "Est Effort",
       "Est Effort does not take \"abc\": type a number.", "s:\"abc\""},
      {"a number range's empty end", RangeLines(fldEstEffort, "1", ""), "Est Effort",
       "Est Effort does not take \"\": type a number.", "s:\"1\""},
      {"a number of a list", ListLines(fldEstEffort, {"2.5", "lots"}), "Est Effort",
       "Est Effort does not take \"lots\": type a number.", "\"lots\""},
      {"a whole value not of the lookup list", ListLines(fldStatus, {"Clozed"}, true), "Status",
       "Status does not take \"Clozed\": it is no value of the", "l:[\"Clozed\"]"},
      {"a Yes/No field's other text", ListLines(fldClosed, {"Maybe"}), "Closed",
       "Closed does not take \"Maybe\": type Yes or No.", "l:[\"Maybe\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = StoredProfile();
    const THttpReply refused = PostFilter(c.Lines);
    EXPECT_EQ(refused.Status, 200);
    // One refusal, the field named by its label, above the editor holding
    // what was typed.
    EXPECT_TRUE(Holds(refused.Body, "<b>Invalid Value: " + c.Label + "</b>")) << refused.Body.substr(0, 4000);
    EXPECT_TRUE(Holds(refused.Body, HtmlEscape(c.Words))) << refused.Body.substr(0, 4000);
    EXPECT_TRUE(Holds(refused.Body, "The filter was not changed."));
    EXPECT_TRUE(Holds(refused.Body, "action=\"filterapply\""));
    EXPECT_TRUE(Holds(refused.Body, c.Typed)) << refused.Body.substr(0, 4000);
    EXPECT_FALSE(Holds(refused.Body, "Session Expired"));
    EXPECT_EQ(StoredProfile(), before);
    // The tab's list still opens, with its filter as it was.
    const THttpReply list = TabList();
    EXPECT_EQ(list.Status, 200);
    EXPECT_TRUE(Holds(list.Body, "class=\"status\"")) << list.Body.substr(0, 2000);
    EXPECT_FALSE(Holds(list.Body, "Session Expired"));
    EXPECT_FALSE(Holds(list.Body, "class=\"leftout\""));
  }
}

// Values taken are stored as the desktop stores them: a range's bounds as
// typed, a list's date in the engine's form, a whole lookup value in the
// list's spelling; a Yes/No field takes its texts, and the list applies them.
TEST_F(WebFilterValuesHostTest, ValuesTakenAreStoredAsTheDesktopStoresThem) {
  // Three requests are not closed.
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = 1");
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = 0 WHERE " + QuoteIdent(fldID) +
              " IN (SELECT " + QuoteIdent(fldID) + " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID) +
              " LIMIT 3)");
  const struct {
    const char* Name;
    std::string Lines;
    std::vector<std::string> Stored;
    int ItemType;
    std::string Shows;   // what the list then says, beside "Filters: 1"
  } cases[] = {
      {"a date range",
       RangeLines(fldOpenDate, "2027-01-01", " 2027-03-31 "),
       {"2027-01-01", " 2027-03-31 "},
       fiRange,
       ""},
      {"dates of a list",
       ListLines(fldOpenDate, {"2027-01-05 13:30", "", " 2027-02-01"}),
       {"2027-01-05 13:30:00", "2027-02-01"},
       fiList,
       ""},
      {"a whole status", ListLines(fldStatus, {"new"}, true), {"New"}, fiValue, ""},
      {"a number range", RangeLines(fldEstEffort, "1.5", "10"), {"1.5", "10"}, fiRange, ""},
      {"a Yes/No field", ListLines(fldClosed, {"No"}), {"No"}, fiValue, "3 Selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const THttpReply taken = PostFilter(c.Lines);
    EXPECT_EQ(taken.Status, 200);
    EXPECT_FALSE(Holds(taken.Body, "Invalid Value")) << taken.Body.substr(0, 3000);
    EXPECT_TRUE(Holds(taken.Body, "Filters: 1")) << taken.Body.substr(0, 3000);
    EXPECT_TRUE(Holds(taken.Body, c.Shows)) << taken.Body.substr(taken.Body.find("class=\"status\""));
    EXPECT_FALSE(Holds(taken.Body, "class=\"leftout\"")) << taken.Body.substr(0, 3000);
    const std::unique_ptr<TVeskTabList> tabs = StoredTabs();
    const TFilterList& list = tabs->GetTable(0)->FilterList();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(int(list.Items(0).ItemType()), c.ItemType);
    std::vector<std::string> stored;
    for (int i = 0; i < list.Items(0).Count(); ++i) stored.push_back(list.Items(0).Strings(i));
    EXPECT_EQ(stored, c.Stored);
  }
}

// A stored condition its field cannot test, written into the user's tab
// settings: every new session's list of the tab opens without it and names
// it, with the way to the Filter page, which shows it and its note; put
// right there, the note goes.
TEST_F(WebFilterValuesHostTest, AStoredConditionItsFieldCannotTestIsLeftOutAndNamed) {
  const struct {
    const char* Name;
    std::string Lines;                   // a good condition the page stores first
    std::string StoredGood, StoredBad;   // its stored text, and what it is made
    std::string Line;                    // what the list says of it
  } cases[] = {
      {"a date range's bound", RangeLines(fldOpenDate, "2027-01-09", "2027-03-31"), "=2027-01-09", "=2027-02-31",
       "The filter's condition on Open Date is left out: \"2027-02-31\" is no date."},
      {"a date of a list", ListLines(fldOpenDate, {"2027-01-09"}), "=2027-01-09", "=tomorrow",
       "The filter's condition on Open Date is left out: \"tomorrow\" is no date."},
      {"a number bound", RangeLines(fldEstEffort, "12345", "99999"), "=12345", "=abc",
       "The filter's condition on Est Effort is left out: \"abc\" is no number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Holds(PostFilter(c.Lines).Body, "Filters: 1"));
    // Written by hand while no session of the user is open.
    LogOut();
    const std::string profile = Folder
                                    .Rows("SELECT " + QuoteIdent(fldProfileInfo) + " FROM " + QuoteIdent(tblPeople) +
                                              " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                                          {TValue(User)})
                                    .at(0)[0]
                                    .AsString();
    ASSERT_TRUE(Holds(profile, c.StoredGood)) << profile;
    Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldProfileInfo) + " = ? WHERE " +
                    QuoteIdent(fldLoginID) + " = ?",
                {TValue(ReplaceAll(profile, c.StoredGood, c.StoredBad)), TValue(User)});

    for (int login = 0; login < 2; ++login) {
      SCOPED_TRACE("login " + std::to_string(login + 1));
      Ctx = LogIn(User);
      ASSERT_FALSE(Ctx.empty());
      // Twice in one session: opened, then as it is kept.
      for (int open = 0; open < 2; ++open) {
        const THttpReply list = TabList();
        EXPECT_EQ(list.Status, 200);
        EXPECT_FALSE(Holds(list.Body, "Session Expired")) << list.Body.substr(0, 3000);
        EXPECT_TRUE(Holds(list.Body, "class=\"status\"")) << list.Body.substr(0, 3000);
        EXPECT_TRUE(Holds(list.Body, "<div class=\"leftout\">" + HtmlEscape(c.Line) + "<br>"))
            << list.Body.substr(0, 3000);
        EXPECT_TRUE(Holds(list.Body, "href=\"filter?CTX=" + UrlEncode(Ctx) + "&amp;TABNO=0\">Filter</a>"));
        // Neither the engine's words nor a field's inner name.
        EXPECT_FALSE(Holds(list.Body, "not a valid")) << list.Body.substr(0, 3000);
        EXPECT_FALSE(Holds(list.Body, "_OPEN_DATE") || Holds(list.Body, "filter on field"));
      }
      const THttpReply editor = FilterEditor();
      EXPECT_TRUE(Holds(editor.Body, "<b>Left Out of the List</b>")) << editor.Body.substr(0, 3000);
      EXPECT_TRUE(Holds(editor.Body, HtmlEscape(c.Line)));
      if (login == 0) LogOut();
    }
    // Put right on the Filter page: the list applies it and says nothing.
    const THttpReply mended = PostFilter(c.Lines);
    EXPECT_TRUE(Holds(mended.Body, "Filters: 1"));
    EXPECT_FALSE(Holds(mended.Body, "class=\"leftout\"")) << mended.Body.substr(0, 3000);
    EXPECT_FALSE(Holds(FilterEditor().Body, "Left Out of the List"));
  }
}

// Whatever keeps a tab's list from being read (here its table is gone for a
// while), the page says so in words of its own and the session goes on: the
// next page shows the list again. Only an ended session is told it expired.
TEST_F(WebFilterValuesHostTest, AListThatCannotBeReadSaysSoAndTheSessionGoesOn) {
  Folder.Exec("ALTER TABLE " + QuoteIdent(tblLog) + " RENAME TO " + QuoteIdent("LogAway"));
  const THttpReply failed = TabList();
  Folder.Exec("ALTER TABLE " + QuoteIdent("LogAway") + " RENAME TO " + QuoteIdent(tblLog));
  EXPECT_TRUE(Holds(failed.Body, "List Not Available")) << failed.Body;
  EXPECT_TRUE(Holds(failed.Body, "Your session goes on"));
  EXPECT_FALSE(Holds(failed.Body, "Session Expired"));
  EXPECT_FALSE(Holds(failed.Body, "no such table")) << failed.Body;
  const THttpReply list = TabList();
  EXPECT_TRUE(Holds(list.Body, "class=\"status\"")) << list.Body.substr(0, 3000);
}
