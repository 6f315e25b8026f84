// The filtered table: the scan into a sorted list of record keys, navigation
// on that list, ranges, bookmarks and the cached record count.
#include "data/FilterTable.h"

#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Checks.h"
#include "engine/Query.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>

std::function<bool()> ScanTerminatingHook;

namespace {

constexpr TDateTime CountCacheDays = 30.0 / 86400.0;
const char* const RowIdColumn = "Row$Id";

bool IsTextType(TFieldType type) { return type == ftString; }

// Numbers as unsigned integers whose order is the numbers' order.
uint64_t IntegerKey(int64_t value) { return uint64_t(value) ^ (uint64_t(1) << 63); }

uint64_t FloatKey(double value) {
  if (std::isnan(value)) return ~uint64_t(0);
  if (value == 0) value = 0;   // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & (uint64_t(1) << 63)) ? ~bits : bits | (uint64_t(1) << 63);
}

// How one sort field makes its part of a key.
enum TPartKind { kpText, kpInteger, kpFlag, kpFloat };

TPartKind PartKindOf(TFieldType type) {
  switch (type) {
    case ftString:
      return kpText;
    case ftSmallint:
      return kpFlag;
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftAutoInc:
      return kpInteger;
    default:
      return kpFloat;   // float, currency, BCD, dates and times
  }
}

bool Sortable(TFieldType type) {
  return IsTextType(type) || IsNumericType(type) || IsDateType(type) || type == ftBoolean;
}

// Replaces each "?" outside quotes by a named parameter prefix1, prefix2, ...
std::string NameParameters(const std::string& text, const std::string& prefix, int& count) {
  std::string result;
  result.reserve(text.size() + 16);
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      result += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      result += c;
    } else if (c == '?') {
      result += ":" + prefix + std::to_string(++count);
    } else {
      result += c;
    }
  }
  return result;
}

}   // namespace

bool IsMarkedField(const TField& field) { return (field.Tag() & (tgSortField | tgFilterField | tgCrosstabField)) != 0; }

int DataSetRecNo(TDataSet& dataSet) { return dataSet.RecNo(); }

// ---------------------------------------------------------------------------
// The result list

// One part of an entry's sort key: null, a number in its ordered form, or the
// collation key of a text; a part of a descending sort field compares the
// other way round.
struct TKeyPart {
  uint8_t Tag = 0;   // 0 null, 1 number, 2 text
  bool Descending = false;
  uint64_t Number = 0;
  std::optional<QCollatorSortKey> Text;
};

// An entry's primary-key values. Most tables have a key of one field, kept
// in place: a long list makes no allocation for each of its entries.
class TEntryKey {
 public:
  TEntryKey() = default;
  explicit TEntryKey(TValue one) : FOne(std::move(one)), FHasOne(true) {}
  explicit TEntryKey(int64_t one) : FOne(one), FHasOne(true) {}
  TEntryKey(TValues values) {   // NOLINT: a key is its values
    if (values.size() == 1) {
      FOne = std::move(values.front());
      FHasOne = true;
    } else {
      FMany = std::move(values);
    }
  }
  std::span<const TValue> Values() const { return FHasOne ? std::span<const TValue>(&FOne, 1) : std::span(FMany); }
  operator std::span<const TValue>() const { return Values(); }   // NOLINT
  TValues ToValues() const { return {Values().begin(), Values().end()}; }
  size_t size() const { return FHasOne ? 1 : FMany.size(); }
  const TValue& operator[](size_t i) const { return Values()[i]; }
  const TValue& front() const { return Values().front(); }

 private:
  TValue FOne;
  std::vector<TValue> FMany;
  bool FHasOne = false;
};

struct TResultEntry {
  TResultEntry() = default;
  TResultEntry(TEntryKey key, TValue id, int64_t rowId) : Id(std::move(id)), Key(std::move(key)), RowId(rowId) {}
  // A key of one integer, which may be the id too.
  TResultEntry(int64_t key, bool keyIsId, int64_t rowId)
      : Id(keyIsId ? TValue(key) : TValue()), Key(key), RowId(rowId) {}
  std::vector<TKeyPart> Parts;
  TValue Id;              // the id field's value
  TEntryKey Key;          // primary-key values (the rowid when the table has no key)
  int64_t RowId = 0;      // where the record was read; checked against Key before use
  bool HasRowId = true;   // false until the cursor met the record (server scans)
};

struct TFilterTable::TResults {
  // The C locale compares code points whatever the case setting: texts then
  // follow the root collation's order instead.
  static QLocale CollationLocale() {
    QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
  }
  TResults() : Collator(CollationLocale()) {
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    Collator.setNumericMode(false);
  }
  QCollator Collator;
  // The entries, shared with the kept scans (KeepScan) and the tables that
  // took them (TakeScan): read through List(); changed only through Own(),
  // which first copies them when anyone else holds them. Only this table's
  // thread can reach an unshared list, so the count tells when to copy.
  std::shared_ptr<std::vector<TResultEntry>> Shared = std::make_shared<std::vector<TResultEntry>>();
  const std::vector<TResultEntry>& List() const { return *Shared; }
  std::vector<TResultEntry>& Own() {
    if (Shared.use_count() > 1) Shared = std::make_shared<std::vector<TResultEntry>>(*Shared);
    return *Shared;
  }
  // The collation keys of the texts a scan met, each made once: sort fields
  // often repeat a few values (owners, statuses). Bounded; emptied after the
  // scan.
  static constexpr size_t MaxKeptKeys = 65536;
  std::unordered_map<std::string, QCollatorSortKey> Keys;
  const QCollatorSortKey& SortKey(const std::string& text) {
    auto found = Keys.find(text);
    if (found != Keys.end()) return found->second;
    QCollatorSortKey key = Collator.sortKey(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (Keys.size() >= MaxKeptKeys) Keys.clear();
    return Keys.emplace(text, std::move(key)).first->second;
  }
};

namespace {

// The memory of the longest result list let go on this thread, kept for the
// next scan's list: a long list's memory costs more to touch the first time
// than the walk that fills it.
thread_local std::vector<TResultEntry> SpareEntries;

void LetGoEntries(std::vector<TResultEntry>& entries) {
  entries.clear();
  if (entries.capacity() > SpareEntries.capacity()) std::swap(entries, SpareEntries);
  std::vector<TResultEntry>().swap(entries);
}

// A list with room for at least rows entries, the spare one when it has it.
void MakeRoom(std::vector<TResultEntry>& entries, size_t rows) {
  if (entries.empty() && entries.capacity() < rows && SpareEntries.capacity() >= rows) std::swap(entries, SpareEntries);
  entries.reserve(rows);
}

int ComparePart(const TKeyPart& a, const TKeyPart& b) {
  // Both parts come from the same sort field: one direction.
  int c = 0;
  if (a.Tag != b.Tag)
    c = a.Tag < b.Tag ? -1 : 1;
  else if (a.Tag == 1)
    c = a.Number < b.Number ? -1 : a.Number > b.Number ? 1 : 0;
  else if (a.Tag == 2)
    c = a.Text->compare(*b.Text);
  return a.Descending ? -c : c;
}

// The result list's order: the sort key, then the primary key.
bool EntryBefore(const TResultEntry& a, const TResultEntry& b) {
  for (size_t i = 0; i < a.Parts.size() && i < b.Parts.size(); ++i) {
    const int c = ComparePart(a.Parts[i], b.Parts[i]);
    if (c) return c < 0;
  }
  for (size_t i = 0; i < a.Key.size() && i < b.Key.size(); ++i) {
    const TValue& x = a.Key[i];
    const TValue& y = b.Key[i];
    if (x.IsInteger() && y.IsInteger()) {
      if (x.AsInteger() != y.AsInteger()) return x.AsInteger() < y.AsInteger();
      continue;
    }
    const int c = CompareValues(x, y);
    if (c) return c < 0;
  }
  return false;
}

// Sorts a list an index walk read in a few ascending runs (one for each
// value of the fields before the key) by merging the runs; a list of many
// runs is sorted whole.
template <class T>
void SortRuns(std::vector<T>& items) {
  if (std::is_sorted(items.begin(), items.end())) return;
  std::vector<size_t> runs{0};
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i] < items[i - 1]) runs.push_back(i);
  if (runs.size() > 64) {
    std::sort(items.begin(), items.end());
    return;
  }
  runs.push_back(items.size());
  while (runs.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t r = 0; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(items.begin() + std::ptrdiff_t(runs[r]), items.begin() + std::ptrdiff_t(runs[r + 1]),
                         items.begin() + std::ptrdiff_t(runs[r + 2]));
      merged.push_back(runs[r + 2]);
    }
    if (runs.size() % 2 == 0) merged.push_back(runs.back());   // an odd run waits for the next round
    runs = std::move(merged);
  }
}

// Another user's change that moved a record ahead of an index walk made the
// walk meet it twice: of the items from first on, each row keeps only its
// later reading.
template <class T, class RowIdOf>
void KeepLatestReadings(std::vector<T>& items, size_t first, RowIdOf rowIdOf) {
  std::unordered_map<int64_t, size_t> latest;
  for (size_t i = first; i < items.size(); ++i) latest[rowIdOf(items[i])] = i;
  size_t kept = first;
  for (size_t i = first; i < items.size(); ++i)
    if (latest[rowIdOf(items[i])] == i) {
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
  items.resize(kept);
}

bool SameKey(std::span<const TValue> a, std::span<const TValue> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (CompareValues(a[i], b[i]) != 0) return false;
  return true;
}

}   // namespace

// Engine calls of the table's own: the engine's internal moves (a range set,
// a refresh) stay on its cursor while one runs.
class TFilterTable::TEngineCall {
 public:
  explicit TEngineCall(TFilterTable& table) : FTable(table) { ++FTable.FEngineDepth; }
  ~TEngineCall() { --FTable.FEngineDepth; }
  TEngineCall(const TEngineCall&) = delete;
  TEngineCall& operator=(const TEngineCall&) = delete;

 private:
  TFilterTable& FTable;
};

// What one scan reads: its statement texts, its parameters and where each
// needed value sits among the columns.
struct TFilterTable::TScanPlan {
  struct TSortPart {
    std::string FieldName;
    TPartKind Kind = kpText;
    bool DateText = false;     // a text field listed in DateFields
    bool Descending = false;   // from the highest value to the lowest
  };
  std::vector<std::string> KeyFields;   // primary key, in order; empty: rowid
  std::vector<TSortPart> Sorts;
  std::vector<TParam> Params;   // range and condition values
  bool WholeRecord = false;
  std::string IdName;   // the id field, empty when none
  // The embedded database: the conditions as SQL tests them, and whether
  // that test is the whole of the client test (no record is tested again).
  std::string FilterWhere;
  TValues FilterValues;
  bool Retest = false;
  bool InKeyOrder = false;   // the walk left its entries in key order
};

// ---------------------------------------------------------------------------
// Construction

TFilterTable::TFilterTable(TDatabase* database) : TTable(database), FResults(std::make_unique<TResults>()) {
  // A stored condition that cannot be tested never stops the view: it is
  // left out and named (FilterList().LeftOut()).
  FFilterList.SetLeaveOutUnreadable(true);
  BeforeOpen.Add([this](TDataSet&) { FOpening = true; });
  AfterOpen.Add([this](TDataSet&) { Opened(); });
  BeforeClose.Add([this](TDataSet&) { Closing(); });
  AfterClose.Add([this](TDataSet&) { Closed(); });
  AfterScroll.Add([this](TDataSet&) { FollowCursor(); });
}

// A search of the engine (Locate, FindKey, a bookmark) moved the cursor while
// the result list is navigated: the position follows it to the record's
// entry. A record the list does not hold leaves the position as it was.
void TFilterTable::FollowCursor() {
  if (!NavigatesResults() || !HasCurrentRecord()) return;
  const auto& entries = FResults->List();
  if (entries.empty()) return;
  const int at = std::clamp(FPos, 0, int(entries.size()) - 1);
  if (CurrentKeyIs(entries[size_t(at)].Key)) return;
  for (size_t i = 0; i < entries.size(); ++i)
    if (CurrentKeyIs(entries[i].Key)) {
      FPos = int(i);
      SetResultEnds();
      return;
    }
}

TFilterTable::~TFilterTable() {
  FFilterList.SetDataSet(nullptr);
  try {
    Close();
  } catch (...) {
  }
}

TField* TFilterTable::IDField() const {
  if (!FIDFieldName.empty())
    if (TField* field = FindField(FIDFieldName)) return field;
  return FieldCount() > 0 ? &Fields(0) : nullptr;
}

void TFilterTable::ReadPrimaryKey() {
  FKeyFields.clear();
  FKeyNoCase = false;
  for (const auto& index : IndexDefs())
    if (index.Name.empty() || (index.Options & ixPrimary)) {
      FKeyFields = index.FieldList();
      FKeyNoCase = (index.Options & ixCaseInsensitive) != 0;
      break;
    }
  FKeyNames.clear();
  for (const auto& name : FKeyFields) FKeyNames += (FKeyNames.empty() ? "" : ";") + name;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TFilterTable::Opened() {
  FOpening = false;
  ReadPrimaryKey();
  // The fields are new: they take the attributes kept for this table.
  if (FHasKeptAttributes && SameText(FKeptAttributesTable, TableName())) SetFieldAttributes(FKeptAttributes);
  ApplyTranslations();
  if (FDormantSwitch) {
    // Waking: the cursor comes back where the result list was; no scan.
    PrepareOpenedView();
    if (NavigatesResults() && !FResults->List().empty()) {
      const int reached = GotoResult(std::max(FPos, 0), 1);
      if (FPos >= 0) FPos = reached;
      SetResultEnds();
    }
    return;
  }
  ClearCountCache();
  FDormant = false;
  FScanTime = 0;
  FQueryRecNo = 0;
  FQueryPlaced = false;
  ClearSortList();
  // A scan follows: it puts the table on its first result, so the range's
  // own first row is not read first.
  const bool scan = FSortOrFilter && FScanAtOpen;
  FScanFollows = scan;
  try {
    PrepareOpenedView();
  } catch (...) {
    FScanFollows = false;
    throw;
  }
  FScanFollows = false;
  if (scan) {
    try {
      Scan();
    } catch (...) {
      // The table stays on the range's first row, as without the scan.
      try {
        TEngineCall engine(*this);
        TTable::First();
      } catch (...) {
      }
      throw;
    }
  }
  FHasOpened = true;
}

// The conditions bound, the fields marked and the range set on a table just
// opened (or woken).
void TFilterTable::PrepareOpenedView() {
  BindConditions();
  MarkFields();
  if (!FRangeActive) return;
  try {
    ApplyRange();
  } catch (...) {
    // The range cannot be set: the table stays on the whole index.
    TEngineCall engine(*this);
    TTable::First();
    throw;
  }
}

void TFilterTable::Closing() {
  // The fields go with the cursor: their attributes are kept for the next
  // open, and the conditions let go of them first.
  FKeptAttributes = FieldAttributes();
  FKeptAttributesTable = TableName();
  FHasKeptAttributes = true;
  FFilterList.SetDataSet(nullptr);
}

void TFilterTable::Closed() {
  if (FDormantSwitch) return;
  ClearCountCache();
  FDormant = false;
  FScanTime = 0;
  ClearSortList();
  FHasOpened = false;
}

void TFilterTable::SetDormant(bool value) {
  if (!FHasOpened || value == FDormant) return;
  FDormantSwitch = true;
  try {
    if (value) {
      Close();
      FDormant = true;
    } else {
      FDormant = false;
      Open();
    }
  } catch (...) {
    FDormantSwitch = false;
    throw;
  }
  FDormantSwitch = false;
}

void TFilterTable::BindConditions() { FFilterList.SetDataSet(Active() ? this : nullptr, FOrigValues.get()); }

void TFilterTable::MarkFields() {
  if (!Active()) return;
  for (int i = 0; i < FieldCount(); ++i) Fields(i).SetTag(Fields(i).Tag() & tgNotOffered);
  for (int i = 0; i < FSorts.Count(); ++i)
    if (TField* field = FindField(TrimBlanks(FSorts[i]))) field->SetTag(field->Tag() | tgSortField);
  FFilterList.MarkFilteredFields();
}

void TFilterTable::SetSortOrFilter(bool value) {
  DropStaleSortDirections();
  FSortOrFilter = value || !LastRecordKey().empty();
  value = FSortOrFilter;
  if (!Active() || FDormant) return;
  if (value) {
    Scan();
  } else {
    // Back on the engine's cursor, which stays on the record shown.
    SetBof(!HasCurrentRecord());
    SetEof(!HasCurrentRecord());
  }
}

// ---------------------------------------------------------------------------
// Range

void TFilterTable::SetRangeLines(const TStringList* lines) {
  FRangeLines.Clear();
  if (lines) FRangeLines.AddStrings(*lines);
}

void TFilterTable::SetRangeActive(bool value) {
  FRangeActive = value;
  if (!Active() || FDormant) return;
  DisableControls();
  try {
    TEngineCall engine(*this);
    if (value) {
      ApplyRange();
    } else {
      CancelRange();
      ClearCountCache();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  // The engine went to its first row: the cursor goes back to the result
  // list's entry (the list itself waits for the next scan).
  if (NavigatesResults()) {
    const int reached = GotoResult(std::max(FPos, 0), 1);
    if (FPos >= 0) FPos = reached;
    SetResultEnds();
  }
  EnableControls();
  // Counted for the trace only while there is one.
  if (TraceSink())
    WriteTrace("SetRange", "Range:" + std::string(value ? "true" : "false") +
                               ", RecordCount=" + std::to_string(TTable::RecordCount()));
}

void TFilterTable::ApplyRange() {
  TEngineCall engine(*this);
  ClearCountCache();
  const int indexCount = IndexFieldCount();
  std::vector<int> lineOf(size_t(std::max(indexCount, 0)), -1);
  int last = -1;
  for (int i = 0; i < FRangeLines.Count(); ++i) {
    const std::string& line = FRangeLines[i];
    const size_t equals = line.find('=');
    const std::string name = TrimBlanks(line.substr(0, equals));
    if (name.empty()) continue;
    if (!FindField(name)) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Invalid Field Name: " + name);
    for (int k = 0; k < indexCount; ++k)
      if (SameText(IndexFields(k).FieldName(), name)) {
        lineOf[size_t(k)] = i;
        last = std::max(last, k);
      }
  }
  TValues start, end;
  for (int k = 0; k <= last; ++k) {
    TField& field = IndexFields(k);
    TFieldDef def = field.Def();
    def.Size = 0;
    if (lineOf[size_t(k)] < 0) {
      const TFieldType type = field.DataType();
      TValue zero = (type == ftSmallint || type == ftInteger || type == ftBCD) ? TValue(0) : TValue();
      start.push_back(zero);
      end.push_back(zero);
      continue;
    }
    const std::string& line = FRangeLines[lineOf[size_t(k)]];
    const size_t first = line.find('=');
    std::string rest = first == std::string::npos ? std::string() : line.substr(first + 1);
    const size_t second = rest.find('=');
    std::string startText = second == std::string::npos ? rest : rest.substr(0, second);
    std::string endText = second == std::string::npos ? rest : rest.substr(second + 1);
    start.push_back(TField::ConvertValue(def, TValue(startText)));
    end.push_back(TField::ConvertValue(def, TValue(endText)));
  }
  SetRange(start, end);
}

// ---------------------------------------------------------------------------
// Change numbers

// The highest change number, read before the walk so that a change committed
// while the scan runs is still found by the next poll. A change table or
// field the database lacks is an error.
void TFilterTable::ReadLastChange() {
  if (!FChangeTable || FChangeFieldName.empty()) return;
  // An empty change table: -1, so that a poll from this number takes the
  // first change to come (0 would mean "start from the newest").
  const int64_t highest = ReadHighestChange();
  FLastChange = highest > 0 ? highest : -1;
}

// ---------------------------------------------------------------------------
// Applying other users' changes to the result list

bool TFilterTable::ApplyChangedIDs(const std::vector<int64_t>& ids) {
  if (!Active() || FDormant || FScanDepth > 0) return false;
  if (!NavigatesResults()) {
    try {
      Refresh();
    } catch (const std::exception& e) {
      WriteTrace("Database Error", e.what());
    }
    return true;
  }
  if (State() != dsBrowse || ids.empty()) return false;
  // The current record, to stay on; the list as it was, should both the
  // changes and a new scan fail (held, the changes below go to a copy).
  const auto before = FResults->Shared;
  const auto& entries = FResults->List();
  const bool onEntry = FPos >= 0 && FPos < int(entries.size());
  const TValues currentKey = onEntry ? entries[size_t(FPos)].Key.ToValues() : TValues();
  const int oldPos = FPos;
  bool changed = false;
  bool failed = false;
  try {
    for (int64_t id : ids) changed = ApplyChangedID(id) || changed;
  } catch (const std::exception& e) {
    WriteTrace("Database Error", e.what());
    failed = true;
  }
  if (failed) {
    // A record that cannot be read again must not leave the list: the whole
    // list is made again instead.
    try {
      Scan();
      changed = true;
    } catch (const std::exception& e) {
      WriteTrace("Database Error", e.what());
      FResults->Shared = before;
      FResultsBuilt = true;
      changed = false;
    }
  }
  // Back onto the current record, or the entry that took its place.
  const auto& now = FResults->List();
  if (now.empty()) {
    FPos = -1;
    ClearRecord();
  } else {
    // Re-reading a record may have moved the table's cursor: it goes back
    // onto the entry of the position.
    TScrollLock quiet(*this);
    if (onEntry) {
      int at = -1;
      for (size_t i = 0; i < now.size() && at < 0; ++i)
        if (SameKey(now[i].Key, currentKey)) at = int(i);
      if (at < 0) at = std::min(oldPos, int(now.size()) - 1);
      FPos = GotoResult(at, 1);
    } else if (oldPos < 0) {
      GotoResult(0, 1);
      FPos = -1;
    } else {
      GotoResult(int(now.size()) - 1, -1);
      FPos = ResultCount();
    }
  }
  SetResultEnds();
  return changed;
}

// One changed record: its entries leave the list and the record, read again
// with the scan's selection, comes back in its sorted place.
bool TFilterTable::ApplyChangedID(int64_t id) {
  auto& entries = FResults->Own();
  const TValue idValue(id);
  const size_t count = entries.size();
  std::erase_if(entries,
                [&](const TResultEntry& entry) { return !entry.Id.IsNull() && CompareValues(entry.Id, idValue) == 0; });
  bool changed = entries.size() != count;
  const size_t without = entries.size();
  Walk(&idValue);
  return changed || entries.size() != without;
}

// ---------------------------------------------------------------------------
// Counting

int TFilterTable::CountRecords() {
  const TDateTime now = ShutdownNow();
  if (FUseCountCache && FCount != 0 && now >= FCountTime && now - FCountTime < CountCacheDays) return FCount;
  FCount = Database() && Database()->IsSQLBased() && IdIsNumber() ? CountByQuery() : TTable::RecordCount();
  FCountTime = now;
  return FCount;
}

void TFilterTable::ClearCountCache() {
  FCount = 0;
  FCountTime = 0;
}

int TFilterTable::RecNum() { return FSortOrFilter && FResultsBuilt ? ResultCount() : CountRecords(); }

// ---------------------------------------------------------------------------
// Scanning

bool TFilterTable::FieldIsSorted(const std::string& fieldName) const {
  for (int i = 0; i < FSorts.Count(); ++i)
    if (SameText(FSorts[i], fieldName)) return true;
  return false;
}

void TFilterTable::RemoveSort(const std::string& fieldName) {
  for (int i = FSorts.Count() - 1; i >= 0; --i)
    if (SameText(FSorts[i], fieldName)) FSorts.Delete(i);
  SetSortDescending(fieldName, false);
}

bool TFilterTable::SortDescending(const std::string& fieldName) const {
  const std::string name = TrimBlanks(fieldName);
  if (!FDescendingSorts.Contains(name)) return false;
  for (const std::string& sort : FSorts)
    if (SameText(TrimBlanks(sort), name)) return true;
  return false;
}

void TFilterTable::SetSortDescending(const std::string& fieldName, bool descending) {
  const std::string name = TrimBlanks(fieldName);
  const int at = FDescendingSorts.IndexOf(name);
  if (descending && at < 0) FDescendingSorts.Add(name);
  if (!descending && at >= 0) FDescendingSorts.Delete(at);
}

void TFilterTable::ClearSorts() {
  FSorts.Clear();
  FDescendingSorts.Clear();
}

// A field that left the sorts takes its direction with it: added again, it
// sorts from the lowest value.
void TFilterTable::DropStaleSortDirections() {
  for (int i = FDescendingSorts.Count() - 1; i >= 0; --i)
    if (!SortDescending(FDescendingSorts[i])) FDescendingSorts.Delete(i);
}

bool TFilterTable::FieldHasFilter(const std::string& fieldName) const {
  int index = -1;
  return FFilterList.IndexOfField(fieldName, index);
}

void TFilterTable::RemoveFilter(const std::string& fieldName) { FFilterList.RemoveField(fieldName); }

void TFilterTable::ClearSortList() {
  // A list another table or a kept scan still holds stays theirs.
  if (FResults->Shared.use_count() > 1)
    FResults->Shared = std::make_shared<std::vector<TResultEntry>>();
  else
    LetGoEntries(*FResults->Shared);
  FPos = -1;
  FResultsBuilt = false;
  FScanSQL.clear();
  FScanPages = 0;
}

void TFilterTable::Scan() {
  if (!Active() || FDormant) return;
  if (FScanDepth > 0) {
    WriteTrace("Collision", "Table scan requested while scanning in progress");
    return;
  }
  FScanning = true;
  ClearSortList();
  DropStaleSortDirections();
  BindConditions();
  MarkFields();
  ClearCountCache();
  bool controlsDisabled = false;
  bool counted = false;   // the scan depth was raised
  // Always, after an error too.
  auto finish = [&] {
    if (counted) {
      OnPercentChange(*this);
      OnPercentStop(*this);
      --FScanDepth;
      AfterScan(*this);
    }
    FScanning = false;
    if (counted) OnSortorFilter(*this);
    if (controlsDisabled) EnableControls();
  };
  try {
    // Neither sorts nor conditions: the engine's own order is the view, and
    // nothing reads the table (not even to count it).
    bool anySort = false;
    for (int i = 0; i < FSorts.Count() && !anySort; ++i) anySort = FindField(TrimBlanks(FSorts[i])) != nullptr;
    const TValues lastKey = LastRecordKey();
    const bool walk = anySort || FFilterList.Count() > 0 || !lastKey.empty();
    // The walk reads the records of a value index, or those of the range.
    FValueIndex.reset();
    if (walk && Database() && !Database()->IsSQLBased()) FindValueIndex();
    FScanTotal = !walk ? 0 : FValueIndex ? FValueIndex->Records : CountRecords();
    if (FValueIndex && FScanTotal == 0) FResultsBuilt = true;   // no record has the value
    ReadLastChange();
    BeforeScan(*this);
    ++FScanDepth;
    counted = true;
    if (walk && FScanTotal > 0) {
      DisableControls();
      controlsDisabled = true;
      // Room for the records expected; a guessed number gets more (room
      // never filled costs no memory), so the list is rarely moved.
      const bool guessed = FValueIndex && FValueIndex->Estimated;
      MakeRoom(FResults->Own(), size_t(FScanTotal) * (guessed ? 2 : 1));
      FScanCount = 0;
      OnPercentStart(*this);
      OnPercentChange(*this);
      FResultsBuilt = true;
      Walk();
      // A total the statistics guessed ends as the records read.
      if (FValueIndex && FValueIndex->Estimated) FScanTotal = FScanCount;
      if (!lastKey.empty()) PutResultLast(lastKey);
    }
    FScanTime = ShutdownNow();
  } catch (const std::exception& e) {
    WriteTrace("Database Error", e.what());
    BindConditions();
    finish();
    throw;
  }
  finish();
  if (NavigatesResults()) {
    First();
  } else {
    TEngineCall engine(*this);
    TTable::First();
  }
}

// Query mode moves the browse position (the grid loads its pages by it) and
// the record: the first record at or after the position going forward, the
// last at or before it going back. Past either end the record stays where it
// was, as a walk ends; Eof after Last, as the position's own rule says.
void TFilterTable::MoveQueryTo(int64_t recNo, int direction) {
  CheckBrowseMode();
  DoBeforeScroll();
  FQueryRecNo = std::max<int64_t>(recNo, 0);
  const bool found = PlaceQueryRecord(direction);
  FQueryPlaced = found;
  if (direction > 0) {
    SetBof(FQueryRecNo <= 0);
    SetEof(!found);
  } else {
    SetBof(!found || FQueryRecNo <= 0);
    SetEof(found && FQueryRecNo >= MaxID());
  }
  DoAfterScroll();
}

// Where a move starts: the record a move put at the position (it may stand
// past the position, in a gap of the ids, going forward), else the position.
int64_t TFilterTable::QueryMoveFrom(bool forward) const {
  const int64_t id = FQueryPlaced ? QueryRecordId() : 0;
  if (id <= 0) return FQueryRecNo;
  return forward ? std::max(FQueryRecNo, id) : std::min(FQueryRecNo, id);
}

// The id of the record the table's cursor is on; 0 for none.
int64_t TFilterTable::QueryRecordId() const {
  const TField* id = IDField();
  if (!id || !HasCurrentRecord() || id->IsNull()) return 0;
  return id->AsInteger();
}

bool TFilterTable::PlaceQueryRecord(int direction) {
  if (!IDField()) return false;
  const std::string id = SqlName(IDField()->FieldName());
  std::string where;
  RangeSQLWhere(where);
  const bool forward = direction >= 0;
  std::string sql = "Select " + id + " from " + SqlTableName() + " where " + id + (forward ? " >= " : " <= ") +
                    std::to_string(forward ? std::max<int64_t>(FQueryRecNo, 1) : FQueryRecNo);
  if (!where.empty()) sql += " AND " + where;
  sql += " Order By " + id + (forward ? "" : " DESC");
  PrepareCountQuery();
  TQuery& query = CountQuery();
  query.SetSQL(sql);
  query.SetMaxRows(1);
  query.Open();
  const bool any = !query.Eof();
  const TValue value = any ? query.Fields(0).Value() : TValue();
  query.Close();
  query.SetMaxRows(0);
  if (!any) return false;
  TEngineCall engine(*this);
  TScrollLock quiet(*this);
  return TTable::Locate(IDField()->FieldName(), {value});
}

bool TFilterTable::NavigatesResults() const {
  return FSortOrFilter && FResultsBuilt && Active() && FEngineDepth == 0 && !FOpening;
}

int TFilterTable::ResultCount() const { return int(FResults->List().size()); }

TValues TFilterTable::ResultKey(int index) const {
  if (index < 0 || index >= ResultCount()) return {};
  return FResults->List()[size_t(index)].Key.ToValues();
}

TValue TFilterTable::ResultId(int index) const {
  if (index < 0 || index >= ResultCount()) return {};
  return FResults->List()[size_t(index)].Id;
}

// Loads the record of that rowid into the table, fields computed.
void TFilterTable::LoadWholeRecord(int64_t rowId) {
  TEngineCall engine(*this);
  GotoBookmark(TBookmark{rowId, true});
}

void TFilterTable::Walk(const TValue* onlyId) {
  TScanPlan plan;
  std::vector<std::string> columns;
  PlanScan(plan, columns);
  const size_t firstNew = FResults->List().size();
  if (Database() && Database()->IsSQLBased())
    WalkQuery(plan, onlyId);
  else
    WalkPages(plan, columns, onlyId);
  FinishWalk(plan, firstNew, onlyId != nullptr);
}

// What the scan reads: the sort parts, whether records load whole, and the
// stored columns it needs (the primary key, the sort fields, the tested
// fields and the id field, each once).
void TFilterTable::PlanScan(TScanPlan& plan, std::vector<std::string>& columns) {
  plan.KeyFields = FKeyFields;

  // Columns: the rowid, the primary key, the id field, the sort fields and the
  // fields the conditions test; stored fields only, each once.
  auto addColumn = [&](const std::string& name) {
    for (const auto& c : columns)
      if (SameText(c, name)) return;
    for (const auto& def : FieldDefs())
      if (SameText(def.Name, name)) {
        columns.push_back(def.Name);
        return;
      }
  };
  auto needsWholeRecord = [](const TField* field) {
    return field && (field->Calculated() || static_cast<bool>(field->OnGetText));
  };
  for (const auto& name : plan.KeyFields) addColumn(name);
  for (int i = 0; i < FSorts.Count(); ++i) {
    TField* field = FindField(TrimBlanks(FSorts[i]));
    if (!field || !Sortable(field->DataType())) continue;
    TScanPlan::TSortPart part{field->FieldName(), PartKindOf(field->DataType()), false, SortDescending(FSorts[i])};
    if (part.Kind == kpText)
      for (int k = 0; k < FDateFields.Count(); ++k)
        part.DateText = part.DateText || SameText(FDateFields[k], part.FieldName);
    plan.Sorts.push_back(part);
    plan.WholeRecord = plan.WholeRecord || needsWholeRecord(field);
    addColumn(field->FieldName());
  }
  // Ties: the id field unless it is already the last sort field, or is the
  // whole primary key (the scan's own order).
  TField* idField = IDField();
  const bool idIsKey = idField && FKeyFields.size() == 1 && SameText(FKeyFields[0], idField->FieldName());
  if (!plan.Sorts.empty() && idField && !idIsKey && Sortable(idField->DataType()) &&
      !SameText(plan.Sorts.back().FieldName, idField->FieldName())) {
    plan.Sorts.push_back({idField->FieldName(), PartKindOf(idField->DataType()), false, false});
    if (plan.Sorts.back().Kind == kpFlag) plan.Sorts.back().Kind = kpInteger;
    plan.WholeRecord = plan.WholeRecord || needsWholeRecord(idField);
    addColumn(idField->FieldName());
  }
  // The conditions: on the embedded database SQL tests them; the fields they
  // test are read only where the client test must run again.
  bool exact = false;
  if (FFilterList.Count() > 0 && !(Database() && Database()->IsSQLBased()))
    FFilterList.GetSQLiteWhere(plan.FilterWhere, plan.FilterValues, &exact);
  plan.Retest = FFilterList.Count() > 0 && !exact;
  for (int i = 0; i < FFilterList.Count(); ++i) {
    TField* field = FFilterList.Items(i).Field();
    plan.WholeRecord = plan.WholeRecord || needsWholeRecord(field);
    if (plan.Retest) addColumn(FFilterList.Items(i).FieldName());
  }
  // Entries are found by their id when other users change records.
  plan.IdName = idField ? idField->FieldName() : std::string();
  if (idField) addColumn(plan.IdName);
}

// Whether the current index holds every one of the columns.
bool TFilterTable::IndexHoldsColumns(const std::vector<std::string>& columns) const {
  std::vector<std::string> fields;
  for (int k = 0; k < IndexFieldCount(); ++k) fields.push_back(IndexFields(k).FieldName());
  for (const auto& column : columns)
    if (std::none_of(fields.begin(), fields.end(), [&](const std::string& f) { return SameText(f, column); }))
      return false;
  return true;
}

// Whether the range's records are at most an eighth of the table's rows
// (reckoned from the rowids, which stay close to the row count): a row read
// on its own costs several read in file order.
bool TFilterTable::RangeIsSmallPart() {
  const std::string table = QuoteIdent(TableName());
  // Each end alone is one step down the table's tree.
  const int64_t rows =
      Database()
          ->QueryValue("SELECT (SELECT MAX(rowid) FROM " + table + ") - (SELECT MIN(rowid) FROM " + table + ") + 1")
          .AsInteger();
  return int64_t(FScanTotal) * 8 <= rows;
}

// An index led by a field the filter holds to one value, when the records
// with that value are at most an eighth of the table's rows: the walk then
// searches the index for the value and reads no other row, and the range
// is one more test of each (it is not counted first). The index's fields
// that another value of the filter or the range holds are equal in every
// record read: the walk never seeks past them.
void TFilterTable::FindValueIndex() {
  const auto required = FFilterList.RequiredValues();
  if (required.empty()) return;
  // The range's columns held to one value, as its conditions write them,
  // and the range's own condition with its values.
  std::vector<std::string> rangeHeld, rangeColumns;
  std::string rangeText;
  TValues rangeValues;
  if (FRangeActive && HasRange()) {
    const TOrderSQL range = OrderSQL();
    rangeHeld.assign(range.Columns.begin(), range.Columns.begin() + std::ptrdiff_t(range.FixedFields));
    rangeColumns = range.Columns;
    RangeCondition(rangeText, rangeValues);
  }
  const std::string table = QuoteIdent(TableName());
  int64_t rows = -1;
  for (const TIndexDef& def : Database()->ReadIndexDefs(TableName())) {
    if (def.Name.empty() || (def.Options & (ixPrimary | ixDescending))) continue;
    const bool noCase = (def.Options & ixCaseInsensitive) != 0;
    const std::vector<std::string> names = def.FieldList();
    auto requiredOn = [&](const std::string& name) {
      return std::find_if(required.begin(), required.end(), [&](const TFilterList::TRequiredValue& r) {
        return SameText(r.Field->FieldName(), name) && r.MatchCase != noCase;
      });
    };
    if (requiredOn(names.front()) == required.end()) continue;
    TValueIndex candidate;
    for (const std::string& name : names) {
      const TField* field = FindField(name);
      if (!field) break;
      const std::string column = QuoteIdent(field->FieldName()) + (noCase ? " COLLATE KUPPER" : "");
      candidate.Fields.push_back(field->FieldName());
      candidate.Order.Columns.push_back(column);
      candidate.Order.Descending.push_back(false);
      const auto value = requiredOn(name);
      if (value != required.end()) {
        const std::string parameter = "v" + std::to_string(candidate.Values.size() + 1);
        candidate.Equalities += " AND " + column + " = :" + parameter;
        candidate.Values.push_back({parameter, TValue(value->Value)});
      }
      candidate.Held.push_back(value != required.end() ||
                               std::any_of(rangeHeld.begin(), rangeHeld.end(),
                                           [&](const std::string& held) { return SameText(held, column); }));
    }
    if (candidate.Fields.size() != names.size()) continue;
    candidate.Order.FixedFields = 1;
    candidate.Order.FreeField = names.size();
    candidate.Order.AccessPath = Database()->IndexAccessPath(TableName(), def.Name);
    // The records the walk reads: with the planner's statistics, the
    // average that share the values of the index's leading fields every
    // record read holds (a guess the scan's progress corrects as it goes);
    // without them, those with the leading value, and within the range when
    // the index holds every column the range tests (the count then stays on
    // the index), counted up to the bound.
    const std::vector<int64_t> statistics = Database()->IndexStatistics(TableName(), def.Name);
    size_t heldLead = 0;
    while (heldLead < candidate.Held.size() && candidate.Held[heldLead]) ++heldLead;
    int64_t count = 0, bound = 0;
    candidate.Estimated = statistics.size() > heldLead && statistics[0] > 0;
    if (candidate.Estimated) {
      bound = statistics[0] / 8;
      count = std::max<int64_t>(statistics[heldLead], 1);
    } else {
      const bool countsRange =
          !rangeText.empty() && std::all_of(rangeColumns.begin(), rangeColumns.end(), [&](const std::string& column) {
            return std::any_of(candidate.Order.Columns.begin(), candidate.Order.Columns.end(),
                               [&](const std::string& own) { return SameText(own, column); });
          });
      TValues countValues{candidate.Values.front().Value};
      if (countsRange) countValues.insert(countValues.end(), rangeValues.begin(), rangeValues.end());
      if (rows < 0)
        rows = Database()
                   ->QueryValue("SELECT (SELECT MAX(rowid) FROM " + table + ") - (SELECT MIN(rowid) FROM " + table +
                                ") + 1")
                   .AsInteger();
      bound = rows / 8;
      count = Database()
                  ->QueryValue("SELECT COUNT(*) FROM (SELECT 1 FROM " + table + candidate.Order.AccessPath + " WHERE " +
                                   candidate.Order.Columns[0] + " = ?" + (countsRange ? rangeText : std::string()) +
                                   " LIMIT " + std::to_string(bound + 1) + ")",
                               countValues)
                  .AsInteger();
    }
    // Every condition of the filter is one of the index's values: the walk's
    // search is the whole test.
    candidate.HoldsFilter = FFilterList.Count() == int(required.size()) && candidate.Values.size() == required.size();
    if (count > bound) continue;
    candidate.Records = int(count);
    FValueIndex = std::move(candidate);
    return;
  }
}

// The embedded database: pages of rows, none open between pages, each read
// from where the last one ended. The walk follows the range's index from the
// last row's place in it (a seek on the index, never a new search of the
// whole range) when that reads less than the rowid walk through the whole
// table: when the index holds every column the scan needs, or when the
// range holds a small part of the table (each of its rows is then read on
// its own, where the rowid walk reads every row in file order). Each
// statement names its way (INDEXED BY, NOT INDEXED), so no page ever sorts
// what its condition selects, whatever SQLite's statistics say; the result
// list is sorted once at the end.
//
// A place on the index is its values after the columns the range holds to
// one value, then the rowid; the rows after it are, for each of those
// columns from the last to the first, the rows equal to it before that
// column and after it there (one statement each, run until the page is
// full). SQLite sorts NULL first, so a NULL takes IS NULL / IS NOT NULL and
// no comparison ever meets one.
void TFilterTable::WalkPages(TScanPlan& plan, std::vector<std::string> columns, const TValue* onlyId) {
  TOrderSQL order;
  bool onIndex = false;
  std::vector<std::string> indexFields;   // the walked index's fields
  const bool onValueIndex = !onlyId && FValueIndex;
  if (onValueIndex) {
    order = FValueIndex->Order;
    indexFields = FValueIndex->Fields;
    onIndex = true;
  } else if (!onlyId && FRangeActive && HasRange()) {
    order = OrderSQL();
    // The fields the conditions test are read too, in the statement if not
    // by it.
    std::vector<std::string> read = columns;
    for (int i = 0; i < FFilterList.Count(); ++i) read.push_back(FFilterList.Items(i).FieldName());
    onIndex = !order.AccessPath.empty() && (IndexHoldsColumns(read) || RangeIsSmallPart());
    if (onIndex)
      for (int k = 0; k < IndexFieldCount(); ++k) indexFields.push_back(IndexFields(k).FieldName());
  }
  // The walk's columns after the fixed ones: their SQL, where a place reads
  // them from, and their direction; the rowid ends them.
  std::vector<std::string> walkColumns, placeFields;
  std::vector<bool> walkDescending;
  if (onIndex)
    for (size_t k = order.FixedFields; k < order.Columns.size(); ++k) {
      const std::string& name = indexFields[k];
      walkColumns.push_back(order.Columns[k]);
      walkDescending.push_back(order.Descending[k]);
      placeFields.push_back(name);
      if (std::none_of(columns.begin(), columns.end(), [&](const std::string& c) { return SameText(c, name); }))
        columns.push_back(name);
    }
  walkColumns.push_back("rowid");
  walkDescending.push_back(false);

  std::string select = "SELECT rowid AS " + QuoteIdent(RowIdColumn);
  for (const auto& c : columns) select += ", " + QuoteIdent(c);
  select += " FROM " + QuoteIdent(TableName());
  // The rows of one id are found by the id's own index.
  if (!onlyId) select += onIndex ? order.AccessPath : std::string(" NOT INDEXED");
  select += " WHERE 1";

  // The range of the engine's cursor: its own condition, so the scan keeps
  // the rows its cursor keeps; a seek that holds the range's free field to
  // one value takes it as tests only.
  std::string range, heldRange;
  std::vector<TParam> rangeParams, heldRangeParams;
  if (FRangeActive && HasRange()) {
    for (const bool held : {false, true}) {
      std::string text;
      TValues values;
      RangeCondition(text, values, held);
      const std::string prefix = held ? "h" : "r";
      int count = 0;
      (held ? heldRange : range) = NameParameters(text, prefix, count);
      for (size_t i = 0; i < values.size(); ++i)
        (held ? heldRangeParams : rangeParams).push_back({prefix + std::to_string(i + 1), values[i]});
    }
  }
  // The level of the walk from which a seek holds the free field.
  size_t holdingLevel = SIZE_MAX;
  if (onIndex && !onValueIndex)
    holdingLevel = order.FreeField >= order.FixedFields ? order.FreeField - order.FixedFields + 1 : 0;

  // The conditions SQL can test, with their values bound; none when the
  // value index's search is the whole filter.
  std::string where;
  if (!plan.FilterWhere.empty() && !(onValueIndex && FValueIndex->HoldsFilter)) {
    int count = 0;
    std::string named = NameParameters(plan.FilterWhere, "f", count);
    where += " AND (" + named + ")";
    for (size_t i = 0; i < plan.FilterValues.size(); ++i)
      plan.Params.push_back({"f" + std::to_string(i + 1), plan.FilterValues[i]});
  }

  if (onValueIndex) {
    where += FValueIndex->Equalities;
    plan.Params.insert(plan.Params.end(), FValueIndex->Values.begin(), FValueIndex->Values.end());
  }

  // Only the records of one id (changed by another user).
  if (onlyId) {
    if (plan.IdName.empty()) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + TableName() + "' has no id field");
    where += " AND " + QuoteIdent(plan.IdName) + " = :id1";
    plan.Params.push_back({"id1", *onlyId});
  }

  std::string orderBy;
  if (onIndex)
    for (size_t i = 0; i < order.Columns.size(); ++i)
      orderBy += order.Columns[i] + (order.Descending[i] ? " DESC" : "") + ", ";
  orderBy += "rowid";
  // The page's size is bound: pages grow, the statements stay the same.
  const std::string tail = " ORDER BY " + orderBy + " LIMIT :limit";

  // The statements of the rows after a place, in the walk's order.
  struct TSeek {
    std::string Text;
    TValues Values;
    bool HoldsFreeField = false;
  };
  auto seeksAfter = [&](const TValues& place) {
    std::vector<TSeek> seeks;
    for (size_t level = place.size(); level-- > 0;) {
      // A field every record read holds equal has no rows after the place.
      const size_t field = order.FixedFields + level;
      if (onValueIndex && field < FValueIndex->Held.size() && FValueIndex->Held[field]) continue;
      TSeek seek;
      seek.HoldsFreeField = level >= holdingLevel;
      for (size_t j = 0; j < level; ++j) {
        if (place[j].IsNull()) {
          seek.Text += " AND " + walkColumns[j] + " IS NULL";
        } else {
          seek.Text += " AND " + walkColumns[j] + " = ?";
          seek.Values.push_back(place[j]);
        }
      }
      const std::string& column = walkColumns[level];
      const bool holds = seek.HoldsFreeField;
      if (!walkDescending[level]) {
        if (place[level].IsNull()) {
          seeks.push_back({seek.Text + " AND " + column + " IS NOT NULL", seek.Values, holds});
        } else {
          seeks.push_back({seek.Text + " AND " + column + " > ?", seek.Values, holds});
          seeks.back().Values.push_back(place[level]);
        }
      } else if (!place[level].IsNull()) {
        // Descending: the smaller values, then NULL (unless the range keeps
        // it out).
        seeks.push_back({seek.Text + " AND " + column + " < ?", seek.Values, holds});
        seeks.back().Values.push_back(place[level]);
        const bool nullsOut = order.FreeFieldNullsOut && order.FixedFields + level == order.FreeField;
        if (!nullsOut) seeks.push_back({seek.Text + " AND " + column + " IS NULL", seek.Values, true});
      }
    }
    return seeks;
  };

  auto& entries = FResults->Own();
  const size_t firstNew = entries.size();
  const int64_t versionBefore = onIndex ? Database()->DataVersion() : 0;
  TQuery query(Database());
  query.SetUniDirectional(true);   // each row is read once, none held
  TValues place;                   // where the last row read lies on the walk
  bool firstPage = true;
  // An entry that needs no sort key and no test of its record takes its
  // values straight from the statement's columns: no dataset or fields.
  const bool direct = !plan.WholeRecord && !plan.Retest && plan.Sorts.empty();
  auto columnOf = [&](const std::string& name) {   // 1-based after the rowid; 0 when not read
    for (size_t i = 0; i < columns.size(); ++i)
      if (SameText(columns[i], name)) return int(i) + 1;
    return 0;
  };
  std::vector<int> keyColumns, placeColumns;
  for (const auto& name : plan.KeyFields) keyColumns.push_back(columnOf(name));
  for (const auto& name : placeFields) placeColumns.push_back(columnOf(name));
  const int idColumn = plan.IdName.empty() ? 0 : columnOf(plan.IdName);
  const bool idIsKey = idColumn && keyColumns.size() == 1 && keyColumns.front() == idColumn;
  // A key of one integer that is the id too (or with no id) is kept as two
  // numbers while the walk lasts; the rows are put in key order once and
  // only then become entries, so no entry is moved. A key of another kind
  // ends it: the rows so far become entries as they were read.
  struct TKeyRow {
    int64_t Key;
    int64_t RowId;
    auto operator<=>(const TKeyRow&) const = default;
  };
  // Their memory serves this thread's next walk too.
  static thread_local std::vector<TKeyRow> keyRowsMemory;
  std::vector<TKeyRow> keyRows;
  bool keyRowsOn = direct && !onlyId && plan.Sorts.empty() && entries.size() == firstNew &&
                   (idIsKey || (!idColumn && keyColumns.size() <= 1));
  if (keyRowsOn) {
    keyRows = std::move(keyRowsMemory);
    keyRows.clear();
    keyRows.reserve(entries.capacity() - entries.size());
  }
  auto endKeyRows = [&] {
    for (const TKeyRow& row : keyRows) entries.emplace_back(row.Key, idIsKey, row.RowId);
    keyRows.clear();
    keyRowsMemory = std::move(keyRows);
    keyRows = {};
    keyRowsOn = false;
  };
  // Each page twice the last, up to 64 times the first: a long walk starts
  // few statements anew.
  int pageSize = FScanPageSize;
  for (;;) {
    const std::vector<TSeek> seeks = firstPage ? std::vector<TSeek>{TSeek{}} : seeksAfter(place);
    int rows = 0;
    for (const TSeek& seek : seeks) {
      if (rows >= pageSize) break;
      int count = 0;
      const std::string sql =
          select + NameParameters(seek.Text, "s", count) + (seek.HoldsFreeField ? heldRange : range) + where + tail;
      if (!onlyId && FScanSQL.empty()) WriteTrace("Filter Query", sql);
      if (!onlyId) FScanSQL = sql;
      if (direct) {
        std::vector<TParam> params = seek.HoldsFreeField ? heldRangeParams : rangeParams;
        params.insert(params.end(), plan.Params.begin(), plan.Params.end());
        for (size_t i = 0; i < seek.Values.size(); ++i) params.push_back({"s" + std::to_string(i + 1), seek.Values[i]});
        params.push_back({"limit", TValue(int64_t(pageSize - rows))});
        TQuery::ForEachRow(*Database(), sql, params, pageSize - rows, [&](const TRowReader& row) {
          const int64_t rowId = row.Integer(0);
          if (++rows == pageSize) {
            place.clear();
            for (int column : placeColumns) place.push_back(column ? row.Value(column) : TValue());
            place.emplace_back(rowId);
          }
          if (!onlyId) CountScannedRecord();
          TEntryKey key;
          if (keyColumns.size() <= 1) {
            TValue value = keyColumns.empty() ? TValue(rowId) : keyColumns[0] ? row.Value(keyColumns[0]) : TValue();
            if (keyRowsOn) {
              if (value.IsInteger()) {
                keyRows.push_back({value.AsInteger(), rowId});
                return;
              }
              endKeyRows();
            }
            key = TEntryKey(std::move(value));
          } else {
            TValues values;
            for (int column : keyColumns) values.push_back(column ? row.Value(column) : TValue());
            key = std::move(values);
          }
          // The id is often the key itself: read once.
          TValue id = !idColumn ? TValue() : idIsKey ? key.front() : row.Value(idColumn);
          entries.emplace_back(std::move(key), std::move(id), rowId);
        });
        continue;
      }
      query.SetSQL(sql);
      for (const auto& p : seek.HoldsFreeField ? heldRangeParams : rangeParams)
        query.ParamByName(p.Name).Value = p.Value;
      for (const auto& p : plan.Params) query.ParamByName(p.Name).Value = p.Value;
      for (size_t i = 0; i < seek.Values.size(); ++i)
        query.ParamByName("s" + std::to_string(i + 1)).Value = seek.Values[i];
      query.ParamByName("limit").Value = TValue(int64_t(pageSize - rows));
      query.SetMaxRows(pageSize - rows);
      query.Open();
      // The statement's fields, found once.
      TField& rowIdField = query.Fields(0);
      std::vector<TField*> keyFields;
      for (const auto& name : plan.KeyFields) keyFields.push_back(query.FindField(name));
      std::vector<TField*> placeOf;
      for (const auto& name : placeFields) placeOf.push_back(query.FindField(name));
      // The conditions test the statement's row, or the record loaded whole
      // into the table; each statement binds them anew (the last one let go
      // of its row's fields).
      if (plan.WholeRecord)
        BindConditions();
      else
        FFilterList.SetDataSet(&query);
      TDataSet& source = plan.WholeRecord ? static_cast<TDataSet&>(*this) : static_cast<TDataSet&>(query);
      const TEntryFields entryFields = EntryFieldsOf(plan, source);
      for (; !query.Eof(); query.Next()) {
        const int64_t rowId = rowIdField.AsInteger();
        TValues key;
        if (keyFields.empty()) {
          key.emplace_back(rowId);
        } else {
          for (TField* field : keyFields) key.push_back(field ? field->Value() : TValue());
        }
        // The next page starts after the last row of a full one.
        if (++rows == pageSize) {
          place.clear();
          for (TField* field : placeOf) place.push_back(field ? field->Value() : TValue());
          place.emplace_back(rowId);
        }
        if (!onlyId) CountScannedRecord();
        if (plan.WholeRecord) {
          try {
            LoadWholeRecord(rowId);
          } catch (const EDBEngineError& e) {
            if (IsRecordDeletedCode(e.ErrorCode())) continue;   // gone since the page was read
            throw;
          }
        }
        if (plan.Retest && !FFilterList.Match()) continue;
        AddEntry(plan, entryFields, std::move(key), rowId);
      }
      FFilterList.SetDataSet(nullptr);
      query.Close();
    }
    if (!onlyId) ++FScanPages;
    firstPage = false;
    if (rows < pageSize) break;
    if (int64_t(pageSize) * 2 <= int64_t(FScanPageSize) * 64) pageSize *= 2;
  }
  // Another user's change may have made the index walk meet a record twice.
  const bool metTwice = onIndex && Database()->DataVersion() != versionBefore;
  if (keyRowsOn) {
    if (metTwice) KeepLatestReadings(keyRows, 0, [](const TKeyRow& row) { return row.RowId; });
    SortRuns(keyRows);
    endKeyRows();
    plan.InKeyOrder = true;
  }
  if (metTwice) KeepLatestReadings(entries, firstNew, [](const TResultEntry& entry) { return entry.RowId; });
  BindConditions();
}

// One more record read by a scan: the progress event, and the end when the
// program is closing.
void TFilterTable::CountScannedRecord() {
  if (++FScanCount > FScanTotal) FScanTotal = FScanCount;   // a guessed total was low
  OnPercentChange(*this);
  if (ScanTerminatingHook && ScanTerminatingHook())
    throw EDBEngineError(DBIERR_ABORTED, "The scan of table '" + TableName() + "' was stopped: the program is ending");
}

// An SQL server: the filter query fetches the needed fields of the records
// that pass the range and the conditions the server can test; each record
// is tested again here. Calculated fields come from QueryOpenProc when it is
// installed, else each selected record is loaded whole into the table.
void TFilterTable::WalkQuery(TScanPlan& plan, const TValue* onlyId) {
  if (plan.KeyFields.empty())
    throw EDBEngineError(DBIERR_NOTABLESUPPORT, "Table '" + TableName() + "' has no primary key");
  std::string extra;
  if (onlyId) {
    TField* idField = plan.IdName.empty() ? nullptr : FindField(plan.IdName);
    if (!idField) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + TableName() + "' has no id field");
    extra = SqlName(plan.IdName) + " = " + SQLValueText(onlyId->AsString(), idField->DataType());
  }
  TFilterQuery query(this);
  const bool calculated = BuildFilterQuery(query, extra);
  if (!onlyId) FScanSQL = query.SQL();
  const bool wholeRecord = plan.WholeRecord && !(calculated && QueryOpenProc);
  query.Open();
  if (!onlyId) ++FScanPages;
  std::vector<TField*> keyFields;
  for (const auto& name : plan.KeyFields) keyFields.push_back(&query.FieldByName(name));
  FFilterList.SetDataSet(wholeRecord ? static_cast<TDataSet*>(this) : &query, FOrigValues.get());
  TDataSet& source = wholeRecord ? static_cast<TDataSet&>(*this) : static_cast<TDataSet&>(query);
  const TEntryFields entryFields = EntryFieldsOf(plan, source);
  try {
    for (; !query.Eof(); query.Next()) {
      TValues key;
      for (TField* field : keyFields) key.push_back(field->Value());
      if (!onlyId) CountScannedRecord();
      if (wholeRecord) {
        TEngineCall engine(*this);
        if (!Locate(FKeyNames, key)) continue;   // gone since the query ran
      }
      if (FFilterList.Count() > 0 && !FFilterList.Match()) continue;
      AddEntry(plan, entryFields, std::move(key), std::nullopt);
    }
  } catch (...) {
    BindConditions();
    throw;
  }
  BindConditions();
}

// The fields of a source an entry takes its values from, found once for
// all its records.
TFilterTable::TEntryFields TFilterTable::EntryFieldsOf(const TScanPlan& plan, TDataSet& source) {
  TEntryFields fields;
  fields.Id = plan.IdName.empty() ? nullptr : source.FindField(plan.IdName);
  for (const auto& sort : plan.Sorts) fields.Sorts.push_back(source.FindField(sort.FieldName));
  return fields;
}

// One entry of the result list from the record the source stands on.
void TFilterTable::AddEntry(const TScanPlan& plan, const TEntryFields& fields, TValues key,
                            std::optional<int64_t> rowId) {
  // Made in its place at the end of the list, and taken out again when a
  // value cannot be read.
  auto& entries = FResults->Own();
  TResultEntry& entry = entries.emplace_back();
  entry.Key = std::move(key);
  entry.RowId = rowId.value_or(0);
  entry.HasRowId = rowId.has_value();
  try {
    if (fields.Id) entry.Id = fields.Id->Value();
    entry.Parts.reserve(plan.Sorts.size());
    for (size_t i = 0; i < plan.Sorts.size(); ++i) {
      const auto& sort = plan.Sorts[i];
      TField* field = fields.Sorts[i];
      TKeyPart part;
      part.Descending = sort.Descending;
      if (field && !field->IsNull()) {
        switch (sort.Kind) {
          case kpText: {
            std::string text = plan.WholeRecord ? field->DisplayText() : field->AsString();
            TDateTime date = 0;
            if (sort.DateText && !text.empty() && text[0] >= '0' && text[0] <= '9' &&
                (TryTextToDateTime(text, date) || TryTextToDate(text, date))) {
              part.Tag = 1;
              part.Number = FloatKey(date);
            } else if (!text.empty()) {   // an empty text sorts as a null
              part.Tag = 2;
              part.Text = FResults->SortKey(text);
            }
            break;
          }
          case kpInteger:
            part.Tag = 1;
            part.Number = IntegerKey(field->AsInteger());
            break;
          case kpFlag:
            part.Tag = 1;
            part.Number = field->AsInteger() != 0 ? 0 : 1;   // non-zero flags first
            break;
          case kpFloat:
            part.Tag = 1;
            part.Number = FloatKey(field->AsFloat());
            break;
        }
      } else if (sort.Kind == kpFlag) {
        part.Tag = 1;
        part.Number = 1;   // a blank flag is not set
      }
      entry.Parts.push_back(std::move(part));
    }
  } catch (...) {
    entries.pop_back();
    throw;
  }
}

// The entries of one id go to their places in the sorted list; a whole scan
// is sorted once.
void TFilterTable::FinishWalk(const TScanPlan& plan, size_t firstNew, bool onlyId) {
  FResults->Keys.clear();
  auto& entries = FResults->Own();
  // A whole scan keeps at most one entry for each row it read.
  KESTRO_ASSERT(onlyId || entries.size() <= size_t(FScanCount));
  if (onlyId) {
    // The new entries go to their places in the sorted list.
    std::vector<TResultEntry> found(std::make_move_iterator(entries.begin() + std::ptrdiff_t(firstNew)),
                                    std::make_move_iterator(entries.end()));
    entries.resize(firstNew);
    for (auto& entry : found)
      entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, EntryBefore), std::move(entry));
    return;
  }
  if (plan.InKeyOrder) return;
  // Without sorts the key alone orders. Integer keys (an id) are ordered as
  // numbers beside the entries' places, and the entries moved once; a walk
  // in the key's own order is in place already.
  auto integerKey = [](const TResultEntry& entry) { return entry.Key.size() == 1 && entry.Key.front().IsInteger(); };
  if (plan.Sorts.empty() && std::all_of(entries.begin(), entries.end(), integerKey)) {
    const bool sorted = std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.Key.front().AsInteger() < b.Key.front().AsInteger();
    });
    if (sorted) return;
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].Key.front().AsInteger(), i);
    SortRuns(order);
    // Each entry moves to its place along the cycles of the permutation, in
    // the list itself (no second list of entries).
    std::vector<size_t> from(order.size());
    for (size_t i = 0; i < order.size(); ++i) from[i] = order[i].second;
    for (size_t i = 0; i < from.size(); ++i) {
      if (from[i] == i) continue;
      TResultEntry held = std::move(entries[i]);
      size_t to = i;
      while (from[to] != i) {
        const size_t next = from[to];
        entries[to] = std::move(entries[next]);
        from[to] = to;
        to = next;
      }
      entries[to] = std::move(held);
      from[to] = to;
    }
    return;
  }
  if (!plan.Sorts.empty() || !std::is_sorted(entries.begin(), entries.end(), EntryBefore))
    std::sort(entries.begin(), entries.end(), EntryBefore);
}

// ---------------------------------------------------------------------------
// Navigation

// Puts the table's own cursor on the record of entry index.
// The table sends its own scroll events around the move: the engine's are
// held back.
bool TFilterTable::PositionOnEntry(size_t index) {
  KESTRO_ASSERT(index < FResults->List().size());
  const TResultEntry& entry = FResults->List()[index];
  TEngineCall engine(*this);
  TScrollLock quiet(*this);
  if (entry.HasRowId) {
    try {
      GotoBookmark(TBookmark{entry.RowId, true});
      if (CurrentKeyIs(entry.Key)) return true;
    } catch (const EDBEngineError& e) {
      if (!IsRecordDeletedCode(e.ErrorCode())) throw;
    }
  }
  if (FKeyFields.empty()) return false;
  // The row moved (the file was rebuilt): find it by its key.
  if (!Locate(FKeyNames, entry.Key.ToValues())) return false;
  TResultEntry& found = FResults->Own()[index];
  found.RowId = GetBookmark().RowId;
  found.HasRowId = true;
  return true;
}

bool TFilterTable::CurrentKeyIs(std::span<const TValue> key) const {
  if (!HasCurrentRecord()) return false;
  if (FKeyFields.empty()) return key.size() == 1 && GetBookmark().RowId == key.front().AsInteger();
  if (key.size() != FKeyFields.size()) return false;
  for (size_t i = 0; i < FKeyFields.size(); ++i) {
    TField* field = FindField(FKeyFields[i]);
    if (!field || CompareValues(field->Value(), key[i]) != 0) return false;
  }
  return true;
}

// Puts the cursor on entry index, or on the nearest entry that is still
// there: entries of records deleted by other users leave the list on the way
// (going on forward, or backward when direction < 0). The entry reached, -1
// when none is left.
int TFilterTable::GotoResult(int index, int direction) {
  while (!FResults->List().empty()) {
    index = std::clamp(index, 0, ResultCount() - 1);
    if (PositionOnEntry(size_t(index))) return index;
    auto& entries = FResults->Own();
    entries.erase(entries.begin() + index);
    if (direction < 0 && index > 0) --index;
  }
  ClearRecord();
  return -1;
}

// The entry of the record with that primary key goes to the end of the list.
void TFilterTable::PutResultLast(const TValues& key) {
  auto& entries = FResults->Own();
  auto same = [&](const TResultEntry& entry) {
    if (entry.Key.size() != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
      if (CompareValues(entry.Key[i], key[i]) != 0) return false;
    return true;
  };
  auto found = std::find_if(entries.begin(), entries.end(), same);
  if (found != entries.end()) std::rotate(found, found + 1, entries.end());
}

// Bof and Eof from the position in the result list.
void TFilterTable::SetResultEnds() {
  // The position runs from before the first entry (-1) to after the last.
  KESTRO_ASSERT(FPos >= -1 && FPos <= int(FResults->List().size()));
  const bool empty = FResults->List().empty();
  SetBof(empty || FPos < 0);
  SetEof(empty || FPos >= int(FResults->List().size()));
}

void TFilterTable::First() {
  // Opening with a range: the range, set next, goes to its own first row;
  // the whole index's first row would be read for nothing.
  if (FOpening && FRangeActive && FRangeLines.Count() > 0 && !FScanning) return;
  if (FScanFollows) return;
  if (FScanning && FScanDepth == 0) {
    // A counted walk of the caller expects the records of the view.
    FScanCount = 0;
    FScanTotal = RecNum();
    OnPercentStart(*this);
  }
  if (NavigatesQuery()) return MoveQueryTo(0, 1);
  if (!NavigatesResults()) return TTable::First();
  CheckBrowseMode();
  DoBeforeScroll();
  FPos = -1;
  GotoResult(0, 1);
  SetResultEnds();
  DoAfterScroll();
}

void TFilterTable::Last() {
  if (NavigatesQuery()) return MoveQueryTo(MaxID(), -1);
  if (!NavigatesResults()) return TTable::Last();
  CheckBrowseMode();
  DoBeforeScroll();
  FPos = GotoResult(ResultCount() - 1, -1);
  SetResultEnds();
  DoAfterScroll();
}

void TFilterTable::Next() {
  if (FScanning && FScanDepth == 0) {
    ++FScanCount;
    OnPercentChange(*this);
  }
  if (NavigatesQuery()) {
    const int64_t from = QueryMoveFrom(true);
    return MoveQueryTo(from <= 0 ? 1 : from + 1, 1);
  }
  if (!NavigatesResults()) return TTable::Next();
  CheckBrowseMode();
  DoBeforeScroll();
  if (FPos < 0) FPos = 0;
  if (FPos < ResultCount()) {
    ++FPos;
    if (FPos < ResultCount()) {
      const int reached = GotoResult(FPos, 1);
      // Every entry from there on was gone: the cursor is on the last one left.
      if (reached < FPos) FPos = ResultCount();
    }
  }
  SetResultEnds();
  DoAfterScroll();
}

void TFilterTable::Prior() {
  if (NavigatesQuery()) return MoveQueryTo(QueryMoveFrom(false) - 1, -1);
  if (!NavigatesResults()) return TTable::Prior();
  CheckBrowseMode();
  DoBeforeScroll();
  if (FPos >= 0) {
    FPos = std::min(FPos - 1, ResultCount() - 1);
    const int reached = GotoResult(std::max(FPos, 0), -1);
    if (FPos >= 0) FPos = reached;
  }
  SetResultEnds();
  DoAfterScroll();
}

int TFilterTable::MoveBy(int distance) {
  if (NavigatesQuery()) {
    const int64_t from = FQueryRecNo;
    MoveQueryTo(QueryMoveBy(distance), distance);
    return FQueryRecNo == from ? 0 : distance;
  }
  if (!NavigatesResults()) {
    FScanCount = 0;
    return TTable::MoveBy(distance);
  }
  CheckBrowseMode();
  if (ResultCount() == 0) {
    SetResultEnds();
    return 0;
  }
  DoBeforeScroll();
  const int from = std::max(FPos, 0);
  FPos = GotoResult(std::clamp(from + distance, 0, ResultCount() - 1), distance);
  FScanCount = std::max(FPos, 0);
  SetResultEnds();
  DoAfterScroll();
  return FPos < 0 ? 0 : FPos - from;
}

int TFilterTable::RecordCount() {
  if (NavigatesResults()) return ResultCount();
  return TTable::RecordCount();
}

int TFilterTable::RecNo() {
  if (!NavigatesResults()) return TTable::RecNo();
  if (ResultCount() == 0 || State() == dsInsert) return 0;
  return std::clamp(FPos, 0, ResultCount() - 1) + 1;
}

void TFilterTable::SetRecNo(int recNo) {
  if (NavigatesResults()) {
    CheckBrowseMode();
    if (ResultCount() == 0) return SetResultEnds();
    DoBeforeScroll();
    FPos = GotoResult(std::clamp(recNo - 1, 0, ResultCount() - 1), 1);
    SetResultEnds();
    return DoAfterScroll();
  }
  // The engine's cursor: the row at that place in the index order, else
  // step from where it stands or from the nearer end.
  const int count = CountRecords();
  if (recNo <= 1 || count <= 1) return TTable::First();
  if (recNo >= count) return TTable::Last();
  if (ReachEngineRow(recNo, count)) return;
  const int current = TTable::RecNo();
  const int fromCurrent = current > 0 ? std::abs(recNo - current) : count;
  const int fromEnd = count - recNo;
  if (fromCurrent <= recNo - 1 && fromCurrent <= fromEnd) {
    TTable::MoveBy(recNo - current);
  } else if (recNo - 1 <= fromEnd) {
    TTable::First();
    TTable::MoveBy(recNo - 1);
  } else {
    TTable::Last();
    TTable::MoveBy(recNo - count);
  }
}

bool TFilterTable::GotoRecNo(int recNo) {
  if (NavigatesResults()) {
    CheckBrowseMode();
    const int count = ResultCount();
    if (count == 0) {
      SetResultEnds();
      return false;
    }
    DoBeforeScroll();
    const bool there = recNo >= 1 && recNo <= count;
    const int reached = GotoResult(std::clamp(recNo - 1, 0, count - 1), there ? 1 : -1);
    if (recNo < 1)
      FPos = -1;   // on the first entry, Bof
    else if (reached < 0 || reached != recNo - 1)
      FPos = ResultCount();   // past the last entry (some may have gone on the way): Eof
    else
      FPos = reached;
    SetResultEnds();
    DoAfterScroll();
    return there && FPos == recNo - 1;
  }
  const int count = CountRecords();
  if (recNo < 1 || count < 1) {
    TTable::First();
    return false;
  }
  if (recNo > count) {
    TTable::Last();   // on the last row, Eof
    return false;
  }
  if (recNo == 1) {
    TTable::First();
  } else if (recNo == count) {
    TTable::Last();
  } else if (!ReachEngineRow(recNo, count)) {
    // Fewer rows than counted: other users deleted some since.
    TTable::Last();
    return false;
  }
  if (!HasCurrentRecord()) return false;
  SetEof(false);
  return true;
}

// Goes to the recNo-th row of the engine's order under the range with the
// cursor's own positioned move: one statement, and the record number is
// known without counting.
bool TFilterTable::SeekRecNo(int recNo) {
  TEngineCall engine(*this);
  return MoveToRecNo(recNo);
}

// Goes to row recNo (2 to count - 1, count the rows under the range) the
// cheaper way: a row among the last few from the last row back, any other
// with one positioned read (which passes over the rows before it, about a
// tenth of the cost of a step each). False when the rows were fewer.
bool TFilterTable::ReachEngineRow(int recNo, int count) {
  constexpr int StepCostInRows = 10;
  const int fromEnd = count - recNo;
  if (int64_t(fromEnd) * StepCostInRows < int64_t(recNo)) {
    TTable::Last();
    return TTable::MoveBy(-fromEnd) == -fromEnd;
  }
  return SeekRecNo(recNo);
}

// The record goes from the result list too, and the cursor moves onto the
// entry that takes its place (the new last one when it was the last).
void TFilterTable::InternalDelete(const TValues& values) {
  const bool onList = NavigatesResults() && ResultCount() > 0;
  const int index = onList ? std::clamp(FPos, 0, ResultCount() - 1) : 0;
  const bool isEntry = onList && CurrentKeyIs(FResults->List()[size_t(index)].Key);
  TTable::InternalDelete(values);
  ClearCountCache();
  if (!onList) return;
  if (isEntry) FResults->Own().erase(FResults->Own().begin() + index);
  const int reached = GotoResult(index, 1);
  if (FPos >= 0 || reached < 0) FPos = reached;
  SetResultEnds();
}

void TFilterTable::Refresh() {
  {
    TEngineCall engine(*this);
    TTable::Refresh();
  }
  ClearCountCache();
}

bool TFilterTable::RefreshRecord() {
  bool kept = false;
  {
    TEngineCall engine(*this);
    kept = TTable::RefreshRecord();
  }
  ClearCountCache();
  return kept;
}

std::shared_ptr<const TKeptScan> TFilterTable::KeepScan() const {
  if (!NavigatesResults() || FScanDepth > 0 || FDormant) return nullptr;
  auto kept = std::make_shared<TKeptScan>();
  kept->FEntries = FResults->Shared;
  kept->FCount = FResults->List().size();
  kept->FLastChange = FLastChange;
  kept->FGaps = FChangeGaps;
  kept->FScanTime = FScanTime;
  kept->FScanTotal = FScanTotal;
  kept->FTableName = TableName();
  kept->FKeyNames = FKeyNames;
  return kept;
}

bool TFilterTable::TakeScan(const TKeptScan& kept) {
  if (!Active() || FDormant || FScanDepth > 0 || !kept.FEntries) return false;
  if (kept.FKeyNames != FKeyNames || !SameText(kept.FTableName, TableName())) return false;
  ClearSortList();
  BindConditions();
  MarkFields();
  FResults->Shared = std::static_pointer_cast<std::vector<TResultEntry>>(kept.FEntries);
  FResultsBuilt = true;
  FSortOrFilter = true;
  FScanTime = kept.FScanTime;
  FScanTotal = kept.FScanTotal;
  FLastChange = kept.FLastChange;
  FChangeGaps = kept.FGaps;
  First();
  return true;
}

bool TFilterTable::EnsureScanned() {
  Refresh();
  if ((FSorts.Count() > 0 || FFilterList.Count() > 0) && (FScanTime == 0 || !FSortOrFilter)) {
    SetSortOrFilter(true);
    return true;
  }
  return false;
}

void TFilterTable::ReapplyView() {
  if (!Active()) return;
  Refresh();
  SetRangeActive(FRangeLines.Count() > 0);
  SetSortOrFilter(FSorts.Count() > 0 || FFilterList.Count() > 0);
}

// ---------------------------------------------------------------------------
// Bookmarks

TFilterBookMarkRec TFilterTable::GetBookmarkRec() const {
  TFilterBookMarkRec bookmark;
  bookmark.Bookmark = GetBookmark();
  bookmark.SortIndex = FPos;
  bookmark.QueryRecNo = FQueryRecNo;
  if (!HasCurrentRecord()) return bookmark;
  if (FKeyFields.empty()) {
    bookmark.KeyValues.emplace_back(bookmark.Bookmark.RowId);
  } else {
    for (const auto& name : FKeyFields) {
      TField* field = FindField(name);
      bookmark.KeyValues.push_back(field ? field->Value() : TValue());
    }
  }
  return bookmark;
}

bool TFilterTable::GotoBookmarkRec(const TFilterBookMarkRec& bookmark) {
  if (NavigatesQuery()) {
    FQueryRecNo = std::max<int64_t>(bookmark.QueryRecNo, 0);
    // The record shown then, when it is still there.
    if (!bookmark.KeyValues.empty() && IDField()) {
      TEngineCall engine(*this);
      TScrollLock quiet(*this);
      if (!FKeyFields.empty() && TTable::Locate(FKeyNames, bookmark.KeyValues)) {
        FQueryPlaced = true;
        return true;
      }
    }
    FQueryPlaced = PlaceQueryRecord(1);
    return true;
  }
  if (!Active() || bookmark.KeyValues.empty()) return false;
  if (NavigatesResults()) {
    const auto& entries = FResults->List();
    if (entries.empty()) return false;
    // The entry where it was, else wherever it went since (entries before it
    // may have left the list).
    int found = -1;
    const int at = std::clamp(bookmark.SortIndex, 0, int(entries.size()) - 1);
    if (SameKey(entries[size_t(at)].Key, bookmark.KeyValues)) {
      found = at;
    } else {
      for (size_t i = 0; i < entries.size() && found < 0; ++i)
        if (SameKey(entries[i].Key, bookmark.KeyValues)) found = int(i);
    }
    if (found < 0) return false;
    CheckBrowseMode();
    if (!PositionOnEntry(size_t(found))) {
      // Deleted by another user: it leaves the list; the cursor stays.
      auto& own = FResults->Own();
      own.erase(own.begin() + found);
      if (FPos > found) --FPos;
      if (FPos >= int(own.size())) FPos = int(own.size()) - 1;
      if (!own.empty()) GotoResult(std::max(FPos, 0), 1);
      SetResultEnds();
      return false;
    }
    FPos = bookmark.SortIndex < 0 && found == 0 ? -1 : found;
    SetResultEnds();
    return true;
  }
  TEngineCall engine(*this);
  if (bookmark.Bookmark.Valid && BookmarkValid(bookmark.Bookmark)) {
    const TBookmark here = GetBookmark();
    GotoBookmark(bookmark.Bookmark);
    if (CurrentKeyIs(bookmark.KeyValues)) return true;
    // Another row took its place: back where the table was.
    if (here.Valid && BookmarkValid(here)) GotoBookmark(here);
  }
  if (FKeyFields.empty() || FKeyFields.size() != bookmark.KeyValues.size()) return false;
  return Locate(FKeyNames, bookmark.KeyValues);
}

// ---- TNarrowRead

TNarrowRead::TNarrowRead(TTable& table, const std::string& readFields, bool calculate)
    : FTable(table), FCalculate(calculate) {
  if (!readFields.empty()) {
    const std::string saved = FTable.ReadFields();
    FTable.SetReadFields(readFields);
    FSaved = saved;
  }
  if (!FCalculate) std::swap(FCalculations, FTable.OnCalcFields);
}

TNarrowRead::~TNarrowRead() {
  if (!FCalculate) std::swap(FCalculations, FTable.OnCalcFields);
  if (!FSaved) return;
  try {
    FTable.SetReadFields(*FSaved);
  } catch (...) {
  }
}
