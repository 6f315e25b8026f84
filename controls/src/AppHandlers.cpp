/*
 * Routes exceptions from event delivery, guarded actions and focus notices to one replaceable
 * policy. HandleAppException gives the captured exception to an installed exception handler;
 * without one it drops EAbort and turns the rest into text for HandleAppError, which calls the
 * installed error handler or else traces the text and shows a message box. The help functions run
 * a third replaceable handler through the same guard. The three handlers are globals without
 * locking.
 */
#include "controls/AppHandlers.h"

#include "data/Globals.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "engine/Types.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

TAppErrorHandler TheErrorHandler;
TAppExceptionHandler TheExceptionHandler;
THelpHandler TheHelpHandler;

void DefaultErrorHandler(const std::string& message) {
  WriteTrace("Error", message);
  ShowMsgBox(AppTitle, message, mtError, 0, mbOK);
}

}   // namespace

// An empty result means the default was in force; passing it back in restores that default.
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

TAppExceptionHandler SetAppExceptionHandler(TAppExceptionHandler handler) {
  TAppExceptionHandler previous = std::move(TheExceptionHandler);
  TheExceptionHandler = std::move(handler);
  return previous;
}

void HandleAppException(std::exception_ptr error) {
  // Rethrowing a null pointer would be undefined behaviour.
  if (!error) return;
  try {
    if (TheExceptionHandler) {
      // An exception thrown by the handler itself lands in the catches below: EAbort is dropped,
      // anything else goes to HandleAppError as text.
      TheExceptionHandler(error);
      return;
    }
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    // a silent abort: the user has been told, or needs no telling
  } catch (...) {
    HandleAppError(CurrentExceptionText());
  }
}

TKestroApplication::TKestroApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKestroApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Qt does not support exceptions passing through its event loop, so they stop here; false
    // reports the event as not handled.
    HandleAppException(std::current_exception());
    return false;
  }
}

namespace {

// Runs a notice's handler; its exception reaches the policy from the event
// loop, after the notice (which may come while Qt activates a window).
template <typename F>
void NoticeGuarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    // The pointer keeps the exception alive after this catch block ends, until the timer hands it
    // on.
    std::exception_ptr error = std::current_exception();
    if (QCoreApplication* app = QCoreApplication::instance())
      QTimer::singleShot(0, app, [error] { HandleAppException(error); });
    else
      HandleAppException(error);
  }
}

}   // namespace

QMetaObject::Connection ConnectFocusChanged(const QObject* context,
                                            std::function<void(QWidget* old, QWidget* now)> handler) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || !handler) return {};
  return QObject::connect(
      app, &QApplication::focusChanged, context,
      [handler = std::move(handler)](QWidget* old, QWidget* now) { NoticeGuarded([&] { handler(old, now); }); });
}

QMetaObject::Connection ConnectFocusWindowChanged(const QObject* context, std::function<void(QWindow* now)> handler) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || !handler) return {};
  return QObject::connect(app, &QGuiApplication::focusWindowChanged, context,
                          [handler = std::move(handler)](QWindow* now) { NoticeGuarded([&] { handler(now); }); });
}

std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled to find its type; outside a catch block this would end
    // the program.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

// True also for an empty action. EAbort is dropped here even with an exception handler installed,
// whereas notify lets that handler see it.
bool RunGuarded(const std::function<void()>& action) {
  try {
    if (action) action();
    return true;
  } catch (const EAbort&) {
    return false;   // a silent abort: the user has been told, or needs no telling
  } catch (...) {
    HandleAppException(std::current_exception());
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
  // The enabled state is read once, so the help handler has to be installed before binding; the
  // click tests again in case it has been removed since.
  button.setEnabled(HelpAvailable());
  QObject::connect(&button, &QAbstractButton::clicked, &button, [open = std::move(open)] {
    if (HelpAvailable()) RunGuarded(open);
  });
}

void BindHelpButton(QAbstractButton& button, int context) {
  BindHelpButton(button, [context] { ShowHelpTopic(context); });
}
