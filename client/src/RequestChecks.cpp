// The work-request window's answers to the checks before a save.
#include "client/RequestChecks.h"

#include "client/ClientHost.h"
#include "client/LookupValidation.h"
#include "controls/RuleControl.h"
#include "engine/DataSet.h"

// The window's own rules come first, then those the host's rule control holds for the data set.
// Null means that there are no rules, and the checks below then let the request pass.
TRules* TRequestCheckWindow::FormRules(TDataSet& request) {
  if (TRules* rules = RequestRules()) return rules;
  if (TRuleControl* control = ClientHost().RuleControl()) return &control->GetRules(request);
  return nullptr;
}

TTableRules* TRequestCheckWindow::TableRules(TDataSet& request) {
  TRules* rules = FormRules(request);
  return rules ? &rules->Data() : nullptr;
}

// Rules tied to a form search its controls, and the control found is kept for
// RequiredFieldMissing. Rules without a form check the data alone and yield just a field name.
bool TRequestCheckWindow::FindMissingRequired(TDataSet& request, TTableRules*, std::string& fieldName,
                                              std::string& message) {
  FMissingControl = nullptr;
  fieldName.clear();
  TRules* rules = FormRules(request);
  if (!rules) return false;
  if (!rules->Form()) {
    fieldName = rules->Data().FindMissingRequired(request, message);
    return !fieldName.empty();
  }
  QWidget* control = rules->FindMissingRequired(request);
  message = rules->LastMessage();
  if (!control) return false;
  // The form search returns a control, so the field name is found by asking which rule's field
  // that control shows. Without a match the name stays empty, but the result is still true.
  for (const auto& rule : rules->Data().Items())
    if (rules->FindFieldControl(rule->FieldName) == control) {
      fieldName = rule->FieldName;
      break;
    }
  FMissingControl = control;
  return true;
}

void TRequestCheckWindow::RequiredFieldMissing(const std::string& fieldName, const std::string& message) {
  FocusRequiredField(FMissingControl, fieldName);
  // The control belongs to one finding, so it is dropped after use.
  FMissingControl = nullptr;
  Tell("Required Field", message);
}

void TRequestCheckWindow::FieldValueRefused(TField& field, const std::string& caption, const std::string& text) {
  TRules* rules = FormRules(field.DataSet());
  FocusRequiredField(rules ? rules->FindFieldControl(field.FieldName()) : nullptr, field.FieldName());
  Tell(caption, text);
}

bool TRequestCheckWindow::ValidateLookups(TDataSet& request, TTableRules*) {
  return ValidateRequestLookups(*this, request, FormRules(request));
}

bool TRequestCheckWindow::FieldBound(const std::string& fieldName, TRules* rules) {
  return rules && rules->FindFieldControl(fieldName) != nullptr;
}

// The question is put just when both fields have a control on the form; otherwise the answer is
// true without asking.
bool TRequestCheckWindow::ClearCoOwner(TField& owner, TField& coOwner, const std::string& question) {
  TRules* rules = FormRules(owner.DataSet());
  if (!FieldBound(owner.FieldName(), rules) || !FieldBound(coOwner.FieldName(), rules)) return true;
  return TDialogPerson::ClearCoOwner(owner, coOwner, question);
}

// Stops at the first value that fails and opens the lookup for its field. Rules without a lookup
// table, fields absent from the data set and empty values are passed over.
bool ValidateRequestLookups(TRequestCheckWindow& window, TDataSet& request, TRules* rules) {
  if (!rules) return true;
  for (const auto& rule : rules->Data().Items()) {
    if (rule->LookupTab.empty()) continue;
    TField* field = request.FindField(rule->FieldName);
    if (!field) continue;
    std::string text = field->Text();
    if (text.empty()) continue;
    if (ValidateLookupField(rules, field, nullptr, text) != lcValid) {
      window.ShowLookup(field->FieldName());
      return false;
    }
  }
  return true;
}
