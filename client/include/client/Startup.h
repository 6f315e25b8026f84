// The start of the desktop client: the start-up globals that data/Globals.h
// and data/KestroDB.h do not hold, the configuration loader that settles the
// server folder, the shared settings file, the folders and the database, and
// the database objects in the program's session.
//
// Paths follow Linux rules: "/" separates the parts and no path is re-cased.
// Every problem found before the main window exists ends the program after
// its message: the loader raises EProgramHalt (or EPathAccessError, which the
// session object's exception policy shows before the end), never exits
// itself, and writes nothing before the settings it reads were found sound.
#pragma once

#include <stdexcept>
#include <string>

class TDatabase;

// ---- start-up globals ----
// (AppDir, ServerDir, SystemIniFile, SystemSettings, DatabaseLevel, DatabaseDir,
// NetworkControlDir, TempDir, PrintTemplateDir, DefaultColumns, StartupComplete
// are in data/Globals.h; UseSQLDatabase, MainDatabaseName, LookupDatabaseName in
// data/KestroDB.h; TraceFileName in data/VeskTrace.h.)
extern std::string LogTablePath;      // level 0: folder of the work-request tables
extern std::string LookupTablePath;   // level 0: folder of the lookup tables
extern std::string DefaultTabFile;    // "Default.pkp" of the server folder when it exists, else empty
extern std::string HelpFileName;      // [Settings] HelpFile resolved; empty when none is set
extern bool MailEnabled;              // [Settings] MailEnabled (default 1)
extern bool FieldRenames;             // [Settings] FieldRenames (default 0)
extern bool StopOnError;              // [Settings] StopOnError (default 0)
// Set from the command line by the session object.
extern int HaltPoint;          // /Halt: 3, 4, 5 or 6 stop the program there; 0 none
extern bool ShowTrace;         // /Trace
extern bool HideSplash;        // /Hidesplash (and /Trace)
extern bool SplashNormal;      // /Splashnormal
extern bool ForceSQL;          // /Sql
extern bool ServerPathGiven;   // /P with a folder
// The running program's full file name (its folder is AppDir).
extern std::string ProgramFile;

// The file name the program must have.
inline constexpr const char* ClientProgramName = "kestro";
// The settings file beside the program and its one key.
inline constexpr const char* ClientIniName = "Kestro.ini";

// Exit codes of the program.
inline constexpr int ExitNormal = 0;     // the main window was closed, or the login cancelled
inline constexpr int ExitHalt = 1;       // start-up failed, or an error ended the program
inline constexpr int ExitShutdown = 2;   // the maintenance shutdown ended the program

// The program must end now; its message has been shown. The program block
// catches it, frees what exists (logging out) and returns the code.
class EProgramHalt : public std::runtime_error {
 public:
  explicit EProgramHalt(int code = ExitHalt, const std::string& reason = "Program halted")
      : std::runtime_error(reason), Code(code) {}
  int Code;
};

// Shows the error (caption, text) through the message box and raises
// EProgramHalt.
[[noreturn]] void HaltWithError(const std::string& caption, const std::string& text);

// Whether the file name (without folder) of the program is ClientProgramName.
bool IsClientProgramName(const std::string& programFile);
// The folder of the tables at database level 0: the part of the log path
// before its first path part that is exactly "Log", followed by "/Database";
// without such a part, the server folder's "Database". "Logistics" or
// "MyLog" are no "Log" part.
std::string LevelZeroDatabaseDir(const std::string& logTablePath, const std::string& serverDir);

// The configuration loader, run once by the session object after the command
// line and InitGlobals: the program name, Kestro.ini (only without /P), the
// shared settings file (checked as a readable text file whose DatabaseLevel
// and UseSQL are numbers, levels 0 to 2) and its security settings (the
// cipher key and the site secret, LoadSecuritySettings), the dictionary and
// the shared units' hooks, the folders, the private temporary folder and the
// trace file name, the default tab file, the help file, and OpenDatabases.
// Returns true; every failure shows its message and raises EProgramHalt,
// except a missing server folder or settings file, which raises
// EPathAccessError for the exception policy. DefaultSession must be set.
bool LoadConfiguration();

// Frees and recreates the database objects of DefaultSession from
// UseSQLDatabase, DatabaseLevel and the folders: on an SQL server the
// connection of the shared settings (MainDatabaseName its database name);
// otherwise MainDatabaseName "Pelmora_Kestro_" on DatabaseDir (level above 0)
// or on LogTablePath with a second database "Lookups" on LookupTablePath
// (level 0). A missing folder halts after "Initialization Error".
void OpenDatabases();
// Opens the database of the folder in DefaultSession under the upper-cased
// name. A missing folder shows "Initialization Error" / "Initialization
// Error\nIncorrect Database path for \"<name>\"\nPath not found: <folder>"
// and raises EProgramHalt; other failures return null.
TDatabase* CreateParadoxDatabase(const std::string& name, const std::string& folder);
// The old redirector check: only StopOnError is read; nothing else applies here.
void CheckNetworkRedirector();

// Puts every start-up global back to its initial value (tests), the built-in
// cipher key and site secret included.
void ResetStartupGlobals();
