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
#include <string>
#include <vector>

class TRunReporter;
class TSession;

// The users other than our own session that use any table of the databases
// InitDatabasePaths opened in the session, from the connection registry
// (CountActiveUsers looks at Log alone): distinct user names, upper-cased,
// and the connection text of the Shutdown page. Registry rows that expired or
// whose program ended do not count.
TActiveUsers CountOtherSessions(TSession& session);

// Check results of one table: 0 sound, 2 had repairable errors (repaired),
// 3 cannot be repaired.
enum TCheckResult { crSound = 0, crRepaired = 2, crUnrepairable = 3 };

// Checks one table of a data folder and repairs it when it can: logs "Table
// Error" with SQLite's messages, "Table Repaired" or "Unrecoverable Table
// Error"; asks (when a person runs it) whether to view the error table.
// Errors of the component (ETUtilityError) pass on.
int CheckTable(TTUtility& utility, const std::string& tableName, const std::string& folder, TRunReporter& reporter);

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
  std::string FinalLine;   // "<caption> Completed", "... Failed", "... Aborted"
  std::string ErrorText;   // the error that ended the run, if any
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
