// The SQL upload: every table of the embedded database copied to the SQL
// server configured on the SQL Setup page. Each table is created there with
// its columns and keys (TTableCreate), its rows are inserted one by one with
// bound values, its indexes are created, and last an empty revision table is
// made.
//
// The source is read as one snapshot: the database file is first copied in
// one step (SQLite's VACUUM INTO) into the private temporary folder, and every
// table is read from that copy, so rows written meanwhile by other programs
// never mix two states. Attachment bytes are copied as they are, whatever the
// attachment's kind. A row that cannot be uploaded (an empty key field, a key
// violation, a value the server refuses) is left out, counted and logged, and
// the run fails. What belongs to the Standard database's programs stays
// there: the mails of its outbox, and the Login rows of its users (nobody is
// connected to the server yet); each user's SysInfo row comes along not
// connected.
//
// Ids travel as they are: every column, ids included, is inserted with the
// source's value, so the server's rows keep the ids the Standard database
// gave them. An auto-increment field becomes a plain integer column on the
// server (TTableCreate), never an identity column: on the server the programs
// give every new row its id themselves (TVeskUniqueID: the highest stored id
// plus one; the dictionary's tables hold no auto-increment field at all),
// and the engine names every column in its inserts and finds the new row
// again by that key. An identity column would refuse those ids (MS-SQL takes
// no value for one while IDENTITY_INSERT is off), and so the server rebuild's
// INSERT ... SELECT too.
#pragma once

#include "maintenance/SQLSettings.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TDatabase;
class TIniMemo;
class TTableCreate;

// What the run tells its owner; every member may be empty.
struct TUploadEvents {
  // A line for the run log (stamped or not) and the status label.
  std::function<void(const std::string& text, bool stamp)> Log;
  // Rows done of the table's total.
  std::function<void(const std::string& table, int64_t done, int64_t total)> Progress;
  // Checked before every table and every 500 rows: true stops the run (Aborted).
  std::function<bool()> Cancelled;
  // After a table error, told in one line ("The table Company could not be
  // uploaded: <the server's reason>."): true stops the run.
  std::function<bool(const std::string& errorText)> AskStop;
};

struct TUploadTableResult {
  std::string TableName;   // the server's name of the table
  int64_t SourceRows = 0;
  int64_t UploadedRows = 0;
  int64_t EmptyKeyRows = 0;   // left out: an empty field of the primary key
  int64_t RefusedRows = 0;    // left out: key violation or a value the server refused
  std::string Error;          // a table that failed as a whole: the server's reason
};

struct TUploadResult {
  bool Failed = false;
  bool Aborted = false;
  std::vector<TUploadTableResult> Tables;
  // What the copy that was read held (its highest change number and latest
  // revision stamp).
  TStandardMark Mark;
  // "Upload Completed", "Upload Failed" or "Upload Aborted".
  std::string StatusText() const;
};

// The upload cannot start (UseSQL on, no connection, no snapshot).
class EUploadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSQLUpload {
 public:
  // source: the embedded database; destination: the server's, open.
  TSQLUpload(TDatabase& source, TDatabase& destination);

  // The tables to upload, as the source names them; all tables when empty.
  std::vector<std::string> Tables;
  TUploadEvents Events;

  // Snapshot, then each table, then the revision table (also after a failed
  // or cancelled loop). Raises EUploadRefused when the snapshot cannot be
  // made; table errors are counted in the result.
  TUploadResult Run();

  // The primary key goes into the create statement: always on Oracle, on
  // MS-SQL for every table but Log and LogChg (their key is added after the
  // rows).
  static bool KeyWithTable(const std::string& tableName);
  // "DROP TABLE <name>" and the create statement of the revision table for
  // the program's server kind.
  static std::string RevisionTableName();
  static std::string RevisionTableText();
  // The statement each row of a table is inserted with, after the creator's
  // CreateTable: every column by its server name, each value bound.
  static std::string InsertText(const TTableCreate& creator, const std::string& tableName);

 private:
  // False when the run must stop after this table.
  bool UploadTable(TDatabase& snapshot, const std::string& tableName, TUploadResult& result);

  TDatabase& FSource;
  TDatabase& FDestination;
};

// The whole run with its settings: refused (EUploadRefused) while [Settings]
// UseSQL is on, since the upload would overwrite the live data; [Settings]
// SQLLoaded := 0 before the first table and 1 only after a completed run,
// written together with the mark of the copy the run read (WriteUploadMark),
// so that work done in the Standard database afterwards is noticed before
// the SQL database is made active. A
// settings write that fails raises EIniMemoError (before the start: nothing
// uploaded).
TUploadResult UploadSQLDatabase(TIniMemo& settings, TSQLUpload& upload);
