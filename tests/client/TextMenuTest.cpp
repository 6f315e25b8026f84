// The text menu of the data controls, over a work request with its note:
// each action works on the control the menu was opened for, whatever has
// the focus; the items follow the control's state; memos go to and come from
// text files; the delete question can be changed by the window.
#include "ClientFixture.h"

#include "client/TextMenu.h"
#include "controls/AppHandlers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/Dialogs.h"
#include "controls/LookupCombo.h"
#include "controls/VeskForm.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Drives MyPopUpTextMenu over a live window in which a title edit, a status combo and a
// description memo edit a request, and a second memo edits its note. A test usually calls
// PrepareFor with a control, which sets the items' states, then triggers an item and compares the
// widget text, the dataset state and the rows in the database. FocusNote first puts the focus on
// the note, so an action that followed the focus instead of the chosen control would show up
// there. Dialogs supplies the answers to questions and file choices, and Errors collects what
// reaches the application's error handler.
class TextMenuTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> Log;
  std::unique_ptr<TTable> Notes;
  std::unique_ptr<TVeskForm> Form;
  // The form owns the data sources and, through its central widget, the four controls, so these
  // pointers are valid only until Form.reset().
  TDataSource* LogSource = nullptr;
  TDataSource* NoteSource = nullptr;
  TKestroDBMemo* Description = nullptr;
  TKestroDBMemo* Note = nullptr;
  TKestroDBEdit* Title = nullptr;
  TKestroDBComboEdit* Status = nullptr;
  std::unique_ptr<MyPopUpTextMenu> Menu;
  std::vector<std::string> Errors;
  TAppErrorHandler OldHandler;

  void SetUp() override {
    ClientFixture::SetUp();
    AddRequest(1, "Printer jams");
    AddRequest(2, "No notes here");
    // The rows are completed by SQL before the tables are opened, so the datasets read them from
    // the start.
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDescription) + " = ? WHERE " +
                     QuoteIdent(fldID) + " = 1",
                 {std::string("Jams on every second page")});
    // Only request 1 gets a note. Request 2 stays without one for the test of deleting in empty
    // notes.
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                     ", " + QuoteIdent(fldComments) + ") VALUES (1, 1, ?)",
                 {std::string("Called the vendor")});
    Log = std::make_unique<TTable>(&Db());
    Log->SetTableName(tblLog);
    Log->Open();
    Notes = std::make_unique<TTable>(&Db());
    Notes->SetTableName(tblLogCmt);
    // Makes Notes a detail of Log: it holds just the notes of the current request, so moving Log
    // to request 2 leaves it empty.
    Notes->SetMasterSource(Log.get(), fldID);
    Notes->Open();

    Form = std::make_unique<TVeskForm>();
    auto* central = new QWidget(Form.get());
    auto* layout = new QVBoxLayout(central);
    LogSource = new TDataSource(Form.get());
    LogSource->SetDataSet(Log.get());
    NoteSource = new TDataSource(Form.get());
    NoteSource->SetDataSet(Notes.get());
    Title = new TKestroDBEdit(central);
    Title->SetDataSource(LogSource);
    Title->SetDataField(fldTitle);
    Status = new TKestroDBComboEdit(central);
    Status->SetDataSource(LogSource);
    Status->SetDataField(fldStatus);
    Description = new TKestroDBMemo(central);
    Description->SetDataSource(LogSource);
    Description->SetDataField(fldDescription);
    Note = new TKestroDBMemo(central);
    Note->SetDataSource(NoteSource);
    Note->SetDataField(fldComments);
    // The element type is spelled out because the four pointers have different types and none
    // could be deduced from them.
    for (QWidget* w : std::initializer_list<QWidget*>{Title, Status, Description, Note}) layout->addWidget(w);
    Form->setCentralWidget(central);
    Form->DataSet = Log.get();
    Form->show();
    Form->activateWindow();
    // Keyboard focus needs an active window; FocusNote and the hasFocus check of the right-click
    // test depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));

    Menu = std::make_unique<MyPopUpTextMenu>(Form.get());
    OldHandler = SetAppErrorHandler([this](const std::string& message) { Errors.push_back(message); });
  }
  void TearDown() override {
    // The handler captures this fixture, so the old one comes back first. Then the menu goes
    // before the form it was built on, and the form before the tables its controls show.
    SetAppErrorHandler(OldHandler);
    Menu.reset();
    Form.reset();
    Notes.reset();
    Log.reset();
    // Triggering the usage notes item creates a window that is not part of Form, so it has to be
    // freed separately.
    if (NotesForm()) FreeNotesForm();
    ClientFixture::TearDown();
  }

  // The focus is left in the note, as after working on it.
  void FocusNote() {
    // Sets both the Qt focus and the form's own CurrentControl. The events are settled in between,
    // so that the assignment is the last word on CurrentControl.
    Note->setFocus();
    SettleEvents();
    Form->CurrentControl = Note;
  }
  int NoteCount() { return int(Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogCmt)).AsInteger()); }
  // Reads the row by SQL and not through Log, so a change still waiting for Post does not show
  // here.
  std::string StoredDescription(int id) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(fldDescription) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                        QuoteIdent(fldID) + " = ?",
                    {id})
        .AsString();
  }
  std::vector<TDialogCall> Questions() {
    std::vector<TDialogCall> result;
    for (auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") result.push_back(call);
    return result;
  }
};

}   // namespace

TEST_F(TextMenuTest, DeleteActsOnTheControlTheMenuWasOpenedForNotTheFocusedNote) {
  FocusNote();
  ASSERT_TRUE(Menu->PrepareFor(Description));
  EXPECT_TRUE(Menu->DeleteMenuItem()->isEnabled());
  Dialogs.SetMessageAnswer(mrYes);
  Menu->DeleteMenuItem()->trigger();

  // The description is emptied, the record left in edit; the note stays.
  EXPECT_EQ(Log->State(), dsEdit);
  EXPECT_TRUE(Log->FieldByName(fldDescription).IsNull());
  EXPECT_EQ(Description->toPlainText(), "");
  EXPECT_EQ(Notes->State(), dsBrowse);
  EXPECT_EQ(Note->toPlainText(), "Called the vendor");
  // Until this Post the deletion is only in the edit buffer. The null field then reads back as an
  // empty string from StoredDescription.
  Log->Post();
  EXPECT_EQ(NoteCount(), 1);
  EXPECT_EQ(StoredDescription(1), "");
  auto questions = Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].Caption, "Confirm Delete");
  EXPECT_EQ(questions[0].Buttons, mbYes | mbNo);

  // Opened for the note, Delete removes the note record as a whole.
  Title->setFocus();
  SettleEvents();
  ASSERT_TRUE(Menu->PrepareFor(Note));
  // The mrYes set above still answers this question. A deleted note needs no Post: the row is gone
  // from the table at once.
  Menu->DeleteMenuItem()->trigger();
  EXPECT_EQ(NoteCount(), 0);
  EXPECT_EQ(StoredDescription(1), "");
  EXPECT_EQ(Title->text(), "Printer jams");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(TextMenuTest, TheWindowChangesTheDeleteQuestionAndNoKeepsEverything) {
  std::vector<QWidget*> asked;
  // The handler receives the question by reference and replaces its text before it is shown; the
  // control tells it which wording fits.
  Menu->OnDeleteText = [&](QWidget* control, std::string& question) {
    asked.push_back(control);
    question = control == Note ? "Delete Note?\r\rThis operation cannot be undone." : "Delete Text?";
  };
  FocusNote();
  Dialogs.SetMessageAnswer(mrNo);
  ASSERT_TRUE(Menu->PrepareFor(Description));
  Menu->DeleteMenuItem()->trigger();
  // Calls the deletion directly, without PrepareFor. The handler is consulted on this path as
  // well, and a No makes the call return false.
  EXPECT_FALSE(Menu->DeleteText(Note));
  EXPECT_EQ(asked, (std::vector<QWidget*>{Description, Note}));
  auto questions = Questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].Text, "Delete Text?");
  EXPECT_EQ(questions[1].Text, "Delete Note?\r\rThis operation cannot be undone.");
  EXPECT_EQ(Log->State(), dsBrowse);
  EXPECT_EQ(Description->toPlainText(), "Jams on every second page");
  EXPECT_EQ(NoteCount(), 1);

  // A request without notes: deleting in the empty notes only beeps.
  Dialogs.ClearCalls();
  Log->Last();
  ASSERT_EQ(Log->FieldByName(fldID).AsInteger(), 2);
  ASSERT_TRUE(Notes->IsEmpty());
  // Returns false before any question is asked, and the empty dataset is not put into insert or
  // edit.
  EXPECT_FALSE(Menu->DeleteText(Note));
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Notes->State(), dsBrowse);
}

TEST_F(TextMenuTest, ClipboardActionsWorkOnTheControlTheMenuWasOpenedFor) {
  QGuiApplication::clipboard()->setText("Paper tray 2");
  FocusNote();
  ASSERT_TRUE(Menu->PrepareFor(Title));
  EXPECT_TRUE(Menu->SelectMenuItem()->isEnabled());
  Menu->SelectMenuItem()->trigger();
  EXPECT_EQ(Title->selectedText(), "Printer jams");
  EXPECT_FALSE(Note->textCursor().hasSelection());

  // Prepared again because the title has a selection only since Select All was triggered, and Cut
  // is enabled only with one.
  ASSERT_TRUE(Menu->PrepareFor(Title));
  EXPECT_TRUE(Menu->CutMenuItem()->isEnabled());
  EXPECT_TRUE(Menu->PasteMenuItem()->isEnabled());
  // The whole title is still selected, so the paste replaces "Printer jams" instead of inserting
  // into it.
  Menu->PasteMenuItem()->trigger();
  EXPECT_EQ(Title->text(), "Paper tray 2");
  EXPECT_EQ(Note->toPlainText(), "Called the vendor");
  // The paste is the user's change: the record is in edit and the post keeps it.
  EXPECT_EQ(Log->State(), dsEdit);
  Log->Post();
  EXPECT_EQ(Log->FieldByName(fldTitle).AsString(), "Paper tray 2");
  EXPECT_EQ(Notes->State(), dsBrowse);

  // Delete in a one-line edit empties its field.
  FocusNote();
  // The answer is set although an edit asks nothing; the check that Questions() is empty proves
  // that it was not used.
  Dialogs.SetMessageAnswer(mrYes);
  ASSERT_TRUE(Menu->PrepareFor(Title));
  Menu->DeleteMenuItem()->trigger();
  EXPECT_TRUE(Questions().empty());   // no question for an edit
  EXPECT_EQ(Log->State(), dsEdit);
  EXPECT_TRUE(Log->FieldByName(fldTitle).IsNull());
  EXPECT_EQ(NoteCount(), 1);
}

TEST_F(TextMenuTest, ItemsFollowTheControlAndTheWindow) {
  QGuiApplication::clipboard()->setText("text");
  // A memo: the file items show.
  ASSERT_TRUE(Menu->PrepareFor(Description));
  EXPECT_TRUE(Menu->SaveMenuItem()->isVisible());
  EXPECT_TRUE(Menu->LoadMenuItem()->isVisible());
  EXPECT_TRUE(Menu->LoadSepMenuItem()->isVisible());
  EXPECT_FALSE(Menu->NotesMenuItem()->isVisible());
  EXPECT_FALSE(Menu->RulesMenuItem()->isVisible());
  EXPECT_FALSE(Menu->FieldMenuItem()->isVisible());
  EXPECT_TRUE(Menu->LoadMenuItem()->isEnabled());
  EXPECT_FALSE(Menu->CutMenuItem()->isEnabled());   // nothing selected
  EXPECT_TRUE(Menu->DeleteMenuItem()->isEnabled());

  // Read-only with a selection: nothing that changes or copies the text.
  Description->SetReadOnly(true);
  // With text selected, the disabled Cut and Copy can only come from the read-only state and not
  // from a missing selection.
  Description->selectAll();
  ASSERT_TRUE(Menu->PrepareFor(Description));
  for (QAction* item :
       {Menu->CutMenuItem(), Menu->CopyMenuItem(), Menu->PasteMenuItem(), Menu->LoadMenuItem(), Menu->DeleteMenuItem()})
    EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
  Description->SetReadOnly(false);
  // The selection made above is still there, so lifting read-only is enough to bring Cut and Copy
  // back. Item states are worked out in PrepareFor, which is why each change is followed by
  // another call.
  ASSERT_TRUE(Menu->PrepareFor(Description));
  EXPECT_TRUE(Menu->CutMenuItem()->isEnabled());
  EXPECT_TRUE(Menu->CopyMenuItem()->isEnabled());
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(Menu->PrepareFor(Description));
  EXPECT_FALSE(Menu->PasteMenuItem()->isEnabled());

  // An edit of the rules' table: usage notes, and rules set-up once handled.
  Menu->RulesTable = Log.get();
  ASSERT_TRUE(Menu->PrepareFor(Title));
  EXPECT_FALSE(Menu->SaveMenuItem()->isVisible());
  EXPECT_TRUE(Menu->NotesMenuItem()->isVisible());
  // The rules item stays hidden while OnRulesSetup has no handler, even for an edit of the rules'
  // table.
  EXPECT_FALSE(Menu->RulesMenuItem()->isVisible());
  QWidget* rulesFor = nullptr;
  Menu->OnRulesSetup = [&](QWidget* control) { rulesFor = control; };
  ASSERT_TRUE(Menu->PrepareFor(Title));
  EXPECT_TRUE(Menu->RulesMenuItem()->isVisible());
  Menu->RulesMenuItem()->trigger();
  EXPECT_EQ(rulesFor, Title);

  // A lookup field: its table item, captioned with the table's label.
  Menu->RulesTable = nullptr;
  TVeskTableCache& cache = Host.Cache.GetCache(tblStatus);
  Status->SetTableCache(&cache);
  ASSERT_TRUE(Menu->PrepareFor(Status));
  // With RulesTable null, the usage notes item still shows for this lookup field, while the table
  // item waits for an OnTableSetup handler.
  EXPECT_TRUE(Menu->NotesMenuItem()->isVisible());
  EXPECT_FALSE(Menu->FieldMenuItem()->isVisible());
  QWidget* tableFor = nullptr;
  Menu->OnTableSetup = [&](QWidget* control) { tableFor = control; };
  int afterPopup = 0;
  Menu->OnAfterPopup = [&](MyPopUpTextMenu* sender) {
    EXPECT_EQ(sender, Menu.get());
    ++afterPopup;
  };
  ASSERT_TRUE(Menu->PrepareFor(Status));
  // OnAfterPopup already runs inside PrepareFor, once for each call, although the menu was never
  // shown on screen.
  EXPECT_EQ(afterPopup, 1);
  EXPECT_TRUE(Menu->FieldMenuItem()->isVisible());
  EXPECT_EQ(Menu->FieldMenuItem()->text().toStdString(), cache.GetLabel() + " Table...");
  EXPECT_FALSE(Menu->SaveMenuItem()->isVisible());
  Menu->FieldMenuItem()->trigger();
  EXPECT_EQ(tableFor, Status);

  // The usage notes of the field the menu was opened for.
  ASSERT_TRUE(Menu->PrepareFor(Status));
  Menu->NotesMenuItem()->trigger();
  ASSERT_NE(NotesForm(), nullptr);
  EXPECT_EQ(NotesForm()->FieldName(), fldStatus);

  // The shortcuts.
  EXPECT_EQ(Menu->UndoMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(Menu->CutMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
  EXPECT_EQ(Menu->CopyMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_EQ(Menu->PasteMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
  EXPECT_EQ(Menu->SelectMenuItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
}

TEST_F(TextMenuTest, ARightClickOpensTheMenuForTheClickedControl) {
  Menu->AttachTo(Description);
  Menu->AttachTo(Status);
  FocusNote();
  // A memo hears the click in its viewport.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), Description->viewport()->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(Description->viewport(), &click);
  EXPECT_TRUE(Menu->isVisible());
  EXPECT_EQ(Menu->PopupControl(), Description);
  Menu->hide();
  // The lookup field's own edit menu gives way to this one.
  QCoreApplication::sendEvent(Status, &click);
  EXPECT_TRUE(Menu->isVisible());
  EXPECT_EQ(Menu->PopupControl(), Status);
  Menu->hide();
  // Opening and hiding the menu for two other controls has not taken the focus from the note.
  EXPECT_TRUE(Note->hasFocus());
}

TEST_F(TextMenuTest, OpensOnlyForDataControlsOfADataWindow) {
  // It sits in the same form as the data controls, so it is refused for its type and not for its
  // window.
  QLineEdit plain(Form->centralWidget());
  EXPECT_FALSE(Menu->PrepareFor(&plain));
  EXPECT_FALSE(Menu->PrepareFor(nullptr));
  TKestroDBEdit unbound(Form->centralWidget());
  EXPECT_FALSE(Menu->PrepareFor(&unbound));

  QWidget other;
  MyPopUpTextMenu stray(&other);
  // The direct call throws, whereas PopupFor below passes the same failure to the error handler.
  // The single entry in Errors therefore comes from PopupFor.
  EXPECT_THROW(stray.PrepareFor(Title), ETextMenuError);
  stray.PopupFor(Title, QPoint(0, 0));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Form is not of TVeskForm type");
}

TEST_F(TextMenuTest, CopiesAMemoToAFileAndPastesAFileIn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(Menu->PrepareFor(Description));
  // The answer has no extension: "out" becomes "out.txt", and a line end is written after the
  // text.
  Dialogs.SetFileAnswer(folder.filePath("out").toStdString());
  Menu->SaveMenuItem()->trigger();
  {
    QFile out(folder.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("Jams on every second page\n"));
  }
  EXPECT_EQ(Menu->FileFolder(), folder.path().toStdString());
  // The name with ".txt" added is asked about before it is replaced.
  Dialogs.SetMessageAnswer(mrNo);
  // The file answer is still "out", so this save aims at the existing out.txt. The changed text
  // makes an unwanted overwrite visible, and Log->Cancel() later drops the change.
  Description->setPlainText("Changed");
  Menu->SaveMenuItem()->trigger();
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].Caption, "Copy To File");
  {
    QFile out(folder.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("Jams on every second page\n"));
  }
  Log->Cancel();

  {
    QFile in(folder.filePath("in.txt"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    // The file has Windows line ends and one after the last line. Loading turns them into plain
    // line feeds and drops the last, leaving two lines.
    in.write("First line\r\nSecond line\r\n");
  }
  FocusNote();
  ASSERT_TRUE(Menu->PrepareFor(Description));
  Dialogs.SetFileAnswer(folder.filePath("in.txt").toStdString());
  Menu->LoadMenuItem()->trigger();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Log->State(), dsEdit);
  EXPECT_EQ(Description->toPlainText(), "First line\nSecond line");
  EXPECT_EQ(Note->toPlainText(), "Called the vendor");
  Log->Post();
  EXPECT_EQ(StoredDescription(1), "First line\nSecond line");
  EXPECT_EQ(NoteCount(), 1);
}

TEST_F(TextMenuTest, AVanishedFileGivesAClearMessageAndChangesNothing) {
  QTemporaryDir folder;
  ASSERT_TRUE(Menu->PrepareFor(Description));
  const QString gone = folder.filePath("gone.txt");
  Dialogs.SetFileAnswer(gone.toStdString());
  Menu->LoadMenuItem()->trigger();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Cannot read the file"), std::string::npos);
  EXPECT_NE(Errors[0].find(gone.toStdString()), std::string::npos);
  // The read fails before the record is touched, so Log never enters edit and there is nothing to
  // cancel.
  EXPECT_EQ(Log->State(), dsBrowse);
  EXPECT_EQ(Description->toPlainText(), "Jams on every second page");
  EXPECT_EQ(StoredDescription(1), "Jams on every second page");

  // A folder that cannot be written keeps the old file as it was.
  Errors.clear();
  // The parent folders do not exist, so the write fails. Errors was cleared just before, so the
  // one message counted belongs to this save.
  Dialogs.SetFileAnswer(folder.filePath("no/such/folder/out.txt").toStdString());
  Menu->SaveMenuItem()->trigger();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Cannot write the file"), std::string::npos);
}
