// The web module's frame: the state of one request, the error pages, the
// captions and the tag handlers of the frame's pages. DispatchWebRequest makes
// one TWebModule1 for each request, so concurrent requests share nothing but
// what the web-interface layer guards. Page handlers are members; the table
// WebActions (WebModule.cpp) maps a path to its handler, and a path no entry
// names goes to DefaultAction.
#pragma once

#include "web/WebHttp.h"
#include "web/WebTypes.h"

#include <bitset>
#include <exception>
#include <functional>
#include <string>

// The error page's texts and the producer that renders them.
class TWKIErrorHandler {
 public:
  std::string Title;   // plain text (escaped when printed)
  std::string Text1;   // HTML: the caller escapes what it puts inside
  std::string Text2;   // HTML, as Text1
  // HTML above the message: the work window's header bar where the page
  // takes that window's place (see WorkHeaderBar), else empty.
  std::string HeaderHtml;
  bool CloseFlag = false;
  // What OK does in the main window: log out (the context is of no more
  // use), go back to the page the user came from with the session kept (a
  // refusal), or, for an ended session, show the page in the whole window
  // and go on to the login.
  enum TOkAction { okLogout, okBack, okLogin };
  TOkAction OkAction = okLogout;
  // Where OK goes instead, in the same window (an address relative to the
  // mount, such as a form again with what the user chose); empty for none.
  std::string OkPage;
  // Renders the page from the handler's texts; none gives the bare text form.
  std::function<std::string(const TWKIErrorHandler&)> Producer;

  void Clear();
  void Show(const std::string& title, const std::string& text1, std::string& page, bool closeFlag,
            const std::string& text2, TOkAction okAction = okLogout);
};

class TWebModule1 {
 public:
  TWebModule1(const TWebRequest& request, TWebResponse& response);
  TWebModule1(const TWebModule1&) = delete;
  TWebModule1& operator=(const TWebModule1&) = delete;

  // ---- per-request state ----
  std::string RequestContext;   // NoContext when there is none
  int RequestTabNo = 0;
  std::string RequestValid;
  int RequestPage = 1;
  std::string RequestEditID;
  std::string RequestWRQ;      // as received
  int RequestNumber = 0;       // decoded; -1 a new request, 0 none or not this context's
  std::string RequestNewWRQ;   // as received
  int RequestNewNumber = 0;
  std::string RequestNoteType;
  int RequestMode = 0;
  std::string RequestPostReason;
  std::string RequestFrom;
  std::string PageDest;   // the page the work-request frame loads in its body
  bool RefreshOpener = false;
  bool StayInEdit = false;   // the apply step asks the work-request frame to stay in edit mode
  bool JustSaved = false;    // the apply step saved the request the frame shows
  bool SavedNothing = false;   // ... and that save changed nothing
  std::vector<std::string> MailNews;   // what became of the user's mails, for this page
  std::string HeaderPicture;
  std::string FindText;   // the find caption's text
  std::string VersionText;
  std::string ExtraDots;   // path prefix of the error page's picture
  TWKIReturn LastReturn;
  TWKIUserSettings UserSettings;
  std::bitset<ToolbarButtonCount> ToolbarMask;
  // Parts of the work-request report page made by its own handlers (HTML).
  std::string ToolbarHtml, OpenFuncs, NewFunc, StdFuncs;
  TWKIErrorHandler ErrorHandler;

  const TWebRequest& Request;
  TWebResponse& Response;

  void ResetRequest();
  // Reads CTX, TABNO, VLD, PAGENO, EDITID, WRQ, NEWWRQ, NOTETYPE, MODE,
  // POSTREASON and FROM from the query string or the form.
  void ReadRequest();
  // rcMajor 4: the session-expired page (4/23: the session ended because the
  // user's web access was withdrawn); another failure: the error page with
  // "Message id: MM-mm"; success: the login frame page.
  void ShowResult(const TWKIReturn& result, std::string& page);
  // ShowResult's page as the answer.
  void AnswerResult(const TWKIReturn& result);
  // The page of an ended session, which takes the whole window; with
  // accessWithdrawn it says that the web access was taken away.
  void ShowSessionExpired(std::string& page, bool accessWithdrawn = false);
  bool AccessWithdrawn = false;   // the ended-session page shown is of a withdrawn access
  // A page that does not exist (a tab, a request, an admin page), answered
  // with 404: said so, the session goes on, and OK goes back. A context id
  // that names no live session is told that its session has ended instead.
  void AnswerNotFound(const std::string& title, const std::string& textHtml);
  // Whether the context id names a session that lives (a call of it).
  bool IsLiveSession(const std::string& contextId);
  void ShowException(const std::exception& e, const std::string& path, std::string& page);
  // The caption of a header or window for a caption mode (plain text).
  std::string CaptionText(int mode) const;

  // Tag handlers: finished text, escaped for its place (see PageTemplates.h).
  std::string HeaderTag(const std::string& tag);       // LoginPage, LoginMain, HeaderPage, WorkHeaderPage
  std::string MainFrameTag(const std::string& tag);    // MainFrame
  std::string TabsTag(const std::string& tag);         // TabsContent
  std::string WorkFrameTag(const std::string& tag);    // WorkRequestFrame and the toolbar's links
  std::string WorkReportTag(const std::string& tag);   // WorkRequestReport
  std::string ErrorTag(const std::string& tag);        // ErrorPage

  // The short note a request's page shows after its save (the frame asked
  // for it with SAVED=1), with the words of what became of the user's mails
  // (MailNews), else empty.
  std::string SavedNote() const;

  // A field of the posted form only (never the query string).
  std::string FormField(const std::string& name) const;
  // Whether the request is a POST carrying the context's form token (FTK).
  bool PostedWithToken() const;

  // Sets the answer (status 200 unless given).
  void Answer(const std::string& page, int status = 200);
  // Answers a change that succeeded (a POST) with the page it shows, by its
  // address relative to the mount (303 See Other): the browser's history
  // then holds that page, so Back and Reload show pages, never ask to send
  // the post again. A refused change stays a page of its own instead.
  void AnswerRedirect(const std::string& address);
  // The address of the work-request frame of the request values as they
  // stand ("workreq?..."): the request, the page after it (NEWWRQ, NOTETYPE,
  // FROM, POSTREASON), and the frame's own flags: stay in edit mode
  // (EDIT=Y), the saved note (SAVED) and the refresh of the list that
  // opened the window (REFRESH=1), which WorkRequestAction reads back.
  std::string WorkRequestAddress() const;

  // ---- page handlers ----
  void RootAction();
  void LoginAction();
  void LoginTopAction();
  void TabListAction();
  void TabsAction();
  void MainHeaderAction();
  void LogoutAction();
  void WorkRequestAction();
  void AdminKestroAction();
  // The session-expired page at the top of the window (a frame that meets
  // an ended session sends the window here).
  void ExpiredAction();
  // Every path no action names.
  void DefaultAction();

  // Runs the handler of the request's path between BeforeDispatch and AfterDispatch.
  void Dispatch();

 private:
  bool FLockedRequest = false;
  std::string FTabValues;   // rcValue of the tab list, for TabsContent
  void BeforeDispatch();
  void AfterDispatch();
};

// A page handler and the path it answers ("" for the root besides "/").
struct TWebAction {
  const char* Path;
  void (TWebModule1::*Handler)();
};

// A page handler of WebPages.h and its path.
struct TWebPageAction {
  const char* Path;
  void (*Handler)(TWebModule1& module);
};

// The rows of the tab column for a context and WKITabList's value text
// (label, count text and title of each tab, each value on its own line).
std::string TabRows(const std::string& contextId, const std::string& tabListText);
// The number of tabs in WKITabList's value text.
int TabCount(const std::string& tabListText);
// The caption mode the work-request frame hands to its header.
int WorkFrameMode(const std::string& pageDest, const std::string& noteType, int requestNumber);
// The work window's header bar (its header frame's content) for a page the
// work window shows in place of its frames: a save's answer that is not the
// window's frame (a refused save shown on the form again, "Record Changed by
// Another User").
std::string WorkHeaderBar(TWebModule1& module);
// The site's header bar (the main window's header: the picture, the product
// and, for a live session, the user) for a page that takes a whole window of
// its own, such as "Page Not Found" or "No Access"; shown inside a frame, under
// a header of the window's own, the page takes it away.
std::string SiteHeaderBar(TWebModule1& module);
// The headers every answer carries (nosniff, no referrer, own frames only, no caching).
void AddSecurityHeaders(TWebResponse& response);
