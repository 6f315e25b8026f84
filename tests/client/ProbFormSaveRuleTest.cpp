// The work-request window against another session (its own connection) that
// deletes or saves the request shown: a deleted request's number is never
// given to a new one, a Replace is judged against the value it found, the
// status bar's words go with the request and the state they are about, and
// a deletion met between two reads never moves the window to another
// request.
#include "OtherUserFixture.h"

#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "client/SearchDialog.h"
#include "controls/DBControls.h"
#include "controls/LookupList.h"
#include "controls/StatusBars.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "requests/RequestDelete.h"

#include "WatchedDialogs.h"

#include <QTest>

#include <functional>

namespace {

class ProbFormSaveRuleTest : public OtherUserFixture {
 protected:
  int64_t Count(const std::string& table, int64_t id) {
    const std::string idField = table == tblLogAtt ? fldLogAttID : fldID;
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table) + " WHERE " + QuoteIdent(idField) + " = ?", {id})
        .AsInteger();
  }
  std::vector<std::string> ChangeTexts(int64_t id) {
    std::vector<std::string> texts;
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(fldChangeInfo) + " FROM " + QuoteIdent(tblLogChg) + " WHERE " +
                 QuoteIdent(fldID) + " = :id ORDER BY " + QuoteIdent(fldChangeID));
    query.ParamByName("id").Value = TValue(id);
    query.Open();
    for (; !query.Eof(); query.Next()) texts.push_back(TrimBlanksAndLineBreaks(query.Fields(0).AsString()));
    return texts;
  }
  static std::string StatusLine(TProbForm& form) { return form.StatusBar()->LastMessage().toStdString(); }
};

// The newest request is deleted by another user while the window shows it;
// a new request entered in that window (and one entered after the deleted
// one was shown and said deleted) takes the next number, never the deleted
// one: it opens with no note, a history of its own, and takes its edits.
TEST_F(ProbFormSaveRuleTest, ANewRequestNeverTakesTheNumberOfADeletedOne) {
  const struct {
    const char* Name;
    bool PollFirst;   // the window learnt of the deletion before New
  } cases[] = {{"New at once", false}, {"New after the poll said it deleted", true}};
  int64_t newest = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FreeProbForm();
    TProbForm& form = Open(std::to_string(newest), true);
    ASSERT_EQ(form.ShownID(), std::to_string(newest));
    // A note the deleted request had.
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                     ", " + QuoteIdent(fldComments) + ") VALUES (?, -1, 'Old note')",
                 {newest});
    ASSERT_EQ(DeleteWorkRequest(Other->Db, newest, "SKRAUSE"), TRequestDeleteResult::Deleted);
    if (c.PollFirst) {
      ChangedIDs->IDs = {std::to_string(newest)};
      ChangedIDs->MainHandled = true;
      ++LastChangeID;
      TFormMessageEvent message(WM_USER, vmRequestsChanged);
      QCoreApplication::sendEvent(&form, &message);
      ASSERT_TRUE(form.ShowsDeletedRequest());
    }
    form.NewRecord();
    QTest::keyClicks(form.TitleEdit(), "Fresh request");
    ASSERT_TRUE(form.SaveButtonClick());
    const int64_t next = newest + 1;
    EXPECT_EQ(form.ShownID(), std::to_string(next));
    EXPECT_EQ(Count(tblLog, newest), 0);
    EXPECT_EQ(Count(tblLogCmt, next), 0);
    const auto history = ChangeTexts(next);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NE(history[0], "Deleted");
    EXPECT_EQ(ChangeTexts(newest), std::vector<std::string>{"Deleted"});
    // The window takes edits of the new request.
    EXPECT_FALSE(form.ShowsDeletedRequest());
    form.TitleEdit()->setFocus();
    QTest::keyClicks(form.TitleEdit(), " too");
    ASSERT_EQ(form.TabLog().State(), dsEdit);
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(StoredValue(fldTitle, int(next)).AsString(), "Fresh request too");
    newest = next;
  }
}

// Replace asks "Confirm Replace" about the value it found; the change poll
// comes during the question and shows another user's value. Yes replaces
// nothing and says so: the other user's value stays stored and shown. With
// nobody else saving, Yes replaces.
TEST_F(ProbFormSaveRuleTest, ReplaceIsJudgedAgainstTheValueFoundWhenThePollComesDuringItsQuestion) {
  const struct {
    const char* Name;
    bool OtherSaves;
    std::string Stored;
    std::vector<std::string> Captions;
  } cases[] = {
      {"the poll during the question", true, "theirs-17", {"Confirm Replace", "Cannot Replace"}},
      {"nobody else", false, "new-17", {"Confirm Replace"}},
  };
  TProbForm& form = OpenShown();
  // A short text field of the form, which Replace may change.
  TKestroDBEdit* edit = nullptr;
  for (const auto& [name, control] : form.Fields()->Controls()) {
    auto* candidate = qobject_cast<TKestroDBEdit*>(control.data());
    TField* field = candidate ? candidate->Field() : nullptr;
    if (field && field->DataType() == ftString && field->Size() < 31 && !field->Calculated() &&
        !candidate->ReadOnly()) {
      edit = candidate;
      break;
    }
  }
  ASSERT_NE(edit, nullptr);
  const std::string name = edit->Field()->FieldName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StoreValue(name, TValue(std::string("old-17")));
    form.Refresh1Click();
    edit->setFocus();
    SettleEvents();
    form.Item("Replace1")->trigger();
    TSearchDialog* dialog = form.SearchDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->SearchField(), edit->Field());
    dialog->SearchTextCombo()->setText("old-17");
    dialog->ReplaceTextCombo()->setText("new-17");
    edit->setFocus();
    SettleEvents();
    TWatchedDialogs watched(Dialogs);
    watched.OnMessage = [&](const TMessageRequest& request) {
      if (request.Caption != "Confirm Replace" || !c.OtherSaves) return;
      OtherSaves(name, TValue(std::string("theirs-17")));
      Poll(form);
    };
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(mrYes);
    dialog->Replace(false);
    std::vector<std::string> captions;
    for (const auto& call : Dialogs.Calls()) captions.push_back(call.Caption);
    EXPECT_EQ(captions, c.Captions) << (Dialogs.Calls().empty() ? std::string() : Dialogs.Calls().back().Text);
    EXPECT_EQ(StoredValue(name).AsString(), c.Stored);
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(edit->text().toStdString(), c.Stored);
    dialog->hide();
  }
}

// The status bar's words on the request shown go once they no longer hold:
// the deletion of a request once the window shows another (and through the
// next poll), "still shows your value" once View > Refresh shows the stored
// value, "Saving..." once a save the window ran on leaving an edit ended
// with the user's answer to "Record Changed".
TEST_F(ProbFormSaveRuleTest, TheStatusBarsWordsGoOnceTheyNoLongerHold) {
  AddRequest(18, "Scanner");
  const std::string deleted = "Work Request 17 was deleted by SKRAUSE.";
  const struct {
    const char* Name;
    std::function<void(TProbForm&)> Before;   // the word comes
    std::string Said;                         // the word, from its beginning
    std::function<void(TProbForm&)> After;    // it no longer holds
  } cases[] = {
      {"deleted, then another request",
       [this](TProbForm& form) {
         ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
         Poll(form);
       },
       deleted,
       [this](TProbForm& form) {
         OpenWorkRequest(nullptr, "18", false);
         ASSERT_EQ(form.ShownID(), "18");
         Poll(form);
       }},
      {"kept value, then View > Refresh",
       [this](TProbForm& form) {
         form.TitleEdit()->setFocus();
         OtherSaves(fldTitle, TValue(std::string("Printer on floor 3")));
         Poll(form);
         ASSERT_EQ(form.TitleEdit()->text().toStdString(), "Printer");
       },
       "Work Request 17 was changed by NNOVAK",
       [](TProbForm& form) {
         form.Refresh1Click();
         ASSERT_EQ(form.TitleEdit()->text().toStdString(), "Printer on floor 3");
       }},
      {"Saving..., then Record Changed on leaving the edit",
       [this](TProbForm& form) {
         form.TitleEdit()->setFocus();
         QTest::keyClicks(form.TitleEdit(), " mine");
         OtherSaves(fldTitle, TValue(std::string("Printer on floor 3")));
         Dialogs.SetMessageAnswer(mrYes);   // cancels the user's change
         OpenWorkRequest(nullptr, "18", false);
       },
       "",
       [this](TProbForm& form) {
         EXPECT_EQ(Questions(0).size(), 1u);
         EXPECT_FALSE(form.Editing());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FreeProbForm();
    if (Count(tblLog, 17) == 0) AddRequest(17, "Printer");
    StoreValue(fldTitle, TValue(std::string("Printer")));
    Dialogs.ClearCalls();
    TProbForm& form = OpenShown();
    c.Before(form);
    if (!c.Said.empty()) {
      ASSERT_EQ(StatusLine(form).rfind(c.Said, 0), 0u) << StatusLine(form);
    }
    c.After(form);
    EXPECT_EQ(StatusLine(form), "");
  }
}

// Another user deletes the request shown just before the window reads its
// row again (after whatever look came first): whether the poll reloads the
// request or a save meets the other user's save, the window stays on the
// request, says it deleted by its own number, and nothing lands on the next
// request.
TEST_F(ProbFormSaveRuleTest, ADeletionBetweenTheLookAndTheReadNeverMovesTheWindow) {
  AddRequest(18, "Scanner");
  const struct {
    const char* Name;
    bool Save;
  } cases[] = {{"the poll's reload", false}, {"a save meeting another user's save", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FreeProbForm();
    if (Count(tblLog, 17) == 0) AddRequest(17, "Printer");
    Dialogs.ClearCalls();
    TProbForm& form = OpenShown();
    TKestroDBEdit* title = form.TitleEdit();
    title->setFocus();
    if (c.Save) QTest::keyClicks(title, " mine");
    OtherSaves(fldTitle, TValue(std::string("Printer on floor 3")));
    // The deletion comes as the window's read of the row by its place starts
    // (not a read inside the save's own write).
    bool deleted = false;
    TDatabase& database = Db();
    database.SetStatementHook([&](const std::string& sql) {
      if (deleted || database.InTransaction() || sql.rfind("SELECT", 0) != 0 ||
          sql.find("FROM \"" + tblLog + "\" WHERE rowid = ?") == std::string::npos)
        return;
      deleted = true;
      DeleteWorkRequest(Other->Db, 17, "SKRAUSE");
    });
    if (c.Save)
      form.SaveButtonClick();
    else
      Poll(form);
    database.SetStatementHook(nullptr);
    EXPECT_TRUE(deleted);
    // Whatever it read, the window is on 17; what it says of a deletion
    // names 17; the user goes on typing and saving.
    EXPECT_EQ(form.windowTitle().toStdString(), "Work Request 17");
    for (const auto& call : Dialogs.Calls())
      EXPECT_EQ(call.Text.find("Work Request 18"), std::string::npos) << call.Text;
    EXPECT_EQ(StatusLine(form).find("18"), std::string::npos) << StatusLine(form);
    QTest::keyClicks(title, "XYZ");
    form.SaveButtonClick();
    Poll(form);
    EXPECT_EQ(form.ShownID(), "17");
    EXPECT_TRUE(form.ShowsDeletedRequest());
    EXPECT_EQ(StatusLine(form), "Work Request 17 was deleted by SKRAUSE.");
    EXPECT_EQ(StoredValue(fldTitle, 18).AsString(), "Scanner");
    EXPECT_EQ(ChangeTexts(18).size(), 0u);
  }
}

}   // namespace
