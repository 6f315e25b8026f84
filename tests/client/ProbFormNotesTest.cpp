// The Notes page of the work-request window: the numbered tabs with the
// discussion and flag pictures, adding a note (the pending tab), deleting
// notes with their markers, Clear, the discussion and flag dialogs (a
// cancelled discussion leaves the marks as they were), the markers
// resynchronised after a cancelled edit, empty notes dropped, a found note
// shown, and the switches by rights and state.
#include "../Screenshots.h"
#include "ProbFormFixture.h"

#include "client/AttentionNotes.h"
#include "client/ProbForm.h"
#include "client/TextMenu.h"
#include "controls/DBControls.h"
#include "controls/RecipientBox.h"
#include "controls/RuleControl.h"
#include "data/DBIutils.h"
#include "requests/RequestNotes.h"

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>

namespace {

// Ending of the delete questions for notes. The tests build an expected box as question plus this
// tail, so the two bare \r characters have to match exactly what the window passes on.
const char* const LongQuestionTail = "\r\rThis operation cannot be undone.";

// Sets up people, requests, notes and markers by plain SQL before a window is opened, so each test
// knows its note ids in advance. Results are then read twice: from the tables with Stored, NoteIDs
// and NoteField, and from the window with Texts, Pictures, Caption and MemoText. A difference
// between the two shows what has not been saved yet.
class ProbFormNotesTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    // The hints turn a login into a full name: the expected "Flagged by Bob Baker|" needs the
    // first and last name given to BOB here.
    for (const auto& [login, first, last] : {std::tuple{"ANN", "Ann", "Archer"}, std::tuple{"BOB", "Bob", "Baker"}})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldFirstName) + ", " + QuoteIdent(fldLastName) + ", " + QuoteIdent(fldInactive) +
                       ") VALUES (?, ?, ?, 0)",
                   {login, first, last});
    // Called after both inserts, so that a load made here already includes ANN and BOB.
    Host.Cache.GetCache(tblPeople);
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
  }
  // Inserts the row directly, past the window and WriteRequestNotes. The caller picks an id that
  // is still free for the request and sets the request's markers separately with SetMarkers. The
  // date column is left out.
  void AddNote(int64_t id, int64_t type, const std::string& text, const std::string& recipients = "",
               const std::string& author = "BOB", int64_t request = 17) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                     ", " + QuoteIdent(fldCommentType) + ", " + QuoteIdent(fldComments) + ", " +
                     QuoteIdent(fldRecipients) + ", " + QuoteIdent(fldLogCmtUpdatedBy) + ") VALUES (?, ?, ?, ?, ?, ?)",
                 {TValue(request), TValue(id), TValue(type), TValue(text), TValue(recipients), TValue(author)});
  }
  // The discussion marker comes first, then the flag marker; 0 stands for no marker. The ids are
  // not checked against the notes, which lets a test point a marker at a note that does not exist.
  void SetMarkers(int64_t discuss, int64_t flag, int64_t request = 17) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = ?, " +
                     QuoteIdent(fldFlagCmt) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
                 {TValue(discuss), TValue(flag), TValue(request)});
  }
  // Request 17: the oldest note plain, the second its discussion note, the
  // newest its flag note naming the recipients.
  void ThreeNotes(const std::string& recipients = "ADMIN") {
    // Removes the notes of every request, not only those of 17. Tests call this once per case, and
    // the ids -1 to -3 must be free again each time.
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
    // Recipients are stored one per line but named in the note's header with commas:
    // "ANN\r\nADMIN" gives the header "--- [ANN, ADMIN flagged by BOB] ---", while the recipients
    // column keeps the line break.
    TStringList names;
    names.SetText(recipients);
    AddNote(-1, ctNote, "first");
    AddNote(-2, ctDiscuss, "--- [Discussed by BOB] ---\r\nsecond");
    AddNote(-3, ctFlag, "--- [" + names.Join(", ") + " flagged by BOB] ---\r\nthird", recipients);
    SetMarkers(-2, -3);
  }
  // Reads the request's row and not the window's dataset, so an unsaved change of a marker does
  // not show here. The order is discussion, then flag, as in the expected values such as {-2, -3}.
  TNoteMarkers Stored(int64_t request = 17) {
    return {Db().QueryValue("SELECT " + QuoteIdent(fldDiscussCmt) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                QuoteIdent(fldID) + " = ?",
                            {TValue(request)})
                .AsInteger(),
            Db().QueryValue("SELECT " + QuoteIdent(fldFlagCmt) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                                QuoteIdent(fldID) + " = ?",
                            {TValue(request)})
                .AsInteger()};
  }
  // Newest note first, the reverse of the tab order: after a fourth note is added to the three,
  // this gives -4, -3, -2, -1 while the tabs run from 1 to 4.
  std::vector<int64_t> NoteIDs(int64_t request = 17) {
    std::vector<int64_t> ids;
    for (const TNoteSummary& note : ReadRequestNotes(Db(), request)) ids.push_back(note.ID);
    return ids;
  }
  // Gives any column as text, so a note's type compares with "0" for a plain note or "1" for a
  // discussion.
  std::string NoteField(int64_t id, const std::string& field, int64_t request = 17) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) +
                        " = ? AND " + QuoteIdent(fldCommentID) + " = ?",
                    {TValue(request), TValue(id)})
        .AsString();
  }
  static std::vector<std::string> Texts(const TProbForm& form) {
    std::vector<std::string> texts;
    for (const auto& tab : form.NoteTabs()) texts.push_back(tab.Text);
    return texts;
  }
  static std::vector<int> Pictures(const TProbForm& form) {
    std::vector<int> pictures;
    for (const auto& tab : form.NoteTabs()) pictures.push_back(tab.Picture);
    return pictures;
  }
  static std::string Caption(const TProbForm& form) { return form.Pages()->tabText(1).toStdString(); }
  // Qt's plain text separates lines with \n, so a note stored with \r\n is expected here with \n
  // alone.
  static std::string MemoText(const TProbForm& form) { return form.NotesMemo()->toPlainText().toStdString(); }
  // Lists every box since the calls were last cleared. Tests that expect exactly one box therefore
  // call Dialogs.ClearCalls() just before the step they check.
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    return boxes;
  }
};

TEST_F(ProbFormNotesTest, TabsNumberTheNotesFromTheOldestWithTheirPictures) {
  ThreeNotes();
  TProbForm& form = Open("17");
  EXPECT_EQ(Caption(form), " Notes - 3 ");
  EXPECT_EQ(Texts(form), (std::vector<std::string>{" 1 ", " 2 ", " 3 "}));
  EXPECT_EQ(Pictures(form), (std::vector<int>{TProbForm::npNone, TProbForm::npDiscuss, TProbForm::npFlag}));
  ASSERT_EQ(form.NoteTabBar()->count(), 3);
  EXPECT_TRUE(form.NoteTabBar()->tabIcon(0).isNull());
  EXPECT_FALSE(form.NoteTabBar()->tabIcon(1).isNull());
  EXPECT_FALSE(form.NoteTabBar()->tabIcon(2).isNull());
  // ADMIN is a recipient of BOB's flag note; BOB wrote the discussion note.
  EXPECT_EQ(form.FlagHint(), "Flagged by Bob Baker|");
  EXPECT_EQ(form.DiscussHint(), "Discussed by Bob Baker|");

  // Each tab shows its note; the Clear button only on the marked notes.
  struct TCase {
    int Tab;
    int64_t Note;
    std::string Text;
    bool Clear;
  };
  for (const TCase& c : std::vector<TCase>{{1, -1, "first", false},
                                           {2, -2, "--- [Discussed by BOB] ---\nsecond", true},
                                           {3, -3, "--- [ADMIN flagged by BOB] ---\nthird", true}}) {
    SCOPED_TRACE(c.Tab);
    // Tab numbers in the cases start at 1, as the user sees them, while the tab bar counts from 0.
    form.NoteTabBar()->setCurrentIndex(c.Tab - 1);
    EXPECT_EQ(form.SelectedNoteTab(), c.Tab);
    EXPECT_EQ(FieldInteger(form.TabComments(), fldCommentID), c.Note);
    // The note's number is its position from the oldest, not its id: the note with id -2 has
    // number 2.
    EXPECT_EQ(FieldInteger(form.TabComments(), fldNoteID), c.Tab);
    EXPECT_EQ(MemoText(form), c.Text);
    EXPECT_EQ(form.TabComments().FieldByName(fldComments).DisplayLabel(),
              "Note " + std::to_string(c.Tab) + " of Request");
    EXPECT_EQ(form.Item("ClearMarkButton")->isEnabled(), c.Clear);
  }
  // Another request: its own notes only.
  OpenWorkRequest(nullptr, "18", false);
  EXPECT_EQ(Caption(form), " Notes - 0 ");
  EXPECT_TRUE(form.NoteTabs().empty());
  // Since the first tab is number 1, 0 means that no note is selected.
  EXPECT_EQ(form.SelectedNoteTab(), 0);
  EXPECT_FALSE(form.Item("DeleteMemoButton")->isEnabled());
}

TEST_F(ProbFormNotesTest, AnAddedNoteHasAPendingTabUntilItIsSaved) {
  ThreeNotes();
  TProbForm& form = Open("17");
  // Adding a note also starts an edit of the request. The note waits in the insert state with the
  // next id below the lowest stored one: after -3 comes -4.
  form.AddComment();
  ASSERT_TRUE(form.Editing());
  ASSERT_EQ(form.TabComments().State(), dsInsert);
  EXPECT_EQ(FieldInteger(form.TabComments(), fldCommentID), -4);
  EXPECT_EQ(FieldText(form.TabComments(), fldLogCmtUpdatedBy), "ADMIN");
  form.NotesMemo()->setPlainText("A fourth note");
  // Rebuilds the strip while the note exists only in the window. The caption already counts four
  // notes although the table still holds three.
  form.UpdateTabs();
  EXPECT_EQ(Caption(form), " Notes - 4 ");
  EXPECT_EQ(Texts(form), (std::vector<std::string>{" 1 ", " 2 ", " 3 ", " 4 "}));
  EXPECT_EQ(form.NoteTabs().back().Picture, TProbForm::npNone);
  EXPECT_EQ(form.SelectedNoteTab(), 4);

  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(form.Editing());
  // The saved note keeps the id it had while pending, so nothing that pointed at -4 in the
  // meantime needs changing.
  EXPECT_EQ(NoteIDs(), (std::vector<int64_t>{-4, -3, -2, -1}));
  EXPECT_EQ(NoteField(-4, fldComments), "A fourth note");
  EXPECT_EQ(NoteField(-4, fldLogCmtUpdatedBy), "ADMIN");
  EXPECT_FALSE(NoteField(-4, fldCommentDate).empty());
  EXPECT_EQ(Caption(form), " Notes - 4 ");
  EXPECT_EQ(form.SelectedNoteTab(), 4);
  // Looks through all change records of request 17 for one with the note's text, without relying
  // on how many there are or in which order.
  bool recorded = false;
  for (const auto& [id, memo] : Changes())
    if (id == 17 && memo.find("A fourth note") != std::string::npos) recorded = true;
  EXPECT_TRUE(recorded) << "the note's change record";
}

TEST_F(ProbFormNotesTest, NotesOnlyForASavedRequestAndWithTheEditRight) {
  ThreeNotes();
  TProbForm& form = Open("17");
  // The controls that add, delete or mark notes. They are checked together in three states: a
  // saved request with rights, a new request, and a user without the edit right.
  const std::vector<const char*> switches = {"AddNoteButton", "DeleteMemoButton", "DiscussBtn",
                                             "FlagButton",    "Discuss1",         "Flags1"};
  for (const char* name : switches) EXPECT_TRUE(form.Item(name)->isEnabled()) << name;
  EXPECT_TRUE(form.Item("ShowNoteButton")->isEnabled());

  form.NewRecord();
  ASSERT_TRUE(form.Inserting());
  for (const char* name : switches) EXPECT_FALSE(form.Item(name)->isEnabled()) << name;
  EXPECT_TRUE(form.NotesMemo()->isReadOnly());
  form.AddComment();   // a beep, nothing else
  EXPECT_NE(form.TabComments().State(), dsInsert);
  // Set before the cancel, so that a question about giving up the new request is answered Yes.
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();

  // The group changes while the window is open; ApplyRights then brings the controls in line with
  // it.
  Host.Perm.SetGroup("Guest");
  form.ApplyRights();
  for (const char* name : switches) EXPECT_FALSE(form.Item(name)->isEnabled()) << name;
  // For ADMIN the third tab, the flag note naming him, has the Clear button enabled. Choosing that
  // tab again as a Guest shows that a change of tab does not switch the button back on.
  form.NoteTabBar()->setCurrentIndex(2);
  EXPECT_FALSE(form.Item("ClearMarkButton")->isEnabled());
  EXPECT_TRUE(form.NotesMemo()->isReadOnly());
}

TEST_F(ProbFormNotesTest, DeletingANoteAsksByItsMarkerAndClearsOnlyThat) {
  struct TCase {
    int Tab;
    std::string Question;
    TNoteMarkers After;
    std::vector<int64_t> Left;
  };
  // Only the marker of the deleted note goes to 0. Deleting tab 2 removes note -2, so {-2, -3}
  // becomes {0, -3} and notes -3 and -1 are left. Deleting the plain note on tab 1 leaves both
  // markers alone.
  const std::vector<TCase> cases = {
      {1, "Delete Note?", {-2, -3}, {-3, -2}},
      {2, "Delete note and clear discuss?", {0, -3}, {-3, -1}},
      {3, "Delete note and clear flag?", {-2, 0}, {-2, -1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Question);
    ThreeNotes();
    TProbForm& form = Open("17");
    form.NoteTabBar()->setCurrentIndex(c.Tab - 1);
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(mrYes);
    form.DeleteMemoButtonClick();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm Delete: " + c.Question + LongQuestionTail}));
    // The tables are compared only after this save.
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Stored(), c.After);
    EXPECT_EQ(NoteIDs(), c.Left);
    EXPECT_EQ(Caption(form), " Notes - 2 ");
    if (c.After.Discuss == 0) {
      // The discussion marks went with the note.
      EXPECT_EQ(FieldInteger(form.TabLog(), fldDiscuss), 0);
      EXPECT_EQ(FieldText(form.TabLog(), fldDiscussBy), "");
      EXPECT_EQ(form.DiscussHint(), "Not Discussed|");
    }
    if (c.After.Flag == 0) {
      EXPECT_EQ(form.FlagHint(), "Not Flagged|");
    }
    // The window is freed before the next case writes its rows, so that Open starts from the new
    // notes and not from a window that still holds the old ones.
    FreeProbForm();
  }
  // No keeps the note; the description's text menu asks its own question.
  ThreeNotes();
  TProbForm& form = Open("17");
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  form.DeleteMemoButtonClick();
  EXPECT_EQ(NoteIDs().size(), 3u);
  std::string question = "Delete Note?";
  // The question is passed by reference and replaced in place. For the description the result is
  // the bare "Delete Text?", without the tail.
  form.DeleteTextQuestion(form.DescriptionMemo(), question);
  EXPECT_EQ(question, "Delete Text?");
  // The notes memo's viewer is asked through the host, as for the memo itself.
  form.NoteTabBar()->setCurrentIndex(2);
  question = "Delete Note?";
  // The qualified name calls TClientHost's own method, even if the class of Host overrides it. It
  // has to find the window that owns the memo and return the question for the tab selected there,
  // the flag note.
  Host.TClientHost::DeleteTextQuestion(form.NotesMemo(), question);
  EXPECT_EQ(question, std::string("Delete note and clear flag?") + LongQuestionTail);
  question = "Delete Note?";
  // A widget that belongs to no notes memo must leave the question exactly as it was passed in.
  QWidget elsewhere;
  Host.TClientHost::DeleteTextQuestion(&elsewhere, question);
  EXPECT_EQ(question, "Delete Note?");
}

TEST_F(ProbFormNotesTest, ClearRemovesTheDiscussionOrTheUsersNameFromTheFlag) {
  struct TCase {
    const char* Name;
    std::string Recipients;
    int Tab;
    std::string Box;
    TNoteMarkers After;
    std::string RecipientsAfter, HeaderAfter;
  };
  // Clearing a flag takes only the user's own name off the note. With ANN and ADMIN flagged,
  // ADMIN's Clear leaves ANN in the recipients and the header and the marker stays at -3. With
  // ADMIN alone, no recipient is left, so the marker goes to 0 and the header becomes "---
  // [Flagged by BOB] ---". Clearing a discussion sets its marker to 0.
  const std::vector<TCase> cases = {
      {"the last flagged name",
       "ADMIN",
       3,
       "Confirm Remove Flag: Do you want to remove your name from the flagged user list?",
       {-2, 0},
       "",
       "--- [Flagged by BOB] ---"},
      {"one name of two",
       "ANN\r\nADMIN",
       3,
       "Confirm Remove Flag: Do you want to remove your name from the flagged user list?",
       {-2, -3},
       "ANN",
       "--- [ANN flagged by BOB] ---"},
      {"the discussion",
       "ADMIN",
       2,
       "Confirm Remove Discuss: Do you want to remove the discuss marker from the current note?",
       {0, -3},
       "",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ThreeNotes(c.Recipients);
    TProbForm& form = Open("17");
    form.NoteTabBar()->setCurrentIndex(c.Tab - 1);
    ASSERT_TRUE(form.Item("ClearMarkButton")->isEnabled());
    Dialogs.ClearCalls();
    Dialogs.SetMessageAnswer(mrYes);
    form.ClearMarkButtonClick();
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.Box});
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Stored(), c.After);
    EXPECT_EQ(NoteIDs(), (std::vector<int64_t>{-3, -2, -1})) << "every note stays";
    if (c.Tab == 3) {
      EXPECT_EQ(NoteField(-3, fldRecipients), c.RecipientsAfter);
      const std::string text = NoteField(-3, fldComments);
      // Takes the first line of the note, the header. Without a line break, find_first_of gives
      // npos and substr returns the whole text.
      EXPECT_EQ(text.substr(0, text.find_first_of("\r\n")), c.HeaderAfter);
      // Holds for both flag cases, also where the marker still points at -3 for ANN: the hint
      // tells whether the current user is flagged, not whether the request has a flag note.
      EXPECT_EQ(form.FlagHint(), "Not Flagged|");
    } else {
      EXPECT_EQ(NoteField(-2, fldCommentType), "0") << "the note is a plain note now";
      EXPECT_EQ(form.DiscussHint(), "Not Discussed|");
    }
    // With the name or the discussion gone there is nothing left to clear on this note, although
    // its tab is still selected.
    EXPECT_FALSE(form.Item("ClearMarkButton")->isEnabled());
    FreeProbForm();
  }
}

// Clear shows its result at once, before the request is saved: the flag
// and discussion pictures and the Clear button follow the markers as they
// now stand, also when other names stay on the flag note (no field of the
// request changes then, only the note being edited). Cancel brings back
// what the stored notes say.
TEST_F(ProbFormNotesTest, ClearShowsTheNewMarkersBeforeTheSave) {
  struct TCase {
    const char* Name;
    std::string Recipients;
    int Tab;
  };
  const TCase cases[] = {
      {"the last flagged name", "ADMIN", 3},
      {"one name of two", "ANN\r\nADMIN", 3},
      {"the discussion", "ADMIN", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ThreeNotes(c.Recipients);
    TProbForm& form = Open("17");
    form.NoteTabBar()->setCurrentIndex(c.Tab - 1);
    ASSERT_TRUE(form.Item("ClearMarkButton")->isEnabled());
    // Kept from before the click, because the mark that is not cleared must read the same
    // afterwards, and Cancel must bring the flag hint back to this text.
    const std::string flagBefore = form.FlagHint(), discussBefore = form.DiscussHint();
    ASSERT_EQ(flagBefore, "Flagged by Bob Baker|");
    Dialogs.SetMessageAnswer(mrYes);
    form.ClearMarkButtonClick();
    const bool flag = c.Tab == 3;
    EXPECT_EQ(form.FlagHint(), flag ? "Not Flagged|" : flagBefore);
    EXPECT_EQ(form.DiscussHint(), flag ? discussBefore : "Not Discussed|");
    // The request's flag field reads 0 in both flag cases, so it follows the current user's name
    // and not the marker, which ANN's name keeps at -3.
    EXPECT_EQ(form.TabLog().FieldByName(flag ? fldFlag : fldDiscuss).AsInteger(), 0);
    EXPECT_FALSE(form.Item("ClearMarkButton")->isEnabled());
    // The answer Yes set above still applies if the cancel asks. Nothing was saved, so the stored
    // recipients name ADMIN again and his flag returns.
    form.CancelButton1Click();
    EXPECT_EQ(form.FlagHint(), flagBefore);
    // The discussion note became a plain note at once (it was not being
    // edited), so no discussion comes back.
    EXPECT_EQ(form.DiscussHint(), flag ? discussBefore : "Not Discussed|");
    FreeProbForm();
  }
}

TEST_F(ProbFormNotesTest, DiscussionAndFlagThroughTheAttentionDialog) {
  TProbForm& form = Open("17");
  {
    // The script has to stand before the button is pressed, as it acts on the dialog while
    // DiscussBtnClick is still running. Its own block ends it before the next dialog gets another
    // script.
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      auto& attention = dynamic_cast<TAttentionForm&>(dialog);
      EXPECT_EQ(dialog.windowTitle(), "New Discuss Note");
      // Moves behind whatever the memo already holds, so the typed words do not land in front of
      // it.
      attention.DBMemo()->moveCursor(QTextCursor::End);
      attention.DBMemo()->insertPlainText("Let us talk about it.");
      attention.OKButton()->click();
      return int(mrOk);
    });
    form.DiscussBtnClick();
  }
  EXPECT_FALSE(form.Item("DiscussBtn")->isChecked()) << "released";
  ASSERT_TRUE(form.SaveButtonClick());
  // The first note of a request without notes gets id -1, and the flag marker stays at 0.
  EXPECT_EQ(Stored(), (TNoteMarkers{-1, 0}));
  EXPECT_EQ(NoteField(-1, fldCommentType), "1");
  EXPECT_EQ(FieldInteger(form.TabLog(), fldDiscuss), 1);
  EXPECT_EQ(FieldText(form.TabLog(), fldDiscussBy), "ADMIN");
  EXPECT_EQ(Pictures(form), std::vector<int>{TProbForm::npDiscuss});

  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      auto& attention = dynamic_cast<TAttentionForm&>(dialog);
      EXPECT_EQ(dialog.windowTitle(), "New Flag");
      // Addresses are entered with semicolons but stored one per line, as the recipients column
      // shows below: "ANN\r\nADMIN". No text is typed, so recipients alone are enough for a flag.
      attention.ToEdit()->SetAddresses("ANN; ADMIN");
      attention.OKButton()->click();
      return int(mrOk);
    });
    form.FlagButtonClick();
  }
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(Stored(), (TNoteMarkers{-1, -2}));
  EXPECT_EQ(NoteField(-2, fldRecipients), "ANN\r\nADMIN");
  EXPECT_EQ(Pictures(form), (std::vector<int>{TProbForm::npDiscuss, TProbForm::npFlag}));
  // Only the beginning is compared: the author is ADMIN, and this fixture gives names only to ANN
  // and BOB.
  EXPECT_EQ(form.FlagHint().rfind("Flagged by ", 0), 0u) << form.FlagHint();
  EXPECT_FALSE(form.Item("FlagButton")->isChecked());
}

// The dialog's Cancel leaves the request's discussion marks as they were
// before the button was pressed, whether the request was being edited or not.
TEST_F(ProbFormNotesTest, ACancelledDiscussionLeavesTheMarksAsTheyWere) {
  struct TCase {
    const char* Name;
    bool Discussed;   // the request has a discussion note by BOB
    bool Editing;     // the request is being edited when the button is pressed
  };
  // The two switches are combined in all four ways, since pressing the button while browsing and
  // while editing start from different states of the request.
  for (const TCase& c : std::vector<TCase>{
           {"not discussed, browsing", false, false},
           {"not discussed, editing", false, true},
           {"discussed by BOB, browsing", true, false},
           {"discussed by BOB, editing", true, true},
       }) {
    SCOPED_TRACE(c.Name);
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogCmt));
    SetMarkers(0, 0);
    if (c.Discussed) {
      AddNote(-1, ctDiscuss, "--- [Discussed by BOB] ---\r\nOld talk");
      SetMarkers(-1, 0);
    }
    TProbForm& form = Open("17");
    if (c.Editing) form.EditButtonClick();
    // The three discussion fields are noted before the button is pressed and compared one by one
    // afterwards, so that a flag, a name or a pointer left behind by the cancelled dialog shows up
    // separately.
    const int64_t discuss = FieldInteger(form.TabLog(), fldDiscuss);
    const std::string by = FieldText(form.TabLog(), fldDiscussBy);
    const int64_t pointer = FieldInteger(form.TabLog(), fldDiscussCmt);
    EXPECT_EQ(discuss, c.Discussed ? 1 : 0);
    {
      TDialogScript script;
      script.Then([](QDialog& dialog) {
        auto& attention = dynamic_cast<TAttentionForm&>(dialog);
        attention.DBMemo()->insertPlainText("Typed, then cancelled. ");
        return int(mrCancel);
      });
      form.DiscussBtnClick();
    }
    EXPECT_EQ(FieldInteger(form.TabLog(), fldDiscuss), discuss);
    EXPECT_EQ(FieldText(form.TabLog(), fldDiscussBy), by);
    EXPECT_EQ(FieldInteger(form.TabLog(), fldDiscussCmt), pointer);
    EXPECT_EQ(form.Editing(), c.Editing);
    // Saving after the cancel shows that nothing was merely hidden: a leftover note or marker in
    // the window would reach the tables here.
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Stored().Discuss, pointer);
    EXPECT_EQ(NoteIDs().size(), c.Discussed ? 1u : 0u) << "no note kept";
    if (c.Discussed) {
      EXPECT_EQ(NoteField(-1, fldComments), "--- [Discussed by BOB] ---\r\nOld talk");
    }
    FreeProbForm();
  }
}

TEST_F(ProbFormNotesTest, ACancelledEditPointsTheMarkersAtNotesThatExist) {
  // The markers point at notes that are gone; a discussion note and a flag
  // note with recipients exist (a flag note without recipients does not count).
  AddNote(-1, ctFlag, "--- [ANN flagged by BOB] ---\r\nolder flag", "ANN");
  // The newest flag note, but without recipients. The search for a flag note must pass over it and
  // settle on the older -1, which names ANN.
  AddNote(-2, ctFlag, "--- [Flagged by BOB] ---\r\nno one", "");
  AddNote(-3, ctDiscuss, "--- [Discussed by BOB] ---\r\ntalk");
  SetMarkers(-9, -8);
  TProbForm& form = Open("17");
  form.EditButtonClick();
  // Gives the cancel a real change to discard; the title is read back below to show that it was
  // not stored.
  form.TitleEdit()->setText("Edited, then cancelled");
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  EXPECT_FALSE(form.Editing());
  // The cancel itself writes the repaired markers: -9 becomes -3, the discussion note, and -8
  // becomes -1, the flag note with a recipient.
  EXPECT_EQ(Stored(), (TNoteMarkers{-3, -1}));
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = 17")
                .AsString(),
            "Printer");
  // Pictures follow the markers and not the type of the note: -2 is stored as a flag note but has
  // no picture, because the flag marker points at -1.
  EXPECT_EQ(Pictures(form), (std::vector<int>{TProbForm::npFlag, TProbForm::npNone, TProbForm::npDiscuss}));
}

TEST_F(ProbFormNotesTest, AnEmptiedNoteIsDroppedWhenPosted) {
  AddNote(-1, ctNote, "keep me");
  TProbForm& form = Open("17");
  // A new note left blank, and the existing one emptied.
  form.AddComment();
  // Blanks and line breaks alone count as an empty note, so the save succeeds and stores nothing
  // under the new id.
  form.NotesMemo()->setPlainText("  \n ");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(NoteIDs(), std::vector<int64_t>{-1});
  EXPECT_EQ(Caption(form), " Notes - 1 ");
  form.EditButtonClick();
  form.NoteTabBar()->setCurrentIndex(0);
  // The same rule applies to a stored note: emptying it and saving deletes its row without asking.
  form.NotesMemo()->setPlainText(" ");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(NoteIDs().empty());
  EXPECT_EQ(Caption(form), " Notes - 0 ");
}

TEST_F(ProbFormNotesTest, AFoundNoteIsShownOnItsTab) {
  ThreeNotes();
  TProbForm& form = Open("17");
  // Starts on the first tab and the first page, so that a jump to a note is visible in both.
  form.NoteTabBar()->setCurrentIndex(0);
  form.Pages()->setCurrentIndex(0);
  struct TCase {
    int64_t Note;
    int Tab, Page;
  };
  // An id the request has no note of, or no note id at all: nothing changes.
  for (const TCase& c : std::vector<TCase>{{-9, 1, 0}, {0, 1, 0}, {5, 1, 0}, {-2, 2, 1}, {-3, 3, 1}}) {
    SCOPED_TRACE(c.Note);
    form.ShowFoundNote(c.Note);
    EXPECT_EQ(form.SelectedNoteTab(), c.Tab);
    EXPECT_EQ(form.Pages()->currentIndex(), c.Page);
    // ThreeNotes gives tab k the note -k, so the tab number also tells which note must be current.
    EXPECT_EQ(FieldInteger(form.TabComments(), fldCommentID), -c.Tab);
  }
}

// A shown window whose notes memo has the focus goes without calling back
// into its parts (the focus leaving the memo, the strip emptied).
TEST_F(ProbFormNotesTest, AShownWindowWithTheNotesFocusedIsFreedCleanly) {
  ThreeNotes();
  // The second argument opens the window shown, which it must be for the memo to take the focus.
  TProbForm& form = Open("17", true);
  form.Pages()->setCurrentIndex(1);
  form.activateWindow();
  form.NotesMemo()->setFocus();
  SettleEvents();
  EXPECT_GE(form.NoteTabBar()->height(), form.NoteTabBar()->fontMetrics().height() + 5) << "the strip shows its tabs";
  FreeProbForm();
  // Lets events still queued run after the window is gone; a late call into its parts would come
  // up here.
  SettleEvents();
  EXPECT_EQ(TProbForm::Instance(), nullptr);
}

// The Notes page with a plain, a discussion and a flag note, the flag note
// shown, for the project's notes.
TEST_F(ProbFormNotesTest, ScreenshotOfTheNotesPage) {
  // Without a folder for pictures the test is skipped and not failed, so ordinary runs write no
  // files.
  if (!ScreenshotFolder()) GTEST_SKIP() << "set KESTRO_SCREENSHOT_DIR to save the picture";
  ThreeNotes("ANN\r\nADMIN");
  TProbForm& form = Open("17");
  form.resize(760, 620);
  form.show();
  form.Pages()->setCurrentIndex(1);
  form.NoteTabBar()->setCurrentIndex(2);
  // The layout and the strip's new height take effect only when events are processed, so this
  // comes before the measurement and the picture.
  QApplication::processEvents();
  EXPECT_GE(form.NoteTabBar()->height(), form.NoteTabBar()->fontMetrics().height() + 5) << "the strip shows its tabs";
  EXPECT_TRUE(SaveScreenshot(form, "workrequest-notes.png"));
}

}   // namespace
