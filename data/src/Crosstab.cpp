// The crosstab: the build, the result table in the private database, the
// totals column and the saved definition.
#include "data/Crosstab.h"

#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "platform/PrivateFolder.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

namespace {

const char* const CrosstabSection = "Crosstab";
const char* const SourcePrefix = "Crosstab_Source";

// Drops a single trailing underscore, so "C1__East_" becomes "C1__East". Layout names are stored
// in this form, and ApplyDisplay tries a name both with and without the underscore.
std::string StripUnderscore(std::string name) {
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The value part of a "C<i>__<value>" name, upper-cased; the name itself
// when it has no such form.
std::string ValuePart(const std::string& name) {
  // The first double underscore ends the prefix, so later ones stay in the value: "C12__East"
  // gives "EAST" and "C1__a__b" gives "A__B". The column number is left out because it shifts when
  // new values appear.
  size_t at = name.find("__");
  if (name.size() > 1 && (name[0] == 'C' || name[0] == 'c') && at != std::string::npos)
    return UpperCase(name.substr(at + 2));
  return UpperCase(name);
}

// How a field's values are turned into keys. The kind decides how keys sort, which values fall
// together in one row or column, and how a column is named.
enum TKeyKind { kkText, kkInteger, kkFloat, kkDate, kkTime, kkDateTime };

TKeyKind KindOf(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
      return kkInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return kkFloat;
    case ftDate:
      return kkDate;
    case ftTime:
      return kkTime;
    case ftDateTime:
      return kkDateTime;
    default:
      return kkText;
  }
}

// The typed key of a field's value: null for a blank value, upper-cased text
// for texts (keys compare without regard to case), the day of a date-time.
TValue KeyOf(const TField& field, TKeyKind kind) {
  if (field.IsNull()) return TValue();
  switch (kind) {
    case kkInteger:
      return TValue(field.AsInteger());
    case kkFloat:
      return TValue(field.AsFloat());
    case kkDate:
    case kkDateTime:
      // Rounding down removes the time of day: 45000.25 and 45000.75 both give 45000 and land in
      // the same row or column.
      return TValue(std::floor(field.AsDateTime()));
    case kkTime:
      return TValue(field.AsDateTime());
    default: {
      std::string text = field.AsString();
      // An empty text counts as blank, so it shares the row or column of the null values.
      if (text.empty()) return TValue();
      return TValue(UpperCase(std::move(text)));
    }
  }
}

// The text a value shows as a column caption.
std::string TextOf(const TField& field, TKeyKind kind, const TValue& key) {
  if (key.IsNull()) return std::string();
  switch (kind) {
    case kkDate:
    case kkDateTime:
      return DateToText(key.AsFloat());
    case kkTime:
      return TimeToText(key.AsFloat());
    default:
      return field.DisplayText();
  }
}

}   // namespace

// Each crosstab gets a folder, session and database of its own for its result table. The table
// itself is made later by Build; until then there is no table name to open.
TCrosstab::TCrosstab() : TFilterTable(nullptr) {
  std::string pattern = PrivateTempFolder() + "/xtab-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot make the crosstab's temporary folder.");
  FFolder = pattern;
  // A constructor that throws gets no destructor call, so the folder made above has to be removed
  // here. The session goes first because its database lies in that folder.
  try {
    FSession = std::make_unique<TSession>("Crosstab");
    FResultDatabase = &FSession->OpenDatabase("Crosstab", FFolder, true);
  } catch (...) {
    FSession.reset();
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
    throw;
  }
  SetDatabase(FResultDatabase);
  SetReadOnly(true);
  FCalcHandle = OnCalcFields.Add([this](TDataSet& dataSet) { CalcTotals(dataSet); });
}

// The order matters: the table is closed and dropped while its database still exists, then
// detached from the database, then the session that owns the database is destroyed, and last the
// folder is removed. Errors from closing or dropping are swallowed because a destructor must not
// throw, and the folder is removed regardless.
TCrosstab::~TCrosstab() {
  try {
    Close();
    DropResultTable();
  } catch (...) {
  }
  SetDatabase(nullptr);
  FResultDatabase = nullptr;
  FSession.reset();
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

// Keeps a plain pointer, so the source has to outlive its use here. The remembered layout is
// dropped because its names came from the columns of the previous source.
void TCrosstab::SetSourceDataSet(TFilterTable* source) {
  FSource = source;
  ForgetColumnLayout();
}

void TCrosstab::SetColumnFieldName(const std::string& name) {
  FColumnFieldName = name;
  ForgetColumnLayout();
}

// Setting the same options again keeps the layout and raises no event; a real change discards the
// layout, since the set of columns may differ after the next build.
void TCrosstab::SetOptions(XTabOptions options) {
  if (options == FOptions) return;
  FOptions = options;
  ForgetColumnLayout();
  if (OnOptionsChange) OnOptionsChange(*this);
}

void TCrosstab::SetTotalsColumn(const std::string& name) {
  FTotalsColumn = name;
  ForgetColumnLayout();
}

void TCrosstab::SetTotalsRow(const std::string& text) {
  if (text == FTotalsRow) return;
  FTotalsRow = text;
  ForgetColumnLayout();
}

std::string TCrosstab::GetSummaryText() const {
  // Indexed by FSummaryType, so the order of these words must follow the order of the enum values.
  static const char* const names[] = {"Count", "Sum", "Average", "Minimum", "Maximum"};
  std::string text = names[FSummaryType];
  if (FSummaryType == xtCount) return text;
  std::string label = FSummaryFieldName;
  if (FSource)
    if (TField* field = FSource->FindField(FSummaryFieldName)) label = field->DisplayLabel();
  return text + " of " + label;
}

// Uses display labels where the source has the field and plain names otherwise. A sum gives, for
// example, "Region by Month with Sum of Amount", while a count gives just "Region by Month".
std::string TCrosstab::GetCaption() const {
  auto label = [this](const std::string& name) {
    if (FSource)
      if (TField* field = FSource->FindField(name)) return field->DisplayLabel();
    return name;
  };
  std::string caption = label(FRowFieldName) + " by " + label(FColumnFieldName);
  if (FSummaryType != xtCount) caption += " with " + GetSummaryText();
  return caption;
}

// Records two things for later builds: FLayoutKnown holds the values of all stored columns, hidden
// ones included, and FLayout holds the names of the visible columns in their order. A value that
// is known but not in FLayout is therefore one the user hid, and an unknown value is new. Without
// an open result both stay empty.
void TCrosstab::RememberColumnLayout() {
  FLayout.clear();
  FLayoutKnown.clear();
  if (!Active()) return;
  for (int i = 1; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    if (field.Calculated()) continue;
    FLayoutKnown.insert(ValuePart(StripUnderscore(field.FieldName())));
  }
  std::vector<const TField*> shown;
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i).Visible()) shown.push_back(&Fields(i));
  for (const TField* field : shown) FLayout.push_back(StripUnderscore(field->FieldName()));
}

void TCrosstab::ForgetColumnLayout() {
  FLayout.clear();
  FLayoutKnown.clear();
}

// The key of the totals row as it stands in field 0, or an empty list when the last build made no
// such row.
TValues TCrosstab::LastRecordKey() const {
  if (!FTotalsRowMade) return {};
  return {TValue(FTotalsRow)};
}

// The exact comparison works because DoBuild enters the totals row before any record, so the row
// holds FTotalsRow in its own spelling even if a source value differs from it in case.
bool TCrosstab::IsTotalsRow() const {
  return FTotalsRowMade && HasCurrentRecord() && FieldCount() > 0 && Fields(0).AsString() == FTotalsRow;
}

// Does nothing before the first build, when there is no table name yet. Callers close the table
// first.
void TCrosstab::DropResultTable() {
  if (!FResultDatabase || TableName().empty()) return;
  if (FResultDatabase->TableExists(TableName())) FResultDatabase->DeleteTable(TableName());
}

void TCrosstab::DeleteTempTable() {
  Close();
  DropResultTable();
}

void TCrosstab::SetDefaultTitle(const std::string& caption) {
  if (!UserTitle) SetTitle(this, caption);
}

// Accepts an empty pointer and leaves the caller's pointer empty in every case, even when dropping
// the table fails.
void FreeTempTable(std::unique_ptr<TCrosstab>& crosstab) {
  if (!crosstab) return;
  try {
    crosstab->DeleteTempTable();
  } catch (...) {
    // the files go with the crosstab's private folder in any case
  }
  crosstab.reset();
}

// Runs DoBuild between saving and restoring the state of the source, and turns exceptions into a
// false result with the reason in FLastError. FCancelled tells a cancelled build from a failed
// one. When it fails early for want of an open source, neither BeforeBuild nor AfterBuild is
// called.
bool TCrosstab::Build() {
  FLastError.clear();
  if (!FSource || !FSource->Active()) {
    FLastError = "Inactive source table";
    return false;
  }
  // Names read from a file or given in the other name form take the form
  // of the database's names, as every name the build makes does.
  // A source field keeps the name it has in the source.
  for (std::string* name : {&FRowFieldName, &FColumnFieldName, &FSummaryFieldName}) {
    if (name->empty() || FSource->FindField(*name)) continue;
    std::string mapped = *name;
    MapName(mapped);
    if (FSource->FindField(mapped)) *name = mapped;
  }
  if (!FTotalsColumn.empty()) MapName(FTotalsColumn);
  BeforeBuild(*this);
  DisableControls();
  TFilterBookMarkRec mark;
  bool marked = false;
  // DoBuild narrows the read fields, adds to the field tags and moves the current record of the
  // source. All three are saved here and put back afterwards, whether the build works or not.
  const std::string readFields = FSource->ReadFields();
  std::vector<std::pair<TField*, int>> tags;
  for (int i = 0; i < FSource->FieldCount(); ++i) tags.emplace_back(&FSource->Fields(i), FSource->Fields(i).Tag());
  bool ok = false;
  FCancelled = false;
  try {
    if (FSource->HasCurrentRecord()) {
      mark = FSource->GetBookmarkRec();
      marked = true;
    }
    DoBuild();
    ok = true;
    // Reached only when DoBuild did not throw, so a failed or cancelled build leaves the flag as
    // it was.
    NeedsBuild = false;
  } catch (const ECrosstabCancelled& error) {
    FCancelled = true;
    FLastError = error.what();
  } catch (const std::exception& error) {
    FLastError = error.what();
  }
  try {
    FSource->SetReadFields(readFields);
    for (auto& [field, tag] : tags) field->SetTag(tag);
    if (marked) FSource->GotoBookmarkRec(mark);
  } catch (const std::exception& error) {
    // A failure to restore the source is reported only after a good build; otherwise it would hide
    // the error that stopped the build. The result is still true in that case.
    if (ok) FLastError = error.what();
  }
  EnableControls();
  AfterBuild(*this);
  return ok;
}

// Works in four stages: check the fields, read the records once into cells held in memory, put the
// columns in order and name them, then write the cells to a new table and open it. Any problem is
// thrown for Build to catch. Nothing touches the old result table until MakeResultTable, so a
// cancel or error during reading leaves it in place.
void TCrosstab::DoBuild() {
  TFilterTable& source = *FSource;
  TField* rowField = source.FindField(FRowFieldName);
  TField* colField = source.FindField(FColumnFieldName);
  const bool counting = FSummaryType == xtCount;
  TField* sumField = counting ? nullptr : source.FindField(FSummaryFieldName);
  if (!rowField) throw std::runtime_error("Row field not found in the source: " + FRowFieldName);
  if (!colField) throw std::runtime_error("Column field not found in the source: " + FColumnFieldName);
  if (!counting && !sumField) throw std::runtime_error("Summary field not found in the source: " + FSummaryFieldName);
  if (sumField && !IsNumericType(sumField->DataType()))
    throw std::runtime_error("The summary field is not a number: " + FSummaryFieldName);
  if (IsBlobType(rowField->DataType()) || IsBlobType(colField->DataType()))
    throw std::runtime_error("Memo and binary fields cannot make rows or columns.");
  // An average needs fractions even over whole numbers: 1 and 2 give 1.5. A count is a whole
  // number, and the other summaries follow the type of the summary field.
  FFloatColumns = FSummaryType == xtAverage || (!counting && !IsIntegerType(sumField->DataType()));

  // Only the fields the summary needs are read with each record.
  std::vector<TField*> needed = {rowField, colField};
  if (sumField) needed.push_back(sumField);
  std::string names;
  bool allStored = true;
  for (TField* field : needed) {
    field->SetTag(field->Tag() | tgCrosstabField);
    allStored = allStored && !field->Calculated();
    names += (names.empty() ? "" : ";") + field->FieldName();
  }
  // A calculated field may draw on fields that are not in this list, so a single calculated field
  // among the needed ones means that no list is passed.
  source.SetReadFields(allStored ? names : std::string());

  // On an SQL server the records come through one query of the stored
  // fields the build reads and the conditions test: the range and the
  // conditions the server can test select them there, the others are
  // tested here on each row.
  std::unique_ptr<TQuery> serverQuery;
  TDataSet* records = &source;
  TField* readRow = rowField;
  TField* readCol = colField;
  TField* readSum = sumField;
  bool conditionsOnQuery = false;
  if (allStored && source.Database() && source.Database()->IsSQLBased()) {
    std::vector<std::string> fields;
    // Returns true for a field already in the list, so a field used both as a row and in a
    // condition is selected once. False means the field is missing or calculated and the server
    // cannot supply it; the build then walks the source itself.
    auto add = [&](const std::string& name) {
      for (const std::string& each : fields)
        if (SameText(each, name)) return true;
      const TField* field = source.FindField(name);
      if (!field || field->Calculated()) return false;
      fields.push_back(field->FieldName());
      return true;
    };
    bool stored = true;
    if (source.FieldCount() > 0) stored = add(source.Fields(0).FieldName());
    if (const TField* id = source.IDField()) stored = add(id->FieldName()) && stored;
    for (TField* field : needed) stored = add(field->FieldName()) && stored;
    // Conditions are tested against the query's rows, so their fields must be among those
    // selected.
    for (int i = 0; i < source.FilterList().Count(); ++i)
      stored = add(source.FilterList().Items(i).FieldName()) && stored;
    if (stored) {
      const std::string sql = source.SelectSQL(fields);
      WriteTrace("Crosstab Query", sql);
      serverQuery = std::make_unique<TQuery>(source.Database());
      serverQuery->SetSQL(sql);
      // The build reads each record once from first to last, so the query need not support moving
      // back.
      serverQuery->SetUniDirectional(true);
      serverQuery->Open();
      records = serverQuery.get();
      readRow = &serverQuery->FieldByName(rowField->FieldName());
      readCol = &serverQuery->FieldByName(colField->FieldName());
      readSum = sumField ? &serverQuery->FieldByName(sumField->FieldName()) : nullptr;
      conditionsOnQuery = source.FilterList().Count() > 0;
    }
  }
  // With the query, any condition is tested again on its rows, because the server may have handled
  // just some of them. When walking the source, the test is left out if the source already
  // navigates a filtered result.
  const bool testConditions = conditionsOnQuery || (source.FilterList().Count() > 0 && !source.NavigatesResults());
  // Points the conditions back at the source however this method ends, including by an exception.
  // It is declared after serverQuery and so is destroyed before it, which keeps the conditions
  // from referring to a query that is gone.
  struct TRebind {
    TFilterTable& Source;
    bool Needed;
    ~TRebind() {
      if (Needed) Source.FilterList().SetDataSet(&Source, Source.OrigValues());
    }
  } rebind{source, conditionsOnQuery};
  if (conditionsOnQuery)
    source.FilterList().SetDataSet(serverQuery.get());
  else if (testConditions)
    source.FilterList().SetDataSet(&source, source.OrigValues());

  const TKeyKind rowKind = KindOf(rowField->DataType());
  const TKeyKind colKind = KindOf(colField->DataType());
  const bool textRows = rowKind == kkText;
  std::map<TValue, int, TKeyLess> colIndex;
  std::vector<TColumn> columns;
  std::map<TValue, int, TKeyLess> rowIndex;
  std::vector<TValue> rowValues;   // what field 0 holds for each row
  std::unordered_map<uint64_t, TCell> cells;
  auto addCell = [&](int col, int row, double x) {
    // Packs both numbers into one key, the column in the upper 32 bits and the row in the lower:
    // column 2 and row 5 give 2 * 4294967296 + 5 = 8589934597. The writing stage takes the key
    // apart the same way.
    TCell& cell = cells[(uint64_t(uint32_t(col)) << 32) | uint32_t(row)];
    // The first value sets both limits. Starting from the zeros of a new cell would give 3 and 7 a
    // minimum of 0.
    if (cell.Count == 0) {
      cell.Min = cell.Max = x;
    } else {
      cell.Min = std::min(cell.Min, x);
      cell.Max = std::max(cell.Max, x);
    }
    ++cell.Count;
    cell.Total += x;
  };
  // Gives the number of the row with this key and adds the row when the key is new. The number is
  // also the row's place in rowValues. The value function is called just for new keys, so the
  // first record of a row decides the spelling shown.
  auto rowOf = [&](TValue key, const std::function<TValue()>& value) {
    auto it = rowIndex.find(key);
    if (it != rowIndex.end()) return it->second;
    rowValues.push_back(value());
    return rowIndex.emplace(std::move(key), int(rowValues.size() - 1)).first->second;
  };
  int totalsRow = -1;
  // Needs a text row field because the row is marked by its text in field 0. Entering it before
  // reading gives it row number 0 and its own spelling.
  if ((FOptions & ColumnTotals) && !FTotalsRow.empty() && textRows)
    totalsRow = rowOf(TValue(UpperCase(FTotalsRow)), [&] { return TValue(FTotalsRow); });

  UsedRecords = 0;
  MaxColumn = -1;
  FTotalsRowMade = false;
  // Progress every so many records; a false answer cancels the build.
  const int64_t expected = OnBuildProgress ? source.CountRecords() : 0;
  int64_t read = 0;
  constexpr int64_t ProgressStep = 1024;
  source.OnPercentStart(source);
  if (OnBuildProgress && !OnBuildProgress(0, expected)) throw ECrosstabCancelled();
  TValue lastColKey, lastRowKey;
  int lastCol = -1, lastRow = -1;
  // Walking the view counts as its scan: its calculated fields compute only
  // what the build reads, so a record is read no further than its fields.
  struct TScanWalk {
    TFilterTable& Source;
    bool Was;
    ~TScanWalk() { Source.SetScanning(Was); }
  } walk{source, source.Scanning()};
  if (records == &source) source.SetScanning(true);
  for (records->First(); !records->Eof(); records->Next()) {
    if (!records->HasCurrentRecord()) break;
    // Counts records read, before conditions and blanks drop any, so that the number can be
    // compared with the expected count. The handler is called at 1024, 2048 and so on.
    if (OnBuildProgress && ++read % ProgressStep == 0 && !OnBuildProgress(read, expected))
      throw ECrosstabCancelled();
    if (testConditions && !source.FilterList().Match()) continue;
    double x = 1;
    if (!counting) {
      if (readSum->IsNull()) {
        // A skipped blank creates no row or column either. It also matters for averages: 4, blank
        // and 8 give 6 when blanks are skipped and 4 when they count as zero.
        if (!FBlankAsZero) continue;
        x = 0;
      } else {
        x = readSum->AsFloat();
      }
    }
    ++UsedRecords;
    TValue colKey = KeyOf(*readCol, colKind);
    // Neighbouring records often share a key, and remembering the last one saves the search in the
    // map. The test for a negative index is needed at the first record: lastColKey starts out null
    // and would otherwise match a blank key before any column exists.
    if (lastCol < 0 || !(colKey == lastColKey)) {
      auto it = colIndex.find(colKey);
      if (it == colIndex.end()) {
        columns.push_back({colKey, TextOf(*readCol, colKind, colKey), {}});
        it = colIndex.emplace(colKey, int(columns.size() - 1)).first;
      }
      lastCol = it->second;
      lastColKey = std::move(colKey);
    }
    TValue rowKey = KeyOf(*readRow, rowKind);
    if (lastRow < 0 || !(rowKey == lastRowKey)) {
      // The key is passed as a copy because the function given with it still reads rowKey, which
      // is moved away only afterwards.
      lastRow = rowOf(rowKey, [&]() -> TValue {
        if (rowKey.IsNull()) return textRows ? TValue(FBlankString) : TValue();
        if (textRows) return TValue(readRow->AsString());
        return rowKey;
      });
      lastRowKey = std::move(rowKey);
    }
    addCell(lastCol, lastRow, x);
    // The totals row takes in the raw values, not the finished results of the other rows. For an
    // average, rows holding 1, 2, 3 and 9 alone give 15 / 4 = 3.75, not the 5.5 of averaging 2 and
    // 9. A source row with the same text as the totals row shares its cells, and the second test
    // keeps its values from being added twice.
    if (totalsRow >= 0 && totalsRow != lastRow) addCell(lastCol, totalsRow, x);
  }
  source.OnPercentStop(source);
  if (serverQuery) serverQuery->Close();
  // The larger number is reported so that the progress ends at the expected count even if fewer
  // records were read. This is the last point at which the handler can cancel.
  if (OnBuildProgress && !OnBuildProgress(std::max(read, expected), expected)) throw ECrosstabCancelled();

  // Every active value of the column field's lookup table gets a column,
  // and so does the blank value.
  std::vector<std::string> lookup;
  if ((FOptions & MakeAllColumns) && FindTableCache && FindTableCache(source, colField->FieldName(), lookup)) {
    TFieldDef def = colField->Def();
    auto addColumn = [&](TValue key, std::string text) {
      if (colIndex.count(key)) return;
      columns.push_back({key, std::move(text), {}});
      colIndex.emplace(std::move(key), int(columns.size() - 1));
    };
    addColumn(TValue(), std::string());
    for (const std::string& text : lookup) {
      TValue key;
      try {
        TValue value = TField::ConvertValue(def, TValue(text));
        if (value.IsNull()) continue;
        // Forms the keys as KeyOf does, so a lookup value "east" finds the column already made for
        // "East" in the records and adds nothing.
        switch (colKind) {
          case kkText:
            key = TValue(UpperCase(value.AsString()));
            break;
          case kkInteger:
            key = TValue(value.AsInteger());
            break;
          case kkDate:
          case kkDateTime:
            key = TValue(std::floor(value.AsFloat()));
            break;
          default:
            key = TValue(value.AsFloat());
        }
      } catch (const std::exception&) {
        continue;   // a lookup value the field cannot hold makes no column
      }
      addColumn(key, colKind == kkDate || colKind == kkDateTime ? DateToText(key.AsFloat()) : text);
    }
  }
  // Checked after the lookup values are added, since they count towards the limit too, and before
  // any table is made.
  if (int(columns.size()) > MaxColumns)
    throw ETooManyColumns("Maximum of 255 columns exceeded. Attempted to create " + std::to_string(columns.size()) +
                          " columns.");

  // Columns in ascending order of the column field's type, blank first.
  std::vector<int> order(columns.size());
  {
    int i = 0;
    for (auto& [key, index] : colIndex) order[size_t(i++)] = index;
  }
  std::vector<TColumn> sorted;
  std::vector<int> position(columns.size());
  for (size_t i = 0; i < order.size(); ++i) {
    position[size_t(order[i])] = int(i);
    sorted.push_back(columns[size_t(order[i])]);
  }
  // The number in front keeps apart values whose texts would otherwise give the same name. A date
  // uses its day number, so day 45000 in fourth place becomes "C3__45000" before mapping, while
  // the caption keeps the readable date. The blank column has no number.
  for (size_t i = 0; i < sorted.size(); ++i) {
    TColumn& column = sorted[i];
    if (column.Key.IsNull())
      column.Name = FBlankString.empty() ? std::string("Blank") : FBlankString;
    else if (colKind == kkDate || colKind == kkDateTime)
      column.Name = "C" + std::to_string(i) + "__" + std::to_string(int64_t(column.Key.AsFloat()));
    else
      column.Name = "C" + std::to_string(i) + "__" + column.Text;
    // In the form the saved layout's names take when they are read back.
    MapName(column.Name);
  }

  // The new table is made under a new name; the old one goes only once the
  // new one holds the result.
  MakeResultTable(*rowField, sumField, sorted);
  // Read only now, because MakeResultTable has just switched this object to the new table name.
  const std::string table = TableName();
  TTable writer(FResultDatabase);
  writer.SetTableName(table);
  writer.SetExclusive(true);
  writer.Open();
  // Sorts the cells by row, so that each record can be written in one go. The pointers into cells
  // stay valid because nothing is added to the map from here on.
  std::vector<std::vector<std::pair<int, const TCell*>>> rowsCells(rowValues.size());
  for (auto& [key, cell] : cells) rowsCells[size_t(key & 0xffffffffu)].emplace_back(position[size_t(key >> 32)], &cell);
  double largest = 0;
  bool anyCell = false;
  {
    TTransaction transaction(*FResultDatabase);
    for (auto& [key, row] : rowIndex) {
      auto& rowCells = rowsCells[size_t(row)];
      // The totals row was entered before reading and has no cells when no record was used; it is
      // then left out instead of being written empty.
      if (rowCells.empty()) continue;
      writer.Append();
      writer.Fields(0).SetValue(rowValues[size_t(row)]);
      for (auto& [col, cell] : rowCells) {
        double value = 0;
        switch (FSummaryType) {
          case xtCount:
            value = double(cell->Count);
            break;
          case xtSum:
            value = cell->Total;
            break;
          case xtAverage:
            value = cell->Count ? cell->Total / double(cell->Count) : 0;
            break;
          case xtMin:
            value = cell->Min;
            break;
          case xtMax:
            value = cell->Max;
            break;
        }
        // Field 0 holds the row value, so column 0 goes to field 1. Combinations without records
        // are not set at all and stay blank.
        TField& field = writer.Fields(col + 1);
        if (FFloatColumns)
          field.SetAsFloat(value);
        else
          field.SetAsInteger(int64_t(std::llround(value)));
        // MaxColumn becomes the field number of the largest value written. The first cell is
        // accepted whatever its value, so a table holding just -5 and -3 still finds -3.
        if (!anyCell || value > largest) {
          largest = value;
          MaxColumn = col + 1;
          anyCell = true;
        }
      }
      writer.Post();
    }
    transaction.Commit();
  }
  // The writer holds the table exclusively and has to let go before this object opens it below.
  writer.Close();

  FTotalsRowMade = totalsRow >= 0 && !rowsCells[size_t(totalsRow)].empty();
  Open();
  if (!Sorts().Empty() || FilterList().Count() > 0 || FTotalsRowMade) ReapplyView();
  ApplyDisplay(*rowField, sorted);
}

// Creates the empty table first and switches this object over to it only when that worked, so a
// failed creation leaves the old result in use. On return the object is closed and carries the new
// table name.
void TCrosstab::MakeResultTable(const TField& rowField, const TField* summaryField, std::vector<TColumn>& columns) {
  (void)summaryField;
  TFieldDefs defs;
  TFieldDef row;
  row.Name = rowField.FieldName();
  // The build writes the row values itself, so the column must be a plain integer and not one that
  // numbers its own records.
  row.DataType = rowField.DataType() == ftAutoInc ? ftInteger : rowField.DataType();
  row.Size = row.DataType == ftString ? std::max(5, rowField.Size()) : 0;
  row.FieldNo = 1;
  defs.push_back(row);
  for (const TColumn& column : columns) {
    TFieldDef def;
    def.Name = column.Name;
    def.DataType = FFloatColumns ? ftFloat : ftInteger;
    def.FieldNo = int(defs.size()) + 1;
    defs.push_back(def);
  }
  // Names are compared without regard to case. A clash can arise, for instance, when the text for
  // blanks equals the name of the row field. Checking here gives a clear message before any table
  // is created or dropped.
  for (size_t i = 0; i < defs.size(); ++i)
    for (size_t j = i + 1; j < defs.size(); ++j)
      if (SameText(defs[i].Name, defs[j].Name))
        throw std::runtime_error("Two crosstab columns would have the name " + defs[i].Name + ".");
  // A text row field is the primary key (its blank row holds BlankString);
  // other types keep their blank row as null, which a key cannot hold, so
  // they get a plain index and the rows go in in key order.
  TIndexDefs indexes;
  if (KindOf(row.DataType) == kkText)
    indexes.push_back({"", row.Name, ixPrimary | ixUnique});
  else
    indexes.push_back({"ByRow", row.Name, 0});

  // Shared by all crosstabs of the process, so each build tries a fresh number. The folder's name
  // adds its random part without the leading "xtab-": folder "xtab-Ab12Cd" gives "XtbAb12Cd_1".
  static std::atomic<int> serial = 0;
  std::string base = "Xtb" + std::filesystem::path(FFolder).filename().string().substr(5);
  std::string name;
  do name = base + "_" + std::to_string(++serial);
  while (FResultDatabase->TableExists(name));
  try {
    FResultDatabase->CreateTable(name, defs, indexes);
  } catch (const EDBEngineError& error) {
    throw std::runtime_error("Unable to create the crosstab table: " + std::string(error.what()));
  }
  Close();
  std::string old = TableName();
  SetTableName(name);
  if (!old.empty() && FResultDatabase->TableExists(old)) {
    try {
      FResultDatabase->DeleteTable(old);
    } catch (const EDBEngineError&) {
      // a table that cannot go now goes with the folder
    }
  }
  // The totals column: a calculated field summing the visible value columns.
  if (!FTotalsColumn.empty() && (FSummaryType == xtCount || FSummaryType == xtSum)) {
    if (!FindField(FTotalsColumn)) {
      TFieldDef def;
      def.Name = FTotalsColumn;
      def.DataType = FFloatColumns ? ftFloat : ftInteger;
      AddCalcField(def).SetDisplayLabel("Totals");
    }
  }
}

// Sets captions and widths on the freshly opened result and then brings back the remembered order
// and visibility, if there is one. Controls are disabled meanwhile so that they see the finished
// arrangement.
void TCrosstab::ApplyDisplay(const TField& rowField, const std::vector<TColumn>& columns) {
  DisableControls();
  for (size_t i = 0; i < columns.size(); ++i) {
    TField* field = FindField(columns[i].Name);
    if (!field) continue;
    field->SetDisplayLabel(columns[i].Key.IsNull() ? FBlankString : columns[i].Text);
    if (ColumnWidth > 0) field->SetDisplayWidth(ColumnWidth);
  }
  if (TField* totals = FTotalsColumn.empty() ? nullptr : FindField(FTotalsColumn)) {
    // A totals field left from an earlier build is hidden, not removed, when the summary is no
    // longer a count or a sum.
    totals->SetVisible(FSummaryType == xtCount || FSummaryType == xtSum);
    totals->SetDisplayLabel("Totals");
  }
  TField& first = Fields(0);
  first.SetDisplayLabel(rowField.DisplayLabel());
  first.SetDisplayWidth(IsDateType(rowField.DataType()) ? 15 : rowField.DisplayWidth());
  if (!FLayout.empty()) {
    // Columns the layout names, in its order (by name, else by value: a new
    // value earlier in the order renumbers the names); columns it does not
    // know are new and show at the end; the others were hidden by the user.
    std::vector<TField*> shown;
    std::set<TField*> placed;
    for (const std::string& name : FLayout) {
      TField* field = FindField(name);
      if (!field) field = FindField(name + "_");
      // For example, a new value sorted ahead of East turns "C2__East" into "C3__East". The name
      // is then not found, but both have the value part "EAST". Fields already placed are passed
      // over, so no field is taken twice.
      if (!field)
        for (int i = 1; i < FieldCount() && !field; ++i)
          if (!placed.count(&Fields(i)) && !Fields(i).Calculated() &&
              ValuePart(StripUnderscore(Fields(i).FieldName())) == ValuePart(name))
            field = &Fields(i);
      if (field && !placed.count(field)) {
        shown.push_back(field);
        placed.insert(field);
      }
    }
    std::vector<TField*> all;
    for (int i = 0; i < FieldCount(); ++i) all.push_back(&Fields(i));
    for (TField* field : all) {
      if (placed.count(field)) continue;
      // The row field and calculated fields are never in FLayoutKnown, so they are ruled out here;
      // otherwise a totals column the user had hidden would come back as new with each build.
      bool isNew = field->Index() > 0 && !field->Calculated() &&
                   !FLayoutKnown.count(ValuePart(StripUnderscore(field->FieldName())));
      if (isNew) {
        shown.push_back(field);
        placed.insert(field);
      } else {
        field->SetVisible(false);
      }
    }
    // Positions are given from the front, so each field lands behind those already placed.
    for (size_t i = 0; i < shown.size(); ++i) {
      shown[i]->SetVisible(true);
      shown[i]->SetIndex(int(i));
    }
  }
  EnableControls();
}

// Called through OnCalcFields for a record whose calculated fields are due. It adds up the visible
// stored columns, so hiding a column takes it out of the total. The row field is recognised by its
// field number, which holds even when it has been moved.
void TCrosstab::CalcTotals(TDataSet& dataSet) {
  if (FTotalsColumn.empty() || !Active()) return;
  TField* totals = dataSet.FindField(FTotalsColumn);
  if (!totals || !totals->Calculated()) return;
  double sum = 0;
  // Whole numbers are added separately, because a double cannot hold every integer above 2^53
  // exactly.
  int64_t whole = 0;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    if (&field == totals || field.FieldNo() == 1 || field.Calculated() || !field.Visible()) continue;
    if (field.FieldName() == Fields(0).FieldName()) continue;
    try {
      if (totals->DataType() == ftFloat)
        sum += field.AsFloat();
      else
        whole += field.AsInteger();
    } catch (const std::exception&) {
    }
  }
  if (totals->DataType() == ftFloat)
    totals->SetAsFloat(sum);
  else
    totals->SetAsInteger(whole);
}

// Writes the source under its own prefix, the crosstab's definition in its own section and the
// result's view settings through the base class. False with FLastError set means that it failed.
bool TCrosstab::SaveToIni(TIniMemo* memo) {
  FLastError.clear();
  if (!memo) {
    FLastError = "Null ini file pointer.";
    return false;
  }
  // Written into a copy first; the memo changes only when all of it worked.
  TIniMemo scratch;
  scratch.LoadFromText(memo->SaveToText());
  try {
    // Erased first so that no entry of an earlier definition lingers in the section.
    scratch.EraseSection(CrosstabSection);
    if (FSource) FSource->SaveToIni(&scratch, SourcePrefix);
    scratch.WriteString(CrosstabSection, "ColField", FColumnFieldName);
    scratch.WriteString(CrosstabSection, "RowField", FRowFieldName);
    scratch.WriteInteger(CrosstabSection, "SummaryType", int(FSummaryType));
    scratch.WriteString(CrosstabSection, "SummaryField", FSummaryFieldName);
    scratch.WriteString(CrosstabSection, "TotalsColumn", FTotalsColumn);
    scratch.WriteString(CrosstabSection, "TotalsRow", FTotalsRow);
    scratch.WriteBool(CrosstabSection, "MakeAllColumns", (FOptions & MakeAllColumns) != 0);
    scratch.WriteBool(CrosstabSection, "RowTotals", (FOptions & RowTotals) != 0);
    scratch.WriteBool(CrosstabSection, "ColumnTotals", (FOptions & ColumnTotals) != 0);
    TFilterTable::SaveToIni(&scratch, "");
  } catch (const std::exception& error) {
    FLastError = std::string("Unable to save Crosstab information. ") + error.what();
    return false;
  }
  // The sections that differ are rewritten in one update.
  auto sections = [](const TIniMemo& ini) {
    std::vector<std::string> names;
    for (const std::string& line : ini.Lines()) {
      if (line.empty() || line[0] != '[') continue;
      size_t end = line.find(']');
      if (end != std::string::npos) names.push_back(line.substr(1, end - 1));
    }
    return names;
  };
  std::vector<std::string> names = sections(scratch);
  // The memo's own sections are included so that one missing from the new text is erased as well.
  for (const std::string& name : sections(*memo)) names.push_back(name);
  try {
    TIniUpdate update(*memo);
    std::set<std::string> done;
    for (const std::string& name : names) {
      // Section names are compared in upper case, so a section listed by both texts is handled
      // once.
      if (!done.insert(UpperCase(name)).second) continue;
      TStringList before, after;
      memo->ReadSectionValues(name, before);
      scratch.ReadSectionValues(name, after);
      // Two sections without entries look equal even if one of them does not exist, hence the
      // second test.
      if (before == after && memo->SectionExists(name) == scratch.SectionExists(name)) continue;
      memo->EraseSection(name);
      for (int i = 0; i < after.Count(); ++i) memo->WriteString(name, after.Names(i), after.ValueFromIndex(i));
    }
    update.Done();
  } catch (const std::exception& error) {
    FLastError = std::string("Unable to save Crosstab information. ") + error.what();
    return false;
  }
  return true;
}

// Restores in a fixed order: source, definition, build, and then the field layout and view
// settings, which refer to columns that exist only after the build. Needs a source object set
// beforehand, which it closes and loads anew. A failure partway leaves what was loaded so far.
bool TCrosstab::LoadFromIni(TIniMemo* memo, TDataSet* labelSource) {
  FLastError.clear();
  if (!memo) {
    FLastError = "Crosstab Save Error - Null ini file pointer.";
    return false;
  }
  const std::string failure = "Unable to open Crosstab: " + memo->FileName();
  if (!FSource) {
    FLastError = failure + "\rNo source view.";
    return false;
  }
  try {
    FSource->Close();
    if (!FSource->LoadFromIni(memo, SourcePrefix, labelSource, 0)) {
      FLastError = failure + "\r" + FSource->ViewWarnings().Text();
      return false;
    }
    FSource->SetSortOrFilter(false);
    FSource->Open();
    if (labelSource) CopyFieldLayout(*FSource, *labelSource, false);
    FColumnFieldName = memo->ReadString(CrosstabSection, "ColField", "");
    FRowFieldName = memo->ReadString(CrosstabSection, "RowField", "");
    const int type = memo->ReadInteger(CrosstabSection, "SummaryType", 0);
    // A number outside the known summary types falls back to counting, which needs no summary
    // field.
    FSummaryType = type >= xtCount && type <= xtMax ? XTabSummaryType(type) : xtCount;
    FSummaryFieldName = memo->ReadString(CrosstabSection, "SummaryField", "");
    FTotalsColumn = memo->ReadString(CrosstabSection, "TotalsColumn", "");
    FTotalsRow = memo->ReadString(CrosstabSection, "TotalsRow", "");
    // An option missing from the memo counts as switched on.
    FOptions = (memo->ReadBool(CrosstabSection, "MakeAllColumns", true) ? unsigned(MakeAllColumns) : 0u) |
               (memo->ReadBool(CrosstabSection, "RowTotals", true) ? unsigned(RowTotals) : 0u) |
               (memo->ReadBool(CrosstabSection, "ColumnTotals", true) ? unsigned(ColumnTotals) : 0u);
    // Conditions and layout from before the load belong to other columns, and Build would apply
    // both to the new result.
    FilterList().Clear();
    ForgetColumnLayout();
    if (!Build()) {
      FLastError = failure + "\r" + FLastError;
      return false;
    }
    if (!(IniOptions() & excludeFields)) LoadFieldLayout(memo, "", this);
    LoadViewSettings(memo, "");
    if (SortOrFilter()) ReapplyView();
    // Keeps the loaded arrangement so that the next build can bring it back.
    RememberColumnLayout();
  } catch (const std::exception& error) {
    FLastError = failure + "\r" + error.what();
    return false;
  }
  return true;
}

// Copies the definition but neither the result table nor the remembered layout. With withSource
// both crosstabs point to the same source, which this one does not own; without it the present
// source stays.
void TCrosstab::AssignDefinition(const TCrosstab& other, bool withSource) {
  TitleLines() = other.TitleLines();
  FRowFieldName = other.FRowFieldName;
  FColumnFieldName = other.FColumnFieldName;
  FSummaryFieldName = other.FSummaryFieldName;
  FSummaryType = other.FSummaryType;
  FTotalsColumn = other.FTotalsColumn;
  FTotalsRow = other.FTotalsRow;
  FOptions = other.FOptions;
  FBlankString = other.FBlankString;
  FBlankAsZero = other.FBlankAsZero;
  FindTableCache = other.FindTableCache;
  if (withSource) FSource = other.FSource;
  ForgetColumnLayout();
}

// Gives this crosstab a source of its own and then takes over the finished result by copying the
// table, which spares a new build. If there is no result or the copy fails, it builds from the
// source instead. When the other has no source, the present one is kept.
bool TCrosstab::CopyFrom(TCrosstab& other) {
  FLastError.clear();
  try {
    Close();
    AssignDefinition(other, false);
    if (other.FSource) {
      auto source = std::make_unique<TFilterTable>();
      source->AssignTable(*other.FSource);
      source->SetSortOrFilter(false);
      if (other.FSource->Active()) {
        source->Open();
        CopyFieldLayout(*source, *other.FSource, false);
      }
      // FSource is switched before the assignment below destroys a source owned from an earlier
      // copy, so it never points to a deleted one.
      FSource = source.get();
      FOwnSource = std::move(source);
    }
    if (other.Active() && other.FResultDatabase) {
      try {
        static std::atomic<int> copies = 0;
        // The counter is shared by all crosstabs, so repeated copies of one table get different
        // names, such as "XtbAb12Cd_1c1" and "XtbAb12Cd_1c2".
        const std::string name = other.TableName() + "c" + std::to_string(++copies);
        other.FResultDatabase->CopyTable(other.TableName(), name, FResultDatabase);
        const std::string old = TableName();
        SetTableName(name);
        if (!old.empty() && FResultDatabase->TableExists(old)) FResultDatabase->DeleteTable(old);
        // Needed before the totals field is added, since it decides that field's type.
        FFloatColumns = other.FFloatColumns;
        FTotalsRowMade = other.FTotalsRowMade;
        if (!FTotalsColumn.empty() && (FSummaryType == xtCount || FSummaryType == xtSum) && !FindField(FTotalsColumn)) {
          TFieldDef def;
          def.Name = FTotalsColumn;
          def.DataType = FFloatColumns ? ftFloat : ftInteger;
          AddCalcField(def).SetDisplayLabel("Totals");
        }
        Open();
        if (FTotalsRowMade) SetSortOrFilter(true);
        CopyFieldLayout(*this, other, true);
        // Both numbers come from reading and writing the records, which a copied table skips, so
        // they are taken over from the other crosstab.
        UsedRecords = other.UsedRecords;
        MaxColumn = other.MaxColumn;
        return true;
      } catch (const std::exception&) {
        Close();   // the copy failed: build instead
      }
    }
    return Build();
  } catch (const std::exception& error) {
    FLastError = error.what();
    return false;
  }
}
