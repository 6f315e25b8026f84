/*
 * Fills a tabbed window from two settings files, the extension's own and the one in the Kestro
 * directory, and writes the edited values back. The files are read on the first show, not in the
 * constructor, and again after each successful save. FRemembered is a snapshot of the fields right
 * after loading, so the Apply button reflects edits made since then, not corrections made while
 * loading. The enabled state of the mail field carries a decision from LoadSettings to
 * ApplySettings: a disabled field is neither checked nor written. Two free functions supply the
 * checks made before the window opens and the default directory.
 */
#include "control/WebControl.h"

#include "control/VeskMsgControl.h"
#include "data/MailText.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "data/MsgBox.h"
#include "data/VeskUtil.h"
#include "engine/Types.h"
#include "platform/QtText.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const char* const secSettings = "Settings";
const char* const secTrace = "Trace";
const char* const secMail = "Mail";
const char* const keyServerPath = "ServerPath";
const char* const keyWebPath = "WebPath";
const char* const keyUseSampleDB = "UseSampleDB";
const char* const keyContextLife = "ContextLife";
const char* const keyLevel = "Level";
const char* const keySMTPServer = "SMTPServer";
const char* const SystemIniTitle = "KestroSys.ini";

// The trace list: position = [Trace] Level + 1.
const char* const TraceLevels[] = {"No Tracing", "Trace Errors Only", "Trace Calls", "Trace Verbose"};
// Must equal the number of entries in TraceLevels: LoadSettings uses it to limit the list
// position.
const int TraceLevelCount = 4;
const int TraceLevelDefault = 0;   // errors only, as the extension reads it

std::string JoinPath(const std::string& folder, const std::string& title) {
  return (fs::path(folder) / title).string();
}

// The Kestro directory's system settings file: the file as it is named there
// (its name found without regard to case), else the usual name.
std::string SystemIniFile(const std::string& folder) {
  std::error_code ec;
  // If the folder cannot be opened, the error code makes the loop empty and the usual name is
  // returned. The result therefore names a file that may not exist.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (SameText(entry.path().filename().string(), SystemIniTitle) && entry.is_regular_file(ec))
      return entry.path().string();
  return JoinPath(folder, SystemIniTitle);
}

// Needs both the "Sample/Database" folder and the "Sample.ini" file. Unlike the search for the
// system file, these names are looked up directly, so their case matters on a case-sensitive file
// system. An error while looking counts as not there.
bool HasSampleDatabase(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  return fs::is_directory(folder, ec) && fs::is_directory(fs::path(folder) / "Sample" / "Database", ec) &&
         fs::is_regular_file(fs::path(folder) / "Sample.ini", ec);
}

// Whole decimal number, blanks around allowed; nothing else.
bool ParseNumber(const std::string& text, int& value) {
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be consumed, so "12x" fails, and a number too large for int fails as well.
  // For "12x" value has already been set to 12, so callers must go by the result and not by value.
  return error == std::errc() && end == last;
}

}   // namespace

// With "/srv/kestro/KestroWeb" the result is "/srv/kestro/" if that parent holds the system file,
// otherwise "/srv/kestro/KestroWeb/". Only the direct parent is tried.
std::string DefaultKestroDirectory(const std::string& extensionFolder) {
  std::string folder = WithTrailingSlash(extensionFolder);
  // The slash has to go first: the filename() of a path that ends in "/" is empty and would never
  // match the folder name.
  const fs::path path = fs::path(RemoveSlash(folder));
  if (SameText(path.filename().string(), "KestroWeb")) {
    const std::string parent = WithTrailingSlash(path.parent_path().string());
    if (IsKestroDirectory(parent)) return parent;
  }
  return folder;
}

// Tests existence only, not whether the file can be read. An error during the test counts as
// missing. Closing the program is left to the caller.
bool RequireFile(const std::string& fileName) {
  std::error_code ec;
  if (fs::exists(fileName, ec)) return true;
  ShowMsgBox("File Not Found", "Cannot find: " + fileName + ".\nThe program cannot continue.", mtError, 0, mbOK);
  return false;
}

// The settings file is checked first, so a remote folder without it gets the "File Not Found"
// message and not the one about the network.
bool CheckWebControlStart(const std::string& extensionFolder) {
  if (!RequireFile(JoinPath(extensionFolder, WebControlIniTitle))) return false;
  if (IsRemotePath(extensionFolder)) {
    ShowMsgBox("Cannot Run From Network",
               "You cannot run the KestroWebControl program from the network. \n\n"
               "You must run this program directly from the server.",
               mtError, 0, mbOK);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TWebControlForm

TWebControlForm::TWebControlForm(const std::string& extensionFolder, QWidget* parent)
    : QDialog(parent), FFolder(extensionFolder) {
  FSettingsFile = JoinPath(FFolder, WebControlIniTitle);
  FLibraryFile = JoinPath(FFolder, WebControlLibraryTitle);
  // Worked out once and kept. LoadSettings puts it in place of an empty ServerPath, and
  // ApplySettings compares with it to decide whether to write the key empty.
  FDefaultDirectory = DefaultKestroDirectory(FFolder);
  setObjectName("WebControlForm");
  setWindowTitle(WebControlCaption);
  setMinimumSize(600, 440);
  resize(500, 400);   // held to the minimum

  // Paths.
  auto* pathsBox = new QGroupBox("Kestro Database and Web Page Locations");
  auto* pathsForm = new QFormLayout(pathsBox);
  LibraryPathEdit = new QLineEdit;
  LibraryPathEdit->setReadOnly(true);
  pathsForm->addRow("Kestro-Web Path:", LibraryPathEdit);
  ServerPathEdit = new QLineEdit;
  ServerPathEdit->setObjectName("ServerPathEdit");
  // The user cannot type here, so the text changes only through LoadSettings and the tidying in
  // CheckServerPath.
  ServerPathEdit->setReadOnly(true);
  auto* serverLabel = new QLabel("&Kestro Directory:");
  serverLabel->setBuddy(ServerPathEdit);
  pathsForm->addRow(serverLabel, ServerPathEdit);
  ProductionBtn = new QRadioButton("Production Database");
  SampleBtn = new QRadioButton("Sample Database");
  FDatabaseGroup = new QButtonGroup(this);
  FDatabaseGroup->addButton(ProductionBtn);
  FDatabaseGroup->addButton(SampleBtn);
  ProductionBtn->setChecked(true);
  auto* databaseColumn = new QVBoxLayout;
  databaseColumn->addWidget(ProductionBtn);
  databaseColumn->addWidget(SampleBtn);
  pathsForm->addRow("Active Database:", databaseColumn);
  auto* pathsPage = new QWidget;
  auto* pathsLayout = new QVBoxLayout(pathsPage);
  pathsLayout->addWidget(pathsBox);
  pathsLayout->addStretch(1);

  // Sessions.
  auto* sessionsBox = new QGroupBox("User Session Timeout");
  auto* sessionsForm = new QFormLayout(sessionsBox);
  sessionsForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  TimeoutSpin = new QSpinBox;
  TimeoutSpin->setRange(WebContextLifeMin, WebContextLifeMax);
  // Stepping up from 60 goes on at 5, and stepping down from 5 goes to 60.
  TimeoutSpin->setWrapping(true);
  TimeoutSpin->setValue(WebContextLifeDefault);
  // The inner field is looked up because QSpinBox gives no public access to it. The result can be
  // null, so each use tests it first.
  FTimeoutText = TimeoutSpin->findChild<QLineEdit*>();
  sessionsForm->addRow("Inactive minutes before termination: ", TimeoutSpin);
  auto* sessionsPage = new QWidget;
  auto* sessionsLayout = new QVBoxLayout(sessionsPage);
  sessionsLayout->addWidget(sessionsBox);
  sessionsLayout->addStretch(1);

  // Mail Settings.
  auto* mailPage = new QWidget;
  auto* mailLayout = new QVBoxLayout(mailPage);
  auto* mailForm = new QFormLayout;
  SMTPEdit = new QLineEdit;
  mailForm->addRow("SMTP Server Name:", SMTPEdit);
  mailLayout->addLayout(mailForm);
  auto* mailNote = new QLabel("Note: Clear the SMTP path to stop KestroWeb from sending mail notifications.");
  mailNote->setWordWrap(true);
  mailLayout->addWidget(mailNote);
  mailLayout->addStretch(1);

  // Debug Settings.
  auto* debugBox = new QGroupBox("Debug and Trace Settings");
  auto* debugForm = new QFormLayout(debugBox);
  debugForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  TraceCombo = new QComboBox;
  for (const char* level : TraceLevels) TraceCombo->addItem(level);
  TraceCombo->setCurrentIndex(0);
  auto* traceLabel = new QLabel("&Debug Tracing:");
  traceLabel->setBuddy(TraceCombo);
  debugForm->addRow(traceLabel, TraceCombo);
  auto* debugPage = new QWidget;
  auto* debugLayout = new QVBoxLayout(debugPage);
  debugLayout->addWidget(debugBox);
  debugLayout->addStretch(1);

  Pages = new QTabWidget;
  Pages->addTab(pathsPage, " Paths ");
  Pages->addTab(sessionsPage, "Sessions");
  Pages->addTab(mailPage, "Mail Settings");
  Pages->addTab(debugPage, " Debug Settings ");
  Pages->setCurrentIndex(0);

  ApplyBtn = new QPushButton("&Apply");
  CancelBtn = new QPushButton("Ca&ncel");
  // Push buttons in a dialog are auto-default unless told otherwise; switched off here, so Enter
  // in a field does not apply or cancel.
  ApplyBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ApplyBtn);
  buttons->addWidget(CancelBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages, 1);
  layout->addLayout(buttons);

  connect(ServerPathEdit, &QLineEdit::textChanged, this, [this] { UpdateApplyButton(); });
  // One of the two buttons is enough: the group is exclusive, so choosing either one toggles this
  // one.
  connect(ProductionBtn, &QRadioButton::toggled, this, [this] { UpdateApplyButton(); });
  connect(SMTPEdit, &QLineEdit::textChanged, this, [this] { UpdateApplyButton(); });
  connect(TraceCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateApplyButton(); });
  // The spin box's own text: a field emptied while typing counts too.
  if (FTimeoutText) connect(FTimeoutText, &QLineEdit::textChanged, this, [this] { UpdateApplyButton(); });
  connect(TimeoutSpin, &QSpinBox::valueChanged, this, [this] { UpdateApplyButton(); });
  connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplySettings(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
}

// The work is done on the first show only; hiding and showing the window again keeps the user's
// edits. LoadSettings must run before UpdateSampleChoice, which looks for the sample database in
// the directory the load has put in the field.
void TWebControlForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  LoadSettings();
  UpdateApplyButton();
  // If the file asks for the sample database but it is not there, production gets selected after
  // the snapshot was taken. The fields then differ from FRemembered, and Apply is enabled so the
  // correction can be saved.
  UpdateSampleChoice(true);
  if (!RequireFile(FLibraryFile)) {
    FStarted = false;
    // Closed once the show is over; the program ends.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
  }
}

// Reads the raw text and not the spin box's value, so a field emptied while typing gives 0 instead
// of the last valid number. A typed "0" gives the same result.
int TWebControlForm::TimeoutNumber() const {
  int value = 0;
  const QString text = FTimeoutText ? FTimeoutText->text() : TimeoutSpin->cleanText();
  return ParseNumber(S(text), value) ? value : 0;
}

// Used both for the snapshot and for the comparison with it, so the two sides are always built in
// the same way.
TWebControlValues TWebControlForm::Shown() const {
  TWebControlValues shown;
  shown.ServerPath = S(ServerPathEdit->text());
  shown.UseSampleDB = SampleBtn->isChecked();
  shown.SMTPServer = S(SMTPEdit->text());
  shown.TraceIndex = TraceCombo->currentIndex();
  shown.ContextLife = TimeoutNumber();
  return shown;
}

// Reads everything into locals first and fills the fields after the try block. If reading fails,
// the values read up to then are kept, the rest stay at their defaults, and the window remains
// usable.
void TWebControlForm::LoadSettings() {
  // File names are case-sensitive here: paths are shown as they are.
  LibraryPathEdit->setText(Q(FLibraryFile));
  std::string serverPath, smtpServer;
  bool useSample = false, hasSystemIni = false;
  int contextLife = WebContextLifeDefault, level = TraceLevelDefault;
  try {
    TIniMemo ini(FSettingsFile);
    serverPath = TrimBlanks(ini.ReadString(secSettings, keyServerPath, ""));
    // Kept in a member because no field shows it; ApplySettings writes it back from there.
    FWebPath = ini.ReadString(secSettings, keyWebPath, "");
    useSample = ini.ReadBool(secSettings, keyUseSampleDB, false);
    contextLife = ini.ReadInteger(secSettings, keyContextLife, WebContextLifeDefault);
    level = ini.ReadInteger(secTrace, keyLevel, TraceLevelDefault);
    // Filled in before the directory test, so the mail server is also read when the file leaves
    // the path to the default.
    if (serverPath.empty()) serverPath = FDefaultDirectory;
    if (IsKestroDirectory(serverPath)) {
      hasSystemIni = true;
      TIniMemo system(SystemIniFile(serverPath));
      smtpServer = system.ReadString(secMail, keySMTPServer, "");
    }
  } catch (const std::exception& e) {
    ShowMsgBox("Cannot Read Settings", std::string("Cannot read the settings:\n") + e.what(), mtError, 0, mbOK);
  }
  // Needed again for the case where an exception skipped the same step inside the try block.
  if (serverPath.empty()) serverPath = FDefaultDirectory;

  ServerPathEdit->setText(Q(serverPath));
  (useSample ? SampleBtn : ProductionBtn)->setChecked(true);
  // A value outside the range is brought to its nearest end: 90 shows as 60 and 2 as 5. The
  // snapshot below takes the corrected number, so this alone does not enable Apply, and the file
  // keeps 90 until something is applied.
  TimeoutSpin->setValue(std::clamp(contextLife, WebContextLifeMin, WebContextLifeMax));
  // Without a valid Kestro directory there is no system file to edit, so the field is disabled and
  // emptied.
  SMTPEdit->setEnabled(hasSystemIni);
  SMTPEdit->setText(hasSystemIni ? Q(smtpServer) : QString());
  // Level -1 gives position 0 and level 2 gives position 3; a level of 7 is held at 3.
  TraceCombo->setCurrentIndex(std::clamp(level + 1, 0, TraceLevelCount - 1));
  // Taken from the fields and not from the locals, so the limits applied above count as unchanged.
  // It has to come after all fields are filled.
  FRemembered = Shown();
  UpdateApplyButton();
}

void TWebControlForm::UpdateApplyButton() { ApplyBtn->setEnabled(!(Shown() == FRemembered)); }

// Both buttons are switched together, since without a sample database there is nothing to choose.
// With selectProduction false the current selection stays, even when the buttons are disabled.
void TWebControlForm::UpdateSampleChoice(bool selectProduction) {
  const bool hasSample = HasSampleDatabase(TrimBlanks(S(ServerPathEdit->text())));
  ProductionBtn->setEnabled(hasSample);
  SampleBtn->setEnabled(hasSample);
  if (!hasSample && selectProduction) ProductionBtn->setChecked(true);
}

bool TWebControlForm::CheckServerPath() {
  const std::string path = WithTrailingSlash(TrimBlanks(S(ServerPathEdit->text())));
  // The field may hold a path without its trailing slash, as read from the file. It is rewritten
  // before the test, and ApplySettings later takes the path from the field.
  ServerPathEdit->setText(Q(path));
  if (IsKestroDirectory(path)) return true;
  ShowMsgBox("Pelmora Kestro Not Found",
             "The Pelmora Kestro main directory is not correct.\n\n"
             "Please make sure that Pelmora Kestro is properly installed on your server.",
             mtError, 0, mbOK);
  Pages->setCurrentIndex(0);
  return false;
}

// All checks and the question come before the first write, so a refusal or a "No" leaves both
// files untouched.
bool TWebControlForm::ApplySettings() {
  if (!CheckServerPath()) return false;
  // A server typed is one a mail can reach (empty stops the web's mail).
  if (const std::string server = TrimBlanks(S(SMTPEdit->text())); SMTPEdit->isEnabled() && !server.empty()) {
    // An empty reason means the name is accepted; otherwise the reason becomes part of the
    // message.
    if (const std::string reason = SMTPServerRefusal(server); !reason.empty()) {
      // Climbs from the field through its parents until one of them is a tab page, and brings that
      // page to the front. This keeps working if the field is nested deeper or the tabs are
      // reordered.
      for (QWidget* page = SMTPEdit; page; page = page->parentWidget())
        if (Pages->indexOf(page) >= 0) Pages->setCurrentWidget(page);
      SMTPEdit->setFocus();
      ShowMsgBox("Invalid SMTP Server", RefusalText("SMTP Server Name", server, reason), mtError, 0, mbOK);
      return false;
    }
  }
  const int traceIndex = TraceCombo->currentIndex();
  // Position 1, "Trace Errors Only", asks as well; only "No Tracing" at position 0 goes through
  // without the question.
  if (traceIndex > 0 && ShowMsgBox("Debug Enabled",
                                   "Debug tracing will be enabled into the trace.txt file.\n"
                                   "Are you sure you want to continue?",
                                   mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return false;

  const std::string serverPath = S(ServerPathEdit->text());
  // Both sides get the same trailing slash first, so a difference in that alone does not make the
  // default look like a chosen path.
  const bool isDefault = SameText(WithTrailingSlash(serverPath), WithTrailingSlash(FDefaultDirectory));
  const int number = TimeoutNumber();
  // No number, or 0, gives 10; 3 is raised to 5 and 75 lowered to 60.
  const int contextLife =
      number == 0 ? WebContextLifeDefault : std::clamp(number, WebContextLifeMin, WebContextLifeMax);
  // Names the file being worked on for the error message; it changes before the system file is
  // opened.
  std::string writing = FSettingsFile;
  try {
    {
      // The inner block ends the work on this file, destroying update and then ini, before the
      // system file is opened.
      TIniMemo ini(FSettingsFile);
      TIniUpdate update(ini);
      ini.WriteString(secSettings, keyServerPath, isDefault ? std::string() : serverPath);
      ini.WriteString(secSettings, keyWebPath, FWebPath);
      ini.WriteBool(secSettings, keyUseSampleDB, SampleBtn->isChecked());
      ini.WriteInteger(secSettings, keyContextLife, contextLife);
      // Turns the list position back into the level: position 0 is written as -1 and position 3 as
      // 2.
      ini.WriteInteger(secTrace, keyLevel, traceIndex - 1);
      update.Done();
    }
    // The mail server only when the field was read from this directory's file.
    if (SMTPEdit->isEnabled()) {
      writing = SystemIniFile(serverPath);
      TIniMemo system(writing);
      system.WriteString(secMail, keySMTPServer, S(SMTPEdit->text()));
    }
  } catch (const std::exception& e) {
    ShowMsgBox("Cannot Save Settings", "Cannot write " + writing + ":\n" + e.what(), mtError, 0, mbOK);
    return false;
  }
  // Reading back shows what was really stored, for example 10 after an emptied timeout field, and
  // renews the snapshot so that Apply is disabled again.
  LoadSettings();
  // Passes false so that the choice just saved is not changed behind the user's back.
  UpdateSampleChoice(false);
  return true;
}
