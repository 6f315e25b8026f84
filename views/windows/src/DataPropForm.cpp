/*
 * A single shared window edits how a table view is sorted and filtered, which columns it shows,
 * which record set it starts from and, for a crosstab, its row, column and summary definition. The
 * free functions find or create that window; ShowFor points it at an owner and a view and loads
 * the pages, where edits stay in the widgets and raise per-page changed flags. ApplyChanges writes
 * the changes into the view and sends the owner a code for the widest one. FLoading mutes the
 * signal handlers while controls are filled, and FApplying blocks re-entry while the owner reacts.
 * The window does not own the tables, so destroy hooks drop its pointers in time.
 */
#include "views/DataPropForm.h"

#include "ViewInstall.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/TableOpen.h"
#include "client/ViewServices.h"
#include "controls/FormPlacement.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "platform/QtText.h"
#include "views/CrossTabForm.h"
#include "views/VeskOutline.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

// The constructor restores the window placement from this section and closeEvent saves it there,
// so both must use the same key.
const char* const PlacementSection = "Data Properties";
const char* const RecordSetIntro =
    "This selection determines the initial set of records displayed before filters are applied.";
// FillTable offers these in this order even when the source table lacks one of them; the first
// entry is also the fallback when the crosstab names a summary field outside this list.
const char* const SummaryFields[] = {"_Days_Open",  "_Act_Effort", "_Est_Effort",
                                     "_Rem_Effort", "_Days_LEFT",  "_Days_Overdue"};

// The window deletes itself on close. The QPointer then turns null by itself, so a caller sees
// either a live window or nothing.
QPointer<TDataPropForm>& Form() {
  static QPointer<TDataPropForm> form;
  return form;
}

// Compares byte by byte without regard to case, so "Due" equals "DUE". The sizes are tested first
// because this form of std::equal reads as many characters from b as a has. The casts keep bytes
// above 127 inside the range tolower accepts.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Items show a label, but every lookup goes by the field name stored under this role.
constexpr int NameRole = Qt::UserRole;
// A sort line displays a whole phrase, so the bare label is kept here for the moment the field
// goes back to the available list.
constexpr int LabelRole = Qt::UserRole + 1;
constexpr int DescendingRole = Qt::UserRole + 2;   // a sort line's direction

// The row a drop lands on in a list, -1 below the last row.
int DropRow(QListWidget* list, const QPoint& point) {
  const QModelIndex index = list->indexAt(point);
  return index.isValid() ? index.row() : -1;
}

}   // namespace

// ---- the API ------------------------------------------------------------------------------

void ShowDataProperties(QWidget* owner, const std::string& title, TFilterTable& view, int flags, int page,
                        const TStringList* defaultColumns, TCrosstab* crosstab) {
  TDataPropForm* form = Form();
  // A refresh reaches only a window on screen.
  if (page < 0 && (!form || !form->isVisible())) return;
  if (!form) form = TDataPropForm::Create();
  form->ShowFor(owner, title, view, flags, page, defaultColumns, crosstab);
}

// Takes the CloseForOwner path, so edits not yet applied are dropped without a question. A window
// that meanwhile serves another owner is left alone.
void CloseDataPropertiesFor(QWidget* owner) {
  TDataPropForm* form = Form();
  if (!form || !owner || form->Owner() != owner) return;
  form->CloseForOwner();
}

// A plain close, unlike the one for an owner: closeEvent may still ask whether to save, and a
// failed save keeps the window open.
void CloseVisibleDataProperties() {
  TDataPropForm* form = Form();
  if (form && form->isVisible()) form->close();
}

// The owner test sits in DisableFor, so a call from a widget the window does not serve has no
// effect.
void DataPropertiesDisableFor(QWidget* owner) {
  if (TDataPropForm* form = Form()) form->DisableFor(owner);
}

void DataPropertiesEnableFor(QWidget* owner) {
  if (TDataPropForm* form = Form()) form->EnableFor(owner);
}

// Reloads from the view and clears the sort, filter, column and record set flags, so edits on
// those pages that were not applied are lost. It is meant for an owner whose view has changed
// underneath the window.
void DataPropertiesLoadFromView(QWidget* owner) {
  TDataPropForm* form = Form();
  if (form && owner && form->Owner() == owner && form->ViewTable()) form->LoadFromView();
}

void InstallDataProperties() {
  // List, crosstab and main windows: flags 3; a crosstab window passes its
  // crosstab, the others the work requests' default column list.
  ListWindowCommands().ShowDataProperties = [](QWidget* owner, const std::string& caption, TFilterTable& view,
                                               int page) {
    auto* crosstab = dynamic_cast<TCrosstab*>(&view);
    // A local list is enough, because ShowFor copies the names into FDefaultColumns before it
    // returns.
    TStringList defaults;
    if (!crosstab)
      for (const std::string& name : DefaultColumns) defaults.Add(name);
    ShowDataProperties(owner, caption, view, dpKeyColumn | dpLogTable, page, crosstab ? nullptr : &defaults, crosstab);
  };
}

// ---- the window ---------------------------------------------------------------------------

TDataPropForm* TDataPropForm::Instance() { return Form(); }

// Keeps the window single: a second call returns the one that exists.
TDataPropForm* TDataPropForm::Create() {
  if (!Form()) Form() = new TDataPropForm;
  return Form();
}

TDataPropForm::TDataPropForm() : FDefaultColumns(std::make_unique<TStringList>()) {
  // An accepted close destroys the window, and the next request builds a fresh one with all its
  // state reset.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setObjectName(QStringLiteral("DataPropForm"));
  // Must exist before BuildWindow, because BuildFilterPage hands this pointer to the condition
  // control, and the lookup checks of the Table page go through it as well.
  FUtils = std::make_unique<TMyAppUtils>(ClientHost().MainDatabase(), LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  // Rules are replaced only when the host has both a shared log table and rules for it; otherwise
  // FUtils keeps the ones it was created with.
  if (TFilterTable* shared = ClientHost().TabLog())
    if (TTableRules* rules = ClientHost().TableRules(*shared)) FUtils->Rules = rules;
  BuildWindow();
  resize(579, 400);
  // Minimum and maximum width are both 579, so the user can change only the height, from 400
  // upwards.
  SetMinTrackWidth(579);
  SetMinTrackHeight(400);
  SetMaxTrackWidth(579);
  RestoreFormPlacement(this, RegIni, PlacementSection, true);
}

// Unhooks from the tables first, since a table destroyed later would otherwise call into a freed
// window. The child widgets are still alive here, as Qt deletes them after this body, so
// ForgetTables can still reach FCondition. Form() is cleared at once so that nobody is handed a
// half-destroyed window.
TDataPropForm::~TDataPropForm() {
  ForgetTables();
  if (Form() == this) Form() = nullptr;
}

// The object name is the key by which Button() and UpdateButtons find the button again, so the
// strings must match exactly, down to the small b in "Addbutton".
QPushButton* TDataPropForm::MakeButton(const char* name, const QString& text, void (TDataPropForm::*handler)()) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  return button;
}

void TDataPropForm::BuildWindow() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  FNoteBook = new QTabWidget(central);
  FNoteBook->setObjectName(QStringLiteral("NoteBook"));
  layout->addWidget(FNoteBook, 1);

  // The available fields and the page buttons wander between the pages.
  FFieldBox = new QWidget;
  auto* fieldLayout = new QVBoxLayout(FFieldBox);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  FColLabel = new QLabel(QStringLiteral("Available Columns"));
  FColLabel->setObjectName(QStringLiteral("ColLabel"));
  FFldList = new QListWidget;
  FFldList->setObjectName(QStringLiteral("FldList"));
  FFldList->setDragEnabled(true);
  FFldList->setAcceptDrops(true);
  FFldList->setDragDropMode(QAbstractItemView::DragDrop);
  FFldList->setDefaultDropAction(Qt::CopyAction);
  fieldLayout->addWidget(FColLabel);
  fieldLayout->addWidget(FFldList, 1);
  // Key presses arrive at the list itself but drag events at its viewport, so the filter has to
  // sit on both.
  FFldList->installEventFilter(this);
  FFldList->viewport()->installEventFilter(this);
  connect(FFldList, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(FFldList, &QListWidget::itemDoubleClicked, this, [this] {
    if (FActivePage == dpColumns) {
      AddColumnClick();
    } else {
      AddClick();
    }
  });

  // Like the field box, this has no parent until SetupPage inserts it into a page. Until then
  // Button() cannot find the four buttons in it, because findChild searches only the descendants
  // of the window.
  FEditButtons = new QWidget;
  auto* editLayout = new QVBoxLayout(FEditButtons);
  editLayout->setContentsMargins(0, 0, 0, 0);
  editLayout->addWidget(MakeButton("Addbutton", QStringLiteral("Add Sort"), &TDataPropForm::AddClick));
  editLayout->addWidget(MakeButton("ModifyButton", QStringLiteral("Modify"), &TDataPropForm::ModifyClick));
  editLayout->addWidget(MakeButton("RemoveButton", QStringLiteral("Remove"), &TDataPropForm::RemoveClick));
  editLayout->addWidget(MakeButton("ClearButton", QStringLiteral("Clear"), &TDataPropForm::ClearClick));
  editLayout->addStretch(1);

  FPages[dpSorts] = BuildSortPage();
  FPages[dpFilters] = BuildFilterPage();
  FPages[dpColumns] = BuildColumnPage();
  FPages[dpRecords] = BuildRecordPage();
  FPages[dpTable] = BuildTablePage();
  // Tab indexes serve as page numbers throughout, in SetupPage, StoreAvailable and ShowFor, so the
  // tabs have to be added in the order of the dp constants.
  FNoteBook->addTab(FPages[dpSorts], QStringLiteral(" Sorts "));
  FNoteBook->addTab(FPages[dpFilters], QStringLiteral(" Filters "));
  FNoteBook->addTab(FPages[dpColumns], QStringLiteral(" Columns "));
  FNoteBook->addTab(FPages[dpRecords], QStringLiteral(" Records "));
  FNoteBook->addTab(FPages[dpTable], QStringLiteral("Table"));
  // Connected after the tabs are in place, because adding the first tab already changes the
  // current index and would run PageChanged on a window with no view.
  connect(FNoteBook, &QTabWidget::currentChanged, this, [this](int page) { PageChanged(page); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* ok = MakeButton("OKButton", QStringLiteral("OK"), &TDataPropForm::OkClick);
  buttons->addWidget(ok);
  buttons->addWidget(MakeButton("CancelButton", QStringLiteral("Cancel"), &TDataPropForm::CancelClick));
  buttons->addWidget(MakeButton("ApplyButton", QStringLiteral("&Apply"), &TDataPropForm::ApplyClick));
  layout->addLayout(buttons);
  setCentralWidget(central);
}

// Each line of the outline is one sort key, the topmost being the primary one. The page layout
// must stay a box layout, since SetupPage casts it and inserts the field box and edit buttons by
// index.
QWidget* TDataPropForm::BuildSortPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("SortPage"));
  auto* layout = new QHBoxLayout(page);
  FSortOutline = new TVeskOutline;
  FSortOutline->setObjectName(QStringLiteral("SortOutline"));
  FSortOutline->setHeaderHidden(true);
  FSortOutline->setRootIsDecorated(false);
  FSortOutline->setColumnCount(1);
  FSortOutline->setDragEnabled(true);
  FSortOutline->setAcceptDrops(true);
  FSortOutline->setDragDropMode(QAbstractItemView::DragDrop);
  FSortOutline->setDefaultDropAction(Qt::CopyAction);
  FSortOutline->viewport()->installEventFilter(this);
  connect(FSortOutline, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  auto* lines = new QVBoxLayout;
  lines->addWidget(FSortOutline, 1);
  FDescendingBox = new QCheckBox(QStringLiteral(" D&escending"));
  FDescendingBox->setObjectName(QStringLiteral("DescendingBox"));
  lines->addWidget(FDescendingBox);
  // Listens to clicked and not toggled: UpdateButtons sets the box to mirror the selected line,
  // and setChecked does not emit clicked, so moving the selection never counts as an edit.
  connect(FDescendingBox, &QCheckBox::clicked, this, [this](bool on) {
    QTreeWidgetItem* line = FSortOutline->currentItem();
    // A line that already has this direction is left alone, so FSortsChanged rises only on a real
    // change.
    if (FLoading || !line || !line->isSelected() || line->data(0, DescendingRole).toBool() == on) return;
    line->setData(0, DescendingRole, on);
    RelabelSorts();
    FSortsChanged = true;
    UpdateButtons();
  });
  layout->addLayout(lines, 1);   // the field box and buttons go in front
  return page;
}

QWidget* TDataPropForm::BuildFilterPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("FilterPage"));
  auto* layout = new QHBoxLayout(page);
  auto* right = new QVBoxLayout;
  FFilterLabel = new QLabel(QStringLiteral("Include records that match these filter criteria"));
  right->addWidget(FFilterLabel);
  FCondition = ViewServices().CreateCondition(page);
  FCondition->setObjectName(QStringLiteral("VeskCondition"));
  FCondition->SetTitleText(QStringLiteral("Filter"));
  FCondition->SetServices(FUtils.get());
  right->addWidget(FCondition, 1);
  layout->addLayout(right, 1);
  // AddClick, ModifyClick and RemoveClick merely call into the condition control and rely on this
  // signal to raise FFiltersChanged. The FLoading test keeps LoadFilterItems from counting as an
  // edit.
  connect(FCondition, &TVeskCondition::OnChanged, this, [this] {
    if (FLoading) return;
    FFiltersChanged = true;
    UpdateButtons();
  });
  connect(FCondition, &TVeskCondition::OnDoubleClick, this, [this] { FCondition->EditSelected(); });
  connect(FCondition, &TVeskCondition::OnSelect, this, [this] { UpdateButtons(); });
  // The control may have no drop widget; the page then works without drag and drop, and HandleDrop
  // repeats the null test.
  if (QWidget* drop = FCondition->DropWidget()) {
    drop->setAcceptDrops(true);
    drop->installEventFilter(this);
  }
  return page;
}

// These buttons stay on the page for good, unlike the shared edit buttons. SetupPage puts the
// field box in front of them, which gives available fields, buttons and shown columns from left to
// right.
QWidget* TDataPropForm::BuildColumnPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("ColsPage"));
  auto* layout = new QHBoxLayout(page);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton("ColAddButton", QStringLiteral("Add"), &TDataPropForm::AddColumnClick));
  buttons->addWidget(MakeButton("ColRemoveButton", QStringLiteral("Remove"), &TDataPropForm::RemoveColumnClick));
  buttons->addWidget(MakeButton("AddAllButton", QStringLiteral("Add All"), &TDataPropForm::AddAllClick));
  buttons->addWidget(MakeButton("ColClearButton", QStringLiteral("Clear"), &TDataPropForm::ClearColumnsClick));
  buttons->addWidget(MakeButton("DefaultButton", QStringLiteral("Default"), &TDataPropForm::DefaultClick));
  buttons->addWidget(MakeButton("MoveUpButton", QStringLiteral("Move Up"), &TDataPropForm::MoveUpClick));
  buttons->addWidget(MakeButton("MoveDownButton", QStringLiteral("Move Down"), &TDataPropForm::MoveDownClick));
  buttons->addStretch(1);
  layout->addLayout(buttons);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Shown Columns")));
  FFlds = new QListWidget;
  FFlds->setObjectName(QStringLiteral("flds"));
  FFlds->setDragEnabled(true);
  FFlds->setAcceptDrops(true);
  FFlds->setDragDropMode(QAbstractItemView::DragDrop);
  FFlds->setDefaultDropAction(Qt::CopyAction);
  FFlds->viewport()->installEventFilter(this);
  connect(FFlds, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // On the fixed key column this only beeps, as RemoveColumnClick refuses rows below KeyColumns().
  connect(FFlds, &QListWidget::itemDoubleClicked, this, [this] { RemoveColumnClick(); });
  right->addWidget(FFlds, 1);
  layout->addLayout(right, 1);
  return page;
}

QWidget* TDataPropForm::BuildRecordPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("RecPage"));
  auto* layout = new QVBoxLayout(page);
  FIndexBox = new QListWidget;
  FIndexBox->setObjectName(QStringLiteral("IndexBox"));
  layout->addWidget(FIndexBox, 1);
  FDataSetText = new QLabel;
  FDataSetText->setObjectName(QStringLiteral("DataSetText"));
  FDataSetText->setWordWrap(true);
  layout->addWidget(FDataSetText);
  // The text is updated even while loading, so FillRecords gets the right description by setting
  // the row; only the changed flag is held back. With several record sets, row 2 shows the intro
  // and then hint 2, while the single entry "All records" shows the intro alone.
  connect(FIndexBox, &QListWidget::currentRowChanged, this, [this](int row) {
    QString text = QString::fromLatin1(RecordSetIntro);
    if (FIndexBox->count() > 1 && row >= 0) {
      const TStringList hints = RecordSetHints();
      if (row < hints.Count()) text += "\n\n" + Q(hints[row]);
    }
    FDataSetText->setText(text);
    if (FLoading) return;
    // Measured against the row that was loaded, so picking another record set and then going back
    // leaves nothing to apply.
    FRecordSetChanged = row != FLoadedRecordSet;
    UpdateButtons();
  });
  return page;
}

QWidget* TDataPropForm::BuildTablePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabDefPage"));
  auto* grid = new QVBoxLayout(page);
  // Adds one line of caption and control. The optional out parameter hands the caption back to the
  // caller, which needs it to grey the summary field's label together with its combo.
  auto row = [&](const QString& text, QWidget* control, QLabel** label = nullptr) {
    auto* line = new QHBoxLayout;
    auto* caption = new QLabel(text);
    caption->setMinimumWidth(120);
    line->addWidget(caption);
    line->addWidget(control, 1);
    grid->addLayout(line);
    if (label) *label = caption;
  };
  FRowCombo = new QComboBox;
  FRowCombo->setObjectName(QStringLiteral("RowCombo"));
  FColCombo = new QComboBox;
  FColCombo->setObjectName(QStringLiteral("ColCombo"));
  FSumType = new QComboBox;
  FSumType->setObjectName(QStringLiteral("SumType"));
  // The position in this list is the summary type itself: ApplyChanges casts the index to
  // XTabSummaryType, and other code compares it with xtCount, xtSum and xtAverage. A new type must
  // keep both orders the same.
  for (const char* type : {"Count", "Sum", "Average", "Minimum", "Maximum"})
    FSumType->addItem(QString::fromLatin1(type));
  FSumField = new QComboBox;
  FSumField->setObjectName(QStringLiteral("SumField"));
  row(QStringLiteral("Row values:"), FRowCombo);
  row(QStringLiteral("Column values:"), FColCombo);
  row(QStringLiteral("Summary type:"), FSumType);
  row(QStringLiteral("Summary field:"), FSumField, &FSumFieldLabel);
  FIncludeLookupBox = new QCheckBox(QStringLiteral("  Include all possible columns"));
  FIncludeLookupBox->setObjectName(QStringLiteral("IncludeLookupBox"));
  FIncludeBlanksBox = new QCheckBox(QStringLiteral("  Include blanks as zeros"));
  FIncludeBlanksBox->setObjectName(QStringLiteral("IncludeBlanksBox"));
  grid->addWidget(FIncludeLookupBox);
  grid->addWidget(FIncludeBlanksBox);
  grid->addStretch(1);
  // TableChanged runs first so that Apply is already greyed when the message box about equal
  // fields comes up.
  connect(FRowCombo, &QComboBox::currentIndexChanged, this, [this] {
    TableChanged();
    if (!FLoading && FRowCombo->currentIndex() >= 0 && FRowCombo->currentText() == FColCombo->currentText())
      ShowInvalidRowColumn();
  });
  connect(FColCombo, &QComboBox::currentIndexChanged, this, [this] {
    if (!FLoading && FRecordTable) {
      // For a column field without a lookup cache the box is greyed and then checked. Greying
      // comes first because setChecked can fire the toggled handler, and TestDefinition ignores
      // the box only when it finds it disabled.
      const bool lookup = FUtils->LookupCacheForField(*FRecordTable, ComboField(FColCombo)) != nullptr;
      FIncludeLookupBox->setEnabled(lookup);
      if (!lookup) FIncludeLookupBox->setChecked(true);
    }
    TableChanged();
    if (!FLoading && FColCombo->currentIndex() >= 0 && FRowCombo->currentText() == FColCombo->currentText())
      ShowInvalidRowColumn();
  });
  connect(FSumType, &QComboBox::currentIndexChanged, this, [this] { TableChanged(); });
  connect(FSumField, &QComboBox::currentIndexChanged, this, [this] { TableChanged(); });
  connect(FIncludeLookupBox, &QCheckBox::toggled, this, [this] {
    if (FLoading) return;
    TestDefinition();
    UpdateButtons();
  });
  connect(FIncludeBlanksBox, &QCheckBox::toggled, this, [this] {
    if (FLoading) return;
    TestDefinition();
    UpdateButtons();
  });
  return page;
}

// Searches the whole window by object name and returns null when the button does not exist or is
// not yet placed on a page.
QPushButton* TDataPropForm::Button(const QString& name) const { return findChild<QPushButton*>(name); }

// ---- tables -------------------------------------------------------------------------------

TFilterTable* TDataPropForm::RecordSetTable() const { return FCrosstab ? FRecordTable : FView; }

void TDataPropForm::WatchTables() {
  // A view freed while the window points at it is forgotten at once (only
  // its identity is used then).
  if (FView)
    FViewWatch = FView->OnDestroy.Add([this](TDataSet& dying) {
      // With an ordinary view both pointers name the same table and this is the only hook, so it
      // has to clear both. The source of a crosstab is another table and is still alive, so its
      // pointer and hook stay until ForgetTables.
      if (FRecordTable == &dying) FRecordTable = nullptr;
      FView = nullptr;
      FCrosstab = nullptr;
      // A zero id tells ForgetTables that there is no handler left to remove.
      FViewWatch = 0;
      FCondition->SetTable(nullptr);
      ForgetOwner();
    });
  // Only a crosstab needs a second hook. Hooking the same table twice would run ForgetOwner twice
  // for one destruction.
  if (FRecordTable && FRecordTable != FView)
    FRecordWatch = FRecordTable->OnDestroy.Add([this](TDataSet&) {
      FRecordTable = nullptr;
      FRecordWatch = 0;
      FCondition->SetTable(nullptr);
      ForgetOwner();
    });
}

// Handlers are removed while the pointers are still valid, and then everything is zeroed, so
// repeated calls do no harm: closeEvent calls it, and the destructor calls it again soon after.
void TDataPropForm::ForgetTables() {
  if (FView && FViewWatch) FView->OnDestroy.Remove(FViewWatch);
  if (FRecordTable && FRecordWatch) FRecordTable->OnDestroy.Remove(FRecordWatch);
  FViewWatch = FRecordWatch = 0;
  FView = nullptr;
  FCrosstab = nullptr;
  FRecordTable = nullptr;
  if (FCondition) FCondition->SetTable(nullptr);
}

// The owner or its view went away: the window closes without a question,
// as there is nothing left to apply the changes to.
void TDataPropForm::ForgetOwner() {
  FOwner = nullptr;
  FSortsChanged = FFiltersChanged = FColumnsChanged = FRecordSetChanged = FDefinitionChanged = false;
  // Set as well as clearing the flags, so that a close arriving before the deferred deletion asks
  // nothing either.
  FClosingForOwner = true;
  hide();
  // Deferred because this runs inside a table's destroy event or the owner's destroyed signal; an
  // immediate delete would destroy the handler that is still executing.
  deleteLater();
}

void TDataPropForm::CloseForOwner() {
  FClosingForOwner = true;
  close();
}

bool TDataPropForm::Changed() const {
  return FSortsChanged || FFiltersChanged || FColumnsChanged || FRecordSetChanged || FDefinitionChanged;
}

// Only Yes returns true. Both callers treat every other answer as leave to drop the edits.
bool TDataPropForm::AskSaveChanges() {
  const std::string text = "Save changes to '" + FTitle + "' data properties?";
  return ShowMsgBox("Confirm Save Changes", text, mtConfirmation, 0, mbYes | mbNo) == mrYes;
}

// ---- re-pointing -------------------------------------------------------------------------

void TDataPropForm::ShowFor(QWidget* owner, const std::string& title, TFilterTable& view, int flags, int page,
                            const TStringList* defaultColumns, TCrosstab* crosstab) {
  // ApplyChanges messages the owner, and the owner may ask for a refresh while handling that. Such
  // a call is ignored here, and ApplyChanges reloads the window itself afterwards where needed.
  if (FApplying) return;
  // A refresh of the view being edited keeps the edits not yet applied
  // (a scan of the owner, say the change poll, must not drop them).
  if (page < 0 && owner == FOwner && &view == FView && Changed()) return;
  // Asked before any pointer changes, because ApplyChanges writes into FView and messages FOwner,
  // and both must still be the old ones.
  if (isVisible() && FOwner && FOwner->isVisible() && FView && Changed() && AskSaveChanges()) ApplyChanges();
  if (FDisabled) return;
  // A crosstab's source opens first; when it cannot, the window stays as it was.
  TFilterTable* source = crosstab ? crosstab->SourceDataSet() : &view;
  if (!source) return;
  // The field lists are read from the source table, so it has to be active before the window is
  // pointed at it.
  if (crosstab && !source->Active() && !OpenTable(*source)) return;

  // Stays on until LoadFromView lifts it, so filling the controls is not taken for editing, and
  // the tab change below does not run PageChanged.
  FLoading = true;
  ForgetTables();
  // With the same owner the existing destroyed connection is kept; connecting again on each
  // refresh would stack up handlers.
  if (FOwner != owner) {
    if (FOwner) disconnect(FOwner, &QObject::destroyed, this, nullptr);
    FOwner = owner;
    if (owner) connect(owner, &QObject::destroyed, this, [this] { ForgetOwner(); });
  }
  FView = &view;
  FCrosstab = crosstab;
  // For an ordinary view this is the view itself; for a crosstab it is the table the crosstab is
  // computed from.
  FRecordTable = source;
  WatchTables();
  // Comes before LoadFromView because FillColumns divides the fields into shown and available by
  // their Visible state.
  if (!crosstab && IsLogTable(view)) TMyAppUtils::HideInternalLogFields(view);
  if (crosstab) FillTable();

  FFlags = flags;
  FDefaultColumns->Clear();
  // Without a default list FDefaultColumns stays empty, and UpdateButtons greys the Default
  // button.
  if (defaultColumns) FDefaultColumns->AddStrings(*defaultColumns);
  FTitle = title;
  setWindowTitle(Q("Data Properties - " + title));
  // The starting value stands for a close through the window frame, the one case in which
  // closeEvent asks about unsaved edits. OkClick and CancelClick replace it before they close.
  FResult = mrCancel;
  if (QPushButton* cancel = Button(QStringLiteral("CancelButton"))) cancel->setFocus();
  FillRecords();

  FNoteBook->setTabVisible(dpTable, crosstab != nullptr);
  const bool sortsAndColumns = !(flags & dpNoSortsOrColumns);
  FNoteBook->setTabVisible(dpSorts, sortsAndColumns);
  FNoteBook->setTabVisible(dpColumns, sortsAndColumns);
  // A refresh keeps the current tab and a too large page number becomes Table. For example, asking
  // for Sorts on an ordinary view with dpNoSortsOrColumns wraps from the first tab to Table, finds
  // it hidden too and settles on Records. Filters and Records are never hidden, so the search
  // always ends on a visible tab.
  int wanted = page < 0 ? FNoteBook->currentIndex() : std::min(page, int(dpTable));
  // A hidden page gives way to the nearest visible page before it, the
  // search going on from the last page after the first.
  for (int step = 0; step < 5 && !FNoteBook->isTabVisible(wanted); ++step) wanted = wanted == 0 ? dpTable : wanted - 1;
  if (FNoteBook->currentIndex() != wanted) {
    // PageChanged is muted now, so the list of the page being left is stored by hand before the
    // tab moves.
    StoreAvailable(FActivePage);
    FNoteBook->setCurrentIndex(wanted);   // no set-up while loading
  }
  LoadFromView();
  // A refresh ends here, so it never raises the window or takes the focus.
  if (page < 0) return;
  if (isMinimized()) showNormal();
  if (isVisible()) {
    raise();
    activateWindow();
  } else {
    ShowFormOnScreen(this);
  }
}

// FDisabled outlives this call: ShowFor refuses to re-point the window while it is set, and
// ApplyChanges consults it before enabling the controls again.
void TDataPropForm::DisableFor(QWidget* owner) {
  if (!isVisible() || !owner || owner != FOwner) return;
  FDisabled = true;
  // Only the contents are greyed, so the window frame can still be used to move or close it.
  centralWidget()->setEnabled(false);
}

void TDataPropForm::EnableFor(QWidget* owner) {
  if (!isVisible() || !owner || owner != FOwner) return;
  FDisabled = false;
  centralWidget()->setEnabled(true);
  UpdateButtons();
}

// ---- loading ------------------------------------------------------------------------------

void TDataPropForm::FillAvailable(TFieldEntries& list, TDataSet& table, int sizeLimit) {
  list.clear();
  std::vector<TFieldLabel> labels;
  // The limit goes straight to LoadFieldLabels. Callers here pass -1 for the fields without memos
  // and -2 to take the memos in as well.
  LoadFieldLabels(table, &labels, sizeLimit);
  for (const TFieldLabel& label : labels)
    if (label.Field) list.push_back({label.Label, label.Field->FieldName()});
}

// The new item belongs to no list; the caller must add it to one, which then owns it.
QListWidgetItem* TDataPropForm::NewItem(const TFieldEntry& entry) const {
  auto* item = new QListWidgetItem(Q(entry.Label));
  item->setData(NameRole, Q(entry.Name));
  return item;
}

void TDataPropForm::SetAvailableItems(const TFieldEntries& list) {
  FFldList->clear();
  for (const TFieldEntry& entry : list) FFldList->addItem(NewItem(entry));
}

// Brings the Sorts, Filters and Columns pages back to the state of the view. The Table page is not
// refilled here, which matters for the flags further down.
void TDataPropForm::LoadFromView() {
  if (!FView) return;
  setUpdatesEnabled(false);
  FLoading = true;
  // Sorts: the fields without memos; the view's sort fields as lines while
  // it sorts or filters.
  FillAvailable(FAvailable[dpSorts], *FView, -1);
  FSortOutline->clear();
  // When the view neither sorts nor filters, the outline stays empty even if names remain in
  // Sorts().
  if (FView->SortOrFilter()) {
    for (int i = 0; i < FView->Sorts().Count(); ++i) {
      const std::string& name = FView->Sorts()[i];
      // A field used for sorting leaves the available list. A name not found is therefore either
      // not listable or already taken by an earlier line, so a repeated sort field appears once.
      auto at = std::find_if(FAvailable[dpSorts].begin(), FAvailable[dpSorts].end(),
                             [&](const TFieldEntry& entry) { return SameText(entry.Name, name); });
      if (at == FAvailable[dpSorts].end()) continue;
      auto* line = new QTreeWidgetItem;
      // Name and label are copied out of the entry before it is erased a few lines below.
      line->setData(0, NameRole, Q(at->Name));
      line->setData(0, LabelRole, Q(at->Label));
      line->setData(0, DescendingRole, FView->SortDescending(name));
      FSortOutline->addTopLevelItem(line);
      FAvailable[dpSorts].erase(at);
    }
  }
  RelabelSorts();
  // Filters: every listable field, memos too, of the table the conditions test.
  TFilterTable* conditionTable = FCrosstab && FRecordTable ? FRecordTable : FView;
  FillAvailable(FAvailable[dpFilters], *conditionTable, -2);
  FCondition->SetTable(conditionTable);
  FCondition->LoadFilterItems(conditionTable->FilterList());
  // Columns.
  FillColumns();
  // Refills the visible list while FLoading is still on, so the selection signals it causes do no
  // work.
  if (FActivePage >= 0 && FActivePage <= dpColumns) SetAvailableItems(FAvailable[FActivePage]);
  FLoading = false;
  // Runs on the first load or after ShowFor has moved the tab. FLoading is already off, as
  // SetupPage ends in UpdateButtons, which does nothing while loading.
  if (FActivePage != FNoteBook->currentIndex()) SetupPage(FNoteBook->currentIndex());
  FSortsChanged = FFiltersChanged = FColumnsChanged = FRecordSetChanged = FDefinitionChanged = false;
  // The combos may still hold a definition that was edited but not applied. After the blanket
  // reset above, this comparison with the crosstab marks it as changed again.
  if (FCrosstab) TestDefinition();
  FLoading = false;
  setUpdatesEnabled(true);
  UpdateButtons();
}

// Splits the view's fields by visibility. Shown ones are ordered by field index, so visible fields
// with indexes 4, 0 and 2 are listed as 0, 2, 4; hidden ones keep the order of FillAvailable.
void TDataPropForm::FillColumns() {
  FFlds->clear();
  if (!FView) return;
  TFieldEntries all;
  FillAvailable(all, *FView, -1);
  std::vector<std::pair<int, TFieldEntry>> shown;
  FAvailable[dpColumns].clear();
  for (const TFieldEntry& entry : all) {
    TField* field = FView->FindField(entry.Name);
    if (field && field->Visible()) {
      shown.push_back({field->Index(), entry});
    } else {
      FAvailable[dpColumns].push_back(entry);
    }
  }
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, entry] : shown) {
    QListWidgetItem* item = NewItem(entry);
    // The fixed key column is neither dragged nor dropped upon.
    if (FFlds->count() < KeyColumns()) item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled & ~Qt::ItemIsDropEnabled);
    FFlds->addItem(item);
  }
}

void TDataPropForm::FillRecords() {
  // The earlier value is restored at the end because this runs both inside ShowFor, which is
  // loading, and from ApplyChanges, which is not.
  const bool loading = FLoading;
  FLoading = true;
  FIndexBox->clear();
  TFilterTable* table = RecordSetTable();
  int selected = 0;
  if (table && SameText(table->TableName(), tblLog)) {
    TStringList names;
    LoadRecordSetNames(*table, &names);
    for (int i = 0; i < names.Count(); ++i) FIndexBox->addItem(Q(names[i]));
    const int current = CurrentRecordSet(*table);
    // An index outside the list falls back to the last entry: with four names, a current set of -1
    // selects row 3.
    selected = current >= 0 && current < FIndexBox->count() ? current : FIndexBox->count() - 1;
  } else {
    FIndexBox->addItem(QStringLiteral("All records"));
  }
  FIndexBox->setCurrentRow(selected);
  // The baseline that the row handler compares with when it decides whether the record set has
  // changed.
  FLoadedRecordSet = FIndexBox->currentRow();
  FRecordSetChanged = false;
  FLoading = loading;
}

// Needs FCrosstab and FRecordTable set, so ShowFor calls it after re-pointing and only for a
// crosstab.
void TDataPropForm::FillTable() {
  const bool loading = FLoading;
  FLoading = true;
  FRowCombo->clear();
  FColCombo->clear();
  FSumField->clear();
  TFieldEntries fields;
  // Every listable field but the memos, whatever its length: the result
  // table takes a row or column value of any length.
  if (FRecordTable) FillAvailable(fields, *FRecordTable, -1);
  for (const TFieldEntry& entry : fields) {
    FRowCombo->addItem(Q(entry.Label), Q(entry.Name));
    FColCombo->addItem(Q(entry.Label), Q(entry.Name));
  }
  // Starts from no selection, so a field name that is not in the combo leaves it empty, and
  // TestDefinition then reports an empty row or column as invalid.
  auto select = [](QComboBox* combo, const std::string& name) {
    combo->setCurrentIndex(-1);
    for (int i = 0; i < combo->count(); ++i)
      if (SameText(S(combo->itemData(i).toString()), name)) combo->setCurrentIndex(i);
  };
  select(FRowCombo, FCrosstab->RowFieldName());
  select(FColCombo, FCrosstab->ColumnFieldName());
  for (const char* name : SummaryFields) {
    TField* field = FRecordTable ? FRecordTable->FindField(name) : nullptr;
    // A field the source table lacks is still offered, with a label made from its name.
    FSumField->addItem(Q(field ? field->DisplayLabel() : FieldNameToLabel(name)), QString::fromLatin1(name));
  }
  select(FSumField, FCrosstab->SummaryFieldName());
  if (FSumField->currentIndex() < 0) FSumField->setCurrentIndex(0);
  FSumType->setCurrentIndex(int(FCrosstab->SummaryType()));
  const bool lookup = FRecordTable && FUtils->LookupCacheForField(*FRecordTable, FCrosstab->ColumnFieldName());
  FIncludeLookupBox->setEnabled(lookup);
  // Without a lookup cache the box stands checked whatever the crosstab's option says;
  // TestDefinition skips it in that state.
  FIncludeLookupBox->setChecked(lookup ? (FCrosstab->Options() & MakeAllColumns) != 0 : true);
  FIncludeBlanksBox->setChecked(FCrosstab->SummaryType() != xtCount && FCrosstab->BlankAsZero());
  const int type = SummaryTypeIndex();
  FSumField->setEnabled(type != xtCount);
  FSumFieldLabel->setEnabled(type != xtCount);
  // Blanks read as zeros make no difference to a sum but they do to the later types: 4, 8 and a
  // blank sum to 12 either way, while the average is 6 without the blank and 4 with it. The test
  // relies on xtAverage coming after xtCount and xtSum.
  FIncludeBlanksBox->setEnabled(type >= xtAverage);
  FDefinitionValid = true;
  FLoading = loading;
}

// ---- pages --------------------------------------------------------------------------------

void TDataPropForm::StoreAvailable(int page) {
  // The one list widget serves three pages, and this saves its contents for the page being left.
  // Records, Table and a negative page have no list to save.
  if (page < 0 || page > dpColumns) return;
  FAvailable[page].clear();
  for (int i = 0; i < FFldList->count(); ++i) {
    QListWidgetItem* item = FFldList->item(i);
    FAvailable[page].push_back({S(item->text()), S(item->data(NameRole).toString())});
  }
}

void TDataPropForm::ShowAvailable(int page) { SetAvailableItems(FAvailable[page]); }

void TDataPropForm::PageChanged(int page) {
  if (FLoading) return;
  // Must come before SetupPage, which overwrites FActivePage and refills the list widget.
  StoreAvailable(FActivePage);
  SetupPage(page);
}

void TDataPropForm::SetupPage(int page) {
  FActivePage = page;
  if (page >= 0 && page <= dpColumns) {
    // The available fields (with their label) move onto the page.
    if (QWidget* holder = FFieldBox->parentWidget())
      if (holder->layout()) holder->layout()->removeWidget(FFieldBox);
    // The Sorts, Filters and Columns pages all have a horizontal box layout at the top, so the
    // cast holds. Inserting the box also makes it a child of the new page.
    static_cast<QBoxLayout*>(FPages[page]->layout())->insertWidget(0, FFieldBox);
    FFieldBox->show();
    // FillColumns also rebuilds the stored available columns, so it has to run before
    // ShowAvailable reads them.
    if (page == dpColumns && !FColumnsChanged) {
      // Unchanged columns follow the view; edits not yet applied stay.
      FillColumns();
    }
    ShowAvailable(page);
  }
  if (page == dpSorts || page == dpFilters) {
    if (QWidget* holder = FEditButtons->parentWidget())
      if (holder->layout()) holder->layout()->removeWidget(FEditButtons);
    // Index 1 places the buttons directly behind the field box. Only after this insertion can
    // Button() find them, which the next lines depend on.
    static_cast<QBoxLayout*>(FPages[page]->layout())->insertWidget(1, FEditButtons);
    FEditButtons->show();
    Button(QStringLiteral("ModifyButton"))->setVisible(page == dpFilters);
    Button(QStringLiteral("Addbutton"))
        ->setText(page == dpSorts ? QStringLiteral("Add Sort") : QStringLiteral("Add Filter"));
  }
  UpdateButtons();
}

// An item can be current without being selected, so both are tested. An empty string means that no
// field is chosen.
std::string TDataPropForm::SelectedAvailable() const {
  QListWidgetItem* item = FFldList->currentItem();
  return item && item->isSelected() ? S(item->data(NameRole).toString()) : std::string();
}

bool TDataPropForm::SelectAvailable(const std::string& fieldName) {
  for (int i = 0; i < FFldList->count(); ++i)
    if (SameText(S(FFldList->item(i)->data(NameRole).toString()), fieldName)) {
      FFldList->setCurrentRow(i);
      FFldList->item(i)->setSelected(true);
      return true;
    }
  return false;
}

// Removes the field from the visible list and hands it over, so that it is never both available
// and in use. An empty Name tells AddSort and AddColumnAt that the field was not available.
TDataPropForm::TFieldEntry TDataPropForm::TakeAvailable(const std::string& fieldName) {
  for (int i = 0; i < FFldList->count(); ++i) {
    QListWidgetItem* item = FFldList->item(i);
    if (SameText(S(item->data(NameRole).toString()), fieldName)) {
      // The texts are copied before the item that holds them is deleted.
      TFieldEntry entry{S(item->text()), S(item->data(NameRole).toString())};
      delete FFldList->takeItem(i);
      return entry;
    }
  }
  return {};
}

// A returned field goes to the end of the list; its original place comes back only when the list
// is filled from the table again.
void TDataPropForm::AddAvailable(const TFieldEntry& entry) { FFldList->addItem(NewItem(entry)); }

std::vector<std::string> TDataPropForm::AvailableFields() const {
  std::vector<std::string> names;
  for (int i = 0; i < FFldList->count(); ++i) names.push_back(S(FFldList->item(i)->data(NameRole).toString()));
  return names;
}

std::vector<std::string> TDataPropForm::SortFields() const {
  std::vector<std::string> names;
  for (int i = 0; i < FSortOutline->topLevelItemCount(); ++i)
    names.push_back(S(FSortOutline->topLevelItem(i)->data(0, NameRole).toString()));
  return names;
}

// Returned in display order, which ApplyChanges turns into the field order of the view.
std::vector<std::string> TDataPropForm::ShownFields() const {
  std::vector<std::string> names;
  for (int i = 0; i < FFlds->count(); ++i) names.push_back(S(FFlds->item(i)->data(NameRole).toString()));
  return names;
}

// ---- page buttons (Sorts and Filters) ------------------------------------------------------

void TDataPropForm::AddClick() {
  const std::string name = SelectedAvailable();
  if (name.empty()) return;
  if (FActivePage == dpSorts) {
    AddSort(name, -1);
  } else if (FActivePage == dpFilters) {
    FCondition->EditItem(-1, name, FCondition->SelectedItem());
  }
}

void TDataPropForm::ModifyClick() {
  if (FActivePage == dpFilters) FCondition->EditSelected();
}

void TDataPropForm::RemoveClick() {
  if (FActivePage == dpFilters) {
    FCondition->DeleteSelected();
    return;
  }
  if (FActivePage != dpSorts) return;
  QTreeWidgetItem* line = FSortOutline->currentItem();
  if (!line || !line->isSelected()) {
    QApplication::beep();
    return;
  }
  // Rebuilt from the stored label, because the visible text of the line is a phrase such as: then
  // sort by "Due".
  AddAvailable({S(line->data(0, LabelRole).toString()), S(line->data(0, NameRole).toString())});
  // Deleting a tree item also takes it out of the tree, so the relabelling that follows turns a
  // new first line into "Sort by".
  delete line;
  RelabelSorts();
  FSortsChanged = true;
  UpdateButtons();
}

void TDataPropForm::ClearClick() {
  if (!FView) return;
  if (FActivePage == dpSorts) {
    FSortOutline->clear();
    // The list is rebuilt from the table instead of adding the fields back one by one, so they
    // regain their original order.
    FillAvailable(FAvailable[dpSorts], *FView, -1);
    ShowAvailable(dpSorts);
    FSortsChanged = true;
  } else if (FActivePage == dpFilters) {
    FCondition->Clear();
    TFilterTable* conditionTable = FCrosstab && FRecordTable ? FRecordTable : FView;
    FillAvailable(FAvailable[dpFilters], *conditionTable, -2);
    ShowAvailable(dpFilters);
    FFiltersChanged = true;
  }
  UpdateButtons();
}

// The wording depends on position. A descending "Due" at index 0 reads Sort by "Due" (descending),
// and an ascending "Owner" at index 1 reads then sort by "Owner".
void TDataPropForm::SortLineText(QTreeWidgetItem* line, int index) {
  const QString label = line->data(0, LabelRole).toString();
  line->setText(0, (index == 0 ? QStringLiteral("Sort by  ") : QStringLiteral("then sort by  ")) + '"' + label + '"' +
                      (line->data(0, DescendingRole).toBool() ? QStringLiteral(" (descending)") : QString()));
}

// Has to follow every insertion, removal or move, since a change at the top alters the wording of
// the line that was or becomes first.
void TDataPropForm::RelabelSorts() {
  for (int i = 0; i < FSortOutline->topLevelItemCount(); ++i) SortLineText(FSortOutline->topLevelItem(i), i);
}

// Adds an ascending sort: the new line has no value under DescendingRole, which reads as false.
void TDataPropForm::AddSort(const std::string& fieldName, int position) {
  TFieldEntry entry = TakeAvailable(fieldName);
  if (entry.Name.empty()) return;
  auto* line = new QTreeWidgetItem;
  line->setData(0, NameRole, Q(entry.Name));
  line->setData(0, LabelRole, Q(entry.Label));
  const int count = FSortOutline->topLevelItemCount();
  int at = position;
  if (at < 0) {
    QTreeWidgetItem* selected = FSortOutline->currentItem();
    at = selected && selected->isSelected() ? FSortOutline->indexOfTopLevelItem(selected) + 1 : 0;
  }
  FSortOutline->insertTopLevelItem(std::min(at, count), line);
  FSortOutline->setCurrentItem(line);
  RelabelSorts();
  FSortsChanged = true;
  UpdateButtons();
}

void TDataPropForm::MoveSort(int from, int to) {
  const int count = FSortOutline->topLevelItemCount();
  if (from < 0 || from >= count) return;
  if (to < 0 || to >= count) to = count - 1;
  if (to == from) return;
  QTreeWidgetItem* line = FSortOutline->takeTopLevelItem(from);
  FSortOutline->insertTopLevelItem(to, line);
  FSortOutline->setCurrentItem(line);
  RelabelSorts();
  FSortsChanged = true;
  UpdateButtons();
}

// ---- Columns page -------------------------------------------------------------------------

void TDataPropForm::AddColumnClick() {
  const std::string name = SelectedAvailable();
  if (!name.empty()) AddColumnAt(name, -1);
}

// Takes the field from the visible available list, so this works only while the Columns page is
// the active one.
void TDataPropForm::AddColumnAt(const std::string& fieldName, int position) {
  TFieldEntry entry = TakeAvailable(fieldName);
  if (entry.Name.empty()) return;
  // A position among the key columns or past the end means append. With one key column and five
  // columns shown, 0 and -1 both become 5, while 3 stays 3.
  const int at = position < KeyColumns() || position > FFlds->count() ? FFlds->count() : position;
  FFlds->insertItem(at, NewItem(entry));
  FFlds->setCurrentRow(at);
  FColumnsChanged = true;
  UpdateButtons();
}

void TDataPropForm::RemoveColumnClick() {
  const int row = FFlds->currentRow();
  // With no current row the value -1 already fails the first test, so item(row) is never asked for
  // a missing row.
  if (row < KeyColumns() || row >= FFlds->count() || !FFlds->item(row)->isSelected()) {
    QApplication::beep();
    return;
  }
  QListWidgetItem* item = FFlds->takeItem(row);
  AddAvailable({S(item->text()), S(item->data(NameRole).toString())});
  delete item;
  FColumnsChanged = true;
  UpdateButtons();
}

void TDataPropForm::AddAllClick() {
  // The available fields in the table's order after the shown ones.
  std::vector<std::pair<int, TFieldEntry>> fields;
  for (int i = 0; i < FFldList->count(); ++i) {
    QListWidgetItem* item = FFldList->item(i);
    TFieldEntry entry{S(item->text()), S(item->data(NameRole).toString())};
    TField* field = FView ? FView->FindField(entry.Name) : nullptr;
    // A field the view does not know is ordered by its place in the list instead.
    fields.push_back({field ? field->Index() : i, entry});
  }
  if (fields.empty()) return;
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The entries were copied above, because clearing the list deletes its items.
  FFldList->clear();
  for (const auto& [index, entry] : fields) FFlds->addItem(NewItem(entry));
  FColumnsChanged = true;
  UpdateButtons();
}

void TDataPropForm::ClearColumnsClick() {
  // Every column goes back to the available list, the key column included; the key is then fetched
  // from there again below.
  while (FFlds->count() > 0) {
    QListWidgetItem* item = FFlds->takeItem(FFlds->count() - 1);
    AddAvailable({S(item->text()), S(item->data(NameRole).toString())});
    delete item;
  }
  // The fixed key column is shown again at once.
  if (KeyColumns() > 0 && FView && FView->FieldCount() > 0) {
    TFieldEntry key = TakeAvailable(FView->Fields(0).FieldName());
    if (!key.Name.empty()) {
      QListWidgetItem* item = NewItem(key);
      // A new item starts with the usual flags, so the drag and drop limits that FillColumns gives
      // the key column have to be set again.
      item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled & ~Qt::ItemIsDropEnabled);
      FFlds->addItem(item);
    }
  }
  FColumnsChanged = true;
  UpdateButtons();
}

void TDataPropForm::DefaultClick() {
  if (FDefaultColumns->Count() == 0 || !FView) return;
  // Clears first, so the result does not depend on what was shown before; only the key column
  // survives.
  ClearColumnsClick();
  for (int i = 0; i < FDefaultColumns->Count(); ++i) {
    const std::string& name = (*FDefaultColumns)[i];
    if (!FView->FindField(name)) continue;
    bool shown = false;
    // Skips names already shown, such as a key column that is also in the default list.
    for (const std::string& field : ShownFields()) shown = shown || SameText(field, name);
    if (!shown) AddColumnAt(name, -1);
  }
  FColumnsChanged = true;
  UpdateButtons();
}

// Both rows must lie between KeyColumns() and the last row. With one key column, moving row 1 up
// asks for row 0 and gets a beep. Moving a row onto itself succeeds without raising the changed
// flag.
bool TDataPropForm::MoveColumn(int from, int to) {
  const int count = FFlds->count();
  if (from < KeyColumns() || from >= count || to < KeyColumns() || to >= count) {
    QApplication::beep();
    return false;
  }
  if (from == to) return true;
  QListWidgetItem* item = FFlds->takeItem(from);
  FFlds->insertItem(to, item);
  FFlds->setCurrentRow(to);
  FColumnsChanged = true;
  UpdateButtons();
  return true;
}

void TDataPropForm::MoveUpClick() {
  const int row = FFlds->currentRow();
  if (row < 0 || !FFlds->item(row)->isSelected()) {
    QApplication::beep();
    return;
  }
  MoveColumn(row, row - 1);
}

void TDataPropForm::MoveDownClick() {
  const int row = FFlds->currentRow();
  if (row < 0 || !FFlds->item(row)->isSelected()) {
    QApplication::beep();
    return;
  }
  MoveColumn(row, row + 1);
}

// ---- Table page ---------------------------------------------------------------------------

int TDataPropForm::SummaryTypeIndex() const { return FSumType->currentIndex(); }

// Returns the field name held as item data, not the label on display, and an empty string when
// nothing is selected.
std::string TDataPropForm::ComboField(const QComboBox* combo) const {
  return combo->currentIndex() < 0 ? std::string() : S(combo->currentData().toString());
}

void TDataPropForm::ShowInvalidRowColumn() {
  ShowMsgBox("Invalid Value",
             "You cannot select the same field for the row and column values.\rPlease select another field for the "
             "row or column values.",
             mtInformation, 0, mbOK);
}

void TDataPropForm::TableChanged() {
  if (FLoading || !FCrosstab) return;
  // With any combo still empty the dependent controls are left as they are; only validity and the
  // buttons are brought up to date.
  if (FRowCombo->currentIndex() < 0 || FColCombo->currentIndex() < 0 || FSumType->currentIndex() < 0 ||
      FSumField->currentIndex() < 0) {
    TestDefinition();
    UpdateButtons();
    return;
  }
  const int type = SummaryTypeIndex();
  FSumField->setEnabled(type != xtCount);
  FSumFieldLabel->setEnabled(type != xtCount);
  FIncludeBlanksBox->setEnabled(type >= xtAverage);
  // The box is greyed for these two types, so it is unchecked to match. Unchecking cannot mark the
  // definition as changed, because TestDefinition compares the box only from xtAverage on.
  if (type == xtSum || type == xtCount) FIncludeBlanksBox->setChecked(false);
  TestDefinition();
  UpdateButtons();
}

// Works out validity and change afresh from the controls against the crosstab, so putting a value
// back to what it was withdraws the change.
void TDataPropForm::TestDefinition() {
  if (!FCrosstab) {
    FDefinitionChanged = false;
    FDefinitionValid = true;
    return;
  }
  const int type = SummaryTypeIndex();
  FDefinitionValid = FRowCombo->currentIndex() >= 0 && FColCombo->currentIndex() >= 0 &&
                     FRowCombo->currentText() != FColCombo->currentText() &&
                     (type == xtCount || FSumField->currentIndex() >= 0);
  // An incomplete definition counts as changed. OK then runs into RefuseDefinition and does not
  // close as if nothing had been edited.
  if (FRowCombo->currentIndex() < 0 || FColCombo->currentIndex() < 0 || type < 0) {
    FDefinitionChanged = true;
    return;
  }
  const bool makeAll = (FCrosstab->Options() & MakeAllColumns) != 0;
  // Without a lookup table the box stands checked and disabled: it then
  // says nothing about the crosstab.
  bool changed = !SameText(ComboField(FRowCombo), FCrosstab->RowFieldName()) ||
                 !SameText(ComboField(FColCombo), FCrosstab->ColumnFieldName()) ||
                 (FIncludeLookupBox->isEnabled() && FIncludeLookupBox->isChecked() != makeAll) ||
                 type != int(FCrosstab->SummaryType());
  // The summary field matters only to types that use it; a crosstab that counts is not changed by
  // a different field in the combo.
  if (type >= xtSum)
    changed =
        changed || FSumField->currentIndex() < 0 || !SameText(ComboField(FSumField), FCrosstab->SummaryFieldName());
  if (type >= xtAverage) changed = changed || FIncludeBlanksBox->isChecked() != FCrosstab->BlankAsZero();
  FDefinitionChanged = changed;
}

// A crosstab whose row and column are the same field, or that sums no
// field, is never written into the view.
bool TDataPropForm::RefuseDefinition() {
  // Returns true after telling the user why; ApplyChanges then stops before it has touched the
  // view.
  if (!FCrosstab || !FDefinitionChanged) return false;
  TestDefinition();
  if (FDefinitionValid) return false;
  // The index is tested first because two empty combos also have equal texts, and those need the
  // other message.
  if (FRowCombo->currentIndex() >= 0 && FRowCombo->currentText() == FColCombo->currentText()) {
    ShowInvalidRowColumn();
  } else {
    ShowMsgBox("Invalid Value", "Please select the row and column fields and the field to summarize.", mtInformation, 0,
               mbOK);
  }
  return true;
}

// ---- buttons ------------------------------------------------------------------------------

void TDataPropForm::UpdateButtons() {
  // Recomputes all button states from scratch, so any handler may call it after any change.
  // ShowFor and LoadFromView hold it off while controls are half filled.
  if (FLoading) return;
  if (FCrosstab) TestDefinition();
  const bool enabled = !FDisabled && !FApplying && FView;
  // Tolerates a missing button: in a window first opened on Records, the shared edit buttons are
  // not yet part of any page.
  const auto set = [this](const char* name, bool on) {
    if (QPushButton* button = Button(QString::fromLatin1(name))) button->setEnabled(on);
  };
  set("ApplyButton", enabled && Changed() && (!FCrosstab || FDefinitionValid));
  set("OKButton", !FDisabled && !FApplying);
  const bool available = !SelectedAvailable().empty();
  set("Addbutton", available);
  set("ColAddButton", available);
  if (FActivePage == dpSorts) {
    const bool lines = FSortOutline->topLevelItemCount() > 0;
    set("RemoveButton", lines);
    set("ClearButton", lines);
    const QTreeWidgetItem* line = FSortOutline->currentItem();
    const bool selected = line && line->isSelected();
    FDescendingBox->setEnabled(selected);
    FDescendingBox->setChecked(selected && line->data(0, DescendingRole).toBool());
  } else if (FActivePage == dpFilters) {
    const bool lines = FCondition->ItemCount() > 0;
    set("RemoveButton", lines);
    set("ClearButton", lines);
    set("ModifyButton", FCondition->SelectedItem() >= 0);
  }
  // With one key column and five shown, selecting row 1 allows Remove and Move Down but not Move
  // Up, and row 4 allows Remove and Move Up but not Move Down. No selection gives -1, which turns
  // all three off.
  const int k = KeyColumns();
  const int row = FFlds->currentItem() && FFlds->currentItem()->isSelected() ? FFlds->currentRow() : -1;
  set("ColRemoveButton", row >= k);
  set("ColClearButton", FFlds->count() > k);
  set("MoveUpButton", row > k);
  set("MoveDownButton", row >= k && row < FFlds->count() - 1);
  set("AddAllButton", FActivePage == dpColumns && FFldList->count() > 0);
  set("DefaultButton", FDefaultColumns->Count() > 0);
}

// ---- Apply, OK, Cancel --------------------------------------------------------------------

bool TDataPropForm::ApplyChanges() {
  // Returns true when the changes are applied or there are none. False makes OkClick and
  // closeEvent keep the window open.
  if (FApplying || !FView) return false;
  // (A chart hides the Columns page: its columns are the crosstab's own.)
  const bool columnsPage = !(FFlags & dpNoSortsOrColumns);
  if (columnsPage && FFlds->count() == 0) {
    ShowMsgBox("No Columns Selected", "Select at least one column.", mtError, 0, mbOK);
    return false;
  }
  // The test for an empty column list stands before this one, so an empty list is refused even
  // without pending changes.
  if (!Changed()) return true;
  if (RefuseDefinition()) return false;
  // One code has to stand for everything, so the widest change wins: sorts and filters edited
  // together give vmFilter, and columns alone give vmColumns.
  int code = vmColumns;
  if (FDefinitionChanged) {
    code = vmCrosstab;
  } else if (FFiltersChanged || FRecordSetChanged) {
    code = vmFilter;
  } else if (FSortsChanged) {
    code = vmSorts;
  }
  TFilterTable& view = *FView;
  // The first three marks are only ever set here, so those from earlier edits remain; the
  // definition mark is written either way.
  if (FSortsChanged) view.SetViewChanged(0, true);
  if (FFiltersChanged || FRecordSetChanged) view.SetViewChanged(1, true);
  if (FColumnsChanged) view.SetViewChanged(2, true);
  view.SetViewChanged(3, FDefinitionChanged);

  // Set before the first write and kept until the owner has handled the message, which shuts out
  // ShowFor and a second apply.
  FApplying = true;
  centralWidget()->setEnabled(false);
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // A change to the columns alone leaves the sorts and filters of the view untouched; any wider
    // change rewrites both from the pages.
    if (code != vmColumns) {
      view.SetSortOrFilter(false);
      view.ClearSorts();
      for (int i = 0; i < FSortOutline->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* line = FSortOutline->topLevelItem(i);
        const std::string name = S(line->data(0, NameRole).toString());
        view.Sorts().Add(name);
        view.SetSortDescending(name, line->data(0, DescendingRole).toBool());
      }
      // The conditions of a crosstab are saved to its source table, the same table LoadFromView
      // read them from.
      TFilterTable* conditionTable = FCrosstab && FRecordTable ? FRecordTable : &view;
      FCondition->SaveFilterItems(conditionTable->FilterList());
    }
    if (FRecordSetChanged && RecordSetTable()) {
      SetRecordSet(*RecordSetTable(), FIndexBox->currentRow(), LoginInfo.UserName);
      // Reads the record set back, which moves the baseline row to the new one and clears
      // FRecordSetChanged.
      FillRecords();
      // A crosstab is computed from these records, so the owner is told of a crosstab change and
      // not just a filter change.
      if (FCrosstab) code = vmCrosstab;
    }
    // Shown columns in list order, the others hidden behind them.
    const std::vector<std::string> shown = ShownFields();
    if (FColumnsChanged && columnsPage) {
      // The stored list can lag behind the screen while the Columns page is active, so the next
      // loop also hides what the visible list holds. A field hidden here but since moved to the
      // shown side becomes visible again in the last loop, which is why that loop comes last.
      for (const TFieldEntry& entry : FAvailable[dpColumns])
        if (TField* field = view.FindField(entry.Name)) field->SetVisible(false);
      for (int i = 0; i < FFldList->count() && FActivePage == dpColumns; ++i)
        if (TField* field = view.FindField(S(FFldList->item(i)->data(NameRole).toString()))) field->SetVisible(false);
      int position = 0;
      for (const std::string& name : shown)
        if (TField* field = view.FindField(name)) {
          // The position advances only for fields that exist, so the shown columns get consecutive
          // indexes from 0.
          field->SetIndex(position++);
          field->SetVisible(true);
        }
    }
    if (FCrosstab && FDefinitionChanged) {
      TCrosstab& crosstab = *FCrosstab;
      crosstab.SetRowFieldName(ComboField(FRowCombo));
      crosstab.SetColumnFieldName(ComboField(FColCombo));
      // The handler is moved out during SetOptions so that it does not fire on a half-written
      // definition, and is put back right after.
      auto optionsEvent = std::move(crosstab.OnOptionsChange);
      crosstab.OnOptionsChange = nullptr;
      // Only the MakeAllColumns bit changes. A greyed box is checked, so a column field without a
      // lookup cache is stored with the bit set.
      crosstab.SetOptions(FIncludeLookupBox->isChecked() ? crosstab.Options() | MakeAllColumns
                                                         : crosstab.Options() & ~MakeAllColumns);
      crosstab.OnOptionsChange = std::move(optionsEvent);
      const int type = SummaryTypeIndex();
      crosstab.SetSummaryType(XTabSummaryType(type));
      crosstab.SetSummaryFieldName(ComboField(FSumField));
      if (type != xtCount) crosstab.SetBlankAsZero(FIncludeBlanksBox->isChecked());
      // Clears the crosstab's own sorts and filters, including the sorts written above, as they
      // may name columns the new definition no longer has. The conditions saved to the source
      // table are not affected.
      crosstab.Sorts().Clear();
      crosstab.FilterList().Clear();
      crosstab.NeedsBuild = true;
    }
  } catch (const std::exception& error) {
    // Reached when a write throws. The wait cursor goes before the message box, and the window
    // becomes usable again. The flags are not reset here, but whatever was already written to the
    // view stays.
    QGuiApplication::restoreOverrideCursor();
    FApplying = false;
    centralWidget()->setEnabled(true);
    ShowMsgBox("Data Properties", error.what(), mtError, 0, mbOK);
    UpdateButtons();
    return false;
  }
  QGuiApplication::restoreOverrideCursor();
  // The owner may close and destroy this window while it handles the message, so no member may be
  // touched afterwards until this pointer has been checked.
  QPointer<TDataPropForm> alive(this);
  if (FOwner) SendFormMessage(FOwner, WM_USER, code);
  if (!alive) return true;
  FApplying = false;
  FSortsChanged = FFiltersChanged = FColumnsChanged = FRecordSetChanged = FDefinitionChanged = false;
  // Stays greyed if the owner has disabled the window through DisableFor.
  centralWidget()->setEnabled(!FDisabled);
  // The owner may have rebuilt its view (a crosstab's new columns).
  if (FView && code != vmColumns) LoadFromView();
  UpdateButtons();
  return true;
}

void TDataPropForm::OkClick() {
  // Changes that cannot be applied keep the window open.
  if (Changed() && !ApplyChanges()) return;
  FResult = mrOk;
  close();
}

// Any result other than mrCancel stops closeEvent from asking, so Cancel drops the edits silently.
void TDataPropForm::CancelClick() {
  FResult = mrNone;
  close();
}

// The question comes only for a close through the frame, with a visible owner and pending edits.
// Answering No discards them. Answering Yes applies them, and if that fails the close is called
// off and the window stays as it was.
void TDataPropForm::closeEvent(QCloseEvent* event) {
  if (!FClosingForOwner && FResult == mrCancel && FView && FOwner && FOwner->isVisible() && Changed() &&
      AskSaveChanges() && !ApplyChanges()) {
    event->ignore();
    return;
  }
  SaveFormPlacement(this, RegIni, PlacementSection, true);
  // Owner and tables are let go right here, as the window is deleted only later and must not react
  // to their destruction in the meantime.
  if (FOwner) disconnect(FOwner, &QObject::destroyed, this, nullptr);
  FOwner = nullptr;
  ForgetTables();
  event->accept();
}

// ---- keys and drag and drop ---------------------------------------------------------------

bool TDataPropForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the available list does what a double click does. Returning true keeps the list from
  // handling the key as well.
  if (watched == FFldList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (FActivePage == dpColumns) {
        AddColumnClick();
      } else {
        AddClick();
      }
      return true;
    }
  }
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)
    return HandleDrop(watched, event);
  return TVeskForm::eventFilter(watched, event);
}

// Handles enter, move and drop alike, which works because Qt derives all three event classes from
// QDropEvent. The move events only decide whether the target accepts; the lists change on the drop
// itself.
bool TDataPropForm::HandleDrop(QObject* watched, QEvent* event) {
  auto* drop = static_cast<QDropEvent*>(event);
  QObject* source = drop->source();
  const QPoint point = drop->position().toPoint();
  QWidget* conditionDrop = FCondition->DropWidget();
  bool accepted = false;
  if (watched == FSortOutline->viewport()) {
    accepted = source == FFldList || source == FSortOutline;
    if (accepted && event->type() == QEvent::Drop) {
      QTreeWidgetItem* at = FSortOutline->itemAt(point);
      // Below the last line this gives the line count, which AddSort takes as append and MoveSort
      // as the last place.
      const int line = at ? FSortOutline->indexOfTopLevelItem(at) : FSortOutline->topLevelItemCount();
      if (source == FFldList) {
        AddSort(SelectedAvailable(), line);
      } else if (QTreeWidgetItem* moved = FSortOutline->currentItem()) {
        MoveSort(FSortOutline->indexOfTopLevelItem(moved), line);
      }
    }
  } else if (watched == FFlds->viewport()) {
    accepted = source == FFldList || source == FFlds;
    const int row = DropRow(FFlds, point);
    if (row >= 0 && row < KeyColumns()) accepted = false;   // no drop before the key column
    if (accepted && event->type() == QEvent::Drop) {
      if (source == FFldList) {
        AddColumnAt(SelectedAvailable(), row);
      } else {
        // A drop below the last row moves the column to the end; the same -1 passed to AddColumnAt
        // appends.
        MoveColumn(FFlds->currentRow(), row < 0 ? FFlds->count() - 1 : row);
      }
    }
  } else if (watched == FFldList->viewport()) {
    // Dropping a shown column on the available list removes it, with the same refusal for the key
    // column as the Remove button.
    accepted = source == FFlds && FActivePage == dpColumns;
    if (accepted && event->type() == QEvent::Drop) RemoveColumnClick();
  } else if (conditionDrop && watched == conditionDrop) {
    // The drag may report as its source either the drop widget or the parent around it, so both
    // count as moving a condition within the control.
    const bool fromTree = source == conditionDrop || (source && source == conditionDrop->parent());
    accepted = source == FFldList || fromTree;
    if (event->type() != QEvent::Drop) {
      // A refused drag passes -1, so no line is marked as a target.
      FCondition->SetDropHighlight(accepted ? FCondition->ItemAt(point) : -1);
    } else {
      FCondition->SetDropHighlight(-1);
      const int at = FCondition->ItemAt(point);
      if (source == FFldList) {
        FCondition->EditItem(-1, SelectedAvailable(), at);
      } else if (fromTree && at >= 0) {
        FCondition->MoveItem(FCondition->SelectedItem(), at);
      }
    }
  } else {
    return false;
  }
  if (accepted) {
    // After a move action a Qt item view deletes the dragged rows itself. Reporting a copy leaves
    // that to the methods above, which have already moved the entry.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
  } else {
    drop->ignore();
  }
  // The event counts as handled even when it was refused; otherwise the Qt view would carry out
  // its own drop and insert a duplicate.
  return true;
}
