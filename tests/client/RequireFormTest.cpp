// The requirement dialog: its start from a stored condition, its answer, and
// the judgement of a match value for the check field as the rules window runs it.
#include "ClientFixture.h"

#include "client/RequireForm.h"
#include "client/RulesForm.h"
#include "controls/Edits.h"
#include "controls/ListBoxCombo.h"
#include "controls/RuleControl.h"
#include "data/KestroDB.h"
#include "data/Rules.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

// Two fixtures drive the requirement dialog, by itself here and from the rules window in
// RequireValueTest. A test queues a handler on TDialogScript, then starts the modal run. The
// handler works the dialog's widgets while it is open, and the answer is checked once the run
// returns. The bare dialog takes its start from CheckLabel and MatchValue and leaves its answer in
// the same two fields, so they must be set before Execute. The second fixture adds a database with
// rules and compares the rows of RulesReq.
class RequireFormTest : public ::testing::Test {
 protected:
  TRequireForm Form;
  void SetUp() override {
    Form.FieldLabels = {"Status", "Priority", "Owner", "Resolution"};
    Form.FieldLabel = "Resolution";
  }
};

// MatchValue is left empty, and that alone makes the dialog open on "Is not Blank", a condition
// that needs no value, so OK is enabled from the start.
TEST_F(RequireFormTest, AStoredNotBlankConditionOpensReadyToConfirm) {
  Form.CheckLabel = "Status";
  TDialogScript script;
  script.Then([this](QDialog&) {
    EXPECT_EQ(Form.windowTitle(), "Requirement - Resolution");
    EXPECT_FALSE(Form.MasterCombo()->Items().contains("Resolution"));   // never its own field
    EXPECT_EQ(Form.ConditionCombo()->currentText(), "Is not Blank");
    EXPECT_FALSE(Form.MatchVal()->isEnabled());
    EXPECT_TRUE(Form.OKButton()->isEnabled());
    Form.OKButton()->click();
    // The OK click has already settled the result, as the mrOk expected below shows. Had the click
    // been refused, this value would cancel the run and fail the test.
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.CheckLabel, "Status");
  // An empty value is how "Is not Blank" is handed back, the same form in which it came in.
  EXPECT_EQ(Form.MatchValue, "");
}

TEST_F(RequireFormTest, AFieldThatLeftTheListStartsWithNoneChosen) {
  Form.CheckLabel = "Gone Field";
  Form.MatchValue = "x";
  TDialogScript script;
  script.Then([this](QDialog&) {
    EXPECT_EQ(Form.MasterCombo()->text(), "");
    EXPECT_FALSE(Form.OKButton()->isEnabled());
    // The position is looked up by label because the dialog leaves its own field out of the list,
    // so an index into FieldLabels need not fit.
    Form.MasterCombo()->SetItemIndex(int(Form.MasterCombo()->Items().indexOf("Priority")));
    Form.MatchVal()->setText("High");
    EXPECT_TRUE(Form.OKButton()->isEnabled());
    Form.MatchVal()->clear();
    EXPECT_FALSE(Form.OKButton()->isEnabled());   // "Is Equal To" needs a value
    Form.MatchVal()->setText("High");
    Form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.CheckLabel, "Priority");
  EXPECT_EQ(Form.MatchValue, "High");
}

// The kind of condition follows from MatchValue alone. It survives although the check field cannot
// be found, and choosing a field is then enough to confirm.
TEST_F(RequireFormTest, ANotBlankConditionOnAFieldThatLeftTheListKeepsItsKind) {
  Form.CheckLabel = "Gone Field";
  TDialogScript script;
  script.Then([this](QDialog&) {
    EXPECT_EQ(Form.ConditionCombo()->currentText(), "Is not Blank");
    EXPECT_FALSE(Form.MatchVal()->isEnabled());
    EXPECT_FALSE(Form.OKButton()->isEnabled());   // no check field yet
    Form.MasterCombo()->SetItemIndex(int(Form.MasterCombo()->Items().indexOf("Status")));
    EXPECT_TRUE(Form.OKButton()->isEnabled());
    Form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.CheckLabel, "Status");
  EXPECT_EQ(Form.MatchValue, "");
}

TEST_F(RequireFormTest, SwitchingToNotBlankDiscardsATypedValue) {
  Form.CheckLabel = "Owner";
  Form.MatchValue = "ANN";
  TDialogScript script;
  script.Then([this](QDialog&) {
    EXPECT_EQ(Form.ConditionCombo()->currentText(), "Is Equal To");
    EXPECT_EQ(Form.MatchVal()->text(), "ANN");
    // Index 1 is "Is not Blank". "ANN" must not come back with it, since a value left in
    // MatchValue would turn the answer into an "Is Equal To" condition.
    Form.ConditionCombo()->setCurrentIndex(1);
    Form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.MatchValue, "");
}

// The dialog as the rules window runs it: an "Is Equal To" value is judged
// for the check field with the table's rules, its lookup list included.
class RequireValueTest : public ClientFixture {
 protected:
  // Owned here, while Host.Rules only points to it.
  std::unique_ptr<TRuleControl> ValueRules;
  void SetUp() override {
    ClientFixture::SetUp();
    ValueRules = std::make_unique<TRuleControl>(Db());
    for (const char* status : {"Open", "Closed"})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " +
                       QuoteIdent(fldInactive) + ") VALUES (?, 0)",
                   {std::string(status)});
    // The names are held as pointers to the constants. Both tuples must have the same type for the
    // braced list to compile, hence std::string() and not "" for the missing lookup table.
    for (const auto& [field, required, lookup] :
         {std::tuple{&fldResolution, 2, std::string()}, std::tuple{&fldStatus, 0, tblStatus}})
      Db().ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                       QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleRequired) + ", " +
                       QuoteIdent(fldRuleFlags) + ", " + QuoteIdent(fldRuleLookupTab) + ", " +
                       QuoteIdent(fldRuleProtected) + ", " + QuoteIdent(fldRuleCharCase) +
                       ") VALUES (?, ?, ?, 0, ?, 0, 0)",
                   {UpperCase(tblLog), UpperCase(*field), required, lookup});
    ValueRules->SetLookupCache(&Host.Cache);
    Host.Rules = ValueRules.get();
    Host.Log->Open();
  }
  void TearDown() override {
    // The window goes first, while the rules and the database still exist. Host.Rules is cleared
    // before ValueRules is released, so the host never points at a destroyed object.
    if (TRulesForm* form = RulesForm()) delete form;
    SettleEvents();
    Host.Rules = nullptr;
    ValueRules.reset();
    ClientFixture::TearDown();
  }
  // The conditions stored for Resolution: "MASTER=value".
  std::vector<std::string> StoredRequirements() {
    // A table of its own reads the stored rows, not what the window holds in memory.
    TTable table(&Db());
    table.SetTableName(tblRulesReq);
    table.Open();
    std::vector<std::string> result;
    for (table.First(); !table.Eof(); table.Next())
      result.push_back(table.FieldByName(fldRuleMasterFld).AsString() + "=" +
                       table.FieldByName(fldRuleValue).AsString());
    return result;
  }
};

// A value the check field can never have ("Clozed" for Status, "Maybe" for
// the Yes/No Closed) is refused by the field's label, the typing kept and
// the dialog open; a value of the list is stored as the list spells it.
TEST_F(RequireValueTest, AValueTheCheckFieldCanNeverHaveIsRefusedByItsLabel) {
  TRulesForm* form = ShowRulesWindow(*Host.Log, "Work Request", fldResolution);
  ASSERT_NE(form, nullptr);
  // One round of the dialog: Refused is typed first and must fail with Reason, then Taken is typed
  // and must be stored as Stored.
  struct TCase {
    std::string Field;
    QString Refused;
    std::string Reason;
    QString Taken;
    std::string Stored;
  };
  const std::vector<TCase> cases = {
      {fldStatus, "Clozed", "it is no value of the " + tblStatus + " list", "closed", "Closed"},
      {fldClosed, "Maybe", "type Yes or No", "yes", "Yes"},
  };
  // Grows with each case, because both conditions are added to the same field, Resolution.
  std::vector<std::string> stored;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    Dialogs.ClearCalls();
    const std::string label = FieldLabelText(Host.Log->FieldByName(c.Field));
    TDialogScript script;
    script.Then([&](QDialog& dialog) {
      auto& require = dynamic_cast<TRequireForm&>(dialog);
      // The focus check further down needs an active window.
      dialog.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      const int item = int(require.MasterCombo()->Items().indexOf(QString::fromStdString(label)));
      // The handler returns a value, and GoogleTest's ASSERT macros work only in functions
      // returning void. Therefore EXPECT is used, and the calls are tested for emptiness before
      // the first is read.
      EXPECT_GE(item, 0) << label;
      require.MasterCombo()->SetItemIndex(item);
      require.MatchVal()->setText(c.Refused);
      require.OKButton()->click();
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(Dialogs.Calls().size(), 1u);
      if (!Dialogs.Calls().empty()) {
        EXPECT_EQ(Dialogs.Calls()[0].Caption, "Invalid Value: " + label);
        EXPECT_EQ(Dialogs.Calls()[0].Text,
                  label + " does not take \"" + c.Refused.toStdString() + "\": " + c.Reason + ".");
      }
      EXPECT_EQ(require.MatchVal()->text(), c.Refused);
      EXPECT_EQ(QApplication::focusWidget(), require.MatchVal());
      EXPECT_EQ(StoredRequirements(), stored);   // nothing stored
      require.MatchVal()->setText(c.Taken);
      require.OKButton()->click();
      return int(mrCancel);
    });
    form->MandNewButtonClick();
    // Still the one message from the refusal: the second OK click raised none.
    EXPECT_EQ(Dialogs.Calls().size(), 1u);
    stored.push_back(UpperCase(c.Field) + "=" + c.Stored);
    EXPECT_EQ(StoredRequirements(), stored);
  }
}

}   // namespace
