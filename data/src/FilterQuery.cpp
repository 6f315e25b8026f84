// Query mode of the filtered table: the SQL texts of the range, the counts,
// the filter query and the browse pages, and navigation by id.
//
// Names reach these texts bare, as the servers fold them; every table, field
// and index name is one the table itself reported (or its index list holds)
// and must have the form of an SQL name, so no text from outside changes
// what a statement does. Values go in their SQL form (VeskSQL), which
// quotes texts and admits only numbers for number fields.
#include "data/FilterTable.h"

#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

// Lets other code change the list of field names before a SELECT is built. The flag is false for
// the filter query and true for a browse page. It may be unset, so each call tests it first.
TFiltFieldListHook FiltFieldListHook;
// Gets the query of a table with calculated fields once its SQL is set and before it is opened. It
// may also be unset.
TQueryOpenProc QueryOpenProc;

TFilterQuery::TFilterQuery(TFilterTable* table) : TQuery(table ? table->Database() : nullptr), FTable(table) {}

namespace {

// A letter or underscore, then letters, digits, "_", "$" or "#": "LOG_1" passes, while "1LOG", "MY
// LOG" and "LOG.DB" do not. The casts matter because the character tests are undefined for
// negative char values.
bool IsSqlName(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
  });
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  // The added ";" closes the last name, so it needs no code after the loop. Empty pieces are
  // dropped: "A; B,,C" gives A, B and C.
  for (char c : text + ";") {
    if (c == ';' || c == '\r' || c == '\n' || c == ',') {
      name = TrimBlanks(name);
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

// An integer id from its text, nothing else.
bool TextToId(const std::string& text, int64_t& id) {
  const std::string trimmed = TrimBlanks(text);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  // from_chars reports overflow through error and stops at the first character that does not fit,
  // so end == last is what rejects "12a" and "12.5"; " 42 " gives 42.
  const auto [end, error] = std::from_chars(first, last, id);
  return !trimmed.empty() && error == std::errc() && end == last;
}

bool IsIdNumberType(TFieldType type) {
  return type == ftInteger || type == ftSmallint || type == ftWord || type == ftAutoInc || type == ftBCD ||
         type == ftFloat;
}

}   // namespace

// The gate for names on their way into a statement: the name comes back unchanged or the call
// throws. Since nothing is quoted, a name added to a statement without this call would escape the
// check.
std::string TFilterTable::SqlName(const std::string& name) const {
  if (!IsSqlName(name))
    throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + TableName() + "': '" + name + "' is not an SQL name");
  return name;
}

std::string TFilterTable::SqlTableName() const { return SqlName(TableName()); }

bool TFilterTable::IdIsNumber() const {
  const TField* id = IDField();
  return id && IsIdNumberType(id->DataType());
}

// ---------------------------------------------------------------------------
// SQL texts

void TFilterTable::RangeSQLWhere(std::string& text) {
  // An empty text on return means that the rows are not limited; callers test for that before they
  // write a WHERE or AND.
  text.clear();
  // The index fields: the named fields, else those of the named index, else
  // the primary key (the index the engine's range then applies to).
  std::vector<std::string> fields = SplitNames(IndexFieldNames());
  if (fields.empty()) {
    if (IndexName().empty()) {
      fields = FKeyFields;
    } else {
      for (const auto& index : IndexDefs())
        if (SameText(index.Name, IndexName())) fields = index.FieldList();
    }
  }
  if (fields.empty()) return;
  // A field the table does not know is treated as text.
  auto typeOf = [&](const std::string& name) {
    const TField* field = FindField(name);
    return field ? field->DataType() : ftString;
  };
  // The master link: each index field but the last takes the master's value
  // at the same position.
  if (MasterSource() && MasterSource()->Active()) {
    const std::vector<std::string> masterFields = SplitNames(MasterFields());
    // With index fields A;B;C and master fields X;Y, A is tied to X and B to Y, and C stays free
    // for the range. An index of one field gets no link condition.
    for (size_t i = 0; i + 1 < fields.size() && i < masterFields.size(); ++i) {
      const TField* master = MasterSource()->FindField(masterFields[i]);
      // A master field that cannot be found counts as empty, so the index field must then be
      // blank.
      const std::string value = master ? master->AsString() : std::string();
      const std::string name = SqlName(fields[i]);
      AddCondition(text, value.empty() ? "( " + SQLBlankTest(name, typeOf(fields[i])) + " )"
                                       : name + " = " + SQLValueText(value, typeOf(fields[i])));
    }
  }
  if (!FRangeActive || FRangeLines.Count() == 0) return;
  // The walk ends once every range line is used. With index A;B;C and a line for B only, A must be
  // blank, B gets its range and C gets no condition.
  int linesLeft = FRangeLines.Count();
  for (size_t i = 0; i < fields.size() && linesLeft > 0; ++i) {
    const std::string name = SqlName(fields[i]);
    const TFieldType type = typeOf(fields[i]);
    int line = -1;
    for (int k = 0; k < FRangeLines.Count() && line < 0; ++k)
      if (SameText(TrimBlanks(FRangeLines.Names(k)), fields[i])) line = k;
    if (line < 0) {
      AddCondition(text, "(" + SQLBlankTest(name, type) + " )");
      continue;
    }
    // A line reads FIELD=start=end, or FIELD=value for a single value. For a number field,
    // "PRI=1=5" gives "( PRI >= 1 AND PRI <= 5 )" and "PRI=3" gives "( PRI = 3 )".
    const std::string rest = FRangeLines.ValueFromIndex(line);
    const size_t split = rest.find('=');
    const std::string start = split == std::string::npos ? rest : rest.substr(0, split);
    const std::string end = split == std::string::npos ? rest : rest.substr(split + 1);
    // Counted before the skip below, so that an open range uses up its line too and the walk can
    // still end.
    --linesLeft;
    if (ServerKind == skOracle && start.empty() && end == "Z") continue;   // Oracle's open range: all
    if (start == end)
      AddCondition(text, "( " + name + " = " + SQLValueText(start, type) + " )");
    else
      AddCondition(text, "( " + name + " >= " + SQLValueText(start, type) + " AND " + name +
                             " <= " + SQLValueText(end, type) + " )");
  }
}

// One query, made on first use, serves the counts, the highest id, the page ids and the moves by
// id. Each user must read its result and close it before another starts.
TQuery& TFilterTable::CountQuery() {
  if (!FCountQuery) FCountQuery = std::make_unique<TQuery>(Database());
  return *FCountQuery;
}

// Has to run before each new text: it closes the last result, follows the table if its database
// has changed, and resets the row limit that a paged read leaves behind when it ends in an
// exception.
void TFilterTable::PrepareCountQuery() {
  TQuery& query = CountQuery();
  query.Close();
  query.SetDatabase(Database());
  query.SetMaxRows(0);
}

// Counts the rows of the range only; the filter conditions are not part of it. The table must have
// an id field, as it is used here without a test.
int TFilterTable::CountByQuery() {
  const std::string id = SqlName(IDField()->FieldName());
  std::string where;
  RangeSQLWhere(where);
  // Without a range, Oracle gets a condition on the id, so ids of 0 and below are not counted
  // there.
  if (where.empty() && ServerKind == skOracle) where = id + " > 0";
  std::string sql = "Select Count(" + id + ") from " + SqlTableName();
  if (!where.empty()) sql += "\r\nwhere " + where;
  WriteTrace("Select Count", sql);
  PrepareCountQuery();
  TQuery& query = CountQuery();
  query.SetSQL(sql);
  query.Open();
  const int count = query.Eof() ? 0 : int(query.Fields(0).AsInteger());
  query.Close();
  WriteTrace("Select Count", std::to_string(count));
  return count;
}

// The highest id within the current range and master link, not in the whole table. A closed table,
// or one without an id field, gives 0.
int64_t TFilterTable::MaxID() {
  if (!Active() || !IDField()) return 0;
  std::string where;
  RangeSQLWhere(where);
  std::string sql = "Select Max(" + SqlName(IDField()->FieldName()) + ") from " + SqlTableName();
  if (!where.empty()) sql += "\r\nwhere " + where;
  PrepareCountQuery();
  TQuery& query = CountQuery();
  query.SetSQL(sql);
  query.Open();
  const int64_t id = query.Eof() ? 0 : query.Fields(0).AsInteger();
  query.Close();
  return id;
}

// Joins the range and the filter conditions into one SELECT. Each name must be a stored field,
// whatever its case; the stored spelling is written, and an unknown name throws, where
// BuildFilterQuery would leave it out.
std::string TFilterTable::SelectSQL(const std::vector<std::string>& fieldNames) {
  std::string fieldList;
  for (const std::string& name : fieldNames) {
    const auto def = std::find_if(FieldDefs().begin(), FieldDefs().end(),
                                  [&](const TFieldDef& each) { return SameText(each.Name, name); });
    if (def == FieldDefs().end())
      throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + TableName() + "' has no stored field '" + name + "'");
    fieldList += (fieldList.empty() ? "" : ", ") + SqlName(def->Name);
  }
  std::string sql = "Select " + fieldList + " from " + SqlTableName();
  // The hint makes SQL Server read through the index the table is set to. It belongs right after
  // the table name, before WHERE.
  if (Database() && Database()->IsSQLBased() && ServerKind == skMSSQL && !IndexName().empty())
    sql += "\r\n (index = " + SqlName(IndexName()) + ")";
  std::string where;
  RangeSQLWhere(where);
  std::string conditions;
  FFilterList.GetSQLWhere(conditions);
  AddCondition(where, conditions);
  if (!where.empty()) sql += " WHERE \r" + where;
  return sql;
}

// Sets the query's text but does not open it. The result tells whether one of the needed fields is
// calculated; extra is a further condition, joined by AND to the range and the filters.
bool TFilterTable::BuildFilterQuery(TFilterQuery& query, const std::string& extra) {
  // The fields: the first, the id, the sorts, the primary key and the fields
  // the conditions test (the client tests every condition again).
  TStringList names;
  // Keeps the first spelling of a name and drops repeats in any case, since a sort field is often
  // a key or condition field as well.
  auto add = [&](const std::string& name) {
    if (name.empty()) return;
    for (int i = 0; i < names.Count(); ++i)
      if (SameText(names[i], name)) return;
    names.Add(name);
  };
  const std::string firstName = FieldCount() > 0 ? Fields(0).FieldName() : std::string();
  add(firstName);
  if (const TField* id = IDField()) add(id->FieldName());
  for (int i = 0; i < FSorts.Count(); ++i) add(TrimBlanks(FSorts[i]));
  for (const auto& name : FKeyFields) add(name);
  for (int i = 0; i < FFilterList.Count(); ++i) add(FFilterList.Items(i).FieldName());
  bool calculated = false;
  // Decided before the hook runs, so fields the hook adds do not change the answer.
  for (int i = 0; i < names.Count() && !calculated; ++i)
    if (const TField* field = FindField(names[i])) calculated = field->Calculated();
  if (calculated && FiltFieldListHook) FiltFieldListHook(*this, names, false);
  std::string fieldList;
  // Names without a stored definition, such as calculated fields, drop out here, because the
  // server has no column for them.
  auto addStored = [&](const std::string& name) {
    for (const auto& def : FieldDefs())
      if (SameText(def.Name, name)) {
        fieldList += (fieldList.empty() ? "" : ", ") + SqlName(def.Name);
        return;
      }
  };
  // Written before the rest, so the table's first field, if stored, is the first column whatever
  // the hook did to the list.
  addStored(firstName);
  for (int i = 0; i < names.Count(); ++i)
    if (!SameText(names[i], firstName)) addStored(names[i]);

  std::string sql = "Select " + fieldList + " from " + SqlTableName();
  if (Database() && Database()->IsSQLBased() && ServerKind == skMSSQL && !IndexName().empty())
    sql += "\r\n (index = " + SqlName(IndexName()) + ")";
  std::string where;
  RangeSQLWhere(where);
  AddCondition(where, extra);
  std::string conditions;
  FFilterList.GetSQLWhere(conditions);
  AddCondition(where, conditions);
  if (!where.empty()) sql += " WHERE \r" + where;

  query.Close();
  query.SetDatabase(Database());
  query.SetSQL(sql);
  if (calculated) {
    WriteTrace("Filter Query", std::string("Assigned(QueryOpenProc)=") + (QueryOpenProc ? "true" : "false"));
    if (QueryOpenProc) QueryOpenProc(TableName(), query);
  }
  WriteTrace("Filter Query", sql);
  return calculated;
}

// ---------------------------------------------------------------------------
// The browse query

void TFilterTable::SetUseQuery(bool value) {
  // Turning the mode on starts at position 0, before the first record. Turning it off destroys the
  // browse query, and with it any field objects taken from it.
  if (value == FUseQuery) return;
  FUseQuery = value;
  FPageIDs.clear();
  if (value) {
    FBrowseQuery = std::make_unique<TFilterQuery>(this);
    FQueryRecNo = 0;
    FQueryPlaced = false;
  } else {
    FBrowseQuery.reset();
  }
}

// Works in two steps: it finds the ids of the page, then reads those rows with an IN list. The
// browse query stays closed if the table is closed, has no id field, count is not positive or no
// id is found.
void TFilterTable::LoadBrowsePage(int count, bool forward) {
  if (!FBrowseQuery) SetUseQuery(true);
  TFilterQuery& browse = *FBrowseQuery;
  browse.Close();
  browse.SetDatabase(Database());
  FPageIDs.clear();
  if (!Active() || !IDField() || count <= 0) return;

  // The fields the grid shows: visible stored fields from text to
  // date-time, and what calculated fields need.
  TStringList names;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Fields(i);
    if (field.Visible() && !IsBlobType(field.DataType())) names.Add(field.FieldName());
  }
  if (FiltFieldListHook) FiltFieldListHook(*this, names, true);
  std::string fieldList;
  std::vector<std::string> taken;
  for (int i = 0; i < names.Count(); ++i) {
    const TField* field = FindField(names[i]);
    if (field && field->Calculated()) continue;
    bool stored = false;
    for (const auto& def : FieldDefs()) stored = stored || SameText(def.Name, names[i]);
    const bool listed =
        std::any_of(taken.begin(), taken.end(), [&](const std::string& name) { return SameText(name, names[i]); });
    if (!stored || listed) continue;
    taken.push_back(names[i]);
    fieldList += (fieldList.empty() ? "" : ",") + SqlName(names[i]);
  }
  const std::string id = SqlName(IDField()->FieldName());
  // Without any visible stored field the SELECT would have no columns, so the id stands in.
  if (fieldList.empty()) fieldList = id;
  std::string sql = "Select " + fieldList + " from " + SqlTableName();
  if (Database() && Database()->IsSQLBased() && ServerKind == skMSSQL && !IndexName().empty())
    sql += "\r\n (index = " + SqlName(IndexName()) + ")";

  std::vector<int64_t> ids;
  std::string order;
  if (FSortOrFilter && FResultsBuilt) {
    // From the result list, in its order.
    const int last = ResultCount() - 1;
    // FPos follows each row taken. With ten results, FPos 8 and count 3, a forward page takes
    // positions 8 and 9 and leaves FPos at 9.
    int pos = std::max(FPos, 0);
    for (int taken = 0; taken < count && pos >= 0 && pos <= last; ++taken) {
      int64_t value = 0;
      const TValue entryId = ResultId(pos);
      const std::string text = entryId.AsString();
      if (!TextToId(text, value)) throw EDBEngineError(DBIERR_FORMATERR, "'" + text + "' is not a valid integer value");
      ids.push_back(value);
      // The IN list below brings no order of its own, and none is added on this path, so FPageIDs
      // is what keeps the order of the results.
      FPageIDs.push_back(value);
      FPos = pos;
      pos += forward ? 1 : -1;
    }
  } else {
    std::string where;
    RangeSQLWhere(where);
    // The current id is part of the page. With ids 10 to 50 in tens, FQueryRecNo 20 and count 3, a
    // forward page holds 20, 30 and 40 and moves FQueryRecNo to 40; going backward it holds 20 and
    // 10.
    std::string work = "Select " + id + " from " + SqlTableName() + " where " + id + (forward ? " >= " : " <= ") +
                       std::to_string(FQueryRecNo);
    if (!where.empty()) work += " AND " + where;
    order = " Order By " + id + (forward ? "" : " DESC");
    work += order;
    WriteTrace("Work Query", work);
    PrepareCountQuery();
    TQuery& query = CountQuery();
    query.SetSQL(work);
    query.SetMaxRows(count);
    query.Open();
    WriteTrace("Work Query", "Opened");
    for (; !query.Eof(); query.Next()) ids.push_back(query.Fields(0).AsInteger());
    query.Close();
    // The query is shared, so the page's limit must not stay on it.
    query.SetMaxRows(0);
    if (!ids.empty()) FQueryRecNo = ids.back();
  }
  // An empty IN list is not valid SQL, so the browse query is left closed.
  if (ids.empty()) return;
  std::string idText;
  for (int64_t value : ids) idText += (idText.empty() ? "" : ", ") + std::to_string(value);
  sql += "\rWhere " + id + " IN (" + idText + ") " + order;
  WriteTrace("Browse Query", sql);
  browse.SetSQL(sql);
  // A table with calculated fields gives its page the same ones (the grid's
  // flag and date columns), from the utilities that serve the table.
  bool calculated = false;
  for (int i = 0; i < FieldCount() && !calculated; ++i) calculated = Fields(i).Calculated();
  if (calculated && QueryOpenProc) QueryOpenProc(TableName(), browse);
  try {
    browse.Open();
  } catch (const std::exception& e) {
    // The cause is written only to the trace; the caller gets one general SQL error in its place.
    WriteTrace("Database Error", e.what());
    throw EDBEngineError(DBIERR_SQLERROR, std::string("Browse Query Active: ") + (browse.Active() ? "1" : "0"));
  }
  WriteTrace("Browse Query", "Opened");
  // The table's visibility and order: each field the query has takes the
  // next position in the table's order.
  for (int i = 0; i < browse.FieldCount(); ++i) {
    TField& field = browse.Fields(i);
    if (const TField* own = FindField(field.FieldName())) {
      field.SetVisible(own->Visible());
      field.SetDisplayLabel(own->DisplayLabel());
      field.SetDisplayWidth(own->DisplayWidth());
    }
  }
  // Goes up only for fields the query has, so the positions run 0, 1, 2 without gaps even where
  // the table has fields in between that the page lacks.
  int next = 0;
  for (int i = 0; i < FieldCount(); ++i)
    if (TField* field = browse.FindField(Fields(i).FieldName())) field->SetIndex(next++);
}

// Sets a text that reads all stored fields of one record, found by the first stored field.
// OpenRecordQuery supplies the :ID parameter and opens it.
void TFilterTable::PrepareRecordQuery() {
  if (!FBrowseQuery) SetUseQuery(true);
  std::string fields;
  for (const auto& def : FieldDefs()) fields += (fields.empty() ? "" : ", ") + SqlName(def.Name);
  const std::string first = FieldDefs().empty() ? std::string() : SqlName(FieldDefs().front().Name);
  FBrowseQuery->Close();
  FBrowseQuery->SetDatabase(Database());
  FBrowseQuery->SetSQL("Select " + fields + " from " + SqlTableName() + "\r\n where " + first + " = :ID");
}

void TFilterTable::OpenRecordQuery(const std::string& idText) {
  if (!FBrowseQuery) SetUseQuery(true);
  FBrowseQuery->Close();
  // A text already in the query is kept, so it must contain the ID parameter.
  if (FBrowseQuery->SQL().empty()) PrepareRecordQuery();
  int64_t id = 0;
  // The text must be a whole integer; anything else throws before the parameter is set or the
  // query opened.
  if (!TextToId(idText, id)) throw EDBEngineError(DBIERR_FORMATERR, "'" + idText + "' is not a valid integer value");
  FBrowseQuery->ParamByName("ID").Value = TValue(id);
  FBrowseQuery->Open();
}

// ---------------------------------------------------------------------------
// Navigation by id

bool TFilterTable::NavigatesQuery() const {
  // Moves go by id only in query mode on an open table. With a sort or filter the order is that of
  // the result list, not of the ids, and while FEngineDepth is above 0 or FOpening is set the
  // answer is also no.
  return FUseQuery && !FSortOrFilter && Active() && FEngineDepth == 0 && !FOpening;
}

// Moves toward higher ids for a positive distance, lower ids for a negative
// one, by as many records as there are; the id reached. Backward past the
// first record the position is 0.
int64_t TFilterTable::QueryMoveBy(int distance) {
  // No distance needs no query. FQueryRecNo is not changed here in any case; the caller gets the
  // id reached and has to store it.
  if (distance == 0) return FQueryRecNo;
  const std::string id = SqlName(IDField()->FieldName());
  std::string where;
  RangeSQLWhere(where);
  const bool forward = distance > 0;
  std::string sql = "Select " + id + " from " + SqlTableName() + " where " + id + (forward ? " > " : " < ") +
                    std::to_string(QueryMoveFrom(forward));
  if (!where.empty()) sql += " AND " + where;
  sql += " Order By " + id + (forward ? "" : " DESC");
  PrepareCountQuery();
  TQuery& query = CountQuery();
  query.SetSQL(sql);
  query.SetMaxRows(std::abs(distance));
  query.Open();
  // Starts at the point of departure, so a forward move that finds no rows stays there.
  int64_t reached = QueryMoveFrom(forward);
  int rows = 0;
  for (; !query.Eof(); query.Next(), ++rows) reached = query.Fields(0).AsInteger();
  query.Close();
  query.SetMaxRows(0);
  // Backward past the first record: before it.
  if (!forward && rows < std::abs(distance)) reached = 0;
  return std::max<int64_t>(reached, 0);
}
