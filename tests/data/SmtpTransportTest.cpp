// The shared SMTP transport against aiosmtpd: refused recipients, STARTTLS
// taken whenever offered (and plain text when not), the certificate checked,
// and a login that only ever goes over TLS and never shows in a transcript.
#include "data/SMTPTransport.h"

#include "SmtpTestServer.h"

#include "data/VeskUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Base64(const std::string& data) {
  static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) value |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) value |= static_cast<unsigned char>(data[i + 2]);
    result += letters[(value >> 18) & 63];
    result += letters[(value >> 12) & 63];
    result += i + 1 < data.size() ? letters[(value >> 6) & 63] : '=';
    result += i + 2 < data.size() ? letters[value & 63] : '=';
  }
  return result;
}

const std::string Message = "From: kestro@example.org\r\nSubject: Transport\r\n\r\nHello.\r\n";

class SmtpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  }
  static void Aim(TSMTPClient& client, const TSmtpTestServer& server) {
    client.SetServer(server.Server());
    client.SetTimeout(10);
    client.SetCAFile(server.CAFile());
  }
};

TEST_F(SmtpTransportTest, RefusedRecipientsAreReportedTheOthersGetTheMailOverTlsWhenOffered) {
  const std::string refused = TSmtpTestServer::RefusedAddress;
  struct TCase {
    bool StartTls;
    std::string From, MailFrom;
  } cases[] = {
      {false, "kestro@example.org", "kestro@example.org"},
      {true, "kestro@example.org", "kestro@example.org"},
      {false, SmtpNullReversePath, "<>"},
      {true, SmtpNullReversePath, "<>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE((c.StartTls ? "STARTTLS offered, from " : "plain server, from ") + c.From);
    TSmtpTestServer server(c.StartTls ? TSmtpTestServer::OfferStartTls : TSmtpTestServer::PlainOnly);
    TSMTPClient client;
    Aim(client, server);
    TSmtpReport report = client.Send(c.From, {"a@example.org", refused, "b@example.org"}, Message);

    EXPECT_EQ(report.Refused, std::vector<std::string>{refused + " (550 5.1.1 No such user here)"});
    EXPECT_EQ(report.RefusedAddresses, std::vector<std::string>{refused});
    EXPECT_EQ(report.Secure, c.StartTls);
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].MailFrom, c.MailFrom);
    EXPECT_EQ(mails[0].RcptTo, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    EXPECT_EQ(mails[0].Tls, c.StartTls);
    EXPECT_EQ(mails[0].Raw, Message);
    EXPECT_EQ(Has(client.Transcript(), "C: STARTTLS\n"), c.StartTls) << client.Transcript();
    EXPECT_TRUE(Has(client.Transcript(), "C: RCPT TO:<" + refused + ">\nS: 550")) << client.Transcript();
  }
}

TEST_F(SmtpTransportTest, ACertificateNobodyVouchesForStopsTheMailBeforeAnyEnvelope) {
  TSmtpTestServer server(TSmtpTestServer::OfferStartTls);
  TSMTPClient client;
  Aim(client, server);
  client.SetCAFile("");   // the system's store does not know the test certificate
  std::vector<std::string> heard;
  client.OnError.Add([&heard](const std::string& message) { heard.push_back(message); });
  try {
    client.Send("kestro@example.org", {"a@example.org"}, Message);
    FAIL() << "sent without a trusted certificate";
  } catch (const EMailError& e) {
    EXPECT_TRUE(Has(e.what(), "No secure connection to the SMTP server " + server.Server())) << e.what();
  }
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_TRUE(server.Mails().empty());
  EXPECT_TRUE(Has(client.Transcript(), "C: STARTTLS")) << client.Transcript();
  EXPECT_FALSE(Has(client.Transcript(), "MAIL FROM")) << client.Transcript();
}

TEST_F(SmtpTransportTest, ALoginGoesOverTlsOnlyAndThePasswordIsNeverInTheTranscript) {
  const std::string user = "kuser", password = "s3cret-Pw";
  const std::vector<std::string> secrets = {password, Base64(password),
                                            Base64(std::string(1, '\0') + user + '\0' + password),
                                            Base64(user + '\0' + user + '\0' + password)};
  {
    SCOPED_TRACE("the server offers STARTTLS and requires the login");
    TSmtpTestServer server(TSmtpTestServer::OfferStartTls, user, password);
    TSMTPClient client;
    Aim(client, server);
    client.SetLogin(user, password);
    TSmtpReport report = client.Send("kestro@example.org", {"a@example.org"}, Message);
    EXPECT_TRUE(report.Secure);
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Login, user);
    EXPECT_TRUE(mails[0].Tls);
    EXPECT_TRUE(Has(client.Transcript(), "C: AUTH ")) << client.Transcript();
    EXPECT_TRUE(Has(client.Transcript(), "(login data hidden)")) << client.Transcript();
    for (const std::string& secret : secrets) EXPECT_FALSE(Has(client.Transcript(), secret)) << client.Transcript();
  }
  {
    SCOPED_TRACE("the server offers no STARTTLS: the login is never sent in clear");
    TSmtpTestServer server;
    TSMTPClient client;
    Aim(client, server);
    client.SetLogin(user, password);
    try {
      client.Send("kestro@example.org", {"a@example.org"}, Message);
      ADD_FAILURE() << "sent without TLS";
    } catch (const EMailError& e) {
      EXPECT_TRUE(Has(e.what(), "No secure connection to the SMTP server")) << e.what();
    }
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_FALSE(Has(client.Transcript(), "AUTH")) << client.Transcript();
    for (const std::string& secret : secrets) EXPECT_FALSE(Has(client.Transcript(), secret)) << client.Transcript();
  }
}

// Progress runs from (0, size) to (size, size); a cancel asked during the
// upload stops it, the server drops the message, and the client is ready for
// the next send.
TEST_F(SmtpTransportTest, ProgressIsReportedAndCancelStopsTheUpload) {
  TSmtpTestServer server;
  TSMTPClient client;
  Aim(client, server);
  std::string large = Message;
  for (int i = 0; i < 8192; ++i) large += std::string(62, 'x') + "\r\n";
  std::vector<std::pair<size_t, size_t>> steps;
  const int handle = client.OnProgress.Add([&](size_t sent, size_t total) { steps.emplace_back(sent, total); });
  client.Send("kestro@example.org", {"a@example.org"}, large);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.front(), std::make_pair(size_t(0), large.size()));
  EXPECT_EQ(steps.back(), std::make_pair(large.size(), large.size()));
  client.OnProgress.Remove(handle);

  std::string errors;
  client.OnError.Add([&](const std::string& text) { errors += text; });
  client.OnProgress.Add([&](size_t sent, size_t) {
    if (sent > 0) client.Cancel();
  });
  EXPECT_THROW(client.Send("kestro@example.org", {"b@example.org"}, large), EMailCanceled);
  EXPECT_EQ(errors, "");
  client.OnProgress.Clear();
  client.Send("kestro@example.org", {"c@example.org"}, Message);
  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"a@example.org"});
  EXPECT_EQ(mails[1].RcptTo, std::vector<std::string>{"c@example.org"});
}

// Once the whole message is handed over the server holds it: a Cancel
// while the server is still to answer changes nothing, the answer is awaited
// and the send ends as the server says (here: taken, and delivered).
TEST_F(SmtpTransportTest, ACancelAfterTheLastByteAwaitsTheServersAnswer) {
  TSmtpTestServer server;
  TSMTPClient client;
  Aim(client, server);
  std::atomic<bool> done = false;
  std::string outcome;
  std::thread sender([&] {
    try {
      client.Send("kestro@example.org", {TSmtpTestServer::LateAddress}, Message);
      outcome = "sent";
    } catch (const EMailCanceled&) {
      outcome = "canceled";
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    done = true;
  });
  const auto waitFor = [](const std::function<bool()>& condition, int ms) {
    for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  waitFor([&] { return server.Arrived(); }, 30000);
  ASSERT_TRUE(server.Arrived());
  client.Cancel();
  // A send that gave up would end now; one that waits ends only with the answer.
  waitFor([&] { return bool(done); }, 3000);
  server.Release();
  sender.join();
  EXPECT_EQ(outcome, "sent");
  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Raw, Message);
  // The request was cleared with the transfer: the next send goes.
  EXPECT_NO_THROW(client.Send("kestro@example.org", {"a@example.org"}, Message));
  EXPECT_EQ(server.Mails().size(), 2u);
}

// Runs the condition until it holds or the time is up; whether it holds.
bool WaitFor(const std::function<bool()>& condition, int ms) {
  for (int i = 0; i < ms / 10 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// A server that holds its answer to the whole mail past the client's
// time-out: the client says then that the mail may have been delivered and
// goes on waiting; an answer that still comes is used, one that never comes
// (or a wait that is stopped) ends as "may have been delivered", never as a
// mail that did not go. (The test server drops a mail whose client left
// before its answer, so only an answered mail is found there.)
TEST_F(SmtpTransportTest, ATimeOutAfterTheLastByteSaysTheMailMayHaveBeenDeliveredAndALateAnswerIsUsed) {
  enum TEnd { eAnswered, eNeverAnswered, eWaitStopped };
  struct TCase {
    const char* Name;
    TEnd End;
    int AnswerWait;
  } cases[] = {
      {"the answer comes after the time-out", eAnswered, 60},
      {"no answer within the answer wait", eNeverAnswered, 3},
      {"the wait is stopped", eWaitStopped, 60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpTestServer server;
    TSMTPClient client;
    Aim(client, server);
    client.SetTimeout(1);
    client.SetAnswerWait(c.AnswerWait);
    std::atomic<int> lateCount = 0;
    std::string late;
    client.OnAnswerLate.Add([&](const std::string& text) {
      late = text;
      ++lateCount;
    });
    std::atomic<bool> done = false;
    std::string outcome, error;
    std::thread sender([&] {
      try {
        const TSmtpReport report = client.Send("kestro@example.org", {TSmtpTestServer::LateAddress}, Message);
        outcome = "sent to " + JoinText(report.Delivered, "; ");
      } catch (const EMailUnanswered& e) {
        outcome = "unanswered";
        error = e.what();
      } catch (const std::exception& e) {
        outcome = "error";
        error = e.what();
      }
      done = true;
    });
    struct TRelease {
      TSmtpTestServer& Server;
      std::thread& Sender;
      ~TRelease() {
        Server.Release();
        if (Sender.joinable()) Sender.join();
      }
    } release{server, sender};
    ASSERT_TRUE(WaitFor([&] { return server.Arrived(); }, 30000));
    // Past the time-out the client still waits, and says why.
    ASSERT_TRUE(WaitFor([&] { return lateCount > 0; }, 10000));
    EXPECT_FALSE(done);
    EXPECT_EQ(late, "The SMTP server " + server.Server() +
                        " did not answer within 1 seconds after it had the whole mail. The mail may have been "
                        "delivered: check with its recipients before you send it again. Its answer is still "
                        "awaited.");
    if (c.End == eAnswered) server.Release();
    if (c.End == eWaitStopped) client.StopWaiting();
    ASSERT_TRUE(WaitFor([&] { return bool(done); }, 30000));
    sender.join();
    EXPECT_EQ(lateCount, 1);
    if (c.End == eAnswered) {
      EXPECT_EQ(outcome, std::string("sent to ") + TSmtpTestServer::LateAddress) << error;
    } else {
      EXPECT_EQ(outcome, "unanswered");
      const std::string waited = c.End == eWaitStopped ? "had not answered when the wait for it was stopped, "
                                                       : "did not answer within 3 seconds after it had the whole mail";
      EXPECT_TRUE(Has(error, "The SMTP server " + server.Server() + " " + waited)) << error;
      EXPECT_TRUE(Has(error, ". The mail may have been delivered: check with its recipients before you send it again."))
          << error;
    }
    // Taken once when answered; a client that stopped waiting never sent
    // it again.
    if (c.End == eAnswered) {
      EXPECT_EQ(server.Mails().size(), 1u);
    }
  }
}

// A stop switch turned on before the whole mail is handed over drops the
// send as Cancel does; once on, it stops the next send before it connects.
TEST_F(SmtpTransportTest, AStopSwitchDropsASendBeforeTheLastByteLikeCancel) {
  // A server that takes the connection and never greets.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  struct TClose {
    int Socket;
    ~TClose() { close(Socket); }
  } closer{listener};
  TSMTPClient client;
  client.SetServer("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  std::atomic<bool> stop = false;
  client.SetTimeout(30);
  client.SetStopSwitch(&stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  EXPECT_THROW(client.Send("kestro@example.org", {"a@example.org"}, Message), EMailCanceled);
  stopper.join();
  EXPECT_THROW(client.Send("kestro@example.org", {"a@example.org"}, Message), EMailCanceled);
  EXPECT_EQ(client.Transcript(), "");
}

// A server that drops the connection right after the last byte of the mail,
// without an answer: the mail may have been delivered, and the words say the
// connection ended, not that a wait of ten minutes ran out. The client heard
// that the server was about to have the mail whole before it did.
TEST(SmtpTransportDropTest, AConnectionDroppedAfterTheLastByteIsToldAsSuch) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<bool> whole = false;
  std::atomic<bool> wholeBeforeEnd = false;
  // Speaks just enough SMTP to be handed a mail, then hangs up.
  std::thread server([&] {
    const int connection = accept(listener, nullptr, nullptr);
    auto say = [connection](const std::string& line) { (void)!write(connection, line.data(), line.size()); };
    std::string pending;
    auto line = [&]() -> std::string {
      for (;;) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
          std::string text = pending.substr(0, end);
          pending.erase(0, end + 2);
          return text;
        }
        char buffer[4096];
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) return "QUIT";
        pending.append(buffer, size_t(n));
      }
    };
    say("220 drop.example ESMTP\r\n");
    for (;;) {
      const std::string command = line();
      if (command.rfind("EHLO", 0) == 0 || command.rfind("HELO", 0) == 0) {
        say("250 drop.example\r\n");
      } else if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0) {
        say("250 OK\r\n");
      } else if (command == "DATA") {
        say("354 go on\r\n");
        while (line() != ".") {
        }
        wholeBeforeEnd = bool(whole);
        break;
      } else {
        break;
      }
    }
    close(connection);
  });
  struct TClose {
    int Socket;
    std::thread& Server;
    ~TClose() {
      shutdown(Socket, SHUT_RDWR);
      close(Socket);
      if (Server.joinable()) Server.join();
    }
  } closer{listener, server};
  TSMTPClient client;
  client.SetServer("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  client.SetTimeout(10);
  client.OnWholeMail.Add([&] { whole = true; });
  std::string error;
  EXPECT_THROW(
      {
        try {
          client.Send("kestro@example.org", {"a@example.org"}, Message);
        } catch (const EMailUnanswered& e) {
          error = e.what();
          throw;
        }
      },
      EMailUnanswered);
  server.join();
  EXPECT_TRUE(wholeBeforeEnd);
  EXPECT_TRUE(Has(error, "The connection to the SMTP server " + client.Server() + " ended right after it had the whole "
                                                                                  "mail, before it answered"))
      << error;
  EXPECT_TRUE(Has(error, "The mail may have been delivered")) << error;
  EXPECT_FALSE(Has(error, "did not answer within")) << error;
}

// A refused sender is told as such, with the server's own reason.
TEST_F(SmtpTransportTest, ARefusedSenderIsToldWithTheServersReason) {
  TSmtpTestServer server;
  TSMTPClient client;
  Aim(client, server);
  std::string told;
  client.OnError.Add([&](const std::string& text) { told = text; });
  try {
    client.Send(TSmtpTestServer::RefusedSender, {"a@example.org"}, Message);
    FAIL() << "no error";
  } catch (const EMailError& error) {
    EXPECT_EQ(std::string(error.what()), "The SMTP server " + server.Server() + " refused the sender " +
                                             TSmtpTestServer::RefusedSender +
                                             ": 550 5.7.1 Sender not allowed to relay here");
  }
  EXPECT_TRUE(Has(told, "550 5.7.1 Sender not allowed")) << told;
  EXPECT_TRUE(server.Mails().empty());
}

TEST(SmtpTransportCheckTest, SettingsAndEnvelopeAreCheckedBeforeAnyConnection) {
  struct TCase {
    std::string Server, From;
    std::vector<std::string> Recipients;
    std::string Error;
  } cases[] = {
      {"", "kestro@example.org", {"a@example.org"}, "No SMTP server is set."},
      {"host/path?x", "kestro@example.org", {"a@example.org"}, "The SMTP server \"host/path?x\" is not a host name."},
      {"127.0.0.1:1",
       "<kestro@example.org>",
       {"a@example.org"},
       "The sender \"<kestro@example.org>\" is not a mail address."},
      {"127.0.0.1:1", "", {"a@example.org"}, "The sender \"\" is not a mail address."},
      {"127.0.0.1:1", SmtpNullReversePath, {}, "The mail has no recipient."},
      {"127.0.0.1:1",
       SmtpNullReversePath,
       {"a@example.org>\r\nDATA"},
       "The recipient \"a@example.org>  DATA\" is not a mail address."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    TSMTPClient client;
    client.SetServer(c.Server);
    try {
      client.Send(c.From, c.Recipients, Message);
      ADD_FAILURE() << "no error";
    } catch (const EMailError& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
    EXPECT_EQ(client.Transcript(), "");
  }
}

}   // namespace
