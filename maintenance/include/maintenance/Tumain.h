// Verify, repair and compact: the run of the Compact/Repair page. Every table
// of the table list is checked (TTUtility) and repaired when it can be; with
// "Compact Tables" each sound table is re-indexed and then each database file
// is compacted with one VACUUM. The run needs the database for itself: it is
// refused while another session is registered in the engine's connection
// registry (our own session does not count), and it holds each table for
// exclusive use while it works on it.
#pragma once

#include "maintenance/AdminSettings.h"
#include "maintenance/Backup.h"
#include "maintenance/Tu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRunReporter;
class TSession;

class TExclusiveUse;

// The users other than our own session that use any table of the databases
// InitDatabasePaths opened in the session, from the connection registry
// (CountActiveUsers looks at Log alone): distinct user names, upper-cased,
// and the connection text of the Shutdown page. Registry rows that expired or
// whose program ended do not count.
TActiveUsers CountOtherSessions(TSession& session);

// The run's hold of the database: every table of the run's databases (the
// embedded ones) held for exclusive use in the registry, from the count of
// the users to the end of the run, so that no other program opens a table
// while the utility works, between two tables neither: a program that meets
// the hold waits for the run (the web host says the database is being
// maintained, the intake puts its files off). Taking it raises
// EDBEngineError DBIERR_LOCKED when another session uses a table meanwhile;
// then nothing is held.
class TRunHold {
 public:
  explicit TRunHold(TSession& session);
  ~TRunHold();
  TRunHold(const TRunHold&) = delete;
  TRunHold& operator=(const TRunHold&) = delete;

 private:
  std::vector<std::unique_ptr<TExclusiveUse>> FUses;
};

// The users counted and, when there are none, the run's hold taken: null
// (users filled, Count above 0) when the run is refused, also when a program
// began to use a table between the count and the hold.
std::unique_ptr<TRunHold> HoldForRun(TSession& session, TActiveUsers& users);

// Check results of one table: 0 sound, 2 had repairable errors (repaired),
// 3 cannot be repaired, 4 repaired but rows are missing from it (unreadable
// rows lost, rows that broke a key moved to the key-violation table).
enum TCheckResult { crSound = 0, crRepaired = 2, crUnrepairable = 3, crRowsLost = 4 };

// Rows a repair left out of a table.
struct TLostRows {
  std::string Table;
  int64_t Lost = 0;            // unreadable rows lost; -1 some, how many unknown
  bool Exact = true;           // counted by an index (false: at most Lost)
  int64_t KeyViolations = 0;   // rows moved to the key-violation table
};

// Checks one table of a data folder and repairs it when it can: logs "Table
// Error" with the check's findings in words, "Table Repaired" or
// "Unrecoverable Table Error"; asks (when a person runs it) whether to view
// the error table. A repair that left rows out is no success: it is told as
// an error ("Rows Lost": how many of which table, where the damaged file is
// kept, what the last backup holds) and lost, when given, gets the count.
// Errors of the component (ETUtilityError) pass on.
int CheckTable(TTUtility& utility, const std::string& tableName, const std::string& folder, TRunReporter& reporter,
               TLostRows* lost = nullptr);

// The sentence on the last backup for a person who lost rows: when and where
// it was made, or that none is recorded (from [Database Admin] of
// SystemSettings).
std::string LastBackupWords();

// Re-indexes one table of a data folder (the pack of a table). cancel, when
// given, is asked now and then during the statement; true stops it
// (ESqliteCancelled, nothing changed).
void PackTable(const std::string& folder, const std::string& tableName, const std::function<bool()>& cancel = {});

struct TPackOptions {
  bool Compact = true;        // "Compact Tables"; false with "/Repair"
  bool StopOnError = false;   // "Stop on Error"
  std::string Caption;        // "Compact/Repair" or "Repair"; empty: by Compact
};

struct TPackResult {
  bool Refused = false;   // other sessions were connected; nothing ran
  TActiveUsers Users;     // the count behind a refusal
  bool Failed = false;
  bool Cancelled = false;
  std::string FinalLine;         // "<caption> Completed", "... Failed", "... Aborted"
  std::string ErrorText;         // the error that ended the run, if any
  std::vector<TLostRows> Lost;   // tables a repair left rows out of (the run failed)
};

// The run after the refusal check and the opening lines: checks, repairs and
// packs the tables, compacts each database, writes the settings and the
// final line (EndRun). For a caller that counted the users and wrote the
// separator and "Starting <caption>" itself.
TPackResult RunPackTables(TSession& session, const TPackOptions& options, const std::vector<TMaintTable>& tables,
                          TRunReporter& reporter);

// The whole run. Refused (nothing written, no lines but the refusal) while other
// sessions are connected. A table that cannot be repaired is reported and
// fails the run, which goes on with the next table. Writes [Database Admin]
// HaltOnError, and LastCompact (a day serial with ".") only when the run
// compacted and did not fail; a failed settings write fails the run.
TPackResult DoPack(TSession& session, const TPackOptions& options, const std::vector<TMaintTable>& tables,
                   TRunReporter& reporter);
