// The maintenance utility's command line: switches in short and long forms,
// matched without regard to case; a bare argument names the settings file.
//   /File /F <file>      settings file        /Backupdir /B <folder>  backup folder
//   /Daily /D            day folders          /Autorun /A             unattended run
//   /Stoponerror /S      stop on error        /Migrate /M             accepted, no effect
//   /Path /P <folder>    server folder        /Tab /T <n>             start page 1..3
//   /Compact /C          compaction           /Repair /R              repair only
// Boxes (an unknown switch, a missing argument) go through the dialog service.
#pragma once

#include <string>
#include <vector>

// The page indexes of the window.
enum TAdmPage { pgBackup = 0, pgCompact = 1, pgShutdown = 2, pgSQL = 3 };

struct TAdmOptions {
  std::string ServerPath;
  std::string SettingsFile;
  std::string BackupDir;   // from /Backupdir (empty: the settings' folder)
  bool BackupDirGiven = false;
  bool Daily = false;
  bool Autorun = false;
  bool StopOnError = false;
  bool Compact = false;                   // /Compact or /Repair
  bool RepairOnly = false;                // /Repair
  int TabNumber = 1;                      // /Tab as given (a text that is no number counts as 1)
  std::vector<std::string> BadSwitches;   // unknown switches, as typed
  bool Halted = false;                    // a switch lacked its argument: the program must end
};

// Parses the arguments (index 0 the program). Unknown switches are listed and
// shown ("Invalid Command Argument: "); a switch without its argument shows
// "Required Argument Missing: " and sets Halted.
TAdmOptions ParseAdmCommandLine(const std::vector<std::string>& arguments);

// The start page: /Compact or /Repair give Compact/Repair; 1..3 the page of
// that number, anything else Backup; with the SQL database in use a page below
// Shutdown becomes Shutdown.
TAdmPage StartPage(const TAdmOptions& options, bool useSQL);
