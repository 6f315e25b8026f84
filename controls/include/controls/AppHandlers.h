// The application's replaceable handlers for what a control cannot settle
// itself: an error raised by a click, a timer step or a progress step, and a
// request for a help topic. Controls pass errors here instead of letting them
// escape an event handler (which would end the program).
//
// No exception ever leaves an event handler: every program with windows runs
// on TKestroApplication, whose notify() hands an exception that an event's
// handler let through to the exception policy, and the application's notices
// that the window system gives outside any event (the focus moving as a
// window is activated) reach their handlers through ConnectFocusChanged and
// ConnectFocusWindowChanged, which do the same.
#pragma once

#include <QApplication>
#include <QMetaObject>

#include <exception>
#include <functional>
#include <string>

class QAbstractButton;
class QObject;
class QWidget;
class QWindow;

// Receives the text of an error raised inside an event of a control.
using TAppErrorHandler = std::function<void(const std::string& message)>;
// Opens the help topic of a help context.
using THelpHandler = std::function<void(int helpContext)>;

// Installs the handler; an empty one restores the default, which traces the
// error ("Error", message) and shows it in an error box through the dialog
// service. Returns the handler that was installed before.
TAppErrorHandler SetAppErrorHandler(TAppErrorHandler handler);
// Passes the error to the handler in use; never raises.
void HandleAppError(const std::string& message);

// The exception policy: receives every exception that reaches the
// application (a program's session object shows it and goes on, or ends the
// program while it starts).
using TAppExceptionHandler = std::function<void(std::exception_ptr error)>;
// Installs the policy; an empty one restores the default, which leaves a
// silent abort (EAbort) unreported and passes any other exception's text to
// the error handler (HandleAppError). Returns the one installed before.
TAppExceptionHandler SetAppExceptionHandler(TAppExceptionHandler handler);
// Passes the exception to the policy in use; never raises.
void HandleAppException(std::exception_ptr error);

// The application object of every program with windows: an exception that
// an event's handler lets through goes to the exception policy
// (HandleAppException) and the program goes on; the event counts as not
// handled.
class TKestroApplication : public QApplication {
 public:
  TKestroApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Connects a handler to the application's focus notice
// (QApplication::focusChanged) for the life of context. The notice also
// comes from outside any event (a window activated by the window system),
// where an exception would end the program: the handler's exceptions go to
// the exception policy once the notice is over.
QMetaObject::Connection ConnectFocusChanged(const QObject* context,
                                            std::function<void(QWidget* old, QWidget* now)> handler);
// The same for QGuiApplication::focusWindowChanged.
QMetaObject::Connection ConnectFocusWindowChanged(const QObject* context, std::function<void(QWindow* now)> handler);
// The text of the exception in flight (call inside a catch block).
std::string CurrentExceptionText();

// Runs the action; an exception it raises goes to the exception policy and
// the result is false. A silent abort (EAbort) is not reported.
bool RunGuarded(const std::function<void()>& action);

// The help system. No help file ships: the default handler does nothing.
THelpHandler SetHelpHandler(THelpHandler handler);
// True while a help handler is installed (help commands are offered).
bool HelpAvailable();
void ShowHelpTopic(int helpContext);
// Every Help button of a dialog goes through here: enabled only while help is
// installed (without it there is nothing to open, so it is greyed rather than
// answering with a message), and a click runs open (guarded). The second form
// opens the topic of the context.
void BindHelpButton(QAbstractButton& button, std::function<void()> open);
void BindHelpButton(QAbstractButton& button, int context);
