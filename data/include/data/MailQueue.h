// The outgoing-mail queue: callers hand over a mail and go on; one worker
// thread sends the mails in the order they came, one at a time.
//
// The sender is a replaceable function (SMTP by default; tests and the MAPI
// route set their own). A mail the sender fails on is traced and reported to
// the OnMailFailed listeners, on the worker thread: listeners must not touch a
// widget (hand the news to the GUI thread instead). A failed mail is not
// retried.
#pragma once

#include "data/StringList.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // (server) or SMTPTimeout is 0 (time-out, seconds), so a mail keeps the
  // settings of the moment it was queued.
  std::string SMTPServer;
  int SMTPTimeout = 0;
  // How the default sender sends it: 2 by SMTP (the default), 1 by Simple
  // MAPI (the mail kinds of MailInfo.h).
  int MailKind = 2;
};

// Listeners of failed mails; thread-safe. Listeners run in the order they were
// added, on the thread that reports the failure.
class TMailFailedEvent {
 public:
  using THandler = std::function<void(const TMailJob& job, const std::string& message)>;
  // Returns a handle for Remove.
  int Add(THandler handler);
  void Remove(int handle);
  void Clear();
  void operator()(const TMailJob& job, const std::string& message) const;

 private:
  struct TItem {
    int Id;
    THandler Handler;
  };
  mutable std::mutex FLock;
  std::vector<TItem> FItems;
  int FNextId = 0;
};

class TMailQueue {
 public:
  using TSender = std::function<void(const TMailJob&)>;

  TMailQueue();
  // Stops taking mail, sends what is queued, and ends the worker.
  ~TMailQueue();
  TMailQueue(const TMailQueue&) = delete;
  TMailQueue& operator=(const TMailQueue&) = delete;

  // Queues the mail and returns at once (the worker starts with the first
  // mail). Fills the job's server settings from MailInfo where unset. After
  // Shutdown the mail is refused: traced and reported as failed.
  void Enqueue(TMailJob job);

  // The function that sends one mail; it reports a failure by throwing. An
  // empty function restores the default, SendQueuedMail (SMTP). Takes effect
  // from the next mail on.
  void SetSender(TSender sender);

  // Waits until the queue is empty and no mail is being sent; false when the
  // time-out passed first.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Mails queued or being sent.
  int Pending() const;
  // Mails that failed since the queue was made.
  int FailedCount() const;

  // Waits up to the time-out for the queued mails to go, then stops the worker
  // (a mail being sent is finished first; mails still queued are reported as
  // failed). Later Enqueue calls are refused. Returns whether all mail went.
  bool Shutdown(std::chrono::milliseconds timeout);

  // Failed mails: the job and the error text.
  TMailFailedEvent OnMailFailed;

 private:
  void Run();
  void Fail(const TMailJob& job, const std::string& message);

  mutable std::mutex FLock;
  std::condition_variable FWake;   // worker: a mail came or stop
  std::condition_variable FIdle;   // WaitIdle: the queue went empty
  std::deque<TMailJob> FJobs;
  TSender FSender;
  std::thread FWorker;
  bool FBusy = false;
  bool FStop = false;
  bool FClosed = false;
  int FFailed = 0;
};

// The program's mail queue. Programs call Shutdown on it before they end.
TMailQueue& MailQueue();
