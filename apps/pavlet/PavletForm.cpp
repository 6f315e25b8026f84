// The intake's window.
#include "PavletForm.h"

#include "PavletApp.h"
#include "PavletDialogs.h"

#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/ModalDialogs.h"
#include "controls/SmallControls.h"
#include "controls/VeskForm.h"
#include "data/MsgBox.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace {}   // namespace

// The order of the steps matters here. The hooks come before FCycle, which is given them; Trace
// and MessagePanel are built before the settings are loaded, because a failed load is told through
// AddHistory, which writes to both; the settings come before BuildTray, which takes the icon from
// them; and FCycle exists before ShowSettingsSummary, which ends by reading its counters.
TPavletForm::TPavletForm(TDatabase& cycleDatabase, TDatabase* fieldsDatabase, const std::string& installDir,
                         const std::string& version, TMailQueue& mail, QWidget* parent)
    : QMainWindow(parent), FInstallDir(installDir), FVersion(version), FFieldsDatabase(fieldsDatabase) {
  setObjectName(QStringLiteral("PavletForm"));
  setWindowTitle(QStringLiteral("Pelmora Kestro Pavlet - ") + Q(installDir));
  resize(510, 420);

  // History and statistics come from the cycle's thread, and the notices'
  // history from the mail queue's worker, as queued calls. The cycle (and
  // its notices' listener) goes before this window's pointer is cleared.
  QPointer<TPavletForm> self(this);
  TIntakeHooks hooks;
  // A call already on the window's thread, as in an inline run, writes its line at once. From
  // another thread the inner lambda takes its own copy of the text, since the caller's string may
  // be gone when the queued call is delivered.
  hooks.AddHistory = [self](const std::string& text, bool detail) {
    if (!self) return;
    if (QThread::currentThread() == self->thread())
      self->AddHistory(text, detail);
    else
      QMetaObject::invokeMethod(
          self.data(),
          [self, text, detail] {
            if (self) self->AddHistory(text, detail);
          },
          Qt::QueuedConnection);
  };
  // The name and amount are not used: the call only says that something changed. UpdateCounters
  // reads the full counters from the cycle again, so several queued calls can't count anything
  // twice.
  hooks.AddStatistic = [self](const std::string&, int) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->UpdateCounters();
        },
        Qt::QueuedConnection);
  };
  hooks.Progress = [self](const std::string& what, int done, int total) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, what, done, total] {
          if (self) self->ShowProgress(what, done, total);
        },
        Qt::QueuedConnection);
  };
  FCycle = std::make_unique<TScanCycle>(cycleDatabase, installDir, hooks, mail);
  FSettingsFile = std::make_unique<TPavletSettingsFile>(installDir);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  BuildToolPanel();
  layout->addWidget(ToolPanel);
  InfoGrid = new TInfoGrid(central);
  InfoGrid->setObjectName(QStringLiteral("InfoGrid"));
  layout->addWidget(InfoGrid);
  // A scrolling view's resize events reach its viewport, so the filter sits there and not on the
  // grid. InfoGrid has to be set by then, as eventFilter reads it for each event it gets.
  InfoGrid->viewport()->installEventFilter(this);
  DetailedHistoryBox = new QCheckBox(QStringLiteral("Detailed History"), central);
  DetailedHistoryBox->setObjectName(QStringLiteral("DetailedHistoryBox"));
  layout->addWidget(DetailedHistoryBox);
  Trace = new QTextEdit(central);
  Trace->setObjectName(QStringLiteral("Trace"));
  Trace->setReadOnly(true);
  layout->addWidget(Trace, 1);
  setCentralWidget(central);

  ReadPanel = new QLabel(QStringLiteral("0 Read"), this);
  StoredPanel = new QLabel(QStringLiteral("0 Stored"), this);
  MessagePanel = new QLabel(this);
  ReadPanel->setFixedWidth(90);
  StoredPanel->setFixedWidth(90);
  ReadPanel->setAlignment(Qt::AlignCenter);
  StoredPanel->setAlignment(Qt::AlignCenter);
  MessagePanel->setMinimumWidth(50);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->addWidget(ReadPanel);
  statusBar()->addWidget(StoredPanel);
  statusBar()->addWidget(MessagePanel, 1);
  // A long run (a full mailbox, many request files) shows how far it is.
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setFixedWidth(140);
  ProgressBar->setTextVisible(true);
  ProgressBar->hide();
  statusBar()->addPermanentWidget(ProgressBar);

  // Settings that can't be read don't keep the window from opening; the reason goes to the history
  // and the steps below go on with what FSettings holds.
  try {
    FSettingsFile->LoadEntrySettings(FSettings);
  } catch (const std::exception& e) {
    AddHistory(std::string("Exception: ") + e.what(), false);
  }
  // Setting the box from code doesn't emit clicked, so showing the loaded value never writes it
  // back to the settings file.
  DetailedHistoryBox->setChecked(FSettings.Detailed);
  connect(DetailedHistoryBox, &QCheckBox::clicked, this, [this](bool on) {
    // The value in memory changes first, so AddHistory follows the box at once even when saving it
    // fails.
    FSettings.Detailed = on;
    try {
      FSettingsFile->SaveDetailed(on);
    } catch (const std::exception& e) {
      AddHistory(std::string("Exception: ") + e.what(), false);
    }
  });
  for (const std::string& folder : {FSettings.MessagesFolder, FSettings.StoredFolder, FSettings.RejectedFolder}) {
    std::error_code error;
    // With an error code the call reports a failure instead of throwing, so one bad folder is
    // noted in the history and the next is still tried. A folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) AddHistory("Exception: cannot create the folder " + folder + ": " + error.message(), false);
  }

  BuildTray();
  ShowSettingsSummary();

  ReadTimer = new QTimer(this);
  ReadTimer->setInterval(60000);
  connect(ReadTimer, &QTimer::timeout, this, [this] { ReadTimerTick(); });
  // No check runs at start: the first one comes after the interval.
  QTimer::singleShot(10, this, [this] {
    // Shutdown may have come within these 10 ms, and the timer it stopped must not be started
    // again.
    if (!FQuitting) ReadTimer->start();
  });
}

// The worker uses this window's members, so it has to be joined before they go; destroying a
// std::thread that is still joinable would also end the program.
TPavletForm::~TPavletForm() {
  FQuitting = true;
  WaitForCycle();
  if (FTray) FTray->hide();
}

void TPavletForm::BuildToolPanel() {
  ToolPanel = new TButtonPanel(this);
  ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
  int left = 4;
  // Each call places its button 27 pixels right of the one before, so the order of the calls is
  // the order in the row: 4, 31, 58 and so on up to 193 for the eighth.
  auto makeButton = [&](const char* name, const char* caption, const char* hint, QStyle::StandardPixmap glyph) {
    auto* button = new TSpeedBtn(ToolPanel);
    button->setObjectName(QLatin1String(name));
    button->SetButtonCaption(QString::fromLatin1(caption));
    button->SetGlyph(style()->standardIcon(glyph).pixmap(16, 16));
    button->move(left, 3);
    left += 27;
    SetControlHint(button, QString::fromLatin1(hint));
    return button;
  };
  CheckNowBtn = makeButton("CheckNowBtn", " Read ", "Reads messages and stores them as new Work Requests",
                           QStyle::SP_BrowserReload);
  CancelBtn = makeButton("CancelBtn", " Cancel ", "Cancels reading messages", QStyle::SP_BrowserStop);
  ClearBtn = makeButton("ClearBtn", " Clear History ", "Clears the history text", QStyle::SP_DialogResetButton);
  SettingsBtn = makeButton("SettingsBtn", " Settings ",
                           "Changes the Mail , Notification, Field Defaults, and Connection Settings",
                           QStyle::SP_FileDialogDetailedView);
  StatsBtn = makeButton("StatsBtn", " Stats ", "Shows Pavlet operation statistics", QStyle::SP_FileDialogInfoView);
  StopBtn = makeButton("StopBtn", " Shutdown ", "Stops Pavlet and removes the icon from the system tray",
                       QStyle::SP_DialogCloseButton);
  AboutBtn =
      makeButton("AboutBtn", "   About   ", "Shows the Pavlet program information", QStyle::SP_MessageBoxInformation);
  HelpBtn = makeButton("HelpBtn", "  Help  ", "Shows the Pavlet help information", QStyle::SP_DialogHelpButton);
  // Cancel works while a cycle runs. No help file ships.
  CancelBtn->setEnabled(false);
  HelpBtn->setEnabled(false);
  CheckNowBtn->SetOnClick([this] { CheckForMessages(); });
  CancelBtn->SetOnClick([this] { CancelCycle(); });
  ClearBtn->SetOnClick([this] { Trace->clear(); });
  SettingsBtn->SetOnClick([this] { ShowSettingsDialog(); });
  StatsBtn->SetOnClick([this] { ShowStatsDialog(); });
  AboutBtn->SetOnClick([this] { ShowAboutDialog(); });
  StopBtn->SetOnClick([this] {
    if (ShowMsgBox("Shutdown Pelmora Kestro Pavlet", "Do you want to shutdown the \rPelmora Kestro Pavlet program?\r\r",
                   3, 0, mbYes | mbNo) == mrYes)
      Shutdown();
  });
  // The button size is chosen before the panel is asked for its height and row width, so both
  // answers are for the size in use.
  ToolPanel->SetLargeButtons(true);
  ToolPanel->setFixedHeight(ToolPanel->PanelHeight());
  // The window is never narrower than its row of buttons: the last one
  // (Help) shows whole.
  setMinimumWidth(ToolPanel->RowWidth());
  if (width() < minimumWidth()) resize(minimumWidth(), height());
}

void TPavletForm::BuildTray() {
  QIcon icon;
  // The icon named in the settings is used only if its file exists; otherwise the style's standard
  // icon serves for both window and tray.
  if (!FSettings.Icon.empty() && QFileInfo::exists(Q(FSettings.Icon))) icon = QIcon(Q(FSettings.Icon));
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
  setWindowIcon(icon);
  // Without a tray FTray stays null. The other methods test it for that, and closeEvent then
  // minimises the window instead of hiding it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  FTray = new QSystemTrayIcon(icon, this);
  FTrayMenu = new QMenu(this);
  QAction* open = FTrayMenu->addAction(QStringLiteral("Open Pavlet"));
  open->setObjectName(QStringLiteral("Open1"));
  FTrayMenu->addSeparator();
  QAction* shutdown = FTrayMenu->addAction(QStringLiteral("Shutdown Pavlet"));
  shutdown->setObjectName(QStringLiteral("ShutDown1"));
  connect(open, &QAction::triggered, this, [this] { RaiseWindow(); });
  connect(shutdown, &QAction::triggered, this, [this] { Shutdown(); });
  FTray->setContextMenu(FTrayMenu);
  // The context menu set above answers the platform's usual menu click; a plain click on the icon
  // opens the same menu here, at the pointer.
  connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick)
      RaiseWindow();
    else if (reason == QSystemTrayIcon::Trigger)
      FTrayMenu->popup(QCursor::pos());
  });
  FTray->show();
}

void TPavletForm::SetToolTip(const QString& text) {
  // The text is cut to 62 characters and kept even without a tray, so ToolTip() still returns it.
  // "Pelmora Kestro Pavlet : 12 Read : 3 Stored" has 42 and stays whole.
  FToolTip = text.left(62);
  if (FTray) FTray->setToolTip(FToolTip);
}

void TPavletForm::AddHistory(const std::string& text, bool detail) {
  // The status bar shows each line, details included; the Detailed setting only decides whether a
  // detail line also enters the history.
  MessagePanel->setText(Q(text));
  if (detail && !FSettings.Detailed) return;
  Trace->append(Q(HistoryLine(text)));
  Trace->verticalScrollBar()->setValue(Trace->verticalScrollBar()->maximum());
}

void TPavletForm::UpdateCounters() {
  const TPavletCounters counters = FCycle->Counters();
  ReadPanel->setText(QString::number(counters.Read) + QStringLiteral(" Read"));
  StoredPanel->setText(QString::number(counters.Stored) + QStringLiteral(" Stored"));
  // Built from the two panels' texts, so they must be set first.
  SetToolTip(QStringLiteral("Pelmora Kestro Pavlet : ") + ReadPanel->text() + QStringLiteral(" : ") +
             StoredPanel->text());
}

void TPavletForm::ShowSettingsSummary() {
  InfoGrid->ClearLines();
  InfoGrid->AddLine(QStringLiteral(" Read Mail Interval:"),
                    QString::number(FSettings.EffectiveScanInterval()) + QStringLiteral(" Minute(s)"));
  InfoGrid->AddLine(QStringLiteral(" Mail Server:"), Q(FSettings.PopServer));
  InfoGrid->AddLine(QStringLiteral(" Mail User:"), Q(FSettings.PopUser));
  InfoGrid->AddLine(QStringLiteral(" Notify On New Record:"), Q(FSettings.GoodRecips));
  InfoGrid->AddLine(QStringLiteral(" Notify On Error:"), Q(FSettings.BadRecips));
  for (int row = 0; row < InfoGrid->rowCount(); ++row) InfoGrid->setRowHeight(row, 18);
  InfoGrid->SizeColumns(true);
  UpdateCounters();
}

void TPavletForm::ReadTimerTick() {
  // The timer rests while the tick works and is started anew at the end, so a long inline cycle
  // can't be overtaken by the next tick. Loading the settings each time lets a changed interval
  // count without a restart.
  ReadTimer->stop();
  try {
    FSettingsFile->LoadEntrySettings(FSettings);
  } catch (const std::exception&) {
    // the last settings stand
  }
  // When a tick is due while a cycle still runs, CheckForMessages returns at once and no second
  // cycle is queued.
  if (FSchedule.Tick(FSettings.ScanInterval)) CheckForMessages();
  if (!FQuitting) ReadTimer->start(60000);
}

void TPavletForm::CheckForMessages() {
  // FWorkerRunning covers more than Busy: it is set before the thread starts and cleared only when
  // AfterCycle runs, so the short gaps at either end of a cycle can't let a second one in.
  if (FCycle->Busy() || FWorkerRunning || FQuitting) return;
  if (FRunInline) {
    FCycle->CheckForMessages();
    AfterCycle();
    return;
  }
  // A thread that has finished stays joinable until joined, and assigning a new one over it would
  // end the program. The last worker has already reported back here, so the wait is short.
  if (FWorker.joinable()) FWorker.join();
  QPointer<TPavletForm> self(this);
  CheckNowBtn->setEnabled(false);
  CancelBtn->setEnabled(true);
  FWorkerRunning = true;
  // The worker uses this directly, which holds only because WaitForCycle joins it before the
  // window goes. Its report is posted to the application object and tests self on arrival, so one
  // delivered after the window's end does nothing.
  FWorker = std::thread([this, self] {
    FCycle->CheckForMessages();
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) self->AfterCycle();
        },
        Qt::QueuedConnection);
  });
}

void TPavletForm::WaitForCycle() {
  if (FWorker.joinable()) {
    // The cycle is asked to stop, not left to run to its end. The join blocks the window's thread,
    // but the hooks only queue their calls and so never wait for it. AfterCycle is still to come
    // through the event loop, and until then FWorkerRunning refuses a new cycle.
    FCycle->Cancel();
    FWorker.join();
  }
}

void TPavletForm::AfterCycle() {
  FWorkerRunning = false;
  CheckNowBtn->setEnabled(true);
  CancelBtn->setEnabled(false);
  ProgressBar->hide();
  UpdateCounters();
}

void TPavletForm::CancelCycle() {
  // The button is enabled only while a worker runs and goes off with the first request, so a
  // second click can't ask again. AfterCycle puts the Read button back once the cycle has really
  // ended.
  if (!CancelBtn->isEnabled()) return;
  FCycle->Cancel();
  CancelBtn->setEnabled(false);
  AddHistory("Cancelling...", false);
}

void TPavletForm::ShowProgress(const std::string& what, int done, int total) {
  if (total <= 0) {
    ProgressBar->hide();
    return;
  }
  ProgressBar->setRange(0, total);
  // QProgressBar ignores a value outside its range, so the range is set first and done is capped:
  // 12 of 10 fills the bar at 10, while the tool tip still says "12 of 10".
  ProgressBar->setValue(std::min(done, total));
  ProgressBar->setFormat(Q(what) + QStringLiteral(" %v of %m"));
  ProgressBar->setToolTip(Q(what) + QStringLiteral(": ") + QString::number(done) + QStringLiteral(" of ") +
                          QString::number(total));
  ProgressBar->show();
}

void TPavletForm::ShowSettingsDialog() {
  TSettingsForm dialog(*FSettingsFile, FSettings, FFieldsDatabase, this);
  dialog.SetDatabaseError(FFieldsDatabaseError);
  if (ExecModal(dialog) == QDialog::Accepted) {
    try {
      // The accepted values are read back from the file, not taken from the dialog, so the window
      // works with what was saved.
      FSettingsFile->LoadEntrySettings(FSettings);
    } catch (const std::exception& e) {
      AddHistory(std::string("Exception: ") + e.what(), false);
    }
  }
  ShowSettingsSummary();
}

void TPavletForm::ShowStatsDialog() {
  TPavletCounters totals;
  try {
    // If the totals can't be read, the dialog still opens, with the counters as they were created.
    totals = FSettingsFile->LoadStatisticTotals();
  } catch (const std::exception&) {
  }
  TStatsForm dialog(FCycle->Counters(), totals, this);
  ExecModal(dialog);
}

void TPavletForm::ShowAboutDialog() {
  TAboutForm dialog(FVersion, FInstallDir, this);
  ExecModal(dialog);
}

void TPavletForm::RaiseWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TPavletForm::Shutdown() {
  // FQuitting has to be set before close(), or closeEvent would only hide the window; it also
  // keeps any new cycle from starting while the current one is waited for.
  FQuitting = true;
  ReadTimer->stop();
  WaitForCycle();
  if (FTray) FTray->hide();
  close();
  // Closing the window doesn't end the event loop, since main turns off quitting on the last
  // window closed.
  QCoreApplication::quit();
}

void TPavletForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Refills the summary and counters whenever the window is shown, also on its return from the
  // tray.
  ShowSettingsSummary();
}

bool TPavletForm::eventFilter(QObject* watched, QEvent* event) {
  // The value column takes the rest of the summary's width.
  if (watched == InfoGrid->viewport() && event->type() == QEvent::Resize) InfoGrid->SizeColumns(false);
  return QMainWindow::eventFilter(watched, event);
}

void TPavletForm::closeEvent(QCloseEvent* event) {
  if (FQuitting) {
    event->accept();
    return;
  }
  event->ignore();
  // The program goes on in the tray, or minimised where there is none.
  if (FTray)
    hide();
  else
    showMinimized();
}
