// Flag and discussion notes of a work request. Both are ordinary notes
// (rows of LogCmt) that the work request points to: _Flag_Cmt holds the id
// of the flag note, _Discuss_Cmt that of the discussion note. A flag note
// names the people who should look at the request (its _Recipients, one
// login id a line) in its header line; a discussion note is marked for
// discussion. TAttentionForm edits either over the work-request window's own
// tables; OK writes the note and its marker through the layer's note write
// (WriteRequestNotes), judged against the note and the marker the dialog
// showed: another user's flag, discussion or change of the note meanwhile
// is asked about in words, and a request deleted meanwhile is told while
// the dialog stays open with what was typed.
#pragma once

#include <QDialog>
#include <QPointer>

#include <string>

#include "data/StringList.h"
#include "requests/RequestNotes.h"

class QLabel;
class QPushButton;
class QWidget;
class TDataSet;
class TDataSource;
class TField;
class TKestroDBMemo;
class TVeskAddrBox;

class TAttentionForm : public QDialog {
  Q_OBJECT
 public:
  // workSource: the work-request window's data source; noteMemo: its note
  // memo, bound to _Comments of the notes table. flag: a flag note, else a
  // discussion note.
  TAttentionForm(TDataSource* workSource, TKestroDBMemo* noteMemo, bool flag, QWidget* parent = nullptr);
  ~TAttentionForm() override;

  // Puts the work request in edit state, opens the note (an existing one in
  // edit state, a new one appended with its header line) and shows the
  // dialog modally. mrOk after the note was confirmed.
  int Execute();
  // Whether the logged-in user is among the flag's recipients (after OK).
  bool SelfFlagged() const { return FSelfFlagged; }
  // What OK's note write did.
  const TNoteWriteResult& Written() const { return FWritten; }
  bool ExistingNote() const { return FExisting; }
  long long NoteID() const { return FNoteID; }
  // The recipients that match no known person, ", " between.
  const std::string& NamesNotFound() const { return FNotFound; }

  TVeskAddrBox* ToEdit() const { return FToEdit; }
  TKestroDBMemo* DBMemo() const { return FMemo; }
  QPushButton* OKButton() const { return FOKButton; }
  QLabel* KeptLabel() const { return FKeptLabel; }

 protected:
  void done(int result) override;
  void changeEvent(QEvent* event) override;

 private:
  void LoadNote();
  void RecipientsChanged();
  void UpdateButtons();
  bool ConfirmNote();
  bool NoteEditing() const;

  TDataSet* FWork = nullptr;
  TDataSet* FNotes = nullptr;
  TField* FPointerField = nullptr;      // _Flag_Cmt or _Discuss_Cmt
  TField* FRecipientsField = nullptr;   // null when the notes table lacks it
  bool FFlag;
  bool FExisting = false;
  bool FSelfFlagged = false;
  bool FChanging = false;
  long long FNoteID = 0;
  // The note and the marker as the dialog showed them.
  std::string FSeenText, FSeenRecipients;
  int64_t FSeenType = 0;
  TNoteMarkers FSeenMarkers;
  TNoteWriteResult FWritten;
  std::string FNotFound;
  TStringList FPeople;   // the known login ids
  TStringList FTokens;   // the recipient tokens
  QWidget* FFlagPanel = nullptr;
  TVeskAddrBox* FToEdit = nullptr;
  QPushButton* FSendToButton = nullptr;
  TKestroDBMemo* FMemo = nullptr;
  QLabel* FKeptLabel = nullptr;
  QPushButton* FOKButton = nullptr;
  QPushButton* FCancelButton = nullptr;
};

// Edits the flag note of the work request at workSource's cursor; selfFlagged
// tells whether the logged-in user is among its recipients. Returns the modal
// result.
// written (when given) receives what OK's note write did.
int EditFlagNote(TDataSource* workSource, TKestroDBMemo* noteMemo, bool& selfFlagged,
                 TNoteWriteResult* written = nullptr);
// Edits the discussion note of the work request at workSource's cursor.
int EditDiscussNote(TDataSource* workSource, TKestroDBMemo* noteMemo, TNoteWriteResult* written = nullptr);
