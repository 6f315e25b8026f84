// The backup of the database: each database file is copied as one
// consistent snapshot (SQLite's VACUUM INTO, into a staging folder of the
// destination, renamed into place at the end), so a backup taken while other
// programs write holds every request together with its change records. The
// per-table steps of the run (a "Saving <table>" line, the table's section in
// the definition file KestroDB.def, progress) run over that snapshot.
//
// Backup tree below the backup folder R (the base folder, or its day folder
// "<base>/Day<n>", n = 1 Sunday .. 7 Saturday):
//   R/KestroDB.def     one section "<table>.fields" per table (lower case), and
//                      [Backup] Site=<server folder>: whose backup it is (sites
//                      whose server folders share a parent share its default
//                      backup folder; one never replaces another's unasked)
//   R/Database         the database at level 1 and above
//   R/Log, R/Lookups   the two databases of level 0
#pragma once

#include "engine/Types.h"

#include <string>
#include <vector>

class TIniMemo;
class TRunReporter;

// ---- Day folders ----------------------------------------------------------

// The folder without a final day folder: a last path part "Day1" .. "Day7"
// (a trailing "/" allowed) is taken off whatever lies above it, so applying
// the rule any number of times never adds a second day folder. A trailing
// "/" of the result is removed; paths are never re-cased.
std::string BackupBaseFolder(const std::string& folder);
// The backup folder of a base: "<base>/Day<dayOfWeek>" with the day option,
// else the base (the base made by BackupBaseFolder first). Empty stays empty.
std::string ApplyDayFolderRule(const std::string& folder, bool dayFolders, int dayOfWeek);

// ---- Destinations ----------------------------------------------------------

// Whether the folder is (or, when it does not exist yet, would be) one of the
// live data folders of DatabasePaths (the main data folder, the lookups
// folder) by any spelling: "..", repeated or trailing "/", symbolic links.
bool IsLiveDataFolder(const std::string& folder);

// ---- The definition file ---------------------------------------------------

// Rewrites the section "<table>.fields" (lower case) of the definition file
// whole: key i (from 0) = "<field name>,<type code>,<size>" for each field, so
// a field dropped since an earlier run leaves no key behind. One save.
void WriteTableDefinition(TIniMemo& definitionFile, const std::string& tableName, const TFieldDefs& fields);

// ---- The run ---------------------------------------------------------------

// One entry of the utility's table list.
struct TMaintTable {
  std::string Name;
  bool Lookups = false;   // a table of the lookups folder (database level 0)
};
// The table list: the main data folder's tables sorted by name, then at level
// 0 the lookups folder's tables sorted and marked. Read through the engine
// databases InitDatabasePaths opened in the session.
class TSession;
std::vector<TMaintTable> ListMaintTables(TSession& session);

struct TBackupOptions {
  std::string Folder;         // the folder text (base, or base with a day folder)
  bool DayFolders = false;    // "Add Day of Week to Backup Directory"
  bool StopOnError = false;   // "Stop on Error"
  int DayOfWeek = 0;          // 1..7; 0: today by the shutdown clock
  std::string Site;           // the site's server folder; empty: DatabasePaths.ServerPath
};

// The site whose backup a backup folder R holds ([Backup] Site of
// R/KestroDB.def); empty when it names none (no backup, or one made before
// backups named their site).
std::string BackupSiteOf(const std::string& folder);

struct TBackupResult {
  bool Failed = false;
  bool Cancelled = false;
  bool Refused = false;      // the folder holds another site's backup: nothing written
  std::string OtherSite;     // that site
  std::string BaseFolder;    // written to [Database Admin] BackupPath
  std::string Destination;   // R, the folder the backup went to
  std::string FinalLine;     // "Backup Completed", "Backup Failed" or "Backup Aborted"
};

// Runs the backup of the listed tables into the backup folder, reporting to
// the reporter: the separator line, "Starting Backup " (stamped), the copy of
// each database with its progress (the bytes written, shown in the status
// line), "Saving <table>" per table, and the final line through EndRun.
// Cancel is polled during the copy (SQLite's progress handler) and between
// tables; a cancelled run keeps the earlier backup as it was. A destination
// that is a live data folder, or that cannot be created or written, fails the
// run with nothing written there; a copy that cannot be written (a full disk)
// is told once, in words, with what to do. A folder holding another site's
// backup is replaced only when the reporter's question says Yes (an
// unattended run refuses, naming both sites; nothing is written). When
// SystemSettings is set, writes [Database Admin] DailyBackup, HaltOnError,
// BackupPath (the base) and, unless the run failed, LastBackup (a day serial
// written with "."); a failed settings write is reported and fails the run.
TBackupResult DoBackup(const TBackupOptions& options, const std::vector<TMaintTable>& tables, TRunReporter& reporter);

// Section and keys of the shared settings that the backup writes.
inline constexpr const char* DatabaseAdminSection = "Database Admin";
inline constexpr const char* BackupDefinitionFileName = "KestroDB.def";
inline constexpr const char* BackupSection = "Backup";   // of KestroDB.def
inline constexpr const char* BackupSiteKey = "Site";
// The run log's separator line: 80 "-".
std::string RunSeparatorLine();
