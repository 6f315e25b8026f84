/*
 * Lets the user write, change or delete a flag or discussion note on a work request in a modal
 * dialog. Execute loads the note that the request's marker field points at, or appends a new row,
 * using the caller's own notes dataset as an edit buffer. Changes to recipients or text keep the
 * note header and the OK button current. Closing goes through done; on OK, ConfirmNote hands the
 * text and what was seen at opening to WriteRequestNotes, cancels the buffer row and sets the
 * request's marker field.
 */
#include "client/AttentionNotes.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ClientHost.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/FormGlobals.h"
#include "controls/ModalDialogs.h"
#include "controls/RecipientBox.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "requests/RequestSession.h"

namespace {

std::string Header(const char* word) { return "--- [" + std::string(word) + " by " + LoginInfo.UserName + "] ---"; }

}   // namespace

// Throws when either dataset is missing or the request lacks the marker field, so the other
// methods use FWork, FNotes and FPointerField unchecked. Both datasets belong to the caller's
// controls and must outlive the dialog.
TAttentionForm::TAttentionForm(TDataSource* workSource, TKestroDBMemo* noteMemo, bool flag, QWidget* parent)
    : QDialog(parent), FFlag(flag) {
  FWork = workSource ? workSource->DataSet() : nullptr;
  TDataSource* noteSource = noteMemo ? noteMemo->DataSource() : nullptr;
  FNotes = noteSource ? noteSource->DataSet() : nullptr;
  if (!FWork || !FNotes) throw std::invalid_argument("The work request and its notes must be open");
  FPointerField = FWork->FindField(flag ? fldFlagCmt : fldDiscussCmt);
  if (!FPointerField)
    throw std::invalid_argument("The work-request table has no " + (flag ? fldFlagCmt : fldDiscussCmt));
  // Can be null for a flag too, when the notes table has no recipients column; LoadNote tests for
  // that.
  FRecipientsField = flag ? FNotes->FindField(fldRecipients) : nullptr;

  SetFormIcon(this, flag ? "FLAG" : "DISCUSS");
  auto* layout = new QVBoxLayout(this);

  FFlagPanel = new QWidget(this);
  FFlagPanel->setObjectName("FlagPanel");
  auto* flagRow = new QHBoxLayout(FFlagPanel);
  flagRow->setContentsMargins(0, 0, 5, 0);
  flagRow->setSpacing(8);
  FSendToButton = new QPushButton(tr("Select Names&..."), FFlagPanel);
  FSendToButton->setObjectName("SendToBtn");
  flagRow->addWidget(FSendToButton, 0, Qt::AlignTop);
  FToEdit = new TVeskAddrBox(FFlagPanel);
  FToEdit->setObjectName("ToEdit");
  FToEdit->setFixedHeight(65);
  flagRow->addWidget(FToEdit, 1);
  layout->addWidget(FFlagPanel);
  // The recipient controls are built for both kinds of note and merely hidden for a discussion, so
  // code that reads FToEdit needs no null test.
  FFlagPanel->setVisible(flag);

  FMemo = new TKestroDBMemo(this);
  FMemo->setObjectName("DBMemo");
  FMemo->SetDataSource(noteSource);
  FMemo->SetDataField(fldComments);
  // Tab leaves the note for the buttons, as in every other dialog.
  FMemo->setTabChangesFocus(true);
  layout->addWidget(FMemo, 1);

  // The note is a row of its own: OK writes it at once, and cancelling the
  // work request's other changes afterwards keeps it and its marker.
  FKeptLabel = new QLabel(flag ? tr("OK saves the flag note at once. Cancelling the work request's changes "
                                    "keeps it; remove the flag with Clear or delete the note.")
                               : tr("OK saves the discussion note at once. Cancelling the work request's changes "
                                    "keeps it; remove the marker with Clear or delete the note."),
                          this);
  FKeptLabel->setObjectName("KeptLabel");
  FKeptLabel->setWordWrap(true);
  layout->addWidget(FKeptLabel);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(20);
  buttons->addStretch(1);
  FOKButton = new QPushButton(tr("OK"), this);
  FOKButton->setObjectName("OKBtn");
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton(tr("Cancel"), this);
  FCancelButton->setObjectName("CancelBtn");
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName("HelpBtn");
  buttons->addWidget(FOKButton);
  buttons->addWidget(FCancelButton);
  buttons->addWidget(help);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  int height = flag ? 300 : 250;
  resize(455, height);
  setMinimumSize(455, height);

  // accept and reject both end in the done override, where the note is written or dropped.
  connect(FOKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [this] { ClientHost().ShowHelp(property("helpContext").toInt()); });
  connect(FSendToButton, &QPushButton::clicked, this, [this] { ViewServices().SelectNames(*FToEdit, 0, 378); });
  connect(FToEdit, &QTextEdit::textChanged, this, &TAttentionForm::RecipientsChanged);
  connect(FMemo, &QPlainTextEdit::textChanged, this, &TAttentionForm::UpdateButtons);
}

TAttentionForm::~TAttentionForm() = default;

bool TAttentionForm::NoteEditing() const { return IsEditing(FNotes); }

// Finds the note that the marker names, remembers its stored text, type and recipients, and then
// puts the row into edit state. With a marker of 0, or one whose note cannot be located, FExisting
// is not set and Execute appends a new row.
void TAttentionForm::LoadNote() {
  if (auto* cache = ClientHost().LookupCache()) LoadPeopleList(*cache, FPeople);
  long long pointer = FPointerField->AsInteger();
  auto* notes = dynamic_cast<TTable*>(FNotes);
  // A flag note is looked up only where notes can carry recipients.
  bool lookUp = pointer != 0 && notes && (!FFlag || FRecipientsField);
  // Both keys must match, so a marker number belonging to another request's note is not accepted.
  if (lookUp && notes->Locate(fldID + ";" + fldCommentID, {FWork->FieldByName(fldID).AsInteger(), int64_t(pointer)})) {
    // Adding addresses changes the box's text; the guard makes RecipientsChanged return at once
    // while the list is half filled.
    FChanging = true;
    if (FRecipientsField) {
      TStringList lines;
      lines.SetText(FRecipientsField->AsString());
      for (const auto& line : lines) {
        // A stored recipient who is not in the people list is left out of the box, though
        // FSeenRecipients still keeps the stored text.
        std::string entry = FindListEntry(line, FPeople, false);
        if (!entry.empty()) FToEdit->AddAddress(entry);
      }
    }
    FChanging = false;
    // The note as the dialog shows it: what OK is judged against.
    FSeenText = FieldText(*FNotes, fldComments);
    FSeenRecipients = FRecipientsField ? FRecipientsField->AsString() : std::string();
    FSeenType = FieldInteger(*FNotes, fldCommentType);
    FNotes->Edit();
    FExisting = true;
    FNoteID = pointer;
  }
}

int TAttentionForm::Execute() {
  // The dialog shows its note in the window's notes table, which never
  // posts: a note typed there must be written (or dropped) first.
  if (IsEditing(FNotes)) {
    // Moves text still sitting in the controls into the row, so that Modified can tell whether
    // Cancel would lose something.
    FNotes->UpdateRecord();
    if (FNotes->Modified()) throw std::logic_error("The note being typed is not written yet");
    FNotes->Cancel();
  }
  FSeenMarkers = RequestMarkers(*FWork);
  LoadNote();
  const char* caption =
      FFlag ? (FExisting ? "Edit Flag" : "New Flag") : (FExisting ? "Edit Discuss Note" : "New Discuss Note");
  int helpContext = FFlag ? (FExisting ? 377 : 386) : (FExisting ? 109 : 329);
  setWindowTitle(tr(caption));
  setProperty("helpContext", helpContext);

  // ConfirmNote sets the marker field after the write, which needs the request to be in edit
  // state.
  if (FWork->State() == dsBrowse) FWork->Edit();
  if (!FExisting) {
    FNotes->Append();
    TField* master = FNotes->FindField(fldID);
    if (master && master->IsNull()) master->SetAsInteger(FWork->FieldByName(fldID).AsInteger());
    FNoteID = FNotes->FieldByName(fldCommentID).AsInteger();
    FNotes->FieldByName(fldComments).SetAsString(Header(FFlag ? "Flagged" : "Discussed") + "\r\n");
    (FFlag ? static_cast<QWidget*>(FToEdit) : FMemo)->setFocus();
  }
  // Run once by hand because loading kept the handler off: it fills FTokens and FNotFound and sets
  // the OK button before the dialog appears.
  RecipientsChanged();
  return ExecModal(*this);
}

// Splits the box into tokens, collects those that match nobody in FPeople for the warning in
// ConfirmNote, and for a flag has the note header updated. FChanging keeps the handler from
// entering itself.
void TAttentionForm::RecipientsChanged() {
  if (FChanging) return;
  FChanging = true;
  SplitItems(FTokens, FToEdit->GetAddresses());
  FNotFound.clear();
  for (const auto& token : FTokens)
    if (FindListEntry(token, FPeople, false).empty()) FNotFound += (FNotFound.empty() ? "" : ", ") + token;
  if (FFlag && NoteEditing()) {
    // Typed text goes into the row before the header is rewritten there; otherwise the rewrite
    // would start from older text.
    FNotes->UpdateRecord();
    TField& memo = FNotes->FieldByName(fldComments);
    TField* updatedBy = FNotes->FindField(fldLogCmtUpdatedBy);
    std::string user = updatedBy ? updatedBy->AsString() : std::string();
    std::string missing;
    TStringList work;
    UpdateFlagHeader(memo, user, LoginInfo.UserName, missing, FTokens, &FPeople, work);
  }
  FChanging = false;
  UpdateButtons();
}

// A new flag needs at least one recipient, while an existing flag can be confirmed even with its
// text emptied, which ConfirmNote turns into a deletion. A discussion needs text other than
// blanks.
void TAttentionForm::UpdateButtons() {
  bool enabled;
  if (FFlag && !FExisting)
    enabled = !FTokens.Empty();
  else
    enabled = FFlag || !FMemo->toPlainText().trimmed().isEmpty();
  FOKButton->setEnabled(enabled);
}

// Returns true when the dialog may close as accepted. On false it stays open with its text, except
// after a Cancelled write, where this method has already closed it.
bool TAttentionForm::ConfirmNote() {
  if (!FNotFound.empty() && ShowMsgBox("Unknown Recipients",
                                       "The following names are not valid users:\r\r" + FNotFound + "\r\r" +
                                           "These users will not be included.\r\r",
                                       mtWarning, 0, mbOK | mbCancel) != mrOk)
    return false;
  if (FNotes->State() == dsBrowse) FNotes->Edit();
  FNotes->UpdateRecord();
  TNoteEdit edit;
  // ID 0 stands for a new note. The seen values travel with the edit so that the write can tell
  // what this user was looking at.
  edit.ID = FExisting ? FNoteID : 0;
  edit.SeenText = FSeenText;
  edit.SeenType = FSeenType;
  edit.SeenRecipients = FSeenRecipients;
  edit.Text = FNotes->FieldByName(fldComments).AsString();
  edit.Type = FFlag ? ctFlag : ctDiscuss;
  edit.Marks = true;
  FSelfFlagged = false;
  if (FFlag) {
    // Only known people are kept: the warning said the others are left out.
    TStringList known;
    for (const auto& token : FTokens) {
      std::string entry = FindListEntry(token, FPeople, false);
      if (!entry.empty()) known.Add(entry);
    }
    for (const auto& entry : known)
      if (QString::fromStdString(entry).compare(QString::fromStdString(LoginInfo.UserName), Qt::CaseInsensitive) == 0)
        FSelfFlagged = true;
    edit.Recipients = known.Join("\r\n");
  }
  // An emptied note is not kept, and nothing points to it any more.
  if (QString::fromStdString(edit.Text).trimmed().isEmpty()) edit.Delete = true;
  TNoteWrite write;
  write.RequestID = FWork->FieldByName(fldID).AsInteger();
  write.UserID = LoginInfo.UserName;
  write.Seen = FSeenMarkers;
  write.Notes.push_back(edit);
  TDatabase* database = ClientHost().MainDatabase();
  if (!database) return false;
  FWritten =
      WriteRequestNotes(*database, write, RequestSession().Person(), "Work Request " + std::to_string(write.RequestID));
  switch (FWritten.End) {
    case TNoteWriteEnd::RequestGone:
    case TNoteWriteEnd::Refused:
      return false;   // told; what was typed stays in the dialog
    case TNoteWriteEnd::Cancelled:
      // The other user's note stands: the dialog closes as cancelled.
      if (NoteEditing()) FNotes->Cancel();
      // The done override that called this method returns on false without closing, so the dialog
      // is closed here through the base class.
      QDialog::done(QDialog::Rejected);
      return false;
    default:
      break;
  }
  // Written: the note row is the stored one now; the window shows the
  // markers as the write left them.
  if (IsEditing(FNotes)) FNotes->Cancel();
  FPointerField->SetAsInteger(FFlag ? FWritten.Markers.Flag : FWritten.Markers.Discuss);
  return true;
}

// An accepted close depends on ConfirmNote; another result cancels the note row, so abandoned text
// does not linger in the caller's dataset.
void TAttentionForm::done(int result) {
  if (result == QDialog::Accepted || result == mrOk) {
    if (!ConfirmNote()) return;
  } else if (NoteEditing()) {
    FNotes->Cancel();
  }
  QDialog::done(result);
}

void TAttentionForm::changeEvent(QEvent* event) {
  // Leaving the window writes the typed text into the note row.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && NoteEditing()) FNotes->UpdateRecord();
  QDialog::changeEvent(event);
}

// selfFlagged changes on mrOk alone and otherwise keeps the caller's value, whereas written, when
// given, is filled whatever the result.
int EditFlagNote(TDataSource* workSource, TKestroDBMemo* noteMemo, bool& selfFlagged, TNoteWriteResult* written) {
  TAttentionForm form(workSource, noteMemo, true);
  int result = form.Execute();
  if (result == mrOk) selfFlagged = form.SelfFlagged();
  if (written) *written = form.Written();
  return result;
}

int EditDiscussNote(TDataSource* workSource, TKestroDBMemo* noteMemo, TNoteWriteResult* written) {
  TAttentionForm form(workSource, noteMemo, false);
  const int result = form.Execute();
  if (written) *written = form.Written();
  return result;
}
