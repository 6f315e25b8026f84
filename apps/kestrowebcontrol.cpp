// KestroWebControl: the settings window of the web extension.
// Usage: kestrowebcontrol [extension folder]
// The extension folder holds libkestroweb.so and Kestroweb.ini; without an
// argument it is the program's own folder. Exit code 1 when the program
// cannot start (a missing file, a folder on a network file system), otherwise
// 0 once the window is closed; Apply writes and leaves the window open.
#include "control/WebControl.h"
#include "controls/AppHandlers.h"
#include "controls/QtDialogService.h"

#include <QApplication>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  TKestroApplication app(argc, argv);   // no exception leaves an event
  QApplication::setApplicationName(WebControlAppTitle);
  InstallQtDialogService();
  std::string folder = QCoreApplication::applicationDirPath().toStdString();
  if (argc > 1 && argv[1][0] != '\0') folder = std::filesystem::absolute(argv[1]).lexically_normal().string();
  if (!CheckWebControlStart(folder)) return 1;
  TWebControlForm form(folder);
  form.show();
  form.exec();
  return form.Started() ? 0 : 1;
}
