/*
 * Delivers two kinds of notice through one event, OnCallBack: progress of a running operation and
 * changes in a watched table. RegisterCallback sets up either kind. For progress it installs a
 * hook that ends in ProgressCallback; for table changes it just stores the current data version,
 * and the owner has to call Poll repeatedly to have it compared. RemoveCallback ends the
 * registration, and the destructor calls it because the hook holds a pointer to this object.
 */
#include "data/Callback.h"

#include "engine/Database.h"
#include "engine/Table.h"

#include <cstdlib>

TKestroCallBack::~TKestroCallBack() { RemoveCallback(); }

TDatabase* TKestroCallBack::WatchedDatabase() const {
  if (FCallBackType == CallProgress && FDatabase) return FDatabase;
  return FTable ? FTable->Database() : nullptr;
}

bool TKestroCallBack::RegisterCallback() {
  FLastError.clear();
  if (FRegistered) {
    FLastError = "A callback is already registered.";
    return false;
  }
  TDatabase* database = WatchedDatabase();
  if (FCallBackType == CallTableChanged && (!FTable || !FTable->Active())) {
    FLastError = "The table to watch is not open.";
    return false;
  }
  if (!database || !database->Connected()) {
    FLastError = "The database is not open.";
    return false;
  }
  try {
    if (FCallBackType == CallTableChanged) {
      // This is the baseline for Poll: changes made before registration are not reported.
      FLastVersion = database->DataVersion();
      Changed = false;
    } else {
      database->SetProgressHook([this] { return ProgressCallback(); });
      FHooked = database;
      FProgress = 0;
      FMessage.clear();
    }
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
  FRegistered = true;
  return true;
}

bool TKestroCallBack::RemoveCallback() {
  if (!FRegistered) return true;
  if (FHooked) {
    // The hook is cleared on the database that received it, since FDatabase or FTable may point
    // elsewhere by now.
    FHooked->SetProgressHook({});
    FHooked = nullptr;
  }
  FRegistered = false;
  return true;
}

bool TKestroCallBack::Poll() {
  if (!FRegistered || FCallBackType != CallTableChanged) return false;
  TDatabase* database = WatchedDatabase();
  if (!database || !database->Connected()) return false;
  int64_t version = 0;
  try {
    version = database->DataVersion();
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
  if (version == FLastVersion) return false;
  // Stored before the event runs, so one change is reported once even if the handler polls again.
  FLastVersion = version;
  Changed = true;
  if (OnCallBack) OnCallBack(*this);
  return true;
}

int TKestroCallBack::ProgressPercent(int percent, const std::string& message) {
  // A percent below 1 counts as not given: 0 with "Copying: 45 of 100" yields 45.
  if (percent >= 1) return percent;
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return 0;
  const std::string rest = message.substr(colon + 1);
  int64_t value = 0;
  // The number may be followed by more text ("Copying: 45 of 100").
  size_t end = 0;
  while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t')) ++end;
  size_t digits = end;
  if (digits < rest.size() && (rest[digits] == '+' || rest[digits] == '-')) ++digits;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (!TextToInteger(rest.substr(end, digits - end), value)) return 0;
  if (value > 100000 || value < -100000) return 0;
  return int(value);
}

bool TKestroCallBack::ProgressCallback() {
  if (FHooked) {
    const TProgressInfo& info = FHooked->Progress();
    FMessage = info.Message;
    FProgress = ProgressPercent(info.Percent, info.Message);
  }
  if (OnCallBack)
    OnCallBack(*this);
  else
    AbortRequested = false;
  if (AbortRequested) {
    // Cleared at once, so that one abort request stops one operation and not the next.
    AbortRequested = false;
    return false;
  }
  return true;
}
