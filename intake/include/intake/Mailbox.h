// The intake's mailbox reader: one POP3 session fetches every mail of the
// mailbox; a mail whose subject names an accepted database ("[KESTROLOG]")
// is kept in the messages folder as a request mail ("Msg*.eml"), every other
// mail is kept in the rejected folder ("Msg*.txt") and forwarded to the error
// recipients.
//
// Rules kept by every session:
//   - TLS whenever the server offers it (STLS), the certificate checked; a
//     failed check ends the session with an error, never plain text;
//   - every mail is kept whole, byte for byte as the server handed it over
//     (its transfer form: headers and encoded body), before it is deleted on
//     the server; what is read from it (the request, its attachments) is read
//     from that kept copy, which ends as the stored request "Req*.txt" or in
//     the rejected folder;
//   - a mail is kept once, whatever moment the program stops: its bytes go to
//     a hidden temporary file, then the journal ".mailbox-saved" of the
//     messages folder records the mail's unique id (UIDL) with that file (one
//     appended, flushed line), and only then the file takes its "Msg" name.
//     A start finishes what a stopped session left: a recorded file takes its
//     name, an unrecorded one is removed (its mail is still on the server), a
//     forward not yet sent is sent. A recorded mail is never fetched again,
//     only deleted; the deletes are committed by QUIT, whose answer is
//     checked, and the journal forgets a mail once its delete is committed;
//   - a mail larger than MaxMailBytes is neither fetched nor forwarded: it
//     stays on the server, told by one history line "Rejected Mail: " and
//     one notice to the error recipients, once per mail across starts (the
//     list ".mailbox-large" of the messages folder keeps the mails told,
//     written whole and flushed; a mail gone from the server is dropped);
//   - a mail whose subject is bracketed while [Databases] names no database
//     is told once per session: "no accepted database is set in [Databases]";
//   - an unreachable server, a wrong password or a broken transfer gives one
//     history line "Error: " + message and one fatal notice per distinct
//     message (across starts, see TPavletNotices::SendFatalNotice); no mail
//     is lost (what was not kept stays on the server).
//
// ReadMailbox blocks on the network: run it on a worker thread (see
// StartReadMailbox), never on the window's thread. It touches no widget.
#pragma once

#include "intake/Notices.h"
#include "intake/RequestFiles.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct TPavletSettings;

struct TMailboxSettings {
  std::string Server;   // "host" or "host:port" (110 when none is given)
  std::string User;
  std::string Password;   // in clear, in memory only
  std::string MessagesFolder;
  std::string RejectedFolder;
  std::vector<std::string> Databases;   // accepted database names
  int Timeout = 120;                    // seconds, connection and each server reply
  // The largest mail fetched (bytes, as the server lists its size): a larger
  // one is never fetched, stays on the server and is told with a notice
  // (once per mail, across starts); a mail that grows past it
  // while fetched ends the session and is left on the server the same way.
  int64_t MaxMailBytes = int64_t(25) * 1024 * 1024;
  // Certificate authorities to trust besides the system's (a PEM file);
  // empty: the system's store only.
  std::string CAFile;
};
TMailboxSettings MailboxSettingsOf(const TPavletSettings& settings);

// Index of the accepted database a subject names: the subject (trimmed) is
// "[" + name + "]", compared without regard to case; -1 otherwise (text after
// the bracket, no brackets, an empty subject).
int DatabaseIndexOfSubject(const std::string& subject, const std::vector<std::string>& databases);

// The extension of a request mail kept in the messages folder ("Msg*.eml"):
// the request-file reader decodes such a file as a mail (ReadMailRequest).
inline constexpr const char* MailFileExtension = "eml";

// One part of a mail besides its body text, decoded.
struct TMailPart {
  std::string FileName;      // as the mail names it, else "attachment-<n>.<subtype>"
  std::string ContentType;   // "type/subtype", lower case
  std::string Bytes;         // the transfer encoding undone
};

// A fetched mail, decoded by GMime.
struct TFetchedMail {
  bool Parsed = false;   // false: GMime could not read it as a mail
  std::string Subject;   // decoded, UTF-8, folded lines joined, trimmed
  std::string From;      // decoded, UTF-8
  std::string Date;
  // The body as text, UTF-8, LF line ends: the first inline text/plain part
  // (further inline text/plain parts follow it after an empty line), else
  // the first inline HTML part made text.
  std::string Text;
  // Every other part (attachments, pictures, a mail attached), in order;
  // an HTML alternative of a plain body is no part of its own.
  std::vector<TMailPart> Parts;
  // What could not be read, in words (a damaged structure, a damaged
  // base64 part: such a part is not among Parts).
  std::vector<std::string> Unread;
};
TFetchedMail ParseFetchedMail(const std::string& raw);

// The request a kept mail holds.
struct TMailRequest {
  TFetchedMail Mail;
  // The request: from the body text; else from the first attached file that
  // holds a request section (read as a request file: UTF-8, Latin-1 or UTF-16
  // with its byte-order mark); else from the mail's bytes as a request file
  // (mail headers above the section dropped, quoted-printable values as
  // request files have them). Incomplete when none holds a request.
  TRequestFile Request;
  // Where the request was read: empty for the body text, else the attached
  // file's name, or "the mail's own text".
  std::string Source;
  // The parts to attach to the request: every part but an attached request file.
  std::vector<TMailPart> Attachments;
};
TMailRequest ReadMailRequest(const std::string& raw, const std::vector<std::string>& databases);

// Writes data to a new file "Msg" + hex digits + "." + extension in folder:
// first under a hidden temporary name, flushed to disk, then renamed to a
// name no file has yet. Returns the full name. Raises std::runtime_error on
// failure (nothing is left behind).
std::string SaveMailFile(const std::string& folder, const std::string& data, const std::string& extension = "txt");

// Named steps of reading the mailbox and filing requests, told to the
// Step hook (a test stops the program at one of them).
inline constexpr const char* StepMailFetched = "mail fetched";       // read from the server, nothing kept
inline constexpr const char* StepMailWritten = "mail written";       // in its temporary file, not recorded
inline constexpr const char* StepMailRecorded = "mail recorded";     // recorded in the journal, not named
inline constexpr const char* StepMailKept = "mail kept";             // under its "Msg" name
inline constexpr const char* StepMailForwarded = "mail forwarded";   // a mail not accepted, forwarded
inline constexpr const char* StepMailDeleted = "mail deleted";       // DELE answered, not committed
inline constexpr const char* StepMailboxQuit = "mailbox quit";       // QUIT answered: deletes committed

struct TMailboxResult {
  bool Ok = true;                   // false: the session ended with an error
  std::string Error;                // its message
  int Listed = 0;                   // mails in the mailbox at the start
  int Requests = 0;                 // kept as request mails in the messages folder
  int NotAccepted = 0;              // kept in the rejected folder and forwarded
  int Deleted = 0;                  // deleted on the server (committed)
  std::vector<std::string> Files;   // files written, in order
};

class TMailboxReader {
 public:
  TMailboxReader(TPavletNotices& notices, TIntakeHooks hooks = {});
  TMailboxReader(const TMailboxReader&) = delete;
  TMailboxReader& operator=(const TMailboxReader&) = delete;

  // One mailbox session (see the unit comment), after FinishKeptMails.
  // History: detail "Connecting to " + user@server + "...", "Reading
  // Messages...", "Disconnect"; "Unrecognized Message: " + subject per mail
  // not accepted; "Error: " + message on a failure. statRead counts every
  // mail kept; the Progress hook gets the mails read of those listed.
  // Never raises.
  TMailboxResult ReadMailbox(const TMailboxSettings& settings);

  // Finishes what a stopped session left in the folders (see the unit
  // comment): the folders made, recorded files named, unrecorded temporary
  // files removed, forwards due sent. Returns the files named. Never raises
  // (a failure is a history line "Error: ").
  std::vector<std::string> FinishKeptMails(const TMailboxSettings& settings);

  // From any thread: the session in progress stops at its next network
  // wait, with an error; mails already kept are deleted (not kept again)
  // at the next session. It holds for every later session until ResetCancel.
  void Cancel();
  void ResetCancel();
  bool Running() const { return FRunning; }

  // The POP3 commands and replies of the last session (passwords left out).
  std::string Transcript() const;

 private:
  TPavletNotices& FNotices;
  TIntakeHooks FHooks;
  // Raises when the journal cannot be read or written.
  std::vector<std::string> FinishKept(const TMailboxSettings& settings);

  // Account + unique id of mails left on the server, told (the list of the
  // messages folder holds them across starts).
  std::set<std::string> FTooLarge;
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FRunning{false};
  mutable std::mutex FLock;
  std::string FTranscript;
};

// Runs reader.ReadMailbox(settings) on a thread of its own; the window waits
// for the future without blocking (for instance with a timer or a
// QFutureWatcher-like poll). The reader must outlive the future.
std::future<TMailboxResult> StartReadMailbox(TMailboxReader& reader, TMailboxSettings settings);
