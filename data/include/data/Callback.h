// Engine callbacks as one small object with one notify event: the watch of a
// table for changes committed by other connections, and the progress of long
// engine operations with the chance to cancel them.
//
// Table changes: our engine has no change callback, so the watcher polls. Each
// watcher keeps its own last DataVersion() of the table's database and reports
// a change when the version moved; it never calls TDatabase::CheckChanged,
// which would take the change away from another watcher of that database.
// Progress: the watcher becomes the database's progress hook and reads the
// operation's percent and message from TDatabase::Progress().
//
// Nothing here shows a message: a failure is kept in LastError() and the
// routine returns false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TDatabase;
class TTable;

enum KestroCallBackType { CallProgress, CallTableChanged };

class TKestroCallBack {
 public:
  using TNotifyEvent = std::function<void(TKestroCallBack& sender)>;

  TKestroCallBack() = default;
  ~TKestroCallBack();   // removes the callback
  TKestroCallBack(const TKestroCallBack&) = delete;
  TKestroCallBack& operator=(const TKestroCallBack&) = delete;

  KestroCallBackType CallBackType() const { return FCallBackType; }
  void SetCallBackType(KestroCallBackType type) { FCallBackType = type; }
  // The table watched by CallTableChanged; it must be open when registering.
  TTable* Table() const { return FTable; }
  void SetTable(TTable* table) { FTable = table; }
  // The database whose operations CallProgress follows; without one, the
  // database of Table().
  TDatabase* Database() const { return FDatabase; }
  void SetDatabase(TDatabase* database) { FDatabase = database; }
  TNotifyEvent OnCallBack;

  // Percent done of the operation in progress.
  int Progress() const { return FProgress; }
  // The message of the operation in progress, as last reported.
  const std::string& ProgressMessage() const { return FMessage; }
  bool Registered() const { return FRegistered; }
  // Set when a change was seen; the owner clears it.
  bool Changed = false;
  // Set by the OnCallBack handler to cancel the operation in progress; it
  // cancels once (the callback clears it).
  bool AbortRequested = false;
  const std::string& LastError() const { return FLastError; }

  // Registers the callback of CallBackType. False, with LastError(), when the
  // table or database is missing or closed, or another callback is
  // registered. A registered progress watcher replaces any progress hook the
  // database had, and gives it back on RemoveCallback.
  bool RegisterCallback();
  // Removes the callback; true when none is registered afterwards (at once
  // when none was). The owner removes it (or frees the watcher) before the
  // watched table or database is freed.
  bool RemoveCallback();

  // The table-changed poll: true, with Changed set and OnCallBack called, when
  // another connection committed to the table's database since registering or
  // the last poll. False when nothing changed or nothing is registered.
  bool Poll();

  // Reads the percent of a progress step: the percent itself when it is 1 or
  // more, otherwise the integer after the message's first ":" (0 when there
  // is none or it is no number): "Copying: 45" with -1 gives 45.
  static int ProgressPercent(int percent, const std::string& message);

 private:
  bool ProgressCallback();   // the database's progress hook; false aborts
  TDatabase* WatchedDatabase() const;

  KestroCallBackType FCallBackType = CallProgress;
  TTable* FTable = nullptr;
  TDatabase* FDatabase = nullptr;
  TDatabase* FHooked = nullptr;   // database whose hook we hold
  bool FRegistered = false;
  int64_t FLastVersion = 0;
  int FProgress = 0;
  std::string FMessage;
  std::string FLastError;
};
