// Small helpers the user options sources share.
#pragma once

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "platform/QtText.h"

#include <QString>

#include <string>

namespace useroptions {

inline bool SameText(const std::string& a, const std::string& b) {
  return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

// The shared settings, or an empty store while the program has none.
inline TIniMemo& SharedSettings() {
  static TIniMemo empty;
  return SystemSettings ? *SystemSettings : empty;
}

// The extension, without its dot, begins with "htm" (any case).
inline bool IsHTMLName(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  return Q(fileName.substr(dot + 1)).startsWith("htm", Qt::CaseInsensitive);
}

// Section and keys of the person's popup hints.
inline constexpr const char* HintSection = "Settings";
inline constexpr const char* PrivateKey = "Private";

}   // namespace useroptions
