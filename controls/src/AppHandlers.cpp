#include "controls/AppHandlers.h"

#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "engine/Types.h"

#include <QAbstractButton>

namespace {

TAppErrorHandler TheErrorHandler;
THelpHandler TheHelpHandler;

void DefaultErrorHandler(const std::string& message) {
  WriteTrace("Error", message);
  ShowMsgBox(AppTitle, message, mtError, 0, mbOK);
}

}   // namespace

TAppErrorHandler SetAppErrorHandler(TAppErrorHandler handler) {
  TAppErrorHandler previous = std::move(TheErrorHandler);
  TheErrorHandler = std::move(handler);
  return previous;
}

void HandleAppError(const std::string& message) {
  try {
    if (TheErrorHandler)
      TheErrorHandler(message);
    else
      DefaultErrorHandler(message);
  } catch (...) {
    // A handler that fails has nobody left to tell.
  }
}

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

bool RunGuarded(const std::function<void()>& action) {
  try {
    if (action) action();
    return true;
  } catch (const EAbort&) {
    return false;   // a silent abort: the user has been told, or needs no telling
  } catch (...) {
    HandleAppError(CurrentExceptionText());
    return false;
  }
}

THelpHandler SetHelpHandler(THelpHandler handler) {
  THelpHandler previous = std::move(TheHelpHandler);
  TheHelpHandler = std::move(handler);
  return previous;
}

bool HelpAvailable() { return static_cast<bool>(TheHelpHandler); }

void ShowHelpTopic(int helpContext) {
  if (TheHelpHandler) RunGuarded([&] { TheHelpHandler(helpContext); });
}

void BindHelpButton(QAbstractButton& button, std::function<void()> open) {
  button.setEnabled(HelpAvailable());
  QObject::connect(&button, &QAbstractButton::clicked, &button, [open = std::move(open)] {
    if (HelpAvailable()) RunGuarded(open);
  });
}

void BindHelpButton(QAbstractButton& button, int context) {
  BindHelpButton(button, [context] { ShowHelpTopic(context); });
}
