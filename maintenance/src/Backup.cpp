#include "maintenance/Backup.h"

#include "data/DBIutils.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskSQL.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "maintenance/FailureWords.h"
#include "maintenance/KestroPaths.h"
#include "maintenance/RunReporter.h"

#include "SqliteFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Day folders

namespace {

bool IsDayFolderName(const std::string& name) {
  return name.size() == 4 && (name[0] == 'D' || name[0] == 'd') && (name[1] == 'a' || name[1] == 'A') &&
         (name[2] == 'y' || name[2] == 'Y') && name[3] >= '1' && name[3] <= '7';
}

}   // namespace

std::string BackupBaseFolder(const std::string& folder) {
  std::string base = TrimSpaces(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const size_t slash = base.rfind('/');
  const std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
  if (IsDayFolderName(last)) {
    base.erase(slash == std::string::npos ? 0 : slash);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
  }
  return base;
}

std::string ApplyDayFolderRule(const std::string& folder, bool dayFolders, int dayOfWeek) {
  const std::string base = BackupBaseFolder(folder);
  if (base.empty() || !dayFolders) return base;
  return (base == "/" ? std::string() : base) + "/Day" + std::to_string(dayOfWeek);
}

std::string RunSeparatorLine() { return std::string(80, '-'); }

// ---------------------------------------------------------------------------
// Destinations

namespace {

// The path with symbolic links of its existing part resolved and "." and ".."
// taken out; compared as text afterwards.
std::string CanonicalFolder(const std::string& folder) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(fs::path(folder), ec), ec);
  if (ec) path = fs::path(ExpandUNCPath(folder));
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool SameFolder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return CanonicalFolder(a) == CanonicalFolder(b);
}

}   // namespace

bool IsLiveDataFolder(const std::string& folder) {
  return SameFolder(folder, DatabasePaths.MainDataDir) || SameFolder(folder, DatabasePaths.LookupsDir);
}

// ---------------------------------------------------------------------------
// The definition file

void WriteTableDefinition(TIniMemo& definitionFile, const std::string& tableName, const TFieldDefs& fields) {
  const std::string section = LowerCase(tableName + ".fields");
  TIniUpdate update(definitionFile);
  definitionFile.EraseSection(section);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDef& field = fields[i];
    const int code = VeskFieldTypes.CodeOfType(field.DataType);
    definitionFile.WriteString(section, std::to_string(i),
                               field.Name + "," + VeskFieldTypes.Codes(code) + "," + std::to_string(field.Size));
  }
  update.Done();
}

// ---------------------------------------------------------------------------
// The table list

std::vector<TMaintTable> ListMaintTables(TSession& session) {
  std::vector<TMaintTable> result;
  auto add = [&](const std::string& databaseName, bool lookups) {
    if (databaseName.empty()) return;
    TDatabase* database = session.FindDatabase(databaseName);
    if (!database) return;
    std::vector<std::string> names = database->TableNames();
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    for (const auto& name : names) result.push_back({name, lookups});
  };
  add(DatabasePaths.MainDatabaseName, false);
  if (DatabasePaths.DatabaseLevel <= 0 && !DatabasePaths.UseSQL) add(DatabasePaths.LookupsDatabaseName, true);
  return result;
}

// ---------------------------------------------------------------------------
// The run

namespace {

// One database of the backup: its live folder and its folder in the backup.
struct TBackupPart {
  std::string SourceFolder;
  std::string DestFolder;
  std::string Staging;   // the staging folder of the snapshot, below R
  bool Snapped = false;
};

// Copies the live database of the part into a snapshot file in a staging
// folder next to its destination: one VACUUM INTO, in one read transaction.
// Its progress is the snapshot's size against the pages the database uses,
// in KiB, told at each hundredth; Cancel is polled at once and then every
// 1,600 steps of SQLite's virtual machine (a few rows of large requests).
void TakeSnapshot(TBackupPart& part, TRunReporter& reporter) {
  const std::string source = (fs::path(part.SourceFolder) / DatabaseFileName).string();
  std::string pattern = (fs::path(part.DestFolder).parent_path() / ".backup-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "Cannot create a staging folder in " + part.DestFolder);
  part.Staging = pattern;
  const std::string target = (fs::path(part.Staging) / DatabaseFileName).string();
  TSqliteFile file(source, true);
  // The copy gets the source's page cache: a small one writes it out (and
  // its progress shows) every quarter megabyte.
  file.Exec("PRAGMA cache_size = -256");
  const int64_t used = (file.QueryInteger("PRAGMA page_count") - file.QueryInteger("PRAGMA freelist_count")) *
                       file.QueryInteger("PRAGMA page_size");
  const int64_t total = std::max<int64_t>(used / 1024, 1);
  const auto megabytes = [](int64_t kib) { return std::to_string((kib + 1023) / 1024); };
  const std::string what = "Copying " + source + ": ";
  reporter.ShowStatus(what + "0 of " + megabytes(total) + " MB");
  reporter.StartProgress(total);
  int64_t calls = 0, told = 0;
  file.SetCancel(
      [&] {
        if (calls++ % 16 != 0) return false;
        std::error_code ec;
        const auto size = fs::file_size(target, ec);
        if (!ec) {
          const int64_t done = std::min<int64_t>(int64_t(size / 1024), total);
          if (done - told >= total / 100 && done > told) {
            told = done;
            reporter.SetProgress(done);
            reporter.ShowStatus(what + megabytes(done) + " of " + megabytes(total) + " MB");
          }
        }
        return reporter.CancelRequested();
      },
      100);
  file.Exec("VACUUM INTO " + SqlText(target));
  reporter.SetProgress(total);
  part.Snapped = true;
}

void RemoveStaging(TBackupPart& part) {
  if (part.Staging.empty()) return;
  std::error_code ec;
  fs::remove_all(part.Staging, ec);
  part.Staging.clear();
}

// Writes a file's or a folder's data through to the disk.
void SyncToDisk(const fs::path& path, bool folder) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (handle < 0) throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
  int result = 0;
  do {
    result = ::fsync(handle);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(handle);
  // Some file systems cannot sync a folder (EINVAL): their renames are as
  // safe as they get.
  if (result != 0 && !(folder && error == EINVAL))
    throw std::runtime_error("Cannot write " + path.string() + " to the disk: " + std::strerror(error));
}

// Moves the snapshot into place: an earlier backup's log files are first
// folded into it by SQLite (a checkpoint on a clean close), then the new file
// replaces the old one in one rename. The snapshot is on the disk before it
// takes the old one's name (SQLite does not sync what VACUUM INTO writes),
// and the folder after, so a power cut leaves the old backup or the new one,
// never an empty file under the backup's name.
void PlaceSnapshot(TBackupPart& part) {
  const fs::path snapshot = fs::path(part.Staging) / DatabaseFileName;
  const fs::path dest = fs::path(part.DestFolder) / DatabaseFileName;
  std::error_code ec;
  if (fs::exists(dest, ec)) {
    try {
      TSqliteFile old(dest.string(), false);
      old.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      old.Exec("PRAGMA journal_mode=DELETE");
    } catch (const std::exception&) {
      // An unreadable old backup is simply replaced.
    }
  }
  // Log files the old backup left would be read as the new file's.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(dest.string() + suffix, ec);
  SyncToDisk(snapshot, false);
  fs::rename(snapshot, dest);
  SyncToDisk(dest.parent_path(), true);
  RemoveStaging(part);
}

}   // namespace

std::string BackupSiteOf(const std::string& folder) {
  const fs::path file = fs::path(folder) / BackupDefinitionFileName;
  std::error_code ec;
  if (folder.empty() || !fs::is_regular_file(file, ec)) return {};
  try {
    TIniMemo definitions(file.string());
    return definitions.ReadString(BackupSection, BackupSiteKey, "");
  } catch (const std::exception&) {
    return {};
  }
}

TBackupResult DoBackup(const TBackupOptions& options, const std::vector<TMaintTable>& tables, TRunReporter& reporter) {
  TBackupResult result;
  const int day = options.DayOfWeek > 0 ? options.DayOfWeek : DayOfWeek(ShutdownNow());
  result.BaseFolder = BackupBaseFolder(options.Folder);
  result.Destination = ApplyDayFolderRule(options.Folder, options.DayFolders, day);
  const std::string root = result.Destination;
  const std::string site = options.Site.empty() ? DatabasePaths.ServerPath : options.Site;

  reporter.LogMessage("", RunSeparatorLine(), lkLogOnly, false);
  reporter.LogMessage("", "Starting Backup ", lkLogOnly, true);

  const bool level0 = DatabasePaths.DatabaseLevel <= 0;
  std::vector<TBackupPart> parts;
  auto partOf = [&](bool lookups) -> TBackupPart& {
    const std::string source = lookups && level0 ? DatabasePaths.LookupsDir : DatabasePaths.MainDataDir;
    const std::string dest = (fs::path(root) / (!level0 ? "Database" : lookups ? "Lookups" : "Log")).string();
    for (auto& part : parts)
      if (part.DestFolder == dest) return part;
    parts.push_back({source, dest, {}, false});
    return parts.back();
  };

  auto fail = [&](const std::string& title, const std::string& text) {
    reporter.LogMessage(title, text, lkError, true);
    result.Failed = true;
  };

  std::unique_ptr<TIniMemo> definitions;
  TSession session("Backup");
  try {
    if (root.empty()) {
      fail("Invalid File Path", "Destination must be supplied.");
    } else {
      // Every destination first: none may be a live data folder.
      for (const auto& table : tables) partOf(table.Lookups);
      for (auto& part : parts) {
        if (IsLiveDataFolder(part.DestFolder) || IsLiveDataFolder(root)) {
          fail("Invalid File Path", "The backup folder cannot be a data folder of the database:\r" + part.DestFolder);
          break;
        }
      }
    }
    // Sites whose server folders share a parent share the default backup
    // folder: another site's backup is replaced only when a person says so.
    if (!result.Failed) {
      const std::string other = BackupSiteOf(root);
      if (!other.empty() && !site.empty() && !SameFolder(other, site)) {
        result.OtherSite = other;
        const bool replace =
            !reporter.Unattended() &&
            reporter.AskYesNo("Replace Another Site's Backup",
                              "The backup folder\r\n  " + root + "\r\nholds the backup of another site:\r\n  " + other +
                                  "\r\n\r\nThis site is:\r\n  " + site +
                                  "\r\n\r\nReplace that site's backup with this site's?\r\n"
                                  "Choose No to keep it, and give this site a backup folder of its "
                                  "own.");
        if (!replace) {
          // A person's No ends the run as Cancel does ("Backup Aborted").
          result.Refused = true;
          result.Failed = true;
          result.Cancelled = !reporter.Unattended();
          reporter.LogMessage("Backup Refused",
                              "The backup folder " + root + " holds the backup of another site (" + other +
                                  "); this site is " + site +
                                  ". Nothing was written. Give this site a backup folder of its own (the Backup "
                                  "page's folder, or /Backupdir).",
                              reporter.Unattended() ? lkError : lkLogOnly, true);
        }
      }
    }
    if (!result.Failed) definitions = std::make_unique<TIniMemo>((fs::path(root) / BackupDefinitionFileName).string());

    // Each database is copied whole first, with its progress; the tables'
    // steps then read the copies.
    for (auto& part : parts) {
      if (result.Failed) break;
      if (reporter.CancelRequested()) {
        result.Cancelled = true;
        break;
      }
      std::error_code ec;
      fs::create_directories(part.DestFolder, ec);
      if (!fs::is_directory(part.DestFolder, ec)) {
        fail("Cannot Create Directory", "Cannot Create Directory:\r" + part.DestFolder);
        break;
      }
      reporter.LogMessage("", "Copying " + (fs::path(part.SourceFolder) / DatabaseFileName).string(), lkLogOnly, true);
      try {
        TakeSnapshot(part, reporter);
      } catch (const ESqliteCancelled&) {
        result.Cancelled = true;
        break;
      } catch (const std::exception& e) {
        // The copy is one piece: every table of the database fails with it,
        // so it is told once (no question per table).
        const TFailureReason reason = FailureReason(e);
        std::error_code exists;
        const bool earlier = fs::exists(fs::path(part.DestFolder) / DatabaseFileName, exists);
        reporter.LogMessage("", "  " + reason.Detail, lkLogOnly, false);
        fail("Cannot Back Up", "The backup could not be written to " + part.DestFolder + ": " + reason.Words +
                                   ".\r\n\r\n" + BackupAdvice(reason) +
                                   (earlier ? "\r\n\r\nThe earlier backup in that folder is kept as it was." : ""));
        break;
      }
    }
    reporter.StopProgress();

    for (size_t i = 0; i < tables.size() && !result.Failed && !result.Cancelled; ++i) {
      if (reporter.CancelRequested()) {
        result.Cancelled = true;
        break;
      }
      const TMaintTable& table = tables[i];
      reporter.SelectTable(int(i));
      TBackupPart& part = partOf(table.Lookups);
      reporter.LogMessage("", "Saving " + table.Name, lkLogOnly, true);
      try {
        const std::string alias = "Snapshot" + std::to_string(&part - parts.data());
        TDatabase& snapshot = session.FindDatabase(alias) ? session.DatabaseByName(alias)
                                                          : session.OpenDatabase(alias, part.Staging, false, true);
        if (!snapshot.TableExists(table.Name)) throw std::runtime_error("the table is not in the database any more");
        WriteTableDefinition(*definitions, table.Name, snapshot.ReadFieldDefs(table.Name));
        const int64_t rows =
            snapshot.QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(snapshot.StoredTableName(table.Name))).AsInteger();
        reporter.StartProgress(rows);
        reporter.SetProgress(rows);
      } catch (const std::exception& e) {
        result.Failed = true;
        const TFailureReason reason = FailureReason(e);
        reporter.LogMessage("", "  " + reason.Detail, lkLogOnly, false);
        const bool stop = reporter.AskContinueAfterTableError(
            "Backup", "The table " + table.Name + " could not be backed up: " + reason.Words + ".");
        if (stop || options.StopOnError) break;
      }
    }
  } catch (const std::exception& e) {
    const TFailureReason reason = FailureReason(e);
    reporter.LogMessage("", "  " + reason.Detail, lkLogOnly, false);
    fail("Backup Error", "The backup could not be made: " + reason.Words + ".\r\n\r\n" + BackupAdvice(reason));
  }

  // Close the snapshots, then move them into place unless the run stopped.
  for (const auto& name : session.DatabaseNames()) session.CloseDatabase(name);
  for (auto& part : parts) {
    if (result.Cancelled || !part.Snapped) {
      RemoveStaging(part);
      continue;
    }
    try {
      PlaceSnapshot(part);
    } catch (const std::exception& e) {
      fail("Backup Error", "Cannot save the backup in " + part.DestFolder + ":\r" + e.what());
      RemoveStaging(part);
    }
  }
  // A run stopped at a table error still places its snapshots: each is a
  // whole database; only the definition file lacks the later sections. The
  // tree then names its site.
  if (definitions && !result.Cancelled &&
      std::any_of(parts.begin(), parts.end(), [](const TBackupPart& part) { return part.Snapped; })) {
    try {
      definitions->WriteString(BackupSection, BackupSiteKey, site);
    } catch (const std::exception& e) {
      fail("Backup Error",
           "The backup could not name its site in " + definitions->FileName() + ": " + FailureReason(e).Words + ".");
    }
  }

  reporter.StopProgress();
  if (result.Cancelled) result.Failed = true;

  if (SystemSettings && !result.Refused) {
    try {
      TIniUpdate update(*SystemSettings);
      SystemSettings->WriteBool(DatabaseAdminSection, "DailyBackup", options.DayFolders);
      SystemSettings->WriteBool(DatabaseAdminSection, "HaltOnError", options.StopOnError);
      SystemSettings->WriteString(DatabaseAdminSection, "BackupPath", result.BaseFolder);
      if (!result.Failed) SystemSettings->WriteDateTime(DatabaseAdminSection, "LastBackup", ShutdownNow());
      update.Done();
    } catch (const std::exception& e) {
      reporter.LogMessage("Settings Error", std::string("Cannot save the backup settings:\r") + e.what(), lkError,
                          true);
      result.Failed = true;
    }
  }
  result.FinalLine = result.Cancelled ? "Backup Aborted" : result.Failed ? "Backup Failed" : "Backup Completed";
  if (!result.Failed) reporter.SelectTable(-1);
  reporter.EndRun(result.FinalLine, reporter.Unattended() ? lkLogOnly : result.Failed ? lkError : lkInformation);
  return result;
}
