#include "platform/DialogService.h"

#include <atomic>

namespace {

std::atomic<TDialogService*> InstalledService{nullptr};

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

bool ResultShown(int result, TMsgDlgButtons buttons) {
  for (TMsgDlgBtn button : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore})
    if ((buttons & button) && ButtonResult(button) == result) return true;
  return false;
}

int LeastCommittal(TMsgDlgButtons buttons) {
  for (TMsgDlgBtn button : {mbCancel, mbNo, mbOK, mbAbort, mbIgnore, mbRetry, mbYes})
    if (buttons & button) return ButtonResult(button);
  return mrNone;
}

}   // namespace

int TNullDialogService::MessageBox(const TMessageRequest& request) {
  int answer;
  {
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
  if (FCalls.size() >= MaxCalls) FCalls.erase(FCalls.begin());
  FCalls.push_back(std::move(call));
}

TNullDialogService& NullDialogService() {
  static TNullDialogService service;
  return service;
}

TDialogService& DialogService() {
  TDialogService* service = InstalledService.load();
  return service ? *service : NullDialogService();
}

void InstallDialogService(TDialogService* service) { InstalledService.store(service); }
