// Notices are built by GMime (one text part, or the forward: a text part and
// the fetched mail as message/rfc822) and sent with the null reverse-path by
// the system's SMTP transport (TSMTPClient), which goes on past refused
// recipients and reports each one, so the others still get the notice.
#include "intake/Notices.h"

#include "NoticesInternal.h"
#include "data/SMTPMail.h"   // IsValidMailAddress, FillAddressList, TSMTPClient
#include "data/StringList.h"
#include "data/VeskUtil.h"
#include "intake/PavletSettings.h"

#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

namespace intake_mail {

std::string LfText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}   // namespace intake_mail

using namespace intake_mail;

namespace {

// Lone CR, LF and CR LF all become CR LF.
std::string CrLf(const std::string& text) {
  std::string lf = LfText(text);
  std::string result;
  result.reserve(lf.size() + lf.size() / 32);
  for (char c : lf) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string LocalHostName(const std::string& given) {
  if (!given.empty() && IsValidMailAddress("pavlet@" + given)) return given;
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
  std::string host = LocalHostName(localHost);
  std::string sender = "pavlet@" + host;
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, NoticeSenderName, sender.c_str());
  for (const std::string& item : mail.Recipients)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", item.c_str());
  std::string subjectText = Utf8Left(HeaderText(subject), 255);
  g_mime_message_set_subject(message.get(), subjectText.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  gchar* id = g_mime_utils_generate_message_id(host.c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);
  return message;
}

GMimeTextPart* NewTextPart(const std::string& text) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  std::string lf = LfText(ToUtf8(text));
  g_mime_text_part_set_text(part, lf.c_str());   // also picks the character set
  g_mime_part_set_content_encoding(
      GMIME_PART(part), g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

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
  if (raw.empty() || raw.find('\0') != std::string::npos) return false;
  InitMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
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
  bool mail = LooksLikeMail(raw);
  GMimePart* part =
      mail ? g_mime_part_new_with_type("message", "rfc822") : g_mime_part_new_with_type("application", "octet-stream");
  std::string data = mail ? CrLf(raw) : raw;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
  if (mail) {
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
  TNoticeSettings result;
  result.SMTPServer = settings.SMTPServer;
  result.GoodRecips = settings.GoodRecips;
  result.BadRecips = settings.BadRecips;
  return result;
}

std::string NoticeSenderAddress(const std::string& localHost) { return "pavlet@" + LocalHostName(localHost); }

TNoticeMail BuildNotice(const std::string& recipients, const std::string& subject, const std::string& body,
                        const std::string& localHost) {
  TNoticeMail mail;
  SplitRecipients(recipients, mail);
  TGPtr<GMimeMessage> message = NewMessage(mail, subject, localHost);
  TGPtr<GMimeTextPart> part(NewTextPart(body));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));
  mail.Message = MessageText(message.get());
  return mail;
}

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
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
  TGPtr<GMimePart> original(NewOriginalPart(rawMail));
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(original.get()));
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  mail.Message = MessageText(message.get());
  return mail;
}

// ---------------------------------------------------------------------------
// TPavletNotices

TPavletNotices::TPavletNotices(TIntakeHooks hooks) : FHooks(std::move(hooks)) {}

void TPavletNotices::SetSettings(const TNoticeSettings& settings) {
  std::lock_guard<std::mutex> lock(FLock);
  FSettings = settings;
}

TNoticeSettings TPavletNotices::Settings() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSettings;
}

void TPavletNotices::SetHooks(TIntakeHooks hooks) {
  std::lock_guard<std::mutex> lock(FLock);
  FHooks = std::move(hooks);
}

std::string TPavletNotices::Transcript() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTranscript;
}

std::string TPavletNotices::CurrentError() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCurrentError;
}

void TPavletNotices::ClearCurrentError() {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrentError.clear();
}

void TPavletNotices::ClearErrorTexts() {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrentError.clear();
  FLastNotifiedError.clear();
}

void TPavletNotices::Deliver(const TNoticeMail& mail, std::vector<std::string>& refused) {
  TNoticeSettings settings = Settings();
  TSMTPClient client;
  client.SetServer(settings.SMTPServer);
  client.SetTimeout(settings.Timeout);
  client.SetCAFile(settings.CAFile);
  if (std::string problem = client.ServerProblem(); !problem.empty()) throw EMailError(problem);
  if (mail.Recipients.empty()) throw EMailError("The notice has no valid recipient.");
  auto keepTranscript = [this, &client] {
    std::lock_guard<std::mutex> lock(FLock);
    FTranscript = client.Transcript();
  };
  TSmtpReport report;
  try {
    // The null reverse-path: bounces of a notice never come back to anyone.
    report = client.Send(SmtpNullReversePath, mail.Recipients, mail.Message);
  } catch (...) {
    keepTranscript();
    throw;
  }
  keepTranscript();
  refused = report.Refused;
}

bool TPavletNotices::SendBuilt(const std::string& recipients, const TNoticeMail& mail) {
  TIntakeHooks hooks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    hooks = FHooks;
  }
  std::vector<std::string> refused;
  try {
    Deliver(mail, refused);
  } catch (const std::exception& e) {
    hooks.History(std::string("Send Mail Error: ") + e.what() + ", Send to: " + recipients);
    return false;
  }
  std::vector<std::string> missed = mail.NotAddresses;
  for (auto& item : missed) item += " (not a mail address)";
  missed.insert(missed.end(), refused.begin(), refused.end());
  if (!missed.empty())
    hooks.History("Send Mail Error: not sent to " + JoinText(missed, "; ") + ", Send to: " + recipients);
  hooks.History("Mail sent to: " + recipients, true);
  return true;
}

bool TPavletNotices::SendNotice(const std::string& recipients, const std::string& subject, const std::string& body) {
  if (TrimBlanks(recipients).empty()) return false;
  bool expected = false;
  if (!FSending.compare_exchange_strong(expected, true)) return false;
  struct TClear {
    std::atomic<bool>& Flag;
    ~TClear() { Flag = false; }
  } clear{FSending};
  TNoticeMail mail;
  try {
    mail = BuildNotice(recipients, subject, body, Settings().LocalHost);
  } catch (const std::exception& e) {
    TIntakeHooks hooks;
    {
      std::lock_guard<std::mutex> lock(FLock);
      hooks = FHooks;
    }
    hooks.History(std::string("Send Mail Error: ") + e.what() + ", Send to: " + recipients);
    return false;
  }
  return SendBuilt(recipients, mail);
}

bool TPavletNotices::SendAddedNotice(const std::string& addedText, const std::string& requestLines) {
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
  TNoticeSettings settings = Settings();
  if (TrimBlanks(settings.BadRecips).empty()) return false;
  bool expected = false;
  if (!FSending.compare_exchange_strong(expected, true)) return false;
  struct TClear {
    std::atomic<bool>& Flag;
    ~TClear() { Flag = false; }
  } clear{FSending};
  TNoticeMail mail;
  try {
    mail = BuildForward(settings.BadRecips, subject, rawMail, settings.LocalHost, why);
  } catch (const std::exception& e) {
    TIntakeHooks hooks;
    {
      std::lock_guard<std::mutex> lock(FLock);
      hooks = FHooks;
    }
    hooks.History(std::string("Send Mail Error: ") + e.what() + ", Send to: " + settings.BadRecips);
    return false;
  }
  return SendBuilt(settings.BadRecips, mail);
}

void TPavletNotices::ReportUnrecognized(const std::string& text, const std::string& subject) {
  TIntakeHooks hooks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    hooks = FHooks;
  }
  hooks.Statistic(statUnrecognized, 1);
  hooks.History(subject.empty() ? text : text + " " + subject);
}

bool TPavletNotices::SendFatalNotice(const std::string& errorText) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrentError = errorText;
    if (errorText == FLastNotifiedError) return false;
    FLastNotifiedError = errorText;
  }
  return SendNotice(Settings().BadRecips, NoticeFatalSubject, NoticeFatalText + errorText);
}
