// The common set-up of the client's data windows (TVeskForm): status and
// tool panels, hint switches, the bar toggles, the shared menus and their
// hints, the look of the focused field, person names in the hints of data
// fields, the zoom of a window, a new log-in for a window, the topmost
// band, display labels copied between datasets and one checked item of a
// menu group.
#pragma once

#include "platform/RegistryIni.h"   // KestroRegistryKey, the key the log-in dialog is run with

#include <QString>

#include <functional>
#include <string>

class QAction;
class QObject;
class QWidget;
class TDataSet;
class TField;
class TVeskForm;

// Called from a window's creation handler once its components exist; the
// reference control (may be null) becomes CurrentControl and FirstControl.
// Sets FocusColor (ViewColor), CurrentControlColor, ZoomPercent (100),
// StatusBar ("StatusPanel"), ToolPanel ("ToolPanel"), RegIni (the per-user
// settings); applies the hint switches; wires "ToolBar1" and "StatusBar1";
// installs the shared menus and gives the standard items their hints; and
// makes the window's focused-field look follow the focus
// (UpdateActiveFieldLook of EditUtils.h). Always true.
bool SetupVeskForm(TVeskForm& form, QWidget* reference);

// ---- person names in hints ---------------------------------------------------------

// Remembers a data control for person-name hints, under its field's name
// (the first control of a field stays). With a tag object the control's
// "kestroTag" property holds it. With a change handler it runs when the
// field changes (while the window lives). A control without a field is not
// remembered. FieldControls lists the field names.
void RegisterFieldControl(TVeskForm& form, QWidget* control, QObject* tagObject = nullptr,
                          std::function<void(TField&)> changeHandler = {});
// The control remembered for a field name, or null.
QWidget* RegisteredFieldControl(TVeskForm& form, const std::string& fieldName);

// The full name of the person whose login id is the value (the field's
// text when the value is empty): first name + " " + last name from the
// People cache when either is set; else empty.
std::string PeopleName(TField* field, const std::string& value = std::string());
// The control's hint: its rule hint, with " - " and the person's name put
// before the long hint (or appended) when the field holds a person's id.
void UpdateFieldHint(QWidget* control, TField* field = nullptr);
// UpdateFieldHint for every remembered control.
void UpdateFieldHints(TVeskForm& form);

// ---- zoom ------------------------------------------------------------------------------

// The number of a zoom item: its caption without "&" and without its last
// character ("1&25%" is 125); -1 when that is no positive number.
int ZoomItemNumber(const QAction* item);
// Applies the ZoomMenu item whose number equals [section] ZoomScale of the
// window's registry settings (default 100). No matching item changes
// nothing. Returns the item applied, or null.
QAction* LoadZoom(TVeskForm& form, const std::string& section);
// Checks the item alone in its menu and scales the window by the item's
// number / ZoomPercent: fonts and the geometry of the controls not placed
// by a layout; lookup combos get 4 x the ratio plus the first control's
// height; the window keeps its left and top, its width and height scaled.
// An item that gives no number changes nothing (false).
bool SetZoom(TVeskForm& form, QAction* item);
// Scales the fonts and the free geometry of a widget's children (and the
// widget's own font) by numerator / denominator.
void ScaleWidget(QWidget& widget, int numerator, int denominator);

// ---- log-in ----------------------------------------------------------------------------

// Runs the log-in dialog again for a window (the host's RunLogin, not
// automatic). When a user logged in: AfterRelogin and true. Otherwise the
// log-in and the permission group kept before are put back in every case,
// "Invalid User ID" is shown unless the dialog was cancelled, and false.
bool Relogin(TVeskForm& form);
// The window follows a new log-in: its user panel, the protection of every
// ruled field, the focused field's look.
void AfterRelogin(TVeskForm& form);

// ---- small pieces ------------------------------------------------------------------------

// Puts the window into (on) or out of the topmost band, keeping its place
// and size.
void SetStayOnTop(QWidget& form, bool on);
// For every field of the source that the table also has, the table's field
// takes the source field's display label.
void CopyDisplayLabels(TDataSet& table, TDataSet& source);
// Unchecks every item of the item's menu, then checks the item.
void CheckOnlyMenuItem(QAction* item);
