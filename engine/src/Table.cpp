// Tables: index selection, ranges, key search, locate, bookmarks, master-detail
// links and optimistic posting over the table cursor.
#include "engine/Table.h"

#include "Catalog.h"
#include "Sql.h"
#include "TableCursor.h"

#include <functional>

namespace {

int FieldPosition(const TFieldDefs& defs, const std::string& name) {
  for (size_t i = 0; i < defs.size(); ++i)
    if (SameText(defs[i].Name, name)) return int(i);
  return -1;
}

bool IsTextField(TFieldType type) { return type == ftString || type == ftMemo || type == ftFmtMemo; }

std::vector<TOrderColumn> ColumnsOf(const TFieldDefs& defs, const std::string& fields, TIndexOptions options,
                                    const std::string& tableName) {
  std::vector<TOrderColumn> order;
  for (const auto& name : SplitFieldNames(fields)) {
    int pos = FieldPosition(defs, name);
    if (pos < 0)
      throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + name + "' not found in table '" + tableName + "'");
    order.push_back({pos, (options & ixDescending) != 0, (options & ixCaseInsensitive) != 0});
  }
  return order;
}

// The order of an index given by name or by field names.
std::vector<TOrderColumn> MakeOrder(const TFieldDefs& defs, const TIndexDefs& indexes, const std::string& indexName,
                                    const std::string& fieldNames, const std::string& tableName) {
  if (!fieldNames.empty()) {
    auto wanted = SplitFieldNames(fieldNames);
    for (const auto& index : indexes) {
      auto fields = index.FieldList();
      if (fields.size() != wanted.size()) continue;
      bool same = true;
      for (size_t i = 0; i < fields.size() && same; ++i) same = SameText(fields[i], wanted[i]);
      if (same) return ColumnsOf(defs, fieldNames, index.Options, tableName);
    }
    return ColumnsOf(defs, fieldNames, 0, tableName);   // an order of its own, no index needed
  }
  for (const auto& index : indexes) {
    bool primary = index.Name.empty() || (index.Options & ixPrimary);
    if (indexName.empty() ? primary : SameText(index.Name, indexName))
      return ColumnsOf(defs, index.Fields, index.Options, tableName);
  }
  if (indexName.empty()) return {};   // no primary key: rowid order
  throw EDBEngineError(DBIERR_NOSUCHINDEX, "Index '" + indexName + "' not found in table '" + tableName + "'");
}

bool SameKeyValue(const TValue& a, const TValue& b, bool noCase) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return CompareValues(a, b, noCase) == 0;
}

// The transaction of one post on a server: the caller's when one is open,
// else one of its own, committed by Commit and rolled back otherwise.
class TServerPostScope {
 public:
  explicit TServerPostScope(TSqlConnection& connection) : FConnection(connection) {
    if (FConnection.InTransaction()) return;
    FConnection.BeginTransaction();
    FLevel = FConnection.EnterTransactionLevel();
  }
  ~TServerPostScope() {
    if (FLevel == 0) return;
    try {
      FConnection.RollbackTransaction();
    } catch (...) {
    }
    FConnection.LeaveTransactionLevel(FLevel);
  }
  TServerPostScope(const TServerPostScope&) = delete;
  TServerPostScope& operator=(const TServerPostScope&) = delete;
  void Commit() {
    if (FLevel == 0) return;
    const int level = std::exchange(FLevel, 0);
    try {
      FConnection.CommitTransaction();
    } catch (...) {
      FConnection.LeaveTransactionLevel(level);
      throw;
    }
    FConnection.LeaveTransactionLevel(level);
  }

 private:
  TSqlConnection& FConnection;
  int FLevel = 0;
};

}   // namespace

TTable::TTable(TDatabase* database) : FDatabase(database) {
  if (FDatabase) FDatabase->AddDataSet(this, &FDatabase);
}

TTable::~TTable() {
  try {
    Close();
  } catch (...) {
  }
  DetachMaster();
  if (FDatabase) FDatabase->RemoveDataSet(this);
}

// ------------------------------------------------------------- properties

static void CheckClosed(const TTable& table, const char* what) {
  if (table.Active())
    throw EDBEngineError(DBIERR_NOTABLESUPPORT, std::string("Cannot change the ") + what + " of table '" +
                                                    table.TableName() + "' while it is open");
}

void TTable::SetDatabase(TDatabase* database) {
  if (database == FDatabase) return;
  CheckClosed(*this, "database");
  if (FDatabase) FDatabase->RemoveDataSet(this);
  FDatabase = database;
  if (FDatabase) FDatabase->AddDataSet(this, &FDatabase);
}

void TTable::SetTableName(const std::string& tableName) {
  if (tableName == FTableName) return;
  CheckClosed(*this, "name");
  FTableName = tableName;
  FIndexDefs.clear();
}

void TTable::SetExclusive(bool exclusive) {
  if (exclusive == FExclusive) return;
  CheckClosed(*this, "exclusive use");
  FExclusive = exclusive;
}

void TTable::SetIndexName(const std::string& indexName) {
  if (!Active()) {
    FIndexName = indexName;
    FIndexFieldNames.clear();
    return;
  }
  auto order = MakeOrder(FieldDefs(), FIndexDefs, indexName, {}, FTableName);
  CheckBrowseMode();
  FIndexName = indexName;
  FIndexFieldNames.clear();
  FCursor->SetOrder(std::move(order));
  KeepRowAfterReorder();
}

void TTable::SetIndexFieldNames(const std::string& fieldNames) {
  if (!Active()) {
    FIndexFieldNames = fieldNames;
    FIndexName.clear();
    return;
  }
  auto order = MakeOrder(FieldDefs(), FIndexDefs, {}, fieldNames, FTableName);
  CheckBrowseMode();
  FIndexFieldNames = fieldNames;
  FIndexName.clear();
  FCursor->SetOrder(std::move(order));
  KeepRowAfterReorder();
}

// After the order changed: the range goes (it belonged to the old index), the
// master link is laid on the new one, and the current row stays current.
void TTable::KeepRowAfterReorder() {
  FHasRange = false;
  RebuildWhere();
  if (FCursor->HasCurrent() && FCursor->LoadRowId(FCursor->CurrentRowId(), true)) {
    // The ends belonged to the old order.
    SetBof(false);
    SetEof(false);
    DataEvent();
    return;
  }
  First();
}

int TTable::IndexFieldCount() const {
  if (FCursor) return int(FCursor->Order().size());
  try {
    return int(MakeOrder(FieldDefs(), FIndexDefs, FIndexName, FIndexFieldNames, FTableName).size());
  } catch (const EDBEngineError&) {
    return 0;
  }
}

TField& TTable::IndexFields(int i) const {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  const auto& order = FCursor->Order();
  if (i < 0 || size_t(i) >= order.size())
    RaiseTableError(DBIERR_NOSUCHFIELD, "No index field " + std::to_string(i) + " in table '" + FTableName + "'");
  return FieldByName(FieldDefs()[size_t(order[size_t(i)].Field)].Name);
}

std::vector<std::string> TTable::GetIndexNames() {
  UpdateIndexDefs();
  std::vector<std::string> names;
  for (const auto& index : FIndexDefs)
    if (!index.Name.empty()) names.push_back(index.Name);
  return names;
}

void TTable::UpdateIndexDefs() {
  if (!FDatabase) RaiseTableError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no database");
  FIndexDefs = FDatabase->ReadIndexDefs(FTableName);
}

void TTable::UpdateFieldDefs() {
  if (!FDatabase) RaiseTableError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no database");
  if (Active()) return;   // the open table's definitions are current
  TDataSet::SetFieldDefs(FDatabase->ReadFieldDefs(FTableName));
}

void TTable::CreateTable() {
  if (!FDatabase) RaiseTableError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no database");
  CheckClosed(*this, "structure");
  FDatabase->CreateTable(FTableName, FieldDefs(), FIndexDefs);
}

void TTable::DeleteTable() {
  if (!FDatabase) RaiseTableError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no database");
  CheckClosed(*this, "structure");
  FDatabase->DeleteTable(FTableName);
}

void TTable::EmptyTable() {
  if (!FDatabase) RaiseTableError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no database");
  if (Active()) CheckBrowseMode();
  FDatabase->EmptyTable(FTableName);
  if (FCursor) {
    FCursor->DropCount();
    First();
  }
}

bool TTable::Exists() const { return FDatabase && FDatabase->Connected() && FDatabase->TableExists(FTableName); }

uint64_t TTable::RecordVersion() const { return FCursor ? FCursor->RowVersion() : 0; }

bool TTable::CanModify() const { return TDataSet::CanModify() && FDatabase != nullptr && !FDatabase->ReadOnly(); }

// ------------------------------------------------------------- open, close

void TTable::InternalOpen() {
  if (!FDatabase || !FDatabase->Connected())
    throw EDBEngineError(DBIERR_NOSUCHDB, "Table '" + FTableName + "' has no open database");
  if (FTableName.empty()) throw EDBEngineError(DBIERR_NOSUCHTABLE, "No table name given");
  const auto& definition = FDatabase->TableDefinition(FTableName);
  const std::string stored = definition.StoredName;
  TFieldDefs defs = definition.Fields;
  TIndexDefs indexes = definition.Indexes;
  auto order = MakeOrder(defs, indexes, FIndexName, FIndexFieldNames, FTableName);
  FDatabase->RegisterTableUse(stored, FExclusive ? tuExclusive : tuShared);
  try {
    FIndexDefs = std::move(indexes);
    TDataSet::SetFieldDefs(defs);
    FCursor = std::make_unique<TTableCursor>(*this, FDatabase->Connection(), stored, defs);
    if (FCursor->Server()) {
      // A server's rows are named by their primary key.
      std::vector<int> keyFields;
      for (const auto& index : FIndexDefs)
        if (index.Name.empty() || (index.Options & ixPrimary))
          for (const auto& name : index.FieldList()) keyFields.push_back(FieldPosition(defs, name));
      if (keyFields.empty() || std::find(keyFields.begin(), keyFields.end(), -1) != keyFields.end())
        throw EDBEngineError(DBIERR_NOTABLESUPPORT, "Table '" + FTableName + "' has no primary key on the SQL server");
      FCursor->SetServerKey(std::move(keyFields));
    }
    FCursor->SetOrder(std::move(order));
    if (!FReadFields.empty()) FCursor->SetReadFields(ReadMask(defs));
    FHasRange = false;
    FMasterState = 0;
    RebuildWhere();
  } catch (...) {
    FCursor.reset();
    try {
      FDatabase->UnregisterTableUse(stored);
    } catch (...) {
    }
    throw;
  }
}

void TTable::InternalClose() {
  FHasRange = false;
  FMasterState = 0;
  if (!FCursor) return;
  std::string stored = FCursor->StoredName();
  FCursor.reset();
  if (FDatabase && FDatabase->Connected()) FDatabase->UnregisterTableUse(stored);
}

// --------------------------------------------------------------- navigation

void TTable::Scroll(bool (TTableCursor::*move)(), bool towardStart, bool jump) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (((*FCursor).*move)()) {
    SetBof(jump && towardStart);
    SetEof(jump && !towardStart);
  } else if (jump) {
    ClearRecord();
    FCursor->ClearCurrent();
    SetBof(true);
    SetEof(true);
  } else if (towardStart) {
    SetBof(true);
    if (FCursor->HasCurrent()) SetEof(false);   // still on the first row
  } else {
    SetEof(true);
    if (FCursor->HasCurrent()) SetBof(false);   // still on the last row
  }
  DoAfterScroll();
}

void TTable::First() { Scroll(&TTableCursor::First, /*towardStart=*/true, /*jump=*/true); }
void TTable::Last() { Scroll(&TTableCursor::Last, /*towardStart=*/false, /*jump=*/true); }
void TTable::Next() { Scroll(&TTableCursor::Next, /*towardStart=*/false, /*jump=*/false); }
void TTable::Prior() { Scroll(&TTableCursor::Prior, /*towardStart=*/true, /*jump=*/false); }

int TTable::RecordCount() {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  return int(FCursor->Count());
}

int TTable::RecNo() {
  if (!FCursor || State() == dsInsert) return -1;
  return int(FCursor->RecNo());
}

bool TTable::MoveToRecNo(int recNo) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  if (recNo < 1) return false;
  if (FCursor->Server()) {
    const int count = RecordCount();
    if (recNo > count) return false;
    if (recNo - 1 <= count - recNo) {
      First();
      MoveBy(recNo - 1);
    } else {
      Last();
      MoveBy(recNo - count);
    }
    return true;
  }
  DoBeforeScroll();
  if (!FCursor->SeekRecNo(recNo)) return false;
  SetBof(false);
  SetEof(false);
  DoAfterScroll();
  return true;
}

void TTable::Refresh() {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  // A row read at the file's present version is not read again: no one has
  // committed since.
  const bool unchanged = FCursor->RowIsCurrent();
  const uint64_t rowVersion = FCursor->RowVersion();
  FCursor->DropPage();
  // A local count already checks the data version and this connection's
  // writes; a server's other writers leave no such mark, so it is taken anew.
  if (FCursor->Server()) FCursor->DropCount();
  if (unchanged) {
    FCursor->KeepRowVersion(rowVersion);
  } else if (FCursor->HasCurrent()) {
    TValues key = FCursor->CurrentKey();
    int64_t rowId = FCursor->CurrentRowId();
    if (FCursor->LoadRowId(rowId, true)) {
      // still there
    } else if (FCursor->SeekFrom(key, rowId, 1) || FCursor->SeekFrom(key, rowId, -1)) {
      SetEof(false);
      SetBof(false);
    } else {
      ClearRecord();
      FCursor->ClearCurrent();
      SetEof(true);
      SetBof(true);
    }
  } else if (FCursor->First()) {
    SetBof(true);
    SetEof(false);
  }
  DataEvent();
}

bool TTable::RefreshRecord() {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  if (!FCursor->HasCurrent()) return false;
  // A row this program has just saved is shown as saved while nobody has
  // committed since; an edit still reads it (its values are the originals
  // the next save checks).
  const bool unchanged = FCursor->RowIsCurrent() || FCursor->RowAsWritten();
  const uint64_t rowVersion = FCursor->RowVersion();
  FCursor->DropPage();
  if (FCursor->Server()) FCursor->DropCount();
  if (unchanged)
    FCursor->KeepRowVersion(rowVersion);
  else if (!FCursor->LoadRowId(FCursor->CurrentRowId(), true))
    return false;   // the buffer and the current row as they were
  DataEvent();
  return true;
}

// ------------------------------------------------------------ ranges, where

TValue TTable::ConvertKey(int fieldPos, const TValue& value) const {
  TFieldDef def = FieldDefs()[size_t(fieldPos)];
  def.Size = 0;   // a key may be longer than the field; it then matches nothing
  return TField::ConvertValue(def, value);
}

void TTable::SetRange(const TValues& startValues, const TValues& endValues) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  TValues start, end;
  const auto& order = FCursor->Order();
  for (size_t i = 0; i < startValues.size() && i < order.size(); ++i)
    start.push_back(ConvertKey(order[i].Field, startValues[i]));
  for (size_t i = 0; i < endValues.size() && i < order.size(); ++i)
    end.push_back(ConvertKey(order[i].Field, endValues[i]));
  FRangeStart = std::move(start);
  FRangeEnd = std::move(end);
  FHasRange = true;
  RebuildWhere();
  First();
}

void TTable::CancelRange() {
  if (!FHasRange) return;
  FHasRange = false;
  if (!FCursor) return;
  CheckBrowseMode();
  RebuildWhere();
  First();
}

void TTable::SetFilterSQL(const std::string& whereText, const TValues& params) {
  if (FCursor) CheckBrowseMode();
  FFilterSQL = whereText;
  FFilterParams = params;
  if (!FCursor) return;
  RebuildWhere();
  First();
}

// The extra row condition of every statement: the master link, the range and
// the filter, as " AND ..." terms with their parameters in text order.
namespace {

// The terms of conditions on the current order's columns: a column as the
// order compares it, and the place of a value compared with it (upper-cased
// by a server for a case-insensitive column there); values go to Params.
struct TKeyTerms {
  const std::vector<TOrderColumn>& Order;
  const TFieldDefs& Defs;
  bool Server;
  TValues& Params;

  std::string Column(size_t i) const {
    const std::string name = QuoteIdent(Defs[size_t(Order[i].Field)].Name);
    if (!Order[i].NoCase) return name;
    return Server ? "UPPER(" + name + ")" : name + " COLLATE KUPPER";
  }
  std::string Q(size_t i) const { return Server && Order[i].NoCase ? "UPPER(?)" : "?"; }
  std::string Equal(size_t i, const TValue& value) const {
    if (value.IsNull()) return Column(i) + " IS NULL";
    Params.push_back(value);
    return Column(i) + " = " + Q(i);
  }
};

}   // namespace

size_t TTable::RangeFreeField(bool* nullsOut) const {
  if (nullsOut) *nullsOut = false;
  if (!FCursor || !FHasRange) return FCursor ? FCursor->Order().size() : 0;
  const auto& order = FCursor->Order();
  const TValues& s = FRangeStart;
  const TValues& e = FRangeEnd;
  size_t j = 0;
  while (j < s.size() && j < e.size() && SameKeyValue(s[j], e[j], order[j].NoCase)) ++j;
  // NULL sorts first: a start on an ascending field, an end on a descending
  // one, keeps it out.
  if (nullsOut && j < order.size())
    *nullsOut = order[j].Desc ? j < e.size() && !e[j].IsNull() : j < s.size() && !s[j].IsNull();
  return j;
}

void TTable::RangeCondition(std::string& text, TValues& params, bool freeFieldHeld) const {
  text.clear();
  params.clear();
  if (!FCursor || !FHasRange) return;
  const auto& order = FCursor->Order();
  const TKeyTerms terms{order, FieldDefs(), FDatabase->IsSQLBased(), params};
  auto column = [&](size_t i) { return terms.Column(i); };
  auto q = [&](size_t i) { return terms.Q(i); };
  auto equal = [&](size_t i, const TValue& value) { return terms.Equal(i, value); };
  const TValues& s = FRangeStart;
  const TValues& e = FRangeEnd;
  size_t j = 0;
  while (j < s.size() && j < e.size() && SameKeyValue(s[j], e[j], order[j].NoCase)) {
    text += " AND " + equal(j, s[j]);
    ++j;
  }
  // Rows at or after the start key in index order (NULL sorts first).
  std::function<std::string(size_t)> lower = [&](size_t i) -> std::string {
    const TValue& v = s[i];
    bool up = !order[i].Desc;
    std::string c = column(i);
    if (i + 1 == s.size()) {
      if (up) {
        if (v.IsNull()) return "1=1";
        params.push_back(v);
        return c + " >= " + q(i);
      }
      if (v.IsNull()) return c + " IS NULL";
      params.push_back(v);
      return "(" + c + " <= " + q(i) + " OR " + c + " IS NULL)";
    }
    std::string after;
    if (up) {
      if (v.IsNull()) {
        after = c + " IS NOT NULL";
      } else {
        params.push_back(v);
        after = c + " > " + q(i);
      }
    } else if (v.IsNull()) {
      after = "1=0";
    } else {
      params.push_back(v);
      after = "(" + c + " < " + q(i) + " OR " + c + " IS NULL)";
    }
    std::string same = equal(i, v);
    std::string rest = lower(i + 1);
    return "(" + after + " OR (" + same + " AND " + rest + "))";
  };
  // Rows at or before the end key.
  std::function<std::string(size_t)> upper = [&](size_t i) -> std::string {
    const TValue& v = e[i];
    bool up = !order[i].Desc;
    std::string c = column(i);
    if (i + 1 == e.size()) {
      if (up) {
        if (v.IsNull()) return c + " IS NULL";
        params.push_back(v);
        return "(" + c + " <= " + q(i) + " OR " + c + " IS NULL)";
      }
      if (v.IsNull()) return "1=1";
      params.push_back(v);
      return c + " >= " + q(i);
    }
    std::string before;
    if (up) {
      if (v.IsNull()) {
        before = "1=0";
      } else {
        params.push_back(v);
        before = "(" + c + " < " + q(i) + " OR " + c + " IS NULL)";
      }
    } else if (v.IsNull()) {
      before = c + " IS NOT NULL";
    } else {
      params.push_back(v);
      before = c + " > " + q(i);
    }
    std::string same = equal(i, v);
    std::string rest = upper(i + 1);
    return "(" + before + " OR (" + same + " AND " + rest + "))";
  };
  if (j >= s.size() && j >= e.size()) return;
  // Plain bounds on the first free column let the index narrow the scan,
  // where an end keeps NULL out (NULL sorts first): below the start of an
  // ascending column, past the end of a descending one. A one-field bound
  // they hold already is left out; the exact bounds of longer keys only test
  // the rows between them, so the embedded file is told not to read their
  // alternatives as ways through the index (each would be searched on its
  // own and the rows sorted again). A statement that holds the free column
  // to one value itself gets the exact bounds alone, all of them tests:
  // bounds beside its own value would only tempt SQLite to walk the bounds
  // and sort what it finds.
  const bool desc = order[j].Desc;
  const bool startSet = j < s.size() && !s[j].IsNull();
  const bool endSet = j < e.size() && !e[j].IsNull();
  const bool held = freeFieldHeld && !terms.Server;
  const bool nullOut = (desc ? endSet : startSet) && !held;
  if (nullOut) {
    if (startSet) {
      params.push_back(s[j]);
      text += " AND " + column(j) + (desc ? " <= " : " >= ") + q(j);
    }
    if (endSet) {
      params.push_back(e[j]);
      text += " AND " + column(j) + (desc ? " >= " : " <= ") + q(j);
    }
  }
  auto exact = [&](const std::string& bound) {
    const bool test = held || bound.find(" OR ") != std::string::npos;
    return test && !terms.Server ? " AND +(" + bound + ")" : " AND " + bound;
  };
  if (j < s.size() && !(nullOut && startSet && s.size() == j + 1)) text += exact(lower(j));
  if (j < e.size() && !(nullOut && endSet && e.size() == j + 1)) text += exact(upper(j));
}

TTable::TOrderSQL TTable::OrderSQL() const {
  TOrderSQL result;
  if (!FCursor) return result;
  const auto& order = FCursor->Order();
  TValues unused;
  const TKeyTerms terms{order, FieldDefs(), FDatabase->IsSQLBased(), unused};
  for (size_t i = 0; i < order.size(); ++i) {
    result.Columns.push_back(terms.Column(i));
    result.Descending.push_back(order[i].Desc);
  }
  result.FixedFields = FCursor->FixedValues().size();
  result.FreeField = RangeFreeField(&result.FreeFieldNullsOut);
  result.AccessPath = FCursor->AccessPath();
  return result;
}

void TTable::RebuildWhere() {
  const auto& order = FCursor->Order();
  std::string text;
  TValues params;
  const TKeyTerms terms{order, FieldDefs(), FDatabase->IsSQLBased(), params};

  FMasterState = 0;
  FMasterValues.clear();
  if (FMaster && FMaster->Active()) {
    if (!FMaster->HasCurrentRecord()) {
      FMasterState = 1;
      text += " AND 1=0";
    } else {
      FMasterState = 2;
      auto names = SplitFieldNames(FMasterFields);
      for (size_t i = 0; i < names.size() && i < order.size(); ++i) {
        TValue value = ConvertKey(order[i].Field, FMaster->FieldByName(names[i]).Value());
        FMasterValues.push_back(value);
        text += " AND " + terms.Equal(i, value);
      }
    }
  }

  // The same condition for statements that hold the range's free field to
  // one value (see RangeCondition).
  std::string heldText = text;
  TValues heldParams = params;
  {
    std::string range;
    TValues rangeParams;
    RangeCondition(range, rangeParams);
    text += range;
    params.insert(params.end(), rangeParams.begin(), rangeParams.end());
    RangeCondition(range, rangeParams, true);
    heldText += range;
    heldParams.insert(heldParams.end(), rangeParams.begin(), rangeParams.end());
  }

  if (!FFilterSQL.empty()) {
    text += " AND (" + FFilterSQL + ")";
    params.insert(params.end(), FFilterParams.begin(), FFilterParams.end());
    heldText += " AND (" + FFilterSQL + ")";
    heldParams.insert(heldParams.end(), FFilterParams.begin(), FFilterParams.end());
  }
  // The leading order columns the link and the range hold to one value.
  TValues fixed = FMasterValues;
  if (FHasRange)
    for (size_t j = 0; j < FRangeStart.size() && j < FRangeEnd.size() && j < order.size() &&
                       SameKeyValue(FRangeStart[j], FRangeEnd[j], order[j].NoCase);
         ++j)
      if (j >= fixed.size()) fixed.push_back(FRangeStart[j]);
  FCursor->SetWhere(std::move(text), std::move(params), std::move(fixed));
  bool nullsOut = false;
  const size_t freeField = RangeFreeField(&nullsOut);
  FCursor->SetHeldWhere(freeField, nullsOut, std::move(heldText), std::move(heldParams));
}

// --------------------------------------------------------------- searching

bool TTable::FindKey(const TValues& keyValues) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  const auto& order = FCursor->Order();
  if (keyValues.size() > order.size())
    RaiseTableError(DBIERR_NOSUCHFIELD, "More key values than index fields in table '" + FTableName + "'");
  TValues key;
  key.reserve(keyValues.size());
  for (size_t i = 0; i < keyValues.size(); ++i) key.push_back(ConvertKey(order[i].Field, keyValues[i]));
  DoBeforeScroll();
  if (!FCursor->Seek(key, true)) return false;
  SetBof(false);
  SetEof(false);
  DoAfterScroll();
  return true;
}

void TTable::FindNearest(const TValues& keyValues) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  const auto& order = FCursor->Order();
  TValues key;
  for (size_t i = 0; i < keyValues.size() && i < order.size(); ++i)
    key.push_back(ConvertKey(order[i].Field, keyValues[i]));
  DoBeforeScroll();
  if (FCursor->Seek(key, false)) {
    SetBof(false);
    SetEof(false);
  } else if (FCursor->Last()) {
    SetBof(false);
    SetEof(true);
  } else {
    ClearRecord();
    FCursor->ClearCurrent();
    SetBof(true);
    SetEof(true);
  }
  DoAfterScroll();
}

bool TTable::Locate(const std::string& fieldNames, const TValues& values, TLocateOptions options) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  auto names = SplitFieldNames(fieldNames);
  if (names.empty() || names.size() != values.size())
    RaiseTableError(DBIERR_NOSUCHFIELD, "Locate needs one value for each field of '" + fieldNames + "'");
  const auto& defs = FieldDefs();
  std::string condition = "1=1";
  TValues params;
  bool noCase = options & loCaseInsensitive;
  const bool server = FDatabase->IsSQLBased();
  for (size_t i = 0; i < names.size(); ++i) {
    int pos = FieldPosition(defs, names[i]);
    if (pos < 0)
      RaiseTableError(DBIERR_NOSUCHFIELD, "Field '" + names[i] + "' not found in table '" + FTableName + "'");
    const TFieldDef& def = defs[size_t(pos)];
    std::string c = QuoteIdent(def.Name);
    TValue value = ConvertKey(pos, values[i]);
    if (value.IsNull()) {
      condition += " AND " + c + " IS NULL";
      continue;
    }
    if (IsTextField(def.DataType)) {
      std::string text = value.AsString();
      std::string collate = noCase ? " COLLATE KUPPER" : "";
      if (text.empty()) {
        condition += " AND (" + c + " IS NULL OR " + c + " = '')";
      } else if (server) {
        // Servers know no KUPPER: both sides upper-cased; a partial key is a
        // prefix pattern with LIKE's wildcards escaped.
        const std::string field = noCase ? "UPPER(" + c + ")" : c;
        const std::string param = noCase ? "UPPER(?)" : "?";
        if (options & loPartialKey) {
          std::string pattern;
          for (char ch : text) {
            if (ch == '%' || ch == '_' || ch == '[' || ch == '!') pattern += '!';
            pattern += ch;
          }
          condition += " AND " + field + " LIKE " + param + " ESCAPE '!'";
          params.emplace_back(pattern + "%");
        } else {
          condition += " AND " + field + " = " + param;
          params.emplace_back(text);
        }
      } else if (options & loPartialKey) {
        condition += " AND substr(" + c + ", 1, ?)" + collate + " = ?";
        params.emplace_back(int64_t(CharacterCount(text)));
        params.emplace_back(text);
      } else {
        condition += " AND " + c + collate + " = ?";
        params.emplace_back(text);
      }
      continue;
    }
    condition += " AND " + c + " = ?";
    params.push_back(value);
  }
  DoBeforeScroll();
  if (!FCursor->LoadFirstWhere(condition, params)) return false;
  SetBof(false);
  SetEof(false);
  DoAfterScroll();
  return true;
}

// --------------------------------------------------------------- bookmarks

TBookmark TTable::GetBookmark() const {
  TBookmark bookmark;
  if (FCursor && FCursor->HasCurrent() && HasCurrentRecord() && State() != dsInsert) {
    bookmark.RowId = FCursor->CurrentRowId();
    bookmark.Valid = true;
  }
  return bookmark;
}

void TTable::GotoBookmark(const TBookmark& bookmark) {
  if (!FCursor) RaiseTableError(DBIERR_NOTOPEN, "Table '" + FTableName + "' is not open");
  CheckBrowseMode();
  if (!bookmark.Valid) RaiseTableError(DBIERR_NOCURRREC, "Invalid bookmark for table '" + FTableName + "'");
  // A row that is gone is told before anyone hears of the move. With nobody
  // to hear, the row's own read tells it (a failed read leaves the current
  // row as it was): one statement a move instead of two.
  if (!BeforeScroll.Empty() && !FCursor->RowExists(bookmark.RowId))
    RaiseTableError(DBIERR_RECDELETED, "Record/key deleted (table '" + FTableName + "')");
  DoBeforeScroll();
  if (!FCursor->LoadRowId(bookmark.RowId, false))
    RaiseTableError(DBIERR_RECDELETED, "Record/key deleted (table '" + FTableName + "')");
  SetBof(false);
  SetEof(false);
  DoAfterScroll();
}

bool TTable::BookmarkValid(const TBookmark& bookmark) {
  if (!FCursor || !bookmark.Valid) return false;
  // The current row, read from a file no one has committed to since, is
  // there: a walk that checks its row at every step reads nothing.
  if (FCursor->HasCurrent() && bookmark.RowId == FCursor->CurrentRowId() && FCursor->RowSurelyCurrent()) return true;
  return FCursor->RowExists(bookmark.RowId);
}

// ------------------------------------------------------------ master-detail

void TTable::SetMasterSource(TDataSet* master, const std::string& masterFields) {
  if (master == this) RaiseTableError(DBIERR_NOTABLESUPPORT, "Table '" + FTableName + "' cannot be its own master");
  if (FCursor) CheckBrowseMode();
  DetachMaster();
  FMaster = master;
  FMasterFields = masterFields;
  if (FMaster) {
    FMasterHandle = FMaster->OnDataChange.Add([this](TDataSet&) { MasterChanged(); });
    FMasterFieldHandle = FMaster->OnFieldChange.Add([this](TDataSet&, TField* field) {
      if (!field) return MasterChanged();
      for (const auto& name : SplitFieldNames(FMasterFields))
        if (SameText(name, field->FieldName())) return MasterChanged();
    });
    FMasterCloseHandle = FMaster->AfterClose.Add([this](TDataSet&) { MasterChanged(); });
    FMasterDestroyHandle = FMaster->OnDestroy.Add([this](TDataSet&) {
      // The master's lists go with it: nothing to remove from them.
      FMaster = nullptr;
      FMasterHandle = FMasterFieldHandle = FMasterCloseHandle = FMasterDestroyHandle = 0;
      MasterChanged();   // no master: every row
    });
  }
  ApplyMasterRange();
}

void TTable::DetachMaster() {
  if (!FMaster) return;
  FMaster->OnDataChange.Remove(FMasterHandle);
  FMaster->OnFieldChange.Remove(FMasterFieldHandle);
  FMaster->AfterClose.Remove(FMasterCloseHandle);
  FMaster->OnDestroy.Remove(FMasterDestroyHandle);
  FMasterHandle = FMasterFieldHandle = FMasterCloseHandle = FMasterDestroyHandle = 0;
  FMaster = nullptr;
}

void TTable::ApplyMasterRange() {
  if (!FCursor) return;
  CheckBrowseMode();
  RebuildWhere();
  First();
}

// The master moved or changed: follow it when the link values differ.
void TTable::MasterChanged() {
  if (!FCursor) return;
  int state = 0;
  TValues values;
  if (FMaster && FMaster->Active()) {
    if (!FMaster->HasCurrentRecord()) {
      state = 1;
    } else {
      state = 2;
      const auto& order = FCursor->Order();
      auto names = SplitFieldNames(FMasterFields);
      for (size_t i = 0; i < names.size() && i < order.size(); ++i)
        values.push_back(ConvertKey(order[i].Field, FMaster->FieldByName(names[i]).Value()));
    }
  }
  if (state == FMasterState && values == FMasterValues) return;
  ApplyMasterRange();
}

void TTable::InternalInitRecord(TValues& values) {
  if (!FCursor || !FMaster || !FMaster->Active() || !FMaster->HasCurrentRecord()) return;
  const auto& order = FCursor->Order();
  auto names = SplitFieldNames(FMasterFields);
  for (size_t i = 0; i < names.size() && i < order.size(); ++i) {
    size_t pos = size_t(order[i].Field);
    if (pos < values.size()) values[pos] = ConvertKey(order[i].Field, FMaster->FieldByName(names[i]).Value());
  }
}

// ------------------------------------------------------------------ posting

void TTable::RaiseTableError(int code, const std::string& text) const {
  throw EDBEngineError(std::vector<TDBError>{{code, text}, {code, "Table: " + FTableName}});
}

void TTable::RethrowWithTable(const EDBEngineError& error) const {
  auto errors = error.ErrorList();
  errors.push_back({error.ErrorCode(), "Table: " + FTableName});
  throw EDBEngineError(std::move(errors));
}

// One value left out of the row read; when others are left out too, the whole
// row is read once and fills them all.
TValue TTable::ReadDeferredValue(int fieldIndex) const {
  if (!FCursor || !FCursor->HasCurrent()) return TValue();
  FCursor->BufferWritten();
  if (!HasDeferred()) return FCursor->ReadField(FCursor->CurrentRowId(), fieldIndex);
  TValues row;
  if (!FCursor->ReadRow(FCursor->CurrentRowId(), row)) return TValue();
  FillDeferred(row);
  return size_t(fieldIndex) < row.size() ? row[size_t(fieldIndex)] : TValue();
}

std::vector<uint8_t> TTable::ReadMask(const TFieldDefs& defs) const {
  std::vector<uint8_t> mask;
  if (FReadFields.empty()) return mask;
  mask.assign(defs.size(), 0);
  for (const auto& name : SplitFieldNames(FReadFields)) {
    const int pos = FieldPosition(defs, name);
    if (pos < 0)
      throw EDBEngineError(DBIERR_NOSUCHFIELD, "Field '" + name + "' not found in table '" + FTableName + "'");
    mask[size_t(pos)] = 1;
  }
  return mask;
}

void TTable::SetReadFields(const std::string& fieldNames) {
  if (!FCursor) {
    FReadFields = fieldNames;
    return;
  }
  const std::string old = FReadFields;
  FReadFields = fieldNames;
  try {
    FCursor->SetReadFields(ReadMask(FieldDefs()));
  } catch (...) {
    FReadFields = old;
    throw;
  }
}

// Edits start from the row as it is now, memos and blobs included: their
// values are the originals the post checks. The row is read again unless
// nothing was committed since it was read.
void TTable::InternalEdit() {
  FCursor->BufferWritten();
  if (FCursor->RowIsCurrent() && !HasDeferred()) return;
  int64_t rowId = FCursor->CurrentRowId();
  TValues values;
  if (!FCursor->HasCurrent() || !FCursor->ReadRow(rowId, values))
    RaiseTableError(DBIERR_RECDELETED, "Record/key deleted (table '" + FTableName + "')");
  // A row changed by someone else: its present values become the originals.
  TValues& buffer = RecordBuffer();
  for (size_t i = 0; i < values.size() && i < buffer.size(); ++i) buffer[i] = values[i];
  ClearDeferred();
  RecordLoaded();
  FCursor->SetCurrent(values, rowId);
}

// The single integer field of the primary key: it is the rowid, which the
// database assigns when left blank.
int TTable::RowIdField() const {
  if (FCursor && FCursor->Server()) return -1;   // a server has no rowid
  const auto& defs = FieldDefs();
  for (const auto& index : FIndexDefs)
    if (index.Name.empty() || (index.Options & ixPrimary)) {
      auto fields = index.FieldList();
      int pos = fields.size() == 1 ? FieldPosition(defs, fields[0]) : -1;
      return pos >= 0 && defs[size_t(pos)].DataType == ftInteger ? pos : -1;
    }
  return -1;
}

bool TTable::AssignedOnPost(const TField& field) const {
  if (TDataSet::AssignedOnPost(field)) return true;
  int pos = RowIdField();
  return pos >= 0 && field.FieldKind() == fkData && field.BufferIndex() == pos;
}

void TTable::InternalPost(bool inserting, const TValues& oldValues, TValues& newValues) {
  FCursor->BufferWritten();
  auto& connection = FCursor->Connection();
  const auto& defs = FieldDefs();
  const std::string& table = FCursor->QuotedTable();
  try {
    if (inserting) {
      // Integer keys and auto-increment fields left blank are assigned by the database.
      int rowIdField = RowIdField();
      std::string columns, marks;
      TValues params;
      for (size_t i = 0; i < defs.size(); ++i) {
        bool assigned = newValues[i].IsNull() && (defs[i].DataType == ftAutoInc || int(i) == rowIdField);
        // A server gives a column left out its default (or null): an empty
        // value never overrides a default there.
        if (FCursor->Server() && newValues[i].IsNull()) assigned = true;
        if (assigned) continue;
        columns += (columns.empty() ? "" : ", ") + QuoteIdent(defs[i].Name);
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(newValues[i]);
      }
      std::string sql = columns.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                        : "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
      {
        TStatementScope statement(connection.Cached(sql));
        for (size_t i = 0; i < params.size(); ++i) statement->Bind(int(i) + 1, params[i]);
        statement->Step();
      }
      int64_t rowId = 0;
      if (FCursor->Server()) {
        // The row is found again by its key, which the program gives.
        for (int field : FCursor->KeyFields())
          if (newValues[size_t(field)].IsNull())
            RaiseTableError(DBIERR_REQDERR, "Field '" + defs[size_t(field)].Name +
                                                "' of the key needs a value (table '" + FTableName + "')");
        rowId = FCursor->RowIdOf(newValues);
      } else {
        rowId = connection.LastInsertRowId();
      }
      if (!FCursor->ReadRow(rowId, newValues))
        RaiseTableError(DBIERR_RECDELETED, "Inserted record not found (table '" + FTableName + "')");
      FCursor->SetCurrent(newValues, rowId);
    } else {
      int64_t rowId = FCursor->CurrentRowId();
      std::vector<uint8_t> changed(defs.size());
      bool any = false;
      for (size_t i = 0; i < defs.size(); ++i) {
        changed[i] = !(newValues[i] == oldValues[i]);
        any = any || changed[i];
      }
      if (!any) return;   // nothing changed, nothing to write
      const std::string changedText =
          "Couldn't perform the edit because another user changed the record (table '" + FTableName + "')";
      const std::string deletedText = "Record/key deleted (table '" + FTableName + "')";
      if (FCursor->Server()) {
        // Optimistic check on a server: the row locked, read again and
        // compared with what the edit read, then written by its key, all in
        // one transaction (the caller's when one is open).
        TServerPostScope scope(connection);
        if (!FCursor->LockRow(rowId)) RaiseTableError(DBIERR_RECDELETED, deletedText);
        const int differs = FCursor->ChangedSince(rowId, oldValues);
        if (differs == -2) RaiseTableError(DBIERR_RECDELETED, deletedText);
        if (differs >= 0) RaiseTableError(DBIERR_OPTRECLOCKED, changedText);
        {
          TStatementScope statement(connection.Cached(FCursor->UpdateSql(changed)));
          FCursor->BindUpdate(*statement, changed, newValues, rowId, oldValues);
          statement->Step();
        }
        if (connection.Changes() == 0) RaiseTableError(DBIERR_RECDELETED, deletedText);
        scope.Commit();
      } else {
        // Optimistic check: the whole row as it was read, memos and blobs too
        // (two programs appending to one note must not lose one), by its digest.
        {
          TStatementScope statement(connection.Cached(FCursor->UpdateSql(changed)));
          FCursor->BindUpdate(*statement, changed, newValues, rowId, oldValues);
          statement->Step();
        }
        if (connection.Changes() == 0) {
          if (FCursor->RowExists(rowId)) RaiseTableError(DBIERR_OPTRECLOCKED, changedText);
          RaiseTableError(DBIERR_RECDELETED, deletedText);
        }
      }
      // An integer primary key is the rowid: a changed key moves the row.
      int rowIdField = RowIdField();
      if (rowIdField >= 0 && newValues[size_t(rowIdField)].IsInteger())
        rowId = newValues[size_t(rowIdField)].AsInteger();
      if (FCursor->Server()) rowId = FCursor->RowIdOf(newValues);   // the key may have changed
      FCursor->SetCurrent(newValues, rowId);
      FCursor->RowWritten();
    }
  } catch (const EDBEngineError& error) {
    FCursor->DropCount();
    for (const auto& entry : error.ErrorList())
      if (entry.Message == "Table: " + FTableName) throw;
    RethrowWithTable(error);
  }
  FCursor->DropCount();
}

void TTable::InternalDelete(const TValues&) {
  auto& connection = FCursor->Connection();
  int64_t rowId = FCursor->CurrentRowId();
  TValues key = FCursor->CurrentKey();
  try {
    TStatementScope statement(
        connection.Cached("DELETE FROM " + FCursor->QuotedTable() + " WHERE " + FCursor->RowCondition()));
    FCursor->BindRow(*statement, 1, rowId);
    statement->Step();
  } catch (const EDBEngineError& error) {
    RethrowWithTable(error);
  }
  FCursor->DropCount();
  if (connection.Changes() == 0) RaiseTableError(DBIERR_RECDELETED, "Record/key deleted (table '" + FTableName + "')");
  if (FCursor->SeekFrom(key, rowId, 1) || FCursor->SeekFrom(key, rowId, -1)) {
    SetBof(false);
    SetEof(false);
  } else {
    ClearRecord();
    FCursor->ClearCurrent();
    SetBof(true);
    SetEof(true);
  }
}
