// The field controls of the work-request form on a request of Log: the kind
// of control each layout field gets, the lookup caches and date buttons, the
// next-action stepper against the test clock, and the check on leaving a
// lookup combo with each answer of the bad-value window (driven by a dialog
// script through the Qt dialog service).
#include "../Screenshots.h"
#include "ClientFixture.h"

#include "client/RequestFields.h"
#include "controls/Calendar.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"
#include "controls/Dialogs.h"
#include "controls/FormPanel.h"
#include "controls/LookupCombo.h"
#include "controls/QtDialogService.h"
#include "controls/RuleControl.h"
#include "data/VeskUtil.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

class RequestFieldsTest : public ClientFixture {
 protected:
  std::unique_ptr<TTable> LogTable;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TRuleControl> RuleControl;
  std::unique_ptr<QWidget> Window;
  TVeskFormPanel* Panel = nullptr;
  std::unique_ptr<TRequestFields> Fields;
  TRules* Rules = nullptr;
  int OverdueRenewed = 0;
  int Finished = 0;

  void SetUp() override {
    ClientFixture::SetUp();
    for (auto [value, inactive] : std::vector<std::pair<std::string, int>>{{"Open", 0}, {"Closed", 0}, {"Parked", 1}})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, ?)",
                   {value, inactive});
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblPriority) + " (" + QuoteIdent(fldPriority) + ") VALUES ('1-High')", {});
    AddRequest(1, "Printer jams", "Open");
    LogTable = std::make_unique<TTable>(&Db());
    LogTable->SetTableName(tblLog);
    LogTable->Open();
    Source = std::make_unique<TDataSource>();
    Source->SetDataSet(LogTable.get());
    RuleControl = std::make_unique<TRuleControl>(Db());
    RuleControl->SetPermission(&Host.Perm);
    Rules = &RuleControl->GetRules(*LogTable);
    Rules->LoadRuleInfo(*LogTable);   // nothing stored: the rules below are the test's
    Rules->SetLoaded(true);
    Rules->Data().Ensure(fldStatus).LookupTab = tblStatus;
    Rules->Data().Ensure(fldPriority).LookupTab = tblPriority;

    Window = std::make_unique<QWidget>();
    Window->resize(640, 240);
    Panel = new TVeskFormPanel(Window.get());
    Panel->setGeometry(0, 0, 640, 151);
    TRequestFieldParts parts;
    parts.OverdueChanged = [this] { ++OverdueRenewed; };
    parts.AfterLoadForm = [this] { ++Finished; };
    Fields = std::make_unique<TRequestFields>(*Panel, *Window, Rules, parts);
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  void TearDown() override {
    FreeCalendarForm();
    Fields.reset();
    Window.reset();
    RuleControl.reset();
    Source.reset();
    LogTable.reset();
    ClientFixture::TearDown();
  }

  void Build() {
    Fields->Build(*Source, {fldStatus + ";" + fldPriority + ";" + fldTitle + ";" + fldClosed,
                            fldNxtAction + ";" + fldTarget + ";" + fldTargetDate});
    SettleEvents();
  }
  TKestroDBComboEdit* StatusCombo() { return Fields->Combo(fldStatus); }
  std::vector<int> StatusRows(const std::string& value) {
    TQuery query(&Db());
    query.SetSQL("SELECT " + QuoteIdent(fldInactive) + " FROM " + QuoteIdent(tblStatus) + " WHERE UPPER(" +
                 QuoteIdent(fldStatus) + ") = UPPER(:Value)");
    query.ParamByName("Value").Value = TValue(value);
    query.Open();
    std::vector<int> flags;
    for (; !query.Eof(); query.Next()) flags.push_back(int(query.Fields(0).AsInteger()));
    return flags;
  }
  TDateTime NextAction() {
    TField& field = LogTable->FieldByName(fldNxtAction);
    return field.IsNull() ? -1 : field.AsDateTime();
  }
};

// ------------------------------------------------------------ control kinds

TEST_F(RequestFieldsTest, EachFieldGetsTheControlOfItsRuleAndType) {
  Build();
  EXPECT_EQ(Finished, 1);
  struct TCase {
    std::string Field;
    const char* Kind;
    std::string Table;   // lookup cache of a combo
    bool DateButton;
  };
  const std::vector<TCase> cases = {
      {fldStatus, "TKestroDBComboEdit", tblStatus, false},
      {fldPriority, "TKestroDBComboEdit", tblPriority, false},
      {fldTitle, "TKestroDBEdit", "", false},
      {fldClosed, "TKestroDBCheckBox", "", false},
      {fldNxtAction, "TKestroDBEdit", "", true},
      {fldTarget, "TKestroDBEdit", "", false},   // no lookup table named: a plain edit
      {fldTargetDate, "TKestroDBEdit", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    QWidget* control = Fields->Control(c.Field);
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), c.Kind);
    EXPECT_EQ(Fields->Control(QString::fromStdString(c.Field).toUpper().toStdString()), control);
    EXPECT_EQ(Panel->FindFieldControl(c.Field), control);
    EXPECT_EQ(Rules->FindFieldControl(c.Field), control);   // the rules are attached to the form
    if (auto* combo = qobject_cast<TKestroDBComboEdit*>(control)) {
      EXPECT_EQ(combo->TableCache(), &Host.Cache.GetCache(c.Table));
      EXPECT_EQ(combo->DataSource(), Source.get());
    }
    if (auto* edit = qobject_cast<TKestroDBEdit*>(control)) {
      EXPECT_EQ(edit->ExtraButton() == Fields->DateButton(), c.DateButton);
    }
  }
  EXPECT_EQ(Fields->Control("no_such_field"), nullptr);
  EXPECT_EQ(Panel->height(), Panel->FormBottom + 4);
  ASSERT_NE(Fields->Stepper(), nullptr);
  EXPECT_EQ(Fields->Stepper()->parentWidget(), Fields->NextActionEdit());

  // Naming a lookup table for the target turns it into a combo with the date
  // button at the next layout; the old controls and stepper are gone.
  QPointer<QWidget> oldStepper = Fields->Stepper();
  Rules->Data().Ensure(fldTarget).LookupTab = tblTarget;
  Build();
  EXPECT_EQ(Finished, 2);
  EXPECT_TRUE(oldStepper.isNull());
  ASSERT_NE(Fields->Combo(fldTarget), nullptr);
  EXPECT_EQ(Fields->Combo(fldTarget)->TableCache(), &Host.Cache.GetCache(tblTarget));
  EXPECT_EQ(Fields->Combo(fldTarget)->ExtraButton(), Fields->DateButton());
  ASSERT_NE(Fields->DateButton(), nullptr);   // the shared button survived the old controls
  ASSERT_NE(Fields->Stepper(), nullptr);

  SaveScreenshot(*Window, "fields-form.png");
}

TEST_F(RequestFieldsTest, TheCheckBoxWritesTheSmallIntegerField) {
  Build();
  auto* box = qobject_cast<TKestroDBCheckBox*>(Fields->Control(fldClosed));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  box->click();
  EXPECT_EQ(LogTable->State(), dsEdit);
  LogTable->Post();
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldClosed) + " FROM " + QuoteIdent(tblLog)).AsInteger(), 1);
}

// ------------------------------------------------------------- the stepper

TEST_F(RequestFieldsTest, TheStepperMovesTheNextActionDate) {
  Build();
  TKestroDBEdit* edit = Fields->NextActionEdit();
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(LogTable->State(), dsBrowse);

  // forward from empty: tomorrow (the request goes into edit first)
  EXPECT_TRUE(Fields->StepNextAction(1));
  EXPECT_EQ(LogTable->State(), dsEdit);
  EXPECT_EQ(NextAction(), TestClockDay + 1);
  EXPECT_EQ(OverdueRenewed, 1);
  // back from tomorrow: today; back from today: nothing moves
  EXPECT_TRUE(Fields->StepNextAction(-1));
  EXPECT_EQ(NextAction(), TestClockDay);
  EXPECT_FALSE(Fields->StepNextAction(-1));
  EXPECT_EQ(NextAction(), TestClockDay);
  EXPECT_EQ(OverdueRenewed, 2);
  // back from an empty date: today
  LogTable->FieldByName(fldNxtAction).Clear();
  EXPECT_TRUE(Fields->StepNextAction(-1));
  EXPECT_EQ(NextAction(), TestClockDay);
  // a date in the past does not move back, but forward it does
  LogTable->FieldByName(fldNxtAction).SetAsDateTime(TestClockDay - 5);
  EXPECT_FALSE(Fields->StepNextAction(-1));
  EXPECT_TRUE(Fields->StepNextAction(1));
  EXPECT_EQ(NextAction(), TestClockDay - 4);

  // the arrows do the same; a date typed and not yet written counts
  LogTable->FieldByName(fldNxtAction).SetAsDateTime(TestClockDay + 3);
  auto* up = Fields->Stepper()->findChild<QToolButton*>("StepUp");
  auto* down = Fields->Stepper()->findChild<QToolButton*>("StepDown");
  ASSERT_TRUE(up && down);
  down->click();
  EXPECT_EQ(NextAction(), TestClockDay + 2);
  up->click();
  up->click();
  EXPECT_EQ(NextAction(), TestClockDay + 4);
  edit->setText(QString::fromStdString(DateToText(TestClockDay + 10)));
  down->click();
  EXPECT_EQ(NextAction(), TestClockDay + 9);

  // a read-only edit does not step
  LogTable->Cancel();
  edit->SetReadOnly(true);
  EXPECT_FALSE(Fields->StepNextAction(1));
  EXPECT_EQ(LogTable->State(), dsBrowse);
}

// ----------------------------------------------------------- the date button

TEST_F(RequestFieldsTest, TheDateButtonDropsTheCalendarForItsField) {
  Build();
  auto* edit = Fields->Edit(fldTargetDate);
  ASSERT_NE(edit, nullptr);
  edit->setFocus(Qt::OtherFocusReason);
  SettleEvents();
  ASSERT_TRUE(edit->hasFocus());
  QToolButton* button = Fields->DateButton();
  EXPECT_EQ(button->parentWidget(), edit);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->toolTip(), "Show calender");
  button->click();
  ASSERT_NE(CalendarForm(), nullptr);
  EXPECT_EQ(CalendarForm()->Target(), edit);
  CalendarForm()->CloseWith(crCancel);

  // The next-action edit: the button moves there with the focus, and the
  // stepper stays visible left of it.
  TKestroDBEdit* next = Fields->NextActionEdit();
  next->setFocus(Qt::OtherFocusReason);
  SettleEvents();
  EXPECT_EQ(button->parentWidget(), next);
  EXPECT_LE(Fields->Stepper()->geometry().right(), button->geometry().left());
  button->click();
  EXPECT_EQ(CalendarForm()->Target(), next);
  CalendarForm()->CloseWith(crCancel);

  // ShowLookup of an edit holding a date drops the calendar; without a date nothing.
  FreeCalendarForm();
  Fields->ShowLookupFor(Fields->Edit(fldTitle));
  EXPECT_EQ(CalendarForm(), nullptr);
  LogTable->Edit();
  LogTable->FieldByName(fldTargetDate).SetAsDateTime(TestClockDay);
  Fields->ShowLookupFor(edit);
  ASSERT_NE(CalendarForm(), nullptr) << edit->text().toStdString();
  EXPECT_EQ(CalendarForm()->Target(), edit);
  CalendarForm()->CloseWith(crCancel);
}

// ------------------------------------------- the check on leaving a combo

class RequestFieldsCheckTest : public RequestFieldsTest {
 protected:
  void SetUp() override {
    RequestFieldsTest::SetUp();
    InstallQtDialogService();
    Build();
  }
  void TearDown() override {
    InstallDialogService(&Dialogs);
    RequestFieldsTest::TearDown();
  }
  // The window active again after a dialog; the window's focus widget.
  QWidget* Activate() {
    Window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    SettleEvents();
    return Window->focusWidget();
  }
  // Enters the status combo, types the text over its value and leaves it for
  // the title; the focus widget afterwards.
  QWidget* TypeAndLeave(const std::string& text) {
    TKestroDBComboEdit* combo = StatusCombo();
    combo->setFocus(Qt::OtherFocusReason);
    SettleEvents();
    combo->selectAll();
    QTest::keyClicks(combo, QString::fromStdString(text));
    EXPECT_EQ(combo->text().toStdString(), text);
    Fields->Edit(fldTitle)->setFocus(Qt::TabFocusReason);
    SettleEvents();
    return Activate();
  }
};

TEST_F(RequestFieldsCheckTest, AValidValueLeavesWithoutAQuestion) {
  TDialogScript script;   // none expected
  EXPECT_EQ(TypeAndLeave("Closed"), Fields->Edit(fldTitle));
  EXPECT_EQ(LogTable->FieldByName(fldStatus).AsString(), "Closed");
}

TEST_F(RequestFieldsCheckTest, QuickAddAddsTheValueAndLetsTheFocusGo) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    EXPECT_TRUE(form && form->FixChoiceBtn()->text() == "Quick Add");
    if (form) form->FixChoiceBtn()->click();
    return int(mrOk);
  });
  EXPECT_EQ(TypeAndLeave("Waiting"), Fields->Edit(fldTitle));
  EXPECT_EQ(StatusRows("Waiting"), std::vector<int>{0});
  EXPECT_EQ(LogTable->FieldByName(fldStatus).AsString(), "Waiting");
  EXPECT_EQ(script.Shown.size(), 1u);
}

TEST_F(RequestFieldsCheckTest, SetupOpensTheLookupWindowAndKeepsTheFocusAndTheText) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    if (form) form->ChoicesButton()->click();
    return int(mrOk);
  });
  EXPECT_EQ(TypeAndLeave("Someday"), StatusCombo());
  EXPECT_EQ(StatusCombo()->text(), "Someday");
  EXPECT_EQ(StatusCombo()->LookupState(), lcSetup);
  EXPECT_TRUE(Host.Called("OpenLookupWindow"));
  EXPECT_TRUE(StatusRows("Someday").empty());
  EXPECT_EQ(LogTable->State(), dsEdit);   // the edit goes on, nothing posted
  EXPECT_EQ(Db().QueryValue("SELECT " + QuoteIdent(fldStatus) + " FROM " + QuoteIdent(tblLog)).AsString(), "Open");
}

TEST_F(RequestFieldsCheckTest, CancelKeepsTheFocusTheTextAndTheTable) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    if (form) form->CancelButton()->click();
    return int(mrCancel);
  });
  EXPECT_EQ(TypeAndLeave("Someday"), StatusCombo());
  EXPECT_EQ(StatusCombo()->text(), "Someday");
  EXPECT_EQ(StatusCombo()->LookupState(), lcNotFound);
  EXPECT_TRUE(StatusRows("Someday").empty());
  // Leaving again asks again; a valid value then lets the focus go.
  TDialogScript again;
  again.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    if (form) form->CancelButton()->click();
    return int(mrCancel);
  });
  Fields->Edit(fldTitle)->setFocus(Qt::TabFocusReason);
  SettleEvents();
  EXPECT_EQ(Activate(), StatusCombo());
  EXPECT_EQ(again.Shown.size(), 1u);
}

TEST_F(RequestFieldsCheckTest, MakeActiveRevivesAnInactiveValue) {
  TDialogScript script;
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    EXPECT_TRUE(form && form->FixChoiceBtn()->text() == "Make Active");
    if (form) form->FixChoiceBtn()->click();
    return int(mrOk);
  });
  EXPECT_EQ(TypeAndLeave("Parked"), Fields->Edit(fldTitle));
  EXPECT_EQ(StatusRows("Parked"), std::vector<int>{0});
}

TEST_F(RequestFieldsCheckTest, NoQuestionWhileBrowsingOrForAComboEnteredEmpty) {
  TDialogScript script;   // none expected
  // An old value no longer in the table, only looked at.
  Db().ExecSQL("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldStatus) + " = 'Legacy'", {});
  LogTable->Refresh();
  SettleEvents();
  ASSERT_EQ(StatusCombo()->text(), "Legacy");
  StatusCombo()->setFocus(Qt::OtherFocusReason);
  SettleEvents();
  Fields->Edit(fldTitle)->setFocus(Qt::TabFocusReason);
  SettleEvents();
  EXPECT_EQ(QApplication::focusWidget(), Fields->Edit(fldTitle));
  // A combo empty when entered is left unchecked; the check before saving
  // (ValidateAllLookupCombos) still finds its value.
  LogTable->Edit();
  LogTable->FieldByName(fldStatus).Clear();
  SettleEvents();
  EXPECT_EQ(TypeAndLeave("Someday"), Fields->Edit(fldTitle));
  EXPECT_TRUE(script.Shown.empty());
  script.Then([](QDialog& dialog) {
    auto* form = dynamic_cast<TBadValueForm*>(&dialog);
    if (form) form->CancelButton()->click();
    return int(mrCancel);
  });
  EXPECT_FALSE(ValidateAllLookupCombos(*Fields));
}

}   // namespace

namespace {

TEST_F(RequestFieldsTest, TheTableItemOpensTheLookupWindowOfTheActiveCombo) {
  Build();
  EXPECT_EQ(Fields->LastLookupCombo(), nullptr);
  EXPECT_FALSE(Fields->TablePropertiesClick());   // no lookup field was active
  StatusCombo()->setFocus(Qt::OtherFocusReason);
  SettleEvents();
  EXPECT_EQ(Fields->LastLookupCombo(), StatusCombo());
  EXPECT_EQ(Fields->LastLookupTable(), Host.Cache.GetCache(tblStatus).Name());
  Fields->TableButtonClick(StatusCombo());
  Fields->TableButtonClick(Fields->Edit(fldTitle));
  ASSERT_EQ(Host.Calls.size(), 2u);
  EXPECT_EQ(Host.Calls[0].Text, Host.Cache.GetCache(tblStatus).Name() + "=Open");
  EXPECT_EQ(Host.Calls[1].Text, "=");
}

}   // namespace

namespace {

TEST_F(RequestFieldsTest, TheFieldsMayOutliveTheirWindowAndGoFirst) {
  Build();
  StatusCombo()->setFocus(Qt::OtherFocusReason);
  SettleEvents();
  Window.reset();   // the panel, its controls and the date button go
  EXPECT_EQ(Fields->Control(fldStatus), nullptr);
  EXPECT_EQ(Fields->LastLookupCombo(), nullptr);
  EXPECT_FALSE(Fields->StepNextAction(1));
  Fields.reset();

  // and the other way round: the fields go first, the panel builds nothing more
  Window = std::make_unique<QWidget>();
  Panel = new TVeskFormPanel(Window.get());
  Fields = std::make_unique<TRequestFields>(*Panel, *Window, Rules);
  Build();
  ASSERT_NE(Fields->Combo(fldStatus), nullptr);
  Fields.reset();
  Panel->LoadForm();
  EXPECT_EQ(Panel->Controls().size(), 0u);
}

}   // namespace
