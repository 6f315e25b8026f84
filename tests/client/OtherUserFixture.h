// The fixture of the work-request window's tests against another user:
// request 17 shown in the window while NNOVAK, in a session of its own,
// saves it; the change poll's notice sent as the session sends it; the
// stored values read back and the "Record Changed" questions listed.
#pragma once

#include "ProbFormFixture.h"

#include "client/ClientServices.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "data/FilterTable.h"
#include "data/Globals.h"

#include <QTest>
#include <QTextCursor>

#include <memory>
#include <string>
#include <vector>

class OtherUserFixture : public ProbFormFixture {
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
  // The user types at the end of the note shown on the Notes page (a new one
  // after Add).
  static void TypeIntoNote(TProbForm& form, const QString& text) {
    form.Pages()->setCurrentIndex(1);
    form.NotesMemo()->setFocus();
    form.NotesMemo()->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.NotesMemo(), text);
  }
  static std::string MemoText(TProbForm& form) { return form.NotesMemo()->toPlainText().toStdString(); }
  TProbForm& OpenShown() {
    TProbForm& form = Open("17", true);
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    return form;
  }
  // NNOVAK saves request 17 from another session.
  void OtherSaves(const std::string& field, const TValue& value) {
    ASSERT_TRUE(OtherLog->Locate(fldID, {17}));
    OtherLog->Edit();
    OtherLog->FieldByName(field).SetValue(value);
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
  TValue StoredValue(const std::string& field, int id = 17) {
    return Db().QueryValue(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {id});
  }
  // Writes request 17's field behind the window's back (no change record).
  void StoreValue(const std::string& field, const TValue& value) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) +
                     " = 17",
                 {value});
  }
  // The texts of the boxes of that caption shown since call number from.
  std::vector<std::string> Questions(size_t from, const std::string& caption = "Record Changed") {
    std::vector<std::string> texts;
    const auto calls = Dialogs.Calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].Caption == caption) texts.push_back(calls[i].Text);
    return texts;
  }
};
