/*
 * Stores posted forms in a table and reads them back by form id. RecordSavedForm clears out
 * expired rows before it adds one, and FindSavedForm gives a row only to the login that stored it.
 * The field list travels as one text, written by FieldsText and read by FieldsOf, so the two must
 * keep to the same format.
 */
#include "requests/SavedForms.h"

#include "data/KestroDB.h"
#include "data/StringList.h"
#include "engine/Database.h"
#include "engine/Query.h"

namespace {

std::string SavedFormsTable(TDatabase& database) { return QuoteIdent(database.StoredTableName(tblSavedForms)); }

// The fields' digests as the memo keeps them: "NAME=digest", a line each.
std::string FieldsText(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  // A name must hold no '=' and neither part a newline, or FieldsOf would split the pair in the
  // wrong place.
  for (const auto& [name, digest] : fields) text += name + "=" + digest + "\n";
  return text;
}

std::vector<std::pair<std::string, std::string>> FieldsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  // The last line may lack its newline. The first '=' splits a line, so "Title=a=b" gives "Title"
  // and "a=b"; a line without '=' or without a name is dropped.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos && equals > 0) fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

}   // namespace

void RecordSavedForm(TDatabase& database, const std::string& formId, const TSavedForm& form) {
  // Age is counted from the new form's time, not from the clock; a row exactly SavedFormDays older
  // stays.
  database.ExecSQL("DELETE FROM " + SavedFormsTable(database) + " WHERE " + QuoteIdent(fldSavedAt) + " < ?",
                   {TValue(form.SavedAt - SavedFormDays)});
  database.ExecSQL("INSERT INTO " + SavedFormsTable(database) + " (" + QuoteIdent(fldFormID) + ", " +
                       QuoteIdent(fldRequestID) + ", " + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldPostedDigest) +
                       ", " + QuoteIdent(fldFormFields) + ", " + QuoteIdent(fldSavedAt) + ") VALUES (?, ?, ?, ?, ?, ?)",
                   {TValue(formId), TValue(int64_t(form.RequestID)), TValue(form.LoginID), TValue(form.Digest),
                    TValue(FieldsText(form.Fields)), TValue(form.SavedAt)});
}

bool FindSavedForm(TDatabase& database, const std::string& formId, const std::string& loginId, TSavedForm& form) {
  const auto rows =
      TQuery::Rows(database,
                   "SELECT " + QuoteIdent(fldRequestID) + ", " + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldPostedDigest) + ", " + QuoteIdent(fldFormFields) + ", " + QuoteIdent(fldSavedAt) +
                       " FROM " + SavedFormsTable(database) + " WHERE " + QuoteIdent(fldFormID) + " = ?",
                   {TValue(formId)});
  // Another login gets the same answer as an unknown id, and form is left untouched.
  if (rows.empty() || !SameText(rows[0][1].AsString(), loginId)) return false;
  const TValues& row = rows[0];
  form = TSavedForm();
  form.RequestID = row[0].IsNull() ? 0 : int(row[0].AsInteger());
  form.LoginID = row[1].AsString();
  form.Digest = row[2].AsString();
  form.Fields = FieldsOf(row[3].IsNull() ? std::string() : row[3].AsString());
  form.SavedAt = row[4].IsNull() ? 0 : row[4].AsFloat();
  return true;
}
