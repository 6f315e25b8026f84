// The mail composer against the SMTP test server: To, CC and BCC (hidden
// rows send nothing), a refused recipient or sender, Cancel while the server
// keeps the client waiting or answers late, closing during a transfer; how
// the attachment view tells a document in the mail from a file attached;
// the composer that SendMailMessage fills; ResolveRecipients.
#include "../../client/ClientFixture.h"
#include "../../data/SmtpTestServer.h"

#include "controls/RecipientBox.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "views/MailUtil.h"
#include "views/SMTPForm.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include <arpa/inet.h>

#include <fstream>
#include <functional>
#include <memory>

namespace {

// A server that takes the connection and never greets: a transfer that
// stays open until it is cancelled.
class TSilentServer {
 public:
  TSilentServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(FSocket, 4);
    socklen_t length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~TSilentServer() { close(FSocket); }
  std::string Server() const { return "127.0.0.1:" + std::to_string(FPort); }

 private:
  int FSocket = -1;
  int FPort = 0;
};

class MailComposerTest : public ClientFixture {
 protected:
  TDataTestFolder Folder;

  void SetUp() override {
    ClientFixture::SetUp();
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    MailInfo->SetMailType(mtSMTP);
    MailInfo->SetSMTPTimout(20);
    SetEmail("ADMIN", "admin@example.com");
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                 QuoteIdent(fldInactive) + ") VALUES ('JDOE', 0)");
    Host.PeopleTable->Refresh();
  }
  void SetEmail(const std::string& login, const std::string& address) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {address, login});
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const TDialogCall& call : Dialogs.Calls()) captions.push_back(call.Caption);
    return captions;
  }
  // Sends and waits until the sending thread has reported back.
  static void SendAndWait(TSMTPForm& form) {
    form.Send();
    EXPECT_TRUE(WaitUntil([&] { return !form.Sending(); }, 60000));
  }
  // Runs the event loop until the condition holds or the time is up; whether
  // it holds.
  static bool WaitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QTest::qWait(10);
    return condition();
  }
};

TEST_F(MailComposerTest, SendsToCcAndBccAndHiddenRowsSendNone) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  struct TCase {
    bool CC, BCC;
    std::vector<std::string> Recipients;
  } cases[] = {
      {true, true, {"admin@example.com", "to@example.org", "cc@example.org", "bcc@example.org"}},
      {false, true, {"admin@example.com", "to@example.org", "bcc@example.org"}},
      {false, false, {"admin@example.com", "to@example.org"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.CC ? "CC" : "-") + (c.BCC ? " BCC" : " -"));
    smtp.Clear();
    TSMTPForm form;
    // A login name resolves to the person's address.
    form.ToEdit()->SetAddresses("ADMIN; to@example.org");
    form.CCEdit()->SetAddresses("cc@example.org");
    form.BCCEdit()->SetAddresses("bcc@example.org");
    form.SetCCShown(c.CC);
    form.SetBCCShown(c.BCC);
    form.SubjectEdit()->setText("Pump report");
    form.BodyMemo()->setPlainText("  The pump is fixed.\n\n");
    form.show();
    SendAndWait(form);
    EXPECT_EQ(form.StatusText(), "Message sent");
    EXPECT_EQ(form.result(), int(mrOk));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(Dialogs.Calls().empty()) << Captions()[0];
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].MailFrom, "admin@example.com");
    EXPECT_EQ(mails[0].RcptTo, c.Recipients);
    EXPECT_EQ(mails[0].Headers.count("cc"), c.CC ? 1u : 0u);
    EXPECT_EQ(mails[0].Headers.count("bcc"), 0u);
    EXPECT_EQ(mails[0].Headers.at("subject"), "Pump report");
    ASSERT_FALSE(mails[0].Parts.empty());
    EXPECT_EQ(mails[0].Parts[0].Body.find("The pump is fixed."), 0u) << mails[0].Parts[0].Body;
  }
}

// A mail some recipients did not get is told in one box: who got it, who
// did not and the server's reason; the window stays with only the
// recipients left, so another try sends nobody the mail twice. A mail that
// went to no one, or a sender the server refuses, is an error that keeps
// everything.
TEST_F(MailComposerTest, ARefusedRecipientIsToldWithWhoGotTheMailAndStaysForAnotherTry) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  const std::string refused = TSmtpTestServer::RefusedAddress;
  {
    SCOPED_TRACE("one of two refused: the other gets the mail");
    TSMTPForm form;
    form.ToEdit()->SetAddresses("a@example.org; " + refused);
    form.SubjectEdit()->setText("Pumps");
    form.show();
    SendAndWait(form);
    const auto calls = Dialogs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Mail Error");
    EXPECT_EQ(calls[0].Text, "The mail went to: a@example.org\r\rCannot send mail to: " + refused +
                                 "\r550 5.1.1 No such user here\r\r");
    EXPECT_EQ(form.StatusText(), "Message sent to 1 of 2 recipients");
    ASSERT_EQ(smtp.Mails().size(), 1u);
    EXPECT_EQ(smtp.Mails()[0].RcptTo, std::vector<std::string>{"a@example.org"});
    // Open for another try, to the one left only.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ToEdit()->GetAddresses(), refused);
    EXPECT_EQ(form.SubjectEdit()->text(), "Pumps");
    EXPECT_TRUE(form.findChild<QAction*>("Send1")->isEnabled());
  }
  Dialogs.ClearCalls();
  smtp.Clear();
  {
    SCOPED_TRACE("the only recipient refused: the composer stays open");
    TSMTPForm form;
    form.ToEdit()->SetAddresses(refused);
    form.show();
    SendAndWait(form);
    const auto calls = Dialogs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Mail Error");
    EXPECT_NE(calls[0].Text.find(refused), std::string::npos) << calls[0].Text;
    EXPECT_NE(calls[0].Text.find("550 5.1.1 No such user here"), std::string::npos) << calls[0].Text;
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_TRUE(form.findChild<QAction*>("Send1")->isEnabled());
    EXPECT_TRUE(smtp.Mails().empty());
  }
  Dialogs.ClearCalls();
  {
    SCOPED_TRACE("the sender refused: told with the server's reason");
    SetEmail("ADMIN", TSmtpTestServer::RefusedSender);
    Host.PeopleTable->Refresh();
    TSMTPForm form;
    form.ToEdit()->SetAddresses("a@example.org");
    form.show();
    SendAndWait(form);
    const auto calls = Dialogs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Caption, "Mail Error");
    EXPECT_EQ(calls[0].Text, "The SMTP server " + smtp.Server() + " refused the sender " +
                                 TSmtpTestServer::RefusedSender + ": 550 5.7.1 Sender not allowed to relay here");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ToEdit()->GetAddresses(), "a@example.org");
    EXPECT_TRUE(smtp.Mails().empty());
  }
}

// Once the server has the whole mail, Cancel is no longer offered and a
// Cancel asked for all the same changes nothing: the server's late answer is
// awaited and told ("Message sent"), never "Operation has been canceled"
// for a mail that is delivered. Closing meanwhile says why the window stays
// in a note of its own, as information, never in a box that could stay after
// the mail went and the window closed.
TEST_F(MailComposerTest, ClosingWhileTheServerIsToAnswerSaysSoInTheWindowAndTheMailIsToldAsSent) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  TSmtpTestServer smtp;
  MailInfo->SetSMTPServer(smtp.Server());
  TSMTPForm form;
  form.ToEdit()->SetAddresses(TSmtpTestServer::LateAddress);
  form.BodyMemo()->setPlainText("The pump is fixed.");
  form.show();
  form.Send();
  // The server answers only once released: the test never leaves it waiting.
  struct TRelease {
    TSmtpTestServer& Server;
    ~TRelease() { Server.Release(); }
  } release{smtp};
  ASSERT_TRUE(WaitUntil([&] { return smtp.Arrived(); }, 30000));
  QAction* cancel = form.findChild<QAction*>("Cancel1");
  EXPECT_TRUE(WaitUntil([&] { return !cancel->isEnabled(); }, 10000));
  EXPECT_TRUE(form.Sending());
  EXPECT_EQ(form.StatusText(), "Waiting for the server's answer...");
  // Closing says why it must wait, not to click a Cancel no longer offered,
  // and asks nothing.
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Text;
  EXPECT_EQ(form.CloseNote(), "The server has the whole mail and is still to answer.  Wait for its answer.");
  EXPECT_EQ(form.CloseNoteKind(), int(mtInformation));
  const QWidget* note = form.findChild<QWidget*>("CloseNote");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  form.CancelSend();
  // A send that gave up would end now; one that waits ends with the answer.
  WaitUntil([&] { return !form.Sending(); }, 3000);
  smtp.Release();
  ASSERT_TRUE(WaitUntil([&] { return !form.Sending(); }, 30000));
  EXPECT_EQ(form.StatusText(), "Message sent");
  EXPECT_EQ(form.result(), int(mrOk));
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.CloseNote(), "");
  EXPECT_TRUE(Dialogs.Calls().empty());
  ASSERT_EQ(smtp.Mails().size(), 1u);
  EXPECT_EQ(smtp.Mails()[0].RcptTo, std::vector<std::string>{TSmtpTestServer::LateAddress});
}

// The server holds its answer to the whole mail past the time-out: the
// status line says the mail may have been delivered and to check before
// sending it again, and Cancel comes back to stop the wait. An answer that
// still comes is used ("Message sent"). A wait stopped without one is told
// as "Mail May Have Been Sent", never as a mail not sent, and another Send
// asks first ("Send Again"): No sends nothing.
TEST_F(MailComposerTest, ATimeOutAfterTheLastByteIsToldAsPossiblyDeliveredWithNoPlainSecondSend) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  MailInfo->SetSMTPTimout(1);
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the answer comes late" : "the wait is stopped");
    TSmtpTestServer smtp;
    struct TRelease {
      TSmtpTestServer& Server;
      ~TRelease() { Server.Release(); }
    } release{smtp};
    MailInfo->SetSMTPServer(smtp.Server());
    Dialogs.ClearCalls();
    TSMTPForm form;
    form.ToEdit()->SetAddresses(TSmtpTestServer::LateAddress);
    form.SubjectEdit()->setText("Pumps");
    form.show();
    form.Send();
    ASSERT_TRUE(WaitUntil([&] { return smtp.Arrived(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return form.StatusText().contains("may have been delivered"); }, 15000))
        << form.StatusText().toStdString();
    EXPECT_EQ(form.StatusText().toStdString(),
              "The SMTP server " + smtp.Server() +
                  " did not answer within 1 seconds after it had the whole mail. The mail may have been delivered: "
                  "check with its recipients before you send it again. Its answer is still awaited.");
    EXPECT_TRUE(form.Sending());
    QAction* cancel = form.findChild<QAction*>("Cancel1");
    EXPECT_TRUE(cancel->isEnabled());
    if (answered) {
      smtp.Release();
      ASSERT_TRUE(WaitUntil([&] { return !form.Sending(); }, 30000));
      EXPECT_EQ(form.StatusText(), "Message sent");
      EXPECT_EQ(form.result(), int(mrOk));
      EXPECT_TRUE(Dialogs.Calls().empty());
      EXPECT_EQ(smtp.Mails().size(), 1u);
      continue;
    }
    cancel->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !form.Sending(); }, 15000));
    EXPECT_TRUE(form.MaybeSent());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.StatusText(), "The mail may have been delivered");
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Caption, "Mail May Have Been Sent");
    EXPECT_EQ(Dialogs.Calls()[0].Icon, TMsgIcon::Warning);
    EXPECT_EQ(Dialogs.Calls()[0].Text.find("The SMTP server " + smtp.Server() +
                                           " had not answered when the wait for it was stopped, "),
              0u)
        << Dialogs.Calls()[0].Text;
    EXPECT_NE(Dialogs.Calls()[0].Text.find(
                  "The mail may have been delivered: check with its recipients before you send it again."),
              std::string::npos);
    // No plain second send: it asks, and No keeps the mail from going again.
    Dialogs.SetMessageAnswer(mrNo);
    form.Send();
    EXPECT_FALSE(form.Sending());
    ASSERT_EQ(Dialogs.Calls().size(), 2u);
    EXPECT_EQ(Dialogs.Calls()[1].Caption, "Send Again");
    EXPECT_NE(Dialogs.Calls()[1].Text.find("This mail may have been delivered already"), std::string::npos);
    EXPECT_TRUE(form.MaybeSent());
    // (The test server drops a mail whose client left before its answer.)
    EXPECT_TRUE(smtp.Mails().empty());
    Dialogs.SetMessageAnswer(mrNone);
  }
}

// The attachment view tells a document shown in the mail from the same
// file attached: each caption says how its file goes, and the icons differ.
TEST_F(MailComposerTest, TheViewTellsADocumentInTheMailFromOneAttached) {
  const std::string document = Folder.File("ReqList.htm");
  std::ofstream(document) << "<html><body>Requests</body></html>";
  TSMTPForm inlined, attached;
  inlined.SetBodyDocument(document);
  attached.AddAttachment(document);
  ASSERT_EQ(inlined.AttachmentView()->count(), 1);
  ASSERT_EQ(attached.AttachmentView()->count(), 1);
  const QListWidgetItem* shown = inlined.AttachmentView()->item(0);
  const QListWidgetItem* file = attached.AttachmentView()->item(0);
  EXPECT_EQ(shown->text(), "ReqList.htm\n" + TSMTPForm::InlineCaption);
  EXPECT_EQ(file->text(), "ReqList.htm\n" + TSMTPForm::AttachedCaption);
  EXPECT_NE(shown->icon().pixmap(32, 32).toImage(), file->icon().pixmap(32, 32).toImage());
  EXPECT_TRUE(inlined.FirstIsBody());
  EXPECT_FALSE(attached.FirstIsBody());
}

TEST_F(MailComposerTest, CancelStopsTheTransferAndClosingWaitsForIt) {
  TSilentServer server;
  MailInfo->SetSMTPServer(server.Server());
  TSMTPForm form;
  form.ToEdit()->SetAddresses("a@example.org");
  form.show();
  form.Send();
  ASSERT_TRUE(form.Sending());
  EXPECT_EQ(form.StatusText(), "Opening connection...");
  QAction* send = form.findChild<QAction*>("Send1");
  QAction* cancel = form.findChild<QAction*>("Cancel1");
  EXPECT_FALSE(send->isEnabled());
  EXPECT_FALSE(form.BodyMemo()->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());

  // Closing is refused while the transfer runs, with a note in the window
  // (a box could stay after the transfer ended).
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Dialogs.Calls().empty());
  EXPECT_EQ(form.CloseNote(), "Transfer in Progress.  Click Cancel button first.");
  EXPECT_EQ(form.CloseNoteKind(), int(mtWarning));

  cancel->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !form.Sending(); }, 15000));
  EXPECT_EQ(form.StatusText(), "Operation has been canceled");
  EXPECT_EQ(form.CloseNote(), "");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_TRUE(Dialogs.Calls().empty());

  // Not sent: closing asks first, and No keeps the mail.
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Discard Mail");
  EXPECT_EQ(Dialogs.Calls()[0].Text, "Do you want to discard this mail?\r\r");
  Dialogs.SetMessageAnswer(mrYes);
  form.close();
  EXPECT_FALSE(form.isVisible());
}

// A file that cannot be read stops the mail before any connection; the
// composer keeps everything for another try.
TEST_F(MailComposerTest, AnUnreadableAttachmentIsAMailErrorAndNothingIsLost) {
  MailInfo->SetSMTPServer("127.0.0.1:1");
  TSMTPForm form;
  form.ToEdit()->SetAddresses("a@example.org");
  form.BodyMemo()->setPlainText("Text");
  form.AddAttachment(Folder.File("gone.pdf"));
  form.show();
  SendAndWait(form);
  const auto calls = Dialogs.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Mail Error");
  EXPECT_NE(calls[0].Text.find("gone.pdf"), std::string::npos) << calls[0].Text;
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.Attachments().Count(), 1);
  EXPECT_EQ(form.BodyMemo()->toPlainText(), "Text");
  EXPECT_TRUE(form.BodyMemo()->isEnabled());
  EXPECT_TRUE(form.findChild<QAction*>("Send1")->isEnabled());
}

// With the dialog, a text document with an empty body becomes the body and
// the other files are attached; of several files dropped only the first is
// taken.
TEST_F(MailComposerTest, TheDialogTakesATextDocumentAsBodyAndTheFirstDroppedFile) {
  const std::string text = Folder.File("Req17.txt"), picture = Folder.File("logo.png");
  std::vector<std::string> dropped;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) dropped.push_back(Folder.File(name));
  std::ofstream(text) << "Request 17\nPump\n";
  for (const std::string& file : {picture, dropped[0], dropped[1], dropped[2]}) std::ofstream(file) << "x";
  TStringList attachments;
  attachments.Add(text);
  attachments.Add(picture);

  bool driven = false;
  TScopedModalDriver driver([&](QDialog& dialog) {
    auto* form = dynamic_cast<TSMTPForm*>(&dialog);
    if (!form) return int(mrCancel);
    driven = true;
    EXPECT_EQ(form->windowTitle(), "Mail Message");
    EXPECT_EQ(form->ToEdit()->GetAddresses(), "to@example.org");
    EXPECT_EQ(form->SubjectEdit()->text(), "17  Pump");
    EXPECT_EQ(form->BodyMemo()->toPlainText(), "Request 17\nPump\n");
    EXPECT_EQ(std::vector<std::string>(form->Attachments().begin(), form->Attachments().end()),
              std::vector<std::string>{picture});
    EXPECT_EQ(form->AttachmentView()->count(), 1);

    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& file : dropped) urls << QUrl::fromLocalFile(QString::fromStdString(file));
    data->setUrls(urls);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: outside a real drag Qt routes drops to no one.
    static_cast<QObject*>(form)->event(&drop);
    delete data;
    EXPECT_EQ(std::vector<std::string>(form->Attachments().begin(), form->Attachments().end()),
              (std::vector<std::string>{picture, dropped[0]}));
    EXPECT_EQ(form->AttachmentView()->count(), 2);
    if (QListWidgetItem* item = form->AttachmentView()->item(1)) {
      EXPECT_EQ(item->text(), "a.pdf\n" + TSMTPForm::AttachedCaption);
      EXPECT_FALSE(item->icon().isNull());
    }
    return int(mrCancel);
  });
  SendMailMessage("to@example.org", "17  Pump", "", {}, attachments, true);
  EXPECT_TRUE(driven);
}

TEST_F(MailComposerTest, ResolveRecipientsTurnsLoginNamesIntoAddresses) {
  struct TCase {
    std::string Text, Resolved;
  } cases[] = {
      {"ADMIN; someone@example.org", "admin@example.com; someone@example.org"},
      {"nobody", "nobody"},   // no such person
      {"JDOE", "JDOE"},       // a person without an address
      {"ADMIN\r\nADMIN;", "admin@example.com"},
      {"x@example.org\r\nADMIN", "x@example.org; admin@example.com"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ResolveRecipients(c.Text), c.Resolved) << c.Text;
}

}   // namespace
