// Queries with ":Name" parameters: a read-only dataset of the rows of a
// SELECT, or any other statement run with ExecSQL.
#include "engine/Query.h"

#include "Catalog.h"
#include "Sql.h"
#include "SqlParameters.h"

#include <algorithm>

namespace {

// The ":Name" parameters of a statement in order of first appearance.
std::vector<std::string> ParseParamNames(const std::string& sql) {
  std::vector<std::string> names;
  for (auto& parameter : FindSqlParameters(sql)) {
    // Positional parameters get no entry here; BindParams later refuses a statement that has one,
    // because it has no name to look up.
    if (parameter.Positional) continue;
    bool known = false;
    for (const auto& existing : names) known = known || SameText(existing, parameter.Name);
    // Names that SameText holds equal share one entry, spelled as first met, so a value set once
    // serves each place the name occurs.
    if (!known) names.push_back(std::move(parameter.Name));
  }
  return names;
}

// Field definition of a result column that has no declared type, from its values.
TFieldDef InferFieldDef(const std::string& name, const std::vector<TValues>& rows, size_t column) {
  TFieldDef def;
  def.Name = name;
  bool anyInt = false, anyFloat = false, anyText = false, anyBytes = false;
  size_t longest = 0;
  for (const auto& row : rows) {
    // A value that is none of the four kinds, such as NULL, sets no flag and leaves the choice to
    // the other rows.
    const TValue& v = row[column];
    if (v.IsInteger())
      anyInt = true;
    else if (v.IsFloat())
      anyFloat = true;
    else if (v.IsText()) {
      anyText = true;
      longest = std::max(longest, v.AsString().size());
    } else if (v.IsBytes())
      anyBytes = true;
  }
  // The widest kind seen wins: bytes over text, text over float, float over integer. A column
  // holding 1 and 2.5 becomes ftFloat; one with no typed value at all falls through to ftString.
  if (anyBytes)
    def.DataType = ftBlob;
  else if (anyText)
    def.DataType = longest > 255 ? ftMemo : ftString;
  else if (anyFloat)
    def.DataType = ftFloat;
  else if (anyInt)
    def.DataType = ftInteger;
  else
    def.DataType = ftString;
  // The size is that of the longest text seen, in bytes, and at least 1, so a column without text
  // still gets a usable width.
  if (def.DataType == ftString) def.Size = int(std::max<size_t>(longest, 1));
  return def;
}

// Works from the statement's own parameter list, not from params: each parameter must find a
// value, while surplus entries in params are ignored. Statement indexes start at 1.
void BindParams(TSqlStatement& statement, const std::vector<TParam>& params, const std::string& owner) {
  for (int i = 1; i <= statement.ParameterCount(); ++i) {
    const std::string name = statement.ParameterName(i);
    // The statement reports names with their prefix, so ":Id" passes and is looked up as "Id"; an
    // unnamed parameter or another prefix is refused.
    if (name.size() < 2 || name[0] != ':')
      throw EDBEngineError(DBIERR_SQLERROR, owner + ": parameters must be named (:Name) [" + statement.Text() + "]");
    const TParam* found = nullptr;
    for (const auto& p : params)
      if (SameText(p.Name, name.substr(1))) found = &p;
    if (!found) throw EDBEngineError(DBIERR_NOSUCHFIELD, owner + ": parameter '" + name.substr(1) + "' not found.");
    statement.Bind(i, found->Value);
  }
}

std::string OwnerText(const TQuery& query) { return query.Name.empty() ? std::string("Query") : "Query " + query.Name; }

}   // namespace

// ---------------------------------------------------------------------------
// TQuery

TQuery::TQuery(TDatabase* database) : FDatabase(database) {
  if (FDatabase) FDatabase->AddDataSet(this, &FDatabase);
}

TQuery::~TQuery() {
  // An exception leaving a destructor would end the program, so a failed Close is swallowed and
  // the query is still taken off the database's list below.
  try {
    Close();
  } catch (...) {
  }
  if (FDatabase) FDatabase->RemoveDataSet(this);
}

void TQuery::SetDatabase(TDatabase* database) {
  if (database == FDatabase) return;
  if (FDatabase) FDatabase->RemoveDataSet(this);
  FDatabase = database;
  if (FDatabase) FDatabase->AddDataSet(this, &FDatabase);
}

void TQuery::SetSQL(const std::string& sql) {
  // Closes first, since open rows and a running stream belong to the old statement.
  Close();
  FSQL = sql;
  std::vector<TParam> params;
  // Values survive a change of text by name. Going from "a = :A" with A set to 5 to "a = :A and b
  // = :B" keeps 5 for A and gives B an empty TValue.
  for (auto& name : ParseParamNames(sql)) {
    TParam param{name, TValue()};
    for (const auto& old : FParams)
      if (SameText(old.Name, name)) param.Value = old.Value;
    params.push_back(std::move(param));
  }
  FParams = std::move(params);
}

// The reference points into FParams, which SetSQL replaces; don't keep it across a change of the
// statement.
TParam& TQuery::ParamByName(const std::string& name) {
  for (auto& p : FParams)
    if (SameText(p.Name, name)) return p;
  throw EDBEngineError(DBIERR_NOSUCHFIELD, OwnerText(*this) + ": parameter '" + name + "' not found.");
}

std::vector<TValues> TQuery::Rows(TDatabase& database, const std::string& sql, const TValues& params) {
  TStatementScope statement(database.Connection().Cached(sql));
  const int count = statement->ParameterCount();
  // Values are matched by position alone, so a differing count is refused before anything is bound
  // or run.
  if (count != int(params.size()))
    throw EDBEngineError(DBIERR_SQLERROR, "The statement expects " + std::to_string(count) + " parameter(s), " +
                                              std::to_string(params.size()) + " given [" + sql + "]");
  for (int i = 0; i < count; ++i) statement->Bind(i + 1, params[size_t(i)]);
  std::vector<TValues> rows;
  const int columns = statement->ColumnCount();
  while (statement->Step()) {
    // A fresh row for each step, because the previous one was moved into the result.
    TValues row(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) statement->ColumnInto(i, row[size_t(i)]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads from the row the statement stands on now, so a reader is of use only inside the callback
// of ForEachRow; values needed later must be copied out.
int64_t TRowReader::Integer(int column) const { return FStatement.ColumnInteger(column); }

TValue TRowReader::Value(int column) const {
  TValue value;
  FStatement.ColumnInto(column, value);
  return value;
}

int TQuery::ForEachRow(TDatabase& database, const std::string& sql, const std::vector<TParam>& params, int maxRows,
                       const std::function<void(const TRowReader&)>& each) {
  TStatementScope statement(database.Connection().Cached(sql));
  if (statement->ColumnCount() == 0)
    throw EDBEngineError(DBIERR_SQLERROR, "Query: the statement returns no rows; use ExecSQL [" + sql + "]");
  BindParams(*statement, params, "Query");
  const TRowReader reader(*statement);
  int rows = 0;
  // The limit is tested before Step, so with maxRows 2 no third row is fetched. Zero or a negative
  // limit reads to the end.
  while ((maxRows <= 0 || rows < maxRows) && statement->Step()) {
    ++rows;
    each(reader);
  }
  return rows;
}

void TQuery::ExecSQL() {
  if (!FDatabase) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " has no database.");
  auto& connection = FDatabase->Connection();
  // Cached: the same statement is often run many times with new values.
  TStatementScope statement(connection.Cached(FSQL));
  BindParams(*statement, FParams, OwnerText(*this));
  // Cleared before running, so a statement that fails midway doesn't leave the count of an earlier
  // run.
  FRowsAffected = 0;
  // Steps to the end even if rows come back; they are discarded.
  while (statement->Step()) {
  }
  // The connection's change count is used only for a statement without result columns; one that
  // yields rows reports 0.
  FRowsAffected = statement->ColumnCount() == 0 ? int(connection.Changes()) : 0;
}

void TQuery::InternalOpen() {
  if (!FDatabase) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " has no database.");
  // Cached: a query is often opened again with new values (a scan's pages,
  // look-ups); its rows are read here, so the statement is free again after.
  TSqlStatement& cached = FDatabase->Connection().Cached(FSQL);
  TStatementScope statement(cached);
  const int columns = statement->ColumnCount();
  if (columns == 0)
    throw EDBEngineError(DBIERR_SQLERROR,
                         OwnerText(*this) + ": the statement returns no rows; use ExecSQL [" + FSQL + "]");
  BindParams(*statement, FParams, OwnerText(*this));
  // Forward only: the first row alone (the columns without a declared type
  // take their kind from it).
  const size_t limit = FUniDirectional ? 1 : size_t(FMaxRows);
  std::vector<TValues> rows;
  // A limit of 0 means all rows. Otherwise the size is tested first, so no row beyond the limit is
  // stepped over and lost to the stream.
  while ((limit == 0 || rows.size() < limit) && statement->Step()) {
    TValues row;
    row.reserve(size_t(columns));
    for (int i = 0; i < columns; ++i) row.push_back(statement->Column(i));
    rows.push_back(std::move(row));
  }
  TFieldDefs defs;
  for (int i = 0; i < columns; ++i) {
    // Two columns of one name: the later ones get "_1", "_2", ...
    std::string name = statement->ColumnName(i);
    if (name.empty()) name = "Column" + std::to_string(i + 1);
    std::string unique = name;
    // Tries suffixes until no earlier column has the name. With columns Id, Id_1, Id the third
    // finds Id and Id_1 taken and becomes Id_2.
    for (int k = 1;; ++k) {
      bool clash = false;
      for (const auto& d : defs) clash = clash || SameText(d.Name, unique);
      if (!clash) break;
      unique = name + "_" + std::to_string(k);
    }
    const std::string declared = statement->ColumnDeclType(i);
    TFieldDef def = declared.empty() ? InferFieldDef(unique, rows, size_t(i))
                                     : Catalog::FieldDefFromDeclared(unique, declared, i + 1);
    def.FieldNo = i + 1;
    def.Required = false;
    defs.push_back(std::move(def));
  }
  // A stream with rows keeps its statement stepping (the scope resets it
  // otherwise, an error included).
  if (FUniDirectional && !rows.empty() && FMaxRows != 1) {
    TSqlStatement* stream = &cached;
    FRows = std::move(rows);
    SetFieldDefs(std::move(defs));
    // Open leaves the position before the first row; the first row waits in FRows until a move
    // loads it.
    FIndex = -1;
    FStream = stream;
    // Released last: if anything above throws, the scope still resets the statement. From here on
    // EndStream has to do it.
    statement.Release();
    return;
  }
  FRows = std::move(rows);
  SetFieldDefs(std::move(defs));
  FIndex = -1;
}

void TQuery::InternalClose() {
  EndStream();
  FRows.clear();
  FIndex = -1;
}

void TQuery::SetUniDirectional(bool value) {
  if (Active()) throw EDBEngineError(DBIERR_NOTABLESUPPORT, OwnerText(*this) + " is open.");
  FUniDirectional = value;
}

void TQuery::EndStream() {
  if (!FStream) return;
  TSqlStatement* stream = FStream;
  // Forgotten before the reset, so a Reset that throws can't leave a stream that would be used
  // again.
  FStream = nullptr;
  stream->Reset();
}

// A forward-only query goes back only onto its first row, before any Next.
void TQuery::CheckBackward() {
  // FRows holds only the first row in this mode. At index 0 or -1 it can still be loaded; beyond
  // that, the statement would have to step back.
  if (FUniDirectional && FIndex > 0)
    throw EDBEngineError(DBIERR_NOTABLESUPPORT, OwnerText(*this) + " reads forward only.");
}

void TQuery::InternalPost(bool, const TValues&, TValues&) {
  throw EDBEngineError(DBIERR_READONLY, OwnerText(*this) + " is read-only.");
}

void TQuery::InternalDelete(const TValues&) {
  throw EDBEngineError(DBIERR_READONLY, OwnerText(*this) + " is read-only.");
}

void TQuery::MoveTo(int index) {
  // With no rows the index is ignored, which lets Last pass -1 for an empty result. Otherwise the
  // caller must pass an index within FRows.
  if (FRows.empty()) {
    FIndex = -1;
    ClearRecord();
    return;
  }
  FIndex = index;
  LoadRecord(FRows[size_t(index)]);
}

void TQuery::First() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  // Checked before DoBeforeScroll, so a refused move announces no scroll.
  CheckBackward();
  DoBeforeScroll();
  MoveTo(0);
  SetBof(true);
  SetEof(FRows.empty());
  DoAfterScroll();
}

void TQuery::Last() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  if (FUniDirectional) throw EDBEngineError(DBIERR_NOTABLESUPPORT, OwnerText(*this) + " reads forward only.");
  DoBeforeScroll();
  MoveTo(int(FRows.size()) - 1);
  SetEof(true);
  SetBof(FRows.empty());
  DoAfterScroll();
}

void TQuery::Next() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  // The move from -1 onto the first row takes the buffered path below, as that row is already in
  // FRows. Streaming starts with the second.
  if (FUniDirectional && FIndex >= 0) {
    // The next row of the statement, read into the record.
    const bool more = FStream && (FMaxRows == 0 || FIndex + 1 < FMaxRows) && [&] {
      try {
        return FStream->Step();
      } catch (...) {
        // After a failed step the stream is over: the caller gets the error, and a further Next
        // simply reports the end.
        EndStream();
        throw;
      }
    }();
    // Reached when the stream has ended, no row is left, or FMaxRows is used up: with 3, index 2
    // is the last. FIndex and the record stay on the last row, and no scroll is announced.
    if (!more) {
      EndStream();
      SetBof(false);
      SetEof(true);
      return;
    }
    DoBeforeScroll();
    // Streamed rows go straight into the record buffer and are never added to FRows, so memory use
    // doesn't grow with the result.
    TValues& buffer = RecordBuffer();
    const size_t columns = std::min(buffer.size(), FieldDefs().size());
    for (size_t i = 0; i < columns; ++i) FStream->ColumnInto(int(i), buffer[i]);
    ++FIndex;
    // Called only once all columns are filled and FIndex has moved on, so it sees the new row
    // complete.
    RecordLoaded();
    SetBof(false);
    SetEof(false);
    DoAfterScroll();
    return;
  }
  if (FIndex + 1 < int(FRows.size())) {
    DoBeforeScroll();
    MoveTo(FIndex + 1);
    SetBof(false);
    SetEof(false);
    DoAfterScroll();
  } else {
    // At the end the record stays where it is and only the flags change. An empty result has both
    // Bof and Eof set.
    SetBof(FRows.empty());
    SetEof(true);
  }
}

void TQuery::Prior() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  if (FUniDirectional) throw EDBEngineError(DBIERR_NOTABLESUPPORT, OwnerText(*this) + " reads forward only.");
  // At the first row, or before it, nothing moves and only the flags are set.
  if (FIndex > 0) {
    DoBeforeScroll();
    MoveTo(FIndex - 1);
    SetBof(false);
    SetEof(false);
    DoAfterScroll();
  } else {
    SetBof(true);
    SetEof(FRows.empty());
  }
}

int TQuery::RecordCount() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  // The total isn't known while streaming, so this counts the rows reached so far: 1 right after
  // opening a non-empty result, 3 once the third row is loaded.
  if (FUniDirectional) return std::max(FIndex + 1, int(FRows.empty() ? 0 : 1));
  return int(FRows.size());
}

// Counts from 1; -1 means closed or not yet on a row.
int TQuery::RecNo() { return Active() && FIndex >= 0 ? FIndex + 1 : -1; }
