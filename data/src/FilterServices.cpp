// The services of the filtered table beside scanning and navigating: the
// changes other users made, the pre-edit values of the Changed tests, titles
// and the view-changed flags. Applying changes to the result list is with
// the scan (FilterTable.cpp).
#include "data/FilterTable.h"

#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"

#include <algorithm>
#include <unordered_set>

// ---------------------------------------------------------------------------
// Changes by other users

// Where the changes are: the change table's database, its stored name, its
// first field (the changed record's id) and the change-number field. False
// without a change table; a change field the table lacks is an error.
bool TFilterTable::ChangeSource(TDatabase*& database, std::string& table, std::string& idField,
                                std::string& changeField) const {
  if (!FChangeTable || FChangeFieldName.empty()) return false;
  database = FChangeTable->Database() ? FChangeTable->Database() : Database();
  if (!database) return false;
  table = database->StoredTableName(FChangeTable->TableName());
  const TFieldDefs defs = database->ReadFieldDefs(table);
  changeField.clear();
  for (const auto& def : defs)
    if (SameText(def.Name, FChangeFieldName)) changeField = def.Name;
  if (changeField.empty())
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + FChangeFieldName + "' not found in table '" + table + "'");
  idField = defs.empty() ? std::string() : defs.front().Name;
  return true;
}

// The highest change number, and the numbers missing just below it: changes
// that may still commit.
int64_t TFilterTable::ReadHighestChange() {
  TDatabase* database = nullptr;
  std::string table, idField, changeField;
  if (!ChangeSource(database, table, idField, changeField)) return 0;
  const std::string sql = "SELECT MAX(" + QuoteIdent(changeField) + ") FROM " + QuoteIdent(table);
  WriteTrace("Change Query", sql);
  const int64_t highest = database->QueryValue(sql).AsInteger();
  WriteTrace("Change Query", "Last Change=" + std::to_string(highest));
  FChangeGaps.clear();
  if (highest <= 0) return highest;
  const int64_t from = std::max<int64_t>(highest - ChangeGapLimit, 0);
  TQuery query(database);
  query.SetSQL("SELECT " + QuoteIdent(changeField) + " FROM " + QuoteIdent(table) + " WHERE " +
               QuoteIdent(changeField) + " > :n ORDER BY " + QuoteIdent(changeField));
  query.ParamByName("n").Value = TValue(from);
  query.Open();
  int64_t previous = from;
  for (; !query.Eof(); query.Next()) {
    const int64_t number = query.Fields(0).AsInteger();
    NoteChangeGaps(previous, number);
    previous = std::max(previous, number);
  }
  query.Close();
  return highest;
}

// The numbers between two changes read one after the other, newest kept
// when there are too many.
void TFilterTable::NoteChangeGaps(int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);   // change numbers start at 1
  if (to - from <= 1) return;
  const TDateTime now = ShutdownNow();
  for (int64_t number = std::max(from + 1, to - ChangeGapLimit); number < to; ++number)
    FChangeGaps.emplace(number, now);
  while (int(FChangeGaps.size()) > ChangeGapLimit) FChangeGaps.erase(FChangeGaps.begin());
}

std::vector<int64_t> TFilterTable::ChangeGaps() const {
  std::vector<int64_t> numbers;
  for (const auto& gap : FChangeGaps) numbers.push_back(gap.first);
  return numbers;
}

void TFilterTable::GetChangedIDs(std::vector<int64_t>& ids, int64_t& changeNumber) {
  if (FScanDepth > 0 || !Active() || !FChangeTable) return;
  if (changeNumber == 0) {
    // An empty change table: every change to come is new (-1), so the first
    // one is not taken for the starting point.
    const int64_t highest = ReadHighestChange();
    changeNumber = highest > 0 ? highest : -1;
    return;
  }
  TDatabase* database = nullptr;
  std::string table, idField, changeField;
  if (!ChangeSource(database, table, idField, changeField)) return;
  // Gaps awaited too long were changes that never committed.
  const TDateTime now = ShutdownNow();
  for (auto it = FChangeGaps.begin(); it != FChangeGaps.end();)
    it = now - it->second >= ChangeGapDays || now < it->second ? FChangeGaps.erase(it) : std::next(it);
  // Two searches of the change numbers' index, neither sorting what it
  // finds: the gaps still awaited (all below the last number seen), then
  // the numbers after it in order.
  const std::string change = QuoteIdent(changeField);
  const std::string select = "SELECT " + QuoteIdent(idField) + ", " + change + " FROM " + QuoteIdent(table) + " WHERE ";
  std::unordered_set<int64_t> listed(ids.begin(), ids.end());
  int64_t highest = changeNumber;
  auto take = [&](TQuery& query) {
    for (; !query.Eof(); query.Next()) {
      const int64_t id = query.Fields(0).AsInteger();
      const int64_t number = query.Fields(1).AsInteger();
      FChangeGaps.erase(number);
      if (number > highest) {
        NoteChangeGaps(highest, number);
        highest = number;
      }
      if (listed.insert(id).second) ids.push_back(id);
    }
  };
  TQuery query(database);
  if (!FChangeGaps.empty()) {
    std::string sql = select + change + " IN (";
    for (size_t i = 0; i < FChangeGaps.size(); ++i) sql += (i ? ", :g" : ":g") + std::to_string(i + 1);
    sql += ")";
    WriteTrace("Change Query", sql);
    query.SetSQL(sql);
    int gapIndex = 0;
    for (const auto& gap : FChangeGaps) query.ParamByName("g" + std::to_string(++gapIndex)).Value = TValue(gap.first);
    query.Open();
    take(query);
    query.Close();
  }
  const std::string sql = select + change + " > :n ORDER BY " + change;
  WriteTrace("Change Query", sql);
  query.SetSQL(sql);
  query.ParamByName("n").Value = TValue(changeNumber);
  query.Open();
  take(query);
  query.Close();
  changeNumber = highest;
  WriteTrace("Change Query", "Last Change=" + std::to_string(changeNumber));
}

// ---------------------------------------------------------------------------
// Copies of another table's definition

void TFilterTable::CreateFieldsOf(TTable& table) {
  if (table.FieldDefs().empty() && !table.Active()) table.UpdateFieldDefs();
  SetFieldDefs(table.FieldDefs());
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    if (field.Calculated() && !FindField(field.FieldName())) AddCalcField(field.Def());
  }
}

void TFilterTable::AssignTable(TDataSet& source) {
  Close();
  SetRangeActive(false);
  SetRangeLines(nullptr);
  auto* table = dynamic_cast<TTable*>(&source);
  auto* filtered = dynamic_cast<TFilterTable*>(&source);
  if (table) {
    SetDatabase(table->Database());
    SetTableName(table->TableName());
    if (table->MasterSource()) SetMasterSource(table->MasterSource(), table->MasterFields());
  }
  SetExclusive(false);
  SetReadOnly(true);
  if (filtered) {
    FTableType = filtered->FTableType;
    FSorts = filtered->FSorts;
    FDescendingSorts = filtered->FDescendingSorts;
    SetSortOrFilter(false);
    FTranslations = filtered->FTranslations;
  }
  if (table) {
    if (!table->IndexName().empty() || table->IndexFieldNames().empty())
      SetIndexName(table->IndexName());
    else
      SetIndexFieldNames(table->IndexFieldNames());
    CreateFieldsOf(*table);
  }
  // The display attributes of the source's fields, for the next open.
  std::vector<TFieldAttributes> attributes;
  if (filtered) {
    attributes = filtered->FieldAttributes();
  } else {
    for (int i = 0; i < source.FieldCount(); ++i) {
      const TField& field = source.Fields(i);
      attributes.push_back({field.FieldName(), field.DataType(), field.DisplayLabel(), field.Visible(), field.Tag(),
                            field.DisplayWidth()});
    }
  }
  if (!attributes.empty()) SetFieldAttributes(attributes);
  if (filtered) {
    FFilterList.AssignList(filtered->FFilterList);
    SetRangeLines(&filtered->RangeLines());
    FRangeActive = filtered->FRangeActive;
    FSortOrFilter = filtered->FSortOrFilter;
    FTitleLines = filtered->FTitleLines;
  }
  // The copy shows the same lookup table's rows; a copy of any other table
  // names no lookup table, whatever this one showed before.
  FTableCacheName = filtered ? filtered->FTableCacheName : std::string();
}

// ---------------------------------------------------------------------------
// Lookup-table link

void TFilterTable::SetTableCacheName(const std::string& name) { FTableCacheName = LowerCase(name); }

bool TFilterTable::SharesLookupTable() const {
  return !FTableCacheName.empty() && !SameText(FTableCacheName, TableName());
}

// ---------------------------------------------------------------------------
// Translations

void TFilterTable::ApplyTranslations() {
  if (!Active()) return;
  for (int i = 0; i < FTranslations.Count(); ++i) {
    TField* field = FindField(TrimBlanks(FTranslations.Names(i)));
    if (!field) continue;
    // The texts of the codes 0, 1, 2, ...
    std::vector<std::string> texts;
    std::string text;
    const std::string value = FTranslations.ValueFromIndex(i);
    for (size_t at = 0; at <= value.size(); ++at) {
      if (at == value.size() || value[at] == '\r' || value[at] == '\n') {
        if (at < value.size() && value[at] == '\r' && at + 1 < value.size() && value[at + 1] == '\n') ++at;
        texts.push_back(text);
        text.clear();
      } else {
        text += value[at];
      }
    }
    field->SetAlignment(taLeftJustify);
    field->OnGetText = [texts = std::move(texts)](TField& f, std::string& shown, bool) {
      if (f.IsNull()) {
        shown.clear();
        return;
      }
      int64_t code = 0;
      try {
        code = f.AsInteger();
      } catch (const std::exception&) {
        shown = f.AsString();   // not a code: the value as it is
        return;
      }
      shown = code >= 0 && code < int64_t(texts.size()) ? texts[size_t(code)] : std::string();
    };
  }
}

// ---------------------------------------------------------------------------
// Pre-edit values

void TFilterTable::SetUseOrigValues(bool value) {
  if (value == UseOrigValues()) return;
  if (value) {
    FOrigValues = std::make_unique<TStringList>();
    BindConditions();
  } else {
    // The conditions let go of the list before it goes.
    FFilterList.SetPreEditValues(nullptr);
    FOrigValues.reset();
    BindConditions();
  }
}

void TFilterTable::SaveOrigValues() {
  if (!FOrigValues) return;
  FOrigValues->Clear();
  if (!Active()) return;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    switch (field.DataType()) {
      case ftString:
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftBoolean:
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftMemo:
      case ftFmtMemo:
        FOrigValues->Add(field.FieldName() + "=" + field.AsString());
        break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        FOrigValues->Add(field.FieldName() + "=" + PreEditText(field));
        break;
      default:
        break;
    }
  }
}

void TFilterTable::ClearOrigValues() {
  if (FOrigValues) FOrigValues->Clear();
}

// ---------------------------------------------------------------------------
// Titles and the view-changed flags

void SetTitle(TFilterTable* table, const std::string& text) {
  if (!table) return;
  table->TitleLines().Clear();
  table->TitleLines().Add(text);
}

std::string GetTitle(const TFilterTable* table) {
  if (!table || table->TitleLines().Empty()) return std::string();
  return table->TitleLines()[0];
}

bool TFilterTable::ViewChanged(int flag) const {
  return flag >= 0 && flag < ViewChangedFlagCount && FViewChanged[flag];
}

void TFilterTable::SetViewChanged(int flag, bool value) {
  if (flag >= 0 && flag < ViewChangedFlagCount) FViewChanged[flag] = value;
}

bool TFilterTable::IsModified() const {
  for (bool flag : FViewChanged)
    if (flag) return true;
  return false;
}

void TFilterTable::SetModified(bool value) {
  for (bool& flag : FViewChanged) flag = value;
}
