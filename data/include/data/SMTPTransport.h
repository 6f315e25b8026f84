// The one SMTP transport of the system. The client's mail (SendSMTPMail and
// the mail queue) and the intake's notices build their messages themselves
// and hand envelope and message to a TSMTPClient, which carries them to the
// server over one connection and closes it again.
//
// What every send promises:
//   - TLS whenever the server offers STARTTLS, with the server's certificate
//     and host name checked; a failed check is an error, never a quiet
//     fallback to plain text. A server that offers no STARTTLS gets the mail
//     in plain text, unless a login is set: a password never crosses the
//     network in clear, and it is never traced or kept in a transcript;
//   - a recipient the server refuses does not stop the mail for the others;
//     each refusal is reported as "address (reply)";
//   - the time-out bounds the connection, each server reply and a stalled
//     transfer; once the server has the whole mail its answer is awaited
//     longer (AnswerWait): a mail whose answer is late may have been
//     delivered, which is said as soon as the time-out has passed
//     (OnAnswerLate), and an answer that still comes is used.
// The transfer library stays inside this unit.
#pragma once

#include "engine/DataSet.h"   // TEventList

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A mail that could not be sent, or not to everyone: socket, server refusal,
// time-out, no secure connection, unreadable file, no valid address.
class EMailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refusal that may pass: no connection, no answer in time, a connection
// that broke off before the server took the mail, a 4xx answer, or no
// server setting that can be used. The mail is not lost: it waits and is
// tried again later. Reason says why in words, never the transfer library's
// ("the mail server 127.0.0.1:25 does not answer"), and Until what becomes
// of the mail ("it will be sent when it does"); what() is the reason as a
// sentence. Only: the recipients still to try when the server asked to try
// again for some of them (empty: all). ServerDown: the server itself could
// not be reached, so other mails to it wait without a try of their own.
class EMailDeferred : public EMailError {
 public:
  EMailDeferred(const std::string& reason, std::string until, bool serverDown = false,
                std::vector<std::string> only = {});
  const std::string& Reason() const { return FReason; }
  const std::string& Until() const { return FUntil; }
  bool ServerDown() const { return FServerDown; }
  const std::vector<std::string>& Only() const { return FOnly; }

 private:
  std::string FReason;
  std::string FUntil;
  bool FServerDown = false;
  std::vector<std::string> FOnly;
};

// A send stopped by TSMTPClient::Cancel before the whole message was handed
// over (the server drops a message whose upload did not end).
class EMailCanceled : public EMailError {
 public:
  EMailCanceled() : EMailError("Operation has been canceled") {}
};

// The server had the whole mail but its answer did not come (within
// AnswerWait, or the wait for it was stopped): the mail may have been
// delivered. Never a reason to send the same mail again unasked.
class EMailUnanswered : public EMailError {
 public:
  using EMailError::EMailError;
};

// The envelope sender of a mail whose bounces must go nowhere (MAIL FROM:<>).
inline constexpr const char* SmtpNullReversePath = "<>";

// What one send did, when the mail went to at least one recipient.
struct TSmtpReport {
  std::vector<std::string> Refused;            // "address (reply)", in the order sent
  std::vector<std::string> RefusedAddresses;   // the same recipients, addresses only
  std::vector<std::string> Delivered;          // the recipients the server took
  // Of the refused, those the server asked to try again later (a 4xx reply).
  std::vector<std::string> DeferredAddresses;
  bool Secure = false;                         // the mail went over TLS
};

// A message handed to the server a piece at a time, so that a mail of any
// size takes the same memory. Read fills at most size bytes of buffer and
// gives how many, 0 at the end of the message; it raises EMailError when
// the message cannot go on (a file that cannot be read). Size is the
// message's length or an estimate of it, for the progress only.
class TMailSource {
 public:
  virtual ~TMailSource() = default;
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual uint64_t Size() const = 0;
};

// One SMTP connection per Send. Not shared between threads, except Cancel,
// which any thread may call.
class TSMTPClient {
 public:
  TSMTPClient() = default;

  // "host" or "host:port" (port 25 when none is given).
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& server) { FServer = server; }
  // Seconds to wait for the connection and for each server reply (at least 1).
  int Timeout() const { return FTimeout; }
  void SetTimeout(int seconds) { FTimeout = seconds; }
  // Seconds the answer to the whole mail is awaited, counted from its last
  // byte; never less than the time-out. Servers may check a mail at length
  // before they take it (ten minutes is the standard's advice), and one
  // whose answer did not come may have delivered it all the same.
  int AnswerWait() const { return FAnswerWait < FTimeout ? FTimeout : FAnswerWait; }
  void SetAnswerWait(int seconds) { FAnswerWait = seconds; }
  // Login (AUTH) when the server asks for one; an empty user logs in never.
  // With a login the connection must be TLS.
  const std::string& User() const { return FUser; }
  void SetLogin(const std::string& user, const std::string& password) {
    FUser = user;
    FPassword = password;
  }
  // A PEM file of certificate authorities to trust for the server's
  // certificate; empty: the system's own store.
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(const std::string& fileName) { FCAFile = fileName; }

  // Why the server setting cannot be used ("No SMTP server is set.", or that
  // it is not a host name); empty when it can.
  std::string ServerProblem() const;

  // Connects, sends the message (complete text with CR LF line ends) from the
  // envelope sender (a mail address, or SmtpNullReversePath) to the envelope
  // recipients, and disconnects, also after an error. When the mail went to
  // no one it raises EMailDeferred for a refusal that may pass (no server
  // set, no connection, a time-out, no secure connection, a connection
  // broken off before the server took the mail, a 4xx answer to the sender,
  // to every recipient or to the message) and EMailError for a lasting one
  // (a 5xx answer, an address or a file of the mail's own that cannot be
  // used); EMailUnanswered when the server had the whole mail and did not
  // answer (the mail may have been delivered). The transfer library's own
  // words go to the trace only. The error event hears the message first.
  TSmtpReport Send(const std::string& from, const std::vector<std::string>& recipients, const std::string& message);
  // The same with a message read as it is sent; an error of the message's
  // Read stops the send with that error.
  TSmtpReport Send(const std::string& from, const std::vector<std::string>& recipients, TMailSource& message);

  // Server replies ("S: ") and the commands sent ("C: "), one a line, and
  // notes of our own ("* ", such as the TLS connection made), of the last
  // Send, also a failed one. Login data shows as "C: (login data hidden)".
  const std::string& Transcript() const { return FTranscript; }

  // Errors of Send, with the message it raises (not a cancelled send).
  TEventList<const std::string&> OnError;
  // The upload of the message, on the thread running Send: the bytes handed
  // to the server so far and the message's size (never below the bytes
  // handed, for a message whose size was an estimate); first (0, size) once
  // the server is ready for the message, last (n, n) once the whole message
  // is handed over and the server's answer is awaited.
  TEventList<size_t, size_t> OnProgress;
  // The last byte of the message is about to go (on the thread running
  // Send, once per send): from then on the server may deliver the mail,
  // whatever becomes of this program. A listener that raises stops the
  // send before the server has the mail whole.
  TEventList<> OnWholeMail;
  // The server has had the whole mail for the time-out without answering,
  // on the thread running Send, once per send: the text says that the mail
  // may have been delivered and is to be checked before it is sent again.
  // The answer is still awaited, up to AnswerWait.
  TEventList<const std::string&> OnAnswerLate;

  // Asks the running Send (or the next one) to stop at its next step: it
  // disconnects and raises EMailCanceled. A message whose upload did not end
  // is dropped by the server. Once the whole message is handed over the
  // server holds it: Cancel then changes nothing, the answer is awaited and
  // Send ends as it says. The request is cleared when a transfer ends.
  void Cancel() { FCancel = true; }
  // Ends the wait for the answer to a whole mail at once (any thread): Send
  // raises EMailUnanswered. Before the whole mail is handed over it does
  // nothing. Cleared when a transfer ends.
  void StopWaiting() { FStopWaiting = true; }
  // A switch of the caller's (the mail queue's, any thread; null for none):
  // once it is on, a send stops as at Cancel, or, when the whole mail is
  // handed over, as at StopWaiting. It is never cleared here.
  void SetStopSwitch(const std::atomic<bool>* stop) { FStopSwitch = stop; }

 private:
  std::string FServer;
  int FTimeout = 120;
  int FAnswerWait = 600;
  std::string FUser;
  std::string FPassword;
  std::string FCAFile;
  std::string FTranscript;
  std::atomic<bool> FCancel = false;
  std::atomic<bool> FStopWaiting = false;
  const std::atomic<bool>* FStopSwitch = nullptr;
};

// Whether text is one plain mail address (local@domain, no blanks, no angle
// brackets, no control characters, no display name).
bool IsValidMailAddress(const std::string& text);
