/*
 * Supplies line edits, lists and grids with shared focus and frame behaviour. The two edits pass
 * focus changes to FDecor, whose answer decides whether the cursor image and the enter and exit
 * callbacks run, and then to QLineEdit. TVeskEdit also hands a plain Enter to its window instead
 * of keeping it.
 */
#include "controls/Edits.h"

#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>

// Only a control without a frame shape gets the sunken one-pixel panel; a shape already set is
// kept.
void ApplyFlatEdge(QFrame& control) {
  if (control.frameShape() != QFrame::NoFrame) return;
  control.setFrameShape(QFrame::Panel);
  control.setFrameShadow(QFrame::Sunken);
  control.setLineWidth(1);
}

namespace {

// The default button of the edit's window, or null.
QPushButton* DefaultButton(QWidget* control) {
  // Searches the whole window, nested panels included, and takes the first match. Hidden or
  // disabled buttons are passed over.
  for (auto* button : control->window()->findChildren<QPushButton*>())
    if (button->isDefault() && button->isVisible() && button->isEnabled()) return button;
  return nullptr;
}

}   // namespace

// ------------------------------------------------------------------ TVeskEdit

TVeskEdit::TVeskEdit(QWidget* parent) : QLineEdit(parent), FDecor(*this) {}

void TVeskEdit::SetNumericOnly(bool value) {
  FNumericOnly = value;
  if (value) {
    // Typed and pasted text must leave digits only; a text set by the
    // program is not checked.
    setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  } else {
    // The validator is detached before it is deleted, so the edit holds no pointer to a freed
    // object. Deleting null does nothing when there was none.
    const QValidator* old = validator();
    setValidator(nullptr);
    delete old;
  }
}

void TVeskEdit::SetFrameless(bool frameless) {
  setFrame(!frameless);
  setTextMargins(frameless ? 1 : 0, 0, frameless ? 2 : 0, 0);
}

void TVeskEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !FStandardEdit && event->modifiers() == Qt::NoModifier) {
    // Enter goes to the window: a dialog presses its default button itself
    // when the key reaches it; any other window's default button is pressed here.
    if (!qobject_cast<QDialog*>(window())) {
      if (QPushButton* button = DefaultButton(this)) {
        // The event is accepted first and the method returns right after the click, because a
        // click handler may close the window this edit belongs to.
        event->accept();
        button->click();
        return;
      }
    }
    // An ignored key event travels on to the parent widget, which is how Enter reaches the dialog.
    event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TVeskEdit::focusInEvent(QFocusEvent* event) {
  // The base handler runs whatever FDecor answers, since QLineEdit needs the event for its caret
  // and selection.
  if (FDecor.Enter()) FDecor.ShowCursorImage();
  QLineEdit::focusInEvent(event);
}

void TVeskEdit::focusOutEvent(QFocusEvent* event) {
  if (FDecor.Exit(*event)) FDecor.HideCursorImage();
  QLineEdit::focusOutEvent(event);
}

// ------------------------------------------------------------------ TVeskMask

TVeskMask::TVeskMask(QWidget* parent) : QLineEdit(parent), FDecor(*this) {}

void TVeskMask::focusInEvent(QFocusEvent* event) {
  // OnEnter runs only when FDecor counts this as an entry, and before QLineEdit has handled the
  // focus. focusOutEvent mirrors this with OnExit.
  if (FDecor.Enter()) {
    FDecor.ShowCursorImage();
    if (OnEnter) OnEnter(this);
  }
  QLineEdit::focusInEvent(event);
}

void TVeskMask::focusOutEvent(QFocusEvent* event) {
  if (FDecor.Exit(*event)) {
    FDecor.HideCursorImage();
    if (OnExit) OnExit(this);
  }
  QLineEdit::focusOutEvent(event);
}

// --------------------------------------------------------- lists and grids

TVeskListBox::TVeskListBox(QWidget* parent) : QListWidget(parent) { ApplyFlatEdge(*this); }

void TVeskListBox::SetHideScrollbars(bool value) {
  FHideScrollbars = value;
  Qt::ScrollBarPolicy policy = value ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  setVerticalScrollBarPolicy(policy);
  setHorizontalScrollBarPolicy(policy);
}

TVeskStringGrid::TVeskStringGrid(QWidget* parent) : QTableWidget(parent) { ApplyFlatEdge(*this); }

TVeskListView::TVeskListView(QWidget* parent) : QTreeWidget(parent) { ApplyFlatEdge(*this); }
