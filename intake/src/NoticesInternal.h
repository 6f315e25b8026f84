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

// A small file of what the intake told (never read or written through a
// link): its text, empty when there is none. Raises std::runtime_error.
std::string ReadKeptText(const std::string& fileName);
// Writes it whole, durably (a new file flushed, renamed over the old one,
// the folder flushed); an empty text removes the file.
void WriteKeptText(const std::string& fileName, const std::string& text);

}   // namespace intake_mail
