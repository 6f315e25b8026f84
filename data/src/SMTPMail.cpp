// A mail goes out in two steps. BuildMail turns the program's texts into an
// envelope (sender and recipient addresses, each checked) and a MIME message
// made by GMime: one text part, or multipart/mixed with the body first and the
// files after it, every header text cleaned of line breaks and encoded by
// GMime where it is not ASCII. TSMTPClient then hands envelope and message to
// libcurl; curl's debug lines give the server's reply to each RCPT TO, which
// is how the refused recipients are known (curl itself only goes on past them).
#include "data/SMTPMail.h"

#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MailText.h"
#include "data/MailQueue.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace {

const char* const TraceCategory = "SMTP";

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
  void operator()(T* object) const { if (object) g_object_unref(object); }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TGObjectDeleter<T>>;

// The body part: the text with the given content type (text/plain when none),
// its character set chosen by GMime, encoded to 7-bit where needed.
GMimeTextPart* NewBodyPart(const std::string& text, const std::string& contentType) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  std::string type = HeaderText(contentType);
  if (!TrimBlanks(type).empty()) {
    GMimeContentType* parsed = g_mime_content_type_parse(nullptr, type.c_str());
    if (!parsed || !g_mime_content_type_get_media_type(parsed) ||
        !g_mime_content_type_get_media_subtype(parsed)) {
      if (parsed) g_object_unref(parsed);
      g_object_unref(part);
      throw EMailError("The content type \"" + type + "\" is not valid.");
    }
    g_mime_object_set_content_type(GMIME_OBJECT(part), parsed);
    g_object_unref(parsed);
  }
  std::string lf = ToUtf8(text);
  g_mime_text_part_set_text(part, lf.c_str());
  g_mime_part_set_content_encoding(
      GMIME_PART(part),
      g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return part;
}

GMimePart* NewAttachmentPart(const std::string& fileName) {
  std::string data = ReadWholeFile(fileName);
  int kind = BodyTypeOfFile(fileName);
  GMimePart* part = kind == bkText   ? g_mime_part_new_with_type("text", "plain")
                    : kind == bkHTML ? g_mime_part_new_with_type("text", "html")
                                     : g_mime_part_new_with_type("application", "octet-stream");
  std::string shown = HeaderText(std::filesystem::path(fileName).filename().string());
  g_mime_part_set_filename(part, shown.c_str());   // also makes it an attachment
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(part, content);
  g_object_unref(content);
  g_object_unref(stream);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

// ---------------------------------------------------------------------------
// Addresses

// The addresses of a recipient text; items that are not valid addresses go to
// rejected. Repeats (of this and the earlier lists) are left out.
std::vector<std::string> Addresses(const std::string& text, std::set<std::string>& seen,
                                   TStringList& rejected) {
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

// The sender and recipient work of BuildSMTPMail, with the sender's own
// address already looked up.
TBuiltMail BuildMail(const std::string& senderName, const std::string& senderAddress,
                     const std::string& defaultSender, const std::string& to, const std::string& cc,
                     const std::string& bcc, const std::string& subject, const std::string& body,
                     const std::string& bodyFile, const std::string& contentType,
                     const TStringList& attachments, TStringList& rejected) {
  InitMime();
  WriteTrace(TraceCategory, "Set Mail Message Property");
  TBuiltMail built;

  std::set<std::string> seen;
  std::vector<std::string> toList = Addresses(to, seen, rejected);
  std::vector<std::string> ccList = Addresses(cc, seen, rejected);
  std::vector<std::string> bccList = Addresses(bcc, seen, rejected);
  for (const auto* list : {&toList, &ccList, &bccList})
    built.Recipients.insert(built.Recipients.end(), list->begin(), list->end());
  if (built.Recipients.empty()) {
    std::string message = "The mail has no valid recipient.";
    if (!rejected.Empty()) message += " Not mail addresses: " + rejected.Join("; ");
    throw EMailError(message);
  }

  // The envelope sender is always a checked address.
  std::string address = TrimBlanks(senderAddress);
  if (!IsValidMailAddress(address)) {
    if (!address.empty())
      WriteTrace(TraceCategory, "The sender's address \"" + HeaderText(address) +
                                    "\" is not a mail address; the default sender is used");
    address = TrimBlanks(defaultSender);
  }
  if (!IsValidMailAddress(address))
    throw EMailError("No valid sender address: \"" + HeaderText(senderAddress) + "\" and the default \"" +
                     HeaderText(defaultSender) + "\" are not mail addresses.");
  built.From = address;

  TGPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  std::string name = Utf8Left(HeaderText(senderName), 255);
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, name.c_str(), address.c_str());
  for (const std::string& item : toList)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", item.c_str());
  for (const std::string& item : ccList)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_CC, "", item.c_str());
  // Blind copies: envelope only.
  std::string subjectText = Utf8Left(HeaderText(subject), 255);
  g_mime_message_set_subject(message.get(), subjectText.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  gchar* id = g_mime_utils_generate_message_id(DomainOf(address).c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);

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
      WriteTrace(TraceCategory, "Attachment " + std::to_string(i) + ": " + attachments[i]);
      files.push_back(attachments[i]);
    }
  } else if (!bodyFile.empty()) {
    if (contentType.empty()) kind = BodyTypeOfFile(bodyFile);
    WriteTrace(TraceCategory, "Attachment:" + bodyFile);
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
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(bodyPart.get()));
  } else {
    TGPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(bodyPart.get()));
    for (const std::string& file : files) {
      TGPtr<GMimePart> part(NewAttachmentPart(file));
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  gchar* text = g_mime_object_to_string(GMIME_OBJECT(message.get()), options);
  g_mime_format_options_free(options);
  if (!text) throw EMailError("The mail message could not be built.");
  built.Message = CrLf(text);
  g_free(text);
  return built;
}

// ---------------------------------------------------------------------------
// libcurl



struct TCurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TSListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};


}  // namespace

// ---------------------------------------------------------------------------
// Public routines

bool IsValidMailAddress(const std::string& text) {
  if (text.empty() || text.size() > 254) return false;
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at > 64 || at + 1 == text.size()) return false;
  std::string local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
  for (char c : local) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>[]:;@\\,\"", c)) return false;
  }
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) return false;
  size_t labelStart = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (i == labelStart || domain[labelStart] == '-' || domain[i - 1] == '-') return false;
      labelStart = i + 1;
      continue;
    }
    if (!isalnum(static_cast<unsigned char>(domain[i])) && domain[i] != '-') return false;
  }
  return true;
}

void FillAddressList(TStringList& list, const std::string& text) {
  list.Clear();
  TStringList items;
  SplitItems(items, text);
  for (const std::string& item : items) {
    std::string trimmed = TrimBlanks(item);
    if (!trimmed.empty()) list.Add(trimmed);
  }
}

void TSmtpConversation::Feed(bool incoming, std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Transcript += (incoming ? "S: " : "C: ") + line + "\n";
    if (!incoming) {
      FPendingRcpt.clear();
      if (StartsText("RCPT TO:", line)) {
        size_t open = line.find('<'), close = line.find('>');
        FPendingRcpt = open != std::string::npos && close != std::string::npos && close > open
                           ? line.substr(open + 1, close - open - 1)
                           : line.substr(8);
      }
      continue;
    }
    // A reply: "ddd-text" continues, "ddd text" ends it.
    if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    if (line.size() > 3 && line[3] == '-') continue;
    LastReply = line;
    if (!FPendingRcpt.empty()) {
      if (line[0] >= '4') {
        Refused.push_back(FPendingRcpt + " (" + line + ")");
        RefusedAddresses.push_back(FPendingRcpt);
      }
      FPendingRcpt.clear();
    }
  }
}

namespace {

size_t ReadTransfer(char* buffer, size_t size, size_t count, void* transfer) {
  return static_cast<TSmtpTransfer*>(transfer)->ReadInto(buffer, size * count);
}

int TraceTransfer(CURL*, curl_infotype type, char* data, size_t size, void* transfer) {
  TSmtpConversation& conversation = static_cast<TSmtpTransfer*>(transfer)->Conversation();
  if (type == CURLINFO_TEXT) {
    const std::string text(data, size);
    if (text.find("SSL connection using") != std::string::npos)
      conversation.AddNote(text.substr(0, text.find_first_of("\r\n")));
  } else if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
    conversation.Feed(type == CURLINFO_HEADER_IN, std::string_view(data, size));
  }
  return 0;
}

}  // namespace

void TSmtpTransfer::AttachTo(void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadTransfer);
  curl_easy_setopt(curl, CURLOPT_READDATA, this);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, TraceTransfer);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
}

size_t TSmtpTransfer::ReadInto(char* buffer, size_t room) {
  const size_t n = std::min(room, FMessage.size() - FSent);
  std::memcpy(buffer, FMessage.data() + FSent, n);
  FSent += n;
  return n;
}

TStringList TSMTPClient::Send(const std::string& from, const std::vector<std::string>& recipients,
                              const std::string& message) {
  FTranscript.clear();
  auto fail = [this](const std::string& text) -> EMailError {
    OnError(text);
    return EMailError(text);
  };
  if (FServer.empty()) throw fail("No SMTP server is set.");
  if (!ValidServerText(FServer)) throw fail("The SMTP server \"" + HeaderText(FServer) + "\" is not a host name.");
  if (!IsValidMailAddress(from)) throw fail("The sender \"" + HeaderText(from) + "\" is not a mail address.");
  if (recipients.empty()) throw fail("The mail has no recipient.");
  for (const std::string& recipient : recipients)
    if (!IsValidMailAddress(recipient))
      throw fail("The recipient \"" + HeaderText(recipient) + "\" is not a mail address.");

  InitCurl();
  std::unique_ptr<CURL, TCurlCleanup> curl(curl_easy_init());
  if (!curl) throw fail("The mail transport could not start.");
  std::unique_ptr<curl_slist, TSListCleanup> rcpt;
  for (const std::string& recipient : recipients)
    rcpt.reset(curl_slist_append(rcpt.release(), ("<" + recipient + ">").c_str()));

  TSmtpTransfer transfer(message);
  char errorText[CURL_ERROR_SIZE] = {0};
  long timeout = FTimeout < 1 ? 1 : FTimeout;
  std::string url = "smtp://" + FServer;
  std::string mailFrom = "<" + from + ">";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  transfer.AttachTo(h);

  CURLcode result = curl_easy_perform(h);
  const TSmtpConversation& conversation = transfer.Conversation();
  FTranscript = conversation.Transcript;
  TStringList refused;
  for (const std::string& item : conversation.Refused) refused.Add(item);
  if (result == CURLE_OK) {
    if (!refused.Empty()) WriteTrace(TraceCategory, "Refused recipients: " + refused.Join("; "));
    TStringList addresses;
    for (const std::string& address : conversation.RefusedAddresses) addresses.Add(address);
    return addresses;
  }
  std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
  std::string server = "The SMTP server " + FServer;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      throw fail(server + " did not answer within " + std::to_string(timeout) + " seconds.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
      throw fail("Cannot connect to the SMTP server " + FServer + ": " + detail);
    default:
      break;
  }
  if (!refused.Empty() && conversation.RefusedAddresses.size() == recipients.size())
    throw fail(server + " refused every recipient: " + refused.Join("; "));
  if (!conversation.LastReply.empty() && conversation.LastReply[0] >= '4')
    throw fail(server + " refused the mail: " + conversation.LastReply);
  throw fail("The mail could not be sent through " + FServer + ": " + detail);
}

TBuiltMail BuildSMTPMail(TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to,
                         const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType,
                         const TStringList& attachments) {
  std::string address;
  if (people) address = GetPersonValue(*people, senderName, fldEmail).AsString();
  TStringList rejected;
  TBuiltMail built = BuildMail(senderName, address, defaultSender, to, cc, bcc, subject, body, bodyFile,
                               contentType, attachments, rejected);
  built.Rejected = rejected;
  return built;
}

namespace {

TStringList Deliver(TSMTPClient& client, TBuiltMail built) {
  if (!built.Rejected.Empty())
    WriteTrace(TraceCategory, "Not mail addresses, left out: " + built.Rejected.Join("; "));
  WriteTrace(TraceCategory, "Set Server: " + client.Server());
  WriteTrace(TraceCategory, "Send Mail");
  TStringList refused = client.Send(built.From, built.Recipients, built.Message);
  WriteTrace(TraceCategory, "Mail Sent");
  TStringList all = built.Rejected;
  all.AddStrings(refused);
  return all;
}

}  // namespace

TStringList SendSMTPMail(TSMTPClient& client, TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to,
                         const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType,
                         const TStringList& attachments) {
  return Deliver(client, BuildSMTPMail(people, senderName, defaultSender, to, cc, bcc, subject, body,
                                       bodyFile, contentType, attachments));
}

void SendQueuedMail(const TMailJob& job) {
  TStringList rejected;
  TBuiltMail built = BuildMail(job.SenderName, job.SenderAddress, job.DefaultSender, job.To, job.Cc,
                               job.Bcc, job.Subject, job.Body, job.BodyFile, job.ContentType,
                               job.Attachments, rejected);
  built.Rejected = rejected;
  TSMTPClient client;
  client.SetServer(job.SMTPServer);
  client.SetTimeout(job.SMTPTimeout > 0 ? job.SMTPTimeout : 120);
  TStringList refused = Deliver(client, std::move(built));
  if (!refused.Empty())
    throw ERecipientsRefused("The mail went out, but not to: " + refused.Join("; "), refused);
}
