// Saving a work request. The row, its change record and the notes the
// person typed are written in one transaction that lives only around the
// write (the dataset's BeforeWrite to its AfterWrite), so a refusal of the
// checks never holds the database and a post error is answered after the
// transaction is rolled back: a refused or cancelled save stores nothing of
// its notes either. The
// errors are answered here so that each reaches the person at most once:
// the record-deleted message is ours and the post then ends silently (the
// program's exception policy would show it again). Another user's save met
// at the write re-reads the row and puts this user's changes back on it
// before the post is repeated, so the repeat checks against what the other
// user left; "Record Changed" is asked only where the other user stored a
// field this user changed, judged against the value this user saw.
#include "requests/RequestSave.h"

#include "requests/RequestChecks.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"
#include "requests/WorkData.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/Outbox.h"
#include "data/VeskChangeHist.h"
#include "data/VeskNotify.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <utility>

TRequestMailRunner RequestMailRunner;

namespace {

TVeskNotify* GCurrentNotification = nullptr;

// The dataset's first field, its key, holds ids.
bool HasIDKey(const TDataSet& dataSet) {
  return dataSet.Active() && dataSet.FieldCount() > 0 && IsIDType(dataSet.Fields(0).DataType());
}

}   // namespace

// A value as the question quotes it: on one line, cut after 60 characters.
std::string QuotedChangeValue(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool space = c == '\r' || c == '\n' || c == '\t' || c == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > 60) {
    size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;   // not inside a character
    line = line.substr(0, cut) + "...";
  }
  return "\"" + line + "\"";
}

namespace {

// The lines of a text as a quote compares them: blanks at their ends and
// empty lines at the end left out.
std::vector<std::string> QuoteLines(const std::string& text) {
  std::vector<std::string> lines = TextLines(text);
  for (std::string& line : lines) {
    const size_t end = line.find_last_not_of(" \t");
    line.erase(end == std::string::npos ? 0 : end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines from..to of a text in double quotes, "..." for the lines both
// texts have before and after them.
std::string QuotedLines(const std::vector<std::string>& lines, size_t from, size_t to, bool before, bool after) {
  std::string text = before ? "..." : "";
  for (size_t i = from; i < to; ++i) text += (text.empty() && i == from ? "" : "\r") + lines[i];
  if (after) text += std::string(text.empty() ? "" : "\r") + "...";
  return "\"" + text + "\"";
}

}   // namespace

TQuotedChange QuotedChangePair(const std::string& theirs, const std::string& mine) {
  const std::vector<std::string> a = QuoteLines(theirs), b = QuoteLines(mine);
  const auto oneShortLine = [](const std::vector<std::string>& lines) {
    return lines.size() <= 1 && (lines.empty() || lines[0].size() <= 60);
  };
  if (oneShortLine(a) && oneShortLine(b)) return {QuotedChangeValue(theirs), QuotedChangeValue(mine)};
  if (a == b) {
    // Apart only in blanks at the ends of lines: both whole.
    return {QuotedLines(a, 0, a.size(), false, false), QuotedLines(b, 0, b.size(), false, false)};
  }
  size_t before = 0;
  while (before < a.size() && before < b.size() && a[before] == b[before]) ++before;
  size_t after = 0;
  while (after < a.size() - before && after < b.size() - before && a[a.size() - 1 - after] == b[b.size() - 1 - after])
    ++after;
  return {QuotedLines(a, before, a.size() - after, before > 0, after > 0),
          QuotedLines(b, before, b.size() - after, before > 0, after > 0)};
}

namespace {

const char* ChangedText =
    "\r\rIf you save these changes, the other user's changes may be lost."
    "\r\rIt is better to cancel your edits and reapply them."
    "\r\rWould you like to cancel your changes?";

}   // namespace

TVeskNotify* CurrentNotification() { return GCurrentNotification; }

// ------------------------------------------------------------ TUserChanges

void TUserChanges::Take(TDataSet& dataSet, const TBases& bases) {
  FChanges.clear();
  if (dataSet.State() != dsEdit) return;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    if (field.FieldKind() != fkData || !RequestFieldChanged(field)) continue;
    // A work request's note markers are its notes' own (WriteRequestNotes):
    // never this person's change.
    if (IsNoteMarkerField(field.FieldName())) continue;
    TValue base = field.OldValue();
    for (const auto& [name, shown] : bases)
      if (SameText(name, field.FieldName())) {
        base = shown;
        break;
      }
    FChanges.push_back({field.FieldName(), base, {}, {}});
  }
}

void TUserChanges::Clear() { FChanges.clear(); }

bool TUserChanges::BaseUnseen(const TDataSet& dataSet) const {
  for (const TChange& change : FChanges)
    if (const TField* field = dataSet.FindField(change.FieldName);
        field && !SameRequestValue(change.Base, field->OldValue()))
      return true;
  return false;
}

void TUserChanges::Hold(const TDataSet& dataSet) {
  for (TChange& change : FChanges)
    if (const TField* field = dataSet.FindField(change.FieldName)) {
      change.Held = field->Value();
      change.HeldText = field->DisplayText();
    }
}

std::vector<TUserChanges::TConflict> TUserChanges::PutBack(TDataSet& dataSet) {
  std::vector<TConflict> conflicts;
  for (TChange& change : FChanges) {
    TField* field = dataSet.FindField(change.FieldName);
    if (!field) continue;
    const TValue theirs = field->Value();
    // Stored by the other user over the value this user changed: asked.
    if (!SameRequestValue(theirs, change.Base) && !SameRequestValue(theirs, change.Held)) {
      // Whole where a memo's lines differ: the other user's line is never cut away.
      const TQuotedChange quoted = QuotedChangePair(field->DisplayText(), change.HeldText);
      conflicts.push_back({field->DisplayLabel(), quoted.Theirs, quoted.Mine});
    }
    change.Base = theirs;
    field->SetValue(change.Held);
  }
  return conflicts;
}

std::string ChangedRecordQuestion(const std::string& words) { return words + ChangedText; }

std::string ChangedRecordQuestion(const std::string& who, const std::string& what,
                                  const std::vector<TUserChanges::TConflict>& conflicts) {
  std::string text = "Couldn't perform the edit because " + (who.empty() ? std::string("another user") : who) +
                     " changed " + what + ": ";
  for (size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) text += "; ";
    text += conflicts[i].Label + " is now " + conflicts[i].Theirs + " (yours: " + conflicts[i].Mine + ")";
  }
  return text + "." + ChangedText;
}

void InstallRequestMailSender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender) {
  if (people) notifyList.UsePeople(*people);
  notifyList.UseMailQueue(defaultSender);
  TVeskSendMailEvent queueMail = notifyList.SendMail;
  TVeskNotifyList* list = &notifyList;
  notifyList.OnAddAddress = [list, people](std::string& token, std::string& address) {
    if (people && list->Table()) ResolveRecipientAddress(*list->Table(), *people, token, address);
  };
  notifyList.SendMail = [list, queueMail](TVeskNotify& rule) {
    struct TSlot {
      explicit TSlot(TVeskNotify* rule) { GCurrentNotification = rule; }
      ~TSlot() { GCurrentNotification = nullptr; }
    } slot(&rule);
    // Inside a save's transaction the mail is made without a window (no
    // question or box while the save holds the database) and stored with
    // the save.
    if (RequestMailRunner && list->Table() && !TOutboxScope::Current()) {
      WriteTrace("Notify", "Call Send Notification");
      RequestMailRunner(rule, *list->Table());
    } else if (queueMail) {
      queueMail(rule);   // traces "Call Send Notification" itself
    }
  };
}

TRequestSaver::TRequestSaver(TTable& tabLog) : FTabLog(tabLog), FChangeHist(std::make_unique<TVeskChangeHistory>()) {
  // Ours run first: the id field is named before the allocator reads it, the
  // hanging tables are settled and the request's checks run before any
  // other before-post listener.
  FBeforeInsertHandle = tabLog.BeforeInsert.Add([this](TDataSet&) {
    FRetrying = false;
    // A new request: every field counts as changed from empty.
    if (auto* filtered = dynamic_cast<TFilterTable*>(&FTabLog)) filtered->ClearOrigValues();
  });
  // Every open names the id field (here, or below for an open table): an
  // edit's conflicts are answered only when the allocator knows it.
  FAfterOpenHandle = tabLog.AfterOpen.Add([this](TDataSet& d) {
    if (d.FieldCount() > 0) UniqueID.IDFieldName = d.Fields(0).FieldName();
  });
  // The change table stays open from one save to the next while the served
  // table is open (so it counts as in use no longer than the requests do).
  FChangeHist->KeepOpen = true;
  FAfterCloseHandle = tabLog.AfterClose.Add([this](TDataSet&) { FChangeHist->CloseChangeTable(); });
  FBeforePostHandle = tabLog.BeforePost.Add([this](TDataSet& d) { BeforePost(d); });
  FBeforeWriteHandle = tabLog.BeforeWrite.Add([this](TDataSet& d) { BeginWrite(d); });
  FAfterWriteHandle = tabLog.AfterWrite.Add([this](TDataSet& d) { EndWrite(d); });
  FWriteFailedHandle = tabLog.WriteFailed.Add([this](TDataSet&) { WriteFailed(); });
  FAfterEditHandle = tabLog.AfterEdit.Add([this](TDataSet& d) {
    FBeforeEdit.Clear();
    const TField* target = d.FindField(fldTarget);
    const TField* targetDate = d.FindField(fldTargetDate);
    const std::vector<TFieldType>& types = FEditTypes.Of(d);
    for (int i = 0; i < d.FieldCount(); ++i) {
      const TField& field = d.Fields(i);
      if (field.Calculated()) continue;
      // A dated target is recorded as its day number, as the change record
      // writes the new one.
      const TField& recorded = &field == target && targetDate && !targetDate->IsNull() ? *targetDate : field;
      const TFieldType type = &recorded == &field ? types[size_t(i)] : VeskTableTypes.FieldType(recorded);
      FBeforeEdit.Add(field.FieldName() + "=" + ChangeFieldText(recorded, type));
    }
    FHaveBeforeEdit = true;
    // The values the notification rules' "changed" tests compare with after
    // the save.
    if (auto* filtered = dynamic_cast<TFilterTable*>(&d)) filtered->SaveOrigValues();
  });
  FAfterCancelHandle = tabLog.AfterCancel.Add([this](TDataSet&) { FRetrying = false; });
  if (tabLog.Active() && tabLog.FieldCount() > 0) UniqueID.IDFieldName = tabLog.Fields(0).FieldName();
  if (auto* filtered = dynamic_cast<TFilterTable*>(&tabLog)) filtered->SetUseOrigValues(true);
  // A deleted request's id is never given again, not even by the retry.
  UniqueID.HighestUsedID = [](TTable& table) { return HighestRequestID(table); };
  UniqueID.OnPostError.Add(
      [this](TDataSet& d, const EDBEngineError& error, TDataAction& action) { PostError(d, error, action); });
  UniqueID.SetDataset(&tabLog);
  // After the allocator and our own answer: whether the post goes on.
  FErrorSeenHandle = tabLog.OnPostError.Add([this](TDataSet&, const EDBEngineError&, TDataAction& action) {
    FRetrying = action == daRetry;
    if (!FRetrying && UpdateButtons) UpdateButtons();
  });
  FAfterPostHandle = tabLog.AfterPost.Add([this](TDataSet& d) { AfterPost(d); });
}

TRequestSaver::~TRequestSaver() {
  UniqueID.SetDataset(nullptr);
  FTabLog.BeforeInsert.Remove(FBeforeInsertHandle);
  FTabLog.AfterOpen.Remove(FAfterOpenHandle);
  FTabLog.AfterClose.Remove(FAfterCloseHandle);
  FTabLog.BeforePost.Remove(FBeforePostHandle);
  FTabLog.BeforeWrite.Remove(FBeforeWriteHandle);
  FTabLog.AfterWrite.Remove(FAfterWriteHandle);
  FTabLog.WriteFailed.Remove(FWriteFailedHandle);
  FTabLog.AfterEdit.Remove(FAfterEditHandle);
  FTabLog.AfterCancel.Remove(FAfterCancelHandle);
  FTabLog.OnPostError.Remove(FErrorSeenHandle);
  FTabLog.AfterPost.Remove(FAfterPostHandle);
  FTransaction.reset();   // never left open: rolled back
}

void TRequestSaver::InstallNotifySender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender) {
  FNotifyList = &notifyList;
  FPeople = people;
  InstallRequestMailSender(notifyList, people, defaultSender);
}

TRequestPerson& TRequestSaver::Answerer() const { return Person ? *Person : RequestSession().Person(); }

// ---------------------------------------------------------------- posting

bool TRequestSaver::Save() {
  if (!FTabLog.Active() || !IsEditing(&FTabLog)) return true;
  try {
    if (!HasChanges()) {
      // Nothing to store: the edit ends, the row shows as it is stored now.
      FTabLog.Cancel();
      ShowStoredRow(FTabLog);
      return true;
    }
    FTabLog.Post();
  } catch (const EAbort&) {
    FRetrying = false;
    return false;
  } catch (...) {
    FRetrying = false;
    throw;
  }
  return true;
}

bool TRequestSaver::HasChanges() {
  if (!FTabLog.Active() || !IsEditing(&FTabLog)) return false;
  if (FTabLog.State() == dsInsert) return true;
  FTabLog.UpdateRecord();
  if (RequestRecordChanged(FTabLog)) return true;
  TWorkData& data = WorkData();
  if (data.RecordsChanged || data.TabRelated().RecordsChanged) return true;
  for (TFilterTable* table : DetailTables) {
    if (!table || !table->Active()) continue;
    if (table->RecordsChanged || data.AuxRecordsChanged(*table)) return true;
    if (!IsEditing(table)) continue;
    table->UpdateRecord();
    if (RequestRecordChanged(*table)) return true;
  }
  return false;
}

void TRequestSaver::SettleDetails() {
  for (TFilterTable* table : DetailTables) {
    if (!table || !table->Active() || !IsEditing(table)) continue;
    // The notes go with the row, written by the note write.
    if (table == NoteTable && PendingNotes) continue;
    table->UpdateRecord();
    if (table->Modified())
      table->Post();
    else
      table->Cancel();
  }
}

void TRequestSaver::BeforePost(TDataSet& dataSet) {
  if (!FRetrying) {
    // The first attempt of a post (a repeat keeps what the first found).
    FInserting = dataSet.State() == dsInsert;
    FChangedQuestions = 0;
    KeepUserChanges(dataSet);   // before the checks write their stamps
  }
  SettleDetails();
  if (Checks) Checks->BeforePost(dataSet);
  // The notes as the person left them, once every check passed and every
  // question was answered; a repeat keeps them as the answers left them.
  if (!FRetrying) {
    FNotes.reset();
    FNotesAsked.clear();
    if (PendingNotes && dataSet.State() == dsEdit) FNotes = PendingNotes();
  }
  FNoteConflicts.clear();
  FNotesResult.reset();
  // A save of the request never writes its markers: the note routine wrote
  // them where its user changed them, and the row read after the save shows them.
  if (dataSet.State() == dsEdit)
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
      TField& field = dataSet.Fields(i);
      if (field.FieldKind() == fkData && IsNoteMarkerField(field.FieldName()) && !(field.Value() == field.OldValue()))
        field.SetValue(field.OldValue());
    }
}

// The person's changes of an edit: the fields that differ from the row the
// edit read, each with the value he saw when he began to change it (the
// window's word for it, else that row's value).
void TRequestSaver::KeepUserChanges(TDataSet& dataSet) {
  FUserChanges.Take(dataSet, UserBases ? UserBases() : TUserChanges::TBases());
}

// The one place where a save's write transaction begins: after every check
// and every answer of the person, so nothing of a refused or cancelled save
// is ever stored, and no question is asked while it holds the database.
void TRequestSaver::BeginWrite(TDataSet& dataSet) {
  FTransaction.reset();
  // Met as the engine meets a save since the edit read the row (below, in
  // PostError), before anything is written.
  if (!FInserting && FUserChanges.BaseUnseen(dataSet))
    throw EDBEngineError(DBIERR_OPTRECLOCKED, "The record was changed by another user since it was shown");
  TDatabase* database = FTabLog.Database();
  // A caller's own transaction (or the server's open edit) serves as ours.
  if (database && !database->InTransaction()) FTransaction = std::make_unique<TTransaction>(*database);
  // A new request's id, read in the transaction that writes it: no number
  // another program gives and takes back meanwhile is given again. A repeat
  // after a key violation keeps the id the allocator moved it to.
  if (FInserting && !FRetrying && Checks && !KeepNewID && dataSet.State() == dsInsert) {
    try {
      AssignNewRequestID(dataSet);
    } catch (...) {
      FTransaction.reset();
      throw;
    }
  }
}

void TRequestSaver::EndWrite(TDataSet& dataSet) {
  FSaving = TRequestSaveReport();
  FSaving.Request = &dataSet;
  FSaving.Inserted = FInserting;
  FSaving.RequestID = HasIDKey(dataSet) ? dataSet.Fields(0).AsInteger() : 0;
  FNotified = false;
  if (ChangeRecord) WriteHistory(dataSet);
  if (FNotes) {
    TDatabase* database = FTabLog.Database();
    if (!database) throw EDBEngineError(DBIERR_NOSUCHDB, "The work request has no database");
    TNoteWriteResult written = WriteRequestNotes(*database, *FNotes);
    if (written.End == TNoteWriteEnd::RequestGone)
      throw EDBEngineError(DBIERR_RECDELETED, "The record was deleted by another user");
    if (written.End == TNoteWriteEnd::Refused) {
      // Nothing of this attempt stays: the write fails, the transaction is
      // rolled back and the person is asked (PostError).
      FNoteConflicts = written.Conflicts;
      throw EDBEngineError(DBIERR_OPTRECLOCKED, "A note was changed by another user since it was shown");
    }
    FNotesResult = std::move(written);
  }
  TDatabase* database = FTabLog.Database();
  const bool committedHere = bool(FTransaction);
  // The notifications are stored with the request, in its transaction, when
  // the database has an outbox: committed here, or in the caller's
  // transaction whose outbox scope hands them over at its commit.
  std::unique_ptr<TOutboxScope> mails;
  if (AfterSaveSteps && database && (committedHere || TOutboxScope::Current()) && HasOutbox(*database)) {
    mails = std::make_unique<TOutboxScope>(*database);
    Notify(dataSet);
    FNotified = true;
    // A mail that could not be stored undoes the save: the request is
    // never saved without its mail.
    if (TOutboxScope* scope = TOutboxScope::Current(); scope && scope->Failed())
      throw EDBEngineError(DBIERR_SQLERROR, scope->Error());
  }
  if (FTransaction) {
    FTransaction->Commit();
    FTransaction.reset();
  }
  if (mails && mails->Active()) mails->Commit();
}

void TRequestSaver::WriteFailed() { FTransaction.reset(); }

void TRequestSaver::PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (error.ErrorCount() == 0 || !HasIDKey(dataSet)) return;
  const int code = error.ErrorCode();
  if (code == DBIERR_OPTRECLOCKED && !FNoteConflicts.empty()) {
    NotesChanged(dataSet, action);
    return;
  }
  if (IsRecordDeletedCode(code)) {
    RecordDeleted(dataSet);
    action = daAbort;   // told once: not again by the exception policy
    return;
  }
  if (code != DBIERR_OPTRECLOCKED) return;   // the error stands
  if (FChangedQuestions >= MaxChangedQuestions) return;
  ++FChangedQuestions;
  std::vector<TUserChanges::TConflict> conflicts;
  if (!ReapplyOnCurrentRow(dataSet, conflicts)) {
    // Deleted meanwhile: the deleted answer, once.
    RecordDeleted(dataSet);
    action = daAbort;
    return;
  }
  if (!conflicts.empty() && Answerer().CancelChangedRecord(ConflictText(dataSet, conflicts))) {
    // Every change of the save goes, its notes' too: the rows as stored show.
    CancelNoteTable();
    dataSet.Cancel();
    action = daAbort;
    return;
  }
  action = daRetry;
}

void TRequestSaver::NotesChanged(TDataSet& dataSet, TDataAction& action) {
  const std::vector<TNoteConflict> conflicts = std::exchange(FNoteConflicts, {});
  if (!FNotes) return;   // the error stands
  if (SameNoteConflicts(conflicts, FNotesAsked)) {
    // Nothing new to ask about: the typing stays, and the person is told.
    Answerer().Tell("Record Changed", KeptNoteText(conflicts));
    action = daAbort;
    return;
  }
  FNotesAsked = conflicts;
  if (Answerer().CancelChangedRecord(
          ChangedRecordQuestion("Couldn't perform the edit because " + NoteConflictText(conflicts)))) {
    CancelNoteTable();
    dataSet.Cancel();   // the rows as stored show
    action = daAbort;
    return;
  }
  // His own over what is stored now, judged again against it.
  TakeConflictsAsSeen(*FNotes, conflicts);
  action = daRetry;
}

void TRequestSaver::CancelNoteTable() {
  try {
    if (!NoteTable || !NoteTable->Active()) return;
    if (IsEditing(NoteTable)) NoteTable->Cancel();
    NoteTable->Refresh();   // the notes as stored show
  } catch (const std::exception& e) {
    WriteTrace("Save", std::string("Cancel of the notes: ") + e.what());
  }
}

std::string TRequestSaver::ConflictText(TDataSet& dataSet,
                                        const std::vector<TUserChanges::TConflict>& conflicts) const {
  const TField* updatedBy = dataSet.FindField(fldUpdatedBy);
  std::string who = updatedBy ? updatedBy->AsString() : std::string();
  while (!who.empty() && who.back() == ' ') who.pop_back();
  return ChangedRecordQuestion(who, "the record", conflicts);
}

// The key of the request shown (the row the edit read while editing).
static int64_t ShownKey(TDataSet& dataSet) {
  const TField& key = dataSet.Fields(0);
  return (IsEditing(&dataSet) ? key.OldValue() : key.Value()).AsInteger();
}

bool TRequestSaver::ReadShownRow(TDataSet& dataSet) const {
  if (auto* table = dynamic_cast<TTable*>(&dataSet);
      table && HasIDKey(dataSet) && dataSet.HasCurrentRecord() && dataSet.State() == dsBrowse)
    return table->RefreshRecord();
  dataSet.Refresh();
  return true;
}

void TRequestSaver::RecordDeleted(TDataSet& dataSet) {
  std::string text = "The record was deleted by another user.";
  if (TDatabase* database = FTabLog.Database(); database && HasIDKey(dataSet))
    text = DeletedRequestText(*database, ShownKey(dataSet), Caption ? Caption() : NotifyCaption(dataSet));
  Answerer().Tell("Record Deleted", text + " Your changes cannot be saved.");
  try {
    if (IsEditing(&dataSet)) dataSet.Cancel();
  } catch (const std::exception& e) {
    WriteTrace("Save", std::string("Cancel after a deleted record: ") + e.what());
  }
  if (RequestGone) RequestGone(text);
}

bool TRequestSaver::ReapplyOnCurrentRow(TDataSet& dataSet, std::vector<TUserChanges::TConflict>& conflicts) {
  const TValue key = dataSet.Fields(0).OldValue();
  // This user's changes as they stand.
  FUserChanges.Hold(dataSet);
  dataSet.Cancel();
  try {
    // The row as the other user left it; a gone one is not replaced by a
    // neighbour.
    if (!ReadShownRow(dataSet)) return false;
  } catch (const EDBEngineError& e) {
    if (IsRecordDeletedCode(e.ErrorCode())) return false;
    // Could not read it again: the edits come back, the error stands.
    if (dataSet.HasCurrentRecord() && dataSet.Fields(0).Value() == key) {
      dataSet.Edit();
      FUserChanges.PutBack(dataSet);
    }
    throw;
  }
  // A gone row leaves the cursor on a neighbour: never edit that one.
  if (!dataSet.HasCurrentRecord() || !(dataSet.Fields(0).Value() == key)) return false;
  dataSet.Edit();
  conflicts = FUserChanges.PutBack(dataSet);
  return true;
}

// -------------------------------------------------- the write and after it

void TRequestSaver::Problem(const std::string& step, const std::string& message) {
  const std::string line = step + ": " + message;
  FFilling->Problems.Add(line);
  WriteTrace("Save", line);
}

void TRequestSaver::WriteHistory(TDataSet& dataSet) {
  try {
    const TStringList* before = FInserting || !FHaveBeforeEdit ? nullptr : &FBeforeEdit;
    // A save that changed nothing but its stamps (a note, an attachment or a
    // relation written on their own, with their own change records) is no
    // change of the request.
    if (before && !RequestContentChanged(dataSet)) return;
    FChangeHist->SetDatabase(FTabLog.Database());
    FChangeHist->SetLoginId(ChangeLoginID.empty() ? CurrentLogin().UserName : ChangeLoginID);
    // A target that is a date is recorded as the date's day number.
    FChangeHist->TargetField = dataSet.FindField(fldTarget);
    FChangeHist->TargetDateField = dataSet.FindField(fldTargetDate);
    FChangeHist->WriteChanges(FSaving.RequestID, before, false, "", "", "Log", dataSet);
    FSaving.HistoryWritten = true;
  } catch (const std::exception& e) {
    if (ChangeRecordRequired) throw;   // the save is undone with it
    Problem("History", e.what());
  }
}

void TRequestSaver::AfterPost(TDataSet& dataSet) {
  FRetrying = false;
  FLastSave = std::exchange(FSaving, TRequestSaveReport());
  if (!FLastSave.Request) {
    // Posted without a write of ours: the save as it stands.
    FLastSave.Request = &dataSet;
    FLastSave.Inserted = FInserting;
    FLastSave.RequestID = HasIDKey(dataSet) ? dataSet.Fields(0).AsInteger() : 0;
  }
  FHaveBeforeEdit = false;
  FUserChanges.Clear();
  FNotes.reset();
  FNotesAsked.clear();
  FFilling = &FLastSave;
  // The notes are stored with the request: the window shows them so.
  if (std::optional<TNoteWriteResult> notes = std::exchange(FNotesResult, std::nullopt); notes && NotesWritten) {
    try {
      NotesWritten(*notes);
    } catch (const std::exception& e) {
      Problem("Notes", e.what());
    }
  }
  if (AfterSaveSteps) {
    RelatePending();
    ClearMarks();
    PollChanges();
    ShowStoredRow(dataSet);
    // Stored with the save where the database has an outbox; else now.
    if (!FNotified) Notify(dataSet);
  }
  FNotified = false;
  FFilling = &FSaving;
  RequestNotices().RequestSaved.Raise(FLastSave);
}

void TRequestSaver::RelatePending() {
  if (PendingRelationID.empty()) return;
  const std::string other = std::exchange(PendingRelationID, std::string());
  const int kind = std::exchange(PendingRelationKind, 0);
  try {
    // A refusal is told to the person; the saved request stays.
    FLastSave.Related = WorkData().Relate(std::to_string(FLastSave.RequestID), other, kind);
  } catch (const std::exception& e) {
    Problem("Relation", e.what());
  }
}

void TRequestSaver::ClearMarks() {
  try {
    TWorkData& data = WorkData();
    data.RecordsChanged = false;
    for (TFilterTable* table : DetailTables)
      if (table) {
        table->RecordsChanged = false;
        data.ClearAuxRecordsChanged(*table);
      }
    data.ClearAuxRecordsChanged(data.TabRelated());
    data.TabRelated().RecordsChanged = false;
  } catch (const std::exception& e) {
    Problem("Marks", e.what());
  }
}

void TRequestSaver::PollChanges() {
  try {
    auto* filtered = dynamic_cast<TFilterTable*>(&FTabLog);
    if (filtered) filtered->ClearCountCache();
    const int64_t last = RequestSession().PollChangesNow();
    FLastSave.Polled = last >= 0;
    // Our own change is known now: the window does not reload it.
    if (filtered && last >= 0 && last > filtered->LastChangeID()) filtered->SetLastChangeID(last);
  } catch (const std::exception& e) {
    Problem("Poll", e.what());
  }
}

// Everything the poll reported is taken as shown (LastChangeID): the row is
// read again, so a save by another user right after this one shows too.
void TRequestSaver::ShowStoredRow(TDataSet& dataSet) {
  try {
    // A request deleted meanwhile stays shown; the dataset never moves to
    // another one under the person.
    ReadShownRow(dataSet);
  } catch (const std::exception& e) {
    Problem("Refresh", e.what());
  }
}

void TRequestSaver::Notify(TDataSet& dataSet) {
  try {
    TRequestSession& session = RequestSession();
    TVeskNotifications* rules = session.CommonNotifications();
    TTable* people = FPeople ? FPeople : session.People();
    TVeskNotifyList* list = FNotifyList ? FNotifyList : session.NotifyList();
    // A collector nobody made a sender of sends as the standard one.
    if (list && !FNotifyList && !list->SendMail) InstallRequestMailSender(*list, people);
    const std::string caption = Caption ? Caption() : NotifyCaption(dataSet);
    if (!rules || !list || !people || !SystemSettings) {
      WriteTrace("Check Notifications", caption);
      return;   // no session: nobody to notify
    }
    list->SetCommonNotify(rules);
    list->SetTable(&dataSet);
    TNotifyReport report = NotifyAfterSave(*rules, *list, *SystemSettings, *people, dataSet, CurrentLogin().UserName);
    FFilling->NotifyMatched = report.Matched;
    FFilling->NotifySent = report.Sent;
    FFilling->MailDisabled = report.MailDisabled;
    for (int i = 0; i < report.Problems.Count(); ++i) Problem("Notify", report.Problems[i]);
  } catch (const std::exception& e) {
    Problem("Notify", e.what());
  }
}
