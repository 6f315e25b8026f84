// The outbox: the mails a save makes, written into the database in the
// save's own write transaction and kept there until the mail server has had
// each one whole. The save and its mails are one step: a save that is undone
// leaves no mail, a saved request never loses its mail, whatever becomes of
// the program that saved it.
//
// Each mail is one row of the table Outbox (KestroSchema): its fields and
// the bytes of its files in one blob, its subject and recipients as text,
// the program that holds it (ProcessIdentityText: host, process id and start
// time) and until when (a program of another host is known gone only when
// its hold has run out: HoldMinutes after it last took or kept the mail),
// and how far it went:
//
//   waiting   written by a save, given back at a program's end, or told to
//             wait: the server did not take it and it is tried again at its
//             next try (held by nobody, Mail_Held_Until_ then the time of
//             that try, Mail_Result_ the words of why it waits);
//   sending   being handed to the mail server;
//   handed    the server has had it whole; its answer is awaited;
//   sent / lost / unsure   done with: the text of what became of it stays a
//             while (PurgeDays), the mail itself is dropped; a mail given up
//             (lost) keeps its text until its saver's program told him
//             (MarkTold).
//
// A program's mail queue (MailQueue.h) claims each row before it sends it
// (a claim is one guarded update: two programs never both send one row),
// marks it handed right before the server has the last byte, and done once
// the server answered. A program killed at any moment leaves its rows held
// by a process that no longer runs: the next program that starts takes them
// (TakeLeft) and sends them; one the server may already have had whole is
// sent again and said to be so (TMailJob::MaybeSentBefore).
//
// TOutboxScope routes MailQueue().Enqueue into the outbox while a save
// writes its notifications inside its transaction.
#pragma once

#include "data/MailQueue.h"

#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

class TDatabase;

enum TOutboxState {
  oxWaiting = 0,
  oxSending = 1,
  oxHanded = 2,
  oxSent = 3,
  oxLost = 4,
  oxUnsure = 5,
};

// Whether the database has an outbox (made by the install and the upgrade).
bool HasOutbox(TDatabase& database);

// Writes the mail into the outbox, in the caller's open transaction, held
// by this program and waiting: its fields and the bytes of its files (read
// now: the files may go once this returns). Returns its id (the highest
// plus one; a row another writer took meanwhile moves it on). Raises when
// the mail or a file of it cannot be written or read.
int64_t WriteOutboxMail(TDatabase& database, const TMailJob& job);

// Moves the mails still to send from one database's outbox into another's
// (its table made there where missing), when the active database changes
// while no program runs: the mails done with stay where they are. Each
// mail is written into `to`, held by nobody, as it waited; the removal
// from `from` is committed last, so a mail is never lost. The number moved.
int MoveWaitingMails(TDatabase& from, TDatabase& to);

// One row as people read it.
struct TOutboxRow {
  int64_t ID = 0;
  int State = oxWaiting;
  int Handed = 0;   // times the server had it whole
  std::string Owner, Subject, To, Result;
  double Made = 0;        // local time, a day serial
  double HeldUntil = 0;   // UTC day serial; of a mail held by nobody, its next try
  bool Told = true;       // of a mail given up: its saver was told
};
// Every row of the outbox, oldest first.
std::vector<TOutboxRow> ReadOutbox(TDatabase& database);

// The outbox as one program's mail queue works it, on a connection of the
// queue's own. Each call is one short statement (or transaction); they
// raise the engine's errors.
class TOutbox {
 public:
  // How long a program of another host holds a mail without a sign of life.
  static constexpr int HoldMinutes = 30;
  // How long the words of a mail done with stay.
  static constexpr int PurgeDays = 7;

  explicit TOutbox(TDatabase& database);
  TDatabase& Database() const { return FDatabase; }

  // Marks this program's waiting row as being sent: false when it is not
  // this program's or not waiting (another program took it, or it is gone).
  bool ClaimForSending(int64_t id);
  // The server is about to have the last byte: from now on it may deliver
  // the mail whatever becomes of this program.
  void MarkHanded(int64_t id);
  // Done with: sent, lost or unsure, with the words of it; the mail's bytes
  // are dropped, unless keepMail (a mail given up whose saver is still to be
  // told: MarkTold drops them).
  void MarkDone(int64_t id, TOutboxState state, const std::string& result, bool keepMail = false);
  // Gives this program's row back, waiting and held by nobody, for the next
  // program (the end of a program that could not send it): due at once.
  void Release(int64_t id);
  // The server did not take this program's row (a refusal that may pass):
  // it waits, held by nobody, with the words of why, until its next try
  // (nextUtc, a UTC day serial), when any program takes it. undoHanded: it
  // was marked handed in this try, but the server refused it at its end,
  // so it never had it. narrowed: the mail as it is to be tried now (fewer
  // recipients), written over the stored one.
  void Defer(int64_t id, double nextUtc, const std::string& words, bool undoHanded,
             const TMailJob* narrowed = nullptr);
  // The mails given up whose saver was not yet told, oldest first, at most
  // max: the job's fields (no files), OutboxID set, and the words of why.
  std::vector<std::pair<TMailJob, std::string>> ReadUntold(int max);
  // Marks a given-up mail told and drops its bytes; false when another
  // program told it first (or it is gone).
  bool MarkTold(int64_t id);
  // The rows to send that no running program holds: held by nobody, by a
  // process of this host that no longer runs, by another host's program
  // whose hold ran out, or by this program without being in held (the ids
  // this program's queue has in hand). Each is made this program's and
  // waiting, its job read (files written into a fresh private folder, the
  // job's OwnedFolder) with OutboxID, LeftBefore and MaybeSentBefore set;
  // at most max, oldest first. A mail told to wait is taken once its next
  // try is due, or with all (a program's start) at once. A row that cannot
  // be read is marked lost with the reason.
  std::vector<TMailJob> TakeLeft(const std::set<int64_t>& held, int max, bool all = false);
  // Renews the hold of this program's rows that are not done.
  void KeepHeld();
  // Removes the rows done with more than PurgeDays ago.
  void Purge();

 private:
  TDatabase& FDatabase;
};

// While it lives on a thread, MailQueue().Enqueue on that thread writes each
// mail into the database's outbox (WriteOutboxMail, in the transaction the
// caller holds open) instead of holding it in memory. Commit the scope once
// the transaction committed: its mails go to the queue (told queued) and are
// sent from there. A scope ended without Commit hands over nothing (the
// transaction went back, and its rows with it). A mail that could not be
// written leaves its error here (Failed, Error): the caller undoes its save.
// Scopes do not nest: Current() is the outermost.
class TOutboxScope {
 public:
  explicit TOutboxScope(TDatabase& database);
  ~TOutboxScope();
  TOutboxScope(const TOutboxScope&) = delete;
  TOutboxScope& operator=(const TOutboxScope&) = delete;

  // The scope of this thread, or null.
  static TOutboxScope* Current();
  // Whether this scope is the thread's (a scope made inside another one
  // is not, and does nothing).
  bool Active() const { return FActive; }
  TDatabase& Database() const { return FDatabase; }

  // Writes the mail (called by the queue's Enqueue); raises what
  // WriteOutboxMail raises and keeps it as Error.
  void Write(TMailJob job);
  // The transaction committed: the mails go to the queue.
  void Commit(TMailQueue& queue);
  void Commit() { Commit(MailQueue()); }
  int Count() const { return int(FJobs.size()); }
  bool Failed() const { return !FError.empty(); }
  const std::string& Error() const { return FError; }

 private:
  TDatabase& FDatabase;
  bool FActive = false;
  std::vector<TMailJob> FJobs;
  std::string FError;
};
