// The index utility: checks whether a table's indexes are sound and rebuilds
// them. The check is the database's own integrity check limited to the table
// and its indexes; the rebuild re-creates every index of the table from the
// table's rows (and, when the damaged pages cannot even be cleared, moves the
// rows into a new copy of the table first), so no row is lost. Tables on an
// SQL server keep their own indexes: the utility does not work there. No
// widgets: errors go back to the caller.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TSession;
class TTable;

// The utility's failures, by number: 18080 "Invalid TUVerify parameters",
// 18082 "TUtility only currently supports the ttParadox table type." (a table
// on an SQL server), 18084 "Table not found.".
class ETUtilityError : public std::runtime_error {
 public:
  ETUtilityError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

enum : int {
  tuInvalidParameters = 18080,
  tuNotEmbeddedTable = 18082,
  tuTableNotFound = 18084,
};

class TIdxUtl;
// Told for each index during IndexesUpToDate: its name ("Primary" for the
// primary index) and whether it is sound.
using TInfoIdxCheckEvent = std::function<void(TIdxUtl& sender, const std::string& indexName, bool isUpToDate)>;
// Told for each index before RepairIndexes rebuilds the table's indexes;
// skip set on any index leaves the table as it is.
using TInfoIdxRegenEvent =
    std::function<void(TIdxUtl& sender, const std::string& indexName, bool isUpToDate, bool& skip)>;

class TIdxUtl {
 public:
  TIdxUtl();
  ~TIdxUtl();
  TIdxUtl(const TIdxUtl&) = delete;
  TIdxUtl& operator=(const TIdxUtl&) = delete;

  // Set by callers that want every index treated; the check does not read it.
  bool RegenAll = false;
  TInfoIdxCheckEvent OnInfoIdxCheck;
  TInfoIdxRegenEvent OnInfoIdxRegen;

  // The table as a file name: the database folder and the table name, with
  // any extension ("Folder/LogRel.db", "Folder/LogRel.px" and
  // "Folder/LogRel" all name LogRel). The utility opens the folder's
  // database itself. An empty name raises 18080; a folder without a database
  // or a database without the table clears the name and raises 18084.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& fileName);
  // The table of an open database (the table object need not be open). A
  // table on an SQL server raises 18082, a missing table 18084. The table
  // must outlive its use here, or be cleared with SetTable(nullptr).
  TTable* Table() const { return FTable; }
  void SetTable(TTable* table);

  // Runs the integrity check of the table and its indexes: true when it
  // finds nothing wrong. OnInfoIdxCheck hears each index: an index the
  // check names is out of date; when the check fails or finds damage it
  // cannot pin on an index, every index is. Engine errors reach the caller.
  bool IndexesUpToDate();
  // The check's own lines of the last IndexesUpToDate ("ok" when sound).
  const std::vector<std::string>& CheckMessages() const { return FMessages; }
  // Rebuilds every index of the table (REINDEX); when that fails on damaged
  // pages, or the check still finds faults, the rows are moved into a new
  // copy of the table with fresh indexes, the damaged pages are dropped and
  // the file is compacted. Another session using the table raises
  // DBIERR_LOCKED first; this session's datasets on the table must be
  // closed. Raises when the table is still not sound afterwards.
  void RepairIndexes();

 private:
  TDatabase& Database();
  std::string StoredName();
  void Clear();
  std::vector<std::string> IndexNames();
  void Rebuild(TDatabase& database, const std::string& stored);

  std::string FTableName;   // as given
  std::string FTable_;      // the table's name without folder and extension
  TTable* FTable = nullptr;
  TDatabase* FDatabase = nullptr;       // the table's, or the private one
  std::unique_ptr<TSession> FSession;   // the private session of a file name
  std::vector<std::string> FMessages;
};

// True when the table's indexes are sound: the integrity check of the
// table's own database (always true on an SQL server). Any failure of the
// check counts as false.
bool TableIndexesSound(TTable& table);
