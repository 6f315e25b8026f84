// Tabs, options, admin, calendar and help pages: tabs added, changed and
// deleted (never the only one), options stored only from the offered values
// and only by a post with the form token, help only by a plain name from the
// help folder, and the script pieces every page includes.
#include "WebPageCalls.h"
#include "WebFixture.h"

#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/VeskTabList.h"
#include "data/VeskUtil.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebModuleFrame.h"
#include "web/WebOptions.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- without a context ----

TEST(WebOptionsValues, OnlyTheOfferedValuesPass) {
  // The table below only samples values, so the two counts catch an offered value that is added or
  // dropped unnoticed.
  EXPECT_EQ(OfferedListLines().size(), 15u);
  EXPECT_EQ(OfferedWindowSizes().size(), 13u);
  const struct {
    std::string Text;
    // Whether the text must pass as a number of list rows and as a window size.
    bool Rows, Size;
  } cases[] = {{"10", true, false},   {"200", true, false},   {"350", false, true},
               {"950", false, true},  {"600", false, true},   {"20", true, false},
               {"33", false, false},  {"1000", false, false}, {"", false, false},
               {"abc", false, false}, {"-20", false, false},  {" 20", false, false},
               {"020", false, false}, {"20x", false, false},  {"99999999999999999999", false, false}};
  // Each text goes against both lists, so a value of one must not pass for the other: 10 is a row
  // count only, 350 a window size only. The match is on the exact text and not on the number,
  // which is why "020", " 20" and "20x" fail although 20 is offered.
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.Text + "'");
    EXPECT_EQ(IsOfferedValue(c.Text, OfferedListLines()), c.Rows);
    EXPECT_EQ(IsOfferedValue(c.Text, OfferedWindowSizes()), c.Size);
  }
}

// The module is built directly on an empty request and its fields are set by hand, so the scripts
// are checked without a login or a started extension.
TEST(WebOptionsScripts, TheScriptPiecesFollowTheSettings) {
  TWebRequest request;
  TWebResponse response;
  TWebModule1 module(request, response);
  // A quote or a less-than sign copied raw into the script would end the string or open a tag. The
  // checks below expect them as %22 and %3c.
  module.RequestContext = "C\"1<";
  module.UserSettings.OpenMany = true;
  module.UserSettings.WorkWidth = "450";
  // The width is an offered value and must reach the script as 450. The height is not, so the
  // window must open with 800 and no part of the text may appear.
  module.UserSettings.WorkHeight = "x\");alert(1);//";
  const std::string open = OpenFuncsScript(module);
  EXPECT_TRUE(Holds(open, "function openWork(ID)"));
  // The context is encoded by the server while the page is built, but the work ID is known only in
  // the browser, so the script has to encode that itself. With OpenMany set the target is
  // "_blank", a new window for each call.
  EXPECT_TRUE(Holds(open, "workreq?CTX=C%221%3c&WRQ=\" + encodeURIComponent(ID) + \"&FROM=VIEW\", \"_blank\""));
  EXPECT_TRUE(Holds(open, "width=450,height=800"));
  EXPECT_TRUE(Holds(open, "function newfind(ctx)"));
  EXPECT_TRUE(Holds(open, "\"findwindow\""));
  EXPECT_FALSE(Holds(open, "alert(1)"));
  // Without OpenMany the window has a fixed name, so a browser uses the same one again instead of
  // opening another.
  module.UserSettings.OpenMany = false;
  const std::string created = NewFuncScript(module);
  EXPECT_TRUE(Holds(created, "function newwork(ctx, wrq, nt)"));
  EXPECT_TRUE(Holds(created, "\"kestroworkwindow\""));
  EXPECT_TRUE(Holds(created, "\"&NOTETYPE=\" + encodeURIComponent(nt) + \"&NEWWRQ=\""));
  const std::string help = StdFuncsScript(module);
  EXPECT_TRUE(Holds(help, "help?CTX=C%221%3c&HELP=\" + encodeURIComponent(page)"));
  // The help window has its own size: it stays 600 wide although WorkWidth is 450 here.
  EXPECT_TRUE(Holds(help, "width=600,height=450"));
}

// ---- with a started extension ----

class WebOptionsTest : public ::testing::Test {
 protected:
  // One folder and one started extension serve the whole suite, so what a test stores is still
  // there for the next one. Tests that change tabs, options or rights therefore each log in as a
  // different entry of Users; keep to that when adding one.
  static void SetUpTestSuite() {
    Folder = std::make_unique<TWebServerFolder>(20);
    Extension = std::make_unique<TStartedExtension>(*Folder);
    ASSERT_EQ(Extension->Result.rcMajor, 0) << Extension->Result.rcLongText;
  }
  static void TearDownTestSuite() {
    // The extension was started on the folder, so it has to go before the folder does.
    Extension.reset();
    Folder.reset();
  }
  // Reads the labels in tab order through the session's context, as the pages see them; PeopleText
  // reads what the database holds. Many tests compare both, to show that a refused change reached
  // neither.
  static std::vector<std::string> Tabs(const std::string& id) {
    std::vector<std::string> names;
    WithContext(id, [&](TWebUserContext& context) {
      for (int i = 0; i < context.TabList().Count(); ++i) names.push_back(context.TabList().GetTabName(i));
    });
    return names;
  }
  // Reads one field of the user's row straight from the People table, past any state held by the
  // session. The login must exist, because the first row is taken without a check.
  static std::string PeopleText(const std::string& user, const std::string& field) {
    return Folder
        ->Rows("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblPeople) + " WHERE " + QuoteIdent(fldLoginID) +
                   " = ?",
               {TValue(user)})[0][0]
        .AsString();
  }
  static std::string WebSetting(const std::string& user, const std::string& key) {
    TIniMemo store;
    store.LoadFromText(PeopleText(user, fldSettings));
    // The default "(none)" makes a key that was never stored differ from one stored empty.
    return store.ReadString("WebSettings", key, "(none)");
  }
  // The address of the page a main frame shows beside the tabs.
  static std::string InformationFrame(const std::string& page) {
    // Takes the src of the second frame, since the first one holds the tabs. From <frame
    // src="a"><frame src="b?X=1&amp;Y=2"> it returns b?X=1&Y=2, and with fewer than two frames an
    // empty string.
    const std::string marker = "<frame src=\"";
    const size_t tabs = page.find(marker);
    // When there is no first frame the npos is passed on as it is; npos + 1 would wrap to 0 and
    // start the search again from the top.
    const size_t at = tabs == std::string::npos ? tabs : page.find(marker, tabs + 1);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    // The address is escaped for the HTML attribute, so &amp; is turned back before a test sends
    // the query on.
    return ReplaceAll(page.substr(start, page.find('"', start) - start), "&amp;", "&");
  }
  // Builds a post body that carries the form token. The fields go in as they are, so a caller must
  // encode labels and titles that hold special characters.
  static std::string TabPost(const std::string& id, int tabNumber, const std::string& fields) {
    return "CTX=" + id + "&TABNO=" + std::to_string(tabNumber) + "&" + fields + "&FTK=" + Token(id);
  }

  static std::unique_ptr<TWebServerFolder> Folder;
  static std::unique_ptr<TStartedExtension> Extension;
};
// Static members need this definition outside the class; the pointers stay empty until
// SetUpTestSuite fills them.
std::unique_ptr<TWebServerFolder> WebOptionsTest::Folder;
std::unique_ptr<TStartedExtension> WebOptionsTest::Extension;

// The steps build on each other: the tabs left by one are the starting point of the next, so their
// order matters.
TEST_F(WebOptionsTest, TabsAddedChangedAndDeletedButNeverTheOnlyOne) {
  const std::string user = Folder->Users[0];
  const std::string id = Login(user);
  // Later checks count from this list, so the test does not depend on how many tabs a new user
  // has.
  const std::vector<std::string> start = Tabs(id);
  ASSERT_GE(start.size(), 1u);

  // The edit page of tab 0.
  const TWebResponse page = Send("GET", "/tabchange", "CTX=" + id + "&TABNO=0");
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(Holds(page.Content, "name=\"TABLABEL\" size=\"30\" maxlength=\"60\" value=\"" + HtmlEscape(start[0])));
  // Position 0, the place in front, has an empty label because no tab comes before it. It is
  // selected because tab 0 already stands there.
  EXPECT_TRUE(Holds(page.Content, "<option value=\"0\" SELECTED></option>"));
  EXPECT_TRUE(Holds(page.Content, "Do you want to permanently delete this Tab?"));
  EXPECT_TRUE(Holds(page.Content, "action=\"tabchangeapply\""));
  // An unknown tab number is answered with a normal page and a message, not with an error status.
  EXPECT_EQ(Send("GET", "/tabchange", "CTX=" + id + "&TABNO=99").Status, 200);
  EXPECT_TRUE(Holds(Send("GET", "/tabchange", "CTX=" + id + "&TABNO=99").Content, "Cannot find the tab reference"));

  // A change only by a post with the token.
  const std::string add = "POSTOP=S&NEWTAB=1&TABLABEL=Second&TABDESC=&USELIST=3&POSITION=1";
  // The same fields fail twice for different reasons: a GET is the wrong method (405), a POST
  // without FTK lacks the token (403).
  EXPECT_EQ(Send("GET", "/tabchangeapply", "CTX=" + id + "&TABNO=0&" + add).Status, 405);
  EXPECT_EQ(Send("POST", "/tabchangeapply", {}, "CTX=" + id + "&TABNO=0&" + add).Status, 403);
  EXPECT_EQ(Tabs(id), start);

  // New tabs go in front (0) or after the tab before them (k after tab k-1).
  const TWebResponse added = Send("POST", "/tabchangeapply", {}, TabPost(id, 0, add));
  EXPECT_EQ(added.Status, 200);
  // The answer leads to the task list of the new tab: POSITION=1 puts it after tab 0, so it
  // becomes tab 1.
  EXPECT_TRUE(Holds(added.Content, "tasklist?CTX=" + UrlEncode(id) + "&TABNO=1&")) << added.Content;
  const TWebResponse first = Send("POST", "/tabchangeapply", {},
                                  TabPost(id, 0, "POSTOP=S&NEWTAB=1&TABLABEL=First&TABDESC=&USELIST=3&POSITION=0"));
  EXPECT_TRUE(Holds(first.Content, "tasklist?CTX=" + UrlEncode(id) + "&TABNO=0&")) << first.Content;
  // With A as the old first tab, adding Second at 1 gives A, Second. Adding First at 0 then moves
  // both along to First, A, Second, so Second is now tab 2.
  std::vector<std::string> tabs = Tabs(id);
  ASSERT_EQ(tabs.size(), start.size() + 2);
  EXPECT_EQ(tabs[0], "First");
  EXPECT_EQ(tabs[1], start[0]);
  EXPECT_EQ(tabs[2], "Second");
  // The mask 15 compares only the low four bits of the profile type, so higher bits do not disturb
  // the check.
  EXPECT_EQ(Folder->Rows("SELECT " + QuoteIdent(fldProfileType) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                             QuoteIdent(fldLoginID) + " = ?",
                         {TValue(user)})[0][0]
                    .AsInteger() &
                15,
            tfPrivateMemo);
  EXPECT_TRUE(Holds(PeopleText(user, fldProfileInfo), "Second"));
  // TABDESC was sent empty, so the title is made from the label: Second becomes "Second Title".
  WithContext(id,
              [&](TWebUserContext& context) { EXPECT_EQ(GetTitle(context.TabList().GetTable(2)), "Second Title"); });

  // Modify tab 2: a new title, moved to the first place.
  const TWebResponse modified =
      Send("POST", "/tabchangeapply", {},
           TabPost(id, 2, "POSTOP=S&NEWTAB=0&TABLABEL=Second&TABDESC=Mine&USELIST=4&POSITION=0"));
  // NEWTAB=0 moves the tab instead of adding one: First, A, Second becomes Second, First, A, and
  // the count stays the same.
  EXPECT_EQ(modified.Status, 200);
  EXPECT_TRUE(Holds(modified.Content, "&TABNO=0&")) << modified.Content;
  tabs = Tabs(id);
  ASSERT_EQ(tabs.size(), start.size() + 2);
  EXPECT_EQ(tabs[0], "Second");
  EXPECT_EQ(tabs[1], "First");
  EXPECT_EQ(tabs[2], start[0]);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(GetTitle(context.TabList().GetTable(0)), "Mine"); });

  // Bad positions and record sets change nothing.
  for (const std::string& bad : {std::string("USELIST=9&POSITION=0"), std::string("USELIST=abc&POSITION=0"),
                                 std::string("USELIST=3&POSITION=99"), std::string("USELIST=3&POSITION=-1")}) {
    SCOPED_TRACE(bad);
    // One field is wrong in each round: a record set that is not offered, one that is no number, a
    // position past the end and a negative one. The answer is not looked at, only that the tabs
    // stay as they were.
    Send("POST", "/tabchangeapply", {}, TabPost(id, 0, "POSTOP=S&NEWTAB=1&TABLABEL=Bad&TABDESC=&" + bad));
    EXPECT_EQ(Tabs(id), tabs);
  }
  // A changed tab cannot go after itself: its positions leave it out.
  Send("POST", "/tabchangeapply", {},
       TabPost(id, 0, "POSTOP=S&NEWTAB=0&TABLABEL=Second&TABDESC=&USELIST=3&POSITION=" + std::to_string(tabs.size())));
  // With three tabs a new tab may take positions 0 to 3, but a changed tab has only two others to
  // follow, so 3 is out of range for it.
  EXPECT_EQ(Tabs(id), tabs);

  // A delete whose label or title changed meanwhile is refused.
  const TWebResponse stale =
      Send("POST", "/tabchangeapply", {}, TabPost(id, 0, "POSTOP=D&TABLABEL=Second&TABDESC=Other"));
  // The label Second still fits tab 0, but its title is "Mine" and the post says "Other". Both
  // must match what is stored before a delete goes through.
  EXPECT_TRUE(Holds(stale.Content, "Tab Changed by another user."));
  EXPECT_EQ(Tabs(id), tabs);

  // Deleting the last tab shows the one before it; the only tab stays.
  while (true) {
    // The list is read again in each round because the delete before it shortened it.
    tabs = Tabs(id);
    const int last = int(tabs.size()) - 1;
    std::string title;
    // The delete compares the title as well as the label, so the current one is fetched just
    // before the call.
    WithContext(id, [&](TWebUserContext& context) { title = GetTitle(context.TabList().GetTable(last)); });
    TWKIReturn result;
    WKIDeleteTab(id, last, tabs[size_t(last)], result, title);
    // This is the only regular way out of the loop. The ASSERT below ends the test if an earlier
    // delete fails, so the loop cannot run on without the list getting shorter.
    if (tabs.size() == 1) {
      EXPECT_EQ(result.rcMajor, 1);
      EXPECT_EQ(result.rcLongText, "The only tab cannot be deleted.");
      break;
    }
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
    // On success rcMinor holds the tab to show next: after deleting tab 2 of three it is 1.
    EXPECT_EQ(result.rcMinor, last - 1);
  }
  EXPECT_EQ(Tabs(id).size(), 1u);
}

// A tab's label follows the desktop's rules, in its words: not empty, no
// control character, and no other tab's label without regard to case (a
// tab keeps its own). Refused, the form comes again beside the tabs with
// what was typed and the refusal above it, and nothing is stored.
TEST_F(WebOptionsTest, ATabLabelIsRefusedAsTheDesktopRefusesIt) {
  const std::string user = Folder->Users[5];
  const std::string id = Login(user);
  // The duplicate cases need a second tab. Position 0 makes Spare Tab number 0 and moves the
  // user's own first tab to 1, the tab those cases post from.
  ASSERT_EQ(Send("POST", "/tabchangeapply", {},
                 TabPost(id, 0, "POSTOP=S&NEWTAB=1&TABLABEL=Spare+Tab&TABDESC=&USELIST=3&POSITION=0"))
                .Status,
            200);
  const std::vector<std::string> tabs = Tabs(id);
  ASSERT_GE(tabs.size(), 2u);
  ASSERT_EQ(tabs[0], "Spare Tab");
  const struct {
    const char* Name;
    // The tab number posted as TABNO; for a changed tab it is the one whose label is to be
    // replaced.
    int Tab;
    bool New;
    // The label as typed, then the heading and the words the refusal must show.
    std::string Label, Caption, Words;
  } cases[] = {
      {"a new tab named as another in other case", 1, true, "SPARE tab", "Duplicate Tab Name",
       "There is already a tab named:  SPARE tab.<br><br>Please choose another tab name."},
      {"a changed tab named as another", 1, false, "  Spare Tab ", "Duplicate Tab Name",
       "There is already a tab named:  Spare Tab."},
      {"a new tab without a label", 0, true, "", "Tab Label Required",
       "The Tab Label is empty: type a name for the tab."},
      {"a changed tab's label of blanks", 0, false, "   ", "Tab Label Required", "The Tab Label is empty"},
      {"a tab character", 0, true, "Two\tParts", "Invalid Tab Label",
       "&#39;Tab Label&#39; may not hold line breaks, tabs or other control characters."},
      {"a line separator", 1, false, "Two\u2028Lines", "Invalid Tab Label", "may not hold line breaks"},
  };
  // Labels are compared without their outer blanks: "  Spare Tab " clashes with Spare Tab and the
  // message shows it trimmed, yet the field gives it back with its blanks. The line separator
  // U+2028 is refused too, although it is not an ASCII control character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string profile = PeopleText(user, fldProfileInfo);
    const TWebResponse refused =
        Send("POST", "/tabchangeapply", {},
             TabPost(id, c.Tab,
                     std::string("POSTOP=S&NEWTAB=") + (c.New ? "1" : "0") + "&TABLABEL=" + UrlEncode(c.Label) +
                         "&TABDESC=Typed+title&USELIST=2&POSITION=1"));
    EXPECT_EQ(refused.Status, 200);
    EXPECT_EQ(Tabs(id), tabs);
    EXPECT_EQ(PeopleText(user, fldProfileInfo), profile);
    // Beside the tabs, the form again as typed: its address, then its page.
    const std::string form = InformationFrame(refused.Content);
    EXPECT_TRUE(Holds(refused.Content, "name=\"SelectionTabs\"")) << refused.Content;
    // rfind with position 0 tests for a prefix. It must hold before the next line cuts the query
    // off after the question mark.
    ASSERT_EQ(form.rfind("tabchange?", 0), 0u) << refused.Content;
    const TWebResponse again = Send("GET", "/tabchange", form.substr(form.find('?') + 1));
    EXPECT_TRUE(Holds(again.Content, "<b>" + c.Caption + "</b>")) << again.Content;
    EXPECT_TRUE(Holds(again.Content, c.Words)) << again.Content;
    EXPECT_TRUE(Holds(again.Content, "Nothing was changed."));
    // The label comes back untrimmed and escaped for HTML, so nothing the user typed is lost.
    EXPECT_TRUE(
        Holds(again.Content, "name=\"TABLABEL\" size=\"30\" maxlength=\"60\" value=\"" + HtmlEscape(c.Label) + "\""))
        << again.Content;
    EXPECT_TRUE(Holds(again.Content, "value=\"Typed title\""));
    // These two are the posted USELIST=2 and POSITION=1, still chosen in the form.
    EXPECT_TRUE(Holds(again.Content, "<option value=\"2\" SELECTED>"));
    EXPECT_TRUE(Holds(again.Content, "<option value=\"1\" SELECTED>"));
    // Comparing with c.New checks both directions: a refused new tab keeps its heading, a refused
    // change must not turn into a new tab.
    EXPECT_EQ(Holds(again.Content, "<h3>New Tab</h3>"), c.New);
    // Loading the form with the refusal must not store anything either.
    EXPECT_EQ(Tabs(id), tabs);
    EXPECT_EQ(PeopleText(user, fldProfileInfo), profile);
  }
  // A tab keeps its own label, in any case.
  const TWebResponse own = Send("POST", "/tabchangeapply", {},
                                TabPost(id, 0, "POSTOP=S&NEWTAB=0&TABLABEL=SPARE+TAB&TABDESC=&USELIST=3&POSITION=0"));
  EXPECT_TRUE(Holds(own.Content, "&TABNO=0&")) << own.Content;
  // The tab's own label is left out of the duplicate check, so a change of case alone passes and
  // is stored as typed.
  EXPECT_EQ(Tabs(id)[0], "SPARE TAB");
}

// New Tab asks for the new tab's name first: its form stores nothing, and
// Cancel goes back to the tab page; OK stores the tab, after the last one
// unless placed elsewhere.
TEST_F(WebOptionsTest, NewTabAsksForTheNameAndCancelStoresNothing) {
  const std::string user = Folder->Users[6];
  const std::string id = Login(user);
  const std::vector<std::string> start = Tabs(id);
  const std::string profile = PeopleText(user, fldProfileInfo);
  // The address as it stands inside an HTML attribute, which is why the separator is written
  // &amp;.
  const std::string tabPage = "tabchange?CTX=" + UrlEncode(id) + "&amp;TABNO=0";
  // The tab page's New Tab only opens the form.
  const std::string page = Send("GET", "/tabchange", "CTX=" + id + "&TABNO=0").Content;
  EXPECT_TRUE(Holds(page, "value=\" New Tab \" data-page=\"" + tabPage + "&amp;NEW=1\"")) << page;
  // 'S' and '1' are the values POSTOP and NEWTAB carry when a new tab is stored, so the tab page
  // must not hold that pair itself.
  EXPECT_FALSE(Holds(page, "'S', '1'"));

  const TWebResponse form = Send("GET", "/tabchange", "CTX=" + id + "&TABNO=0&NEW=1");
  EXPECT_EQ(form.Status, 200);
  EXPECT_TRUE(Holds(form.Content, "<h3>New Tab</h3>"));
  EXPECT_TRUE(Holds(form.Content, "name=\"TABLABEL\" size=\"30\" maxlength=\"60\" value=\"\" autofocus"));
  EXPECT_TRUE(Holds(form.Content, "name=\"NEWTAB\" value=\"1\""));
  EXPECT_TRUE(Holds(form.Content, "<input type=\"submit\" value=\"   OK   \">"));
  // Cancel goes to the same address without NEW=1, which is the plain tab page.
  EXPECT_TRUE(Holds(form.Content, "value=\" Cancel \" data-page=\"" + tabPage + "\"")) << form.Content;
  // Placed after the last tab unless chosen otherwise; in front is offered.
  EXPECT_TRUE(Holds(form.Content, "<option value=\"0\"></option>")) << form.Content;
  // Position k means after tab k-1, so the option with the value start.size() bears the label of
  // the last tab: with three tabs, value 3 shows tab 2.
  EXPECT_TRUE(Holds(form.Content, "<option value=\"" + std::to_string(start.size()) + "\" SELECTED>" +
                                      HtmlEscape(start.back()) + "</option>"))
      << form.Content;
  // Cancel: the tab page again. Nothing was stored.
  EXPECT_EQ(Send("GET", "/tabchange", "CTX=" + id + "&TABNO=0").Status, 200);
  EXPECT_EQ(Tabs(id), start);
  EXPECT_EQ(PeopleText(user, fldProfileInfo), profile);

  const TWebResponse added = Send(
      "POST", "/tabchangeapply", {},
      TabPost(id, 0, "POSTOP=S&NEWTAB=1&TABLABEL=Mine&TABDESC=&USELIST=3&POSITION=" + std::to_string(start.size())));
  // A tab placed after the last one gets the old count as its number, since the numbers start at
  // 0.
  EXPECT_TRUE(Holds(added.Content, "&TABNO=" + std::to_string(start.size()) + "&")) << added.Content;
  std::vector<std::string> expected = start;
  expected.push_back("Mine");
  EXPECT_EQ(Tabs(id), expected);
}

// One bad field refuses the whole post, so the good ones beside it are not stored either.
TEST_F(WebOptionsTest, OptionsTakeOnlyTheOfferedValues) {
  const std::string user = Folder->Users[1];
  const std::string id = Login(user);
  // The token is left out so that the same text serves the refused calls and, with FTK added, the
  // accepted one.
  const std::string good = "CTX=" + id + "&ROWS=25&WIDTH=500&HEIGHT=700&DEFAULTTOEDIT=0&OPENMANY=1&AUTOREFRESH=1";
  const std::string before = PeopleText(user, fldSettings);
  EXPECT_EQ(Send("GET", "/optionsapply", good).Status, 405);
  EXPECT_EQ(Send("POST", "/optionsapply", {}, good).Status, 403);
  EXPECT_EQ(PeopleText(user, fldSettings), before);

  for (const std::string& bad :
       {std::string("ROWS=abc&WIDTH=500&HEIGHT=700"), std::string("ROWS=33&WIDTH=500&HEIGHT=700"),
        std::string("ROWS=25&WIDTH=%3Cscript%3E&HEIGHT=700"), std::string("ROWS=25&WIDTH=500&HEIGHT=9999"),
        std::string("ROWS=0&WIDTH=500&HEIGHT=700"), std::string("WIDTH=500&HEIGHT=700")}) {
    SCOPED_TRACE(bad);
    // A valid token is sent here, so the refusal can only come from the values. The last set has
    // no ROWS at all: a missing field is refused like a bad one.
    const TWebResponse refused = Send("POST", "/optionsapply", {}, "CTX=" + id + "&" + bad + "&FTK=" + Token(id));
    EXPECT_EQ(refused.Status, 400);
    EXPECT_TRUE(Holds(refused.Content, "Nothing was changed."));
    EXPECT_EQ(PeopleText(user, fldSettings), before);
  }
  // The layer refuses them too.
  TWKIUserSettings forged;
  // This calls the layer below the page directly, so the page's own check cannot be what stops the
  // value.
  forged.ListLines = "100000";
  TWKIReturn forgedResult;
  WKISetUserSettings(id, forged, forgedResult);
  EXPECT_TRUE(forgedResult.Failed());
  EXPECT_EQ(PeopleText(user, fldSettings), before);

  const TWebResponse saved = Send("POST", "/optionsapply", {}, good + "&FTK=" + Token(id));
  EXPECT_EQ(saved.Status, 200);
  EXPECT_TRUE(Holds(saved.Content, "top.close();"));
  // The stored text is checked first, then the settings as the session returns them, so a value
  // kept in only one of the two places would show.
  EXPECT_EQ(WebSetting(user, "ListLines"), "25");
  EXPECT_EQ(WebSetting(user, "WorkWidth"), "500");
  EXPECT_EQ(WebSetting(user, "WorkHeight"), "700");
  const TWKIUserSettings settings = WKIGetUserSettings(id);
  EXPECT_EQ(settings.ListLines, "25");
  EXPECT_TRUE(settings.OpenMany);
  EXPECT_FALSE(settings.DefaultToEdit);

  const std::string page = Send("GET", "/options", "CTX=" + id).Content;
  EXPECT_TRUE(Holds(page, "<option Selected>25 </option>"));
  EXPECT_TRUE(Holds(page, "<option Selected>500 </option>"));
  EXPECT_TRUE(Holds(page, "<option Selected>700 </option>"));
  EXPECT_TRUE(Holds(page, "name=\"OPENMANY\" value=\"1\" Checked"));
  EXPECT_TRUE(Holds(page, "name=\"DEFAULTTOEDIT\" value=\"0\" Checked"));
  // The next test expects this comment mark for a user who may not edit; a user who may edit must
  // not get it.
  EXPECT_FALSE(Holds(page, "<!--- "));
}

TEST_F(WebOptionsTest, AUserWhoMayNotEditKeepsTheStoredOpenMode) {
  const std::string user = Folder->Users[2];
  const std::string id = Login(user);
  // The token is taken once and serves both posts, before and after the change of group.
  const std::string fields = "CTX=" + id + "&ROWS=20&WIDTH=600&HEIGHT=800&OPENMANY=0&AUTOREFRESH=1&FTK=" + Token(id);
  ASSERT_EQ(Send("POST", "/optionsapply", {}, fields + "&DEFAULTTOEDIT=1").Status, 200);
  const std::string stored = WebSetting(user, "DefaultToEdit");
  // The person becomes a guest: the right goes with the next page.
  const auto group = [&](const std::string& name) {
    Folder->Exec("UPDATE People SET " + QuoteIdent(fldPerm) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                 {TValue(name), TValue(user)});
  };
  const std::string before =
      Folder
          ->Rows("SELECT " + QuoteIdent(fldPerm) + " FROM People WHERE " + QuoteIdent(fldLoginID) + " = ?",
                 {TValue(user)})[0][0]
          .AsString();
  group("Guest");
  EXPECT_TRUE(Holds(Send("GET", "/options", "CTX=" + id).Content, "<!--- "));
  ASSERT_EQ(Send("POST", "/optionsapply", {}, fields + "&DEFAULTTOEDIT=0").Status, 200);
  // The guest's post succeeds, but its DEFAULTTOEDIT=0 is ignored and the earlier choice stays
  // stored. What the session gets is still false, as a guest may not open for editing.
  EXPECT_EQ(WebSetting(user, "DefaultToEdit"), stored);
  EXPECT_FALSE(WKIGetUserSettings(id).DefaultToEdit);
  // The suite shares one database, so the user gets the old group back.
  group(before);
}

TEST_F(WebOptionsTest, AdminShowsTheOptionsInTheWorkFrame) {
  const std::string id = Login(Folder->Users[3]);
  // Both words lead to the same options page and differ only in the MODE they pass on: 9 for
  // OPTIONS, 8 for ADMIN.
  for (const auto& [admin, mode] : {std::pair<std::string, std::string>{"OPTIONS", "9"}, {"ADMIN", "8"}}) {
    const std::string page = Send("GET", "/admin", "CTX=" + id + "&ADMIN=" + admin).Content;
    EXPECT_TRUE(Holds(page, "options?CTX=" + UrlEncode(id))) << admin;
    EXPECT_TRUE(Holds(page, "MODE=" + mode)) << admin << "\n" << page;
  }
  EXPECT_TRUE(Holds(Send("GET", "/admin", "CTX=" + id + "&ADMIN=other").Content, "Page Not Found"));
  EXPECT_TRUE(Holds(Send("GET", "/admin", "CTX=forged&ADMIN=OPTIONS").Content, "Session Expired"));
}

TEST_F(WebOptionsTest, HelpOnlyByAPlainNameFromTheHelpFolder) {
  const std::filesystem::path help = std::filesystem::path(Folder->ExtensionFolder) / "help";
  std::filesystem::create_directories(help);
  // A page that starts with an HTML tag gets a script after that line which brings the help window
  // to the front, and the last line break is dropped.
  std::ofstream(help / "tabs.htm") << "<HTML>\r\n<body>Tab help</body>\r\n</HTML>\r\n";
  // Text without an HTML tag gets no script; only its line ends become CR LF.
  std::ofstream(help / "plain.htm") << "Just text\nsecond line\n";
  std::ofstream(help / "empty.htm") << "  \n";
  std::ofstream(std::filesystem::path(Folder->ExtensionFolder) / "outside.htm") << "<html>secret</html>";
  // The link lies inside the help folder under a plain name but points outside it, so a check of
  // the name alone would let it through. This form of create_symlink throws on failure, for
  // example when the link already exists.
  std::filesystem::create_symlink(std::filesystem::path(Folder->ExtensionFolder) / "outside.htm", help / "link.htm");

  const std::string tabs = Send("GET", "/help", "HELP=tabs").Content;
  EXPECT_EQ(tabs,
            "<HTML>\r\n<script language=\"JavaScript\">\r\nwindow.focus();\r\n</script>\r\n<body>Tab "
            "help</body>\r\n</HTML>");
  EXPECT_EQ(Send("GET", "/help", "HELP=plain").Content, "Just text\r\nsecond line");
  for (const std::string name :
       {"", "missing", "empty", "../outside", "..", "help/tabs", "%2Fetc%2Fpasswd", "tabs.htm", "link", "a%00b"}) {
    SCOPED_TRACE(name);
    // All these names get the same answer, so it does not tell a missing file from a refused one.
    // Encoded slashes and a zero byte are among them, and "tabs.htm" fails although the file
    // exists, because the name is given without its ending.
    EXPECT_EQ(Send("GET", "/help", "HELP=" + std::string(name)).Content, "Help not available.");
  }
}

TEST_F(WebOptionsTest, TheCalendarPage) {
  // The calendar takes no login: CTX=x is no session, and the calls below send no context at all.
  const std::string page = Send("GET", "/calendar", "CTX=x&FIELD=_Date_Due").Content;
  EXPECT_TRUE(Holds(page, "var targetField = \"_Date_Due\";"));
  EXPECT_TRUE(Holds(page, "Today: <a href=\"javascript:pick(new Date())\">"));
  // Today in the desktop's short date text.
  const TDateTextFormat format = DateTextFormat();
  SetDateTextFormat({doDMY, '.', true, 50});
  // The date is taken before and after the request because midnight may fall between them; either
  // text is accepted.
  const std::string before = DateToText(NowDateTime());
  const std::string dotted = Send("GET", "/calendar", "FIELD=x").Content;
  const std::string after = DateToText(NowDateTime());
  SetDateTextFormat(format);
  EXPECT_TRUE(Holds(dotted, "pick(new Date())\">" + before + "</a>") ||
              Holds(dotted, "pick(new Date())\">" + after + "</a>"))
      << before;
  const std::string hostile = Send("GET", "/calendar", "FIELD=%22%3C%2Fscript%3Ex").Content;
  // The quote is escaped with a backslash and the less-than sign becomes \x3c. The field name then
  // stays inside its string, and a closing script tag in it cannot end the script.
  EXPECT_TRUE(Holds(hostile, "var targetField = \"\\\"\\x3c/script>x\";")) << hostile.substr(0, 600);
  EXPECT_FALSE(Holds(hostile, "</script>x"));
}

// Tab -1 is the first find list: no tab of the user's is deleted, the first
// tab is shown; without a find list it is no tab at all.
TEST_F(WebOptionsTest, DeletingTabMinusOneShowsTheFirstTab) {
  const std::string user = Folder->Users[3];
  const std::string id = Login(user);
  const std::vector<std::string> start = Tabs(id);
  // The text ends with an empty TABDESC, so whatever a call appends becomes the title to compare.
  const std::string remove = "POSTOP=D&TABLABEL=&TABDESC=";
  const TWebResponse none = Send("POST", "/tabchangeapply", {}, TabPost(id, -1, remove));
  EXPECT_TRUE(Holds(none.Content, "Cannot Find Tab: -1")) << none.Content;

  // The search gives the session its first find list, and from here on tab -1 exists.
  Send("POST", "/applyfind", {}, "CTX=" + id + "&FINDEXP=pump&USELIST=4&FTK=" + Token(id));
  std::string title;
  WithContext(id, [&](TWebUserContext& context) {
    // A failed ASSERT inside the lambda leaves only the lambda, not the test.
    ASSERT_EQ(context.FindLists().Count(), 1);
    title = GetTitle(context.FindLists().GetTable(0));
  });
  const std::string profile = PeopleText(user, fldProfileInfo);
  const TWebResponse stale = Send("POST", "/tabchangeapply", {}, TabPost(id, -1, remove + "Other"));
  EXPECT_TRUE(Holds(stale.Content, "Tab Changed by another user.")) << stale.Content;
  const TWebResponse shown = Send("POST", "/tabchangeapply", {}, TabPost(id, -1, remove + UrlEncode(title)));
  // With the right title the post succeeds and leads to tab 0. The checks below show that neither
  // the user's tabs nor the find list itself were removed.
  EXPECT_TRUE(Holds(shown.Content, "tasklist?CTX=" + UrlEncode(id) + "&TABNO=0&")) << shown.Content;
  EXPECT_EQ(Tabs(id), start);
  EXPECT_EQ(PeopleText(user, fldProfileInfo), profile);
  WithContext(id, [&](TWebUserContext& context) { EXPECT_EQ(context.FindLists().Count(), 1); });
}

TEST_F(WebOptionsTest, AUserWhoMayNotEditCannotChangeTabs) {
  const std::string user = Folder->Users[4];
  const std::string id = Login(user);
  const std::vector<std::string> start = Tabs(id);
  const std::string profile = PeopleText(user, fldProfileInfo);
  // The group changes after the login, so the refusals below show that the right is checked on
  // each request.
  Folder->Exec("UPDATE People SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " + QuoteIdent(fldLoginID) + " = ?",
               {TValue(user)});
  EXPECT_TRUE(Holds(Send("GET", "/tabchange", "CTX=" + id + "&TABNO=0").Content, "Tabs Not Allowed"));
  for (const std::string& fields : {std::string("POSTOP=S&NEWTAB=1&TABLABEL=X&TABDESC=&USELIST=3&POSITION=0"),
                                    std::string("POSTOP=D&TABLABEL=") + UrlEncode(start[0]) + "&TABDESC="}) {
    SCOPED_TRACE(fields);
    // Both posts carry a valid token, so it is the right that refuses them, for adding and for
    // deleting alike.
    const TWebResponse refused = Send("POST", "/tabchangeapply", {}, TabPost(id, 0, fields));
    EXPECT_TRUE(Holds(refused.Content, "Your rights do not allow changing the tabs."));
    EXPECT_EQ(Tabs(id), start);
    EXPECT_EQ(PeopleText(user, fldProfileInfo), profile);
  }
}
