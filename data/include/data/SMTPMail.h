// Sending mail by SMTP: SendSMTPMail builds the message from the program's
// recipient texts, subject, body and files and sends it through a TSMTPClient
// (the shared transport, SMTPTransport.h: TLS whenever the server offers it).
// The MIME library stays inside this unit.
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

#include "data/SMTPTransport.h"
#include "data/StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TTable;
struct TMailJob;
struct TMailSendControl;

// The server refused some recipients; the mail went to the others.
// Deferred: of the refused, those the server asked to try again later.
class ERecipientsRefused : public EMailError {
 public:
  ERecipientsRefused(const std::string& message, TStringList refused, TStringList deferred = {})
      : EMailError(message), FRefused(std::move(refused)), FDeferred(std::move(deferred)) {}
  const TStringList& Refused() const { return FRefused; }
  const TStringList& Deferred() const { return FDeferred; }

 private:
  TStringList FRefused;
  TStringList FDeferred;
};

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
// With report, the transport's report of the send (the server's reply to
// each refused recipient) lands there.
TStringList SendSMTPMail(TSMTPClient& client, TTable* people, const std::string& senderName,
                         const std::string& defaultSender, const std::string& to, const std::string& cc,
                         const std::string& bcc, const std::string& subject, const std::string& body,
                         const std::string& bodyFile, const std::string& contentType, const TStringList& attachments,
                         TSmtpReport* report = nullptr);

// The message text SendSMTPMail would send, with the envelope it would use
// (for tests and for saving a copy). Raises EMailError as SendSMTPMail does
// before sending.
struct TBuiltMail {
  std::string From;                      // envelope sender
  std::vector<std::string> Recipients;   // To, Cc and Bcc addresses, repeats left out
  std::string Message;                   // headers and body, CR LF line ends
  TStringList Rejected;                  // recipient items that are not mail addresses (not sent)
};
TBuiltMail BuildSMTPMail(TTable* people, const std::string& senderName, const std::string& defaultSender,
                         const std::string& to, const std::string& cc, const std::string& bcc,
                         const std::string& subject, const std::string& body, const std::string& bodyFile,
                         const std::string& contentType, const TStringList& attachments);

// Why a mail from the sender cannot go out: the sender (a login id) has no
// mail address (the person's "_Email") and the default sender is no address
// either; the same text BuildSMTPMail raises. Empty when the mail has a
// sender. Lets a caller refuse before it makes a document to mail.
std::string MailSenderProblem(TTable* people, const std::string& senderName, const std::string& defaultSender);

// A mail written in the composer: the message text, a document that is the
// mail's body (a text or HTML file, shown inline after the text; empty for
// none) and the files attached. The mail always has the text part first,
// empty or not, so the receiver gets the same mail whether or not a text was
// written: a single text part without files, else multipart/mixed of the
// text, the document and the attachments.
struct TComposedMail {
  std::string Text;
  std::string BodyDocument;
  TStringList Attachments;
};

// A composed mail ready to go: its envelope, and its message read as it is
// sent (Open), the files of its parts read a piece at a time as the server
// takes them, so that a mail of any size takes the same memory. The files
// are opened when the mail is built (an error then names the file) and must
// stay until the mail is sent. Open may be called again for another send.
class TStreamedMail {
 public:
  TStreamedMail();
  ~TStreamedMail();
  TStreamedMail(const TStreamedMail&) = delete;
  TStreamedMail& operator=(const TStreamedMail&) = delete;

  std::string From;                      // envelope sender
  std::vector<std::string> Recipients;   // To, Cc and Bcc addresses, repeats left out
  TStringList Rejected;                  // recipient items that are not mail addresses (not sent)
  // The message for TSMTPClient::Send, with an estimate of its size.
  std::unique_ptr<TMailSource> Open() const;
  // The whole message as one text (for tests).
  std::string Text() const;

 private:
  friend std::unique_ptr<TStreamedMail> BuildComposedMail(TTable*, const std::string&, const std::string&,
                                                          const std::string&, const std::string&, const std::string&,
                                                          const std::string&, const TComposedMail&);
  struct TMessage;
  std::unique_ptr<TMessage> FMessage;
  uint64_t FSize = 0;
};

// Builds a composed mail from the sender (as SendSMTPMail: the person's
// address, else the default sender), the recipient texts, the subject and
// the content. Raises EMailError as BuildSMTPMail does.
std::unique_ptr<TStreamedMail> BuildComposedMail(TTable* people, const std::string& senderName,
                                                 const std::string& defaultSender, const std::string& to,
                                                 const std::string& cc, const std::string& bcc,
                                                 const std::string& subject, const TComposedMail& content);

// The mail queue's default sender: SendSMTPMail with the job's server and
// time-out, the job's SenderAddress standing in for the person's address (a
// job with a Message of its own sends that text, from EnvelopeFrom); only
// to the job's Only recipients when it names some. Refused recipients raise
// ERecipientsRefused after the others got the mail, its text saying who got
// it and why each of the others did not. With a control, its Stop stops the
// send (TSMTPClient::SetStopSwitch) and its Late hears the server late to
// answer the whole mail.
void SendQueuedMail(const TMailJob& job, TMailSendControl* control = nullptr);
