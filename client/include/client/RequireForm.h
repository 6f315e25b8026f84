// The requirement dialog: when a field becomes required — "field X is equal
// to a value" or "field X is not blank". The rules window opens it for a new
// or an existing condition and stores the answer as a RulesReq row.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;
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

  // Shows the dialog modally; on mrOk CheckLabel and MatchValue hold the
  // answer (MatchValue empty for "Is not Blank").
  int Execute();

  TVeskIncCombo* MasterCombo() const { return FMasterCombo; }
  QComboBox* ConditionCombo() const { return FConditionCombo; }
  TVeskEdit* MatchVal() const { return FMatchVal; }
  QPushButton* OKButton() const { return FOKButton; }

 private:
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
};
