/*
 * Defines the process-wide settings, paths and user data, and lets a thread run under its own
 * login and templates. CurrentLogin and CurrentTemplates return the thread's override if a
 * TUserScope has set one, else the globals. InitGlobals creates the owned objects it finds
 * missing, and FreeGlobals deletes them.
 */
#include "data/Globals.h"

#include "data/IniMemo.h"
#include "platform/RegistryIni.h"

TSession* DefaultSession = nullptr;
std::string AppTitle = "Pelmora Kestro";
std::string ToolbarSizeHint;
appInformation AppInfo;
loginInformation LoginInfo;

namespace {
thread_local const loginInformation* ThreadLogin = nullptr;
thread_local const TemplateInfoType* ThreadTemplates = nullptr;
}   // namespace

const loginInformation& CurrentLogin() { return ThreadLogin ? *ThreadLogin : LoginInfo; }
const TemplateInfoType& CurrentTemplates() { return ThreadTemplates ? *ThreadTemplates : TemplateInfo; }

// Saves the overrides in force, so nested scopes must end in reverse order on the thread that made
// them. Only pointers are kept: the objects must outlive the scope, and a null selects the global.
TUserScope::TUserScope(const loginInformation* login, const TemplateInfoType* templates)
    : FLogin(ThreadLogin), FTemplates(ThreadTemplates) {
  ThreadLogin = login;
  ThreadTemplates = templates;
}

TUserScope::~TUserScope() {
  ThreadLogin = FLogin;
  ThreadTemplates = FTemplates;
}
TemplateInfoType TemplateInfo;
TIniMemo* SystemSettings = nullptr;
std::string AppDir;
std::string ServerDir;
std::string SystemIniFile;
std::string DatabaseDir;
std::string NetworkControlDir;
std::string TempDir;
std::string PrintTemplateDir;
int DatabaseLevel = 0;
bool StartupComplete = false;
std::vector<std::string> DefaultColumns;
TChangedIDs* ChangedIDs = nullptr;
int LastChangeID = 0;
int InstallMode = 0;
THintTiming HintTiming;

bool InitGlobals() {
  AppInfo.Company = "Pelmora Corporation";
  ToolbarSizeHint = "Sets the toolbar to large or standard buttons";
  HintTiming = THintTiming{};
  StartupComplete = false;
  if (!AppInfo.Registry) AppInfo.Registry = new TRegistryIni();
  if (!ChangedIDs) ChangedIDs = new TChangedIDs();
  ChangedIDs->MainHandled = true;
  ChangedIDs->WorkHandled = true;
  return true;
}

void FreeGlobals() {
  delete AppInfo.Registry;
  AppInfo.Registry = nullptr;
  // The destructor flushes queued changes, so this may still write the settings file.
  delete SystemSettings;
  SystemSettings = nullptr;
  DefaultColumns.clear();
  delete ChangedIDs;
  ChangedIDs = nullptr;
}

int EffectiveInstallMode() { return InstallMode == 0 ? 3 : InstallMode; }
