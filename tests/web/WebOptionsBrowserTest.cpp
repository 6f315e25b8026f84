// The find, tab, options, calendar and help pages in the real host, as a
// person uses them in Chromium: a search lists the request found, a tab is
// added and deleted, the options are saved (and after a save that failed, OK
// brings back the choice), the calendar draws its month and a help page
// opens. New Tab asks for the tab's name before anything is stored.
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/IniMemo.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string ExtensionLibrary = KESTROWEB_PATH;
const std::string StaticFolder = KESTRO_WEB_STATIC_DIR;

class WebOptionsBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) +
                    " = (SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + ")",
                {TValue("Vbnmq browser find")});
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldClosed) + " = 0");
    fs::create_directories(Folder.ExtensionFolder + "/help");
    std::ofstream(Folder.ExtensionFolder + "/help/tabs.htm") << "<html>\n<body><p>How tabs work</p></body>\n</html>\n";
    fs::create_symlink(ExtensionLibrary, Folder.LibraryFile());
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), StaticFolder,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    Browser = std::make_unique<TWebDriver>();
  }

  // Logs the first user in and gives the context id.
  std::string LogIn() {
    Browser->Navigate(Host->BaseUrl());
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("main");
    Browser->SendKeys(Browser->FindElement("input[name=UID]"), Folder.Users[0]);
    Browser->SendKeys(Browser->FindElement("input[name=PWD]"), WebTestPassword);
    Browser->Click(Browser->FindElement("input[type=submit]"));
    // The main frame loads inside the login's frame.
    EXPECT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=SelectionTabs]").empty(); }));
    const std::string src = Browser->ElementAttribute(Browser->FindElement("frame[name=SelectionTabs]"), "src");
    const size_t at = src.find("CTX=");
    return src.substr(at + 4, src.find('&', at) - at - 4);
  }
  std::string WaitForText(const std::string& part) { return Browser->WaitForText(part); }
  int TabCount(const std::string& context) {
    Browser->SwitchToDefault();
    Browser->Navigate(Host->BaseUrl() + "tabs?CTX=" + context);
    WaitForText("");
    return int(Browser->FindElements("a.tabbtn").size());
  }

  TWebServerFolder Folder;
  std::unique_ptr<TWebHostProcess> Host;
  std::unique_ptr<TWebDriver> Browser;
};

}   // namespace

TEST_F(WebOptionsBrowserTest, FindTabsOptionsCalendarAndHelp) {
  const std::string context = LogIn();
  ASSERT_EQ(context.size(), 26u);

  // The tab page from the list's toolbar: after OK the window still has its
  // header frame above the tabs and the list.
  Browser->SwitchToFrame("Information");
  Browser->Click(Browser->FindElement("a.tb[href^='tabchange']"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=TABLABEL]").empty(); }));
  Browser->Click(Browser->FindElement("input[value='   OK   ']"));
  Browser->SwitchToDefault();
  ASSERT_TRUE(Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("main");
    return !Browser->FindElements("frame[name=SelectionTabs]").empty();
  }));
  Browser->SwitchToDefault();
  ASSERT_FALSE(Browser->FindElements("frame[name=headerframe]").empty()) << Browser->PageSource();
  Browser->SwitchToFrame("headerframe");
  EXPECT_NE(WaitForText("Version").find("Version"), std::string::npos);
  Browser->SwitchToDefault();

  // Find: the window's frame, the text typed, the list of the find tab.
  Browser->Navigate(Host->BaseUrl() + "find?CTX=" + context);
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=information]").empty(); }));
  Browser->SwitchToFrame("information");
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=FINDEXP]").empty(); }));
  Browser->SendKeys(Browser->FindElement("input[name=FINDEXP]"), "vbnmq");
  Browser->Click(Browser->FindElement("input[type=submit]"));
  const std::string found = WaitForText("Vbnmq browser find");
  EXPECT_NE(found.find("Vbnmq browser find"), std::string::npos) << found;

  // New Tab asks for the new tab's name first: Cancel goes back to the tab
  // page and stores nothing; OK without a name is refused in the page, the
  // form kept; with one, the tab is added after the last. Then it is deleted.
  const int tabs = TabCount(context);
  ASSERT_GE(tabs, 1);
  const auto openNewTabForm = [&] {
    Browser->Navigate(Host->BaseUrl() + "tabchange?CTX=" + context + "&TABNO=0");
    Browser->Click(Browser->FindElement("input[value=' New Tab ']"));
    return Browser->WaitFor([&] { return !Browser->FindElements("input[name=NEWTAB][value='1']").empty(); });
  };
  ASSERT_TRUE(openNewTabForm());
  Browser->SendKeys(Browser->FindElement("input[name=TABLABEL]"), "Cancelled");
  Browser->Click(Browser->FindElement("input[value=' Cancel ']"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[value=' New Tab ']").empty(); }));
  EXPECT_EQ(TabCount(context), tabs);
  ASSERT_TRUE(openNewTabForm());
  Browser->SendKeys(Browser->FindElement("input[name=TABDESC]"), "Kept title");
  Browser->Click(Browser->FindElement("input[value='   OK   ']"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=Information]").empty(); }));
  Browser->SwitchToFrame("Information");
  EXPECT_NE(WaitForText("Tab Label Required").find("The Tab Label is empty"), std::string::npos)
      << Browser->PageSource();
  EXPECT_EQ(Browser->ElementAttribute(Browser->FindElement("input[name=TABDESC]"), "value"), "Kept title");
  EXPECT_EQ(TabCount(context), tabs);
  Browser->Navigate(Host->BaseUrl() + "tabchange?CTX=" + context + "&TABNO=0&NEW=1");
  Browser->SendKeys(Browser->FindElement("input[name=TABLABEL]"), "Added here");
  Browser->Click(Browser->FindElement("input[value='   OK   ']"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=SelectionTabs]").empty(); }));
  EXPECT_EQ(TabCount(context), tabs + 1);
  Browser->Navigate(Host->BaseUrl() + "tabchange?CTX=" + context + "&TABNO=" + std::to_string(tabs));
  EXPECT_EQ(Browser->ElementAttribute(Browser->FindElement("input[name=TABLABEL]"), "value"), "Added here");
  Browser->ExecuteScript("window.confirm = function () { return true; };");
  Browser->Click(Browser->FindElement("input[value=' Delete ']"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=SelectionTabs]").empty(); }));
  EXPECT_EQ(TabCount(context), tabs);

  // The options: 25 rows a page saved.
  Browser->Navigate(Host->BaseUrl() + "options?CTX=" + context);
  Browser->ExecuteScript("document.forms[0].ROWS.value = '25';");
  Browser->Click(Browser->FindElement("input[type=submit]"));
  WaitForText("The options are saved.");
  TIniMemo settings;
  settings.LoadFromText(Folder
                            .Rows("SELECT " + QuoteIdent(fldSettings) + " FROM " + QuoteIdent(tblPeople) + " WHERE " +
                                      QuoteIdent(fldLoginID) + " = ?",
                                  {TValue(Folder.Users[0])})[0][0]
                            .AsString());
  EXPECT_EQ(settings.ReadString("WebSettings", "ListLines", ""), "25");

  // The calendar draws the month; a help page opens.
  Browser->Navigate(Host->BaseUrl() + "calendar");
  EXPECT_NE(WaitForText("Today:").find("Su Mo Tu We Th Fr Sa"), std::string::npos);
  Browser->Navigate(Host->BaseUrl() + "help?CTX=" + context + "&HELP=tabs");
  EXPECT_NE(WaitForText("How tabs work").find("How tabs work"), std::string::npos);
  Browser->Navigate(Host->BaseUrl() + "help?HELP=..%2Ftabs");
  EXPECT_NE(WaitForText("Help not available.").find("Help not available."), std::string::npos);
}

// A save another program keeps out is said so, and its OK brings the options
// back as the user chose them (not as stored), so OK sends them again.
TEST_F(WebOptionsBrowserTest, AfterOptionsNotSavedOkKeepsTheChoice) {
  const std::string context = LogIn();
  const auto storedListLines = [&] {
    TIniMemo settings;
    settings.LoadFromText(Folder
                              .Rows("SELECT " + QuoteIdent(fldSettings) + " FROM " + QuoteIdent(tblPeople) +
                                        " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                                    {TValue(Folder.Users[0])})[0][0]
                              .AsString());
    return settings.ReadString("WebSettings", "ListLines", "");
  };
  const auto openOptions = [&] {
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("information");
    return Browser->WaitFor([&] { return !Browser->FindElements("select[name=ROWS]").empty(); });
  };
  const std::string choice = "return [document.forms[0].ROWS.value, document.forms[0].WIDTH.value, "
                             "document.querySelector('input[name=OPENMANY]:checked').value, "
                             "String(document.forms[0].AUTOREFRESH.checked)].join(' ');";

  Browser->SwitchToDefault();
  Browser->Navigate(Host->BaseUrl() + "admin?CTX=" + context + "&ADMIN=OPTIONS");
  ASSERT_TRUE(openOptions()) << Browser->PageSource();
  const std::string stored = Browser->ExecuteScript(choice).toString().toStdString();
  Browser->ExecuteScript(
      "document.forms[0].ROWS.value = '35'; document.forms[0].WIDTH.value = '900';"
      "document.querySelector('input[name=OPENMANY][value=\"1\"]').checked = true;"
      "document.forms[0].AUTOREFRESH.checked = false;");
  const std::string chosen = "35 900 1 false";
  ASSERT_NE(stored, chosen);
  {
    TSession session("holder");
    TDatabase& database = OpenKestroDatabase(session, "Holder", Folder.Server());
    database.ExecSQL("BEGIN EXCLUSIVE");
    Browser->Click(Browser->FindElement("input[type=submit]"));
    const std::string text = Browser->WaitForText("Options Not Saved", std::chrono::seconds(60));
    database.ExecSQL("ROLLBACK");
    session.CloseDatabase("Holder");
    ASSERT_NE(text.find("Options Not Saved"), std::string::npos) << text;
  }
  EXPECT_NE(storedListLines(), "35");

  Browser->Click(Browser->FindElement("input[type=submit]"));
  ASSERT_TRUE(openOptions()) << Browser->PageSource();
  EXPECT_EQ(Browser->ExecuteScript(choice).toString().toStdString(), chosen);
  // Made from the choice, not left to what the browser keeps of the page
  // it goes back to (a page brought back from its cache is loaded afresh).
  EXPECT_NE(Browser->ExecuteScript("return location.search;").toString().toStdString().find("CHOSEN=1"),
            std::string::npos);
  // Sent again, the choice is stored.
  Browser->Click(Browser->FindElement("input[type=submit]"));
  EXPECT_TRUE(Browser->WaitFor([&] { return storedListLines() == "35"; }, std::chrono::seconds(20)));
}
