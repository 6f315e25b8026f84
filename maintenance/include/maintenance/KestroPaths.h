// Start-up paths and databases of the programs that work on the database
// without the desktop client's configuration loader (the maintenance utility
// and the request intake): where the server folder, the shared settings file
// and the data folders are, and the engine databases the tables are opened
// through.
//
// Paths are taken as they are written: made absolute and normal
// (ExpandUNCPath), never re-cased. The old engine's network control folder
// ([Settings] NetFileDir) is only resolved and kept in NetworkControlDir; our
// engine keeps no lock files there, so nothing is created or deleted in it and
// a missing folder is no reason to refuse to start.
#pragma once

#include <stdexcept>
#include <string>

class TDatabase;
class TIniMemo;
class TSession;

// A failure that ends the program's start: the title of its box ("Database
// Error", or "Initialization Error" for a missing server folder or settings
// file) and the message. Nothing was written when it is raised.
class EDatabasePathError : public std::runtime_error {
 public:
  EDatabasePathError(std::string title, const std::string& message)
      : std::runtime_error(message), FTitle(std::move(title)) {}
  const std::string& Title() const { return FTitle; }

 private:
  std::string FTitle;
};

// The results of InitDatabasePaths, held for the rest of the run. The same
// values are also set in the program-wide globals the shared units read:
// AppDir, ServerDir, SystemIniFile, DatabaseDir, NetworkControlDir,
// DatabaseLevel, SystemSettings (Globals.h) and MainDatabaseName,
// LookupDatabaseName, UseSQLDatabase (KestroDB.h); and the security settings
// of the settings file are loaded (LoadSecuritySettings, Crypt.h: the cipher
// key and the site secret the rights check values are keyed with).
struct TDatabasePaths {
  std::string ProgramDir;            // folder of the program file
  std::string ServerPath;            // folder of KestroSys.ini
  std::string SettingsFile;          // the shared settings file
  std::string HelpFile;              // [Settings] HelpFile (empty: no help)
  bool UseSQL = false;               // [Settings] UseSQL
  int DatabaseLevel = 0;             // [Settings] DatabaseLevel
  std::string MainDataDir;           // level 0: [Log] Path; else [Settings] DatabasePath
  std::string LookupsDir;            // level 0 only: [Lookups] Path
  std::string NetFileDir;            // [Settings] NetFileDir resolved against ServerPath
  std::string MainDatabaseName;      // "Pelmora_Kestro_", or the SQL connection's name
  std::string LookupsDatabaseName;   // "Lookups" at level 0; the main name on SQL; else empty
};
extern TDatabasePaths DatabasePaths;

// The engine database name of the main data folder.
inline constexpr const char* MainParadoxDatabaseName = "Pelmora_Kestro_";
// The engine database name of the lookups folder of level 0.
inline constexpr const char* LookupsParadoxDatabaseName = "Lookups";

// Settles the paths (see the header comment) and, when a session is given,
// opens the engine databases in it: one SQL-server database (UseSQL), the main
// database and at level 0 the lookups database. serverPath is in and out: an
// empty one becomes the program folder; it comes back absolute, normal,
// without a trailing "/", and replaced by the stored [Settings] ServerPath
// when ResolveServerPath finds both name one folder. settingsFile names
// another settings file than "<server path>/KestroSys.ini".
// Relative folder settings are resolved against the server path (an empty
// NetFileDir is the server folder itself).
// Raises EDatabasePathError: "Initialization Error" for a missing server
// folder or settings file (CheckPathExists' text); "Database Error" with
// "Incorrect Database path for \"<name>\"\rPath not found: <folder>" for a
// missing data folder, and with the engine's text when a database cannot be
// opened. Nothing is written to the settings file except what
// ResolveServerPath writes.
// useSQL asks for the SQL server even when the settings file does not (the
// web extension's own setting).
void InitDatabasePaths(std::string& serverPath, const std::string& settingsFile = {}, TSession* session = nullptr,
                       bool useSQL = false);

// Opens the engine database of that name on the folder (the database file
// Kestro.db in it). A missing folder raises EDatabasePathError "Database
// Error" "Incorrect Database path for \"<name>\"\rPath not found: <folder>";
// a folder without a readable database raises it with the engine's text.
TDatabase& OpenParadoxDatabase(TSession& session, const std::string& name, const std::string& folder);

// Opens the SQL server's database of the settings' connection ([Settings]
// DriverType and the server's section, read by TVeskSQLConnect) in the
// session, under the connection's database name; the open one when the
// session has it already. Used by InitDatabasePaths and by the intake's
// second session (its settings dialog). Raises EDatabasePathError "Database
// Error": with "SQL settings are not valid or not initialized." for settings
// that cannot make a connection (nothing is asked of a driver then), and with
// "Cannot connect to the SQL server:\r" and the engine's text (never the
// password) when the connection fails.
TDatabase& OpenSQLDatabase(TSession& session, TIniMemo& settings);

// The main database as InitDatabasePaths found it, opened in the session:
// the SQL server's (OpenSQLDatabase with SystemSettings), else the main data
// folder's (OpenParadoxDatabase). A program's mail queue reaches the outbox
// through it on a session of its own.
TDatabase& OpenMainDatabase(TSession& session);

// The folder a database name stands for after InitDatabasePaths: the main
// data folder or the lookups folder; empty for another name.
std::string DatabaseFolder(const std::string& databaseName);
