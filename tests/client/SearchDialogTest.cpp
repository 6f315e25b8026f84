// Find and replace: searches of the work requests and their notes from a
// host window of the test's own, the options, Cancel, and replacements with
// their questions and refusals.
#include "ClientFixture.h"

#include "../QueryPlans.h"
#include "client/SearchDialog.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/Dialogs.h"
#include "controls/LookupList.h"
#include "controls/RuleControl.h"
#include "controls/VeskForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>

namespace {

// Answers message boxes in order; afterwards the least committal button.
class TSearchDialogAnswers : public TNullDialogService {
 public:
  // Tests assign the whole list just before the call they check, which also drops answers an
  // earlier step left unused.
  std::deque<int> Answers;
  int MessageBox(const TMessageRequest& request) override {
    // The answer is put in place before the base class handles the request, because the base
    // returns it and adds the request to Calls(). With the list used up it is mrNone, so an
    // unexpected extra question is never answered Yes by accident.
    SetMessageAnswer(Answers.empty() ? mrNone : Answers.front());
    if (!Answers.empty()) Answers.pop_front();
    return TNullDialogService::MessageBox(request);
  }
  // Gives an empty call when no box was shown, so an expectation on its caption fails with a
  // readable difference instead of reading the back of an empty list.
  TDialogCall Last() const {
    auto calls = Calls();
    return calls.empty() ? TDialogCall{} : calls.back();
  }
  // Looks through all recorded calls, not only the last, so it can also show that a box did not
  // appear at any point since the calls were last cleared.
  bool Shown(const std::string& caption) const {
    for (auto& call : Calls())
      if (call.Caption == caption) return true;
    return false;
  }
};

// The work-request window's stand-in: records window message 8.
class THostWindow : public QWidget {
 public:
  std::vector<long long> NoteMessages;
  // May be left empty, hence the test before the call: calling an empty std::function throws.
  std::function<void(long long)> ShowNote;   // what the window does with the note

 protected:
  // Takes every form message as handled, but records only those with code 8. The cast is sound
  // because the event type was compared first; all other events go to QWidget.
  bool event(QEvent* event) override {
    if (event->type() == TFormMessageEvent::EventType()) {
      auto* message = static_cast<TFormMessageEvent*>(event);
      if (message->Code == 8) {
        NoteMessages.push_back(message->Param);
        if (ShowNote) ShowNote(message->Param);
      }
      return true;
    }
    return QWidget::event(event);
  }
};

// The test host: a window with a Description page (title, reference and
// description) and a Notes page, over Log and its notes.
class TTestSearchHost : public TSearchHost {
 public:
  // Owns the tab widget, pages and controls through Qt's parent chain, so the raw pointers below
  // must not be deleted or used once the window is gone. The two buttons are members without a
  // parent and are not part of the window.
  THostWindow Window;
  QTabWidget* Pages = nullptr;
  TKestroDBEdit* TitleEdit = nullptr;
  TKestroDBEdit* RefEdit = nullptr;
  TKestroDBMemo* DescMemo = nullptr;
  TKestroDBMemo* NotesMemo = nullptr;
  QPushButton NextButton, PriorButton;
  // Null, meaning no field rules, until a test builds a rule set and puts it here. That has to
  // happen before the dialog is started on the control.
  TRules* Rules = nullptr;
  // Count the calls around a search. Tests expect them to be equal after a search, also after a
  // cancelled one.
  int Before = 0, After = 0;

  QWidget* HostWindow() override { return &Window; }
  TRules* FieldRules() override { return Rules; }
  QAbstractButton* FindNextButton() override { return &NextButton; }
  QAbstractButton* FindPriorButton() override { return &PriorButton; }
  // Reads the field through the memo, so the memo must exist and be bound before the dialog is
  // given this host.
  TField* NotesField() override { return NotesMemo->Field(); }
  TField* NoteAuthorField() override { return nullptr; }
  void BeforeSearch() override { ++Before; }
  void AfterSearch() override { ++After; }
};

// Gives each test four requests and three notes. Titles 1 and 3 contain "printer" in different
// letter case, title 2 does not, and title 4 is empty. The references of 1 and 3 share "prn" in
// the same way. Expected record numbers in the tests follow from these rows, so a change to the
// data changes many results.
class SearchDialogTest : public ClientFixture {
 protected:
  TSearchDialogAnswers Scripted;
  std::unique_ptr<TFilterTable> Work;
  std::unique_ptr<TTable> Notes;
  TDataSource WorkSource, NoteSource;
  std::unique_ptr<TTestSearchHost> Search;
  std::unique_ptr<TSearchDialog> Dialog;

  // The order matters: the base fixture provides the database, the rows go in before the tables
  // are opened, the controls need the data sources, and the dialog comes last because it takes the
  // finished host.
  void SetUp() override {
    ClientFixture::SetUp();
    InstallDialogService(&Scripted);
    AddRequest(1, "Printer jams");
    AddRequest(2, "Screen flickers");
    AddRequest(3, "printer out of toner");
    AddRequest(4, "");
    SetRow(1, fldDescription, "Paper tray is stuck");
    SetRow(2, fldDescription, "Flicker after the update");
    SetRow(3, fldDescription, "Replace the toner cartridge");
    SetRow(1, fldExtRefID, "PRN-100");
    SetRow(2, fldExtRefID, "SCR-200");
    SetRow(3, fldExtRefID, "prn-300");
    // Note numbers start again at 1 in each request, so a note is identified only by request and
    // number together. Only the two notes of request 3 contain "toner".
    AddNote(2, 1, "Called the vendor");
    AddNote(3, 1, "Ordered toner");
    AddNote(3, 2, "TONER arrived");

    Work = std::make_unique<TFilterTable>(&Db());
    Work->SetTableName(tblLog);
    Work->Open();
    ApplyFieldLabels(*Work);
    Notes = std::make_unique<TTable>(&Db());
    Notes->SetTableName(tblLogCmt);
    // Ties the notes to the current request by its ID. Moving Work therefore changes which notes
    // this table holds.
    Notes->SetMasterSource(Work.get(), fldID);
    Notes->Open();
    WorkSource.SetDataSet(Work.get());
    NoteSource.SetDataSet(Notes.get());

    Search = std::make_unique<TTestSearchHost>();
    auto* layout = new QVBoxLayout(&Search->Window);
    Search->Pages = new QTabWidget(&Search->Window);
    layout->addWidget(Search->Pages);
    auto* description = new QWidget;
    auto* descLayout = new QVBoxLayout(description);
    Search->TitleEdit = NewEdit(description, fldTitle);
    Search->RefEdit = NewEdit(description, fldExtRefID);
    Search->DescMemo = new TKestroDBMemo(description);
    Search->DescMemo->SetDataSource(&WorkSource);
    Search->DescMemo->SetDataField(fldDescription);
    descLayout->addWidget(Search->TitleEdit);
    descLayout->addWidget(Search->RefEdit);
    descLayout->addWidget(Search->DescMemo);
    auto* notesPage = new QWidget;
    auto* notesLayout = new QVBoxLayout(notesPage);
    Search->NotesMemo = new TKestroDBMemo(notesPage);
    Search->NotesMemo->SetDataSource(&NoteSource);
    Search->NotesMemo->SetDataField(fldComments);
    notesLayout->addWidget(Search->NotesMemo);
    Search->Pages->addTab(description, "Description");
    Search->Pages->addTab(notesPage, "Notes");
    // Looks for the note by its number alone. This works because the table holds the notes of one
    // request, so the window must already stand on the right request when the message arrives.
    Search->Window.ShowNote = [this](long long id) { Notes->Locate(fldCommentID, {TValue(int64_t(id))}); };
    // Qt does not treat the controls as visible until their window is shown.
    Search->Window.show();
    Dialog = std::make_unique<TSearchDialog>(*Search);
  }
  // The dialog goes before the host it was built on. Events still waiting are then processed while
  // the scripted answers are installed, and the fixture's own dialog service is put back before
  // the base class cleans up.
  void TearDown() override {
    Dialog.reset();
    Search.reset();
    SettleEvents();
    InstallDialogService(&Dialogs);
    ClientFixture::TearDown();
  }
  TKestroDBEdit* NewEdit(QWidget* parent, const std::string& field) {
    auto* edit = new TKestroDBEdit(parent);
    edit->SetDataSource(&WorkSource);
    edit->SetDataField(field);
    return edit;
  }
  // Writes straight to the database, past the Work table and the controls, so neither a bound
  // control nor a replace question takes part.
  void SetRow(int id, const std::string& field, const std::string& value) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {value, id});
  }
  void AddNote(int id, int noteId, const std::string& text) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogCmt) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldCommentID) +
                     ", " + QuoteIdent(fldComments) + ") VALUES (?, ?, ?)",
                 {id, noteId, text});
  }
  // Reads from the database and not from Work, so it shows what was really posted rather than what
  // an edit in progress holds.
  std::string Stored(int id, const std::string& field) {
    return Db()
        .QueryValue(
            "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {id})
        .AsString();
  }
  long long CurrentID() { return Work->FieldByName(fldID).AsInteger(); }
  // Starts the dialog from a host control with a search text and a kind.
  void Start(QWidget* control, const std::string& text, int kind, bool replacePage = false) {
    Dialog->ShowSearch(control, &Search->NextButton, replacePage);
    Dialog->SearchTextCombo()->setText(QString::fromStdString(text));
    Dialog->SearchCombo()->setCurrentIndex(kind);
  }
  std::string Message() { return Dialog->RepMessage()->toPlainText().toStdString(); }
};

// Tests the matcher by itself, without the dialog or the tables.
TEST_F(SearchDialogTest, MatcherRules) {
  struct TCase {
    const char* Text;
    const char* Search;
    TSearchOptions Options;
    bool Expected;
  };
  // The three flags are match case, complete and not equal, in that order.
  const TSearchOptions plain, matchCase{true, false, false}, complete{false, true, false}, notEqual{false, false, true};
  // Not equal turns the result of the other options round. Without complete it means "does not
  // contain": "Screen" passes for "printer", while "printer" itself fails.
  const TCase cases[] = {
      {"Printer jams", "printer", plain, true},
      {"Printer jams", "printer", matchCase, false},
      {"Printer jams", "Printer", matchCase, true},
      {"Printer jams", "printer", complete, false},
      {"PRINTER", "printer", complete, true},
      {"printer", "printer", notEqual, false},
      {"Screen", "printer", notEqual, true},
      // An empty search text finds only empty fields, not every text.
      {"Printer jams", "", plain, false},
      {"", "", plain, true},
      {"", "", notEqual, false},
      {"Printer jams", "", notEqual, true},
      // An empty field matches only an empty search text.
      {"", "printer", plain, false},
      {"", "printer", notEqual, true},
      // Only a to z fold.
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", plain, false},
  };
  for (const auto& c : cases) {
    TSearchMatcher matcher(c.Search, c.Options);
    EXPECT_EQ(matcher.Matches(c.Text), c.Expected)
        << "'" << c.Text << "' for '" << c.Search << "' case " << c.Options.MatchCase << " complete "
        << c.Options.Complete << " not " << c.Options.NotEqual;
  }
  // The description starts with a blank because it is appended to the command and field name, as
  // in "Find Next for Title" followed by " Containing 'printer'". An empty search text is
  // described as Blank, without quotes.
  EXPECT_EQ(SearchDescription("abc", plain), " Containing 'abc'");
  EXPECT_EQ(SearchDescription("abc", TSearchOptions{false, true, true}), " Not Completely Matching 'abc'");
  EXPECT_EQ(SearchDescription("", notEqual), " Not Blank");
}

TEST_F(SearchDialogTest, FindNextPriorAndAllFromFirstOverTheTitle) {
  // Request 1 matches too, so starting on it proves that Next begins behind the current record and
  // reaches 3.
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  Start(Search->TitleEdit, "printer", TSearchDialog::skNext);
  EXPECT_TRUE(Dialog->isVisible());
  EXPECT_EQ(Dialog->windowTitle().toStdString(), "Find - Title");
  EXPECT_EQ(Dialog->SearchField(), &Work->FieldByName(fldTitle));

  // Next never tests the current record.
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_EQ(Message(), "Found Record:\n3 printer out of toner");
  EXPECT_EQ(Search->NextButton.toolTip().toStdString(), "Find Next for Title Containing 'printer'");
  EXPECT_EQ(Search->Before, 1);
  EXPECT_EQ(Search->After, 1);

  // Only request 4 with its empty title lies behind 3. The search does not go round to request 1,
  // although that would match.
  EXPECT_FALSE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);   // not found: the window stays where it was
  EXPECT_EQ(Scripted.Last().Caption, "Not Found");
  EXPECT_EQ(Scripted.Last().Text, "Not Found:  Find Next for Title Containing 'printer'");

  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skPrior);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 1);
  EXPECT_FALSE(Dialog->Find());
  EXPECT_EQ(Scripted.Last().Text, "Not Found:  Find Prior for Title Containing 'printer'");

  // All From First tests the first record itself, then goes on as Next.
  ASSERT_TRUE(Work->Locate(fldID, {3}));
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 1);
  // The kind changes to Next once the search has started from the first record. Otherwise the
  // repeated Find below would return request 1 again instead of going on to 3.
  EXPECT_EQ(Dialog->SearchCombo()->currentIndex(), int(TSearchDialog::skNext));
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);

  // All From Last, backwards.
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromLast);
  EXPECT_TRUE(Dialog->Find());
  // Request 3 is already current, yet it is found: the search starts at request 4 and works back,
  // so the current record is not skipped.
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_EQ(Dialog->SearchCombo()->currentIndex(), int(TSearchDialog::skPrior));

  // Find Next from the host's command searches at once.
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  // The combo still stands on Prior from the step before, but this command goes forward and uses
  // the "printer" text already entered.
  Dialog->FindNext(Search->TitleEdit, &Search->NextButton);
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_FALSE(Dialog->Busy());
  EXPECT_EQ(Dialog->TabSearch(), nullptr);   // the private table goes after each search
}

// A search over a record set reads the pages of the record set's index, each
// from where the last one ended, with the planner's statistics or without.
TEST_F(SearchDialogTest, SearchPagesWalkTheRecordSetsIndex) {
  // Adds 391 requests with the only match at the very end, so the search has to read through the
  // set before it succeeds.
  for (int id = 10; id <= 400; ++id) {
    AddRequest(id, id == 400 ? "the needle" : "request " + std::to_string(id));
    // Numbers divisible by 3 are closed. 400 leaves a remainder of 1, so the needle stays among
    // the open requests that are searched below.
    SetRow(id, fldClosed, id % 3 ? "0" : "1");
  }
  // The second pass repeats the same search after the statistics are forced, starting again from
  // request 10.
  for (const bool large : {false, true}) {
    if (large) ForceLargeTableStatistics(Db(), 10000);
    ASSERT_TRUE(Work->Locate(fldID, {10}));
    Start(Search->TitleEdit, "needle", TSearchDialog::skNext);
    // Stops here if the list is too short, since index 3 would then select nothing and the test
    // would search another set.
    ASSERT_GT(Dialog->SearchDataSource()->count(), 3);
    Dialog->SearchDataSource()->setCurrentIndex(3);   // the open requests
    // Created after the preparation, so that it collects the statements of this search only.
    TStatementLog log(Db());
    EXPECT_TRUE(Dialog->Find());
    EXPECT_EQ(CurrentID(), 400);
    size_t goingOn = 0;
    // Adds one for each statement that continues from an earlier place. Requiring at least one
    // keeps the plan check below from passing on a search that read just a first page.
    for (const auto& sql : log.Walks()) goingOn += GoesOnFromAPlace(sql);
    EXPECT_GT(goingOn, 0u);
    EXPECT_EQ(WalkPlanProblems(Db(), log), "") << (large ? "with" : "without") << " statistics";
  }
}

TEST_F(SearchDialogTest, MatchCaseAndCompleteStringAsTheOptionsSay) {
  Start(Search->TitleEdit, "printer", TSearchDialog::skAllFromFirst);
  // Request 1 would be the first hit without this option.
  Dialog->MatchCase()->setChecked(true);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);   // "Printer jams" differs in case

  Dialog->MatchCase()->setChecked(false);
  Dialog->MatchComplete()->setChecked(true);
  Dialog->SearchTextCombo()->setText("SCREEN FLICKERS");
  // The kind must be set again before each search from the top, because the previous one left it
  // on Next.
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 2);   // the whole text in other letter case

  Dialog->SearchTextCombo()->setText("screen");
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
  EXPECT_FALSE(Dialog->Find());   // part of a longer text
  EXPECT_EQ(Scripted.Last().Text, "Not Found:  Find Next for Title Completely Matching 'screen'");

  // Not equal: the first title that is not "Printer jams" as a whole.
  Dialog->SearchTextCombo()->setText("printer jams");
  // Complete is still checked, so the two options work together. Request 1 equals the text apart
  // from letter case and is passed over; request 2 differs and is the first hit.
  Dialog->MatchNot()->setChecked(true);
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 2);
}

TEST_F(SearchDialogTest, AnEmptySearchTextFindsOnlyEmptyFields) {
  Start(Search->TitleEdit, "", TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 4);   // not request 1, which a plain "contains" would match
  EXPECT_EQ(Search->NextButton.toolTip().toStdString(), "Find Next for Title Blank");

  // The same empty text now finds any title with content, and request 1 is the first.
  Dialog->MatchNot()->setChecked(true);
  Dialog->SearchCombo()->setCurrentIndex(TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 1);
  EXPECT_EQ(Search->NextButton.toolTip().toStdString(), "Find Next for Title Not Blank");
}

TEST_F(SearchDialogTest, TheDescriptionMemoIsSearchedWhole) {
  // The descriptions of requests 1 and 2 do not contain the word. Request 3 has it in small
  // letters in the middle of its text.
  Start(Search->DescMemo, "TONER", TSearchDialog::skAllFromFirst);
  EXPECT_EQ(Dialog->windowTitle().toStdString(), "Find - Description");
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);
  // The field list offers the listable fields and the notes.
  EXPECT_GE(Dialog->SearchFldBox()->findText("Title"), 0);
  EXPECT_GE(Dialog->SearchFldBox()->findText("Notes"), 0);
  EXPECT_EQ(Dialog->SearchDataSource()->currentIndex(), 4);   // "All Records"
  EXPECT_TRUE(Dialog->SearchDataSource()->isEnabled());
}

TEST_F(SearchDialogTest, ANoteFoundMovesTheWindowAndSendsItsIdAsCode8) {
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  // Request 1 has no notes and the note of request 2 does not match, so the first hit is note 1 of
  // request 3.
  Start(Search->NotesMemo, "toner", TSearchDialog::skAllFromFirst);
  EXPECT_TRUE(Dialog->SearchingNotes());
  EXPECT_EQ(Dialog->windowTitle().toStdString(), "Find - Notes");
  // The choice of record set is not offered while notes are searched.
  EXPECT_FALSE(Dialog->SearchDataSource()->isEnabled());

  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_EQ(Dialog->LastFoundID(), 3);
  EXPECT_EQ(Dialog->LastNoteID(), 1);
  // The message carries the number of the note, not of the request; the request is reached by
  // moving the host's table.
  EXPECT_EQ(Search->Window.NoteMessages, (std::vector<long long>{1}));
  EXPECT_EQ(Message(), "Found Record:\n3 printer out of toner");

  // Next goes on from the last note found in this request.
  EXPECT_TRUE(Dialog->Find());
  EXPECT_EQ(Search->Window.NoteMessages, (std::vector<long long>{1, 2}));
  // A search without a hit sends no message, so the list keeps its two entries.
  EXPECT_FALSE(Dialog->Find());
  EXPECT_EQ(Search->Window.NoteMessages.size(), 2u);
}

TEST_F(SearchDialogTest, CancelStopsTheSearchAndSaysSo) {
  // The search starts from request 1, so finding the window still on 2 afterwards shows that
  // cancelling does not leave it on a record visited on the way.
  ASSERT_TRUE(Work->Locate(fldID, {2}));
  Start(Search->TitleEdit, "nothing like it", TSearchDialog::skAllFromFirst);
  // Cancel is clicked at the first processing of messages once the
  // progress has started (opening the private table may process some first).
  std::function<void()> clickCancel = [&] {
    if (!Dialog->Progress()->Timer()->isActive()) {
      QTimer::singleShot(0, Dialog.get(), clickCancel);
      return;
    }
    EXPECT_TRUE(Dialog->Busy());
    Dialog->Progress()->CancelButton()->click();
  };
  // Must be posted before Find, which returns only when the search has ended. The call is run when
  // the search lets messages be processed.
  QTimer::singleShot(0, Dialog.get(), clickCancel);
  EXPECT_FALSE(Dialog->Find());
  EXPECT_EQ(Scripted.Last().Caption, "Search Cancelled");
  // Cancelling has its own message, so the user is not told that the text does not exist.
  EXPECT_FALSE(Scripted.Shown("Not Found"));
  EXPECT_EQ(CurrentID(), 2);
  EXPECT_FALSE(Dialog->Busy());
  // The dialog has to be usable again after a cancelled search, and the host must have had its
  // closing call as well as its opening one.
  EXPECT_TRUE(Dialog->isEnabled());
  EXPECT_EQ(Search->Before, 1);
  EXPECT_EQ(Search->After, 1);
}

TEST_F(SearchDialogTest, ReplaceAsksForEachRecordAndHonoursYesNoAndCancel) {
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  // The focus is put in the field first, because otherwise the first Replace would only move it
  // there and ask nothing.
  Search->RefEdit->setFocus();
  Start(Search->RefEdit, "prn", TSearchDialog::skNext, true);
  EXPECT_TRUE(Dialog->CanReplace());
  EXPECT_TRUE(Dialog->CanReplaceAll());
  EXPECT_EQ(Message(), "");
  Dialog->ReplaceTextCombo()->setText("PRN-900");

  // Replace All: Yes to the warning, Yes for request 1, No for request 3.
  Scripted.Answers = {mrYes, mrYes, mrNo};
  // The result is true although the last question was answered No. No skips one record and lets
  // the run go on; it does not count as a failure.
  EXPECT_TRUE(Dialog->Replace(true));
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-900");
  EXPECT_EQ(Stored(3, fldExtRefID), "prn-300");
  EXPECT_EQ(Stored(2, fldExtRefID), "SCR-200");
  auto calls = Scripted.Calls();
  // The warning and two questions make three boxes. Request 2 does not contain "prn" and is not
  // asked about, and the end of the run is told in the dialog's message text rather than in a
  // fourth box.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Caption, "Confirm Replace All");
  EXPECT_EQ(calls[1].Caption, "Confirm Replace");
  EXPECT_EQ(calls[1].Text, "Found in record 1.\r\rReplace Ext Ref Id 'PRN-100' with 'PRN-900'?");
  EXPECT_EQ(calls[2].Text, "Found in record 3.\r\rReplace Ext Ref Id 'prn-300' with 'PRN-900'?");
  EXPECT_NE(Message().find("No match found"), std::string::npos);

  // A single replace answered Cancel changes nothing and stops there.
  Scripted.ClearCalls();
  ASSERT_TRUE(Work->Locate(fldID, {3}));
  // Request 3 is the current record and is asked about directly: unlike Find Next, Replace tests
  // the record the window stands on.
  Scripted.Answers = {mrCancel};
  EXPECT_FALSE(Dialog->Replace(false));
  EXPECT_EQ(Stored(3, fldExtRefID), "prn-300");
  EXPECT_EQ(CurrentID(), 3);
  EXPECT_EQ(Scripted.Calls().size(), 1u);

  // The whole field takes the replacement, not only the matched part; a
  // blank replacement is asked as BLANK.
  Scripted.ClearCalls();
  Dialog->ReplaceTextCombo()->setText("");
  Scripted.Answers = {mrYes};
  // No new Locate is needed, since Cancel left the window on request 3.
  EXPECT_TRUE(Dialog->Replace(false));
  EXPECT_EQ(Stored(3, fldExtRefID), "");
  EXPECT_EQ(Scripted.Calls().front().Text, "Found in record 3.\r\rReplace Ext Ref Id 'prn-300' with BLANK?");
}

TEST_F(SearchDialogTest, ReplaceIsRefusedWithoutTheRightOrOnAFieldItCannotChange) {
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  Search->RefEdit->setFocus();
  // The group is set before the dialog is started, so that the replace page is prepared with these
  // rights.
  Host.Perm.SetGroup("User");
  Start(Search->RefEdit, "prn", TSearchDialog::skNext, true);
  Dialog->ReplaceTextCombo()->setText("X");
  EXPECT_FALSE(Dialog->ReplaceButton()->isEnabled());
  EXPECT_EQ(Message(), "Cannot Replace:\nYou must be an Admin user to use the replace function");
  // Calling Replace directly goes past the disabled button, and the right is still checked, with a
  // message box and no change to the record.
  EXPECT_FALSE(Dialog->Replace(false));
  EXPECT_EQ(Scripted.Last().Caption, "Cannot Replace");
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-100");

  Host.Perm.SetGroup("Admin");
  // Setting the field again makes the dialog work out the rights for the new group. Admin may
  // replace single records but not all of them.
  Dialog->SetSearchField(&Work->FieldByName(fldExtRefID));
  EXPECT_TRUE(Dialog->ReplaceButton()->isEnabled());
  EXPECT_FALSE(Dialog->ReplaceAllButton()->isEnabled());
  EXPECT_EQ(Message(), "Note:\nYou must be an System user to use the replace All function");
  EXPECT_FALSE(Dialog->Replace(true));
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-100");

  // A title of 60 characters cannot be replaced; the note names the field.
  Dialog->SetSearchField(&Work->FieldByName(fldTitle));
  EXPECT_FALSE(Dialog->CanReplace());
  EXPECT_EQ(Message(), "Note:\nCannot replace values in the 'Title' field");
}

TEST_F(SearchDialogTest, AProtectedFieldIsNeverReplacedAndKeepsItsValue) {
  // The rule must be stored before the rule set is fetched below. Its table and field names are in
  // capitals, and its label "Reference" takes the place of the usual "Ext Ref Id" in the messages.
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ", " +
                   QuoteIdent(fldRuleProtected) + ") VALUES (?, ?, 'Reference', 2)",
               {UpperCase(tblLog), UpperCase(fldExtRefID)});
  Host.Perm.SetGroup("Admin");
  TRuleControl ruleControl(Db());
  ruleControl.SetPermission(&Host.Perm);
  TRules& rules = ruleControl.GetRules(*Work);
  rules.BindToForm(*Work, &Search->Window);
  // The host hands the rules to the dialog, so they are bound and set here before Start.
  Search->Rules = &rules;
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  Search->RefEdit->setFocus();
  Start(Search->RefEdit, "prn", TSearchDialog::skNext, true);
  Dialog->ReplaceTextCombo()->setText("PRN-900");
  EXPECT_FALSE(Dialog->CanReplace());
  EXPECT_EQ(Message(), "Note:\nCannot replace values in the 'Reference' field");
  EXPECT_FALSE(Dialog->Replace(false));
  EXPECT_EQ(Scripted.Last().Caption, "Cannot Replace");

  // Even when asked directly, the post refuses it: the field gets its value
  // back and the search stops with a message.
  Scripted.ClearCalls();
  // The question is answered Yes, so the refusal that follows comes from the post and not from the
  // user.
  Scripted.Answers = {mrYes};
  int result = rrNone;
  bool confirmEach = true;
  // Goes past the dialog's own CanReplace check. The result comes back in the variable passed in,
  // which starts as rrNone.
  ReplaceHostField(*Search, *Dialog, Work->FieldByName(fldExtRefID), "prn", result, confirmEach, Search->RefEdit,
                   "PRN-900");
  EXPECT_EQ(result, int(rrStop));
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-100");
  // Checks the table's own field as well as the database: the rejected value must not remain in
  // the record on screen, and the browse state below shows that no edit is left open.
  EXPECT_EQ(Work->FieldByName(fldExtRefID).AsString(), "PRN-100");
  EXPECT_EQ(Work->State(), dsBrowse);
  EXPECT_EQ(Scripted.Last().Caption, "Cannot Replace");
  EXPECT_NE(Scripted.Last().Text.find("keeps its value"), std::string::npos);
}

TEST_F(SearchDialogTest, ReplaceFocusesTheFieldFirstWhenTheFocusWasElsewhere) {
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  Search->TitleEdit->setFocus();
  Start(Search->RefEdit, "prn", TSearchDialog::skNext, true);
  Dialog->ReplaceTextCombo()->setText("PRN-900");
  // False here means only that nothing was replaced yet. The user sees the field first, and the
  // same command has to be given again.
  EXPECT_FALSE(Dialog->Replace(false));   // the focus moves to the field, nothing asked
  EXPECT_TRUE(Scripted.Calls().empty());
  EXPECT_EQ(Search->Window.focusWidget(), Search->RefEdit);
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-100");
  Scripted.Answers = {mrYes};
  EXPECT_TRUE(Dialog->Replace(false));   // now it asks and replaces
  EXPECT_EQ(Stored(1, fldExtRefID), "PRN-900");
  // With request 1 replaced, a single Replace moves on to 3, whose "prn-300" is the next value
  // containing "prn".
  EXPECT_EQ(CurrentID(), 3);   // then finds the next match
}

TEST_F(SearchDialogTest, ALookupReplacementMustBeAnActiveValueOfItsTable) {
  // One value is active and one is not, which gives the two different refusals below.
  for (auto [value, inactive] : {std::pair{"Working", 0}, std::pair{"Parked", 1}})
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                     QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                 {value, inactive});
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLookupTab) + ", " +
                   QuoteIdent(fldRuleProtected) + ") VALUES (?, ?, ?, 0)",
               {UpperCase(tblLog), UpperCase(fldStatus), tblStatus});
  // The control is added before the rules are bound to the form, so that it is there when they
  // are. It needs its own show() because the window is already visible.
  auto* statusEdit = NewEdit(Search->Pages->widget(0), fldStatus);
  Search->Pages->widget(0)->layout()->addWidget(statusEdit);
  statusEdit->show();
  TRuleControl ruleControl(Db());
  ruleControl.SetPermission(&Host.Perm);
  TRules& rules = ruleControl.GetRules(*Work);
  rules.BindToForm(*Work, &Search->Window);
  Search->Rules = &rules;
  ASSERT_TRUE(Work->Locate(fldID, {1}));
  statusEdit->setFocus();
  // The text "open" matches the stored "Open" of request 1 in any letter case.
  Start(statusEdit, "open", TSearchDialog::skNext, true);
  ASSERT_TRUE(Dialog->CanReplace());

  const std::pair<const char*, const char*> refused[] = {
      {"Parked", "The replace value 'Parked' is inactive and cannot be used for this field."},
      {"Nonsense", "The replace value 'Nonsense' is not valid for this field."},
  };
  // No answer is queued, as an unusable value is refused before the question is asked. The window
  // stays on request 1, so each round tests the same record.
  for (auto [value, message] : refused) {
    Scripted.ClearCalls();
    Dialog->ReplaceTextCombo()->setText(value);
    EXPECT_FALSE(Dialog->Replace(false)) << value;
    EXPECT_EQ(Scripted.Last().Caption, "Cannot Replace");
    EXPECT_EQ(Scripted.Last().Text, message);
    EXPECT_EQ(Stored(1, fldStatus), "Open");
  }
  Scripted.Answers = {mrYes};
  Dialog->ReplaceTextCombo()->ShowText("working");   // chosen from the list of active values
  // The list gives the value in the table's own spelling, and that spelling is what gets stored.
  ASSERT_EQ(Dialog->ReplaceTextCombo()->text().toStdString(), "Working");
  EXPECT_TRUE(Dialog->Replace(false));
  EXPECT_EQ(Stored(1, fldStatus), "Working");
}

}   // namespace
