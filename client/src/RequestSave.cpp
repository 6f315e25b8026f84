// Saving a work request. The post errors are answered here so that each
// reaches the user at most once: the record-deleted box is ours and the post
// then ends silently (the program's exception policy would show it again),
// and the No of "Record Changed" re-reads the row before the post is
// repeated, so the repeat checks against what the other user left rather
// than meeting the same conflict again.
#include "client/RequestSave.h"

#include "client/ClientHost.h"
#include "client/WorkData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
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

bool IsIDType(const TDataSet& dataSet) {
  if (!dataSet.Active() || dataSet.FieldCount() == 0) return false;
  const TFieldType type = dataSet.Fields(0).DataType();
  return type == ftInteger || type == ftSmallint;
}

bool RecordDeletedCode(int code) {
  return code == 8708 || code == 8709 || code == 8710 || code == DBIERR_DELETEDRECORD;
}

bool Editing(const TDataSet& dataSet) { return dataSet.State() == dsEdit || dataSet.State() == dsInsert; }

const char* ChangedText =
    "\r\rIf you save these changes, the other user's changes may be lost."
    "\r\rIt is better to cancel your edits and reapply them."
    "\r\rWould you like to cancel your changes?";

}  // namespace

TVeskNotify* CurrentNotification() { return GCurrentNotification; }

TRequestSaver::TRequestSaver(TFilterTable& tabLog) : FTabLog(tabLog) {
  // Ours run first: the id field is named before the allocator reads it, the
  // hanging tables are settled before the request's checks.
  FBeforeInsertHandle = tabLog.BeforeInsert.Add([this](TDataSet&) { FRetrying = false; });
  // Every open names the id field (here, or below for an open table): an
  // edit's conflicts are answered only when the allocator knows it.
  FAfterOpenHandle = tabLog.AfterOpen.Add([this](TDataSet& d) {
    if (d.FieldCount() > 0) UniqueID.IDFieldName = d.Fields(0).FieldName();
  });
  FBeforePostHandle = tabLog.BeforePost.Add([this](TDataSet& d) { BeforePost(d); });
  FAfterEditHandle = tabLog.AfterEdit.Add([this](TDataSet& d) {
    FBeforeEdit.Clear();
    for (int i = 0; i < d.FieldCount(); ++i) {
      const TField& field = d.Fields(i);
      if (!field.Calculated()) FBeforeEdit.Add(field.FieldName() + "=" + ChangeFieldText(field));
    }
    FHaveBeforeEdit = true;
  });
  FAfterCancelHandle = tabLog.AfterCancel.Add([this](TDataSet&) { FRetrying = false; });
  if (tabLog.Active() && tabLog.FieldCount() > 0) UniqueID.IDFieldName = tabLog.Fields(0).FieldName();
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
  FTabLog.BeforePost.Remove(FBeforePostHandle);
  FTabLog.AfterEdit.Remove(FAfterEditHandle);
  FTabLog.AfterCancel.Remove(FAfterCancelHandle);
  FTabLog.OnPostError.Remove(FErrorSeenHandle);
  FTabLog.AfterPost.Remove(FAfterPostHandle);
  if (FNotifyList) {
    FNotifyList->OnAddAddress = nullptr;
    FNotifyList->SendMail = nullptr;
  }
}

void TRequestSaver::InstallNotifySender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender) {
  FNotifyList = &notifyList;
  FPeople = people;
  notifyList.SetTable(&FTabLog);
  if (people) notifyList.UsePeople(*people);
  notifyList.UseMailQueue(defaultSender);
  FQueueMail = notifyList.SendMail;
  notifyList.OnAddAddress = [this](std::string& token, std::string& address) {
    if (FPeople) ResolveRecipientAddress(FTabLog, *FPeople, token, address);
  };
  notifyList.SendMail = [this](TVeskNotify& rule) {
    struct TSlot {
      explicit TSlot(TVeskNotify* rule) { GCurrentNotification = rule; }
      ~TSlot() { GCurrentNotification = nullptr; }
    } slot(&rule);
    if (RequestMailRunner) {
      WriteTrace("Notify", "Call Send Notification");
      RequestMailRunner(rule, FTabLog);
    } else if (FQueueMail) {
      FQueueMail(rule);   // traces "Call Send Notification" itself
    }
  };
}

// ---------------------------------------------------------------- posting

bool TRequestSaver::Save() {
  if (!FTabLog.Active() || !Editing(FTabLog)) return true;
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
    if (!table || !table->Active() || !Editing(*table)) continue;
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
}

void TRequestSaver::PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (error.ErrorCount() == 0 || !IsIDType(dataSet)) return;
  const int code = error.ErrorCode();
  if (RecordDeletedCode(code)) {
    RecordDeleted(dataSet, error);
    action = daAbort;   // shown once: not again by the exception policy
    return;
  }
  if (code != DBIERR_OPTRECLOCKED) return;   // the error stands
  if (FChangedQuestions >= MaxChangedQuestions) return;
  ++FChangedQuestions;
  const int answer = ShowMsgBox("Record Changed", error.Errors(0).Message + ChangedText, mtConfirmation, 0,
                                TMsgDlgButtons(mbYes | mbNo));
  if (answer != mrNo) {
    dataSet.Cancel();
    action = daAbort;
    return;
  }
  if (!ReapplyOnCurrentRow(dataSet)) {
    // Deleted while the question was open: the deleted answer, once.
    ShowMsgBox("Record Deleted", "The record was deleted by another user.", mtError, 0, mbOK);
    if (Editing(dataSet)) dataSet.Cancel();
    action = daAbort;
    return;
  }
  action = daRetry;
}

void TRequestSaver::RecordDeleted(TDataSet& dataSet, const EDBEngineError& error) {
  ShowMsgBox("Record Deleted", error.Errors(0).Message, mtError, 0, mbOK);
  try {
    if (Editing(dataSet)) dataSet.Cancel();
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
    if (RecordDeletedCode(e.ErrorCode())) return false;
    // Could not read it again: the edits come back, the error stands.
    if (dataSet.HasCurrentRecord() && dataSet.Fields(0).Value() == key) reapply();
    throw;
  }
  // A gone row leaves the cursor on a neighbour: never edit that one.
  if (!dataSet.HasCurrentRecord() || !(dataSet.Fields(0).Value() == key)) return false;
  reapply();
  return true;
}

// ------------------------------------------------------------ after a post

void TRequestSaver::Problem(const std::string& step, const std::string& message) {
  const std::string line = step + ": " + message;
  FLastSave.Problems.Add(line);
  WriteTrace("Save", line);
}

void TRequestSaver::AfterPost(TDataSet& dataSet) {
  FRetrying = false;
  FLastSave = TRequestSaveReport();
  FLastSave.Inserted = FInserting;
  FLastSave.RequestID = dataSet.FieldCount() > 0 ? dataSet.Fields(0).AsInteger() : 0;
  // 1. On ORACLE the server keeps the post in an open transaction.
  try {
    TDatabase* database = FTabLog.Database();
    if (database && UseSQLDatabase && ServerKind == 1 && database->InTransaction()) database->Commit();
  } catch (const std::exception& e) {
    Problem("Commit", e.what());
  }
  WriteHistory(dataSet);
  RelatePending();
  // 4. The marks of the hanging tables.
  try {
    WorkData().RecordsChanged = false;
    for (TFilterTable* table : DetailTables)
      if (table) {
        table->RecordsChanged = false;
        WorkData().ClearAuxRecordsChanged(*table);
      }
    WorkData().ClearAuxRecordsChanged(WorkData().TabRelated());
    WorkData().TabRelated().RecordsChanged = false;
  } catch (const std::exception& e) {
    Problem("Marks", e.what());
  }
  FHaveBeforeEdit = false;
  // 5, 6. The window's own state and redisplay.
  if (AfterSaveDisplay) {
    try {
      AfterSaveDisplay();
    } catch (const std::exception& e) {
      Problem("Display", e.what());
    }
  }
  PollChanges();
  Notify(dataSet);
}

void TRequestSaver::WriteHistory(TDataSet& dataSet) {
  try {
    const TStringList* before = FInserting || !FHaveBeforeEdit ? nullptr : &FBeforeEdit;
    WorkData().WriteHistory(FLastSave.RequestID, before, false, "Log", dataSet);
    FLastSave.HistoryWritten = true;
  } catch (const std::exception& e) {
    Problem("History", e.what());
  }
}

void TRequestSaver::RelatePending() {
  if (PendingRelationID.empty()) return;
  const std::string other = std::exchange(PendingRelationID, std::string());
  const int kind = std::exchange(PendingRelationKind, 0);
  try {
    if (EnsureTree) EnsureTree();
    // A refusal shows its own box; the saved request stays.
    FLastSave.Related = WorkData().Relate(std::to_string(FLastSave.RequestID), other, kind);
    if (RefillRelated) RefillRelated();
  } catch (const std::exception& e) {
    Problem("Relation", e.what());
  }
}

void TRequestSaver::PollChanges() {
  try {
    FTabLog.ClearCountCache();
    const int64_t last = ClientHost().PollChangesNow();
    FLastSave.Polled = last >= 0;
    // Our own change is known now: the window does not reload it.
    if (last >= 0 && last > FTabLog.LastChangeID()) FTabLog.SetLastChangeID(last);
  } catch (const std::exception& e) {
    Problem("Poll", e.what());
  }
}

void TRequestSaver::Notify(TDataSet& dataSet) {
  try {
    TVeskNotifications* rules = ClientHost().CommonNotifications();
    TTable* people = FPeople ? FPeople : ClientHost().People();
    if (!FNotifyList) {
      if (TVeskNotifyList* list = ClientHost().NotifyList()) InstallNotifySender(*list, people);
    }
    const std::string caption = Caption ? Caption() : NotifyCaption(dataSet);
    if (!rules || !FNotifyList || !people || !SystemSettings) {
      WriteTrace("Check Notifications", caption);
      return;   // no session: nobody to notify
    }
    FNotifyList->SetCommonNotify(rules);
    FNotifyList->SetTable(&dataSet);
    TNotifyReport report =
        NotifyAfterSave(*rules, *FNotifyList, *SystemSettings, *people, dataSet, LoginInfo.UserName);
    FLastSave.NotifyMatched = report.Matched;
    FLastSave.NotifySent = report.Sent;
    for (int i = 0; i < report.Problems.Count(); ++i) Problem("Notify", report.Problems[i]);
  } catch (const std::exception& e) {
    Problem("Notify", e.what());
  }
}
