/*
 * Asks for a text in a modal Find dialog and opens a list window on the records that contain it.
 * ShowQuickSearch builds the dialog and runs it; the constructor fills the controls from
 * QuickSearchMemory, which lasts from one dialog to the next, and from the registry. FindClick
 * puts the search on FTab, the dialog's own table, and hands that table to a new list window. The
 * destructor writes the choices back, but only once FFound is set, so a cancelled dialog changes
 * nothing that is remembered. Record set 3 stands in where no usable choice is found.
 */
#include "views/QuickSearchForm.h"

#include "ViewInstall.h"

#include "client/ClientHost.h"
#include "client/TableOpen.h"
#include "controls/AppHandlers.h"
#include "controls/ListBoxCombo.h"
#include "controls/LookupList.h"
#include "controls/ModalDialogs.h"
#include "data/AppUtils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/QuickSearch.h"
#include "data/RecordSets.h"
#include "data/VeskTrace.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "platform/RegistryIni.h"
#include "views/CrossTabForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const SearchSection = "Search";
const char* const DescriptionKey = "SearchDescription";
const char* const ResolutionKey = "SearchResolution";
constexpr int QuickSearchHelpContext = 0;

// Takes the label from the shared table's field; without that table or that field, the label is
// made from the field name.
std::string FieldLabel(const std::string& name) {
  if (TFilterTable* shared = SharedTable())
    if (const TField* field = shared->FindField(name)) return field->DisplayLabel();
  return FieldNameToLabel(name);
}

}   // namespace

TQuickSearchMemory& QuickSearchMemory() {
  // Built at the first call and kept until the program ends, so the last text, history and record
  // set outlive each dialog.
  static TQuickSearchMemory memory;
  return memory;
}

TQuickSearchForm::TQuickSearchForm(QWidget* parent, int startRecordSet) : QDialog(parent) {
  setObjectName("QuickSearchForm");
  setWindowTitle("Find");
  TFilterTable* shared = SharedTable();
  if (shared && !shared->Active()) OpenTable(*shared);

  // The dialog's own view of the shared table, never scanned on its own.
  TDatabase* database = shared ? shared->Database() : ClientHost().MainDatabase();
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  FUtilsEntry.Set(this, FUtils.get());
  FTab = std::make_unique<TFilterTable>(database);
  SetTableWindow(*FTab, this);
  FTab->Name = "Tab";
  FTab->SetTableName(shared ? shared->TableName() : tblLog);
  FTab->SetScanning(false);
  FTab->SetIniOptions(0);
  FTab->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto* findLabel = new QLabel("F&ind What:", this);
  FFindEdit = new TKestroLookupList(this);
  FFindEdit->setObjectName("FindEdit");
  findLabel->setBuddy(FFindEdit);
  grid->addWidget(findLabel, 0, 0);
  grid->addWidget(FFindEdit, 0, 1, 1, 2);

  auto* listLabel = new QLabel("&Use List:", this);
  FSearchDataSource = new TVeskIncCombo(this);
  FSearchDataSource->setObjectName("SearchDataSource");
  FSearchDataSource->SetStyle(csIncSearch);
  listLabel->setBuddy(FSearchDataSource);
  grid->addWidget(listLabel, 1, 0);
  grid->addWidget(FSearchDataSource, 1, 1, 1, 2);

  grid->addWidget(new QLabel("Include Memos in Search:", this), 2, 0);
  // The shortcut letters of the two boxes differ (n and c), since both captions start with the
  // same word.
  FDescCheckBox = new QCheckBox("I&nclude " + Q(FieldLabel(fldDescription)), this);
  FDescCheckBox->setObjectName("DescCheckBox");
  FResCheckBox = new QCheckBox("In&clude " + Q(FieldLabel(fldResolution)), this);
  FResCheckBox->setObjectName("ResCheckBox");
  grid->addWidget(FDescCheckBox, 2, 1);
  grid->addWidget(FResCheckBox, 2, 2);
  layout->addLayout(grid);
  layout->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  FFindButton = new QPushButton("&Find", this);
  FFindButton->setObjectName("FindButton");
  FFindButton->setDefault(true);
  FCancelButton = new QPushButton("Cancel", this);
  FCancelButton->setObjectName("CancelButton");
  auto* help = new QPushButton("Help", this);
  help->setObjectName("HelpButton");
  buttons->addWidget(FFindButton);
  buttons->addWidget(FCancelButton);
  buttons->addWidget(help);
  layout->addLayout(buttons);

  // 1. The record sets of the shared table, the remembered one chosen.
  const TQuickSearchMemory& memory = QuickSearchMemory();
  TStringList names;
  if (shared) LoadRecordSetNames(*shared, &names);
  QStringList items;
  for (int i = 0; i < names.Count(); ++i) items << Q(names[i]);
  FSearchDataSource->SetItems(items);
  // The remembered record set; before the first Find, the view's.
  int recordSet = memory.RecordSet >= 0 ? memory.RecordSet : startRecordSet;
  // An index the list does not have falls back to 3: with 5 remembered and four names loaded, 5 >=
  // 4, so 3 is chosen.
  if (recordSet < 0 || recordSet >= items.size()) recordSet = 3;
  FSearchDataSource->SetItemIndex(recordSet);
  if (FSearchDataSource->ItemIndex() < 0) FSearchDataSource->SetItemIndex(3);

  // 3. The memo boxes as stored.
  if (AppInfo.Registry) {
    // The values read are kept beside the boxes, so that the destructor can tell whether the user
    // changed them.
    FDescRead = AppInfo.Registry->ReadBool(SearchSection, DescriptionKey, true);
    FResRead = AppInfo.Registry->ReadBool(SearchSection, ResolutionKey, true);
  }
  FDescCheckBox->setChecked(FDescRead);
  FResCheckBox->setChecked(FResRead);

  // 4. The remembered text and history; Find only with a text.
  FFindEdit->SetOptions(tloUseHistory);
  FFindEdit->SetItems(memory.History);
  FFindEdit->SetTableCache(nullptr);
  FFindEdit->setText(memory.Text);
  FFindEdit->selectAll();
  // Set by hand for the first text, because textChanged is connected only after setText has run.
  FFindButton->setEnabled(!memory.Text.isEmpty());
  connect(FFindEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { FFindButton->setEnabled(!text.isEmpty()); });
  connect(FFindButton, &QPushButton::clicked, this, [this] { FindClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [] { ClientHost().ShowHelp(QuickSearchHelpContext); });

  // 5. Its size.
  resize(460, 200);
}

TQuickSearchForm::~TQuickSearchForm() {
  if (!FFound) return;
  TQuickSearchMemory& memory = QuickSearchMemory();
  const QString text = FFindEdit->text();
  // Entries equal but for case go first, so a text stands in the history once, in its latest
  // spelling: with pump and Valve kept, a search for valve leaves valve, pump.
  memory.History.removeIf([&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
  if (!text.isEmpty()) memory.History.prepend(text);
  memory.Text = text;
  memory.RecordSet = FSearchDataSource->ItemIndex() >= 0 ? FSearchDataSource->ItemIndex() : 3;
  if (TRegistryIni* registry = AppInfo.Registry) {
    // A box is written only if it differs from what was read, so an untouched default is not
    // stored.
    if (FDescCheckBox->isChecked() != FDescRead)
      registry->WriteBool(SearchSection, DescriptionKey, FDescCheckBox->isChecked());
    if (FResCheckBox->isChecked() != FResRead)
      registry->WriteBool(SearchSection, ResolutionKey, FResCheckBox->isChecked());
    registry->UpdateFile();
  }
}

// Reads the controls as they stand at the call; without a shared table there are no fields to
// choose from and the result is empty.
std::vector<std::string> TQuickSearchForm::SearchFields() const {
  TFilterTable* shared = SharedTable();
  if (!shared) return {};
  return QuickSearchFields(*shared, S(FFindEdit->text()), FDescCheckBox->isChecked(), FResCheckBox->isChecked());
}

void TQuickSearchForm::FindClick() {
  const std::string text = S(FFindEdit->text());
  if (text.empty()) return;
  // 1-3. The record set, and one alternative per field: the field contains
  // the text, case aside.
  const int recordSet = FSearchDataSource->ItemIndex() >= 0 ? FSearchDataSource->ItemIndex() : 3;
  SetQuickSearch(*FTab, text, SearchFields(), recordSet, LoginInfo.UserName);
  // 4. The hit list.
  WriteTrace("Find", "Before Create Listview");
  TListViewForm* list = CreateListViewForm();
  WriteTrace("Find", "ListView Created");
  // Both are set before the list is opened: from here on the destructor remembers this search and
  // HitList has its window.
  FHitList = list;
  FFound = true;
  list->OpenList(*FTab, "Find: " + text, nullptr);
  WriteTrace("Find", "ListView Opened");
  // 5. Closed with OK.
  done(mrOk);
}

TListViewForm* ShowQuickSearch(TFilterTable* view) {
  // The record set of a view of the work requests (the shared table's sets).
  int recordSet = -1;
  // Only a view of tblLog passes on its record set. For another view -1 stays, and the constructor
  // takes the remembered set or 3.
  if (view && SameText(view->TableName(), tblLog)) recordSet = CurrentRecordSet(*view);
  TQuickSearchForm dialog(nullptr, recordSet);
  ExecModal(dialog);
  // The pointer is read before the dialog is destroyed; its destructor then saves the choices.
  return dialog.HitList();
}

void InstallQuickSearch() {
  ListWindowCommands().ShowQuickSearch = [](QWidget*, TFilterTable* view) { ShowQuickSearch(view); };
}
