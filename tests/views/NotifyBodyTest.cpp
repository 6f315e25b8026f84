// Notification bodies made from the notification template, and the plain
// body wherever no template serves.
#include "views/NotifyBody.h"

#include "../data/InstalledDatabase.h"

#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailQueue.h"
#include "data/VeskNotify.h"
#include "engine/Table.h"
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

class NotifyBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDatabase& db = Installed.Open(Session);
    Log = std::make_unique<TFilterTable>(&db);
    Log->SetTableName(tblLog);
    Log->Open();
    Log->Insert();
    Log->FieldByName(fldID).SetAsInteger(7);
    // The angle brackets show whether a body was escaped: HTML must turn them into entities, plain
    // text must keep them.
    Log->FieldByName(fldTitle).SetAsString("Printer <jammed>");
    Log->Post();
    TTable notes(&db);
    notes.SetTableName(tblLogCmt);
    notes.Open();
    for (int i = 1; i <= 2; ++i) {
      notes.Insert();
      notes.FieldByName(fldID).SetAsInteger(7);
      // Descending negative numbers put the newest note first: note 2 has -2, sorts before -1, and
      // is expected first in the bodies.
      notes.FieldByName(fldCommentID).SetAsInteger(-i);
      notes.FieldByName(fldComments).SetAsString("note " + std::to_string(i));
      notes.Post();
    }
    Log->First();
    Settings.Folder = Folder.Path();
  }
  // The builder is global, so one that a test installs would otherwise make the bodies of later
  // tests too.
  void TearDown() override { NotifyBodyBuilder = DefaultNotifyBody; }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the line ends as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream(Folder.File(name), std::ios::binary) << text;
  }
  TMailJob Body(const std::string& templateName) {
    Settings.FileName = templateName;
    TMailJob job;
    TemplateNotifyBody(*Log, Rule, job, Settings);
    return job;
  }

  TInstalledDatabase Installed;
  TDataTestFolder Folder;
  TSession Session;
  // Members are destroyed in reverse order, so the table goes before the session and the database
  // it was opened on.
  std::unique_ptr<TFilterTable> Log;
  TVeskNotify Rule;
  TNotifyTemplateSettings Settings;
};

TEST_F(NotifyBodyTest, TheTemplateKindGivesTheBody) {
  Write("N.htm", "<p>[_ID] [_Title]</p>\n[notes!start]\n<i>[notes._Comments]</i>\n[notes!end]\n</html>");
  Write("N.txt", "Request [_ID]: [_Title]\n[notes!start]\n- [notes._Comments]\n[notes!end]\n");
  TMailJob html = Body("N.htm");
  EXPECT_EQ(html.ContentType, "text/html");
  EXPECT_EQ(html.Body,
            "<p>7 Printer &lt;jammed&gt;</p>\r\n\r\n\r\n\r\n<i>note 2</i>\r\n\r\n\r\n<i>note "
            "1</i>\r\n\r\n\r\n\r\n</html>");
  TMailJob text = Body("N.txt");
  EXPECT_EQ(text.ContentType, "text/plain");
  // In text the lines holding section tags disappear, while the HTML body above keeps empty lines
  // in their place.
  EXPECT_EQ(text.Body, "Request 7: Printer <jammed>\r\n- note 2\r\n- note 1\r\n");
}

TEST_F(NotifyBodyTest, WithoutAUsableTemplateThePlainBodyIsSent) {
  Write("N.rtf", "{\\rtf1\n[_Title]\n}");
  // The notes section has no end tag, so this file exists and has a usable kind but still cannot
  // be generated.
  Write("Bad.htm", "[notes!start]\n[_ID]\n</html>");
  const std::string plain = PlainNotificationBody(*Log);
  for (const char* name : {"Missing.htm", "N.rtf", "Bad.htm", ""}) {
    // Made anew for each name, so the message looked for below must come from this round.
    TTraceLines trace;
    Settings.FileName = name;
    TemplateInfo.NotifyTemplate = "";
    TMailJob job;
    TemplateNotifyBody(*Log, Rule, job, Settings);
    EXPECT_EQ(job.Body, plain) << name;
    EXPECT_EQ(job.ContentType, "text/plain") << name;
    EXPECT_TRUE(trace.Contains("Plain notification body")) << name;
  }
  // The setting is global and goes back to its default here. The checks above do not leave the
  // test when they fail, so this line is still reached.
  TemplateInfo.NotifyTemplate = TemplateInfoType().NotifyTemplate;
}

TEST_F(NotifyBodyTest, InstalledBuilderMakesTheNotificationMail) {
  Write("Default.htm", "<b>[_Title]</b><img src=\"logo.png\">\n</html>");
  Settings.FileName = "Default.htm";
  InstallTemplateNotifyBody(Settings);
  Rule.Addresses().Add("ann@example.com");
  TMailJob job = BuildNotificationMail(Rule, *Log, TNotifySender{"ANN", "", "kestro@example.com"});
  EXPECT_EQ(job.ContentType, "text/html");
  // The tag of the local picture is gone from the body, while the text around it stays.
  EXPECT_EQ(job.Body, "<b>Printer &lt;jammed&gt;</b>\r\n</html>");
}

TEST_F(NotifyBodyTest, WithTheAttachFlagTheHtmlDocumentIsAttached) {
  SetPrivateUserFolder(Folder.Sub("private"));
  Write("N.htm", "<p>[_Title]</p>\n</html>");
  TemplateInfo.NotifyAttach = true;
  TMailJob job = Body("N.htm");
  // The global flag and folder are put back before the checks, because a failing ASSERT leaves the
  // test at once.
  TemplateInfo.NotifyAttach = false;
  SetPrivateUserFolder("");
  EXPECT_EQ(job.Body, " ");
  EXPECT_EQ(job.ContentType, "text/html");
  ASSERT_EQ(job.Attachments.Count(), 1);
  // The attached file takes its name from the request number, 7. The mail body itself is then a
  // single space.
  EXPECT_EQ(std::filesystem::path(job.Attachments[0]).filename(), "Req7.htm");
  std::ifstream file(job.Attachments[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "<p>Printer &lt;jammed&gt;</p>\r\n</html>");
}
