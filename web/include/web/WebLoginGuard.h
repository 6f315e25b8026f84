// Failed logins back off, so that a flood of guesses neither finds a password
// nor keeps the host busy hashing, and so that nobody can keep a person out
// by failing that person's id on purpose.
//
// Failures are counted per login id and client address together (a pair):
// wrong passwords for an id from one address slow the tries of that id from
// that address only, so its owner's right password from another address is
// heard at once. The first few failures of a pair are free; after them every
// further failure doubles the wait before the next try of the pair is heard
// (1 s, 2 s, 4 s ... up to the lockout). A try inside the wait is refused at
// once, without checking its password, and does not lengthen the wait.
//
// An address also counts every failure from it, of any id (one address
// trying many ids is guessing), with more free failures, since many people
// may share one address (an office, a provider); its count falls by one for
// every AddressEaseSeconds. Its wait holds the tries from it of every id
// except those that logged in with the right password from it before (known
// pairs, remembered for KnownSeconds): the regular users of an office are not
// stopped for a few strangers' failures from behind the same address.
//
// A try that is heard is taken (Take) before its password is checked and
// holds a place of its pair and of its address until its check is settled
// (Settle): only as many tries are checked at once as could still fail
// without a wait (the free ones left, and past them one), so posts sent in
// parallel get one checked guess per wait between them, not one each. A try
// that finds no place free waits a moment for the tries before it (a few
// users of one office address logging in at once are only held up by their
// checks): it waits as long as the line moves (a try before it settled within
// QueueSeconds), up to QueueLimitSeconds in all. Only failures count: a try
// whose line stood still for QueueSeconds, or that waited its limit, is
// refused as one on a busy host (Busy), not as one of failed tries; a try
// behind failures that start a wait is refused for that wait. A correct
// password clears its pair's count only: the address's count is of every id
// tried from it (an insider's own login must not wipe out his guesses at
// others' ids). A count is forgotten once its wait has long passed. The
// tables are bounded, so a flood of made-up ids cannot grow them without end.
// Login ids are compared without regard to case. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class TLoginGuard {
 public:
  struct TSettings {
    int FreeIdFailures = 3;        // failures of one id from one address before its tries wait
    int FreeAddressFailures = 10;  // of one address, any id (a shared office address has many users)
    double LockoutSeconds = 300;   // the longest wait
    size_t MaxEntries = 10000;     // per table
    double QueueSeconds = 5;       // how long a try waits for a place while no try before it settles
    double AddressEaseSeconds = 60;   // an address's count falls by one for each of these (0: never)
    double QueueLimitSeconds = 30;    // how long a try waits for a place in all
    double KnownSeconds = 30 * 86400.0;   // how long a right password from an address keeps its pair known
  };
  TLoginGuard() = default;
  explicit TLoginGuard(const TSettings& settings) : FSettings(settings) {}

  // Seconds (rounded up) before a login of id from address is heard; 0 when
  // it may go ahead now. now: seconds on any steady clock.
  int WaitSeconds(const std::string& id, const std::string& address, double now);
  // What Take answers: the try goes ahead (Wait 0; Settle or GiveBack must
  // follow), or it is refused for Wait seconds because of the failures of
  // the id from this address or, when ByAddress, of the address; or, when
  // Busy, because the tries before it were still being checked when its
  // wait for a place ran out (no failure of anyone's; try again shortly).
  struct TTake {
    int Wait = 0;
    bool ByAddress = false;
    bool Busy = false;
  };
  // Takes a place for a try of id from address before its password is
  // checked; refused while a wait applies, or as Busy (a wait of one
  // second) when no place frees in time (see above).
  TTake Take(const std::string& id, const std::string& address, double now);
  // The check of a taken try: a failure counts for the pair and the address
  // (and may start a wait), a success clears the pair's count and makes it
  // known; either way its places are free again.
  void Settle(const std::string& id, const std::string& address, bool succeeded, double now);
  // A taken try whose password was never checked (the login was refused
  // before it): its places are free again, nothing is counted.
  void GiveBack(const std::string& id, const std::string& address);
  // A wrong password or an unknown id, counted without a place; returns the
  // wait that now applies to the id's tries from the address (0 while
  // failures are still free).
  int Failed(const std::string& id, const std::string& address, double now);
  // A correct password for the id from the address: the pair's count is
  // cleared (the address's is not) and the pair is known from now on.
  void Succeeded(const std::string& id, const std::string& address, double now);
  void Clear();

  // Seconds on the steady clock, for callers without their own.
  static double Now();

 private:
  struct TEntry {
    int Failures = 0;
    int Checking = 0;       // tries taken and not yet settled
    double NotBefore = 0;   // no try is heard before this time
    double Last = 0;        // the last failure (of a known pair: the last success)
    double Eased = 0;       // an address's count has fallen with time up to here
  };
  using TTable = std::unordered_map<std::string, TEntry>;
  double Wait(const TTable& table, const std::string& key, double now) const;
  // The wait of the address for a try of the pair (none for a known pair).
  double AddressWait(const std::string& pairKey, const std::string& address, double now) const;
  bool Known(const std::string& pairKey, double now) const;
  bool PlaceFree(const TTable& table, const std::string& key, int freeFailures) const;
  TEntry& Entry(TTable& table, const std::string& key, double now);
  // The address's count as time has lowered it (an address not in the
  // table is left out).
  void Ease(const std::string& address, double now);
  void Ease(TEntry& entry, double now) const;
  double Count(TTable& table, const std::string& key, int freeFailures, double now);
  void Release(TTable& table, const std::string& key);
  void Bound(TTable& table, double now);

  TSettings FSettings;
  std::mutex FLock;
  std::condition_variable FSettled;
  TTable FPairs;       // by id and address
  TTable FAddresses;
  TTable FKnown;       // pairs that logged in from their address (Last: when)
  unsigned long FSettles = 0;   // tries settled or given back: the line has moved
};
