// The application's replaceable handlers for what a control cannot settle
// itself: an error raised by a click, a timer step or a progress step, and a
// request for a help topic. Controls pass errors here instead of letting them
// escape an event handler (which would end the program).
#pragma once

#include <exception>
#include <functional>
#include <string>

class QAbstractButton;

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
// The text of the exception in flight (call inside a catch block).
std::string CurrentExceptionText();

// Runs the action; an exception it raises goes to the error handler and the
// result is false. A silent abort (EAbort) is not reported.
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
