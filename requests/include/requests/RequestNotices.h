// The notices of the work-request layer: after a change is done and
// committed, one notice tells whoever listens (the windows of a desktop
// program), in place of calls into them. A listener must not save or relate
// again from inside a notice.
//
//   RequestSaved     "request saved (id)": once per save, after every step
//                    of the save (change record, relation, change poll,
//                    notifications), with the save's report;
//   RequestsChanged  rows that hang off requests (relations, notes,
//                    attachments) were written or deleted by a save nobody
//                    took as his own (no window's handler set);
//   RelationsEdited  a relate or unrelate of the request ended, whatever it
//                    did (a shown relationship tree is rebuilt).
//
// Listeners run in the order they were added, on the thread that raised the
// notice; adding and removing them is safe from any thread.
#pragma once

#include "data/StringList.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TDataSet;

// What one save and the steps after it did.
struct TRequestSaveReport {
  int64_t RequestID = 0;
  TDataSet* Request = nullptr;   // the dataset saved, on the saved record
  bool Inserted = false;         // the post added a new request
  bool HistoryWritten = false;   // its change record is stored with it
  bool Related = false;          // the pending relation was stored
  bool Polled = false;           // the session's change poll ran
  int NotifyMatched = 0;         // notification rules that matched
  int NotifySent = 0;            // rules handed to the mail sender
  bool MailDisabled = false;     // a rule was not mailed: notification mail is switched off
  TStringList Problems;          // one line for each failed step
};

// One notice: a list of listeners.
template <typename... Args>
class TRequestNotice {
 public:
  using TListener = std::function<void(Args...)>;
  int Add(TListener listener) {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.push_back({++FNextId, std::move(listener)});
    return FNextId;
  }
  void Remove(int handle) {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (it->Id == handle) {
        FItems.erase(it);
        return;
      }
  }
  bool Empty() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.empty();
  }
  // Runs the listeners added before the call; a listener may add or remove
  // listeners meanwhile.
  void Raise(Args... args) const {
    std::vector<TItem> copy;
    {
      std::lock_guard<std::mutex> guard(FLock);
      copy = FItems;
    }
    for (auto& item : copy) item.Listener(args...);
  }

 private:
  struct TItem {
    int Id;
    TListener Listener;
  };
  mutable std::mutex FLock;
  std::vector<TItem> FItems;
  int FNextId = 0;
};

struct TRequestNotices {
  TRequestNotice<const TRequestSaveReport&> RequestSaved;
  TRequestNotice<> RequestsChanged;
  TRequestNotice<int64_t> RelationsEdited;
};

// The program's notices.
TRequestNotices& RequestNotices();

// Adds a listener while it lives and removes it when it goes.
template <typename... Args>
class TNoticeSubscription {
 public:
  TNoticeSubscription() = default;
  TNoticeSubscription(TRequestNotice<Args...>& notice, typename TRequestNotice<Args...>::TListener listener)
      : FNotice(&notice), FHandle(notice.Add(std::move(listener))) {}
  ~TNoticeSubscription() {
    if (FNotice) FNotice->Remove(FHandle);
  }
  TNoticeSubscription(const TNoticeSubscription&) = delete;
  TNoticeSubscription& operator=(const TNoticeSubscription&) = delete;

 private:
  TRequestNotice<Args...>* FNotice = nullptr;
  int FHandle = 0;
};
