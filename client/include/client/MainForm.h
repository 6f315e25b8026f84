// The main window of the desktop client, TQixForm: the logged-in user's
// named view tabs over the work requests. Each tab holds one saved view of
// the work-request table (TVeskTabList); the window shows the current tab's
// title (editable in place), a paged filter grid over its table, a tool
// panel and a status panel with the record set and counts.
//
// Tab sources, by LoginInfo.TabSource: 1 the shared default tab file
// (DefaultTabFile), 2 the person's private memo People._Profile_Info, 3 the
// person's own file (LoginInfo.ProfileFile, else the default file). A source
// that is missing, empty or unreadable is warned about and replaced by the
// default file, then by one tab "My Work" over the work-request table.
//
// Saving never harms the tabs stored before: a tab file is written under a
// temporary name in its folder and renamed over the old file only after the
// person was found and every view was written; the memo is changed inside
// the person's row edit and posted only when complete.
//
// The window takes part in the window messages as the Main kind (codes 0 to
// 7 and 11); code 6 applies the change poll's ids to every open tab and sets
// ChangedIDs->MainHandled. Closing asks to save changed tabs (not while the
// session is ending), offers the backup reminder to a user with the "Edit
// Tables" right when it is due (never on an SQL server) and ends the session.
//
// Per-user settings (AppInfo.Registry), read at creation and written when
// the window is destroyed: section "KestroView" holds the placement with its
// size, the tool bar, status bar and large-button states, the grid font
// ("Grid.FontName" and its siblings), the grid options "RowLines",
// "ColLines", "FixedCol", "SizeColumns" and "FitPage" (default 1); section
// "Tabs.Style" the tab style. The key names of section "Log:DefaultColumns",
// when it exists, are the default columns of a new view (SaveDefaultColumns
// writes them). At the first showing the Read Me window (when its version is
// new) and the Welcome window ([Settings] ShowIntro) are offered.
#pragma once

#include "client/AppUtilsFinder.h"
#include "client/ClientHost.h"
#include "controls/VeskForm.h"
#include "data/Globals.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class TButtonPanel;
class TFilterDBGrid;
class TFilterTable;
class TKestroStatusPanel;
class TMyAppUtils;
class TNewTabForm;
class TQuickSortFilter;
class TSpeedBtn;
class TStringList;
class TTable;
class TTitleFrame;
class TVeskTabControl;
class TVeskTabList;

// The tabs or a view changed since they were loaded or saved.
extern bool TabsNeedSaving;
// The current tab's table (the shared work-request table while the main
// window is created); null while no tab is selected.
extern TFilterTable* CurrentViewTable;

class TQixForm : public TVeskForm {
  Q_OBJECT
 public:
  // Builds the window over the session's shared work-request table (opened
  // here when closed; a table that cannot be opened raises), loads the tabs
  // of the logged-in user (ReloadTabs) and runs the first showing's steps, so
  // the window is Ready when the constructor returns. Registers as the Main
  // window.
  explicit TQixForm(TFilterTable* tabLog);
  ~TQixForm() override;

  // ---- parts ----
  TVeskTabControl* NoteBook() const { return FNoteBook; }
  TVeskTabList& TabList() const { return *FTabList; }
  TTitleFrame* TitlePanel() const { return FTitlePanel; }
  TFilterDBGrid* Grid() const { return FGrid; }
  TButtonPanel* ToolButtons() const { return FToolPanel; }
  TKestroStatusPanel* StatusPanel() const { return FStatusPanel; }
  QLabel* UserLabel() const { return FUserLabel; }
  // A tool button by object name ("NewButton", "ViewButton", "RefreshButton",
  // "FirstButton", "PriorPageButton", "PriorButton", "NextButton",
  // "NextPageButton", "LastButton"), or null.
  TSpeedBtn* ToolButton(const QString& name) const;
  // A menu command by object name ("New1", "Open1", "Refresh1", "Reload1",
  // "Login1", "Exit1", "ReloadTabs1", "SaveTabs1"), or null.
  QAction* Command(const QString& name) const;

  bool Ready() const { return FReady; }
  // Window messages handled; counted for tests.
  int MessagesHandled() const { return FMessagesHandled; }
  // The user's id and name in the status bar.
  void UpdateStatusUser();

  // ---- looks ----
  // The window's default columns of a new view: DefaultColumns, or the key
  // names of section "Log:DefaultColumns" when it exists; the shared
  // work-request table's visible fields, "_ID" first, when both are empty.
  const TStringList& DefaultColumnList() const { return *FDefaultColumns; }
  // Every other tab and the shared work-request table take the current
  // view's field layout; the visible fields' display widths are written to
  // section "Log:DefaultColumns" (erased first).
  void SaveDefaultColumns();
  // "Fit Width": while on, the window's client width follows the grid's full
  // width (ApplyFitWidth after every tab change, reload and refresh).
  bool FitWidth() const { return FFitWidth; }
  void SetFitWidth(bool on);
  void ApplyFitWidth();
  // The title panel takes the grid's font two points larger, bold below 11
  // points on screens of 100 dpi or more, else below 14; its height follows.
  void ApplyTitleFont();
  static bool TitleFontBold(int pointSize, int dpi) { return pointSize < (dpi >= 100 ? 11 : 14); }
  // Places the tab strip by the tab style: above, left of, right of or below
  // the title and the grid.
  void ArrangeTabs();

  // ---- tabs ----
  // Reloads the tabs from the user's tab source with its fallbacks, then
  // selects tab 0 (once Ready). Never fails: the last fallback is "My Work".
  void ReloadTabs();
  // Reads the tabs of one source: a file, or with an empty name the
  // person's memo (tab source 2). A missing file warns "Cannot find tab
  // settings file."; a file or memo without a readable tab warns "Corrupt
  // tab settings file."; both give false and keep no tabs of it. A private
  // source with a blank memo reads the person's file or the default file
  // and sets TabsNeedSaving.
  bool LoadTabSettings(const std::string& fileName);
  // Makes tab i current: title, caption, its table opened (or refreshed) and
  // shown in the grid. Nested calls are ignored.
  void SelectTab(int index);
  int CurrentTab() const;
  // What RefreshView does with the current tab's view.
  enum TRefreshKind {
    rvSortFilter = 1,   // re-sorted and re-filtered
    rvReload = 2,       // the view applied again, shown from its first record
    rvRedraw = 3,       // the page redrawn from its first record
  };
  // Only once Ready.
  void RefreshView(TRefreshKind kind);
  // Window message 6: the change poll's ids applied to every open tab.
  void ApplyChangedRequests();
  // Another program changed the shared work-request table (the engine's
  // change watch): the shared table and every tab table take the present as
  // their change time, and the other windows get message code 10.
  void TableChangedCallBack();
  // Asks "Confirm Save Tab Settings" when tabs or views changed: mrYes (saved
  // with SaveTabs), mrNo, mrCancel; 0 when there is nothing to ask (also for
  // the shared default file, which is never written from here).
  int AskSaveTabs();
  // What AskSaveTabs would ask, and where its Yes would save, without asking.
  TUnsavedTabs UnsavedTabs() const;
  // The tabs as tab-settings text (every view written).
  std::string TabSettingsText();
  // Saves the tabs: with a file to that file; without, to the user's source
  // (1 becomes 2, the private memo; 3 the own file; none: nothing). Failures
  // show "Cannot Save Tab Settings" and leave what was stored. True when
  // saved; with markSaved TabsNeedSaving and the views' changed flags clear.
  bool SaveTabs(const std::string& fileName, bool markSaved);
  // The save of a tab file for the host (the options window): as SaveTabs
  // with the file, but errors reach the caller.
  void SaveTabsToFile(const std::string& fileName);
  // Field labels and display widths of every tab from the shared table.
  void CopyDisplayWidths();
  // Any tab's view changed (sorts, filters, title).
  bool TabsModified() const;

  // ---- commands ----
  // The id of the selected grid row (its first column), empty without rows.
  std::string SelectedID() const;
  void NewRequestClick();
  void OpenRequestClick();
  void RefreshClick();
  void ReloadClick();
  void Login1Click();
  void ExitClick();
  // A grid click: an open, visible work-request window that is not the
  // active one moves to the clicked request without being shown, unless it
  // is entering a new request or this window is busy with its tabs. Without
  // moveWorkRequest only the tree and history windows follow (a new log-in:
  // the work-request window keeps its request and what is typed there).
  void UpdateDetail(bool moveWorkRequest = true);
  void ReloadTabsClick();
  void SaveTabsClick();

  // ---- menus, tool buttons, pop-up, grid events (MainFormCommands.cpp) ----
  // The grid's pop-up menu. As it opens, Open, View Detail and Print name
  // the selected request ("Open 12..."); without records they read "Open...",
  // "View Detail..." and "Print..." and are disabled.
  QMenu* GridPopup() const { return FPopupOpen; }
  void PopupShowing();
  // The tab commands by the user's rights (as the File or Tabs menu or the
  // pop-up opens): New Tab, Reload Tabs and Modify Tab with any right, Delete
  // Tab only then and with more than one tab; the maintenance commands with
  // them.
  void EnableTabCommands();
  // The commands that open view windows follow what the view services
  // provide (List, Crosstab, Report, Chart, Data Properties, Find) and Open...
  // the view-file opener; the format marks and the Size button follow the
  // grid. Runs with every status update.
  void EnableViewCommands();
  // The orientation chosen in Printer Setup..., passed to the reports.
  bool Portrait() const { return FPortrait; }
  // The selected request's detail: mode 0 shown (View Detail...), 1 printed
  // (Print Work Request); nothing without a selected row.
  void ViewDetailClick(int mode);
  // Every request of the view in the detail view (View All Detail...), or
  // mailed (Send...).
  void ViewAllDetailClick();
  void SendClick();
  // The title of the current tab's view; the tab's name for a view without
  // one (the caption and subject of its documents).
  std::string CurrentViewTitle() const;
  void OpenFileClick();
  // The view saved as a list file or exported (CSV, text, RTF, HTML) by the
  // file type; true when something was written.
  bool SaveAsClick();
  void PrinterSetupClick();
  // The current view's default report: printed at once, or shown (Report...).
  void PrintReportClick();
  void ReportClick();
  void ListClick();
  void CrosstabClick();
  void ChartClick();
  void NewWindowClick();
  void FindClick();
  // The selected request's relationship tree and change history; nothing
  // without a selected request.
  void ProjectTreeClick();
  void ChangeHistoryClick();
  // The Data Properties window on the current view at page 0 sorts, 1
  // filters, 2 columns, 3 records.
  void DataPropertiesClick(int page);
  void RulesClick();
  void PeopleClick();
  void TablesClick();
  void FontClick();
  void BoldFontClick();
  void SizeColumnsClick();
  void FitWidthClick();

  // ---- tab commands, header sort/filter menu, scans (MainFormTabs.cpp) ----
  // Tabs > New Tab..., Modify Tab..., Delete Tab..., Set Title (also the
  // pop-up's tab items).
  void NewTabClick();
  void ModifyTabClick();
  void DeleteTabClick();
  void SetTitleClick();
  // Tabs > Tab Display...: the strip's style dialog; the strip is placed
  // again by its new position.
  void TabDisplayClick();
  // The Tabs menu's items: New Tab..., Modify Tab..., Delete Tab... and Set
  // Title before Reload Tabs, Tab Display... before Save Tab Settings (also
  // when those two are added after this call).
  void BuildTabItems(QMenu* tabs);
  // Runs the tab dialog for a new tab (modifyIndex -1) or for a change of tab
  // modifyIndex, and builds the tab it describes at the chosen place: its
  // view a copy of the current tab, a saved list view (of the work requests
  // only), or a record set for the logged-in user over the changed tab's
  // view or a plain one. A changed tab's old entry goes; the new tab is
  // selected, titled with the description (an empty one starts the title
  // edit). Returns the dialog's result; Cancel changes nothing, and so does a
  // list file that cannot be read (its message shown).
  int ApplyTabDialog(TNewTabForm& dialog, int modifyIndex);
  // The header sort/filter menu of the main grid (made on first use).
  TQuickSortFilter* QuickSortFilt() const;

 protected:
  bool FormMessage(TFormMessageEvent& message) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // A press on the window's free area (panels, not controls) moves the
  // window as its caption does; a resize renews the status bar's user text.
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildToolPanel();
  TSpeedBtn* MakeToolButton(const char* name, const char* caption, const char* hint);
  // Tool buttons left lit by a window their command opened, with the mouse
  // elsewhere now, go dark (after each command and on every activation
  // change).
  void ClearStaleButtonHighlights();
  void TabListCreateTable(TFilterTable& table);
  void FirstShow();
  void PrepareTab(int index);
  void UpdateCaption(int index);
  void UpdateStatus();
  void UpdateTabHints();
  void TitlePanelChange();
  void ApplyLogin();
  // The first showing's offers: the Read Me and Welcome windows.
  void ShowStartupWindows();
  void LoadSettings();
  void SaveSettings();
  void LoadDefaultColumns();
  void AddDefaultTab();
  void DetachGrid();
  // The person's active People row located (People opened); null when the
  // user is not found.
  TTable* LocatePerson();
  void SaveTabsToMemo(TTable& people, int source);
  void MarkSaved();

  // ---- menus, tool buttons, pop-up, grid events (MainFormCommands.cpp) ----
  void BuildPopupMenu();
  // Before the grid draws its page: the header pictures of the discussion,
  // overdue and flag columns.
  void AddHeaderImages();
  // The check marks of the Format menu and the pop-up, and the Size button.
  void SyncFormatMarks();
  QMenu* FPopupOpen = nullptr;
  QMenu* FPopupFields = nullptr;
  bool FPortrait = true;
  // Save As starts at the type and in the file last saved as.
  int FSaveType = 0;
  std::string FSavedAs;

  // ---- tab commands, header sort/filter menu, scans (MainFormTabs.cpp) ----
  // A tab table's scans keep the window in the working state.
  void WatchScans(TFilterTable& table);
  // The main grid's header: a right-click opens the sort/filter menu.
  void WatchGridHeader();
  // The stop points of /Halt: the program ends here when HaltPoint is point.
  void HaltAt(int point);
  // The site's default display widths of the work-request fields (section
  // "<table>:DefaultWidths" of the shared settings) on the shared table.
  void ApplyDefaultWidths();
  // Builds a new tab's view from the dialog's source into table (current:
  // the current tab's table; modified: the changed tab's); false (the
  // message shown) when a list file cannot give one.
  bool MakeTabView(TNewTabForm& dialog, TFilterTable& table, TFilterTable* current, TFilterTable* modified);

  // Utilities for the logged-in user, with the program's lookup tables (a
  // named target's delivery date).
  std::unique_ptr<TMyAppUtils> NewUtils() const;

  TFilterTable* FTabLog;
  // The window's calculated fields and person ranges of the tab tables, for
  // the logged-in user.
  std::unique_ptr<TMyAppUtils> FUtils;
  TWindowAppUtils FUtilsEntry;   // FUtils serve the tab tables and the session's
  // The tab tables whose left-out conditions were told since they opened
  // (before FTabList: a table leaving the list takes its entry out).
  std::set<const TDataSet*> FLeftOutTold;
  std::unique_ptr<TVeskTabList> FTabList;
  TVeskTabControl* FNoteBook = nullptr;
  QWidget* FTabFrame = nullptr;
  QWidget* FPage = nullptr;
  TTitleFrame* FTitlePanel = nullptr;
  TFilterDBGrid* FGrid = nullptr;
  TButtonPanel* FToolPanel = nullptr;
  TKestroStatusPanel* FStatusPanel = nullptr;
  QLabel* FUserLabel = nullptr;
  std::unique_ptr<TStringList> FRecordSetNames;
  std::unique_ptr<TStringList> FDefaultColumns;
  loginInformation FLastLogin;
  std::string FLastShownID;   // the request the work-request window last followed to
  std::unique_ptr<TTable> FChangeTable;
  bool FReady = false;
  bool FClosing = false;
  bool FSelecting = false;
  bool FRefreshing = false;
  bool FApplying = false;
  bool FRebuilding = false;
  bool FFitWidth = true;
  bool FFitting = false;
  bool FStartupShown = false;
  int FMessagesHandled = 0;
};

// The program became the active application: once the main window is ready,
// a hidden active window (or none) gives way to the main window, which is
// shown; the active window then takes the focus. Errors are ignored.
void AppActivate();
