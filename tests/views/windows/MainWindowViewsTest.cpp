// The main window's commands over the installed view windows: List and
// Crosstab open their windows over a copy of the current view, Save As writes
// a list file that opens as that list again without marking the tab saved,
// and the commands of windows not yet part of the program stay disabled.
#include "../../client/ClientFixture.h"

#include "client/ClientServices.h"
#include "client/MainForm.h"
#include "client/Startup.h"
#include "client/ViewServices.h"
#include "controls/Buttons.h"
#include "controls/FilterGrid.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"
#include "views/ViewWindowServices.h"

#include <QAction>

#include <filesystem>

namespace fs = std::filesystem;

// Runs the main window's view commands against a small database of three requests and one saved
// tab. The fixture stores the tab in ADMIN's profile and then builds the window, so the tests
// start with that tab as the current view. They trigger commands on the window, let the events
// settle and look up the opened windows by kind. The view services, the registry and the current
// view are program-wide state, which the fixture sets up before each test and puts back after it.
class MainWindowViewsTest : public ClientFixture {
 protected:
  std::unique_ptr<TQixForm> Window;

  void SetUp() override {
    ClientFixture::SetUp();
    DefaultTabFile = (fs::path(Installed.Server()) / "Default.pkp").string();
    LoginInfo.TabSource = 2;
    TabsNeedSaving = false;
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    AppInfo.Registry = new TRegistryIni((fs::path(Installed.Server()) / "user.ini").string());
    AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
    ListWindowCommands() = TListWindowCommands();
    InstallViewServices(&ViewWindowServices());
    InstallListWindows();
    AddRequest(1, "Pump A");
    AddRequest(2, "Valve");
    AddRequest(3, "Pump B");
    // One tab of the pumps.
    TVeskTabList tabs;
    tabs.SetDatabase(&Db());
    TFilterTable* pumps = tabs.AddTab("Pumps", -1);
    pumps->SetTableName(tblLog);
    SetTitle(pumps, "Pumps view");
    // Of the three requests, "Pump A" and "Pump B" contain the text and "Valve" does not, hence
    // the two rows both tests expect.
    pumps->FilterList().AddValue(fldTitle, "Pump");
    pumps->SetSortOrFilter(true);
    TIniMemo memo;
    memo.SetNoFieldSync(true);
    tabs.SaveToIniMemo(memo);
    TTable& people = *Host.PeopleTable;
    // A failed assertion here ends the set-up before the window exists; the test body is then
    // skipped, but TearDown still runs.
    ASSERT_TRUE(people.Locate(fldLoginID, {std::string("ADMIN")}, loCaseInsensitive));
    people.Edit();
    people.FieldByName(fldProfileInfo).SetAsString(memo.SaveToText());
    people.Post();
    // Built last, because the services, the requests and the stored tab have to be in place by
    // then.
    Window = std::make_unique<TQixForm>(Host.Log.get());
  }
  void TearDown() override {
    CloseViewWindows();
    SettleEvents();
    // Deferred deletes are delivered by name here, so that closed view windows are gone before the
    // main window and the database fixture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Window.reset();
    InstallViewServices(nullptr);
    OpenViewFileHook = nullptr;
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    DefaultTabFile.clear();
    TabsNeedSaving = false;
    // The pointer is global and would otherwise outlast the window and tables of this test.
    CurrentViewTable = nullptr;
    ClientFixture::TearDown();
  }
  // Null for no window, for two or more, and for one of another class, so a single null check in a
  // test covers all three.
  static TCrossTabForm* Only(TWindowKind kind) {
    const std::vector<QWidget*> windows = ClientWindows(kind);
    return windows.size() == 1 ? qobject_cast<TCrossTabForm*>(windows.front()) : nullptr;
  }
};

TEST_F(MainWindowViewsTest, ListAndCrosstabOpenOverACopyOfTheCurrentView) {
  for (const char* name : {"List1", "ListButton", "Crosstab1", "OpenFile1"})
    EXPECT_TRUE(Window->Command(name) ? Window->Command(name)->isEnabled() : Window->ToolButton(name)->isEnabled())
        << name;
  for (const char* name : {"Report1", "Print1", "Chart1", "Find1", "Sort1", "Records1"})
    EXPECT_FALSE(Window->Command(name)->isEnabled()) << name;

  Window->Command("List1")->trigger();
  SettleEvents();
  TCrossTabForm* list = Only(TWindowKind::List);
  ASSERT_NE(list, nullptr);
  // Comparing addresses proves that the list has a table of its own and does not share the tab's.
  EXPECT_NE(&list->TabSource(), CurrentViewTable);
  EXPECT_EQ(list->ViewTitle(), "Pumps view");
  EXPECT_EQ(list->Grid()->GetRowCount(), 2);

  Window->Command("Crosstab1")->trigger();
  SettleEvents();
  TCrossTabForm* crosstab = Only(TWindowKind::Crosstab);
  ASSERT_NE(crosstab, nullptr);
  EXPECT_NE(crosstab->Crosstab(), nullptr);
}

TEST_F(MainWindowViewsTest, SaveAsAListFileOpensAsThatListAndKeepsTheTabChanged) {
  ASSERT_NE(CurrentViewTable, nullptr);
  CurrentViewTable->SetViewChanged(4, true);
  const std::string path = (fs::path(Installed.Server()) / "pumps.pkl").string();
  // The answer has no extension while the expected path ends in ".pkl", so the save has to add it.
  Dialogs.SetFileAnswer((fs::path(Installed.Server()) / "pumps").string());
  ASSERT_TRUE(Window->SaveAsClick());
  ASSERT_TRUE(fs::exists(path));
  // The tab's own settings are not saved by a list file.
  EXPECT_TRUE(Window->TabsModified());

  auto* list = qobject_cast<TCrossTabForm*>(OpenViewFilePath(path));
  ASSERT_NE(list, nullptr);
  SettleEvents();
  EXPECT_TRUE(list->ListMode());
  // Two rows again, not three: the tab's filter went into the file and came back.
  EXPECT_EQ(list->Grid()->GetRowCount(), 2);
}
