// Helpers the notices and the mailbox reader share: texts and GMime set-up.
#pragma once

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

// Line ends made LF (CR LF and lone CR alike).
std::string LfText(const std::string& text);

}   // namespace intake_mail
