// The requirement dialog: its start from a stored condition and its answer.
#include "ClientFixture.h"

#include "client/RequireForm.h"
#include "controls/Edits.h"
#include "controls/ListBoxCombo.h"

#include <QComboBox>
#include <QPushButton>

namespace {

class RequireFormTest : public ::testing::Test {
 protected:
  TRequireForm Form;
  void SetUp() override {
    Form.FieldLabels = {"Status", "Priority", "Owner", "Resolution"};
    Form.FieldLabel = "Resolution";
  }
};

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
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.CheckLabel, "Status");
  EXPECT_EQ(Form.MatchValue, "");
}

TEST_F(RequireFormTest, AFieldThatLeftTheListStartsWithNoneChosen) {
  Form.CheckLabel = "Gone Field";
  Form.MatchValue = "x";
  TDialogScript script;
  script.Then([this](QDialog&) {
    EXPECT_EQ(Form.MasterCombo()->text(), "");
    EXPECT_FALSE(Form.OKButton()->isEnabled());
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
    Form.ConditionCombo()->setCurrentIndex(1);
    Form.OKButton()->click();
    return int(mrCancel);
  });
  ASSERT_EQ(Form.Execute(), mrOk);
  EXPECT_EQ(Form.MatchValue, "");
}

}   // namespace
