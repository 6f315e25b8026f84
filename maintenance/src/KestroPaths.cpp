#include "maintenance/KestroPaths.h"

#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/SQLConnect.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TDatabasePaths DatabasePaths;

namespace {

std::string ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

}   // namespace

TDatabase& OpenParadoxDatabase(TSession& session, const std::string& name, const std::string& folder) {
  if (!IsFolder(folder))
    throw EDatabasePathError("Database Error",
                             "Incorrect Database path for \"" + name + "\"\rPath not found: " + folder);
  if (TDatabase* open = session.FindDatabase(name)) {
    if (open->Directory() == RemoveSlash(folder)) return *open;
    session.CloseDatabase(name);
  }
  try {
    return OpenKestroDatabase(session, name, folder);
  } catch (const std::exception& e) {
    throw EDatabasePathError("Database Error",
                             "Cannot open the database \"" + name + "\" in " + folder + ":\r" + e.what());
  }
}

TDatabase& OpenSQLDatabase(TSession& session, TIniMemo& settings) {
  TVeskSQLConnect connection;
  try {
    connection.ReadSettings(settings);
  } catch (const std::exception& e) {
    throw EDatabasePathError("Database Error", e.what());
  }
  try {
    return session.OpenODBCDatabase(connection.DatabaseName(), connection.OdbcAttributes());
  } catch (const std::exception& e) {
    throw EDatabasePathError("Database Error", "Cannot connect to the SQL server:\r" + std::string(e.what()));
  }
}

TDatabase& OpenMainDatabase(TSession& session) {
  if (DatabasePaths.UseSQL) {
    if (!SystemSettings) throw EDatabasePathError("Database Error", "SQL settings are not valid or not initialized.");
    return OpenSQLDatabase(session, *SystemSettings);
  }
  if (TDatabase* open = session.FindDatabase(DatabasePaths.MainDatabaseName)) return *open;
  return OpenParadoxDatabase(session, DatabasePaths.MainDatabaseName, DatabasePaths.MainDataDir);
}

std::string DatabaseFolder(const std::string& databaseName) {
  if (databaseName.empty()) return {};
  if (SameText(databaseName, DatabasePaths.MainDatabaseName)) return DatabasePaths.MainDataDir;
  if (SameText(databaseName, DatabasePaths.LookupsDatabaseName)) return DatabasePaths.LookupsDir;
  return {};
}

void InitDatabasePaths(std::string& serverPath, const std::string& settingsFile, TSession* session, bool useSQL) {
  TDatabasePaths paths;

  // 1. Program folder and server folder.
  paths.ProgramDir = ProgramFolder();
  if (serverPath.empty()) serverPath = paths.ProgramDir;
  serverPath = RemoveSlash(ExpandUNCPath(serverPath));

  // 2, 3. The settings file; both must exist.
  paths.SettingsFile =
      settingsFile.empty() ? (fs::path(serverPath) / SystemSettingsFileName).string() : ExpandUNCPath(settingsFile);
  try {
    CheckPathExists(serverPath, true);
    CheckPathExists(paths.SettingsFile, false);
  } catch (const EPathAccessError& e) {
    throw EDatabasePathError("Initialization Error", e.what());
  }

  // 4. The settings store and the server folder others know. The cipher key
  // and the site secret come first: the SQL password below is deciphered
  // with the site's key.
  auto settings = std::make_unique<TIniMemo>(paths.SettingsFile);
  try {
    LoadSecuritySettings(*settings);
    ResolveServerPath(serverPath, *settings, SettingsSection, false, "ServerPath");
  } catch (const std::exception& e) {
    throw EDatabasePathError("Initialization Error",
                             "Cannot read the settings file " + paths.SettingsFile + ":\r" + e.what());
  }
  serverPath = RemoveSlash(serverPath);
  paths.ServerPath = serverPath;

  // 5, 6. Help file, database kind and level; the dictionary's server form.
  paths.HelpFile = settings->ReadString(SettingsSection, "HelpFile", "");
  paths.UseSQL = settings->ReadBool(SettingsSection, "UseSQL", false) || useSQL;
  paths.DatabaseLevel = settings->ReadInteger(SettingsSection, "DatabaseLevel", 0);
  if (StartsText("_", fldID)) InitDataDictionary();

  // 7. Data folders, resolved against the server folder.
  if (paths.DatabaseLevel != 0) {
    std::string databasePath;
    if (settings->ReadValue(SettingsSection, "DatabasePath", databasePath, std::string())) {
      paths.MainDataDir = RemoveSlash(ResolvePath(serverPath, databasePath));
    } else {
      // Our install step puts the database beside KestroSys.ini and writes no
      // DatabasePath: without the key, the folder "Database" when it holds a
      // database, else the server folder when that holds one.
      paths.MainDataDir = RemoveSlash(ResolvePath(serverPath, "Database"));
      if (!DatabaseExists(paths.MainDataDir) && DatabaseExists(serverPath)) paths.MainDataDir = serverPath;
    }
  } else {
    paths.MainDataDir = RemoveSlash(ResolvePath(serverPath, settings->ReadString("Log", "Path", "Log")));
    paths.LookupsDir = RemoveSlash(ResolvePath(serverPath, settings->ReadString("Lookups", "Path", "Lookups")));
  }

  // 8, 9. The old engine's network control folder: resolved, nothing more.
  EnsureLocalShare(paths.UseSQL);
  paths.NetFileDir = RemoveSlash(ResolvePath(serverPath, settings->ReadString(SettingsSection, "NetFileDir", "")));

  // 10, 11. Database names, and the databases when a session is given.
  TVeskSQLConnect connection;
  if (paths.UseSQL) {
    try {
      connection.ReadSettings(*settings);
    } catch (const std::exception& e) {
      throw EDatabasePathError("Database Error", e.what());
    }
    paths.MainDatabaseName = connection.DatabaseName();
    paths.LookupsDatabaseName = connection.DatabaseName();
    // The dictionary's Oracle forms (upper-cased table names, the index
    // names the upload gave), as the client's start-up makes them.
    PrepareOracleNames();
  } else {
    paths.MainDatabaseName = MainParadoxDatabaseName;
    if (paths.DatabaseLevel <= 0) paths.LookupsDatabaseName = LookupsParadoxDatabaseName;
    // A missing data folder ends the start whether or not a session opens it.
    if (!IsFolder(paths.MainDataDir))
      throw EDatabasePathError("Database Error", "Incorrect Database path for \"" + paths.MainDatabaseName +
                                                     "\"\rPath not found: " + paths.MainDataDir);
    if (paths.DatabaseLevel <= 0 && !IsFolder(paths.LookupsDir))
      throw EDatabasePathError("Database Error", "Incorrect Database path for \"" + paths.LookupsDatabaseName +
                                                     "\"\rPath not found: " + paths.LookupsDir);
  }

  if (session) {
    if (paths.UseSQL) {
      OpenSQLDatabase(*session, *settings);
    } else {
      session->SetSyncMode(ReadSyncMode(serverPath));
      OpenParadoxDatabase(*session, paths.MainDatabaseName, paths.MainDataDir);
      if (paths.DatabaseLevel <= 0) OpenParadoxDatabase(*session, paths.LookupsDatabaseName, paths.LookupsDir);
    }
  }

  // Everything settled: publish the results.
  DatabasePaths = paths;
  AppDir = paths.ProgramDir;
  ServerDir = paths.ServerPath;
  SystemIniFile = paths.SettingsFile;
  DatabaseDir = paths.MainDataDir;
  NetworkControlDir = paths.NetFileDir;
  ::DatabaseLevel = paths.DatabaseLevel;
  delete SystemSettings;
  SystemSettings = settings.release();
  MainDatabaseName = paths.MainDatabaseName;
  LookupDatabaseName = paths.UseSQL ? std::string() : paths.LookupsDatabaseName;
  UseSQLDatabase = paths.UseSQL;
}
