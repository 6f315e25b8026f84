// The intake's mailbox reader: one POP3 session fetches every mail of the
// mailbox; a mail whose subject names an accepted database ("[KESTROLOG]")
// becomes a request file in the messages folder, every other mail is kept in
// the rejected folder and forwarded to the error recipients.
//
// Rules kept by every session:
//   - TLS whenever the server offers it (STLS), the certificate checked; a
//     failed check ends the session with an error, never plain text;
//   - a mail is deleted on the server only once its file is on disk: each
//     file is written under a temporary name (not "*.txt"), flushed, and then
//     renamed to its "Msg" name, so the request-file reader never sees half a
//     file; the deletes are committed by QUIT, whose answer is checked;
//   - a mail saved but not yet deleted (the session broke before QUIT) is
//     never saved twice: the unique ids (UIDL) of saved mails are kept in
//     the file ".mailbox-saved" of the messages folder until their delete is
//     committed, and such a mail is only deleted at the next session;
//   - a mail is decoded by GMime (transfer encodings, character sets, encoded
//     headers) before its text becomes a request file, written in UTF-8 with
//     no encoding header left for the request-file reader to apply again;
//   - a mail larger than MaxMailBytes is neither fetched nor forwarded: it
//     stays on the server, told by one history line "Rejected Mail: " and
//     one notice to the error recipients per reader;
//   - a mail GMime cannot parse is kept byte for byte in the rejected folder;
//     a mail that is not accepted is kept there byte for byte too;
//   - an unreachable server, a wrong password or a broken transfer gives one
//     history line "Error: " + message and one fatal notice per distinct
//     message; no mail is lost (what was not saved stays on the server).
//
// ReadMailbox blocks on the network: run it on a worker thread (see
// StartReadMailbox), never on the window's thread. It touches no widget.
#pragma once

#include "intake/Notices.h"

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
  // one is never fetched, stays on the server and is told once per reader
  // with a notice; a mail that grows past it while fetched ends the session
  // and is left on the server the same way.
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

// A fetched mail, decoded by GMime.
struct TFetchedMail {
  bool Parsed = false;   // false: GMime could not read it as a mail
  std::string Subject;   // decoded, UTF-8, folded lines joined, trimmed
  std::string From;      // decoded, UTF-8
  std::string Date;
  std::string Text;   // the body as text, UTF-8, LF line ends
};
TFetchedMail ParseFetchedMail(const std::string& raw);
// The request file made of a fetched request mail: a few decoded header
// lines (dropped by the request-file reader), a blank line, the body text.
std::string RequestFileText(const TFetchedMail& mail);

// Writes data to a new file "Msg" + hex digits + ".txt" in folder: first
// under a temporary name, flushed to disk, then renamed to a name no file has
// yet. Returns the full name. Raises std::runtime_error on failure (nothing
// is left behind).
std::string SaveMailFile(const std::string& folder, const std::string& data);

struct TMailboxResult {
  bool Ok = true;                   // false: the session ended with an error
  std::string Error;                // its message
  int Listed = 0;                   // mails in the mailbox at the start
  int Requests = 0;                 // saved as request files
  int NotAccepted = 0;              // saved in the rejected folder and forwarded
  int Deleted = 0;                  // deleted on the server (committed)
  std::vector<std::string> Files;   // files written, in order
};

class TMailboxReader {
 public:
  TMailboxReader(TPavletNotices& notices, TIntakeHooks hooks = {});
  TMailboxReader(const TMailboxReader&) = delete;
  TMailboxReader& operator=(const TMailboxReader&) = delete;

  // One mailbox session (see the unit comment). History: detail "Connecting
  // to " + user@server + "...", "Reading Messages...", "Disconnect";
  // "Unrecognized Message: " + subject per mail not accepted; "Error: " +
  // message on a failure. statRead counts every mail saved. Never raises.
  TMailboxResult ReadMailbox(const TMailboxSettings& settings);

  // From any thread: the session in progress stops at its next network
  // wait, with an error; mails already saved are deleted (not saved again)
  // at the next session.
  void Cancel();
  bool Running() const { return FRunning; }

  // The POP3 commands and replies of the last session (passwords left out).
  std::string Transcript() const;

 private:
  TPavletNotices& FNotices;
  TIntakeHooks FHooks;
  std::set<std::string> FTooLarge;   // account + unique id of mails left on the server, told
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FRunning{false};
  mutable std::mutex FLock;
  std::string FTranscript;
};

// Runs reader.ReadMailbox(settings) on a thread of its own; the window waits
// for the future without blocking (for instance with a timer or a
// QFutureWatcher-like poll). The reader must outlive the future.
std::future<TMailboxResult> StartReadMailbox(TMailboxReader& reader, TMailboxSettings settings);
