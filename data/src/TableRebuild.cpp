/*
 * Rebuilds a table with changed definitions while carrying its records over. Rebuild takes
 * exclusive use, reads the old definitions, lets hooks shape the new ones and then picks one of
 * three routes: embedded, same server, or into another database. The first two fill a work table
 * and then give it the old name; the third creates the table directly in the destination. All
 * routes copy through CopyRecords, which pairs fields by CopyMap. Rebuild finally puts the table
 * component back to its earlier state, whether the work succeeded or not.
 */
#include "data/TableRebuild.h"

#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

// The extension goes first, then the prefix counts toward the eight characters: "Customers.db"
// with prefix "x" gives "xCustome".
std::string TempTableName(const std::string& name, const std::string& prefix) {
  const size_t dot = name.find('.');
  return (prefix + (dot == std::string::npos ? name : name.substr(0, dot))).substr(0, 8);
}

TTableRebuilder::~TTableRebuilder() = default;

void TTableRebuilder::ShowStatus(const std::string& text) const {
  if (OnStatus) OnStatus(text);
}

// Reads the definitions from the database, so the table need not be open. Without a table or
// database the answer is false.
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
    // A hook that leaves the name empty keeps the old field as it was; anything else it set in
    // dest is overwritten.
    if (dest.Name.empty()) {
      dest = source;
      dest.FieldNo = fieldNo;
    }
    result.Fields.push_back(dest);
    ++fieldNo;
    // The number has already moved on, so this hook receives the one for the next field, not for
    // the field just added.
    if (AfterCreateField) AfterCreateField(result.Fields, result.Fields.back(), fieldNo);
  }
  // Indexes carry over with their old field names. If a field was renamed, its indexes have to be
  // adjusted too, since TTableCreate::Describe raises on a field the new table lacks.
  result.Indexes = oldTable.Indexes;
  if (OnIndexCreate) OnIndexCreate(result.Indexes);
  return result;
}

// Each pair holds a position in the old field list and one in the new. A field without an entry in
// FieldMap goes to the field of the same name, and one with an entry goes to the name given there.
std::vector<std::pair<size_t, size_t>> TTableRebuilder::CopyMap(const TTableSource& oldTable,
                                                                const TTableSource& newTable) const {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < oldTable.Fields.size(); ++i) {
    const std::string& oldName = oldTable.Fields[i].Name;
    std::string target = oldName;
    // The entry's presence is tested apart from its value, because an entry with an empty value
    // means the field is dropped. Such an entry has to be added as a whole line, since SetValues
    // with an empty value deletes it.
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

// Only composes the statements and runs nothing. In each step the first flag lets an error pass,
// and the second marks the copy, which RebuildServer replaces with its own.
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
  // Has to come before the index statements and the key test below, because it fills the creator's
  // descriptions.
  steps.push_back({creator.CreateTableText(newTable, temp, true), false});

  // The copy: one statement, the columns paired through the field map.
  std::string into, from;
  // Both lists grow in the same pass, so the nth inserted column always receives the nth selected
  // one.
  for (const auto& [i, j] : CopyMap(oldTable, newTable)) {
    into += (into.empty() ? "" : ", ") + SQLIdent(ToSQLName(newTable.Fields[j].Name));
    from += (from.empty() ? "" : ", ") + SQLIdent(ToSQLName(oldTable.Fields[i].Name));
  }
  steps.push_back(
      {"INSERT INTO " + SQLIdent(temp) + " (" + into + ")\nSELECT " + from + " FROM " + SQLIdent(name), false, true});
  if (oracle) steps.push_back({"COMMIT", false, true});

  // Indexes on the new table, before it takes the name.
  for (const std::string& sql : creator.CreateIndexTexts(temp, true)) steps.push_back({sql, false});

  // A table without a primary key has no key constraint to rename.
  const bool hasKey = !creator.IndexDescs().empty() && creator.IndexDescs().front().Primary();
  // These names must match the constraint name that TTableCreate::PrimaryText builds.
  const std::string tempKey = SQLIdent(UpperCase(temp) + "_PRIMARY");
  const std::string ownKey = SQLIdent(UpperCase(name) + "_PRIMARY");
  if (!oracle) {
    // One transaction: the old table goes, the new one takes its name and key.
    steps.push_back({"BEGIN TRANSACTION", false});
    // The drop comes first because both the table name and the key's name are taken until the old
    // table is gone.
    steps.push_back({"DROP TABLE " + SQLIdent(name), false});
    // sp_rename takes the new name as a plain string. An identifier in quotes would make the
    // quotes part of the name, so QuoteSQLText is used here and not SQLIdent.
    steps.push_back({"EXEC sp_rename " + QuoteSQLText(temp) + ", " + QuoteSQLText(name), false});
    if (hasKey)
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
  // The old table must be gone before the renames below, because its constraint and indexes still
  // hold the final names, which Oracle allows only once per schema.
  steps.push_back({"DROP TABLE " + SQLIdent(gone), false});
  if (hasKey) {
    steps.push_back({"ALTER TABLE " + SQLIdent(name) + " RENAME CONSTRAINT " + tempKey + " TO " + ownKey, false});
    // The index behind the key was named after the constraint when it was created, and renaming
    // the constraint does not rename it.
    steps.push_back({"ALTER INDEX " + tempKey + " RENAME TO " + ownKey, false});
  }
  // On Oracle, index names contain the table name, so XORDERS_BYDATE has to become ORDERS_BYDATE.
  for (const TIndexDesc& index : creator.IndexDescs())
    if (!index.Primary())
      steps.push_back({"ALTER INDEX " + SQLIdent(creator.IndexSQLName(temp, index)) + " RENAME TO " +
                           SQLIdent(creator.IndexSQLName(name, index)),
                       false});
  return steps;
}

// Runs the steps in order and stops at the first error that is not to be ignored. If a transaction
// was begun, it is rolled back first; an error from the rollback is swallowed so that the caller
// sees the original one.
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
    // The transaction is tracked by exact text, so these strings must stay identical to those in
    // ServerStatements.
    if (step.Text == "BEGIN TRANSACTION") inTransaction = true;
    if (step.Text == "COMMIT TRANSACTION") inTransaction = false;
  }
}

namespace {

// A table or column of that database as a statement names it: its server form
// on an SQL server.
std::string TableIdent(const TDatabase& database, const std::string& name) {
  return database.IsSQLBased() ? SQLIdent(TTableCreate::ServerTableName(name)) : QuoteIdent(name);
}
std::string ColumnIdent(const TDatabase& database, const std::string& name) {
  return database.IsSQLBased() ? SQLIdent(ToSQLName(name)) : QuoteIdent(name);
}

}   // namespace

// Copies record by record and may run between databases of different kinds, as each side's names
// are written in its own form. It opens no transaction itself; each caller wraps it in one and
// commits afterwards.
void TTableRebuilder::CopyRecords(TDatabase& source, const TTableSource& oldTable, TDatabase& dest,
                                  const std::string& target, const TTableSource& newTable) {
  const std::string& name = oldTable.TableName;
  const auto pairs = CopyMap(oldTable, newTable);
  std::vector<bool> copied(newTable.Fields.size(), false);
  std::string selected;
  for (const auto& [i, j] : pairs) {
    copied[j] = true;
    selected += (selected.empty() ? "" : ", ") + ColumnIdent(source, oldTable.Fields[i].Name);
  }
  const std::string into = TableIdent(dest, target);
  const std::string from = TableIdent(source, name);
  // Counted once beforehand and used only for progress; the loop itself ends with the reader.
  const int total = int(source.QueryValue("SELECT COUNT(*) FROM " + from).AsInteger());
  const std::string message = "Copying " + name + " Table...";

  TQuery reader(&source);
  reader.SetUniDirectional(true);   // each record is read once, none held
  // With no field to copy, the constant still yields one row per old record, so the new table gets
  // as many records as the old one.
  reader.SetSQL("SELECT " + (selected.empty() ? std::string("1") : selected) + " FROM " + from);
  reader.Open();
  int done = 0, lastPercent = -1;
  TValues newValues(newTable.Fields.size());
  TValues params;
  // The copied fields, and the others the copy hook gave a value; the rest
  // get their defaults. The statement's text changes only with that set, and
  // ExecSQL with parameters prepares each text once.
  std::vector<bool> inserted, lastInserted;
  std::string insert;
  for (; !reader.Eof(); reader.Next()) {
    // Clearing first keeps a value that the hook set for one record from carrying over to the
    // next.
    for (TValue& value : newValues) value.SetNull();
    // Column k of the reader belongs to pair k because the select list was built in that order.
    for (size_t k = 0; k < pairs.size(); ++k) newValues[pairs[k].second] = reader.Fields(int(k)).Value();
    if (OnCopyRecord) OnCopyRecord(newTable.Fields, newValues);
    params.clear();
    inserted.assign(newValues.size(), false);
    for (size_t j = 0; j < newValues.size(); ++j) {
      // A copied field stays in the statement even when its value is null; only a field that was
      // not copied is left out for being null.
      if (!copied[j] && newValues[j].IsNull()) continue;
      inserted[j] = true;
      params.push_back(newValues[j]);
    }
    // If the hook fills an extra field for the fifth record only, the text is rebuilt at the fifth
    // and again at the sixth. Parameters and marks both follow the field order, so they line up.
    if (insert.empty() || inserted != lastInserted) {
      std::string columns, marks;
      for (size_t j = 0; j < inserted.size(); ++j) {
        if (!inserted[j]) continue;
        columns += (columns.empty() ? "" : ", ") + ColumnIdent(dest, newTable.Fields[j].Name);
        marks += marks.empty() ? "?" : ", ?";
      }
      // An insert cannot have an empty column list, hence the separate form when no field has a
      // value to send.
      insert = params.empty() ? "INSERT INTO " + into + " DEFAULT VALUES"
                              : "INSERT INTO " + into + " (" + columns + ") VALUES (" + marks + ")";
      lastInserted = inserted;
    }
    if (params.empty())
      dest.ExecSQL(insert);
    else
      dest.ExecSQL(insert, params);
    ++done;
    // The product is taken in 64 bits: 30 million records times 100 would overflow an int.
    const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 100;
    if (OnProgress) OnProgress(done, total);
    // Reporting only a changed percentage means at most 101 reports for a million records, while
    // OnProgress runs for each one. Starting from -1 lets 0 percent be reported too. A false
    // answer raises, so the callers never reach their commit.
    if (percent != lastPercent) {
      lastPercent = percent;
      if (!source.ReportProgress(percent, message))
        throw EDBEngineError(DBIERR_ABORTED, "The rebuild of table '" + name + "' was cancelled.");
    }
  }
  reader.Close();
}

void TTableRebuilder::RebuildEmbedded(TDatabase& database, const TTableSource& oldTable, const TTableSource& newTable) {
  const std::string& name = oldTable.TableName;
  const std::string temp = TempTableName(name, "x");
  // Checked before the transaction starts, so an existing table that happens to have the work name
  // is neither overwritten nor dropped.
  if (database.TableExists(temp))
    throw EDBEngineError(DBIERR_TABLEEXISTS,
                         "Cannot rebuild table '" + name + "': its work table '" + temp + "' exists already.");
  TIndexDefs primary, others;
  // The primary key is created together with the table, the other indexes only after the records
  // are in.
  for (const TIndexDef& index : newTable.Indexes) ((index.Options & ixPrimary) ? primary : others).push_back(index);

  TTransaction transaction(database);
  ShowStatus("Creating New Table...");
  database.CreateTable(temp, newTable.Fields, primary);
  ShowStatus("Copying " + name + " Table...");
  CopyRecords(database, oldTable, database, temp, newTable);
  ShowStatus("Renaming Tables...");
  // The old table must go first to free its name. Creation, copy, swap and indexes share one
  // transaction, which is committed last.
  database.DeleteTable(name);
  database.RenameTable(temp, name);
  ShowStatus("Creating Indexes for" + name);
  for (const TIndexDef& index : others) database.AddIndex(name, index);
  transaction.Commit();
}

// Until the steps after the copy run, only the work table has been touched. A work table left
// behind by a failed run is dropped by the first step of the next.
void TTableRebuilder::RebuildServer(TDatabase& database, const TTableSource& oldTable, const TTableSource& newTable) {
  const std::string& name = oldTable.TableName;
  const std::vector<TSQLStep> steps = ServerStatements(oldTable, newTable);
  std::vector<TSQLStep> before, after;
  bool copyFound = false;
  for (const TSQLStep& step : steps) {
    // The composed copy statements are left out and serve only to split the list. CopyRecords does
    // the copying instead, so that the copy hook and the progress reports take part.
    if (step.Copy)
      copyFound = true;
    else
      (copyFound ? after : before).push_back(step);
  }
  const TStatementRunner runner = [&database](const std::string& sql) { database.ExecSQL(sql); };
  ShowStatus("Creating New Table...");
  RunSteps(before, runner);
  ShowStatus("Copying " + name + " Table...");
  {
    TTransaction transaction(database);
    CopyRecords(database, oldTable, database, TempTableName(name, "x"), newTable);
    // Committed before the remaining steps, which on servers other than Oracle begin a transaction
    // of their own.
    transaction.Commit();
  }
  ShowStatus("Renaming Tables...");
  RunSteps(after, runner);
}

// Leaves the source table in place. As the name must be free in the destination, the table is
// created under it at once and no work table is needed.
void TTableRebuilder::RebuildInto(TDatabase& source, const TTableSource& oldTable, TDatabase& dest,
                                  const TTableSource& newTable) {
  const std::string& name = oldTable.TableName;
  if (dest.TableExists(name))
    throw EDBEngineError(DBIERR_TABLEEXISTS, "Cannot copy table '" + name + "' to database '" + dest.DatabaseName() +
                                                 "': it has a table of that name already.");
  if (!dest.IsSQLBased()) {
    TIndexDefs primary, others;
    for (const TIndexDef& index : newTable.Indexes) ((index.Options & ixPrimary) ? primary : others).push_back(index);
    TTransaction transaction(dest);
    ShowStatus("Creating New Table...");
    dest.CreateTable(name, newTable.Fields, primary);
    ShowStatus("Copying " + name + " Table...");
    CopyRecords(source, oldTable, dest, name, newTable);
    ShowStatus("Creating Indexes for" + name);
    for (const TIndexDef& index : others) dest.AddIndex(name, index);
    transaction.Commit();
    return;
  }
  // On a server the table is made with its key, filled, then indexed; a
  // failure drops what was made here (the name was free).
  TTableCreate creator([&dest](const std::string& sql) { dest.ExecSQL(sql); });
  // All statements are composed before the first one runs, so a field or index the server cannot
  // take raises with nothing created.
  const std::string create = creator.CreateTableText(newTable, name, true);
  const std::vector<std::string> indexes = creator.CreateIndexTexts(name, true);
  ShowStatus("Creating New Table...");
  dest.ExecSQL(create);
  // The block begins after the create statement, so a create that fails does not lead to a drop.
  try {
    ShowStatus("Copying " + name + " Table...");
    {
      TTransaction transaction(dest);
      CopyRecords(source, oldTable, dest, name, newTable);
      transaction.Commit();
    }
    ShowStatus("Creating Indexes for" + name);
    for (const std::string& sql : indexes) dest.ExecSQL(sql);
  } catch (...) {
    try {
      dest.ExecSQL("DROP TABLE " + TableIdent(dest, name));
    } catch (...) {
    }
    throw;
  }
}

// Returns true or raises; it never returns false.
bool TTableRebuilder::Rebuild() {
  // Entries made before the call are lost here, so the map has to be filled by the hooks while the
  // rebuild runs.
  FieldMap.Clear();
  if (!FTable || !FTable->Database()) throw EDBEngineError(DBIERR_NOTOPEN, "No table to rebuild.");
  TDatabase& database = *FTable->Database();
  // The state is noted before Close so that restore can bring back the same index and open the
  // table only if it was open.
  const bool wasOpen = FTable->Active();
  const std::string indexName = FTable->IndexName();
  const std::string ownName = FTable->TableName();
  FTable->Close();
  bool registered = false;
  // The lambda sees this variable by reference: it changes to the destination only after success,
  // so a failed rebuild returns to the original database.
  TDatabase* reopenOn = &database;
  auto restore = [&] {
    if (registered) database.UnregisterTableUse(ownName);
    database.EndProgress();
    if (FTable->Database() != reopenOn) FTable->SetDatabase(reopenOn);
    FTable->SetTableName(ownName);
    FTable->SetIndexName(indexName);
    if (wasOpen) FTable->Open();
  };
  try {
    ShowStatus("Getting Exclusive Access...");
    database.RegisterTableUse(database.StoredTableName(ownName), tuExclusive);   // DBIERR_LOCKED when others use it
    // Set only once the registration has succeeded, so restore does not give up a use that was
    // never obtained.
    registered = true;
    const TTableSource oldTable = ReadTableSource(database, ownName);
    TTableSource newTable = NewDefinitions(oldTable);
    TDatabase* dest = &database;
    if (BeforeCreateTable) BeforeCreateTable(oldTable, newTable, dest);
    if (!dest) dest = &database;
    // The result is discarded; the call is made for its check, and after the last hook that can
    // still change the definitions or the map.
    CopyMap(oldTable, newTable);   // a field without a place raises before anything changes
    if (dest != &database)
      RebuildInto(database, oldTable, *dest, newTable);
    else if (database.IsSQLBased())
      RebuildServer(database, oldTable, newTable);
    else
      RebuildEmbedded(database, oldTable, newTable);
    reopenOn = dest;
    ShowStatus("Upgrade Complete");
  } catch (...) {
    try {
      // An error while restoring is dropped in favour of the one that stopped the rebuild.
      restore();
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try block, so an error in reopening reaches the caller and restore is not
  // run a second time.
  restore();
  return true;
}
