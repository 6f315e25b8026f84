#include "client/CommandNames.h"
#include "client/LookupForm.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/LookupValidation.h"
#include "client/MemoViewer.h"
#include "client/PeopleRules.h"
#include "client/RulesForm.h"
#include "client/StandardMenus.h"
#include "client/TextMenu.h"
#include "client/TableProps.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Calendar.h"
#include "controls/DBControls.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DataLink.h"
#include "controls/DetailBox.h"
#include "controls/Dialogs.h"
#include "controls/FilterGrid.h"
#include "controls/FormPlacement.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "requests/LookupSave.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/Rules.h"
#include "data/VeskSQL.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

TLookupForm* TheLookupForm = nullptr;

// The engine's key violation.
constexpr int KeyViolation = 9729;

QPixmap Glyph(QStyle::StandardPixmap standard) { return QApplication::style()->standardIcon(standard).pixmap(16, 16); }

// The tool buttons' pictures.
const std::map<std::string, QStyle::StandardPixmap> ButtonGlyphs = {
    {btNew, QStyle::SP_FileIcon},
    {btEdit, QStyle::SP_FileDialogContentsView},
    {btSave, QStyle::SP_DialogSaveButton},
    {btCancel, QStyle::SP_DialogCancelButton},
    {btDelete, QStyle::SP_TrashIcon},
    {btReport, QStyle::SP_FileDialogDetailedView},
    {btRules, QStyle::SP_FileDialogListView},
    {btPrint, QStyle::SP_DriveFDIcon},
    {btDetail, QStyle::SP_FileDialogInfoView},
    {btProps, QStyle::SP_ComputerIcon},
};

// Runs an action on a double click in the watched widget.
class TDoubleClickFilter : public QObject {
 public:
  TDoubleClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), FAction(std::move(action)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonDblClick) return false;
    FAction();
    return true;
  }

 private:
  std::function<void()> FAction;
};

}   // namespace

TLookupForm* TLookupForm::Instance() { return TheLookupForm; }

TLookupForm& TLookupForm::GetInstance() {
  if (!TheLookupForm) new TLookupForm();
  return *TheLookupForm;
}

TLookupForm::TLookupForm() {
  TDatabase* database = ClientHost().MainDatabase();
  if (!database || !ClientHost().LookupCache()) throw std::runtime_error("There is no database open.");
  setObjectName("LookupForm");
  setWindowTitle("Lookup Choices - WinKestro");
  setAttribute(Qt::WA_DeleteOnClose);

  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FLookDup = std::make_unique<TTable>(database);
  CreateLooktab();

  FDataLookup = new TDataSource(this);
  FDataLookup->setObjectName("DataLookup");
  connect(FDataLookup, &TDataSource::StateChange, this, [this] { RunGuarded([this] { DataLookupStateChange(); }); });
  // Another row: its captions and, for People, its lock.
  connect(FDataLookup, &TDataSource::DataChange, this, [this](TField* field) {
    if (!field) RunGuarded([this] { ApplyRowAccess(); });
  });

  DataSet = FLooktab.get();
  BuildWindow();
  BuildMenus();
  BuildPopupMenu();
  SetupVeskForm(*this, FGrid);
  BindAdminItems();
  resize(600, 400);
  RestoreFormPlacement(this, RegIni, LookupAdminViewSection, true);
  LoadControlFont(RegIni, LookupAdminViewSection, FGrid);
  FIndexTabs->setVisible(RegIni && RegIni->ReadBool(LookupAdminViewSection, "IndexButtons", false));
  if (QAction* bar = Item(cmIndexBar)) bar->setChecked(FIndexTabs->isVisibleTo(this));
  RegisterClientWindow(this, TWindowKind::Lookup);
  TheLookupForm = this;
  ShowTableSetup();
}

TLookupForm::~TLookupForm() {
  try {
    SaveControlFont(RegIni, LookupAdminViewSection, FGrid);
    if (RegIni) RegIni->WriteBool(LookupAdminViewSection, "IndexButtons", FIndexTabs->isVisibleTo(this));
    SaveFormPlacement(this, RegIni, LookupAdminViewSection, true);
  } catch (...) {
    // placement and font are conveniences; nothing to report at close
  }
  FPeopleRules.reset();
  if (FDetail) FDetail->SetDatasource(nullptr);
  if (FGrid) FGrid->SetDatasource(nullptr);
  FDataLookup->SetDataSet(nullptr);
  if (TheLookupForm == this) TheLookupForm = nullptr;
}

// A fresh table for every table shown: the calculated fields of People do
// not follow it to the next table.
void TLookupForm::CreateLooktab() {
  FSaver.reset();   // its hooks go with the old table
  FLooktab = std::make_unique<TFilterTable>(ClientHost().MainDatabase());
  FLooktab->Name = "Looktab";
  // The shared save hears every post first: it takes the user's changes
  // before any check or People's rights value touches a field.
  FSaver = std::make_unique<TLookupRowSaver>(*FLooktab);
  FSaver->UserBases = [this] { return FDataLookup ? FDataLookup->UserBases() : TUserChanges::TBases(); };
  FSaver->Label = [this] { return FCache ? FCache->GetLabel() : std::string(); };
  FSaver->ValueLabel = [this] { return FCache ? FCache->GetFieldLabel() : std::string(); };
  // The work-request utilities give every table its field definitions and
  // open procedure, and People its calculated user type and tab source.
  FLooktab->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  FLooktab->BeforeInsert.Add([this](TDataSet&) {
    FInserted = true;
    if (FGrid) FGrid->SetBlockRefresh(true);
  });
  FLooktab->BeforeEdit.Add([this](TDataSet&) {
    if (FGrid) FGrid->SetBlockRefresh(true);
  });
  FLooktab->AfterInsert.Add([this](TDataSet& dataSet) { SetFieldDefaults(dataSet); });
  FLooktab->AfterEdit.Add([this](TDataSet& dataSet) { SetFieldDefaults(dataSet); });
  FLooktab->BeforePost.Add([this](TDataSet& dataSet) { LooktabBeforePost(dataSet); });
  FLooktab->AfterPost.Add([this](TDataSet& dataSet) { LooktabAfterPost(dataSet); });
  FLooktab->BeforeDelete.Add([this](TDataSet& dataSet) { LooktabBeforeDelete(dataSet); });
  FLooktab->AfterDelete.Add([this](TDataSet&) { MarkTableChanged(); });
  FLooktab->AfterCancel.Add([this](TDataSet&) {
    FInserted = false;
    if (FGrid) FGrid->SetBlockRefresh(false);
  });
  auto postError = [this](TDataSet& dataSet, const EDBEngineError& error, TDataAction& action) {
    if (error.ErrorCode() == KeyViolation) {
      ShowDuplicateValue(dataSet.Fields(ValueField()).AsString());
      action = daAbort;
    }
  };
  FLooktab->OnPostError.Add(postError);
  FLooktab->OnEditError.Add(postError);
}

TSpeedBtn* TLookupForm::MakeToolButton(const char* name, const char* caption, const char* hint) {
  auto* button = new TSpeedBtn(FToolPanel);
  button->setObjectName(name);
  button->SetButtonCaption(caption);
  // Large buttons show the caption under the glyph.
  button->SetLayout(blGlyphTop);
  button->move(4 + 26 * int(FButtons.size()), 3);
  if (auto glyph = ButtonGlyphs.find(name); glyph != ButtonGlyphs.end()) button->SetGlyph(Glyph(glyph->second));
  SetControlHint(button, hint);
  FButtons[name] = button;
  return button;
}

void TLookupForm::BuildWindow() {
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();
  MakeToolButton(btNew, "New", "New|Creates a new record")->SetOnClick([this] { NewButtonClick(); });
  MakeToolButton(btEdit, "Edit", "Edit|Edits this record")->SetOnClick([this] { EditButtonClick(); });
  MakeToolButton(btSave, "Save", "Save|Saves changes to this record")->SetOnClick([this] { SaveButtonClick(); });
  // New, Edit and Save are one group: the button of the edit in progress
  // stays down, and all go up while browsing.
  for (const char* name : {btNew, btEdit, btSave}) {
    Button(name)->SetGroupIndex(1);
    Button(name)->SetAllowAllUp(true);
  }
  MakeToolButton(btCancel, " Cancel ", "Cancel changes|Cancels changes to this record")->SetOnClick([this] {
    CancelButtonClick();
  });
  MakeToolButton(btDelete, " Delete ", "Delete Record|Deletes this record")->SetOnClick([this] {
    DeleteButtonClick();
  });
  MakeToolButton(btReport, "Report", "Open Report|Open a Report from the current view")->SetOnClick([this] {
    ReportButtonClick();
  });
  MakeToolButton(btRules, "Rules", "Set Up Field Rules|Modifies the database field attributes and permissions")
      ->SetOnClick([this] { RulesClick(); });
  MakeToolButton(btPrint, "Print", "Print|Prints the details of the selected value")->SetOnClick([this] {
    DetailClick(1);
  });
  MakeToolButton(btDetail, "Detail", "Open Detail|Shows the lookup value detail Information")->SetOnClick([this] {
    DetailClick(0);
  });
  MakeToolButton(btProps, "Props", "Table Properties")->SetOnClick([this] { ShowTableProperties(); });
  FShowInactiveBox = new QCheckBox("Show Inactive", FToolPanel);
  FShowInactiveBox->setObjectName("ShowInactiveCheckBox");
  FShowInactiveBox->move(8 + 26 * int(FButtons.size()), 6);
  FShowInactiveBox->adjustSize();   // its text whole
  SetControlHint(FShowInactiveBox, "Shows or hides inactive values");
  connect(FShowInactiveBox, &QCheckBox::clicked, this,
          [this](bool on) { RunGuarded([this, on] { SetShowInactive(on); }); });
  FToolPanel->setFixedHeight(FToolPanel->PanelHeight());

  auto* tablesPanel = new QWidget(central);
  tablesPanel->setObjectName("TablesPanel");
  auto* tablesLayout = new QHBoxLayout(tablesPanel);
  tablesLayout->setContentsMargins(2, 2, 2, 2);
  FSetupFieldButton = new QPushButton("Select Table", tablesPanel);
  FSetupFieldButton->setObjectName("SetupFieldButton");
  SetControlHint(FSetupFieldButton, "Select Table|Selects a Table to display");
  connect(FSetupFieldButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { ShowTableSetup(); }); });
  tablesLayout->addWidget(FSetupFieldButton);
  FTitlePanel = new QLabel(tablesPanel);
  FTitlePanel->setObjectName("TitlePanel");
  tablesLayout->addWidget(FTitlePanel, 1);
  layout->addWidget(tablesPanel);

  FTablesList = new QListWidget(central);
  FTablesList->setObjectName("TablesListBox");
  FTablesList->setToolTip("Select field to setup");
  connect(FTablesList, &QListWidget::itemActivated, this, [this] { RunGuarded([this] { TableListClick(); }); });
  connect(FTablesList, &QListWidget::itemClicked, this, [this] { RunGuarded([this] { TableListClick(); }); });
  layout->addWidget(FTablesList, 1);

  FBrowsePanel = new QWidget(central);
  auto* body = new QHBoxLayout(FBrowsePanel);
  body->setContentsMargins(4, 4, 4, 4);
  FGrid = new TFilterDBGrid(FBrowsePanel);
  FGrid->setObjectName("GDlookup");
  FGrid->InactiveFieldName = fldInactive;
  // A row chosen in the grid is the record the detail box shows and edits.
  FGrid->SetOptions(FGrid->Options() | gridMoveTableOnSelect);
  FGrid->installEventFilter(this);
  for (QWidget* child : FGrid->findChildren<QWidget*>()) child->installEventFilter(this);
  body->addWidget(FGrid, 1);
  FIndexTabs = new TIndexTabs(FBrowsePanel);
  FIndexTabs->setObjectName("IndexTabs");
  FIndexTabs->SetOnButtonClick([this](TIndexTabs*, int, const QString& caption) {
    RunGuarded([this, caption] { IndexTabsButtonClick(caption); });
  });
  body->addWidget(FIndexTabs);
  FDetail = new TTableDetail(FBrowsePanel);
  FDetail->setObjectName("TableDetail");
  FDetail->SetActive(false);
  body->addWidget(FDetail, 2);
  layout->addWidget(FBrowsePanel, 1);

  // The search text, the messages and the edit mode ("Edit", "New").
  auto* status = new TVeskStatus(this);
  status->setObjectName("StatusPanel");
  SetStatusBar(status);
}

void TLookupForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto menu = [bar](const char* name, const char* title, const char* hint) {
    return AddNamedMenu(bar, name, title, hint);
  };
  auto item = [this](QMenu* m, const char* name, const char* text, const char* hint, std::function<void()> handler) {
    return FItems[name] = AddNamedItem(m, name, text, hint, std::move(handler));
  };
  QMenu* file = menu("File1", "&File", "Create, edit, save, delete, print field values or close setup");
  item(file, cmNew, "&New", "New|Creates a new record", [this] { NewButtonClick(); });
  item(file, cmEditRecord, "&Edit", "Edit|Edits this record", [this] { EditButtonClick(); });
  // F2, the program's Save key in every data window, beside the desktop's own.
  item(file, cmSave, "&Save", "Save|Saves changes to this record", [this] {
    SaveButtonClick();
  })->setShortcuts(QList<QKeySequence>{QKeySequence(Qt::Key_F2)} + QKeySequence::keyBindings(QKeySequence::Save));
  item(file, cmCancel, "C&ancel", "Cancel changes|Cancels changes to this record", [this] { CancelButtonClick(); });
  item(file, cmDelete, "Dele&te", "Delete Record|Deletes this record", [this] { DeleteButtonClick(); });
  file->addSeparator();
  item(file, cmViewDetail, "&View Detail...", "Open Detail|Shows the lookup value detail Information",
       [this] { DetailClick(0); });
  item(file, cmViewAll, "View All Deta&il...", "Shows the detail for all the lookup values",
       [this] { ViewAllClick(); });
  item(file, "PrinterSetup1", "Printer Set&up...", "Setup Printer|Selects printer and printer options",
       [this] { PrinterSetup1Click(); });
  item(file, cmPrint, "&Print", "Print|Prints the details of the selected value", [this] { DetailClick(1); });
  item(file, cmSend, "Sen&d...", "Mail Document|Sends this information to mail recipient(s)",
       [this] { DetailClick(2); });
  file->addSeparator();
  item(file, "Close1", "&Close", "Close|Closes this window", [this] { close(); });
  QMenu* edit = menu(mnEdit, "&Edit", "Cut, copy, or paste selection");
  AddEditItems(edit);
  connect(edit, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(*this, FCanEdit); });
  QMenu* view = menu("View1", "&View", "Change display options");
  QAction* inactive = item(view, cmShowInactive, "Show In&active", "Shows or hides inactive values",
                           [this] { SetShowInactive(!ShowInactive()); });
  inactive->setCheckable(true);
  QAction* index = item(view, cmIndexBar, "&Index Bar", "Shows or hides the letter Index buttons", [this] {
    FIndexTabs->setVisible(!FIndexTabs->isVisibleTo(this));
    FItems[cmIndexBar]->setChecked(FIndexTabs->isVisibleTo(this));
  });
  index->setCheckable(true);
  // The shared set-up binds Toolbar and Status Bar to their panels.
  view->addAction(FItems[cmToolBar] = AddNamedItem(view, cmToolBar, "&Toolbar", "Shows or hides the toolbar", {}));
  view->addAction(FItems[cmStatusBar] =
                      AddNamedItem(view, cmStatusBar, "Status &Bar", "Shows or hides the status bar", {}));
  QAction* large = item(view, cmLargeButtons, "&Large Buttons", "Shows large tool buttons",
                        [this] { FToolPanel->setFixedHeight(FToolPanel->PanelHeight()); });
  large->setCheckable(true);
  FToolPanel->SetBigButtonMenuItem(large);
  view->addSeparator();
  item(view, "Refresh1", "&Refresh", "Refresh|Refreshes the current view", [this] {
    if (FLooktab->Active() && FLooktab->State() == dsBrowse) FGrid->RefreshGrid();
  });
  QMenu* format = menu("Format1", "F&ormat", "Format data display settings");
  item(format, "Font1", "&Font...", "Changes appearence of the characters", [this] { Font1Click(); });
  item(format, cmBoldFont, "&Bold Font", "Sets bold or regular characters", [this] {
    BoldFont1Click();
  })->setCheckable(true);
  QMenu* tools = menu("Tools1", "&Tools", "Open Report");
  item(tools, cmReport, "&Report...", "Open Report|Open a Report from the current view",
       [this] { ReportButtonClick(); });
  // The shared set-up fills Admin; BindAdminItems binds its Rules item.
  menu("Admin1", "&Admin", "Open rules setup");
  menu("Window", "&Window", "Open the selected window");
  QMenu* help = menu("Help1", "&Help", "Help");
  item(help, "Notes1", "Usage &Notes...", "Shows Usage Notes", [this] { Notes1Click(); });
}

// The shared Admin menu's Rules item opens this table's rules, and a Table
// Properties item follows it.
void TLookupForm::BindAdminItems() {
  QAction* rules = FindNamedAction(*this, cmRules);
  QMenu* admin = FindNamedMenu(*this, QStringLiteral("Admin1"));
  if (!rules || !admin) return;
  FItems[cmRules] = rules;
  connect(rules, &QAction::triggered, this, [this] { RunGuarded([this] { RulesClick(); }); });
  QAction* properties = AddTablePropertiesItem(*admin, rules);
  properties->setObjectName(cmTableProperties);
  FItems[cmTableProperties] = properties;
  connect(properties, &QAction::triggered, this, [this] { RunGuarded([this] { ShowTableProperties(); }); });
  OnSetupMenu = [this](QObject*, QObject*) { SetupTablePopups(); };
}

void TLookupForm::BuildPopupMenu() {
  FPopupMenu = new QMenu(this);
  FPopupMenu->setObjectName("PopupMenu");
  auto item = [this](const char* name, const char* text, std::function<void()> handler) {
    QAction* action = FPopupMenu->addAction(QString::fromUtf8(text));
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { RunGuarded(handler); });
    return action;
  };
  item("SelectTable2", "Select Table...", [this] { ShowTableSetup(); });
  item(pmIndexBar, "Index Bar", [this] { Item(cmIndexBar)->trigger(); });
  FPopupMenu->addSeparator();
  item(pmNew, "New ", [this] { NewButtonClick(); });
  item(pmEdit, "Edit", [this] { EditButtonClick(); });
  item(pmSave, "Save", [this] { SaveButtonClick(); });
  item(pmCancel, "Cancel", [this] { CancelButtonClick(); });
  item(pmDelete, "Delete", [this] { DeleteButtonClick(); });
  FPopupMenu->addSeparator();
  item(pmViewDetail, "&View Detail...", [this] { DetailClick(0); });
  item(pmViewAll, "View All Deta&il...", [this] { ViewAllClick(); });
  item(pmPrint, "&Print", [this] { DetailClick(1); });
  FPopupMenu->addSeparator();
  item("Font2", "Font...", [this] { Font1Click(); });
  item(pmBoldFont, "Bold Font", [this] { BoldFont1Click(); })->setCheckable(true);
  FPopupPropsItem = item(pmTableProperties, "Table Properties...", [this] { ShowTableProperties(); });
  connect(FPopupMenu, &QMenu::aboutToShow, this, [this] {
    RunGuarded([this] {
      SetupTablePopups();
      const bool open = FLooktab->Active();
      const bool browsing = open && FLooktab->State() == dsBrowse;
      for (const char* name : {pmNew, pmEdit, pmDelete})
        FPopupMenu->findChild<QAction*>(name)->setEnabled(browsing && FCanEdit &&
                                                          (name != std::string(pmDelete) || !RowLocked()));
      for (const char* name : {pmSave, pmCancel}) FPopupMenu->findChild<QAction*>(name)->setEnabled(open && !browsing);
      for (const char* name : {pmViewDetail, pmViewAll, pmPrint, pmTableProperties})
        FPopupMenu->findChild<QAction*>(name)->setEnabled(open);
      FPopupMenu->findChild<QAction*>(pmBoldFont)->setChecked(FGrid->font().bold());
    });
  });
  for (QWidget* widget : {static_cast<QWidget*>(FGrid), static_cast<QWidget*>(FDetail)}) {
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this,
            [this, widget](const QPoint& point) { FPopupMenu->popup(widget->mapToGlobal(point)); });
  }

  // The detail's text controls: the text menu with the rules and the table's
  // properties.
  FTextMenu = new MyPopUpTextMenu(this);
  FTextMenu->setObjectName("TextMenu");
  FTextMenu->OnRulesSetup = [this](QWidget*) { RulesClick(); };
  FTextMenu->OnAfterPopup = [this](MyPopUpTextMenu*) { SetupTablePopups(); };
  FTextPropsItem = AddTablePropertiesItem(*FTextMenu, nullptr);
  connect(FTextPropsItem, &QAction::triggered, this, [this] { RunGuarded([this] { ShowTableProperties(); }); });

  FDetail->BeforeCreate = [this](TDataSet& dataSet) {
    if (FRules) FRules->ApplyFieldSettings(dataSet);
  };
  FDetail->AfterCreate = [this](TDataSet& dataSet) {
    if (FRules) FRules->BindForm(dataSet);
  };
  FDetail->BeforeFieldCreate = [this](TField& field, detailFieldType& kind, int& position) {
    TableDetailBeforeFieldCreate(field, kind, position);
  };
  FDetail->AfterFieldCreate = [this](TField& field, QWidget* control, int& position) {
    TableDetailAfterFieldCreate(field, control, position);
  };
  FDetail->OnDateDblClick = [](TKestroDBEdit* edit) { ShowCalendarFor(edit); };
  FDetail->BeforeDelete = [this] {
    if (FMemoViewer) FMemoViewer->close();
    FOptionsButton.clear();
    FWebAccessCheck.clear();
  };
}

// A person's group is chosen from a list, not typed.
void TLookupForm::TableDetailBeforeFieldCreate(TField& field, detailFieldType& kind, int&) {
  if (FPeopleRules && SameText(field.FieldName(), fldPerm)) kind = dfLookupCombo;
}

void TLookupForm::TableDetailAfterFieldCreate(TField& field, QWidget* control, int&) {
  FTextMenu->RulesTable = FLooktab.get();
  if (auto* combo = qobject_cast<TKestroComboEdit*>(control); combo && SameText(field.FieldName(), fldPerm)) {
    // The groups up to the editor's own: nobody gives more rights than he has.
    QStringList groups;
    for (const std::string& group : TPeopleChecks::PermItems()) groups << QString::fromStdString(group);
    combo->SetItems(groups);
    // What is typed stays as typed: a word that is no group is refused when
    // the person is saved, never completed to a group its letters lead to.
    combo->SetStyle(csIncSearchEdit);
    return;
  }
  if (auto* edit = dynamic_cast<TKestroDBEdit*>(control)) {
    FTextMenu->AttachTo(edit);
    const TFieldType type = VeskTableTypes.FieldType(field);
    const bool calendar =
        (FRules && FRules->Data().UsesCalendar(field.FieldName())) || type == ftDate || type == ftDateTime;
    if (calendar) {
      // The date button sits at the edit's right end and drops the picker.
      auto* button = new QToolButton(edit);
      button->setObjectName(QString::fromStdString(field.FieldName()) + "DateButton");
      button->setText(QStringLiteral("..."));
      button->setFocusPolicy(Qt::NoFocus);
      button->setCursor(Qt::ArrowCursor);
      const int side = std::max(edit->height() - 2, 12);
      button->setFixedSize(side, side);
      button->move(edit->width() - side - 1, 1);
      button->show();
      connect(button, &QToolButton::clicked, this, [button] { ShowCalendarFor(button); });
    }
  } else if (auto* memo = dynamic_cast<TKestroDBMemo*>(control)) {
    FTextMenu->AttachTo(memo);
    // "Show Memo Window" under the label, left of the memo; a double click
    // in the memo does the same.
    auto* button = new QToolButton(control->parentWidget());
    button->setObjectName(QString::fromStdString(field.FieldName()) + "MemoButton");
    button->setText(QStringLiteral("..."));
    button->setToolTip(tr("Show Memo Window"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(18, 18);
    button->move(std::max(0, control->x() - 22), control->y() + 18);
    button->show();
    auto open = [this, memo] {
      RunGuarded([this, memo] {
        ShowMemoViewer(FMemoViewer, memo, nullptr);
        if (!FMemoViewer || !FCache) return;
        const std::string notes = FLooktab->State() == dsInsert ? "New " + FCache->GetLabel() + " Notes"
                                                                : FLooktab->Fields(ValueField()).AsString() + " Notes";
        SetCaptionHandler(FMemoViewer, [notes] { return notes; });
      });
    };
    connect(button, &QToolButton::clicked, this, open);
    memo->viewport()->installEventFilter(new TDoubleClickFilter(memo, open));
  } else if (SameText(field.FieldName(), fldInactive)) {
    if (auto* box = qobject_cast<QAbstractButton*>(control))
      connect(box, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { UpdatePeopleControls(); }); });
  }
}

// ------------------------------------------------------------------ tables

int TLookupForm::ValueField() const { return FCache && FCache->Shared() ? 1 : 0; }

bool TLookupForm::TableSetupMode() const { return !FLooktab->Active(); }

TSpeedBtn* TLookupForm::Button(const std::string& name) const {
  auto it = FButtons.find(name);
  return it == FButtons.end() ? nullptr : it->second;
}

QAction* TLookupForm::Item(const std::string& name) const {
  auto it = FItems.find(name);
  return it == FItems.end() ? nullptr : it->second;
}

void TLookupForm::FillTablesList() {
  FTablesList->clear();
  std::vector<TTableCacheEntry> tables = ListLookupTables();
  TVeskLookupCache* lookups = ClientHost().LookupCache();
  // People is kept in the same window; it leads the list.
  if (lookups) {
    TVeskTableCache& people = lookups->GetCache(tblPeople);
    bool listed = false;
    for (auto& entry : tables) listed = listed || entry.Cache == &people;
    if (!listed) tables.insert(tables.begin(), {people.GetLabel(), &people});
  }
  for (auto& entry : tables) {
    auto* row = new QListWidgetItem(QString::fromStdString(entry.Label), FTablesList);
    row->setData(Qt::UserRole, QVariant::fromValue<void*>(entry.Cache));
    if (entry.Cache == FCache) FTablesList->setCurrentItem(row);
  }
}

void TLookupForm::ShowTableSetup() {
  if (!SettleEdit()) return;
  FPeopleRules.reset();
  FDetail->SetActive(false);
  FDetail->SetDatasource(nullptr);
  FDetail->ClearItems();
  FGrid->SetDatasource(nullptr);
  FDataLookup->SetDataSet(nullptr);
  FLooktab->Close();
  FLookDup->Close();
  FCache = nullptr;
  FCanEdit = false;
  FieldRules = nullptr;
  FirstControl = nullptr;
  setWindowTitle("Table Setup");
  FSetupFieldButton->setText("Select Table");
  FTitlePanel->clear();
  FBrowsePanel->hide();
  FillTablesList();
  FTablesList->show();
  EnableCommands(false);
}

void TLookupForm::TableListClick() {
  QListWidgetItem* row = FTablesList->currentItem();
  if (!row && FTablesList->count() > 0) row = FTablesList->item(0);
  if (!row) return;
  auto* cache = static_cast<TVeskTableCache*>(row->data(Qt::UserRole).value<void*>());
  if (cache && OpenLookupTable(*cache) && isVisible()) FocusGrid();
}

bool TLookupForm::OpenLookupTable(TVeskTableCache& cache) {
  if (!PostEdits()) return false;
  FSwitching = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FSwitching};
  FPeopleRules.reset();
  // The detail builds again once it has the new table's field list.
  FDetail->SetActive(false);
  FDetail->SetDatasource(nullptr);
  FDetail->ClearItems();
  FGrid->SetDatasource(nullptr);
  FDataLookup->SetDataSet(nullptr);
  FLooktab->Close();
  FLookDup->Close();
  FRules = nullptr;
  FieldRules = nullptr;
  CreateLooktab();
  DataSet = FLooktab.get();
  FCache = &cache;
  FSaver->SetLookup(cache.Name(), ValueField());
  // A user-defined table shares Lookups with the others: the binding names
  // it, so it takes its own field rules and captions.
  if (cache.Shared())
    if (TVeskLookupCache* lookups = ClientHost().LookupCache()) lookups->BindDataSet(*FLooktab, cache.Name());
  const bool people = SameText(cache.Name(), tblPeople);
  FCanEdit = CanEditTable(cache.PhysicalTable());
  FLooktab->SetIndexName("");
  FLooktab->SetTableName(cache.PhysicalTable());
  FLooktab->SetReadOnly(!FCanEdit);
  FLookDup->SetTableName(cache.PhysicalTable());
  // People's marker column tells the administrator, groups below User,
  // unverified rights and inactive people apart.
  FGrid->InactiveFieldName = people ? fldUserType : fldInactive;
  setProperty("helpContext", people ? PeopleTableHelp : LookupTableHelp);
  try {
    OpenTable(*FLooktab);
    SetTableRange();
  } catch (const std::exception& error) {
    // OpenTable has shown why (missing table, held by another user...);
    // the window goes back to the list of tables.
    WriteTrace("Cannot Open Lookup Table", cache.PhysicalTable() + ": " + error.what());
    if (!dynamic_cast<const EDBEngineError*>(&error))
      ShowMsgBox("Cannot Open Database", std::string("Cannot open Table.\r\r") + error.what(), mtError, 0, mbOK);
    ShowTableSetup();
    return false;
  }
  // People: the administrator row, the groups up to the user's own, the
  // rights check value and the options (their hooks run after the window's
  // own checks).
  if (people) FPeopleRules = std::make_unique<TPeopleRules>(*FLooktab);
  BindRules();
  FTablesList->hide();
  FBrowsePanel->show();
  FDataLookup->SetDataSet(FLooktab.get());
  FDataLookup->SetAutoEdit(FCanEdit);
  FGrid->SetDatasource(FLooktab.get());
  FDetail->SetDatasource(FDataLookup);
  BuildDetail();
  UpdateCaptions();
  EnableCommands(true);
  FormSize();
  return true;
}

// The window's field rules of the shown table: labels, hidden fields,
// protection and defaults of the detail's controls.
void TLookupForm::BindRules() {
  TRuleControl* control = ClientHost().RuleControl();
  if (!control) return;
  try {
    FRules = &control->GetRules(*FLooktab);
    FRules->SetKeepCheckBoxCaptions(true);
    FRules->SetLoaded(false);
    FRules->BindToForm(*FLooktab, FDetail);
  } catch (const std::exception& error) {
    // The table shows without its rules; the rules window can mend them.
    WriteTrace("Lookup Rules", FLooktab->TableName() + ": " + error.what());
    FRules = nullptr;
  }
  FieldRules = FRules;
}

void TLookupForm::BuildDetail() {
  std::vector<std::string> fields;
  for (int i = ValueField(); i < FLooktab->FieldCount(); ++i) {
    TField& field = FLooktab->Fields(i);
    if (field.FieldKind() == fkCalculated) continue;
    // A person's password is never shown, not even as its stored form; the
    // rights check value is the program's own, stamped at every save.
    if (SameText(field.FieldName(), fldPassword) || SameText(field.FieldName(), fldAccessID)) continue;
    if ((field.Tag() & tgHiddenField) != 0) continue;
    if (FRules && FRules->Data().HasFlag(field.FieldName(), rfHidden)) continue;
    fields.push_back(field.FieldName());
  }
  ShowValueColumnOnly();
  FLooktab->Fields(ValueField()).SetDisplayWidth(20);
  FDetail->SetDisplayFields(fields);
  FDetail->SetActive(true);
  if (FPeopleRules) AddPeopleControls();
  // The edit modes focus the detail's first control.
  FirstControl = FDetail->GetItemControl(0);
  CurrentControl = nullptr;
  FGrid->RefreshGrid();
}

void TLookupForm::AddPeopleControls() {
  int position = 0;
  for (int i = 0; i < FDetail->GetItemCount(); ++i)
    if (QWidget* control = FDetail->GetItemControl(i)) position = std::max(position, control->y() + control->height());
  FOptionsButton = FDetail->AddButton(tr("Options..."), position);
  FOptionsButton->setObjectName("OptionsButton");
  FWebAccessCheck = FDetail->AddCheckBox(tr("Can Access KestroWeb"), position);
  FWebAccessCheck->setObjectName("WebAccessCheck");
  connect(FOptionsButton, &QPushButton::clicked, this, [this] {
    RunGuarded([this] {
      if (FPeopleRules) FPeopleRules->ShowUserOptions();
      UpdatePeopleControls();
    });
  });
  // Only a person's click changes the bits; showing a row does not.
  connect(FWebAccessCheck, &QCheckBox::clicked, this, [this](bool checked) {
    RunGuarded([this, checked] {
      if (FPeopleRules) FPeopleRules->SetWebAccess(checked);
      UpdatePeopleControls();
    });
  });
  FPeopleRules->OnRowChanged = [this] { UpdatePeopleControls(); };
  UpdatePeopleControls();
}

void TLookupForm::UpdatePeopleControls() {
  if (!FPeopleRules) return;
  if (FOptionsButton) FOptionsButton->setEnabled(FPeopleRules->OptionsEnabled());
  if (FWebAccessCheck) {
    FWebAccessCheck->setChecked(FPeopleRules->WebAccess());
    FWebAccessCheck->setEnabled(FCanEdit && !FPeopleRules->RowReadOnly());
  }
}

void TLookupForm::UpdateCaptions() {
  if (!FCache) return;
  const std::string label = FCache->GetLabel();
  FSetupFieldButton->setText(QString::fromStdString(label));
  std::string text;
  if (FLooktab->Active()) {
    if (FLooktab->State() == dsInsert)
      text = "New";
    else if (!FLooktab->IsEmpty())
      text = FLooktab->Fields(ValueField()).AsString();
  }
  FTitlePanel->setText(QString::fromStdString(" " + text));
  setWindowTitle(QString::fromStdString(text.empty() ? label + " Table" : text + " - " + label + " Table"));
}

void TLookupForm::EnableCommands(bool on) {
  const bool edit = on && FCanEdit;
  for (const char* name : {btNew, btEdit, btSave, btCancel, btDelete})
    if (TSpeedBtn* button = Button(name)) button->setEnabled(edit);
  for (const char* name : {cmNew, cmEditRecord, cmSave, cmCancel, cmDelete})
    if (QAction* action = Item(name)) action->setEnabled(edit);
  for (const char* name : {btDetail, btPrint, btRules, btReport, btProps})
    if (TSpeedBtn* button = Button(name)) button->setEnabled(on);
  for (const char* name : {cmReport, cmShowInactive, cmViewDetail, cmViewAll, cmPrint, cmSend})
    if (QAction* action = Item(name)) action->setEnabled(on);
  FShowInactiveBox->setEnabled(on);
  EnableMaintenanceCommands(this, on);
}

void TLookupForm::ApplyRowAccess() {
  if (!FLooktab->Active()) return;
  UpdateCaptions();
  const bool browsing = FLooktab->State() == dsBrowse;
  if (browsing && FGrid) FGrid->SetBlockRefresh(false);
  const bool lock = RowLocked();
  const bool deletable = FCanEdit && browsing && !lock;
  if (TSpeedBtn* button = Button(btDelete)) button->setEnabled(deletable);
  if (QAction* item = Item(cmDelete)) item->setEnabled(deletable);
  ApplyEditAccess(lock);
}

bool TLookupForm::RowLocked() const {
  return FPeopleRules && FLooktab->Active() && !FLooktab->IsEmpty() && TPeopleRules::IsAdminPerson(*FLooktab);
}

// A locked row keeps its key, group and active state: their controls turn
// read-only with the button-face colour; a read-only table colours its key.
void TLookupForm::ApplyEditAccess(bool lock) {
  if (!FDetail || FDetail->GetItemCount() == 0) return;
  const QColor colour = palette().color(lock || !FCanEdit ? QPalette::Button : QPalette::Base);
  auto apply = [&](QWidget* control) {
    auto* helper = dynamic_cast<TControlHelper*>(control);
    if (!helper) return;
    helper->SetControlColor(colour);
    helper->SetControlReadOnly(lock || !FCanEdit);
  };
  apply(FDetail->GetItemControl(0));
  if (FPeopleRules) apply(FDetail->FindFieldControl(fldPerm));
  if (QWidget* inactive = FDetail->FindFieldControl(fldInactive)) inactive->setEnabled(!lock && FCanEdit);
  UpdatePeopleControls();
  // The focused control keeps the focus colour of the edit state.
  UpdateActiveFieldLook(*this);
}

// ------------------------------------------------------------------ browsing

bool TLookupForm::ShowInactive() const { return FShowInactiveBox->isChecked(); }

void TLookupForm::SetShowInactive(bool on) {
  FShowInactiveBox->setChecked(on);
  if (QAction* item = Item(cmShowInactive)) item->setChecked(on);
  if (!FLooktab->Active()) return;
  PostEdits();
  SetTableRange();
  FGrid->ClearBookmarks();
  FGrid->First();
  FLooktab->First();
}

void TLookupForm::SetTableRange() {
  if (!FLooktab->Active() || !FCache) return;
  const bool hasInactive = FLooktab->FindField(fldInactive) != nullptr;
  if (ShowInactive() || !hasInactive) {
    FLooktab->CancelRange();
    SelectPrimaryIndex(*FLooktab, false);
    if (FCache->Shared()) {
      const TValues name{TValue(LowerCase(FCache->Name()))};
      FLooktab->SetRange(name, name);
    }
  } else {
    SetActiveRange(*FLooktab, 0, FCache->Shared() ? LowerCase(FCache->Name()) : std::string());
  }
  FLooktab->ClearCountCache();
  FLooktab->First();
}

bool TLookupForm::GotoLookupValue(const std::string& value) {
  if (!FLooktab->Active() || !FCache) return false;
  if (!FLooktab->FindField(fldInactive)) {
    SelectAllIndex(*FLooktab);
    bool found = FindLookupKey(*FLooktab, *FCache, value, nullptr);
    SetTableRange();
    if (found) FindLookupKey(*FLooktab, *FCache, value, nullptr);
    return found;
  }
  const std::string active = "0", inactive = "1";
  if (!ShowInactive()) {
    SelectAllIndex(*FLooktab);
    if (FindLookupKey(*FLooktab, *FCache, value, &active)) {
      SelectCurrentRow();
      return true;
    }
    FLooktab->CancelRange();
    if (!FindLookupKey(*FLooktab, *FCache, value, &inactive)) {
      SetTableRange();
      return false;
    }
    // Found only among the inactive rows: they are shown from now on.
    FShowInactiveBox->setChecked(true);
    if (QAction* item = Item(cmShowInactive)) item->setChecked(true);
  }
  FLooktab->CancelRange();
  SelectAllIndex(*FLooktab);
  const bool found =
      FindLookupKey(*FLooktab, *FCache, value, &active) || FindLookupKey(*FLooktab, *FCache, value, &inactive);
  TBookmark mark;
  if (found) mark = FLooktab->GetBookmark();
  SetTableRange();
  if (found) {
    FLooktab->GotoBookmark(mark);
    SelectCurrentRow();
  }
  return found;
}

void TLookupForm::GotoNearestValue(const std::string& value) {
  if (!FLooktab->Active() || !FCache || FLooktab->State() != dsBrowse) return;
  if (!FLooktab->FindField(fldInactive)) {
    // No inactive rows: the default index is the order shown.
    FLooktab->FindNearest(FCache->Shared() ? TValues{TValue(LowerCase(FCache->Name())), TValue(value)}
                                           : TValues{TValue(value)});
    SelectCurrentRow();
    return;
  }
  // The all-values index orders by inactive flag, then (in Lookups) table,
  // then value without regard to case: a seek per flag finds the nearest.
  const int field = ValueField();
  auto key = [&](int flag) {
    return FCache->Shared() ? TValues{TValue(flag), TValue(LowerCase(FCache->Name())), TValue(value)}
                            : TValues{TValue(flag), TValue(value)};
  };
  // The row found belongs to the flag (and the table) sought; Eof is past them all.
  auto inPart = [&](int flag) {
    if (FLooktab->Eof() || FLooktab->IsEmpty()) return false;
    if (int(FLooktab->FieldByName(fldInactive).AsInteger()) != flag) return false;
    return !FCache->Shared() || SameText(FLooktab->Fields(0).AsString(), FCache->Name());
  };
  if (!ShowInactive()) {
    // The active range on the all-values index is the order shown; past
    // its last value the seek stays on the last row.
    if (!IsAllIndexSelected(*FLooktab)) SetTableRange();
    FLooktab->FindNearest(key(0));
    SelectCurrentRow();
    return;
  }
  FLooktab->CancelRange();
  SelectAllIndex(*FLooktab);
  std::optional<TBookmark> best;
  std::string bestValue;
  for (int flag : {0, 1}) {
    FLooktab->FindNearest(key(flag));
    if (!inPart(flag)) continue;
    const std::string found = UpperCase(FLooktab->Fields(field).AsString());
    if (!best || found < bestValue) {
      best = FLooktab->GetBookmark();
      bestValue = found;
    }
  }
  // The default index and the table's range again; the row found stays.
  SetTableRange();
  if (best && FLooktab->BookmarkValid(*best))
    FLooktab->GotoBookmark(*best);
  else
    FLooktab->Last();
  SelectCurrentRow();
}

// The grid selects the table's current row; reading the page moves the
// table, which is put back on the row.
void TLookupForm::SelectCurrentRow() {
  if (!FLooktab->Active() || FLooktab->IsEmpty() || FLooktab->State() != dsBrowse) return;
  const TBookmark mark = FLooktab->GetBookmark();
  FGrid->GotoCurrentRecord();
  if (FLooktab->BookmarkValid(mark)) FLooktab->GotoBookmark(mark);
}

void TLookupForm::SetStatus(const std::string& text) {
  FStatusText = text;
  if (StatusBar()) StatusBar()->ShowMessageText(QString::fromStdString(text));
}

bool TLookupForm::GDLookupKeyPress(QChar key) {
  if (!FLooktab->Active()) return false;
  if (key == QChar('\r') || key == QChar('\n')) {
    close();
    return true;
  }
  if (FLooktab->State() != dsBrowse) {
    // A search or Escape would move the table, which saves or drops the row
    // being edited: the row stays as it is until Save or Cancel.
    QApplication::beep();
    SetStatus("Save or cancel the changes to this record before searching.");
    return true;
  }
  if (key == QChar(27)) {
    FGrid->First();
    FLooktab->First();
    FSearch.clear();
    SetStatus({});
    return true;
  }
  if (key == QChar('\b')) {
    if (!FSearch.empty()) FSearch.pop_back();
  } else if (key.unicode() < 32 || key.unicode() == 127 || key.unicode() == 255) {
    QApplication::beep();
    SetStatus("Only letters, digits and signs can be searched for.");
    return true;
  } else {
    if (int(FSearch.size()) >= MaxTypeAhead) {
      QApplication::beep();
      return true;
    }
    FSearch += QString(key.toUpper()).toStdString();
  }
  SetStatus(FSearch.empty() ? std::string() : "Search for: " + FSearch);
  if (FSearch.empty()) return true;
  if (GotoLookupValue(FSearch)) return true;
  const std::string before = FLooktab->IsEmpty() ? std::string() : FLooktab->Fields(ValueField()).AsString();
  GotoNearestValue(FSearch);
  const std::string after = FLooktab->IsEmpty() ? std::string() : FLooktab->Fields(ValueField()).AsString();
  if (after == before && UpperCase(after).rfind(FSearch, 0) != 0) {
    // The letter leads nowhere new: it is taken back.
    FSearch.pop_back();
    QApplication::beep();
    SetStatus(FSearch.empty() ? std::string() : "Search for: " + FSearch);
  }
  return true;
}

void TLookupForm::IndexTabsButtonClick(const QString& caption) {
  if (!isVisible() || !FLooktab->Active()) return;
  if (!GridHasFocus()) FocusGrid();
  FSearch.clear();
  // An edit in progress is settled first (the search moves the table).
  if (!PostEdits()) return;
  FGrid->First();
  FLooktab->First();
  GotoNearestValue(caption.toUpper().toStdString());
}

bool TLookupForm::GridHasFocus() const {
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == FGrid || FGrid->isAncestorOf(focus));
}

void TLookupForm::FocusGrid() {
  if (FGrid->isVisible()) FocusLater(FGrid);
}

// Now when the window is active; otherwise Qt gives the control the focus
// as the window is activated, and the activation leaves it there.
void TLookupForm::FocusLater(QWidget* control) {
  if (!control) return;
  control->setFocus(Qt::OtherFocusReason);
  if (isActiveWindow())
    FPendingFocus.clear();
  else
    FPendingFocus = control;
}

void TLookupForm::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TLookupForm::ShowLookupValue(const std::string& tableName, const std::string& value) {
  BringToFront();
  if (!PostEdits()) return;
  if (tableName.empty()) {
    ShowTableSetup();
    return;
  }
  TVeskLookupCache* lookups = ClientHost().LookupCache();
  if (!lookups) return;
  TVeskTableCache& cache = lookups->GetCache(tableName);
  if (FCache != &cache || !FLooktab->Active()) {
    if (!OpenLookupTable(cache)) return;
    FocusGrid();
  }
  if (value.empty()) {
    FGrid->First();
    FLooktab->First();
    return;
  }
  if (!GotoLookupValue(value)) {
    GotoNearestValue(value);
    if (!FCanEdit) return;
    if (!BeginInsert(*this)) return;
    SetLookupKeyFields(*FLooktab, cache, value);
    DataLookupStateChange();
  }
  // The value is there: the field after the key is the one to fill in.
  FocusLater(FDetail->GetItemControl(1) ? FDetail->GetItemControl(1) : FDetail->GetItemControl(0));
}

// ------------------------------------------------------------------ editing

void TLookupForm::SetFieldDefaults(TDataSet& dataSet) {
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.FieldKind() == fkData && field.DataType() == ftSmallint && field.IsNull()) field.SetAsInteger(0);
  }
  if (FCache && FCache->Shared() && dataSet.State() == dsInsert)
    dataSet.Fields(0).SetAsString(LowerCase(FCache->Name()));
}

void TLookupForm::Refuse(const std::string& caption, const std::string& text) {
  ShowMsgBox(caption, text, mtError, 0, mbOK);
  throw EAbort();
}

void TLookupForm::LooktabBeforePost(TDataSet& dataSet) {
  TField& valueField = dataSet.Fields(ValueField());
  const std::string label = FCache ? FCache->GetFieldLabel() : valueField.DisplayLabel();
  const std::string value = valueField.AsString();
  if (TrimBlanks(value).empty() || TrimBlanks(dataSet.Fields(0).AsString()).empty())
    Refuse("Blank Record",
           "You must supply a value for '" + (label.empty() ? valueField.DisplayLabel() : label) + "'.");
  // Text fields: nothing longer than the field, and no control characters
  // (a pasted line break, a tab) in a value that is shown in lists.
  if (TField* field = FindControlCharacterField(dataSet)) Refuse("Invalid Value", ControlCharacterText(*field));
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.FieldKind() != fkData || field.DataType() != ftString || field.IsNull()) continue;
    const std::string text = field.AsString();
    if (field.Size() > 0 && int(QString::fromStdString(text).size()) > field.Size())
      Refuse("Value Too Long", "'" + field.DisplayLabel() + "' holds at most " + std::to_string(field.Size()) +
                                   " characters; the text typed has " +
                                   std::to_string(QString::fromStdString(text).size()) + ".");
  }
  // A post repeated after another user's save was asked about once.
  if (!FExplicitSave && !FClosePost && !FSaver->Retrying()) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) {
      // Yes saves, No drops the changes, Cancel (and Esc) goes back to the
      // row as it is being edited.
      const int answer = ShowMsgBox("Confirm Save Changes", "Save changes to this record?", mtConfirmation, 0,
                                    mbYes | mbNo | mbCancel);
      if (answer == mrNo) {
        dataSet.Cancel();
        throw EAbort();
      }
      if (answer != mrYes) throw EAbort();
    }
  }
  FExplicitSave = false;
  if (!CheckRequiredFields(dataSet)) throw EAbort();
  if (dataSet.FindField(fldInactive)) {
    TField& inactive = *dataSet.FindField(fldInactive);
    if (inactive.IsNull()) inactive.SetAsInteger(0);
    CheckDuplicate(dataSet);
  }
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.FieldKind() == fkData && field.DataType() == ftBoolean && field.IsNull()) field.SetAsBoolean(false);
  }
}

// The rules' required fields: the first one left empty takes the focus and
// its requirement is told ("Required Field"). False when one is missing.
bool TLookupForm::CheckRequiredFields(TDataSet& dataSet) {
  if (!FRules) return true;
  std::string message;
  QWidget* control = nullptr;
  {
    SetStatus("Saving...");
    struct TClear {
      TLookupForm& Form;
      ~TClear() { Form.SetStatus({}); }
    } clear{*this};
    if (FRules->Form()) {
      control = FRules->FindMissingRequired(dataSet);
      message = FRules->LastMessage();
      if (!control) return true;
    } else {
      if (FRules->Data().FindMissingRequired(dataSet, message).empty()) return true;
    }
  }
  if (control) FocusLater(control);
  ShowMsgBox("Required Field", message, mtError, 0, mbOK);
  return false;
}

// The same value may not be held by a row of the opposite inactive flag
// (the same flag is the key violation of the all-values index). On edits
// the edited row itself, as stored, does not count.
void TLookupForm::CheckDuplicate(TDataSet& dataSet) {
  if (!FCache) return;
  const int flag = int(dataSet.FieldByName(fldInactive).AsInteger()) == 1 ? 1 : 0;
  const std::string value = dataSet.Fields(ValueField()).AsString();
  const std::string opposite = std::to_string(1 - flag);
  if (!FLookDup->Active()) FLookDup->Open();
  struct TCloser {
    TTable& Table;
    ~TCloser() {
      try {
        Table.Close();
      } catch (...) {
      }
    }
  } closer{*FLookDup};
  SelectAllIndex(*FLookDup);
  FLookDup->CancelRange();
  if (!FindLookupKey(*FLookDup, *FCache, value, &opposite)) return;
  // The edited row itself does not count, wherever its flag stands now
  // (another user may have changed it since the edit read it).
  const TBookmark edited = FLooktab->GetBookmark();
  if (dataSet.State() == dsEdit && edited.Valid && FLookDup->GetBookmark() == edited) return;
  ShowDuplicateValue(value);
  throw EAbort();
}

void TLookupForm::ShowDuplicateValue(const std::string& value) {
  const std::string label = FCache ? FCache->GetLabel() : std::string();
  ShowErrorMessage("Duplicate Value",
                   "'" + value + "' already exists.\rThis value cannot be added to the '" + label + "' table.",
                   DuplicateValueHelp);
}

void TLookupForm::MarkTableChanged() {
  if (FCache) FCache->Touch();
}

void TLookupForm::LooktabAfterPost(TDataSet& dataSet) {
  MarkTableChanged();
  FGrid->SetBlockRefresh(false);
  FInserted = false;
  if (FCache && SameText(FCache->Name(), tblTarget)) TargetChanged();
  if (FPeopleRules) {
    // The session's own People table reads the saved row again: the
    // logged-in user's mail address, name and group count from now on (a
    // mail's sender is read from it).
    if (TTable* people = ClientHost().People();
        people && people != FLooktab.get() && people->Active() && people->State() == dsBrowse)
      people->Refresh();
    TellMissingPersonFields(dataSet);
  }
}

// A person saved without a name or a mail address is told what is missing
// and what it is needed for; the row is saved all the same.
void TLookupForm::TellMissingPersonFields(TDataSet& dataSet) {
  std::vector<std::string> missing;
  auto empty = [&dataSet](const std::string& name) {
    const TField* field = dataSet.FindField(name);
    return field && TrimBlanks(field->AsString()).empty();
  };
  auto label = [&dataSet](const std::string& name) { return dataSet.FieldByName(name).DisplayLabel(); };
  const bool noName = empty(fldFirstName) && empty(fldLastName);
  if (noName) {
    missing.push_back("a name (" + label(fldFirstName) + " or " + label(fldLastName) + ")");
  }
  const bool noMail = empty(fldEmail);
  if (noMail) missing.push_back("an address in '" + label(fldEmail) + "'");
  if (missing.empty()) return;
  std::string text = dataSet.Fields(0).AsString() + " was saved without " + missing[0];
  if (missing.size() > 1) text += " and without " + missing[1];
  text += ".";
  if (noName) text += "\r\rField hints and System Information show a person by name.";
  if (noMail) text += "\r\rNotifications and mail reach the person only at an e-mail address.";
  ShowMsgBox("Person Incomplete", text, mtInformation, 0, mbOK);
}

void TLookupForm::TargetChanged() {
  BroadcastViewMessage(this, WM_USER, vmTargets);
  if (QWidget* request = ClientWindow(TWindowKind::WorkRequest)) SendFormMessage(request, WM_USER, vmRefreshRequest);
}

void TLookupForm::LooktabBeforeDelete(TDataSet&) {}

// The grid reads its page again and selects the table's row, which stays
// the one saved (reading the page moves the table).
void TLookupForm::RefreshAfterChange() {
  if (!FLooktab->Active()) return;
  FLooktab->ClearCountCache();
  const bool keep = FLooktab->State() == dsBrowse && !FLooktab->IsEmpty();
  TBookmark mark;
  if (keep) mark = FLooktab->GetBookmark();
  FGrid->RefreshGrid();
  if (keep && FLooktab->BookmarkValid(mark)) FLooktab->GotoBookmark(mark);
  if (!FLooktab->IsEmpty()) SelectCurrentRow();
}

bool TLookupForm::PostEdits() {
  if (!FLooktab->Active() || FLooktab->State() == dsBrowse) return true;
  try {
    FLooktab->Post();
  } catch (const EAbort&) {
    return FLooktab->State() == dsBrowse;
  } catch (...) {
    // A value a field does not take is told in the field's words, and its
    // control takes the focus back with the text kept.
    ReportDataControlError(this, "Cannot Save");
    return false;
  }
  RefreshAfterChange();
  return true;
}

void TLookupForm::NewButtonClick() {
  if (!FLooktab->Active() || !FCanEdit || !PostEdits()) {
    SetEditButtons();
    return;
  }
  // Refused silently (EAbort) or with its message: the table browses on.
  BeginInsert(*this);
  DataLookupStateChange();
}

void TLookupForm::EditButtonClick() {
  if (!FLooktab->Active() || !FCanEdit || FLooktab->IsEmpty() || !PostEdits()) {
    SetEditButtons();
    return;
  }
  try {
    BeginEdit(*this);
  } catch (const EAbort&) {
    // refused with its message (a person above the user's group, say)
  }
  DataLookupStateChange();
}

bool TLookupForm::SaveButtonClick() {
  if (!FLooktab->Active() || FLooktab->State() == dsBrowse) {
    SetEditButtons();
    return true;
  }
  if (TSpeedBtn* save = Button(btSave)) save->SetDown(true);
  FExplicitSave = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FExplicitSave};
  const bool saved = PostEdits();
  DataLookupStateChange();
  return saved;
}

void TLookupForm::CancelButtonClick() {
  if (!FLooktab->Active() || FLooktab->State() == dsBrowse) {
    SetEditButtons();
    return;
  }
  // Asks when anything was typed; No keeps the row as it is.
  if (CancelRecordEdit(*this)) RefreshAfterChange();
  DataLookupStateChange();
}

void TLookupForm::SetEditButtons() {
  if (FLooktab->Active()) ::SetEditButtons(*FLooktab, Button(btNew), Button(btEdit), Button(btSave));
}

// The edit state's look follows the data source: the status bar's mode
// ("Edit", "New"), the focus colour and, as the state begins, the focus in
// the detail (the first control of a new row); the pressed buttons always.
void TLookupForm::DataLookupStateChange() {
  if (!FLooktab->Active()) {
    FLastState = -1;
    return;
  }
  const TDataSetState state = FLooktab->State();
  if (int(state) != FLastState) {
    FLastState = int(state);
    const bool editing = state == dsEdit || state == dsInsert;
    FocusColor = ColorFromBGR(editing ? EditColor : ViewColor);
    if (StatusBar()) StatusBar()->SetMode(state == dsInsert ? 2 : state == dsEdit ? 1 : 0);
    QWidget* first = FDetail->GetItemControl(0);
    if (state == dsInsert) {
      FDetail->show();
      // A deleted row's typing kept on a new row stays where it is typed.
      if (!FSaver->KeepingTyped()) FocusLater(first);
    } else if (state == dsEdit) {
      QWidget* focus = QApplication::focusWidget();
      if (!(focus && FDetail->isAncestorOf(focus))) FocusLater(first);
    }
    UpdateActiveFieldLook(*this);
  }
  SetEditButtons();
  ApplyRowAccess();
}

void TLookupForm::DeleteButtonClick() {
  if (!FLooktab->Active() || !FCanEdit || FLooktab->IsEmpty() || !PostEdits()) return;
  TField* inactive = FLooktab->FindField(fldInactive);
  // Work requests keep a deleted value: the question says how many hold it.
  std::string inUse;
  if (TDatabase* database = FLooktab->Database(); database && FCache) {
    const std::string value = FLooktab->Fields(ValueField()).AsString();
    inUse = DeleteInUseText(CountRequestsUsing(*database, FCache->Name(), value), value, FCache->GetLabel());
    if (!inUse.empty()) inUse += "\r\r";
  }
  bool remove = false;
  if (!inactive || inactive->AsInteger() == 1) {
    remove = ShowMsgBox("Confirm Delete Record", inUse + "Are you sure you want to delete this record?", mtConfirmation,
                        0, mbYes | mbNo) == mrYes;
  } else {
    bool checked = false;
    const int answer = ShowQuestionForm(
        "Confirm Delete Record",
        "You can make the current record inactive\ror permanently delete it losing this information.\r\r" + inUse +
            "It is recommended that you make the record inactive.",
        "Make Inactive", 0, checked, {}, "Delete");
    if (answer == mrYes) {
      try {
        FLooktab->Edit();
      } catch (const EAbort&) {
        return;
      }
      FLooktab->FieldByName(fldInactive).SetAsInteger(1);
      if (SaveButtonClick()) SetTableRange();
      RefreshAfterChange();
      return;
    }
    remove = answer == mrNo;
  }
  if (!remove) return;
  try {
    FLooktab->Delete();
  } catch (const EAbort&) {
    return;
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Delete", error.what(), mtError, 0, mbOK);
    return;
  }
  if (FCache && SameText(FCache->Name(), tblTarget)) TargetChanged();
  RefreshAfterChange();
}

// ------------------------------------------------------------------ views

// The rows a report or the View All detail covers: the table's own rows in
// the shared Lookups table, and only active ones unless Show Inactive.
void TLookupForm::LimitReportRows(TFilterTable& report) {
  std::string where;
  TValues params;
  if (FCache->Shared()) {
    where = QuoteIdent(FLooktab->Fields(0).FieldName()) + " = ?";
    params.emplace_back(LowerCase(FCache->Name()));
  }
  if (!ShowInactive() && FLooktab->FindField(fldInactive)) {
    if (!where.empty()) where += " AND ";
    where += "COALESCE(" + QuoteIdent(fldInactive) + ", 0) = 0";
  }
  report.SetFilterSQL(where, params);
  // The same as conditions, for a sorted report, whose scan applies them.
  report.FilterList().Clear();
  if (FCache->Shared()) report.FilterList().AddValue(FLooktab->Fields(0).FieldName(), LowerCase(FCache->Name()));
  if (!ShowInactive() && FLooktab->FindField(fldInactive)) report.FilterList().AddValue(fldInactive, "0");
}

void TLookupForm::ShowDetailColumns(bool withMemos) {
  if (!FLooktab->Active()) return;
  for (int i = ValueField() + 1; i < FLooktab->FieldCount(); ++i) {
    TField& field = FLooktab->Fields(i);
    const TFieldType type = VeskTableTypes.FieldType(field);
    bool shown = (type >= ftString && type <= ftDateTime) || (withMemos && type == ftMemo);
    // A person's password is never shown, not even as its stored form.
    if (SameText(field.FieldName(), fldPassword)) shown = false;
    if (FRules && FRules->Data().HasFlag(field.FieldName(), rfHidden)) field.SetTag(field.Tag() | tgHiddenField);
    if ((field.Tag() & tgHiddenField) != 0) shown = false;
    field.SetVisible(shown);
  }
}

void TLookupForm::ShowValueColumnOnly() {
  if (!FLooktab->Active()) return;
  for (int i = ValueField() + 1; i < FLooktab->FieldCount(); ++i) FLooktab->Fields(i).SetVisible(false);
  if (ValueField() == 1) FLooktab->Fields(0).SetVisible(false);
  FLooktab->Fields(ValueField()).SetVisible(true);
}

void TLookupForm::ReportButtonClick() {
  if (!FLooktab->Active() || !FCache) return;
  ShowDetailColumns(false);
  struct TRestore {
    TLookupForm& Form;
    ~TRestore() { Form.ShowValueColumnOnly(); }
  } restore{*this};
  TFilterTable report(FLooktab->Database());
  report.AssignTable(*FLooktab);
  report.SetIndexName("");
  LimitReportRows(report);
  report.Sorts().Clear();
  report.Sorts().Add(FLooktab->Fields(ValueField()).FieldName());
  report.SetSortOrFilter(true);
  ViewServices().OpenReportView(report, FCache->GetLabel() + " Table", Button(btReport), FOrientation, true);
}

void TLookupForm::ViewAllClick() {
  if (!FLooktab->Active() || !FCache) return;
  ShowDetailColumns(true);
  struct TRestore {
    TLookupForm& Form;
    ~TRestore() { Form.ShowValueColumnOnly(); }
  } restore{*this};
  TFilterTable report(FLooktab->Database());
  report.Name = "ReportTable";
  report.AssignTable(*FLooktab);
  report.SetIndexName("");
  LimitReportRows(report);
  ViewServices().RunDetailView(report, FCache->Name(), {}, 0,
                               (ShowInactive() ? "All " : "All Active ") + FCache->GetLabel());
}

void TLookupForm::DetailClick(int mode) {
  if (!FLooktab->Active() || !FCache || FLooktab->IsEmpty()) return;
  ShowDetailColumns(true);
  struct TRestore {
    TLookupForm& Form;
    ~TRestore() { Form.ShowValueColumnOnly(); }
  } restore{*this};
  TField& value = FLooktab->Fields(ValueField());
  ViewServices().RunDetailView(*FLooktab, FCache->Name(), value.AsString(), mode,
                               value.DisplayLabel() + ": " + value.AsString());
}

void TLookupForm::RulesClick() {
  if (!FLooktab->Active() || !FCache) return;
  ShowRulesWindow(*FLooktab, FCache->GetLabel(), FLooktab->Fields(ValueField()).FieldName(), Button(btRules));
}

void TLookupForm::SetupTablePopups() {
  const std::string label = FCache ? FCache->GetLabel() + " " : std::string();
  if (QAction* admin = Item(cmTableProperties)) admin->setText(QString::fromStdString(label + "&Table Properties..."));
  if (FTextPropsItem) FTextPropsItem->setText(QString::fromStdString(label + "&Table Properties..."));
  if (FPopupPropsItem) FPopupPropsItem->setText(QString::fromStdString(label + "Table Properties..."));
}

void TLookupForm::Font1Click() {
  QFont chosen;
  if (ChooseFontFrom(FGrid->font(), chosen)) ApplyFont(chosen);
}

void TLookupForm::BoldFont1Click() {
  QFont font = FGrid->font();
  font.setBold(!font.bold());
  ApplyFont(font);
}

// The grid and the detail take the font; the detail is rebuilt with it.
void TLookupForm::ApplyFont(const QFont& font) {
  FGrid->setFont(font);
  FDetail->setFont(font);
  if (QAction* bold = Item(cmBoldFont)) bold->setChecked(font.bold());
  if (FLooktab->Active() && FLooktab->State() == dsBrowse) {
    FDetail->ClearItems();
    BuildDetail();
    FormSize();
  }
}

void TLookupForm::PrinterSetup1Click() {
  bool portrait = FOrientation == 1;
  ExecutePrinterSetup(portrait);
  FOrientation = portrait ? 1 : 2;
}

void TLookupForm::Notes1Click() {
  if (!FLooktab->Active()) return;
  std::string fieldName;
  if (auto* helper = dynamic_cast<TControlHelper*>(QApplication::focusWidget())) fieldName = helper->ControlFieldName();
  if (fieldName.empty()) fieldName = FLooktab->Fields(ValueField()).FieldName();
  ShowFieldNotes(*FLooktab->Database(), FLooktab.get(), fieldName);
}

void TLookupForm::FormSize() {
  if (isMaximized() || isMinimized()) return;
  QScreen* display = screen();
  if (!display) return;
  const QRect area = display->availableGeometry();
  QRect frame = geometry();
  frame.setWidth(std::min(frame.width(), area.width()));
  frame.setHeight(std::min(frame.height(), area.height() - 5));
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  if (frame.bottom() > area.bottom() - 5) frame.moveBottom(area.bottom() - 5);
  if (frame != geometry()) setGeometry(frame);
}

void TLookupForm::ShowTableProperties() {
  if (!FCache) return;
  if (EditTableProperties(FCache->Name())) SendFormMessage(this, WM_USER, vmRules);
}

// ------------------------------------------------------------------ events

bool TLookupForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    const bool handled = TVeskForm::event(event);
    // A control chosen while the window was inactive keeps the focus Qt
    // gives it back; otherwise a browsing window's grid takes it.
    if (FPendingFocus) {
      FPendingFocus->setFocus(Qt::ActiveWindowFocusReason);
      FPendingFocus.clear();
    } else if (FLooktab->Active() && FLooktab->State() == dsBrowse && FGrid->isVisible()) {
      static_cast<QWidget*>(FGrid)->setFocus(Qt::ActiveWindowFocusReason);
    }
    return handled;
  }
  if (event->type() == TFormMessageEvent::EventType()) {
    auto* message = static_cast<TFormMessageEvent*>(event);
    if (message->Code == vmRules && FLooktab->Active()) {
      RunGuarded([this] {
        PostEdits();
        FDetail->ClearItems();
        // The rules are read again: a field made required or hidden counts
        // from the next save on, not from the next table shown.
        BindRules();
        BuildDetail();
        UpdateCaptions();
      });
      return true;
    }
    if (message->Code == vmTableCaption) {
      RunGuarded([this] { UpdateCaptions(); });
      return true;
    }
  }
  return TVeskForm::event(event);
}

bool TLookupForm::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget && (widget == FGrid || FGrid->isAncestorOf(widget))) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Tab and Shift+Tab move the focus, and Ctrl or Alt keys are commands:
      // none of them is searched for.
      const bool command = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
      if (command || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        return TVeskForm::eventFilter(watched, event);
      QChar ch;
      if (key->key() == Qt::Key_Escape)
        ch = QChar(27);
      else if (key->key() == Qt::Key_Backspace)
        ch = QChar('\b');
      else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        ch = QChar('\r');
      else if (!key->text().isEmpty())
        ch = key->text().at(0);
      if (!ch.isNull()) {
        bool handled = false;
        RunGuarded([&] { handled = GDLookupKeyPress(ch); });
        if (handled) return true;
      }
    } else if (event->type() == QEvent::MouseButtonPress) {
      FSearch.clear();
    }
  }
  return TVeskForm::eventFilter(watched, event);
}

bool TLookupForm::SettleEdit() {
  if (!FLooktab->Active() || FLooktab->State() == dsBrowse) return true;
  const std::string value = FLooktab->Fields(ValueField()).AsString();
  if (FLooktab->State() == dsInsert && value.empty()) {
    FLooktab->Cancel();
    return true;
  }
  const int answer = AskSaveChanges(true, FCache ? FCache->GetLabel() : std::string(), "'" + value + "'", false);
  if (answer == mrCancel) return false;
  if (answer != mrYes) {
    FLooktab->Cancel();
    return true;
  }
  // The question was asked: the post does not ask "Save changes" again.
  FClosePost = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FClosePost};
  return PostEdits() && FLooktab->State() == dsBrowse;
}

void TLookupForm::closeEvent(QCloseEvent* event) {
  SetStatus({});
  if (!SettleEdit()) {
    event->ignore();
    return;
  }
  FPeopleRules.reset();
  FDetail->SetActive(false);
  FDetail->SetDatasource(nullptr);
  FGrid->SetDatasource(nullptr);
  FDataLookup->SetDataSet(nullptr);
  FLooktab->Close();
  TVeskForm::closeEvent(event);
}
