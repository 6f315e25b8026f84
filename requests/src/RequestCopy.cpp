/*
 * Fills one request's row from another's: copyable fields go over first, then the marks that
 * belong to the source request are reset and the given user becomes the author.
 */
#include "requests/RequestCopy.h"

#include "data/KestroDB.h"
#include "data/Rules.h"
#include "engine/DataSet.h"

#include <initializer_list>

bool IsDuplicateField(const TField& field, const TTableRules* rules) {
  if (field.Index() == 0 || field.Calculated()) return false;
  for (const std::string* name : {&fldOpenDate, &fldCloseDate, &fldStatus})
    if (SameText(field.FieldName(), *name)) return false;
  return !(rules && rules->IsProtected(field.FieldName()));
}

void CopyRequestFields(TDataSet& source, TDataSet& target, const TTableRules* rules, const std::string& userID) {
  for (int i = 0; i < source.FieldCount(); ++i) {
    TField& from = source.Fields(i);
    if (!IsDuplicateField(from, rules)) continue;
    TField* to = target.FindField(from.FieldName());
    // The target is checked apart from the source, since its layout may lack the field, calculate
    // it or hold it first.
    if (!to || to->Calculated() || to->Index() == 0) continue;
    to->SetValue(from.Value());
  }
  auto field = [&target](const std::string& name) {
    TField* found = target.FindField(name);
    return found && !found->Calculated() ? found : nullptr;
  };
  // Must follow the copy loop, which may just have brought the source's own marks over. Posting is
  // left to the caller.
  for (const std::string* name : {&fldDiscuss, &fldApproved, &fldFlag})
    if (TField* marker = field(*name)) marker->SetAsInteger(0);
  for (const std::string* name :
       {&fldDiscussBy, &fldApproveBy, &fldDiscussCmt, &fldFlagCmt, &fldFlaggedBy, &fldDescAuthor, &fldDescDate})
    if (TField* marker = field(*name)) marker->Clear();
  if (TField* author = field(fldAuthor)) author->SetAsString(userID);
}
