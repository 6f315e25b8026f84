#include "web/WebLoginGuard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

namespace {

std::string IdKey(const std::string& id) {
  std::string key = id;
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key;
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

int TLoginGuard::WaitSeconds(const std::string& id, const std::string& address, double now) {
  std::lock_guard<std::mutex> guard(FLock);
  const double wait = std::max(Wait(FIds, IdKey(id), now), address.empty() ? 0.0 : Wait(FAddresses, address, now));
  return int(std::ceil(wait));
}

double TLoginGuard::Count(TTable& table, const std::string& key, int freeFailures, double now) {
  auto found = table.find(key);
  if (found == table.end()) {
    Bound(table, now);
    found = table.emplace(key, TEntry{}).first;
  }
  TEntry& entry = found->second;
  // A count whose wait has long passed starts again.
  if (entry.Failures > 0 && now - entry.Last > 2 * FSettings.LockoutSeconds) entry = TEntry{};
  // A try inside the wait was refused before its password was checked; one
  // that got through anyway (two at once) does not lengthen the wait.
  if (now >= entry.NotBefore) {
    ++entry.Failures;
    const int over = entry.Failures - freeFailures;
    if (over > 0) entry.NotBefore = now + std::min(FSettings.LockoutSeconds, std::ldexp(1.0, std::min(over - 1, 30)));
  }
  entry.Last = now;
  return std::max(0.0, entry.NotBefore - now);
}

void TLoginGuard::Bound(TTable& table, double now) {
  if (table.size() < FSettings.MaxEntries) return;
  for (auto it = table.begin(); it != table.end();)
    it = now - it->second.Last > 2 * FSettings.LockoutSeconds && now >= it->second.NotBefore ? table.erase(it)
                                                                                             : std::next(it);
  while (table.size() >= FSettings.MaxEntries) {
    // Still full of recent failures: the oldest goes.
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.Last < b.second.Last; });
    table.erase(oldest);
  }
}

int TLoginGuard::Failed(const std::string& id, const std::string& address, double now) {
  std::lock_guard<std::mutex> guard(FLock);
  double wait = Count(FIds, IdKey(id), FSettings.FreeIdFailures, now);
  if (!address.empty()) wait = std::max(wait, Count(FAddresses, address, FSettings.FreeAddressFailures, now));
  return int(std::ceil(wait));
}

void TLoginGuard::Succeeded(const std::string& id, const std::string& address) {
  std::lock_guard<std::mutex> guard(FLock);
  FIds.erase(IdKey(id));
  if (!address.empty()) FAddresses.erase(address);
}

void TLoginGuard::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FIds.clear();
  FAddresses.clear();
}
