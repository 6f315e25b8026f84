// The connection registry: which sessions use which tables, shared or
// exclusive. It lives in a small SQLite file of its own beside the database
// file, so recording a use never needs the database's write lock and never
// moves its data version (the change check every window polls). Its writes are
// short transactions with a short busy timeout; a shared use whose row could
// not be written is written by the next heartbeat, and a row that could not be
// removed expires.
//
// A row counts while its heartbeat is fresh and, for a row of a program on
// this host, while that program still runs: the rows of a program that was
// killed block no one.
//
// The registry keeps its own copy of the session's id, user name and busy
// timeout, so a heartbeat from another thread never reads the session. The
// database calls it under its registry lock, one thread at a time.
#pragma once

#include "engine/Database.h"

#include <memory>
#include <string>
#include <vector>

class TSqlConnection;

class TUseRegistry {
 public:
  // The registry of the database in that folder; nothing is opened yet.
  TUseRegistry(std::string folder, const TSession& session, bool readOnly);
  ~TUseRegistry();
  TUseRegistry(const TUseRegistry&) = delete;
  TUseRegistry& operator=(const TUseRegistry&) = delete;

  static std::string FileNameIn(const std::string& folder);

  // Records a use of the table. Raises DBIERR_LOCKED when another session's
  // use forbids it. An exclusive use must be written (DBIERR_BUSY when the
  // registry stays locked); a shared use returns false when its row could
  // not be written yet.
  bool Register(const std::string& tableName, TTableUse use);
  // Removes the session's row of the table; false when it could not.
  bool Unregister(const std::string& tableName);
  // Heartbeat: refreshes the session's rows, writes rows still missing,
  // removes rows still to go. A row that expired meanwhile stays gone.
  struct TPendingUse {
    std::string TableName;
    TTableUse Use;
  };
  void Heartbeat(const std::vector<TPendingUse>& toWrite, const std::vector<std::string>& toRemove,
                 std::vector<std::string>& written, std::vector<std::string>& removed);
  // Renames the session's row after the table was renamed.
  void Rename(const std::string& oldName, const std::string& newName);
  // Removes every row of the session (closing the database).
  void RemoveSession();
  // The user name of the session's rows, those written and those to come.
  void SetUserName(const std::string& userName);
  // Removes the rows of programs on this host that no longer run (killed or
  // crashed: the process is gone, or its id now names a later process), so
  // they leave no entry behind for the next program that opens the database.
  // Nothing is made when the registry file does not exist; a busy registry
  // is left as it is (its rows are ignored and expire anyway).
  void RemoveEndedPrograms();
  // Live rows of the table, others' and ours.
  std::vector<TTableUser> Users(const std::string& tableName);

 private:
  TSqlConnection* Connection(bool forWriting);
  bool RowCounts(const std::string& host, int64_t pid, int64_t started) const;
  // The file's table has the Program column.
  bool HasProgramColumn();
  void InsertRow(const std::string& tableName, TTableUse use);

  std::string FFolder;
  std::string FSessionId;
  std::string FUserName;
  std::string FProgram;
  int FBusyTimeoutMs;
  bool FReadOnly;
  bool FUnavailable = false;   // the file cannot be made here (read-only folder)
  bool FHasProgram = false;    // the file's rows name their program (a file made before holds no such column)
  std::unique_ptr<TSqlConnection> FConnection;
};
