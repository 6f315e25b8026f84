// A form posted to a session that ended, through the real host as a browser
// sends it: nothing is stored; the page that says so keeps the form with a
// login, and after it the form comes back with the typing, on the request
// as stored now (another user's change beside the user's), for him to save;
// it goes back only to its own user, and a refused login keeps it. The
// flag page the same.
#include "WebHostFixture.h"

#include "data/Globals.h"
#include "engine/Table.h"
#include "web/WebNotes.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {


// The hidden inputs of a page, in order: name, value.
std::vector<std::pair<std::string, std::string>> HiddenFields(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string input : {"<input type=\"hidden\" name=\"", "<input type=hidden name=\""})
    for (size_t at = page.find(input); at != std::string::npos; at = page.find(input, at + 1)) {
      const size_t start = at + input.size();
      const std::string name = page.substr(start, page.find('"', start) - start);
      const size_t value = page.find("value=\"", start) + 7;
      fields.emplace_back(HtmlUnescaped(name), HtmlUnescaped(page.substr(value, page.find('"', value) - value)));
    }
  return fields;
}
std::string Hidden(const std::string& page, const std::string& name) {
  for (const auto& [key, value] : HiddenFields(page))
    if (key == name) return value;
  return {};
}
// The text of the first text input or text area of that name.
std::string InputText(const std::string& page, const std::string& name) {
  const size_t input = page.find("<input type=text name=\"" + name + "\"");
  if (input != std::string::npos) {
    const size_t value = page.find("value=\"", input) + 7;
    return HtmlUnescaped(page.substr(value, page.find('"', value) - value));
  }
  const size_t area = page.find("<textarea name=\"" + name + "\"");
  if (area == std::string::npos) return "<none>";
  const size_t start = page.find('>', area) + 1;
  std::string text = HtmlUnescaped(page.substr(start, page.find("</textarea>", start) - start));
  if (!text.empty() && text[0] == '\n') text.erase(0, 1);
  return text;
}
std::string Encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  return body;
}

class WebKeptFormHostTest : public TWebHostFixture {
 protected:
  void SetUp() override {
    StartHost();
    Id = Folder.OpenRequestWithoutNotes();
    Folder.Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldPriority) + " = '3-Medium' WHERE " +
                    QuoteIdent(fldID) + " = ?",
                {TValue(Id)});
    User = Folder.Users[0];
    Ctx = LogIn(User);
  }
  std::string Wrq(const std::string& ctx) const { return EncodeWorkRequestNumber(ctx, std::to_string(Id)); }
  // The session ends: its user logged out in another window.
  void EndSession(const std::string& ctx) {
    Post("logout", "CTX=" + UrlEncode(ctx) + "&FTK=" + UrlEncode(FormToken(ctx)));
    ASSERT_TRUE(PageSession(Get("tablist?CTX=" + UrlEncode(ctx)).Body).empty()) << "the session has ended";
  }
  // The kept page's login sent with the user and password given; the page
  // the browser comes to in the end (the work window's body when the form
  // comes back).
  THttpReply KeptLogin(const std::string& keptPage, const std::string& user, const std::string& password) {
    // What the browser sends: the fields of the page's login form.
    const size_t form = keptPage.find("<form name=\"keptForm\"");
    EXPECT_NE(form, std::string::npos) << keptPage;
    std::vector<std::pair<std::string, std::string>> fields =
        HiddenFields(form == std::string::npos ? std::string() : keptPage.substr(form));
    fields.emplace_back("UID", user);
    fields.emplace_back("PWD", password);
    return PostAndFollow("keptlogin", Encoded(fields));
  }
  // The body of a work window (its "information" frame).
  THttpReply WorkBody(const THttpReply& window) {
    const std::string mark = "<frame src=\"";
    const size_t first = window.Body.find(mark);
    const size_t second = first == std::string::npos ? first : window.Body.find(mark, first + 1);
    if (second == std::string::npos) return window;
    const size_t start = second + mark.size();
    return Get(HtmlUnescaped(window.Body.substr(start, window.Body.find('"', start) - start)));
  }
  TValue Stored(const std::string& field) {
    return Folder.Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(Id)})[0][0];
  }
  int64_t Notes() {
    return Folder.Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?",
                       {TValue(Id)})[0][0]
        .AsInteger();
  }

  int64_t Id = 0;
  std::string User, Ctx;
};

}   // namespace

// The edit form typed past its session's end (another user changed a field
// meanwhile): refused with nothing stored; after the login the form comes
// back with the typing and the other user's value, which is told; the user
// saves it himself. Another user's login, or a wrong password, never gets
// it; the latter keeps it on the page.
TEST_F(WebKeptFormHostTest, AFormPostedAfterItsSessionEndedComesBackAfterTheNewLogin) {
  const std::string title = UpperCase(fldTitle), priority = UpperCase(fldPriority);
  const std::string form = Get("editrequest?CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(Wrq(Ctx))).Body;
  ASSERT_FALSE(Hidden(form, "FORMUSER").empty()) << form;
  // Another user changes the priority meanwhile; the session ends.
  const std::string other = LogIn(Folder.Users[1]);
  const std::string otherForm = Get("editrequest?CTX=" + UrlEncode(other) + "&WRQ=" + UrlEncode(Wrq(other))).Body;
  PostAndFollow("applyedit", "CTX=" + UrlEncode(other) + "&WRQ=" + UrlEncode(Wrq(other)) +
                                 "&FTK=" + UrlEncode(Hidden(otherForm, "FTK")) +
                                 "&EDITID=" + UrlEncode(Hidden(otherForm, "EDITID")) + "&POSTREASON=SAVE&FROM=EDIT&" +
                                 priority + "=1-Critical");
  ASSERT_EQ(Stored(fldPriority).AsString(), "1-Critical");
  EndSession(Ctx);
  const std::string storedTitle = Stored(fldTitle).AsString();

  std::vector<std::pair<std::string, std::string>> posted;
  for (const auto& field : HiddenFields(form))
    if (field.first != "POSTREASON" && field.first != "FROM") posted.push_back(field);
  posted.emplace_back("POSTREASON", "SAVE");
  posted.emplace_back("FROM", "EDIT");
  posted.emplace_back(title, "Typed while the session ended");
  posted.emplace_back(priority, "3-Medium");
  posted.emplace_back(NoteFieldName(0) + "DP_", "");
  posted.emplace_back(NoteFieldName(0) + "T_", "N");
  posted.emplace_back(NoteFieldName(0), "A note typed meanwhile");
  const THttpReply kept = PostAndFollow("applyedit", Encoded(posted));
  EXPECT_TRUE(Holds(kept.Body, "Session Expired")) << kept.Body;
  EXPECT_TRUE(Holds(kept.Body, "What you typed is kept")) << kept.Body;
  EXPECT_EQ(Hidden(kept.Body, title), "Typed while the session ended");
  EXPECT_EQ(Hidden(kept.Body, NoteFieldName(0)), "A note typed meanwhile");
  EXPECT_EQ(Stored(fldTitle).AsString(), storedTitle) << "nothing stored";
  EXPECT_EQ(Notes(), 0);

  // A wrong password: refused, the form still kept on the page.
  const THttpReply wrong = KeptLogin(kept.Body, User, "not the password");
  EXPECT_TRUE(Holds(wrong.Body, "Session Expired")) << wrong.Body;
  EXPECT_EQ(Hidden(wrong.Body, title), "Typed while the session ended");
  // Another user's login: his main window, never this user's form.
  const THttpReply stranger = KeptLogin(kept.Body, Folder.Users[2], WebTestPassword);
  EXPECT_FALSE(PageSession(stranger.Body).empty()) << stranger.Body;
  EXPECT_FALSE(Holds(stranger.Body, "Typed while the session ended"));

  // The user's login: the work window, the form with his typing in it.
  const THttpReply window = KeptLogin(wrong.Body, User, WebTestPassword);
  EXPECT_EQ(window.RedirectStatus, 303) << window.Body;
  const THttpReply back = WorkBody(window);
  EXPECT_TRUE(Holds(back.Body, "<b>Session Expired</b>")) << back.Body;
  EXPECT_EQ(InputText(back.Body, title), "Typed while the session ended") << back.Body;
  EXPECT_EQ(InputText(back.Body, NoteFieldName(0)), "A note typed meanwhile");
  EXPECT_TRUE(Holds(back.Body, "<option selected value=\"1-Critical\">")) << "the other user's value, untouched by him";
  EXPECT_TRUE(Holds(back.Body, "Priority: stored &quot;1-Critical&quot;, yours &quot;3-Medium&quot;")) << back.Body;
  EXPECT_EQ(Stored(fldTitle).AsString(), storedTitle) << "nothing stored unasked";
  EXPECT_EQ(Notes(), 0);
  // Given back once: the work window opened again shows the request as stored.
  EXPECT_FALSE(Holds(WorkBody(Get("workreq?CTX=" + UrlEncode(Hidden(back.Body, "CTX")) + "&WRQ=" +
                                  UrlEncode(Hidden(back.Body, "WRQ")) + "&EDIT=Y&KEPT=1"))
                         .Body,
                     "Typed while the session ended"));

  // He saves it.
  std::vector<std::pair<std::string, std::string>> again;
  for (const auto& field : HiddenFields(back.Body))
    if (field.first != "POSTREASON" && field.first != "FROM") again.push_back(field);
  again.emplace_back("POSTREASON", "SAVE");
  again.emplace_back("FROM", "EDIT");
  again.emplace_back(title, InputText(back.Body, title));
  again.emplace_back(priority, "1-Critical");
  again.emplace_back(NoteFieldName(0), InputText(back.Body, NoteFieldName(0)));
  const THttpReply saved = PostAndFollow("applyedit", Encoded(again));
  EXPECT_EQ(saved.RedirectStatus, 303) << saved.Body;
  EXPECT_EQ(Stored(fldTitle).AsString(), "Typed while the session ended");
  EXPECT_EQ(Stored(fldPriority).AsString(), "1-Critical");
  EXPECT_EQ(Notes(), 1);
}

// The flag page sent after its session ended: kept, and after the login
// back with the recipients and text, nothing stored until OK.
TEST_F(WebKeptFormHostTest, AFlagPagePostedAfterItsSessionEndedComesBackAfterTheNewLogin) {
  const std::string page = Get("flag?CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(Wrq(Ctx))).Body;
  ASSERT_FALSE(Hidden(page, "FLAGFORM").empty()) << page;
  EndSession(Ctx);
  std::vector<std::pair<std::string, std::string>> posted = HiddenFields(page);
  for (auto& [name, value] : posted)
    if (name == "selections") value = "\n" + Folder.Users[1];
  posted.emplace_back("NOTE_", "--- [Flagged by " + User + "] ---\r\nLook at this once you can");
  const THttpReply kept = PostAndFollow("flagapply", Encoded(posted));
  EXPECT_TRUE(Holds(kept.Body, "Session Expired")) << kept.Body;
  EXPECT_EQ(Stored(fldFlagCmt).AsInteger(), 0) << "nothing stored";

  const THttpReply window = KeptLogin(kept.Body, User, WebTestPassword);
  const THttpReply back = WorkBody(window);
  EXPECT_TRUE(Holds(back.Body, "<b>Session Expired</b>")) << back.Body;
  EXPECT_TRUE(Holds(back.Body, "Look at this once you can</textarea>")) << back.Body;
  EXPECT_TRUE(Holds(back.Body, "<select id=\"flagto\" multiple size=12><option value=\"" + Folder.Users[1] + "\">"))
      << back.Body;
  EXPECT_TRUE(Holds(back.Body, "Nobody else has changed the flag since your page showed it."));
  EXPECT_EQ(Stored(fldFlagCmt).AsInteger(), 0) << "nothing stored unasked";
}
