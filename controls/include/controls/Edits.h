// The flat-edge family of small controls that give every window the same
// look: a control drawn without its own frame gets a thin sunken edge, and
// the edits move the window's focus marker (CursorImage) beside themselves
// while they have the focus.
//
// TVeskEdit: a line edit. Unless StandardEdit is set, Enter is not typed but
// presses the window's default button (the dialog's, or a QPushButton marked
// default in any other window); NumericOnly takes digits only.
// TVeskMask: a line edit with an input mask and its own entry and exit
// events, called after the marker is shown and after it is hidden.
// TVeskListBox: a list box that can hide its scroll bars altogether.
// TVeskStringGrid, TVeskListView: the flat look only.
#pragma once

#include "controls/DBControls.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>

// Gives a frame-less control a 1-pixel sunken edge; framed ones are left.
void ApplyFlatEdge(QFrame& control);

class TVeskEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TVeskEdit(QWidget* parent = nullptr);

  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  bool StandardEdit() const { return FStandardEdit; }
  void SetStandardEdit(bool value) { FStandardEdit = value; }
  bool NumericOnly() const { return FNumericOnly; }
  // On: typing and pasting accept digits only; text already there is kept.
  void SetNumericOnly(bool value);
  // Without a frame the text starts 1 pixel in and ends 2 before the edge.
  void SetFrameless(bool frameless);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TControlDecor FDecor;
  bool FStandardEdit = false;
  bool FNumericOnly = false;
};

class TVeskMask : public QLineEdit {
  Q_OBJECT
 public:
  explicit TVeskMask(QWidget* parent = nullptr);

  QWidget* CursorImage() const { return FDecor.CursorImage(); }
  void SetCursorImage(QWidget* image) { FDecor.SetCursorImage(image); }
  std::function<void(TVeskMask*)> OnEnter;
  std::function<void(TVeskMask*)> OnExit;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TControlDecor FDecor;
};

class TVeskListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TVeskListBox(QWidget* parent = nullptr);
  bool HideScrollbars() const { return FHideScrollbars; }
  void SetHideScrollbars(bool value);

 private:
  bool FHideScrollbars = false;
};

class TVeskStringGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TVeskStringGrid(QWidget* parent = nullptr);
};

class TVeskListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TVeskListView(QWidget* parent = nullptr);
};
