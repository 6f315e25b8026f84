// The Backup page's folder: a name with a line break, a tab or another
// control character is refused as every front end refuses it in a one-line
// value, naming the Backup Directory, before any folder is made or the
// settings keep it; a plain name backs up.
#include "../RefusedValues.h"
#include "AdmTestSupport.h"

#include "AdmRun.h"
#include "Backform.h"

#include "data/Globals.h"
#include "platform/DialogService.h"

#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

namespace {

class BackupFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
    InstallDialogService(&Dialogs);
  }
  void TearDown() override { InstallDialogService(nullptr); }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  TNullDialogService Dialogs;
};

TEST_F(BackupFolderTest, AFolderNameWithAControlCharacterIsRefusedBeforeAnythingIsMade) {
  TAdmRun run;
  run.Options.ServerPath = Server.Server();
  int code = -1;
  ASSERT_TRUE(run.Start(code)) << run.StartError();
  TBackupForm form(run);
  form.SelectPage(pgBackup);
  const std::filesystem::path root = std::filesystem::path(Server.Root()) / "Backups";
  std::filesystem::create_directories(root);
  int tried = 0;
  for (const TRefusedValue& value : RefusedValues()) {
    if (!value.ControlCharacter) continue;
    ++tried;
    for (const std::string& typed : {value.Typed, std::string("Tab\there"), std::string("Esc\x1b[1m")}) {
      SCOPED_TRACE(testing::PrintToString(typed));
      form.PathEdit->setText(QString::fromStdString((root / typed).string()));
      Dialogs.ClearCalls();
      ASSERT_TRUE(form.DoitButton->isEnabled());
      form.DoitButton->click();
      ASSERT_EQ(Dialogs.Calls().size(), 1u);
      EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid File Path");
      EXPECT_EQ(Dialogs.Calls()[0].Text, RefusalSentence(value, "Backup Directory"));
      EXPECT_TRUE(std::filesystem::is_empty(root)) << "a folder was made";
      EXPECT_EQ(Server.ReadFile(Server.Ini()).find("BackupPath"), std::string::npos);
    }
  }
  EXPECT_EQ(tried, 1);
  // A plain name backs up, and the settings keep it.
  form.PathEdit->setText(QString::fromStdString((root / "Nightly").string()));
  Dialogs.ClearCalls();
  form.DoitButton->click();
  EXPECT_TRUE(std::filesystem::is_directory(root / "Nightly"));
  EXPECT_NE(Server.ReadFile(Server.Ini()).find("BackupPath=" + (root / "Nightly").string()), std::string::npos);
}

}   // namespace
