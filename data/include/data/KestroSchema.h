// The stored layout of the Kestro database: every table's fields with their
// types and sizes, in field order, its primary key and its named indexes; the
// database level this layout stands for; the install step that creates a new
// database folder; and the read-out of what a database folder holds.
//
// This module is the one place that fixes column types and sizes. The install
// step and the database upgrade both take their definitions from here. Names
// come from the data dictionary in their server form.
#pragma once

#include "engine/Database.h"
#include "engine/Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The level of the current layout: one database for every table, 60-character
// titles, the custom fields of Log, the target date, the closed marker, the
// shared Lookups and RevTable tables and the People settings memo (level 2),
// and the web's saved forms on every kind of database (level 3). A database
// below it is offered the upgrade, which makes what it lacks.
inline constexpr int CurrentDatabaseLevel = 3;

// The shared settings file of the server folder, and where it keeps the level.
inline constexpr const char* SystemSettingsFileName = "KestroSys.ini";
inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* DatabaseLevelKey = "DatabaseLevel";
// How safely commits reach the disk: "NORMAL" (the default: a program that
// crashes loses nothing committed, a power cut may lose the last commits) or
// "FULL" (a power cut loses nothing committed either; each commit waits for
// the disk).
inline constexpr const char* SynchronousKey = "Synchronous";

// Where the settings file says the database lies ([Settings] DatabasePath,
// resolved against the server folder: the install puts it in the server
// folder itself), the help-file key the install leaves empty (no help file
// ships), and the shared tab settings file it writes beside them.
inline constexpr const char* DatabasePathSetting = "DatabasePath";
inline constexpr const char* InstalledDatabasePath = ".";
inline constexpr const char* HelpFileSetting = "HelpFile";
inline constexpr const char* DefaultTabFileName = "Default.pkp";
// The read-me page the install writes into the server folder; the client's
// Read Me window shows it.
inline constexpr const char* ReadMePageFileName = "ReadMe.HTM";
// The table template in the server folder: the HTML page of a summary table
// that crosstabs, the rules and the lookup tables are shown, mailed and
// saved as HTML through.
inline constexpr const char* TableTemplateFileName = "Table.htm";
// The folder of the print templates below the server folder.
inline constexpr const char* PrintTemplateFolder = "Template/Print";

// The templates the install writes and the programs read by default, by
// file name: Default.htm, Default.txt and Default.rtf (the print, mail,
// notification and save templates of the work requests, their main section
// named after the site's work-request table) for the print template folder,
// and Table.htm for the server folder. The programs use the same text where
// an older server folder lacks the file. Empty for any other name.
std::string InstalledTemplateText(const std::string& fileName);

// The columns a work-request list shows until a user chooses others, in
// order, as the install writes them into the settings file's section
// "Log:DefaultColumns" (the work-request table's name + ":DefaultColumns"):
// id, title, status, priority, owner, customer, product, open date, next
// action and target.
std::vector<std::string> InstalledDefaultColumns();

// The login id of the administrator the install step creates, and its group.
inline constexpr const char* AdminLoginId = "ADMIN";
inline constexpr const char* AdminGroupName = "System";

// A failure of the install step or of reading a database folder; the message
// names the folder or file concerned.
class ESchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The layout uses the server form of every name: converts the data dictionary
// unless start-up (or an earlier call) already did. Every routine of this
// module and of the demo data calls it first.
void EnsureDataDictionary();

// One table's stored layout.
struct TTableSchema {
  std::string TableName;
  TFieldDefs Fields;    // in field order, FieldNo set
  TIndexDefs Indexes;   // the primary index (empty name) first
};

// The 23 tables of the layout: the 20 database tables in their dictionary
// order, then the shared lookup table, the web's saved forms and the mail
// outbox.
std::vector<std::string> SchemaTableNames();
bool HasTableSchema(const std::string& tableName);   // case-insensitive
// Raises ESchemaError for a name that is no table of the layout.
TTableSchema TableSchema(const std::string& tableName);

// The key field (first field) of a fixed lookup table or People; empty for
// any other table.
std::string LookupKeyField(const std::string& tableName);

// Creates every table of the layout with its indexes in an open database, in
// one transaction. Fails with the engine's DBIERR_TABLEEXISTS when one exists.
void CreateDatabaseTables(TDatabase& database);
// Creates one table of the layout with its indexes where it is missing, on
// the embedded database or on an SQL server (its create statements, by
// TTableCreate, in the server's dialect); false when it was there already.
bool CreateLayoutTable(TDatabase& database, const std::string& tableName);

// Creates a new database in the folder (made when missing): every table and
// index, the ADMIN person of the System group with the given password hash
// (none when empty), the shared settings file holding the database level,
// DatabasePath, an empty HelpFile, the default columns and a new random site
// secret ([Security] SiteSecret, NewSiteSecret in data/Crypt.h) that keys
// ADMIN's rights check value, the shared tab
// settings Default.pkp (tabs over the record sets and one filtered view),
// the read-me page ReadMe.HTM, the table template Table.htm and the print
// templates of Template/Print (InstalledTemplateText; a Default.pkp, read-me
// page or template the folder holds already is kept). A folder that already holds
// a database or a shared settings file is refused with ESchemaError and left
// as it was; any other failure leaves the folder as it was found as well.
// Once the install is done its secret is the one in use (SiteSecret), so a
// program that installs a site goes on to work on it.
void InstallDatabase(const std::string& folder, const std::string& adminPasswordHash);
// The same with ADMIN's mail address (People's E-mail; empty: none), which
// must be a mail address. The settings file sets SMTP for both mail kinds.
void InstallDatabase(const std::string& folder, const std::string& adminPasswordHash, const std::string& adminEmail);
// The same without a password for ADMIN.
void InstallDatabase(const std::string& folder);

// Stores a password hash (HashPassword, data/Crypt.h) in the People row of
// the login id (found without regard to case); an empty hash clears it.
// False, nothing written, when there is no such row.
bool SetPersonPasswordHash(TDatabase& database, const std::string& loginId, const std::string& passwordHash);
// The stored password hash of the login id; empty when none or no such row.
std::string PersonPasswordHash(TDatabase& database, const std::string& loginId);

// Whether the folder holds a database file.
bool DatabaseExists(const std::string& folder);

// What a database folder holds, for the info command.
struct TTableInfo {
  std::string TableName;
  int64_t RowCount = 0;
};
struct TDatabaseInfo {
  std::string Folder;
  std::string FileName;             // the embedded database's file, or the SQL server's words
  int DatabaseLevel = -1;           // -1 when the settings file has none
  std::vector<TTableInfo> Tables;   // catalog order
};

// Reads the table list with row counts of the database the folder uses
// (OpenFolderDatabase), the embedded one opened read-only: the file is not
// changed. A missing folder, a folder without a database or a file that is no
// Kestro database raise ESchemaError naming it.
TDatabaseInfo ReadDatabaseInfo(const std::string& folder);

// Loads the security settings of the folder's shared settings file
// (LoadSecuritySettings, data/Crypt.h): a program that works on a database
// folder without the start-up paths calls it before it reads or writes a
// rights check value. Without the file, or keys in it, the built-in values.
void LoadSiteSecurity(const std::string& folder);

// The commit safety the folder's shared settings file asks for (smNormal when
// it names none).
TSyncMode ReadSyncMode(const std::string& folder);

// Opens the database of the folder in the session, with the commit safety of
// its shared settings file.
TDatabase& OpenKestroDatabase(TSession& session, const std::string& alias, const std::string& folder,
                              bool readOnly = false);

// Whether the folder's shared settings file makes its programs use the SQL
// server's database ([Settings] UseSQL).
bool FolderUsesSQL(const std::string& folder);
// Opens the database the folder's programs use: with [Settings] UseSQL the
// SQL server's of the folder's connection settings (the program's server
// kind and, on ORACLE, the dictionary's Oracle forms set as a program's start
// sets them), else the embedded one (OpenKestroDatabase). Settings that
// cannot make a connection, or a server that cannot be reached, raise
// ESchemaError saying so and naming the folder, never the password.
TDatabase& OpenFolderDatabase(TSession& session, const std::string& alias, const std::string& folder,
                              bool readOnly = false);

// The database level recorded in the folder's shared settings file; -1 when
// the file or the key is missing or not a number.
int ReadDatabaseLevel(const std::string& folder);
