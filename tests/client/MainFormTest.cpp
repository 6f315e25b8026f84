// The main window: tabs from each source with their fallbacks, the save
// question and the safe save of tab files, the change poll's message, the
// road commands (New, Open by button, Enter and double-click), the per-user
// settings kept over a close, and the closing offers.
#include "../Screenshots.h"
#include "ClientFixture.h"
#include "TabTexts.h"

#include "client/AppUtilsFinder.h"
#include "client/ClientServices.h"
#include "client/InfoWindows.h"
#include "client/MainForm.h"
#include "controls/RuleControl.h"
#include "client/Startup.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/FilterGrid.h"
#include "controls/FilterGridModel.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "data/AppUtils.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskTabList.h"
#include "engine/Table.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QScreen>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged, so texts with CR LF ends can be compared exactly. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadText(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces the whole content. The unnamed stream closes at the end of the statement, so the window
// can read the file at once.
void WriteText(const std::string& fileName, const std::string& text) {
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text;
}

}   // namespace

// Fixture for the window as a whole. It starts with tab source 1, the shared default file; a test
// that wants other tabs sets source 2 and fills the memo, or sets source 3 and writes its own
// file, and then calls Open. Warnings, Memo and ReadText read back what the window reported and
// stored. Requests 1 "Pump A" and 2 "Valve" are there from the start.
class MainFormTest : public ClientFixture {
 protected:
  std::unique_ptr<TQixForm> Window;

  void SetUp() override {
    ClientFixture::SetUp();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 1;
    LoginInfo.ProfileFile.clear();
    TabsNeedSaving = false;
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    // An ini file in the install folder takes the place of the user's registry. It lasts for the
    // whole test, so a second window finds what the first one saved.
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
  }
  void TearDown() override {
    // Closing the window writes its settings, so the registry object must still exist here. The
    // globals are reset after that, for the next test.
    Window.reset();
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    delete SystemSettings;
    SystemSettings = nullptr;
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    CurrentViewTable = nullptr;
    ClientFixture::TearDown();
  }
  void Open() { Window = std::make_unique<TQixForm>(Host.Log.get()); }
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (int i = 0; i < Window->TabList().Count(); ++i) labels.push_back(Window->TabList().GetTabName(i));
    return labels;
  }
  // Shortens each tab warning to its first sentence, which drops the parts that vary, and puts
  // each on a line of its own, so two failed sources give two lines. Without a period, find
  // returns npos, adding 1 wraps to 0, and only the line break is kept.
  std::string Warnings() const {
    std::string text;
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == "Cannot Load Tab Settings") text += call.Text.substr(0, call.Text.find('.') + 1) + "\n";
    return text;
  }
  // To be called before Open or ReloadTabs, as a window that is already open does not look at the
  // memo by itself.
  void SetMemo(const std::string& text) {
    TTable& people = *Host.PeopleTable;
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    people.FieldByName(fldProfileInfo).SetAsString(text);
    people.Post();
  }
  std::string Memo() {
    TTable& people = *Host.PeopleTable;
    // Refreshed first, so that a value posted through another table object is seen. Afterwards the
    // table stands on ADMIN's record, and a caller may read further fields from it.
    people.Refresh();
    EXPECT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    return people.FieldByName(fldProfileInfo).AsString();
  }
  std::string Own() const { return (fs::path(Installed.Server()) / "own.pkp").string(); }
  int ShownRows() const { return Window->Grid()->GetRowCount(); }
};

// The tabs of the installed default file, in order. There are six, which is why a saved copy is
// recognised by "Tab6=Urgent Open".
const std::vector<std::string> InstallLabels{"My Requests", "Co-Owned by Me", "Closed by Me",
                                             "All Open",    "All Requests",   "Urgent Open"};

// ---- tabs from each source with their fallbacks ------------------------------------

TEST_F(MainFormTest, TabsComeFromEachSourceWithTheirFallbacks) {
  const std::string ownTabs = TabText(Db(), {{"Own Pumps", "Pump"}, {"Own All", ""}});
  struct TCase {
    const char* Name;
    int Source;
    const char* Memo;      // "" blank; "tabs" the own tabs; other text as it is
    const char* OwnFile;   // nullptr: missing; "tabs": the own tabs; other text as it is
    bool DefaultPresent;
    std::vector<std::string> Labels;
    const char* Warnings;
    bool NeedsSaving;
  };
  // The chain runs from the chosen source to the default file and then to the single tab "My
  // Work". Each file that fails adds one warning, so with both missing the same line comes twice.
  // A blank memo is no error: it gives the default tabs without a warning but marks them as
  // needing a save.
  const std::vector<TCase> cases{
      {"shared default", 1, "", nullptr, true, InstallLabels, "", false},
      {"shared default missing", 1, "", nullptr, false, {"My Work"}, "Cannot find tab settings file.\n", false},
      {"own file", 3, "", "tabs", true, {"Own Pumps", "Own All"}, "", false},
      {"own file missing", 3, "", nullptr, true, InstallLabels, "Cannot find tab settings file.\n", false},
      {"own file empty", 3, "", "", true, InstallLabels, "Corrupt tab settings file.\n", false},
      {"own file corrupt", 3, "", "\x01\x02garbage\r\n[Tabs\r\nCount=x\r\n", true, InstallLabels,
       "Corrupt tab settings file.\n", false},
      {"own file without tabs", 3, "", "[Tabs]\r\nCount=0\r\n", true, InstallLabels, "Corrupt tab settings file.\n",
       false},
      {"own and default missing",
       3,
       "",
       nullptr,
       false,
       {"My Work"},
       "Cannot find tab settings file.\nCannot find tab settings file.\n",
       false},
      {"private memo", 2, "tabs", nullptr, true, {"Own Pumps", "Own All"}, "", false},
      {"private memo blank", 2, "", nullptr, true, InstallLabels, "", true},
      {"private memo corrupt", 2, "[Tabs]\r\nCount=3\r\n", nullptr, true, InstallLabels, "Corrupt tab settings file.\n",
       false},
  };
  // Read before the loop, because some cases remove the default file and later ones need it back.
  const std::string installed = ReadText(DefaultTabFile);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The old window is closed before the globals and files change under it, and the messages are
    // cleared so that the warnings belong to this case.
    Window.reset();
    Dialogs.ClearCalls();
    TabsNeedSaving = false;
    LoginInfo.TabSource = c.Source;
    LoginInfo.ProfileFile = c.Source == 3 ? Own() : std::string();
    // Written in every round, blank included, so no case inherits the memo of the one before.
    SetMemo(std::string(c.Memo) == "tabs" ? ownTabs : c.Memo);
    // Removed first for the same reason; nullptr then leaves the file missing, while an empty text
    // creates an empty file, which is reported as corrupt.
    fs::remove(Own());
    if (c.OwnFile) WriteText(Own(), std::string(c.OwnFile) == "tabs" ? ownTabs : c.OwnFile);
    if (c.DefaultPresent)
      WriteText(DefaultTabFile, installed);
    else
      fs::remove(DefaultTabFile);
    Open();
    EXPECT_EQ(Labels(), c.Labels);
    EXPECT_EQ(Warnings(), c.Warnings);
    EXPECT_EQ(TabsNeedSaving, c.NeedsSaving);
    EXPECT_EQ(Window->CurrentTab(), 0);
    EXPECT_EQ(CurrentViewTable, Window->TabList().GetTable(0));
    EXPECT_EQ(Window->Grid()->Datasource(), Window->TabList().GetTable(0));
    EXPECT_TRUE(Window->Ready());
  }
}

TEST_F(MainFormTest, ADefaultFileWithoutTabsEndsInMyWork) {
  // Well formed but with no tabs. The default file is the last one to be tried, so the result is
  // one warning and the built-in tab.
  WriteText(DefaultTabFile, "[Tabs]\r\nCount=0\r\n");
  Open();
  EXPECT_EQ(Labels(), std::vector<std::string>{"My Work"});
  EXPECT_EQ(Warnings(), "Corrupt tab settings file.\n");
  EXPECT_EQ(Window->Grid()->Datasource(), Window->TabList().GetTable(0));
}

TEST_F(MainFormTest, SelectingATabShowsItsViewTitleAndCaption) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  EXPECT_EQ(ShownRows(), 1);
  EXPECT_EQ(Window->windowTitle().toStdString(), "Pumps - " + AppTitle);
  ASSERT_TRUE(Window->NoteBook()->SetTabIndex(1));
  EXPECT_EQ(Window->CurrentTab(), 1);
  EXPECT_EQ(ShownRows(), 2);
  EXPECT_EQ(Window->windowTitle().toStdString(), "Everything - " + AppTitle);
  EXPECT_EQ(Window->TabList().GetTable(1)->ScanTime(), 0) << "a view in index order is shown without a scan";
  // A tab change is refused while the window is busy (disabled).
  Window->setEnabled(false);
  // The refusal is the return value; the current tab must still be 1 afterwards.
  EXPECT_FALSE(Window->NoteBook()->SetTabIndex(0));
  Window->setEnabled(true);
  EXPECT_EQ(Window->CurrentTab(), 1);
}

TEST_F(MainFormTest, AScanShowsReadingInTheStatusBarUntilItEnds) {
  // Requests 3 to 60 are 58 pumps. With "Pump A" the filtered tab finds 59 of the 60 records.
  for (int id = 3; id <= 60; ++id) AddRequest(id, "Pump " + std::to_string(id));
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Everything", ""}, {"Pumps", "Pump"}}));
  Open();
  TFilterTable* pumps = Window->TabList().GetTable(1);
  std::vector<std::string> shown;
  // Attached while the first tab is still shown, because the scan runs as soon as the second one
  // is selected. The messages are collected in order, so the first one can be checked.
  pumps->OnPercentChange.Add([&](TFilterTable&) {
    if (Window->StatusPanel()->InProgress()) shown.push_back(Window->StatusPanel()->LastMessage().toStdString());
  });
  ASSERT_TRUE(Window->NoteBook()->SetTabIndex(1));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "Reading...");
  EXPECT_EQ(pumps->RecNum(), 59);
  // At its end the bar and the pointer are free again, and the tabs answer.
  EXPECT_FALSE(Window->StatusPanel()->InProgress());
  // No override cursor may be left on the stack, or the pointer would go on showing that the
  // program is busy.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Window->NoteBook()->SetTabIndex(0));
  EXPECT_EQ(Window->CurrentTab(), 0);
}

TEST_F(MainFormTest, ATabChangeIsRefusedWhileATabIsBeingSelected) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}, {"Valves", "Valve"}}));
  Open();
  TFilterTable* everything = Window->TabList().GetTable(1);
  // The test depends on this: BeforeOpen fires during the selection only if the table is not open
  // yet.
  ASSERT_FALSE(everything->Active());
  // A change asked for while the tab's table opens (messages are processed
  // meanwhile) is refused; the first selection completes.
  int asked = 0;
  bool allowed = true;
  everything->BeforeOpen.Add([&](TDataSet&) {
    // The counter lets the handler ask a single time, so a further opening could not start another
    // nested change. It also shows below that the table was opened once.
    if (asked++ == 0) allowed = Window->NoteBook()->SetTabIndex(2);
  });
  ASSERT_TRUE(Window->NoteBook()->SetTabIndex(1));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(allowed);
  EXPECT_EQ(Window->CurrentTab(), 1);
  EXPECT_EQ(Window->Grid()->Datasource(), everything);
  EXPECT_EQ(ShownRows(), 2);
  // Once it is done tabs change again.
  EXPECT_TRUE(Window->NoteBook()->SetTabIndex(2));
  EXPECT_EQ(ShownRows(), 1);
}

// ---- settings kept over a close -------------------------------------------------------

TEST_F(MainFormTest, PlacementFontGridOptionsAndTabStyleSurviveAClose) {
  // The registry belongs to the fixture and not to the window, so the reference stays good while
  // windows are closed and opened.
  TRegistryIni& registry = *AppInfo.Registry;
  Open();
  EXPECT_TRUE(Window->FitWidth());   // FitPage defaults to on
  // Switched off before the size is set, since a window that fits the grid would choose its own
  // width and the 640 would not last.
  Window->SetFitWidth(false);
  Window->setGeometry(30, 40, 640, 420);
  QFont font = Window->Grid()->font();
  font.setPointSize(12);
  Window->Grid()->setFont(font);
  // Clears the row line bit and leaves the rest, so the reopened grid can be checked for both the
  // missing row lines and the kept column lines.
  Window->Grid()->SetOptions(Window->Grid()->Options() & ~gridRowLines);
  Window->Grid()->SetSqueezeColumns(true);
  Window->NoteBook()->SetLines(true);
  Window->NoteBook()->SetStyle(3);
  Window->Command("ToolBar1")->trigger();        // tool bar hidden
  Window->Command("LargeButtons1")->trigger();   // small buttons
  // The settings are written here, when the window is destroyed.
  Window.reset();

  // The fallback of -1 tells a stored 0 from a value that was never written.
  EXPECT_EQ(registry.ReadInteger("KestroView", "FitPage", -1), 0);
  EXPECT_EQ(registry.ReadInteger("KestroView", "Grid.FontSize", 0), 12);
  EXPECT_EQ(registry.ReadInteger("Tabs.Style", "Style", -1), 3);

  Open();
  EXPECT_FALSE(Window->FitWidth());
  EXPECT_EQ(Window->geometry(), QRect(30, 40, 640, 420));
  EXPECT_EQ(Window->Grid()->font().pointSize(), 12);
  EXPECT_FALSE(Window->Grid()->Options() & gridRowLines);
  EXPECT_TRUE(Window->Grid()->Options() & gridColLines);
  EXPECT_TRUE(Window->Grid()->SqueezeColumns());
  EXPECT_EQ(Window->NoteBook()->Style(), 3);
  EXPECT_TRUE(Window->NoteBook()->Lines());
  EXPECT_EQ(Window->NoteBook()->TabPosition(), tabPosBottom);
  // isVisibleTo asks whether the bar would show if the window did. isVisible would be false in any
  // case, because this window has not been shown.
  EXPECT_FALSE(Window->ToolButtons()->isVisibleTo(Window.get()));
  EXPECT_FALSE(Window->Command("ToolBar1")->isChecked());
  EXPECT_FALSE(Window->ToolButtons()->LargeButtons());
  // The title: the grid's font two points larger, bold by the screen's size.
  const QFont title = Window->TitlePanel()->font();
  // The grid was restored to 12 points, and two more give 14.
  EXPECT_EQ(title.pointSize(), 14);
  EXPECT_EQ(title.bold(), TQixForm::TitleFontBold(14, Window->logicalDpiY()));
}

// The main window sets the window colours for the display when it is made:
// the focus colours, the status bars' mode colours and its grid's
// attention colour.
TEST_F(MainFormTest, TheMainWindowSetsTheWindowColours) {
  // These colours are global and not reset by the fixture, so the test keeps the old values and
  // puts them back at its end.
  const unsigned view = ViewColor, edit = EditColor;
  QColor modes[StatusModeCount];
  for (int i = 0; i < StatusModeCount; ++i) modes[i] = StatusMode(i).Color;
  ViewColor = 0xFFF2D5;   // the values before anything sets them
  EditColor = 0xC6FFFF;
  // Black is not among the colours expected below, so a mode the window forgot to set is noticed.
  for (int i = 0; i < StatusModeCount; ++i) StatusMode(i).Color = Qt::black;
  Open();
  // The view and edit colours depend on the display: more than 8 bits per pixel gives the paler
  // pair. The test works out the same choice so that it holds on either kind of screen.
  const bool deep = Window->screen()->depth() > 8;
  EXPECT_EQ(ViewColor, deep ? 0xFFFFEEu : 0xFFFFDFu);
  EXPECT_EQ(EditColor, deep ? 0xD5FFFFu : 0xC6FFFFu);
  // Modes 0 and 1 follow the view and edit colours just set, while the other three have fixed
  // values.
  EXPECT_EQ(StatusMode(0).Color, ColorFromBGR(ViewColor));
  EXPECT_EQ(StatusMode(1).Color, ColorFromBGR(EditColor));
  EXPECT_EQ(StatusMode(2).Color, ColorFromBGR(0xA2FFA2));
  EXPECT_EQ(StatusMode(3).Color, ColorFromBGR(0xC6FFFF));
  EXPECT_EQ(StatusMode(4).Color, ColorFromBGR(0xC6FFFF));
  EXPECT_EQ(Window->Grid()->AttentionColor(), ColorFromBGR(EditColor));
  ViewColor = view;
  EditColor = edit;
  for (int i = 0; i < StatusModeCount; ++i) StatusMode(i).Color = modes[i];
}

TEST_F(MainFormTest, FitWidthMakesTheWindowAsWideAsTheGrid) {
  // Stored before the window is built. With FitPage at 1 the stored width of 300 must give way to
  // the grid's width.
  AppInfo.Registry->WriteInteger("KestroView", "Width", 300);
  AppInfo.Registry->WriteInteger("KestroView", "FitPage", 1);
  Open();
  // A wide view: the window takes the screen's width.
  const int screenWidth = Window->screen()->availableGeometry().width();
  // A precondition: the default columns must be wider than the screen, or the check against the
  // screen's width would prove nothing.
  ASSERT_GT(Window->Grid()->GetGridWidth(), screenWidth);
  EXPECT_GT(Window->width(), 300);
  EXPECT_LE(Window->width(), screenWidth);
  // Two columns: the window narrows to the grid's full width.
  TFilterTable* view = Window->TabList().GetTable(0);
  // Leaves the ID and the title visible. The reload that follows makes the window measure the grid
  // again.
  for (int i = 0; i < view->FieldCount(); ++i)
    view->Fields(i).SetVisible(view->Fields(i).FieldName() == fldID || view->Fields(i).FieldName() == fldTitle);
  Window->ReloadClick();
  const int full = Window->Grid()->GetGridWidth();
  EXPECT_LT(full, screenWidth);
  EXPECT_GE(Window->width(), full);
  // Allows 20 pixels beyond the grid, and never asks for less than 200: a grid of 400 may give up
  // to 420, a grid of 150 up to 200.
  EXPECT_LE(Window->width(), std::max(full + 20, 200));
  Window.reset();
  AppInfo.Registry->WriteInteger("KestroView", "Width", 300);
  AppInfo.Registry->WriteInteger("KestroView", "FitPage", 0);
  Open();
  EXPECT_EQ(Window->width(), 300);
}

TEST_F(MainFormTest, DefaultColumnsComeFromAndGoToTheRegistry) {
  TRegistryIni& registry = *AppInfo.Registry;
  registry.WriteInteger("Log:DefaultColumns", fldTitle, 120);
  registry.WriteInteger("Log:DefaultColumns", "NoSuchField", 5);   // dropped
  registry.WriteInteger("Log:DefaultColumns", fldStatus, 40);
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  // Of the three stored names the unknown one is dropped, leaving two. The ID is not stored at all
  // but is put in front, which makes three.
  ASSERT_EQ(Window->DefaultColumnList().Count(), 3);
  EXPECT_EQ(Window->DefaultColumnList()[0], fldID);
  std::vector<std::string> visible;
  for (int i = 0; i < Host.Log->FieldCount(); ++i)
    if (Host.Log->Fields(i).Visible()) visible.push_back(Host.Log->Fields(i).FieldName());
  EXPECT_EQ(visible, (std::vector<std::string>{fldID, fldTitle, fldStatus}));

  // The current view's columns become the shared table's and are written
  // with their widths.
  TFilterTable* pumps = Window->TabList().GetTable(0);
  // Both changes are made on the tab's own table. SaveDefaultColumns has to carry them to the
  // shared table and to the registry.
  pumps->FieldByName(fldTitle).SetDisplayWidth(33);
  pumps->FieldByName(fldStatus).SetVisible(false);
  Window->SaveDefaultColumns();
  std::vector<std::string> saved = registry.ReadSection("Log:DefaultColumns");
  std::vector<std::string> shown;
  for (int i = 0; i < Host.Log->FieldCount(); ++i)
    if (Host.Log->Fields(i).Visible()) shown.push_back(Host.Log->Fields(i).FieldName());
  // Compares the order as well as the names, since the stored order is the order of the columns.
  EXPECT_EQ(saved, shown);
  // The section must be rewritten and not merely added to: the hidden status column and the
  // unknown name both disappear, and the title's width changes from 120 to 33.
  EXPECT_FALSE(registry.ValueExists("Log:DefaultColumns", fldStatus));
  EXPECT_EQ(registry.ReadInteger("Log:DefaultColumns", fldTitle, 0), 33);
  EXPECT_FALSE(registry.ValueExists("Log:DefaultColumns", "NoSuchField"));
}

TEST_F(MainFormTest, TabHintsFollowLongHints) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  // LongHints is a global setting, so the old value is kept and put back at the end.
  const bool saved = LongHints;
  LongHints = false;
  Open();
  EXPECT_EQ(Window->NoteBook()->TabHints(), (QStringList{"Pumps view", "Everything view"}));
  LongHints = true;
  // Changing the flag does not alter hints already made; message code 11 has the window build them
  // again. sendEvent handles the event before it returns, so the event may live on the stack.
  TFormMessageEvent hints(WM_USER, 11);
  QCoreApplication::sendEvent(Window.get(), &hints);
  EXPECT_EQ(Window->NoteBook()->TabHints(), (QStringList{"Pumps|Pumps view", "Everything|Everything view"}));
  LongHints = saved;
}

TEST_F(MainFormTest, ALoginMessageWithNobodyLoggedInKeepsTheWindowsLastLogin) {
  Open();
  // Makes it look as if nobody were logged in. On message code 5 the window must put back the
  // login it last knew, and the tabs stay as they are.
  LoginInfo.UserName.clear();
  TFormMessageEvent login(WM_USER, 5);
  QCoreApplication::sendEvent(Window.get(), &login);
  EXPECT_EQ(LoginInfo.UserName, "ADMIN");
  EXPECT_EQ(Labels(), InstallLabels);
}

TEST_F(MainFormTest, ActivationAppliesALoginMadeElsewhere) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  ASSERT_TRUE(Window->NoteBook()->SetTabIndex(1));
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  EXPECT_EQ(Window->CurrentTab(), 1);   // the same user: nothing changes
  // Another window logged someone else in; the main window follows once active.
  auto* other = new QWidget;
  other->show();
  other->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other));
  // The login globals are changed without any message, so the window can notice it only by
  // comparing them with its own record when it becomes active.
  LoginInfo.UserName = "JDOE";
  LoginInfo.FullName = "Jane Doe";
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  EXPECT_EQ(Window->StatusBar()->GetCountPanel()->Text.toStdString(), "Jane Doe");
  // Tab 1 was chosen before; being back at 0 shows that the tabs were loaded again for the new
  // user. The earlier activation by the same user had left tab 1 in place.
  EXPECT_EQ(Window->CurrentTab(), 0);
  delete other;
}

TEST_F(MainFormTest, TheFirstShowingOffersTheWelcomeWindowWhenWanted) {
  // Counts the visible welcome windows among all top-level windows of the program.
  auto welcomes = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TIntroForm*>(widget) && widget->isVisible()) ++count;
    return count;
  };
  Open();
  Window->show();
  QApplication::processEvents();
  EXPECT_EQ(welcomes(), 0);   // [Settings] ShowIntro=0
  Window.reset();
  AppInfo.Registry->WriteBool("Settings", "ShowIntro", true);
  Open();
  Window->show();
  QApplication::processEvents();
  EXPECT_EQ(welcomes(), 1);
  // Hiding and showing the same window again must not bring a second welcome window, so the count
  // stays at one.
  Window->hide();
  Window->show();   // only at the first showing
  QApplication::processEvents();
  EXPECT_EQ(welcomes(), 1);
  Window.reset();
  EXPECT_EQ(welcomes(), 0);   // it goes with the window
}

// ---- closing ---------------------------------------------------------------------------

TEST_F(MainFormTest, ClosingRemindsOnlyTableEditorsOfTheBackup) {
  SystemIniFile = (fs::path(Installed.Server()) / SystemSettingsFileName).string();
  SystemSettings = new TIniMemo(SystemIniFile);
  // A precondition: with no reminder due, a close without a dialog would say nothing about the
  // user's group.
  ASSERT_TRUE(BackupReminderDue());   // no backup known, daily reminder
  Host.Perm.SetGroup("User");
  Open();
  {
    TDialogScript none;   // any dialog fails the test
    EXPECT_TRUE(Window->close());
  }
  Window.reset();
  // Changed before the second window is made, so that window works with the new group from its
  // start.
  Host.Perm.SetGroup("Admin");
  Open();
  TDialogScript script;
  script.Then([](QDialog&) { return int(mrCancel); });
  // Cancelling the reminder does not stop the close, unlike Cancel in the question about unsaved
  // tabs.
  EXPECT_TRUE(Window->close());
  EXPECT_EQ(script.Shown, std::vector<std::string>{"Backup Reminder!"});
}

// ---- the save question -------------------------------------------------------------

TEST_F(MainFormTest, AChangedSharedDefaultIsSavedToThePrivateMemoNeverToTheDefaultFile) {
  const std::string installed = ReadText(DefaultTabFile);
  LoginInfo.ProfileFile = DefaultTabFile;
  Open();
  // Nothing is marked as changed yet, so the result is 0 and no message box appears.
  EXPECT_EQ(Window->AskSaveTabs(), 0);   // nothing changed: no question
  EXPECT_TRUE(Dialogs.Calls().empty());
  // Marking one view as changed is enough for the whole tab list to count as unsaved.
  Window->TabList().GetTable(1)->SetViewChanged(0, true);
  // What the options dialog is told before a tab source change.
  const TUnsavedTabs unsaved = Window->UnsavedTabs();
  EXPECT_TRUE(unsaved.Unsaved);
  EXPECT_FALSE(unsaved.ToFile);
  EXPECT_EQ(unsaved.Question, "Save tab settings changes?");
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_EQ(Window->AskSaveTabs(), mrYes);
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Confirm Save Tab Settings");
  EXPECT_EQ(Dialogs.Calls()[0].Text, "Save tab settings changes?");
  // Saving moves the user from the shared default to the private memo, so the next start reads the
  // tabs just saved. The default file, which other users share, must keep its content.
  EXPECT_EQ(LoginInfo.TabSource, 2);
  EXPECT_EQ(ReadText(DefaultTabFile), installed);
  EXPECT_NE(Memo().find("Tab6=Urgent Open"), std::string::npos) << Memo();
  // The tab source is kept in the low four bits of the profile type, so the higher bits are masked
  // off. The table already stands on ADMIN's record, because Memo() was called just before.
  EXPECT_EQ(Host.PeopleTable->FieldByName(fldProfileType).AsInteger() & 0x0F, 2);
  EXPECT_FALSE(Window->TabsModified());
  EXPECT_FALSE(TabsNeedSaving);
}

TEST_F(MainFormTest, APrivateSourceWithABlankMemoAsksAtCloseAndCancelKeepsTheWindow) {
  LoginInfo.TabSource = 2;
  SetMemo("");
  Open();
  EXPECT_EQ(Labels(), InstallLabels);
  EXPECT_TRUE(TabsNeedSaving);
  // Cancel makes close() return false and the window stays open for the second attempt. No closes
  // it without writing, so the memo is blank after both.
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(Window->close());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Confirm Save Tab Settings");
  EXPECT_TRUE(Memo().empty());
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Memo().empty());
}

TEST_F(MainFormTest, AnOwnFileIsNamedInTheQuestionAndWrittenWhole) {
  LoginInfo.TabSource = 3;
  LoginInfo.ProfileFile = Own();
  WriteText(Own(), TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  Window->TabList().GetTable(0)->SetViewChanged(4, true);
  // With source 3 the question goes to a file, so the record names that file and the text shown
  // adds its full path.
  const TUnsavedTabs unsaved = Window->UnsavedTabs();
  EXPECT_TRUE(unsaved.ToFile);
  EXPECT_EQ(unsaved.File, Own());
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_EQ(Window->AskSaveTabs(), mrYes);
  EXPECT_EQ(Dialogs.Calls()[0].Text, "Save tab settings changes to own.pkp?\r\rFile: " + Own() + "  ");
  const std::string saved = ReadText(Own());
  EXPECT_NE(saved.find("Tab1=Pumps"), std::string::npos);
  EXPECT_NE(saved.find("Tab2=Everything"), std::string::npos);
  EXPECT_EQ(LoginInfo.TabSource, 3);
  // Only the tab file is left in the folder: no temporary file stays.
  for (const auto& entry : fs::directory_iterator(Installed.Server()))
    EXPECT_EQ(entry.path().filename().string().find("own.pkp."), std::string::npos) << entry.path();
}

// ---- the safe save -------------------------------------------------------------------

TEST_F(MainFormTest, AFailedSaveLeavesTheOldTabFile) {
  const std::string old = TabText(Db(), {{"Old", ""}});
  WriteText(Own(), old);
  // The window itself runs on the installed tabs; the own file is merely the target of the saves,
  // which is why a good save can be told from the old content.
  Open();
  // The person is not found: nothing is written, the old file stays whole.
  LoginInfo.UserName = "NOBODY";
  EXPECT_FALSE(Window->SaveTabs(Own(), true));
  EXPECT_EQ(ReadText(Own()), old);
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot Save Tab Settings");
  EXPECT_EQ(Dialogs.Calls().back().Text, "The user is not found: NOBODY.");
  // SaveTabsToFile throws where SaveTabs shows a message and returns false, so a caller of the
  // former has to catch. The old file is intact either way.
  EXPECT_THROW(Window->SaveTabsToFile(Own()), std::exception);
  EXPECT_EQ(ReadText(Own()), old);
  // A file that cannot be written (its folder is gone): the message, and the
  // views stay marked changed.
  LoginInfo.UserName = "ADMIN";
  Window->TabList().GetTable(0)->SetViewChanged(0, true);
  EXPECT_FALSE(Window->SaveTabs(Installed.Server() + "/no-such-folder/tabs.pkp", true));
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Cannot Save Tab Settings");
  // rfind with start 0 can match only at the very beginning, so a result of 0 means that the text
  // starts with this sentence; what follows it is left open.
  EXPECT_EQ(Dialogs.Calls().back().Text.rfind("Cannot save tab settings to file: \r", 0), 0u);
  // The change marks may be cleared only once the file is written, or a failed save would lose the
  // question at closing.
  EXPECT_TRUE(Window->TabsModified());
  // A save that succeeds replaces the file.
  EXPECT_TRUE(Window->SaveTabs(Own(), true));
  EXPECT_NE(ReadText(Own()).find("Tab6=Urgent Open"), std::string::npos);
  EXPECT_FALSE(Window->TabsModified());
}

// ---- the change poll ----------------------------------------------------------------

TEST_F(MainFormTest, Code6AppliesChangedRequestsToTheOpenTabs) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  EXPECT_EQ(ShownRows(), 1);
  // Added straight to the database, so the window learns of it only through the list of changed
  // ids and message code 6.
  AddRequest(3, "Pump B");
  ChangedIDs->IDs = {"3"};
  ChangedIDs->MainHandled = false;

  // While a modal dialog is open the ids stay for the next poll.
  {
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    // A precondition: the message is ignored because a modal dialog is active, so the dialog has
    // to count as one.
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    TFormMessageEvent ignored(WM_USER, 6);
    QCoreApplication::sendEvent(Window.get(), &ignored);
    // Still false, so the same ids are offered again and the second message below can apply them.
    EXPECT_FALSE(ChangedIDs->MainHandled);
    EXPECT_EQ(ShownRows(), 1);
  }

  TFormMessageEvent poll(WM_USER, 6);
  QCoreApplication::sendEvent(Window.get(), &poll);
  EXPECT_TRUE(ChangedIDs->MainHandled);
  EXPECT_EQ(ShownRows(), 2);
  // The first argument is the column and the second the row: the new pump, id 3, stands in row 1
  // below "Pump A".
  EXPECT_EQ(Window->Grid()->GetCellText(0, 1).toStdString(), "3");
}

// A list window that notes the window messages it gets.
class TListRecorder : public TVeskForm {
 public:
  std::vector<int> Codes;

 protected:
  // Notes the code and reports the message as handled. The base class is not called, so nothing
  // else happens in answer to it.
  bool FormMessage(TFormMessageEvent& message) override {
    Codes.push_back(message.Code);
    return true;
  }
};

TEST_F(MainFormTest, ATableChangedElsewhereStampsEveryTabAndTellsTheListWindows) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}, {"Everything", ""}}));
  Open();
  TListRecorder list;
  // Registration is what makes the window reachable for messages to list windows. It is undone
  // before the checks, because the window lives on the stack and must not stay in the list after
  // the test.
  RegisterClientWindow(&list, TWindowKind::List);
  const int handled = Window->MessagesHandled();
  // Taken just before the call and compared with "not earlier", so a change stamped at the same
  // instant still counts.
  const TDateTime before = NowDateTime();
  Window->TableChangedCallBack();
  UnregisterClientWindow(&list);
  EXPECT_GE(Host.Log->ChangeTime(), before);
  for (int i = 0; i < Window->TabList().Count(); ++i) EXPECT_GE(Window->TabList().GetTable(i)->ChangeTime(), before);
  EXPECT_EQ(list.Codes, std::vector<int>{10});
  EXPECT_EQ(Window->MessagesHandled(), handled);   // the sender is not told
}

// ---- commands ---------------------------------------------------------------------------

TEST_F(MainFormTest, OpenNewAndEnterReachTheHostsWorkRequestWindow) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}}));
  Open();
  ASSERT_EQ(Window->SelectedID(), "1");
  // Four ways to the same request window: the button, the New command, a double-click and the
  // Enter key. The key goes to the grid's inner view, which is where the focus would be.
  Window->ToolButton("ViewButton")->click();
  Window->Command("New1")->trigger();
  emit Window->Grid()->DoubleClicked();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(Window->Grid()->View(), &enter);
  std::vector<std::string> opened;
  for (const auto& call : Host.Calls)
    if (call.Operation == "OpenWorkRequest") opened.push_back(call.Text + (call.Show ? "+" : ""));
  EXPECT_EQ(opened, (std::vector<std::string>{"1+", "-1+", "1+", "1+"}));

  // A guest cannot create requests from the main window.
  Host.Calls.clear();
  Host.Perm.SetGroup("Guest");
  // The group changed while the window was open; the refresh has it set the New command and button
  // anew.
  Window->RefreshClick();
  EXPECT_FALSE(Window->Command("New1")->isEnabled());
  EXPECT_FALSE(Window->ToolButton("NewButton")->isEnabled());
  // Called directly, past the disabled command, to show that the method itself also refuses a
  // guest.
  Window->NewRequestClick();
  EXPECT_TRUE(Host.Calls.empty());
}

// A request is overdue by its past next action, or by the past delivery date
// of the target it names; a target to come leaves it unmarked.
TEST_F(MainFormTest, AnOverdueRequestsRowIsMarked) {
  {
    TTable target(&Db());
    target.SetTableName(tblTarget);
    target.Open();
    // One delivery date long past and one far ahead, so the outcome does not depend on the day of
    // the run.
    for (const auto& [name, year] : {std::pair{"Release 1", 2020}, std::pair{"Release 2", 2999}}) {
      target.Append();
      target.FieldByName(fldTarget).SetAsString(name);
      target.FieldByName(fldDeliveryDate).SetAsDateTime(EncodeDateTime(year, 1, 1));
      target.FieldByName(fldInactive).SetAsInteger(0);
      target.Post();
    }
  }
  struct TCase {
    const char* Name;
    const char* Target;   // of request 2; request 1 names "Release 2"
    bool PastNextAction;  // of request 2
  };
  const TCase cases[] = {
      {"a past next action", "", true},
      {"a named target delivered in the past", "Release 1", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TTable log(&Db());
      log.SetTableName(tblLog);
      log.Open();
      for (const int id : {1, 2}) {
        ASSERT_TRUE(log.FindKey({id}));
        log.Edit();
        // Request 1 names the target to come in both cases and must stay unmarked, which also
        // shows that naming a target is not enough.
        log.FieldByName(fldTarget).SetAsString(id == 1 ? "Release 2" : c.Target);
        if (id == 2 && c.PastNextAction)
          log.FieldByName(fldNxtAction).SetAsDateTime(EncodeDateTime(2020, 1, 1));
        else
          log.FieldByName(fldNxtAction).Clear();
        // The past next action of the first case is cleared in the second, so there the target's
        // delivery date is the sole reason for the mark.
        log.Post();
      }
    }
    LoginInfo.TabSource = 2;
    SetMemo(TabText(Db(), {{"Everything", ""}}));
    Open();
    ASSERT_EQ(ShownRows(), 2);
    for (int row = 0; row < 2; ++row) {
      const bool overdue = Window->Grid()->GetCellText(0, row).trimmed() == "2";
      // The flags are bits in one number, so the overdue bit is masked out and other marks on the
      // row do not matter.
      EXPECT_EQ((Window->Grid()->RowFlags(row) & rfOverdue) != 0, overdue) << "row " << row;
    }
    Window.reset();
  }
}

// In query mode (an SQL server) the rows come from the view's browse page:
// each row shows the flag marker when the flag note lists the logged-in
// user, worked out by the main window's utilities, not by the session's
// (which were made before anybody logged in).
TEST_F(MainFormTest, AQueryModeViewMarksTheRequestsFlaggedForTheLoggedInUser) {
  // The note gets comment id -1, and the update below stores -1 as the flag comment of every
  // request. That number is what links a request to its note.
  const std::string noteSQL = "insert into " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " +
                              QuoteIdent(fldCommentID) + ", " + QuoteIdent(fldCommentType) + ", " +
                              QuoteIdent(fldRecipients) + ") values (?, -1, 100, ?)";
  Db().ExecSQL(noteSQL, {int64_t(1), "bob\r\nadmin"});   // the login id without regard to case
  // Request 2 is flagged as well, but for somebody else. Its row must stay without the marker, so
  // the flag alone does not decide.
  Db().ExecSQL(noteSQL, {int64_t(2), "bob"});
  Db().ExecSQL("update " + QuoteIdent(tblLog) + " set " + QuoteIdent(fldFlagCmt) + " = -1");
  TMyAppUtils sessionUtils(&Db(), std::string());
  // Installed before the window is opened, so the session's own utilities are in place and could
  // wrongly be used for the rows.
  SetSessionAppUtils(&sessionUtils);
  InstallAppUtilsFinder();
  UseSQLDatabase = true;
  // Puts the globals back however the test ends, a failed ASSERT included. It is declared after
  // sessionUtils and so destroyed first, which clears the session's pointer while the object still
  // exists.
  struct TRestore {
    ~TRestore() {
      UseSQLDatabase = false;
      RemoveAppUtilsFinder();
      SetSessionAppUtils(nullptr);
    }
  } restore;

  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Everything", ""}}));
  Open();
  // A precondition: without query navigation the rows would come another way and the test would
  // not reach the browse page.
  ASSERT_TRUE(Window->TabList().GetTable(0)->NavigatesQuery());
  ASSERT_EQ(ShownRows(), 2);
  for (int row = 0; row < 2; ++row) {
    const bool flagged = Window->Grid()->GetCellText(0, row).trimmed() == "1";
    EXPECT_EQ((Window->Grid()->RowFlags(row) & rfFlag) != 0, flagged) << "row " << row;
  }
}

// An open work-request window behind the main window follows the clicked
// row without being shown, once per request, and never while it enters a
// new request.
TEST_F(MainFormTest, AClickMovesAnOpenWorkRequestWindowBehindIt) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Everything", ""}}));
  Open();
  Window->show();
  ASSERT_EQ(ShownRows(), 2);
  TVeskForm work;
  // The window under test is told that a new request is being entered by an action of this name
  // being checked, so a plain form with such an action is enough here.
  auto* newButton = new QAction(&work);
  newButton->setObjectName("NewButton");
  newButton->setCheckable(true);
  // Returns the requests opened since the last call and clears the list, so each check sees its
  // own clicks. An id without "+" was opened without being shown.
  auto opened = [&] {
    std::vector<std::string> ids;
    for (const auto& call : Host.Calls)
      if (call.Operation == "OpenWorkRequest") ids.push_back(call.Text + (call.Show ? "+" : ""));
    Host.Calls.clear();
    return ids;
  };
  emit Window->Grid()->Clicked();
  EXPECT_TRUE(opened().empty()) << "no work-request window";
  RegisterClientWindow(&work, TWindowKind::WorkRequest);
  work.show();
  Window->activateWindow();
  Window->Grid()->SetRow(1);
  emit Window->Grid()->Clicked();
  // The second click on the same row must add nothing; the one expected id covers both.
  emit Window->Grid()->Clicked();
  EXPECT_EQ(opened(), std::vector<std::string>{Window->SelectedID()});
  newButton->setChecked(true);
  Window->Grid()->SetRow(0);
  emit Window->Grid()->Clicked();
  EXPECT_TRUE(opened().empty()) << "a new request is being entered";
  newButton->setChecked(false);
  // The click refused before was not counted as done, so the same row now moves the window.
  emit Window->Grid()->Clicked();
  EXPECT_EQ(opened(), std::vector<std::string>{Window->SelectedID()});
  // The form is a local object and must leave the list of windows before it is destroyed.
  UnregisterClientWindow(&work);
}

// Message code 4 (the rules changed): a label set in the rules reaches the
// shared table and the columns of the current view.
TEST_F(MainFormTest, ChangedRulesReachTheCurrentViewsColumns) {
  TRuleControl rules(Db());
  rules.SetPermission(&Host.Perm);
  rules.SetLookupCache(&Host.Cache);
  Host.Rules = &rules;
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Everything", ""}}));
  Open();
  Window->show();
  ASSERT_NE(CurrentViewTable, nullptr);
  // Changes the rule's data without telling anyone; the label reaches the tables when message code
  // 4 is handled.
  rules.GetRules(*Host.Log).Data().Ensure(fldTitle).Label = "Summary";
  TFormMessageEvent message(WM_USER, vmRules);
  QCoreApplication::sendEvent(Window.get(), &message);
  EXPECT_EQ(Host.Log->FieldByName(fldTitle).DisplayLabel(), "Summary");
  EXPECT_EQ(CurrentViewTable->FieldByName(fldTitle).DisplayLabel(), "Summary");
  bool shown = false;
  for (int column = 0; column < Window->Grid()->Model()->columnCount(); ++column)
    if (Window->Grid()->Model()->headerData(column, Qt::Horizontal).toString() == "Summary") shown = true;
  EXPECT_TRUE(shown);
  // The rules object is local and would be gone before TearDown closes the window, so the window
  // is closed here and the host's pointer cleared.
  Window.reset();
  Host.Rules = nullptr;
}

// The program becoming active again with its active window hidden shows the
// main window and gives it the focus.
TEST_F(MainFormTest, ActivatingTheProgramWithAHiddenActiveWindowShowsTheMainWindow) {
  Open();
  ASSERT_TRUE(Window->Ready());
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The main window is hidden first and the active one after it, so the program is left without a
  // visible window of its own when AppActivate is called.
  Window->hide();
  other.hide();
  AppActivate();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
}

TEST_F(MainFormTest, HostReloadAndNavigationFollowTheTabs) {
  LoginInfo.TabSource = 2;
  SetMemo(TabText(Db(), {{"Pumps", "Pump"}}));
  Open();
  EXPECT_EQ(Labels(), std::vector<std::string>{"Pumps"});
  // Changes the stored tabs while the window is open. They appear only after ReloadTabs, which
  // replaces the whole list and shows the first tab, here without a condition and so with both
  // requests.
  SetMemo(TabText(Db(), {{"A", ""}, {"B", "Valve"}}));
  Window->ReloadTabs();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ShownRows(), 2);
  Window->ToolButton("LastButton")->click();
  // To the last record and back, so the first row is reached by moving and not just by having been
  // there.
  Window->ToolButton("FirstButton")->click();
  EXPECT_EQ(Window->Grid()->GetCellText(0, 0).toStdString(), "1");
  Window->ReloadClick();
  EXPECT_EQ(ShownRows(), 2);
}

// A picture of the window on a demo database with the install's tabs.
TEST_F(MainFormTest, ScreenshotOnADemoDatabase) {
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the picture";
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 500);
  LoginInfo.TabSource = 1;
  Open();
  // Index 4 is "All Requests" in the installed tabs.
  ASSERT_TRUE(Window->NoteBook()->SetTabIndex(4));
  Window->resize(1000, 600);
  Window->show();
  QApplication::processEvents();
  EXPECT_GT(ShownRows(), 0);
  SaveScreenshot(*Window, "mainwindow.png");
  // The tabs on the left of the title and the grid.
  Window->NoteBook()->SetStyle(1);
  // Moves the strip to the place its new style asks for; the events are processed before the
  // second picture is taken, so that the layout is complete.
  Window->ArrangeTabs();
  QApplication::processEvents();
  SaveScreenshot(*Window, "mainwindow-lefttabs.png");
}
