// The checks before a work request is written. Every "now" of one post is
// the time taken when the closing rules start, so the close, open, creation
// and update stamps of one save agree.
#include "requests/RequestChecks.h"

#include "requests/RequestNotes.h"

#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"
#include "requests/WorkData.h"

#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/Shutdown.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "data/VeskUniqueID.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <algorithm>

namespace {

const char* const SavingText = "Saving...";

// The field's stored value before the edit began, as text (empty for a null).
std::string BeforeEditText(const TField* field) {
  if (!field) return {};
  const TValue old = field->OldValue();
  return old.IsNull() ? std::string() : old.AsString();
}

bool IsEmptyValue(const TValue& value) {
  if (value.IsNull()) return true;
  const std::string text = value.AsString();
  return text.empty() || text == "0";
}

void SetNow(TField* field, double now) {
  if (field) field->SetAsDateTime(now);
}

}   // namespace

// ------------------------------------------------------------------ helpers

bool SameRequestValue(const TValue& a, const TValue& b) {
  if (a == b) return true;
  return (a.IsNull() || b.IsNull()) && IsEmptyValue(a) && IsEmptyValue(b);
}

bool RequestFieldChanged(const TField& field) {
  if (field.Calculated()) return false;
  const TValue value = field.Value(), old = field.OldValue();
  if ((field.Tag() & tgNoneIsNotZero) && value.IsNull() != old.IsNull()) return true;
  return !SameRequestValue(value, old);
}

bool RequestRecordChanged(TDataSet& dataSet) {
  if (dataSet.State() == dsInsert) return true;
  if (dataSet.State() != dsEdit) return false;
  for (int i = 0; i < dataSet.FieldCount(); ++i)
    if (RequestFieldChanged(dataSet.Fields(i)) && !IsNoteMarkerField(dataSet.Fields(i).FieldName())) return true;
  return false;
}

bool RequestContentChanged(TDataSet& dataSet) {
  if (dataSet.State() == dsInsert) return true;
  if (dataSet.State() != dsEdit) return false;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    if (!RequestFieldChanged(field) || IsNoteMarkerField(field.FieldName())) continue;
    if (SameText(field.FieldName(), fldUpdated) || SameText(field.FieldName(), fldUpdatedBy)) continue;
    return true;
  }
  return false;
}

bool IsClosingStatus(const std::string& status) {
  if (status.empty()) return false;
  TVeskLookupCache* lookups = RequestSession().LookupCache();
  if (!lookups) return false;
  TVeskTableCache& cache = lookups->GetCache(tblStatus);
  int state = -1;
  const std::string stored = cache.FindValue(status, state);
  if (stored.empty()) return false;
  if (state == 0) return cache.GetFieldValue(status, fldAction, TValue(int64_t(0))).AsInteger() == 1;
  // An archived status keeps its meaning: requests closed with it stay
  // closed (the cache gives no values of inactive rows, so the table is asked).
  TDatabase* database = RequestSession().MainDatabase();
  if (!database || cache.Shared()) return false;
  const TValue action = database->QueryValue("SELECT " + QuoteIdent(fldAction) + " FROM " +
                                                 QuoteIdent(database->StoredTableName(cache.PhysicalTable())) +
                                                 " WHERE " + QuoteIdent(fldStatus) + " = ?",
                                             {TValue(stored)});
  return !action.IsNull() && action.AsInteger() == 1;
}

int64_t HighestRequestID(TTable& log) {
  TDatabase* database = log.Database();
  if (!database) throw EDBEngineError(DBIERR_NOSUCHDB, "Table '" + log.TableName() + "' has no database");
  TVeskUniqueID allocator;
  const std::string idField = log.Active() && log.FieldCount() > 0 ? log.Fields(0).FieldName() : fldID;
  allocator.IDFieldName = idField;
  const std::string sql =
      allocator.IDQueryText(database->StoredTableName(log.TableName()), idField, database->IsSQLBased(), ServerKind);
  const TValue value = database->QueryValue(sql);
  const int64_t stored = value.IsNull() ? 0 : value.AsInteger();
  if (!SameText(log.TableName(), tblLog) || !database->TableExists(tblLogChg)) return stored;
  // A deleted request leaves its "Deleted" change record, written in the
  // transaction that takes the request away: read after the requests, the
  // change records name every id a request ever had, whichever of the two
  // held it meanwhile.
  const TValue named = database->QueryValue("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " +
                                            QuoteIdent(database->StoredTableName(tblLogChg)));
  return named.IsNull() ? stored : std::max(stored, named.AsInteger());
}

void AssignNewRequestID(TDataSet& request) {
  if (request.State() != dsInsert || request.FieldCount() == 0) return;
  TField& idField = request.Fields(0);
  if (!IsIDType(VeskTableTypes.FieldType(idField))) return;
  auto* table = dynamic_cast<TTable*>(&request);
  if (!table) return;
  // Read now, in the write transaction: on the embedded database it holds
  // the write lock, so no other program gives a number between this read
  // and the write. On a server a request saved meanwhile is sorted out by
  // the id allocator's key-violation retry, which counts from the highest
  // id ever given too.
  idField.SetAsInteger(HighestRequestID(*table) + 1);
}

// ------------------------------------------------------------- the checks

TRequestChecks::TRequestChecks(TRequestPerson& person) : FPerson(person) {}

TRequestChecks::~TRequestChecks() = default;

void TRequestChecks::Abort() {
  FPerson.ShowStatusText("");
  FPerson.UpdateButtons();
  throw EAbort();
}


void TRequestChecks::CheckRequired(TDataSet& request, TTableRules* rules) {
  std::string fieldName, message;
  if (!FPerson.FindMissingRequired(request, rules, fieldName, message)) return;
  FPerson.ShowStatusText("");
  FPerson.RequiredFieldMissing(fieldName, message);
  Abort();
}

void TRequestChecks::CheckOneLineFields(TDataSet& request) {
  TField* field = FindControlCharacterField(request);
  if (!field) return;
  FPerson.ShowStatusText("");
  FPerson.FieldValueRefused(*field, "Invalid Value", ControlCharacterText(*field));
  Abort();
}

void TRequestChecks::CheckClosing(TDataSet& request, bool inserting) {
  TField* statusField = request.FindField(fldStatus);
  const bool closing = IsClosingStatus(FieldText(statusField));
  if (TField* closed = request.FindField(fldClosed)) {
    const int64_t mark = closing ? 1 : 0;
    if (closed->IsNull() || closed->AsInteger() != mark) closed->SetAsInteger(mark);
  }
  TField* closeDate = request.FindField(fldCloseDate);
  TField* closedBy = request.FindField(fldClosedBy);
  const int64_t id = request.FieldCount() > 0 ? request.Fields(0).AsInteger() : 0;

  if (!closing) {
    // Only a request being reopened must have open parents: an open request
    // below a closed parent is saved as it is.
    if (!inserting && IsClosingStatus(BeforeEditText(statusField)) && !CheckRelatedStatus(id, false)) Abort();
    if (closeDate && !closeDate->IsNull()) closeDate->Clear();
    return;
  }

  if (closedBy && IsLayoutField(fldClosedBy)) {
    // The closer the request was given before this edit decides; a closer
    // typed now would let anyone close by naming themselves.
    const std::string closer = inserting ? FieldText(closedBy) : BeforeEditText(closedBy);
    const bool isCloser = !TrimBlanks(closer).empty() && SameText(TrimBlanks(closer), TrimBlanks(CurrentLogin().UserName));
    if (!isCloser && UserLevel() < 1) {
      FPerson.ShowStatusText("");
      const bool wasClosed = !inserting && !BeforeEditText(closeDate).empty();
      if (wasClosed)
        FPerson.Tell("Cannot Edit", "Only the closer and administrators can edit a closed record.");
      else
        FPerson.Tell("Cannot Close", "You must be the assigned closer or an administrator to close.");
      Abort();
    }
    if (!CheckRelatedStatus(id, true)) Abort();
  }
  if (closeDate && closeDate->IsNull()) SetNow(closeDate, FNow);
  if (closedBy && FieldText(closedBy).empty()) closedBy->SetAsString(CurrentLogin().UserName);
}

void TRequestChecks::CheckOwners(TDataSet& request) {
  TField* owner = request.FindField(fldOwner);
  TField* coOwner = request.FindField(fldCoOwner);
  if (!owner || !coOwner || !IsLayoutField(fldCoOwner)) return;
  const std::string ownerText = FieldText(owner);
  if (ownerText.empty() || ownerText != FieldText(coOwner)) return;
  FPerson.ShowStatusText("");
  const std::string coLabel = coOwner->DisplayLabel();
  const std::string question = coLabel + " cannot be equal to " + owner->DisplayLabel() + "." + "\r\r" + "Clear '" +
                               FieldText(coOwner) + "' from the " + coLabel + " field?";
  if (!FPerson.ClearCoOwner(*owner, *coOwner, question)) Abort();
  FPerson.ShowStatusText(SavingText);
  coOwner->Clear();
}

bool TRequestChecks::StampMemo(TDataSet& request, const std::string& memo, const std::string& author,
                               const std::string& date) {
  TField* memoField = request.FindField(memo);
  TField* authorField = request.FindField(author);
  TField* dateField = request.FindField(date);
  if (!memoField) return false;
  if (FieldText(memoField).empty()) {
    bool changed = false;
    for (TField* field : {authorField, dateField})
      if (field && !field->IsNull()) {
        field->Clear();
        changed = true;
      }
    return changed;
  }
  if (!authorField || !FieldText(authorField).empty()) return false;
  authorField->SetAsString(CurrentLogin().UserName);
  SetNow(dateField, FNow);
  return true;
}

bool TRequestChecks::AuxTablesChanged() {
  TWorkData& data = WorkData();
  if (data.RecordsChanged) return true;
  for (TFilterTable* table : {FPerson.NotesTable(), FPerson.AttachTable()})
    if (table && (table->RecordsChanged || data.AuxRecordsChanged(*table))) return true;
  TFilterTable* notes = FPerson.NotesTable();
  return notes && RequestRecordChanged(*notes);
}

void TRequestChecks::BeforePost(TDataSet& request) {
  if (FPerson.ResyncActive()) return;
  Posting = true;
  if (request.State() != dsEdit && request.State() != dsInsert) return;
  const bool inserting = request.State() == dsInsert;
  // Whether the person changed the request, judged before the checks write
  // their own values into it.
  const bool requestChanged = RequestRecordChanged(request);

  StampsChanged = false;
  FPerson.ShowStatusText(SavingText);
  // What was typed first: a text refused here never reaches the lookup
  // check, which could add it to a lookup table.
  CheckOneLineFields(request);
  TTableRules* rules = FPerson.TableRules(request);
  CheckRequired(request, rules);

  if (!FPerson.ValidateLookups(request, rules)) {
    FPerson.ShowStatusText("");
    Abort();
  }

  FNow = ShutdownNow();
  CheckClosing(request, inserting);
  CheckOwners(request);

  if (inserting) {
    SetNow(request.FindField(fldOpenDate), FNow);
    SetNow(request.FindField(fldCreateDate), FNow);
  }
  bool stamped = StampMemo(request, fldResolution, fldResAuthor, fldResUpdate);
  stamped = StampMemo(request, fldDescription, fldDescAuthor, fldDescDate) || stamped;

  StampsChanged = stamped || requestChanged || AuxTablesChanged();
  if (StampsChanged) {
    SetNow(request.FindField(fldUpdated), FNow);
    if (TField* updatedBy = request.FindField(fldUpdatedBy)) updatedBy->SetAsString(CurrentLogin().UserName);
  }
}

void TRequestChecks::CollectDescendants(int64_t id, std::vector<int64_t>& path, std::vector<int64_t>& ids) {
  for (int64_t child : WorkData().Relations(id, rkChild)) {
    // A child link back onto the path would never end.
    if (std::find(path.begin(), path.end(), child) != path.end()) throw EWorkDataError(LinksCorruptedText(child));
    if (std::find(ids.begin(), ids.end(), child) != ids.end()) continue;
    ids.push_back(child);
    path.push_back(child);
    CollectDescendants(child, path, ids);
    path.pop_back();
  }
}

bool TRequestChecks::CheckRelatedStatus(int64_t id, bool closing) {
  RelatedIDs.clear();
  try {
    std::vector<int64_t> ids;
    if (closing) {
      std::vector<int64_t> path{id};
      CollectDescendants(id, path, ids);
      ids.push_back(id);
    } else {
      std::string message;
      const int64_t root = WorkData().ParentChainRoot(id, &ids, message);
      if (root < 0 || !message.empty()) {
        FPerson.Tell("Not Found", "Cannot find items parents.\r\r" + message);
        return false;
      }
    }
    RelatedIDs = ids;
    if (RelatedIDs.size() < 2) return true;

    TTable relProbs(RequestSession().MainDatabase());
    relProbs.SetTableName(tblLog);
    relProbs.SetReadOnly(true);
    RequestSession().OpenTable(relProbs);
    relProbs.SetIndexFieldNames(relProbs.Fields(0).FieldName());
    for (size_t i = 0; i + 1 < RelatedIDs.size(); ++i) {
      const int64_t related = RelatedIDs[i];
      const std::string idText = std::to_string(related);
      if (!relProbs.FindKey({TValue(related)})) {
        FPerson.Tell("Not Found", "Cannot find related record: " + idText + "." + "\r\r" +
                                      "Delete the relationship before trying to close this item.");
        return false;
      }
      const bool relatedClosing = IsClosingStatus(FieldText(relProbs.FindField(fldStatus)));
      if (closing && !relatedClosing) {
        FPerson.Tell("Cannot Close", "A Child of this item is open: Work Request " + idText + "." + "\r" +
                                         "You cannot close this item until all child items are closed.");
        return false;
      }
      if (!closing && relatedClosing) {
        FPerson.Tell("Cannot Open", "A Parent of this item is closed: Work Request " + idText + "." + "\r" +
                                        "You must open all Parents of this item before you can" + "\r" +
                                        " open the Work Request.");
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    // A loop of links, or a table that cannot be opened (already reported):
    // the check fails without a message of its own.
    return false;
  }
}
