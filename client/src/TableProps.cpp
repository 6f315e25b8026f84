/*
 * Lets a user change a lookup table's label, its field label and the access level needed to edit
 * its records. EditTableProperties picks the table's cache and the settings memo, then runs
 * TTablePropForm as a modal dialog. The form fills its controls from the cache, and edits to them
 * go through EnableControls, which decides what may be changed and whether OK is live. OK first
 * checks that no other lookup table answers to the new label, then writes to the cache and saves
 * it to the memo, and puts the old values back if the save throws.
 */
#include "client/TableProps.h"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ClientHost.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/ControlHelpers.h"
#include "controls/Dialogs.h"
#include "controls/ModalDialogs.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "engine/Types.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

namespace {

constexpr int TablePropsHelp = 387;

// Only the first character passes through UpperCase, so "status" becomes "Status". The empty test
// is needed because substr(1) throws on an empty string.
std::string UpperFirst(std::string text) {
  if (!text.empty()) text = UpperCase(text.substr(0, 1)) + text.substr(1);
  return text;
}

bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

// The settings the dialog changes, to put back after a failed write.
struct TTableSettings {
  // Of and OKButtonClick fill this struct by position, so the field order must match both lists.
  // Swapping Label and FieldLabel would still compile and would exchange the two texts.
  int EditAccess, DisplayType;
  std::string Label, FieldLabel;
  static TTableSettings Of(TVeskTableCache& cache) {
    return {cache.EditAccess(), cache.DisplayType(), cache.GetLabel(), cache.GetFieldLabel()};
  }
  // Changes the cache only; a SaveSettings call must follow before the memo holds the same values.
  void Apply(TVeskTableCache& cache) const {
    cache.SetEditAccess(EditAccess);
    cache.SetDisplayType(DisplayType);
    cache.SetLabel(Label);
    cache.SetFieldLabel(FieldLabel);
  }
};

}   // namespace

// Returns the name of the first other table whose name or label matches the wanted label, or an
// empty string when it is free. Table names count too, so a label equal to another table's name is
// refused even if that table now shows a different label. otherLabel is set only on a match and is
// cleared first, so a caller never sees an old value.
std::string FindTableLabelOwner(TVeskLookupCache& lookupCache, const std::string& tableName, const std::string& label,
                                std::string& otherLabel) {
  otherLabel.clear();
  for (const std::string& name : AllLookupTables) {
    // The table being edited is skipped, or keeping its present label would be reported as a
    // duplicate of itself.
    if (SameText(name, tableName)) continue;
    std::string theirLabel = lookupCache.GetCache(name).GetLabel();
    if (SameText(name, label) || SameText(theirLabel, label)) {
      otherLabel = theirLabel;
      return name;
    }
  }
  return {};
}

TTablePropForm::TTablePropForm(TVeskLookupCache& lookupCache, TVeskTableCache& cache, TIniMemo* settings,
                               QWidget* parent)
    : QDialog(parent), FLookupCache(lookupCache), FCache(cache), FSettings(settings) {
  setObjectName("TablePropForm");
  setFixedSize(357, 415);

  FDispLabel = new QLabel(this);
  FDispLabel->setObjectName("DispLabel");
  QFont bold = FDispLabel->font();
  bold.setBold(true);
  FDispLabel->setFont(bold);
  QPalette navy = FDispLabel->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  FDispLabel->setPalette(navy);

  FTableNameEdit = new QLineEdit(this);
  FTableNameEdit->setObjectName("TableNameEdit");
  FTableNameEdit->setReadOnly(true);
  SetControlColor(FTableNameEdit, ButtonFaceColor());
  FTableEdit = new QLineEdit(this);
  FTableEdit->setObjectName("TableEdit");
  FFieldEdit = new QLineEdit(this);
  FFieldEdit->setObjectName("FieldEdit");
  FAccessEdit = new QComboBox(this);
  FAccessEdit->setObjectName("AccessEdit");
  FDefaultButton = new QPushButton("Default", this);
  FDefaultButton->setObjectName("DefaultButton");

  auto* names = new QFormLayout;
  auto* tableLabel = new QLabel("&Table Label:", this);
  tableLabel->setBuddy(FTableEdit);
  auto* fieldLabel = new QLabel("&Field Label:", this);
  fieldLabel->setBuddy(FFieldEdit);
  names->addRow("Table Name:", FTableNameEdit);
  names->addRow(tableLabel, FTableEdit);
  names->addRow(fieldLabel, FFieldEdit);

  auto* accessBox = new QGroupBox("Permission Required to Edit Records", this);
  auto* accessRow = new QFormLayout(accessBox);
  auto* accessLabel = new QLabel("&Access Level:", accessBox);
  accessLabel->setBuddy(FAccessEdit);
  accessRow->addRow(accessLabel, FAccessEdit);

  auto* defaults = new QHBoxLayout;
  defaults->addStretch();
  defaults->addWidget(FDefaultButton);

  auto* panel = new TDlgButtonPanel(this);
  panel->setFixedHeight(TDlgButtonPanel::PanelHeight);
  FOKButton = new QPushButton("OK", panel);
  FOKButton->setObjectName("OKBtn");
  FOKButton->setToolTip("Applies changes and closes form");
  FOKButton->setDefault(true);
  FCancelButton = new QPushButton("Cancel", panel);
  FCancelButton->setObjectName("CancelBtn");
  FCancelButton->setToolTip("Cancels changes and closes form");
  FHelpButton = new QPushButton("Help", panel);
  FHelpButton->setObjectName("HelpBtn");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FDispLabel);
  layout->addLayout(names);
  layout->addWidget(accessBox);
  layout->addLayout(defaults);
  layout->addStretch();
  layout->addWidget(panel);

  connect(FTableEdit, &QLineEdit::textChanged, this, [this] { EnableControls(); });
  connect(FFieldEdit, &QLineEdit::textChanged, this, [this] { EnableControls(); });
  connect(FAccessEdit, &QComboBox::currentIndexChanged, this, [this] { EnableControls(); });
  connect(FDefaultButton, &QPushButton::clicked, this, [this] { SetToDefaults(); });
  connect(FOKButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { OKButtonClick(); }); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*FHelpButton, [this] { HelpButtonClick(); });

  // Runs last because FormShow touches the controls built above and ends in EnableControls, which
  // needs them all.
  FormShow();
}

bool TTablePropForm::IsPeople() const { return SameText(FCache.Name(), tblPeople); }

// Loads the controls from the cache. The blockers keep the change signals from running
// EnableControls while some controls still hold old values; the one call at the end sees the
// complete state.
void TTablePropForm::FormShow() {
  std::string label = FCache.GetLabel();
  setWindowTitle(Q(label + " - Table Properties"));
  FDispLabel->setText(Q("'" + label + "' Table"));
  FTableNameEdit->setText(Q(UpperFirst(FCache.Name())));
  {
    QSignalBlocker block(FAccessEdit);
    FAccessEdit->clear();
    FAccessEdit->addItems({"User", "Admin", "System"});
    // The stored level is clamped to the three rows, so a stored 5 selects row 2, "System".
    // Changed compares the row with the unclamped value and so reports a change for such a table
    // from the start.
    FAccessEdit->setCurrentIndex(qBound(0, FCache.EditAccess(), 2));
  }
  QSignalBlocker blockTable(FTableEdit), blockField(FFieldEdit);
  FTableEdit->setText(Q(label));
  FFieldEdit->setText(Q(FCache.GetFieldLabel()));
  EnableControls();
}

bool TTablePropForm::Changed() const {
  return FAccessEdit->currentIndex() != FCache.EditAccess() || !SameText(S(FTableEdit->text()), FCache.GetLabel()) ||
         !SameText(S(FFieldEdit->text()), FCache.GetFieldLabel());
}

// The access level needs only the vrEditRules right, while the two labels and the Default button
// are also locked for the people table. Without a permission object nothing can be edited. OK
// further needs a real change and two labels that are not just blanks.
void TTablePropForm::EnableControls() {
  auto* permission = ClientHost().Permission();
  bool mayEdit = permission && permission->HasRight(vrEditRules);
  bool labels = mayEdit && !IsPeople();
  SetControlEditable(FAccessEdit, mayEdit);
  FAccessEdit->setEnabled(mayEdit);
  SetControlEditable(FTableEdit, labels);
  SetControlEditable(FFieldEdit, labels);
  FTableEdit->setEnabled(labels);
  FFieldEdit->setEnabled(labels);
  FDefaultButton->setEnabled(labels);
  FOKButton->setEnabled(mayEdit && Changed() && !Blank(FTableEdit->text()) && !Blank(FFieldEdit->text()));
}

void TTablePropForm::SetToDefaults() {
  if (!FDefaultButton->isEnabled()) return;
  FTableEdit->setText(Q(FCache.DefaultLabel()));
  FFieldEdit->setText(Q(FCache.DefaultFieldLabel()));
  // Row 1 is "Admin" in the list FormShow adds. The default level is fixed here, whereas the
  // default labels come from the cache.
  FAccessEdit->setCurrentIndex(1);
  EnableControls();
}

void TTablePropForm::OKButtonClick() {
  // The state is worked out again at the moment of the click, so a right or a cached value that
  // changed since the last edit is taken into account.
  EnableControls();
  if (!FOKButton->isEnabled()) return;
  std::string label = S(FTableEdit->text());
  std::string otherLabel;
  std::string other = FindTableLabelOwner(FLookupCache, FCache.Name(), label, otherLabel);
  if (!other.empty()) {
    ShowErrorMessage("Duplicate Table Name",
                     "'" + otherLabel + "' has already been used for the '" + other +
                         "' Table Label.\r\rYou must select another Table Label.",
                     0);
    FTableEdit->setFocus();
    return;
  }
  // EditTableProperties may pass a null memo. Stopping here, before the cache is touched, is what
  // makes the message's "nothing was changed" true.
  if (!FSettings) {
    ShowErrorMessage("Cannot Save Table Properties", "The shared settings are not open; nothing was changed.", 0);
    return;
  }
  // The old values must be copied before Apply overwrites them, since the cache is their only
  // source for the restore below.
  TTableSettings before = TTableSettings::Of(FCache);
  TTableSettings after{FAccessEdit->currentIndex(), 0, label, S(FFieldEdit->text())};
  after.Apply(FCache);
  try {
    FCache.SaveSettings(*FSettings);
  } catch (const std::exception& error) {
    // Put the cache back, and the store's unsaved keys with it.
    before.Apply(FCache);
    // A second failure is swallowed so that the user is shown the first error, which is the reason
    // the save did not work. The dialog stays open with the typed values.
    try {
      FCache.SaveSettings(*FSettings);
    } catch (const std::exception&) {
    }
    ShowErrorMessage("Cannot Save Table Properties",
                     std::string("The table properties could not be saved.\r\r") + error.what(), 0);
    return;
  }
  accept();
}

void TTablePropForm::HelpButtonClick() { ClientHost().ShowHelp(TablePropsHelp); }

// Returns true only when the dialog was closed by a successful OK; a cancel and a missing session
// both give false.
bool EditTableProperties(const std::string& tableName) {
  TVeskLookupCache* lookupCache = ClientHost().LookupCache();
  if (!lookupCache) {
    ShowErrorMessage("Table Properties", "There is no open database session.", 0);
    return false;
  }
  // The session's own settings memo is preferred, with the global SystemSettings as the fallback.
  // Both may be null, and OKButtonClick handles that case.
  TIniMemo* settings = lookupCache->SettingsMemo() ? lookupCache->SettingsMemo() : SystemSettings;
  TTablePropForm dialog(*lookupCache, lookupCache->GetCache(tableName), settings);
  return ExecModal(dialog) == mrOk;
}
