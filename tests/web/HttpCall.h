// One HTTP exchange through libcurl for the web tests: the host's answers as
// sent (redirects are not followed), and the browser driver's JSON calls.
#pragma once

#include <string>
#include <vector>

struct THttpReply {
  long Status = 0;           // 0 when no answer came (Error says why)
  std::string ContentType;   // the Content-Type header, empty for none
  std::string Body;
  std::vector<std::string> Headers;   // "Name: value" lines, as received
  std::string Error;
  // FollowRedirect: the status of the answer that sent the browser on to
  // this page (303 after a save), 0 for a page answered directly.
  long RedirectStatus = 0;

  // The value of the first header of that name (without regard to case);
  // empty when absent.
  std::string Header(const std::string& name) const;
};

// Sends one request; a body is sent with any method but GET and HEAD. Extra
// header lines as "Name: value". Never throws for HTTP or connection errors.
THttpReply SendHttp(const std::string& method, const std::string& url, const std::string& body = {},
                    const std::vector<std::string>& headers = {}, long timeoutSeconds = 30);

// What a browser does with an answer that sends it on (303 See Other and
// the other redirects): the page at its Location, asked for by GET, the
// Location read relative to the address that answered. Any other answer
// as it is.
THttpReply FollowRedirect(const THttpReply& reply, const std::string& answeredUrl);

// The session a page's link to the tabs names ("tabs?CTX=<id>&..."), as the
// link writes it; empty when the page has none (a refused login).
std::string PageSession(const std::string& page);
// Logs the user in through the login form's post at the extension's
// address (ending in "/"), as a browser does; the session the page names,
// empty when the login was refused (why: the page).
std::string LogInOverHttp(const std::string& baseUrl, const std::string& user, const std::string& password,
                          std::string* page = nullptr);
// The text of an HTML attribute or text area as the page escaped it
// (&quot; &#39; &lt; &gt; &amp;), unescaped.
std::string HtmlUnescaped(std::string text);
