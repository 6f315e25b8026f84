// The intake's notices against real SMTP servers (aiosmtpd, plain and with
// STARTTLS).
#include "intake/Notices.h"
#include "intake/PavletSettings.h"

#include "PeerFixtures.h"

#include <gtest/gtest.h>

namespace {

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
    TIntakeHooks hooks;
    hooks.AddHistory = [this](const std::string& text, bool detail) { History.emplace_back(text, detail); };
    hooks.AddStatistic = [this](const std::string& name, int amount) { Statistics[name] += amount; };
    Notices.SetHooks(hooks);
  }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& [text, detail] : History)
      if (text.rfind(prefix, 0) == 0) lines.push_back(text);
    return lines;
  }

  std::unique_ptr<TSmtpTestServer> Smtp;
  TNoticeSettings Settings;
  TPavletNotices Notices;
  std::vector<std::pair<std::string, bool>> History;
  std::map<std::string, int> Statistics;
};

TEST_F(NoticesTest, AddedNoticeFromTheIntakeWithTheNullReversePath) {
  ASSERT_TRUE(Notices.SendAddedNotice("Added: 42 Printer jams", "[KESTROLOG]\rTITLE=Printer jams\r\nDESCRIPTION=x\n"));
  std::vector<TSmtpTestServer::TMail> mails = Smtp->Mails();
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
  ASSERT_EQ(Lines("Mail sent to: ").size(), 1u);
  EXPECT_TRUE(History.back().second);   // a detail line
}

TEST_F(NoticesTest, ARefusedRecipientIsLoggedAndTheOthersStillGetTheNotice) {
  std::string recipients =
      std::string("a@example.com; ") + TSmtpTestServer::RefusedAddress + "; b@example.com; not an address";
  EXPECT_TRUE(Notices.SendNotice(recipients, "Subject", "Body"));
  std::vector<TSmtpTestServer::TMail> mails = Smtp->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  std::vector<std::string> errors = Lines("Send Mail Error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Has(errors[0], TSmtpTestServer::RefusedAddress)) << errors[0];
  EXPECT_TRUE(Has(errors[0], "not an address")) << errors[0];
  EXPECT_TRUE(Has(errors[0], ", Send to: " + recipients)) << errors[0];

  // Every recipient refused: a send error, no mail.
  History.clear();
  EXPECT_FALSE(Notices.SendNotice(TSmtpTestServer::RefusedAddress, "Subject", "Body"));
  EXPECT_EQ(Smtp->Mails().size(), 1u);
  ASSERT_EQ(Lines("Send Mail Error: ").size(), 1u);
  EXPECT_TRUE(Lines("Mail sent to: ").empty());
}

TEST_F(NoticesTest, EmptyRecipientsSendNothingAndWriteNoHistory) {
  Settings.GoodRecips = "";
  Settings.BadRecips = " ";
  Notices.SetSettings(Settings);
  EXPECT_FALSE(Notices.SendAddedNotice("Added: 1", "[KESTROLOG]"));
  EXPECT_FALSE(Notices.SendUnrecognizedNotice("lines"));
  EXPECT_FALSE(Notices.SendFatalNotice("boom"));
  EXPECT_FALSE(Notices.ForwardRejectedMail("s", "Subject: s\r\n\r\nx\r\n"));
  EXPECT_TRUE(Smtp->Mails().empty());
  EXPECT_TRUE(History.empty());
}

TEST_F(NoticesTest, AFatalErrorIsMailedOncePerDistinctText) {
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));
  Notices.ClearCurrentError();   // the next cycle
  EXPECT_FALSE(Notices.SendFatalNotice("Table Log is read-only"));
  EXPECT_EQ(Notices.CurrentError(), "Table Log is read-only");
  EXPECT_TRUE(Notices.SendFatalNotice("Another error"));
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));   // differs from the last one mailed
  // After a stored record the same error is mailed again when it comes back.
  Notices.ClearErrorTexts();
  EXPECT_EQ(Notices.CurrentError(), "");
  EXPECT_TRUE(Notices.SendFatalNotice("Table Log is read-only"));
  std::vector<TSmtpTestServer::TMail> mails = Smtp->Mails();
  ASSERT_EQ(mails.size(), 4u);
  EXPECT_EQ(mails[0].Headers.at("subject"), NoticeFatalSubject);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{"errors@example.com"});
  EXPECT_EQ(mails[0].Parts[0].Body,
            "A fatal error was encountered trying to process a Pavlet message:\r\n\r\nTable Log is read-only\r\n");
}

TEST_F(NoticesTest, UnrecognizedIsCountedAndHeadersNeverCarryLineBreaks) {
  Notices.ReportUnrecognized("Unrecognized Message: ", "Hello");
  Notices.ReportUnrecognized("Unrecognized Message: Msg1A2B.txt");
  EXPECT_EQ(Statistics[statUnrecognized], 2);
  ASSERT_EQ(History.size(), 2u);
  EXPECT_EQ(History[0].first, "Unrecognized Message:  Hello");
  EXPECT_EQ(History[1].first, "Unrecognized Message: Msg1A2B.txt");

  EXPECT_TRUE(Notices.SendUnrecognizedNotice("no section here\n"));
  EXPECT_TRUE(Notices.SendNotice("errors@example.com", "Evil\r\nBcc: victim@example.com", "x"));
  EXPECT_TRUE(Notices.SendNotice("errors@example.com", std::string(300, 'x'), "x"));
  std::vector<TSmtpTestServer::TMail> mails = Smtp->Mails();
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
  std::vector<TSmtpTestServer::TMail> mails = Smtp->Mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_EQ(mail.MailFrom, "<>");   // the null reverse-path
  EXPECT_EQ(mail.Headers.at("subject"), "Grüße");
  EXPECT_FALSE(Has(mail.Headers.at("from"), "outsider"));
  EXPECT_NE(mail.Headers.at("message-id"), "<orig@example.org>");
  EXPECT_TRUE(Has(mail.Raw, "Content-Type: message/rfc822"));
  EXPECT_TRUE(Has(mail.Raw, original));   // the original, byte for byte
}

TEST_F(NoticesTest, UnreachableServerIsASendError) {
  Settings.SMTPServer = "127.0.0.1:" + std::to_string(peer_fixtures::FreePort());
  Notices.SetSettings(Settings);
  EXPECT_FALSE(Notices.SendNotice("errors@example.com", "s", "b"));
  std::vector<std::string> errors = Lines("Send Mail Error: Cannot connect to the SMTP server " + Settings.SMTPServer);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(Has(errors[0], ", Send to: errors@example.com"));
  Settings.SMTPServer = "";
  Notices.SetSettings(Settings);
  EXPECT_FALSE(Notices.SendNotice("errors@example.com", "s", "b"));
  EXPECT_EQ(Lines("Send Mail Error: No SMTP server is set.").size(), 1u);
}

TEST(NoticesTlsTest, TlsWhenOfferedWithTheCertificateChecked) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
  TSmtpTestServer smtp(TSmtpTestServer::OfferStartTls);
  std::vector<std::string> history;
  TIntakeHooks hooks;
  hooks.AddHistory = [&history](const std::string& text, bool) { history.push_back(text); };
  TPavletNotices notices(hooks);
  TNoticeSettings settings;
  settings.SMTPServer = smtp.Server();
  settings.BadRecips = "errors@example.com";
  settings.Timeout = 10;
  notices.SetSettings(settings);

  // A certificate nobody vouches for: nothing goes out in plain text instead.
  EXPECT_FALSE(notices.SendFatalNotice("first"));
  ASSERT_FALSE(history.empty());
  EXPECT_TRUE(Has(history.back(), "Send Mail Error: No secure connection to the SMTP server")) << history.back();
  EXPECT_TRUE(smtp.Mails().empty());

  settings.CAFile = smtp.CAFile();
  notices.SetSettings(settings);
  EXPECT_TRUE(notices.SendFatalNotice("second"));
  std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].Tls);
  EXPECT_EQ(mails[0].MailFrom, "<>");   // the null reverse-path
  EXPECT_TRUE(Has(notices.Transcript(), "C: STARTTLS")) << notices.Transcript();
  EXPECT_TRUE(Has(notices.Transcript(), "* SSL connection using")) << notices.Transcript();
}

}   // namespace
