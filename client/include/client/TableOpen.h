// Opening the client's tables in the main database, with its trace and error
// reporting, the one retry after a lock error and the repair offer for a
// table whose indexes are damaged; opening People.
#pragma once

#include "engine/Types.h"

#include <functional>
#include <string>

class TDataSet;
class TTable;

// Opens a dataset in the program's main database: true when it is open
// afterwards, false when opening failed and the failure was already dealt
// with (damaged indexes: the repair was offered and the program told to
// end). A table without a database gets the main database; on Oracle the
// table name is upper-cased. After the open every field's required flag is
// cleared and the fields get their labels. Traces "Open Start" and "Open Done".
//
// Errors: a damaged file (12034) runs the integrity check of the table and
// its indexes; when it finds damage, OfferIndexRepair. The first lock error
// of the run (the network and lock-file codes 11265 to 11270) is traced
// ("Database Error") and the open tried once more; no file is deleted (our
// engine keeps no lock files, and SQLite's own files beside the database
// must never go). Any other database error (and a second
// lock error, or damage the check does not confirm) is traced ("Database
// Error" with the code in hexadecimal); a table another program holds is
// told by ShowDatabaseHeld and raised as EDatabaseHeldTold, any other error
// shown as "Cannot Open Database" /
// "Cannot open Table.\r\r" and the message (not while the program is
// ending, nor for the missing SQL client codes 15879 and 15880), then raised
// again; other errors are traced ("Cannot Open Database") and raised again.
bool OpenTable(TDataSet& dataSet);

// Opens the session's People table: false when there is none, true when it
// is open (already, or after OpenTable). Below database level 2 the upgrade
// runs first (CheckDatabaseUpgrade); when it was needed and not done the
// program is told to end (false). After an upgrade the old sections [Log]
// and [Lookups] of the shared settings file are erased (failures ignored).
// People shows its active rows only (SetActiveRange).
bool OpenPeople();

// The repair offer for a table whose indexes are damaged: traces "Index
// Database Error", asks "Cannot Open Database" / "Table indexes are out of
// date:: \r\n" + the table name (the message when no name is given) +
// "\r\n\r\nWould you like to repair the errors?"; Yes starts the database
// utility on page 2 with "/Repair". The program is told to end whatever the
// answer.
void OfferIndexRepair(const std::string& tableName, const std::string& message);

// True when the dataset's indexes are sound (always on an SQL server, and
// for a dataset that is no table); false after offering the repair.
bool CheckTableIndexes(TDataSet& dataSet);

// A database another program holds (IsDatabaseHeldError of data/DBIutils.h:
// the maintenance utility's run, or a writer past the busy time-out): the
// message box "Database Being Maintained" with the words every program uses
// (DatabaseHeldText), naming the holders of the session's databases as the
// registry tells them.
void ShowDatabaseHeld();

// The engine's error of a held table that OpenTable has told already: raised
// in its place, so the exception policy does not tell it again.
class EDatabaseHeldTold : public EDBEngineError {
 public:
  explicit EDatabaseHeldTold(const EDBEngineError& error) : EDBEngineError(error) {}
};

// ---- the program's end ----
// Tells the program to end: from now on ApplicationTerminated() is true and
// failing opens show no message. Runs TerminateApplicationHook when set,
// otherwise asks the application's event loop to quit (queued, so a call
// before the loop runs ends it as soon as it starts).
void TerminateApplication();
bool ApplicationTerminated();
extern std::function<void()> TerminateApplicationHook;

// Shown while a table opens: "Opening " + the table name without extension
// (the splash window's status line sets it; empty: nothing shown).
extern std::function<void(const std::string&)> OpenTableStatusHook;

// Forgets that the lock retry was used and that the program was told to end
// (a new session in the same process, and tests).
void ResetTableOpenState();
