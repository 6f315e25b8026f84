// The desktop client: kestro [/P <server folder>] [/F <settings file>] [/Trace]
// [/Sql] [/Halt <n>] [/Hidesplash] [/Splashnormal] [<settings file>].
// Exit status: 0 after the main window closed or the login was cancelled,
// 1 when start-up failed or an error ended the program, 2 when the
// maintenance shutdown ended it.
#include "client/Session.h"
#include "controls/QtDialogService.h"
#include "data/MailQueue.h"

#include <chrono>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  TKestroApplication app(argc, argv);
  QApplication::setOrganizationName("Pelmora");
  QApplication::setApplicationName("Kestro");
  InstallQtDialogService();

  std::vector<std::string> params;
  params.push_back(QCoreApplication::applicationFilePath().toStdString());
  const QStringList arguments = QCoreApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) params.push_back(arguments[i].toStdString());

  const int code = RunClientProgram(params);
  MailQueue().Shutdown(std::chrono::seconds(10));
  return code;
}
