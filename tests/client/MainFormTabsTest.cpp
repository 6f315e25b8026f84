// The main window's tab commands (new from each source at a chosen place,
// modify, delete), the header sort/filter menu of the main grid and of
// another window's view, the working state around scans, the site's default
// widths and the stop points of /Halt.
#include "../Screenshots.h"
#include "ClientFixture.h"
#include "TabTexts.h"
#include "StartupFixture.h"
#include "ViewDoubles.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/CommandNames.h"
#include "client/EditUtils.h"
#include "client/Login.h"
#include "client/MainForm.h"
#include "client/QuickSortFilter.h"
#include "client/Startup.h"
#include "client/TabDialogs.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/Edits.h"
#include "controls/FilterGrid.h"
#include "controls/FilterGridModel.h"
#include "controls/ListBoxCombo.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "data/Crypt.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/RecordSets.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <map>
#include <fstream>

namespace fs = std::filesystem;

namespace {

}   // namespace

// Fixture that opens the main window over tabs held in ADMIN's profile memo. SetUp selects tab
// source 2, the memo, and adds request 1 "Pump A" and request 2 "Valve"; Open writes the tabs and
// builds the window, and the tests then drive commands while scripted dialogs answer. The row
// counts expected below follow from those two requests: a tab made with "Pump" or "Valve" shows
// one row, a tab made with blank text shows both.
class MainFormTabsTest : public ClientFixture {
 protected:
  std::unique_ptr<TQixForm> Window;

  // The base class runs first because the install folder, the database and AddRequest come from
  // it. The globals set here outlive a single test, so each is given a known value before a window
  // reads it.
  void SetUp() override {
    ClientFixture::SetUp();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 2;
    LoginInfo.ProfileFile.clear();
    TabsNeedSaving = false;
    HaltPoint = 0;
    // Created only when none exists. TearDown here does not delete it, and the null check keeps a
    // later SetUp from replacing an object that is still in place.
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    // With the intro switched off, a test that shows the window does not get the welcome window as
    // well.
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
  }
  void TearDown() override {
    // The window goes first: it writes its settings to the registry object when it is destroyed,
    // so that object has to outlive it. The base class, which was set up first, is torn down last.
    Window.reset();
    HaltPoint = 0;
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    delete SystemSettings;
    SystemSettings = nullptr;
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    CurrentViewTable = nullptr;
    ClientFixture::TearDown();
  }
  // Opens the window over tabs in the person's memo.
  void Open(const std::vector<std::pair<std::string, std::string>>& tabs) {
    TTable& people = *Host.PeopleTable;
    // A failed ASSERT returns from Open at this point, before the memo is written or a window is
    // made.
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    // TabText turns the pairs of label and search text into the stored form of a tab list. The
    // record must be posted before the window is built, because the constructor reads the tabs.
    people.FieldByName(fldProfileInfo).SetAsString(TabText(Db(), tabs));
    people.Post();
    // make_unique finishes the new window before the assignment destroys the old one. Tests that
    // open several windows in turn therefore call Window.reset() first, so that two main windows
    // never exist together.
    Window = std::make_unique<TQixForm>(Host.Log.get());
  }
  // Reads the names from the tab list, not from the strip on screen, so the order checked is the
  // order in which the tabs are stored.
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (int i = 0; i < Window->TabList().Count(); ++i) labels.push_back(Window->TabList().GetTabName(i));
    return labels;
  }
  // The pointer is borrowed from the tab list. It has to be fetched again after a command that
  // replaces or deletes the tab, since modifying a tab gives it another table.
  TFilterTable* Current() const { return Window->TabList().GetTable(Window->CurrentTab()); }
  int ShownRows() const { return Window->Grid()->GetRowCount(); }
  // Gives -1 when the grid has no such field, because indexOf does; a caller that cannot be sure
  // of the column checks for that.
  int Column(const std::string& field) const {
    return int(Window->Grid()->Model()->FieldNames().indexOf(QString::fromStdString(field)));
  }
  // Writes a list file holding one view, named after the list and filtered by the given text, and
  // returns its path. The view is saved through an ini memo with a blank section prefix, then
  // written out as plain text.
  std::string ListFile(const std::string& name, const std::string& contains) {
    TFilterTable view(&Db());
    DescribeView(view, name + " view", contains);
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    view.SaveToIni(&memo, "");
    const std::string path = (fs::path(Installed.Server()) / (name + ".pkl")).string();
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the path is returned. Binary mode keeps the line ends as the memo made them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << memo.SaveToText();
    return path;
  }
};

// ---- the Tabs menu and the tab dialog -------------------------------------------------------

TEST_F(MainFormTabsTest, TheTabsMenuListsItsCommandsInOrder) {
  Open({{"Pumps", "Pump"}});
  QMenu* tabs = Window->menuBar()->findChild<QMenu*>("Tabs1");
  ASSERT_NE(tabs, nullptr);
  std::vector<std::string> names;
  // Separators are left out, so the test fixes the order of the commands but not how they are
  // grouped.
  for (QAction* action : tabs->actions())
    if (!action->isSeparator()) names.push_back(action->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{cmNewTab, cmModifyTab, cmDeleteTab, cmSetTitle, cmReloadTabs, cmTabDisplay,
                                             cmSaveTabs}));
  EXPECT_EQ(Window->Command(cmNewTab)->statusTip(), "Adds a new tab to the window");
  EXPECT_EQ(Window->Command(cmSetTitle)->statusTip(), "Changes the title text of the view");
}

// Each menu of the bar has a letter of its own: Alt+T reaches Tools, the
// Tabs menu another letter.
TEST_F(MainFormTabsTest, EveryMenuOfTheBarHasItsOwnMnemonic) {
  Open({{"Pumps", "Pump"}});
  std::map<QChar, std::string> letters;
  for (QAction* action : Window->menuBar()->actions()) {
    // A hidden menu cannot be reached by Alt and a letter, so it may share one without harm.
    if (!action->menu() || !action->isVisible()) continue;
    const QString text = action->text();
    // Finds the ampersand that marks the mnemonic; the letter is the character after it. A visible
    // menu without one fails here, which is stricter than the check on menu items in the next
    // test.
    const qsizetype at = text.indexOf(QRegularExpression("&[^&]"));
    ASSERT_GE(at, 0) << text.toStdString();
    const QChar letter = text[at + 1].toUpper();
    const std::string name = action->menu()->objectName().toStdString();
    // emplace keeps the first menu under a letter and returns false in second for a later one, so
    // on failure the map still holds the earlier name and the message can give both.
    EXPECT_TRUE(letters.emplace(letter, name).second)
        << name << " and " << letters[letter] << " share Alt+" << QString(letter).toStdString();
  }
  // operator[] adds an empty name when no menu uses T, so a missing letter shows up as a failed
  // comparison.
  EXPECT_EQ(letters[QChar('T')], "Tools1");
  EXPECT_TRUE(std::any_of(letters.begin(), letters.end(), [](const auto& entry) { return entry.second == "Tabs1"; }));
}

// Within each menu of the bar every item has a letter of its own: Alt+F, D
// opens View Detail and nothing else, S the Send.
TEST_F(MainFormTabsTest, EveryItemOfAMenuHasItsOwnMnemonic) {
  Open({{"Pumps", "Pump"}});
  for (QAction* bar : Window->menuBar()->actions()) {
    if (!bar->menu()) continue;
    const std::string menu = bar->menu()->objectName().toStdString();
    // Emitted by hand so that slots connected to it run as they would before a real showing,
    // without a popup having to open. Texts and visibility are then read in the state the user
    // would see.
    emit bar->menu()->aboutToShow();
    // A new map for each menu: the same letter may be used again in another menu, since only one
    // menu is open at a time.
    std::map<QChar, std::string> letters;
    for (QAction* action : bar->menu()->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      const QString text = action->text();
      // For "View &Detail..." the match is at index 5 and the letter, at index 6, is D. An item
      // without a mnemonic is passed over, because it cannot clash with another.
      const qsizetype at = text.indexOf(QRegularExpression("&[^&]"));
      if (at < 0) continue;
      const QChar letter = text[at + 1].toUpper();
      EXPECT_TRUE(letters.emplace(letter, text.toStdString()).second)
          << menu << ": " << text.toStdString() << " and " << letters[letter] << " share "
          << QString(letter).toStdString();
    }
  }
  EXPECT_EQ(Window->Command(cmViewDetail)->text(), "View &Detail...");
  EXPECT_EQ(Window->Command(cmSend)->text(), "&Send...");
}

// Runs the New Tab dialog once per source. Whatever the source, the new tab must land at the
// chosen place, become the current one, be shown in the grid under its new title, and mark the
// tabs as unsaved.
TEST_F(MainFormTabsTest, ANewTabTakesItsViewFromTheChosenSourceAtTheChosenPlace) {
  const std::string valves = ListFile("Valves", "Valve");
  struct TCase {
    TTabSourceKind Source;
    int Position;   // 0 the front, k after the k-th tab
    std::vector<std::string> Labels;
    int Rows;
    int Filters;
    // Compared only in the record set case; the other two rows carry a value that is not read.
    int RecordSet;
  };
  // Position is also the index the new tab ends up with: 2 puts it behind "Pumps" and
  // "Everything", and counting from 0 that is index 2. The copied tab and the list file each bring
  // one condition and show one row, while the record set brings none and shows both requests.
  const TCase cases[] = {
      // A copy of the current tab ("Pumps": one row, one condition).
      {tsCurrentTab, 0, {"New", "Pumps", "Everything"}, 1, 1, 4},
      // A record set: every record, no sort and no condition.
      {tsRecordSet, 2, {"Pumps", "Everything", "New"}, 2, 0, 4},
      // The view of a list file.
      {tsListFile, 1, {"Pumps", "New", "Everything"}, 1, 1, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Source));
    Open({{"Pumps", "Pump"}, {"Everything", ""}});
    TDialogScript script;
    // Runs while NewTabClick has the dialog open, so the script must be prepared before that call.
    // The clicked OK decides the outcome, not the mrCancel returned at the end: the checks below
    // expect the tab to have been added.
    script.Then([&](QDialog& dialog) {
      // A cast to a reference throws std::bad_cast when a different dialog appears, so the step
      // cannot go on with the wrong form.
      auto& form = dynamic_cast<TNewTabForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "New Tab Properties");
      EXPECT_EQ(form.HelpContext(), 48);
      EXPECT_TRUE(form.Tabedit()->text().isEmpty());
      form.Tabedit()->setText("New");
      form.Desc()->setText("The new view");
      if (c.Source == tsCurrentTab) form.UseCurrentButton()->click();
      // Picks the record set by its index in the list of data sources. The two other cases click a
      // button for their source instead, so one of these three conditions applies in a round.
      if (c.Source == tsRecordSet) form.DataSourceNames()->SetItemIndex(AllRecordsSet);
      if (c.Source == tsListFile) {
        form.ListButton()->click();
        form.ListPathEdit()->setText(QString::fromStdString(valves));
      }
      form.PositionList()->SetItemIndex(c.Position);
      form.OKButton()->click();
      return int(mrCancel);
    });
    Window->NewTabClick();
    EXPECT_EQ(Labels(), c.Labels);
    EXPECT_EQ(Window->CurrentTab(), c.Position);
    TFilterTable* table = Current();
    ASSERT_NE(table, nullptr);
    // The global current view, the grid's data source and the tab list must name the same table,
    // or commands would work on a view other than the one on screen.
    EXPECT_EQ(CurrentViewTable, table);
    EXPECT_EQ(Window->Grid()->Datasource(), table);
    EXPECT_EQ(ShownRows(), c.Rows);
    EXPECT_EQ(table->FilterList().Count(), c.Filters);
    EXPECT_EQ(GetTitle(table), "The new view");
    EXPECT_EQ(Window->TitlePanel()->Caption().toStdString(), "The new view");
    EXPECT_TRUE(TabsNeedSaving);
    // One hint for each tab: the two opened and the new one.
    EXPECT_EQ(Window->NoteBook()->TabHints().size(), 3);
    if (c.Source == tsRecordSet) {
      EXPECT_EQ(CurrentRecordSet(*table), c.RecordSet);
    }
    // The next round needs a closed window and a clear flag; otherwise TabsNeedSaving could still
    // be true from this round and its check would prove nothing.
    Window.reset();
    TabsNeedSaving = false;
  }
}

// Two paths that give no view of requests: a file that does not exist, and a readable list file
// whose view is on the people table. Both must end in the same single message, with the tabs, the
// grid and the unsaved flag untouched.
TEST_F(MainFormTabsTest, AListFileThatCannotGiveAViewLeavesTheTabs) {
  const std::string missing = (fs::path(Installed.Server()) / "Gone.pkl").string();
  const std::string people = (fs::path(Installed.Server()) / "People.pkl").string();
  {
    TFilterTable view(&Db());
    // Saved the same way as in ListFile but for another table, so the file is well formed and is
    // refused for what it describes.
    view.SetTableName(tblPeople);
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    view.SaveToIni(&memo, "");
    std::ofstream(people, std::ios::binary | std::ios::trunc) << memo.SaveToText();
  }
  for (const std::string& path : {missing, people}) {
    SCOPED_TRACE(path);
    Open({{"Pumps", "Pump"}, {"Everything", ""}});
    // Drops messages from opening the window, so the count of one below covers the New Tab command
    // alone.
    Dialogs.ClearCalls();
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& form = dynamic_cast<TNewTabForm&>(dialog);
      form.Tabedit()->setText("New");
      form.ListButton()->click();
      form.ListPathEdit()->setText(QString::fromStdString(path));
      form.OKButton()->click();
      return int(mrCancel);
    });
    Window->NewTabClick();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Pumps", "Everything"}));
    EXPECT_EQ(Window->Grid()->Datasource(), Window->TabList().GetTable(0));
    EXPECT_FALSE(TabsNeedSaving);
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Caption, "Cannot Open File");
    Window.reset();
  }
}

// The position counts among the other tabs, with the modified one taken out. "Pumps" leaves
// "Everything" and "Valves", so 0 puts "Changed" in front, 1 puts it after "Everything" and 2 puts
// it last, which are also the indexes expected for the current tab.
TEST_F(MainFormTabsTest, ModifyingReplacesTheTabWhereItIsChosen) {
  struct TCase {
    int Position;   // among the other tabs
    std::string Description;
    std::vector<std::string> Labels;
    int Index;
  };
  const TCase cases[] = {
      {0, "Pumps again", {"Changed", "Everything", "Valves"}, 0},   // stays where it is
      {1, "Pumps later", {"Everything", "Changed", "Valves"}, 1},
      {2, "", {"Everything", "Valves", "Changed"}, 2},   // no title: its edit starts
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Position);
    Open({{"Pumps", "Pump"}, {"Everything", ""}, {"Valves", "Valve"}});
    // Kept for its address only. After the change it is compared with the new table and not
    // dereferenced, because the tab's former table may be gone by then.
    TFilterTable* old = Window->TabList().GetTable(0);
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& form = dynamic_cast<TNewTabForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "Modify Tab Properties - Pumps");
      EXPECT_EQ(form.HelpContext(), 79);
      EXPECT_EQ(form.Tabedit()->text(), "Pumps");
      EXPECT_EQ(form.Desc()->text(), "Pumps view");
      EXPECT_EQ(form.Position(), 0);   // where it stands: the front
      // The tab being modified is not offered as a neighbour of itself. The blank first entry
      // stands for the front, which is why index 1 means after "Everything".
      EXPECT_EQ(form.PositionList()->Items(), (QStringList{"", "Everything", "Valves"}));
      form.Tabedit()->setText("Changed");
      form.Desc()->setText(QString::fromStdString(c.Description));
      form.DataSourceNames()->SetItemIndex(AllRecordsSet);
      form.PositionList()->SetItemIndex(c.Position);
      form.OKButton()->click();
      return int(mrCancel);
    });
    Window->ModifyTabClick();
    EXPECT_EQ(Labels(), c.Labels);
    EXPECT_EQ(Window->CurrentTab(), c.Index);
    TFilterTable* table = Current();
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, old);
    // A copy of the tab's view on the chosen record set: its condition stays.
    EXPECT_EQ(table->FilterList().Count(), 1);
    EXPECT_EQ(CurrentRecordSet(*table), AllRecordsSet);
    // The copied condition still applies on the all-records set: of "Pump A" and "Valve" one row
    // remains. Had the condition been lost, there would be two.
    EXPECT_EQ(ShownRows(), 1);
    EXPECT_EQ(GetTitle(table), c.Description);
    // A blank description is stored as a blank title, and the title panel then opens for typing.
    // With a description given, no edit may start.
    EXPECT_EQ(Window->TitlePanel()->Editing(), c.Description.empty());
    if (c.Description.empty()) {
      // Set Title ends the edit the change started, with the title typed.
      Window->TitlePanel()->EditBox()->setText("Typed");
      Window->SetTitleClick();
      EXPECT_FALSE(Window->TitlePanel()->Editing());
      EXPECT_EQ(GetTitle(table), "Typed");
    }
    Window.reset();
    TabsNeedSaving = false;
  }
}

TEST_F(MainFormTabsTest, ACancelledDialogChangesNothing) {
  Open({{"Pumps", "Pump"}, {"Everything", ""}});
  TFilterTable* first = Window->TabList().GetTable(0);
  TDialogScript script;
  // One cancel for each of the three commands below. Delete reaches its dialog too, since two tabs
  // are open.
  for (int i = 0; i < 3; ++i) script.Then([](QDialog&) { return int(mrCancel); });
  Window->NewTabClick();
  Window->ModifyTabClick();
  Window->DeleteTabClick();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Pumps", "Everything"}));
  // The same pointer as before: cancelling Modify must not even swap the table for an equal copy.
  EXPECT_EQ(Window->TabList().GetTable(0), first);
  EXPECT_EQ(Window->Grid()->Datasource(), first);
  EXPECT_FALSE(TabsNeedSaving);
}

// The index chosen afterwards is the deleted one, limited to the last tab left. Deleting 1 of
// three selects index 1, now "Valves"; deleting 2 leaves indexes 0 and 1, so 1 is selected.
TEST_F(MainFormTabsTest, DeletingATabSelectsTheOneAtItsPlaceOrTheLast) {
  struct TCase {
    int Deleted;
    std::vector<std::string> Labels;
    int Selected;
  };
  const TCase cases[] = {
      {0, {"Everything", "Valves"}, 0},
      {1, {"Pumps", "Valves"}, 1},
      {2, {"Pumps", "Everything"}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Deleted);
    Open({{"Pumps", "Pump"}, {"Everything", ""}, {"Valves", "Valve"}});
    ASSERT_TRUE(Window->NoteBook()->SetTabIndex(c.Deleted));
    // Read before the command runs, since the list no longer has this tab afterwards.
    const std::string label = Window->TabList().GetTabName(c.Deleted);
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& form = dynamic_cast<TNewTabForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "Delete Tab");
      EXPECT_EQ(form.OKButton()->text(), "Delete");
      EXPECT_EQ(form.HelpContext(), 98);
      EXPECT_EQ(form.Tabedit()->text().toStdString(), label);
      EXPECT_EQ(form.Desc()->text().toStdString(), label + " view");
      // The answer for message boxes is set before the button is clicked, so a question raised by
      // that click gets Yes.
      Dialogs.SetMessageAnswer(mrYes);
      form.OKButton()->click();
      return int(mrCancel);
    });
    Window->DeleteTabClick();
    EXPECT_EQ(Labels(), c.Labels);
    EXPECT_EQ(Window->CurrentTab(), c.Selected);
    EXPECT_EQ(Window->Grid()->Datasource(), Window->TabList().GetTable(c.Selected));
    EXPECT_EQ(CurrentViewTable, Window->TabList().GetTable(c.Selected));
    EXPECT_TRUE(TabsNeedSaving);
    EXPECT_EQ(Window->NoteBook()->TabHints().size(), 2);
    Window.reset();
    TabsNeedSaving = false;
  }
}

TEST_F(MainFormTabsTest, TheLastTabIsNeverDeleted) {
  Open({{"Pumps", "Pump"}});
  // No dialog script is set up: with a single tab the command must return before it asks anything,
  // as the window needs a tab to show.
  Window->DeleteTabClick();   // no dialog
  EXPECT_EQ(Labels(), std::vector<std::string>{"Pumps"});
  EXPECT_EQ(Window->Grid()->Datasource(), Window->TabList().GetTable(0));
}

TEST_F(MainFormTabsTest, TabDisplayPlacesTheStripByItsNewStyle) {
  Open({{"Pumps", "Pump"}, {"Everything", ""}});
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = dynamic_cast<TTabPropForm&>(dialog);
    EXPECT_EQ(form.TabControl(), Window->NoteBook());
    form.LeftButton()->click();
    form.OkButton()->click();
    return int(mrOk);
  });
  // Triggers the menu action and not a method of the window, so the connection from command to
  // dialog is checked as well.
  Window->Command(cmTabDisplay)->trigger();
  EXPECT_EQ(Window->NoteBook()->TabPosition(), tabPosLeft);
  auto* frame = Window->findChild<QWidget*>("TabFrame");
  ASSERT_NE(frame, nullptr);
  auto* layout = qobject_cast<QGridLayout*>(frame->layout());
  ASSERT_NE(layout, nullptr);
  // The strip placed on the left belongs in row 1, column 0 of the frame's grid. itemAtPosition
  // returns null for an empty cell, hence the check before the widget is read.
  QLayoutItem* left = layout->itemAtPosition(1, 0);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->widget(), Window->NoteBook());
}

// ---- the header sort/filter menu ----------------------------------------------------------------

TEST_F(MainFormTabsTest, TheHeaderMenuNamesTheFieldsFilterAndSortState) {
  // Supplies the filter dialog for as long as it is in scope. Without such a service Add Filter is
  // disabled, as AddFilterWaitsForAFilterDialog shows, and the enabled checks here would fail.
  TRecordingViewServices views;
  Open({{"Pumps", "Pump"}, {"Everything", ""}});
  struct TCase {
    int Tab;
    std::string Field;
    std::string FilterCaption;
    int FilterHelp;
    std::string SortCaption;
    int SortHelp;
  };
  // The "Pumps" view holds its condition and its sort on the title, so both items offer removal
  // there. The ID column of that view, and the title column of the unfiltered tab, have neither
  // and offer to add them.
  const TCase cases[] = {
      {0, fldTitle, "Remove Filter", 213, "Remove Sort", 117},
      {0, fldID, "Add Filter", 258, "Add Sort", 6},
      {1, fldTitle, "Add Filter", 258, "Add Sort", 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    ASSERT_TRUE(Window->NoteBook()->SetTabIndex(c.Tab));
    const int column = Column(c.Field);
    ASSERT_GE(column, 0);
    // A right press on the column's header button opens the menu.
    Window->Grid()->HeaderMouseDown(column, Qt::RightButton, Qt::NoModifier);
    TQuickSortFilter* menu = Window->QuickSortFilt();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->FieldName(), c.Field);
    EXPECT_EQ(menu->Table(), Current());
    EXPECT_EQ(menu->FilterItem()->text().toStdString(), c.FilterCaption);
    EXPECT_EQ(menu->FilterItem()->property("helpContext").toInt(), c.FilterHelp);
    EXPECT_TRUE(menu->FilterItem()->isEnabled());
    EXPECT_EQ(menu->SortItem()->text().toStdString(), c.SortCaption);
    EXPECT_EQ(menu->SortItem()->property("helpContext").toInt(), c.SortHelp);
    menu->hide();
  }
  EXPECT_EQ(Window->Grid()->HeaderButtonHint(), "Click or shift-click to sort. Right-click for a menu");
}

// Each action is tried on a fresh window, because it changes the view for good. The filter and
// sort counts show what the menu changed, and the row count shows that the main grid was reloaded
// to match.
TEST_F(MainFormTabsTest, EachHeaderMenuActionChangesTheViewAndReloadsTheMainWindow) {
  TRecordingViewServices views;
  bool confirm = true;
  // Stands in for the filter dialog. It puts "Valve" into the condition even when the answer is to
  // be cancel, so the cancelled case also shows that an edited but refused condition does not
  // reach the view. confirm is captured by reference and set anew in each round.
  views.ConditionDialog = [&](TFilteritem& condition, bool isNew, bool& orChoice) {
    EXPECT_TRUE(isNew);
    EXPECT_EQ(condition.FieldName(), fldTitle);
    condition.Add("Valve");
    orChoice = false;
    return confirm;
  };
  struct TCase {
    int Tab;
    bool Filter;    // the filter item, else the sort item
    bool Confirm;   // the filter dialog's answer
    int Filters, Sorts, Rows;
    int Flag;   // the view-changed flag set, -1 none
  };
  // Removing the filter brings back the second row and leaves the sort; removing the sort leaves
  // the one pump. Adding "Valve" to the unfiltered tab cuts two rows to one. Flag 1 goes with a
  // filter change and flag 0 with a sort change.
  const TCase cases[] = {
      {0, true, true, 0, 1, 2, 1},     // Remove Filter
      {0, false, true, 1, 0, 1, 0},    // Remove Sort
      {1, true, true, 1, 0, 1, 1},     // Add Filter, confirmed
      {1, true, false, 0, 0, 2, -1},   // Add Filter, cancelled
      {1, false, true, 0, 1, 2, 0},    // Add Sort
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(&c - cases);
    Window.reset();
    TabsNeedSaving = false;
    Open({{"Pumps", "Pump"}, {"Everything", ""}});
    ASSERT_TRUE(Window->NoteBook()->SetTabIndex(c.Tab));
    TFilterTable* view = Current();
    confirm = c.Confirm;
    Window->Grid()->HeaderMouseDown(Column(fldTitle), Qt::RightButton, Qt::NoModifier);
    TQuickSortFilter* menu = Window->QuickSortFilt();
    ASSERT_NE(menu, nullptr);
    (c.Filter ? menu->FilterItem() : menu->SortItem())->trigger();
    EXPECT_EQ(view->FilterList().Count(), c.Filters);
    EXPECT_EQ(view->Sorts().Count(), c.Sorts);
    EXPECT_EQ(ShownRows(), c.Rows);
    // Both flags are compared in every case, so -1 requires that neither is set and a filter
    // change must not mark the sort as well.
    for (int flag = 0; flag < 2; ++flag) EXPECT_EQ(view->ViewChanged(flag), flag == c.Flag) << flag;
    if (c.Filter && c.Tab == 1) {
      // The filter dialog edited a new condition on the field, placed at the end.
      ASSERT_NE(views.LastCondition(), nullptr);
      ASSERT_EQ(views.LastCondition()->Edits.size(), 1u);
      EXPECT_EQ(views.LastCondition()->Edits[0].Item, -1);
      EXPECT_EQ(views.LastCondition()->Edits[0].Field, fldTitle);
    }
  }
}

TEST_F(MainFormTabsTest, AddFilterWaitsForAFilterDialog) {
  Open({{"Everything", ""}});
  Window->Grid()->HeaderMouseDown(Column(fldTitle), Qt::RightButton, Qt::NoModifier);
  TQuickSortFilter* menu = Window->QuickSortFilt();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->FilterItem()->text(), "Add Filter");
  EXPECT_FALSE(menu->FilterItem()->isEnabled());
  EXPECT_TRUE(menu->SortItem()->isEnabled());
  // Calls the handler directly, past the disabled menu item. With no dialog to ask, it must leave
  // the view without a condition and unmodified.
  menu->FilterClick();
  EXPECT_EQ(Current()->FilterList().Count(), 0);
  EXPECT_FALSE(Current()->IsModified());
}

TEST_F(MainFormTabsTest, AnotherWindowsViewReloadsThatWindowNotTheMainWindow) {
  Open({{"Pumps", "Pump"}});
  TFilterTable* mainView = Current();
  const TDateTime mainScan = mainView->ScanTime();
  // The count of messages and the scan time are noted beforehand, because the proof that the main
  // window was left alone is that neither has moved.
  const int handled = Window->MessagesHandled();
  // A list window's own copy of a view, shown in its own grid.
  TMessageWindow list;
  // The grid is declared after its parent window and is therefore destroyed before it; in the
  // other order the parent would delete a grid that lives on the stack.
  TFilterDBGrid grid(&list);
  TFilterTable view(&Db());
  // A copy, sort included, so removing the sort from it can be told apart from removing it from
  // the main view.
  view.AssignTable(*mainView);
  ASSERT_TRUE(view.FieldIsSorted(fldTitle));
  TQuickSortFilter* menu = ShowQuickSortFilter(grid, view, fldTitle, list, QPoint(10, 10));
  EXPECT_EQ(menu->parent(), &list);
  EXPECT_EQ(menu->SortItem()->text(), "Remove Sort");
  menu->SortItem()->trigger();
  EXPECT_FALSE(view.FieldIsSorted(fldTitle));
  EXPECT_TRUE(view.ViewChanged(0));
  // The owner passed to the menu is the window that gets the reload message, exactly once.
  EXPECT_EQ(list.Codes, std::vector<int>{vmFilter});
  EXPECT_EQ(Window->MessagesHandled(), handled);
  EXPECT_TRUE(mainView->FieldIsSorted(fldTitle));
  EXPECT_EQ(mainView->ScanTime(), mainScan);
  EXPECT_FALSE(mainView->IsModified());
}

// ---- scans, widths and stop points ---------------------------------------------------------------

TEST_F(MainFormTabsTest, AScanShowsReadingAndKeepsTheWindowWorkingUntilItEnds) {
  // Adds 38 requests to the two from SetUp, so the scan has 40 records to read and reports its
  // progress on the way.
  for (int id = 3; id <= 40; ++id) AddRequest(id, "Pump " + std::to_string(id));
  Open({{"Everything", ""}});
  TFilterTable* view = Current();
  int depth = 0;
  bool enabled = true;
  std::string shown;
  // Called from inside the scan, the one moment at which the busy state can be seen. It keeps the
  // deepest working level, whether the window was ever disabled, and the last message shown while
  // progress was on.
  view->OnPercentChange.Add([&](TFilterTable&) {
    depth = std::max(depth, WorkingDepth(*Window));
    enabled = enabled && Window->isEnabled();
    if (Window->StatusPanel()->InProgress()) shown = Window->StatusPanel()->LastMessage().toStdString();
  });
  ASSERT_EQ(WorkingDepth(*Window), 0);
  // A header click sorts the view: a scan.
  Window->Grid()->HeaderClick(Column(fldTitle));
  EXPECT_GT(view->ScanTime(), 0);
  EXPECT_EQ(shown, "Reading...");
  EXPECT_GT(depth, 0);
  EXPECT_FALSE(enabled);
  // The working level must return to zero; a level left over would keep the window disabled after
  // the scan.
  EXPECT_EQ(WorkingDepth(*Window), 0);
  EXPECT_TRUE(Window->isEnabled());
  EXPECT_FALSE(Window->StatusPanel()->InProgress());
}

// A second click on the sorted header removes the sort, and the status
// bar's sort picture goes with it (no scan follows that click).
TEST_F(MainFormTabsTest, TheSortPictureFollowsHeaderClicksBothWays) {
  for (int id = 3; id <= 6; ++id) AddRequest(id, "Pump " + std::to_string(id));
  Open({{"Everything", ""}});
  TFilterTable* view = Current();
  ASSERT_FALSE(Window->StatusPanel()->SortShown());
  Window->Grid()->HeaderClick(Column(fldTitle));
  ASSERT_TRUE(view->FieldIsSorted(fldTitle));
  EXPECT_TRUE(Window->StatusPanel()->SortShown());
  Window->Grid()->HeaderClick(Column(fldTitle));
  EXPECT_FALSE(view->FieldIsSorted(fldTitle));
  EXPECT_FALSE(Window->StatusPanel()->SortShown());
  EXPECT_FALSE(Window->StatusPanel()->FilterShown());
}

TEST_F(MainFormTabsTest, TheSitesDefaultWidthsReachTheSharedTableAndTheTabs) {
  const std::string file = (fs::path(Installed.Server()) / "sys.ini").string();
  // One usable width and one that is not a number. The first must reach both the shared table and
  // the tab's own table, and the second must not turn into a width of 0.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "[" << tblLog << ":DefaultWidths]\r\n"
                                                          << fldTitle << "=33\r\n"
                                                          << fldStatus << "=zero\r\n";
  // Has to exist before Open, since the widths are applied while the window is built. TearDown
  // deletes it.
  SystemSettings = new TIniMemo(file);
  Open({{"Everything", ""}});
  EXPECT_EQ(Host.Log->FieldByName(fldTitle).DisplayWidth(), 33);
  EXPECT_EQ(Current()->FieldByName(fldTitle).DisplayWidth(), 33);
  EXPECT_NE(Host.Log->FieldByName(fldStatus).DisplayWidth(), 0);
}

TEST_F(MainFormTabsTest, StopPointsEndTheProgramAfterTheTableOrAfterTheTabs) {
  struct TCase {
    int Point;
    bool TabsRead;   // the missing tab file was warned about
  };
  for (const TCase& c : {TCase{3, false}, TCase{4, true}}) {
    SCOPED_TRACE(c.Point);
    // The missing default file serves as a marker: reading the tabs gives a warning, so its
    // presence tells that the start got that far. Point 3 stops before it, point 4 after it.
    LoginInfo.TabSource = 1;   // the default file, which is missing
    fs::remove(DefaultTabFile);
    Dialogs.ClearCalls();
    HaltPoint = c.Point;
    int code = -1;
    try {
      // The halt is an exception thrown out of the constructor, so no window object comes to exist
      // and the next statement is reached only when the stop point failed to work.
      TQixForm window(Host.Log.get());
      ADD_FAILURE() << "the window was made";
    } catch (const EProgramHalt& halt) {
      code = halt.Code;
    }
    HaltPoint = 0;
    EXPECT_EQ(code, ExitNormal);
    EXPECT_TRUE(Host.Log->Active());
    bool warned = false;
    for (const auto& call : Dialogs.Calls()) warned = warned || call.Caption == "Cannot Load Tab Settings";
    EXPECT_EQ(warned, c.TabsRead);
    // Unwinding must leave neither a registered main window nor a current view, as both would
    // point at destroyed objects.
    EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
    EXPECT_EQ(CurrentViewTable, nullptr);
    // Closed again so that the next round's check for an open table depends on that round's own
    // start.
    Host.Log->Close();
  }
}

// The header menu over the demo data, for the project's notes.
TEST_F(MainFormTabsTest, ScreenshotOfTheHeaderMenu) {
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the picture";
  TRecordingViewServices views;
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  FillDemoData(Db(), 200);
  Open({{"Everything", ""}, {"Pumps", "Pump"}});
  Window->resize(1000, 600);
  Window->show();
  // Lets the layout settle first, because the menu's position is worked out from where the header
  // button lies on screen.
  QApplication::processEvents();
  QToolButton* button = Window->Grid()->HeaderButton(Column(fldTitle));
  ASSERT_NE(button, nullptr);
  TQuickSortFilter* menu =
      ShowQuickSortFilter(*Window->Grid(), *Current(), fldTitle, *Window, button->mapToGlobal(button->rect().center()));
  QApplication::processEvents();
  // Grabbing the window does not include the menu, which is a window of its own. It is grabbed
  // separately and painted in at its screen position converted to the main window's coordinates.
  QPixmap picture = Window->grab();
  {
    // The inner block ends the painter before the picture is saved.
    QPainter painter(&picture);
    painter.drawPixmap(Window->mapFromGlobal(menu->pos()), menu->grab());
  }
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(ScreenshotFolder()) + "/mainwindow-headermenu.png")));
  menu->hide();
}

// The stop points in the whole program: the main window is never shown, the
// program ends normally and the session logs out.
class MainFormHaltTest : public StartupFixture {};

TEST_F(MainFormHaltTest, TheProgramEndsAtStopPointsThreeAndFour) {
  const std::string password = "demo-Passw0rd-16";
  {
    // The account is prepared in a block of its own, so this session and its table are closed
    // before the program opens the same database.
    TSession session("Demo");
    TDatabase& database = OpenKestroDatabase(session, "Demo", Files.Server());
    TTable people(&database);
    people.SetTableName(tblPeople);
    people.Open();
    ASSERT_TRUE(people.Locate(fldLoginID, {TValue(std::string("ADMIN"))}));
    people.Edit();
    SetPasswordField(password, people.FieldByName(fldPassword), MinPasswordHashIterations);
    people.Post();
  }
  for (const char* point : {"3", "4"}) {
    SCOPED_TRACE(point);
    TDialogScript script;
    // Fills in the login form and passes on the result its OK button gave. Another dialog gets the
    // answer 2.
    script.Then([&](QDialog& dialog) {
      auto* login = dynamic_cast<TLoginForm*>(&dialog);
      if (!login) return 2;
      login->LoginID->setText("ADMIN");
      login->PassWord->setText(QString::fromStdString(password));
      login->OKBtn->click();
      return dialog.result();
    });
    // A main window that shows despite the stop point is closed again.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* main = ClientWindow(TWindowKind::Main);
      // Keeps polling until a main window is visible. In a correct run that never happens, and the
      // timer ends with the round.
      if (!main || !main->isVisible()) return;
      ADD_FAILURE() << "the main window showed";
      closer.stop();
      main->close();
    });
    closer.start();
    EXPECT_EQ(RunClientProgram({Files.Program(), "/P", Files.Server(), "/Hidesplash", "/Halt", point}), ExitNormal);
    EXPECT_EQ(ClientWindow(TWindowKind::Main), nullptr);
    // A new session looks at the database after the program has ended: no row may be left in the
    // login table, which is how the logout shows.
    TSession check("Check");
    TDatabase& database = OpenKestroDatabase(check, "Check", Files.Server(), true);
    EXPECT_EQ(database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogin)).AsInteger(), 0);
  }
}

// Tabs written straight into the person's memo: "All" (every request) and
// "Odd", whose view asks for the pumps and holds a range of dates its field
// cannot test, a day February lacks.
class MainFormOddTabTest : public MainFormTabsTest {
 protected:
  void OpenWithOddTab() {
    // A second pump, so the odd tab shows two of three requests and the "All" tab three. The
    // counts then tell a condition left out from a filter dropped altogether.
    AddRequest(3, "Pump C");
    TVeskTabList list;
    list.SetDatabase(&Db());
    // A position of -1 appends, which gives the order "All", "Odd" and keeps the odd view out of
    // sight until it is selected.
    DescribeView(*list.AddTab("All", -1), "All view", "");
    TFilterTable& odd = *list.AddTab("Odd", -1);
    DescribeView(odd, "Odd view", "Pump");
    odd.FilterList().AddRange(fldOpenDate, "2027-02-31", "2027-03-01");
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    list.SaveToIniMemo(memo);
    TTable& people = *Host.PeopleTable;
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    people.FieldByName(fldProfileInfo).SetAsString(memo.SaveToText());
    people.Post();
    Window = std::make_unique<TQixForm>(Host.Log.get());
    Window->show();
    SettleEvents();
    ASSERT_EQ(Labels(), (std::vector<std::string>{"All", "Odd"}));
  }
  // No message names a field by its internal name or gives an engine's words.
  void ExpectNoInternalWords() {
    // Looks through all messages gathered so far, so it belongs after the actions whose wording is
    // to be checked.
    for (const auto& call : Dialogs.Calls())
      for (const std::string& internal : {fldOpenDate, std::string("not a valid")})
        EXPECT_EQ(call.Text.find(internal), std::string::npos) << call.Caption << ": " << call.Text;
  }
};

TEST_F(MainFormOddTabTest, ATabWhoseStoredConditionCannotBeTestedOpensWithTheOthersAndTellsItOnce) {
  OpenWithOddTab();
  EXPECT_TRUE(Dialogs.Calls().empty());   // the first tab holds no such condition
  // Choosing the tab opens its list, and with that the condition is first tried and reported.
  Window->SelectTab(1);
  // The pumps: the dates are left out.
  EXPECT_EQ(ShownRows(), 2);
  // Taken from the field and not written out, so the expected text follows the label the user
  // sees.
  const std::string label = FieldLabelText(Host.Log->FieldByName(fldOpenDate));
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Filter Condition Left Out");
  EXPECT_EQ(Dialogs.Calls()[0].Text, "The filter's condition on " + label +
                                         " is left out: \"2027-02-31\" is no date.\r\rThe list shows its records as "
                                         "if the condition were not there. Put it right on the Filters page of the "
                                         "list's Data Properties.");
  ExpectNoInternalWords();
  // Back and forth, and a refresh: told once while the tab's list is open.
  Window->SelectTab(0);
  Window->SelectTab(1);
  Window->RefreshView(TQixForm::rvReload);
  EXPECT_EQ(ShownRows(), 2);
  EXPECT_EQ(Dialogs.Calls().size(), 1u);
}

// A tab's list that cannot be read at all (here a view told to stop at the
// condition rather than leave it out, as a notification rule does) keeps the
// tab and says so in words, never in the engine's.
TEST_F(MainFormOddTabTest, ATabWhoseListCannotBeReadIsToldInWords) {
  OpenWithOddTab();
  // Set before the tab is first selected, because that is when its list is read. The same
  // condition now stops the reading instead of being skipped.
  Window->TabList().GetTable(1)->FilterList().SetLeaveOutUnreadable(false);
  Window->SelectTab(1);
  // The tab change itself goes through although no record could be read, so the user can still
  // reach the view and correct it.
  EXPECT_EQ(Window->CurrentTab(), 1);
  EXPECT_EQ(ShownRows(), 0);
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Cannot Read List");
  EXPECT_EQ(Dialogs.Calls()[0].Text,
            "The list could not be read, so it may show fewer records than it should.\r\rRefresh it to try again. "
            "If it fails again, change the list's filter or sort in its Data Properties.");
  ExpectNoInternalWords();
  // The other tab still shows its list.
  Window->SelectTab(0);
  EXPECT_EQ(ShownRows(), 3);
}
