// The intake's notices by SMTP: a new record was stored, a request file was
// not recognised, a mail was not accepted (forwarded), or a processing error
// occurred ("Pavlet - FATAL ERROR!", once per distinct error text).
//
// Every notice:
//   - goes out with the null reverse-path (MAIL FROM:<>), so bounces never
//     loop back into the intake; its From header is "Pavlet" at an address
//     of the local host;
//   - uses TLS whenever the SMTP server offers STARTTLS, with the server's
//     certificate checked (a failed check is a send error, never a silent
//     fallback to plain text);
//   - reaches every recipient the server takes: refused recipients are
//     reported in one "Send Mail Error: " history line;
//   - never has CR or LF in a header; header texts are encoded.
// A mail that is not accepted is forwarded with its subject kept and the
// original attached as message/rfc822; it is never re-sent under its own From.
//
// The routines block on the network: run them on a worker thread, never on
// the window's thread. They touch no widget; what they report goes through
// the hooks, called on the thread that runs them. One TPavletNotices may be
// used from several threads; a second send while one runs does nothing, as
// the sending flag of the window did.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TPavletSettings;

// What the mailbox reader and the notices tell the program: history lines
// (detail lines only show with detailed history), statistics (statRead,
// statStored, statUnrecognized of PavletSettings.h), the progress of a long
// run (done of total; a total of 0 ends it) and the named steps of keeping a
// mail and filing a request (Step* of Mailbox.h and ScanCycle.h). Empty hooks
// do nothing.
struct TIntakeHooks {
  std::function<void(const std::string& text, bool detail)> AddHistory;
  std::function<void(const std::string& name, int amount)> AddStatistic;
  std::function<void(const std::string& what, int done, int total)> Progress;
  std::function<void(const char* step)> Step;

  void History(const std::string& text, bool detail = false) const {
    if (AddHistory) AddHistory(text, detail);
  }
  void Statistic(const std::string& name, int amount) const {
    if (AddStatistic) AddStatistic(name, amount);
  }
  void Progressed(const std::string& what, int done, int total) const {
    if (Progress) Progress(what, done, total);
  }
  void Stepped(const char* step) const {
    if (Step) Step(step);
  }
};

// Subjects and texts of the notices.
inline constexpr const char* NoticeAddedPrefix = "Pavlet: ";
inline constexpr const char* NoticeUnrecognizedSubject = "Pavlet- Unrecognized message!";
inline constexpr const char* NoticeFatalSubject = "Pavlet - FATAL ERROR!";
inline constexpr const char* NoticeFatalText = "A fatal error was encountered trying to process a Pavlet message:\r\r";
inline constexpr const char* NoticeSenderName = "Pavlet";

// The mail settings of the notices.
struct TNoticeSettings {
  std::string SMTPServer;   // "host" or "host:port" (25 when none is given)
  std::string GoodRecips;   // new-record notices
  std::string BadRecips;    // every other notice
  int Timeout = 120;        // seconds, connection and each server reply
  // Certificate authorities to trust besides the system's (a PEM file);
  // empty: the system's store only.
  std::string CAFile;
  // Host part of the From address; empty: this host's name (or "localhost"
  // when the name is not a valid mail domain).
  std::string LocalHost;
};
TNoticeSettings NoticeSettingsOf(const TPavletSettings& settings);

// The From address of the notices: "pavlet@" + the local host.
std::string NoticeSenderAddress(const std::string& localHost = {});

// A built notice: the message text (CR LF line ends) and its recipients.
struct TNoticeMail {
  std::vector<std::string> Recipients;     // valid addresses, repeats left out
  std::vector<std::string> NotAddresses;   // items that are not mail addresses
  std::string Message;
};
// A plain-text notice. Raises std::runtime_error when nothing can be built.
TNoticeMail BuildNotice(const std::string& recipients, const std::string& subject, const std::string& body,
                        const std::string& localHost = {});
// The forward of a mail that was not accepted: a short text part (why, or
// that its subject names no accepted database) and the fetched mail, byte for
// byte, as a message/rfc822 part (application/octet-stream "message.eml"
// when its bytes are not a mail GMime can read).
TNoticeMail BuildForward(const std::string& recipients, const std::string& subject, const std::string& rawMail,
                         const std::string& localHost = {}, const std::string& why = {});

class TPavletNotices {
 public:
  explicit TPavletNotices(TIntakeHooks hooks = {});
  TPavletNotices(const TPavletNotices&) = delete;
  TPavletNotices& operator=(const TPavletNotices&) = delete;

  void SetSettings(const TNoticeSettings& settings);
  TNoticeSettings Settings() const;
  void SetHooks(TIntakeHooks hooks);

  // Sends one plain notice to the recipient list text. An empty list, or a
  // send already running, does nothing and writes no history. History:
  // detail "Mail sent to: " + list; on a failure, or when some recipients
  // were refused (the others still got it), "Send Mail Error: " + message +
  // ", Send to: " + list. True when at least one recipient got it.
  bool SendNotice(const std::string& recipients, const std::string& subject, const std::string& body);

  // "Pavlet: " + the Added text (at most 255 characters) with the request
  // lines from the section line on, to GoodRecips.
  bool SendAddedNotice(const std::string& addedText, const std::string& requestLines);
  // "Pavlet- Unrecognized message!" with the lines of the file, to BadRecips.
  bool SendUnrecognizedNotice(const std::string& fileText);
  // The forward of a mail that was not accepted, to BadRecips; why: the
  // text above the mail (empty: its subject names no accepted database).
  bool ForwardRejectedMail(const std::string& subject, const std::string& rawMail, const std::string& why = {});
  // "Pavlet- Unrecognized message!" with why and the whole kept mail
  // attached, to BadRecips: a request mail that holds no request.
  bool SendUnrecognizedMail(const std::string& rawMail, const std::string& why);

  // Counts a request that was not recognised (statUnrecognized) and writes
  // the history line: text, and a blank and the subject when one is given.
  void ReportUnrecognized(const std::string& text, const std::string& subject = {});

  // Makes the text the current error; mails "Pavlet - FATAL ERROR!" to
  // BadRecips only when it differs from the last error mailed. True when
  // a notice went out.
  bool SendFatalNotice(const std::string& errorText);
  // The current error text (cleared at the start of every cycle).
  std::string CurrentError() const;
  void ClearCurrentError();
  // After a stored record: the current and the last mailed error are
  // forgotten, so the same error is mailed again when it comes back.
  void ClearErrorTexts();

  // The SMTP conversation of the last send (commands and replies, for tests
  // and the trace; no message text, no secret).
  std::string Transcript() const;

 private:
  // Sends a built mail; fills refused with "address (reply)" entries.
  void Deliver(const TNoticeMail& mail, std::vector<std::string>& refused);
  bool SendBuilt(const std::string& recipients, const TNoticeMail& mail);

  mutable std::mutex FLock;   // settings, error texts, transcript
  TNoticeSettings FSettings;
  TIntakeHooks FHooks;
  std::string FCurrentError;
  std::string FLastNotifiedError;
  std::string FTranscript;
  std::atomic<bool> FSending{false};
};
