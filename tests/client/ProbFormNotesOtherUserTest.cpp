// The Notes page of the work-request window while another session (its own
// connection) writes the same request: a note, flag or discussion typed on a
// request deleted meanwhile stores nothing and keeps the typing; two users on
// one note are asked "Record Changed" in words (never the engine's) and can
// save after answering; a second flag or discussion meanwhile is asked about
// and the marker never flips; no save of the window writes a change record
// without a changed field; the tab strip selects the note shown.
#include "OtherUserFixture.h"

#include "client/AttentionNotes.h"
#include "controls/DBControls.h"
#include "controls/Edits.h"
#include "controls/StatusBars.h"
#include "data/VeskUtil.h"
#include "controls/RecipientBox.h"
#include "data/DBIutils.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextCursor>

namespace {

class ProbFormNotesOtherUserTest : public OtherUserFixture {
 protected:
  void SetUp() override {
    OtherUserFixture::SetUp();
    for (const char* login : {"ANN", "BOB", "KKELLER", "NNOVAK"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {login});
    Host.Cache.GetCache(tblPeople);
  }
  // Request 17 afresh with one plain note (-1) by BOB.
  void Restore(bool withNote = true) {
    FreeProbForm();
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogChg));
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = 17");
    AddRequest(17, "Printer");
    if (withNote) AddRequestNote(Db(), 17, "first", "BOB");
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogChg));
  }
  std::string Note(int64_t id, const std::string& field = fldComments) {
    const TValue value = Db().QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " +
                                             QuoteIdent(fldID) + " = 17 AND " + QuoteIdent(fldCommentID) + " = ?",
                                         {TValue(id)});
    return value.IsNull() ? std::string("<none>") : value.AsString();
  }
  int64_t NoteCount() {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = 17")
        .AsInteger();
  }
  std::vector<std::string> ChangeMemos(int64_t id = 17) {
    std::vector<std::string> memos;
    for (const auto& [request, memo] : Changes())
      if (request == id) memos.push_back(memo);
    return memos;
  }
  TNoteMarkers Markers() { return StoredNoteMarkers(Db(), 17); }
  // Another program's note write on request 17, by the user given.
  void OtherWrites(TNoteWrite write) {
    write.RequestID = 17;
    ASSERT_EQ(WriteRequestNotes(Other->Db, write).End, TNoteWriteEnd::Written);
  }
  void OtherChangesNote(int64_t id, const std::string& text, bool remove = false) {
    TNoteWrite write;
    write.UserID = "NNOVAK";
    write.Notes.push_back({});
    write.Notes[0].ID = id;
    write.Notes[0].SeenText = Note(id);
    write.Notes[0].Text = text;
    write.Notes[0].Delete = remove;
    OtherWrites(write);
  }
  void OtherFlags(const std::string& by, const std::string& recipients) {
    TNoteWrite write;
    write.UserID = by;
    write.Seen = Markers();
    write.Notes.push_back({});
    write.Notes[0].Text = "--- [" + recipients + " flagged by " + by + "] ---\r\nhave a look";
    write.Notes[0].Type = ctFlag;
    write.Notes[0].Recipients = recipients;
    write.Notes[0].Marks = true;
    OtherWrites(write);
  }
  void OtherDiscusses(const std::string& by) {
    TNoteWrite write;
    write.UserID = by;
    write.Seen = Markers();
    write.Notes.push_back({});
    write.Notes[0].Text = "--- [Discussed by " + by + "] ---\r\nlet us talk";
    write.Notes[0].Type = ctDiscuss;
    write.Notes[0].Marks = true;
    OtherWrites(write);
  }
  static std::string StatusLine(TProbForm& form) { return form.StatusBar()->LastMessage().toStdString(); }
  std::vector<std::string> Boxes(size_t from) {
    std::vector<std::string> texts;
    const auto calls = Dialogs.Calls();
    for (size_t i = from; i < calls.size(); ++i) texts.push_back(calls[i].Caption + ": " + calls[i].Text);
    return texts;
  }
  static void NoEngineWords(const std::vector<std::string>& boxes) {
    for (const std::string& box : boxes) {
      EXPECT_EQ(box.find("LogCmt"), std::string::npos) << box;
      EXPECT_EQ(box.find("table '"), std::string::npos) << box;
    }
  }
};

// A note typed (new or into a stored note), a flag and a discussion, each
// on request 17 while another user deletes it: nothing is stored (no note,
// no change record but the deletion's), the user is told who deleted the
// request, and what he typed stays on screen.
TEST_F(ProbFormNotesOtherUserTest, ANoteFlagOrDiscussionOnARequestDeletedMeanwhileStoresNothingAndKeepsTheTyping) {
  enum TKind { knNewNote, knTypedNote, knFlag, knDiscussion };
  const struct {
    const char* Name;
    TKind Kind;
  } cases[] = {{"a new note", knNewNote},
               {"typed into a stored note", knTypedNote},
               {"a flag", knFlag},
               {"a discussion", knDiscussion}};
  const std::string said = "Work Request 17 was deleted by SKRAUSE.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore();
    TProbForm& form = OpenShown();
    const size_t calls = Dialogs.Calls().size();
    if (c.Kind == knNewNote || c.Kind == knTypedNote) {
      if (c.Kind == knNewNote) form.AddComment();
      TypeIntoNote(form, "typed meanwhile");
      ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
      EXPECT_FALSE(form.SaveButtonClick());
      EXPECT_NE(MemoText(form).find("typed meanwhile"), std::string::npos) << "the typing stays on screen";
    } else {
      TDialogScript script;
      script.Then([this](QDialog& dialog) {
        auto& attention = dynamic_cast<TAttentionForm&>(dialog);
        if (attention.ToEdit()->isVisible() || dialog.windowTitle().contains("Flag"))
          attention.ToEdit()->SetAddresses("ANN");
        attention.DBMemo()->moveCursor(QTextCursor::End);
        attention.DBMemo()->insertPlainText("typed meanwhile");
        EXPECT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
        attention.OKButton()->click();
        // Told, and the dialog stays open with what was typed.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(attention.DBMemo()->toPlainText().indexOf("typed meanwhile"), -1);
        return int(mrCancel);
      });
      if (c.Kind == knFlag)
        form.FlagButtonClick();
      else
        form.DiscussBtnClick();
    }
    const auto boxes = Boxes(calls);
    EXPECT_EQ(boxes, std::vector<std::string>{"Record Deleted: " + said + " Your changes cannot be saved."});
    NoEngineWords(boxes);
    EXPECT_EQ(StatusLine(form), said);
    EXPECT_EQ(NoteCount(), 0);
    // Only the deletion's own record: no note record under the gone id.
    EXPECT_EQ(ChangeMemos(), std::vector<std::string>{"Deleted"});
  }
}

// Two users on one note: A types into note 1 while NNOVAK (another program)
// changes or deletes it. A's save asks "Record Changed" in words naming
// NNOVAK, the note and both texts; Yes shows the stored note, No stores A's
// text; either way the next save goes through without a word.
TEST_F(ProbFormNotesOtherUserTest, TwoUsersOnOneNoteAreAskedInWordsAndCanSaveAfterAnswering) {
  const struct {
    const char* Name;
    bool Deleted;
    bool Yes;
    std::string Question;
  } cases[] = {
      {"changed, Yes", false, true,
       "Couldn't perform the edit because NNOVAK changed note 1 meanwhile: it reads \"first, theirs\" (yours: "
       "\"first, mine\")."},
      {"changed, No", false, false,
       "Couldn't perform the edit because NNOVAK changed note 1 meanwhile: it reads \"first, theirs\" (yours: "
       "\"first, mine\")."},
      {"deleted, Yes", true, true,
       "Couldn't perform the edit because NNOVAK deleted note 1 meanwhile (yours: \"first, mine\")."},
      {"deleted, No", true, false,
       "Couldn't perform the edit because NNOVAK deleted note 1 meanwhile (yours: \"first, mine\")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore();
    TProbForm& form = OpenShown();
    TypeIntoNote(form, ", mine");
    ASSERT_EQ(MemoText(form), "first, mine");
    OtherChangesNote(-1, "first, theirs", c.Deleted);
    const size_t calls = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    form.SaveButtonClick();
    const auto questions = Questions(calls);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind(c.Question, 0), 0u) << questions[0];
    EXPECT_NE(questions[0].find("Would you like to cancel your changes?"), std::string::npos);
    NoEngineWords(Boxes(calls));
    EXPECT_EQ(Boxes(calls).size(), 1u);
    EXPECT_FALSE(form.Editing());
    if (c.Yes) {
      EXPECT_EQ(Note(-1), c.Deleted ? "<none>" : "first, theirs");
      EXPECT_EQ(NoteCount(), c.Deleted ? 0 : 1);
      EXPECT_EQ(MemoText(form), c.Deleted ? "" : "first, theirs") << "the stored note shown";
    } else {
      EXPECT_EQ(NoteCount(), 1);
      const std::vector<TNoteSummary> notes = ReadRequestNotes(Db(), 17);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(Note(notes[0].ID), "first, mine");
      EXPECT_EQ(MemoText(form), "first, mine");
    }
    // The next save goes through without a question.
    if (NoteCount() == 0) form.AddComment();
    TypeIntoNote(form, " again");
    const size_t later = Dialogs.Calls().size();
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_TRUE(Boxes(later).empty());
    EXPECT_NE(Note(ReadRequestNotes(Db(), 17).back().ID).find(" again"), std::string::npos);
  }
}

// Typing into a note of a request another user deleted: the status bar's
// deleted line, never the engine's words; nothing is stored. After the
// poll the Notes page shows no note of the deleted request.
TEST_F(ProbFormNotesOtherUserTest, TypingIntoANoteOfADeletedRequestSaysItIsDeleted) {
  for (bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "after the poll" : "before the poll");
    Restore();
    TProbForm& form = OpenShown();
    form.Pages()->setCurrentIndex(1);
    ASSERT_EQ(MemoText(form), "first");
    const size_t calls = Dialogs.Calls().size();
    ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
    if (polled) {
      Poll(form);
      EXPECT_EQ(MemoText(form), "") << "no note of the deleted request";
      EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - 0 ");
    }
    TypeIntoNote(form, "xyz");
    form.SaveButtonClick();
    EXPECT_EQ(StatusLine(form), "Work Request 17 was deleted by SKRAUSE.");
    NoEngineWords(Boxes(calls));
    for (const std::string& box : Boxes(calls)) EXPECT_EQ(box.rfind("Record Deleted: ", 0), 0u) << box;
    EXPECT_EQ(NoteCount(), 0);
    EXPECT_EQ(ChangeMemos(), std::vector<std::string>{"Deleted"});
  }
}

// KKELLER flags (or starts a discussion of) the request while A's window
// shows it unflagged; A flags it too. A is asked in words, naming KKELLER
// and his note, never an internal field or a note id. Yes keeps KKELLER's
// marker; No makes A's note the request's and A its last saver. A later
// save of A's window that touches no flag leaves the marker where it is.
TEST_F(ProbFormNotesOtherUserTest, ASecondFlagOrDiscussionMeanwhileIsAskedAboutAndTheMarkerNeverFlips) {
  const struct {
    const char* Name;
    bool Flag;
    bool Yes;
  } cases[] = {{"flag, Yes", true, true},
               {"flag, No", true, false},
               {"discussion, Yes", false, true},
               {"discussion, No", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore(false);
    TProbForm& form = OpenShown();
    const size_t calls = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    {
      TDialogScript script;
      script.Then([this, &c](QDialog& dialog) {
        auto& attention = dynamic_cast<TAttentionForm&>(dialog);
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.Flag ? "New Flag" : "New Discuss Note");
        if (c.Flag) attention.ToEdit()->SetAddresses("ANN");
        attention.DBMemo()->moveCursor(QTextCursor::End);
        attention.DBMemo()->insertPlainText("mine");
        // KKELLER's flag (or discussion) comes while the dialog is open.
        if (c.Flag)
          OtherFlags("KKELLER", "BOB");
        else
          OtherDiscusses("KKELLER");
        attention.OKButton()->click();
        return dialog.result() == QDialog::Rejected ? int(mrCancel) : int(mrOk);
      });
      if (c.Flag)
        form.FlagButtonClick();
      else
        form.DiscussBtnClick();
    }
    const int64_t theirs = -1;
    const auto questions = Questions(calls);
    ASSERT_EQ(questions.size(), 1u);
    const std::string said = c.Flag
                                 ? "Couldn't perform the edit because KKELLER flagged this request meanwhile (note 1: "
                                   "\"--- [BOB flagged by KKELLER] ---\rhave a look\")."
                                 : "Couldn't perform the edit because KKELLER started a discussion of this request "
                                   "meanwhile (note 1: \"--- [Discussed by KKELLER] ---\rlet us talk\").";
    EXPECT_EQ(questions[0].rfind(said, 0), 0u) << questions[0];
    for (const char* internal : {"Flag Cmt", "Discuss Cmt", "-1", "-2", "_Flag", "_Discuss"})
      EXPECT_EQ(questions[0].find(internal), std::string::npos) << internal;
    const int64_t marker = c.Flag ? Markers().Flag : Markers().Discuss;
    if (c.Yes) {
      EXPECT_EQ(marker, theirs);
      EXPECT_EQ(NoteCount(), 1) << "nothing of A's stored";
      EXPECT_EQ(StoredValue(fldUpdatedBy).AsString(), "KKELLER");
    } else {
      EXPECT_EQ(marker, -2);
      EXPECT_EQ(Note(-2).find("mine") != std::string::npos, true);
      EXPECT_EQ(StoredValue(fldUpdatedBy).AsString(), "ADMIN") << "the last saver";
    }
    // On the request afresh: A flags while typing the title; NNOVAK, who
    // sees that flag, replaces it; A's save of the title asks nothing and
    // flips nothing.
    Restore(false);
    TProbForm& edited = OpenShown();
    edited.TitleEdit()->setFocus();
    edited.TitleEdit()->end(false);
    QTest::keyClicks(edited.TitleEdit(), " jams");
    ASSERT_TRUE(edited.Editing());
    {
      TDialogScript script;
      script.Then([&c](QDialog& dialog) {
        auto& attention = dynamic_cast<TAttentionForm&>(dialog);
        if (c.Flag) attention.ToEdit()->SetAddresses("ANN; BOB");
        attention.DBMemo()->moveCursor(QTextCursor::End);
        attention.DBMemo()->insertPlainText(" again");
        attention.OKButton()->click();
        return int(mrOk);
      });
      if (c.Flag)
        edited.FlagButtonClick();
      else
        edited.DiscussBtnClick();
    }
    ASSERT_TRUE(edited.Editing());
    if (c.Flag)
      OtherFlags("NNOVAK", "ANN");
    else
      OtherDiscusses("NNOVAK");
    const int64_t replaced = c.Flag ? Markers().Flag : Markers().Discuss;
    const size_t later = Dialogs.Calls().size();
    ASSERT_TRUE(edited.SaveButtonClick());
    EXPECT_TRUE(Boxes(later).empty());
    EXPECT_EQ(c.Flag ? Markers().Flag : Markers().Discuss, replaced);
    EXPECT_EQ(StoredValue(fldTitle).AsString(), "Printer jams");
    EXPECT_EQ(StoredValue(fldUpdatedBy).AsString(), "ADMIN") << "the last saver";
    edited.CancelButton1Click();   // a cancel repairs nothing that is whole
    EXPECT_EQ(c.Flag ? Markers().Flag : Markers().Discuss, replaced);
  }
}

// A note typed and saved, an attachment, a relation, then F2: each writes
// its own change record, and no save of the window writes one without a
// changed field.
TEST_F(ProbFormNotesOtherUserTest, NoSaveOfTheWindowWritesAChangeRecordWithoutAChangedField) {
  Restore(false);
  AddRequest(18, "Scanner");
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const std::string file = files.filePath("report.txt").toStdString();
  {
    QFile out(QString::fromStdString(file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("report");
  }
  TProbForm& form = OpenShown();
  form.AddComment();
  TypeIntoNote(form, "a note");
  ASSERT_TRUE(form.SaveButtonClick());
  {
    TDialogScript script;
    script.Then([&file](QDialog& dialog) {
      dialog.findChild<QRadioButton*>("LinkButton")->setChecked(true);
      dialog.findChild<QLineEdit*>("PathEdit")->setText(QString::fromStdString(file));
      QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
      return int(mrOk);
    });
    form.AddAttachmentClick();
  }
  ASSERT_TRUE(form.SaveButtonClick());
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      QTest::keyClicks(dialog.findChild<TVeskEdit*>("ID"), "18");
      dialog.findChild<QRadioButton*>("PeerButton")->click();
      QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
      return int(mrOk);
    });
    form.AddRelButtonClick();
  }
  if (form.Editing()) {
    ASSERT_TRUE(form.SaveButtonClick());
  }
  form.EditButtonClick();
  ASSERT_TRUE(form.SaveButtonClick());
  const std::vector<std::string> memos = ChangeMemos();
  ASSERT_EQ(memos.size(), 3u) << "the note's, the attachment's and the relation's";
  for (const std::string& memo : memos) EXPECT_FALSE(TrimBlanksAndLineBreaks(memo).empty());
  EXPECT_NE(memos[0].find("a note"), std::string::npos) << memos[0];
}

// After the poll (another user added a note) the tab strip selects the tab
// of the note the memo shows.
TEST_F(ProbFormNotesOtherUserTest, AfterThePollTheTabStripSelectsTheNoteShown) {
  Restore();
  AddRequestNote(Db(), 17, "second", "BOB");
  TProbForm& form = OpenShown();
  form.Pages()->setCurrentIndex(1);
  for (int tab : {1, 2}) {
    SCOPED_TRACE(tab);
    form.NoteTabBar()->setCurrentIndex(tab - 1);
    ASSERT_EQ(MemoText(form), tab == 1 ? "first" : "second");
    AddRequestNote(Other->Db, 17, "another", "NNOVAK");
    Poll(form);
    const std::string shown = MemoText(form);
    const int selected = form.SelectedNoteTab();
    ASSERT_GT(selected, 0);
    const std::vector<TNoteSummary> notes = ReadRequestNotes(Db(), 17);
    // Tab k shows the k-th oldest note.
    EXPECT_EQ(Note(notes[notes.size() - size_t(selected)].ID), shown) << "tab " << selected;
    EXPECT_EQ(form.Pages()->tabText(1).toStdString(), " Notes - " + std::to_string(notes.size()) + " ");
  }
}

}   // namespace
