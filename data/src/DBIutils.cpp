// Engine helpers, paths and the server folder.
//
// Two routines decide things from the file system rather than from text:
// IsRemotePath looks the path up in the mount table (the longest mount point
// that holds it names its file system), and ResolveServerPath proves that two
// names reach one folder by making a probe file under one name and looking
// for it under the other, which holds whatever links, bind mounts or network
// mounts lie between them.
#include "data/DBIutils.h"

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "data/WinUtil.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

uint16_t GEngineVersion = 0;
uint16_t GEngineInterfaceLevel = 0;
// Tells a version that was never set from one whose numbers are 0.
bool GEngineVersionKnown = false;

// Empty means the system's own table, /proc/mounts.
std::string GMountTableFile;

// ---- Engine ----

// "3.45.1" into its numbers; missing parts are 0.
void StoreVersionText(const std::string& text) {
  int parts[3] = {0, 0, 0};
  std::istringstream in(text);
  std::string part;
  // Parts after the third are ignored. A part that is not a number, such as "1rc", or is negative
  // raises an error instead of counting as 0.
  for (int i = 0; i < 3 && std::getline(in, part, '.'); ++i) {
    int64_t number = 0;
    if (!TextToInteger(part, number) || number < 0)
      throw EDBEngineError(DBIERR_SQLERROR, "Cannot read the engine version '" + text + "'");
    // Capped while still 64 bits wide, so neither the cast nor the multiplication by 1000 below
    // can overflow.
    parts[i] = int(std::min<int64_t>(number, 65535));
  }
  if (parts[0] == 0 && parts[1] == 0)
    throw EDBEngineError(DBIERR_SQLERROR, "Cannot read the engine version '" + text + "'");
  // Major and minor are folded into one number: "3.45.1" becomes version 3045 with interface level
  // 1.
  SetEngineVersion(uint16_t(std::min(parts[0] * 1000 + parts[1], 65535)), uint16_t(parts[2]));
}

// ---- Paths ----

// Mount table fields escape blanks, tabs, line feeds and backslashes as
// three octal digits ("\040").
std::string DecodeMountField(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three more characters after the backslash, all octal digits; any other backslash is
    // copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + long(i) + 1, field.begin() + long(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      text += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Compares the exact type name, so a type not listed here, other "fuse." types included, counts as
// local.
bool IsNetworkFileSystem(const std::string& type) {
  static const char* const networkTypes[] = {"nfs",   "nfs4",       "cifs",          "smb3",      "smbfs",
                                             "ncpfs", "afs",        "ceph",          "glusterfs", "lustre",
                                             "davfs", "fuse.sshfs", "fuse.glusterfs"};
  for (const char* network : networkTypes)
    if (type == network) return true;
  return false;
}

// Whether folder (normal, absolute) is path or holds it.
bool HoldsPath(const std::string& folder, const std::string& path) {
  // The root needs its own case: its "/" is already the separator, so the test below would look
  // one character too far.
  if (folder == "/") return true;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  // The character after the prefix must end a path element: "/mnt/a" holds "/mnt/a/b" but not
  // "/mnt/ab".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// The absolute, normal form without a trailing "/" (the root stays "/").
std::string PlainAbsolute(const std::string& path) {
  // Works on the text and the current folder only; links are not followed. If the absolute form
  // cannot be made, the path is normalized as given.
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// ---- Fields ----

// "Cannot <action> dataset 'name' while it is open".
void RaiseWhileOpen(const TDataSet& dataSet, const std::string& action) {
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  std::string name = table ? table->TableName() : dataSet.Name;
  throw EDBEngineError(DBIERR_NOTABLESUPPORT, "Cannot " + action + " dataset '" + name + "' while it is open");
}

// The stored field of that name of a closed table, when the table exists.
bool IsStoredFieldOfClosedTable(const TDataSet& dataSet, const std::string& fieldName) {
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  if (!table) return false;
  // The definitions the data set already carries serve as the fallback; when the database is
  // connected and has the table, the ones read from it replace them.
  TFieldDefs defs = dataSet.FieldDefs();
  if (TDatabase* database = table->Database();
      database && database->Connected() && database->TableExists(table->TableName()))
    defs = database->ReadFieldDefs(table->TableName());
  return std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& def) { return SameText(def.Name, fieldName); });
}

}   // namespace

// ---- Tables and records -------------------------------------------------

TCountRecordsHook CountRecordsHook;

bool TableExists(TSession& session, const std::string& databaseName, const std::string& tableName) {
  return session.DatabaseByName(databaseName).TableExists(tableName);
}

bool IsDisplayableType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
      return true;
    // A type not listed above counts as not displayable, so a new displayable type has to be added
    // here.
    default:
      return false;
  }
}

bool IsEditing(const TDataSet* dataSet) {
  return dataSet && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
}

// Accepts a null pointer, which lets the overload below pass on the result of FindField without a
// check.
std::string FieldText(const TField* field) { return field && !field->IsNull() ? field->AsString() : std::string(); }

std::string FieldText(const TDataSet& dataSet, const std::string& name) { return FieldText(dataSet.FindField(name)); }

// A missing field, a null and a value that is no integer all give 0, so the caller cannot tell
// them from a stored 0.
int64_t FieldInteger(const TDataSet& dataSet, const std::string& name) {
  const TField* field = dataSet.FindField(name);
  if (!field || field->IsNull()) return 0;
  try {
    return field->AsInteger();
  } catch (const std::exception&) {
    return 0;
  }
}

// ftAutoInc and ftWord do not count as ID types here.
bool IsIDType(TFieldType type) { return type == ftInteger || type == ftSmallint; }

// Takes the first route that applies: the hook, a table's own record count, or a counting query.
// Only the query route uses tableName, fieldName and value; it replaces the SQL of the query
// passed in and leaves it open on the one-row result, so the caller's former statement is gone.
int CountRecords(TDataSet& dataSet, const std::string& tableName, const std::string& fieldName, const TValue& value) {
  int count = 0;
  // A hook that returns true has settled the count, and nothing below runs.
  if (CountRecordsHook && CountRecordsHook(dataSet, count)) return count;
  if (auto* table = dynamic_cast<TTable*>(&dataSet)) return table->RecordCount();
  auto* query = dynamic_cast<TQuery*>(&dataSet);
  // SQL equality with a null matches no row, so the answer is 0 without asking; empty text is
  // treated the same way.
  if (!query || value.IsNull() || (value.IsText() && value.TextRef().empty())) return 0;

  // Everything is checked before the query changes.
  TDatabase* database = query->Database();
  if (!database) throw EDBEngineError(DBIERR_NOSUCHDB, "Query '" + query->Name + "' has no database");
  if (!database->TableExists(tableName))
    throw EDBEngineError(DBIERR_NOSUCHTABLE, "Table '" + tableName + "' does not exist");
  const std::string storedTable = database->StoredTableName(tableName);
  const TFieldDefs defs = database->ReadFieldDefs(storedTable);
  auto def = std::find_if(defs.begin(), defs.end(), [&](const TFieldDef& d) { return SameText(d.Name, fieldName); });
  if (def == defs.end())
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + fieldName + "' not found in table '" + storedTable + "'");
  // Converts the value to the column's own type before the query is closed, so a value that does
  // not fit raises while the query is still as it was.
  TValue bound = TField::ConvertValue(*def, value);

  // Identifiers cannot be bound as parameters, so they are quoted into the text; the value itself
  // goes in through :Value.
  const std::string field = QuoteIdent(def->Name);
  query->Close();
  query->SetSQL("SELECT COUNT(" + field + ") FROM " + QuoteIdent(storedTable) + " WHERE " + field + " = :Value");
  query->ParamByName("Value").Value = std::move(bound);
  query->Open();
  return int(query->Fields(0).AsInteger());
}

std::vector<TLockHolder> ListLockHolders(TTable& table, bool allUsers) {
  if (!table.Database()) throw EDBEngineError(DBIERR_NOSUCHDB, "Table '" + table.TableName() + "' has no database");
  return ListLockHolders(*table.Database(), table.TableName(), allUsers);
}

std::vector<TLockHolder> ListLockHolders(TDatabase& database, const std::string& tableName, bool allUsers) {
  // The registry keeps the stored spelling of the name.
  const std::string stored = database.StoredTableName(tableName);
  const std::string& ownSession = database.Session().SessionId();
  std::vector<TLockHolder> holders;
  for (const TTableUser& user : database.TableUsers(stored)) {
    // Without allUsers only the entries of this database's own session are kept.
    if (!allUsers && user.SessionId != ownSession) continue;
    // Folding to upper case merges the spellings of one user: entries for "Ann" and "ANN" give one
    // holder with a count of 2.
    std::string name = UpperCase(user.UserName);
    auto holder =
        std::find_if(holders.begin(), holders.end(), [&](const TLockHolder& h) { return h.UserName == name; });
    if (holder == holders.end())
      holders.push_back({std::move(name), 1});
    else
      ++holder->Count;
  }
  return holders;
}

// An exception that is not an engine error gives false.
bool IsDatabaseHeldError(const std::exception& error) {
  const auto* engine = dynamic_cast<const EDBEngineError*>(&error);
  return engine && (engine->ErrorCode() == DBIERR_LOCKED || engine->ErrorCode() == DBIERR_BUSY);
}

// The match is exact and case-sensitive after trimming; an unknown program is shown under its own
// name.
std::string ProgramWords(const std::string& program) {
  static const std::pair<const char*, const char*> words[] = {
      {"kestroadm", "the maintenance utility"},
      {"pavlet", "the intake"},
      {"kestro", "the desktop client"},
      {"kestrowebhost", "the web host"},
      {"kestrodb", "the database tool"},
      {"kestrowebcontrol", "the web settings program"},
      {"veskmctl", "the posting settings program"},
  };
  const std::string name = TrimBlanks(program);
  for (const auto& [file, said] : words)
    if (name == file) return said;
  return name;
}

// Sorts the users of every table in the folders into exclusive holders and others, and returns the
// exclusive ones alone if there are any. An error is traced, not raised, and what was gathered up
// to then is still returned, so an empty list does not prove that nobody holds the database.
TDatabaseHolders ReadDatabaseHolders(const std::vector<std::string>& folders) {
  TDatabaseHolders holders, exclusive, others;
  const auto add = [](TDatabaseHolders& list, const TTableUser& user) {
    const std::string shown = UpperCase(user.UserName.empty() ? std::string("???") : user.UserName);
    const std::string program = ProgramWords(user.Program);
    // One user with one program is listed once, however many tables are open; the same user with
    // another program gets a second entry.
    for (size_t i = 0; i < list.Names.size(); ++i)
      if (list.Names[i] == shown && list.Programs[i] == program) return;
    list.Names.push_back(shown);
    list.Programs.push_back(program);
  };
  try {
    TSession session("KestroHolders");
    session.SetBusyTimeout(std::chrono::milliseconds(500));
    std::vector<std::string> read;
    for (const std::string& folder : folders) {
      // Folders are compared as text, so two spellings of one folder are both read.
      if (folder.empty() || std::find(read.begin(), read.end(), folder) != read.end()) continue;
      // The number is taken before the folder is added, which gives each folder its own alias:
      // Held0, Held1 and so on.
      const std::string alias = "Held" + std::to_string(read.size());
      read.push_back(folder);
      TDatabase& database = OpenKestroDatabase(session, alias, folder);
      for (const auto& table : database.TableNames())
        for (const TTableUser& user : database.TableUsers(table)) {
          // Tested before ThisProgram, so an exclusive hold by this program is reported as well,
          // while its ordinary use is left out.
          if (user.Use == tuExclusive)
            add(exclusive, user);
          else if (!user.ThisProgram)
            add(others, user);
        }
    }
  } catch (const std::exception& e) {
    WriteTrace("Database Held", std::string("The database's holders cannot be read: ") + e.what());
  }
  holders = exclusive.Names.empty() ? others : exclusive;
  // Set after the copy above, which would otherwise overwrite it.
  holders.Exclusive = !exclusive.Names.empty();
  return holders;
}

std::string DatabaseHeldText(const TDatabaseHolders& holders) {
  std::string names;
  for (size_t i = 0; i < holders.Names.size(); ++i) {
    names += (names.empty() ? "" : ", ") + holders.Names[i];
    // Programs may be shorter than Names or hold empty entries; the name then stands alone. "ANN"
    // with "the web host" becomes "ANN (the web host)".
    if (i < holders.Programs.size() && !holders.Programs[i].empty()) names += " (" + holders.Programs[i] + ")";
  }
  std::string text = "The database is being maintained. Try again in a minute.";
  if (!names.empty()) text += (holders.Exclusive ? " It is held by " : " It is in use by ") + names + ".";
  return text;
}

bool IsLockError(int errorCode) {
  static const int lockErrors[] = {12033, 8456, 8457, 8715};   // $2F01, $2108, $2109, $220B
  return std::find(std::begin(lockErrors), std::end(lockErrors), errorCode) != std::end(lockErrors);
}

// ---- Network control files ----------------------------------------------

void DeleteNetFile(const std::string& fileName) {
  try {
    if (NetworkControlDir.empty() || fileName.empty()) return;
    const fs::path relative(fileName);
    // Joining an absolute path to NetworkControlDir would drop the folder and name a file
    // anywhere.
    if (relative.is_absolute()) return;
    // A ".." element could climb out of the control folder, so the name is refused outright.
    for (const fs::path& part : relative)
      if (part == ".." || part == ".") return;
    const std::string name = relative.filename().string();
    // Only the last element is compared, ignoring case, so a control file in a subfolder qualifies
    // too, but no other file name does.
    if (std::none_of(std::begin(ParadoxNetFileNames), std::end(ParadoxNetFileNames),
                     [&](const char* netName) { return SameText(name, netName); }))
      return;
    const fs::path file = fs::path(NetworkControlDir) / relative;
    std::error_code error;
    // symlink_status looks at the entry itself: a link, a folder or a missing file ends here, and
    // only a regular file is removed.
    if (fs::symlink_status(file, error).type() != fs::file_type::regular) return;
    fs::remove(file, error);
  } catch (...) {
    // a control file that cannot go does no harm
  }
}

void DeleteParadoxNetFiles() {
  for (const char* name : ParadoxNetFileNames) DeleteNetFile(name);
}

// ---- Engine -------------------------------------------------------------

uint16_t EngineVersion() { return GEngineVersion; }
uint16_t EngineInterfaceLevel() { return GEngineInterfaceLevel; }
bool EngineVersionKnown() { return GEngineVersionKnown; }

void SetEngineVersion(uint16_t version, uint16_t interfaceLevel) {
  GEngineVersion = version;
  GEngineInterfaceLevel = interfaceLevel;
  // Keeps IsOldDatabaseEngine from asking the engine itself.
  GEngineVersionKnown = true;
}

void ReadEngineVersion(TDatabase& database) {
  StoreVersionText(database.QueryValue("SELECT sqlite_version()").AsString());
}

// Opens a throwaway database in a fresh private folder, for callers that have none open, and
// stores the version it reports.
void ReadEngineVersion() {
  std::string pattern = PrivateTempFolder() + "/engine-XXXXXX";
  // mkdtemp replaces the XXXXXX inside the string, so the real folder name can only be copied out
  // afterwards.
  if (!::mkdtemp(pattern.data()))
    throw EDBEngineError(DBIERR_NOSUCHDB, "Cannot make a folder to ask the engine for its version");
  const std::string folder = pattern;
  // Declared before the session, so it is destroyed after it: the session ends first and the
  // folder goes then, on an exception as well.
  struct TRemoveFolder {
    std::string Folder;
    ~TRemoveFolder() {
      std::error_code error;
      fs::remove_all(Folder, error);
    }
  } removeFolder{folder};
  TSession session("EngineVersion");
  ReadEngineVersion(session.OpenDatabase("EngineVersion", folder, true));
  session.CloseDatabase("EngineVersion");
}

bool IsOldDatabaseEngine() {
  // The first call may open a database to learn the version, so it can raise; later calls use the
  // stored numbers.
  if (!GEngineVersionKnown) ReadEngineVersion();
  // The interface level matters only at exactly 500. SQLite 3.45.1 is stored as 3045 and so is not
  // old.
  return GEngineVersion < 500 || (GEngineVersion == 500 && GEngineInterfaceLevel < 500);
}

void EnsureLocalShare(bool /*usingSQL*/) {}

std::string GetNetUserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r places the strings that entry points to in this buffer, so the name is copied
  // before the function returns.
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return UpperCase(found->pw_name);
  // The environment is asked only when the system has no name for the effective user; without
  // either the result is empty.
  for (const char* variable : {"LOGNAME", "USER"})
    if (const char* name = std::getenv(variable); name && *name) return UpperCase(name);
  return {};
}

// ---- Paths --------------------------------------------------------------

void AppendSlash(std::string& path) {
  path = TrimBlanks(path);
  // An empty path stays empty; adding "/" would turn it into the root.
  if (!path.empty() && path.back() != '/') path += '/';
}

std::string RemoveSlash(const std::string& path) {
  // Takes off a single slash and leaves the root alone: "/a//" becomes "/a/".
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

void SetMountTableFile(const std::string& fileName) { GMountTableFile = fileName; }

bool IsRemotePath(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream table(GMountTableFile.empty() ? "/proc/mounts" : GMountTableFile);
  // A table that cannot be read makes the path count as local, as an empty path does.
  if (!table) return false;
  std::error_code error;
  // Mount points are real paths, so links are resolved first. The weak form accepts a path whose
  // last elements do not exist yet.
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  const std::string target = PlainAbsolute(error ? path : real.string());

  // Later lines mount over earlier ones at the same point.
  size_t bestLength = 0;
  bool found = false, remote = false;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    mountPoint = PlainAbsolute(DecodeMountField(mountPoint));
    if (!HoldsPath(mountPoint, target)) continue;
    // Equal lengths pass, so the later line wins. For "/srv/data/x", a local "/" gives length 1,
    // an nfs "/srv/data" then gives 9 and remote, and a local "/srv" listed after it is skipped.
    if (found && mountPoint.size() < bestLength) continue;
    found = true;
    bestLength = mountPoint.size();
    remote = IsNetworkFileSystem(type);
  }
  return remote;
}

std::string ProperCasePath(const std::string& path) { return path; }

// Makes the path absolute and normal by its text alone; links are not followed and nothing has to
// exist. If the current folder cannot be read, a relative path stays relative.
std::string ExpandUNCPath(const std::string& path) {
  if (path.empty()) return path;
  fs::path absolute(path);
  if (!absolute.is_absolute()) {
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (!error) absolute = current / absolute;
  }
  // A trailing "/" stays when the path had one, not when "." or ".." made it.
  std::string normal = absolute.lexically_normal().string();
  // "/a/b/.." normalizes to "/a/", and the slash the caller never wrote is taken off again.
  if (normal.size() > 1 && normal.back() == '/' && path.back() != '/') normal.pop_back();
  return normal;
}

// An absolute path ignores the base. With an empty base the path is taken relative to the current
// folder, because AppendSlash leaves an empty text empty.
std::string ResolvePath(const std::string& baseFolder, const std::string& path) {
  if (!path.empty() && path.front() == '/') return ExpandUNCPath(path);
  std::string base = baseFolder;
  AppendSlash(base);
  return ExpandUNCPath(base + path);
}

void CheckPathExists(const std::string& path, bool isFolder) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  // A status that cannot be read counts as missing. A file check accepts whatever exists and is
  // not a folder.
  bool exists = !error && (isFolder ? fs::is_directory(status) : fs::exists(status) && !fs::is_directory(status));
  if (exists) return;
  throw EPathAccessError(std::string("Initialization Error: Cannot Access ") + (isFolder ? "directory" : "file") +
                         ": \n :" + path +
                         "\nMake sure that the path is correct and your server is available.\n"
                         "The program cannot continue.");
}

void ResolveServerPath(std::string& serverPath, TIniMemo& settings, const std::string& section, bool keepLocalPath,
                       const std::string& key) {
  // Made absolute first, so that the comparison with the stored path and the probe do not depend
  // on the form the caller used.
  serverPath = ExpandUNCPath(serverPath);
  settings.UpdateFile();
  const std::string stored = settings.ReadString(section, key, "");

  if (IsRemotePath(serverPath)) {
    // Written only when it differs, which spares the settings a needless change.
    if (stored != serverPath) settings.WriteString(section, key, serverPath);
    return;
  }
  // Without an absolute stored path there is no second name to test against.
  if (keepLocalPath || stored.empty() || stored.front() != '/') return;

  // Lives outside the try block so that the probe is removed below even when a later step throws.
  std::string probe;
  try {
    std::error_code error;
    if (!fs::is_directory(stored, error)) return;
    probe = MakeTempFileName(serverPath, "tmp");
    const std::string twin = RemoveSlash(stored) + "/" + fs::path(probe).filename().string();
    // The stored name replaces serverPath only once the probe is seen through it.
    if (fs::exists(twin, error)) serverPath = stored;
  } catch (...) {
    // the stored folder is not proved to be ours: the server path stays
  }
  if (!probe.empty()) {
    std::error_code error;
    fs::remove(probe, error);
  }
}

// ---- Fields -------------------------------------------------------------

TField* EnsureField(TDataSet& dataSet, const std::string& fieldName, TFieldType fieldType, int size) {
  if (TField* field = dataSet.FindField(fieldName)) return field;
  // Calculated fields can only be added while the data set is closed; a field that already exists
  // was returned above in either state.
  if (dataSet.Active()) RaiseWhileOpen(dataSet, "add the calculated field '" + fieldName + "' to");
  // Null tells the caller that the table has a stored field of this name, which a calculated one
  // must not double. Callers have to handle it.
  if (IsStoredFieldOfClosedTable(dataSet, fieldName)) return nullptr;
  TFieldDef def;
  def.Name = fieldName;
  def.DataType = fieldType;
  def.Size = size;
  TField& field = dataSet.AddCalcField(def);
  if (fieldType != ftString) field.SetAlignment(taRightJustify);
  // The new field starts hidden; showing it is up to the caller.
  field.SetVisible(false);
  return &field;
}

void RecreateFields(TDataSet& dataSet) {
  if (dataSet.Active()) RaiseWhileOpen(dataSet, "re-create the fields of");
  // Only a table rereads its definitions; for another closed data set nothing happens.
  if (auto* table = dynamic_cast<TTable*>(&dataSet)) table->UpdateFieldDefs();
}

int64_t BlobSize(const TField& field) {
  if (!field.IsBlob())
    throw EDBEngineError(DBIERR_FORMATERR, "Field '" + field.FieldName() + "' is not a memo or blob field");
  const TValue value = field.Value();
  if (value.IsNull()) return 0;
  if (value.IsBytes()) return int64_t(value.AsBytes().Data.size());
  // Text is measured in bytes, not characters, so a letter stored as two bytes counts twice.
  return int64_t(value.AsString().size());
}

TNameValue SplitNameValue(const std::string& text) {
  TNameValue result;
  SplitKeyValue(text, result.Name, result.Value);
  return result;
}

void ClearRequiredFlags(TDataSet& dataSet) {
  for (int i = 0; i < dataSet.FieldCount(); ++i) dataSet.Fields(i).SetRequired(false);
}

void OrderFields(const TStringList& list, TDataSet& dataSet) {
  // Names the data set does not have are passed over.
  for (int i = 0; i < list.Count(); ++i)
    if (TField* field = dataSet.FindField(list[i])) field->SetIndex(i);
}

void SetActiveRange(TTable& table, int inactiveValue, const std::string& lookupTableName) {
  if (!table.Active()) throw EDBEngineError(DBIERR_NOTOPEN, "Table '" + table.TableName() + "' is not open");
  // Only the shared lookups table has a lookup table name to filter on.
  if (!lookupTableName.empty() && !SameText(table.TableName(), tblLookups))
    throw EDBEngineError(DBIERR_NOTABLESUPPORT,
                         "Table '" + table.TableName() + "' keeps no lookup table '" + lookupTableName + "'");
  SelectAllIndex(table);
  // A table without the inactive flag is left without a range here and is not filtered.
  if (!table.FindField(fldInactive)) return;
  // The same list serves as both ends, which turns the range into an equality: 0 with a lookup
  // table name keeps just that lookup's records whose flag is 0. The flag comes first, the name
  // second.
  TValues range{inactiveValue};
  if (!lookupTableName.empty()) range.push_back(lookupTableName);
  table.SetRange(range, range);
}
