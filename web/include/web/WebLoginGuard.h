// Failed logins back off, per login id and per client address, so that a
// flood of guesses neither finds a password nor keeps the host busy hashing.
// The first few failures in a row are free; after them every further failure
// doubles the wait before the next try is heard (1 s, 2 s, 4 s ... up to the
// lockout). A try inside the wait is refused at once, without checking its
// password, and does not lengthen the wait. A success clears the id's and the
// address's count; a count is forgotten once its wait has long passed. Both
// tables are bounded, so a flood of made-up ids cannot grow them without end.
// Login ids are compared without regard to case. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class TLoginGuard {
 public:
  struct TSettings {
    int FreeIdFailures = 3;        // failures of one id before it waits
    int FreeAddressFailures = 10;  // of one address (a shared office address has many users)
    double LockoutSeconds = 300;   // the longest wait
    size_t MaxEntries = 10000;     // per table
  };
  TLoginGuard() = default;
  explicit TLoginGuard(const TSettings& settings) : FSettings(settings) {}

  // Seconds (rounded up) before a login of id from address is heard; 0 when
  // it may go ahead now. now: seconds on any steady clock.
  int WaitSeconds(const std::string& id, const std::string& address, double now);
  // A wrong password or an unknown id; returns the wait that now applies to
  // the id or the address (0 while failures are still free).
  int Failed(const std::string& id, const std::string& address, double now);
  void Succeeded(const std::string& id, const std::string& address);
  void Clear();

  // Seconds on the steady clock, for callers without their own.
  static double Now();

 private:
  struct TEntry {
    int Failures = 0;
    double NotBefore = 0;   // no try is heard before this time
    double Last = 0;        // the last failure
  };
  using TTable = std::unordered_map<std::string, TEntry>;
  double Wait(const TTable& table, const std::string& key, double now) const;
  double Count(TTable& table, const std::string& key, int freeFailures, double now);
  void Bound(TTable& table, double now);

  TSettings FSettings;
  std::mutex FLock;
  TTable FIds;
  TTable FAddresses;
};
