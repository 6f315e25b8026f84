// The main window's commands: their enabling by group and state, the grid
// pop-up's captions, what each command asks of the view services, and the
// relationship tree and change history that follow only a selected request.
#include "ClientFixture.h"
#include "TabTexts.h"
#include "WatchedDialogs.h"
#include "ViewDoubles.h"

#include "client/ChangeInfo.h"
#include "client/ClientServices.h"
#include "client/CommandNames.h"
#include "client/MainForm.h"
#include "client/RelationTree.h"
#include "client/Startup.h"
#include "controls/Buttons.h"
#include "controls/FilterGrid.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <QCursor>
#include <QEnterEvent>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// View services that open the windows named in Provided and record each
// call as a line, with the view it was given.
class TMainViews : public TRecordingViewServices {
 public:
  std::set<TViewWindow> Provided;
  std::vector<std::string> Lines;
  TDataSet* View = nullptr;

  bool Provides(TViewWindow window) const override { return Provided.count(window) > 0; }
  void RunDetailView(TDataSet& table, const std::string& tableName, const std::string& record, int mode,
                     const std::string& title) override {
    Note(table, "detail " + tableName + " [" + record + "] mode " + std::to_string(mode) + " \"" + title + "\"");
  }
  void OpenReportView(TFilterTable& table, const std::string& title, QWidget* button, int orientation,
                      bool show) override {
    Note(table, "report \"" + title + "\" " + Name(button) + " " + std::to_string(orientation) +
                    (show ? " shown" : " printed"));
  }
  void OpenList(TFilterTable& view, const std::string& title, QWidget* button) override {
    Note(view, "list \"" + title + "\" " + Name(button));
  }
  void OpenCrosstab(TFilterTable& view, QWidget* button) override { Note(view, "crosstab " + Name(button)); }
  void SaveListFile(const std::string& path, TFilterTable& view) override {
    Note(view, "list file " + fs::path(path).filename().string());
  }
  void OpenChartView(TFilterTable& view, const std::string& title) override { Note(view, "chart \"" + title + "\""); }
  void ShowDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view, int page) override {
    Note(view, "properties page " + std::to_string(page) + (owner && !caption.empty() ? " of the window" : ""));
  }
  void ShowQuickSearch(QWidget* owner, TFilterTable& view) override {
    Note(view, std::string("find") + (owner ? " in the window" : ""));
  }

 private:
  static std::string Name(QWidget* button) { return button ? button->objectName().toStdString() : "no button"; }
  void Note(TDataSet& table, const std::string& line) {
    Lines.push_back(line);
    View = &table;
  }
};

const std::set<TViewWindow> EveryWindow{TViewWindow::List,  TViewWindow::Crosstab,       TViewWindow::Report,
                                        TViewWindow::Chart, TViewWindow::DataProperties, TViewWindow::QuickSearch};

}   // namespace

class MainFormCommandsTest : public ClientFixture {
 protected:
  std::unique_ptr<TQixForm> Window;
  TMainViews Views;

  void SetUp() override {
    ClientFixture::SetUp();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 2;
    TabsNeedSaving = false;
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
  }
  void TearDown() override {
    Window.reset();
    FreeDetailTreeForm();
    delete ChangeInfoForm();
    SettleEvents();
    OpenViewFileHook = nullptr;
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    CurrentViewTable = nullptr;
    ClientFixture::TearDown();
  }
  // Opens the window over the tabs (label, title filter) with the first one
  // shown.
  void Open(const std::vector<std::pair<std::string, std::string>>& tabs) {
    TTable& people = *Host.PeopleTable;
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    people.FieldByName(fldProfileInfo).SetAsString(TabText(Db(), tabs, false));
    people.Post();
    Window = std::make_unique<TQixForm>(Host.Log.get());
  }
  QAction* Item(const char* name) const { return Window->Command(name); }
  // Runs a menu item, a pop-up item or a tool button by its name.
  void Run(const std::string& name) {
    if (QAction* item = Window->Command(QString::fromStdString(name))) {
      item->trigger();
    } else if (TSpeedBtn* button = Window->ToolButton(QString::fromStdString(name))) {
      button->click();
    } else {
      ADD_FAILURE() << "no command " << name;
    }
  }
  bool Enabled(const std::string& name) const {
    if (QAction* item = Window->Command(QString::fromStdString(name))) return item->isEnabled();
    if (TSpeedBtn* button = Window->ToolButton(QString::fromStdString(name))) return button->isEnabled();
    ADD_FAILURE() << "no command " << name;
    return false;
  }
};

// ---- enabling --------------------------------------------------------------------------

TEST_F(MainFormCommandsTest, CommandsAreEnabledByGroupAndState) {
  // Every command whose enabling depends on the group or the state.
  const std::vector<std::string> commands{
      "New1",   "NewButton",   pmNewTab, pmModifyTab, pmDeleteTab,  cmReloadTabs,      "DBUtility1",
      "Open2",  "ViewDetail2", "Print2", "List1",     "ListButton", "Crosstab1",       "Report1",
      "Print1", "Chart1",      "Find1",  "Sort1",     "RecsButton", "DataProperties2", "OpenFile1"};
  const std::string viewsII = " Report1 Print1 Chart1 Find1 Sort1 RecsButton DataProperties2";
  const std::string views = " List1 ListButton Crosstab1" + viewsII + " OpenFile1";
  const std::string rows = " Open2 ViewDetail2 Print2";
  const std::string user = " New1 NewButton pmNewTab pmModifyTab pmDeleteTab ReloadTabs1";
  struct TCase {
    const char* Group;
    const char* State;   // "records", "no records", "one tab"
    std::set<TViewWindow> Provided;
    bool FileOpener;
    std::string Enabled;   // the enabled commands of the list above, in its order
  };
  const std::vector<TCase> cases{
      {"Guest", "records", EveryWindow, true, rows + views},
      {"User", "records", EveryWindow, true, user + rows + views},
      {"Admin", "records", EveryWindow, true, user + " DBUtility1" + rows + views},
      {"System", "records", EveryWindow, true, user + " DBUtility1" + rows + views},
      {"System", "no records", EveryWindow, true, user + " DBUtility1" + views},
      {"User", "one tab", EveryWindow, true, " New1 NewButton pmNewTab pmModifyTab ReloadTabs1" + rows + views},
      {"User",
       "records",
       {TViewWindow::List, TViewWindow::Crosstab},
       true,
       user + rows + " List1 ListButton Crosstab1 OpenFile1"},
      {"Guest", "records", {}, false, rows},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Group) + ", " + c.State);
    Window.reset();
    Host.Perm.SetGroup(c.Group);
    Views.Provided = c.Provided;
    OpenViewFileHook = c.FileOpener ? [](QWidget*, int) {} : std::function<void(QWidget*, int)>();
    const std::string state = c.State;
    if (state == "one tab")
      Open({{"Everything", ""}});
    else
      Open({{state == "records" ? "Everything" : "Nothing", state == "records" ? "" : "no such title"},
            {"Pumps", "Pump"}});
    // As the File menu and then the pop-up open.
    emit Window->findChild<QMenu*>("File1")->aboutToShow();
    Window->PopupShowing();
    std::string enabled;
    for (const std::string& name : commands)
      if (Enabled(name)) enabled += " " + name;
    EXPECT_EQ(enabled, c.Enabled);
    // The tab items of the Tabs menu follow the pop-up's.
    const std::pair<const char*, const char*> tabItems[] = {
        {cmNewTab, pmNewTab}, {cmModifyTab, pmModifyTab}, {cmDeleteTab, pmDeleteTab}};
    for (const auto& [menu, popup] : tabItems)
      if (QAction* item = Item(menu)) {
        EXPECT_EQ(item->isEnabled(), Enabled(popup)) << menu;
      }
  }
}

TEST_F(MainFormCommandsTest, ThePopupNamesTheSelectedRequestOrNone) {
  Open({{"Pumps", "Pump"}, {"Nothing", "no such title"}});
  ASSERT_EQ(Window->SelectedID(), "1");
  auto captions = [this] {
    Window->PopupShowing();
    std::string text;
    for (const char* name : {"Open2", pmViewDetail, pmPrint})
      text += Item(name)->text().toStdString() + (Item(name)->isEnabled() ? "" : " (off)") + "; ";
    return text;
  };
  EXPECT_EQ(captions(), "Open 1...; View Detail 1...; Print 1...; ");
  Window->SelectTab(1);
  EXPECT_EQ(captions(), "Open... (off); View Detail... (off); Print... (off); ");
}

TEST_F(MainFormCommandsTest, HintsGiveTheShortPartAsTipAndTheLongPartAsStatus) {
  Open({{"Everything", ""}});
  struct TCase {
    const char* Name;
    const char* Tip;
    const char* Status;
  };
  const TCase cases[] = {
      {"List1", "Open List", "Opens a List using the current tab"},
      {pmPrint, "Print", "Prints the Work Request"},
      {"Exit1", "Exits this application", "Exits this application"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Item(c.Name)->toolTip().toStdString(), c.Tip);
    EXPECT_EQ(Item(c.Name)->statusTip().toStdString(), c.Status);
  }
  EXPECT_EQ(Window->ToolButton("ProjectButton")->statusTip().toStdString(), "Opens tree view of related work requests");
}

// The header shows the discussion, clock and flag pictures over the row marks.
TEST_F(MainFormCommandsTest, TheHeaderShowsTheDiscussionOverdueAndFlagPictures) {
  Open({{"Everything", ""}});
  Window->Grid()->UpdateHeader();
  std::vector<QSize> pictures;
  for (auto* button : Window->Grid()->HeaderPanel()->findChildren<QToolButton*>())
    if (!button->objectName().startsWith("HeaderButton")) pictures.push_back(button->iconSize());
  EXPECT_EQ(pictures, (std::vector<QSize>{{8, 16}, {18, 16}, {13, 15}}));
}

// ---- what the commands ask of the view services -------------------------------------

TEST_F(MainFormCommandsTest, EachCommandHandsTheCurrentViewToItsWindow) {
  Views.Provided = EveryWindow;
  Open({{"Pumps", "Pump"}, {"Everything", ""}});
  Window->SelectTab(1);
  Window->Grid()->CenterOnRecord("2");
  ASSERT_EQ(Window->SelectedID(), "2");
  struct TCase {
    const char* Command;
    const char* Line;
  };
  const TCase cases[] = {
      {cmViewDetail, "detail Log [2] mode 0 \"2  Valve\""},
      {"DetailButton", "detail Log [2] mode 0 \"2  Valve\""},
      {pmViewDetail, "detail Log [2] mode 0 \"2  Valve\""},
      {"PrintWorkRequest1", "detail Log [2] mode 1 \"2  Valve\""},
      {pmPrint, "detail Log [2] mode 1 \"2  Valve\""},
      {cmViewAll, "detail Log [] mode 0 \"Everything view\""},
      {cmSend, "detail Log [] mode 2 \"Everything view\""},
      {"List1", "list \"Everything view\" ListButton"},
      {"ListButton", "list \"Everything view\" ListButton"},
      {"Crosstab1", "crosstab CrosstabButton"},
      {cmReport, "report \"Everything view\" ReportButton 1 shown"},
      {cmPrint, "report \"Everything view\" PrintButton 1 printed"},
      {"PrintButton", "report \"Everything view\" PrintButton 1 printed"},
      {"Chart1", "chart \"Everything view\""},
      {"FindButton", "find in the window"},
      {"Sort1", "properties page 0 of the window"},
      {"Filter1", "properties page 1 of the window"},
      {"Columns1", "properties page 2 of the window"},
      {"RecsButton", "properties page 3 of the window"},
      {"DataProperties2", "properties page 0 of the window"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    Views.Lines.clear();
    Views.View = nullptr;
    Run(c.Command);
    EXPECT_EQ(Views.Lines, std::vector<std::string>{c.Line});
    EXPECT_EQ(Views.View, CurrentViewTable);
  }
  EXPECT_EQ(CurrentViewTable, Window->TabList().GetTable(1));

  // Ctrl+F, which the Find item shows, finds from the window.
  EXPECT_EQ(Item("Find1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  Views.Lines.clear();
  QTest::keyClick(Window->Grid(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(Views.Lines, std::vector<std::string>{"find in the window"});
}

// A view without a title of its own (as the demo's tabs are) gives its
// documents the tab's name, never an empty one.
TEST_F(MainFormCommandsTest, AViewWithoutATitleGivesItsDocumentsTheTabsName) {
  Views.Provided = EveryWindow;
  Open({{"Everything", ""}});
  Window->SelectTab(0);
  ASSERT_TRUE(CurrentViewTable);
  CurrentViewTable->TitleLines().Clear();
  for (const auto& [command, line] :
       {std::pair<const char*, const char*>{cmViewAll, "detail Log [] mode 0 \"Everything\""},
        {cmSend, "detail Log [] mode 2 \"Everything\""},
        // The report window names the view too (its Send's subject).
        {cmReport, "report \"Everything\" ReportButton 1 shown"},
        {cmPrint, "report \"Everything\" PrintButton 1 printed"}}) {
    SCOPED_TRACE(command);
    Views.Lines.clear();
    Run(command);
    EXPECT_EQ(Views.Lines, std::vector<std::string>{line});
  }
}

// A tool button lit under the mouse goes dark once its command returns with
// the mouse elsewhere (a window it opened took the mouse), and when the main
// window is activated again after another window; it stays lit while the
// mouse is over it.
TEST_F(MainFormCommandsTest, ToolButtonsDoNotStayLitAfterTheirWindowIsGone) {
  Views.Provided = EveryWindow;
  Open({{"Everything", ""}});
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  TSpeedBtn* button = Window->ToolButton("ListButton");
  ASSERT_TRUE(button && button->isEnabled());
  const QPoint over = button->mapToGlobal(button->rect().center());
  const QPoint away = Window->mapToGlobal(QPoint(Window->width() / 2, Window->height() - 5));
  auto light = [&] {
    QCursor::setPos(over);
    QEnterEvent enter(QPointF(button->rect().center()), QPointF(over), QPointF(over));
    QApplication::sendEvent(button, &enter);
    ASSERT_TRUE(button->MouseInside());
  };
  // The command's window took the mouse.
  light();
  QCursor::setPos(away);
  button->click();
  EXPECT_FALSE(button->MouseInside());
  // Back from another window, the mouse elsewhere.
  light();
  {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCursor::setPos(away);
  }
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  EXPECT_FALSE(button->MouseInside());
  // The mouse still over it: lit.
  light();
  button->click();
  EXPECT_TRUE(button->MouseInside());
}

TEST_F(MainFormCommandsTest, SaveAsExportsByTheFileTypeAndWritesListsAsListFiles) {
  Views.Provided = EveryWindow;
  Open({{"Everything", ""}});
  const fs::path folder = Installed.Server();
  struct TCase {
    const char* Chosen;
    const char* Line;      // what the view services were asked
    const char* Written;   // a file written by the window itself
  };
  const TCase cases[] = {
      {"requests", "list file requests.pkl", nullptr},
      {"requests.PKL", "list file requests.PKL", nullptr},
      {"requests.csv", nullptr, "requests.csv"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chosen);
    Views.Lines.clear();
    Dialogs.SetFileAnswer((folder / c.Chosen).string());
    EXPECT_TRUE(Window->SaveAsClick());
    EXPECT_EQ(Views.Lines, c.Line ? std::vector<std::string>{c.Line} : std::vector<std::string>{});
    if (c.Written) {
      std::ifstream in(folder / c.Written);
      std::string header;
      std::getline(in, header);
      EXPECT_EQ(header.substr(0, 12), "\"Id\",\"Title\"");
    }
  }
  // A cancelled dialog writes nothing.
  Views.Lines.clear();
  Dialogs.SetFileAnswer(std::nullopt);
  EXPECT_FALSE(Window->SaveAsClick());
  EXPECT_TRUE(Views.Lines.empty());
}

// Save As starts at the type and the name last saved as, not at the list
// type again after a CSV save.
TEST_F(MainFormCommandsTest, SaveAsStartsAtTheTypeLastSavedAs) {
  Views.Provided = EveryWindow;
  Open({{"Everything", ""}});
  TWatchedDialogs watched(Dialogs);
  const fs::path folder = Installed.Server();
  struct TCase {
    const char* Chosen;   // null: cancelled
    int StartType;
    const char* Proposed;
  };
  const TCase cases[] = {
      {"requests.csv", 0, ""},
      {nullptr, 1, "requests.csv"},
      {"requests.pkl", 1, "requests.csv"},
      {nullptr, 0, "requests.pkl"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chosen ? c.Chosen : "cancelled");
    Dialogs.SetFileAnswer(c.Chosen ? std::optional<std::string>((folder / c.Chosen).string()) : std::nullopt);
    EXPECT_EQ(Window->SaveAsClick(), c.Chosen != nullptr);
    EXPECT_EQ(watched.LastSaveRequest.FilterIndex, c.StartType);
    EXPECT_EQ(watched.LastSaveRequest.FileName, c.Proposed);
  }
}

// Without the view windows of reports, charts, data properties and the
// quick search their commands reach nothing, also when run directly.
TEST_F(MainFormCommandsTest, CommandsOfMissingViewWindowsDoNothing) {
  Views.Provided = {TViewWindow::List, TViewWindow::Crosstab};
  Open({{"Everything", ""}});
  for (const char* command : {cmReport, cmPrint, "Chart1", "FindButton", "Sort1", "RecsButton"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(Enabled(command));
  }
  Window->ReportClick();
  Window->PrintReportClick();
  Window->ChartClick();
  Window->FindClick();
  Window->DataPropertiesClick(1);
  EXPECT_TRUE(Views.Lines.empty());
}

// A click in the grid: an open tree shows the clicked request's tree, and an
// open change history follows it while the main window is active.
TEST_F(MainFormCommandsTest, AClickMakesTheTreeAndTheHistoryFollow) {
  Open({{"Everything", ""}});
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  ASSERT_GE(Window->Grid()->GetRowCount(), 2);
  Window->Grid()->SetRow(0);
  const std::string first = Window->SelectedID();
  Run("ProjectTree1");
  Run("ChangeHistory1");
  ASSERT_NE(DetailTreeForm(), nullptr);
  ASSERT_NE(ChangeInfoForm(), nullptr);
  EXPECT_EQ(ChangeInfoForm()->WorkRequestID(), first);
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  Window->Grid()->SetRow(1);
  const std::string second = Window->SelectedID();
  ASSERT_NE(second, first);
  emit Window->Grid()->Clicked();
  EXPECT_EQ(std::to_string(DetailTreeForm()->CurrentID()), second);
  EXPECT_EQ(ChangeInfoForm()->WorkRequestID(), second);
}

// ---- the tree and the history follow a selected request only ---------------------------

TEST_F(MainFormCommandsTest, ProjectTreeAndChangeHistoryNeedASelectedRequest) {
  Open({{"Nothing", "no such title"}, {"Pumps", "Pump"}});
  ASSERT_EQ(Window->SelectedID(), "");
  Run("ProjectTree1");
  Run("ProjectButton");
  Run("ChangeHistory1");
  EXPECT_EQ(DetailTreeForm(), nullptr);
  EXPECT_EQ(ChangeInfoForm(), nullptr);

  Window->SelectTab(1);
  ASSERT_EQ(Window->SelectedID(), "1");
  Run("ProjectTree1");
  Run("ChangeHistory1");
  ASSERT_NE(DetailTreeForm(), nullptr);
  EXPECT_TRUE(DetailTreeForm()->isVisible());
  ASSERT_NE(ChangeInfoForm(), nullptr);
  EXPECT_TRUE(ChangeInfoForm()->isVisible());
}
