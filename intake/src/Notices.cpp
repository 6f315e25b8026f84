// Notices are built by GMime (one text part, or the forward: a text part and
// the fetched mail as message/rfc822) and handed whole to the mail queue,
// which sends them with the null reverse-path through the system's SMTP
// transport, past refused recipients, and waits for a server that does not
// take them this time.
#include "intake/Notices.h"

#include "NoticesInternal.h"
#include "data/Outbox.h"
#include "data/SMTPMail.h"   // IsValidMailAddress, FillAddressList
#include "data/StringList.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "intake/PavletSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

namespace intake_mail {

// Each CR LF pair and each lone CR becomes one LF, so "a\r\nb\rc" gives "a\nb\nc". CrLf builds on
// this, and NewTextPart uses it for the text it hands to GMime.
std::string LfText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      // Skips the LF of a pair; otherwise one CR LF would count as two line ends. In "\r\r\n" the
      // first CR stands alone, so the result is two LFs.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Returns the whole file. A missing file gives an empty text, which matches WriteKeptText removing
// the file for an empty text; callers cannot tell the two apart. Other failures throw, and so does
// a link in the file's place, because of O_NOFOLLOW.
std::string ReadKeptText(const std::string& fileName) {
  // The file itself, never what a link in its place points to.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw std::runtime_error("Cannot read " + fileName + ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("Cannot read " + fileName + ": " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

// Replaces the file as a whole: the text goes to a temporary file beside it, is flushed, and is
// then renamed over the old one, so a stop midway leaves the old text in place. An empty text
// removes the file, and a file already gone is fine. Throws when the text could not be put in
// place.
void WriteKeptText(const std::string& fileName, const std::string& text) {
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  // A rename or unlink is sure to outlast a crash only once the folder is flushed too. This is
  // best effort: the change is already made by then, so a failure here is not reported. A bare
  // file name has an empty parent path, hence ".".
  auto flushFolder = [&folder] {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  };
  if (text.empty()) {
    if (::unlink(fileName.c_str()) != 0) {
      if (errno == ENOENT) return;
      throw std::runtime_error("Cannot remove " + fileName + ": " + std::strerror(errno));
    }
    flushFolder();
    return;
  }
  const std::string temp = fileName + ".tmp";
  // Never through a link someone left in the folder: a new file of our own.
  ::unlink(temp.c_str());
  // O_EXCL makes the open fail if the name has turned up again since the unlink, and 0600 keeps
  // the text to its owner. The file sits in the target's folder so that the rename stays within
  // one file system.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot write " + fileName + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Leaves done short of the size, which the check after the loop takes as failure. A partial
    // write is no error: the loop goes on from done.
    if (n <= 0) break;
    done += size_t(n);
  }
  // The flush must come before the rename, or a crash could leave the final name on a file whose
  // text never reached the disk.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), fileName.c_str()) != 0) {
    // With ok still true it was the rename that failed, and errno is still its own. It has to be
    // read before the unlink below, which may change it.
    const int failed = ok ? errno : error;
    ::unlink(temp.c_str());
    throw std::runtime_error("Cannot write " + fileName + ": " + std::strerror(failed));
  }
  flushFolder();
}

}   // namespace intake_mail

using namespace intake_mail;

namespace {

// Lone CR, LF and CR LF all become CR LF.
std::string CrLf(const std::string& text) {
  // Going through LF first keeps an existing CR LF from becoming CR CR LF.
  std::string lf = LfText(text);
  std::string result;
  result.reserve(lf.size() + lf.size() / 32);
  for (char c : lf) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// Picks the first name that forms a valid address after "pavlet@": the given one, then the
// system's host name, then "localhost". A bad setting therefore falls through without an error.
std::string LocalHostName(const std::string& given) {
  if (!given.empty() && IsValidMailAddress("pavlet@" + given)) return given;
  // Zeroed and passed one byte short, so that a name cut at 255 bytes still ends in a zero.
  char name[256] = {0};
  if (gethostname(name, sizeof(name) - 1) == 0 && IsValidMailAddress(std::string("pavlet@") + name)) return name;
  return "localhost";
}

// Recipient text to addresses: items that are not mail addresses set aside.
void SplitRecipients(const std::string& text, TNoticeMail& mail) {
  TStringList items;
  FillAddressList(items, text);
  std::set<std::string> seen;
  for (const std::string& item : items) {
    if (!IsValidMailAddress(item)) {
      mail.NotAddresses.push_back(item);
      continue;
    }
    if (seen.insert(LowerCase(item)).second) mail.Recipients.push_back(item);
  }
}

// The message with its headers: From Pavlet at the local host, To, subject
// (at most 255 letters, no line breaks), date and message id.
TGPtr<GMimeMessage> NewMessage(const TNoticeMail& mail, const std::string& subject, const std::string& localHost) {
  InitMime();
  TGPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  // Worked out once, so that the From address and the message id name the same host.
  std::string host = LocalHostName(localHost);
  std::string sender = "pavlet@" + host;
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, NoticeSenderName, sender.c_str());
  for (const std::string& item : mail.Recipients)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", item.c_str());
  std::string subjectText = Utf8Left(HeaderText(subject), 255);
  g_mime_message_set_subject(message.get(), subjectText.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  // GMime holds its own reference to the date, and below its own copy of the id, so ours are
  // released here.
  g_date_time_unref(now);
  gchar* id = g_mime_utils_generate_message_id(host.c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);
  return message;
}

// Returns a new reference that the caller owns; BuildNotice and BuildForward put it in a TGPtr at
// once.
GMimeTextPart* NewTextPart(const std::string& text) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  std::string lf = LfText(ToUtf8(text));
  g_mime_text_part_set_text(part, lf.c_str());   // also picks the character set
  // Must follow the setting of the text, since GMime chooses the encoding by looking at the
  // content. The 7-bit constraint lets the part pass servers that take no 8-bit mail.
  g_mime_part_set_content_encoding(
      GMIME_PART(part), g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

// Writes the finished message with CR LF line ends. CrLf goes over the result once more, so a bare
// LF inside a part is converted too, while existing pairs stay as they are.
std::string MessageText(GMimeMessage* message) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  gchar* text = g_mime_object_to_string(GMIME_OBJECT(message), options);
  g_mime_format_options_free(options);
  if (!text) throw std::runtime_error("The notice could not be built.");
  std::string result = CrLf(text);
  g_free(text);
  return result;
}

// Whether raw reads as a mail: GMime finds a message with at least one header.
bool LooksLikeMail(const std::string& raw) {
  // A zero byte rules out message/rfc822: MessageText takes the message as a C string, which would
  // end at that byte. Such a mail travels as base64 instead.
  if (raw.empty() || raw.find('\0') != std::string::npos) return false;
  InitMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so ours can go before the parsing.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) return false;
  bool ok = g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(message))) > 0;
  g_object_unref(message);
  return ok;
}

// The fetched mail as one part: message/rfc822 carrying its bytes unchanged
// (line ends aside), or a base64 file when it does not read as a mail.
GMimePart* NewOriginalPart(const std::string& raw) {
  // The mail goes into a plain part as raw bytes, not into a parsed GMime message part, so GMime
  // does not write its headers anew.
  bool mail = LooksLikeMail(raw);
  GMimePart* part =
      mail ? g_mime_part_new_with_type("message", "rfc822") : g_mime_part_new_with_type("application", "octet-stream");
  std::string data = mail ? CrLf(raw) : raw;
  // GMime copies the buffer, so data need not outlive this function.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
  // DEFAULT says that these bytes are not encoded yet; the encoding set on the part further down
  // is applied when the message is written.
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
  if (mail) {
    // MIME does not allow base64 or quoted-printable on message/rfc822, so the choice is between
    // 7bit and 8bit. One byte of 0x80 or more, such as 0xE9, makes it 8bit.
    bool eightBit = false;
    for (char c : data)
      if (static_cast<unsigned char>(c) >= 0x80) eightBit = true;
    g_mime_part_set_content_encoding(part, eightBit ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_7BIT);
    g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
  } else {
    g_mime_part_set_filename(part, "message.eml");
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  }
  return part;
}

}   // namespace

// ---------------------------------------------------------------------------
// Building

TNoticeSettings NoticeSettingsOf(const TPavletSettings& settings) {
  // Takes over what the intake settings hold; the other fields, such as LocalHost, Timeout and
  // CAFile, keep their defaults. Without a messages folder ErrorFile stays empty, and the last
  // fatal error is then remembered in memory only.
  TNoticeSettings result;
  result.SMTPServer = settings.SMTPServer;
  result.GoodRecips = settings.GoodRecips;
  result.BadRecips = settings.BadRecips;
  if (!settings.InstallDir.empty()) {
    result.SettingsFile = PavletSettingsFileName(settings.InstallDir);
    result.SettingsSection = secPavletSettings;
  }
  if (!settings.MessagesFolder.empty())
    result.ErrorFile = (std::filesystem::path(settings.MessagesFolder) / FatalNoticeFileTitle).string();
  return result;
}

std::string NoticeSenderAddress(const std::string& localHost) { return "pavlet@" + LocalHostName(localHost); }

TNoticeMail BuildNotice(const std::string& recipients, const std::string& subject, const std::string& body,
                        const std::string& localHost) {
  TNoticeMail mail;
  // Comes before NewMessage, which writes the To header from mail.Recipients. A list without one
  // valid address still builds a message; QueueBuilt is what turns it away.
  SplitRecipients(recipients, mail);
  TGPtr<GMimeMessage> message = NewMessage(mail, subject, localHost);
  TGPtr<GMimeTextPart> part(NewTextPart(body));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));
  mail.Message = MessageText(message.get());
  return mail;
}

// Builds a multipart/mixed message with the explanation first and the fetched mail second. A given
// why replaces the standard sentence, while the line about the rejected folder follows in either
// case.
TNoticeMail BuildForward(const std::string& recipients, const std::string& subject, const std::string& rawMail,
                         const std::string& localHost, const std::string& why) {
  TNoticeMail mail;
  SplitRecipients(recipients, mail);
  TGPtr<GMimeMessage> message = NewMessage(mail, subject, localHost);
  TGPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  TGPtr<GMimeTextPart> text(NewTextPart(
      (why.empty() ? std::string("Pavlet did not accept the attached mail: its subject names no accepted database.")
                   : why) +
      "\nThe mail is kept in the rejected folder.\n"));
  // The multipart takes its own reference, so the TGPtr can still release the one held here.
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
  TGPtr<GMimePart> original(NewOriginalPart(rawMail));
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(original.get()));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  mail.Message = MessageText(message.get());
  return mail;
}

// ---------------------------------------------------------------------------
// Queueing and telling

TMailJob NoticeJob(const TNoticeMail& mail, const std::string& subject, const TNoticeSettings& settings) {
  // Copies all it needs from the settings, so a later SetSettings does not alter this job. The
  // trace category matters beyond tracing: the listener in TPavletNotices knows notices by it.
  TMailJob job;
  job.Message = mail.Message;
  job.EnvelopeFrom.clear();   // the null reverse-path: bounces of a notice come back to no one
  job.To = JoinText(mail.Recipients, "; ");
  job.Subject = SubjectText(Utf8Left(HeaderText(subject), 255));
  job.SenderName = NoticeSenderName;
  job.TraceCategory = NoticeTraceCategory;
  job.SettingsFile = settings.SettingsFile;
  job.SettingsSection = settings.SettingsSection;
  job.SMTPServer = settings.SMTPServer;
  // Zero or a negative value counts as not set and gives 120.
  job.SMTPTimeout = settings.Timeout > 0 ? settings.Timeout : 120;
  job.CAFile = settings.CAFile;
  return job;
}

// Makes the history line for a state and returns true, or returns false for a mail merely queued
// or being sent, leaving line as it was. The detail flag is set for sent and late mails and
// cleared for the rest.
bool NoticeHistoryLine(const TMailJob& job, TMailState state, const std::string& text, std::string& line,
                       bool& detail) {
  // The words of the state: its text after what names the mail.
  auto words = [&] {
    // Asks for the state's text with nothing added and cuts that head off. If the head were "Mail
    // 7: ", the text "Mail 7: refused" would give "refused". A text that does not begin with the
    // head is used whole.
    const std::string head = MailStateText(job, state, {});
    std::string rest = text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
    return rest;
  };
  detail = false;
  switch (state) {
    case msSent:
      line = "Mail sent to: " + job.To;
      detail = true;
      return true;
    case msWaiting:
      // Names the recipients in job.Only when there are some, else the full list.
      line = "Mail to " + (job.Only.Empty() ? job.To : job.Only.Join("; ")) + " waits: " + words();
      return true;
    case msFailed:
    case msGivenUp:
    case msPartly: {
      std::string why = words();
      // The sentence goes on after the reason, so "refused." becomes "Send Mail Error: refused,
      // Send to: ...".
      if (!why.empty() && why.back() == '.') why.pop_back();
      line = "Send Mail Error: " + why + ", Send to: " + job.To;
      return true;
    }
    case msLate:
      line = text;
      detail = true;
      return true;
    case msUnsure:
    case msKept:
      line = text;
      return true;
    case msQueued:
    case msSending:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TPavletNotices

TPavletNotices::TPavletNotices(TIntakeHooks hooks, TMailQueue& queue)
    : FQueue(queue), FTold(std::make_shared<TTold>()) {
  FTold->Hooks = std::move(hooks);
  // The queue's worker tells what became of each notice; the shared hooks
  // stay for a call in flight when this object goes.
  std::shared_ptr<TTold> told = FTold;
  FListener = FQueue.OnMailState.Add([told](const TMailJob& job, TMailState state, const std::string& text) {
    if (job.TraceCategory != NoticeTraceCategory) return;
    std::string line;
    bool detail = false;
    if (!NoticeHistoryLine(job, state, text, line, detail)) return;
    // Held through the hook call at the end, which lets the destructor and SetHooks wait for a
    // running call. The mutex is not recursive, so a History hook called from here must not call
    // Hooks, SetHooks or History of this object.
    std::lock_guard<std::mutex> lock(told->Lock);
    // A notice that waits is told when it starts to wait and when the
    // reason changes, not at every try (or twice when it is queued behind
    // a server that is down).
    const std::string key =
        job.OutboxID > 0 ? "outbox " + std::to_string(job.OutboxID) : "mail " + std::to_string(job.Serial);
    // The key tells stored mails from others by its prefix, so outbox 5 and mail 5 do not share an
    // entry in Waits.
    if (state == msWaiting) {
      std::string reason = line.substr(0, line.find(" (next try at "));
      if (!reason.empty() && reason.back() == '.') reason.pop_back();
      std::string& last = told->Waits[key];
      if (last == reason) return;
      last = reason;
    } else if (state != msLate) {
      // The entry goes once the mail stops waiting, so the map does not grow with finished mails.
      // A late mail keeps its entry, so the same reason is not told again after it.
      told->Waits.erase(key);
    }
    told->Hooks.History(line, detail);
  });
}

TPavletNotices::~TPavletNotices() {
  // The listener goes first, so that no new calls begin; the lock then waits for one already
  // telling. A call that gets the lock only later finds the default hooks set below.
  FQueue.OnMailState.Remove(FListener);
  // A call in flight ends before the hooks go.
  std::lock_guard<std::mutex> lock(FTold->Lock);
  FTold->Hooks = TIntakeHooks();
}

void TPavletNotices::SetSettings(const TNoticeSettings& settings) {
  std::lock_guard<std::mutex> lock(FLock);
  FSettings = settings;
}

// Returns a copy, so a caller works with one consistent set while SetSettings may replace the
// stored one.
TNoticeSettings TPavletNotices::Settings() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSettings;
}

void TPavletNotices::SetHooks(TIntakeHooks hooks) {
  // The hooks have the lock they share with the listener; FLock covers the settings, the outbox
  // pointer and the error texts.
  std::lock_guard<std::mutex> lock(FTold->Lock);
  FTold->Hooks = std::move(hooks);
}

TIntakeHooks TPavletNotices::Hooks() const {
  std::lock_guard<std::mutex> lock(FTold->Lock);
  return FTold->Hooks;
}

// Works on a copy of the hooks with no lock held, so here, unlike in the listener, a hook may call
// back into this object.
void TPavletNotices::History(const std::string& text, bool detail) const { Hooks().History(text, detail); }

// Stores the pointer only, so the database must outlive its use here. QueueBuilt works with it
// after releasing FLock; null makes notices go straight to the queue.
void TPavletNotices::SetOutboxDatabase(TDatabase* database) {
  std::lock_guard<std::mutex> lock(FLock);
  FOutboxDatabase = database;
}

std::string TPavletNotices::CurrentError() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCurrentError;
}

// Leaves the last notified error alone, so the same error is still not mailed a second time.
// ClearErrorTexts forgets both.
void TPavletNotices::ClearCurrentError() {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrentError.clear();
}

void TPavletNotices::ClearErrorTexts() {
  const TNoticeSettings settings = Settings();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrentError.clear();
    FLastNotifiedError.clear();
  }
  // The empty text removes the kept file, after which the same fatal error is mailed again. The
  // call stands outside the block above because KeepNotifiedError takes FLock itself.
  KeepNotifiedError(settings, {});
}

std::string TPavletNotices::LastNotifiedError(const TNoticeSettings& settings) const {
  // The file's (an earlier start's), else the one in memory (a file that
  // could not be written).
  if (!settings.ErrorFile.empty()) {
    try {
      // An empty or missing file gives no answer either, and the text in memory is used.
      if (std::string text = ReadKeptText(settings.ErrorFile); !text.empty()) return text;
    } catch (const std::exception& e) {
      WriteTrace(NoticeTraceCategory, e.what());
    }
  }
  std::lock_guard<std::mutex> lock(FLock);
  return FLastNotifiedError;
}

void TPavletNotices::KeepNotifiedError(const TNoticeSettings& settings, const std::string& text) {
  {
    // Memory is set first, so a failed write still leaves the text there, and the lock is released
    // before the disk work.
    std::lock_guard<std::mutex> lock(FLock);
    FLastNotifiedError = text;
  }
  if (settings.ErrorFile.empty()) return;
  try {
    WriteKeptText(settings.ErrorFile, text);
  } catch (const std::exception& e) {
    // Kept in memory: the running intake still mails it once.
    WriteTrace(NoticeTraceCategory, e.what());
  }
}

// True means the notice was handed to the queue, not that it was delivered; the listener tells the
// outcome later. Invalid addresses are reported, and the rest of the list is still served.
bool TPavletNotices::QueueBuilt(const std::string& recipients, const TNoticeMail& mail, const std::string& subject) {
  if (mail.Recipients.empty()) {
    History("Send Mail Error: the notice has no valid recipient, Send to: " + recipients);
    return false;
  }
  if (!mail.NotAddresses.empty()) {
    std::vector<std::string> missed = mail.NotAddresses;
    for (auto& item : missed) item += " (not a mail address)";
    History("Send Mail Error: not sent to " + JoinText(missed, "; ") + ", Send to: " + recipients);
  }
  TDatabase* database;
  TNoticeSettings settings;
  {
    std::lock_guard<std::mutex> lock(FLock);
    database = FOutboxDatabase;
    settings = FSettings;
  }
  TMailJob job = NoticeJob(mail, subject, settings);
  // In the caller's transaction (a new record's notice with the record):
  // an error there undoes it.
  if (TOutboxScope::Current()) {
    FQueue.Enqueue(std::move(job));
    return true;
  }
  if (database) {
    try {
      // A transaction already open, but without an outbox scope, is not the place for a second
      // one, so such a notice goes to the plain Enqueue at the end, as it does when the database
      // has no outbox.
      if (!database->InTransaction() && HasOutbox(*database)) {
        TTransaction transaction(*database);
        TOutboxScope scope(*database);
        // Passes a copy, not a move: if storing fails, the trace line and the Enqueue after the
        // catch still need the whole job.
        FQueue.Enqueue(job);
        transaction.Commit();
        // Comes after the database commit, so a commit that throws skips it and the notice takes
        // the way below.
        scope.Commit(FQueue);
        return true;
      }
    } catch (const std::exception& e) {
      // Not stored (the transaction went back): the keep folder holds it.
      WriteTrace(NoticeTraceCategory, "The notice \"" + job.Subject + "\" to " + job.To +
                                          " cannot be stored in the outbox: " + e.what());
    }
  }
  FQueue.Enqueue(std::move(job));
  return true;
}

bool TPavletNotices::SendNotice(const std::string& recipients, const std::string& subject, const std::string& body) {
  // A blank list means that nobody is to be told, so there is no history line either.
  if (TrimBlanks(recipients).empty()) return false;
  TNoticeMail mail;
  try {
    mail = BuildNotice(recipients, subject, body, Settings().LocalHost);
  } catch (const std::exception& e) {
    History(std::string("Send Mail Error: ") + e.what() + ", Send to: " + recipients);
    return false;
  }
  // Stands outside the try: within a caller's outbox scope an error from Enqueue must reach the
  // caller, so that the transaction is undone.
  return QueueBuilt(recipients, mail, subject);
}

bool TPavletNotices::SendAddedNotice(const std::string& addedText, const std::string& requestLines) {
  // The cut covers prefix and text together, so a long added text loses its end and the prefix
  // stays.
  return SendNotice(Settings().GoodRecips, Utf8Left(NoticeAddedPrefix + addedText, 255), requestLines);
}

bool TPavletNotices::SendUnrecognizedNotice(const std::string& fileText) {
  return SendNotice(Settings().BadRecips, NoticeUnrecognizedSubject, fileText);
}

bool TPavletNotices::SendUnrecognizedMail(const std::string& rawMail, const std::string& why) {
  return ForwardRejectedMail(NoticeUnrecognizedSubject, rawMail, why);
}

bool TPavletNotices::ForwardRejectedMail(const std::string& subject, const std::string& rawMail,
                                         const std::string& why) {
  // One copy serves the check, the building and the history line, so a change of settings midway
  // cannot mix two recipient lists.
  const TNoticeSettings settings = Settings();
  if (TrimBlanks(settings.BadRecips).empty()) return false;
  TNoticeMail mail;
  try {
    mail = BuildForward(settings.BadRecips, subject, rawMail, settings.LocalHost, why);
  } catch (const std::exception& e) {
    History(std::string("Send Mail Error: ") + e.what() + ", Send to: " + settings.BadRecips);
    return false;
  }
  return QueueBuilt(settings.BadRecips, mail, subject);
}

void TPavletNotices::ReportUnrecognized(const std::string& text, const std::string& subject) {
  // Copied once, so the count and the history line go to the same set of hooks even if SetHooks
  // runs in between. No mail is sent from here.
  const TIntakeHooks hooks = Hooks();
  hooks.Statistic(statUnrecognized, 1);
  hooks.History(subject.empty() ? text : text + " " + subject);
}

// Mails an error unless it equals the last one notified, and returns true only when a notice was
// queued. Only one text is remembered: errors A, A, B, A give three mails, the second A being held
// back.
bool TPavletNotices::SendFatalNotice(const std::string& errorText) {
  const TNoticeSettings settings = Settings();
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Set before the checks below, so CurrentError shows the error even when no mail goes out.
    FCurrentError = errorText;
  }
  if (errorText == LastNotifiedError(settings)) return false;
  // Returns without keeping the text, so the same error is still mailed once recipients are set.
  if (TrimBlanks(settings.BadRecips).empty()) return false;
  // Queued first, then kept: a stop between the two mails it once more,
  // never not at all. A list without an address is told once as well.
  const bool queued = SendNotice(settings.BadRecips, NoticeFatalSubject, NoticeFatalText + errorText);
  KeepNotifiedError(settings, errorText);
  return queued;
}
