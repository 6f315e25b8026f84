// The list and crosstab windows: one window class in two modes, fixed at
// creation. A list window (TListViewForm) pages through a private copy of a
// work-request view (TabSource) in the filter grid; a crosstab window
// (TCrossTabForm) shows a TCrosstab built from a private copy of a view. The
// view table is TabSource in list mode and the crosstab in crosstab mode;
// every command works on it, so a window's changes never reach another window
// or the main window.
//
// View files: a list is saved as the view's sections without a prefix
// (".pkl"), a crosstab as its definition, its source view under
// "Crosstab_Source" and its result view (".pkx"). A file is written whole
// into memory first and then put in place atomically, so a failed save leaves
// the old file as it was. The range of a personal record set (owner,
// co-owner, closed-by) is saved as "<person field>==" and completed with the
// name of whoever opens the file.
//
// Window messages (WM_USER, TViewMessage codes) are handled only while the
// window is visible: 0 to 3 from the view-definition window, 4 (rules), 6
// (the change poll, list windows only), 7 (target dates) and 10 (the shared
// table's change time). Crosstab windows are registered as their own kind and
// get no broadcasts.
//
// Per-user settings under the section "List" or "Crosstab": placement, the
// grid font ("Grid.FontName" and its siblings), the grid options and
// "FitPage"; "List:DefaultColumns" holds the columns of the last list layout
// applied (name = display width), which a list opened without a file takes.
#pragma once

#include "client/AppUtilsFinder.h"
#include "controls/VeskForm.h"
#include "platform/DialogService.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class TButtonPanel;
class TCrosstab;
class TFilterDBGrid;
class TFilterTable;
class TIniMemo;
class TKestroStatusPanel;
class TProgressForm;
class TMyAppUtils;
class TSpeedBtn;
class TStringList;
class TTable;
class TSplashForm;
class TTitleFrame;

// The kinds of view file, by index: the open dialog's file type and default
// extension.
enum TViewFileKind : int { vfList = 0, vfCrosstab = 1, vfChart = 2, vfReport = 3 };

// The windows of other views that the list and crosstab windows open. Each
// command stays disabled while its entry is empty.
struct TListWindowCommands {
  // The view-definition window on a view: owner, caption, view table, page
  // (0 sorts, 1 filters, 2 columns, 3 records, 4 the crosstab's table).
  std::function<void(QWidget* owner, const std::string& caption, TFilterTable& view, int page)> ShowDataProperties;
  // The quick search from a window over its view (null for none).
  std::function<void(QWidget* owner, TFilterTable* view)> ShowQuickSearch;
  // The records behind the selected cell of a crosstab window.
  std::function<void(QWidget* owner, TCrosstab& crosstab)> OpenCellList;
  // A chart over the view.
  std::function<void(TFilterTable& view, const std::string& title)> OpenChartView;
  // A report over the view or crosstab (a TCrosstab), its title, the button
  // held down meanwhile, the orientation (1 portrait, 2 landscape, 0 the
  // printer's) and whether to show it (false: print at once).
  std::function<void(TFilterTable& table, const std::string& title, QWidget* button, int orientation, bool show)>
      OpenReportView;
  // The detail view of the selected record (mode 0 show, 1 print), of all
  // records (allRecords) or their mail (mode 2).
  std::function<void(QWidget* owner, TFilterTable& view, int mode, bool allRecords)> RunDetail;
  // Chart and report files chosen in the open dialog; the opened window.
  std::function<QWidget*(const std::string& path)> OpenChartFile;
  std::function<QWidget*(const std::string& path)> OpenReportFile;
};
TListWindowCommands& ListWindowCommands();

class TCrossTabForm : public TVeskForm {
  Q_OBJECT
 public:
  ~TCrossTabForm() override;

  bool ListMode() const { return FListMode; }
  // "List" or "Crosstab": the registry section and the caption's kind.
  const std::string& SectionName() const { return FSection; }

  // ---- parts ----
  TFilterDBGrid* Grid() const { return FGrid; }
  TTitleFrame* TitlePanel() const { return FTitlePanel; }
  TKestroStatusPanel* StatusPanel() const { return FStatusPanel; }
  TButtonPanel* ToolButtons() const { return FToolPanel; }
  // The private copy of the view (list mode: the view table; crosstab mode:
  // the crosstab's source).
  TFilterTable& TabSource() const { return *FTabSource; }
  // The crosstab; null in list mode.
  TCrosstab* Crosstab() const { return FCrosstab.get(); }
  // TabSource in list mode, the crosstab in crosstab mode.
  TFilterTable& ViewTable() const;
  // A tool button or menu command by object name, or null.
  TSpeedBtn* ToolButton(const QString& name) const;
  // The width the tool panel needs to show every button; a window is laid
  // out at least this wide where the screen allows.
  int ToolRowWidth() const;
  QAction* Command(const QString& name) const;
  QMenu* GridPopup() const { return FPopupOpen; }

  // ---- state ----
  // The view file the window saves to without asking; empty for none.
  const std::string& FileName() const { return FFileName; }
  bool Busy() const { return FBusy; }
  bool OpenedFromFile() const { return FOpenedFromFile; }
  bool FitWidth() const { return FFitWidth; }
  bool Portrait() const { return FPortrait; }
  int MessagesHandled() const { return FMessagesHandled; }
  // The window's work-request utilities (calculated fields, target dates).
  TMyAppUtils& Utils() const { return *FUtils; }

  // ---- opening ----
  // Shows the window over a copy of the table with the title, the button
  // held down meanwhile. A second call while one runs beeps.
  void OpenList(TFilterTable& table, const std::string& title, QWidget* button);
  // Shows the window and builds a crosstab over a copy of the table, without
  // its sorts.
  void OpenCrosstab(TFilterTable& table, QWidget* button);
  // Loads a view file of the window's mode into the window (the table is
  // neither opened nor shown). False with the reason in error; nothing is
  // written anywhere.
  bool LoadViewFile(TIniMemo& memo, const std::string& path, std::string& error);
  // After LoadViewFile: the view shown.
  void ShowLoadedView();

  // ---- saving ----
  // Writes the table as a view file (a crosstab when it is one, else a
  // list) and makes the path the window's file; the table's changed flags
  // are cleared. Errors reach the caller; the old file then stays.
  void SaveViewFile(const std::string& path, TFilterTable& table);
  // Save: to the window's file, else as Save As. Save As: the save dialog,
  // starting at the type last saved as in this window (and the name last
  // chosen); the native type is saved as a view file, the others are
  // exported and the window keeps its file. True when something was
  // written; SavedAsExport tells whether the last save was an export.
  bool SaveClick();
  bool SaveAsClick();
  bool SavedAsExport() const { return FSavedExport != 0; }

  // ---- commands ----
  void OpenClick();
  void NewWorkRequestClick();
  // List: the selected work request; crosstab: the cell list.
  void OpenRecordClick();
  void CrosstabClick();
  void RefreshClick();
  void ReloadClick();
  void ProjectTreeClick();
  void ChangeHistoryClick();
  void PrinterSetupClick();
  void FontClick();
  void BoldFontClick();
  void SizeColumnsClick();
  void FitWidthClick();
  // The id of the selected row (column 0), empty without rows.
  std::string SelectedID() const;

  // ---- views ----
  // Builds the crosstab from TabSource (crosstab mode); false when it
  // cannot be built (the error shown) or was cancelled (the window then
  // keeps the crosstab's title and its status bar says CancelledMessage).
  bool BuildCrosstab();
  static constexpr const char* CancelledMessage = "Cancelled. Refresh builds the crosstab.";
  // The progress window of the build under way (its Cancel stops the
  // build), null while none runs or before it shows.
  TProgressForm* BuildProgressForm() const { return FBuildProgress; }
  // Fits title, grid and window after opening, refreshes, font and size changes.
  void Relayout();
  // While a list opens, the status bar tells how long its view has been
  // read, every ReadingTick milliseconds of a long statement (tests: 0, and
  // OnReadingTick called each time).
  static inline int ReadingTick = 250;
  static inline std::function<void(TCrossTabForm&)> OnReadingTick;
  // Window message 6: the change poll's ids applied to the view.
  void ApplyChangedRequests();
  // The status panel, the counts and New Work Request's state.
  void SetButtons();
  // The view's title without the section name at its end.
  std::string ViewTitle() const;
  // Shows only the default list columns in the table (the last list layout
  // applied, else the program's defaults), the id first.
  void ApplyDefaultColumns(TFilterTable& table);

 protected:
  explicit TCrossTabForm(bool listMode);
  bool FormMessage(TFormMessageEvent& message) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildToolPanel();
  void RemoveModeCommands();
  void EnableLaterCommands();
  void PrepareTables();
  void LoadSettings();
  void SaveSettings();
  void TabSourceOpened();
  void UpdateCaption();
  void ApplyTitleFont();
  void TitlePanelChange();
  void PopupShowing();
  void FollowSelection();
  void ShowWindow();
  void SetButtonDown(QWidget* button, bool down);
  void SaveDefaultColumns();
  void ShowDataProperties(int page);
  void RunDetail(int mode, bool allRecords);
  // The report over the view: shown, or printed at once.
  void OpenReport(QWidget* button, bool show);
  void ResetView();
  // The crosstab's progress handler: false once Cancel was clicked.
  bool BuildProgress(int64_t read, int64_t expected);
  void EndBuildProgress();
  // Binds the grid to the table; a shown grid loads its page at once.
  void BindGrid(TFilterTable* table);
  friend TCrossTabForm* CreateCrossTabForm();

  bool FListMode;
  std::string FSection;
  std::string FFileName;
  // The save dialog's type and file last saved as, and the export the last
  // save wrote (0: the view file).
  int FSaveType = 0;
  std::string FSavedAs;
  int FSavedExport = 0;
  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve the source table
  std::unique_ptr<TFilterTable> FTabSource;
  std::unique_ptr<TFilterTable> FLookupTable;
  std::unique_ptr<TTable> FTabChange;
  std::unique_ptr<TCrosstab> FCrosstab;
  std::unique_ptr<TStringList> FRecordSetNames;
  std::unique_ptr<TStringList> FDefaultColumns;
  bool FDefaultColumnsRead = false;

  TFilterDBGrid* FGrid = nullptr;
  TTitleFrame* FTitlePanel = nullptr;
  TKestroStatusPanel* FStatusPanel = nullptr;
  TButtonPanel* FToolPanel = nullptr;
  QMenu* FPopupOpen = nullptr;

  bool FBusy = false;
  bool FRelayout = false;
  bool FOpenedFromFile = false;
  bool FPolling = false;
  bool FBuilding = false;
  bool FPortrait = true;
  bool FFitWidth = true;
  bool FFirstShow = true;
  bool FClosing = false;
  bool FPageLoaded = false;   // the grid loaded its page when it was bound
  bool FCancelBuild = false;  // set by the build's Cancel
  TProgressForm* FBuildProgress = nullptr;
  int FMessagesHandled = 0;
};

// A list window: a TCrossTabForm in list mode.
class TListViewForm : public TCrossTabForm {
  Q_OBJECT
 public:
  TListViewForm();
};

// A new window (hourglass meanwhile), not yet shown; it is freed when it
// closes.
TListViewForm* CreateListViewForm();
TCrossTabForm* CreateCrossTabForm();

// ---- view files ----
// Writes the table as a view file: a crosstab's definition when it is one,
// else the list view without a prefix (every part). The text is made in
// memory and put in place atomically; errors reach the caller and leave the
// old file.
void WriteViewFile(const std::string& path, TFilterTable& table);
// The save dialog of a view window: its types (filter, extension, ExportView
// index), starting at the type last saved as and proposing the name last
// chosen (else the window's file) with that type's extension.
struct TViewSaveType {
  const char* Filter;
  const char* Extension;
  int ExportIndex;
};
TFileDialogRequest ViewSaveRequest(const std::string& caption, const TViewSaveType* types, size_t count, int lastType,
                                   const std::string& lastPath);
// A changed view window being closed whose save went to an export (CSV,
// text, RTF, HTML): the export keeps the rows, not the view's layout. Says
// so ("Changes Not Saved"); the window stays open until the view is saved
// in its own file or its changes are given up.
void TellExportKeepsNoLayout(const std::string& kind, const std::string& extension, int exportIndex,
                             const std::string& path);
// The table a view file may show: the work requests or a lookup table (not
// People), case aside.
bool IsViewFileTable(const std::string& tableName);
// The kind of a view file: a report when the file's extension is ".pkr"
// (any case); else a chart when section Chart has ChartType and ByRows, a
// crosstab when section Crosstab has RowField and ColField, otherwise a list.
TViewFileKind RecogniseViewFile(const std::string& path, TIniMemo& memo);
// The file chooser of every kind of view file: it starts on all view files
// (".pkl", ".pkx", ".pkc", ".pkr"), then offers the kind's own type and the
// others; a name typed without an extension gets the kind's. The chosen file
// opens in its window. The button is held down while the dialog is open.
// The window opened, or null.
QWidget* OpenViewFile(QWidget* button, int kind);
// Opens a chosen file in the window of its kind. Files that cannot be read,
// that are too large, corrupt or name a table no view file may show are
// refused with "Cannot Open File"; nothing is written. The window opened,
// or null.
QWidget* OpenViewFilePath(const std::string& path);
// The largest view file read (bytes).
inline constexpr long long MaxViewFileSize = 4 * 1024 * 1024;

// ---- program hook-up ----
// Installs the view-file opener into the client (OpenViewFileHook); the
// view windows' start-up (InstallViewWindows) calls it.
void InstallListWindows();
// Removes the plain arguments that name view files (".pkl", ".pkx", ".pkc",
// ".pkr", any case) from a command line (index 0 the program) and gives them.
std::vector<std::string> TakeViewFileArguments(std::vector<std::string>& params);
// Opens the files once the event loop runs (after the main window shows).
void OpenViewFilesLater(const std::vector<std::string>& files);
// The program block's main window (the main window of the view tabs), which
// then opens the view files given on the command line.
std::function<QWidget*(TSplashForm& session)> MainWindowOpeningViewFiles(std::vector<std::string> files);
