// The intake's notices: a new record was stored, a request file was not
// recognised, a mail was not accepted (forwarded), or a processing error
// occurred ("Pavlet - FATAL ERROR!", once per distinct error text).
//
// Every notice is built here and handed to the program's mail queue
// (MailQueue.h), which sends it on its worker thread:
//   - with the null reverse-path (MAIL FROM:<>), so bounces never loop back
//     into the intake; its From header is "Pavlet" at an address of the
//     local host;
//   - on the disk from the moment it is queued: where the intake's database
//     has an outbox, a row of it written in a transaction (the new-record
//     notice in the request's own transaction, when the caller holds a
//     TOutboxScope), else a mail of the user's keep folder; a notice queued
//     is never lost whatever becomes of the program, and sent once (as any
//     mail of the queue, one the server had whole just before a kill may go
//     again, said so);
//   - a server that does not take it this time (down, silent, busy, no
//     server set) makes it wait: it is tried again after growing waits, each
//     try reading the server, its time-out and the waits afresh from the
//     intake's settings file ([Settings] SMTPServer, SMTPTimout,
//     RetrySeconds, RetryHours), so a corrected server is used for the
//     notices already waiting;
//   - TLS whenever the SMTP server offers STARTTLS, with the server's
//     certificate checked (a failed check is no fallback to plain text);
//   - never has CR or LF in a header; header texts are encoded.
// What becomes of each notice is told in the history as the queue tells it
// (on its worker thread, through the hooks): "Mail sent to: " (a detail
// line), "Mail to ... waits: ..." (when it starts to wait and whenever the
// reason changes) and "Send Mail Error: ..., Send to: ..." (refused for
// good, given up, or refused for some recipients: a refused recipient does
// not keep the notice from the others).
// A mail that is not accepted is forwarded with its subject kept and the
// original attached as message/rfc822; it is never re-sent under its own From.
//
// The routines touch no widget; the hooks may be called on the queue's
// worker thread. The outbox database is used on the thread that queues a
// notice: set it only where that thread is the database's (the scan cycle's).
#pragma once

#include "data/MailQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TDatabase;
struct TPavletSettings;

// What the mailbox reader and the notices tell the program: history lines
// (detail lines only show with detailed history; the notices' own may come
// from the mail queue's worker thread), statistics (statRead,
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
// The file of the messages folder that keeps the last error text mailed.
inline constexpr const char* FatalNoticeFileTitle = ".fatal-notice";
// The trace category of the notices, by which the history knows them among
// the queue's mails.
inline constexpr const char* NoticeTraceCategory = "Pavlet";

// The mail settings of the notices.
struct TNoticeSettings {
  // "host" or "host:port" (25 when none is given), and the seconds of the
  // connection and of each server reply: what a try uses when the settings
  // file cannot be read.
  std::string SMTPServer;
  std::string GoodRecips;   // new-record notices
  std::string BadRecips;    // every other notice
  int Timeout = 120;
  // The settings file and section each try reads the server, its time-out
  // and the waits from afresh (Pavlet.ini, [Settings]); empty: none, the
  // values above stand.
  std::string SettingsFile;
  std::string SettingsSection;
  // Where the last error text mailed is kept, so that a new start does not
  // mail it again (a file of the messages folder); empty: in memory only.
  std::string ErrorFile;
  // Certificate authorities to trust besides the system's (a PEM file);
  // empty: the system's store only.
  std::string CAFile;
  // Host part of the From address; empty: this host's name (or "localhost"
  // when the name is not a valid mail domain).
  std::string LocalHost;
};
// The notices' settings of the intake's settings: its file and [Settings],
// the error file in the messages folder.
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

// The mail job of a built notice: its message, the null reverse-path, the
// valid recipients, the subject, sender "Pavlet", trace category "Pavlet"
// and the settings each try reads.
TMailJob NoticeJob(const TNoticeMail& mail, const std::string& subject, const TNoticeSettings& settings);

// What the history says of a notice's state as the queue tells it (text:
// the state's text, MailStateText); detail: a line shown with detailed
// history only. False: nothing to say (queued, on its way).
bool NoticeHistoryLine(const TMailJob& job, TMailState state, const std::string& text, std::string& line, bool& detail);

class TPavletNotices {
 public:
  // The notices go to the queue given (the program's by default); the
  // history of their states comes from it while this object lives.
  explicit TPavletNotices(TIntakeHooks hooks = {}, TMailQueue& queue = MailQueue());
  ~TPavletNotices();
  TPavletNotices(const TPavletNotices&) = delete;
  TPavletNotices& operator=(const TPavletNotices&) = delete;

  void SetSettings(const TNoticeSettings& settings);
  TNoticeSettings Settings() const;
  void SetHooks(TIntakeHooks hooks);
  TMailQueue& Queue() const { return FQueue; }
  // The database whose outbox keeps the notices until the server has them
  // (used only when it has one, on the thread that queues); null: none,
  // the notices go to the keep folder.
  void SetOutboxDatabase(TDatabase* database);

  // Queues one plain notice to the recipient list text. An empty list does
  // nothing and writes no history. Items that are not mail addresses are
  // told at once ("Send Mail Error: not sent to ... (not a mail address),
  // Send to: " + list); a list without any address, or a notice that cannot
  // be built, is "Send Mail Error: " + why + ", Send to: " + list and is not
  // queued. Inside a TOutboxScope of the caller the notice is written into
  // that scope's transaction (an error raises there: the caller undoes its
  // transaction); otherwise into the outbox database in a transaction of
  // its own, or, without one (or when it cannot be written), into the keep
  // folder. True when the notice was queued; what becomes of it is told by
  // the queue's states.
  bool SendNotice(const std::string& recipients, const std::string& subject, const std::string& body);

  // "Pavlet: " + the Added text (at most 255 characters) with the request
  // lines from the section line on, to GoodRecips. True when queued.
  bool SendAddedNotice(const std::string& addedText, const std::string& requestLines);
  // "Pavlet- Unrecognized message!" with the lines of the file, to
  // BadRecips. True when queued.
  bool SendUnrecognizedNotice(const std::string& fileText);
  // The forward of a mail that was not accepted, to BadRecips; why: the
  // text above the mail (empty: its subject names no accepted database).
  // True when queued.
  bool ForwardRejectedMail(const std::string& subject, const std::string& rawMail, const std::string& why = {});
  // "Pavlet- Unrecognized message!" with why and the whole kept mail
  // attached, to BadRecips: a request mail that holds no request. True when
  // queued.
  bool SendUnrecognizedMail(const std::string& rawMail, const std::string& why);

  // Counts a request that was not recognised (statUnrecognized) and writes
  // the history line: text, and a blank and the subject when one is given.
  void ReportUnrecognized(const std::string& text, const std::string& subject = {});

  // Makes the text the current error; queues "Pavlet - FATAL ERROR!" to
  // BadRecips only when it differs from the last error mailed, which is
  // kept in the error file (so a new start does not mail it again). True
  // when a notice was queued.
  bool SendFatalNotice(const std::string& errorText);
  // The current error text (cleared at the start of every cycle).
  std::string CurrentError() const;
  void ClearCurrentError();
  // After a stored record: the current and the last mailed error are
  // forgotten (the error file too), so the same error is mailed again when
  // it comes back.
  void ClearErrorTexts();

 private:
  // The hooks, shared with the queue's listener, which may outlive this
  // object for the moment of a call in flight.
  struct TTold {
    std::mutex Lock;
    TIntakeHooks Hooks;
    // The reason each waiting notice was last told to wait with.
    std::map<std::string, std::string> Waits;
  };
  TIntakeHooks Hooks() const;
  void History(const std::string& text, bool detail = false) const;
  // Queues a built notice; false (told) when it has no recipient.
  bool QueueBuilt(const std::string& recipients, const TNoticeMail& mail, const std::string& subject);
  std::string LastNotifiedError(const TNoticeSettings& settings) const;
  void KeepNotifiedError(const TNoticeSettings& settings, const std::string& text);

  TMailQueue& FQueue;
  std::shared_ptr<TTold> FTold;
  int FListener = 0;
  mutable std::mutex FLock;   // settings, error texts
  TNoticeSettings FSettings;
  TDatabase* FOutboxDatabase = nullptr;
  std::string FCurrentError;
  std::string FLastNotifiedError;
};
