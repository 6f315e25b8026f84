// The Notes page of the work-request window: the notes of the request shown,
// one at a time behind a strip of numbered tabs (tab 1 the oldest note), the
// discussion and flag notes with their pictures, adding and deleting notes,
// the attention dialog for a discussion or a flag, removing a marker, and
// keeping the request's markers on notes that exist. The rules that need no
// person are the layer's (requests/RequestNotes.h).
#include "client/CommandNames.h"
#include "client/ProbForm.h"

#include "client/AttentionNotes.h"
#include "client/ClientHost.h"
#include "client/FormSetup.h"
#include "client/TextMenu.h"
#include "controls/FormGlobals.h"
#include "controls/AppHandlers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/RequestPictures.h"
#include "controls/RuleControl.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUniqueID.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "requests/RequestChecks.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"
#include "requests/RequestNotices.h"
#include "requests/RequestSave.h"
#include "requests/WorkData.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

const char* const AddNoteButton = "AddNoteButton";
const char* const DeleteNoteButton = "DeleteMemoButton";
const char* const ShowNoteButton = "ShowNoteButton";
const char* const DiscussButton = "DiscussBtn";
const char* const FlagButton = "FlagButton";
const char* const ClearButton = "ClearMarkButton";
const char* const DiscussItem = "Discuss1";
const char* const FlagsItem = "Flags1";
const char* const NotesFocusWatch = "NotesFocusWatch";

bool CanEditRecords() {
  TVeskPermission* permission = ClientHost().Permission();
  return permission && permission->HasRight(vrEditRecords);
}

// Entering or leaving a memo renews the note tabs.
class TMemoFocusWatch : public QObject {
 public:
  TMemoFocusWatch(QObject* parent, std::function<void()> changed) : QObject(parent), FChanged(std::move(changed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) RunGuarded(FChanged);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> FChanged;
};

// A field of the request that is stored (older layouts store the discussion
// fields; here they are calculated from the discussion note).
TField* StoredField(TDataSet& dataSet, const std::string& name) {
  TField* field = dataSet.FindField(name);
  return field && !field->Calculated() ? field : nullptr;
}

}   // namespace

// ---- the table and the page ---------------------------------------------------

void TProbForm::SetupNotesTable() {
  TFilterTable& notes = *FTabComments;
  EnsureField(notes, fldNoteID, ftInteger, 0);
  notes.OnCalcFields.Add([this](TDataSet& dataSet) { TabCommentsCalcFields(dataSet); });
  notes.OnNewRecord.Add([this](TDataSet& dataSet) { TabCommentsNewRecord(dataSet); });
  notes.BeforePost.Add([this](TDataSet& dataSet) { TabCommentsBeforePost(dataSet); });
  notes.BeforeDelete.Add([this](TDataSet& dataSet) { TabCommentsBeforeDelete(dataSet); });
  // Typing into a note of a request deleted under the user: the window's
  // words, never the engine's.
  notes.BeforeEdit.Add([this](TDataSet&) {
    if (!ShowsDeletedRequest()) return;
    ShowStatusText(FDeletedText);
    throw EAbort();
  });
  notes.OnEditError.Add([this](TDataSet&, const EDBEngineError& error, TDataAction& action) {
    if (!IsRecordDeletedCode(error.ErrorCode())) return;
    action = daAbort;
    TDatabase* database = FTabLog->Database();
    const int64_t id = ShownRequestID();
    if (!database || id == 0) return;
    if (!WorkRequestExists(*database, id)) {
      RequestGone(id, DeletedRequestText(*database, id, Caption()));
      return;
    }
    // The note alone went: the notes show as they are stored now.
    ShowStatusText("The note was deleted by another user; the notes are shown as they are stored now.");
    QTimer::singleShot(0, this, [this] {
      RunGuarded([this] {
        if (FTabComments->Active() && FTabComments->State() == dsBrowse) FTabComments->Refresh();
        RefreshNoteTabs();
      });
    });
  });
  // A note typed or changed is written with the request, by the layer's
  // note write in the save's own transaction, judged against what the user
  // saw; the table itself never posts.
  FSaver->NoteTable = FTabComments.get();
  FSaver->PendingNotes = [this] { return TypedNoteWrite(); };
  FSaver->NotesWritten = [this](const TNoteWriteResult& result) { NotesSaved(result); };
  // While a note holds typing the request holds a change: a move saves it
  // with the request, as it saves a typed field.
  FTabLog->OnUpdateRecord.Add([this](TDataSet& log) {
    if (log.State() == dsEdit && NoteTyped()) log.MarkModified();
  });
  // The request moves (or starts a new entry) only once a typed note is
  // settled: a note is never carried to another request.
  FTabLog->BeforeScroll.Add([this](TDataSet&) {
    if (NoteTyped() && !DropKeptNote()) throw EAbort();
  });
  // The change records of notes, as for attachments and relations.
  TWorkData& data = WorkData();
  data.InstallAuxHooks(notes);
  // Note ids count down from -1 within the request.
  FCmtUniqueID = std::make_shared<TVeskUniqueID>();
  SetupNoteIDs(*FCmtUniqueID, notes, FTabLog.get());
  // The data module calls back the window whose notes or attachments table
  // the row belongs to; rows of no window's table are told to everybody.
  auto owner = [](const TDataSet& dataSet) -> TProbForm* {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TProbForm*>(widget))
        if (&dataSet == form->FTabComments.get() || &dataSet == form->FTabAttach.get()) return form;
    return nullptr;
  };
  data.OnAuxRowPosted = [owner](TDataSet& dataSet) {
    if (TProbForm* form = owner(dataSet))
      form->AuxRowPosted(dataSet);
    else
      RequestNotices().RequestsChanged.Raise();
  };
  data.OnAuxRowDeleted = [owner](TDataSet& dataSet) {
    if (TProbForm* form = owner(dataSet))
      form->AuxRowDeleted(dataSet);
    else
      RequestNotices().RequestsChanged.Raise();
  };
  connect(FDataComments, &TDataSource::StateChange, this,
          [this] { RunGuarded([this] { DatacommentsStateChange(); }); });
  connect(FDataComments, &TDataSource::DataChange, this, [this](TField*) { DatacommentsDataChange(); });
}

void TProbForm::ReleaseNotesTable() {
  // Nothing of the page calls back while the window's parts go: the focus
  // leaving the memos and the tab strip emptied.
  for (QObject* watch : findChildren<QObject*>(NotesFocusWatch, Qt::FindDirectChildrenOnly)) delete watch;
  if (FNoteTabBar) QObject::disconnect(FNoteTabBar, nullptr, this, nullptr);
  if (FCmtUniqueID) FCmtUniqueID->SetDataset(nullptr);
  try {
    if (FTabComments) WorkData().RemoveAuxHooks(*FTabComments);
  } catch (...) {
    // the window goes; nothing to report at its end
  }
}

void TProbForm::BuildNotesPage(QWidget* page) {
  auto* box = qobject_cast<QVBoxLayout*>(page ? page->layout() : nullptr);
  if (!box) return;
  auto* panel = new QWidget(page);
  panel->setObjectName("NotesToolPanel");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  FNoteTabBar = new QTabBar(panel);
  FNoteTabBar->setObjectName("Comtab");
  FNoteTabBar->setExpanding(false);
  FNoteTabBar->setDrawBase(false);
  FNoteTabBar->setUsesScrollButtons(true);
  FNoteTabBar->setFocusPolicy(Qt::NoFocus);
  // The strip keeps its height while it has no tabs: the text height of
  // "X" and 5 at least, the panel's row at most.
  FNoteTabBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  FNoteTabBar->setMinimumHeight(FNoteTabBar->fontMetrics().height() + 5);
  connect(FNoteTabBar, &QTabBar::currentChanged, this, [this](int index) {
    if (!FRefreshingTabs) RunGuarded([this, index] { ComtabChange(index); });
  });
  row->addWidget(FNoteTabBar, 1);
  struct TButton {
    const char* Name;
    const char* Caption;
    const char* Hint;
    void (TProbForm::*Handler)();
  };
  for (const TButton& b : std::initializer_list<TButton>{
           {AddNoteButton, "Add", "Add Note|Adds a note to the Work Request", &TProbForm::AddComment},
           {DeleteNoteButton, "Delete", "Delete Note|Deletes the note shown", &TProbForm::DeleteMemoButtonClick},
           {ShowNoteButton, "Show", "Show Note|Shows the note in a large window", &TProbForm::ShowNote},
           {DiscussButton, "Discuss", "Discuss Note|Add or clear a note for group discussion",
            &TProbForm::DiscussBtnClick},
           {FlagButton, "Flag", "Flag Note|Add or edit a note for specific \"Flagged\" people",
            &TProbForm::FlagButtonClick},
           {ClearButton, "Clear", "Clear Marker|Removes the discussion marker or your name from the flag",
            &TProbForm::ClearMarkButtonClick},
       }) {
    auto handler = b.Handler;
    QAction* action = AddItem(nullptr, b.Name, b.Caption, b.Hint, {}, [this, handler] { (this->*handler)(); });
    auto* button = new QToolButton(panel);
    button->setObjectName(b.Name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    SetControlHint(button, b.Hint);
    row->addWidget(button);
  }
  box->insertWidget(0, panel);
  // Entering or leaving the notes memo, and leaving the resolution, renew the tabs.
  auto* watch = new TMemoFocusWatch(this, [this] { UpdateTabs(); });
  watch->setObjectName(NotesFocusWatch);
  FNotes->installEventFilter(watch);
  auto* resolutionWatch = new TMemoFocusWatch(this, [this] {
    if (FResolution && !FResolution->hasFocus()) UpdateTabs();
  });
  resolutionWatch->setObjectName(NotesFocusWatch);
  if (FResolution) FResolution->installEventFilter(resolutionWatch);
}

// ---- the notes table's handlers ---------------------------------------------------

void TProbForm::TabCommentsNewRecord(TDataSet& dataSet) {
  StampNewNote(dataSet, LoginInfo.UserName);
  RefreshNoteTabs();
}

void TProbForm::TabCommentsBeforePost(TDataSet&) {
  // Notes are written only by the layer's note write (the request's save, a
  // tab chosen, Add, Flag, Discuss, Delete, Clear): the table's own post, a
  // master change's among them, never stores a row.
  WriteTrace("Work Request", "A post of the notes table was refused: notes go through the note write");
  throw EAbort();
}

void TProbForm::TabCommentsCalcFields(TDataSet& dataSet) {
  TField* number = dataSet.FindField(fldNoteID);
  TField* request = dataSet.FindField(fldID);
  TField* comment = dataSet.FindField(fldCommentID);
  TDatabase* database = FTabComments->Database();
  if (!number || !request || !comment || request->IsNull() || comment->IsNull() || !database) return;
  // Note 1 is the oldest (the highest id): the notes above this one count.
  try {
    const TValue above =
        database->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(database->StoredTableName(tblLogCmt)) + " WHERE " +
                                 QuoteIdent(fldID) + " = ? AND " + QuoteIdent(fldCommentID) + " > ?",
                             {TValue(request->AsInteger()), TValue(comment->AsInteger())});
    number->SetAsInteger(above.AsInteger() + 1);
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Numbering the note: ") + error.what());
  }
}

void TProbForm::TabCommentsBeforeDelete(TDataSet& dataSet) {
  if (!FTabLog->Active() || Inserting()) return;
  TDatabase* database = FTabLog->Database();
  const int64_t requestID = ShownRequestID();
  if (!database || requestID == 0) return;
  // The note goes through the layer's note write, judged against the text
  // the user saw; the table's own delete does not run (EAbort), the notes
  // are read again.
  TNoteEdit edit;
  edit.ID = dataSet.FieldByName(fldCommentID).OldValue().AsInteger();
  edit.SeenText = SeenNoteText(dataSet);
  edit.Delete = true;
  const TNoteWriteResult result = WriteOneNote(*database, requestID, edit);
  if (result.End == TNoteWriteEnd::RequestGone) {
    NoteRequestGone();
    throw EAbort();
  }
  if (IsEditing(&dataSet)) dataSet.Cancel();
  ShowNoteWrite(result, 0);
  throw EAbort();
}

void TProbForm::AuxRowPosted(TDataSet& dataSet) {
  if (&dataSet == FTabComments.get()) DropEmptyNote();
  UpdateClearButton();
  RefreshDisplay();
}

void TProbForm::AuxRowDeleted(TDataSet& dataSet) {
  ResyncNoteMarkers();
  if (&dataSet == FTabComments.get() && FTabComments->Active() && FTabComments->State() == dsBrowse)
    FTabComments->First();
  RefreshDisplay();
}

void TProbForm::DatacommentsStateChange() {
  if (FDiscarding || !FTabLog->Active() || FTabLog->State() != dsBrowse) return;
  if (IsEditing(FTabComments.get()) || IsEditing(FTabAttach.get())) FTabLog->Edit();
}

void TProbForm::DatacommentsDataChange() {
  if (FCreated) UpdateClearButton();
}

// ---- tabs -------------------------------------------------------------------------

int64_t TProbForm::CurrentNoteID() const {
  if (!FTabComments->Active() || !FTabComments->HasCurrentRecord()) return 0;
  if (FTabComments->IsEmpty() && FTabComments->State() != dsInsert) return 0;
  return FieldInteger(*FTabComments, fldCommentID);
}

int TProbForm::SelectedNoteTab() const {
  return FNoteTabBar && FNoteTabBar->currentIndex() >= 0 ? FNoteTabBar->currentIndex() + 1 : 0;
}

void TProbForm::RefreshNoteTabs() {
  if (FRefreshingTabs) return;
  FRefreshingTabs = true;
  const auto done = qScopeGuard([this] { FRefreshingTabs = false; });
  FNotesCount = 0;
  std::vector<TNoteSummary> notes;
  try {
    if (const int64_t id = ShownRequestID(); id != 0 && FTabLog->Database())
      notes = ReadRequestNotes(*FTabLog->Database(), id);
  } catch (const std::exception& error) {
    // The page then shows no notes; the request itself stays readable.
    WriteTrace("Work Request", std::string("Reading the notes: ") + error.what());
  }
  const int count = int(notes.size());
  FNotesCount = count;
  // The notes table follows notes written elsewhere.
  if (FTabComments->Active() && FTabComments->State() == dsBrowse && FTabComments->RecordCount() != count)
    FTabComments->Refresh();
  const bool pending = FTabComments->Active() && FTabComments->State() == dsInsert && Editing() &&
                       (FNotes->hasFocus() || !FNotes->toPlainText().isEmpty());
  FPages->setTabText(1, QString::fromStdString(" Notes - " + std::to_string(count + (pending ? 1 : 0)) + " "));

  // Tab k shows row count - k + 1 of the notes in key order (the newest first).
  const TNoteMarkers markers = FTabLog->Active() ? RequestMarkers(*FTabLog) : TNoteMarkers{};
  FNoteTabs.clear();
  for (int k = 1; k <= count; ++k) {
    const TNoteSummary& note = notes[size_t(count - k)];
    TNotePicture picture = npNone;
    if (note.ID == markers.Discuss)
      picture = npDiscuss;
    else if (note.ID == markers.Flag)
      picture = npFlag;
    FNoteTabs.push_back({" " + std::to_string(k) + " ", picture});
  }
  if (pending) FNoteTabs.push_back({" " + std::to_string(count + 1) + " ", npNone});
  if (FNoteTabBar) {
    const QSignalBlocker block(FNoteTabBar);
    while (FNoteTabBar->count() > 0) FNoteTabBar->removeTab(FNoteTabBar->count() - 1);
    for (const TNoteTab& tab : FNoteTabs) {
      const QString text = QString::fromStdString(tab.Text);
      int index;
      if (tab.Picture == npNone) {
        index = FNoteTabBar->addTab(text);
      } else {
        index = FNoteTabBar->addTab(QIcon(tab.Picture == npDiscuss ? DiscussPicture() : FlagPicture()), QString());
        FNoteTabBar->setTabToolTip(index, text.trimmed());
      }
      FNoteTabBar->setTabData(index, int(tab.Picture));
    }
  }
  // The selected tab: the current note's (found by its id among the notes
  // as stored, whatever row number the table had before another user's
  // note came), the new note's, else the last.
  int selected = 0;
  if (!FNoteTabs.empty()) {
    selected = int(FNoteTabs.size());
    const int64_t current = FTabComments->Active() && FTabComments->State() != dsInsert ? CurrentNoteID() : 0;
    for (int i = 0; current != 0 && i < count; ++i)
      if (notes[size_t(i)].ID == current) selected = count - i;
  }
  if (FNoteTabBar) {
    const QSignalBlocker block(FNoteTabBar);
    FNoteTabBar->setCurrentIndex(selected - 1);
  }
  if (FTabComments->Active())
    if (TField* text = FTabComments->FindField(fldComments))
      text->SetDisplayLabel(selected == 0 ? "Note for Request" : "Note " + std::to_string(selected) + " of Request");
  if (QAction* remove = Item(DeleteNoteButton)) remove->setEnabled(count > 0 && CanEditRecords() && !Inserting());
  if (FPages) FPages->update();
  RefreshAttachments();
}

void TProbForm::ComtabChange(int index) {
  if (FRefreshingTabs || index < 0 || !FTabComments->Active()) return;
  // A note being typed is written first; tab k stays the k-th oldest note.
  if (IsEditing(FTabComments.get()) && !WriteNoteEdit()) {
    RefreshNoteTabs();   // not written: the typed note stays shown
    return;
  }
  // Tab k is the k-th oldest note as stored: found by its id.
  std::vector<TNoteSummary> notes;
  if (const int64_t id = ShownRequestID(); id != 0 && FTabLog->Database())
    notes = ReadRequestNotes(*FTabLog->Database(), id);
  const int count = int(notes.size());
  const int tab = index + 1;
  if (tab <= count) {
    const int64_t noteID = notes[size_t(count - tab)].ID;
    if (CurrentNoteID() != noteID &&
        !FTabComments->Locate(fldID + ";" + fldCommentID, {TValue(ShownRequestID()), TValue(noteID)})) {
      FTabComments->Refresh();
      FTabComments->Locate(fldID + ";" + fldCommentID, {TValue(ShownRequestID()), TValue(noteID)});
    }
    UpdateFieldHints(*this);
    if (Editing() && !FChecks->Posting && FTabComments->CanModify() && FTabComments->State() == dsBrowse)
      FTabComments->Edit();
  }
  RefreshNoteTabs();
  UpdateClearButton();
}

void TProbForm::UpdateTabs() { UpdatePageCaptions(); }

void TProbForm::ShowFoundNote(int64_t noteID) {
  if (noteID >= 0 || !FTabComments->Active()) return;
  const int64_t id = ShownRequestID();
  if (id == 0 || !FTabLog->Database()) return;
  const std::vector<TNoteSummary> notes = ReadRequestNotes(*FTabLog->Database(), id);
  int counted = 0;
  while (counted < int(notes.size()) && notes[size_t(counted)].ID != noteID) ++counted;
  // A note the request does not have: nothing changes.
  if (counted == int(notes.size())) return;
  RefreshNoteTabs();
  const int index = std::clamp(int(notes.size()) - counted - 1, 0, int(notes.size()) - 1);
  ComtabChange(index);
  FPages->setCurrentIndex(1);
}

// ---- commands ---------------------------------------------------------------------

void TProbForm::AddComment() {
  // Notes go only to a saved request.
  if (!FTabLog->Active() || Inserting() || ShownRequestID() == 0 || !FTabComments->CanModify()) {
    QApplication::beep();
    return;
  }
  // A note being typed is written first, through the note write; one that
  // cannot be stays as typed, and no new note starts.
  if (!WriteNoteEdit()) return;
  if (ShowsDeletedRequest()) {
    ShowStatusText(FDeletedText);
    return;
  }
  if (!Editing()) FTabLog->Edit();
  FTabComments->Append();
  FPages->setCurrentIndex(1);
  FNotes->setFocus();
  RefreshNoteTabs();
}

void TProbForm::DeleteMemoButtonClick() {
  if (!FTabLog->Active() || Inserting() || !FTabComments->CanModify()) {
    QApplication::beep();
    return;
  }
  if (!Editing()) FTabLog->Edit();
  try {
    FTextMenu->DeleteText(FNotes);
  } catch (const EAbort&) {
    // the note went through the note write (or the request is gone, said so)
  }
  SetStatusImages();
  RefreshNoteTabs();
  UpdateClearButton();
}

void TProbForm::ShowNote() { viewMemoShow(1); }

void TProbForm::DeleteTextQuestion(QWidget* memo, std::string& question) {
  if (memo == FNotes) {
    switch (FTabLog->Active() ? NoteRole(*FTabLog, CurrentNoteID()) : TNoteRole::Plain) {
      case TNoteRole::Flag:
        question = "Delete note and clear flag?\r\rThis operation cannot be undone.";
        break;
      case TNoteRole::Discussion:
        question = "Delete note and clear discuss?\r\rThis operation cannot be undone.";
        break;
      default:
        question = "Delete Note?\r\rThis operation cannot be undone.";
        break;
    }
  } else if (memo == FDescription || memo == FResolution) {
    question = "Delete Text?";
  }
}

void TProbForm::DiscussBtnClick() {
  if (!FTabLog->Active() || Inserting() || ShownRequestID() == 0) {
    QApplication::beep();
    return;
  }
  // A note being typed is written first (the dialog shows the discussion
  // note in the same memo); one that cannot be stays, and no dialog opens.
  if (!WriteNoteEdit()) return;
  if (ShowsDeletedRequest()) {
    ShowStatusText(FDeletedText);
    return;
  }
  TButtonDown pressed(Item(DiscussButton));
  // What the request held before, put back when the dialog is cancelled.
  struct TKept {
    TField* Field;
    TValue Value;
  };
  std::vector<TKept> kept;
  for (const std::string& name : {fldDiscuss, fldDiscussBy, fldDiscussCmt})
    if (TField* field = StoredField(*FTabLog, name)) kept.push_back({field, field->Value()});
  const bool wasEditing = Editing();
  if (!wasEditing) FTabLog->Edit();
  if (TField* by = StoredField(*FTabLog, fldDiscussBy)) by->SetAsString(LoginInfo.UserName);
  SetStatusImages();
  FPages->setCurrentIndex(1);
  TNoteWriteResult written;
  const int result = EditDiscussNote(FDataLog, FNotes, &written);
  if (result == mrOk) {
    // Written by the dialog with its marker: the request shows it as stored.
    if (!wasEditing) FTabLog->Cancel();
    ShowNoteWrite(written, written.IDs.empty() ? 0 : written.IDs[0]);
    FNotes->viewport()->update();
  } else if (written.End == TNoteWriteEnd::RequestGone) {
    if (!wasEditing && Editing()) FTabLog->Cancel();
    NoteRequestGone();
  } else if (!wasEditing) {
    // Nothing of the request changed but what the button did.
    FTabLog->Cancel();
  } else {
    for (const TKept& k : kept)
      if (k.Value.IsNull())
        k.Field->Clear();
      else
        k.Field->SetValue(k.Value);
  }
  RefreshNoteTabs();
  SetStatusImages();
  UpdateClearButton();
}

void TProbForm::FlagButtonClick() {
  if (!FTabLog->Active() || Inserting() || ShownRequestID() == 0) {
    QApplication::beep();
    return;
  }
  // A note being typed is written first (the dialog shows the flag note in
  // the same memo); one that cannot be stays, and no dialog opens.
  if (!WriteNoteEdit()) return;
  if (ShowsDeletedRequest()) {
    ShowStatusText(FDeletedText);
    return;
  }
  TButtonDown pressed(Item(FlagButton));
  const bool wasEditing = Editing();
  if (!wasEditing) FTabLog->Edit();
  FPages->setCurrentIndex(1);
  bool selfFlagged = false;
  TNoteWriteResult written;
  const int result = EditFlagNote(FDataLog, FNotes, selfFlagged, &written);
  UpdateClearButton();
  if (result == mrOk) {
    // Written by the dialog with its marker: the request shows it as stored.
    if (!wasEditing && FTabLog->State() == dsEdit) FTabLog->Cancel();
    ShowNoteWrite(written, written.IDs.empty() ? 0 : written.IDs[0]);
  } else {
    if (!wasEditing && FTabLog->State() == dsEdit) FTabLog->Cancel();
    if (written.End == TNoteWriteEnd::RequestGone) NoteRequestGone();
  }
  SetStatusImages();
  RefreshNoteTabs();
  UpdateClearButton();
  FNotes->moveCursor(QTextCursor::End);
}

void TProbForm::ClearDiscussion() {
  if (!FTabLog->Active() || Inserting()) return;
  if (!Editing()) FTabLog->Edit();
  TDatabase* database = FTabLog->Database();
  const int64_t noteID = CurrentNoteID();
  if (database && noteID != 0 && FTabComments->FindField(fldCommentType)) {
    // The current note becomes a plain note at once, with what is typed into
    // it; its discussion marker goes with it.
    FTabComments->UpdateRecord();
    TNoteEdit edit;
    edit.ID = noteID;
    edit.Text = FieldText(*FTabComments, fldComments);
    edit.SeenText = SeenNoteText(*FTabComments);
    edit.SeenType = ctDiscuss;
    edit.Type = ctNote;
    const TNoteWriteResult result = WriteOneNote(*database, ShownRequestID(), edit);
    if (result.End == TNoteWriteEnd::RequestGone) {
      NoteRequestGone();
      return;
    }
    if (result.End != TNoteWriteEnd::Written) return;
    if (IsEditing(FTabComments.get())) FTabComments->Cancel();
    ShowNoteWrite(result, noteID);
  }
  ClearDiscussionMarks(*FTabLog);
  SetStatusImages();
  RefreshNoteTabs();
}

void TProbForm::ClearMarkButtonClick() {
  if (!FTabLog->Active() || Inserting()) return;
  const int64_t noteID = CurrentNoteID();
  if (noteID != 0 && NoteRole(*FTabLog, noteID) == TNoteRole::Discussion) {
    if (ShowMsgBox("Confirm Remove Discuss", "Do you want to remove the discuss marker from the current note?",
                   mtConfirmation, 0, mbYes | mbNo) == mrYes)
      ClearDiscussion();
    SetStatusImages();
    UpdateClearButton();
    return;
  }
  if (ShowMsgBox("Confirm Remove Flag", "Do you want to remove your name from the flagged user list?", mtConfirmation,
                 0, mbYes | mbNo) != mrYes)
    return;
  if (!Editing()) FTabLog->Edit();
  if (FieldInteger(*FTabLog, fldFlagCmt) < 0 && noteID != 0) {
    TStringList people;
    if (TVeskLookupCache* cache = ClientHost().LookupCache()) LoadPeopleList(*cache, people);
    const int left =
        RemoveFlagRecipient(*FTabComments, LoginInfo.UserName, LoginInfo.UserName, people.Empty() ? nullptr : &people);
    if (left == 0) FTabLog->FieldByName(fldFlagCmt).SetAsInteger(0);
  }
  // The flag fields are worked out again from the note as it now stands
  // (with other names left on it no field of the request changed).
  if (Editing()) RecalcRequestFields();
  RefreshNoteTabs();
  SetStatusImages();
  UpdateClearButton();
}

// ---- markers ----------------------------------------------------------------------

void TProbForm::RecalcRequestFields() {
  // A stored field given its own value makes the record compute its
  // calculated fields; the request is being edited already.
  if (TField* field = StoredField(*FTabLog, fldFlagCmt); field && Editing()) field->SetValue(field->Value());
}

void TProbForm::ResyncNoteMarkers() {
  if (FResyncActive || !FTabLog->Active() || Inserting() || !FTabLog->Database()) return;
  const int64_t id = ShownRequestID();
  if (id == 0 || ShowsDeletedRequest()) return;
  FResyncActive = true;
  const auto done = qScopeGuard([this] { FResyncActive = false; });
  try {
    // Only a marker on no note of its kind moves; the layer writes it.
    if (!RepairNoteMarkers(*FTabLog->Database(), id)) return;
    const TNoteMarkers stored = StoredNoteMarkers(*FTabLog->Database(), id);
    ShowStoredMarkers(stored);
  } catch (const std::exception& error) {
    WriteTrace("Work Request", std::string("Markers of the notes: ") + error.what());
  }
}

void TProbForm::DropEmptyNote() {
  if (!FTabComments->Active() || FTabComments->State() != dsBrowse || FTabComments->IsEmpty()) return;
  if (!TrimBlanksAndLineBreaks(FieldText(*FTabComments, fldComments)).empty()) return;
  FTabComments->Delete();
  RefreshNoteTabs();
}

void TProbForm::UpdateClearButton() {
  QAction* clear = Item(ClearButton);
  if (!clear) return;
  bool enabled = false;
  if (FTabLog->Active() && FTabLog->CanModify() && !Inserting() && CanEditRecords() && FTabComments->Active()) {
    TField* type = FTabComments->FindField(fldCommentType);
    const int64_t noteID = CurrentNoteID();
    if (type && noteID != 0 && FTabLog->FindField(fldFlagCmt)) {
      const TNoteMarkers markers = RequestMarkers(*FTabLog);
      const int64_t kind = FieldInteger(*FTabComments, fldCommentType);
      enabled = (kind == ctDiscuss && noteID == markers.Discuss) ||
                (kind == ctFlag && FieldInteger(*FTabLog, fldFlag) > 0 && noteID == markers.Flag);
    }
  }
  clear->setEnabled(enabled);
}

void TProbForm::UpdateNoteSwitches() {
  const bool on = CanEditRecords() && FTabLog->Active() && !Inserting() && ShownRequestID() != 0;
  const bool discussProtected = FRules && FRules->IsProtected(fldDiscuss);
  for (const char* name : {AddNoteButton, FlagButton, FlagsItem})
    if (QAction* item = Item(name)) item->setEnabled(on);
  for (const char* name : {DiscussButton, DiscussItem})
    if (QAction* item = Item(name)) item->setEnabled(on && !discussProtected);
  if (QAction* remove = Item(DeleteNoteButton)) remove->setEnabled(on && FNotesCount > 0);
  UpdateClearButton();
}

// ---- writing notes --------------------------------------------------------------

int64_t TProbForm::NoteRequestID() const {
  // The request the note was typed on: the row's own (a new note takes its
  // request's id as it starts), never the one shown now.
  const TField* request = FTabComments->Active() ? FTabComments->FindField(fldID) : nullptr;
  if (!request) return 0;
  const TValue id = FTabComments->State() == dsEdit ? request->OldValue() : request->Value();
  return id.IsNull() ? 0 : id.AsInteger();
}

bool TProbForm::NoteTyped() const {
  TFilterTable& notes = *FTabComments;
  if (!notes.Active() || !IsEditing(&notes)) return false;
  notes.UpdateRecord();
  if (notes.State() == dsInsert) return !TrimBlanksAndLineBreaks(FieldText(notes, fldComments)).empty();
  return notes.Modified() && RequestRecordChanged(notes);
}

std::optional<TNoteWrite> TProbForm::TypedNoteWrite() {
  TFilterTable& notes = *FTabComments;
  if (!NoteTyped()) return std::nullopt;
  const int64_t requestID = NoteRequestID();
  if (requestID == 0) return std::nullopt;
  const auto oldText = [&](const std::string& name) {
    const TField* field = notes.FindField(name);
    return !field || field->OldValue().IsNull() ? std::string() : field->OldValue().AsString();
  };
  TNoteEdit edit;
  edit.Text = FieldText(notes, fldComments);
  if (notes.State() == dsInsert) {
    if (notes.FindField(fldCommentType)) edit.Type = FieldInteger(notes, fldCommentType);
  } else {
    edit.ID = notes.FieldByName(fldCommentID).OldValue().AsInteger();
    edit.SeenText = SeenNoteText(notes);
    if (TField* type = notes.FindField(fldCommentType); type && !(type->Value() == type->OldValue())) {
      edit.Type = FieldInteger(notes, fldCommentType);
      edit.SeenType = type->OldValue().IsNull() ? 0 : type->OldValue().AsInteger();
    }
    if (TField* recipients = notes.FindField(fldRecipients);
        recipients && !(recipients->Value() == recipients->OldValue())) {
      // Clear took the user off the flag note: its author stays.
      edit.Recipients = FieldText(notes, fldRecipients);
      edit.SeenRecipients = oldText(fldRecipients);
      edit.Restamp = false;
    }
  }
  TNoteWrite write;
  write.RequestID = requestID;
  write.UserID = LoginInfo.UserName;
  write.Seen = RequestMarkers(*FTabLog);
  write.Notes.push_back(edit);
  return write;
}

bool TProbForm::WriteNoteEdit() {
  TFilterTable& notes = *FTabComments;
  if (!notes.Active() || !IsEditing(&notes)) return true;
  std::optional<TNoteWrite> write = TypedNoteWrite();
  TDatabase* database = FTabLog->Database();
  if (!write || !database) {
    // Nothing typed (a new note left blank, a note left as it was).
    notes.Cancel();
    return true;
  }
  const int64_t noteID = write->Notes[0].ID;
  const TNoteWriteResult result = WriteRequestNotes(*database, *write, *this, Caption());
  switch (result.End) {
    case TNoteWriteEnd::RequestGone:
      // Told; the window says so, the note stays as typed.
      if (write->RequestID == ShownRequestID()) NoteRequestGone();
      return false;
    case TNoteWriteEnd::Refused:
      return false;   // told: the typing stays
    default:
      break;
  }
  notes.Cancel();
  ShowNoteWrite(result, result.End == TNoteWriteEnd::Written && !result.IDs.empty() && result.IDs[0] != 0
                            ? result.IDs[0]
                            : noteID);
  return true;
}

void TProbForm::NotesSaved(const TNoteWriteResult& result) {
  // Stored with the request: the note's edit ends and the notes show as
  // stored, on the note written.
  if (IsEditing(FTabComments.get())) FTabComments->Cancel();
  const int64_t noteID = !result.IDs.empty() ? result.IDs[0] : 0;
  if (FTabComments->Active() && FTabComments->State() == dsBrowse) {
    FTabComments->Refresh();
    if (noteID == 0 || !FTabComments->Locate(fldID + ";" + fldCommentID, {TValue(ShownRequestID()), TValue(noteID)}))
      FTabComments->First();
  }
}

bool TProbForm::DropKeptNote() {
  if (!NoteTyped()) {
    if (IsEditing(FTabComments.get())) FTabComments->Cancel();
    return true;
  }
  // A note kept as typed on a request that cannot take it (deleted
  // meanwhile): the person chooses whether to let it go.
  const int64_t id = NoteRequestID();
  TDatabase* database = FTabLog->Database();
  const std::string caption = id != 0 ? "Work Request " + std::to_string(id) : Caption();
  const std::string why = database && id != 0 && !WorkRequestExists(*database, id)
                              ? DeletedRequestText(*database, id, caption) + " The note you typed cannot be saved."
                              : "The note you typed on " + caption + " is not saved.";
  if (ShowMsgBox("Drop Typed Note", why + "\r\rDrop the note you typed?", mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return false;
  FTabComments->Cancel();
  RefreshNoteTabs();
  return true;
}

std::string TProbForm::SeenNoteText(const TDataSet& notes) const {
  const TField* text = notes.FindField(fldComments);
  if (!text) return {};
  if (!IsEditing(&notes)) return FieldText(text);
  for (const auto& [name, base] : FDataComments->UserBases())
    if (SameText(name, fldComments)) return base.IsNull() ? std::string() : base.AsString();
  return text->OldValue().IsNull() ? std::string() : text->OldValue().AsString();
}

TNoteWriteResult TProbForm::WriteOneNote(TDatabase& database, int64_t requestID, const TNoteEdit& edit) {
  TNoteWrite write;
  write.RequestID = requestID;
  write.UserID = LoginInfo.UserName;
  write.Seen = RequestMarkers(*FTabLog);
  write.Notes.push_back(edit);
  return WriteRequestNotes(database, write, *this, Caption());
}

void TProbForm::ShowNoteWrite(const TNoteWriteResult& result, int64_t noteID) {
  if (result.Changed) {
    // Our own change is known: the poll does not read the window again for it.
    try {
      const int64_t last = ClientHost().PollChangesNow();
      if (last > FTabLog->LastChangeID()) FTabLog->SetLastChangeID(last);
    } catch (const std::exception& error) {
      WriteTrace("Work Request", std::string("Poll after a note: ") + error.what());
    }
    // The request is stamped as updated at its next save.
    if (Editing()) FTabComments->RecordsChanged = true;
  }
  ShowStoredMarkers(result.Markers);
  if (FTabComments->Active() && FTabComments->State() == dsBrowse) {
    FTabComments->Refresh();
    if (noteID == 0 || !FTabComments->Locate(fldID + ";" + fldCommentID, {TValue(ShownRequestID()), TValue(noteID)}))
      FTabComments->First();
  }
  RefreshNoteTabs();
  SetStatusImages();
  UpdateClearButton();
}

void TProbForm::ShowStoredMarkers(const TNoteMarkers& markers) {
  if (!FTabLog->Active() || Inserting()) return;
  if (Editing()) {
    // In the edit's record for the pictures; the save puts them back and
    // shows the stored row.
    StoreNoteMarkers(*FTabLog, markers);
    RecalcRequestFields();
    return;
  }
  if (RequestMarkers(*FTabLog) == markers) return;
  {
    TKeepFocusedControl keep(*FDataLog);
    FTabLog->Refresh();
  }
  RefreshDisplay();
}

void TProbForm::NoteRequestGone() {
  TDatabase* database = FTabLog->Database();
  const int64_t id = ShownRequestID();
  if (!database || id == 0) return;
  // Told once: the request's own edit ends as a save that met the deletion
  // ends it; the note typed stays, for the person to drop when he moves on.
  if (FTabLog->State() == dsEdit) {
    FDiscarding = true;
    const auto done = qScopeGuard([this] { FDiscarding = false; });
    FTabLog->Cancel();
  }
  RequestGone(id, DeletedRequestText(*database, id, Caption()));
}
