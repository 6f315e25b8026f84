// A note typed in the work-request window is saved with its request, in the
// save's one write: a save that a check refuses or that the person cancels
// stores nothing of it (no note, no change record, no stamp), and Cancel
// leaves the request as it was. Every other way out of the typing (a move,
// Go To, closing, Add, Flag, Discuss) writes the note only on the request it
// was typed on, through the note write, or keeps it and says why. A value
// made inactive after a request took it stays acceptable for that request.
#include "OtherUserFixture.h"

#include "client/AttentionNotes.h"
#include "controls/AppHandlers.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "controls/RecipientBox.h"
#include "controls/StatusBars.h"
#include "data/VeskLookupCache.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"
#include "requests/RequestChecks.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"
#include "requests/RequestSave.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>

#include <optional>

namespace {

// Records every box and answers as the test says (else as the null service).
class TAnsweringDialogs : public TNullDialogService {
 public:
  std::function<int(const TMessageRequest&)> OnMessage;
  int MessageBox(const TMessageRequest& request) override {
    const int recorded = TNullDialogService::MessageBox(request);
    return OnMessage ? OnMessage(request) : recorded;
  }
};

class ProbFormNoteSaveTest : public OtherUserFixture {
 protected:
  TAnsweringDialogs Answers;

  void SetUp() override {
    OtherUserFixture::SetUp();
    InstallDialogService(&Answers);
    AddRequest(18, "Scanner");
    AddRequest(19, "Monitor");
    for (const char* login : {"ANN", "BOB"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {login});
    for (const char* priority : {"1-Critical", "2-High", "3-Medium"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {std::string(priority)});
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " + QuoteIdent(fldAction) +
                 ", " + QuoteIdent(fldInactive) + ") VALUES ('Closed', 1, 0)");
    StoreValue(fldPriority, TValue("3-Medium"));
    AddRequestNote(Db(), 17, "first", "BOB");
    Host.Cache.GetCache(tblPeople);
    Host.Cache.GetCache(tblPriority).Reload();
    Host.Cache.GetCache(tblStatus).Reload();
  }
  int64_t NoteCount(int64_t id = 17) {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {id})
        .AsInteger();
  }
  // The notes of a request, oldest first: "author: text".
  std::vector<std::string> Notes(int64_t id = 17) {
    std::vector<std::string> notes;
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(fldLogCmtUpdatedBy) + ", " + QuoteIdent(fldComments) + " FROM " +
                 QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = :id ORDER BY " + QuoteIdent(fldCommentID) +
                 " DESC");
    query.ParamByName("id").Value = TValue(id);
    query.Open();
    for (; !query.Eof(); query.Next())
      notes.push_back(TrimBlanksAndLineBreaks(query.Fields(0).AsString()) + ": " + query.Fields(1).AsString());
    return notes;
  }
  int64_t ChangeCount() { return int64_t(Changes().size()); }
  std::vector<std::string> Boxes(size_t from) {
    std::vector<std::string> texts;
    const auto calls = Answers.Calls();
    for (size_t i = from; i < calls.size(); ++i) texts.push_back(calls[i].Caption + ": " + calls[i].Text);
    return texts;
  }
  static void NoEngineWords(const std::vector<std::string>& boxes) {
    for (const std::string& box : boxes) {
      EXPECT_EQ(box.find("LogCmt"), std::string::npos) << box;
      EXPECT_EQ(box.find("table '"), std::string::npos) << box;
      EXPECT_EQ(box.find("Operation aborted"), std::string::npos) << box;
    }
  }
};

// A note typed on request 17 (a new one, or into its stored note) with a
// save that a check refuses, or that the person cancels with the Yes of
// "Record Changed": nothing of the note is stored, no change record, no
// stamp; and Cancel leaves the request and its notes as they were.
TEST_F(ProbFormNoteSaveTest, ARefusedOrCancelledSaveStoresNothingOfItsNote) {
  enum TWay { wyClosed, wyRequired, wyInactive, wyUnknown, wyRecordChangedYes };
  const struct {
    const char* Name;
    TWay Way;
    const char* Box;
  } cases[] = {
      {"a closed request of another closer", wyClosed, "Cannot Edit"},
      {"an emptied required field", wyRequired, "Required Field"},
      {"a value made inactive", wyInactive, "Priority Is Inactive"},
      {"a value the table lacks", wyUnknown, "Priority Not Found"},
      {"Record Changed answered Yes", wyRecordChangedYes, "Record Changed"},
  };
  for (const auto& c : cases)
    for (bool newNote : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (newNote ? ", a new note" : ", typed into the stored note"));
      FreeProbForm();
      Host.Perm.SetGroup("System");
      Rules->GetRules(*Host.Log).Data().Ensure(fldTitle).Required = rqNever;
      StoreValue(fldTitle, TValue("Printer"));
      StoreValue(fldStatus, TValue("Open"));
      StoreValue(fldClosedBy, TValue());
      StoreValue(fldCloseDate, TValue());
      StoreValue(fldUpdatedBy, TValue("BOB"));
      Db().ExecSQL("UPDATE " + QuoteIdent(tblPriority) + " SET " + QuoteIdent(fldInactive) + " = 0");
      Host.Cache.GetCache(tblPriority).Reload();
      if (c.Way == wyClosed) {
        StoreValue(fldStatus, TValue("Closed"));
        StoreValue(fldClosedBy, TValue("BOB"));
        StoreValue(fldCloseDate, TValue(NowDateTime()));
        Host.Perm.SetGroup("User");
      }
      TProbForm& form = OpenShown();
      if (c.Way == wyRequired) Rules->GetRules(form.TabLog()).Data().Ensure(fldTitle).Required = rqAlways;
      const std::vector<std::string> notesBefore = Notes();
      const int64_t changesBefore = ChangeCount();
      const TValue updatedBefore = StoredValue(fldUpdated);

      if (newNote) form.AddComment();
      TypeIntoNote(form, "typed note");
      switch (c.Way) {
        case wyRequired:
          form.TabLog().FieldByName(fldTitle).Clear();
          break;
        case wyInactive:
          Db().ExecSQL("UPDATE " + QuoteIdent(tblPriority) + " SET " + QuoteIdent(fldInactive) + " = 1 WHERE " +
                       QuoteIdent(fldPriority) + " = '2-High'");
          Host.Cache.GetCache(tblPriority).Reload();
          form.PriorityEdit()->setText("2-High");
          form.TabLog().FieldByName(fldPriority).SetAsString("2-High");
          break;
        case wyUnknown:
          form.PriorityEdit()->setText("Urgentish");
          form.TabLog().FieldByName(fldPriority).SetAsString("Urgentish");
          break;
        case wyRecordChangedYes:
          form.TabLog().FieldByName(fldTitle).SetAsString("Printer, mine");
          OtherSaves(fldTitle, TValue("Printer, theirs"));
          Answers.SetMessageAnswer(mrYes);
          break;
        default:
          break;
      }
      const size_t calls = Answers.Calls().size();
      EXPECT_FALSE(form.SaveButtonClick());
      const auto boxes = Boxes(calls);
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes[0].rfind(c.Box, 0), 0u) << boxes[0];
      NoEngineWords(boxes);
      EXPECT_EQ(Notes(), notesBefore) << "no note stored";
      EXPECT_EQ(ChangeCount(), changesBefore) << "no change record";
      if (c.Way != wyRecordChangedYes) {
        EXPECT_TRUE(StoredValue(fldUpdated) == updatedBefore) << "no stamp";
        EXPECT_EQ(StoredValue(fldUpdatedBy).AsString(), "BOB");
        // The typing stays for the person to put right or cancel.
        EXPECT_NE(MemoText(form).find("typed note"), std::string::npos);
        ASSERT_TRUE(form.Editing());
        Answers.SetMessageAnswer(mrYes);
        form.CancelButton1Click();
      }
      // Cancel (or the Yes) leaves the request as it was.
      EXPECT_FALSE(form.Editing());
      EXPECT_EQ(MemoText(form).find("typed note"), std::string::npos);
      EXPECT_EQ(Notes(), notesBefore);
      EXPECT_EQ(ChangeCount(), changesBefore);
      EXPECT_EQ(StoredValue(fldTitle).AsString(), c.Way == wyRecordChangedYes ? "Printer, theirs" : "Printer");
      EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - 1 ");
      Answers.SetMessageAnswer(0);
    }
}

// The note saved with its request is one write: F2 stores the note with its
// change record and stamps the request with its saver, even when another
// user saved the request since it was shown.
TEST_F(ProbFormNoteSaveTest, ANoteSavedWithItsRequestStampsTheSaverAfterAnotherUsersSave) {
  for (bool otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst ? "another user saved first" : "nobody else");
    FreeProbForm();
    StoreValue(fldUpdatedBy, TValue("BOB"));
    TProbForm& form = OpenShown();
    const size_t notes = Notes().size();
    form.AddComment();
    TypeIntoNote(form, otherFirst ? "after theirs" : "alone");
    if (otherFirst) OtherSaves(fldTitle, TValue("Printer, theirs"));
    const size_t calls = Answers.Calls().size();
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_TRUE(Boxes(calls).empty()) << "nothing to ask: the other user changed another field";
    ASSERT_EQ(Notes().size(), notes + 1);
    EXPECT_EQ(Notes().back(), std::string("ADMIN: ") + (otherFirst ? "after theirs" : "alone"));
    EXPECT_EQ(StoredValue(fldUpdatedBy).AsString(), "ADMIN") << "the last saver";
    EXPECT_FALSE(form.Editing());
    EXPECT_EQ(MemoText(form), otherFirst ? "after theirs" : "alone");
  }
}

// A request that holds a value made inactive since it was saved: shown,
// changed elsewhere and saved again with the value unchanged, it is stored
// without a question; a note saved with it too.
TEST_F(ProbFormNoteSaveTest, ARequestHoldingAValueMadeInactiveSinceIsSavedUnchanged) {
  for (bool madeInactiveFirst : {true, false}) {
    SCOPED_TRACE(madeInactiveFirst ? "inactive before the window showed it" : "made inactive while it is shown");
    FreeProbForm();
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
    AddRequestNote(Db(), 17, "first", "BOB");
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPriority) + " SET " + QuoteIdent(fldInactive) + " = 0");
    const auto makeInactive = [this] {
      Db().ExecSQL("UPDATE " + QuoteIdent(tblPriority) + " SET " + QuoteIdent(fldInactive) + " = 1 WHERE " +
                   QuoteIdent(fldPriority) + " = '3-Medium'");
      Host.Cache.GetCache(tblPriority).Reload();
    };
    if (madeInactiveFirst) makeInactive();
    TProbForm& form = OpenShown();
    if (!madeInactiveFirst) makeInactive();
    form.TitleEdit()->setFocus();
    form.TitleEdit()->end(false);
    QTest::keyClicks(form.TitleEdit(), " jams");
    TypeIntoNote(form, ", and more");
    const size_t calls = Answers.Calls().size();
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_TRUE(Boxes(calls).empty());
    EXPECT_EQ(StoredValue(fldTitle).AsString(), "Printer jams");
    EXPECT_EQ(StoredValue(fldPriority).AsString(), "3-Medium");
    EXPECT_EQ(Notes().back(), "ADMIN: first, and more");
    StoreValue(fldTitle, TValue("Printer"));
  }
}

// A note typed on request 17 and then a way out of the typing, with the
// request unchanged, changed by another user (its title, or the very note
// typed into) and deleted meanwhile: the note is stored only on request 17,
// through the note write (its author the person), or it is refused in words
// with the typing kept; no box shows the engine's text, and no other request
// gains a note.
TEST_F(ProbFormNoteSaveTest, ATypedNoteGoesOnlyToItsOwnRequestWhateverThePersonDoesNext) {
  enum TAction { acFirst, acPrior, acNext, acLast, acGoTo, acClose, acAdd, acFlag, acDiscuss };
  enum TOther { otNone, otTitle, otNote, otDeleted };
  const struct {
    const char* Name;
    TAction Action;
  } actions[] = {{"First", acFirst}, {"Prior", acPrior}, {"Next", acNext}, {"Last", acLast},      {"Go To", acGoTo},
                 {"close", acClose}, {"Add", acAdd},     {"Flag", acFlag}, {"Discuss", acDiscuss}};
  const struct {
    const char* Name;
    TOther Other;
  } others[] = {{"unchanged", otNone}, {"title changed", otTitle}, {"note changed", otNote}, {"deleted", otDeleted}};
  for (const auto& a : actions)
    for (const auto& o : others)
      for (bool newNote : {true, false}) {
        if (o.Other == otNote && newNote) continue;   // nobody else has the new note
        SCOPED_TRACE(std::string(a.Name) + ", " + o.Name + (newNote ? ", a new note" : ", the stored note"));
        FreeProbForm();
        Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
        Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 17");
        AddRequest(17, "Printer");
        AddRequestNote(Db(), 17, "first", "BOB");
        TProbForm& form = OpenShown();
        if (newNote) form.AddComment();
        TypeIntoNote(form, " typed");
        const std::string typed = newNote ? " typed" : "first typed";
        switch (o.Other) {
          case otTitle:
            OtherSaves(fldTitle, TValue("Printer, theirs"));
            break;
          case otNote: {
            TNoteWrite write;
            write.RequestID = 17;
            write.UserID = "ANN";
            write.Notes.push_back({});
            write.Notes[0].ID = -1;
            write.Notes[0].SeenText = "first";
            write.Notes[0].Text = "first, theirs";
            ASSERT_EQ(WriteRequestNotes(Other->Db, write).End, TNoteWriteEnd::Written);
            break;
          }
          case otDeleted:
            ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
            break;
          default:
            break;
        }
        const size_t calls = Answers.Calls().size();
        // "Record Changed": No (the person keeps his note); the close
        // question: Yes (save); the drop question: No (keep the typing).
        Answers.OnMessage = [](const TMessageRequest& request) {
          if (request.Caption == "Save Work Request") return int(mrYes);
          return int(mrNo);
        };
        // The flag or discussion dialog opens once the typed note is written.
        std::optional<TDialogScript> script;
        if ((a.Action == acFlag || a.Action == acDiscuss) && o.Other != otDeleted) script.emplace();
        if (script)
          script->Then([](QDialog& dialog) {
            auto& attention = dynamic_cast<TAttentionForm&>(dialog);
            if (attention.ToEdit()->isVisible()) attention.ToEdit()->SetAddresses("ANN");
            attention.DBMemo()->moveCursor(QTextCursor::End);
            attention.DBMemo()->insertPlainText("marked");
            attention.OKButton()->click();
            return dialog.result() == QDialog::Accepted ? int(mrOk) : int(mrCancel);
          });
        // As the menus and buttons run them: an error ends the command only.
        RunGuarded([&] {
          switch (a.Action) {
            case acFirst:
              form.First1Click();
              break;
            case acPrior:
              form.Previous1Click();
              break;
            case acNext:
              form.Next1Click();
              break;
            case acLast:
              form.Last1Click();
              break;
            case acGoTo:
              form.GotoID()->setText("18");
              form.GotoIDKeyPress();
              break;
            case acClose:
              form.close();
              break;
            case acAdd:
              form.AddComment();
              break;
            case acFlag:
              form.FlagButtonClick();
              break;
            case acDiscuss:
              form.DiscussBtnClick();
              break;
          }
        });
        Answers.OnMessage = nullptr;
        // The close question aside.
        std::vector<std::string> boxes;
        for (const std::string& box : Boxes(calls))
          if (box.rfind("Save Work Request: ", 0) != 0) boxes.push_back(box);
        NoEngineWords(boxes);
        for (int64_t other : {18, 19}) EXPECT_EQ(NoteCount(other), 0) << "a note on request " << other;
        if (o.Other == otDeleted) {
          EXPECT_EQ(NoteCount(17), 0);
          EXPECT_EQ(boxes.empty() ? std::string("(no box)") : boxes[0],
                    "Record Deleted: Work Request 17 was deleted by SKRAUSE. Your changes cannot be saved.");
          EXPECT_NE(MemoText(form).find(typed), std::string::npos) << "the typing stays";
          EXPECT_EQ(form.ShownID(), "17") << "the window stays on its request";
          // Moving on again asks whether to drop the typing; Yes lets it go.
          const size_t later = Answers.Calls().size();
          Answers.SetMessageAnswer(mrYes);
          form.Next1Click();
          Answers.SetMessageAnswer(0);
          const auto asked = Boxes(later);
          EXPECT_EQ(asked.size(), 1u);
          for (const std::string& box : asked)
            EXPECT_EQ(box.rfind("Drop Typed Note: Work Request 17 was deleted by SKRAUSE.", 0), 0u) << box;
          EXPECT_NE(form.ShownID(), "17");
          EXPECT_EQ(NoteCount(17) + NoteCount(18) + NoteCount(19), 0);
          continue;
        }
        // Stored on request 17 alone, written by the person.
        const std::vector<std::string> notes = Notes(17);
        const std::string mine = "ADMIN: " + typed;
        EXPECT_NE(std::find(notes.begin(), notes.end(), mine), notes.end()) << "the typed note on its request";
        if (o.Other == otNote) {
          const std::string box = boxes.empty() ? std::string("(no box)") : boxes[0];
          EXPECT_EQ(box.rfind("Record Changed: Couldn't perform the edit because ANN changed note 1 meanwhile", 0), 0u)
              << box;
        }
        for (const std::string& box : boxes) EXPECT_EQ(box.rfind("Record Deleted", 0), std::string::npos) << box;
      }
}

}   // namespace

namespace {

// The request deleted by another user while the person types (a note, or
// the title with a stored note on the Notes page): his save is told once,
// in words; the Notes page then shows no note of the deleted request (what
// he typed into a note stays); a move asks once whether to drop the typing
// and moves on; Go To the deleted number says it was deleted.
TEST_F(ProbFormNoteSaveTest, AfterRecordDeletedThePersonIsToldOnceAndMayMoveOn) {
  for (bool note : {true, false}) {
    SCOPED_TRACE(note ? "a note typed" : "the title typed");
    FreeProbForm();
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 17");
    AddRequest(17, "Printer");
    AddRequestNote(Db(), 17, "first", "BOB");
    TProbForm& form = OpenShown();
    form.Pages()->setCurrentIndex(1);
    if (note) {
      form.AddComment();
      TypeIntoNote(form, "typed");
    } else {
      form.TitleEdit()->setFocus();
      QTest::keyClicks(form.TitleEdit(), " jams");
    }
    ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
    const std::string said = "Work Request 17 was deleted by SKRAUSE.";
    size_t calls = Answers.Calls().size();
    EXPECT_FALSE(form.SaveButtonClick());
    EXPECT_EQ(Boxes(calls), std::vector<std::string>{"Record Deleted: " + said + " Your changes cannot be saved."});
    EXPECT_EQ(form.ShownID(), "17");
    EXPECT_FALSE(form.TabLog().State() == dsEdit) << "the request's edit ended";
    EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - 0 ");
    EXPECT_EQ(MemoText(form), note ? "typed" : "") << "no old note's text";

    // Go To the deleted number: said deleted, not "not found"; nothing else.
    calls = Answers.Calls().size();
    form.GotoID()->setText("17");
    form.GotoIDKeyPress();
    EXPECT_EQ(Boxes(calls), std::vector<std::string>{"Record Deleted: " + said});

    // Go To another request: asked once whether to drop the typed note (No
    // stays), then moves on; never "Record Deleted" again.
    calls = Answers.Calls().size();
    if (note) {
      Answers.SetMessageAnswer(mrNo);
      form.GotoID()->setText("18");
      form.GotoIDKeyPress();
      EXPECT_EQ(form.ShownID(), "17");
      EXPECT_EQ(MemoText(form), "typed");
      Answers.SetMessageAnswer(mrYes);
    }
    form.GotoID()->setText("18");
    form.GotoIDKeyPress();
    Answers.SetMessageAnswer(0);
    EXPECT_EQ(form.ShownID(), "18");
    const auto boxes = Boxes(calls);
    EXPECT_EQ(boxes.size(), note ? 2u : 0u);
    for (const std::string& box : boxes)
      EXPECT_EQ(box.rfind("Drop Typed Note: " + said + " The note you typed cannot be saved.", 0), 0u) << box;
    NoEngineWords(boxes);
    EXPECT_EQ(NoteCount(18), 0);
    EXPECT_FALSE(form.Editing());
  }
}

// A new request's number is read in the save's write transaction: while
// the save waits on the person's answer (the co-owner question), another
// program creates the newest request and deletes it; the save then takes
// the number after it, and no number is given twice.
TEST_F(ProbFormNoteSaveTest, NoNumberIsGivenTwiceWhileASaveWaitsOnAQuestion) {
  TProbForm& form = OpenShown();
  form.NewRecord();
  form.TabLog().FieldByName(fldTitle).SetAsString("Desktop's own");
  form.TabLog().FieldByName(fldOwner).SetAsString("BOB");
  form.TabLog().FieldByName(fldCoOwner).SetAsString("BOB");
  std::vector<int64_t> given;
  Answers.OnMessage = [&](const TMessageRequest& request) {
    if (request.Caption != "Duplicate Assignment") return int(mrNone);
    // Another program gives the next number and takes it back.
    TFilterTable otherLog(&Other->Db);
    otherLog.SetTableName(tblLog);
    otherLog.Open();
    TRequestSaver saver(otherLog);
    saver.ChangeLoginID = "NNOVAK";
    saver.AfterSaveSteps = false;
    otherLog.Insert();
    otherLog.FieldByName(fldID).SetAsInteger(HighestRequestID(otherLog) + 1);
    otherLog.FieldByName(fldTitle).SetAsString("Another program's");
    EXPECT_TRUE(saver.Save());
    given.push_back(otherLog.FieldByName(fldID).AsInteger());
    EXPECT_EQ(DeleteWorkRequest(Other->Db, given.back(), "NNOVAK"), TRequestDeleteResult::Deleted);
    return int(mrOk);
  };
  ASSERT_TRUE(form.SaveButtonClick());
  Answers.OnMessage = nullptr;
  ASSERT_EQ(given.size(), 1u) << "the question came";
  const int64_t mine = std::stoll(form.ShownID());
  EXPECT_GT(mine, given[0]) << "a number given and taken back is never given again";
  EXPECT_EQ(StoredValue(fldTitle, int(mine)).AsString(), "Desktop's own");
  EXPECT_TRUE(WorkRequestWasDeleted(Db(), given[0]));
}

}   // namespace
