// Table cursor: rows are read a page at a time through a chain of segments,
// each one plain indexed range ("leading columns equal, the next one
// greater"), run one after the other. Rows sort by the index columns and then
// by rowid, so any position is a key plus a rowid, and "after this position"
// is, for i = n down to 1, the rows whose first i-1 columns equal the key and
// whose column i comes after it. SQLite sorts NULL first; a NULL key part is
// handled by IS NULL / IS NOT NULL segments, so no comparison ever meets a NULL.
//
// No statement stays open between calls: a page is read, its statements are
// reset, and moves are served from the page until it runs out; then the next
// page is sought from the last row. An open statement would hold a read
// snapshot of the whole connection, hiding other programs' commits and
// keeping the write-ahead log from being checkpointed. Pages start small and
// grow while the caller keeps stepping.
//
// Blob values (attachments, pictures) are not read with the page, only
// whether they are null; the table reads one when it is asked for. Memos are
// text that lists show, and come with the page.
#include "TableCursor.h"

#include "engine/Checks.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace {

// A jump (First, Last, a key search) reads the one row it lands on: a table
// is often opened and moved at once (a range, a key), and a key search wants
// only its row. Steps on from there read about a grid's worth, then pages
// twice the last up to a limit.
constexpr size_t JumpPageRows = 1;
constexpr size_t StepPageRows = 64;
constexpr size_t MaxPageRows = 512;

// The rows of the pages of cursors gone, for the pages of the next cursors on
// this thread: a table opened, read a page or two and closed again (a tab, a
// look-up, a web page) then reads into rows already made, as a cursor that
// stays open does. Whatever a row holds is written over or emptied before a
// page shows it; a long text is let go rather than kept. A cursor destroyed
// as its thread ends, after the kept rows went, keeps none.
constexpr size_t KeptRowsPerThread = 2 * StepPageRows;
constexpr size_t KeptTextCapacity = 1024;
thread_local bool KeptRowsGone = false;
struct TKeptRows {
  std::vector<TValues> Rows;
  ~TKeptRows() { KeptRowsGone = true; }
};
thread_local TKeptRows KeptRows;

void KeepRows(std::vector<TValues>& rows) {
  if (KeptRowsGone) return;
  for (auto& row : rows) {
    if (KeptRows.Rows.size() >= KeptRowsPerThread) return;
    for (auto& value : row)
      if (value.IsText() && value.TextRef().capacity() > KeptTextCapacity) value.SetNull();
    KeptRows.Rows.push_back(std::move(row));
  }
}

std::vector<TValues>* KeptRowsToTake() {
  return KeptRowsGone || KeptRows.Rows.empty() ? nullptr : &KeptRows.Rows;
}

}   // namespace

TTableCursor::TTableCursor(TTable& table, TSqlConnection& connection, std::string storedName, const TFieldDefs& defs)
    : FTable(table), FConnection(connection), FStoredName(std::move(storedName)), FDefs(defs) {
  FQuotedTable = QuoteIdent(FStoredName);
  FStoredCount = defs.size();
  FServer = connection.IsServer();
  FNullsLast = connection.SortsNullsLast();
  // A server has no rowid: its place in the column lists is kept by a
  // constant. The embedded file reads every column as "*", which SQLite
  // prepares in half the time of the names listed.
  if (FServer) {
    FFullColumns = "0";
    for (const auto& def : defs) FFullColumns += ", " + QuoteIdent(def.Name);
  } else {
    FFullColumns = "rowid, *";
  }
  FDeferrable.resize(FStoredCount);
  for (size_t i = 0; i < FStoredCount; ++i)
    FDeferrable[i] = IsBlobType(defs[i].DataType) && defs[i].DataType != ftMemo && defs[i].DataType != ftFmtMemo;
  UpdateSelect();
  FConnection.AddPageHolder(this);
}

TTableCursor::~TTableCursor() {
  FConnection.RemovePageHolder(this);
  KeepRows(FSpareRows);
  KeepRows(FPage.Rows);   // none on a narrow page
}

// Pages read every column of the read fields but the blobs outside the order,
// of which they read only the type (which SQLite tells without reading the
// value); the fields left out come as NULL and are read when asked for.
void TTableCursor::UpdateSelect() {
  FLeftOutEmpty = false;
  std::vector<uint8_t> inOrder(FStoredCount);
  for (const auto& column : FOrder) inOrder[size_t(column.Field)] = true;
  FColumnRead.assign(FStoredCount, crValue);
  FLeftOut.clear();
  FLeftOutFlags.assign(FStoredCount, 0);
  FReadColumns.clear();
  FTypeOnlyReads.clear();
  for (size_t i = 0; i < FStoredCount; ++i) {
    if (!inOrder[i] && !FReadMask.empty() && !FReadMask[i]) {
      // Not selected at all: the result rows hold the read fields only.
      FColumnRead[i] = crLeftOut;
      FLeftOut.push_back(int(i));
      FLeftOutFlags[i] = 1;
      continue;
    }
    if (!inOrder[i] && FDeferrable[i]) {
      FColumnRead[i] = crTypeOnly;
      FTypeOnlyReads.push_back(FReadColumns.size());
    }
    FReadColumns.push_back(int(i));
  }
  FReadColumnsAll = std::all_of(FColumnRead.begin(), FColumnRead.end(), [](auto read) { return read == crValue; });
  // The embedded file reads a whole row as "*" (the list of names is made
  // only where it differs: a table opens often).
  if (!FServer && FReadColumnsAll) {
    FSelectColumns = FFullColumns;
    return;
  }
  FSelectColumns = FServer ? "0" : "rowid";
  for (int i : FReadColumns) {
    const std::string name = QuoteIdent(FDefs[size_t(i)].Name);
    if (FColumnRead[size_t(i)] == crTypeOnly)
      FSelectColumns +=
          FServer ? ", CASE WHEN " + name + " IS NULL THEN 'null' ELSE 'blob' END" : ", typeof(" + name + ")";
    else
      FSelectColumns += ", " + name;
  }
}

void TTableCursor::SetReadFields(std::vector<uint8_t> readMask) {
  if (!readMask.empty()) readMask.resize(FStoredCount);
  FReadMask = std::move(readMask);
  ClearStatements();
  UpdateSelect();
}

void TTableCursor::DropPage() {
  FLent = std::string::npos;
  FPage.Dir = 0;
  FPage.RowIds.clear();
  FPage.Rows.clear();
  FPage.Cells.clear();
  FPage.Store.clear();
  FPage.Deferred.clear();
  FPage.Pos = 0;
  // Own writes may have moved rows before the current one, or changed it.
  FRecNo = 0;
  FRowVersion = 0;
  FRowMark = {};
}

void TTableCursor::ClearStatements() {
  DropPage();
  FSqlTexts.clear();
  FStatements.clear();
  FCountValid = false;
}

void TTableCursor::SetOrder(std::vector<TOrderColumn> order) {
  ClearStatements();
  FOrder = std::move(order);
  FAccessPathKnown = false;
  FEndsInIntegerKeyKnown = false;
  FFixedValues.clear();
  FFreeColumn = SIZE_MAX;
  FFreeNullsOut = false;
  FHeldWhereText.clear();
  FHeldWhereParams.clear();
  FTailFields.clear();
  for (int field : FKeyFields)
    if (std::none_of(FOrder.begin(), FOrder.end(), [&](const TOrderColumn& c) { return c.Field == field; }))
      FTailFields.push_back(field);
  UpdateSelect();
  if (FHasCurrent) {
    // The key of the current row in the new order comes from the buffer.
    TValues stored(
        FTable.RecordBuffer().begin(),
        FTable.RecordBuffer().begin() + std::ptrdiff_t(std::min(FStoredCount, FTable.RecordBuffer().size())));
    FCurKey = KeyOf(stored);
  } else {
    FCurKey.clear();
  }
  FKeyPending = false;
}

void TTableCursor::SetWhere(std::string text, TValues params, TValues fixedValues) {
  if (text != FWhereText) {
    ClearStatements();
    FWhereText = std::move(text);
  } else {
    DropPage();
    FCountValid = false;
  }
  FWhereParams = std::move(params);
  FFixedValues = std::move(fixedValues);
  if (FFixedValues.size() > FOrder.size()) FFixedValues.resize(FOrder.size());
}

void TTableCursor::SetHeldWhere(size_t freeColumn, bool nullsOut, std::string text, TValues params) {
  if (FServer || text == FWhereText) {
    text.clear();
    params.clear();
  }
  nullsOut = nullsOut && freeColumn < FOrder.size();
  if (freeColumn != FFreeColumn || nullsOut != FFreeNullsOut || text != FHeldWhereText) {
    DropPage();
    FSqlTexts.clear();
    FStatements.clear();
  }
  FFreeColumn = freeColumn;
  FFreeNullsOut = nullsOut;
  FHeldWhereText = std::move(text);
  FHeldWhereParams = std::move(params);
}

// A segment holds the free column when its equal prefix reaches past it.
bool TTableCursor::HoldsFreeColumn(uint64_t code) const {
  const auto variant = TVariant((code >> 2) & 0x3F);
  const size_t level = size_t((code >> 8) & 0xFF);
  return variant != vFull && !FHeldWhereText.empty() && FFreeColumn != SIZE_MAX && level > FFreeColumn;
}

// The index whose key columns are the order's (names, directions and
// collations alike); else, for the rowid order, the table itself.
const std::string& TTableCursor::AccessPath() const {
  if (FAccessPathKnown) return FAccessPath;
  FAccessPathKnown = true;
  FAccessPath.clear();
  if (FServer) return FAccessPath;
  if (FOrder.empty()) return FAccessPath = " NOT INDEXED";
  // Found once for each order while the schema stays as it is.
  std::string signature;
  for (const TOrderColumn& column : FOrder)
    signature += FDefs[size_t(column.Field)].Name +
                 (column.Desc ? "\x1f"
                                "1"
                              : "\x1f"
                                "0") +
                 (column.NoCase ? "1" : "0") + "\x1e";
  TDatabase* database = FTable.Database();
  if (!database) return FAccessPath;
  const TDatabase::TTableDefinition& definition = database->TableDefinition(FStoredName);
  auto found = definition.AccessPaths.find(signature);
  if (found != definition.AccessPaths.end()) return FAccessPath = found->second;
  FindAccessPath(definition);
  definition.AccessPaths[signature] = FAccessPath;
  return FAccessPath;
}

// The index whose key columns are the order's, from the table's definition.
void TTableCursor::FindAccessPath(const TDatabase::TTableDefinition& definition) const {
  for (const auto& index : definition.SqliteIndexes) {
    bool same = index.Columns.size() == FOrder.size();
    for (size_t i = 0; same && i < FOrder.size(); ++i) {
      const TOrderColumn& column = FOrder[i];
      const auto& key = index.Columns[i];
      same = !key.Name.empty() && SameText(key.Name, FDefs[size_t(column.Field)].Name) && key.Desc == column.Desc &&
             key.NoCase == column.NoCase;
    }
    if (same) {
      FAccessPath = " INDEXED BY " + QuoteIdent(index.Name);
      return;
    }
  }
  // An INTEGER PRIMARY KEY is the rowid under another name.
  if (FOrder.size() == 1 && !FOrder[0].Desc && !FOrder[0].NoCase && !definition.RowidColumn.empty() &&
      SameText(definition.RowidColumn, FDefs[size_t(FOrder[0].Field)].Name))
    FAccessPath = " NOT INDEXED";
}

bool TTableCursor::OrderEndsInIntegerKey() const {
  if (FEndsInIntegerKeyKnown) return FEndsInIntegerKey;
  FEndsInIntegerKeyKnown = true;
  FEndsInIntegerKey = false;
  TDatabase* database = FTable.Database();
  if (FServer || FOrder.empty() || !database) return false;
  const std::string& key = database->TableDefinition(FStoredName).RowidColumn;
  FEndsInIntegerKey = !key.empty() && SameText(key, FDefs[size_t(FOrder.back().Field)].Name);
  return FEndsInIntegerKey;
}

const TValues& TTableCursor::CurrentKey() {
  if (FKeyPending) {
    const TValues& buffer = FTable.RecordBuffer();
    FCurKey.resize(FOrder.size());
    for (size_t i = 0; i < FOrder.size(); ++i) FCurKey[i] = buffer[size_t(FOrder[i].Field)];
    FKeyPending = false;
  }
  return FCurKey;
}

TValues TTableCursor::KeyOf(const TValues& storedValues) const {
  TValues key;
  key.reserve(FOrder.size());
  for (const auto& column : FOrder)
    key.push_back(size_t(column.Field) < storedValues.size() ? storedValues[size_t(column.Field)] : TValue());
  return key;
}

void TTableCursor::SetCurrent(const TValues& storedValues, int64_t rowId) {
  DropPage();
  FRowVersion = 0;
  FWritten = false;
  FCurKey = KeyOf(storedValues);
  FKeyPending = false;
  FCurRowId = rowId;
  FHasCurrent = true;
}

TValues TTableCursor::Position(const TValues& key, int64_t rowId) const {
  TValues position = key;
  if (!FServer) {
    position.emplace_back(rowId);
    return position;
  }
  const TValues& keyValues = KeyOfRow(rowId);
  for (int field : FTailFields)
    for (size_t k = 0; k < FKeyFields.size(); ++k)
      if (FKeyFields[k] == field) position.push_back(keyValues[k]);
  return position;
}

void TTableCursor::SetServerKey(std::vector<int> keyFields) {
  FKeyFields = std::move(keyFields);
  SetOrder(FOrder);
}

const TValues& TTableCursor::KeyOfRow(int64_t rowId) const {
  static const TValues none;
  return rowId >= 1 && size_t(rowId) <= FKeyOfRow.size() ? FKeyOfRow[size_t(rowId) - 1] : none;
}

int64_t TTableCursor::RowIdOf(const TValues& storedValues) {
  TValues key;
  std::string text;
  for (int field : FKeyFields) {
    const TValue& value = size_t(field) < storedValues.size() ? storedValues[size_t(field)] : TValue();
    // Kind and text, so 1 and "1" stay apart.
    text += char('0' + (value.IsInteger() ? 1 : value.IsFloat() ? 2 : value.IsText() ? 3 : 4));
    text += value.AsString();
    text += '\x1f';
    key.push_back(value);
  }
  auto [found, added] = FRowOfKey.emplace(text, int64_t(FKeyOfRow.size()) + 1);
  if (added) FKeyOfRow.push_back(std::move(key));
  return found->second;
}

std::string TTableCursor::RowCondition() const {
  if (!FServer) return "rowid = ?";
  std::string text;
  for (int field : FKeyFields) text += (text.empty() ? "" : " AND ") + QuoteIdent(FDefs[size_t(field)].Name) + " = ?";
  return text;
}

int TTableCursor::BindRow(TSqlStatement& statement, int index, int64_t rowId) const {
  if (!FServer) {
    statement.Bind(index, TValue(rowId));
    return index + 1;
  }
  for (const auto& value : KeyOfRow(rowId)) statement.Bind(index++, value);
  return index;
}

// ------------------------------------------------------------ statements

std::string TTableCursor::ColumnExpr(int column) const {
  const size_t n = FOrder.size();
  if (size_t(column) >= n)
    return FServer ? QuoteIdent(FDefs[size_t(FTailFields.at(size_t(column) - n))].Name) : "rowid";
  const auto& order = FOrder[size_t(column)];
  const std::string name = QuoteIdent(FDefs[size_t(order.Field)].Name);
  if (!order.NoCase) return name;
  return FServer ? "UPPER(" + name + ")" : name + " COLLATE KUPPER";
}

// A value compared with a column: upper-cased by the server for a
// case-insensitive column there.
std::string TTableCursor::ParamExpr(int column) const {
  return FServer && size_t(column) < FOrder.size() && FOrder[size_t(column)].NoCase ? "UPPER(?)" : "?";
}

// NULL sorts first, as the scan's segments expect; told so where the server
// would sort it last.
std::string TTableCursor::OrderBy(int dir) const {
  std::string text = " ORDER BY ";
  const size_t columns = FOrder.size() + (FServer ? FTailFields.size() : 1);
  for (size_t i = 0; i < columns; ++i) {
    const bool desc = i < FOrder.size() ? FOrder[i].Desc != (dir < 0) : dir < 0;
    text += (i ? ", " : "") + ColumnExpr(int(i)) + (desc ? " DESC" : "");
    if (FNullsLast) text += desc ? " NULLS LAST" : " NULLS FIRST";
  }
  return text;
}

uint64_t TTableCursor::SegmentCode(int dir, TVariant variant, int level, uint64_t nullMask, bool count) {
  assert(level < 256);
  return (nullMask << 16) | (uint64_t(level) << 8) | (uint64_t(variant) << 2) | (count ? 2u : 0u) | (dir < 0 ? 1u : 0u);
}

// The text of a segment's statement, made once per order and condition; the
// statement itself comes from the connection's cache.
const std::string& TTableCursor::SegmentSql(uint64_t code) {
  auto found = FSqlTexts.find(code);
  if (found != FSqlTexts.end()) return found->second;
  const int dir = (code & 1) ? -1 : 1;
  const bool count = (code & 2) != 0;
  const auto variant = TVariant((code >> 2) & 0x3F);
  const int level = int((code >> 8) & 0xFF);
  const uint64_t nullMask = code >> 16;

  // Counts choose their own way; pages walk the order's index.
  std::string sql = count ? "SELECT COUNT(*) FROM " + FQuotedTable + " WHERE 1=1"
                          : "SELECT " + FSelectColumns + " FROM " + FQuotedTable + AccessPath() + " WHERE 1=1";
  if (variant != vFull) {
    for (int j = 0; j < level; ++j)
      sql += " AND " + ColumnExpr(j) + ((nullMask >> j) & 1 ? " IS NULL" : " = " + ParamExpr(j));
    if (variant != vEq) {
      std::string column = ColumnExpr(level);
      switch (variant) {
        case vGreater:
          sql += " AND " + column + " > " + ParamExpr(level);
          break;
        case vLess:
          sql += " AND " + column + " < " + ParamExpr(level);
          break;
        case vNotNull:
          sql += " AND " + column + " IS NOT NULL";
          break;
        case vIsNull:
          sql += " AND " + column + " IS NULL";
          break;
        default:
          break;
      }
    }
  }
  sql += HoldsFreeColumn(code) ? FHeldWhereText : FWhereText;
  if (!count) sql += OrderBy(dir);
  return FSqlTexts.emplace(code, std::move(sql)).first->second;
}

TSqlStatement& TTableCursor::SegmentStatement(uint64_t code) {
  if (FStatementsEvictions != FConnection.CacheEvictions()) {
    FStatements.clear();
    FStatementsEvictions = FConnection.CacheEvictions();
  }
  auto found = FStatements.find(code);
  if (found != FStatements.end()) return *found->second;
  TSqlStatement& statement = FConnection.Cached(SegmentSql(code));
  // Looking up another text may evict: only an address taken now is kept.
  if (FStatementsEvictions == FConnection.CacheEvictions()) FStatements.emplace(code, &statement);
  return statement;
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
      out.push_back({SegmentCode(dir, vFull, 0, 0, false), {}});
    } else {
      out.push_back({SegmentCode(dir, vEq, std::min(k, n), maskTo(k), false), prefixParams(std::min(k, n))});
    }
  }
  // Levels the condition holds to the key's own values hold no other row.
  int lowest = 0;
  while (lowest < k && size_t(lowest) < FFixedValues.size()) {
    const TValue& value = key[size_t(lowest)];
    const TValue& fixed = FFixedValues[size_t(lowest)];
    if (value.IsNull() != fixed.IsNull()) break;
    if (!value.IsNull() && CompareValues(value, fixed, FOrder[size_t(lowest)].NoCase) != 0) break;
    ++lowest;
  }
  for (int i = k - 1; i >= lowest; --i) {
    bool isRowId = i >= n;
    // After an order that ends in the integer primary key, whose values are
    // each one row's, no other row has the key's values: no rowid level.
    if (isRowId && i == n && n > 0 && OrderEndsInIntegerKey() && key[size_t(n - 1)].IsInteger()) continue;
    bool desc = isRowId ? false : FOrder[size_t(i)].Desc;
    bool up = (dir > 0) != desc;
    const TValue& value = key[size_t(i)];
    uint64_t prefixMask = maskTo(i);
    if (up) {
      if (value.IsNull()) {
        out.push_back({SegmentCode(dir, vNotNull, i, prefixMask, false), prefixParams(i)});
      } else {
        TSegment segment{SegmentCode(dir, vGreater, i, prefixMask, false), prefixParams(i)};
        segment.Params.push_back(value);
        out.push_back(std::move(segment));
      }
    } else if (!value.IsNull()) {
      TSegment segment{SegmentCode(dir, vLess, i, prefixMask, false), prefixParams(i)};
      segment.Params.push_back(value);
      out.push_back(std::move(segment));
      const bool nullsOut = FFreeNullsOut && size_t(i) == FFreeColumn;
      if (!isRowId && !nullsOut) out.push_back({SegmentCode(dir, vIsNull, i, prefixMask, false), prefixParams(i)});
    }
  }
}

void TTableCursor::BindSegment(TSqlStatement& statement, const TSegment& segment) const {
  int index = 1;
  for (const auto& value : segment.Params) statement.Bind(index++, value);
  for (const auto& value : HoldsFreeColumn(segment.Code) ? FHeldWhereParams : FWhereParams)
    statement.Bind(index++, value);
}

// ------------------------------------------------------------------ pages

// The result columns are the read fields in field order, after the rowid.
// Rows of pages gone are used again, so stepping through a table allocates
// only the values that need it.
void TTableCursor::ReadPageRow(TSqlStatement& statement, TPage& page) {
  if (page.Narrow) {
    ReadNarrowRow(statement, page);
    return;
  }
  if (!FServer) page.RowIds.push_back(statement.ColumnInteger(0));
  const size_t size = std::max(FStoredCount, FTable.RecordBuffer().size());
  TValues values;
  std::vector<TValues>* kept = !FSpareRows.empty() ? &FSpareRows : KeptRowsToTake();
  if (kept) {
    values = std::move(kept->back());
    kept->pop_back();
    values.resize(size);
    // The values read below are written whole (a text into the storage of
    // the one before); every other one is emptied. Where every stored field
    // is read, only the calculated ones after them.
    for (size_t i = FReadColumnsAll ? FStoredCount : 0; i < size; ++i)
      if (!values[i].IsNull() && (i >= FColumnRead.size() || FColumnRead[i] != crValue)) values[i].SetNull();
  } else {
    values.resize(size);
  }
  std::vector<int> deferred;
  for (size_t k = 0; k < FReadColumns.size(); ++k) {
    const int i = FReadColumns[k];
    if (FColumnRead[size_t(i)] == crTypeOnly) {
      // Only the type was read: "null", or a blob left for later.
      if (statement.Column(int(k) + 1).AsString() != "null") deferred.push_back(i);
    } else {
      statement.ColumnInto(int(k) + 1, values[size_t(i)]);
    }
  }
  if (FServer) page.RowIds.push_back(RowIdOf(values));
  page.Rows.push_back(std::move(values));
  page.Deferred.push_back(std::move(deferred));
}

// A narrow row is the read fields alone (in the order of FReadColumns), as
// cells of the page whose texts lie in the page's store: a scan that reads a
// few fields of a wide table walks a few values a row, not a whole
// record's, and makes no value of its own for each.
void TTableCursor::ReadNarrowRow(TSqlStatement& statement, TPage& page) {
  page.RowIds.push_back(statement.ColumnInteger(0));
  const size_t count = FReadColumns.size();
  const size_t at = page.Cells.size();
  page.Cells.resize(at + count);
  statement.ColumnsInto(1, int(count), page.Cells.data() + at, page.Store);
  // Without a blob among the read fields no row has deferred fields: the
  // page keeps no list for each.
  if (FTypeOnlyReads.empty()) return;
  std::vector<int> deferred;
  for (size_t k : FTypeOnlyReads) {
    // Only the type was read: "null", or a blob left for later.
    TSqlCell& cell = page.Cells[at + k];
    const bool null = cell.Kind == TSqlCell::ckText &&
                      std::string_view(page.Store.data() + cell.Offset, cell.Size) == std::string_view("null");
    if (!null) deferred.push_back(FReadColumns[k]);
    cell.Kind = TSqlCell::ckNull;
  }
  page.Deferred.push_back(std::move(deferred));
}

size_t TTableCursor::Fetch(int dir, const std::vector<TSegment>& chain, size_t limit, TPage& page,
                           size_t* firstSegment) {
  page.Dir = dir;
  page.Pos = 0;
  page.Version = 0;
  page.Cells.clear();
  page.Store.clear();
  // Narrow rows where the page leaves fields out; the page's listeners and a
  // server's row numbers take rows by field position.
  page.Narrow = !FServer && !FLeftOut.empty() && FTable.OnPageRead.Empty();
  // Before the first read: a commit after it leaves a different mark.
  page.Mark = FServer ? TSqlConnection::TFileMark() : FConnection.FileMark();
  for (size_t s = 0; s < chain.size() && page.Count() < limit; ++s) {
    uint64_t version = 0;
    {
      TStatementScope statement(SegmentStatement(chain[s].Code));
      BindSegment(*statement, chain[s]);
      const size_t first = page.Count();
      while (page.Count() < limit && statement->Step()) {
        if (firstSegment && page.Count() == 0) *firstSegment = s;
        ReadPageRow(*statement, page);
      }
      version = FConnection.ReadVersion();
      // The table's look-ups for these rows, before any of them is shown
      // (what they read themselves leaves the rows' version as it is).
      if (!FServer && page.Count() > first && !FTable.OnPageRead.Empty())
        FTable.OnPageRead(FTable, page.Rows, first, version);
    }
    // Each segment reads on its own: rows of segments read at different
    // versions have no one version.
    version = VersionOfRowsRead(version);
    page.Version = s == 0 || page.Version == version ? version : 0;
  }
  return page.Count();
}

bool TTableCursor::StartPage(int dir, const std::vector<TSegment>& chain, size_t limit) {
  TPage page;
  // A narrow page reads into the storage of the one before.
  page.Cells.swap(FSpareNarrow.Cells);
  page.Store.swap(FSpareNarrow.Store);
  if (Fetch(dir, chain, limit, page, nullptr) == 0) {
    FSpareNarrow.Cells.swap(page.Cells);
    FSpareNarrow.Store.swap(page.Store);
    return false;
  }
  FLent = std::string::npos;   // the buffer keeps what the old page lent it
  for (auto& row : FPage.Rows)
    if (FSpareRows.size() < MaxPageRows) FSpareRows.push_back(std::move(row));
  FSpareNarrow.Cells.swap(FPage.Cells);
  FSpareNarrow.Store.swap(FPage.Store);
  FPage = std::move(page);
  FFetchSize = limit;
  LoadPageRow(0);
  return true;
}

// A page row is a whole record buffer: showing it swaps it with the table's
// buffer, and the row shown before is swapped back into its place, so
// stepping copies no value. (Calculated fields are computed afresh anyway.)
void TTableCursor::FillBuffer(int64_t rowId, TValues& row, const std::vector<int>& deferred) {
  TValues& buffer = FTable.RecordBuffer();
  if (row.size() != buffer.size()) row.resize(buffer.size());   // a calculated field was added
  std::swap(buffer, row);
  FLeftOutEmpty = false;
  FinishLoad(rowId, deferred);
}

// A narrow row's values are written into their places in the buffer (a
// text into the storage the buffer's value has), and the page keeps its own;
// the fields the page leaves out are empty in the buffer, as in a whole row.
void TTableCursor::FillBufferNarrow(size_t pos) {
  TValues& buffer = FTable.RecordBuffer();
  const size_t count = FReadColumns.size();
  const TSqlCell* cells = FPage.Cells.data() + pos * count;
  const char* store = FPage.Store.data();
  for (size_t k = 0; k < count; ++k) cells[k].Into(buffer[size_t(FReadColumns[k])], store);
  if (!FLeftOutEmpty)
    for (int field : FLeftOut)
      if (!buffer[size_t(field)].IsNull()) buffer[size_t(field)].SetNull();
  FLeftOutEmpty = true;
  static const std::vector<int> none;
  FinishLoad(FPage.RowIds[pos], FPage.Deferred.empty() ? none : FPage.Deferred[pos]);
}

void TTableCursor::FinishLoad(int64_t rowId, const std::vector<int>& deferred) {
  FCurRowId = rowId;
  FWritten = false;
  if (FLeftOut.empty()) {
    FTable.ClearDeferred();
  } else {
    FTable.SetDeferredFlags(FLeftOutFlags, int(FLeftOut.size()));
  }
  for (int field : deferred) FTable.MarkDeferred(field);
  FKeyPending = true;   // most rows are stepped over without it
  FHasCurrent = true;
  FTable.RecordLoaded();
}

void TTableCursor::LoadPageRow(size_t pos) {
  // A page's rows, rowids and deferred lists go together, and the row the
  // buffer holds is the page's current one.
  KESTRO_ASSERT(pos < FPage.Count() &&
                (FPage.Narrow ? FPage.Cells.size() == FPage.Count() * FReadColumns.size() &&
                                    FPage.Deferred.size() == (FTypeOnlyReads.empty() ? 0 : FPage.Count())
                              : FPage.Rows.size() == FPage.Count() && FPage.Deferred.size() == FPage.Count()));
  KESTRO_ASSERT(FLent == std::string::npos || FLent == FPage.Pos);
  if (FLent != std::string::npos) std::swap(FPage.Rows[FLent], FTable.RecordBuffer());
  FPage.Pos = pos;
  FRowVersion = FPage.Version;
  FRowMark = FPage.Mark;
  if (FPage.Narrow) {
    FLent = std::string::npos;
    FillBufferNarrow(pos);
  } else {
    FLent = pos;
    FillBuffer(FPage.RowIds[pos], FPage.Rows[pos], FPage.Deferred[pos]);
  }
}

void TTableCursor::LoadFrom(TSqlStatement& statement) {
  TPage single;
  ReadPageRow(statement, single);
  DropPage();
  FRowVersion = VersionOfRowsRead(FConnection.ReadVersion());
  FillBuffer(single.RowIds[0], single.Rows[0], single.Deferred[0]);
}

// One step in direction dir: from the page while it lasts, else a new page
// from the current row, larger than the last.
bool TTableCursor::Step(int dir) {
  if (!FHasCurrent) return false;
  if (FPage.Dir != 0) {
    KESTRO_ASSERT(FPage.Pos < FPage.Count());
    const bool along = FPage.Dir == dir;
    if (along ? FPage.Pos + 1 < FPage.Count() : FPage.Pos > 0) {
      LoadPageRow(along ? FPage.Pos + 1 : FPage.Pos - 1);
      return true;
    }
  }
  std::vector<TSegment> chain;
  BuildChain(dir, Position(CurrentKey(), FCurRowId), false, chain);
  const size_t limit = std::min(MaxPageRows, std::max(StepPageRows, FFetchSize * 2));
  return StartPage(dir, chain, limit);
}

// ------------------------------------------------------------------ moves

bool TTableCursor::First() {
  if (!StartPage(1, {{SegmentCode(1, vFull, 0, 0, false), {}}}, JumpPageRows)) return false;
  FRecNo = 1;
  return true;
}

bool TTableCursor::Last() {
  if (!StartPage(-1, {{SegmentCode(-1, vFull, 0, 0, false), {}}}, JumpPageRows)) return false;
  FRecNo = 0;
  return true;
}

bool TTableCursor::Next() {
  const int64_t recNo = FRecNo;
  if (!Step(1)) return false;
  FRecNo = recNo ? recNo + 1 : 0;
  return true;
}

bool TTableCursor::Prior() {
  const int64_t recNo = FRecNo;
  if (!Step(-1)) return false;
  FRecNo = recNo > 1 ? recNo - 1 : 0;
  return true;
}

bool TTableCursor::SeekFrom(const TValues& key, int64_t rowId, int dir) {
  std::vector<TSegment> chain;
  BuildChain(dir, Position(key, rowId), false, chain);
  if (!StartPage(dir, chain, JumpPageRows)) return false;
  FRecNo = 0;
  return true;
}

bool TTableCursor::Seek(const TValues& key, bool exactOnly) {
  std::vector<TSegment> chain;
  TValues prefix(key.begin(), key.begin() + std::ptrdiff_t(std::min(key.size(), FOrder.size())));
  BuildChain(1, prefix, true, chain);
  if (exactOnly) chain.resize(1);   // the segment of rows equal to the key
  if (!StartPage(1, chain, JumpPageRows)) return false;
  FRecNo = 0;
  return true;
}

bool TTableCursor::LoadRowId(int64_t rowId, bool withinWhere) {
  const bool where = withinWhere && !FWhereText.empty();
  TStatementScope statement(FConnection.Cached("SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE " +
                                               RowCondition() + (where ? FWhereText : std::string())));
  int index = BindRow(*statement, 1, rowId);
  if (where)
    for (const auto& value : FWhereParams) statement->Bind(index++, value);
  if (!statement->Step()) return false;
  LoadFrom(*statement);
  FRecNo = 0;
  return true;
}

bool TTableCursor::ReadRow(int64_t rowId, TValues& values) {
  TStatementScope statement(
      FConnection.Cached("SELECT " + FFullColumns + " FROM " + FQuotedTable + " WHERE " + RowCondition()));
  BindRow(*statement, 1, rowId);
  if (!statement->Step()) return false;
  values.resize(FStoredCount);
  for (size_t i = 0; i < FStoredCount; ++i) statement->ColumnInto(int(i) + 1, values[i]);
  return true;
}

TValue TTableCursor::ReadField(int64_t rowId, int field) {
  TStatementScope statement(FConnection.Cached("SELECT " + QuoteIdent(FDefs[size_t(field)].Name) + " FROM " +
                                               FQuotedTable + " WHERE " + RowCondition()));
  BindRow(*statement, 1, rowId);
  return statement->Step() ? statement->Column(0) : TValue();
}

bool TTableCursor::RowSurelyCurrent() const {
  if (!FHasCurrent || !FRowMark.Valid || FConnection.InTransaction()) return false;
  return FConnection.FileMark() == FRowMark;
}

void TTableCursor::RowWritten() {
  FWritten = !FServer && FHasCurrent;
  if (!FWritten) return;
  FWrittenStamp = FConnection.WriteStamp(FStoredName);
  FWrittenCommits = FConnection.Commits();
  // Outside a transaction the statement committed as it ended, and nothing
  // was read since.
  FWrittenVersion = FConnection.InTransaction() ? 0 : FConnection.ReadVersion();
}

bool TTableCursor::RowAsWritten() {
  if (!FWritten || !FHasCurrent || FConnection.InTransaction()) return false;
  // Written again by this connection, or rolled back: only the file knows.
  if (FConnection.WriteStamp(FStoredName) != FWrittenStamp) return FWritten = false;
  if (FWrittenVersion == 0) {
    // The write's transaction ended with the next commit, or not at all.
    if (FConnection.Commits() == FWrittenCommits + 1)
      FWrittenVersion = FConnection.VersionAfterCommit(FWrittenCommits + 1);
    if (FWrittenVersion == 0) return FWritten = false;
  }
  FConnection.DataVersion();   // a read: the version catches up with the file
  return FConnection.ReadVersion() == FWrittenVersion;
}

bool TTableCursor::RowIsCurrent() {
  if (!FHasCurrent || FRowVersion == 0) return false;
  FConnection.DataVersion();   // a read: the version catches up with the file
  return FConnection.ReadVersion() == FRowVersion;
}

const std::string& TTableCursor::UpdateSql(const std::vector<uint8_t>& changed) {
  std::string key(changed.begin(), changed.end());
  auto found = FUpdateTexts.find(key);
  if (found != FUpdateTexts.end()) return found->second;
  std::string sets, columns;
  for (size_t i = 0; i < FStoredCount; ++i) {
    const std::string name = QuoteIdent(FDefs[i].Name);
    if (changed[i]) sets += (sets.empty() ? "" : ", ") + name + " = ?";
    columns += (columns.empty() ? "" : ", ") + name;
  }
  std::string sql = "UPDATE " + FQuotedTable + " SET " + sets + " WHERE " + RowCondition() +
                    (FServer ? std::string() : " AND kestro_rowhash(" + columns + ") = ?");
  return FUpdateTexts.emplace(key, std::move(sql)).first->second;
}

void TTableCursor::BindUpdate(TSqlStatement& statement, const std::vector<uint8_t>& changed, const TValues& newValues,
                              int64_t rowId, const TValues& oldValues) const {
  int index = 1;
  for (size_t i = 0; i < FStoredCount; ++i)
    if (changed[i]) statement.Bind(index++, newValues[i]);
  index = BindRow(statement, index, rowId);
  if (!FServer) statement.Bind(index, TValue(RowHash(oldValues)));
}

// Setting the first key field to itself changes nothing, yet takes the row's
// write lock on every server (and the embedded file's one write lock).
bool TTableCursor::LockRow(int64_t rowId) {
  KESTRO_ASSERT(FServer && !FKeyFields.empty());
  const std::string first = QuoteIdent(FDefs[size_t(FKeyFields.front())].Name);
  TStatementScope statement(
      FConnection.Cached("UPDATE " + FQuotedTable + " SET " + first + " = " + first + " WHERE " + RowCondition()));
  BindRow(*statement, 1, rowId);
  statement->Step();
  return FConnection.Changes() > 0;
}

// Values as the engine holds them: numbers by their value whatever their
// kind, dates to the millisecond (a server keeps no finer time, and each
// reading of a stored date gives the same), texts and bytes as they are.
bool TTableCursor::SameStoredValue(size_t field, const TValue& a, const TValue& b) const {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  const bool numbers = (a.IsInteger() || a.IsFloat()) && (b.IsInteger() || b.IsFloat());
  if (!numbers) return a == b;
  if (a.IsInteger() && b.IsInteger()) return a.AsInteger() == b.AsInteger();
  if (field < FDefs.size() && IsDateType(FDefs[field].DataType))
    return std::llround(a.AsFloat() * 86400000.0) == std::llround(b.AsFloat() * 86400000.0);
  return a.AsFloat() == b.AsFloat();
}

int TTableCursor::ChangedSince(int64_t rowId, const TValues& oldValues) {
  TValues stored;
  if (!ReadRow(rowId, stored)) return -2;
  for (size_t i = 0; i < FStoredCount && i < oldValues.size(); ++i)
    if (!SameStoredValue(i, stored[i], oldValues[i])) return int(i);
  return -1;
}

bool TTableCursor::RowExists(int64_t rowId) {
  TStatementScope statement(FConnection.Cached("SELECT 1 FROM " + FQuotedTable + " WHERE " + RowCondition()));
  BindRow(*statement, 1, rowId);
  return statement->Step();
}

bool TTableCursor::SeekRecNo(int64_t recNo) {
  if (FServer || recNo < 1) return false;
  TStatementScope statement(FConnection.Cached("SELECT " + FSelectColumns + " FROM " + FQuotedTable + AccessPath() +
                                               " WHERE 1=1" + FWhereText + OrderBy(1) + " LIMIT 1 OFFSET ?"));
  int index = 1;
  for (const auto& value : FWhereParams) statement->Bind(index++, value);
  statement->Bind(index, TValue(recNo - 1));
  if (!statement->Step()) return false;
  LoadFrom(*statement);
  FRecNo = recNo;
  return true;
}

bool TTableCursor::LoadFirstWhere(const std::string& condition, const TValues& params) {
  // The first row is all that is read; the embedded file is told so.
  std::string sql = "SELECT " + FSelectColumns + " FROM " + FQuotedTable + " WHERE 1=1" + FWhereText + " AND (" +
                    condition + ")" + OrderBy(1) + (FServer ? "" : " LIMIT 1");
  TStatementScope statement(FConnection.Cached(sql));
  int index = 1;
  for (const auto& value : FWhereParams) statement->Bind(index++, value);
  for (const auto& value : params) statement->Bind(index++, value);
  if (!statement->Step()) return false;
  LoadFrom(*statement);
  FRecNo = 0;
  return true;
}

// ------------------------------------------------------------------ counts

int64_t TTableCursor::Count() {
  // Other connections' commits change the data version, writes of this one
  // to the table its write stamp.
  const int64_t version = FConnection.DataVersion();
  const uint64_t stamp = FConnection.WriteStamp(FStoredName);
  if (FCountValid && version == FCountVersion && stamp == FCountStamp) return FCount;
  // Another cursor of the table under the same condition may have counted.
  const TSqlConnection::TCountMemo* kept =
      FServer ? nullptr : FConnection.FindCount(FStoredName, FWhereText, FWhereParams, version, stamp);
  if (kept) {
    FCount = kept->Count;
  } else {
    TStatementScope statement(SegmentStatement(SegmentCode(1, vFull, 0, 0, true)));
    int index = 1;
    for (const auto& value : FWhereParams) statement->Bind(index++, value);
    FCount = statement->Step() ? statement->Column(0).AsInteger() : 0;
    if (!FServer) FConnection.KeepCount({FStoredName, FWhereText, FWhereParams, version, stamp, FCount});
  }
  FCountVersion = version;
  FCountStamp = stamp;
  FCountValid = true;
  return FCount;
}

int64_t TTableCursor::CountBefore() {
  std::vector<TSegment> segments;
  BuildChain(-1, Position(CurrentKey(), FCurRowId), false, segments);
  int64_t total = 0;
  for (const auto& segment : segments) {
    TStatementScope count(SegmentStatement(segment.Code | 2u));
    BindSegment(*count, segment);
    if (count->Step()) total += count->Column(0).AsInteger();
  }
  return total;
}

int64_t TTableCursor::RecNo() {
  if (!FHasCurrent) return 0;
  if (FRecNo == 0) FRecNo = CountBefore() + 1;
  return FRecNo;
}
