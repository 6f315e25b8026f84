// Two client programs on one demo database. The test logs in as ADMIN and
// shows the main window, sets up a notification rule and an SMTP server on
// 127.0.0.1, then runs a second process of this test program as another demo
// user (the SecondClient test, started with the KESTRO_E2E_* variables): it
// logs in, opens a request from its list, edits the title and the status and
// saves. The test then finds the change record, the notification mail at the
// SMTP server, and, after one tick of its poll timer, the new title in its
// own list. With KESTRO_SCREENSHOT_DIR set both processes save pictures of their
// windows there; with KESTRO_E2E_SHOW the second process's output
// and the mail are printed.
#include "../Screenshots.h"
#include "MainWindowFixture.h"

#include "../data/SmtpTestServer.h"
#include "ClientFixture.h"

#include "client/Login.h"
#include "client/MainForm.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "requests/RequestSave.h"
#include "requests/WorkData.h"
#include "controls/DBControls.h"
#include "controls/FilterGrid.h"
#include "controls/LookupCombo.h"
#include "controls/TabControls.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/DemoData.h"
#include "data/FilterTable.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/MailQueue.h"
#include "data/VeskTabList.h"
#include "data/VeskNotify.h"
#include "engine/Database.h"
#include "platform/RegistryIni.h"

#include <QAction>
#include <QLineEdit>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

const char* const EditorLogin = "CCASTILLO";   // the third demo person, group Admin
const char* const EditorMail = "carla.castillo@example.com";
const char* const Recipient = "watcher@example.org";
const char* const NewStatus = "Testing";
const int OpenTab = 3;   // "All Open" of the install's tabs

// What the second process is told.
const char* const RoleVariable = "KESTRO_E2E_ROLE";
const char* const ServerVariable = "KESTRO_E2E_SERVER";
const char* const IDVariable = "KESTRO_E2E_ID";
const char* const TitleVariable = "KESTRO_E2E_TITLE";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The grid row showing the id in its first column, or -1.
int RowOf(TFilterDBGrid& grid, const std::string& id) {
  for (int row = 0; row < grid.GetRowCount(); ++row)
    if (grid.GetCellText(0, row).toStdString() == id) return row;
  return -1;
}
// Whether a cell of the row shows the text.
bool RowShows(TFilterDBGrid& grid, int row, const std::string& text) {
  for (int column = 0; column < grid.GetColCount(); ++column)
    if (grid.GetCellText(column, row).toStdString() == text) return true;
  return false;
}

}   // namespace

class EndToEndTest : public MainWindowFixture {
 protected:
  TVeskMailInfo SavedMail;
  const bool Pictures = ScreenshotFolder() != nullptr;

  void SetUp() override {
    MainWindowFixture::SetUp();
    if (MailInfo) SavedMail = *MailInfo;
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    if (MailInfo) *MailInfo = SavedMail;   // the session read the test server's
  }

  // Logs the user in and shows the main window on its open requests.
  void LogInAndShowMainWindow(const std::string& server, const std::string& loginId) {
    ASSERT_NO_FATAL_FAILURE(MainWindowFixture::LogInAndShowMainWindow(server, loginId));
    ASSERT_EQ(Main->TabList().Count(), 6);
    ASSERT_TRUE(Main->NoteBook()->SetTabIndex(OpenTab));
    SettleEvents();
    ASSERT_EQ(Main->CurrentTab(), OpenTab);
    ASSERT_GT(Main->Grid()->GetRowCount(), 0) << "the filtered tab shows no request";
    // Other programs (the utility's refusal and Shutdown page) see the user
    // by login, not by the operating system's account.
    TSession other("Other");
    std::vector<std::string> names;
    for (const TTableUser& user : OpenKestroDatabase(other, "Other", server).TableUsers(tblLog))
      names.push_back(user.UserName);
    EXPECT_NE(std::find(names.begin(), names.end(), loginId), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), GetNetUserName()), names.end());
  }
};

// The second client: skipped unless the first one started this process.
TEST_F(EndToEndTest, SecondClient) {
  if (Variable(RoleVariable) != "editor") GTEST_SKIP() << "run by EndToEndTest.TwoClientsOnADemoDatabase";
  const std::string server = Variable(ServerVariable), id = Variable(IDVariable), title = Variable(TitleVariable);
  ASSERT_FALSE(server.empty() || id.empty() || title.empty());
  LogInAndShowMainWindow(server, EditorLogin);
  ASSERT_NE(Main, nullptr);

  // The request selected in the list and opened with the Open command.
  TFilterDBGrid& grid = *Main->Grid();
  int row = RowOf(grid, id);
  if (row < 0) {
    grid.CenterOnRecord(QString::fromStdString(id));
    row = RowOf(grid, id);
  }
  ASSERT_GE(row, 0) << "request " << id << " is not in the list";
  grid.SetRow(row);
  ASSERT_EQ(Main->SelectedID(), id);
  ASSERT_NE(Main->Command("Open1"), nullptr);
  Main->Command("Open1")->trigger();
  SettleEvents();
  TProbForm* form = TProbForm::Instance();
  ASSERT_NE(form, nullptr) << Messages();
  ASSERT_EQ(form->ShownID(), id);
  ASSERT_TRUE(form->isVisible());

  // Title and status typed, then the Save command.
  TKestroDBEdit* titleEdit = form->TitleEdit();
  titleEdit->setFocus();
  titleEdit->selectAll();
  QTest::keyClicks(titleEdit, QString::fromStdString(title));
  ASSERT_TRUE(form->Editing());
  ASSERT_NE(form->Fields(), nullptr);
  // The demo's field rules give the status its lookup table: a lookup combo,
  // whose check on leaving finds "Testing" active in the demo's Status table.
  ASSERT_NE(form->Fields()->Combo(fldStatus), nullptr) << "the status is no lookup combo";
  auto* status = qobject_cast<QLineEdit*>(form->Fields()->Control(fldStatus));
  ASSERT_NE(status, nullptr) << "no status field on the form";
  status->setFocus();
  status->selectAll();
  QTest::keyClicks(status, NewStatus);
  titleEdit->setFocus();   // leaving a combo runs its check
  SettleEvents();
  if (Pictures) {
    SaveScreenshot(*Main, "e2e-second-main.png");
    SaveScreenshot(*form, "e2e-second-request.png");
  }

  TMailFailureLog failures;
  ASSERT_NE(form->Item("Save1"), nullptr);
  form->Item("Save1")->trigger();
  SettleEvents();
  EXPECT_FALSE(form->Editing()) << Messages();
  EXPECT_TRUE(form->Saver().LastSave().HistoryWritten) << form->Saver().LastSave().Problems.Text();
  EXPECT_EQ(form->Saver().LastSave().NotifySent, 1) << form->Saver().LastSave().Problems.Text();
  // The program sends queued mail before it ends.
  EXPECT_TRUE(MailQueue().WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(failures.Text(), "");
  form->close();
  SettleEvents();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Dialogs.Calls().empty()) << Messages();
}

TEST_F(EndToEndTest, TwoClientsOnADemoDatabase) {
  if (!TSmtpTestServer::Available()) GTEST_SKIP() << "/usr/bin/python3 has no aiosmtpd";
  const auto started = std::chrono::steady_clock::now();
  TSmtpTestServer smtp;

  // The demo database: every demo person has ADMIN's password.
  std::string id, oldTitle, oldStatus;
  {
    TSession session("Demo");
    TDatabase& database = OpenKestroDatabase(session, "Demo", Files.Server());
    ASSERT_TRUE(SetPersonPasswordHash(database, "ADMIN", HashPassword(DemoPassword, MinPasswordHashIterations)));
    FillDemoData(database, 40);
  }
  // Notification mail goes by SMTP to the test server; one rule for the new status.
  Files.SetSetting(MailSection, "NotifyType", std::to_string(mtSMTP));
  Files.SetSetting(MailSection, "SMTPServer", smtp.Server());
  {
    TIniMemo settings(Files.SettingsFile());
    TVeskNotifications rules;
    TVeskNotify& rule = rules.AddItem();
    rule.SetSubject("E2E: ");
    rule.SetMailTo(Recipient);
    rule.SetAddTitle(true);
    rule.Conditions().AddValue(fldStatus, NewStatus).SetMatchWhole(true);
    rules.SetEnabled(true);
    rules.SaveToIni(settings);
    rules.TouchUpdated(settings);
  }

  LogInAndShowMainWindow(Files.Server(), "ADMIN");
  ASSERT_NE(Main, nullptr);
  TFilterDBGrid& grid = *Main->Grid();
  // The first request of the list not yet in the new status.
  auto field = [&](const std::string& rowId, const std::string& name) {
    return Session->MainDatabase()
        ->QueryValue(
            "SELECT " + QuoteIdent(name) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(int64_t(std::stoll(rowId)))})
        .AsString();
  };
  for (int row = 0; row < grid.GetRowCount() && id.empty(); ++row) {
    const std::string rowId = grid.GetCellText(0, row).toStdString();
    if (field(rowId, fldStatus) != NewStatus) id = rowId;
  }
  ASSERT_FALSE(id.empty());
  oldTitle = field(id, fldTitle);
  oldStatus = field(id, fldStatus);
  const std::string newTitle = "Renamed by the second client " + id;
  ASSERT_TRUE(RowShows(grid, RowOf(grid, id), oldTitle));

  // The second client, this program with the role.
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"GTEST_FILTER", "GTEST_OUTPUT", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
                           "GTEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"})
    environment.remove(name);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert(RoleVariable, "editor");
  environment.insert(ServerVariable, QString::fromStdString(Files.Server()));
  environment.insert(IDVariable, QString::fromStdString(id));
  environment.insert(TitleVariable, QString::fromStdString(newTitle));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  child.start(QString::fromStdString(program), {"--gtest_filter=EndToEndTest.SecondClient"});
  ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
  const bool finished = child.waitForFinished(120000);
  if (!finished) {
    child.kill();
    child.waitForFinished(10000);
  }
  const std::string output = child.readAll().toStdString();
  ASSERT_TRUE(finished) << "the second client did not end within two minutes:\n" << output;
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  ASSERT_EQ(child.exitCode(), 0) << output;
  ASSERT_NE(output.find("[       OK ] EndToEndTest.SecondClient"), std::string::npos) << output;
  if (std::getenv("KESTRO_E2E_SHOW")) std::cout << output;

  // The change record of the edit, by the second client's user.
  {
    TSession check("Check");
    TDatabase& database = OpenKestroDatabase(check, "Check", Files.Server(), true);
    const std::string where = " FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ? AND " +
                              QuoteIdent(fldChangeID) + " = (SELECT MAX(" + QuoteIdent(fldChangeID) + ") FROM " +
                              QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?)";
    const TValues key{TValue(int64_t(std::stoll(id))), TValue(int64_t(std::stoll(id)))};
    const std::string info = database.QueryValue("SELECT " + QuoteIdent(fldChangeInfo) + where, key).AsString();
    EXPECT_EQ(database.QueryValue("SELECT " + QuoteIdent(fldUpdatedBy) + where, key).AsString(), EditorLogin);
    for (const std::string& line : {fldTitle + ".1=" + oldTitle, fldTitle + ".2=" + newTitle,
                                    fldStatus + ".1=" + oldStatus, fldStatus + std::string(".2=") + NewStatus})
      EXPECT_NE(info.find(line + "\r\n"), std::string::npos) << line << " not in\n" << info;
    EXPECT_EQ(database
                  .QueryValue("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                  QuoteIdent(fldID) + " = ?",
                              {TValue(int64_t(std::stoll(id)))})
                  .AsString(),
              newTitle);
  }

  // The notification mail at the SMTP server.
  std::vector<TSmtpTestServer::TMail> mails = smtp.Mails();
  for (int i = 0; i < 100 && mails.empty(); ++i) {   // written by the server's own thread
    QTest::qWait(50);
    mails = smtp.Mails();
  }
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].MailFrom, EditorMail);
  EXPECT_EQ(mails[0].RcptTo, std::vector<std::string>{Recipient});
  EXPECT_NE(mails[0].Headers["subject"].find("E2E: " + id), std::string::npos) << mails[0].Headers["subject"];
  EXPECT_NE(mails[0].Headers["subject"].find(newTitle), std::string::npos) << mails[0].Headers["subject"];
  ASSERT_FALSE(mails[0].Parts.empty());
  if (std::getenv("KESTRO_E2E_SHOW")) std::cout << mails[0].Raw << "\n";
  EXPECT_NE(mails[0].Parts[0].Body.find(newTitle), std::string::npos) << mails[0].Parts[0].Body;

  // One tick of the poll timer: the change reaches the main window's list.
  ASSERT_TRUE(RowShows(grid, RowOf(grid, id), oldTitle)) << "the list changed before the poll";
  const int handled = Main->MessagesHandled();
  ASSERT_TRUE(QMetaObject::invokeMethod(Session->PollTimer(), "timeout", Qt::DirectConnection));
  SettleEvents();
  EXPECT_GT(Main->MessagesHandled(), handled);
  EXPECT_TRUE(ChangedIDs->MainHandled);
  const int row = RowOf(grid, id);
  ASSERT_GE(row, 0) << "request " << id << " left the list";
  EXPECT_TRUE(RowShows(grid, row, newTitle)) << "the list does not show the new title";
  EXPECT_TRUE(RowShows(grid, row, NewStatus) || !RowShows(grid, row, oldStatus));
  EXPECT_TRUE(Dialogs.Calls().empty()) << Messages();
  if (Pictures) SaveScreenshot(*Main, "e2e-first-main.png");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
}
