// The field copy of a duplicated work request: which fields of the shown
// request a new one takes, and the markers a copy starts without. The
// desktop window and the web pages start the new request themselves (with
// its defaults), then call CopyRequestFields.
#pragma once

#include <string>

class TDataSet;
class TField;
class TTableRules;

// Whether a duplicate takes the field: not the first field (the id), not a
// calculated field, not _OPEN_DATE, _CLOSE_DATE or _STATUS (names compared
// without regard to case), not a field the rules protect from the user's
// level (none protected without rules).
bool IsDuplicateField(const TField& field, const TTableRules* rules);

// Copies the source's current request into the target's record, which is
// being inserted (its defaults set): the fields IsDuplicateField takes, field
// by field in table order, matched by name. Then the markers of the copy
// start empty: _Discuss and _Approved 0, _DISCUSS_BY, _Approve_By,
// _Discuss_Cmt and _Flag_Cmt empty, and, as a flag never stands without its
// note, _Flag 0 and _Flagged_By empty; _AUTHOR the user's id;
// _DESC_AUTHOR and _DESC_DATE empty (the description's stamp is renewed at
// the save). Fields the target lacks are skipped.
void CopyRequestFields(TDataSet& source, TDataSet& target, const TTableRules* rules, const std::string& userID);
