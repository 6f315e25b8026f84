/*
 * Turns field types and values into SQL text for two server kinds, and keeps a registry of field
 * types declared per table. SetServerKind has to run before SQLTypeNames is read, since the names
 * start out empty. Types declared through VeskTableTypes take precedence over the type a field
 * reports itself. TDeclaredTypes caches the resolved types of one data set and uses version
 * counters to notice when they are out of date.
 */
#include "data/VeskSQL.h"

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <charconv>
#include <cmath>
#include <limits>

std::uint8_t ServerKind = 0;
const std::array<std::string, 2> DriverNames = {"MSSQL", "ORACLE"};
const std::array<std::string, 2> ServerDisplayNames = {"Microsoft SQL", "Oracle"};
std::array<std::string, ftFieldTypeCount> SQLTypeNames;

TVeskFields VeskFieldTypes;
TVeskTables VeskTableTypes;

namespace {

struct TSQLTypeRow {
  TFieldType FieldType;
  const char* Names[2];   // MSSQL, ORACLE
};

const TSQLTypeRow SQLTypeRows[] = {
    {ftString, {"varchar", "varchar"}}, {ftSmallint, {"smallint", "smallint"}},
    {ftInteger, {"int", "integer"}},    {ftBoolean, {"bit", "smallint"}},
    {ftFloat, {"float", "float"}},      {ftCurrency, {"money", "float"}},
    {ftBCD, {"float", "float"}},        {ftDate, {"datetime", "date"}},
    {ftDateTime, {"datetime", "date"}}, {ftAutoInc, {"int", "integer"}},
    {ftBlob, {"image", "blob"}},        {ftMemo, {"text", "clob"}},
};

// The types compared with 0 and written as bare numbers.
bool IsSQLNumberType(TFieldType fieldType) {
  // ftCurrency, ftBoolean and ftAutoInc fall to the default, so their values are written quoted
  // and their blank test is "is NULL".
  switch (fieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftBCD:
      return true;
    default:
      return false;
  }
}

bool IsSQLWholeNumberType(TFieldType fieldType) {
  return fieldType == ftSmallint || fieldType == ftInteger || fieldType == ftWord;
}

[[noreturn]] void RaiseNotANumber(const std::string& value, bool wholeNumber) {
  throw EConvertError("'" + value + "' is not a valid " + (wholeNumber ? "whole number" : "number") +
                      " for a numeric field");
}

// Reads the value as a number and writes it back in SQL form.
std::string SQLNumberText(const std::string& value, TFieldType fieldType) {
  const bool wholeNumber = IsSQLWholeNumberType(fieldType);
  std::string text = TrimBlanks(value);
  // Blank input becomes 0, which matches the "= 0" that SQLBlankTest writes for the same types.
  if (text.empty()) return "0";
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no plus sign; after one, only digits may follow.
  if (*first == '+') {
    ++first;
    if (first == last || *first == '+' || *first == '-') RaiseNotANumber(value, wholeNumber);
  }

  // Whole numbers are tried first because a double would round long ones: 9007199254740993 comes
  // back digit for digit. Leading zeros go, so "007" gives 7.
  long long whole = 0;
  auto [wholeEnd, wholeError] = std::from_chars(first, last, whole);
  if (wholeError == std::errc() && wholeEnd == last) return std::to_string(whole);

  double number = 0;
  auto [end, error] = std::from_chars(first, last, number);
  // Text left over after the number, as in "12abc", is refused. The isfinite test is needed
  // because from_chars also accepts "inf" and "nan".
  if (error != std::errc() || end != last || !std::isfinite(number)) RaiseNotANumber(value, wholeNumber);
  if (wholeNumber) {
    // A whole-number field still takes "1e3" as 1000 and "2.0" as 2, but refuses "2.5". The 9.2e18
    // limit lies just under the largest long long, so the cast below cannot overflow.
    if (number != std::floor(number) || std::fabs(number) > 9.2e18) RaiseNotANumber(value, wholeNumber);
    return std::to_string(static_cast<long long>(number));
  }
  char buffer[64];
  // to_chars ignores the locale, so the decimal sign is a point whatever the user's settings, and
  // it writes the shortest text that reads back as the same double: "1.50" gives 1.5.
  auto [bufferEnd, bufferError] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (bufferError != std::errc()) RaiseNotANumber(value, wholeNumber);
  return std::string(buffer, bufferEnd);
}

}   // namespace

void SetServerKind(int kind) {
  ServerKind = static_cast<std::uint8_t>(kind);
  // SQLTypeRows has names for kinds 0 and 1 only; with another kind SQLTypeNames keeps its
  // previous content.
  if (kind != 0 && kind != 1) return;
  // Types that have no row in SQLTypeRows are left with an empty name.
  for (std::string& name : SQLTypeNames) name.clear();
  for (const TSQLTypeRow& row : SQLTypeRows) SQLTypeNames[size_t(row.FieldType)] = row.Names[kind];
}

std::string SQLBlankTest(const std::string& fieldName, TFieldType fieldType) {
  // "= NULL" is never true under standard null handling, so both servers test
  // with "is NULL".
  return fieldName + (IsSQLNumberType(fieldType) ? " = 0" : " is NULL");
}

// Throws EConvertError when a numeric field gets text that is no number; other types are quoted
// without a check of their content.
std::string SQLValueText(const std::string& value, TFieldType fieldType) {
  if (IsSQLNumberType(fieldType)) return SQLNumberText(value, fieldType);
  return QuoteSQLText(value);
}

std::string QuoteSQLText(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    // A quote inside the text is doubled so that it does not end the literal: O'Brien becomes
    // 'O''Brien'.
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

// Conditions are joined as given, without parentheses, so one that contains OR must bring its own
// or the AND will bind tighter.
void AddCondition(std::string& whereText, const std::string& condition) {
  if (condition.empty()) return;
  if (!whereText.empty()) whereText += " AND \r";
  whereText += condition;
}

void ExecSQLIgnoringErrors(TQuery& query, const std::string& sqlText) {
  try {
    query.SetSQL(sqlText);
    query.ExecSQL();
  } catch (...) {
    // The statement may fail harmlessly; the caller does not care.
  }
}

// ---------------------------------------------------------------------------
// TVeskFields

TVeskFields::TVeskFields() {
  Register(0, "ST", ftString);
  Register(1, "SI", ftSmallint);
  Register(2, "IN", ftInteger);
  Register(3, "FL", ftFloat);
  Register(4, "$$", ftCurrency);
  Register(5, "BO", ftBoolean);
  Register(6, "DT", ftDateTime);
  Register(7, "DA", ftDate);
  Register(8, "AI", ftAutoInc);
  Register(9, "BL", ftBlob);
  Register(10, "ME", ftMemo);
}

// Fills the lookups in both directions at once. The index is not checked, so it must stay within
// the code arrays.
void TVeskFields::Register(int index, const char* code, TFieldType fieldType) {
  FCodes[size_t(index)] = code;
  FTypeOfCode[size_t(index)] = fieldType;
  FCodeOfType[size_t(fieldType)] = static_cast<std::uint8_t>(index);
}

int TVeskFields::CodeOfType(TFieldType fieldType) const {
  // A type outside the enum's range is reported as index 0, the string code "ST".
  if (fieldType < 0 || fieldType >= ftFieldTypeCount) return 0;
  return FCodeOfType[size_t(fieldType)];
}

int TVeskFields::IndexOfCode(const std::string& code) const {
  for (int i = 0; i < CodeCount; ++i)
    if (SameText(FCodes[size_t(i)], code)) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// TVeskTableDef

TVeskFieldDef* TVeskTableDef::FindField(const std::string& fieldName) const {
  const auto found = FByName.find(std::string_view(fieldName));
  return found == FByName.end() ? nullptr : found->second;
}

TVeskFieldDef& TVeskTableDef::SetField(const std::string& fieldName, TFieldType fieldType, std::uint8_t flag) {
  TVeskFieldDef* def = FindField(fieldName);
  if (!def) {
    // Each definition is allocated on its own, so the pointers held in FByName stay valid when
    // FFields grows.
    FFields.push_back(std::make_unique<TVeskFieldDef>());
    def = FFields.back().get();
    FByName.emplace(fieldName, def);
  }
  def->SetFieldName(fieldName);
  def->SetDataType(fieldType);
  def->SetFlag(flag);
  return *def;
}

TFieldType TVeskTableDef::FieldType(const TField& field) const {
  const TVeskFieldDef* def = FindField(field.FieldName());
  return def ? def->DataType() : field.DataType();
}

// ---------------------------------------------------------------------------
// TVeskTables

TVeskTableDef* TVeskTables::FindTable(const std::string& tableName) const {
  const auto found = FByName.find(std::string_view(tableName));
  return found == FByName.end() ? nullptr : found->second;
}

// Creates the table entry when it is missing, under the upper-cased name; use FindTable where a
// lookup must not add anything.
TVeskTableDef& TVeskTables::GetTable(const std::string& tableName) {
  std::string name = UpperCase(tableName);
  if (TVeskTableDef* def = FindTable(name)) return *def;
  FTables.push_back(std::make_unique<TVeskTableDef>(name));
  FByName.emplace(name, FTables.back().get());
  return *FTables.back();
}

void TVeskTables::SetFieldType(const std::string& tableName, const std::string& fieldName, TFieldType fieldType,
                               std::uint8_t flag) {
  GetTable(tableName).SetField(fieldName, fieldType, flag);
  // Raised on each call, even if the type is unchanged, so that TDeclaredTypes refreshes. Calling
  // SetField directly on the result of GetTable skips this and leaves cached types stale.
  ++FVersion;
}

TFieldType TVeskTables::FieldTypeOf(const std::string& tableName, const TField& field) const {
  // Looks up without creating, so readers on other threads never change the registry.
  return FieldTypeIn(FindTable(tableName), field);
}

TFieldType TVeskTables::FieldType(const TField& field) const { return FieldTypeIn(TableOf(field.DataSet()), field); }

const TVeskTableDef* TVeskTables::TableOf(const TDataSet& dataSet) const {
  // Only a TTable carries a table name to look up. For other data sets the result is null, and
  // FieldTypeIn then uses the field's own type.
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  return table ? FindTable(table->TableName()) : nullptr;
}

TFieldType TVeskTables::FieldTypeIn(const TVeskTableDef* table, const TField& field) {
  return table ? table->FieldType(field) : field.DataType();
}

// ---------------------------------------------------------------------------
// TDeclaredTypes

const std::vector<TFieldType>& TDeclaredTypes::Of(const TDataSet& dataSet) {
  // The cached list is reused only while the data set, its field version, the registry version and
  // the field count all match. The returned reference points at the cache itself, so a later call
  // for another data set overwrites what it shows.
  if (FDataSet == &dataSet && FFieldsVersion == dataSet.FieldsVersion() && FTypesVersion == VeskTableTypes.Version() &&
      FTypes.size() == size_t(dataSet.FieldCount()))
    return FTypes;
  const TVeskTableDef* table = VeskTableTypes.TableOf(dataSet);
  FTypes.resize(size_t(dataSet.FieldCount()));
  for (int i = 0; i < dataSet.FieldCount(); ++i) FTypes[size_t(i)] = TVeskTables::FieldTypeIn(table, dataSet.Fields(i));
  FDataSet = &dataSet;
  FFieldsVersion = dataSet.FieldsVersion();
  FTypesVersion = VeskTableTypes.Version();
  return FTypes;
}
