// System Information, About, Read Me, Welcome, the backup reminder and the
// SQL-client prompt, over an installed database with the settable clock.
#include "ClientFixture.h"

#include "client/ClientServices.h"
#include "client/InfoWindows.h"
#include "controls/AppHandlers.h"
#include "controls/SmallControls.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "platform/RegistryIni.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Dates in these tests are offsets from this value. The half is noon, so Today - 0.99 already
// falls on the calendar day before, yet counts as 0 days old.
constexpr TDateTime Today = 46000.5;   // the fixture clock's start

// A help system for the tests that follow the help buttons (none ships).
struct TScopedHelp {
  // Installs a handler that does nothing and keeps the one it replaced. Declare the object before
  // opening a window whose help buttons should be enabled.
  THelpHandler Previous = SetHelpHandler([](int) {});
  // Runs on every way out of the test, also when an ASSERT returns early, so the next test starts
  // with the former handler.
  ~TScopedHelp() { SetHelpHandler(Previous); }
};

// Binary mode keeps the byte count equal to the text's length, which the file size test relies on.
// An existing file is replaced, not appended to.
void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, so tests that read another process's
// output wait with AwaitFile first.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of the first row with the caption; "<none>" when there is none.
std::string RowValue(const TInfoRows& rows, const std::string& caption) {
  for (const auto& [c, v] : rows)
    if (c == caption) return v;
  // A marker instead of an empty string, because a row may be present with an empty value, as
  // "Last Compact:" is.
  return "<none>";
}

// Compares caption and value together. Rows without a caption need this, since RowValue would stop
// at the first of them.
bool HasRow(const TInfoRows& rows, const std::string& caption, const std::string& value) {
  for (const auto& row : rows)
    if (row.first == caption && row.second == value) return true;
  return false;
}

template <class T>
T* Child(QWidget& parent, const char* name) {
  // Uses EXPECT because the ASSERT macros work only in functions that return void. The failure
  // message carries the name of the child that was not found.
  T* child = parent.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Fixture that puts file-based system and user settings behind the global pointers, with the
// utility path and the server kind saved for TearDown. A test may change these globals freely, as
// long as it leaves AppInfo.Registry pointing at the object to delete.
class InfoWindowsTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  std::string SavedProgram;
  uint8_t SavedServerKind = 0;

  void SetUp() override {
    ClientFixture::SetUp();
    SystemIniFile = ServerDir + "/" + SystemSettingsFileName;
    SystemSettings = new TIniMemo(SystemIniFile);
    AppInfo.Registry = new TRegistryIni(Folder.File("user.ini"));
    AppInfo.Product = "Pelmora Kestro";
    SavedProgram = DatabaseUtilityProgram;
    // A program that ends at once and does nothing, so a test that starts the utility without
    // recording it has no side effect.
    DatabaseUtilityProgram = "/bin/true";
    SavedServerKind = ServerKind;
  }
  void TearDown() override {
    DatabaseUtilityProgram = SavedProgram;
    // Reset here and not just in the tests that switch it on, so one that stops halfway does not
    // leave SQL mode on for the next.
    UseSQLDatabase = false;
    ServerKind = SavedServerKind;
    delete AppInfo.Registry;
    AppInfo.Registry = nullptr;
    delete SystemSettings;
    SystemSettings = nullptr;
    AppInfo.Product.clear();
    AppInfo.Version.clear();
    ClientFixture::TearDown();
  }
  // Must not be called while a test has set AppInfo.Registry to null.
  TRegistryIni& Registry() { return *AppInfo.Registry; }
  void SetLastBackup(TDateTime when) { SystemSettings->WriteDateTime("Database Admin", "LastBackup", when); }
  // A utility stand-in that writes its arguments to a file.
  std::string RecordingUtility(const std::string& output) {
    const std::string script = Folder.File("utility.sh");
    // The script writes to a .tmp name and then renames it. The final name thus appears with its
    // text complete, and AwaitFile cannot return on a half-written file.
    WriteFile(script,
              "#!/bin/sh\necho \"$@\" > \"" + output + ".tmp\" && mv \"" + output + ".tmp\" \"" + output + "\"\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }
  // Waits for a file another process writes (a bounded wait, not a timing test).
  static bool AwaitFile(const std::string& name) {
    // At most 500 waits of 20 ms, about 10 seconds; it returns as soon as the file exists.
    for (int i = 0; i < 500 && !std::filesystem::exists(name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(name);
  }
};

// ---- helpers -------------------------------------------------------------------------

TEST(InfoHelpers, GroupedNumbersAndMemoryStatus) {
  // Covers the edges of the grouping: no comma up to 999, the first at 1000, and a minus sign that
  // is not counted as a digit.
  const std::pair<int64_t, const char*> numbers[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {16314880, "16,314,880"}, {-1234567, "-1,234,567"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(GroupedNumber(value), text) << value;

  TDataTestFolder folder;
  const std::string modern = folder.File("meminfo");
  WriteFile(modern, "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n");
  TMemoryStatus status = ReadMemoryStatus(modern);
  EXPECT_TRUE(status.Known);
  EXPECT_EQ(status.TotalKB, 16000000);
  // The load comes from MemAvailable: (16000000 - 4000000) / 16000000 = 75 %. MemFree would have
  // given about 94 %.
  EXPECT_EQ(status.LoadPercent, 75);

  const std::string old = folder.File("meminfo-old");   // no MemAvailable
  WriteFile(old, "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n");
  status = ReadMemoryStatus(old);
  // Without MemAvailable, free, buffers and cached memory count as available: 100 + 50 + 250 = 400
  // of 1000, so 60 % is in use.
  EXPECT_EQ(status.LoadPercent, 60);

  EXPECT_FALSE(ReadMemoryStatus(folder.File("missing")).Known);
  WriteFile(old, "garbage\n");
  // A readable file without the expected lines is treated like a missing one.
  EXPECT_FALSE(ReadMemoryStatus(old).Known);
}

TEST(InfoHelpers, DatabaseSizeCountsTheWriteAheadLog) {
  TDataTestFolder folder;
  const std::string db = folder.File("Kestro.db");
  WriteFile(db, std::string(3000, 'x'));
  EXPECT_EQ(DatabaseFileSize(db), 3000);   // no log yet
  WriteFile(db + "-wal", std::string(5000, 'w'));
  WriteFile(db + "-shm", std::string(32768, 's'));
  // 3000 bytes of database plus 5000 of log; the 32768 bytes of the -shm file are left out.
  EXPECT_EQ(DatabaseFileSize(db), 8000);
  EXPECT_EQ(DatabaseFileSize(folder.File("none.db")), 0);
}

TEST_F(InfoWindowsTest, DaysSinceCutsTheFraction) {
  // -1 stands for an unknown date. A date in the future gives 0, not -3, so it cannot be confused
  // with that. NaN and -1e300 have to be caught before the conversion to int, which is undefined
  // for values out of range.
  const std::pair<TDateTime, int> cases[] = {{0, -1},
                                             {Today, 0},
                                             {Today - 0.99, 0},
                                             {Today - 1, 1},
                                             {Today - 2.5, 2},
                                             {Today + 3, 0},
                                             {std::numeric_limits<double>::quiet_NaN(), -1},
                                             {-1e300, -1}};
  for (const auto& [date, days] : cases) EXPECT_EQ(DaysSince(date), days) << date;
}

// ---- backup reminder ------------------------------------------------------------

TEST_F(InfoWindowsTest, ReminderIsDueByIntervalAndAge) {
  struct TCase {
    const char* Interval;   // stored text, nullptr for none
    double DaysAgo;         // -1: no backup recorded
    bool Due;
  };
  // The age is cut to whole days and compared with the interval: 3.9 days counts as 3 and is due
  // at interval 3, while 2 is not. The last row shows that "9" falls back to one day and not to
  // always due, because half a day counts as 0.
  const TCase cases[] = {
      {"3", 2, false},   {"3", 3, true},  {"3", 3.9, true},
      {"1", 0.5, false}, {"1", 1, true},  {nullptr, 1, true},   // default: every day
      {"0", -1, false},                                         // never
      {"5", -1, true},                                          // no backup recorded: always
      {"9", 1, true},    {"-4", 1, true}, {"abc", 1, true},     // out of range: every day
      {"9", 0.5, false},
  };
  for (const auto& c : cases) {
    // The settings outlive each round of the loop, so a case without a value must delete the key
    // or it would see the one from the case before.
    if (c.Interval)
      Registry().WriteString("Database Admin", "Reminder", c.Interval);
    else
      Registry().DeleteKey("Database Admin", "Reminder");
    if (c.DaysAgo < 0)
      SystemSettings->DeleteKey("Database Admin", "LastBackup");
    else
      SetLastBackup(Today - c.DaysAgo);
    EXPECT_EQ(BackupReminderDue(), c.Due) << (c.Interval ? c.Interval : "none") << " " << c.DaysAgo;
  }
  // A last backup that is no date counts as unknown: the reminder is due.
  Registry().WriteInteger("Database Admin", "Reminder", 5);
  SystemSettings->WriteString("Database Admin", "LastBackup", "yesterday");
  // Text that is no date gives the same -1 as a missing entry, and an unknown age is due at any
  // interval except 0.
  EXPECT_EQ(BackupAge(), -1);
  EXPECT_TRUE(BackupReminderDue());
  Registry().WriteString("Database Admin", "Reminder", "9");
  // An interval out of range is read, never rewritten.
  EXPECT_EQ(Registry().ReadString("Database Admin", "Reminder", ""), "9");
}

TEST_F(InfoWindowsTest, ReminderShowsOnlyWhenDueAndNeverOnSQLServers) {
  Registry().WriteInteger("Database Admin", "Reminder", 3);
  SetLastBackup(Today - 2);
  {
    TDialogScript none;   // any dialog fails the test
    EXPECT_FALSE(CheckBackupReminder());
  }
  // Four days old against an interval of three: due, where the two days above were not.
  SetLastBackup(Today - 4);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      EXPECT_EQ(Child<QLabel>(dialog, "AgeLabel")->text(), "Backup is 4 day(s) old.");
      EXPECT_EQ(Child<QComboBox>(dialog, "IntervalCombo")->currentText(), "After 3 Days");
      return int(mrCancel);
    });
    EXPECT_TRUE(CheckBackupReminder());
    EXPECT_EQ(script.Shown, std::vector<std::string>{"Backup Reminder!"});
  }
  UseSQLDatabase = true;
  // With no backup recorded and an interval of 3 the reminder would be due, so the SQL setting
  // alone is what keeps it away here.
  SystemSettings->DeleteKey("Database Admin", "LastBackup");
  {
    TDialogScript none;
    EXPECT_FALSE(BackupReminderDue());
    EXPECT_FALSE(CheckBackupReminder());
  }
  UseSQLDatabase = false;
  // Without the per-user settings nothing is read or shown.
  TRegistryIni* registry = AppInfo.Registry;
  // The pointer is kept aside and put back, because TearDown deletes the object through
  // AppInfo.Registry.
  AppInfo.Registry = nullptr;
  EXPECT_FALSE(BackupReminderDue());
  AppInfo.Registry = registry;
}

TEST_F(InfoWindowsTest, ReminderButtonsStoreTheIntervalAndBackupStartsPageOne) {
  Registry().WriteString("Database Admin", "Reminder", "9");   // out of range: shown as every day
  SystemSettings->DeleteKey("Database Admin", "LastBackup");
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      EXPECT_EQ(Child<QLabel>(dialog, "AgeLabel")->text(), "The last backup date cannot be determined.");
      auto* combo = Child<QComboBox>(dialog, "IntervalCombo");
      EXPECT_EQ(combo->currentText(), "Every Day");
      // The position in the list is the interval in days: 0 is "Never!" and 3 is "After 3 Days".
      combo->setCurrentIndex(4);
      // The handler returns mrNone, so the mrCancel checked below comes from the button itself.
      QTest::mouseClick(Child<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
      return int(mrNone);
    });
    EXPECT_EQ(ShowBackupReminder(), mrCancel);
  }
  EXPECT_EQ(Registry().ReadString("Database Admin", "Reminder", ""), "9");   // Cancel writes nothing

  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      Child<QComboBox>(dialog, "IntervalCombo")->setCurrentIndex(0);
      QTest::mouseClick(Child<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
      return int(mrNone);
    });
    EXPECT_EQ(ShowBackupReminder(), mrOk);
  }
  EXPECT_EQ(Registry().ReadInteger("Database Admin", "Reminder", -1), 0);
  // No backup is recorded at this point, which would otherwise make the reminder due; an interval
  // of 0 takes precedence over that.
  EXPECT_FALSE(BackupReminderDue());   // "Never!" now

  const std::string output = Folder.File("utility-args");
  DatabaseUtilityProgram = RecordingUtility(output);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      Child<QComboBox>(dialog, "IntervalCombo")->setCurrentIndex(2);
      // This button stores the chosen interval as OK does, then starts the utility and closes with
      // mrYes.
      QTest::mouseClick(Child<QPushButton>(dialog, "BackupBtn"), Qt::LeftButton);
      return int(mrNone);
    });
    EXPECT_EQ(ShowBackupReminder(), mrYes);
  }
  EXPECT_EQ(Registry().ReadInteger("Database Admin", "Reminder", -1), 2);
  // The utility is a process of its own, so its output may appear after the reminder has returned.
  ASSERT_TRUE(AwaitFile(output));
  // /P carries the server folder, /F the system settings file and /T the page: 1 for a backup
  // here, 2 for the Compact button further down.
  EXPECT_EQ(ReadFile(output), "/P " + ServerDir + " /F " + SystemIniFile + " /T 1\n");
}

TEST_F(InfoWindowsTest, AUtilityThatCannotStartIsReported) {
  DatabaseUtilityProgram = Folder.File("no-such-utility");
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    QTest::mouseClick(Child<QPushButton>(dialog, "BackupBtn"), Qt::LeftButton);
    return int(mrNone);
  });
  // The result is mrYes even though nothing was started; the failure shows up just as a message to
  // the user.
  EXPECT_EQ(ShowBackupReminder(), mrYes);
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Database Utility");
}

// ---- Read Me -------------------------------------------------------------------------

class ReadMeTest : public InfoWindowsTest {
 protected:
  void SetUp() override {
    InfoWindowsTest::SetUp();
    WriteFile(ServerDir + "/ReadMe.HTM", "<html><body><h1>Release notes</h1><p>New in this version.</p></body></html>");
  }
  // The current version is kept in the shared system settings, the version a user has dismissed in
  // that user's own settings. At startup the page appears when the first is higher than the
  // second.
  void SetVersion(int version) { SystemSettings->WriteInteger("Settings", "ReadMe", version); }
  // The default of -99 tells a value that was never stored from a stored 0.
  int Dismissed() { return Registry().ReadInteger("Settings", "ReadMe", -99); }
};

TEST_F(ReadMeTest, ShownOncePerVersionAtStartup) {
  {
    TDialogScript none;
    EXPECT_FALSE(ShowReadme(true));   // version 0 and 0: nothing
  }
  SetVersion(1);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Pelmora Kestro Read Me");
      EXPECT_TRUE(Child<QTextBrowser>(dialog, "Viewer")->toPlainText().contains("Release notes"));
      auto* box = Child<QCheckBox>(dialog, "ShowAgainCheck");
      EXPECT_TRUE(box->isChecked());
      return int(mrOk);   // closed with the box still checked
    });
    EXPECT_TRUE(ShowReadme(true));
  }
  // At startup the state of the box is stored even if nobody clicked it: the key did not exist
  // before and now holds 0.
  EXPECT_EQ(Dismissed(), 0);   // checked: shown again at the next start
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      QTest::mouseClick(Child<QCheckBox>(dialog, "ShowAgainCheck"), Qt::LeftButton);
      QTest::mouseClick(Child<QPushButton>(dialog, "CloseBtn"), Qt::LeftButton);
      return int(mrNone);
    });
    EXPECT_TRUE(ShowReadme(true));
  }
  // Clearing the box stores the current version, 1. The next start compares 1 with 1 and shows
  // nothing.
  EXPECT_EQ(Dismissed(), 1);
  {
    TDialogScript none;
    EXPECT_FALSE(ShowReadme(true));
  }
  SetVersion(2);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      // Version 2 is higher than the dismissed 1, so the page returns, and its box starts checked
      // again.
      EXPECT_TRUE(Child<QCheckBox>(dialog, "ShowAgainCheck")->isChecked());
      return int(mrOk);
    });
    EXPECT_TRUE(ShowReadme(true));
  }
}

TEST_F(ReadMeTest, OnDemandStoresOnlyAClickedChoice) {
  SetVersion(3);
  // The dismissed version equals the current one. A startup would show nothing, but on demand the
  // page opens anyway, with the box cleared.
  Registry().WriteInteger("Settings", "ReadMe", 3);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      EXPECT_FALSE(Child<QCheckBox>(dialog, "ShowAgainCheck")->isChecked());
      return int(mrOk);
    });
    EXPECT_TRUE(ShowReadme(false));
  }
  // Closing without a click leaves the 3 in place, unlike at startup, where the box is stored in
  // any case.
  EXPECT_EQ(Dismissed(), 3);
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      QTest::mouseClick(Child<QCheckBox>(dialog, "ShowAgainCheck"), Qt::LeftButton);
      return int(mrOk);
    });
    EXPECT_TRUE(ShowReadme(false));
  }
  // The click checks the box, which stores 0, so the page will appear again at the next start.
  EXPECT_EQ(Dismissed(), 0);
}

TEST_F(ReadMeTest, PrintAsksThePrintDialogFirst) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    // The print dialog opens during this click, while this handler is still running, so the second
    // step of the script answers it before mrOk is returned.
    QTest::mouseClick(Child<QPushButton>(dialog, "PrintBtn"), Qt::LeftButton);
    return int(mrOk);
  });
  script.Then([](QDialog&) { return int(mrCancel); });   // the print dialog
  EXPECT_TRUE(ShowReadme(false));
  EXPECT_EQ(script.Shown.size(), 2u);
}

TEST_F(ReadMeTest, BadVersionsReadAsZero) {
  struct TCase {
    const char* Current;
    const char* Dismissed;
    bool Shown;
  };
  // Both numbers are read first, with negative or unreadable text taken as 0, and then compared: 2
  // against 0 shows the page, 0 against 0 and 2 against 7 do not.
  const TCase cases[] = {
      {"2", "-5", true},                         // a negative dismissed version shows the page again
      {"2", "junk", true},                       // unreadable: the default 0
      {"-3", "0", false},                        // a negative current version: nothing to show
      {"junk", "0", false}, {"2", "7", false},   // dismissed a later version: nothing
  };
  for (const auto& c : cases) {
    SystemSettings->WriteString("Settings", "ReadMe", c.Current);
    Registry().WriteString("Settings", "ReadMe", c.Dismissed);
    TDialogScript script;
    // A step is queued just for the cases that should show the page; in the others a dialog would
    // find no step and fail the test.
    if (c.Shown) script.Then([](QDialog&) { return int(mrCancel); });
    EXPECT_EQ(ShowReadme(true), c.Shown) << c.Current << " / " << c.Dismissed;
  }
}

TEST_F(ReadMeTest, AMissingPageIsReportedAndNothingStored) {
  std::filesystem::remove(ServerDir + "/ReadMe.HTM");
  // Version 4 with nothing dismissed makes the page due, so the missing file is the one reason it
  // does not open.
  SetVersion(4);
  {
    TDialogScript none;
    EXPECT_FALSE(ShowReadme(true));
  }
  auto calls = Dialogs.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Caption, "Cannot load readme");
  EXPECT_NE(calls.back().Text.find("ReadMe.HTM"), std::string::npos);
  // Had the failed attempt stored a version, the page would not be due below, once a file can be
  // found again.
  EXPECT_FALSE(Registry().ValueExists("Settings", "ReadMe"));

  // A page whose name differs in case only is found.
  WriteFile(ServerDir + "/readme.htm", "<p>lower case</p>");
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_TRUE(Child<QTextBrowser>(dialog, "Viewer")->toPlainText().contains("lower case"));
    return int(mrCancel);
  });
  EXPECT_TRUE(ShowReadme(true));
}

// ---- System Information ------------------------------------------------------------

TEST_F(InfoWindowsTest, DatabasePageShowsEngineVersionAndSizeWithTheLog) {
  SetEngineVersion(3045, 1);
  // Fifty requests with 200 characters each put data into the write-ahead log. The two ASSERTs
  // make sure it is there, as the size check would prove little with an empty log.
  for (int id = 1; id <= 50; ++id) AddRequest(id, std::string(200, 'a' + id % 26));
  const std::string file = Db().FileName();
  ASSERT_TRUE(std::filesystem::exists(file + "-wal"));
  ASSERT_GT(std::filesystem::file_size(file + "-wal"), 0u);

  const TInfoRows rows = SystemInformationRows(ipDatabase);
  EXPECT_EQ(RowValue(rows, "Engine Version:"), "3045.1");
  EXPECT_EQ(RowValue(rows, "Type:"), "SQLite Database");
  EXPECT_EQ(RowValue(rows, "Database Path:"), Db().Directory());
  const int64_t bytes = int64_t(std::filesystem::file_size(file) + std::filesystem::file_size(file + "-wal"));
  // Both files are added up in bytes and then rounded to the nearest KB: 1535 bytes would give 1
  // KB, 1536 would give 2.
  EXPECT_EQ(RowValue(rows, "Database Size:"), GroupedNumber((bytes + 512) / 1024) + " KB");
}

TEST_F(InfoWindowsTest, ActiveUsersPageListsTheConnectedUsers) {
  Session.SetUserName("WS1");
  Host.Log->Open();
  std::string previous;
  RecordLogin(Db(), "WS1", "ADMIN", previous);
  previous.clear();
  // A web log-in has the shared web name as its network ID. The user ID "dee" is listed in
  // capitals.
  RecordLogin(Db(), WebNetUserName, "dee", previous);

  const TInfoRows rows = SystemInformationRows(ipActiveUsers);
  // The whole list is compared, so the blank row, the heading, the separator row and the order of
  // the users all count.
  const TInfoRows expected = {
      {"Connected Users:", "2"}, {"", ""}, {"User ID:", "Network ID:"}, {"-", "-"}, {"ADMIN", "WS1"},
      {"DEE", WebNetUserName}};
  EXPECT_EQ(rows, expected);
}

TEST_F(InfoWindowsTest, MaintenancePageShowsBackupAgesAndTheShutdownSchedule) {
  SystemSettings->WriteString("Database Admin", "BackupPath", "/srv/backup");
  SetLastBackup(Today - 2.25);
  TInfoRows rows = SystemInformationRows(ipMaintenance);
  EXPECT_EQ(RowValue(rows, "Backup Path:"), "/srv/backup");
  EXPECT_EQ(RowValue(rows, "Last Backup:"), DateTimeToText(Today - 2.25));
  // The age is cut to whole days, 2.25 to 2, while the row above it shows the full date and time.
  EXPECT_TRUE(HasRow(rows, "", "Backup is 2 day(s) old"));
  EXPECT_EQ(RowValue(rows, "Last Compact:"), "");
  EXPECT_TRUE(HasRow(rows, "", "No Compact has been completed"));
  EXPECT_EQ(RowValue(rows, "Shutdown Day:"), "Disabled");
  EXPECT_EQ(RowValue(rows, "Shutdown Time:"), "Disabled");
  EXPECT_EQ(RowValue(rows, "Shutdown Duration:"), "Disabled");

  {
    // Groups the writes of one schedule; Done() closes the group before the page is read again.
    TIniUpdate update(*SystemSettings);
    SystemSettings->WriteBool("Database Admin", "ShutdownActive", true);
    SystemSettings->WriteInteger("Database Admin", "DisableDay", 1);
    SystemSettings->WriteInteger("Database Admin", "DisableHour", 23);
    SystemSettings->WriteInteger("Database Admin", "DisableMin", 30);
    SystemSettings->WriteInteger("Database Admin", "EnableHour", 2);
    SystemSettings->WriteInteger("Database Admin", "EnableMin", 0);
    update.Done();
  }
  rows = SystemInformationRows(ipMaintenance);
  EXPECT_EQ(RowValue(rows, "Shutdown Day:"), "Sunday");
  // The shutdown runs past midnight, from 23:30 on Sunday to 2:00, so the end is earlier in the
  // day than the start.
  EXPECT_EQ(RowValue(rows, "Shutdown Time:"), HourMinuteText(23, 30) + "  to  " + HourMinuteText(2, 0));
  TShutdownSchedule schedule;
  // The expected duration is built from the same stored section with the shared helpers. The check
  // is that the page uses this schedule, not how the text is worded.
  ReadShutdownSchedule(schedule, *SystemSettings, "Database Admin");
  EXPECT_EQ(RowValue(rows, "Shutdown Duration:"), ShutdownDurationText(schedule));

  UseSQLDatabase = true;   // the backup rows belong to the embedded database
  rows = SystemInformationRows(ipMaintenance);
  // In SQL mode the backup rows are gone altogether, while the shutdown schedule stays.
  EXPECT_EQ(RowValue(rows, "Backup Path:"), "<none>");
  EXPECT_EQ(RowValue(rows, "Shutdown Day:"), "Sunday");
}

TEST_F(InfoWindowsTest, GeneralPageShowsUserLevelAndMemory) {
  LoginInfo.FullName = "Ada Admin";
  LoginInfo.TabSource = 3;
  LoginInfo.ProfileFile = "/home/ada/tabs.ini";
  TInfoRows rows = SystemInformationRows(ipGeneral);
  EXPECT_EQ(RowValue(rows, "User ID:"), "ADMIN");
  EXPECT_EQ(RowValue(rows, "User Name:"), "Ada Admin");
  EXPECT_EQ(RowValue(rows, "Access Level:"), "System (" + Host.Perm.RightsText() + ")");
  EXPECT_EQ(RowValue(rows, "Tab Settings:"), "/home/ada/tabs.ini");
  EXPECT_EQ(RowValue(rows, "System File:"), SystemIniFile);
  const TMemoryStatus memory = ReadMemoryStatus();
  // The memory row depends on the machine, so it is compared only where the status can be read.
  if (memory.Known) {
    EXPECT_EQ(RowValue(rows, "Memory Present:"), GroupedNumber(memory.TotalKB) + " KB");
  }

  LoginInfo.ProfileFile.clear();   // a file source without a file is the default
  Host.Perm.SetGroup("Guest");
  rows = SystemInformationRows(ipGeneral);
  EXPECT_EQ(RowValue(rows, "Tab Settings:"), "Default");
  EXPECT_EQ(RowValue(rows, "Access Level:"), "Guest (View only, cannot edit)");
}

TEST_F(InfoWindowsTest, WindowPagesButtonsAndScreenshot) {
  TScopedHelp help;
  SetEngineVersion(3045, 1);
  SetLastBackup(Today - 1);
  // User level is set before the window opens; the utility and compact buttons must then be
  // disabled on the maintenance page.
  Host.Perm.SetGroup("User");
  const std::string output = Folder.File("utility-args");
  DatabaseUtilityProgram = RecordingUtility(output);
  {
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      // A cast to a reference throws if some other dialog was shown, so the script cannot go on
      // with the wrong window.
      auto& form = dynamic_cast<TAboutInfoForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "System Information");
      EXPECT_EQ(form.Page(), ipGeneral);
      EXPECT_EQ(form.Grid()->Cell(0, 0), "Version:");
      form.ShowPage(ipDatabase);
      bool found = false;
      for (int row = 0; row < form.Grid()->rowCount(); ++row)
        found |= form.Grid()->Cell(row, 0) == "Engine Version:" && form.Grid()->Cell(row, 1) == "3045.1";
      EXPECT_TRUE(found);
      form.ShowPage(ipMaintenance);
      EXPECT_FALSE(Child<QPushButton>(form, "DBUtilityBtn")->isEnabled());   // User level
      EXPECT_FALSE(Child<QPushButton>(form, "CompactBtn")->isEnabled());
      QTest::mouseClick(Child<QPushButton>(form, "HelpBtn"), Qt::LeftButton);
      form.ShowPage(ipActiveUsers);
      QTest::mouseClick(Child<QPushButton>(form, "PeopleBtn"), Qt::LeftButton);
      return int(mrNone);
    });
    ShowSystemInformation();
  }
  // Two calls in the order of the clicks, help first and then the people window. The disabled
  // buttons added none.
  ASSERT_EQ(Host.Calls.size(), 2u);
  EXPECT_EQ(Host.Calls[0].Operation, "ShowHelp");
  EXPECT_EQ(Host.Calls[0].Text, "418");
  EXPECT_EQ(Host.Calls[1].Operation, "OpenLookupWindow");
  EXPECT_EQ(Host.Calls[1].Text, std::string(tblPeople) + "=");

  Host.Perm.SetGroup("System");
  LoginInfo.FullName = "Ada Admin";
  AppInfo.Version = "4.0.2";
  SystemSettings->WriteString("Database Admin", "BackupPath", "/srv/kestro-backup");
  SystemSettings->WriteBool("Database Admin", "ShutdownActive", true);
  SystemSettings->WriteInteger("Database Admin", "DisableDay", 1);
  SystemSettings->WriteInteger("Database Admin", "DisableHour", 23);
  // Screenshots only when asked for: KESTRO_SCREENSHOT_DIR names the folder.
  const QString shots = qEnvironmentVariable("KESTRO_SCREENSHOT_DIR");
  // Does nothing while the variable is unset, so the page changes below run the same way with or
  // without pictures.
  const auto shoot = [&shots](QWidget& widget, const char* name) {
    if (!shots.isEmpty()) widget.grab().save(shots + "/" + name);
  };
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    auto& form = dynamic_cast<TAboutInfoForm&>(dialog);
    form.ShowPage(ipDatabase);
    shoot(form, "sysinfo-database.png");
    form.ShowPage(ipMaintenance);
    shoot(form, "sysinfo-maintenance.png");
    form.ShowPage(ipGeneral);
    shoot(form, "sysinfo.png");
    // The pictures ended on the general page, so the maintenance page has to be shown again before
    // its Compact button is clicked.
    form.ShowPage(ipMaintenance);
    auto* compact = Child<QPushButton>(form, "CompactBtn");
    EXPECT_TRUE(compact->isEnabled());
    QTest::mouseClick(compact, Qt::LeftButton);
    return int(mrOk);
  });
  ShowSystemInformation();
  ASSERT_TRUE(AwaitFile(output));
  EXPECT_EQ(ReadFile(output), "/P " + ServerDir + " /F " + SystemIniFile + " /T 2\n");
}

// ---- About, Welcome, SQL client ---------------------------------------------------

TEST_F(InfoWindowsTest, AboutBoxBorrowsThePanelAndLeadsToSystemInformation) {
  TScopedHelp help;
  QWidget splash;
  auto* panel = new QLabel("Kestro 4.0", &splash);
  // The About box takes this panel from its parent while it is open, and afterwards both the
  // parent and this geometry have to be restored.
  panel->setGeometry(5, 6, 300, 200);
  Host.Panel = panel;
  TDialogScript script;
  script.Then([&](QDialog& dialog) {
    // window() gives the top-level widget, so this holds only while the panel sits inside the
    // dialog. The dialog must also be at least as high as the panel's 200.
    EXPECT_EQ(panel->window(), &dialog);
    EXPECT_GE(dialog.height(), 200);
    QTest::mouseClick(Child<QPushButton>(dialog, "ContactBtn"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(dialog, "MoreInfoBtn"), Qt::LeftButton);
    return int(mrNone);
  });
  // Answers the System Information window that the MoreInfoBtn click leads to.
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "System Information");
    return int(mrOk);
  });
  ShowAboutBox();
  EXPECT_EQ(panel->parentWidget(), &splash);
  EXPECT_EQ(panel->geometry(), QRect(5, 6, 300, 200));
  ASSERT_EQ(Host.Calls.size(), 1u);
  EXPECT_EQ(Host.Calls[0].Text, "659");
  // The panel is destroyed with splash at the end of the test, so the host must not keep the
  // pointer.
  Host.Panel = nullptr;
}

TEST_F(InfoWindowsTest, WelcomeShortcutsCallTheHost) {
  TScopedHelp help;
  QWidget owner;
  // The owner lies beyond the upper left edge of the screen. A window placed by it must still end
  // up at coordinates of 0 or more.
  owner.setGeometry(-800, -600, 200, 100);
  TIntroForm* intro = ShowIntro(&owner);
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(ShowIntro(&owner), intro);   // one instance
  EXPECT_GE(intro->x(), 0);
  EXPECT_GE(intro->y(), 0);
  EXPECT_TRUE(intro->windowFlags() & Qt::WindowStaysOnTopHint);

  QTest::mouseClick(Child<QPushButton>(*intro, "NewRequestBtn"), Qt::LeftButton);
  // The first shortcut takes Welcome out of the stay-on-top state, so that the window it opens can
  // come in front.
  EXPECT_FALSE(intro->windowFlags() & Qt::WindowStaysOnTopHint);
  QTest::mouseClick(Child<QPushButton>(*intro, "RegisterPeopleBtn"), Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>(*intro, "ViewHelpBtn"), Qt::LeftButton);
  ASSERT_EQ(Host.Calls.size(), 3u);
  EXPECT_EQ(Host.Calls[0].Operation, "OpenWorkRequest");
  EXPECT_EQ(Host.Calls[0].Text, "-1");
  EXPECT_TRUE(Host.Calls[0].Show);
  EXPECT_EQ(Host.Calls[1].Operation, "OpenLookupWindow");
  EXPECT_EQ(Host.Calls[1].Text, std::string(tblPeople) + "=");
  EXPECT_EQ(Host.Calls[2].Operation, "ShowHelp");
  EXPECT_EQ(Host.Calls[2].Text, std::to_string(HelpContentsContext));

  EXPECT_TRUE(IntroWanted());
  auto* box = Child<QCheckBox>(*intro, "ShowIntroCheck");
  // The choice is written at the click; the window need not be closed for IntroWanted to see it.
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(Registry().ReadBool("Settings", "ShowIntro", true));
  EXPECT_FALSE(IntroWanted());

  QPointer<TIntroForm> watch(intro);
  QTest::mouseClick(Child<QPushButton>(*intro, "CloseBtn"), Qt::LeftButton);
  SettleEvents();
  // Deferred deletes wait for the event loop to take them up, so they are sent by hand here. The
  // QPointer turns null once the window is really destroyed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  // The closed instance is gone, so a new one is made, and it takes its box from the stored
  // setting. It is deleted by hand because the test never closes it.
  TIntroForm* again = ShowIntro(&owner);
  EXPECT_FALSE(Child<QCheckBox>(*again, "ShowIntroCheck")->isChecked());
  delete again;
}

// Without a help system the buttons that lead into it are disabled, Welcome's
// "View Help" among them (a click reaches nobody, so no user meets the
// administrator's set-up message), and the welcome text promises no help
// section.
TEST_F(InfoWindowsTest, WithoutHelpItsButtonsAreDisabled) {
  // The whole test rests on this; a handler left behind by another test would enable the buttons.
  ASSERT_FALSE(HelpAvailable());
  QWidget splash;
  Host.Panel = new QLabel("Kestro 4.0", &splash);
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    EXPECT_FALSE(Child<QPushButton>(dialog, "ContactBtn")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(dialog, "MoreInfoBtn")->isEnabled());
    QTest::mouseClick(Child<QPushButton>(dialog, "MoreInfoBtn"), Qt::LeftButton);
    return int(mrNone);
  });
  script.Then([](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "System Information");
    EXPECT_FALSE(Child<QPushButton>(dialog, "HelpBtn")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(dialog, "OKBtn")->isEnabled());
    return int(mrOk);
  });
  ShowAboutBox();
  Host.Panel = nullptr;
  QWidget owner;
  TIntroForm* intro = ShowIntro(&owner);
  ASSERT_NE(intro, nullptr);
  const QString text = Child<QTextBrowser>(*intro, "WelcomeText")->toPlainText();
  EXPECT_FALSE(text.contains("Getting Started", Qt::CaseInsensitive));
  auto* viewHelp = Child<QPushButton>(*intro, "ViewHelpBtn");
  EXPECT_FALSE(viewHelp->isEnabled());
  // Qt does not pass clicks to a disabled button, and the empty call list at the end proves that
  // the host was not reached.
  QTest::mouseClick(viewHelp, Qt::LeftButton);
  delete intro;
  EXPECT_TRUE(Host.Calls.empty());
}

TEST_F(InfoWindowsTest, SQLClientPromptNamesTheServer) {
  // Kind 0 names Microsoft SQL and kind 1 Oracle, and the title and the message have to agree on
  // it.
  for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
    ServerKind = kind;
    const std::string server = kind == 0 ? "Microsoft SQL" : "Oracle";
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      EXPECT_EQ(Child<QLabel>(dialog, "TitleLabel")->text().toStdString(), server + " Client Software Required");
      EXPECT_TRUE(Child<QLabel>(dialog, "MessageLabel")->text().startsWith(QString::fromStdString("The " + server)));
      EXPECT_EQ(Child<QPushButton>(dialog, "CancelBtn")->text(), "OK");
      return int(mrOk);
    });
    ShowSQLClientRequired();
    EXPECT_EQ(script.Shown, std::vector<std::string>{"Install Client"});
  }
  // ServerKind is still 1 from the last round of the loop, hence the Oracle wording; TearDown puts
  // the former kind back.
  EXPECT_NE(SQLClientRequiredText().find("version of your Oracle server."), std::string::npos);
}

}   // namespace
