// Services on the data dictionary that touch several tables or settings at
// once: which login ids are connected from where (tables SysInfo and Login),
// the active users, the rights check value of People, the template settings,
// the layout of the work-request form and its field pick lists, and small
// record helpers (flag header, request caption, people list, profile kind,
// visible columns).
//
// The connection rows are written with one statement each, so programs that
// log in at the same moment all count: SysInfo's connection count is raised
// by "+ 1" in the UPDATE itself, a row that is missing is inserted, and when
// another program inserted it first (key violation) the UPDATE runs again.
// Times come from the data layer's clock (ShutdownNow), but for the Login
// rows on an SQL server. The bookkeeping routines never raise: a step that
// fails is traced and the next one runs.
//
// On an SQL server no registry of ours tells which programs run, so each
// Login row there carries a heartbeat: its Conn_Time is the moment its
// program was last seen, a day serial in UTC (so no change of the local
// time, and no workstation in another time zone, ages or revives a row).
// RecordLogin writes it and enrols the row with the program's login keeper,
// a thread that renews every row the program has logged in, each
// LoginHeartbeatInterval(), on a connection of its own to the same server
// (the program's own connection belongs to its thread), until RecordLogout
// withdraws it. A row not renewed for LoginRowExpiry() belongs to a program
// that ended without logging out (killed, stopped, its machine gone) or no
// longer reaches the server: it counts for no one (LiveServerLogins) and is
// removed. A program that still runs writes its row again at its next
// renewal, should the row have gone meanwhile.
#pragma once

#include "data/Globals.h"
#include "data/StringList.h"
#include "engine/DataSet.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TIniMemo;
class TVeskLookupCache;

// The network user under which the web extension records all its users.
inline constexpr const char* WebNetUserName = "KestroWeb User";
// Section of the shared settings that holds the form layout, and its keys'
// prefix (Col0 to Col3).
inline constexpr const char* LogFormSection = "LogForm";
inline constexpr const char* TemplatesSection = "Templates";
// Field tag bit: the field is offered in no pick list.
inline constexpr int tgHiddenField = 0x8000;

// ---- Connections ----------------------------------------------------------

// A new table on the same database as the given one, opened.
std::unique_ptr<TTable> OpenTableLike(const std::string& tableName, TTable& like);

// Records that the login id (upper-cased) connected from the network user:
// logs out previousId first when it is set; SysInfo's row of the id gets
// connected 1, the previous connection time, now as the connection time and
// its count raised by one (a new row is made with the network user);
// previousId becomes the id once SysInfo is written; the Login row of
// (network user, id) gets now as its time (made when missing). On an SQL
// server that time is the row's heartbeat (UTC), and the row is enrolled
// with the program's login keeper.
void RecordLogin(TDatabase& database, const std::string& netUser, const std::string& loginId, std::string& previousId);
// The same on the database of a table (the shared view of Log).
void RecordLogin(const std::string& netUser, const std::string& loginId, std::string& previousId, TTable& table);
// On an SQL server, the Login row of a user still logged in whose program
// started anew (a web context that comes back after its host was
// restarted): written with now and enrolled with the login keeper, unless
// the keeper has it already. SysInfo is left as it is; nothing on the
// embedded database, whose registry tells which programs run.
void ResumeLogin(TDatabase& database, const std::string& netUser, const std::string& loginId);
// Nothing for an empty id; otherwise the row is withdrawn from the login
// keeper, SysInfo's row of the id (upper-cased) shows not connected and the
// Login row of (network user, id) is deleted.
void RecordLogout(TDatabase& database, const std::string& netUser, const std::string& loginId);
void RecordLogout(const std::string& netUser, const std::string& loginId, TTable& table);

// Fills the list, sorted, with "<login id>=<network user>=<connection time>"
// for each Login row whose network user has a session that uses the Log
// table now (the engine's connection registry: a program that ended or
// stopped its heartbeat no longer counts), or is the web extension's; on an
// SQL server, each row LiveServerLogins keeps, with the time its program was
// last seen (local time). On the embedded database, a user of Log without a
// Login row is listed as "???=<user>=". Sessions must carry the network user
// as their user name (TSession::SetUserName). Engine errors leave the list
// as far as it got.
void ListActiveUsers(TTable& logTable, TStringList& list);

// ---- Login heartbeat on an SQL server --------------------------------------

// How often the login keeper renews the program's Login rows (15 s unless
// set; at least 10 ms), and how long a row counts after its last renewal:
// three intervals. Set before the program's first login; the utility judges
// the rows with its own setting, so every program of a site keeps the
// default.
void SetLoginHeartbeatInterval(std::chrono::milliseconds interval);
std::chrono::milliseconds LoginHeartbeatInterval();
std::chrono::milliseconds LoginRowExpiry();
// A stamp this far ahead of the reader's clock is no heartbeat of this
// version (an older one wrote local times): such a row counts for no one.
inline constexpr std::chrono::minutes LoginClockTolerance{5};
// The time now as the Login rows of a server hold it: a day serial in UTC.
TDateTime LoginStampNow();
// One renewal of every Login row the program has enrolled, now, on the
// calling thread (what the keeper's thread does on its timer); a removed
// row is written again. Never raises: a server that cannot be reached is
// traced and tried again at the next renewal.
void RenewLoginRows();
// The Login rows the program has enrolled, "<network user>=<login id>".
std::vector<std::string> EnrolledLogins();

// One Login row of a server whose program was seen within LoginRowExpiry.
struct TServerLogin {
  std::string NetUser;
  std::string LoginID;   // as stored
  TDateTime Seen = 0;    // the last renewal, UTC
};
// The Login rows of the server's database that count, in stored order; the
// others (not renewed within LoginRowExpiry, without a stamp, or a stamp
// more than LoginClockTolerance ahead) are deleted. Raises when Login
// cannot be read; a row that cannot be deleted is traced and left (it
// counts for no one anyway).
std::vector<TServerLogin> LiveServerLogins(TDatabase& server);

// ---- Rights check value ---------------------------------------------------

// At the People row's current record (in edit or insert state): an active
// row whose group is not Guest gets the check value of "<login id>|<group>"
// in its access field; any other row has it cleared. Nothing without the field.
void StampUserAccess(TDataSet& people);
// Whether the current People row's group is genuine: true for the row
// "Admin" (any case), for the Guest group, for an inactive row and without
// the access field; otherwise whether the stored check value matches. A
// person whose row fails is treated as a Guest.
bool VerifyUserAccess(const TDataSet& people);

// ---- Templates ------------------------------------------------------------

// Fills the record from [Templates], each key with its default.
void ReadTemplateInfo(TIniMemo& settings, TemplateInfoType& info);

// ---- Form layout (LayoutColumns and LayoutFields, KestroDB.h) --------------

// Reads [LogForm]: with exactly four entry lines, each holding "=", the
// values become LayoutColumns (in text order, keys ignored) and their fields
// LayoutFields (lower-cased); anything else leaves both as they are. Any
// thread may load them while others read them: once start-up is over they
// are read only through the routines here, which take the same lock (a
// save's checks on one thread of the web host while another builds a form).
void LoadLayoutColumns(TIniMemo& settings);
// Writes LayoutColumns as Col0 to Col3 when it holds exactly four lines.
void SaveLayoutColumns(TIniMemo& settings);
// The four columns [LogForm] holds now (the file read afresh), as
// LoadLayoutColumns reads them; false, columns untouched, when it holds no
// layout of four columns.
bool ReadStoredLayoutColumns(TIniMemo& settings, TStringList& columns);

// A layout an administrator applies, judged against the layout he saw (the
// one his dialog showed when it opened, or last applied) and the one stored
// now: a column only he changed takes his list, a column only another
// administrator changed meanwhile keeps the stored one, so both changes
// stay. A column both changed to different lists is a conflict, and so are
// the columns through which the two changes would place one field twice:
// they all take his lists when mineWins, else the stored ones. Columns are
// compared as the lower-case text the layout stores.
struct TLayoutMerge {
  TStringList Columns;          // the four columns to store
  std::vector<int> Conflicts;   // the conflicting columns (0 to 3), ascending
};
TLayoutMerge MergeLayoutColumns(const TStringList& seen, const TStringList& mine, const TStringList& stored,
                                bool mineWins);
// A copy of LayoutColumns as it stands.
TStringList CopyLayoutColumns();
bool IsLayoutField(const std::string& name);
bool IsLayoutChoice(const std::string& name);
// Whether a field may be offered: not with tgHiddenField; string to
// date-time and auto-increment when sizeLimit is negative or at least the
// field's size; memo only when sizeLimit is -2. A field that may be placed on
// the form is offered only when it is in layoutList.
bool IsListableField(const TField& field, const TStringList& layoutList, int sizeLimit);
struct TFieldLabel {
  std::string Label;
  TField* Field = nullptr;
};
// The display labels of the fields IsListableField accepts against
// LayoutFields; raises std::invalid_argument "Null List Passed to
// LoadFieldLabels" without a list.
void LoadFieldLabels(TDataSet& dataSet, std::vector<TFieldLabel>* list, int sizeLimit);
// The field, when the dataset has it, gets tgHiddenField as its tag and is hidden.
void HideField(TDataSet& dataSet, const std::string& fieldName);

// ---- Record helpers -------------------------------------------------------

// "New Work Request" while inserting, else the id, two blanks and the title.
std::string GetRecordCaption(TDataSet& table);
// Rewrites the header line "--- [<names> flagged by <user>] ---" of a flag
// memo (the field in edit state) when its first line is one: each name shown
// as the lookup list spells it (as given without a list); names the lookup
// list lacks are left out and listed in missing (", " between); the header
// stops with "..." before it would pass 255 characters. No name shown gives
// "--- [Flagged by <user>] ---". An empty user takes the fallback. The other
// lines stay as they were; work receives the memo's lines.
void UpdateFlagHeader(TField& memo, const std::string& user, const std::string& fallbackUser, std::string& missing,
                      const TStringList& names, const TStringList* lookup, TStringList& work);
// The first entry equal to the text without regard to case, or empty; with
// remove set the entry is also taken out.
std::string FindListEntry(const std::string& text, TStringList& list, bool remove);
// The active login ids of the cached People table; empty when People is not
// cached or cannot be read. Never raises.
void LoadPeopleList(TVeskLookupCache& cache, TStringList& list);
// The person's tab profile and its kind (the low four bits of the profile
// type): an empty profile or the default tab file gives kind 1. Kind 1 gives
// the profile "Default", kind 2 "Private", any other the stored path.
// Nothing without the profile field.
void GetProfileInfo(const TDataSet& people, int& kind, std::string& profile, const std::string& defaultTabFile);
// Shows the fields of the column list (defaults when it is empty; names
// converted to the server form) in its order with the first field first;
// without names, every field of a type that can be shown, whose names then
// make the list. A list of fewer than two names ends as the defaults.
void SetVisibleFields(TStringList& columns, const TStringList& defaults, TDataSet& dataSet,
                      const std::string& firstField);
// Every small-integer field holding null gets 0 (the dataset in edit or insert state).
void ZeroNullSmallints(TDataSet& dataSet);
// Adds the amount to the integer field, never going below 0.
void AddToIntField(TDataSet& dataSet, const std::string& fieldName, int amount);
