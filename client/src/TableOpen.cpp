/*
 * Opens data sets and decides what happens when that fails. OpenPeople prepares the people table,
 * including a database upgrade if one is due, and goes through OpenTable, which sets the database,
 * opens, adjusts the fields and sorts engine errors into a retry, a repair offer, a message or a
 * rethrow. Two flags last for the whole run: whether the lock retry is spent and whether the
 * program is ending. A caller of OpenTable must expect both a false result and an exception.
 */
#include "client/TableOpen.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/DatabaseUpgrade.h"
#include "client/IdxUtl.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

// When set, this replaces the normal quit of the application instead of running beside it.
std::function<void()> TerminateApplicationHook;
std::function<void(const std::string&)> OpenTableStatusHook;

namespace {

// Set after the first database error of the run: the lock retry is used once.
bool LockRetryUsed = false;
bool Terminated = false;

// A missing application object counts as ending too, so OpenTable shows no message box then.
bool ProgramEnding() { return Terminated || QCoreApplication::closingDown() || !QCoreApplication::instance(); }

// Both ends belong to the range: 11270 is a lock code, 11271 is not.
bool IsNetworkLockCode(int code) { return code >= 11265 && code <= 11270; }

// Upper-case digits without a prefix, so 11265 is traced as 2C01.
std::string Hex(int code) { return QString::number(code, 16).toUpper().toStdString(); }

// Cuts at the first dot, so "a.b.db" gives "a". A name without a dot is kept whole.
std::string WithoutExtension(const std::string& name) { return name.substr(0, name.find('.')); }

// An open that failed half-way (its first rows unreadable) leaves the
// dataset closed.
void CloseAfterFailure(TDataSet& dataSet) {
  // An error from Close is dropped, because the error that made the open fail is still being
  // handled and is the one to report.
  try {
    if (dataSet.Active()) dataSet.Close();
  } catch (...) {
  }
}

}   // namespace

void TerminateApplication() {
  // Set before the hook or the quit, so errors raised while the program winds down find it ending.
  Terminated = true;
  if (TerminateApplicationHook) {
    TerminateApplicationHook();
    return;
  }
  // The quit is queued and takes effect in the event loop, so this call returns and the caller
  // must still leave its own work.
  if (auto* application = QCoreApplication::instance())
    QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool ApplicationTerminated() { return Terminated; }

void ResetTableOpenState() {
  LockRetryUsed = false;
  Terminated = false;
}

void ShowDatabaseHeld() {
  std::vector<std::string> folders;
  if (!UseSQLDatabase && DefaultSession)
    for (const std::string& name : {MainDatabaseName, LookupDatabaseName})
      if (TDatabase* database = name.empty() ? nullptr : DefaultSession->FindDatabase(name))
        folders.push_back(database->Directory());
  // With no database found in the session, the configured folder is searched instead. For an SQL
  // database the list stays empty.
  if (!UseSQLDatabase && folders.empty() && !DatabaseDir.empty()) folders.push_back(DatabaseDir);
  const std::string text = DatabaseHeldText(ReadDatabaseHolders(folders));
  WriteTrace("Database Held", text);
  ShowMsgBox(DatabaseHeldCaption, text, mtInformation, 0, mbOK);
}

void OfferIndexRepair(const std::string& tableName, const std::string& message) {
  const std::string text = "Table indexes are out of date:: \r\n" + (tableName.empty() ? message : tableName);
  WriteTrace("Index Database Error", text);
  if (ShowMsgBox("Cannot Open Database", text + "\r\n\r\nWould you like to repair the errors?", mtError, 0,
                 mbYes | mbNo) == mrYes) {
    if (!StartDatabaseUtility(2, "/Repair")) WriteTrace("Index Database Error", "The database utility did not start.");
  }
  // The program ends after either answer, even when the utility didn't start.
  TerminateApplication();
}

// True also means that there was nothing to check: the data set isn't a TTable, or its database is
// SQL based. False comes only after the repair was offered and the program was told to end.
bool CheckTableIndexes(TDataSet& dataSet) {
  auto* table = dynamic_cast<TTable*>(&dataSet);
  if (!table) return true;
  if (UseSQLDatabase || (table->Database() && table->Database()->IsSQLBased())) return true;
  if (TableIndexesSound(*table)) return true;
  OfferIndexRepair(table->TableName(), "");
  return false;
}

// The loop repeats at most once, for a lock error while the retry is unused. False can follow a
// corrupt table whose repair was offered; other failed opens throw.
bool OpenTable(TDataSet& dataSet) {
  for (;;) {
    if (dataSet.Active()) return true;
    auto* table = dynamic_cast<TTable*>(&dataSet);
    std::string names;
    if (table) {
      if (UseSQLDatabase && ServerKind == skOracle) table->SetTableName(UpperCase(table->TableName()));
      // A database the table already has is kept; the main one is just the default.
      if (!table->Database() && DefaultSession) {
        if (auto* database = DefaultSession->FindDatabase(MainDatabaseName)) table->SetDatabase(database);
      }
      names = (table->Database() ? table->Database()->DatabaseName() : MainDatabaseName) + "->" + table->TableName();
    }
    WriteTrace("Open Start", names);
    try {
      // The engine makes the fields afresh from the table's definitions at
      // every open.
      if (table && OpenTableStatusHook) OpenTableStatusHook("Opening " + WithoutExtension(table->TableName()));
      dataSet.Open();
      // These two must follow each successful open, because changes made to the earlier fields are
      // gone.
      ClearRequiredFlags(dataSet);
      ApplyFieldLabels(dataSet);
    } catch (const EDBEngineError& error) {
      // This must come before a retry: a data set left active would pass the test at the top of
      // the loop and be returned as open with its rows unreadable.
      CloseAfterFailure(dataSet);
      const int code = error.ErrorCode();
      // Read before the flag is set on the next line; the other way round, no retry could ever
      // happen.
      const bool retry = IsNetworkLockCode(code) && !LockRetryUsed;
      LockRetryUsed = true;
      if (code == DBIERR_CORRUPT && !CheckTableIndexes(dataSet)) return false;   // the repair was offered
      if (retry) {
        WriteTrace("Database Error", names + " " + error.what());
        continue;
      }
      if (!ProgramEnding()) {
        WriteTrace("Database Error", Hex(code) + " " + names + " " + error.what());
        // This case has its own message, so the general box is skipped and a distinct exception
        // type tells callers apart from other failures.
        if (IsDatabaseHeldError(error)) {
          ShowDatabaseHeld();
          throw EDatabaseHeldTold(error);
        }
        // A missing or unloadable SQL client is traced and rethrown without a box here.
        if (code != DBIERR_NOSQLCLIENT && code != DBIERR_SQLCLIENTLOAD)
          ShowMsgBox("Cannot Open Database", std::string("Cannot open Table.\r\r") + error.what(), mtError, 0, mbOK);
      }
      throw;
    } catch (const std::exception& error) {
      CloseAfterFailure(dataSet);
      WriteTrace("Cannot Open Database", names + " " + error.what());
      throw;
    }
    WriteTrace("Open Done", names);
    return dataSet.Active();
  }
}

bool OpenPeople() {
  TTable* people = ClientHost().People();
  if (!people) return false;
  if (people->Active()) return true;
  TDatabase* database = ClientHost().MainDatabase();
  // The log gets its database before the upgrade check, which is handed the log. An open log is
  // left alone.
  if (TFilterTable* log = ClientHost().TabLog(); log && database && !log->Active()) log->SetDatabase(database);
  if (DatabaseLevel < CurrentDatabaseLevel) {
    const int result = CheckDatabaseUpgrade(ClientHost().TabLog(), nullptr, *people);
    if (result == 1) {
      TerminateApplication();
      return false;
    }
    // The table is closed so that another database can be assigned to it below.
    people->Close();
    if (DatabaseLevel > 0) {
      // The upgrade leaves one database: the host's main database again.
      database = ClientHost().MainDatabase();
      if (database) {
        people->SetDatabase(database);
        if (TFilterTable* log = ClientHost().TabLog(); log && !log->Active()) log->SetDatabase(database);
        if (TVeskLookupCache* cache = ClientHost().LookupCache()) cache->SetDatabase(database);
      }
      if (!SystemIniFile.empty()) {
        // Clearing these sections is optional: a failure is ignored and the open goes on.
        try {
          TIniMemo settings(SystemIniFile);
          settings.EraseSection("Log");
          settings.EraseSection("Lookups");
        } catch (...) {
        }
      }
    }
  }
  if (!people->Database() && database) people->SetDatabase(database);
  if (!OpenTable(*people)) return false;
  // The range is set on the open table, so it comes after OpenTable has succeeded.
  SetActiveRange(*people);
  return people->Active();
}
