/*
 * Connects callers that know only the services interface to the view windows. Some methods call
 * the views' free functions or create a window directly; others go through the commands in
 * ListWindowCommands and do nothing while a command is not installed. InstallViewWindows registers
 * the one services object, sets the hooks for saved documents and notification mails, and then has
 * each window unit install itself. Provides therefore gives its full answer only after that.
 */
#include "views/ViewWindowServices.h"

#include "ViewInstall.h"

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
#include "views/DataPropForm.h"
#include "views/FilterDefForm.h"
#include "views/FilterItems.h"
#include "views/PrintDetail.h"
#include "views/PrintDetailForm.h"
#include "views/SelNames.h"
#include "views/VeskCondition.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

// Turns the plain arguments into a request for RunDetailReport. A log record is opened for editing
// through the report's own data, any other through its table and record names, and without a
// record name there is no edit link.
void TViewWindowServices::RunDetailView(TDataSet& table, const std::string& tableName, const std::string& record,
                                        int mode, const std::string& title) {
  TDetailViewRequest request;
  request.TableName = tableName;
  request.Record = record;
  request.Mode = mode;
  request.Title = title;
  if (SameText(tableName, tblLog)) {
    request.Flags = dfPrintView;
    request.Edit = [](TDataSet& report) { OpenWorkRequestLink(report); };
    // For these two modes a log record gets a target name, so record 1234 gives Log1234; otherwise
    // the target stays empty.
    if (mode == dmApplication || mode == dmClipboard) request.Target = "Log" + record;
  } else if (!record.empty()) {
    // The names are captured by copy, because the routine may be called after this method has
    // returned.
    request.Edit = [tableName, record](TDataSet&) { OpenLookupLink(tableName, record); };
  }
  RunDetailReport(table, request);
}

void TViewWindowServices::RunDetailReport(TDataSet& table, const TDetailViewRequest& request) {
  TDetailEditRoutine edit;
  // The Detail view also hands its routine a lookup cache, which the request's Edit does not take,
  // so it is dropped here. A request without Edit leaves the routine empty.
  if (request.Edit) edit = [routine = request.Edit](TDataSet& report, TVeskLookupCache*) { routine(report); };
  ::RunDetailView(table, {}, request.Record, request.Title, std::move(edit), request.Flags, request.Mode,
                  request.Target);
}

TVeskCondition* TViewWindowServices::CreateCondition(QWidget* parent) { return new TVeskConditionTree(parent); }

// The leading :: is needed: without it the method would call itself without end. The same holds
// for AddViewFilter and SelectNames below.
std::string TViewWindowServices::DescribeFilterItem(const TFilteritem& item) { return ::DescribeFilterItem(item); }

bool TViewWindowServices::AddViewFilter(TFilterTable& view, const std::string& fieldName, QWidget* owner) {
  return ::AddViewFilter(view, fieldName, owner);
}

void TViewWindowServices::SelectNames(TVeskAddrBox& box, int options, int helpContext) {
  ::SelectNames(box, options, helpContext);
}

// Lists, crosstabs and the filter dialog are built in. The others count as provided once their
// command is set, so the answer can change from false to true during start-up.
bool TViewWindowServices::Provides(TViewWindow window) const {
  const TListWindowCommands& commands = ListWindowCommands();
  switch (window) {
    case TViewWindow::List:
    case TViewWindow::Crosstab:
    case TViewWindow::FilterDialog:
      return true;
    case TViewWindow::Chart:
      return bool(commands.OpenChartView);
    case TViewWindow::DataProperties:
      return bool(commands.ShowDataProperties);
    case TViewWindow::QuickSearch:
      return bool(commands.ShowQuickSearch);
    case TViewWindow::Report:
      return bool(commands.OpenReportView);
  }
  return false;
}

void TViewWindowServices::OpenList(TFilterTable& view, const std::string& title, QWidget* button) {
  CreateListViewForm()->OpenList(view, title, button);
}

void TViewWindowServices::OpenCrosstab(TFilterTable& view, QWidget* button) {
  CreateCrossTabForm()->OpenCrosstab(view, button);
}

void TViewWindowServices::SaveListFile(const std::string& path, TFilterTable& view) { WriteViewFile(path, view); }

void TViewWindowServices::OpenReportView(TFilterTable& table, const std::string& title, QWidget* button,
                                         int orientation, bool show) {
  // Without an installed report command the call is silently ignored; a caller that must know
  // beforehand asks Provides.
  if (ListWindowCommands().OpenReportView) ListWindowCommands().OpenReportView(table, title, button, orientation, show);
}

void TViewWindowServices::OpenChartView(TFilterTable& view, const std::string& title) {
  if (ListWindowCommands().OpenChartView) ListWindowCommands().OpenChartView(view, title);
}

void TViewWindowServices::ShowDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view, int page) {
  if (ListWindowCommands().ShowDataProperties) ListWindowCommands().ShowDataProperties(owner, caption, view, page);
}

void TViewWindowServices::DataPropertiesScanning(QWidget* owner, bool scanning) {
  if (scanning) {
    DataPropertiesDisableFor(owner);
  } else {
    DataPropertiesEnableFor(owner);
  }
}

void TViewWindowServices::RefreshDataProperties(QWidget* owner, const std::string& caption, TFilterTable& view) {
  // Uses the same command as ShowDataProperties, with -1 in place of a page number.
  if (ListWindowCommands().ShowDataProperties) ListWindowCommands().ShowDataProperties(owner, caption, view, -1);
}

void TViewWindowServices::CloseDataProperties() { CloseVisibleDataProperties(); }

void TViewWindowServices::ShowQuickSearch(QWidget* owner, TFilterTable& view) {
  if (ListWindowCommands().ShowQuickSearch) ListWindowCommands().ShowQuickSearch(owner, &view);
}

// The object is made at the first call and lives until the program ends, so the pointer given to
// InstallViewServices stays valid.
TViewWindowServices& ViewWindowServices() {
  static TViewWindowServices services;
  return services;
}

// Must run before the first view window is asked for, since the commands and hooks are empty until
// then.
void InstallViewWindows() {
  InstallViewServices(&ViewWindowServices());
  // Exported views: the document of the file's kind, written without a window.
  SaveDetailDocument = [](TFilterTable& view, int /*fileType*/, const std::string& fileName, const std::string& title) {
    ::RunDetailView(view, {}, {}, title, nullptr, dfPrintView, dmSave, fileName);
  };
  // Notification mails: the notification template, sent without a dialog.
  RequestMailRunner = [](TVeskNotify& rule, TDataSet& workRequest) {
    // The record's id is read from field 0 further down, so a data set without fields is left
    // alone.
    if (workRequest.FieldCount() == 0) return;
    // The Detail view is a window: a save on another thread (none in the
    // desktop program) leaves the rule to the notification list's report.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
      throw std::runtime_error("Notification mails through the Detail view are sent from the window thread");
    // Without any template in the template folder the Detail view could only
    // say "Not Found" after every save: the notification goes as the queued
    // mail of the notification list instead.
    TStringList templates;
    // A template folder that cannot be listed is treated like an empty one.
    if (!ListTemplateFiles(templates, PrintTemplateDir) || templates.Empty()) {
      WriteTrace("Notify", "No print templates in " + PrintTemplateDir + ": the notification is queued");
      TNotifySender sender;
      sender.LoginId = LoginInfo.UserName;
      // Without a People table the mail is still queued, with the sender's address left unset.
      if (TTable* people = ClientHost().People())
        sender.Address = GetPersonValue(*people, LoginInfo.UserName, fldEmail).AsString();
      QueueNotificationMail(rule, workRequest, sender);
      return;
    }
    // The first field of the work request serves as the record name for the Detail view.
    const std::string id = workRequest.Fields(0).AsString();
    ::RunDetailView(workRequest, {}, id, NotifyCaption(workRequest), nullptr, dfPrintView, dmNotify, {});
  };
  // Saved view files (lists, crosstabs) open through the view windows' file opener.
  InstallListWindows();
  // The windows and dialogs of the other views.
  InstallMailComposer();
  InstallFilterEditor();
  InstallDataProperties();
  InstallCellLists();
  InstallQuickSearch();
  InstallChartWindows();
  InstallReportWindows();
}
