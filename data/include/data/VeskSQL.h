// What differs between the two SQL servers (MS-SQL and Oracle): the server
// kind, the column type of each field type, the blank test, literal quoting
// and the joining of conditions. Also the two registries of field types: the
// two-letter codes of the table-definition file and the per-table overrides of
// the types the engine reports.
//
// The server kind and the overrides are set at start-up, before any other
// thread runs; afterwards they are only read.
#pragma once

#include "engine/TextHash.h"
#include "engine/Types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TDataSet;
class TField;
class TQuery;

// The SQL servers, as ServerKind and the settings number them.
enum TServerKind : std::uint8_t { skMSSQL = 0, skOracle = 1 };
// skMSSQL until SetServerKind.
extern std::uint8_t ServerKind;
// The engine's driver names, also the settings sections of the connection.
extern const std::array<std::string, 2> DriverNames;
// Names shown in messages.
extern const std::array<std::string, 2> ServerDisplayNames;
// SQL column type of each field type (indexed by the type number); empty for
// the types a server does not use.
extern std::array<std::string, ftFieldTypeCount> SQLTypeNames;

// Sets ServerKind; for 0 and 1 also fills SQLTypeNames. Any other value keeps
// the previous type names.
void SetServerKind(int kind);

// The test for a blank value of the field: " = 0" for small integer, integer,
// word, float and BCD; " is NULL" for every other type on both servers.
std::string SQLBlankTest(const std::string& fieldName, TFieldType fieldType);

// A value as an SQL literal. For small integer, integer, word, float and BCD the
// value is read as a number and written back as one ("0" when empty); a value
// that is not a number raises EConvertError naming it, so no text ever reaches
// SQL unquoted. Integer types take only whole numbers. Any other type is
// quoted by QuoteSQLText.
std::string SQLValueText(const std::string& value, TFieldType fieldType);

// The text in single quotes, each single quote doubled.
std::string QuoteSQLText(const std::string& text);

// Appends condition to whereText, after " AND " and a carriage return when
// whereText is not empty; nothing when condition is empty.
void AddCondition(std::string& whereText, const std::string& condition);

// Runs a statement that may fail harmlessly (dropping a missing table): every
// error is swallowed.
void ExecSQLIgnoringErrors(TQuery& query, const std::string& sqlText);

// The two-letter field-type codes of the table-definition file.
class TVeskFields {
 public:
  static constexpr int CodeCount = 11;

  TVeskFields();

  // Index of the code of a field type; 0 for a type without a code.
  int CodeOfType(TFieldType fieldType) const;
  // Field type of a code index.
  TFieldType TypeOfCode(int index) const { return FTypeOfCode.at(size_t(index)); }
  // Code text of an index.
  const std::string& Codes(int index) const { return FCodes.at(size_t(index)); }
  // Index of a code text (case-insensitive), -1 when unknown.
  int IndexOfCode(const std::string& code) const;

 private:
  void Register(int index, const char* code, TFieldType fieldType);
  std::array<std::uint8_t, ftFieldTypeCount> FCodeOfType{};
  std::array<TFieldType, CodeCount> FTypeOfCode{};
  std::array<std::string, CodeCount> FCodes;
};

// Declared type of one field.
class TVeskFieldDef {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string fieldName) { FFieldName = std::move(fieldName); }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType dataType) { FDataType = dataType; }
  std::uint8_t Flag() const { return FFlag; }
  void SetFlag(std::uint8_t flag) { FFlag = flag; }

 private:
  std::string FFieldName;
  TFieldType FDataType = ftUnknown;
  std::uint8_t FFlag = 0;
};

// The declared field types of one table; names compared without regard to case.
class TVeskTableDef {
 public:
  explicit TVeskTableDef(std::string tableName) : FTableName(std::move(tableName)) {}

  const std::string& TableName() const { return FTableName; }
  int FieldCount() const { return int(FFields.size()); }
  const TVeskFieldDef& Fields(int index) const { return *FFields.at(size_t(index)); }

  TVeskFieldDef* FindField(const std::string& fieldName) const;
  // Updates the field's definition, or adds one, and stores name, type and flag.
  TVeskFieldDef& SetField(const std::string& fieldName, TFieldType fieldType, std::uint8_t flag);
  // The declared type when the field's name has a definition, else the field's own type.
  TFieldType FieldType(const TField& field) const;

 private:
  std::string FTableName;
  std::vector<std::unique_ptr<TVeskFieldDef>> FFields;
  // The definitions by name (the first of a name, as a search in order finds).
  std::unordered_map<std::string, TVeskFieldDef*, TTextHash, TSameText> FByName;
};

// The per-table type overrides; table names kept upper-cased.
class TVeskTables {
 public:
  int TableCount() const { return int(FTables.size()); }
  const TVeskTableDef& Tables(int index) const { return *FTables.at(size_t(index)); }

  TVeskTableDef* FindTable(const std::string& tableName) const;
  // The table's definition, created and added on first use.
  TVeskTableDef& GetTable(const std::string& tableName);
  void SetFieldType(const std::string& tableName, const std::string& fieldName, TFieldType fieldType,
                    std::uint8_t flag);
  // The declared type of the field in that table, else the field's own type.
  TFieldType FieldTypeOf(const std::string& tableName, const TField& field) const;
  // When the field belongs to a table, its declared type in the table of that
  // name; otherwise, or without an override, the field's own type.
  TFieldType FieldType(const TField& field) const;
  // The overrides of the dataset's table when it is a table that has some,
  // else null: looked up once for many fields of one dataset.
  const TVeskTableDef* TableOf(const TDataSet& dataSet) const;
  // The field's type as FieldType gives it, with its table's overrides (TableOf) at hand.
  static TFieldType FieldTypeIn(const TVeskTableDef* table, const TField& field);
  // Forgets every override.
  void Clear() {
    FByName.clear();
    FTables.clear();
    ++FVersion;
  }
  // A number that changes with every override set or forgotten: what was
  // looked up here holds while it stays.
  std::uint64_t Version() const { return FVersion; }

 private:
  std::vector<std::unique_ptr<TVeskTableDef>> FTables;
  std::uint64_t FVersion = 0;
  std::unordered_map<std::string, TVeskTableDef*, TTextHash, TSameText> FByName;
};

// The declared type of each field of a dataset (TVeskTables::FieldType of
// VeskTableTypes), looked up again only when the dataset's fields or the
// overrides changed: for code that goes through every field at each save.
class TDeclaredTypes {
 public:
  const std::vector<TFieldType>& Of(const TDataSet& dataSet);

 private:
  const TDataSet* FDataSet = nullptr;
  std::uint64_t FFieldsVersion = 0;
  std::uint64_t FTypesVersion = 0;
  std::vector<TFieldType> FTypes;
};

extern TVeskFields VeskFieldTypes;
extern TVeskTables VeskTableTypes;
