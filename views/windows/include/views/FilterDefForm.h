// The "Filter" dialog: edits one filter condition on one field (a value, a
// list of values or a range, the match options, whether the field must have
// changed) and says with which condition of the list it is joined, by AND
// (as its sub-condition) or by OR (as an alternative). The condition trees
// and the header menu's Add Filter run it.
//
// The dialog runs through ExecModal, so a test answers it by filling its
// controls (the accessors below) and clicking OK or Cancel.
#pragma once

#include "views/FilterItems.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;
class TDataSet;
class TField;
class TFilterTable;
class TKestroDBList;
class TKestroLookupList;
class TVeskTableCache;
class TVeskTables;

// The cache of the lookup table whose values a field takes, or null.
using TLookupCacheFinder = std::function<TVeskTableCache*(TDataSet& dataSet, const std::string& fieldName)>;

class TFilterDefForm : public QDialog {
  Q_OBJECT
 public:
  // fieldTypes gives a field's declared type (null: the field's own type);
  // the caption is the field's label, " - " and the suffix.
  TFilterDefForm(const TVeskTables* fieldTypes, const QString& captionSuffix, TLookupCacheFinder finder,
                 QWidget* parent = nullptr);
  ~TFilterDefForm() override;

  // The panel "Match Condition and Changed " / "Match Condition" / "Match
  // Changed" is shown.
  bool ShowChanged() const { return FShowChanged; }
  void SetShowChanged(bool show);
  // Without it the dialog only shows the condition: OK is disabled.
  bool Editable() const { return FEditable; }
  void SetEditable(bool editable);

  // Edits a copy of item (null: a new condition on the field) against the
  // conditions of source, which the dialog offers to join it to (without
  // item's own subtree). simple starts with one value box. position is the
  // index in source of the condition a new one is joined to first (negative:
  // the last one). Returns the edited copy, or null when cancelled; then
  // JoinTarget and AndSelected tell where it goes.
  std::unique_ptr<TFilteritem> EditFilterItem(const TFilterItems& source, TField& field, bool simple, int position,
                                              const TFilteritem* item);
  // Whether AND is chosen (else OR).
  bool AndSelected() const;
  // The text of JoinLabel for the current choice.
  std::string JoinText() const;
  // The condition of the chosen FilterBox entry; null for the blank entry.
  const TFilteritem* JoinTarget() const;

  // The controls, for the condition trees and tests.
  bool SimpleMode() const { return FSimple; }
  void SetSimpleMode(bool simple);
  TKestroLookupList* ValueBox() const { return FValueBox; }
  TKestroDBList* ValueList() const { return FValueList; }
  QRadioButton* UseListButton() const { return FUseListButton; }
  QRadioButton* RangeButton() const { return FRangeButton; }
  QLineEdit* StartEdit() const { return FStartEdit; }
  QLineEdit* EndEdit() const { return FEndEdit; }
  QCheckBox* StartExclude() const { return FStartExclude; }
  QCheckBox* EndExclude() const { return FEndExclude; }
  QCheckBox* MatchCaseBox() const { return FMatchCaseBox; }
  QCheckBox* WholeWordBox() const { return FWholeWordBox; }
  QCheckBox* MatchNotEqualBox() const { return FMatchNotEqualBox; }
  QRadioButton* ANDButton() const { return FANDButton; }
  QRadioButton* ORButton() const { return FORButton; }
  QComboBox* FilterBox() const { return FFilterBox; }
  // Under the AND/OR choice: the whole filter as it will apply with the
  // condition placed as chosen ("this" before its label), so the choice
  // says which group the condition joins.
  QLabel* JoinLabel() const { return FJoinLabel; }
  // The Changed choices: 0 "Match Condition", 1 "Match Condition and
  // Changed ", 2 "Match Changed".
  QRadioButton* ChangedButton(int changed) const;
  QToolButton* DateButton() const { return FDateButton; }
  QPushButton* SimpleButton() const { return FSimpleButton; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void LayOut();
  void FillControls();
  void UpdateControls();
  // Takes the controls into the working copy, each value through
  // TakeTypedValue; false (with the message shown and the failing control
  // focused) when one is refused.
  bool CollectFilterItem();
  // A value typed for the field (the simple box, a list value, a range
  // bound): a date or number read as every editor of the field reads it and
  // kept in the one form the conditions keep (a date as the field shows it,
  // which a list value must match; a number as the number read), a Yes/No
  // field's value as Yes or No, a text as typed if it has no control
  // character in a one-line field. False, with the refusal in the field's
  // words by its label ("Invalid Value: <label>") and the control focused,
  // the typing kept, when the field does not take it.
  bool TakeTypedValue(QWidget* control, std::string& text, bool bound);
  void OKClick();
  // With no value chosen (not a range, not a change test alone): asks
  // "No Value Chosen" whether the blank records are meant; false on No.
  bool ConfirmNoValue();
  void PutDateButton(QLineEdit* edit);

  const TVeskTables* FFieldTypes;
  QString FCaptionSuffix;
  TLookupCacheFinder FFinder;
  bool FShowChanged = false;
  bool FEditable = true;
  bool FSimple = false;
  TField* FField = nullptr;
  int FFieldType = 0;
  std::unique_ptr<TFilteritem> FWork;
  bool FCollected = false;
  std::vector<const TFilteritem*> FCandidates;   // by FilterBox entry - 1
  const TFilterItems* FSource = nullptr;          // the conditions while editing
  int FEdited = -1;                               // the edited one's index there

  QWidget* FChangedPanel;
  QRadioButton* FChangedButtons[3];
  QLabel* FValLabel;
  TKestroLookupList* FValueBox;
  TKestroDBList* FValueList;
  QWidget* FAdvanced;
  QRadioButton* FUseListButton;
  QRadioButton* FRangeButton;
  QLineEdit* FStartEdit;
  QLineEdit* FEndEdit;
  QCheckBox* FStartExclude;
  QCheckBox* FEndExclude;
  QCheckBox* FMatchCaseBox;
  QCheckBox* FWholeWordBox;
  QCheckBox* FMatchNotEqualBox;
  QRadioButton* FANDButton;
  QRadioButton* FORButton;
  QComboBox* FFilterBox;
  QLabel* FJoinLabel;
  QToolButton* FDateButton;
  QPushButton* FSimpleButton;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
  QPushButton* FHelpButton;
};

// A new dialog; the caller frees it.
std::unique_ptr<TFilterDefForm> CreateFilterDefForm(const TVeskTables* fieldTypes, const QString& captionSuffix,
                                                    TLookupCacheFinder finder, QWidget* parent = nullptr);

// The header menu's Add Filter: the dialog (advanced, caption suffix
// "Filter") edits a new condition on the view's field; on OK it joins the
// view's conditions as chosen and true. False when cancelled or the view has
// no such field.
bool AddViewFilter(TFilterTable& view, const std::string& fieldName, QWidget* parent);
