/*
 * Holds the shared names of tables, fields and indexes as global strings, together with the lists
 * derived from them. While the program loads, a static object builds the table lists;
 * InitDataDictionary later converts the names to their server form and derives the form layout,
 * the check-box fields and the type overrides from the result. PrepareOracleNames then adapts
 * table and index names when the server is Oracle, and ResetDataDictionary puts the starting
 * values back. The lists hold copies of the names, so code that changes a name variable must also
 * update the lists that contain it. The Map functions apply the same conversion to names supplied
 * by callers.
 */
#include "data/KestroDB.h"

#include "data/Globals.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <mutex>
#include <vector>

// The definitions below are initialised in the order written; the unit object
// at the end of this file builds the lists once they all exist.

#define KESTRO_DEFINE_NAME(variable, initial, converted) std::string variable = initial;
// One string variable is defined for each row of the dictionary macro. NameEntries expands the
// same rows again, so a name added there is also converted and reset without further edits here.
KESTRO_DICTIONARY_NAMES(KESTRO_DEFINE_NAME)
#undef KESTRO_DEFINE_NAME

std::string MainDatabaseName;
std::string LookupDatabaseName;
bool UseSQLDatabase = false;

std::unique_ptr<TVeskMailInfo> MailInfo;

// Lines of the form name=replacement, consulted by ToSQLName before it adds the trailing
// underscore.
TStringList ReservedNameMap;

TStringList DatabaseTables;
TStringList LookupTables;
TStringList UserTables;
TStringList AllLookupTables;

TStringList LayoutFields;
TStringList LayoutColumns;
TStringList LayoutChoices;
TStringList PairedFields;
TStringList UserNameFields;
TStringList CheckBoxFields;
std::string LayoutChoicesText;
std::string DefaultLayoutColumns;
std::string FixedLookupFields;

// Getters take it shared and setters take it exclusively around the three FRecordSet lists. It is
// not recursive, so code that already holds it must not call those functions.
std::shared_mutex RecordSetLock;

namespace {

TStringList FRecordSetIndexes;
TStringList FRecordSetNames;
TStringList FRecordSetHints;
// Makes InitDictionaryLists a one-time step; ResetDataDictionary clears it to force a rebuild.
bool FListsBuilt = false;

// Ties a global to its starting text, which ResetDataDictionary restores, and to the flag that
// decides whether InitDataDictionary converts it.
struct TNameEntry {
  std::string* Variable;
  const char* Initial;
  bool Converted;
};

#define KESTRO_NAME_ENTRY(variable, initial, converted) {&variable, initial, converted},
const TNameEntry NameEntries[] = {KESTRO_DICTIONARY_NAMES(KESTRO_NAME_ENTRY)};
#undef KESTRO_NAME_ENTRY

// The table variables behind DatabaseTables, in its order.
std::string* const DatabaseTableVariables[] = {
    &tblLog,     &tblRules,  &tblRulesReq, &tblLogAtt,  &tblPeople,   &tblProject,  &tblPriority,
    &tblLogCmt,  &tblStatus, &tblExtStat,  &tblCompany, &tblTarget,   &tblProduct,  &tblLogRel,
    &tblReqType, &tblLogChg, &tblSysInfo,  &tblLogin,   &tblContexts, &tblRevTable,
};

// RegisterTypeOverrides declares the inactive flag for each table listed here, so a table added to
// this array needs that field.
std::string* const LookupTableVariables[] = {
    &tblPriority, &tblPeople, &tblProject, &tblStatus, &tblExtStat, &tblCompany, &tblTarget, &tblProduct, &tblReqType,
};

// The default fields of the work-request form, in column order.
std::string* const DefaultLayoutVariables[] = {
    &fldStatus, &fldExtStatus, &fldExtRefID, &fldCustomer, &fldProduct, &fldTarget,   &fldProject,   &fldNxtAction,
    &fldAuthor, &fldCoOwner,   &fldOwner,    &fldClosedBy, &fldReqType, &fldIntRefID, &fldEstEffort,
};
// The sizes must not add up to more than the number of default fields, because InitDataDictionary
// takes that many by index: 4 + 4 + 4 + 3 = 15, the length of DefaultLayoutVariables.
const int DefaultColumnSizes[] = {4, 4, 4, 3};

const int UserTableCount = 10;

void FillReservedNameMap() {
  // Cleared first because ResetDataDictionary fills the map again. With these entries "Update"
  // becomes "Updated_" and "E-Mail" becomes "Email_" instead of "E_Mail_".
  ReservedNameMap.Clear();
  ReservedNameMap.Add("Default=Default_Value");
  ReservedNameMap.Add("Update=Updated");
  ReservedNameMap.Add("E-Mail=Email");
  ReservedNameMap.Add("Perm=User_Perm");
}

void UpperCaseList(TStringList& list) {
  for (int i = 0; i < list.Count(); ++i) list.SetStrings(i, UpperCase(list[i]));
}

TStringList LowerCaseList(const TStringList& list) {
  TStringList result;
  for (const std::string& line : list) result.Add(LowerCase(line));
  return result;
}

// The "_ALL_IDX" index name of a table on the current server.
std::string AllIndexName(const TTable& table) {
  if (ServerKind == skOracle) return UpperCase(table.TableName()) + "_" + idxAll;
  return idxAll;
}

// Puts "<table>_" in front of an index name unless it is there already.
void PrefixIndexName(std::string& indexName, const std::string& tableName) {
  // With table "Log", an index called "Owner_Idx" becomes "LOG_Owner_Idx"; a second call finds the
  // prefix and leaves it alone.
  std::string prefix = UpperCase(tableName) + "_";
  if (!StartsText(prefix, indexName)) indexName = prefix + indexName;
}

// Its constructor runs during static initialisation. The order of that between source files is not
// fixed by the language, so static objects elsewhere cannot count on these lists or MailInfo being
// ready.
struct TKestroDBUnit {
  TKestroDBUnit() {
    MailInfo = std::make_unique<TVeskMailInfo>();
    FillReservedNameMap();
    InitDictionaryLists();
  }
};

}   // namespace

// ---------------------------------------------------------------------------
// Record sets

TStringList RecordSetIndexes() {
  // The copy is made while the lock is held, so the caller can walk the result without locking.
  std::shared_lock lock(RecordSetLock);
  return FRecordSetIndexes;
}

TStringList RecordSetNames() {
  std::shared_lock lock(RecordSetLock);
  return FRecordSetNames;
}

TStringList RecordSetHints() {
  std::shared_lock lock(RecordSetLock);
  return FRecordSetHints;
}

void GetRecordSets(TStringList& names, TStringList& hints) {
  // Both lists are read under one lock, so names and hints come from the same SetRecordSets call.
  // Two separate getter calls could straddle an update.
  std::shared_lock lock(RecordSetLock);
  names = FRecordSetNames;
  hints = FRecordSetHints;
}

void SetRecordSets(const TStringList& names, const TStringList& hints) {
  // Copies made and old lists freed outside the lock.
  TStringList newNames = names, newHints = hints;
  // Declared after the copies and therefore destroyed before them: the lock is released first,
  // then the swapped-out lists are freed. Moving it above them would reverse that.
  std::unique_lock lock(RecordSetLock);
  std::swap(FRecordSetNames, newNames);
  std::swap(FRecordSetHints, newHints);
}

void SetRecordSetIndexes(const TStringList& indexes) {
  TStringList newIndexes = indexes;
  std::unique_lock lock(RecordSetLock);
  std::swap(FRecordSetIndexes, newIndexes);
}

// ---------------------------------------------------------------------------
// Name conversion

std::string ToSQLName(const std::string& name) {
  if (name.empty()) return {};
  std::string result = name[0] == '_' ? name.substr(1) : name;
  // The lookup uses the name as passed in, before the leading underscore is dropped.
  int reserved = ReservedNameMap.IndexOfName(name);
  if (reserved >= 0) {
    std::string value = ReservedNameMap.ValueFromIndex(reserved);
    if (!value.empty()) result = value;
  }
  // An underscore is added only when missing, so "Project" becomes "Project_" and converting that
  // again changes nothing. The empty test also protects back() when the input was a single
  // underscore.
  if (result.empty() || result.back() != '_') result += '_';
  for (char& c : result)
    if (c == ' ' || c == '-') c = '_';
  return result;
}

void MakeSQLName(std::string& name) { name = ToSQLName(name); }

void MapName(std::string& name) {
  if (ConvertFieldNames) MakeSQLName(name);
}

void MapIndexName(const std::string& tableName, std::string& indexName) {
  // With conversion on and table "Log", "Owner_Idx" becomes "Log_Owner_Idx_" on Oracle, while
  // elsewhere "Log_Owner_Idx" becomes "Owner_Idx_". The size test keeps an index named exactly
  // "Log_" from being erased to nothing.
  MapName(indexName);
  if (tableName.empty() || indexName.empty()) return;
  if (ServerKind == skOracle) {
    if (PosText(tableName, indexName) == std::string::npos) indexName = tableName + "_" + indexName;
  } else if (StartsText(tableName + "_", indexName) && indexName.size() > tableName.size() + 1) {
    // An Oracle-form name read on another server: drop "<table>_".
    indexName.erase(0, tableName.size() + 1);
  }
}

void MapNameList(TStringList& list) {
  if (!ConvertFieldNames) return;
  for (int i = 0; i < list.Count(); ++i) list.SetStrings(i, ToSQLName(list[i]));
}

void MapListNames(TStringList& list, const std::string& separator) {
  if (!ConvertFieldNames) return;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& line = list[i];
    // Only the part before the first separator is converted: "Due Date=5 days" becomes
    // "Due_Date_=5 days". A line without the separator, or a call with an empty one, is converted
    // whole.
    size_t pos = separator.empty() ? std::string::npos : line.find(separator);
    if (pos == std::string::npos)
      list.SetStrings(i, ToSQLName(line));
    else
      list.SetStrings(i, ToSQLName(line.substr(0, pos)) + line.substr(pos));
  }
}

void MapNameValueList(TStringList& list) { MapListNames(list, "="); }

void AssignDatabaseName(TTable& table) {
  // The database is looked up through the default session, so a missing session is reported with
  // the table's name instead of dereferencing a null pointer.
  if (!DefaultSession)
    throw EDBEngineError(DBIERR_NOSUCHDB, "No database session is open: cannot give table '" + table.TableName() +
                                              "' the database '" + MainDatabaseName + "'");
  table.SetDatabase(&DefaultSession->DatabaseByName(MainDatabaseName));
}

void AssignDatabaseName(TQuery& query) {
  if (!DefaultSession)
    throw EDBEngineError(DBIERR_NOSUCHDB,
                         "No database session is open: cannot give a query the database '" + MainDatabaseName + "'");
  query.SetDatabase(&DefaultSession->DatabaseByName(MainDatabaseName));
}

// ---------------------------------------------------------------------------
// Start-up

std::string NumberedNames(const std::string& prefix, const std::string& separator, const std::string& suffix,
                          int count) {
  std::string result;
  // Numbering starts at 1 and the separator goes only between names: prefix "Table", a newline and
  // count 3 give Table1, Table2 and Table3 on separate lines. A count of 0 gives an empty string.
  for (int i = 1; i <= count; ++i) {
    if (i > 1) result += separator;
    result += prefix + std::to_string(i) + suffix;
  }
  return result;
}

void InitDictionaryLists() {
  // Returning early also keeps the upper-case names set by PrepareOracleNames from being rebuilt
  // by a later InitDataDictionary.
  if (FListsBuilt) return;
  DatabaseTables.Clear();
  for (const std::string* table : DatabaseTableVariables) DatabaseTables.Add(*table);
  LookupTables.Clear();
  for (const std::string* table : LookupTableVariables) LookupTables.Add(*table);
  UserTables.SetDelimited(NumberedNames("Table", "\n", "", UserTableCount), '\n');
  AllLookupTables = LookupTables;
  AllLookupTables.AddStrings(UserTables);
  AllLookupTables.Sort();
  FListsBuilt = true;
}

void InitDataDictionary() {
  // EnsureDataDictionary in the schema code calls this function while fldID still starts with an
  // underscore; the conversion in step 1 strips it, which marks the dictionary as initialised.
  InitDictionaryLists();

  // 1. The server form of every converted variable.
  for (const TNameEntry& entry : NameEntries)
    if (entry.Converted) MakeSQLName(*entry.Variable);

  // 2. The fields that may be placed on the work-request form.
  TStringList defaultFields;
  // Read after step 1 so that the layout lists carry the converted names.
  for (const std::string* field : DefaultLayoutVariables) defaultFields.Add(*field);
  TStringList choices = defaultFields;
  const struct {
    const std::string& Prefix;
    int Count;
  } customFields[] = {{CustomTextPrefix, 10}, {CustomNumberPrefix, 8}, {CustomDatePrefix, 4}, {CustomMarkerPrefix, 8}};
  // Adds 10 + 8 + 4 + 8 = 30 names behind the 15 default fields. The "_" suffix gives them the
  // same ending as the custom columns created by LogSchema.
  for (const auto& custom : customFields) {
    TStringList names;
    names.SetDelimited(NumberedNames(custom.Prefix, "\n", "_", custom.Count), '\n');
    choices.AddStrings(names);
  }
  LayoutChoicesText = choices.Text();
  LayoutChoices = LowerCaseList(choices);

  // 3. The default columns of the form.
  TStringList columns;
  int next = 0;
  // The position in next carries over between columns, so they take fields 0-3, 4-7, 8-11 and
  // 12-14. Each column ends up as one line of lower-case names joined by semicolons.
  for (int size : DefaultColumnSizes) {
    TStringList column;
    for (int i = 0; i < size; ++i) column.Add(LowerCase(defaultFields[next++]));
    columns.Add(column.Join(";"));
  }
  DefaultLayoutColumns = columns.Text();
  LayoutColumns = columns;

  // 4. Fields that name their partner.
  PairedFields.Clear();
  // Entered in both directions so that either effort field leads to the other.
  PairedFields.Add(fldEstEffort + "=" + fldActEffort);
  PairedFields.Add(fldActEffort + "=" + fldEstEffort);

  // 5. Fields whose lookup table is fixed.
  TStringList fixed = {fldOwner, fldCoOwner, fldClosedBy, fldAuthor, fldCustomer, fldStatus, fldTarget, fldPriority};
  FixedLookupFields = LowerCase(fixed.Join(";"));

  // 6. The fields on the form until the settings are read.
  LayoutFields = LowerCaseList(defaultFields);

  // 7. Person fields, record-set indexes and check boxes.
  UserNameFields = {fldUpdatedBy, fldDiscussBy, fldClosedBy,  fldDescAuthor,
                    fldResAuthor, fldFlagNames, fldFlaggedBy, fldCurrentUser};
  // The order matters: the entries run parallel to the record-set labels in DefaultTabText, from
  // the owner's requests to all requests.
  SetRecordSetIndexes({idxOwner, idxCoOwner, idxCloser, idxPriority, ""});
  // Eight markers plus the approved flag. They must be in place before RegisterTypeOverrides runs,
  // since it walks this list.
  CheckBoxFields.SetDelimited(NumberedNames(CustomMarkerPrefix, "\n", "_", 8), '\n');
  CheckBoxFields.Add(fldApproved);

  // 8.
  RegisterTypeOverrides();
}

void PrepareOracleNames() {
  if (ServerKind != skOracle) return;
  // Variables and lists are both upper-cased because the lists hold their own copies of the names.
  for (std::string* table : DatabaseTableVariables) *table = UpperCase(*table);
  UpperCaseList(DatabaseTables);
  UpperCaseList(AllLookupTables);
  AllLookupTables.Sort();
  UpperCaseList(LookupTables);
  UpperCaseList(UserTables);
  // Oracle index names are unique per schema: the work-request and change
  // indexes carry their table's name (only once, should this run again).
  for (std::string* index : {&idxOwner, &idxCoOwner, &idxCloser, &idxPriority}) PrefixIndexName(*index, tblLog);
  PrefixIndexName(idxChange, tblLogChg);
  PrefixIndexName(idxSavedAt, tblSavedForms);
  PrefixIndexName(idxMailState, tblOutbox);
}

void RegisterTypeOverrides() {
  TVeskTableDef& logDef = VeskTableTypes.GetTable(tblLog);
  // These overrides agree with the small-integer columns that the schema code creates for the same
  // fields.
  for (const std::string& field : CheckBoxFields) logDef.SetField(field, ftSmallint, 1);
  for (const std::string& table : LookupTables) VeskTableTypes.SetFieldType(table, fldInactive, ftSmallint, 1);
  VeskTableTypes.SetFieldType(tblLookups, fldInactive, ftSmallint, 1);
}

void ResetDataDictionary() {
  // The variables are restored before InitDictionaryLists copies them into the lists, and the
  // built flag is cleared so that it does run. MailInfo is left as it is.
  for (const TNameEntry& entry : NameEntries) *entry.Variable = entry.Initial;
  MainDatabaseName.clear();
  LookupDatabaseName.clear();
  UseSQLDatabase = false;
  FillReservedNameMap();
  FListsBuilt = false;
  InitDictionaryLists();
  for (TStringList* list :
       {&LayoutFields, &LayoutColumns, &LayoutChoices, &PairedFields, &UserNameFields, &CheckBoxFields})
    list->Clear();
  LayoutChoicesText.clear();
  DefaultLayoutColumns.clear();
  FixedLookupFields.clear();
  SetRecordSetIndexes({});
  SetRecordSets({}, {});
  VeskTableTypes.Clear();
}

// ---------------------------------------------------------------------------
// Tables and indexes

void DefineLogIndexes(TTable& table) {
  // Joins the current values of the name variables with semicolons, the form in which an index
  // definition lists its fields.
  auto fields = [](std::initializer_list<const std::string*> names) {
    std::string result;
    for (const std::string* name : names) {
      if (!result.empty()) result += ';';
      result += *name;
    }
    return result;
  };
  TIndexDefs& defs = table.IndexDefs();
  // Starting from an empty list lets the function be called again on the same table without
  // duplicating definitions.
  defs.clear();
  defs.push_back({"", fldID, ixPrimary | ixUnique});
  defs.push_back({idxCloser, fields({&fldClosedBy, &fldClosed, &fldPriority, &fldID}), ixCaseInsensitive});
  defs.push_back({idxCoOwner, fields({&fldCoOwner, &fldClosed, &fldPriority, &fldID}), 0});
  // With the person first and the closed flag second, one owner's open requests lie next to each
  // other, ordered by priority and then id.
  defs.push_back({idxOwner, fields({&fldOwner, &fldClosed, &fldPriority, &fldID}), ixCaseInsensitive});
  defs.push_back({idxPriority, fields({&fldClosed, &fldPriority, &fldID}), ixCaseInsensitive});
}

void SelectPrimaryIndex(TTable& table, bool primaryKey) {
  // For table "Log" the primary name is "LOG_PRIMARY". In both branches the index name is set only
  // when it would change.
  if (primaryKey) {
    std::string name = UpperCase(table.TableName()) + "_PRIMARY";
    if (!SameText(table.IndexName(), name)) table.SetIndexName(name);
  } else if (!table.IndexName().empty()) {
    table.SetIndexName("");
  }
}

void SelectAllIndex(TTable& table) {
  std::string name = AllIndexName(table);
  if (!SameText(table.IndexName(), name)) table.SetIndexName(name);
}

bool IsAllIndexSelected(const TTable& table) { return SameText(table.IndexName(), AllIndexName(table)); }

bool IsPeopleTable(const TDataSet& dataSet) {
  // The cast gives null for a data set that is not a TTable, and the result is then false.
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  return table && SameText(table->TableName(), tblPeople);
}

bool IsLogTable(const TDataSet& dataSet) {
  const auto* table = dynamic_cast<const TTable*>(&dataSet);
  return table && SameText(table->TableName(), tblLog);
}

// Last definition of the file: runs once everything above exists.
static TKestroDBUnit KestroDBUnit;
