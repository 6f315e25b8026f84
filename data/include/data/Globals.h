// The application-wide records and objects: application and login
// information, template settings, the shared settings store, the start-up
// paths and the list of work requests found changed by the change poll.
// Widget matters (form icons, combo heights, ending the program) are in
// controls/FormGlobals.h.
#pragma once

#include <string>
#include <vector>

class TIniMemo;
class TRegistryIni;
class TSession;

// The session every dataset of the program opens its databases in; set by
// start-up before any table is opened, nullptr until then.
extern TSession* DefaultSession;

extern std::string AppTitle;          // "Pelmora Kestro"
extern std::string ToolbarSizeHint;   // set by InitGlobals

struct appInformation {
  std::string Company;
  std::string Product;                // shown in window titles; set by the program
  std::string Version;                // VersionToText of the program's version
  TRegistryIni* Registry = nullptr;   // per-user settings; owned here
};
extern appInformation AppInfo;

// Where a person's view tabs come from (LoginInfo.TabSource; the low four
// bits of People._Profile_Type): the shared default tab file, the person's
// private memo, the person's own file.
enum : int { tfDefaultFile = 1, tfPrivateMemo = 2, tfOwnFile = 3 };

// The kind of a work request's note (LogCmt._Comment_Type): a plain note, the
// discussion note, the flag note.
enum : int { ctNote = 0, ctDiscuss = 1, ctFlag = 100 };

struct loginInformation {
  std::string UserName;   // login id of the logged-in user
  std::string FullName;
  std::string DefaultProject;
  std::string NetUser;
  bool LoggedIn = false;
  std::string ProfileFile;
  int TabSource = 0;   // where the tabs come from: tfDefaultFile, tfPrivateMemo, tfOwnFile
};
extern loginInformation LoginInfo;

// Section [Templates] of the shared settings.
struct TemplateInfoType {
  std::string PrintTemplate = "Default.htm";
  std::string MailTemplate = "Default.htm";
  bool MailImages = true;
  bool MailAttach = false;
  std::string NotifyTemplate = "Default.htm";
  bool NotifyAttach = false;
  std::string TextTemplate = "Default.txt";
  std::string RTFTemplate = "Default.rtf";
  std::string HTMLTemplate = "Default.htm";
};
extern TemplateInfoType TemplateInfo;

// Who works and with which templates: this thread's own while a
// TUserScope lives (a web call of a user), else LoginInfo and TemplateInfo.
const loginInformation& CurrentLogin();
const TemplateInfoType& CurrentTemplates();
class TUserScope {
 public:
  TUserScope(const loginInformation* login, const TemplateInfoType* templates);
  ~TUserScope();
  TUserScope(const TUserScope&) = delete;
  TUserScope& operator=(const TUserScope&) = delete;

 private:
  const loginInformation* FLogin;
  const TemplateInfoType* FTemplates;
};

// The settings store on the shared settings file; created by start-up,
// freed by FreeGlobals.
extern TIniMemo* SystemSettings;

// Start-up paths and values.
extern std::string AppDir;
extern std::string ServerDir;
extern std::string SystemIniFile;
extern std::string DatabaseDir;
extern std::string NetworkControlDir;
extern std::string TempDir;
extern std::string PrintTemplateDir;
extern int DatabaseLevel;
extern bool StartupComplete;
extern std::vector<std::string> DefaultColumns;

// Work-request ids found changed by the last change poll, and whether the
// main window and the work-request window have handled them.
struct TChangedIDs {
  std::vector<std::string> IDs;
  bool MainHandled = true;
  bool WorkHandled = true;
};
extern TChangedIDs* ChangedIDs;
extern int LastChangeID;

// How a missing database client is to be installed: 0 not chosen (counts as
// 3), 1 the update program, 2 automatic, 3 manual. Start-up sets it when the
// engine reports a missing client; here the project's scripts install the
// client in every case, so the mode only chooses the words of the message.
extern int InstallMode;
// InstallMode with 0 read as 3.
int EffectiveInstallMode();

// Tooltip timing in milliseconds, applied by the GUI.
struct THintTiming {
  int Pause = 400;
  int ShortPause = 0;
  int HidePause = 10000;
};
extern THintTiming HintTiming;

// Sets the company, the toolbar hint and the hint timing, creates the
// per-user settings (AppInfo.Registry, in the place of the registry key
// "Software\Pelmora\Kestro") and ChangedIDs with both flags set. A second
// call keeps what exists. Returns true.
bool InitGlobals();
// Frees the per-user settings, SystemSettings, DefaultColumns and ChangedIDs,
// and clears each reference. The GUI calls it when the main form goes.
void FreeGlobals();
