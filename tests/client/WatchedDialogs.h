// The fixture's dialog service with a look at what the program asks: a hook
// called when a message box comes (the program's state at that moment) and
// the last save dialog asked for. Installed for its life.
#pragma once

#include "platform/DialogService.h"

#include <functional>
#include <optional>
#include <string>

class TWatchedDialogs : public TDialogService {
 public:
  explicit TWatchedDialogs(TNullDialogService& inner) : FInner(inner) { InstallDialogService(this); }
  ~TWatchedDialogs() override { InstallDialogService(&FInner); }
  std::function<void(const TMessageRequest&)> OnMessage;
  int MessageBox(const TMessageRequest& request) override {
    if (OnMessage) OnMessage(request);
    return FInner.MessageBox(request);
  }
  bool PrinterSetup(bool& portrait, int helpContext) override { return FInner.PrinterSetup(portrait, helpContext); }
  std::optional<std::string> OpenFileName(const TFileDialogRequest& request) override {
    return FInner.OpenFileName(request);
  }
  std::optional<std::string> SaveFileName(const TFileDialogRequest& request) override {
    LastSaveRequest = request;
    return FInner.SaveFileName(request);
  }
  std::optional<std::string> SelectFolder(const std::string& caption, const std::string& folder) override {
    return FInner.SelectFolder(caption, folder);
  }
  bool ChooseFont(const std::string& caption, TFontChoice& font) override { return FInner.ChooseFont(caption, font); }
  TFileDialogRequest LastSaveRequest;

 private:
  TNullDialogService& FInner;
};
