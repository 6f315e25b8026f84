// Saving a work request: how the errors of posting the work-request window's
// table are answered, and the fixed steps after a successful post. No widget
// of its own: the work-request window creates one saver for its table and
// gives it its window steps as handlers.
//
// Errors of a post (first error entry decides; only while the table's first
// field is an integer id):
//   9729 of a new request      the id allocator (UniqueID) reads the highest
//                              id afresh, moves the request past it and the
//                              post is repeated, at most UniqueID.MaxRetries
//                              times; a violation of another unique index
//                              fails at once;
//   8708, 8709, 8710, 10260    "Record Deleted" with the engine's text, the
//                              edits cancelled, the post ended silently (the
//                              box is shown once: the program's exception
//                              policy never sees the error);
//   10259                      "Record Changed": Yes cancels the edits and
//                              ends the post silently; No reads the row as
//                              the other user left it, puts this user's
//                              changed fields back on it and posts once more
//                              (a further change meanwhile asks again, at
//                              most MaxChangedQuestions times in one post);
//   anything else              the error stands.
//
// After a successful post, in order: commit (ORACLE), the change record,
// the pending relation, the marks of the hanging tables cleared, the
// window's own redisplay, the immediate change poll, the notifications. A
// failure of a step after the post is traced and listed in LastSave; it
// never undoes the saved request.
//
// Used on the GUI thread, on the session of the table it serves.
#pragma once

#include "data/StringList.h"
#include "data/VeskUniqueID.h"
#include "engine/DataSet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFilterTable;
class TTable;
class TVeskNotify;
class TVeskNotifications;
class TVeskNotifyList;

// What the steps after the last successful post did.
struct TRequestSaveReport {
  int64_t RequestID = 0;
  bool Inserted = false;        // the post added a new request
  bool HistoryWritten = false;
  bool Related = false;         // the pending relation was stored
  bool Polled = false;          // the session's change poll ran
  int NotifyMatched = 0;        // notification rules that matched
  int NotifySent = 0;           // rules handed to the mail sender
  TStringList Problems;         // one line for each failed step
};

// The notification being mailed, while the mail sender runs (null
// otherwise): the report generator reads recipients, subject and template
// from it.
TVeskNotify* CurrentNotification();

// Sends the mail of one matching rule for the work request at the table's
// current record. Replaceable (the detail-view report takes over); unset,
// the collector's standard sender queues the plain-text notification mail
// (QueueNotificationMail) from the saving user, his People e-mail address
// when he has one.
using TRequestMailRunner = std::function<void(TVeskNotify& rule, TDataSet& workRequest)>;
extern TRequestMailRunner RequestMailRunner;

class TRequestSaver {
public:
  // Serves the table: hooks its before-edit, before-post, after-post and
  // post-error events (and binds UniqueID to it, id field = the first
  // field's name at each open). Create it before the request's checks are
  // hooked: the hanging tables are settled before the checks run.
  explicit TRequestSaver(TFilterTable& tabLog);
  ~TRequestSaver();   // stops listening
  TRequestSaver(const TRequestSaver&) = delete;
  TRequestSaver& operator=(const TRequestSaver&) = delete;

  TFilterTable& TabLog() const { return FTabLog; }
  // The id allocator of new requests.
  TVeskUniqueID UniqueID;
  int MaxChangedQuestions = 3;

  // ---- set by the window ----
  // Notes and attachments: a row being edited is posted when modified, else
  // its edit cancelled, before the request's own checks. Their change marks
  // (and the relation table's) are cleared after a save.
  std::vector<TFilterTable*> DetailTables;
  // The relation to store after the next successful save: the other
  // request's id (empty for none) and the relation kind seen from the saved
  // request (TRelationKind of WorkData.h).
  std::string PendingRelationID;
  int PendingRelationKind = 0;
  // Window steps, each optional:
  std::function<void()> UpdateButtons;      // New/Edit/Save after a post error
  std::function<void()> EnsureTree;         // the relationship tree exists (hidden)
  std::function<void()> RefillRelated;      // the Related page after relating
  std::function<void()> AfterSaveDisplay;   // markers, status message, redisplay
  std::function<std::string()> Caption;     // the window caption for the trace
  // Makes the saver the sender of the notification collector: its address
  // resolver (ResolveRecipientAddress with the table and People) and its mail
  // sender (CurrentNotification set meanwhile, the trace line "Notify" /
  // "Call Send Notification", then RequestMailRunner or the queue).
  // defaultSender: the From address of a user without an e-mail address.
  void InstallNotifySender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender = {});

  // ---- actions ----
  // The Save command: posts the table when it is being edited or inserted;
  // otherwise nothing. True when the request is saved (or nothing was to be
  // saved); false when the post was refused or ended (its box already
  // shown, the edits kept except where the error cancelled them). An error
  // no handler answered reaches the caller.
  bool Save();
  // True while a post is being repeated after an error answered with a
  // retry: the request's checks leave the id as the retry set it.
  bool RetryingPost() const { return FRetrying; }
  // What the steps after the last successful post did.
  const TRequestSaveReport& LastSave() const { return FLastSave; }

  // The table's handlers (public for the window and the tests).
  void PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  void BeforePost(TDataSet& dataSet);
  void AfterPost(TDataSet& dataSet);

private:
  void SettleDetails();
  void RecordDeleted(TDataSet& dataSet, const EDBEngineError& error);
  // The No of "Record Changed": the edit started again on the row as it is
  // now, this user's changed fields put back. False when the row is gone.
  bool ReapplyOnCurrentRow(TDataSet& dataSet);
  void WriteHistory(TDataSet& dataSet);
  void RelatePending();
  void PollChanges();
  void Notify(TDataSet& dataSet);
  void Problem(const std::string& step, const std::string& message);

  TFilterTable& FTabLog;
  TVeskNotifyList* FNotifyList = nullptr;
  TTable* FPeople = nullptr;
  bool FInserting = false;
  bool FRetrying = false;
  bool FInPost = false;
  int FChangedQuestions = 0;
  bool FHaveBeforeEdit = false;
  TStringList FBeforeEdit;   // the request's values before the edit
  TRequestSaveReport FLastSave;
  int FAfterEditHandle = 0, FBeforeInsertHandle = 0, FErrorSeenHandle = 0, FBeforePostHandle = 0, FAfterPostHandle = 0, FAfterOpenHandle = 0;
  int FAfterCancelHandle = 0;
  std::function<void(TVeskNotify&)> FQueueMail;   // the collector's standard sender
};
