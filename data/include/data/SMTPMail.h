// Sending mail by SMTP: TSMTPClient carries one message to a server, and
// SendSMTPMail builds the message from the program's recipient texts, subject,
// body and files and sends it through a client. The MIME and transport
// libraries stay inside this unit.
//
// Safety rules kept by every mail that goes out here:
//   - blind copies are envelope recipients only, never a header;
//   - the envelope sender (MAIL FROM) is always a valid address: a sender
//     address that is not one is replaced by the default sender address;
//   - no CR or LF reaches a header; header texts that are not plain ASCII are
//     encoded;
//   - a recipient the server refuses does not stop the mail for the others;
//     the refused ones are reported.
#pragma once

#include "data/StringList.h"
#include "engine/DataSet.h"   // TEventList

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TTable;
struct TMailJob;

// Follows an SMTP conversation from the header lines the transport traces:
// the transcript ("S: " replies, "C: " commands), the last final reply, and
// each recipient the server refused (a reply of 400 or more to its RCPT TO).
class TSmtpConversation {
public:
  // Feeds traced lines: the server's replies (incoming) or our commands.
  void Feed(bool incoming, std::string_view lines);
  // A line of our own in the transcript ("* " and the text).
  void AddNote(const std::string& text) { Transcript += "* " + text + "\n"; }

  std::string Transcript;
  std::string LastReply;                      // the last final reply line
  std::vector<std::string> Refused;           // "address (reply)"
  std::vector<std::string> RefusedAddresses;

private:
  std::string FPendingRcpt;   // RCPT TO sent, its reply not yet seen
};

// One upload of a message by SMTP: the bytes libcurl reads and the
// conversation it traces (with the line that tells a TLS connection was made).
class TSmtpTransfer {
public:
  explicit TSmtpTransfer(const std::string& message) : FMessage(message) {}
  // Gives a libcurl easy handle (a CURL*) the message to read and the trace
  // to follow; the transfer must outlive the handle's perform.
  void AttachTo(void* curl);
  const TSmtpConversation& Conversation() const { return FConversation; }
  TSmtpConversation& Conversation() { return FConversation; }
  // Copies the next bytes of the message into the buffer; 0 at its end.
  size_t ReadInto(char* buffer, size_t room);

private:
  const std::string& FMessage;
  size_t FSent = 0;
  TSmtpConversation FConversation;
};

// A mail that could not be sent, or not to everyone: socket, server refusal,
// time-out, unreadable file, no valid address.
class EMailError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The server refused some recipients; the mail went to the others.
class ERecipientsRefused : public EMailError {
public:
  ERecipientsRefused(const std::string& message, TStringList refused)
      : EMailError(message), FRefused(std::move(refused)) {}
  const TStringList& Refused() const { return FRefused; }

private:
  TStringList FRefused;
};

// One SMTP connection per Send. Not shared between threads.
class TSMTPClient {
public:
  TSMTPClient() = default;

  // "host" or "host:port" (port 25 when none is given).
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& server) { FServer = server; }
  // Seconds to wait for the connection and for each server reply (at least 1).
  int Timeout() const { return FTimeout; }
  void SetTimeout(int seconds) { FTimeout = seconds; }

  // Connects, sends the message (complete text with CR LF line ends) from the
  // envelope sender to the envelope recipients, and disconnects, also after an
  // error. Returns the recipients the server refused (the others got the
  // mail). Raises EMailError when the mail went to no one: no server, socket
  // error, time-out, a refused sender or message, every recipient refused. The
  // error event hears the message first.
  TStringList Send(const std::string& from, const std::vector<std::string>& recipients,
                   const std::string& message);

  // Server replies and the commands sent, one a line, of the last Send (for
  // traces and tests).
  const std::string& Transcript() const { return FTranscript; }

  // Errors of Send, with the message it raises.
  TEventList<const std::string&> OnError;

private:
  std::string FServer;
  int FTimeout = 120;
  std::string FTranscript;
};

// Whether text is one plain mail address (local@domain, no blanks, no angle
// brackets, no control characters, no display name).
bool IsValidMailAddress(const std::string& text);

// Empties the list and adds every non-empty item of text (split at ";" and
// line breaks, trimmed, repeats left out).
void FillAddressList(TStringList& list, const std::string& text);

// Builds and sends one message through the client (see the unit comment for
// the safety rules). people may be nullptr: then the sender address is the
// default sender. The sender name (a login id) is the From display name and
// picks the person whose "_Email" is the sender address. With attachments,
// the first entry is the body when the body text and the content type are
// empty and it is a text or HTML file; otherwise all are attachments. A body
// file without attachments is the body when it is a text or HTML file (and no
// content type is given), otherwise an attachment. Progress goes to the trace
// ("SMTP"). Returns the recipients that did not get the mail (items that are
// not mail addresses, and those the server refused), while the others got it;
// raises EMailError when the mail went to no one or a file could not be read.
TStringList SendSMTPMail(TSMTPClient& client, TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to,
                         const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType,
                         const TStringList& attachments);

// The message text SendSMTPMail would send, with the envelope it would use
// (for tests and for saving a copy). Raises EMailError as SendSMTPMail does
// before sending.
struct TBuiltMail {
  std::string From;                     // envelope sender
  std::vector<std::string> Recipients;  // To, Cc and Bcc addresses, repeats left out
  std::string Message;                  // headers and body, CR LF line ends
  TStringList Rejected;                 // recipient items that are not mail addresses (not sent)
};
TBuiltMail BuildSMTPMail(TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to,
                         const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType,
                         const TStringList& attachments);

// The mail queue's default sender: SendSMTPMail with the job's server and
// time-out, the job's SenderAddress standing in for the person's address.
// Refused recipients raise ERecipientsRefused after the others got the mail.
void SendQueuedMail(const TMailJob& job);
