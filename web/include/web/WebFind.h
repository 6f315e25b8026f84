// Find over the web: the find window's settings (kept in section "Find" of
// the user's settings memo) and the find lists a search adds to the context.
// Find list k (from 0) is shown as tab -(k+1); the lists are saved with the
// context's stored data, so only the newest MaxFindLists are kept.
#pragma once

#include "web/WebTypes.h"

#include <string>
#include <vector>

class TWebUserContext;

inline constexpr int MaxFindLists = 8;
inline constexpr int MaxFindTextLength = 200;

// rcValue: the chosen record set's name, then every record-set name, one a
// line; rcLongText the last find text; rcMinor 1 (description searched) + 2
// (resolution searched).
void FindInfo(TWebUserContext& context, TWKIReturn& result);
// Adds a find list for the text over the record set; tabNumber gets its tab
// number. rcValue is the conditions' WHERE text. A text that is empty or too
// long, or a record set outside 0..4, is refused (rcMajor 1) with nothing
// added or stored.
void ApplyFind(TWebUserContext& context, int& tabNumber, const std::string& findText, TWKIReturn& result,
               bool includeResolution, bool includeDescription, int recordSet);
// The fields a search tests: the id (only for a whole-number text), then the
// sorted text and memo fields that are stored and offered, the description
// and resolution only when asked.
std::vector<std::string> FindFieldNames(TWebUserContext& context, const std::string& findText, bool includeResolution,
                                        bool includeDescription);

void WKIFindInfo(const std::string& contextId, TWKIReturn& result);
void WKIApplyFind(const std::string& contextId, int& tabNumber, const std::string& findText, TWKIReturn& result,
                  bool includeResolution, bool includeDescription, int recordSet);
