// Helpers the notices and the mailbox reader share: texts, GMime and libcurl
// set-up, and curl's conversation log.
#pragma once

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <memory>
#include <string>

namespace intake_mail {

void InitMime();
void InitCurl();

template <typename T>
struct TGObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TGObjectDeleter<T>>;

struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlCleanup>;

// Text as UTF-8: valid UTF-8 stays, anything else is read as Latin-1
// (Windows-1252).
std::string ToUtf8(const std::string& text);
// The first count letters of UTF-8 text (a letter is never split).
std::string Utf8Left(const std::string& text, size_t count);
// Header text: UTF-8, every control character (CR and LF too) a blank.
std::string HeaderText(const std::string& text);
// Line ends made LF (CR LF and lone CR alike).
std::string LfText(const std::string& text);
// "host" or "host:port": letters, digits, ".-_:" and brackets only.
bool ValidServerText(const std::string& server);

}  // namespace intake_mail
