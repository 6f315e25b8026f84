// Services the client's windows share: opening tables, the access check of a
// table, the save question, captions, starting the maintenance utility, and
// the window messages that keep the windows current.
#pragma once

#include <string>
#include <vector>

#include "client/TableOpen.h"

class QObject;
class QWidget;
class TDataSet;

// Opening tables: client/TableOpen.h.

// True when the logged-in user's level (Guest -1, User 0, Admin 1, System 2)
// is at least the edit access of the table's lookup cache (created on first
// use). Without a session: false.
bool CanEditTable(const std::string& tableName);

// ---- questions and captions ----
// 0 when nothing changed. Otherwise asks, caption "Save " + kind, Yes / No /
// Cancel: "Do you want to save the changes you made to " + the file's name
// without folder (in single quotes when quote) + "?", or without a file "Do
// you want to save the changes to the " + kind + "?". Returns 6, 7 or 2.
int AskSaveChanges(bool changed, const std::string& kind, const std::string& fileName, bool quote);

// "Work Request " + id, or "New Work Request" for 0 (or an empty id).
std::string RequestCaption(long long id);
std::string RequestCaption(const std::string& id);

// ---- the maintenance utility ----
// The program that StartDatabaseUtility starts; settable for tests and for
// installations that keep it elsewhere. Default: "kestroadm" on the PATH.
extern std::string DatabaseUtilityProgram;
// The argument list of the utility: "/P" ServerDir "/F" SystemIniFile "/T"
// page, then the extra switch when there is one. Page 1 backup, 2 compact and
// repair, 3 shutdown schedule.
std::vector<std::string> DatabaseUtilityArguments(int page, const std::string& extra);
// Starts the utility detached in the server folder; false when it could not
// be started (nothing waits for it).
bool StartDatabaseUtility(int page, const std::string& extra = {});

// ---- window messages ----
// Sends WM_USER with the code synchronously to the main window unless it is
// the sender, then to every open list window other than the sender; code 13
// also goes to the change-history windows.
void BroadcastViewMessage(QWidget* sender, int message, int code, long long param = 0);
// Sends WM_USER with the code synchronously. For the shared work-request
// table (its name is the dictionary's, case aside): first to the work-request
// window, then to the main, report, list and chart windows other than the
// owner. For any other table: to the lookup and report windows other than
// the owner.
void NotifyTableWindows(TDataSet& table, int code, QWidget* owner = nullptr);
// The same, sent to one window.
void SendFormMessage(QWidget* window, int message, int code, long long param = 0);

// Enables the maintenance items of a window's menus found by object name:
// "DBUtility1" and "BackupRem1" when allowed and the user is Admin or System;
// "CustomizeWorkRequest1" and "ChangeAttachementPaths1" when allowed and the
// user may edit rules. Items the window lacks are skipped.
void EnableMaintenanceCommands(QWidget* window, bool allowed);
