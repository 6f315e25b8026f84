// The data dictionary: one text variable for every table, field and index
// name, the lists derived from them, and the conversion of each name from its
// Paradox form (_OWNER) to the server form the database carries (OWNER_).
//
// No code spells a table, field or index name as a literal: it reads the
// variable, so that the conversion at start-up reaches every user.
//
// Threads: InitDataDictionary, PrepareOracleNames and the site renames run at
// start-up on one thread, before any other thread starts; afterwards the
// variables and lists are read-only, except LayoutFields and LayoutColumns
// (loaded again by LoadLayoutColumns and read through the routines of
// data/Bookkeeping.h, under their lock, wherever several threads use them;
// the desktop's layout editor sets them on its one thread) and the
// record-set lists, which
// live behind RecordSetLock and are reached through the accessors below.
//
// The variables and lists are built during static initialisation of this
// unit; no code may read them from another file's static initialiser.
#pragma once

#include "data/KestroDBNames.h"
#include "data/MailInfo.h"
#include "data/StringList.h"

#include <memory>
#include <shared_mutex>
#include <string>

class TDataSet;
class TQuery;
class TTable;

// The name variables (tblLog, fldOwner, idxAll, the custom prefixes, ...), each
// a global text holding its Paradox form until InitDataDictionary runs.
#define KESTRO_DECLARE_NAME(variable, initial, converted) extern std::string variable;
KESTRO_DICTIONARY_NAMES(KESTRO_DECLARE_NAME)
#undef KESTRO_DECLARE_NAME

// While set, start-up converts the dictionary and the name hooks convert.
inline constexpr bool ConvertFieldNames = true;

// The database (alias) name every dataset is given; set by start-up.
extern std::string MainDatabaseName;
// The database of the older layout's lookup tables ("Lookups"); empty on SQL
// servers; set by start-up.
extern std::string LookupDatabaseName;
// True when the database is on an SQL server; set by start-up.
extern bool UseSQLDatabase;

// The mail settings, owned by this unit.
extern std::unique_ptr<TVeskMailInfo> MailInfo;

// Reserved names and the names that stand in for them: Default, Update,
// E-Mail, Perm.
extern TStringList ReservedNameMap;

// Derived lists, filled at load from the unconverted table names.
extern TStringList DatabaseTables;    // the 20 tables of the database (not Lookups)
extern TStringList LookupTables;      // the 9 fixed lookup tables
extern TStringList UserTables;        // Table1 .. Table10
extern TStringList AllLookupTables;   // LookupTables and UserTables, sorted

// Derived lists and texts, filled by InitDataDictionary.
extern TStringList LayoutFields;        // lower-cased fields on the work-request form
extern TStringList LayoutColumns;       // four lines of ";"-separated field names
extern TStringList LayoutChoices;       // lower-cased fields that may be placed on the form
extern TStringList PairedFields;        // Est_Effort_=Act_Effort_ and back
extern TStringList UserNameFields;      // Log fields that take login ids from People
extern TStringList CheckBoxFields;      // Marker1_ .. Marker8_ and Approved_
extern std::string LayoutChoicesText;   // default layout fields and custom fields, one a line
extern std::string DefaultLayoutColumns;
extern std::string FixedLookupFields;   // owner_;co_owner_;...;priority_

// The record-set lists: the index of each record set, the five choices and
// their descriptions. Rebuilt while web threads read them, so always reached
// under RecordSetLock through these accessors (which take the lock: never call
// them while holding it).
extern std::shared_mutex RecordSetLock;
TStringList RecordSetIndexes();
TStringList RecordSetNames();
TStringList RecordSetHints();
// Names and hints read together, so they always match.
void GetRecordSets(TStringList& names, TStringList& hints);
// Replaces names and hints in one step.
void SetRecordSets(const TStringList& names, const TStringList& hints);
void SetRecordSetIndexes(const TStringList& indexes);

// Name conversion.
std::string ToSQLName(const std::string& name);
void MakeSQLName(std::string& name);
void MapName(std::string& name);
void MapIndexName(const std::string& tableName, std::string& indexName);
void MapNameList(TStringList& list);
void MapListNames(TStringList& list, const std::string& separator);
void MapNameValueList(TStringList& list);

// Gives the table (or query) the program's main database from DefaultSession;
// raises when there is no session.
void AssignDatabaseName(TTable& table);
void AssignDatabaseName(TQuery& query);

// Start-up (single-threaded, see above).
void InitDataDictionary();
void PrepareOracleNames();
void RegisterTypeOverrides();
std::string NumberedNames(const std::string& prefix, const std::string& separator, const std::string& suffix,
                          int count);
// Builds the lists the unit fills at load; does nothing once they are built.
void InitDictionaryLists();
// For tests: every variable, list and override back to its state at load.
void ResetDataDictionary();

// Tables and indexes.
void DefineLogIndexes(TTable& table);
void SelectPrimaryIndex(TTable& table, bool primaryKey);
void SelectAllIndex(TTable& table);
bool IsAllIndexSelected(const TTable& table);
bool IsPeopleTable(const TDataSet& dataSet);
bool IsLogTable(const TDataSet& dataSet);
