/*
 * Supplies application-wide helpers for the user interface: scope objects for the wait cursor and
 * pressed buttons, the tooltip delay, the main form pointer, window icons and opening files.
 * InitGuiGlobals needs an existing QApplication for the tooltip style to be installed. The main
 * form is held by a guarded pointer, and the FreeGlobals overload for a form passes on to the
 * general one only for that form.
 */
#include "controls/FormGlobals.h"

#include "data/Globals.h"
#include "data/MsgBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QUrl>

#include <cstdlib>

// Qt stacks override cursors, so nested objects work: the wait cursor goes when the outermost one
// ends.
THourglass::THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
THourglass::~THourglass() { QApplication::restoreOverrideCursor(); }

TButtonDown::TButtonDown(QAbstractButton* button) : FButton(button) {
  if (FButton) FButton->setDown(true);
}

TButtonDown::TButtonDown(QAction* action) : FAction(action) {
  if (!FAction) return;
  // An action has to be checkable before setChecked has an effect. It stays checkable after the
  // destructor has cleared the mark.
  FAction->setCheckable(true);
  FAction->setChecked(true);
}

TButtonDown::~TButtonDown() {
  if (FButton) FButton->setDown(false);
  if (FAction) FAction->setChecked(false);
}

namespace {

QPointer<QWidget> TheMainForm;

// The application's style with the tooltip pause of HintTiming. A tooltip
// shows after that pause, the next one at once while one is showing, and goes
// after about ten seconds (Qt's own timing, the same as HidePause).
class THintTimingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // The pause is read at each query, so a later change of HintTiming applies without a new
    // style.
    if (hint == SH_ToolTip_WakeUpDelay) return HintTiming.Pause;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

void ApplyHintTiming() {
  // Without a QApplication, as in a console program, there is no widget style to replace.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QStyle* current = QApplication::style();
  if (dynamic_cast<THintTimingStyle*>(current)) return;
  // The proxy gets a fresh base style created by name, because setStyle deletes the application's
  // previous style and the proxy would be left with a dangling base. The check above keeps a
  // second call from wrapping the proxy again.
  QApplication::setStyle(new THintTimingStyle(QStyleFactory::create(current->name())));
}

}   // namespace

bool InitGuiGlobals() {
  bool result = InitGlobals();
  // No display name: the platform would append it to every window title,
  // and titles such as "Pelmora Kestro Login" name the program already.
  ApplyHintTiming();
  return result;
}

void SetMainForm(QWidget* form) { TheMainForm = form; }
QWidget* MainForm() { return TheMainForm.data(); }

void FreeGlobals(QWidget* form) {
  // Once the main form has been destroyed the guarded pointer is null, so this call has to come
  // while the form still exists.
  if (!form || form != TheMainForm.data()) return;
  FreeGlobals();
}

bool SetFormIcon(QWidget* form, const std::string& resourceName) {
  if (!form) return false;
  // The first extension found wins: with both a .png and an .ico present, the .png is used.
  for (const char* extension : {".png", ".svg", ".ico"}) {
    QString path = ":/icons/" + QString::fromStdString(resourceName) + extension;
    if (QFile::exists(path)) {
      form->setWindowIcon(QIcon(path));
      return true;
    }
  }
  return false;
}

void SetLookupComboHeights(QWidget* form, int height) {
  if (!form) return;
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    // A widget qualifies by its class name or by a true "lookupCombo" property, so other classes
    // can opt in.
    if (!widget->inherits("TKestroComboEdit") && !widget->property("lookupCombo").toBool()) continue;
    widget->setFixedHeight(height);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) combo->setFrame(false);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setFrame(false);
  }
}

void HaltProgram() {
  // During the application's own shutdown a call to exit would start a second teardown. Otherwise
  // std::exit runs static destructors but not those of objects on the stack.
  if (QCoreApplication::closingDown()) return;
  std::exit(EXIT_FAILURE);
}

bool ShellOpenFile(QWidget* /*window*/, const std::string& fileName) {
  QFileInfo info(QString::fromStdString(fileName));
  const char* failure = nullptr;
  if (!info.exists())
    failure = "There is no associated application for the file:";
  else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
    failure = "Cannot open the application for the file:";
  if (!failure) return true;
  ShowMsgBox("Cannot Open Attachment", std::string(failure) + "\n\n" + info.fileName().toStdString(), mtError, 0, mbOK);
  return false;
}
