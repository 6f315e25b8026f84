// The owner-to-utilities hook: a list of the windows that named their
// utilities, each by a weak pointer (a window gone is skipped even before
// its entry leaves) and the key its tables hold.
#include "client/AppUtilsFinder.h"

#include "client/ClientHost.h"
#include "data/AppUtils.h"
#include "data/FilterTable.h"

#include <QObject>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

struct TEntry {
  QPointer<QObject> Window;
  const void* Key;
  TMyAppUtils* Utils;
};

std::vector<TEntry>& Entries() {
  static std::vector<TEntry> entries;
  return entries;
}

TMyAppUtils* SessionUtils = nullptr;

const void* KeyOf(const QObject* window) { return static_cast<const void*>(window); }

// The entry of a living window with the key; null when there is none.
const TEntry* EntryOf(const void* key) {
  for (const TEntry& entry : Entries())
    if (entry.Key == key && !entry.Window.isNull()) return &entry;
  return nullptr;
}

// The main window's utilities, else the session's.
TMyAppUtils* MainUtils() {
  for (QWidget* window : ClientWindows(TWindowKind::Main))
    if (const TEntry* entry = EntryOf(KeyOf(window))) return entry->Utils;
  return SessionUtils;
}

}   // namespace

TMyAppUtils* FindOwnerAppUtils(const void* owner) {
  if (!owner) return MainUtils();
  const TEntry* entry = EntryOf(owner);
  return entry ? entry->Utils : nullptr;
}

TMyAppUtils* FindAppUtils(TDataSet& dataSet) {
  const TFilterTable* table = dynamic_cast<const TFilterTable*>(&dataSet);
  if (!table)
    if (const auto* query = dynamic_cast<const TFilterQuery*>(&dataSet)) table = query->Table();
  return FindOwnerAppUtils(table ? table->Owner() : nullptr);
}

void SetTableWindow(TFilterTable& table, const QObject* window) { table.SetOwner(KeyOf(window)); }

void SetSessionAppUtils(TMyAppUtils* utils) { SessionUtils = utils; }

void InstallAppUtilsFinder() {
  InstallAppUtilsHooks([](TDataSet& dataSet) { return FindAppUtils(dataSet); });
}

void RemoveAppUtilsFinder() { InstallAppUtilsHooks(nullptr); }

TWindowAppUtils::~TWindowAppUtils() { Set(nullptr, nullptr); }

void TWindowAppUtils::Set(QObject* window, TMyAppUtils* utils) {
  auto& entries = Entries();
  const void* key = FKey;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [key](const TEntry& e) { return e.Window.isNull() || (key && e.Key == key); }),
                entries.end());
  FKey = window ? KeyOf(window) : nullptr;
  if (window && utils) entries.push_back({window, FKey, utils});
}
