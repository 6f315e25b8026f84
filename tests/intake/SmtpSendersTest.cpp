// The client's mail and the intake's notices go out through one SMTP
// transport: both take TLS whenever the server offers STARTTLS, both still
// send in plain text to a server that does not, and both report a refused
// recipient while the others get the mail.
#include "data/SMTPMail.h"
#include "intake/Notices.h"

#include "PeerFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace {

// Sends one client mail and one intake notice to a local test server, first without STARTTLS and
// then with it, and compares what arrived. SendSMTPMail works directly and returns the addresses
// it could not reach, while the notice passes through a TMailQueue and reports its failure later
// through the AddHistory hook. The queue must therefore be idle before the history and the
// server's mails are read.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SmtpSendersTest, TheClientsMailAndTheNoticesTakeTlsWhenOfferedAndPlainTextOtherwise) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  const std::string refused = TSmtpTestServer::RefusedAddress;
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "the server offers STARTTLS" : "the server offers no STARTTLS");
    TSmtpTestServer server(offered ? TSmtpTestServer::OfferStartTls : TSmtpTestServer::PlainOnly);

    TSMTPClient client;
    client.SetServer(server.Server());
    client.SetTimeout(10);
    // In the STARTTLS round the client needs this to verify the test server's certificate.
    client.SetCAFile(server.CAFile());
    TStringList notSent = SendSMTPMail(client, nullptr, "ADMIN", "kestro@example.org", "a@example.org; " + refused, "",
                                       "", "Client mail", "Hi", "", "", {});
    EXPECT_EQ(notSent, TStringList{refused});

    std::vector<std::string> history;
    std::mutex lock;
    TIntakeHooks hooks;
    // The hook uses history and lock by reference; both are declared before the queue and so
    // outlive it.
    hooks.AddHistory = [&](const std::string& text, bool) {
      std::lock_guard<std::mutex> guard(lock);
      history.push_back(text);
    };
    TMailQueue queue;
    TPavletNotices notices(hooks, queue);
    TNoticeSettings settings;
    settings.SMTPServer = server.Server();
    settings.BadRecips = "errors@example.com; " + refused;
    settings.Timeout = 10;
    settings.CAFile = server.CAFile();
    notices.SetSettings(settings);
    // True although one recipient will be refused: that result is known only once the queue has
    // delivered.
    EXPECT_TRUE(notices.SendFatalNotice("Table Log is read-only"));
    ASSERT_TRUE(queue.WaitIdle(std::chrono::seconds(30)));
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_EQ(history, (std::vector<std::string>{"Send Mail Error: The mail went to: errors@example.com. Not to: " +
                                                   refused + " (550 5.1.1 No such user here), Send to: " +
                                                   settings.BadRecips}));
    }

    std::vector<TSmtpTestServer::TMail> mails = server.Mails();
    // Two mails, not four: a refused address only drops out of its mail's recipients.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].MailFrom, "kestro@example.org");
    EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"a@example.org"});
    EXPECT_EQ(mails[0].Headers.at("subject"), "Client mail");
    EXPECT_EQ(mails[0].Tls, offered);
    // The notice goes out with SMTP's empty sender, to which no bounce is returned.
    EXPECT_EQ(mails[1].MailFrom, "<>");
    EXPECT_EQ(mails[1].RcptTo, std::vector<std::string>{"errors@example.com"});
    EXPECT_EQ(mails[1].Headers.at("subject"), NoticeFatalSubject);
    EXPECT_EQ(mails[1].Tls, offered);
    // Checks the client's side as well: without an offer the command must not even be tried.
    EXPECT_EQ(Has(client.Transcript(), "C: STARTTLS\n"), offered) << client.Transcript();
  }
}

}   // namespace
