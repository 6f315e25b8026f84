// Notification mails of the desktop program, as a person meets them: the
// work-request window saves through the work-request layer, the Detail view
// makes the notification's document and the program's mail queue sends it,
// against the SMTP test server. The save never waits for the mail server,
// and what becomes of the mail is told in the window's status bar.
#include "../../client/ProbFormFixture.h"
#include "../../data/SmtpTestServer.h"

#include "client/ClientServices.h"
#include "client/MailReports.h"
#include "controls/DBControls.h"
#include "controls/StatusBars.h"
#include "data/IniMemo.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "platform/PrivateFolder.h"
#include "requests/RequestSave.h"
#include "views/PrintDetailForm.h"
#include "views/ViewWindowServices.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

class NotificationMailTest : public TWithSmtpServer<ProbFormFixture> {
 protected:
  void SetUp() override {
    if (!FServer) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
    ProbFormFixture::SetUp();
    FServer->Clear();
    FSavedTemplates = TemplateInfo;
    FSavedTemplateDir = PrintTemplateDir;
    PrintTemplateDir = Folder.Sub("Template/Print");
    std::ofstream(PrintTemplateDir + "/Default.htm") << "<html>\n<body>\n<h1>[_ID] [_Title]</h1>\n</body>\n</html>\n";
    TemplateInfo.NotifyTemplate = "Default.htm";
    TemplateInfo.NotifyAttach = true;
    SetPrivateUserFolder(Folder.Sub("private"));
    SetPrivateDataFolder(Folder.Sub("data"));
    FSavedSettings = SystemSettings;
    Settings.LoadFromText("");
    SystemSettings = &Settings;
    if (!MailInfo) MailInfo = std::make_unique<TVeskMailInfo>();
    FSavedMail = *MailInfo;
    MailInfo->SetNotifyType(mtSMTP);
    MailInfo->SetSMTPServer(FServer->Server());
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {std::string("admin@example.com"), std::string("ADMIN")});
    Host.PeopleTable->Refresh();
    AddRequest(40, "Pump");
    // The program's set-up: the Detail view sends the notifications, the
    // queue's news goes to the windows.
    InstallViewWindows();
    FReports = InstallMailReports(MailQueue());
  }
  void TearDown() override {
    if (!FServer) return;
    FServer->Release();   // a test never leaves the server holding a mail
    MailQueue().WaitIdle(std::chrono::seconds(60));
    MailQueue().OnMailState.Remove(FReports);
    MailQueue().SetKeepFolder({});
    InstallViewServices(nullptr);
    RequestMailRunner = nullptr;
    SaveDetailDocument = nullptr;
    ProbFormFixture::TearDown();
    SystemSettings = FSavedSettings;
    *MailInfo = FSavedMail;
    TemplateInfo = FSavedTemplates;
    PrintTemplateDir = FSavedTemplateDir;
    SetPrivateUserFolder({});
    SetPrivateDataFolder({});
  }
  // One rule that matches every save, mailed to the recipients.
  void AddRule(const std::string& mailTo) {
    TVeskNotify& rule = Host.Notifications.AddItem();
    rule.SetSubject("Changed: ");
    rule.SetMailTo(mailTo);
    Host.Notifications.SetEnabled(true);
    Host.Notifications.SaveToIni(Settings);
    Host.Notifications.TouchUpdated(Settings);
  }
  // Runs the event loop until the condition holds or the time is up.
  static bool WaitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QTest::qWait(10);
    return condition();
  }
  static std::string StatusOf(TProbForm& form) {
    return form.StatusBar() ? form.StatusBar()->LastMessage().toStdString() : std::string();
  }
  bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TDataTestFolder Folder;
  TIniMemo Settings;
  TIniMemo* FSavedSettings = nullptr;
  TVeskMailInfo FSavedMail;
  TemplateInfoType FSavedTemplates;
  std::string FSavedTemplateDir;
  int FReports = 0;
};

// The mail server holds its answer to the whole mail: the save returns at
// once with the request stored, the window takes typing meanwhile, the
// status bar says that the server is late and the mail may have been
// delivered, and once the answer comes that the mail was sent; the server
// got it once, and no box ever asked anything.
TEST_F(NotificationMailTest, ASaveThatNotifiesReturnsWhileTheServerWaitsAndTheMailGoesOnce) {
  MailInfo->SetSMTPTimout(1);
  AddRule(TSmtpTestServer::LateAddress);
  TProbForm& form = Open("40", true);
  form.EditButtonClick();
  form.TabLog().FieldByName(fldTitle).SetAsString("Pump leaks");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(form.Saver().LastSave().NotifySent, 1) << form.Saver().LastSave().Problems.Text();
  // The mail is on its way, not sent before the save returned.
  EXPECT_EQ(MailQueue().Pending(), 1);
  ASSERT_TRUE(WaitUntil([] { return FServer->Arrived(); }, 30000));
  const std::string subject = "Notification \"Changed: 40 Pump leaks\" to " + std::string(TSmtpTestServer::LateAddress);
  ASSERT_TRUE(WaitUntil([&] { return Has(StatusOf(form), "may have been delivered"); }, 15000)) << StatusOf(form);
  EXPECT_TRUE(Has(StatusOf(form), subject + ": The SMTP server " + FServer->Server() +
                                      " did not answer within 1 seconds after it had the whole mail."))
      << StatusOf(form);

  // The window answers input while the server waits.
  form.EditButtonClick();
  ASSERT_TRUE(form.Editing());
  form.TitleEdit()->setFocus();
  form.TitleEdit()->selectAll();
  QTest::keyClicks(form.TitleEdit(), "Pump fixed");
  EXPECT_EQ(form.TitleEdit()->text(), "Pump fixed");
  EXPECT_EQ(MailQueue().Pending(), 1);
  // Nothing was asked while the mail waited; the typing is cancelled.
  EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Caption << ": " << Dialogs.Calls()[0].Text;
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  Dialogs.SetMessageAnswer(mrNone);
  Dialogs.ClearCalls();

  FServer->Release();
  ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));
  ASSERT_TRUE(WaitUntil([&] { return Has(StatusOf(form), " sent to "); }, 5000)) << StatusOf(form);
  EXPECT_EQ(StatusOf(form),
            "Notification \"Changed: 40 Pump leaks\" sent to " + std::string(TSmtpTestServer::LateAddress) + ".");
  EXPECT_EQ(LastMailReport(), StatusOf(form));
  const auto mails = FServer->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{TSmtpTestServer::LateAddress});
  EXPECT_EQ(mails[0].Headers.at("subject"), "Changed: 40 Pump leaks");
  EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Caption << ": " << Dialogs.Calls()[0].Text;
  // The notification's document went with the mail.
  EXPECT_TRUE(std::filesystem::is_empty(PrivateTempFolder()));
}

// A notification the server refused for one recipient is told as sent to
// some of its recipients only, naming who got it and who did not with the
// server's reason; one whose sender the server refuses as not sent, with
// the reason. Neither stops the save or asks anything.
TEST_F(NotificationMailTest, WhatBecameOfANotificationIsToldTrulyInTheStatusBar) {
  MailInfo->SetSMTPTimout(20);
  struct TCase {
    std::string Title, MailTo, Sender, Told;
  } cases[] = {
      {"Pump leaks", "a@example.org; " + std::string(TSmtpTestServer::RefusedAddress), "admin@example.com",
       "Notification \"Changed: 40 Pump leaks\" sent to some of its recipients only. The mail went to: "
       "a@example.org. Not to: " +
           std::string(TSmtpTestServer::RefusedAddress) + " (550 5.1.1 No such user here)."},
      {"Pump fixed", "a@example.org", TSmtpTestServer::RefusedSender,
       "Notification \"Changed: 40 Pump fixed\" of request 40 to a@example.org was not sent: The SMTP server " +
           FServer->Server() +
           " refused the sender " + TSmtpTestServer::RefusedSender + ": 550 5.7.1 Sender not allowed to relay here"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Told);
    Host.Notifications.ClearItems();
    AddRule(c.MailTo);
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldEmail) + " = ? WHERE " +
                     QuoteIdent(fldLoginID) + " = ?",
                 {c.Sender, std::string("ADMIN")});
    Host.PeopleTable->Refresh();
    TProbForm& form = Open("40", true);
    form.EditButtonClick();
    form.TabLog().FieldByName(fldTitle).SetAsString(c.Title);
    ASSERT_TRUE(form.SaveButtonClick());
    ASSERT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(form) == c.Told; }, 5000)) << StatusOf(form);
    EXPECT_TRUE(Dialogs.Calls().empty()) << Dialogs.Calls()[0].Caption;
  }
}

// Notification mail switched off: the save stands, and says so once it is
// over, as the window's own mail says it.
TEST_F(NotificationMailTest, ASaveWhoseNotificationMailIsSwitchedOffSaysMailDisabled) {
  MailInfo->SetNotifyType(mtDisabled);
  AddRule("a@example.org");
  TProbForm& form = Open("40", true);
  form.EditButtonClick();
  form.TabLog().FieldByName(fldTitle).SetAsString("Pump quiet");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(form.Saver().LastSave().MailDisabled) << form.Saver().LastSave().Problems.Text();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& call : Dialogs.Calls())
          if (call.Caption == MailDisabledCaption) return true;
        return false;
      },
      5000));
  int boxes = 0;
  for (const auto& call : Dialogs.Calls()) boxes += call.Caption == MailDisabledCaption ? 1 : 0;
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(form.TabLog().FieldByName(fldTitle).AsString(), "Pump quiet");
  EXPECT_EQ(MailQueue().Pending(), 0);
  EXPECT_TRUE(FServer->Mails().empty());
}

}   // namespace
