/*
 * Answers every dialog when nobody can see one, and works out the names, filter entries and start
 * folders that real file dialogs share. Callers go through DialogService(), which gives the
 * installed service or falls back to one null service for the process. Each null answer is settled
 * first and then logged through Record. A save runs from SaveFile through SaveFileName to
 * CompleteSaveChoice, which matches the path against the parsed filter. The last folder is shared
 * state with a lock of its own, separate from the null service's.
 */
#include "platform/DialogService.h"
#include "platform/RegistryIni.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <atomic>

namespace {

// Atomic, so a lookup on one thread may meet an install on another; null stands for the null
// service.
std::atomic<TDialogService*> InstalledService{nullptr};

// The "to all" buttons, mbAll and mbHelp have no modal result here and give mrNone.
int ButtonResult(TMsgDlgBtn button) {
  switch (button) {
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    default:
      return mrNone;
  }
}

// Buttons without a modal result are not in the list, so mrNone never counts as shown. An answer
// of mrYes to a box with mbOK and mbCancel gives false.
bool ResultShown(int result, TMsgDlgButtons buttons) {
  for (TMsgDlgBtn button : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore})
    if ((buttons & button) && ButtonResult(button) == result) return true;
  return false;
}

// The order of this list is the rule, not the order of the bits: Yes and No together give mrNo,
// and Abort, Retry and Ignore give mrAbort. A box with only mbHelp gives mrNone.
int LeastCommittal(TMsgDlgButtons buttons) {
  for (TMsgDlgBtn button : {mbCancel, mbNo, mbOK, mbAbort, mbIgnore, mbRetry, mbYes})
    if (buttons & button) return ButtonResult(button);
  return mrNone;
}

}   // namespace

int TNullDialogService::MessageBox(const TMessageRequest& request) {
  int answer;
  {
    // The lock ends with this block because Record takes the same non-recursive mutex; holding it
    // until then would deadlock.
    std::lock_guard<std::mutex> guard(FLock);
    answer = FMessageAnswer;
  }
  if (answer == mrNone || !ResultShown(answer, request.Buttons)) answer = LeastCommittal(request.Buttons);
  Record({"MessageBox", request.Caption, request.Text, request.Icon, request.Buttons, answer});
  return answer;
}

bool TNullDialogService::PrinterSetup(bool& portrait, int /*helpContext*/) {
  Record({"PrinterSetup", "", portrait ? "portrait" : "landscape", TMsgIcon::None, 0, mrCancel});
  return false;
}

std::vector<std::string> TDialogService::OpenFileNames(const TFileDialogRequest& request) {
  std::vector<std::string> names;
  if (std::optional<std::string> name = OpenFileName(request)) names.push_back(*name);
  return names;
}

std::optional<TSaveFileChoice> TDialogService::SaveFile(const TFileDialogRequest& request) {
  const std::optional<std::string> path = SaveFileName(request);
  // An empty path counts as cancelled; otherwise CompleteSaveChoice would turn it into a bare
  // extension such as ".pkl".
  if (!path || path->empty()) return std::nullopt;
  return CompleteSaveChoice(request, *path, request.FilterIndex);
}

// ---- what every file dialog shares ----

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // Text of blanks only must leave here, since substr raises when given npos as its start.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The extension a pattern gives a file ("*.pkl" gives ".pkl"), empty when none.
std::string PatternExtension(const std::string& pattern) {
  if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return {};
  const std::string extension = pattern.substr(1);
  // A wildcard left in the extension means no fixed one: "*.*" gives nothing, "*.tar.gz" gives
  // ".tar.gz".
  return extension.find_first_of("*?[") == std::string::npos ? extension : std::string();
}

const char* const DialogSection = "Dialogs";
const char* const LastFolderIdent = "LastFolder";

std::mutex LastFolderLock;
// Unset means not read yet; an empty string means the settings were tried and gave no folder.
std::optional<std::string> LastFolder;   // read from the settings on first use

}   // namespace

std::vector<std::string> FilterEntries(const std::string& filter) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= filter.size()) {
    const size_t end = filter.find(";;", start);
    const std::string entry = Trimmed(filter.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Blank entries are dropped and take no number: in "A (*.a);;;;B (*.b)" the second entry has
    // index 1. FilterIndex and Extensions must count the same way.
    if (!entry.empty()) entries.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return entries;
}

std::vector<std::string> FilterPatterns(const std::string& entry) {
  std::string list = entry;
  // Searching from the end skips brackets in the description: "Lists (old) (*.pkl *.txt)" gives
  // "*.pkl" and "*.txt".
  const size_t close = entry.rfind(')');
  const size_t open = close == std::string::npos ? std::string::npos : entry.rfind('(', close);
  if (open != std::string::npos) list = entry.substr(open + 1, close - open - 1);
  std::vector<std::string> patterns;
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find(' ', at);
    const std::string pattern = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!pattern.empty()) patterns.push_back(pattern);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return patterns;
}

std::vector<std::string> FilterExtensions(const TFileDialogRequest& request) {
  const std::vector<std::string> entries = FilterEntries(request.Filter);
  std::vector<std::string> extensions;
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty extension given by the request stands as "none" and does not fall back to the
    // pattern; only entries beyond the end of Extensions do.
    if (i < request.Extensions.size()) {
      const std::string& own = request.Extensions[i];
      extensions.push_back(own.empty() || own[0] == '.' ? own : "." + own);
      continue;
    }
    const std::vector<std::string> patterns = FilterPatterns(entries[i]);
    extensions.push_back(patterns.empty() ? std::string() : PatternExtension(patterns.front()));
  }
  return extensions;
}

TSaveFileChoice CompleteSaveChoice(const TFileDialogRequest& request, const std::string& path, int selected) {
  const std::vector<std::string> entries = FilterEntries(request.Filter);
  const std::vector<std::string> extensions = FilterExtensions(request);
  // With an empty filter this still leaves 0, which names no entry, hence the size checks before
  // each use below.
  if (selected < 0 || size_t(selected) >= entries.size()) selected = 0;
  TSaveFileChoice choice{path, selected};
  // The suffix is what follows the last dot, so "Report.2024" already has one and gets no
  // extension added.
  const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
  if (suffix.isEmpty()) {
    if (size_t(selected) < extensions.size()) choice.Path += extensions[size_t(selected)];
    return choice;
  }
  // The entry selected first, then the others in order.
  auto takes = [&](size_t entry) {
    // A pattern of "*" has an empty extension and so takes no name. With "All files (*)" selected,
    // "a.txt" moves to a "*.txt" entry if the filter has one.
    for (const std::string& pattern : FilterPatterns(entries[entry]))
      if (QString::fromStdString(PatternExtension(pattern)).toLower() == "." + suffix) return true;
    return false;
  };
  // When two entries share an extension, this keeps the user's selection instead of jumping to the
  // first match.
  if (size_t(selected) < entries.size() && takes(size_t(selected))) return choice;
  for (size_t entry = 0; entry < entries.size(); ++entry)
    if (takes(entry)) {
      choice.FilterIndex = int(entry);
      break;
    }
  return choice;
}

std::string ProposedFileName(const std::string& name) {
  std::string result;
  for (char c : name) {
    const bool blank = c == ' ' || c == '\t';
    // Skips leading blanks and repeats; " a  b " becomes "a b" once the last blank is removed
    // below.
    if (blank && (result.empty() || result.back() == ' ')) continue;
    result += blank ? ' ' : c;
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

std::string DialogStartFolder(const std::string& folder) {
  if (!folder.empty()) return folder;
  std::string last;
  {
    std::lock_guard<std::mutex> guard(LastFolderLock);
    if (!LastFolder) {
      try {
        LastFolder = TRegistryIni().ReadString(DialogSection, LastFolderIdent, "");
      } catch (const std::exception&) {
        // A failed read is stored as empty too, so later calls do not try the settings again.
        LastFolder = std::string();
      }
    }
    last = *LastFolder;
  }
  // Checked on each call, so a folder that is missing for a while is used again when it returns.
  if (!last.empty() && QFileInfo(QString::fromStdString(last)).isDir()) return last;
  return QDir::homePath().toStdString();
}

void RememberDialogFolder(const std::string& chosenPath) {
  if (chosenPath.empty()) return;
  const QFileInfo info(QString::fromStdString(chosenPath));
  // A chosen folder is kept itself, a file gives its parent: "/a/b.txt" gives "/a".
  const std::string folder = (info.isDir() ? info.absoluteFilePath() : info.absolutePath()).toStdString();
  std::lock_guard<std::mutex> guard(LastFolderLock);
  if (LastFolder && *LastFolder == folder) return;
  LastFolder = folder;
  try {
    TRegistryIni settings;
    settings.WriteString(DialogSection, LastFolderIdent, folder);
    settings.UpdateFile();
  } catch (const std::exception&) {
    // kept for this run
  }
}

std::optional<std::string> TNullDialogService::OpenFileName(const TFileDialogRequest& request) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> guard(FLock);
    answer = FFileAnswer;
  }
  Record({"OpenFile", request.Caption, request.FileName, TMsgIcon::None, 0, answer ? mrOk : mrCancel});
  return answer;
}

std::optional<std::string> TNullDialogService::SaveFileName(const TFileDialogRequest& request) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> guard(FLock);
    answer = FFileAnswer;
  }
  Record({"SaveFile", request.Caption, request.FileName, TMsgIcon::None, 0, answer ? mrOk : mrCancel});
  return answer;
}

// Shares its configured answer with the open and save dialogs, so one SetFileAnswer call serves
// all three until it is changed.
std::optional<std::string> TNullDialogService::SelectFolder(const std::string& caption, const std::string& folder) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> guard(FLock);
    answer = FFileAnswer;
  }
  Record({"SelectFolder", caption, folder, TMsgIcon::None, 0, answer ? mrOk : mrCancel});
  return answer;
}

bool TNullDialogService::ChooseFont(const std::string& caption, TFontChoice& font) {
  Record({"Font", caption, font.Family, TMsgIcon::None, 0, mrCancel});
  return false;
}

void TNullDialogService::SetMessageAnswer(int modalResult) {
  std::lock_guard<std::mutex> guard(FLock);
  FMessageAnswer = modalResult;
}

void TNullDialogService::SetFileAnswer(std::optional<std::string> path) {
  std::lock_guard<std::mutex> guard(FLock);
  FFileAnswer = std::move(path);
}

// Returns a copy made under the lock, oldest call first, so the caller can walk it while other
// threads record.
std::vector<TDialogCall> TNullDialogService::Calls() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCalls;
}

void TNullDialogService::ClearCalls() {
  std::lock_guard<std::mutex> guard(FLock);
  FCalls.clear();
}

void TNullDialogService::Record(TDialogCall call) {
  std::lock_guard<std::mutex> guard(FLock);
  // A long-running program without a GUI keeps only the recent calls.
  constexpr size_t MaxCalls = 1000;
  // The oldest call is at the front; the 1001st call pushes out the first.
  if (FCalls.size() >= MaxCalls) FCalls.erase(FCalls.begin());
  FCalls.push_back(std::move(call));
}

TNullDialogService& NullDialogService() {
  static TNullDialogService service;
  return service;
}

TDialogService& DialogService() {
  // Loaded once, so the test and the use see the same pointer even if another thread installs a
  // service in between.
  TDialogService* service = InstalledService.load();
  return service ? *service : NullDialogService();
}

// References handed out earlier still point to the former service, which must live until their
// calls have returned.
void InstallDialogService(TDialogService* service) { InstalledService.store(service); }
