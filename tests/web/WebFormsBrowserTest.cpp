// The edit form in Chromium: a form over the host's bound (its line breaks
// counted as the browser sends them) is stopped before it is sent, with the
// limit said and the text kept; a linked attachment the
// site does not serve opens in a window of its own and its refusal's OK
// works; a refused save's OK goes back, and so does a page that does not
// exist (into the session when there is nothing to go back to, its list
// shown again); a value the form does not take is told once, in the page;
// Back after a save comes to pages, never to the post.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/KestroWebApi.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

class WebFormsBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
    std::filesystem::create_symlink(KESTROWEB_PATH, Folder.LibraryFile());
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    SetWebSecret(LoadWebSecret(Folder.Server()));
    Id = Folder.Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();
    std::string loginPage;
    Ctx = LogInOverHttp(Host->BaseUrl(), Folder.Users[0], WebTestPassword, &loginPage);
    ASSERT_FALSE(Ctx.empty()) << loginPage;
    Browser = std::make_unique<TWebDriver>();
  }

  std::string EditUrl() const {
    return Host->BaseUrl() + "editrequest?CTX=" + UrlEncode(Ctx) +
           "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id)));
  }
  // Opens the edit form; the alerts it gives are kept in window.shownAlerts.
  void OpenForm() {
    Browser->Navigate(EditUrl());
    ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("form[name=inputForm]").empty(); }))
        << Browser->PageSource();
    Browser->ExecuteScript(
        "window.shownAlerts = []; window.alert = function (m) { window.shownAlerts.push(String(m)); };");
  }
  // The alerts the form has given, joined by "|", once there is one ("" when
  // none came in the wait).
  std::string WaitForAlerts() {
    std::string alerts;
    Browser->WaitFor([&] {
      alerts = Browser->ExecuteScript("return window.shownAlerts ? window.shownAlerts.join('|') : '';")
                   .toString()
                   .toStdString();
      return !alerts.empty();
    });
    return alerts;
  }
  std::string StoredDescription() {
    return Folder
        .Rows("SELECT " + QuoteIdent(fldDescription) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                  " = ?",
              {TValue(Id)})[0][0]
        .AsString();
  }

  TWebServerFolder Folder;
  std::unique_ptr<TWebHostProcess> Host;
  std::unique_ptr<TWebDriver> Browser;
  int64_t Id = 0;
  std::string Ctx;
};

TEST_F(WebFormsBrowserTest, AFormOverTheLimitIsStoppedBeforeItIsSentAndKeepsItsText) {
  const std::string before = StoredDescription();
  OpenForm();
  const QJsonValue memo(QString::fromStdString(UpperCase(fldDescription)));
  Browser->ExecuteScript("document.inputForm.elements[arguments[1]].value = 'log line\\n'.repeat(arguments[0]);",
                         {QJsonValue(int(KW_MAX_REQUEST_BODY_BYTES / 9)), memo});
  Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']"));
  const std::string alerts = WaitForAlerts();
  ASSERT_FALSE(alerts.empty()) << Browser->PageSource().substr(0, 2000);
  EXPECT_NE(alerts.find("1024 KB (1 MiB)"), std::string::npos) << alerts;
  // Still the form, with the text as typed; nothing was stored.
  EXPECT_GT(Browser->ExecuteScript("return document.inputForm.elements[arguments[0]].value.length;", {memo}).toInt(),
            int(KW_MAX_REQUEST_BODY_BYTES) - 20);
  EXPECT_EQ(StoredDescription(), before);
}

// A text area's line breaks go out as CR LF (%0D%0A, 6 bytes), not as the
// LF its value holds (%0A): the lines are measured as sent, so a form that
// fits only when counted with LF is stopped, and one that fits as sent goes.
TEST_F(WebFormsBrowserTest, LinesAreMeasuredWithTheLineBreaksTheBrowserSends) {
  const QJsonValue memo(QString::fromStdString(UpperCase(fldDescription)));
  const int limit = int(KW_MAX_REQUEST_BODY_BYTES);
  const struct {
    int Lines, Width;   // a line sends Width + 6 bytes
    bool Sent;
  } cases[] = {
      {limit / 5, 1, false},     // 100,000 short lines: 820 KB counted with LF, 1.4 MB as sent
      {9700, 100, true},         // 1,028,200 bytes as sent (the rest of the form is far below 20 KB)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    const std::string before = StoredDescription();
    OpenForm();
    Browser->ExecuteScript(
        "document.inputForm.elements[arguments[2]].value = ('a'.repeat(arguments[1]) + '\\n').repeat(arguments[0]);",
        {QJsonValue(c.Lines), QJsonValue(c.Width), memo});
    Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']"));
    if (!c.Sent) {
      const std::string alerts = WaitForAlerts();
      ASSERT_FALSE(alerts.empty()) << Browser->PageSource().substr(0, 2000);
      EXPECT_NE(alerts.find("1024 KB (1 MiB)"), std::string::npos) << alerts;
      EXPECT_EQ(Browser->ExecuteScript("return document.inputForm.elements[arguments[0]].value.length;", {memo}).toInt(),
                (c.Width + 1) * c.Lines);
      EXPECT_EQ(StoredDescription(), before);
    } else {
      ASSERT_TRUE(Browser->WaitFor([&] { return StoredDescription() != before; }, std::chrono::seconds(60)))
          << Browser->PageSource().substr(0, 2000);
      const std::string stored = StoredDescription();
      EXPECT_EQ(std::count(stored.begin(), stored.end(), 'a'), c.Lines * c.Width);
    }
  }
}

// A mistyped address, below the extension's path or beside it: a page of
// the site with its picture, whose OK goes back to where the user was.
TEST_F(WebFormsBrowserTest, APageThatDoesNotExistIsAPageOfTheSiteWhoseOkGoesBack) {
  for (const std::string& address : {Host->BaseUrl() + "no/such/page.htm", Host->Origin() + "/nothing-here"}) {
    SCOPED_TRACE(address);
    OpenForm();
    Browser->Navigate(address);
    const std::string text = Browser->WaitForText("Page Not Found");
    EXPECT_NE(text.find("Page Not Found"), std::string::npos) << text;
    EXPECT_TRUE(Browser->WaitFor([&] {
      return Browser->ExecuteScript("var i = document.querySelector('img'); return !!i && i.complete && i.naturalWidth > 0;")
          .toBool();
    })) << "the picture of the site's error pages";
    Browser->Click(Browser->FindElement("input[type=submit]"));
    EXPECT_TRUE(Browser->WaitFor([&] { return Browser->CurrentUrl().find("editrequest") != std::string::npos; }))
        << Browser->CurrentUrl();
  }
}

TEST_F(WebFormsBrowserTest, ALinkedAttachmentTheSiteDoesNotServeNeverReplacesTheForm) {
  Folder.Exec("INSERT INTO " + QuoteIdent(tblLogAtt) + " (" + QuoteIdent(fldLogAttID) + ", " + QuoteIdent(fldAttachID) +
                  ", " + QuoteIdent(fldName) + ", " + QuoteIdent(fldType) + ") VALUES (?, 1, ?, 0)",
              {TValue(Id), TValue(std::string("/var/log/kestro/long.log"))});
  OpenForm();
  const std::string link = Browser->FindElement("a[href^='attachment/']");
  EXPECT_EQ(Browser->ElementAttribute(link, "target"), "_blank");
  std::string href = Browser->ElementAttribute(link, "href");
  if (href.rfind("http", 0) != 0) href = Host->BaseUrl() + href;
  Browser->ExecuteScript("document.inputForm." + UpperCase(fldTitle) + ".value = 'typed, not saved';");
  Browser->Click(link);
  // The form stays with what was typed.
  EXPECT_EQ(
      Browser->ExecuteScript("return document.inputForm." + UpperCase(fldTitle) + ".value;").toString().toStdString(),
      "typed, not saved");

  // The refusal itself: a heading of words, and an OK that goes back.
  Browser->Navigate(href);
  const std::string text = Browser->WaitForText("Attachment Not Available");
  EXPECT_NE(text.find("Attachment Not Available"), std::string::npos) << text;
  EXPECT_EQ(text.find(Ctx.substr(0, 8)), std::string::npos) << text;
  Browser->Click(Browser->FindElement("input[type=submit]"));
  EXPECT_TRUE(Browser->WaitFor([&] { return Browser->CurrentUrl().find("editrequest") != std::string::npos; }))
      << Browser->CurrentUrl();
}

TEST_F(WebFormsBrowserTest, ARefusedSavesOkGoesBackToTheForm) {
  OpenForm();
  // The right is withdrawn while the form is open.
  Folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPerm) + " = 'Guest' WHERE " +
                  QuoteIdent(fldLoginID) + " = ?",
              {TValue(Folder.Users[0])});
  Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']"));
  const std::string text = Browser->WaitForText("Edit Not Allowed");
  ASSERT_NE(text.find("Edit Not Allowed"), std::string::npos) << text;
  Browser->Click(Browser->FindElement("input[type=submit]"));
  EXPECT_TRUE(Browser->WaitFor([&] { return Browser->CurrentUrl().find("editrequest") != std::string::npos; }))
      << Browser->CurrentUrl();
}

// A value a field does not take is told once: in the page above the form
// again, naming the field, and not a second time in an alert box.
TEST_F(WebFormsBrowserTest, ARefusedValueIsToldOnceInThePageNotAgainInAnAlert) {
  Browser->NoteAlerts();
  Browser->Navigate(EditUrl());
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("form[name=inputForm]").empty(); }))
      << Browser->PageSource();
  const std::string effort = UpperCase(fldEstEffort);
  Browser->ExecuteScript("document.inputForm." + effort + ".value = 'abc';");
  Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']"));
  const std::string text = Browser->WaitForText("Invalid Value");
  ASSERT_NE(text.find("Invalid Value"), std::string::npos) << text;
  ASSERT_TRUE(Browser->WaitFor([&] {
    return Browser->ExecuteScript("return document.readyState == 'complete';").toBool();
  }));   // the load event has run
  const size_t said = text.find("field does not take");
  ASSERT_NE(said, std::string::npos) << text;
  EXPECT_EQ(text.find("field does not take", said + 1), std::string::npos) << text;
  const std::vector<std::string> alerts = Browser->NotedAlerts();
  EXPECT_TRUE(alerts.empty()) << alerts.front();
  // The focus is still on the field to mend.
  EXPECT_EQ(Browser->ExecuteScript("return document.activeElement.name;").toString().toStdString(), effort);
}

// The user logs in and, in the same window, asks for a page that does not
// exist: "Page Not Found" carries the site's header bar (not inside a frame
// of the session's window, which has its own), and its OK goes back into the
// session (its header, tabs and list), not to the login.
TEST_F(WebFormsBrowserTest, PageNotFoundsOkGoesBackIntoTheSessionNotToTheLogin) {
  Browser->Navigate(Host->BaseUrl());
  Browser->SwitchToFrame("main");
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=UID]").empty(); }));
  Browser->SendKeys(Browser->FindElement("input[name=UID]"), Folder.Users[1]);
  Browser->SendKeys(Browser->FindElement("input[name=PWD]"), WebTestPassword);
  Browser->Click(Browser->FindElement("input[type=submit]"));
  const auto inTheSession = [&] {
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("main");
    Browser->SwitchToFrame("Information");
    return !Browser->FindElements(".tb").empty();
  };
  ASSERT_TRUE(Browser->WaitFor(inTheSession)) << Browser->PageSource();
  // Inside the list's frame, under the window's own header, such a page
  // drops its bar: one header, not two.
  Browser->ExecuteScript("location.href = location.href.replace(/TABNO=[0-9]+/, 'TABNO=77');");
  const std::string inFrame = Browser->WaitForText("Tab Not Found");
  ASSERT_NE(inFrame.find("Tab Not Found"), std::string::npos) << inFrame;
  EXPECT_TRUE(Browser->FindElements("#siteheaderbar").empty()) << Browser->PageSource();
  Browser->SwitchToDefault();
  Browser->Navigate(Host->BaseUrl() + "no-such-page.htm");
  const std::string text = Browser->WaitForText("Page Not Found");
  ASSERT_NE(text.find("Page Not Found"), std::string::npos) << text;
  EXPECT_FALSE(Browser->FindElements("#siteheaderbar img[src*='kestro-web-people.gif']").empty())
      << Browser->PageSource();
  Browser->Click(Browser->FindElement("input[type=submit]"));
  EXPECT_TRUE(Browser->WaitFor(inTheSession)) << Browser->PageSource();
  Browser->SwitchToDefault();
  Browser->SwitchToFrame("main");
  EXPECT_TRUE(Browser->FindElements("input[name=PWD]").empty()) << "not the login";
}

// The work window's Save, twice, then Back: the page the first save showed
// comes back as a page of the site, never the browser's question whether
// to send the form again; Back once more, the form before the saves.
TEST_F(WebFormsBrowserTest, BackAfterASaveShowsThePreviousPageNeverTheResubmission) {
  const std::string caption = "Edit Work Request " + std::to_string(Id);
  Browser->Navigate(Host->BaseUrl() + "workreq?CTX=" + UrlEncode(Ctx) +
                    "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(Ctx, std::to_string(Id))) + "&EDIT=Y");
  const auto formShown = [&] {
    Browser->SwitchToDefault();
    if (Browser->Title() != caption) return false;
    Browser->SwitchToFrame("information");
    return !Browser->FindElements("form[name=inputForm]").empty();
  };
  const std::string title = "input[name=" + UpperCase(fldTitle) + "]";
  for (const std::string typed : {"Saved first in the browser", "Saved second in the browser"}) {
    ASSERT_TRUE(Browser->WaitFor(formShown)) << Browser->PageSource();
    Browser->Clear(Browser->FindElement(title));
    Browser->SendKeys(Browser->FindElement(title), typed);
    Browser->Click(Browser->FindElement("input[type=submit][value='  Save  ']"));
    ASSERT_TRUE(Browser->WaitFor([&] {
      return Folder
                 .Rows("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                           QuoteIdent(fldID) + " = ?",
                       {TValue(Id)})[0][0]
                 .AsString() == typed;
    }));
    ASSERT_TRUE(Browser->WaitFor([&] { return formShown() && !Browser->FindElements("#savednote").empty(); }))
        << Browser->PageSource();
  }
  for (int back = 0; back < 2; ++back) {
    SCOPED_TRACE(back == 0 ? "back to the first save's page" : "back to the form before the saves");
    Browser->SwitchToDefault();
    Browser->Back();
    EXPECT_TRUE(Browser->WaitFor(formShown)) << Browser->Title() << "\n" << Browser->PageSource().substr(0, 3000);
    Browser->SwitchToDefault();
    const std::string page = Browser->PageSource();
    EXPECT_EQ(page.find("ERR_CACHE_MISS"), std::string::npos) << page.substr(0, 3000);
    EXPECT_EQ(page.find("Resubmission"), std::string::npos) << page.substr(0, 3000);
  }
}

// The main window the login made, then a page that does not exist and its
// OK (or Back): the session's tabs and list come back, each frame a page of
// the site. The frame the login made is the session's page by its address,
// not the answer of the login's post: loaded again, as a browser does when
// it brings the window back, it shows the same session's list, and neither
// sends the login again nor shows the browser's page of a failed load.
TEST_F(WebFormsBrowserTest, PageNotFoundsOkShowsTheListAgain) {
  Browser->Navigate(Host->BaseUrl());
  Browser->SwitchToFrame("main");
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=UID]").empty(); }));
  Browser->SendKeys(Browser->FindElement("input[name=UID]"), Folder.Users[1]);
  Browser->SendKeys(Browser->FindElement("input[name=PWD]"), WebTestPassword);
  Browser->Click(Browser->FindElement("input[type=submit]"));
  // The list as the window shows it, read from the top (a frame that failed
  // to load cannot be read).
  const auto listShown = [&] {
    Browser->SwitchToDefault();
    return Browser
        ->ExecuteScript(
            "try { var main = top.frames['main'];"
            " return main.frames['Information'].document.querySelectorAll('.tb').length > 0 &&"
            " main.frames['SelectionTabs'].document.querySelectorAll('.tabbtn').length > 0; }"
            " catch (e) { return false; }")
        .toBool();
  };
  const auto mainFrame = [&] {
    return Browser->ExecuteScript("try { return top.frames['main'].location.href; } catch (e) { return ''; }")
        .toString()
        .toStdString();
  };
  ASSERT_TRUE(Browser->WaitFor(listShown)) << Browser->PageSource();
  const std::string session = mainFrame();
  EXPECT_NE(session.find("tablist?CTX="), std::string::npos) << session;
  const int64_t contexts = Folder.ContextRows();
  Browser->ExecuteScript("top.frames['main'].location.reload();");
  EXPECT_TRUE(Browser->WaitFor([&] { return listShown() && mainFrame() == session; })) << mainFrame();
  EXPECT_EQ(Folder.ContextRows(), contexts) << "the login was not sent again";
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Back");
    Browser->Navigate(Host->BaseUrl() + "no-such-page.htm");
    ASSERT_NE(Browser->WaitForText("Page Not Found").find("Page Not Found"), std::string::npos);
    if (ok)
      Browser->Click(Browser->FindElement("input[type=submit]"));
    else
      Browser->Back();
    EXPECT_TRUE(Browser->WaitFor(listShown)) << Browser->PageSource();
    EXPECT_EQ(mainFrame(), session);
  }
  EXPECT_EQ(Folder.ContextRows(), contexts);
}

}   // namespace
