// The work-request window's side of the checks before a request is saved
// (TRequestChecks of the work-request layer, requests/RequestChecks.h): its
// form's field rules decide which required field is missing and which
// control takes the focus, its lookup combos are checked (offering to add a
// missing value or reactivate an inactive one), the co-owner question is
// asked only when both people fields are on the form, and refusals are
// message boxes. The defaults serve a dataset without a form.
#pragma once

#include "client/DialogPerson.h"
#include "requests/RequestChecks.h"

#include <string>

class QWidget;
class TDataSet;
class TRules;

class TRequestCheckWindow : public TDialogPerson {
 public:
  // The rules of the request table; null: the session's rules of the
  // dataset (ClientHost().RuleControl()), or none without a session.
  virtual TRules* RequestRules() { return nullptr; }
  // Moves the focus to the control of a required field left empty (a lookup
  // combo also drops down its list); control is null without a form, the
  // field name empty when the rules do not tell it.
  virtual void FocusRequiredField(QWidget* /*control*/, const std::string& /*fieldName*/) {}
  // Opens the lookup of a field after a failed check (default: nothing).
  virtual void ShowLookup(const std::string& /*fieldName*/) {}
  // Whether a field has a control on the window; the default asks the rules'
  // bindings (false without rules).
  virtual bool FieldBound(const std::string& fieldName, TRules* rules);

  // ---- the layer's questions, answered by the window ----
  TTableRules* TableRules(TDataSet& request) override;
  // With a form: the first bound field whose requirement is violated (its
  // page brought forward); without one, the rules' own check.
  bool FindMissingRequired(TDataSet& request, TTableRules* rules, std::string& fieldName,
                           std::string& message) override;
  // The focus moves to the field's control, then "Required Field".
  void RequiredFieldMissing(const std::string& fieldName, const std::string& message) override;
  // The focus moves to the field's control, then the error box.
  void FieldValueRefused(TField& field, const std::string& caption, const std::string& text) override;
  // The dataset's fields that have a lookup table in the window's rules
  // (ValidateRequestLookups); a window with combos checks those instead.
  bool ValidateLookups(TDataSet& request, TTableRules* rules) override;
  // Asked only when both fields are on the window; otherwise cleared unasked.
  bool ClearCoOwner(TField& owner, TField& coOwner, const std::string& question) override;

 protected:
  // The window's rules for the request, else the session's.
  TRules* FormRules(TDataSet& request);

 private:
  QWidget* FMissingControl = nullptr;
};

// The dataset's fields (the first failing with false, after the window's
// ShowLookup): each field with a lookup table in the rules whose text is not
// empty must hold an active value of it (ValidateLookupField, no combo).
bool ValidateRequestLookups(TRequestCheckWindow& window, TDataSet& request, TRules* rules);
