// The layout of the work-request form: which optional fields of Log appear in
// its four columns, in which order. The layout is one shared setting of the
// installation (LayoutColumns, section LogForm of the shared settings, keys
// Col0 to Col3). TCustWorkForm edits a private copy of it and, when applied,
// stores it and tells the work-request window to lay itself out again
// (window message code 4 for the shared LOG table). TAddColForm asks for the
// column a field goes to.
#pragma once

#include "data/Rules.h"
#include "data/StringList.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class TDatabase;
class TDataSet;
class TField;

// A layout field's caption: its label, and for a field with a partner (the
// effort pair) "/" and the partner's label.
std::string LayoutFieldCaption(TDataSet& log, TField& field);
// The label a field shows: its display label, or the label made from its name
// while it has none of its own.
std::string LayoutFieldLabel(const TField& field);

// "Add Field to Column": the choice of a column for a field.
class TAddColForm : public QDialog {
  Q_OBJECT
 public:
  // The choices "Column 1" to "Column 4" without the source column (-1 for
  // none: the field is added, else moved). The preselected column is chosen
  // by its own number, whatever its place in the list; none when it is the
  // source column or out of range.
  TAddColForm(const std::string& fieldLabel, int preselected, int sourceColumn, QWidget* parent = nullptr);

  // OK only with a choice.
  void EnableButtons();
  // Closes with OK when a column is chosen (also a double click).
  void OKButtonClick();
  // The chosen column 0..3, or -1.
  int ChosenColumn() const;

  QListWidget* ColLBox() const { return FColLBox; }
  QLabel* AddLabel() const { return FAddLabel; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }

 private:
  QListWidget* FColLBox;
  QLabel* FAddLabel;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
  QPushButton* FHelpButton;
  int FHelpContext;
};

// Shows TAddColForm: the chosen column 0..3, or -1 when cancelled.
int ChooseLayoutColumn(const std::string& fieldLabel, int preselected, int sourceColumn);

// "Customize Work Request".
class TCustWorkForm : public QDialog {
  Q_OBJECT
 public:
  // On the shared LOG table (open) and the shared settings (not owned; the
  // layout cannot be applied without them). Reads the work-request rules
  // from the database's Rules table; when they cannot be read no field can
  // be removed.
  TCustWorkForm(TDataSet& log, TDatabase* database, QWidget* parent = nullptr);
  ~TCustWorkForm() override;

  // Fills the lists from the private copy of the layout: names that are no
  // field of LOG (or stand twice) are dropped.
  void LoadLayoutLists();
  // The four columns as lines of ";"-joined lower-case field names.
  TStringList LayoutColumnsList() const;
  // Those lines, each followed by a line break.
  std::string LayoutColumnsText() const;
  // Whether the columns differ from the stored layout (LayoutColumns).
  bool LayoutChanged() const;
  void UpdateLayoutButtons();

  // Entering a column list (0..3) or another control.
  void ListBoxEnter(int column);
  void OtherControlEnter(QWidget* control);
  // Adds the available list's selected field (fromAvailable) or moves the
  // current column's selected field to the column the user chooses.
  void MoveFieldClick(bool fromAvailable);
  // Puts the current column's selected field back to the available list,
  // unless the work-request rules may require it.
  void RemoveButtonClick();
  void MoveUpButtonClick();
  void MoveDownButtonClick();
  // The default layout in the lists; nothing stored until applied.
  void DefaultButtonClick();
  // Stores the layout and sends code 4 for LOG; false (with a message, the
  // stored layout unchanged) when it cannot be written. The layout is judged
  // against the one this dialog showed (MergeLayoutColumns): columns another
  // administrator changed meanwhile keep his change; a column both changed
  // is asked about in "Work Request Form Changed" (Yes stores this
  // administrator's columns, No keeps the other's, Cancel stores nothing).
  // The lists then show the layout stored.
  bool ApplyChanges();
  void OKButtonClick();
  void CancelButtonClick();
  void HelpButtonClick();

  // The current column (0..3) or -1; the last column chosen in the column dialog.
  int CurrentColumn() const { return FCurrent; }
  int LastColumn() const { return FLastColumn; }

  QListWidget* ListBox(int column) const { return FLists[column]; }
  QListWidget* AvailListBox() const { return FAvail; }
  QPushButton* AddButton() const { return FAddButton; }
  QPushButton* DefaultButton() const { return FDefaultButton; }
  QPushButton* RemoveButton() const { return FRemoveButton; }
  QPushButton* MoveButton() const { return FMoveButton; }
  QPushButton* MoveUpButton() const { return FMoveUpButton; }
  QPushButton* MoveDownButton() const { return FMoveDownButton; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QPushButton* ApplyButton() const { return FApplyButton; }
  QLabel* EditLabel1() const { return FEditLabel1; }
  QLineEdit* EditBox1() const { return FEditBox1; }
  QLabel* EditLabel2() const { return FEditLabel2; }
  QLineEdit* EditBox2() const { return FEditBox2; }
  QCheckBox* CheckBox() const { return FCheckBox; }

 public slots:
  // Closing in any way but OK and Cancel asks to save a changed layout.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QListWidgetItem* NewItem(TField& field) const;
  void AddAvailable(QListWidgetItem* item);
  int SelectedRow(QListWidget* list) const;
  QListWidget* CurrentList() const { return FCurrent >= 0 ? FLists[FCurrent] : nullptr; }
  TField* ItemField(QListWidgetItem* item) const;
  void ShowExample(TField* field);
  void SelectionChanged(QListWidget* list);
  // A column as the question shows it: its fields' captions, ", "-joined.
  std::string ColumnCaptions(const std::string& column) const;

  TDataSet& FLog;
  QListWidget* FLists[4];
  QListWidget* FAvail;
  int FCurrent = -1;
  int FLastColumn = 0;
  TStringList FColumns;   // the private copy of LayoutColumns
  TStringList FSeen;      // the layout shown when the dialog opened, or last applied
  TTableRules FRules;
  std::string FRulesError;
  bool FCancelled = false;
  bool FLoading = false;

  QPushButton* FAddButton;
  QPushButton* FDefaultButton;
  QPushButton* FRemoveButton;
  QPushButton* FMoveButton;
  QPushButton* FMoveUpButton;
  QPushButton* FMoveDownButton;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
  QPushButton* FApplyButton;
  QPushButton* FHelpButton;
  QLabel* FEditLabel1;
  QLineEdit* FEditBox1;
  QLabel* FEditLabel2;
  QLineEdit* FEditBox2;
  QCheckBox* FCheckBox;
  QToolButton* FDateButton;
};

// Shows the dialog on the session's LOG table and the shared settings; its
// result (OK 1, Cancel 2). A user without the Edit Rules right, or a
// session without LOG, gets a message instead.
int ShowCustomizeWorkRequest();
