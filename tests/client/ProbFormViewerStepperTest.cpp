// Two more ways into the work-request window's fields while another session
// (its own connection) saves the request shown: the memo viewer of the
// description and the resolution, and the next-action stepper. They keep
// the window's rule: the poll never changes the text the user types into,
// and the save asks "Record Changed" (naming the other user, the field, its
// value and the user's) exactly when it would replace a value the user did
// not see. Yes keeps the other user's value; No stores exactly what the user
// typed or stepped to.
#include "OtherUserFixture.h"

#include "client/ClientServices.h"
#include "client/MemoViewer.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "controls/DBControls.h"
#include "data/FilterTable.h"
#include "data/Globals.h"

#include <QDate>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

namespace {

// A date as the next-action edit shows it.
std::string DateShown(TDateTime date) {
  return QDate(1899, 12, 30).addDays(qint64(date)).toString(Qt::ISODate).toStdString();
}

class ProbFormViewerStepperTest : public OtherUserFixture {
 protected:
  TStringList KeptLayout;

  void SetUp() override {
    OtherUserFixture::SetUp();
    KeptLayout = LayoutColumns;
    LayoutColumns.SetText(DefaultLayoutColumns);   // the form has the next-action edit
  }
  void TearDown() override {
    OtherUserFixture::TearDown();
    LayoutColumns = KeptLayout;
  }
  // Each case starts from the stored row, browsing.
  void StartFrom(TProbForm& form, const std::string& field, const TValue& value) {
    if (form.Editing()) form.DiscardChanges();
    StoreValue(field, value);
    form.Refresh1Click();
    ASSERT_EQ(form.TabLog().State(), dsBrowse);
  }
  // The question of a save that met NNOVAK's value of the field.
  static std::string Question(TProbForm& form, const std::string& field, const std::string& theirs,
                              const std::string& mine) {
    return "Couldn't perform the edit because NNOVAK changed the record: " +
           form.TabLog().FieldByName(field).DisplayLabel() + " is now \"" + theirs + "\" (yours: \"" + mine + "\").";
  }
};

// When NNOVAK saves against the user's typing.
enum TMoment {
  mmNobody,      // nobody else saves
  mmPollFirst,   // the other save and the poll come while the cursor waits in the text
  mmBeforePoll,  // the other save comes, the poll not yet
};

// The memo viewer of the description and of the resolution, the cursor in
// the middle of a word: the poll leaves the viewer's text and cursor as
// they are, the letters typed go where the user sees the cursor, and the
// viewer's Save asks exactly when NNOVAK's text would be replaced.
TEST_F(ProbFormViewerStepperTest, TheMemoViewerKeepsTheTextUnderTheCursorAndItsSaveAsksAboutAnUnseenText) {
  struct TViewed {
    const char* Name;
    std::string Field;
    int Page;
  };
  const std::vector<TViewed> viewed = {{"description", fldDescription, 0}, {"resolution", fldResolution, 2}};
  struct TCase {
    size_t Viewed;
    TMoment Moment;
    bool Yes;   // the answer to "Record Changed"
  };
  const std::vector<TCase> cases = {
      {0, mmNobody, false},    {0, mmPollFirst, false}, {0, mmPollFirst, true},   {0, mmBeforePoll, false},
      {0, mmBeforePoll, true}, {1, mmNobody, false},    {1, mmPollFirst, true},   {1, mmBeforePoll, false},
  };
  const std::string shown = "Only users on the second floor see it";
  const std::string theirs = "It jams for everybody since Monday";
  const std::string mine = "OnlyXYZ users on the second floor see it";   // typed after "Only"
  TProbForm& form = OpenShown();
  for (const TCase& c : cases) {
    const TViewed& v = viewed[c.Viewed];
    SCOPED_TRACE(std::string(v.Name) + " moment " + std::to_string(c.Moment) + (c.Yes ? " Yes" : " No"));
    StartFrom(form, v.Field, TValue(shown));
    form.viewMemoShow(v.Page);
    TViewMemoForm* viewer = form.MemoViewer(v.Page);
    ASSERT_NE(viewer, nullptr);
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    TKestroDBMemo* memo = viewer->MemoText();
    memo->setFocus();
    ASSERT_EQ(memo->toPlainText().toStdString(), shown);
    QTextCursor cursor = memo->textCursor();
    cursor.setPosition(4);   // "Only|"
    memo->setTextCursor(cursor);

    if (c.Moment != mmNobody) OtherSaves(v.Field, TValue(theirs));
    if (c.Moment == mmPollFirst) {
      Poll(form);
      EXPECT_EQ(memo->toPlainText().toStdString(), shown) << "the poll changed the text under the cursor";
      EXPECT_EQ(memo->textCursor().position(), 4);
    }
    QTest::keyClicks(memo, "XYZ");
    EXPECT_EQ(memo->toPlainText().toStdString(), mine);   // every key where the user saw the cursor
    EXPECT_EQ(memo->textCursor().position(), 7);
    EXPECT_EQ(form.TabLog().State(), dsEdit);

    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    const bool saved = viewer->Save();
    const auto questions = Questions(before);
    const bool asked = c.Moment != mmNobody;
    EXPECT_EQ(questions.size(), asked ? 1u : 0u) << "a question exactly when NNOVAK's text would be replaced";
    if (asked && !questions.empty()) {
      EXPECT_EQ(questions[0].rfind(Question(form, v.Field, theirs, mine), 0), 0u) << questions[0];
    }
    const std::string stored = asked && c.Yes ? theirs : mine;
    EXPECT_EQ(saved, !(asked && c.Yes));
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(StoredValue(v.Field).AsString(), stored);
    EXPECT_EQ(memo->toPlainText().toStdString(), stored);   // the viewer shows the row as stored
    viewer->close();
    SettleEvents();
  }
}

// The user types in the memo viewer over a text NNOVAK replaced meanwhile
// (the poll came, or not yet), closes the viewer and presses F2 in the
// window: the save asks as the viewer's own Save would, naming NNOVAK and
// both texts. Yes keeps NNOVAK's text, No stores what the user typed; with
// nobody else saving nothing is asked.
TEST_F(ProbFormViewerStepperTest, TheMemoViewerClosedBeforeF2StillAsksAboutAnUnseenText) {
  struct TCase {
    const char* Name;
    std::string Field;
    int Page;
    TMoment Moment;
    bool Yes;
  };
  const std::vector<TCase> cases = {
      {"description, no poll, No", fldDescription, 0, mmBeforePoll, false},
      {"description, poll, Yes", fldDescription, 0, mmPollFirst, true},
      {"resolution, no poll, Yes", fldResolution, 2, mmBeforePoll, true},
      {"resolution, poll, No", fldResolution, 2, mmPollFirst, false},
      {"description, nobody", fldDescription, 0, mmNobody, false},
  };
  const std::string shown = "Only users on the second floor see it";
  const std::string theirs = "It jams for everybody since Monday";
  const std::string mine = "OnlyXYZ users on the second floor see it";
  TProbForm& form = OpenShown();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartFrom(form, c.Field, TValue(shown));
    form.viewMemoShow(c.Page);
    QPointer<TViewMemoForm> viewer = form.MemoViewer(c.Page);
    ASSERT_NE(viewer, nullptr);
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    TKestroDBMemo* memo = viewer->MemoText();
    memo->setFocus();
    QTextCursor cursor = memo->textCursor();
    cursor.setPosition(4);
    memo->setTextCursor(cursor);
    if (c.Moment != mmNobody) OtherSaves(c.Field, TValue(theirs));
    if (c.Moment == mmPollFirst) Poll(form);
    QTest::keyClicks(memo, "XYZ");
    ASSERT_EQ(memo->toPlainText().toStdString(), mine);
    viewer->close();
    SettleEvents();
    ASSERT_TRUE(viewer.isNull());
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(form.TabLog().State(), dsEdit);

    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    form.Item("Save1")->trigger();   // F2
    SettleEvents();
    const auto questions = Questions(before);
    const bool asked = c.Moment != mmNobody;
    ASSERT_EQ(questions.size(), asked ? 1u : 0u) << "a question exactly when NNOVAK's text would be replaced";
    if (asked) {
      EXPECT_EQ(questions[0].rfind(Question(form, c.Field, theirs, mine), 0), 0u) << questions[0];
    }
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(StoredValue(c.Field).AsString(), asked && c.Yes ? theirs : mine);
  }
}

// A reload kept from the viewer while the user was away from it shows when
// he comes back to it without having typed.
TEST_F(ProbFormViewerStepperTest, TheMemoViewerShowsTheStoredTextWhenTheUserComesBack) {
  TProbForm& form = OpenShown();
  StartFrom(form, fldDescription, TValue("The printer jams"));
  form.viewMemoShow(0);
  TViewMemoForm* viewer = form.MemoViewer(0);
  ASSERT_NE(viewer, nullptr);
  viewer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
  viewer->MemoText()->setFocus();
  OtherSaves(fldDescription, TValue("Their description"));
  Poll(form);
  EXPECT_EQ(viewer->MemoText()->toPlainText().toStdString(), "The printer jams");
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  viewer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
  EXPECT_EQ(viewer->MemoText()->toPlainText().toStdString(), "Their description");
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
}

// The stepper steps from the date the user sees. NNOVAK's newer date is
// asked about at the save when the user stepped from an older one (the
// edit kept through the poll, or no poll yet), and taken without a question
// when the edit showed it.
TEST_F(ProbFormViewerStepperTest, TheStepperStepsFromTheDateShownAndItsSaveAsksAboutAnUnseenDate) {
  enum TSeen {
    snNobody,          // nobody else saves
    snPollKeptFocus,   // the poll comes while the edit has the focus: it keeps the old date
    snBeforePoll,      // no poll yet
    snPollShown,       // the poll comes while the focus is elsewhere: the edit shows NNOVAK's date
  };
  struct TCase {
    TSeen Seen;
    bool Yes;
  };
  const std::vector<TCase> cases = {
      {snNobody, false}, {snPollKeptFocus, false}, {snPollKeptFocus, true},
      {snBeforePoll, false}, {snBeforePoll, true},  {snPollShown, false},
  };
  const TDateTime shown = TestClockDay + 10, theirs = TestClockDay + 62;
  TProbForm& form = OpenShown();
  ASSERT_NE(form.Fields(), nullptr);
  TKestroDBEdit* edit = form.Fields()->NextActionEdit();
  ASSERT_NE(edit, nullptr) << "the form has no next-action edit";
  auto* up = form.Fields()->Stepper()->findChild<QToolButton*>("StepUp");
  ASSERT_NE(up, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE("seen " + std::to_string(c.Seen) + (c.Yes ? " Yes" : " No"));
    StartFrom(form, fldNxtAction, TValue(shown));
    if (c.Seen == snPollShown)
      form.TitleEdit()->setFocus();
    else
      edit->setFocus();
    const QString shownText = edit->text();
    ASSERT_EQ(shownText.toStdString(), DateShown(shown));
    if (c.Seen != snNobody) OtherSaves(fldNxtAction, TValue(theirs));
    if (c.Seen == snPollKeptFocus || c.Seen == snPollShown) Poll(form);
    const TDateTime seen = c.Seen == snPollShown ? theirs : shown;
    EXPECT_EQ(edit->text().toStdString(), DateShown(seen));

    up->click();
    EXPECT_EQ(form.TabLog().State(), dsEdit);
    EXPECT_EQ(edit->text().toStdString(), DateShown(seen + 1));   // one day on from the date shown

    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    const bool saved = form.SaveButtonClick();
    const auto questions = Questions(before);
    const bool asked = c.Seen == snPollKeptFocus || c.Seen == snBeforePoll;
    EXPECT_EQ(questions.size(), asked ? 1u : 0u) << "a question exactly when NNOVAK's date would be replaced";
    if (asked && !questions.empty()) {
      EXPECT_EQ(questions[0].rfind(Question(form, fldNxtAction, DateShown(theirs), DateShown(seen + 1)), 0), 0u)
          << questions[0];
    }
    const TDateTime stored = asked && c.Yes ? theirs : seen + 1;
    EXPECT_EQ(saved, !(asked && c.Yes));
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(StoredValue(fldNxtAction).AsFloat(), stored);
    EXPECT_EQ(edit->text().toStdString(), DateShown(stored));
  }
}

}   // namespace
