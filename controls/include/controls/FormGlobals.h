// The widget side of the application globals: the main form, form icons,
// lookup combo heights, ending the program, opening files.
#pragma once

#include <QPointer>

#include <string>

class QAbstractButton;
class QAction;
class QWidget;

// The hourglass for the life of the object (nested ones stack).
class THourglass {
 public:
  THourglass();
  ~THourglass();
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
};

// A button shown pressed while a command runs, released at the end also when
// the command fails; a button that goes first is left alone. A tool-bar
// action shows pressed as checked. Null presses nothing.
class TButtonDown {
 public:
  explicit TButtonDown(QAbstractButton* button);
  explicit TButtonDown(QAction* action);
  ~TButtonDown();
  TButtonDown(const TButtonDown&) = delete;
  TButtonDown& operator=(const TButtonDown&) = delete;

 private:
  QPointer<QAbstractButton> FButton;
  QPointer<QAction> FAction;
};

// InitGlobals and, in a widget application, the tooltip pause of
// HintTiming. No display name is set: the platform would append it to every
// window title.
bool InitGuiGlobals();
// The form whose end ends the program.
void SetMainForm(QWidget* form);
QWidget* MainForm();
// FreeGlobals when the form is the main form; nothing otherwise.
void FreeGlobals(QWidget* form);

// Gives the form the named icon of the program's resources (":/icons/<name>"
// as .png, .svg or .ico); without such an icon the form keeps its own.
bool SetFormIcon(QWidget* form, const std::string& resourceName);
// Gives every lookup combo of the form (widgets of class TKestroComboEdit or
// with the property "lookupCombo" set) the height, without a frame.
void SetLookupComboHeights(QWidget* form, int height);
// Ends the program at once, unless it is already ending.
void HaltProgram();

// Opens the file with its associated application. On failure shows
// "Cannot Open Attachment" (error, OK) and returns false; never raises.
bool ShellOpenFile(QWidget* window, const std::string& fileName);
