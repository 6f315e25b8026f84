// The worker takes the oldest job, sends it outside the lock, and tells what
// became of it; FBusy covers the time between taking a job and finishing it,
// so WaitIdle does not return while a mail is on its way, and FControl is
// the switch Shutdown turns to stop that mail.
//
// A kept mail is a folder of the keep folder: "mail.txt" (each field of the
// job as name=length:bytes and a line end, so any text survives) and copies
// of its files under "files/<n>/". It is written as "<name>.part", its files
// and the folder synced, its "mail.txt" locked (flock) by the program that
// holds it, and renamed to "<name>.mail" only when whole. A run takes a kept
// mail by locking its "mail.txt" (a lock only one program can hold, let go
// by the system when its program ends however it ends) and removes the
// folder, still locked, once the mail is done with. The file "handed" in
// it says the server was about to have the mail whole. Folders named
// "<name>.taken" (taken by a run of an older build) are taken the same way.
//
// A mail of the outbox is claimed in the database before it is sent
// (TOutbox): the worker's own connection is opened when there is outbox
// work and let go when the queue is idle, so a maintenance run that needs
// the database to itself is never kept waiting by a queue with nothing to do.
#include "data/MailQueue.h"

#include "MailJobText.h"

#include "data/Email.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/Outbox.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "platform/PrivateFolder.h"
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// ---- the text of a job ------------------------------------------------------

void PutMailField(std::string& out, const std::string& name, const std::string& value) {
  out += name + "=" + std::to_string(value.size()) + ":" + value + "\n";
}

bool ReadMailFields(const std::string& text, TMailFields& fields) {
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

namespace {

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

int Number(const std::string& value) {
  try {
    return std::stoi(value);
  } catch (const std::exception&) {
    return 0;
  }
}

}   // namespace

void PutMailJobFields(std::string& out, const TMailJob& job) {
  TMailJob fields = job;
  for (const auto& [name, field] : TextFields(fields)) PutMailField(out, name, *field);
  PutMailField(out, "SMTPTimeout", std::to_string(job.SMTPTimeout));
  PutMailField(out, "MailKind", std::to_string(job.MailKind));
}

bool ReadMailJobField(TMailJob& job, const std::string& name, const std::string& value) {
  const auto texts = TextFields(job);
  const auto found =
      std::find_if(texts.begin(), texts.end(), [&name](const auto& item) { return name == item.first; });
  if (found != texts.end())
    *found->second = value;
  else if (name == "SMTPTimeout")
    job.SMTPTimeout = Number(value);
  else if (name == "MailKind")
    job.MailKind = Number(value);
  else
    return false;
  return true;
}

namespace {

// ---- kept mails ------------------------------------------------------------

const char* const JobFileName = "mail.txt";
const char* const HandedFileName = "handed";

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

// The lock that says a kept mail is held: its job file, locked for this
// open file alone. -1 when another program holds it, or when the folder no
// longer holds that file (its mail was done with meanwhile).
int LockKeptMail(const std::string& folder) {
  const std::string path = folder + "/" + JobFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  // The file locked is the one the folder holds now: a mail removed by the
  // program that held it is never taken from a stale name.
  struct stat locked {}, named {};
  if (::fstat(fd, &locked) != 0 || ::stat(path.c_str(), &named) != 0 || locked.st_ino != named.st_ino ||
      locked.st_dev != named.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the job with copies of its files into folder (made here); with
// lock, the job file stays open and locked in *lock.
void WriteKeptMail(const TMailJob& job, const std::string& folder, int* lock) {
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
  PutMailJobFields(text, job);
  if (!job.BodyFile.empty()) PutMailField(text, "BodyFile", copy(job.BodyFile));
  for (const std::string& file : job.Attachments) PutMailField(text, "Attachment", copy(file));
  if (number > 0) SyncPath(folder + "/files", O_RDONLY | O_DIRECTORY);
  WriteDurably(folder + "/" + JobFileName, text);
  if (lock) {
    *lock = LockKeptMail(folder);
    if (*lock < 0) throw std::runtime_error("Cannot lock " + folder + "/" + JobFileName + ": " + SystemReason());
  }
  SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

// The job kept in folder, its files there; raises when it cannot be read.
TMailJob ReadKeptMail(const std::string& folder) {
  std::ifstream in(folder + "/" + JobFileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + folder + "/" + JobFileName);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TMailFields fields;
  if (!ReadMailFields(text, fields)) throw std::runtime_error("Not a kept mail: " + folder + "/" + JobFileName);
  TMailJob job;
  for (const auto& [name, value] : fields) {
    if (ReadMailJobField(job, name, value)) continue;
    if (name == "BodyFile" || name == "Attachment") {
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

const char* const MaybeTwiceText =
    " It may reach them twice: the program that sent it before had handed it to the mail server whole and ended "
    "before the server answered.";

}   // namespace

// ---------------------------------------------------------------------------

std::string MailStateText(const TMailJob& job, TMailState state, const std::string& detail) {
  const std::string mail = MailWord(job) + " \"" + job.Subject + "\"";
  const std::string to = " to " + job.To;
  switch (state) {
    case msQueued:
      if (job.MaybeSentBefore)
        return mail + to + " may have been sent already: the program sending it ended before the mail server "
                           "answered. It is sent again.";
      if (job.LeftBefore) return mail + to + ", left unsent when a program ended, is sent now.";
      return mail + to + " is queued.";
    case msSending:
      return mail + " is on its way to " + job.To + ".";
    case msSent:
      return mail + " sent" + to + "." + (job.MaybeSentBefore ? MaybeTwiceText : "");
    case msLate:
    case msUnsure:
      return mail + to + ": " + detail;
    case msPartly:
      return mail + " sent to some of its recipients only. " + detail;
    case msKept:
      if (job.OutboxID > 0)
        return mail + to +
               " was not sent before the program ended: it stays in the database and goes out with the next program "
               "that starts.";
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

// The worker's own session and connection to the outbox.
struct TMailQueue::TWorkerOutbox {
  std::string Folder;   // the database's folder, when reached without an opener
  std::unique_ptr<TSession> Session;
  std::unique_ptr<TOutbox> Box;
};

TMailQueue::TMailQueue() = default;

TMailQueue::~TMailQueue() {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    FStop = true;   // the worker leaves once the queue is empty
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
  for (TEntry& entry : FJobs) LetGo(entry);
}

void TMailQueue::Enqueue(TMailJob job) {
  if (job.TraceCategory.empty()) job.TraceCategory = "SMTP";
  if (MailInfo) {
    if (job.SMTPServer.empty()) job.SMTPServer = MailInfo->SMTPServer();
    if (job.SMTPTimeout <= 0) job.SMTPTimeout = MailInfo->SMTPTimout();
  }
  if (job.SMTPTimeout <= 0) job.SMTPTimeout = 120;
  // Made by a save inside its transaction: stored with the save.
  if (TOutboxScope* scope = TOutboxScope::Current(); scope && HasOutbox(scope->Database())) {
    scope->Write(std::move(job));
    return;
  }
  bool closed;
  {
    std::lock_guard lock(FLock);
    closed = FClosed;
  }
  if (!closed) {
    TEntry entry;
    entry.Job = std::move(job);
    KeepHeld(entry);
    Push(std::move(entry));
    return;
  }
  // Too late to send: kept for the next start where a keep folder is set.
  TEntry entry;
  entry.Job = std::move(job);
  if (Keep(entry.Job)) {
    Tell(entry.Job, msKept, {});
  } else {
    Fail(entry.Job, "The mail queue is closed; the mail was not sent.");
  }
  Done(entry);
}

void TMailQueue::TakeCommitted(std::vector<TMailJob> jobs) {
  for (TMailJob& job : jobs) {
    TEntry entry;
    entry.Job = std::move(job);
    Push(std::move(entry));
  }
}

void TMailQueue::Push(TEntry entry) {
  static std::atomic<uint64_t> serial{0};
  entry.Job.Serial = ++serial;
  Tell(entry.Job, msQueued, {});
  {
    std::lock_guard lock(FLock);
    if (!FClosed) {
      FJobs.push_back(std::move(entry));
      if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
      FWake.notify_one();
      return;
    }
  }
  // Closed meanwhile: it stays where it is for the next start.
  if (entry.Job.OutboxID > 0 || !entry.Kept.empty()) {
    if (entry.Job.OutboxID > 0) ReleaseOutbox({entry.Job.OutboxID}, entry.Job.OutboxFolder);
    Tell(entry.Job, msKept, {});
    LetGo(entry);
    return;
  }
  Fail(entry.Job, "The mail queue is closed; the mail was not sent.");
  Done(entry);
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

int TMailQueue::SendKept() { return SendKeptMails().Count; }

TMailTaken TMailQueue::SendKeptMails() {
  std::string folder;
  {
    std::lock_guard lock(FLock);
    folder = FKeepFolder;
  }
  TMailTaken taken;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return taken;
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".mail" || entry.path().extension() == ".taken")
      kept.push_back(entry.path().string());
  // The oldest first (the names begin with the time they were kept).
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  for (std::string path : kept) {
    // Only a mail no running program holds; held from now on by this one.
    const int lock = LockKeptMail(path);
    if (lock < 0) continue;
    if (fs::path(path).extension() == ".taken") {
      const std::string named = path.substr(0, path.size() - 6) + ".mail";
      if (::rename(path.c_str(), named.c_str()) == 0) path = named;
    }
    TEntry entry;
    entry.Kept = path;
    entry.Lock = lock;
    try {
      entry.Job = ReadKeptMail(path);
    } catch (const std::exception& error) {
      WriteTrace("SMTP", std::string("A kept mail cannot be read, left in ") + path + ": " + error.what());
      LetGo(entry);
      continue;
    }
    entry.Job.LeftBefore = true;
    entry.Job.MaybeSentBefore = fs::exists(path + "/" + HandedFileName, ec);
    WriteTrace(entry.Job.TraceCategory, MailWord(entry.Job) + " \"" + entry.Job.Subject + "\" to " + entry.Job.To +
                                            ", kept when a program ended, is sent now.");
    ++taken.Count;
    if (entry.Job.MaybeSentBefore) ++taken.MaybeSent;
    Push(std::move(entry));
  }
  return taken;
}

void TMailQueue::SetOutbox(TOutboxOpener opener) {
  std::lock_guard lock(FLock);
  FOpener = std::move(opener);
  FNextScan = std::chrono::steady_clock::now() + FScanInterval;
  // The worker looks in the outbox now and then, mails or none.
  if (FOpener && !FClosed && !FWorker.joinable()) FWorker = std::thread([this] { Run(); });
  FWake.notify_all();
}

bool TMailQueue::HasOutboxOpener() const {
  std::lock_guard lock(FLock);
  return static_cast<bool>(FOpener);
}

void TMailQueue::SetOutboxScanInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(FLock);
  FScanInterval = interval;
  FNextScan = std::chrono::steady_clock::now() + interval;
  FWake.notify_all();
}

std::set<int64_t> TMailQueue::HeldOutboxIDs() const {
  std::set<int64_t> held;
  for (const TEntry& entry : FJobs)
    if (entry.Job.OutboxID > 0) held.insert(entry.Job.OutboxID);
  if (FSendingOutboxID > 0) held.insert(FSendingOutboxID);
  for (const auto& [id, mark] : FUnmarked) held.insert(id);
  return held;
}

TMailTaken TMailQueue::SendOutbox() {
  TOutboxOpener opener;
  std::set<int64_t> held;
  {
    std::lock_guard lock(FLock);
    opener = FOpener;
    held = HeldOutboxIDs();
  }
  TMailTaken taken;
  if (!opener) return taken;
  TSession session("Outbox");
  TDatabase& database = opener(session);
  if (!HasOutbox(database)) return taken;
  TOutbox box(database);
  std::vector<TMailJob> jobs = box.TakeLeft(held, 10000);
  try {
    box.Purge();
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox's old rows were not removed: ") + error.what());
  }
  for (TMailJob& job : jobs) {
    ++taken.Count;
    if (job.MaybeSentBefore) ++taken.MaybeSent;
    TEntry entry;
    entry.Job = std::move(job);
    Push(std::move(entry));
  }
  return taken;
}

TOutbox* TMailQueue::WorkerOutbox(const std::string& folder) {
  TOutboxOpener opener;
  {
    std::lock_guard lock(FLock);
    opener = FOpener;
  }
  // The program's opener; else the embedded database the mail was stored in.
  const std::string wanted = opener ? std::string() : folder;
  if (FWorkerOutbox && FWorkerOutbox->Folder == wanted) return FWorkerOutbox->Box.get();
  CloseWorkerOutbox();
  if (!opener && wanted.empty()) return nullptr;
  auto outbox = std::make_unique<TWorkerOutbox>();
  outbox->Folder = wanted;
  outbox->Session = std::make_unique<TSession>("MailQueue");
  try {
    TDatabase& database =
        opener ? opener(*outbox->Session) : OpenKestroDatabase(*outbox->Session, "MailQueue", wanted);
    if (!HasOutbox(database)) return nullptr;
    outbox->Box = std::make_unique<TOutbox>(database);
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox cannot be opened: ") + error.what());
    return nullptr;
  }
  FWorkerOutbox = std::move(outbox);
  return FWorkerOutbox->Box.get();
}

void TMailQueue::CloseWorkerOutbox() { FWorkerOutbox.reset(); }

void TMailQueue::MarkOutbox(int64_t id, const std::string& folder, int state, const std::string& result) {
  try {
    if (TOutbox* box = WorkerOutbox(folder)) {
      box->MarkDone(id, TOutboxState(state), result);
      return;
    }
  } catch (const std::exception& error) {
    WriteTrace("Mail", "The outbox's mail " + std::to_string(id) + " is not yet marked done: " + error.what());
    CloseWorkerOutbox();
  }
  // Marked at the next look: never sent again meanwhile.
  std::lock_guard lock(FLock);
  FUnmarked[id] = {state, result};
}

void TMailQueue::ReleaseOutbox(const std::vector<int64_t>& ids, const std::string& folder) {
  if (ids.empty()) return;
  TOutboxOpener opener;
  {
    std::lock_guard lock(FLock);
    opener = FOpener;
  }
  // Given back so another host's program need not wait for the hold to
  // run out; a program of this host takes them at once anyway.
  if (!opener && folder.empty()) return;
  try {
    TSession session("Outbox");
    TDatabase& database = opener ? opener(session) : OpenKestroDatabase(session, "Outbox", folder);
    TOutbox box(database);
    for (int64_t id : ids) box.Release(id);
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox's mails were not given back: ") + error.what());
  }
}

void TMailQueue::ScanOutbox() {
  TOutbox* box = WorkerOutbox();
  if (!box) return;
  try {
    std::map<int64_t, std::pair<int, std::string>> unmarked;
    {
      std::lock_guard lock(FLock);
      unmarked = FUnmarked;
    }
    for (const auto& [id, mark] : unmarked) {
      box->MarkDone(id, TOutboxState(mark.first), mark.second);
      std::lock_guard lock(FLock);
      FUnmarked.erase(id);
    }
    box->KeepHeld();
    std::set<int64_t> held;
    {
      std::lock_guard lock(FLock);
      held = HeldOutboxIDs();
    }
    for (TMailJob& job : box->TakeLeft(held, 100)) {
      TEntry entry;
      entry.Job = std::move(job);
      Push(std::move(entry));
    }
    box->Purge();
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox cannot be read: ") + error.what());
    CloseWorkerOutbox();
  }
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
  std::deque<TEntry> left;
  {
    std::lock_guard lock(FLock);
    left.swap(FJobs);
    FStop = true;
    FEnding = true;
    if (FControl) FControl->Stop = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
  for (const TEntry& entry : left)
    if (entry.Job.OutboxID > 0) ReleaseOutbox({entry.Job.OutboxID}, entry.Job.OutboxFolder);
  for (TEntry& entry : left) {
    // On the disk already (the outbox, a held kept mail), or kept now.
    const bool kept = entry.Job.OutboxID > 0 || !entry.Kept.empty() || Keep(entry.Job);
    if (kept)
      Tell(entry.Job, msKept, {});
    else
      Fail(entry.Job, "The program ended before the mail could be sent.");
    if (kept && (entry.Job.OutboxID > 0 || !entry.Kept.empty()))
      LetGo(entry);
    else
      Done(entry);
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

void TMailQueue::Reopen() {
  if (FWorker.joinable()) FWorker.join();
  std::lock_guard lock(FLock);
  FClosed = FStop = FEnding = false;
  FEnd = TMailQueueEnd();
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

bool TMailQueue::Keep(const TMailJob& job, TEntry* held) {
  std::string folder;
  {
    std::lock_guard lock(FLock);
    folder = FKeepFolder;
  }
  if (folder.empty()) return false;
  const std::string name = folder + "/" + FreshKeptName();
  int lock = -1;
  try {
    if (std::string problem = EnsurePrivateFolder(folder); !problem.empty()) throw std::runtime_error(problem);
    WriteKeptMail(job, name + ".part", held ? &lock : nullptr);
    if (::rename((name + ".part").c_str(), (name + ".mail").c_str()) != 0)
      throw std::runtime_error("Cannot rename " + name + ".part: " + SystemReason());
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    if (held) {
      held->Kept = name + ".mail";
      held->Lock = lock;
    }
    return true;
  } catch (const std::exception& error) {
    WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject + "\" cannot be kept: " + error.what());
    if (lock >= 0) ::close(lock);
    std::error_code ignored;
    fs::remove_all(name + ".part", ignored);
    return false;
  }
}

void TMailQueue::KeepHeld(TEntry& entry) {
  if (entry.Job.OutboxID > 0 || !entry.Kept.empty()) return;
  TEntry held;
  if (!Keep(entry.Job, &held)) return;
  // The kept copy is the mail from now on: the caller's own files go.
  if (!entry.Job.OwnedFolder.empty()) {
    std::error_code ignored;
    fs::remove_all(entry.Job.OwnedFolder, ignored);
  }
  try {
    TMailJob copy = ReadKeptMail(held.Kept);
    copy.LeftBefore = entry.Job.LeftBefore;
    copy.MaybeSentBefore = entry.Job.MaybeSentBefore;
    entry.Job = std::move(copy);
  } catch (const std::exception& error) {
    WriteTrace(entry.Job.TraceCategory, "The kept copy cannot be read: " + std::string(error.what()));
  }
  entry.Kept = held.Kept;
  entry.Lock = held.Lock;
}

void TMailQueue::LetGo(TEntry& entry) {
  if (entry.Lock >= 0) ::close(entry.Lock);
  entry.Lock = -1;
  // An outbox mail's files are a copy of the row's: the row keeps the mail.
  if (entry.Job.OutboxID > 0 && !entry.Job.OwnedFolder.empty()) {
    std::error_code ignored;
    fs::remove_all(entry.Job.OwnedFolder, ignored);
  }
}

void TMailQueue::Done(TEntry& entry) {
  // Removed while still locked: no other program takes it meanwhile.
  if (!entry.Job.OwnedFolder.empty()) {
    std::error_code ec;
    fs::remove_all(entry.Job.OwnedFolder, ec);
    if (ec) WriteTrace(entry.Job.TraceCategory, "Cannot remove " + entry.Job.OwnedFolder + ": " + ec.message());
  }
  if (!entry.Kept.empty() && entry.Kept != entry.Job.OwnedFolder) {
    std::error_code ignored;
    fs::remove_all(entry.Kept, ignored);
  }
  if (entry.Lock >= 0) ::close(entry.Lock);
  entry.Lock = -1;
}

void TMailQueue::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    const bool scanning = FOpener && FScanInterval.count() > 0;
    auto ready = [this] { return FStop || !FJobs.empty(); };
    if (scanning)
      FWake.wait_until(lock, FNextScan, ready);
    else
      FWake.wait(lock, ready);
    if (FJobs.empty()) {
      if (FStop) break;
      if (scanning && std::chrono::steady_clock::now() >= FNextScan) {
        FNextScan = std::chrono::steady_clock::now() + FScanInterval;
        lock.unlock();
        ScanOutbox();
        // Let go of the database while nothing is to be sent.
        lock.lock();
        if (FJobs.empty()) {
          lock.unlock();
          CloseWorkerOutbox();
          lock.lock();
        }
      }
      continue;
    }
    TEntry entry = std::move(FJobs.front());
    FJobs.pop_front();
    FBusy = true;
    FSendingOutboxID = entry.Job.OutboxID;
    TSender sender = FSender;
    TMailSendControl control;
    control.Stop = FEnding;
    const TMailJob& job = entry.Job;
    control.Late = [this, &job](const std::string& text) { Tell(job, msLate, text); };
    FControl = &control;
    lock.unlock();

    // Claimed in the database first: a row another program took meanwhile
    // is that program's to send.
    bool mine = true;
    if (job.OutboxID > 0) {
      try {
        TOutbox* box = WorkerOutbox(job.OutboxFolder);
        mine = box && box->ClaimForSending(job.OutboxID);
        if (!mine)
          WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject + "\" is sent by another program.");
      } catch (const std::exception& error) {
        mine = false;
        CloseWorkerOutbox();
        WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject +
                                          "\" stays in the outbox for a later look: " + error.what());
      }
    }
    TMailState state = msSent;
    std::string detail;
    if (mine) {
      Tell(job, msSending, {});
      // Right before the server has the last byte, the disk says so.
      control.Whole = [this, &entry] {
        if (entry.Job.OutboxID > 0) {
          if (TOutbox* box = WorkerOutbox(entry.Job.OutboxFolder)) box->MarkHanded(entry.Job.OutboxID);
        } else if (!entry.Kept.empty()) {
          const int fd = ::open((entry.Kept + "/" + HandedFileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (fd >= 0) ::close(fd);
        }
      };
      // What became of it, told outside the lock.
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
      const bool onDisk = job.OutboxID > 0 || !entry.Kept.empty();
      if (state == msKept && !onDisk && !Keep(job)) {
        state = msFailed;
        detail = "The program ended before the mail could be sent.";
      }
      const std::string text = MailStateText(job, state, detail);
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
      if (job.OutboxID > 0) {
        if (state == msKept) {
          ReleaseOutbox({job.OutboxID}, job.OutboxFolder);
        } else {
          const TOutboxState done = state == msSent || state == msPartly ? oxSent
                                    : state == msUnsure                  ? oxUnsure
                                                                         : oxLost;
          MarkOutbox(job.OutboxID, job.OutboxFolder, done, text);
        }
      }
      if (state == msKept && onDisk)
        LetGo(entry);
      else
        Done(entry);
    } else {
      LetGo(entry);
    }
    lock.lock();
    FControl = nullptr;
    FSendingOutboxID = 0;
    if (FEnding && mine) {
      if (state == msKept) ++FEnd.Kept;
      if (state == msUnsure) ++FEnd.Unsure;
      if (state == msFailed) ++FEnd.Failed;
    }
    FBusy = false;
    if (FJobs.empty()) {
      FIdle.notify_all();
      // Let go of the database while nothing is to be sent.
      lock.unlock();
      CloseWorkerOutbox();
      lock.lock();
    }
  }
  lock.unlock();
  CloseWorkerOutbox();
  lock.lock();
}

std::string UserKeptMailFolder() {
  try {
    return PrivateDataFolder() + "/Mail";
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("No folder for kept mail: ") + error.what());
    return {};
  }
}

TMailQueue& MailQueue() {
  // Never destroyed: programs call Shutdown, and a worker still running at exit
  // must not find its queue gone.
  static TMailQueue* queue = new TMailQueue;
  return *queue;
}
