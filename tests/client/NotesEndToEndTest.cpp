// Two client sessions in two processes on one demo database: this test
// logs in as ADMIN and shows a request in the work-request window; a second
// process of this test program (the NoteWriter test, started with the
// KESTRO_NOTES_* variables) logs in as another demo user, opens the same
// request in its own window, adds a note with the Add button and flags the
// request for ADMIN with the Flag button, saving each. After one tick of its
// poll timer the first window shows both notes, the flag note with its
// picture, and ADMIN flagged.
#include "MainWindowFixture.h"

#include "client/AttentionNotes.h"
#include "client/Login.h"
#include "client/MainForm.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "controls/RecipientBox.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/DemoData.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "platform/RegistryIni.h"
#include "requests/WorkData.h"

#include <QAction>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

namespace {

const char* const WriterLogin = "CCASTILLO";   // a demo person of group Admin
const char* const RoleVariable = "KESTRO_NOTES_ROLE";
const char* const ServerVariable = "KESTRO_NOTES_SERVER";
const char* const IDVariable = "KESTRO_NOTES_ID";
const char* const NoteText = "Checked the toner with the vendor.";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}   // namespace

class NotesEndToEndTest : public MainWindowFixture {
 protected:
  TProbForm* ShowRequest(const std::string& id) {
    OpenWorkRequest(nullptr, id, true);
    SettleEvents();
    TProbForm* form = TProbForm::Instance();
    EXPECT_NE(form, nullptr) << Messages();
    if (form) {
      EXPECT_EQ(form->ShownID(), id);
    }
    return form;
  }
};

// The second client: skipped unless the first one started this process.
TEST_F(NotesEndToEndTest, NoteWriter) {
  if (Variable(RoleVariable) != "writer") GTEST_SKIP() << "run by NotesEndToEndTest.TwoClientsShareANoteAndAFlag";
  const std::string server = Variable(ServerVariable), id = Variable(IDVariable);
  ASSERT_FALSE(server.empty() || id.empty());
  LogInAndShowMainWindow(server, WriterLogin);
  TProbForm* form = ShowRequest(id);
  ASSERT_NE(form, nullptr);

  // Add, typed, Save.
  form->Item("AddNoteButton")->trigger();
  ASSERT_EQ(form->TabComments().State(), dsInsert) << Messages();
  QTest::keyClicks(form->NotesMemo(), NoteText);
  form->Item("Save1")->trigger();
  SettleEvents();
  ASSERT_FALSE(form->Editing()) << Messages();

  // Flag for ADMIN, Save.
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto& attention = dynamic_cast<TAttentionForm&>(dialog);
    attention.ToEdit()->SetAddresses("ADMIN");
    attention.DBMemo()->moveCursor(QTextCursor::End);
    attention.DBMemo()->insertPlainText("Please look at it.");
    attention.OKButton()->click();
    return int(mrOk);
  });
  form->Item("FlagButton")->trigger();
  form->Item("Save1")->trigger();
  SettleEvents();
  EXPECT_FALSE(form->Editing()) << Messages();
  EXPECT_EQ(form->NoteTabs().back().Picture, TProbForm::npFlag);
  EXPECT_TRUE(Dialogs.Calls().empty()) << Messages();
}

TEST_F(NotesEndToEndTest, TwoClientsShareANoteAndAFlag) {
  std::string id;
  {
    TSession session("Demo");
    TDatabase& database = OpenKestroDatabase(session, "Demo", Files.Server());
    ASSERT_TRUE(SetPersonPasswordHash(database, "ADMIN", HashPassword(DemoPassword, MinPasswordHashIterations)));
    FillDemoData(database, 40);
    // A request nobody has flagged yet.
    id = database
             .QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog) + " WHERE COALESCE(" +
                         QuoteIdent(fldFlagCmt) + ", 0) = 0")
             .AsString();
  }
  ASSERT_FALSE(id.empty());
  LogInAndShowMainWindow(Files.Server(), "ADMIN");
  TProbForm* form = ShowRequest(id);
  ASSERT_NE(form, nullptr);
  const int before = int(form->NoteTabs().size());
  EXPECT_EQ(form->FlagHint(), "Not Flagged|");
  // A first tick: the poll starts from the changes stored so far.
  ASSERT_TRUE(QMetaObject::invokeMethod(Session->PollTimer(), "timeout", Qt::DirectConnection));
  SettleEvents();

  // The second client, this program with the role.
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"GTEST_FILTER", "GTEST_OUTPUT", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
                           "GTEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"})
    environment.remove(name);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert(RoleVariable, "writer");
  environment.insert(ServerVariable, QString::fromStdString(Files.Server()));
  environment.insert(IDVariable, QString::fromStdString(id));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  child.start(QString::fromStdString(program), {"--gtest_filter=NotesEndToEndTest.NoteWriter"});
  ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
  const bool finished = child.waitForFinished(120000);
  if (!finished) {
    child.kill();
    child.waitForFinished(10000);
  }
  const std::string output = child.readAll().toStdString();
  ASSERT_TRUE(finished) << "the second client did not end within two minutes:\n" << output;
  ASSERT_EQ(child.exitCode(), 0) << output;
  ASSERT_NE(output.find("[       OK ] NotesEndToEndTest.NoteWriter"), std::string::npos) << output;

  // Nothing shows before the poll; one tick of the poll timer brings both notes.
  EXPECT_EQ(int(form->NoteTabs().size()), before);
  ASSERT_TRUE(QMetaObject::invokeMethod(Session->PollTimer(), "timeout", Qt::DirectConnection));
  SettleEvents();
  ASSERT_EQ(int(form->NoteTabs().size()), before + 2) << Messages();
  EXPECT_EQ(form->Pages()->tabText(1).toStdString(), " Notes - " + std::to_string(before + 2) + " ");
  EXPECT_EQ(form->NoteTabs()[size_t(before)].Picture, TProbForm::npNone);
  EXPECT_EQ(form->NoteTabs()[size_t(before + 1)].Picture, TProbForm::npFlag);
  EXPECT_EQ(form->FlagHint().rfind("Flagged by ", 0), 0u) << form->FlagHint();
  EXPECT_NE(form->FlagHint(), "Flagged by |");
  form->NoteTabBar()->setCurrentIndex(before);
  EXPECT_EQ(form->NotesMemo()->toPlainText().toStdString(), NoteText);
  EXPECT_EQ(FieldText(form->TabComments(), fldLogCmtUpdatedBy), WriterLogin);
  form->NoteTabBar()->setCurrentIndex(before + 1);
  EXPECT_NE(form->NotesMemo()->toPlainText().toStdString().find("ADMIN flagged by " + std::string(WriterLogin)),
            std::string::npos)
      << form->NotesMemo()->toPlainText().toStdString();
  EXPECT_TRUE(form->Item("ClearMarkButton")->isEnabled()) << "ADMIN may take his name off";
  EXPECT_TRUE(Dialogs.Calls().empty()) << Messages();
}
