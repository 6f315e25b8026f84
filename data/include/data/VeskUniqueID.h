// Id allocation: gives every new record of one table the next free integer
// id, the highest stored id plus one (or the lowest minus one), optionally
// counted within the records of one master record.
//
// The allocator listens to four events of the table it serves: before an
// insert it reads the highest (lowest) stored id, after the insert it writes
// the next id into the new record, and when the post fails with a key
// violation (DBIERR_KEYVIOL) it reads the highest id afresh, moves the record
// past it and has the post retried. No lock is taken: two users inserting at
// once may pick the same id, and the table's unique key with the retry sorts
// them out. A key violation that a new id cannot cure (another unique index
// of the table) ends the post with that violation; so does a run of
// MaxRetries violations in one post.
//
// Used from one thread at a time, on the session of the table it serves.
#pragma once

#include "engine/DataSet.h"

#include <cstdint>
#include <functional>
#include <string>

class TTable;

class TVeskUniqueID {
 public:
  TVeskUniqueID();
  ~TVeskUniqueID();   // stops listening to the dataset
  TVeskUniqueID(const TVeskUniqueID&) = delete;
  TVeskUniqueID& operator=(const TVeskUniqueID&) = delete;

  // ---- Set by the creator before use ----
  // Index hint of the id query on MS-SQL; empty for none. (The embedded
  // database needs no hint: the highest id is one indexed MAX.)
  std::string IndexName;
  // The id field; Integer or Smallint for the key-violation retry.
  std::string IDFieldName;
  // When not empty, ids are counted within the records whose field of this
  // name equals the current master id: the first field of MasterTable.
  std::string MasterFieldName;
  TDataSet* MasterTable = nullptr;
  // Every post error of the dataset that is not a key violation of an
  // inserted record (those are the allocator's); the handler may set the
  // action as the dataset's own post-error handlers do.
  TDataSetErrorEvent OnPostError;
  // Runs after the allocator's own after-open step.
  TDataSetNotifyEvent AfterOpen;
  // Key violations retried within one post before the post fails with the
  // last of them.
  int MaxRetries = 100;
  // When set, reads the highest id ever given in the allocator's scope, in
  // place of the highest stored one: a table whose deleted ids are never
  // given again (its records leave a trace elsewhere) counts from there,
  // before an insert and after each key violation alike.
  std::function<int64_t(TTable&)> HighestUsedID;

  // The table served. Assigning one starts listening to its before-insert,
  // after-insert, after-open and post-error events (listeners others added
  // stay); nullptr, or another dataset, stops listening to the previous one.
  // The served dataset must be a table (TTable or a descendant): inserting
  // into anything else fails with DBIERR_NOTABLESUPPORT.
  TDataSet* Dataset() const { return FDataSet; }
  void SetDataset(TDataSet* dataSet);

  // Ids count downwards from the lowest one (step -1), and stay negative:
  // the first is -1 when no negative id is stored, whatever positive ones are.
  bool NegativeID() const { return FStep < 0; }
  void SetNegativeID(bool negative) { FStep = negative ? -1 : 1; }

  // The id the next inserted record receives (the one the current insert
  // received, while it is being posted).
  int64_t NextID() const { return FNextID; }

  // The query that reads the highest (lowest) id: "Select MAX(<id>) from
  // <table>" (MIN while NegativeID), on MS-SQL with " (index=<IndexName>)"
  // when IndexName is a plain name; with a master field " Where <master> = ?"
  // (the master id is bound, never written into the text). Names are quoted
  // as identifiers. serverKind is that of VeskSQL.h (0 MS-SQL, 1 ORACLE);
  // sqlServer false means the embedded database (no hint).
  //
  // Without a master field, a table linked to a master (SetMasterSource)
  // counts within the master's records: its leading index fields equal the
  // master's link fields.
  std::string IDQueryText(const std::string& tableName, const std::string& idFieldName, bool sqlServer,
                          int serverKind) const;

 private:
  void Detach();
  void HandleBeforeInsert(TDataSet& dataSet);
  void HandleAfterInsert(TDataSet& dataSet);
  void HandleAfterOpen(TDataSet& dataSet);
  void HandlePostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  TTable& ServedTable(TDataSet& dataSet) const;
  // The highest (lowest) stored id in the allocator's scope, 0 when none;
  // sets masterEmpty (and reads nothing) when a master field is set and the
  // master has no id yet.
  int64_t ReadLastID(TTable& table, bool& masterEmpty) const;
  // Whether a record of the allocator's scope already holds the id.
  bool IDTaken(TTable& table, int64_t id) const;
  // The condition limiting the queries to the allocator's scope (" WHERE ..."
  // or empty) and its values; false when the master has no id yet.
  bool ScopeCondition(TTable& table, std::string& condition, TValues& params) const;

  TDataSet* FDataSet = nullptr;
  TField* FIDField = nullptr;
  int FStep = 1;
  int64_t FNextID = 0;
  int FRetries = 0;   // key violations retried in the current post
  int FBeforeInsertHandle = 0;
  int FAfterInsertHandle = 0;
  int FAfterOpenHandle = 0;
  int FPostErrorHandle = 0;
  int FAfterCloseHandle = 0;
  int FDestroyHandle = 0;
};
