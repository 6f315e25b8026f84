// The memo viewer: a resizable window that shows and edits one memo field
// (a description, a resolution, a note, a rule's help text) in a large area,
// bound to the same record as the small data memo it was opened from. The
// two controls stay in step: when the viewer becomes active it takes the
// small memo's pending text into the record, and when it is left it writes
// its own. Each field keeps its own placement, size and font in the per-user
// settings, section "MemoView." + the field name.
//
// The viewer edits the same field as its memo, so it keeps the same rule
// against another user's save: while its text holds the focus a reload of
// the record leaves it as the user sees it (its source is one more source
// of the window's dataset, TKeepFocusedControl), and the value shown when
// the user began to type is the base its owner's save is judged against
// (TDataSource::UserBases); when the viewer closes (or moves to another
// memo) its source memo keeps that base for the save. The stored value shows
// when the user comes back to the viewer without having typed.
//
// Callers keep one viewer each in a QPointer: the window deletes itself
// when it closes (and closes when its source memo goes), which clears the
// caller's pointer.
#pragma once

#include "controls/VeskForm.h"

#include <QPointer>

#include <functional>
#include <string>

class QAction;
class QPrinter;
class TDataSet;
class TDataSource;
class TField;
class TKestroDBMemo;
class TSpeedBtn;
class MyPopUpTextMenu;

class TViewMemoForm : public TVeskForm {
  Q_OBJECT
 public:
  TViewMemoForm();
  // Saves the memo font and the placement with size to SettingsSection
  // (when set).
  ~TViewMemoForm() override;

  // Binds the viewer to the memo's dataset and field with the memo's
  // read-only state and protection. The first attach also sets
  // SettingsSection and reads the placement, size and font from it. A
  // pending text of the viewer is written to its record first; when that
  // fails the error passes on and the viewer stays as it was.
  void Attach(TKestroDBMemo* memo);

  // The memo the viewer was opened from (null once it is gone).
  TKestroDBMemo* SourceMemo() const;
  // The field whose text follows the label in the caption, or null. It is
  // kept by dataset and name, so a dataset that re-opens (new field
  // objects) or goes away never leaves a dangling field behind.
  TField* CaptionField() const;
  void SetCaptionField(TField* field);
  // Gives the caption's label; an empty result falls back to the source
  // memo's field label.
  std::function<std::string()> CaptionHandler;
  // "MemoView." + the source memo's field name, set on the first attach;
  // empty before.
  const std::string& SettingsSection() const { return FSettingsSection; }

  // The caption as its rules give it (see UpdateCaption).
  QString CaptionText() const;
  // Label: CaptionHandler's result, else the display label of the source
  // memo's field; a source memo without a field gives "Notes" and nothing
  // more. With a caption field that is not null: label + " " + its text.
  void UpdateCaption();
  // The memo is editable: white, and Cut, Paste and Save enabled; otherwise
  // button face and those three disabled.
  void UpdateButtons();
  bool Editable() const;

  // The window's commands.
  // Posts the record when it is being edited (the source memo's window is
  // restored and shown first) through SaveRecord when set, else by posting
  // the dataset; the Save button stays down meanwhile. Errors reach the
  // application's error handler; false then or when nothing was posted.
  bool Save();
  // The owner's save of the record (the work-request window's, which asks
  // about another user's change the user did not see); true when saved.
  std::function<bool()> SaveRecord;
  // Prints the memo text (with the viewer's pending text) in portrait
  // orientation, the caption as title; the Print button stays down
  // meanwhile. Errors reach the application's error handler.
  bool Print();
  // The font dialog from the memo's font; on OK the memo takes the chosen
  // font and "&Bold Font" follows it.
  void ChooseFont();
  // Turns the memo's bold type over, with the check mark.
  void ToggleBold();

  // Writes the viewer's pending text to the record when the dataset is
  // being edited; an error is reported and the text stays pending (false).
  bool WritePendingText();
  // Writes the source memo's pending text to the record when its dataset is
  // being edited; an error is reported and the text stays pending (false).
  bool TakeSourceText();

  // The printer of Print; none: the program's printer. Tests point one at a
  // PDF file.
  QPrinter* Printer = nullptr;
  // Called for every printed line: its page (from 1) and its text.
  std::function<void(int page, const QString& line)> OnPrintLine;

  TKestroDBMemo* MemoText() const { return FMemoText; }
  TDataSource* DataMemo() const { return FDataMemo; }
  MyPopUpTextMenu* PopupMenu() const { return FPopupMenu; }
  TSpeedBtn* CutButton() const { return FCutButton; }
  TSpeedBtn* CopyButton() const { return FCopyButton; }
  TSpeedBtn* PasteButton() const { return FPasteButton; }
  TSpeedBtn* SaveButton() const { return FSaveButton; }
  TSpeedBtn* PrintButton() const { return FPrintButton; }
  QAction* SaveMenuItem() const { return FSaveItem; }
  QAction* BoldMenuItem() const { return FBoldItem; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolPanel();
  void SetUpWindow();
  void RunOnMemo(int command);
  void WatchCaptionDataSet(TDataSet* dataSet);
  // The source memo takes the viewer's base (the value shown when the user
  // began to type here), so its window's save still asks about a text
  // another user stored meanwhile after the viewer closed or moved on.
  void HandBaseToSource();

  TKestroDBMemo* FMemoText = nullptr;
  TDataSource* FDataMemo = nullptr;
  MyPopUpTextMenu* FPopupMenu = nullptr;
  TSpeedBtn* FCutButton = nullptr;
  TSpeedBtn* FCopyButton = nullptr;
  TSpeedBtn* FPasteButton = nullptr;
  TSpeedBtn* FSaveButton = nullptr;
  TSpeedBtn* FPrintButton = nullptr;
  QAction* FSaveItem = nullptr;
  QAction* FPrintItem = nullptr;
  QAction* FCutItem = nullptr;
  QAction* FPasteItem = nullptr;
  QAction* FBoldItem = nullptr;
  QMetaObject::Connection FSourceGone;
  QPointer<TKestroDBMemo> FSourceMemo;
  TDataSet* FCaptionDataSet = nullptr;
  int FCaptionDestroyHandle = 0;
  std::string FCaptionFieldName;
  std::string FSettingsSection;
  bool FWriting = false;
};

// Shows the viewer for the memo: creates it when viewer is null, sets its
// caption field, attaches it to the memo (see TViewMemoForm::Attach), and
// shows it restored and wholly on its screen, in front. The hourglass shows
// meanwhile. A null memo does nothing.
void ShowMemoViewer(QPointer<TViewMemoForm>& viewer, TKestroDBMemo* memo, TField* captionField);
// Sets the viewer's caption handler and updates its caption; nothing for a
// null viewer.
void SetCaptionHandler(TViewMemoForm* viewer, std::function<std::string()> handler);
