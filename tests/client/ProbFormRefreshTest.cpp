// The work-request window while another session (its own connection) saves
// the request it shows: a keystroke always goes to the text the user sees,
// the poll never changes the control with the focus, and the save asks
// "Record Changed" (naming the other user, the field, its value and the
// user's) where the other user stored a field the user changed since he saw
// it. Yes shows the stored row; No stores exactly what the user typed.
#include "ProbFormFixture.h"

#include "client/ClientServices.h"
#include "client/ProbForm.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"
#include "data/FilterTable.h"
#include "data/Globals.h"

#include <QTest>
#include <QTextCursor>

#include <functional>

namespace {

class ProbFormRefreshTest : public ProbFormFixture {
 protected:
  std::unique_ptr<TOtherUser> Other;
  std::unique_ptr<TFilterTable> OtherLog;

  void SetUp() override {
    ProbFormFixture::SetUp();
    if (!ChangedIDs) ChangedIDs = new TChangedIDs;
    for (const char* priority : {"1-High", "2-Medium", "3-Low"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ") VALUES (?)",
                   {priority});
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
  TProbForm& OpenShown() {
    TProbForm& form = Open("17", true);
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    return form;
  }
  // NNOVAK saves request 17 from another session.
  void OtherSaves(const std::string& field, const std::string& value) {
    ASSERT_TRUE(OtherLog->Locate(fldID, {17}));
    OtherLog->Edit();
    OtherLog->FieldByName(field).SetAsString(value);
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
  std::string Stored(const std::string& field) {
    return Db()
        .QueryValue("SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) +
                        " = 17",
                    {})
        .AsString();
  }
  void Store(const std::string& field, const std::string& value) {
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(field) + " = ? WHERE " + QuoteIdent(fldID) +
                     " = 17",
                 {value.empty() ? TValue() : TValue(value)});
  }
  std::vector<std::string> Questions(size_t from) {
    std::vector<std::string> texts;
    const auto calls = Dialogs.Calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].Caption == "Record Changed") texts.push_back(calls[i].Text);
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
  form.DescriptionMemo()->setFocus();
  EXPECT_EQ(title->text().toStdString(), "Theirs");
}

}   // namespace
