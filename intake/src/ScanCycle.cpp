// The intake's scan cycle.
#include "intake/ScanCycle.h"

#include "data/IniMemo.h"
#include "data/Outbox.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Types.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* LockExtension = ".lock";
constexpr char TokenSeparator = '~';

std::string NewToken() {
  std::random_device device;
  std::mt19937_64 random((uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid()));
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%d-%016llx", int(::getpid()), static_cast<unsigned long long>(random()));
  return buffer;
}

// Whether the file changed within the last seconds (a time in the future
// within that margin counts as recent too). A link never waits: it is
// rejected whatever it points to.
bool ChangedRecently(const std::string& path, int seconds) {
  if (seconds <= 0) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  const auto now = std::chrono::system_clock::now();
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                             std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - changed).count();
  return age < seconds * 1000 && age > -seconds * 1000;
}

// A 64-bit FNV-1a digest of a text.
uint64_t TextDigest(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The name a claimed file takes in the working folder: "<token>~<name>".
// When that would pass the file system's limit for one name, the name is
// shortened: its start (whole UTF-8 characters), a digest of the whole name
// and its last four bytes (the extension), so distinct names stay distinct.
std::string ClaimedFileName(const std::string& token, const std::string& name) {
  const std::string whole = token + TokenSeparator + name;
  if (whole.size() <= NAME_MAX) return whole;
  char digest[24];
  std::snprintf(digest, sizeof digest, "-%016llx", static_cast<unsigned long long>(TextDigest(name)));
  const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
  const size_t room = NAME_MAX - token.size() - 1 - std::strlen(digest) - extension.size();
  std::string head = name.substr(0, std::min(room, name.size()));
  // Never half a UTF-8 character.
  while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80) head.pop_back();
  if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0) head.pop_back();
  return token + TokenSeparator + head + digest + extension;
}

// Claims a file by renaming it, never over another file; on a file system
// that cannot promise that, by a plain rename (our claimed names are unique).
// False with errno set when the rename fails.
bool ClaimRename(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The claim a claimed file stands for in the database: the token of its
// intake and a digest of the rest of its name.
std::string ClaimKeyOf(const std::string& claimedPath) {
  const std::string file = fs::path(claimedPath).filename().string();
  const size_t separator = file.find(TokenSeparator);
  const std::string token = separator == std::string::npos ? std::string() : file.substr(0, separator);
  const std::string rest = separator == std::string::npos ? file : file.substr(separator + 1);
  char digest[40];
  std::snprintf(digest, sizeof digest, "%016llx.%zu", static_cast<unsigned long long>(TextDigest(rest)), rest.size());
  return token + TokenSeparator + digest;
}

// Replaces a symbolic link by a note of where it pointed, so what is kept of
// it never points outside. True when the path is a note now; false when it
// was no link or could not be replaced (then it stays as it was).
bool ReplaceLinkByNote(const std::string& path, std::string& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
  target = fs::read_symlink(path, ec).string();
  if (ec) return false;
  if (::unlink(path.c_str()) != 0) return false;
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle < 0) return false;
  const std::string note = "This request file was a symbolic link to " + target +
                           "\nLinks are not followed: the link was replaced by this note.\n";
  const bool written = ::write(handle, note.data(), note.size()) == ssize_t(note.size());
  ::close(handle);
  return written;
}

bool IsMailFileName(const std::string& name) {
  const std::string extension = std::string(".") + MailFileExtension;
  return name.size() > extension.size() && SameText(name.substr(name.size() - extension.size()), extension);
}

// A list for a history line: at most ten items, then how many more.
std::string ShortList(const std::vector<std::string>& items, const std::string& separator) {
  constexpr size_t Shown = 10;
  if (items.size() <= Shown) return JoinText(items, separator);
  return JoinText(std::vector<std::string>(items.begin(), items.begin() + Shown), separator) + separator + "and " +
         std::to_string(items.size() - Shown) + " more";
}

std::string JoinLines(const TStringList& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Whether the intake of the token still runs: it holds the lock on its
// lock file in the working folder (a missing lock file: it ended). With
// removeEnded, the lock file of one that ended goes.
bool IntakeRuns(const std::string& workingFolder, const std::string& token, bool removeEnded = false) {
  const std::string lockFile = (fs::path(workingFolder) / (token + LockExtension)).string();
  const int handle = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (handle < 0) return false;
  const bool runs = ::flock(handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!runs && removeEnded) ::unlink(lockFile.c_str());
  ::close(handle);
  return runs;
}

}   // namespace

int ClearStaleClaims(TDatabase& database, const std::string& workingFolder, const std::string& ownToken) {
  if (!database.TableExists(IntakeClaimsTable)) return 0;
  const std::string table = QuoteIdent(database.StoredTableName(IntakeClaimsTable));
  const std::string field = QuoteIdent(IntakeClaimField);
  std::vector<std::string> keys;
  for (const auto& row : TQuery::Rows(database, "SELECT " + field + " FROM " + table))
    if (!row.empty() && !row[0].IsNull()) keys.push_back(row[0].AsString());
  if (keys.empty()) return 0;
  // The files waiting in the working folder, by the digest part of their claim.
  std::set<std::string> waiting;
  std::error_code ec;
  for (fs::directory_iterator it(workingFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(TokenSeparator) == std::string::npos) continue;
    const std::string key = ClaimKeyOf(it->path().string());
    waiting.insert(key.substr(key.find(TokenSeparator) + 1));
  }
  std::map<std::string, bool> runs;
  std::vector<std::string> stale;
  for (const auto& key : keys) {
    const size_t separator = key.find(TokenSeparator);
    if (separator == std::string::npos || separator == 0) continue;
    const std::string token = key.substr(0, separator);
    if (token == ownToken || waiting.count(key.substr(separator + 1))) continue;
    if (!runs.count(token)) runs[token] = IntakeRuns(workingFolder, token);
    if (!runs[token]) stale.push_back(key);
  }
  if (stale.empty()) return 0;
  TTransaction transaction(database);
  for (const auto& key : stale) database.ExecSQL("DELETE FROM " + table + " WHERE " + field + " = ?", {TValue(key)});
  transaction.Commit();
  return int(stale.size());
}

TScanCycle::TScanCycle(TDatabase& mainDatabase, const std::string& installDir, TIntakeHooks hooks, TMailQueue& mail)
    : FHooks(std::move(hooks)), FInstallDir(installDir) {
  FSettingsFile = std::make_unique<TPavletSettingsFile>(installDir);
  FInstallDir = FSettingsFile->InstallDir();
  // Our own hooks: the statistics are counted here, then passed on.
  TIntakeHooks own;
  own.AddHistory = FHooks.AddHistory;
  own.AddStatistic = [this](const std::string& name, int amount) { AddStatistic(name, amount); };
  own.Progress = FHooks.Progress;
  own.Step = FHooks.Step;
  FNotices = std::make_unique<TPavletNotices>(own, mail);
  // The notices wait in the main database's outbox until the server has them.
  FNotices->SetOutboxDatabase(&mainDatabase);
  FMailbox = std::make_unique<TMailboxReader>(*FNotices, own);
  FInserter = std::make_unique<TRequestInserter>(mainDatabase, FSettingsFile->Ini());
  FToken = NewToken();
  FSettings.InstallDir = FInstallDir;
}

TScanCycle::~TScanCycle() {
  FlushStatistics();
  try {
    FInserter->ForgetClaimsNow();
  } catch (...) {
  }
  try {
    FInserter->CloseTables();
  } catch (...) {
  }
  if (FLockHandle >= 0) {
    // Files still claimed are left for the next intake to reject.
    ::unlink(FLockFile.c_str());
    ::close(FLockHandle);
  }
}

TPavletCounters TScanCycle::Counters() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCounters;
}

TPavletSettings TScanCycle::Settings() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSettings;
}

void TScanCycle::AddStatistic(const std::string& name, int amount) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    const bool read = SameText(name, statRead), stored = SameText(name, statStored);
    (read ? FCounters.Read : stored ? FCounters.Stored : FCounters.Unrecognized) += amount;
    (read ? FPendingTotals.Read : stored ? FPendingTotals.Stored : FPendingTotals.Unrecognized) += amount;
  }
  if (FHooks.AddStatistic) FHooks.AddStatistic(name, amount);
}

void TScanCycle::FlushStatistics() {
  std::lock_guard<std::mutex> lock(FLock);
  try {
    FSettingsFile->AddStatisticTotals(FPendingTotals);
    FPendingTotals = {};
  } catch (const std::exception&) {
    // Kept for the next write: the totals are information only.
  }
}

bool TScanCycle::CheckForMessages() {
  if (FBusy.exchange(true)) return false;
  FCancel = false;
  FMailbox->ResetCancel();
  FNotices->ClearCurrentError();
  try {
    TPavletSettings settings;
    FSettingsFile->LoadEntrySettings(settings);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FSettings = settings;
    }
    FNotices->SetSettings(NoticeSettingsOf(settings));
    FInserter->Databases = settings.Databases;
    FFreshFiles.clear();
    // The folders first: the mailbox keeps its mails in them.
    EnsureFolders();
    const TMailboxResult result =
        settings.ReadMail
            ? FMailbox->ReadMailbox(MailboxSettingsOf(settings))
            : TMailboxResult{true, {}, 0, 0, 0, 0, FMailbox->FinishKeptMails(MailboxSettingsOf(settings))};
    for (const auto& file : result.Files) FFreshFiles.push_back(fs::path(file).filename().string());
    ProcessRequestFiles();
  } catch (const std::exception& e) {
    // A table another program holds for itself (the utility repairing or
    // compacting the database) refused us: no fault, the files wait.
    const auto* engine = dynamic_cast<const EDBEngineError*>(&e);
    if (engine && engine->ErrorCode() == DBIERR_LOCKED) {
      History(CycleHeldLine);
    } else {
      History(std::string("Exception: ") + e.what());
      FNotices->SendFatalNotice(e.what());
    }
  } catch (...) {
    History("Exception: unknown error");
    FNotices->SendFatalNotice("unknown error");
  }
  try {
    FInserter->CloseTables();
  } catch (const std::exception& e) {
    History(std::string("Exception: ") + e.what());
  }
  FlushStatistics();
  History("", true);
  FBusy = false;
  return true;
}

void TScanCycle::EnsureFolders() {
  const TPavletSettings settings = Settings();
  for (const std::string& folder :
       {settings.MessagesFolder, settings.WorkingFolder, settings.StoredFolder, settings.RejectedFolder}) {
    if (folder.empty()) continue;
    fs::create_directories(folder);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      throw fs::filesystem_error("The folder cannot be written", folder,
                                 std::error_code(errno, std::generic_category()));
  }
}

void TScanCycle::TakeLock() {
  if (FLockHandle >= 0) return;
  const std::string file = (fs::path(Settings().WorkingFolder) / (FToken + LockExtension)).string();
  // Another run removes a lock file it could lock; the lock holds only on the
  // file that bears the name, so it is taken again until the two agree.
  for (int attempt = 0;; ++attempt) {
    const int handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0)
      throw fs::filesystem_error("Cannot create the intake's lock file", file,
                                 std::error_code(errno, std::generic_category()));
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(handle);
      if (error == EWOULDBLOCK && attempt < 100) continue;   // being removed just now
      throw fs::filesystem_error("Cannot lock the intake's lock file", file,
                                 std::error_code(error, std::generic_category()));
    }
    struct stat held {
    }, named{};
    if (::fstat(handle, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      FLockFile = file;
      FLockHandle = handle;
      return;
    }
    ::close(handle);
    if (attempt >= 100)
      throw fs::filesystem_error("Cannot lock the intake's lock file", file,
                                 std::make_error_code(std::errc::device_or_resource_busy));
  }
}

void TScanCycle::RemoveEndedLocks() {
  const std::string folder = Settings().WorkingFolder;
  std::error_code ec;
  const std::string extension = LockExtension;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= extension.size() ||
        file.compare(file.size() - extension.size(), std::string::npos, extension) != 0)
      continue;
    const std::string token = file.substr(0, file.size() - extension.size());
    if (token == FToken || token.find(TokenSeparator) != std::string::npos) continue;
    IntakeRuns(folder, token, true);   // removes it when nobody holds it
  }
}

void TScanCycle::ProcessRequestFiles() {
  // The settings are read by CheckForMessages; a direct call reads them here.
  if (Settings().MessagesFolder.empty()) {
    TPavletSettings settings;
    FSettingsFile->LoadEntrySettings(settings);
    std::lock_guard<std::mutex> lock(FLock);
    FSettings = settings;
  }
  const TPavletSettings settings = Settings();
  FInserter->Databases = settings.Databases;
  FNotices->SetSettings(NoticeSettingsOf(settings));
  EnsureFolders();
  TakeLock();
  FSettingsFile->Ini().UpdateFile();
  RecoverClaimedFiles();

  const std::vector<std::string> names = ListRequestFiles(settings.MessagesFolder);
  History(std::to_string(names.size()) + " Messages", true);
  int done = 0;
  for (const auto& name : names) {
    if (FCancel) {
      History("Cancelled: the request files left wait for the next cycle");
      break;
    }
    FHooks.Progressed("Storing Requests", done++, int(names.size()));
    const std::string path = (fs::path(settings.MessagesFolder) / name).string();
    // Kept mails are written whole and then named: they never wait.
    const bool fresh =
        IsMailFileName(name) || std::find(FFreshFiles.begin(), FFreshFiles.end(), name) != FFreshFiles.end();
    if (!fresh && ChangedRecently(path, SettleSeconds)) {
      History("Waiting for " + name + " to be complete", true);
      continue;
    }
    const std::string claimed = (fs::path(settings.WorkingFolder) / ClaimedFileName(FToken, name)).string();
    if (!ClaimRename(path, claimed)) {
      const int error = errno;
      if (error == ENOENT) continue;   // another intake took it
      // This one file cannot be taken (no rights, another file system, a
      // name the folder refuses): it is set aside and the run goes on.
      SetAside(path, name, std::strerror(error));
      continue;
    }
    FClaims[claimed] = TClaim{name, TClaimState::RolledBack, 0, {}, {}, {}};
    FHooks.Stepped(StepRequestClaimed);
    ProcessClaimedFile(claimed, name);
  }
  FHooks.Progressed("Storing Requests", 0, 0);
  FFreshFiles.clear();
  ForgetFiledClaims();
  if (!FBusy) FlushStatistics();
}

void TScanCycle::ForgetFiledClaims() {
  try {
    FInserter->ForgetClaimsNow();
  } catch (const std::exception& e) {
    // Left for the next run; a claim left behind names a filed file.
    History(std::string("Claims of filed requests kept: ") + e.what(), true);
  }
}

void TScanCycle::RecoverClaimedFiles() {
  const TPavletSettings settings = Settings();
  RemoveEndedLocks();
  // Our own: committed ones go on to the stored folder, the others back.
  for (auto it = FClaims.begin(); it != FClaims.end();) {
    const std::string claimed = it->first;
    const TClaim claim = it->second;
    std::error_code ignored;
    if (!fs::exists(claimed, ignored)) {
      it = FClaims.erase(it);
      continue;
    }
    if (claim.State == TClaimState::Committed) {
      if (claim.ID != 0)
        MoveToStored(claimed, settings.StoredFolder, claim.ID);
      else
        MoveToUniqueName(claimed, settings.StoredFolder, "Req", "txt");
      History("Stored " + claim.Name + " as " + StoredRequestName(claim.ID), true);
      ForgetClaim(claim);
    } else {
      PutBack(claimed, claim.Name);
    }
    it = FClaims.erase(it);
  }
  // Other intakes' files whose intake is gone.
  std::vector<std::pair<std::string, std::string>> leftovers;   // path, token
  for (const auto& entry : fs::directory_iterator(settings.WorkingFolder)) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) continue;
    const std::string file = entry.path().filename().string();
    const size_t separator = file.find(TokenSeparator);
    if (separator == std::string::npos || separator == 0) continue;
    const std::string token = file.substr(0, separator);
    if (token == FToken) continue;
    leftovers.emplace_back(entry.path().string(), token);
  }
  std::map<std::string, bool> alive;
  for (const auto& [path, token] : leftovers) {
    if (!alive.count(token)) alive[token] = IntakeRuns(settings.WorkingFolder, token, true);
    if (alive[token]) continue;
    const std::string file = fs::path(path).filename().string();
    RecoverLeftover(path, file.substr(token.size() + 1));
  }
  // Claims of intakes that stopped after filing their files.
  try {
    if (const int cleared = ClearStaleClaims(FInserter->MainDatabase(), settings.WorkingFolder, FToken))
      History("Claims of stopped intakes forgotten: " + std::to_string(cleared), true);
  } catch (const std::exception& e) {
    History(std::string("Claims of stopped intakes kept: ") + e.what(), true);
  }
}

void TScanCycle::RecoverLeftover(const std::string& path, const std::string& name) {
  const TPavletSettings settings = Settings();
  // Taken over under our own claim first: of two intakes only one gets it.
  const std::string claimed = (fs::path(settings.WorkingFolder) / ClaimedFileName(FToken, name)).string();
  if (!ClaimRename(path, claimed)) {
    const int error = errno;
    if (error == ENOENT) return;   // another intake took it over
    SetAside(path, name, std::strerror(error));
    return;
  }
  TClaim claim;
  claim.Name = name;
  claim.Previous = path;
  FClaims[claimed] = claim;
  History("Taking over " + name + " from an intake that stopped", true);
  ProcessClaimedFile(claimed, name, ClaimKeyOf(path));
}

void TScanCycle::ForgetClaim(const TClaim& claim) {
  if (claim.Key.empty()) return;
  try {
    FInserter->ForgetClaim(claim.Section, claim.Key);
  } catch (const std::exception& e) {
    // A claim left behind names a filed file: it is never asked for again.
    History(std::string("Claim of ") + claim.Name + " kept: " + e.what(), true);
  }
}

void TScanCycle::SetAside(const std::string& path, const std::string& name, const std::string& why) {
  const TPavletSettings settings = Settings();
  std::string pointedTo;
  ReplaceLinkByNote(path, pointedTo);   // a link is kept as a note, never as a link
  std::string target;
  try {
    target = MoveToUniqueName(path, settings.RejectedFolder, "Msg", "txt");
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return;   // another intake took it
    // It cannot be moved either: it stays where it is, told once.
    if (!FSetAside.insert(name).second) return;
    const std::string line =
        "Cannot Take Request: " + name + " (" + why + "); it stays in the messages folder: " + e.code().message();
    FNotices->ReportUnrecognized(line);
    FNotices->SendNotice(settings.BadRecips, NoticeUnrecognizedSubject, line);
    return;
  }
  FSetAside.erase(name);
  const std::string line = "Cannot Take Request: " + name + " (" + why + "); kept as " +
                           fs::path(target).filename().string() + " in the rejected folder";
  FNotices->ReportUnrecognized(line);
  FNotices->SendNotice(settings.BadRecips, NoticeUnrecognizedSubject, line);
}

void TScanCycle::PutBack(const std::string& claimed, const std::string& name) {
  // A file taken over from a stopped intake goes back under its old claim,
  // so that the next run asks the database about that claim again.
  auto it = FClaims.find(claimed);
  if (it != FClaims.end() && !it->second.Previous.empty() && MoveFileNoReplace(claimed, it->second.Previous)) {
    FClaims.erase(claimed);
    return;
  }
  const std::string messages = Settings().MessagesFolder;
  const std::string target = (fs::path(messages) / name).string();
  if (!MoveFileNoReplace(claimed, target)) MoveToUniqueName(claimed, messages, "Msg", "txt");
  FClaims.erase(claimed);
}

void TScanCycle::Reject(const std::string& claimed, const std::string& name, const std::string& reason,
                        const std::string& text) {
  const TPavletSettings settings = Settings();
  const std::string target = MoveToUniqueName(claimed, settings.RejectedFolder, "Msg", "txt");
  FClaims.erase(claimed);
  const std::string line = reason + " (" + name + ", kept as " + fs::path(target).filename().string() + ")";
  FNotices->ReportUnrecognized(line);
  FNotices->SendNotice(settings.BadRecips, NoticeUnrecognizedSubject, line + "\r\n\r\n" + text);
}

void TScanCycle::ProcessClaimedFile(const std::string& claimed, const std::string& name,
                                    const std::string& previousKey) {
  const TPavletSettings settings = Settings();
  try {
    // The file itself, never what a link points to.
    struct stat info {};
    if (::lstat(claimed.c_str(), &info) != 0)
      throw fs::filesystem_error("Cannot read the request file", claimed,
                                 std::error_code(errno, std::generic_category()));
    if (S_ISLNK(info.st_mode)) {
      std::string target;
      const bool noted = ReplaceLinkByNote(claimed, target);
      Reject(claimed, name,
             noted ? "Rejected Message: the file is a symbolic link to " + target +
                         "; links are not followed, a note of it is kept"
                   : std::string("Rejected Message: the file is a symbolic link; links are not followed"),
             std::string());
      return;
    }
    if (!S_ISREG(info.st_mode)) {
      Reject(claimed, name, "Rejected Message: the file is no regular file", std::string());
      return;
    }
    // A kept mail may be as large as the mailbox reader takes one.
    const bool isMail = IsMailFileName(name);
    const int64_t sizeLimit =
        isMail ? std::max<int64_t>(
                     MaxRequestFileSize,
                     int64_t(settings.MaxMailSize < 1 ? DefaultMaxMailSize : settings.MaxMailSize) * 1024 * 1024)
               : MaxRequestFileSize;
    const std::string tooLarge =
        "Rejected Message: the file is larger than " + std::to_string(sizeLimit / (1024 * 1024)) + " MB";
    if (int64_t(info.st_size) > sizeLimit) {
      Reject(claimed, name, tooLarge, std::string());
      return;
    }
    std::string bytes;
    {
      const int handle = ::open(claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (handle < 0) {
        const int error = errno;
        // Rights that forbid reading are the file's own fault: set aside.
        if (error == EACCES || error == EPERM || error == ELOOP) {
          Reject(claimed, name, std::string("Rejected Message: the file cannot be read (") + std::strerror(error) + ")",
                 std::string());
          return;
        }
        throw fs::filesystem_error("Cannot read the request file", claimed,
                                   std::error_code(error, std::generic_category()));
      }
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(handle, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          const int error = errno;
          ::close(handle);
          throw fs::filesystem_error("Cannot read the request file", claimed,
                                     std::error_code(error, std::generic_category()));
        }
        if (n == 0) break;
        bytes.append(buffer, size_t(n));
        // A file that grew past the limit since it was measured.
        if (int64_t(bytes.size()) > sizeLimit) break;
      }
      ::close(handle);
    }
    if (int64_t(bytes.size()) > sizeLimit) {
      Reject(claimed, name, tooLarge, std::string());
      return;
    }
    TMailRequest mail;
    TRequestFile request;
    if (isMail) {
      mail = ReadMailRequest(bytes, settings.Databases);
      request = mail.Request;
    } else {
      if (bytes.find('\0') != std::string::npos && !IsUtf16Text(bytes)) {
        Reject(claimed, name, "Rejected Message: the file holds binary data, not text", std::string());
        return;
      }
      const std::string text = DecodeRequestText(bytes);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        Reject(claimed, name, "Rejected Message: the file is empty", std::string());
        return;
      }
      request = ParseRequestLines(SplitRequestLines(text), settings.Databases);
    }
    if (!request.Complete() || !IsAcceptedSection(request.SectionName, settings.Databases)) {
      const std::string target = MoveToUniqueName(claimed, settings.RejectedFolder, "Msg", "txt");
      FClaims.erase(claimed);
      const std::string kept = fs::path(target).filename().string();
      FNotices->ReportUnrecognized("Unrecognized Message: " + name + " (kept as " + kept + ")");
      if (isMail) {
        std::string why =
            "Pavlet found no request in the attached mail: neither its text nor an attached file holds a request "
            "section such as [KESTROLOG].";
        if (!mail.Mail.Unread.empty()) {
          const std::string unread = "Parts of the mail not read: " + ShortList(mail.Mail.Unread, "; ");
          History(unread + " (kept whole as " + kept + ")");
          why += "\n" + unread + ".";
        }
        FNotices->SendUnrecognizedMail(bytes, why);
      } else {
        FNotices->SendUnrecognizedNotice(JoinLines(request.Lines));
      }
      return;
    }
    std::vector<TRequestAttachment> attachments;
    for (const auto& part : mail.Attachments) attachments.push_back({part.FileName, part.Bytes});
    TInsertResult result;
    const std::string key = ClaimKeyOf(claimed);
    const std::string lines = JoinLines(request.Lines);
    // The new record's notice went into the outbox with the record.
    bool noticedWithRecord = false;
    try {
      FInserter->OpenTargetTable(request.SectionName);
      TDatabase& target = *FInserter->TargetTable().Database();
      // The notices' outbox is the main database's: a request stored there
      // has its notice written in its own transaction, so the two are kept
      // or undone together and a stop at any moment leaves the notice once.
      const bool withRecord = &target == &FInserter->MainDatabase() && HasOutbox(target);
      int64_t storedID = 0;
      if (!previousKey.empty() && FInserter->FindClaim(request.SectionName, previousKey, storedID)) {
        // The stopped intake stored its request and stopped before filing
        // it: it is filed now as that request's file, never inserted again.
        const std::string added = FInserter->AddedTextOf(storedID);
        const std::string stored = storedID != 0 ? MoveToStored(claimed, settings.StoredFolder, storedID)
                                                 : MoveToUniqueName(claimed, settings.StoredFolder, "Req", "txt");
        FClaims.erase(claimed);
        History("Stored " + name + " as " + fs::path(stored).filename().string() + ": its request " +
                std::to_string(storedID) + " was stored by an intake that stopped before filing it");
        ForgetClaim(TClaim{name, TClaimState::Committed, storedID, request.SectionName, previousKey, {}});
        // Its notice was stored with it where the outbox keeps the notices;
        // elsewhere the stop may have kept it back.
        if (!withRecord) FNotices->SendAddedNotice(added, lines);
        return;
      }
      // Declared here: gone before a handler below sends another notice.
      std::optional<TOutboxScope> notices;
      if (withRecord) {
        notices.emplace(target);
        noticedWithRecord = true;
        FInserter->WithRequest = [this, &lines](TDatabase&, const TInsertResult& inserted) {
          // A notice that cannot be stored raises: the insert is undone.
          FNotices->SendAddedNotice(inserted.Added, lines);
        };
      }
      FInserter->ClaimKey = key;
      result = FInserter->AddRequestRecord(request.Lines, request.QuotedPrintable, attachments);
      FInserter->ClaimKey.clear();
      FInserter->WithRequest = nullptr;
      if (notices) notices->Commit(FNotices->Queue());
    } catch (const EIntakeFileError& e) {
      FInserter->ClaimKey.clear();
      FInserter->WithRequest = nullptr;
      Reject(claimed, name, std::string("Rejected Message: ") + e.what(), lines);
      return;
    } catch (...) {
      FInserter->ClaimKey.clear();
      FInserter->WithRequest = nullptr;
      throw;
    }
    const TClaim committed{name, TClaimState::Committed, result.ID, request.SectionName, key, {}};
    FClaims[claimed] = committed;
    FHooks.Stepped(StepRequestInserted);
    History(result.Added);
    AddStatistic(statStored, 1);
    // A table without an integer id: the stored file gets a unique "Req" name.
    const std::string stored = result.HasID ? MoveToStored(claimed, settings.StoredFolder, result.ID)
                                            : MoveToUniqueName(claimed, settings.StoredFolder, "Req", "txt");
    FClaims.erase(claimed);
    FHooks.Stepped(StepRequestFiled);
    if (isMail) {
      const std::string kept = fs::path(stored).filename().string();
      if (!mail.Source.empty()) History("The request of " + name + " was read from " + mail.Source, true);
      if (!result.Attached.empty()) History("Attached: " + ShortList(result.Attached, ", "));
      std::vector<std::string> unread = mail.Mail.Unread;
      if (!result.NotAttached.empty())
        unread.push_back(ShortList(result.NotAttached, ", ") + " (the table " + FInserter->TargetTable().TableName() +
                         " keeps no attachments)");
      if (!unread.empty())
        History("Parts of the mail not read: " + ShortList(unread, "; ") + " (kept whole as " + kept + ")");
    }
    // With the next request's transaction, or at the end of the run.
    if (!committed.Key.empty()) FInserter->ForgetClaimLater(committed.Section, committed.Key);
    if (!noticedWithRecord) FNotices->SendAddedNotice(result.Added, lines);
    FNotices->ClearErrorTexts();
  } catch (...) {
    // A database or folder error: the file goes back unless its insert was
    // committed (then the next cycle stores it).
    auto it = FClaims.find(claimed);
    if (it != FClaims.end() && it->second.State == TClaimState::RolledBack) {
      try {
        PutBack(claimed, name);
      } catch (...) {
      }
    }
    throw;
  }
}
