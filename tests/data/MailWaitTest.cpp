// A mail the server did not take this time is a deferral, not a loss: it
// waits, tried again after growing waits with the settings of the moment,
// until the server takes it or refuses it for good, and its saver is told in
// words what became of it.
#include "data/IniMemo.h"
#include "data/KestroSchema.h"
#include "data/MailQueue.h"
#include "data/Outbox.h"
#include "data/SMTPMail.h"
#include "engine/Database.h"

#include "InstalledDatabase.h"
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool AwaitMail(const std::function<bool()>& condition, int ms = 20000) {
  for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every state told, as its text, in order.
class TTold {
 public:
  explicit TTold(TMailQueue& queue) {
    queue.OnMailState.Add([this](const TMailJob&, TMailState state, const std::string& text) {
      std::lock_guard guard(FLock);
      FItems.push_back({state, text});
    });
  }
  // Whether a state was told whose text has part.
  bool Saw(TMailState state, const std::string& part) const {
    std::lock_guard guard(FLock);
    return std::any_of(FItems.begin(), FItems.end(),
                       [&](const auto& item) { return item.first == state && Holds(item.second, part); });
  }
  int Count(TMailState state) const {
    std::lock_guard guard(FLock);
    return int(std::count_if(FItems.begin(), FItems.end(), [&](const auto& item) { return item.first == state; }));
  }
  std::string All() const {
    std::lock_guard guard(FLock);
    std::string text;
    for (const auto& item : FItems) text += item.second + "\n";
    return text;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::pair<TMailState, std::string>> FItems;
};

class MailWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    Port = TSmtpTestServer::FreePort();
    SetSettings("127.0.0.1:" + std::to_string(Port), "1");
  }

  // The site's mail settings as an administrator writes them.
  void SetSettings(const std::string& server, const std::string& waits) {
    TIniMemo settings(SettingsFile());
    settings.WriteString("Mail", "SMTPServer", server);
    settings.WriteInteger("Mail", "SMTPTimout", 1);
    settings.WriteString("Mail", "RetrySeconds", waits);
    settings.Flush();
  }
  std::string SettingsFile() const { return Installed.Server() + "/" + SystemSettingsFileName; }

  TMailJob Job(const std::string& subject, const std::string& to = "a@example.org") const {
    TMailJob job;
    job.SenderName = "ADMIN";
    job.SenderAddress = "kestro@example.org";
    job.To = to;
    job.Subject = subject;
    job.Body = "The pump leaks.";
    job.TraceCategory = "Notify";
    job.RequestID = 17;
    job.SettingsFile = SettingsFile();
    return job;
  }

  TOutboxOpener Opener() const {
    const std::string server = Installed.Server();
    return [server](TSession& session) -> TDatabase& { return OpenKestroDatabase(session, "Outbox", server); };
  }

  // A save's mails: written in a transaction and handed over at its commit.
  void Save(TMailQueue& queue, const std::vector<TMailJob>& jobs) {
    TSession session("Saver");
    TDatabase& database = Installed.Open(session);
    TTransaction transaction(database);
    TOutboxScope scope(database);
    for (const TMailJob& job : jobs) queue.Enqueue(job);
    transaction.Commit();
    scope.Commit(queue);
  }

  std::vector<TOutboxRow> Rows() {
    TSession session("Check");
    return ReadOutbox(Installed.Open(session, "Check"));
  }
  int Subjects(const TSmtpTestServer& server, const std::string& subject) const {
    int count = 0;
    for (const auto& mail : server.Mails()) count += mail.Headers.at("subject") == subject ? 1 : 0;
    return count;
  }

  TInstalledDatabase Installed;
  int Port = 0;
};

}   // namespace

TEST(MailRetryPolicyTest, WaitsGrowFromTheMailsMakingAndTheLastRepeats) {
  const TMailRetryPolicy policy;
  const struct {
    std::chrono::milliseconds Age, Wait;
  } cases[] = {
      {0min, 1min}, {59s, 1min}, {1min, 2min}, {2min, 2min}, {3min, 5min},
      {7min, 5min}, {8min, 15min}, {22min, 15min}, {23min, 30min}, {20h, 30min},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.WaitAt(c.Age), c.Wait) << c.Age.count();
}

// The settings a try reads: the file's of the moment, a bad list of waits
// traced and left as it was, and the mail's own where it names no file.
TEST(MailRetryPolicyTest, EachTryReadsTheSettingsOfTheMoment) {
  TDataTestFolder folder;
  const std::string file = folder.File("KestroSys.ini");
  TMailJob job;
  job.SMTPServer = "queued.example:25";
  job.SMTPTimeout = 30;
  EXPECT_EQ(ReadMailSettingsNow(job).Server, "queued.example:25");
  job.SettingsFile = file;
  EXPECT_EQ(ReadMailSettingsNow(job).Server, "queued.example:25") << "a file that is not there";
  {
    TIniMemo settings(file);
    settings.WriteString("Mail", "SMTPServer", "now.example:2525");
    settings.WriteString("Mail", "RetrySeconds", "5, 10");
    settings.WriteInteger("Mail", "RetryHours", 3);
    settings.Flush();
  }
  TMailSettingsNow now = ReadMailSettingsNow(job);
  EXPECT_EQ(now.Server, "now.example:2525");
  EXPECT_EQ(now.Timeout, 30);
  EXPECT_EQ(now.Policy.Waits, (std::vector<std::chrono::milliseconds>{5s, 10s}));
  EXPECT_EQ(now.Policy.GiveUpAfter, 3h);
  for (const char* bad : {"abc", "5,,x", "0", "1e9", "-4"}) {
    TIniMemo settings(file);
    settings.WriteString("Mail", "RetrySeconds", bad);
    settings.Flush();
    EXPECT_EQ(ReadMailSettingsNow(job).Policy.Waits, TMailRetryPolicy().Waits) << bad;
  }
}

// The mail server is down (nothing listens), then silent (it takes the
// connection and never says a word), then busy (451 to the sender), then
// takes mail: the notification waits through each, told in words and never
// with the transfer library's, and reaches the server once when it takes
// mail; its row ends sent.
TEST_F(MailWaitTest, AMailWaitsThroughADownSilentAndBusyServerAndGoesOnceItTakesMail) {
  TMailQueue queue;
  const TTold told(queue);
  queue.SetOutbox(Opener());
  Save(queue, {Job("Changed: 17 Pump leaks")});
  const std::string server = "the mail server 127.0.0.1:" + std::to_string(Port);
  ASSERT_TRUE(AwaitMail([&] { return told.Saw(msWaiting, server + " does not answer; it will be sent when it does"); }))
      << told.All();
  EXPECT_FALSE(Holds(told.All(), "Couldn't")) << told.All();
  EXPECT_FALSE(Holds(told.All(), "errno")) << told.All();
  {
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].State, oxWaiting);
    EXPECT_TRUE(rows[0].Owner.empty()) << "any program may take it at its next try";
    EXPECT_TRUE(Holds(rows[0].Result, "waits: " + server + " does not answer")) << rows[0].Result;
    EXPECT_GT(rows[0].HeldUntil, MailNowUtc() - 1 / 86400.0);
  }
  {
    const TSilentMailServer silent(Port);
    ASSERT_TRUE(AwaitMail([&] { return told.Saw(msWaiting, "nothing came within 1 second"); })) << told.All();
  }
  TSmtpTestServer mail(TSmtpTestServer::PlainOnly, {}, {}, Port, "451 4.3.0 try again later");
  ASSERT_TRUE(
      AwaitMail([&] { return told.Saw(msWaiting, server + " asks to try again later (451 4.3.0 try again later)"); }))
      << told.All();
  EXPECT_TRUE(mail.Mails().empty());
  mail.SetAnswer("");
  ASSERT_TRUE(AwaitMail([&] { return told.Count(msSent) == 1; })) << told.All();
  EXPECT_EQ(Subjects(mail, "Changed: 17 Pump leaks"), 1);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, oxSent);
  EXPECT_EQ(rows[0].Handed, 1) << "the busy server never had it";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(mail.Mails().size(), 1u) << "sent once";
  queue.Shutdown(5s);
}

// A waiting mail is tried with the server the settings name at that try:
// a corrected server is used for the mails already waiting. A new start
// tries every waiting mail at once, its next try due or not.
TEST_F(MailWaitTest, AWaitingMailGoesToTheServerOfTheMomentAndANewStartTriesItAtOnce) {
  TSmtpTestServer mail;
  {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    Save(queue, {Job("first")});
    ASSERT_TRUE(AwaitMail([&] { return told.Count(msWaiting) >= 1; })) << told.All();
    SetSettings(mail.Server(), "1");
    ASSERT_TRUE(AwaitMail([&] { return told.Count(msSent) == 1; })) << told.All();
    EXPECT_EQ(Subjects(mail, "first"), 1);
    queue.Shutdown(5s);
  }
  // Down again, with an hour to the next try; the program ends meanwhile.
  SetSettings("127.0.0.1:" + std::to_string(Port), "3600");
  {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    Save(queue, {Job("second")});
    ASSERT_TRUE(AwaitMail([&] { return told.Count(msWaiting) == 1; })) << told.All();
    EXPECT_TRUE(Holds(told.All(), "(next try at ")) << told.All();
    queue.Shutdown(2s);
  }
  SetSettings(mail.Server(), "3600");
  TMailQueue later;
  later.SetOutbox(Opener());
  EXPECT_EQ(later.SendOutbox().Count, 1);
  ASSERT_TRUE(later.WaitIdle(20s));
  EXPECT_EQ(Subjects(mail, "second"), 1);
  EXPECT_EQ(mail.Mails().size(), 2u);
  later.Shutdown(2s);
}

// A queue given no way to the database of its own (a program that only
// saves) still tries again the mails it told to wait, in the database they
// are stored in.
TEST_F(MailWaitTest, AQueueWithoutAnOpenerTriesItsWaitingMailAgain) {
  TMailQueue queue;
  const TTold told(queue);
  Save(queue, {Job("no opener")});
  ASSERT_TRUE(AwaitMail([&] { return told.Count(msWaiting) >= 1; })) << told.All();
  TSmtpTestServer mail(TSmtpTestServer::PlainOnly, {}, {}, Port);
  ASSERT_TRUE(AwaitMail([&] { return told.Count(msSent) == 1; })) << told.All();
  EXPECT_EQ(Subjects(mail, "no opener"), 1);
  EXPECT_EQ(Rows().at(0).State, oxSent);
  queue.Shutdown(2s);
}

// A 5xx answer refuses for good: the mail is given up at once, named with
// the request, the recipient and the server's own words. Its saver is told
// once: at once where he is the program's user, else by the first program
// of his that looks, which marks it told for every other.
TEST_F(MailWaitTest, ALastingRefusalGivesTheMailUpAndItsSaverIsToldOnce) {
  TSmtpTestServer mail;
  SetSettings(mail.Server(), "1");
  const std::string refused = TSmtpTestServer::RefusedAddress;
  {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    queue.SetSaverHere([](const TMailJob& job) { return job.SenderName == "ADMIN"; });
    Save(queue, {Job("told at once", refused)});
    ASSERT_TRUE(AwaitMail([&] { return told.Count(msGivenUp) == 1; })) << told.All();
    EXPECT_TRUE(told.Saw(msGivenUp, "Notification \"told at once\" of request 17 to " + refused +
                                        " was not sent: The SMTP server " + mail.Server() +
                                        " refused every recipient: " + refused + " (550 5.1.1 No such user here)"))
        << told.All();
    EXPECT_EQ(told.Count(msWaiting), 0) << "a lasting refusal is never tried again";
    queue.Shutdown(2s);
  }
  {
    TMailQueue queue;   // the saver is not this program's user
    const TTold told(queue);
    queue.SetOutbox(Opener());
    queue.SetSaverHere([](const TMailJob&) { return false; });
    Save(queue, {Job("told later", refused)});
    ASSERT_TRUE(AwaitMail([&] { return told.Count(msFailed) == 1; })) << told.All();
    queue.Shutdown(2s);
  }
  auto untold = [&] {
    int count = 0;
    for (const TOutboxRow& row : Rows()) count += row.Told ? 0 : 1;
    return count;
  };
  ASSERT_TRUE(AwaitMail([&] { return untold() == 1; }));
  for (int start = 0; start < 2; ++start) {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    queue.SetSaverHere([](const TMailJob& job) { return job.SenderName == "ADMIN"; });
    queue.SendOutbox();
    EXPECT_EQ(told.Count(msGivenUp), start == 0 ? 1 : 0) << told.All();
    if (start == 0) {
      EXPECT_TRUE(told.Saw(msGivenUp, "\"told later\" of request 17 to " + refused)) << told.All();
    }
    queue.Shutdown(2s);
  }
  EXPECT_EQ(untold(), 0);
  EXPECT_TRUE(mail.Mails().empty());
}

// A mail past its stated time is given up at its next refusal that may
// pass, with the reason of that try.
TEST_F(MailWaitTest, AMailPastItsTimeIsGivenUpAtItsNextRefusal) {
  TMailQueue queue;
  const TTold told(queue);
  queue.SetOutbox(Opener());
  TMailJob old = Job("three days old");
  old.MadeUtc = MailNowUtc() - 3;
  Save(queue, {old});
  ASSERT_TRUE(AwaitMail([&] { return told.Count(msFailed) == 1; })) << told.All();
  EXPECT_TRUE(told.Saw(msFailed, "was not sent: the mail server did not take it within 48 hours (at the last try "
                                 "the mail server 127.0.0.1:" +
                                     std::to_string(Port) + " does not answer)."))
      << told.All();
  EXPECT_EQ(told.Count(msWaiting), 0);
  EXPECT_EQ(Rows().at(0).State, oxLost);
  queue.Shutdown(2s);
}

// A server that cannot be reached is tried once for the mails that come
// meanwhile: the others wait with it without a try of their own, and a
// mail queued meanwhile is told to wait at once, so its saver hears it with
// the save. A mail the server takes makes every waiting mail due at once.
TEST(MailWaitQueueTest, OneTryForADownServerAndEveryWaitingMailGoesOnceOneGoesThrough) {
  TMailRetryPolicy policy;
  policy.Waits = {1h};
  auto job = [](const std::string& subject) {
    TMailJob one;
    one.To = "a@example.org";
    one.Subject = subject;
    one.SMTPServer = "mail.example";
    return one;
  };
  {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetRetryPolicy(policy);
    std::atomic<int> tries{0};
    queue.SetSender([&](const TMailJob&) {
      ++tries;
      throw EMailDeferred("the mail server mail.example does not answer", "it will be sent when it does", true);
    });
    for (const char* subject : {"one", "two", "three"}) queue.Enqueue(job(subject));
    ASSERT_TRUE(AwaitMail([&] { return queue.Waiting() == 3; })) << told.All();
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(told.Count(msWaiting), 3) << told.All();
    queue.Enqueue(job("four"));
    EXPECT_TRUE(told.Saw(msWaiting, "\"four\" to a@example.org waits: the mail server mail.example does not answer; "
                                    "it will be sent when it does"))
        << told.All();
    ASSERT_TRUE(AwaitMail([&] { return queue.Waiting() == 4; }));
    EXPECT_EQ(tries, 1);
    TMailQueueEnd end;
    queue.Shutdown(1s, &end);
    EXPECT_EQ(end.Failed, 4) << "no keep folder: the end says they went nowhere";
  }
  TMailQueue queue;
  const TTold told(queue);
  queue.SetRetryPolicy(policy);
  std::atomic<bool> busy{true};
  std::mutex lock;
  std::vector<std::string> sent;
  queue.SetSender([&](const TMailJob& mail) {
    if (busy) throw EMailDeferred("the mail server mail.example asks to try again later (451 busy)", "later");
    std::lock_guard guard(lock);
    sent.push_back(mail.Subject);
  });
  queue.Enqueue(job("one"));
  ASSERT_TRUE(AwaitMail([&] { return queue.Waiting() == 1; })) << told.All();
  busy = false;
  queue.Enqueue(job("two"));
  ASSERT_TRUE(AwaitMail([&] {
    std::lock_guard guard(lock);
    return sent.size() == 2;
  })) << told.All();
  EXPECT_EQ(queue.Waiting(), 0);
  std::lock_guard guard(lock);
  EXPECT_EQ(sent, (std::vector<std::string>{"two", "one"}));
}

// A program killed while its mail waits, or right after the server took
// it, leaves each mail once: the next start sends the waiting one and not
// the one that went.
TEST_F(MailWaitTest, AProgramKilledWhileItsMailWaitsOrAfterItWentLeavesEachMailOnce) {
  TSmtpTestServer mail;
  SetSettings("127.0.0.1:" + std::to_string(Port), "3600");
  const pid_t waiting = SpawnChild([&]() -> int {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    Save(queue, {Job("waits")});
    if (!AwaitMail([&] { return told.Count(msWaiting) == 1; })) return 1;
    for (;;) pause();
  });
  ASSERT_TRUE(AwaitMail([&] {
    const auto rows = Rows();
    return rows.size() == 1 && rows[0].State == oxWaiting && !rows[0].Result.empty();
  }));
  kill(waiting, SIGKILL);
  EXPECT_EQ(ChildExitCode(waiting), 128 + SIGKILL);

  SetSettings(mail.Server(), "3600");
  const pid_t sender = SpawnChild([&]() -> int {
    TMailQueue queue;
    const TTold told(queue);
    queue.SetOutbox(Opener());
    queue.SendOutbox();
    Save(queue, {Job("went")});
    if (!AwaitMail([&] { return told.Count(msSent) == 2; })) return 1;
    for (;;) pause();
  });
  ASSERT_TRUE(AwaitMail([&] {
    const auto rows = Rows();
    return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.State == oxSent; });
  }));
  kill(sender, SIGKILL);
  EXPECT_EQ(ChildExitCode(sender), 128 + SIGKILL);

  TMailQueue next;
  next.SetOutbox(Opener());
  EXPECT_EQ(next.SendOutbox().Count, 0);
  EXPECT_EQ(Subjects(mail, "waits"), 1);
  EXPECT_EQ(Subjects(mail, "went"), 1);
}
