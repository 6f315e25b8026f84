// The connection registry file: one row per session and table in use.
#include "Registry.h"

#include "Sql.h"

#include "engine/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Records table uses as rows of a SQLite table, Uses, keyed by session and table name, and decides
// from them whether a new use conflicts. Most calls get their connection from Connection, which
// opens the file lazily and answers null when it cannot serve; RemoveSession and SetUserName work
// on a connection already open. A row must pass two tests to block a use: its heartbeat against
// Cutoff, done in SQL, and its process against RowCounts, done here. Register tests and inserts
// inside one write transaction, while Heartbeat later refreshes what was written and retries what
// was not.
constexpr const char* RegistryFileName = "KestroUsers.db";

// Registry transactions last microseconds: waiting longer than this means
// something is wrong, and the caller goes on without the row.
constexpr int MaxBusyMs = 2000;
// Lower bound for the wait: a session timeout of 0 still gives the registry 50 ms, and one of
// 10000 is cut to 2000.
constexpr int MinBusyMs = 50;

// Days since 1899-12-30 with the time of day as the fraction, in UTC so that programs in different
// time zones compare alike. 43200000 ms after the epoch gives 0.5 + 25569 = 25569.5, noon on
// 1970-01-01.
TDateTime NowUtc() {
  using namespace std::chrono;
  const double ms = double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  return ms / 86400000.0 + 25569.0;   // 25569 is 1970-01-01
}

// Oldest heartbeat that still counts. With an expiry of 120 seconds it lies 120 / 86400, about
// 0.00139 days, before now. Queries keep rows with >= and the expiry delete uses <, so a row
// exactly at the cutoff is still alive.
TDateTime Cutoff() { return NowUtc() - double(TSession::RegistryExpiry().count()) / 86400.0; }

// The exclusive flag describes the use the other session holds, not the one asked for, so an
// exclusive open refused because of a shared use reads "in use".
[[noreturn]] void RaiseInUse(const std::string& tableName, const std::string& user, bool exclusive) {
  throw EDBEngineError(DBIERR_LOCKED, "Table '" + tableName + "' is " + (exclusive ? "opened exclusively" : "in use") +
                                          " by " + (user.empty() ? "another session" : user) + ".");
}

}   // namespace

// The timeout is clamped as a 64-bit number before it narrows to int, so a very long session
// timeout cannot overflow. Of the copied values only the user name changes later, through
// SetUserName.
TUseRegistry::TUseRegistry(std::string folder, const TSession& session, bool readOnly)
    : FFolder(std::move(folder)),
      FSessionId(session.SessionId()),
      FUserName(session.UserName()),
      FProgram(session.ProgramName()),
      FBusyTimeoutMs(int(std::clamp<int64_t>(session.BusyTimeout().count(), MinBusyMs, MaxBusyMs))),
      FReadOnly(readOnly) {}

// Defaulted here because the header merely forward-declares TSqlConnection, and unique_ptr needs
// the complete type from Sql.h to delete it.
TUseRegistry::~TUseRegistry() = default;

std::string TUseRegistry::FileNameIn(const std::string& folder) {
  return (fs::path(folder) / RegistryFileName).string();
}

// The registry connection, opened on first use. Null when there is no registry
// to read, or none to write when forWriting (a read-only database or folder).
TSqlConnection* TUseRegistry::Connection(bool forWriting) {
  if (forWriting && FReadOnly) return nullptr;
  if (FConnection) return FConnection.get();
  if (FUnavailable) return nullptr;
  const std::string fileName = FileNameIn(FFolder);
  std::error_code ec;
  // Noted before opening, since opening with Create makes the file and the catch below must know
  // whether it was there first. A failed check counts as not there.
  const bool exists = fs::exists(fileName, ec);
  if (!exists && (FReadOnly || !forWriting)) return nullptr;
  TSqliteOptions options;
  options.Create = !FReadOnly;
  options.ReadOnly = FReadOnly;
  // Losing the last heartbeats in a power cut costs nothing: rows expire.
  options.Synchronous = "OFF";
  options.BusyTimeoutMs = FBusyTimeoutMs;
  try {
    FConnection = OpenSqliteConnection(fileName, options);
    if (!FReadOnly) {
      // NOCASE makes the key and the lookups by table name ignore ASCII case, so Orders and ORDERS
      // share one row per session. The key also lets InsertRow replace a row instead of adding a
      // second.
      FConnection->Exec(
          "CREATE TABLE IF NOT EXISTS Uses (SessionId TEXT NOT NULL, UserName TEXT, "
          "TableName TEXT NOT NULL COLLATE NOCASE, Use INTEGER NOT NULL, Heartbeat REAL NOT NULL, "
          "Host TEXT, Pid INTEGER, Started INTEGER, Program TEXT, PRIMARY KEY (SessionId, TableName))");
    }
    FHasProgram = HasProgramColumn();
    if (!FHasProgram && !FReadOnly) {
      // A file an earlier program made: its rows gain the program's name.
      try {
        FConnection->Exec("ALTER TABLE Uses ADD COLUMN Program TEXT");
      } catch (const EDBEngineError&) {
        // another program added it at the same moment, or the file is busy
      }
      // Asked again rather than assumed, because the ALTER may have failed with the column present
      // or still missing. InsertRow and Users choose their SQL by this answer.
      FHasProgram = HasProgramColumn();
    }
  } catch (const EDBEngineError&) {
    // A half-prepared connection must not stay, or the next call would return it without the table
    // setup having finished.
    FConnection.reset();
    FUnavailable = !exists;   // cannot be made here; an existing one is tried again
    return nullptr;
  }
  return FConnection.get();
}

// Looks the name up in SQLite's own column listing. An error reads as no column, which makes the
// callers fall back to SQL that does not need Program.
bool TUseRegistry::HasProgramColumn() {
  try {
    TStatementScope columns(
        FConnection->Cached("SELECT COUNT(*) FROM pragma_table_info('Uses') WHERE name = 'Program'"));
    return columns->Step() && columns->Column(0).AsInteger() > 0;
  } catch (const EDBEngineError&) {
    return false;
  }
}

// Tests the process alone; freshness is the caller's part, in its WHERE clause.
// RemoveEndedPrograms asks without a freshness test, so a killed program's row can go before it
// expires.
bool TUseRegistry::RowCounts(const std::string& host, int64_t pid, int64_t started) const {
  // Another machine's program: only its heartbeat tells.
  return ProcessMayRun(TProcessIdentity{host, pid, started});
}

// Uses FConnection directly, so the caller must first have had a non-null answer from
// Connection(true). An existing row of the same session and table is replaced whole: shared turned
// exclusive leaves one row, with a new heartbeat. Program stands last in the longer statement, so
// the first eight positions are the same in both.
void TUseRegistry::InsertRow(const std::string& tableName, TTableUse use) {
  const TProcessIdentity& self = ThisProcess();
  TStatementScope insert(FConnection->Cached(
      FHasProgram ? "INSERT OR REPLACE INTO Uses (SessionId, UserName, TableName, Use, Heartbeat, Host, Pid, Started, "
                    "Program) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                  : "INSERT OR REPLACE INTO Uses (SessionId, UserName, TableName, Use, Heartbeat, Host, Pid, Started) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
  insert->Bind(1, FSessionId);
  insert->Bind(2, FUserName);
  insert->Bind(3, tableName);
  insert->Bind(4, int64_t(use));
  insert->Bind(5, NowUtc());
  insert->Bind(6, self.Host);
  insert->Bind(7, self.Pid);
  insert->Bind(8, self.Started);
  if (FHasProgram) insert->Bind(9, FProgram);
  insert->Step();
}

// Checks and records in one transaction. Taking the write lock before the read is what stops two
// sessions from both finding the table free and both inserting. A conflict raises out of the
// scope, whose destructor rolls back.
bool TUseRegistry::Register(const std::string& tableName, TTableUse use) {
  TSqlConnection* connection = Connection(true);
  if (!connection) {
    // Nothing can be recorded; others' uses can still be read.
    for (const auto& user : Users(tableName))
      if (user.SessionId != FSessionId && (use == tuExclusive || user.Use == tuExclusive))
        RaiseInUse(tableName, user.UserName, user.Use == tuExclusive);
    return true;   // nothing to write later either
  }
  try {
    TWriteScope scope(*connection);
    std::vector<std::string> deadSessions;
    {
      // The enclosing block ends this read before the deletes start, which is why dead sessions
      // are collected first instead of being deleted while the query steps over the rows.
      TStatementScope others(
          connection->Cached("SELECT SessionId, UserName, Use, Host, Pid, Started FROM Uses "
                             "WHERE TableName = ? AND SessionId <> ? AND Heartbeat >= ? ORDER BY Use DESC"));
      others->Bind(1, tableName);
      others->Bind(2, FSessionId);
      others->Bind(3, Cutoff());
      while (others->Step()) {
        // Tested before the conflict, so that a fresh row left by a killed program cannot refuse
        // the open.
        if (!RowCounts(others->Column(3).AsString(), others->Column(4).AsInteger(), others->Column(5).AsInteger())) {
          deadSessions.push_back(others->Column(0).AsString());
          continue;
        }
        const bool otherExclusive = others->Column(2).AsInteger() == tuExclusive;
        if (use == tuExclusive || otherExclusive) {
          RaiseInUse(tableName, others->Column(1).AsString(), otherExclusive);
        }
      }
    }
    // Goes by session alone, so the dead program's rows for other tables go too.
    for (const auto& dead : deadSessions) {
      TStatementScope remove(connection->Cached("DELETE FROM Uses WHERE SessionId = ?"));
      remove->Bind(1, dead);
      remove->Step();
    }
    InsertRow(tableName, use);
    scope.Commit();
    return true;
  } catch (const EDBEngineError& error) {
    // RaiseInUse throws the same exception type and lands here, so a conflict is told apart by its
    // code and passed on even for a shared use. An exclusive use must not go ahead unrecorded, so
    // its other failures are raised as well.
    if (error.ErrorCode() == DBIERR_LOCKED || use == tuExclusive) throw;
    return false;
  }
}

// Deleting a row that is not there also counts as success. After false, the name can be handed to
// Heartbeat in toRemove.
bool TUseRegistry::Unregister(const std::string& tableName) {
  TSqlConnection* connection = Connection(true);
  if (!connection) return true;
  try {
    TStatementScope remove(connection->Cached("DELETE FROM Uses WHERE SessionId = ? AND TableName = ?"));
    remove->Bind(1, FSessionId);
    remove->Bind(2, tableName);
    remove->Step();
    return true;
  } catch (const EDBEngineError&) {
    return false;
  }
}

// Works in one transaction, so a failure leaves the file and both output lists as they were.
void TUseRegistry::Heartbeat(const std::vector<TPendingUse>& toWrite, const std::vector<std::string>& toRemove,
                             std::vector<std::string>& written, std::vector<std::string>& removed) {
  TSqlConnection* connection = Connection(true);
  if (!connection) return;
  try {
    TWriteScope scope(*connection);
    {
      // Clears the expired rows of every session, as a program that has ended cannot clear its
      // own.
      TStatementScope expired(connection->Cached("DELETE FROM Uses WHERE Heartbeat < ?"));
      expired->Bind(1, Cutoff());
      expired->Step();
    }
    {
      // An expired row stays expired: its program's late heartbeat does not
      // bring it back beside a use recorded meanwhile.
      TStatementScope update(
          connection->Cached("UPDATE Uses SET Heartbeat = ? WHERE SessionId = ? AND Heartbeat >= ?"));
      update->Bind(1, NowUtc());
      update->Bind(2, FSessionId);
      update->Bind(3, Cutoff());
      update->Step();
    }
    // Removals come before inserts: a table named in both lists ends up with its row.
    for (const auto& name : toRemove) {
      TStatementScope remove(connection->Cached("DELETE FROM Uses WHERE SessionId = ? AND TableName = ?"));
      remove->Bind(1, FSessionId);
      remove->Bind(2, name);
      remove->Step();
    }
    for (const auto& pending : toWrite) InsertRow(pending.TableName, pending.Use);
    scope.Commit();
    // Filled in after the commit, so a name is reported once its change is stored. The removed
    // list is overwritten, while written is appended to.
    removed = toRemove;
    for (const auto& pending : toWrite) written.push_back(pending.TableName);
  } catch (const EDBEngineError&) {
    // tried again at the next heartbeat
  }
}

// Changes the name in place, so the use and the heartbeat carry over.
void TUseRegistry::Rename(const std::string& oldName, const std::string& newName) {
  TSqlConnection* connection = Connection(true);
  if (!connection) return;
  try {
    TStatementScope update(connection->Cached("UPDATE Uses SET TableName = ? WHERE SessionId = ? AND TableName = ?"));
    update->Bind(1, newName);
    update->Bind(2, FSessionId);
    update->Bind(3, oldName);
    update->Step();
  } catch (const EDBEngineError&) {
    // the old row expires
  }
}

// Looks at FConnection rather than calling Connection, which could create the file just to delete
// from it. With no connection open, this object has written no rows.
void TUseRegistry::RemoveSession() {
  if (!FConnection || FReadOnly) return;
  try {
    TStatementScope remove(FConnection->Cached("DELETE FROM Uses WHERE SessionId = ?"));
    remove->Bind(1, FSessionId);
    remove->Step();
  } catch (const EDBEngineError&) {
    // the rows expire
  }
}

// The copy is set before the early return, so rows that InsertRow writes later carry the new name
// even if the registry is not open yet.
void TUseRegistry::SetUserName(const std::string& userName) {
  FUserName = userName;
  if (!FConnection || FReadOnly) return;
  try {
    TStatementScope update(FConnection->Cached("UPDATE Uses SET UserName = ? WHERE SessionId = ?"));
    update->Bind(1, FUserName);
    update->Bind(2, FSessionId);
    update->Step();
  } catch (const EDBEngineError&) {
    // the rows keep the old name until they are written again
  }
}

void TUseRegistry::RemoveEndedPrograms() {
  if (FReadOnly) return;
  std::error_code ec;
  // Connection(true) would create a missing file, so its presence is checked first.
  if (!fs::exists(FileNameIn(FFolder), ec)) return;
  TSqlConnection* connection = Connection(true);
  if (!connection) return;
  try {
    // Read first: the registry is written only when a program ended.
    std::vector<std::string> ended;
    {
      // Limited to this host, because a process id from another machine cannot be looked up here.
      // DISTINCT folds a session's rows for several tables into one process check. The block
      // closes the read before the write scope starts, so the transaction does not begin from an
      // older snapshot.
      TStatementScope rows(connection->Cached("SELECT DISTINCT SessionId, Pid, Started FROM Uses WHERE Host = ?"));
      rows->Bind(1, ThisProcess().Host);
      while (rows->Step())
        if (!RowCounts(ThisProcess().Host, rows->Column(1).AsInteger(), rows->Column(2).AsInteger()))
          ended.push_back(rows->Column(0).AsString());
    }
    if (ended.empty()) return;
    TWriteScope scope(*connection);
    for (const auto& session : ended) {
      TStatementScope remove(connection->Cached("DELETE FROM Uses WHERE SessionId = ?"));
      remove->Bind(1, session);
      remove->Step();
    }
    scope.Commit();
  } catch (const EDBEngineError&) {
    // left for the next program; meanwhile its rows count for no one
  }
}

// Gives an empty list when there is no registry to read. Engine errors from the query itself are
// not caught here and reach the caller. Rows come in rowid order, so a row that was replaced can
// move behind ones added after it.
std::vector<TTableUser> TUseRegistry::Users(const std::string& tableName) {
  std::vector<TTableUser> users;
  TSqlConnection* connection = Connection(false);
  if (!connection) return users;
  // NULL takes Program's place in a file without that column, so column 8 exists either way.
  TStatementScope statement(connection->Cached(
      std::string("SELECT SessionId, UserName, TableName, Use, Heartbeat, Host, Pid, Started, ") +
      (FHasProgram ? "Program" : "NULL") + " FROM Uses WHERE TableName = ? AND Heartbeat >= ? ORDER BY rowid"));
  statement->Bind(1, tableName);
  statement->Bind(2, Cutoff());
  while (statement->Step()) {
    if (!RowCounts(statement->Column(5).AsString(), statement->Column(6).AsInteger(), statement->Column(7).AsInteger()))
      continue;
    TTableUser user;
    user.SessionId = statement->Column(0).AsString();
    user.UserName = statement->Column(1).AsString();
    user.TableName = statement->Column(2).AsString();
    // A stored value other than tuExclusive reads as shared.
    user.Use = statement->Column(3).AsInteger() == tuExclusive ? tuExclusive : tuShared;
    user.Heartbeat = statement->Column(4).AsFloat();
    // Process ids repeat between machines, so host and id must both match. Another session of this
    // same process is marked too.
    user.ThisProgram = statement->Column(5).AsString() == ThisProcess().Host &&
                       statement->Column(6).AsInteger() == ThisProcess().Pid;
    user.Program = statement->Column(8).AsString();
    users.push_back(std::move(user));
  }
  return users;
}
