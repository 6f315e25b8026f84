// Declared field types and index names as kept in the SQLite file.
#include "Catalog.h"

#include <cctype>

namespace {

// The number in the first "(n)" of the text, 0 when none.
int SizeIn(const std::string& declared) {
  // Reads digits up to the first other character, so "VARCHAR(30)" gives 30 and "NUMERIC(10,2)"
  // gives 10. "BLOB()" gives 0.
  const size_t open = declared.find('(');
  if (open == std::string::npos) return 0;
  int size = 0;
  for (size_t i = open + 1; i < declared.size() && std::isdigit(static_cast<unsigned char>(declared[i])); ++i)
    size = size * 10 + (declared[i] - '0');
  return size;
}

}   // namespace

namespace Catalog {

// The first word names the field type and is what FieldDefFromDeclared looks up; a second word
// such as REAL or TEXT is there for SQLite's affinity. A new type needs its first word in the
// table there too, or it reads back as another type.
std::string DeclaredTypeText(const TFieldDef& def) {
  switch (def.DataType) {
    case ftString:
      // A string without a size is written without brackets and reads back as a string of size 0.
      return def.Size > 0 ? "VARCHAR(" + std::to_string(def.Size) + ")" : "VARCHAR";
    case ftSmallint:
      return "SMALLINT";
    case ftInteger:
      return "INTEGER";
    case ftWord:
      return "WORD INTEGER";
    case ftBoolean:
      return "BOOLEAN";
    case ftFloat:
      return "FLOAT";
    case ftCurrency:
      return "CURRENCY REAL";
    case ftBCD:
      return "BCD REAL";
    case ftDate:
      return "DATE REAL";
    case ftTime:
      return "TIME REAL";
    case ftDateTime:
      return "DATETIME REAL";
    case ftAutoInc:
      return "AUTOINC INTEGER";
    case ftMemo:
      return "MEMO TEXT";
    case ftBlob:
      return "BLOB";
    case ftGraphic:
      return "GRAPHIC BLOB";
    case ftFmtMemo:
      return "FMTMEMO TEXT";
    case ftBytes:
      return "BYTES BLOB(" + std::to_string(def.Size) + ")";
    case ftVarBytes:
      return "VARBYTES BLOB(" + std::to_string(def.Size) + ")";
    case ftParadoxOle:
      return "PDOXOLE BLOB";
    case ftDBaseOle:
      return "DBASEOLE BLOB";
    case ftTypedBinary:
      return "TYPEDBINARY BLOB";
    default:
      // Refuses ftUnknown and the numbers without a case above, so no column gets a type text that
      // could not be read back.
      throw EDBEngineError(DBIERR_FORMATERR,
                           "Field " + def.Name + " has no storable type (" + FieldTypeName(def.DataType) + ")");
  }
}

// Looks up the first word of the declared text, so "WORD INTEGER" is a word and "DATE REAL" a
// date, whatever follows. If the table lacks that word, the whole text is searched by the affinity
// rules below.
TFieldDef FieldDefFromDeclared(const std::string& name, const std::string& declared, int fieldNo) {
  TFieldDef def;
  def.Name = name;
  def.FieldNo = fieldNo;
  const std::string text = UpperCase(declared);
  // The word ends at the first character that is no letter, digit or underscore: "VARCHAR(20)"
  // gives VARCHAR, and "DOUBLE PRECISION" gives DOUBLE.
  size_t end = 0;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
  const std::string word = text.substr(0, end);

  struct TName {
    const char* Word;
    TFieldType Type;
    bool Sized;
  };
  // Holds the words DeclaredTypeText writes and common SQL names, so that tables made by other
  // programs can be read. The words are in upper case because they are compared with the
  // upper-cased text. Sized marks the types whose number in brackets is kept.
  static const TName names[] = {
      {"VARCHAR", ftString, true},     {"CHAR", ftString, true},
      {"NVARCHAR", ftString, true},    {"NCHAR", ftString, true},
      {"CHARACTER", ftString, true},   {"VARCHAR2", ftString, true},
      {"SMALLINT", ftSmallint, false}, {"INTEGER", ftInteger, false},
      {"INT", ftInteger, false},       {"BIGINT", ftInteger, false},
      {"WORD", ftWord, false},         {"BOOLEAN", ftBoolean, false},
      {"BOOL", ftBoolean, false},      {"BIT", ftBoolean, false},
      {"FLOAT", ftFloat, false},       {"REAL", ftFloat, false},
      {"DOUBLE", ftFloat, false},      {"NUMERIC", ftFloat, false},
      {"DECIMAL", ftFloat, false},     {"CURRENCY", ftCurrency, false},
      {"MONEY", ftCurrency, false},    {"BCD", ftBCD, false},
      {"DATE", ftDate, false},         {"TIME", ftTime, false},
      {"DATETIME", ftDateTime, false}, {"TIMESTAMP", ftDateTime, false},
      {"AUTOINC", ftAutoInc, false},   {"MEMO", ftMemo, false},
      {"TEXT", ftMemo, false},         {"CLOB", ftMemo, false},
      {"BLOB", ftBlob, false},         {"GRAPHIC", ftGraphic, false},
      {"FMTMEMO", ftFmtMemo, false},   {"BYTES", ftBytes, true},
      {"VARBYTES", ftVarBytes, true},  {"PDOXOLE", ftParadoxOle, false},
      {"DBASEOLE", ftDBaseOle, false}, {"TYPEDBINARY", ftTypedBinary, false},
  };
  // The whole word must match, so the order of the entries does not matter. The size is dropped
  // for the types not marked Sized: "DECIMAL(10,2)" is a float of size 0.
  for (const auto& entry : names)
    if (word == entry.Word) {
      def.DataType = entry.Type;
      if (entry.Sized) def.Size = SizeIn(text);
      return def;
    }

  // Unknown texts: SQLite's affinity rules.
  if (text.find("INT") != std::string::npos)
    def.DataType = ftInteger;
  else if (text.find("CHAR") != std::string::npos || text.find("CLOB") != std::string::npos ||
           text.find("TEXT") != std::string::npos) {
    // The size decides between string and memo: "NATIVE CHARACTER(70)" becomes a string of 70,
    // "TINYTEXT" a memo. The test for INT comes first, as in SQLite, so "TINYINT UNSIGNED" is an
    // integer.
    def.Size = SizeIn(text);
    def.DataType = def.Size > 0 ? ftString : ftMemo;
  } else if (text.empty() || text.find("BLOB") != std::string::npos)
    def.DataType = ftBlob;
  else
    def.DataType = ftFloat;
  return def;
}

// The parts can be told apart again because CheckTableName refuses "$" in a table name; an index
// name may hold one.
std::string SqliteIndexName(const std::string& tableName, const std::string& indexName) {
  return tableName + "$" + indexName;
}

// The reverse of SqliteIndexName: for table Orders, "ORDERS$ByDate" gives "ByDate" and
// "Orders$A$B" gives "A$B". When it returns false, indexName is left as it was.
bool IndexNameFromSqlite(const std::string& tableName, const std::string& sqliteName, std::string& indexName) {
  // At least one character must follow the "$", because the empty name stands for the primary
  // index. The size is tested first, which keeps the subscript after it inside the text.
  if (sqliteName.size() <= tableName.size() + 1 || sqliteName[tableName.size()] != '$') return false;
  if (!SameText(sqliteName.substr(0, tableName.size()), tableName)) return false;
  indexName = sqliteName.substr(tableName.size() + 1);
  return true;
}

namespace {

// The common rules; returns the reason a name is refused, empty when it is fine.
std::string NameProblem(const std::string& name, bool allowSemicolon) {
  if (name.empty()) return "the name is empty";
  if (name.size() > 128) return "the name is longer than 128 characters";
  if (name.front() == ' ' || name.back() == ' ') return "the name begins or ends with a blank";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "the name holds a control character";
    if (c == '"') return "the name holds a double quote";
    // A semicolon separates the names in TIndexDef::Fields, so a name holding one would be split
    // in two.
    if (c == ';' && !allowSemicolon) return "the name holds a semicolon";
  }
  return {};
}

[[noreturn]] void RaiseBadName(int code, const char* kind, const std::string& name, const std::string& why) {
  throw EDBEngineError(code, "Invalid " + std::string(kind) + " name '" + name + "': " + why);
}

}   // namespace

// The rules run in order and the first one broken gives the message.
void CheckTableName(const std::string& tableName) {
  std::string why = NameProblem(tableName, false);
  if (why.empty() && tableName.find('$') != std::string::npos) why = "the name holds a \"$\"";
  // Upper-casing makes the test hold for any case, as SQLite reserves the prefix; rfind from
  // position 0 looks at the start of the name and nowhere else.
  if (why.empty() && UpperCase(tableName).rfind("SQLITE_", 0) == 0) why = "names beginning with sqlite_ are reserved";
  if (!why.empty()) RaiseBadName(DBIERR_NOSUCHTABLE, "table", tableName, why);
}

void CheckFieldName(const std::string& fieldName) {
  const std::string why = NameProblem(fieldName, false);
  if (!why.empty()) RaiseBadName(DBIERR_NOSUCHFIELD, "field", fieldName, why);
}

void CheckIndexName(const std::string& indexName) {
  const std::string why = NameProblem(indexName, false);
  if (!why.empty()) RaiseBadName(DBIERR_NOSUCHINDEX, "index", indexName, why);
}

// True for exactly the two kinds of name that CheckTableName refuses as reserved, so the two tests
// must change together.
bool IsInternalTable(const std::string& tableName) {
  // User table names hold no "$": such names are the engine's own.
  return tableName.find('$') != std::string::npos || UpperCase(tableName).rfind("SQLITE_", 0) == 0;
}

}   // namespace Catalog
