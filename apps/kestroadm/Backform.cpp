/*
 * Runs the administration window: it builds four pages, lets the user edit their settings, and
 * starts the backup, compaction, shutdown change or SQL upload that belongs to the page shown.
 * Edits go into three working objects, FRun, FShutdown and FSQL; DoAction picks the operation by
 * FPage, and FRun reports back through callbacks set in the constructor and cleared in the
 * destructor. Because those callbacks let pending events run in the middle of an operation,
 * FControlsEnabled and FRun.Running() keep a second command from starting. FFilling marks the
 * moments when code, not the user, changes a list or box, so that handlers do not read half-filled
 * controls back as edits. The Shutdown and SQL Setup pages are redrawn from their working object
 * by one method each, ShowShutdownState and RefreshSQLPage, which also decide there whether the
 * action button is enabled.
 */
#include "Backform.h"

#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Outbox.h"
#include "data/MsgBox.h"
#include "data/SQLConnect.h"
#include "data/Shutdown.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "maintenance/Exec.h"
#include "maintenance/KestroPaths.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace {

// Item is the text for the choice list; UpdateTitle shows it as well, without its leading space.
struct TPageInfo {
  const char* Item;
  const char* Action;
};
// The page number is the index here and also the index in Notebook, so these rows, the page
// constants and the constructor's addWidget calls must keep the same order.
const TPageInfo Pages[] = {{" Backup", "Backup"},
                           {" Compact/Repair", "Compact/Repair"},
                           {" Shutdown", "Apply"},
                           {" SQL Setup", "Upload SQL DB"}};

// Message texts use "\r" as their line break, which a label needs as "\n". The pair is replaced
// first: done the other way round, "a\r\nb" would end up with two line breaks instead of one.
QString LabelText(const std::string& text) {
  QString result = QString::fromStdString(text);
  result.replace("\r\n", "\n");
  result.replace('\r', '\n');
  return result;
}

// Index 0 is "01" and index 11 is "12", so the index is not the hour itself; HourBoxIndex and
// HourFromBox translate between the two.
QComboBox* HourBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (int h = 1; h <= 12; ++h) box->addItem(QString("%1").arg(h, 2, 10, QChar('0')));
  return box;
}
// Twelve entries in steps of five, so index times 5 is the minute: 35 stands at index 7.
// ShowShutdownState divides by this step and TimeChanged multiplies by it, so a different step
// must be changed in all three places.
QComboBox* MinuteBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (int m = 0; m < 60; m += 5) box->addItem(QString("%1").arg(m, 2, 10, QChar('0')));
  return box;
}
// The locale's morning and afternoon markers, "AM" and "PM" where it has none
// (the choice is read by its position, never by its text).
QComboBox* MarkerBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  const QLocale locale;
  const QString am = locale.amText(), pm = locale.pmText();
  box->addItems({am.isEmpty() ? QString("AM") : am, pm.isEmpty() ? QString("PM") : pm});
  return box;
}

// The editable colour is taken from the application's palette, because the field's own Base colour
// may already have been overwritten with the read-only one by an earlier call.
void SetReadOnlyLook(QLineEdit* edit, bool readOnly) {
  edit->setReadOnly(readOnly);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base,
                   readOnly ? edit->palette().color(QPalette::Button) : QApplication::palette().color(QPalette::Base));
  edit->setPalette(palette);
}

}   // namespace

// ---- Status line ------------------------------------------------------------

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent) {
  // The width of the text has no say in the layout, so a long status message is cut short instead
  // of widening the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Without this a message containing something like "<b>" could be taken for rich text.
  setTextFormat(Qt::PlainText);
}

// The whole text is kept in FFull, with line breaks and repeated blanks folded into single spaces,
// since the label has one line. The tool tip shows it in full when the label cannot.
void TStatusLabel::SetStatus(const QString& text) {
  FFull = text.simplified();
  setToolTip(FFull);
  Elide();
}

// A width of 0 in both hints goes with the Ignored policy: the row gives the label whatever space
// is left, and only the height comes from the font.
QSize TStatusLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }
QSize TStatusLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

// The text is shortened again from FFull at each new width, so words that were cut come back when
// the window grows.
void TStatusLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void TStatusLabel::Elide() { setText(fontMetrics().elidedText(FFull, Qt::ElideRight, std::max(width(), 0))); }

// The pages are built before anything else reads their fields, then the callbacks are set, then
// the start-up values go in. The destructor still writes to FRun, so the run object must outlive
// the window.
TBackupForm::TBackupForm(TAdmRun& run, QWidget* parent) : QMainWindow(parent), FRun(run) {
  setObjectName("TBackupForm");
  setWindowTitle(AdmWindowCaption);
  // The window's own record of which database is active. ChooseActiveDatabase changes it only
  // after the switch has been written without an exception.
  FUseSQLNow = run.UseSQL();

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  TitlePanel = new QLabel(central);
  TitlePanel->setObjectName("TitlePanel");
  TitlePanel->setAutoFillBackground(true);
  TitlePanel->setStyleSheet("QLabel { background: #1f4e79; color: white; font-weight: bold; padding: 6px; }");
  outer->addWidget(TitlePanel);

  auto* middle = new QHBoxLayout;
  Choices = new QListWidget(central);
  Choices->setObjectName("Choices");
  Choices->setFixedWidth(140);
  middle->addWidget(Choices);

  auto* right = new QVBoxLayout;
  Notebook = new QStackedWidget(central);
  Notebook->setObjectName("Notebook");
  // The order of these four calls gives each page its index, which SelectPage uses directly as the
  // page number.
  Notebook->addWidget(BuildBackupPage());
  Notebook->addWidget(BuildCompactPage());
  Notebook->addWidget(BuildShutdownPage());
  Notebook->addWidget(BuildSQLPage());
  Notebook->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  right->addWidget(Notebook);

  // The table list, the progress bar and the status label are shared by the
  // Backup, Compact/Repair and SQL Setup pages.
  TableListLabel = new QLabel("Tables:", central);
  TableList = new QListWidget(central);
  TableList->setObjectName("TableList");
  TableList->setSelectionMode(QAbstractItemView::SingleSelection);
  // One row for each table in the order of the run's list; OnSelectTable uses the index it
  // receives as the row number, so the list must not be sorted or filtered.
  for (const TAdmTable& table : run.TableList())
    TableList->addItem(QString::fromStdString(table.Lookups ? table.Name + "  (Lookups)" : table.Name));
  Progbar = new QProgressBar(central);
  Progbar->setVisible(false);
  WorkLabel = new TStatusLabel(central);
  WorkLabel->setObjectName("WorkLabel");
  right->addWidget(TableListLabel);
  right->addWidget(TableList, 1);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(WorkLabel, 1);
  statusRow->addWidget(Progbar, 1);
  right->addLayout(statusRow);
  middle->addLayout(right, 1);
  outer->addLayout(middle, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  DoitButton = new QPushButton("Backup", central);
  DoitButton->setObjectName("DoitButton");
  CancelButton = new QPushButton("Cancel", central);
  ShowLogButton = new QPushButton("Show Log", central);
  HelpButton = new QPushButton("Help", central);
  HelpButton->setEnabled(false);   // enabled below when a help file is configured and found
  for (QPushButton* button : {DoitButton, CancelButton, ShowLogButton, HelpButton}) buttons->addWidget(button);
  outer->addLayout(buttons);
  setCentralWidget(central);

  // The timer is only set up here. ShowShutdownState starts it, when the Shutdown page is shown
  // and has no unapplied edits.
  ShutTimer = new QTimer(this);
  ShutTimer->setInterval(1000);

  connect(DoitButton, &QPushButton::clicked, this, [this] { DoAction(); });
  // The button has two roles. During a run it asks the run to stop and then goes grey, so the
  // request is made once; EnableControls switches it on again when the run ends. At other times it
  // closes the window.
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    if (FRun.Running()) {
      FRun.RequestCancel();
      CancelButton->setEnabled(false);
    } else {
      close();
    }
  });
  connect(ShowLogButton, &QPushButton::clicked, this, [this] { ShowLog(); });
  connect(HelpButton, &QPushButton::clicked, this, [this] {
    std::string message;
    // A failure can be reported in two ways: at once, by a false result with the reason in
    // message, or later through the callback. The window may be gone by then, so the callback
    // holds a QPointer, which turns null when the window is destroyed.
    QPointer<TBackupForm> self(this);
    if (!OpenDocument(FHelpFile, message, [self](const std::string& reason) {
          if (self) self->FRun.ShowBox("Cannot Open Help File", reason, mtError, mbOK);
        }))
      FRun.ShowBox("Cannot Open Help File", message, mtError, mbOK);
  });
  connect(ShutTimer, &QTimer::timeout, this, [this] { ShutTimerTick(); });
  connect(Choices, &QListWidget::currentRowChanged, this, [this](int row) {
    // Clearing the list reports row -1, and rows set by the code arrive here too; neither is a
    // choice made by the user.
    if (FFilling || row < 0) return;
    if (FRun.Running() || !FControlsEnabled) return;
    // The page comes from the item's data, not from its row, because ListedPages may leave pages
    // out: with the SQL database active, row 0 is the Shutdown page.
    SelectPage(Choices->item(row)->data(Qt::UserRole).toInt());
  });

  // The reporter's window side.
  FRun.OnStatus = [this](const std::string& text) {
    WorkLabel->setVisible(true);
    // The Shutdown page describes its state in StateLabel, so run messages are not written to the
    // status line while it is shown.
    if (FPage != pgShutdown) WorkLabel->SetStatus(LabelText(text));
  };
  FRun.OnProgress = [this](bool show, int64_t maximum, int64_t position) {
    Progbar->setVisible(show);
    // A negative maximum keeps the one already set. The lower bound is 1 because a Qt progress bar
    // with a range of 0 to 0 shows a busy animation. With maximum 0 and position 5, the bar gets
    // maximum 1 and value 1.
    if (maximum >= 0) Progbar->setMaximum(int(std::clamp<int64_t>(maximum, 1, INT32_MAX)));
    Progbar->setValue(int(std::clamp<int64_t>(position, 0, Progbar->maximum())));
  };
  FRun.OnSelectTable = [this](int index) {
    if (index < 0)
      TableList->clearSelection();
    else
      TableList->setCurrentRow(index);
  };
  // Pending events run between steps so Cancel can be pressed; every other
  // control is disabled while a run goes on, so no second command starts.
  FRun.OnProcessEvents = [] { QCoreApplication::processEvents(); };

  // Start-up values.
  RunLogEdit->setText(QString::fromStdString(run.LogFileName()));
  ShowLogButton->setEnabled(!run.LogFileName().empty());
  // The path must be filled in before the day box below: ticking that box runs ApplyDayFolderRule,
  // which takes the base folder from this field and would store an empty one if the text were not
  // there yet.
  PathEdit->setText(QString::fromStdString(run.BackupFolder()));
  BackupDaysBox->setChecked(run.DailyBackup);
  HaltOnErrorBox->setChecked(run.HaltOnError);
  CompactCheck->setChecked(run.CompactTables);
  // A folder given in the options cannot be edited in the window; EnableControls leaves the field
  // alone in that case as well.
  if (run.Options.BackupDirGiven) SetReadOnlyLook(PathEdit, true);
  // Settings that cannot be read do not stop the window from opening; the SQL page then shows
  // whatever values FSQL holds.
  try {
    FSQL.ReadSettings(run.Settings());
  } catch (const std::exception&) {
  }
  // The name is set after the settings are read, whatever they contain. UploadSQLDatabase looks
  // the connection up in the session under this same name.
  FSQL.DatabaseName = SQLConnectDatabaseName;
  {
    // The page takes its settings from the fields at every change: the
    // server type is set last, once every field holds its value, so an
    // ORACLE site's values are never taken from fields still empty.
    const TAdmSQLConnect read = FSQL;
    // The combo's signal is held back, and setText on a line edit does not emit textEdited, so
    // RefreshSQLPage cannot run and call TakeSQLFields until the block has filled every field.
    const QSignalBlocker blocker(ServerTypeCombo);
    ServerTypeCombo->setCurrentIndex(read.Kind == 1 ? 1 : 0);
    SQLHostEdit->setText(QString::fromStdString(read.HostName));
    SQLServerEdit->setText(QString::fromStdString(read.ServerName));
    SQLUserEdit->setText(QString::fromStdString(read.UserName));
    SQLPassEdit->setText(QString::fromStdString(read.Password));
    SQLDriverEdit->setText(QString::fromStdString(read.OdbcDriver));
    SQLDatabaseEdit->setText(QString::fromStdString(read.ServerDatabase));
  }
  // Help: [Settings] HelpFile against the server folder; none configured
  // (the install writes none) leaves Help off without a word.
  if (!DatabasePaths.HelpFile.empty()) {
    FHelpFile = ResolvePath(run.ServerPath(), DatabasePaths.HelpFile);
    if (std::filesystem::exists(FHelpFile))
      HelpButton->setEnabled(true);
    else
      FRun.ShowBox("Cannot Open Help File", "Cannot locate help file: \r" + FHelpFile, mtError, mbOK);
  }
  ShowLastTimes();
  resize(630, 470);
  // The list is filled first, because SelectPage searches it for the row to highlight.
  RebuildPageList();
  SelectPage(StartPage(run.Options, FUseSQLNow));
}

// The status, progress and table callbacks hold a pointer to this window, so a run that reported
// after the window was destroyed would use freed memory if they stayed set.
TBackupForm::~TBackupForm() {
  FRun.OnStatus = nullptr;
  FRun.OnProgress = nullptr;
  FRun.OnSelectTable = nullptr;
  FRun.OnProcessEvents = nullptr;
}

// ---- Pages ------------------------------------------------------------------

QWidget* TBackupForm::BuildBackupPage() {
  auto* page = new QWidget;
  page->setObjectName("BackPage");
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel("Backup Directory:"), 0, 0);
  PathEdit = new QLineEdit(page);
  PathEdit->setObjectName("PathEdit");
  PathButton = new QToolButton(page);
  PathButton->setText("...");
  grid->addWidget(PathEdit, 0, 1);
  grid->addWidget(PathButton, 0, 2);
  BackupDaysBox = new QCheckBox(" &Add Day of Week to Backup Directory (Day1..Day7)", page);
  HaltOnErrorBox = new QCheckBox(" S&top on Error", page);
  grid->addWidget(BackupDaysBox, 1, 1, 1, 2);
  grid->addWidget(HaltOnErrorBox, 2, 1, 1, 2);
  grid->addWidget(new QLabel("Last Backup:"), 3, 0);
  LastBackupEdit = new QLineEdit(page);
  grid->addWidget(LastBackupEdit, 3, 1, 1, 2);
  grid->addWidget(new QLabel("Run Log:"), 4, 0);
  RunLogEdit = new QLineEdit(page);
  grid->addWidget(RunLogEdit, 4, 1, 1, 2);
  for (QLineEdit* edit : {LastBackupEdit, RunLogEdit}) SetReadOnlyLook(edit, true);

  // While the user types, only the base folder is stored and the button updated. The field itself
  // is rewritten when editing ends, so the text does not change under the cursor.
  connect(PathEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    FRun.BackupBase = TAdmRun::StripDayFolder(text.toStdString());
    SetDoitButton();
  });
  connect(PathEdit, &QLineEdit::editingFinished, this, [this] { ApplyDayFolderRule(); });
  // The flag has to be set before the rule is applied, because the rule asks the run for the
  // folder to show.
  connect(BackupDaysBox, &QCheckBox::toggled, this, [this](bool on) {
    FRun.DailyBackup = on;
    ApplyDayFolderRule();
  });
  connect(HaltOnErrorBox, &QCheckBox::toggled, this, [this](bool on) { FRun.HaltOnError = on; });
  connect(PathButton, &QToolButton::clicked, this, [this] {
    const auto folder = DialogService().SelectFolder("Backup Directory", PathEdit->text().toStdString());
    if (!folder) return;
    FRun.BackupBase = TAdmRun::StripDayFolder(*folder);
    ApplyDayFolderRule();
  });
  return page;
}

QWidget* TBackupForm::BuildCompactPage() {
  auto* page = new QWidget;
  page->setObjectName("CompRepPage");
  auto* grid = new QGridLayout(page);
  CompactCheck = new QCheckBox(" &Compact Tables", page);
  grid->addWidget(CompactCheck, 0, 1);
  grid->addWidget(new QLabel("Last Compact:"), 1, 0);
  LastCompactEdit = new QLineEdit(page);
  SetReadOnlyLook(LastCompactEdit, true);
  grid->addWidget(LastCompactEdit, 1, 1);
  grid->setRowStretch(2, 1);
  // The box also decides the button's caption, "Compact/Repair" or "Repair", so the button is
  // refreshed with it.
  connect(CompactCheck, &QCheckBox::toggled, this, [this](bool on) {
    FRun.CompactTables = on;
    SetDoitButton();
  });
  return page;
}

QWidget* TBackupForm::BuildShutdownPage() {
  auto* page = new QWidget;
  page->setObjectName("ShutPage");
  auto* grid = new QGridLayout(page);
  ManualShutdown = new QCheckBox(" &Manual Shutdown", page);
  ShutActiveCheckBox = new QCheckBox(" &Scheduled Shutdown", page);
  DayComboBox = new QComboBox(page);
  // Eight entries, 0 to 7, and the index is stored unchanged as DisableDay.
  for (int day = 0; day <= 7; ++day) DayComboBox->addItem(QString::fromStdString(DayName(day)));
  ShutHourBox = HourBox(page);
  ShutMinBox = MinuteBox(page);
  AP1 = MarkerBox(page);
  StartHourBox = HourBox(page);
  StartMinBox = MinuteBox(page);
  AP2 = MarkerBox(page);
  DurationLabel = new QLabel(page);
  StateLabel = new QLabel(page);
  StateLabel->setObjectName("StateLabel");
  StateLabel->setWordWrap(true);
  StateLabel->setMinimumWidth(260);
  TrafficLight = new QLabel(page);
  TrafficLight->setFixedSize(40, 100);
  grid->addWidget(ManualShutdown, 0, 0, 1, 4);
  grid->addWidget(ShutActiveCheckBox, 1, 0, 1, 4);
  grid->addWidget(DayComboBox, 2, 1, 1, 3);
  auto* disableLabel = new QLabel("&Disable at:", page);
  disableLabel->setBuddy(ShutHourBox);
  grid->addWidget(disableLabel, 3, 0);
  grid->addWidget(ShutHourBox, 3, 1);
  grid->addWidget(ShutMinBox, 3, 2);
  grid->addWidget(AP1, 3, 3);
  auto* resumeLabel = new QLabel("&Resume at:", page);
  resumeLabel->setBuddy(StartHourBox);
  grid->addWidget(resumeLabel, 4, 0);
  grid->addWidget(StartHourBox, 4, 1);
  grid->addWidget(StartMinBox, 4, 2);
  grid->addWidget(AP2, 4, 3);
  grid->addWidget(new QLabel("Duration:"), 5, 0);
  grid->addWidget(DurationLabel, 5, 1, 1, 3);
  grid->addWidget(TrafficLight, 0, 4, 4, 1);
  grid->addWidget(StateLabel, 0, 5, 6, 1);
  auto* note = new QLabel(
      "Checking Manual Shutdown disables Kestro indefinitely.\nUncheck the Manual Shutdown "
      "button to enable Kestro.",
      page);
  grid->addWidget(note, 6, 0, 1, 6);
  grid->setRowStretch(7, 1);

  // The clicked signal comes only from the user, so ShowShutdownState can set these two boxes
  // without calling the handlers. The combo boxes below also signal changes made by code, which is
  // why their handlers test FFilling.
  connect(ManualShutdown, &QCheckBox::clicked, this, [this](bool checked) { ManualShutdownClicked(checked); });
  connect(ShutActiveCheckBox, &QCheckBox::clicked, this, [this](bool checked) { ScheduleClicked(checked); });
  connect(DayComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (FFilling) return;
    FShutdown.Edited.DisableDay = index;
    ShowShutdownState();
  });
  // All six boxes share one handler, which reads them together, since an hour is only complete
  // with its morning or afternoon marker.
  for (QComboBox* box : {ShutHourBox, ShutMinBox, AP1, StartHourBox, StartMinBox, AP2})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { TimeChanged(); });
  return page;
}

QWidget* TBackupForm::BuildSQLPage() {
  auto* page = new QWidget;
  page->setObjectName("SQLPage");
  auto* form = new QFormLayout(page);
  // The order matters: TakeSQLFields reads index 0 as kind 0, MS-SQL, and index 1 as kind 1,
  // Oracle.
  ServerTypeCombo = new QComboBox(page);
  ServerTypeCombo->addItem("MS-SQL", "MSSQL");
  ServerTypeCombo->addItem("Oracle", "ORACLE");
  SQLHostEdit = new QLineEdit(page);
  SQLServerEdit = new QLineEdit(page);
  SQLUserEdit = new QLineEdit(page);
  SQLPassEdit = new QLineEdit(page);
  SQLPassEdit->setEchoMode(QLineEdit::Password);
  SQLDriverEdit = new QLineEdit(page);
  SQLDriverEdit->setPlaceholderText("FreeTDS / Oracle");
  SQLDatabaseEdit = new QLineEdit(page);
  ConnectedEdit = new QLineEdit(page);
  SetReadOnlyLook(ConnectedEdit, true);
  TestConnectBtn = new QPushButton("C&onnect", page);
  StandardBtn = new QPushButton("Standard", page);
  SQLBtn = new QPushButton("SQL", page);
  // The two buttons show the active database by being pressed. Qt flips the state at each click,
  // even if the switch is then declined, so ChooseActiveDatabase ends with a RefreshSQLPage on
  // every path to set it back.
  StandardBtn->setCheckable(true);
  SQLBtn->setCheckable(true);
  // Each caption with a shortcut names its field as its buddy, so the "&"
  // marks the shortcut instead of showing.
  SQLHostLabel = new QLabel("&Host Name:", page);
  SQLHostLabel->setBuddy(SQLHostEdit);
  SQLServerLabel = new QLabel("Server &Name:", page);
  SQLServerLabel->setBuddy(SQLServerEdit);
  form->addRow("&Server Type:", ServerTypeCombo);
  form->addRow(SQLHostLabel, SQLHostEdit);
  form->addRow(SQLServerLabel, SQLServerEdit);
  form->addRow("&User Name:", SQLUserEdit);
  form->addRow("&Password:", SQLPassEdit);
  form->addRow("ODBC &Driver:", SQLDriverEdit);
  form->addRow("Server Data&base:", SQLDatabaseEdit);
  auto* connectRow = new QHBoxLayout;
  connectRow->addWidget(ConnectedEdit, 1);
  connectRow->addWidget(TestConnectBtn);
  form->addRow("State:", connectRow);
  auto* activeRow = new QHBoxLayout;
  activeRow->addWidget(StandardBtn);
  activeRow->addWidget(SQLBtn);
  activeRow->addStretch();
  form->addRow("Active Database:", activeRow);

  for (QLineEdit* edit : {SQLHostEdit, SQLServerEdit, SQLUserEdit, SQLPassEdit, SQLDriverEdit, SQLDatabaseEdit})
    connect(edit, &QLineEdit::textEdited, this, [this] { RefreshSQLPage(true); });
  connect(ServerTypeCombo, &QComboBox::currentIndexChanged, this, [this] { RefreshSQLPage(true); });
  connect(TestConnectBtn, &QPushButton::clicked, this, [this] { TestConnect(); });
  connect(StandardBtn, &QPushButton::clicked, this, [this] { ChooseActiveDatabase(false); });
  connect(SQLBtn, &QPushButton::clicked, this, [this] { ChooseActiveDatabase(true); });
  return page;
}

// ---- Page list and frame -------------------------------------------------------

std::vector<int> TBackupForm::ListedPages() const {
  std::vector<int> pages;
  for (int page = pgBackup; page <= pgSQL; ++page) {
    if (FUseSQLNow && page < pgShutdown) continue;
    if (page == pgSQL && FRun.DatabaseLevel() <= 0) continue;
    pages.push_back(page);
  }
  return pages;
}

void TBackupForm::RebuildPageList() {
  // Clearing and filling the list moves its current row, which would otherwise select pages. The
  // flag is a plain bool, not a counter: a method called inside such a section that uses the flag
  // itself would leave it false too early.
  FFilling = true;
  Choices->clear();
  for (int page : ListedPages()) {
    auto* item = new QListWidgetItem(Pages[page].Item, Choices);
    item->setData(Qt::UserRole, page);
  }
  FFilling = false;
  // The page on display may have just dropped out of the list; Shutdown is listed in either mode.
  if (FUseSQLNow && FPage >= 0 && FPage < pgShutdown) SelectPage(pgShutdown);
  for (int row = 0; row < Choices->count(); ++row)
    if (Choices->item(row)->data(Qt::UserRole).toInt() == FPage) {
      FFilling = true;
      Choices->setCurrentRow(row);
      FFilling = false;
    }
  UpdateTitle();
}

// The title names the place being worked on: the server while SQL is active, otherwise the data
// folder. A negative FPage means no page has been chosen yet and gives an empty page name.
void TBackupForm::UpdateTitle() {
  const std::string place = FUseSQLNow ? FSQL.ServerName : FRun.MainDataFolder();
  const QString item = FPage >= 0 ? QString(Pages[FPage].Item).trimmed() : QString();
  TitlePanel->setText(" " + item + " - " + QString::fromStdString(place));
}

// Shows a page and puts the shared controls into the state it needs. A number outside the range
// falls back to Backup. The list row is set under FFilling, or the change of row would call this
// method again.
void TBackupForm::SelectPage(int page) {
  if (page < pgBackup || page > pgSQL) page = pgBackup;
  FPage = page;
  Notebook->setCurrentIndex(page);
  for (int row = 0; row < Choices->count(); ++row)
    if (Choices->item(row)->data(Qt::UserRole).toInt() == page && Choices->currentRow() != row) {
      FFilling = true;
      Choices->setCurrentRow(row);
      FFilling = false;
    }
  const bool shared = page != pgShutdown;
  TableListLabel->setVisible(shared);
  TableList->setVisible(shared);
  // The timer stops at every change of page; for the Shutdown page ShowShutdownState starts it
  // again below.
  ShutTimer->stop();
  if (page == pgShutdown) {
    DoitButton->setText("Apply");
    // There is nothing to apply until an edit is made; ShowShutdownState enables the button once
    // the edited schedule differs from the applied one.
    DoitButton->setEnabled(false);
    WorkLabel->SetStatus({});
    QApplication::setOverrideCursor(Qt::WaitCursor);
    LoadShutdownSchedule();
    ShowShutdownState();
    QApplication::restoreOverrideCursor();
  } else if (page == pgSQL) {
    DoitButton->setText("Upload SQL DB");
    RefreshSQLPage(true);
  } else {
    WorkLabel->SetStatus({});
    ShowLastTimes();
    TableList->clearSelection();
    SetDoitButton();
  }
  UpdateTitle();
}

// Handles only the Backup and Compact/Repair pages and does nothing on the other two, whose button
// depends on pending edits or on the SQL connection.
void TBackupForm::SetDoitButton() {
  if (FPage == pgBackup) {
    DoitButton->setText("Backup");
    DoitButton->setEnabled(FControlsEnabled && !PathEdit->text().trimmed().isEmpty());
  } else if (FPage == pgCompact) {
    DoitButton->setText(CompactCheck->isChecked() ? "Compact/Repair" : "Repair");
    DoitButton->setEnabled(FControlsEnabled);
  }
}

// Locks the window for an operation and unlocks it afterwards. FControlsEnabled is set first
// because the methods that enable the action button consult it.
void TBackupForm::EnableControls(bool enabled) {
  FControlsEnabled = enabled;
  if (!FRun.Options.BackupDirGiven) SetReadOnlyLook(PathEdit, !enabled);
  PathButton->setEnabled(enabled);
  DoitButton->setEnabled(enabled);
  BackupDaysBox->setEnabled(enabled);
  HaltOnErrorBox->setEnabled(enabled);
  CompactCheck->setEnabled(enabled);
  TableList->setEnabled(enabled);
  Choices->setEnabled(enabled);
  ShowLogButton->setEnabled(enabled && !FRun.LogFileName().empty());
  // Cancel stays usable in both directions: during a run it is the way to stop it, and after a
  // cancelled run this undoes the greying done by its click handler.
  CancelButton->setEnabled(true);
  // The action button was enabled without conditions above; this applies the page's own rule
  // again, such as an empty backup path keeping it off.
  if (enabled) SetDoitButton();
}

// Called after every run started through RunOperation as well as when a page is opened, so the new
// dates appear without leaving the page.
void TBackupForm::ShowLastTimes() {
  SystemSettings->UpdateFile();
  LastBackupEdit->setText(QString::fromStdString(ReadDateText(FRun.Settings(), AdminSection, "LastBackup", "")));
  LastCompactEdit->setText(QString::fromStdString(ReadDateText(FRun.Settings(), AdminSection, "LastCompact", "")));
}

// The field is both input and output: its text gives the base folder, and the folder the run
// derives from that base is written back. StripDayFolder is applied first so that the field's own
// output can be fed through again.
void TBackupForm::ApplyDayFolderRule() {
  FRun.BackupBase = TAdmRun::StripDayFolder(PathEdit->text().toStdString());
  PathEdit->setText(QString::fromStdString(FRun.BackupFolder()));
  SetDoitButton();
}

void TBackupForm::ShowLog() {
  std::string message;
  if (!std::filesystem::is_regular_file(FRun.LogFileName())) {
    FRun.ShowBox(
        "Cannot Show Log",
        "The run log " + FRun.LogFileName() + " does not exist yet: no backup, compaction or upload has written to it.",
        mtInformation, mbOK);
    return;
  }
  // The desktop's program shows it; when the desktop has none (or no
  // desktop runs), the box says so once the opener has given up.
  QPointer<TBackupForm> self(this);
  if (!OpenDocument(FRun.LogFileName(), message, [self](const std::string& reason) {
        if (self) self->FRun.ShowBox("Cannot Show Log", reason, mtError, mbOK);
      }))
    FRun.ShowBox("Cannot Show Log", message, mtError, mbOK);
}

// During a run this event arrives from inside the operation, through processEvents, so the window
// must not go away beneath it. Closing then only requests a cancel, and the user closes again once
// the run has ended.
void TBackupForm::closeEvent(QCloseEvent* event) {
  if (FRun.Running()) {
    FRun.RequestCancel();
    event->ignore();
    return;
  }
  ShutTimer->stop();
  FRun.CloseLog();
  event->accept();
}

// ---- Actions --------------------------------------------------------------------

void TBackupForm::RunOperation(const std::function<TAdmExitCode()>& operation) {
  EnableControls(false);
  try {
    operation();
  } catch (const std::exception& e) {
    FRun.ShowBox(AdmAppTitle, e.what(), mtError, mbOK);
  }
  EnableControls(true);
  Progbar->setVisible(false);
  WorkLabel->SetStatus({});
  ShowLastTimes();
}

void TBackupForm::DoAction() {
  switch (FPage) {
    case pgBackup:
      // Brings the run's base folder in line with the field even if the user's last typing has not
      // yet ended with editingFinished.
      ApplyDayFolderRule();
      RunOperation([this] { return FRun.DoBackup(); });
      PathEdit->setText(QString::fromStdString(FRun.BackupFolder()));
      break;
    case pgCompact:
      RunOperation([this] { return FRun.DoPack(); });
      break;
    case pgShutdown:
      ApplyShutdown();
      break;
    case pgSQL:
      UploadSQLDatabase();
      break;
    default:
      break;
  }
}

// ---- Shutdown page ----------------------------------------------------------------

void TBackupForm::LoadShutdownSchedule() {
  FShutdown.Load(FRun.Settings());
  FFilling = true;
  ShutActiveCheckBox->setChecked(FShutdown.Edited.Active);
  FFilling = false;
}

void TBackupForm::SetLight(TTrafficLight light, bool lit) {
  // Nothing is redrawn when the same lamp is already in the same state, as on refreshes that
  // change nothing.
  if (int(light) == FShownLight && lit == FLightLit) return;
  FShownLight = int(light);
  FLightLit = lit;
  QPixmap picture(40, 100);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(40, 40, 40));
  painter.drawRoundedRect(2, 2, 36, 96, 6, 6);
  const QColor colours[3] = {QColor(230, 30, 30), QColor(240, 200, 0), QColor(30, 190, 60)};
  // Pairs each colour with its enum value from top to bottom, so the drawing does not depend on
  // how the enum is numbered. The lamps have their centres at heights 20, 50 and 80 in the 100
  // pixel picture.
  const int lamp[3] = {int(TTrafficLight::Red), int(TTrafficLight::Yellow), int(TTrafficLight::Green)};
  for (int i = 0; i < 3; ++i) {
    // With lit false all three lamps are drawn dark, which is the off phase of blinking; the
    // "light" property still names the lamp that is blinking.
    const bool on = lamp[i] == int(light) && lit;
    painter.setBrush(on ? colours[i] : colours[i].darker(400));
    painter.drawEllipse(QPoint(20, 20 + i * 30), 11, 11);
  }
  TrafficLight->setPixmap(picture);
  TrafficLight->setProperty("light", int(light));
}

// Redraws the whole page from FShutdown.Edited. Handlers change Edited and then call this, so the
// controls, duration, state text, lamp, button and timer are updated together.
void TBackupForm::ShowShutdownState() {
  const bool changed = FShutdown.Changed();
  DoitButton->setEnabled(changed && FControlsEnabled);
  if (FPage == pgShutdown) {
    // The timer rests while there are unapplied edits and starts again once edited and applied
    // agree. An already active timer is left alone, because start() would begin its second anew.
    if (changed)
      ShutTimer->stop();
    else if (!ShutTimer->isActive())
      ShutTimer->start();
  }
  const TActiveUsers users = FRun.ActiveUsers();
  const TShutdownSchedule& edited = FShutdown.Edited;
  // Without the guard, setting the first box would call TimeChanged, which would read the boxes
  // not yet set and overwrite the edited times with old values.
  FFilling = true;
  DayComboBox->setCurrentIndex(std::clamp(edited.DisableDay, 0, 7));
  ShutHourBox->setCurrentIndex(HourBoxIndex(edited.DisableHour));
  // Whole division picks the entry at or below the minute: 35 gives index 7, and 37 would be shown
  // as 35 too.
  ShutMinBox->setCurrentIndex(edited.DisableMin / 5);
  AP1->setCurrentIndex(HourIsAfternoon(edited.DisableHour) ? 1 : 0);
  StartHourBox->setCurrentIndex(HourBoxIndex(edited.EnableHour));
  StartMinBox->setCurrentIndex(edited.EnableMin / 5);
  AP2->setCurrentIndex(HourIsAfternoon(edited.EnableHour) ? 1 : 0);
  ManualShutdown->setChecked(edited.ShutDown);
  ShutActiveCheckBox->setChecked(edited.Active);
  FFilling = false;
  for (QWidget* widget :
       {static_cast<QWidget*>(DayComboBox), static_cast<QWidget*>(ShutHourBox), static_cast<QWidget*>(ShutMinBox),
        static_cast<QWidget*>(AP1), static_cast<QWidget*>(StartHourBox), static_cast<QWidget*>(StartMinBox),
        static_cast<QWidget*>(AP2), static_cast<QWidget*>(DurationLabel)})
    widget->setEnabled(edited.Active);
  if (edited.Active) {
    DurationLabel->setText(QString::fromStdString(ShutdownDurationText(edited)));
    DurationLabel->setStyleSheet("");
  } else {
    DurationLabel->setText(" Disabled");
    DurationLabel->setStyleSheet("color: grey;");
  }
  // The state is kept in FState because ShutTimerTick needs its lamp and its connected-users flag
  // between refreshes.
  FState = FShutdown.State(users, ShutdownNow());
  StateLabel->setText(LabelText(FState.Text));
  SetLight(FState.Light, true);
}

void TBackupForm::ScheduleClicked(bool checked) {
  if (FFilling) return;
  FShutdown.Edited.Active = checked;
  ShowShutdownState();
}

void TBackupForm::TimeChanged() {
  if (FFilling) return;
  TShutdownSchedule& edited = FShutdown.Edited;
  edited.DisableHour = HourFromBox(ShutHourBox->currentIndex(), AP1->currentIndex() == 1);
  edited.DisableMin = ShutMinBox->currentIndex() * 5;
  edited.EnableHour = HourFromBox(StartHourBox->currentIndex(), AP2->currentIndex() == 1);
  edited.EnableMin = StartMinBox->currentIndex() * 5;
  // Done once all four values are in place and before the redraw, which shows the duration worked
  // out from them.
  UpdateShutdownTimes(edited);
  ShowShutdownState();
}

// Compares the click with both the edited and the applied state. Only the edited one changes here;
// nothing is written until Apply. If the applied state is shut down, unticking and ticking again
// brings both back into agreement without a message.
void TBackupForm::ManualShutdownClicked(bool checked) {
  // Keeps ticks from reloading the schedule while one of the boxes below is open;
  // ShowShutdownState at the end restarts the timer if nothing is pending.
  ShutTimer->stop();
  TShutdownSchedule& edited = FShutdown.Edited;
  const TShutdownSchedule& applied = FShutdown.Applied;
  if (checked) {
    if (edited.ShutDown && applied.ShutDown) {
      FRun.ShowBox("Kestro Is Disabled", "Kestro is already shutdown.", mtInformation, mbOK);
    } else {
      edited.ShutDown = true;
      if (!applied.ShutDown)
        FRun.ShowBox("Confirm Kestro Shutdown", "Kestro will be disabled when you apply this change.", mtInformation,
                     mbOK);
    }
  } else {
    if (!edited.ShutDown && !applied.ShutDown) {
      FRun.ShowBox("Kestro Is Enabled", "Kestro is currently enabled", mtInformation, mbOK);
    } else {
      edited.ShutDown = false;
      if (applied.ShutDown)
        FRun.ShowBox("Confirm Kestro Enable",
                     IsShutdownTime(edited, ShutdownNow())
                         ? "Kestro is disabled due to a scheduled shutdown.\rYou must uncheck the Scheduled "
                           "Shutdown box or\rchange the shutdown period to enable Kestro."
                         : "Kestro will be enabled when you apply this change.",
                     mtInformation, mbOK);
    }
  }
  ShowShutdownState();
}

void TBackupForm::ApplyShutdown() {
  ShutTimer->stop();
  // The time is read once, so the question and the saving judge the schedule by the same moment,
  // however long the box stays open.
  const TDateTime now = ShutdownNow();
  // The question appears only if the schedule needs confirming. Any answer but Yes leaves the
  // edits pending on the page, with the button still enabled.
  if (FShutdown.NeedsConfirmation(now) &&
      FRun.ShowBox("Confirm Kestro Shutdown",
                   "Shutdown Kestro?\r\rActive copies of kestro will be terminated within 2 minutes.", mtConfirmation,
                   mbYes | mbNo) != mrYes) {
    ShowShutdownState();
    return;
  }
  try {
    FShutdown.Apply(FRun.Settings(), now);
  } catch (const std::exception& e) {
    // The edits stay on the page; the file keeps what it held.
    FRun.ShowBox("Cannot Save Settings", std::string("The shutdown settings could not be written:\r") + e.what(),
                 mtError, mbOK);
    ShowShutdownState();
    return;
  }
  ShowShutdownState();
}

void TBackupForm::ShutTimerTick() {
  ++FTicks;
  // While users are still connected the lamp changes at each tick and so blinks; when they are
  // gone, a lamp caught in its dark phase is lit again.
  if (FState.UsersStillConnected)
    SetLight(FState.Light, !FLightLit);
  else if (!FLightLit)
    SetLight(FState.Light, true);
  // Every tenth tick, about ten seconds apart, the schedule is read again so that changes made
  // elsewhere show up. Unapplied edits suppress this, since the reload would replace what the user
  // is editing.
  if (FTicks % 10 == 0 && !FShutdown.Changed()) {
    LoadShutdownSchedule();
    ShowShutdownState();
  }
}

// ---- SQL Setup page -------------------------------------------------------------------

void TBackupForm::TakeSQLFields() {
  FSQL.Kind = ServerTypeCombo->currentIndex() == 1 ? 1 : 0;
  FSQL.HostName = SQLHostEdit->text().trimmed().toStdString();
  FSQL.ServerName = SQLServerEdit->text().trimmed().toStdString();
  FSQL.UserName = SQLUserEdit->text().trimmed().toStdString();
  FSQL.Password = SQLPassEdit->text().toStdString();
  FSQL.OdbcDriver = SQLDriverEdit->text().trimmed().toStdString();
  FSQL.ServerDatabase = SQLDatabaseEdit->text().trimmed().toStdString();
}

// Takes over the fields and then sets the page's controls from them. False for editable locks the
// page during a connection attempt or an upload; the Connect button is then off as well, since
// complete includes editable.
void TBackupForm::RefreshSQLPage(bool editable) {
  TakeSQLFields();
  SetServerKind(FSQL.Kind);
  const bool mssql = FSQL.Kind == 0;
  SQLHostLabel->setVisible(mssql);
  SQLHostEdit->setVisible(mssql);
  SQLServerLabel->setText(mssql ? "Server &Name:" : "&Oracle DSN:");
  const bool complete = editable && FSQL.Complete();
  for (QWidget* widget : {static_cast<QWidget*>(ServerTypeCombo), static_cast<QWidget*>(SQLHostEdit),
                          static_cast<QWidget*>(SQLServerEdit), static_cast<QWidget*>(SQLUserEdit),
                          static_cast<QWidget*>(SQLPassEdit), static_cast<QWidget*>(SQLDriverEdit),
                          static_cast<QWidget*>(SQLDatabaseEdit), static_cast<QWidget*>(StandardBtn)})
    widget->setEnabled(editable);
  const bool loaded = ReadSQLLoaded(FRun.Settings());
  // The SQL database can be made active only once the settings record it as loaded.
  SQLBtn->setEnabled(editable && loaded);
  StandardBtn->setChecked(!FUseSQLNow);
  SQLBtn->setChecked(FUseSQLNow);
  // With SQL active the main database is itself the server connection; otherwise the one that
  // counts is the connection opened by TestConnect or found after an upload.
  const bool connected = FUseSQLNow ? (FRun.MainDatabase() && FRun.MainDatabase()->Connected())
                                    : (FDestination && FDestination->Connected());
  ConnectedEdit->setText(connected ? "Connected" : "Not Connected");
  TestConnectBtn->setEnabled(complete);
  // Uploading needs a live connection, complete settings, unlocked controls and the Standard
  // database active, since that is the one being copied.
  if (FPage == pgSQL) DoitButton->setEnabled(connected && complete && FControlsEnabled && !FUseSQLNow);
}

void TBackupForm::TestConnect() {
  RefreshSQLPage(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TakeSQLFields();
  FSQL.DatabaseName = SQLConnectDatabaseName;
  // Cleared before the attempt, so that a failed one cannot leave an earlier connection looking
  // like the result; the test further down relies on null meaning failure.
  FDestination = nullptr;
  std::string error;
  try {
    // Only the address of the returned database is kept; FDestination does not own it and must not
    // be used to delete it.
    FDestination = &FSQL.Connect(FRun.Session());
  } catch (const std::exception& e) {
    error = e.what();
  }
  QApplication::restoreOverrideCursor();
  if (FDestination) {
    try {
      // The settings are saved only after they have led to a connection, so a mistyped server does
      // not replace stored values that work. A failure to save is reported but leaves the
      // connection in place.
      FSQL.WriteSettings(FRun.Settings());
    } catch (const std::exception& e) {
      FRun.ShowBox("Cannot Save Settings", std::string("The SQL settings could not be written:\r") + e.what(), mtError,
                   mbOK);
    }
  } else {
    FRun.ShowBox("Cannot Connect", error, mtError, mbOK);
  }
  RefreshSQLPage(true);
}

void TBackupForm::ChooseActiveDatabase(bool useSQL) {
  // Clicking the database already in use changes nothing; the refresh presses its button in again.
  if (useSQL == FUseSQLNow) {
    RefreshSQLPage(true);
    return;
  }
  // Work done in the Standard database after the last upload would be left
  // behind: the question says so, and Yes uploads again before the switch.
  // Back to the Standard database, work done on the server since the upload
  // stays there: the question names it.
  TDatabase* main = FRun.MainDatabase();
  // At most one of the two pointers is set, depending on what the main database is; both are null
  // when there is none.
  TDatabase* standard = main && !main->IsSQLBased() ? main : nullptr;
  TDatabase* server = main && main->IsSQLBased() ? main : nullptr;
  std::string warning;
  try {
    warning =
        useSQL ? StandardChangesWarning(FRun.Settings(), standard) : ServerChangesWarning(FRun.Settings(), server);
  } catch (const std::exception& e) {
    FRun.ShowBox("Cannot Change Active Database", e.what(), mtError, mbOK);
    RefreshSQLPage(true);
    return;
  }
  const bool yes = FRun.ShowBox(useSQL ? "Set SQL Database Active" : "Set Standard Database Active",
                                ActiveDatabaseQuestion(useSQL, warning), mtConfirmation, mbYes | mbNo) == mrYes;
  if (yes) {
    // The users of the database in use: on the server those it lists as
    // connected (they would go on working where nobody looks any more).
    const TActiveUsers users = FRun.OtherSessions();
    // True here means that no needed upload has failed, so a switch without a warning passes the
    // test below.
    bool uploaded = true;
    // With other users connected the switch is refused below; nothing is
    // uploaded then.
    if (useSQL && !warning.empty() && users.Count == 0) uploaded = UploadSQLDatabase(false);
    // The switch is abandoned if the upload failed, or if one was needed but no Standard database
    // is open. If the user cancels the upload, uploaded is false, the box appears and FUseSQLNow
    // stays false. With users connected the test passes, and the attempt goes on to
    // SetActiveDatabase.
    if (!uploaded || (useSQL && !warning.empty() && !standard && users.Count == 0)) {
      FRun.ShowBox("Set SQL Database Active",
                   "The Standard database was not uploaded: Kestro keeps using the Standard database.", mtError, mbOK);
    } else {
      try {
        SetActiveDatabase(FRun.Settings(), useSQL, users.Count, users.Text, useSQL ? standard : nullptr);
        // Reached only if the line above did not throw. The page list is rebuilt last, as it
        // depends on the new value: Backup and Compact/Repair appear or disappear with it.
        FUseSQLNow = useSQL;
        MoveWaitingMailsTo(useSQL);
        RebuildPageList();
      } catch (const std::exception& e) {
        FRun.ShowBox("Cannot Change Active Database", e.what(), mtError, mbOK);
      }
    }
  }
  RefreshSQLPage(true);
}

void TBackupForm::MoveWaitingMailsTo(bool useSQL) {
  // The mails still to send go with the work: the programs send only from
  // the active database's outbox. No program runs now (the switch asked).
  const std::string from = useSQL ? "Standard" : "SQL", to = useSQL ? "SQL" : "Standard";
  try {
    // The move uses a session of its own, apart from the run's, and opens both databases in it
    // side by side.
    TSession session("MailMove");
    TDatabase& standard = OpenKestroDatabase(session, "MailMoveStandard", FRun.ServerPath());
    TDatabase& server = FSQL.Connect(session);
    // The source comes first and the destination second, so the arguments change places with the
    // direction.
    const int moved = useSQL ? MoveWaitingMails(standard, server) : MoveWaitingMails(server, standard);
    if (moved > 0)
      FRun.LogMessage("Mail Moved",
                      std::to_string(moved) + (moved == 1 ? " mail" : " mails") + " waiting for the mail server moved from the " +
                          from + " database's outbox to the " + to + " database's.",
                      lkLogOnly, true);
  } catch (const std::exception& e) {
    FRun.ShowBox("Mail Not Moved",
                 "The mails waiting in the " + from + " database's outbox could not be moved to the " + to +
                     " database: " + e.what() + "\r\rThey are sent when the " + from + " database is active again.",
                 mtWarning, mbOK);
  }
}

// Returns true only if the upload ran to its end; a cancelled or failed one gives false, on which
// ChooseActiveDatabase decides whether to switch. That caller passes false for askReplace because
// its own question has already been answered.
bool TBackupForm::UploadSQLDatabase(bool askReplace) {
  // Copies the fields into FSQL and locks them before the upload uses them, so they cannot change
  // while events are processed.
  RefreshSQLPage(false);
  EnableControls(false);
  StandardBtn->setEnabled(false);
  SQLBtn->setEnabled(false);
  bool done = false;
  try {
    done = FRun.UploadSQLDatabase(FSQL, askReplace) == ecDone;
  } catch (const std::exception& e) {
    FRun.ShowBox(AdmAppTitle, e.what(), mtError, mbOK);
  }
  // The connection is looked up again by name, because the pointer from before the upload may no
  // longer be the session's current one.
  FDestination = FRun.Session().FindDatabase(FSQL.DatabaseName);
  EnableControls(true);
  Progbar->setVisible(false);
  WorkLabel->SetStatus({});
  // Comes after EnableControls, which switches the action button on without looking at the
  // connection; this sets it by the SQL page's own conditions.
  RefreshSQLPage(true);
  return done;
}
