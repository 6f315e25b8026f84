// Find over the web: exactly the requests whose id or text fields hold the
// text, listed and counted, over more requests than one page of the scan;
// the description and resolution switches, the record set, requests saved
// after a find, the search settings remembered, the find lists kept in the
// context's stored data (the newest few) and the search made only by a post
// with the form token.
#include "WebPageCalls.h"
#include "WebFixture.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "web/WebContext.h"
#include "web/WebEdit.h"
#include "web/WebFind.h"
#include "web/WebGlobals.h"
#include "web/WebHttp.h"
#include "web/WebList.h"
#include "web/WebModule.h"
#include "web/WebPages.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Header(const TWebResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.Headers)
    if (SameText(key, name)) return value;
  return {};
}

}   // namespace

class WebFindTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // More requests than a scan reads in its first page.
    Folder = std::make_unique<TWebServerFolder>(Requests);
    const auto ids =
        Folder->Rows("SELECT " + QuoteIdent(fldID) + " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID));
    ASSERT_EQ(ids.size(), size_t(Requests));
    Ids.clear();
    for (const auto& row : ids) Ids.push_back(row[0].AsInteger());
    auto set = [](const std::string& field, const std::string& value, const TValue& id) {
      Folder->Exec(
          "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
          {TValue(value), id});
    };
    // Words found in exactly one request each: in a title, a description, a
    // resolution, and the title of a closed request.
    set(fldTitle, "Zyxwv pump failure", ids[0][0]);
    set(fldDescription, "The Qwertz valve leaks", ids[1][0]);
    set(fldResolution, "Replaced the Plokij gasket", ids[2][0]);
    set(fldTitle, "Mnbvc closed matter", ids[3][0]);
    // A word in titles on both sides of the first page (one of them closed),
    // and one in a single description past it.
    for (int at : GlorpAt) set(fldTitle, "Glorp report " + std::to_string(at), ids[size_t(at)][0]);
    set(fldDescription, "The Vbnmq screen stays blank", ids[VbnmqAt][0]);
    Folder->Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = 0");
    for (const TValue& closed : {ids[3][0], ids[ClosedGlorpAt][0]})
      Folder->Exec(
          "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = 1 WHERE " + QuoteIdent(fldID) + " = ?",
          {closed});
    Extension = std::make_unique<TStartedExtension>(*Folder);
    ASSERT_EQ(Extension->Result.rcMajor, 0) << Extension->Result.rcLongText;
  }
  static void TearDownTestSuite() {
    Extension.reset();
    Folder.reset();
  }
  // The number of requests a find tab lists.
  static int Listed(const std::string& id, int tabNumber) {
    int records = -1;
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, tabNumber, result, true);
      EXPECT_EQ(result.rcMajor, 0) << result.rcLongText;
      records = std::stoi(result.rcValue.substr(0, result.rcValue.find('\r')));
    });
    return records;
  }
  // The ids a find tab lists, in its order, and its record count text.
  struct TFound {
    std::vector<int64_t> Ids;
    std::string Records;
  };
  static TFound Found(const std::string& id, int tabNumber) {
    TFound found;
    WithContext(id, [&](TWebUserContext& context) {
      TWKIReturn result;
      TabItemsInfo(context, tabNumber, result, true);
      ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
      std::vector<std::string> values;
      for (size_t from = 0, end; (end = result.rcValue.find('\r', from)) != std::string::npos; from = end + 1)
        values.push_back(result.rcValue.substr(from, end - from));
      ASSERT_GE(values.size(), 7u);
      found.Records = values[6];
      TFilterTable& table = *context.CurrentTable;
      for (table.First(); !table.Eof(); table.Next()) found.Ids.push_back(table.FieldByName(fldID).AsInteger());
    });
    return found;
  }
  // The ids of the requests at these places in id order.
  static std::vector<int64_t> At(const std::vector<int>& places) {
    std::vector<int64_t> ids;
    for (int at : places) ids.push_back(Ids[size_t(at)]);
    return ids;
  }
  static std::string Selected(size_t count) { return std::to_string(count) + " Selected"; }
  static int FindLists(const std::string& id) {
    int count = -1;
    WithContext(id, [&](TWebUserContext& context) { count = context.FindLists().Count(); });
    return count;
  }

  static constexpr int Requests = 1100;
  static constexpr int GlorpAt[] = {6, 499, 999, 1000, 1049, 1099};
  static constexpr int ClosedGlorpAt = 1049;
  static constexpr int VbnmqAt = 1080;
  static std::unique_ptr<TWebServerFolder> Folder;
  static std::unique_ptr<TStartedExtension> Extension;
  static std::vector<int64_t> Ids;   // every request's id, in order
};
std::unique_ptr<TWebServerFolder> WebFindTest::Folder;
std::unique_ptr<TStartedExtension> WebFindTest::Extension;
std::vector<int64_t> WebFindTest::Ids;

TEST_F(WebFindTest, AUserWhoNeverSearchedGetsTheDefaults) {
  const std::string id = Login(Folder->Users[0]);
  TWKIReturn result;
  WKIFindInfo(id, result);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  const std::string value = result.rcValue;
  EXPECT_TRUE(value.rfind("All Open Records\r", 0) == 0) << value;
  EXPECT_TRUE(Holds(value, "\rAll Records\r"));
  EXPECT_EQ(result.rcLongText, "");
  EXPECT_EQ(result.rcMinor, 3);

  const TWebResponse page = Send("GET", "/findlist", "CTX=" + id);
  EXPECT_TRUE(Holds(page.Content, "<option value=\"3\" SELECTED>All Open Records</option>"));
  EXPECT_TRUE(Holds(page.Content, "name=\"IncDesc\" value=\"1\" checked"));
  EXPECT_TRUE(Holds(page.Content, "name=\"IncRes\" value=\"1\" checked"));
  EXPECT_TRUE(Holds(page.Content, "action=\"applyfind\""));
  EXPECT_TRUE(Holds(page.Content, "function openhelp(page)"));
  EXPECT_TRUE(Holds(page.Content, "Find What string is empty"));
}

// Exactly the requests that hold the text are listed and counted, on every
// page of the scan.
TEST_F(WebFindTest, TheTextInTheFieldsTheSwitchesAndTheRecordSet) {
  const std::string id = Login(Folder->Users[1]);
  struct TCase {
    std::string Text;
    bool Description, Resolution;
    int RecordSet;
    std::vector<int> Found;   // places in id order
  };
  const std::vector<int> glorp(std::begin(GlorpAt), std::end(GlorpAt));
  std::vector<int> openGlorp = glorp;
  std::erase(openGlorp, ClosedGlorpAt);
  const TCase cases[] = {
      {"NoSuchWordAnywhere", true, true, 4, {}},
      {"NoSuchWordAnywhere", true, true, 3, {}},
      {"Zyxwv", false, false, 4, {0}},
      {"zyxwv pump", true, true, 3, {0}},   // case aside, inside the title
      {"Glorp", false, false, 4, glorp},
      {"glorp REPORT", true, true, 3, openGlorp},   // a closed request is not open
      {"Qwertz", true, false, 4, {1}},
      {"Qwertz", false, true, 4, {}},   // the description only when asked
      {"Vbnmq", true, false, 4, {VbnmqAt}},
      {"Vbnmq", false, true, 4, {}},
      {"Plokij", false, true, 4, {2}},
      {"Plokij", true, false, 4, {}},   // the resolution only when asked
      {"Mnbvc", true, true, 4, {3}},
      {"Mnbvc", true, true, 3, {}},
  };
  int lists = FindLists(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + " desc=" + std::to_string(c.Description) + " res=" + std::to_string(c.Resolution) +
                 " set=" + std::to_string(c.RecordSet));
    int tabNumber = 0;
    TWKIReturn result;
    WKIApplyFind(id, tabNumber, c.Text, result, c.Resolution, c.Description, c.RecordSet);
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
    lists = std::min(lists + 1, MaxFindLists);
    EXPECT_EQ(tabNumber, -lists);
    const TFound found = Found(id, tabNumber);
    EXPECT_EQ(found.Ids, At(c.Found));
    EXPECT_EQ(found.Records, Selected(c.Found.size()));
  }
}

// Requests saved after a find list was made join it only when they hold its
// text: the list open while they are saved takes them from the change poll,
// a list opened again or made after the saves from its scan.
TEST_F(WebFindTest, RequestsSavedLaterJoinAFindOnlyWhenTheyHoldItsText) {
  const std::string id = Login(Folder->Users[0]);
  int absent = 0, word = 0;
  TWKIReturn result;
  WKIApplyFind(id, absent, "NoSuchWordAnywhere", result, true, true, 4);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  WKIApplyFind(id, word, "Kwyjibo", result, true, true, 4);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_EQ(Found(id, absent).Ids, std::vector<int64_t>{});
  EXPECT_EQ(Found(id, word).Ids, std::vector<int64_t>{});   // open while the requests are saved

  std::vector<int64_t> saved;
  for (const std::string title : {"Printer jams", "Kwyjibo totals off", "Mail bounces"}) {
    const TPostedValues posted = {
        {"CTX", id}, {"WRQ", "-1"}, {UpperCase(fldTitle), title}, {UpperCase(fldOwner), Folder->Users[0]}};
    std::string focus;
    bool changed = false;
    TWKIReturn save;
    WKIApplyEdit(id, posted, focus, changed, save);
    ASSERT_EQ(save.rcMajor, 0) << save.rcShortText << " / " << save.rcLongText;
    saved.push_back(save.rcMinor);
  }
  ASSERT_GT(saved.front(), Ids.back());

  const TFound polled = Found(id, word);
  EXPECT_EQ(polled.Ids, std::vector<int64_t>{saved[1]});
  EXPECT_EQ(polled.Records, Selected(1));
  const TFound reopened = Found(id, absent);
  EXPECT_EQ(reopened.Ids, std::vector<int64_t>{});
  EXPECT_EQ(reopened.Records, Selected(0));
  int again = 0;
  WKIApplyFind(id, again, "NoSuchWordAnywhere", result, true, true, 4);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_EQ(Found(id, again).Ids, std::vector<int64_t>{});
  // The list page shows the same count.
  const std::string page = Send("GET", "/tasklist", "CTX=" + id + "&TABNO=" + std::to_string(word)).Content;
  EXPECT_TRUE(Holds(page, "&nbsp;&nbsp;" + Selected(1))) << page;
}

TEST_F(WebFindTest, TheIdIsSearchedWithAWholeNumber) {
  const std::string id = Login(Folder->Users[2]);
  const std::string first =
      Folder->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsString();
  WithContext(id, [&](TWebUserContext& context) {
    EXPECT_EQ(FindFieldNames(context, first, true, true).front(), fldID);
    const auto names = FindFieldNames(context, "pump", false, false);
    EXPECT_TRUE(std::find(names.begin(), names.end(), fldID) == names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), fldTitle) != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), fldDescription) == names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), fldResolution) == names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  });
  int tabNumber = 0;
  TWKIReturn result;
  WKIApplyFind(id, tabNumber, first, result, false, false, 4);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_GE(Listed(id, tabNumber), 1);
}

TEST_F(WebFindTest, NamesTitlesAndTheRememberedSettings) {
  const std::string id = Login(Folder->Users[3]);
  int tabNumber = 0;
  TWKIReturn result;
  WKIApplyFind(id, tabNumber, "Zyxwv", result, false, true, 4);
  ASSERT_EQ(result.rcMajor, 0);
  EXPECT_EQ(tabNumber, -1);
  WKIApplyFind(id, tabNumber, "pump <b>", result, true, false, 1);
  ASSERT_EQ(result.rcMajor, 0);
  EXPECT_EQ(tabNumber, -2);
  WithContext(id, [&](TWebUserContext& context) {
    EXPECT_EQ(context.FindLists().GetTabName(0), "Find 0: Zyxwv");
    EXPECT_EQ(context.FindLists().GetTabName(1), "Find 1: pump <b>");
    EXPECT_EQ(GetTitle(context.FindLists().GetTable(1)), "Find: pump <b>");
  });
  WKIFindInfo(id, result);
  EXPECT_EQ(result.rcLongText, "pump <b>");
  EXPECT_EQ(result.rcMinor, 2);
  const std::string page = Send("GET", "/findlist", "CTX=" + id).Content;
  EXPECT_TRUE(Holds(page, "value=\"pump &lt;b&gt;\""));
  EXPECT_FALSE(Holds(page, "pump <b>"));
  EXPECT_TRUE(Holds(page, "<option value=\"1\" SELECTED>"));
  EXPECT_FALSE(Holds(page, "name=\"IncDesc\" value=\"1\" checked"));
}

// The list's footer tells a find by its text and the fields it searched,
// not as one filter per field; a filtered tab still counts its filters.
TEST_F(WebFindTest, TheFooterTellsTheFindTextAndTheFieldsSearched) {
  const std::string id = Login(Folder->Users[5]);
  int tabNumber = 0;
  TWKIReturn result;
  WKIApplyFind(id, tabNumber, "Glorp <i>", result, true, true, 1);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  const std::string fields = result.rcLongText.substr(result.rcLongText.find(": ") + 2);   // "<n> fields"
  ASSERT_GT(std::stoi(fields), 2);
  const std::string page = Send("GET", "/tasklist", "CTX=" + id + "&TABNO=" + std::to_string(tabNumber)).Content;
  EXPECT_TRUE(Holds(page, "Find: &quot;Glorp &lt;i&gt;&quot; in " + fields)) << page;
  EXPECT_FALSE(Holds(page, "Filters:"));
  WithContext(id, [&](TWebUserContext& context) {
    context.FindLists().GetTable(0)->FilterList().AddValue(fldStatus, "Open");
  });
  EXPECT_TRUE(Holds(Send("GET", "/tasklist", "CTX=" + id + "&TABNO=" + std::to_string(tabNumber)).Content,
                    "Filters: " + std::to_string(std::stoi(fields) + 1)));
}

TEST_F(WebFindTest, OnlyAPostWithTheTokenSearches) {
  const std::string id = Login(Folder->Users[4]);
  const std::string fields = "CTX=" + id + "&FINDEXP=Zyxwv&USELIST=4&incdesc=on";
  EXPECT_EQ(Send("GET", "/applyfind", fields).Status, 405);
  EXPECT_EQ(Send("POST", "/applyfind", {}, fields).Status, 403);
  EXPECT_EQ(Send("POST", "/applyfind", {}, fields + "&FTK=wrong").Status, 403);
  EXPECT_EQ(FindLists(id), 0);

  // Bad input: an empty text, a record set that does not exist.
  for (const std::string& bad :
       {std::string("FINDEXP=+&USELIST=4"), std::string("FINDEXP=x&USELIST=9"), std::string("FINDEXP=x&USELIST=abc")}) {
    SCOPED_TRACE(bad);
    const TWebResponse refused = Send("POST", "/applyfind", {}, "CTX=" + id + "&" + bad + "&FTK=" + Token(id));
    EXPECT_NE(refused.Status, 303);
    EXPECT_EQ(FindLists(id), 0);
  }

  const TWebResponse found = Send("POST", "/applyfind", {}, fields + "&FTK=" + Token(id));
  EXPECT_EQ(found.Status, 303);
  EXPECT_EQ(Header(found, "Location"), "tasklist?CTX=" + UrlEncode(id) + "&TABNO=-1");
  EXPECT_EQ(FindLists(id), 1);
  const TWebResponse list = Send("GET", "/tasklist", "CTX=" + id + "&TABNO=-1");
  EXPECT_EQ(list.Status, 200);
  EXPECT_TRUE(Holds(list.Content, "Zyxwv pump failure"));

  // The find window's frame.
  const TWebResponse frame = Send("GET", "/find", "CTX=" + id);
  EXPECT_TRUE(Holds(frame.Content, "findlist?CTX=" + UrlEncode(id)));
  EXPECT_TRUE(Holds(frame.Content, "Find Work Requests"));
}

TEST_F(WebFindTest, TheNewestFindListsAreKeptAcrossARollOut) {
  const std::string id = Login(Folder->Users[5]);
  for (int i = 0; i < MaxFindLists + 3; ++i) {
    int tabNumber = 0;
    TWKIReturn result;
    WKIApplyFind(id, tabNumber, "Zyxwv " + std::to_string(i), result, true, true, 4);
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
    EXPECT_EQ(tabNumber, -std::min(i + 1, MaxFindLists));
  }
  EXPECT_EQ(FindLists(id), MaxFindLists);
  EXPECT_EQ(Listed(id, -MaxFindLists), 0);

  Web.UserContexts->DoCleanup(false, false, -1);
  EXPECT_EQ(Web.UserContexts->Count(), 0);
  const auto stored = Folder->Rows("SELECT Data_ FROM Contexts WHERE Context_ID_ = ?", {TValue(id)});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(Holds(stored[0][0].AsString(), "Zyxwv " + std::to_string(MaxFindLists + 2)));
  EXPECT_FALSE(Holds(stored[0][0].AsString(), "Zyxwv 2")) << "the oldest lists were dropped";

  WithContext(id, [&](TWebUserContext& context) {
    ASSERT_EQ(context.FindLists().Count(), MaxFindLists);
    EXPECT_EQ(GetTitle(context.FindLists().GetTable(MaxFindLists - 1)),
              "Find: Zyxwv " + std::to_string(MaxFindLists + 2));
    EXPECT_EQ(GetTitle(context.FindLists().GetTable(0)), "Find: Zyxwv 3");
  });
  EXPECT_EQ(Listed(id, -1), 0);
}

TEST_F(WebFindTest, AUserWhoMayNotEditCannotFind) {
  const std::string id = Login(Folder->Users[6]);
  Folder->Exec("UPDATE People SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " + QuoteIdent(fldLoginID) + " = ?",
               {TValue(Folder->Users[6])});
  EXPECT_TRUE(Holds(Send("GET", "/findlist", "CTX=" + id).Content, "Find Not Allowed"));
  const TWebResponse refused =
      Send("POST", "/applyfind", {}, "CTX=" + id + "&FINDEXP=Zyxwv&USELIST=4&FTK=" + Token(id));
  EXPECT_NE(refused.Status, 303);
  EXPECT_TRUE(Holds(refused.Content, "Your rights do not allow finding work requests."));
  EXPECT_EQ(FindLists(id), 0);
}

TEST_F(WebFindTest, TheTextIsSearchedAndRememberedAsTyped) {
  const std::string id = Login(Folder->Users[7]);
  const struct {
    std::string Text;
    int Found;   // -1: refused
  } cases[] = {
      {" pump ", 1},     // inside "Zyxwv pump failure"
      {"failure ", 0},   // the title ends with the word: the blank counts
      {"   ", -1},       // blanks alone are no text
  };
  int lists = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.Text + "'");
    int tabNumber = 0;
    TWKIReturn result;
    WKIApplyFind(id, tabNumber, c.Text, result, true, true, 4);
    if (c.Found < 0) {
      EXPECT_EQ(result.rcMajor, 1);
      EXPECT_EQ(FindLists(id), lists);
      continue;
    }
    ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
    EXPECT_EQ(tabNumber, -++lists);
    EXPECT_EQ(Listed(id, tabNumber), c.Found);
    WithContext(id, [&](TWebUserContext& context) {
      EXPECT_EQ(context.FindLists().GetTabName(lists - 1), "Find " + std::to_string(lists - 1) + ": " + c.Text);
    });
    WKIFindInfo(id, result);
    EXPECT_EQ(result.rcLongText, c.Text);
  }
}

// Opening Find leaves every user's record-set names as they were: they are
// named after the fields' labels, and the process-wide list is not refilled.
TEST_F(WebFindTest, FindingLeavesTheRecordSetNamesLabelled) {
  const TStringList before = RecordSetNames();
  const std::string id = Login(Folder->Users[0]);
  TWKIReturn result;
  WKIFindInfo(id, result);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  EXPECT_TRUE(Holds(result.rcValue, "\rOwner Records\r")) << result.rcValue;
  EXPECT_FALSE(Holds(result.rcValue, "_ Records")) << result.rcValue;
  EXPECT_EQ(RecordSetNames().Text(), before.Text());
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn info;
    TabItemsInfo(context, 0, info, true);
    ASSERT_EQ(info.rcMajor, 0) << info.rcLongText;
    EXPECT_TRUE(Holds(info.rcValue, "\rOwner Records:&nbsp;")) << info.rcValue;
  });
}

// Sorting a find list keeps it with the session: the user's tab profile
// (here the shared tab file) stays as it was, so the next login has its tabs.
TEST_F(WebFindTest, SortingAFindListLeavesTheTabProfile) {
  const std::string user = Folder->Users[5];
  auto profileType = [&] {
    return Folder
               ->Rows("SELECT " + QuoteIdent(fldProfileType) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                          QuoteIdent(fldLoginID) + " = ?",
                      {TValue(user)})[0][0]
               .AsInteger() &
           15;
  };
  const int64_t before = profileType();
  ASSERT_NE(before, int64_t(tfPrivateMemo));
  const std::string id = Login(user);
  int tab = 0;
  TWKIReturn result;
  WKIApplyFind(id, tab, "pump", result, true, true, 4);
  ASSERT_EQ(result.rcMajor, 0) << result.rcLongText;
  ASSERT_LT(tab, 0);
  WithContext(id, [&](TWebUserContext& context) {
    TWKIReturn applied;
    ApplyGroup(context, tab, "sort", "Title", applied);
    EXPECT_EQ(applied.rcMajor, 0) << applied.rcLongText;
    EXPECT_EQ(context.FindLists().GetTable(-tab - 1)->Sorts().Count(), 1);
  });
  EXPECT_EQ(profileType(), before);
  const std::string again = Login(user);
  WithContext(again, [&](TWebUserContext& context) { EXPECT_GT(context.TabList().Count(), 0); });
}
