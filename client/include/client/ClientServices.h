// Services the client's windows share: opening tables, the access check of a
// table, the save question, captions, starting the maintenance utility, and
// the window messages that keep the windows current.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/TableOpen.h"
#include "data/DBIutils.h"             // IsDisplayableType
#include "requests/RequestSession.h"   // CanEditTable

class QAction;
class QObject;
class QPixmap;
class QString;
class QWidget;
class TCrosstab;
class TDataSet;
class TFilterDBGrid;
class TFilterTable;
class TKestroStatusPanel;
class TProgressForm;
class TRegistryIni;
class TStringList;
class TVeskSavedlg;
class TVeskStatus;
class TWin97Button;

// Opening tables: client/TableOpen.h.

// CanEditTable (the user's level against a table's edit access) is the
// work-request layer's (requests/RequestSession.h).

// ---- questions and captions ----
// 0 when nothing changed. Otherwise asks, caption "Save " + kind, Yes / No /
// Cancel: "Do you want to save the changes you made to " + the file's name
// without folder (in single quotes when quote) + "?", or without a file "Do
// you want to save the changes to the " + kind + "?". Returns 6, 7 or 2.
int AskSaveChanges(bool changed, const std::string& kind, const std::string& fileName, bool quote);

// "Work Request " + id, or "New Work Request" for 0 (or an empty id).
std::string RequestCaption(long long id);
std::string RequestCaption(const std::string& id);

// ---- the maintenance utility ----
// The program that StartDatabaseUtility starts; settable for tests and for
// installations that keep it elsewhere. Empty (the default): "kestroadm" in
// the folder of the running program.
extern std::string DatabaseUtilityProgram;
// The program file StartDatabaseUtility runs (see DatabaseUtilityProgram).
std::string DatabaseUtilityPath();
// The argument list of the utility: "/P" ServerDir "/F" SystemIniFile "/T"
// page, then the extra switch when there is one. Page 1 backup, 2 compact and
// repair, 3 shutdown schedule. Each is one argument: no shell reads them.
std::vector<std::string> DatabaseUtilityArguments(int page, const std::string& extra);
// Starts the utility detached, working folder ServerDir (nothing waits for
// it). When it cannot be started, says so in "Database Utility" ("Cannot
// start the Database Utility", the program and the reason), traces it and
// gives false.
bool StartDatabaseUtility(int page, const std::string& extra = {});

// ---- exporting views ----
// (IsDisplayableType of data/DBIutils.h tells the field types a view shows.)
// Writes the dataset's visible fields as comma-separated text, from its first
// record to its end. The header holds each displayable field's label in
// double quotes; each record a line with strings, times and date-times in
// double quotes (embedded quotes doubled) and the other displayable types as
// their plain text. A visible field of another type (memo, blob) leaves an
// empty column: a comma stands before every visible field after the first
// one that wrote something. The rows are written to a hidden file beside the
// file (an error when it cannot be made), which takes the file's name when
// every row is on the disk, with a progress window whose Cancel stops the
// save and leaves no file (false); the first write that fails (a full disk)
// stops the save there and raises "Cannot write file <name>: <the system's
// reason>" (EFileWriteError), leaving no file; the dataset's current record is restored also when an
// error passes through.
bool ExportCSV(TDataSet& dataSet, const std::string& fileName);
// Tests: called with the progress window of each CSV export before its rows.
extern std::function<void(TProgressForm& progress)> ExportProgressHook;
// The detail view's save mode: writes the view as a text (3), RTF (4) or
// HTML (5) document with the title to the file. Set by the views; until then
// empty, and ExportView reports that it cannot write the document.
extern std::function<void(TFilterTable& view, int fileType, const std::string& fileName, const std::string& title)>
    SaveDetailDocument;
// What ExportView did.
enum TExportResult {
  exViewFile,    // the list type: nothing written, the caller saves the view in its own format
  exWritten,     // the file was written
  exCancelled,   // Cancel stopped the export in its progress: nothing written, nothing saved
};
// Writes a view by the save dialog's chosen type (filter index from 1): 1 (a
// list file) writes nothing (exViewFile); 2 ExportCSV; 3, 4, 5 (text, RTF,
// HTML) the detail document with the view's title. exWritten after writing,
// exCancelled when the export was cancelled in its progress, so that a save
// that was asked for (closing a changed window) is not taken as done.
// Another index raises "Unknown file format".
TExportResult ExportView(int filterIndex, const std::string& fileName, TFilterTable& view);

// ---- view files ----
// Opens a saved view file (list, crosstab, chart or report) in its window:
// the file chooser with the kind (0 list, 1 crosstab, 2 chart, 3 report)
// preselected, the button held down while it is open. Set by the view
// windows at start-up; empty until then.
extern std::function<void(QWidget* button, int kind)> OpenViewFileHook;

// ---- columns ----
// Erases the section, then writes each visible field's display width under
// its field name.
void SaveColumnWidths(TRegistryIni& registry, TDataSet& table, const std::string& section);
// Exactly the listed fields become visible, in list order, the first field
// first; DefaultColumns stands in for a list that is too short.
void ApplyColumnList(TStringList& list, TDataSet& dataSet, const std::string& firstField);
// Fields of a displayable type not marked internal (tag bit 0x8000) become
// visible (or hidden) from index from (negative: 0) to index to (negative:
// the last field) and the opposite outside; fields of other types are
// hidden. The dataset's controls are disabled meanwhile.
void SetFieldRangeVisible(TDataSet& table, int from, int to, bool visible);
// Builds the crosstab; a failure is shown in "Cannot Create Crosstab" with
// the crosstab's error (help context 644). The result of the build.
bool RunCrosstab(TCrosstab& crosstab);
// The view filters or sorts on a field whose value moves with the date:
// _Due_Date, _Days_Overdue, _Days_LEFT or _OVERDUE.
bool UsesDueDateFields(TFilterTable& view);
// The view's table is the shared work-request table (its name is the
// dictionary's, case aside).
bool IsWorkRequestTable(const TDataSet& table);

// ---- small window services ----
// The save dialog starts in the current folder without a file name, the
// window's caption becomes kind + " - Untitled", the Window menus follow.
void ResetSaveDialog(QWidget& window, TVeskSavedlg& dialog, const QString& kind);
// The status bar's set-up: normal mode, font size 8, height the height of
// "W" + 4 (22 when that is lower than 18), fixed panels 155 and 76 wide.
void SetupStatusBarHeight(TVeskStatus& bar);
// The record-set names and the captions " Record", " Records", " Selected";
// the bar set up as above and the panel widths reset.
void SetupRecordStatusPanel(TKestroStatusPanel& panel);
// The bitmap drawn over a button-face background of its own size.
QPixmap PanelImage(const QPixmap& bitmap);
// The lookup-table window on the table, positioned on the value when one is
// given: hourglass and the button shown down meanwhile, both undone also on
// errors (which pass on).
void OpenLookupWindow(const std::string& tableName, QWidget* button, const std::string& value);
// The detail view's link handlers: the work request whose id is the first
// field of the linked record, shown; the lookup-table window on a value of a
// lookup table.
void OpenWorkRequestLink(TDataSet& linked);
void OpenLookupLink(const std::string& tableName, const std::string& value);
// In edit or insert state the edit button (for insert the insert button,
// when given) is shown down; in any other state the group's buttons go up.
void SetEditButtons(TDataSet& dataSet, TWin97Button* insertButton, TWin97Button* editButton, TWin97Button* groupButton);
// The button opens the calendar for the edit it sits in, hint "Show calender".
void SetCalendarButton(TWin97Button* button);
// Closes the field-rules and lookup-table windows when visible, then frees
// every open crosstab, list, report and chart window.
void CloseViewWindows();
// Switches a grid option (a bit number 0 to 7): removed and the item
// unchecked when the grid has it, else added and the item checked. Higher
// numbers count as not set (and cannot be added): the item is checked.
void ToggleGridOption(QAction* item, TFilterDBGrid& grid, int option);

// ---- window messages ----
// The codes of WM_USER (the first parameter) that the windows agree on.
enum TViewMessage : int {
  vmColumns = 0,           // the view's columns or labels changed
  vmSorts = 1,             // the view's sort order changed
  vmCrosstab = 2,          // crosstab settings or a crosstab's record set changed
  vmFilter = 3,            // the view's filter or record range changed
  vmRules = 4,             // field rules or the request form's layout changed
  vmLogin = 5,             // another user logged in
  vmRequestsChanged = 6,   // work requests changed (the change poll)
  vmTargets = 7,           // the values of the Target lookup table changed
  vmGotoNote = 8,          // show a found note (the param is its key)
  vmRefreshRequest = 9,    // refresh the shown work request
  vmTableChanged = 10,     // the shared work-request table changed
  vmHints = 11,            // the hint settings changed
  vmTableCaption = 12,     // a lookup table's caption changed
  vmCloseChanges = 13,     // change-history windows close their change table
};
// Sends WM_USER with the code synchronously to the main window unless it is
// the sender, then to every open list window other than the sender; code 13
// also goes to the change-history windows.
void BroadcastViewMessage(QWidget* sender, int message, int code, long long param = 0);
// Sends WM_USER with the code synchronously. For the shared work-request
// table (its name is the dictionary's, case aside): first to the work-request
// window, then to the main, report, list and chart windows other than the
// owner. For any other table: to the lookup and report windows other than
// the owner.
void NotifyTableWindows(TDataSet& table, int code, QWidget* owner = nullptr);
// The same, sent to one window.
void SendFormMessage(QWidget* window, int message, int code, long long param = 0);

// Enables the maintenance items of a window's menus found by object name:
// "DBUtility1" and "BackupRem1" when allowed and the user is Admin or System;
// "CustomizeWorkRequest1" and "ChangeAttachementPaths1" when allowed and the
// user may edit rules. Items the window lacks are skipped.
void EnableMaintenanceCommands(QWidget* window, bool allowed);
