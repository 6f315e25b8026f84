/*
 * Checks the tables of a run one after another, rebuilds the damaged ones and, when compacting,
 * re-indexes the sound ones and then runs VACUUM on their databases. DoPack first takes a hold on
 * the tables through HoldForRun, which gives none while other users are found, and keeps it as
 * long as RunPackTables works. RunPackTables passes each table to CheckTable and, if it is sound,
 * to PackTable. Progress, messages and the wish to cancel go through the reporter, and the outcome
 * is gathered in a TPackResult whose final line is worded last.
 */
#include "maintenance/Tumain.h"

#include "data/Callback.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/DBIutils.h"
#include "data/VeskUtil.h"
#include "data/Shutdown.h"
#include "engine/Database.h"
#include "maintenance/FailureWords.h"
#include "maintenance/KestroPaths.h"
#include "maintenance/RunReporter.h"

#include "SqliteFile.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The databases of the run: the main one and, at level 0, the lookups one.
std::vector<TDatabase*> RunDatabases(TSession& session) {
  std::vector<TDatabase*> result;
  for (const std::string& name : {DatabasePaths.MainDatabaseName, DatabasePaths.LookupsDatabaseName}) {
    if (name.empty()) continue;
    TDatabase* database = session.FindDatabase(name);
    // Both names can lead to the same database. Listing it once keeps the loops over this list
    // from holding its tables or registering its callback twice.
    if (database && std::find(result.begin(), result.end(), database) == result.end()) result.push_back(database);
  }
  return result;
}

TDatabase* DatabaseOf(TSession& session, const TMaintTable& table) {
  // The lookups database counts only at level 0 or below; above that even a table marked Lookups
  // is sought in the main database. The result can be null, which RunPackTables tests before using
  // it.
  const bool lookups = table.Lookups && DatabasePaths.DatabaseLevel <= 0;
  return session.FindDatabase(lookups ? DatabasePaths.LookupsDatabaseName : DatabasePaths.MainDatabaseName);
}

// The phrase must bring its own trailing space, as the one built in CheckTable does.
std::string UnrecoverableText(const std::string& phrase) {
  return phrase + "cannot be repaired.\n\r\n\rContact technical support if you need additional assistance.";
}

// Numbers in order as stretches: "196 to 205, 1002, 1004 to 1011"; after ten
// stretches the rest is counted.
std::string NumberStretches(const std::vector<int64_t>& numbers) {
  std::string text;
  size_t stretches = 0;
  for (size_t i = 0; i < numbers.size();) {
    // i is the first and j the last index of a stretch. Only neighbours that rise by exactly one
    // are joined, so the numbers must come in ascending order to be shortened.
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (stretches == 10) {
      // What is counted here is numbers, not stretches: if ten stretches covered 25 of 40 numbers,
      // the text ends in "and 15 more".
      text += " and " + std::to_string(numbers.size() - i) + " more";
      break;
    }
    // A stretch of two is written with a comma, a longer one with "to": 5, 6, 9, 10, 11 gives "5,
    // 6, 9 to 11". The pair still counts as one stretch towards the ten.
    text += (stretches ? ", " : "") + std::to_string(numbers[i]) +
            (j > i ? (j == i + 1 ? ", " : " to ") + std::to_string(numbers[j]) : std::string());
    ++stretches;
    i = j + 1;
  }
  return text;
}

std::string RowsWord(int64_t count) { return count == 1 ? "1 row" : std::to_string(count) + " rows"; }

// The box of a repair that left rows out of its table.
std::string RowsLostText(const std::string& table, const TRebuildResult& rebuilt, const TTUtility& utility) {
  // The sentence ends in "but", so the caller must have lost rows or key violations to report;
  // CheckTable calls this only when at least one of them is there.
  std::string text = "The " + table + " table was repaired, but ";
  const bool lost = rebuilt.RowsLost != 0;
  if (lost) {
    // A negative RowsLost means that the number is unknown. A positive one is exact only with
    // LostExact: 3 reads "3 rows" with it and "up to 3 rows" without.
    if (rebuilt.RowsLost < 0)
      text += "some of its rows (how many cannot be told) could not be read";
    else
      text += (rebuilt.LostExact ? RowsWord(rebuilt.RowsLost) : "up to " + RowsWord(rebuilt.RowsLost)) +
              " of it could not be read";
    // Row numbers mean something to the user only where they are the key of the table; otherwise
    // they are left out here, and CheckTable still writes them to the log.
    if (!rebuilt.LostRowids.empty() && rebuilt.RowidIsKey)
      text += " (" + (SameText(table, tblLog) ? std::string("work requests ") : rebuilt.KeyField + " ") +
              NumberStretches(rebuilt.LostRowids) + ")";
    text += " and are not in it any more";
  }
  if (rebuilt.KeyViolations > 0)
    text += std::string(lost ? "; " : "") + RowsWord(rebuilt.KeyViolations) +
            " broke a key of the table and were moved to the table " + utility.KeyVTableName() + " in " +
            (std::filesystem::path(utility.BadFolder()) / DatabaseFileName).string();
  text += ".\r\n\r\nThe damaged file is kept as it was in:\r\n" +
          (std::filesystem::path(utility.BadFolder()) / utility.BackupCopyName()).string() + "\r\n\r\n" +
          LastBackupWords() + "\r\nKeep the damaged file until the missing rows are back.";
  return text;
}

}   // namespace

std::string LastBackupWords() {
  if (!SystemSettings) return "No backup of the database is recorded.";
  TAdminSettings admin;
  // The words go into the report of a repair already made, so settings that cannot be read give
  // the plain "no backup" answer instead of an exception that would hide that report.
  try {
    admin = ReadAdminSettings(*SystemSettings, "");
  } catch (const std::exception&) {
    return "No backup of the database is recorded.";
  }
  if (admin.LastBackup <= 0) return "No backup of the database is recorded: the missing rows cannot be taken from one.";
  std::string folder = admin.BackupPath;
  if (!folder.empty()) {
    folder = ResolvePath(DatabasePaths.ServerPath, folder);
    // With daily backups the folder depends on the weekday, so it is worked out from the day of
    // the last backup and not from today.
    if (admin.DailyBackup) folder = ApplyDayFolderRule(folder, true, DayOfWeek(admin.LastBackup));
  }
  return "The last backup, made " + DateTimeToText(admin.LastBackup) + (folder.empty() ? "" : " in " + folder) +
         ", holds them as they were then.";
}

// Gathers names rather than sessions: Count is the number of different names, so one user with
// three sessions counts once. SQL databases are asked for their connections, the others for the
// users of each table.
TActiveUsers CountOtherSessions(TSession& session) {
  TActiveUsers result;
  for (TDatabase* database : RunDatabases(session)) {
    if (database->IsSQLBased()) {
      for (const std::string& name : ServerConnections(*database).Names)
        if (std::find(result.Names.begin(), result.Names.end(), name) == result.Names.end())
          result.Names.push_back(name);
      continue;
    }
    for (const auto& table : database->TableNames()) {
      for (const auto& user : database->TableUsers(table)) {
        // The run's own session has tables open too and must not block itself.
        if (user.SessionId == session.SessionId()) continue;
        const std::string name = UpperCase(user.UserName.empty() ? std::string("???") : user.UserName);
        if (std::find(result.Names.begin(), result.Names.end(), name) == result.Names.end())
          result.Names.push_back(name);
      }
    }
  }
  result.Count = int(result.Names.size());
  result.Text = ConnectionText(result.Names);
  return result;
}

TRunHold::TRunHold(TSession& session) {
  for (TDatabase* database : RunDatabases(session)) {
    if (database->IsSQLBased()) continue;
    // If a table is in use and this throws, the destructor below does not run, but the vector is
    // already built and is destroyed with the uses taken so far, so no partial hold is left
    // behind.
    for (const auto& name : database->TableNames()) FUses.push_back(std::make_unique<TExclusiveUse>(*database, name));
  }
}

TRunHold::~TRunHold() {
  // Given back in the reverse order of taking.
  while (!FUses.empty()) FUses.pop_back();
}

// Returns either a hold with users.Count at 0, or null with at least one name in users. DoPack
// relies on this to tell the user who is in the way.
std::unique_ptr<TRunHold> HoldForRun(TSession& session, TActiveUsers& users) {
  users = CountOtherSessions(session);
  if (users.Count > 0) return nullptr;
  try {
    return std::make_unique<TRunHold>(session);
  } catch (const EDBEngineError& e) {
    // Only a locked table means that somebody else is working; every other engine error is passed
    // on to the caller.
    if (e.ErrorCode() != DBIERR_LOCKED) throw;
    // A program opened a table after the count: it is named as a counted
    // user is (read again; it may have let go already).
    users = CountOtherSessions(session);
    // The other program has gone again, but the hold has still failed. A placeholder user keeps
    // the rule that a null result comes with a count above zero.
    if (users.Count == 0) {
      users.Names = {"???"};
      users.Count = 1;
      users.Text = ConnectionText(users.Names);
    }
    return nullptr;
  }
}

// Verifies one table and, if needed, rebuilds it. The result is crSound, crRepaired, crRowsLost or
// crUnrepairable; lostRows may be null and is filled only with crRowsLost. Exceptions of the
// utility, a cancel among them, go through to the caller.
int CheckTable(TTUtility& utility, const std::string& tableName, const std::string& folder, TRunReporter& reporter,
               TLostRows* lostRows) {
  const std::string phrase = "The " + tableName + " Table ";
  utility.SetTableName(folder, tableName);
  std::error_code ec;
  // The error code overload keeps a folder that cannot be created from throwing at this point.
  fs::create_directories(utility.BadFolder(), ec);
  // Errors left from an earlier table or run would otherwise mix with those of this check.
  utility.DeleteErrorTable();

  // Verify.
  const int status = utility.Verify();
  // crRepaired is only an expectation until the rebuild below has run; rows lost or moved there
  // turn it into crRowsLost.
  int result = status == vsSound ? crSound : (status == vsIndexes || status == vsRows) ? crRepaired : crUnrepairable;
  if (status != vsSound) {
    reporter.LogMessage("Table Error", phrase + "has errors and must be repaired.", lkLogOnly, true);
    const auto& messages = utility.Messages();
    // The log takes the first 20 messages in full and counts the rest: 27 messages end in "... 7
    // more".
    for (size_t i = 0; i < messages.size() && i < 20; ++i)
      reporter.LogMessage("Table Error", "  " + IntegrityWords(messages[i]) + " (" + messages[i] + ")", lkLogOnly,
                          false);
    if (messages.size() > 20)
      reporter.LogMessage("Table Error", "  ... " + std::to_string(messages.size() - 20) + " more", lkLogOnly, false);
    if (!reporter.Unattended() &&
        reporter.AskYesNo("Table Error",
                          phrase + "has errors and must be repaired.\n\rDo you want to view the errors?"))
      reporter.ShowTableErrors(utility.BadFolder(), utility.ErrTableName());
  }

  // Rebuild.
  if (result != crSound) {
    // This relies on the order of the status values: all above vsRows are beyond repair. It must
    // agree with the mapping to result above, so a new status has to be fitted into both.
    if (status > vsRows) {
      reporter.LogMessage("Unrecoverable Table Error", UnrecoverableText(phrase), lkError, true);
    } else {
      const TRebuildResult rebuilt = utility.Rebuild();
      for (const auto& range : rebuilt.LostRanges)
        reporter.LogMessage("Table Repaired", "  " + range, lkLogOnly, false);
      if (!rebuilt.LostRowids.empty())
        reporter.LogMessage("Table Repaired", "  Row numbers not read: " + NumberStretches(rebuilt.LostRowids),
                            lkLogOnly, false);
      if (rebuilt.KeyViolations > 0)
        reporter.LogMessage("Table Repaired",
                            "  " + std::to_string(rebuilt.KeyViolations) + " rows broke a key and were moved to " +
                                utility.KeyVTableName() + " in " + utility.BadFolder(),
                            lkLogOnly, false);
      if (rebuilt.RowsLost != 0 || rebuilt.KeyViolations > 0) {
        // Repaired, and yet the table lacks rows it had: never a success.
        result = crRowsLost;
        if (lostRows) *lostRows = {tableName, rebuilt.RowsLost, rebuilt.LostExact, rebuilt.KeyViolations};
        reporter.LogMessage(rebuilt.RowsLost != 0 ? "Rows Lost" : "Rows Moved",
                            RowsLostText(tableName, rebuilt, utility), lkError, true);
      } else {
        reporter.LogMessage("Table Repaired", "The " + tableName + " Table has been successfully repaired.",
                            lkInformation, true);
      }
    }
  }
  // Deleted only now because the user may have been looking at it through ShowTableErrors.
  utility.DeleteErrorTable();
  return result;
}

// Rebuilds the indexes of one table in the database file of the folder. It frees no file space;
// that is left to the VACUUM in RunPackTables. The cancel function returns true to stop and may be
// empty.
void PackTable(const std::string& folder, const std::string& tableName, const std::function<bool()>& cancel) {
  TSqliteFile db((fs::path(folder) / DatabaseFileName).string(), false);
  if (cancel) db.SetCancel(cancel);
  db.Exec("REINDEX " + QuoteIdent(tableName));
}

TPackResult DoPack(TSession& session, const TPackOptions& options, const std::vector<TMaintTable>& tables,
                   TRunReporter& reporter) {
  TPackResult result;
  const std::string caption = !options.Caption.empty() ? options.Caption
                              : options.Compact        ? "Compact/Repair"
                                                       : "Repair";

  // Nothing is touched before the users are counted; the hold keeps every
  // other program out until the run ends.
  const std::unique_ptr<TRunHold> hold = HoldForRun(session, result.Users);
  if (!hold) {
    result.Refused = true;
    result.FinalLine = "Cannot " + caption;
    // The short line goes to the log in every case; the long text with the names follows only when
    // somebody is there to read it.
    reporter.LogMessage("Cannot " + caption, ActiveUsersText(result.Users.Count) + ".", lkLogOnly, true);
    if (!reporter.Unattended())
      reporter.LogMessage("Cannot " + caption,
                          "Cannot " + caption +
                              " because users are currently using the database.\r\n\r\nAll users must log off "
                              "before you can continue.\r\nYou can use the Shutdown Tab to log off users and try "
                              "again.\r\n\r\n" +
                              result.Users.Text,
                          lkError, false);
    return result;
  }

  reporter.LogMessage("", RunSeparatorLine(), lkLogOnly, false);
  reporter.LogMessage("", "Starting " + caption, lkLogOnly, true);
  return RunPackTables(session, options, tables, reporter);
}

TPackResult RunPackTables(TSession& session, const TPackOptions& options, const std::vector<TMaintTable>& tables,
                          TRunReporter& reporter) {
  TPackResult result;
  const std::string caption = !options.Caption.empty() ? options.Caption
                              : options.Compact        ? "Compact/Repair"
                                                       : "Repair";
  const std::string verb = options.Compact ? "Compacting " : "Checking ";

  // The engine's progress callback on each database of the run: the long
  // steps of a table (its check, rebuild and re-index) report through it,
  // so Cancel is heard in the middle of a table, not only between tables.
  std::vector<std::unique_ptr<TKestroCallBack>> callbacks;
  for (TDatabase* database : RunDatabases(session)) {
    if (database->IsSQLBased()) continue;
    auto callback = std::make_unique<TKestroCallBack>();
    callback->SetCallBackType(CallProgress);
    callback->SetDatabase(database);
    callback->OnCallBack = [&reporter](TKestroCallBack& sender) {
      if (sender.Progress() > 0) reporter.SetProgress(sender.Progress());
      // Set on each report, so a Cancel takes effect at the next one.
      sender.AbortRequested = reporter.CancelRequested();
    };
    if (callback->RegisterCallback()) callbacks.push_back(std::move(callback));
  }
  TDatabase* current = nullptr;   // the database of the table in work
  TTUtility utility;
  // Returns true to go on and false to stop. Once a table is in work, the report goes through its
  // database and so reaches the callback registered above; before that it goes straight to the
  // reporter.
  utility.OnProgress = [&current, &reporter](int percent, const std::string& message) {
    if (current) return current->ReportProgress(percent, message);
    if (percent >= 0) reporter.SetProgress(percent);
    return !reporter.CancelRequested();
  };
  // The databases whose tables were all sound and packed: they get a VACUUM.
  std::vector<TDatabase*> toVacuum;
  // Databases with a table beyond repair. VACUUM copies the content of the whole file, damaged
  // table included, so they are passed over even if other tables of theirs were packed.
  std::vector<TDatabase*> damaged;
  std::string working;   // the table in work, for a failure's words
  try {
    for (size_t i = 0; i < tables.size(); ++i) {
      if (reporter.CancelRequested()) {
        result.Cancelled = true;
        break;
      }
      const TMaintTable& table = tables[i];
      working = table.Name;
      session.Heartbeat();   // a long run keeps its registry rows alive
      // The reporter gets the index within tables, so its own list must have the same order.
      reporter.SelectTable(int(i));
      reporter.StopProgress();
      TDatabase* database = DatabaseOf(session, table);
      // Thrown to the handler around the loop, so a database that is not open, or one on an SQL
      // server, ends the run and the remaining tables are not checked.
      if (!database) throw std::runtime_error("The database of table " + table.Name + " is not open.");
      if (database->IsSQLBased())
        throw std::runtime_error("Verify, repair and compaction work on the Standard database only; the " + table.Name +
                                 " table is on the SQL server.");
      const std::string folder = database->Directory();
      reporter.LogMessage("", "Checking " + table.Name, lkLogOnly, true);

      // Lasts for this pass of the loop and is released on every way out of it, break and
      // exception included.
      TExclusiveUse use(*database, table.Name);
      current = database;
      TLostRows lost;
      const int check = CheckTable(utility, table.Name, folder, reporter, &lost);
      // Neither this nor lost rows stops the loop: the run is marked as failed and the next table
      // is still checked. A table repaired without loss does not mark it.
      if (check == crUnrepairable) {
        result.Failed = true;
        damaged.push_back(database);
      }
      if (check == crRowsLost) {
        result.Failed = true;
        result.Lost.push_back(lost);
      }
      // Only a table found sound is re-indexed; one repaired just now is not packed in this run.
      if (check == crSound && options.Compact) {
        reporter.LogMessage("", verb + table.Name, lkLogOnly, true);
        try {
          reporter.StartProgress(100);
          PackTable(folder, table.Name,
                    [database, &verb, &table] { return !database->ReportProgress(-1, verb + table.Name); });
          reporter.SetProgress(100);
          if (std::find(toVacuum.begin(), toVacuum.end(), database) == toVacuum.end()) toVacuum.push_back(database);
        } catch (const ESqliteCancelled&) {
          result.Cancelled = true;
          break;
        } catch (const std::exception& e) {
          result.Failed = true;
          const TFailureReason reason = FailureReason(e);
          const std::string text = "The " + table.Name + " table could not be compacted: " + reason.Words + ".";
          reporter.LogMessage("", "  " + reason.Detail, lkLogOnly, false);
          if (!reporter.Unattended())
            reporter.LogMessage(caption, text + "\r\n\r\n" + RepairAdvice(reason), lkError, false);
          const bool stop = reporter.AskContinueAfterTableError(caption, text);
          // StopOnError ends the loop even if the answer was to continue.
          if (stop || options.StopOnError) break;
        }
      }
    }

    // One VACUUM per database, all of its tables held.
    if (options.Compact && !result.Cancelled) {
      for (TDatabase* database : toVacuum) {
        if (std::find(damaged.begin(), damaged.end(), database) != damaged.end()) continue;
        // VACUUM rewrites the whole file, so a hold on single tables is not enough. The uses are
        // declared before the file object and thus outlive it: the file is closed before the
        // tables are released.
        std::vector<std::unique_ptr<TExclusiveUse>> uses;
        for (const auto& name : database->TableNames())
          uses.push_back(std::make_unique<TExclusiveUse>(*database, name));
        // No single table is to blame from here on; with the name empty, a failure reads "The
        // Compact/Repair stopped: ..." instead of naming the last table checked.
        working.clear();
        reporter.LogMessage("", "Compacting " + database->FileName(), lkLogOnly, true);
        TSqliteFile db(database->FileName(), false);
        db.SetCancel([&reporter] { return reporter.CancelRequested(); });
        try {
          db.Exec("VACUUM");
        } catch (const ESqliteCancelled&) {
          result.Cancelled = true;
          break;
        }
        // The query planner's statistics of the compacted tables.
        database->UpdateStatistics();
      }
    }
  } catch (const ETUtilityCancelled&) {
    result.Cancelled = true;   // the table in work is left as it was
  } catch (const std::exception& e) {
    const auto* engine = dynamic_cast<const EDBEngineError*>(&e);
    // A cancel can also arrive as an engine error with the abort code; it must not be reported as
    // a failure of the table.
    if (engine && engine->ErrorCode() == DBIERR_ABORTED) {
      result.Cancelled = true;
    } else {
      // In words, with what to do; the message as raised goes to the log.
      result.Failed = true;
      const TFailureReason reason = FailureReason(e);
      result.ErrorText = (working.empty() ? "The " + caption + " stopped: "
                                          : "The " + working + " table could not be checked or repaired: ") +
                         reason.Words + ".\r\n\r\n" + RepairAdvice(reason);
      reporter.LogMessage("", "  " + reason.Detail, lkLogOnly, false);
      reporter.LogMessage(caption + " Error", result.ErrorText, lkError, true);
    }
  }
  callbacks.clear();

  reporter.StopProgress();
  // A cancelled run counts as failed, so LastCompact below is not written for it. The final line
  // tests Cancelled first and still says "Aborted".
  if (result.Cancelled) result.Failed = true;
  if (SystemSettings) {
    try {
      TIniUpdate update(*SystemSettings);
      // The user's choice is kept however the run ended; the date of the last compaction moves
      // only after a compaction without failure.
      SystemSettings->WriteBool(DatabaseAdminSection, "HaltOnError", options.StopOnError);
      if (!result.Failed && options.Compact)
        SystemSettings->WriteDateTime(DatabaseAdminSection, "LastCompact", ShutdownNow());
      update.Done();
    } catch (const std::exception& e) {
      reporter.LogMessage("Settings Error", std::string("Cannot save the settings:\r") + e.what(), lkError, true);
      // Settings that cannot be saved make the whole run a failure, so this block has to stay
      // ahead of the wording of the final line.
      result.Failed = true;
    }
  }
  result.FinalLine = caption + (result.Cancelled ? " Aborted" : result.Failed ? " Failed" : " Completed");
  if (!result.Failed) reporter.SelectTable(-1);
  // An unattended run ends with a log entry only, even when it failed, as nobody is there to close
  // a box.
  reporter.EndRun(result.FinalLine, reporter.Unattended() ? lkLogOnly : result.Failed ? lkError : lkInformation);
  return result;
}
