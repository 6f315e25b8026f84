// What the work-request layer needs of the person behind a save, a relation
// or a People row: the refusals he is told of, the questions he answers and
// what a window shows meanwhile. The caller implements it: the desktop
// windows answer with their dialogs, the intake and the web extension with
// their own answers. The defaults answer at once without anyone: nothing is
// shown, a question gets its safe answer (drop one's edits when another user
// changed the record, keep a relation, refuse a bad lookup value), so a
// program without a person never blocks.
#pragma once

#include <functional>
#include <string>

class TDataSet;
class TField;
class TFilterTable;
class TTableRules;

class TRequestPerson {
 public:
  virtual ~TRequestPerson() = default;

  // ---- told and asked ----
  // A refusal or failure, as an error box would show it (caption and text).
  // The default writes it to the trace.
  virtual void Tell(const std::string& caption, const std::string& text);
  // "Record Changed": another user changed the request while it was being
  // edited; text is the engine's message and the question. True drops this
  // person's edits (Yes), false writes them over the other user's row (No).
  virtual bool CancelChangedRecord(const std::string& text);
  // "Duplicate Assignment": the co-owner equals the owner; true clears the
  // co-owner and the save goes on, false stops it. The default clears it.
  virtual bool ClearCoOwner(TField& owner, TField& coOwner, const std::string& question);
  // "Confirm Delete Relationship" with the question; true deletes.
  virtual bool ConfirmUnrelate(const std::string& question);
  // A question with Yes and No (caption and text, as a box would show
  // them): true for Yes. The default answers No.
  virtual bool Confirm(const std::string& caption, const std::string& text);
  // "Add Relationship" for the request (id and title): the other request's
  // id and the kind chosen (peer 0, parent 1, child 2); the parent only when
  // parentAllowed. Each choice is handed to accept (when given): a refused
  // one (false) leaves the choice open for another try. False when nothing
  // was chosen or accepted.
  using TRelationAccept = std::function<bool(const std::string& otherID, int kind)>;
  virtual bool ChooseRelation(const std::string& id, const std::string& title, bool parentAllowed, std::string& otherID,
                              int& kind, const TRelationAccept& accept = {});

  // ---- the checks before a save ----
  // Set while the request's markers are being resynchronised: only a new
  // request's id is given then.
  virtual bool ResyncActive() { return false; }
  // The field rules of the request's table; the default asks the session.
  virtual TTableRules* TableRules(TDataSet& request);
  // The first required field left empty: true with its name (empty when the
  // rules do not tell it) and the rules' message. The default asks the rules.
  virtual bool FindMissingRequired(TDataSet& request, TTableRules* rules, std::string& fieldName, std::string& message);
  // A required field left empty: the default tells "Required Field" with
  // the message; a window also brings the field forward.
  virtual void RequiredFieldMissing(const std::string& fieldName, const std::string& message);
  // Every lookup field holding a text must hold a value of its lookup table
  // that is active, or inactive but the one the record held before the edit.
  // False at the first that stays invalid. The default checks the fields the
  // rules give a lookup table (ValidateRequestLookupValues).
  virtual bool ValidateLookups(TDataSet& request, TTableRules* rules);
  // A value the field may not hold (a one-line field's text with a control
  // character): caption and text as an error box would show them. The
  // default tells them; a window also brings the field forward.
  virtual void FieldValueRefused(TField& field, const std::string& caption, const std::string& text);
  // A lookup field's text is no value of its table (state 1) or an inactive
  // one (state 4): true when the person made it valid (added or reactivated
  // it). The default refuses it.
  virtual bool LookupValueRefused(TField& field, const std::string& lookupTable, int state);
  // The tables of notes and attachments of the request, null when there are
  // none: their changes count as changes of the request.
  virtual TFilterTable* NotesTable() { return nullptr; }
  virtual TFilterTable* AttachTable() { return nullptr; }

  // ---- what a window shows ----
  // The status text ("Saving..."); empty clears it.
  virtual void ShowStatusText(const std::string& /*text*/) {}
  // The New, Edit and Save commands follow the request's state.
  virtual void UpdateButtons() {}
  // A signal that nothing was done (a window beeps).
  virtual void Beep() {}
  // Work that takes a while starts (true) and ends (false).
  virtual void ShowBusy(bool /*busy*/) {}
};

// A lookup value's state in the session's cache of its table, without regard
// to case: 0 active, 4 inactive, 1 not found (or no cache). text becomes the
// stored spelling when it is found.
int LookupValueState(const std::string& lookupTable, std::string& text);

// How every place that takes a value for a field outside the work-request
// window judges a typed text (a filter's exact values, a rule's default or
// requirement value, the intake's field defaults): TypedValueRefusal (a
// control character, a text the field does not take), then, for a field the
// rules give a lookup table, that the text is a value of it (a calendar
// field's date passes): an active one, or an inactive one where
// allowInactive. On success text becomes the list's spelling and the result
// is empty; otherwise the words name the field by its label:
//   Status does not take "Clozed": it is no value of the Status list.
std::string TypedLookupValueRefusal(const TField& field, TTableRules* rules, std::string& text,
                                    bool allowInactive = false);

// The default lookup check of the person (see TRequestPerson::ValidateLookups):
// each field of the request with a lookup table in the rules whose text is not
// empty; a calendar field holding a date passes.
bool ValidateRequestLookupValues(TRequestPerson& person, TDataSet& request, TTableRules* rules);
