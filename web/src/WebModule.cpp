// The web module: a request's path picks a handler from WebActions; the
// handler reads the fields, calls the web-interface layer and answers with a
// page made from a template. Every request runs on its own TWebModule1, made
// here and gone when the answer is built, between BeforeDispatch (state reset,
// trace, the OneStream lock) and AfterDispatch (trace, unlock, count).
// Changes come only by POST: the login from the login form, the logout with
// the context's form token.
#include "web/WebMailNews.h"
#include "web/WebModule.h"
#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

#include "PageTemplates.h"
#include "data/StringList.h"
#include "data/VeskUtil.h"
#include "engine/Types.h"
#include "web/WebGlobals.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include <charconv>
#include <cstdio>
#include <shared_mutex>
#include <stdexcept>

namespace {

// The handlers by path (compared without case); later pages add their rows.
const TWebAction WebActions[] = {
    {"/", &TWebModule1::RootAction},
    {"", &TWebModule1::RootAction},
    {"/login", &TWebModule1::LoginAction},
    {"/logintop", &TWebModule1::LoginTopAction},
    {"/tablist", &TWebModule1::TabListAction},
    {"/tabs", &TWebModule1::TabsAction},
    {"/mainheader", &TWebModule1::MainHeaderAction},
    {"/logout", &TWebModule1::LogoutAction},
    {"/workreq", &TWebModule1::WorkRequestAction},
    {"/adminkestro", &TWebModule1::AdminKestroAction},
    {"/expired", &TWebModule1::ExpiredAction},
};

// The pages beyond the frame (WebPages.h).
const TWebPageAction PageActions[] = {
    {"/tasklist", TaskListPage},
    {"/sort", SortPage},
    {"/columns", ColumnsPage},
    {"/groupchange", GroupChangePage},
    {"/quicksort", QuickSortPage},
    {"/filter", FilterPage},
    {"/filterapply", FilterApplyPage},
    {"/getcombovalues", ComboValuesPage},
    {"/workbody", WorkBodyPage},
    {"/workheader", WorkHeaderPage},
    {"/editrequest", EditRequestPage},
    {"/applyedit", ApplyEditPage},
    {"/close", ClosePage},
    {"/flag", FlagPage},
    {"/flagapply", FlagApplyPage},
    {"/attachment", AttachmentPage},
    {"/keepalive", KeepAlivePage},
    {"/keptlogin", KeptLoginPage},
    {"/find", FindPage},
    {"/findlist", FindListPage},
    {"/applyfind", ApplyFindPage},
    {"/tabchange", TabChangePage},
    {"/tabchangeapply", TabChangeApplyPage},
    {"/options", OptionsPage},
    {"/optionsapply", OptionsApplyPage},
    {"/admin", AdminPage},
    {"/calendar", CalendarPage},
    {"/help", HelpPage},
};

constexpr const char* HeaderPictureHtml =
    "<img src=\"../images/kestro-web98.gif\" alt=\"Kestro-Web\" width=\"197\" height=\"30\">";

int ToInt(const std::string& text, int fallback) {
  const std::string trimmed = TrimBlanksAndLineBreaks(text);
  int value = 0;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return fallback;
  return value;
}

// What the trace may show of a path or a value: no control characters, not too long.
std::string TraceText(const std::string& text) {
  std::string shown = TraceUser(text);
  if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
  return shown;
}

// The query for the trace: context ids shortened, tokens and passwords left out.
std::string TraceQuery(const TWebRequest& request) {
  std::string text;
  for (const auto& [name, value] : request.QueryFields) {
    if (!text.empty()) text += '&';
    text += TraceText(name) + '=';
    if (SameText(name, "CTX"))
      text += TraceText(TraceId(value));
    else if (SameText(name, "PWD") || SameText(name, "FTK"))
      text += "***";
    else
      text += TraceText(value);
  }
  return text;
}

// The start-up outcome as start-up left it.
TWKIReturn StartupOutcome() {
  if (Web.StartupLock) {
    std::shared_lock<std::shared_mutex> guard(*Web.StartupLock);
    return Web.StartupResult;
  }
  return Web.StartupResult;
}

std::string MessageId(const TWKIReturn& result) {
  char text[64];
  std::snprintf(text, sizeof text, "Message id: %02d-%02d", result.rcMajor, result.rcMinor);
  return text;
}

}   // namespace

// ---- the error handler ----

void TWKIErrorHandler::Clear() {
  Title.clear();
  Text1.clear();
  Text2.clear();
  HeaderHtml.clear();
  OkPage.clear();
}

void TWKIErrorHandler::Show(const std::string& title, const std::string& text1, std::string& page, bool closeFlag,
                            const std::string& text2, TOkAction okAction) {
  Title = title;
  Text1 = text1;
  Text2 = text2;
  CloseFlag = closeFlag;
  OkAction = okAction;
  if (Producer)
    page = Producer(*this);
  else
    page = "Error<BR>" + HtmlEscape(Title) + "<BR>" + Text1 + "<BR>" + Text2 + "<BR>";
}

// ---- helpers of the pages ----

std::string TabRows(const std::string& contextId, const std::string& tabListText) {
  const std::vector<std::string> values = SplitLines(tabListText);
  const std::string context = UrlEncode(contextId);
  std::string rows;
  for (size_t i = 0; i + 2 < values.size(); i += 3) {
    const std::string number = std::to_string(i / 3);
    rows += "<tr><td class=\"noclass\" valign=\"top\" bgcolor=white>";
    rows += i == 0 ? "<img src=\"../images/pointer.gif\" border=0></TD>"
                   : "<img src=\"../images/pointernot.gif\" border=0></TD>";
    rows += "<td bgcolor=\"#C0C0C0\"><A HREF=\"tasklist?CTX=" + context + "&TABNO=" + number +
            "&VLD=" + UrlEncode(values[i + 1]);
    rows +=
        "\" target=\"Information\" class=\"tabbtn\" title=\"" + HtmlEscape(TrimBlanksAndLineBreaks(values[i])) + "\"";
    rows += " onclick=\"javascript:gothere(" + number + ");\" ";
    rows += " onmouseout=\"self.status='';return true\"";
    // A script string inside an HTML attribute: escaped for the script, then for the attribute.
    rows += " onmouseover=\"self.status='" + HtmlEscape(ScriptEscape(values[i + 2], '\''));
    rows += "';return true\">";
    rows += HtmlEscape(TrimBlanksAndLineBreaks(values[i]));
    rows += "</A>\n";
    rows += "<td width=0></td>";
  }
  return rows;
}

int TabCount(const std::string& tabListText) { return int(SplitLines(tabListText).size() / 3); }

namespace {

// The body of a header page, to stand at the top of another page.
std::string HeaderPageBody(const std::string& page) {
  const size_t body = page.find("<body");
  const size_t start = body == std::string::npos ? body : page.find('>', body);
  const size_t end = page.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return page.substr(start + 1, end - start - 1);
}

}   // namespace

std::string WorkHeaderBar(TWebModule1& module) {
  const std::string body = HeaderPageBody(
      ProducePage(WorkHeaderPageTemplate, [&module](const std::string& tag) { return module.HeaderTag(tag); }));
  if (body.empty()) return {};
  return "<div class=\"workheaderbar\" style=\"background:#336699;margin:-8px -8px 8px -8px\">" + body + "</div>\n";
}

std::string SiteHeaderBar(TWebModule1& module) {
  const std::string picture = module.HeaderPicture;
  module.HeaderPicture = HeaderPictureHtml;
  std::string body = HeaderPageBody(
      ProducePage(HeaderPageTemplate, [&module](const std::string& tag) { return module.HeaderTag(tag); }));
  module.HeaderPicture = picture;
  if (body.empty()) return {};
  // Its pictures from where the page stands (a path below the mount is deeper).
  body = ReplaceAll(body, "src=\"../images/", "src=\"" + HtmlEscape(module.ExtraDots) + "../images/");
  return "<div id=\"siteheaderbar\" style=\"background:#336699;margin:-8px -8px 8px -8px\">" + body +
         "</div>\n<script type=\"text/javascript\">\n"
         "if (window.top != window.self) {\n"
         "  var siteBar = document.getElementById(\"siteheaderbar\");\n"
         "  if (siteBar) siteBar.parentNode.removeChild(siteBar);\n"
         "}\n</script>\n";
}

int WorkFrameMode(const std::string& pageDest, const std::string& noteType, int requestNumber) {
  if (pageDest == "findlist") return 6;
  if (pageDest == "options") return 9;
  if (pageDest == "adminkestro") return 8;
  if (pageDest != "editrequest") return 3;
  if (!noteType.empty() && noteType[0] == 'F') return 10;
  return requestNumber == -1 ? 5 : 4;
}

void AddSecurityHeaders(TWebResponse& response) {
  static const std::pair<const char*, const char*> headers[] = {
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", "frame-ancestors 'self'"},
      {"Cache-Control", "no-store"},
  };
  for (const auto& [name, value] : headers) {
    bool present = false;
    for (const auto& header : response.Headers)
      if (SameText(header.first, name)) present = true;
    if (!present) response.AddHeader(name, value);
  }
}

// A page the browser keeps in memory for its Back button (with its frames)
// and shows again without asking: after a logout that would be the last
// user's list. A page asked for by GET reloads itself from the server when
// shown from that memory; the server then answers for the session as it is
// now. (A posted page is not reloaded: that would post its form again.)
void AddBackNavigationGuard(const TWebRequest& request, TWebResponse& response) {
  static const std::string guard =
      "<script type=\"text/javascript\">window.addEventListener(\"pageshow\", function (e) { if (e.persisted) "
      "location.reload(); });</script>";
  if (request.Method != "GET" || response.ContentType.rfind("text/html", 0) != 0) return;
  const size_t head = LowerCase(response.Content.substr(0, 512)).find("<head>");
  if (head == std::string::npos) return;
  response.Content.insert(head + 6, guard);
}

// ---- the module ----

TWebModule1::TWebModule1(const TWebRequest& request, TWebResponse& response) : Request(request), Response(response) {
  Trace("-------------- WebModule Create!!", 2);
  ErrorHandler.Producer = [this](const TWKIErrorHandler&) {
    return ProducePage(ErrorPageTemplate, [this](const std::string& tag) { return ErrorTag(tag); });
  };
  ResetRequest();
}

void TWebModule1::ResetRequest() {
  Trace("*Initialize Variables", 2);
  ErrorHandler.Clear();
  RequestContext = NoContext;
  VersionText = ExtensionVersion();
  RequestTabNo = 0;
  RequestValid.clear();
  RequestPage = 1;
  RequestEditID.clear();
  RequestWRQ.clear();
  RequestNumber = 0;
  RequestNewWRQ.clear();
  RequestNewNumber = 0;
  RequestNoteType.clear();
  RequestMode = 0;
  RequestPostReason.clear();
  RequestFrom.clear();
  PageDest.clear();
  RefreshOpener = false;
  StayInEdit = false;
  JustSaved = false;
  MailNews.clear();
  SavedNothing = false;
  HeaderPicture.clear();
  FindText.clear();
  ExtraDots.clear();
  ClearReturn(LastReturn);
  UserSettings = TWKIUserSettings{};
  ToolbarMask.reset();
  ToolbarHtml.clear();
  OpenFuncs.clear();
  NewFunc.clear();
  StdFuncs.clear();
  FTabValues.clear();
}

void TWebModule1::ReadRequest() {
  RequestContext = Request.Field("CTX");
  if (RequestContext.empty()) RequestContext = NoContext;
  RequestTabNo = ToInt(Request.Field("TABNO"), 0);
  RequestValid = Request.Field("VLD");
  RequestPage = ToInt(Request.Field("PAGENO"), 1);
  RequestEditID = Request.Field("EDITID");
  RequestWRQ = Request.Field("WRQ");
  RequestNumber = RequestWRQ.empty() ? 0 : ToInt(DecodeWorkRequestNumber(RequestContext, RequestWRQ), 0);
  RequestNewWRQ = Request.Field("NEWWRQ");
  RequestNewNumber = RequestNewWRQ.empty() ? 0 : ToInt(DecodeWorkRequestNumber(RequestContext, RequestNewWRQ), 0);
  RequestNoteType = Request.Field("NOTETYPE");
  RequestMode = ToInt(Request.Field("MODE"), 0);
  RequestPostReason = Request.Field("POSTREASON");
  RequestFrom = Request.Field("FROM");
}

std::string TWebModule1::FormField(const std::string& name) const {
  for (const auto& [fieldName, value] : Request.ContentFields)
    if (SameText(fieldName, name.c_str())) return value;
  return {};
}

bool TWebModule1::PostedWithToken() const {
  return Request.IsPost() && RequestContext != NoContext && CheckFormToken(RequestContext, FormField("FTK"));
}

void TWebModule1::ShowResult(const TWKIReturn& result, std::string& page) {
  if (result.rcMajor == 4) {
    ShowSessionExpired(page, result.rcMinor == 23);
  } else if (result.rcMajor != 0) {
    const bool started = Web.Started && !StartupOutcome().Failed();
    // A refusal, or a tab, request or attachment that is not there, leaves
    // the session as it was: OK goes back to the page.
    // So does a database held by the maintenance or another program.
    const bool refusal = result.rcMajor == 1 && (result.rcMinor == 9 || result.rcMinor == 7 || result.rcMinor == 11 ||
                                                 result.rcMinor == 20 || result.rcMinor == 25);
    ErrorHandler.Show(result.rcShortText, result.rcLongText, page, started, MessageId(result),
                      refusal ? TWKIErrorHandler::okBack : TWKIErrorHandler::okLogout);
  } else {
    RequestContext = NoContext;
    page = ProducePage(LoginMainTemplate, [this](const std::string& tag) { return HeaderTag(tag); });
  }
}

void TWebModule1::AnswerResult(const TWKIReturn& result) {
  std::string page;
  ShowResult(result, page);
  Answer(page);
}

void TWebModule1::ShowSessionExpired(std::string& page, bool accessWithdrawn) {
  AccessWithdrawn = accessWithdrawn;
  if (ErrorHandler.HeaderHtml.empty()) {
    // The site's bar, without a user: the session is gone.
    const std::string context = RequestContext;
    RequestContext = NoContext;
    ErrorHandler.HeaderHtml = SiteHeaderBar(*this);
    RequestContext = context;
  }
  if (accessWithdrawn)
    ErrorHandler.Show("No Access",
                      "Your access to KestroWeb has been withdrawn, and your session has ended. Contact your Kestro "
                      "administrator.",
                      page, true, {}, TWKIErrorHandler::okLogin);
  else
    ErrorHandler.Show("Session Expired", "Your session has expired. Press OK to log in again.", page, true, {},
                      TWKIErrorHandler::okLogin);
}

bool TWebModule1::IsLiveSession(const std::string& contextId) {
  if (contextId.empty() || contextId == NoContext) return false;
  TWKIReturn user;
  WKIGetUserFromContext(contextId, user);
  return !user.Failed();
}

void TWebModule1::AnswerNotFound(const std::string& title, const std::string& textHtml) {
  std::string page;
  TWKIReturn user;
  if (RequestContext != NoContext) WKIGetUserFromContext(RequestContext, user);
  if (RequestContext == NoContext || user.rcMajor == 4) {
    // No session of this id lives (a made-up id, or one that ended): it
    // does not go on.
    ShowSessionExpired(page, user.rcMajor == 4 && user.rcMinor == 23);
    Answer(page);
    return;
  }
  if (ErrorHandler.HeaderHtml.empty()) ErrorHandler.HeaderHtml = SiteHeaderBar(*this);
  ErrorHandler.Show(title, textHtml + " Your session goes on: press OK to go back.", page, true, {},
                    TWKIErrorHandler::okBack);
  Answer(page, 404);
}

void TWebModule1::ShowException(const std::exception& e, const std::string& path, std::string& page) {
  if (IsDatabaseHeldError(e)) {
    // Not a fault of the page: the database is held for a while.
    TWKIReturn held;
    SetDatabaseHeld(held);
    ShowResult(held, page);
    return;
  }
  const std::string shownPath = TrimBlanksAndLineBreaks(path);
  Trace(TraceText(shownPath) + "Exception: " + TraceText(e.what()), 0);
  const std::string text1 =
      shownPath.empty() ? "An exception error occurred." : "An exception occurred during " + HtmlEscape(shownPath);
  ErrorHandler.Show("Exception Error Encountered", text1, page, true, HtmlEscape(e.what()));
}

std::string TWebModule1::CaptionText(int mode) const {
  // A link whose request number does not decode names no request: its
  // window is headed by what its page says, never by a request "0".
  if (RequestNumber == 0 && (mode == 3 || mode == 4 || mode == 10)) return "Work Request Not Found";
  const std::string number = std::to_string(RequestNumber);
  switch (mode) {
    case 0:
      return "Pelmora Kestro Login";
    case 1:
      return RequestNumber < 1 ? "Creating New Work Request..." : "Loading " + number + "...";
    case 2:
      return "Pelmora Kestro-Web";
    case 3:
      return "Work Request " + number;
    case 4:
      return "Edit Work Request " + number;
    case 5:
      return "New Work Request";
    case 6:
      return "Find Work Requests";
    case 7:
      return "Work Requests Found Matching: " + FindText;
    case 8:
      return "Administer Kestro";
    case 9:
      return "User Options";
    case 10:
      return "Flag Work Request " + number;
    default:
      return {};
  }
}

// ---- tag handlers ----

std::string TWebModule1::HeaderTag(const std::string& tag) {
  if (tag == "REQUEST") return UrlEncode(RequestWRQ);
  if (tag == "MODE") return std::to_string(RequestMode);
  if (tag == "PANEL2") return HeaderPicture;
  if (tag == "TITLE") return HtmlEscape(CaptionText(RequestMode));
  if (tag == "VERSION") return HtmlEscape(VersionText);
  if (tag == "PRODTYPE") return Web.UseSQL ? "SQL" : "Version&nbsp;1";
  if (tag == "CONTEXT") return UrlEncode(RequestContext);
  if (tag == "LOGIN") {
    if (RequestContext == NoContext) return {};
    TWKIReturn user;
    WKIGetUserFromContext(RequestContext, user);
    if (user.Failed()) return {};
    return "<img src=\"../images/people.gif\" alt=\"people.gif (163 bytes)\"\ralign=\"top\" width=\"18\" "
           "height=\"18\"> <font color=\"#FFFFFF\" \rsize=\"1\" face=\"verdana,arial,helvetica\"><strong>" +
           HtmlEscape(user.rcLongText) + "&nbsp;</strong></font>";
  }
  if (tag == "HEADERFRAME")
    return RequestContext == NoContext ? "logintop" : "mainheader?CTX=" + UrlEncode(RequestContext);
  if (tag == "MAINFRAME") return RequestContext == NoContext ? "login" : "tablist?CTX=" + UrlEncode(RequestContext);
  if (tag == "BASE") {
    // The login frames' links are relative to the mount path, also when the
    // mount itself was asked for without its trailing "/".
    const std::string& mount = Request.MountPath;
    if (mount.empty() || mount[0] != '/' || mount.rfind("//", 0) == 0) return {};
    return "<base href=\"" + HtmlEscape(mount.back() == '/' ? mount : mount + "/") + "\">";
  }
  return {};
}

std::string TWebModule1::MainFrameTag(const std::string& tag) {
  if (tag == "MODULENAME") return HtmlEscape(Web.ModuleName);
  if (tag == "CONTEXT") return UrlEncode(RequestContext);
  if (tag == "TABNO") return std::to_string(RequestTabNo);
  // The page beside the tabs: the tab's list.
  if (tag == "LISTPAGE")
    return "tasklist?CTX=" + UrlEncode(RequestContext) + "&TABNO=" + std::to_string(RequestTabNo) + "&VLD=pass";
  return {};
}

std::string TWebModule1::TabsTag(const std::string& tag) {
  if (tag == "NUMTABS") return std::to_string(TabCount(FTabValues));
  if (tag == "TABSHERE") return TabRows(RequestContext, FTabValues);
  return MainFrameTag(tag);
}

std::string TWebModule1::WorkFrameTag(const std::string& tag) {
  if (tag == "CONTEXT") return UrlEncode(RequestContext);
  if (tag == "TABNO") return std::to_string(RequestTabNo);
  if (tag == "REQUEST") return UrlEncode(RequestWRQ);
  if (tag == "NEWWRQ") return UrlEncode(RequestNewWRQ);
  if (tag == "FROM") return UrlEncode(RequestFrom);
  if (tag == "NOTETYPE") return UrlEncode(RequestNoteType);
  if (tag == "TITLE") {
    Trace("&&& Get titleString: mode=" + std::to_string(RequestMode), 2);
    return HtmlEscape(CaptionText(RequestMode));
  }
  if (tag == "DEST") return UrlEncode(PageDest);
  if (tag == "SAVED") return !JustSaved ? "" : SavedNothing ? "&SAVED=0" : "&SAVED=1";
  if (tag == "KEPT") return Request.Field("KEPT") == "1" ? "&KEPT=1" : "";
  if (tag == "DOREFRESH") {
    if (!RefreshOpener) return {};
    Trace("RefreshOpener Added to WorkRequest Header", 2);
    return "refreshOpener();";
  }
  // The administrator's frame shows the options body under its own mode.
  if (tag == "MODE")
    return std::to_string(PageDest == "options" && RequestMode == 8
                              ? 8
                              : WorkFrameMode(PageDest, RequestNoteType, RequestNumber));
  return {};
}

std::string TWebModule1::SavedNote() const {
  const std::string saved = Request.Field("SAVED");
  if (saved != "1" && saved != "0") return MailNewsHtml(MailNews);
  // Unobtrusive: in a corner, gone after a few seconds.
  return std::string("<div id=\"savednote\" class=\"savednote\" role=\"status\">") +
         (saved == "1" ? "Saved" : "Nothing was changed") +
         "</div>\n"
         "<script type=\"text/javascript\">\n"
         "setTimeout(function () { var n = document.getElementById(\"savednote\"); if (n) n.style.display = \"none\"; "
         "}, 4000);\n"
         "</script>\n" +
         MailNewsHtml(MailNews);
}

std::string TWebModule1::WorkReportTag(const std::string& tag) {
  if (tag == "WHOLETHING") return LastReturn.rcValue;   // the request as HTML, made by the call layer
  if (tag == "SAVEDNOTE") return SavedNote();
  if (tag == "TOOLBAR") return ToolbarHtml;
  if (tag == "NEWADMIN")
    return "function newadmin(page) {\nwindow.open(\"admin?CTX=" + UrlEncode(RequestContext) +
           "&ADMIN=\" + page ,\"AdminKestro\",\n\"status,resizable,width=550,height=560\");\n}\n";
  if (tag == "OPENFUNCS") return OpenFuncs;
  if (tag == "NEWFUNC") return NewFunc;
  if (tag == "STDFUNCS") return StdFuncs;
  return {};
}

std::string TWebModule1::ErrorTag(const std::string& tag) {
  if (tag == "TITLE") return HtmlEscape(ErrorHandler.Title);
  if (tag == "HEADERBAR") return ErrorHandler.HeaderHtml;
  if (tag == "TEXT1") return ErrorHandler.Text1;
  if (tag == "TEXT2") return ErrorHandler.Text2;
  if (tag == "BTN1") return "      OK      ";
  if (tag == "CLOSE") return ErrorHandler.CloseFlag ? "1" : "0";
  if (tag == "EXTRADOTS") return HtmlEscape(ExtraDots);
  if (tag == "BTN1ACT") return "logout?CTX=" + UrlEncode(RequestContext);
  if (tag == "OKACTION")
    return ErrorHandler.OkAction == TWKIErrorHandler::okBack    ? "back"
           : ErrorHandler.OkAction == TWKIErrorHandler::okLogin ? "login"
                                                                 : "logout";
  if (tag == "FTK") return FormToken(RequestContext);
  if (tag == "OKPAGE") return ScriptEscape(ErrorHandler.OkPage, '"');
  if (tag == "EXPIREDWHY") return AccessWithdrawn ? "?WHY=access" : "";
  return {};
}

void TWebModule1::Answer(const std::string& page, int status) {
  Response.Status = status;
  Response.Content = page;
  Response.Sent = true;
}

void TWebModule1::AnswerRedirect(const std::string& address) {
  Response.AddHeader("Location", address);
  Answer(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Pelmora "
      "Kestro-Web</title>\n</head>\n<body>\n<a href=\"" +
          HtmlEscape(address) + "\">Continue</a>\n</body>\n</html>\n",
      303);
}

std::string TWebModule1::WorkRequestAddress() const {
  std::string address = "workreq?CTX=" + UrlEncode(RequestContext) + "&WRQ=" + UrlEncode(RequestWRQ);
  if (RequestTabNo != 0) address += "&TABNO=" + std::to_string(RequestTabNo);
  const std::pair<const char*, const std::string*> values[] = {{"NEWWRQ", &RequestNewWRQ},
                                                               {"NOTETYPE", &RequestNoteType},
                                                               {"FROM", &RequestFrom},
                                                               {"POSTREASON", &RequestPostReason}};
  for (const auto& [name, value] : values)
    if (!value->empty()) address += std::string("&") + name + "=" + UrlEncode(*value);
  if (StayInEdit) address += "&EDIT=Y";
  if (JustSaved) address += SavedNothing ? "&SAVED=0" : "&SAVED=1";
  if (RefreshOpener) address += "&REFRESH=1";
  return address;
}

// ---- page handlers ----

void TWebModule1::RootAction() {
  RequestContext = NoContext;
  const TWKIReturn startup = StartupOutcome();
  std::string page;
  if (startup.Failed()) {
    Trace("Start-up failed: " + TraceText(startup.rcShortText), 0);
    TraceReturn(startup);
    ShowResult(startup, page);
  } else {
    // With the id of a live session: that session's main window (the way
    // back into it from a page that had nothing to go back to); else the login.
    if (const std::string context = Request.Field("CTX"); IsLiveSession(context)) RequestContext = context;
    page = ProducePage(LoginMainTemplate, [this](const std::string& tag) { return HeaderTag(tag); });
  }
  Answer(page);
}

void TWebModule1::ExpiredAction() {
  RequestContext = NoContext;
  std::string page;
  ShowSessionExpired(page, Request.Field("WHY") == "access");
  Answer(page);
}

void TWebModule1::LoginAction() {
  Answer(ProducePage(LoginPageTemplate, [this](const std::string& tag) { return HeaderTag(tag); }));
}

void TWebModule1::LoginTopAction() {
  RequestMode = 0;
  HeaderPicture = HeaderPictureHtml;
  Answer(ProducePage(HeaderPageTemplate, [this](const std::string& tag) { return HeaderTag(tag); }));
}

void TWebModule1::TabListAction() {
  if (!Request.IsPost()) {
    // A login comes only from the login form's post; a live session's own
    // main window asks for its tabs and list so.
    if (const std::string context = Request.Field("CTX"); IsLiveSession(context)) {
      RequestContext = context;
      RequestTabNo = 0;
      Answer(ProducePage(MainFrameTemplate, [this](const std::string& tag) { return MainFrameTag(tag); }));
      return;
    }
    Answer(ProducePage(LoginMainTemplate, [this](const std::string& tag) { return HeaderTag(tag); }));
    return;
  }
  RequestMode = 2;
  const std::string userId = TrimBlanksAndLineBreaks(FormField("UID"));
  const std::string password = TrimBlanksAndLineBreaks(FormField("PWD"));
  TWKIReturn result;
  WKICreateContext(userId, password, result, Request.RemoteAddress);
  LastReturn = result;
  if (result.Failed()) {
    std::string page;
    ShowResult(result, page);
    Answer(page);
    return;
  }
  // The session's main frame by its address, not as the answer of the
  // post: the frame the login made is then a page the browser may load again
  // (Back, a reload, a window brought back), never the login sent again.
  AnswerRedirect("tablist?CTX=" + UrlEncode(result.rcValue));
}

void TWebModule1::TabsAction() {
  ReadRequest();
  TWKIReturn result;
  WKITabList(RequestContext, result);
  LastReturn = result;
  if (result.Failed()) {
    std::string page;
    ShowResult(result, page);
    Answer(page);
    return;
  }
  FTabValues = result.rcValue;
  Answer(ProducePage(TabsContentTemplate, [this](const std::string& tag) { return TabsTag(tag); }));
}

void TWebModule1::MainHeaderAction() {
  ReadRequest();
  HeaderPicture = HeaderPictureHtml;
  Answer(ProducePage(HeaderPageTemplate, [this](const std::string& tag) { return HeaderTag(tag); }));
}

void TWebModule1::LogoutAction() {
  ReadRequest();
  const auto loginMain = [this] {
    RequestContext = NoContext;
    Answer(ProducePage(LoginMainTemplate, [this](const std::string& tag) { return HeaderTag(tag); }));
  };
  if (RequestContext == NoContext) {
    loginMain();   // nothing to end
    return;
  }
  if (!Request.IsPost()) {
    // The toolbar's link: the logout itself is the post of this page's form.
    Answer(ProducePage(LogoutPageTemplate, [this](const std::string& tag) {
      if (tag == "FTK") return FormToken(RequestContext);
      return HeaderTag(tag);
    }));
    return;
  }
  if (!CheckFormToken(RequestContext, FormField("FTK"))) {
    Trace("Logout refused without the form's token: " + TraceText(TraceId(RequestContext)), 0);
    Answer(MessagePage("Logout Refused",
                       "The logout did not come from a Kestro page of this session, so the session was left as it "
                       "was. Use the Logout button of the Kestro page to end the session."),
           403);
    return;
  }
  TWKIReturn result;
  WKIDeleteContext(RequestContext, result);   // the outcome is not shown: the login follows anyway
  // The browser forgets the pages of the session, those it keeps for Back too.
  Response.AddHeader("Clear-Site-Data", "\"cache\"");
  loginMain();
}

void TWebModule1::WorkRequestAction() {
  ReadRequest();
  // The flags a save's redirect carries (WorkRequestAddress), beside those
  // a handler that hands over to this one set.
  StayInEdit = StayInEdit || Request.Field("EDIT") == "Y";
  RefreshOpener = RefreshOpener || Request.Field("REFRESH") == "1";
  if (const std::string saved = Request.Field("SAVED"); saved == "1" || saved == "0") {
    JustSaved = true;
    SavedNothing = saved == "0";
  }
  UserSettings = WKIGetUserSettings(RequestContext);
  if (RequestNumber == -1 && RequestContext != NoContext) {
    // A new request the user may not make is refused here, without the work
    // window's frame around the refusal, so that its OK works.
    TWKIReturn checked;
    bool refused = false;
    RunContextCall(RequestContext, checked, "WorkRequest",
                   [&](TWebUserContext& context) { refused = !CheckRight(context, TPageAction::New, checked); });
    if (refused) {
      std::string page;
      ShowResult(checked, page);
      Answer(page, 403);
      return;
    }
  }
  if ((UserSettings.DefaultToEdit && RequestPostReason != "VIEW") || StayInEdit || RequestNumber == -1) {
    PageDest = "editrequest";
    RequestMode = RequestNumber == -1 ? 5 : 4;
  } else {
    PageDest = "workbody";
    RequestMode = 3;
  }
  Trace("-> Work Request Header: CTX=" + TraceText(TraceId(RequestContext)) + ", WRQ=" + std::to_string(RequestNumber) +
            ", Mode=" + std::to_string(RequestMode) + ", RefreshOpener=" + (RefreshOpener ? "True" : "False"),
        2);
  Answer(ProducePage(WorkRequestFrameTemplate, [this](const std::string& tag) { return WorkFrameTag(tag); }));
}

void TWebModule1::AdminKestroAction() {
  Answer(MessagePage("Administer Kestro",
                     "The administration of Kestro is not available over the web. Use the Kestro programs on the "
                     "server to administer the system."));
}

void TWebModule1::DefaultAction() {
  // A page of the site, whatever the depth of the path asked for: its
  // picture and the start page are found from the mount.
  ExtraDots.clear();
  for (size_t slash = Request.Path.find('/', 1); slash != std::string::npos; slash = Request.Path.find('/', slash + 1))
    ExtraDots += "../";
  std::string shown = SingleLine(Request.Path);
  if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
  // The header bar names the user of a live session the link carries.
  if (const std::string context = Request.Field("CTX"); IsLiveSession(context)) RequestContext = context;
  ErrorHandler.HeaderHtml = SiteHeaderBar(*this);
  std::string page;
  ErrorHandler.Show("Page Not Found",
                    "The page \"" + HtmlEscape(shown) +
                        "\" does not exist; its link may be old or mistyped. Press OK to go back.",
                    page, true, {}, TWKIErrorHandler::okBack);
  Answer(page, 404);
}

// ---- dispatch ----

void TWebModule1::BeforeDispatch() {
  ResetRequest();
  Response.Content.clear();
  Trace("<-- " + TraceText(Request.Path) + " Started WebRequest: " + TraceQuery(Request), 1);
  FLockedRequest = LockRequest();
}

void TWebModule1::AfterDispatch() {
  Trace("--> " + TraceText(Request.Path) + " Request Completed.", 1);
  UnlockRequest(FLockedRequest);
  FLockedRequest = false;
  ++Web.RequestCount;
}

void TWebModule1::Dispatch() {
  BeforeDispatch();
  struct TAfter {
    TWebModule1& Module;
    ~TAfter() {
      try {
        Module.AfterDispatch();
      } catch (...) {
        // A trace that cannot be written must not end the answer.
      }
    }
  } after{*this};
  try {
    for (const TWebAction& action : WebActions)
      if (SameText(Request.Path, action.Path)) {
        (this->*action.Handler)();
        return;
      }
    for (const TWebPageAction& action : PageActions)
      if (SameText(Request.Path, action.Path)) {
        action.Handler(*this);
        return;
      }
    AttachmentPage(*this);   // every other path: a file below the attachment path, or not found
  } catch (const std::exception& e) {
    std::string page;
    ShowException(e, Request.Path, page);
    Answer(page);
  } catch (...) {
    std::string page;
    ShowException(std::runtime_error("Unknown exception"), Request.Path, page);
    Answer(page);
  }
}

void DispatchWebRequest(const TWebRequest& request, TWebResponse& response) {
  try {
    TWebModule1 module(request, response);
    module.Dispatch();
  } catch (...) {
    response.Status = 500;
    response.ContentType = "text/html; charset=utf-8";
    response.Headers.clear();
    response.Content = MessagePage("500 Internal Server Error", "The request could not be answered.");
    response.Sent = true;
  }
  AddSecurityHeaders(response);
  AddBackNavigationGuard(request, response);
}
