// The work-request window while another session (its own connection) saves
// or deletes the request it shows: a keystroke always goes to the text the
// user sees, no reload of the window (the poll, the start of an edit,
// another window's save, window messages 9 and 5) changes the control with
// the focus, a deleted request stays shown and takes no typing, and the
// save asks
// "Record Changed" (naming the other user, the field, its value and the
// user's) where the other user stored a field the user changed since he saw
// it. Yes shows the stored row; No stores exactly what the user typed.
#include "OtherUserFixture.h"

#include "client/ClientServices.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "requests/RequestDelete.h"

#include <QTest>
#include <QTextCursor>

#include <functional>

namespace {

class ProbFormRefreshTest : public OtherUserFixture {
 protected:
  void SetUp() override {
    OtherUserFixture::SetUp();
    for (const char* priority : {"1-High", "2-Medium", "3-Low"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ") VALUES (?)",
                   {priority});
  }
  std::string Stored(const std::string& field, int id = 17) { return StoredValue(field, id).AsString(); }
  int64_t ChangeRecords(int id) {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLogChg) + " WHERE " + QuoteIdent(fldID) + " = ?", {id})
        .AsInteger();
  }
  int64_t Requests(int id) {
    return Db()
        .QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {id})
        .AsInteger();
  }
  void Store(const std::string& field, const std::string& value) {
    StoreValue(field, value.empty() ? TValue() : TValue(value));
  }
  // Every box shown since then, "caption: text".
  std::vector<std::string> Boxes(size_t from) {
    std::vector<std::string> texts;
    const auto calls = Dialogs.Calls();
    for (size_t i = from; i < calls.size(); ++i) texts.push_back(calls[i].Caption + ": " + calls[i].Text);
    return texts;
  }
  static std::string StatusLine(TProbForm& form) { return form.StatusBar()->LastMessage().toStdString(); }
};

// A text control of the window as the test drives it.
struct TFieldControl {
  const char* Name;
  std::string Field;
  std::function<QWidget*(TProbForm&)> Control;
  std::string Shown, Theirs, Mine;   // stored first, by the other user, typed
};

QString ControlText(QWidget* control) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->toPlainText();
  return static_cast<QLineEdit*>(control)->text();
}

void SelectAllOf(QWidget* control) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
    memo->selectAll();
  else
    static_cast<QLineEdit*>(control)->selectAll();
}

bool WhollySelected(QWidget* control) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    const QTextCursor cursor = memo->textCursor();
    return cursor.selectionStart() == 0 && cursor.selectionEnd() == memo->toPlainText().size();
  }
  auto* edit = static_cast<QLineEdit*>(control);
  return edit->selectedText() == edit->text();
}

int CursorOf(QWidget* control) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) return memo->textCursor().position();
  return static_cast<QLineEdit*>(control)->cursorPosition();
}

// The moment of the other session's save against the user's typing.
enum TMoment {
  mmPollFirst,     // a wholly selected field, the poll before the typing
  mmBeforePoll,    // typing right after the other save, before the poll
  mmEmptyCursor,   // an empty field with the cursor in it, the poll before the typing
};

// For a text field, a memo and a drop-down, the three moments: the typing
// goes to the text shown and stands whole; the save asks "Record Changed"
// once, naming NNOVAK, the field, its value and the user's; No stores what
// the user typed, Yes the other user's value, which the window then shows.
TEST_F(ProbFormRefreshTest, AnotherUsersSaveWhileTypingIsAskedAboutAndNoKeyIsLost) {
  const std::vector<TFieldControl> fields = {
      {"title", fldTitle, [](TProbForm& f) -> QWidget* { return f.TitleEdit(); }, "Printer", "D-NNOVAK-000001",
       "XYZ"},
      {"description memo", fldDescription, [](TProbForm& f) -> QWidget* { return f.DescriptionMemo(); },
       "The printer jams", "The printer jams on every page", "XYZ"},
      {"priority drop-down", fldPriority, [](TProbForm& f) -> QWidget* { return f.PriorityEdit(); }, "2-Medium",
       "1-High", "3-Low"},
  };
  struct TCase {
    size_t Field;
    TMoment Moment;
    bool Yes;   // the answer to "Record Changed"
  };
  const std::vector<TCase> cases = {
      {0, mmPollFirst, false}, {0, mmBeforePoll, true}, {0, mmEmptyCursor, false},
      {1, mmPollFirst, true},  {1, mmBeforePoll, false}, {1, mmEmptyCursor, true},
      {2, mmPollFirst, false}, {2, mmBeforePoll, true}, {2, mmEmptyCursor, false},
  };
  TProbForm& form = OpenShown();
  for (const TCase& c : cases) {
    const TFieldControl& f = fields[c.Field];
    SCOPED_TRACE(std::string(f.Name) + " moment " + std::to_string(c.Moment) + (c.Yes ? " Yes" : " No"));
    const std::string shown = c.Moment == mmEmptyCursor ? std::string() : f.Shown;
    if (form.Editing()) form.DiscardChanges();   // each case starts from the stored row
    Store(f.Field, shown);
    form.Refresh1Click();
    ASSERT_EQ(form.TabLog().State(), dsBrowse);
    QWidget* control = f.Control(form);
    control->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(ControlText(control).toStdString(), shown);
    if (c.Moment == mmEmptyCursor) {
      ASSERT_EQ(CursorOf(control), 0);
    } else {
      SelectAllOf(control);
    }

    OtherSaves(f.Field, f.Theirs);
    if (c.Moment != mmBeforePoll) {
      Poll(form);
      // The field being typed in keeps its text and its selection or
      // cursor; the status bar names who changed which field.
      EXPECT_EQ(ControlText(control).toStdString(), shown);
      if (c.Moment == mmEmptyCursor)
        EXPECT_EQ(CursorOf(control), 0);
      else
        EXPECT_TRUE(WhollySelected(control));
      EXPECT_NE(StatusLine(form).find("changed by NNOVAK ("), std::string::npos) << StatusLine(form);
      EXPECT_NE(StatusLine(form).find(form.TabLog().FieldByName(f.Field).DisplayLabel()), std::string::npos)
          << StatusLine(form);
    }
    QTest::keyClicks(control, QString::fromStdString(f.Mine));
    EXPECT_EQ(ControlText(control).toStdString(), f.Mine);   // no key dropped, none put in front of theirs
    EXPECT_EQ(form.TabLog().State(), dsEdit);

    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    const bool saved = form.SaveButtonClick();
    const auto questions = Questions(before);
    EXPECT_EQ(questions.size(), 1u) << "a save over a value the user did not see asks first";
    const std::string label = form.TabLog().FieldByName(f.Field).DisplayLabel();
    for (const std::string& question : questions) {
      EXPECT_EQ(question.rfind("Couldn't perform the edit because NNOVAK changed the record: " + label + " is now \"" +
                                   f.Theirs + "\" (yours: \"" + f.Mine + "\").",
                               0),
                0u)
          << question;
      EXPECT_NE(question.find("Would you like to cancel your changes?"), std::string::npos);
    }
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(saved, !c.Yes);
    EXPECT_EQ(Stored(f.Field), c.Yes ? f.Theirs : f.Mine);
    EXPECT_EQ(ControlText(control).toStdString(), c.Yes ? f.Theirs : f.Mine);   // the row as stored
  }
}

// A change to another field than the one typed in is taken without a
// question; after every save (also one that changed nothing, and the Yes of
// the question) the window shows the row as stored, other users' changes
// included; a save that changed nothing writes no change record, and Esc
// after Edit with nothing typed asks nothing.
TEST_F(ProbFormRefreshTest, TheWindowShowsTheStoredRowAfterEverySaveAndAnEmptySaveWritesNothing) {
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->end(false);
  OtherSaves(fldDescription, "Their description");   // no poll: the window shows none
  QTest::keyClick(title, '!');
  EXPECT_EQ(title->text().toStdString(), "Printer!");
  EXPECT_EQ(form.DescriptionMemo()->toPlainText().toStdString(), "Their description");
  EXPECT_EQ(StatusLine(form), "Work Request 17 was changed by NNOVAK (" +
                                  form.TabLog().FieldByName(fldDescription).DisplayLabel() +
                                  "); its new values are shown.");
  const size_t before = Dialogs.Calls().size();
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(Questions(before).empty());
  EXPECT_EQ(Stored(fldTitle), "Printer!");
  EXPECT_EQ(Stored(fldDescription), "Their description");

  // Edit, another user's save, then a Save that changes nothing: no change
  // record, and the window shows the other user's value at once.
  const size_t changes = Changes().size();
  form.EditButtonClick();
  ASSERT_EQ(form.TabLog().State(), dsEdit);
  OtherSaves(fldTitle, "Theirs");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(title->text().toStdString(), "Theirs");
  EXPECT_EQ(Changes().size(), changes);

  // Esc after Edit with nothing typed ends the edit without a question.
  form.EditButtonClick();
  ASSERT_EQ(form.TabLog().State(), dsEdit);
  OtherSaves(fldTitle, "Theirs again");
  const size_t calls = Dialogs.Calls().size();
  form.CancelButton1Click();
  EXPECT_EQ(Dialogs.Calls().size(), calls);
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(title->text().toStdString(), "Theirs again");
  EXPECT_EQ(Changes().size(), changes);
}

// The focused control shows the stored value when it loses the focus,
// unless the user changed it.
TEST_F(ProbFormRefreshTest, TheFocusedFieldShowsTheStoredValueWhenTheFocusLeaves) {
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  OtherSaves(fldTitle, "Theirs");
  Poll(form);
  EXPECT_EQ(title->text().toStdString(), "Printer");
  // The status bar says which field still shows the user's value, and the
  // line goes once it no longer holds.
  const std::string label = form.TabLog().FieldByName(fldTitle).DisplayLabel();
  EXPECT_EQ(StatusLine(form),
            "Work Request 17 was changed by NNOVAK (" + label + "); " + label + " still shows your value.");
  form.DescriptionMemo()->setFocus();
  EXPECT_EQ(title->text().toStdString(), "Theirs");
  QApplication::processEvents();
  EXPECT_EQ(StatusLine(form), "");
}

// Another user deletes the request shown: while its title is selected in
// View (the poll comes, or the typing comes first) and while it is being
// edited (then saved). The window stays on it, never on the next request;
// the status bar (or the save's "Record Deleted") says who deleted it; the
// edit ends, and nothing typed afterwards reaches any request: the next one
// keeps its title and gains no change record, and no question or engine
// error is shown.
TEST_F(ProbFormRefreshTest, ADeletedRequestStaysShownSaysWhoDeletedItAndTakesNoTyping) {
  enum TWhen { wnPoll, wnTypingFirst, wnEditing };
  const struct {
    const char* Name;
    TWhen When;
  } cases[] = {{"selected in View, then the poll", wnPoll},
               {"selected in View, typing before the poll", wnTypingFirst},
               {"typing in Edit, then Save", wnEditing}};
  AddRequest(18, "Scanner");
  const std::string said = "Work Request 17 was deleted by SKRAUSE.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FreeProbForm();
    if (Requests(17) == 0) AddRequest(17, "Printer");
    const int64_t changes18 = ChangeRecords(18);
    TProbForm& form = OpenShown();
    TKestroDBEdit* title = form.TitleEdit();
    title->setFocus();
    title->selectAll();
    if (c.When == wnEditing) {
      QTest::keyClicks(title, "Mine");
      ASSERT_EQ(form.TabLog().State(), dsEdit);
    }
    const size_t calls = Dialogs.Calls().size();
    ASSERT_EQ(DeleteWorkRequest(Other->Db, 17, "SKRAUSE"), TRequestDeleteResult::Deleted);
    if (c.When == wnPoll) {
      Poll(form);
      EXPECT_EQ(title->text().toStdString(), "Printer");
      EXPECT_TRUE(WhollySelected(title));
      EXPECT_EQ(StatusLine(form), said);
    } else if (c.When == wnEditing) {
      EXPECT_FALSE(form.SaveButtonClick());
      EXPECT_EQ(Questions(calls, "Record Deleted"), std::vector<std::string>{said + " Your changes cannot be saved."});
      EXPECT_EQ(StatusLine(form), said);
    }
    // The user goes on typing and saving.
    QTest::keyClicks(title, "XYZ");
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
    EXPECT_EQ(StatusLine(form), said);
    form.SaveButtonClick();
    if (c.When == wnTypingFirst) Poll(form);
    EXPECT_EQ(form.windowTitle().toStdString(), "Work Request 17");
    EXPECT_EQ(form.ShownID(), "17");
    EXPECT_TRUE(form.ShowsDeletedRequest());
    EXPECT_EQ(title->text().toStdString(), "Printer");
    EXPECT_EQ(StatusLine(form), said);
    const auto boxes = Boxes(calls);
    EXPECT_EQ(boxes.size(), c.When == wnEditing ? 1u : 0u) << (boxes.empty() ? std::string() : boxes.back());
    EXPECT_EQ(Stored(fldTitle, 18), "Scanner");
    EXPECT_EQ(Requests(17), 0);
    EXPECT_EQ(ChangeRecords(18), changes18);
  }
}

// The poll kept the focused control as the user saw it (an empty field, or
// the cursor in the middle of the title); then F9 or the Edit button starts
// the edit, which reads the row afresh. The control keeps its text and its
// cursor, the status bar says it still shows the user's value, the typing
// goes where the user sees it, and the save asks about the other user's
// value: No stores exactly what was typed, Yes the other user's value.
TEST_F(ProbFormRefreshTest, StartingAnEditAfterTheKeptPollLeavesTheTextUnderTheCursor) {
  const struct {
    const char* Name;
    std::string Shown;
    int Cursor;
    bool F9;
    bool Yes;
    std::string Typed;
  } cases[] = {
      {"empty title, F9", "", 0, true, false, "XYZ"},
      {"cursor mid-title, Edit button", "BT1 Mail relay", 8, false, false, "BT1 MailXYZ relay"},
      {"cursor mid-title, F9, Yes", "BT3 Salary", 7, true, true, "BT3 SalXYZary"},
      {"empty title, Edit button, Yes", "", 0, false, true, "XYZ"},
  };
  const std::string theirs = "D-NNOVAK-000001";
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  const std::string label = form.TabLog().FieldByName(fldTitle).DisplayLabel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (form.Editing()) form.DiscardChanges();
    Store(fldTitle, c.Shown);
    form.Refresh1Click();
    title->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(title->text().toStdString(), c.Shown);
    title->setCursorPosition(c.Cursor);

    OtherSaves(fldTitle, theirs);
    Poll(form);
    ASSERT_EQ(title->text().toStdString(), c.Shown);
    if (c.F9)
      QTest::keyClick(title, Qt::Key_F9);
    else
      form.EditButtonClick();
    ASSERT_EQ(form.TabLog().State(), dsEdit);
    EXPECT_EQ(title->text().toStdString(), c.Shown);
    EXPECT_EQ(title->cursorPosition(), c.Cursor);
    EXPECT_NE(StatusLine(form).find(label + " still shows your value"), std::string::npos) << StatusLine(form);

    QTest::keyClicks(title, "XYZ");
    EXPECT_EQ(title->text().toStdString(), c.Typed);
    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(c.Yes ? mrYes : mrNo);
    EXPECT_EQ(form.SaveButtonClick(), !c.Yes);
    EXPECT_EQ(Questions(before).size(), 1u) << "the save replaces a value the user did not see";
    EXPECT_EQ(Stored(fldTitle), c.Yes ? theirs : c.Typed);
    EXPECT_EQ(title->text().toStdString(), c.Yes ? theirs : c.Typed);
  }
}

// The other reloads of the window keep the focused control as the poll
// does: another window's save of the same request, window message 9 and a
// new log-in (message 5) leave the title's text and cursor; the typing goes
// there, and the save asks about the value the user did not see.
TEST_F(ProbFormRefreshTest, EveryReloadOfTheWindowKeepsTheTextUnderTheCursor) {
  enum TReload { rlOtherWindow, rlMessage9, rlLogin };
  const struct {
    const char* Name;
    TReload Reload;
  } cases[] = {{"another window's save", rlOtherWindow}, {"window message 9", rlMessage9}, {"a new log-in", rlLogin}};
  TProbForm& form = OpenShown();
  TKestroDBEdit* title = form.TitleEdit();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (form.Editing()) form.DiscardChanges();
    Store(fldTitle, "Printer");
    form.Refresh1Click();
    title->setFocus();
    QApplication::processEvents();
    title->setCursorPosition(3);
    if (c.Reload == rlOtherWindow) {
      auto* second = new TProbForm(17, true);
      second->setAttribute(Qt::WA_DeleteOnClose);
      ASSERT_EQ(second->ShownID(), "17");
      second->EditButtonClick();
      second->TabLog().FieldByName(fldTitle).SetAsString("Theirs");
      ASSERT_TRUE(second->SaveButtonClick());
      second->close();
    } else {
      OtherSaves(fldTitle, "Theirs");
      TFormMessageEvent message(WM_USER, c.Reload == rlMessage9 ? vmRefreshRequest : vmLogin);
      QCoreApplication::sendEvent(&form, &message);
    }
    ASSERT_EQ(Stored(fldTitle), "Theirs");
    EXPECT_EQ(title->text().toStdString(), "Printer");
    EXPECT_EQ(title->cursorPosition(), 3);
    QTest::keyClicks(title, "XYZ");
    EXPECT_EQ(title->text().toStdString(), "PriXYZnter");
    const size_t before = Dialogs.Calls().size();
    Dialogs.SetMessageAnswer(mrNo);
    EXPECT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(Questions(before).size(), 1u);
    EXPECT_EQ(Stored(fldTitle), "PriXYZnter");
  }
}

}   // namespace
