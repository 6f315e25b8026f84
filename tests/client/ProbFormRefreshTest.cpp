// The work-request window while another program saves the request it shows:
// a refresh never changes what the user's next keystroke does, and a first
// keystroke on a value the user never saw shows that value first.
#include "ProbFormFixture.h"

#include "client/ClientServices.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "controls/StatusBars.h"
#include "data/Globals.h"
#include "data/FilterTable.h"

#include <QTest>
#include <QTextCursor>

namespace {

class ProbFormRefreshTest : public ProbFormFixture {
 protected:
  std::unique_ptr<TOtherUser> Other;
  std::unique_ptr<TFilterTable> OtherLog;

  void SetUp() override {
    ProbFormFixture::SetUp();
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    AddRequest(17, "Printer");
    Other = std::make_unique<TOtherUser>(Installed);
    OtherLog = std::make_unique<TFilterTable>(&Other->Db);
    OtherLog->SetTableName(tblLog);
    OtherLog->Open();
  }
  void TearDown() override {
    *ChangedIDs = TChangedIDs{};
    OtherLog.reset();
    Other.reset();
    ProbFormFixture::TearDown();
  }
  TProbForm& OpenShown() {
    TProbForm& form = Open("17", true);
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    return form;
  }
  // NNOVAK saves request 17 from another program.
  void OtherSaves(const std::string& field, const std::string& value) {
    ASSERT_TRUE(OtherLog->Locate(fldID, {17}));
    OtherLog->Edit();
    OtherLog->FieldByName(field).SetAsString(value);
    OtherLog->FieldByName(fldUpdated).SetAsDateTime(NowDateTime());
    OtherLog->FieldByName(fldUpdatedBy).SetAsString("NNOVAK");
    OtherLog->Post();
  }
  // The change poll's notice to the window, as the session sends it.
  void Poll(TProbForm& form) {
    ChangedIDs->IDs = {"17"};
    ChangedIDs->MainHandled = true;
    ChangedIDs->WorkHandled = false;
    ++LastChangeID;
    TFormMessageEvent message(WM_USER, vmRequestsChanged);
    QCoreApplication::sendEvent(&form, &message);
  }
  std::string Stored(const std::string& field) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                        " = 17",
                    {})
        .AsString();
  }
  static std::string StatusLine(TProbForm& form) { return form.StatusBar()->LastMessage().toStdString(); }
};

TEST_F(ProbFormRefreshTest, AnotherUsersSaveKeepsTheSelectionOfTheFieldBeingTypedIn) {
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  OtherSaves(fldTitle, "D-NNOVAK-000003");
  Poll(form);
  EXPECT_EQ(title->text().toStdString(), "D-NNOVAK-000003");
  EXPECT_EQ(title->selectedText(), title->text());   // still wholly selected
  EXPECT_EQ(StatusLine(form), "Work Request 17 was changed by NNOVAK; its new values are shown.");

  QTest::keyClicks(title, "XYZ");
  EXPECT_EQ(title->text().toStdString(), "XYZ");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(Stored(fldTitle), "XYZ");

  // A memo with the cursor inside its text keeps the cursor there.
  TKestroDBMemo* description = form.DescriptionMemo();
  OtherSaves(fldDescription, "First line");
  Poll(form);
  description->setFocus();
  QTextCursor cursor = description->textCursor();
  cursor.setPosition(5);
  description->setTextCursor(cursor);
  OtherSaves(fldDescription, "First line, then theirs");
  Poll(form);
  EXPECT_EQ(description->toPlainText().toStdString(), "First line, then theirs");
  EXPECT_EQ(description->textCursor().position(), 5);
  EXPECT_FALSE(description->textCursor().hasSelection());
}

TEST_F(ProbFormRefreshTest, AFirstKeystrokeOnAValueChangedSinceItWasShownShowsTheNewValueFirst) {
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  OtherSaves(fldTitle, "Theirs");   // no poll between: the window still shows "Printer"
  QTest::keyClick(title, 'X');
  EXPECT_EQ(title->text().toStdString(), "Theirs");
  EXPECT_EQ(title->selectedText(), title->text());
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(StatusLine(form), "Work Request 17 was changed by NNOVAK; its new values are shown.");

  QTest::keyClicks(title, "Mine");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(Stored(fldTitle), "Mine");
  const auto changes = Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_NE(changes.back().second.find("Theirs"), std::string::npos);   // the old value the user saw
  EXPECT_EQ(changes.back().second.find("Printer"), std::string::npos);

  // Another field changed under the typing: the keystroke stands, the other
  // user's value is shown and kept.
  title->setFocus();
  title->end(false);
  OtherSaves(fldDescription, "Their description");
  QTest::keyClick(title, '!');
  EXPECT_EQ(title->text().toStdString(), "Mine!");
  EXPECT_EQ(form.DescriptionMemo()->toPlainText().toStdString(), "Their description");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(Stored(fldTitle), "Mine!");
  EXPECT_EQ(Stored(fldDescription), "Their description");
}

}   // namespace
