/*
 * Moves a TVeskForm's datasets between browsing, editing and inserting, and keeps the window's
 * look in step: status bar mode, focus, field colours and the Edit menu. BeginEdit or BeginInsert
 * opens a record, and EndEdit or CancelRecordEdit closes it; both openers set FocusColor before
 * UpdateActiveFieldLook reads it. Text controls are handled through common helpers, whichever
 * widget class they are. Busy marks are counted per window in a TEditUtilsState child, created the
 * first time something has to be stored.
 */
#include "client/EditUtils.h"

#include "client/ClientHost.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/Dialogs.h"
#include "controls/IncSearchCombo.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/MsgBox.h"
#include "engine/DataSet.h"
#include "engine/Table.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {

// What the edit utilities keep with a window: the insert focus control and
// the open busy marks. It lives as a child of the window, so a window that
// goes while busy gives the hourglass back.
class TEditUtilsState : public QObject {
 public:
  // The object name is the key by which FindState finds this object again, so the two strings must
  // stay equal.
  explicit TEditUtilsState(QWidget* window) : QObject(window) { setObjectName(QStringLiteral("EditUtilsState")); }
  ~TEditUtilsState() override {
    for (int i = 0; i < CursorsHeld; ++i) QApplication::restoreOverrideCursor();
  }
  // A QPointer turns null when the control is destroyed, so the window never keeps a dangling
  // focus target.
  QPointer<QWidget> InsertFocus;
  int Working = 0;
  int Refreshing = 0;
  // Counts the override cursors pushed for this window by Working and Refreshing together. Each
  // pushes one on going from 0 to 1, so both being open makes 2.
  int CursorsHeld = 0;

  void HoldCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++CursorsHeld;
  }
  void ReleaseCursor() {
    // Without this check a release with nothing held would pop an override cursor that some other
    // code had set.
    if (CursorsHeld == 0) return;
    QApplication::restoreOverrideCursor();
    --CursorsHeld;
  }
};

TEditUtilsState* FindState(const QWidget& window) {
  // Looks at direct children only, so the state of a window nested inside this one is not taken
  // for its own.
  return window.findChild<TEditUtilsState*>(QStringLiteral("EditUtilsState"), Qt::FindDirectChildrenOnly);
}

// Creates the state on first use, and the window owns it as its parent. Code that only reads calls
// FindState instead and treats null as nothing stored.
TEditUtilsState& State(QWidget& window) {
  if (TEditUtilsState* state = FindState(window)) return *state;
  return *new TEditUtilsState(&window);
}

// The modes passed in this file are 0 for browsing, 1 for editing, 2 for inserting, 3 for working
// and 4 for refreshing. A repaint draws the bar at once, as busy code may not return to the event
// loop for a while. A window without a status bar is left alone.
void SetMode(QWidget& window, int mode, bool repaint = false) {
  auto* form = qobject_cast<TVeskForm*>(&window);
  if (!form || !form->StatusBar()) return;
  form->StatusBar()->SetMode(mode);
  if (repaint) form->StatusBar()->repaint();
}

// The window's FilterTable when it is a dataset of its own beside DataSet.
TDataSet* SecondTable(const TVeskForm& window) {
  TDataSet* second = window.FilterTable;
  // Null when both pointers name the same dataset, so callers do not edit, post or cancel it
  // twice.
  return second && second != window.DataSet ? second : nullptr;
}

bool CanTakeFocus(const QWidget* control) {
  return control && control->isVisible() && control->isEnabled() && control->focusPolicy() != Qt::NoFocus;
}

void FocusControl(QWidget* control) {
  if (CanTakeFocus(control)) control->setFocus(Qt::OtherFocusReason);
}

// Whether a field may be changed through its control's dataset.
bool FieldCanBeModified(const TField* field) {
  return field && !field->ReadOnly() && !field->Calculated() && field->DataSet().CanModify();
}

}   // namespace

// ------------------------------------------------------------ text controls

bool IsEditControl(const QWidget* control) {
  return qobject_cast<const QLineEdit*>(control) || qobject_cast<const QPlainTextEdit*>(control) ||
         qobject_cast<const QTextEdit*>(control);
}

TEditState GetEditState(const QWidget* control) {
  TEditState state;
  // The combo is tested before QLineEdit, here and in IsEditableControl, so that its own rules win
  // when both casts would succeed.
  if (auto* combo = qobject_cast<const TCustomIncCombo*>(control)) {
    // A combo's undo takes back the text typed since it was entered.
    state.CanUndo = combo->CanModify() && combo->text() != combo->EntryText();
    state.HasSelection = combo->hasSelectedText();
    state.HasText = !combo->text().isEmpty();
  } else if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
    state.CanUndo = edit->isUndoAvailable();
    state.HasSelection = edit->hasSelectedText();
    state.HasText = !edit->text().isEmpty();
  } else if (auto* memo = qobject_cast<const QPlainTextEdit*>(control)) {
    state.CanUndo = memo->document()->isUndoAvailable();
    state.HasSelection = memo->textCursor().hasSelection();
    state.HasText = !memo->document()->isEmpty();
  } else if (auto* rich = qobject_cast<const QTextEdit*>(control)) {
    state.CanUndo = rich->document()->isUndoAvailable();
    state.HasSelection = rich->textCursor().hasSelection();
    state.HasText = !rich->document()->isEmpty();
  }
  return state;
}

bool IsEditableControl(const QWidget* control) {
  if (!IsEditControl(control) || !control->isEnabled()) return false;
  if (auto* combo = qobject_cast<const TCustomIncCombo*>(control)) {
    if (!combo->CanModify()) return false;
  } else if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
    if (edit->isReadOnly()) return false;
  } else if (auto* memo = qobject_cast<const QPlainTextEdit*>(control)) {
    if (memo->isReadOnly()) return false;
  } else if (auto* rich = qobject_cast<const QTextEdit*>(control)) {
    if (rich->isReadOnly()) return false;
  }
  // The control must also pass the data-aware checks: a widget that Qt lets the user type in may
  // still be read-only or protected by its field. The const_cast only serves TControlRef, as
  // nothing is changed through it.
  TControlRef ref(const_cast<QWidget*>(control));
  return !(ref && (ref->ControlReadOnly() || ref->ControlProtected()));
}

bool ClipboardHasText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard && !clipboard->text().isEmpty();
}

// Turns the command into Ctrl plus a letter, so Paste arrives as Ctrl+V, and sends press and
// release directly to the control, which has handled both when this returns. Commands outside the
// five listed send nothing.
void RunEditCommand(QWidget* control, QKeySequence::StandardKey command) {
  if (!IsEditControl(control)) return;
  int key = 0;
  switch (command) {
    case QKeySequence::Undo:
      key = Qt::Key_Z;
      break;
    case QKeySequence::Cut:
      key = Qt::Key_X;
      break;
    case QKeySequence::Copy:
      key = Qt::Key_C;
      break;
    case QKeySequence::Paste:
      key = Qt::Key_V;
      break;
    case QKeySequence::SelectAll:
      key = Qt::Key_A;
      break;
    default:
      return;
  }
  // The control's own key handling runs the command with its own rules.
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  QCoreApplication::sendEvent(control, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
  QCoreApplication::sendEvent(control, &release);
}

// ------------------------------------------------------------ edit modes

void BeginEdit(TVeskForm& window) {
  TDataSet* dataSet = window.DataSet;
  if (!dataSet) return;
  // The mode is shown before Edit is tried, which is why the handler below has to take it back. If
  // the main dataset did enter editing and only the second one refused, mode 1 stays, because a
  // record is then open.
  SetMode(window, 1);
  try {
    // Only a browsing dataset is switched, so a record already being edited or inserted keeps its
    // state.
    if (dataSet->State() == dsBrowse) dataSet->Edit();
    if (TDataSet* second = SecondTable(window); second && second->State() == dsBrowse) second->Edit();
  } catch (...) {
    // A refused edit leaves the window browsing, and saying so.
    if (dataSet->State() == dsBrowse) SetMode(window, 0);
    throw;
  }
  window.FocusColor = ColorFromBGR(EditColor);
  UpdateActiveFieldLook(window);
  FocusFirstControl(window);
}

// Returns whether the dataset is in insert state at the end, so a call during an insert also gives
// true and sets defaults, mode and focus again.
bool BeginInsert(TVeskForm& window) {
  TDataSet* dataSet = window.DataSet;
  if (!dataSet || !dataSet->Active() || !dataSet->CanModify()) return false;
  bool inserting = false;
  // Controls stay detached until the defaults are in the new record. Both ways out must enable
  // them again, or the window would stop following its dataset.
  dataSet->DisableControls();
  try {
    // The inner try takes only EAbort and lets the state check decide. Any other exception goes to
    // the outer handler, which attaches the controls again and rethrows.
    try {
      if (dataSet->State() != dsInsert) dataSet->Insert();
    } catch (const EAbort&) {
      // refused silently: the state decides below
    }
    inserting = dataSet->State() == dsInsert;
    if (inserting) {
      if (window.FieldRules) window.FieldRules->ApplyDefaults(*dataSet);
      SetMode(window, 2);
      window.FocusColor = ColorFromBGR(EditColor);
      if (window.isVisible()) {
        QWidget* focus = InsertFocusControl(window);
        FocusControl(focus ? focus : window.FirstControl.data());
      } else {
        FocusControl(window.FirstControl);
      }
    }
  } catch (...) {
    dataSet->EnableControls();
    UpdateActiveFieldLook(window);
    throw;
  }
  dataSet->EnableControls();
  UpdateActiveFieldLook(window);
  return inserting;
}

// Returns true once the main dataset is browsing, or when there is none. A caller that gets false
// or an exception must not leave the record.
bool EndEdit(TVeskForm& window) {
  TDataSet* dataSet = window.DataSet;
  if (!dataSet) return true;
  try {
    if (IsEditing(dataSet)) dataSet->Post();
    if (TDataSet* second = SecondTable(window); IsEditing(second)) second->Post();
  } catch (const EAbort&) {
    // refused silently: the state decides below
  } catch (...) {
    FocusFirstControl(window);
    throw;
  }
  // The record is still open, so the edit mode and focus colour are kept and the user is put back
  // into the form.
  if (dataSet->State() != dsBrowse) {
    FocusFirstControl(window);
    return false;
  }
  window.FocusColor = ColorFromBGR(ViewColor);
  SetMode(window, 0);
  UpdateActiveFieldLook(window);
  FocusFirstControl(window);
  return true;
}

// Returns false only when the user declines to drop the changes. An unchanged record is cancelled
// without a question.
bool CancelRecordEdit(TVeskForm& window) {
  TDataSet* dataSet = window.DataSet;
  if (!dataSet) return true;
  if (IsEditing(dataSet)) {
    // What the controls hold but have not written yet counts as a change.
    bool changed = false;
    try {
      dataSet->UpdateRecord();
      changed = dataSet->Modified();
    } catch (...) {
      changed = true;   // a value that cannot be written is a change too
    }
    if (changed && ShowMsgBox("Confirm Cancel Changes", "Cancel changes to this record?", mtConfirmation, 0,
                              mbYes | mbNo) != mrYes)
      return false;
    dataSet->Cancel();
  }
  if (TDataSet* second = SecondTable(window); IsEditing(second)) second->Cancel();
  // After the cancels there is nothing left to post; EndEdit is called to reset the colour, mode
  // and focus.
  EndEdit(window);
  return true;
}

bool ConfirmDeleteRecord(TVeskForm& window) {
  if (!window.DataSet) return false;
  if (ShowMsgBox("Confirm Delete", "Are you sure you want to delete this record?", mtConfirmation, 0, mbYes | mbNo) !=
      mrYes)
    return false;
  window.DataSet->Delete();
  return true;
}

void FocusFirstControl(TVeskForm& window) {
  // Setting focus in a window that is not active is skipped, so background work does not change
  // where the user will land.
  if (!window.isActiveWindow()) return;
  QWidget* first = window.FirstControl;
  // A control on a page that is not shown is hidden itself.
  if (CanTakeFocus(first)) {
    first->setFocus(Qt::OtherFocusReason);
    // A compound control may pass the focus to a child, which counts as success. Otherwise the
    // insert focus control is tried.
    if (first->hasFocus() || first->isAncestorOf(QApplication::focusWidget())) return;
  }
  FocusControl(InsertFocusControl(window));
}

void SetInsertFocusControl(TVeskForm& window, QWidget* control) { State(window).InsertFocus = control; }

QWidget* InsertFocusControl(const TVeskForm& window) {
  TEditUtilsState* state = FindState(window);
  return state ? state->InsertFocus.data() : nullptr;
}

void UpdateEditMenu(QWidget& window, bool editable) {
  QObject* menu = window.findChild<QMenu*>(QStringLiteral("Edit1"));
  if (!menu) menu = window.findChild<QAction*>(QStringLiteral("Edit1"));
  QWidget* control = window.focusWidget();
  if (!menu || !control) return;
  // A focused control that is not a text control turns Cut and Paste off whatever the caller
  // passed.
  if (!IsEditControl(control)) editable = false;
  const TEditState state = GetEditState(control);
  const auto enable = [&](const char* name, bool enabled) {
    if (auto* item = window.findChild<QAction*>(QLatin1String(name))) item->setEnabled(enabled);
  };
  enable("Cut1", editable && state.HasSelection);
  // Copy and Select All ignore editable, since text in a read-only control can still be selected
  // and copied.
  enable("Copy1", state.HasSelection);
  enable("Paste1", editable && ClipboardHasText());
  enable("Undo1", state.CanUndo);
  enable("SelectAll1", state.HasText);
}

// ------------------------------------------------------------ colours

void SetDataControlColor(QWidget* control) {
  if (!control) return;
  TField* field = GetControlField(control);
  if (auto* check = qobject_cast<QCheckBox*>(control); check && qobject_cast<TKestroDBCheckBox*>(control)) {
    QPalette palette = check->palette();
    palette.setColor(QPalette::Window, ButtonFaceColor());
    check->setPalette(palette);
    return;
  }
  // An edit with WindowColor set keeps the window colour as long as its field can be changed, even
  // if the control itself is read-only.
  if (auto* edit = qobject_cast<TKestroDBEdit*>(control); edit && edit->WindowColor() && FieldCanBeModified(field)) {
    SetControlColor(control, WindowColor());
    return;
  }
  // A control without a field counts as read-only and gets the button colour.
  const bool readOnly = GetControlReadOnly(control) || !field || !field->DataSet().CanModify();
  SetControlColor(control, readOnly ? ButtonFaceColor() : WindowColor());
}

void UpdateActiveFieldLook(TVeskForm& window) {
  if (!window.isVisible()) return;
  QWidget* active = window.focusWidget();
  TField* field = GetControlField(active);
  if (!field) return;
  TDataSet& dataSet = field->DataSet();
  // The control being left gets its resting colour back before the new one is marked, or two
  // controls would look active.
  if (window.CurrentControl && window.CurrentControl != active && dataSet.CanModify())
    SetDataControlColor(window.CurrentControl);
  if (window.FieldRules) {
    // Runs before the colour is chosen, because that choice reads ControlProtected.
    window.FieldRules->ApplyProtection(field->FieldName());
    if (window.DataSet) window.FieldRules->MarkRequired(*window.DataSet);
  }
  window.CurrentControlColor = GetControlColor(active);
  // A window that has not begun an edit may have no focus colour yet, and is then shown as
  // viewing.
  const QColor focusColor = window.FocusColor.isValid() ? window.FocusColor : ColorFromBGR(ViewColor);
  QColor color;
  auto* edit = qobject_cast<TKestroDBEdit*>(active);
  if (!dataSet.CanModify())
    color = ButtonFaceColor();
  else if (edit && edit->WindowColor())
    color = focusColor;
  else if (!GetControlReadOnly(active) && !(TControlRef(active) && TControlRef(active)->ControlProtected()))
    color = focusColor;
  else
    color = ButtonFaceColor();
  SetControlColor(active, color);
  // Remembered so that the next call can restore this control's colour.
  window.CurrentControl = active;
  if (TNotesForm* notes = NotesForm(); notes && notes->isVisible())
    if (TDatabase* database = ClientHost().MainDatabase()) ShowFieldNotes(*database, &dataSet, field->FieldName());
}

// ------------------------------------------------------------ small pieces

void DockButtonInEdit(QWidget* button, QWidget* edit) {
  if (!button || !edit) return;
  button->setParent(edit);
  const QRect client = edit->contentsRect();
  // QRect::right() is left + width - 1, hence the + 1. With a client area from x 2 and 100 wide,
  // right() is 101, and a button 20 wide starts at 82 and ends flush with the edge.
  button->setGeometry(client.right() + 1 - button->width(), client.top(), button->width(), client.height());
  // setParent hides a widget, so it has to be shown again.
  button->show();
}

// Calls nest: only the first on takes the cursor and disables the window, and only the last off
// undoes both. The result is false in every case.
bool ShowWorking(QWidget& window, bool on) {
  TEditUtilsState& state = State(window);
  try {
    if (on) {
      if (state.Working++ == 0) {
        state.HoldCursor();
        window.setEnabled(false);
      }
      SetMode(window, 3, true);
    } else {
      if (state.Working > 0) --state.Working;
      if (state.Working == 0) {
        window.setEnabled(true);
        SetMode(window, 0, true);
        state.ReleaseCursor();
      }
    }
  } catch (...) {
    // A failure gives up the nesting altogether, so the window is not left disabled under an
    // hourglass.
    state.Working = 0;
    while (state.CursorsHeld > 0) state.ReleaseCursor();
    window.setEnabled(true);
    // SetMode may be the very call that threw, so a second failure is swallowed.
    try {
      SetMode(window, 0);
    } catch (...) {
    }
  }
  return false;
}

// Nests like ShowWorking but leaves the window enabled. Exceptions do not leave this method.
void ShowRefreshing(QWidget& window, bool on) {
  TEditUtilsState& state = State(window);
  try {
    if (on) {
      if (state.Refreshing++ == 0) state.HoldCursor();
      SetMode(window, 4, true);
    } else {
      if (state.Refreshing > 0) --state.Refreshing;
      if (state.Refreshing == 0) {
        // When refreshing ends inside a piece of work, the bar goes back to mode 3 instead of
        // claiming to browse.
        SetMode(window, state.Working > 0 ? 3 : 0, true);
        state.ReleaseCursor();
      }
    }
  } catch (...) {
    state.Refreshing = 0;
    state.Working = 0;
    while (state.CursorsHeld > 0) state.ReleaseCursor();
    window.setEnabled(true);
    try {
      SetMode(window, 0);
    } catch (...) {
    }
  }
}

// Gives 0 for a window that was never marked, without creating a state for it.
int WorkingDepth(const QWidget& window) {
  TEditUtilsState* state = FindState(window);
  return state ? state->Working : 0;
}
