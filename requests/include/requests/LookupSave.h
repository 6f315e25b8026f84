// Saving a row of a lookup table (the code tables, the user-defined tables
// kept in Lookups, People) while other administrators save and delete the
// same rows: the rule a work request keeps (RequestSave.h), judged through
// the same TUserChanges, for rows that record nobody's name. One saver
// serves one dataset and every post, edit and delete of it, whoever starts
// them:
//
//   another user's save met at the write (10259, or a field the person
//   changed from a value older than the row the edit read): the row is read
//   again where it is stored (by its position, whatever its key or its
//   inactive flag became; the dataset never moves to another row) and the
//   person's changed fields are put back on it. A field only the other user
//   changed keeps his value without a word; a field both changed is asked
//   about ("Record Changed", naming the row, the fields and both values, in
//   words without a name: the tables record nobody's): Yes drops this
//   person's edits (the stored row shows), No saves his values. At most
//   MaxChangedQuestions times in one post.
//
//   the row found deleted, at the write or as an edit begins: "Record
//   Deleted" names it ('"Waiting" was deleted from the Status table by
//   another user.'). What the person typed stays: the dataset holds it as a
//   new row (Save adds the value again, Cancel drops it). An edit begun
//   with nothing typed (the Edit button, Make Inactive) is only told, and
//   so is a delete of a row already gone.
//
//   a value in use renamed: just before the first write of a post, when the
//   value field changes other than in letter case and work requests hold
//   the old value, the person is asked ("Confirm Rename") with their
//   number. Work requests keep the text they hold; No keeps the row in edit
//   with everything typed.
//
//   a value the table cannot take: just before the first write, a value
//   field given a new text (a new row, or an edit that changed it) is
//   refused when it holds a control character, begins or ends with a blank,
//   or equals another row's value (active or inactive) once blanks at the
//   ends are trimmed and letter case ignored: lists and drop-downs would
//   show two values a person cannot tell apart. The person is told
//   ("Invalid Value", "Duplicate Value", the value column named by its
//   label) and the row stays in edit with everything typed.
//
// The saver's before-post listener must run before any other that changes
// fields (People's rights check value): make it right after the dataset.
// Questions and messages go to the session's person (TRequestPerson).
// Used on one thread, on the session of the dataset it serves.
#pragma once

#include "requests/RequestSave.h"

#include "engine/DataSet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDatabase;
class TRequestPerson;
class TTable;

class TLookupRowSaver {
 public:
  // Hooks the table's before-post, before-write, after-post, after-cancel
  // and error events. The table must outlive the saver.
  explicit TLookupRowSaver(TTable& table);
  ~TLookupRowSaver();   // stops listening
  TLookupRowSaver(const TLookupRowSaver&) = delete;
  TLookupRowSaver& operator=(const TLookupRowSaver&) = delete;

  // The lookup table shown: its name (the cache's, "status", "table3") and
  // the position of its value field (1 in Lookups, else 0).
  void SetLookup(const std::string& lookupName, int valueField);
  // The table's caption in the messages ("Status"), read at each; unset:
  // the name.
  std::function<std::string()> Label;
  // The value column's label in the refusals ("Status"), read at each;
  // unset: the value field's own label.
  std::function<std::string()> ValueLabel;
  // Who answers; null: the session's person.
  TRequestPerson* Person = nullptr;
  // The fields the person changed in the present edit, each with the value
  // shown when he began to change it (TDataSource::UserBases).
  std::function<TUserChanges::TBases()> UserBases;
  int MaxChangedQuestions = 3;

  // True while a post is repeated after another user's save was met (from
  // the before-post of the repeat on): the window's own questions were
  // asked at the first attempt.
  bool Retrying() const { return FInRetry; }
  // True while the saver puts what the person typed on a new row (the row
  // was deleted): a window keeps the focus where the person types.
  bool KeepingTyped() const { return FKeepingTyped; }
  // The text told when the row was last found deleted; empty before.
  const std::string& GoneText() const { return FGoneText; }

  // Why the table cannot take the value the row being posted holds (see
  // above), with the caption to tell it under; empty when it can, when the
  // value is blank (the window's to refuse) or when it is the stored one.
  std::string ValueRefusal(const TDataSet& dataSet, std::string* caption = nullptr) const;

 private:
  TRequestPerson& Answerer() const;
  std::string Caption() const;
  // The shown row's value as stored (the edit's original while editing).
  std::string StoredValue(const TDataSet& dataSet) const;
  void BeforePost(TDataSet& dataSet);
  void BeforeWrite(TDataSet& dataSet);
  void PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  void EditError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  void DeleteError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  // Another user's save met: read again, put back, ask.
  void ChangedMeanwhile(TDataSet& dataSet, TDataAction& action);
  // The row is gone: told; typed (the data fields' values, in field order)
  // stay on a new row when given.
  void RowGone(TDataSet& dataSet, const std::string& value, const TValues* typed);
  void AskRename(TDataSet& dataSet);

  TTable& FTable;
  std::string FLookupName;
  int FValueField = 0;
  TUserChanges FChanges;
  bool FInserting = false;
  bool FRetryArmed = false;   // the error answer asked for a repeat
  bool FInRetry = false;
  bool FReading = false;   // the row is being read again (its errors are ours)
  bool FKeepingTyped = false;
  int FChangedQuestions = 0;
  std::string FGoneText;
  int FBeforePostHandle = 0, FBeforeWriteHandle = 0, FAfterPostHandle = 0, FAfterCancelHandle = 0, FPostErrorHandle = 0,
      FEditErrorHandle = 0, FDeleteErrorHandle = 0;
};

// The work-request fields that take their values from the lookup table: those
// the rules of the work-request table give the table as their lookup table,
// the field named after the table's key (Status: the status), and for People
// every person field (owner, co-owner, author, closer, updated by...).
std::vector<std::string> RequestFieldsOfLookup(TDatabase& database, const std::string& lookupName);
// How many work requests hold the value, without regard to letter case, in
// one of those fields. 0 for an empty value.
int64_t CountRequestsUsing(TDatabase& database, const std::string& lookupName, const std::string& value);
// For the delete question: what deleting a value that count work requests
// use does to them; empty when none does.
std::string DeleteInUseText(int64_t count, const std::string& value, const std::string& label);
// For the rename question: what renaming a value in use does to the
// requests that hold it (they keep it); empty when none does.
std::string RenameInUseText(int64_t count, const std::string& value, const std::string& newValue,
                            const std::string& label);
