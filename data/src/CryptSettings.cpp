// The settings-store form of the security settings.
#include "data/Crypt.h"

#include "data/IniMemo.h"

void LoadSecuritySettings(TIniMemo& settings) {
  LoadSecuritySettings([&settings](const std::string& section, const std::string& ident, const std::string& value) {
    return settings.ReadString(section, ident, value);
  });
}
