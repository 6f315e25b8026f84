// Veskmctl's window: edits "Veskmsg.ini", the settings of the outside posting
// extension "Veskmsg.dll" that leaves request files for the intake in the
// "Pavlet/Messages" folder of the Kestro directory.
//
// [Settings] of Veskmsg.ini:
//   ServerPath  the Kestro directory, with a trailing "/"; it must hold
//               "KestroSys.ini" (our programs are installed apart from it)
//   WebPath     an alternate web path for the extension's pages, normally empty
//   Debug       the extension shows debug messages after each posted request
//
// The extension lives outside this system and is not built here: a missing
// "Veskmsg.dll" or "Veskmsg.ini" in the extension folder is shown on the form,
// never a reason to refuse to start; Apply creates the settings file.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

inline constexpr const char* VeskmsgIniTitle = "Veskmsg.ini";
inline constexpr const char* VeskmsgLibraryTitle = "Veskmsg.dll";
inline constexpr const char* VeskmctlAppTitle = "Pelmora Kestro Veskmsg.dll Control Program";
inline constexpr const char* VeskmctlCaption = "Pelmora Kestro Veskmsg.dll Control Panel ";

// The three settings of Veskmsg.ini.
struct TVeskmsgSettings {
  std::string ServerPath;
  std::string WebPath;
  bool Debug = false;
  bool operator==(const TVeskmsgSettings&) const = default;
};

// Reads [Settings] of a settings file (defaults: empty, empty, false; a
// missing file gives the defaults).
TVeskmsgSettings ReadVeskmsgSettings(const std::string& fileName);
// Writes the three keys. Raises EIniMemoError when the file cannot be written.
void WriteVeskmsgSettings(const std::string& fileName, const TVeskmsgSettings& settings);

// The folder with exactly one trailing "/" (empty stays empty).
std::string WithTrailingSlash(const std::string& folder);
// Whether folder is an absolute path of a folder that holds "KestroSys.ini"
// (the name compared without regard to case).
bool IsKestroDirectory(const std::string& folder);

class TVeskControlForm : public QDialog {
  Q_OBJECT
 public:
  // extensionFolder: where Veskmsg.dll and Veskmsg.ini live (the program's
  // own folder when Veskmctl is installed beside the extension).
  explicit TVeskControlForm(const std::string& extensionFolder, QWidget* parent = nullptr);

  const std::string& SettingsFile() const { return FSettingsFile; }
  const std::string& LibraryFile() const { return FLibraryFile; }
  // The values as last read from the file.
  const TVeskmsgSettings& Remembered() const { return FRemembered; }
  // The values the form shows now.
  TVeskmsgSettings Shown() const;
  // The files of the extension folder that are missing (shown on the form).
  const std::vector<std::string>& MissingFiles() const { return FMissing; }

  // Re-reads the file into the fields and remembers the values.
  void LoadSettings();
  // Apply is enabled while a value differs from the remembered one.
  void UpdateApplyButton();
  // The Kestro directory gets its trailing "/"; false (with the message
  // "Pelmora Kestro Not Found" and the focus in the field) when it is not a
  // Kestro directory.
  bool CheckServerPath();
  // Checks, asks about debug messages when the box is checked, writes the
  // three keys and closes the window. False when nothing was written.
  bool ApplySettings();
  // The folder choice for the Kestro directory.
  void Browse();

  QLineEdit* LibraryPathEdit = nullptr;
  QLineEdit* ServerPathEdit = nullptr;
  QPushButton* BrowseBtn = nullptr;
  QLineEdit* WebPathEdit = nullptr;
  QCheckBox* DebugBox = nullptr;
  QPlainTextEdit* InfoMemo = nullptr;
  QLabel* MissingLabel = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* ApplyBtn = nullptr;
  QPushButton* HelpBtn = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CheckFiles();

  std::string FFolder;
  std::string FSettingsFile;
  std::string FLibraryFile;
  TVeskmsgSettings FRemembered;
  std::vector<std::string> FMissing;
};
