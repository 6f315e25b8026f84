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
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/Outbox.h"
#include "data/SMTPMail.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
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
          {"SMTPServer", &job.SMTPServer},
          {"SettingsFile", &job.SettingsFile},
          {"SettingsSection", &job.SettingsSection},
          {"Message", &job.Message},
          {"EnvelopeFrom", &job.EnvelopeFrom},
          {"CAFile", &job.CAFile}};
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
  if (job.RequestID != 0) PutMailField(out, "RequestID", std::to_string(job.RequestID));
  if (!job.Only.Empty()) PutMailField(out, "Only", job.Only.Join("\n"));
  if (job.MadeUtc > 0) {
    char made[40];
    std::snprintf(made, sizeof made, "%.9f", job.MadeUtc);
    PutMailField(out, "MadeUtc", made);
  }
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
  else if (name == "RequestID")
    job.RequestID = std::strtoll(value.c_str(), nullptr, 10);
  else if (name == "Only")
    job.Only.SetText(value);
  else if (name == "MadeUtc")
    job.MadeUtc = std::strtod(value.c_str(), nullptr);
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

// The server as a mail reaches it: a server one program cannot reach with
// the authorities it trusts may take another's mail.
std::string TroubleKey(const std::string& server, const TMailJob& job) { return server + "\n" + job.CAFile; }

// "Notification" for the notification mails, "Mail" for the others.
std::string MailWord(const TMailJob& job) { return job.TraceCategory == "Notify" ? "Notification" : "Mail"; }

const char* const MaybeTwiceText =
    " It may reach them twice: the program that sent it before had handed it to the mail server whole and ended "
    "before the server answered.";

}   // namespace

// ---------------------------------------------------------------------------

std::string MailStateText(const TMailJob& job, TMailState state, const std::string& detail) {
  const std::string mail = MailWord(job) + " \"" + job.Subject + "\"";
  const std::string to = " to " + (job.Only.Empty() ? job.To : job.Only.Join("; "));
  switch (state) {
    case msQueued:
      if (job.MaybeSentBefore)
        return mail + to + " may have been sent already: the program sending it ended before the mail server "
                           "answered. It is sent again.";
      if (job.LeftBefore) return mail + to + ", left unsent when a program ended, is sent now.";
      if (job.Waited) return mail + to + ", waiting for the mail server, is tried again.";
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
    case msWaiting:
      return mail + to + " waits: " + detail + (detail.empty() || detail.back() == '.' ? "" : ".");
    case msKept:
      if (job.OutboxID > 0)
        return mail + to +
               " was not sent before the program ended: it stays in the database and goes out with the next program "
               "that starts.";
      return mail + to + " was not sent before the program ended: it is kept and goes out at the next start.";
    case msFailed:
    case msGivenUp:
      break;
  }
  const std::string request = job.RequestID != 0 ? " of request " + std::to_string(job.RequestID) : std::string();
  return mail + request + to + " was not sent: " + detail;
}

// ---- waits -----------------------------------------------------------------

std::chrono::milliseconds TMailRetryPolicy::WaitAt(std::chrono::milliseconds age) const {
  if (Waits.empty()) return std::chrono::minutes(30);
  std::chrono::milliseconds total{0};
  for (const auto& wait : Waits) {
    total += wait;
    if (total > age) return wait;
  }
  return Waits.back();
}

double MailNowUtc() {
  using namespace std::chrono;
  const double ms = double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  return ms / 86400000.0 + 25569.0;   // 25569 is 1970-01-01
}

namespace {

// "60,120,300" as waits in seconds; false when an item is no whole number
// of seconds of at least one.
bool ReadWaits(const std::string& text, std::vector<std::chrono::milliseconds>& waits) {
  std::vector<std::chrono::milliseconds> read;
  const std::string& all = text;
  size_t at = 0;
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string item = TrimBlanks(all.substr(at, comma - at));
    at = comma + 1;
    if (item.empty()) continue;
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(item.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 7 * 86400) return false;
    read.push_back(std::chrono::seconds(seconds));
  }
  if (read.empty()) return false;
  waits = std::move(read);
  return true;
}

}   // namespace

TMailSettingsNow ReadMailSettingsNow(const TMailJob& job, const TMailRetryPolicy& policy) {
  TMailSettingsNow now;
  now.Server = job.SMTPServer;
  now.Timeout = job.SMTPTimeout > 0 ? job.SMTPTimeout : 120;
  now.Policy = policy;
  std::error_code ec;
  if (job.SettingsFile.empty() || !fs::is_regular_file(job.SettingsFile, ec)) return now;
  try {
    TIniMemo settings(job.SettingsFile);
    const std::string section = job.SettingsSection.empty() ? std::string(MailSection) : job.SettingsSection;
    now.Server = TrimBlanks(settings.ReadString(section, "SMTPServer", ""));
    const int timeout = settings.ReadInteger(section, "SMTPTimout", now.Timeout);
    if (timeout > 0) now.Timeout = timeout;
    std::string waits;
    if (settings.ReadValue(section, "RetrySeconds", waits, "") && !TrimBlanks(waits).empty() && !ReadWaits(waits, now.Policy.Waits))
      WriteTrace("Mail", "The setting RetrySeconds=" + waits + " of [" + section + "] in " + job.SettingsFile +
                             " is not a list of seconds such as 60,120,300,900,1800: the waits stay as they were.");
    const int hours = settings.ReadInteger(section, "RetryHours", 0);
    if (hours > 0) now.Policy.GiveUpAfter = std::chrono::hours(hours);
  } catch (const std::exception& error) {
    // The settings the mail was queued with stand.
    WriteTrace("Mail", "The mail settings cannot be read from " + job.SettingsFile + ": " + error.what());
  }
  return now;
}

std::string TMailTaken::Text() const {
  std::string text;
  const int left = Count - Waited;
  if (left > 0) {
    text = std::to_string(left) + (left == 1 ? " mail" : " mails") + " left unsent when a program ended " +
           (left == 1 ? "is" : "are") + " sent now.";
    if (MaybeSent > 0)
      text += " " + std::to_string(MaybeSent) + " of them may have been sent before (the program sending " +
              (MaybeSent == 1 ? "it" : "them") + " ended before the mail server answered) and may arrive twice.";
  }
  if (Waited > 0)
    text += std::string(text.empty() ? "" : " ") + std::to_string(Waited) +
            (Waited == 1 ? " mail waiting for the mail server is" : " mails waiting for the mail server are") +
            " tried again.";
  return text;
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
  for (TWaitingEntry& waiting : FWaiting) LetGo(waiting.Entry);
}

void TMailQueue::Enqueue(TMailJob job) {
  if (job.TraceCategory.empty()) job.TraceCategory = "SMTP";
  if (MailInfo) {
    // The program's settings, and the file each try reads them from afresh.
    if (job.SMTPServer.empty() && job.SettingsFile.empty()) {
      job.SMTPServer = MailInfo->SMTPServer();
      job.SettingsFile = MailInfo->SourceFile();
    }
    if (job.SMTPTimeout <= 0) job.SMTPTimeout = MailInfo->SMTPTimout();
  }
  if (job.SMTPTimeout <= 0) job.SMTPTimeout = 120;
  if (job.MadeUtc <= 0) job.MadeUtc = MailNowUtc();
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
  // A mail for a server that could not be reached a moment ago waits too:
  // said so at once, so the saver hears it with the save.
  std::string trouble;
  std::map<std::string, TTrouble> troubles;
  TMailRetryPolicy policy;
  {
    std::lock_guard lock(FLock);
    troubles = FTrouble;
    policy = FPolicy;
  }
  if (!troubles.empty()) {
    const auto found = troubles.find(TroubleKey(ReadMailSettingsNow(entry.Job, policy).Server, entry.Job));
    // Down at its last try, and no mail went through since.
    if (found != troubles.end()) trouble = found->second.Reason + "; " + found->second.Until;
  }
  if (trouble.empty())
    Tell(entry.Job, msQueued, {});
  else
    Tell(entry.Job, msWaiting, trouble);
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
  // A start tries every mail that waits, its next try due or not.
  std::vector<TMailJob> jobs = box.TakeLeft(held, 10000, true);
  try {
    box.Purge();
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The outbox's old rows were not removed: ") + error.what());
  }
  for (TMailJob& job : jobs) {
    ++taken.Count;
    if (job.MaybeSentBefore) ++taken.MaybeSent;
    if (job.Waited) ++taken.Waited;
    TEntry entry;
    entry.Job = std::move(job);
    Push(std::move(entry));
  }
  TellUntold(box);
  return taken;
}

void TMailQueue::TellUntold(TOutbox& box) {
  std::function<bool(const TMailJob&)> saverHere;
  {
    std::lock_guard lock(FLock);
    saverHere = FSaverHere;
  }
  if (!saverHere) return;
  try {
    for (auto& [job, words] : box.ReadUntold(100)) {
      bool here = false;
      try {
        here = saverHere(job);
      } catch (...) {
      }
      // Marked first: of two programs of one saver, one tells him.
      if (here && box.MarkTold(job.OutboxID)) Tell(job, msGivenUp, words, true);
    }
  } catch (const std::exception& error) {
    WriteTrace("Mail", std::string("The mails given up cannot be read: ") + error.what());
  }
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

void TMailQueue::MarkOutbox(int64_t id, const std::string& folder, int state, const std::string& result,
                            bool keepMail) {
  try {
    if (TOutbox* box = WorkerOutbox(folder)) {
      box->MarkDone(id, TOutboxState(state), result, keepMail);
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

void TMailQueue::ScanOutbox(bool all) {
  std::string folder;
  {
    std::lock_guard lock(FLock);
    folder = FScanFolder;
  }
  TOutbox* box = WorkerOutbox(folder);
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
    for (TMailJob& job : box->TakeLeft(held, 100, all)) {
      TEntry entry;
      entry.Job = std::move(job);
      Push(std::move(entry));
    }
    TellUntold(*box);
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
    // The mails waiting for their next try stay on the disk for a later run.
    for (TWaitingEntry& waiting : FWaiting) left.push_back(std::move(waiting.Entry));
    FWaiting.clear();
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

void TMailQueue::SetRetryPolicy(const TMailRetryPolicy& policy) {
  std::lock_guard lock(FLock);
  FPolicy = policy;
}

TMailRetryPolicy TMailQueue::RetryPolicy() const {
  std::lock_guard lock(FLock);
  return FPolicy;
}

void TMailQueue::SetSaverHere(std::function<bool(const TMailJob&)> saverHere) {
  std::lock_guard lock(FLock);
  FSaverHere = std::move(saverHere);
}

int TMailQueue::Waiting() const {
  std::lock_guard lock(FLock);
  return int(FWaiting.size());
}

void TMailQueue::Tell(const TMailJob& job, TMailState state, const std::string& detail, bool detailIsText) {
  const std::string text = detailIsText ? detail : MailStateText(job, state, detail);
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

// What a try of one mail came to.
struct TMailQueue::TOutcome {
  TMailState State = msSent;
  std::string Detail;
  // A refusal that may pass (State msWaiting): its words and the
  // recipients still to try (empty: all).
  std::string Reason, Until;
  bool ServerDown = false;
  TStringList Only;
};

std::chrono::steady_clock::time_point TMailQueue::NextWake() const {
  auto wake = std::chrono::steady_clock::time_point::max();
  const bool canScan = FOpener || !FScanFolder.empty();
  if (canScan && FFlushOutbox) return std::chrono::steady_clock::now();
  if (FOpener && FScanInterval.count() > 0) wake = FNextScan;
  if (canScan) wake = std::min(wake, FNextOwnDue);
  for (const TWaitingEntry& waiting : FWaiting) wake = std::min(wake, waiting.Due);
  return wake;
}

void TMailQueue::Run() {
  using TClock = std::chrono::steady_clock;
  std::unique_lock lock(FLock);
  for (;;) {
    auto ready = [this] { return FStop || !FJobs.empty(); };
    const TClock::time_point wake = NextWake();
    if (wake == TClock::time_point::max())
      FWake.wait(lock, ready);
    else
      FWake.wait_until(lock, wake, ready);
    if (FStop && FJobs.empty()) break;
    // The waiting mails whose next try came join the line.
    const TClock::time_point now = TClock::now();
    for (auto it = FWaiting.begin(); it != FWaiting.end();) {
      if (it->Due <= now) {
        FJobs.push_back(std::move(it->Entry));
        it = FWaiting.erase(it);
      } else {
        ++it;
      }
    }
    if (FJobs.empty()) {
      const bool canScan = FOpener || !FScanFolder.empty();
      const bool scanDue = FOpener && FScanInterval.count() > 0 && now >= FNextScan;
      const bool ownDue = canScan && now >= FNextOwnDue;
      if (scanDue || ownDue || (canScan && FFlushOutbox)) {
        const bool all = FFlushOutbox;
        FFlushOutbox = false;
        if (scanDue) FNextScan = now + FScanInterval;
        if (ownDue || all) FNextOwnDue = TClock::time_point::max();
        lock.unlock();
        ScanOutbox(all);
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
    const TMailRetryPolicy policy = FPolicy;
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
    TOutcome outcome;
    bool whole = false;
    if (mine) {
      // The server and its time-out as the settings say now.
      const TMailSettingsNow settings = ReadMailSettingsNow(entry.Job, policy);
      entry.Job.SMTPServer = settings.Server;
      entry.Job.SMTPTimeout = settings.Timeout;
      // A server that could not be reached a moment ago is not tried for
      // every mail: the others wait with it until the next try is due.
      bool tried = true;
      if (const auto found = FTrouble.find(TroubleKey(settings.Server, job));
          found != FTrouble.end() && TClock::now() < found->second.Due && job.MailKind != mtMAPI) {
        tried = false;
        outcome.State = msWaiting;
        outcome.Reason = found->second.Reason;
        outcome.Until = found->second.Until;
        outcome.Only = job.Only;
      }
      if (tried) {
        Tell(job, msSending, {});
        // Right before the server has the last byte, the disk says so.
        control.Whole = [this, &entry, &whole] {
          whole = true;
          if (entry.Job.OutboxID > 0) {
            if (TOutbox* box = WorkerOutbox(entry.Job.OutboxFolder)) box->MarkHanded(entry.Job.OutboxID);
          } else if (!entry.Kept.empty()) {
            const int fd =
                ::open((entry.Kept + "/" + HandedFileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
          }
        };
        try {
          if (sender)
            sender(job, control);
          else if (job.MailKind == mtMAPI)
            SendMAPIMail(job);
          else
            SendQueuedMail(job, &control);
        } catch (const ERecipientsRefused& e) {
          outcome.State = msPartly;
          outcome.Detail = e.what();
          outcome.Only = e.Deferred();
        } catch (const EMailUnanswered& e) {
          outcome.State = msUnsure;
          outcome.Detail = e.what();
        } catch (const EMailCanceled& e) {
          // Stopped before the server had it whole: the server dropped it.
          outcome.State = control.Stop ? msKept : msFailed;
          outcome.Detail = e.what();
        } catch (const EMailDeferred& e) {
          outcome.State = msWaiting;
          outcome.Detail = e.what();
          outcome.Reason = e.Reason();
          outcome.Until = e.Until();
          outcome.ServerDown = e.ServerDown();
          for (const std::string& address : e.Only()) outcome.Only.Add(address);
          if (outcome.Only.Empty()) outcome.Only = job.Only;
        } catch (const std::exception& e) {
          outcome.State = msFailed;
          outcome.Detail = e.what();
        } catch (...) {
          outcome.State = msFailed;
          outcome.Detail = "Unknown error while sending the mail.";
        }
      }
      try {
        Settle(entry, outcome, whole);
      } catch (const std::exception& e) {
        WriteTrace(job.TraceCategory, MailWord(job) + " \"" + job.Subject + "\": " + e.what());
      }
    } else {
      LetGo(entry);
    }
    lock.lock();
    FControl = nullptr;
    FSendingOutboxID = 0;
    if (FEnding && mine) {
      if (outcome.State == msKept) ++FEnd.Kept;
      if (outcome.State == msUnsure) ++FEnd.Unsure;
      if (outcome.State == msFailed) ++FEnd.Failed;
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

void TMailQueue::Settle(TEntry& entry, TOutcome& outcome, bool whole) {
  const TMailJob& job = entry.Job;
  const bool onDisk = job.OutboxID > 0 || !entry.Kept.empty();
  if (outcome.State == msKept && !onDisk && !Keep(job)) {
    outcome.State = msFailed;
    outcome.Detail = "The program ended before the mail could be sent.";
  }
  if (outcome.State == msWaiting) return Defer(entry, outcome, whole);
  if (outcome.State == msFailed) return GiveUp(entry, outcome.Detail);
  const std::string text = MailStateText(job, outcome.State, outcome.Detail);
  switch (outcome.State) {
    case msSent:
    case msKept:
      Tell(job, outcome.State, outcome.Detail);
      break;
    default: {
      {
        std::lock_guard count(FLock);
        ++FFailed;
      }
      Tell(job, outcome.State, outcome.Detail);
      OnMailFailed(job, outcome.Detail);
      break;
    }
  }
  if (outcome.State == msSent || outcome.State == msPartly) {
    // The server takes mail again: what waits for it is due now.
    std::lock_guard lock(FLock);
    FTrouble.erase(TroubleKey(job.SMTPServer, job));
    if (FDeferredSinceSent) {
      FDeferredSinceSent = false;
      FFlushOutbox = true;
      for (TWaitingEntry& waiting : FWaiting) waiting.Due = std::chrono::steady_clock::now();
    }
  }
  // The recipients the server asked to try again later: the mail waits for
  // them alone.
  if (outcome.State == msPartly && !outcome.Only.Empty()) {
    TOutcome rest;
    rest.State = msWaiting;
    rest.Reason = "the mail server asks to try again later for " + outcome.Only.Join("; ");
    rest.Until = "it is tried again later";
    rest.Only = outcome.Only;
    return Defer(entry, rest, false);
  }
  if (job.OutboxID > 0) {
    if (outcome.State == msKept) {
      ReleaseOutbox({job.OutboxID}, job.OutboxFolder);
    } else {
      const TOutboxState done = outcome.State == msSent || outcome.State == msPartly ? oxSent
                                : outcome.State == msUnsure                          ? oxUnsure
                                                                                     : oxLost;
      MarkOutbox(job.OutboxID, job.OutboxFolder, done, text);
    }
  }
  if (outcome.State == msKept && onDisk)
    LetGo(entry);
  else
    Done(entry);
}

void TMailQueue::Defer(TEntry& entry, TOutcome& outcome, bool whole) {
  using TClock = std::chrono::steady_clock;
  TMailJob& job = entry.Job;
  TMailSettingsNow settings;
  {
    std::lock_guard lock(FLock);
    settings.Policy = FPolicy;
  }
  settings = ReadMailSettingsNow(job, settings.Policy);
  const double ageDays = job.MadeUtc > 0 ? MailNowUtc() - job.MadeUtc : 0;
  const auto age = std::chrono::milliseconds(int64_t(std::max(0.0, ageDays) * 86400000.0));
  if (age >= settings.Policy.GiveUpAfter) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(settings.Policy.GiveUpAfter).count();
    const std::string given = hours >= 1 ? std::to_string(hours) + (hours == 1 ? " hour" : " hours")
                                         : std::to_string(settings.Policy.GiveUpAfter.count() / 1000) + " seconds";
    return GiveUp(entry, "the mail server did not take it within " + given + " (at the last try " + outcome.Reason +
                             ").");
  }
  const auto wait = settings.Policy.WaitAt(age);
  const TDateTime at = NowDateTime() + double(wait.count()) / 86400000.0;
  const bool today = int64_t(at) == int64_t(NowDateTime());
  const std::string detail =
      outcome.Reason + "; " + outcome.Until + " (next try at " + (today ? TimeToText(at) : DateTimeToText(at)) + ")";
  const bool narrowed = !outcome.Only.Empty() && outcome.Only.Join("\n") != job.Only.Join("\n");
  job.Only = outcome.Only;
  Tell(job, msWaiting, detail);
  const TClock::time_point due = TClock::now() + wait;
  {
    std::lock_guard lock(FLock);
    FDeferredSinceSent = true;
    if (outcome.ServerDown && !job.SMTPServer.empty())
      FTrouble[TroubleKey(job.SMTPServer, job)] = {outcome.Reason, outcome.Until, due};
  }
  if (job.OutboxID > 0) {
    // Back in the database, held by nobody, for any program at its next try.
    const std::string text = MailStateText(job, msWaiting, detail);
    try {
      if (TOutbox* box = WorkerOutbox(job.OutboxFolder)) {
        box->Defer(job.OutboxID, MailNowUtc() + double(wait.count()) / 86400000.0, text, whole,
                   narrowed ? &job : nullptr);
      } else {
        ReleaseOutbox({job.OutboxID}, job.OutboxFolder);
      }
    } catch (const std::exception& error) {
      WriteTrace(job.TraceCategory, "The outbox's mail " + std::to_string(job.OutboxID) +
                                        " is not yet marked as waiting: " + error.what());
      CloseWorkerOutbox();
      ReleaseOutbox({job.OutboxID}, job.OutboxFolder);
    }
    {
      std::lock_guard lock(FLock);
      FNextOwnDue = std::min(FNextOwnDue, due);
      // Without an opener the queue looks again in the database the mail is in.
      if (!FOpener && !job.OutboxFolder.empty()) FScanFolder = job.OutboxFolder;
    }
    LetGo(entry);
    return;
  }
  // Kept mails stay held by this program (a later run takes them if it
  // ends first); a mail of no disk waits in memory.
  if (!entry.Kept.empty() && whole) {
    std::error_code ignored;
    fs::remove(entry.Kept + "/" + HandedFileName, ignored);
  }
  std::lock_guard lock(FLock);
  FWaiting.push_back({std::move(entry), due});
  FWake.notify_all();
}

void TMailQueue::GiveUp(TEntry& entry, const std::string& detail) {
  const TMailJob& job = entry.Job;
  std::function<bool(const TMailJob&)> saverHere;
  {
    std::lock_guard lock(FLock);
    ++FFailed;
    saverHere = FSaverHere;
  }
  bool here = false;
  if (saverHere) {
    try {
      here = saverHere(job);
    } catch (...) {
    }
  }
  const TMailState state = here ? msGivenUp : msFailed;
  Tell(job, state, detail);
  OnMailFailed(job, detail);
  // Of the outbox: the mail stays until its saver's program tells him.
  if (job.OutboxID > 0) MarkOutbox(job.OutboxID, job.OutboxFolder, oxLost, MailStateText(job, msFailed, detail), !here);
  Done(entry);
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
