// The create statement is built from descriptions: one per column (server
// name, type, default, null rule) and one per index (server field names and
// options), filled from the source's definitions by Describe. Defaults are
// read per call for the current server, never stored in the shared table.
#include "data/TableCreate.h"

#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include <cctype>

// The stored name is resolved first, and both definition reads use it.
TTableSource ReadTableSource(TDatabase& database, const std::string& tableName) {
  TTableSource source;
  source.TableName = database.StoredTableName(tableName);
  source.Fields = database.ReadFieldDefs(source.TableName);
  source.Indexes = database.ReadIndexDefs(source.TableName);
  return source;
}

// The runner holds a reference to the query, so the query must outlive every copy of the runner.
TStatementRunner QueryRunner(TQuery& query) {
  return [&query](const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  };
}

namespace {

// Only the columns a server keeps NOT NULL have a default: the Booleans and
// small-integer markers, which the front ends fill with 0 where nobody set
// them (ZeroNullSmallints) on the embedded database too; the engine leaves a
// null out of a server's insert, so such a column needs its 0 there. Every
// other column stays null until someone types a value or a rule defaults
// it, as the embedded layout keeps it (it declares no defaults): a default
// of 0 or '' would store a value nobody gave.
std::array<std::string, ftFieldTypeCount> MakeDefaults() {
  std::array<std::string, ftFieldTypeCount> values;
  values[ftSmallint] = "0";
  values[ftBoolean] = "0";
  return values;
}

}   // namespace

// Filled during static initialization, so static initializers in other source files cannot count
// on its contents.
const std::array<std::string, ftFieldTypeCount> DefaultValues = MakeDefaults();

// An empty result tells CreateTableText to write no DEFAULT clause. Types outside the table also
// give an empty result instead of indexing past its end.
std::string DefaultValueOf(TFieldType fieldType, int /*serverKind*/) {
  if (fieldType < 0 || fieldType >= ftFieldTypeCount) return {};
  return DefaultValues[size_t(fieldType)];
}

// Letters, digits and underscores pass unquoted unless a digit comes first. Anything else,
// including an empty name, is quoted with inner quotes doubled: a"b becomes "a""b". This is what
// lets names with a leading hyphen, as TTableRebuilder makes for the old table, appear in
// statements.
std::string SQLIdent(const std::string& name) {
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  // The cast matters because isalnum is undefined for negative char values other than EOF.
  for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (plain) return name;
  std::string result = "\"";
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + "\"";
}

// Each name is turned into its server form here, so the lists compare directly with the SQLName of
// the field descriptions.
void SplitSQLFieldList(const std::string& fieldList, std::vector<std::string>& list) {
  list.clear();
  for (const std::string& name : SplitFieldNames(fieldList)) list.push_back(ToSQLName(name));
}

std::string JoinSQLFieldList(const std::vector<std::string>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) text += (i ? ";" : "") + list[i];
  return text;
}

std::string IndexFieldText(const std::vector<std::string>& fields) {
  std::string text = "(";
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? ", " : "") + SQLIdent(fields[i]);
  return text + ")";
}

TTableCreate::TTableCreate(TStatementRunner runner) : FRunner(std::move(runner)) {}

// The text brings its own leading space, so that PrimaryText needs no special case for Oracle,
// which does not have this keyword.
std::string TTableCreate::ClusteredText() { return ServerKind == skOracle ? "" : " CLUSTERED"; }

// Oracle folds unquoted names to upper case but keeps quoted ones as written. Upper-casing first
// makes both forms that SQLIdent can return mean the same table.
std::string TTableCreate::ServerTableName(const std::string& name) {
  return ServerKind == skOracle ? UpperCase(name) : name;
}

// The pointer leads into FFields and is good only until that vector changes.
TFieldDesc* TTableCreate::FindField(const std::string& sqlName) {
  for (auto& field : FFields)
    if (SameText(field.SQLName, sqlName)) return &field;
  return nullptr;
}

// Rebuilds both description lists from nothing, so one creator can serve several tables in turn.
// Fields come first because each index looks up its columns among them and marks them. An
// exception leaves the lists partly filled.
void TTableCreate::Describe(const TTableSource& source, const std::string& newName) {
  ClearFields();
  ClearIndexes();
  for (const TFieldDef& def : source.Fields) {
    TFieldDesc desc;
    desc.SQLName = ToSQLName(def.Name);
    desc.DataType = def.DataType;
    desc.Size = def.Size;
    // The range check guards the array access; a type outside it keeps an empty name and raises
    // the same error as a type the server has no name for.
    if (def.DataType > ftUnknown && def.DataType < ftFieldTypeCount) desc.TypeName = SQLTypeNames[size_t(def.DataType)];
    if (desc.TypeName.empty())
      throw EDBEngineError(DBIERR_NOTABLESUPPORT, "Field '" + def.Name + "' of table '" + source.TableName +
                                                      "' has type " + FieldTypeName(def.DataType) + ", which " +
                                                      ServerDisplayNames[ServerKind == skOracle ? 1 : 0] +
                                                      " tables cannot store.");
    FFields.push_back(desc);
  }
  for (const TIndexDef& def : source.Indexes) {
    TIndexDesc desc;
    desc.SourceName = def.Name;
    desc.SQLName = UpperCase(ToSQLName(def.Name));
    SplitSQLFieldList(def.Fields, desc.FieldsText);
    desc.Options = def.Options;
    if (desc.FieldsText.empty())
      throw EDBEngineError(DBIERR_NOSUCHFIELD,
                           "Index '" + def.Name + "' of table '" + source.TableName + "' names no fields.");
    for (const std::string& fieldName : desc.FieldsText) {
      TFieldDesc* field = FindField(fieldName);
      if (!field)
        throw EDBEngineError(DBIERR_NOSUCHFIELD, "Index '" + (def.Name.empty() ? "primary" : def.Name) +
                                                     "' of table '" + source.TableName +
                                                     "' names a field the table lacks: '" + fieldName + "'.");
      field->InIndex = true;
      if (desc.Primary()) {
        field->InPrimaryKey = true;
        // True only when the key consists of this field alone; in a key over two fields both get
        // InPrimaryKey but not SingleKey.
        field->SingleKey = desc.FieldsText.size() == 1;
      }
      // One auto-increment column is enough to make the whole index unique, and CreateIndexTexts
      // then writes UNIQUE for it.
      if (field->DataType == ftAutoInc) desc.Options |= ixUnique;
    }
    // Must follow the field loop's checks, and uses the name as given, which CreateTableText has
    // already put in server form.
    if (desc.Primary()) desc.Statement = PrimaryText(newName, desc);
    FIndexes.push_back(desc);
  }
}

// For a table xOrders the constraint is named XORDERS_PRIMARY. TTableRebuilder::ServerStatements
// composes the same name by itself when it renames the key, so the two must change together.
std::string TTableCreate::PrimaryText(const std::string& tableName, const TIndexDesc& index) const {
  return "CONSTRAINT " + SQLIdent(UpperCase(tableName) + "_PRIMARY") + " PRIMARY KEY" + ClusteredText() + " " +
         IndexFieldText(index.FieldsText);
}

std::string TTableCreate::CreateTableText(const TTableSource& source, const std::string& newNameIn, bool keyNow) {
  const std::string newName = ServerTableName(newNameIn);
  // Besides supplying this text, the call fills the descriptions that CreateIndexTexts and
  // IndexDescs use, so this method has to run before them.
  Describe(source, newName);
  const bool oracle = ServerKind == skOracle;
  std::string sql = "CREATE TABLE " + SQLIdent(newName) + "\n(\n";
  for (size_t i = 0; i < FFields.size(); ++i) {
    TFieldDesc& field = FFields[i];
    std::string line = "     " + SQLIdent(field.SQLName) + " " + field.TypeName;
    if (field.DataType == ftString && field.Size > 0) line += "(" + std::to_string(field.Size) + ")";
    const std::string defaultValue = DefaultValueOf(field.DataType, ServerKind);
    if (!defaultValue.empty()) line += " DEFAULT " + defaultValue;
    // Key columns cannot be null on a server, and the other types listed here are kept NOT NULL in
    // or out of a key. Outside Oracle, NULL is spelled out because what a column without either
    // word allows can depend on server settings.
    if (field.InPrimaryKey || field.DataType == ftAutoInc || field.DataType == ftBoolean ||
        field.DataType == ftSmallint)
      line += " NOT NULL";
    else if (!oracle)
      line += " NULL";
    field.ColumnText = line;
    // The last column gets no comma; the key constraint below brings its own when it is added.
    sql += line + (i + 1 < FFields.size() ? "," : "") + "\n";
  }
  // Only the first index is looked at, so the definitions must list the primary key first for it
  // to become part of the statement.
  if (keyNow && !FIndexes.empty() && FIndexes.front().Primary()) sql += ",\n" + FIndexes.front().Statement + "\n";
  return sql + ")";
}

void TTableCreate::CreateTable(const TTableSource& source, const std::string& newName, bool keyNow) {
  // The text is built before the drop, so a field or index that cannot be described raises while
  // the existing table is still there.
  const std::string sql = CreateTableText(source, newName, keyNow);
  try {
    // An existing table of this name is discarded with its records. Errors are swallowed because
    // the table may simply not exist.
    FRunner("DROP TABLE " + SQLIdent(ServerTableName(newName)));
  } catch (...) {
  }
  FRunner(sql);
}

std::string TTableCreate::IndexSQLName(const std::string& tableName, const TIndexDesc& index) const {
  // Oracle index names must be unique across a schema, not just within a table, hence the table
  // name in front: index BYDATE of Orders becomes ORDERS_BYDATE.
  if (ServerKind == skOracle) return UpperCase(tableName) + "_" + index.SQLName;
  return index.SQLName;
}

// Works from the descriptions left by the last Describe. Pass the same keyNow as to
// CreateTableText: with true the key is taken as already made and skipped, with false it is added
// by ALTER TABLE.
std::vector<std::string> TTableCreate::CreateIndexTexts(const std::string& tableNameIn, bool keyNow) const {
  const std::string tableName = ServerTableName(tableNameIn);
  std::vector<std::string> texts;
  for (const TIndexDesc& index : FIndexes) {
    if (index.Primary()) {
      if (keyNow) continue;
      texts.push_back("ALTER TABLE " + SQLIdent(tableName) + "\nADD\n" + PrimaryText(tableName, index));
      continue;
    }
    texts.push_back(std::string("CREATE ") + ((index.Options & ixUnique) ? "UNIQUE " : "") + "INDEX " +
                    SQLIdent(IndexSQLName(tableName, index)) + "\n ON " + SQLIdent(tableName) + " " +
                    IndexFieldText(index.FieldsText));
  }
  return texts;
}

void TTableCreate::CreateIndexes(const std::string& tableName, bool keyNow) {
  // Statements run one by one, so if one raises, the indexes made before it remain.
  for (const std::string& sql : CreateIndexTexts(tableName, keyNow)) FRunner(sql);
}
