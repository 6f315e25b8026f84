// The checks a work request passes before it is written, run from the
// work-request window's before-post handler: a new request's id, the
// required fields, the lookup values, the closing rules (who may close,
// children closed first, parents open before reopening), the owner and
// co-owner rule, and the close, author and update stamps.
//
// The unit holds no widget. What it needs of the window (status text,
// focus, the lookup combos, the notes and attachments tables) comes through
// TRequestCheckWindow, whose defaults serve a dataset without a form.
//
// A refusal shows its one box (or the lookup dialog), clears the status
// text, updates the window's buttons and raises EAbort: the post does not
// happen and the request keeps its edits in its edit or insert state.
//
// The closing rule compares the user with the closer the request held
// before the edit (a new request: the closer typed); a request is checked
// against closed parents only when its status goes from closing to open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QWidget;
class TDataSet;
class TField;
class TFilterTable;
class TRules;
class TTable;

class TRequestCheckWindow {
public:
  virtual ~TRequestCheckWindow() = default;
  // Set while the discussion and flag markers are being resynchronised:
  // only a new request's id is given then.
  virtual bool ResyncActive() { return false; }
  // Shows the text in the status bar; an empty text clears it.
  virtual void ShowStatusText(const std::string& /*text*/) {}
  // The New, Edit and Save buttons follow the request's state.
  virtual void UpdateButtons() {}
  // The rules of the request table; null: the session's rules of the
  // dataset (ClientHost().RuleControl()), or none without a session.
  virtual TRules* RequestRules() { return nullptr; }
  // Moves the focus to the control of a required field left empty (a lookup
  // combo also drops down its list); control is null without a form, the
  // field name empty when the rules do not tell it.
  virtual void FocusRequiredField(QWidget* /*control*/, const std::string& /*fieldName*/) {}
  // Checks every lookup field holding a text; at the first that stays
  // invalid it opens that field's lookup and returns false. The window
  // checks its combos (ValidateAllLookupCombos); the default checks the
  // dataset's fields that have a lookup table in the rules
  // (ValidateRequestLookups) and calls ShowLookup for the failing one.
  virtual bool ValidateLookups(TDataSet& request, TRules* rules);
  // Opens the lookup of a field after a failed check (default: nothing).
  virtual void ShowLookup(const std::string& /*fieldName*/) {}
  // Whether a field has a control on the window; the default asks the rules'
  // bindings (false without rules).
  virtual bool FieldBound(const std::string& fieldName, TRules* rules);
  // The window's notes and attachments tables; null when there are none.
  virtual TFilterTable* NotesTable() { return nullptr; }
  virtual TFilterTable* AttachTable() { return nullptr; }
};

// A status that is a closing status: its row in the Status lookup table
// (found through the session's lookup cache, without regard to case) has
// _Action = 1, whether the row is active or archived. Any other value, a
// status without a row, or no cache: open.
bool IsClosingStatus(const std::string& status);

// The highest id stored in the work-request table, read afresh from the
// database (the id allocator's query); 0 when the table is empty.
int64_t HighestRequestID(TTable& log);

// The dataset's fields (the first failing with false, after the window's
// ShowLookup): each field with a lookup table in the rules whose text is not
// empty must hold an active value of it (ValidateLookupField, no combo).
bool ValidateRequestLookups(TRequestCheckWindow& window, TDataSet& request, TRules* rules);

class TRequestChecks {
public:
  explicit TRequestChecks(TRequestCheckWindow& window);
  ~TRequestChecks();
  TRequestChecks(const TRequestChecks&) = delete;
  TRequestChecks& operator=(const TRequestChecks&) = delete;

  // The before-post handler of the work-request dataset (its first field is
  // the id). Raises EAbort after a refusal; any other error passes on.
  void BeforePost(TDataSet& request);

  // The parent and child checks for the request: closing, its descendants
  // (kind-2 links, any depth) must all be closed; reopening, its parent
  // chain must be open. Fills RelatedIDs (closing: the descendants depth
  // first; reopening: the chain from the top; the request last), shows the
  // box of a failure (a linked id that is no request too) and returns false;
  // a loop of links fails without a box of its own.
  bool CheckRelatedStatus(int64_t id, bool closing);

  // Set at the start of every post that runs the checks; the window clears it
  // after a successful post.
  bool Posting = false;
  // A stamp, the request's fields, its notes, attachments or relations
  // changed: the last post stamped _UPDATED.
  bool StampsChanged = false;
  // The ids the last related-status check went through, the request last.
  std::vector<int64_t> RelatedIDs;

private:
  // Clears the status text, updates the buttons and raises EAbort.
  [[noreturn]] void Abort();
  TRules* Rules(TDataSet& request);
  void AssignNewID(TDataSet& request);
  void CheckRequired(TDataSet& request, TRules* rules);
  void CheckClosing(TDataSet& request, bool inserting);
  void CheckOwners(TDataSet& request, TRules* rules);
  bool StampMemo(TDataSet& request, const std::string& memo, const std::string& author, const std::string& date);
  bool AuxTablesChanged();
  // The request's descendants through kind-2 links, depth first, children in
  // ascending order; a link back onto the path raises EWorkDataError.
  void CollectDescendants(int64_t id, std::vector<int64_t>& path, std::vector<int64_t>& ids);

  TRequestCheckWindow& FWindow;
  double FNow = 0;
};
