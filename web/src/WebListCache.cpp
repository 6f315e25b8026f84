/*
 * Keeps finished list scans in memory so that requests for the same view can share one, and keeps
 * counts for a short time. A view is turned into a text key; under that key a request either gets
 * the kept scan or claims the making of it while others for the same key wait. Scans lie in a list
 * ordered by last use, with a map from key to place in it, and the ones unused longest go when the
 * entries together pass a bound. One mutex guards all of this state, and no table is scanned or
 * counted while it is held.
 */
#include "web/WebListCache.h"

#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "engine/DataSet.h"

namespace {

// Whether the view sorts or tests a field the table works out itself (one
// its stored definitions lack), open or closed.
bool ReadsCalculatedFields(TFilterTable& table) {
  // A closed table may have no definitions yet; with none to look in, every field would pass for a
  // calculated one.
  if (table.FieldDefs().empty()) table.UpdateFieldDefs();
  const auto calculated = [&](const std::string& name) {
    const std::string wanted = TrimBlanks(name);
    for (const TFieldDef& def : table.FieldDefs())
      if (SameText(def.Name, wanted)) return false;
    return true;
  };
  for (int i = 0; i < table.Sorts().Count(); ++i)
    if (calculated(table.Sorts()[i])) return true;
  TFilterList& filters = table.FilterList();
  for (int i = 0; i < filters.Count(); ++i)
    if (calculated(filters.Items(i).FieldName())) return true;
  return false;
}

std::string Lines(const TStringList& lines) { return lines.Text(); }

}   // namespace

std::string TWebListCache::ViewKey(TFilterTable& table, const std::string& loginId) {
  TIniMemo conditions;
  conditions.SetNoFieldSync(true);   // a scratch store: written only to be read as text
  table.FilterList().SaveToIni(conditions, "K");
  std::string key;
  const auto part = [&key](const std::string& name, const std::string& value) {
    key += name;
    key += '\x1f';
    // The length before the value keeps keys apart even when a value holds a separator: part "id"
    // with value "ab" adds id, \x1f, 2:ab, \x1e.
    key += std::to_string(value.size());
    key += ':';
    key += value;
    key += '\x1e';
  };
  part("table", UpperCase(table.TableName()));
  part("index", UpperCase(table.IndexName()));
  part("range", table.RangeActive() ? Lines(table.RangeLines()) : std::string());
  std::string sorts;
  for (int i = 0; i < table.Sorts().Count(); ++i) {
    const std::string field = TrimBlanks(table.Sorts()[i]);
    sorts += UpperCase(field) + (table.SortDescending(field) ? " DESC\n" : "\n");
  }
  part("sorts", sorts);
  // (The date fields are not part of it: the opening gives every table of
  // the work requests the same ones.)
  part("id", table.IDFieldName());
  part("translations", Lines(table.Translations()));
  part("conditions", conditions.SaveToText());
  // The login enters the key only when a calculated field sorts or filters, so such a list is kept
  // for each user apart; other views share one list among users.
  part("user", ReadsCalculatedFields(table) ? UpperCase(loginId) : std::string());
  return key;
}

std::string TWebListCache::CountKey(TFilterTable& table) {
  return UpperCase(table.TableName()) + '\x1e' + UpperCase(table.IndexName()) + '\x1e' +
         (table.RangeActive() ? Lines(table.RangeLines()) : std::string());
}

// A kept count serves when it was made at the caller's change number or a later one, less than 30
// seconds ago: one made at change 7 answers for 6 and 7, but 8 counts again.
int TWebListCache::Count(const std::string& countKey, int64_t changeNumber, const std::function<int()>& count) {
  constexpr auto CountLife = std::chrono::seconds(30);
  constexpr size_t MaxCounts = 4096;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (const auto found = FCounts.find(countKey);
        found != FCounts.end() && found->second.ChangeNumber >= changeNumber && now - found->second.Made < CountLife)
      return found->second.Count;
  }
  // Counted outside the lock: two contexts may both count, never wait.
  const int counted = count();
  std::lock_guard<std::mutex> guard(FLock);
  if (FCounts.size() >= MaxCounts) FCounts.clear();
  TCount& kept = FCounts[countKey];
  // A new entry still has the default time; otherwise a slow count begun at an older change number
  // must not replace a newer one.
  if (kept.Made == std::chrono::steady_clock::time_point() || changeNumber >= kept.ChangeNumber)
    kept = TCount{changeNumber, counted, now};
  return counted;
}

std::shared_ptr<const TKeptScan> TWebListCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> guard(FLock);
  const auto found = FByKey.find(key);
  if (found == FByKey.end()) return nullptr;
  // Splicing moves the item to the front without invalidating its iterator, so the map stays
  // right.
  FItems.splice(FItems.begin(), FItems, found->second);
  return found->second->Scan;
}

// Ends in one of three ways: the kept list; null with the claim set, when the caller makes the
// list; or null without a claim, when keeping is off or the wait ran out.
std::shared_ptr<const TKeptScan> TWebListCache::FindOrClaim(const std::string& key, TScanClaim& claim,
                                                           std::chrono::milliseconds wait) {
  // Given up before FLock is taken, because EndScan locks it too; a claim still held on this key
  // would make the caller wait for itself.
  claim.Release();
  const auto until = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> guard(FLock);
  for (;;) {
    if (const auto found = FByKey.find(key); found != FByKey.end()) {
      FItems.splice(FItems.begin(), FItems, found->second);
      return found->second->Scan;
    }
    // Switched off, nothing is kept: nothing to wait for either.
    if (FMaxEntries == 0) return nullptr;
    if (FScanning.find(key) == FScanning.end()) {
      FScanning.emplace(key, 1);
      claim.FCache = this;
      claim.FKey = key;
      return nullptr;
    }
    if (FScanDone.wait_until(guard, until) == std::cv_status::timeout) {
      if (const auto found = FByKey.find(key); found != FByKey.end()) return found->second->Scan;
      return nullptr;
    }
  }
}

void TWebListCache::EndScan(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FScanning.erase(key);
  }
  // Waiters for different keys share this condition, so all are woken and each looks for its own
  // key again.
  FScanDone.notify_all();
}

size_t TWebListCache::Scanning() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FScanning.size();
}

void TScanClaim::Release() {
  if (!FCache) return;
  TWebListCache* cache = FCache;
  // Cleared first, so a second Release does nothing.
  FCache = nullptr;
  cache->EndScan(FKey);
  FKey.clear();
}

void TWebListCache::Keep(const std::string& key, std::shared_ptr<const TKeptScan> scan) {
  if (!scan) return;
  std::shared_ptr<const TKeptScan> replaced;   // let go outside the lock
  // Locked after replaced is declared: locals are destroyed in reverse order, so the lock goes
  // before the old scan does.
  std::lock_guard<std::mutex> guard(FLock);
  if (FMaxEntries == 0) return;   // kept nothing: switched off
  if (const auto found = FByKey.find(key); found != FByKey.end()) {
    TItem& item = *found->second;
    if (item.Scan == scan || item.Scan->LastChange() > scan->LastChange()) return;
    FEntries -= item.Scan->Count();
    replaced = std::move(item.Scan);
    item.Scan = std::move(scan);
    FEntries += item.Scan->Count();
    FItems.splice(FItems.begin(), FItems, found->second);
  } else {
    FEntries += scan->Count();
    FItems.push_front(TItem{key, std::move(scan)});
    FByKey[key] = FItems.begin();
  }
  Trim();
  if (FScanning.count(key)) FScanDone.notify_all();
}

void TWebListCache::KeepTable(TFilterTable& table, const std::string& loginId, const std::string& scannedKey) {
  // A view changed since its list was made keeps nothing: the list is not of it.
  if (scannedKey.empty()) return;
  const std::string key = ViewKey(table, loginId);
  if (key != scannedKey) return;
  if (auto scan = table.KeepScan()) Keep(key, std::move(scan));
}

// The caller holds FLock. With a bound of 100 and lists of 60, 30 and 40 entries, newest first,
// the 40 goes and 90 remain.
void TWebListCache::Trim() {
  // The newest list stays even when it alone is over the bound.
  while (FEntries > FMaxEntries && FItems.size() > 1) {
    FEntries -= FItems.back().Scan->Count();
    FByKey.erase(FItems.back().Key);
    FItems.pop_back();
  }
}

void TWebListCache::SetMaxEntries(size_t entries) {
  std::lock_guard<std::mutex> guard(FLock);
  FMaxEntries = entries;
  if (FMaxEntries == 0) {
    FItems.clear();
    FByKey.clear();
    FEntries = 0;
  }
  Trim();
}

size_t TWebListCache::MaxEntries() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMaxEntries;
}

size_t TWebListCache::Entries() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEntries;
}

size_t TWebListCache::Views() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FItems.size();
}

// Claims stay in FScanning, since their holders still end them; a scan already handed out lives on
// through its shared pointer.
void TWebListCache::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FCounts.clear();
  FItems.clear();
  FByKey.clear();
  FEntries = 0;
}

TWebListCache& WebListCache() {
  static TWebListCache cache;
  return cache;
}
