// The intake's scan cycle: the mailbox (when enabled), then every request
// file of the messages folder, each inserted as a work request and moved to
// the stored or the rejected folder, with its notice.
//
// Claiming: a file is taken by an atomic rename into the working folder
// (<install>/Pavlet/Working) under "<token>~<name>", where the token is this
// cycle object's own; only then is it read and inserted. Two intakes on one
// folder therefore never insert a file twice: the rename succeeds for one.
// A name too long for the working folder is shortened there (its start, a
// digest of the whole and its extension). A file that cannot be claimed at
// all (no rights, another file system) is set aside into the rejected folder
// with a notice, and the run goes on; symbolic links are never followed:
// a link is rejected as a note of where it pointed (the link itself goes, so
// nothing in the rejected folder points outside).
// Each cycle object holds an exclusive lock on "<token>.lock" in the working
// folder while it lives; a lock file nobody holds (its intake was killed) is
// removed by the next run. Each insert stores the file's claim in the claim
// table of its database in the same transaction. A claimed file whose
// token's lock is free was left by an intake that stopped half-way: it is
// taken over, and the database tells what became of it: with its claim
// stored, the request exists and the file is filed in the stored folder as
// that request's file; without, it is inserted now, once. A request of the
// main database has its new-record notice written into the outbox in its
// own transaction, so a stop leaves the notice once (the queue of the next
// program sends it); a request of another database gets its notice after
// the commit, and one a stop kept back when its file is filed. A file of our own that a
// database error left claimed goes back to the messages folder (its insert
// was rolled back); one whose insert was committed is moved to the stored
// folder at the next cycle. A claim is forgotten once its file is filed.
//
// A request mail kept by the mailbox reader ("*.eml") is read as a mail
// (ReadMailRequest): the request from its text, else from an attached request
// file; its other parts are attached to the work request; the parts it could
// not read are told in the history. The mail is filed whole, byte for byte:
// as "Req<id>.txt" in the stored folder, or in the rejected folder with a
// notice that carries it.
//
// A file changed in the last SettleSeconds waits a cycle (the mailbox's own
// files excepted: they are written whole and renamed).
// A file whose own values are refused is rejected with a notice and the run
// goes on; a database or folder error stops the run with "Exception: " in the
// history and one fatal notice per distinct error (across starts), the file
// left in place.
// A table held for one program alone (the utility repairing or compacting
// the database) stops the run too, the file left in place, with a plain
// history line (CycleHeldLine) and no notice: the next cycle goes on.
//
// The cycle blocks on the database and the network: the window runs it on a
// worker thread and gets its history through the hooks (on that thread).
#pragma once

#include "intake/Mailbox.h"
#include "intake/Notices.h"
#include "intake/PavletSettings.h"
#include "intake/RequestFiles.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class TDatabase;

// Named steps of filing a request file, told to the Step hook (beside the
// mailbox's Step* of Mailbox.h).
inline constexpr const char* StepRequestClaimed = "request claimed";     // in the working folder, not read
inline constexpr const char* StepRequestInserted = "request inserted";   // committed, the file not filed
inline constexpr const char* StepRequestFiled = "request filed";         // in the stored folder

// The history line of a cycle put off because a table is held for one
// program alone (the utility's repair or compaction).
inline constexpr const char* CycleHeldLine = "the database is being repaired or compacted; the files wait";

// The minutes of the read timer: every tick is one minute; a cycle is due
// when the tick count is a multiple of the interval (below 1 counts as 1).
class TScanSchedule {
 public:
  // Adds one minute; true when a cycle is due now.
  bool Tick(int scanInterval) {
    ++FTicks;
    return FTicks % (scanInterval < 1 ? 1 : scanInterval) == 0;
  }
  int Ticks() const { return FTicks; }

 private:
  int FTicks = 0;
};

// Forgets the claims of intakes that are gone: a claim whose intake's lock
// in the working folder is free, and whose file no longer waits there under
// any intake's name, names a request that was stored and a file that was
// filed (or whose stop was taken over already), and nothing asks for it
// again. The claims of ownToken and of living intakes stay. The scan cycle
// runs it after taking over leftovers, the utility's compaction before it
// compacts. Returns how many were forgotten; engine errors pass on.
int ClearStaleClaims(TDatabase& database, const std::string& workingFolder, const std::string& ownToken = {});

class TScanCycle {
 public:
  // mainDatabase: the database of KESTROLOG requests, whose outbox keeps
  // the notices; installDir: the installation directory (settings file,
  // folders). Hooks get the history lines and the statistics (the
  // statistics are also counted here); the history of the notices comes
  // from the mail queue's worker. mail: the queue the notices go to.
  TScanCycle(TDatabase& mainDatabase, const std::string& installDir, TIntakeHooks hooks = {},
             TMailQueue& mail = MailQueue());
  ~TScanCycle();
  TScanCycle(const TScanCycle&) = delete;
  TScanCycle& operator=(const TScanCycle&) = delete;

  // One cycle (CheckForMessages): reloads the settings, reads the mailbox
  // when ReadMail is on, processes the request files, closes the tables.
  // False (nothing done) when a cycle is already running.
  bool CheckForMessages();
  bool Busy() const { return FBusy; }

  // The request files alone (one run); raises on a database or folder error
  // after putting the file back. Used by CheckForMessages.
  void ProcessRequestFiles();

  // Seconds a file must stay unchanged before it is taken.
  int SettleSeconds = 5;

  // The session counters. The totals of [Statistics] are written once at the
  // end of every cycle (one settings-file write, not one per file).
  TPavletCounters Counters() const;
  // Writes the totals counted since the last write.
  void FlushStatistics();
  // The settings as the last cycle read them.
  TPavletSettings Settings() const;
  TPavletSettingsFile& SettingsFile() { return *FSettingsFile; }
  TPavletNotices& Notices() { return *FNotices; }
  TMailboxReader& Mailbox() { return *FMailbox; }
  TRequestInserter& Inserter() { return *FInserter; }
  const std::string& Token() const { return FToken; }
  // From any thread: stops the cycle in progress, the mailbox session at its
  // next network wait and the request files before the next file (the rest
  // wait for the next cycle). The next cycle runs as ever.
  void Cancel() {
    FCancel = true;
    FMailbox->Cancel();
  }

 private:
  enum class TClaimState { RolledBack, Committed };
  struct TClaim {
    std::string Name;   // the file's name in the messages folder
    TClaimState State = TClaimState::RolledBack;
    int64_t ID = 0;
    std::string Section;    // the request's section, once committed
    std::string Key;        // the claim stored with the request
    std::string Previous;   // a stopped intake's claimed file this one was taken over from
  };

  void History(const std::string& text, bool detail = false) const { FHooks.History(text, detail); }
  void AddStatistic(const std::string& name, int amount);
  void EnsureFolders();
  void TakeLock();
  // Removes the lock files of intakes that ended without removing them.
  void RemoveEndedLocks();
  void RecoverClaimedFiles();
  void RecoverLeftover(const std::string& path, const std::string& name);
  // previousKey: the claim of the stopped intake the file was taken over
  // from; when the database holds it, the request was stored already.
  void ProcessClaimedFile(const std::string& claimed, const std::string& name, const std::string& previousKey = {});
  void ForgetClaim(const TClaim& claim);
  // The claims of the files filed in the run (ForgetClaimLater), at its end.
  void ForgetFiledClaims();
  void Reject(const std::string& claimed, const std::string& name, const std::string& reason, const std::string& text);
  void PutBack(const std::string& claimed, const std::string& name);
  // A file that cannot be claimed: moved to the rejected folder with a
  // notice, or, when it cannot be moved either, left with one notice.
  void SetAside(const std::string& path, const std::string& name, const std::string& why);

  TIntakeHooks FHooks;
  std::string FInstallDir;
  std::unique_ptr<TPavletSettingsFile> FSettingsFile;
  std::unique_ptr<TPavletNotices> FNotices;
  std::unique_ptr<TMailboxReader> FMailbox;
  std::unique_ptr<TRequestInserter> FInserter;
  mutable std::mutex FLock;   // settings and counters
  TPavletSettings FSettings;
  TPavletCounters FCounters;
  TPavletCounters FPendingTotals;   // not yet in [Statistics]
  std::atomic<bool> FBusy{false};
  std::atomic<bool> FCancel{false};
  std::string FToken;
  std::string FLockFile;
  int FLockHandle = -1;
  std::vector<std::string> FFreshFiles;    // written by this cycle's mailbox session
  std::map<std::string, TClaim> FClaims;   // our claimed files by path
  std::set<std::string> FSetAside;         // files left in place, already told
};
