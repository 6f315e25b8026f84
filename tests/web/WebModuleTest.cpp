// The web module without a host: requests handed to DispatchWebRequest (and
// through the C export), answers read back. Hostile field values never reach
// a page unescaped, changes need a post, every answer carries the security
// headers.
#include "WebPageCalls.h"
#include "WebFixture.h"

#include "data/VeskFileTrace.h"
#include "web/KestroWebApi.h"
#include "web/WebGlobals.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebModuleFrame.h"
#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A start-up outcome set for one test and put back after it.
class TStartupResultScope {
 public:
  // The initialiser list copies the old outcome into FSaved before the body overwrites the shared
  // Web.StartupResult. The destructor then puts it back even when an ASSERT leaves the test early,
  // so later tests in the same process don't inherit the failure.
  explicit TStartupResultScope(const TWKIReturn& result) : FSaved(Web.StartupResult) { Web.StartupResult = result; }
  ~TStartupResultScope() { Web.StartupResult = FSaved; }

 private:
  TWKIReturn FSaved;
};

// Sample context id for tests that open no session. Work request numbers and form tokens are keyed
// to it, so a value made for another id has to be turned down when it arrives with this one.
const std::string Context = "123456789";

}   // namespace

// The list mixes page answers with refusals: the logout post has no token (403) and the last path
// is unknown (404). A header set only on the success path would therefore fail here.
TEST(WebModule, EveryAnswerCarriesTheSecurityHeaders) {
  const std::vector<TWebResponse> answers = {
      Get("/"),
      Get("/login"),
      Get("/logintop"),
      Get("/tablist"),
      Post("/tablist", "UID=a&PWD=b"),
      Get("/tabs", "CTX=" + Context),
      Get("/logout", "CTX=" + Context),
      Post("/logout", "CTX=" + Context),
      Get("/workreq", "CTX=" + Context + "&WRQ=-1"),
      Get("/adminkestro"),
      Get("/no/such/page"),
  };
  for (const TWebResponse& answer : answers) {
    EXPECT_EQ(HeaderValue(answer, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderValue(answer, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(HeaderValue(answer, "Content-Security-Policy"), "frame-ancestors 'self'");
    EXPECT_EQ(HeaderValue(answer, "Cache-Control"), "no-store");
    EXPECT_EQ(answer.ContentType, "text/html; charset=utf-8");
  }
}

TEST(WebModule, AnUnknownPathIsNotFoundWithThePathEscaped) {
  const TWebResponse plain = Get("/nowhere");
  EXPECT_EQ(plain.Status, 404);
  EXPECT_TRUE(Holds(plain.Content, "<strong>Page Not Found</strong>"));
  EXPECT_TRUE(Holds(plain.Content, "var okAction = \"back\";"));
  EXPECT_TRUE(Holds(plain.Content, "/nowhere"));

  // This path has both angle brackets and both kinds of quote. The opening and closing tags are
  // tested apart, so escaping only one of them still fails, and the last check pins the exact
  // form: < becomes &lt;, the double quote &quot; and the single quote &#39;.
  const TWebResponse hostile = Get("/<script>alert(1)</script>\"'");
  EXPECT_EQ(hostile.Status, 404);
  EXPECT_FALSE(Holds(hostile.Content, "<script>alert"));
  EXPECT_FALSE(Holds(hostile.Content, "alert(1)</script>"));
  EXPECT_TRUE(Holds(hostile.Content, "/&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;"));
}

TEST(WebModule, PathsAreMatchedWithoutCaseAndTheEmptyPathIsTheRoot) {
  for (const std::string path : {"/", "", "/LOGIN", "/Login"}) {
    const TWebResponse answer = Get(path);
    EXPECT_EQ(answer.Status, 200) << path;
  }
  EXPECT_TRUE(Holds(Get("").Content, "<frame src=\"login\" name=\"main\">"));
  // Frame sources and form actions on the pages are relative, such as "login". The base address
  // makes the browser resolve them to /kestro/bin/login whether or not the page was asked for with
  // a trailing slash.
  EXPECT_TRUE(Holds(Get("").Content, "<base href=\"/kestro/bin/\">"));
}

// The path is known, so the answer is 200 with an explanation and not a 404. The explanation
// repeats neither the path nor the raw CTX value.
TEST(WebModule, AdministrationIsNotOfferedOverTheWeb) {
  const TWebResponse answer = Get("/adminkestro", "CTX=<b>x</b>");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(Holds(answer.Content, "not available over the web"));
  EXPECT_FALSE(Holds(answer.Content, "/adminkestro"));
  EXPECT_FALSE(Holds(answer.Content, "<b>x"));
}

TEST(WebModule, TheLoginPagesCarryTheirFormsAndFrames) {
  const std::string login = Get("/login").Content;
  EXPECT_TRUE(Holds(login, "<form method=\"post\" action=\"tablist\""));
  EXPECT_TRUE(Holds(login, "name=\"UID\""));
  EXPECT_TRUE(Holds(login, "type=\"password\" name=\"PWD\""));
  EXPECT_TRUE(Holds(login, "User ID must be entered."));
  EXPECT_TRUE(Holds(login, "value=\"   Login   \""));
  EXPECT_TRUE(Holds(login, "value=\"   Clear   \""));

  const std::string top = Get("/logintop").Content;
  EXPECT_TRUE(Holds(top, "../images/kestro-web98.gif"));
  EXPECT_TRUE(Holds(top, "Version&nbsp;1"));
  EXPECT_TRUE(Holds(top, "1.0.1.0"));
  // The request named no context, so the form carries 999999999, the same number the start-up
  // failure page puts into its logout address.
  EXPECT_TRUE(Holds(top, "name=\"CTX\" value=\"999999999\""));
}

TEST(WebModule, ALoginComesOnlyByPost) {
  // A GET shows the login frames again and never reaches the call layer.
  const TWebResponse get = Get("/tablist", "UID=admin&PWD=secret");
  EXPECT_EQ(get.Status, 200);
  EXPECT_TRUE(Holds(get.Content, "<frame src=\"login\" name=\"main\">"));
  EXPECT_FALSE(Holds(get.Content, "Message id:"));
  EXPECT_FALSE(Holds(get.Content, "secret"));

  // A post reaches it (the extension was not started here: the call fails and says why).
  const TWebResponse post = Post("/tablist", "UID=+admin+&PWD=+secret+");
  // The plus signs in the body decode to blanks. Only the major part of the message id (01) is
  // pinned here, so the reason for the failed call may change without breaking the test.
  EXPECT_TRUE(Holds(post.Content, "Message id: 01-"));
  EXPECT_FALSE(Holds(post.Content, "secret"));
}

TEST(WebModule, ALogoutNeedsAPostWithTheContextsFormToken) {
  // The toolbar's link: a page whose form posts the logout with the token.
  const TWebResponse get = Get("/logout", "CTX=" + Context);
  EXPECT_EQ(get.Status, 200);
  EXPECT_TRUE(Holds(get.Content, "<form method=\"post\" action=\"logout\""));
  EXPECT_TRUE(Holds(get.Content, "name=\"FTK\" value=\"" + FormToken(Context) + "\""));
  EXPECT_FALSE(Holds(get.Content, "<frame src=\"login\""));

  struct TCase {
    std::string Body;
    int Status;
  };
  // The refused bodies have no token, an empty one, a made-up one and a genuine one made for
  // another context. The fourth shows that a well-formed token is not enough: it must belong to
  // the CTX posted with it.
  const std::vector<TCase> cases = {
      {"CTX=" + Context, 403},
      {"CTX=" + Context + "&FTK=", 403},
      {"CTX=" + Context + "&FTK=" + std::string(32, '0'), 403},
      {"CTX=" + Context + "&FTK=" + FormToken("987654321"), 403},
      {"CTX=" + Context + "&FTK=" + FormToken(Context), 200},
  };
  for (const TCase& c : cases) {
    const TWebResponse post = Post("/logout", c.Body);
    EXPECT_EQ(post.Status, c.Status) << c.Body;
    // Comparing with a bool checks both directions: the login frames must appear on the 200 answer
    // and must be absent from each 403. The next line does the reverse for the refusal text.
    EXPECT_EQ(Holds(post.Content, "<frame src=\"login\" name=\"main\">"), c.Status == 200) << c.Body;
    EXPECT_EQ(Holds(post.Content, "Logout Refused"), c.Status == 403) << c.Body;
  }
  // A token in the query string does not count: it must come with the form.
  EXPECT_EQ(Post("/logout", "CTX=" + Context, "FTK=" + FormToken(Context)).Status, 403);
}

TEST(WebModule, AStartupFailureIsTheRootPage) {
  TWKIReturn failure;
  // Major 2 and minor 1 come out as message id 02-01, each part padded to two digits. The short
  // text has markup that must be escaped, the long text has line breaks that must survive.
  SetReturn(failure, 2, 1, "Application Exception <x>", "The server folder cannot be read.<br><br>Try again.");
  TStartupResultScope scope(failure);
  const TWebResponse answer = Get("/");
  EXPECT_TRUE(Holds(answer.Content, "Pelmora Kestro-Web Error"));
  EXPECT_TRUE(Holds(answer.Content, "Message id: 02-01"));
  EXPECT_TRUE(Holds(answer.Content, "Application Exception &lt;x&gt;"));
  // The long text is the call layer's HTML and is printed as it is.
  EXPECT_TRUE(Holds(answer.Content, "The server folder cannot be read.<br><br>Try again."));
  // Start-up failed: OK goes back instead of closing the window.
  EXPECT_TRUE(Holds(answer.Content, "if (0 == 1)"));
  // No CTX came with the request, so the OK form falls back to NoContext. Its token must be made
  // for that same value, or the logout post would be refused.
  EXPECT_TRUE(Holds(answer.Content, "action=\"logout?CTX=999999999\""));
  EXPECT_TRUE(Holds(answer.Content, "name=\"FTK\" value=\"" + FormToken(NoContext) + "\""));
}

TEST(WebModule, ResultPages) {
  TWebRequest request;
  TWebResponse response;
  TWebModule1 module(request, response);
  // No request is read in this test, so the context is set by hand. ShowResult builds the logout
  // address and the form token of its page from it.
  module.RequestContext = Context;

  std::string page;
  TWKIReturn expired;
  // Major 4 stands for a lost session. The page then uses its own fixed wording in place of the
  // result's short text, which keeps the context id out of the page.
  SetReturn(expired, 4, 0, "Context ID Not Found: " + Context, "You must login again to continue.");
  module.ShowResult(expired, page);
  EXPECT_TRUE(Holds(page, "Session Expired"));
  EXPECT_TRUE(Holds(page, "Your session has expired."));
  EXPECT_TRUE(Holds(page, "Press OK to log in again."));
  EXPECT_TRUE(Holds(page, "if (1 == 1)"));
  EXPECT_FALSE(Holds(page, "Context ID Not Found"));

  TWKIReturn failed;
  SetReturn(failed, 1, 11, "Work Request Not Found: <7>", "Work Request 7 does not exist.<br>");
  module.ShowResult(failed, page);
  EXPECT_TRUE(Holds(page, "Work Request Not Found: &lt;7&gt;"));
  EXPECT_TRUE(Holds(page, "Work Request 7 does not exist.<br>"));
  EXPECT_TRUE(Holds(page, "Message id: 01-11"));
  EXPECT_TRUE(Holds(page, "value=\"      OK      \""));
  EXPECT_TRUE(Holds(page, "action=\"logout?CTX=" + Context + "\""));
  EXPECT_TRUE(Holds(page, "name=\"FTK\" value=\"" + FormToken(Context) + "\""));

  // A default result is no error: the login frames are shown and the module's context is reset to
  // NoContext. This call has to come after the checks above, which still need the sample context
  // in the address and token.
  module.ShowResult(TWKIReturn{}, page);
  EXPECT_TRUE(Holds(page, "<frame src=\"login\" name=\"main\">"));
  EXPECT_EQ(module.RequestContext, NoContext);

  module.ShowException(std::runtime_error("bad <value>"), " /tasklist<x> ", page);
  EXPECT_TRUE(Holds(page, "Exception Error Encountered"));
  EXPECT_TRUE(Holds(page, "An exception occurred during /tasklist&lt;x&gt;"));
  EXPECT_TRUE(Holds(page, "bad &lt;value&gt;"));
  // With an empty request label the sentence that names the request is replaced by a general one,
  // so the page never ends in "during" with nothing after it.
  module.ShowException(std::runtime_error("x"), "", page);
  EXPECT_TRUE(Holds(page, "An exception error occurred."));

  TWKIErrorHandler bare;
  // The string still holds the previous exception page, so the exact comparison also proves that
  // Show replaces its content and does not append. Only the title is escaped: "T<" becomes
  // "T&lt;", while "one<br>" passes through as HTML.
  bare.Show("T<", "one<br>", page, false, "two");
  EXPECT_EQ(page, "Error<BR>T&lt;<BR>one<br><BR>two<BR>");
}

TEST(WebModule, CaptionText) {
  TWebRequest request;
  TWebResponse response;
  TWebModule1 module(request, response);
  module.FindText = "printer";
  struct TCase {
    int Mode;
    int Number;
    std::string Caption;
  };
  // Number -1 means a new request and 0 means none could be identified. Mode 1 treats both as
  // creating, while modes 3, 4 and 10 turn 0 into "Work Request Not Found". Modes outside 0 to 10
  // give an empty caption.
  const std::vector<TCase> cases = {
      {0, 42, "Pelmora Kestro Login"},
      {1, -1, "Creating New Work Request..."},
      {1, 0, "Creating New Work Request..."},
      {1, 42, "Loading 42..."},
      {2, 42, "Pelmora Kestro-Web"},
      {3, 42, "Work Request 42"},
      {4, 42, "Edit Work Request 42"},
      {5, -1, "New Work Request"},
      {6, 42, "Find Work Requests"},
      {7, 42, "Work Requests Found Matching: printer"},
      {8, 42, "Administer Kestro"},
      {9, 42, "User Options"},
      {10, 42, "Flag Work Request 42"},
      // A link that names no request of this session.
      {3, 0, "Work Request Not Found"},
      {4, 0, "Work Request Not Found"},
      {10, 0, "Work Request Not Found"},
      {11, 42, ""},
      {-1, 42, ""},
  };
  for (const TCase& c : cases) {
    module.RequestNumber = c.Number;
    EXPECT_EQ(module.CaptionText(c.Mode), c.Caption) << c.Mode;
  }
}

TEST(WebModule, WorkFrameModeAgreesWithTheCaptions) {
  struct TCase {
    std::string Dest;
    std::string NoteType;
    int Number;
    int Mode;
  };
  // For editrequest the note type is looked at first: a leading capital F gives 10 even for number
  // -1, so "Flag" counts and "f" does not. Otherwise -1 gives 5 and a real number 4. The workbody
  // page stays at 3 whatever the note type, and an empty destination also gives 3.
  const std::vector<TCase> cases = {
      {"editrequest", "", -1, 5},
      {"editrequest", "", 42, 4},
      {"editrequest", "F", 42, 10},
      {"editrequest", "F", -1, 10},
      {"editrequest", "Flag", 42, 10},
      {"editrequest", "N", 42, 4},
      {"editrequest", "f", 42, 4},
      {"workbody", "", 42, 3},
      {"workbody", "F", 42, 3},
      {"findlist", "", 0, 6},
      {"options", "", 0, 9},
      {"adminkestro", "", 0, 8},
      {"", "", 0, 3},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(WorkFrameMode(c.Dest, c.NoteType, c.Number), c.Mode) << c.Dest << "/" << c.NoteType << "/" << c.Number;
}

TEST(WebModule, TheWorkRequestFrame) {
  struct TCase {
    std::string Query;
    std::string Dest;
    std::string HeaderMode;
    std::string Title;
  };
  // The browser sees work request numbers only in a form keyed to the context. Number 42 encoded
  // for this context reads back as 42 here, but under 987654321 it is no request, which leads to
  // the "Not Found" title.
  const std::string known = EncodeWorkRequestNumber(Context, "42");
  // In the second case the header frame gets mode 10 while the title remains "New Work Request".
  // The window title and the header's mode are thus chosen separately, and a change to one need
  // not move the other.
  const std::vector<TCase> cases = {
      {"CTX=" + Context + "&WRQ=-1", "editrequest", "5", "New Work Request"},
      {"CTX=" + Context + "&WRQ=-1&NOTETYPE=F", "editrequest", "10", "New Work Request"},
      {"CTX=" + Context + "&WRQ=" + known, "workbody", "3", "Work Request 42"},
      // A number keyed to another context is no request at all.
      {"CTX=987654321&WRQ=" + known, "workbody", "3", "Work Request Not Found"},
  };
  for (const TCase& c : cases) {
    const std::string page = Get("/workreq", c.Query).Content;
    EXPECT_TRUE(Holds(page, "<title>" + c.Title + "</title>")) << c.Query;
    EXPECT_TRUE(Holds(page, "&MODE=" + c.HeaderMode + "\" name=\"workheader\"")) << c.Query;
    EXPECT_TRUE(Holds(page, "<frame src=\"" + c.Dest + "?CTX=")) << c.Query;
    // Fields missing from the query are still written into the frame address, with empty values.
    EXPECT_TRUE(Holds(page, "&EDIT=&NEWWRQ=")) << c.Query;
  }
}

TEST(WebModule, TheRequestReaderFillsTheState) {
  TWebRequest request;
  request.Query = "CTX=" + Context +
                  "&TABNO=-2&VLD=pass&PAGENO=x&EDITID=77&WRQ=" + EncodeWorkRequestNumber(Context, "42") +
                  "&NEWWRQ=-1&NOTETYPE=D&MODE=4&POSTREASON=VIEW&FROM=VIEW";
  // ReadRequest takes its values from the parsed fields, so a query set by hand must go through
  // ParseFields first.
  request.ParseFields();
  TWebResponse response;
  TWebModule1 module(request, response);
  module.ReadRequest();
  EXPECT_EQ(module.RequestContext, Context);
  EXPECT_EQ(module.RequestTabNo, -2);
  EXPECT_EQ(module.RequestValid, "pass");
  // PAGENO was "x", which is not a number, so the page falls back to 1. TABNO in contrast accepts
  // a negative number. NEWWRQ is kept twice, as the text "-1" and as the number -1.
  EXPECT_EQ(module.RequestPage, 1);
  EXPECT_EQ(module.RequestEditID, "77");
  EXPECT_EQ(module.RequestNumber, 42);
  EXPECT_EQ(module.RequestNewWRQ, "-1");
  EXPECT_EQ(module.RequestNewNumber, -1);
  EXPECT_EQ(module.RequestNoteType, "D");
  EXPECT_EQ(module.RequestMode, 4);
  EXPECT_EQ(module.RequestPostReason, "VIEW");
  EXPECT_EQ(module.RequestFrom, "VIEW");

  // With no fields at all the defaults show: NoContext, tab 0, page 1 and work request 0. Number 0
  // is what the captions report as not found.
  TWebRequest empty;
  TWebModule1 fresh(empty, response);
  fresh.ReadRequest();
  EXPECT_EQ(fresh.RequestContext, NoContext);
  EXPECT_EQ(fresh.RequestTabNo, 0);
  EXPECT_EQ(fresh.RequestPage, 1);
  EXPECT_EQ(fresh.RequestNumber, 0);
}

TEST(WebModule, HostileFieldsNeverReachAPageRaw) {
  const std::vector<std::string> payloads = {"\"><script>pwn1</script>", "</script><b>pwn2</b>", "q\"q'q\\q",
                                             "javascript:alert('pwn3')"};
  const std::vector<std::string> fields = {"CTX", "WRQ", "NEWWRQ", "FROM", "NOTETYPE", "MODE", "TABNO"};
  const std::vector<std::string> paths = {"/workreq", "/mainheader", "/tabs", "/logout", "/adminkestro", "/x"};
  // Four payloads in seven fields on six paths make 168 requests. Any page added to the module
  // that prints a request field belongs in the list of paths.
  for (const std::string& payload : payloads)
    for (const std::string& field : fields)
      for (const std::string& path : paths) {
        std::string query = "CTX=" + Context + "&WRQ=-1";
        // The fixed fields follow the hostile one, so the page still has a context and a work
        // request to go on with. When the field under test is CTX or WRQ itself, the hostile copy
        // comes first and is the one used.
        query = field + "=" + UrlEncode(payload) + "&" + query;   // the first of a name wins
        const TWebResponse answer = Get(path, query);
        const std::string where = path + "?" + field;
        // Looking for the whole payload catches output with no escaping at all, and is the only
        // check that covers the payload of quotes and a backslash. The four checks after it catch
        // pages that escape just part of a payload.
        EXPECT_FALSE(Holds(answer.Content, payload)) << where;
        EXPECT_FALSE(Holds(answer.Content, "<script>pwn")) << where;
        EXPECT_FALSE(Holds(answer.Content, "</script><b>")) << where;
        EXPECT_FALSE(Holds(answer.Content, "<b>pwn")) << where;
        EXPECT_FALSE(Holds(answer.Content, "'pwn3'")) << where;
      }
}

TEST(WebModule, TabRowsFollowTheTabList) {
  // Each tab is three fields, each ended by a carriage return: label, count and status text. The
  // label loses its outer blanks, the count goes into VLD, and tabs are numbered from 0. Only the
  // first row gets pointer.gif, the rest get pointernot.gif.
  const std::string rows = TabRows(Context, "  Open  \r0\rOpen requests\rMine\r0\rMy 'own' \"list\" <b>\\\r");
  const std::string first =
      "<tr><td class=\"noclass\" valign=\"top\" bgcolor=white><img src=\"../images/pointer.gif\" border=0></TD>"
      "<td bgcolor=\"#C0C0C0\"><A HREF=\"tasklist?CTX=123456789&TABNO=0&VLD=0\" target=\"Information\" "
      "class=\"tabbtn\" title=\"Open\" onclick=\"javascript:gothere(0);\"  onmouseout=\"self.status='';return true\" "
      "onmouseover=\"self.status='Open requests';return true\">Open</A>\n<td width=0></td>";
  // The status text sits in a script string inside an HTML attribute, so it is escaped twice. The
  // browser turns &#39; back into a quote before the script runs, and only the backslash in front
  // keeps it from ending the string. The text's own backslash is doubled for the same reason.
  const std::string second =
      "<tr><td class=\"noclass\" valign=\"top\" bgcolor=white><img src=\"../images/pointernot.gif\" border=0></TD>"
      "<td bgcolor=\"#C0C0C0\"><A HREF=\"tasklist?CTX=123456789&TABNO=1&VLD=0\" target=\"Information\" "
      "class=\"tabbtn\" title=\"Mine\" onclick=\"javascript:gothere(1);\"  onmouseout=\"self.status='';return true\" "
      "onmouseover=\"self.status='My \\&#39;own\\&#39; &quot;list&quot; \\x3cb&gt;\\\\';return true\">Mine</A>\n"
      "<td width=0></td>";
  EXPECT_EQ(rows, first + second);
  EXPECT_EQ(TabCount("a\r0\rt\rb\r0\rt\r"), 2);
  // The second tab lacks its status text, so it is incomplete and not counted.
  EXPECT_EQ(TabCount("a\r0\rt\rb\r0\r"), 1);
  EXPECT_EQ(TabRows(Context, ""), "");

  // Labels, counts and context are escaped for their places.
  const std::string hostile = TabRows("1\"><x", "<i>L</i>\r0\"><y\rt\r");
  // In an address the characters are percent-encoded with lower-case hex digits: the context 1"><x
  // becomes 1%22%3e%3cx. The same label is HTML-escaped in the link text and in the title
  // attribute.
  EXPECT_TRUE(Holds(hostile, "CTX=1%22%3e%3cx&TABNO=0&VLD=0%22%3e%3cy\""));
  EXPECT_TRUE(Holds(hostile, ">&lt;i&gt;L&lt;/i&gt;</A>"));
  EXPECT_TRUE(Holds(hostile, "title=\"&lt;i&gt;L&lt;/i&gt;\""));
}

TEST(WebHttp, FieldsOfTheQueryAndTheForm) {
  // Order and repeats are kept: "a" appears twice. A name without an equals sign gets an empty
  // value, "=v" gets an empty name, and the empty piece between two ampersands is dropped.
  EXPECT_EQ(
      ParseUrlEncoded("a=1&b=x+y%21&c&=v&&a=2"),
      (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "v"}, {"a", "2"}}));
  EXPECT_TRUE(ParseUrlEncoded("").empty());

  TWebRequest request;
  request.Method = "POST";
  request.Query = "a=query&q=1";
  request.Body = "a=form&f=2";
  request.ContentType = "application/x-www-form-urlencoded; charset=UTF-8";
  request.ParseFields();
  // Query fields come before form fields and the first match wins, so the form's "a" is hidden by
  // the query's. Names match without regard to case. Field gives an empty string for an absent
  // name, so only HasField can tell absent from empty.
  EXPECT_EQ(request.Field("a"), "query");
  EXPECT_EQ(request.Field("A"), "query");
  EXPECT_EQ(request.Field("f"), "2");
  EXPECT_EQ(request.Field("none"), "");
  EXPECT_TRUE(request.HasField("f"));
  EXPECT_FALSE(request.HasField("none"));

  // A body is a form only when posted as one.
  for (const auto& [method, type] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "application/x-www-form-urlencoded"}, {"POST", "text/plain"}, {"POST", ""}}) {
    TWebRequest other = request;
    other.Method = method;
    other.ContentType = type;
    // The copy already holds the parsed "f" from the form. This second parse must drop the old
    // fields first, or "f" would still be found.
    other.ParseFields();
    EXPECT_FALSE(other.HasField("f")) << method << " " << type;
  }

  request.Headers["user-agent"] = "test";
  EXPECT_EQ(request.Header("User-Agent"), "test");
  EXPECT_EQ(request.Header("Host"), "");
}

namespace {

// Serves both directions of one call: the extension reads RequestHeaders through the request's
// HostData and fills in the rest through the response's. Status stays 0 if SetStatus is never
// called.
struct THostAnswer {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::map<std::string, std::string> RequestHeaders;
};

const char* HostHeader(const KWRequest* request, const char* name) {
  const auto* answer = static_cast<const THostAnswer*>(request->HostData);
  const auto found = answer->RequestHeaders.find(name);
  // The pointer belongs to the map inside the answer object and lasts as long as that entry does.
  // Lookup is exact, so the keys must be spelled as the extension asks for them; a missing header
  // gives null.
  return found == answer->RequestHeaders.end() ? nullptr : found->second.c_str();
}

THostAnswer CallExtension(const std::string& method, const std::string& path, const std::string& body) {
  THostAnswer answer;
  answer.RequestHeaders["host"] = "localhost";
  // The request only borrows pointers into the caller's strings, which outlive the call below. The
  // body travels with its length, so it may hold any bytes.
  KWRequest request{};
  request.Method = method.c_str();
  request.Path = path.c_str();
  request.Query = "";
  request.ContentType = "application/x-www-form-urlencoded";
  request.Body = body.data();
  request.BodyLength = body.size();
  request.RemoteAddress = "127.0.0.1";
  request.MountPath = "/kestro/bin";
  request.Header = HostHeader;
  request.HostData = &answer;
  KWResponse response{};
  // The callbacks capture nothing, so they can be used as plain C function pointers. Each finds
  // its answer object through HostData instead.
  response.SetStatus = [](KWResponse* r, int status) { static_cast<THostAnswer*>(r->HostData)->Status = status; };
  response.AddHeader = [](KWResponse* r, const char* name, const char* value) {
    static_cast<THostAnswer*>(r->HostData)->Headers.emplace_back(name, value);
  };
  response.Write = [](KWResponse* r, const char* data, size_t length) {
    // Appending lets the extension send a body in several pieces.
    static_cast<THostAnswer*>(r->HostData)->Body.append(data, length);
  };
  response.HostData = &answer;
  // The export's return value must equal the status it reported to the host. A nonfatal check is
  // needed, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(HttpExtensionProc(&request, &response), answer.Status);
  return answer;
}

}   // namespace

TEST(WebExports, ARequestGoesThroughTheHostsCallbacks) {
  // The counter is shared by every test in the process, so only its growth is compared.
  const long before = Web.RequestCount;
  const THostAnswer answer = CallExtension("GET", "/login", "");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(Holds(answer.Body, "action=\"tablist\""));
  EXPECT_EQ(Web.RequestCount, before + 1);
  std::map<std::string, std::string> headers(answer.Headers.begin(), answer.Headers.end());
  // Indexing the map with a missing name yields an empty string, so an absent header shows up as a
  // failed comparison and not as a crash.
  EXPECT_EQ(headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(headers["Cache-Control"], "no-store");
}

TEST(WebExports, ABodyAboveTheLimitIsRefusedUndispatched) {
  const long before = Web.RequestCount;
  const THostAnswer refused = CallExtension("POST", "/tablist", std::string(MaxWebRequestBody + 1, 'a'));
  EXPECT_EQ(refused.Status, 413);
  EXPECT_EQ(Web.RequestCount, before);
  std::map<std::string, std::string> headers(refused.Headers.begin(), refused.Headers.end());
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");

  // The limit is inclusive: a body of exactly MaxWebRequestBody bytes is dispatched and counted,
  // one byte more gets 413 and leaves the counter alone. The 404 comes from the unknown path and
  // proves that dispatch took place.
  const THostAnswer atLimit = CallExtension("POST", "/nowhere", std::string(MaxWebRequestBody, 'a'));
  EXPECT_EQ(atLimit.Status, 404);
  EXPECT_EQ(Web.RequestCount, before + 1);
}

// ---- with a started extension on a demo database ----

namespace {

// The context id of the frame page a login answered with.
std::string FrameContext(const std::string& page) {
  const std::string mark = "tabs?CTX=";
  const size_t start = page.find(mark);
  if (start == std::string::npos) return {};
  const size_t end = page.find('&', start);
  // The id runs from behind the mark to the next ampersand. For "tabs?CTX=123&" found at 0, the
  // ampersand is at 12 and the mark has 9 characters, which leaves 12 - 0 - 9 = 3.
  return page.substr(start + mark.size(), end - start - mark.size());
}

}   // namespace

TEST(WebModuleLogin, ALoginOpensTheFrameWithTheUsersNameAndTabs) {
  TWebServerFolder folder;
  const std::string user = folder.Users[0];
  folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldFirstName) + " = ?, " +
                  QuoteIdent(fldLastName) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
              {TValue("<b>Ann</b>"), TValue("O'Hara \"</strong>"), TValue(user)});
  // The names are changed in the database before the extension starts. Being declared after the
  // folder, the extension is also destroyed first, while its folder still exists.
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcShortText;

  // Blanks around the user id and the password are trimmed; the login sends
  // the browser on to the session's frame by its address.
  const TWebResponse answer =
      Post("/tablist", "UID=" + UrlEncode("  " + user + " ") + "&PWD=" + UrlEncode(std::string(" ") + WebTestPassword));
  EXPECT_EQ(answer.Status, 303);
  const TWebResponse frame = Followed(answer);
  const std::string context = FrameContext(frame.Content);
  ASSERT_FALSE(context.empty()) << frame.Content;
  EXPECT_TRUE(Holds(frame.Content, "<title>Pelmora Kestro 98 Web</title>"));
  EXPECT_TRUE(Holds(frame.Content, "tasklist?CTX=" + context + "&TABNO=0&VLD=pass\" name=\"Information\""));

  const std::string header = Get("/mainheader", "CTX=" + context).Content;
  EXPECT_TRUE(Holds(header, "<strong>&lt;b&gt;Ann&lt;/b&gt; O&#39;Hara &quot;&lt;/strong&gt;&nbsp;</strong>"));
  EXPECT_TRUE(Holds(header, "../images/kestro-web98.gif"));

  TWKIReturn tabs;
  // The call layer is asked directly for the same tab list, so the page can be compared with
  // whatever tabs the demo database gives this user.
  WKITabList(context, tabs);
  ASSERT_EQ(tabs.rcMajor, 0);
  ASSERT_GT(TabCount(tabs.rcValue), 0);
  const std::string tabPage = Get("/tabs", "CTX=" + context).Content;
  EXPECT_TRUE(Holds(tabPage, "var numTabs = " + std::to_string(TabCount(tabs.rcValue)) + ";"));
  EXPECT_TRUE(Holds(tabPage, TabRows(context, tabs.rcValue)));
  EXPECT_TRUE(Holds(tabPage, "mainheader?CTX=" + context));

  // The password never reaches the trace.
  ASSERT_NE(WebTrace(), nullptr);
  std::ifstream traceFile(WebTrace()->FileName());
  const std::string trace((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
  // An empty trace would make the password check below pass without proving anything.
  EXPECT_FALSE(trace.empty());
  EXPECT_FALSE(Holds(trace, WebTestPassword));
  // The module's request lines show the query with the context id shortened.
  std::istringstream lines(trace);
  int requestLines = 0;
  for (std::string line; std::getline(lines, line);)
    if (Holds(line, "Started WebRequest: CTX=")) {
      ++requestLines;
      EXPECT_FALSE(Holds(line, context)) << line;
      EXPECT_TRUE(Holds(line, TraceId(context))) << line;
    }
  // The login post itself is not counted because its query does not start with CTX, and the direct
  // WKITabList call is no web request. Another Get with a context placed above would raise this
  // number.
  EXPECT_EQ(requestLines, 3);   // the frame the login sent the browser on to, the header and the tabs
}

// In the main window OK of an error page logs out, but a refusal's goes back
// to the page with the session kept; an ended session's page takes the
// whole window ("expired") and its OK goes on to the login.
TEST(WebModule, WhatOkDoesOnAnErrorPage) {
  TWebRequest request;
  TWebResponse response;
  TWebModule1 module(request, response);
  module.RequestContext = Context;
  const std::string breakOut = "window.top.location.replace(\"expired\")";
  struct TCase {
    int Major, Minor;
    const char* OkAction;
  };
  // The major code decides here: 1 is a refusal and goes back, 2 logs out and 4 leads to the
  // login. Three different minors under major 1 show that the rule does not hang on one message.
  for (const TCase& c :
       {TCase{1, 9, "back"}, TCase{1, 11, "back"}, TCase{1, 7, "back"}, TCase{2, 13, "logout"}, TCase{4, 0, "login"}}) {
    SCOPED_TRACE(std::to_string(c.Major) + "/" + std::to_string(c.Minor));
    TWKIReturn result;
    SetReturn(result, c.Major, c.Minor, "Title", "Text");
    std::string page;
    module.ShowResult(result, page);
    EXPECT_TRUE(Holds(page, "var okAction = \"" + std::string(c.OkAction) + "\";")) << page;
    EXPECT_TRUE(Holds(page, breakOut));   // the script tests okAction first
  }
  const std::string expired = Get("/expired").Content;
  EXPECT_TRUE(Holds(expired, "Your session has expired."));
  EXPECT_TRUE(Holds(expired, "var okAction = \"login\";"));
}

TEST(WebModuleLogin, FailedLoginsAndGoneSessions) {
  TWebServerFolder folder(0);
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcShortText;

  const std::string wrong = Post("/tablist", "UID=" + UrlEncode(folder.Users[0]) + "&PWD=wrong").Content;
  EXPECT_TRUE(Holds(wrong, "User not registered"));
  EXPECT_TRUE(Holds(wrong, "Message id: 01-04"));
  // Start-up succeeded: OK closes the window (or logs out in the main window).
  EXPECT_TRUE(Holds(wrong, "if (1 == 1)"));

  for (const std::string path : {"/tabs"}) {
    const std::string gone = Get(path, "CTX=111111111").Content;
    EXPECT_TRUE(Holds(gone, "Session Expired")) << path;
    EXPECT_TRUE(Holds(gone, "Your session has expired.")) << path;
  }
}

TEST(WebModuleLogin, OnlyALogoutWithTheFormTokenEndsTheSession) {
  TWebServerFolder folder(0);
  TStartedExtension extension(folder);
  ASSERT_EQ(extension.Result.rcMajor, 0) << extension.Result.rcShortText;
  const std::string context = Login(folder.Users[0]);
  // Asks the call layer whether the context still has a user, so the result does not depend on
  // what a page says.
  const auto alive = [&] {
    TWKIReturn result;
    WKIGetUserFromContext(context, result);
    return result.rcMajor == 0;
  };

  for (const std::string& body : {"CTX=" + context, "CTX=" + context + "&FTK=" + FormToken("222222222")}) {
    EXPECT_EQ(Post("/logout", body).Status, 403) << body;
    EXPECT_TRUE(alive()) << body;
  }
  // Even the right token ends nothing when it comes by GET: the answer is the confirming form,
  // with status 200. The status alone would look like a logout, hence the check that follows.
  EXPECT_EQ(Get("/logout", "CTX=" + context + "&FTK=" + FormToken(context)).Status, 200);
  EXPECT_TRUE(alive());

  // The accepted logout has to be last, since all the steps above need the session alive.
  const TWebResponse done = Post("/logout", "CTX=" + context + "&FTK=" + FormToken(context));
  EXPECT_EQ(done.Status, 200);
  EXPECT_TRUE(Holds(done.Content, "<frame src=\"login\" name=\"main\">"));
  EXPECT_FALSE(alive());
  // The browser is told to forget the session's pages, those kept for Back too.
  EXPECT_EQ(HeaderValue(done, "Clear-Site-Data"), "\"cache\"");
}

// A page asked for by GET reloads itself when the browser shows it again
// from its memory (Back); a posted page does not (it would post again).
TEST(WebModule, PagesOfAGetReloadWhenShownAgainFromTheBrowsersMemory) {
  const std::string reload = "if (e.persisted) location.reload();";
  for (const TWebResponse& answer : {Get("/"), Get("/login"), Get("/tabs", "CTX=" + Context)}) {
    const size_t head = answer.Content.find("<head>");
    // Passing npos to substr would throw, so the test must stop here if the page has no head.
    ASSERT_NE(head, std::string::npos);
    // The window of 200 characters requires the script near the start of the head, not merely
    // somewhere on the page.
    EXPECT_TRUE(Holds(answer.Content.substr(head, 200), reload)) << answer.Content.substr(0, 300);
  }
  EXPECT_FALSE(Holds(Post("/tablist", "UID=a&PWD=b").Content, reload));
}
