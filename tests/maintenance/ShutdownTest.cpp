// The shutdown schedule of [Database Admin]: what Apply writes (the time a
// manual shutdown began is kept while it stays on), a write that fails, and
// the Shutdown page's states offscreen on a set clock.
#include "AdmTestSupport.h"

#include "AdmRun.h"
#include "Backform.h"
#include "SingleInstance.h"

#include "data/DemoData.h"
#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "maintenance/AdminSettings.h"
#include "maintenance/KestroPaths.h"
#include "data/KestroDB.h"
#include "platform/DialogService.h"

#include <QCoreApplication>

#include <algorithm>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QListWidget>

namespace {

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = Server.Install("Database");
    Server.WriteIni("[Settings]\nDatabaseLevel=2\n");
    SetNow(EncodeDateTime(2026, 12, 15, 12, 0));   // a Tuesday, noon
    InstallDialogService(&Dialogs);
  }
  void TearDown() override {
    SetShutdownClock({});
    InstallDialogService(nullptr);
  }
  void SetNow(TDateTime now) {
    Now = now;
    SetShutdownClock([this] { return Now; });
  }
  std::unique_ptr<TAdmRun> StartRun() {
    auto run = std::make_unique<TAdmRun>();
    run->Options.ServerPath = Server.Server();
    int code = -1;
    EXPECT_TRUE(run->Start(code)) << run->StartError();
    return run;
  }
  std::string Ini() const { return Server.ReadFile(Server.Ini()); }

  TSavedStartupGlobals Saved;
  TServerFolder Server;
  std::string Folder;
  TNullDialogService Dialogs;
  TDateTime Now = 0;
};

// The question after a table error names the table the run stopped at and
// says what its buttons do; before any table it names none.
TEST_F(ShutdownTest, TheTableErrorQuestionNamesTheTable) {
  auto run = StartRun();
  const auto& tables = run->TableList();
  const auto log = std::find_if(tables.begin(), tables.end(), [](const TAdmTable& t) { return t.Name == tblLog; });
  ASSERT_NE(log, tables.end());
  run->SelectTable(int(log - tables.begin()));
  run->AskContinueAfterTableError("Backup", "disk full");
  run->SelectTable(-1);
  run->AskContinueAfterTableError("Backup", "");
  ASSERT_EQ(Dialogs.Calls().size(), 2u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Cannot Backup");
  // The table by its name (no internal database name), and what OK and
  // Cancel do.
  const std::string buttons = "\r\n\r\nChoose OK to go on with the next table, or Cancel to stop the backup.";
  EXPECT_EQ(Dialogs.Calls()[0].Text,
            "disk full\r\nCannot Backup table: " + tblLog + "\r\n\r\nBackup incomplete." + buttons);
  EXPECT_EQ(Dialogs.Calls()[1].Text, "\r\nBackup incomplete." + buttons);
}

TEST_F(ShutdownTest, ApplyWritesTheKeysAndKeepsTheShutdownTimeWhileTheManualShutdownStaysOn) {
  TIniMemo settings(Server.Ini());
  TShutdownEditor editor;
  editor.Load(settings);
  editor.Edited.ShutDown = true;
  const TDateTime first = EncodeDateTime(2026, 12, 15, 12, 0);
  ASSERT_TRUE(editor.NeedsConfirmation(first));
  editor.Apply(settings, first);
  EXPECT_NE(Ini().find("Shutdown=1"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("ShutDownTime=" + FloatToText(first)), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("ShutdownActive=0"), std::string::npos);
  EXPECT_EQ(Ini().find("DisableHour"), std::string::npos) << "schedule keys only while it is on";
  EXPECT_TRUE(editor.Applied.ShutDown);
  EXPECT_DOUBLE_EQ(editor.Applied.ShutDownTime, first);

  // Re-applied an hour later with the schedule switched on: the manual
  // shutdown stays on and keeps the time it began.
  editor.Edited.Active = true;
  editor.Edited.DisableHour = 23;
  editor.Edited.EnableHour = 1;
  UpdateShutdownTimes(editor.Edited);
  editor.Apply(settings, first + 1.0 / 24);
  EXPECT_DOUBLE_EQ(editor.Applied.ShutDownTime, first);
  EXPECT_NE(Ini().find("DisableHour=23"), std::string::npos);
  EXPECT_EQ(editor.Applied.EnableHour, 1);

  // Lifted: 0 and an empty time.
  editor.Edited.ShutDown = false;
  editor.Apply(settings, first + 2.0 / 24);
  EXPECT_NE(Ini().find("Shutdown=0"), std::string::npos);
  EXPECT_NE(Ini().find("ShutDownTime=\n"), std::string::npos) << Ini();
  EXPECT_DOUBLE_EQ(editor.Applied.ShutDownTime, 0);
}

TEST_F(ShutdownTest, AFailedWriteRaisesAndLeavesTheFileAndTheAppliedCopy) {
  TIniMemo settings(Server.Ini());
  TShutdownEditor editor;
  editor.Load(settings);
  editor.Edited.ShutDown = true;
  const std::string before = Ini();
  {
    TBlockedSettingsWrite blocked(Server.Ini());
    EXPECT_THROW(editor.Apply(settings, Now), EIniMemoError);
  }
  EXPECT_EQ(Ini(), before);
  EXPECT_FALSE(editor.Applied.ShutDown);
  EXPECT_TRUE(editor.Changed()) << "the edit stays for another try";
  // A later write of another key does not save the failed one.
  settings.WriteString("Other", "Key", "1");
  EXPECT_EQ(Ini().find("Shutdown=1"), std::string::npos);
}

TEST(ShutdownClockTest, TwelveHourBoxesMapToTheDayHours) {
  struct {
    int Index;
    bool Afternoon;
    int Hour;
  } cases[] = {{11, false, 0}, {11, true, 12}, {0, false, 1}, {0, true, 13}, {10, true, 23}};
  for (const auto& c : cases) {
    EXPECT_EQ(HourFromBox(c.Index, c.Afternoon), c.Hour);
    EXPECT_EQ(HourBoxIndex(c.Hour), c.Index);
    EXPECT_EQ(HourIsAfternoon(c.Hour), c.Afternoon);
  }
}

// The morning and afternoon choices carry the locale's own markers.
TEST_F(ShutdownTest, TheTimeChoicesShowTheLocalesMarkers) {
  Server.WriteIni(
      "[Settings]\nDatabaseLevel=2\n[Database Admin]\nShutdownActive=1\nDisableDay=0\nDisableHour=23\n"
      "DisableMin=0\nEnableHour=1\nEnableMin=0\nShutDown=0\n");
  const QLocale kept;
  const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
  ASSERT_NE(korean.amText(), "AM");
  QLocale::setDefault(korean);
  struct TRestore {
    QLocale Kept;
    ~TRestore() { QLocale::setDefault(Kept); }
  } restore{kept};
  auto run = StartRun();
  TBackupForm form(*run);
  form.SelectPage(pgShutdown);
  for (QComboBox* box : {form.AP1, form.AP2}) {
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), korean.amText());
    EXPECT_EQ(box->itemText(1), korean.pmText());
  }
  EXPECT_EQ(form.AP1->currentIndex(), 1);   // 23:00 is in the afternoon
  EXPECT_EQ(form.AP2->currentIndex(), 0);
}

// The page on a set clock: green, a schedule through midnight seen at noon and
// at 23:30, a manual shutdown applied, and the light with another user connected.
TEST_F(ShutdownTest, ThePageShowsEachStateOnASetClock) {
  Server.WriteIni(
      "[Settings]\nDatabaseLevel=2\n[Database Admin]\nShutdownActive=1\nDisableDay=0\nDisableHour=23\n"
      "DisableMin=0\nEnableHour=1\nEnableMin=0\nShutDown=0\n");
  auto run = StartRun();
  TBackupForm form(*run);
  form.SelectPage(pgShutdown);
  EXPECT_EQ(form.ShownState().Light, TTrafficLight::Green);
  EXPECT_EQ(form.StateLabel->text().toStdString(),
            "No network connections\n\nKestro is enabled and accessible by users.");
  EXPECT_FALSE(form.DoitButton->isEnabled()) << "nothing changed";
  EXPECT_TRUE(form.ShutTimer->isActive());
  EXPECT_EQ(form.ShutHourBox->currentText().toStdString(), "11");
  EXPECT_EQ(form.AP1->currentText().toStdString(), "PM");
  EXPECT_EQ(form.StartHourBox->currentText().toStdString(), "01");
  EXPECT_EQ(form.AP2->currentText().toStdString(), "AM");

  // 23:30: the window through midnight is open.
  SetNow(EncodeDateTime(2026, 12, 15, 23, 30));
  form.SelectPage(pgShutdown);
  EXPECT_EQ(form.ShownState().Light, TTrafficLight::Red);
  EXPECT_NE(form.StateLabel->text().toStdString().find("Kestro is disabled due to a scheduled shutdown."),
            std::string::npos);

  // Back at noon: the manual shutdown checked shows yellow until applied.
  SetNow(EncodeDateTime(2026, 12, 15, 12, 0));
  form.SelectPage(pgShutdown);
  form.ManualShutdown->click();
  EXPECT_EQ(form.ShownState().Light, TTrafficLight::Yellow);
  EXPECT_NE(form.StateLabel->text().toStdString().find("Kestro will be disabled when the changes are applied."),
            std::string::npos);
  EXPECT_TRUE(form.DoitButton->isEnabled());
  EXPECT_FALSE(form.ShutTimer->isActive()) << "a changed page is not reloaded";

  // Apply asks first; No writes nothing.
  Dialogs.SetMessageAnswer(mrNo);
  const std::string before = Ini();
  form.DoitButton->click();
  EXPECT_EQ(Ini(), before);
  Dialogs.SetMessageAnswer(mrYes);
  form.DoitButton->click();
  EXPECT_NE(Ini().find("Shutdown=1"), std::string::npos);
  EXPECT_EQ(form.ShownState().Light, TTrafficLight::Red);
  const std::string text = form.StateLabel->text().toStdString();
  EXPECT_EQ(text.rfind("No network connections\nKestro is shutdown.\nKestro was disabled at ", 0), 0u) << text;
  EXPECT_FALSE(form.ShownState().UsersStillConnected);

  if (const char* dir = std::getenv("KESTRO_SCREENSHOT_DIR")) {
    form.show();
    QCoreApplication::processEvents();
    form.grab().save(QString(dir) + "/kestroadm-shutdown.png");
  }

  // Another user with Log open: the red light flashes and the user is named.
  TSession other("Client");
  other.SetUserName("jsmith");
  TTable log(&other.OpenDatabase("Main", Folder));
  log.SetTableName(tblLog);
  log.Open();
  form.ShutTimerTick();
  for (int i = 0; i < 10; ++i) form.ShutTimerTick();   // the tenth tick reloads and counts again
  EXPECT_TRUE(form.ShownState().UsersStillConnected);
  EXPECT_EQ(form.StateLabel->text().toStdString().rfind("1 network connection: JSMITH\nKestro is shutdown.", 0), 0u)
      << form.StateLabel->text().toStdString();
}

TEST_F(ShutdownTest, AFailedApplyOnThePageIsReportedAndKeepsTheEdit) {
  auto run = StartRun();
  TBackupForm form(*run);
  form.SelectPage(pgShutdown);
  form.ManualShutdown->click();
  Dialogs.SetMessageAnswer(mrYes);
  Dialogs.ClearCalls();
  const std::string before = Ini();
  {
    TBlockedSettingsWrite blocked(Server.Ini());
    form.DoitButton->click();
  }
  EXPECT_EQ(Ini(), before);
  bool reported = false;
  for (const TDialogCall& call : Dialogs.Calls())
    if (call.Caption == "Cannot Save Settings") reported = true;
  EXPECT_TRUE(reported);
  EXPECT_TRUE(form.ManualShutdown->isChecked());
  EXPECT_TRUE(form.DoitButton->isEnabled()) << "the edit can be applied again";
}

// The Backup page on a demo database: the folder with its day folder, the
// table list, the last times; a screenshot when KESTRO_SCREENSHOT_DIR is set.
TEST_F(ShutdownTest, TheBackupPageShowsTheFolderTablesAndLastTimes) {
  {
    TSession session;
    FillDemoData(session.OpenDatabase("Main", Folder), 40);
  }
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n[Database Admin]\nBackupPath=" + Server.Path("Backup/Day5") +
                  "\nDailyBackup=1\nLastBackup=" + FloatToText(EncodeDateTime(2026, 12, 14, 22, 30)) + "\n");
  auto run = StartRun();
  TBackupForm form(*run);
  form.show();
  EXPECT_EQ(form.CurrentPage(), pgBackup);
  EXPECT_EQ(form.PathEdit->text().toStdString(), Server.Path("Backup/Day3")) << "Tuesday, one day folder";
  EXPECT_TRUE(form.BackupDaysBox->isChecked());
  EXPECT_EQ(form.TableList->count(), int(run->TableList().size()));
  EXPECT_GT(form.TableList->count(), 10);
  EXPECT_EQ(form.LastBackupEdit->text().toStdString(), DateTimeToText(EncodeDateTime(2026, 12, 14, 22, 30)));
  EXPECT_TRUE(form.DoitButton->isEnabled());
  EXPECT_EQ(form.DoitButton->text().toStdString(), "Backup");
  form.BackupDaysBox->click();
  EXPECT_EQ(form.PathEdit->text().toStdString(), Server.Path("Backup"));
  form.BackupDaysBox->click();
  EXPECT_EQ(form.PathEdit->text().toStdString(), Server.Path("Backup/Day3"));
  if (const char* dir = std::getenv("KESTRO_SCREENSHOT_DIR")) {
    QCoreApplication::processEvents();
    form.grab().save(QString(dir) + "/kestroadm.png");
  }
}

// Show Log opens the log with xdg-open; when that cannot start, it says so.
TEST_F(ShutdownTest, ShowLogReportsAFailureToStart) {
  auto run = StartRun();
  TBackupForm form(*run);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", Server.Path("NoPrograms").c_str(), 1);
  Dialogs.ClearCalls();
  form.ShowLogButton->click();
  setenv("PATH", path.c_str(), 1);
  bool reported = false;
  for (const TDialogCall& call : Dialogs.Calls())
    if (call.Caption == "Cannot Show Log" && call.Text.find("xdg-open") != std::string::npos) reported = true;
  EXPECT_TRUE(reported);
}

// When the desktop cannot open the run log (no program for text files, no
// desktop at all), Show Log says so once the opener gives up.
TEST_F(ShutdownTest, ShowLogSaysWhenTheDesktopCannotOpenTheLog) {
  auto run = StartRun();
  run->OpenLog();
  run->LogMessage("", "a line", lkLogOnly, true);
  run->CloseLog();
  TBackupForm form(*run);
  const std::string bin = Server.Path("FakeBin");
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  Dialogs.ClearCalls();
  form.ShowLogButton->click();
  setenv("PATH", path.c_str(), 1);
  const auto told = [&] {
    for (const TDialogCall& call : Dialogs.Calls())
      if (call.Caption == "Cannot Show Log") return call.Text;
    return std::string();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return !told().empty(); }, 30000)) << "nothing was said";
  EXPECT_NE(told().find(run->LogFileName()), std::string::npos) << told();
  EXPECT_NE(told().find("the desktop has no program for files of this kind"), std::string::npos) << told();
}

// A long message of many lines in the status line (an engine's statement, a
// path) is one line cut to the window's width, the whole of it in the
// tooltip: the window keeps its size.
TEST_F(ShutdownTest, TheStatusLineNeverGrowsTheWindow) {
  auto run = StartRun();
  TBackupForm form(*run);
  form.show();
  QCoreApplication::processEvents();
  const QSize size = form.size();
  std::string text = "CREATE TABLE \"Log\" (";
  for (int i = 0; i < 80; ++i) text += "\"Field" + std::to_string(i) + "_\" VARCHAR(20),\r\n";
  run->LogMessage("Upload Failed", text, lkLogOnly, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(form.size(), size);
  EXPECT_FALSE(form.WorkLabel->text().contains('\n'));
  EXPECT_LE(form.WorkLabel->fontMetrics().horizontalAdvance(form.WorkLabel->text()), form.WorkLabel->width());
  EXPECT_TRUE(form.WorkLabel->toolTip().contains("Field79_")) << "the whole text in the tooltip";
}

// A caption that marks a shortcut with "&" names its field, so the "&" is
// never shown as such ("&Host Name:", "Server &Name:", "&Oracle DSN:").
TEST_F(ShutdownTest, EveryCaptionWithAShortcutNamesItsField) {
  auto run = StartRun();
  TBackupForm form(*run);
  form.show();
  for (int kind : {0, 1}) {
    form.ServerTypeCombo->setCurrentIndex(kind);
    for (QLabel* label : form.findChildren<QLabel*>()) {
      const QString text = label->text();
      if (!text.contains('&') || text.contains("&&")) continue;
      EXPECT_NE(label->buddy(), nullptr) << text.toStdString();
    }
  }
  EXPECT_EQ(form.SQLServerLabel->text().toStdString(), "&Oracle DSN:");
}

// A repair that loses rows says so in its box (how many of which table,
// where the damaged file is), never "successfully repaired".
TEST_F(ShutdownTest, TheWindowTellsHowManyRowsARepairLost) {
  {
    TSession session;
    FillDemoData(session.OpenDatabase("Main", Folder), 400);
  }
  const std::string file = Folder + "/Kestro.db";
  size_t before = 0;
  {
    TRawDatabase raw(file, false);
    raw.Value("PRAGMA wal_checkpoint(TRUNCATE)");
    before = raw.RowsById(tblLog).size();
    const auto pages = raw.LeafPages(tblLog);
    ASSERT_GE(pages.size(), 8u);
    DamagePage(file, pages[pages.size() / 2], raw.PageSize());
  }
  auto run = StartRun();
  TBackupForm form(*run);
  form.SelectPage(pgCompact);
  Dialogs.ClearCalls();
  form.DoitButton->click();
  const size_t lost = before - TRawDatabase(file).RowsById(tblLog).size();
  ASSERT_GT(lost, 0u);
  std::string box;
  for (const TDialogCall& call : Dialogs.Calls()) {
    EXPECT_EQ(call.Text.find("successfully repaired"), std::string::npos) << call.Text;
    if (call.Caption == "Rows Lost") box = call.Text;
  }
  EXPECT_NE(box.find("The " + tblLog + " table was repaired, but " + std::to_string(lost) +
                     (lost == 1 ? " row" : " rows") + " of it could not be read"),
            std::string::npos)
      << box;
  EXPECT_NE(box.find(Folder + "/BadTable/" + tblLog + ".DB"), std::string::npos) << box;
}

// The Backup and Compact/Repair buttons run their operations from the
// window; a compaction with another user connected is refused with a box.
TEST_F(ShutdownTest, TheWindowRunsABackupAndRefusesACompactionWhileAUserIsConnected) {
  Server.WriteIni("[Settings]\nDatabaseLevel=2\n[Database Admin]\nBackupPath=" + Server.Path("Saved") + "\n");
  auto run = StartRun();
  TBackupForm form(*run);
  ASSERT_TRUE(form.DoitButton->isEnabled());
  form.DoitButton->click();
  EXPECT_FALSE(run->Running());
  EXPECT_TRUE(std::filesystem::exists(Server.Path("Saved/KestroDB.def")));
  EXPECT_NE(Server.ReadFile(Server.Path("Database.log")).find("Backup Completed"), std::string::npos);
  EXPECT_FALSE(form.LastBackupEdit->text().isEmpty());
  EXPECT_TRUE(form.Choices->isEnabled()) << "controls enabled again";

  TSession other("Client");
  other.SetUserName("jsmith");
  TTable log(&other.OpenDatabase("Main", Folder));
  log.SetTableName(tblLog);
  log.Open();
  form.SelectPage(pgCompact);
  EXPECT_EQ(form.DoitButton->text().toStdString(), "Compact/Repair");
  Dialogs.ClearCalls();
  const std::string ini = Ini();
  form.DoitButton->click();
  bool refused = false;
  for (const TDialogCall& call : Dialogs.Calls())
    if (call.Caption == "Cannot Compact/Repair" && call.Text.find("JSMITH") != std::string::npos) refused = true;
  EXPECT_TRUE(refused);
  EXPECT_EQ(Ini(), ini) << "nothing written";
}

// A second copy for the same server folder is refused and asks the first to
// come to the front.
TEST_F(ShutdownTest, ASecondCopyWakesTheFirst) {
  TSingleInstance first(Server.Server());
  int activated = 0;
  first.OnActivate = [&] { ++activated; };
  ASSERT_TRUE(first.Claim());
  TSingleInstance other(Server.Server() + "/Other");
  EXPECT_TRUE(other.Claim()) << "another server folder is another copy";
  {
    TSingleInstance second(Server.Server());
    EXPECT_FALSE(second.Claim());
  }
  // The wake-up crosses a local socket: wait for it, not for the machine to be quick.
  EXPECT_TRUE(QTest::qWaitFor([&] { return activated > 0; }, 30000));
  EXPECT_EQ(activated, 1);
}

}   // namespace
