// The requirement dialog: when a field becomes required — "field X is equal
// to a value" or "field X is not blank". The rules window opens it for a new
// or an existing condition and stores the answer as a RulesReq row.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class TField;
class TRuleControl;
class TVeskEdit;
class TVeskIncCombo;

class TRequireForm : public QDialog {
  Q_OBJECT
 public:
  explicit TRequireForm(QWidget* parent = nullptr);

  // Set before Execute: the labels of the table's fields, the label of the
  // field the rule is for, the label of the current check field (empty for a
  // new condition; a label no longer in the list starts with none chosen)
  // and the current match value (empty: "is not blank").
  QStringList FieldLabels;
  QString FieldLabel;
  QString CheckLabel;
  QString MatchValue;

  // Makes OK judge an "Is Equal To" value for its check field: checkField
  // gives the field a check label stands for (null: the value is taken as
  // typed); the rules of the table (its key) are read as stored from the
  // session's rules tables at OK, so the value must be in the field's lookup
  // list (no rule control: no list is checked). The value is judged as every
  // place that takes a value for a field outside the work-request window
  // judges it (TypedLookupValueRefusal; a Yes/No field takes Yes or No) and
  // kept in the list's spelling; a refused one is told by the field's label
  // ("Invalid Value: Status"), the typing kept and the dialog open.
  void JudgeValuesBy(TRuleControl* rules, const std::string& tableKey,
                     std::function<TField*(const QString& checkLabel)> checkField);

  // Shows the dialog modally; on mrOk CheckLabel and MatchValue hold the
  // answer (MatchValue empty for "Is not Blank").
  int Execute();

  TVeskIncCombo* MasterCombo() const { return FMasterCombo; }
  QComboBox* ConditionCombo() const { return FConditionCombo; }
  TVeskEdit* MatchVal() const { return FMatchVal; }
  QPushButton* OKButton() const { return FOKButton; }

 private:
  void OKClick();
  void ConditionChanged();
  void UpdateOK();
  bool FieldChosen() const;

  TVeskIncCombo* FMasterCombo;
  QComboBox* FConditionCombo;
  TVeskEdit* FMatchVal;
  QLabel* FMatchValText;
  QLabel* FRequireLabel;
  QLabel* FDesc;
  QLabel* FSteps;
  QPushButton* FOKButton;
  TRuleControl* FRuleControl = nullptr;
  std::string FTableKey;
  std::function<TField*(const QString&)> FCheckField;
};
