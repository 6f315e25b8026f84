// The client's informational windows and the prompts it shows at start-up
// and exit: System Information (facts about the program, the database, the
// connected users and the maintenance schedule), the About box, the Read Me
// window (once per read-me version at start-up), the Welcome window with its
// shortcuts, the backup reminder of the embedded database, and the prompt
// for a missing SQL client (ODBC driver).
//
// Settings: the shared settings (SystemSettings) give [Settings] ReadMe, the
// current read-me version, and the [Database Admin] keys the database utility
// writes (BackupPath, LastBackup, LastCompact, the shutdown schedule). The
// per-user settings (AppInfo.Registry) keep [Settings] ReadMe (the version the
// user dismissed, 0 shows it again), [Settings] ShowIntro and
// [Database Admin] Reminder (the backup interval, 0 "Never!" to 5 days).
// A missing settings object is skipped: nothing is read from it or written.
//
// Every modal window here runs through ExecModal. The windows reach the
// session and the main windows through ClientHost() only.
#pragma once

#include "engine/Types.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMovie;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class TInfoGrid;

// ---- small helpers -------------------------------------------------------------

// Whole days from the date to now (the data layer's clock, ShutdownNow), the
// fraction cut off; -1 when the date is 0 or not a usable number. A date
// ahead of now counts as 0 days, never as the -1 of "unknown".
int DaysSince(TDateTime date);

// The physical memory and how much of it is in use, from /proc/meminfo
// (MemTotal, and MemAvailable or, on old kernels, MemFree + Buffers + Cached).
struct TMemoryStatus {
  bool Known = false;
  int64_t TotalKB = 0;
  int LoadPercent = 0;   // 0 to 100
};
TMemoryStatus ReadMemoryStatus(const std::string& fileName = "/proc/meminfo");

// The number with "," between groups of three digits: "1,234,567".
std::string GroupedNumber(int64_t value);

// The bytes an embedded database takes: its file and its write-ahead log
// ("<file>-wal"); a file that is missing counts 0.
int64_t DatabaseFileSize(const std::string& databaseFile);

// Whether the program's database is on an SQL server.
bool UsingSQLDatabase();

// ---- System Information ------------------------------------------------------

// The pages of System Information, in their order.
enum TInfoPage { ipGeneral = 0, ipDatabase = 1, ipActiveUsers = 2, ipMaintenance = 3 };

// One row of a page: caption and value ("-" in both draws a separator).
using TInfoRows = std::vector<std::pair<std::string, std::string>>;
// The rows a page shows now. The settings file is read afresh first.
TInfoRows SystemInformationRows(TInfoPage page);

class TAboutInfoForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutInfoForm(QWidget* parent = nullptr);
  ~TAboutInfoForm() override;

  // Shows a page and fills the grid for it.
  void ShowPage(TInfoPage page);
  TInfoPage Page() const;
  // Reads the shown page's facts again.
  void RefreshPage();
  TInfoGrid* Grid() const { return FGrid; }
  // The help context of a page: 43, 42, 40 and 418.
  static int PageHelpContext(TInfoPage page);
  // Set when "People" closed the window: the caller opens the people window.
  bool PeopleRequested() const { return FPeopleRequested; }

 private:
  void PageChanged(int index);
  void FillGrid(const TInfoRows& rows);
  void StartUtility(int page);

  QTabWidget* FPages = nullptr;
  TInfoGrid* FGrid = nullptr;
  std::vector<QWidget*> FGridHosts;   // where the grid sits on each page
  QPushButton* FDBUtilityBtn = nullptr;
  QPushButton* FCompactBtn = nullptr;
  QPushButton* FShutdownBtn = nullptr;
  bool FPeopleRequested = false;
};

// Shows System Information modally on its " General " page; when it was left
// with "People", opens the people window.
void ShowSystemInformation();

// ---- About -----------------------------------------------------------------------

// The About box. While it is open it holds the session window's information
// panel (ClientHost().InfoPanel()) and runs the panel's animations; it gives
// the panel back, as it was, when it closes. It closes when it loses the focus.
class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;
  // Left with "More Info...".
  bool MoreInfoRequested() const { return FMoreInfo; }
  void done(int result) override;

 protected:
  bool event(QEvent* event) override;

 private:
  void ReturnPanel();

  QPointer<QWidget> FPanel;
  QPointer<QWidget> FPanelParent;
  QRect FPanelGeometry;
  Qt::WindowFlags FPanelFlags;
  bool FPanelVisible = false;
  std::vector<std::pair<QPointer<QMovie>, bool>> FMovies;   // movie, was running
  bool FMoreInfo = false;
};

// Shows the About box modally; "More Info..." then opens System Information.
void ShowAboutBox();

// ---- Read Me ----------------------------------------------------------------------

// The file name of the read-me page in the server folder.
inline constexpr const char* ReadMeFileName = "ReadMe.HTM";

class TReadmeForm : public QDialog {
  Q_OBJECT
 public:
  // currentVersion: [Settings] ReadMe of the shared settings; dismissed: the
  // per-user value.
  TReadmeForm(bool startup, int currentVersion, int dismissedVersion, QWidget* parent = nullptr);
  // Loads the page of the server folder; false with the reason when it cannot
  // be read.
  bool LoadPage(const std::string& fileName, std::string& error);
  QTextBrowser* Viewer() const { return FViewer; }
  // Whether the close must store the check box's choice, and the value then
  // stored: 0 when the box is checked, else the current version.
  bool StoreChoice() const { return FStartup || FBoxClicked; }
  int StoredVersion() const;

 private:
  void PrintPage();

  QTextBrowser* FViewer = nullptr;
  QCheckBox* FShowAgain = nullptr;
  bool FStartup;
  int FCurrentVersion;
  bool FBoxClicked = false;
};

// The read-me page's path: ReadMe.HTM of the server folder, or a file of the
// folder whose name differs from it in case only; the exact name when none.
std::string ReadMePath();
// Shows the Read Me window modally. In start-up mode only when the shared
// settings' version is above the one the user dismissed. A page that cannot
// be read shows "Cannot load readme" with the reason, and nothing is stored.
// On closing (in start-up mode, or when the box was clicked) the per-user
// ReadMe becomes 0 (box checked) or the current version. Versions below 0
// read as 0. Returns whether the window was shown.
bool ShowReadme(bool startup);

// ---- Welcome ----------------------------------------------------------------------

class TIntroForm : public QDialog {
  Q_OBJECT
 public:
  explicit TIntroForm(QWidget* parent = nullptr);

 private:
  // Takes the window out of the topmost order before a shortcut opens another.
  void LeaveTop();
};

// The help context the "View Help" shortcut opens: the help contents.
inline constexpr int HelpContentsContext = 0;
// [Settings] ShowIntro of the per-user settings (true without them).
bool IntroWanted();
// Shows the Welcome window, modeless; one exists at most. It stays on top,
// and when it is not yet visible it is centred over the owner (never at
// negative coordinates). Returns the window.
TIntroForm* ShowIntro(QWidget* owner);

// ---- Backup reminder ---------------------------------------------------------

// The interval choices, by their index in [Database Admin] Reminder.
extern const std::vector<std::string> ReminderChoices;
// [Database Admin] Reminder of the per-user settings: 1 when missing or
// outside 0 to 5, 0 when the settings cannot be read.
int BackupReminderInterval();
// DaysSince of [Database Admin] LastBackup of the shared settings (read
// afresh); -1 when it cannot be read.
int BackupAge();
// Whether the reminder is due: never on an SQL database or without either
// settings object; otherwise when the interval is not 0 and the backup's age
// is unknown or at least the interval.
bool BackupReminderDue();

class TBackReminder : public QDialog {
  Q_OBJECT
 public:
  // age: DaysSince of the last backup, -1 when unknown.
  TBackReminder(int age, QWidget* parent = nullptr);
  QComboBox* Interval() const { return FInterval; }
  static QString AgeText(int age);

 private:
  void StoreInterval();
  QComboBox* FInterval = nullptr;
};

// Shows the reminder; "Backup" and "OK" store the chosen interval, "Cancel"
// nothing; after "Backup" (mrYes) the database utility starts on its backup
// page. Returns the modal result.
int ShowBackupReminder();
// At exit: shows the reminder when it is due. Returns whether it was shown.
bool CheckBackupReminder();

// ---- install prompts -----------------------------------------------------------

// The "Install Client" prompt. Only the SQL-client form is built: the client
// itself is installed by the project's scripts, with the engine linked in.
class TDBInstallForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDBInstallForm(QWidget* parent = nullptr);
  void SetTitle(const QString& title);
  void SetMessage(const QString& message);

 private:
  QLabel* FTitle = nullptr;
  QLabel* FMessage = nullptr;
};

// "Microsoft SQL" or "Oracle" by the server kind.
std::string SQLServerName();
// The text of the SQL-client prompt.
std::string SQLClientRequiredText();
// Tells that the SQL client software (the server's ODBC driver) must be
// installed; OK only.
void ShowSQLClientRequired();
