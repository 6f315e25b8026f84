// KestroWebControl's window: edits "Kestroweb.ini", the settings of the web
// extension, and the system's mail server in the Kestro directory's
// "KestroSys.ini". It runs on the server, from the extension's folder.
//
// The extension's folder holds the library the web host loads
// ("libkestroweb.so", usually a symbolic link to the build output) and
// Kestroweb.ini; the program refuses to start without either, and when the
// folder lies on a network file system.
//
// What the window reads and writes, with the defaults the extension itself
// uses, so the window shows what the extension really does:
//   [Settings] ServerPath   the Kestro directory; empty means the default
//                           (below), and the default is written back empty
//   [Settings] WebPath      not shown; written back unchanged
//   [Settings] UseSampleDB  false
//   [Settings] ContextLife  minutes, 10; written 5 to 60 (10 for no number)
//   [Trace]    Level        -1 to 2, 0 ("Trace Errors Only")
//   KestroSys.ini [Mail] SMTPServer of the Kestro directory
// Every other key of both files is left as it is.
//
// Default Kestro directory: the extension's folder, or its parent when the
// folder is named "KestroWeb" (without regard to case) and the parent holds
// "KestroSys.ini".
#pragma once

#include <QDialog>

#include <string>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

inline constexpr const char* WebControlIniTitle = "Kestroweb.ini";
inline constexpr const char* WebControlLibraryTitle = "libkestroweb.so";
inline constexpr const char* WebControlAppTitle = "Pelmora Kestro-Web Control Program";
inline constexpr const char* WebControlCaption = "Pelmora Kestro-Web Control Panel";
// The session timeout, in minutes: the field's range and what the extension
// uses when the file has no number.
inline constexpr int WebContextLifeMin = 5;
inline constexpr int WebContextLifeMax = 60;
inline constexpr int WebContextLifeDefault = 10;

// The values the window edits, as the fields hold them.
struct TWebControlValues {
  std::string ServerPath;   // the Kestro directory as shown
  bool UseSampleDB = false;
  std::string SMTPServer;
  int TraceIndex = 1;    // position in the trace list: [Trace] Level + 1
  int ContextLife = 0;   // the timeout field as a number, 0 when it holds none
  bool operator==(const TWebControlValues&) const = default;
};

// The default Kestro directory of an extension folder, with a trailing "/".
std::string DefaultKestroDirectory(const std::string& extensionFolder);
// Shows "File Not Found" / "Cannot find: <file>.\nThe program cannot
// continue." and returns false when the file does not exist.
bool RequireFile(const std::string& fileName);
// The checks before the window opens: the settings file must exist in the
// extension folder, and the folder must not lie on a network file system
// ("Cannot Run From Network"). False, after the message, when the program
// must end.
bool CheckWebControlStart(const std::string& extensionFolder);

class TWebControlForm : public QDialog {
  Q_OBJECT
 public:
  // extensionFolder: where the library and Kestroweb.ini lie.
  explicit TWebControlForm(const std::string& extensionFolder, QWidget* parent = nullptr);

  const std::string& SettingsFile() const { return FSettingsFile; }
  const std::string& LibraryFile() const { return FLibraryFile; }
  const std::string& DefaultDirectory() const { return FDefaultDirectory; }
  // The values as last read from the files.
  const TWebControlValues& Remembered() const { return FRemembered; }
  // The values the fields hold now.
  TWebControlValues Shown() const;
  // False when the first show found no library: the message was shown and the
  // window closes itself; the program ends.
  bool Started() const { return FStarted; }

  // Fills every field from the files and remembers the values.
  void LoadSettings();
  // Apply is enabled while a field differs from its remembered value.
  void UpdateApplyButton();
  // The database buttons are enabled only when the Kestro directory holds the
  // folder "Sample/Database" and the file "Sample.ini"; otherwise, with
  // selectProduction, "Production Database" is chosen.
  void UpdateSampleChoice(bool selectProduction);
  // The Kestro directory trimmed and with its trailing "/"; false, with the
  // message "Pelmora Kestro Not Found" and the Paths page shown, when it does
  // not hold KestroSys.ini.
  bool CheckServerPath();
  // Checks the directory, asks before any tracing is switched on, writes the
  // keys and reads them back; the window stays open. False when nothing was
  // written.
  bool ApplySettings();

  QTabWidget* Pages = nullptr;
  QLineEdit* LibraryPathEdit = nullptr;
  QLineEdit* ServerPathEdit = nullptr;
  QRadioButton* ProductionBtn = nullptr;
  QRadioButton* SampleBtn = nullptr;
  QSpinBox* TimeoutSpin = nullptr;
  QLineEdit* SMTPEdit = nullptr;
  QComboBox* TraceCombo = nullptr;
  QPushButton* ApplyBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The timeout field's text as a number; 0 when it holds none.
  int TimeoutNumber() const;

  std::string FFolder;
  std::string FSettingsFile;
  std::string FLibraryFile;
  std::string FDefaultDirectory;
  std::string FWebPath;   // not shown, written back as read
  TWebControlValues FRemembered;
  QLineEdit* FTimeoutText = nullptr;   // the spin box's own text field
  QButtonGroup* FDatabaseGroup = nullptr;
  bool FShownOnce = false;
  bool FStarted = true;
};
