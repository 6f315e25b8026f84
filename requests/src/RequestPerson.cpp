// The answers of a program without a person, and the lookup check that
// needs no control: the text is compared with the session's cache of the
// lookup table.
#include "requests/RequestPerson.h"

#include "requests/RequestSession.h"

#include "data/AppUtils.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

// Stands in for somebody at a screen: messages go to the trace and questions get fixed replies, so
// a save can run to its end unattended. The lookup checks share LookupValueState, which asks the
// session's cache. One check takes a single typed text and returns the reason for refusing it; the
// other walks the rules of a whole record and hands each bad value to the person object, whose
// reply decides whether the walk goes on.
void TRequestPerson::Tell(const std::string& caption, const std::string& text) { WriteTrace(caption, text); }

// True gives up the edit: TRequestSaver then cancels the dataset and aborts the post, so the other
// user's values stay.
bool TRequestPerson::CancelChangedRecord(const std::string&) { return true; }

bool TRequestPerson::ClearCoOwner(TField&, TField&, const std::string&) { return true; }

bool TRequestPerson::ConfirmUnrelate(const std::string&) { return false; }

bool TRequestPerson::Confirm(const std::string&, const std::string&) { return false; }

// False means nothing was chosen; the reference arguments keep what the caller put in them.
bool TRequestPerson::ChooseRelation(const std::string&, const std::string&, bool, std::string&, int&,
                                    const TRelationAccept&) {
  return false;
}

TTableRules* TRequestPerson::TableRules(TDataSet& request) { return RequestSession().TableRules(request); }

// True means a field is missing. Without rules both strings stay untouched; with rules fieldName
// is overwritten, and is empty when nothing is missing.
bool TRequestPerson::FindMissingRequired(TDataSet& request, TTableRules* rules, std::string& fieldName,
                                         std::string& message) {
  if (!rules) return false;
  fieldName = rules->FindMissingRequired(request, message);
  return !fieldName.empty();
}

void TRequestPerson::RequiredFieldMissing(const std::string&, const std::string& message) {
  Tell("Required Field", message);
}

void TRequestPerson::FieldValueRefused(TField&, const std::string& caption, const std::string& text) {
  Tell(caption, text);
}

bool TRequestPerson::ValidateLookups(TDataSet& request, TTableRules* rules) {
  return ValidateRequestLookupValues(*this, request, rules);
}

// False ends ValidateRequestLookupValues at the first refused field.
bool TRequestPerson::LookupValueRefused(TField&, const std::string&, int) { return false; }

// Returns 0 for a usable value, 4 for an inactive one and 1 for an unknown one, also when there is
// no cache or table name. For 0 and 4 the text is replaced by its stored form; for 1 it is
// unchanged.
int LookupValueState(const std::string& lookupTable, std::string& text) {
  TVeskLookupCache* lookups = RequestSession().LookupCache();
  if (!lookups || lookupTable.empty()) return 1;
  TVeskTableCache& cache = lookups->GetCache(lookupTable);
  cache.EnsureLoaded();
  int selector = -1;
  const std::string stored = cache.FindValue(text, selector);
  if (stored.empty()) return 1;
  text = stored;
  return selector == 1 ? 4 : 0;
}

std::string TypedLookupValueRefusal(const TField& field, TTableRules* rules, std::string& text, bool allowInactive) {
  if (std::string refusal = TypedValueRefusal(field, text); !refusal.empty()) return refusal;
  if (!rules || text.empty()) return {};
  const std::string table = rules->GetLookupTab(field.FieldName());
  if (table.empty()) return {};
  if (rules->UsesCalendar(field.FieldName()) && IsDateText(text)) return {};
  // Looked up on a copy, so a refusal quotes the text as it was before the lookup.
  std::string stored = text;
  const int state = LookupValueState(table, stored);
  if (state == 0 || (state == 4 && allowInactive)) {
    text = stored;
    return {};
  }
  return RefusalText(FieldLabelText(field), text,
                     state == 4 ? "it is inactive in the " + table + " list" : "it is no value of the " + table + " list");
}

bool ValidateRequestLookupValues(TRequestPerson& person, TDataSet& request, TTableRules* rules) {
  if (!rules) return true;
  for (const auto& rule : rules->Items()) {
    if (rule->LookupTab.empty()) continue;
    TField* field = request.FindField(rule->FieldName);
    if (!field) continue;
    std::string text = field->Text();
    if (text.empty()) continue;
    if (rules->UsesCalendar(rule->FieldName) && IsDateText(text)) continue;
    const int state = LookupValueState(rule->LookupTab, text);
    if (state == 0) continue;
    if (state == 4) {
      // The value the record held before the edit stays acceptable, so an
      // old record can be saved unchanged.
      const TValue old = field->OldValue();
      std::string oldText = old.IsNull() ? std::string() : old.AsString();
      // Both texts are in stored form by now, so list entries are compared, not spellings.
      if (!oldText.empty() && LookupValueState(rule->LookupTab, oldText) == 4 && oldText == text) continue;
    }
    if (!person.LookupValueRefused(*field, rule->LookupTab, state)) return false;
  }
  return true;
}
