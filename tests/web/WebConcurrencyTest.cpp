// Many users through the real host at once: twenty people (twice the session
// slots) each log in, open the edit form and save at the same moment, first
// new requests and then one existing request each; and two browsers editing
// one request (plain HTTP clients and two Chromium sessions), where the later
// save is refused, writes nothing and keeps what was typed. Every
// check reads the database from this process while the host still runs, so
// a save that stayed invisible to other connections would show here.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/WebEdit.h"
#include "web/WebNotes.h"
#include "web/WebUtils.h"

#include "data/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The name a field has on the edit form.
std::string HtmlUnescape(std::string text) {
  static const std::pair<std::string, std::string> entities[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                                 {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, entity.size(), plain);
  return text;
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// The attributes of a tag's text (after its name): name in lower case, the
// value unescaped; an attribute without a value is present with "".
std::map<std::string, std::string> TagAttributes(const std::string& text) {
  std::map<std::string, std::string> attributes;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  };
  while (true) {
    skipBlanks();
    const size_t nameStart = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '=' &&
           text[at] != '/')
      ++at;
    if (at == nameStart) {
      if (at >= text.size()) break;
      ++at;   // a stray "/"
      continue;
    }
    std::string name = LowerCase(text.substr(nameStart, at - nameStart));
    skipBlanks();
    std::string value;
    if (at < text.size() && text[at] == '=') {
      ++at;
      skipBlanks();
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const size_t close = text.find(text[at], at + 1);
        value = text.substr(at + 1, close - at - 1);
        at = close == std::string::npos ? text.size() : close + 1;
      } else {
        const size_t valueStart = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        value = text.substr(valueStart, at - valueStart);
      }
    }
    attributes[name] = HtmlUnescape(value);
  }
  return attributes;
}

// What a browser posts for the page's form of that name, as the page shows
// it: text and hidden inputs, checked boxes, each list's chosen option (the
// first when none is marked) and the text areas, in the order of the page.
TFields FormFields(const std::string& page, const std::string& formName) {
  TFields fields;
  const size_t formAt = page.find("<form name=\"" + formName + "\"");
  if (formAt == std::string::npos) return fields;
  const size_t formEnd = std::min(page.find("</form>", formAt), page.size());
  std::string listName, firstOption;
  bool listChosen = false, multiple = false;
  for (size_t at = page.find('<', formAt + 1); at < formEnd; at = page.find('<', at + 1)) {
    const size_t close = page.find('>', at);
    if (close == std::string::npos) break;
    const std::string tag = page.substr(at + 1, close - at - 1);
    const size_t nameEnd = std::min(tag.find_first_of(" \t\r\n"), tag.size());
    const std::string kind = LowerCase(tag.substr(0, nameEnd));
    auto attributes = TagAttributes(tag.substr(nameEnd));
    if (kind == "input") {
      const std::string type = LowerCase(attributes["type"]);
      if (!attributes.count("name") || type == "submit" || type == "button" || type == "reset" || type == "image")
        continue;
      if ((type == "checkbox" || type == "radio") && !attributes.count("checked")) continue;
      const std::string value =
          attributes.count("value") || (type != "checkbox" && type != "radio") ? attributes["value"] : "on";
      fields.emplace_back(attributes["name"], value);
    } else if (kind == "select") {
      listName = attributes["name"];
      multiple = attributes.count("multiple") > 0;
      listChosen = false;
      firstOption.clear();
    } else if (kind == "option" && !listName.empty()) {
      const std::string value = attributes["value"];
      if (firstOption.empty()) firstOption = value.empty() ? std::string(1, '\0') : value;
      if (attributes.count("selected") && (multiple || !listChosen)) {
        fields.emplace_back(listName, value);
        listChosen = true;
      }
    } else if (kind == "/select") {
      if (!listChosen && !multiple && !firstOption.empty() && !listName.empty())
        fields.emplace_back(listName, firstOption == std::string(1, '\0') ? std::string() : firstOption);
      listName.clear();
    } else if (kind == "textarea" && attributes.count("name")) {
      const size_t end = page.find("</textarea>", close);
      fields.emplace_back(attributes["name"], HtmlUnescape(page.substr(close + 1, end - close - 1)));
      at = end;
    }
  }
  return fields;
}

// The text without the blanks and line breaks around it.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string FieldValue(const TFields& fields, const std::string& name) {
  for (const auto& [field, value] : fields)
    if (field == name) return value;
  return {};
}

// One browser without a window: a login of its own and the form round trips
// a user makes through the host.
class TBrowserLessUser {
 public:
  TBrowserLessUser(const std::string& baseUrl, const std::string& user) : User(user), FBase(baseUrl) {}

  // Logs in through the login form; false (and Failure says why) when no
  // context came back.
  bool Login() {
    const THttpReply reply =
        FollowRedirect(PostForm("tablist", {{"UID", User}, {"PWD", WebTestPassword}}), FBase + "tablist");
    Ctx = UrlDecode(PageSession(reply.Body));
    if (Ctx.empty()) {
      Failure = "login of " + User + ": " + std::to_string(reply.Status) + " " + reply.Error + "\n" + reply.Body;
      return false;
    }
    return true;
  }

  // Opens the edit form of a request ("-1": a new one) and keeps what the
  // browser would post back: the hidden context, request, form token and
  // edit session, and every field as the form shows it.
  bool OpenForm(const std::string& wrq) {
    const THttpReply reply = SendHttp("GET", FBase + "editrequest?CTX=" + UrlEncode(Ctx) + "&WRQ=" + UrlEncode(wrq));
    Fields = FormFields(reply.Body, "inputForm");
    if (reply.Status != 200 || FieldValue(Fields, "EDITID").empty() || FieldValue(Fields, "FTK").empty() ||
        FieldValue(Fields, "WRQ") != wrq) {
      Failure = "form of " + User + ": " + std::to_string(reply.Status) + " " + reply.Error + "\n" + reply.Body;
      return false;
    }
    return true;
  }

  // Posts the open form with the given fields changed, as its Save button
  // does, and comes to the page its answer names, as a browser does.
  THttpReply Save(const TFields& changed) {
    TFields fields = Fields, changes = {{"POSTREASON", "SAVE"}};
    changes.insert(changes.end(), changed.begin(), changed.end());
    for (const auto& [name, value] : changes) {
      auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
      if (field != fields.end())
        field->second = value;
      else
        fields.emplace_back(name, value);
    }
    return FollowRedirect(PostForm("applyedit", fields), FBase + "applyedit");
  }

  std::string User, Ctx, Failure;
  TFields Fields;

 private:
  THttpReply PostForm(const std::string& page, const TFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + UrlEncode(value);
    return SendHttp("POST", FBase + page, body, {"Content-Type: application/x-www-form-urlencoded"});
  }

  std::string FBase;
};

// The request a successful save shows next ("Work Request 12" or "Edit
// Work Request 12" in the frame's title); 0 for any other answer.
int SavedNumber(const THttpReply& reply) {
  static const std::regex title(R"(<title>(?:Edit )?Work Request (\d+)</title>)");
  std::smatch match;
  if (reply.Status != 200 || !std::regex_search(reply.Body, match, title)) return 0;
  return std::stoi(match[1]);
}

class WebConcurrencyTest : public ::testing::Test {
 protected:
  static constexpr int Users = 20;

  static void SetUpTestSuite() {
    Folder = new TWebServerFolder(Users + 5);
    std::filesystem::create_symlink(KESTROWEB_PATH, Folder->LibraryFile());
    Host = new TWebHostProcess(Folder->LibraryFile(), KESTRO_WEB_STATIC_DIR,
                               std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder->Sub("run")});
    // The host's secret, so the test can name a request as its pages do.
    SetWebSecret(LoadWebSecret(Folder->Server()));
  }
  static void TearDownTestSuite() {
    delete Host;
    Host = nullptr;
    delete Folder;
    Folder = nullptr;
  }

  static int64_t Count(const std::string& table, const std::string& where = "1 = 1", const TValues& values = {}) {
    return Folder->Rows("SELECT COUNT(*) FROM " + QuoteIdent(table) + " WHERE " + where, values)[0][0].AsInteger();
  }
  static int64_t ChangesOf(int id) { return Count(tblLogChg, QuoteIdent(fldID) + " = ?", {TValue(int64_t(id))}); }
  static std::string Stored(int id, const std::string& field) {
    const auto rows = Folder->Rows(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(int64_t(id))});
    return rows.empty() ? "<none>" : rows[0][0].AsString();
  }
  // The lowest open request.
  static int OpenRequest() {
    return int(Folder
                   ->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                          QuoteIdent(fldClosed) + " = 0")[0][0]
                   .AsInteger());
  }
  static int64_t WithTitle(const std::string& title) {
    return Count(tblLog, QuoteIdent(fldTitle) + " = ?", {TValue(title)});
  }
  static std::vector<int> RequestIds() {
    std::vector<int> ids;
    for (const auto& row :
         Folder->Rows("SELECT " + QuoteIdent(fldID) + " FROM " + QuoteIdent(tblLog) + " ORDER BY " + QuoteIdent(fldID)))
      ids.push_back(int(row[0].AsInteger()));
    return ids;
  }

  // Every user logs in and opens a form on a thread of its own (the form of
  // request wrqOf(i, ctx)); then all save at one moment with the fields
  // fieldsOf(i). The answers, in the order of the users.
  static std::vector<THttpReply> SaveAtOnce(std::vector<TBrowserLessUser>& users,
                                            const std::function<std::string(int, const std::string&)>& wrqOf,
                                            const std::function<TFields(int)>& fieldsOf) {
    std::vector<THttpReply> replies(users.size());
    std::barrier start(std::ptrdiff_t(users.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < users.size(); ++i)
      threads.emplace_back([&, i] {
        TBrowserLessUser& user = users[i];
        const bool ready = (!user.Ctx.empty() || user.Login()) && user.OpenForm(wrqOf(int(i), user.Ctx));
        start.arrive_and_wait();
        if (ready) replies[i] = user.Save(fieldsOf(int(i)));
      });
    for (auto& thread : threads) thread.join();
    for (const auto& user : users) EXPECT_EQ(user.Failure, "");
    return replies;
  }

  static TWebServerFolder* Folder;
  static TWebHostProcess* Host;
};

TWebServerFolder* WebConcurrencyTest::Folder = nullptr;
TWebHostProcess* WebConcurrencyTest::Host = nullptr;

TEST_F(WebConcurrencyTest, TwentyUsersSaveAtOnceEachSaveLandsOnceWithOneChangeRecord) {
  // Twice as many users as session slots: contexts are rolled out and in
  // while the others wait for a slot.
  ASSERT_GE(int(Folder->Users.size()) - 1, Users) << "users with web access";
  std::vector<TBrowserLessUser> users;
  for (int i = 0; i < Users; ++i) users.emplace_back(Host->BaseUrl(), Folder->Users[size_t(i)]);

  // New requests: each one its own id, the author its saver.
  const std::vector<int> before = RequestIds();
  const int64_t changes = Count(tblLogChg);
  auto replies = SaveAtOnce(
      users, [](int, const std::string&) { return std::string("-1"); },
      [&](int i) {
        return TFields{{Form(fldTitle), "Parallel " + std::to_string(i)}, {Form(fldOwner), users[size_t(i)].User}};
      });
  std::vector<int> created;
  for (int i = 0; i < Users; ++i) {
    SCOPED_TRACE(users[size_t(i)].User);
    const int id = SavedNumber(replies[size_t(i)]);
    ASSERT_GT(id, before.back()) << replies[size_t(i)].Status << "\n" << replies[size_t(i)].Body;
    created.push_back(id);
    EXPECT_EQ(Stored(id, fldTitle), "Parallel " + std::to_string(i));
    EXPECT_EQ(Stored(id, fldAuthor), users[size_t(i)].User);
    EXPECT_EQ(ChangesOf(id), 1);
    EXPECT_EQ(Count(tblLog, QuoteIdent(fldTitle) + " = ?", {TValue("Parallel " + std::to_string(i))}), 1);
  }
  EXPECT_EQ(std::set<int>(created.begin(), created.end()).size(), size_t(Users)) << "no id given twice";
  EXPECT_EQ(RequestIds().size(), before.size() + Users);
  EXPECT_EQ(Count(tblLogChg), changes + Users) << "one change record per save";

  // Then each edits the request it made, again all at once, from a form
  // read after everyone's save.
  replies = SaveAtOnce(
      users,
      [&](int i, const std::string& ctx) { return EncodeWorkRequestNumber(ctx, std::to_string(created[size_t(i)])); },
      [](int i) {
        return TFields{{Form(fldTitle), "Edited " + std::to_string(i)}};
      });
  for (int i = 0; i < Users; ++i) {
    SCOPED_TRACE(users[size_t(i)].User);
    const int id = created[size_t(i)];
    EXPECT_EQ(SavedNumber(replies[size_t(i)]), id) << replies[size_t(i)].Status << "\n" << replies[size_t(i)].Body;
    EXPECT_EQ(Stored(id, fldTitle), "Edited " + std::to_string(i));
    EXPECT_EQ(ChangesOf(id), 2);
  }
  EXPECT_EQ(Count(tblLogChg), changes + 2 * Users) << "one change record per save";
}

TEST_F(WebConcurrencyTest, OfTwoBrowsersEditingOneRequestTheLaterIsToldAndWritesNothing) {
  TBrowserLessUser first(Host->BaseUrl(), Folder->Users[0]), second(Host->BaseUrl(), Folder->Users[1]);
  ASSERT_TRUE(first.Login()) << first.Failure;
  ASSERT_TRUE(second.Login()) << second.Failure;
  const int id = int(Folder
                         ->Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                                QuoteIdent(fldClosed) + " = 0")[0][0]
                         .AsInteger());
  ASSERT_GT(id, 0) << "an open request";
  ASSERT_TRUE(first.OpenForm(EncodeWorkRequestNumber(first.Ctx, std::to_string(id)))) << first.Failure;
  ASSERT_TRUE(second.OpenForm(EncodeWorkRequestNumber(second.Ctx, std::to_string(id)))) << second.Failure;
  const int64_t changes = ChangesOf(id);

  const THttpReply saved = first.Save({{Form(fldTitle), "Saved by the first"}});
  EXPECT_EQ(SavedNumber(saved), id) << saved.Body;
  EXPECT_EQ(Stored(id, fldTitle), "Saved by the first");
  EXPECT_EQ(ChangesOf(id), changes + 1);

  const THttpReply refused = second.Save({{Form(fldTitle), "Saved by the second"}});
  EXPECT_EQ(SavedNumber(refused), 0);
  EXPECT_TRUE(Holds(refused.Body, "Record Changed by Another User")) << refused.Body;
  EXPECT_EQ(Stored(id, fldTitle), "Saved by the first");
  EXPECT_EQ(Stored(id, fldUpdatedBy), first.User);
  EXPECT_EQ(ChangesOf(id), changes + 1) << "nothing of the second is written";
}

TEST_F(WebConcurrencyTest, OfTwoChromiumWindowsEditingOneRequestTheLaterIsToldAndWritesNothing) {
  std::string why;
  if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
  TBrowserLessUser first(Host->BaseUrl(), Folder->Users[2]), second(Host->BaseUrl(), Folder->Users[3]);
  ASSERT_TRUE(first.Login()) << first.Failure;
  ASSERT_TRUE(second.Login()) << second.Failure;
  const int id = int(Folder
                         ->Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE " +
                                QuoteIdent(fldClosed) + " = 0")[0][0]
                         .AsInteger());
  ASSERT_GT(id, 0) << "an open request";
  const int64_t changes = ChangesOf(id);

  // Both windows show the form before either saves; each types a title.
  TWebDriver a, b;
  for (auto [browser, user, title] :
       {std::tuple(&a, &first, "Typed in the first window"), std::tuple(&b, &second, "Typed in the second window")}) {
    browser->Navigate(Host->BaseUrl() + "editrequest?CTX=" + UrlEncode(user->Ctx) +
                      "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(user->Ctx, std::to_string(id))));
    const std::string field = browser->FindElement("input[name=" + Form(fldTitle) + "]");
    browser->Clear(field);
    browser->SendKeys(field, title);
  }
  a.Click(a.FindElement("input[type=submit]"));
  // The saved request comes back (as a view or, by the user's option, the form).
  const std::string saved = "Work Request " + std::to_string(id);
  ASSERT_TRUE(a.WaitFor([&] { return a.Title() == saved || a.Title() == "Edit " + saved; })) << a.PageSource();
  EXPECT_EQ(Stored(id, fldTitle), "Typed in the first window");

  b.Click(b.FindElement("input[type=submit]"));
  EXPECT_TRUE(b.WaitFor([&] { return Holds(b.PageSource(), "Record Changed by Another User"); })) << b.PageSource();
  EXPECT_EQ(Stored(id, fldTitle), "Typed in the first window");
  EXPECT_EQ(ChangesOf(id), changes + 1) << "nothing of the second window is written";

  // The second window keeps what was typed, beside the stored value; saved
  // again, with both in view, it is stored.
  std::string title;
  EXPECT_TRUE(b.WaitFor([&] {
    title = b.ElementAttribute(b.FindElement("input[name=" + Form(fldTitle) + "]"), "value");
    return true;
  }));
  EXPECT_EQ(title, "Typed in the second window");
  EXPECT_TRUE(Holds(b.PageSource(), "stored \"Typed in the first window\"")) << b.PageSource();
  b.Click(b.FindElement("input[type=submit]"));
  EXPECT_TRUE(b.WaitFor([&] { return Stored(id, fldTitle) == "Typed in the second window"; }));
  EXPECT_EQ(ChangesOf(id), changes + 2);
}

// Two users save one request from forms of the same stamp at the same
// moment, round after round: exactly one save is stored each time, with one
// change record, and the other is refused and shown the stored value.
TEST_F(WebConcurrencyTest, OfTwoSavesFromOneStampAtOnceExactlyOneIsStoredEveryTime) {
  TBrowserLessUser first(Host->BaseUrl(), Folder->Users[4]), second(Host->BaseUrl(), Folder->Users[5]);
  ASSERT_TRUE(first.Login()) << first.Failure;
  ASSERT_TRUE(second.Login()) << second.Failure;
  const int id = OpenRequest();
  ASSERT_GT(id, 0) << "an open request";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t changes = ChangesOf(id);
    ASSERT_TRUE(first.OpenForm(EncodeWorkRequestNumber(first.Ctx, std::to_string(id)))) << first.Failure;
    ASSERT_TRUE(second.OpenForm(EncodeWorkRequestNumber(second.Ctx, std::to_string(id)))) << second.Failure;
    ASSERT_EQ(FieldValue(first.Fields, Form(fldTitle)), FieldValue(second.Fields, Form(fldTitle)));
    const std::string titles[2] = {"First at once " + std::to_string(round), "Second at once " + std::to_string(round)};
    THttpReply replies[2];
    std::barrier start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      replies[1] = second.Save({{Form(fldTitle), titles[1]}});
    });
    start.arrive_and_wait();
    replies[0] = first.Save({{Form(fldTitle), titles[0]}});
    other.join();
    const bool firstSaved = SavedNumber(replies[0]) == id, secondSaved = SavedNumber(replies[1]) == id;
    ASSERT_NE(firstSaved, secondSaved) << "exactly one of the two is stored\n"
                                       << replies[0].Body << "\n----\n"
                                       << replies[1].Body;
    const std::string stored = titles[firstSaved ? 0 : 1];
    const THttpReply& refused = replies[firstSaved ? 1 : 0];
    EXPECT_EQ(Stored(id, fldTitle), stored);
    EXPECT_EQ(ChangesOf(id), changes + 1) << "one change record";
    EXPECT_TRUE(Holds(refused.Body, "Record Changed by Another User")) << refused.Body;
    EXPECT_TRUE(Holds(refused.Body, "stored &quot;" + stored + "&quot;")) << "the stored value is shown\n"
                                                                          << refused.Body;
  }
}

// A new request's form sent twice (a double click, Save and Save Again, the
// same post repeated), at once and one after the other, stores one request,
// and both answers show it; an existing request's form sent twice stores
// one change, and the repeat is told it is saved (sent again with other
// values, it is told it was saved already and keeps them).
TEST_F(WebConcurrencyTest, AFormSentTwiceAtOnceOrInARowIsStoredOnceAndBothAreToldSaved) {
  TBrowserLessUser user(Host->BaseUrl(), Folder->Users[6]);
  ASSERT_TRUE(user.Login()) << user.Failure;
  for (const bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "at once" : "in a row");
    const std::string title = std::string("Sent twice ") + (atOnce ? "at once" : "in a row");
    ASSERT_TRUE(user.OpenForm("-1")) << user.Failure;
    const TFields typed = {{Form(fldTitle), title}, {Form(fldOwner), user.User}};
    THttpReply replies[2];
    if (atOnce) {
      std::barrier start(2);
      std::thread other([&] {
        start.arrive_and_wait();
        replies[1] = user.Save(typed);
      });
      start.arrive_and_wait();
      replies[0] = user.Save(typed);
      other.join();
    } else {
      replies[0] = user.Save(typed);
      replies[1] = user.Save(typed);
    }
    EXPECT_EQ(WithTitle(title), 1) << "one request stored";
    const int id = SavedNumber(replies[0]);
    EXPECT_GT(id, 0) << replies[0].Body;
    EXPECT_EQ(SavedNumber(replies[1]), id) << "the repeat is answered with the request it made\n" << replies[1].Body;
    for (const auto& reply : replies) EXPECT_TRUE(Holds(reply.Body, "SAVED=1")) << reply.Body;
  }

  const int id = OpenRequest();
  ASSERT_TRUE(user.OpenForm(EncodeWorkRequestNumber(user.Ctx, std::to_string(id)))) << user.Failure;
  const int64_t changes = ChangesOf(id);
  const THttpReply saved = user.Save({{Form(fldTitle), "Saved, then sent again"}});
  const THttpReply again = user.Save({{Form(fldTitle), "Saved, then sent again"}});
  EXPECT_EQ(SavedNumber(saved), id) << saved.Body;
  EXPECT_EQ(SavedNumber(again), id) << "the repeat is told it is saved\n" << again.Body;
  EXPECT_TRUE(Holds(again.Body, "SAVED=1")) << again.Body;
  EXPECT_FALSE(Holds(again.Body, "Record Changed")) << again.Body;
  EXPECT_EQ(ChangesOf(id), changes + 1) << "stored once";

  // Sent once more with another value: not stored over the save, and what
  // was typed comes back in the form.
  const THttpReply changed = user.Save({{Form(fldTitle), "Typed after the save"}});
  EXPECT_TRUE(Holds(changed.Body, "Form Already Saved")) << changed.Body;
  EXPECT_EQ(Stored(id, fldTitle), "Saved, then sent again");
  EXPECT_EQ(FieldValue(FormFields(changed.Body, "inputForm"), Form(fldTitle)), "Typed after the save");
}

// The later of two users editing one request is refused with the words he
// knows, and loses nothing: his form comes back on the request as stored,
// with what he typed in it (a new note too) and each field the other user
// changed shown with the stored value beside his own; saving it again stores
// both users' changes.
TEST_F(WebConcurrencyTest, ARefusedSaveKeepsWhatWasTypedAndShowsTheOtherUsersChanges) {
  TBrowserLessUser first(Host->BaseUrl(), Folder->Users[7]), second(Host->BaseUrl(), Folder->Users[8]);
  ASSERT_TRUE(first.Login()) << first.Failure;
  ASSERT_TRUE(second.Login()) << second.Failure;
  const int id = OpenRequest();
  ASSERT_TRUE(first.OpenForm(EncodeWorkRequestNumber(first.Ctx, std::to_string(id)))) << first.Failure;
  ASSERT_TRUE(second.OpenForm(EncodeWorkRequestNumber(second.Ctx, std::to_string(id)))) << second.Failure;
  const std::string shownTitle = FieldValue(second.Fields, Form(fldTitle));
  ASSERT_EQ(SavedNumber(first.Save({{Form(fldTitle), "Title of the first"}})), id);
  const int64_t changes = ChangesOf(id);

  const std::string note = NoteFieldName(0);
  const int64_t notes = Count(tblLogCmt, QuoteIdent(fldID) + " = ?", {TValue(int64_t(id))});
  const THttpReply refused = second.Save({{Form(fldDescription), "Description typed by the second"},
                                          {note + "DP_", ""},
                                          {note, "A note typed by the second"},
                                          {note + "T_", "N"}});
  EXPECT_EQ(SavedNumber(refused), 0);
  EXPECT_TRUE(Holds(refused.Body, "Record Changed by Another User")) << refused.Body;
  EXPECT_TRUE(Holds(refused.Body, "You must edit this record again.")) << refused.Body;
  const size_t alert = refused.Body.find("alert(\"");
  EXPECT_EQ(refused.Body.substr(alert, refused.Body.find('\n', alert) - alert).find("blockquote"), std::string::npos)
      << "the alert box shows no markup";
  EXPECT_TRUE(Holds(refused.Body, HtmlEscape("stored \"Title of the first\", yours \"" + shownTitle + "\"")))
      << refused.Body;
  EXPECT_EQ(ChangesOf(id), changes) << "nothing of the refused save is written";
  const TFields offered = FormFields(refused.Body, "inputForm");
  EXPECT_EQ(FieldValue(offered, Form(fldTitle)), "Title of the first") << "the stored value";
  EXPECT_EQ(Trimmed(FieldValue(offered, Form(fldDescription))), "Description typed by the second")
      << "what he typed";
  EXPECT_NE(FieldValue(offered, "EDITID"), FieldValue(second.Fields, "EDITID")) << "on the row as stored now";
  EXPECT_EQ(Trimmed(FieldValue(offered, note)), "A note typed by the second") << "the new note he typed";

  second.Fields = offered;
  EXPECT_EQ(SavedNumber(second.Save({})), id);
  EXPECT_EQ(Stored(id, fldTitle), "Title of the first");
  EXPECT_EQ(Trimmed(Stored(id, fldDescription)), "Description typed by the second");
  EXPECT_EQ(Count(tblLogCmt, QuoteIdent(fldID) + " = ?", {TValue(int64_t(id))}), notes + 1) << "and his note";
}

// A user opens more edit forms than the session keeps: the oldest form's
// save is told that the form is too old (not that someone changed the
// request), and keeps what was typed, so a second save stores it.
TEST_F(WebConcurrencyTest, AFormWhoseEditSessionWasLetGoIsToldItIsTooOldAndKeepsItsTyping) {
  TBrowserLessUser user(Host->BaseUrl(), Folder->Users[9]);
  ASSERT_TRUE(user.Login()) << user.Failure;
  const int id = OpenRequest();
  const std::string wrq = EncodeWorkRequestNumber(user.Ctx, std::to_string(id));
  ASSERT_TRUE(user.OpenForm(wrq)) << user.Failure;
  const TFields oldest = user.Fields;
  for (int i = 0; i < MaxEditSessions; ++i) ASSERT_TRUE(user.OpenForm(wrq)) << user.Failure;
  const int64_t changes = ChangesOf(id);

  user.Fields = oldest;
  const THttpReply tooOld = user.Save({{Form(fldTitle), "Typed in the oldest form"}});
  EXPECT_EQ(SavedNumber(tooOld), 0);
  EXPECT_TRUE(Holds(tooOld.Body, "Form Too Old")) << tooOld.Body;
  EXPECT_FALSE(Holds(tooOld.Body, "Record Changed")) << tooOld.Body;
  EXPECT_TRUE(Holds(tooOld.Body, "Nobody else has changed what your form showed.")) << tooOld.Body;
  EXPECT_EQ(ChangesOf(id), changes) << "nothing written";
  const TFields offered = FormFields(tooOld.Body, "inputForm");
  EXPECT_EQ(FieldValue(offered, Form(fldTitle)), "Typed in the oldest form");

  user.Fields = offered;
  EXPECT_EQ(SavedNumber(user.Save({})), id);
  EXPECT_EQ(Stored(id, fldTitle), "Typed in the oldest form");
  EXPECT_EQ(ChangesOf(id), changes + 1);
}

// A form too old for the host to keep, saved after another user changed a
// field its user never touched: the refusal offers the form with the other
// user's value in that field and the user's own typing in his, so the
// offered Save stores both, and writes nothing back over the other user.
TEST_F(WebConcurrencyTest, ATooOldFormsOfferedSaveKeepsTheOtherUsersChange) {
  TBrowserLessUser user(Host->BaseUrl(), Folder->Users[10]), other(Host->BaseUrl(), Folder->Users[11]);
  ASSERT_TRUE(user.Login()) << user.Failure;
  ASSERT_TRUE(other.Login()) << other.Failure;
  const int id = OpenRequest();
  // A note both forms show, which only the other user changes.
  const std::string note = NoteFieldName(-900);
  Folder->Exec("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                   ", " + QuoteIdent(fldComments) + ", " + QuoteIdent(fldLogCmtUpdatedBy) + ") VALUES (?, -900, ?, ?)",
               {TValue(int64_t(id)), TValue("A note both forms showed"), TValue(Folder->Users[11])});
  const std::string wrq = EncodeWorkRequestNumber(user.Ctx, std::to_string(id));
  ASSERT_TRUE(user.OpenForm(wrq)) << user.Failure;
  const TFields oldest = user.Fields;
  for (int i = 0; i < MaxEditSessions; ++i) ASSERT_TRUE(user.OpenForm(wrq)) << user.Failure;
  const std::string shownPriority = FieldValue(oldest, Form(fldPriority));
  const std::string otherPriority = shownPriority == "4-Low" ? "1-Critical" : "4-Low";
  ASSERT_TRUE(other.OpenForm(EncodeWorkRequestNumber(other.Ctx, std::to_string(id)))) << other.Failure;
  ASSERT_EQ(SavedNumber(other.Save({{Form(fldPriority), otherPriority}, {note, "The other user's note"}})), id);

  user.Fields = oldest;
  const THttpReply tooOld = user.Save({{Form(fldTitle), "Typed in a form too old"}});
  ASSERT_TRUE(Holds(tooOld.Body, "Form Too Old")) << tooOld.Body;
  EXPECT_FALSE(Holds(tooOld.Body, "Nobody else")) << "never above another user's changes";
  EXPECT_TRUE(Holds(tooOld.Body, HtmlEscape("stored \"" + otherPriority + "\", yours \"" + shownPriority + "\"")))
      << "the other user's change is told\n"
      << tooOld.Body;
  const TFields offered = FormFields(tooOld.Body, "inputForm");
  EXPECT_EQ(FieldValue(offered, Form(fldTitle)), "Typed in a form too old");
  EXPECT_EQ(FieldValue(offered, Form(fldPriority)), otherPriority) << "the stored value, not the old form's";
  EXPECT_EQ(Trimmed(FieldValue(offered, note)), "The other user's note") << "the note as stored, untouched by him";
  EXPECT_TRUE(Holds(tooOld.Body, HtmlEscape(Folder->Users[11] + " changed note ")))
      << "the other user's note is told\n"
      << tooOld.Body;

  user.Fields = offered;
  EXPECT_EQ(SavedNumber(user.Save({})), id);
  EXPECT_EQ(Stored(id, fldTitle), "Typed in a form too old");
  EXPECT_EQ(Stored(id, fldPriority), otherPriority) << "the other user's change is kept";
  EXPECT_EQ(Folder->Rows("SELECT " + QuoteIdent(fldComments) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                             QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " = -900",
                         {TValue(int64_t(id))})[0][0]
                .AsString(),
            "The other user's note")
      << "and his note";
}

// A new request's form saved, its title mended and sent again (a slow host,
// a second click): not stored again and not told "Saved", but refused as
// saved already, the typing kept on the request its save made with the
// difference listed; saved from there, the mend goes to that request.
TEST_F(WebConcurrencyTest, ANewRequestsFormSentAgainWithOtherValuesIsRefusedAsSavedAlreadyWithTheTypingKept) {
  TBrowserLessUser user(Host->BaseUrl(), Folder->Users[12]);
  ASSERT_TRUE(user.Login()) << user.Failure;
  ASSERT_TRUE(user.OpenForm("-1")) << user.Failure;
  const THttpReply saved = user.Save({{Form(fldTitle), "New, as first sent"}, {Form(fldOwner), user.User}});
  const int id = SavedNumber(saved);
  ASSERT_GT(id, 0) << saved.Body;
  const size_t requests = RequestIds().size();

  const THttpReply again = user.Save({{Form(fldTitle), "New, mended after its save"}, {Form(fldOwner), user.User}});
  EXPECT_EQ(SavedNumber(again), 0) << again.Body;
  EXPECT_TRUE(Holds(again.Body, "Form Already Saved")) << again.Body;
  EXPECT_TRUE(Holds(again.Body, "as work request " + std::to_string(id))) << again.Body;
  EXPECT_TRUE(Holds(again.Body, HtmlEscape("stored \"New, as first sent\", yours \"New, mended after its save\"")))
      << again.Body;
  EXPECT_EQ(RequestIds().size(), requests) << "nothing stored";
  EXPECT_EQ(Stored(id, fldTitle), "New, as first sent");
  const TFields offered = FormFields(again.Body, "inputForm");
  EXPECT_EQ(FieldValue(offered, Form(fldTitle)), "New, mended after its save");
  EXPECT_EQ(FieldValue(offered, "WRQ"), EncodeWorkRequestNumber(user.Ctx, std::to_string(id)))
      << "on the request the save made";

  user.Fields = offered;
  EXPECT_EQ(SavedNumber(user.Save({})), id);
  EXPECT_EQ(Stored(id, fldTitle), "New, mended after its save");
  EXPECT_EQ(RequestIds().size(), requests);
}

// The host that answers a form: on its own server folder, killed and
// started again on the same address as a crash and a restart would.
class WebSavedFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(KESTROWEB_PATH, Folder.LibraryFile());
    StartHost({});
    SetWebSecret(LoadWebSecret(Folder.Server()));
  }
  void StartHost(const std::vector<std::string>& options) {
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")},
                                             "/kestro/bin", 20000, options);
  }
  // The host dies (SIGKILL: nothing it keeps in memory is saved) and a new
  // one serves the same address.
  void KillAndRestartHost() {
    const std::string origin = Host->Origin();
    Host->Stop(SIGKILL);
    Host.reset();
    StartHost({"--port", origin.substr(origin.rfind(':') + 1)});
    ASSERT_EQ(Host->Origin(), origin);
  }
  // The user saves other forms until the host's own memory of his forms
  // (MaxSpentEditSessions) holds none of those before.
  void SaveOtherForms(TBrowserLessUser& user, int id) {
    const std::string wrq = EncodeWorkRequestNumber(user.Ctx, std::to_string(id));
    for (int i = 0; i < MaxSpentEditSessions; ++i) {
      ASSERT_TRUE(user.OpenForm(wrq)) << user.Failure;
      ASSERT_EQ(SavedNumber(user.Save({{Form(fldDescription), "Other save " + std::to_string(i)}})), id);
    }
  }
  int64_t Count(const std::string& table, const std::string& where, const TValues& values) {
    return Folder.Rows("SELECT COUNT(*) FROM " + QuoteIdent(table) + " WHERE " + where, values)[0][0].AsInteger();
  }
  int LastRequest() {
    return int(Folder.Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger());
  }

  TWebServerFolder Folder{12};
  std::unique_ptr<TWebHostProcess> Host;
};

// A new request's form is saved; the browser never gets (or loses) the
// answer, as when the host dies between the save and its answer, or the
// user comes back to it after many other saves. Sent again, it is stored
// once and answered with the request its save made ("Saved"), never told
// that it is too old and offered a second save.
TEST_F(WebSavedFormTest, ANewRequestsFormSentAgainAfterTheHostDiedOrManySavesIsStoredOnce) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "the host died" : "64 other saves");
    TBrowserLessUser user(Host->BaseUrl(), Folder.Users[0]);
    ASSERT_TRUE(user.Login()) << user.Failure;
    const std::string title = restart ? "Saved as the host died" : "Saved before many others";
    ASSERT_TRUE(user.OpenForm("-1")) << user.Failure;
    const TFields form = user.Fields;
    const TFields typed = {{Form(fldTitle), title}, {Form(fldOwner), user.User}};
    const int id = SavedNumber(user.Save(typed));
    ASSERT_GT(id, 0);
    if (restart)
      KillAndRestartHost();
    else
      SaveOtherForms(user, id);

    user.Fields = form;
    const THttpReply again = user.Save(typed);
    EXPECT_EQ(SavedNumber(again), id) << "told which request it made\n" << again.Body;
    EXPECT_TRUE(Holds(again.Body, "SAVED=1")) << again.Body;
    EXPECT_FALSE(Holds(again.Body, "Form Too Old")) << again.Body;
    EXPECT_EQ(Count(tblLog, QuoteIdent(fldTitle) + " = ?", {TValue(title)}), 1) << "stored once";
    EXPECT_EQ(LastRequest(), id);
  }
}

// An existing request's form saved, then sent again after the host died or
// after many other saves: the same values are told "Saved" and stored
// once; other values are told the form was saved already, with the typing
// kept. Never "Record Changed ... edited by" the user himself.
TEST_F(WebSavedFormTest, AnExistingRequestsFormSentAgainAfterTheHostDiedOrManySavesIsToldItIsSaved) {
  const int id = LastRequest();
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "the host died" : "64 other saves");
    TBrowserLessUser user(Host->BaseUrl(), Folder.Users[1]);
    ASSERT_TRUE(user.Login()) << user.Failure;
    ASSERT_TRUE(user.OpenForm(EncodeWorkRequestNumber(user.Ctx, std::to_string(id)))) << user.Failure;
    const TFields form = user.Fields;
    const std::string title = restart ? "Saved as the host died" : "Saved before many others";
    ASSERT_EQ(SavedNumber(user.Save({{Form(fldTitle), title}})), id);
    if (restart)
      KillAndRestartHost();
    else
      SaveOtherForms(user, id);
    const int64_t changes = Count(tblLogChg, QuoteIdent(fldID) + " = ?", {TValue(int64_t(id))});
    const std::string description = Folder
                                        .Rows("SELECT " + QuoteIdent(fldDescription) + " FROM " + QuoteIdent(tblLog) +
                                                  " WHERE " + QuoteIdent(fldID) + " = ?",
                                              {TValue(int64_t(id))})[0][0]
                                        .AsString();

    user.Fields = form;
    const THttpReply again = user.Save({{Form(fldTitle), title}});
    EXPECT_EQ(SavedNumber(again), id) << again.Body;
    EXPECT_TRUE(Holds(again.Body, "SAVED=1")) << again.Body;
    user.Fields = form;
    const THttpReply other = user.Save({{Form(fldTitle), title + ", mended"}});
    EXPECT_TRUE(Holds(other.Body, "Form Already Saved")) << other.Body;
    EXPECT_EQ(FieldValue(FormFields(other.Body, "inputForm"), Form(fldTitle)), title + ", mended");
    for (const THttpReply* reply : {&again, &other}) {
      EXPECT_FALSE(Holds(reply->Body, "Record Changed")) << reply->Body;
      EXPECT_FALSE(Holds(reply->Body, "edited by")) << reply->Body;
    }
    EXPECT_EQ(Count(tblLogChg, QuoteIdent(fldID) + " = ?", {TValue(int64_t(id))}), changes) << "nothing stored again";
    EXPECT_EQ(Count(tblLog, QuoteIdent(fldTitle) + " = ?", {TValue(title)}), 1);
    if (!restart) {
      // The other saves' description stays: the old form wrote nothing.
      EXPECT_EQ(Folder
                    .Rows("SELECT " + QuoteIdent(fldDescription) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                              QuoteIdent(fldID) + " = ?",
                          {TValue(int64_t(id))})[0][0]
                    .AsString(),
                description);
    }
  }
}

}   // namespace
