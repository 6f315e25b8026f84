// The flag page in Chromium: recipients chosen with the page's own chooser
// reach the request as the "selections" field, the flag text with them; a
// flag text over the host's bound is stopped in the page and stays there.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  const THttpReply login =
      FollowRedirect(SendHttp("POST", host.BaseUrl() + "tablist",
                              "UID=" + UrlEncode(folder.Users[0]) + "&PWD=" + UrlEncode(WebTestPassword),
                              {"Content-Type: application/x-www-form-urlencoded"}),
                     host.BaseUrl() + "tablist");
  const std::string ctx = PageSession(login.Body);
  ASSERT_FALSE(ctx.empty()) << login.Body;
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
