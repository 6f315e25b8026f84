// Table cursor: a scan is a chain of segments, each one plain indexed range
// ("leading columns equal, the next one greater"), run one after the other.
// Rows sort by the index columns and then by rowid, so any position is a
// key plus a rowid, and "after this position" is, for i = n down to 1, the rows
// whose first i-1 columns equal the key and whose column i comes after it.
// SQLite sorts NULL first; a NULL key part is handled by IS NULL / IS NOT NULL
// segments, so no comparison ever meets a NULL.
#include "TableCursor.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex RegistryMutex;
std::unordered_multimap<TSqlConnection*, TTableCursor*>& Registry() {
  static std::unordered_multimap<TSqlConnection*, TTableCursor*> registry;
  return registry;
}

}  // namespace

TTableCursor::TTableCursor(TTable& table, TSqlConnection& connection, std::string storedName,
                           const TFieldDefs& defs)
    : FTable(table), FConnection(connection), FStoredName(std::move(storedName)) {
  FQuotedTable = QuoteIdent(FStoredName);
  FStoredCount = defs.size();
  FSelectColumns = "rowid";
  for (const auto& def : defs) FSelectColumns += ", " + QuoteIdent(def.Name);
  std::lock_guard lock(RegistryMutex);
  Registry().emplace(&FConnection, this);
}

TTableCursor::~TTableCursor() {
  ReleaseScan();
  std::lock_guard lock(RegistryMutex);
  auto range = Registry().equal_range(&FConnection);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == this) {
      Registry().erase(it);
      break;
    }
}

void TTableCursor::ReleaseAllScans(TSqlConnection& connection) {
  std::lock_guard lock(RegistryMutex);
  auto range = Registry().equal_range(&connection);
  for (auto it = range.first; it != range.second; ++it) it->second->ReleaseScan();
}

void ReleaseLiveScans(TSqlConnection& connection) { TTableCursor::ReleaseAllScans(connection); }

void TTableCursor::ReleaseScan() {
  if (FActive) FActive->Reset();
  FActive = nullptr;
  FSegments.clear();
  FSegmentIndex = 0;
  FScanDir = 0;
  FScanAtCurrent = false;
}

void TTableCursor::ClearStatements() {
  ReleaseScan();
  FStatements.clear();
  FByRowIdWhere.reset();
  FCountValid = false;
}

void TTableCursor::SetOrder(std::vector<TOrderColumn> order) {
  ClearStatements();
  FOrder = std::move(order);
  if (FHasCurrent) {
    // The key of the current row in the new order comes from the buffer.
    TValues stored(FTable.RecordBuffer().begin(),
                   FTable.RecordBuffer().begin() + std::ptrdiff_t(std::min(FStoredCount, FTable.RecordBuffer().size())));
    FCurKey = KeyOf(stored);
  } else {
    FCurKey.clear();
  }
}

void TTableCursor::SetWhere(std::string text, TValues params) {
  if (text != FWhereText) {
    ClearStatements();
    FWhereText = std::move(text);
  } else {
    ReleaseScan();
    FCountValid = false;
  }
  FWhereParams = std::move(params);
}

TValues TTableCursor::KeyOf(const TValues& storedValues) const {
  TValues key;
  key.reserve(FOrder.size());
  for (const auto& column : FOrder)
    key.push_back(size_t(column.Field) < storedValues.size() ? storedValues[size_t(column.Field)] : TValue());
  return key;
}

void TTableCursor::SetCurrent(const TValues& storedValues, int64_t rowId) {
  ReleaseScan();
  FCurKey = KeyOf(storedValues);
  FCurRowId = rowId;
  FHasCurrent = true;
}

// ------------------------------------------------------------ statements

std::string TTableCursor::ColumnExpr(int column) const {
  if (size_t(column) >= FOrder.size()) return "rowid";
  const auto& order = FOrder[size_t(column)];
  std::string expr = QuoteIdent(FTable.FieldDefs()[size_t(order.Field)].Name);
  if (order.NoCase) expr += " COLLATE KUPPER";
  return expr;
}

std::string TTableCursor::OrderBy(int dir) const {
  std::string text = " ORDER BY ";
  for (size_t i = 0; i < FOrder.size(); ++i) {
    text += ColumnExpr(int(i));
    if (FOrder[i].Desc != (dir < 0)) text += " DESC";
    text += ", ";
  }
  text += dir < 0 ? "rowid DESC" : "rowid";
  return text;
}

TSqlStatement& TTableCursor::SegmentStatement(int dir, TVariant variant, int level, uint64_t nullMask, bool count) {
  uint64_t code = (nullMask << 16) | (uint64_t(level) << 8) | (uint64_t(variant) << 2) | (count ? 2u : 0u) |
                  (dir < 0 ? 1u : 0u);
  auto found = FStatements.find(code);
  if (found != FStatements.end()) return *found->second;

  std::string sql = count ? "SELECT COUNT(*) FROM " + FQuotedTable + " WHERE 1"
                          : "SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE 1";
  if (variant != vFull) {
    for (int j = 0; j < level; ++j)
      sql += " AND " + ColumnExpr(j) + ((nullMask >> j) & 1 ? " IS NULL" : " = ?");
    if (variant != vEq) {
      std::string column = ColumnExpr(level);
      switch (variant) {
        case vGreater: sql += " AND " + column + " > ?"; break;
        case vLess: sql += " AND " + column + " < ?"; break;
        case vNotNull: sql += " AND " + column + " IS NOT NULL"; break;
        case vIsNull: sql += " AND " + column + " IS NULL"; break;
        default: break;
      }
    }
  }
  sql += FWhereText;
  if (!count) sql += OrderBy(dir);
  auto statement = FConnection.Prepare(sql);
  auto& result = *statement;
  FStatements.emplace(code, std::move(statement));
  return result;
}

// The segments of the rows after the key (or at and after it when inclusive)
// in direction dir. The key holds leading order columns, possibly followed by
// the rowid.
void TTableCursor::BuildChain(int dir, const TValues& key, bool inclusive, std::vector<TSegment>& out) {
  int n = int(FOrder.size());
  int k = int(key.size());
  uint64_t mask = 0;
  for (int j = 0; j < k && j < n; ++j)
    if (key[size_t(j)].IsNull()) mask |= uint64_t(1) << j;
  auto prefixParams = [&](int level) {
    TValues params;
    for (int j = 0; j < level; ++j)
      if (!key[size_t(j)].IsNull()) params.push_back(key[size_t(j)]);
    return params;
  };
  auto maskTo = [&](int level) { return level >= 64 ? mask : (mask & ((uint64_t(1) << level) - 1)); };
  if (inclusive) {
    if (k == 0) {
      out.push_back({&SegmentStatement(dir, vFull, 0, 0, false), {}});
    } else {
      out.push_back({&SegmentStatement(dir, vEq, std::min(k, n), maskTo(k), false), prefixParams(std::min(k, n))});
    }
  }
  for (int i = k - 1; i >= 0; --i) {
    bool isRowId = i >= n;
    bool desc = isRowId ? false : FOrder[size_t(i)].Desc;
    bool up = (dir > 0) != desc;
    const TValue& value = key[size_t(i)];
    uint64_t prefixMask = maskTo(i);
    if (up) {
      if (value.IsNull()) {
        out.push_back({&SegmentStatement(dir, vNotNull, i, prefixMask, false), prefixParams(i)});
      } else {
        TSegment segment{&SegmentStatement(dir, vGreater, i, prefixMask, false), prefixParams(i)};
        segment.Params.push_back(value);
        out.push_back(std::move(segment));
      }
    } else if (!value.IsNull()) {
      TSegment segment{&SegmentStatement(dir, vLess, i, prefixMask, false), prefixParams(i)};
      segment.Params.push_back(value);
      out.push_back(std::move(segment));
      if (!isRowId) out.push_back({&SegmentStatement(dir, vIsNull, i, prefixMask, false), prefixParams(i)});
    }
  }
}

void TTableCursor::BindSegment(TSegment& segment) {
  int index = 1;
  for (const auto& value : segment.Params) segment.Statement->Bind(index++, value);
  for (const auto& value : FWhereParams) segment.Statement->Bind(index++, value);
}

void TTableCursor::StartScan(int dir) {
  if (FActive) FActive->Reset();
  FActive = nullptr;
  FSegmentIndex = 0;
  FScanDir = dir;
  FScanAtCurrent = false;
}

// Steps the chain; with load, the row found becomes the current row.
bool TTableCursor::StepScan(bool load) {
  while (true) {
    if (!FActive) {
      if (FSegmentIndex >= FSegments.size()) return false;
      auto& segment = FSegments[FSegmentIndex];
      segment.Statement->Reset();
      BindSegment(segment);
      FActive = segment.Statement;
    }
    bool row;
    try {
      row = FActive->Step();
    } catch (...) {
      ReleaseScan();
      throw;
    }
    if (row) {
      if (load) {
        LoadFrom(*FActive);
        FScanAtCurrent = true;
      }
      return true;
    }
    FActive->Reset();
    FActive = nullptr;
    ++FSegmentIndex;
  }
}

void TTableCursor::LoadFrom(TSqlStatement& statement) {
  TValues& buffer = FTable.RecordBuffer();
  FCurRowId = statement.Column(0).AsInteger();
  for (size_t i = 0; i < FStoredCount; ++i) buffer[i] = statement.Column(int(i) + 1);
  FCurKey.resize(FOrder.size());
  for (size_t i = 0; i < FOrder.size(); ++i) FCurKey[i] = buffer[size_t(FOrder[i].Field)];
  FHasCurrent = true;
  FTable.RecordLoaded();
}

// ------------------------------------------------------------------ moves

bool TTableCursor::First() {
  StartScan(1);
  FSegments.clear();
  FSegments.push_back({&SegmentStatement(1, vFull, 0, 0, false), {}});
  return StepScan(true);
}

bool TTableCursor::Last() {
  StartScan(-1);
  FSegments.clear();
  FSegments.push_back({&SegmentStatement(-1, vFull, 0, 0, false), {}});
  return StepScan(true);
}

bool TTableCursor::SeekFrom(const TValues& key, int64_t rowId, int dir) {
  StartScan(dir);
  FSegments.clear();
  TValues full = key;
  full.emplace_back(rowId);
  BuildChain(dir, full, false, FSegments);
  return StepScan(true);
}

bool TTableCursor::Next() {
  if (!FHasCurrent) return false;
  if (FScanDir == 1 && FScanAtCurrent) return StepScan(true);
  return SeekFrom(FCurKey, FCurRowId, 1);
}

bool TTableCursor::Prior() {
  if (!FHasCurrent) return false;
  if (FScanDir == -1 && FScanAtCurrent) return StepScan(true);
  return SeekFrom(FCurKey, FCurRowId, -1);
}

bool TTableCursor::Seek(const TValues& key, bool exactOnly) {
  StartScan(1);
  FSegments.clear();
  TValues prefix(key.begin(), key.begin() + std::ptrdiff_t(std::min(key.size(), FOrder.size())));
  BuildChain(1, prefix, true, FSegments);
  if (!StepScan(false)) {
    ReleaseScan();
    return false;
  }
  if (exactOnly && FSegmentIndex != 0) {
    ReleaseScan();
    return false;
  }
  LoadFrom(*FActive);
  FScanAtCurrent = true;
  return true;
}

TSqlStatement& TTableCursor::ByRowId() {
  if (!FByRowId)
    FByRowId = FConnection.Prepare("SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE rowid = ?");
  return *FByRowId;
}

bool TTableCursor::LoadRowId(int64_t rowId, bool withinWhere) {
  ReleaseScan();
  TSqlStatement* statement = &ByRowId();
  if (withinWhere && !FWhereText.empty()) {
    if (!FByRowIdWhere)
      FByRowIdWhere =
          FConnection.Prepare("SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE rowid = ?" + FWhereText);
    statement = FByRowIdWhere.get();
  }
  TStatementScope scope(*statement);
  int index = 1;
  statement->Bind(index++, TValue(rowId));
  if (statement == FByRowIdWhere.get())
    for (const auto& value : FWhereParams) statement->Bind(index++, value);
  if (!statement->Step()) return false;
  LoadFrom(*statement);
  return true;
}

bool TTableCursor::ReadRow(int64_t rowId, TValues& values) {
  TStatementScope statement(ByRowId());
  statement->Bind(1, TValue(rowId));
  if (!statement->Step()) return false;
  values.resize(FStoredCount);
  for (size_t i = 0; i < FStoredCount; ++i) values[i] = statement->Column(int(i) + 1);
  return true;
}

bool TTableCursor::RowExists(int64_t rowId) {
  if (!FExists) FExists = FConnection.Prepare("SELECT 1 FROM " + FQuotedTable + " WHERE rowid = ?");
  TStatementScope scope(*FExists);
  FExists->Bind(1, TValue(rowId));
  return FExists->Step();
}

bool TTableCursor::LoadFirstWhere(const std::string& condition, const TValues& params) {
  ReleaseScan();
  std::string sql = "SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE 1" + FWhereText + " AND (" +
                    condition + ")" + OrderBy(1) + " LIMIT 1";
  TStatementScope statement(FConnection.Cached(sql));
  int index = 1;
  for (const auto& value : FWhereParams) statement->Bind(index++, value);
  for (const auto& value : params) statement->Bind(index++, value);
  if (!statement->Step()) return false;
  LoadFrom(*statement);
  return true;
}

// ------------------------------------------------------------------ counts

int64_t TTableCursor::Count() {
  // Other connections' commits change the data version, writes of this one
  // (through another table or plain SQL) the total of changes.
  int64_t version = FConnection.DataVersion();
  int64_t changes = FConnection.TotalChanges();
  if (FCountValid && version == FCountVersion && changes == FCountChanges) return FCount;
  auto& statement = SegmentStatement(1, vFull, 0, 0, true);
  TStatementScope scope(statement);
  int index = 1;
  for (const auto& value : FWhereParams) statement.Bind(index++, value);
  FCount = statement.Step() ? statement.Column(0).AsInteger() : 0;
  FCountVersion = version;
  FCountChanges = changes;
  FCountValid = true;
  return FCount;
}

int64_t TTableCursor::CountBefore() {
  if (!FHasCurrent) return 0;
  std::vector<TSegment> segments;
  TValues full = FCurKey;
  full.emplace_back(FCurRowId);
  BuildChain(-1, full, false, segments);
  int64_t total = 0;
  for (auto& segment : segments) {
    // The same shape as the scan segment, counted.
    TSqlStatement* scan = segment.Statement;
    uint64_t code = 0;
    for (auto& [key, statement] : FStatements)
      if (statement.get() == scan) { code = key; break; }
    auto& count = SegmentStatement(-1, TVariant((code >> 2) & 0x3F), int((code >> 8) & 0xFF), code >> 16, true);
    TSegment counted{&count, segment.Params};
    TStatementScope scope(count);
    BindSegment(counted);
    if (count.Step()) total += count.Column(0).AsInteger();
  }
  return total;
}
