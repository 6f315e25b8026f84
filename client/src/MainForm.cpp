/*
 * Runs the program's main window: a strip of view tabs, one table for each tab, and a single grid
 * bound to the table of the selected tab. The constructor builds the widgets, opens the shared
 * work-request table, settles the default columns, loads the tabs and then selects the first one,
 * after which FReady lets clicks and messages act. Tab clicks go through SelectTab, while commands
 * and messages from other windows mostly end in RefreshView or ReloadTabs. These methods share
 * CurrentViewTable and the flags FSelecting, FRebuilding, FRefreshing and FApplying, which keep
 * one of them from starting in the middle of another. The grid and the status panel must let go of
 * a tab's table before the tab list is cleared. Tab settings are read from and saved to either a
 * file or the user's own record, depending on LoginInfo.TabSource.
 */
#include "client/CommandNames.h"
#include "client/MainForm.h"

#include "client/ChangeInfo.h"
#include "client/AppUtilsFinder.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/InfoWindows.h"
#include "client/ProbForm.h"
#include "client/RelationTree.h"
#include "client/Session.h"
#include "client/StandardMenus.h"
#include "client/Startup.h"
#include "client/TableOpen.h"
#include "client/ViewServices.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/FilterGrid.h"
#include "controls/FormPlacement.h"
#include "controls/RequestPictures.h"
#include "controls/RuleControl.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "data/AppUtils.h"
#include "requests/WorkData.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "data/VeskPerm.h"
#include "data/VeskTabList.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/DialogService.h"
#include "platform/RegistryIni.h"
#include "platform/QtText.h"
#include "platform/WholeFile.h"

#include <QApplication>
#include <QCursor>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>
#include <QLabel>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

// Set when LoadTabSettings read a file in place of a blank private memo: the list itself is
// unmodified then, yet UnsavedTabs must still offer to save it. MarkSaved and a new log-in clear
// it.
bool TabsNeedSaving = false;
// The table behind the selected tab, not owned by this pointer. It is the shared work-request
// table while the window is built and at the start of a tab reload, and null once the window is
// destroyed, so readers must test it.
TFilterTable* CurrentViewTable = nullptr;

namespace {

const char* const ViewSection = "KestroView";
const char* const TabStyleSection = "Tabs.Style";
const char* const MyWorkLabel = "My Work";
const char* const GridFontName = "Grid";
const char* const FitPageKey = "FitPage";

// LoadDefaultColumns reads the key names of this section as field names and SaveDefaultColumns
// writes it, so both must use the same name or the saved columns are not found at the next start.
std::string DefaultColumnsSection() { return tblLog + ":DefaultColumns"; }

// A tab shows the shared work-request table's columns: their labels, widths,
// order and visibility. A field the shared table lacks (the tab's calculated
// fields) is not shown: no view gets columns the default list left out.
void TakeSharedColumns(TDataSet& tab, TDataSet& shared) {
  CopyFieldLayout(tab, shared, true);
  // Runs after the copy, because a field that the shared table lacks has no layout there to take
  // over and would keep its own visibility.
  for (int i = 0; i < tab.FieldCount(); ++i)
    if (!shared.FindField(tab.Fields(i).FieldName())) tab.Fields(i).SetVisible(false);
}

// An empty name matches nothing, not even another empty one, so a missing profile file is not
// mistaken for a missing default file. Only the texts are compared: two paths that lead to one
// file by different names count as different.
bool SameFileName(const std::string& a, const std::string& b) {
  return !a.empty() && QString::compare(Q(a), Q(b), Qt::CaseInsensitive) == 0;
}

// An empty name stays empty because the callers read it as "no file". Otherwise the path is
// completed from the current folder and its dot parts are folded by text alone: "tabs/../my.ini"
// under /home/u becomes /home/u/my.ini. If the current folder cannot be read, the name comes back
// as it was given.
std::string AbsoluteName(const std::string& fileName) {
  if (fileName.empty()) return fileName;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(fileName, ec);
  return ec ? fileName : path.lexically_normal().string();
}

// The working state for a scope (only once the window is ready).
class TWorkingGuard {
 public:
  // The condition is stored at entry, so the destructor undoes exactly what the constructor
  // showed, even if FReady changes in between or the scope is left by an exception.
  TWorkingGuard(QWidget& window, bool on) : FWindow(window), FOn(on) {
    if (FOn) ShowWorking(FWindow, true);
  }
  ~TWorkingGuard() {
    if (FOn) ShowWorking(FWindow, false);
  }

 private:
  QWidget& FWindow;
  bool FOn;
};

// The view tabs, drawn by the window: the selected tab is filled with a
// chequered pattern of white and the button highlight and has a sunken edge.
class TMainTabControl : public TVeskTabControl {
 public:
  explicit TMainTabControl(QWidget* parent) : TVeskTabControl(parent) {}

 protected:
  void DrawTab(QPainter& painter, int index, bool active, QStyle::State state, QRect& rectFg, QRect& rectBg) override {
    if (!active) {
      TVeskTabControl::DrawTab(painter, index, active, state, rectFg, rectBg);
      return;
    }
    // The brush is set before the base class draws, so that its drawing can use the pattern. The
    // sunken edge comes last: it needs rectBg as the base call leaves it, and the fill would
    // otherwise paint over it.
    painter.setBrush(QBrush(SelectedPattern()));
    TVeskTabControl::DrawTab(painter, index, active, state, rectFg, rectBg);
    qDrawWinPanel(&painter, rectBg, palette(), true);
  }

 private:
  QPixmap SelectedPattern() const {
    QImage image(8, 8, QImage::Format_RGB32);
    const QColor highlight = palette().color(QPalette::Light);
    // Pixels whose coordinates add up to an odd number take the highlight: (0,0) is white, (1,0)
    // highlight, (1,1) white again. The side of 8 is even, so repeated tiles join without a
    // visible seam.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) image.setPixelColor(x, y, (x + y) % 2 ? highlight : QColor(Qt::white));
    return QPixmap::fromImage(image);
  }
};

}   // namespace

// ---- creation ----------------------------------------------------------------------

TQixForm::TQixForm(TFilterTable* tabLog) : FTabLog(tabLog), FTabList(std::make_unique<TVeskTabList>()) {
  // The rest of the constructor uses the table without testing it. When this or a later step
  // throws, the destructor does not run, so no settings are saved from a half-built window.
  if (!FTabLog) throw std::runtime_error("No work-request table for the main window.");
  setObjectName("QixForm");
  // Closing only hides the window. The object lives on until it is deleted, and its destructor
  // still reads the grid and the tab strip to save the settings.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(Q(AppTitle));
  resize(900, 560);
  FRecordSetNames = std::make_unique<TStringList>();

  FUtils = NewUtils();
  FUtilsEntry.Set(this, FUtils.get());
  FTabList->SetDatabase(FTabLog->Database());
  // Set before ReloadTabs fills the list, so that the tables made there get their hooks before
  // they are first opened.
  FTabList->OnCreateTable = [this](TFilterTable& table) { TabListCreateTable(table); };
  // One change table serves all tabs. They keep its bare pointer, so it has to outlive them; the
  // destructor empties the tab list while this table still exists.
  FChangeTable = std::make_unique<TTable>(FTabLog->Database());
  FChangeTable->SetTableName(tblLogChg);

  FDefaultColumns = std::make_unique<TStringList>();
  for (const std::string& name : DefaultColumns) FDefaultColumns->Add(name);

  // The window colours for this display, before any window is set up.
  InitFormColors();
  BuildWindow();
  SetupVeskForm(*this, FGrid);
  // Placement, bars and tab style as the user left them; the default columns.
  RestoreFormPlacement(this, RegIni, ViewSection, true);
  if (RegIni) FNoteBook->LoadStyle(*RegIni);
  // BuildWindow has placed the strip once already, but the style just read may put it on another
  // side.
  ArrangeTabs();
  LoadDefaultColumns();
  ApplyLogin();
  RegisterClientWindow(this, TWindowKind::Main);

  CurrentViewTable = FTabLog;
  FGrid->SetAttentionColor(ColorFromBGR(EditColor));
  // Rows that are discussed, overdue or flagged show their marks.
  FGrid->OverDueFieldName = fldOverdue;
  FGrid->DiscussFieldName = fldDiscuss;
  FGrid->FlagFieldName = fldFlag;
  FGrid->SetDiscussImage(DiscussPicture());
  FGrid->SetClockImage(ClockPicture());
  FGrid->SetFlagImage(FlagPicture());
  FGrid->SetSortByString("Sort by ");
  FGrid->SetHeaderButtonHint("Click or shift-click to sort. Right-click for a menu");

  // The shared work-request table: failing to open it ends the program.
  if (!FTabLog->Active() && !OpenTable(*FTabLog))
    throw std::runtime_error("Cannot open the work-request table " + tblLog + ".");
  TMyAppUtils::HideInternalLogFields(*FTabLog);
  HaltAt(3);
  // The field rules of the work requests are read once here and attached to
  // the shared table; the request windows share them.
  if (TRuleControl* control = ClientHost().RuleControl()) {
    FieldRules = &control->GetRules(*FTabLog);
    FieldRules->BindToForm(*FTabLog, nullptr);
  }
  // The default columns become the shared table's visible fields, "_ID"
  // first; without any the table's visible fields are the list.
  // Names the table does not have are dropped: a list of unknown names alone
  // would hide every column.
  for (int i = FDefaultColumns->Count() - 1; i >= 0; --i)
    if (!FTabLog->FindField((*FDefaultColumns)[i])) FDefaultColumns->Delete(i);
  if (FDefaultColumns->Count() > 0) {
    // IndexOf gives -1 for a missing name, so both a missing and a misplaced "_ID" end up in
    // front: "A, _ID, B" has it at 1, becomes "A, B" after the delete and "_ID, A, B" after the
    // insert. SelectedID relies on this place when it falls back on the first column.
    if (const int id = FDefaultColumns->IndexOf(fldID); id != 0) {
      if (id > 0) FDefaultColumns->Delete(id);
      FDefaultColumns->Insert(0, fldID);
    }
    ApplyColumnList(*FDefaultColumns, *FTabLog, fldID);
  } else {
    // The field is moved to the front before the loop, so the loop meets it first and, if it is
    // visible, puts it first in the list as well.
    if (TField* id = FTabLog->FindField(fldID)) id->SetIndex(0);
    for (int i = 0; i < FTabLog->FieldCount(); ++i)
      if (FTabLog->Fields(i).Visible()) FDefaultColumns->Add(FTabLog->Fields(i).FieldName());
  }
  MapNameList(*FDefaultColumns);
  LoadSettings();
  ApplyDefaultWidths();
  LoadRecordSetNames(*FTabLog, FRecordSetNames.get());
  FStatusPanel->RecordSets = FRecordSetNames.get();
  // The grid stays blocked while the tabs are loaded; FirstShow lifts the block just before it
  // selects the first tab.
  FGrid->SetBlockRefresh(true);

  ReloadTabs();
  HaltAt(4);
  FirstShow();
}

// The order matters. The settings are saved while the grid and the strip still hold them, then the
// grid, the global pointer and the status panel let go of their table, and only then does clearing
// the list destroy the tab tables. Clearing earlier would leave them pointing at freed tables.
TQixForm::~TQixForm() {
  SaveSettings();
  DetachGrid();
  if (CurrentViewTable && CurrentViewTable != FTabLog) CurrentViewTable = nullptr;
  if (CurrentViewTable == FTabLog) CurrentViewTable = nullptr;
  FStatusPanel->SetTable(nullptr);
  FTabList->Clear();
  UnregisterClientWindow(this);
}

void TQixForm::BuildWindow() {
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();

  // The tab strip stands on one side of the page (title over grid).
  FTabFrame = new QWidget(central);
  FTabFrame->setObjectName("TabFrame");
  auto* frameLayout = new QGridLayout(FTabFrame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->setSpacing(0);
  layout->addWidget(FTabFrame, 1);

  FNoteBook = new TMainTabControl(FTabFrame);
  FNoteBook->setObjectName("NoteBook");
  FNoteBook->SetTabList(FTabList.get());
  FNoteBook->setExpanding(false);

  FPage = new QWidget(FTabFrame);
  FPage->setObjectName("TabPage");
  auto* pageLayout = new QVBoxLayout(FPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  // The page takes the middle of a three by three grid and is the only cell that stretches.
  // ArrangeTabs puts the strip into the cell above, below, left or right of it, and the unused
  // cells take no room.
  frameLayout->addWidget(FPage, 1, 1);
  frameLayout->setRowStretch(1, 1);
  frameLayout->setColumnStretch(1, 1);

  FTitlePanel = new TTitleFrame(FPage);
  FTitlePanel->setObjectName("TitlePanel");
  FTitlePanel->SetOnChange([this] { TitlePanelChange(); });
  pageLayout->addWidget(FTitlePanel);

  FGrid = new TFilterDBGrid(FPage);
  FGrid->setObjectName("Grid");
  FTitlePanel->SetNextControl(FGrid);
  pageLayout->addWidget(FGrid, 1);
  ArrangeTabs();
  ApplyTitleFont();

  FStatusPanel = new TKestroStatusPanel(this);
  FStatusPanel->setObjectName("StatusPanel");
  SetStatusBar(FStatusPanel);
  SetupRecordStatusPanel(*FStatusPanel);
  // The user's id and name (the status panel's user part shows the full name).
  FUserLabel = new QLabel(this);
  FUserLabel->setObjectName("UserLabel");
  FUserLabel->hide();

  BuildMenus();
  BuildToolPanel();
  // Without pictures of their own the tool buttons show their captions.
  FToolPanel->SetLargeButtons(true);
  if (QAction* large = FToolPanel->BigButtonMenuItem()) large->setChecked(true);
  FToolPanel->ArrangeButtons();

  connect(FGrid, &TFilterDBGrid::DoubleClicked, this, [this] { OpenRequestClick(); });
  connect(FGrid, &TFilterDBGrid::Clicked, this, [this] { UpdateDetail(); });
  // A header click that removes the last sort leaves the table unscanned:
  // the sort and filter pictures follow the click itself.
  connect(FGrid, &TFilterDBGrid::AfterScan, this, [this] { UpdateStatus(); });
  FGrid->View()->installEventFilter(this);
  WatchGridHeader();
  // A click on a tab is refused with a beep while a selection, refresh, reload or update is
  // running, since each of these holds on to the current table.
  FNoteBook->OnChanging = [this](QWidget*, bool& allow) {
    if (!isEnabled() || FSelecting || FRefreshing || FApplying || FRebuilding) {
      QApplication::beep();
      allow = false;
      return;
    }
    // Ended while CurrentViewTable is still the tab being left, because TitlePanelChange stores
    // the edited title with that table.
    if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  };
  // The strip also changes when SelectTab or ReloadTabs moves it from code; the flags keep those
  // moves from starting a second selection.
  FNoteBook->OnChange = [this](QWidget*) {
    if (!FRebuilding && !FSelecting && FReady) {
      SelectTab(FNoteBook->TabIndex());
      ApplyFitWidth();
    }
  };
}

// Gives null when the panel has no button of that name, so callers test the result before they use
// it. The same holds for Command below.
TSpeedBtn* TQixForm::ToolButton(const QString& name) const { return FToolPanel->findChild<TSpeedBtn*>(name); }
QAction* TQixForm::Command(const QString& name) const { return findChild<QAction*>(name); }

// Every tab table: the program's open hook and range hooks, the change table
// for change detection, the progress and scan events.
void TQixForm::TabListCreateTable(TFilterTable& table) {
  SetTableWindow(table, this);
  // The set remembers tables by address. Without this a new table that happens to get the address
  // of a destroyed one would count as already told, and its left-out conditions would never be
  // shown.
  table.OnDestroy.Add([this](TDataSet& dataSet) { FLeftOutTold.erase(&dataSet); });
  // The hooks reach FUtils through the window at the time of the call, so after a new log-in they
  // use the new user's utilities without being attached again.
  table.BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  table.BeforeIniOpenRange.Add(
      [this](TFilterTable& view, TStringList& lines) { FUtils->OpenUserRange(view.IndexName(), lines); });
  table.BeforeIniSaveRange.Add(
      [](TFilterTable& view, TStringList& lines) { TMyAppUtils::SaveUserRange(view.IndexName(), lines); });
  table.SetChangeTable(FChangeTable.get());
  table.SetChangeFieldName(fldChangeID);
  // Skipped during a selection, because SelectTab updates the status itself once the grid has its
  // table.
  table.OnSortorFilter.Add([this](TFilterTable& view) {
    if (!FSelecting) UpdateStatus();
    // A Data Properties window on screen follows the view it shows.
    if (&view == CurrentViewTable && view.Active())
      ViewServices().RefreshDataProperties(this, windowTitle().toStdString(), view);
  });
  // A scan shows "Reading..." and how far it got against the record count;
  // the window keeps painting meanwhile, and takes input again at its end.
  table.OnPercentStart.Add([this](TFilterTable& view) { FStatusPanel->StartProgress("Reading...", view.ScanTotal()); });
  table.OnPercentChange.Add([this](TFilterTable& view) {
    if (FStatusPanel->InProgress()) FStatusPanel->SetProgress(view.ScanCount());
  });
  table.OnPercentStop.Add([this](TFilterTable&) { FStatusPanel->StopProgress(); });
  WatchScans(table);
  table.SetUseQuery(UseSQLDatabase);
}

// The last step of construction. FReady is raised before the first tab is selected; from then on
// tab clicks, refreshes and messages from other windows have an effect.
void TQixForm::FirstShow() {
  if (FTabList->Count() > 0) FTitlePanel->SetCaption(Q(GetTitle(FTabList->GetTable(0))));
  FGrid->SetBlockRefresh(false);
  FReady = true;
  SelectTab(0);
  ApplyFitWidth();
  FGrid->setFocus();
}

void TQixForm::showEvent(QShowEvent* event) {
  TVeskForm::showEvent(event);
  if (FStartupShown || !FReady || FClosing) return;
  // Set before the timer is queued, so hiding and showing the window again does not repeat the
  // offers, even when ShowStartupWindows finds the window closed and shows nothing.
  FStartupShown = true;
  // Once the window is on the screen: the read-me and welcome offers.
  QTimer::singleShot(0, this, [this] { ShowStartupWindows(); });
}

void TQixForm::ShowStartupWindows() {
  TSplashForm* session = TSplashForm::Instance();
  if (FClosing || !isVisible() || (session && session->Ending())) return;
  ShowReadme(true);
  // The state is tested again because the window may have been closed while the read-me was up.
  if (!FClosing && isVisible() && IntroWanted()) ShowIntro(this);
}

// ---- settings and looks ------------------------------------------------------------

void TQixForm::LoadDefaultColumns() {
  if (!RegIni || !RegIni->SectionExists(DefaultColumnsSection())) return;
  // The stored list replaces the program's own and is not merged with it. A section that exists
  // but is empty leaves no names at all, and the constructor then takes the table's visible
  // fields.
  FDefaultColumns->Clear();
  for (const std::string& name : RegIni->ReadSection(DefaultColumnsSection())) FDefaultColumns->Add(name);
}

void TQixForm::LoadSettings() {
  if (RegIni) {
    QFont font = FGrid->font();
    QColor color = FGrid->palette().color(QPalette::Text);
    ReadRegistryFont(RegIni, ViewSection, font, color, GridFontName);
    FGrid->setFont(font);
    QPalette palette = FGrid->palette();
    palette.setColor(QPalette::Text, color);
    FGrid->setPalette(palette);
    FGrid->IniOpen(*RegIni, ViewSection);
    FFitWidth = RegIni->ReadBool(ViewSection, FitPageKey, true);
  }
  // Added after IniOpen, so these two options are on whatever the stored settings brought.
  FGrid->SetOptions(FGrid->Options() | gridFixedCol | GridUseMarker);
  ApplyTitleFont();
}

void TQixForm::SaveSettings() {
  // Nothing when the settings object the window was set up with is gone.
  if (!RegIni || RegIni != AppInfo.Registry) return;
  // Failures are only traced. The destructor calls this method, and an exception that left a
  // destructor would end the program at once.
  try {
    WriteRegistryFont(RegIni, ViewSection, FGrid->font(), FGrid->palette().color(QPalette::Text), GridFontName);
    FGrid->IniSave(*RegIni, ViewSection);
    RegIni->WriteBool(ViewSection, FitPageKey, FFitWidth);
    FNoteBook->SaveStyle(*RegIni);
    SaveFormPlacement(this, RegIni, ViewSection, true);
    RegIni->UpdateFile();
  } catch (const std::exception& error) {
    WriteTrace("Main Window", error.what());
  }
}

// Makes the current view's columns the default for all: they are copied to the other tabs, then to
// the shared table, and from there written to the settings. The shared table must be brought up to
// date before SaveColumnWidths reads it. Without an open view nothing changes.
void TQixForm::SaveDefaultColumns() {
  TFilterTable* current = CurrentViewTable;
  if (!current || !current->Active()) return;
  for (int i = 0; i < FTabList->Count(); ++i) {
    TFilterTable* table = FTabList->GetTable(i);
    if (table && table != current) CopyFieldLayout(*table, *current, true);
  }
  if (current != FTabLog) CopyFieldLayout(*FTabLog, *current, true);
  if (!RegIni) return;
  SaveColumnWidths(*RegIni, *FTabLog, DefaultColumnsSection());
  RegIni->UpdateFile();
}

void TQixForm::SetFitWidth(bool on) {
  FFitWidth = on;
  ApplyFitWidth();
}

void TQixForm::ApplyFitWidth() {
  if (!FFitWidth || FFitting || !FGrid->Datasource() || !FGrid->Datasource()->Active()) return;
  // The resize below can lead back into this method; the flag makes such an inner call return at
  // once.
  TFlagGuard fitting(FFitting);
  // The grid's full width, the strip beside it and the page's frame.
  int width = FGrid->GetGridWidth() + 2;
  if (FNoteBook->IsVertical()) width += FNoteBook->sizeHint().width();
  if (QScreen* shown = screen()) {
    // resize() counts the window without its frame, so the frame is taken off the screen's width.
    // A grid of 600 with a strip of 80 at its side asks for 682; on a screen 640 wide with a frame
    // of 16 it gets 624. The lower limit of 200 is applied last and so wins over the screen's
    // limit.
    const int frame = std::max(0, frameGeometry().width() - geometry().width());
    width = std::min(width, shown->availableGeometry().width() - frame);
  }
  width = std::max(width, 200);
  if (width == this->width()) return;
  resize(width, height());
  // A window that grew to the right of the screen moves back onto it.
  KeepFormOnScreen(this);
  FGrid->UpdateHeader();
}

void TQixForm::ApplyTitleFont() {
  QFont font = FGrid->font();
  int size = font.pointSize();
  // pointSize() is -1 for a font that was set in pixels, so the size is worked out from the
  // display's resolution: 16 pixels at 96 dots per inch are 16 * 72 / 96 = 12 points, which gives
  // a title of 14. With no usable size, 8 stands in and the title gets 10.
  if (size <= 0 && font.pixelSize() > 0) size = int(std::lround(font.pixelSize() * 72.0 / std::max(1, logicalDpiY())));
  if (size <= 0) size = 8;
  size += 2;
  font.setPointSize(size);
  font.setBold(TitleFontBold(size, logicalDpiY()));
  FTitlePanel->setFont(font);
  FTitlePanel->UpdateHeight();
}

void TQixForm::ArrangeTabs() {
  // The cast is unchecked and relies on the grid layout that BuildWindow gives the frame. The
  // strip is taken out before it is added again, so that it sits in one cell only; a position that
  // is none of the three named ones puts it on top.
  auto* layout = static_cast<QGridLayout*>(FTabFrame->layout());
  layout->removeWidget(FNoteBook);
  switch (FNoteBook->TabPosition()) {
    case tabPosLeft:
      layout->addWidget(FNoteBook, 1, 0, Qt::AlignTop);
      break;
    case tabPosRight:
      layout->addWidget(FNoteBook, 1, 2, Qt::AlignTop);
      break;
    case tabPosBottom:
      layout->addWidget(FNoteBook, 2, 1);
      break;
    default:
      layout->addWidget(FNoteBook, 0, 1);
      break;
  }
  if (FReady) ApplyFitWidth();
}

void TQixForm::mousePressEvent(QMouseEvent* event) {
  // Lets the user drag the window by any free area that passes the press on. Where the platform
  // cannot start such a move the call returns false and the press is handled in the usual way.
  if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
    event->accept();
    return;
  }
  TVeskForm::mousePressEvent(event);
}

void TQixForm::resizeEvent(QResizeEvent* event) {
  TVeskForm::resizeEvent(event);
  if (FReady) UpdateStatusUser();
}

// ---- the user ---------------------------------------------------------------------------

void TQixForm::UpdateStatusUser() {
  QString text = Q(LoginInfo.UserName);
  if (!LoginInfo.FullName.empty() && LoginInfo.FullName != LoginInfo.UserName) text += " - " + Q(LoginInfo.FullName);
  FUserLabel->setText(text);
  ::UpdateStatusUser(this);
}

std::unique_ptr<TMyAppUtils> TQixForm::NewUtils() const {
  // The utilities carry the login name of the moment they are made, which is why Login1Click makes
  // new ones instead of changing the old.
  auto utils = std::make_unique<TMyAppUtils>(FTabLog->Database(), LoginInfo.UserName);
  utils->LookupCache = ClientHost().LookupCache();
  return utils;
}

void TQixForm::ApplyLogin() {
  if (LoginInfo.UserName.empty()) {
    // The last login the window knew stands in; without one nobody is logged in.
    if (FLastLogin.UserName.empty()) throw EProgramHalt(ExitHalt, "No user is logged in.");
    LoginInfo = FLastLogin;
  }
  // Compared before FLastLogin is overwritten below. On the first call, from the constructor,
  // there is no last login, so nothing counts as changed and no tab is selected.
  const bool changed = !FLastLogin.UserName.empty() && FLastLogin.UserName != LoginInfo.UserName;
  UpdateStatusUser();
  if (FReady && changed) SelectTab(0);
  FLastLogin = LoginInfo;
}

void TQixForm::changeEvent(QEvent* event) {
  TVeskForm::changeEvent(event);
  // Done before the other tests, since a button must also go dark when the window is left, not
  // only when it becomes active.
  if (event->type() == QEvent::ActivationChange) ClearStaleButtonHighlights();
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || !FReady) return;
  // Another window logged in meanwhile: the status bar names someone else.
  TSmartStatusPanel* panel = StatusBar() ? StatusBar()->GetCountPanel() : nullptr;
  if (panel && panel->Text != Q(LoggedInUserName())) ApplyLogin();
}

// A tool button lights up while the mouse is over it. A window that its
// command opened over it took the mouse without the button hearing of it:
// when the command returns and whenever this window is activated or left,
// a lit button the mouse is not over goes dark.
void TQixForm::ClearStaleButtonHighlights() {
  const QPoint cursor = QCursor::pos();
  for (TSpeedBtn* button : FToolPanel->findChildren<TSpeedBtn*>()) {
    if (!button->MouseInside()) continue;
    const bool over = isActiveWindow() && button->isVisible() && button->rect().contains(button->mapFromGlobal(cursor));
    if (over) continue;
    // The button is sent the event it missed, so it clears its highlight through its own handling.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
  }
}

// ---- tabs --------------------------------------------------------------------------------

void TQixForm::DetachGrid() {
  FGrid->ClearBookmarks();
  FGrid->SetDatasource(nullptr);
}

void TQixForm::AddDefaultTab() {
  TFilterTable* table = FTabList->AddTab(MyWorkLabel, -1);
  table->SetTableName(tblLog);
  SetTitle(table, MyWorkLabel);
}

void TQixForm::ReloadTabs() {
  if (FRebuilding) return;
  TFlagGuard rebuilding(FRebuilding);
  TWorkingGuard working(*this, FReady);
  if (TSpeedBtn* refresh = ToolButton(btRefresh)) refresh->setDown(true);
  // The grid and the status panel drop their table first, and CurrentViewTable moves to the shared
  // table, because clearing the list destroys the tab tables they would still point to.
  DetachGrid();
  FStatusPanel->SetTable(nullptr);
  CurrentViewTable = FTabLog;
  FTabList->Clear();
  FNoteBook->SyncTabs();

  const std::string defaultFile = AbsoluteName(DefaultTabFile);
  std::string file;
  switch (LoginInfo.TabSource) {
    // The name stays empty, which LoadTabSettings takes as the order to read the private memo.
    case tfPrivateMemo:
      break;
    case tfOwnFile:
      file = LoginInfo.ProfileFile.empty() ? defaultFile : AbsoluteName(LoginInfo.ProfileFile);
      break;
    default:
      file = defaultFile;
      break;
  }
  bool loaded = LoadTabSettings(file);
  // The sources are tried in turn: the user's own, then the default file unless that was the one
  // that just failed, and at last a single built-in tab. The window is therefore not left without
  // a tab when no settings can be read.
  if (!loaded && !SameFileName(file, defaultFile) && !defaultFile.empty()) loaded = LoadTabSettings(defaultFile);
  if (!loaded) {
    FTabList->Clear();
    AddDefaultTab();
    FNoteBook->SyncTabs();
    UpdateTabHints();
  }
  CopyDisplayWidths();

  if (FReady) {
    CurrentViewTable = nullptr;
    // Lowered by hand before the guard ends, because SelectTab does nothing while it is set.
    FRebuilding = false;
    SelectTab(0);
    ApplyFitWidth();
  }
  if (TSpeedBtn* refresh = ToolButton(btRefresh)) refresh->setDown(false);
}

// Places the people table on the row of the logged-in user, found without regard to case, and
// returns it. The result is null without a table, when it cannot be opened, without such a row, or
// when the row's inactive flag holds anything but null, an empty text or "0". The table is shared
// and its position can move, so callers use the row straight away.
TTable* TQixForm::LocatePerson() {
  TTable* people = ClientHost().People();
  if (!people) return nullptr;
  if (!people->Active() && !OpenPeople()) return nullptr;
  if (!people->Active()) return nullptr;
  if (!people->Locate(fldLoginID, {LoginInfo.UserName}, loCaseInsensitive)) return nullptr;
  if (const TField* inactive = people->FindField(fldInactive); inactive && !inactive->IsNull()) {
    const std::string flag = inactive->AsString();
    if (!flag.empty() && flag != "0") return nullptr;
  }
  return people;
}

bool TQixForm::LoadTabSettings(const std::string& fileName) {
  std::string file = fileName;
  TTable* people = LocatePerson();
  TField* memoField = people ? people->FindField(fldProfileInfo) : nullptr;
  const bool blankMemo = !memoField || TrimBlanksAndLineBreaks(memoField->AsString()).empty();
  // A user with private settings but nothing stored yet starts from his profile file or else the
  // default file. The flag makes UnsavedTabs offer to store these tabs, although nobody has
  // changed them.
  if (file.empty() && LoginInfo.TabSource == tfPrivateMemo && blankMemo) {
    file = LoginInfo.ProfileFile.empty() ? AbsoluteName(DefaultTabFile) : AbsoluteName(LoginInfo.ProfileFile);
    TabsNeedSaving = true;
  }
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  bool read = false;
  try {
    // A given file name wins over the private memo. The memo is read only when no name is left and
    // the login uses private settings; without a name in any other case the method fails quietly.
    if (!file.empty() || LoginInfo.TabSource != tfPrivateMemo) {
      if (file.empty()) return false;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) {
        ShowMsgBox("Cannot Load Tab Settings", "Cannot find tab settings file. \r\rCannot find: " + file, mtWarning, 0,
                   mbOK);
        return false;
      }
      std::ifstream in(file, std::ios::binary);
      if (!in) throw std::runtime_error("Cannot read " + file);
      memo.LoadFromText(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    } else if (memoField && !blankMemo) {
      memo.LoadFromText(memoField->AsString());
    }
    // Loading replaces the tables in the list, so the grid must not hold one of them any longer.
    DetachGrid();
    read = FTabList->LoadFromIniMemo(memo);
  } catch (const std::exception& error) {
    WriteTrace("Tab Settings", error.what());
    read = false;
  }
  if (read) {
    for (int i = 0; i < FTabList->Count(); ++i)
      if (FTabList->GetTable(i)->TableName().empty()) FTabList->GetTable(i)->SetTableName(tblLog);
  }
  // Also done after a failed read, because the list may have changed before it failed and the
  // strip has to match it.
  FNoteBook->SyncTabs();
  UpdateTabHints();
  if (!read) {
    ShowMsgBox("Cannot Load Tab Settings", "Corrupt tab settings file. \r\rCannot read: " + file, mtWarning, 0, mbOK);
    return false;
  }
  CopyDisplayWidths();
  return true;
}

void TQixForm::CopyDisplayWidths() {
  for (int i = 0; i < FTabList->Count(); ++i) {
    TFilterTable* table = FTabList->GetTable(i);
    // Only open tables are handled. A tab that is still closed takes the shared columns when
    // SelectTab first opens it.
    if (table && table->Active() && FTabLog->Active()) CopyDisplayLabels(*table, *FTabLog);
  }
}

int TQixForm::CurrentTab() const { return FNoteBook->TabIndex(); }

void TQixForm::UpdateCaption(int index) {
  QString label = Q(FTabList->GetTabName(index));
  // Only the part before the first " - " is kept, then one blank at each end goes: " Open - mine"
  // is cut to " Open" and becomes "Open". If nothing remains, the program's title stands alone.
  if (int dash = label.indexOf(" - "); dash >= 0) label = label.left(dash);
  if (label.startsWith(' ')) label.remove(0, 1);
  if (label.endsWith(' ')) label.chop(1);
  setWindowTitle(label.isEmpty() ? Q(AppTitle) : label + " - " + Q(AppTitle));
}

void TQixForm::PrepareTab(int index) {
  FNoteBook->UpdateTabCaption(index);
  DetachGrid();
  FTitlePanel->SetCaption(Q(GetTitle(FTabList->GetTable(index))));
  UpdateCaption(index);
}

void TQixForm::SelectTab(int index) {
  // An index without a tab yields a null table below and is ignored just like a call during
  // another selection.
  if (FSelecting || FRebuilding) return;
  TFilterTable* table = FTabList->GetTable(index);
  if (!table) return;
  TFlagGuard selecting(FSelecting);
  FStatusPanel->ClearStatus();
  // Only a view that must be read through shows the working state: showing
  // it repaints the whole window twice, while a view in index order opens
  // on its first page at once.
  const bool reads = !table->Active() && (table->Sorts().Count() > 0 || table->FilterList().Count() > 0);
  TWorkingGuard working(*this, FReady && reads);
  if (FNoteBook->currentIndex() != index) {
    // Moving the strip from code must not report a tab change, since this method is already
    // carrying one out.
    const QSignalBlocker block(FNoteBook);
    FNoteBook->setCurrentIndex(index);
  }
  PrepareTab(index);
  FGrid->ClearHeaderButtons();
  // On a server only the current view holds a query.
  if (UseSQLDatabase && CurrentViewTable && CurrentViewTable != FTabLog && CurrentViewTable != table &&
      CurrentViewTable->Active())
    CurrentViewTable->Close();
  // Set before the table is opened, because the table's events during the open compare themselves
  // with it and the status panel shows the progress of that scan.
  CurrentViewTable = table;
  FStatusPanel->SetTable(table);
  FStatusPanel->SetRecordSet(CurrentRecordSet(*table));
  // A view that was opened before is read again, a dormant one is woken, and any other goes
  // through the program's open routine. If that fails, the method ends with the grid still
  // detached and the tab selected but empty.
  if (table->Active()) {
    table->Refresh();
  } else if (table->Dormant()) {
    table->SetDormant(false);
  } else {
    try {
      if (!OpenTable(*table)) return;   // the open routine has told why
    } catch (const EDBEngineError&) {
      throw;   // a database error: told by the open routine
    } catch (const std::exception& error) {
      // The view cannot be read (its filter or sort): the tab stays, empty,
      // so that its Data Properties can put it right.
      FNoteBook->UpdateTabCaption(index);
      UpdateStatus();
      ShowListNotRead(error);
      return;
    }
  }
  // Done before the grid gets the table, so that its first display already has the shared labels,
  // widths and order.
  if (FTabLog->Active()) TakeSharedColumns(*table, *FTabLog);
  FNoteBook->UpdateTabCaption(index);
  FGrid->SetDatasource(table);
  // A visible grid that refreshes itself has just loaded its page.
  if (!FGrid->AutoRefresh() || !FGrid->isVisible()) FGrid->RefreshGrid();
  UpdateStatus();
  ViewServices().RefreshDataProperties(this, windowTitle().toStdString(), *table);
  // A stored condition the view had to leave out is told once, when the
  // tab's list first opens, over the list it shows.
  if (!table->FilterList().LeftOut().Empty() && FLeftOutTold.insert(table).second) TellLeftOutConditions(*table);
}

void TQixForm::UpdateStatus() {
  // While SelectTab has the grid detached there is no view to report on yet; it calls again once
  // the grid has its table.
  if (FSelecting && !FGrid->Datasource()) return;
  FStatusPanel->SetTable(CurrentViewTable);
  if (CurrentViewTable) FStatusPanel->SetRecordSet(CurrentRecordSet(*CurrentViewTable));
  FStatusPanel->UpdateStatus();
  TVeskPermission* permission = ClientHost().Permission();
  const bool canCreate = permission && permission->Level() >= 0;
  if (QAction* item = Command(cmNew)) item->setEnabled(canCreate);
  if (TSpeedBtn* button = ToolButton(btNew)) button->setEnabled(canCreate);
  EnableMaintenanceCommands(this, permission && permission->Level() >= 0);
  EnableViewCommands();
}

void TQixForm::UpdateTabHints() {
  QStringList& hints = FNoteBook->TabHints();
  // Rebuilt as a whole because a hint belongs to a tab by its position. With long hints a tab
  // "Open" titled "Open requests" gets "Open|Open requests", otherwise the title alone.
  hints.clear();
  for (int i = 0; i < FTabList->Count(); ++i) {
    const QString title = Q(GetTitle(FTabList->GetTable(i)));
    hints << (LongHints ? Q(FTabList->GetTabName(i)) + "|" + title : title);
  }
}

void TQixForm::TitlePanelChange() {
  if (!CurrentViewTable || CurrentViewTable == FTabLog) return;
  const std::string title = FTitlePanel->EditBox()->text().toStdString();
  // Ending an edit without a change must not mark the view as changed, or the user would be asked
  // to save tabs he never touched.
  if (title != GetTitle(CurrentViewTable)) {
    SetTitle(CurrentViewTable, title);
    CurrentViewTable->SetViewChanged(4, true);
  }
  UpdateTabHints();
}

bool TQixForm::TabsModified() const { return FTabList->IsModified(); }

// ---- refresh -------------------------------------------------------------------------

void TQixForm::RefreshView(TRefreshKind kind) {
  if (!FReady || FRefreshing) return;
  TSpeedBtn* button = ToolButton(btRefresh);
  // The button stays down for as long as a refresh or reload runs, so it also serves as a sign
  // that one is under way.
  if (button && button->isDown()) return;
  if (button) button->setDown(true);
  TFlagGuard refreshing(FRefreshing);
  FGrid->SetBlockRefresh(true);
  TWorkingGuard working(*this, true);
  try {
    TFilterTable* table = FGrid->Datasource();
    if (table && table->Active()) {
      switch (kind) {
        case rvSortFilter:
          FGrid->SetBlockRefresh(false);
          FGrid->SortFilterChanged();
          break;
        case rvReload:
          FUtils->ClearTargetCache();
          // The view is rebuilt while the grid is still blocked, so the grid does not load rows
          // halfway. The block is lifted just before the grid moves to the first row and reads its
          // page.
          table->ReapplyView();
          FGrid->SetBlockRefresh(false);
          FGrid->First();
          break;
        case rvRedraw:
          FGrid->SetBlockRefresh(false);
          FGrid->RefreshGrid();
          break;
      }
      FNoteBook->UpdateTabCaption(CurrentTab());
    }
  } catch (...) {
    // The flag guards undo themselves, but the block and the button do not. A button left down
    // would make each later refresh return at the test above.
    FGrid->SetBlockRefresh(false);
    if (button) button->setDown(false);
    throw;
  }
  FGrid->SetBlockRefresh(false);
  if (button) button->setDown(false);
  ApplyFitWidth();
  UpdateStatus();
}

void TQixForm::TableChangedCallBack() {
  WriteTrace("Table Changed", "From callback");
  // One time is taken for all tables, so they agree on when the change happened.
  // ApplyChangedRequests later compares it with the time the grid was loaded.
  const TDateTime now = NowDateTime();
  FTabLog->SetChangeTime(now);
  for (int i = 0; i < FTabList->Count(); ++i)
    if (TFilterTable* table = FTabList->GetTable(i)) table->SetChangeTime(now);
  BroadcastViewMessage(this, WM_USER, vmTableChanged);
}

void TQixForm::ApplyChangedRequests() {
  // While a modal dialog is open the ids wait for the next poll.
  if (!FReady || !ChangedIDs || !isEnabled() || QApplication::activeModalWidget()) return;
  if (FApplying) return;
  TFlagGuard applying(FApplying);
  TFilterTable* current = FGrid->Datasource();
  if (current && current->Active() && !current->UseQuery()) current->Refresh();
  bool anyChanged = false;
  const bool haveIDs = !ChangedIDs->IDs.empty();
  if (haveIDs) {
    std::vector<int64_t> ids;
    for (const auto& id : ChangedIDs->IDs) {
      try {
        // An id that is not a number is left out, and the others are still applied.
        ids.push_back(std::stoll(id));
      } catch (const std::exception&) {
      }
    }
    FTabLog->SetChangeTime(NowDateTime());
    ShowRefreshing(*this, true);
    // The user cannot pick a row while the views are being changed; the failure path and the
    // normal end both enable the grid again.
    FGrid->setEnabled(false);
    try {
      for (int i = 0; i < FTabList->Count(); ++i) {
        TFilterTable* table = FTabList->GetTable(i);
        // The ids are offered to each open or dormant tab, not just the current one, so a hidden
        // tab is up to date when it is selected. Tabs that were never opened read fresh data later
        // anyway.
        if (table && (table->Active() || table->Dormant()) && table->ApplyChangedIDs(ids)) anyChanged = true;
      }
    } catch (...) {
      FGrid->setEnabled(true);
      ShowRefreshing(*this, false);
      // Marked as handled after a failure too, so the ids do not stay waiting for this window.
      ChangedIDs->MainHandled = true;
      throw;
    }
  }
  ChangedIDs->MainHandled = true;
  // The grid is redrawn when some view reported a change. A view with neither sort nor filter is
  // also redrawn when its table changed after the grid was loaded, even if there were no ids.
  if (current && current->Active() &&
      (anyChanged || (current->Sorts().Count() == 0 && current->FilterList().Count() == 0 &&
                      current->ChangeTime() > FGrid->LoadTime()))) {
    FGrid->RefreshGrid();
    UpdateStatus();
  }
  if (haveIDs) {
    FGrid->setEnabled(true);
    ShowRefreshing(*this, false);
    UpdateStatus();
  }
}

// ---- saving the tabs ------------------------------------------------------------------

TUnsavedTabs TQixForm::UnsavedTabs() const {
  TUnsavedTabs unsaved;
  if (!TabsNeedSaving && !TabsModified()) return unsaved;
  const std::string defaultFile = AbsoluteName(DefaultTabFile);
  const bool profileIsDefault = SameFileName(AbsoluteName(LoginInfo.ProfileFile), defaultFile);
  int source = LoginInfo.TabSource;
  if (source == tfDefaultFile && (profileIsDefault || LoginInfo.ProfileFile.empty()) && ClientHost().People() &&
      ClientHost().People()->FindField(fldProfileInfo))
    source = tfPrivateMemo;   // a changed shared default is saved privately
  // The shared default file is never offered as a target for a user's changes. Example: a login on
  // the default file without a profile file was turned to the private memo just above and goes on,
  // while an own file that is the default file itself reports nothing unsaved.
  if (source != tfPrivateMemo && profileIsDefault) return unsaved;
  unsaved.Unsaved = true;
  if (source != tfPrivateMemo && !LoginInfo.ProfileFile.empty()) {
    unsaved.ToFile = true;
    unsaved.File = AbsoluteName(LoginInfo.ProfileFile);
    unsaved.Question = "Save tab settings changes to " + QFileInfo(Q(unsaved.File)).fileName().toStdString() +
                       "?\r\rFile: " + unsaved.File + "  ";
  } else {
    unsaved.Question = "Save tab settings changes?";
  }
  return unsaved;
}

// Returns 0 when there is nothing to save, else the user's answer. Callers give up their action
// only on mrCancel, so 0, yes and no all let them go on.
int TQixForm::AskSaveTabs() {
  const TUnsavedTabs unsaved = UnsavedTabs();
  if (!unsaved.Unsaved) return 0;
  // The change of source comes before the save, so the tabs go to the user's own record and the
  // login reads them from there afterwards.
  if (LoginInfo.TabSource == tfDefaultFile && !unsaved.ToFile) LoginInfo.TabSource = tfPrivateMemo;
  const int answer =
      ShowMsgBox("Confirm Save Tab Settings", unsaved.Question, mtConfirmation, 0, mbYes | mbNo | mbCancel);
  if (answer == mrYes) SaveTabs(std::string(), true);
  return answer;
}

std::string TQixForm::TabSettingsText() {
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  FTabList->SaveToIniMemo(memo);
  return memo.SaveToText();
}

// The table must already stand on the user's row, as LocatePerson leaves it. Tabs and source are
// posted together, so the record cannot name a source whose tabs were not stored.
void TQixForm::SaveTabsToMemo(TTable& people, int source) {
  TField& memoField = people.FieldByName(fldProfileInfo);
  people.Edit();
  try {
    TIniMemo memo;
    memo.SetMemoField(&memoField);
    FTabList->SaveToIniMemo(memo);
    if (TField* type = people.FindField(fldProfileType)) SetFieldBits(*type, source, 0x0F);
    people.Post();
  } catch (...) {
    // The people table is shared; leaving it in edit state after a failure would hinder the next
    // user of it. The error still goes on to the caller, which reports it.
    if (people.State() == dsEdit) people.Cancel();
    throw;
  }
}

void TQixForm::MarkSaved() {
  TabsNeedSaving = false;
  FTabList->ClearModified();
}

// Reports trouble by exceptions, unlike SaveTabs, which shows a message and returns false. The
// file is written only for a user who is found and active.
void TQixForm::SaveTabsToFile(const std::string& fileName) {
  if (fileName.empty()) throw std::runtime_error("No tab settings file given.");
  if (!LocatePerson()) throw std::runtime_error("The user is not found: " + LoginInfo.UserName + ".");
  WriteWholeFile(fileName, TabSettingsText());
}

bool TQixForm::SaveTabs(const std::string& fileName, bool markSaved) {
  // A title still being typed is taken over first, so that it is part of what is saved.
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  std::string file = fileName;
  int source = LoginInfo.TabSource;
  if (file.empty()) {
    // Without a file name the login's source decides, and the shared default becomes the private
    // memo. If the name is still empty after this block, the memo is the target; an own file
    // without a profile name has no target and fails quietly.
    if (source == tfDefaultFile || source == 0) source = tfPrivateMemo;
    if (source == tfOwnFile) {
      if (LoginInfo.ProfileFile.empty()) return false;
      file = AbsoluteName(LoginInfo.ProfileFile);
    }
  }
  TTable* people = LocatePerson();
  if (!people) {
    ShowMsgBox("Cannot Save Tab Settings", "The user is not found: " + LoginInfo.UserName + ".", mtError, 0, mbOK);
    return false;
  }
  try {
    if (!file.empty()) {
      WriteWholeFile(file, TabSettingsText());
    } else {
      SaveTabsToMemo(*people, source);
      // Changed only after the record has been posted, so a failed save leaves the login with its
      // old source.
      LoginInfo.TabSource = source;
    }
  } catch (const std::exception& error) {
    const std::string shown = file.empty() ? LoginInfo.ProfileFile : file;
    ShowMsgBox("Cannot Save Tab Settings",
               "Cannot save tab settings to file: \r" + shown + "\r\r" + std::string(error.what()), mtError, 0, mbOK);
    return false;
  }
  // A caller that passes false leaves the tabs counted as unsaved, so they are still asked about
  // later.
  if (markSaved) MarkSaved();
  return true;
}

// ---- commands ------------------------------------------------------------------------

std::string TQixForm::SelectedID() const {
  if (!FGrid->Datasource() || FGrid->GetRowCount() <= 0) return {};
  if (!FGrid->SelectedKey().isEmpty()) return FGrid->SelectedKey().trimmed().toStdString();
  // Without a selected key the first column is read, which the default columns reserve for "_ID".
  // A row number below 0 is taken as the first row; an empty grid has already returned an empty
  // id.
  return FGrid->GetCellText(0, std::max(0, FGrid->GetRow())).trimmed().toStdString();
}

void TQixForm::NewRequestClick() {
  TVeskPermission* permission = ClientHost().Permission();
  // The same test by which UpdateStatus enables the command, repeated for a call that does not
  // come through the button or the menu.
  if (!permission || permission->Level() < 0) return;
  TWorkingGuard working(*this, true);
  ClientHost().OpenWorkRequest(ToolButton(btNew), "-1", true);
}

void TQixForm::OpenRequestClick() {
  const std::string id = SelectedID();
  if (id.empty()) return;
  TSpeedBtn* button = ToolButton(btView);
  if (button) button->setDown(true);
  try {
    ClientHost().OpenWorkRequest(button, id, true);
  } catch (...) {
    if (button) button->setDown(false);
    throw;
  }
  if (button) button->setDown(false);
}

void TQixForm::RefreshClick() {
  if (!isEnabled()) return;
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  RefreshView(rvSortFilter);
}

void TQixForm::ReloadClick() { RefreshView(rvReload); }

void TQixForm::ReloadTabsClick() { ReloadTabs(); }

void TQixForm::SaveTabsClick() { SaveTabs(std::string(), true); }

void TQixForm::ExitClick() { close(); }

void TQixForm::Login1Click() {
  // Asked while the old user is still logged in, because the tabs on screen are his and are saved
  // under his login.
  if (AskSaveTabs() == mrCancel) return;
  CloseViewWindows();
  if (!Relogin(*this)) return;
  // The tabs of the old user keep their utilities until the reload has
  // replaced them.
  const std::unique_ptr<TMyAppUtils> previous = std::exchange(FUtils, NewUtils());
  FUtilsEntry.Set(this, FUtils.get());
  TWorkingGuard working(*this, true);
  ApplyLogin();
  // The flag speaks of the old user's tabs. It has to be cleared before the reload, which may set
  // it again for the new user.
  TabsNeedSaving = false;
  FGrid->ResetColumnWidths();
  ReloadTabs();
  // The work-request window keeps the request it shows, and what the user
  // typed there: a log-in neither moves it nor saves it. A click on another
  // row moves it again.
  FLastShownID = ClientHost().WorkRequestID();
  UpdateDetail(false);
  if (CurrentViewTable) NotifyTableWindows(*CurrentViewTable, vmLogin, this);
  FNoteBook->UpdateTabCaption(CurrentTab());
  FGrid->setFocus();
}

// Brings the other windows to the clicked row. The work-request window follows only if the caller
// allows it, it is visible and it is not the active window; a click on the row it was last moved
// to does not open the request again.
void TQixForm::UpdateDetail(bool moveWorkRequest) {
  if (FRefreshing || FSelecting) return;
  // An open relationship tree shows the clicked request's tree; an open
  // change history follows while this window is the active one.
  if (const std::string clicked = SelectedID(); !clicked.empty()) {
    int64_t number = 0;
    if (ParseRequestID(clicked, number)) ShowRelationshipTree(number, false);
    if (isActiveWindow()) OpenChangeHistory(clicked, false);
  }
  QWidget* work = ClientWindow(TWindowKind::WorkRequest);
  if (!moveWorkRequest || !work || !work->isVisible() || work->isActiveWindow()) return;
  // A new request being entered keeps the window where it is.
  if (auto* newButton = work->findChild<QAction*>(btNew);
      newButton && (newButton->isChecked() || !newButton->isEnabled()))
    return;
  const std::string id = SelectedID();
  if (id.empty() || id == FLastShownID) return;
  FLastShownID = id;
  ClientHost().OpenWorkRequest(this, id, false);
}

// ---- events ----------------------------------------------------------------------------

bool TQixForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FGrid->View() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // While the title is being edited, Enter is passed on; otherwise it opens the request and the
    // grid never sees the key.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !FTitlePanel->Editing()) {
      OpenRequestClick();
      return true;
    }
  }
  return TVeskForm::eventFilter(watched, event);
}

// Returns true for the codes it knows, even if the window was not ready and did nothing, and false
// for others so that they count as not handled.
bool TQixForm::FormMessage(TFormMessageEvent& message) {
  if (message.Message != WM_USER) return false;
  switch (message.Code) {
    case vmColumns:
      if (FReady) {
        FGrid->ResetColumnWidths();
        // SaveDefaultColumns spreads the current view's columns to the other tabs before the
        // redraw, so a change made in one view holds for all.
        SaveDefaultColumns();
        RefreshView(rvRedraw);
      }
      break;
    case vmSorts:
    case vmCrosstab:
    case vmFilter:
      if (FReady) RefreshView(rvReload);
      break;
    case vmRules:
      if (FReady) {
        // The rules changed: their labels reach the shared table and the
        // current view again, and from the shared table every tab.
        if (FieldRules) {
          if (FTabLog->Active()) FieldRules->ApplyLabels(*FTabLog);
          if (CurrentViewTable && CurrentViewTable->Active()) FieldRules->ApplyLabels(*CurrentViewTable);
        }
        TMyAppUtils::HideInternalLogFields(*FTabLog);
        CopyDisplayWidths();
        FGrid->ResetColumnWidths();
        RefreshView(rvRedraw);
      }
      break;
    case vmLogin:
      ApplyLogin();
      if (FReady) {
        ReloadTabs();
        UpdateTabHints();
      }
      break;
    case vmRequestsChanged:
      ApplyChangedRequests();
      break;
    case vmTargets:
      if (FReady) {
        FUtils->ClearTargetCache();
        // In a view that uses due-date fields, new targets can change which rows belong and in
        // what order, so it is read again. In other views only the values shown can differ, and a
        // redraw is enough.
        RefreshView(CurrentViewTable && UsesDueDateFields(*CurrentViewTable) ? rvReload : rvRedraw);
      }
      break;
    case vmHints:
      UpdateTabHints();
      break;
    default:
      return false;
  }
  ++FMessagesHandled;
  return true;
}

void TQixForm::closeEvent(QCloseEvent* event) {
  TSplashForm* session = TSplashForm::Instance();
  const bool ending = session && session->Ending();
  if (!ending && !FClosing) {
    // An unsaved request first: the work-request window asks its save
    // question, and its Cancel (or a save that fails) keeps the program.
    if (QWidget* work = ClientWindow(TWindowKind::WorkRequest)) {
      TDataSet* request = WorkRequestWindowTable();
      // close() returns false when the work-request window refuses, and this window then stays
      // open too.
      if (IsEditing(request) && !work->close()) {
        event->ignore();
        return;
      }
    }
    if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
    if (AskSaveTabs() == mrCancel) {
      event->ignore();
      return;
    }
  }
  // From here on a second close event asks nothing again, and startup windows still waiting to be
  // shown stay away.
  FClosing = true;
  // Users who may change lookup tables are reminded of the backup when due.
  TVeskPermission* permission = ClientHost().Permission();
  if (!ending && permission && permission->HasRight(vrEditTables)) CheckBackupReminder();
  event->accept();
  // Tested anew, as the session may have begun to end while the questions above were open; it is
  // then not ended a second time.
  if (session && !session->Ending()) session->EndProgram(ExitNormal);
}

void AppActivate() {
  try {
    auto* main = qobject_cast<TQixForm*>(ClientWindow(TWindowKind::Main));
    if (!main || !main->Ready()) return;
    QWidget* active = QApplication::activeWindow();
    // activeWindow() is null while another program has the focus. The main window then stands in,
    // restored first if it is minimized. Before the main window is ready nothing happens.
    if (!active || !active->isVisible()) {
      if (main->isMinimized()) main->showNormal();
      main->show();
      active = main;
    }
    if (active->isVisible()) {
      active->activateWindow();
      active->setFocus();
    }
  } catch (...) {
  }
}
