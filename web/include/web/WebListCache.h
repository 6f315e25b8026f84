// The scanned lists of the host, kept past their contexts. A context rolled
// out (or one that just scanned or took other users' changes) leaves its
// tab's list here; a context that opens a tab of the same view takes it
// instead of scanning, then the changes since through the change poll, as
// the desktop brings its lists up to date. The lists are shared, not copied:
// contexts reading the same tab with the same sort, filter and range hold one
// list until one of them changes it.
//
// A view is the same when it reads the same table through the same index and
// range with the same sorts (and their directions), conditions and
// translations; a view that sorts
// or tests a calculated field (worked out for each user) is the same only for
// the same user. A newer list of a view replaces an older one. The cache is
// bounded by the entries of its lists, the least recently used going first.
//
// One context scans a view at a time: the others that open it meanwhile wait
// for its list (FindOrClaim) rather than scanning the same rows beside it.
// Thread-safe.
#pragma once

#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class TFilterTable;
class TKeptScan;

class TWebListCache;

// A context's turn to scan a view the cache has no list of. While it is held,
// others asking for the view wait for the list it keeps; let go (the scan
// kept or given up), the next of them scans.
class TScanClaim {
 public:
  TScanClaim() = default;
  TScanClaim(const TScanClaim&) = delete;
  TScanClaim& operator=(const TScanClaim&) = delete;
  ~TScanClaim() { Release(); }
  bool Held() const { return FCache != nullptr; }
  void Release();

 private:
  friend class TWebListCache;
  TWebListCache* FCache = nullptr;
  std::string FKey;
};

class TWebListCache {
 public:
  // What makes two tables' scans the same list.
  static std::string ViewKey(TFilterTable& table, const std::string& loginId);

  // The newest list kept for the view; null when none.
  std::shared_ptr<const TKeptScan> Find(const std::string& key);
  // The newest list kept for the view. When there is none and another
  // context scans the view, waits up to wait for its list; when nobody
  // scans it, the caller's claim is made the scan's and null comes back.
  // Null with no claim held: the wait ran out, the caller scans alone.
  std::shared_ptr<const TKeptScan> FindOrClaim(const std::string& key, TScanClaim& claim,
                                               std::chrono::milliseconds wait = std::chrono::seconds(60));
  size_t Scanning() const;

  // The number of records of a table under its range (countKey, from
  // CountKey), counted once for the host: the count made at the same or a
  // later change number within the last 30 seconds stands, else count()
  // makes it anew. Every context's own count would read the whole table
  // again whenever anything is written to the database.
  static std::string CountKey(TFilterTable& table);
  int Count(const std::string& countKey, int64_t changeNumber, const std::function<int()>& count);
  // Keeps the list unless the one kept for the view is newer (a higher
  // change number).
  void Keep(const std::string& key, std::shared_ptr<const TKeptScan> scan);
  // The table's list as it stands, kept under its view: nothing when the
  // table navigates no scanned list, or when its view is no longer the one
  // its list was made for (scannedKey, the view's key when it scanned).
  void KeepTable(TFilterTable& table, const std::string& loginId, const std::string& scannedKey);
  void SetMaxEntries(size_t entries);
  size_t MaxEntries() const;
  size_t Entries() const;
  size_t Views() const;
  void Clear();

 private:
  struct TItem {
    std::string Key;
    std::shared_ptr<const TKeptScan> Scan;
  };
  void Trim();
  void EndScan(const std::string& key);
  friend class TScanClaim;

  mutable std::mutex FLock;
  std::list<TItem> FItems;   // the most recently used first
  std::unordered_map<std::string, std::list<TItem>::iterator> FByKey;
  size_t FEntries = 0;
  size_t FMaxEntries = 4000000;
  std::unordered_map<std::string, int> FScanning;   // views being scanned, by key
  struct TCount {
    int64_t ChangeNumber = 0;
    int Count = 0;
    std::chrono::steady_clock::time_point Made;
  };
  std::unordered_map<std::string, TCount> FCounts;
  std::condition_variable FScanDone;
};

// The cache of the process.
TWebListCache& WebListCache();
