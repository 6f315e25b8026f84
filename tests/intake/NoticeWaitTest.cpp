// The intake's notices wait for a mail server that does not take them this
// time: stored in the database's outbox, tried again after the waits of the
// intake's settings file with the server that file names at each try, sent
// once when the server takes them, and given up only when it refuses them for
// good; the history tells each step in words.
#include "IntakeFixture.h"
#include "PeerFixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

class NoticeWaitTest : public TIntakeFixture {
 protected:
  void SetUp() override {
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    Port = TSmtpTestServer::FreePort();
    Down = "127.0.0.1:" + std::to_string(Port);
    SetMailSettings(Down);
    // As the program does: the queue works the outbox, and a notice given
    // up is told here.
    UseOutbox();
    Outgoing.SetSaverHere([](const TMailJob& job) { return job.SenderName == NoticeSenderName; });
  }

  // Pavlet.ini with the server and short waits: one second to each try and
  // to each server reply.
  void SetMailSettings(const std::string& server, const std::string& goodRecips = "staff@example.com") {
    WriteSettings("[KESTROLOG]\nTable=Log\n[Settings]\nSMTPServer=" + server + "\nSMTPTimout=1\nRetrySeconds=1\n" +
                  "GoodRecips=" + goodRecips + "\nBadRecips=errors@example.com\n");
  }
  // Waits until a history line holds the text (at most 30 seconds).
  bool AwaitHistory(const std::string& part) {
    for (int i = 0; i < 3000 && !HistoryHas(part); ++i) std::this_thread::sleep_for(10ms);
    return HistoryHas(part);
  }
  std::string AllHistory() {
    std::lock_guard<std::mutex> lock(HistoryLock);
    std::string all;
    for (const auto& line : History) all += line + "\n";
    return all;
  }
  void ClearHistory() {
    std::lock_guard<std::mutex> lock(HistoryLock);
    History.clear();
  }
  // The position of the first history line that holds the text (-1: none).
  int HistoryIndex(const std::string& part) {
    std::lock_guard<std::mutex> lock(HistoryLock);
    for (size_t i = 0; i < History.size(); ++i)
      if (History[i].find(part) != std::string::npos) return int(i);
    return -1;
  }

  int Port = 0;
  std::string Down;
};

// The server is down (nothing listens), then silent (it takes the connection
// and never says a word), then busy (451 to the sender), then takes mail:
// the new record's notice waits through each, told in words and never in the
// transfer library's, and reaches the server once.
TEST_F(NoticeWaitTest, ANoticeWaitsThroughADownSilentAndBusyServerAndGoesOnce) {
  WriteRequest("a.txt", Section + "Title=Pump leaks\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  ASSERT_EQ(LogRows().size(), 1u);
  const std::string waits = "Mail to staff@example.com waits: the mail server " + Down;
  ASSERT_TRUE(AwaitHistory(waits + " does not answer; it will be sent when it does")) << AllHistory();
  {
    const TSilentMailServer silent(Port);
    ASSERT_TRUE(AwaitHistory(waits + " does not answer (nothing came within 1 second)")) << AllHistory();
  }
  TSmtpTestServer busy(TSmtpTestServer::PlainOnly, {}, {}, Port, "451 4.3.0 try again later");
  ASSERT_TRUE(AwaitHistory(waits + " asks to try again later (451 4.3.0 try again later)")) << AllHistory();
  EXPECT_TRUE(busy.Mails().empty());
  busy.SetAnswer("");
  ASSERT_TRUE(AwaitHistory("~Mail sent to: staff@example.com")) << AllHistory();

  const auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, oxSent);
  EXPECT_EQ(Outgoing.Waiting(), 0);
  const auto mails = busy.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Headers.at("subject"), "Pavlet: Added: 1 Pump leaks");
  EXPECT_EQ(mails[0].MailFrom, "<>");
  EXPECT_LT(HistoryIndex(waits), HistoryIndex("~Mail sent to: "));
  EXPECT_EQ(HistoryCount("Mail sent to: "), 1);
  EXPECT_EQ(HistoryCount("Send Mail Error: "), 0);
  const std::string all = AllHistory();
  for (const char* library : {"Couldn't", "errno", "curl", "Failed to", "Timeout was reached"})
    EXPECT_FALSE(Has(all, library)) << all;
}

// A recipient the server refuses for good: the notice is given up (every
// recipient refused) or goes to the others (some refused), and either is
// told once, also when the queue looks in the outbox again.
TEST_F(NoticeWaitTest, ARefusedRecipientIsToldOnce) {
  TSmtpTestServer smtp(TSmtpTestServer::PlainOnly, {}, {}, Port);
  const std::string refused = TSmtpTestServer::RefusedAddress;
  const struct {
    std::string To;
    std::vector<std::string> Received;   // who got the notice
    std::string Words;                   // the history line holds them
    int State;                           // the outbox row's at the end
  } cases[] = {
      {refused, {}, "refused every recipient: " + refused + " (550 5.1.1 No such user here), Send to: " + refused,
       oxLost},
      {"staff@example.com; " + refused, {"staff@example.com"},
       "The mail went to: staff@example.com. Not to: " + refused +
           " (550 5.1.1 No such user here), Send to: staff@example.com; " + refused,
       oxSent},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To);
    ClearHistory();
    smtp.Clear();
    Database.ExecSQL("DELETE FROM " + QuoteIdent(tblOutbox));
    SetMailSettings(smtp.Server(), c.To);
    const std::string name = "Refused " + std::to_string(++number);
    WriteRequest(name + ".txt", Section + "Title=" + name + "\n");
    ASSERT_TRUE(Cycle().CheckForMessages());
    ASSERT_TRUE(Outgoing.WaitIdle(30s));
    Outgoing.SendOutbox();   // a look again: nothing is told twice
    const auto rows = Outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].State, c.State);
    EXPECT_TRUE(rows[0].Told);
    EXPECT_EQ(HistoryCount("Send Mail Error: "), 1) << AllHistory();
    EXPECT_TRUE(HistoryHas(c.Words)) << AllHistory();
    EXPECT_EQ(HistoryCount("Mail sent to: "), 0);
    std::vector<std::string> received;
    for (const auto& mail : smtp.Mails()) received.insert(received.end(), mail.RcptTo.begin(), mail.RcptTo.end());
    EXPECT_EQ(received, c.Received);
  }
}

// The administrator puts the server right in Pavlet.ini while a notice
// waits: its next try uses the server the file names now.
TEST_F(NoticeWaitTest, AChangedServerIsUsedForANoticeAlreadyWaiting) {
  WriteRequest("a.txt", Section + "Title=Waits for a server\n");
  ASSERT_TRUE(Cycle().CheckForMessages());
  ASSERT_TRUE(AwaitHistory("Mail to staff@example.com waits: the mail server " + Down + " does not answer"))
      << AllHistory();
  TSmtpTestServer other;
  SetMailSettings(other.Server());
  ASSERT_TRUE(AwaitHistory("~Mail sent to: staff@example.com")) << AllHistory();
  const auto mails = other.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Headers.at("subject"), "Pavlet: Added: 1 Waits for a server");
  const auto rows = Outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, oxSent);
}

}   // namespace
