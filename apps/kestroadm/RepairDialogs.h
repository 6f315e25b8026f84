// The "Table Errors" dialog of the repair run: a read-only grid over the
// error table a verify wrote (fields "Error Code", "Error Level", "Error
// Message", shown 8, 8 and 150 characters wide) and a "&Close" button. The
// rows are read afresh whenever the dialog becomes active; no table stays
// open, so the repair can delete it afterwards.
#pragma once

#include <QDialog>

#include <string>

class QPushButton;
class QTableWidget;

class TBtnBottomDlg : public QDialog {
 public:
  explicit TBtnBottomDlg(QWidget* parent = nullptr);

  // The engine database folder (BadTable) and the error table shown.
  void SetErrorTable(const std::string& folder, const std::string& tableName);
  // Reads the rows; a table that cannot be read shows its error as the only
  // row.
  void LoadRows();

  QTableWidget* Grid() const { return FGrid; }
  QPushButton* CloseButton() const { return FClose; }

 protected:
  bool event(QEvent* event) override;

 private:
  std::string FFolder;
  std::string FTableName;
  QTableWidget* FGrid = nullptr;
  QPushButton* FClose = nullptr;
};

// Shows the dialog on the error table until it is closed (ExecModal).
void ShowTableErrorsDialog(const std::string& folder, const std::string& tableName, QWidget* parent = nullptr);
