// The list and crosstab window. A list window copies the view it is given
// (AssignTable) into TabSource and shows it in the grid; a crosstab window
// copies it without sorts into TabSource and builds its crosstab from there.
// Opening and building are guarded: the busy flag against a second opening,
// the Refresh button's down state against a second build, the polling guard
// against a nested change poll (which then only forgets the count and
// redraws).
#include "views/CrossTabForm.h"

#include "client/ChangeInfo.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/QuickSortFilter.h"
#include "client/RelationTree.h"
#include "client/StandardMenus.h"
#include "client/TableOpen.h"
#include "controls/Dialogs.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/FilterGrid.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/RequestPictures.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "data/AppUtils.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "requests/WorkData.h"
#include "data/VeskPerm.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "platform/WholeFile.h"
#include "platform/RegistryIni.h"
#include "views/DataPropForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace {

// The grid's font is stored in each window's own section under this name; LoadSettings and
// SaveSettings have to use the same one.
const char* const GridFontName = "Grid";
const char* const FitPageKey = "FitPage";
const char* const ListSection = "List";
const char* const CrosstabSection = "Crosstab";
constexpr int CrosstabValueWidth = 6;

// Gives "List:DefaultColumns", a section apart from the list window's own settings, so that the
// column set can be read as plain entries.
std::string DefaultColumnsSection() { return std::string(ListSection) + ":DefaultColumns"; }

// While a long statement reads the window's view (a search over every
// request), the window stays painted with its title and its status bar tells
// how long the reading has taken: the database's progress hook repaints the
// status bar now and then. Only painting happens there, never an event of
// the loop, which could use the database inside its statement.
class TReadingClock {
 public:
  // The hook captures this object, so it may stay installed only while the object lives: the
  // destructor takes it out again, and copying is ruled out below. Without a database only the
  // clocks start and nothing is ever shown.
  TReadingClock(TCrossTabForm& window, TKestroStatusPanel& status, TDatabase* database)
      : FWindow(window), FStatus(status), FDatabase(database) {
    FStarted.start();
    FLast.start();
    if (!FDatabase) return;
    FDatabase->SetProgressHook([this] {
      // FLast holds the repaints to one per ReadingTick, while FStarted keeps the whole time for
      // the message: 2340 ms after the start it reads "Reading... 2.3 s". The message is painted
      // at once with repaint, since no event loop runs during the statement to do it later.
      if (FLast.elapsed() >= TCrossTabForm::ReadingTick) {
        FLast.restart();
        FStatus.ShowMessageText(QString("Reading... %1 s").arg(double(FStarted.elapsed()) / 1000.0, 0, 'f', 1));
        FStatus.repaint();
        if (TCrossTabForm::OnReadingTick) TCrossTabForm::OnReadingTick(FWindow);
      }
      return true;
    });
  }
  // Runs when the opening throws as well, so a later statement on this database can't call into a
  // clock that is gone.
  ~TReadingClock() {
    if (FDatabase) FDatabase->SetProgressHook({});
  }
  TReadingClock(const TReadingClock&) = delete;
  TReadingClock& operator=(const TReadingClock&) = delete;

 private:
  TCrossTabForm& FWindow;
  TKestroStatusPanel& FStatus;
  TDatabase* FDatabase;
  QElapsedTimer FStarted, FLast;
};

// The save dialog's file types of each mode: (filter, extension, ExportView index).
const TViewSaveType ListSaveTypes[] = {
    {"Lists (*.pkl)", ".pkl", 1},
    {"CSV (Comma Separated Values) Files (*.csv)", ".csv", 2},
    {"Text Files (*.txt)", ".txt", 3},
    {"RTF Files (*.rtf)", ".rtf", 4},
    {"HTML Files (*.htm *.html)", ".htm", 5},
};
// A type's place in the list is not its ExportView index: the third entry here is HTML with index
// 5, the third list type is text with index 3. SaveAsClick therefore looks the index up in the
// entry chosen in the dialog. Index 1 is the view file itself and doesn't go through ExportView.
const TViewSaveType CrosstabSaveTypes[] = {
    {"Crosstabs (*.pkx)", ".pkx", 1},
    {"CSV (Comma Separated Values) Files (*.csv)", ".csv", 2},
    {"HTML Files (*.htm *.html)", ".htm", 5},
};

}   // namespace

// One table of callbacks shared by both kinds of window, created on the first call.
// EnableLaterCommands reads it while a window is being built, so a callback set afterwards works
// when called but leaves the commands of windows already built disabled.
TListWindowCommands& ListWindowCommands() {
  static TListWindowCommands commands;
  return commands;
}

// ---- creation -------------------------------------------------------------------------

TCrossTabForm::TCrossTabForm(bool listMode)
    : FListMode(listMode),
      FSection(listMode ? ListSection : CrosstabSection),
      FRecordSetNames(std::make_unique<TStringList>()),
      FDefaultColumns(std::make_unique<TStringList>()) {
  setObjectName(listMode ? "ListViewForm" : "CrossTabForm");
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(Q(FSection));
  resize(640, 420);
  // The order matters: SetButtons at the end reaches the tables through ViewTable, and
  // LoadSettings sets the grid and the menu checks that BuildWindow creates.
  PrepareTables();
  BuildWindow();
  SetupVeskForm(*this, FGrid);
  RestoreFormPlacement(this, RegIni, FSection, true);
  LoadSettings();
  RegisterClientWindow(this, listMode ? TWindowKind::List : TWindowKind::Crosstab);
  if (TFilterTable* shared = SharedTable()) LoadRecordSetNames(*shared, FRecordSetNames.get());
  // The status panel gets a plain pointer; the window keeps the list and has to keep it as long as
  // the panel may use it.
  FStatusPanel->RecordSets = FRecordSetNames.get();
  SetButtons();
}

TCrossTabForm::~TCrossTabForm() {
  // Settings are written first, while the grid still has its font, options and columns.
  SaveSettings();
  FGrid->ClearBookmarks();
  // The tables are members and go before the child widgets, which the base class deletes. The grid
  // and the status panel must let go of them here, or they would still point at freed tables while
  // they are destroyed.
  FGrid->SetDatasource(nullptr);
  FStatusPanel->SetTable(nullptr);
  if (FTitlePanel->Editing()) FTitlePanel->CancelEdit();
  // The progress window has no parent, so Qt would not delete it with this window. The pointer is
  // null when no build is running, which delete accepts.
  delete FBuildProgress;
  FreeTempTable(FCrosstab);
  FTabSource->Close();
  UnregisterClientWindow(this);
}

TListViewForm::TListViewForm() : TCrossTabForm(true) {}

// The window deletes itself when it closes, so the caller may use the pointer while the window is
// open but must not delete it after a close.
TListViewForm* CreateListViewForm() {
  THourglass wait;
  return new TListViewForm();
}

TCrossTabForm* CreateCrossTabForm() {
  THourglass wait;
  return new TCrossTabForm(false);
}

// Creates the tables and wires their events; nothing is read from the view's table yet. A list
// window gets a change table and leaves FCrosstab null, a crosstab window gets FCrosstab and
// leaves FTabChange null. Code used by both modes has to go through ViewTable or test the pointer
// first.
void TCrossTabForm::PrepareTables() {
  TDatabase* database = ClientHost().MainDatabase();
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  if (TFilterTable* shared = SharedTable())
    if (TTableRules* rules = ClientHost().TableRules(*shared)) FUtils->Rules = rules;
  FUtilsEntry.Set(this, FUtils.get());

  FTabSource = std::make_unique<TFilterTable>(database);
  SetTableWindow(*FTabSource, this);
  FTabSource->Name = "TabSource";
  FTabSource->SetTableName(tblLog);
  FTabSource->SetIniOptions(0);
  FTabSource->SetUseQuery(UseSQLDatabase);
  FTabSource->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  // Runs on every open of the table, also when Relayout opens it for a view that came from a file.
  FTabSource->AfterOpen.Add([this](TDataSet&) { TabSourceOpened(); });
  FTabSource->BeforeIniOpenRange.Add(
      [this](TFilterTable& view, TStringList& lines) { FUtils->OpenUserRange(view.IndexName(), lines); });
  FTabSource->BeforeIniSaveRange.Add(
      [](TFilterTable& view, TStringList& lines) { TMyAppUtils::SaveUserRange(view.IndexName(), lines); });
  FTabSource->OnPercentStart.Add(
      [this](TFilterTable& view) { FStatusPanel->StartProgress("Reading...", view.ScanTotal()); });
  // The count is passed on only while the status panel is showing progress, so a change that
  // arrives outside a start and stop pair is dropped.
  FTabSource->OnPercentChange.Add([this](TFilterTable& view) {
    if (FStatusPanel->InProgress()) FStatusPanel->SetProgress(view.ScanCount());
  });
  FTabSource->OnPercentStop.Add([this](TFilterTable&) { FStatusPanel->StopProgress(); });
  // A Data Properties window serving this window waits while the view scans.
  FTabSource->BeforeScan.Add([this](TFilterTable&) { DataPropertiesDisableFor(this); });
  FTabSource->AfterScan.Add([this](TFilterTable&) { DataPropertiesEnableFor(this); });

  FLookupTable = std::make_unique<TFilterTable>(database);
  FLookupTable->SetTableName(tblPriority);

  if (FListMode) {
    // Other users' changes come through the change table.
    FTabChange = std::make_unique<TTable>(database);
    FTabChange->SetTableName(tblLogChg);
    FTabChange->SetIndexName(idxChange);
    // Without a main database the change table is set up but stays closed.
    if (database) OpenTable(*FTabChange);
    FTabSource->SetChangeTable(FTabChange.get());
    FTabSource->SetChangeFieldName(fldChangeID);
    // The buttons follow the new sorts and filters, and the Data Properties callback is called
    // with page -1, the value this window uses when it reports a change instead of asking for a
    // page.
    FTabSource->OnSortorFilter.Add([this](TFilterTable&) {
      SetButtons();
      if (FTabSource->Active()) ShowDataProperties(-1);
    });
  } else {
    FCrosstab = std::make_unique<TCrosstab>();
    FCrosstab->Name = "Crosstab";
    // The starting layout: one row for each owner, one column for each priority. MakeAllColumns
    // makes OpenCrosstab open the priority lookup table before it builds.
    FCrosstab->SetColumnFieldName(fldPriority);
    FCrosstab->SetRowFieldName(fldOwner);
    FCrosstab->SetOptions(MakeAllColumns | RowTotals | ColumnTotals);
    FCrosstab->SetTotalsColumn("Totals");
    FCrosstab->SetTotalsRow("Totals");
    FCrosstab->SetBlankString("Blank");
    FCrosstab->ColumnWidth = CrosstabValueWidth;
    FCrosstab->SetIniOptions(0);
    // Lets the crosstab take a field's values from the lookup cache. False means there is no cache
    // for the field; otherwise the cached values are appended to the vector, behind whatever it
    // already holds.
    FCrosstab->FindTableCache = [this](TDataSet& source, const std::string& fieldName,
                                       std::vector<std::string>& values) {
      TVeskTableCache* cache = FUtils->LookupCacheForField(source, fieldName);
      if (!cache) return false;
      TStringList list;
      cache->GetValues(list, 0);
      for (int i = 0; i < list.Count(); ++i) values.push_back(list[i]);
      return true;
    };
    FCrosstab->OnSortorFilter.Add([this](TFilterTable&) {
      SetButtons();
      if (FCrosstab->Active()) ShowDataProperties(-1);
    });
    // The crosstab reports through this while it reads; false comes back once the user has pressed
    // Cancel.
    FCrosstab->OnBuildProgress = [this](int64_t read, int64_t expected) { return BuildProgress(read, expected); };
    FCrosstab->BeforeScan.Add([this](TFilterTable&) { DataPropertiesDisableFor(this); });
    FCrosstab->AfterScan.Add([this](TFilterTable&) { DataPropertiesEnableFor(this); });
  }
}

void TCrossTabForm::BuildWindow() {
  // Page order from top to bottom is tool panel, title, grid; only the grid has a stretch factor
  // and so takes the height that is left.
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();

  FTitlePanel = new TTitleFrame(central);
  FTitlePanel->setObjectName("TitlePanel");
  FTitlePanel->SetOnChange([this] { TitlePanelChange(); });
  layout->addWidget(FTitlePanel);

  FGrid = new TFilterDBGrid(central);
  FGrid->setObjectName("Grid");
  FTitlePanel->SetNextControl(FGrid);
  layout->addWidget(FGrid, 1);

  FStatusPanel = new TKestroStatusPanel(this);
  FStatusPanel->setObjectName("StatusPanel");
  SetStatusBar(FStatusPanel);
  SetupRecordStatusPanel(*FStatusPanel);

  // The commands of both modes are created first, then RemoveModeCommands drops those of the other
  // mode and EnableLaterCommands sets the state of the rest. Both find the commands by name, so
  // they have to follow the two builders, and the buttons are arranged after the deletions so no
  // gaps stay.
  BuildMenus();
  BuildToolPanel();
  RemoveModeCommands();
  EnableLaterCommands();
  // Buttons past the window's edge are reached through scroll buttons,
  // which show arrows.
  FToolPanel->SetOptions(FToolPanel->Options() | ShiftButtons);
  FToolPanel->SetShiftButtonImages({style()->standardPixmap(QStyle::SP_ArrowLeft),
                                    style()->standardPixmap(QStyle::SP_ArrowRight)});
  FToolPanel->SetLargeButtons(true);
  if (QAction* large = FToolPanel->BigButtonMenuItem()) large->setChecked(true);
  FToolPanel->ArrangeButtons();

  FGrid->SetAttentionColor(ColorFromBGR(0xC6FFFF));
  if (FListMode) {
    // A list marks whole rows because its commands work on a record; a crosstab leaves RowSelect
    // out because its commands work on a single cell. These are starting values: LoadSettings
    // reads the stored ones over them.
    FGrid->SetOptions(gridRowLines | gridFixedCol | gridButtonsActive | RowSelect | GridUseMarker);
    FGrid->SetSqueezeColumns(true);
    FGrid->SetMinimumHeaderHeight(22);
    FGrid->OverDueFieldName = fldOverdue;
    FGrid->DiscussFieldName = fldDiscuss;
    FGrid->FlagFieldName = fldFlag;
    FGrid->SetDiscussImage(DiscussPicture());
    FGrid->SetClockImage(ClockPicture());
    FGrid->SetFlagImage(FlagPicture());
  } else {
    FGrid->SetOptions(gridColLines | gridRowLines | gridButtonsActive);
    FGrid->SetSqueezeColumns(false);
  }
  FGrid->SetSortByString("Sort by ");
  FGrid->SetPopupMenu(FPopupOpen);
  connect(FGrid, &TFilterDBGrid::DoubleClicked, this, [this] { OpenRecordClick(); });
  connect(FGrid, &TFilterDBGrid::Clicked, this, [this] { FollowSelection(); });
  // A header click that removes the last sort leaves the view unscanned:
  // the status pictures follow the click itself.
  connect(FGrid, &TFilterDBGrid::AfterScan, this, [this] { SetButtons(); });
  // Key presses go to the grid's inner view, not to this window, so eventFilter has to be
  // installed there to see Enter.
  FGrid->View()->installEventFilter(this);
  // A right-click on a column header: the sort/filter menu of the view's
  // field; a crosstab's header stands for its source's row or column field.
  HookQuickSortFilter(
      *FGrid, *this, [this]() -> TFilterTable* { return FTabSource.get(); },
      [this](const std::string& name) {
        // In a crosstab the row field's own header gives the row field, and any other header gives
        // the column field. With the starting layout the owner header gives the owner field, while
        // a priority value or "Totals" gives the priority field.
        if (FListMode || !FCrosstab) return name;
        return SameText(name, FCrosstab->RowFieldName()) ? FCrosstab->RowFieldName() : FCrosstab->ColumnFieldName();
      });
}

// The second argument of each item is the name that Command looks up later. Lookups skip a name
// they don't find without a word, so an item renamed here has to be renamed in RemoveModeCommands,
// EnableLaterCommands, LoadSettings and the click handlers too.
void TCrossTabForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  AddNamedItem(file, "NewWorkRequest1", "&New Work Request...", "New Work Request|Creates a new Work Request",
               [this] { NewWorkRequestClick(); });
  AddNamedItem(file, "OpenWorkRequest1", "Open &Work Request...", "Open Work Request|Opens the selected Work Request",
               [this] { OpenRecordClick(); });
  AddNamedItem(file, "Open1", "&Open...", "Open|Opens a list, crosstab, chart or report", [this] {
    OpenClick();
  })->setShortcut(QKeySequence::Open);
  AddNamedItem(file, "Save1", "&Save", "Save|Saves the view", [this] { SaveClick(); })->setShortcut(QKeySequence::Save);
  AddNamedItem(file, "SaveAs1", "Save &As...", "Save As|Saves the view under another name or exports it",
               [this] { SaveAsClick(); });
  file->addSeparator();
  AddNamedItem(file, "Report1", "&Report...", "Report|Shows the view as a report",
               [this] { OpenReport(ToolButton("ReportButton"), true); });
  AddNamedItem(file, "Print1", "&Print Default Report", "Print|Prints the view as a report",
               [this] { OpenReport(ToolButton("PrintButton"), false); });
  AddNamedItem(file, "PrintDetail1", "Print &Work Request...", "Print Work Request|Prints the selected Work Request",
               [this] { RunDetail(1, false); });
  AddNamedItem(file, "PrinterSetup1", "P&rinter Setup...", "Printer Setup|Chooses the printer and its orientation",
               [this] { PrinterSetupClick(); });
  AddNamedItem(file, "Send1", "Sen&d...", "Send|Mails the records of the view", [this] { RunDetail(2, true); });
  file->addSeparator();
  AddNamedItem(file, "Close1", "&Close", "Close|Closes this window", [this] { close(); });

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("View1");
  AddNamedItem(view, "Details1", "&Details...", "Details|Opens the selected record", [this] { OpenRecordClick(); });
  AddNamedItem(view, "List1", "&List...", "List|Lists the records of the selected cell", [this] { OpenRecordClick(); });
  AddNamedItem(view, "ViewDetail1", "View &Detail...", "View Detail|Shows the selected record in detail",
               [this] { RunDetail(0, false); });
  AddNamedItem(view, "ViewAllDetail1", "View &All Detail...", "View All Detail|Shows every record in detail",
               [this] { RunDetail(0, true); });
  AddNamedItem(view, "Crosstab1", "&Crosstab...", "Crosstab|Summarises the view in a crosstab",
               [this] { CrosstabClick(); });
  AddNamedItem(view, "Chart1", "C&hart...", "Chart|Charts the view", [this] {
    if (ListWindowCommands().OpenChartView) ListWindowCommands().OpenChartView(ViewTable(), GetTitle(&ViewTable()));
  });
  // The separator has a name so that a crosstab window can delete it along with the search
  // commands; PropSep below is named for the same reason.
  view->addSeparator()->setObjectName("FindSep");
  AddNamedItem(view, "Find1", "&Find...", "Find|Searches the work requests", [this] {
    if (ListWindowCommands().ShowQuickSearch) ListWindowCommands().ShowQuickSearch(this, FTabSource.get());
  })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  AddNamedItem(view, "ProjectTree1", "Project &Tree...", "Project Tree|Shows the relations of the selected request",
               [this] { ProjectTreeClick(); });
  AddNamedItem(view, "ChangeHistory1", "Change &History...", "Change History|Shows the changes of the selected request",
               [this] { ChangeHistoryClick(); });
  view->addSeparator();
  AddNamedItem(view, "Refresh1", "&Refresh", "Refresh|Refreshes the view", [this] {
    RefreshClick();
  })->setShortcut(QKeySequence(Qt::Key_F5));
  AddNamedItem(view, "Reload1", "Re&load", "Reload|Reads the view again", [this] { ReloadClick(); });
  view->addSeparator();
  AddBarItems(view, *FToolPanel);

  QMenu* data = menuBar()->addMenu("&Data");
  data->setObjectName("Data1");
  // The page numbers used in this menu are 0 sorts, 1 filters, 2 columns, 3 records and 4 the
  // crosstab's table setup. The tool buttons pass the same ones.
  AddNamedItem(data, "Sort1", "&Sort...", "Sort|Sorts the view", [this] { ShowDataProperties(0); });
  AddNamedItem(data, "Filter1", "&Filter...", "Filter|Filters the view", [this] { ShowDataProperties(1); });
  AddNamedItem(data, "Columns1", "&Columns...", "Columns|Chooses the columns", [this] { ShowDataProperties(2); });
  AddNamedItem(data, "Records1", "&Records...", "Records|Chooses the record set", [this] { ShowDataProperties(3); });
  AddNamedItem(data, "Table1", "&Table...", "Table|Sets up the crosstab", [this] { ShowDataProperties(4); });
  data->addSeparator()->setObjectName("PropSep");
  // Opens on the page that fits the mode: sorts for a list, the table setup for a crosstab.
  AddNamedItem(data, "DataProperties1", "Data &Properties...", "Data Properties|Sorts, filters and columns",
               [this] { ShowDataProperties(FListMode ? 0 : 4); });

  QMenu* format = menuBar()->addMenu("F&ormat");
  format->setObjectName("Format1");
  AddNamedItem(format, "Font1", "&Font...", "Font|Chooses the grid's font", [this] { FontClick(); });
  AddNamedItem(format, "BoldFont1", "&Bold Font", "Bold Font|Shows the grid in bold type", [this] {
    BoldFontClick();
  })->setCheckable(true);
  AddNamedItem(format, "SetTitle1", "Set &Title", "Set Title|Edits the title", [this] { FTitlePanel->EditTitle(); });
  format->addSeparator();
  // The item is looked up when it is clicked, because it doesn't exist yet while its own handler
  // is being made. The last argument picks the kind of line: 1 for rows, 0 for columns.
  AddNamedItem(format, "RowLines1", "&Row Lines", "Row Lines|Lines between the rows", [this] {
    ToggleGridOption(Command("RowLines1"), *FGrid, 1);
  })->setCheckable(true);
  AddNamedItem(format, "ColumnLines1", "&Column Lines", "Column Lines|Lines between the columns", [this] {
    ToggleGridOption(Command("ColumnLines1"), *FGrid, 0);
  })->setCheckable(true);
  AddNamedItem(format, "SizeColumns1", "&Autosize Columns", "Autosize Columns|Fits the columns into the window",
               [this] { SizeColumnsClick(); })
      ->setCheckable(true);
  AddNamedItem(format, "FitWidth1", "Fit &Width", "Fit Width|Fits the window to the columns", [this] {
    FitWidthClick();
  })->setCheckable(true);

  // The skeletons the shared menus fill.
  for (const char* name : {"Edit1", "Tools1", "Admin1", "Window", "Help1"}) {
    // The object name keeps its trailing 1 and the title loses it: "Edit1" is shown as "Edit",
    // while "Window" has none to lose.
    QString title = QString::fromLatin1(name);
    if (title.endsWith('1')) title.chop(1);
    menuBar()->addMenu("&" + title)->setObjectName(name);
  }

  // The grid's popup; list mode renames its first three items as it opens.
  FPopupOpen = new QMenu(this);
  FPopupOpen->setObjectName("PopupOpen");
  AddNamedItem(FPopupOpen, "OpenWorkRequest2", "Open...", "Open|Opens the selected record",
               [this] { OpenRecordClick(); });
  AddNamedItem(FPopupOpen, "ViewDetail2", "View Detail...", "View Detail|Shows the selected record in detail",
               [this] { RunDetail(0, false); });
  AddNamedItem(FPopupOpen, "PrintDetail2", "Print...", "Print|Prints the selected record",
               [this] { RunDetail(1, false); });
  FPopupOpen->addSeparator();
  AddNamedItem(FPopupOpen, "ViewAllDetail2", "View All Detail...", "View All Detail|Shows every record in detail",
               [this] { RunDetail(0, true); });
  AddNamedItem(FPopupOpen, "Font2", "Font...", "Font|Chooses the grid's font", [this] { FontClick(); });
  AddNamedItem(FPopupOpen, "BoldFont2", "Bold Font", "Bold Font|Shows the grid in bold type", [this] {
    BoldFontClick();
  })->setCheckable(true);
  AddNamedItem(FPopupOpen, "SetTitle2", "Set Title", "Set Title|Edits the title", [this] { FTitlePanel->EditTitle(); });
  AddNamedItem(FPopupOpen, "FitWidth2", "Fit Width", "Fit Width|Fits the window to the columns", [this] {
    FitWidthClick();
  })->setCheckable(true);
  // The selection may have changed since the last time, so texts and states are set each time the
  // menu opens, not when it is built.
  connect(FPopupOpen, &QMenu::aboutToShow, this, [this] { PopupShowing(); });
}

// Buttons and menu items call the same handlers, so a command behaves alike from both. Names are
// compared with their case: "saveButton" and "sizeButton" begin in lower case, and a lookup has to
// spell them so.
void TCrossTabForm::BuildToolPanel() {
  FToolPanel->AddToolButton("NewButton", "New", "New Work Request|Creates a new Work Request",
                            [this] { NewWorkRequestClick(); });
  FToolPanel->AddToolButton("DetailsButton", "View", "Open Work Request|Opens the selected Work Request",
                            [this] { OpenRecordClick(); });
  FToolPanel->AddToolButton("OpenViewButton", "List", "Cell List|Lists the records of the selected cell",
                            [this] { OpenRecordClick(); });
  FToolPanel->AddToolButton("DetailButton", "Detail", "View Detail|Shows the selected record in detail",
                            [this] { RunDetail(0, false); });
  FToolPanel->AddToolButton("OpenButton", "Open", "Open|Opens a list, crosstab, chart or report",
                            [this] { OpenClick(); });
  FToolPanel->AddToolButton("saveButton", "Save", "Save|Saves the view", [this] { SaveClick(); });
  FToolPanel->AddToolButton("ReportButton", "Report", "Report|Shows the view as a report",
                            [this] { OpenReport(ToolButton("ReportButton"), true); });
  FToolPanel->AddToolButton("PrintButton", "Print", "Print|Prints the view as a report",
                            [this] { OpenReport(ToolButton("PrintButton"), false); });
  FToolPanel->AddToolButton("SortButton", "Sort", "Sort|Sorts the view", [this] { ShowDataProperties(0); });
  FToolPanel->AddToolButton("FilterButton", "Filter", "Filter|Filters the view", [this] { ShowDataProperties(1); });
  FToolPanel->AddToolButton("ColsButton", "Cols", "Columns|Chooses the columns", [this] { ShowDataProperties(2); });
  FToolPanel->AddToolButton("RecsButton", "Recs", "Records|Chooses the record set", [this] { ShowDataProperties(3); });
  FToolPanel->AddToolButton("PropertiesButton", "Table", "Table|Sets up the crosstab",
                            [this] { ShowDataProperties(4); });
  FToolPanel->AddToolButton("CrosstabButton", "XTab", "Crosstab|Summarises the view in a crosstab",
                            [this] { CrosstabClick(); });
  FToolPanel->AddToolButton("ChartButton", "Chart", "Chart|Charts the view", [this] {
    if (ListWindowCommands().OpenChartView) ListWindowCommands().OpenChartView(ViewTable(), GetTitle(&ViewTable()));
  });
  FToolPanel->AddToolButton("FindBtn", "Find", "Find|Searches the work requests", [this] {
    if (ListWindowCommands().ShowQuickSearch) ListWindowCommands().ShowQuickSearch(this, FTabSource.get());
  });
  FToolPanel->AddToolButton("TreeButton", "Tree", "Project Tree|Shows the relations of the selected request",
                            [this] { ProjectTreeClick(); });
  FToolPanel->AddToolButton("RefreshButton", "Refresh", "Refresh|Refreshes the view", [this] { RefreshClick(); });
  FToolPanel->AddToolButton("sizeButton", "Size", "Autosize Columns|Fits the columns into the window",
                            [this] { SizeColumnsClick(); });
  // Names are matched to GridMoves by position. The loop runs over GridMoves, so a move added
  // there needs a name here at the same place.
  static const char* const moveNames[] = {"btnFirst", "BtnPriorPage", "BtnPrior", "BtnNext", "BtnNextPage", "BtnLast"};
  for (size_t i = 0; i < GridMoves.size(); ++i) {
    const TGridMove& move = GridMoves[i];
    // The member pointer is copied into the handler, which then doesn't depend on the loop's
    // reference.
    auto method = move.Move;
    FToolPanel->AddToolButton(moveNames[i], move.Caption, move.Hint, [this, method] {
      if (FGrid->Datasource() && FGrid->Datasource()->Active()) (FGrid->*method)();
    });
  }
  // The button shows whether the columns are squeezed, and Relayout reads that state back from it.
  if (TSpeedBtn* size = ToolButton("sizeButton")) size->setCheckable(true);
}

// Deleted commands are simply not found afterwards, and the code that sets states and checks
// passes over them. A name is tried as a menu item and as a button, so one list serves both.
void TCrossTabForm::RemoveModeCommands() {
  auto remove = [this](const char* name) {
    if (QAction* item = Command(name)) delete item;
    if (TSpeedBtn* button = ToolButton(name)) delete button;
  };
  if (FListMode) {
    for (const char* name : {"OpenViewButton", "PropertiesButton", "Table1", "List1"}) remove(name);
    return;
  }
  for (const char* name : {"NewButton", "DetailsButton", "CrosstabButton", "TreeButton", "Reload1", "PrintDetail1",
                           "PrintDetail2", "FindSep", "Find1", "FindBtn", "ProjectTree1", "ChangeHistory1", "PropSep"})
    remove(name);
  // Details becomes the cell list's "List..." too; it stays out of the menu,
  // which lists the command once (List1).
  for (const char* name : {"NewWorkRequest1", "OpenWorkRequest1", "Crosstab1", "Details1"})
    if (QAction* item = Command(name)) item->setVisible(false);
  if (QAction* details = Command("Details1")) details->setText("List...");
}

// The commands of windows that are not part of this program yet stay disabled.
void TCrossTabForm::EnableLaterCommands() {
  const TListWindowCommands& commands = ListWindowCommands();
  // A name is tried as a menu item and as a button, and one missing in this mode is skipped, so
  // the lists below needn't follow the mode.
  auto enable = [this](std::initializer_list<const char*> names, bool on) {
    for (const char* name : names) {
      if (QAction* item = Command(name)) item->setEnabled(on);
      if (TSpeedBtn* button = ToolButton(name)) button->setEnabled(on);
    }
  };
  enable({"Report1", "Print1", "ReportButton", "PrintButton"}, bool(commands.OpenReportView));
  enable({"Sort1", "Filter1", "Columns1", "Records1", "Table1", "DataProperties1", "SortButton", "FilterButton",
          "ColsButton", "RecsButton", "PropertiesButton"},
         bool(commands.ShowDataProperties));
  enable({"Chart1", "ChartButton"}, bool(commands.OpenChartView));
  enable({"Find1", "FindBtn"}, bool(commands.ShowQuickSearch));
  enable({"ViewDetail1", "ViewDetail2", "ViewAllDetail1", "ViewAllDetail2", "Send1", "PrintDetail1", "PrintDetail2",
          "DetailButton"},
         bool(commands.RunDetail));
  // In a list the record commands open a request through the client host and need no callback. In
  // a crosstab the same click opens the cell's list, which needs OpenCellList.
  if (!FListMode) enable({"Details1", "List1", "OpenViewButton"}, bool(commands.OpenCellList));
}

TSpeedBtn* TCrossTabForm::ToolButton(const QString& name) const { return FToolPanel->findChild<TSpeedBtn*>(name); }

int TCrossTabForm::ToolRowWidth() const { return FToolPanel->RowWidth(); }
QAction* TCrossTabForm::Command(const QString& name) const { return findChild<QAction*>(name); }

// The table the user sees and edits: the copied view in a list, the crosstab and not its source in
// a crosstab window. The reference is to a table this window owns, and it exists once
// PrepareTables has run. The cast gives both branches one type.
TFilterTable& TCrossTabForm::ViewTable() const {
  return FListMode ? *FTabSource : static_cast<TFilterTable&>(*FCrosstab);
}

// ---- settings --------------------------------------------------------------------------

void TCrossTabForm::LoadSettings() {
  // Without a settings store the grid keeps what BuildWindow gave it. The grid's present font and
  // colour are handed in as starting values, and whatever the two variables hold afterwards is
  // set.
  if (RegIni) {
    QFont font = FGrid->font();
    QColor color = FGrid->palette().color(QPalette::Text);
    ReadRegistryFont(RegIni, FSection, font, color, GridFontName);
    FGrid->setFont(font);
    QPalette palette = FGrid->palette();
    palette.setColor(QPalette::Text, color);
    FGrid->setPalette(palette);
    FGrid->IniOpen(*RegIni, FSection);
    FFitWidth = RegIni->ReadBool(FSection, FitPageKey, true);
  }
  // Set after the stored options are read, so a stored value without these two bits can't turn
  // them off here.
  FGrid->SetOptions(FGrid->Options() | gridFixedCol | GridUseMarker);
  // The menu checks have to match the grid from the start, because the first showEvent builds the
  // line options from RowLines1 and ColumnLines1.
  auto check = [this](const char* name, bool on) {
    if (QAction* item = Command(name)) {
      item->setCheckable(true);
      item->setChecked(on);
    }
  };
  check("BoldFont1", FGrid->font().bold());
  check("BoldFont2", FGrid->font().bold());
  check("RowLines1", (FGrid->Options() & gridRowLines) != 0);
  check("ColumnLines1", (FGrid->Options() & gridColLines) != 0);
  check("SizeColumns1", FGrid->SqueezeColumns());
  check("FitWidth1", FFitWidth);
  check("FitWidth2", FFitWidth);
  if (TSpeedBtn* size = ToolButton("sizeButton")) size->setChecked(FGrid->SqueezeColumns());
  // The title's font is derived from the grid's, which is final only now.
  ApplyTitleFont();
}

void TCrossTabForm::SaveSettings() {
  // Nothing is written when the settings in use are not the application's own registry.
  if (!RegIni || RegIni != AppInfo.Registry) return;
  // This is called from the destructor, where an exception that got out would end the program, so
  // a failure is only traced.
  try {
    WriteRegistryFont(RegIni, FSection, FGrid->font(), FGrid->palette().color(QPalette::Text), GridFontName);
    FGrid->IniSave(*RegIni, FSection);
    RegIni->WriteBool(FSection, FitPageKey, FFitWidth);
    SaveFormPlacement(this, RegIni, FSection, true);
    RegIni->UpdateFile();
  } catch (const std::exception& error) {
    WriteTrace(FSection, error.what());
  }
}

// ---- the view table ---------------------------------------------------------------------

void TCrossTabForm::TabSourceOpened() {
  // Default columns are for a list that doesn't come from a file. OpenList empties FFileName
  // before it opens the table and LoadViewFile sets it before it loads, so this test tells the two
  // apart and a file's own columns stay.
  if (FListMode && FFileName.empty()) ApplyDefaultColumns(*FTabSource);
  // A stored condition the view left out is told once the open is over.
  QTimer::singleShot(0, this, [this] {
    if (FTabSource->Active()) TellLeftOutConditions(*FTabSource);
  });
  TFilterTable* shared = SharedTable();
  if (shared && shared != FTabSource.get() && shared->Active()) CopyDisplayLabels(*FTabSource, *shared);
}

// Shows the stored default columns the table has, or the built-in ones when none of the stored
// names fit. A table with neither keeps its columns.
void TCrossTabForm::ApplyDefaultColumns(TFilterTable& table) {
  if (!FDefaultColumnsRead) {
    // Marked as read before looking, so a missing section isn't looked for at each open.
    // SaveDefaultColumns clears the mark.
    FDefaultColumnsRead = true;
    if (RegIni && RegIni->SectionExists(DefaultColumnsSection()))
      for (const std::string& name : RegIni->ReadSection(DefaultColumnsSection())) FDefaultColumns->Add(name);
  }
  TStringList columns;
  for (int i = 0; i < FDefaultColumns->Count(); ++i)
    if (table.FindField((*FDefaultColumns)[i])) columns.Add((*FDefaultColumns)[i]);
  if (columns.Count() == 0)
    for (const std::string& name : DefaultColumns)
      if (table.FindField(name)) columns.Add(name);
  if (columns.Count() == 0) return;
  // The ID column always goes first: Owner, ID, Priority becomes ID, Owner, Priority, and a list
  // without ID gets it in front. SelectedID falls back on the text of the first column, which
  // relies on this.
  if (const int id = columns.IndexOf(fldID); id != 0) {
    if (id > 0) columns.Delete(id);
    columns.Insert(0, fldID);
  }
  ApplyColumnList(columns, table, fldID);
}

// Stores the columns the list shows now, so lists opened later start with them. It runs when a
// list's columns, sorts or filters were changed through the Data Properties messages.
void TCrossTabForm::SaveDefaultColumns() {
  if (!RegIni || !FTabSource->Active()) return;
  SaveColumnWidths(*RegIni, *FTabSource, DefaultColumnsSection());
  RegIni->UpdateFile();
  // The copy in memory is thrown away, so the next ApplyDefaultColumns reads what was just
  // written.
  FDefaultColumns->Clear();
  FDefaultColumnsRead = false;
}

// The window's kind stands in the caption already, so it is taken off the end of the title with
// the blanks before it: "Priority by Owner Crosstab" gives "Priority by Owner".
std::string TCrossTabForm::ViewTitle() const {
  std::string title = GetTitle(&ViewTable());
  const size_t at = title.find(FSection);
  if (at != std::string::npos && at + FSection.size() == title.size()) {
    title.erase(at);
    while (!title.empty() && title.back() == ' ') title.pop_back();
  }
  return title;
}

void TCrossTabForm::UpdateCaption() {
  SetFileCaption(Q(FSection), Q(FFileName), Q(ViewTitle()));
  UpdateWindowMenu(this);
}

// The title is two points larger than the grid, and bold only while it stays under 11 points. A
// grid of 8 points gives a bold title of 10, one of 9 points a plain title of 11.
void TCrossTabForm::ApplyTitleFont() {
  QFont font = FGrid->font();
  int size = font.pointSize();
  // A font set in pixels has no point size and is converted by the screen's resolution: 16 pixels
  // at 96 dpi are 12 points. A resolution of zero is raised to 1 so the division holds, and a font
  // with neither size counts as 8 points.
  if (size <= 0 && font.pixelSize() > 0) size = int(std::lround(font.pixelSize() * 72.0 / std::max(1, logicalDpiY())));
  if (size <= 0) size = 8;
  size += 2;
  font.setPointSize(size);
  font.setBold(size < 11);
  FTitlePanel->setFont(font);
  FTitlePanel->UpdateHeight();
}

void TCrossTabForm::TitlePanelChange() {
  const std::string title = FTitlePanel->EditBox()->text().toStdString();
  TFilterTable& view = ViewTable();
  // Only a title that really differs marks the view as changed, so leaving the editor without an
  // edit doesn't lead to a question on closing.
  if (title != GetTitle(&view)) {
    SetTitle(&view, title);
    view.SetViewChanged(4, true);
    // From now on the title counts as the user's, and BuildCrosstab no longer copies the shared
    // table's labels into the source.
    if (FCrosstab) FCrosstab->UserTitle = true;
  }
  UpdateCaption();
}

// Takes a null button too, since the cast of null gives null, so callers needn't test the result
// of ToolButton. A widget that is no button is left alone.
void TCrossTabForm::SetButtonDown(QWidget* button, bool down) {
  if (auto* speed = qobject_cast<TWin97Button*>(button)) {
    speed->SetDown(down);
  } else if (auto* plain = qobject_cast<QAbstractButton*>(button)) {
    plain->setDown(down);
  }
}

// Restores a minimised window first, then brings a visible one forward. A window never shown is
// cascaded, one shown before comes back on the screen; showEvent clears FFirstShow.
void TCrossTabForm::ShowWindow() {
  if (isMinimized()) showNormal();
  if (isVisible()) {
    raise();
    activateWindow();
  } else if (FFirstShow) {
    ShowFormCascaded(this);
  } else {
    ShowFormOnScreen(this);
  }
}

void TCrossTabForm::showEvent(QShowEvent* event) {
  TVeskForm::showEvent(event);
  // The rest is done at the first show only, so hiding and showing the window again keeps the
  // options the user has set since.
  if (!FFirstShow) return;
  FFirstShow = false;
  TFDBGridOptions options =
      FListMode ? (gridFixedCol | gridButtonsActive | RowSelect | GridUseMarker) : (gridFixedCol | gridButtonsActive);
  if (QAction* rows = Command("RowLines1"); rows && rows->isChecked()) options |= gridRowLines;
  if (QAction* cols = Command("ColumnLines1"); cols && cols->isChecked()) options |= gridColLines;
  FGrid->SetOptions(options);
  if (TSpeedBtn* size = ToolButton("sizeButton")) size->setChecked(FGrid->SqueezeColumns());
  // From here on the grid loads by itself when it is bound while visible, which BindGrid counts
  // on.
  FGrid->SetAutoRefresh(true);
}

// FPageLoaded notes that binding has already loaded the page, which happens only for an open table
// in a visible grid with automatic refresh. Relayout then skips its own refresh once and the same
// page isn't read twice.
void TCrossTabForm::BindGrid(TFilterTable* table) {
  FGrid->SetDatasource(table);
  FPageLoaded = table && table->Active() && FGrid->AutoRefresh() && FGrid->isVisible();
}

// The grid lets go of its table before the callers close it or fill it with another view.
void TCrossTabForm::ResetView() {
  FGrid->ClearGrid();
  FGrid->SetDatasource(nullptr);
  FTitlePanel->SetCaption(QString());
  FStatusPanel->ClearStatus();
}

// ---- opening ---------------------------------------------------------------------------

void TCrossTabForm::OpenList(TFilterTable& table, const std::string& title, QWidget* button) {
  // The flag is needed although input is held back during the opening: events are processed below,
  // and a timer or a message could start a second opening in the middle of this one.
  if (FBusy) {
    QApplication::beep();
    return;
  }
  ResetView();
  // Emptied before the table opens, since TabSourceOpened gives default columns only to a list
  // without a file name.
  FFileName.clear();
  FBusy = true;
  SetButtonDown(button, true);
  // The title is set here for the caption shown during the reading, and again after AssignTable,
  // which copies the other view into this table.
  SetTitle(FTabSource.get(), title);
  FTitlePanel->SetCaption(Q(title));
  // The grid stays hidden until the table is open and bound. BindGrid therefore finds it invisible
  // and leaves FPageLoaded false, and the page is loaded by Relayout after the grid is shown.
  FGrid->hide();
  ShowWindow();
  ShowWorking(*this, true);
  // The window shows what it reads before the reading starts: its caption
  // and title, and "Reading..." in the status bar.
  UpdateCaption();
  FTitlePanel->show();
  FStatusPanel->ShowMessageText("Reading...");
  // Lets the window paint before the reading blocks the loop. Key presses and clicks stay queued
  // until later.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  try {
    WriteTrace("ListView", "Before Open Table");
    FTabSource->AssignTable(table);
    SetTitle(FTabSource.get(), title);
    bool opened = false;
    {
      // The block ends the reading display before the layout is copied. On leaving it the message
      // is cleared first and the progress hook removed after that, whether the table opened,
      // failed to open or threw.
      TReadingClock clock(*this, *FStatusPanel, FTabSource->Database());
      struct TReadDone {
        TKestroStatusPanel& Status;
        // Read (or not): the status bar no longer says it reads.
        ~TReadDone() { Status.ShowMessageText(QString()); }
      } readDone{*FStatusPanel};
      opened = OpenTable(*FTabSource);
    }
    if (opened) {
      WriteTrace("ListView", "Table Opened");
      // An open source view hands on its whole field layout. From a closed one there is none to
      // take, so only the labels come from the shared table.
      if (table.Active()) {
        CopyFieldLayout(*FTabSource, table, true);
      } else if (TFilterTable* shared = SharedTable(); shared && shared->Active()) {
        CopyDisplayLabels(*FTabSource, *shared);
      }
      WriteTrace("ListView", "Field Attributes Assigned");
      BindGrid(FTabSource.get());
      WriteTrace("ListView", "Set Datasource");
      FGrid->show();
      FTitlePanel->show();
      WriteTrace("ListView", "Activate Form");
      Relayout();
      WriteTrace("ListView", "Grid Refreshed");
    }
  } catch (...) {
    // Everything set for the opening is undone before the error goes on to the caller. If FBusy
    // stayed set, every later opening in this window would only beep.
    FStatusPanel->ShowMessageText(QString());
    SetButtonDown(button, false);
    ShowWorking(*this, false);
    FBusy = false;
    FGrid->show();
    FTitlePanel->show();
    SetButtons();
    throw;
  }
  // Also reached when the table didn't open: the window then stays up with an empty grid.
  SetButtonDown(button, false);
  ShowWorking(*this, false);
  FGrid->show();
  FTitlePanel->show();
  SetButtons();
  FBusy = false;
}

void TCrossTabForm::OpenCrosstab(TFilterTable& table, QWidget* button) {
  if (FBusy || !FCrosstab) {
    QApplication::beep();
    SetButtonDown(button, false);
    return;
  }
  // With MakeAllColumns the crosstab needs the priority table open, so a failure here ends the
  // call before the window's present view is touched.
  if ((FCrosstab->Options() & MakeAllColumns) && !FLookupTable->Active() && !OpenTable(*FLookupTable)) return;
  ResetView();
  SetButtonDown(button, true);
  // The title of an earlier crosstab is dropped, so BuildCrosstab may set a default one and copy
  // the labels again.
  FCrosstab->TitleLines().Clear();
  FCrosstab->UserTitle = false;
  FBusy = true;
  ShowWindow();
  ShowWorking(*this, true);
  FFileName.clear();
  // Used after success and before an error is passed on, so the two ways out can't drift apart.
  auto finish = [&] {
    SetButtonDown(button, false);
    ShowWorking(*this, false);
    SetButtons();
    FBusy = false;
  };
  try {
    // The source is closed before another view is copied into it. Its sorts are then dropped, as
    // the crosstab puts its rows and columns in an order of its own.
    FTabSource->Close();
    FTabSource->AssignTable(table);
    FTabSource->Sorts().Clear();
    FTabSource->SetSortOrFilter(false);
    if (OpenTable(*FTabSource)) {
      // This window may have shown another crosstab before; its sorts and column layout don't
      // carry over to the new source.
      FCrosstab->Sorts().Clear();
      FCrosstab->SetSortOrFilter(false);
      FCrosstab->ForgetColumnLayout();
      BuildCrosstab();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Builds from FTabSource as it stands and returns true only when the grid shows the result. Errors
// are shown here and not thrown on, so callers go by the result alone.
bool TCrossTabForm::BuildCrosstab() {
  if (!FCrosstab) return false;
  TSpeedBtn* refresh = ToolButton("RefreshButton");
  // Two tests: FBuilding stops a build inside a build, and the Refresh button is also down while
  // Relayout runs.
  if (FBuilding || (refresh && refresh->Down())) return false;
  TFlagGuard building(FBuilding);
  if (refresh) refresh->SetDown(true);
  TFilterTable* shared = SharedTable();
  if (!FCrosstab->UserTitle && shared && shared->Active() && FTabSource->Active())
    CopyDisplayLabels(*FTabSource, *shared);
  // The whole window is disabled because the progress window needs its Cancel button to work
  // during the build, and commands given here meanwhile would change the tables being read.
  setEnabled(false);
  ShowWorking(*this, true);
  bool built = false;
  try {
    FCrosstab->Close();
    FCrosstab->ColumnWidth = CrosstabValueWidth;
    FTabSource->SetUseQuery(UseSQLDatabase);
    FCrosstab->SetSourceDataSet(FTabSource.get());
    // The fields the crosstab is made from are made visible in the source, even if the view copied
    // had them hidden. A name that is empty or not in the source is skipped.
    for (const std::string& name :
         {FCrosstab->RowFieldName(), FCrosstab->ColumnFieldName(), FCrosstab->SummaryFieldName()})
      if (!name.empty())
        if (TField* field = FTabSource->FindField(name)) field->SetVisible(true);
    if (FTabSource->Active()) FCrosstab->SetDefaultTitle(FCrosstab->GetCaption() + " " + FSection);
    if (isMinimized()) showNormal();
    if (!isVisible()) ShowFormOnScreen(this);
    built = RunCrosstab(*FCrosstab);
    if (built) {
      // The grid is bound only to a crosstab that was really built. Relayout finds Refresh already
      // down and leaves it so; it is released below.
      BindGrid(FCrosstab.get());
      FTitlePanel->SetCaption(Q(GetTitle(FCrosstab.get())));
      Relayout();
    }
  } catch (const std::exception& error) {
    ShowErrorMessage("Cannot Create Crosstab", error.what(), 644);
  }
  EndBuildProgress();
  if (refresh) refresh->SetDown(false);
  // The window is enabled before SetButtons, which passes over the status bar while it is
  // disabled.
  setEnabled(true);
  ShowWorking(*this, false);
  SetButtons();
  if (!built && FCrosstab->Cancelled()) {
    // Nothing to show: the window says so, under the crosstab's title, and
    // how to build it.
    FTitlePanel->SetCaption(Q(GetTitle(FCrosstab.get())));
    FTitlePanel->show();
    UpdateCaption();
    // Comes after SetButtons, which updates the same status bar.
    FStatusPanel->ShowMessageText(CancelledMessage);
  }
  ShowDataProperties(-1);
  return built;
}

// Also called when nothing was in progress. The pointer is cleared so that the first report of the
// next build opens a new progress window.
void TCrossTabForm::EndBuildProgress() {
  if (FBuildProgress) {
    FBuildProgress->StopProgress();
    delete FBuildProgress;
    FBuildProgress = nullptr;
  }
  if (FStatusPanel->InProgress()) FStatusPanel->StopProgress();
}

// A long build shows how far it got, in the status bar and in a progress
// window whose Cancel stops it; both keep the window painted.
bool TCrossTabForm::BuildProgress(int64_t read, int64_t expected) {
  // The progress bars take int, so larger counts are cut off: 3000000000 expected records become
  // 2147483647. The position never passes the maximum: 150 read of 100 expected shows 100.
  const int maximum = int(std::min<int64_t>(expected, std::numeric_limits<int>::max()));
  const int position = int(std::min<int64_t>(read, maximum));
  if (!FBuildProgress) {
    // Reset before the progress window gets the flag's address. The flag is a member because the
    // window goes on writing to it between the reports.
    FCancelBuild = false;
    // A window of its own: this window is disabled while it builds.
    FBuildProgress = new TProgressForm(nullptr);
    FBuildProgress->StartProgress("Reading...", &FCancelBuild, maximum);
    FStatusPanel->StartProgress("Reading...", maximum);
  }
  FBuildProgress->SetProgress(position);
  if (FStatusPanel->InProgress()) FStatusPanel->SetProgress(position);
  return !FCancelBuild;
}

// Brings title, columns, page and window size in line with the table, and opens a list's table
// first if it is closed. Nearly every command that changes the look ends here.
void TCrossTabForm::Relayout() {
  TSpeedBtn* refresh = ToolButton("RefreshButton");
  // Refresh is pressed and released here only if it was up. Inside BuildCrosstab it is down
  // already and belongs to that method, which still relies on it.
  const bool pressed = refresh && !refresh->Down();
  if (pressed) refresh->SetDown(true);
  TWorking working(*this);
  ApplyTitleFont();
  // A title that has the focus hands it to the grid before the grid is laid out.
  if (FTitlePanel->hasFocus()) FGrid->setFocus();
  {
    // While this is set FollowSelection does nothing, so rows selected by the layout don't make
    // other windows follow.
    TFlagGuard relayout(FRelayout);
    UpdateCaption();
    FGrid->ClearBookmarks();
    // A list loaded from a file arrives here closed and is opened now. An empty table name means
    // there is nothing to open; LoadViewFile empties it when it refuses a table.
    if (FListMode && !FTabSource->Active() && !FTabSource->TableName().empty()) {
      if (OpenTable(*FTabSource)) {
        if (FOpenedFromFile) {
          // A file without a field layout shows the default columns.
          if (FTabSource->FieldLayout().empty()) {
            ApplyDefaultColumns(*FTabSource);
          } else {
            FTabSource->ApplyFieldLayout(false);
          }
          if (TFilterTable* shared = SharedTable(); shared && shared->Active()) CopyDisplayLabels(*FTabSource, *shared);
        }
        if (FGrid->Datasource() != FTabSource.get()) BindGrid(FTabSource.get());
      }
    }
    // The button's state wins over the grid's. If both agree the widths are worked out afresh,
    // otherwise the grid is switched over.
    const bool squeeze = ToolButton("sizeButton") ? ToolButton("sizeButton")->isChecked() : FGrid->SqueezeColumns();
    if (squeeze == FGrid->SqueezeColumns()) {
      FGrid->ResetColumnWidths();
    } else {
      FGrid->SetSqueezeColumns(squeeze);
    }
    if (FGrid->Datasource() && FGrid->Datasource()->Active()) {
      // A grid bound while shown has just loaded its page.
      if (!FPageLoaded) FGrid->RefreshGrid();
      FPageLoaded = false;
      int width = this->width();
      // The columns' width plus whatever the window has beside the grid: a window of 640 with a
      // grid of 620 and columns of 500 becomes 520 wide.
      if (FFitWidth) width = FGrid->GetGridWidth() + (width - FGrid->width());
      // A crosstab without records would be very narrow, so it gets at least 400.
      if (!FListMode && FCrosstab && FCrosstab->RecordCount() == 0) width = std::max(width, 400);
      // Wide enough for every tool button, as far as the screen allows.
      if (FToolPanel->isVisible()) width = std::max(width, ToolRowWidth() + (this->width() - FToolPanel->width()));
      int height = this->height();
      // Only a crosstab's height follows its rows; a list keeps the height it has.
      if (!FListMode) {
        int bars = FTitlePanel->height();
        if (FToolPanel->isVisible()) bars += FToolPanel->height();
        if (FStatusPanel->isVisible()) bars += FStatusPanel->height();
        height = menuBar()->height() + FGrid->GetGridHeight(FCrosstab ? FCrosstab->RecordCount() : -1) + bars + 10;
      }
      // The room for the window inside the screen's available area, less
      // its frame: at least a title bar's height above (the frame is not
      // known before the window manager has framed a new window).
      QRect room;
      if (QScreen* shown = screen()) {
        const QRect outer = frameGeometry(), inner = geometry();
        QMargins frame(std::max(0, inner.left() - outer.left()), std::max(0, inner.top() - outer.top()),
                       std::max(0, outer.right() - inner.right()), std::max(0, outer.bottom() - inner.bottom()));
        // The title bar's height is the least kept free above, even when the measured frame is
        // still zero.
        frame.setTop(std::max(frame.top(), style()->pixelMetric(QStyle::PM_TitleBarHeight)));
        room = shown->availableGeometry().marginsRemoved(frame);
        width = std::min(width, room.width());
        height = std::min(height, room.height());
      }
      // The lower limits come after the screen's, so on a very small screen 200 by 120 wins.
      width = std::max(width, 200);
      height = std::max(height, 120);
      if (width != this->width() || height != this->height()) resize(width, height);
      if (isVisible()) KeepFormOnScreen(this);
      if (!room.isEmpty()) {
        QPoint at = geometry().topLeft();
        // Moves the window only as far as it takes to fit. QRect's right edge is its last pixel,
        // hence the 1: in a room from 0 to 1919 a window 800 wide may start at 1120 at most. The
        // inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires; a window too wide starts at the left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - this->width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - this->height())));
        if (at != geometry().topLeft()) setGeometry(QRect(at, size()));
      }
    }
  }
  repaint();
  FTitlePanel->show();
  FGrid->show();
  // A crosstab starts at its first row after each layout; a list keeps its place.
  if (!FListMode && FGrid->Datasource() && FGrid->Datasource()->Active()) FGrid->First();
  if (pressed) refresh->SetDown(false);
}

// ---- the view file of a window ------------------------------------------------------------

bool TCrossTabForm::LoadViewFile(TIniMemo& memo, const std::string& path, std::string& error) {
  // Fills the window's tables from a view file, but doesn't show them; ShowLoadedView does that
  // after a success. On false the reason is in error. Labels come from the shared table only if it
  // is open.
  TFilterTable* shared = SharedTable();
  TDataSet* labels = shared && shared->Active() ? shared : nullptr;
  if (FListMode) {
    // Both are set before loading: the file name keeps TabSourceOpened from applying default
    // columns, and the flag tells Relayout to apply the file's field layout.
    FOpenedFromFile = true;
    FFileName = path;
    try {
      if (!FTabSource->LoadFromIni(&memo, "", labels, 1)) {
        error = FTabSource->ViewWarnings().Text();
        return false;
      }
    } catch (const std::exception& failure) {
      error = failure.what();
      return false;
    }
    if (!IsViewFileTable(FTabSource->TableName())) {
      error = "The view names a table no view file may show: " + FTabSource->TableName();
      // With the name emptied Relayout can't open the refused table later.
      FTabSource->SetTableName(std::string());
      return false;
    }
    FTabSource->SetIniOptions(0);
    return true;
  }
  // The crosstab's source is checked before anything of it is opened.
  const std::string source = memo.ReadString("Crosstab_Source:Table", "TableName", "");
  if (!IsViewFileTable(source)) {
    error = "The crosstab's source names a table no view file may show: " + source;
    return false;
  }
  FCrosstab->Close();
  FCrosstab->ColumnWidth = CrosstabValueWidth;
  // The crosstab needs its source set before it loads, because the file describes the source as
  // well.
  FCrosstab->SetSourceDataSet(FTabSource.get());
  FFileName = path;
  const bool loaded = FCrosstab->LoadFromIni(&memo, labels);
  // Loading may have reported progress, so its display is taken down whether the load worked or
  // not.
  EndBuildProgress();
  if (!loaded) {
    error = FCrosstab->LastError();
    ShowErrorMessage("Cannot Open Crosstab", FCrosstab->LastError(), 0);
    FFileName.clear();
    return false;
  }
  // The first check was on the text in the file; this one is on the name the source table really
  // has after loading. A refusal closes both tables.
  if (!IsViewFileTable(FTabSource->TableName())) {
    error = "The crosstab's source names a table no view file may show: " + FTabSource->TableName();
    FCrosstab->Close();
    FTabSource->Close();
    return false;
  }
  // The title came from the file and counts as the user's, so a later build won't replace the
  // labels loaded with it.
  FCrosstab->UserTitle = true;
  return true;
}

void TCrossTabForm::ShowLoadedView() {
  TFilterTable& view = ViewTable();
  // Loading isn't an edit: without this, closing an untouched window would ask about saving.
  view.SetModified(false);
  {
    TWorking working(*this);
    FTitlePanel->SetCaption(QString());
    FStatusPanel->ClearStatus();
    FTitlePanel->SetCaption(Q(GetTitle(&view)));
    ShowWindow();
    // A crosstab is open by now and is bound here. A list is bound by Relayout, which opens it
    // first.
    if (!FListMode && FCrosstab->Active()) BindGrid(FCrosstab.get());
    Relayout();
  }
  SetButtons();
  ShowDataProperties(-1);
}

// The view is put together in memory and the file written only at the end, so a view that can't be
// saved throws before the file on disk is touched. A crosstab has its own way of saving, which the
// cast picks.
void WriteViewFile(const std::string& path, TFilterTable& table) {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  if (auto* crosstab = dynamic_cast<TCrosstab*>(&table)) {
    if (!crosstab->SaveToIni(&memo)) throw std::runtime_error(crosstab->LastError());
  } else {
    table.SetIniOptions(0);
    table.SaveToIni(&memo, "");
  }
  WriteWholeFile(path, memo.SaveToText());
}

void TCrossTabForm::SaveViewFile(const std::string& path, TFilterTable& table) {
  // A title still being edited is taken over first, so it is part of what is saved.
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  THourglass wait;
  WriteViewFile(path, table);
  // Reached only if writing didn't throw; after a failure the window keeps its old file name and
  // its changes still count as unsaved.
  FFileName = path;
  table.SetModified(false);
  UpdateCaption();
}

TFileDialogRequest ViewSaveRequest(const std::string& caption, const TViewSaveType* types, size_t count, int lastType,
                                   const std::string& lastPath) {
  TFileDialogRequest request;
  request.Caption = caption;
  // The type used last is brought into range: -1 becomes 0, and 9 of five types becomes 4. There
  // has to be at least one type, since count - 1 would wrap round otherwise.
  const size_t type = std::min(size_t(std::max(lastType, 0)), count - 1);
  if (!lastPath.empty()) {
    const QFileInfo info(Q(lastPath));
    request.Folder = S(info.absolutePath());
    // The last name is offered with the extension of the type chosen: "team.pkl" with the CSV type
    // becomes "team.csv". Only the last extension goes, so "team.june.pkl" keeps "team.june".
    request.FileName = S(info.completeBaseName()) + types[type].Extension;
  }
  for (size_t i = 0; i < count; ++i) {
    request.Filter += (i ? ";;" : "") + std::string(types[i].Filter);
    request.Extensions.push_back(types[i].Extension);
  }
  request.FilterIndex = int(type);
  return request;
}

void TellExportKeepsNoLayout(const std::string& kind, const std::string& extension, int exportIndex,
                             const std::string& path) {
  // The numbers are the ExportIndex values of the save types; 5 is the one left for HTML.
  const char* file = exportIndex == 2   ? "A CSV file"
                     : exportIndex == 3 ? "A text file"
                     : exportIndex == 4 ? "An RTF file"
                                        : "An HTML file";
  const std::string lower = S(Q(kind).toLower());
  ShowMsgBox("Changes Not Saved",
             std::string(file) + " does not keep the " + lower + "'s layout: " + S(QFileInfo(Q(path)).fileName()) +
                 " holds its rows only.\r\rTo keep the changes, save the " + lower + " as a " + lower + " file (*" +
                 extension + "). To give them up, close the window and answer No.",
             mtWarning, 0, mbOK);
}

// True means something was written; closeEvent keeps the window open on false. FSavedExport is
// cleared first, so that an export made earlier doesn't pass for the result of this save.
bool TCrossTabForm::SaveClick() {
  FSavedExport = 0;
  if (FFileName.empty()) return SaveAsClick();
  try {
    SaveViewFile(FFileName, ViewTable());
  } catch (const std::exception& error) {
    ShowMsgBox(FListMode ? "Cannot Save List" : "Cannot Save Crosstab", error.what(), mtError, 0, mbOK);
    return false;
  }
  return true;
}

bool TCrossTabForm::SaveAsClick() {
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  FSavedExport = 0;
  const TViewSaveType* types = FListMode ? ListSaveTypes : CrosstabSaveTypes;
  const size_t count = FListMode ? std::size(ListSaveTypes) : std::size(CrosstabSaveTypes);
  // The dialog starts from the last file saved under a chosen name, or else from the file the view
  // was opened from.
  const TFileDialogRequest request = ViewSaveRequest(FListMode ? "Save List" : "Save Crosstab", types, count, FSaveType,
                                                     FSavedAs.empty() ? FFileName : FSavedAs);
  // The dialog gives the name its type's extension before it asks about
  // replacing a file, and tells the type chosen.
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  // Cancelling counts as not saved, so closing with the answer Yes stops here too.
  if (!chosen || chosen->Path.empty()) return false;
  const std::string path = chosen->Path;
  const int type = int(std::clamp<size_t>(size_t(std::max(chosen->FilterIndex, 0)), 0, count - 1));
  // In a crosstab window the third type has index 2 in the list and ExportIndex 5, which is what
  // ExportView gets.
  const int exportIndex = types[type].ExportIndex;
  try {
    // An export leaves the window's view file (or none) as it was.
    if (exportIndex != 1) {
      if (ExportView(exportIndex, path, ViewTable()) != exWritten) return false;
      FSavedExport = exportIndex;
    } else {
      SaveViewFile(path, ViewTable());
    }
  } catch (const std::exception& error) {
    ShowMsgBox(FListMode ? "Cannot Save List" : "Cannot Save Crosstab", error.what(), mtError, 0, mbOK);
    return false;
  }
  // Type and path are remembered only after a success, so a failed or cancelled save doesn't
  // change what the next dialog offers.
  FSaveType = type;
  FSavedAs = path;
  return true;
}

// ---- commands ---------------------------------------------------------------------------

std::string TCrossTabForm::SelectedID() const {
  // The ID of the current record, or empty without a table or rows. The grid's selected key comes
  // first; without one the first column of the current row is read, and a row of -1 counts as row
  // 0.
  if (!FGrid->Datasource() || FGrid->GetRowCount() <= 0) return {};
  if (!FGrid->SelectedKey().isEmpty()) return S(FGrid->SelectedKey().trimmed());
  return S(FGrid->GetCellText(0, std::max(0, FGrid->GetRow())).trimmed());
}

void TCrossTabForm::OpenClick() { OpenViewFile(ToolButton("OpenButton"), FListMode ? vfList : vfCrosstab); }

void TCrossTabForm::NewWorkRequestClick() {
  TVeskPermission* permission = ClientHost().Permission();
  // Checks again what SetButtons shows by disabling the command, as permission or state may have
  // changed since. "-1" stands in the place of an ID for a request that doesn't exist yet.
  if (!FListMode || !isEnabled() || !permission || permission->Level() < 0) return;
  TWorking working(*this);
  ClientHost().OpenWorkRequest(ToolButton("NewButton"), "-1", true);
}

void TCrossTabForm::OpenRecordClick() {
  // In a crosstab there is no single record to open: the callback gets the crosstab and lists the
  // records of the cell.
  if (!FListMode) {
    if (FCrosstab && FCrosstab->Active() && ListWindowCommands().OpenCellList)
      ListWindowCommands().OpenCellList(this, *FCrosstab);
    return;
  }
  // Only a view of the work requests opens them (the name exactly as the dictionary has it).
  if (FTabSource->TableName() != tblLog) return;
  const std::string id = SelectedID();
  if (id.empty()) return;
  ClientHost().OpenWorkRequest(ToolButton("DetailsButton"), id, true);
}

void TCrossTabForm::CrosstabClick() {
  if (!FListMode || !FTabSource->Active()) return;
  // The crosstab gets a window of its own, which copies this view; this list stays as it is. Its
  // crosstab button is held down until the build is over.
  TCrossTabForm* crosstab = CreateCrossTabForm();
  crosstab->OpenCrosstab(*FTabSource, ToolButton("CrosstabButton"));
}

void TCrossTabForm::RefreshClick() {
  if (!isEnabled()) return;
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  // Cached targets are dropped before anything is read again, or the refreshed view would still
  // show the old ones.
  FUtils->ClearTargetCache();
  if (FListMode) {
    Relayout();
  } else {
    BuildCrosstab();
  }
}

void TCrossTabForm::ReloadClick() {
  if (!FListMode) return;
  FUtils->ClearTargetCache();
  // Unlike Refresh, which only loads the grid's page again, this applies the view's sorts and
  // filters to the data anew before the layout.
  if (FTabSource->Active()) FTabSource->ReapplyView();
  Relayout();
}

void TCrossTabForm::ProjectTreeClick() {
  // Nothing without a selected request (never request 1 in its place).
  int64_t number = 0;
  if (ParseRequestID(SelectedID(), number)) ShowRelationshipTree(number, true);
}

void TCrossTabForm::ChangeHistoryClick() {
  const std::string id = SelectedID();
  if (!id.empty()) OpenChangeHistory(id, true);
}

void TCrossTabForm::PrinterSetupClick() { ExecutePrinterSetup(FPortrait); }

void TCrossTabForm::FontClick() {
  QFont chosen;
  // A cancelled dialog leaves font and layout alone.
  if (!ChooseFontFrom(FGrid->font(), chosen)) return;
  FGrid->setFont(chosen);
  SyncBoldMenuItems(FGrid, {Command("BoldFont1"), Command("BoldFont2")});
  Relayout();
}

void TCrossTabForm::BoldFontClick() {
  QFont font = FGrid->font();
  font.setBold(!font.bold());
  FGrid->setFont(font);
  CheckMenuItems({Command("BoldFont1"), Command("BoldFont2")}, font.bold());
  Relayout();
}

void TCrossTabForm::SizeColumnsClick() {
  const bool on = !FGrid->SqueezeColumns();
  FGrid->SetSqueezeColumns(on);
  // The button has to be set before Relayout, which takes the wanted state from it and would
  // switch the grid back if the command came from the menu.
  if (TSpeedBtn* size = ToolButton("sizeButton")) size->setChecked(on);
  if (QAction* item = Command("SizeColumns1")) item->setChecked(on);
  Relayout();
}

void TCrossTabForm::FitWidthClick() {
  FFitWidth = !FFitWidth;
  CheckMenuItems({Command("FitWidth1"), Command("FitWidth2")}, FFitWidth);
  Relayout();
}

// Pages 0 to 4 come from commands that open the properties on that page; -1 is passed after the
// view has changed by other means.
void TCrossTabForm::ShowDataProperties(int page) {
  if (!ListWindowCommands().ShowDataProperties) return;
  ListWindowCommands().ShowDataProperties(this, S(windowTitle()), ViewTable(), page);
}

void TCrossTabForm::OpenReport(QWidget* button, bool show) {
  if (!ListWindowCommands().OpenReportView || !ViewTable().Active()) return;
  // Orientation is passed as 1 for portrait and 2 for landscape; show is true for the Report
  // command and false for Print.
  ListWindowCommands().OpenReportView(ViewTable(), GetTitle(&ViewTable()), button, FPortrait ? 1 : 2, show);
}

void TCrossTabForm::RunDetail(int mode, bool allRecords) {
  // The commands use mode 0 to view, 1 to print and 2 to send. The flag chooses between all
  // records and the selected one.
  if (!ListWindowCommands().RunDetail) return;
  ListWindowCommands().RunDetail(this, ViewTable(), mode, allRecords);
}

void TCrossTabForm::PopupShowing() {
  if (!FListMode) return;
  const std::string id = SelectedID();
  const bool records = !id.empty();
  const char* names[] = {"OpenWorkRequest2", "ViewDetail2", "PrintDetail2"};
  const char* texts[] = {"Open", "View Detail", "Print"};
  for (int i = 0; i < 3; ++i) {
    QAction* item = Command(names[i]);
    if (!item) continue;
    const QString text = QString::fromLatin1(texts[i]);
    // With request 1234 selected the first item reads "Open 1234..."; with nothing selected it
    // reads "Open..." and is disabled. The other two also need the RunDetail callback.
    item->setText(records ? text + " " + Q(id) + "..." : text + "...");
    if (!records) {
      item->setEnabled(false);
    } else {
      item->setEnabled(i == 0 || bool(ListWindowCommands().RunDetail));
    }
  }
}

void TCrossTabForm::FollowSelection() {
  // Selections made by Relayout itself are not followed. Below, only windows that are already
  // visible follow, so a click in the list never opens a new one.
  if (!FListMode || FRelayout) return;
  const std::string id = SelectedID();
  if (id.empty()) return;
  QWidget* work = ClientWindow(TWindowKind::WorkRequest);
  // The last argument is false here and true in OpenRecordClick, which keeps following a selection
  // apart from a command to open.
  if (work && work->isVisible() && FTabSource->TableName() == tblLog) ClientHost().OpenWorkRequest(this, id, false);
  if (QWidget* tree = ClientWindow(TWindowKind::Tree); tree && tree->isVisible()) {
    int64_t number = 0;
    try {
      size_t used = 0;
      number = std::stoll(id, &used);
      // The whole text has to be a number: "123abc" stops after 3 of 6 characters and gives 0, as
      // does text that is no number at all. The tree is then called with 0 and doesn't stay on the
      // request shown before.
      if (used != id.size()) number = 0;
    } catch (const std::exception&) {
      number = 0;
    }
    ShowRelationshipTree(number, false);
  }
  // The history follows only while this window is the active one.
  if (QWidget* history = ClientWindow(TWindowKind::ChangeInfo); history && history->isVisible() && isActiveWindow())
    OpenChangeHistory(id, false);
}

void TCrossTabForm::SetButtons() {
  TFilterTable& view = ViewTable();
  // A disabled window is busy and its table may be half built, so the status bar is left alone
  // until the caller enables the window and calls again.
  if (isEnabled()) {
    FStatusPanel->SetTable(&view);
    // The record set belongs to the data read, so a crosstab asks its source for it; without a
    // source it is -1.
    const TFilterTable* records = FListMode ? FTabSource.get() : FCrosstab->SourceDataSet();
    FStatusPanel->SetRecordSet(records ? CurrentRecordSet(*records) : -1);
    if (view.Active()) FStatusPanel->UpdateStatus();
    UpdateStatusUser(this);
  }
  TVeskPermission* permission = ClientHost().Permission();
  // (While the window is busy it is disabled as a whole; the command checks again.)
  const bool canCreate = FListMode && permission && permission->Level() >= 0;
  if (QAction* item = Command("NewWorkRequest1")) item->setEnabled(canCreate);
  if (TSpeedBtn* button = ToolButton("NewButton")) button->setEnabled(canCreate);
  // Save: while the view's sorts, filters or columns changed.
  const bool changed = view.ViewChanged(0) || view.ViewChanged(1) || view.ViewChanged(2);
  if (QAction* save = Command("Save1")) save->setEnabled(changed);
}

// ---- the change poll ----------------------------------------------------------------------

void TCrossTabForm::ApplyChangedRequests() {
  if (!FListMode || !isEnabled()) return;
  // A nested call skips applying the IDs, since the outer call is still at work on the table.
  const bool nested = FPolling;
  bool changed = false;
  bool withIDs = false;
  if (!nested) {
    FPolling = true;
    if (FTabSource->Active() && ChangedIDs && !ChangedIDs->IDs.empty()) {
      withIDs = true;
      std::vector<int64_t> ids;
      for (const std::string& id : ChangedIDs->IDs) {
        try {
          // An ID that doesn't start with a number, or is too large for 64 bits, is skipped; the
          // others are still applied.
          ids.push_back(std::stoll(id));
        } catch (const std::exception&) {
        }
      }
      FGrid->setEnabled(false);
      ShowRefreshing(*this, true);
      try {
        changed = FTabSource->ApplyChangedIDs(ids);
      } catch (...) {
        FGrid->setEnabled(true);
        ShowRefreshing(*this, false);
        // Cleared before the error goes on; if it stayed set, all later polls would count as
        // nested and apply nothing.
        FPolling = false;
        throw;
      }
    }
  }
  FTabSource->ClearCountCache();
  // A view without sorts and filters is loaded again as soon as the table changed after the grid's
  // last load. A sorted or filtered one is loaded again only if ApplyChangedIDs says that a change
  // touched it.
  const bool plain = FTabSource->Sorts().Count() == 0 && FTabSource->FilterList().Count() == 0;
  if (FTabSource->Active() && FGrid->Datasource() == FTabSource.get() &&
      (changed || (plain && FTabSource->ChangeTime() > FGrid->LoadTime())))
    FGrid->RefreshGrid();
  if (withIDs) {
    FGrid->setEnabled(true);
    ShowRefreshing(*this, false);
    SetButtons();
  }
  // Only the outer call clears the guard; a nested one would open it while the outer is still
  // running.
  if (!nested) FPolling = false;
}

// ---- messages and events ------------------------------------------------------------------

bool TCrossTabForm::FormMessage(TFormMessageEvent& message) {
  // True tells the sender that the message was dealt with. A hidden window takes no message at
  // all.
  if (message.Message != WM_USER || !isVisible()) return false;
  TFilterTable& view = ViewTable();
  switch (message.Code) {
    case vmColumns:
      FGrid->ResetColumnWidths();
      if (FListMode) {
        SaveDefaultColumns();
        Relayout();
      } else {
        // The new widths are noted before the build, which makes the columns anew and would lose
        // them. After a change of filter or table the layout is forgotten instead, as the columns
        // may be others.
        FCrosstab->RememberColumnLayout();
        BuildCrosstab();
      }
      break;
    case vmSorts:
    case vmCrosstab:
    case vmFilter:
      FGrid->ResetColumnWidths();
      FUtils->ClearTargetCache();
      if (view.Active()) view.ReapplyView();
      if (FListMode) {
        SaveDefaultColumns();
        // In a crosstab new sorts only reorder the rows already built, so unlike the other two
        // messages this one needs no new build.
        Relayout();
      } else if (message.Code == vmSorts) {
        // Sorted anew: from the first row (the page kept would start
        // wherever its old first row went).
        FGrid->First();
      } else {
        FCrosstab->ForgetColumnLayout();
        BuildCrosstab();
      }
      break;
    case vmRules:
      FGrid->ResetColumnWidths();
      if (TFilterTable* shared = SharedTable()) {
        TMyAppUtils::HideInternalLogFields(*shared);
        if (shared->Active() && FTabSource->Active()) CopyDisplayLabels(*FTabSource, *shared);
      }
      if (FListMode) {
        Relayout();
      } else {
        // New rules may bring new labels, so even a title set by the user gives way here;
        // otherwise BuildCrosstab would not copy the labels.
        FCrosstab->UserTitle = false;
        BuildCrosstab();
      }
      break;
    case vmRequestsChanged:
      if (!FListMode) return false;
      ApplyChangedRequests();
      break;
    case vmTargets:
      FUtils->ClearTargetCache();
      // Changed targets matter only to a view that uses due dates. Others are just laid out again,
      // which saves a new scan or build.
      if (UsesDueDateFields(view)) {
        if (FListMode) {
          if (view.Active()) view.ReapplyView();
          Relayout();
        } else {
          BuildCrosstab();
        }
      } else {
        Relayout();
      }
      break;
    case vmTableChanged:
      // The view takes over the shared table's change time, which ApplyChangedRequests compares
      // with the time of the grid's last load.
      if (TFilterTable* shared = SharedTable()) view.SetChangeTime(shared->ChangeTime());
      break;
    default:
      return false;
  }
  ++FMessagesHandled;
  return true;
}

bool TCrossTabForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FGrid->View() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter opens the record and goes no further, so the grid doesn't act on it too. While the
    // title is edited the key is left to its usual handling.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !FTitlePanel->Editing()) {
      OpenRecordClick();
      return true;
    }
  }
  return TVeskForm::eventFilter(watched, event);
}

void TCrossTabForm::closeEvent(QCloseEvent* event) {
  // Ending the edit first makes a changed title count as a change in the test that follows.
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  if (!FClosing && ViewTable().IsModified()) {
    const int answer = AskSaveChanges(true, FSection, FFileName, true);
    // Yes closes the window only if the save went through. A cancelled dialog or a failed write
    // keeps it open, so the changes aren't lost.
    if (answer == mrCancel || (answer == mrYes && !SaveClick())) {
      event->ignore();
      return;
    }
    // An export keeps the rows, not the view: the window stays.
    if (answer == mrYes && SavedAsExport()) {
      TellExportKeepsNoLayout(FSection, FListMode ? ".pkl" : ".pkx", FSavedExport, FSavedAs);
      event->ignore();
      return;
    }
  }
  // Set once the window may really close, so a second close event doesn't ask again.
  FClosing = true;
  CloseDataPropertiesFor(this);
  event->accept();
}
