// The desktop program's side of its mail queue: at the end, what did not go
// is kept and said in a box; at the next start it is sent, with a word, and
// what becomes of it is told in the windows.
#include "ClientFixture.h"

#include "client/MailReports.h"
#include "data/MailQueue.h"
#include "data/SMTPTransport.h"
#include "platform/PrivateFolder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace {

class MailReportsTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;
  void SetUp() override {
    ClientFixture::SetUp();
    SetPrivateDataFolder(Folder.Sub("data"));
  }
  void TearDown() override {
    SetPrivateDataFolder({});
    ClientFixture::TearDown();
  }
  static TMailJob Job(const std::string& subject) {
    TMailJob job;
    job.SenderName = "ADMIN";
    job.DefaultSender = "kestro@example.org";
    job.To = "ann@example.org";
    job.Subject = subject;
    job.TraceCategory = "Notify";
    return job;
  }
};

// The end finds one notification still queued behind one the server is
// slow to take: both are kept, the box says so as information and names
// when they go; the next start sends each once and says it does. An end
// where everything went says nothing.
TEST_F(MailReportsTest, TheEndKeepsWhatDidNotGoWithAWordAndTheNextStartSendsIt) {
  std::atomic<int> sent{0};
  {
    TMailQueue queue;
    InstallMailReports(queue);
    EXPECT_EQ(queue.KeepFolder(), Folder.Sub("data") + "/Mail");
    std::atomic<bool> started{false};
    queue.SetSender([&](const TMailJob&, TMailSendControl& control) {
      started = true;
      while (!control.Stop) std::this_thread::sleep_for(1ms);
      throw EMailCanceled();   // stopped before the server had it whole
    });
    queue.Enqueue(Job("Slow"));
    queue.Enqueue(Job("Queued"));
    while (!started) std::this_thread::sleep_for(1ms);
    const std::string text = EndMailQueue(queue, 100ms);
    EXPECT_EQ(text,
              "2 mails were not sent before the program ended. They are kept and go out the next time the program "
              "starts.");
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Caption, "Mail Kept");
    EXPECT_EQ(Dialogs.Calls()[0].Text, text);
    EXPECT_EQ(Dialogs.Calls()[0].Icon, TMsgIcon::Information);
  }
  Dialogs.ClearCalls();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the next start" : "the start after it");
    TMailQueue queue;
    InstallMailReports(queue);
    queue.SetSender([&](const TMailJob&) { ++sent; });
    EXPECT_EQ(SendKeptMail(queue), run == 0 ? 2 : 0);
    ASSERT_TRUE(queue.WaitIdle(5s));
    if (run == 0) {
      EXPECT_EQ(LastMailReport(), "Notification \"Queued\" sent to ann@example.org.");
    }
    EXPECT_EQ(EndMailQueue(queue, 100ms), "");
  }
  EXPECT_EQ(sent, 2);
  EXPECT_TRUE(Dialogs.Calls().empty());
}

}   // namespace
