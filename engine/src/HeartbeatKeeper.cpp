// The heartbeat keeper: the open databases of the program that have registry
// rows are listed here (enrolled at open, withdrawn at close), and a keeper's
// thread refreshes them all on a timer. A refresh of all of them holds the
// list's lock, so a database closing meanwhile waits for it and is never
// refreshed after it is gone; each database's own refresh takes only its
// registry lock. Neither lock is held across a fork: the list's lock is
// taken before a fork and given back after it in both processes, and the
// refresh holds every registry lock it takes inside the list's lock.
#include "engine/Database.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

std::mutex& OpenListLock() {
  static std::mutex lock;
  return lock;
}

// Each database with the process that opened it: a forked child never uses
// its parent's connections.
struct TEnrolled {
  TDatabase* Database;
  pid_t Process;
};

std::vector<TEnrolled>& OpenList() {
  static std::vector<TEnrolled> list;
  return list;
}

void HoldListForFork() { OpenListLock().lock(); }
void ReleaseListAfterFork() { OpenListLock().unlock(); }

void GuardForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(HoldListForFork, ReleaseListAfterFork, ReleaseListAfterFork); });
}

}   // namespace

void TDatabase::EnrolForHeartbeat() {
  std::lock_guard<std::mutex> lock(OpenListLock());
  auto& list = OpenList();
  const pid_t process = ::getpid();
  std::erase_if(list, [this](const TEnrolled& entry) { return entry.Database == this; });
  list.push_back({this, process});
}

void TDatabase::WithdrawFromHeartbeat() {
  std::lock_guard<std::mutex> lock(OpenListLock());
  std::erase_if(OpenList(), [this](const TEnrolled& entry) { return entry.Database == this; });
}

void TDatabase::RefreshEveryHeartbeat() {
  std::lock_guard<std::mutex> lock(OpenListLock());
  const pid_t process = ::getpid();
  for (const TEnrolled& entry : OpenList())
    if (entry.Process == process) entry.Database->RefreshHeartbeat();
}

struct THeartbeatKeeper::TState {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false;
  pid_t Owner = 0;   // the process whose thread this is
  std::thread Thread;
};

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
      // Waits in slices of at most a second, so a changed expiry takes
      // effect at once rather than after the interval of the old one.
      const auto due = last + Interval();
      const auto now = std::chrono::steady_clock::now();
      if (now < due) {
        state->Wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::seconds(1)),
                             [&] { return state->Stop; });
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
}

THeartbeatKeeper::~THeartbeatKeeper() {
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
}
