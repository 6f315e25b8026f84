// Saved views of the filtered table: the view sections of a settings text,
// the field layout and the label helpers.
#include "data/DBIutils.h"
#include "data/FilterTable.h"

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"

#include <algorithm>
#include <cctype>
#include <string_view>

// All four hooks start empty and the loading code tests each one before calling it, so without
// InstallViewNameHooks a view loads with its names exactly as stored.
TFiltTableNameHook FiltTableNameHook;
TFiltIndexNameHook FiltIndexNameHook;
TFiltNamesHook FiltSortNamesHook;
TFiltNamesHook FiltListNamesHook;

void InstallViewNameHooks() {
  FiltTableNameHook = [](TFilterTable& table) { AssignDatabaseName(table); };
  FiltIndexNameHook = [](TFilterTable& table, std::string& indexName) { MapIndexName(table.TableName(), indexName); };
  FiltSortNamesHook = MapNameList;
  FiltListNamesHook = MapNameValueList;
  FilterFieldNameHook = MapName;
}

namespace {

// The value of a sort line of a field sorted from its highest value down.
const char* const DescendingWord = "Descending";

// The table name variables of the dictionary (they follow site renames and
// the server's spelling).
struct TNamedVariable {
  const char* Name;
  const std::string* Variable;
};
// Pairs the variable's own name as text with its address. IsViewTableName reads through the
// address, so it compares with the value the variable has at that moment.
#define KESTRO_VIEW_NAME(variable, initial, converted) {#variable, &variable},
const TNamedVariable DictionaryNames[] = {KESTRO_DICTIONARY_NAMES(KESTRO_VIEW_NAME)};
#undef KESTRO_VIEW_NAME

const char* const CrosstabTablePrefix = "Xtb";

// Raw byte fields count as blobs here, so ApplyFieldLayout hides them too when blobs are not
// allowed.
bool BlobLikeType(TFieldType type) { return type == ftBytes || type == ftVarBytes || IsBlobType(type); }

// The first match wins and -1 means not found. The comparison has to ignore case, because
// ApplyFieldLayout looks up lower-cased layout names with it.
int FindAttributes(const std::vector<TFieldAttributes>& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i].Name, name)) return int(i);
  return -1;
}

// Moves entry from to position to, as a field's SetIndex moves it.
void MoveAttributes(std::vector<TFieldAttributes>& list, int from, int to) {
  // The empty list must leave here, since the clamp below would otherwise get an upper bound of
  // -1.
  if (list.empty() || from < 0) return;
  // A position past the end means the last place, so callers may pass an index counted in a longer
  // list.
  to = std::clamp(to, 0, int(list.size()) - 1);
  if (from == to) return;
  TFieldAttributes item = std::move(list[size_t(from)]);
  list.erase(list.begin() + from);
  // After the erase, position to is still the final index: moving 0 to 2 in A, B, C, D leaves B,
  // C, D and then gives B, C, A, D.
  list.insert(list.begin() + to, std::move(item));
}

// The fields of the first index definition go first, in key order.
void PrimaryIndexFirst(TDataSet& dataSet, std::vector<TFieldAttributes>& list) {
  auto* table = dynamic_cast<TTable*>(&dataSet);
  if (!table) return;
  // The index definitions are fetched only for a closed table that exists in a connected database;
  // otherwise the list keeps its order.
  if (table->IndexDefs().empty() && !table->Active() && !table->TableName().empty() && table->Database() &&
      table->Database()->Connected() && table->Database()->TableExists(table->TableName()))
    table->UpdateIndexDefs();
  if (table->IndexDefs().empty()) return;
  int position = 0;
  // The position advances only for fields that are found, so a key field absent from the list
  // leaves no gap. With key C, A the list A, B, C, D becomes C, A, B, D.
  for (const std::string& name : table->IndexDefs().front().FieldList())
    if (int at = FindAttributes(list, name); at >= 0) MoveAttributes(list, at, position++);
}

std::vector<TFieldAttributes> AttributesOf(const TDataSet& dataSet) {
  // A filter table answers for itself because it may be closed and hold its attributes aside;
  // another data set is read from its present fields.
  if (auto* table = dynamic_cast<const TFilterTable*>(&dataSet)) return table->FieldAttributes();
  std::vector<TFieldAttributes> list;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    list.push_back({field.FieldName(), field.DataType(), field.DisplayLabel(), field.Visible(), field.Tag(),
                    field.DisplayWidth()});
  }
  return list;
}

// Labels, visibility, the not-offered bit, widths and order of the named
// fields, in list order.
void ApplyAttributes(TDataSet& dataSet, const std::vector<TFieldAttributes>& list) {
  // Counts only the fields that exist. As the positions rise from 0, placing a later field never
  // disturbs those already placed.
  int position = 0;
  for (const TFieldAttributes& item : list) {
    TField* field = dataSet.FindField(item.Name);
    if (!field) continue;
    field->SetDisplayLabel(item.Label);
    field->SetVisible(item.Visible);
    // Only the not-offered bit comes from the list; the other bits of the tag belong to the field
    // and stay.
    field->SetTag((field->Tag() & ~tgNotOffered) | (item.Tag & tgNotOffered));
    field->SetDisplayWidth(item.Width);
    field->SetIndex(position++);
  }
}

void SetAttributesOf(TDataSet& dataSet, const std::vector<TFieldAttributes>& list) {
  // This route lets a closed filter table keep the list for later, which ApplyAttributes cannot do
  // as it needs existing fields.
  if (auto* table = dynamic_cast<TFilterTable*>(&dataSet)) return table->SetFieldAttributes(list);
  ApplyAttributes(dataSet, list);
}

// A table the view names gives up its definitions when it is dropped, so no
// field of another table checks the rest of the view.
void ForgetDefinitions(TTable& table) {
  // With no field definitions KnowsFields is false for a closed table, so the sort, range and
  // condition checks are skipped instead of rejecting every name.
  table.SetFieldDefs({});
  table.IndexDefs().clear();
}

}   // namespace

// ---------------------------------------------------------------------------
// Unit routines

std::string FieldNameToLabel(const std::string& name) {
  // Drops one underscore at each end, then splits at underscores and blanks and capitalizes each
  // word: "_LAST_NAME_" becomes "Last Name". Repeated separators give empty words, which are
  // skipped.
  std::string text = name;
  if (!text.empty() && text.front() == '_') text.erase(0, 1);
  if (!text.empty() && text.back() == '_') text.pop_back();
  std::string result;
  size_t start = 0;
  // The last word sets end to the text size and start to one more, which ends the loop. A start
  // equal to the size is still valid for substr and gives an empty word.
  while (start <= text.size()) {
    size_t end = text.find_first_of("_ ", start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!word.empty()) {
      // The cast is needed because tolower and toupper are undefined for negative char values
      // other than EOF.
      for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
      word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
      if (!result.empty()) result += ' ';
      result += word;
    }
    start = end + 1;
  }
  // Compared after the casing, so "DESC" and "_desc" both match, but only when the word is the
  // whole label: "Item_Desc" stays "Item Desc".
  if (result == "Desc") return "Description";
  if (result == "Mi") return "MI";
  return result;
}

// Starts from the present display label, not the field name, so a label already set is only
// recased and split.
std::string DefaultFieldLabel(const TField& field) { return FieldNameToLabel(field.DisplayLabel()); }

void ApplyFieldLabels(TDataSet& dataSet) {
  // The controls must be enabled again on both ways out, hence the catch block that rethrows and
  // the call after it.
  dataSet.DisableControls();
  try {
    std::vector<TFieldAttributes> list = AttributesOf(dataSet);
    for (TFieldAttributes& item : list) item.Label = FieldNameToLabel(item.Label);
    SetAttributesOf(dataSet, list);
  } catch (...) {
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
}

void CopyFieldLayout(TDataSet& target, TDataSet& source, bool withPosition) {
  // Works on a copy of the target's list and writes it back once at the end. Fields found only in
  // the source are skipped; fields found only in the target keep their attributes.
  std::vector<TFieldAttributes> list = AttributesOf(target);
  const std::vector<TFieldAttributes> from = AttributesOf(source);
  for (const TFieldAttributes& item : from) {
    const int at = FindAttributes(list, item.Name);
    if (at < 0) continue;
    TFieldAttributes& to = list[size_t(at)];
    to.Label = item.Label;
    if (!withPosition) continue;
    to.Visible = item.Visible;
    to.Width = item.Width;
  }
  // Positions are indexes in the source's list, clamped to the target's length. Source A, X, B and
  // target B, C, A give A, C, B: A moves to 0, X is skipped, and B moves from 1 to 2.
  if (withPosition) {
    // Each shared field takes the source's position, in the source's order.
    for (size_t i = 0; i < from.size(); ++i)
      if (int at = FindAttributes(list, from[i].Name); at >= 0) MoveAttributes(list, at, int(i));
  }
  SetAttributesOf(target, list);
}

// Decides which table names a settings text may bring in; ReadViewTable leaves the view without a
// table when this is false.
bool IsViewTableName(const std::string& tableName) {
  if (tableName.empty()) return false;
  if (StartsText(CrosstabTablePrefix, tableName)) {
    // The prefix is three characters long. A name with it is decided here alone: "Xtb_12" passes,
    // while "Xtb" and "Xtb-1" fail without a look at the lists below.
    const std::string rest = tableName.substr(3);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  }
  // Only variables whose own name begins with "tbl" count as tables; the name passed in is
  // compared with their value.
  for (const TNamedVariable& entry : DictionaryNames)
    if (std::string_view(entry.Name).starts_with("tbl") && SameText(*entry.Variable, tableName)) return true;
  for (const std::string& table : UserTables)
    if (SameText(table, tableName)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Field attributes

std::vector<TFieldAttributes> TFilterTable::FieldAttributes() const {
  // There are three sources in order of preference: the live fields of an open table, the
  // attributes kept while closed, and finally the definitions.
  std::vector<TFieldAttributes> list;
  if (Active()) {
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& field = Fields(i);
      list.push_back({field.FieldName(), field.DataType(), field.DisplayLabel(), field.Visible(),
                      field.Tag() & tgNotOffered, field.DisplayWidth()});
    }
    return list;
  }
  // The kept list counts only for the table it was set for; after a change of table name the
  // definitions are used instead.
  if (FHasKeptAttributes && SameText(FKeptAttributesTable, TableName())) return FKeptAttributes;
  // From the definitions, as the fields of the next open will be made; the
  // calculated fields stay while closed.
  for (const TFieldDef& def : FieldDefs()) list.push_back({def.Name, def.DataType, def.Name, true, 0, 0});
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    // A field already listed from its definition is not added a second time.
    if (FindAttributes(list, field.FieldName()) >= 0) continue;
    list.push_back({field.FieldName(), field.DataType(), field.DisplayLabel(), field.Visible(),
                    field.Tag() & tgNotOffered, field.DisplayWidth()});
  }
  return list;
}

void TFilterTable::SetFieldAttributes(const std::vector<TFieldAttributes>& attributes) {
  // A closed table has no complete set of fields to change, so the whole list is kept with the
  // table name, and FieldAttributes returns it while the name stays the same.
  if (!Active()) {
    FKeptAttributes = attributes;
    FKeptAttributesTable = TableName();
    FHasKeptAttributes = true;
    return;
  }
  ApplyAttributes(*this, attributes);
}

// ---------------------------------------------------------------------------
// Sections

void TFilterTable::SetSectionNames(const std::string& prefix) {
  // The prefix "Main" gives "Main:Table", and an empty prefix gives plain "Table". The names are
  // members, so each entry point that takes a prefix sets them again before it touches a section.
  const std::string lead = prefix.empty() ? std::string() : prefix + ":";
  FTableSection = lead + "Table";
  FFieldsSection = lead + "Fields";
  FSortsSection = lead + "Sorts";
  FRangeSection = lead + "Range";
}

void TFilterTable::ViewWarning(const std::string& text) {
  FViewWarnings.Add(text);
  WriteTrace("View", text);
}

// def is written only when the result is true. An open table is searched by its fields, a closed
// one by its definitions first.
bool TFilterTable::FindFieldDef(const std::string& name, TFieldDef& def) const {
  if (Active()) {
    const TField* field = FindField(name);
    if (field) def = field->Def();
    return field != nullptr;
  }
  for (const TFieldDef& item : FieldDefs())
    if (SameText(item.Name, name)) {
      def = item;
      return true;
    }
  if (const TField* field = FindField(name)) {   // a calculated field
    def = field->Def();
    return true;
  }
  return false;
}

// Whether the names of the table's fields are known to check a view with.
namespace {
// When this is false the callers let names pass unchecked; a table that merely could not be read
// must not cost the view its sorts and ranges.
bool KnowsFields(const TFilterTable& table) {
  return table.Active() ? table.FieldCount() > 0 : !table.FieldDefs().empty();
}
}   // namespace

bool TFilterTable::ReadDefinitions() {
  if (!Database() || !Database()->Connected()) {
    // Definitions left from an earlier table or connection would check the view against the wrong
    // fields.
    ForgetDefinitions(*this);
    return false;
  }
  UpdateFieldDefs();
  UpdateIndexDefs();
  return true;
}

// ---------------------------------------------------------------------------
// Saving

void TFilterTable::SaveToIni(TIniMemo* memo, const std::string& prefix) {
  if (!memo) throw EFilterTableError("Null ini file pointer.");
  // Taken before the try block because the error message below needs it too.
  const std::string databaseName = Database() ? Database()->DatabaseName() : std::string();
  try {
    SetSectionNames(prefix);
    TIniUpdate update(*memo);
    // Erasing first removes keys of an earlier save, such as a third title line when only two
    // remain. The field, sort and range sections are erased even when their part is excluded, so
    // they then end up empty.
    memo->EraseSection(FTableSection);
    memo->WriteString(FTableSection, "TableName", TableName());
    memo->WriteString(FTableSection, "DatabaseName", databaseName);
    memo->WriteInteger(FTableSection, "TableType", FTableType);
    // Only one of the two keys is written; ReadViewTable looks for IndexName first and reads
    // IndexFieldNames only without it.
    if (!IndexName().empty())
      memo->WriteString(FTableSection, "IndexName", IndexName());
    else
      memo->WriteString(FTableSection, "IndexFieldNames", IndexFieldNames());
    memo->WriteBool(FTableSection, "SortOrFilter", FSortOrFilter);

    memo->EraseSection(FFieldsSection);
    if (!(FIniOptions & excludeFields))
      for (const TFieldAttributes& item : FieldAttributes()) {
        // Code 1 is shown, 2 is hidden and not offered, 0 is hidden. A visible field of a type
        // that cannot be displayed is saved as 2 or 0. The value is code and label, such as
        // "1=Last Name".
        const char* code = item.Visible && IsDisplayableType(item.DataType) ? "1"
                           : (item.Tag & tgNotOffered)                      ? "2"
                                                                            : "0";
        memo->WriteString(FFieldsSection, item.Name, std::string(code) + "=" + item.Label);
      }

    if (!(FIniOptions & excludeFilters)) FFilterList.SaveToIni(*memo, prefix);

    memo->EraseSection(FSortsSection);
    if (!(FIniOptions & excludeSorts))
      for (const std::string& sort : FSorts)
        memo->WriteString(FSortsSection, TrimBlanks(sort), SortDescending(sort) ? DescendingWord : std::string());

    memo->EraseSection(FRangeSection);
    if (!(FIniOptions & excludeRanges)) {
      // The callback may edit the lines for saving, so it gets a copy and the table's own range
      // lines stay as they are.
      TStringList lines = FRangeLines;
      BeforeIniSaveRange(*this, lines);
      memo->WriteBool(FTableSection, "Range", FRangeActive);
      for (const std::string& line : lines) {
        // Only the first equals sign separates the key: "Price=10=20" is saved under Price with
        // the value "10=20". A line without one is all key, with an empty value.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        if (key.empty()) continue;
        memo->WriteString(FRangeSection, key, equals == std::string::npos ? std::string() : line.substr(equals + 1));
      }
    }

    if (!(FIniOptions & excludeTitle)) {
      memo->WriteInteger(FTableSection, "TitleLines", FTitleLines.Count());
      for (int i = 0; i < FTitleLines.Count(); ++i)
        memo->WriteString(FTableSection, "TitleLine." + std::to_string(i), FTitleLines[i]);
    }
    // Reached only when every part was written; an exception above skips it and leaves as an
    // EFilterTableError carrying the first message.
    update.Done();
  } catch (const std::exception& e) {
    throw EFilterTableError("Unable to save table: " + databaseName + TableName() + "\rFile: " + memo->FileName(),
                            e.what());
  }
}

void TFilterTable::EraseFromIni(TIniMemo* memo, const std::string& prefix) {
  if (!memo) throw EFilterTableError("Null ini file pointer.");
  SetSectionNames(prefix);
  TIniUpdate update(*memo);
  FFilterList.EraseFromIni(*memo, prefix);
  // The filter list has just erased its own part; these are the four sections whose names
  // SetSectionNames built.
  for (const std::string* section : {&FTableSection, &FFieldsSection, &FSortsSection, &FRangeSection})
    memo->EraseSection(*section);
  update.Done();
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// The outermost load of a view starts a new list of warnings.
class TViewLoad {
 public:
  // LoadFromIni calls LoadViewSettings and LoadFieldLayout, which open a TViewLoad of their own.
  // Only depth 0 clears, so the warnings of ReadViewTable survive the nested calls. The destructor
  // restores the depth after an exception as well.
  TViewLoad(int& depth, TStringList& warnings) : FDepth(depth) {
    if (FDepth++ == 0) warnings.Clear();
  }
  ~TViewLoad() { --FDepth; }
  TViewLoad(const TViewLoad&) = delete;
  TViewLoad& operator=(const TViewLoad&) = delete;

 private:
  int& FDepth;
};

}   // namespace

bool TFilterTable::LoadFromIni(TIniMemo* memo, const std::string& prefix, TDataSet* labelSource, int mode) {
  // Read with a test for null, since the null pointer error is raised inside the try block and its
  // handler uses this name.
  const std::string fileName = memo ? memo->FileName() : std::string();
  TViewLoad load(FViewLoadDepth, FViewWarnings);
  bool usable = false;
  try {
    if (!memo) throw EFilterTableError("Null ini file pointer.");
    SetSectionNames(prefix);
    Close();
    // Without this, reloading a view of the same table would find the attributes kept from the
    // view before.
    FHasKeptAttributes = false;
    FKeptAttributes.clear();
    FHasLayout = false;
    FLayout.clear();
    // Must come before the settings: it reads the definitions that sorts, ranges and conditions
    // are checked against.
    usable = ReadViewTable(*memo);
    // LoadViewSettings skips the parts excluded by FIniOptions, so the old view's values are
    // cleared here first.
    SetSortOrFilter(false);
    SetRangeActive(false);
    SetRangeLines(nullptr);
    ClearSorts();
    FFilterList.Clear();
    LoadViewSettings(memo, prefix);
    if (usable) {
      // Mode 3 opens the table first, so the layout goes to live fields; in other modes it is kept
      // for the closed table. Mode 2 loads no layout. The label source comes last and replaces
      // only labels.
      if (mode == 3) Open();
      if (mode != 2) LoadFieldLayout(memo, prefix, this);
      if (labelSource) CopyFieldLayout(*this, *labelSource, false);
    }
  } catch (const std::exception& e) {
    throw EFilterTableError("Unable to read table information: \rFile: " + fileName, e.what());
  }
  return usable;
}

// The table, database, type and index of the view: only what the program
// knows is taken. True when the view's table can be opened.
bool TFilterTable::ReadViewTable(TIniMemo& memo) {
  std::string tableName = memo.ReadString(FTableSection, "TableName", std::string());
  // Oracle stores unquoted names in upper case.
  if (ServerKind == skOracle) tableName = UpperCase(tableName);
  SetTableName(tableName);

  // The program's own databases, by alias: never a folder the view names.
  std::string databaseName = memo.ReadString(FTableSection, "DatabaseName", std::string());
  const std::string current = Database() ? Database()->DatabaseName() : std::string();
  auto own = [&](const std::string& name) {
    return !name.empty() &&
           (SameText(name, MainDatabaseName) || SameText(name, LookupDatabaseName) || SameText(name, current));
  };
  // An unknown name is replaced with a warning, a missing one silently.
  if (!own(databaseName)) {
    if (!databaseName.empty())
      ViewWarning("Database '" + databaseName + "' is not one of the program's databases: the main database is used");
    databaseName = MainDatabaseName;
  }
  // The table's own session is searched first, then the default session. When neither knows the
  // database, the table keeps the one it has.
  if (!databaseName.empty() && !SameText(databaseName, current)) {
    TSession* session = Database() ? &Database()->Session() : DefaultSession;
    TDatabase* database = session ? session->FindDatabase(databaseName) : nullptr;
    if (!database && DefaultSession && DefaultSession != session) database = DefaultSession->FindDatabase(databaseName);
    if (database) SetDatabase(database);
  }

  // The present type is the default, so a view without this key changes nothing and gives no
  // warning.
  const int tableType = memo.ReadInteger(FTableSection, "TableType", FTableType);
  if (tableType >= 0 && tableType <= 3)
    FTableType = tableType;
  else
    ViewWarning("Table type " + std::to_string(tableType) + " is unknown: the type stays " +
                std::to_string(FTableType));
  // Runs before the name is checked, so that IsViewTableName sees the converted name.
  if (FiltTableNameHook) FiltTableNameHook(*this);

  bool usable = true;
  bool checked = false;   // the definitions were read to check the view with
  if (TableName().empty()) {
    ViewWarning("The view names no table");
    usable = false;
  } else if (!IsViewTableName(TableName())) {
    ViewWarning("Table '" + TableName() + "' is not a table of this program: the view has no table");
    usable = false;
  } else if (Database() && Database()->Connected() && !Database()->TableExists(TableName())) {
    ViewWarning("Table '" + TableName() + "' does not exist: the view has no table");
    usable = false;
  }
  if (usable) {
    checked = ReadDefinitions();
  } else {
    SetTableName(std::string());
    ForgetDefinitions(*this);
  }

  std::string indexName = memo.ReadString(FTableSection, "IndexName", std::string());
  if (!indexName.empty() && FiltIndexNameHook) FiltIndexNameHook(*this, indexName);
  if (!indexName.empty()) {
    // The index is checked only when definitions were read; without a connection the name is taken
    // as it stands. An unknown index becomes an empty name.
    if (checked && std::none_of(IndexDefs().begin(), IndexDefs().end(),
                                [&](const TIndexDef& def) { return SameText(def.Name, indexName); })) {
      ViewWarning("Index '" + indexName + "' no longer exists: the primary index is used");
      indexName.clear();
    }
    SetIndexName(usable ? indexName : std::string());
    return usable;
  }
  std::string fieldNames = memo.ReadString(FTableSection, "IndexFieldNames", std::string());
  if (!fieldNames.empty() && checked) {
    TFieldDef def;
    // One missing field drops the whole list, since the remaining fields would describe a
    // different order.
    for (const std::string& name : SplitFieldNames(fieldNames))
      if (!FindFieldDef(name, def)) {
        ViewWarning("Index field '" + name + "' does not exist: the primary index is used");
        fieldNames.clear();
        break;
      }
  }
  // Clears an index name left from the previous view before the field names are set.
  SetIndexName(std::string());
  if (usable && !fieldNames.empty()) SetIndexFieldNames(fieldNames);
  return usable;
}

void TFilterTable::CheckSortNames(TStringList& sorts) {
  if (!KnowsFields(*this)) return;
  TFieldDef def;
  // Runs backwards so that a deletion does not shift the lines still to be visited; the warnings
  // therefore come in reverse order.
  for (int i = sorts.Count() - 1; i >= 0; --i)
    if (!FindFieldDef(TrimBlanks(sorts[i]), def)) {
      ViewWarning("Sort field '" + sorts[i] + "' does not exist: the sort is dropped");
      sorts.Delete(i);
    }
}

// A range line is the field name, start and end: "Price=10=20" has the bounds "10" and "20", while
// "Price=5" uses "5" for both. Lines without a name go even when the fields are unknown.
void TFilterTable::CheckRangeLines(TStringList& lines) {
  const bool known = KnowsFields(*this);
  for (int i = lines.Count() - 1; i >= 0; --i) {
    const std::string line = lines[i];
    const size_t first = line.find('=');
    const std::string name = TrimBlanks(line.substr(0, first));
    if (name.empty()) {
      lines.Delete(i);
      continue;
    }
    if (!known) continue;
    TFieldDef def;
    if (!FindFieldDef(name, def)) {
      ViewWarning("Range field '" + name + "' does not exist: the range line is dropped");
      lines.Delete(i);
      continue;
    }
    const std::string rest = first == std::string::npos ? std::string() : line.substr(first + 1);
    const size_t second = rest.find('=');
    const std::string startText = second == std::string::npos ? rest : rest.substr(0, second);
    const std::string endText = second == std::string::npos ? rest : rest.substr(second + 1);
    def.Size = 0;
    // The converted values are thrown away; only whether the conversion raises an exception
    // matters.
    try {
      TField::ConvertValue(def, TValue(startText));
      TField::ConvertValue(def, TValue(endText));
    } catch (const std::exception&) {
      ViewWarning("Range line '" + line + "' does not fit field '" + name + "': the range line is dropped");
      lines.Delete(i);
    }
  }
}

void TFilterTable::LoadViewSettings(TIniMemo* memo, const std::string& prefix) {
  if (!memo) throw EFilterTableError("Null ini file pointer.");
  TViewLoad load(FViewLoadDepth, FViewWarnings);
  SetSectionNames(prefix);

  if (!(FIniOptions & excludeFilters)) {
    const int before = FFilterList.Count();
    // A malformed condition is left out with a warning; the others stand.
    TStringList malformed;
    FFilterList.LoadFromIni(*memo, prefix, &malformed);
    for (int i = 0; i < malformed.Count(); ++i) ViewWarning(malformed[i]);
    if (KnowsFields(*this)) {
      TFieldDef def;
      // Starts at the first condition added by this call. A condition on an unknown field stays in
      // the list and only causes a warning.
      for (int i = before; i < FFilterList.Count(); ++i)
        if (!FindFieldDef(FFilterList.Items(i).FieldName(), def))
          ViewWarning("The condition on field '" + FFilterList.Items(i).FieldName() +
                      "' is ignored: the table has no such field");
    }
    if (Active()) BindConditions();
  }

  if (!(FIniOptions & excludeSorts)) {
    TStringList sorts;
    memo->ReadSection(FSortsSection, sorts);
    // The directions by line: the name hook converts the names in place.
    std::vector<bool> descending;
    // The directions must be read before the hook runs, because the keys in the section still have
    // the unconverted names.
    for (const std::string& name : sorts)
      descending.push_back(SameText(TrimBlanks(memo->ReadString(FSortsSection, name, std::string())), DescendingWord));
    if (FiltSortNamesHook) FiltSortNamesHook(sorts);
    ClearSorts();
    // Directions belong to names by position, so they are matched before CheckSortNames deletes
    // lines and shifts the rest.
    for (int i = 0; i < sorts.Count() && i < int(descending.size()); ++i)
      if (descending[size_t(i)]) FDescendingSorts.Add(TrimBlanks(sorts[i]));
    CheckSortNames(sorts);
    FSorts.AddStrings(sorts);
    DropStaleSortDirections();
  }

  if (!(FIniOptions & excludeRanges)) {
    TStringList lines;
    memo->ReadSectionValues(FRangeSection, lines);
    if (FiltListNamesHook) FiltListNamesHook(lines);
    BeforeIniOpenRange(*this, lines);
    // The check comes after the name hook and the callback, so it judges the lines that will
    // really be used.
    CheckRangeLines(lines);
    SetRangeLines(&lines);
    SetRangeActive(memo->ReadBool(FTableSection, "Range", false));
  }

  if (!(FIniOptions & excludeTitle)) {
    FTitleLines.Clear();
    // A title line is a key of the section: a count beyond them reads nothing more.
    TStringList keys;
    memo->ReadSection(FTableSection, keys);
    // A negative count runs the loop zero times.
    const int count = std::min(memo->ReadInteger(FTableSection, "TitleLines", 0), keys.Count());
    for (int i = 0; i < count; ++i) {
      const std::string line = memo->ReadString(FTableSection, "TitleLine." + std::to_string(i), std::string());
      if (!line.empty()) FTitleLines.Add(line);
    }
  }

  const bool sortOrFilter = memo->ReadBool(FTableSection, "SortOrFilter", false);
  // The flag is dropped when neither a sort nor a condition was left to apply.
  SetSortOrFilter(sortOrFilter && (FSorts.Count() > 0 || FFilterList.Count() > 0));
}

// ---------------------------------------------------------------------------
// Field layout

void TFilterTable::LoadFieldLayout(TIniMemo* memo, const std::string& prefix, TDataSet* target) {
  if (!memo) throw EFilterTableError("Null ini file pointer.");
  TViewLoad load(FViewLoadDepth, FViewWarnings);
  // The target may be another data set, but the layout entries and warnings are still kept in this
  // table.
  TDataSet& dataSet = target ? *target : *this;
  FLayout.clear();
  FHasLayout = true;
  SetSectionNames(prefix);

  TStringList lines;
  memo->ReadSectionValues(FFieldsSection, lines);
  if (FiltListNamesHook) FiltListNamesHook(lines);

  if (auto* table = dynamic_cast<TTable*>(&dataSet);
      table && !table->Active() && table->FieldDefs().empty() && !table->TableName().empty() && table->Database() &&
      table->Database()->Connected() && table->Database()->TableExists(table->TableName()))
    table->UpdateFieldDefs();

  std::vector<TFieldAttributes> list = AttributesOf(dataSet);
  for (size_t i = 0; i < list.size(); ++i) {
    const TFieldType type = list[i].DataType;
    // Without saved lines every displayable field is shown. Otherwise fields start hidden, except
    // a leading integer field and auto-increment fields, and the lines below then decide for the
    // fields they name.
    list[i].Visible = lines.Empty() ? IsDisplayableType(type) : (i == 0 && type == ftInteger) || type == ftAutoInc;
  }

  bool missing = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = TrimBlanks(lines.Names(i));
    const std::string value = lines.ValueFromIndex(i);
    const size_t equals = value.find('=');
    const std::string code = TrimBlanks(value.substr(0, equals));
    const std::string label = equals == std::string::npos ? std::string() : value.substr(equals + 1);
    // Recorded in lower case, as ApplyFieldLayout compares it, and before the lookup, so fields
    // missing now are recorded too.
    FLayout.push_back({LowerCase(name), code == "1"});
    int at = FindAttributes(list, name);
    if (at < 0) {
      ViewWarning("Field '" + name + "' of the view's layout does not exist: it is left out");
      missing = true;
      continue;
    }
    MoveAttributes(list, at, i);
    at = std::min(i, int(list.size()) - 1);
    TFieldAttributes& item = list[size_t(at)];
    if (!label.empty()) item.Label = label;
    item.Tag &= ~tgNotOffered;
    item.Visible = code == "1";
    if (code == "2") item.Tag |= tgNotOffered;
  }
  // One missing field sends all labels through FieldNameToLabel, including those just read from
  // the view.
  if (missing)
    for (TFieldAttributes& item : list) item.Label = FieldNameToLabel(item.Label);
  // Done last, so the key fields lead whatever order the view gave.
  PrimaryIndexFirst(dataSet, list);
  SetAttributesOf(dataSet, list);
}

void TFilterTable::ApplyFieldLayout(bool allowBlobs) {
  if (!FHasLayout) return;
  std::vector<TFieldAttributes> list = FieldAttributes();
  for (TFieldAttributes& item : list) {
    const std::string name = LowerCase(item.Name);
    const auto entry =
        std::find_if(FLayout.begin(), FLayout.end(), [&](const TLayoutEntry& e) { return e.Name == name; });
    // A field needs a layout entry with code 1 to be shown; one the layout does not mention is
    // hidden.
    item.Visible = entry != FLayout.end() && entry->Shown && (allowBlobs || !BlobLikeType(item.DataType));
  }
  // Entries without a matching field are skipped but still count in the position, as they do in
  // LoadFieldLayout.
  for (size_t i = 0; i < FLayout.size(); ++i)
    if (int at = FindAttributes(list, FLayout[i].Name); at >= 0) MoveAttributes(list, at, int(i));
  PrimaryIndexFirst(*this, list);
  SetFieldAttributes(list);
}
