// The extension in its host, as a person meets it in Chromium: the login
// (right and wrong password, no web right, a person who left), the user's
// name and tabs, the logout, an expired session (also one that ends while
// its list is shown: its page takes the whole window), a failed start-up, and a
// request whose title is markup viewed through the text template.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/IniMemo.h"
#include "web/WebUtils.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

const std::string ExtensionLibrary = KESTROWEB_PATH;
const std::string StaticFolder = KESTRO_WEB_STATIC_DIR;

class WebBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
    // Markup in a person's name and in a tab label must show as text.
    Folder.Exec("UPDATE People SET " + QuoteIdent(fldFirstName) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                {TValue("<b>Ann</b>"), TValue(User())});
    TIniMemo tabs(Folder.Server() + "/Default.pkp");
    tabs.WriteString("Tabs", "Tab1", "<i>Open</i> & more");
    tabs.Flush();
    fs::create_symlink(ExtensionLibrary, Folder.LibraryFile());
    // The host keeps its trace in a private folder of the test's own.
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), StaticFolder,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    Browser = std::make_unique<TWebDriver>();
  }

  const std::string& User() const { return Folder.Users[0]; }

  // Types into the login frame and sends the form.
  void LogIn(const std::string& user, const std::string& password) {
    Browser->Navigate(Host->BaseUrl());
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("main");
    Browser->SendKeys(Browser->FindElement("input[name=UID]"), "  " + user + " ");
    Browser->SendKeys(Browser->FindElement("input[name=PWD]"), password);
    Browser->Click(Browser->FindElement("input[type=submit]"));
  }
  // The text of the frame's page once it holds the part.
  std::string WaitForText(const std::string& part) { return Browser->WaitForText(part); }

  TWebServerFolder Folder;
  std::unique_ptr<TWebHostProcess> Host;
  std::unique_ptr<TWebDriver> Browser;
};

TEST_F(WebBrowserTest, LoginShowsTheUserAndTheTabsThenLogoutEndsTheSession) {
  LogIn(User(), WebTestPassword);
  // The main window: the tab column beside the list frame.
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=SelectionTabs]").empty(); }));
  const std::string tabsFrame = Browser->ElementAttribute(Browser->FindElement("frame[name=SelectionTabs]"), "src");
  const size_t at = tabsFrame.find("CTX=");
  ASSERT_NE(at, std::string::npos);
  const std::string context = tabsFrame.substr(at + 4, tabsFrame.find('&', at) - at - 4);
  EXPECT_EQ(context.size(), 26u);
  Browser->SwitchToFrame("SelectionTabs");
  const std::string tabs = WaitForText("<i>Open</i> & more");
  EXPECT_NE(tabs.find("<i>Open</i> & more"), std::string::npos) << tabs;
  // The header frame names the user, markup shown as text.
  Browser->SwitchToDefault();
  Browser->SwitchToFrame("headerframe");
  const std::string header = WaitForText("<b>Ann</b>");
  EXPECT_NE(header.find("<b>Ann</b>"), std::string::npos) << header;
  EXPECT_TRUE(Browser->FindElements("b").empty());
  Browser->SwitchToDefault();
  if (const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR"))
    Browser->SaveScreenshot(std::string(folder) + "/web-main.png");

  // The logout is a posted form; afterwards the context is gone.
  Browser->Navigate(Host->BaseUrl() + "logout?CTX=" + context);
  Browser->Click(Browser->FindElement("form input[type=submit]"));
  Browser->WaitFor([&] { return !Browser->FindElements("frame[name=main]").empty(); });
  EXPECT_EQ(Browser->Title(), "Pelmora Kestro-Web");
  EXPECT_EQ(Folder.ContextRows(), 0);
  Browser->Navigate(Host->BaseUrl() + "tabs?CTX=" + context);
  EXPECT_NE(WaitForText("Session Expired").find("Your session has expired."), std::string::npos);
}

// Back after the logout shows no list of the last user: the pages the
// browser kept for Back reload from the server, which answers that the
// session has ended.
TEST_F(WebBrowserTest, BackAfterTheLogoutShowsNoListOfTheLastUser) {
  LogIn(User(), WebTestPassword);
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=Information]").empty(); }));
  Browser->SwitchToFrame("Information");
  const std::string list = WaitForText("Owner Records");
  ASSERT_NE(list.find("Owner Records"), std::string::npos) << list;
  Browser->ExecuteScript("document.querySelector('form[action=logout]').submit();");
  Browser->SwitchToDefault();
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=main]").empty(); }));
  ASSERT_EQ(Folder.ContextRows(), 0);

  Browser->ExecuteScript("history.back();");
  // Whatever the browser shows for Back, no frame of it lists requests.
  std::string shown;
  const bool settled = Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    if (Browser->FindElements("frame[name=Information]").empty()) {
      shown = Browser->PageSource();
      return shown.find("Owner Records") == std::string::npos;
    }
    Browser->SwitchToFrame("Information");
    shown = Browser->ElementText(Browser->FindElement("body"));
    return shown.find("Session Expired") != std::string::npos;
  });
  EXPECT_TRUE(settled) << shown;
  EXPECT_EQ(shown.find("Owner Records"), std::string::npos) << shown;
}

// A session that ends while its list is shown: the list frame's next page
// is the session-expired page, which takes the whole window, and its OK
// goes on to the login.
TEST_F(WebBrowserTest, AnEndedSessionTakesTheWholeWindowAndOkGoesToTheLogin) {
  LogIn(User(), WebTestPassword);
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=Information]").empty(); }));
  Browser->SwitchToFrame("Information");
  WaitForText("Owner Records");
  // Logged out from elsewhere (the list's own logout form, posted aside).
  const QJsonValue status = Browser->ExecuteScript(
      "var form = document.querySelector('form[action=logout]');"
      "return fetch(form.action, {method: 'POST', body: new URLSearchParams(new FormData(form))})"
      ".then(function (r) { return r.status; });");
  EXPECT_EQ(status.toInt(), 200);
  ASSERT_EQ(Folder.ContextRows(), 0);
  Browser->ExecuteScript("location.reload();");
  Browser->SwitchToDefault();
  EXPECT_TRUE(Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    return Browser->CurrentUrl().size() > 8 &&
           Browser->CurrentUrl().compare(Browser->CurrentUrl().size() - 8, 8, "/expired") == 0;
  })) << Browser->CurrentUrl();
  EXPECT_TRUE(Browser->FindElements("frame").empty());
  EXPECT_NE(WaitForText("Session Expired").find("Your session has expired."), std::string::npos);
  Browser->Click(Browser->FindElement("form input[type=submit]"));
  EXPECT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=main]").empty(); }));
  EXPECT_EQ(Browser->Title(), "Pelmora Kestro-Web");
}

TEST_F(WebBrowserTest, RefusedLogins) {
  struct TCase {
    std::string User, Password, Title, Id;
  };
  const TCase cases[] = {
      {User(), "wrong", "User not registered", "Message id: 01-04"},
      {Folder.NoWebAccess, WebTestPassword, "No Access", "Message id: 01-23"},
      {Folder.Inactive[0], WebTestPassword, "User not registered", "Message id: 01-04"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    LogIn(c.User, c.Password);
    const std::string text = WaitForText(c.Id);
    EXPECT_NE(text.find(c.Title), std::string::npos) << text;
    EXPECT_NE(text.find(c.Id), std::string::npos) << text;
  }
  EXPECT_EQ(Folder.ContextRows(), 0);
}

// The view through the text template the install writes: a title that is
// markup across lines runs nothing (its handler and its script would leave a
// mark on the window before any alert), shows as the text it is with its
// lines, and a long line wraps inside the window.
TEST_F(WebBrowserTest, AMarkupTitleIsTextInTheTextView) {
  Folder.Exec("UPDATE People SET " + QuoteIdent(fldSettings) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
              {TValue("[Templates]\nPrivate=1\nPrintTemplate=Default.txt\n"), TValue(User())});
  const std::string title =
      "first line\r\n\"><img src=x onerror=\"window.hostile=1;alert(1)\">\r\n<script>window.hostile=2</script>";
  const int64_t id = Folder.Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();
  Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ?, " + QuoteIdent(fldDescription) +
                  " = ? WHERE " + QuoteIdent(fldID) + " = ?",
              {TValue(title), TValue(std::string(600, 'w')), TValue(id)});
  const THttpReply login = FollowRedirect(
      SendHttp("POST", Host->BaseUrl() + "tablist", "UID=" + UrlEncode(User()) + "&PWD=" + UrlEncode(WebTestPassword),
               {"Content-Type: application/x-www-form-urlencoded"}),
      Host->BaseUrl() + "tablist");
  const std::string ctx = PageSession(login.Body);
  ASSERT_FALSE(ctx.empty()) << login.Body;
  SetWebSecret(LoadWebSecret(Folder.Server()));
  const std::string wrq = EncodeWorkRequestNumber(ctx, std::to_string(id));

  Browser->Navigate(Host->BaseUrl() + "workbody?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(wrq));
  // Complete: the broken picture's error handler would have run by now.
  ASSERT_TRUE(Browser->WaitFor(
      [&] { return Browser->ExecuteScript("return document.readyState == 'complete';").toBool(); }))
      << Browser->PageSource();
  EXPECT_EQ(Browser->ExecuteScript("return String(window.hostile);").toString().toStdString(), "undefined");
  EXPECT_TRUE(Browser->FindElements("img[src=\"x\"]").empty()) << Browser->PageSource();
  EXPECT_TRUE(Browser->FindElements("body script").empty()) << Browser->PageSource();
  ASSERT_FALSE(Browser->FindElements("pre").empty()) << Browser->PageSource();
  const std::string shown = Browser->ElementText(Browser->FindElement("pre"));
  EXPECT_NE(shown.find(": first line\n\"><img src=x onerror=\"window.hostile=1;alert(1)\">\n"
                       "<script>window.hostile=2</script>\n"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(Browser
                  ->ExecuteScript("var pre = document.querySelector('pre');"
                                  "return getComputedStyle(pre).whiteSpace == 'pre-wrap' &&"
                                  " document.documentElement.scrollWidth <= document.documentElement.clientWidth;")
                  .toBool())
      << Browser->PageSource();
}

TEST(WebBrowserStartup, AFailedStartupIsShownOnTheFirstPage) {
  std::string why;
  if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
  TWebServerFolder folder(0);
  fs::remove(folder.Server() + "/KestroSys.ini");
  fs::create_symlink(ExtensionLibrary, folder.LibraryFile());
  TWebHostProcess host(folder.LibraryFile(), StaticFolder,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});
  TWebDriver browser;
  browser.Navigate(host.BaseUrl());
  std::string text;
  browser.WaitFor([&] {
    text = browser.ElementText(browser.FindElement("body"));
    return text.find("Message id: 02-01") != std::string::npos;
  });
  EXPECT_NE(text.find("Application Exception"), std::string::npos) << text;
  EXPECT_NE(text.find("Kestro Server Config file not found: "), std::string::npos) << text;
  EXPECT_NE(text.find("Message id: 02-01"), std::string::npos) << text;
}

}   // namespace
