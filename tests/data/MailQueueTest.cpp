#include "data/MailQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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
