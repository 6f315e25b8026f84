// Veskmctl: the settings window of the outside posting extension Veskmsg.dll.
// Usage: veskmctl [extension folder]
// The extension folder holds Veskmsg.dll and Veskmsg.ini; without an argument
// it is the program's own folder. Missing files are shown on the window; Apply
// writes Veskmsg.ini (exit code 0), Cancel leaves it alone (exit code 1).
#include "control/VeskMsgControl.h"
#include "controls/AppHandlers.h"
#include "controls/QtDialogService.h"

#include <QApplication>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  TKestroApplication app(argc, argv);   // no exception leaves an event
  QApplication::setApplicationName(VeskmctlAppTitle);
  InstallQtDialogService();
  std::string folder = QCoreApplication::applicationDirPath().toStdString();
  if (argc > 1 && argv[1][0] != '\0') folder = std::filesystem::absolute(argv[1]).lexically_normal().string();
  TVeskControlForm form(folder);
  form.show();
  return form.exec() == QDialog::Accepted ? 0 : 1;
}
