// The worker takes the oldest job, sends it outside the lock, and reports a
// failure to the listeners; FBusy covers the time between taking a job and
// finishing it, so WaitIdle does not return while a mail is on its way.
#include "data/MailQueue.h"

#include "data/Email.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"

#include <exception>
#include <utility>

// ---------------------------------------------------------------------------
// TMailFailedEvent

int TMailFailedEvent::Add(THandler handler) {
  std::lock_guard lock(FLock);
  FItems.push_back({++FNextId, std::move(handler)});
  return FNextId;
}

void TMailFailedEvent::Remove(int handle) {
  std::lock_guard lock(FLock);
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->Id == handle) {
      FItems.erase(it);
      return;
    }
}

void TMailFailedEvent::Clear() {
  std::lock_guard lock(FLock);
  FItems.clear();
}

void TMailFailedEvent::operator()(const TMailJob& job, const std::string& message) const {
  std::vector<TItem> copy;
  {
    std::lock_guard lock(FLock);
    copy = FItems;   // a listener may add or remove listeners
  }
  for (auto& item : copy) {
    try {
      item.Handler(job, message);
    } catch (...) {
      // one listener's fault neither stops the others nor the worker
    }
  }
}

// ---------------------------------------------------------------------------
// TMailQueue

TMailQueue::TMailQueue() = default;

TMailQueue::~TMailQueue() {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    FStop = true;   // the worker leaves once the queue is empty
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
}

void TMailQueue::Enqueue(TMailJob job) {
  if (job.TraceCategory.empty()) job.TraceCategory = "SMTP";
  if (MailInfo) {
    if (job.SMTPServer.empty()) job.SMTPServer = MailInfo->SMTPServer();
    if (job.SMTPTimeout <= 0) job.SMTPTimeout = MailInfo->SMTPTimout();
  }
  if (job.SMTPTimeout <= 0) job.SMTPTimeout = 120;
  {
    std::lock_guard lock(FLock);
    if (!FClosed) {
      FJobs.push_back(std::move(job));
      if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
      FWake.notify_one();
      return;
    }
  }
  Fail(job, "The mail queue is closed; the mail was not sent.");
}

void TMailQueue::SetSender(TSender sender) {
  std::lock_guard lock(FLock);
  FSender = std::move(sender);
}

bool TMailQueue::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FLock);
  return FIdle.wait_for(lock, timeout, [this] { return FJobs.empty() && !FBusy; });
}

int TMailQueue::Pending() const {
  std::lock_guard lock(FLock);
  return int(FJobs.size()) + (FBusy ? 1 : 0);
}

int TMailQueue::FailedCount() const {
  std::lock_guard lock(FLock);
  return FFailed;
}

bool TMailQueue::Shutdown(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
  }
  bool allSent = WaitIdle(timeout);
  std::deque<TMailJob> left;
  {
    std::lock_guard lock(FLock);
    left.swap(FJobs);
    FStop = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
  for (const TMailJob& job : left) Fail(job, "The program ended before the mail could be sent.");
  return allSent && left.empty();
}

void TMailQueue::Fail(const TMailJob& job, const std::string& message) {
  {
    std::lock_guard lock(FLock);
    ++FFailed;
  }
  WriteTrace(job.TraceCategory, "Mail \"" + job.Subject + "\" to " + job.To + " failed: " + message);
  OnMailFailed(job, message);
}

void TMailQueue::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
    if (FJobs.empty()) {
      if (FStop) return;
      continue;
    }
    TMailJob job = std::move(FJobs.front());
    FJobs.pop_front();
    FBusy = true;
    TSender sender = FSender;
    lock.unlock();
    std::string error;
    bool failed = false;
    try {
      if (sender)
        sender(job);
      else if (job.MailKind == mtMAPI)
        SendMAPIMail(job);
      else
        SendQueuedMail(job);
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
    } catch (...) {
      failed = true;
      error = "Unknown error while sending the mail.";
    }
    if (failed) Fail(job, error);
    lock.lock();
    FBusy = false;
    if (FJobs.empty()) FIdle.notify_all();
  }
}

TMailQueue& MailQueue() {
  // Never destroyed: programs call Shutdown, and a worker still running at exit
  // must not find its queue gone.
  static TMailQueue* queue = new TMailQueue;
  return *queue;
}
