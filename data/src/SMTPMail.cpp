// A mail goes out in two steps. BuildMail turns the program's texts into an
// envelope (sender and recipient addresses, each checked) and a MIME message
// made by GMime: one text part, or multipart/mixed with the body first and the
// files after it, every header text cleaned of line breaks and encoded by
// GMime where it is not ASCII. The shared transport (TSMTPClient) then carries
// envelope and message to the server.
#include "data/SMTPMail.h"

#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MailText.h"
#include "data/MailQueue.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <gmime/gmime.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

const char* const SmtpMailTrace = "SMTP";

// ---------------------------------------------------------------------------
// Texts

// Line ends made CR LF (lone CR and lone LF alike).
std::string CrLf(const std::string& text) {
  std::string result;
  result.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      result += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::string ReadWholeFile(const std::string& fileName) {
  std::error_code ec;
  if (std::filesystem::is_directory(fileName, ec))
    throw EMailError("Cannot read the file \"" + fileName + "\": it is a folder.");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EMailError("Cannot read the file \"" + fileName + "\": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw EMailError("Cannot read the file \"" + fileName + "\".");
  return text.str();
}

std::string DomainOf(const std::string& address) {
  size_t at = address.rfind('@');
  return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}

// ---------------------------------------------------------------------------
// GMime

template <typename T>
struct TGObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TGObjectDeleter<T>>;

// The body part: the text with the given content type (text/plain when none),
// always as UTF-8 and labelled so (an HTML body says utf-8 in its own head
// too: the two never disagree), encoded to 7-bit where needed.
GMimeTextPart* NewBodyPart(const std::string& text, const std::string& contentType) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  std::string type = HeaderText(contentType);
  if (!TrimBlanks(type).empty()) {
    GMimeContentType* parsed = g_mime_content_type_parse(nullptr, type.c_str());
    if (!parsed || !g_mime_content_type_get_media_type(parsed) || !g_mime_content_type_get_media_subtype(parsed)) {
      if (parsed) g_object_unref(parsed);
      g_object_unref(part);
      throw EMailError("The content type \"" + type + "\" is not valid.");
    }
    g_mime_object_set_content_type(GMIME_OBJECT(part), parsed);
    g_object_unref(parsed);
  }
  const std::string utf8 = ToUtf8(text);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(utf8.data(), utf8.size());
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(GMIME_PART(part), content);
  g_object_unref(content);
  g_object_unref(stream);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_part_set_content_encoding(
      GMIME_PART(part), g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

// The file as a stream GMime reads while it writes the message: nothing of
// it is held in memory. Raises EMailError, as reading it would, when the
// file cannot be opened or is a folder.
GMimeStream* OpenFileStream(const std::string& fileName, uint64_t& size) {
  std::error_code ec;
  if (std::filesystem::is_directory(fileName, ec))
    throw EMailError("Cannot read the file \"" + fileName + "\": it is a folder.");
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EMailError("Cannot read the file \"" + fileName + "\": " + std::strerror(errno));
  struct stat info {};
  size = fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
  return g_mime_stream_fs_new(fd);   // owns the descriptor
}

// The length of n bytes in base64 as GMime writes it: 76 letters a line,
// each line ended by CR LF.
uint64_t Base64Length(uint64_t n) {
  const uint64_t letters = (n + 2) / 3 * 4;
  return letters + (letters + 75) / 76 * 2;
}

// A part whose content is the file, read as the message is written, in
// base64. size gets the part's encoded length.
GMimePart* NewFilePart(GMimePart* part, const std::string& fileName, uint64_t& size) {
  uint64_t bytes = 0;
  GMimeStream* stream = nullptr;
  try {
    stream = OpenFileStream(fileName, bytes);
  } catch (...) {
    g_object_unref(part);
    throw;
  }
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  size = Base64Length(bytes);
  return part;
}

GMimePart* NewAttachmentPart(const std::string& fileName, uint64_t& size) {
  int kind = BodyTypeOfFile(fileName);
  GMimePart* part = kind == bkText   ? g_mime_part_new_with_type("text", "plain")
                    : kind == bkHTML ? g_mime_part_new_with_type("text", "html")
                                     : g_mime_part_new_with_type("application", "octet-stream");
  std::string shown = HeaderText(std::filesystem::path(fileName).filename().string());
  g_mime_part_set_filename(part, shown.c_str());   // also makes it an attachment
  return NewFilePart(part, fileName, size);
}

// A text or HTML document that is the body of a composed mail: shown inline
// after the message text, in UTF-8 as the generator writes it.
GMimePart* NewDocumentPart(const std::string& fileName, uint64_t& size) {
  GMimePart* part = BodyTypeOfFile(fileName) == bkHTML ? g_mime_part_new_with_type("text", "html")
                                                       : g_mime_part_new_with_type("text", "plain");
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_INLINE);
  return NewFilePart(part, fileName, size);
}

// The message as one text with CR LF line ends.
std::string MessageText(GMimeMessage* message) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GMimeStream* stream = g_mime_stream_mem_new();
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, stream);
  g_mime_format_options_free(options);
  if (written < 0) {
    g_object_unref(stream);
    throw EMailError("The mail message could not be built: a file could not be read.");
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  std::string result = CrLf(std::string(reinterpret_cast<const char*>(bytes->data), bytes->len));
  g_object_unref(stream);
  return result;
}

// ---------------------------------------------------------------------------
// Addresses

// The addresses of a recipient text; items that are not valid addresses go to
// rejected. Repeats (of this and the earlier lists) are left out.
std::vector<std::string> Addresses(const std::string& text, std::set<std::string>& seen, TStringList& rejected) {
  TStringList items;
  FillAddressList(items, text);
  std::vector<std::string> result;
  for (const std::string& item : items) {
    if (!IsValidMailAddress(item)) {
      rejected.Add(item);
      continue;
    }
    if (seen.insert(LowerCase(item)).second) result.push_back(item);
  }
  return result;
}

// The envelope sender: the sender's own address, else the default sender.
// Raises EMailError, saying where the address is set, when neither is a mail
// address.
std::string CheckedSender(const std::string& senderName, const std::string& senderAddress,
                          const std::string& defaultSender) {
  std::string address = TrimBlanks(senderAddress);
  if (IsValidMailAddress(address)) return address;
  address = TrimBlanks(defaultSender);
  if (IsValidMailAddress(address)) return address;
  // Most often the sender has no address yet: say where it is set.
  if (TrimBlanks(senderAddress).empty())
    throw EMailError("No mail address is set for " + HeaderText(senderName) +
                     ", so the mail has no sender.\r\rSet the E-mail of " + HeaderText(senderName) +
                     " in the People window (Admin > People...).");
  throw EMailError("No valid sender address: \"" + HeaderText(senderAddress) + "\" and the default \"" +
                   HeaderText(defaultSender) + "\" are not mail addresses.");
}

std::string PersonAddress(TTable* people, const std::string& senderName) {
  return people ? GetPersonValue(*people, senderName, fldEmail).AsString() : std::string();
}

// The envelope and the message's headers: sender, recipients (checked; the
// items that are not addresses go to rejected), subject, date and id.
struct TMailHead {
  std::string From;
  std::vector<std::string> Recipients;
  TGPtr<GMimeMessage> Message;
};

TMailHead BuildHead(const std::string& senderName, const std::string& senderAddress, const std::string& defaultSender,
                    const std::string& to, const std::string& cc, const std::string& bcc, const std::string& subject,
                    TStringList& rejected) {
  InitMime();
  WriteTrace(SmtpMailTrace, "Set Mail Message Property");
  TMailHead head;

  std::set<std::string> seen;
  std::vector<std::string> toList = Addresses(to, seen, rejected);
  std::vector<std::string> ccList = Addresses(cc, seen, rejected);
  std::vector<std::string> bccList = Addresses(bcc, seen, rejected);
  for (const auto* list : {&toList, &ccList, &bccList})
    head.Recipients.insert(head.Recipients.end(), list->begin(), list->end());
  if (head.Recipients.empty()) {
    std::string message = "The mail has no valid recipient.";
    if (!rejected.Empty()) message += " Not mail addresses: " + rejected.Join("; ");
    throw EMailError(message);
  }

  // The envelope sender is always a checked address.
  const std::string trimmed = TrimBlanks(senderAddress);
  if (!trimmed.empty() && !IsValidMailAddress(trimmed))
    WriteTrace(SmtpMailTrace, "The sender's address \"" + HeaderText(trimmed) +
                                  "\" is not a mail address; the default sender is used");
  const std::string address = CheckedSender(senderName, senderAddress, defaultSender);
  head.From = address;

  head.Message.reset(g_mime_message_new(TRUE));
  GMimeMessage* message = head.Message.get();
  std::string name = Utf8Left(HeaderText(senderName), 255);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, name.c_str(), address.c_str());
  for (const std::string& item : toList) g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "", item.c_str());
  for (const std::string& item : ccList) g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_CC, "", item.c_str());
  // Blind copies: envelope only.
  std::string subjectText = Utf8Left(SubjectText(subject), 255);
  g_mime_message_set_subject(message, subjectText.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message, now);
  g_date_time_unref(now);
  gchar* id = g_mime_utils_generate_message_id(DomainOf(address).c_str());
  g_mime_message_set_message_id(message, id);
  g_free(id);
  return head;
}

// The sender and recipient work of BuildSMTPMail, with the sender's own
// address already looked up.
TBuiltMail BuildMail(const std::string& senderName, const std::string& senderAddress, const std::string& defaultSender,
                     const std::string& to, const std::string& cc, const std::string& bcc, const std::string& subject,
                     const std::string& body, const std::string& bodyFile, const std::string& contentType,
                     const TStringList& attachments, TStringList& rejected) {
  TMailHead head = BuildHead(senderName, senderAddress, defaultSender, to, cc, bcc, subject, rejected);
  TBuiltMail built;
  built.From = head.From;
  built.Recipients = head.Recipients;

  // Which file is the body and which are attachments.
  std::string bodyText = body;
  std::string type = contentType;
  std::vector<std::string> files;
  std::string loadFile;
  int kind = bkNone;
  if (!attachments.Empty()) {
    if (contentType.empty() && body.empty()) kind = BodyTypeOfFile(attachments[0]);
    int start = kind != bkNone ? 1 : 0;
    if (kind != bkNone) loadFile = attachments[0];
    for (int i = start; i < attachments.Count(); ++i) {
      WriteTrace(SmtpMailTrace, "Attachment " + std::to_string(i) + ": " + attachments[i]);
      files.push_back(attachments[i]);
    }
  } else if (!bodyFile.empty()) {
    if (contentType.empty()) kind = BodyTypeOfFile(bodyFile);
    WriteTrace(SmtpMailTrace, "Attachment:" + bodyFile);
    if (kind == bkNone)
      files.push_back(bodyFile);
    else
      loadFile = bodyFile;
  }
  if (!loadFile.empty()) {
    bodyText = ReadWholeFile(loadFile);
    type = BodyContentType(kind);
  }

  TGPtr<GMimeTextPart> bodyPart(NewBodyPart(bodyText, type));
  if (files.empty()) {
    g_mime_message_set_mime_part(head.Message.get(), GMIME_OBJECT(bodyPart.get()));
  } else {
    TGPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(bodyPart.get()));
    for (const std::string& file : files) {
      uint64_t size = 0;
      TGPtr<GMimePart> part(NewAttachmentPart(file, size));
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(head.Message.get(), GMIME_OBJECT(mixed.get()));
  }
  built.Message = MessageText(head.Message.get());
  return built;
}

// A message GMime writes into a pipe on a thread of its own while the
// transport reads the other end: the files of its parts are read a piece at
// a time, never whole. Ending the reading early (a cancelled or failed send)
// closes the pipe, which ends the writing.
class TPipedMessage : public TMailSource {
 public:
  TPipedMessage(GMimeMessage* message, uint64_t size) : FMessage(message), FSize(size) {
    g_object_ref(FMessage);
    if (pipe2(FPipe, O_CLOEXEC) != 0) {
      g_object_unref(FMessage);
      throw EMailError(std::string("The mail message could not be written: ") + std::strerror(errno));
    }
    fcntl(FPipe[1], F_SETPIPE_SZ, 1 << 20);
    FWriter = std::thread([this] { Write(); });
  }
  ~TPipedMessage() override {
    ::close(FPipe[0]);   // a writer still at work stops at its next write
    if (FWriter.joinable()) FWriter.join();
    g_object_unref(FMessage);
  }
  size_t Read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(FPipe[0], buffer, size);
      if (n > 0) return size_t(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EMailError(std::string("The mail message could not be read: ") + std::strerror(errno));
      // The end: whole, or cut short by a file that could not be read.
      std::lock_guard<std::mutex> lock(FLock);
      if (!FError.empty()) throw EMailError(FError);
      return 0;
    }
  }
  uint64_t Size() const override { return FSize; }

 private:
  void Write() {
    // A reader gone makes a write fail with EPIPE, not end the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    GMimeStream* pipe = g_mime_stream_pipe_new(FPipe[1]);
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(pipe), TRUE);
    GMimeStream* out = g_mime_stream_buffer_new(pipe, GMIME_STREAM_BUFFER_BLOCK_WRITE);
    g_object_unref(pipe);
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(FMessage), options, out);
    const bool flushed = written >= 0 && g_mime_stream_flush(out) == 0;
    g_mime_format_options_free(options);
    if (!flushed) {
      std::lock_guard<std::mutex> lock(FLock);
      FError = "The mail message could not be written: a file of the mail could not be read.";
    }
    g_object_unref(out);   // closes the writing end: the reader sees the end
  }

  GMimeMessage* FMessage;
  uint64_t FSize;
  int FPipe[2] = {-1, -1};
  std::thread FWriter;
  std::mutex FLock;
  std::string FError;
};

}   // namespace

// ---------------------------------------------------------------------------
// Public routines

void FillAddressList(TStringList& list, const std::string& text) {
  list.Clear();
  TStringList items;
  SplitItems(items, text);
  for (const std::string& item : items) {
    std::string trimmed = TrimBlanks(item);
    if (!trimmed.empty()) list.Add(trimmed);
  }
}

TBuiltMail BuildSMTPMail(TTable* people, const std::string& senderName, const std::string& defaultSender,
                         const std::string& to, const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body, const std::string& bodyFile,
                         const std::string& contentType, const TStringList& attachments) {
  const std::string address = PersonAddress(people, senderName);
  TStringList rejected;
  TBuiltMail built = BuildMail(senderName, address, defaultSender, to, cc, bcc, subject, body, bodyFile, contentType,
                               attachments, rejected);
  built.Rejected = rejected;
  return built;
}

std::string MailSenderProblem(TTable* people, const std::string& senderName, const std::string& defaultSender) {
  try {
    CheckedSender(senderName, PersonAddress(people, senderName), defaultSender);
  } catch (const EMailError& error) {
    return error.what();
  }
  return {};
}

struct TStreamedMail::TMessage {
  TGPtr<GMimeMessage> Message;
};

TStreamedMail::TStreamedMail() = default;
TStreamedMail::~TStreamedMail() = default;

std::unique_ptr<TMailSource> TStreamedMail::Open() const {
  return std::make_unique<TPipedMessage>(FMessage->Message.get(), FSize);
}

std::string TStreamedMail::Text() const { return MessageText(FMessage->Message.get()); }

std::unique_ptr<TStreamedMail> BuildComposedMail(TTable* people, const std::string& senderName,
                                                 const std::string& defaultSender, const std::string& to,
                                                 const std::string& cc, const std::string& bcc,
                                                 const std::string& subject, const TComposedMail& content) {
  TStringList rejected;
  TMailHead head =
      BuildHead(senderName, PersonAddress(people, senderName), defaultSender, to, cc, bcc, subject, rejected);
  auto mail = std::make_unique<TStreamedMail>();
  mail->From = head.From;
  mail->Recipients = head.Recipients;
  mail->Rejected = rejected;
  mail->FMessage = std::make_unique<TStreamedMail::TMessage>();

  // The text with the line ends GMime expects of a text (it writes CR LF).
  std::string text;
  text.reserve(content.Text.size());
  for (size_t i = 0; i < content.Text.size(); ++i) {
    if (content.Text[i] != '\r')
      text += content.Text[i];
    else if (i + 1 >= content.Text.size() || content.Text[i + 1] != '\n')
      text += '\n';
  }
  TGPtr<GMimeTextPart> textPart(NewBodyPart(text, "text/plain"));
  uint64_t size = 2048 + text.size() * 3;
  std::vector<std::pair<std::string, bool>> files;   // path, the body document
  if (!content.BodyDocument.empty()) files.emplace_back(content.BodyDocument, true);
  for (const std::string& file : content.Attachments) files.emplace_back(file, false);
  if (files.empty()) {
    g_mime_message_set_mime_part(head.Message.get(), GMIME_OBJECT(textPart.get()));
  } else {
    TGPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(textPart.get()));
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [file, document] = files[i];
      WriteTrace(SmtpMailTrace, (document ? "Body document: " : "Attachment " + std::to_string(i) + ": ") + file);
      uint64_t partSize = 0;
      TGPtr<GMimePart> part(document ? NewDocumentPart(file, partSize) : NewAttachmentPart(file, partSize));
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
      size += partSize + 512;
    }
    g_mime_message_set_mime_part(head.Message.get(), GMIME_OBJECT(mixed.get()));
  }
  mail->FMessage->Message = std::move(head.Message);
  mail->FSize = size;
  return mail;
}

namespace {

TStringList Deliver(TSMTPClient& client, TBuiltMail built, TSmtpReport* told = nullptr) {
  if (!built.Rejected.Empty()) WriteTrace(SmtpMailTrace, "Not mail addresses, left out: " + built.Rejected.Join("; "));
  WriteTrace(SmtpMailTrace, "Set Server: " + client.Server());
  WriteTrace(SmtpMailTrace, "Send Mail");
  TSmtpReport report = client.Send(built.From, built.Recipients, built.Message);
  WriteTrace(SmtpMailTrace, "Mail Sent");
  if (told) *told = report;
  TStringList all = built.Rejected;
  for (const std::string& address : report.RefusedAddresses) all.Add(address);
  return all;
}

}   // namespace

TStringList SendSMTPMail(TSMTPClient& client, TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to, const std::string& cc,
                         const std::string& bcc, const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType, const TStringList& attachments,
                         TSmtpReport* report) {
  return Deliver(client,
                 BuildSMTPMail(people, senderName, defaultSender, to, cc, bcc, subject, body, bodyFile, contentType,
                               attachments),
                 report);
}

void SendQueuedMail(const TMailJob& job, TMailSendControl* control) {
  TBuiltMail built;
  if (!job.Message.empty()) {
    // Made whole by its program (the intake's notices): sent as it is.
    built.From = job.EnvelopeFrom.empty() ? std::string(SmtpNullReversePath) : job.EnvelopeFrom;
    TStringList to;
    FillAddressList(to, job.To);
    for (const std::string& address : to) built.Recipients.push_back(address);
    built.Message = job.Message;
  } else {
    TStringList rejected;
    built = BuildMail(job.SenderName, job.SenderAddress, job.DefaultSender, job.To, job.Cc, job.Bcc, job.Subject,
                      job.Body, job.BodyFile, job.ContentType, job.Attachments, rejected);
    built.Rejected = rejected;
  }
  if (!job.Only.Empty()) {
    // The server took the mail for the others before: only those it asked
    // to try again later are tried; the headers stay as the first time.
    std::vector<std::string> left;
    for (const std::string& address : built.Recipients)
      if (job.Only.IndexOf(address) >= 0) left.push_back(address);
    built.Recipients = left;
    built.Rejected.Clear();
  }
  TSMTPClient client;
  client.SetServer(job.SMTPServer);
  client.SetTimeout(job.SMTPTimeout > 0 ? job.SMTPTimeout : 120);
  client.SetCAFile(job.CAFile);
  if (control) {
    client.SetStopSwitch(&control->Stop);
    if (control->Late) client.OnAnswerLate.Add([control](const std::string& text) { control->Late(text); });
    if (control->Whole) client.OnWholeMail.Add([control] { control->Whole(); });
  }
  TSmtpReport report;
  TStringList refused = Deliver(client, std::move(built), &report);
  if (refused.Empty()) return;
  // Who got it, and why each of the others did not.
  std::vector<std::string> reasons;
  for (const std::string& item : refused) {
    std::string reason = item + " (not a mail address)";
    for (size_t i = 0; i < report.RefusedAddresses.size() && i < report.Refused.size(); ++i)
      if (report.RefusedAddresses[i] == item) reason = report.Refused[i];
    reasons.push_back(reason);
  }
  TStringList deferred;
  for (const std::string& address : report.DeferredAddresses) deferred.Add(address);
  throw ERecipientsRefused(
      "The mail went to: " + JoinText(report.Delivered, "; ") + ". Not to: " + JoinText(reasons, "; ") + ".", refused,
      deferred);
}
