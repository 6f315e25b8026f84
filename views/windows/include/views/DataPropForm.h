// The Data Properties window: the one modeless window in which a view's
// sorts, filters, columns, record set and crosstab definition are changed.
// It serves one view window at a time and re-points itself when another
// asks; Apply writes the view table and sends the owner a window message
// (TViewMessage code 0 columns only, 1 sorts, 2 the crosstab definition or
// a crosstab's record set, 3 filters or the record set).
//
// The window never keeps a view that went away: it forgets the view table
// (and the crosstab's source) when either is freed, and closes when its
// owner is freed. Column edits stay on the Columns page across page changes
// until they are applied or dropped. A crosstab definition with equal row
// and column fields, or without the summary field its summary needs, is
// never applied: Apply, OK and the save question refuse it with "Invalid
// Value". A close that would apply changes without a shown column is
// refused ("No Columns Selected"): the window stays open.
#pragma once

#include "controls/VeskForm.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;
class TCrosstab;
class TDataSet;
class TFilterTable;
class TMyAppUtils;
class TStringList;
class TVeskCondition;
class TVeskOutline;

// Flags of the window: bit 0 the table's first field is a fixed key column;
// bit 1 carried for the owner; bit 2 the Sorts and Columns pages are hidden
// (a chart).
enum TDataPropFlags : int { dpKeyColumn = 1, dpLogTable = 2, dpNoSortsOrColumns = 4 };

// The pages by index.
enum TDataPropPage : int { dpSorts = 0, dpFilters = 1, dpColumns = 2, dpRecords = 3, dpTable = 4 };

// Creates the window on first use and points it at the owner's view. Page 0
// sorts, 1 filters, 2 columns, 3 records, 4 the crosstab's table; -1 keeps
// the page and refreshes a visible window without showing a hidden one.
// defaultColumns: the default column list for the Default button (may be
// null; copied); crosstab: the owner's crosstab when it shows one (view is
// then the crosstab itself).
void ShowDataProperties(QWidget* owner, const std::string& title, TFilterTable& view, int flags, int page,
                        const TStringList* defaultColumns, TCrosstab* crosstab);
// Closes the window when it serves owner (view windows call it on closing).
// The owner's view goes away with it, so nothing is asked or applied.
void CloseDataPropertiesFor(QWidget* owner);
// Closes the window when it is on screen, whoever it serves (the field
// rules changed); unapplied changes are asked about as on any close.
void CloseVisibleDataProperties();
// Disables or enables a visible window serving owner (around its scans).
void DataPropertiesDisableFor(QWidget* owner);
void DataPropertiesEnableFor(QWidget* owner);
// Refills every page from the owner's view when the window serves owner
// (after the owner rebuilt its view).
void DataPropertiesLoadFromView(QWidget* owner);
// Start-up: the list, crosstab and main windows reach the window through
// the list windows' commands (flags 3; a crosstab window's crosstab, else the
// work requests' default column list).
void InstallDataProperties();

class TDataPropForm : public TVeskForm {
  Q_OBJECT
 public:
  ~TDataPropForm() override;
  // The window when it exists, else null; Create makes it first.
  static TDataPropForm* Instance();
  static TDataPropForm* Create();

  // ---- the API above ----
  void ShowFor(QWidget* owner, const std::string& title, TFilterTable& view, int flags, int page,
               const TStringList* defaultColumns, TCrosstab* crosstab);
  void DisableFor(QWidget* owner);
  void EnableFor(QWidget* owner);
  void LoadFromView();
  // Closes without a question: the owner is going away with its view.
  void CloseForOwner();

  // ---- state ----
  QWidget* Owner() const { return FOwner; }
  TFilterTable* ViewTable() const { return FView; }
  TCrosstab* Crosstab() const { return FCrosstab; }
  int Flags() const { return FFlags; }
  int KeyColumns() const { return (FFlags & dpKeyColumn) ? 1 : 0; }
  const std::string& Title() const { return FTitle; }
  // Something changed that Apply would write.
  bool Changed() const;
  bool SortsChanged() const { return FSortsChanged; }
  bool FiltersChanged() const { return FFiltersChanged; }
  bool ColumnsChanged() const { return FColumnsChanged; }
  bool RecordSetChanged() const { return FRecordSetChanged; }
  bool DefinitionChanged() const { return FDefinitionChanged; }
  // The Table page's choice is a crosstab that can be built.
  bool DefinitionValid() const { return FDefinitionValid; }

  // ---- parts ----
  QTabWidget* NoteBook() const { return FNoteBook; }
  // The available fields of the active page (0 to 2).
  QListWidget* FieldList() const { return FFldList; }
  TVeskOutline* SortOutline() const { return FSortOutline; }
  // Under the sort lines: the selected sort runs from the highest value to
  // the lowest (its line ends " (descending)").
  QCheckBox* DescendingBox() const { return FDescendingBox; }
  TVeskCondition* Condition() const { return FCondition; }
  // The shown columns.
  QListWidget* ShownColumns() const { return FFlds; }
  QListWidget* IndexBox() const { return FIndexBox; }
  QLabel* DataSetText() const { return FDataSetText; }
  QComboBox* RowCombo() const { return FRowCombo; }
  QComboBox* ColCombo() const { return FColCombo; }
  QComboBox* SumType() const { return FSumType; }
  QComboBox* SumField() const { return FSumField; }
  QCheckBox* IncludeLookupBox() const { return FIncludeLookupBox; }
  QCheckBox* IncludeBlanksBox() const { return FIncludeBlanksBox; }
  // A button by object name: "Addbutton", "ModifyButton", "RemoveButton",
  // "ClearButton", "ColAddButton", "ColRemoveButton", "AddAllButton",
  // "ColClearButton", "DefaultButton", "MoveUpButton", "MoveDownButton",
  // "OKButton", "CancelButton", "ApplyButton".
  QPushButton* Button(const QString& name) const;
  // The field names of the sort lines and of the shown columns, in order.
  std::vector<std::string> SortFields() const;
  std::vector<std::string> ShownFields() const;
  // The field names of the available list shown.
  std::vector<std::string> AvailableFields() const;
  // Selects the available field by name (false when it is not offered).
  bool SelectAvailable(const std::string& fieldName);

  // ---- commands ----
  // Writes the changes and tells the owner; false when nothing was written
  // because it was refused (no shown column, an invalid crosstab).
  bool ApplyChanges();
  void OkClick();
  void CancelClick();
  void ApplyClick() { ApplyChanges(); }
  // Pages 0 and 1: Add, Modify, Remove, Clear.
  void AddClick();
  void ModifyClick();
  void RemoveClick();
  void ClearClick();
  // Sorts: the field inserted at line position (-1: after the selected
  // line, at the top when none is selected; past the end: the end); a line
  // moved to position to (past the end: the last place).
  void AddSort(const std::string& fieldName, int position);
  void MoveSort(int from, int to);
  // Columns page.
  void AddColumnClick();
  void AddColumnAt(const std::string& fieldName, int position);
  void RemoveColumnClick();
  void AddAllClick();
  void ClearColumnsClick();
  void DefaultClick();
  void MoveUpClick();
  void MoveDownClick();
  // Moves the shown column at from to position to; false (a beep) when the
  // move is refused.
  bool MoveColumn(int from, int to);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TFieldEntry {
    std::string Label;
    std::string Name;
  };
  using TFieldEntries = std::vector<TFieldEntry>;

  TDataPropForm();
  void BuildWindow();
  QWidget* BuildSortPage();
  QWidget* BuildFilterPage();
  QWidget* BuildColumnPage();
  QWidget* BuildRecordPage();
  QWidget* BuildTablePage();
  QPushButton* MakeButton(const char* name, const QString& text, void (TDataPropForm::*handler)());

  void WatchTables();
  void ForgetTables();
  void ForgetOwner();
  bool AskSaveChanges();
  void SetupPage(int page);
  void PageChanged(int page);
  void StoreAvailable(int page);
  void ShowAvailable(int page);
  void FillAvailable(TFieldEntries& list, TDataSet& table, int sizeLimit);
  void FillColumns();
  void FillRecords();
  void FillTable();
  void RelabelSorts();
  void SortLineText(QTreeWidgetItem* line, int index);
  void TableChanged();
  void TestDefinition();
  void UpdateButtons();
  void SetAvailableItems(const TFieldEntries& list);
  void AddAvailable(const TFieldEntry& entry);
  TFieldEntry TakeAvailable(const std::string& fieldName);
  std::string SelectedAvailable() const;
  QListWidgetItem* NewItem(const TFieldEntry& entry) const;
  TFilterTable* RecordSetTable() const;
  int SummaryTypeIndex() const;
  std::string ComboField(const QComboBox* combo) const;
  void ShowInvalidRowColumn();
  bool RefuseDefinition();
  bool HandleDrop(QObject* watched, QEvent* event);

  QPointer<QWidget> FOwner;
  TFilterTable* FView = nullptr;
  TCrosstab* FCrosstab = nullptr;
  TFilterTable* FRecordTable = nullptr;
  int FViewWatch = 0;
  int FRecordWatch = 0;
  int FFlags = 0;
  std::unique_ptr<TStringList> FDefaultColumns;
  std::string FTitle;
  std::unique_ptr<TMyAppUtils> FUtils;

  bool FSortsChanged = false;
  bool FFiltersChanged = false;
  bool FColumnsChanged = false;
  bool FRecordSetChanged = false;
  bool FDefinitionChanged = false;
  bool FLoading = false;
  bool FApplying = false;
  bool FDisabled = false;
  bool FDefinitionValid = true;
  bool FClosingForOwner = false;
  int FLoadedRecordSet = -1;
  int FActivePage = -1;
  int FResult = 0;
  TFieldEntries FAvailable[3];

  QTabWidget* FNoteBook = nullptr;
  QWidget* FPages[5] = {};
  QListWidget* FFldList = nullptr;
  QLabel* FColLabel = nullptr;
  QLabel* FFilterLabel = nullptr;
  QWidget* FFieldBox = nullptr;      // FColLabel over FFldList, moved between pages 0-2
  QWidget* FEditButtons = nullptr;   // Add, Modify, Remove, Clear, moved between pages 0-1
  TVeskOutline* FSortOutline = nullptr;
  QCheckBox* FDescendingBox = nullptr;
  TVeskCondition* FCondition = nullptr;
  QListWidget* FFlds = nullptr;
  QListWidget* FIndexBox = nullptr;
  QLabel* FDataSetText = nullptr;
  QComboBox* FRowCombo = nullptr;
  QComboBox* FColCombo = nullptr;
  QComboBox* FSumType = nullptr;
  QComboBox* FSumField = nullptr;
  QLabel* FSumFieldLabel = nullptr;
  QCheckBox* FIncludeLookupBox = nullptr;
  QCheckBox* FIncludeBlanksBox = nullptr;
};
