// Queries with ":Name" parameters: a read-only dataset of the rows of a
// SELECT, or any other statement run with ExecSQL.
#include "engine/Query.h"

#include "Catalog.h"
#include "Sql.h"


namespace {

// SQLite's identifier characters: ASCII letters and digits, "_", "$" and every
// byte from 0x80 up (the letters beyond ASCII in UTF-8).
bool IsIdChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// The end of the ":Name" parameter whose colon is at start, read as SQLite's
// tokenizer reads it, since the names are matched against SQLite's own: one or
// more identifier characters, with SQLite's Tcl forms too ("::" inside the
// name, a "(...)" suffix). start when no parameter begins there.
size_t ParamEnd(const std::string& sql, size_t start) {
  const size_t n = sql.size();
  size_t i = start + 1;
  bool named = false;
  while (i < n) {
    if (IsIdChar(sql[i])) {
      named = true;
      ++i;
    } else if (sql[i] == '(' && named) {
      const size_t close = sql.find_first_of(") \t\n\f\r", i + 1);
      return close != std::string::npos && sql[close] == ')' ? close + 1 : start;   // else no token SQLite takes
    } else if (sql[i] == ':' && i + 1 < n && sql[i + 1] == ':') {
      i += 2;
    } else {
      break;
    }
  }
  return named ? i : start;
}

// The ":Name" parameters of a statement in order of first appearance, skipping
// string literals, quoted names and comments.
std::vector<std::string> ParseParamNames(const std::string& sql) {
  std::vector<std::string> names;
  const size_t n = sql.size();
  size_t i = 0;
  auto skipTo = [&](char close) {
    ++i;
    while (i < n) {
      if (sql[i] == close) {
        if (i + 1 < n && sql[i + 1] == close && close != ']') { i += 2; continue; }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      skipTo(c);
    } else if (c == '[') {
      skipTo(']');
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ':') {
      const size_t end = ParamEnd(sql, i);
      if (end == i) {
        ++i;
        continue;
      }
      std::string name = sql.substr(i + 1, end - i - 1);
      bool known = false;
      for (const auto& existing : names) known = known || SameText(existing, name);
      if (!known) names.push_back(std::move(name));
      i = end;
    } else {
      ++i;
    }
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
    const TValue& v = row[column];
    if (v.IsInteger()) anyInt = true;
    else if (v.IsFloat()) anyFloat = true;
    else if (v.IsText()) { anyText = true; longest = std::max(longest, v.AsString().size()); }
    else if (v.IsBytes()) anyBytes = true;
  }
  if (anyBytes) def.DataType = ftBlob;
  else if (anyText) def.DataType = longest > 255 ? ftMemo : ftString;
  else if (anyFloat) def.DataType = ftFloat;
  else if (anyInt) def.DataType = ftInteger;
  else def.DataType = ftString;
  if (def.DataType == ftString) def.Size = int(std::max<size_t>(longest, 1));
  return def;
}

void BindParams(TSqlStatement& statement, std::vector<TParam>& params, const std::string& owner) {
  for (int i = 1; i <= statement.ParameterCount(); ++i) {
    const std::string name = statement.ParameterName(i);
    if (name.size() < 2 || name[0] != ':')
      throw EDBEngineError(DBIERR_SQLERROR, owner + ": parameters must be named (:Name) [" +
                                                statement.Text() + "]");
    const TParam* found = nullptr;
    for (const auto& p : params)
      if (SameText(p.Name, name.substr(1))) found = &p;
    if (!found)
      throw EDBEngineError(DBIERR_NOSUCHFIELD, owner + ": parameter '" + name.substr(1) + "' not found.");
    statement.Bind(i, found->Value);
  }
}

std::string OwnerText(const TQuery& query) { return query.Name.empty() ? std::string("Query") : "Query " + query.Name; }

}  // namespace

// ---------------------------------------------------------------------------
// TQuery

TQuery::TQuery(TDatabase* database) : FDatabase(database) {
  if (FDatabase) FDatabase->AddDataSet(this, &FDatabase);
}

TQuery::~TQuery() {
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
  Close();
  FSQL = sql;
  std::vector<TParam> params;
  for (auto& name : ParseParamNames(sql)) {
    TParam param{name, TValue()};
    for (const auto& old : FParams)
      if (SameText(old.Name, name)) param.Value = old.Value;
    params.push_back(std::move(param));
  }
  FParams = std::move(params);
}

TParam& TQuery::ParamByName(const std::string& name) {
  for (auto& p : FParams)
    if (SameText(p.Name, name)) return p;
  throw EDBEngineError(DBIERR_NOSUCHFIELD, OwnerText(*this) + ": parameter '" + name + "' not found.");
}

void TQuery::ExecSQL() {
  if (!FDatabase) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " has no database.");
  auto& connection = FDatabase->Connection();
  // Cached: the same statement is often run many times with new values.
  TStatementScope statement(connection.Cached(FSQL));
  BindParams(*statement, FParams, OwnerText(*this));
  FRowsAffected = 0;
  while (statement->Step()) {
  }
  FRowsAffected = statement->ColumnCount() == 0 ? int(connection.Changes()) : 0;
}

void TQuery::InternalOpen() {
  if (!FDatabase) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " has no database.");
  auto statement = FDatabase->Connection().Prepare(FSQL);
  const int columns = statement->ColumnCount();
  if (columns == 0)
    throw EDBEngineError(DBIERR_SQLERROR, OwnerText(*this) + ": the statement returns no rows; use ExecSQL [" +
                                              FSQL + "]");
  BindParams(*statement, FParams, OwnerText(*this));
  std::vector<TValues> rows;
  while (statement->Step()) {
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
  FRows = std::move(rows);
  SetFieldDefs(std::move(defs));
  FIndex = -1;
}

void TQuery::InternalClose() {
  FRows.clear();
  FIndex = -1;
}

void TQuery::InternalPost(bool, const TValues&, TValues&) {
  throw EDBEngineError(DBIERR_READONLY, OwnerText(*this) + " is read-only.");
}

void TQuery::InternalDelete(const TValues&) {
  throw EDBEngineError(DBIERR_READONLY, OwnerText(*this) + " is read-only.");
}

void TQuery::MoveTo(int index) {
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
  DoBeforeScroll();
  MoveTo(0);
  SetBof(true);
  SetEof(FRows.empty());
  DoAfterScroll();
}

void TQuery::Last() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  DoBeforeScroll();
  MoveTo(int(FRows.size()) - 1);
  SetEof(true);
  SetBof(FRows.empty());
  DoAfterScroll();
}

void TQuery::Next() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
  if (FIndex + 1 < int(FRows.size())) {
    DoBeforeScroll();
    MoveTo(FIndex + 1);
    SetBof(false);
    SetEof(false);
    DoAfterScroll();
  } else {
    SetBof(FRows.empty());
    SetEof(true);
  }
}

void TQuery::Prior() {
  if (!Active()) throw EDBEngineError(DBIERR_NOTOPEN, OwnerText(*this) + " is not open.");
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
  return int(FRows.size());
}

int TQuery::RecNo() { return Active() && FIndex >= 0 ? FIndex + 1 : -1; }
