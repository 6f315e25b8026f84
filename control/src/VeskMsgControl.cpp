/*
 * Lets the user edit the server path, web path and debug flag kept in the settings file of an
 * extension folder. LoadSettings fills the fields from that file and keeps a copy in FRemembered;
 * each edit compares the fields, gathered by Shown(), with that copy to switch the Apply button.
 * Applying first runs CheckServerPath, which rewrites the directory field, and only then collects
 * the values, so the tidied path is what gets saved. A successful save closes the window, while a
 * refusal or a failure leaves it open. The path helpers here also serve the web control window.
 */
#include "control/VeskMsgControl.h"

#include "data/IniMemo.h"
#include "data/MsgBox.h"
#include "engine/Types.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The reader and the writer share these names, so renaming one makes the values in existing files
// read as their defaults.
const char* const secSettings = "Settings";
const char* const keyServerPath = "ServerPath";
const char* const keyWebPath = "WebPath";
const char* const keyDebug = "Debug";

const char* const InfoText =
    "This program controls the Veskmsg.dll that posts Work Requests for Pelmora Kestro Pavlet.\n\n"
    "The Kestro Directory is the path on the server where Pelmora Kestro is installed.\n\n"
    "The Web Page Path, normally blank, is an alternate web path to search for pages.\n\n"
    "Show Debug Information, normally unchecked, is used to troubleshoot problems.";

std::string JoinPath(const std::string& folder, const std::string& title) {
  return (fs::path(folder) / title).string();
}

}   // namespace

// Returns the struct's defaults when the file does not exist or its state cannot be determined,
// since the error_code form of exists() reports false instead of throwing. An exception raised
// while an existing file is read goes to the caller, and LoadSettings catches it.
TVeskmsgSettings ReadVeskmsgSettings(const std::string& fileName) {
  TVeskmsgSettings settings;
  std::error_code ec;
  if (!fs::exists(fileName, ec)) return settings;
  TIniMemo ini(fileName);
  settings.ServerPath = ini.ReadString(secSettings, keyServerPath, "");
  settings.WebPath = ini.ReadString(secSettings, keyWebPath, "");
  settings.Debug = ini.ReadBool(secSettings, keyDebug, false);
  return settings;
}

// Writes all three keys between BeginUpdate and EndUpdate, changed or not. Exceptions are left to
// the caller: ApplySettings turns them into a message and keeps the window open.
void WriteVeskmsgSettings(const std::string& fileName, const TVeskmsgSettings& settings) {
  TIniMemo ini(fileName);
  ini.BeginUpdate();
  ini.WriteString(secSettings, keyServerPath, settings.ServerPath);
  ini.WriteString(secSettings, keyWebPath, settings.WebPath);
  ini.WriteBool(secSettings, keyDebug, settings.Debug);
  ini.EndUpdate();
}

// Strips every trailing slash, then adds one back, so "/srv/kestro" and "/srv/kestro//" both give
// "/srv/kestro/". Empty stays empty rather than turning into the root, and "/" stays as it is.
std::string WithTrailingSlash(const std::string& folder) {
  std::string result = folder;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  if (result.empty() || result == "/") return result;
  return result + "/";
}

// Accepts absolute paths only, so the answer does not depend on the program's current directory;
// an empty path is refused before front() is called on it.
bool IsKestroDirectory(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // The names are compared one by one because the file may be spelled in another case, such as
  // "kestrosys.ini", which a direct lookup misses on a case-sensitive file system. A folder of
  // that name does not count. A directory that cannot be opened gives an empty loop, and so false.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (SameText(entry.path().filename().string(), "KestroSys.ini") && entry.is_regular_file(ec)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TVeskControlForm

TVeskControlForm::TVeskControlForm(const std::string& extensionFolder, QWidget* parent)
    : QDialog(parent), FFolder(extensionFolder) {
  FSettingsFile = JoinPath(FFolder, VeskmsgIniTitle);
  FLibraryFile = JoinPath(FFolder, VeskmsgLibraryTitle);
  setObjectName("VeskControlForm");
  setWindowTitle(VeskmctlCaption);
  setMinimumSize(600, 230);
  resize(600, 345);

  auto* grid = new QGridLayout;
  auto* libraryLabel = new QLabel("Veskmsg.dll Path:");
  LibraryPathEdit = new QLineEdit;
  LibraryPathEdit->setReadOnly(true);
  LibraryPathEdit->setFocusPolicy(Qt::NoFocus);
  grid->addWidget(libraryLabel, 0, 0);
  grid->addWidget(LibraryPathEdit, 0, 1, 1, 2);

  auto* serverLabel = new QLabel("&Kestro Directory:");
  ServerPathEdit = new QLineEdit;
  ServerPathEdit->setObjectName("ServerPathEdit");
  serverLabel->setBuddy(ServerPathEdit);
  BrowseBtn = new QPushButton("B&rowse");
  // No focus of its own: a click keeps the focus in the directory field,
  // which would otherwise disable the button before the click lands.
  BrowseBtn->setFocusPolicy(Qt::NoFocus);
  // Starts disabled; eventFilter enables it once the directory field receives the focus.
  BrowseBtn->setEnabled(false);
  grid->addWidget(serverLabel, 1, 0);
  grid->addWidget(ServerPathEdit, 1, 1);
  grid->addWidget(BrowseBtn, 1, 2);

  auto* webLabel = new QLabel("&Web Page Path:");
  WebPathEdit = new QLineEdit;
  webLabel->setBuddy(WebPathEdit);
  grid->addWidget(webLabel, 2, 0);
  grid->addWidget(WebPathEdit, 2, 1, 1, 2);

  DebugBox = new QCheckBox("Show &Debug Information");
  grid->addWidget(DebugBox, 3, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  InfoMemo = new QPlainTextEdit;
  InfoMemo->setReadOnly(true);
  InfoMemo->setFocusPolicy(Qt::NoFocus);
  InfoMemo->setPlainText(InfoText);

  MissingLabel = new QLabel;
  MissingLabel->setObjectName("MissingLabel");
  MissingLabel->setWordWrap(true);
  MissingLabel->setStyleSheet("color: #a00000;");
  MissingLabel->hide();

  CancelBtn = new QPushButton("Ca&ncel");
  ApplyBtn = new QPushButton("&Apply");
  HelpBtn = new QPushButton("&Help");
  HelpBtn->setEnabled(false);   // no help file ships
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(ApplyBtn);
  buttons->addWidget(HelpBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(InfoMemo, 1);
  layout->addWidget(MissingLabel);
  layout->addLayout(buttons);

  // Routes the field's focus events through eventFilter, which is what switches the Browse button.
  ServerPathEdit->installEventFilter(this);
  connect(ServerPathEdit, &QLineEdit::textChanged, this, [this] { UpdateApplyButton(); });
  connect(WebPathEdit, &QLineEdit::textChanged, this, [this] { UpdateApplyButton(); });
  connect(DebugBox, &QCheckBox::toggled, this, [this] { UpdateApplyButton(); });
  connect(BrowseBtn, &QPushButton::clicked, this, [this] { Browse(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
  connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplySettings(); });

  // Comes after all fields, buttons and connections exist: filling the fields fires their change
  // signals, and UpdateApplyButton reads every field and touches ApplyBtn.
  LoadSettings();
  ServerPathEdit->setFocus();
}

TVeskmsgSettings TVeskControlForm::Shown() const {
  TVeskmsgSettings shown;
  shown.ServerPath = S(ServerPathEdit->text());
  shown.WebPath = S(WebPathEdit->text());
  shown.Debug = DebugBox->isChecked();
  return shown;
}

// Rebuilds FMissing from scratch and shows one line for each absent file, the library first. It
// only informs: a missing file does not stop the window from being used.
void TVeskControlForm::CheckFiles() {
  FMissing.clear();
  std::error_code ec;
  for (const std::string& file : {FLibraryFile, FSettingsFile})
    if (!fs::exists(file, ec)) FMissing.push_back(file);
  if (FMissing.empty()) {
    MissingLabel->hide();
    MissingLabel->clear();
    return;
  }
  QString text;
  for (const std::string& file : FMissing) {
    if (!text.isEmpty()) text += "\n";
    text += Q("Cannot find: " + file + ".");
  }
  // The hint is added only when the settings file is among the missing, because applying does
  // nothing for a missing library.
  if (std::find(FMissing.begin(), FMissing.end(), FSettingsFile) != FMissing.end())
    text += "\nApply creates the settings file.";
  MissingLabel->setText(text);
  MissingLabel->show();
}

void TVeskControlForm::LoadSettings() {
  // File names are case-sensitive here: paths are shown as they are.
  LibraryPathEdit->setText(Q(FLibraryFile));
  // Declared outside the try, so after a failed read the fields still get defined values: the
  // defaults.
  TVeskmsgSettings settings;
  try {
    settings = ReadVeskmsgSettings(FSettingsFile);
  } catch (const std::exception& e) {
    ShowMsgBox("Cannot Read Settings", std::string("Cannot read ") + FSettingsFile + ":\n" + e.what(), mtError, 0,
               mbOK);
  }
  ServerPathEdit->setText(Q(settings.ServerPath));
  WebPathEdit->setText(Q(settings.WebPath));
  DebugBox->setChecked(settings.Debug);
  // Must precede UpdateApplyButton. The change signals fired by the lines above still compared the
  // fields with the older copy, so the last call settles the button's state.
  FRemembered = settings;
  CheckFiles();
  UpdateApplyButton();
}

void TVeskControlForm::UpdateApplyButton() { ApplyBtn->setEnabled(!(Shown() == FRemembered)); }

// Only watches: the event is passed on to the base class, so the field still handles its focus
// changes as usual.
bool TVeskControlForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ServerPathEdit) {
    if (event->type() == QEvent::FocusIn) BrowseBtn->setEnabled(true);
    if (event->type() == QEvent::FocusOut) BrowseBtn->setEnabled(false);
  }
  return QDialog::eventFilter(watched, event);
}

// A cancelled dialog or an empty choice leaves the field alone. Otherwise the new text fires
// textChanged, which updates the Apply button.
void TVeskControlForm::Browse() {
  std::optional<std::string> folder =
      DialogService().SelectFolder("Pelmora Kestro Directory", S(ServerPathEdit->text()));
  if (!folder || folder->empty()) return;
  ServerPathEdit->setText(Q(WithTrailingSlash(*folder)));
}

// The tidied path goes back into the field before the test, so the user sees exactly what was
// checked: " /srv/kestro " becomes "/srv/kestro/". An empty field fails the test.
bool TVeskControlForm::CheckServerPath() {
  std::string path = WithTrailingSlash(TrimBlanks(S(ServerPathEdit->text())));
  ServerPathEdit->setText(Q(path));
  if (IsKestroDirectory(path)) return true;
  ShowMsgBox("Pelmora Kestro Not Found",
             "The Pelmora Kestro main directory is not correct.\n\n"
             "Please specify the directory on the server where Kestro is loaded\n"
             "(This directory should contain the KestroSys.ini file.)",
             mtError, 0, mbOK);
  ServerPathEdit->setFocus();
  return false;
}

// Nothing is written until both the directory check and the debug question have passed. The
// question comes up whenever the box is checked, even if debugging was already on in the file.
bool TVeskControlForm::ApplySettings() {
  if (!CheckServerPath()) return false;
  if (DebugBox->isChecked() && ShowMsgBox("Debug Enabled",
                                          "Debug Messages will be displayed after a Pavlet Request is posted.\n"
                                          "Are you sure you want to continue?",
                                          mtConfirmation, 0, mbYes | mbNo) != mrYes)
    return false;
  // Taken after CheckServerPath, so ServerPath holds the trimmed form with its trailing slash.
  TVeskmsgSettings settings = Shown();
  try {
    WriteVeskmsgSettings(FSettingsFile, settings);
  } catch (const std::exception& e) {
    ShowMsgBox("Cannot Save Settings", std::string("Cannot write ") + FSettingsFile + ":\n" + e.what(), mtError, 0,
               mbOK);
    return false;
  }
  // Reached only after the write went through, so a failed save leaves the remembered values, and
  // with them the Apply button, as they were.
  FRemembered = settings;
  accept();
  return true;
}
