// Id allocation. Every id is read from the database at the moment it is
// needed: before an insert the highest (lowest) stored id of the scope, and
// again after each key violation, so a post that lost a race to other users
// lands on the first id above everything stored meanwhile. Before retrying,
// the violation is checked to be one on the id: when no record of the scope
// holds the id, another unique index was broken, which no id can cure, and
// the post fails with that violation.
#include "data/VeskUniqueID.h"

#include "data/DBIutils.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <algorithm>

namespace {

// An index name that may stand in a query's text as it is.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}   // namespace

TVeskUniqueID::TVeskUniqueID() = default;

TVeskUniqueID::~TVeskUniqueID() { Detach(); }

void TVeskUniqueID::Detach() {
  if (!FDataSet) return;
  FDataSet->BeforeInsert.Remove(FBeforeInsertHandle);
  FDataSet->AfterInsert.Remove(FAfterInsertHandle);
  FDataSet->AfterOpen.Remove(FAfterOpenHandle);
  FDataSet->OnPostError.Remove(FPostErrorHandle);
  FDataSet->AfterClose.Remove(FAfterCloseHandle);
  FDataSet->OnDestroy.Remove(FDestroyHandle);
  FDataSet = nullptr;
  FIDField = nullptr;
}

void TVeskUniqueID::SetDataset(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  Detach();
  if (!dataSet) return;
  FDataSet = dataSet;
  FBeforeInsertHandle = dataSet->BeforeInsert.Add([this](TDataSet& d) { HandleBeforeInsert(d); });
  FAfterInsertHandle = dataSet->AfterInsert.Add([this](TDataSet& d) { HandleAfterInsert(d); });
  FAfterOpenHandle = dataSet->AfterOpen.Add([this](TDataSet& d) { HandleAfterOpen(d); });
  FPostErrorHandle = dataSet->OnPostError.Add(
      [this](TDataSet& d, const EDBEngineError& error, TDataAction& action) { HandlePostError(d, error, action); });
  FAfterCloseHandle = dataSet->AfterClose.Add([this](TDataSet&) { FIDField = nullptr; });
  // The dataset goes first: only forget it (its event lists go with it).
  FDestroyHandle = dataSet->OnDestroy.Add([this](TDataSet&) {
    FDataSet = nullptr;
    FIDField = nullptr;
  });
  if (dataSet->Active()) FIDField = dataSet->FindField(IDFieldName);
}

TTable& TVeskUniqueID::ServedTable(TDataSet& dataSet) const {
  auto* table = dynamic_cast<TTable*>(&dataSet);
  if (!table)
    throw EDBEngineError(
        DBIERR_NOTABLESUPPORT,
        "Ids are given only to tables" + (dataSet.Name.empty() ? std::string() : " ('" + dataSet.Name + "')"));
  if (!table->Database()) throw EDBEngineError(DBIERR_NOSUCHDB, "Table '" + table->TableName() + "' has no database");
  return *table;
}

std::string TVeskUniqueID::IDQueryText(const std::string& tableName, const std::string& idFieldName, bool sqlServer,
                                       int serverKind) const {
  std::string sql = std::string("Select ") + (NegativeID() ? "MIN" : "MAX") + "(" + QuoteIdent(idFieldName) +
                    ") from " + QuoteIdent(tableName);
  if (sqlServer && serverKind != 1 && IsPlainName(IndexName)) sql += " (index=" + IndexName + ")";
  if (!MasterFieldName.empty()) sql += " Where " + QuoteIdent(MasterFieldName) + " = ?";
  return sql;
}

bool TVeskUniqueID::ScopeCondition(TTable& table, std::string& condition, TValues& params) const {
  condition.clear();
  params.clear();
  if (!MasterFieldName.empty()) {
    const std::string masterID = MasterTable && MasterTable->Active() && MasterTable->FieldCount() > 0
                                     ? TrimBlanks(MasterTable->Fields(0).AsString())
                                     : std::string();
    if (masterID.empty()) return false;
    int64_t id = 0;
    if (!TextToInteger(masterID, id))
      throw EConvertError("'" + masterID + "' is not a valid master id (table '" + table.TableName() + "')");
    condition = " Where " + QuoteIdent(MasterFieldName) + " = ?";
    params.emplace_back(id);
    return true;
  }
  // A detail table: its leading index fields hold the master's link values.
  TDataSet* master = table.MasterSource();
  if (!master || !master->Active() || !master->HasCurrentRecord()) return true;
  const auto names = SplitFieldNames(table.MasterFields());
  for (size_t i = 0; i < names.size() && int(i) < table.IndexFieldCount(); ++i) {
    const TValue value = master->FieldByName(names[i]).Value();
    const std::string column = QuoteIdent(table.IndexFields(int(i)).FieldName());
    condition += std::string(condition.empty() ? " Where " : " AND ") + column;
    if (value.IsNull()) {
      condition += " IS NULL";
    } else {
      condition += " = ?";
      params.push_back(value);
    }
  }
  return true;
}

int64_t TVeskUniqueID::ReadLastID(TTable& table, bool& masterEmpty) const {
  std::string condition;
  TValues params;
  masterEmpty = !ScopeCondition(table, condition, params);
  if (masterEmpty) return 0;
  if (HighestUsedID) return HighestUsedID(table);
  TDatabase& database = *table.Database();
  const std::string stored = database.StoredTableName(table.TableName());
  const std::string idField = FIDField ? FIDField->FieldName() : IDFieldName;
  std::string sql = IDQueryText(stored, idField, database.IsSQLBased(), ServerKind);
  if (MasterFieldName.empty()) sql += condition;   // the master's own condition is in the text
  const TValue value = database.QueryValue(sql, params);
  return value.IsNull() ? 0 : value.AsInteger();
}

bool TVeskUniqueID::IDTaken(TTable& table, int64_t id) const {
  std::string condition;
  TValues params;
  if (!ScopeCondition(table, condition, params)) condition.clear(), params.clear();
  TDatabase& database = *table.Database();
  const std::string idField = FIDField ? FIDField->FieldName() : IDFieldName;
  std::string sql = "Select COUNT(*) from " + QuoteIdent(database.StoredTableName(table.TableName())) + condition +
                    (condition.empty() ? " Where " : " AND ") + QuoteIdent(idField) + " = ?";
  params.emplace_back(id);
  return database.QueryValue(sql, params).AsInteger() > 0;
}

void TVeskUniqueID::HandleBeforeInsert(TDataSet& dataSet) {
  TTable& table = ServedTable(dataSet);
  FIDField = &table.FieldByName(IDFieldName);
  FRetries = 0;
  bool masterEmpty = false;
  int64_t last = ReadLastID(table, masterEmpty);
  // Negative ids stay negative: positive ids stored beside them (older
  // records) do not drag the count above -1.
  if (FStep < 0) last = std::min<int64_t>(last, 0);
  FNextID = masterEmpty ? FStep : last + FStep;
}

void TVeskUniqueID::HandleAfterInsert(TDataSet& dataSet) {
  TField* field = FIDField ? FIDField : &dataSet.FieldByName(IDFieldName);
  field->SetAsInteger(FNextID);
}

void TVeskUniqueID::HandleAfterOpen(TDataSet& dataSet) {
  FIDField = dataSet.FindField(IDFieldName);
  AfterOpen(dataSet);
}

void TVeskUniqueID::HandlePostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (error.ErrorCount() == 0) return;
  // Only a new record's id is the allocator's: a key violation of an edited
  // record is the creator's to handle, like any other error, whatever the
  // allocator knows of the id field.
  if (error.ErrorCode() != DBIERR_KEYVIOL || dataSet.State() != dsInsert) {
    OnPostError(dataSet, error, action);
    return;
  }
  TField* field = dataSet.FindField(IDFieldName);
  if (!field || !IsIDType(VeskTableTypes.FieldType(*field))) return;
  auto* table = dynamic_cast<TTable*>(&dataSet);
  if (!table || !table->Database() || FRetries >= MaxRetries) return;   // fails with the violation
  ++FRetries;
  const int64_t present = field->AsInteger();
  int64_t next = present + FStep;
  try {
    // A violation the id did not cause is left to fail as it is.
    if (!IDTaken(*table, present)) return;
    bool masterEmpty = false;
    const int64_t last = ReadLastID(*table, masterEmpty);
    if (!masterEmpty) next = FStep > 0 ? std::max(next, last + FStep) : std::min(next, last + FStep);
  } catch (const std::exception&) {
    return;   // the violation stands: the caller sees it, not the failed look-up
  }
  FNextID = next;
  field->SetAsInteger(FNextID);
  action = daRetry;
}
