// The table properties dialog: the label, the field label and the edit
// access of one lookup table. The settings live in the table's cache and are
// stored in section TableInfo of the shared settings, so they apply to every
// user. Only a user with the Edit Rules right changes them; the labels of
// People stay as they are.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TIniMemo;
class TVeskLookupCache;
class TVeskTableCache;

class TTablePropForm : public QDialog {
  Q_OBJECT
 public:
  // The dialog on a table's cache of the lookup cache. OK stores the
  // settings in the memo (not owned; nullptr refuses OK with a message).
  TTablePropForm(TVeskLookupCache& lookupCache, TVeskTableCache& cache, TIniMemo* settings, QWidget* parent = nullptr);

  // Caption, name, labels and access level from the cache.
  void FormShow();
  // Editability by the user's right (and People), OK by a change.
  void EnableControls();
  // The creator's labels and "Admin"; nothing is stored until OK.
  void SetToDefaults();
  // Refuses a label that another lookup table has as its name or label;
  // otherwise stores the settings and closes with OK. A failed write
  // leaves the cache and the stored settings as they were.
  void OKButtonClick();
  void HelpButtonClick();

  bool IsPeople() const;
  // Whether something differs from the cache (labels compared without case).
  bool Changed() const;

  QLabel* DispLabel() const { return FDispLabel; }
  QLineEdit* TableNameEdit() const { return FTableNameEdit; }
  QLineEdit* TableEdit() const { return FTableEdit; }
  QLineEdit* FieldEdit() const { return FFieldEdit; }
  QComboBox* AccessEdit() const { return FAccessEdit; }
  QPushButton* DefaultButton() const { return FDefaultButton; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QPushButton* HelpButton() const { return FHelpButton; }

 private:
  TVeskLookupCache& FLookupCache;
  TVeskTableCache& FCache;
  TIniMemo* FSettings;
  QLabel* FDispLabel;
  QLineEdit* FTableNameEdit;
  QLineEdit* FTableEdit;
  QLineEdit* FFieldEdit;
  QComboBox* FAccessEdit;
  QPushButton* FDefaultButton;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
  QPushButton* FHelpButton;
};

// The lookup table, other than the named one, whose name or label equals the
// label without regard to case: its name as the dictionary lists it, and its
// label in otherLabel. Empty when the label is free.
std::string FindTableLabelOwner(TVeskLookupCache& lookupCache, const std::string& tableName, const std::string& label,
                                std::string& otherLabel);

// Shows the properties of the table (its cache created on first use) with the
// session's lookup cache and the shared settings: true when it was closed
// with OK and the settings were saved. Without a session a message says so.
bool EditTableProperties(const std::string& tableName);
