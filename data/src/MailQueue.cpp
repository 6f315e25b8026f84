// The worker takes the oldest job, sends it outside the lock, and tells what
// became of it; FBusy covers the time between taking a job and finishing it,
// so WaitIdle does not return while a mail is on its way, and FControl is
// the switch Shutdown turns to stop that mail.
//
// A kept mail is a folder of the keep folder: "mail.txt" (each field of the
// job as name=length:bytes and a line end, so any text survives) and copies
// of its files under "files/<n>/". It is written as "<name>.part", its files
// and the folder synced, and renamed to "<name>.mail" only when whole; a run
// takes it by renaming it to "<name>.taken" (a rename only one program can
// win) before it queues it, and removes it once the mail is done with.
#include "data/MailQueue.h"

#include "data/Email.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "platform/PrivateFolder.h"
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- kept mails ------------------------------------------------------------

const char* const JobFileName = "mail.txt";

void PutField(std::string& out, const std::string& name, const std::string& value) {
  out += name + "=" + std::to_string(value.size()) + ":" + value + "\n";
}

// The job's text fields by the names they are kept under.
std::vector<std::pair<const char*, std::string*>> TextFields(TMailJob& job) {
  return {{"SenderName", &job.SenderName},
          {"SenderAddress", &job.SenderAddress},
          {"DefaultSender", &job.DefaultSender},
          {"To", &job.To},
          {"Cc", &job.Cc},
          {"Bcc", &job.Bcc},
          {"Subject", &job.Subject},
          {"Body", &job.Body},
          {"ContentType", &job.ContentType},
          {"TraceCategory", &job.TraceCategory},
          {"SMTPServer", &job.SMTPServer}};
}

// The fields of a job file in their order; false when it is not one.
bool ReadFields(const std::string& text, std::vector<std::pair<std::string, std::string>>& fields) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    const size_t colon = equals == std::string::npos ? std::string::npos : text.find(':', equals);
    if (colon == std::string::npos) return false;
    size_t length = 0;
    try {
      length = std::stoul(text.substr(equals + 1, colon - equals - 1));
    } catch (const std::exception&) {
      return false;
    }
    if (colon + 1 + length + 1 > text.size() || text[colon + 1 + length] != '\n') return false;
    fields.emplace_back(text.substr(at, equals - at), text.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  return true;
}

std::string SystemReason() { return std::strerror(errno); }

void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open " + path + ": " + SystemReason());
  const bool synced = ::fsync(fd) == 0;
  const std::string reason = synced ? std::string() : SystemReason();
  ::close(fd);
  if (!synced) throw std::runtime_error("Cannot write " + path + ": " + reason);
}

// A new file of the owner's alone (the name must be free), written through
// the one writer that tells a failed write with the system's reason.
std::unique_ptr<TFileWriter> NewPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EFileWriteError(path, SystemReason());
  return std::make_unique<TFileWriter>(fd, path);
}

// Writes the bytes to a new file and puts them on the disk.
void WriteDurably(const std::string& path, const std::string& bytes) {
  const std::unique_ptr<TFileWriter> file = NewPrivateFile(path);
  file->Write(bytes);
  file->Close(true);
}

// Copies a file a piece at a time and puts the copy on the disk.
void CopyDurably(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw std::runtime_error("Cannot read " + from + ": " + SystemReason());
  try {
    const std::unique_ptr<TFileWriter> out = NewPrivateFile(to);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("Cannot read " + from + ": " + SystemReason());
      if (n == 0) break;
      out->Write(buffer, size_t(n));
    }
    out->Close(true);
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

// A name no other kept mail has: the time, the process and a count.
std::string FreshKeptName() {
  static std::atomic<int> count{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
         std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// Writes the job with copies of its files into folder (made here).
void WriteKeptMail(const TMailJob& job, const std::string& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) throw std::runtime_error("Cannot create the folder " + folder + ": " + ec.message());
  int number = 0;
  // A file's copy keeps its name: a document goes under the name it was made with.
  auto copy = [&](const std::string& file) {
    const std::string sub = "files/" + std::to_string(number++);
    fs::create_directories(folder + "/" + sub, ec);
    if (ec) throw std::runtime_error("Cannot create the folder " + folder + "/" + sub + ": " + ec.message());
    const std::string name = sub + "/" + fs::path(file).filename().string();
    CopyDurably(file, folder + "/" + name);
    SyncPath(folder + "/" + sub, O_RDONLY | O_DIRECTORY);
    return name;
  };
  std::string text;
  TMailJob fields = job;
  for (const auto& [name, field] : TextFields(fields)) PutField(text, name, *field);
  PutField(text, "SMTPTimeout", std::to_string(job.SMTPTimeout));
  PutField(text, "MailKind", std::to_string(job.MailKind));
  if (!job.BodyFile.empty()) PutField(text, "BodyFile", copy(job.BodyFile));
  for (const std::string& file : job.Attachments) PutField(text, "Attachment", copy(file));
  if (number > 0) SyncPath(folder + "/files", O_RDONLY | O_DIRECTORY);
  WriteDurably(folder + "/" + JobFileName, text);
  SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

// The job kept in folder, its files there; raises when it cannot be read.
TMailJob ReadKeptMail(const std::string& folder) {
  std::ifstream in(folder + "/" + JobFileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + folder + "/" + JobFileName);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> fields;
  if (!ReadFields(text, fields)) throw std::runtime_error("Not a kept mail: " + folder + "/" + JobFileName);
  TMailJob job;
  auto number = [](const std::string& value) {
    try {
      return std::stoi(value);
    } catch (const std::exception&) {
      return 0;
    }
  };
  const auto texts = TextFields(job);
  for (const auto& field : fields) {
    const std::string& name = field.first;
    const std::string& value = field.second;
    const auto found =
        std::find_if(texts.begin(), texts.end(), [&name](const auto& item) { return name == item.first; });
    if (found != texts.end())
      *found->second = value;
    else if (name == "SMTPTimeout")
      job.SMTPTimeout = number(value);
    else if (name == "MailKind")
      job.MailKind = number(value);
    else if (name == "BodyFile" || name == "Attachment") {
      // Files only inside the kept mail's own folder.
      if (value.rfind("files/", 0) != 0 || value.find("..") != std::string::npos)
        throw std::runtime_error("A kept mail names a file outside its folder: " + value);
      if (name == "BodyFile")
        job.BodyFile = folder + "/" + value;
      else
        job.Attachments.Add(folder + "/" + value);
    }
  }
  job.OwnedFolder = folder;
  return job;
}

// "Notification" for the notification mails, "Mail" for the others.
std::string MailWord(const TMailJob& job) { return job.TraceCategory == "Notify" ? "Notification" : "Mail"; }

}   // namespace

// ---------------------------------------------------------------------------

std::string MailStateText(const TMailJob& job, TMailState state, const std::string& detail) {
  const std::string mail = MailWord(job) + " \"" + job.Subject + "\"";
  const std::string to = " to " + job.To;
  switch (state) {
    case msSent:
      return mail + " sent" + to + ".";
    case msLate:
    case msUnsure:
      return mail + to + ": " + detail;
    case msPartly:
      return mail + " sent to some of its recipients only. " + detail;
    case msKept:
      return mail + to + " was not sent before the program ended: it is kept and goes out at the next start.";
    case msFailed:
      break;
  }
  return mail + to + " not sent: " + detail;
}

std::string TMailQueueEnd::Text() const {
  auto count = [](int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string text;
  if (Kept > 0)
    text += count(Kept, "mail was", "mails were") +
            " not sent before the program ended. They are kept and go out the next time the program starts.";
  if (Unsure > 0)
    text += std::string(text.empty() ? "" : "\r\r") + count(Unsure, "mail", "mails") +
            " may have been delivered: the mail server had the whole mail but had not answered when the program "
            "ended. Check with the recipients before you send it again.";
  if (Failed > 0)
    text += std::string(text.empty() ? "" : "\r\r") + count(Failed, "mail was", "mails were") +
            " neither sent nor kept (see the trace).";
  return text;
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
  // Too late to send: kept for the next start where a keep folder is set.
  if (Keep(job)) {
    Tell(job, msKept, {});
  } else {
    Fail(job, "The mail queue is closed; the mail was not sent.");
  }
  Done(job);
}

void TMailQueue::SetSender(TSender sender) {
  std::lock_guard lock(FLock);
  FSender = std::move(sender);
}

void TMailQueue::SetSender(TSimpleSender sender) {
  if (!sender) {
    SetSender(TSender());
    return;
  }
  SetSender(TSender([sender = std::move(sender)](const TMailJob& job, TMailSendControl&) { sender(job); }));
}

void TMailQueue::SetKeepFolder(const std::string& folder) {
  std::lock_guard lock(FLock);
  FKeepFolder = folder;
}

int TMailQueue::SendKept() {
  std::string folder;
  {
    std::lock_guard lock(FLock);
    folder = FKeepFolder;
  }
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return 0;
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".mail") kept.push_back(entry.path().string());
  std::sort(kept.begin(), kept.end());   // the oldest first
  int queued = 0;
  for (const std::string& path : kept) {
    const std::string taken = path.substr(0, path.size() - 5) + ".taken";
    // Only the run whose rename succeeds sends it.
    if (::rename(path.c_str(), taken.c_str()) != 0) continue;
    TMailJob job;
    try {
      job = ReadKeptMail(taken);
    } catch (const std::exception& error) {
      WriteTrace("SMTP", std::string("A kept mail cannot be read, left in ") + taken + ": " + error.what());
      continue;
    }
    WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject + "\" to " + job.To +
                                      ", kept when the program last ended, is sent now.");
    Enqueue(std::move(job));
    ++queued;
  }
  return queued;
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

bool TMailQueue::Shutdown(std::chrono::milliseconds timeout, TMailQueueEnd* end) {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
  }
  const bool allSent = WaitIdle(timeout);
  std::deque<TMailJob> left;
  {
    std::lock_guard lock(FLock);
    left.swap(FJobs);
    FStop = true;
    FEnding = true;
    if (FControl) FControl->Stop = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
  for (const TMailJob& job : left) {
    const bool kept = Keep(job);
    if (kept)
      Tell(job, msKept, {});
    else
      Fail(job, "The program ended before the mail could be sent.");
    Done(job);
    std::lock_guard lock(FLock);
    ++(kept ? FEnd.Kept : FEnd.Failed);
  }
  TMailQueueEnd result;
  {
    std::lock_guard lock(FLock);
    result = FEnd;
  }
  if (end) *end = result;
  return allSent && left.empty() && result.Kept == 0 && result.Unsure == 0 && result.Failed == 0;
}

void TMailQueue::Tell(const TMailJob& job, TMailState state, const std::string& detail) {
  const std::string text = MailStateText(job, state, detail);
  WriteTrace(job.TraceCategory, text);
  OnMailState(job, state, text);
}

void TMailQueue::Fail(const TMailJob& job, const std::string& message) {
  {
    std::lock_guard lock(FLock);
    ++FFailed;
  }
  Tell(job, msFailed, message);
  OnMailFailed(job, message);
}

bool TMailQueue::Keep(const TMailJob& job) {
  std::string folder;
  {
    std::lock_guard lock(FLock);
    folder = FKeepFolder;
  }
  if (folder.empty()) return false;
  const std::string name = folder + "/" + FreshKeptName();
  try {
    if (std::string problem = EnsurePrivateFolder(folder); !problem.empty()) throw std::runtime_error(problem);
    WriteKeptMail(job, name + ".part");
    if (::rename((name + ".part").c_str(), (name + ".mail").c_str()) != 0)
      throw std::runtime_error("Cannot rename " + name + ".part: " + SystemReason());
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
  } catch (const std::exception& error) {
    WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject + "\" cannot be kept: " + error.what());
    std::error_code ignored;
    fs::remove_all(name + ".part", ignored);
    return false;
  }
}

void TMailQueue::Done(const TMailJob& job) {
  if (job.OwnedFolder.empty()) return;
  std::error_code ec;
  fs::remove_all(job.OwnedFolder, ec);
  if (ec) WriteTrace(job.TraceCategory, "Cannot remove " + job.OwnedFolder + ": " + ec.message());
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
    TMailSendControl control;
    control.Stop = FEnding;
    control.Late = [this, &job](const std::string& text) { Tell(job, msLate, text); };
    FControl = &control;
    lock.unlock();
    // What became of it, told outside the lock.
    TMailState state = msSent;
    std::string detail;
    try {
      if (sender)
        sender(job, control);
      else if (job.MailKind == mtMAPI)
        SendMAPIMail(job);
      else
        SendQueuedMail(job, &control);
    } catch (const ERecipientsRefused& e) {
      state = msPartly;
      detail = e.what();
    } catch (const EMailUnanswered& e) {
      state = msUnsure;
      detail = e.what();
    } catch (const EMailCanceled& e) {
      // Stopped before the server had it whole: the server dropped it.
      state = control.Stop ? msKept : msFailed;
      detail = e.what();
    } catch (const std::exception& e) {
      state = msFailed;
      detail = e.what();
    } catch (...) {
      state = msFailed;
      detail = "Unknown error while sending the mail.";
    }
    if (state == msKept && !Keep(job)) {
      state = msFailed;
      detail = "The program ended before the mail could be sent.";
    }
    switch (state) {
      case msSent:
      case msKept:
        Tell(job, state, detail);
        break;
      case msPartly:
      case msUnsure: {
        {
          std::lock_guard count(FLock);
          ++FFailed;
        }
        Tell(job, state, detail);
        OnMailFailed(job, detail);
        break;
      }
      default:
        Fail(job, detail);
        break;
    }
    Done(job);
    lock.lock();
    FControl = nullptr;
    if (FEnding) {
      if (state == msKept) ++FEnd.Kept;
      if (state == msUnsure) ++FEnd.Unsure;
      if (state == msFailed) ++FEnd.Failed;
    }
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
