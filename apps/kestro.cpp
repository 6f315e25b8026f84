// The desktop client: kestro [/P <server folder>] [/F <settings file>] [/Trace]
// [/Sql] [/Halt <n>] [/Hidesplash] [/Splashnormal] [<settings file>] [<view file>...]
// (view files: .pkl, .pkx, .pkc, .pkr).
// Exit status: 0 after the main window closed or the login was cancelled,
// 1 when start-up failed or an error ended the program, 2 when the
// maintenance shutdown ended it.
#include "client/MailReports.h"
#include "client/Session.h"
#include "controls/QtDialogService.h"
#include "data/MailQueue.h"
#include "engine/Database.h"
#include "requests/RequestSession.h"
#include "views/CrossTabForm.h"
#include "views/NotifyBody.h"
#include "views/ViewWindowServices.h"

#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  TKestroApplication app(argc, argv);
  QApplication::setOrganizationName("Pelmora");
  QApplication::setApplicationName("Kestro");
  InstallQtDialogService();
  // The real view windows (the Detail view) behind the client's view services.
  InstallViewWindows();
  // Notification mails carry the notification template's document.
  TNotifyTemplateSettings notifyTemplate;
  notifyTemplate.LookupCache = [] { return RequestSession().LookupCache(); };
  InstallTemplateNotifyBody(notifyTemplate);

  std::vector<std::string> params;
  params.push_back(QCoreApplication::applicationFilePath().toStdString());
  const QStringList arguments = QCoreApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) params.push_back(arguments[i].toStdString());

  // The registry rows of the client's sessions stay alive even while the
  // window is busy for longer than the registry's expiry.
  THeartbeatKeeper heartbeat;

  // Mail goes out on the queue's worker; its news is told in the windows,
  // and what the last run could not send goes once the main window shows.
  InstallMailReports(MailQueue());
  // View files named on the command line open in their windows after the main window.
  std::vector<std::string> viewFiles = TakeViewFileArguments(params);
  TMainWindowFactory mainWindow = MainWindowOpeningViewFiles(std::move(viewFiles));
  // The notifications of a save are stored in the database with it; the
  // queue sends from there, and what programs that ended left there, or in
  // the keep folder, goes once the main window shows.
  const int code = RunClientProgram(
      params,
      [mainWindow](TSplashForm& session) -> QWidget* {
        QWidget* main = mainWindow(session);
        MailQueue().SetOutbox(OpenClientOutboxDatabase);
        if (main) QTimer::singleShot(0, main, [] { SendKeptMail(MailQueue()); });
        return main;
      },
      // What did not go in a moment stays for the next start, with a word
      // in a box and in the trace.
      [] { EndMailQueue(MailQueue(), std::chrono::seconds(10)); });
  return code;
}
