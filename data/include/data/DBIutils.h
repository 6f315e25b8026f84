// Small routines that sit next to the database engine: whether a table exists,
// record counts, who uses a table, the engine's error codes and version, the
// network user name, path handling with the server folder, and field helpers.
//
// Paths follow Linux rules: "/" separates the parts, and file names are
// case-sensitive, so no routine here ever changes the case of a path. Nothing
// here shows a message: failures raise, and the caller decides what to show.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TIniMemo;

// ---- Tables and records -------------------------------------------------

// Whether the database of that name in the session holds the table (names
// compared without regard to case). Raises DBIERR_NOSUCHDB when the session
// has no such database.
bool TableExists(TSession& session, const std::string& databaseName, const std::string& tableName);

// The dataset is in edit or insert state; false for none.
bool IsEditing(const TDataSet* dataSet);
// The field's text, empty for a null or for no field.
std::string FieldText(const TField* field);
// The text of the dataset's field of that name, empty for a null or when the
// dataset has no such field.
std::string FieldText(const TDataSet& dataSet, const std::string& name);
// The whole number of the dataset's field of that name; 0 for a null, for a
// value that is no number or when the dataset has no such field.
int64_t FieldInteger(const TDataSet& dataSet, const std::string& name);
// Integer and small-integer fields hold record ids.
bool IsIDType(TFieldType type);

// Field types a view can show as a column and export: string, small
// integer, integer, word, Boolean, float, currency, BCD, date, time,
// date-time and auto-increment.
bool IsDisplayableType(TFieldType type);

// Lets a dataset class answer CountRecords with a count of its own (the
// filtered table answers with its record number count). Returns true when it
// answered, with the count in count.
using TCountRecordsHook = std::function<bool(TDataSet& dataSet, int& count)>;
extern TCountRecordsHook CountRecordsHook;

// The number of records: what CountRecordsHook answers when it takes the
// dataset; a table's record count (the table must be open); for a query given
// a value (not null, not empty text), the count of the table's rows whose
// field holds the value, and the query is left open on that count; 0 for
// anything else.
// The query is built safely: the table and field names must name a table of
// the query's database and a field of that table (DBIERR_NOSUCHTABLE,
// DBIERR_NOSUCHFIELD otherwise), they are written quoted in their stored
// spelling, and the value is converted to the field's type (DBIERR_FORMATERR
// when it does not fit) and bound as a parameter, never written into the SQL
// text. Bad names or values raise before the query is touched. Engine errors
// propagate.
int CountRecords(TDataSet& dataSet, const std::string& tableName, const std::string& fieldName, const TValue& value);

// One user of a table and how many of its sessions use it.
struct TLockHolder {
  std::string UserName;   // upper-cased
  int Count = 0;
  bool operator==(const TLockHolder&) const = default;
};

// The users of a table, from the database's connection registry: each user
// name once, upper-cased, with the number of its sessions that have the table
// open, in the order the registry first lists them. Without allUsers only this
// session's own use is listed. The registry records table uses (shared or
// exclusive) and nothing else: editing is optimistic and takes no record
// locks, so there is no narrower kind of lock to ask for.
// The registry is read as it is now, so the table itself needs no refresh;
// the table form needs the table's database. Engine errors propagate.
std::vector<TLockHolder> ListLockHolders(TTable& table, bool allUsers = true);
std::vector<TLockHolder> ListLockHolders(TDatabase& database, const std::string& tableName, bool allUsers = true);

// A database another program holds: who holds it, as the registry tells
// them (names upper-cased, as the maintenance utility shows them), each with
// the program he holds it with, in words (ProgramWords; empty when the
// registry does not say): one entry per name and program. Exclusive: they
// hold tables for themselves (the utility's run); otherwise they are the
// other programs that use a table at all.
struct TDatabaseHolders {
  std::vector<std::string> Names;
  std::vector<std::string> Programs;   // one for each of Names
  bool Exclusive = false;
};

// A program as people call it, from the name the registry keeps for it (its
// executable's file name): "the maintenance utility", "the intake", "the
// desktop client", "the web host", ...; a program of another name is called
// by that name; empty for none.
std::string ProgramWords(const std::string& program);

// Whether the error says that another program holds what was asked for: a
// table in use or opened exclusively (DBIERR_LOCKED) or the database busy
// (DBIERR_BUSY).
bool IsDatabaseHeldError(const std::exception& error);

// Reads the holders of the databases in the folders through a session of its
// own that opens no table: the sessions that hold any table for exclusive use
// (of any program), else the sessions of other programs that use one. Empty
// when the registry cannot be read (the reason is traced).
TDatabaseHolders ReadDatabaseHolders(const std::vector<std::string>& folders);

// What every program says of a held database: "The database is being
// maintained. Try again in a minute." and, when the holders are known,
// " It is held by HOLDERS." (exclusive) or " It is in use by HOLDERS.",
// each holder its name followed by its program in brackets when known:
// "ROOT (the maintenance utility)".
std::string DatabaseHeldText(const TDatabaseHolders& holders);
inline constexpr const char* DatabaseHeldCaption = "Database Being Maintained";

// The engine error codes that told of broken network control files:
// 12033, 8456, 8457 and 8715. Our engine's DBIERR_LOCKED and DBIERR_BUSY are
// not among them: they report a real use of the table or database by another
// program, which no clean-up cures and which callers report as such.
bool IsLockError(int errorCode);

// ---- Network control files ----------------------------------------------

// The two file names the old desktop engine kept in its network control
// folder. Our engine keeps no such files; these are the only names the two
// routines below ever delete.
inline constexpr const char* ParadoxNetFileNames[] = {"pdoxusrs.net", "pdoxusrs.lck"};

// Deletes a stale control file left in NetworkControlDir (Globals.h) by an
// older installation. Only a regular file whose name is one of
// ParadoxNetFileNames, given alone or below a relative sub-folder
// ("Database/pdoxusrs.lck"), is deleted; anything else, SQLite's own files
// (Kestro.db, its -wal, -shm and -journal files) and the registry file
// KestroUsers.db above all, is left alone. Nothing happens while
// NetworkControlDir is empty. Never raises.
void DeleteNetFile(const std::string& fileName);
// DeleteNetFile of both ParadoxNetFileNames.
void DeleteParadoxNetFiles();

// ---- Engine -------------------------------------------------------------

// The engine's version as two 16-bit numbers, from SQLite's version text
// "major.minor.release": the version is major * 1000 + minor and the interface
// level the release (SQLite 3.45.1 gives 3045 and 1). Set at start-up, on
// one thread.
uint16_t EngineVersion();
uint16_t EngineInterfaceLevel();
bool EngineVersionKnown();
// Stores the two numbers as if read (tests, and programs that know them).
void SetEngineVersion(uint16_t version, uint16_t interfaceLevel);

// Reads the version through an open database ("SELECT sqlite_version()").
void ReadEngineVersion(TDatabase& database);
// The same without a database at hand (start-up asks before it opens one):
// through a scratch database in a folder of its own below the private
// temporary folder, removed again afterwards. Raises when it cannot be made.
void ReadEngineVersion();
// Reads the version first when it is not known. True when the version is
// below 500, or is 500 with an interface level below 500.
bool IsOldDatabaseEngine();

// The old engine needed a setting in its configuration file when its network
// control folder was local. Our engine has no configuration file: this does
// nothing and raises nothing; start-up may call it as before.
void EnsureLocalShare(bool usingSQL);

// The login name of the user running the program, upper-cased; empty when the
// system knows none.
std::string GetNetUserName();

// ---- Paths --------------------------------------------------------------

// The path trimmed of blanks and tabs at both ends, with "/" appended unless
// it is empty or ends with one.
void AppendSlash(std::string& path);
// The path without one trailing "/"; the root "/" stays as it is.
std::string RemoveSlash(const std::string& path);
// The names callers know these by.
inline void AppendBackslash(std::string& path) { AppendSlash(path); }
inline std::string RemoveBackslash(const std::string& path) { return RemoveSlash(path); }

// Whether the path lies on a network file system (nfs, nfs4, cifs, smb3,
// smbfs, fuse.sshfs and the like): the file system of the longest mount point
// that holds the path, symbolic links followed, decides. For information only:
// a local folder serves every user on one host as well. False for an empty
// path or when the mount table cannot be read.
bool IsRemotePath(const std::string& path);
// The mount table IsRemotePath reads: "/proc/mounts" unless set (tests, and
// systems that keep it elsewhere); empty goes back to the default.
void SetMountTableFile(const std::string& fileName);

// File names are case-sensitive: the path as it is, for callers that show paths.
std::string ProperCasePath(const std::string& path);
// The path made absolute (a relative one against the current folder) and
// normal ("." and ".." parts and repeated "/" taken out, without looking at
// the disk); the case is kept and symbolic links stay, and a trailing "/"
// stays when the path ends with one. Empty stays empty.
std::string ExpandUNCPath(const std::string& path);
// An absolute path made normal (ExpandUNCPath); any other path (an empty one
// too) appended to the base folder and then made normal.
std::string ResolvePath(const std::string& baseFolder, const std::string& path);

// The path of a folder or file the program cannot do without is missing.
class EPathAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Nothing when the folder (isFolder) or file exists; otherwise raises
// EPathAccessError "Initialization Error: Cannot Access directory: \n :<path>\n
// Make sure that the path is correct and your server is available.\n
// The program cannot continue." ("file" for a file).
void CheckPathExists(const std::string& path, bool isFolder);

// Settles which folder every program treats as the server folder:
// 1. serverPath becomes ExpandUNCPath of itself;
// 2. the stored path is read from the key of the section (the file read
//    afresh);
// 3. a server folder on a network file system (IsRemotePath) is written to
//    the key (unless the key holds it already), so other hosts read the same
//    name;
// 4. otherwise, unless keepLocalPath: when the stored path is an absolute
//    folder that exists, a probe file with a unique name is made in the server
//    folder; when a file of that name shows in the stored folder, both name
//    one folder and serverPath becomes the stored path. The probe is deleted
//    in every case, and no error of this step raises.
// Failures of reading or writing the settings file raise.
void ResolveServerPath(std::string& serverPath, TIniMemo& settings, const std::string& section, bool keepLocalPath,
                       const std::string& key);

// ---- Fields -------------------------------------------------------------

// The dataset's field of that name, or a calculated field added for it:
// hidden, and right-aligned unless it is a string field. Calculated fields are
// added while the dataset is closed (they then survive closing and opening);
// an open dataset that lacks the field raises DBIERR_NOTABLESUPPORT and stays
// as it was. Returns nullptr when the dataset is a closed table that stores a
// field of that name: that field is made when the table opens.
TField* EnsureField(TDataSet& dataSet, const std::string& fieldName, TFieldType fieldType, int size);

// Reads a closed table's field definitions afresh from the database; its
// field objects are made from them when it opens (the engine makes them anew at
// every open, dropping the attributes given to the old ones; calculated
// fields stay). A query's fields come from its result at open: nothing to do.
// An open dataset raises DBIERR_NOTABLESUPPORT: its fields stay while it is
// open.
void RecreateFields(TDataSet& dataSet);

// The size in bytes of the value of a memo or blob field; 0 when null. Any
// other field raises DBIERR_FORMATERR.
int64_t BlobSize(const TField& field);

// The parts before and after the first "="; a text without "=" is all value
// (the rule of SplitKeyValue, VeskUtil.h).
struct TNameValue {
  std::string Name;
  std::string Value;
};
TNameValue SplitNameValue(const std::string& text);

// Clears the required flag of every field of the dataset (data fields are
// made anew at every open, so call it after opening).
void ClearRequiredFlags(TDataSet& dataSet);

// Gives each field named in the list, when the dataset has it, the position of
// its name in the list (a position past the last field puts it last).
void OrderFields(const TStringList& list, TDataSet& dataSet);

// Limits an open lookup or people table to the rows of one inactive value
// (0 for the active rows): selects the table's all-rows index and, when the
// table has the inactive field, sets a range on it. For a user-defined lookup
// table kept in the shared table Lookups, pass the table's name in
// lookupTableName: the range then holds the value and that name. The lookup
// table cache, when it lands, passes its own table's name here.
// Raises DBIERR_NOTOPEN for a closed table and DBIERR_NOTABLESUPPORT when a
// lookup table name is given for a table other than Lookups, before anything
// changes; a table without the all-rows index raises DBIERR_NOSUCHINDEX.
void SetActiveRange(TTable& table, int inactiveValue = 0, const std::string& lookupTableName = {});
