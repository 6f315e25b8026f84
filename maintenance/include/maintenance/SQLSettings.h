// The utility's form of the SQL connection settings: the shared reader
// (data/SQLConnect.h) plus the engine database name of the connection
// ([MSSQL] or [ORACLE] DatabaseName) and the writer of the keys, used by the
// SQL Setup page. Also the choice of the active database ([Settings] UseSQL),
// refused while other users are connected.
//
// Keys written by WriteSettings: [Settings] Driver ("MSSQL" or "ORACLE") and
// DriverType (0 or 1); in the driver's section DatabaseName, ServerName,
// UserName, HostName, Password (enciphered, hexadecimal) and, when set, the
// ODBC keys OdbcDriver and Database that the shared reader also reads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TDatabase;
class TIniMemo;
class TSession;

// The engine database name the Connect button gives the server's database.
inline constexpr const char* SQLConnectDatabaseName = "Pelmora_Kestro_SQL_";

class TAdmSQLConnect {
 public:
  TAdmSQLConnect();   // DatabaseName "Pelmora_Kestro_"

  int Kind = 0;               // 0 MS-SQL, 1 Oracle
  std::string DatabaseName;   // the engine database name
  std::string HostName;
  std::string ServerName;   // MS-SQL server, or the Oracle data source
  std::string UserName;
  std::string Password;         // in clear, in memory only
  std::string OdbcDriver;       // the ODBC driver's name ("FreeTDS" / "Oracle" when empty)
  std::string ServerDatabase;   // the database on the server (optional)

  // "MSSQL" or "ORACLE" (empty for another kind).
  std::string DriverName() const;
  // Reads the keys (DatabaseName too: an absent key gives an empty name) and
  // sets the program's server kind; never raises for missing keys.
  void ReadSettings(TIniMemo& settings);
  // Writes the keys in one save; raises EIniMemoError when the file cannot be
  // written (nothing is written then).
  void WriteSettings(TIniMemo& settings) const;
  // Host or server name given, user name given (the password may be empty
  // for drivers that need none); the host only counts for MS-SQL.
  bool Complete() const;
  // The ODBC attributes of these settings (the shared reader's rules).
  std::vector<std::pair<std::string, std::string>> OdbcAttributes() const;
  // Opens the server's database in the session under DatabaseName (a database
  // of that name already open is closed first). Raises ESQLSettingsError
  // "SQL settings are not valid or not initialized." when host and server
  // name are both empty, and the engine's error (DBIERR_NOSQLCLIENT for a
  // missing driver, DBIERR_NOSUCHDB for an unreachable server) otherwise; no
  // message holds the password.
  TDatabase& Connect(TSession& session);
};

// [Settings] UseSQL and SQLLoaded.
bool ReadUseSQL(TIniMemo& settings);
bool ReadSQLLoaded(TIniMemo& settings);

// What the Standard database holds, in two numbers that only grow with its
// work: the highest change number of the change table (every save or
// deletion of a work request, its notes, relations or attachments adds a
// change record numbered above all before) and the latest revision stamp
// (every change of a lookup table stores one), in whole milliseconds. -1
// where the table is missing or empty.
struct TStandardMark {
  int64_t LastChange = -1;
  int64_t LastRevision = -1;
  bool operator==(const TStandardMark&) const = default;
};
TStandardMark ReadStandardMark(TDatabase& standard);
// [Settings] SQLLoadedChange and SQLLoadedRevision: the mark of the copy the
// last completed upload took, written with SQLLoaded 1. False when either
// key is absent (an upload that recorded none).
bool ReadUploadMark(TIniMemo& settings, TStandardMark& mark);
void WriteUploadMark(TIniMemo& writer, const TStandardMark& mark);
// Empty when the Standard database holds no work the last completed upload
// did not take (its mark is the recorded one); else why the SQL database
// may lack some of it, for the question before the SQL database is made
// active. Without a Standard database to read (null) it cannot be told, and
// the text says so.
std::string StandardChangesWarning(TIniMemo& settings, TDatabase* standard);
// The mirror before the Standard database is made active again: empty when
// the SQL database holds no work done after the last completed upload (no
// change record numbered above the upload's, no revision stamp: the upload
// left the revision table empty); else the words that say which work
// requests were changed or added there (by their change records), that
// lookup tables changed, and that this work exists only on the server. It
// cannot be told without the server or the upload's mark, and then says so.
std::string ServerChangesWarning(TIniMemo& settings, TDatabase* server);
// The question before the active database is switched: "Do you want to set
// Kestro to use the SQL database?" (or the Standard one); with a warning it
// follows: for the SQL database Yes then means to upload again first, for
// the Standard database that the server's work stays behind there.
std::string ActiveDatabaseQuestion(bool useSQL, const std::string& warning);

// Why the active database cannot be switched.
class EActiveDatabaseRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Writes [Settings] UseSQL. Refused (EActiveDatabaseRefused, nothing written)
// when other users are connected (otherUsers > 0, their text in
// connectionText), or when the SQL database is chosen before an upload has
// completed ([Settings] SQLLoaded 1), or, when the Standard database is
// given, while it holds work the last upload did not take
// (StandardChangesWarning). A failed write raises EIniMemoError.
void SetActiveDatabase(TIniMemo& settings, bool useSQL, int otherUsers, const std::string& connectionText,
                       TDatabase* standard = nullptr);
