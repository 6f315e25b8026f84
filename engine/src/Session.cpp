// Sessions: the databases a program (or a web context) has open, its id and
// user name in the connection registry, and the registry's expiry.
#include "engine/Database.h"

#include "Sql.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <pwd.h>
#include <unistd.h>

namespace {

// Owns the databases of a session and passes session-wide changes on to them. The open calls look
// a name up first and reuse a matching entry; closing by name destroys it, so references handed
// out earlier end there. The user name, busy timeout and heartbeats are forwarded by walking the
// same list. The registry expiry is one value for the whole process, atomic so that one thread can
// read it while another sets it.
std::atomic<int64_t> GRegistryExpirySeconds{120};

// Four random values of four bytes each give 32 hex digits. The low half of each byte comes first,
// so 0x1f becomes "f1".
std::string NewSessionId() {
  std::random_device device;
  static const char* digits = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    unsigned value = device();
    for (int j = 0; j < 4; ++j) {
      id += digits[value & 15];
      id += digits[(value >> 4) & 15];
      value >>= 8;
    }
  }
  return id;   // 128 random bits
}

// The login name of the user running the program.
std::string LoginName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A result of 0 with found still null means the user has no entry, hence both tests. The name is
  // copied into the returned string before the local buffer goes.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  for (const char* variable : {"LOGNAME", "USER"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return {};
}

// The file name of the running executable; empty when it cannot be told.
const std::string& ExecutableName() {
  // Worked out once, on the first call; the static also keeps the returned reference valid.
  static const std::string name = [] {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !exe.empty()) return exe.filename().string();
    return std::string(program_invocation_short_name ? program_invocation_short_name : "");
  }();
  return name;
}

}   // namespace

TSession::TSession(std::string sessionName)
    : FSessionName(std::move(sessionName)),
      FSessionId(NewSessionId()),
      FUserName(LoginName()),
      FProgramName(ExecutableName()) {}

// Closes and destroys the databases while the session's members still exist, since each was built
// with a reference to this session.
TSession::~TSession() {
  for (auto& database : FDatabases) database->Close();
  FDatabases.clear();
}

// A connected database on the same folder is returned as it is, with create and readOnly ignored.
// A closed entry is reopened in place, so references to it stay good.
TDatabase& TSession::OpenDatabase(const std::string& databaseName, const std::string& directory, bool create,
                                  bool readOnly) {
  if (TDatabase* open = FindDatabase(databaseName)) {
    if (open->Connected() && TDatabase::NormalFolder(directory) == open->Directory()) return *open;
    if (open->Connected())
      throw EDBEngineError(DBIERR_SQLERROR,
                           "Database '" + databaseName + "' is already open on folder '" + open->Directory() + "'.");
    open->OpenPath(directory, create, readOnly);
    return *open;
  }
  auto database = std::make_unique<TDatabase>(*this, databaseName);
  database->OpenPath(directory, create, readOnly);
  // Added after OpenPath succeeds, so a failed open leaves no new entry. The vector holds
  // pointers, so its growth does not move a database.
  FDatabases.push_back(std::move(database));
  return *FDatabases.back();
}

TDatabase& TSession::OpenODBCDatabase(const std::string& databaseName,
                                      const std::vector<std::pair<std::string, std::string>>& attributes) {
  TDatabase* database = FindDatabase(databaseName);
  if (database && database->Connected()) return *database;
  if (!database) {
    FDatabases.push_back(std::make_unique<TDatabase>(*this, databaseName));
    database = FDatabases.back().get();
  }
  try {
    database->OpenODBC(attributes);
  } catch (...) {
    // Here a new entry joins the list before it opens, so a failure must take it out again. A
    // closed entry from before the call goes too.
    CloseDatabase(databaseName);
    throw;
  }
  return *database;
}

TDatabase* TSession::FindDatabase(const std::string& databaseName) const {
  for (const auto& database : FDatabases)
    if (SameText(database->DatabaseName(), databaseName)) return database.get();
  return nullptr;
}

TDatabase& TSession::DatabaseByName(const std::string& databaseName) const {
  TDatabase* database = FindDatabase(databaseName);
  if (!database) throw EDBEngineError(DBIERR_NOSUCHDB, "Database '" + databaseName + "' is not open in this session.");
  return *database;
}

void TSession::CloseDatabase(const std::string& databaseName) {
  for (auto it = FDatabases.begin(); it != FDatabases.end(); ++it)
    if (SameText((*it)->DatabaseName(), databaseName)) {
      // The erase invalidates the iterator, so the loop must end here.
      FDatabases.erase(it);
      return;
    }
}

std::vector<std::string> TSession::DatabaseNames() const {
  std::vector<std::string> names;
  for (const auto& database : FDatabases) names.push_back(database->DatabaseName());
  return names;
}

// Cutoff reads this value each time, so a change applies from the next query on. It also reaches
// other programs' rows: the registry's Heartbeat deletes whatever is older than this process's
// limit.
void TSession::SetRegistryExpiry(std::chrono::seconds expiry) { GRegistryExpirySeconds = expiry.count(); }

std::chrono::seconds TSession::RegistryExpiry() { return std::chrono::seconds(GRegistryExpirySeconds.load()); }

// A registry already built keeps the clamped copy it took from BusyTimeout.
void TSession::SetBusyTimeout(std::chrono::milliseconds timeout) {
  FBusyTimeout = timeout;
  for (auto& database : FDatabases)
    if (database->Connected()) database->Connection().SetBusyTimeout(int(timeout.count()));
}

void TSession::SetUserName(std::string userName) {
  FUserName = std::move(userName);
  for (auto& database : FDatabases) database->SetRegistryUserName(FUserName);
}

void TSession::Heartbeat() {
  for (auto& database : FDatabases) database->RefreshHeartbeat();
}

bool TSession::RegistryPending() const {
  return std::any_of(FDatabases.begin(), FDatabases.end(),
                     [](const std::unique_ptr<TDatabase>& database) { return database->RegistryPending(); });
}
