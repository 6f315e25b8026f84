#include "data/MailQueue.h"
#include "data/SMTPTransport.h"

#include "DataTestFolder.h"
#include "SmtpTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TMailJob Job(const std::string& subject) {
  TMailJob job;
  job.SenderName = "ADMIN";
  job.DefaultSender = "kestro@example.org";
  job.To = "a@example.org";
  job.Subject = subject;
  return job;
}

}   // namespace

TEST(TMailQueueTest, SendsInOrderWithoutBlockingTheCaller) {
  TMailQueue queue;
  std::mutex lock;
  std::vector<std::string> sent;
  std::atomic<bool> release{false};
  queue.SetSender([&](const TMailJob& job) {
    while (!release) std::this_thread::sleep_for(1ms);
    std::lock_guard guard(lock);
    sent.push_back(job.Subject);
  });
  for (const char* subject : {"one", "two", "three"}) queue.Enqueue(Job(subject));
  // The sender is held back, yet every Enqueue returned.
  EXPECT_EQ(queue.Pending(), 3);
  EXPECT_FALSE(queue.WaitIdle(20ms));
  release = true;
  ASSERT_TRUE(queue.WaitIdle(5s));
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(queue.Pending(), 0);
  EXPECT_EQ(queue.FailedCount(), 0);
}

TEST(TMailQueueTest, FailuresAreReportedAndTheNextMailStillGoes) {
  TMailQueue queue;
  std::mutex lock;
  std::vector<std::string> failed, sent;
  queue.OnMailFailed.Add([&](const TMailJob& job, const std::string& message) {
    std::lock_guard guard(lock);
    failed.push_back(job.Subject + ": " + message);
  });
  // A listener that throws does not stop the worker or the other listeners.
  queue.OnMailFailed.Add([](const TMailJob&, const std::string&) { throw std::runtime_error("x"); });
  queue.SetSender([&](const TMailJob& job) {
    if (job.Subject == "bad") throw std::runtime_error("server refused");
    std::lock_guard guard(lock);
    sent.push_back(job.Subject);
  });
  queue.Enqueue(Job("bad"));
  queue.Enqueue(Job("good"));
  ASSERT_TRUE(queue.WaitIdle(5s));
  EXPECT_EQ(failed, (std::vector<std::string>{"bad: server refused"}));
  EXPECT_EQ(sent, (std::vector<std::string>{"good"}));
  EXPECT_EQ(queue.FailedCount(), 1);
}

// Mail of kind MAPI goes by Simple MAPI; without a provider that is a
// reported failure, never a mail lost in silence or sent another way.
TEST(TMailQueueTest, MapiMailGoesByMapiAndItsFailureIsReported) {
  TMailQueue queue;
  std::mutex lock;
  std::vector<std::string> failed;
  queue.OnMailFailed.Add([&](const TMailJob& job, const std::string&) {
    std::lock_guard guard(lock);
    failed.push_back(job.Subject);
  });
  TMailJob job = Job("by mapi");
  job.MailKind = 1;
  queue.Enqueue(job);
  ASSERT_TRUE(queue.WaitIdle(5s));
  EXPECT_EQ(failed, (std::vector<std::string>{"by mapi"}));
}

TEST(TMailQueueTest, FillsServerSettingsAndKeepsThemPerMail) {
  TMailQueue queue;
  TMailJob seen;
  queue.SetSender([&](const TMailJob& job) { seen = job; });
  TMailJob job = Job("s");
  job.SMTPServer = "mail.example.org:2525";
  job.SMTPTimeout = 7;
  queue.Enqueue(job);
  ASSERT_TRUE(queue.WaitIdle(5s));
  EXPECT_EQ(seen.SMTPServer, "mail.example.org:2525");
  EXPECT_EQ(seen.SMTPTimeout, 7);
  queue.Enqueue(Job("t"));
  ASSERT_TRUE(queue.WaitIdle(5s));
  EXPECT_GT(seen.SMTPTimeout, 0);   // from the settings
  EXPECT_EQ(seen.TraceCategory, "SMTP");
}

TEST(TMailQueueTest, ShutdownReportsWhatCouldNotGoAndRefusesLaterMail) {
  TMailQueue queue;
  std::atomic<bool> started{false}, release{false};
  std::atomic<int> failures{0};
  queue.OnMailFailed.Add([&](const TMailJob&, const std::string&) { ++failures; });
  queue.SetSender([&](const TMailJob&) {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  queue.Enqueue(Job("held"));
  queue.Enqueue(Job("waiting"));
  while (!started) std::this_thread::sleep_for(1ms);
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  // The mail being sent is finished; the one still waiting is reported.
  bool allSent = queue.Shutdown(0ms);
  releaser.join();
  EXPECT_FALSE(allSent);
  EXPECT_EQ(failures, 1);
  queue.Enqueue(Job("late"));
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(queue.Pending(), 0);
}

TEST(TMailQueueTest, DestructorSendsWhatIsQueued) {
  std::atomic<int> sent{0};
  {
    TMailQueue queue;
    queue.SetSender([&](const TMailJob&) {
      std::this_thread::sleep_for(5ms);
      ++sent;
    });
    for (int i = 0; i < 3; ++i) queue.Enqueue(Job("m"));
  }
  EXPECT_EQ(sent, 3);
}

namespace {

// The states a queue tells, as "subject: state": what became of each mail,
// and with every the steps on the way (queued, on its way) too.
class TStates {
 public:
  explicit TStates(TMailQueue& queue, bool every = false) {
    queue.OnMailState.Add([this, every](const TMailJob& job, TMailState state, const std::string& text) {
      if (!every && (state == msQueued || state == msSending)) return;
      std::lock_guard guard(FLock);
      FItems.push_back(job.Subject + ": " + Name(state));
      FTexts.push_back(text);
    });
  }
  std::vector<std::string> Items() const {
    std::lock_guard guard(FLock);
    return FItems;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard guard(FLock);
    return FTexts;
  }

 private:
  static std::string Name(TMailState state) {
    switch (state) {
      case msSent:
        return "sent";
      case msLate:
        return "late";
      case msPartly:
        return "partly";
      case msUnsure:
        return "unsure";
      case msFailed:
        return "failed";
      case msKept:
        return "kept";
      case msQueued:
        return "queued";
      case msSending:
        return "sending";
      case msWaiting:
        return "waiting";
      case msGivenUp:
        return "given up";
    }
    return "?";
  }
  mutable std::mutex FLock;
  std::vector<std::string> FItems, FTexts;
};

bool WaitFor(const std::function<bool()>& condition, int ms) {
  for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

}   // namespace

// The program ends while one notification waits for its server's answer to
// the whole mail and another is still queued, with its document: the first
// is told as perhaps delivered and never kept, the second is kept with a
// copy of its document (its own folder goes); the next run sends the kept
// one once, and a run after that finds nothing to send. No mail reaches the
// server twice.
TEST(TMailQueueTest, TheProgramsEndLosesNoMailSilentlyAndSendsNoneTwice) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer server;
  struct TRelease {
    TSmtpTestServer& Server;
    ~TRelease() { Server.Release(); }
  } release{server};
  TDataTestFolder folder;
  const std::string keep = folder.File("kept");
  auto job = [&](const std::string& subject, const std::string& to) {
    TMailJob mail = Job(subject);
    mail.To = to;
    mail.TraceCategory = "Notify";
    mail.SMTPServer = server.Server();
    mail.SMTPTimeout = 20;
    return mail;
  };
  const std::string owned = folder.File("document-1");
  std::filesystem::create_directory(owned);
  std::ofstream(owned + "/Req17.htm") << "<html><body>Pump 17</body></html>";
  TMailJob queued = job("Queued", "b@example.org");
  queued.Attachments.Add(owned + "/Req17.htm");
  queued.OwnedFolder = owned;
  {
    TMailQueue queue;
    queue.SetKeepFolder(keep);
    TStates states(queue);
    queue.Enqueue(job("Held", TSmtpTestServer::LateAddress));
    queue.Enqueue(queued);
    ASSERT_TRUE(WaitFor([&] { return server.Arrived(); }, 30000));
    TMailQueueEnd end;
    EXPECT_FALSE(queue.Shutdown(0ms, &end));
    EXPECT_EQ(end.Kept, 1);
    EXPECT_EQ(end.Unsure, 1);
    EXPECT_EQ(end.Failed, 0);
    EXPECT_EQ(states.Items(), (std::vector<std::string>{"Held: unsure", "Queued: kept"}));
    EXPECT_TRUE(states.Texts().at(0).find("may have been delivered: check with its recipients before you send it "
                                          "again.") != std::string::npos)
        << states.Texts().at(0);
    EXPECT_EQ(states.Texts().at(1),
              "Notification \"Queued\" to b@example.org was not sent before the program ended: "
              "it is kept and goes out at the next start.");
    EXPECT_FALSE(end.Text().empty());
    EXPECT_FALSE(std::filesystem::exists(owned));
  }
  // From now on the server would take a mail to the late address at once.
  server.Release();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the next start" : "the start after it");
    TMailQueue queue;
    queue.SetKeepFolder(keep);
    TStates states(queue);
    EXPECT_EQ(queue.SendKept(), run == 0 ? 1 : 0);
    ASSERT_TRUE(queue.WaitIdle(30s));
    EXPECT_EQ(states.Items(), run == 0 ? std::vector<std::string>{"Queued: sent"} : std::vector<std::string>{});
    TMailQueueEnd end;
    EXPECT_TRUE(queue.Shutdown(0ms, &end));
    EXPECT_EQ(end.Text(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(keep));
  // The kept mail went once; the one perhaps delivered was never sent again
  // (the test server drops a mail whose client left before its answer).
  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"b@example.org"});
  EXPECT_EQ(mails[0].Headers.at("subject"), "Queued");
  // Its document, the mail's body, came from the kept copy.
  bool document = false;
  for (const auto& part : mails[0].Parts)
    document = document || part.Body.find("<html><body>Pump 17</body></html>") != std::string::npos;
  EXPECT_TRUE(document);
}

// A mail whose send the end stops before the server has it whole is dropped
// by the server and kept; without a keep folder it is told as failed.
TEST(TMailQueueTest, AMailStoppedBeforeTheServerHadItWholeIsKept) {
  for (const bool keeping : {true, false}) {
    SCOPED_TRACE(keeping ? "with a keep folder" : "without one");
    TDataTestFolder folder;
    TMailQueue queue;
    if (keeping) queue.SetKeepFolder(folder.File("kept"));
    TStates states(queue);
    std::atomic<bool> started{false};
    queue.SetSender([&](const TMailJob&, TMailSendControl& control) {
      started = true;
      while (!control.Stop) std::this_thread::sleep_for(1ms);
      throw EMailCanceled();
    });
    queue.Enqueue(Job("Stopped"));
    ASSERT_TRUE(WaitFor([&] { return bool(started); }, 5000));
    TMailQueueEnd end;
    EXPECT_FALSE(queue.Shutdown(0ms, &end));
    EXPECT_EQ(end.Kept, keeping ? 1 : 0);
    EXPECT_EQ(end.Failed, keeping ? 0 : 1);
    EXPECT_EQ(states.Items(), std::vector<std::string>{keeping ? "Stopped: kept" : "Stopped: failed"});
    if (keeping) {
      TMailQueue next;
      next.SetKeepFolder(folder.File("kept"));
      TMailJob seen;
      next.SetSender([&](const TMailJob& job) { seen = job; });
      EXPECT_EQ(next.SendKept(), 1);
      ASSERT_TRUE(next.WaitIdle(5s));
      EXPECT_EQ(seen.Subject, "Stopped");
      EXPECT_EQ(seen.To, "a@example.org");
      EXPECT_EQ(seen.DefaultSender, "kestro@example.org");
    }
  }
}
