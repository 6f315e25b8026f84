#include "controls/ModalDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QThread>

#include "controls/QtDialogService.h"
#include "platform/DialogService.h"

namespace {

TModalDriver& Driver() {
  static TModalDriver driver;
  return driver;
}

bool PersonPresent() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread() &&
         dynamic_cast<TQtDialogService*>(&DialogService()) != nullptr;
}

// reject() and closing the window end a dialog with 0: that is Cancel.
int Normalised(int result) { return result == QDialog::Rejected ? int(mrCancel) : result; }

}   // namespace

int ExecModal(QDialog& dialog) {
  if (Driver()) {
    // The driver sees the dialog as a person would: shown, with its
    // show-time set-up done. A result set by a button the driver clicked
    // wins over the driver's own answer.
    dialog.setResult(-1);
    dialog.setModal(true);
    dialog.show();
    QCoreApplication::sendPostedEvents();
    int answer = Driver()(dialog);
    int result = dialog.result();
    if (dialog.isVisible()) {
      dialog.done(answer);
      result = answer;
    } else if (result == -1) {
      result = answer;
    }
    return Normalised(result);
  }
  if (PersonPresent()) return Normalised(dialog.exec());
  TMessageRequest request;
  request.Caption = dialog.windowTitle().toStdString();
  request.Text = "dialog";
  request.Buttons = mbOK | mbCancel;
  // The null service records the call; a dialog nobody can see is cancelled.
  if (auto* null = dynamic_cast<TNullDialogService*>(&DialogService())) null->MessageBox(request);
  return mrCancel;
}

void InstallModalDriver(TModalDriver driver) { Driver() = std::move(driver); }

TScopedModalDriver::TScopedModalDriver(TModalDriver driver) : FPrevious(std::move(Driver())) {
  Driver() = std::move(driver);
}

TScopedModalDriver::~TScopedModalDriver() { Driver() = std::move(FPrevious); }
