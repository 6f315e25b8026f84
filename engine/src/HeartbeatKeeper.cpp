// The heartbeat keeper: the open databases of the program that have registry
// rows are listed here (enrolled at open, withdrawn at close), and a keeper's
// thread refreshes them all on a timer. A pass takes the list under the
// list's lock and writes the rows after giving it back: each write may wait
// for the registry's busy timeout, and opening and closing databases (every
// login and logout of the web extension) takes the list's lock. Each entry
// has a lock of its own, held while its database is refreshed; a database
// withdrawing takes it, so it waits for a refresh of its own rows in
// progress and is never refreshed after it is gone. No keeper lock is held
// across a fork: a fork waits for a pass in progress and holds the list,
// both given back after it in both processes.
#include "engine/Database.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

// A database on the list, with the process that opened it: a forked child
// never uses its parent's connections. Database is cleared when the
// database withdraws; a pass that took the entry before then finds it empty.
struct THeartbeatEntry {
  std::mutex Lock;
  TDatabase* Database = nullptr;
  pid_t Process = 0;
};

namespace {

std::mutex& OpenListLock() {
  static std::mutex lock;
  return lock;
}

// Held for a whole pass: one pass at a time, and none across a fork.
std::mutex& PassLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<THeartbeatEntry>>& OpenList() {
  static std::vector<std::shared_ptr<THeartbeatEntry>> list;
  return list;
}

// Guards the list of the program's keepers (ReleaseAt finds one there).
std::mutex& KeepersLock() {
  static std::mutex lock;
  return lock;
}

void HoldForFork() {
  PassLock().lock();
  OpenListLock().lock();
  KeepersLock().lock();
}
void ReleaseAfterFork() {
  KeepersLock().unlock();
  OpenListLock().unlock();
  PassLock().unlock();
}

void GuardForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(HoldForFork, ReleaseAfterFork, ReleaseAfterFork); });
}

}   // namespace

void TDatabase::EnrolForHeartbeat() {
  WithdrawFromHeartbeat();
  auto entry = std::make_shared<THeartbeatEntry>();
  entry->Database = this;
  entry->Process = ::getpid();
  std::lock_guard<std::mutex> lock(OpenListLock());
  OpenList().push_back(entry);
  FHeartbeatEntry = std::move(entry);
}

void TDatabase::WithdrawFromHeartbeat() {
  if (!FHeartbeatEntry) return;
  {
    std::lock_guard<std::mutex> lock(OpenListLock());
    std::erase(OpenList(), FHeartbeatEntry);
  }
  // A pass that took the entry before it left the list may be writing its
  // rows: this waits for that, and later passes find the entry empty.
  std::lock_guard<std::mutex> lock(FHeartbeatEntry->Lock);
  FHeartbeatEntry->Database = nullptr;
  FHeartbeatEntry.reset();
}

namespace {

// One pass over the open databases of this process: the list is copied under
// its lock, and each database is visited under its entry's lock (so none is
// visited after it withdrew).
template <class TVisit>
void VisitEveryDatabase(TVisit visit) {
  std::lock_guard<std::mutex> pass(PassLock());
  std::vector<std::shared_ptr<THeartbeatEntry>> entries;
  {
    std::lock_guard<std::mutex> lock(OpenListLock());
    const pid_t process = ::getpid();
    for (const auto& entry : OpenList())
      if (entry->Process == process) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    std::lock_guard<std::mutex> lock(entry->Lock);
    if (entry->Database) visit(*entry->Database);
  }
}

}   // namespace

void TDatabase::RefreshEveryHeartbeat() {
  VisitEveryDatabase([](TDatabase& database) { database.RefreshHeartbeat(); });
}

std::chrono::steady_clock::time_point TDatabase::ReleaseEveryEndedUse(bool all) {
  auto next = std::chrono::steady_clock::time_point::max();
  VisitEveryDatabase([&](TDatabase& database) { next = std::min(next, database.ReleaseEndedUses(all)); });
  return next;
}

void THeartbeatKeeper::RefreshNow() {
  GuardForks();
  TDatabase::RefreshEveryHeartbeat();
}

struct THeartbeatKeeper::TState {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false;
  pid_t Owner = 0;   // the process whose thread this is
  std::thread Thread;
  // When ended uses are next let go of (none: max).
  std::chrono::steady_clock::time_point ReleaseDue = std::chrono::steady_clock::time_point::max();
};

// The keepers of the program, oldest first (in a forked process, those of
// its parent, whose threads it does not have).
std::vector<THeartbeatKeeper::TState*>& THeartbeatKeeper::Keepers() {
  static std::vector<TState*> keepers;
  return keepers;
}

bool THeartbeatKeeper::ReleaseAt(std::chrono::steady_clock::time_point due) {
  std::lock_guard<std::mutex> keepers(KeepersLock());
  const pid_t process = ::getpid();
  for (TState* state : Keepers()) {
    if (state->Owner != process) continue;
    std::lock_guard<std::mutex> lock(state->Lock);
    if (due < state->ReleaseDue) {
      state->ReleaseDue = due;
      state->Wake.notify_all();
    }
    return true;
  }
  return false;
}

std::chrono::milliseconds THeartbeatKeeper::Interval() {
  const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(TSession::RegistryExpiry()) / 4;
  return std::max(quarter, std::chrono::milliseconds(100));
}

THeartbeatKeeper::THeartbeatKeeper() : FState(std::make_shared<TState>()) {
  GuardForks();
  FState->Owner = ::getpid();
  FState->Thread = std::thread([state = FState] {
    std::unique_lock<std::mutex> lock(state->Lock);
    auto last = std::chrono::steady_clock::now();
    while (!state->Stop) {
      const auto due = last + Interval();
      const auto now = std::chrono::steady_clock::now();
      if (state->ReleaseDue <= now) {
        state->ReleaseDue = std::chrono::steady_clock::time_point::max();
        lock.unlock();
        auto next = std::chrono::steady_clock::time_point::max();
        try {
          next = TDatabase::ReleaseEveryEndedUse(false);
        } catch (...) {
          // a row that cannot be removed now goes at the next heartbeat
        }
        lock.lock();
        state->ReleaseDue = std::min(state->ReleaseDue, next);
        continue;
      }
      if (now < due) {
        // Waits in slices of at most a second, so a changed expiry takes
        // effect at once rather than after the interval of the old one; a
        // release asked for sooner wakes it.
        state->Wake.wait_until(lock, std::min({due, state->ReleaseDue, now + std::chrono::seconds(1)}));
        continue;
      }
      last = now;
      lock.unlock();
      try {
        TDatabase::RefreshEveryHeartbeat();
      } catch (...) {
        // a registry that cannot be written now is tried again next time
      }
      lock.lock();
    }
  });
  std::lock_guard<std::mutex> keepers(KeepersLock());
  Keepers().push_back(FState.get());
}

THeartbeatKeeper::~THeartbeatKeeper() {
  {
    std::lock_guard<std::mutex> keepers(KeepersLock());
    std::erase(Keepers(), FState.get());
  }
  if (FState->Owner != ::getpid()) {
    // A forked copy: the thread is the parent's; neither stop nor join it.
    new std::thread(std::move(FState->Thread));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Stop = true;
  }
  FState->Wake.notify_all();
  FState->Thread.join();
  // Uses that ended while it ran wait for a keeper: with none left they go now.
  try {
    TDatabase::ReleaseEveryEndedUse(true);
  } catch (...) {
  }
}
