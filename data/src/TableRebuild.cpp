#include "data/TableRebuild.h"

#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Table.h"

std::string TempTableName(const std::string& name, const std::string& prefix) {
  const size_t dot = name.find('.');
  return (prefix + (dot == std::string::npos ? name : name.substr(0, dot))).substr(0, 8);
}

TTableRebuilder::~TTableRebuilder() = default;

void TTableRebuilder::ShowStatus(const std::string& text) const {
  if (OnStatus) OnStatus(text);
}

bool TTableRebuilder::FieldExists(const std::string& name) const {
  if (!FTable || !FTable->Database()) return false;
  for (const TFieldDef& def : FTable->Database()->ReadFieldDefs(FTable->TableName()))
    if (SameText(def.Name, name)) return true;
  return false;
}

TTableSource TTableRebuilder::NewDefinitions(const TTableSource& oldTable) {
  TTableSource result;
  result.TableName = oldTable.TableName;
  int fieldNo = 1;
  for (const TFieldDef& source : oldTable.Fields) {
    TFieldDef dest;
    if (CreateField) CreateField(dest, source, fieldNo);
    if (dest.Name.empty()) {
      dest = source;
      dest.FieldNo = fieldNo;
    }
    result.Fields.push_back(dest);
    ++fieldNo;
    if (AfterCreateField) AfterCreateField(result.Fields, result.Fields.back(), fieldNo);
  }
  result.Indexes = oldTable.Indexes;
  if (OnIndexCreate) OnIndexCreate(result.Indexes);
  return result;
}

std::vector<std::pair<size_t, size_t>> TTableRebuilder::CopyMap(const TTableSource& oldTable,
                                                                const TTableSource& newTable) const {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < oldTable.Fields.size(); ++i) {
    const std::string& oldName = oldTable.Fields[i].Name;
    std::string target = oldName;
    if (FieldMap.IndexOfName(oldName) >= 0) {
      target = FieldMap.Values(oldName);
      if (target.empty()) continue;   // left out on purpose
    }
    size_t j = 0;
    while (j < newTable.Fields.size() && !SameText(newTable.Fields[j].Name, target)) ++j;
    if (j == newTable.Fields.size())
      throw EDBEngineError(DBIERR_NOSUCHFIELD, "Cannot copy field '" + oldName + "' of table '" + oldTable.TableName +
                                                   "': the new table has no field '" + target + "'.");
    pairs.emplace_back(i, j);
  }
  return pairs;
}

std::vector<TSQLStep> TTableRebuilder::ServerStatements(const TTableSource& oldTable, const TTableSource& newTable) {
  const bool oracle = ServerKind == skOracle;
  const std::string name = TTableCreate::ServerTableName(oldTable.TableName);
  const std::string temp = TTableCreate::ServerTableName(TempTableName(oldTable.TableName, "x"));
  const std::string gone = TTableCreate::ServerTableName(TempTableName(oldTable.TableName, "-"));
  std::vector<TSQLStep> steps;
  std::vector<std::string> texts;
  TTableCreate creator([&texts](const std::string& sql) { texts.push_back(sql); });

  // The new table, with its key, named after the temporary table.
  steps.push_back({"DROP TABLE " + SQLIdent(temp), true});
  steps.push_back({creator.CreateTableText(newTable, temp, true), false});

  // The copy: one statement, the columns paired through the field map.
  std::string into, from;
  for (const auto& [i, j] : CopyMap(oldTable, newTable)) {
    into += (into.empty() ? "" : ", ") + SQLIdent(ToSQLName(newTable.Fields[j].Name));
    from += (from.empty() ? "" : ", ") + SQLIdent(ToSQLName(oldTable.Fields[i].Name));
  }
  steps.push_back(
      {"INSERT INTO " + SQLIdent(temp) + " (" + into + ")\nSELECT " + from + " FROM " + SQLIdent(name), false});
  if (oracle) steps.push_back({"COMMIT", false});

  // Indexes on the new table, before it takes the name.
  for (const std::string& sql : creator.CreateIndexTexts(temp, true)) steps.push_back({sql, false});

  const std::string tempKey = SQLIdent(UpperCase(temp) + "_PRIMARY");
  const std::string ownKey = SQLIdent(UpperCase(name) + "_PRIMARY");
  if (!oracle) {
    // One transaction: the old table goes, the new one takes its name and key.
    steps.push_back({"BEGIN TRANSACTION", false});
    steps.push_back({"DROP TABLE " + SQLIdent(name), false});
    steps.push_back({"EXEC sp_rename " + QuoteSQLText(temp) + ", " + QuoteSQLText(name), false});
    steps.push_back({"EXEC sp_rename " + QuoteSQLText(UpperCase(temp) + "_PRIMARY") + ", " +
                         QuoteSQLText(UpperCase(name) + "_PRIMARY") + ", 'OBJECT'",
                     false});
    steps.push_back({"COMMIT TRANSACTION", false});
    return steps;
  }
  // Oracle: each statement commits; the old table stays whole under "-<name>"
  // until the new one has the name.
  steps.push_back({"DROP TABLE " + SQLIdent(gone), true});
  steps.push_back({"ALTER TABLE " + SQLIdent(name) + " RENAME TO " + SQLIdent(gone), false});
  steps.push_back({"ALTER TABLE " + SQLIdent(temp) + " RENAME TO " + SQLIdent(name), false});
  steps.push_back({"DROP TABLE " + SQLIdent(gone), false});
  steps.push_back({"ALTER TABLE " + SQLIdent(name) + " RENAME CONSTRAINT " + tempKey + " TO " + ownKey, false});
  steps.push_back({"ALTER INDEX " + tempKey + " RENAME TO " + ownKey, false});
  for (const TIndexDesc& index : creator.IndexDescs())
    if (!index.Primary())
      steps.push_back({"ALTER INDEX " + SQLIdent(creator.IndexSQLName(temp, index)) + " RENAME TO " +
                           SQLIdent(creator.IndexSQLName(name, index)),
                       false});
  return steps;
}

void TTableRebuilder::RunSteps(const std::vector<TSQLStep>& steps, const TStatementRunner& runner) {
  bool inTransaction = false;
  for (const TSQLStep& step : steps) {
    try {
      runner(step.Text);
    } catch (...) {
      if (step.IgnoreErrors) continue;
      if (inTransaction) {
        try {
          runner("ROLLBACK TRANSACTION");
        } catch (...) {
        }
      }
      throw;
    }
    if (step.Text == "BEGIN TRANSACTION") inTransaction = true;
    if (step.Text == "COMMIT TRANSACTION") inTransaction = false;
  }
}

void TTableRebuilder::RebuildEmbedded(TDatabase& database, const TTableSource& oldTable, const TTableSource& newTable) {
  const std::string& name = oldTable.TableName;
  const std::string temp = TempTableName(name, "x");
  const auto pairs = CopyMap(oldTable, newTable);
  if (database.TableExists(temp))
    throw EDBEngineError(DBIERR_TABLEEXISTS,
                         "Cannot rebuild table '" + name + "': its work table '" + temp + "' exists already.");
  TIndexDefs primary, others;
  for (const TIndexDef& index : newTable.Indexes) ((index.Options & ixPrimary) ? primary : others).push_back(index);

  TTransaction transaction(database);
  ShowStatus("Creating New Table...");
  database.CreateTable(temp, newTable.Fields, primary);

  ShowStatus("Copying " + name + " Table...");
  std::string columns, marks;
  for (const auto& pair : pairs) {
    columns += (columns.empty() ? "" : ", ") + QuoteIdent(newTable.Fields[pair.second].Name);
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = pairs.empty()
                                 ? "INSERT INTO " + QuoteIdent(temp) + " DEFAULT VALUES"
                                 : "INSERT INTO " + QuoteIdent(temp) + " (" + columns + ") VALUES (" + marks + ")";
  {
    TTable reader;
    reader.SetDatabase(&database);
    reader.SetTableName(name);
    reader.Open();
    const int total = reader.RecordCount();
    int done = 0, lastPercent = -1;
    std::vector<size_t> oldPositions;
    for (const auto& pair : pairs) {
      const TField* field = reader.FindField(oldTable.Fields[pair.first].Name);
      if (!field)
        throw EDBEngineError(DBIERR_NOSUCHFIELD,
                             "Table '" + name + "' has no field '" + oldTable.Fields[pair.first].Name + "'.");
      oldPositions.push_back(pair.first);
    }
    TValues newValues(newTable.Fields.size());
    TValues params(pairs.size());
    for (reader.First(); !reader.Eof(); reader.Next()) {
      for (TValue& value : newValues) value.SetNull();
      for (const auto& [i, j] : pairs) newValues[j] = reader.FieldByName(oldTable.Fields[i].Name).Value();
      if (OnCopyRecord) OnCopyRecord(newTable.Fields, newValues);
      for (size_t k = 0; k < pairs.size(); ++k) params[k] = newValues[pairs[k].second];
      // ExecSQL with parameters prepares the insert once and reuses it.
      if (params.empty())
        database.ExecSQL(insert);
      else
        database.ExecSQL(insert, params);
      ++done;
      const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 100;
      if (OnProgress) OnProgress(done, total);
      if (percent != lastPercent) {
        lastPercent = percent;
        if (!database.ReportProgress(percent, "Copying " + name + " Table..."))
          throw EDBEngineError(DBIERR_ABORTED, "The rebuild of table '" + name + "' was cancelled.");
      }
    }
    reader.Close();
  }

  ShowStatus("Renaming Tables...");
  database.DeleteTable(name);
  database.RenameTable(temp, name);
  ShowStatus("Creating Indexes for" + name);
  for (const TIndexDef& index : others) database.AddIndex(name, index);
  transaction.Commit();
}

bool TTableRebuilder::Rebuild() {
  FieldMap.Clear();
  if (!FTable || !FTable->Database()) throw EDBEngineError(DBIERR_NOTOPEN, "No table to rebuild.");
  TDatabase& database = *FTable->Database();
  const bool wasOpen = FTable->Active();
  const std::string indexName = FTable->IndexName();
  const std::string ownName = FTable->TableName();
  FTable->Close();
  bool registered = false;
  auto restore = [&] {
    if (registered) database.UnregisterTableUse(ownName);
    database.EndProgress();
    FTable->SetTableName(ownName);
    FTable->SetIndexName(indexName);
    if (wasOpen) FTable->Open();
  };
  try {
    ShowStatus("Getting Exclusive Access...");
    database.RegisterTableUse(database.StoredTableName(ownName), tuExclusive);   // DBIERR_LOCKED when others use it
    registered = true;
    const TTableSource oldTable = ReadTableSource(database, ownName);
    const TTableSource newTable = NewDefinitions(oldTable);
    if (database.IsSQLBased()) {
      ShowStatus("Copying " + oldTable.TableName + " Table...");
      RunSteps(ServerStatements(oldTable, newTable), [&database](const std::string& sql) { database.ExecSQL(sql); });
    } else {
      RebuildEmbedded(database, oldTable, newTable);
    }
    ShowStatus("Upgrade Complete");
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
  return true;
}
