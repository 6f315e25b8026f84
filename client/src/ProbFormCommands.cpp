// The work-request window's commands on the whole request: duplicating,
// deleting, and the further windows of Tools > New Work Request Window...
#include "client/ProbForm.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/MemoViewer.h"
#include "client/RelationTree.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/FormGlobals.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "requests/RequestCopy.h"
#include "requests/RequestDelete.h"
#include "requests/RequestSave.h"
#include "requests/RequestSession.h"
#include "requests/WorkData.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include <algorithm>

// ---- further windows ---------------------------------------------------------

std::vector<TProbForm*> TProbForm::Windows() {
  // The single window, if there is one, comes first in the list; further windows follow in the
  // order Qt gives them. The loop skips Instance() so that the single window is not listed twice.
  std::vector<TProbForm*> windows;
  if (TProbForm* single = Instance()) windows.push_back(single);
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TProbForm*>(widget); form && form != Instance()) windows.push_back(form);
  return windows;
}

// Finds the window by the table's address, not its contents, so two windows showing the same
// request are still told apart. Null means the table belongs to no open window.
TProbForm* TProbForm::OwnerOf(const TDataSet& table) {
  for (TProbForm* form : Windows())
    if (&table == form->FTabLog.get() || &table == form->FTabComments.get() || &table == form->FTabAttach.get())
      return form;
  return nullptr;
}

// Reloads only while this window is browsing the very request that was saved; an edit in progress
// here is left alone.
void TProbForm::OtherWindowSaved(const TRequestSaveReport& report) {
  if (!FCreated || !FTabLog->Active() || FTabLog->State() != dsBrowse) return;
  if (report.RequestID == 0 || ShownRequestID() != report.RequestID) return;
  ReloadRequest();
}

// The pending id is set by Duplicate1Click for a related copy and is empty after a plain one,
// which therefore needs no tree.
void TProbForm::EnsureTree() {
  if (!FSaver->PendingRelationID.empty()) EnsureDetailTreeForm();
}

void TProbForm::FreeMemoViewers() {
  // Deleting a null pointer does nothing, so an entry whose data() is null needs no test.
  for (auto& viewer : FViewers) delete viewer.data();
}

// With the standard (black) window text the id shows maroon on the button
// face and the data controls navy text; read-only ones the button text.
// Other colour schemes keep their own text colours.
void TProbForm::ApplyWindowColors() {
  const QPalette system = QApplication::palette();
  const bool standard = system.color(QPalette::WindowText) == QColor(Qt::black);
  FIDText->setStyleSheet(standard ? QStringLiteral("color: maroon; background-color: %1; font-weight: bold;")
                                        .arg(system.color(QPalette::Button).name())
                                  : QStringLiteral("font-weight: bold;"));
  for (QWidget* control : findChildren<QWidget*>()) {
    if (!dynamic_cast<TKestroDBEdit*>(control) && !dynamic_cast<TKestroDBMemo*>(control) &&
        !dynamic_cast<TKestroDBComboEdit*>(control))
      continue;
    // Starts from the control's own palette, so colour roles not set below keep their values.
    QPalette palette = control->palette();
    auto* line = qobject_cast<QLineEdit*>(control);
    auto* memo = qobject_cast<QPlainTextEdit*>(control);
    // Read-only can come from the data control or from the Qt widget itself; either is enough.
    const bool readOnly = GetControlReadOnly(control) || (line && line->isReadOnly()) || (memo && memo->isReadOnly());
    QColor text = system.color(QPalette::Text);
    if (readOnly) {
      text = system.color(QPalette::ButtonText);
      palette.setColor(QPalette::Base, system.color(QPalette::Button));
    } else if (standard) {
      text = QColor(0, 0, 128);
    }
    palette.setColor(QPalette::Text, text);
    control->setPalette(palette);
  }
}

TProbForm* NewWorkRequestWindow() {
  THourglass hourglass;
  auto* form = new TProbForm(0, true);
  // Closing frees a further window; the single one only hides.
  form->setAttribute(Qt::WA_DeleteOnClose);
  // Shifts the new window so it does not cover the single one exactly: with that at (100, 100),
  // this one goes to (124, 124).
  if (TProbForm* single = TProbForm::Instance(); single && single->isVisible())
    form->move(single->pos() + QPoint(24, 24));
  form->Open("0", true);
  while (WorkingDepth(*form) > 0) ShowWorking(*form, false);
  // The caller must not keep this pointer past the window's closing, because Qt then deletes the
  // form.
  return form;
}

// ---- duplicating -----------------------------------------------------------------

bool TProbForm::Duplicate1Click(int tag) {
  // Taken before NewRecord replaces the request shown; the source lookup and the pending relation
  // both need the old id.
  const int64_t id = ShownRequestID();
  TVeskPermission* permission = ClientHost().Permission();
  if (id == 0 || !FTabLog->Database() || !permission || !permission->HasRight(vrEditRecords)) {
    QApplication::beep();
    return false;
  }
  if (FTabLog->State() == dsEdit) {
    if (ShowMsgBox("Save Work Request", "Do you want to save the changes made to \r" + Caption() + "?", mtConfirmation,
                   0, mbOK | mbCancel) != mrOk)
      return false;
    // A modified request is saved, an unchanged edit dropped; a refused
    // save keeps the edit and starts nothing.
    FTabLog->UpdateRecord();
    // Modified is read only after UpdateRecord. A save that returns true but leaves the window
    // editing also counts as refused.
    if (!FTabLog->Modified())
      FTabLog->Cancel();
    else if (!SaveButtonClick() || Editing())
      return false;
  }
  // The copy is read from the request as stored, on a private table.
  TTable source(FTabLog->Database());
  source.SetTableName(FTabLog->TableName());
  source.Open();
  // The stored request may be gone by now. Leaving here keeps the window and the pending relation
  // as they were.
  if (!source.FindKey({TValue(id)})) {
    QApplication::beep();
    return false;
  }
  const std::string title = FieldText(source, fldTitle);
  // The range test needs the relation kinds to be numbered without gaps from pkPeer to pkParent; a
  // tag outside it makes a plain copy.
  if (tag >= pkPeer && tag <= pkParent) {
    // A 64-bit id has at most 20 characters, sign included, so the cut never shortens it.
    FSaver->PendingRelationID = std::to_string(id).substr(0, 20);
    FSaver->PendingRelationKind = tag;
    FPendingTitle = title;
  } else {
    // Clears what an earlier related duplicate may have left, so that this copy is not tied to the
    // wrong request.
    FSaver->PendingRelationID.clear();
    FSaver->PendingRelationKind = 0;
    FPendingTitle.clear();
  }
  try {
    NewRecord();
    CopyRequestFields(source, *FTabLog, FRules ? &FRules->Data() : nullptr, LoginInfo.UserName);
  } catch (...) {
    // Without this, a failed copy would leave its relation pending for whatever is saved next.
    FSaver->PendingRelationID.clear();
    FSaver->PendingRelationKind = 0;
    FPendingTitle.clear();
    throw;
  }
  RefreshDisplay();
  setWindowTitle(QString::fromStdString(Caption()));
  return true;
}

// ---- deleting --------------------------------------------------------------------

bool TProbForm::Delete1Click() {
  const int64_t id = ShownRequestID();
  TDatabase* database = FTabLog->Database();
  // Only with the rights bit 4, whatever reached the command.
  TVeskPermission* permission = ClientHost().Permission();
  if (id == 0 || !database || !permission || !permission->HasRight(vrEditRules)) {
    QApplication::beep();
    return false;
  }
  // Caption and row counts are read before the delete, while the request is still there to
  // describe.
  const std::string caption = GetRecordCaption(*FTabLog);
  const TRequestRowCounts counts = CountRequestRows(*database, id);
  std::string question =
      "Are you sure you want to delete:\r\r" + caption + "      \r\rThis operation can NOT be undone!\r";
  if (counts.Notes > 0 || counts.Relations > 0 || counts.Attachments > 0) {
    question += "\rYou will be deleting:\r";
    // Kinds with a zero count get no line: 2 notes, 0 relationships and 1 attachment list only the
    // notes and the attachment.
    const std::pair<int64_t, const char*> kinds[] = {
        {counts.Notes, "  Note(s)"}, {counts.Relations, "  Relationship(s)"}, {counts.Attachments, "  Attachment(s)"}};
    for (const auto& [count, noun] : kinds)
      if (count > 0) question += "      " + std::to_string(count) + noun + "\r";
  }
  question += "\r";
  if (ShowMsgBox("Confirm Delete Work Request", question, mtConfirmation, 0, mbYes | mbNo) != mrYes) return false;
  if (ShowMsgBox("Confirm Work Request Delete",
                 caption + "      \r\rAre you sure you want to delete this work request?", mtConfirmation, 0,
                 mbYes | mbNo) != mrYes)
    return false;

  // The edit is dropped only after both questions are answered Yes, so backing out keeps it.
  if (Editing()) DiscardChanges();
  TRequestDeleteResult result = TRequestDeleteResult::Missing;
  try {
    result = DeleteWorkRequest(*database, id, LoginInfo.UserName);
  } catch (const std::exception& error) {
    // The error is traced and passed on; the refresh and the change poll below are then skipped.
    WriteTrace("Work Request", "Delete " + std::to_string(id) + ": " + error.what());
    throw;
  }
  // Done for a request already deleted elsewhere too, so the window stops relying on its old rows.
  FTabLog->RecordsChanged = true;
  FTabLog->Refresh();
  RefreshDisplay();
  if (result == TRequestDeleteResult::Missing) {
    ShowMsgBox("Not Found", "Work Request " + std::to_string(id) + " was already deleted.", mtError, 0, mbOK);
    return false;
  }
  // The immediate change poll: this window knows its own change; the main
  // and list windows are told.
  FTabLog->ClearCountCache();
  const int64_t last = RequestSession().PollChangesNow();
  // A negative result is ignored and the mark only moves forward: 57 replaces 55, but 54 would
  // not. ApplyChangedRequest then skips changes up to the mark.
  if (last >= 0 && last > FTabLog->LastChangeID()) FTabLog->SetLastChangeID(last);
  // The handled flag is reset before the broadcast, so the main window finds the list still open
  // when the message arrives.
  if (ChangedIDs && !ChangedIDs->IDs.empty() && ClientWindow(TWindowKind::Main)) {
    ChangedIDs->MainHandled = false;
    BroadcastViewMessage(this, WM_USER, vmRequestsChanged);
  }
  return true;
}
