#include "web/WebLoginGuard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

namespace {

// The key of an id's tries from an address: the id without regard to case.
std::string PairKey(const std::string& id, const std::string& address) {
  std::string key = id;
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key + '\x1f' + address;
}

}   // namespace

double TLoginGuard::Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double TLoginGuard::Wait(const TTable& table, const std::string& key, double now) const {
  const auto found = table.find(key);
  return found == table.end() ? 0 : std::max(0.0, found->second.NotBefore - now);
}

bool TLoginGuard::Known(const std::string& pairKey, double now) const {
  const auto found = FKnown.find(pairKey);
  return found != FKnown.end() && now - found->second.Last < FSettings.KnownSeconds;
}

double TLoginGuard::AddressWait(const std::string& pairKey, const std::string& address, double now) const {
  if (address.empty() || Known(pairKey, now)) return 0;
  return Wait(FAddresses, address, now);
}

namespace {

// A wait told in whole seconds, rounded up; a wait a hair above a whole
// second (the clocks of the try and of the failure read a few microseconds
// apart) is told as that second.
int WholeSeconds(double wait) {
  return wait <= 0 ? 0 : std::max(1, int(std::ceil(wait - 0.001)));
}

}   // namespace

int TLoginGuard::WaitSeconds(const std::string& id, const std::string& address, double now) {
  std::lock_guard<std::mutex> guard(FLock);
  const std::string pairKey = PairKey(id, address);
  return WholeSeconds(std::max(Wait(FPairs, pairKey, now), AddressWait(pairKey, address, now)));
}

bool TLoginGuard::PlaceFree(const TTable& table, const std::string& key, int freeFailures) const {
  const auto found = table.find(key);
  if (found == table.end()) return true;
  // The free failures left, and past them one try per wait.
  const int places = std::max(1, freeFailures + 1 - found->second.Failures);
  return found->second.Checking < places;
}

TLoginGuard::TEntry& TLoginGuard::Entry(TTable& table, const std::string& key, double now) {
  auto found = table.find(key);
  if (found == table.end()) {
    Bound(table, now);
    found = table.emplace(key, TEntry{}).first;
  }
  TEntry& entry = found->second;
  // A count whose wait has long passed starts again.
  if (entry.Failures > 0 && now - entry.Last > 2 * FSettings.LockoutSeconds) {
    entry.Failures = 0;
    entry.NotBefore = 0;
  }
  if (&table == &FAddresses) Ease(entry, now);
  return entry;
}

void TLoginGuard::Ease(TEntry& entry, double now) const {
  if (FSettings.AddressEaseSeconds <= 0 || entry.Failures <= 0) return;
  const double steps = std::floor((now - entry.Eased) / FSettings.AddressEaseSeconds);
  if (steps < 1) return;
  entry.Failures = int(std::max(0.0, entry.Failures - steps));
  entry.Eased += steps * FSettings.AddressEaseSeconds;
}

void TLoginGuard::Ease(const std::string& address, double now) {
  const auto found = FAddresses.find(address);
  if (found != FAddresses.end()) Ease(found->second, now);
}

TLoginGuard::TTake TLoginGuard::Take(const std::string& id, const std::string& address, double now) {
  const std::string pairKey = PairKey(id, address);
  using TSteady = std::chrono::steady_clock;
  const auto seconds = [](double value) {
    return std::chrono::duration_cast<TSteady::duration>(std::chrono::duration<double>(std::max(0.0, value)));
  };
  const auto started = TSteady::now();
  const auto limit = started + seconds(std::max(FSettings.QueueSeconds, FSettings.QueueLimitSeconds));
  std::unique_lock<std::mutex> guard(FLock);
  // The wait for a place runs from the last time the line moved.
  auto deadline = std::min(limit, started + seconds(FSettings.QueueSeconds));
  unsigned long settles = FSettles;
  for (;;) {
    // The caller's clock, moved on by the time waited here.
    const double at = now + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double pairWait = Wait(FPairs, pairKey, at);
    const double addressWait = AddressWait(pairKey, address, at);
    if (pairWait > 0 || addressWait > 0)
      return {WholeSeconds(std::max(pairWait, addressWait)), addressWait > pairWait};
    if (!address.empty()) Ease(address, at);
    // A known pair is not held by its address's failures, nor by its line.
    const bool pairFree = PlaceFree(FPairs, pairKey, FSettings.FreeIdFailures);
    const bool addressFree = address.empty() || Known(pairKey, at) ||
                             PlaceFree(FAddresses, address, FSettings.FreeAddressFailures);
    if (pairFree && addressFree) {
      ++Entry(FPairs, pairKey, at).Checking;
      if (!address.empty()) ++Entry(FAddresses, address, at).Checking;
      return {};
    }
    // Behind the tries being checked: their outcome decides whether this
    // one is heard. While they settle, the line moves and the try waits on;
    // a line that stands still is a busy host's, told as such.
    if (FSettles != settles) {
      settles = FSettles;
      deadline = std::min(limit, TSteady::now() + seconds(FSettings.QueueSeconds));
    }
    if (TSteady::now() >= deadline) {
      TTake busy;
      busy.Wait = 1;
      busy.ByAddress = !addressFree && pairFree;
      busy.Busy = true;
      return busy;
    }
    FSettled.wait_until(guard, deadline);
  }
}

void TLoginGuard::Release(TTable& table, const std::string& key) {
  const auto found = table.find(key);
  if (found != table.end() && found->second.Checking > 0) --found->second.Checking;
}

void TLoginGuard::Settle(const std::string& id, const std::string& address, bool succeeded, double now) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string pairKey = PairKey(id, address);
    Release(FPairs, pairKey);
    if (!address.empty()) Release(FAddresses, address);
    ++FSettles;
    if (!succeeded) {
      Count(FPairs, pairKey, FSettings.FreeIdFailures, now);
      if (!address.empty()) Count(FAddresses, address, FSettings.FreeAddressFailures, now);
    }
  }
  if (succeeded)
    Succeeded(id, address, now);   // tells the tries waiting too
  else
    FSettled.notify_all();
}

void TLoginGuard::GiveBack(const std::string& id, const std::string& address) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    Release(FPairs, PairKey(id, address));
    if (!address.empty()) Release(FAddresses, address);
    ++FSettles;
  }
  FSettled.notify_all();
}

double TLoginGuard::Count(TTable& table, const std::string& key, int freeFailures, double now) {
  TEntry& entry = Entry(table, key, now);
  // A try inside the wait was refused before its password was checked; one
  // that got through anyway does not lengthen the wait.
  if (now >= entry.NotBefore) {
    if (entry.Failures == 0) entry.Eased = now;   // the count falls from its first failure on
    ++entry.Failures;
    const int over = entry.Failures - freeFailures;
    if (over > 0) entry.NotBefore = now + std::min(FSettings.LockoutSeconds, std::ldexp(1.0, std::min(over - 1, 30)));
  }
  entry.Last = now;
  return std::max(0.0, entry.NotBefore - now);
}

void TLoginGuard::Bound(TTable& table, double now) {
  if (table.size() < FSettings.MaxEntries) return;
  // Known pairs are forgotten after their time, counts once their wait has
  // long passed.
  const double kept = &table == &FKnown ? FSettings.KnownSeconds : 2 * FSettings.LockoutSeconds;
  for (auto it = table.begin(); it != table.end();)
    it = it->second.Checking == 0 && now - it->second.Last > kept && now >= it->second.NotBefore ? table.erase(it)
                                                                                                   : std::next(it);
  while (table.size() >= FSettings.MaxEntries) {
    // Still full of recent failures: the oldest goes (never one being checked).
    auto oldest = table.end();
    for (auto it = table.begin(); it != table.end(); ++it)
      if (it->second.Checking == 0 && (oldest == table.end() || it->second.Last < oldest->second.Last)) oldest = it;
    if (oldest == table.end()) break;
    table.erase(oldest);
  }
}

int TLoginGuard::Failed(const std::string& id, const std::string& address, double now) {
  std::lock_guard<std::mutex> guard(FLock);
  const std::string pairKey = PairKey(id, address);
  double wait = Count(FPairs, pairKey, FSettings.FreeIdFailures, now);
  if (!address.empty()) {
    const double addressWait = Count(FAddresses, address, FSettings.FreeAddressFailures, now);
    if (!Known(pairKey, now)) wait = std::max(wait, addressWait);
  }
  return WholeSeconds(wait);
}

void TLoginGuard::Succeeded(const std::string& id, const std::string& address, double now) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string pairKey = PairKey(id, address);
    const auto found = FPairs.find(pairKey);
    if (found != FPairs.end()) {
      if (found->second.Checking > 0) {
        found->second.Failures = 0;   // the tries being checked keep their places
        found->second.NotBefore = 0;
      } else {
        FPairs.erase(found);
      }
    }
    if (!address.empty()) {
      auto known = FKnown.find(pairKey);
      if (known == FKnown.end()) {
        Bound(FKnown, now);
        known = FKnown.emplace(pairKey, TEntry{}).first;
      }
      known->second.Last = now;
    }
  }
  FSettled.notify_all();
}

void TLoginGuard::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FPairs.clear();
  FAddresses.clear();
  FKnown.clear();
}
