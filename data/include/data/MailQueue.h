// The outgoing-mail queue: callers hand over a mail and go on; one worker
// thread sends the mails in the order they came, one at a time.
//
// The sender is a replaceable function (SMTP by default; tests and the MAPI
// route set their own). What becomes of each mail is traced and told to the
// OnMailState listeners as it happens (queued; on its way; sent; its server
// late to answer the whole mail; sent to some recipients only; perhaps
// delivered; failed; kept for the next start); a mail the sender fails on
// is told to the OnMailFailed listeners too. Listeners run on the worker
// thread (or the caller's): they must not touch a widget (hand the news to
// the GUI thread instead).
//
// A refusal that may pass (EMailDeferred: no connection, no answer, a 4xx
// answer, no server set) is a deferral, not a loss: the mail waits (told
// msWaiting, with the words of why) and is tried again after growing waits
// (TMailRetryPolicy: 1, 2, 5, 15 and then every 30 minutes, counted from
// the mail's making) until the server takes it or refuses it for good (a
// 5xx answer), or the stated time runs out (two days); only then is it
// given up (msFailed, or msGivenUp where its saver is told). Other mails to
// a server that could not be reached wait without a try of their own until
// the next try is due; a mail the server took makes every waiting mail due
// at once. Each try reads the server and the waits afresh from the settings
// file the mail names (TMailJob::SettingsFile), so a corrected server is
// used for the mails already waiting.
//
// Every mail the queue holds is on the disk from the moment it is queued
// until the server has had it whole, so a program killed at any moment
// loses none:
//   - a mail a save makes is a row of the database's outbox (Outbox.h),
//     written in the save's own transaction (TOutboxScope) and handed to the
//     queue when it committed (TakeCommitted); the queue claims the row
//     before it sends it and marks it as it goes. The next program that
//     starts takes what programs that no longer run left there (SendOutbox;
//     a running program looks again every OutboxScanInterval);
//   - any other mail is written into the keep folder (SetKeepFolder), each
//     with copies of its files, locked by the program that holds it; a
//     later run takes those no running program holds (SendKept).
// Only a mail the server had whole just before the program was killed, not
// yet marked sent, may go twice: it is sent again and told as perhaps sent
// before (TMailJob::MaybeSentBefore).
//
// At the program's end (Shutdown) nothing is lost in silence and nothing is
// sent twice: the mails that did not go in the time given stay where they
// are (the outbox's rows given back for the next program, the kept mails
// let go) and go out when a later run takes them; the mail being sent is
// stopped: one whose whole message the server had is told as perhaps
// delivered and never sent again, one still being handed over (which the
// server drops) stays with the others.
#pragma once

#include "data/StringList.h"

#include <cstdint>
#include <set>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDatabase;
class TOutbox;
class TSession;

// One mail to send: the arguments of SendSMTPMail, the server settings it is
// sent with, and the trace category of the queue's own lines.
struct TMailJob {
  std::string SenderName;   // login id of the sender: the From display name
  // The sender's own address when the caller knows it (the person's "_Email");
  // when empty or not a valid address, DefaultSender is used.
  std::string SenderAddress;
  std::string DefaultSender;   // the address used when the sender has none
  std::string To;              // recipient texts: addresses split at ";" and line breaks
  std::string Cc;
  std::string Bcc;   // blind copies: envelope only, never a header
  std::string Subject;
  std::string Body;
  std::string BodyFile;
  std::string ContentType;
  TStringList Attachments;   // full paths; see SendSMTPMail for the first entry
  std::string TraceCategory = "SMTP";
  // Server settings; Enqueue fills them from MailInfo when SMTPServer is empty
  // (server) or SMTPTimeout is 0 (time-out, seconds), with the settings file
  // MailInfo read them from.
  std::string SMTPServer;
  int SMTPTimeout = 0;
  // Where each try reads the server settings of the moment: the settings
  // file and its section (keys SMTPServer, SMTPTimout, RetrySeconds and
  // RetryHours; "Mail" when empty). Without a file, or when it cannot be
  // read, SMTPServer and SMTPTimeout above stand (a person's private
  // settings are the mail's own).
  std::string SettingsFile;
  std::string SettingsSection;
  // Certificate authorities to trust for the server besides the system's
  // (a PEM file); empty: the system's store only.
  std::string CAFile;
  // The work request the mail is about (0: none): a mail given up names it.
  int64_t RequestID = 0;
  // A message made whole by its program (the intake's notices): sent as it
  // is, from EnvelopeFrom (empty: the null reverse-path) to the addresses of
  // To; Subject and To still name it for people.
  std::string Message;
  std::string EnvelopeFrom;
  // The recipients still to try, when the server took the mail for the
  // others and asked to try again later for these; empty: every recipient.
  TStringList Only;
  // When the mail was made (UTC, a day serial; Enqueue sets it): its waits
  // and the time it is given up after count from here.
  double MadeUtc = 0;
  // How the default sender sends it: 2 by SMTP (the default), 1 by Simple
  // MAPI (the mail kinds of MailInfo.h).
  int MailKind = 2;
  // A folder of files made for this mail alone (a document, a kept mail's
  // copies): removed by the queue once the mail is done with. Empty: none.
  std::string OwnedFolder;
  // The mail's row in the database's outbox (0: none), and that database's
  // folder when it is an embedded one (the queue reaches it there when it
  // has no opener of its own, SetOutbox).
  int64_t OutboxID = 0;
  std::string OutboxFolder;
  // The queue's number of the mail, given when it is queued: listeners
  // follow one mail through its states by it.
  uint64_t Serial = 0;
  // Left unsent by a program that ended (in the outbox or the keep folder).
  bool LeftBefore = false;
  // Taken again after a program told it to wait for its next try.
  bool Waited = false;
  // That program had handed it to the server whole and was never told the
  // server took it: it may have been delivered already, and it is sent again.
  bool MaybeSentBefore = false;
};

// What became of a queued mail, as the queue tells it.
enum TMailState {
  msSent,     // the server took it (for every recipient)
  msLate,     // the server has had the whole mail for its time-out without
              // an answer: it may have been delivered; the answer is awaited
  msPartly,   // it went to some recipients; the text says who got it and why
              // the others did not
  msUnsure,   // the server had the whole mail and never answered: it may
              // have been delivered, and it is not sent again
  msFailed,   // it did not go
  msKept,     // not sent before the program ended: kept for the next start
  msQueued,   // queued (or taken from what an earlier program left)
  msSending,  // on its way: being handed to the server
  msWaiting,  // the server did not take it this time (a refusal that may
              // pass): it waits and is tried again; the text says why and when
  msGivenUp,  // failed for good, told to the program of the person who made
              // it (its saver), once; told instead of msFailed
};

// How long a mail the server did not take waits before each try, and when
// it is given up. The waits count from the mail's making: a mail of age a
// waits the first wait whose running total passes a (with 1, 2, 5, 15, 30
// minutes: tried at 1, 3, 8, 23, 53 minutes and then every 30 minutes).
struct TMailRetryPolicy {
  std::vector<std::chrono::milliseconds> Waits{std::chrono::minutes(1), std::chrono::minutes(2),
                                               std::chrono::minutes(5), std::chrono::minutes(15),
                                               std::chrono::minutes(30)};
  std::chrono::milliseconds GiveUpAfter = std::chrono::hours(48);
  // The wait before the next try of a mail of that age.
  std::chrono::milliseconds WaitAt(std::chrono::milliseconds age) const;
};

// The settings a try of a mail uses, read afresh: the job's settings file
// (the server, its time-out and the waits: "RetrySeconds", a list such as
// "60,120,300,900,1800", and "RetryHours"), else the job's own server and
// time-out and the policy given.
struct TMailSettingsNow {
  std::string Server;
  int Timeout = 120;
  TMailRetryPolicy Policy;
};
TMailSettingsNow ReadMailSettingsNow(const TMailJob& job, const TMailRetryPolicy& policy = {});

// A day serial of the time now in UTC (the outbox's hold and waits).
double MailNowUtc();

// What the worker and the sender of one mail tell each other.
struct TMailSendControl {
  // Turned on by Shutdown when its wait is over: the sender stops (an SMTP
  // send is cancelled, or stops awaiting the answer to a whole mail).
  std::atomic<bool> Stop{false};
  // The sender says the server is late to answer the whole mail (msLate).
  std::function<void(const std::string& text)> Late;
  // The sender says the server is about to have the last byte; set by the
  // queue, called (once) by a sender that knows the moment. It may raise:
  // the send then stops before the server has the mail whole.
  std::function<void()> Whole;
};

// Listeners of a queue's news; thread-safe. Listeners run in the order they
// were added, on the thread that reports; one that throws stops neither the
// others nor the worker.
template <typename... Args>
class TMailListeners {
 public:
  using THandler = std::function<void(Args...)>;
  // Returns a handle for Remove.
  int Add(THandler handler) {
    std::lock_guard lock(FLock);
    FItems.push_back({++FNextId, std::move(handler)});
    return FNextId;
  }
  void Remove(int handle) {
    std::lock_guard lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (it->Id == handle) {
        FItems.erase(it);
        return;
      }
  }
  void Clear() {
    std::lock_guard lock(FLock);
    FItems.clear();
  }
  void operator()(Args... args) const {
    std::vector<TItem> copy;
    {
      std::lock_guard lock(FLock);
      copy = FItems;   // a listener may add or remove listeners
    }
    for (auto& item : copy) {
      try {
        item.Handler(args...);
      } catch (...) {
      }
    }
  }

 private:
  struct TItem {
    int Id;
    THandler Handler;
  };
  mutable std::mutex FLock;
  std::vector<TItem> FItems;
  int FNextId = 0;
};

// Failed mails: the job and the error text.
using TMailFailedEvent = TMailListeners<const TMailJob&, const std::string&>;
// Every state of a mail: the job, the state and the text that tells it
// (MailStateText).
using TMailStateEvent = TMailListeners<const TMailJob&, TMailState, const std::string&>;

// The one line that tells a mail's state (status bars, the trace): the
// subject and recipients with what became of the mail, and detail (the
// server's or the sender's words) where there is one.
std::string MailStateText(const TMailJob& job, TMailState state, const std::string& detail);

// What SendOutbox and SendKept took of what earlier programs left.
struct TMailTaken {
  int Count = 0;       // queued to go now
  int MaybeSent = 0;   // of them, handed to the server whole before: they may arrive twice
  int Waited = 0;      // of them, waiting for the mail server (told to wait, not left)
  // One sentence for what was taken ("2 mails left unsent when a program
  // ended are sent now. 1 mail waiting for the mail server is tried
  // again."), empty when nothing was; the rest as MailStateText.
  std::string Text() const;
};

// Opens the program's database (the one a save writes its mails into) in
// the session given: the queue's own connection to the outbox, on its worker.
using TOutboxOpener = std::function<TDatabase&(TSession&)>;

// What Shutdown did with the mails left.
struct TMailQueueEnd {
  int Kept = 0;               // kept for the next start
  int Unsure = 0;             // the server had them whole and did not answer in time
  int Failed = 0;             // neither sent nor kept
  std::string Text() const;   // one sentence for each that is not 0; empty when all went
};

class TMailQueue {
 public:
  using TSender = std::function<void(const TMailJob&, TMailSendControl&)>;
  using TSimpleSender = std::function<void(const TMailJob&)>;

  TMailQueue();
  // Stops taking mail, sends what is queued, and ends the worker.
  ~TMailQueue();
  TMailQueue(const TMailQueue&) = delete;
  TMailQueue& operator=(const TMailQueue&) = delete;

  // Queues the mail and returns at once (the worker starts with the first
  // mail). Fills the job's server settings from MailInfo where unset. In a
  // TOutboxScope of this thread the mail is written into that database's
  // outbox (and raises when it cannot be); otherwise it is written into the
  // keep folder, when there is one, before it is told queued. After
  // Shutdown the mail is kept for the next start where a keep folder is set,
  // else refused: traced and reported as failed.
  void Enqueue(TMailJob job);
  // The outbox's mails of a committed save (TOutboxScope::Commit): told
  // queued and sent.
  void TakeCommitted(std::vector<TMailJob> jobs);

  // The function that sends one mail; it reports a failure by throwing
  // (ERecipientsRefused: sent to some recipients; EMailUnanswered: perhaps
  // delivered; EMailCanceled after the control's Stop: not sent, kept). An
  // empty function restores the default, SendQueuedMail (SMTP) or
  // SendMAPIMail. Takes effect from the next mail on. A simple sender
  // knows nothing of the control.
  void SetSender(TSender sender);
  void SetSender(TSimpleSender sender);
  void SetSender(std::nullptr_t) { SetSender(TSender()); }

  // Where Shutdown keeps the mails it could not send, each in a folder of
  // its own with copies of its files; empty (the default): nowhere, they
  // fail.
  void SetKeepFolder(const std::string& folder);
  const std::string& KeepFolder() const { return FKeepFolder; }
  // Queues the mails of the keep folder that no running program holds
  // (kept at an earlier run's end, or left by a run that was killed), each
  // locked as it is taken (two programs never take the same mail) and
  // removed once it is done with; the number queued.
  int SendKept();
  TMailTaken SendKeptMails();

  // The database whose outbox the queue sends from (its own connection,
  // opened on the worker when there is work and let go when there is none);
  // empty: none.
  void SetOutbox(TOutboxOpener opener);
  bool HasOutboxOpener() const;
  // Takes what programs that no longer run left in the outbox (see
  // TOutbox::TakeLeft) and queues it, told as such; on the calling thread,
  // on a connection of its own. Raises the engine's errors.
  TMailTaken SendOutbox();
  // How often a running queue looks in the outbox for mails that no running
  // program holds (another program ended, or was killed, meanwhile), while
  // it has an outbox; 0: never. One minute unless set.
  void SetOutboxScanInterval(std::chrono::milliseconds interval);

  // The waits of a mail whose settings file gives none (the defaults:
  // TMailRetryPolicy), and of mails without a settings file.
  void SetRetryPolicy(const TMailRetryPolicy& policy);
  TMailRetryPolicy RetryPolicy() const;

  // Whether the person who made the mail (its SenderName) is this program's
  // user, to be told when it is given up (msGivenUp, once: a mail of the
  // outbox is marked told in the database, so no other program tells it
  // again). Called on the worker; it must not touch a widget. Unset: nobody
  // is told here, and a mail of the outbox waits, given up, for its saver's
  // program, which tells it at its next look.
  void SetSaverHere(std::function<bool(const TMailJob&)> saverHere);

  // Waits until the queue is empty and no mail is being sent; false when the
  // time-out passed first. Mails waiting for their next try do not count.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Mails queued or being sent.
  int Pending() const;
  // Mails this queue holds waiting for their next try (the outbox's wait in
  // the database and are not counted).
  int Waiting() const;
  // Mails that failed since the queue was made.
  int FailedCount() const;

  // Waits up to the time-out for the queued mails to go, then stops the mail
  // being sent (TMailSendControl::Stop; a sender that does not stop is
  // waited for) and ends the worker. Mails still queued, and one whose send
  // stopped before the server had it whole, are kept (msKept) when there is
  // a keep folder, else reported as failed; one the server had whole is
  // told as perhaps delivered (msUnsure) and never kept. Later Enqueue calls
  // are refused. Returns whether all mail went; end, when given, says what
  // became of the rest.
  bool Shutdown(std::chrono::milliseconds timeout, TMailQueueEnd* end = nullptr);
  // Takes mail again after Shutdown (a program whose mail work ends and
  // starts again within one process).
  void Reopen();

  // Failed mails (msFailed, msGivenUp, msPartly, msUnsure): the job and the
  // error text.
  TMailFailedEvent OnMailFailed;
  // Every state of every mail, as it happens.
  TMailStateEvent OnMailState;

 private:
  // One mail in hand: the job, and the kept mail of the keep folder that
  // holds it on the disk (its folder and the lock that says it is held).
  struct TEntry {
    TMailJob Job;
    std::string Kept;
    int Lock = -1;
  };
  void Run();
  void Push(TEntry entry);
  void Fail(const TMailJob& job, const std::string& message);
  // Traces the mail's state and tells the listeners; the text is
  // MailStateText's, or detail itself when detailIsText.
  void Tell(const TMailJob& job, TMailState state, const std::string& detail, bool detailIsText = false);
  // Tells the mails of the outbox given up whose saver is here (marked told).
  void TellUntold(TOutbox& box);
  // Copies the job and its files into a new folder of the keep folder;
  // false (traced) when it could not. With lock, the kept mail stays
  // locked (held by this program) in entry.
  bool Keep(const TMailJob& job, TEntry* held = nullptr);
  // Writes a queued mail into the keep folder, held (entry.Kept, Lock).
  void KeepHeld(TEntry& entry);
  void LetGo(TEntry& entry);
  void Done(TEntry& entry);
  // The worker's connection to the outbox (null when it cannot be opened).
  TOutbox* WorkerOutbox(const std::string& folder = {});
  void CloseWorkerOutbox();
  // On the worker: takes what others left (with all, the waiting mails
  // whether or not their next try is due), retries marks that failed, and
  // tells the given-up mails whose saver is here.
  void ScanOutbox(bool all = false);
  // What became of a try (on the worker): told, and the mail's row, kept
  // copy or place in line settled.
  struct TOutcome;
  void Settle(TEntry& entry, TOutcome& outcome, bool whole);
  // A refusal that may pass: the mail waits for its next try, or is given
  // up when its time ran out.
  void Defer(TEntry& entry, TOutcome& outcome, bool whole);
  // The mail failed for good: told (to its saver, where he is here), its
  // row marked.
  void GiveUp(TEntry& entry, const std::string& detail);
  std::chrono::steady_clock::time_point NextWake() const;   // under FLock
  std::set<int64_t> HeldOutboxIDs() const;   // under FLock
  // The row's end: marked, or remembered for the next scan.
  void MarkOutbox(int64_t id, const std::string& folder, int state, const std::string& result,
                  bool keepMail = false);
  void ReleaseOutbox(const std::vector<int64_t>& ids, const std::string& folder);

  // A mail waiting in this queue for its next try (kept mails and mails of
  // no database; the outbox's wait in the database).
  struct TWaitingEntry {
    TEntry Entry;
    std::chrono::steady_clock::time_point Due;
  };
  // A server that could not be reached: other mails to it wait without a
  // try until Due.
  struct TTrouble {
    std::string Reason, Until;
    std::chrono::steady_clock::time_point Due;
  };

  mutable std::mutex FLock;
  std::condition_variable FWake;   // worker: a mail came or stop
  std::condition_variable FIdle;   // WaitIdle: the queue went empty
  std::deque<TEntry> FJobs;
  std::vector<TWaitingEntry> FWaiting;
  std::map<std::string, TTrouble> FTrouble;   // by server, on the worker
  TMailRetryPolicy FPolicy;
  std::function<bool(const TMailJob&)> FSaverHere;
  // A mail went through after others were told to wait: every waiting
  // mail is due now (FWaiting at once, the outbox's at the next idle look).
  bool FDeferredSinceSent = false;
  bool FFlushOutbox = false;
  // The embedded database a queue without an opener looks in again for the
  // mails it told to wait (the last such mail's).
  std::string FScanFolder;
  // The earliest next try of an outbox mail this queue told to wait.
  std::chrono::steady_clock::time_point FNextOwnDue = std::chrono::steady_clock::time_point::max();
  TSender FSender;
  std::thread FWorker;
  std::string FKeepFolder;
  TOutboxOpener FOpener;
  std::chrono::milliseconds FScanInterval{60000};
  std::chrono::steady_clock::time_point FNextScan{};
  // The worker's connection, on the worker only.
  struct TWorkerOutbox;
  std::unique_ptr<TWorkerOutbox> FWorkerOutbox;
  int64_t FSendingOutboxID = 0;                  // the row being sent, under FLock
  std::map<int64_t, std::pair<int, std::string>> FUnmarked;   // rows done whose mark failed, under FLock
  TMailSendControl* FControl = nullptr;   // of the mail being sent
  TMailQueueEnd FEnd;                     // what the end did, while it runs
  bool FBusy = false;
  bool FStop = false;
  bool FClosed = false;
  bool FEnding = false;   // Shutdown stopped the mail being sent
  int FFailed = 0;
};

// Where a program of this user keeps the mails that are not a database's
// (the keep folder): the private data folder + "/Mail"; empty, traced, when
// that folder cannot be made. Every program of the user shares it.
std::string UserKeptMailFolder();

// The program's mail queue. Programs call Shutdown on it before they end.
TMailQueue& MailQueue();
