// The records every web-interface call hands back, a web user's display
// settings and the toolbar button table of the pages.
#pragma once

#include <array>
#include <string>

// The result of a web-interface call: rcMajor 0 is success; 4 means the
// context is gone (the session-expired page); any other value is shown on
// the error page with "Message id: MM-mm".
struct TWKIReturn {
  int rcMajor = 0;
  int rcMinor = 0;
  std::string rcShortText;
  std::string rcLongText;   // may hold HTML
  std::string rcValue;      // the payload of a successful call

  bool Failed() const { return rcMajor != 0; }
};

void ClearReturn(TWKIReturn& result);
void SetReturn(TWKIReturn& result, int major, int minor, const std::string& shortText, const std::string& longText);

// A web user's display settings (section WebSettings of People._Settings).
struct TWKIUserSettings {
  bool DefaultToEdit = false;
  bool OpenMany = false;
  std::string WorkWidth = "600";
  std::string WorkHeight = "800";
  std::string ListLines = "20";
  bool AutoRefresh = true;
  bool CanEdit = false;   // not stored: the user's group has the edit right
};

// One toolbar button: its caption, its link (with the page tags CONTEXT,
// TABNO and REQUEST still in it), an extra attribute and its hint.
struct TToolbarButton {
  const char* Caption;
  const char* Link;
  const char* Extra;
  const char* Hint;
};

inline constexpr int ToolbarButtonCount = 27;
// Buttons 0 to 17 stand on the left, 18 to 26 in the right-aligned cell.
inline constexpr int FirstRightToolbarButton = 18;
extern const std::array<TToolbarButton, ToolbarButtonCount> ToolbarButtonTable;
