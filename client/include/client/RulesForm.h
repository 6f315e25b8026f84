// "Rules Administration": the field rules of one table (the work-request
// table or a lookup table) kept in Rules, with the conditions of a
// conditional requirement in RulesReq. One window at most, made on demand
// and freed when closed. After every change the open windows of the table
// hear window message 4 (reload the rules); for the work-request table the
// lookup window hears 12 as well (its labels may follow the work-request
// labels).
//
// What a rule holds: a label and a hint of one line (no control character,
// refused by the box's caption), and a Default Value the field takes, judged
// as the work-request window judges what is typed into the field
// (TypedLookupValueRefusal with the rule's own lookup table; an inactive
// value of the list is refused) and refused by the field's label. A value
// of the list is stored as the list spells it.
//
// Failures: a rules table or the copy of the caller's table that cannot be
// opened is shown ("Cannot Open Database") and the window closes; the program
// goes on. A refused save leaves the rule in edit with its message and the
// focus in the box refused; a condition without a field never reaches the
// table.
#pragma once

#include "controls/VeskForm.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QGroupBox;
class TButtonPanel;
class TDataSource;
class TFilterTable;
class TKestroDBEdit;
class TKestroDBMemo;
class TMyAppUtils;
class TSpeedBtn;
class TVeskDBIncCombo;
class TVeskListBox;
class TVeskTableCache;
class TVeskUniqueID;
class TViewMemoForm;

// The registry section of the window's placement and list font.
inline constexpr const char* RulesViewSection = "RulesView";

class TRulesForm : public TVeskForm {
  Q_OBJECT
 public:
  // Builds the window; its tables stay closed until OpenRulesFor. Raises
  // when there is no main database.
  TRulesForm();
  ~TRulesForm() override;

  // Shows the rules of the dataset's table (a lookup table when the dataset
  // is a filtered table the lookup cache names) and selects the field
  // (case aside; the first field when none matches). False when a table
  // could not be opened: the error was shown and the window is closing.
  bool OpenRulesFor(TDataSet& dataSet, const std::string& title, QWidget* button, const std::string& fieldName);

  // ---- the field list ----
  // Rebuilds the field list and the set of fields with a rule (not while a
  // rule is edited).
  void RefreshRuleFields();
  // Selects the list's current field (posting a rule being edited first).
  void FldListClick();
  // Selects the field by its name (case aside); false when it is not listed.
  bool SelectField(const std::string& fieldName);
  // Whether the listed field at the index has a rule row not flagged Hidden.
  bool HasRule(int index) const;
  // The field name of the selected item, empty when none.
  std::string SelectedFieldName() const;

  // ---- rule rows ----
  // New or Edit: edits the field's rule, or starts a new one for a field
  // without one. Only with the Edit Rules right and while nothing is edited.
  void EditButtonClick();
  // Posts the rule; fromButton marks the explicit save (no question).
  // False when the post was refused.
  bool SaveButtonClick(bool fromButton = true);
  void CancelButtonClick();
  void DeleteClick();
  // Reads the rules again, rebuilds the list keeping the selected field,
  // and tells the open windows (SendUpdateMessage).
  void RefreshForm();
  // Window message 4 for the table; 12 to the lookup window for Log.
  void SendUpdateMessage();

  // ---- conditions ----
  void MandListEnter();
  void MandListExit();
  void MandNewButtonClick();
  void MandEditButtonClick();
  void MandDeleteButtonClick();
  // The condition text of a RulesReq row's field and value.
  std::string ConditionText(const std::string& masterField, const std::string& value) const;

  // ---- lookup tables, notes, report ----
  void LoadLookupTableChoices();
  void Rules_LookupChange();
  void TablePropBtnClick();
  void TableProp1Click();
  // Opens the memo viewer on the usage notes (also a double click in them).
  void ShowNotesButtonClick();
  void ReportClick();
  void BoldFont1Click();

  // ---- state for the window's users and tests ----
  const std::string& RulesTableName() const { return FTableName; }
  bool IsLogTable() const { return FIsLog; }
  bool CanEditRules() const { return FCanEdit; }
  TFilterTable* RuleTab() const { return FRuleTab.get(); }
  TFilterTable* MandRuleTab() const { return FMandRuleTab.get(); }
  TFilterTable* InTab() const { return FInTab.get(); }
  TDataSource* DataRule() const { return FDataRule; }
  TVeskListBox* FldList() const { return FFldList; }
  TVeskListBox* MandList() const { return FMandList; }
  QLabel* MandHeader() const { return FMandHeader; }
  QPushButton* MandNewButton() const { return FMandNewButton; }
  QPushButton* MandEditButton() const { return FMandEditButton; }
  QPushButton* MandDeleteButton() const { return FMandDeleteButton; }
  TKestroDBEdit* LabelEdit() const { return FLabelEdit; }
  QLineEdit* FieldLabelDisplay() const { return FFieldLabelDisplay; }
  TKestroDBEdit* DefaultEdit() const { return FDefaultEdit; }
  TKestroDBEdit* HintEdit() const { return FHintEdit; }
  TKestroDBMemo* HelpMemo() const { return FHelpMemo; }
  TVeskDBIncCombo* LookupCombo() const { return FLookupCombo; }
  TVeskDBIncCombo* AccessEdit() const { return FAccessEdit; }
  TVeskDBIncCombo* CaseEdit() const { return FCaseEdit; }
  TVeskDBIncCombo* RequireEdit() const { return FRequireEdit; }
  QLineEdit* DatabaseColumn() const { return FDatabaseColumn; }
  QToolButton* TablePropBtn() const { return FTablePropBtn; }
  QToolButton* ShowNotesButton() const { return FShowNotesButton; }
  TButtonPanel* ToolButtons() const { return FToolPanel; }
  TSpeedBtn* NewBtn() const { return FNewBtn; }
  TSpeedBtn* EditBtn() const { return FEditBtn; }
  TSpeedBtn* SaveBtn() const { return FSaveBtn; }
  TSpeedBtn* CancelBtn() const { return FCancelBtn; }
  TSpeedBtn* DeleteBtn() const { return FDeleteBtn; }
  TSpeedBtn* ReportBtn() const { return FReportBtn; }
  TSpeedBtn* PropsBtn() const { return FPropsBtn; }
  QGroupBox* FieldPanel() const { return FFieldPanel; }
  // The memo viewer of the usage notes, null when none is open.
  TViewMemoForm* NotesViewer() const { return FNotesViewer; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  TSpeedBtn* MakeToolButton(const char* name, const char* caption, const char* hint, int left);
  void OpenTables();
  void SetRuleTableRange();
  void ListRuleFields();
  void ListFieldsWithRules();
  void ShowLabelEditor();
  void EnableRuleControls(bool rowExists);
  void ShowRequirements(bool conditional);
  void RequiredChanged();
  void SetRulesEditable(bool editable);
  void SetToolButtons();
  void UpdateRulesCaption();
  void FormActivate();
  bool PostRule();
  bool PositionOnField(const std::string& fieldName);
  bool FindSelectedCondition();
  bool IsLookupValueField(int fieldIndex) const;
  bool LookupComboAllowed(const std::string& fieldName) const;
  std::string ItemFieldName(int index) const;
  std::string SelectedLabel() const;
  std::string FieldNameOfLabel(const std::string& label) const;
  std::string RuleFieldName() const;
  bool RuleEditing() const;
  bool RowIsCurrent() const;
  void AddTableAndField(TDataSet& dataSet);
  void ZeroFields(TDataSet& dataSet);
  void RuleTabBeforePost(TDataSet& dataSet);
  [[noreturn]] void RefuseRuleValue(QWidget* control, const std::string& text);
  std::string DefaultRefusal(TDataSet& dataSet);
  void RuleTabBeforeDelete(TDataSet& dataSet);
  void MandRuleTabBeforePost(TDataSet& dataSet);
  void MandRuleTabAfterPost(TDataSet& dataSet);
  void FailOpen();
  void DeleteOrphanConditions(const std::string& fieldName);
  struct TRuleRow {
    std::string Label;   // CurrentLabel
    int Flags = 0;
  };
  std::map<std::string, TRuleRow> ReadRuleRows();

  std::unique_ptr<TFilterTable> FRuleTab;
  std::unique_ptr<TFilterTable> FMandRuleTab;
  std::unique_ptr<TFilterTable> FInTab;
  std::unique_ptr<TVeskUniqueID> FReqID;
  std::unique_ptr<TMyAppUtils> FUtils;
  TDataSource* FDataRule = nullptr;
  TDataSource* FDataReq = nullptr;
  TDataSet* FCaller = nullptr;   // the caller's dataset, forgotten when it goes
  int FCallerDestroy = 0;

  std::string FTableName;   // upper case
  TVeskTableCache* FTableCache = nullptr;
  bool FIsLog = false;
  std::string FTitle;
  bool FCanEdit = false;
  std::set<std::string> FFieldsWithRules;   // upper-cased field names
  bool FExplicitSave = false;
  bool FClosing = false;
  bool FRefreshPending = false;
  bool FSelecting = false;
  bool FCancelAfterRefusal = false;
  bool FOpenFailed = false;
  bool FRowExists = false;
  bool FRulePosted = false;
  std::map<std::string, std::string> FRuleLabels;   // upper-cased field name -> the rule's own label

  TButtonPanel* FToolPanel = nullptr;
  TSpeedBtn* FNewBtn = nullptr;
  TSpeedBtn* FEditBtn = nullptr;
  TSpeedBtn* FSaveBtn = nullptr;
  TSpeedBtn* FCancelBtn = nullptr;
  TSpeedBtn* FDeleteBtn = nullptr;
  TSpeedBtn* FReportBtn = nullptr;
  TSpeedBtn* FPropsBtn = nullptr;
  QGroupBox* FFieldPanel = nullptr;
  TVeskListBox* FFldList = nullptr;
  QWidget* FRulesPanel = nullptr;
  QLineEdit* FDatabaseColumn = nullptr;
  QLabel* FLabelCaption = nullptr;
  TKestroDBEdit* FLabelEdit = nullptr;
  QLineEdit* FFieldLabelDisplay = nullptr;
  TKestroDBEdit* FDefaultEdit = nullptr;
  TVeskDBIncCombo* FLookupCombo = nullptr;
  QToolButton* FTablePropBtn = nullptr;
  TKestroDBEdit* FHintEdit = nullptr;
  TVeskDBIncCombo* FAccessEdit = nullptr;
  TVeskDBIncCombo* FCaseEdit = nullptr;
  TVeskDBIncCombo* FRequireEdit = nullptr;
  QLabel* FHelpCaption = nullptr;
  TKestroDBMemo* FHelpMemo = nullptr;
  QToolButton* FShowNotesButton = nullptr;
  QWidget* FMandPanel = nullptr;
  QLabel* FMandHeader = nullptr;
  TVeskListBox* FMandList = nullptr;
  QPushButton* FMandNewButton = nullptr;
  QPushButton* FMandEditButton = nullptr;
  QPushButton* FMandDeleteButton = nullptr;
  std::map<std::string, QAction*> FItems;   // menu items by object name
  QPointer<TViewMemoForm> FNotesViewer;
  QPointer<QWidget> FRefusedAt;   // the control whose text the last post refused
};

// The one rules window, or null.
TRulesForm* RulesForm();

// Shows the rules window (made when needed) on the dataset's table with the
// field selected; the button is shown pressed meanwhile. Returns the window,
// or null when it could not open its tables (the error was shown, the
// window closed, the program goes on).
TRulesForm* ShowRulesWindow(TDataSet& dataSet, const std::string& title, const std::string& fieldName,
                            QWidget* button = nullptr);
