// A user's walk through the list and the work-request pages in Chromium, over
// the real host: paging, a header sort turned round, the sort page's
// direction, a filter and columns chosen on their pages (a filter value the
// field does not take refused, the typing kept); a request viewed,
// edited and saved; a note and a discussion added and an attachment
// downloaded.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/StringList.h"
#include "requests/RequestAttachments.h"
#include "web/WebUtils.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <QJsonArray>
#include <csignal>

namespace fs = std::filesystem;

namespace {

class WebListBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
    // The user owns 45 open requests: three pages of 20 lines.
    const std::string log = QuoteIdent(tblLog), id = QuoteIdent(fldID);
    Folder.Exec("UPDATE " + log + " SET " + QuoteIdent(fldClosed) + " = 0");
    Folder.Exec("UPDATE " + log + " SET " + QuoteIdent(fldOwner) + " = CASE WHEN " + id + " < (SELECT MIN(" + id +
                    ") + 45 FROM " + log + ") THEN ? ELSE ? END",
                {TValue(User()), TValue(Folder.Users[1])});
    Owned = Folder.Rows("SELECT " + id + " FROM " + log + " WHERE " + QuoteIdent(fldOwner) + " = ? ORDER BY " + id,
                        {TValue(User())});
    // The first of them (first in the list too): a title with markup and a
    // copied attachment.
    Walked = Owned.at(0)[0].AsInteger();
    Folder.Exec("UPDATE " + log + " SET " + QuoteIdent(fldTitle) + " = ?, " + QuoteIdent(fldPriority) + " = ?, " +
                    QuoteIdent(fldStatus) + " = ? WHERE " + id + " = ?",
                {TValue("<b>Walk</b> & co"), TValue("1-Critical"), TValue("Open"), TValue(Walked)});
    std::ofstream(Folder.Sub("files") + "/walk notes.txt", std::ios::binary) << "walk bytes\n";
    {
      TSession session("attach");
      TDatabase& database = OpenKestroDatabase(session, "Attach", Folder.Server());
      AddAttachment(database, Walked, Folder.Sub("files") + "/walk notes.txt", false, User());
      session.CloseDatabase("Attach");
    }
    fs::create_symlink(KESTROWEB_PATH, Folder.LibraryFile());
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    Browser = std::make_unique<TWebDriver>();
  }

  const std::string& User() const { return Folder.Users[0]; }

  // Logs the user in through the login frame; the context id.
  std::string LogIn() {
    Browser->Navigate(Host->BaseUrl());
    Browser->SwitchToFrame("main");
    Browser->SendKeys(Browser->FindElement("input[name=UID]"), User());
    Browser->SendKeys(Browser->FindElement("input[name=PWD]"), WebTestPassword);
    Browser->Click(Browser->FindElement("input[type=submit]"));
    EXPECT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=Information]").empty(); }));
    const std::string src = Browser->ElementAttribute(Browser->FindElement("frame[name=Information]"), "src");
    const size_t at = src.find("CTX=");
    return src.substr(at + 4, src.find('&', at) - at - 4);
  }
  // The list frame of the main window.
  void ToList() {
    Browser->SwitchToDefault();
    Browser->SwitchToFrame("main");
    Browser->SwitchToFrame("Information");
  }
  // The request frame of the work window, once it is there.
  void ToWork() {
    Browser->SwitchToDefault();
    EXPECT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("frame[name=information]").empty(); }))
        << Browser->PageSource();
    Browser->SwitchToFrame("information");
  }
  // The text of the current frame once it holds the part (what it holds at
  // the end of the wait otherwise).
  std::string WaitForText(const std::string& part) { return Browser->WaitForText(part); }
  // The request numbers of the list's rows, top to bottom.
  std::vector<std::string> RowIds() { return ColumnTexts(2); }
  // The texts of a column (1 the indicators) of the list's rows.
  std::vector<std::string> ColumnTexts(int column) {
    std::vector<std::string> texts;
    const QJsonValue value = Browser->ExecuteScript(
        "var out = [], n = arguments[0];"
        "document.querySelectorAll('tr').forEach(function (r) {"
        "  if (r.querySelector('a[href^=\"javascript:openWork\"]') && r.cells.length >= n)"
        "    out.push(r.cells[n - 1].innerText.trim());"
        "});"
        "return out;",
        {QJsonValue(column)});
    for (const QJsonValue& item : value.toArray()) texts.push_back(item.toString().toStdString());
    return texts;
  }
  // The labels of the list's column headers.
  std::vector<std::string> HeaderTexts() {
    std::vector<std::string> texts;
    for (const std::string& link : Browser->FindElements("input[name=SORT] ~ a"))
      texts.push_back(Browser->ElementText(link));
    return texts;
  }
  // Follows the pager's link of that text.
  void ClickLinkByText(const std::string& label) {
    for (const std::string& link : Browser->FindElements("a[href*=\"PAGENO=\"]"))
      if (Browser->ElementText(link) == label) {
        Browser->Click(link);
        return;
      }
    ADD_FAILURE() << "No pager link " << label << "\n" << Browser->PageSource();
  }
  void Screenshot(const std::string& name) {
    if (const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR")) {
      Browser->SwitchToDefault();
      Browser->SaveScreenshot(std::string(folder) + "/" + name);
    }
  }

  TWebServerFolder Folder{120};
  std::vector<TValues> Owned;
  int64_t Walked = 0;   // the request viewed and edited
  std::unique_ptr<TWebHostProcess> Host;
  std::unique_ptr<TWebDriver> Browser;
};

}   // namespace

TEST_F(WebListBrowserTest, ListPagesSortFilterAndColumns) {
  const std::string context = LogIn();
  ASSERT_EQ(context.size(), 26u);
  ToList();
  // The user's own open requests, a page of 20 lines.
  std::string text = WaitForText("Viewing");
  EXPECT_TRUE(Holds(text, "Owner Records: 45")) << text;
  EXPECT_TRUE(Holds(text, "45 Records")) << text;
  EXPECT_TRUE(Holds(text, "Viewing 1 to 20")) << text;
  EXPECT_EQ(RowIds().size(), 20u);
  Screenshot("web-list.png");

  // The pager: next, previous and a page by its number.
  const struct {
    const char* Link;
    const char* Range;
    size_t Rows;
  } pages[] = {{"next", "Viewing 21 to 40", 20}, {"previous", "Viewing 1 to 20", 20}, {"3", "Viewing 41 to 45", 5}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.Link);
    ToList();
    ClickLinkByText(page.Link);
    text = WaitForText(page.Range);
    EXPECT_TRUE(Holds(text, page.Range)) << text;
    EXPECT_EQ(RowIds().size(), page.Rows);
  }
  // The last page and the first hold every owned request once.
  std::vector<std::string> seen = RowIds();
  ClickLinkByText("1");
  WaitForText("Viewing 1 to 20");
  ClickLinkByText("2");
  WaitForText("Viewing 21 to 40");
  for (const std::string& id : RowIds()) seen.push_back(id);
  ClickLinkByText("1");
  WaitForText("Viewing 1 to 20");
  for (const std::string& id : RowIds()) seen.push_back(id);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> owned;
  for (const auto& row : Owned) owned.push_back(row[0].AsString());
  std::sort(owned.begin(), owned.end());
  EXPECT_EQ(seen, owned);

  // A header's sort form: the list in title order, from its first page.
  Browser->Click(Browser->FindElement("input[name=SORT][value=\"Title\"] ~ a"));
  text = WaitForText("Sorts: 1");
  EXPECT_TRUE(Holds(text, "Sorts: 1")) << text;
  EXPECT_TRUE(Holds(text, "Viewing 1 to 20")) << text;
  std::vector<std::string> titles = ColumnTexts(3);
  ASSERT_EQ(titles.size(), 20u);
  for (std::string& title : titles) title = LowerCase(title);
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << Browser->PageSource();
  // The same header again: the other way round, its arrow pointing down.
  const auto sortedThisWay = [&](const char* direction) {
    return Browser->WaitFor([&] {
      return !Browser->FindElements(std::string("span.sortmark[title=\"Sorted ") + direction + "\"]").empty();
    });
  };
  Browser->Click(Browser->FindElement("input[name=SORT][value=\"Title\"] ~ a"));
  ASSERT_TRUE(sortedThisWay("descending")) << Browser->PageSource();
  titles = ColumnTexts(3);
  for (std::string& title : titles) title = LowerCase(title);
  EXPECT_TRUE(std::is_sorted(titles.rbegin(), titles.rend())) << Browser->PageSource();
  // The sort page turns it back with its direction button.
  Browser->Click(Browser->FindElement("a.tb[href^=\"sort?\"]"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("#chosen option").empty(); }));
  const std::string chosen = Browser->FindElement("#chosen option");
  EXPECT_EQ(Browser->ElementText(chosen), "Title (descending)");
  Browser->Click(chosen);
  Browser->Click(Browser->FindElement("input[value=\"Ascending / Descending\"]"));
  EXPECT_EQ(Browser->ElementText(chosen), "Title (ascending)");
  Browser->Click(Browser->FindElement("input[type=submit][value=OK]"));
  ASSERT_TRUE(sortedThisWay("ascending")) << Browser->PageSource();
  titles = ColumnTexts(3);
  for (std::string& title : titles) title = LowerCase(title);
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << Browser->PageSource();

  // The filter page: one condition on the priority, the list shrinks to it.
  const auto critical = Folder
                            .Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldOwner) +
                                      " = ? AND " + QuoteIdent(fldPriority) + " = ?",
                                  {TValue(User()), TValue("1-Critical")})[0][0]
                            .AsInteger();
  ASSERT_GT(critical, 0);
  ASSERT_LT(critical, 45);
  Browser->Click(Browser->FindElement("a.tb[href^=\"filter?\"]"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("#conditions").empty(); }));
  // First a date the field does not take: refused by its label, the editor
  // comes again with the text typed in its place.
  Browser->Click(Browser->FindElement("input[value=\"Add condition\"]"));
  Browser->Click(Browser->FindElement("select[name=fld] option[value=\"" + fldOpenDate + "\"]"));
  Browser->ExecuteScript(
      "var r = document.getElementById('conditions').rows[1];"
      "r.querySelector('[name=kind]').value = 'range'; showKind(r);");
  Browser->SendKeys(Browser->FindElement("input[name=start]"), "2027-02-31");
  Browser->SendKeys(Browser->FindElement("input[name=end]"), "2027-03-31");
  Browser->Click(Browser->FindElement("input[type=submit][value=OK]"));
  text = WaitForText("Invalid Value: Open Date");
  EXPECT_TRUE(Holds(text, "Open Date does not take \"2027-02-31\": there is no such date.")) << text;
  const auto typedStart = [&] {
    return Browser->ExecuteScript("var s = document.querySelector('input[name=start]'); return s ? s.value : '';")
        .toString()
        .toStdString();
  };
  EXPECT_TRUE(Browser->WaitFor([&] { return typedStart() == "2027-02-31"; })) << typedStart();
  Browser->ExecuteScript("document.getElementById('conditions').rows[1].remove();");
  Browser->Click(Browser->FindElement("input[value=\"Add condition\"]"));
  Browser->Click(Browser->FindElement("select[name=fld] option[value=\"" + fldPriority + "\"]"));
  Browser->SendKeys(Browser->FindElement("input[name=val]"), "1-Critical");
  // What the editor posts for conditions it was handed: a field it does not
  // offer stays that field, each list value is a field of its own, and the
  // four condition options go in the flags.
  const std::string posted =
      Browser
          ->ExecuteScript("addRow({f: '" + fldDescription +
                              "', v: 'Description', t: '4', i: 1, b: '111101', l: ['a;b', 'c'], s: '', e: ''});"
                              "addRow({f: '" +
                              fldPriority +
                              "', v: 'Priority', t: '3', i: 0, b: '100010', l: [], s: '1', e: '3'});"
                              "var form = document.forms[0]; collect(form);"
                              "var rows = document.getElementById('conditions').rows;"
                              "rows[rows.length - 1].remove(); rows[rows.length - 1].remove();"
                              "return form.returnv.value;",
                          {})
          .toString()
          .toStdString();
  for (const std::string& line : {"rulf0=" + fldPriority + "\nruli0=0\nrulb0=000001\nrull0_0=1-Critical\n",
                                  "rulf1=" + fldDescription + "\nruli1=1\nrulb1=111101\nrull1_0=a;b\nrull1_1=c\n",
                                  "rulf2=" + fldPriority + "\nruli2=0\nrulb2=100010\nruls2=1\nrule2=3"})
    EXPECT_TRUE(Holds(posted, line)) << posted;
  Browser->Click(Browser->FindElement("input[type=submit][value=OK]"));
  text = WaitForText("Filters: 1");
  EXPECT_TRUE(Holds(text, "Filters: 1")) << text;
  EXPECT_TRUE(Holds(text, std::to_string(critical) + " Selected")) << text;
  for (const std::string& priority : ColumnTexts(5)) EXPECT_EQ(priority, "1-Critical");

  // The columns page: one column added, the customer taken away.
  Browser->Click(Browser->FindElement("a.tb[href^=\"columns?\"]"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("#offered option").empty(); }));
  const std::string added = Browser->ElementText(Browser->FindElement("#offered option"));
  Browser->Click(Browser->FindElement("#offered option"));
  Browser->Click(Browser->FindElement("input[value=\">>\"]"));
  for (const std::string& option : Browser->FindElements("#chosen option"))
    if (Browser->ElementText(option) == "Customer") Browser->Click(option);
  Browser->Click(Browser->FindElement("input[value=\"<<\"]"));
  Browser->Click(Browser->FindElement("input[type=submit][value=OK]"));
  text = WaitForText("Viewing");
  const std::vector<std::string> header = HeaderTexts();
  EXPECT_NE(std::find(header.begin(), header.end(), added), header.end()) << added << "\n" << text;
  EXPECT_EQ(std::find(header.begin(), header.end(), "Customer"), header.end()) << text;
  EXPECT_TRUE(Holds(text, "Filters: 1")) << text;

  // The columns page's Defaults: the system's default columns again.
  Browser->Click(Browser->FindElement("a.tb[href^=\"columns?\"]"));
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("#offered option").empty(); }));
  std::vector<std::string> defaults;
  for (const QJsonValue& item : Browser->ExecuteScript("return defaultColumns;", {}).toArray())
    defaults.push_back(item.toString().toStdString());
  ASSERT_FALSE(defaults.empty());
  Browser->Click(Browser->FindElement("input[value=Defaults]"));
  Browser->Click(Browser->FindElement("input[type=submit][value=OK]"));
  text = WaitForText("Viewing");
  std::vector<std::string> shown;
  for (const std::string& label : HeaderTexts())
    if (!label.empty()) shown.push_back(label);
  EXPECT_EQ(shown, defaults) << text;
}

TEST_F(WebListBrowserTest, ViewEditSaveNotesAndAttachment) {
  const std::string context = LogIn();
  ASSERT_EQ(context.size(), 26u);
  ToList();
  std::string text = WaitForText("Viewing");
  // The title's markup is text in the list.
  EXPECT_TRUE(Holds(text, "<b>Walk</b> & co")) << text;
  // The work window opens where the list is (this browser keeps one window),
  // at the size the list opens it with (the user's window size).
  const QJsonArray size = Browser
                              ->ExecuteScript(
                                  "var m = /width=(\\d+),height=(\\d+)/.exec(openWork.toString());"
                                  "return m ? [parseInt(m[1], 10), parseInt(m[2], 10)] : [];")
                              .toArray();
  ASSERT_EQ(size.size(), 2);
  Browser->SetWindowSize(size[0].toInt(), size[1].toInt());
  Browser->ExecuteScript("window.open = function (u) { top.location.href = new URL(u, location.href).href; };");
  bool opened = false;
  for (const std::string& link : Browser->FindElements("a[href^=\"javascript:openWork\"]"))
    if (Browser->ElementText(link) == std::to_string(Walked)) {
      Browser->Click(link);
      opened = true;
      break;
    }
  ASSERT_TRUE(opened) << text;

  // The edit form (the user's default): the title as it is stored, the
  // attachment's link; a new title typed and saved.
  ToWork();
  ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=TITLE_]").empty(); }))
      << Browser->PageSource();
  EXPECT_EQ(Browser->ElementAttribute(Browser->FindElement("input[name=TITLE_]"), "value"), "<b>Walk</b> & co");
  // The form fits that window: no field ends beyond its width, nothing
  // scrolls sideways.
  const QJsonArray cut = Browser
                             ->ExecuteScript(
                                 "var width = document.documentElement.clientWidth, out = [];"
                                 "document.querySelectorAll('input, select, textarea, img').forEach(function (e) {"
                                 "  var r = e.getBoundingClientRect();"
                                 "  if (r.width > 0 && r.right > width + 0.5)"
                                 "    out.push((e.name || e.getAttribute('src')) + ': ' + Math.round(r.right));"
                                 "});"
                                 "var page = document.documentElement.scrollWidth;"
                                 "if (page > width) out.push('the page: ' + page);"
                                 "return out.concat(['width ' + width]);")
                             .toArray();
  std::string cutText;
  for (const QJsonValue& item : cut) cutText += item.toString().toStdString() + "\n";
  EXPECT_EQ(cut.size(), 1) << cutText;
  Screenshot("web-edit-window.png");
  Browser->SetWindowSize(1280, 900);
  ToWork();
  const std::string attachment = Browser->FindElement("a[href^=\"attachment/\"]");
  EXPECT_TRUE(Holds(Browser->ElementText(attachment), "walk notes.txt"));
  const std::string download = Browser->ElementAttribute(attachment, "href");
  const std::string title = "Walked <i>twice</i>";
  Browser->Clear(Browser->FindElement("input[name=TITLE_]"));
  Browser->SendKeys(Browser->FindElement("input[name=TITLE_]"), title);
  Screenshot("web-edit.png");
  ToWork();
  Browser->Click(Browser->FindElement("input[type=submit]"));
  ToWork();
  EXPECT_TRUE(Browser->WaitFor([&] {
    return Browser->ElementAttribute(Browser->FindElement("input[name=TITLE_]"), "value") == title;
  })) << Browser->PageSource();

  // A note and a discussion: the toolbar's buttons give the form a new note
  // of their kind, which the next save writes.
  const struct {
    const char* Kind;
    const char* Text;
  } notes[] = {{"N", "walked note & <text>"}, {"D", "shall we talk?"}};
  for (const auto& note : notes) {
    SCOPED_TRACE(note.Kind);
    // The note fields of the form: the new note is the one not there before.
    const auto noteFields = [&] {
      std::vector<std::string> names;
      const QJsonValue value = Browser->ExecuteScript(
          "var form = document.inputForm, kind = arguments[0], out = [];"
          "if (form) form.querySelectorAll('textarea').forEach(function (a) {"
          "  var t = form.elements[a.name + 'T_'];"
          "  if (t && t.value == kind) out.push(a.name);"
          "});"
          "return out;",
          {QJsonValue(note.Kind)});
      for (const QJsonValue& item : value.toArray()) names.push_back(item.toString().toStdString());
      return names;
    };
    ToWork();
    const std::vector<std::string> before = noteFields();
    Browser->Click(Browser->FindElement(std::string("a.tb[href$='\"") + note.Kind + "\");']"));
    ToWork();
    std::string field;
    Browser->WaitFor([&] {
      for (const std::string& name : noteFields())
        if (std::find(before.begin(), before.end(), name) == before.end()) field = name;
      return !field.empty();
    });
    ASSERT_FALSE(field.empty()) << Browser->PageSource();
    Browser->SendKeys(Browser->FindElement("textarea[name=\"" + field + "\"]"), note.Text);
    Browser->Click(Browser->FindElement("input[type=submit]"));
    ToWork();
    ASSERT_TRUE(Browser->WaitFor([&] { return !Browser->FindElements("input[name=TITLE_]").empty(); }));
  }

  // The view: the saved title and the notes, as text.
  ToWork();
  Browser->Click(Browser->FindElement("a.tb[href*='VIEW']"));
  ToWork();
  text = WaitForText(title);
  EXPECT_TRUE(Holds(text, title)) << text;
  EXPECT_TRUE(Holds(text, "walked note & <text>")) << text;
  EXPECT_TRUE(Holds(text, "shall we talk?")) << text;
  EXPECT_TRUE(Browser->FindElements("input[name=TITLE_]").empty());
  Screenshot("web-view.png");

  // The attachment's link downloads the copied bytes with this context.
  const THttpReply reply = SendHttp("GET", Host->BaseUrl() + download);
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(reply.Body, "walk bytes\n");
  EXPECT_EQ(reply.Header("Content-Disposition"),
            "attachment; filename=\"walk notes.txt\"; filename*=UTF-8''walk%20notes.txt");
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(Holds(reply.ContentType, "text/plain")) << reply.ContentType;

  // The list shows the new title and the discussion's marker on its row.
  Browser->Navigate(Host->BaseUrl() + "tasklist?CTX=" + context + "&TABNO=0&VLD=-1");
  text = WaitForText(title);
  EXPECT_TRUE(Holds(text, title)) << text;
  EXPECT_EQ(Browser
                ->ExecuteScript("var row = null, id = arguments[0];"
                                "document.querySelectorAll('tr').forEach(function (r) {"
                                "  if (r.cells.length > 1 && r.cells[1].innerText.trim() == id) row = r;"
                                "});"
                                "return row ? row.cells[0].innerHTML.indexOf('discuss.gif') >= 0 : false;",
                                {QJsonValue(QString::number(Walked))})
                .toBool(),
            true);

  // What the host wrote: the title, both notes, the discussion marked.
  Host->Stop(SIGTERM);
  const std::string log = QuoteIdent(tblLog), notesTable = QuoteIdent(tblLogCmt);
  const auto stored = Folder.Rows("SELECT " + QuoteIdent(fldTitle) + ", " + QuoteIdent(fldDiscussCmt) + " FROM " + log +
                                      " WHERE " + QuoteIdent(fldID) + " = ?",
                                  {TValue(Walked)});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].AsString(), title);
  EXPECT_NE(stored[0][1].AsInteger(), 0);
  for (const auto& note : notes)
    EXPECT_EQ(Folder
                  .Rows("SELECT COUNT(*) FROM " + notesTable + " WHERE " + QuoteIdent(fldID) + " = ? AND " +
                            QuoteIdent(fldComments) + " LIKE ?",
                        {TValue(Walked), TValue(std::string("%") + note.Text + "%")})[0][0]
                  .AsInteger(),
              1)
        << note.Text;
}
