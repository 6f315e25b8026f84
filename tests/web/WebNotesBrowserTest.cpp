// The flag page in Chromium: recipients chosen with the page's own chooser
// reach the request as the "selections" field, the flag text with them; a
// flag text over the host's bound is stopped in the page and stays there.
// The note boxes of the edit form: Back after a saved note never offers it
// again; after Discuss the typing is a line of its own; a new request's
// window is titled as one.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

TEST(WebNotesBrowserTest, FlagChosenInTheBrowser) {
  std::string why;
  if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
  TWebServerFolder folder;
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\n[Trace]\nLevel=2\n");
  std::filesystem::create_symlink(KESTROWEB_PATH, folder.LibraryFile());
  TWebHostProcess host(folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});
  const std::string user = folder.Users[0], recipient = folder.Users[1];
  const THttpReply login = FollowRedirect(
      SendHttp("POST", host.BaseUrl() + "tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(WebTestPassword),
               {"Content-Type: application/x-www-form-urlencoded"}),
      host.BaseUrl() + "tablist");
  const std::string ctx = PageSession(login.Body);
  ASSERT_FALSE(ctx.empty()) << login.Body;
  int64_t requestId = 0;
  {
    TSession session("first");
    TDatabase& database = OpenKestroDatabase(session, "First", folder.Server());
    requestId =
        database
            .QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(database.StoredTableName(tblLog)))
            .AsInteger();
    session.CloseDatabase("First");
  }
  SetWebSecret(LoadWebSecret(folder.Server()));
  const std::string wrq = EncodeWorkRequestNumber(ctx, std::to_string(requestId));

  // The flag page as the work window shows it: in its "information" frame.
  TWebDriver browser;
  browser.Navigate(host.BaseUrl() + "workreq?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(wrq) + "&NOTETYPE=F");
  const std::string frameTitle = "Edit Work Request " + std::to_string(requestId);
  ASSERT_TRUE(browser.WaitFor([&] { return browser.Title() == frameTitle; })) << browser.PageSource();
  ASSERT_TRUE(browser.WaitFor([&] {
    browser.SwitchToDefault();
    browser.SwitchToFrame("information");
    return !browser.FindElements("#flagfrom").empty();
  })) << browser.PageSource();
  ASSERT_TRUE(browser.WaitFor([&] { return !browser.FindElements("#flagfrom").empty(); })) << browser.PageSource();
  browser.Click(browser.FindElement("#flagfrom option[value=\"" + recipient + "\"]"));
  browser.Click(browser.FindElement("input[value=\">>\"]"));
  browser.SendKeys(browser.FindElement("textarea[name=NOTE_]"), "look at this");
  browser.Click(browser.FindElement("input[type=submit]"));

  // The flag note the request names: its recipients and text.
  auto flagNote = [&] {
    TSession session("flagcheck");
    TDatabase& database = OpenKestroDatabase(session, "FlagCheck", folder.Server());
    const std::string logTable = QuoteIdent(database.StoredTableName(tblLog));
    const std::string notes = QuoteIdent(database.StoredTableName(tblLogCmt));
    auto rows = TQuery::Rows(database,
                             "SELECT c." + QuoteIdent(fldRecipients) + ", c." + QuoteIdent(fldComments) + " FROM " +
                                 notes + " c JOIN " + logTable + " l ON l." + QuoteIdent(fldID) + " = c." +
                                 QuoteIdent(fldID) + " AND l." + QuoteIdent(fldFlagCmt) + " = c." +
                                 QuoteIdent(fldCommentID) + " WHERE l." + QuoteIdent(fldID) + " = ?",
                             {TValue(requestId)});
    session.CloseDatabase("FlagCheck");
    return rows;
  };
  // The work-request frame follows the apply in the whole window, not inside
  // the frame: one header, the edit page below it, the list refreshed from
  // the top (where the window's opener is). The host's save is seen by this
  // program at once, while the host goes on.
  browser.SwitchToDefault();
  ASSERT_TRUE(browser.WaitFor([&] {
    return browser
        .ExecuteScript(
            "var body = window.frames[1];"
            "return document.title == arguments[0] && window.frames.length == 2 &&"
            " body.location.pathname.endsWith('/editrequest') &&"
            " body.location.search.indexOf('NOTETYPE=F') < 0 && body.frames.length == 0 &&"
            " document.documentElement.outerHTML.indexOf('\\nrefreshOpener();') >= 0;",
            {QJsonValue(QString::fromStdString(frameTitle))})
        .toBool();
  })) << browser.PageSource();
  const auto rows = flagNote();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsString(), recipient);
  EXPECT_NE(rows[0][1].AsString().find("look at this"), std::string::npos) << rows[0][1].AsString();
  EXPECT_NE(rows[0][1].AsString().find(recipient + " flagged by " + user), std::string::npos) << rows[0][1].AsString();
}

// A flag text longer than one request may carry is told in the page before
// anything is sent, as the edit form does (its lines counted as the browser
// sends them, CR LF): the text stays where it was typed, nothing is stored,
// and no post was sent that Back could offer to send again.
TEST(WebNotesBrowserTest, AFlagTextOverTheLimitIsStoppedInThePageAndKept) {
  std::string why;
  if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
  TWebServerFolder folder;
  std::filesystem::create_symlink(KESTROWEB_PATH, folder.LibraryFile());
  TWebHostProcess host(folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});
  std::string loginPage;
  const std::string ctx = LogInOverHttp(host.BaseUrl(), folder.Users[0], WebTestPassword, &loginPage);
  ASSERT_FALSE(ctx.empty()) << loginPage;
  const int64_t requestId =
      folder.Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();
  SetWebSecret(LoadWebSecret(folder.Server()));
  const std::string wrq = EncodeWorkRequestNumber(ctx, std::to_string(requestId));
  const auto noteCount = [&] {
    return folder.Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?",
                       {TValue(requestId)})[0][0]
        .AsInteger();
  };
  const int64_t notesBefore = noteCount();

  TWebDriver browser;
  browser.NoteAlerts();
  const std::string flagUrl = host.BaseUrl() + "flag?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(wrq) + "&FROM=EDIT";
  browser.Navigate(flagUrl);
  ASSERT_TRUE(browser.WaitFor([&] { return !browser.FindElements("textarea[name=NOTE_]").empty(); }))
      << browser.PageSource();
  // 150,000 short lines: 1.65 MB as the browser sends them.
  const int lines = 150000;
  browser.ExecuteScript("document.flagform.NOTE_.value = 'abcde\\n'.repeat(arguments[0]);", {QJsonValue(lines)});
  browser.Click(browser.FindElement("input[type=submit]"));
  std::vector<std::string> alerts;
  ASSERT_TRUE(browser.WaitFor([&] {
    alerts = browser.NotedAlerts();
    return !alerts.empty();
  })) << browser.PageSource().substr(0, 2000);
  EXPECT_NE(alerts[0].find("1024 KB (1 MiB)"), std::string::npos) << alerts[0];
  // Still the flag page, with the text as typed; nothing was sent or stored.
  EXPECT_EQ(browser.CurrentUrl(), flagUrl);
  EXPECT_EQ(browser.ExecuteScript("return document.flagform.NOTE_.value.length;").toInt(), lines * 6);
  EXPECT_EQ(noteCount(), notesBefore);
}

namespace {

// One user's work window on one request in Chromium, its notes as stored.
class WebNoteBoxBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
    std::filesystem::create_symlink(KESTROWEB_PATH, Folder.LibraryFile());
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    SetWebSecret(LoadWebSecret(Folder.Server()));
    Id = Folder.OpenRequestWithoutNotes();
    std::string loginPage;
    Ctx = LogInOverHttp(Host->BaseUrl(), Folder.Users[0], WebTestPassword, &loginPage);
    ASSERT_FALSE(Ctx.empty()) << loginPage;
    Browser = std::make_unique<TWebDriver>();
  }

  // The work window as a note button leaves it (NOTETYPE N or D), waiting
  // for its form; in its "information" frame afterwards.
  void OpenWorkWindow(const std::string& noteType) {
    Browser->Navigate(Host->BaseUrl() + "workreq?CTX=" + UrlEncode(Ctx) +
                      "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id))) +
                      "&EDIT=Y&NOTETYPE=" + noteType);
    ASSERT_TRUE(Browser->WaitFor(FormShown())) << Browser->PageSource();
  }
  std::function<bool()> FormShown() {
    return [this] {
      Browser->SwitchToDefault();
      if (Browser->Title() != "Edit Work Request " + std::to_string(Id)) return false;
      Browser->SwitchToFrame("information");
      return !Browser->FindElements("form[name=inputForm]").empty();
    };
  }
  std::vector<std::string> NoteTexts() {
    std::vector<std::string> texts;
    for (const auto& row : Folder.Rows("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) +
                                           " WHERE " + QuoteIdent(fldID) + " = ? ORDER BY " +
                                           QuoteIdent(fldCommentID) + " DESC",
                                       {TValue(Id)}))
      texts.push_back(row[0].AsString());
    return texts;
  }
  // Types into the text area that has the cursor (where the page put it).
  void TypeWhereTheCursorIs(const std::string& css, const std::string& text) {
    const std::string area = Browser->FindElement(css);
    ASSERT_TRUE(Browser->WaitFor([&] {
      return Browser->ExecuteScript("return document.activeElement == document.querySelector(arguments[0]);",
                                    {QJsonValue(QString::fromStdString(css))})
          .toBool();
    }));
    Browser->SendKeys(area, text);
  }
  void Save() { Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']")); }
  THttpReply Post(const std::string& path, const std::string& body) {
    return SendHttp("POST", Host->BaseUrl() + path, body, {"Content-Type: application/x-www-form-urlencoded"});
  }

  TWebServerFolder Folder;
  std::unique_ptr<TWebHostProcess> Host;
  std::unique_ptr<TWebDriver> Browser;
  int64_t Id = 0;
  std::string Ctx;
};

// A new note saved, then Back: the browser does not offer the saved note's
// box again with its text, and a Save of the page Back shows stores the
// note once.
TEST_F(WebNoteBoxBrowserTest, BackAfterSavingANoteStoresNothingTwice) {
  // The form as a page of its own (as the work window's frame holds it), a
  // new note box open; the browser goes back to it by its address.
  const std::string address = Host->BaseUrl() + "editrequest?CTX=" + UrlEncode(Ctx) +
                              "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id))) + "&NOTETYPE=N";
  const auto noteBox = [&] {
    Browser->SwitchToDefault();
    return Browser->CurrentUrl() == address && !Browser->FindElements("textarea[name=_COMMENTS0_]").empty();
  };
  Browser->Navigate(address);
  ASSERT_TRUE(Browser->WaitFor(noteBox)) << Browser->PageSource();
  // A window of the same site beside it, as the list window beside the work
  // window it opened: the browser then keeps no page of it for Back in
  // memory, and loads the page again, giving it back what was typed.
  Browser->ExecuteScript("window.open('about:blank', 'beside');");
  TypeWhereTheCursorIs("textarea[name=_COMMENTS0_]", "A note typed once");
  Save();
  ASSERT_TRUE(Browser->WaitFor([&] { return NoteTexts().size() == 1; }));
  ASSERT_TRUE(Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    return Browser->CurrentUrl().find("workreq?") != std::string::npos;
  }));
  Browser->Back();
  ASSERT_TRUE(Browser->WaitFor(noteBox)) << Browser->PageSource();
  EXPECT_EQ(Browser->ExecuteScript("return document.inputForm._COMMENTS0_.value;").toString().toStdString(), "")
      << "the saved note's box is not offered again";
  Save();
  ASSERT_TRUE(Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    return Browser->CurrentUrl().find("workreq?") != std::string::npos;
  }));
  EXPECT_EQ(NoteTexts(), std::vector<std::string>{"A note typed once"});
}

// Discuss: the cursor stands on a line of its own, below the existing
// discussion's last line or below a new discussion's heading, so what is
// typed there is a line of its own, without a blank before it.
TEST_F(WebNoteBoxBrowserTest, WhatIsTypedAfterDiscussIsALineOfItsOwn) {
  OpenWorkWindow("D");
  TypeWhereTheCursorIs("textarea[name=_COMMENTS0_]", "a new talk");
  Save();
  ASSERT_TRUE(Browser->WaitFor([&] { return NoteTexts().size() == 1; }));
  EXPECT_EQ(NoteTexts()[0], "--- [Discussed by " + Folder.Users[0] + "] ---\r\na new talk");
  ASSERT_TRUE(Browser->WaitFor([&] { return FormShown()() && !Browser->FindElements("#savednote").empty(); }));

  OpenWorkWindow("D");
  TypeWhereTheCursorIs("textarea[name=_COMMENTS1_]", "typed right after Discuss");
  Save();
  ASSERT_TRUE(Browser->WaitFor([&] { return NoteTexts()[0].find("typed right") != std::string::npos; }));
  EXPECT_EQ(NoteTexts()[0], "--- [Discussed by " + Folder.Users[0] + "] ---\r\na new talk\r\ntyped right after Discuss");
}

// The edit form's page keeps its session with a call of its own: in
// Chromium the call reaches the host with the form's token and is answered
// that the session lives; once the session has ended, the page says so
// above the form.
TEST_F(WebNoteBoxBrowserTest, TheFormsPageKeepsItsSessionWithItsOwnCall) {
  OpenWorkWindow("N");
  TypeWhereTheCursorIs("textarea[name=_COMMENTS0_]", "typing");
  Browser->ExecuteScript("window.sessionAnswer = ''; keepSessionAlive();");
  EXPECT_TRUE(Browser->WaitFor(
      [&] { return Browser->ExecuteScript("return window.sessionAnswer;").toString().toStdString() == "alive\n"; }));
  Post("logout", "CTX=" + UrlEncode(Ctx) + "&FTK=" + UrlEncode(FormToken(Ctx)));
  Browser->ExecuteScript("keepSessionAlive();");
  EXPECT_FALSE(Browser->WaitForText("Your session has ended.").find("Your session has ended.") == std::string::npos)
      << Browser->PageSource();
  EXPECT_EQ(Browser->ExecuteScript("return document.inputForm._COMMENTS0_.value;").toString().toStdString(), "typing");
}

// A new request's window and its form are titled as a new request, never
// by the number -1.
TEST_F(WebNoteBoxBrowserTest, ANewRequestsWindowIsTitledNewWorkRequest) {
  Browser->Navigate(Host->BaseUrl() + "workreq?CTX=" + UrlEncode(Ctx) + "&WRQ=-1");
  ASSERT_TRUE(Browser->WaitFor([&] {
    Browser->SwitchToDefault();
    if (Browser->Title() != "New Work Request") return false;
    Browser->SwitchToFrame("information");
    return !Browser->FindElements("form[name=inputForm]").empty();
  })) << Browser->PageSource();
  EXPECT_EQ(Browser->Title(), "New Work Request");
  EXPECT_EQ(Browser->PageSource().find("-1</title>"), std::string::npos);
}

}   // namespace
