// A new log-in while the user is typing in the work-request window, from
// the main window's File > Log In... and from the work-request window's own:
// the session is the program's (the log-in dialog, the main window with its
// tabs reloaded for the user). The window keeps the request it shows and
// what the user typed; nothing is saved until the user saves, and then on
// that request.
#include "StartupFixture.h"

#include "ClientFixture.h"

#include "client/Login.h"
#include "client/MainForm.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "controls/FilterGrid.h"
#include "controls/StatusBars.h"
#include "data/Crypt.h"
#include "data/DemoData.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "platform/RegistryIni.h"
#include "requests/WorkData.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const char* const DemoPassword = "demo-Passw0rd-16";

class ReloginTest : public StartupFixture {
 protected:
  TQixForm* Main = nullptr;

  void TearDown() override {
    delete Main;
    Main = nullptr;
    FreeProbForm();
    FreeWorkData();
    StartupComplete = false;
    CurrentViewTable = nullptr;
    TabsNeedSaving = false;
    StartupFixture::TearDown();
  }
  // The log-in dialog's answer: ADMIN with the demo password.
  static void LogInAsAdmin(TDialogScript& script) {
    script.Then([](QDialog& dialog) {
      auto* login = dynamic_cast<TLoginForm*>(&dialog);
      EXPECT_NE(login, nullptr) << dialog.windowTitle().toStdString();
      if (!login) return 2;
      login->LoginID->setText("ADMIN");
      login->PassWord->setText(DemoPassword);
      login->OKBtn->click();
      return dialog.result();
    });
  }
  // Starts the session, logs ADMIN in and shows the main window, as the
  // program block does; the poll runs only when a test fires its timer.
  void StartAsAdmin() {
    TDialogScript script;
    LogInAsAdmin(script);
    ASSERT_EQ(Start({"/P", Files.Server(), "/Hidesplash"}), 0) << Messages();
    WorkData();
    Session->RunLogin(KestroRegistryKey, false);
    ASSERT_TRUE(LoginInfo.LoggedIn) << Messages();
    Session->PollTimer()->stop();
    Main = new TQixForm(Session->TabLog());
    StartupComplete = true;
    Main->resize(1000, 700);
    Main->show();
    Session->hide();
    SettleEvents();
    ASSERT_TRUE(Main->Ready()) << Messages();
  }
  std::string StoredTitle(TDatabase& database, const std::string& id) {
    return database
        .QueryValue(
            "SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(int64_t(std::stoll(id)))})
        .AsString();
  }
};

}   // namespace

TEST_F(ReloginTest, ANewLoginWhileTypingInTheWindowKeepsTheRequestAndTheTyping) {
  {
    TSession session("Demo");
    TDatabase& database = OpenKestroDatabase(session, "Demo", Files.Server());
    ASSERT_TRUE(SetPersonPasswordHash(database, "ADMIN", HashPassword(DemoPassword, MinPasswordHashIterations)));
    FillDemoData(database, 30);
    // "My Requests", the tab a log-in selects, lists every request.
    database.ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = 'ADMIN'");
  }
  ASSERT_NO_FATAL_FAILURE(StartAsAdmin());
  const struct {
    const char* Name;
    bool FromMainWindow;
  } cases[] = {{"File > Log In... of the main window", true}, {"File > Log In... of the work-request window", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDatabase& database = *ClientHost().MainDatabase();
    // A request that is not the first of "My Requests".
    const std::string id =
        database.QueryValue("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog)).AsString();
    const std::string first =
        database.QueryValue("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog)).AsString();
    ASSERT_NE(id, first);
    OpenWorkRequest(nullptr, id, true);
    SettleEvents();
    TProbForm* form = TProbForm::Instance();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->ShownID(), id);
    const std::string title = StoredTitle(database, id), firstTitle = StoredTitle(database, first);
    TKestroDBEdit* edit = form->TitleEdit();
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, " XYZ");
    ASSERT_EQ(form->TabLog().State(), dsEdit);

    TDialogScript script;
    LogInAsAdmin(script);
    if (c.FromMainWindow) {
      Main->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(Main));
      Main->Login1Click();
    } else {
      form->Login1Click();
    }
    SettleEvents();
    ASSERT_TRUE(LoginInfo.LoggedIn) << Messages();
    ASSERT_GT(Main->Grid()->GetRowCount(), 0) << "My Requests lists nothing";

    // The window stays on the request, still being edited, the typing kept;
    // nothing was saved.
    EXPECT_EQ(form->ShownID(), id);
    EXPECT_EQ(form->TabLog().State(), dsEdit);
    EXPECT_EQ(edit->text().toStdString(), title + " XYZ");
    EXPECT_EQ(StoredTitle(database, id), title);
    EXPECT_NE(form->StatusBar()->LastMessage().toStdString(), "Saving...");

    // The next keys go on in the same text; the save stores it there.
    edit->setFocus();
    QTest::keyClicks(edit, "Q");
    EXPECT_EQ(edit->text().toStdString(), title + " XYZQ");
    ASSERT_TRUE(form->SaveButtonClick()) << Messages();
    EXPECT_EQ(form->ShownID(), id);
    EXPECT_EQ(StoredTitle(database, id), title + " XYZQ");
    EXPECT_EQ(StoredTitle(database, first), firstTitle);
    // The next case starts from the stored title.
    database.ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(title), TValue(int64_t(std::stoll(id)))});
    form->Refresh1Click();
  }
}
