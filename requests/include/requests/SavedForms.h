// The forms a save used (rows of SavedForms). A form of the web pages is
// saved once: the save writes, in its own transaction, a row naming the
// form (its edit-session id), the request it stored, who saved it and when,
// a digest of all that was posted and a digest of each field's posted text.
// A form sent again (a double click, Back and Save, a browser whose answer
// was lost because the host died between the save and the answer) is found
// here, whatever the host remembers after a restart, and is answered with
// the request it stored; sent again with other values, it is refused, and
// the digests of the fields tell which of them its user changed since.
// Rows go SavedFormDays after their save.
#pragma once

#include "engine/Types.h"

#include <string>
#include <utility>
#include <vector>

class TDatabase;

// Days a row is kept: longer than any form of a live session stays open.
inline constexpr int SavedFormDays = 7;

struct TSavedForm {
  int RequestID = 0;     // the request the save stored
  std::string LoginID;   // who saved it
  std::string Digest;    // of everything posted
  // Each field's name with the digest of the text the form posted for it.
  std::vector<std::pair<std::string, std::string>> Fields;
  TDateTime SavedAt = 0;
};

// Records the form's save: call it inside the save's write transaction, so
// the row and the request are committed together (or neither). Rows saved
// more than SavedFormDays before this one go in the same transaction.
// Raises when the row cannot be written (a form saved already among them).
void RecordSavedForm(TDatabase& database, const std::string& formId, const TSavedForm& form);

// The save of the form by that user; false when it was never saved (or
// its row is gone with age). Read inside the save's write transaction, so
// of two posts of one form at once the second finds the first's row.
bool FindSavedForm(TDatabase& database, const std::string& formId, const std::string& loginId, TSavedForm& form);
