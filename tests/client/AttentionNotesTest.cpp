// Flag and discussion notes: the note row, its header and recipients, and the
// work request's pointer to it.
#include "ClientFixture.h"

#include "client/AttentionNotes.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/RecipientBox.h"
#include "data/VeskUniqueID.h"
#include "engine/Query.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Sets up one request and the note table around it. The edit functions get the request through
// WorkSource and the notes through NoteMemo, which is bound to NoteSource. A test queues a script
// that plays the user, calls the edit function, which runs the dialog, and then checks two views:
// StoredNote for what the database holds and Pointer for the request's current row.
class AttentionNotesTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> Work, Notes;
  // Declared after the tables because it points at both: members are destroyed in reverse order,
  // so it goes before them, as the two sources do.
  TVeskUniqueID NoteIDs;
  TDataSource WorkSource, NoteSource;
  std::unique_ptr<TKestroDBMemo> NoteMemo;

  void SetUp() override {
    ClientFixture::SetUp();
    for (const char* login : {"ANN", "BOB"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {login});
    Host.Cache.GetCache(tblPeople);   // the known people
    AddRequest(1, "Printer jams");
    Work = std::make_unique<TTable>(&Db());
    Work->SetTableName(tblLog);
    Work->Open();
    // A miss here ends the set-up and skips the test, since the notes belong to the row Work
    // stands on.
    ASSERT_TRUE(Work->Locate(fldID, {1}));
    Notes = std::make_unique<TTable>(&Db());
    Notes->SetTableName(tblLogCmt);
    // A note's key is the request id plus a comment id. This object gets both field names and the
    // master table, then the note table, before that table is opened.
    NoteIDs.IDFieldName = fldCommentID;
    NoteIDs.MasterFieldName = fldID;
    NoteIDs.MasterTable = Work.get();
    NoteIDs.SetDataset(Notes.get());
    Notes->Open();
    WorkSource.SetDataSet(Work.get());
    NoteSource.SetDataSet(Notes.get());
    NoteMemo = std::make_unique<TKestroDBMemo>();
    NoteMemo->SetDataSource(&NoteSource);
    NoteMemo->SetDataField(fldComments);
  }
  // Drops the memo before the base tears down; left to the destructor, it would outlive that step
  // while still bound to NoteSource.
  void TearDown() override {
    NoteMemo.reset();
    ClientFixture::TearDown();
  }
  // The stored note of request 1 with that id: text, recipients, type.
  std::vector<std::string> StoredNote(long long id) {
    // Runs its own query rather than reading Notes, so an edit not yet posted does not show.
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(fldComments) + ", " + QuoteIdent(fldRecipients) + ", " +
                 QuoteIdent(fldCommentType) + " FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) +
                 " = 1 AND " + QuoteIdent(fldCommentID) + " = :Id");
    query.ParamByName("Id").Value = TValue(int64_t(id));
    query.Open();
    // An empty list means no such note; the discussion test takes it as proof that the row was
    // removed.
    if (query.Eof()) return {};
    return {query.Fields(0).AsString(), query.Fields(1).AsString(), query.Fields(2).AsString()};
  }
  // Reads Work's current row and not the database; the tests take 0 as no note.
  long long Pointer(const std::string& field) { return Work->FieldByName(field).AsInteger(); }
};

TEST_F(AttentionNotesTest, ANewFlagNamesKnownRecipientsAndPointsToItsNote) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = static_cast<TAttentionForm*>(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "New Flag");
    EXPECT_FALSE(form->OKButton()->isEnabled());   // a new flag needs recipients
    form->ToEdit()->SetAddresses("ann; ADMIN; stranger");
    EXPECT_EQ(form->NamesNotFound(), "stranger");
    EXPECT_TRUE(form->OKButton()->isEnabled());
    // The note opens with its header line, so the text goes in at the end to leave that line
    // whole.
    form->DBMemo()->moveCursor(QTextCursor::End);
    form->DBMemo()->insertPlainText("Please look at the toner.");
    form->OKButton()->click();
    return int(mrOk);
  });
  // Set ahead, because the OK click in the script raises the message box while EditFlagNote is
  // still running.
  Dialogs.SetMessageAnswer(mrOk);   // "Unknown Recipients": go on without them
  bool self = false;
  EXPECT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrOk);
  // ADMIN, the user of these tests, is among the recipients; a flag for BOB alone gives false.
  EXPECT_TRUE(self);
  long long id = Pointer(fldFlagCmt);
  ASSERT_NE(id, 0);
  auto note = StoredNote(id);
  ASSERT_EQ(note.size(), 3u);
  // Compared up to the first line break of either kind. The header gives "ann" in its stored
  // spelling and leaves out the unknown name.
  EXPECT_EQ(note[0].substr(0, note[0].find_first_of("\r\n")), "--- [ANN, ADMIN flagged by ADMIN] ---");
  EXPECT_NE(note[0].find("toner"), std::string::npos);
  EXPECT_EQ(note[1], "ANN\r\nADMIN");   // the unknown name is not kept
  EXPECT_EQ(note[2], "100");
  ASSERT_FALSE(Dialogs.Calls().empty());
  EXPECT_EQ(Dialogs.Calls().back().Caption, "Unknown Recipients");
}

TEST_F(AttentionNotesTest, UnknownRecipientsAnsweredCancelKeepTheDialogOpen) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = static_cast<TAttentionForm*>(&dialog);
    form->ToEdit()->SetAddresses("stranger");
    form->OKButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    return int(mrCancel);
  });
  Dialogs.SetMessageAnswer(mrCancel);
  // Starts as true because recipients without ADMIN turn it to false, so a write on Cancel would
  // show.
  bool self = true;
  EXPECT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrCancel);
  EXPECT_TRUE(self);   // untouched on Cancel
  EXPECT_EQ(Notes->State(), dsBrowse);
  EXPECT_EQ(Notes->RecordCount(), 0);
}

TEST_F(AttentionNotesTest, RemovingEveryRecipientOfAFlagClearsThePointer) {
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      static_cast<TAttentionForm&>(dialog).ToEdit()->SetAddresses("BOB");
      return int(mrOk);
    });
    bool self = true;
    ASSERT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrOk);
    EXPECT_FALSE(self);
  }
  long long id = Pointer(fldFlagCmt);
  ASSERT_NE(id, 0);
  // The dialog wrote the flag and its marker: the request as stored shows it.
  Work->Cancel();
  Work->Refresh();
  EXPECT_EQ(Pointer(fldFlagCmt), id);
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = static_cast<TAttentionForm*>(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit Flag");
    EXPECT_EQ(form->ToEdit()->GetAddresses(), "BOB");
    form->ToEdit()->SetAddresses("");
    // A new flag cannot be confirmed without recipients, but emptying the list is how an existing
    // flag is taken down, so OK stays enabled.
    EXPECT_TRUE(form->OKButton()->isEnabled());
    return int(mrOk);
  });
  bool self = false;
  ASSERT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrOk);
  EXPECT_EQ(Pointer(fldFlagCmt), 0);
  // Unlike an emptied discussion note, the row stays: the pointer goes to 0, and the header and
  // the recipients lose BOB.
  auto note = StoredNote(id);
  ASSERT_EQ(note.size(), 3u);
  EXPECT_EQ(note[0].substr(0, note[0].find_first_of("\r\n")), "--- [Flagged by ADMIN] ---");
  EXPECT_EQ(note[1], "");
}

TEST_F(AttentionNotesTest, AnEmptiedDiscussionNoteIsNotKeptNorPointedTo) {
  {
    TDialogScript script;
    script.Then([](QDialog& dialog) {
      auto* form = static_cast<TAttentionForm*>(&dialog);
      EXPECT_EQ(dialog.windowTitle(), "New Discuss Note");
      EXPECT_FALSE(form->findChild<QWidget*>("FlagPanel")->isVisible());
      EXPECT_TRUE(form->OKButton()->isEnabled());   // the header is text
      return int(mrOk);
    });
    ASSERT_EQ(EditDiscussNote(&WorkSource, NoteMemo.get()), mrOk);
  }
  long long id = Pointer(fldDiscussCmt);
  ASSERT_NE(id, 0);
  EXPECT_EQ(StoredNote(id)[2], "1");
  // The 27 characters are the length of the expected text; what follows on the line is not
  // compared.
  EXPECT_EQ(StoredNote(id)[0].substr(0, 27), "--- [Discussed by ADMIN] --");

  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = static_cast<TAttentionForm*>(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit Discuss Note");
    form->DBMemo()->clear();
    EXPECT_FALSE(form->OKButton()->isEnabled());
    // This closes the dialog past the disabled OK button, so dropping the empty note cannot rest
    // on that button.
    dialog.done(mrOk);   // as a person leaving with an empty note
    return int(mrOk);
  });
  ASSERT_EQ(EditDiscussNote(&WorkSource, NoteMemo.get()), mrOk);
  EXPECT_EQ(Pointer(fldDiscussCmt), 0);
  EXPECT_TRUE(StoredNote(id).empty());
}

// Both dialogs: Tab moves on from the note instead of typing into it, and
// the dialog says that OK keeps the note whatever becomes of the request.
TEST_F(AttentionNotesTest, TabLeavesTheNoteAndTheDialogSaysTheNoteIsKept) {
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "flag" : "discussion");
    TDialogScript script;
    script.Then([flag](QDialog& dialog) {
      auto* form = static_cast<TAttentionForm*>(&dialog);
      EXPECT_NE(form->KeptLabel()->text().indexOf("at once"), -1);
      EXPECT_NE(form->KeptLabel()->text().indexOf("keeps it"), -1);
      EXPECT_EQ(form->KeptLabel()->text().startsWith(flag ? "OK saves the flag note" : "OK saves the discussion"),
                true);
      // Keyboard focus needs an active window. Without one, hasFocus would be false from the start
      // and the last check would pass without Tab having done anything.
      dialog.show();
      dialog.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      form->DBMemo()->setFocus();
      const QString before = form->DBMemo()->toPlainText();
      QTest::keyClick(form->DBMemo(), Qt::Key_Tab);
      EXPECT_EQ(form->DBMemo()->toPlainText(), before);
      EXPECT_FALSE(form->DBMemo()->hasFocus());
      return int(mrCancel);
    });
    bool self = false;
    if (flag)
      EXPECT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrCancel);
    else
      EXPECT_EQ(EditDiscussNote(&WorkSource, NoteMemo.get()), mrCancel);
  }
}

TEST_F(AttentionNotesTest, ALongRecipientListEndsTheHeaderWithDots) {
  std::string many;
  // Ten logins of 7 characters and thirty of 8 make 310, or 388 with two-character separators,
  // which is more than the header line takes.
  for (int i = 0; i < 40; ++i) {
    std::string login = "PERSON" + std::to_string(i);
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                 {login});
    many += (many.empty() ? "" : "; ") + login;
  }
  // SetUp has already fetched this cache, so it is touched for the new logins to be known.
  Host.Cache.GetCache(tblPeople).Touch();
  TDialogScript script;
  script.Then([&many](QDialog& dialog) {
    static_cast<TAttentionForm&>(dialog).ToEdit()->SetAddresses(many);
    return int(mrOk);
  });
  bool self = true;
  ASSERT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrOk);
  std::string header = StoredNote(Pointer(fldFlagCmt))[0];
  header = header.substr(0, header.find_first_of("\r\n"));
  EXPECT_NE(header.find("... flagged by ADMIN] ---"), std::string::npos) << header;
}

}   // namespace

namespace {

// Notes that cannot carry recipients: a flag still gets its note, without
// names, and nothing breaks.
TEST_F(AttentionNotesTest, NotesWithoutRecipientsStillTakeAFlag) {
  // The id object is taken off and the table closed before the drop; afterwards both are put back
  // in the order SetUp uses.
  NoteIDs.SetDataset(nullptr);
  Notes->Close();
  Db().ExecSQL("DROP TABLE " + QuoteIdent(tblLogCmt));
  // The key stays the same, but there is no recipients field. StoredNote selects that field and
  // cannot be used here, so the test goes by the pointer and the row count.
  Db().CreateTable(tblLogCmt,
                   {{fldID, ftInteger, 0, true, 1},
                    {fldCommentID, ftInteger, 0, true, 2},
                    {fldComments, ftMemo, 0, false, 3},
                    {fldCommentType, ftSmallint, 0, false, 4}},
                   {{"", fldID + ";" + fldCommentID, ixPrimary | ixUnique}});
  NoteIDs.SetDataset(Notes.get());
  Notes->Open();
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    static_cast<TAttentionForm&>(dialog).ToEdit()->SetAddresses("BOB");
    return int(mrOk);
  });
  bool self = true;
  ASSERT_EQ(EditFlagNote(&WorkSource, NoteMemo.get(), self), mrOk);
  EXPECT_FALSE(self);
  EXPECT_NE(Pointer(fldFlagCmt), 0);
  EXPECT_EQ(Notes->RecordCount(), 1);
}

}   // namespace
