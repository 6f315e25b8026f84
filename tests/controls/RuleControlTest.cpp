// Field rules on a form and the control helpers: labels, hints, character
// case and defaults applied to a work-request form, a Guest's read-only view,
// protection refused at post even past the form, required and conditionally
// required fields with their marks and tab pages, and the plain Qt adapter.
#include "../data/InstalledDatabase.h"

#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"
#include "controls/DataLink.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/KestroDB.h"
#include "data/VeskPerm.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TRuleRow {
  std::string Field, Label, Hint, Default;
  int Protected = 0, Required = 0, CharCase = 0;
};

// A work-request form: title, status, customer and priority edits with
// caption labels, an approved check box, an external-reference edit without
// a rule, and the description memo on the second page of a tab widget.
class RuleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDialogService(&Dialogs);
    Db = &Installed.Open(Session);
    Log.SetDatabase(Db);
    Log.SetTableName(tblLog);
    Log.Open();
    Log.Insert();
    Log.FieldByName(fldID).SetAsInteger(1);
    Log.FieldByName(fldTitle).SetAsString("Printer jams");
    Log.Post();
  }
  void TearDown() override { InstallDialogService(nullptr); }

  void AddRule(const TRuleRow& row) {
    TTable rules(Db);
    rules.SetTableName(tblRules);
    rules.Open();
    rules.Insert();
    rules.FieldByName(fldRuleTableName).SetAsString("LOG");
    rules.FieldByName(fldRuleFieldName).SetAsString(row.Field);
    rules.FieldByName(fldRuleLabel).SetAsString(row.Label);
    rules.FieldByName(fldRuleHint).SetAsString(row.Hint);
    rules.FieldByName(fldRuleDefault).SetAsString(row.Default);
    rules.FieldByName(fldRuleProtected).SetAsInteger(row.Protected);
    rules.FieldByName(fldRuleRequired).SetAsInteger(row.Required);
    rules.FieldByName(fldRuleCharCase).SetAsInteger(row.CharCase);
    rules.Post();
  }
  void AddCondition(const std::string& field, const std::string& master, const std::string& value) {
    TTable req(Db);
    req.SetTableName(tblRulesReq);
    req.Open();
    req.Insert();
    req.FieldByName(fldRuleTableName).SetAsString("LOG");
    req.FieldByName(fldRuleFieldName).SetAsString(field);
    req.FieldByName(fldRuleID).SetAsInteger(1);
    req.FieldByName(fldRuleMasterFld).SetAsString(master);
    req.FieldByName(fldRuleValue).SetAsString(value);
    req.Post();
  }
  // The usual rules of these tests.
  void AddFormRules() {
    AddRule({fldTitle, "Summary", "What went wrong|The request's one-line summary", "", 0, 1, 0});
    AddRule({fldStatus, "State", "", "Open", rlAdmin, 0, 1});
    AddRule({fldCustomer, "Client", "", "", 0, rqConditional, 0});
    AddCondition(fldCustomer, fldStatus, "");
    AddRule({fldPriority, "", "", "High", 0, 0, 0});
    AddRule({fldApproved, "Approved by manager", "", "", 0, 1, 0});
    AddRule({fldDescription, "Details", "", "", 0, 1, 0});
  }

  TKestroDBEdit* AddEdit(QLayout* layout, const std::string& field, const char* caption) {
    auto* label = new TKestroLabel(caption, Form.get());
    auto* edit = new TKestroDBEdit(Form.get());
    edit->setObjectName(QString::fromStdString(field));
    edit->SetDataSource(Source);
    edit->SetDataField(field);
    edit->SetDisplayLabel(label);
    layout->addWidget(label);
    layout->addWidget(edit);
    return edit;
  }

  void MakeForm() {
    Form = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(Form.get());
    Source = new TDataSource(Form.get());
    Source->SetDataSet(&Log);
    Title = AddEdit(layout, fldTitle, "Title");
    Status = AddEdit(layout, fldStatus, "Status");
    Customer = AddEdit(layout, fldCustomer, "Customer");
    Priority = AddEdit(layout, fldPriority, "Priority");
    ExtRef = AddEdit(layout, fldExtRefID, "Reference");
    Approved = new TKestroDBCheckBox("Approved", Form.get());
    Approved->SetDataSource(Source);
    Approved->SetDataField(fldApproved);
    layout->addWidget(Approved);
    Plain = new QLineEdit(Form.get());
    layout->addWidget(Plain);
    Tabs = new QTabWidget(Form.get());
    Tabs->addTab(new QWidget, "General");
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    Description = new TKestroDBMemo(page);
    Description->SetDataSource(Source);
    Description->SetDataField(fldDescription);
    pageLayout->addWidget(Description);
    Tabs->addTab(page, "Description");
    layout->addWidget(Tabs);
    Form->show();
  }

  TRules& Bind() {
    Control = std::make_unique<TRuleControl>(*Db);
    Control->SetPermission(&Permission);
    TRules& rules = Control->GetRules(Log);
    rules.BindToForm(Log, Form.get());
    return rules;
  }

  TInstalledDatabase Installed;
  TSession Session{"RuleForms"};
  TDatabase* Db = nullptr;
  TTable Log;
  TNullDialogService Dialogs;
  TVeskPermission Permission;
  std::unique_ptr<QWidget> Form;
  std::unique_ptr<TRuleControl> Control;
  TDataSource* Source = nullptr;
  TKestroDBEdit *Title = nullptr, *Status = nullptr, *Customer = nullptr, *Priority = nullptr, *ExtRef = nullptr;
  TKestroDBCheckBox* Approved = nullptr;
  TKestroDBMemo* Description = nullptr;
  QLineEdit* Plain = nullptr;
  QTabWidget* Tabs = nullptr;
};

TEST_F(RuleControlTest, TheRulesTablesOpenThroughTheGivenOpenProc) {
  std::vector<std::string> opened;
  TRuleControl control(*Db, nullptr, [&opened](TTable& table) {
    opened.push_back(table.TableName());
    table.Open();
  });
  EXPECT_EQ(opened, (std::vector<std::string>{tblRules, tblRulesReq}));
  EXPECT_TRUE(control.Tables().Rules().Active());
  EXPECT_TRUE(control.Tables().RulesReq().Active());
  ASSERT_TRUE(control.OpenProc());

  // The opener's error reaches the creator; without one the tables open directly.
  EXPECT_THROW(TRuleControl(*Db, nullptr, [](TTable&) { throw std::runtime_error("locked"); }), std::runtime_error);
  TRuleControl direct(*Db);
  EXPECT_FALSE(direct.OpenProc());
  EXPECT_TRUE(direct.Tables().Rules().Active());
}

TEST_F(RuleControlTest, LabelsHintsCharCaseAndDefaultsOnTheForm) {
  AddFormRules();
  MakeForm();
  Permission.SetGroup("Admin");
  TRules& rules = Bind();

  EXPECT_EQ(rules.TableName(), "LOG");
  EXPECT_EQ(Title->DisplayLabel()->text(), "Summary");
  EXPECT_EQ(Log.FieldByName(fldTitle).DisplayLabel(), "Summary");
  EXPECT_EQ(Status->DisplayLabel()->text(), "State");
  EXPECT_EQ(Priority->DisplayLabel()->text(), "Priority");   // no label: the default label
  // A bound field without a rule takes the default label.
  EXPECT_EQ(ExtRef->DisplayLabel()->text().toStdString(), Log.FieldByName(fldExtRefID).DisplayLabel());
  EXPECT_EQ(Approved->text(), "Approved by manager");
  EXPECT_EQ(Tabs->tabText(1), "Details");
  EXPECT_EQ(Title->toolTip(), "What went wrong|The request's one-line summary");
  EXPECT_EQ(rules.FindFieldControl(fldCustomer), Customer);
  EXPECT_EQ(rules.FindFieldControl("_no_field"), nullptr);

  // Upper case as typed.
  Log.Insert();
  Status->setFocus();
  QTest::keyClicks(Status, "hold");
  EXPECT_EQ(Status->text(), "HOLD");
  Log.Cancel();

  // A new record takes the defaults, shown in the controls.
  Log.Insert();
  auto changed = rules.ApplyDefaults(Log);
  EXPECT_EQ(changed.size(), 2u);
  EXPECT_EQ(Priority->text(), "High");
  EXPECT_EQ(Status->text(), "OPEN");   // shown in the edit's case
  EXPECT_EQ(Log.FieldByName(fldStatus).AsString(), "Open");
  Log.Cancel();

  // Check-box captions kept on request, while edits still take the labels.
  rules.SetLoaded(false);
  rules.SetKeepCheckBoxCaptions(true);
  Approved->setText("Approved");
  Title->DisplayLabel()->setText("Title");
  rules.BindToForm(Log, Form.get());
  EXPECT_EQ(Approved->text(), "Approved");
  EXPECT_EQ(Title->DisplayLabel()->text(), "Summary");
}

TEST_F(RuleControlTest, GuestSeesRuledFieldsReadOnly) {
  AddFormRules();
  MakeForm();
  TRules& rules = Bind();   // the permission's first group: Guest
  for (TKestroDBEdit* edit : {Title, Status, Customer, Priority}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->Protected());
    EXPECT_FALSE(edit->ReadOnly());   // its own read-only state is untouched
    EXPECT_EQ(edit->palette().color(QPalette::Base), ButtonFaceColor());
  }
  EXPECT_TRUE(Description->isReadOnly());
  EXPECT_FALSE(Approved->isEnabled());
  // A bound field without a rule stays editable.
  EXPECT_FALSE(ExtRef->isReadOnly());
  EXPECT_TRUE(Form->styleSheet().isEmpty() && Title->styleSheet().isEmpty());

  // Typing into a protected edit changes nothing.
  Title->setFocus();
  QTest::keyClicks(Title, "x");
  EXPECT_EQ(Log.State(), dsBrowse);
  EXPECT_EQ(Title->text(), "Printer jams");

  // After a log-in as System everything opens, in the window colour.
  Permission.SetGroup("System");
  rules.ApplyAllProtection();
  for (TKestroDBEdit* edit : {Title, Status, Customer, Priority}) {
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(edit->palette().color(QPalette::Base), WindowColor());
  }
  EXPECT_TRUE(Approved->isEnabled());
}

// A data-aware combo is a control of the rules like the edits: protected for
// a Guest, open again for System.
TEST_F(RuleControlTest, ACombosFieldIsProtectedLikeAnEdits) {
  AddFormRules();
  MakeForm();
  auto* combo = new TDBIncCombo(Form.get());
  combo->SetItems({"ACME", "Globex"});
  combo->SetDataSource(Source);
  combo->SetDataField(fldCustomer);
  Form->layout()->addWidget(combo);
  TRules& rules = Bind();   // Guest
  EXPECT_TRUE(combo->ControlProtected());
  EXPECT_FALSE(combo->CanModify());
  combo->setFocus();
  QTest::keyClicks(combo, "G");
  EXPECT_EQ(Log.State(), dsBrowse);
  Permission.SetGroup("System");
  rules.ApplyAllProtection();
  EXPECT_FALSE(combo->ControlProtected());
  EXPECT_TRUE(combo->CanModify());
}

TEST_F(RuleControlTest, ProtectedFieldIsRefusedAtPostPastTheForm) {
  AddFormRules();
  MakeForm();
  Permission.SetGroup("User");
  Bind();
  EXPECT_TRUE(Status->isReadOnly());
  EXPECT_FALSE(Title->isReadOnly());

  // Code that writes the field directly still meets the check at post.
  Log.Edit();
  Log.FieldByName(fldStatus).SetAsString("Closed");
  EXPECT_THROW(Log.Post(), ERuleError);
  EXPECT_EQ(Log.State(), dsEdit);
  Log.Cancel();
  EXPECT_EQ(Log.FieldByName(fldStatus).AsString(), "");

  // A change the user may make is saved.
  Title->setFocus();
  QTest::keyClicks(Title, "!");
  Log.Post();
  EXPECT_EQ(Log.FieldByName(fldTitle).AsString(), "Printer jams!");
}

TEST_F(RuleControlTest, RequiredAndConditionallyRequiredFields) {
  AddFormRules();
  MakeForm();
  Permission.SetGroup("Admin");
  TRules& rules = Bind();

  Log.Insert();
  Log.FieldByName(fldID).SetAsInteger(2);
  EXPECT_EQ(rules.FindMissingRequired(Log), Title);
  EXPECT_EQ(rules.LastMessage(), "The 'Summary' field is required.");

  Title->setFocus();
  QTest::keyClicks(Title, "Screen flickers");            // not yet in the field: the control's text counts
  EXPECT_EQ(rules.FindMissingRequired(Log), Approved);   // a Yes/No holding No is missing
  Approved->click();
  Description->setPlainText("It flickers");
  EXPECT_EQ(rules.FindMissingRequired(Log), nullptr);
  EXPECT_EQ(rules.LastMessage(), "");

  // The customer is required once the status is not blank.
  Status->setFocus();
  QTest::keyClicks(Status, "open");
  EXPECT_EQ(rules.FindMissingRequired(Log), Customer);
  EXPECT_EQ(rules.LastMessage(), "The 'Client' field is required when the \r'State' field is not blank.");

  // Marks: a leading "*" and maroon, once only.
  rules.MarkRequired(Log);
  rules.MarkRequired(Log);
  EXPECT_TRUE(rules.Marked());
  EXPECT_EQ(Customer->DisplayLabel()->text(), "*Client");
  EXPECT_EQ(Title->DisplayLabel()->text(), "*Summary");
  EXPECT_EQ(Customer->DisplayLabel()->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
  EXPECT_EQ(Priority->DisplayLabel()->text(), "Priority");
  EXPECT_EQ(Approved->text(), "*Approved by manager");
  EXPECT_EQ(Tabs->tabText(1), "*Details");

  // A required memo on a hidden page brings its page forward.
  Customer->setFocus();
  QTest::keyClicks(Customer, "Acme");
  Description->clear();
  Tabs->setCurrentIndex(0);
  EXPECT_EQ(rules.FindMissingRequired(Log), Description);
  EXPECT_EQ(Tabs->currentIndex(), 1);
  EXPECT_EQ(Tabs->widget(1)->property("Tag").toInt(), 1);
  Description->setPlainText("Again");
  Log.Post();

  // Browsing: the marks go.
  rules.MarkRequired(Log);
  EXPECT_FALSE(rules.Marked());
  EXPECT_EQ(Customer->DisplayLabel()->text(), "Client");
  EXPECT_EQ(Approved->text(), "Approved by manager");
  EXPECT_EQ(Tabs->tabText(1), "Details");
}

// A lookup combo's label takes the rule's caption and the required mark as
// an edit's does; the marks show only while the record is edited, and every
// one goes with the edit, the page a missing memo brought forward too.
TEST_F(RuleControlTest, MarksShowWhileEditingOnLookupCombosAndAllGoWithTheEdit) {
  AddFormRules();
  AddRule({fldOwner, "Owner", "", "", 0, 1, 0});
  MakeForm();
  auto* ownerLabel = new TKestroLabel("Assigned", Form.get());
  auto* owner = new TKestroDBComboEdit(Form.get());
  owner->SetDataSource(Source);
  owner->SetDataField(fldOwner);
  owner->SetDisplayLabel(ownerLabel);
  Form->layout()->addWidget(ownerLabel);
  Form->layout()->addWidget(owner);
  Permission.SetGroup("Admin");
  TRules& rules = Bind();
  EXPECT_EQ(ownerLabel->text(), "Owner");

  // Browsing: nothing is marked, whatever is missing.
  rules.MarkRequired(Log);
  EXPECT_FALSE(rules.Marked());
  EXPECT_EQ(ownerLabel->text(), "Owner");

  Log.Insert();
  Log.FieldByName(fldID).SetAsInteger(2);
  rules.MarkRequired(Log);
  EXPECT_EQ(ownerLabel->text(), "*Owner");
  EXPECT_EQ(ownerLabel->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
  EXPECT_EQ(Title->DisplayLabel()->text(), "*Summary");

  // Cancelling the edit takes every mark.
  Log.Cancel();
  rules.MarkRequired(Log);
  EXPECT_FALSE(rules.Marked());
  EXPECT_EQ(ownerLabel->text(), "Owner");
  EXPECT_EQ(Title->DisplayLabel()->text(), "Summary");

  // And the mark of the page a save brought forward for a missing memo.
  Log.Insert();
  Log.FieldByName(fldID).SetAsInteger(3);
  Title->setFocus();
  QTest::keyClicks(Title, "Screen flickers");
  Approved->click();
  owner->setFocus();
  QTest::keyClicks(owner, "BOB");
  Tabs->setCurrentIndex(0);
  EXPECT_EQ(rules.FindMissingRequired(Log), Description);
  EXPECT_EQ(Tabs->widget(1)->property("Tag").toInt(), 1);
  Log.Cancel();
  rules.MarkRequired(Log);
  EXPECT_EQ(Tabs->widget(1)->property("Tag").toInt(), 0);
  EXPECT_EQ(Tabs->tabText(1), "Details");
}

TEST_F(RuleControlTest, ConditionOnMissingFieldKeepsTheEdit) {
  AddRule({fldCustomer, "Client", "", "", 0, rqConditional, 0});
  AddCondition(fldCustomer, "_Gone_Field", "");
  MakeForm();
  Permission.SetGroup("Admin");
  TRules& rules = Bind();
  Log.Edit();
  Title->setFocus();
  QTest::keyClicks(Title, "?");
  try {
    rules.FindMissingRequired(Log);
    FAIL() << "no error";
  } catch (const ERuleError& e) {
    EXPECT_NE(std::string(e.what()).find("Gone_Field"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(fldCustomer), std::string::npos) << e.what();
  }
  EXPECT_EQ(Log.State(), dsEdit);
  EXPECT_EQ(Title->text(), "Printer jams?");
  Log.Cancel();
}

// A control of another kind that answers for itself: the rules bind it by
// its field name and use its text; a kind that shows no value is refused.
class TGaugeControl : public QWidget, public TControlHelper {
 public:
  TGaugeControl(QWidget* parent, std::string fieldName, TControlKind kind)
      : QWidget(parent), FFieldName(std::move(fieldName)), FKind(kind) {}
  QWidget* ControlWidget() const override { return const_cast<TGaugeControl*>(this); }
  TControlKind ControlKind() const override { return FKind; }
  std::string ControlFieldName() const override { return FFieldName; }
  bool ControlReadOnly() const override { return false; }
  void SetControlReadOnly(bool) override {}
  bool ControlProtected() const override { return FProtected; }
  void SetControlProtected(bool isProtected) override { FProtected = isProtected; }
  std::string ControlText() const override { return Text; }
  std::string Text;

 private:
  std::string FFieldName;
  TControlKind FKind;
  bool FProtected = false;
};

TEST_F(RuleControlTest, ControlsOfOtherKindsAnswerThroughTheInterface) {
  AddRule({fldCustomer, "Client", "", "", rlAdmin, rqAlways, 0});
  AddRule({fldTarget, "Goal", "", "", 0, rqAlways, 0});
  MakeForm();
  auto* gauge = new TGaugeControl(Form.get(), fldTarget, ckEdit);
  auto* odd = new TGaugeControl(Form.get(), fldCustomer, ckOther);
  odd->setObjectName("odd");
  Permission.SetGroup("User");
  TRules& rules = Bind();
  EXPECT_EQ(rules.FindFieldControl(fldTarget), gauge);
  EXPECT_TRUE(odd->ControlProtected());   // the rule's level is Admin
  EXPECT_FALSE(gauge->ControlProtected());

  // The later control of a field is the one bound; a kind that shows no
  // value cannot be checked.
  EXPECT_EQ(rules.FindFieldControl(fldCustomer), odd);
  Log.Edit();
  try {
    rules.FindMissingRequired(Log);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid controlodd of QWidget");
  }

  // Without it the edit is bound again, and the other control's text counts.
  delete odd;
  rules.BindForm(Log);
  EXPECT_EQ(rules.FindFieldControl(fldCustomer), Customer);
  Log.FieldByName(fldCustomer).SetAsString("Acme");
  EXPECT_EQ(rules.FindMissingRequired(Log), gauge);
  EXPECT_EQ(rules.LastMessage(), "The 'Goal' field is required.");
  gauge->Text = "Q3";
  EXPECT_EQ(rules.FindMissingRequired(Log), nullptr);
  Log.Cancel();
}

// The plain Qt adapter: read-only, protection kept apart from it, colours in the palette.
TEST(ControlHelpersTest, PlainWidgetsThroughTheAdapter) {
  QWidget window;
  window.show();
  auto* edit = new QLineEdit(&window);
  auto* memo = new QPlainTextEdit(&window);
  auto* box = new QCheckBox(&window);
  auto* grid = new QTableWidget(2, 2, &window);

  SetControlReadOnly(edit, true);
  SetControlReadOnly(memo, true);
  SetControlReadOnly(box, true);
  SetControlReadOnly(grid, true);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  for (QWidget* w : std::initializer_list<QWidget*>{edit, memo, box, grid}) EXPECT_TRUE(GetControlReadOnly(w));
  SetControlReadOnly(grid, false);
  EXPECT_NE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

  // Protection over a read-only edit gives back the edit's own state when lifted.
  TControlRef ref(edit);
  ref->SetControlProtected(true);
  EXPECT_TRUE(edit->isReadOnly());
  ref->SetControlProtected(false);
  EXPECT_TRUE(edit->isReadOnly());
  SetControlReadOnly(edit, false);
  ref->SetControlProtected(true);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_FALSE(GetControlReadOnly(edit));   // its own state
  ref->SetControlProtected(false);
  EXPECT_FALSE(edit->isReadOnly());

  // Colours: edit-like widgets only, through the palette.
  SetControlEditable(edit, false);
  EXPECT_EQ(GetControlColor(edit), ButtonFaceColor());
  EXPECT_TRUE(edit->isReadOnly());
  QColor before = box->palette().color(QPalette::Base);
  SetControlColor(box, Qt::red);
  EXPECT_EQ(box->palette().color(QPalette::Base), before);
  EXPECT_TRUE(edit->styleSheet().isEmpty());
  EXPECT_EQ(GetControlField(edit), nullptr);
  EXPECT_EQ(GetControlField(nullptr), nullptr);

  // Character case on a plain edit.
  SetLineEditCharCase(edit, 2);
  edit->setReadOnly(false);
  edit->clear();
  QTest::keyClicks(edit, "MiXed");
  EXPECT_EQ(edit->text(), "mixed");
}

}   // namespace
