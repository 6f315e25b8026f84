#include "client/IdxUtl.h"

#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <filesystem>
#include <optional>

namespace {

[[noreturn]] void RaiseUtility(int code) {
  switch (code) {
    case tuInvalidParameters:
      throw ETUtilityError(code, "Invalid TUVerify parameters");
    case tuNotEmbeddedTable:
      throw ETUtilityError(code, "TUtility only currently supports the ttParadox table type.");
    default:
      throw ETUtilityError(tuTableNotFound, "Table not found.");
  }
}

struct TSchemaRow {
  std::string Type, Name, Sql;
};

// The table's own rows of the schema (the table first, then its indexes and
// triggers), with their SQL text; indexes the table's constraints make have
// none.
std::vector<TSchemaRow> SchemaRows(TDatabase& database, const std::string& stored) {
  TQuery query(&database);
  query.SetSQL(
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = :T "
      "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid");
  query.ParamByName("T").Value = TValue(stored);
  query.Open();
  std::vector<TSchemaRow> rows;
  for (query.First(); !query.Eof(); query.Next())
    rows.push_back({query.Fields(0).AsString(), query.Fields(1).AsString(), query.Fields(2).AsString()});
  query.Close();
  return rows;
}

// The index's name as the table knows it: "<table>$<name>" gives "<name>",
// the primary key's own index "Primary".
std::string ShownIndexName(const std::string& stored, const std::string& sqliteName) {
  if (sqliteName.rfind("sqlite_autoindex_", 0) == 0) return "Primary";
  const std::string prefix = stored + "$";
  if (sqliteName.size() > prefix.size() && sqliteName.compare(0, prefix.size(), prefix) == 0)
    return sqliteName.substr(prefix.size());
  return sqliteName;
}

// Whether a check line names the index (SQLite quotes none of them: "row 5
// missing from index T$NAME", "wrong # of entries in index T$NAME").
bool LineNamesIndex(const std::string& line, const std::string& sqliteName) {
  const std::string mark = "index " + sqliteName;
  const size_t at = line.find(mark);
  if (at == std::string::npos) return false;
  const size_t end = at + mark.size();
  return end == line.size() || line[end] == ' ' || line[end] == '\n' || line[end] == ',';
}

// The check of the table and its indexes: its lines ("ok" alone when sound).
std::vector<std::string> IntegrityCheck(TDatabase& database, const std::string& stored) {
  TQuery query(&database);
  query.SetSQL("SELECT * FROM pragma_integrity_check(:T)");
  query.ParamByName("T").Value = TValue(stored);
  query.Open();
  std::vector<std::string> lines;
  for (query.First(); !query.Eof(); query.Next()) lines.push_back(query.Fields(0).AsString());
  query.Close();
  return lines;
}

bool Sound(const std::vector<std::string>& lines) { return lines.size() == 1 && lines.front() == "ok"; }

}   // namespace

TIdxUtl::TIdxUtl() = default;

TIdxUtl::~TIdxUtl() {
  FDatabase = nullptr;
  FSession.reset();
}

void TIdxUtl::Clear() {
  FTable = nullptr;
  FDatabase = nullptr;
  FSession.reset();
  FTable_.clear();
  FMessages.clear();
}

void TIdxUtl::SetTableName(const std::string& fileName) {
  Clear();
  FTableName.clear();
  if (fileName.empty()) RaiseUtility(tuInvalidParameters);
  const std::filesystem::path path(fileName);
  std::string name = path.filename().string();
  name = name.substr(0, name.find('.'));   // any extension names the same table
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  if (name.empty()) RaiseUtility(tuInvalidParameters);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(folder) / DatabaseFileName, error)) RaiseUtility(tuTableNotFound);
  FSession = std::make_unique<TSession>("IdxUtl");
  try {
    FDatabase = &FSession->OpenDatabase("IdxUtl", folder);
    if (!FDatabase->TableExists(name)) RaiseUtility(tuTableNotFound);
  } catch (...) {
    Clear();
    throw;
  }
  FTable_ = name;
  FTableName = (std::filesystem::path(folder) / (name + ".DB")).string();
}

void TIdxUtl::SetTable(TTable* table) {
  Clear();
  FTableName.clear();
  if (!table) return;
  TDatabase* database = table->Database();
  if (!database || !database->Connected() || table->TableName().empty()) RaiseUtility(tuInvalidParameters);
  if (database->IsSQLBased()) RaiseUtility(tuNotEmbeddedTable);
  std::string name = table->TableName();
  name = name.substr(0, name.find('.'));
  if (!database->TableExists(name)) RaiseUtility(tuTableNotFound);
  FTable = table;
  FDatabase = database;
  FTable_ = name;
  FTableName = (std::filesystem::path(database->Directory()) / (name + ".DB")).string();
}

TDatabase& TIdxUtl::Database() {
  if (!FDatabase || FTable_.empty()) RaiseUtility(tuInvalidParameters);
  return *FDatabase;
}

std::string TIdxUtl::StoredName() { return Database().StoredTableName(FTable_); }

std::vector<std::string> TIdxUtl::IndexNames() {
  const std::string stored = StoredName();
  std::vector<std::string> names;
  for (const auto& row : SchemaRows(Database(), stored))
    if (row.Type == "index") names.push_back(row.Name);
  return names;
}

bool TIdxUtl::IndexesUpToDate() {
  TDatabase& database = Database();
  const std::string stored = StoredName();
  const std::vector<std::string> indexes = IndexNames();
  std::optional<EDBEngineError> failure;
  try {
    FMessages = IntegrityCheck(database, stored);
  } catch (const EDBEngineError& error) {
    // Pages so damaged that the check itself stops.
    failure = error;
    FMessages = {error.what()};
  }
  const bool sound = !failure && Sound(FMessages);
  // Damage the check pins on no index leaves every index suspect.
  bool pinned = sound;
  if (!sound && !failure) {
    pinned = true;
    for (const auto& line : FMessages) {
      bool named = false;
      for (const auto& index : indexes) named = named || LineNamesIndex(line, index);
      pinned = pinned && named;
    }
  }
  for (const auto& index : indexes) {
    bool upToDate = sound;
    if (!sound && pinned) {
      upToDate = true;
      for (const auto& line : FMessages) upToDate = upToDate && !LineNamesIndex(line, index);
    }
    if (OnInfoIdxCheck) OnInfoIdxCheck(*this, ShownIndexName(stored, index), upToDate);
  }
  if (failure) throw *failure;
  return sound;
}

void TIdxUtl::RepairIndexes() {
  TDatabase& database = Database();
  const std::string stored = StoredName();
  if (database.TableInUseByOthers(stored))
    throw EDBEngineError(DBIERR_LOCKED,
                         "Table '" + stored + "' is in use by another program; its indexes cannot be rebuilt now.");
  if (OnInfoIdxRegen) {
    bool skip = false;
    for (const auto& index : IndexNames()) OnInfoIdxRegen(*this, ShownIndexName(stored, index), false, skip);
    if (skip) return;
  }
  bool rebuilt = false;
  try {
    database.ExecSQL("REINDEX " + QuoteIdent(stored));
    rebuilt = Sound(IntegrityCheck(database, stored));
  } catch (const EDBEngineError& error) {
    if (error.ErrorCode() != DBIERR_CORRUPT) throw;
  }
  if (!rebuilt) Rebuild(database, stored);
  FMessages = IntegrityCheck(database, stored);
  if (!Sound(FMessages))
    throw EDBEngineError(
        DBIERR_CORRUPT, "Table '" + stored + "' is still damaged after its indexes were rebuilt: " + FMessages.front());
}

// Index pages too damaged to be cleared: the rows (read from the table's
// own pages, by row number) go into a new table of the same definition, the
// old table's schema rows are taken out without touching its pages, the new
// table takes the old name with fresh indexes and triggers, and compacting
// the file drops the old pages.
void TIdxUtl::Rebuild(TDatabase& database, const std::string& stored) {
  const std::vector<TSchemaRow> rows = SchemaRows(database, stored);
  if (rows.empty() || rows.front().Type != "table") RaiseUtility(tuTableNotFound);
  const std::string quoted = QuoteIdent(stored);
  const std::string interim = stored + "$rebuild";
  std::string createSql = rows.front().Sql;
  const size_t at = createSql.find(quoted);
  if (at == std::string::npos)
    throw EDBEngineError(DBIERR_SQLERROR, "Table '" + stored + "' has a definition the rebuild does not know.");
  createSql.replace(at, quoted.size(), QuoteIdent(interim));

  {
    TTransaction transaction(database);
    if (database.TableExists(interim)) database.ExecSQL("DROP TABLE " + QuoteIdent(interim));
    database.ExecSQL(createSql);
    database.ExecSQL("INSERT INTO " + QuoteIdent(interim) + " SELECT * FROM " + quoted + " NOT INDEXED ORDER BY rowid");
    const int64_t version = database.QueryValue("PRAGMA schema_version").AsInteger();
    database.ExecSQL("PRAGMA writable_schema = ON");
    try {
      database.ExecSQL("DELETE FROM sqlite_master WHERE tbl_name = ?", {TValue(stored)});
      database.ExecSQL("PRAGMA schema_version = " + std::to_string(version + 1));
      // Reads the schema again on this connection: the old name is free.
      database.ExecSQL("PRAGMA writable_schema = RESET");
      database.ExecSQL("PRAGMA writable_schema = OFF");
    } catch (...) {
      try {
        database.ExecSQL("PRAGMA writable_schema = OFF");
      } catch (...) {
      }
      throw;
    }
    database.ExecSQL("ALTER TABLE " + QuoteIdent(interim) + " RENAME TO " + quoted);
    // The interim table's constraint indexes were renamed with it; the
    // named indexes and triggers come back from their own definitions.
    for (size_t i = 1; i < rows.size(); ++i)
      if (!rows[i].Sql.empty()) database.ExecSQL(rows[i].Sql);
    transaction.Commit();
  }
  database.ExecSQL("VACUUM");
}

bool TableIndexesSound(TTable& table) {
  try {
    if (table.Database() && table.Database()->IsSQLBased()) return true;
    TIdxUtl utility;
    utility.RegenAll = true;
    utility.SetTable(&table);
    return utility.IndexesUpToDate();
  } catch (...) {
    return false;
  }
}
