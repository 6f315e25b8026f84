// Saving a work request. The row and its change record are written in one
// transaction that lives only around the write (the dataset's BeforeWrite
// to its AfterWrite), so a refusal of the checks never holds the database
// and a post error is answered after the transaction is rolled back. The
// errors are answered here so that each reaches the person at most once:
// the record-deleted message is ours and the post then ends silently (the
// program's exception policy would show it again), and the No of "Record
// Changed" re-reads the row before the post is repeated, so the repeat
// checks against what the other user left rather than meeting the same
// conflict again.
#include "requests/RequestSave.h"

#include "requests/RequestChecks.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"
#include "requests/WorkData.h"

#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskChangeHist.h"
#include "data/VeskNotify.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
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

// On ORACLE the server keeps an edit in a transaction the window opened when
// the edit began; it is committed with the change record.
bool ServerKeepsEditOpen(TDatabase* database) {
  return database && UseSQLDatabase && ServerKind == skOracle && database->InTransaction();
}

const char* ChangedText =
    "\r\rIf you save these changes, the other user's changes may be lost."
    "\r\rIt is better to cancel your edits and reapply them."
    "\r\rWould you like to cancel your changes?";

}   // namespace

TVeskNotify* CurrentNotification() { return GCurrentNotification; }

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
    if (RequestMailRunner && list->Table()) {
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
    for (int i = 0; i < d.FieldCount(); ++i) {
      const TField& field = d.Fields(i);
      if (field.Calculated()) continue;
      // A dated target is recorded as its day number, as the change record
      // writes the new one.
      const TField& recorded = &field == target && targetDate && !targetDate->IsNull() ? *targetDate : field;
      FBeforeEdit.Add(field.FieldName() + "=" + ChangeFieldText(recorded));
    }
    FHaveBeforeEdit = true;
    // The values the notification rules' "changed" tests compare with after
    // the save.
    if (auto* filtered = dynamic_cast<TFilterTable*>(&d)) filtered->SaveOrigValues();
  });
  FAfterCancelHandle = tabLog.AfterCancel.Add([this](TDataSet&) { FRetrying = false; });
  if (tabLog.Active() && tabLog.FieldCount() > 0) UniqueID.IDFieldName = tabLog.Fields(0).FieldName();
  if (auto* filtered = dynamic_cast<TFilterTable*>(&tabLog)) filtered->SetUseOrigValues(true);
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

void TRequestSaver::SettleDetails() {
  for (TFilterTable* table : DetailTables) {
    if (!table || !table->Active() || !IsEditing(table)) continue;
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
  }
  SettleDetails();
  if (Checks) Checks->BeforePost(dataSet);
}

void TRequestSaver::BeginWrite(TDataSet&) {
  FTransaction.reset();
  TDatabase* database = FTabLog.Database();
  // A caller's own transaction (or the server's open edit) serves as ours.
  if (database && !database->InTransaction()) FTransaction = std::make_unique<TTransaction>(*database);
}

void TRequestSaver::EndWrite(TDataSet& dataSet) {
  FSaving = TRequestSaveReport();
  FSaving.Request = &dataSet;
  FSaving.Inserted = FInserting;
  FSaving.RequestID = HasIDKey(dataSet) ? dataSet.Fields(0).AsInteger() : 0;
  if (ChangeRecord) WriteHistory(dataSet);
  if (FTransaction) {
    FTransaction->Commit();
    FTransaction.reset();
  } else if (TDatabase* database = FTabLog.Database(); ServerKeepsEditOpen(database)) {
    try {
      database->Commit();
    } catch (const std::exception& e) {
      Problem("Commit", e.what());
    }
  }
}

void TRequestSaver::WriteFailed() { FTransaction.reset(); }

void TRequestSaver::PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (error.ErrorCount() == 0 || !HasIDKey(dataSet)) return;
  const int code = error.ErrorCode();
  if (IsRecordDeletedCode(code)) {
    RecordDeleted(dataSet, error);
    action = daAbort;   // told once: not again by the exception policy
    return;
  }
  if (code != DBIERR_OPTRECLOCKED) return;   // the error stands
  if (FChangedQuestions >= MaxChangedQuestions) return;
  ++FChangedQuestions;
  if (Answerer().CancelChangedRecord(error.Errors(0).Message + ChangedText)) {
    dataSet.Cancel();
    action = daAbort;
    return;
  }
  if (!ReapplyOnCurrentRow(dataSet)) {
    // Deleted while the question was open: the deleted answer, once.
    Answerer().Tell("Record Deleted", "The record was deleted by another user.");
    if (IsEditing(&dataSet)) dataSet.Cancel();
    action = daAbort;
    return;
  }
  action = daRetry;
}

void TRequestSaver::RecordDeleted(TDataSet& dataSet, const EDBEngineError& error) {
  Answerer().Tell("Record Deleted", error.Errors(0).Message);
  try {
    if (IsEditing(&dataSet)) dataSet.Cancel();
  } catch (const std::exception& e) {
    WriteTrace("Save", std::string("Cancel after a deleted record: ") + e.what());
  }
}

bool TRequestSaver::ReapplyOnCurrentRow(TDataSet& dataSet) {
  const TValue key = dataSet.Fields(0).OldValue();
  // This user's changes: the fields whose value differs from the row read.
  std::vector<std::pair<std::string, TValue>> changes;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    if (field.Calculated()) continue;
    if (!(field.Value() == field.OldValue())) changes.emplace_back(field.FieldName(), field.Value());
  }
  auto reapply = [&] {
    dataSet.Edit();
    for (auto& [name, value] : changes) dataSet.FieldByName(name).SetValue(value);
  };
  dataSet.Cancel();
  try {
    dataSet.Refresh();   // the row as the other user left it
  } catch (const EDBEngineError& e) {
    if (IsRecordDeletedCode(e.ErrorCode())) return false;
    // Could not read it again: the edits come back, the error stands.
    if (dataSet.HasCurrentRecord() && dataSet.Fields(0).Value() == key) reapply();
    throw;
  }
  // A gone row leaves the cursor on a neighbour: never edit that one.
  if (!dataSet.HasCurrentRecord() || !(dataSet.Fields(0).Value() == key)) return false;
  reapply();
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
  FFilling = &FLastSave;
  if (AfterSaveSteps) {
    RelatePending();
    ClearMarks();
    PollChanges();
    Notify(dataSet);
  }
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
    FLastSave.NotifyMatched = report.Matched;
    FLastSave.NotifySent = report.Sent;
    for (int i = 0; i < report.Problems.Count(); ++i) Problem("Notify", report.Problems[i]);
  } catch (const std::exception& e) {
    Problem("Notify", e.what());
  }
}
