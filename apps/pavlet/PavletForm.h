// The intake's window "Pelmora Kestro Pavlet": tool bar, settings summary,
// history and status bar, the read timer and the tray icon with its menu.
//
// The scan cycle runs on a worker thread (it blocks on the database and the
// network); its history lines and counters, and the history of its notices
// (from the mail queue's worker), come back to the window's thread as queued
// calls, and so does its progress (a bar in the status bar); the
// Cancel button stops it. A second request while a cycle runs does nothing. Closing
// the window hides it when a tray icon shows, else minimises it; the program
// ends only by " Shutdown " or the tray's "Shutdown Pavlet".
#pragma once

#include "intake/ScanCycle.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class QTextEdit;
class QTimer;
class TButtonPanel;
class TDatabase;
class TInfoGrid;
class TSpeedBtn;

class TPavletForm : public QMainWindow {
  Q_OBJECT
 public:
  // cycleDatabase: the database the scan cycle inserts into (used only by
  // the cycle's thread); fieldsDatabase: where the settings dialog reads the
  // Log fields (the window's thread), or none; mail: the queue of the
  // notices (the program's).
  TPavletForm(TDatabase& cycleDatabase, TDatabase* fieldsDatabase, const std::string& installDir,
              const std::string& version, TMailQueue& mail = MailQueue(), QWidget* parent = nullptr);
  ~TPavletForm() override;

  // Why there is no fields database (its opening failed): the settings
  // dialog's Field Defaults page shows it.
  void SetFieldsDatabaseError(const std::string& text) { FFieldsDatabaseError = text; }

  // One minute of the read timer (the test drives it): a cycle when due.
  void ReadTimerTick();
  // The scan cycle now (the Read button); nothing while one runs.
  void CheckForMessages();
  // Runs cycles on the calling thread (tests).
  void SetRunInline(bool inline_) { FRunInline = inline_; }
  // Waits for a cycle running on the worker thread to end.
  void WaitForCycle();
  // The Cancel button: the cycle on the worker thread stops at its next
  // network wait or before its next file (nothing is lost).
  void CancelCycle();
  // The status bar's bar: done of total (a total of 0 hides it).
  void ShowProgress(const std::string& what, int done, int total);

  void AddHistory(const std::string& text, bool detail);
  void UpdateCounters();
  void ShowSettingsSummary();
  void ShowSettingsDialog();
  void ShowStatsDialog();
  void ShowAboutDialog();
  // Brings the window forward (a second start asked).
  void RaiseWindow();
  // Ends the program (after the cycle in progress).
  void Shutdown();

  TScanCycle& Cycle() { return *FCycle; }
  TScanSchedule& Schedule() { return FSchedule; }
  const TPavletSettings& Settings() const { return FSettings; }
  QString ToolTip() const { return FToolTip; }
  bool HasTray() const { return FTray != nullptr; }

  QTextEdit* Trace = nullptr;
  QLabel* ReadPanel = nullptr;
  QLabel* StoredPanel = nullptr;
  QLabel* MessagePanel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  TInfoGrid* InfoGrid = nullptr;
  QCheckBox* DetailedHistoryBox = nullptr;
  TButtonPanel* ToolPanel = nullptr;
  TSpeedBtn* CheckNowBtn = nullptr;
  TSpeedBtn* CancelBtn = nullptr;
  TSpeedBtn* ClearBtn = nullptr;
  TSpeedBtn* SettingsBtn = nullptr;
  TSpeedBtn* StatsBtn = nullptr;
  TSpeedBtn* StopBtn = nullptr;
  TSpeedBtn* AboutBtn = nullptr;
  TSpeedBtn* HelpBtn = nullptr;
  QTimer* ReadTimer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolPanel();
  void BuildTray();
  void AfterCycle();
  void SetToolTip(const QString& text);

  std::string FInstallDir;
  std::string FVersion;
  TDatabase* FFieldsDatabase;
  std::string FFieldsDatabaseError;
  std::unique_ptr<TPavletSettingsFile> FSettingsFile;
  TPavletSettings FSettings;
  std::unique_ptr<TScanCycle> FCycle;
  TScanSchedule FSchedule;
  std::thread FWorker;
  bool FRunInline = false;
  bool FWorkerRunning = false;   // a worker was started and has not reported back
  bool FQuitting = false;
  QSystemTrayIcon* FTray = nullptr;
  QMenu* FTrayMenu = nullptr;
  QString FToolTip;
};
