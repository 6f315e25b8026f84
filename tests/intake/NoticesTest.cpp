// The intake's notices through a mail queue of their own against real SMTP
// servers (aiosmtpd, plain and with STARTTLS): what each notice is, and what
// the history says became of it.
#include "intake/Notices.h"
#include "intake/PavletSettings.h"

#include "PeerFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The history lines of the notices, kept as the queue's worker tells them.
class TNoticeLines {
 public:
  TIntakeHooks Hooks() {
    TIntakeHooks hooks;
    hooks.AddHistory = [this](const std::string& text, bool detail) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.emplace_back(text, detail);
    };
    hooks.AddStatistic = [this](const std::string& name, int amount) {
      std::lock_guard<std::mutex> lock(FLock);
      FStatistics[name] += amount;
    };
    return hooks;
  }
  // The lines that begin with prefix.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::string> lines;
    for (const auto& [text, detail] : FLines)
      if (text.rfind(prefix, 0) == 0) lines.push_back(text);
    return lines;
  }
  std::vector<std::pair<std::string, bool>> All() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  int Statistic(const std::string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    auto found = FStatistics.find(name);
    return found == FStatistics.end() ? 0 : found->second;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, bool>> FLines;
  std::map<std::string, int> FStatistics;
};

// Waits until the condition holds (at most 20 seconds).
bool NoticeAwait(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    Smtp = std::make_unique<TSmtpTestServer>();
    Settings.SMTPServer = Smtp->Server();
    Settings.GoodRecips = "staff@example.com; boss@example.com";
    Settings.BadRecips = "errors@example.com";
    Settings.Timeout = 10;
    Notices.SetSettings(Settings);
    // A notice given up is this program's to tell.
    Queue.SetSaverHere([](const TMailJob& job) { return job.SenderName == NoticeSenderName; });
  }
  void TearDown() override { Queue.Shutdown(0ms); }
  // The mails the server has, once the queue has sent what it holds.
  std::vector<TSmtpTestServer::TMail> Sent() {
    EXPECT_TRUE(Queue.WaitIdle(30s));
    return Smtp->Mails();
  }

  TEngineTestFolder Folder;
  std::unique_ptr<TSmtpTestServer> Smtp;
  TNoticeSettings Settings;
  TNoticeLines Lines;
  TMailQueue Queue;
  TPavletNotices Notices{Lines.Hooks(), Queue};
};

TEST_F(NoticesTest, AddedNoticeFromTheIntakeWithTheNullReversePath) {
  ASSERT_TRUE(Notices.SendAddedNotice("Added: 42 Printer jams", "[KESTROLOG]\rTITLE=Printer jams\r\nDESCRIPTION=x\n"));
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_EQ(mail.MailFrom, "<>");   // the null reverse-path
  EXPECT_EQ(mail.RcptTo, (std::vector<std::string>{"staff@example.com", "boss@example.com"}));
  EXPECT_EQ(mail.Headers.at("subject"), "Pavlet: Added: 42 Printer jams");
  std::string from = mail.Headers.at("from");
  EXPECT_TRUE(Has(from, "Pavlet <pavlet@")) << from;
  EXPECT_FALSE(Has(from, "Pelmora Kestro Pavlet"));
  // Lone CRs of the request lines are line breaks in the mail.
  ASSERT_EQ(mail.Parts.size(), 1u);
  EXPECT_EQ(mail.Parts[0].Body, "[KESTROLOG]\r\nTITLE=Printer jams\r\nDESCRIPTION=x\r\n");
  // Told by the queue: a detail line.
  const auto all = Lines.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], std::make_pair(std::string("Mail sent to: staff@example.com; boss@example.com"), true));
}

// The notice's job is the built message, whole, with what each try needs.
TEST_F(NoticesTest, ANoticeIsQueuedWholeWithTheSettingsEachTryReads) {
  Settings.SettingsFile = Folder.Path() + "/Pavlet.ini";
  Settings.SettingsSection = secPavletSettings;
  Settings.CAFile = "/etc/ssl/certs/some.pem";
  Settings.Timeout = 7;
  Notices.SetSettings(Settings);
  std::vector<TMailJob> jobs;
  std::mutex lock;
  Queue.SetSender([&](const TMailJob& job) {
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back(job);
  });
  ASSERT_TRUE(Notices.SendNotice("a@example.com; A@example.com; b@example.com", "Sub\r\nject", "Body"));
  ASSERT_TRUE(Queue.WaitIdle(30s));
  ASSERT_EQ(jobs.size(), 1u);
  const TMailJob& job = jobs[0];
  EXPECT_EQ(job.To, "a@example.com; b@example.com");   // repeats left out
  EXPECT_TRUE(job.EnvelopeFrom.empty());                // the null reverse-path
  EXPECT_EQ(job.SenderName, "Pavlet");
  EXPECT_EQ(job.TraceCategory, "Pavlet");
  EXPECT_EQ(job.Subject, "Sub ject");
  EXPECT_EQ(job.SettingsFile, Settings.SettingsFile);
  EXPECT_EQ(job.SettingsSection, "Settings");
  EXPECT_EQ(job.SMTPServer, Smtp->Server());
  EXPECT_EQ(job.SMTPTimeout, 7);
  EXPECT_EQ(job.CAFile, "/etc/ssl/certs/some.pem");
  EXPECT_TRUE(Has(job.Message, "\r\nSubject: Sub  ject\r\n")) << job.Message;   // the line break made blanks
  EXPECT_TRUE(Has(job.Message, "\r\n\r\nBody")) << job.Message;
  for (size_t i = 0; i < job.Message.size(); ++i) {   // every line end CR LF
    if (job.Message[i] == '\n') {
      EXPECT_TRUE(i > 0 && job.Message[i - 1] == '\r') << i;
    }
  }
}

// A recipient the server refuses does not keep the notice from the others;
// one that is no address is told at once; a notice every recipient of which
// is refused is given up, and told once.
TEST_F(NoticesTest, ARefusedRecipientIsLoggedAndTheOthersStillGetTheNotice) {
  const std::string refused = TSmtpTestServer::RefusedAddress;
  const std::string recipients = "a@example.com; " + refused + "; b@example.com; not an address";
  EXPECT_TRUE(Notices.SendNotice(recipients, "Subject", "Body"));
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(Lines.Starting("Send Mail Error: "),
            (std::vector<std::string>{
                "Send Mail Error: not sent to not an address (not a mail address), Send to: " + recipients,
                "Send Mail Error: The mail went to: a@example.com; b@example.com. Not to: " + refused +
                    " (550 5.1.1 No such user here), Send to: a@example.com; " + refused + "; b@example.com"}));
  EXPECT_TRUE(Lines.Starting("Mail sent to: ").empty());

  // Every recipient refused: queued, given up, told once; no mail.
  Lines.Clear();
  EXPECT_TRUE(Notices.SendNotice(refused, "Subject", "Body"));
  EXPECT_EQ(Sent().size(), 1u);
  const auto errors = Lines.Starting("Send Mail Error: ");
  ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(Lines.All());
  EXPECT_TRUE(Has(errors[0], refused + " (550 5.1.1 No such user here)")) << errors[0];
  EXPECT_TRUE(Has(errors[0], ", Send to: " + refused)) << errors[0];
  EXPECT_TRUE(Lines.Starting("Mail sent to: ").empty());
  EXPECT_EQ(Queue.Waiting(), 0);
}

// No recipient, or none that is an address: nothing queued.
TEST_F(NoticesTest, EmptyRecipientsSendNothingAndWriteNoHistory) {
  Settings.GoodRecips = "";
  Settings.BadRecips = " ";
  Notices.SetSettings(Settings);
  EXPECT_FALSE(Notices.SendAddedNotice("Added: 1", "[KESTROLOG]"));
  EXPECT_FALSE(Notices.SendUnrecognizedNotice("lines"));
  EXPECT_FALSE(Notices.SendFatalNotice("boom"));
  EXPECT_FALSE(Notices.ForwardRejectedMail("s", "Subject: s\r\n\r\nx\r\n"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Lines.All().empty());

  EXPECT_FALSE(Notices.SendNotice("not an address", "s", "b"));
  EXPECT_EQ(Lines.Starting("Send Mail Error: "),
            std::vector<std::string>{"Send Mail Error: the notice has no valid recipient, Send to: not an address"});
  EXPECT_TRUE(Sent().empty());
}

// One notice per distinct error text, also across starts: the last one
// mailed is kept in the error file until a record is stored.
TEST_F(NoticesTest, AFatalErrorIsMailedOncePerDistinctTextAcrossStarts) {
  Settings.ErrorFile = Folder.Path() + "/" + FatalNoticeFileTitle;
  Notices.SetSettings(Settings);
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));
  Notices.ClearCurrentError();   // the next cycle
  EXPECT_FALSE(Notices.SendFatalNotice("Table Log is read-only"));
  EXPECT_EQ(Notices.CurrentError(), "Table Log is read-only");
  {
    // A new start of the intake: the same error is not mailed again.
    TPavletNotices restarted(Lines.Hooks(), Queue);
    restarted.SetSettings(Settings);
    EXPECT_FALSE(restarted.SendFatalNotice("Table Log is read-only"));
    EXPECT_TRUE(restarted.SendFatalNotice("Another error"));
  }
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));   // differs from the last one mailed
  // After a stored record the same error is mailed again when it comes back.
  Notices.ClearErrorTexts();
  EXPECT_EQ(Notices.CurrentError(), "");
  EXPECT_FALSE(std::filesystem::exists(Settings.ErrorFile));
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));
  EXPECT_EQ(peer_fixtures::ReadAll(Settings.ErrorFile), "Table Log is read-only");
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 4u);
  EXPECT_EQ(mails[0].Headers.at("subject"), NoticeFatalSubject);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"errors@example.com"});
  EXPECT_EQ(mails[0].Parts[0].Body,
            "A fatal error was encountered trying to process a Pavlet message:\r\n\r\nTable Log is read-only\r\n");
  EXPECT_TRUE(Has(mails[1].Parts[0].Body, "Another error"));
}

TEST_F(NoticesTest, UnrecognizedIsCountedAndHeadersNeverCarryLineBreaks) {
  Notices.ReportUnrecognized("Unrecognized Message: ", "Hello");
  Notices.ReportUnrecognized("Unrecognized Message: Msg1A2B.txt");
  EXPECT_EQ(Lines.Statistic(statUnrecognized), 2);
  const auto all = Lines.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "Unrecognized Message:  Hello");
  EXPECT_EQ(all[1].first, "Unrecognized Message: Msg1A2B.txt");

  EXPECT_TRUE(Notices.SendUnrecognizedNotice("no section here\n"));
  EXPECT_TRUE(Notices.SendNotice("errors@example.com", "Evil\r\nBcc: victim@example.com", "x"));
  EXPECT_TRUE(Notices.SendNotice("errors@example.com", std::string(300, 'x'), "x"));
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].Headers.at("subject"), NoticeUnrecognizedSubject);
  EXPECT_EQ(mails[1].RcptTo, std::vector<std::string>{"errors@example.com"});
  EXPECT_EQ(mails[1].Headers.count("bcc"), 0u);
  EXPECT_FALSE(Has(mails[1].Raw, "\r\nBcc:"));
  EXPECT_EQ(mails[2].Headers.at("subject"), std::string(255, 'x'));
}

TEST_F(NoticesTest, ForwardKeepsTheSubjectAndAttachesTheOriginal) {
  const std::string original =
      "From: Outsider <outsider@example.org>\r\nTo: intake@example.com\r\n"
      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMessage-ID: <orig@example.org>\r\n\r\nHello there.\r\n";
  ASSERT_TRUE(Notices.ForwardRejectedMail("Grüße", original));
  std::vector<TSmtpTestServer::TMail> mails = Sent();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_EQ(mail.MailFrom, "<>");   // the null reverse-path
  EXPECT_EQ(mail.Headers.at("subject"), "Grüße");
  EXPECT_FALSE(Has(mail.Headers.at("from"), "outsider"));
  EXPECT_NE(mail.Headers.at("message-id"), "<orig@example.org>");
  EXPECT_TRUE(Has(mail.Raw, "Content-Type: message/rfc822"));
  EXPECT_TRUE(Has(mail.Raw, original));   // the original, byte for byte
}

// A server that is down, or none set: the notice waits, told in words.
TEST_F(NoticesTest, ANoticeWaitsForAServerThatIsDownOrNotSet) {
  const struct {
    std::string Server, Words;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(TSmtpTestServer::FreePort()), "does not answer; it will be sent when it does"},
      {"", "no SMTP server is set; it will be sent once the setting is put right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    Lines.Clear();
    Settings.SMTPServer = c.Server;
    Notices.SetSettings(Settings);
    EXPECT_TRUE(Notices.SendNotice("errors@example.com", "s", "b"));
    ASSERT_TRUE(NoticeAwait([&] { return !Lines.Starting("Mail to errors@example.com waits: ").empty(); }))
        << testing::PrintToString(Lines.All());
    const std::string line = Lines.Starting("Mail to errors@example.com waits: ")[0];
    EXPECT_TRUE(Has(line, c.Words)) << line;
    EXPECT_TRUE(Has(line, "(next try at ")) << line;
    for (const char* library : {"Couldn't", "errno", "curl", "Failed to"}) EXPECT_FALSE(Has(line, library)) << line;
    EXPECT_TRUE(Lines.Starting("Send Mail Error: ").empty());
  }
  EXPECT_TRUE(Smtp->Mails().empty());
  EXPECT_EQ(Queue.Waiting(), 2);
}

// TLS whenever the server offers it: a certificate nobody vouches for makes
// the notice wait (nothing goes in plain text instead); one trusted carries
// it over TLS.
TEST(NoticesTlsTest, TlsWhenOfferedWithTheCertificateChecked) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  TSmtpTestServer smtp(TSmtpTestServer::OfferStartTls);
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "the certificate is trusted" : "nobody vouches for the certificate");
    TNoticeLines lines;
    TMailQueue queue;
    TPavletNotices notices(lines.Hooks(), queue);
    TNoticeSettings settings;
    settings.SMTPServer = smtp.Server();
    settings.BadRecips = "errors@example.com";
    settings.Timeout = 10;
    if (trusted) settings.CAFile = smtp.CAFile();
    notices.SetSettings(settings);
    EXPECT_TRUE(notices.SendFatalNotice(trusted ? "second" : "first"));
    ASSERT_TRUE(queue.WaitIdle(30s));
    if (!trusted) {
      const auto waits = lines.Starting("Mail to errors@example.com waits: ");
      ASSERT_EQ(waits.size(), 1u) << testing::PrintToString(lines.All());
      EXPECT_TRUE(Has(waits[0], "no secure connection to the SMTP server")) << waits[0];
      EXPECT_TRUE(smtp.Mails().empty());
      EXPECT_EQ(queue.Waiting(), 1);
    }
    queue.Shutdown(0ms);
  }
  std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].Tls);
  EXPECT_EQ(mails[0].MailFrom, "<>");   // the null reverse-path
  EXPECT_TRUE(Has(mails[0].Parts[0].Body, "second"));
}

}   // namespace
