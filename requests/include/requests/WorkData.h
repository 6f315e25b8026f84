// The work-request data module: the relations between work requests in
// LogRel (read, added after their checks, removed, always in both
// directions), the change records written when a relation, note or
// attachment row is posted or deleted, and three thin entry points (active
// users, the login record, empty small integers).
//
// A relation row (_ID = A, _Relation = kind, _OTHER_ID = B) reads from A's
// side: kind 0 B is a peer of A, 1 B is the parent of A, 2 B is a child of A.
// Its mirror row (B, MirrorKind(kind), A) is stored with it. A request has at
// most one parent, and following the parent links upwards never comes back
// to a request already passed; the relate operation keeps both rules.
//
// There is one module for each session (WorkData(): the module of the
// session in use, RequestSession().WorkData()), so the threads of several
// sessions (the web's contexts) never share its tables; it works on its
// session's main database, looked up at every operation, and keeps no table
// open between operations. Refusals and questions go to its session's person;
// a change of rows nobody took as his own raises RequestsChanged, and every
// relate and unrelate ends with RelationsEdited (RequestNotices.h). One
// thread at a time uses it, as its session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TDataSet;
class TFilterTable;
class TRequestSession;
class TStringList;
class TVeskChangeHistory;

// A relation walk that cannot finish (a loop of links).
class EWorkDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Relation kinds of LogRel, read from the row's own request.
enum TRelationKind : int { rkPeer = 0, rkParent = 1, rkChild = 2, rkDependant = 3 };

// The kind of the mirror row: 1 gives 2, 2 gives 1, any other kind 0.
int MirrorKind(int kind);
// The text of a loop met by a relation walk: "Links are corrupted.\rDelete
// the parent relationship for " + id.
std::string LinksCorruptedText(int64_t id);
// A request id typed or stored as text: blanks around it are allowed, the
// rest must be a whole number (any in the 64-bit range). False otherwise.
bool ParseRequestID(const std::string& text, int64_t& id);

class TWorkData {
 public:
  explicit TWorkData(TRequestSession& session);
  ~TWorkData();
  TWorkData(const TWorkData&) = delete;
  TWorkData& operator=(const TWorkData&) = delete;

  // The database the module works on: the session's main database (null
  // without a session).
  TDatabase* Database() const;

  // The relation table (LogRel); inactive between operations.
  TFilterTable& TabRelated();
  // The change-history writer of relations (and, later, notes and
  // attachments).
  TVeskChangeHistory& ChangeHist();

  // Set after relation rows were written or deleted; the work-request window
  // stamps its request as updated on its next save and clears it.
  bool RecordsChanged = false;
  // Called once after a relate or unrelate changed rows; unset,
  // RequestsChanged is raised instead. The work-request window sets it while
  // it exists.
  std::function<void()> OnRelationsChanged;

  // One change record for the request: the logged-in login id as its user,
  // the section title, the dataset's current record (its values not read
  // when deleted). Failures reach the caller.
  void WriteHistory(int64_t requestID, const TStringList* oldValues, bool deleted, const std::string& tableTitle,
                    TDataSet& dataSet);

  // Opens the relation table (the session's OpenTable) and returns it;
  // wasOpen tells whether it was open before, so the caller can close it
  // again.
  TFilterTable& OpenRelations(bool& wasOpen);
  // True when the request has at least one row of the kind.
  bool HasRelations(int64_t id, int kind);
  // The ids of the request's rows of a kind, in ascending order.
  std::vector<int64_t> Relations(int64_t id, int kind);

  // The top of the request's chain of parents (kind 1 links). With a list,
  // the list is emptied and receives the chain from the top down to the
  // request. An item with more than one parent ends the walk: result -1 and
  // the message "Item " + id + " has more than one parent.". Meeting an id a
  // second time raises EWorkDataError(LinksCorruptedText(id)).
  int64_t ParentChainRoot(int64_t id, std::vector<int64_t>* idList, std::string& message);
  // Refuses a link in which the would-be parent already lies below the
  // would-be child: message "Work Request " + parent + " is already a child
  // in this tree.\r\rLinkage: " + the chain joined by "->" (root first). A
  // walk message (more than one parent) stands as the message. Raises
  // EWorkDataError on a loop.
  void CheckChildCycle(int64_t parent, int64_t child, std::string& message);

  // Relates the request to the other one as its peer (kind 0), its parent
  // (1) or its child (2); any other kind stores peer rows. Both rows are
  // written in one transaction, each with its change record; rows already
  // stored are kept. Refused, nothing written, told to the person: an id
  // that is no request ("Not Found": "Cannot relate items.\rRecord does not
  // exist: " + id + "."), the same id twice, a second parent, a cycle, more
  // than one parent or a loop higher up ("Cannot Relate": "Cannot relate
  // items.\r" + the reason). Ends with RelationsEdited for the request. True
  // when the relation is stored.
  bool Relate(const std::string& id, const std::string& otherID, int kind);
  // "Add Relationship" for the dataset's current request (id in its first
  // field, title in _Title), asked of the person: the parent choice only
  // while the request has no parent; with an id chosen, Relate (the same id
  // is refused with "Cannot Relate" / "Cannot relate an item to itself.").
  // True when a relation was stored.
  bool RelateWithDialog(TDataSet& table);
  // Removes the relation of a kind and its mirror after the person's yes to
  // "Delete peer relationship?" (kind 0) or "Delete parent / child
  // relationship?" (1, 2); each deleted row gets its "deleted" change
  // record, both in one transaction. An empty other id gets the person's
  // beep; an id that is no number is refused. Ends with RelationsEdited for
  // the request. True when the rows were deleted (or were already gone)
  // after a yes.
  bool Unrelate(const std::string& id, const std::string& otherID, int kind);

  // ---- change-history hooks of the tables that hang off a request ----
  // Notes (LogCmt), attachments (LogAtt) and relations: the request id is
  // the row's first field. InstallAuxHooks gives the table the four hooks
  // below (before edit and before delete, new record, after post, after
  // delete) and turns on its before-edit values; RemoveAuxHooks takes them
  // away again. Once the module is freed the hooks left on a table do
  // nothing.
  void InstallAuxHooks(TFilterTable& table);
  void RemoveAuxHooks(TFilterTable& table);
  // Before edit and delete: keeps the row's values as its before-edit
  // values and remembers the request id for the delete's record.
  void AuxTabSetChangedValues(TDataSet& dataSet);
  // New row: no before-edit values.
  void AuxTabNewRecord(TDataSet& dataSet);
  // After a post: marks the table changed, writes the change record for the
  // row's request (the old values, section title FileTitle of the table
  // name), then OnAuxRowPosted, or RequestsChanged when that is unset.
  void AuxTabAfterPost(TDataSet& dataSet);
  // After a delete: marks the table changed, writes the "deleted" change
  // record for the request remembered before the delete, then
  // OnAuxRowDeleted, or RequestsChanged when that is unset.
  void AuxTabAfterDelete(TDataSet& dataSet);
  // The work-request window's handlers while it exists (row posted: drop an
  // empty note, update the markers, redisplay; row deleted: resynchronise
  // the markers, first note, redisplay).
  std::function<void(TDataSet&)> OnAuxRowPosted;
  std::function<void(TDataSet&)> OnAuxRowDeleted;
  // The mark set by the hooks after a post or delete of a table's rows; the
  // work-request window stamps its request as updated on its next save and
  // clears it.
  bool AuxRecordsChanged(const TDataSet& dataSet) const;
  void ClearAuxRecordsChanged(const TDataSet& dataSet);

  // ---- thin entry points ----
  // Fills the list with the active users (Bookkeeping's ListActiveUsers over
  // the session's shared Log table), the person shown busy meanwhile. An
  // empty list without a session.
  void ListActiveUsers(TStringList& list);
  // Records the login of LoginInfo.UserName from LoginInfo.NetUser (the
  // previous login of this module logged out first). Nothing without a
  // session's Log table.
  void RecordLogin();
  // The login id RecordLogin last recorded.
  const std::string& LoginName() const { return FLoginName; }
  // Every empty small-integer field of the dataset's record becomes 0.
  void ZeroNullSmallints(TDataSet& dataSet);

 private:
  void BindDatabase();
  bool RequestExists(int64_t id);
  bool FindRelation(int64_t id, int kind, int64_t other);
  void RowsChanged();
  // The end of every relate and unrelate, however it ends: the relation
  // table closed and, for a valid id, RelationsEdited.
  void EndRelationChange(bool valid, int64_t id);

  std::unique_ptr<TFilterTable> FTabRelated;
  std::unique_ptr<TVeskChangeHistory> FChangeHist;
  // Hooked tables: the handles of their hooks.
  struct TAuxHooks {
    int BeforeEdit, BeforeDelete, NewRecord, AfterPost, AfterDelete;
  };
  std::map<TFilterTable*, TAuxHooks> FAuxHooks;
  // The request id of the row being deleted, by table (kept apart from the
  // dataset's Tag, which cannot hold every 64-bit id).
  std::map<const TDataSet*, int64_t> FDeletingID;
  std::map<const TDataSet*, bool> FAuxChanged;
  std::string FLoginName;
  TRequestSession& FSession;
  // False once the module is freed: the hooks left on a table do nothing.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The data module of the session in use, created on first use.
TWorkData& WorkData();
// Frees the module of the session in use.
void FreeWorkData();
