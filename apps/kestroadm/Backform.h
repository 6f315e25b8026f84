// TBackupForm: the utility's one window. A page list on the left chooses one
// of four pages (Backup, Compact/Repair, Shutdown, SQL Setup); the action
// button at the bottom runs the page's operation through TAdmRun, which
// writes the run log. The Shutdown page edits the maintenance shutdown of
// [Database Admin] (TShutdownEditor) and shows its state with a traffic light;
// the SQL Setup page edits and tests the server connection, chooses the
// active database and starts the upload.
#pragma once

#include "AdmRun.h"

#include "maintenance/AdminSettings.h"
#include "maintenance/SQLSettings.h"

#include <QLabel>
#include <QMainWindow>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

// The status line: one line of text, cut with "..." to the width the window
// gives it (the whole text in its tooltip), so a long message never makes
// the window grow.
class TStatusLabel : public QLabel {
 public:
  explicit TStatusLabel(QWidget* parent);
  void SetStatus(const QString& text);
  const QString& FullText() const { return FFull; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  QString FFull;
};

class TBackupForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TBackupForm(TAdmRun& run, QWidget* parent = nullptr);
  ~TBackupForm() override;

  TAdmRun& Run() { return FRun; }
  // Shows a page (TAdmPage) and sets the action button for it.
  void SelectPage(int page);
  int CurrentPage() const { return FPage; }
  // The page list: Backup and Compact/Repair only with the Standard database,
  // SQL Setup only at database level 1 and above.
  void RebuildPageList();
  std::vector<int> ListedPages() const;
  void UpdateTitle();
  void EnableControls(bool enabled);

  // Backup and Compact/Repair.
  void ShowLastTimes();
  void ApplyDayFolderRule();
  // Shutdown page.
  void LoadShutdownSchedule();
  void ShowShutdownState();
  void ApplyShutdown();
  void ManualShutdownClicked(bool checked);
  void ScheduleClicked(bool checked);
  void ShutTimerTick();
  const TShutdownState& ShownState() const { return FState; }
  TShutdownEditor& ShutdownEditor() { return FShutdown; }
  // SQL Setup page.
  void RefreshSQLPage(bool editable);
  void TestConnect();
  void ChooseActiveDatabase(bool useSQL);
  // True when the upload completed.
  bool UploadSQLDatabase(bool askReplace = true);
  // After a switch of the active database: the mails waiting in the other
  // database's outbox move with it (logged; a failure says so in a box).
  void MoveWaitingMailsTo(bool useSQL);
  TAdmSQLConnect& SQLSettings() { return FSQL; }
  bool UseSQLNow() const { return FUseSQLNow; }

  // The controls, named as the pages name them.
  QLabel* TitlePanel = nullptr;
  QListWidget* Choices = nullptr;
  QStackedWidget* Notebook = nullptr;
  QPushButton* DoitButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QPushButton* ShowLogButton = nullptr;
  QPushButton* HelpButton = nullptr;
  QLineEdit* PathEdit = nullptr;
  QToolButton* PathButton = nullptr;
  QCheckBox* BackupDaysBox = nullptr;
  QCheckBox* HaltOnErrorBox = nullptr;
  QCheckBox* CompactCheck = nullptr;
  QLineEdit* RunLogEdit = nullptr;
  QLineEdit* LastBackupEdit = nullptr;
  QLineEdit* LastCompactEdit = nullptr;
  QLabel* TableListLabel = nullptr;
  QListWidget* TableList = nullptr;
  QProgressBar* Progbar = nullptr;
  TStatusLabel* WorkLabel = nullptr;
  QCheckBox* ManualShutdown = nullptr;
  QCheckBox* ShutActiveCheckBox = nullptr;
  QComboBox* DayComboBox = nullptr;
  QComboBox* ShutHourBox = nullptr;
  QComboBox* ShutMinBox = nullptr;
  QComboBox* AP1 = nullptr;
  QComboBox* StartHourBox = nullptr;
  QComboBox* StartMinBox = nullptr;
  QComboBox* AP2 = nullptr;
  QLabel* DurationLabel = nullptr;
  QLabel* StateLabel = nullptr;
  QLabel* TrafficLight = nullptr;
  QTimer* ShutTimer = nullptr;
  QComboBox* ServerTypeCombo = nullptr;
  QLabel* SQLHostLabel = nullptr;
  QLineEdit* SQLHostEdit = nullptr;
  QLabel* SQLServerLabel = nullptr;
  QLineEdit* SQLServerEdit = nullptr;
  QLineEdit* SQLUserEdit = nullptr;
  QLineEdit* SQLPassEdit = nullptr;
  QLineEdit* SQLDriverEdit = nullptr;
  QLineEdit* SQLDatabaseEdit = nullptr;
  QLineEdit* ConnectedEdit = nullptr;
  QPushButton* TestConnectBtn = nullptr;
  QPushButton* StandardBtn = nullptr;
  QPushButton* SQLBtn = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildBackupPage();
  QWidget* BuildCompactPage();
  QWidget* BuildShutdownPage();
  QWidget* BuildSQLPage();
  void DoAction();
  void RunOperation(const std::function<TAdmExitCode()>& operation);
  void SetDoitButton();
  void TimeChanged();
  void SetLight(TTrafficLight light, bool lit);
  void TakeSQLFields();
  void ShowLog();

  TAdmRun& FRun;
  int FPage = -1;
  bool FFilling = false;
  bool FControlsEnabled = true;
  bool FUseSQLNow = false;
  TShutdownEditor FShutdown;
  TShutdownState FState;
  int FTicks = 0;
  int FShownLight = -1;
  bool FLightLit = true;
  TAdmSQLConnect FSQL;
  TDatabase* FDestination = nullptr;
  std::string FHelpFile;
};
