// The data module's relations and change-history hooks. A relate or unrelate
// checks and writes both rows in one write transaction: it holds the
// database's write lock from its start, so another client's relate waits
// and then sees these rows. Nothing is asked while the lock is held.
#include "requests/WorkData.h"

#include "requests/RequestNotices.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"

#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/StringList.h"
#include "data/VeskChangeHist.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <set>

namespace {

// Runs an action when the scope ends, however it ends.
class TAtScopeEnd {
 public:
  explicit TAtScopeEnd(std::function<void()> action) : FAction(std::move(action)) {}
  // The action must not throw, as an exception that leaves a destructor ends the program.
  ~TAtScopeEnd() { FAction(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  std::function<void()> FAction;
};

// Closes a table when the scope ends, unless it was open before.
class TCloseAfter {
 public:
  TCloseAfter(TDataSet& dataSet, bool wasOpen) : FDataSet(dataSet), FWasOpen(wasOpen) {}
  ~TCloseAfter() {
    if (FWasOpen) return;
    // This may run while another exception is on its way out; a second one would end the program,
    // so a failing Close is swallowed.
    try {
      FDataSet.Close();
    } catch (...) {
    }
  }
  TCloseAfter(const TCloseAfter&) = delete;
  TCloseAfter& operator=(const TCloseAfter&) = delete;

 private:
  TDataSet& FDataSet;
  bool FWasOpen;
};

void SelectRows(TTable& table, int64_t id, int kind) {
  // Both ends of the range hold the same two leading key values, so the rows with this id and kind
  // remain, whatever the other id is. The table must be open, and the caller ends the range with
  // CancelRange.
  table.SetRange({TValue(id), TValue(int64_t(kind))}, {TValue(id), TValue(int64_t(kind))});
  table.First();
}

}   // namespace

// The kind says what the other request is to this one: the row (5, rkParent, 9) means that 9 is
// the parent of 5, and its mirror is (9, rkChild, 5). A peer mirrors to a peer, as does an unknown
// kind.
int MirrorKind(int kind) {
  switch (kind) {
    case rkParent:
      return rkChild;
    case rkChild:
      return rkParent;
    default:
      return rkPeer;
  }
}

std::string LinksCorruptedText(int64_t id) {
  return "Links are corrupted.\rDelete the parent relationship for " + std::to_string(id);
}

// Takes the whole trimmed text or nothing: " +42 " gives 42, while "42x", "+", an empty text and a
// number too large for 64 bits give false and leave id as it was. The plus sign is skipped by hand
// because from_chars does not accept one.
bool ParseRequestID(const std::string& text, int64_t& id) {
  std::string trimmed = TrimSpaces(text);
  if (trimmed.empty()) return false;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  if (*first == '+') ++first;
  int64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return false;
  id = value;
  return true;
}

// ------------------------------------------------------------------ TWorkData

TWorkData::TWorkData(TRequestSession& session)
    : FTabRelated(std::make_unique<TFilterTable>()),
      FChangeHist(std::make_unique<TVeskChangeHistory>()),
      FSession(session) {
  FTabRelated->SetTableName(tblLogRel);
  // Unrelate needs the original values to write a deleted row to the history.
  FTabRelated->SetUseOrigValues(true);
}

// The flag is shared with the installed hooks, so they can still read it after this object is
// gone.
TWorkData::~TWorkData() { *FAlive = false; }

TDatabase* TWorkData::Database() const { return FSession.MainDatabase(); }

TFilterTable& TWorkData::TabRelated() { return *FTabRelated; }

TVeskChangeHistory& TWorkData::ChangeHist() { return *FChangeHist; }

void TWorkData::BindDatabase() {
  // The session is asked each time, so a main database that was opened or replaced since the last
  // call is picked up here. The relation table is closed before it moves to another one.
  TDatabase* database = Database();
  if (!database) throw EWorkDataError("No database is open.");
  if (FTabRelated->Database() != database) {
    FTabRelated->Close();
    FTabRelated->SetDatabase(database);
  }
  // The dictionary's name may have been converted since.
  if (!FTabRelated->Active() && FTabRelated->TableName() != tblLogRel) FTabRelated->SetTableName(tblLogRel);
  FChangeHist->SetDatabase(database);
}

// A null oldValues goes with a new row; an edit or a delete passes the values from before. The
// login is set on each call because the current login may have changed since the last one.
void TWorkData::WriteHistory(int64_t requestID, const TStringList* oldValues, bool deleted,
                             const std::string& tableTitle, TDataSet& dataSet) {
  BindDatabase();
  FChangeHist->SetLoginId(CurrentLogin().UserName);
  FChangeHist->WriteChanges(requestID, oldValues, deleted, "", "", tableTitle, dataSet);
}

// Opens the relation table if it is closed and reports in wasOpen which it was. Handing that to
// TCloseAfter leaves a table open that an outer caller is still using.
TFilterTable& TWorkData::OpenRelations(bool& wasOpen) {
  BindDatabase();
  wasOpen = FTabRelated->Active();
  if (!wasOpen) FSession.OpenTable(*FTabRelated);
  return *FTabRelated;
}

bool TWorkData::HasRelations(int64_t id, int kind) {
  bool wasOpen = false;
  TFilterTable& table = OpenRelations(wasOpen);
  TCloseAfter closer(table, wasOpen);
  SelectRows(table, id, kind);
  bool found = !table.IsEmpty();
  // The table may stay open for an outer caller, who would otherwise see just the rows of this
  // range.
  table.CancelRange();
  return found;
}

std::vector<int64_t> TWorkData::Relations(int64_t id, int kind) {
  bool wasOpen = false;
  TFilterTable& table = OpenRelations(wasOpen);
  TCloseAfter closer(table, wasOpen);
  std::vector<int64_t> ids;
  TField& other = table.FieldByName(fldOtherID);
  for (SelectRows(table, id, kind); !table.Eof(); table.Next()) ids.push_back(other.AsInteger());
  table.CancelRange();
  return ids;
}

// Climbs the rkParent rows from id to the top of its tree. With 1 above 2 above 3, a start at 3
// returns 1 and fills idList with 1, 2, 3. A request with two parents gives -1 and a message, and
// a loop in the rows throws.
int64_t TWorkData::ParentChainRoot(int64_t id, std::vector<int64_t>* idList, std::string& message) {
  message.clear();
  if (idList) idList->clear();
  std::set<int64_t> visited;
  int64_t current = id;
  bool wasOpen = false;
  TFilterTable& table = OpenRelations(wasOpen);
  TCloseAfter closer(table, wasOpen);
  TField& other = table.FieldByName(fldOtherID);
  for (;;) {
    // A request met twice means that the rows form a loop; without this test the climb would not
    // end.
    if (visited.count(current)) {
      table.CancelRange();
      throw EWorkDataError(LinksCorruptedText(current));
    }
    if (idList) idList->insert(idList->begin(), current);
    SelectRows(table, current, rkParent);
    if (table.Eof()) break;   // no parent: the top
    // The parent is read before Next, which moves the field on to the following row.
    int64_t parent = other.AsInteger();
    table.Next();
    if (!table.Eof()) {
      message = "Item " + std::to_string(current) + " has more than one parent.";
      current = -1;
      break;
    }
    visited.insert(current);
    current = parent;
  }
  table.CancelRange();
  return current;
}

// Expects a child without a parent, as Relate has checked. Such a child can stand above parent
// only as the root of its chain, so comparing the root is enough. With 7 above 8 above 9, making 9
// the parent of 7 climbs from 9 to the root 7 and reports the linkage 7->8->9. A message from the
// climb itself is passed on as it is.
void TWorkData::CheckChildCycle(int64_t parent, int64_t child, std::string& message) {
  std::vector<int64_t> chain;
  int64_t root = ParentChainRoot(parent, &chain, message);
  if (!message.empty()) return;
  if (root == child && chain.size() > 1) {
    std::string linkage;
    for (int64_t step : chain) {
      if (!linkage.empty()) linkage += "->";
      linkage += std::to_string(step);
    }
    message = "Work Request " + std::to_string(parent) + " is already a child in this tree.\r\rLinkage: " + linkage;
  }
}

bool TWorkData::RequestExists(int64_t id) {
  // A table of its own leaves the position and state of the session's shared log table alone.
  TTable log(Database());
  log.SetTableName(tblLog);
  log.SetReadOnly(true);
  log.SetReadFields(fldID);
  FSession.OpenTable(log);
  return log.FindKey({TValue(id)});
}

// The relation table must be open. A range left from an earlier search could hide the row, so it
// is cancelled first. On success the table stands on the row, which Unrelate counts on when it
// deletes.
bool TWorkData::FindRelation(int64_t id, int kind, int64_t other) {
  FTabRelated->CancelRange();
  return FTabRelated->FindKey({TValue(id), TValue(int64_t(kind)), TValue(other)});
}

void TWorkData::RowsChanged() {
  // RecordsChanged is set before anyone is told. A handler in OnRelationsChanged takes the place
  // of the general notice, so one of the two goes out, not both.
  RecordsChanged = true;
  if (OnRelationsChanged)
    OnRelationsChanged();
  else
    RequestNotices().RequestsChanged.Raise();
}

void TWorkData::EndRelationChange(bool valid, int64_t id) {
  // This runs from a destructor at the end of Relate and Unrelate, so a failing Close is
  // swallowed. The notice goes out after a refusal too, as long as the first id could be read.
  try {
    FTabRelated->Close();
  } catch (...) {
  }
  if (valid) RequestNotices().RelationsEdited.Raise(id);
}

// Stores a link as two rows, one from each side: Relate("5", "9", rkParent) writes (5, rkParent,
// 9) and (9, rkChild, 5). Peers that are already related give true with nothing added; each false
// has been explained to the person.
bool TWorkData::Relate(const std::string& idText, const std::string& otherText, int kind) {
  int64_t a = 0, b = 0;
  bool aValid = ParseRequestID(idText, a);
  // Whatever happens: the relation table closed, the tree current.
  TAtScopeEnd finally([this, aValid, a] { EndRelationChange(aValid, a); });

  BindDatabase();
  TRequestPerson& person = FSession.Person();
  auto notFound = [&person](const std::string& text) {
    person.Tell("Not Found", "Cannot relate items.\rRecord does not exist: " + TrimSpaces(text) + ".");
    return false;
  };
  if (!ParseRequestID(otherText, b)) return notFound(otherText);
  if (!aValid) return notFound(idText);
  if (a == b) {
    person.Tell("Cannot Relate", "Cannot relate an item to itself.");
    return false;
  }

  // The checks and both rows in one write transaction: it holds the
  // database's write lock from its start, so another client's relate waits
  // for it and then sees these rows (no second parent, no cycle, never half
  // a pair). A caller's own transaction serves the same way.
  TDatabase& database = *Database();
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);

  // A kind that is neither parent nor child is stored as a peer on both sides.
  int ownKind = rkPeer, otherKind = rkPeer;
  if (kind == rkParent || kind == rkChild) {
    ownKind = kind;
    otherKind = MirrorKind(kind);
  }
  std::string caption = "Cannot Relate", error;
  if (!RequestExists(b)) {
    caption = "Not Found";
    error = "Record does not exist: " + TrimSpaces(otherText) + ".";
  } else if (!RequestExists(a)) {
    caption = "Not Found";
    error = "Record does not exist: " + TrimSpaces(idText) + ".";
  } else {
    try {
      if (kind == rkParent) {
        // The request that becomes the child must have no parent yet: that is a when b is to be
        // the parent, and b in the other case. The cycle check relies on this test having passed.
        if (HasRelations(a, rkParent))
          error = "Work Request " + std::to_string(a) + " already has a parent.";
        else
          CheckChildCycle(b, a, error);
      } else if (kind == rkChild) {
        if (HasRelations(b, rkParent))
          error = "Work Request " + std::to_string(b) + " already has a parent.";
        else
          CheckChildCycle(a, b, error);
      }
    } catch (const EWorkDataError& loop) {
      // A loop already present in the stored rows becomes a refusal with its own text, like the
      // other checks.
      error = loop.what();
    }
  }
  if (!error.empty()) {
    transaction.reset();   // the lock is not held while the person is told
    person.Tell(caption, "Cannot relate items.\r" + error);
    return false;
  }

  FSession.OpenTable(*FTabRelated);
  FTabRelated->CancelRange();
  FTabRelated->Refresh();
  const std::string title = FileTitle(FTabRelated->TableName());
  bool added = false;
  auto addRow = [&](int64_t id, int rowKind, int64_t other) {
    // Each row is looked up by itself, so a pair with one row already stored gets the missing one
    // and no duplicate.
    if (FindRelation(id, rowKind, other)) return;
    // Values saved from an earlier row must not pass for the old values of this new one.
    FTabRelated->ClearOrigValues();
    FTabRelated->Insert();
    FTabRelated->FieldByName(fldID).SetAsInteger(id);
    FTabRelated->FieldByName(fldOtherID).SetAsInteger(other);
    if (TField* relation = FTabRelated->FindField(fldRelation)) relation->SetAsInteger(rowKind);
    FTabRelated->Post();
    WriteHistory(id, nullptr, false, title, *FTabRelated);
    added = true;
  };
  addRow(a, ownKind, b);
  addRow(b, otherKind, a);
  // Only a transaction begun here is committed here; a caller's own is left for the caller to end.
  // Listeners are told afterwards, so they do not run under a lock taken here.
  if (transaction) transaction->Commit();
  if (added) RowsChanged();
  return true;
}

bool TWorkData::RelateWithDialog(TDataSet& table) {
  TRequestPerson& person = FSession.Person();
  const std::string id = TrimSpaces(table.Fields(0).AsString());
  TField* titleField = table.FindField(fldTitle);
  const std::string title = titleField ? titleField->AsString() : std::string();
  int64_t idNumber = 0;
  if (!ParseRequestID(id, idNumber)) {
    person.Tell("Not Found", "Cannot relate items.\rRecord does not exist: " + id + ".");
    return false;
  }
  BindDatabase();
  // Asked before the dialog opens, to decide what it may offer. Relate checks again under the
  // write lock, since another client may add a parent in the meantime.
  const bool parentAllowed = !HasRelations(idNumber, rkParent);
  // Each choice is tried as it is made: a refused one (no such request, the
  // request itself, a second parent, a loop) is told and the dialog stays
  // open for another try.
  bool tried = false, related = false;
  auto tryChoice = [&](const std::string& other, int kind) {
    tried = true;
    related = false;
    // True lets the dialog accept an empty choice, but related stays false, and with it the result
    // of the whole call.
    if (other.empty()) return true;   // nothing to relate to
    int64_t otherNumber = 0;
    // Text that is not a number gets past this test and is left to Relate, which tells the person.
    if (ParseRequestID(other, otherNumber) && otherNumber == idNumber) {
      person.Tell("Cannot Relate", "Cannot relate an item to itself.");
      return false;
    }
    if (kind == rkParent && !parentAllowed) return false;   // the choice was not offered
    related = Relate(id, other, kind);
    return related;
  };
  std::string other;
  int kind = rkPeer;
  if (!person.ChooseRelation(id, title, parentAllowed, other, kind, tryChoice)) return false;
  // A person who answers without trying the choice has it tried once.
  if (!tried) tryChoice(other, kind);
  return related;
}

// Deletes both rows of a link, with kind read as in Relate: what the other request is to the
// first. True means that the person agreed and the deletion ran, even if neither row was found.
bool TWorkData::Unrelate(const std::string& idText, const std::string& otherText, int kind) {
  int64_t a = 0, b = 0;
  bool aValid = ParseRequestID(idText, a);
  // Whatever happens: the relation table closed, the tree current.
  TAtScopeEnd finally([this, aValid, a] { EndRelationChange(aValid, a); });

  TRequestPerson& person = FSession.Person();
  if (TrimSpaces(otherText).empty()) {
    person.Beep();
    return false;
  }
  std::string question;
  switch (kind) {
    case rkPeer:
      question = "Delete peer relationship?";
      break;
    case rkParent:
    case rkChild:
      question = "Delete parent / child relationship?";
      break;
    default:
      // Relate takes an unknown kind for a peer; here it is refused before the person is asked.
      return false;
  }
  if (!aValid || !ParseRequestID(otherText, b)) {
    const std::string& bad = aValid ? otherText : idText;
    person.Tell("Not Found", "Cannot delete the relationship.\rRecord does not exist: " + TrimSpaces(bad) + ".");
    return false;
  }
  if (!person.ConfirmUnrelate(question)) return false;

  BindDatabase();
  FSession.OpenTable(*FTabRelated);
  TDatabase& database = *Database();
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  const std::string title = FileTitle(FTabRelated->TableName());
  bool deleted = false;
  auto deleteRow = [&](int64_t id, int rowKind, int64_t other) {
    if (!FindRelation(id, rowKind, other)) return;
    // The values are copied before Delete, because the row they describe is gone by the time the
    // history is written.
    FTabRelated->SaveOrigValues();
    TStringList oldValues;
    if (FTabRelated->OrigValues()) oldValues = *FTabRelated->OrigValues();
    FTabRelated->Delete();
    WriteHistory(id, &oldValues, true, title, *FTabRelated);
    deleted = true;
  };
  deleteRow(a, kind, b);
  FTabRelated->Refresh();
  // The same link seen from the other side: after (5, rkParent, 9) this deletes (9, rkChild, 5).
  deleteRow(b, MirrorKind(kind), a);
  if (transaction) transaction->Commit();
  if (deleted) RowsChanged();
  return true;
}

// ------------------------------------------------------ change-history hooks

void TWorkData::InstallAuxHooks(TFilterTable& table) {
  // A second set of hooks would write each change to the history twice, and the handles of the
  // first set would be lost. Removing them also clears the table's changed mark.
  RemoveAuxHooks(table);
  table.SetUseOrigValues(true);
  // The hooks do nothing once this module is freed.
  auto hook = [this](void (TWorkData::*handler)(TDataSet&)) {
    return [this, handler, alive = FAlive](TDataSet& dataSet) {
      if (*alive) (this->*handler)(dataSet);
    };
  };
  TAuxHooks hooks{};
  hooks.BeforeEdit = table.BeforeEdit.Add(hook(&TWorkData::AuxTabSetChangedValues));
  hooks.BeforeDelete = table.BeforeDelete.Add(hook(&TWorkData::AuxTabSetChangedValues));
  hooks.NewRecord = table.OnNewRecord.Add(hook(&TWorkData::AuxTabNewRecord));
  hooks.AfterPost = table.AfterPost.Add(hook(&TWorkData::AuxTabAfterPost));
  hooks.AfterDelete = table.AfterDelete.Add(hook(&TWorkData::AuxTabAfterDelete));
  FAuxHooks[&table] = hooks;
}

// The table must still exist, as each handler is taken off it by the handle that Add returned. The
// notes kept under its address go too, so a later table at the same address does not inherit them.
// A table without hooks is left as it is.
void TWorkData::RemoveAuxHooks(TFilterTable& table) {
  auto found = FAuxHooks.find(&table);
  if (found == FAuxHooks.end()) return;
  table.BeforeEdit.Remove(found->second.BeforeEdit);
  table.BeforeDelete.Remove(found->second.BeforeDelete);
  table.OnNewRecord.Remove(found->second.NewRecord);
  table.AfterPost.Remove(found->second.AfterPost);
  table.AfterDelete.Remove(found->second.AfterDelete);
  FAuxHooks.erase(found);
  FDeletingID.erase(&table);
  FAuxChanged.erase(&table);
}

// Runs before an edit and before a delete. The id is noted now because the row can no longer be
// read after a delete; the first field must be the request's id.
void TWorkData::AuxTabSetChangedValues(TDataSet& dataSet) {
  if (auto* table = dynamic_cast<TFilterTable*>(&dataSet)) table->SaveOrigValues();
  FDeletingID[&dataSet] = dataSet.Fields(0).AsInteger();
}

void TWorkData::AuxTabNewRecord(TDataSet& dataSet) {
  // A new row has no earlier values, and those of the row edited last would otherwise stand in the
  // history as its own.
  if (auto* table = dynamic_cast<TFilterTable*>(&dataSet)) table->ClearOrigValues();
}

namespace {

std::string SectionTitle(TDataSet& dataSet) {
  auto* table = dynamic_cast<TTable*>(&dataSet);
  return table ? FileTitle(table->TableName()) : std::string();
}

const TStringList* BeforeEditValues(TDataSet& dataSet) {
  // Only a filter table offers original values; for another data set the history is written
  // without them.
  auto* table = dynamic_cast<TFilterTable*>(&dataSet);
  return table ? table->OrigValues() : nullptr;
}

}   // namespace

void TWorkData::AuxTabAfterPost(TDataSet& dataSet) {
  // The mark is set before the history is written, so it stands even if that write throws. As with
  // relations, a handler that is set replaces the general notice.
  FAuxChanged[&dataSet] = true;
  WriteHistory(dataSet.Fields(0).AsInteger(), BeforeEditValues(dataSet), false, SectionTitle(dataSet), dataSet);
  if (OnAuxRowPosted)
    OnAuxRowPosted(dataSet);
  else
    RequestNotices().RequestsChanged.Raise();
}

void TWorkData::AuxTabAfterDelete(TDataSet& dataSet) {
  FAuxChanged[&dataSet] = true;
  // The id comes from the note made before the delete, since the data set no longer stands on that
  // row. The note is used once; without it no history is written, but the listeners are still
  // told.
  auto found = FDeletingID.find(&dataSet);
  if (found != FDeletingID.end()) {
    const int64_t id = found->second;
    FDeletingID.erase(found);
    WriteHistory(id, BeforeEditValues(dataSet), true, SectionTitle(dataSet), dataSet);
  }
  if (OnAuxRowDeleted)
    OnAuxRowDeleted(dataSet);
  else
    RequestNotices().RequestsChanged.Raise();
}

bool TWorkData::AuxRecordsChanged(const TDataSet& dataSet) const {
  // A data set without an entry has had no hooked post or delete since its mark was last cleared,
  // and counts as unchanged.
  auto found = FAuxChanged.find(&dataSet);
  return found != FAuxChanged.end() && found->second;
}

void TWorkData::ClearAuxRecordsChanged(const TDataSet& dataSet) { FAuxChanged.erase(&dataSet); }

// ------------------------------------------------------- thin entry points

void TWorkData::ListActiveUsers(TStringList& list) {
  TFilterTable* log = FSession.TabLog();
  if (!log) {
    // Emptied so that the caller does not go on showing names from an earlier call.
    list.Clear();
    return;
  }
  TRequestPerson& person = FSession.Person();
  person.ShowBusy(true);
  // Ends the busy display even if the listing throws.
  TAtScopeEnd restore([&person] { person.ShowBusy(false); });
  ::ListActiveUsers(*log, list);
}

void TWorkData::RecordLogin() {
  TFilterTable* log = FSession.TabLog();
  // Without a log table bound to a database nothing is recorded, and the caller is not told.
  if (!log || !log->Database()) return;
  ::RecordLogin(CurrentLogin().NetUser, CurrentLogin().UserName, FLoginName, *log);
}

void TWorkData::ZeroNullSmallints(TDataSet& dataSet) { ::ZeroNullSmallints(dataSet); }

// The module belongs to the session that RequestSession() picks for the calling thread, so a
// reference to it should not be kept across a change of session.
TWorkData& WorkData() { return RequestSession().WorkData(); }

void FreeWorkData() { RequestSession().FreeWorkData(); }
