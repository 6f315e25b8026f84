/*
 * Checks the notes window that ShowFieldNotes opens for one field of a table: its text comes from
 * the rule row for that field, its title from the field's label. SetUp writes one rule, for the
 * title field of the log table, so the status field can serve as the case without a rule. Repeated
 * calls reuse the same form, and the tests depend on that. TearDown frees it.
 */
#include "controls/Dialogs.h"

#include "../QueryPlans.h"
#include "../data/InstalledDatabase.h"
#include "data/KestroDB.h"
#include "engine/Table.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = &Installed.Open(Session);
    TTable rules(Db);
    rules.SetTableName(tblRules);
    rules.Open();
    rules.Insert();
    rules.FieldByName(fldRuleTableName).SetAsString("LOG");
    rules.FieldByName(fldRuleFieldName).SetAsString(fldTitle);
    rules.FieldByName(fldRuleLabel).SetAsString("Summary");
    rules.FieldByName(fldRuleHelp).SetAsString("One line:\tthe problem in short.");
    rules.Post();
    Log.SetDatabase(Db);
    Log.SetTableName(tblLog);
    Log.Open();
    Log.FieldByName(fldTitle).SetDisplayLabel("Summary");
  }
  // The window outlives the call that made it, and NotesForm() could hand it on to the next test,
  // so it is freed while Db and Log still exist.
  void TearDown() override { FreeNotesForm(); }

  // Members are destroyed in reverse order, so Log goes before the session and the session before
  // the installation it was opened from.
  TInstalledDatabase Installed;
  TSession Session;
  TDatabase* Db = nullptr;
  TTable Log;
};

}   // namespace

TEST_F(NotesTest, ShowsTheRuleHelpAndOneWindowOnly) {
  TNotesForm* form = ShowFieldNotes(*Db, &Log, fldTitle);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->NoteText()->toPlainText(), "One line:\tthe problem in short.");
  EXPECT_TRUE(form->NoteText()->isReadOnly());
  EXPECT_EQ(form->windowTitle(), "Summary Usage Notes");
  EXPECT_EQ(form->FieldName(), fldTitle);

  // A field without a rule row: an empty text under the field's label.
  EXPECT_EQ(ShowFieldNotes(*Db, &Log, fldStatus), form);
  EXPECT_EQ(form->NoteText()->toPlainText(), "");
  EXPECT_EQ(form->windowTitle().toStdString(), Log.FieldByName(fldStatus).DisplayLabel() + " Usage Notes");
  EXPECT_EQ(NotesForm(), form);
}

// The window follows every focus move: the rule is found by its key, not by
// reading the rules table from its first row.
TEST_F(NotesTest, TheRuleIsLookedUpNotScannedFor) {
  TTable rules(Db);
  rules.SetTableName(tblRules);
  rules.Open();
  for (int i = 0; i < 50; ++i) {
    rules.Insert();
    rules.FieldByName(fldRuleTableName).SetAsString("LOG");
    rules.FieldByName(fldRuleFieldName).SetAsString("_Custom" + std::to_string(i));
    rules.Post();
  }
  // Opening the window on another field first keeps its creation out of the statement log started
  // below.
  TNotesForm* form = ShowFieldNotes(*Db, &Log, fldStatus);
  ASSERT_NE(form, nullptr);
  TStatementLog statements(*Db);
  ASSERT_EQ(ShowFieldNotes(*Db, &Log, fldTitle), form);
  EXPECT_EQ(form->NoteText()->toPlainText(), "One line:\tthe problem in short.");
  // front() is evaluated only when the check fails, so an empty list is never read.
  EXPECT_TRUE(statements.Walks().empty()) << statements.Walks().front();
}

// Esc in the notes closes the window, as it closes a dialog.
TEST_F(NotesTest, EscClosesTheWindow) {
  // QPointer turns null if closing deletes the form, so the last check can accept either a deleted
  // or a hidden window.
  QPointer<TNotesForm> form = ShowFieldNotes(*Db, &Log, fldTitle);
  ASSERT_NE(form, nullptr);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  form->NoteText()->setFocus();
  QTest::keyClick(form->NoteText(), Qt::Key_Escape);
  EXPECT_TRUE(form.isNull() || !form->isVisible());
}

TEST_F(NotesTest, MenuBoldAndStayOnTop) {
  TNotesForm* form = ShowFieldNotes(*Db, &Log, fldTitle);
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->NoteText()->font().bold());
  form->BoldFont1()->trigger();
  EXPECT_TRUE(form->BoldFont1()->isChecked());
  EXPECT_TRUE(form->NoteText()->font().bold());
  form->BoldFont1()->trigger();
  EXPECT_FALSE(form->BoldFont1()->isChecked());
  EXPECT_FALSE(form->NoteText()->font().bold());
  form->StayonTop1()->trigger();
  EXPECT_TRUE(form->StayonTop1()->isChecked());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  form->StayonTop1()->trigger();
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  form->Close1()->trigger();
  EXPECT_FALSE(form->isVisible());
}
