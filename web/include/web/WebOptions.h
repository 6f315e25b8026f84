// The tab edit page's operations on a context, the options a web user may
// choose, and the help files' place.
#pragma once

#include "web/WebTypes.h"

#include <string>
#include <vector>

class TVeskTabList;
class TWebUserContext;

// The values the options page offers.
const std::vector<int>& OfferedListLines();     // 10 ... 200
const std::vector<int>& OfferedWindowSizes();   // 350 ... 950 by 50
// Whether the text is one of the offered values, written plainly.
bool IsOfferedValue(const std::string& text, const std::vector<int>& offered);
// Whether the settings hold only offered values (rows, width and height).
bool HasOfferedValues(const TWKIUserSettings& settings);

// The longest tab label or title a post may give: above what the tab page's
// inputs take (60 and 120), so a label made on the desktop still passes.
inline constexpr size_t MaxTabTextLength = 255;

// The tab's label, title, record sets (the current one's name, then every
// name, one a line) and positions (the preselected entry, then an empty
// first entry and the other tabs' names, one a line). User tabs only. For a
// new tab (newTab) the label and title are empty and the positions are the
// front (the empty entry) and every tab, the last preselected.
void GetTabChange(TWebUserContext& context, int tabNumber, std::string& label, TWKIReturn& result,
                  std::string& recordSets, std::string& positions, std::string& description, bool newTab = false);
// Why a tab of the user's list may not take the label: the tab dialogs' one
// rule (TabLabelRefusal of data/VeskTabList.h) on the list's labels. own is
// the tab the label is for, -1 for a new tab.
std::string TabLabelRefusal(const TVeskTabList& tabs, int own, const std::string& label, std::string& title);
// Deletes the tab when its label and title are still the posted ones and it
// is not the only tab; rcMinor is the tab to show next. Tab -1 (the first
// find list, no tab of the user's) deletes nothing and shows tab 0.
void DeleteTab(TWebUserContext& context, int tabNumber, const std::string& label, TWKIReturn& result,
               const std::string& description);
// Adds a new tab, or replaces tab tabNumber by a copy of its view, at the
// chosen position (a new tab: 0 in front, k after tab k-1; a changed tab: the
// entry of GetTabChange's positions it goes after); rcMinor is the tab to
// show next. A label or title longer than a short line, or a title that is
// not one line, is refused (1/9); a label TabLabelRefusal refuses gives
// rcMajor 5, rcMinor 16 with its caption and words. Nothing is changed then.
void ApplyTab(TWebUserContext& context, int tabNumber, bool newTab, TWKIReturn& result, int recordSet, int position,
              const std::string& description, const std::string& label);

void WKIGetTabChange(const std::string& contextId, int tabNumber, std::string& label, TWKIReturn& result,
                     std::string& recordSets, std::string& positions, std::string& description, bool newTab = false);
void WKIDeleteTab(const std::string& contextId, int tabNumber, const std::string& label, TWKIReturn& result,
                  const std::string& description);
void WKIApplyTab(const std::string& contextId, int tabNumber, bool newTab, TWKIReturn& result, int recordSet,
                 int position, const std::string& description, const std::string& label);

// The help page of a plain name (letters, digits, "_" and "-") from the
// folder "help" beside the extension library; "Help not available." for any
// other name, a missing or empty file.
std::string HelpText(const std::string& name);
