// A new log-in while the user is typing in the work-request window, from
// the main window's File > Log In... and from the work-request window's own:
// the session is the program's (the log-in dialog, the main window with its
// tabs reloaded for the user). The window keeps the request it shows and
// what the user typed; nothing is saved until the user saves, and then on
// that request.
#include "MainWindowFixture.h"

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

class ReloginTest : public MainWindowFixture {
 protected:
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
  ASSERT_NO_FATAL_FAILURE(LogInAndShowMainWindow(Files.Server(), "ADMIN"));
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
    AnswerLogIn(script, "ADMIN");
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
