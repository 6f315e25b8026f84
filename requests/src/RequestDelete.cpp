/*
 * Deletes a request with its notes, attachments, relations and change history, and answers later
 * whether and by whom a request was deleted. A "Deleted" change record outlives the request row
 * and is what those later answers rest on. The deletion runs in one transaction: the record is
 * written first, the older history goes next, then the mirrored relation rows of other requests,
 * and last the request's own rows. A caller's open transaction is joined and left for the caller
 * to commit.
 */
#include "requests/RequestDelete.h"

#include "requests/WorkData.h"

#include "data/FilterTable.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskChangeHist.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <optional>
#include <tuple>
#include <vector>

namespace {

// The request's id field of a table (the attachments name theirs apart).
const std::string& IDField(const std::string& table) { return table == tblLogAtt ? fldLogAttID : fldID; }

int64_t CountRows(TDatabase& database, const std::string& table, int64_t id) {
  return database
      .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table) + " WHERE " + QuoteIdent(IDField(table)) + " = ?",
                  {TValue(id)})
      .AsInteger();
}

// The id is bound to the first placeholder, so placeholders in extra are filled from extraParams
// in order. With extra " AND x <> ?" and one value, the parameters are the id, then that value.
void DeleteRows(TDatabase& database, const std::string& table, int64_t id, const std::string& extra = {},
                const TValues& extraParams = {}) {
  TValues params{TValue(id)};
  params.insert(params.end(), extraParams.begin(), extraParams.end());
  database.ExecSQL("DELETE FROM " + QuoteIdent(table) + " WHERE " + QuoteIdent(IDField(table)) + " = ?" + extra,
                   params);
}

// The "Deleted" record; its change number.
int64_t WriteDeletedRecord(TVeskChangeHistory& history, int64_t id, const std::string& userID) {
  history.OpenChangeTable();
  TTable& changes = history.TabChange();
  // Closes the table on every way out. If a field assignment or Post throws, the half-filled
  // insert is cancelled first. Exceptions are swallowed because one leaving a destructor during
  // unwinding would end the program.
  struct TClose {
    TTable& Table;
    ~TClose() {
      try {
        if (Table.State() == dsInsert) Table.Cancel();
        Table.Close();
      } catch (...) {
        // closing after a failure: the failure stands
      }
    }
  } close{changes};
  changes.Insert();
  changes.FieldByName(fldID).SetAsInteger(id);
  changes.FieldByName(fldUpdated).SetAsDateTime(ShutdownNow());
  changes.FieldByName(fldUpdatedBy).SetAsString(userID);
  changes.FieldByName(fldChangeInfo).SetAsString("Deleted");
  changes.Post();
  // The number is read after Post, while the new record is current; the return value is formed
  // before the guard closes the table.
  return changes.FieldByName(fldChangeID).AsInteger();
}

// Deletes the mirrors of the request's relation rows, each with its
// "deleted" change record for the other request.
void DeleteMirrors(TDatabase& database, TVeskChangeHistory& history, int64_t id) {
  // The rows are collected first, so the query is finished before rows of the same table are
  // deleted.
  std::vector<std::tuple<int, int64_t>> rows;   // kind, other id
  {
    TQuery query(&database);
    query.SetSQL("SELECT " + QuoteIdent(fldRelation) + ", " + QuoteIdent(fldOtherID) + " FROM " +
                 QuoteIdent(tblLogRel) + " WHERE " + QuoteIdent(fldID) + " = :id");
    query.ParamByName("id").Value = TValue(id);
    query.Open();
    for (; !query.Eof(); query.Next()) rows.emplace_back(int(query.Fields(0).AsInteger()), query.Fields(1).AsInteger());
  }
  if (rows.empty()) return;
  TFilterTable relations(&database);
  relations.SetTableName(tblLogRel);
  relations.SetUseOrigValues(true);
  relations.Open();
  const std::string title = FileTitle(relations.TableName());
  for (const auto& [kind, other] : rows) {
    // The mirror has the ids swapped and the kind turned round by MirrorKind. A relation without a
    // mirror is passed over.
    if (!relations.FindKey({TValue(other), TValue(int64_t(MirrorKind(kind))), TValue(id)})) continue;
    relations.SaveOrigValues();
    TStringList oldValues;
    if (relations.OrigValues()) oldValues = *relations.OrigValues();
    relations.Delete();
    history.WriteChanges(other, &oldValues, true, "", "", title, relations);
  }
  relations.Close();
}

}   // namespace

TRequestRowCounts CountRequestRows(TDatabase& database, int64_t id) {
  TRequestRowCounts counts;
  counts.Notes = CountRows(database, tblLogCmt, id);
  counts.Relations = CountRows(database, tblLogRel, id);
  counts.Attachments = CountRows(database, tblLogAtt, id);
  return counts;
}

bool WorkRequestExists(TDatabase& database, int64_t id) { return CountRows(database, tblLog, id) > 0; }

namespace {

// The user of the request's latest "Deleted" change record; none when there
// is no such record.
std::optional<std::string> DeletedRecordUser(TDatabase& database, int64_t id) {
  // The change text is a memo, which a server does not compare in SQL: the
  // request's few change records are read and the latest "Deleted" taken.
  TQuery query(&database);
  // Newest first, so the first match is the latest deletion.
  query.SetSQL("SELECT " + QuoteIdent(fldUpdatedBy) + ", " + QuoteIdent(fldChangeInfo) + " FROM " +
               QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = :id ORDER BY " + QuoteIdent(fldChangeID) +
               " DESC");
  query.ParamByName("id").Value = TValue(id);
  query.Open();
  for (; !query.Eof(); query.Next())
    if (TrimBlanksAndLineBreaks(query.Fields(1).AsString()) == "Deleted")
      return TrimBlanksAndLineBreaks(query.Fields(0).AsString());
  return std::nullopt;
}

}   // namespace

// An empty result can mean no "Deleted" record or one with a blank user; WorkRequestWasDeleted
// tells the two apart through the optional.
std::string WorkRequestDeletedBy(TDatabase& database, int64_t id) {
  return DeletedRecordUser(database, id).value_or(std::string());
}

// Both halves are needed: an id that was never used has no row either, but it has no "Deleted"
// record.
bool WorkRequestWasDeleted(TDatabase& database, int64_t id) {
  return !WorkRequestExists(database, id) && DeletedRecordUser(database, id).has_value();
}

std::string DeletedRequestText(TDatabase& database, int64_t id, const std::string& caption) {
  std::string by;
  try {
    by = WorkRequestDeletedBy(database, id);
  } catch (const std::exception&) {
    // the deletion is said without a name
  }
  return caption + " was deleted" + (by.empty() ? std::string() : " by " + by) + ".";
}

TRequestDeleteResult DeleteWorkRequest(TDatabase& database, int64_t id, const std::string& userID) {
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  if (CountRows(database, tblLog, id) == 0) return TRequestDeleteResult::Missing;

  TVeskChangeHistory history(&database);
  history.SetLoginId(userID);
  const int64_t deleted = WriteDeletedRecord(history, id, userID);
  // Sparing the new record's number leaves exactly the history that WorkRequestDeletedBy needs.
  DeleteRows(database, tblLogChg, id, " AND " + QuoteIdent(fldChangeID) + " <> ?", {TValue(deleted)});
  // Must come before the request's own relation rows go, since they are the list of mirrors to
  // look for.
  DeleteMirrors(database, history, id);
  DeleteRows(database, tblLogRel, id);
  DeleteRows(database, tblLogAtt, id);
  DeleteRows(database, tblLogCmt, id);
  DeleteRows(database, tblLog, id);
  if (transaction) transaction->Commit();
  return TRequestDeleteResult::Deleted;
}
