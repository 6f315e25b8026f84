// Helpers the notices and the mailbox reader share: texts, GMime and libcurl
// set-up, and curl's conversation log.
#pragma once

#include <curl/curl.h>
#include <gmime/gmime.h>

#include "data/MailText.h"

#include <memory>
#include <string>

namespace intake_mail {

// The shared mail texts and library set-up.
using ::HeaderText;
using ::InitCurl;
using ::InitMime;
using ::ToUtf8;
using ::Utf8Left;
using ::ValidServerText;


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

// Line ends made LF (CR LF and lone CR alike).
std::string LfText(const std::string& text);

}  // namespace intake_mail
