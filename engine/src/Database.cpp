// Sessions, databases, the catalog, structure changes, transactions and the
// connection registry.
#include "engine/Database.h"

#include "engine/DataSet.h"

#include "Catalog.h"
#include "Registry.h"
#include "Sql.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

#include <thread>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every database file the engine makes carries this application id ("KEST")
// in its header, so another program's SQLite file is never taken for one.
constexpr uint32_t KestroApplicationId = 0x4B455354;

// Whether the path can be written: the permission bits say so (also for root,
// who may write anything), the process may, and the file system is writable.
bool CanWrite(const std::string& path) {
  // A path that does not exist fails the first call and so counts as not writable. OpenPath
  // therefore asks about the database file only when it exists, and about the folder when the file
  // is still to be made.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (::access(path.c_str(), W_OK) != 0) return false;
  struct statvfs fileSystem {};
  // When the file system cannot be queried, the path counts as writable: the permission bits and
  // access() have already agreed by then. A read-only mount is the case this last test adds.
  return ::statvfs(path.c_str(), &fileSystem) != 0 || (fileSystem.f_flag & ST_RDONLY) == 0;
}

// What an existing file is, as far as its size tells: its header is read
// through SQLite once a connection holds it. Opening the file here and
// closing it again would drop every lock this process holds on it (POSIX
// locks belong to the process, not to the descriptor), and another program
// could then take the write-ahead log away from this process's connections.
enum TFileKind { fkEmpty, fkFilled };

TFileKind FileKindBySize(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // An error while reading the size gives fkFilled, so a file is taken for empty only when its
  // size was really read as 0. That matters because OpenPath may turn an empty file into a new
  // database.
  return !ec && size == 0 ? fkEmpty : fkFilled;
}

void BindAll(TSqlStatement& statement, const TValues& params) {
  const int count = statement.ParameterCount();
  // A wrong number of values raises here, before anything is bound. SQLite itself would treat an
  // unbound parameter as null and run the statement. Values go in by position: params[0] is bound
  // to parameter 1.
  if (count != int(params.size()))
    throw EDBEngineError(DBIERR_SQLERROR, "The statement expects " + std::to_string(count) + " parameter(s), " +
                                              std::to_string(params.size()) + " given [" + statement.Text() + "]");
  for (int i = 0; i < count; ++i) statement.Bind(i + 1, params[size_t(i)]);
}

// The declaration of an auto-increment field that is the whole primary key: it
// becomes the rowid, numbered by SQLite and never reused.
constexpr const char* RowidAutoIncText = "INTEGER PRIMARY KEY AUTOINCREMENT";

std::string ColumnText(const TFieldDef& def, bool rowidAutoInc) {
  // The key is part of this declaration, so CreateTable must not add a PRIMARY KEY clause of its
  // own. ReadFieldDefsFromCatalog later searches the stored CREATE text for exactly this name,
  // blank and RowidAutoIncText; a change to the wording would make existing tables read back as
  // plain integer fields.
  if (rowidAutoInc) return QuoteIdent(def.Name) + " " + RowidAutoIncText;
  std::string text = QuoteIdent(def.Name) + " " + Catalog::DeclaredTypeText(def);
  // An auto-increment field is filled after the insert, so it may arrive null.
  if (def.Required && def.DataType != ftAutoInc) text += " NOT NULL";
  return text;
}

// Builds the column list for both CREATE INDEX and the PRIMARY KEY clause. The options belong to
// the whole index, so they are repeated on each column: fields A and B with both options give (A
// COLLATE KUPPER DESC, B COLLATE KUPPER DESC), with the names quoted.
std::string IndexColumns(const TIndexDef& index, const TFieldDefs& fields) {
  std::string text = "(";
  bool first = true;
  for (const auto& name : index.FieldList()) {
    // The name is written as the table spells it, whatever case the index definition uses. A name
    // that matches no field stays as given; CheckDefinitions refuses such an index beforehand.
    std::string stored = name;
    for (const auto& f : fields)
      if (SameText(f.Name, name)) stored = f.Name;
    if (!first) text += ", ";
    first = false;
    text += QuoteIdent(stored);
    if (index.Options & ixCaseInsensitive) text += " COLLATE KUPPER";
    if (index.Options & ixDescending) text += " DESC";
  }
  return text + ")";
}

// Either sign is enough: an index without a name is primary even when ixPrimary is not set, and a
// named one is primary when the flag is set.
bool IsPrimary(const TIndexDef& index) { return index.Name.empty() || (index.Options & ixPrimary); }

// Whether the field is an auto-increment field that alone makes the primary key.
bool IsRowidAutoInc(const TFieldDef& field, const TIndexDefs& indexes) {
  if (field.DataType != ftAutoInc) return false;
  for (const auto& index : indexes)
    if (IsPrimary(index)) {
      const auto names = index.FieldList();
      // The first primary index decides. An auto-increment field inside a compound key, or outside
      // the key, gives false and is numbered by the trigger made in CreateIndexObjects instead.
      return names.size() == 1 && SameText(names[0], field.Name);
    }
  return false;
}

std::string TriggerName(const std::string& tableName, const std::string& fieldName) {
  // RenameTable finds the trigger again by building the same name, so CreateIndexObjects and
  // RenameTable must both go through here. Field No of table Orders gives Orders$autoinc$No.
  return tableName + "$autoinc$" + fieldName;
}

// Checks the definitions of a new table. Returns the primary index, or null.
const TIndexDef* CheckDefinitions(const std::string& tableName, const TFieldDefs& fields, const TIndexDefs& indexes) {
  // All checks run before any SQL, so a refused definition leaves the database untouched. AddIndex
  // uses the same checks with the fields of an existing table and a list holding just the new
  // index.
  Catalog::CheckTableName(tableName);
  if (fields.empty()) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + tableName + "' needs at least one field.");
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    Catalog::CheckFieldName(f.Name);
    // Looking back at the earlier fields alone compares each pair once. The comparison ignores
    // case, as SQLite does for column names, so Name and NAME clash.
    for (size_t j = 0; j < i; ++j)
      if (SameText(fields[j].Name, f.Name))
        throw EDBEngineError(DBIERR_SQLERROR, "Field '" + f.Name + "' appears twice in table '" + tableName + "'.");
    if ((f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) && f.Size <= 0)
      throw EDBEngineError(DBIERR_FORMATERR,
                           "Field '" + f.Name + "' of table '" + tableName + "' needs a size above 0.");
    Catalog::DeclaredTypeText(f);   // raises for a type that cannot be stored
  }
  const TIndexDef* primary = nullptr;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const auto& index = indexes[i];
    if (IsPrimary(index)) {
      if (primary) throw EDBEngineError(DBIERR_SQLERROR, "Table '" + tableName + "' has more than one primary index.");
      // The result points into the caller's index list and is valid only as long as that list is
      // neither changed nor destroyed.
      primary = &index;
    } else {
      Catalog::CheckIndexName(index.Name);
      // Primary indexes are left out of the name comparison, because their name is not used for a
      // SQLite index.
      for (size_t j = 0; j < i; ++j)
        if (!IsPrimary(indexes[j]) && SameText(indexes[j].Name, index.Name))
          throw EDBEngineError(DBIERR_SQLERROR,
                               "Index '" + index.Name + "' appears twice in table '" + tableName + "'.");
    }
    const auto names = index.FieldList();
    if (names.empty())
      throw EDBEngineError(DBIERR_NOSUCHFIELD,
                           "Index '" + index.Name + "' of table '" + tableName + "' names no field.");
    // Each field of the index must exist in the table and may appear once. The inner loop again
    // looks at earlier names alone, so for A;B;a it is the third name that raises.
    for (size_t k = 0; k < names.size(); ++k) {
      bool found = false;
      for (const auto& f : fields) found = found || SameText(f.Name, names[k]);
      if (!found)
        throw EDBEngineError(DBIERR_NOSUCHFIELD, "Index '" + index.Name + "' of table '" + tableName +
                                                     "' names the unknown field '" + names[k] + "'.");
      for (size_t m = 0; m < k; ++m)
        if (SameText(names[m], names[k]))
          throw EDBEngineError(DBIERR_SQLERROR, "Index '" + index.Name + "' of table '" + tableName +
                                                    "' names field '" + names[k] + "' twice.");
    }
  }
  return primary;
}

}   // namespace

// ---------------------------------------------------------------------------
// TDatabase: opening and closing

std::string TDatabase::NormalFolder(const std::string& directory) {
  // Gives one spelling per folder: /data/db/ and /data/x/../db both become /data/db. The work is
  // done on the text, so symbolic links are not followed. The root folder keeps its slash, because
  // the loop stops at one character.
  std::error_code ec;
  std::string folder = fs::absolute(directory, ec).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TDatabase::TDatabase(TSession& session, std::string databaseName)
    : FSession(session), FDatabaseName(std::move(databaseName)) {}

TDatabase::~TDatabase() {
  Close();
  // Data sets can outlive the database. Each one handed over the address of its own pointer to
  // this object, and that pointer is set to null here so that it does not dangle.
  for (const auto& entry : FDataSets) *entry.Link = nullptr;
}

// The link must stay valid until RemoveDataSet is called, since the destructor writes through it.
void TDatabase::AddDataSet(TDataSet* dataSet, TDatabase** link) { FDataSets.push_back({dataSet, link}); }

void TDatabase::RemoveDataSet(TDataSet* dataSet) {
  std::erase_if(FDataSets, [dataSet](const TDataSetLink& entry) { return entry.DataSet == dataSet; });
}

std::string TDatabase::FileName() const {
  // Close does not clear FDirectory, so after closing this still names the file that was last
  // open. It is empty before the first opening and for a server database.
  return FDirectory.empty() ? std::string() : (fs::path(FDirectory) / DatabaseFileName).string();
}

void TDatabase::OpenPath(const std::string& directory, bool create, bool readOnly) {
  // The previous connection is closed before the new path is checked, so a failed opening leaves
  // the database closed and not on its old file.
  Close();
  std::error_code ec;
  if (directory.empty() || !fs::is_directory(directory, ec))
    throw EDBEngineError(DBIERR_NOSUCHDB, "The database folder '" + directory + "' does not exist.");
  const std::string folder = NormalFolder(directory);
  if (access(folder.c_str(), R_OK | X_OK) != 0)
    throw EDBEngineError(DBIERR_NOSUCHDB, "The database folder '" + folder + "' cannot be read.");
  const bool folderWritable = CanWrite(folder);
  const fs::path file = fs::path(folder) / DatabaseFileName;
  const bool exists = fs::exists(file, ec);
  if (exists && access(file.c_str(), R_OK) != 0)
    throw EDBEngineError(DBIERR_NOSUCHDB, "The database file '" + file.string() + "' cannot be read.");
  // A missing file and a file of 0 bytes are treated alike: with create set, both become a new
  // database. Without it, both raise, but with different messages. A filled file is opened as it
  // is, even when create is set.
  const TFileKind kind = exists ? FileKindBySize(file) : fkEmpty;
  const bool makeNew = kind == fkEmpty && create;
  if (!exists && !create)
    throw EDBEngineError(DBIERR_NOSUCHDB, "The database file '" + file.string() + "' does not exist.");
  // Making a new database needs a writable folder and, if an empty file is already there, a
  // writable file. There is no falling back to read-only here, as there is for an existing
  // database.
  if (makeNew && (readOnly || !folderWritable || (exists && !CanWrite(file.string()))))
    throw EDBEngineError(DBIERR_NOSUCHDB, "The database folder '" + folder + "' cannot be written.");
  if (kind == fkEmpty && !create)
    throw EDBEngineError(DBIERR_NOSUCHDB, "The file '" + file.string() + "' is not a Kestro database: it is empty.");

  TSqliteOptions options;
  options.Create = makeNew;
  // An existing database that cannot be written is opened read-only without an error, even when
  // the caller did not ask for that. The outcome is kept in FReadOnly.
  options.ReadOnly = !makeNew && (readOnly || !folderWritable || !CanWrite(file.string()));
  // In a folder no one can write, no write-ahead log can appear and no shared
  // memory file can be made: the file is read as it is, without locks.
  const fs::path wal = fs::path(folder) / (std::string(DatabaseFileName) + "-wal");
  if (options.ReadOnly && !folderWritable) {
    std::error_code walError;
    const auto walSize = fs::file_size(wal, walError);
    // Immutable makes SQLite ignore the write-ahead log. A log with content may hold commits that
    // are not in the main file yet, so the option is set only when the log is missing or has 0
    // bytes.
    options.Immutable = walError || walSize == 0;
  }
  // A new file gets its id first, then the log, both straight into the
  // file's header (where opening reads them), without flushes: a file that
  // was never used has nothing to lose.
  options.Wal = !makeNew;
  const char* synchronous = FSession.SyncMode() == smFull ? "FULL" : "NORMAL";
  // A new file is set up with OFF, and the session's own level follows once the header is written.
  // An existing file gets the level straight away.
  options.Synchronous = makeNew ? "OFF" : synchronous;
  options.BusyTimeoutMs = int(FSession.BusyTimeout().count());
  if (!makeNew)
    options.Verify = [&file](TSqlConnection& connection) {
      TSqlStatement& statement = connection.Cached("PRAGMA application_id");
      TStatementScope scope(statement);
      if (!statement.Step() || statement.Column(0).AsInteger() != KestroApplicationId)
        throw EDBEngineError(DBIERR_NOSUCHDB,
                             "The file '" + file.string() + "' is not a Kestro database: another program's database.");
    };
  try {
    FConnection = OpenSqliteConnection(file.string(), options);
  } catch (const EDBEngineError& e) {
    // Only the corruption error is reworded to name the file. Everything else, such as a busy file
    // or the refusal raised by Verify, passes through with its own code and text.
    if (e.ErrorCode() != DBIERR_CORRUPT) throw;
    throw EDBEngineError(DBIERR_CORRUPT, "The file '" + file.string() + "' is damaged or is not a database.");
  }
  if (makeNew) {
    try {
      FConnection->Exec("PRAGMA application_id = " + std::to_string(KestroApplicationId));
      FConnection->Exec("PRAGMA journal_mode = WAL");
      FConnection->Exec(std::string("PRAGMA synchronous = ") + synchronous);
    } catch (...) {
      // FConnection is what marks the database as open. It is dropped when the header cannot be
      // written, so the object does not look open with a half-prepared file.
      FConnection.reset();
      throw;
    }
  }
  FReadOnly = options.ReadOnly;
  FDirectory = folder;
  {
    // FRegistryLock guards FRegistry, FUses and FUnwrittenRemovals together. Code that touches one
    // of them takes the lock first, here as well as in the heartbeat.
    std::lock_guard<std::mutex> lock(FRegistryLock);
    FRegistry = std::make_unique<TUseRegistry>(folder, FSession, FReadOnly || !folderWritable);
    // A program killed on this host left its rows: they go now.
    FRegistry->RemoveEndedPrograms();
  }
  EnrolForHeartbeat();
  FDefinitions.clear();
  FTablesFound.clear();
  // A version of -1 means that none has been read. It fails the test for a version of 0 or more in
  // CheckDefinitionsVersion, so the first lookup goes to the file.
  FDefinitionsVersion = -1;
  // A hook may be set before the database is opened. SetProgressHook keeps it in the object, and
  // each opening of a file passes it on to the new connection.
  if (FProgressHook) FConnection->SetProgressHook(FProgressHook);
  // This is the starting point for CheckChanged, which from here on reports changes made after the
  // opening.
  FLastDataVersion = FConnection->DataVersion();
}

void TDatabase::OpenODBC(const std::vector<std::pair<std::string, std::string>>& attributes) {
  Close();
  // A server database has no folder, no registry and no heartbeat. The other methods take the
  // missing registry as their sign: uses are still counted, but no row is written and no other
  // users are reported.
  FConnection = OpenOdbcConnection(OdbcConnectionString(attributes));
  FOdbcAttributes = attributes;
  FReadOnly = false;
  FDirectory.clear();
  {
    std::lock_guard<std::mutex> lock(FRegistryLock);
    FRegistry.reset();   // a server keeps its own locks
  }
  FDefinitions.clear();
  FTablesFound.clear();
  FDefinitionsVersion = -1;
  FLastDataVersion = 0;
}

// A closed database gives false as well, so this can be asked at any time without raising.
bool TDatabase::IsSQLBased() const { return FConnection && FConnection->IsServer(); }

// Structure changes run on the embedded file only; a server's tables are made
// by the upload of the maintenance utility.
static void CheckEmbedded(const TSqlConnection& connection, const char* action) {
  if (connection.IsServer())
    throw EDBEngineError(DBIERR_NOTABLESUPPORT,
                         std::string("Cannot ") + action + " on an SQL-server database through the engine");
}

std::string TDatabase::RegistryFileName() const {
  return FDirectory.empty() ? std::string() : TUseRegistry::FileNameIn(FDirectory);
}

void TDatabase::Close() {
  // Closing twice does nothing the second time, which lets the destructor and both opening methods
  // call Close without asking first.
  if (!FConnection) return;
  // Their cursors and statements belong to the connection.
  const auto dataSets = FDataSets;
  // The loop walks a copy of the list, so a data set that removes itself while closing cannot
  // upset the iteration. One that fails to close does not keep the others open.
  for (const auto& entry : dataSets) {
    try {
      entry.DataSet->Close();
    } catch (...) {
      // closing goes on
    }
  }
  try {
    // Work that was not committed is undone. The level is balanced afterwards, while the
    // connection still exists, because both the depth and the transaction state are read from it.
    if (FConnection->InTransaction()) FConnection->Exec("ROLLBACK");
    EndTransactionLevel();
  } catch (...) {
  }
  // This comes before the registry is destroyed and outside FRegistryLock, since RefreshHeartbeat
  // takes that lock itself.
  WithdrawFromHeartbeat();
  {
    std::lock_guard<std::mutex> lock(FRegistryLock);
    if (FRegistry) FRegistry->RemoveSession();
    FRegistry.reset();
    // The counts go together with the registry. A use that its owner ends after this point finds
    // no entry, and UnregisterTableUse returns without doing anything.
    FUses.clear();
    FUnwrittenRemovals.clear();
  }
  FDefinitions.clear();
  FTablesFound.clear();
  // The connection goes after the data sets and the transaction, since all of the steps above may
  // still need it.
  FConnection.reset();
  FOdbcAttributes.clear();
}

TSqlConnection& TDatabase::Connection() const {
  // Methods that need an open database come through here, so a closed one raises DBIERR_NOTOPEN in
  // place of a null pointer being used.
  if (!FConnection) throw EDBEngineError(DBIERR_NOTOPEN, "Database '" + FDatabaseName + "' is not open.");
  return *FConnection;
}

// ---------------------------------------------------------------------------
// Catalog

std::vector<std::string> TDatabase::TableNames() const {
  if (Connection().IsServer()) return Connection().CatalogTables();
  std::vector<std::string> names;
  TStatementScope statement(Connection().Cached("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid"));
  while (statement->Step()) {
    std::string name = statement->Column(0).AsString();
    if (!Catalog::IsInternalTable(name)) names.push_back(std::move(name));
  }
  return names;
}

bool TDatabase::TableExists(const std::string& tableName) const {
  try {
    // A name that could not belong to a table is answered with false, not with an error. That
    // makes this safe to call with unchecked input, unlike TableDefinition, which raises.
    Catalog::CheckTableName(tableName);
  } catch (const EDBEngineError&) {
    return false;
  }
  if (Connection().IsServer()) {
    for (const auto& name : Connection().CatalogTables())
      if (SameText(name, tableName)) return true;
    return false;
  }
  // A table whose definition is kept for the current schema exists.
  if (CheckDefinitionsVersion() && FDefinitions.count(UpperCase(tableName))) return true;
  // So does one found at the schema version the file has now (read afresh:
  // another program may have dropped it a moment ago).
  auto schemaVersion = [this] {
    TStatementScope statement(Connection().Cached("PRAGMA schema_version"));
    return statement->Step() ? statement->Column(0).AsInteger() : int64_t(-1);
  };
  // Names are kept in the spelling they were asked in. Another spelling of the same table is not
  // found here and goes through the query below, which ignores case.
  if (FTablesFound.count(tableName)) {
    if (schemaVersion() == FDefinitionsVersion) return true;
    FTablesFound.clear();
  }
  bool found = false;
  {
    TStatementScope statement(
        Connection().Cached("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    statement->Bind(1, tableName);
    found = statement->Step();
  }
  // The name is kept only when the file is still at the version the set stands for. If another
  // program changed the schema in the meantime, the answer is returned but not remembered.
  if (found && schemaVersion() == FDefinitionsVersion) FTablesFound.insert(tableName);
  return found;
}

// The kept definitions hold while the schema version is the one they were
// read at. A table's opening asks for its definition several times: the
// version read in the last moment stands while the connection has seen no
// commit since (its read version is the same), outside a transaction (whose
// own structure changes show only inside it). False for a server, which
// keeps none.
bool TDatabase::CheckDefinitionsVersion() const {
  auto& connection = Connection();
  if (connection.IsServer()) return false;
  constexpr auto Moment = std::chrono::milliseconds(50);
  const auto now = std::chrono::steady_clock::now();
  if (FDefinitionsVersion >= 0 && now - FDefinitionsCheckedAt < Moment && !connection.InTransaction() &&
      connection.ReadVersion() == FDefinitionsReadVersion)
    return true;
  int64_t version = 0;
  {
    TStatementScope statement(connection.Cached("PRAGMA schema_version"));
    version = statement->Step() ? statement->Column(0).AsInteger() : 0;
  }
  // One change of structure drops everything kept, whichever table it touched: with definitions
  // read at version 12 and a file now at 13, they are all read again on demand. This also ends any
  // reference that TableDefinition gave out earlier.
  if (version != FDefinitionsVersion) {
    FDefinitions.clear();
    FTablesFound.clear();
    FDefinitionsVersion = version;
  }
  FDefinitionsReadVersion = connection.ReadVersion();
  FDefinitionsCheckedAt = now;
  return true;
}

std::string TDatabase::StoredTableName(const std::string& tableName) const {
  return TableDefinition(tableName).StoredName;
}

// The fields are returned as a copy, as are the indexes and the stored name below. RenameTable
// depends on this: it goes on using them after it has dropped the indexes they describe.
TFieldDefs TDatabase::ReadFieldDefs(const std::string& tableName) const { return TableDefinition(tableName).Fields; }

TIndexDefs TDatabase::ReadIndexDefs(const std::string& tableName) const { return TableDefinition(tableName).Indexes; }

// Opening a table needs its definitions each time; they change only with the
// schema, whose version SQLite keeps in the file's header.
const TDatabase::TTableDefinition& TDatabase::TableDefinition(const std::string& tableName) const {
  // The result refers to an entry of FDefinitions. It holds until the map is cleared, which a
  // later lookup may do: after a schema change for a file, and on each call for a server. Callers
  // that need it longer take a copy.
  Catalog::CheckTableName(tableName);
  auto& connection = Connection();
  if (connection.IsServer()) {
    // A server tells no schema version: its catalog is read each time.
    TTableDefinition definition;
    for (const auto& name : connection.CatalogTables())
      if (SameText(name, tableName)) definition.StoredName = name;
    if (definition.StoredName.empty())
      throw EDBEngineError(DBIERR_NOSUCHTABLE,
                           "Table '" + tableName + "' does not exist in database '" + FDatabaseName + "'.");
    definition.Fields = connection.CatalogFields(definition.StoredName);
    definition.Indexes = connection.CatalogIndexes(definition.StoredName);
    // The map is emptied first, so for a server it holds just the definition being returned. It
    // serves as a place for the result to live, not as a cache.
    FDefinitions.clear();
    FTablesFound.clear();
    return FDefinitions.emplace(UpperCase(tableName), std::move(definition)).first->second;
  }
  CheckDefinitionsVersion();
  // The upper-case key lets all spellings of a name share one entry, while StoredName keeps the
  // spelling the table was made with.
  const std::string key = UpperCase(tableName);
  auto found = FDefinitions.find(key);
  if (found != FDefinitions.end()) return found->second;
  TTableDefinition definition;
  {
    TStatementScope statement(
        connection.Cached("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    statement->Bind(1, tableName);
    if (!statement->Step())
      throw EDBEngineError(DBIERR_NOSUCHTABLE,
                           "Table '" + tableName + "' does not exist in database '" + FDatabaseName + "'.");
    definition.StoredName = statement->Column(0).AsString();
  }
  // The order matters: the fields and indexes are looked up by the stored spelling found above,
  // and ReadIndexDefsFromCatalog takes the index columns from SqliteIndexes, which
  // ReadSqliteIndexes has to fill first.
  definition.Fields = ReadFieldDefsFromCatalog(definition.StoredName);
  ReadSqliteIndexes(definition);
  definition.Indexes = ReadIndexDefsFromCatalog(definition);
  return FDefinitions.emplace(key, std::move(definition)).first->second;
}

TFieldDefs TDatabase::ReadFieldDefsFromCatalog(const std::string& stored) const {
  TFieldDefs defs;
  TStatementScope statement(
      Connection().Cached("SELECT cid, name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid"));
  statement->Bind(1, stored);
  int keyField = -1;
  while (statement->Step()) {
    // SQLite counts columns from 0 and field numbers start at 1, hence the added one.
    TFieldDef def = Catalog::FieldDefFromDeclared(statement->Column(1).AsString(), statement->Column(2).AsString(),
                                                  int(statement->Column(0).AsInteger()) + 1);
    def.Required = statement->Column(3).AsInteger() != 0;
    // The pk column holds the position within the key, from 1, or 0 outside it. A lone integer key
    // at column 0 leaves keyField at 0; a key made of columns 0 and 1 in that order sets 0 and
    // then -2, and the schema text is not read.
    if (statement->Column(4).AsInteger() == 1 && def.DataType == ftInteger) keyField = int(defs.size());
    if (statement->Column(4).AsInteger() > 1) keyField = -2;   // a compound key
    defs.push_back(std::move(def));
  }
  // A lone integer key declared with AUTOINCREMENT is an auto-increment field.
  if (keyField >= 0) {
    TStatementScope schema(Connection().Cached("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?"));
    schema->Bind(1, stored);
    if (schema->Step()) {
      const std::string sql = schema->Column(0).AsString();
      const std::string declaration = QuoteIdent(defs[size_t(keyField)].Name) + " " + RowidAutoIncText;
      if (sql.find(declaration) != std::string::npos) defs[size_t(keyField)].DataType = ftAutoInc;
    }
  }
  return defs;
}

void TDatabase::ReadSqliteIndexes(TTableDefinition& definition) const {
  auto& connection = Connection();
  definition.SqliteIndexes.clear();
  {
    TStatementScope list(connection.Cached("SELECT name FROM pragma_index_list(?)"));
    list->Bind(1, definition.StoredName);
    while (list->Step()) definition.SqliteIndexes.push_back({list->Column(0).AsString(), {}});
  }
  for (TSqliteIndex& index : definition.SqliteIndexes) {
    // For each index SQLite also lists the rowid it appends to the key. The condition key = 1
    // leaves that out and keeps the columns the index was declared with.
    TStatementScope columns(
        connection.Cached("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno"));
    columns->Bind(1, index.Name);
    // A column that is an expression has no name. It is stored with an empty one, by which
    // readColumns later recognises that the index cannot be described as a list of fields.
    while (columns->Step())
      index.Columns.push_back({columns->Column(0).IsNull() ? std::string() : columns->Column(0).AsString(),
                               columns->Column(1).AsInteger() != 0,
                               UpperCase(columns->Column(2).AsString()) == "KUPPER"});
  }
  definition.RowidColumn.clear();
  TStatementScope key(connection.Cached("SELECT name, type FROM pragma_table_info(?) WHERE pk > 0"));
  key->Bind(1, definition.StoredName);
  int keys = 0;
  std::string name;
  bool integer = false;
  while (key->Step()) {
    ++keys;
    name = key->Column(0).AsString();
    integer = SameText(key->Column(1).AsString(), "INTEGER");
  }
  // SQLite makes a single key column an alias of the rowid when its type is exactly INTEGER; INT
  // or BIGINT would not do. With a compound key the loop ends with keys above 1, and RowidColumn
  // stays empty.
  if (keys == 1 && integer) definition.RowidColumn = name;
}

TIndexDefs TDatabase::ReadIndexDefsFromCatalog(const TTableDefinition& definition) const {
  auto& connection = Connection();
  const std::string& stored = definition.StoredName;
  TIndexDefs defs;

  // Options of a SQLite index from its key columns. False when a column is an
  // expression (not an index of ours).
  auto readColumns = [&](const std::string& sqliteName, TIndexDef& def) {
    const auto index = std::find_if(definition.SqliteIndexes.begin(), definition.SqliteIndexes.end(),
                                    [&](const TSqliteIndex& item) { return item.Name == sqliteName; });
    if (index == definition.SqliteIndexes.end() || index->Columns.empty()) return false;
    // A definition has one set of options, so mixed columns must be reduced. Descending needs all
    // columns, case-insensitive needs one: A DESC, B ascending with KUPPER gives the fields A;B
    // with ixCaseInsensitive and without ixDescending.
    bool allDesc = true, anyKUpper = false;
    std::string fields;
    for (const TKeyColumn& column : index->Columns) {
      if (column.Name.empty()) return false;
      fields += (fields.empty() ? "" : ";") + column.Name;
      allDesc = allDesc && column.Desc;
      anyKUpper = anyKUpper || column.NoCase;
    }
    def.Fields = fields;
    if (allDesc) def.Options |= ixDescending;
    if (anyKUpper) def.Options |= ixCaseInsensitive;
    return true;
  };

  // The primary index: the key columns, and the options of SQLite's own index
  // of the key when the key is not the rowid.
  {
    TIndexDef primary;
    primary.Options = ixPrimary | ixUnique;
    // Sorting by pk gives the order within the key, which can differ from the order of the columns
    // in the table.
    TStatementScope keys(connection.Cached("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk"));
    keys->Bind(1, stored);
    while (keys->Step()) primary.Fields += (primary.Fields.empty() ? "" : ";") + keys->Column(0).AsString();
    if (!primary.Fields.empty()) {
      std::string autoIndex;
      {
        TStatementScope list(connection.Cached("SELECT name FROM pragma_index_list(?) WHERE origin = 'pk'"));
        list->Bind(1, stored);
        if (list->Step()) autoIndex = list->Column(0).AsString();
      }
      if (!autoIndex.empty()) {
        TIndexDef fromIndex;
        // Only the options are taken from SQLite's own index, since the fields are known already.
        // A key that is the rowid has no such index and keeps just ixPrimary and ixUnique.
        if (readColumns(autoIndex, fromIndex)) primary.Options |= fromIndex.Options;
      }
      defs.push_back(primary);
    }
  }

  // The other indexes in the order they were made.
  std::vector<std::pair<std::string, bool>> sqliteIndexes;
  {
    // Origin c stands for indexes made with CREATE INDEX. Those that SQLite makes itself for a key
    // or a UNIQUE clause are left out, so the primary index is not listed twice.
    TStatementScope list(connection.Cached(
        "SELECT s.name, l.\"unique\" FROM sqlite_schema s JOIN pragma_index_list(?1) l ON l.name = s.name "
        "WHERE s.type = 'index' AND l.origin = 'c' ORDER BY s.rowid"));
    list->Bind(1, stored);
    while (list->Step()) sqliteIndexes.emplace_back(list->Column(0).AsString(), list->Column(1).AsInteger() != 0);
  }
  for (const auto& [sqliteName, unique] : sqliteIndexes) {
    TIndexDef def;
    // An index whose SQLite name does not follow the engine's naming for this table is passed
    // over, and so is one on an expression. Neither appears in the definitions, although SQLite
    // goes on using it.
    if (!Catalog::IndexNameFromSqlite(stored, sqliteName, def.Name)) continue;
    if (unique) def.Options |= ixUnique;
    if (readColumns(sqliteName, def)) defs.push_back(std::move(def));
  }
  return defs;
}

// ---------------------------------------------------------------------------
// Structure

void TDatabase::CreateIndexObjects(const std::string& tableName, const TFieldDefs& fields, const TIndexDefs& indexes) {
  // CreateTable and RenameTable share this. It expects the table to exist under tableName without
  // these indexes and triggers. The primary index is skipped because it is part of the CREATE
  // TABLE statement.
  auto& connection = Connection();
  for (const auto& index : indexes) {
    if (IsPrimary(index)) continue;
    connection.Exec(std::string("CREATE ") + ((index.Options & ixUnique) ? "UNIQUE " : "") + "INDEX " +
                    QuoteIdent(Catalog::SqliteIndexName(tableName, index.Name)) + " ON " + QuoteIdent(tableName) + " " +
                    IndexColumns(index, fields));
  }
  // Other auto-increment fields are numbered by a trigger: one above the highest.
  for (const auto& f : fields) {
    if (f.DataType != ftAutoInc || IsRowidAutoInc(f, indexes)) continue;
    const std::string table = QuoteIdent(tableName), field = QuoteIdent(f.Name);
    // MAX ignores nulls, so the new row does not disturb the count: with 7 as the highest number
    // it gets 8, and in an empty table 0 + 1 = 1. A value given by the insert is kept. Unlike with
    // AUTOINCREMENT, the number of a deleted last row is given out again.
    connection.Exec("CREATE TRIGGER " + QuoteIdent(TriggerName(tableName, f.Name)) + " AFTER INSERT ON " + table +
                    " FOR EACH ROW WHEN NEW." + field + " IS NULL BEGIN UPDATE " + table + " SET " + field +
                    " = (SELECT IFNULL(MAX(" + field + "), 0) + 1 FROM " + table + ") WHERE rowid = NEW.rowid; END");
  }
}

void TDatabase::CreateTable(const std::string& tableName, const TFieldDefs& fields, const TIndexDefs& indexes) {
  CheckEmbedded(Connection(), "create a table");
  const TIndexDef* primary = CheckDefinitions(tableName, fields, indexes);
  auto& connection = Connection();
  // CopyTable calls this while holding a write scope on the same connection, so scopes have to
  // nest. The existence test runs inside the scope, together with the statements that make the
  // table.
  TWriteScope scope(connection);
  if (TableExists(tableName))
    throw EDBEngineError(DBIERR_TABLEEXISTS,
                         "Table '" + tableName + "' already exists in database '" + FDatabaseName + "'.");
  std::string sql = "CREATE TABLE " + QuoteIdent(tableName) + " (";
  bool keyInColumn = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool rowidAutoInc = IsRowidAutoInc(fields[i], indexes);
    keyInColumn = keyInColumn || rowidAutoInc;
    sql += (i ? ", " : "") + ColumnText(fields[i], rowidAutoInc);
  }
  // SQLite accepts one primary key per table, so the clause is left out when an auto-increment
  // column carries the key already. Otherwise the clause holds the key's fields with their
  // collation and direction.
  if (primary && !keyInColumn) sql += ", PRIMARY KEY " + IndexColumns(*primary, fields);
  sql += ")";
  connection.Exec(sql);
  CreateIndexObjects(tableName, fields, indexes);
  scope.Commit();
}

void TDatabase::CheckNotUsedByOthers(const std::string& storedName, const char* action) const {
  // OtherUsers leaves out this session's own uses and may wait for others that are about to end. A
  // structure change can therefore take up to OthersReleaseWait before it is refused.
  const std::vector<TTableUser> users = OtherUsers(storedName);
  if (users.empty()) return;
  const std::string& name = users.front().UserName;
  throw EDBEngineError(DBIERR_LOCKED, std::string("Cannot ") + action + " table '" + storedName +
                                          "': it is in use by " + (name.empty() ? "another session" : name) + ".");
}

void TDatabase::AddIndex(const std::string& tableName, const TIndexDef& index) {
  CheckEmbedded(Connection(), "add an index");
  const std::string stored = StoredTableName(tableName);
  // SQLite cannot add a primary key to an existing table, so this is refused before anything else
  // is looked at.
  if (IsPrimary(index))
    throw EDBEngineError(DBIERR_SQLERROR,
                         "The primary index of table '" + stored + "' is made with the table and cannot be added.");
  const TFieldDefs fields = ReadFieldDefs(stored);
  // The list holds the new index alone, so a clash with an index the table already has does not
  // show here. The loop further down checks for that.
  CheckDefinitions(stored, fields, {index});
  CheckNotUsedByOthers(stored, "change the indexes of");
  for (const auto& existing : ReadIndexDefs(stored))
    if (!IsPrimary(existing) && SameText(existing.Name, index.Name))
      throw EDBEngineError(DBIERR_SQLERROR, "Index '" + index.Name + "' of table '" + stored + "' already exists.");
  TWriteScope scope(Connection());
  Connection().Exec(std::string("CREATE ") + ((index.Options & ixUnique) ? "UNIQUE " : "") + "INDEX " +
                    QuoteIdent(Catalog::SqliteIndexName(stored, index.Name)) + " ON " + QuoteIdent(stored) + " " +
                    IndexColumns(index, fields));
  scope.Commit();
}

std::string TDatabase::IndexAccessPath(const std::string& tableName, const std::string& indexName) const {
  if (IsSQLBased()) return {};
  // The text starts with a blank so that it can follow the table name directly. With INDEXED BY,
  // SQLite fails the statement if it cannot use that index and does not quietly choose another. A
  // server gets an empty text.
  return " INDEXED BY " + QuoteIdent(Catalog::SqliteIndexName(StoredTableName(tableName), indexName));
}

void TDatabase::DeleteIndex(const std::string& tableName, const std::string& indexName) {
  CheckEmbedded(Connection(), "delete an index");
  const std::string stored = StoredTableName(tableName);
  if (indexName.empty())
    throw EDBEngineError(DBIERR_SQLERROR, "The primary index of table '" + stored + "' cannot be deleted.");
  Catalog::CheckIndexName(indexName);
  // The name is looked up first, so a missing index raises DBIERR_NOSUCHINDEX and not a plain SQL
  // error from the DROP. The dropped index leaves the kept definitions through the changed schema
  // version.
  bool found = false;
  for (const auto& existing : ReadIndexDefs(stored))
    found = found || (!IsPrimary(existing) && SameText(existing.Name, indexName));
  if (!found) throw EDBEngineError(DBIERR_NOSUCHINDEX, "Table '" + stored + "' has no index '" + indexName + "'.");
  CheckNotUsedByOthers(stored, "change the indexes of");
  Connection().Exec("DROP INDEX " + QuoteIdent(Catalog::SqliteIndexName(stored, indexName)));
}

void TDatabase::DeleteTable(const std::string& tableName) {
  // This also runs on a server, as does EmptyTable. Without a registry no other users are found
  // there, so it is left to the server to refuse a table in use.
  const std::string stored = StoredTableName(tableName);
  CheckNotUsedByOthers(stored, "delete");
  Connection().Exec("DROP TABLE " + QuoteIdent(stored));   // its indexes and triggers go with it
}

void TDatabase::EmptyTable(const std::string& tableName) {
  const std::string stored = StoredTableName(tableName);
  CheckNotUsedByOthers(stored, "empty");
  // Fields, indexes and triggers stay. SQLite remembers the last number of an AUTOINCREMENT key
  // even then, so such a key goes on counting, while a field numbered by the trigger starts again
  // at 1.
  Connection().Exec("DELETE FROM " + QuoteIdent(stored));
}

void TDatabase::RenameTable(const std::string& oldName, const std::string& newName) {
  CheckEmbedded(Connection(), "rename a table");
  const std::string stored = StoredTableName(oldName);
  Catalog::CheckTableName(newName);
  // TableExists ignores case and would find the table itself when just the case of its name
  // changes, so that test is skipped then. An identical spelling returns before any work is done.
  const bool caseOnly = SameText(stored, newName);
  if (stored == newName) return;
  if (!caseOnly && TableExists(newName))
    throw EDBEngineError(DBIERR_TABLEEXISTS,
                         "Cannot rename table '" + stored + "' to '" + newName + "': that table already exists.");
  CheckNotUsedByOthers(stored, "rename");
  // The definitions are read before the indexes are dropped, because they come from the catalog
  // and would no longer list them afterwards.
  const TFieldDefs fields = ReadFieldDefs(stored);
  const TIndexDefs indexes = ReadIndexDefs(stored);
  auto& connection = Connection();
  TWriteScope scope(connection);
  // SQLite keeps index and trigger names: ours carry the table name, so they
  // are made again under the new one.
  for (const auto& index : indexes)
    if (!IsPrimary(index)) connection.Exec("DROP INDEX " + QuoteIdent(Catalog::SqliteIndexName(stored, index.Name)));
  for (const auto& f : fields)
    if (f.DataType == ftAutoInc && !IsRowidAutoInc(f, indexes))
      connection.Exec("DROP TRIGGER IF EXISTS " + QuoteIdent(TriggerName(stored, f.Name)));
  // SQLite refuses to rename a table to its own name in another case, since it finds the name
  // taken. The detour avoids this: orders becomes orders$rename and then Orders.
  if (caseOnly) {
    const std::string temporary = stored + "$rename";
    connection.Exec("ALTER TABLE " + QuoteIdent(stored) + " RENAME TO " + QuoteIdent(temporary));
    connection.Exec("ALTER TABLE " + QuoteIdent(temporary) + " RENAME TO " + QuoteIdent(newName));
  } else {
    connection.Exec("ALTER TABLE " + QuoteIdent(stored) + " RENAME TO " + QuoteIdent(newName));
  }
  CreateIndexObjects(newName, fields, indexes);
  scope.Commit();
  // The registry follows once the change is committed. The count and the registered row move to
  // the new name, so that ending the use later still finds them; a session without a use of the
  // table has nothing to move.
  std::lock_guard<std::mutex> lock(FRegistryLock);
  if (TUseCount* use = FindUse(stored)) {
    use->TableName = newName;
    if (FRegistry) FRegistry->Rename(stored, newName);
  }
}

void TDatabase::CopyTable(const std::string& source, const std::string& dest, TDatabase* destDatabase) {
  CheckEmbedded(Connection(), "copy a table");
  TDatabase& target = destDatabase ? *destDatabase : *this;
  const std::string stored = StoredTableName(source);
  Catalog::CheckTableName(dest);
  TFieldDefs fields = ReadFieldDefs(stored);
  TIndexDefs indexes = ReadIndexDefs(stored);
  auto& targetConnection = target.Connection();
  // The scope covers the new table and all of its rows, so both belong to one unit of work on the
  // target, which is committed at the end.
  TWriteScope scope(targetConnection);
  // The indexes exist before the rows arrive, so a unique index is checked while they are copied.
  // Auto-increment values are copied as they are; the numbering trigger acts on nulls alone.
  target.CreateTable(dest, fields, indexes);   // raises DBIERR_TABLEEXISTS
  std::string columns, marks;
  for (const auto& f : fields) {
    columns += (columns.empty() ? "" : ", ") + QuoteIdent(f.Name);
    marks += marks.empty() ? "?" : ", ?";
  }
  // Within one database SQLite copies the rows in a single statement. Two databases have separate
  // connections, so each row is read from one and bound to the other by position. Reading in rowid
  // order keeps the rows in sequence.
  if (&target == this) {
    Connection().Exec("INSERT INTO " + QuoteIdent(dest) + " (" + columns + ") SELECT " + columns + " FROM " +
                      QuoteIdent(stored) + " ORDER BY rowid");
  } else {
    auto read = Connection().Prepare("SELECT " + columns + " FROM " + QuoteIdent(stored) + " ORDER BY rowid");
    auto write =
        targetConnection.Prepare("INSERT INTO " + QuoteIdent(dest) + " (" + columns + ") VALUES (" + marks + ")");
    while (read->Step()) {
      for (int i = 0; i < int(fields.size()); ++i) write->Bind(i + 1, read->Column(i));
      write->Step();
      // SQLite does not accept new values for a statement that is still running, so it is reset
      // before the next row is bound.
      write->Reset();
    }
  }
  scope.Commit();
}

// ---------------------------------------------------------------------------
// Statements and transactions

void TDatabase::ExecSQL(const std::string& sql, const TValues& params) {
  auto& connection = Connection();
  // The two ways differ: without values the text goes to Exec as a whole, while with values it is
  // one prepared statement from the cache, and the number of values must match.
  if (params.empty()) {
    // May hold several statements; a parameter without a value is null.
    connection.Exec(sql);
    return;
  }
  TStatementScope statement(connection.Cached(sql));
  BindAll(*statement, params);
  // Rows that the statement returns are dropped, but it has to be stepped to its end, or the work
  // after the first row would not be done.
  while (statement->Step()) {
  }
}

TValue TDatabase::QueryValue(const std::string& sql, const TValues& params) {
  TStatementScope statement(Connection().Cached(sql));
  BindAll(*statement, params);
  // This test comes before the first step, so a statement that returns no columns, such as a
  // DELETE, raises without having been run. A query that finds no row gives a default TValue and
  // no error.
  if (statement->ColumnCount() == 0)
    throw EDBEngineError(DBIERR_SQLERROR, "The statement returns no value [" + sql + "]");
  return statement->Step() ? statement->Column(0) : TValue();
}

std::vector<std::string> TDatabase::QueryPlan(const std::string& sql) {
  CheckEmbedded(Connection(), "explain a statement");
  // With this prefix SQLite describes how it would run the statement without running it. The
  // fourth column, number 3 counted from 0, holds the readable text of each step.
  auto statement = Connection().Prepare("EXPLAIN QUERY PLAN " + sql);
  std::vector<std::string> lines;
  while (statement->Step()) lines.push_back(statement->Column(3).AsString());
  return lines;
}

void TDatabase::UpdateStatistics() {
  auto& connection = Connection();
  // Statistics only help SQLite choose an index, so where they cannot be written this does nothing
  // and raises nothing.
  if (connection.IsServer() || connection.ReadOnly()) return;
  connection.Exec("ANALYZE");
}

std::vector<int64_t> TDatabase::IndexStatistics(const std::string& tableName, const std::string& indexName) const {
  std::vector<int64_t> numbers;
  auto& connection = Connection();
  if (connection.IsServer()) return numbers;
  // Kept with the table's definition until the connection sees a commit (a
  // new ANALYZE among them).
  const TTableDefinition& definition = TableDefinition(tableName);
  const uint64_t readVersion = connection.ReadVersion();
  // One read version stands for all the indexes of the table: when it moves, all their kept
  // numbers go. An empty result is kept as well, so an index without statistics is not looked up
  // again until the next commit.
  if (definition.StatisticsReadVersion != readVersion) {
    definition.Statistics.clear();
    definition.StatisticsReadVersion = readVersion;
  }
  const std::string key = UpperCase(indexName);
  if (auto kept = definition.Statistics.find(key); kept != definition.Statistics.end()) return kept->second;
  numbers = ReadIndexStatistics(definition.StoredName, indexName);
  definition.Statistics.emplace(key, numbers);
  return numbers;
}

std::vector<int64_t> TDatabase::ReadIndexStatistics(const std::string& stored, const std::string& indexName) const {
  std::vector<int64_t> numbers;
  auto& connection = Connection();
  {
    TStatementScope gathered(
        connection.Cached("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'"));
    // SQLite makes sqlite_stat1 with the first ANALYZE. Until then a query on it could not even be
    // prepared, so its existence is checked first and the answer is an empty list.
    if (!gathered->Step()) return numbers;
  }
  TStatementScope statement(connection.Cached("SELECT stat FROM sqlite_stat1 WHERE tbl = ? AND idx = ?"));
  statement->Bind(1, stored);
  statement->Bind(2, Catalog::SqliteIndexName(stored, indexName));
  if (!statement->Step()) return numbers;
  // Numbers separated by blanks; words (SQLite's own remarks) may follow.
  const std::string text = statement->Column(0).AsString();
  size_t at = 0;
  while (at < text.size()) {
    // At the last word find returns npos, and min turns that into the length of the text. The text
    // 1000 10 1 gives 1000, 10 and 1: the number of rows, then the average number of rows sharing
    // the first field and the first two.
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The first word that is not a plain number ends the list, so 1000 10 unordered gives 1000 and
    // 10. The limit of 18 digits keeps stoll within the range of 64 bits.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 18) break;
    numbers.push_back(std::stoll(word));
    at = end + 1;
  }
  return numbers;
}

void TDatabase::SetStatementHook(std::function<void(const std::string&)> hook) {
  Connection().SetStatementHook(std::move(hook));
}

void TDatabase::StartTransaction() {
  auto& connection = Connection();
  // Transactions do not nest here. SQLite is asked, not the depth, so a BEGIN run through ExecSQL
  // is noticed too.
  if (connection.InTransaction())
    throw EDBEngineError(DBIERR_SQLERROR, "Database '" + FDatabaseName + "' is already in a transaction.");
  KESTRO_ASSERT(connection.TransactionDepth() == 0);
  connection.BeginTransaction();
  // The level is entered after the transaction has begun. If beginning fails, the depth stays at 0
  // and nothing has to be undone.
  connection.EnterTransactionLevel();
}

// The transaction's level ends with the transaction: after a commit or a
// rollback, or when SQLite rolled it back itself (some errors do, and so does
// a ROLLBACK run as a statement). A write scope still open inside it breaks
// the balance.
void TDatabase::EndTransactionLevel() {
  auto& connection = Connection();
  // Nothing happens at depth 0 or while the transaction is still open, so this can be called after
  // any outcome, and more than once.
  if (connection.TransactionDepth() > 0 && !connection.InTransaction()) connection.LeaveTransactionLevel(1);
}

// A commit or rollback that fails may leave the transaction open (a busy
// file) or ended: the level follows what SQLite says afterwards.
void TDatabase::EndTransaction(bool commit) {
  auto& connection = Connection();
  if (!connection.InTransaction()) {
    // If SQLite ended the transaction by itself, the level may still stand at 1. It is put right
    // before the error is raised, so that the next StartTransaction finds a depth of 0.
    EndTransactionLevel();
    throw EDBEngineError(DBIERR_SQLERROR, "Database '" + FDatabaseName + "' is not in a transaction.");
  }
  try {
    // A rollback takes back tables made in the transaction, so names found during it no longer
    // prove anything. They are dropped even if the rollback then fails, which costs just a new
    // lookup.
    if (!commit) FTablesFound.clear();
    if (commit)
      connection.CommitTransaction();
    else
      connection.RollbackTransaction();
  } catch (...) {
    EndTransactionLevel();
    throw;
  }
  EndTransactionLevel();
}

void TDatabase::Commit() { EndTransaction(true); }

void TDatabase::Rollback() { EndTransaction(false); }

bool TDatabase::InTransaction() const { return FConnection && FConnection->InTransaction(); }

bool TDatabase::CheckChanged() {
  const int64_t version = Connection().DataVersion();
  // Asking also moves the mark, so a change is reported once: a second call straight afterwards
  // gives false unless another change has come in.
  const bool changed = version != FLastDataVersion;
  FLastDataVersion = version;
  return changed;
}

int64_t TDatabase::DataVersion() const { return Connection().DataVersion(); }

void TDatabase::ForgetKept() {
  Connection().ForgetKept();
  // The empty time lies outside the 50 ms window of CheckDefinitionsVersion. The definitions
  // themselves stay and are used again if the version proves to be the same.
  FDefinitionsCheckedAt = {};   // the next opening reads the schema version
}

void TDatabase::SetProgressHook(TProgressHook hook) {
  FProgressHook = std::move(hook);
  if (FConnection) FConnection->SetProgressHook(FProgressHook);
}

bool TDatabase::ReportProgress(int percent, std::string message) {
  // The values are stored before the hook runs, so a hook that reads them sees the new state. Its
  // answer goes back to the caller; without a hook the answer is true, which means carry on.
  FProgress.Percent = percent;
  FProgress.Message = std::move(message);
  return !FProgressHook || FProgressHook();
}

// ---------------------------------------------------------------------------
// Connection registry

namespace {

// Whether each of these uses of other sessions may be one that another
// program ended a moment ago and lets go at the end of its linger: a shared
// use of another program (this program's ended uses go before any list).
bool AllMayLetGo(const std::vector<TTableUser>& others) {
  // An exclusive use does not linger, and this program's own ended uses are released beforehand,
  // so waiting for either would be pointless. An empty list gives true: in RegisterTableUse that
  // means the other user left after the refusal, and the next try may succeed.
  return std::all_of(others.begin(), others.end(),
                     [](const TTableUser& user) { return user.Use == tuShared && !user.ThisProgram; });
}

constexpr auto ReleasePoll = std::chrono::milliseconds(20);

}   // namespace

// The caller must hold FRegistryLock. The result points into the FUses vector and is no longer
// valid once an entry is added or removed.
TDatabase::TUseCount* TDatabase::FindUse(const std::string& tableName) {
  for (auto& use : FUses)
    if (SameText(use.TableName, tableName)) return &use;
  return nullptr;
}

void TDatabase::RegisterTableUse(const std::string& tableName, TTableUse use) {
  const std::string stored = StoredTableName(tableName);
  Connection();   // raises when closed
  // A shared use is tried once, without waiting. Only an exclusive use goes through the release of
  // ended uses and the repeated tries below.
  if (use == tuShared) {
    RegisterUseOnce(stored, use);
    return;
  }
  // The program's other sessions let go of their ended uses now; another
  // program's shared use that just ended goes at the end of its linger.
  ReleaseEveryEndedUse(true);
  const auto deadline = std::chrono::steady_clock::now() + OthersReleaseWait;
  for (;;) {
    try {
      RegisterUseOnce(stored, use);
      return;
    } catch (const EDBEngineError& error) {
      // A refusal is worth another try only while the deadline has not passed. Any other error,
      // such as a failing registry file, is raised at once.
      if (error.ErrorCode() != DBIERR_LOCKED || std::chrono::steady_clock::now() >= deadline) throw;
      std::vector<TTableUser> others;
      {
        std::lock_guard<std::mutex> lock(FRegistryLock);
        if (FRegistry) others = FRegistry->Users(stored);
      }
      // This session's own row does not stand in the way of its exclusive use, so it must not
      // count as a user to wait for.
      std::erase_if(others, [&](const TTableUser& user) { return user.SessionId == FSession.SessionId(); });
      if (!AllMayLetGo(others)) throw;
    }
    // The wait happens with FRegistryLock released, so the heartbeat and other threads can go on
    // using the registry between two tries.
    std::this_thread::sleep_for(ReleasePoll);
  }
}

void TDatabase::RegisterUseOnce(const std::string& stored, TTableUse use) {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  TUseCount* existing = FindUse(stored);
  // A shared use that ended a moment ago still has its row: it begins again.
  if (existing && (existing->Exclusive || use == tuShared)) {
    ++existing->Count;
    return;
  }
  // This comes before any change to the counts, so a refusal leaves them as they were. A result of
  // false means the row could not be written yet; the use counts all the same, and
  // RefreshHeartbeat writes the row later.
  const bool written = !FRegistry || FRegistry->Register(stored, use);   // raises DBIERR_LOCKED
  // A removal still owed from an earlier use is cancelled. Otherwise the next heartbeat would
  // delete the row that was just registered.
  std::erase(FUnwrittenRemovals, stored);
  if (existing) {
    // Once raised to exclusive, the use stays so until its last holder ends it, even if the
    // holders before had asked for a shared one.
    existing->Exclusive = true;
    existing->Written = written;
    ++existing->Count;
  } else {
    FUses.push_back({stored, 1, use == tuExclusive, written, {}});
  }
}

void TDatabase::UnregisterTableUse(const std::string& tableName) {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  TUseCount* use = FindUse(tableName);
  if (!use || use->Count == 0) return;   // no use, or one ended already
  // The row stays while anyone in this session still uses the table: two registrations need two
  // calls, with the count going from 2 to 1 to 0.
  if (--use->Count > 0) return;
  const auto now = std::chrono::steady_clock::now();
  // Only a shared use whose row is written may linger, and only if the keeper accepts the time for
  // its release. Otherwise the row goes at once, since nothing would come back to remove it.
  if (FRegistry && use->Written && !use->Exclusive && THeartbeatKeeper::ReleaseAt(now + UseLinger)) {
    use->EndedAt = now;
    return;
  }
  // The name is copied before the erase, because use points into the vector and would then refer
  // to another entry or to none.
  const std::string stored = use->TableName;
  FUses.erase(FUses.begin() + (use - FUses.data()));
  if (!FRegistry) return;
  // A row that could not be deleted is noted, and the heartbeat tries again. Until then it still
  // shows the table as in use to others.
  if (!FRegistry->Unregister(stored)) FUnwrittenRemovals.push_back(stored);
}

std::chrono::steady_clock::time_point TDatabase::ReleaseEndedUses(bool all) {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  // The result is the time at which the next lingering use falls due. The maximum means that none
  // is left waiting, which is also the answer whenever all is set.
  auto next = std::chrono::steady_clock::time_point::max();
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < FUses.size();) {
    const TUseCount& use = FUses[i];
    if (use.Count > 0) {
      ++i;
      continue;
    }
    if (!all && use.EndedAt + UseLinger > now) {
      next = std::min(next, use.EndedAt + UseLinger);
      ++i;
      continue;
    }
    const std::string stored = use.TableName;
    // The index does not move on after an erase, since the next entry has slid into this place.
    // The name was copied first because use refers to the erased entry.
    FUses.erase(FUses.begin() + std::ptrdiff_t(i));
    if (FRegistry && !FRegistry->Unregister(stored)) FUnwrittenRemovals.push_back(stored);
  }
  return next;
}

std::vector<TTableUser> TDatabase::TableUsers(const std::string& tableName) const {
  Connection();   // raises when closed
  // This has to run before the lock is taken: releasing ended uses locks FRegistryLock as well,
  // and a std::mutex cannot be locked twice by one thread.
  ReleaseEveryEndedUse(true);   // the program sees none of its ended uses
  std::lock_guard<std::mutex> lock(FRegistryLock);
  return FRegistry ? FRegistry->Users(tableName) : std::vector<TTableUser>();
}

std::vector<TTableUser> TDatabase::OtherUsers(const std::string& storedName) const {
  const auto deadline = std::chrono::steady_clock::now() + OthersReleaseWait;
  for (;;) {
    std::vector<TTableUser> others = TableUsers(storedName);
    std::erase_if(others, [&](const TTableUser& user) { return user.SessionId == FSession.SessionId(); });
    // Polling goes on only while all remaining users may be about to leave. One exclusive user, or
    // one from this program, ends it at once; at the deadline the last list is returned with those
    // still in it.
    if (others.empty() || !AllMayLetGo(others) || std::chrono::steady_clock::now() >= deadline) return others;
    std::this_thread::sleep_for(ReleasePoll);
  }
}

bool TDatabase::TableInUseByOthers(const std::string& tableName) const {
  // This can block for up to OthersReleaseWait while another program's shared use is listed, so it
  // is not a quick test.
  return !OtherUsers(tableName).empty();
}

bool TDatabase::RegistryPending() const {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  // Without a registry nothing can be owed. Otherwise this is true while a use has no row yet or
  // an ended one still has its row, the two cases that RefreshHeartbeat works off.
  if (!FRegistry) return false;
  return !FUnwrittenRemovals.empty() ||
         std::any_of(FUses.begin(), FUses.end(), [](const TUseCount& use) { return !use.Written; });
}

void TDatabase::RefreshHeartbeat() {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  if (!FRegistry) return;
  // A session that uses no table and owes no removal has no rows to keep alive, so the registry
  // file is left alone.
  if (FUses.empty() && FUnwrittenRemovals.empty()) return;
  std::vector<TUseRegistry::TPendingUse> toWrite;
  for (const auto& use : FUses)
    if (!use.Written) toWrite.push_back({use.TableName, use.Exclusive ? tuExclusive : tuShared});
  std::vector<std::string> written, removed;
  // The registry reports what it managed to do through the last two lists. Only those names change
  // their state below; the rest stay pending for the next heartbeat. The lock is held throughout,
  // so FUses cannot change in between.
  FRegistry->Heartbeat(toWrite, FUnwrittenRemovals, written, removed);
  for (auto& use : FUses)
    if (std::find(written.begin(), written.end(), use.TableName) != written.end()) use.Written = true;
  for (const auto& name : removed) std::erase(FUnwrittenRemovals, name);
}

void TDatabase::SetRegistryUserName(const std::string& userName) {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  if (FRegistry) FRegistry->SetUserName(userName);
}

// ---------------------------------------------------------------------------
// TTransaction

TTransaction::TTransaction(TDatabase& database) : FDatabase(database) { FDatabase.StartTransaction(); }

TTransaction::~TTransaction() {
  // Unless Commit succeeded, leaving the block undoes the work. Errors are swallowed because a
  // destructor often runs while another exception is on its way, and a second one would end the
  // program.
  if (FDone) return;
  try {
    if (FDatabase.InTransaction())
      FDatabase.Rollback();
    else
      FDatabase.EndTransactionLevel();   // SQLite ended it already
  } catch (...) {
  }
}

void TTransaction::Commit() {
  FDatabase.Commit();
  // This is reached only when the commit succeeded. If it raises, FDone stays false, and the
  // destructor rolls back a transaction that is still open.
  FDone = true;
}
