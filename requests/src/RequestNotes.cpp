/*
 * Reads and writes the notes of a request and keeps the two markers in the request row, one for
 * the discussion and one for the flag, pointing at the right notes. A write carries the user's
 * edits together with what that user saw; the stored state is read and judged against it, and a
 * single conflict refuses the whole set. Otherwise the edits are applied in order, with a change
 * record for each changed note, and the markers are stored last. The overload with a person asks
 * about conflicts and tries again. A marker of 0 means none, and new notes get falling negative
 * ids.
 */
#include "requests/RequestNotes.h"

#include "requests/RequestDelete.h"
#include "requests/RequestNotices.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSave.h"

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

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// A missing field and a null one both read as 0, the value for "no marker", so layouts without the
// optional fields need no special handling.
int64_t IntegerOf(const TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  return field && !field->IsNull() ? field->AsInteger() : 0;
}

// Sets an integer field the dataset has; true when its value changed.
bool SetInteger(TDataSet& dataSet, const std::string& name, int64_t value) {
  TField* field = dataSet.FindField(name);
  if (!field || field->Calculated()) return false;
  // Null differs from every value here, even 0: setting 0 on a null field writes it and reports a
  // change.
  if (!field->IsNull() && field->AsInteger() == value) return false;
  field->SetAsInteger(value);
  return true;
}

// True only when there was a value to clear, so callers can add the result to their own "changed"
// answer.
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
  // Ascending ids put the newest of the negatively numbered notes first: -3 comes before -2 and
  // -1. FindNoteMarkers relies on this order.
  query.SetSQL("SELECT * FROM " + NotesTableName(database) + " WHERE " + QuoteIdent(fldID) + " = :ID ORDER BY " +
               QuoteIdent(fldCommentID));
  query.ParamByName("ID").Value = TValue(requestID);
  query.Open();
  TField& id = query.FieldByName(fldCommentID);
  // Type and recipients may be absent from the layout; such a note is given type 0 and no
  // recipients, while the note's id is required.
  TField* type = query.FindField(fldCommentType);
  TField* recipients = query.FindField(fldRecipients);
  std::vector<TNoteSummary> notes;
  for (query.First(); !query.Eof(); query.Next())
    notes.push_back({id.AsInteger(), type && !type->IsNull() ? type->AsInteger() : 0,
                     recipients && !recipients->IsNull() ? recipients->AsString() : std::string()});
  return notes;
}

// Takes the first note of each kind, which is the newest in the order of ReadRequestNotes. A flag
// without recipients does not count. For -4 (flag, nobody), -3 (flag, one name), -2 and -1 (both
// discussions), the flag is -3 and the discussion -2.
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

// A marker whose field the dataset lacks is left out of the comparison. It would read as 0 and
// differ from any found note for good, since StoreNoteMarkers has nowhere to write it.
bool MarkersDiffer(const TDataSet& request, const TNoteMarkers& found) {
  const TNoteMarkers now = RequestMarkers(request);
  return (request.FindField(fldDiscussCmt) && now.Discuss != found.Discuss) ||
         (request.FindField(fldFlagCmt) && now.Flag != found.Flag);
}

// Changes fields only; the caller has the dataset in an editing state and posts it.
bool StoreNoteMarkers(TDataSet& request, const TNoteMarkers& found) {
  const TNoteMarkers now = RequestMarkers(request);
  bool changed = false;
  // Comparing through RequestMarkers makes null and 0 equal, so an unmarked request is not
  // reported as changed just because SetInteger would turn its null into 0.
  if (now.Discuss != found.Discuss) {
    changed |= SetInteger(request, fldDiscussCmt, found.Discuss);
    // The author goes only when the discussion ends. When the marker merely moves to another note,
    // the author stays.
    if (found.Discuss == 0) changed |= ClearText(request, fldDiscussBy);
  }
  if (now.Flag != found.Flag) changed |= SetInteger(request, fldFlagCmt, found.Flag);
  return changed;
}

TNoteRole NoteRole(const TDataSet& request, int64_t noteID) {
  // An unset marker also reads as 0, so without this test an id of 0 would pass for the discussion
  // of an unmarked request.
  if (noteID == 0) return TNoteRole::Plain;
  const TNoteMarkers markers = RequestMarkers(request);
  if (markers.Discuss == noteID) return TNoteRole::Discussion;
  if (markers.Flag == noteID) return TNoteRole::Flag;
  return TNoteRole::Plain;
}

// Drops the discussion's author, marker and mark together, so that none of them outlives the
// discussion. Fields the layout lacks or calculates are skipped.
void ClearDiscussionMarks(TDataSet& request) {
  ClearText(request, fldDiscussBy);
  SetInteger(request, fldDiscussCmt, 0);
  SetInteger(request, fldDiscuss, 0);
}

TNoteRole ApplyNoteDeletion(TDataSet& request, int64_t noteID) {
  // The role is settled before anything is cleared, because NoteRole finds it from the very
  // markers that are reset below. The note's own row is not touched here.
  const TNoteRole role = NoteRole(request, noteID);
  if (role == TNoteRole::Discussion)
    ClearDiscussionMarks(request);
  else if (role == TNoteRole::Flag)
    SetInteger(request, fldFlagCmt, 0);
  return role;
}

// Recipients stand one to a line. Every line that matches the login after trimming is dropped, and
// the others keep their spacing. For "user1" and " user2 " on two lines, removing "user2" leaves
// "user1".
bool RemoveRecipient(std::string& recipients, const std::string& loginID) {
  const std::string wanted = TrimSpaces(loginID);
  // A blank login would otherwise match the blank lines of the list.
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
  // Rewritten only on a match, so a list without the login keeps its text and line breaks exactly
  // as they were.
  if (removed) recipients = kept.Join("\r\n");
  return removed;
}

// Returns -1 when nothing was removed, otherwise the number of recipients left; 0 therefore means
// a flag that now addresses nobody. The note is left unposted for the caller.
int RemoveFlagRecipient(TDataSet& note, const std::string& loginID, const std::string& fallbackAuthor,
                        const TStringList* people) {
  TField* recipientsField = note.FindField(fldRecipients);
  if (!recipientsField) return -1;
  std::string recipients = recipientsField->IsNull() ? std::string() : recipientsField->AsString();
  if (!RemoveRecipient(recipients, loginID)) return -1;
  // Editing starts only once a removal is certain, so a note that does not name the login stays in
  // the state it came in.
  if (note.State() != dsEdit && note.State() != dsInsert) note.Edit();
  recipientsField->SetAsString(recipients);
  TStringList names;
  names.SetText(recipients);
  // Blank lines are left out here, so that neither the flag header nor the returned count takes
  // them for people.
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

// Ids are counted downward within one request. With -1 and -3 stored, the lowest is -3 and the
// next id -4; without negative ids MIN gives null and the first is -1. Positive ids are ignored.
// Call it in the transaction that inserts the note.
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
  // Checked inside the transaction, before anything is inserted, so that no note is written for a
  // request that is gone.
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
  // Null old values together with deleted = false describe an added row.
  history.WriteChanges(requestID, nullptr, false, "", "", FileTitle(notes.TableName()), notes);
  if (transaction) transaction->Commit();
  // Raised after our own commit, so a listener that reads again finds the note.
  RequestNotices().RequestsChanged.Raise();
  return id;
}

// Matches names as RemoveRecipient does, trimmed and through SameText. The two must stay alike, or
// a user could count as a recipient and yet not be removable.
bool IsRecipient(const std::string& recipients, const std::string& loginID) {
  const std::string wanted = TrimSpaces(loginID);
  if (wanted.empty()) return false;
  TStringList lines;
  lines.SetText(recipients);
  for (const std::string& line : lines)
    if (SameText(TrimSpaces(line), wanted)) return true;
  return false;
}

// ---- a note, flag or discussion written against what its user saw ----

bool IsNoteMarkerField(const std::string& fieldName) {
  for (const std::string* name : {&fldDiscussCmt, &fldFlagCmt, &fldDiscuss, &fldDiscussBy, &fldFlag, &fldFlaggedBy})
    if (SameText(fieldName, *name)) return true;
  return false;
}

// Brings texts to a form for comparison: trailing blanks on a line and empty lines at the end do
// not count, and lines are joined by a plain line feed. The lines "a  ", "b" and "" compare as "a"
// and "b". Leading blanks, inner empty lines and letter case still count.
std::string ComparableNoteText(const std::string& text) {
  std::vector<std::string> lines = TextLines(text);
  for (std::string& line : lines) {
    const size_t end = line.find_last_not_of(" \t");
    line.erase(end == std::string::npos ? 0 : end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return joined;
}

namespace {

// An edit that leaves a stored note blank is carried out as its deletion, and a blank new note is
// not written at all.
bool BlankNote(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// One note as stored.
struct TStoredNote {
  // False both for a new note, whose id is 0, and for one whose row is gone; telling them apart
  // takes the edit's id.
  bool Found = false;
  std::string Text, Recipients, Author;
  int64_t Type = 0;
  double Date = 0;
};

TStoredNote ReadStoredNote(TDatabase& database, int64_t requestID, int64_t noteID) {
  TStoredNote note;
  if (noteID == 0) return note;
  // _Comment_Type and _Recipients are optional fields: every field is read.
  TQuery query(&database);
  query.SetSQL("SELECT * FROM " + NotesTableName(database) + " WHERE " + QuoteIdent(fldID) + " = :ID AND " +
               QuoteIdent(fldCommentID) + " = :Note");
  query.ParamByName("ID").Value = TValue(requestID);
  query.ParamByName("Note").Value = TValue(noteID);
  query.Open();
  if (query.Eof()) return note;
  const auto text = [&](const std::string& name) {
    const TField* field = query.FindField(name);
    return !field || field->IsNull() ? std::string() : field->AsString();
  };
  note.Found = true;
  note.Text = text(fldComments);
  note.Type = IntegerOf(query, fldCommentType);
  note.Recipients = text(fldRecipients);
  note.Author = TrimBlanksAndLineBreaks(text(fldLogCmtUpdatedBy));
  if (const TField* date = query.FindField(fldCommentDate); date && !date->IsNull()) note.Date = date->AsDateTime();
  return note;
}

// The note's number as the window's tabs give it: 1 for the oldest (the
// highest id), counted among the notes stored now.
int NoteNumber(TDatabase& database, int64_t requestID, int64_t noteID) {
  // Counts the notes with higher ids, so it also works for a note already deleted. With -1 and -3
  // left, the deleted -2 has one id above it and is number 2.
  return int(database
                 .QueryValue("SELECT COUNT(*) FROM " + NotesTableName(database) + " WHERE " + QuoteIdent(fldID) +
                                 " = ? AND " + QuoteIdent(fldCommentID) + " > ?",
                             {TValue(requestID), TValue(noteID)})
                 .AsInteger()) +
         1;
}

// Who deleted the note: the user of the latest change record of the request
// that deleted it (its id among the old values, no new one); empty when
// none tells it.
std::string NoteDeletedBy(TDatabase& database, int64_t requestID, int64_t noteID) {
  TQuery query(&database);
  query.SetSQL("SELECT " + QuoteIdent(fldUpdatedBy) + ", " + QuoteIdent(fldChangeInfo) + " FROM " +
               QuoteIdent(database.StoredTableName(tblLogChg)) + " WHERE " + QuoteIdent(fldID) + " = :id ORDER BY " +
               QuoteIdent(fldChangeID) + " DESC");
  query.ParamByName("id").Value = TValue(requestID);
  query.Open();
  // In the change text ".1=" carries a field's old value and ".2=" its new one.
  const std::string oldLine = fldCommentID + ".1=" + std::to_string(noteID);
  const std::string newLine = fldCommentID + ".2=";
  for (; !query.Eof(); query.Next()) {
    TStringList lines;
    lines.SetText(query.Fields(1).IsNull() ? std::string() : query.Fields(1).AsString());
    bool old = false, added = false;
    for (const std::string& line : lines) {
      // The whole line is compared, not its start, so a search for note -1 does not find the
      // record of note -12.
      if (SameText(TrimSpaces(line), oldLine)) old = true;
      if (line.compare(0, newLine.size(), newLine) == 0) added = true;
    }
    // Newest first matters because an id can be given out again after the lowest note is deleted;
    // the latest deletion is then the one that counts.
    if (old && !added) return TrimBlanksAndLineBreaks(query.Fields(0).AsString());
  }
  return {};
}

// The request's row as the markers see it.
struct TStoredRequest {
  bool Found = false;
  TNoteMarkers Markers;
  std::string UpdatedBy;
};

TStoredRequest ReadStoredRequest(TDatabase& database, int64_t requestID) {
  TStoredRequest request;
  // The columns are named in the query, so both marker fields must exist in the table here, unlike
  // in the functions that look fields up in a dataset.
  const auto rows = TQuery::Rows(
      database,
      "SELECT " + QuoteIdent(fldDiscussCmt) + ", " + QuoteIdent(fldFlagCmt) + ", " + QuoteIdent(fldUpdatedBy) +
          " FROM " + QuoteIdent(database.StoredTableName(tblLog)) + " WHERE " + QuoteIdent(fldID) + " = ?",
      {TValue(requestID)});
  if (rows.empty()) return request;
  const TValues& row = rows.front();
  request.Found = true;
  request.Markers = {row[0].IsNull() ? 0 : row[0].AsInteger(), row[1].IsNull() ? 0 : row[1].AsInteger()};
  request.UpdatedBy = row[2].IsNull() ? std::string() : TrimBlanksAndLineBreaks(row[2].AsString());
  return request;
}

// The kind of note an edit leaves: its type as written.
int64_t TypeAfter(const TNoteEdit& edit, const TStoredNote& stored) {
  // The edit's own type comes first, then the stored one. A new note, or one no longer stored,
  // becomes a plain note.
  if (edit.Type) return *edit.Type;
  return edit.ID != 0 && stored.Found ? stored.Type : int64_t(ctNote);
}
std::string RecipientsAfter(const TNoteEdit& edit, const TStoredNote& stored) {
  // Unset recipients mean "leave as stored", whereas a set but empty text takes them all away.
  if (edit.Recipients) return *edit.Recipients;
  return edit.ID != 0 && stored.Found ? stored.Recipients : std::string();
}
bool HasRecipients(const std::string& recipients) { return !TrimBlanksAndLineBreaks(recipients).empty(); }

// The marker a marking edit sets: the discussion's or the flag's.
bool MarksDiscussion(const TNoteEdit& edit, const TStoredNote& stored) {
  return edit.Marks && TypeAfter(edit, stored) == ctDiscuss;
}
bool MarksFlag(const TNoteEdit& edit, const TStoredNote& stored) {
  return edit.Marks && TypeAfter(edit, stored) == ctFlag;
}

// The conflicts of a write with what is stored now.
std::vector<TNoteConflict> Judge(TDatabase& database, const TNoteWrite& write, const TStoredRequest& request,
                                 const std::vector<TStoredNote>& stored) {
  // Only reads. stored[i] must be the note of write.Notes[i], and an edit yields at most one
  // conflict, since each kind found ends its turn.
  std::vector<TNoteConflict> conflicts;
  for (size_t i = 0; i < write.Notes.size(); ++i) {
    const TNoteEdit& edit = write.Notes[i];
    const TStoredNote& note = stored[i];
    if (edit.ID != 0) {
      if (!note.Found) {
        // Nothing of a note the user deleted too is lost.
        if (edit.Delete || BlankNote(edit.Text)) continue;
        TNoteConflict conflict;
        conflict.Kind = TNoteConflict::ncDeleted;
        conflict.Edit = i;
        conflict.Number = NoteNumber(database, write.RequestID, edit.ID);
        conflict.By = NoteDeletedBy(database, write.RequestID, edit.ID);
        conflict.Mine = edit.Text;
        conflicts.push_back(conflict);
        continue;
      }
      // The text is compared in every case, but type and recipients only when the edit sets them.
      // An edit that leaves them alone keeps the stored values, so another user's change to them
      // loses nothing.
      const bool changed =
          ComparableNoteText(note.Text) != ComparableNoteText(edit.SeenText) ||
          (edit.Type && note.Type != edit.SeenType) ||
          (edit.Recipients && ComparableNoteText(note.Recipients) != ComparableNoteText(edit.SeenRecipients));
      if (changed) {
        TNoteConflict conflict;
        conflict.Kind = TNoteConflict::ncChanged;
        conflict.Edit = i;
        conflict.ID = edit.ID;
        conflict.Number = NoteNumber(database, write.RequestID, edit.ID);
        conflict.By = note.Author;
        conflict.Stored = note.Text;
        conflict.Recipients = note.Recipients;
        conflict.StoredType = note.Type;
        conflict.StoredDate = note.Date;
        // An empty text tells NoteConflictText to say that the user deleted the note.
        conflict.Mine = edit.Delete ? std::string() : edit.Text;
        conflicts.push_back(conflict);
        continue;
      }
    }
    // A marker set where the user saw another one.
    const bool discussion = MarksDiscussion(edit, note), flag = MarksFlag(edit, note);
    // A note has one type, so at most one of the two is true. Edits that do not mark cannot
    // conflict over a marker.
    if (!discussion && !flag) continue;
    // From here on, stored is the marker's id and hides the vector of the same name.
    const int64_t stored = discussion ? request.Markers.Discuss : request.Markers.Flag;
    const int64_t seen = discussion ? write.Seen.Discuss : write.Seen.Flag;
    // No conflict when the marker is as the user saw it or already points at this note. If the
    // user saw 0 and now -4 is stored, marking -2 conflicts; with -2 stored it does not.
    if (stored == seen || (edit.ID != 0 && stored == edit.ID)) continue;
    TNoteConflict conflict;
    conflict.Edit = i;
    conflict.StoredMarker = stored;
    conflict.Mine = edit.Text;
    const TStoredNote marked = ReadStoredNote(database, write.RequestID, stored);
    // A marker that is 0, or whose note is gone, is reported as taken away. No note can name an
    // author then, so the request's last updater stands in.
    if (stored != 0 && marked.Found) {
      conflict.Kind = discussion ? TNoteConflict::ncDiscussed : TNoteConflict::ncFlagged;
      conflict.ID = stored;
      conflict.Number = NoteNumber(database, write.RequestID, stored);
      conflict.By = marked.Author;
      conflict.Stored = marked.Text;
      conflict.Recipients = marked.Recipients;
      conflict.StoredType = marked.Type;
      conflict.StoredDate = marked.Date;
    } else {
      conflict.Kind = discussion ? TNoteConflict::ncUndiscussed : TNoteConflict::ncUnflagged;
      conflict.By = request.UpdatedBy;
    }
    conflicts.push_back(conflict);
  }
  return conflicts;
}

// Call it after Post or Delete, with the old values saved beforehand by SaveOrigValues; an added
// note has none and passes null.
void WriteNoteChange(TDatabase& database, TFilterTable& notes, int64_t requestID, const std::string& userID,
                     bool deleted, bool added) {
  TVeskChangeHistory history(&database);
  history.SetLoginId(userID);
  history.WriteChanges(requestID, added ? nullptr : notes.OrigValues(), deleted, "", "", FileTitle(notes.TableName()),
                       notes);
}

void SetNoteText(TFilterTable& notes, const std::string& name, const std::string& text) {
  if (TField* field = notes.FindField(name)) field->SetAsString(text);
}

// Writes the request's markers (and, where the layout stores them, the
// discussion's mark and author) with the request's stamps.
void StoreMarkers(TDatabase& database, int64_t requestID, const TNoteMarkers& markers, const TNoteMarkers& before,
                  const std::string& userID, bool stamp) {
  TTable log(&database);
  log.SetTableName(tblLog);
  log.Open();
  // A request deleted in the meantime has no markers to keep, so this ends without an error.
  if (!log.Locate(fldID, {TValue(requestID)})) return;
  log.Edit();
  SetInteger(log, fldDiscussCmt, markers.Discuss);
  SetInteger(log, fldFlagCmt, markers.Flag);
  // Mark and author follow the discussion marker alone. Without this test a change of the flag
  // would make its user the author of a discussion someone else started.
  if (markers.Discuss != before.Discuss) {
    SetInteger(log, fldDiscuss, markers.Discuss != 0 ? 1 : 0);
    if (TField* by = log.FindField(fldDiscussBy); by && !by->Calculated()) {
      if (markers.Discuss != 0)
        by->SetAsString(userID);
      else
        by->Clear();
    }
  }
  // Without the stamp the request keeps its last update date and user.
  if (stamp) {
    if (TField* updated = log.FindField(fldUpdated); updated && !updated->Calculated())
      updated->SetAsDateTime(ShutdownNow());
    if (TField* by = log.FindField(fldUpdatedBy); by && !by->Calculated()) by->SetAsString(userID);
  }
  log.Post();
}

}   // namespace

TNoteWriteResult WriteRequestNotes(TDatabase& database, const TNoteWrite& write) {
  TNoteWriteResult result;
  // One id per edit, in the same order; deleted, skipped and blank notes keep 0.
  result.IDs.assign(write.Notes.size(), 0);
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  const TStoredRequest request = ReadStoredRequest(database, write.RequestID);
  // Leaving early gives up our own transaction uncommitted, while a caller's stays open.
  if (!request.Found) {
    result.End = TNoteWriteEnd::RequestGone;
    return result;
  }
  std::vector<TStoredNote> stored;
  stored.reserve(write.Notes.size());
  // Every note is read before the first write, so all edits are judged against one state and not
  // against each other's results.
  for (const TNoteEdit& edit : write.Notes) stored.push_back(ReadStoredNote(database, write.RequestID, edit.ID));
  result.Conflicts = Judge(database, write, request, stored);
  result.Markers = request.Markers;
  if (!result.Conflicts.empty()) {
    result.End = TNoteWriteEnd::Refused;
    return result;   // nothing was written: ours rolls back, a caller's is untouched
  }

  TFilterTable notes(&database);
  notes.SetTableName(tblLogCmt);
  notes.Open();
  notes.SetUseOrigValues(true);
  // A working copy that the edits change one after another; the request row is written once, after
  // the loop.
  TNoteMarkers markers = request.Markers;
  for (size_t i = 0; i < write.Notes.size(); ++i) {
    const TNoteEdit& edit = write.Notes[i];
    const TStoredNote& note = stored[i];
    const bool existing = edit.ID != 0 && note.Found;
    const int64_t type = TypeAfter(edit, note);
    const std::string recipients = RecipientsAfter(edit, note);
    int64_t id = 0;
    if (existing && (edit.Delete || BlankNote(edit.Text))) {
      // Both ids are needed to find the row, because note ids are counted per request and repeat
      // between requests.
      if (!notes.Locate(fldID + ";" + fldCommentID, {TValue(write.RequestID), TValue(edit.ID)})) continue;
      notes.SaveOrigValues();
      notes.Delete();
      WriteNoteChange(database, notes, write.RequestID, write.UserID, true, false);
      result.Changed = true;
      // The request must not keep pointing at a note that no longer exists. A later edit in the
      // same write may still set the marker anew.
      if (markers.Discuss == edit.ID) markers.Discuss = 0;
      if (markers.Flag == edit.ID) markers.Flag = 0;
      continue;
    }
    if (existing) {
      id = edit.ID;
      const bool textChanged = ComparableNoteText(note.Text) != ComparableNoteText(edit.Text);
      const bool typeChanged = type != note.Type;
      const bool recipientsChanged = ComparableNoteText(recipients) != ComparableNoteText(note.Recipients);
      // An unchanged note is not posted, dated or recorded, but it still goes through the marker
      // step below, so a note can be marked without being altered.
      if (textChanged || typeChanged || recipientsChanged) {
        if (!notes.Locate(fldID + ";" + fldCommentID, {TValue(write.RequestID), TValue(edit.ID)})) continue;
        notes.SaveOrigValues();
        notes.Edit();
        if (textChanged) SetNoteText(notes, fldComments, edit.Text);
        if (typeChanged) SetInteger(notes, fldCommentType, type);
        if (recipientsChanged) SetNoteText(notes, fldRecipients, recipients);
        // With Restamp the note gets the user and the date; otherwise only the date moves and the
        // first author remains.
        if (edit.Restamp)
          StampNewNote(notes, write.UserID);
        else if (TField* date = notes.FindField(fldCommentDate))
          date->SetAsDateTime(ShutdownNow());
        notes.Post();
        WriteNoteChange(database, notes, write.RequestID, write.UserID, false, false);
        result.Changed = true;
      }
    } else {
      // A new note (or one the user keeps after it was deleted meanwhile).
      if (edit.Delete || BlankNote(edit.Text)) continue;
      // Asked anew for every note, after the earlier ones were posted: with -3 the lowest, two new
      // notes get -4 and -5.
      id = NextNoteID(database, write.RequestID);
      notes.ClearOrigValues();
      notes.Insert();
      notes.FieldByName(fldID).SetAsInteger(write.RequestID);
      notes.FieldByName(fldCommentID).SetAsInteger(id);
      SetNoteText(notes, fldComments, edit.Text);
      SetInteger(notes, fldCommentType, type);
      if (HasRecipients(recipients)) SetNoteText(notes, fldRecipients, recipients);
      StampNewNote(notes, write.UserID);
      notes.Post();
      WriteNoteChange(database, notes, write.RequestID, write.UserID, false, true);
      result.Changed = true;
    }
    result.IDs[i] = id;
    // The markers: set where the user marks the note, gone where the note
    // is no longer of its marker's kind.
    if (edit.Marks && type == ctDiscuss) {
      markers.Discuss = id;
    } else if (edit.Marks && type == ctFlag) {
      // A flag without recipients is no flag, so marking one removes the marker instead of setting
      // it.
      markers.Flag = HasRecipients(recipients) ? id : 0;
    }
    // Runs for edits that do not mark as well. If the discussion note -2 is turned into a plain
    // note, the marker still holds -2 and is dropped here.
    if (markers.Discuss == id && type != ctDiscuss) markers.Discuss = 0;
    if (markers.Flag == id && (type != ctFlag || !HasRecipients(recipients))) markers.Flag = 0;
  }
  // Compared with the markers as read, so a set of edits that ends where it began leaves the
  // request row and its stamps alone.
  if (!(markers == request.Markers)) {
    StoreMarkers(database, write.RequestID, markers, request.Markers, write.UserID, true);
    result.MarkersChanged = true;
    result.Changed = true;
  }
  result.Markers = markers;
  if (transaction) transaction->Commit();
  if (result.Changed) RequestNotices().RequestsChanged.Raise();
  return result;
}

// Makes the stored state the one the user has seen, so the next try passes and the user's edits
// win, unless someone changes the same things again in between.
void TakeConflictsAsSeen(TNoteWrite& write, const std::vector<TNoteConflict>& conflicts) {
  std::vector<size_t> dropped;
  for (const TNoteConflict& conflict : conflicts) {
    if (conflict.Edit >= write.Notes.size()) continue;
    TNoteEdit& edit = write.Notes[conflict.Edit];
    switch (conflict.Kind) {
      case TNoteConflict::ncChanged:
        // All three are taken over, since Judge compares text, type and recipients separately and
        // would refuse again over any that was left behind.
        edit.SeenText = conflict.Stored;
        edit.SeenType = conflict.StoredType;
        edit.SeenRecipients = conflict.Recipients;
        break;
      case TNoteConflict::ncDeleted:
        if (edit.Delete)
          dropped.push_back(conflict.Edit);
        else
          edit.ID = 0;   // comes back as a new note
        break;
      case TNoteConflict::ncFlagged:
      case TNoteConflict::ncUnflagged:
        // The seen markers belong to the whole write, so taking one over settles it for every edit
        // that marks the same kind.
        write.Seen.Flag = conflict.StoredMarker;
        break;
      case TNoteConflict::ncDiscussed:
      case TNoteConflict::ncUndiscussed:
        write.Seen.Discuss = conflict.StoredMarker;
        break;
    }
  }
  // Sorting the reversed range puts the highest position first. Erasing 3 before 1 keeps 1 valid;
  // the other way round, the second erase would hit the wrong edit.
  std::sort(dropped.rbegin(), dropped.rend());
  for (size_t at : dropped) write.Notes.erase(write.Notes.begin() + std::ptrdiff_t(at));
}

namespace {

// A note's text as a conflict quotes it alone: whole.
std::string WholeNoteQuote(const std::string& text) { return QuotedChangePair(text, std::string()).Theirs; }

// What a note is now, in words: its kind and, for a flag, its recipients.
std::string NoteKindText(int64_t type, const std::string& recipients) {
  // Blank lines and the spaces around names are dropped: the lines "user1" and " user2 " give "a
  // flag for user1, user2".
  if (type == ctDiscuss) return "the discussion";
  if (type != ctFlag) return "a plain note";
  std::string names;
  for (const std::string& line : TextLines(recipients)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + line.substr(first, line.find_last_not_of(" \t") - first + 1);
  }
  return names.empty() ? std::string("a flag for nobody") : "a flag for " + names;
}

}   // namespace

std::string NoteConflictText(const std::vector<TNoteConflict>& conflicts) {
  std::string text;
  for (const TNoteConflict& conflict : conflicts) {
    const std::string who = conflict.By.empty() ? std::string("Another user") : conflict.By;
    // Used only for the kinds that have a note to point to; the sentences about a removed flag or
    // an ended discussion leave the number out.
    const std::string note = "note " + std::to_string(conflict.Number);
    std::string sentence;
    switch (conflict.Kind) {
      case TNoteConflict::ncChanged:
        // A blank text of the user's goes to the other branch even if the stored one is blank too,
        // because there it has to be told as a deletion.
        if (ComparableNoteText(conflict.Stored) == ComparableNoteText(conflict.Mine) && !BlankNote(conflict.Mine)) {
          // Its text as the user's: what changed is its kind or its people.
          sentence = who + " changed " + note + " meanwhile: it is now " +
                     NoteKindText(conflict.StoredType, conflict.Recipients) + ".";
        } else {
          // The lines where the two differ, whole: the other user's change
          // is never cut away.
          const TQuotedChange quoted = QuotedChangePair(conflict.Stored, conflict.Mine);
          sentence = who + " changed " + note + " meanwhile: it reads " + quoted.Theirs + " (" +
                     (BlankNote(conflict.Mine) ? std::string("you deleted it") : "yours: " + quoted.Mine) + ").";
        }
        break;
      case TNoteConflict::ncDeleted:
        sentence = who + " deleted " + note + " meanwhile (" +
                   (BlankNote(conflict.Mine) ? std::string("you deleted it") : "yours: " + WholeNoteQuote(conflict.Mine)) +
                   ").";
        break;
      case TNoteConflict::ncFlagged:
        sentence = who + " flagged this request meanwhile (" + note + ": " + WholeNoteQuote(conflict.Stored) + ").";
        break;
      case TNoteConflict::ncUnflagged:
        sentence = who + " removed the flag meanwhile.";
        break;
      case TNoteConflict::ncDiscussed:
        sentence = who + " started a discussion of this request meanwhile (" + note + ": " +
                   WholeNoteQuote(conflict.Stored) + ").";
        break;
      case TNoteConflict::ncUndiscussed:
        sentence = who + " ended the discussion meanwhile.";
        break;
    }
    text += (text.empty() ? "" : " ") + sentence;
  }
  return text;
}

// The write is taken by value because answering a question changes what counts as seen; the
// caller's copy keeps the original state.
TNoteWriteResult WriteRequestNotes(TDatabase& database, TNoteWrite write, TRequestPerson& person,
                                   const std::string& caption) {
  for (int asked = 0;; ++asked) {
    TNoteWriteResult result = WriteRequestNotes(database, write);
    if (result.End == TNoteWriteEnd::RequestGone) {
      person.Tell("Record Deleted",
                  DeletedRequestText(database, write.RequestID, caption) + " Your changes cannot be saved.");
      return result;
    }
    if (result.End != TNoteWriteEnd::Refused) return result;
    // At most three questions: refusals with asked at 0, 1 and 2 ask the user, and a fourth
    // refusal ends as Cancelled without asking. A transaction opened by the inner call is over by
    // then, so it is not held while the user decides.
    if (asked >= 3 || person.CancelChangedRecord(
            ChangedRecordQuestion("Couldn't perform the edit because " + NoteConflictText(result.Conflicts)))) {
      result.End = TNoteWriteEnd::Cancelled;
      return result;
    }
    TakeConflictsAsSeen(write, result.Conflicts);
  }
}

TNoteMarkers StoredNoteMarkers(TDatabase& database, int64_t requestID) {
  return ReadStoredRequest(database, requestID).Markers;
}

// Returns true only when a marker was really changed. A missing request or sound markers return
// false with nothing written.
bool RepairNoteMarkers(TDatabase& database, int64_t requestID) {
  std::optional<TTransaction> transaction;
  if (!database.InTransaction()) transaction.emplace(database);
  const TStoredRequest request = ReadStoredRequest(database, requestID);
  if (!request.Found) return false;
  const std::vector<TNoteSummary> notes = ReadRequestNotes(database, requestID);
  const TNoteMarkers found = FindNoteMarkers(notes);
  // A marker holds when its note is in this request and still of the right kind, and for a flag
  // also has recipients. Ids are unique within a request, so the first match decides.
  const auto holds = [&](int64_t marker, int64_t type) {
    for (const TNoteSummary& note : notes)
      if (note.ID == marker) return note.Type == type && (type != ctFlag || HasRecipients(note.Recipients));
    return false;
  };
  // A marker that no longer holds moves to the newest fitting note, or to none. If the flag points
  // at a deleted -2 and -1 is a flag with recipients, it becomes -1.
  TNoteMarkers markers = request.Markers;
  // A marker of 0 stays: the request was never marked, or its user cleared it.
  if (markers.Discuss != 0 && !holds(markers.Discuss, ctDiscuss)) markers.Discuss = found.Discuss;
  if (markers.Flag != 0 && !holds(markers.Flag, ctFlag)) markers.Flag = found.Flag;
  if (markers == request.Markers) return false;
  // The update stamps are left as they are, since a repair is not an edit by any user.
  StoreMarkers(database, requestID, markers, request.Markers, std::string(), false);
  if (transaction) transaction->Commit();
  RequestNotices().RequestsChanged.Raise();
  return true;
}
