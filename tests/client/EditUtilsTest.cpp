// The edit modes of a data window over a small table: browse, edit and new
// with their colours and status-bar modes, the questions before cancelling
// and deleting, the Edit menu, the colours of data controls and the busy
// marks.
#include "ClientFixture.h"

#include "client/EditUtils.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"

#include <QAction>
#include <QClipboard>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Exercises the functions that move a data window between browse, edit and insert, and checks
// their effect on table, status bar, colours, focus and stored rows together. Each test gets a
// freshly built window over a two-row Tasks table, with two data edits joined to it through one
// data source and a plain button as a neutral place for focus. Tests usually call a function with
// the window alone, then read the table's state, the status-bar mode and the database. The
// dialogs' scripted answer decides the questions, and the recorded calls show what was asked.
class EditUtilsTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> Tasks;
  std::unique_ptr<TVeskForm> Form;
  // The raw pointers from here on belong to Form through Qt parentage, so they dangle once Form is
  // reset, and tests must not delete them without clearing them.
  TVeskStatus* Status = nullptr;
  TDataSource* Source = nullptr;
  TKestroDBEdit* Title = nullptr;
  TKestroDBEdit* Qty = nullptr;
  QPushButton* Button = nullptr;

  void SetUp() override {
    ClientFixture::SetUp();
    Db().CreateTable(
        "Tasks", {{"Id", ftInteger, 0, true, 1}, {"Title_", ftString, 20, false, 2}, {"Qty_", ftInteger, 0, false, 3}},
        {{"", "Id", ixPrimary | ixUnique}});
    // The rows are (1, "Task 1", 1) and (2, "Task 2", 2); tests rely on these titles, on the count
    // of two and on 3 being a free Id.
    for (int id = 1; id <= 2; ++id)
      Db().ExecSQL("INSERT INTO Tasks (Id, Title_, Qty_) VALUES (?, ?, ?)", {id, "Task " + std::to_string(id), id});
    Tasks = std::make_unique<TTable>(&Db());
    Tasks->SetTableName("Tasks");
    Tasks->Open();

    Form = std::make_unique<TVeskForm>();
    Status = new TVeskStatus(Form.get());
    Form->SetStatusBar(Status);
    auto* central = new QWidget(Form.get());
    auto* layout = new QVBoxLayout(central);
    Source = new TDataSource(Form.get());
    Source->SetDataSet(Tasks.get());
    Title = new TKestroDBEdit(central);
    Title->SetDataSource(Source);
    Title->SetDataField("Title_");
    Qty = new TKestroDBEdit(central);
    Qty->SetDataSource(Source);
    Qty->SetDataField("Qty_");
    Button = new QPushButton("Other", central);
    layout->addWidget(Title);
    layout->addWidget(Qty);
    layout->addWidget(Button);
    Form->setCentralWidget(central);
    // Form gets a plain pointer here, while the fixture keeps ownership of the table.
    Form->DataSet = Tasks.get();
    Form->FirstControl = Title;
    Form->FocusColor = ColorFromBGR(ViewColor);
    Form->show();
    Form->activateWindow();
    // A widget has focus in Qt's sense only while its window is active, so without this wait the
    // hasFocus checks could fail by timing. A failed ASSERT in SetUp also skips the test body.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  void TearDown() override {
    // Form goes first because its data source and DataSet still point at Tasks; Tasks in turn goes
    // before the base fixture, since it was built on Db().
    Form.reset();
    Tasks.reset();
    ClientFixture::TearDown();
  }
  // Counts in the database rather than through Tasks, so a record that is inserted but not yet
  // posted doesn't show up.
  int Rows() { return int(Db().QueryValue("SELECT COUNT(*) FROM Tasks").AsInteger()); }
  std::vector<TDialogCall> Questions() {
    std::vector<TDialogCall> result;
    // Other dialogs are recorded in the same list, so only message boxes are kept, in the order
    // they were shown.
    for (auto& call : Dialogs.Calls())
      if (call.Dialog == "MessageBox") result.push_back(call);
    return result;
  }
  static QRgb Colour(QWidget* control) { return GetControlColor(control).rgb(); }
};

}   // namespace

TEST_F(EditUtilsTest, EditAndEndEditSwitchModeColourAndFocus) {
  // Focus starts on Qty, not on FirstControl, so the test can tell the two apart: BeginEdit must
  // remember Qty in CurrentControl and then move focus to Title.
  Qty->setFocus();
  SettleEvents();
  BeginEdit(*Form);
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Status->Mode(), 1);
  EXPECT_EQ(Form->FocusColor, ColorFromBGR(EditColor));
  EXPECT_EQ(Colour(Qty), ColorFromBGR(EditColor).rgb());   // the focused field took the edit colour
  EXPECT_EQ(Form->CurrentControl, Qty);
  EXPECT_TRUE(Title->hasFocus());

  Tasks->FieldByName("Title_").SetAsString("Renamed");
  EXPECT_TRUE(EndEdit(*Form));
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Status->Mode(), 0);
  EXPECT_EQ(Form->FocusColor, ColorFromBGR(ViewColor));
  EXPECT_EQ(Db().QueryValue("SELECT Title_ FROM Tasks WHERE Id = 1").AsString(), "Renamed");

  // A post refused silently keeps the edit: false, mode Edit.
  int refuse = Tasks->BeforePost.Add([](TDataSet&) { throw EAbort(); });
  BeginEdit(*Form);
  Tasks->FieldByName("Title_").SetAsString("Kept back");
  EXPECT_FALSE(EndEdit(*Form));
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Status->Mode(), 1);
  Tasks->BeforePost.Remove(refuse);
  // The edit was still pending, so with the handler gone the same change can now be posted without
  // another BeginEdit.
  EXPECT_TRUE(EndEdit(*Form));

  // A window without a dataset is left alone.
  TVeskForm empty;
  BeginEdit(empty);
  EXPECT_TRUE(EndEdit(empty));
}

TEST_F(EditUtilsTest, InsertRefusedGivesFalseAndLeavesTheWindowAsItWas) {
  int refuse = Tasks->BeforeInsert.Add([](TDataSet&) { throw EAbort(); });
  EXPECT_FALSE(BeginInsert(*Form));
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Status->Mode(), 0);
  EXPECT_FALSE(Tasks->ControlsDisabled());
  EXPECT_EQ(Form->FocusColor, ColorFromBGR(ViewColor));
  Tasks->BeforeInsert.Remove(refuse);

  // A read-only table gives the same quiet false as a refusing handler, with no exception for the
  // caller to catch.
  Tasks->SetReadOnly(true);
  EXPECT_FALSE(BeginInsert(*Form));
  EXPECT_EQ(Tasks->State(), dsBrowse);
  Tasks->SetReadOnly(false);

  // Other errors reach the caller, the controls enabled again.
  int fail = Tasks->BeforeInsert.Add([](TDataSet&) { throw std::runtime_error("no room"); });
  EXPECT_THROW(BeginInsert(*Form), std::runtime_error);
  EXPECT_FALSE(Tasks->ControlsDisabled());
  Tasks->BeforeInsert.Remove(fail);

  // FirstControl is still Title, so focus on Qty after the insert shows that the insert focus
  // control wins for new records.
  SetInsertFocusControl(*Form, Qty);
  EXPECT_TRUE(BeginInsert(*Form));
  EXPECT_EQ(Tasks->State(), dsInsert);
  EXPECT_EQ(Status->Mode(), 2);
  EXPECT_EQ(Form->FocusColor, ColorFromBGR(EditColor));
  EXPECT_TRUE(Qty->hasFocus());
  EXPECT_FALSE(Tasks->ControlsDisabled());
  EXPECT_TRUE(BeginInsert(*Form));   // already inserting: still the one new record
  EXPECT_EQ(Tasks->State(), dsInsert);
}

TEST_F(EditUtilsTest, InsertFillsTheRulesDefaults) {
  {
    TTable rules(&Db());
    rules.SetTableName(tblRules);
    rules.Open();
    rules.Insert();
    // The rule spells the table in capitals and puts the underscore before the field name, yet the
    // default must still reach Title_ of Tasks.
    rules.FieldByName(fldRuleTableName).SetAsString("TASKS");
    rules.FieldByName(fldRuleFieldName).SetAsString("_Title");
    rules.FieldByName(fldRuleDefault).SetAsString("New task");
    rules.Post();
  }
  TRuleControl control(Db());
  control.SetPermission(&Host.Perm);
  TRules& rules = control.GetRules(*Tasks);
  rules.BindToForm(*Tasks, Form.get());
  Form->FieldRules = &rules;
  ASSERT_TRUE(BeginInsert(*Form));
  EXPECT_EQ(Tasks->FieldByName("Title_").AsString(), "New task");
  EXPECT_TRUE(Tasks->FieldByName("Qty_").IsNull());
  // Id is the required primary key and has no rule, so it is filled by hand before posting.
  Tasks->FieldByName("Id").SetAsInteger(3);
  EXPECT_TRUE(EndEdit(*Form));
  EXPECT_EQ(Db().QueryValue("SELECT Title_ FROM Tasks WHERE Id = 3").AsString(), "New task");
  // The rules come from the local control, which is destroyed before TearDown deletes Form, so the
  // pointer must be cleared here.
  Form->FieldRules = nullptr;
}

TEST_F(EditUtilsTest, FirstControlOnAHiddenPageGivesWayToTheInsertFocusControl) {
  auto* pages = new QTabWidget(Form->centralWidget());
  Form->centralWidget()->layout()->addWidget(pages);
  auto* shown = new QWidget;
  auto* hidden = new QWidget;
  pages->addTab(shown, "Shown");
  pages->addTab(hidden, "Hidden");
  auto* onHidden = new QLineEdit(hidden);
  SettleEvents();
  Form->FirstControl = onHidden;
  SetInsertFocusControl(*Form, Qty);
  // Parks focus on a third control, so that Qty can only have it through FocusFirstControl.
  Button->setFocus();
  FocusFirstControl(*Form);
  EXPECT_TRUE(Qty->hasFocus());
  pages->setCurrentWidget(hidden);
  SettleEvents();
  FocusFirstControl(*Form);
  EXPECT_TRUE(onHidden->hasFocus());

  // The insert focus control is forgotten when it goes.
  delete Qty;
  // Deleting the edit already took it out of its parent, so Form won't delete it again; clearing
  // the member keeps it from dangling.
  Qty = nullptr;
  EXPECT_EQ(InsertFocusControl(*Form), nullptr);
}

TEST_F(EditUtilsTest, CancelAnsweredNoKeepsTheEditYesDropsIt) {
  BeginEdit(*Form);
  Tasks->FieldByName("Title_").SetAsString("Changed");
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_FALSE(CancelRecordEdit(*Form));
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_EQ(Tasks->FieldByName("Title_").AsString(), "Changed");
  EXPECT_EQ(Status->Mode(), 1);
  auto questions = Questions();
  ASSERT_EQ(questions.size(), 1u);   // the question only, no other message
  EXPECT_EQ(questions[0].Caption, "Confirm Cancel Changes");
  EXPECT_EQ(questions[0].Text, "Cancel changes to this record?");
  EXPECT_EQ(questions[0].Buttons, mbYes | mbNo);

  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(CancelRecordEdit(*Form));
  EXPECT_EQ(Tasks->State(), dsBrowse);
  EXPECT_EQ(Tasks->FieldByName("Title_").AsString(), "Task 1");
  EXPECT_EQ(Status->Mode(), 0);

  // What was typed but not yet written counts as a change.
  Dialogs.ClearCalls();
  Dialogs.SetMessageAnswer(mrNo);
  Title->setFocus();
  // Typing alone puts the table into edit, without BeginEdit. The field then holds "Task 1!" after
  // the refused cancel, so the pending text was written to it before the question was decided.
  QTest::keyClicks(Title, "!");
  EXPECT_EQ(Tasks->State(), dsEdit);
  EXPECT_FALSE(CancelRecordEdit(*Form));
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Tasks->FieldByName("Title_").AsString(), "Task 1!");
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(CancelRecordEdit(*Form));
  EXPECT_EQ(Title->text(), "Task 1");

  // Nothing changed: no question.
  Dialogs.ClearCalls();
  BeginEdit(*Form);
  EXPECT_TRUE(CancelRecordEdit(*Form));
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Tasks->State(), dsBrowse);

  // A new record is dropped.
  ASSERT_TRUE(BeginInsert(*Form));
  Tasks->FieldByName("Id").SetAsInteger(9);
  // The scripted answer is still mrYes from above, so a question here would not stop the cancel.
  EXPECT_TRUE(CancelRecordEdit(*Form));
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Status->Mode(), 0);
}

TEST_F(EditUtilsTest, DeleteOnlyAfterYes) {
  Dialogs.SetMessageAnswer(mrNo);
  EXPECT_FALSE(ConfirmDeleteRecord(*Form));
  EXPECT_EQ(Rows(), 2);
  Dialogs.SetMessageAnswer(mrYes);
  EXPECT_TRUE(ConfirmDeleteRecord(*Form));
  EXPECT_EQ(Rows(), 1);
  auto questions = Questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].Caption, "Confirm Delete");
  EXPECT_EQ(questions[1].Text, "Are you sure you want to delete this record?");
}

TEST_F(EditUtilsTest, WorkingNestsAndTheLastOffEnablesTheWindow) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(ShowWorking(*Form, true));
  // The calls are counted: two starts make depth 2, the first end leaves 1 and the window stays
  // disabled, and the second reaches 0 and restores it.
  ShowWorking(*Form, true);
  EXPECT_FALSE(Form->isEnabled());
  EXPECT_EQ(Status->Mode(), 3);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

  ShowWorking(*Form, false);   // the inner operation ends, the outer goes on
  EXPECT_FALSE(Form->isEnabled());
  EXPECT_EQ(Status->Mode(), 3);
  EXPECT_EQ(WorkingDepth(*Form), 1);

  ShowWorking(*Form, false);
  EXPECT_TRUE(Form->isEnabled());
  EXPECT_EQ(Status->Mode(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ShowWorking(*Form, false);   // one too many: harmless
  EXPECT_TRUE(Form->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Refreshing shows its own mode, 4, and the busy cursor, but unlike working it leaves the window
  // enabled.
  ShowRefreshing(*Form, true);
  EXPECT_EQ(Status->Mode(), 4);
  EXPECT_TRUE(Form->isEnabled());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ShowRefreshing(*Form, false);
  EXPECT_EQ(Status->Mode(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A window that goes while busy gives the cursor back.
  {
    TVeskForm busy;
    ShowWorking(busy, true);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
  }
  // The override cursor belongs to the whole application, so one left behind by a destroyed window
  // would stay over the others.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EditUtilsTest, EditMenuFollowsTheFocusedControl) {
  QMenu* edit = Form->menuBar()->addMenu("&Edit");
  edit->setObjectName("Edit1");
  std::map<std::string, QAction*> items;
  for (const char* name : {"Undo1", "Cut1", "Copy1", "Paste1", "SelectAll1", "Find1"}) {
    items[name] = edit->addAction(name);
    items[name]->setObjectName(name);
    // Everything starts disabled, so an enabled item below was enabled by UpdateEditMenu, and
    // Find1 staying off shows it was left alone.
    items[name]->setEnabled(false);
  }
  // Paste depends on the clipboard as well as on the control, so it needs some text to be offered.
  QGuiApplication::clipboard()->setText("clip");
  Title->setFocus();
  SettleEvents();
  Title->setSelection(0, 4);
  UpdateEditMenu(*Form, true);
  EXPECT_TRUE(items["Cut1"]->isEnabled());
  EXPECT_TRUE(items["Copy1"]->isEnabled());
  EXPECT_TRUE(items["Paste1"]->isEnabled());
  EXPECT_TRUE(items["SelectAll1"]->isEnabled());
  EXPECT_FALSE(items["Undo1"]->isEnabled());
  EXPECT_FALSE(items["Find1"]->isEnabled());   // not one of the edit items

  // With false, the items that would change the text go off, while Copy stays available for the
  // selection.
  UpdateEditMenu(*Form, false);
  EXPECT_FALSE(items["Cut1"]->isEnabled());
  EXPECT_FALSE(items["Paste1"]->isEnabled());
  EXPECT_TRUE(items["Copy1"]->isEnabled());

  TEditState state = GetEditState(Title);
  EXPECT_TRUE(state.HasSelection);
  EXPECT_TRUE(state.HasText);
  Title->deselect();
  EXPECT_FALSE(GetEditState(Title).HasSelection);

  // A button is no edit control: nothing to cut, copy or select.
  Button->setFocus();
  SettleEvents();
  // Passes true with the clipboard still filled, so it is the focused button alone that turns the
  // items off.
  UpdateEditMenu(*Form, true);
  EXPECT_FALSE(items["Cut1"]->isEnabled());
  EXPECT_FALSE(items["Copy1"]->isEnabled());
  EXPECT_FALSE(items["Paste1"]->isEnabled());
  EXPECT_FALSE(items["SelectAll1"]->isEnabled());
  EXPECT_FALSE(GetEditState(Button).HasText);
}

TEST_F(EditUtilsTest, DataControlColoursFollowReadOnlyStates) {
  SetDataControlColor(Title);
  EXPECT_EQ(Colour(Title), WindowColor().rgb());
  Title->SetReadOnly(true);
  SetDataControlColor(Title);
  EXPECT_EQ(Colour(Title), ButtonFaceColor().rgb());
  // A window-coloured edit whose field can be changed stays white.
  Title->SetWindowColor(true);
  SetDataControlColor(Title);
  EXPECT_EQ(Colour(Title), WindowColor().rgb());
  Title->SetWindowColor(false);
  Title->SetReadOnly(false);

  // Qty itself is writable here; the read-only table is enough to grey it.
  Tasks->SetReadOnly(true);
  SetDataControlColor(Qty);
  EXPECT_EQ(Colour(Qty), ButtonFaceColor().rgb());
  Tasks->SetReadOnly(false);

  // An edit with no data source has no field to change, so it is coloured like a read-only one.
  TKestroDBEdit unbound;
  SetDataControlColor(&unbound);
  EXPECT_EQ(Colour(&unbound), ButtonFaceColor().rgb());
  SetDataControlColor(nullptr);
}

TEST_F(EditUtilsTest, DockedButtonSitsInsideTheEditsRightEnd) {
  QToolButton button;
  // The height of 10 differs from the edit's on purpose: docking must stretch it to the contents
  // height but keep the width of 18.
  button.resize(18, 10);
  Title->resize(200, 26);
  DockButtonInEdit(&button, Title);
  const QRect client = Title->contentsRect();
  EXPECT_EQ(button.parentWidget(), Title);
  EXPECT_EQ(button.geometry().right(), client.right());
  EXPECT_EQ(button.y(), client.top());
  EXPECT_EQ(button.height(), client.height());
  EXPECT_EQ(button.width(), 18);
  // Docking made this stack object a child of Title, and Qt parents delete their children, so it
  // is detached before it goes out of scope.
  button.setParent(nullptr);
}
