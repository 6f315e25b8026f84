// The right-click menu of the data memos, data edits and lookup fields of the
// data windows: undo, cut, copy, paste, delete and select all, copying a
// memo to a text file and pasting a text file into it, and, where the window
// offers them, the field's usage notes, the field-rule set-up and the lookup
// table's set-up.
//
// Every action works on the control the menu was opened for, wherever the
// focus is meanwhile: Delete on a description never deletes the note the
// focus was left in.
#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>
#include <stdexcept>
#include <string>

class QAction;
class TDataSet;
class TField;
class TFieldDataLink;

// The menu was opened on a window that is no data window.
class ETextMenuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MyPopUpTextMenu : public QMenu {
  Q_OBJECT
 public:
  // The owner is the data window (a TVeskForm) whose controls use the menu;
  // the menu lives with it.
  explicit MyPopUpTextMenu(QWidget* owner);

  // Lets the window change the delete question for a memo ("Delete Note?").
  std::function<void(QWidget* control, std::string& question)> OnDeleteText;
  // Called at the end of every opening; the window adjusts its own items.
  std::function<void(MyPopUpTextMenu* sender)> OnAfterPopup;
  // The handlers of "Table" and "Rules Setup...", given the control the menu
  // was opened for; an item shows only when its handler is set.
  std::function<void(QWidget* control)> OnTableSetup;
  std::function<void(QWidget* control)> OnRulesSetup;
  // The dataset whose fields are offered the rules and usage-notes items.
  TDataSet* RulesTable = nullptr;

  // A right click on the control opens this menu for it.
  void AttachTo(QWidget* control);
  // Sets the items up for the control. False when the menu does not open for
  // it (no data memo, data edit or lookup field with a dataset). Raises
  // ETextMenuError "Form is not of TVeskForm type" when the owner is no data
  // window.
  bool PrepareFor(QWidget* control);
  // PrepareFor, then shows the menu at the global position; errors go to the
  // application's error handler.
  void PopupFor(QWidget* control, const QPoint& globalPos);
  // The control the menu was last opened for.
  QWidget* PopupControl() const { return FControl; }

  // Deletes a memo's text after the question "Confirm Delete" ("Delete
  // Note?" unless OnDeleteText changes it): a memo of a detail table (a note
  // under its request) loses its whole record, any other memo its field's
  // value (the record stays in edit). An empty table that is not inserting
  // only beeps. The memo gets the focus back; true after Yes.
  bool DeleteText(QWidget* control);

  // The item actions behind the menu, for the window's own buttons and tests.
  void DeleteClick();
  void CopyToFileClick();
  void PasteFromFileClick();
  void NotesClick();

  QAction* UndoMenuItem() const { return FUndo; }
  QAction* CutMenuItem() const { return FCut; }
  QAction* CopyMenuItem() const { return FCopy; }
  QAction* PasteMenuItem() const { return FPaste; }
  QAction* DeleteMenuItem() const { return FDelete; }
  QAction* SelectMenuItem() const { return FSelect; }
  QAction* LoadSepMenuItem() const { return FLoadSep; }
  QAction* SaveMenuItem() const { return FSave; }
  QAction* LoadMenuItem() const { return FLoad; }
  QAction* NotesSepMenuItem() const { return FNotesSep; }
  QAction* NotesMenuItem() const { return FNotes; }
  QAction* RulesMenuItem() const { return FRules; }
  QAction* FieldMenuItem() const { return FField; }

  // The folder the file dialogs start in (the last one used).
  const std::string& FileFolder() const { return FFolder; }
  void SetFileFolder(const std::string& folder) { FFolder = folder; }
  // The filter of both file dialogs.
  static const char* const FileFilter;

 private:
  QAction* AddItem(const char* name, const QString& caption, const QString& hint, int helpContext);
  void RunOnControl(QKeySequence::StandardKey command);
  // The bound field of the control the menu was opened for, and its link.
  TField* ControlField() const;
  TFieldDataLink* ControlLink() const;
  TDataSet* ControlDataSet() const;

  QPointer<QWidget> FOwner;
  QPointer<QWidget> FControl;
  std::string FFolder;
  QAction* FUndo;
  QAction* FCut;
  QAction* FCopy;
  QAction* FPaste;
  QAction* FDelete;
  QAction* FSelect;
  QAction* FLoadSep;
  QAction* FSave;
  QAction* FLoad;
  QAction* FNotesSep;
  QAction* FNotes;
  QAction* FRules;
  QAction* FField;
};
