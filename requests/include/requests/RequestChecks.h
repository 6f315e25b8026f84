// The checks a work request passes before it is written, run as the
// before-post handler of the request's dataset: the one-line fields (no control character in a text this edit gave one), the
// required fields, the lookup values, the closing rules (who may close,
// children closed first, parents open before reopening), the owner and
// co-owner rule, and the close, author and update stamps.
//
// What needs the person (a refusal's box, a required field, a bad lookup
// value, the co-owner question) and what a window shows meanwhile comes
// through the TRequestPerson given; its defaults serve a dataset without
// anyone (the intake, the web extension, a test).
//
// A refusal tells its one message (or leaves it to the lookup check),
// clears the status text, updates the buttons and raises EAbort: the post
// does not happen and the request keeps its edits in its edit or insert
// state.
//
// The closing rule compares the user with the closer the request held
// before the edit (a new request: the closer typed); a request is checked
// against closed parents only when its status goes from closing to open.
#pragma once

#include "data/FilterTable.h"   // tgNoneIsNotZero
#include "engine/Types.h"

#include <cstdint>
#include <string>
#include <vector>

class TDataSet;
class TField;
class TRequestPerson;
class TTable;
class TTableRules;

// A status that is a closing status: its row in the Status lookup table
// (found through the session's lookup cache, without regard to case) has
// _Action = 1, whether the row is active or archived. Any other value, a
// status without a row, or no cache: open.
bool IsClosingStatus(const std::string& status);

// The highest id ever given to a request of the work-request table, read
// afresh from the database: the highest stored (the id allocator's query)
// or named by a change record, whichever is higher, so a deleted request's
// id (its "Deleted" record stays) is never given again, nor its history,
// notes or windows passed to a new request. Another table of requests (an
// intake's target) counts its stored ids only. 0 when nothing was ever
// stored.
int64_t HighestRequestID(TTable& log);

// Gives a new request (the dataset inserting, its first field an integer
// id) the id above the highest ever given (HighestRequestID), read now: the
// save calls it in its write transaction, so the number read is the number
// written. Nothing for an edit or another kind of key.
void AssignNewRequestID(TDataSet& request);

// Two values of a field are the same; a null and the empty value of its type
// ("" or 0) count as the same, as the window writes 0 into empty small
// integers when an edit begins.
bool SameRequestValue(const TValue& a, const TValue& b);
// The field (not a calculated one) holds another value than the row read
// when the edit began. A field marked tgNoneIsNotZero (a form that shows a
// stored 0 apart from none, for the save its user made) counts a change
// between none and 0 as well.
bool RequestFieldChanged(const TField& field);
// A new record, or an edited one with a changed field (the markers of its
// notes aside: IsNoteMarkerField).
bool RequestRecordChanged(TDataSet& dataSet);
// The same without the update stamps (_UPDATED, _UPDATED_BY): an edit whose
// only change is its stamps changed nothing a change record would show.
bool RequestContentChanged(TDataSet& dataSet);

class TRequestChecks {
 public:
  explicit TRequestChecks(TRequestPerson& person);
  ~TRequestChecks();
  TRequestChecks(const TRequestChecks&) = delete;
  TRequestChecks& operator=(const TRequestChecks&) = delete;

  // The before-post handler of the work-request dataset (its first field is
  // the id). Raises EAbort after a refusal; any other error passes on.
  void BeforePost(TDataSet& request);

  // The parent and child checks for the request: closing, its descendants
  // (kind-2 links, any depth) must all be closed; reopening, its parent
  // chain must be open. Fills RelatedIDs (closing: the descendants depth
  // first; reopening: the chain from the top; the request last), tells the
  // failure (a linked id that is no request too) and returns false; a loop
  // of links fails without a message of its own.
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
  // A one-line field this edit gave a control character is refused
  // ("Invalid Value", naming the field by its label).
  void CheckOneLineFields(TDataSet& request);
  void CheckRequired(TDataSet& request, TTableRules* rules);
  void CheckClosing(TDataSet& request, bool inserting);
  void CheckOwners(TDataSet& request);
  bool StampMemo(TDataSet& request, const std::string& memo, const std::string& author, const std::string& date);
  bool AuxTablesChanged();
  // The request's descendants through kind-2 links, depth first, children in
  // ascending order; a link back onto the path raises EWorkDataError.
  void CollectDescendants(int64_t id, std::vector<int64_t>& path, std::vector<int64_t>& ids);

  TRequestPerson& FPerson;
  double FNow = 0;
};
