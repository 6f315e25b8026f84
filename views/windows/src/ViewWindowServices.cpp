#include "views/ViewWindowServices.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroDBNames.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "data/VeskTrace.h"
#include "engine/Types.h"
#include "requests/RequestSave.h"
#include "views/CrossTabForm.h"
#include "views/PrintDetail.h"
#include "views/PrintDetailForm.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

void TViewWindowServices::RunDetailView(TDataSet& table, const std::string& tableName, const std::string& record,
                                        int mode, const std::string& title) {
  const bool log = SameText(tableName, tblLog);
  TDetailEditRoutine edit;
  int flags = 0;
  std::string target;
  if (log) {
    flags = dfPrintView;
    edit = [](TDataSet& report, TVeskLookupCache*) { OpenWorkRequestLink(report); };
    if (mode == dmApplication || mode == dmClipboard) target = "Log" + record;
  } else if (!record.empty()) {
    edit = [tableName, record](TDataSet&, TVeskLookupCache*) { OpenLookupLink(tableName, record); };
  }
  ::RunDetailView(table, {}, record, title, std::move(edit), flags, mode, target);
}

TViewWindowServices& ViewWindowServices() {
  static TViewWindowServices services;
  return services;
}

void InstallViewWindows() {
  InstallViewServices(&ViewWindowServices());
  // Exported views: the document of the file's kind, written without a window.
  SaveDetailDocument = [](TFilterTable& view, int /*fileType*/, const std::string& fileName, const std::string& title) {
    ::RunDetailView(view, {}, {}, title, nullptr, dfPrintView, dmSave, fileName);
  };
  // Notification mails: the notification template, sent without a dialog.
  RequestMailRunner = [](TVeskNotify& rule, TDataSet& workRequest) {
    if (workRequest.FieldCount() == 0) return;
    // The Detail view is a window: a save on another thread (none in the
    // desktop program) leaves the rule to the notification list's report.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
      throw std::runtime_error("Notification mails through the Detail view are sent from the window thread");
    // Without any template in the template folder the Detail view could only
    // say "Not Found" after every save: the notification goes as the queued
    // mail of the notification list instead.
    TStringList templates;
    if (!ListTemplateFiles(templates, PrintTemplateDir) || templates.Empty()) {
      WriteTrace("Notify", "No print templates in " + PrintTemplateDir + ": the notification is queued");
      TNotifySender sender;
      sender.LoginId = LoginInfo.UserName;
      if (TTable* people = ClientHost().People())
        sender.Address = GetPersonValue(*people, LoginInfo.UserName, fldEmail).AsString();
      QueueNotificationMail(rule, workRequest, sender);
      return;
    }
    const std::string id = workRequest.Fields(0).AsString();
    ::RunDetailView(workRequest, {}, id, NotifyCaption(workRequest), nullptr, dfPrintView, dmNotify, {});
  };
  // Saved view files (lists, crosstabs) open through the view windows' file opener.
  InstallListWindows();
}
