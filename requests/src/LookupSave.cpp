// Saving a lookup row under several users. The engine checks each write
// against the row the edit read; this saver answers its two refusals the way
// the work-request save does: another user's save re-reads the row where it
// is stored (its position, never its key: the key is the value, which the
// other user may have renamed) and puts this user's changes back, asking
// only about a field both changed; a deleted row is named, and what was
// typed moves to a new row instead of being dropped. A rename of a value
// that work requests hold is asked about just before the first write, after
// every check of the window and of People has passed.
#include "requests/LookupSave.h"

#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"

#include "data/DBIutils.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Rules.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <algorithm>
#include <utility>

namespace {

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

std::string UsePhrase(int64_t count) {
  return count == 1 ? std::string("1 work request uses") : std::to_string(count) + " work requests use";
}

// Every field's value, in field order.
TValues FieldValues(const TDataSet& dataSet) {
  TValues values;
  for (int i = 0; i < dataSet.FieldCount(); ++i) values.push_back(dataSet.Fields(i).Value());
  return values;
}

// Sets a flag for the life of a scope.
struct TFlagScope {
  bool& Flag;
  explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagScope() { Flag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;
};

}   // namespace

TLookupRowSaver::TLookupRowSaver(TTable& table) : FTable(table) {
  FBeforePostHandle = table.BeforePost.Add([this](TDataSet& d) { BeforePost(d); });
  FBeforeWriteHandle = table.BeforeWrite.Add([this](TDataSet& d) { BeforeWrite(d); });
  FAfterPostHandle = table.AfterPost.Add([this](TDataSet&) {
    FChanges.Clear();
    FRetryArmed = FInRetry = false;
  });
  FAfterCancelHandle = table.AfterCancel.Add([this](TDataSet&) {
    if (!FReading) FRetryArmed = FInRetry = false;
  });
  FPostErrorHandle = table.OnPostError.Add(
      [this](TDataSet& d, const EDBEngineError& error, TDataAction& action) { PostError(d, error, action); });
  FEditErrorHandle = table.OnEditError.Add(
      [this](TDataSet& d, const EDBEngineError& error, TDataAction& action) { EditError(d, error, action); });
  FDeleteErrorHandle = table.OnDeleteError.Add(
      [this](TDataSet& d, const EDBEngineError& error, TDataAction& action) { DeleteError(d, error, action); });
}

TLookupRowSaver::~TLookupRowSaver() {
  FTable.BeforePost.Remove(FBeforePostHandle);
  FTable.BeforeWrite.Remove(FBeforeWriteHandle);
  FTable.AfterPost.Remove(FAfterPostHandle);
  FTable.AfterCancel.Remove(FAfterCancelHandle);
  FTable.OnPostError.Remove(FPostErrorHandle);
  FTable.OnEditError.Remove(FEditErrorHandle);
  FTable.OnDeleteError.Remove(FDeleteErrorHandle);
}

void TLookupRowSaver::SetLookup(const std::string& lookupName, int valueField) {
  FLookupName = lookupName;
  FValueField = valueField;
}

TRequestPerson& TLookupRowSaver::Answerer() const { return Person ? *Person : RequestSession().Person(); }

std::string TLookupRowSaver::Caption() const {
  std::string label = Label ? Label() : std::string();
  return label.empty() ? FLookupName : label;
}

std::string TLookupRowSaver::StoredValue(const TDataSet& dataSet) const {
  if (FValueField >= dataSet.FieldCount()) return {};
  const TField& field = dataSet.Fields(FValueField);
  const TValue value = dataSet.State() == dsEdit ? field.OldValue() : field.Value();
  return value.IsNull() ? std::string() : value.AsString();
}

// ---------------------------------------------------------------- posting

void TLookupRowSaver::BeforePost(TDataSet& dataSet) {
  FInRetry = std::exchange(FRetryArmed, false);
  if (FInRetry) return;   // a repeat keeps what the first attempt found
  FInserting = dataSet.State() == dsInsert;
  FChangedQuestions = 0;
  // Before any check writes a stamp: only the person's own changes count.
  FChanges.Take(dataSet, UserBases ? UserBases() : TUserChanges::TBases());
}

void TLookupRowSaver::BeforeWrite(TDataSet& dataSet) {
  std::string caption;
  if (const std::string refusal = ValueRefusal(dataSet, &caption); !refusal.empty()) {
    Answerer().Tell(caption, refusal);
    throw EAbort();   // the row stays in edit with everything typed
  }
  if (FInserting) return;
  if (!FInRetry) AskRename(dataSet);
  // Met as the engine meets a save since the edit read the row.
  if (FChanges.BaseUnseen(dataSet))
    throw EDBEngineError(DBIERR_OPTRECLOCKED, "The record was changed by another user since it was shown");
}

std::string TLookupRowSaver::ValueRefusal(const TDataSet& dataSet, std::string* caption) const {
  if (FValueField >= dataSet.FieldCount()) return {};
  const TField& field = dataSet.Fields(FValueField);
  const std::string value = field.AsString();
  if (TrimBlanks(value).empty() && !HasControlCharacter(value)) return {};
  const bool editing = dataSet.State() == dsEdit;
  const TValue old = editing ? field.OldValue() : TValue();
  const std::string stored = old.IsNull() ? std::string() : old.AsString();
  if (editing && !old.IsNull() && stored == value) return {};   // as it is stored: not the person's to mend now
  std::string label = ValueLabel ? ValueLabel() : std::string();
  if (label.empty()) label = FieldLabelText(field);
  auto refuse = [caption](const char* title, const std::string& text) {
    if (caption) *caption = title;
    return text;
  };
  if (HasControlCharacter(value)) return refuse("Invalid Value", ControlCharacterText(label));
  const std::string trimmed = TrimBlanks(value);
  if (trimmed != value) return refuse("Invalid Value", RefusalText(label, value, "a value may not begin or end with a blank"));
  // Every other value of the table, read now: another user's added
  // meanwhile counts, and the row as stored does not.
  TDatabase* database = FTable.Database();
  if (!database) return {};
  const std::string column = QuoteIdent(field.FieldName());
  std::string sql = "SELECT " + column + " FROM " + QuoteIdent(FTable.TableName());
  TValues params;
  if (FValueField == 1) {
    sql += " WHERE UPPER(" + QuoteIdent(dataSet.Fields(0).FieldName()) + ") = ?";
    params.emplace_back(UpperCase(FLookupName));
  }
  bool storedSkipped = !editing || old.IsNull();
  for (const TValues& row : TQuery::Rows(*database, sql, params)) {
    if (row.empty() || row[0].IsNull()) continue;
    const std::string other = row[0].AsString();
    if (!storedSkipped && other == stored) {
      storedSkipped = true;
      continue;
    }
    if (SameText(TrimBlanks(other), trimmed))
      return refuse("Duplicate Value", RefusalText(label, value,
                                                   "the " + Caption() + " table holds " + Quoted(other) +
                                                       ", which differs from it only in letter case or in blanks "
                                                       "at the ends"));
  }
  return {};
}

void TLookupRowSaver::AskRename(TDataSet& dataSet) {
  if (dataSet.State() != dsEdit || FValueField >= dataSet.FieldCount()) return;
  const std::string before = StoredValue(dataSet);
  const std::string after = dataSet.Fields(FValueField).AsString();
  if (TrimBlanks(before).empty() || SameText(before, after)) return;
  TDatabase* database = FTable.Database();
  if (!database) return;
  const int64_t count = CountRequestsUsing(*database, FLookupName, before);
  if (count == 0) return;
  if (!Answerer().Confirm("Confirm Rename", RenameInUseText(count, before, after, Caption()) + "\r\rRename " +
                                                Quoted(before) + " to " + Quoted(after) + " anyway?"))
    throw EAbort();   // the row stays in edit with everything typed
}

void TLookupRowSaver::PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (error.ErrorCount() == 0 || dataSet.State() != dsEdit) return;
  const int code = error.ErrorCode();
  if (IsRecordDeletedCode(code)) {
    const TValues typed = FieldValues(dataSet);
    RowGone(dataSet, StoredValue(dataSet), &typed);
    action = daAbort;
    return;
  }
  if (code != DBIERR_OPTRECLOCKED || FChangedQuestions >= MaxChangedQuestions) return;   // the error stands
  ++FChangedQuestions;
  ChangedMeanwhile(dataSet, action);
  FRetryArmed = action == daRetry;
}

void TLookupRowSaver::ChangedMeanwhile(TDataSet& dataSet, TDataAction& action) {
  const TBookmark mark = FTable.GetBookmark();
  const std::string shown = StoredValue(dataSet);
  const TValues typed = FieldValues(dataSet);
  FChanges.Hold(dataSet);
  {
    TFlagScope reading(FReading);
    dataSet.Cancel();
    // Read again where it is stored: an edit reads the row by its position,
    // outside any range (the other user may have made it inactive).
    bool gone = !FTable.BookmarkValid(mark);
    if (!gone) try {
        dataSet.Edit();
      } catch (const EDBEngineError& e) {
        if (!IsRecordDeletedCode(e.ErrorCode())) throw;
        gone = true;
      }
    if (gone) {
      RowGone(dataSet, shown, &typed);
      action = daAbort;
      return;
    }
  }
  const std::vector<TUserChanges::TConflict> conflicts = FChanges.PutBack(dataSet);
  if (!conflicts.empty() && Answerer().CancelChangedRecord(ChangedRecordQuestion(
                                {}, Quoted(StoredValue(dataSet)) + " in the " + Caption() + " table", conflicts))) {
    dataSet.Cancel();   // the row as stored shows
    action = daAbort;
    return;
  }
  action = daRetry;
}

void TLookupRowSaver::EditError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (FReading || !IsRecordDeletedCode(error.ErrorCode())) return;
  const std::string value = StoredValue(dataSet);
  // Typing began the edit: what the person typed stays on a new row.
  if (UserBases && !UserBases().empty()) {
    const TValues typed = FieldValues(dataSet);
    RowGone(dataSet, value, &typed);
  } else {
    RowGone(dataSet, value, nullptr);
  }
  action = daAbort;
}

void TLookupRowSaver::DeleteError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
  if (!IsRecordDeletedCode(error.ErrorCode())) return;
  RowGone(dataSet, StoredValue(dataSet), nullptr);
  action = daAbort;
}

void TLookupRowSaver::RowGone(TDataSet& dataSet, const std::string& value, const TValues* typed) {
  FGoneText = Quoted(value) + " was deleted from the " + Caption() + " table by another user.";
  if (typed) {
    FGoneText += " What you typed is kept as a new row: Save adds " + Quoted(value) + " again, Cancel drops it.";
    TFlagScope keeping(FKeepingTyped);
    if (IsEditing(&dataSet)) dataSet.Cancel();
    dataSet.Insert();
    for (int i = 0; i < dataSet.FieldCount() && size_t(i) < typed->size(); ++i) {
      TField& field = dataSet.Fields(i);
      if (field.FieldKind() == fkData && !field.ReadOnly()) field.SetValue((*typed)[size_t(i)]);
    }
  }
  Answerer().Tell("Record Deleted", FGoneText);
}

// ------------------------------------------------------------ values in use

namespace {

// The fields that hold login ids of People.
std::vector<std::string> PersonFields() {
  std::vector<std::string> names{fldOwner, fldCoOwner, fldAuthor};
  for (const std::string& name : UserNameFields) names.push_back(name);
  return names;
}

}   // namespace

std::vector<std::string> RequestFieldsOfLookup(TDatabase& database, const std::string& lookupName) {
  std::vector<std::string> names;
  if (lookupName.empty() || !database.TableExists(tblLog)) return names;
  const TFieldDefs requestFields = database.ReadFieldDefs(tblLog);
  auto add = [&](const std::string& name) {
    for (const auto& def : requestFields)
      if (SameText(def.Name, name)) {
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, def.Name); }))
          names.push_back(def.Name);
        return;
      }
  };
  if (database.TableExists(tblRules))
    for (const TValues& row :
         TQuery::Rows(database,
                      "SELECT " + QuoteIdent(fldRuleFieldName) + " FROM " + QuoteIdent(tblRules) + " WHERE UPPER(" +
                          QuoteIdent(fldRuleTableName) + ") = ? AND UPPER(" + QuoteIdent(fldRuleLookupTab) + ") = ?",
                      {UpperCase(tblLog), UpperCase(lookupName)}))
      if (!row.empty() && !row[0].IsNull()) add(row[0].AsString());
  if (SameText(lookupName, tblPeople)) {
    for (const std::string& name : PersonFields()) add(name);
  } else if (const std::string key = LookupKeyField(lookupName); !key.empty()) {
    add(key);   // the request's field of the same name (the status, the priority...)
  }
  return names;
}

int64_t CountRequestsUsing(TDatabase& database, const std::string& lookupName, const std::string& value) {
  if (TrimBlanks(value).empty()) return 0;
  const std::vector<std::string> fields = RequestFieldsOfLookup(database, lookupName);
  if (fields.empty()) return 0;
  std::string where;
  TValues params;
  for (const std::string& field : fields) {
    if (!where.empty()) where += " OR ";
    where += "UPPER(" + QuoteIdent(field) + ") = ?";
    params.emplace_back(UpperCase(value));
  }
  return database.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog) + " WHERE " + where, params).AsInteger();
}

std::string DeleteInUseText(int64_t count, const std::string& value, const std::string& label) {
  if (count <= 0) return {};
  return UsePhrase(count) + " " + Quoted(value) + ". Deleted, it is no longer in the " + label +
         " table: they keep it, and each of them stops at its next save until that value is changed. Made "
         "inactive, it stays valid for them.";
}

std::string RenameInUseText(int64_t count, const std::string& value, const std::string& newValue,
                            const std::string& label) {
  if (count <= 0) return {};
  return UsePhrase(count) + " " + Quoted(value) + ". Renaming it to " + Quoted(newValue) + " changes only the " +
         label +
         " table: the work requests keep their text, which is then no longer in the table, and each of "
         "them stops at its next save until that value is changed.";
}
