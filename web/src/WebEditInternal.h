// What the units of the view, edit and apply pages share inside the library.
#pragma once

#include "requests/RequestPerson.h"

#include "engine/Types.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TDatabase;
class TField;
class TFilterTable;
class TWebUserContext;

// The person behind a web save: the first refusal the checks tell becomes
// the apply's result; "Record Changed" drops this user's edits.
class TWebSavePerson : public TRequestPerson {
 public:
  bool Failed = false;
  bool Changed = false;
  std::string Caption, Text, FieldName;
  void Reset();
  void Tell(const std::string& caption, const std::string& text) override;
  bool CancelChangedRecord(const std::string& text) override;
  void RequiredFieldMissing(const std::string& fieldName, const std::string& message) override;
  // The refusal names the field by its label, and the form's cursor goes to it.
  void FieldValueRefused(TField& field, const std::string& caption, const std::string& text) override;
  bool LookupValueRefused(TField& field, const std::string& lookupTable, int state) override;
};

std::string TrimText(const std::string& text);
std::string TrimRightText(const std::string& text);
std::string UpperText(const std::string& text);
int ToIntOr(const std::string& text, int fallback);
// A field's value as the edit session stores it: dates as their day serial
// (empty for 0), everything else as its text.
std::string StoredText(TField& field);
// The text the edit form shows for the field (a number as NumberText, 0 as
// "0" and none as empty; a date as month/day/two-digit year); newRequest:
// none of it.
std::string FormValueText(TField& field, bool newRequest);
// Whether two texts of the form mean the same value of the field (a memo's
// line breaks and trailing blanks aside; a check box's "" and "0").
bool SameFormText(TField& field, const std::string& a, const std::string& b);
// The first bytes of the SHA-256 of a text, in hex.
std::string TextDigest(const std::string& text, unsigned bytes);
// A digest of what a form posted, the fields named left out (its token, the
// fields that say which button sent it): the same form sent again has the
// same digest.
std::string PostedFieldsDigest(const std::vector<std::pair<std::string, std::string>>& posted,
                               const std::vector<std::string>& leftOut);
// A short digest of a text of the form: two texts SameFormText takes for one
// value have the same digest.
std::string FormTextDigest(TField& field, const std::string& text);
// The fields of the form the user may change: the layout's, the title, the
// priority and the two memos, less the ones protected for the user.
std::vector<std::string> EditableFormFields(TWebUserContext& context, TFilterTable& table);
bool IsFieldProtected(TWebUserContext& context, TFilterTable& table, const std::string& fieldName);
// The highest change number of the change table (0 for none).
int64_t MaxChangeNumber(TDatabase& database);
// Whether the change record of that number lists a change.
bool ChangeInfoOf(TDatabase& database, int64_t changeNumber);
// The layout grid [column][row] from the shared layout lists.
std::vector<std::vector<std::string>> BuildLayoutGrid(TWebUserContext& context);
