// Saving a work request: the one routine by which the desktop client, the
// intake and the web extension insert or update a request. A saver serves
// one dataset (the work-request window's table, the intake's target table)
// and every post of it, whoever starts the post:
//
//   1. the hanging tables (attachments) are settled, then the caller's
//      checks run (Checks; BeforePost listeners added after the saver run
//      after them), then the notes the person typed are taken
//      (PendingNotes);
//   2. one write transaction, begun in BeginWrite after every check and
//      answer (the caller's own when one is open): a new request's id read
//      there (AssignNewRequestID), the row written, its change record and
//      its notes with theirs (WriteRequestNotes, judged against what the
//      person saw), then the commit. No question is ever asked while it
//      holds the database: whatever is met there ends the attempt, rolled
//      back, and is asked about before the next;
//      where the caller's Part asks for notifications and the database has
//      an outbox (Outbox.h), the notification mails are made (without a
//      window) and stored in that transaction too, and handed to the mail
//      queue once it committed: a save that is undone leaves no mail, a
//      mail that cannot be stored undoes the save;
//   3. after the commit, where the caller's Part asks for them: the pending
//      relation, the marks of the hanging tables cleared, the immediate
//      change poll, the notifications queued (a database without an
//      outbox);
//   4. one "request saved (id)" notice (RequestNotices().RequestSaved) with
//      the save's report.
//
// Errors of a post (first error entry decides; only while the dataset's
// first field is an integer id):
//   9729 of a new request      the id allocator (UniqueID) reads the highest
//                              id afresh, moves the request past it and the
//                              post is repeated, at most UniqueID.MaxRetries
//                              times; a violation of another unique index
//                              fails at once;
//   8708, 8709, 8710, 10260    "Record Deleted" told to the person in
//                              words that name the request and who deleted
//                              it ("Work Request 17 was deleted by ADMIN.",
//                              DeletedRequestText), the edits cancelled,
//                              RequestGone called, the post ended silently
//                              (told once: the program's exception policy
//                              never sees the error). The dataset is never
//                              moved to another request: a row found gone is
//                              not read again, here or after a save;
//   10259 of the notes         another user changed a note or a marker
//                              this save writes: nothing of the attempt
//                              is stored, "Record Changed" is asked in
//                              words (NoteConflictText): Yes drops every
//                              change of the save, the typed note too;
//                              No writes them over what is stored now,
//                              asked again while another user's change is
//                              new; the same change met again keeps the
//                              typing and says so;
//   10259                      another user saved the request since this
//                              person saw it: the row is read again and
//                              the person's changed fields put back on it;
//                              the fields nobody here changed take the
//                              stored values without a word. Where the
//                              other user stored a field this person
//                              changed too, from the value he saw when he
//                              began to change it (its base), "Record
//                              Changed" is asked, naming the other user,
//                              the fields, their values and his: Yes
//                              cancels the edits (the stored row shows)
//                              and ends the post silently; No posts what
//                              he typed. At most MaxChangedQuestions times
//                              in one post. A base that differs from the
//                              row the edit read (a window kept the text
//                              the user typed into through a reload) is
//                              met the same way before the write.
//   anything else              the error stands.
//
// A save of an edit that changed nothing (no field, note, attachment or
// relation) does not post: the edit ends and the stored row is read again,
// and no change record is written. After a save the dataset shows the row as
// stored, other users' changes included.
//
// A change record that cannot be written is a problem of the save (traced,
// listed in the report; the request stays saved) unless the caller sets
// ChangeRecordRequired: then the whole save is undone and the error stands.
// A failure of a step after the commit is traced and listed in the report;
// it never undoes the saved request.
//
// Used on one thread, on the session of the dataset it serves.
#pragma once

#include "requests/RequestNotes.h"
#include "requests/RequestNotices.h"

#include "data/StringList.h"
#include "data/VeskSQL.h"
#include "data/VeskUniqueID.h"
#include "engine/DataSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TFilterTable;
class TRequestChecks;
class TRequestPerson;
class TTable;
class TTransaction;
class TVeskChangeHistory;
class TVeskNotify;
class TVeskNotifyList;

// The notification being mailed, while the mail sender runs (null
// otherwise): the report generator reads recipients, subject and template
// from it.
TVeskNotify* CurrentNotification();

// Sends the mail of one matching rule for the work request at the dataset's
// current record. Replaceable (the detail-view report takes over); unset,
// the collector's standard sender queues the plain-text notification mail
// (QueueNotificationMail) from the saving user, his People e-mail address
// when he has one.
using TRequestMailRunner = std::function<void(TVeskNotify& rule, TDataSet& workRequest)>;
extern TRequestMailRunner RequestMailRunner;

// Makes the collector send for saved work requests: its address resolver
// (ResolveRecipientAddress with the collector's table and People) and its
// mail sender (CurrentNotification set meanwhile, the trace line "Notify" /
// "Call Send Notification", then RequestMailRunner or the mail queue).
// defaultSender: the From address of a user without an e-mail address. The
// session that owns the collector installs it once; it serves every saver.
void InstallRequestMailSender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender = {});

// What a person changed in one edit of a row, judged against what he saw:
// the fields that differ from the row the edit read, each with its base
// (the value shown when he began to change it, where a window knows it
// (TDataSource::UserBases), else the row's). Another user's save met at the
// write is answered with it: a field only the other user changed takes his
// value without a word, a field both changed is a conflict named with both
// values. The work-request save and the lookup rows' save (LookupSave.h)
// both judge through it.
class TUserChanges {
 public:
  using TBases = std::vector<std::pair<std::string, TValue>>;
  // A field both users changed: its label, the value stored by the other
  // user and this user's, quoted as the question shows them.
  struct TConflict {
    std::string Label, Theirs, Mine;
  };
  // The fields of the edit (dsEdit) that differ from the row it read, each
  // with its base from bases, else the row's value. Nothing for an insert.
  void Take(TDataSet& dataSet, const TBases& bases);
  void Clear();
  bool Empty() const { return FChanges.empty(); }
  // A field was changed from a value older than the row the edit read: the
  // person did not see another user's save.
  bool BaseUnseen(const TDataSet& dataSet) const;
  // Holds the values the changed fields have now, before the edit is
  // cancelled to read the row again.
  void Hold(const TDataSet& dataSet);
  // On the row read again, in edit state: the held values are put back and
  // the fields another user stored over a base are returned. Each base
  // becomes the value met now: the question shows it, or it is nobody's
  // conflict.
  std::vector<TConflict> PutBack(TDataSet& dataSet);

 private:
  struct TChange {
    std::string FieldName;
    TValue Base, Held;
    std::string HeldText;
  };
  std::vector<TChange> FChanges;
};

// A value as a "Record Changed" question quotes it: on one line, cut after
// 60 characters, in double quotes.
std::string QuotedChangeValue(const std::string& text);
// Another user's text and this user's of one value (a field, a memo, a
// note) as every "Record Changed" quotes them, in double quotes: each whole
// when both are one line of at most 60 characters; otherwise the lines where
// the two differ, every one of them whole ("\r" between lines), with a line
// "..." standing for the lines both have before them and one for those after
// them. Line ends and blanks at the ends of lines do not count. So the other
// user's change is always shown, and two quotes never read the same unless
// the texts differ only in such blanks.
struct TQuotedChange {
  std::string Theirs, Mine;
};
TQuotedChange QuotedChangePair(const std::string& theirs, const std::string& mine);
// The words of an unseen change followed by the question whether to cancel
// one's changes (every "Record Changed" asks it in these words).
std::string ChangedRecordQuestion(const std::string& words);
// "Couldn't perform the edit because <who> changed <what>: <label> is now
// <theirs> (yours: <mine>); ..." and the question whether to cancel one's
// changes. An empty who reads "another user".
std::string ChangedRecordQuestion(const std::string& who, const std::string& what,
                                  const std::vector<TUserChanges::TConflict>& conflicts);

class TRequestSaver {
 public:
  // Serves the dataset: hooks its before-edit, before-post, write, after-post
  // and post-error events (and binds UniqueID to it, id field = the first
  // field's name at each open). A filtered table keeps its pre-edit values
  // (UseOrigValues on): each edit stores the values read before it, each
  // insert empties them, so the notifications after a save test "changed"
  // against the request as it was.
  explicit TRequestSaver(TTable& tabLog);
  ~TRequestSaver();   // stops listening
  TRequestSaver(const TRequestSaver&) = delete;
  TRequestSaver& operator=(const TRequestSaver&) = delete;

  TTable& TabLog() const { return FTabLog; }
  // The id allocator of new requests.
  TVeskUniqueID UniqueID;
  // The writer of the change records (AlwaysPost: whether a save that
  // changed nothing still stores one). Its change table stays open from
  // one save to the next (KeepOpen) until the served table closes.
  TVeskChangeHistory& ChangeHistory() const { return *FChangeHist; }
  int MaxChangedQuestions = 3;

  // ---- what the caller's Part asks for ----
  // Who answers the questions of a post error; null: the session's person.
  TRequestPerson* Person = nullptr;
  // The checks run before every write, after the hanging tables are settled
  // (not owned; null: none, as the intake's Part has none).
  TRequestChecks* Checks = nullptr;
  // Each save stores one change record (section "Log") with the request.
  bool ChangeRecord = true;
  // The change record's user; empty: the logged-in user's id.
  std::string ChangeLoginID;
  // A change record that cannot be written undoes the save (the error
  // stands) instead of being listed as a problem of it.
  bool ChangeRecordRequired = false;
  // The steps after the commit: the pending relation, the marks of the
  // hanging tables, the immediate change poll and the notifications. A
  // program whose notices are its own (the intake) turns them off.
  bool AfterSaveSteps = true;

  // ---- set by the window ----
  // Notes and attachments: a row being edited is posted when modified, else
  // its edit cancelled, before the request's own checks. Their change marks
  // (and the relation table's) are cleared after a save.
  std::vector<TFilterTable*> DetailTables;
  // The notes of the request as the person left them (a note typed,
  // changed or emptied in the window): NoteTable, one of DetailTables, is
  // never posted nor settled by the save; PendingNotes, asked once in each
  // post after every check and answer, gives the write (empty: nothing to
  // write), which is done in the save's transaction right after the row.
  // NotesWritten is told what it did once the save is committed (the
  // window then ends the note table's edit); a save that ends otherwise
  // leaves the note table as it is, except the Yes of "Record Changed",
  // which cancels its edit with the request's.
  TFilterTable* NoteTable = nullptr;
  std::function<std::optional<TNoteWrite>()> PendingNotes;
  std::function<void(const TNoteWriteResult&)> NotesWritten;
  // The caller gave the new request its id (the intake's defaults): kept,
  // not read afresh in the write transaction.
  bool KeepNewID = false;
  // The relation to store after the next successful save: the other
  // request's id (empty for none) and the relation kind seen from the saved
  // request (TRelationKind of WorkData.h).
  std::string PendingRelationID;
  int PendingRelationKind = 0;
  // Optional: New/Edit/Save after a post error, and the window caption for
  // the trace.
  std::function<void()> UpdateButtons;
  std::function<std::string()> Caption;
  // The fields the person changed in the present edit, each with the value
  // shown when he began to change it, where a window knows them
  // (TDataSource::UserBases). A changed field it does not name has the row
  // read by the edit as its base.
  std::function<std::vector<std::pair<std::string, TValue>>()> UserBases;
  // Optional: a save met the request deleted by another user; the text
  // told ("Work Request 17 was deleted by ADMIN."). The dataset still shows
  // the deleted request (its edits cancelled).
  std::function<void(const std::string& text)> RequestGone;
  // Makes the collector the sender of this saver's notifications
  // (InstallRequestMailSender on it, remembered). Without one the session's
  // collector is used.
  void InstallNotifySender(TVeskNotifyList& notifyList, TTable* people, const std::string& defaultSender = {});

  // ---- actions ----
  // Posts the dataset when it is being edited or inserted; otherwise
  // nothing. True when the request is saved (or nothing was to be saved);
  // false when the post was refused or ended (told to the person, the edits
  // kept except where the error cancelled them). An error no handler
  // answered reaches the caller.
  bool Save();
  // The edit holds a change: a field (blanks made zero do not count), a
  // note or attachment being edited, or a note, attachment or relation
  // saved since the edit began; a new request always. The controls'
  // pending values are written into the record first (their errors pass on).
  bool HasChanges();
  // True while a post is being repeated after an error answered with a
  // retry: the new request's id stays as the retry set it.
  bool RetryingPost() const { return FRetrying; }
  // What the last successful save did.
  const TRequestSaveReport& LastSave() const { return FLastSave; }

  // The dataset's handlers (public for the window and the tests).
  void PostError(TDataSet& dataSet, const EDBEngineError& error, TDataAction& action);
  void BeforePost(TDataSet& dataSet);
  void AfterPost(TDataSet& dataSet);

 private:
  TRequestPerson& Answerer() const;
  void SettleDetails();
  void BeginWrite(TDataSet& dataSet);
  void EndWrite(TDataSet& dataSet);
  void WriteFailed();
  void RecordDeleted(TDataSet& dataSet);
  // Another user's change of the notes met at the write: asked.
  void NotesChanged(TDataSet& dataSet, TDataAction& action);
  void CancelNoteTable();
  // The shown request's row read again in one read: false when it is gone,
  // and the dataset then stays on it as last read (a deletion between a
  // look and a read never moves it to another request).
  bool ReadShownRow(TDataSet& dataSet) const;
  // Another user's save met: the edit started again on the row as it is
  // now, this user's changed fields put back; fills the conflicts. False
  // when the row is gone.
  bool ReapplyOnCurrentRow(TDataSet& dataSet, std::vector<TUserChanges::TConflict>& conflicts);
  void KeepUserChanges(TDataSet& dataSet);
  std::string ConflictText(TDataSet& dataSet, const std::vector<TUserChanges::TConflict>& conflicts) const;
  void WriteHistory(TDataSet& dataSet);
  void RelatePending();
  void ClearMarks();
  void PollChanges();
  void ShowStoredRow(TDataSet& dataSet);
  void Notify(TDataSet& dataSet);
  void Problem(const std::string& step, const std::string& message);

  TTable& FTabLog;
  TVeskNotifyList* FNotifyList = nullptr;
  TTable* FPeople = nullptr;
  std::unique_ptr<TVeskChangeHistory> FChangeHist;
  std::unique_ptr<TTransaction> FTransaction;   // ours, from the write to the change record
  bool FInserting = false;
  bool FRetrying = false;
  bool FNotified = false;   // the save's notifications were stored with it
  int FChangedQuestions = 0;
  bool FHaveBeforeEdit = false;
  // The fields this post changes, each with its base: the value the person
  // saw when he began to change it.
  TUserChanges FUserChanges;
  // The notes this post writes (taken at its first attempt), the conflicts
  // that ended the last attempt, those asked about last, and what the write
  // did.
  std::optional<TNoteWrite> FNotes;
  std::vector<TNoteConflict> FNoteConflicts, FNotesAsked;
  std::optional<TNoteWriteResult> FNotesResult;
  TStringList FBeforeEdit;      // the request's values before the edit
  TDeclaredTypes FEditTypes;    // the declared types of the request's fields
  TRequestSaveReport FSaving;   // the save being written
  TRequestSaveReport FLastSave;
  TRequestSaveReport* FFilling = &FSaving;   // the report problems go to
  int FAfterEditHandle = 0, FBeforeInsertHandle = 0, FErrorSeenHandle = 0, FBeforePostHandle = 0, FAfterPostHandle = 0,
      FAfterOpenHandle = 0, FAfterCloseHandle = 0, FAfterCancelHandle = 0, FBeforeWriteHandle = 0,
      FAfterWriteHandle = 0, FWriteFailedHandle = 0;
};
