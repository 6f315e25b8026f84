#include "requests/RequestNotes.h"

#include "requests/RequestNotices.h"

#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskChangeHist.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <optional>
#include <stdexcept>

namespace {

int64_t IntegerOf(const TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  return field && !field->IsNull() ? field->AsInteger() : 0;
}

// Sets an integer field the dataset has; true when its value changed.
bool SetInteger(TDataSet& dataSet, const std::string& name, int64_t value) {
  TField* field = dataSet.FindField(name);
  if (!field || field->Calculated()) return false;
  if (!field->IsNull() && field->AsInteger() == value) return false;
  field->SetAsInteger(value);
  return true;
}

bool ClearText(TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  if (!field || field->Calculated() || field->IsNull()) return false;
  field->Clear();
  return true;
}

std::string NotesTableName(TDatabase& database) { return QuoteIdent(database.StoredTableName(tblLogCmt)); }

}   // namespace

std::vector<TNoteSummary> ReadRequestNotes(TDatabase& database, int64_t requestID) {
  TQuery query(&database);
  query.SetSQL("SELECT * FROM " + NotesTableName(database) + " WHERE " + QuoteIdent(fldID) + " = :ID ORDER BY " +
               QuoteIdent(fldCommentID));
  query.ParamByName("ID").Value = TValue(requestID);
  query.Open();
  TField& id = query.FieldByName(fldCommentID);
  TField* type = query.FindField(fldCommentType);
  TField* recipients = query.FindField(fldRecipients);
  std::vector<TNoteSummary> notes;
  for (query.First(); !query.Eof(); query.Next())
    notes.push_back({id.AsInteger(), type && !type->IsNull() ? type->AsInteger() : 0,
                     recipients && !recipients->IsNull() ? recipients->AsString() : std::string()});
  return notes;
}

TNoteMarkers FindNoteMarkers(const std::vector<TNoteSummary>& notes) {
  TNoteMarkers found;
  bool discuss = false, flag = false;
  for (const TNoteSummary& note : notes) {
    if (!discuss && note.Type == ctDiscuss) {
      found.Discuss = note.ID;
      discuss = true;
    } else if (!flag && note.Type == ctFlag && !TrimBlanksAndLineBreaks(note.Recipients).empty()) {
      found.Flag = note.ID;
      flag = true;
    }
    if (discuss && flag) break;
  }
  return found;
}

TNoteMarkers RequestMarkers(const TDataSet& request) {
  return {IntegerOf(request, fldDiscussCmt), IntegerOf(request, fldFlagCmt)};
}

bool MarkersDiffer(const TDataSet& request, const TNoteMarkers& found) {
  const TNoteMarkers now = RequestMarkers(request);
  return (request.FindField(fldDiscussCmt) && now.Discuss != found.Discuss) ||
         (request.FindField(fldFlagCmt) && now.Flag != found.Flag);
}

bool StoreNoteMarkers(TDataSet& request, const TNoteMarkers& found) {
  const TNoteMarkers now = RequestMarkers(request);
  bool changed = false;
  if (now.Discuss != found.Discuss) {
    changed |= SetInteger(request, fldDiscussCmt, found.Discuss);
    if (found.Discuss == 0) changed |= ClearText(request, fldDiscussBy);
  }
  if (now.Flag != found.Flag) changed |= SetInteger(request, fldFlagCmt, found.Flag);
  return changed;
}

TNoteRole NoteRole(const TDataSet& request, int64_t noteID) {
  if (noteID == 0) return TNoteRole::Plain;
  const TNoteMarkers markers = RequestMarkers(request);
  if (markers.Discuss == noteID) return TNoteRole::Discussion;
  if (markers.Flag == noteID) return TNoteRole::Flag;
  return TNoteRole::Plain;
}

void ClearDiscussionMarks(TDataSet& request) {
  ClearText(request, fldDiscussBy);
  SetInteger(request, fldDiscussCmt, 0);
  SetInteger(request, fldDiscuss, 0);
}

TNoteRole ApplyNoteDeletion(TDataSet& request, int64_t noteID) {
  const TNoteRole role = NoteRole(request, noteID);
  if (role == TNoteRole::Discussion)
    ClearDiscussionMarks(request);
  else if (role == TNoteRole::Flag)
    SetInteger(request, fldFlagCmt, 0);
  return role;
}

bool RemoveRecipient(std::string& recipients, const std::string& loginID) {
  const std::string wanted = TrimSpaces(loginID);
  if (wanted.empty()) return false;
  TStringList lines;
  lines.SetText(recipients);
  TStringList kept;
  bool removed = false;
  for (const std::string& line : lines) {
    if (SameText(TrimSpaces(line), wanted))
      removed = true;
    else
      kept.Add(line);
  }
  if (removed) recipients = kept.Join("\r\n");
  return removed;
}

int RemoveFlagRecipient(TDataSet& note, const std::string& loginID, const std::string& fallbackAuthor,
                        const TStringList* people) {
  TField* recipientsField = note.FindField(fldRecipients);
  if (!recipientsField) return -1;
  std::string recipients = recipientsField->IsNull() ? std::string() : recipientsField->AsString();
  if (!RemoveRecipient(recipients, loginID)) return -1;
  if (note.State() != dsEdit && note.State() != dsInsert) note.Edit();
  recipientsField->SetAsString(recipients);
  TStringList names;
  names.SetText(recipients);
  TStringList left;
  for (const std::string& name : names)
    if (!TrimSpaces(name).empty()) left.Add(TrimSpaces(name));
  if (TField* memo = note.FindField(fldComments)) {
    std::string missing;
    TStringList work;
    UpdateFlagHeader(*memo, FieldText(note, fldLogCmtUpdatedBy), fallbackAuthor, missing, left, people, work);
  }
  return left.Count();
}

void StampNewNote(TDataSet& note, const std::string& userID) {
  if (TField* date = note.FindField(fldCommentDate)) date->SetAsDateTime(ShutdownNow());
  if (TField* author = note.FindField(fldLogCmtUpdatedBy)) author->SetAsString(userID);
}

int64_t NextNoteID(TDatabase& database, int64_t requestID) {
  const TValue lowest =
      database.QueryValue("SELECT MIN(" + QuoteIdent(fldCommentID) + ") FROM " + NotesTableName(database) + " WHERE " +
                              QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " < 0",
                          {TValue(requestID)});
  return lowest.IsNull() ? -1 : lowest.AsInteger() - 1;
}

int64_t AddRequestNote(TDatabase& database, int64_t requestID, const std::string& text, const std::string& userID) {
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  const TValue found = database.QueryValue(
      "SELECT COUNT(*) FROM " + QuoteIdent(database.StoredTableName(tblLog)) + " WHERE " + QuoteIdent(fldID) + " = ?",
      {TValue(requestID)});
  if (found.AsInteger() == 0)
    throw std::invalid_argument("Work Request " + std::to_string(requestID) + " does not exist.");
  const int64_t id = NextNoteID(database, requestID);
  TFilterTable notes(&database);
  notes.SetTableName(tblLogCmt);
  notes.Open();
  notes.Insert();
  notes.FieldByName(fldID).SetAsInteger(requestID);
  notes.FieldByName(fldCommentID).SetAsInteger(id);
  notes.FieldByName(fldComments).SetAsString(text);
  if (TField* type = notes.FindField(fldCommentType)) type->SetAsInteger(ctNote);
  StampNewNote(notes, userID);
  notes.Post();
  // The change record as the notes' hooks write it, by this user.
  TVeskChangeHistory history(&database);
  history.SetLoginId(userID);
  history.WriteChanges(requestID, nullptr, false, "", "", FileTitle(notes.TableName()), notes);
  if (transaction) transaction->Commit();
  RequestNotices().RequestsChanged.Raise();
  return id;
}
