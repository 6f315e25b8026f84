// The edit state of the data windows (browse, edit, new) with its colours
// and status-bar mode, the questions before cancelling or deleting a record,
// the Edit menu's enabling, the colours of data controls, the look of the
// focused data control, and the busy marks "Working" and "Refresh" that long
// operations show.
//
// The text actions (undo, cut, copy, paste, select all) reach a control
// through its own key handling, so each control's rules apply (a read-only
// control refuses changes, a lookup combo keeps its search and its paste
// path, a data control hears the change as the user's).
#pragma once

#include <QKeySequence>

class QWidget;
class TVeskForm;

// ---- text controls -------------------------------------------------------

// A one-line or multi-line text control (line edits and the combos built on
// them, plain and rich text edits).
bool IsEditControl(const QWidget* control);

struct TEditState {
  bool CanUndo = false;
  bool HasSelection = false;   // the selection is not empty
  bool HasText = false;
};
// For a text control: whether it can undo, has a selection and holds text;
// all false for any other control (and for none).
TEditState GetEditState(const QWidget* control);

// Whether a text control takes changes now: not read-only, not protected by
// the field rules, enabled. False for other controls.
bool IsEditableControl(const QWidget* control);

// The clipboard holds text.
bool ClipboardHasText();

// Runs a standard edit command (Undo, Cut, Copy, Paste, SelectAll) on a text
// control as its key would; nothing for other controls.
void RunEditCommand(QWidget* control, QKeySequence::StandardKey command);

// ---- edit modes of a data window ----------------------------------------

// Nothing without a dataset. Mode Edit; the dataset (and the window's
// FilterTable when that is another one) goes into edit; FocusColor becomes
// EditColor; the focused control's look and protection are refreshed; the
// first control gets the focus. The dataset's errors pass on; a refused edit
// (the dataset still browsing) puts the mode back to View first.
void BeginEdit(TVeskForm& window);

// Inserts a record unless one is being inserted, with the dataset's controls
// disabled meanwhile. False when the dataset cannot be modified, when the
// insert was refused silently (EAbort) or when the dataset is not inserting
// afterwards; the window is then unchanged. Otherwise the rules' defaults
// fill the empty fields, mode New, FocusColor becomes EditColor, the insert
// focus control (or the first control) gets the focus when the window is
// visible, and true. Other errors pass on; the controls are enabled again in
// every case.
bool BeginInsert(TVeskForm& window);

// Posts pending changes (and those of the window's FilterTable when that is
// another dataset). When the dataset still does not browse (a post refused
// silently), the first control gets the focus and the result is false;
// otherwise FocusColor becomes ViewColor, mode View, the focused control's
// look is refreshed, the first control focused, and true. A post's error
// passes on, the first control focused.
bool EndEdit(TVeskForm& window);

// When the record has changes (the controls' pending values count), asks
// "Confirm Cancel Changes" / "Cancel changes to this record?"; No keeps the
// record as it is, silently, and gives false. Otherwise an edit is
// cancelled, an unsaved new record dropped, then EndEdit; true. True at once
// without a dataset.
bool CancelRecordEdit(TVeskForm& window);

// Asks "Confirm Delete" / "Are you sure you want to delete this record?";
// Yes deletes the current record and gives true.
bool ConfirmDeleteRecord(TVeskForm& window);

// Focuses the first control when the window is active and the control is
// shown (on a notebook, its page is the current one) and can take the focus;
// otherwise the insert focus control when that can.
void FocusFirstControl(TVeskForm& window);

// The control that gets the focus after an insert (kept with the window;
// forgotten when it is destroyed). Null: the first control.
void SetInsertFocusControl(TVeskForm& window, QWidget* control);
QWidget* InsertFocusControl(const TVeskForm& window);

// Enables the items of the window's "Edit1" menu for its focused control:
// "Cut1" when editable and text is selected, "Copy1" when text is selected,
// "Paste1" when editable and the clipboard holds text, "Undo1" when the
// control can undo, "SelectAll1" when it holds text. A focused control that
// is no text control counts as not editable. Nothing without the menu or a
// focused control.
void UpdateEditMenu(QWidget& window, bool editable);

// ---- colours --------------------------------------------------------------

// The normal colour of a data control: button face when it is read-only, has
// no field or its dataset cannot be modified; a data edit kept window-
// coloured (WindowColor) whose field can be modified stays window-coloured;
// otherwise the window colour. Data check boxes get the button face as their
// background. Nothing for none.
void SetDataControlColor(QWidget* control);

// The look of the window's focused data control, called when the focus
// moves: the control coloured before gets its normal colour back, the rules
// refresh the field's protection and the required marks, the focused control
// takes FocusColor (button face when it or its dataset is read-only) and
// becomes CurrentControl, and a visible usage-notes window follows the
// field. Nothing while the window is hidden or the control has no field.
void UpdateActiveFieldLook(TVeskForm& window);

// ---- small pieces ---------------------------------------------------------

// Makes the button a child of the edit, at the top of the edit's client
// area, right-aligned, as high as that area.
void DockButtonInEdit(QWidget* button, QWidget* edit);

// The busy mark of long operations. On: the hourglass, mode Working (the
// status bar repainted at once), the window disabled. Off: the window
// enabled, mode View, the normal cursor. Calls nest: the window stays busy
// until each "on" has had its "off" (an "off" too many is harmless). When
// something fails meanwhile, the cursor, the window and the mode are reset.
// Always false (the value callers hand on as "not handled").
bool ShowWorking(QWidget& window, bool on);
// ShowWorking for a scope: on from its start to its end.
class TWorking {
 public:
  explicit TWorking(QWidget& window) : FWindow(window) { ShowWorking(FWindow, true); }
  ~TWorking() { ShowWorking(FWindow, false); }
  TWorking(const TWorking&) = delete;
  TWorking& operator=(const TWorking&) = delete;

 private:
  QWidget& FWindow;
};
// The same for a refresh, with mode Refresh and without disabling the window.
void ShowRefreshing(QWidget& window, bool on);
// How many "on" calls of ShowWorking are still open for the window.
int WorkingDepth(const QWidget& window);
