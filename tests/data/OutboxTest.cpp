// The outbox: mails stored with the save that makes them, claimed by one
// program's queue at a time, and sent once by the next program when the one
// that held them was killed.
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailQueue.h"
#include "data/Outbox.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"

#include "../SqliteOdbc.h"
#include "InstalledDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TMailJob Job(const std::string& subject) {
  TMailJob job;
  job.SenderName = "ADMIN";
  job.DefaultSender = "kestro@example.org";
  job.To = "a@example.org";
  job.Subject = subject;
  job.TraceCategory = "Notify";
  return job;
}

// A save's mails: written in a transaction of the database and handed to
// the queue when it committed.
void SaveMails(TDatabase& database, TMailQueue& queue, const std::vector<TMailJob>& jobs) {
  TTransaction transaction(database);
  TOutboxScope scope(database);
  for (const TMailJob& job : jobs) queue.Enqueue(job);
  transaction.Commit();
  scope.Commit(queue);
}

// The subjects sent, in a file every process appends to, a line each.
class TSentFile {
 public:
  explicit TSentFile(std::string path) : FPath(std::move(path)) {}
  void Add(const std::string& subject) const {
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::string line = subject + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  std::map<std::string, int> Counts() const {
    std::map<std::string, int> counts;
    std::ifstream in(FPath);
    for (std::string line; std::getline(in, line);) ++counts[line];
    return counts;
  }

 private:
  std::string FPath;
};

// One byte through a pipe: a child says it has come where the test wants it.
class TSignal {
 public:
  TSignal() { (void)!pipe(FEnds); }
  ~TSignal() {
    ::close(FEnds[0]);
    ::close(FEnds[1]);
  }
  void Give() { (void)!::write(FEnds[1], "x", 1); }
  bool Await() {
    char c;
    return ::read(FEnds[0], &c, 1) == 1;
  }

 private:
  int FEnds[2] = {-1, -1};
};

// Blocks the thread for good (the process is killed meanwhile).
[[noreturn]] void Hang() {
  for (;;) pause();
}

class OutboxTest : public ::testing::Test {
 protected:
  TInstalledDatabase Installed;
  TDataTestFolder Folder;

  TOutboxOpener Opener() {
    const std::string server = Installed.Server();
    return [server](TSession& session) -> TDatabase& { return OpenKestroDatabase(session, "Outbox", server); };
  }
  std::vector<TOutboxRow> Rows() {
    TSession session("Check");
    return ReadOutbox(Installed.Open(session, "Check"));
  }
};

}   // namespace

// A program is killed with four notifications stored: it had sent the first
// and handed the second to the server whole; the next start takes what was
// left and is killed too, with a mail on its way. The start after them sends
// each mail that was left once, says so, and tells the one the server may
// have had as perhaps sent before; no start after it sends anything.
TEST_F(OutboxTest, MailsOfKilledProgramsAreSentOnceByTheNextStart) {
  const TSentFile sent(Folder.File("sent.txt"));
  TSignal ready;
  const pid_t saver = SpawnChild([&]() -> int {
    TSession session("Saver");
    TDatabase& database = Installed.Open(session);
    TMailQueue queue;
    queue.SetOutbox(Opener());
    queue.SetSender([&](const TMailJob& job, TMailSendControl& control) {
      if (job.Subject == "one") return sent.Add(job.Subject);
      control.Whole();   // the server is about to have it whole...
      ready.Give();      // ...and the program is killed before it answers
      Hang();
    });
    SaveMails(database, queue, {Job("one"), Job("two"), Job("three"), Job("four")});
    Hang();
  });
  ASSERT_TRUE(ready.Await());
  kill(saver, SIGKILL);
  EXPECT_EQ(ChildExitCode(saver), 128 + SIGKILL);

  const pid_t starter = SpawnChild([&]() -> int {
    TMailQueue queue;
    queue.SetOutbox(Opener());
    queue.SetSender([&](const TMailJob&) {
      ready.Give();   // on its way, never handed whole
      Hang();
    });
    queue.SendOutbox();
    Hang();
  });
  ASSERT_TRUE(ready.Await());
  kill(starter, SIGKILL);
  EXPECT_EQ(ChildExitCode(starter), 128 + SIGKILL);

  std::mutex lock;
  std::map<std::string, std::string> told;
  TMailQueue queue;
  queue.OnMailState.Add([&](const TMailJob& job, TMailState state, const std::string& text) {
    if (state != msQueued) return;
    std::lock_guard guard(lock);
    told[job.Subject] = text;
  });
  queue.SetOutbox(Opener());
  queue.SetSender([&](const TMailJob& job) { sent.Add(job.Subject); });
  const TMailTaken taken = queue.SendOutbox();
  EXPECT_EQ(taken.Count, 3);
  EXPECT_EQ(taken.MaybeSent, 1);
  ASSERT_TRUE(queue.WaitIdle(10s));
  EXPECT_EQ(sent.Counts(), (std::map<std::string, int>{{"one", 1}, {"two", 1}, {"three", 1}, {"four", 1}}));
  {
    std::lock_guard guard(lock);
    EXPECT_NE(told["two"].find("may have been sent already"), std::string::npos) << told["two"];
    EXPECT_NE(told["three"].find("left unsent when a program ended, is sent now"), std::string::npos)
        << told["three"];
  }
  for (const TOutboxRow& row : Rows()) EXPECT_EQ(row.State, oxSent) << row.Subject;

  TMailQueue later;
  later.SetOutbox(Opener());
  later.SetSender([&](const TMailJob& job) { sent.Add(job.Subject); });
  EXPECT_EQ(later.SendOutbox().Count, 0);
  ASSERT_TRUE(later.WaitIdle(10s));
  EXPECT_EQ(sent.Counts().size(), 4u);
}

// Programs that start at the same moment over mails a killed program left
// share them out: each mail goes once.
TEST_F(OutboxTest, ProgramsStartingAtOnceSendEachLeftMailOnce) {
  const pid_t saver = SpawnChild([&]() -> int {
    TSession session("Saver");
    TDatabase& database = Installed.Open(session);
    TMailQueue queue;
    queue.SetSender([](const TMailJob&) { Hang(); });
    std::vector<TMailJob> jobs;
    for (int i = 0; i < 30; ++i) jobs.push_back(Job("mail " + std::to_string(i)));
    TTransaction transaction(database);
    TOutboxScope scope(database);
    for (const TMailJob& job : jobs) queue.Enqueue(job);
    transaction.Commit();
    _exit(0);   // ends before its queue had any of them
  });
  ASSERT_EQ(ChildExitCode(saver), 0);
  ASSERT_EQ(Rows().size(), 30u);

  const TSentFile sent(Folder.File("sent.txt"));
  TStartLine start;
  std::vector<pid_t> starters;
  for (int i = 0; i < 3; ++i)
    starters.push_back(SpawnChild([&] {
      start.Wait();
      TMailQueue queue;
      queue.SetOutbox(Opener());
      queue.SetSender([&](const TMailJob& job) { sent.Add(job.Subject); });
      queue.SendOutbox();
      return queue.WaitIdle(30s) ? 0 : 1;
    }));
  start.Go();
  for (pid_t pid : starters) EXPECT_EQ(ChildExitCode(pid), 0);
  const auto counts = sent.Counts();
  EXPECT_EQ(counts.size(), 30u);
  for (const auto& [subject, count] : counts) EXPECT_EQ(count, 1) << subject;
}

// A save that is undone leaves no mail; a mail that cannot be stored says so
// and is not handed to the queue.
TEST_F(OutboxTest, AnUndoneSaveLeavesNoMail) {
  TSession session("Saver");
  TDatabase& database = Installed.Open(session);
  TMailQueue queue;
  std::atomic<int> told{0};
  queue.OnMailState.Add([&](const TMailJob&, TMailState, const std::string&) { ++told; });
  queue.SetSender([](const TMailJob&) {});
  {
    TTransaction transaction(database);
    TOutboxScope scope(database);
    queue.Enqueue(Job("undone"));
    EXPECT_EQ(scope.Count(), 1);
  }
  {
    TTransaction transaction(database);
    TOutboxScope scope(database);
    TMailJob job = Job("with a missing file");
    job.Attachments.Add(Folder.File("gone.htm"));
    EXPECT_THROW(queue.Enqueue(job), std::exception);
    EXPECT_TRUE(scope.Failed());
    EXPECT_NE(scope.Error().find("with a missing file"), std::string::npos) << scope.Error();
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(told, 0);
  EXPECT_EQ(queue.Pending(), 0);
}

// The outbox made on an SQL server: the mail, its file and every step of
// its row go through the server's connection.
TEST_F(OutboxTest, WorksOnAnSqlServer) {
  if (!SetUpSqliteOdbc(Folder.Path())) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  SetServerKind(skOracle);
  struct TBack {
    ~TBack() { SetServerKind(skMSSQL); }
  } back;
  TSession session("Server");
  TDatabase& database =
      session.OpenODBCDatabase("Server", {{"DRIVER", "KestroSQLite"}, {"Database", Folder.File("server.db")}});
  ASSERT_TRUE(database.IsSQLBased());
  EXPECT_TRUE(CreateLayoutTable(database, tblOutbox));
  EXPECT_FALSE(CreateLayoutTable(database, tblOutbox));
  ASSERT_TRUE(HasOutbox(database));

  const std::string document = Folder.File("Req17.htm");
  std::ofstream(document) << "<p>Pump \xC3\xA9 17</p>";
  TMailJob job = Job("Changed: 17");
  job.Attachments.Add(document);
  TMailQueue queue;
  SaveMails(database, queue, {});
  {
    TTransaction transaction(database);
    EXPECT_EQ(WriteOutboxMail(database, job), 1);
    EXPECT_EQ(WriteOutboxMail(database, Job("second")), 2);
    transaction.Commit();
  }
  TOutbox box(database);
  const std::vector<TMailJob> taken = box.TakeLeft({2}, 10);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Subject, "Changed: 17");
  ASSERT_EQ(taken[0].Attachments.Count(), 1);
  std::ifstream copy(taken[0].Attachments[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "<p>Pump \xC3\xA9 17</p>");
  EXPECT_TRUE(box.ClaimForSending(1));
  EXPECT_FALSE(box.ClaimForSending(1));
  box.MarkHanded(1);
  box.MarkDone(1, oxSent, "sent");
  const auto rows = ReadOutbox(database);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].State, oxSent);
  EXPECT_EQ(rows[0].Handed, 1);
  EXPECT_EQ(rows[1].State, oxWaiting);
  std::filesystem::remove_all(taken[0].OwnedFolder);

  // Told to wait on the server as embedded: taken when its next try is
  // due, or by a start; given up, it waits for its saver to be told once.
  {
    TOutbox box2(database);
    TMailJob second = box2.TakeLeft({}, 10, true).at(0);
    std::filesystem::remove_all(second.OwnedFolder);
    ASSERT_TRUE(box2.ClaimForSending(2));
    box2.Defer(2, MailNowUtc() + 1.0 / 24, "waits: the mail server does not answer", false);
    const auto waiting = ReadOutbox(database);
    EXPECT_EQ(waiting[1].State, oxWaiting);
    EXPECT_TRUE(waiting[1].Owner.empty());
    EXPECT_EQ(waiting[1].Result, "waits: the mail server does not answer");
    EXPECT_TRUE(box2.TakeLeft({}, 10).empty()) << "not yet due";
    std::vector<TMailJob> started = box2.TakeLeft({}, 10, true);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].Waited);
    std::filesystem::remove_all(started[0].OwnedFolder);
    box2.Release(2);
  }
  // The active database changes: the mail still to send moves with it,
  // once, and the one done with stays; moved again, nothing moves twice.
  TDatabase& embedded = Installed.Open(session, "Embedded");
  EXPECT_EQ(MoveWaitingMails(database, embedded), 1);
  EXPECT_EQ(MoveWaitingMails(database, embedded), 0);
  ASSERT_EQ(ReadOutbox(database).size(), 1u);
  const auto moved = ReadOutbox(embedded);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Subject, "second");
  EXPECT_EQ(moved[0].State, oxWaiting);
  TOutbox movedBox(embedded);
  const std::vector<TMailJob> again = movedBox.TakeLeft({}, 10);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Subject, "second");
  std::filesystem::remove_all(again[0].OwnedFolder);

  // A mail given up keeps its words for its saver, told once.
  {
    TTransaction transaction(database);
    EXPECT_EQ(WriteOutboxMail(database, Job("third")), 2);
    transaction.Commit();
  }
  box.MarkDone(2, oxLost, "not sent: 550", true);
  const auto untold = box.ReadUntold(10);
  ASSERT_EQ(untold.size(), 1u);
  EXPECT_EQ(untold[0].first.Subject, "third");
  EXPECT_EQ(untold[0].second, "not sent: 550");
  EXPECT_TRUE(box.MarkTold(2));
  EXPECT_FALSE(box.MarkTold(2));
  EXPECT_TRUE(box.ReadUntold(10).empty());
}
