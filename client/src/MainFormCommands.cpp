// The main window's commands: its menus, tool buttons, pop-up menu and grid
// events, acting on the current view or on the request of the selected row.
//
// Commands that open view windows reach them through the view services; a
// window the services do not provide leaves its commands disabled. The
// relationship tree and the change history follow only a selected request:
// without one they do nothing.
#include "client/CommandNames.h"
#include "client/MainForm.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/ChangeInfo.h"
#include "client/EditUtils.h"
#include "client/ProbForm.h"
#include "client/RelationTree.h"
#include "client/RulesForm.h"
#include "client/StandardMenus.h"
#include "client/ViewServices.h"
#include "client/MemoViewer.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/FilterGrid.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/RequestPictures.h"
#include "controls/SmallControls.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/VeskPerm.h"
#include "data/VeskTabList.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "requests/WorkData.h"

#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

namespace {

// The object names of the commands that are looked up again.
const char* const cmOpenRequest = "Open1";
// A name is given to an item in BuildMenus and looked up again through Command, so both sides must
// use the same constant. A name that is not found gives null, which the enabling and marking code
// skips without a message.
const char* const cmOpenFile = "OpenFile1";
const char* const cmSaveAs = "SaveAs1";
const char* const cmPrintRequest = "PrintWorkRequest1";
const char* const cmFont = "Font1";
const char* const cmRowLines = "RowLines1";
const char* const cmColumnLines = "ColumnLines1";
const char* const cmSizeColumns = "SizeColumns1";
const char* const cmFitWidth = "FitWidth1";
const char* const cmList = "List1";
const char* const cmCrosstab = "Crosstab1";
const char* const cmChart = "Chart1";
const char* const cmNewWindow = "NewWindow1";
const char* const cmFind = "Find1";
const char* const cmProjectTree = "ProjectTree1";
const char* const cmChangeHistory = "ChangeHistory1";
const char* const cmSort = "Sort1";
const char* const cmFilter = "Filter1";
const char* const cmColumns = "Columns1";
const char* const cmRecords = "Records1";
// The pop-up menu has its own actions beside those of the menu bar, under names of their own.
// State shown on both, such as the Fit Width mark, therefore has to be set once for cmFitWidth and
// once for pmFitWidth.
const char* const pmOpen = "Open2";
const char* const pmDataProperties = "DataProperties2";
const char* const pmFitWidth = "FitWidth2";
// Tool buttons are looked up through ToolButton, not Command. EnableViewCommands takes these names
// mixed with menu names in one list.
const char* const btOpen = "OpenButton";
const char* const btSize = "SizeButton";
const char* const btList = "ListButton";
const char* const btCrosstab = "CrosstabButton";
const char* const btChart = "ChartButton";
const char* const btFind = "FindButton";
const char* const btProject = "ProjectButton";
const char* const btSort = "SortButton";
const char* const btFilter = "FilterButton";
const char* const btCols = "ColsButton";
const char* const btRecs = "RecsButton";
const char* const btPeople = "PeopleButton";
const char* const btTables = "TablesButton";

// The save dialog's file types in filter order (the filter index counts
// from 1): the list file first.
struct TSaveType {
  const char* Filter;
  // Kept with its leading dot, because SaveAsClick appends it directly to a base name.
  const char* Extension;
};
// The order is a contract: SaveAsClick remembers a type by its position here, counted from 0, and
// passes that position plus 1 to ExportView. CSV is position 1 and export type 2, so moving a row
// changes the format that gets written.
const TSaveType SaveTypes[] = {
    {"Lists (*.pkl)", ".pkl"},
    {"CSV (Comma Separated Values) Files (*.csv)", ".csv"},
    {"Text Files (*.txt)", ".txt"},
    {"RTF Files (*.rtf)", ".rtf"},
    {"HTML Files (*.htm *.html)", ".htm"},
};

}   // namespace

// ---- menus ----------------------------------------------------------------------------

void TQixForm::BuildMenus() {
  // The tool panel and the grid must exist before this runs: the Large Buttons item is handed to
  // FToolPanel, and the grid's BeforeDisplay signal is connected at the end.
  QMenuBar* bar = menuBar();
  // Every item: the hint's short part as its tool tip, the long part as its
  // status tip; its handler runs guarded.
  auto add = [](QMenu* menu, const char* name, const QString& text, const QString& hint,
                std::function<void()> handler) {
    QAction* action = AddNamedItem(menu, name, text, hint, std::move(handler));
    action->setToolTip(GetShortHint(hint));
    return action;
  };
  // Returns the action so that it can wrap an add call. Qt flips the mark of a checkable action on
  // each click before the handler runs; SizeColumnsClick, FitWidthClick and BoldFontClick then set
  // it again from the real setting, so mark and setting cannot drift apart.
  auto check = [](QAction* action) {
    action->setCheckable(true);
    return action;
  };

  QMenu* file = AddNamedMenu(bar, "File1", "&File", "Create, open, save, print, log in, or exit Kestro");
  add(file, cmNew, "&New Work Request...", "New Work Request|Creates a new Work Request",
      [this] { NewRequestClick(); });
  add(file, cmOpenRequest, "&Open Work Request...", "Open Work Request|Opens the current Work Request",
      [this] { OpenRequestClick(); });
  add(file, cmViewDetail, "View &Detail...", "Open Detail|Shows the Work Request detail information",
      [this] { ViewDetailClick(0); });
  add(file, cmViewAll, "View All Deta&il...", "Shows the detail for all the Work Requests",
      [this] { ViewAllDetailClick(); });
  file->addSeparator();
  add(file, cmOpenFile, "Op&en...", "Open File|Opens a List, Crosstab, Chart, or Report file",
      [this] { OpenFileClick(); });
  add(file, cmSaveAs, "Save &As...", "Save List As|Save to a List, CSV (Comma delimited), or HTML file",
      [this] { SaveAsClick(); });
  file->addSeparator();
  add(file, "PrinterSetup1", "P&rinter Setup...", "Setup Printer|Selects printer and printer options",
      [this] { PrinterSetupClick(); });
  add(file, cmPrintRequest, "Print &Work Request", "Print|Prints the Work Request", [this] { ViewDetailClick(1); });
  add(file, cmPrint, "&Print Default Report", "Print|Prints a Report of the current view",
      [this] { PrintReportClick(); });
  add(file, cmSend, "&Send...", "Mail Document|Sends this information to mail recipient(s)", [this] { SendClick(); });
  file->addSeparator();
  add(file, "Login1", "&Log In...", "Log in as another user", [this] { Login1Click(); });
  add(file, "Exit1", "E&xit", "Exits this application", [this] { ExitClick(); });
  // EnableTabCommands also ends in EnableMaintenanceCommands, so the user's rights are read afresh
  // whenever the File menu opens, for instance after a new log in.
  connect(file, &QMenu::aboutToShow, this, [this] { EnableTabCommands(); });

  QMenu* view = AddNamedMenu(bar, "View1", "&View", "Change display options");
  // Toolbar and Status Bar are wired by the window set-up.
  QAction* toolBar = view->addAction("&Toolbar");
  toolBar->setObjectName(cmToolBar);
  QAction* statusBar = view->addAction("&Status Bar");
  statusBar->setObjectName(cmStatusBar);
  QAction* large = view->addAction("&Large Buttons");
  large->setObjectName(cmLargeButtons);
  // The panel receives the action itself; no handler is connected to this item here.
  FToolPanel->SetBigButtonMenuItem(large);
  view->addSeparator();
  add(view, "Refresh1", "&Refresh", "Refresh|Refreshes the current view", [this] {
    RefreshClick();
  })->setShortcut(QKeySequence(Qt::Key_F5));
  add(view, "Reload1", "Rel&oad", "Reload|Rereads all data and refreshes the current view", [this] { ReloadClick(); });

  QMenu* format = AddNamedMenu(bar, "Format1", "F&ormat", "Format data display settings");
  add(format, cmFont, "&Font...", "Changes appearence of the characters", [this] { FontClick(); });
  check(add(format, cmBoldFont, "&Bold Font", "Sets bold or regular characters", [this] { BoldFontClick(); }));
  format->addSeparator();
  // ToggleGridOption is told which lines to switch by its last argument: 1 for the row lines here,
  // 0 for the column lines below.
  check(add(format, cmRowLines, "&Row Lines", "Shows or hides the horizontal lines", [this] {
    ToggleGridOption(Command(cmRowLines), *FGrid, 1);
    FGrid->RefreshGrid();
  }));
  // Unlike the row lines, this also calls ApplyFitWidth, since vertical lines bear on the grid's
  // width and horizontal ones do not. The refresh comes first so that the fit follows the redrawn
  // grid.
  check(add(format, cmColumnLines, "&Column Lines", "Shows or hides the vertical lines", [this] {
    ToggleGridOption(Command(cmColumnLines), *FGrid, 0);
    FGrid->RefreshGrid();
    ApplyFitWidth();
  }));
  check(add(format, cmSizeColumns, "&Autosize Columns", "Autosize Columns|Sets autosize or standard column widths",
            [this] { SizeColumnsClick(); }));
  check(add(format, cmFitWidth, "Fit &Width", "Enables or disables automatic window sizing",
            [this] { FitWidthClick(); }));
  // The same settings can be changed from the pop-up menu, the Size button or the font dialog, so
  // the marks are read from their source just before the menu is seen.
  connect(format, &QMenu::aboutToShow, this, [this] { SyncFormatMarks(); });

  QMenu* tabs =
      AddNamedMenu(bar, "Tabs1", "Ta&bs", "Added and remove tabs, refresh tabs, and change the tab display style");
  // Menu items stand in the order they are added, so this call puts the tab items above Reload and
  // Save.
  BuildTabItems(tabs);
  add(tabs, cmReloadTabs, "&Reload Tabs", "Resets the tabs settings", [this] { ReloadTabsClick(); });
  QAction* save =
      add(tabs, cmSaveTabs, "&Save Tab Settings", "Saves the current tabs settings", [this] { SaveTabsClick(); });
  connect(tabs, &QMenu::aboutToShow, this, [this, save] {
    // The general enabling runs first, so that the rule for Save on the next line has the last
    // word: Save depends on there being tab changes to keep, either flagged in TabsNeedSaving or
    // found by TabsModified.
    EnableTabCommands();
    save->setEnabled(TabsNeedSaving || TabsModified());
  });

  QMenu* tools = AddNamedMenu(bar, "Tools1", "&Tools", "Open List, Crosstab, or Report from the current list");
  add(tools, cmList, "&List...", "Open List|Opens a List using the current tab", [this] { ListClick(); });
  add(tools, cmCrosstab, "&Crosstab...", "Open Crosstab|Calculates summary data for trend analysis",
      [this] { CrosstabClick(); });
  add(tools, cmReport, "&Report...", "Open Report|Open a Report from the current view", [this] { ReportClick(); });
  add(tools, cmChart, "Ch&art...", "Open Chart|Charts summary data for trend analysis", [this] { ChartClick(); });
  tools->addSeparator();
  add(tools, cmNewWindow, "&New Work Request Window...", "Opens another Work Request window",
      [this] { NewWindowClick(); });
  tools->addSeparator();
  add(tools, cmFind, "&Find...", "Find|Shows all matching records", [this] {
    FindClick();
  })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  add(tools, cmProjectTree, "&Project Tree...", "Open Project Tree|Opens tree view of related work requests",
      [this] { ProjectTreeClick(); });
  add(tools, cmChangeHistory, "Change &History...", "Open History|Shows the history of edits made to the work request",
      [this] { ChangeHistoryClick(); });

  QMenu* data = AddNamedMenu(bar, "Data1", "&Data", "Change included items, order, or appearence of the data");
  // The number is the page DataPropertiesClick opens: 0 sort, 1 filter, 2 columns, 3 records. The
  // tool buttons use the same numbers, and the pop-up's Data Properties item opens page 0.
  add(data, cmSort, "&Sort...", "Sort|Modifies the order of the items by sorting", [this] { DataPropertiesClick(0); });
  add(data, cmFilter, "&Filter...", "Filter|Modifies the number of items by filtering",
      [this] { DataPropertiesClick(1); });
  add(data, cmColumns, "&Columns...", "Columns|Modifies the set of columns and their positions",
      [this] { DataPropertiesClick(2); });
  add(data, cmRecords, "&Records...", "Records|Selects the initial set of items before filters are applied",
      [this] { DataPropertiesClick(3); });

  // The shared menu services fill these (the Admin menu's Rules item is
  // bound to this window's Rules command once they have).
  AddNamedMenu(bar, "Admin1", "&Admin", "Set up field values, field rules, and register users.");
  AddNamedMenu(bar, "Window", "&Window", "Open the selected window");
  AddNamedMenu(bar, "Help1", "&Help", "Displays information about Kestro");

  BuildPopupMenu();
  // The pictures wait for the grid's signal because AddHeaderImages needs an active table to see
  // which fields the view has, and none need be open while the menus are being built.
  connect(FGrid, &TFilterDBGrid::BeforeDisplay, this, [this] { AddHeaderImages(); });
}

// The items call the same methods as their counterparts in the menu bar, so behaviour is changed
// in one place. Only texts, marks and enabled states are separate, and PopupShowing brings those
// up to date.
void TQixForm::BuildPopupMenu() {
  // The window is the parent, so Qt deletes the menu together with it.
  FPopupOpen = new QMenu(this);
  FPopupOpen->setObjectName("PopupOpen");
  auto add = [this](const char* name, const QString& text, const QString& hint, std::function<void()> handler) {
    QAction* action = AddNamedItem(FPopupOpen, name, text, hint, std::move(handler));
    action->setToolTip(GetShortHint(hint));
    return action;
  };
  add(pmOpen, "Open...", "Opens the current Work Request", [this] { OpenRequestClick(); });
  add(pmViewDetail, "View Detail...", "Open Detail|Shows the Work Request detail information",
      [this] { ViewDetailClick(0); });
  add(pmPrint, "Print...", "Print|Prints the Work Request", [this] { ViewDetailClick(1); });
  FPopupOpen->addSeparator();
  add(pmViewAll, "View All Detail...", "Shows the detail for all the Work Requests", [this] { ViewAllDetailClick(); });
  add(pmDataProperties, "Data Properties...", "Sort|Modifies the order of the items by sorting",
      [this] { DataPropertiesClick(0); });
  FPopupOpen->addSeparator();
  add(pmNewTab, "New Tab...", "Adds a new tab to the window", [this] { NewTabClick(); });
  add(pmModifyTab, "Modify Tab...", "Changes the tab name or description", [this] { ModifyTabClick(); });
  add(pmDeleteTab, "Delete Tab...", "Deletes the tab", [this] { DeleteTabClick(); });
  FPopupOpen->addSeparator();
  // The mark is not set here: PopupShowing reaches SyncFormatMarks through EnableViewCommands each
  // time the menu opens.
  add(pmBoldFont, "Bold Font", "Sets bold or regular characters", [this] { BoldFontClick(); })->setCheckable(true);
  add(pmFitWidth, "Fit Width", "Enables or disables automatic window sizing", [this] {
    FitWidthClick();
  })->setCheckable(true);
  connect(FPopupOpen, &QMenu::aboutToShow, this, [this] { PopupShowing(); });
  FGrid->SetPopupMenu(FPopupOpen);

  // The lookup tables of the Tables button, filled as it opens.
  FPopupFields = new QMenu(this);
  FPopupFields->setObjectName("PopupFields");
  connect(FPopupFields, &QMenu::aboutToShow, this, [this] { FillLookupTableItems(*FPopupFields, true); });
}

// ---- tool buttons -----------------------------------------------------------------------

TSpeedBtn* TQixForm::MakeToolButton(const char* name, const char* caption, const char* hint) {
  return FToolPanel->AddToolButton(name, caption, hint);
}

void TQixForm::BuildToolPanel() {
  // Each button's click runs guarded, as the menu items do.
  auto make = [this](const char* name, const char* caption, const char* hint, std::function<void()> handler) {
    TSpeedBtn* button = MakeToolButton(name, caption, hint);
    // The handler is moved into the closure because the parameter is gone by the time of the
    // click. Highlights are cleared after it has run, since a handler may open a dialog or window
    // that takes the mouse away from the button.
    button->SetOnClick([this, handler = std::move(handler)] {
      RunGuarded(handler);
      ClearStaleButtonHighlights();
    });
    return button;
  };
  make(btNew, "New", "New Work Request|Creates a new Work Request", [this] { NewRequestClick(); });
  make(btView, "View", "Open Work Request|Opens the current Work Request", [this] { OpenRequestClick(); });
  make(btDetail, "Detail", "Open Detail|Shows the Work Request detail information", [this] { ViewDetailClick(0); });
  make(btOpen, "Open", "Open File|Opens a List, Crosstab, Chart, or Report file", [this] { OpenFileClick(); });
  make(btSave, "Save", "Save List As|Save to a List, CSV (Comma delimited), or HTML file", [this] { SaveAsClick(); });
  make(btPrint, "Print", "Print|Prints a Report of the current view", [this] { PrintReportClick(); });
  make(btRefresh, "Refresh", "Refresh|Refreshes the current view", [this] { RefreshClick(); });
  // Checkable so that it can stay down while autosizing is on; SizeColumnsClick and
  // SyncFormatMarks keep it in step with the Autosize Columns item.
  make(btSize, "Size", "Autosize Columns|Sets autosize or standard column widths", [this] {
    SizeColumnsClick();
  })->setCheckable(true);
  make(btList, "List", "Open List|Opens a List using the current tab", [this] { ListClick(); });
  make(btCrosstab, "Crosstab", "Open Crosstab|Calculates summary data for trend analysis", [this] { CrosstabClick(); });
  make(btReport, "Report", "Open Report|Open a Report from the current view", [this] { ReportClick(); });
  make(btChart, "Chart", "Open Chart|Charts summary data for trend analysis", [this] { ChartClick(); });
  make(btFind, "Find", "Find|Shows all matching records", [this] { FindClick(); });
  make(btProject, "Project", "Open Project Tree|Opens tree view of related work requests",
       [this] { ProjectTreeClick(); });
  make(btSort, "Sort", "Sort|Modifies the order of the items by sorting", [this] { DataPropertiesClick(0); });
  make(btFilter, "Filter", "Filter|Modifies the number of items by filtering", [this] { DataPropertiesClick(1); });
  make(btCols, "Cols", "Columns|Modifies the set of columns and their positions", [this] { DataPropertiesClick(2); });
  make(btRecs, "Recs", "Records|Selects the initial set of items before filters are applied",
       [this] { DataPropertiesClick(3); });
  make(btRules, "Rules", "Set Up Field Rules|Modifies the database field attributes and permissions",
       [this] { RulesClick(); });
  make(btPeople, "People", "Set Up People|Set up user registrations", [this] { PeopleClick(); });
  make(btTables, "Tables", "Set Up Table|Set the values in a Lookup Table", [this] { TablesClick(); });
  // Runs parallel to GridMoves: the loop takes the name at the same index as the move, so both
  // need the same length and order. A move added there needs a name added here, or the loop reads
  // past the end.
  static const char* const moveNames[] = {"FirstButton", "PriorPageButton", "PriorButton",
                                          "NextButton",  "NextPageButton",  "LastButton"};
  for (size_t i = 0; i < GridMoves.size(); ++i) {
    const TGridMove& move = GridMoves[i];
    // Copied out of the table as a pointer to a grid method, so the closure holds the value and
    // not a reference to a loop variable.
    auto method = move.Move;
    // The grid may have no table, or a closed one, when the button is pressed; the move is then
    // left out.
    make(moveNames[i], move.Caption, move.Hint, [this, method] {
      if (FGrid->Datasource() && FGrid->Datasource()->Active()) (FGrid->*method)();
    });
  }
}

// ---- enabling ----------------------------------------------------------------------------

void TQixForm::EnableTabCommands() {
  // No permission object counts as no rights, which disables the tab commands.
  TVeskPermission* permission = ClientHost().Permission();
  const bool anyRight = permission && permission->Rights() != 0;
  // The last tab cannot be deleted: with one tab this is false whatever the rights, with two it
  // follows the rights.
  const bool canDelete = anyRight && FTabList->Count() > 1;
  for (const char* name : {cmNewTab, cmReloadTabs, cmModifyTab, pmNewTab, pmModifyTab})
    if (QAction* item = Command(name)) item->setEnabled(anyRight);
  for (const char* name : {cmDeleteTab, pmDeleteTab})
    if (QAction* item = Command(name)) item->setEnabled(canDelete);
  EnableMaintenanceCommands(this, anyRight);
}

// This runs many times, at the latest whenever the pop-up menu opens, so everything in it must
// bear repeating.
void TQixForm::EnableViewCommands() {
  // The Admin menu's Rules item comes from the shared menus: it opens the
  // rules of this window's view.
  if (QAction* rules = FindNamedAction(*this, cmRules); rules && !rules->property("MainRules").toBool()) {
    // Marks the action as already connected. Without the mark, each run would add another
    // connection, and after three runs one click would call RulesClick three times. Because the
    // search is repeated on each run, the item may also be created after the first one.
    rules->setProperty("MainRules", true);
    connect(rules, &QAction::triggered, this, [this] { RunGuarded([this] { RulesClick(); }); });
  }
  const TViewServices& views = ViewServices();
  const bool view = CurrentViewTable != nullptr;
  // Each name is tried both as a menu command and as a tool button, and a lookup that finds
  // nothing is skipped. That is why one list can hold both kinds.
  auto enable = [this](std::initializer_list<const char*> names, bool on) {
    for (const char* name : names) {
      if (QAction* item = Command(name)) item->setEnabled(on);
      if (TSpeedBtn* button = ToolButton(name)) button->setEnabled(on);
    }
  };
  enable({cmList, btList}, view && views.Provides(TViewWindow::List));
  enable({cmCrosstab, btCrosstab}, view && views.Provides(TViewWindow::Crosstab));
  // The default report's Print commands share the Report condition because PrintReportClick goes
  // through the same report service as ReportClick.
  enable({cmReport, btReport, cmPrint, btPrint}, view && views.Provides(TViewWindow::Report));
  enable({cmChart, btChart}, view && views.Provides(TViewWindow::Chart));
  enable({cmFind, btFind}, view && views.Provides(TViewWindow::QuickSearch));
  enable({cmSort, cmFilter, cmColumns, cmRecords, pmDataProperties, btSort, btFilter, btCols, btRecs},
         view && views.Provides(TViewWindow::DataProperties));
  // Opening a file needs no current view, only a hook that has been set, so this one leaves out
  // the view test.
  enable({cmOpenFile, btOpen}, bool(OpenViewFileHook));
  SyncFormatMarks();
}

// Reads the settings and changes only the marks, so it can be called at any moment. Bold, lines
// and autosizing are taken from the grid; Fit Width is the window's own and comes from FFitWidth.
void TQixForm::SyncFormatMarks() {
  SyncBoldMenuItems(FGrid, {Command(cmBoldFont), Command(pmBoldFont)});
  auto mark = [this](const char* name, bool on) {
    if (QAction* item = Command(name)) item->setChecked(on);
  };
  // The option bit is tested with a mask, and any nonzero result becomes true when passed as bool.
  mark(cmRowLines, FGrid->Options() & gridRowLines);
  mark(cmColumnLines, FGrid->Options() & gridColLines);
  mark(cmSizeColumns, FGrid->SqueezeColumns());
  mark(cmFitWidth, FFitWidth);
  mark(pmFitWidth, FFitWidth);
  if (TSpeedBtn* size = ToolButton(btSize)) size->setChecked(FGrid->SqueezeColumns());
}

void TQixForm::PopupShowing() {
  // An empty id means that no request is selected; the three items for a single request are then
  // disabled and lose their number.
  const std::string id = SelectedID();
  const bool records = !id.empty();
  const std::pair<const char*, const char*> items[] = {
      {pmOpen, "Open"}, {pmViewDetail, "View Detail"}, {pmPrint, "Print"}};
  for (const auto& [name, text] : items) {
    QAction* item = Command(name);
    if (!item) continue;
    // The text is built anew from its plain form each time, so the id of an earlier row cannot
    // linger. With request 1042 selected the item reads "View Detail 1042...", without a selection
    // "View Detail...".
    item->setText(records ? QString::fromLatin1(text) + " " + Q(id) + "..." : QString::fromLatin1(text) + "...");
    item->setEnabled(records);
  }
  EnableTabCommands();
  // Besides the view commands this refreshes the Bold Font and Fit Width marks of the pop-up,
  // through SyncFormatMarks.
  EnableViewCommands();
}

// ---- grid events -------------------------------------------------------------------------

void TQixForm::AddHeaderImages() {
  TFilterTable* table = FGrid->Datasource();
  if (!table || !table->Active()) return;
  // The pictures at the header's sizes: discussion 8 x 16, clock 18 x 16,
  // flag 13 x 15.
  struct TImage {
    const std::string& Field;
    // A function and not a finished picture, so a picture is made only for a field the view really
    // has.
    QPixmap (*Picture)();
    int Width, Height;
  };
  const TImage images[] = {
      {fldDiscuss, DiscussPicture, 8, 16}, {fldOverdue, ClockPicture, 18, 16}, {fldFlag, FlagPicture, 13, 15}};
  // A view may show any subset of these fields; a missing one gets no header picture and does not
  // stop the others.
  for (const TImage& image : images)
    if (table->FindField(image.Field))
      FGrid->AddImageButton(
          image.Picture().scaled(image.Width, image.Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
          Q(image.Field));
}

// ---- File ----------------------------------------------------------------------------------

void TQixForm::ViewDetailClick(int mode) {
  // The mode goes on to the detail view: 0 shows the detail, 1 is used by the Print items, and
  // SendClick passes 2.
  const std::string id = SelectedID();
  int64_t key = 0;
  // The parsed number serves the lookup in the shared table below, while the detail view is given
  // the id as text. A selection that does not parse ends the command here.
  if (!CurrentViewTable || !ParseRequestID(id, key)) return;
  // Only mode 0 belongs to the Detail button; printing passes null so that the button stays as it
  // is.
  TButtonDown pressed(mode == 0 ? ToolButton(btDetail) : nullptr);
  // The caption is the request's id and title as the shared table has them.
  std::string caption = id;
  // Locate has to come first, because it moves the shared table to the request and
  // GetRecordCaption reads the record the table stands on. If the table is closed or lacks the
  // request, the caption remains the bare id.
  if (FTabLog->Active() && FTabLog->Locate(fldID, {TValue(key)})) caption = GetRecordCaption(*FTabLog);
  ViewServices().RunDetailView(*CurrentViewTable, tblLog, id, mode, caption);
}

std::string TQixForm::CurrentViewTitle() const {
  // The view's own title wins; a view without one goes under the name of its tab, trimmed of
  // blanks. The callers here have already made sure that there is a current view.
  const std::string title = GetTitle(CurrentViewTable);
  if (!title.empty()) return title;
  return TrimBlanks(FTabList->GetTabName(CurrentTab()));
}

void TQixForm::ViewAllDetailClick() {
  if (!CurrentViewTable) return;
  // The empty id stands for the whole view instead of one request, and the caption is therefore
  // the view's title.
  ViewServices().RunDetailView(*CurrentViewTable, tblLog, {}, 0, CurrentViewTitle());
}

void TQixForm::SendClick() {
  if (!CurrentViewTable) return;
  ViewServices().RunDetailView(*CurrentViewTable, tblLog, {}, 2, CurrentViewTitle());
}

void TQixForm::OpenFileClick() {
  // The hook is tested again because the menu item and button are only as current as the last run
  // of EnableViewCommands.
  if (OpenViewFileHook) OpenViewFileHook(ToolButton(btOpen), 0);
}

// Returns true only once the file has been written. Without a view, on a cancelled dialog or
// export, and after an error it returns false and leaves the remembered type and path untouched.
bool TQixForm::SaveAsClick() {
  if (!CurrentViewTable) return false;
  // An edit still open in the title panel is ended first, so that it is settled before the view is
  // written out.
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  TFileDialogRequest request;
  request.Caption = "Save List As";
  // Joins the filters with ";;", the separator Qt file dialogs use, and puts none before the
  // first: "Lists (*.pkl);;CSV (Comma Separated Values) Files (*.csv);;..." and so on.
  for (size_t i = 0; i < std::size(SaveTypes); ++i)
    request.Filter += (i ? ";;" : "") + std::string(SaveTypes[i].Filter);
  for (const auto& saveType : SaveTypes) request.Extensions.push_back(saveType.Extension);
  // Where the last Save As left off: its type, its folder and name.
  request.FilterIndex = std::clamp(FSaveType, 0, int(std::size(SaveTypes)) - 1);
  // Only the last suffix is dropped before the remembered type's extension is added. A last save
  // to /lists/open.items.csv with type index 1 offers the folder /lists and the name
  // open.items.csv; on the first save folder and name stay empty.
  if (!FSavedAs.empty()) {
    const QFileInfo info(QString::fromStdString(FSavedAs));
    request.Folder = info.absolutePath().toStdString();
    request.FileName = info.completeBaseName().toStdString() + SaveTypes[request.FilterIndex].Extension;
  }
  // The dialog gives the name its type's extension before it asks about
  // replacing a file, and tells the type chosen.
  std::optional<TSaveFileChoice> chosen;
  {
    // The inner block ends with the dialog, so the button is released before the writing starts
    // and not after it.
    TButtonDown pressed(ToolButton(btSave));
    chosen = DialogService().SaveFile(request);
  }
  if (!chosen || chosen->Path.empty()) return false;
  const std::string path = chosen->Path;
  // The dialog's index counts from 0 and the export type from 1: choosing CSV gives index 1 and
  // type 2.
  const int type = chosen->FilterIndex + 1;
  try {
    // Declared inside the try block so that it is destroyed before a catch handler runs; the error
    // message is then shown without the wait cursor.
    THourglass wait;
    // The list type is written in the list window's format; the view stays
    // marked changed for the tab settings.
    const TExportResult result = ExportView(type, path, *CurrentViewTable);
    // ExportView answers exViewFile when the chosen type is the list window's own format, and the
    // view services then write the file. An exception from them lands in the same handler as one
    // from the export.
    if (result == exViewFile) ViewServices().SaveListFile(path, *CurrentViewTable);
    if (result == exCancelled) return false;
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Save List", error.what(), mtError, 0, mbOK);
    return false;
  }
  // Remembered only after success, and counted from 0 again, as the position in SaveTypes that the
  // next dialog starts from.
  FSaveType = type - 1;
  FSavedAs = path;
  return true;
}

// FPortrait is shared with the report commands, which pass it on as 1 when it is set and 2 when it
// is not.
void TQixForm::PrinterSetupClick() { ExecutePrinterSetup(FPortrait); }

void TQixForm::PrintReportClick() {
  // The same condition that enables the command in EnableViewCommands. It is repeated because the
  // view may have gone since the enabling last ran; the other view commands below do likewise.
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::Report)) return;
  // Differs from ReportClick only in the button and in the last flag, which is false here and true
  // there. A change to the other arguments belongs in both.
  ViewServices().OpenReportView(*CurrentViewTable, CurrentViewTitle(), ToolButton(btPrint), FPortrait ? 1 : 2,
                                false);
}

// ---- Tools ------------------------------------------------------------------------------

void TQixForm::ReportClick() {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::Report)) return;
  ViewServices().OpenReportView(*CurrentViewTable, CurrentViewTitle(), ToolButton(btReport), FPortrait ? 1 : 2,
                                true);
}

void TQixForm::ListClick() {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::List)) return;
  // Takes the view's title as it is, without CurrentViewTitle's fallback to the tab name, so the
  // title passed may be empty. ChartClick does the same.
  ViewServices().OpenList(*CurrentViewTable, GetTitle(CurrentViewTable), ToolButton(btList));
}

void TQixForm::CrosstabClick() {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::Crosstab)) return;
  ViewServices().OpenCrosstab(*CurrentViewTable, ToolButton(btCrosstab));
}

void TQixForm::ChartClick() {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::Chart)) return;
  ViewServices().OpenChartView(*CurrentViewTable, GetTitle(CurrentViewTable));
}

void TQixForm::NewWindowClick() {
  THourglass wait;
  NewWorkRequestWindow();
}

void TQixForm::FindClick() {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::QuickSearch)) return;
  ViewServices().ShowQuickSearch(this, *CurrentViewTable);
}

void TQixForm::ProjectTreeClick() {
  int64_t id = 0;
  // The tree is opened by number, so the selected id must parse; if it does not, the command ends
  // before the button is pressed down.
  if (!ParseRequestID(SelectedID(), id)) return;
  TButtonDown pressed(ToolButton(btProject));
  ShowRelationshipTree(id, true);
}

void TQixForm::ChangeHistoryClick() {
  int64_t id = 0;
  // The text is kept because OpenChangeHistory takes the id in that form; parsing it serves only
  // as the test that a request is selected.
  const std::string selected = SelectedID();
  if (!ParseRequestID(selected, id)) return;
  OpenChangeHistory(selected, true);
}

// ---- Data and the set-up buttons ---------------------------------------------------------

void TQixForm::DataPropertiesClick(int page) {
  if (!CurrentViewTable || !ViewServices().Provides(TViewWindow::DataProperties)) return;
  // As in SaveAsClick, an open title edit is ended before the view is handed on.
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  ViewServices().ShowDataProperties(this, windowTitle().toStdString(), *CurrentViewTable, page);
}

void TQixForm::RulesClick() {
  // Without a current view the rules are opened on the shared request table, so this command works
  // where the other view commands return. The cast gives both branches of the conditional one
  // common type.
  TDataSet* view = CurrentViewTable ? static_cast<TDataSet*>(CurrentViewTable) : FTabLog;
  ShowRulesWindow(*view, "Work Request", {}, ToolButton(btRules));
}

void TQixForm::PeopleClick() { OpenLookupWindow(tblPeople, ToolButton(btPeople), {}); }

void TQixForm::TablesClick() {
  TSpeedBtn* button = ToolButton(btTables);
  // The menu opens at the button's lower left corner: for a button 40 pixels high that is its
  // point (0, 40), turned into screen coordinates. Without the button it opens at the mouse.
  // Opening it emits aboutToShow, which fills in the tables first.
  FPopupFields->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

// ---- Format --------------------------------------------------------------------------------

void TQixForm::FontClick() {
  QFont chosen;
  // A false result leaves the grid's font and widths as they were.
  if (!ChooseFontFrom(FGrid->font(), chosen)) return;
  FGrid->setFont(chosen);
  ApplyTitleFont();
  SyncBoldMenuItems(FGrid, {Command(cmBoldFont), Command(pmBoldFont)});
  // The widths are reset only after the new font is set, since they depend on the size of its
  // characters; the redraw then shows both changes together.
  FGrid->ResetColumnWidths();
  RefreshView(rvRedraw);
}

void TQixForm::BoldFontClick() {
  // The grid's type is the window's: its font (kept with the grid font in
  // the settings) turns bold or regular, and the marks follow it.
  QFont font = FGrid->font();
  // This changes a copy of the grid's font, which has no effect until setFont hands it back.
  font.setBold(!font.bold());
  FGrid->setFont(font);
  // Both marks are set because a click flips only the item that was clicked, in the menu bar or in
  // the pop-up.
  CheckMenuItems({Command(cmBoldFont), Command(pmBoldFont)}, font.bold());
  FGrid->RefreshGrid();
  // Bold characters take more room than regular ones, so the window's fit is worked out again once
  // the grid has been refreshed.
  ApplyFitWidth();
}

void TQixForm::SizeColumnsClick() {
  // The new state is the opposite of the grid's, not of the clicked control's mark, so the menu
  // item and the button, either of which may have been clicked, lead to the same result.
  const bool on = !FGrid->SqueezeColumns();
  FGrid->SetSqueezeColumns(on);
  if (QAction* item = Command(cmSizeColumns)) item->setChecked(on);
  if (TSpeedBtn* size = ToolButton(btSize)) size->setChecked(on);
  FGrid->RefreshGrid();
  ApplyFitWidth();
}

void TQixForm::FitWidthClick() {
  SetFitWidth(!FFitWidth);
  // Reads FFitWidth after SetFitWidth has run, so the marks in the menu bar and the pop-up show
  // the setting the window now holds.
  for (const char* name : {cmFitWidth, pmFitWidth})
    if (QAction* item = Command(name)) item->setChecked(FFitWidth);
}
