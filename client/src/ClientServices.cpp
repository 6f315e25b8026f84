#include "client/ClientServices.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "client/ClientHost.h"
#include "controls/FormGlobals.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

std::string DatabaseUtilityProgram = "kestroadm";

namespace {

bool SameText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool CanEditTable(const std::string& tableName) {
  auto* permission = ClientHost().Permission();
  auto* cache = ClientHost().LookupCache();
  if (!permission || !cache) return false;
  return permission->Level() >= cache->GetCache(tableName).EditAccess();
}

int AskSaveChanges(bool changed, const std::string& kind, const std::string& fileName, bool quote) {
  if (!changed) return 0;
  std::string text;
  if (!fileName.empty()) {
    std::string name = QFileInfo(QString::fromStdString(fileName)).fileName().toStdString();
    std::string q = quote ? "'" : "";
    text = "Do you want to save the changes you made to " + q + name + q + "?";
  } else {
    text = "Do you want to save the changes to the " + kind + "?";
  }
  return ShowMsgBox("Save " + kind, text, mtConfirmation, 0, mbYes | mbNo | mbCancel);
}

std::string RequestCaption(long long id) {
  return id == 0 ? "New Work Request" : "Work Request " + std::to_string(id);
}

std::string RequestCaption(const std::string& id) {
  return id.empty() || id == "0" ? "New Work Request" : "Work Request " + id;
}

std::vector<std::string> DatabaseUtilityArguments(int page, const std::string& extra) {
  std::vector<std::string> arguments{"/P", ServerDir, "/F", SystemIniFile, "/T", std::to_string(page)};
  if (!extra.empty()) arguments.push_back(extra);
  return arguments;
}

bool StartDatabaseUtility(int page, const std::string& extra) {
  QStringList arguments;
  for (auto& argument : DatabaseUtilityArguments(page, extra)) arguments << QString::fromStdString(argument);
  bool started = QProcess::startDetached(QString::fromStdString(DatabaseUtilityProgram), arguments,
                                         QString::fromStdString(ServerDir));
  if (!started) WriteTrace("Database Utility", "Cannot start " + DatabaseUtilityProgram);
  return started;
}

void SendFormMessage(QWidget* window, int message, int code, long long param) {
  if (!window) return;
  TFormMessageEvent event(message, code, param);
  QCoreApplication::sendEvent(window, &event);
}

void BroadcastViewMessage(QWidget* sender, int message, int code, long long param) {
  // Collect first: a handler may open or close windows.
  std::vector<QPointer<QWidget>> targets;
  if (auto* main = ClientWindow(TWindowKind::Main); main && main != sender) targets.emplace_back(main);
  for (auto* window : ClientWindows(TWindowKind::List))
    if (window != sender) targets.emplace_back(window);
  if (code == 13)
    for (auto* window : ClientWindows(TWindowKind::ChangeInfo))
      if (window != sender) targets.emplace_back(window);
  for (auto& target : targets)
    if (target) SendFormMessage(target, message, code, param);
}

void NotifyTableWindows(TDataSet& table, int code, QWidget* owner) {
  auto* asTable = dynamic_cast<TTable*>(&table);
  bool workRequests = asTable && SameText(asTable->TableName(), tblLog);
  std::vector<QPointer<QWidget>> targets;
  auto add = [&](TWindowKind kind) {
    for (auto* window : ClientWindows(kind))
      if (window != owner) targets.emplace_back(window);
  };
  if (workRequests) {
    if (auto* work = ClientWindow(TWindowKind::WorkRequest)) targets.emplace_back(work);
    add(TWindowKind::Main);
    add(TWindowKind::Report);
    add(TWindowKind::List);
    add(TWindowKind::Chart);
  } else {
    add(TWindowKind::Lookup);
    add(TWindowKind::Report);
  }
  for (auto& target : targets)
    if (target) SendFormMessage(target, WM_USER, code);
}

void EnableMaintenanceCommands(QWidget* window, bool allowed) {
  if (!window) return;
  auto* permission = ClientHost().Permission();
  bool admin = allowed && permission && permission->Level() > 0;
  bool rules = allowed && permission && permission->HasRight(vrEditRules);
  auto enable = [window](const char* name, bool on) {
    if (auto* item = window->findChild<QAction*>(QString::fromLatin1(name))) item->setEnabled(on);
  };
  enable("DBUtility1", admin);
  enable("BackupRem1", admin);
  enable("CustomizeWorkRequest1", rules);
  enable("ChangeAttachementPaths1", rules);
}
