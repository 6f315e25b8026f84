/*
 * Runs blocking HTTP exchanges through libcurl and builds a browser's login on them. SendHttp
 * hands curl pointers into its local reply, which the two callbacks fill while curl_easy_perform
 * runs; status and content type are read only after success. LogInOverHttp posts the form, lets
 * FollowRedirect fetch the page it leads to, and takes the session from that body with
 * PageSession.
 */
#include "HttpCall.h"

#include "web/WebUtils.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// The data has no terminating zero, so the length counts. Returning any other number than was
// delivered makes curl abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  auto& lines = *static_cast<std::vector<std::string>*>(target);
  // A new status line (after 100 Continue) starts the headers again.
  if (line.rfind("HTTP/", 0) == 0)
    lines.clear();
  else if (!line.empty())
    lines.push_back(line);
  return size * count;
}

bool SameText(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}   // namespace

std::string THttpReply::Header(const std::string& name) const {
  for (const auto& line : Headers) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || !SameText(line.substr(0, colon), name)) continue;
    auto start = line.find_first_not_of(' ', colon + 1);
    // A header with nothing after the colon gives npos here, and substr(npos) would throw.
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

THttpReply SendHttp(const std::string& method, const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers, long timeoutSeconds) {
  static std::once_flag initialised;
  // Threads may send at once, so the global setup must finish before any of them makes a handle.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  THttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.Error = "curl_easy_init failed";
    return reply;
  }
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl keeps the pointer without copying the list, so it is freed only after the transfer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The path goes out as written, "../" included.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.Headers);
  if (method == "HEAD")
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // CUSTOMREQUEST changes only the method word; this option attaches the body. curl doesn't copy
    // it, and the explicit size lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // An HTTP error such as 404 also ends in CURLE_OK. After a failed transfer Status stays 0,
  // though Body and Headers may hold what had arrived.
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    reply.ContentType = reply.Header("Content-Type");
  } else
    reply.Error = curl_easy_strerror(code);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

THttpReply FollowRedirect(const THttpReply& reply, const std::string& answeredUrl) {
  // One hop only: a redirect answered by another redirect is returned as it came.
  if (reply.Status < 300 || reply.Status > 399) return reply;
  const std::string location = reply.Header("Location");
  if (location.empty()) return reply;
  std::string url;
  if (location.find("://") != std::string::npos) {
    url = location;
  } else if (location[0] == '/') {
    const size_t host = answeredUrl.find("://");
    url = answeredUrl.substr(0, answeredUrl.find('/', host == std::string::npos ? 0 : host + 3)) + location;
  } else {
    url = answeredUrl.substr(0, answeredUrl.substr(0, answeredUrl.find('?')).rfind('/') + 1) + location;
  }
  THttpReply page = SendHttp("GET", url);
  page.RedirectStatus = reply.Status;
  return page;
}

std::string PageSession(const std::string& page) {
  const std::string mark = "tabs?CTX=";
  const size_t at = page.find(mark);
  if (at == std::string::npos) return {};
  const size_t start = at + mark.size();
  // Without a closing '&' the count is huge and substr stops at the page's end.
  return page.substr(start, page.find('&', start) - start);
}

std::string LogInOverHttp(const std::string& baseUrl, const std::string& user, const std::string& password,
                          std::string* page) {
  const THttpReply login =
      FollowRedirect(SendHttp("POST", baseUrl + "tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(password),
                              {"Content-Type: application/x-www-form-urlencoded"}),
                     baseUrl + "tablist");
  if (page) *page = login.Body;
  return PageSession(login.Body);
}

std::string HtmlUnescaped(std::string text) {
  // &amp; comes last, so "&amp;lt;" becomes "&lt;" and not "<".
  static const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, c] : entities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + std::strlen(c)))
      text.replace(at, std::strlen(entity), c);
  return text;
}
