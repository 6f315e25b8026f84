// Runs the program's own modal dialogs. With a person in front of the
// program (the Qt dialog service installed) a dialog runs its own event loop;
// a program without one answers Cancel at once and records the call in the
// null dialog service, so nothing waits on a window nobody sees. Tests
// install a driver that fills a dialog in and closes it, without a nested
// event loop.
#pragma once

#include <functional>

class QDialog;

// Given the dialog shown (its widgets built and shown), returns the modal
// result to end it with; it may click the dialog's buttons, which end it too.
using TModalDriver = std::function<int(QDialog& dialog)>;

// Shows the dialog modally and returns its result: the value given to
// done() (mrOk for accept()), with reject() and closing counted as mrCancel.
int ExecModal(QDialog& dialog);

// Installs the driver every ExecModal call goes to; an empty one restores
// the normal behaviour.
void InstallModalDriver(TModalDriver driver);

// Installs a driver for one scope.
class TScopedModalDriver {
 public:
  explicit TScopedModalDriver(TModalDriver driver);
  ~TScopedModalDriver();
  TScopedModalDriver(const TScopedModalDriver&) = delete;
  TScopedModalDriver& operator=(const TScopedModalDriver&) = delete;

 private:
  TModalDriver FPrevious;
};
