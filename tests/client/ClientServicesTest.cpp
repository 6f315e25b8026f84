// The client's shared services: opening tables, the save question, captions,
// the utility's command line and the window messages by kind.
#include "ClientFixture.h"

#include "client/ClientServices.h"
#include "controls/VeskForm.h"
#include "data/KestroSchema.h"

#include <QAction>

namespace {

class ClientServicesTest : public ClientFixture {};

TEST_F(ClientServicesTest, OpenTableBindsTheMainDatabaseAndReportsFailures) {
  TTable people;
  people.SetTableName(tblPeople);
  EXPECT_TRUE(OpenTable(people));
  EXPECT_EQ(people.Database(), &Db());
  EXPECT_TRUE(OpenTable(people));   // open already: nothing more

  TTable missing;
  missing.SetTableName("NoSuchTable");
  EXPECT_THROW(OpenTable(missing), EDBEngineError);
  auto calls = Dialogs.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Caption, "Cannot Open Database");
  EXPECT_EQ(calls.back().Text.rfind("Cannot open Table.\r\r", 0), 0u);
}

TEST_F(ClientServicesTest, AskSaveChangesAsksOnlyWhenSomethingChanged) {
  EXPECT_EQ(AskSaveChanges(false, "View", "/tmp/a.lst", true), 0);
  EXPECT_TRUE(Dialogs.Calls().empty());
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_EQ(AskSaveChanges(true, "View", "/tmp/views/a.lst", true), mrNo);
  EXPECT_EQ(AskSaveChanges(true, "Tab Settings", "", false), mrNo);
  auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Caption, "Save View");
  EXPECT_EQ(calls[0].Text, "Do you want to save the changes you made to 'a.lst'?");
  EXPECT_EQ(calls[1].Text, "Do you want to save the changes to the Tab Settings?");
  EXPECT_EQ(calls[1].Buttons, mbYes | mbNo | mbCancel);
}

TEST_F(ClientServicesTest, CaptionsAndUtilityArguments) {
  EXPECT_EQ(RequestCaption(0), "New Work Request");
  EXPECT_EQ(RequestCaption(42), "Work Request 42");
  EXPECT_EQ(RequestCaption(std::string("7")), "Work Request 7");
  SystemIniFile = "/srv/kestro/KestroSys.ini";
  ServerDir = "/srv/kestro";
  EXPECT_EQ(DatabaseUtilityArguments(2, "/Repair"),
            (std::vector<std::string>{"/P", "/srv/kestro", "/F", "/srv/kestro/KestroSys.ini", "/T", "2", "/Repair"}));
  EXPECT_EQ(DatabaseUtilityArguments(1, "").size(), 6u);
}

TEST_F(ClientServicesTest, CanEditTableComparesTheUsersLevelWithTheTablesAccess) {
  Host.Cache.GetCache(tblStatus).SetEditAccess(1);
  Host.Perm.SetGroup("User");
  EXPECT_FALSE(CanEditTable(tblStatus));
  Host.Perm.SetGroup("Admin");
  EXPECT_TRUE(CanEditTable(tblStatus));
  InstallClientHost(nullptr);
  EXPECT_FALSE(CanEditTable(tblStatus));
}

TEST_F(ClientServicesTest, MessagesReachTheWindowsOfTheirKindButNotTheSender) {
  TMessageWindow main, work, list1, list2, crosstab, lookup, report, history;
  RegisterClientWindow(&main, TWindowKind::Main);
  RegisterClientWindow(&work, TWindowKind::WorkRequest);
  RegisterClientWindow(&list1, TWindowKind::List);
  RegisterClientWindow(&list2, TWindowKind::List);
  RegisterClientWindow(&crosstab, TWindowKind::Crosstab);
  RegisterClientWindow(&lookup, TWindowKind::Lookup);
  RegisterClientWindow(&report, TWindowKind::Report);
  RegisterClientWindow(&history, TWindowKind::ChangeInfo);

  BroadcastViewMessage(&list1, WM_USER, 6);
  BroadcastViewMessage(nullptr, WM_USER, 13);
  EXPECT_EQ(main.Codes, (std::vector<int>{6, 13}));
  EXPECT_EQ(list1.Codes, (std::vector<int>{13}));
  EXPECT_EQ(list2.Codes, (std::vector<int>{6, 13}));
  EXPECT_TRUE(crosstab.Codes.empty());
  EXPECT_EQ(history.Codes, (std::vector<int>{13}));

  TTable log(&Db());
  log.SetTableName(tblLog);
  NotifyTableWindows(log, 4, &list2);
  EXPECT_EQ(work.Codes, (std::vector<int>{4}));
  EXPECT_EQ(main.Codes.back(), 4);
  EXPECT_EQ(list2.Codes.back(), 13);
  EXPECT_TRUE(lookup.Codes.empty());
  TTable status(&Db());
  status.SetTableName(tblStatus);
  NotifyTableWindows(status, 12);
  EXPECT_EQ(lookup.Codes, (std::vector<int>{12}));
  EXPECT_EQ(report.Codes, (std::vector<int>{4, 12}));

  {
    TMessageWindow gone;
    RegisterClientWindow(&gone, TWindowKind::List);
  }
  EXPECT_EQ(ClientWindows(TWindowKind::List).size(), 2u);
  for (auto* w : {&main, &work, &list1, &list2, &crosstab, &lookup, &report, &history}) UnregisterClientWindow(w);
}

TEST_F(ClientServicesTest, MaintenanceCommandsFollowLevelAndRights) {
  QWidget window;
  auto* utility = new QAction(&window);
  utility->setObjectName("DBUtility1");
  auto* customize = new QAction(&window);
  customize->setObjectName("CustomizeWorkRequest1");
  Host.Perm.SetGroup("User");
  EnableMaintenanceCommands(&window, true);
  EXPECT_FALSE(utility->isEnabled());
  Host.Perm.SetGroup("System");
  EnableMaintenanceCommands(&window, true);
  EXPECT_TRUE(utility->isEnabled());
  EXPECT_EQ(customize->isEnabled(), Host.Perm.HasRight(vrEditRules));
  EnableMaintenanceCommands(&window, false);
  EXPECT_FALSE(utility->isEnabled());
}

TEST(ModalDialogs, WithoutAPersonADialogIsCancelledAndRecorded) {
  TNullDialogService dialogs;
  InstallDialogService(&dialogs);
  QDialog dialog;
  dialog.setWindowTitle("Some Dialog");
  EXPECT_EQ(ExecModal(dialog), mrCancel);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Caption, "Some Dialog");
  {
    TDialogScript script;
    script.Then([](QDialog& d) {
      d.accept();
      return int(mrCancel);
    });
    EXPECT_EQ(ExecModal(dialog), mrOk);   // the button clicked wins
    script.Then([](QDialog&) { return int(mrYes); });
    EXPECT_EQ(ExecModal(dialog), mrYes);
    EXPECT_EQ(script.Shown, (std::vector<std::string>{"Some Dialog", "Some Dialog"}));
  }
  InstallDialogService(nullptr);
}

}  // namespace
