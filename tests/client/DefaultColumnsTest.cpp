// The columns of the main window's tabs on a newly installed demo database,
// started the way the program starts: every tab shows the default columns the
// install wrote into the shared settings, in their order, each once; the
// tabs' calculated fields and the always empty custom fields stay hidden.
#include "StartupFixture.h"

#include "ClientFixture.h"

#include "client/MainForm.h"
#include "requests/WorkData.h"
#include "controls/FilterGrid.h"
#include "controls/FilterGridModel.h"
#include "controls/TabControls.h"
#include "data/DemoData.h"
#include "data/Globals.h"
#include "data/KestroSchema.h"
#include "data/VeskTabList.h"
#include "platform/RegistryIni.h"

#include <memory>

class DefaultColumnsTest : public StartupFixture {
 protected:
  std::unique_ptr<TQixForm> Main;

  void TearDown() override {
    Main.reset();
    FreeWorkData();
    StartupComplete = false;
    CurrentViewTable = nullptr;
    TabsNeedSaving = false;
    StartupFixture::TearDown();
  }
};

TEST_F(DefaultColumnsTest, EveryTabShowsTheInstalledColumnsOnce) {
  {
    TSession session("Demo");
    FillDemoData(OpenKestroDatabase(session, "Demo", Files.Server()), 40);
  }
  ASSERT_EQ(StartOnServer(), 0) << Messages();
  ASSERT_NE(AppInfo.Registry, nullptr);
  // The user has chosen no columns of his own.
  for (const std::string& name : AppInfo.Registry->ReadSection("Log:DefaultColumns"))
    AppInfo.Registry->DeleteKey("Log:DefaultColumns", name);
  AppInfo.Registry->WriteBool("Settings", "ShowIntro", false);
  LoginInfo.UserName = "ADMIN";
  LoginInfo.FullName = "System Administrator";
  LoginInfo.LoggedIn = true;
  LoginInfo.TabSource = 1;
  WorkData();
  Main = std::make_unique<TQixForm>(Session->TabLog());
  StartupComplete = true;
  Main->show();
  SettleEvents();

  QStringList expected;
  for (const std::string& name : InstalledDefaultColumns())
    expected << QString::fromStdString(Session->TabLog()->FieldByName(name).DisplayLabel());
  ASSERT_EQ(Main->TabList().Count(), 6);
  for (int tab = 0; tab < Main->TabList().Count(); ++tab) {
    SCOPED_TRACE(Main->TabList().GetTabName(tab));
    ASSERT_TRUE(Main->NoteBook()->SetTabIndex(tab));
    SettleEvents();
    ASSERT_EQ(Main->CurrentTab(), tab);
    const TFilterGridModel& model = *Main->Grid()->Model();
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
      headers << model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, expected);
  }
  // "All Requests" shows the ids in the first column.
  ASSERT_TRUE(Main->NoteBook()->SetTabIndex(4));
  SettleEvents();
  ASSERT_GT(Main->Grid()->GetRowCount(), 0);
  EXPECT_GT(Main->Grid()->GetCellText(0, 0).toInt(), 0);
}
