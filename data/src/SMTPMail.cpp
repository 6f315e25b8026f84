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

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

// The sender and recipient work of BuildSMTPMail, with the sender's own
// address already looked up.
TBuiltMail BuildMail(const std::string& senderName, const std::string& senderAddress, const std::string& defaultSender,
                     const std::string& to, const std::string& cc, const std::string& bcc, const std::string& subject,
                     const std::string& body, const std::string& bodyFile, const std::string& contentType,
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
  if (!IsValidMailAddress(address)) {
    // Most often the sender has no address yet: say where it is set.
    if (TrimBlanks(senderAddress).empty())
      throw EMailError("No mail address is set for " + HeaderText(senderName) +
                       ", so the mail has no sender.\r\rSet the E-mail of " + HeaderText(senderName) +
                       " in the People window (Admin > People...).");
    throw EMailError("No valid sender address: \"" + HeaderText(senderAddress) + "\" and the default \"" +
                     HeaderText(defaultSender) + "\" are not mail addresses.");
  }
  built.From = address;

  TGPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  std::string name = Utf8Left(HeaderText(senderName), 255);
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, name.c_str(), address.c_str());
  for (const std::string& item : toList)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "", item.c_str());
  for (const std::string& item : ccList)
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_CC, "", item.c_str());
  // Blind copies: envelope only.
  std::string subjectText = Utf8Left(SubjectText(subject), 255);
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
  std::string address;
  if (people) address = GetPersonValue(*people, senderName, fldEmail).AsString();
  TStringList rejected;
  TBuiltMail built = BuildMail(senderName, address, defaultSender, to, cc, bcc, subject, body, bodyFile, contentType,
                               attachments, rejected);
  built.Rejected = rejected;
  return built;
}

namespace {

TStringList Deliver(TSMTPClient& client, TBuiltMail built) {
  if (!built.Rejected.Empty()) WriteTrace(TraceCategory, "Not mail addresses, left out: " + built.Rejected.Join("; "));
  WriteTrace(TraceCategory, "Set Server: " + client.Server());
  WriteTrace(TraceCategory, "Send Mail");
  TSmtpReport report = client.Send(built.From, built.Recipients, built.Message);
  WriteTrace(TraceCategory, "Mail Sent");
  TStringList all = built.Rejected;
  for (const std::string& address : report.RefusedAddresses) all.Add(address);
  return all;
}

}   // namespace

TStringList SendSMTPMail(TSMTPClient& client, TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to, const std::string& cc,
                         const std::string& bcc, const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType, const TStringList& attachments) {
  return Deliver(client, BuildSMTPMail(people, senderName, defaultSender, to, cc, bcc, subject, body, bodyFile,
                                       contentType, attachments));
}

void SendQueuedMail(const TMailJob& job) {
  TStringList rejected;
  TBuiltMail built = BuildMail(job.SenderName, job.SenderAddress, job.DefaultSender, job.To, job.Cc, job.Bcc,
                               job.Subject, job.Body, job.BodyFile, job.ContentType, job.Attachments, rejected);
  built.Rejected = rejected;
  TSMTPClient client;
  client.SetServer(job.SMTPServer);
  client.SetTimeout(job.SMTPTimeout > 0 ? job.SMTPTimeout : 120);
  TStringList refused = Deliver(client, std::move(built));
  if (!refused.Empty()) throw ERecipientsRefused("The mail went out, but not to: " + refused.Join("; "), refused);
}
