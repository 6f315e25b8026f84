// The field controls of the work-request form. TRequestFields takes over the
// events of the window's form panel (TVeskFormPanel) and decides the control
// of each layout field: a lookup combo (TKestroDBComboEdit) for a field the
// rules give a lookup table, a check box for a small-integer or Boolean field
// of Log, an edit (TKestroDBEdit) for every other. It hooks the combos to
// their lookup table's cache, gives date fields and the next-action and
// target combos the shared date button (which drops the calendar), places
// the up/down stepper in the next-action edit and refuses to leave a combo
// whose value is not valid for its lookup table (the bad-value window).
//
// It is also the TLookupCheckWindow of the window's combos, so the window
// checks them all before a post with ValidateAllLookupCombos(fields).
#pragma once

#include "client/LookupValidation.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QMenu;
class QToolButton;
class TDataSet;
class TDataSource;
class TField;
class TKestroDBEdit;
class TRules;
class TVeskFormPanel;

// What the window lends the controls; everything optional.
struct TRequestFieldParts {
  QMenu* PopupMenu = nullptr;       // the text pop-up menu of every created control
  QWidget* CursorImage = nullptr;   // the focus marker of edits and combos
  QWidget* InfoButton = nullptr;    // the lookup info button shown over a known value
  // Renews the overdue indicator after the next-action date was stepped.
  std::function<void()> OverdueChanged;
  // The rest of the form's finishing, after the controls are hooked, the
  // panel's height set (content + 4) and the rules attached: moving the
  // pages below the panel, the people-name hints, the bold font.
  std::function<void()> AfterLoadForm;
  // Whether the window counts as active for the lookup check and the
  // drop-down list (default: it is the application's active window).
  std::function<bool()> WindowActive;
};

class TRequestFields : public QObject, public TLookupCheckWindow {
  Q_OBJECT
 public:
  // Takes the panel's four events (OnCreateField, AfterCreateControl,
  // AfterLoadForm, BeforeClearForm). window: the work-request window (the
  // combos are checked inside it); rules: the rules of the request table
  // (null: the session's rules of the work-request table). The caller owns
  // the object (no Qt parent); it may outlive the panel.
  TRequestFields(TVeskFormPanel& panel, QWidget& window, TRules* rules, TRequestFieldParts parts = {});
  ~TRequestFields() override;

  // Builds the form: the panel gets the layout columns (one entry per
  // column, ";"-separated field names) and the paired fields ("name=partner")
  // over the data source and loads the form. Without columns the session's
  // layout (LayoutColumns, PairedFields) is used.
  void Build(TDataSource& source, const std::vector<std::string>& columns = {},
             const std::vector<std::string>& pairs = {});

  // The controls of the built form by field name (lower-cased key; lookups
  // here ignore case). nullptr when the field has no control.
  const std::map<std::string, QPointer<QWidget>>& Controls() const { return FControls; }
  QWidget* Control(const std::string& fieldName) const;
  TKestroDBComboEdit* Combo(const std::string& fieldName) const;
  TKestroDBEdit* Edit(const std::string& fieldName) const;

  TRules* Rules() const;
  void SetRules(TRules* rules) { FRules = rules; }
  // The shared date button ("Show calender"): a click drops the calendar
  // for the control it is placed in.
  QToolButton* DateButton() const;
  // The next-action stepper (up/down arrows inside the edit's right edge),
  // nullptr when the form has no next-action edit.
  QWidget* Stepper() const { return FStepper; }
  // The next-action edit, nullptr when the form has none.
  TKestroDBEdit* NextActionEdit() const;

  // Moves the next-action date one day forward (+1) or back (-1), putting
  // the request into edit first: forward, an empty date becomes tomorrow;
  // back, an empty date becomes today and a date of today or earlier does
  // not move. False (with a beep) when nothing moved: no next-action edit,
  // the table or edit read-only, the date at today going back, or the
  // request cannot be edited. Errors of putting it into edit pass on. The
  // step is made from the date the edit shows, which becomes the field's
  // base (TFieldDataLink::KeepBase): a save over a newer date that another
  // user stored meanwhile asks first, as a typed date does.
  bool StepNextAction(int direction);

  // The lookup of a control: a date edit or a calendar combo holding a date
  // drops the calendar; any other combo drops its list while the window is
  // active. Errors while reading the date are ignored.
  void ShowLookupFor(QWidget* control);

  // The check on leaving a lookup combo: true when the combo may be left.
  // Checked only while the request is being edited or inserted with modified
  // fields, the window is active and the combo held a text when entered;
  // a value not valid for its table (ValidateLookupCombo, which asks the
  // user through the bad-value window) shows the lookup and gives false.
  bool CheckField(TKestroDBComboEdit& combo);
  // Gives a combo outside the panel (the header's priority) the same check
  // on leaving and the lookup on double-click.
  void HookLookupCombo(TKestroDBComboEdit& combo);

  // The pop-up and Admin-menu commands for the active field. The table item
  // opens the lookup-table window for a lookup combo's table positioned on
  // its text (for any other control with no table given); the rules item
  // opens the rules editor on the request table ("Work Request") with the
  // control's field; table properties are those of the last active lookup
  // combo's table (false when there is none or the dialog was cancelled).
  void TableButtonClick(QWidget* control);
  void RulesClick(QWidget* control);
  bool TablePropertiesClick();
  // The lookup combo last entered (of the panel or hooked), and its table's
  // name (empty when none).
  TKestroDBComboEdit* LastLookupCombo() const;
  std::string LastLookupTable() const;

  // TLookupCheckWindow.
  QWidget* LookupWindow() override { return FWindow; }
  TRules* LookupRules() override { return Rules(); }
  void ShowLookup(TKestroDBComboEdit& combo) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateField(TField& field, QWidget*& control);
  void AfterCreateControl(TField& field, QWidget* control);
  void FinishForm();
  void ClearForm();
  void PlaceStepper();
  bool IsWindowActive() const;
  bool NeedsCheck(TKestroDBComboEdit& combo) const;
  void HookControl(QWidget* control);
  void EnsureDateButton();

  TVeskFormPanel& FPanel;
  QPointer<TVeskFormPanel> FPanelAlive;
  QPointer<QWidget> FWindow;
  TRules* FRules;
  TRequestFieldParts FParts;
  QPointer<QToolButton> FDateButton;
  QPointer<QWidget> FStepper;
  QPointer<QWidget> FLastLookup;
  std::map<std::string, QPointer<QWidget>> FControls;
  std::map<QObject*, bool> FEnteredWithText;
  bool FChecking = false;
};
