/*
 * Edits one condition under which a field must be filled in: a check field, and either a value it
 * must equal or the demand that it not be blank. The caller sets the labels and any stored
 * condition, may hand over the means to judge values through JudgeValuesBy, and then calls
 * Execute, which fills the controls and runs the dialog modally. OKClick judges the value before
 * it writes CheckLabel and MatchValue back for the caller to read. An empty MatchValue stands for
 * "is not blank", both on the way in and on the way out.
 */
#include "client/RequireForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/Edits.h"
#include "controls/ListBoxCombo.h"
#include "controls/ModalDialogs.h"
#include "controls/RuleControl.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"
#include "platform/DialogService.h"
#include "requests/RequestPerson.h"

namespace {
constexpr int RequireHelpContext = 325;

// Why the value a condition compares with is one the field can never show,
// empty when it can (text then in the stored spelling). A Yes/No field
// (a smallint, shown Yes or No) shows Yes or No; any other is judged by
// TypedLookupValueRefusal, its lookup list included.
std::string RequirementValueRefusal(const TField& field, TTableRules* rules, std::string& text) {
  if (VeskTableTypes.FieldType(field) != ftSmallint) return TypedLookupValueRefusal(field, rules, text);
  for (const char* answer : {"Yes", "No"})
    if (SameText(TrimBlanks(text), answer)) {
      // The caller's text is replaced by the spelling of the list, so "yes" typed by the user is
      // stored as "Yes".
      text = answer;
      return {};
    }
  return RefusalText(FieldLabelText(field), text, "type Yes or No");
}

}   // namespace

TRequireForm::TRequireForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Field Rule Definition"));
  auto* layout = new QVBoxLayout(this);
  FRequireLabel = new QLabel(this);
  FRequireLabel->setObjectName("RequireLabel");
  QFont bold = FRequireLabel->font();
  bold.setBold(true);
  FRequireLabel->setFont(bold);
  layout->addWidget(FRequireLabel);
  FDesc = new QLabel(this);
  FDesc->setObjectName("Desc");
  FDesc->setWordWrap(true);
  layout->addWidget(FDesc);
  FSteps = new QLabel(this);
  FSteps->setObjectName("Steps");
  layout->addWidget(FSteps);

  auto* form = new QFormLayout;
  FMasterCombo = new TVeskIncCombo(this);
  FMasterCombo->setObjectName("MasterCombo");
  auto* masterLabel = new QLabel(tr("&1. Check Field:"), this);
  masterLabel->setBuddy(FMasterCombo);
  form->addRow(masterLabel, FMasterCombo);
  FConditionCombo = new QComboBox(this);
  FConditionCombo->setObjectName("ConditionCombo");
  // The order matters: ConditionChanged and Execute take index 0 as equality and index 1 as "not
  // blank".
  FConditionCombo->addItems({tr("Is Equal To"), tr("Is not Blank")});
  auto* conditionLabel = new QLabel(tr("&2. Match Condition:"), this);
  conditionLabel->setBuddy(FConditionCombo);
  form->addRow(conditionLabel, FConditionCombo);
  FMatchVal = new TVeskEdit(this);
  FMatchVal->setObjectName("MatchVal");
  FMatchValText = new QLabel(tr("&3. Match Value:"), this);
  FMatchValText->setObjectName("MatchValText");
  FMatchValText->setBuddy(FMatchVal);
  form->addRow(FMatchValText, FMatchVal);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FOKButton = new QPushButton(tr("OK"), this);
  FOKButton->setObjectName("OKBtn");
  FOKButton->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("CancelBtn");
  auto* help = new QPushButton(tr("Help"), this);
  help->setObjectName("HelpBtn");
  buttons->addWidget(FOKButton);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);

  connect(FOKButton, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [] { ClientHost().ShowHelp(RequireHelpContext); });
  connect(FConditionCombo, &QComboBox::currentIndexChanged, this, &TRequireForm::ConditionChanged);
  connect(FMatchVal, &QLineEdit::textChanged, this, &TRequireForm::UpdateOK);
  connect(FMasterCombo, &QLineEdit::textChanged, this, &TRequireForm::UpdateOK);
  FMasterCombo->SetOnChange([this](TCustomIncCombo*) { UpdateOK(); });
}

// Call this before Execute. Without checkField, OKClick accepts the typed value unjudged. The rule
// control is kept as a plain pointer and must outlive the dialog; when it is null, the value is
// judged without the table's rules.
void TRequireForm::JudgeValuesBy(TRuleControl* rules, const std::string& tableKey,
                                 std::function<TField*(const QString&)> checkField) {
  FRuleControl = rules;
  FTableKey = tableKey;
  FCheckField = std::move(checkField);
}

void TRequireForm::OKClick() {
  const QString label = FMasterCombo->text();
  // The edit is disabled for "is not blank", so text left in it from an earlier choice is dropped
  // here and the result is an empty value.
  QString value = FMatchVal->isEnabled() ? FMatchVal->text() : QString();
  // The conditional covers the whole "&&" expression: the field is looked up when there is a value
  // and a lookup function. Otherwise the pointer is null and the judging is skipped.
  if (TField* field = !value.isEmpty() && FCheckField ? FCheckField(label) : nullptr) {
    std::string text = value.toStdString();
    std::string refusal;
    try {
      TTableRules rules;
      rules.SetTableName(FTableKey);
      if (FRuleControl) FRuleControl->Tables().LoadTable(rules, nullptr);
      refusal = RequirementValueRefusal(*field, FRuleControl ? &rules : nullptr, text);
    } catch (const std::exception& error) {
      // The lookup list could not be read: nothing is stored unjudged.
      WriteTrace("Requirement", error.what());
      refusal = "The values of " + FieldLabelText(*field) + " cannot be read now: try again.";
    }
    // The dialog stays open after a refusal, with CheckLabel and MatchValue still as the caller
    // set them.
    if (!refusal.empty()) {
      FMatchVal->setFocus();
      ShowMsgBox("Invalid Value: " + FieldLabelText(*field), refusal, mtError, 0, mbOK);
      return;
    }
    value = QString::fromStdString(text);
  }
  CheckLabel = label;
  MatchValue = value;
  done(mrOk);
}

// A label typed out in full counts as chosen, as one picked from the list does. A partial label
// does not.
bool TRequireForm::FieldChosen() const {
  return FMasterCombo->ItemIndex() >= 0 || FMasterCombo->Items().contains(FMasterCombo->text());
}

// The typed value is kept when the edit is disabled, so switching back to equality brings it back.
void TRequireForm::ConditionChanged() {
  bool equal = FConditionCombo->currentIndex() == 0;
  FMatchVal->setEnabled(equal);
  FMatchValText->setEnabled(equal);
  SetControlColor(FMatchVal, equal ? QPalette().color(QPalette::Base) : QPalette().color(QPalette::Button));
  UpdateOK();
}

void TRequireForm::UpdateOK() {
  FOKButton->setEnabled(FieldChosen() && (!FMatchVal->isEnabled() || !FMatchVal->text().isEmpty()));
}

int TRequireForm::Execute() {
  FRequireLabel->setText("Require '" + FieldLabel + "'");
  setWindowTitle("Requirement - " + FieldLabel);
  QStringList items = FieldLabels;
  // A field cannot be the condition of its own requirement, so it is not offered.
  items.removeAll(FieldLabel);
  FMasterCombo->SetItems(items);
  FMatchVal->setText(MatchValue);
  int checkIndex = CheckLabel.isEmpty() ? -1 : int(FMasterCombo->Items().indexOf(CheckLabel));
  if (checkIndex >= 0) {
    FMasterCombo->SetItemIndex(checkIndex);
  } else {
    // A field that has left the list starts the dialog with none chosen.
    FMasterCombo->SetItemIndex(-1);
    FMasterCombo->SetTextQuiet(QString());
  }
  // A stored condition keeps its kind even when its field has left the list.
  FConditionCombo->setCurrentIndex(!CheckLabel.isEmpty() && MatchValue.isEmpty() ? 1 : 0);
  FDesc->setText("Define the condition that determines when the user is required to fill in the " + FieldLabel +
                 " field.\r\rTo set this condition:");
  FSteps->setText(
      "1. Select the field to check.\r2. Select the match condition.\r3. If checking for a value, enter the match "
      "value.");
  // Called directly, because the combo sends no signal when the index set is the one it already
  // has, and the match edit and OK would then keep their old state.
  ConditionChanged();
  FMasterCombo->setFocus();
  return ExecModal(*this);
}
