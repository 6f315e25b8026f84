// The work-request window: new requests plain and related, with their
// defaults and captions and the relation stored at the save; the goto box;
// saving an edited title to its change record; cancelling; the rights; the
// mail switch without Simple MAPI; a pasted title with control characters
// or past the title's size.
#include "ProbFormFixture.h"

#include "client/EditUtils.h"
#include "client/MemoViewer.h"
#include "client/ProbForm.h"
#include "client/RequestFields.h"
#include "requests/RequestSave.h"
#include "client/TextMenu.h"
#include "client/ViewServices.h"
#include "controls/DBControls.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/TabControls.h"
#include "data/DemoData.h"
#include "data/Email.h"
#include "data/Rules.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/MailInfo.h"
#include "data/VeskNotify.h"
#include "data/VeskUtil.h"
#include "client/Startup.h"
#include "platform/RegistryIni.h"
#include "../data/DataTestFolder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

#include <cstdlib>

namespace {

class ProbFormTest : public ProbFormFixture {
 protected:
  void SetUp() override {
    ProbFormFixture::SetUp();
    LoginInfo.DefaultProject = "Website";
    AddRequest(17, "Printer");
    AddRequest(18, "Scanner");
  }
  std::string Stored(int64_t id, const std::string& field) {
    return Db()
        .QueryValue(
            "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?",
            {TValue(id)})
        .AsString();
  }
  int64_t Count(const std::string& table) {
    return Db().QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(table), {}).AsInteger();
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const auto& call : Dialogs.Calls()) boxes.push_back(call.Caption + ": " + call.Text);
    return boxes;
  }
};

TEST_F(ProbFormTest, OpenShowsTheIdAndKeepsItOnZero) {
  TProbForm& form = Open("17");
  EXPECT_EQ(form.ShownID(), "17");
  EXPECT_EQ(form.Caption(), "Work Request 17");
  EXPECT_EQ(form.windowTitle().toStdString(), "Work Request 17");
  EXPECT_EQ(form.TitleEdit()->text().toStdString(), "Printer");
  ASSERT_NE(form.PriorityEdit()->TableCache(), nullptr);   // the header's priority is a lookup combo
  EXPECT_EQ(form.Pages()->tabText(0).toStdString(), " Work Request ");
  EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - 0 ");

  OpenWorkRequest(nullptr, "18", false);
  EXPECT_EQ(&form, TProbForm::Instance());   // one window, moved
  EXPECT_EQ(form.ShownID(), "18");
  OpenWorkRequest(nullptr, "0", true);
  EXPECT_EQ(form.ShownID(), "18");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(WorkRequestWindowID(), "18");
  // An id that is no request leaves the window where it is.
  OpenWorkRequest(nullptr, "999", false);
  EXPECT_EQ(form.ShownID(), "18");
}

// The first window of a session reads the rules before it makes the field
// controls: a field whose rule names a lookup table is a lookup combo.
TEST_F(ProbFormTest, TheFirstWindowMakesItsCombosFromTheStoredRules) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLookupTab) + ") VALUES (?, ?, ?)",
               {UpperCase(tblLog), fldStatus, tblStatus});
  TProbForm& form = Open("17");
  ASSERT_NE(form.Fields(), nullptr);
  EXPECT_NE(form.Fields()->Combo(fldStatus), nullptr);
  EXPECT_EQ(form.Fields()->Combo(fldOwner), nullptr);   // no rule: a plain edit
}

// Rules the main window has read for its own table still label this
// window's fields.
TEST_F(ProbFormTest, RulesReadForTheMainWindowLabelTheForm) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLookupTab) + ") VALUES (?, ?, ?)",
               {UpperCase(tblLog), fldStatus, tblStatus});
  TFilterTable shared(&Db());
  shared.SetTableName(tblLog);
  shared.Open();
  Rules->GetRules(shared).BindToForm(shared, nullptr);
  TProbForm& form = Open("17");
  ASSERT_NE(form.Fields()->Combo(fldStatus), nullptr);
  auto* label =
      form.findChild<QLabel*>(QString::fromStdString(form.TabLog().FieldByName(fldStatus).FieldName()) + "Label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), "Status");
}

// The header's title box has its caption, which a rule's label renames.
TEST_F(ProbFormTest, TheTitleBoxIsLabelled) {
  Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLabel) + ") VALUES (?, ?, ?)",
               {UpperCase(tblLog), UpperCase(fldTitle), std::string("Headline")});
  TProbForm& form = Open("17");
  QLabel* label = form.TitleEdit()->DisplayLabel();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->buddy(), form.TitleEdit());
  EXPECT_EQ(label->text().toStdString(), "Headline");
  EXPECT_TRUE(form.findChild<QWidget*>("HeaderPanel")->isAncestorOf(label));
}

TEST_F(ProbFormTest, NewRequestGetsItsDefaultsOverTheRulesDefaults) {
  TProbForm& form = Open("-1");
  ASSERT_TRUE(form.Inserting());
  EXPECT_EQ(form.Caption(), "New Work Request");
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  ASSERT_FALSE(form.Inserting());
  // A rule default of the author does not survive; one of another field does.
  TRules& rules = Rules->GetRules(form.TabLog());
  rules.Data().Ensure(fldAuthor).Default = "SOMEONE";
  rules.Data().Ensure(fldOwner).Default = "BOB";
  OpenWorkRequest(nullptr, "-1", false);
  ASSERT_TRUE(form.Inserting());
  EXPECT_EQ(form.Caption(), "New Work Request");
  TFilterTable& log = form.TabLog();
  EXPECT_EQ(log.FieldByName(fldAuthor).AsString(), "ADMIN");
  EXPECT_EQ(log.FieldByName(fldProject).AsString(), "Website");
  EXPECT_EQ(log.FieldByName(fldApproved).AsInteger(), 0);
  EXPECT_FALSE(log.FieldByName(fldOpenDate).IsNull());
  EXPECT_EQ(log.FieldByName(fldOwner).AsString(), "BOB");

  // New while a new request is entered keeps the entry.
  log.FieldByName(fldTitle).SetAsString("Typed");
  form.NewRecord();
  EXPECT_EQ(log.FieldByName(fldTitle).AsString(), "Typed");

  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_FALSE(form.Inserting());
  EXPECT_EQ(form.ShownID(), "19");
  EXPECT_EQ(Stored(19, fldTitle), "Typed");
  EXPECT_EQ(Stored(19, fldAuthor), "ADMIN");
  EXPECT_EQ(form.Caption(), "Work Request 19");
}

TEST_F(ProbFormTest, NewPeerChildParentCaptionAndRelateAtTheSave) {
  struct TCase {
    int Kind;
    std::string Caption;
    int KindSeenFromNew;   // the new request's own row
  };
  const std::vector<TCase> cases = {
      {pkPeer, "Peer of 17 - Printer", rkPeer},
      {pkChild, "Child of 17 - Printer", rkParent},    // 17 is the new one's parent
      {pkParent, "Parent of 17 - Printer", rkChild},   // 17 is the new one's child
  };
  TProbForm& form = Open("17");
  int64_t newID = 18;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLogRel));
    ASSERT_TRUE(form.TabLog().FindKey({TValue(int64_t(17))}));
    form.NewRelated(c.Kind);
    ASSERT_TRUE(form.Inserting());
    EXPECT_EQ(form.Caption(), c.Caption);
    EXPECT_EQ(form.windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(form.PendingID(), "17");
    EXPECT_EQ(form.TabLog().FieldByName(fldAuthor).AsString(), "ADMIN");
    form.TabLog().FieldByName(fldTitle).SetAsString("Related " + c.Caption);
    ASSERT_TRUE(form.SaveButtonClick());
    ++newID;
    EXPECT_EQ(form.ShownID(), std::to_string(newID));
    EXPECT_EQ(form.PendingID(), "");
    EXPECT_EQ(Rows(), (std::set<TRow>{{newID, c.KindSeenFromNew, 17}, {17, MirrorKind(c.KindSeenFromNew), newID}}));
    EXPECT_EQ(form.Pages()->tabText(3).toStdString(), " Related - 1 ");
  }
}

TEST_F(ProbFormTest, CancellingANewChildForgetsThePendingRelation) {
  TProbForm& form = Open("17");
  form.NewRelated(pkChild);
  ASSERT_EQ(form.PendingID(), "17");
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(form.PendingID(), "");
  EXPECT_EQ(Count(tblLog), 2);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Confirm Cancel Changes: Cancel changes to this record?"}));
  // A later plain new request relates nothing.
  form.NewRecord();
  EXPECT_EQ(form.Caption(), "New Work Request");
  form.TabLog().FieldByName(fldTitle).SetAsString("Alone");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ProbFormTest, CancelKeepsNothingAndNoKeepsTheEdit) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, "Toner");
  ASSERT_EQ(form.TabLog().State(), dsEdit);   // typing started the edit

  // No to the question keeps the edit.
  Dialogs.SetMessageAnswer(mrNo);
  form.CancelButton1Click();
  EXPECT_EQ(form.TabLog().State(), dsEdit);
  EXPECT_EQ(title->text().toStdString(), "Toner");

  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(title->text().toStdString(), "Printer");
  EXPECT_EQ(Stored(17, fldTitle), "Printer");
  EXPECT_EQ(Count(tblLogChg), 0);

  // Not editing: a beep, no question.
  Dialogs.ClearCalls();
  form.CancelButton1Click();
  EXPECT_TRUE(Dialogs.Calls().empty());

  // Closing during an edit: Cancel keeps the window and the edit, No
  // discards the edit and hides the window.
  title->setFocus();
  QTest::keyClicks(title, " again");
  ASSERT_TRUE(form.Editing());
  Dialogs.SetMessageAnswer(mrCancel);
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.Editing());
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Editing());
  EXPECT_EQ(Stored(17, fldTitle), "Printer");
  EXPECT_EQ(Count(tblLogChg), 0);
  EXPECT_EQ(TProbForm::Instance(), &form);   // closing only hides it
}

TEST_F(ProbFormTest, SavedTitleReachesTheChangeRecord) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, "Toner jam");
  ASSERT_TRUE(form.Editing());
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(Stored(17, fldTitle), "Toner jam");
  EXPECT_EQ(Stored(17, fldUpdatedBy), "ADMIN");
  EXPECT_TRUE(form.Saver().LastSave().HistoryWritten);
  TTable changes(&Db());
  changes.SetTableName(tblLogChg);
  changes.Open();
  ASSERT_EQ(changes.RecordCount(), 1);
  changes.First();
  EXPECT_EQ(changes.FieldByName(fldID).AsInteger(), 17);
  EXPECT_NE(changes.FieldByName(fldChangeInfo).AsString().find("Toner jam"), std::string::npos)
      << changes.FieldByName(fldChangeInfo).AsString();
  EXPECT_TRUE(Dialogs.Calls().empty());
}

// The change poll's message: the shown request is read again only when it is
// among the changed ids and the window is browsing; the window always tells
// the poll it took the list.
TEST_F(ProbFormTest, ChangePollReloadsOnlyTheShownRequestWhileBrowsing) {
  if (!ChangedIDs) ChangedIDs = new TChangedIDs;
  TProbForm& form = Open("17", true);
  SettleEvents();
  auto theirs = [&](const std::string& title) {
    Db().ExecSQL(
        "UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldTitle) + " = ? WHERE " + QuoteIdent(fldID) + " = ?",
        {TValue(title), TValue(int64_t(17))});
  };
  theirs("Theirs");
  auto poll = [&](std::vector<std::string> ids) {
    LastChangeID = int(form.TabLog().LastChangeID()) + 1;
    ChangedIDs->IDs = std::move(ids);
    ChangedIDs->WorkHandled = false;
    TFormMessageEvent message(WM_USER, 6);
    QCoreApplication::sendEvent(&form, &message);
    EXPECT_TRUE(ChangedIDs->WorkHandled);
  };
  // The title is not the focused control: a poll reloads it (the focused
  // one keeps its text until it loses the focus).
  form.DescriptionMemo()->setFocus();
  poll({"18"});
  EXPECT_EQ(form.TitleEdit()->text().toStdString(), "Printer") << "another request's change";
  poll({"18", "17"});
  EXPECT_EQ(form.TitleEdit()->text().toStdString(), "Theirs");
  EXPECT_EQ(form.TabLog().LastChangeID(), LastChangeID);

  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->end(false);
  QTest::keyClicks(title, " mine");
  ASSERT_TRUE(form.Editing());
  theirs("Theirs again");
  poll({"17"});
  EXPECT_EQ(title->text().toStdString(), "Theirs mine") << "an edit is never reloaded";
  form.DiscardChanges();
  poll({"17"});
  EXPECT_EQ(title->text().toStdString(), "Theirs") << "the focused control keeps its text";
  form.DescriptionMemo()->setFocus();
  EXPECT_EQ(title->text().toStdString(), "Theirs again") << "and shows the stored value when it loses the focus";
}

TEST_F(ProbFormTest, GotoBoxMovesOnlyToAnId) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  QLineEdit* box = form.GotoID();
  struct TCase {
    std::string Typed;
    std::string Shown;   // the request shown afterwards
    std::string Box;     // the message, empty for none
  };
  const std::vector<TCase> cases = {
      {"abc", "17", "Not Found: abc is not a valid ID"},
      {"12x", "17", "Not Found: 12x is not a valid ID"},
      {"99", "17", "Not Found: 99 not found."},
      {" 18 ", "18", ""},
      {"", "18", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("'" + c.Typed + "'");
    Dialogs.ClearCalls();
    box->setFocus();
    box->setText(QString::fromStdString(c.Typed));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(form.ShownID(), c.Shown);
    EXPECT_EQ(box->text().toStdString(), "");   // cleared in every case
    EXPECT_EQ(Boxes(), c.Box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Box});
    EXPECT_EQ(form.TabLog().State(), dsBrowse);
  }
  EXPECT_EQ(Count(tblLogChg), 0);   // nothing changed
}

// The pages sit on the owner-drawn page control (its tab colours). The
// Resolution page's caption carries the rules' required mark ("*", maroon)
// only while the request is edited: viewing a request without a resolution
// shows no mark, and the mark goes with the edit.
TEST_F(ProbFormTest, PagesUseThePageControlAndTheResolutionIsMarkedOnlyWhileEdited) {
  TProbForm& form = Open("17");
  auto* pages = qobject_cast<TExtPageControl*>(form.findChild<QTabWidget*>("TabbedMemos"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->count(), 5);
  EXPECT_EQ(pages->ExtTabBar()->TabInactiveColor(), QColor(160, 160, 164));
  const QColor maroon(0x80, 0, 0);
  auto marked = [&] {
    const bool star = pages->tabText(2).startsWith('*');
    const bool tagged = pages->PageTag(2) != 0;
    const bool coloured = pages->ExtTabBar()->TabTextColor(2) == maroon;
    EXPECT_EQ(star, tagged);
    EXPECT_EQ(coloured, tagged);
    return tagged;
  };
  EXPECT_FALSE(marked());

  Rules->GetRules(form.TabLog()).Data().Ensure(fldResolution).Required = rqAlways;
  form.RefreshDisplay();
  EXPECT_FALSE(marked()) << "viewing shows no required marks";

  form.TabLog().Edit();
  EXPECT_TRUE(marked());
  EXPECT_NE(pages->ExtTabBar()->TabTextColor(0), maroon);
  form.RefreshDisplay();   // the caption keeps the mark
  EXPECT_TRUE(marked());

  form.TabLog().Cancel();
  EXPECT_FALSE(marked()) << "the marks go with the edit";
  form.RefreshDisplay();
  EXPECT_FALSE(marked());
}

TEST_F(ProbFormTest, MovingAwayFromARefusedEditKeepsTheEdit) {
  TProbForm& form = Open("17");
  Rules->GetRules(form.TabLog()).Data().Ensure(fldTitle).Required = rqAlways;
  form.TabLog().Edit();
  form.TabLog().FieldByName(fldTitle).Clear();
  OpenWorkRequest(nullptr, "18", false);   // the save before the move is refused
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Required Field");
  EXPECT_EQ(form.TabLog().State(), dsEdit);
  EXPECT_EQ(form.TabLog().FieldByName(fldID).AsInteger(), 17);
  EXPECT_EQ(Stored(17, fldTitle), "Printer");
}

// Two required fields left empty: the first named is the one that comes
// first on the form, not the first rule.
TEST_F(ProbFormTest, RequiredFieldsAreNamedInTheFormsOrder) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  TTableRules& rules = Rules->GetRules(form.TabLog()).Data();
  rules.Ensure(fldOwner).Required = rqAlways;   // the rule before the title's
  rules.Ensure(fldTitle).Required = rqAlways;
  form.TabLog().Edit();
  form.TabLog().FieldByName(fldTitle).Clear();
  form.TabLog().FieldByName(fldOwner).Clear();
  Dialogs.ClearCalls();
  EXPECT_FALSE(form.SaveButtonClick());
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_EQ(Dialogs.Calls()[0].Caption, "Required Field");
  EXPECT_NE(Dialogs.Calls()[0].Text.find("Title"), std::string::npos) << Dialogs.Calls()[0].Text;
  EXPECT_EQ(form.focusWidget(), form.TitleEdit());

  form.TabLog().FieldByName(fldTitle).SetAsString("Printer 2");   // a change: a save with none posts nothing
  Dialogs.ClearCalls();
  EXPECT_FALSE(form.SaveButtonClick());
  ASSERT_EQ(Dialogs.Calls().size(), 1u);
  EXPECT_NE(Dialogs.Calls()[0].Text.find("Owner"), std::string::npos) << Dialogs.Calls()[0].Text;
  form.DiscardChanges();
}

// A title holds one line: text pasted with control characters is refused
// at the save (F2) in the field's label, once, and the Title keeps it with
// the focus for the user to put right; nothing is stored and no change
// record written. Put right, it saves.
TEST_F(ProbFormTest, APastedControlCharacterIsRefusedOnceAndTheTitleKeepsItForCorrection) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  TKestroDBEdit* title = form.TitleEdit();
  const QString pasted[] = {QString::fromUtf8("BIN\x01\x02X"),    QString::fromUtf8("Esc \x1b[31mred"),
                            QString::fromUtf8("Del\x7f"),         QString::fromUtf8("Nul") + QChar(0) + "byte",
                            QString::fromUtf8("Tab\there"),       QString::fromUtf8("Two\r\nlines"),
                            QString::fromUtf8("Next\xc2\x85line")};
  for (const QString& text : pasted) {
    SCOPED_TRACE(testing::PrintToString(text.toStdString()));
    title->setFocus();
    title->selectAll();
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
    const QString shown = title->text();
    ASSERT_TRUE(HasControlCharacter(shown.toStdString())) << "the edit holds what was pasted";
    Dialogs.ClearCalls();
    QTest::keyClick(title, Qt::Key_F2);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Invalid Value: 'Title' may not hold line breaks, tabs or other "
                                                "control characters."});
    EXPECT_EQ(form.TabLog().State(), dsEdit);
    EXPECT_EQ(title->text(), shown);
    EXPECT_EQ(QApplication::focusWidget(), title);
    EXPECT_EQ(Stored(17, fldTitle), "Printer");
  }
  EXPECT_EQ(Count(tblLogChg), 0);
  title->selectAll();
  QTest::keyClicks(title, "Printer jams");
  Dialogs.ClearCalls();
  QTest::keyClick(title, Qt::Key_F2);
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(Stored(17, fldTitle), "Printer jams");
}

// A paste longer than the title's 60 characters is cut to them and the user
// is told what the field holds, the window's Paste command too; typing past
// them is told once while the field is entered. What is kept is saved.
TEST_F(ProbFormTest, ATextPastTheTitlesSizeIsCutAndTheUserIsToldWhatItHolds) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_EQ(form.TabLog().FieldByName(fldTitle).Size(), 60);
  const std::vector<std::string> told = {"Value Too Long: Title holds 60 characters: the text past them was left out."};
  TKestroDBEdit* title = form.TitleEdit();
  QString long84;
  for (int i = 0; i < 84; ++i) long84 += QChar('a' + i % 26);
  title->setFocus();
  title->selectAll();
  QGuiApplication::clipboard()->setText(long84);
  Dialogs.ClearCalls();
  QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(title->text(), long84.left(60));
  EXPECT_EQ(Boxes(), told);

  Dialogs.ClearCalls();
  title->end(false);
  RunEditCommand(title, QKeySequence::Paste);   // the Edit menu's and the text menu's Paste
  EXPECT_EQ(title->text(), long84.left(60));
  EXPECT_EQ(Boxes(), told);

  form.PriorityEdit()->setFocus();
  title->setFocus();
  title->end(false);
  Dialogs.ClearCalls();
  QTest::keyClicks(title, "xyz");
  EXPECT_EQ(title->text(), long84.left(60));
  EXPECT_EQ(Boxes(), told) << "once for the keys of one stay";

  Dialogs.ClearCalls();
  QTest::keyClick(title, Qt::Key_F2);
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  EXPECT_EQ(Stored(17, fldTitle), long84.left(60).toStdString());
}

// Ctrl+S, the desktop's Save key, saves as F2 does.
TEST_F(ProbFormTest, CtrlSSavesLikeF2) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  TKestroDBEdit* title = form.TitleEdit();
  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, "Toner");
  ASSERT_TRUE(form.Editing());
  QTest::keyClick(title, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(form.TabLog().State(), dsBrowse);
  EXPECT_EQ(Stored(17, fldTitle), "Toner");
}

// A guest's F9 and typing change nothing and the status bar says why; a
// user's F9 starts the edit without that text.
TEST_F(ProbFormTest, AGuestsEditKeysTellTheRequestIsReadOnly) {
  const std::string readOnly = "Read-only: you may view this Work Request but not change it.";
  for (const char* group : {"Guest", "User"}) {
    SCOPED_TRACE(group);
    Host.Perm.SetGroup(group);
    FreeProbForm();
    TProbForm& form = Open("17", true);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const bool guest = std::string(group) == "Guest";
    TKestroDBEdit* title = form.TitleEdit();
    title->setFocus();
    QTest::keyClicks(title, "x");
    if (guest) {
      ASSERT_FALSE(form.StatusTexts().empty());
      EXPECT_EQ(form.StatusTexts().back(), readOnly);
      EXPECT_EQ(title->text().toStdString(), "Printer");
      const size_t told = form.StatusTexts().size();
      QTest::keyClick(title, Qt::Key_F9);
      ASSERT_EQ(form.StatusTexts().size(), told + 1);
      EXPECT_EQ(form.StatusTexts().back(), readOnly);
      EXPECT_EQ(form.TabLog().State(), dsBrowse);
    } else {
      EXPECT_TRUE(form.Editing());
      form.DiscardChanges();
      QTest::keyClick(title, Qt::Key_F9);
      EXPECT_TRUE(form.Editing());
      form.DiscardChanges();
      for (const std::string& text : form.StatusTexts()) EXPECT_NE(text, readOnly);
    }
  }
}

TEST_F(ProbFormTest, MemoViewerOnePerMemoAndNoneForNotesOfANewRequest) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  QTest::mouseDClick(form.DescriptionMemo()->viewport(), Qt::LeftButton);
  TViewMemoForm* viewer = form.MemoViewer(0);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  form.viewMemoShow(0);
  EXPECT_EQ(form.MemoViewer(0), viewer);   // the same viewer again
  form.NewRecord();
  form.viewMemoShow(1);
  EXPECT_EQ(form.MemoViewer(1), nullptr);
  Dialogs.SetMessageAnswer(mrYes);
  form.CancelButton1Click();
  form.close();
  SettleEvents();
  EXPECT_EQ(form.MemoViewer(0), nullptr);   // freed with the close
}

TEST_F(ProbFormTest, WithoutEditRightsTheRequestIsReadOnly) {
  Host.Perm.SetGroup("Guest");
  TProbForm& form = Open("17");
  EXPECT_TRUE(form.TabLog().ReadOnly());
  EXPECT_TRUE(form.TabComments().ReadOnly());
  for (const char* name : {"New1", "NewButton", "NewPeer1", "Edit2", "Save1", "Delete1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(form.Item(name)->isEnabled());
  }
  Host.Perm.SetGroup("User");
  form.ApplyRights();
  EXPECT_FALSE(form.TabLog().ReadOnly());
  EXPECT_TRUE(form.Item("New1")->isEnabled());
  EXPECT_FALSE(form.Item("Delete1")->isEnabled());   // bit 4 only
  EXPECT_EQ(form.ShownID(), "17");
}

TEST_F(ProbFormTest, LogInAsAGuestMakesTheRequestReadOnly) {
  TProbForm& form = Open("18");
  ASSERT_FALSE(form.TabLog().ReadOnly());
  Host.LoginScript = [this] {
    LoginInfo.UserName = "GUEST";
    Host.Perm.SetGroup("Guest");
    return 1;
  };
  form.Item("Login1")->trigger();
  ASSERT_TRUE(Host.Called("RunLogin"));
  EXPECT_TRUE(form.TabLog().ReadOnly());
  EXPECT_FALSE(form.Item("New1")->isEnabled());
  EXPECT_FALSE(form.Item("Edit2")->isEnabled());
  EXPECT_EQ(form.ShownID(), "18");   // the same request, read again
  EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(ProbFormTest, ClosedWindowKeepsZoomBoldFontAndLastRequest) {
  TDataTestFolder folder;
  AppInfo.Registry = new TRegistryIni(folder.File("user.ini"));
  {
    TProbForm& form = Open("17");
    EXPECT_EQ(form.ZoomPercent, 100);
    EXPECT_FALSE(form.Item("BoldFont1")->isChecked());   // none stored: not bold
    form.ZoomClick(form.Item("Zoom125"));
    form.BoldFont1Click();
    EXPECT_EQ(form.ZoomPercent, 125);
    EXPECT_TRUE(form.TitleEdit()->font().bold());
    FreeProbForm();
  }
  EXPECT_EQ(AppInfo.Registry->ReadInteger("DetailView", "ZoomScale", 0), 125);
  EXPECT_TRUE(AppInfo.Registry->ReadBool("DetailView", "BoldFont", false));
  EXPECT_EQ(AppInfo.Registry->ReadString("DetailView", "LastProb", ""), "17");
  TProbForm& again = Open("18");
  EXPECT_EQ(again.ZoomPercent, 125);
  EXPECT_TRUE(again.Item("BoldFont1")->isChecked());
  EXPECT_TRUE(again.TitleEdit()->font().bold());
  FreeProbForm();
  delete AppInfo.Registry;
  AppInfo.Registry = nullptr;
}

TEST_F(ProbFormTest, StatusImagesOfAPlainRequest) {
  TProbForm& form = Open("17");
  EXPECT_EQ(form.FlagHint(), "Not Flagged|");
  EXPECT_EQ(form.OverdueHint(), "Not Overdue|");
  EXPECT_EQ(form.DiscussHint(), "Not Discussed|");
}

TEST(ProbFormMail, OnlyTheMapiKindNeedsMapi) {
  struct TCase {
    bool Enabled;
    int Type;
    bool Mapi;
    bool On;
  };
  const std::vector<TCase> cases = {
      {true, mtSMTP, false, true}, {true, mtSMTP, true, true},   {true, mtMAPI, false, false},
      {true, mtMAPI, true, true},  {false, mtSMTP, true, false}, {false, mtMAPI, true, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MailSwitch(c.Enabled, c.Type, c.Mapi), c.On) << c.Enabled << " " << c.Type << " " << c.Mapi;
}

TEST_F(ProbFormTest, SmtpMailStaysOnWithoutMapi) {
  ASSERT_FALSE(MAPIavail());
  const int kept = MailInfo->MailType();
  const bool enabled = MailEnabled;
  MailEnabled = true;
  MailInfo->SetMailType(mtSMTP);
  TProbForm& form = Open("17");
  EXPECT_TRUE(MailOn);
  EXPECT_TRUE(form.Item("MailButton")->isEnabled());
  FreeProbForm();
  MailInfo->SetMailType(mtMAPI);
  TProbForm& again = Open("17");
  EXPECT_FALSE(MailOn);
  EXPECT_FALSE(again.Item("MailButton")->isEnabled());
  MailInfo->SetMailType(kept);
  MailEnabled = enabled;
}

TEST_F(ProbFormTest, TargetTextThatReadsAsADateAlsoSetsTheTargetDate) {
  TProbForm& form = Open("17");
  form.EditButtonClick();
  TField& target = form.TabLog().FieldByName(fldTarget);
  TField& targetDate = form.TabLog().FieldByName(fldTargetDate);
  TDateTime march = 0;
  ASSERT_TRUE(TryTextToDate("3/15/2027", march));
  struct TCase {
    std::string Typed;
    std::string Target;   // stored in _Target
    TDateTime Date;       // _Target_Date, 0 for empty
  };
  const std::vector<TCase> cases = {
      {"3/15/2027", DateToText(march), march},
      {"next week", "next week", 0},
      {"3/15/2027", DateToText(march), march},
      {"", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("'" + c.Typed + "'");
    if (c.Typed.empty())
      target.Clear();
    else
      target.SetAsString(c.Typed);
    EXPECT_EQ(target.IsNull() ? std::string() : target.AsString(), c.Target);
    EXPECT_EQ(targetDate.IsNull() ? 0.0 : targetDate.AsDateTime(), c.Date);
  }
  target.SetAsString("3/15/2027");
  ASSERT_TRUE(form.SaveButtonClick());
  EXPECT_EQ(Stored(17, fldTarget), DateToText(march));
  EXPECT_FALSE(Stored(17, fldTargetDate).empty());
}

// The change memo records a dated target as the date's day number, both as
// the new text and as the old one: a later save that leaves the target alone
// writes no target line.
TEST_F(ProbFormTest, ADatedTargetIsRecordedAsItsDayNumber) {
  TDateTime march = 0;
  ASSERT_TRUE(TryTextToDate("3/15/2027", march));
  const std::string day = std::to_string(int64_t(march));
  auto lastMemo = [&] {
    return Db().QueryValue("SELECT " + QuoteIdent(fldChangeInfo) + " FROM " + QuoteIdent(tblLogChg) +
                                          " ORDER BY " + QuoteIdent(fldChangeID) + " DESC LIMIT 1",
                           {})
        .AsString();
  };
  auto has = [](const std::string& memoText, const std::string& key) {
    TIniMemo memo;
    memo.LoadFromText(memoText);
    std::string value;
    return memo.ReadValue("Log.Edits", key, value, std::string());
  };
  auto read = [](const std::string& memoText, const std::string& key) {
    TIniMemo memo;
    memo.LoadFromText(memoText);
    return memo.ReadString("Log.Edits", key, "");
  };
  TProbForm& form = Open("17");
  form.EditButtonClick();
  form.TabLog().FieldByName(fldTarget).SetAsString("3/15/2027");
  ASSERT_TRUE(form.SaveButtonClick());
  const std::string first = lastMemo();
  EXPECT_EQ(read(first, fldTarget + ".2"), day) << first;
  EXPECT_FALSE(has(first, fldTarget + ".1")) << first;

  form.EditButtonClick();
  form.TabLog().FieldByName(fldTitle).SetAsString("Printer, later");
  ASSERT_TRUE(form.SaveButtonClick());
  const std::string second = lastMemo();
  EXPECT_EQ(read(second, fldTitle + ".2"), "Printer, later") << second;
  EXPECT_FALSE(has(second, fldTarget + ".1")) << second;
  EXPECT_FALSE(has(second, fldTarget + ".2")) << second;
}

// A "Status changed" notification rule: the window's saves compare with the
// request as it was before the edit, so a save that leaves the status alone
// matches nothing, one that changes it matches, and a new request with a
// status counts as changed.
TEST_F(ProbFormTest, AChangedRuleMatchesOnlyASaveThatChangesTheField) {
  TIniMemo settings;
  settings.LoadFromText("");
  TIniMemo* kept = SystemSettings;
  SystemSettings = &settings;
  struct TRestore {
    TIniMemo* Kept;
    ~TRestore() { SystemSettings = Kept; }
  } restore{kept};
  TVeskNotify& rule = Host.Notifications.AddItem();
  rule.SetSubject("Status changed");
  rule.SetMailTo("ann@example.org");
  rule.Conditions().AddValue(fldStatus, "").SetChanged(2);
  Host.Notifications.SetEnabled(true);
  Host.Notifications.SaveToIni(settings);
  Host.Notifications.TouchUpdated(settings);
  std::vector<std::string> mailed;
  Host.Notify.SendMail = [&](TVeskNotify& matched) { mailed.push_back(matched.Subject()); };

  TProbForm& form = Open("17");
  struct TCase {
    const char* Field;
    const char* Value;
    int Matched;
  };
  for (const TCase& c : {TCase{"title", "Printer jams", 0}, TCase{"status", "Waiting", 1},
                         TCase{"title", "Printer jams again", 0}, TCase{"status", "Waiting", 0}}) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Value);
    mailed.clear();
    form.EditButtonClick();
    form.TabLog().FieldByName(std::string(c.Field) == "title" ? fldTitle : fldStatus).SetAsString(c.Value);
    ASSERT_TRUE(form.SaveButtonClick());
    EXPECT_EQ(form.Saver().LastSave().NotifyMatched, c.Matched) << form.Saver().LastSave().Problems.Text();
    EXPECT_EQ(mailed.size(), size_t(c.Matched));
  }
  Host.Notify.SendMail = nullptr;
}

// ---- the field controls' parts, the menus and the detail reports -------------------

// Records the detail reports the window asks for.
class TDetailViews : public TViewServices {
 public:
  TDetailViews() { InstallViewServices(this); }
  ~TDetailViews() override { InstallViewServices(nullptr); }
  std::vector<std::string> Calls;   // "table|record|mode|title"
  void RunDetailView(TDataSet&, const std::string& tableName, const std::string& record, int mode,
                     const std::string& title) override {
    Calls.push_back(tableName + "|" + record + "|" + std::to_string(mode) + "|" + title);
  }
};

class ProbFormPartsTest : public ProbFormTest {
 protected:
  void SetUp() override {
    ProbFormTest::SetUp();
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ") VALUES ('Open')", {});
    Db().ExecSQL("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldFirstName) + " = 'Ada', " +
                     QuoteIdent(fldLastName) + " = 'Lovelace' WHERE " + QuoteIdent(fldLoginID) + " = 'ADMIN'",
                 {});
    Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldOwner) + " = 'ADMIN'", {});
    // The status field's rule names its lookup table.
    TRules& rules = Rules->GetRules(*Host.Log);
    rules.LoadRuleInfo(*Host.Log);
    rules.SetLoaded(true);
    rules.Data().Ensure(fldStatus).LookupTab = tblStatus;
    LayoutColumns.SetText(DefaultLayoutColumns);
  }
};

TEST_F(ProbFormPartsTest, EveryFieldControlGetsTheTextMenuTheMarkerAndTheInfoButton) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  ASSERT_NE(form.Fields(), nullptr);
  ASSERT_FALSE(form.Fields()->Controls().empty());
  int combos = 0;
  for (const auto& [name, control] : form.Fields()->Controls()) {
    SCOPED_TRACE(name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->contextMenuPolicy(), Qt::CustomContextMenu);
    if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control.data())) {
      EXPECT_EQ(combo->CursorImage(), form.CursorImage());
      if (combo->TableCache()) {
        EXPECT_EQ(combo->InfoButton(), form.InfoButton());
        ++combos;
      }
    } else if (auto* edit = qobject_cast<TKestroDBEdit*>(control.data())) {
      EXPECT_EQ(edit->CursorImage(), form.CursorImage());
    }
  }
  EXPECT_GE(combos, 1);
  for (QWidget* fixed : {static_cast<QWidget*>(form.TitleEdit()), static_cast<QWidget*>(form.PriorityEdit()),
                         static_cast<QWidget*>(form.DescriptionMemo()), static_cast<QWidget*>(form.NotesMemo()),
                         static_cast<QWidget*>(form.ResolutionMemo())})
    EXPECT_EQ(fixed->contextMenuPolicy(), Qt::CustomContextMenu) << fixed->objectName().toStdString();

  // The people fields carry the person's name in their hint.
  QWidget* owner = form.Fields()->Control(fldOwner);
  ASSERT_NE(owner, nullptr);
  EXPECT_NE(owner->toolTip().toStdString().find("Ada Lovelace"), std::string::npos) << owner->toolTip().toStdString();
  // The pages sit right below the form panel.
  EXPECT_GE(form.Pages()->mapTo(&form, QPoint(0, 0)).y(),
            form.FormPanel()->mapTo(&form, QPoint(0, form.FormPanel()->height())).y());
}

TEST_F(ProbFormPartsTest, TextMenuAndAdminItemsFollowTheActiveField) {
  TProbForm& form = Open("17", true);
  SettleEvents();
  TKestroDBComboEdit* status = form.Fields()->Combo(fldStatus);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(status->TableCache(), nullptr);
  MyPopUpTextMenu* menu = form.TextMenu();
  const std::string label = status->TableCache()->GetLabel();

  // On the lookup combo: the table, rules and table-properties items.
  ASSERT_TRUE(menu->PrepareFor(status));
  EXPECT_TRUE(menu->FieldMenuItem()->isVisible());
  EXPECT_TRUE(menu->RulesMenuItem()->isVisible());
  EXPECT_TRUE(form.TextPropertiesItem()->isVisible());
  EXPECT_TRUE(form.TextPropertiesItem()->isEnabled());
  EXPECT_EQ(form.TextPropertiesItem()->text().toStdString(), label + " &Table Properties...");
  menu->FieldMenuItem()->trigger();
  ASSERT_FALSE(Host.Calls.empty());
  EXPECT_EQ(Host.Calls.back().Operation, "OpenLookupWindow");
  EXPECT_EQ(Host.Calls.back().Text, status->TableCache()->Name() + "=Open");
  // On the title: no table items.
  ASSERT_TRUE(menu->PrepareFor(form.TitleEdit()));
  EXPECT_FALSE(menu->FieldMenuItem()->isVisible());
  EXPECT_FALSE(form.TextPropertiesItem()->isVisible());

  // The Admin menu: the three items right after Rules, the properties item
  // captioned for the active lookup field; only with the rights bit 4 enabled.
  QMenu* admin = nullptr;
  for (QMenu* each : form.findChildren<QMenu*>())
    if (each->objectName() == "Admin1") admin = each;
  ASSERT_NE(admin, nullptr);
  const QList<QAction*> items = admin->actions();
  const int rules = items.indexOf(form.Item("Rules1"));
  ASSERT_GE(rules, 0);
  ASSERT_LT(rules + 3, items.size());
  EXPECT_EQ(items[rules + 1], form.Item("CustomizeWorkRequest1"));
  EXPECT_EQ(items[rules + 2], form.Item("ChangeAttachementPaths1"));
  EXPECT_EQ(items[rules + 3], form.Item("TableProperties1"));
  status->setFocus();
  SettleEvents();
  form.UpdateTablePropertiesItems();
  EXPECT_TRUE(form.Item("TableProperties1")->isVisible());
  EXPECT_EQ(form.Item("TableProperties1")->text().toStdString(), label + " Table Properties...");
  Host.Perm.SetGroup("User");
  form.UpdateTablePropertiesItems();
  EXPECT_FALSE(form.Item("TableProperties1")->isEnabled());
  form.TitleEdit()->setFocus();
  SettleEvents();
  form.UpdateTablePropertiesItems();
  EXPECT_FALSE(form.Item("TableProperties1")->isVisible());
}

TEST_F(ProbFormPartsTest, InfoButtonShowsAKnownValueOnly) {
  TDetailViews views;
  TProbForm& form = Open("17", true);
  SettleEvents();
  TKestroDBComboEdit* status = form.Fields()->Combo(fldStatus);
  ASSERT_NE(status, nullptr);
  status->setFocus();
  SettleEvents();
  ASSERT_TRUE(form.InfoClick());
  ASSERT_EQ(views.Calls.size(), 1u);
  EXPECT_EQ(views.Calls[0], status->TableCache()->Name() + "|Open|0|" + status->TableCache()->GetLabel() + ": Open");
  status->setText("Nowhere");
  EXPECT_FALSE(form.InfoClick());
  EXPECT_EQ(views.Calls.size(), 1u);
  // The title is no lookup field: the last lookup combo counts then.
  form.TitleEdit()->setFocus();
  status->setText("open");
  SettleEvents();
  EXPECT_TRUE(form.InfoClick());
  ASSERT_EQ(views.Calls.size(), 2u);
  EXPECT_NE(views.Calls[1].find("|Open|0|"), std::string::npos) << views.Calls[1];   // the stored spelling
}

// A new request starts at its title wherever the focus was left in the
// window (a lookup field of the form, here), whether New comes from another
// window or from this one: the first letters typed are the title's.
TEST_F(ProbFormPartsTest, ANewRequestStartsAtItsTitleWhereverTheFocusWasLeft) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  SettleEvents();
  TKestroDBComboEdit* status = form.Fields()->Combo(fldStatus);
  ASSERT_NE(status, nullptr);
  for (const bool fromAnotherWindow : {true, false}) {
    SCOPED_TRACE(fromAnotherWindow ? "New from another window" : "New in the window");
    status->setFocus();
    SettleEvents();
    ASSERT_EQ(QApplication::focusWidget(), status);
    QWidget other;
    if (fromAnotherWindow) {
      other.show();
      other.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
      OpenWorkRequest(nullptr, "-1", true);
    } else {
      form.NewRecord();
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    SettleEvents();
    ASSERT_TRUE(form.Inserting());
    EXPECT_EQ(QApplication::focusWidget(), form.TitleEdit());
    const QString statusText = status->text();   // the new request's own
    QTest::keyClicks(QApplication::focusWidget(), "Pump");
    EXPECT_EQ(form.TitleEdit()->text(), "Pump");
    EXPECT_EQ(status->text(), statusText);
    form.DiscardChanges();
    SettleEvents();
  }
}

// New from the main window moves the focus to the new request's title while
// the window is in the background: the red focus marker leaves the field
// the focus was in, and comes back when that field is entered again.
TEST_F(ProbFormPartsTest, NewFromAnotherWindowTakesTheFocusMarkerOffTheFieldLeft) {
  TProbForm& form = Open("17", true);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  TKestroDBComboEdit* status = form.Fields()->Combo(fldStatus);
  ASSERT_NE(status, nullptr);
  QWidget* marker = form.CursorImage();
  const auto besideStatus = [&] {
    return marker->isVisible() && marker->parentWidget() == status->parentWidget() &&
           marker->x() + marker->width() + 2 == status->x();
  };
  status->setFocus();
  SettleEvents();
  ASSERT_TRUE(besideStatus());

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  OpenWorkRequest(nullptr, "-1", true);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  SettleEvents();
  ASSERT_TRUE(form.Inserting());
  EXPECT_EQ(QApplication::focusWidget(), form.TitleEdit());
  EXPECT_FALSE(besideStatus());

  status->setFocus();
  SettleEvents();
  EXPECT_TRUE(besideStatus());
  form.DiscardChanges();
  SettleEvents();
}

TEST_F(ProbFormTest, MenuItemsCarryTheirShortcutsAndTheReportModes) {
  TDetailViews views;
  TProbForm& form = Open("17");
  struct TShortcut {
    const char* Item;
    QKeySequence Keys;
  };
  const std::vector<TShortcut> shortcuts = {
      {"New1", QKeySequence(Qt::Key_Insert)},
      {"NewPeer1", QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
      {"NewChild1", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Insert)},
      {"DuplicatePeer1", QKeySequence(Qt::CTRL | Qt::Key_Insert)},
      {"DuplicateChild1", QKeySequence(Qt::ALT | Qt::Key_Insert)},
      {"ViewDetail1", QKeySequence(Qt::CTRL | Qt::Key_D)},
      {"Edit2", QKeySequence(Qt::Key_F9)},
      {"Save1", QKeySequence(Qt::Key_F2)},
      {"Cancel1", QKeySequence(Qt::Key_Escape)},
      {"Print1", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"Undo1", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"Find1", QKeySequence(Qt::CTRL | Qt::Key_F)},
      {"FindNext1", QKeySequence(Qt::Key_F3)},
      {"Replace1", QKeySequence(Qt::CTRL | Qt::Key_H)},
      {"Refresh1", QKeySequence(Qt::Key_F5)},
      {"Goto1", QKeySequence(Qt::CTRL | Qt::Key_G)},
      {"Previous1", QKeySequence(Qt::Key_PageUp)},
      {"Next1", QKeySequence(Qt::Key_PageDown)},
  };
  for (const TShortcut& s : shortcuts) {
    SCOPED_TRACE(s.Item);
    ASSERT_NE(form.Item(s.Item), nullptr);
    EXPECT_EQ(form.Item(s.Item)->shortcut(), s.Keys);
  }
  // Hidden but present.
  for (const char* hidden : {"NewParent1", "DuplicateParent1", "FindNext1", "FindPrior1", "LargeButtons1"})
    EXPECT_FALSE(form.Item(hidden)->isVisible()) << hidden;
  EXPECT_EQ(form.Item("Flags1")->statusTip().toStdString(), "Add or edit a note for specific \"Flagged\" people");
  // Send To names what its items reach here: no Notepad.
  QMenu* sendTo = form.findChild<QMenu*>("SendTo1");
  ASSERT_NE(sendTo, nullptr);
  EXPECT_EQ(sendTo->menuAction()->statusTip().toStdString(),
            "Sends text to a file, the associated application, the Clipboard, or to mail recipient(s)");

  // The report commands hand the request shown with their mode.
  struct TReport {
    const char* Item;
    int Mode;
  };
  for (const TReport& r : std::vector<TReport>{
           {"ViewDetail1", 0}, {"Print1", 1}, {"ToFile1", 4}, {"ToApplication1", 5}, {"ToClipboard1", 6}}) {
    views.Calls.clear();
    form.Item(r.Item)->trigger();
    EXPECT_EQ(views.Calls,
              (std::vector<std::string>{std::string(tblLog) + "|17|" + std::to_string(r.Mode) + "|17  Printer"}))
        << r.Item;
  }
  EXPECT_FALSE(form.Item("PrintButton")->isChecked());   // released after the report
  // Nothing to report while a new request is entered.
  form.NewRecord();
  views.Calls.clear();
  form.RunDetail(0);
  EXPECT_TRUE(views.Calls.empty());
  EXPECT_FALSE(form.Item("ViewDetail1")->isEnabled());
}

// The window on a request of the demo data, saved as a picture when
// KESTRO_SCREENSHOT_DIR names a folder.
TEST_F(ProbFormTest, ScreenshotOnADemoRequest) {
  Db().ExecSQL("DELETE FROM " + QuoteIdent(tblLog));
  const TDemoDataCounts counts = FillDemoData(Db(), 200);
  ASSERT_GT(counts.Notes, 0) << counts.Relations;
  // A request with notes and relations.
  const std::string id =
      Db().QueryValue("SELECT MIN(c." + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLogCmt) + " c JOIN " +
                          QuoteIdent(tblLogRel) + " r ON r." + QuoteIdent(fldID) + " = c." + QuoteIdent(fldID),
                      {})
          .AsString();
  ASSERT_FALSE(id.empty());
  TProbForm& form = Open(id, true);
  form.resize(760, 600);
  SettleEvents();
  EXPECT_EQ(form.ShownID(), id);
  EXPECT_NE(form.Pages()->tabText(1).toStdString(), " Notes - 0 ");
  EXPECT_NE(form.Pages()->tabText(3).toStdString(), " Related - 0 ");
  if (const char* folder = std::getenv("KESTRO_SCREENSHOT_DIR"))
    form.grab().save(QString::fromStdString(std::string(folder) + "/probform.png"));
}

}   // namespace
