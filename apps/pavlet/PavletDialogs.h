// The intake's dialogs: "Pavlet Settings" (mail, notifications, field
// defaults, connection), "Pavlet Statistics" and "About". Each is created on
// demand and shown with ExecModal.
#pragma once

#include "intake/PavletSettings.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class TDatabase;

// One row of the Field Defaults page.
struct TFieldDefaultRow {
  std::string FieldName;
  std::string Label;
};
// The fields of Log after the first one whose type is text, small integer or
// integer, except the note references and the approval, with their labels
// (the Rules label for table LOG, else one made from the name), sorted by
// label.
std::vector<TFieldDefaultRow> FieldDefaultRows(TDatabase& database);

// The Mail Settings page's note of the subjects that make a mail a request
// (the entries of [Databases]), or that none does while [Databases] is empty.
std::string AcceptedSubjectsText(const std::vector<std::string>& databases);

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  // database: where the Field Defaults page reads Log and Rules (none: the
  // page stays empty and says why, see SetDatabaseError).
  TSettingsForm(TPavletSettingsFile& file, const TPavletSettings& settings, TDatabase* database,
                QWidget* parent = nullptr);

  // Why there is no database: shown on the Field Defaults page in place of
  // the fields. The other pages work as ever, and the stored defaults are
  // left as they are.
  void SetDatabaseError(const std::string& text) { FDatabaseError = text; }

  // OK: the checks, then the settings saved (and the field defaults when the
  // page was filled); false and the dialog kept open on a bad value.
  bool Apply();
  const TPavletSettings& Settings() const { return FSettings; }
  bool DefaultsFilled() const { return FDefaultsFilled; }
  void FillFieldDefaults();

  QTabWidget* Pages = nullptr;
  QSpinBox* IntervalEdit = nullptr;
  QCheckBox* ReadMailBox = nullptr;
  QLineEdit* PopServerEdit = nullptr;
  QLineEdit* PopUserEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLineEdit* SMTPServerEdit = nullptr;
  QLabel* DatabasesNote = nullptr;   // the accepted subjects ([Databases])
  QLineEdit* StoredPathEdit = nullptr;
  QLineEdit* GoodRecipsEdit = nullptr;
  QLineEdit* RejectedPathEdit = nullptr;
  QLineEdit* BadRecipsEdit = nullptr;
  QTableWidget* DefaultsGrid = nullptr;
  QLabel* DefaultsMessage = nullptr;   // why the fields are not listed; hidden when they are
  QRadioButton* LanButton = nullptr;
  QRadioButton* DialupButton = nullptr;
  QComboBox* DialupList = nullptr;
  QPushButton* OkButton = nullptr;

 private:
  void ReadMailToggled(bool on);
  void ShowDefaultsMessage(const std::string& text);
  bool BadValue(QWidget* control, const std::string& text);
  // Each field default judged by its field's rule before anything is
  // written: false, with the refusal naming the field and its cell chosen.
  bool CheckFieldDefaults();

  TPavletSettingsFile& FFile;
  TPavletSettings FSettings;
  TDatabase* FDatabase;
  std::string FDatabaseError;
  bool FDefaultsFilled = false;
};

class TStatsForm : public QDialog {
  Q_OBJECT
 public:
  TStatsForm(const TPavletCounters& session, const TPavletCounters& totals, QWidget* parent = nullptr);
};

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  TAboutForm(const std::string& version, const std::string& installDir, QWidget* parent = nullptr);
};
