// The table-repair component: verifies and rebuilds one table of an engine
// database (the file Kestro.db of a data folder) with SQLite's own checks.
//
// Verify statuses:
//   0 sound;
//   1 only the indexes are damaged: every row reads; REINDEX repairs it;
//   2 rows are damaged: the rebuild salvages every readable row into a fresh
//     table with the same definition and indexes (rows that now break a key
//     go to the key-violation table, unreadable row ranges to the problems
//     table);
//   3 the table's definition cannot be read: no rebuild is attempted;
//   4 no row can be read: no rebuild is attempted.
//
// Repair files live in the folder "BadTable" below the data folder: a byte
// copy of the damaged database file, named "<table>.DB", made before a
// rebuild changes anything; and an engine database (BadTable/Kestro.db)
// holding the error table "_TUErr" (fields "Error Code", "Error Level",
// "Error Message"), the key-violation table "<table>_KeyV" (the table's
// fields, no keys) and the problems table "<table>_Probs".
//
// The caller makes sure no other session uses the database (compaction runs
// under exclusive use). Failures raise ETUtilityError with the message, "\r\n",
// "Trying " and the step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class ETUtilityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The progress handler asked to stop: the step ended and left the table as
// it was (a rebuild is rolled back whole).
class ETUtilityCancelled : public ETUtilityError {
 public:
  ETUtilityCancelled() : ETUtilityError("Cancelled") {}
};

enum TVerifyStatus { vsSound = 0, vsIndexes = 1, vsRows = 2, vsDefinition = 3, vsUnreadable = 4 };

// What a rebuild did.
struct TRebuildResult {
  bool Reindexed = false;                // REINDEX alone repaired it
  int64_t RowsRead = 0;                  // rows salvaged from the damaged table
  int64_t RowsWritten = 0;               // rows in the rebuilt table
  int64_t KeyViolations = 0;             // rows moved to the key-violation table
  std::vector<std::string> LostRanges;   // "after row a, before row b" texts
  // Rows of the damaged table that could not be read and are not in the
  // rebuilt one: counted (and their row numbers listed) by an index of the
  // table that still reads; without one, at most the row numbers between
  // the rows read (LostExact false; -1 when a stretch runs to the end).
  int64_t RowsLost = 0;
  bool LostExact = true;
  std::vector<int64_t> LostRowids;   // in order, when an index names them
  // Whether the table's row number is its key (an integer key field), so
  // LostRowids are those key values (the request numbers of Log).
  bool RowidIsKey = false;
  std::string KeyField;
};

class TTUtility {
 public:
  TTUtility();
  ~TTUtility();
  TTUtility(const TTUtility&) = delete;
  TTUtility& operator=(const TTUtility&) = delete;

  // The table to work on: its data folder (holding Kestro.db) and name
  // (matched without regard to case; the stored spelling is kept). A missing
  // database or table raises "Table not found." and leaves the name empty; a
  // damaged definition is left for Verify to report.
  void SetTableName(const std::string& folder, const std::string& tableName);
  const std::string& TableName() const { return FTableName; }
  const std::string& Folder() const { return FFolder; }

  // "<folder>/BadTable", created by CheckTable before a verify.
  std::string BadFolder() const;
  // The names of the repair tables in BadTable/Kestro.db and of the byte copy.
  std::string ErrTableName() const { return "_TUErr"; }
  std::string KeyVTableName() const { return FTableName + "_KeyV"; }
  std::string ProbTableName() const { return FTableName + "_Probs"; }
  std::string BackupCopyName() const { return FTableName + ".DB"; }

  // Progress of long steps: percent (-1: a message only) and a message.
  // Called at each step and, during a long statement (the integrity check,
  // a salvage read, the rebuild's writes), about every tenth of a second;
  // false stops the step with ETUtilityCancelled.
  std::function<bool(int percent, const std::string& message)> OnProgress;

  // Checks the table and its indexes; fills the error table and returns the
  // status (also kept in VerifyStatus). No table set raises "Invalid TUVerify
  // parameters".
  int Verify();
  int VerifyStatus() const { return FStatus; }
  // SQLite's messages of the last Verify ("ok" lines left out).
  const std::vector<std::string>& Messages() const { return FMessages; }

  // Repairs a table whose status is 1 or 2 (see the header comment); other
  // statuses raise "Invalid TURebuild parameters". Afterwards the table
  // passes SQLite's integrity check, or ETUtilityError is raised. The rows
  // are read, the table dropped, made anew and filled in one transaction
  // that holds the database's write lock throughout, so nothing another
  // writer saves or deletes meanwhile is lost or brought back.
  TRebuildResult Rebuild();

  // Deletes the error table when it exists (errors ignored).
  void DeleteErrorTable();

 private:
  std::string DatabaseFile() const;
  void WriteErrorTable();
  void Report(int percent, const std::string& message);
  // The cancel check of a long statement: asks OnProgress at most every
  // tenth of a second, with the step's last message.
  bool StopAsked();

  std::string FFolder;
  std::string FTableName;
  int FStatus = 0;
  std::vector<std::string> FMessages;
  std::string FStep;   // the last message reported
  std::chrono::steady_clock::time_point FLastAsked;
};
