#include "client/Startup.h"

#include "client/TableOpen.h"
#include "data/AppUtils.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/Fieldmap.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "data/SQLConnect.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

std::string LogTablePath;
std::string LookupTablePath;
std::string DefaultTabFile;
std::string HelpFileName;
bool MailEnabled = true;
bool FieldRenames = false;
bool StopOnError = false;
int HaltPoint = 0;
bool ShowTrace = false;
bool HideSplash = false;
bool SplashNormal = false;
bool ForceSQL = false;
bool ServerPathGiven = false;
std::string ProgramFile;

namespace {

const char* const InitError = "Initialization Error";
const char* const Settings = "Settings";
const char* const DefaultTabsFile = "Default.pkp";

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The shared settings file must be a readable text file: a file the store
// cannot read, or one holding NUL bytes (not a settings file at all), ends
// the start before anything is read from it.
void CheckSettingsText(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    HaltWithError(InitError, "The settings file cannot be read:\n" + fileName + "\n\n" + std::strerror(errno) +
                                 "\n\nThe program cannot continue.");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find('\0') != std::string::npos)
    HaltWithError(InitError, "The settings file is not a text file:\n" + fileName + "\n\nThe program cannot continue.");
}

// An integer key of [Settings] that start-up cannot do without: a value that
// is no whole number is reported and ends the start.
int ReadSettingsNumber(TIniMemo& settings, const std::string& key, int defaultValue) {
  std::string text = TrimBlanks(settings.ReadString(Settings, key, ""));
  if (text.empty()) return defaultValue;
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size())
    HaltWithError(InitError, "The settings file " + settings.FileName() + " holds a value that is no number:\n[" +
                                 Settings + "] " + key + "=" + text + "\n\nThe program cannot continue.");
  return value;
}

std::string ReadSetting(TIniMemo& settings, const std::string& section, const std::string& key,
                        const std::string& defaultValue) {
  return TrimBlanks(settings.ReadString(section, key, defaultValue));
}

// The shared units' hooks and the dictionary.
void InstallSharedHooks() {
  EnsureDataDictionary();
  InstallViewNameHooks();
  InitCalcDependencies();
  OpenTableHook = [](TTable& table) { OpenTable(table); };
  if (DefaultSession) DefaultSession->SetUserName(GetNetUserName());
}

}   // namespace

void HaltWithError(const std::string& caption, const std::string& text) {
  WriteTrace(caption, text);
  ShowMsgBox(caption, text, mtError, 0, mbOK);
  throw EProgramHalt(ExitHalt, caption + ": " + text);
}

bool IsClientProgramName(const std::string& programFile) {
  return fs::path(programFile).filename().string() == ClientProgramName;
}

std::string LevelZeroDatabaseDir(const std::string& logTablePath, const std::string& serverDir) {
  fs::path log(logTablePath);
  fs::path before;
  for (const auto& part : log) {
    if (part == "Log") {
      const std::string base = before.string();
      if (base.empty()) break;
      return (base == "/" ? std::string() : RemoveSlash(base)) + "/Database";
    }
    before /= part;
  }
  return RemoveSlash(serverDir) + "/Database";
}

void CheckNetworkRedirector() {
  if (SystemSettings) StopOnError = SystemSettings->ReadBool(Settings, "StopOnError", false);
}

TDatabase* CreateParadoxDatabase(const std::string& name, const std::string& folder) {
  if (!IsFolder(folder))
    HaltWithError(InitError, std::string("Initialization Error\nIncorrect Database path for \"") + name +
                                 "\"\nPath not found: " + folder);
  if (!DefaultSession) return nullptr;
  try {
    return &OpenKestroDatabase(*DefaultSession, name, folder);
  } catch (const EDBEngineError& error) {
    WriteTrace("Open Database", name + ": " + error.what());
    throw;
  }
}

void OpenDatabases() {
  if (!DefaultSession) throw std::runtime_error("No database session");
  for (const auto& alias : DefaultSession->DatabaseNames()) DefaultSession->CloseDatabase(alias);
  if (UseSQLDatabase) {
    TVeskSQLConnect connect;
    try {
      connect.ReadSettings(*SystemSettings);
    } catch (const ESQLSettingsError& error) {
      HaltWithError(InitError, std::string("Initialization Error\n") + error.what());
    }
    TDatabase& database = DefaultSession->OpenODBCDatabase(connect.DatabaseName(), connect.OdbcAttributes());
    MainDatabaseName = database.DatabaseName();
    LookupDatabaseName.clear();
    return;
  }
  MainDatabaseName = "Pelmora_Kestro_";
  if (DatabaseLevel <= 0) {
    LookupDatabaseName = "Lookups";
    CreateParadoxDatabase(MainDatabaseName, LogTablePath);
    CreateParadoxDatabase(LookupDatabaseName, LookupTablePath);
  } else {
    LookupDatabaseName.clear();
    CreateParadoxDatabase(MainDatabaseName, DatabaseDir);
  }
}

bool LoadConfiguration() {
  // The program file's name.
  if (!IsClientProgramName(ProgramFile))
    HaltWithError("Invalid File Name", std::string("Pelmora Kestro must be named ") + ClientProgramName + " to run.");

  // Kestro.ini beside the program names the server folder, unless /P did.
  if (ServerDir == AppDir) {
    const std::string localIni = RemoveSlash(AppDir) + "/" + ClientIniName;
    if (IsFile(localIni)) {
      CheckSettingsText(localIni);
      try {
        TIniMemo local(localIni);
        std::string path = ReadSetting(local, Settings, "ServerPath", "");
        if (!path.empty()) ServerDir = RemoveSlash(ResolvePath(AppDir, path));
      } catch (const EIniMemoError& error) {
        HaltWithError(InitError, std::string("The settings file cannot be read:\n") + error.what());
      }
    }
  }

  // The shared settings file: the folder and the file must exist and the file
  // must be a readable text file before anything is read from it.
  if (SystemIniFile.empty())
    SystemIniFile = RemoveSlash(ServerDir) + "/" + SystemSettingsFileName;
  else
    SystemIniFile = ExpandUNCPath(SystemIniFile);
  CheckPathExists(ServerDir, true);
  CheckPathExists(SystemIniFile, false);
  CheckSettingsText(SystemIniFile);
  delete SystemSettings;
  SystemSettings = new TIniMemo(SystemIniFile);
  TIniMemo& settings = *SystemSettings;

  int level = 0;
  bool useSQL = false;
  try {
    CheckNetworkRedirector();
    level = ReadSettingsNumber(settings, DatabaseLevelKey, 0);
    useSQL = ReadSettingsNumber(settings, "UseSQL", 0) != 0;
    // The cipher key and the site secret the rights check values are keyed with.
    LoadSecuritySettings(settings);
  } catch (const EIniMemoError& error) {
    HaltWithError(InitError, std::string("The settings file cannot be read:\n") + error.what());
  }
  if (level < 0 || level > CurrentDatabaseLevel)
    HaltWithError(InitError, "The settings file " + SystemIniFile + " names an unknown database level: " +
                                 std::to_string(level) + "\n\nThe program cannot continue.");
  DatabaseLevel = level;
  WriteTrace("Database Level: ", std::to_string(DatabaseLevel));
  UseSQLDatabase = useSQL || ForceSQL;

  InstallSharedHooks();

  MailEnabled = settings.ReadBool(Settings, "MailEnabled", true);
  FieldRenames = settings.ReadBool(Settings, "FieldRenames", false);
  // The site's renames: the tables first, so that the field renames are read
  // from the section of the work-request table's own (renamed) name; People
  // whether or not the site renames anything else.
  TableMapper mapper(settings);
  if (FieldRenames) {
    mapper.MapTableNames();
    try {
      mapper.MapFieldNames();
    } catch (const EFieldRenameError& error) {
      HaltWithError(InitError, error.what());
    }
  }
  mapper.MapTableName(tblPeople);

  {
    TStringList columns;
    settings.ReadSection(tblLog + ":DefaultColumns", columns);
    MapNameList(columns);
    DefaultColumns.clear();
    for (int i = 0; i < columns.Count(); ++i) DefaultColumns.push_back(columns[i]);
  }

  // The server folder as every program names it (a network folder is stored).
  try {
    ResolveServerPath(ServerDir, settings, Settings, ServerPathGiven, "ServerPath");
  } catch (const std::exception& error) {
    WriteTrace("Server Path", error.what());
  }
  ServerDir = RemoveSlash(ServerDir);

  PrintTemplateDir = ServerDir + "/Template/Print";

  DefaultTabFile = ServerDir + "/" + DefaultTabsFile;
  if (IsFile(DefaultTabFile)) {
    DefaultTabFile = ExpandUNCPath(DefaultTabFile);
  } else {
    ShowMsgBox(InitError,
               "The default tab settings file does not exist:\n" + DefaultTabFile +
                   ".\n\nNo default tab settings will be used.",
               mtWarning, 0, mbOK);
    DefaultTabFile.clear();
  }

  // The folders of the tables.
  if (DatabaseLevel != 0) {
    DatabaseDir = RemoveSlash(ResolvePath(ServerDir, ReadSetting(settings, Settings, "DatabasePath", "Database")));
    LogTablePath.clear();
    LookupTablePath.clear();
  } else {
    LogTablePath = RemoveSlash(ResolvePath(ServerDir, ReadSetting(settings, "Log", "Path", "Log")));
    LookupTablePath = RemoveSlash(ResolvePath(ServerDir, ReadSetting(settings, "Lookups", "Path", "Lookups")));
    DatabaseDir = LevelZeroDatabaseDir(LogTablePath, ServerDir);
  }

  // The help file: none ships; a configured one that is missing is reported.
  {
    std::string help = ReadSetting(settings, Settings, "HelpFile", "");
    HelpFileName = help.empty() ? std::string() : ResolvePath(ServerDir, help);
    if (!HelpFileName.empty() && !IsFile(HelpFileName)) {
      ShowMsgBox(InitError, "Cannot locate help file: " + HelpFileName, mtError, 0, mbOK);
      HelpFileName.clear();
    }
  }

  // The private folder of this user for temporary files and the trace file.
  try {
    TempDir = RemoveSlash(PrivateUserFolder());
  } catch (const std::exception& error) {
    HaltWithError(InitError, std::string("The private temporary folder cannot be used:\n") + error.what());
  }
  TraceFileName = TempDir + "/KestroTrace.txt";

  // The old engine's network control folder: optional, kept for the stale
  // lock-file clean-up only.
  if (UseSQLDatabase) {
    NetworkControlDir = TempDir;
  } else {
    std::string netDir = ReadSetting(settings, Settings, "NetFileDir", "");
    NetworkControlDir = netDir.empty() ? std::string() : RemoveSlash(ResolvePath(ServerDir, netDir));
    if (!NetworkControlDir.empty() && !IsFolder(NetworkControlDir)) {
      WriteTrace(InitError, "Network control folder not found: " + NetworkControlDir);
      NetworkControlDir.clear();
    }
  }

  // The engine is linked in; its version only decides whether it is usable.
  try {
    ReadEngineVersion();
  } catch (const std::exception& error) {
    WriteTrace("Engine Version", error.what());
  }
  if (EngineVersionKnown() && IsOldDatabaseEngine())
    HaltWithError(InitError,
                  "The database engine (SQLite) of this installation is too old.\n\n"
                  "Install the client with the project's scripts (scripts/setup.sh), which "
                  "bring the engine it needs.");
  EnsureLocalShare(UseSQLDatabase);

  OpenDatabases();
  PrepareOracleNames();
  return true;
}

void ResetStartupGlobals() {
  LogTablePath.clear();
  LookupTablePath.clear();
  DefaultTabFile.clear();
  HelpFileName.clear();
  MailEnabled = true;
  FieldRenames = false;
  StopOnError = false;
  HaltPoint = 0;
  ShowTrace = HideSplash = SplashNormal = ForceSQL = ServerPathGiven = false;
  ProgramFile.clear();
  TraceFileName.clear();
  AppDir.clear();
  ServerDir.clear();
  SystemIniFile.clear();
  DatabaseDir.clear();
  NetworkControlDir.clear();
  TempDir.clear();
  PrintTemplateDir.clear();
  DatabaseLevel = 0;
  UseSQLDatabase = false;
  StartupComplete = false;
  DefaultColumns.clear();
  SetCipherKey(BuiltInCipherKey);
  SetSiteSecret("");
}
