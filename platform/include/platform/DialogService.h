// The one replaceable service behind every message box and standard dialog.
// Programs with a person in front of them install the Qt service (controls/);
// until then, and in every program without a GUI, the null service answers at
// once with a configurable default and records each call, so nothing ever
// waits on a dialog that nobody can see.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Dialog-button flags, one bit each.
enum TMsgDlgBtn : uint32_t {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
};
using TMsgDlgButtons = uint32_t;

// Modal results of a dialog.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

enum class TMsgIcon { None, Warning, Error, Information, Question };

// A message box as it is to be shown: the buttons are exactly those to show.
struct TMessageRequest {
  std::string Caption;
  std::string Text;
  TMsgIcon Icon = TMsgIcon::None;
  TMsgDlgButtons Buttons = mbOK;
};

struct TFileDialogRequest {
  std::string Caption;
  std::string Folder;     // start folder; empty: see DialogStartFolder
  std::string FileName;   // proposed name
  std::string Filter;     // "Text files (*.txt);;All files (*)"
  // The extension of each entry of Filter, in its order (".pkl"; empty for
  // none). When left empty, each entry's first pattern gives it ("*.htm
  // *.html" gives ".htm", "*" none).
  std::vector<std::string> Extensions{};
  int FilterIndex = 0;   // the entry selected when a save dialog opens, from 0
};

// What a save dialog chose: the file and the entry of the filter (from 0)
// it is to be written as.
struct TSaveFileChoice {
  std::string Path;
  int FilterIndex = 0;
};

struct TFontChoice {
  std::string Family;
  int PointSize = 0;
  bool Bold = false;
  bool Italic = false;
};

class TDialogService {
 public:
  virtual ~TDialogService() = default;
  // Shows the box and returns the modal result of the button pressed.
  virtual int MessageBox(const TMessageRequest& request) = 0;
  // Printer set-up with the orientation in and out; false when cancelled.
  virtual bool PrinterSetup(bool& portrait, int helpContext) = 0;
  // File and folder choice: the chosen path, or nothing when cancelled.
  virtual std::optional<std::string> OpenFileName(const TFileDialogRequest& request) = 0;
  // Several files at once, in the order chosen; empty when cancelled. By
  // default the one file of OpenFileName.
  virtual std::vector<std::string> OpenFileNames(const TFileDialogRequest& request);
  virtual std::optional<std::string> SaveFileName(const TFileDialogRequest& request) = 0;
  // The save dialog with its file type: a name typed without an extension
  // takes the extension of the entry chosen, before the dialog asks whether
  // to replace a file of that name. By default SaveFileName's answer made
  // whole by CompleteSaveChoice with the request's entry.
  virtual std::optional<TSaveFileChoice> SaveFile(const TFileDialogRequest& request);
  virtual std::optional<std::string> SelectFolder(const std::string& caption, const std::string& folder) = 0;
  // Font choice starting from the given font; false when cancelled.
  virtual bool ChooseFont(const std::string& caption, TFontChoice& font) = 0;
};

// One call the null service answered.
struct TDialogCall {
  std::string Dialog;   // "MessageBox", "PrinterSetup", "OpenFile", "SaveFile", "SelectFolder", "Font"
  std::string Caption;
  std::string Text;   // message text, start folder or proposed file name
  TMsgIcon Icon = TMsgIcon::None;
  TMsgDlgButtons Buttons = 0;
  int Result = mrNone;
};

// Answers without showing anything. A message box is answered with the
// configured answer when that is one of the buttons shown, otherwise with the
// least committal button shown: Cancel, else No, else OK, else the first one.
// Every other dialog counts as cancelled unless an answer was configured.
class TNullDialogService : public TDialogService {
 public:
  int MessageBox(const TMessageRequest& request) override;
  bool PrinterSetup(bool& portrait, int helpContext) override;
  std::optional<std::string> OpenFileName(const TFileDialogRequest& request) override;
  std::optional<std::string> SaveFileName(const TFileDialogRequest& request) override;
  std::optional<std::string> SelectFolder(const std::string& caption, const std::string& folder) override;
  bool ChooseFont(const std::string& caption, TFontChoice& font) override;

  void SetMessageAnswer(int modalResult);   // mrNone: least committal button
  void SetFileAnswer(std::optional<std::string> path);
  std::vector<TDialogCall> Calls() const;
  void ClearCalls();

 private:
  void Record(TDialogCall call);
  mutable std::mutex FLock;
  std::vector<TDialogCall> FCalls;
  int FMessageAnswer = mrNone;
  std::optional<std::string> FFileAnswer;
};

// ---- what every file dialog shares ----

// The entries of a filter ("Lists (*.pkl);;CSV Files (*.csv)"), blanks trimmed.
std::vector<std::string> FilterEntries(const std::string& filter);
// The patterns of an entry ("*.htm", "*.html"): those in its last
// parentheses, else the entry itself.
std::vector<std::string> FilterPatterns(const std::string& entry);
// The extension of each filter entry: the request's own, else the first
// pattern's ("*.pkl" gives ".pkl"; "*" and "*.*" give none).
std::vector<std::string> FilterExtensions(const TFileDialogRequest& request);
// The choice for a chosen path, the entry selected being given: a name whose
// extension one entry's patterns take is written as that entry; a name with
// no extension takes the selected entry's one; any other keeps its name and
// is written as the selected entry.
TSaveFileChoice CompleteSaveChoice(const TFileDialogRequest& request, const std::string& path, int selected);
// A proposed file name as a dialog shows it: runs of blanks become one and
// the ends are trimmed.
std::string ProposedFileName(const std::string& name);
// Where a file dialog starts: the folder asked for; without one the folder
// of the file last chosen in a dialog (kept in the user's settings) while it
// exists, else the home folder. Never the file system's root by default.
std::string DialogStartFolder(const std::string& folder);
// Keeps the folder of a file chosen in a dialog for DialogStartFolder.
void RememberDialogFolder(const std::string& chosenPath);

// The service in use: the installed one, else the process-wide null service.
TDialogService& DialogService();
// Installs a service (not owned; it must outlive its use). nullptr goes back
// to the null service.
void InstallDialogService(TDialogService* service);
TNullDialogService& NullDialogService();
