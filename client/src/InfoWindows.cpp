// System Information, About, Read Me, Welcome, the backup reminder and the
// SQL-client prompt (see the header).
//
// System Information builds each page as a list of caption/value rows
// (SystemInformationRows) and shows it in the one info grid, which moves to
// the page shown; the rows are read afresh at every page change and Refresh,
// after the shared settings' cached copy is marked stale, so the utility's
// latest writes (backup dates, shutdown schedule) show.
#include "client/InfoWindows.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/FormGlobals.h"
#include "controls/ModalDialogs.h"
#include "controls/SmallControls.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroDBNames.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "platform/RegistryIni.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Section and key names shared by two stores, SystemSettings and AppInfo.Registry. ReadMeKey is
// used in both under this section: SystemSettings holds the number of the current read-me, the
// registry the number last dismissed.
constexpr const char* SettingsSection = "Settings";
constexpr const char* AdminSection = "Database Admin";
constexpr const char* ReadMeKey = "ReadMe";
constexpr const char* ShowIntroKey = "ShowIntro";
constexpr const char* ReminderKey = "Reminder";

// The message texts use "\r" for line breaks.
QString DisplayText(const std::string& text) {
  QString result = Q(text);
  // The pairs go first: replacing the single "\r" first would turn each "\r\n" into two line
  // breaks.
  result.replace("\r\n", "\n");
  result.replace('\r', '\n');
  return result;
}

// Copies the stamp's own date and clock fields without a time zone conversion; milliseconds are
// dropped.
TDateTime ToDateTime(const QDateTime& stamp) {
  const QDate date = stamp.date();
  const QTime time = stamp.time();
  return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

void AddBlank(TInfoRows& rows) { rows.emplace_back(std::string(), std::string()); }

}   // namespace

// ---- small helpers -------------------------------------------------------------

int DaysSince(TDateTime date) {
  // -1 means the age is unknown: a zero date (the default the settings readers pass for a missing
  // key), a value that is not finite, or a span too long for an int. A date ahead of the clock
  // counts as 0 days, and part days are cut off, so 2.9 days gives 2.
  if (date == 0 || !std::isfinite(date)) return -1;
  const double days = ShutdownNow() - date;
  if (!std::isfinite(days)) return -1;
  if (days <= 0) return 0;
  // Converting a double outside the range of int is undefined, so such spans leave before the
  // cast.
  if (days >= 2147483647.0) return -1;
  return int(std::trunc(days));
}

// Reads lines of the form "MemTotal: 8000 kB", as Linux gives them in its memory information file.
// The status returns as constructed, with Known not set here, when the file cannot be opened or
// holds no positive total.
TMemoryStatus ReadMemoryStatus(const std::string& fileName) {
  TMemoryStatus status;
  std::ifstream in(fileName);
  if (!in) return status;
  int64_t total = -1, available = -1, free = 0, buffers = 0, cached = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    int64_t value = 0;
    // Lines without a name followed by a number are skipped; the unit after the number is not
    // read.
    if (!(fields >> name >> value)) continue;
    if (name == "MemTotal:")
      total = value;
    else if (name == "MemAvailable:")
      available = value;
    else if (name == "MemFree:")
      free = value;
    else if (name == "Buffers:")
      buffers = value;
    else if (name == "Cached:")
      cached = value;
  }
  if (total <= 0) return status;
  // Older kernels report no MemAvailable, so free memory, buffers and cache together stand in for
  // it. The -1 start value is what tells a missing line from a reported 0.
  if (available < 0) available = free + buffers + cached;
  // Keeps the percentage below between 0 and 100 even if the figures do not fit together.
  available = std::clamp<int64_t>(available, 0, total);
  status.Known = true;
  status.TotalKB = total;
  // Half the total is added so the division rounds to the nearest percent: with 8000 total and
  // 3000 available it is (500000 + 4000) / 8000 = 63, for a true 62.5.
  status.LoadPercent = int(((total - available) * 100 + total / 2) / total);
  return status;
}

std::string GroupedNumber(int64_t value) {
  const bool negative = value < 0;
  // The sign is taken off in unsigned arithmetic because the lowest int64_t has no positive
  // counterpart and negating it directly would overflow.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  const std::string digits = std::to_string(magnitude);
  std::string result;
  const int count = int(digits.size());
  for (int i = 0; i < count; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. For 1234567 that
    // is before i = 1 (6 left) and i = 4 (3 left), giving "1,234,567"; the i > 0 test keeps 123456
    // from starting with a comma.
    if (i > 0 && (count - i) % 3 == 0) result += ',';
    result += digits[size_t(i)];
  }
  return negative ? "-" + result : result;
}

int64_t DatabaseFileSize(const std::string& databaseFile) {
  int64_t total = 0;
  // SQLite's write-ahead log is counted with the main file, since committed pages can still be
  // waiting there. The result is in bytes.
  for (const std::string& name : {databaseFile, databaseFile + "-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    // On an error file_size returns a huge value, so the error code must be tested first. A name
    // that is not there, such as a log that does not exist, adds nothing.
    if (!error) total += int64_t(size);
  }
  return total;
}

// The global flag decides first, so the answer can be true before a main database exists. With the
// flag off and no database it is false.
bool UsingSQLDatabase() {
  if (UseSQLDatabase) return true;
  TDatabase* database = ClientHost().MainDatabase();
  return database && database->IsSQLBased();
}

// ---- the pages' rows ------------------------------------------------------------

namespace {

std::string DateTimeOrEmpty(TDateTime value) { return value == 0 ? std::string() : DateTimeToText(value); }

// A missing setting, missing settings and a failed read all give 0, which DateTimeOrEmpty shows as
// empty text and DaysSince turns into -1.
TDateTime ReadAdminDate(const std::string& key) {
  if (!SystemSettings) return 0;
  try {
    return SystemSettings->ReadDateTime(AdminSection, key, 0);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string ReadAdminString(const std::string& key) {
  if (!SystemSettings) return {};
  try {
    return SystemSettings->ReadString(AdminSection, key, "");
  } catch (const std::exception&) {
    return {};
  }
}

// A profile file counts only when its name is more than blanks; an own-file source with no name
// shows as "Default", like the remaining sources.
std::string TabSettingsText() {
  if (LoginInfo.TabSource == tfPrivateMemo) return "Private";
  if (LoginInfo.TabSource == tfOwnFile && !TrimSpaces(LoginInfo.ProfileFile).empty())
    return ProperCasePath(LoginInfo.ProfileFile);
  return "Default";
}

std::string AccessLevelText() {
  TVeskPermission* permission = ClientHost().Permission();
  if (!permission) return {};
  // Empty rights are spelled out, so a group "Guests" without rights reads "Guests (View only,
  // cannot edit)".
  const std::string rights = permission->RightsText();
  return permission->GroupName() + " (" + (rights.empty() ? "View only, cannot edit" : rights) + ")";
}

// The name from the login wins; the people table is asked only when that is empty, and needs both
// the table and a user name. A null first or last name counts as empty, and the trim is there for
// the joining space it leaves over.
std::string FullUserName() {
  if (!LoginInfo.FullName.empty()) return LoginInfo.FullName;
  TTable* people = ClientHost().People();
  if (!people || LoginInfo.UserName.empty()) return {};
  const TValue first = GetPersonValue(*people, LoginInfo.UserName, fldFirstName);
  const TValue last = GetPersonValue(*people, LoginInfo.UserName, fldLastName);
  return TrimSpaces((first.IsNull() ? std::string() : first.AsString()) + " " +
                    (last.IsNull() ? std::string() : last.AsString()));
}

// A fact that cannot be had keeps its caption with an empty value, as with the program's date when
// the file is not found or the memory figures when the status is not Known, so the page keeps its
// layout.
TInfoRows GeneralRows() {
  TInfoRows rows;
  const QString program = QCoreApplication::applicationFilePath();
  const QFileInfo programFile(program);
  rows.emplace_back("Version:", AppInfo.Version);
  rows.emplace_back("Application Date:",
                    programFile.exists() ? DateTimeToText(ToDateTime(programFile.lastModified())) : std::string());
  rows.emplace_back("Application Path:", ProperCasePath(program.toStdString()));
  rows.emplace_back("System File:", ProperCasePath(SystemIniFile));
  AddBlank(rows);
  const TMemoryStatus memory = ReadMemoryStatus();
  rows.emplace_back("Memory Present:", memory.Known ? GroupedNumber(memory.TotalKB) + " KB" : std::string());
  rows.emplace_back("Memory in Use:", memory.Known ? std::to_string(memory.LoadPercent) + " %" : std::string());
  AddBlank(rows);
  rows.emplace_back("User ID:", LoginInfo.UserName);
  rows.emplace_back("User Name:", FullUserName());
  rows.emplace_back("Access Level:", AccessLevelText());
  rows.emplace_back("Network ID:", GetNetUserName());
  rows.emplace_back("Tab Settings:", TabSettingsText());
  return rows;
}

// Adds one server fact: every row's first column, split into lines; the
// first line carries the caption. A query the server refuses adds nothing.
void AddServerFact(TInfoRows& rows, TDatabase& database, const std::string& caption, const std::string& expression) {
  // Lines are gathered here and joined to the page only after the whole result was read, so an
  // error halfway through also leaves no partial fact behind.
  TInfoRows fact;
  try {
    TQuery query(&database);
    // The expression is pasted into the statement as it stands, so it has to be fixed text from
    // the code, as the calls in DatabaseRows pass. It may bring its own source: "banner from
    // v$version" becomes "select banner from v$version".
    query.SetSQL("select " + expression);
    query.Open();
    for (; !query.Eof(); query.Next()) {
      QString text = Q(query.Fields(0).AsString());
      text.remove('\t');
      // With the "\r" gone, a "\r\n" text splits cleanly at "\n". A version text of three lines
      // thus becomes one row with the caption and two with an empty one.
      text.remove('\r');
      for (const QString& line : text.split('\n'))
        fact.emplace_back(fact.empty() ? caption : std::string(), line.toStdString());
    }
  } catch (const std::exception& error) {
    WriteTrace("System Information", caption + " " + error.what());
    return;
  }
  rows.insert(rows.end(), fact.begin(), fact.end());
}

// Builds one of two pages after the common engine rows: for a server its type and the facts it
// reports about itself, for the SQLite file its folder and size.
TInfoRows DatabaseRows() {
  TInfoRows rows;
  TDatabase* database = ClientHost().MainDatabase();
  // This is not simply the opposite of UsingSQLDatabase(): with no main database and the flag off
  // both are false, and the page then ends in the SQLite rows built from DatabaseDir.
  const bool embedded = database && !database->IsSQLBased() && !UseSQLDatabase;
  std::string controlPath = NetworkControlDir;
  // Without a configured control directory, the embedded database's registry file is shown in its
  // place; on a server the value stays empty.
  if (controlPath.empty() && embedded) controlPath = ProperCasePath(database->RegistryFileName());
  rows.emplace_back("Network File Path:", controlPath);
  try {
    // Read only while still unknown. A failure is traced rather than passed on, so the rest of the
    // page still fills and the version row stays empty.
    if (!EngineVersionKnown()) {
      if (embedded)
        ReadEngineVersion(*database);
      else
        ReadEngineVersion();
    }
  } catch (const std::exception& error) {
    WriteTrace("System Information", std::string("Engine version: ") + error.what());
  }
  rows.emplace_back("Engine Version:", EngineVersionKnown() ? std::to_string(EngineVersion()) + "." +
                                                                  std::to_string(EngineInterfaceLevel())
                                                            : std::string());
  rows.emplace_back("Private Directory:", ProperCasePath(TempDir));
  AddBlank(rows);
  if (UsingSQLDatabase()) {
    rows.emplace_back("Type:", ServerKind < DriverNames.size() ? DriverNames[ServerKind] : std::string());
    // The facts need queries, so without an open connection only the type is shown.
    if (database && database->Connected()) {
      // The @@ variables belong to Transact-SQL and mean nothing to Oracle, which answers from
      // v$version instead.
      if (ServerKind == skOracle) {
        AddServerFact(rows, *database, "Version:", "banner from v$version");
      } else {
        AddServerFact(rows, *database, "Server Name:", "@@servername");
        // The server counts every attempted connection here, successful or not, since it started,
        // which is why the caption speaks of attempts and not of users.
        AddServerFact(rows, *database, "Login Attempts:", "@@CONNECTIONS");
        AddServerFact(rows, *database, "Max Connections:", "@@MAX_CONNECTIONS");
        AddServerFact(rows, *database, "Version:", "@@version");
      }
    }
    return rows;
  }
  rows.emplace_back("Type:", "SQLite Database");
  const std::string folder = database ? database->Directory() : DatabaseDir;
  const std::string file = database ? database->FileName() : DatabaseDir + "/" + DatabaseFileName;
  rows.emplace_back("Database Path:", ProperCasePath(folder));
  // Half a kilobyte is added to round to the nearest: 1536 bytes give 2048 / 1024 = 2, while 1535
  // give 2047 / 1024 = 1.
  const int64_t kilobytes = (DatabaseFileSize(file) + 512) / 1024;
  rows.emplace_back("Database Size:", GroupedNumber(kilobytes) + " KB");
  AddBlank(rows);
  return rows;
}

// The count comes first, then the column headings as an ordinary row of the grid, a row of dashes,
// and one row per user. Without a log table the list is empty and the count is 0.
TInfoRows ActiveUserRows() {
  TStringList users;
  if (TTable* log = ClientHost().TabLog()) ListActiveUsers(*log, users);
  TInfoRows rows;
  rows.emplace_back("Connected Users:", std::to_string(users.Count()));
  AddBlank(rows);
  rows.emplace_back("User ID:", "Network ID:");
  rows.emplace_back("-", "-");
  for (int i = 0; i < users.Count(); ++i) {
    // Each entry is read as "user=network". An entry without "=" leaves the second column empty,
    // since value() returns an empty string past the end; text after a second "=" is not shown.
    const QStringList parts = Q(users[i]).split('=');
    rows.emplace_back(parts.value(0).toStdString(), parts.value(1).toStdString());
  }
  return rows;
}

TInfoRows MaintenanceRows() {
  TInfoRows rows;
  TShutdownSchedule schedule;
  if (!UsingSQLDatabase()) {
    rows.emplace_back("Backup Path:", ReadAdminString("BackupPath"));
    // Adds three rows: the date, its age in words and a blank. With "Backup", an age of 3 gives
    // "Backup is 3 day(s) old" and -1 gives "No Backup has been completed".
    const auto addAge = [&rows](const std::string& caption, const std::string& what, TDateTime date) {
      rows.emplace_back(caption, DateTimeOrEmpty(date));
      const int days = DaysSince(date);
      rows.emplace_back(std::string(), days == -1 ? "No " + what + " has been completed"
                                                  : what + " is " + std::to_string(days) + " day(s) old");
      AddBlank(rows);
    };
    addAge("Last Backup:", "Backup", ReadAdminDate("LastBackup"));
    addAge("Last Compact:", "Compact", ReadAdminDate("LastCompact"));
  }
  if (SystemSettings) {
    try {
      ReadShutdownSchedule(schedule, *SystemSettings, AdminSection);
    } catch (const std::exception& error) {
      WriteTrace("System Information", std::string("Shutdown schedule: ") + error.what());
      // The read may have filled some fields before it failed, so the schedule goes back to its
      // defaults instead of showing half-read values.
      schedule = TShutdownSchedule();
    }
  }
  // Without settings, or after a failed read, the schedule still has its default values here, and
  // they decide which set of rows appears. Unlike the backup rows, these are shown for server
  // databases too.
  if (schedule.Active) {
    rows.emplace_back("Shutdown Day:", DayName(schedule.DisableDay));
    rows.emplace_back("Shutdown Time:", HourMinuteText(schedule.DisableHour, schedule.DisableMin) + "  to  " +
                                            HourMinuteText(schedule.EnableHour, schedule.EnableMin));
    rows.emplace_back("Shutdown Duration:", ShutdownDurationText(schedule));
  } else {
    rows.emplace_back("Shutdown Day:", "Disabled");
    rows.emplace_back("Shutdown Time:", "Disabled");
    rows.emplace_back("Shutdown Duration:", "Disabled");
  }
  AddBlank(rows);
  return rows;
}

}   // namespace

TInfoRows SystemInformationRows(TInfoPage page) {
  if (SystemSettings) SystemSettings->UpdateFile();
  switch (page) {
    case ipGeneral:
      return GeneralRows();
    case ipDatabase:
      return DatabaseRows();
    case ipActiveUsers:
      return ActiveUserRows();
    case ipMaintenance:
      return MaintenanceRows();
  }
  return {};
}

// ---- System Information ------------------------------------------------------

namespace {

// Creates a button, places it at the end of the layout and gives it the object name by which it
// can be found. The dialogs below all build their buttons through it.
QPushButton* AddButton(QWidget* parent, QBoxLayout* layout, const QString& caption, const char* name) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // In a QDialog push buttons are auto-default, so Enter would press whichever has the focus.
  // Turned off here, it leaves Enter to the button a dialog marks with setDefault.
  button->setAutoDefault(false);
  layout->addWidget(button);
  return button;
}

}   // namespace

TAboutInfoForm::TAboutInfoForm(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutInfoForm");
  setWindowTitle("System Information");
  setMinimumSize(545, 415);
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  FPages->setObjectName("PageControl");
  layout->addWidget(FPages, 1);
  // Created without a parent: it gets its first owner when PageChanged(0), at the end of the
  // constructor, puts it into the first page's layout.
  FGrid = new TInfoGrid;
  FGrid->setObjectName("InfoGrid");

  // The order of both lists must follow the values of TInfoPage, because Page() casts the tab
  // index to that type and the loop compares i with its members.
  const char* captions[] = {" General ", " Database ", " Active Users", " Maintenance "};
  const char* names[] = {"GeneralPage", "DatabasePage", "UsersPage", "MaintenancePage"};
  for (int i = 0; i < 4; ++i) {
    auto* page = new QWidget;
    page->setObjectName(names[i]);
    auto* row = new QHBoxLayout(page);
    auto* gridHost = new QWidget(page);
    auto* gridLayout = new QVBoxLayout(gridHost);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(gridHost, 1);
    FGridHosts.push_back(gridHost);
    if (i == ipActiveUsers || i == ipMaintenance) {
      auto* side = new QVBoxLayout;
      row->addLayout(side);
      auto* refresh = AddButton(page, side, "Refresh", i == ipActiveUsers ? "UsersRefreshBtn" : "MaintRefreshBtn");
      connect(refresh, &QPushButton::clicked, this, [this] { RefreshPage(); });
      if (i == ipActiveUsers) {
        auto* people = AddButton(page, side, "People", "PeopleBtn");
        connect(people, &QPushButton::clicked, this, [this] {
          // The dialog only records the wish and closes; ShowSystemInformation opens the window
          // once the modal loop has ended.
          FPeopleRequested = true;
          done(mrCancel);
        });
      } else {
        FDBUtilityBtn = AddButton(page, side, " DB Utility", "DBUtilityBtn");
        FDBUtilityBtn->setToolTip("Opens the Database Utility");
        FCompactBtn = AddButton(page, side, "Compact", "CompactBtn");
        FCompactBtn->setToolTip("Opens the Database Utility to compact and repair the database");
        FShutdownBtn = AddButton(page, side, "Shutdown", "ShutdownBtn");
        FShutdownBtn->setToolTip("Opens the Database Utility at the shutdown schedule");
        connect(FDBUtilityBtn, &QPushButton::clicked, this, [this] { StartUtility(1); });
        connect(FCompactBtn, &QPushButton::clicked, this, [this] { StartUtility(2); });
        connect(FShutdownBtn, &QPushButton::clicked, this, [this] { StartUtility(3); });
      }
      side->addStretch(1);
    }
    FPages->addTab(page, captions[i]);
  }
  TVeskPermission* permission = ClientHost().Permission();
  const bool mayMaintain = permission && permission->Level() > 0;
  // The three pointers are set while the loop above builds the Maintenance page, so this has to
  // come after it. Without a permission object the buttons are disabled, as at level 0.
  for (auto* button : {FDBUtilityBtn, FCompactBtn, FShutdownBtn}) button->setEnabled(mayMaintain);

  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  auto* readme = AddButton(this, buttons, " Show Readme", "ReadmeBtn");
  buttons->addStretch(1);
  auto* ok = AddButton(this, buttons, "OK", "OKBtn");
  ok->setDefault(true);
  auto* help = AddButton(this, buttons, "Help", "HelpBtn");
  connect(readme, &QPushButton::clicked, this, [] { ShowReadme(false); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  BindHelpButton(*help, [this] { ClientHost().ShowHelp(PageHelpContext(Page())); });

  // Connected only after the tabs are in, because adding the first tab already emits
  // currentChanged. The first fill is the explicit PageChanged(0) below, once everything else is
  // built.
  connect(FPages, &QTabWidget::currentChanged, this, &TAboutInfoForm::PageChanged);
  resize(545, 415);
  PageChanged(0);
}

TAboutInfoForm::~TAboutInfoForm() = default;

int TAboutInfoForm::PageHelpContext(TInfoPage page) {
  switch (page) {
    case ipGeneral:
      return 43;
    case ipDatabase:
      return 42;
    case ipActiveUsers:
      return 40;
    case ipMaintenance:
      return 418;
  }
  return 0;
}

void TAboutInfoForm::ShowPage(TInfoPage page) {
  // Selecting the tab that is already current emits no signal and would leave old rows in the
  // grid, so that case refreshes directly.
  if (FPages->currentIndex() == int(page))
    RefreshPage();
  else
    FPages->setCurrentIndex(int(page));
}

// A tab widget without a current page reports -1; the clamp turns that into the first page, so the
// cast yields one of the four.
TInfoPage TAboutInfoForm::Page() const { return TInfoPage(std::clamp(FPages->currentIndex(), 0, 3)); }

// Moves the single grid to the page just shown and fills it. The index check also covers -1, which
// Qt sends when no page is current.
void TAboutInfoForm::PageChanged(int index) {
  if (index < 0 || index >= int(FGridHosts.size())) return;
  // Adding the grid to another layout takes it out of the previous page and makes the new host its
  // parent. A change of parent hides a widget, hence the show() that follows.
  FGridHosts[size_t(index)]->layout()->addWidget(FGrid);
  FGrid->show();
  RefreshPage();
}

void TAboutInfoForm::RefreshPage() {
  // Lives until the end of the call and so spans the gathering of the rows, which may run queries
  // against a server.
  THourglass hourglass;
  FillGrid(SystemInformationRows(Page()));
}

void TAboutInfoForm::FillGrid(const TInfoRows& rows) {
  FGrid->ClearLines();
  for (const auto& [caption, value] : rows) FGrid->AddLine(Q(caption), Q(value));
  FGrid->SizeColumns(false);
}

void TAboutInfoForm::StartUtility(int page) {
  if (!StartDatabaseUtility(page))
    ShowMsgBox("Database Utility", "The Database Utility could not be started.\r\rProgram: " + DatabaseUtilityProgram,
               mtError, 0, mbOK);
}

// The People window opens only after ExecModal has returned, so it never has to compete with the
// modal dialog for input.
void ShowSystemInformation() {
  TAboutInfoForm form;
  ExecModal(form);
  if (form.PeopleRequested()) ClientHost().OpenLookupWindow(tblPeople, nullptr, std::string());
}

// ---- About -----------------------------------------------------------------------

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  auto* layout = new QVBoxLayout(this);
  // The panel is borrowed, not owned. It moves into this box while it is open, and ReturnPanel
  // puts it back.
  FPanel = ClientHost().InfoPanel();
  if (FPanel) {
    // Parent, geometry, flags and visibility must be noted before addWidget, which changes the
    // parent and with it the others.
    FPanelParent = FPanel->parentWidget();
    FPanelGeometry = FPanel->geometry();
    FPanelFlags = FPanel->windowFlags();
    FPanelVisible = FPanel->isVisible();
    layout->addWidget(FPanel);
    FPanel->show();
    for (auto* label : FPanel->findChildren<QLabel*>()) {
      if (QMovie* movie = label->movie()) {
        // Whether each animation was already running is kept beside it, so that ReturnPanel stops
        // only those started here.
        FMovies.emplace_back(movie, movie->state() == QMovie::Running);
        if (movie->state() != QMovie::Running) movie->start();
      }
    }
  } else {
    auto* name = new QLabel(Q(AppInfo.Product.empty() ? AppTitle : AppInfo.Product) + "\n" + Q(AppInfo.Version), this);
    name->setObjectName("ProgramLabel");
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name, 1);
  }
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  buttons->addStretch(1);
  auto* close = AddButton(this, buttons, "Close", "CloseBtn");
  close->setDefault(true);
  auto* more = AddButton(this, buttons, "More Info...", "MoreInfoBtn");
  auto* contact = AddButton(this, buttons, "Contact Us...", "ContactBtn");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(more, &QPushButton::clicked, this, [this] {
    FMoreInfo = true;
    accept();
  });
  BindHelpButton(*contact, [] { ClientHost().ShowHelp(659); });   // its page is in the help
  if (FPanel) {
    // A panel that was never laid out may have no height yet, so its size hint is used. The extra
    // 30 leaves room around the button row: a panel of 300 with a button of 25 gives a box 355
    // high.
    const int height = FPanelGeometry.height() > 0 ? FPanelGeometry.height() : FPanel->sizeHint().height();
    resize(std::max(FPanelGeometry.width(), sizeHint().width()), height + close->sizeHint().height() + 30);
  }
}

// Covers a box destroyed without passing through done(): the panel is a child of the box by then
// and would be deleted with it.
TAboutBox::~TAboutBox() { ReturnPanel(); }

// accept() and reject() both end here, so each button that closes the box gives the panel back
// before the dialog finishes.
void TAboutBox::done(int result) {
  ReturnPanel();
  QDialog::done(result);
}

// A null activeWindow() means the focus went to another program, and the box then stays open. The
// closing is queued, so the box is not closed in the middle of handling its own event.
bool TAboutBox::event(QEvent* event) {
  // A box that loses the focus to another window of the program closes.
  if (event->type() == QEvent::WindowDeactivate && isVisible() && QApplication::activeWindow() &&
      QApplication::activeWindow() != this)
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The box may have been closed in another way before the queued call runs; a second
          // reject() would end the dialog again.
          if (isVisible()) reject();
        },
        Qt::QueuedConnection);
  return QDialog::event(event);
}

// Runs from both done() and the destructor, so it must bear a second call: the list of movies is
// emptied and FPanel cleared, and the second call finds nothing to do.
void TAboutBox::ReturnPanel() {
  for (auto& [movie, wasRunning] : FMovies)
    if (movie && !wasRunning) movie->stop();
  FMovies.clear();
  if (!FPanel) return;
  QWidget* panel = FPanel;
  FPanel = nullptr;
  if (layout()) layout()->removeWidget(panel);
  // This step comes before the next two because setParent hides the widget and moves it to the new
  // parent's corner; geometry and visibility set earlier would be lost.
  panel->setParent(FPanelParent, FPanelFlags);
  panel->setGeometry(FPanelGeometry);
  panel->setVisible(FPanelVisible);
}

void ShowAboutBox() {
  bool moreInfo = false;
  {
    // The inner block destroys the box, with the panel back in its place, before System
    // Information opens; only the flag outlives it.
    TAboutBox box;
    ExecModal(box);
    moreInfo = box.MoreInfoRequested();
  }
  if (moreInfo) ShowSystemInformation();
}

// ---- Read Me ----------------------------------------------------------------------

namespace {

// Stored numbers below zero count as 0, meaning no version, so the comparisons work on values from
// 0 up.
int ReadVersion(int value) { return value < 0 ? 0 : value; }

// Missing settings or a failed read give 0. A dismissed number is at least 0 too, so at startup
// ShowReadme then finds nothing newer and stays quiet.
int CurrentReadMeVersion() {
  if (!SystemSettings) return 0;
  try {
    SystemSettings->UpdateFile();
    return ReadVersion(SystemSettings->ReadInteger(SettingsSection, ReadMeKey, 0));
  } catch (const std::exception& error) {
    WriteTrace("Read Me", error.what());
    return 0;
  }
}

}   // namespace

TReadmeForm::TReadmeForm(bool startup, int currentVersion, int dismissedVersion, QWidget* parent)
    : QDialog(parent), FStartup(startup), FCurrentVersion(currentVersion) {
  setObjectName("ReadmeForm");
  setWindowTitle(AppInfo.Product.empty() ? QString("Read Me") : Q(AppInfo.Product) + " Read Me");
  resize(600, 400);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  FShowAgain = new QCheckBox("Show this window again at startup", this);
  FShowAgain->setObjectName("ShowAgainCheck");
  // Ticked as long as the current version has not been dismissed: with current 5 and dismissed 3
  // it starts ticked, with dismissed 5 it does not.
  FShowAgain->setChecked(dismissedVersion < currentVersion);
  // The clicked signal comes from the user and not from the setChecked call above, so the flag
  // marks a real choice and not the starting state.
  connect(FShowAgain, &QCheckBox::clicked, this, [this] { FBoxClicked = true; });
  top->addWidget(FShowAgain);
  top->addStretch(1);
  auto* print = AddButton(this, top, "Print", "PrintBtn");
  auto* close = AddButton(this, top, "Close", "CloseBtn");
  // The buttons sit 10 pixels from the top, "Close" 20 from the right edge,
  // "Print" 110 pixels left of it.
  for (auto* button : {print, close}) button->setFixedSize(100, 27);
  top->setSpacing(10);
  layout->setContentsMargins(10, 10, 20, 10);
  connect(print, &QPushButton::clicked, this, &TReadmeForm::PrintPage);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  FViewer = new QTextBrowser(this);
  FViewer->setObjectName("Viewer");
  FViewer->setOpenExternalLinks(true);
  // Relative names in the page, such as its images, are looked up in this folder.
  FViewer->setSearchPaths({Q(ServerDir)});
  layout->addWidget(FViewer, 1);
}

bool TReadmeForm::LoadPage(const std::string& fileName, std::string& error) {
  QFile file(Q(fileName));
  // The file is opened only to find out whether it can be read and to get the reason if not, since
  // setSource returns no result. The viewer then loads it on its own.
  if (!file.open(QIODevice::ReadOnly)) {
    error = "Cannot open " + fileName + ": " + file.errorString().toStdString();
    return false;
  }
  file.close();
  // Naming the type makes the viewer treat the page as HTML whatever the file's extension is.
  FViewer->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()), QTextDocument::HtmlResource);
  return true;
}

// Ticked stores 0, which is below any real version, so the window comes back at startup. Unticked
// stores the current number: after 5 is stored, the window stays away until the settings reach 6.
int TReadmeForm::StoredVersion() const { return FShowAgain->isChecked() ? 0 : FCurrentVersion; }

void TReadmeForm::PrintPage() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setPrintRange(QAbstractPrintDialog::AllPages);
  if (ExecModal(dialog) == mrOk) FViewer->document()->print(&printer);
}

std::string ReadMePath() {
  const QDir folder(Q(ServerDir));
  if (folder.exists(ReadMeFileName)) return folder.filePath(ReadMeFileName).toStdString();
  // File names may be case-sensitive, so a file that differs only in case is accepted when the
  // exact name is not there. If neither exists the exact path is returned, and LoadPage reports it
  // as the file that cannot be opened.
  for (const QString& name : folder.entryList(QDir::Files))
    if (name.compare(ReadMeFileName, Qt::CaseInsensitive) == 0) return folder.filePath(name).toStdString();
  return folder.filePath(ReadMeFileName).toStdString();
}

// Returns true only if the window was shown. The version check applies at startup alone; opened
// from a button, the page appears even when it was dismissed.
bool ShowReadme(bool startup) {
  const int current = CurrentReadMeVersion();
  const int dismissed =
      AppInfo.Registry ? ReadVersion(AppInfo.Registry->ReadInteger(SettingsSection, ReadMeKey, 0)) : 0;
  if (startup && dismissed >= current) return false;
  TReadmeForm form(startup, current, dismissed);
  std::string error;
  if (!form.LoadPage(ReadMePath(), error)) {
    WriteTrace("Read Me", error);
    ShowMsgBox("Cannot load readme", error, mtError, 0, mbOK);
    return false;
  }
  ExecModal(form);
  // The choice goes to the registry and not to SystemSettings, whose value under the same key is
  // the current version that the choice is compared with.
  if (form.StoreChoice() && AppInfo.Registry) {
    AppInfo.Registry->WriteInteger(SettingsSection, ReadMeKey, form.StoredVersion());
    AppInfo.Registry->UpdateFile();
  }
  return true;
}

// ---- Welcome ----------------------------------------------------------------------

namespace {

// The welcome window deletes itself on closing. QPointer becomes null when that happens, which
// tells ShowIntro to create a new one instead of using a dead pointer.
QPointer<TIntroForm>& IntroInstance() {
  static QPointer<TIntroForm> instance;
  return instance;
}

QString WelcomeText() {
  const QString product = Q(AppInfo.Product.empty() ? AppTitle : AppInfo.Product);
  // The product name is placed inside markup, so characters such as "&" or "<" in it must be
  // escaped to show as text.
  return "<h3>Welcome to " + product.toHtmlEscaped() +
         "!</h3>"
         "<p><b>Your first work request.</b> Click \"New Work Request\", give the request a title and describe "
         "the work. Where a field offers a list, you may type a new value: you will be asked whether to add it "
         "to the list, so lookup values grow as you work.</p>"
         "<p><b>People.</b> Click \"Register People\" to add the people who use the system. Choose user names "
         "that are easy to recognise, such as first names or initials: they appear in lists, mails and the "
         "change history.</p>"
         "<p><b>Learning more.</b> Rest the mouse on a button or a field to see what it does; the status bar "
         "describes each menu item as you move over it. Where a help file is installed, \"View Help\" opens "
         "it.</p>";
}

}   // namespace

// The window is wanted unless a stored value says otherwise; without a registry the answer is also
// true.
bool IntroWanted() { return AppInfo.Registry ? AppInfo.Registry->ReadBool(SettingsSection, ShowIntroKey, true) : true; }

TIntroForm::TIntroForm(QWidget* parent) : QDialog(parent) {
  setObjectName("IntroForm");
  setWindowTitle("Pelmora Kestro Welcome!");
  // Closing frees the object, so the form has to be created with new, as ShowIntro does, and not
  // on the stack.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(520, 380);
  auto* layout = new QHBoxLayout(this);
  auto* shortcuts = new QVBoxLayout;
  layout->addLayout(shortcuts);
  auto* newRequest = AddButton(this, shortcuts, "New Work Request", "NewRequestBtn");
  auto* people = AddButton(this, shortcuts, "Register People", "RegisterPeopleBtn");
  auto* help = AddButton(this, shortcuts, "View Help", "ViewHelpBtn");
  shortcuts->addStretch(1);
  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  auto* text = new QTextBrowser(this);
  text->setObjectName("WelcomeText");
  text->setReadOnly(true);
  text->setHtml(WelcomeText());
  right->addWidget(text, 1);
  auto* bottom = new QHBoxLayout;
  right->addLayout(bottom);
  auto* showAtStartup = new QCheckBox("Show this window at startup", this);
  showAtStartup->setObjectName("ShowIntroCheck");
  showAtStartup->setChecked(IntroWanted());
  bottom->addWidget(showAtStartup);
  bottom->addStretch(1);
  auto* close = AddButton(this, bottom, "Close", "CloseBtn");

  connect(newRequest, &QPushButton::clicked, this, [this, newRequest] {
    // Giving up the top position comes first in each shortcut, since the window about to open
    // would otherwise lie under this one.
    LeaveTop();
    ClientHost().OpenWorkRequest(newRequest, "-1", true);
  });
  connect(people, &QPushButton::clicked, this, [this, people] {
    LeaveTop();
    ClientHost().OpenLookupWindow(tblPeople, people, std::string());
  });
  // Offered only where help is installed: without it the button is greyed,
  // as every help command is, and nobody meets the set-up message.
  BindHelpButton(*help, [this] {
    LeaveTop();
    ClientHost().ShowHelp(HelpContentsContext);
  });
  // The choice is stored at each click and does not wait for the window to close. Setting the
  // starting state above writes nothing, because setChecked does not emit clicked.
  connect(showAtStartup, &QCheckBox::clicked, this, [](bool checked) {
    if (!AppInfo.Registry) return;
    AppInfo.Registry->WriteBool(SettingsSection, ShowIntroKey, checked);
    AppInfo.Registry->UpdateFile();
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void TIntroForm::LeaveTop() {
  if (!(windowFlags() & Qt::WindowStaysOnTopHint)) return;
  // Changing a window flag hides a visible window in Qt, so its state is noted first and it is
  // shown again afterwards. The early return spares a window that is not on top this flicker.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  if (shown) show();
}

// Keeps a single welcome window: a second call brings the existing one back to the top instead of
// making another.
TIntroForm* ShowIntro(QWidget* owner) {
  QPointer<TIntroForm>& instance = IntroInstance();
  if (!instance) {
    instance = new TIntroForm(owner);
    // A tool window of its owner, not a modal dialog.
    instance->setWindowModality(Qt::NonModal);
  }
  TIntroForm* form = instance;
  // Setting the flag hides a visible form, so one that had left the top is also centred again
  // below. A form still on top keeps the place the user gave it.
  if (!(form->windowFlags() & Qt::WindowStaysOnTopHint)) form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (!form->isVisible()) {
    // Centres over the owner, or on the screen when there is no owner with a valid frame.
    QRect area = owner ? owner->frameGeometry() : QRect();
    if (!area.isValid()) {
      QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
      if (screen) area = screen->availableGeometry();
    }
    QPoint topLeft = area.center() - QPoint(form->width() / 2, form->height() / 2);
    // Keeps the title bar reachable: over an owner centred at x = 100, a form 520 wide would start
    // at -160 and is moved to 0.
    form->move(std::max(0, topLeft.x()), std::max(0, topLeft.y()));
  }
  form->show();
  form->raise();
  return form;
}

// ---- Backup reminder ---------------------------------------------------------

const std::vector<std::string> ReminderChoices = {"Never!",       "Every Day",    "After 2 Days",
                                                  "After 3 Days", "After 4 Days", "After 5 Days"};

// The value is a position in ReminderChoices and at the same time the number of days: 0 is never,
// 1 every day, 5 after five days. Adding or moving a choice must keep the two in step. A missing
// entry counts as 1; no registry or a failed read gives 0, so no reminder.
int BackupReminderInterval() {
  if (!AppInfo.Registry) return 0;
  try {
    const int interval = AppInfo.Registry->ReadInteger(AdminSection, ReminderKey, 1);
    // With six choices 0 to 5 are valid. A stored 9 is traced and read as 1, so the result can be
    // used as a combo box index unchecked.
    if (interval < 0 || interval >= int(ReminderChoices.size())) {
      WriteTrace("Backup Reminder", "Reminder " + std::to_string(interval) + " is no interval: Every Day used");
      return 1;
    }
    return interval;
  } catch (const std::exception&) {
    return 0;
  }
}

// The settings are refreshed first so that a backup recorded by another program counts. Every
// failure gives -1, the same as no backup at all.
int BackupAge() {
  if (!SystemSettings) return -1;
  try {
    SystemSettings->UpdateFile();
    return DaysSince(SystemSettings->ReadDateTime(AdminSection, "LastBackup", 0));
  } catch (const std::exception&) {
    return -1;
  }
}

bool BackupReminderDue() {
  if (UsingSQLDatabase() || !AppInfo.Registry || !SystemSettings) return false;
  const int interval = BackupReminderInterval();
  if (interval == 0) return false;
  const int age = BackupAge();
  // An unknown age counts as due. With an interval of 3, an age of 2 stays quiet and 3 reminds.
  return age == -1 || age >= interval;
}

QString TBackReminder::AgeText(int age) {
  if (age == -1) return "The last backup date cannot be determined.";
  return "Backup is " + QString::number(age) + " day(s) old.";
}

TBackReminder::TBackReminder(int age, QWidget* parent) : QDialog(parent) {
  setObjectName("BackReminder");
  setWindowTitle("Backup Reminder!");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setProperty("HelpContext", 667);
  auto* layout = new QVBoxLayout(this);
  auto* ageLabel = new QLabel(AgeText(age), this);
  ageLabel->setObjectName("AgeLabel");
  QFont bold = ageLabel->font();
  bold.setBold(true);
  ageLabel->setFont(bold);
  ageLabel->setStyleSheet("color: #800000;");
  layout->addWidget(ageLabel);
  auto* question = new QLabel("Would you like to backup the database now?", this);
  question->setObjectName("QuestionLabel");
  layout->addWidget(question);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  auto* caption = new QLabel("Remind Me to Backup:", this);
  row->addWidget(caption);
  FInterval = new QComboBox(this);
  FInterval->setObjectName("IntervalCombo");
  // The entries are added in list order, so the index selected here and written by StoreInterval
  // is the interval itself.
  for (const auto& choice : ReminderChoices) FInterval->addItem(Q(choice));
  FInterval->setCurrentIndex(BackupReminderInterval());
  caption->setBuddy(FInterval);
  row->addWidget(FInterval);
  row->addStretch(1);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  buttons->addStretch(1);
  auto* backup = AddButton(this, buttons, "Backup", "BackupBtn");
  backup->setDefault(true);
  auto* ok = AddButton(this, buttons, "OK", "OKBtn");
  auto* cancel = AddButton(this, buttons, "Cancel", "CancelBtn");
  connect(backup, &QPushButton::clicked, this, [this] {
    // Both Backup and OK store the interval; Cancel leaves the old one. The result mrYes is what
    // makes ShowBackupReminder start the utility.
    StoreInterval();
    done(mrYes);
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    StoreInterval();
    done(mrOk);
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TBackReminder::StoreInterval() {
  if (!AppInfo.Registry) return;
  const int index = FInterval->currentIndex();
  // A combo box with nothing selected reports -1, which must not reach the registry.
  if (index < 0 || index >= int(ReminderChoices.size())) return;
  AppInfo.Registry->WriteInteger(AdminSection, ReminderKey, index);
  AppInfo.Registry->UpdateFile();
}

int ShowBackupReminder() {
  TBackReminder reminder(BackupAge());
  const int result = ExecModal(reminder);
  // The utility starts only after the reminder has closed. The result stays mrYes even if the
  // start fails, so it tells the caller what was answered and not whether a backup began.
  if (result == mrYes && !StartDatabaseUtility(1))
    ShowMsgBox("Database Utility", "The Database Utility could not be started.\r\rProgram: " + DatabaseUtilityProgram,
               mtError, 0, mbOK);
  return result;
}

// True means the reminder was shown, whatever the answer was.
bool CheckBackupReminder() {
  if (!BackupReminderDue()) return false;
  ShowBackupReminder();
  return true;
}

// ---- install prompts -----------------------------------------------------------

TDBInstallForm::TDBInstallForm(QWidget* parent) : QDialog(parent) {
  setObjectName("DBInstallForm");
  setWindowTitle("Install Client");
  resize(420, 240);
  auto* layout = new QVBoxLayout(this);
  FTitle = new QLabel("Install Kestro Client", this);
  FTitle->setObjectName("TitleLabel");
  QFont bold = FTitle->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  FTitle->setFont(bold);
  layout->addWidget(FTitle);
  FMessage = new QLabel(this);
  FMessage->setObjectName("MessageLabel");
  FMessage->setWordWrap(true);
  FMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(FMessage, 1);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  buttons->addStretch(1);
  // The button reads "OK" but its object name is "CancelBtn", which is the name to use when
  // looking it up.
  auto* ok = AddButton(this, buttons, "OK", "CancelBtn");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TDBInstallForm::SetTitle(const QString& title) { FTitle->setText(title); }
void TDBInstallForm::SetMessage(const QString& message) { FMessage->setText(message); }

// For a kind beyond the table the plain word "SQL" is used, so the texts built from it still read
// as sentences.
std::string SQLServerName() { return ServerKind < ServerDisplayNames.size() ? ServerDisplayNames[ServerKind] : "SQL"; }

std::string SQLClientRequiredText() {
  const std::string server = SQLServerName();
  return "The " + server +
         " client software must be installed before you can run Kestro.\r\rYou must install the SQL client "
         "software provided by the vender that matches or is compatible with the version of your " +
         server + " server.";
}

void ShowSQLClientRequired() {
  // Traced before the dialog opens, so the cause is on record while the message is still waiting
  // for an answer.
  WriteTrace("Install Client", SQLServerName() + " client software (ODBC driver) missing");
  TDBInstallForm form;
  form.SetTitle(Q(SQLServerName()) + " Client Software Required");
  // The text separates its paragraphs with "\r\r", which DisplayText turns into the line breaks
  // the label shows.
  form.SetMessage(DisplayText(SQLClientRequiredText()));
  ExecModal(form);
}
