// The intake's scan cycle.
#include "intake/ScanCycle.h"

#include "data/IniMemo.h"
#include "engine/Database.h"
#include "engine/Types.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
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
// within that margin counts as recent too).
bool ChangedRecently(const std::string& path, int seconds) {
  if (seconds <= 0) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto now = std::chrono::system_clock::now();
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                             std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - changed).count();
  return age < seconds * 1000 && age > -seconds * 1000;
}

std::string JoinLines(const TStringList& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}   // namespace

TScanCycle::TScanCycle(TDatabase& mainDatabase, const std::string& installDir, TIntakeHooks hooks)
    : FHooks(std::move(hooks)), FInstallDir(installDir) {
  FSettingsFile = std::make_unique<TPavletSettingsFile>(installDir);
  FInstallDir = FSettingsFile->InstallDir();
  // Our own hooks: the statistics are counted here, then passed on.
  TIntakeHooks own;
  own.AddHistory = FHooks.AddHistory;
  own.AddStatistic = [this](const std::string& name, int amount) { AddStatistic(name, amount); };
  FNotices = std::make_unique<TPavletNotices>(own);
  FMailbox = std::make_unique<TMailboxReader>(*FNotices, own);
  FInserter = std::make_unique<TRequestInserter>(mainDatabase, FSettingsFile->Ini());
  FToken = NewToken();
  FSettings.InstallDir = FInstallDir;
}

TScanCycle::~TScanCycle() {
  FlushStatistics();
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
    if (settings.ReadMail) {
      const TMailboxResult result = FMailbox->ReadMailbox(MailboxSettingsOf(settings));
      for (const auto& file : result.Files) FFreshFiles.push_back(fs::path(file).filename().string());
    }
    ProcessRequestFiles();
  } catch (const std::exception& e) {
    History(std::string("Exception: ") + e.what());
    FNotices->SendFatalNotice(e.what());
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
  const int handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0)
    throw fs::filesystem_error("Cannot create the intake's lock file", file,
                               std::error_code(errno, std::generic_category()));
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(handle);
    throw fs::filesystem_error("Cannot lock the intake's lock file", file,
                               std::error_code(error, std::generic_category()));
  }
  FLockFile = file;
  FLockHandle = handle;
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
  for (const auto& name : names) {
    const std::string path = (fs::path(settings.MessagesFolder) / name).string();
    const bool fresh = std::find(FFreshFiles.begin(), FFreshFiles.end(), name) != FFreshFiles.end();
    if (!fresh && ChangedRecently(path, SettleSeconds)) {
      History("Waiting for " + name + " to be complete", true);
      continue;
    }
    const std::string claimed = (fs::path(settings.WorkingFolder) / (FToken + TokenSeparator + name)).string();
    if (::rename(path.c_str(), claimed.c_str()) != 0) {
      const int error = errno;
      if (error == ENOENT) continue;   // another intake took it
      throw fs::filesystem_error("Cannot take the request file", path, claimed,
                                 std::error_code(error, std::generic_category()));
    }
    FClaims[claimed] = TClaim{name, TClaimState::RolledBack, 0};
    ProcessClaimedFile(claimed, name);
  }
  FFreshFiles.clear();
  if (!FBusy) FlushStatistics();
}

void TScanCycle::RecoverClaimedFiles() {
  const TPavletSettings settings = Settings();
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
    if (!alive.count(token)) {
      const std::string lockFile = (fs::path(settings.WorkingFolder) / (token + LockExtension)).string();
      const int handle = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
      bool living = false;
      if (handle >= 0) {
        living = ::flock(handle, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!living) ::unlink(lockFile.c_str());
        ::close(handle);
      }
      alive[token] = living;
    }
    if (alive[token]) continue;
    const std::string file = fs::path(path).filename().string();
    RejectLeftover(path, file.substr(token.size() + 1));
  }
}

void TScanCycle::RejectLeftover(const std::string& path, const std::string& name) {
  const TPavletSettings settings = Settings();
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    text = buffer.str();
    if (text.size() > 64 * 1024) text = text.substr(0, 64 * 1024) + "\r\n[...]";
    if (text.find('\0') != std::string::npos) text = "(binary data)";
    text = DecodeRequestText(text);
  }
  std::string target;
  try {
    target = MoveToUniqueName(path, settings.RejectedFolder, "Msg", "txt");
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return;   // another intake moved it
    throw;
  }
  const std::string reason =
      "Interrupted Request: " + name +
      " was taken by an intake that stopped before finishing it; it is not inserted again (kept as " +
      fs::path(target).filename().string() + ")";
  FNotices->ReportUnrecognized(reason);
  FNotices->SendNotice(settings.BadRecips, NoticeUnrecognizedSubject, reason + "\r\n\r\n" + text);
}

void TScanCycle::PutBack(const std::string& claimed, const std::string& name) {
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

void TScanCycle::ProcessClaimedFile(const std::string& claimed, const std::string& name) {
  const TPavletSettings settings = Settings();
  try {
    std::error_code sizeError;
    const auto size = fs::file_size(claimed, sizeError);
    if (sizeError) throw fs::filesystem_error("Cannot read the request file", claimed, sizeError);
    if (int64_t(size) > MaxRequestFileSize) {
      Reject(claimed, name,
             "Rejected Message: the file is larger than " + std::to_string(MaxRequestFileSize / (1024 * 1024)) + " MB",
             std::string());
      return;
    }
    std::string bytes;
    {
      std::ifstream in(claimed, std::ios::binary);
      if (!in)
        throw fs::filesystem_error("Cannot read the request file", claimed,
                                   std::make_error_code(std::errc::permission_denied));
      std::ostringstream buffer;
      buffer << in.rdbuf();
      bytes = buffer.str();
    }
    if (bytes.find('\0') != std::string::npos) {
      Reject(claimed, name, "Rejected Message: the file holds binary data, not text", std::string());
      return;
    }
    const std::string text = DecodeRequestText(bytes);
    const TRequestFile request = ParseRequestLines(SplitRequestLines(text), settings.Databases);
    if (!request.Complete() || !IsAcceptedSection(request.SectionName, settings.Databases)) {
      const std::string target = MoveToUniqueName(claimed, settings.RejectedFolder, "Msg", "txt");
      FClaims.erase(claimed);
      FNotices->ReportUnrecognized("Unrecognized Message: " + name + " (kept as " +
                                   fs::path(target).filename().string() + ")");
      FNotices->SendUnrecognizedNotice(JoinLines(request.Lines));
      return;
    }
    TInsertResult result;
    try {
      FInserter->OpenTargetTable(request.SectionName);
      result = FInserter->AddRequestRecord(request.Lines, request.QuotedPrintable);
    } catch (const EIntakeFileError& e) {
      Reject(claimed, name, std::string("Rejected Message: ") + e.what(), JoinLines(request.Lines));
      return;
    }
    FClaims[claimed] = TClaim{name, TClaimState::Committed, result.ID};
    History(result.Added);
    AddStatistic(statStored, 1);
    // A table without an integer id: the stored file gets a unique "Req" name.
    if (result.HasID)
      MoveToStored(claimed, settings.StoredFolder, result.ID);
    else
      MoveToUniqueName(claimed, settings.StoredFolder, "Req", "txt");
    FClaims.erase(claimed);
    FNotices->SendAddedNotice(result.Added, JoinLines(request.Lines));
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
