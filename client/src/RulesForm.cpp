// The field rules window. The rule of the selected field is the current row
// of RuleTab (Rules, limited to the table by a range); its conditions are
// the rows of MandRuleTab (RulesReq, limited to the rule by a range). The
// editors are bound to RuleTab through DataRule, which is disabled while the
// field has no rule, so a field without one shows empty, read-only editors.
#include "client/CommandNames.h"
#include "client/RulesForm.h"

#include "client/FormSetup.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/MemoViewer.h"
#include "client/RequireForm.h"
#include "client/StandardMenus.h"
#include "client/TableProps.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/DBIncCombo.h"
#include "controls/Edits.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/ModalDialogs.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUniqueID.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "platform/QtText.h"
#include "requests/RequestPerson.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcutEvent>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

// The one open rules window. It is set as the constructor's last step and cleared as soon as the
// window closes, before the object is deleted, so a request in between makes a new window.
TRulesForm* TheRulesForm = nullptr;

// Marks the captions that EnableRuleControls greys together with the rule's editors. The "Database
// Column" caption goes without the mark and stays enabled.
constexpr int TagProperty = 1;
const char* const TagName = "Tag";

std::string Trimmed(const std::string& text) { return Q(text).trimmed().toStdString(); }

bool SameTrimmedText(const std::string& a, const std::string& b) {
  return Q(a).trimmed().compare(Q(b).trimmed(), Qt::CaseInsensitive) == 0;
}

// A null widget, or one that is no button, is passed over, so callers need not check what opened
// the window.
void SetButtonDown(QWidget* button, bool down) {
  if (auto* push = qobject_cast<QAbstractButton*>(button)) push->setDown(down);
}

// The hints of the requirement buttons and the notes button follow the
// tool-bar hint switch.
const char* const ToolHintProperty = "RulesToolHint";
// The full hint is kept in a property because the tool tip may be empty now: when the hint switch
// changes, event() reads the property and calls this again for the same control.
void SetToolHint(QWidget* control, const QString& hint) {
  control->setProperty(ToolHintProperty, hint);
  control->setStatusTip(GetLongHint(hint));
  control->setToolTip(ToolBarHints ? HintTooltip(hint) : QString());
}

QPixmap Glyph(QStyle::StandardPixmap standard) { return QApplication::style()->standardIcon(standard).pixmap(16, 16); }

}   // namespace

TRulesForm* RulesForm() { return TheRulesForm; }

// ---------------------------------------------------------------------------
// Creation

TRulesForm::TRulesForm() {
  // The window cannot work without a database. ShowRulesWindow catches this exception and shows
  // its text.
  TDatabase* database = ClientHost().MainDatabase();
  if (!database) throw std::runtime_error("There is no database open.");
  setObjectName("RulesForm");
  setWindowTitle("Rules Administration");
  setAttribute(Qt::WA_DeleteOnClose);

  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FRuleTab = std::make_unique<TFilterTable>(database);
  FRuleTab->Name = "RuleTab";
  FRuleTab->SetTableName(tblRules);
  FRuleTab->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  // A new rule takes its table and field from the window's selection, so the wanted field must be
  // selected before the insert begins.
  FRuleTab->OnNewRecord.Add([this](TDataSet& dataSet) {
    AddTableAndField(dataSet);
    ZeroFields(dataSet);
  });
  // A stored row may hold nulls in the number columns. They become 0 as the edit starts, so that
  // the combos have a value to show.
  FRuleTab->AfterEdit.Add([this](TDataSet& dataSet) { ZeroFields(dataSet); });
  FRuleTab->BeforePost.Add([this](TDataSet& dataSet) { RuleTabBeforePost(dataSet); });
  // Tells the callers of Post that a row was really stored, not just that the edit ended.
  // SaveButtonClick, FldListClick and closeEvent decide by it whether other windows must hear of
  // the change.
  FRuleTab->AfterPost.Add([this](TDataSet&) { FRulePosted = true; });
  FRuleTab->BeforeDelete.Add([this](TDataSet& dataSet) { RuleTabBeforeDelete(dataSet); });

  FMandRuleTab = std::make_unique<TFilterTable>(database);
  FMandRuleTab->Name = "MandRuleTab";
  FMandRuleTab->SetTableName(tblRulesReq);
  FMandRuleTab->BeforePost.Add([this](TDataSet& dataSet) { MandRuleTabBeforePost(dataSet); });

  FInTab = std::make_unique<TFilterTable>(database);
  FInTab->Name = "InTab";

  FDataRule = new TDataSource(this);
  FDataRule->setObjectName("DataRule");
  FDataRule->SetDataSet(FRuleTab.get());
  connect(FDataRule, &TDataSource::StateChange, this, [this] { RunGuarded([this] { SetToolButtons(); }); });
  // A null field means that the record as a whole changed, not one column. The caption depends on
  // the selected field, so a change within one column leaves it alone.
  connect(FDataRule, &TDataSource::DataChange, this, [this](TField* field) {
    if (!field) RunGuarded([this] { UpdateRulesCaption(); });
  });

  DataSet = FRuleTab.get();
  BuildWindow();
  BuildMenus();
  SetupVeskForm(*this, FFldList);

  RestoreFormPlacement(this, RegIni, RulesViewSection, true);
  LoadControlFont(RegIni, RulesViewSection, FFldList);
  FMandList->setFont(FFldList->font());
  if (QAction* large = FItems[cmLargeButtons]) large->setChecked(FToolPanel->LargeButtons());
  // BuildWindow set this height before the placement was restored. It is taken again because the
  // size of the buttons may have changed since.
  FToolPanel->setFixedHeight(FToolPanel->PanelHeight());
  SetMinTrackWidth(FRulesPanel->minimumSizeHint().width() + FFieldPanel->minimumSizeHint().width() +
                   style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
  SetMinTrackHeight(FToolPanel->height() + FRulesPanel->minimumSizeHint().height() +
                    (StatusBar() ? StatusBar()->sizeHint().height() : 0) + 8);
  RegisterClientWindow(this, TWindowKind::Rules);
  // Set last, so a constructor that throws leaves no pointer to a half-built window behind.
  TheRulesForm = this;
}

TRulesForm::~TRulesForm() {
  // An exception leaving a destructor would end the program, so whatever the saving throws is
  // swallowed here.
  try {
    SaveControlFont(RegIni, RulesViewSection, FFldList);
    SaveFormPlacement(this, RegIni, RulesViewSection, true);
  } catch (...) {
    // placement and font are conveniences; nothing to report at close
  }
  // The handler captures this window and the caller's data set may live longer, so it must be
  // removed before the window goes.
  if (FCaller) FCaller->OnDestroy.Remove(FCallerDestroy);
  // The data source is a child of the window and is destroyed by the base class, after the member
  // tables are gone. It is detached here so that it does not hold a dead table until then.
  FDataRule->SetDataSet(nullptr);
  // The ID source was given a pointer to the conditions table, so it is released first.
  FReqID.reset();
  // Closing has usually cleared the pointer already, and a newer window may have taken its place
  // by now. That one must not be forgotten.
  if (TheRulesForm == this) TheRulesForm = nullptr;
}

TSpeedBtn* TRulesForm::MakeToolButton(const char* name, const char* caption, const char* hint, int left) {
  auto* button = new TSpeedBtn(FToolPanel);
  button->setObjectName(name);
  button->SetButtonCaption(caption);
  button->SetLayout(blGlyphTop);   // large buttons: the caption under the glyph
  button->move(left, 3);
  SetControlHint(button, hint);
  return button;
}

// Builds the tool buttons, the field list, the editors and the conditions panel. The editors get
// their contents through DataRule, and which of them can be used is settled later by
// EnableRuleControls once a field is selected.
void TRulesForm::BuildWindow() {
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();
  FNewBtn = MakeToolButton("NewBtn", "New", "New|Creates a new record", 4);
  FNewBtn->SetGlyph(Glyph(QStyle::SP_FileIcon));
  FEditBtn = MakeToolButton("EditBtn", "Edit", "Edit|Edits this record", 30);
  FEditBtn->SetGlyph(Glyph(QStyle::SP_FileDialogContentsView));
  FSaveBtn = MakeToolButton("SaveBtn", "Save", "Save|Saves changes to this record", 56);
  FSaveBtn->SetGlyph(Glyph(QStyle::SP_DialogSaveButton));
  FCancelBtn = MakeToolButton("CancelBtn", " Cancel ", "Cancel changes|Cancels changes to this record", 82);
  FCancelBtn->SetGlyph(Glyph(QStyle::SP_DialogCancelButton));
  FDeleteBtn = MakeToolButton("DeleteBtn", " Delete ", "Delete Record|Deletes this record", 108);
  FDeleteBtn->SetGlyph(Glyph(QStyle::SP_TrashIcon));
  FReportBtn = MakeToolButton("ReportBtn", "Report", "Open Report|Open a Report from the current view", 140);
  FReportBtn->SetGlyph(Glyph(QStyle::SP_FileDialogDetailedView));
  FPropsBtn = MakeToolButton("PropsBtn", "Props", "Table Properties", 166);
  FPropsBtn->SetGlyph(Glyph(QStyle::SP_FileDialogInfoView));
  // New and Edit share one handler: EditButtonClick finds out for itself whether the field has a
  // rule to edit or needs a new one.
  FNewBtn->SetOnClick([this] { EditButtonClick(); });
  FEditBtn->SetOnClick([this] { EditButtonClick(); });
  // True marks the save as asked for, which spares the user the confirmation in RuleTabBeforePost.
  // The menu item passes false and is asked.
  FSaveBtn->SetOnClick([this] { SaveButtonClick(true); });
  FCancelBtn->SetOnClick([this] { CancelButtonClick(); });
  FDeleteBtn->SetOnClick([this] { DeleteClick(); });
  FReportBtn->SetOnClick([this] { ReportClick(); });
  FPropsBtn->SetOnClick([this] { TableProp1Click(); });
  FToolPanel->setFixedHeight(FToolPanel->PanelHeight());

  auto* body = new QWidget(central);
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(body, 1);

  // The fields.
  FFieldPanel = new QGroupBox("Fields", body);
  FFieldPanel->setObjectName("FieldPanel");
  auto* fieldLayout = new QVBoxLayout(FFieldPanel);
  FFldList = new TVeskListBox(FFieldPanel);
  FFldList->setObjectName("FldList");
  FFldList->setMinimumWidth(150);
  fieldLayout->addWidget(FFldList);
  // Code that moves the selection itself sets FSelecting and calls FldListClick when it is ready.
  // Without the test the click handling would run in the middle of rebuilding the list.
  connect(FFldList, &QListWidget::currentRowChanged, this, [this](int) {
    if (!FSelecting) RunGuarded([this] { FldListClick(); });
  });
  bodyLayout->addWidget(FFieldPanel, 1);

  // The rule of the selected field.
  FRulesPanel = new QWidget(body);
  FRulesPanel->setObjectName("RulesPanel");
  auto* grid = new QGridLayout(FRulesPanel);
  grid->setContentsMargins(4, 0, 0, 0);
  int row = 0;
  // Puts the caption in column 0 of the current grid row without moving on. The editor added after
  // it advances the row, so the two must be added in this order.
  auto caption = [&](const char* name, const char* text, bool ruled) {
    auto* label = new TKestroLabel(text, FRulesPanel);
    label->setObjectName(name);
    if (ruled) label->setProperty(TagName, TagProperty);
    grid->addWidget(label, row, 0);
    return label;
  };
  auto edit = [&](const char* name, const std::string& field, const char* hint) {
    auto* editor = new TKestroDBEdit(FRulesPanel);
    editor->setObjectName(name);
    editor->SetDataSource(FDataRule);
    editor->SetDataField(field);
    SetControlHint(editor, hint);
    // The event filter sees the first key typed into the editor and starts a rule when the field
    // has none.
    editor->installEventFilter(this);
    return editor;
  };
  // A fixed list is stored by position: with "Never", "Always", "Conditionally" the third choice
  // is stored as 2, which is the value ShowRequirements is asked about. Such a list must have
  // three entries to match the values. The lookup combo passes an empty list and is filled by
  // LoadLookupTableChoices.
  auto combo = [&](const char* name, const std::string& field, const char* hint, const QStringList& items) {
    auto* box = new TVeskDBIncCombo(FRulesPanel);
    box->setObjectName(name);
    box->SetDataSource(FDataRule);
    box->SetDataField(field);
    if (!items.isEmpty()) {
      box->SetItems(items);
      box->SetValues({"0", "1", "2"});
      box->SetUseValues(true);
    }
    SetControlHint(box, hint);
    box->installEventFilter(this);
    return box;
  };

  caption("ColumnLabel", "Database Column", false);
  FDatabaseColumn = new QLineEdit(FRulesPanel);
  FDatabaseColumn->setObjectName("DatabaseColumn");
  FDatabaseColumn->setReadOnly(true);
  SetControlHint(FDatabaseColumn, "Displays the database column name");
  grid->addWidget(FDatabaseColumn, row++, 1, 1, 2);

  FLabelCaption = caption("LabelLabel", "New Label", true);
  FLabelEdit = edit("Rules_Label", fldRuleLabel, "Changes the field label");
  // Shares the grid cell of the label editor. ShowLabelEditor shows one of the two and hides the
  // other.
  FFieldLabelDisplay = new QLineEdit(FRulesPanel);
  FFieldLabelDisplay->setObjectName("FieldLabelDisplay");
  FFieldLabelDisplay->setReadOnly(true);
  FFieldLabelDisplay->hide();
  grid->addWidget(FLabelEdit, row, 1, 1, 2);
  grid->addWidget(FFieldLabelDisplay, row++, 1, 1, 2);

  caption("DefaultLabel", "Default Value", true);
  FDefaultEdit = edit("Rules_Default", fldRuleDefault, "Sets a default value for the field");
  grid->addWidget(FDefaultEdit, row++, 1, 1, 2);

  caption("LookupLabel", "Lookup Table", true);
  FLookupCombo = combo("Rules_Lookup", fldRuleLookupTab, "Table used for field values", {});
  // Here the value stored is a table name while the list shows labels, so the combo works by
  // values although it starts without items.
  FLookupCombo->SetUseValues(true);
  FLookupCombo->SetCanBeBlank(true);
  FLookupCombo->SetOnChange([this](TCustomIncCombo*) { Rules_LookupChange(); });
  FTablePropBtn = new QToolButton(FRulesPanel);
  FTablePropBtn->setObjectName("TablePropBtn");
  FTablePropBtn->setText("...");
  FTablePropBtn->setFocusPolicy(Qt::NoFocus);
  FTablePropBtn->hide();
  connect(FTablePropBtn, &QToolButton::clicked, this, [this] { RunGuarded([this] { TablePropBtnClick(); }); });
  grid->addWidget(FLookupCombo, row, 1);
  grid->addWidget(FTablePropBtn, row++, 2);

  caption("HintLabel", "New Hint", true);
  FHintEdit = edit("Rules_Hint", fldRuleHint, "Changes the field hint");
  grid->addWidget(FHintEdit, row++, 1, 1, 2);

  caption("AccessLabel", "Access Level", true);
  FAccessEdit =
      combo("AccessEdit", fldRuleProtected, "Sets the access required to edit the field", {"User", "Admin", "System"});
  grid->addWidget(FAccessEdit, row++, 1, 1, 2);

  caption("CaseLabel", "Text Case", true);
  FCaseEdit = combo("CaseEdit", fldRuleCharCase, "Sets the field text case", {"Mixed Case", "Uppercase", "Lowercase"});
  grid->addWidget(FCaseEdit, row++, 1, 1, 2);

  caption("RequireLabel", "Required", true);
  FRequireEdit = combo("RequireEdit", fldRuleRequired, "Sets conditions when the field requires data",
                       {"Never", "Always", "Conditionally"});
  // Choosing a requirement redraws the conditions at once, before the rule is saved.
  FRequireEdit->SetOnChange([this](TCustomIncCombo*) { RunGuarded([this] { RequiredChanged(); }); });
  grid->addWidget(FRequireEdit, row++, 1, 1, 2);

  FHelpCaption = caption("HelpLabel", "Usage Notes", true);
  FShowNotesButton = new QToolButton(FRulesPanel);
  FShowNotesButton->setObjectName("ShowNotesButton");
  FShowNotesButton->setText("...");
  FShowNotesButton->setFocusPolicy(Qt::NoFocus);
  SetToolHint(FShowNotesButton, "Expand Notes|Shows the field notes information in a new window");
  connect(FShowNotesButton, &QToolButton::clicked, this, [this] { RunGuarded([this] { ShowNotesButtonClick(); }); });
  grid->addWidget(FShowNotesButton, row, 2, Qt::AlignRight);
  ++row;
  FHelpMemo = new TKestroDBMemo(FRulesPanel);
  FHelpMemo->setObjectName("Rules_Help");
  FHelpMemo->SetDataSource(FDataRule);
  FHelpMemo->SetDataField(fldRuleHelp);
  FHelpMemo->setMaximumHeight(80);
  FHelpMemo->installEventFilter(this);
  // Mouse events of a scrolling editor arrive at its viewport and key events at the editor itself,
  // so the filter is needed on both: one for the double click, one for typing.
  FHelpMemo->viewport()->installEventFilter(this);
  SetControlHint(FHelpMemo, "Sets additional help information for the field");
  grid->addWidget(FHelpMemo, row++, 0, 1, 3);

  // The conditions of a conditional requirement.
  FMandPanel = new QWidget(FRulesPanel);
  FMandPanel->setObjectName("MandPanel");
  auto* mandLayout = new QGridLayout(FMandPanel);
  mandLayout->setContentsMargins(0, 4, 0, 0);
  FMandHeader = new QLabel(FMandPanel);
  FMandHeader->setObjectName("MandHeader");
  mandLayout->addWidget(FMandHeader, 0, 0, 1, 2);
  FMandList = new TVeskListBox(FMandPanel);
  FMandList->setObjectName("MandList");
  FMandList->setMinimumHeight(60);
  // The filter turns the list's gain and loss of focus into MandListEnter and MandListExit, which
  // switch the Edit and Delete buttons.
  FMandList->installEventFilter(this);
  connect(FMandList, &QListWidget::itemDoubleClicked, this, [this] { RunGuarded([this] { MandEditButtonClick(); }); });
  mandLayout->addWidget(FMandList, 1, 0, 3, 1);
  auto mandButton = [&](const char* name, const char* text, const char* hint, int at) {
    auto* button = new QPushButton(text, FMandPanel);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);   // the list keeps the focus, so Edit and Delete stay enabled
    SetToolHint(button, hint);
    mandLayout->addWidget(button, at, 1);
    return button;
  };
  FMandNewButton = mandButton("MandNewButton", "New", "New|Adds a New Rule", 1);
  FMandEditButton = mandButton("MandEditButton", "Edit", "Edit|Changes the Selected Rule", 2);
  FMandDeleteButton = mandButton("MandDeleteButton", "Delete", "Delete|Deletes the Selected Rule", 3);
  connect(FMandNewButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { MandNewButtonClick(); }); });
  connect(FMandEditButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { MandEditButtonClick(); }); });
  connect(FMandDeleteButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { MandDeleteButtonClick(); }); });
  FMandEditButton->setEnabled(false);
  FMandDeleteButton->setEnabled(false);
  grid->addWidget(FMandPanel, row++, 0, 1, 3);
  // The empty row after the last one takes the spare height, so the editors stay together at the
  // top.
  grid->setRowStretch(row, 1);
  bodyLayout->addWidget(FRulesPanel, 2);

  auto* status = new TVeskStatus(this);
  status->setObjectName("StatusPanel");
  SetStatusBar(status);
  FirstControl = FLabelEdit;
}

// Fills the menu bar. The commands call the same handlers as the tool buttons, with Save as the
// exception that asks first.
void TRulesForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto menu = [bar](const char* name, const char* title, const char* hint) {
    return AddNamedMenu(bar, name, title, hint);
  };
  // Keeps the action in FItems under its name, where SetToolButtons, SetRulesEditable and the view
  // commands look it up.
  auto item = [this](QMenu* m, const char* name, const char* text, const char* hint, std::function<void()> handler) {
    return FItems[name] = AddNamedItem(m, name, text, hint, std::move(handler));
  };
  QMenu* file = menu("File1", "&File", "Edit, save, delete field rule or close Rules Setup");
  item(file, cmNew, "&New", "New|Creates a new record", [this] { EditButtonClick(); });
  item(file, cmEditRecord, "&Edit", "Edit|Edits this record", [this] { EditButtonClick(); });
  // Ctrl+S is the Save button's key (see eventFilter); the item clicked asks first.
  QAction* save = item(file, cmSave, "&Save", "Save|Saves changes to this record", [this] { SaveButtonClick(false); });
  save->setShortcuts(QKeySequence::Save);
  // The shortcut reaches the action as an event of its own. Catching it lets Ctrl+S save without a
  // question, while a click on the item still runs the handler above.
  save->installEventFilter(this);
  item(file, cmCancel, "C&ancel", "Cancel changes|Cancels changes to this record", [this] { CancelButtonClick(); });
  item(file, cmDelete, "&Delete Record", "Delete Record|Deletes this record", [this] { DeleteClick(); });
  file->addSeparator();
  item(file, "Close1", "&Close", "Close|Closes this window", [this] { close(); });
  QMenu* edit = menu(mnEdit, "&Edit", "Cut, copy, or paste selection");
  AddEditItems(edit);
  // The state of the editing commands is worked out each time the menu opens, from whether a rule
  // is in edit or may be.
  connect(edit, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(*this, RuleEditing() || FCanEdit); });
  QMenu* view = menu("View1", "&View", "Change display options");
  QAction* toolBar = item(view, cmToolBar, "&Toolbar", "Shows or hides the tool bar",
                          [this] { FToolPanel->setVisible(FItems[cmToolBar]->isChecked()); });
  toolBar->setCheckable(true);
  toolBar->setChecked(true);
  QAction* statusBar = item(view, cmStatusBar, "Status &Bar", "Shows or hides the status bar", [this] {
    if (StatusBar()) StatusBar()->setVisible(FItems[cmStatusBar]->isChecked());
  });
  statusBar->setCheckable(true);
  statusBar->setChecked(true);
  QAction* large = item(view, cmLargeButtons, "&Large Buttons", "Shows large tool buttons",
                        [this] { FToolPanel->setFixedHeight(FToolPanel->PanelHeight()); });
  large->setCheckable(true);
  FToolPanel->SetBigButtonMenuItem(large);
  view->addSeparator();
  item(view, "Refresh1", "&Refresh", "Refresh Rules|Refreshes the rules and updates open windows.",
       [this] { RefreshForm(); });
  QMenu* format = menu("Format1", "F&ormat", "Format data display settings");
  item(format, cmBoldFont, "&Bold Font", "Sets bold or regular characters", [this] {
    BoldFont1Click();
  })->setCheckable(true);
  QMenu* tools = menu("Tools1", "&Tools", "Open Report");
  item(tools, cmReport, "&Report...", "Open Report|Open a Report from the current view", [this] { ReportClick(); });
  item(tools, cmTableProp, "Table &Properties...", "Table Properties", [this] { TableProp1Click(); });
  menu("Window", "&Window", "Open the selected window");
  menu("Help1", "&Help", "Help");
}

// ---------------------------------------------------------------------------
// Opening

void TRulesForm::FailOpen() {
  // The flag makes closeEvent skip the save questions and FormActivate do nothing. The window
  // pointer is cleared before the closing, so the next request builds a new window and does not
  // use this one.
  FOpenFailed = true;
  if (TheRulesForm == this) TheRulesForm = nullptr;
  close();
  deleteLater();   // also when the window was never shown
}

void TRulesForm::OpenTables() {
  // Runs for each table the window is asked to show. A table that is open already is left as it
  // is, and SetRuleTableRange and FldListClick move the ranges.
  if (!FRuleTab->Active()) {
    OpenTable(*FRuleTab);
    for (int i = 0; i < FRuleTab->FieldCount(); ++i) FRuleTab->Fields(i).SetVisible(i == 1);
  }
  if (!FMandRuleTab->Active()) {
    OpenTable(*FMandRuleTab);
    for (const std::string* name : {&fldRuleTableName, &fldRuleFieldName, &fldRuleID, &fldRuleRelation})
      if (TField* field = FMandRuleTab->FindField(*name)) field->SetVisible(false);
  }
  if (StatusBar()) StatusBar()->ShowMessageText(Q(LoginInfo.UserName));
}

bool TRulesForm::OpenRulesFor(TDataSet& dataSet, const std::string& title, QWidget* button,
                              const std::string& fieldName) {
  // Switches the window to another table: settles the rule in edit, opens the rule tables, finds
  // the caller's lookup cache, limits the rules to the table, copies the caller's table for its
  // fields, and lists them. False means that the opening failed and the window is on its way out.
  SetButtonDown(button, true);
  // Lets the caller's button up again on whichever return is taken. The guarded pointer turns null
  // if the button is destroyed while a message box is open.
  struct TRelease {
    QPointer<QWidget> Button;
    ~TRelease() { SetButtonDown(Button, false); }
  } release{button};

  // When the rule cannot be posted the window stays on its old table with the rule still in edit.
  // That is no failure to open, hence true.
  if (RuleEditing()) {
    // Another table or field asked for: the rule being edited is settled first.
    if (!PostRule()) return true;
  }
  try {
    OpenTables();
  } catch (const EDBEngineError&) {
    FailOpen();   // OpenTable has shown the error
    return false;
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Open Rules", error.what(), mtError, 0, mbOK);
    FailOpen();
    return false;
  }

  // The table whose rules are shown.
  if (FCaller) FCaller->OnDestroy.Remove(FCallerDestroy);
  FCaller = &dataSet;
  // The caller's data set may be destroyed while this window is open. Clearing the pointer then
  // keeps RefreshForm and the destructor away from it.
  FCallerDestroy = dataSet.OnDestroy.Add([this](TDataSet&) { FCaller = nullptr; });
  FTableCache = nullptr;
  TVeskLookupCache* lookupCache = ClientHost().LookupCache();
  auto* table = dynamic_cast<TTable*>(&dataSet);
  std::string name = table ? table->TableName() : dataSet.Name;
  // A lookup table is recognised by its cache. One that exists is used; one is created just for a
  // known lookup table or the people table, so that other tables do not get a cache by being shown
  // here.
  if (lookupCache && dynamic_cast<TFilterTable*>(&dataSet)) {
    std::string cacheName = lookupCache->DataSetTableName(dataSet);
    FTableCache = lookupCache->FindCache(cacheName);
    if (!FTableCache && (AllLookupTables.IndexOf(cacheName) >= 0 || SameText(cacheName, tblPeople)))
      FTableCache = &lookupCache->GetCache(cacheName);
  }
  // The cache's name wins over the data set's. Either is upper-cased, because the rule rows are
  // searched and written under that spelling.
  if (FTableCache) {
    FTableName = UpperCase(FTableCache->Name());
    SetControlHint(FPropsBtn, Q(FTableCache->GetLabel() + " Table Properties"));
    FPropsBtn->show();
  } else {
    FTableName = UpperCase(name);
    FPropsBtn->hide();
  }
  // Marks the work-request table, whose lookup fields can be chosen and whose caption differs. A
  // data set served by a cache is not treated as the log.
  FIsLog = SameText(name, tblLog) && !FTableCache;
  if (QAction* props = FItems[cmTableProp]) props->setVisible(FTableCache != nullptr);
  FToolPanel->ArrangeButtons();
  // The rules layer reads a table's rules whatever the case of their names;
  // this window keeps them upper-case, so a rule another program wrote in
  // another spelling is put under the window's first (one row per field).
  if (TVeskPermission* permission = ClientHost().Permission(); permission && permission->HasRight(vrEditRules)) {
    // Merging writes to the rules table, so it is tried just for users who may edit rules. If it
    // fails, the window still opens and the failure goes to the trace.
    try {
      if (FRuleTab->Database() && MergeRuleSpellings(*FRuleTab->Database(), FTableName) > 0) FRuleTab->Refresh();
    } catch (const std::exception& error) {
      WriteTrace("Rules", std::string("The rules' spellings were not merged: ") + error.what());
    }
  }
  // Comes after the merge, so that the range takes in the rows that were put under the upper-case
  // name.
  SetRuleTableRange();

  // The copy of the caller's table, for its fields.
  try {
    // The copy starts closed and without the caller's sorts, filters and range: the window needs
    // the table's fields, not the caller's view of its rows.
    FInTab->Close();
    FInTab->AssignTable(dataSet);
    FInTab->Sorts().Clear();
    FInTab->FilterList().Clear();
    FInTab->SetRangeLines(nullptr);
    FInTab->SetRangeActive(false);
    FInTab->SetSortOrFilter(false);
  } catch (const std::exception& error) {
    // The copy reads the table's definition: a missing table fails here.
    ShowMsgBox("Cannot Open Database", std::string("Cannot open Table.\r\r") + error.what(), mtError, 0, mbOK);
    FailOpen();
    return false;
  }
  try {
    OpenTable(*FInTab);
    // Must come before RefreshRuleFields, which builds the list from the fields of this copy.
    if (FIsLog) TMyAppUtils::HideInternalLogFields(*FInTab);
  } catch (const EDBEngineError&) {
    FailOpen();   // OpenTable has shown the error
    return false;
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Open Rules", error.what(), mtError, 0, mbOK);
    FailOpen();
    return false;
  }

  FTitle = title;
  setWindowTitle("Rules");
  FFieldPanel->setTitle(Q(title + " Fields"));
  SetControlHint(FFieldPanel, Q(title + " Fields"));

  RefreshRuleFields();
  {
    // The selection is set quietly here. FldListClick follows once the editing right is known,
    // because EnableRuleControls reads FCanEdit.
    TFlagGuard guard(FSelecting);
    // An unknown or empty field name selects the first field. An empty list stays without a
    // selection.
    if (!SelectField(fieldName) && FFldList->count() > 0) FFldList->setCurrentRow(0);
  }
  TVeskPermission* permission = ClientHost().Permission();
  // Without a permission object the rules are shown read-only.
  SetRulesEditable(permission && permission->HasRight(vrEditRules));
  FldListClick();
  ShowFormOnScreen(this);
  return true;
}

TRulesForm* ShowRulesWindow(TDataSet& dataSet, const std::string& title, const std::string& fieldName,
                            QWidget* button) {
  // Reuses the open window or makes one, then has it show the table. Null means that nothing could
  // be opened and the reason has been shown; a window that failed is deleted later and must not be
  // used.
  THourglass busy;
  TRulesForm* form = TheRulesForm;
  if (!form) {
    try {
      form = new TRulesForm();
    } catch (const std::exception& error) {
      ShowMsgBox("Cannot Open Rules", error.what(), mtError, 0, mbOK);
      return nullptr;
    }
  }
  return form->OpenRulesFor(dataSet, title, button, fieldName) ? form : nullptr;
}

void TRulesForm::SetRuleTableRange() {
  if (!FRuleTab->Active()) return;
  // The empty index name chooses the table's primary order. Both ends of the range hold the same
  // single key value: for table ORDERS it runs from ORDERS to ORDERS and takes in the rows of that
  // table, whatever their field name.
  FRuleTab->SetIndexName("");
  FRuleTab->SetRange({TValue(FTableName)}, {TValue(FTableName)});
  FRuleTab->First();
}

// Without the right to edit, the record commands vanish from the menu, while SetToolButtons leaves
// the buttons visible but disabled. The data source must also stop starting edits by itself.
void TRulesForm::SetRulesEditable(bool editable) {
  FCanEdit = editable;
  FDataRule->SetAutoEdit(editable);
  for (const char* name : {cmNew, cmEditRecord, cmSave, cmCancel, cmDelete})
    if (QAction* action = FItems[name]) action->setVisible(editable);
  if (auto* edit = findChild<QMenu*>(mnEdit)) edit->menuAction()->setEnabled(true);
  SetToolButtons();
}

// ---------------------------------------------------------------------------
// The field list

std::map<std::string, TRulesForm::TRuleRow> TRulesForm::ReadRuleRows() {
  // Reads the table's rule rows into a map keyed by upper-case field name and fills FRuleLabels on
  // the way with the labels that rules set themselves. Hidden fields are included, so
  // ConditionText can still name them. While a rule is in edit the result is empty, because
  // walking the table would leave that row.
  std::map<std::string, TRuleRow> rows;
  FRuleLabels.clear();
  if (!FRuleTab->Active() || RuleEditing()) return rows;
  // The key of the current row, to come back to after the walk. An empty table has no row to read
  // it from.
  const TValues key = FRuleTab->IsEmpty() ? TValues{}
                                          : TValues{FRuleTab->FieldByName(fldRuleTableName).Value(),
                                                    FRuleTab->FieldByName(fldRuleFieldName).Value()};
  // Without this the bound editors would follow the walk from row to row. The call must be matched
  // on each way out, hence the catch below that enables them again before passing the exception
  // on.
  FRuleTab->DisableControls();
  try {
    TFlagGuard guard(FSelecting);
    for (FRuleTab->First(); !FRuleTab->Eof(); FRuleTab->Next()) {
      std::string field = UpperCase(FRuleTab->FieldByName(fldRuleFieldName).AsString());
      TRuleRow row;
      row.Label = FRuleTab->FieldByName(fldRuleCurrentLabel).AsString();
      row.Flags = int(FRuleTab->FieldByName(fldRuleFlags).AsInteger());
      rows[field] = row;
      std::string own = Trimmed(FRuleTab->FieldByName(fldRuleLabel).AsString());
      if (!own.empty()) FRuleLabels[field] = own;
    }
    if (!key.empty()) FRuleTab->FindKey(key);
  } catch (...) {
    FRuleTab->EnableControls();
    throw;
  }
  FRuleTab->EnableControls();
  return rows;
}

// The column that holds a lookup table's values: column 1 in a shared table, column 0 in one of
// its own. Its label comes from the table's properties, not from a rule.
bool TRulesForm::IsLookupValueField(int fieldIndex) const {
  return !FIsLog && FTableCache && fieldIndex == (FTableCache->Shared() ? 1 : 0);
}

// Rebuilds the list from the fields of the table copy. Fields tagged as not offered and fields
// whose rule hides them are left out. It runs under FSelecting, since clearing and filling the
// list changes the current row.
void TRulesForm::ListRuleFields() {
  std::map<std::string, TRuleRow> rows = ReadRuleRows();
  TFlagGuard guard(FSelecting);
  FFldList->clear();
  if (!FInTab->Active()) return;
  // In a shared lookup table column 0 is skipped, which makes the value column the first one
  // listed.
  const int first = FTableCache && FTableCache->Shared() ? 1 : 0;
  for (int i = first; i < FInTab->FieldCount(); ++i) {
    TField& field = FInTab->Fields(i);
    if (field.Tag() & tgNotOffered) continue;
    auto row = rows.find(UpperCase(field.FieldName()));
    bool hasRow = row != rows.end();
    // A hidden field is dropped here but keeps its label in FRuleLabels.
    if (hasRow && (row->second.Flags & rfHidden)) continue;
    std::string text;
    if (IsLookupValueField(i))
      text = FTableCache->GetFieldLabel();
    else if (hasRow)
      text = row->second.Label;
    // A label of blanks counts as none, and one is made from the field name instead. The duplicate
    // check in RuleTabBeforePost works out a missing label in the same way.
    if (Trimmed(text).empty()) text = FieldNameToLabel(field.FieldName());
    auto* item = new QListWidgetItem(Q(text), FFldList);
    // The item carries the field name, as the shown text can be changed by a rule, and the field's
    // index in the table copy, which ShowLabelEditor needs.
    item->setData(Qt::UserRole, Q(field.FieldName()));
    item->setData(Qt::UserRole + 1, i);
    // Every item as high as the combos, also when the list is made again
    // after a save: the list keeps the look it opened with.
    if (FLabelEdit->height() > 0) item->setSizeHint(QSize(0, FLookupCombo->sizeHint().height()));
  }
}

// Notes which listed fields have a rule that does not hide them. It goes by the items in the list,
// so ListRuleFields has to run first.
void TRulesForm::ListFieldsWithRules() {
  std::map<std::string, TRuleRow> rows = ReadRuleRows();
  FFieldsWithRules.clear();
  for (int i = 0; i < FFldList->count(); ++i) {
    std::string name = UpperCase(ItemFieldName(i));
    auto row = rows.find(name);
    if (row != rows.end() && !(row->second.Flags & rfHidden)) FFieldsWithRules.insert(name);
  }
}

// Does nothing while a rule is in edit: reading the rows would return an empty map, and the list
// would lose the labels that come from rules.
void TRulesForm::RefreshRuleFields() {
  if (RuleEditing()) return;
  ListRuleFields();
  ListFieldsWithRules();
}

bool TRulesForm::HasRule(int index) const { return FFieldsWithRules.count(UpperCase(ItemFieldName(index))) > 0; }

// An index of -1, the row number when nothing is selected, finds no item and gives an empty name.
// Callers test for that.
std::string TRulesForm::ItemFieldName(int index) const {
  QListWidgetItem* item = FFldList->item(index);
  return item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
}

std::string TRulesForm::SelectedFieldName() const { return ItemFieldName(FFldList->currentRow()); }

std::string TRulesForm::SelectedLabel() const {
  QListWidgetItem* item = FFldList->currentItem();
  return item ? item->text().toStdString() : std::string();
}

// Turns a label from the condition dialog back into a field name, ignoring case and outer blanks.
// The first match wins, which is why a rule may not take a label that another field shows. No
// match gives an empty string.
std::string TRulesForm::FieldNameOfLabel(const std::string& label) const {
  for (int i = 0; i < FFldList->count(); ++i)
    if (SameTrimmedText(FFldList->item(i)->text().toStdString(), label)) return ItemFieldName(i);
  return {};
}

// Leaves the selection alone when the field is not listed, so the caller can choose another row.
// Callers hold FSelecting and deal with the new selection themselves.
bool TRulesForm::SelectField(const std::string& fieldName) {
  for (int i = 0; i < FFldList->count(); ++i)
    if (SameText(ItemFieldName(i), fieldName)) {
      FFldList->setCurrentRow(i);
      return true;
    }
  return false;
}

// The field the current rule row is for (the row being edited, else the selection).
std::string TRulesForm::RuleFieldName() const {
  if (RuleEditing()) return FRuleTab->FieldByName(fldRuleFieldName).AsString();
  return SelectedFieldName();
}

bool TRulesForm::RuleEditing() const {
  return FRuleTab && (FRuleTab->State() == dsEdit || FRuleTab->State() == dsInsert);
}

// Guards against acting on a row that belongs to another field than the selected one, as
// DeleteClick would otherwise delete whatever row the table stands on.
bool TRulesForm::RowIsCurrent() const {
  return FRowExists && FRuleTab->Active() && !FRuleTab->IsEmpty() &&
         SameText(FRuleTab->FieldByName(fldRuleFieldName).AsString(), SelectedFieldName());
}

// Looks up the exact pair of table and field. Rule rows are kept in upper case, so the field name
// is converted first.
bool TRulesForm::PositionOnField(const std::string& fieldName) {
  if (!FRuleTab->Active() || fieldName.empty()) return false;
  return FRuleTab->FindKey({TValue(FTableName), TValue(UpperCase(fieldName))});
}

// The label of a lookup table's value column is part of the table's properties. It is shown in the
// plain display, so that it cannot be changed as a rule here.
void TRulesForm::ShowLabelEditor() {
  QListWidgetItem* item = FFldList->currentItem();
  bool valueField = item && IsLookupValueField(item->data(Qt::UserRole + 1).toInt());
  if (valueField) {
    FFieldLabelDisplay->setText(Q(FTableCache->GetFieldLabel()));
    FLabelEdit->hide();
    FFieldLabelDisplay->show();
    FLabelCaption->setText("Field Label");
  } else {
    FFieldLabelDisplay->hide();
    FLabelEdit->show();
    FLabelCaption->setText("New Label");
  }
}

// Brings the window in line with the selected field. A rule in edit is posted first; then the rule
// row is looked up, the conditions are limited to the field and the controls set. RefreshForm and
// the cancel paths call it too, to show the state after a change.
void TRulesForm::FldListClick() {
  if (RuleEditing()) {
    // The list has already moved to the new field, so the old one is taken from the row in edit.
    // If the post is refused, the selection goes back to it.
    std::string editing = RuleFieldName();
    if (!PostRule()) {
      TFlagGuard guard(FSelecting);
      SelectField(editing);
      return;
    }
    // A stored rule may have changed a label, so the list has to be made again. RefreshForm calls
    // this method a second time, now with no rule in edit, and the rest runs then.
    if (FRulePosted) {
      RefreshForm();   // rebuilds the list on the new selection and comes back here
      return;
    }
  }
  if (FFldList->currentRow() < 0 && FFldList->count() > 0) {
    TFlagGuard guard(FSelecting);
    FFldList->setCurrentRow(0);
  }
  ShowLabelEditor();
  std::string notes = SelectedLabel() + " Notes";
  FHelpCaption->setText(Q(notes));
  if (TField* help = FRuleTab->FindField(fldRuleHelp)) help->SetDisplayLabel(notes);
  {
    TFlagGuard guard(FSelecting);
    // Moving the row makes the bound combos report changes. FSelecting keeps RequiredChanged quiet
    // until EnableRuleControls shows the conditions.
    bool found = PositionOnField(SelectedFieldName());
    if (FMandRuleTab->Active()) {
      std::string field = UpperCase(SelectedFieldName());
      // Set before EnableRuleControls, which walks this table to list the conditions. Both ends
      // hold the same table and field.
      FMandRuleTab->SetRange({TValue(FTableName), TValue(field)}, {TValue(FTableName), TValue(field)});
    }
    EnableRuleControls(found);
    // Without a rule the data source is disabled and reports no record change, so the caption is
    // updated by hand.
    if (!found) UpdateRulesCaption();
  }
  SetToolButtons();
  if (isVisible()) FFldList->setFocus();
}

// ---------------------------------------------------------------------------
// The editors

bool TRulesForm::LookupComboAllowed(const std::string& fieldName) const {
  // A lookup table may be chosen just for a field of the work-request table that is a stored text
  // of 16 to 20 characters, is among the layout's choices and has no fixed lookup. A text field of
  // 15 or 21 characters is refused, one of 16 or 20 passes.
  if (!FIsLog) return false;
  TField* field = FInTab->FindField(fieldName);
  if (!field || field->DataType() != ftString || field->Size() < 16 || field->Size() > 20 || field->Calculated())
    return false;
  std::string lower = LowerCase(fieldName);
  if (!LayoutChoices.Contains(lower)) return false;
  TStringList fixed;
  fixed.SetDelimited(FixedLookupFields, ';');
  for (const std::string& name : fixed)
    if (SameText(Trimmed(name), lower)) return false;
  return true;
}

// Sets the state of the buttons, editors and captions from whether the field has a rule and the
// user may edit. A row being inserted counts as existing, so its editors are open.
void TRulesForm::EnableRuleControls(bool rowExists) {
  // Stored first, because ShowRequirements and Rules_LookupChange, called below, read it.
  FRowExists = rowExists;
  FDataRule->SetEnabled(rowExists);
  const bool editable = rowExists && FCanEdit;
  const bool inserting = FRuleTab->State() == dsInsert;
  bool cannotDelete = false;
  if (rowExists && FRuleTab->Active() && !FRuleTab->IsEmpty())
    cannotDelete = (FRuleTab->FieldByName(fldRuleFlags).AsInteger() & rfCannotDelete) != 0;
  FShowNotesButton->setEnabled(editable);
  // A new rule is given up with Cancel, not deleted, and a rule flagged as not deletable keeps the
  // command disabled.
  const bool canDelete = editable && !cannotDelete && !inserting;
  FDeleteBtn->setEnabled(canDelete);
  if (QAction* del = FItems[cmDelete]) del->setEnabled(canDelete);
  const bool canNew = FCanEdit && (!rowExists || inserting);
  FNewBtn->setEnabled(canNew);
  if (QAction* item = FItems[cmNew]) item->setEnabled(canNew);
  FDatabaseColumn->setText(Q(SelectedFieldName()));
  // Must follow the enabling of the data source above: a disabled one leaves the combo empty, and
  // the conditions would not be shown.
  ShowRequirements(FRequireEdit->Value() == "2");

  for (QWidget* control : std::initializer_list<QWidget*>{FLabelEdit, FDefaultEdit, FHintEdit, FHelpMemo, FAccessEdit,
                                                          FCaseEdit, FRequireEdit}) {
    SetControlReadOnly(control, !editable);
    SetControlColor(control, editable ? WindowColor() : ButtonFaceColor());
  }
  // The captions are found by their mark, so a new caption made with the mark follows the editors
  // without being named here.
  for (QLabel* label : FRulesPanel->findChildren<QLabel*>())
    if (label->property(TagName).toInt() == TagProperty) label->setEnabled(editable);

  const bool lookupEditable = editable && LookupComboAllowed(SelectedFieldName());
  SetControlReadOnly(FLookupCombo, !lookupEditable);
  SetControlColor(FLookupCombo, lookupEditable ? WindowColor() : ButtonFaceColor());
  // Comes last, since the properties button depends on the state the lookup combo has just been
  // given.
  Rules_LookupChange();
}

// Rebuilds the header and the list of conditions. It is called for each newly selected field,
// whenever the requirement is changed, and after a condition was stored or deleted during an edit.
void TRulesForm::ShowRequirements(bool conditional) {
  const bool editable = FRowExists && FCanEdit;
  FMandList->setEnabled(conditional);
  SetControlColor(FMandList, conditional && editable ? WindowColor() : ButtonFaceColor());
  FMandList->clear();
  FMandNewButton->setEnabled(conditional && editable);
  const std::string label = SelectedLabel();
  if (conditional && FMandRuleTab->Active()) {
    FMandHeader->setText(Q(" " + label + " is Required when:"));
    // During an edit the conditions belong to the row in edit, which may not be the field the list
    // has just moved to.
    const std::string field = RuleEditing() ? RuleFieldName() : SelectedFieldName();
    int number = 0;
    FMandRuleTab->DisableControls();
    try {
      for (FMandRuleTab->First(); !FMandRuleTab->Eof(); FMandRuleTab->Next()) {
        // Only the rule's own rows, whatever the range holds.
        if (!SameText(FMandRuleTab->FieldByName(fldRuleTableName).AsString(), FTableName) ||
            !SameText(FMandRuleTab->FieldByName(fldRuleFieldName).AsString(), field))
          continue;
        // Numbers the rows that are shown, skipped ones not counted. Two conditions might read "1.
        // City is equal to Paris" and "2. Phone is not blank".
        std::string text = std::to_string(++number) + ". " +
                           ConditionText(FMandRuleTab->FieldByName(fldRuleMasterFld).AsString(),
                                         FMandRuleTab->FieldByName(fldRuleValue).AsString());
        auto* item = new QListWidgetItem(Q(text), FMandList);
        // The condition's ID goes with the item. FindSelectedCondition finds the row by it, as the
        // shown text need not be unique.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(FMandRuleTab->FieldByName(fldRuleID).AsInteger()));
      }
    } catch (...) {
      FMandRuleTab->EnableControls();
      throw;
    }
    FMandRuleTab->EnableControls();
  } else if (conditional) {
    FMandHeader->setText(Q(" " + label + " is Required when:"));
  } else {
    FMandHeader->setText(
        Q(" " + label + (FRowExists && FRequireEdit->Value() == "1" ? " is always required" : " is not required")));
  }
  // Clearing the list dropped its selection, so there is nothing to edit or delete. If the list
  // still has the focus, MandListEnter below selects a row and enables the buttons again.
  FMandEditButton->setEnabled(false);
  FMandDeleteButton->setEnabled(false);
  if (conditional && FMandList->hasFocus()) MandListEnter();
}

std::string TRulesForm::ConditionText(const std::string& masterField, const std::string& value) const {
  // The label the list shows, else the rule's own (a hidden field), else one
  // made from the name of a field of the table, else the name itself.
  std::string label;
  for (int i = 0; i < FFldList->count() && label.empty(); ++i)
    if (SameText(ItemFieldName(i), masterField)) label = FFldList->item(i)->text().toStdString();
  // The rule labels are keyed by upper-case field name. They matter for hidden fields, which the
  // loop over the list cannot find.
  auto own = FRuleLabels.find(UpperCase(masterField));
  if (!label.empty()) {
  } else if (own != FRuleLabels.end()) {
    label = own->second;
  } else if (TField* field = FInTab->FindField(masterField)) {
    // A display label equal to the field name means that none was set, and a readable one is made
    // from the name.
    label = field->DisplayLabel() == field->FieldName() ? FieldNameToLabel(field->FieldName()) : field->DisplayLabel();
  } else {
    label = masterField;
  }
  // An empty value is how the "is not blank" condition is stored.
  return label + (value.empty() ? " is not blank" : " is equal to " + value);
}

void TRulesForm::RequiredChanged() {
  // While the selection is changing, FldListClick shows the conditions itself, after their range
  // has been moved to the new field.
  if (!FSelecting) ShowRequirements(FRequireEdit->Value() == "2");
}

// Sets buttons and menu items together from the state of the rule row. New is for a field without
// a rule, Edit and Delete for a rule at rest, Save and Cancel for a rule in edit. It runs on each
// change of the data source's state and after the window's own steps.
void TRulesForm::SetToolButtons() {
  const bool editing = RuleEditing();
  const bool inserting = FRuleTab->State() == dsInsert;
  auto enable = [this](TSpeedBtn* button, const char* item, bool on) {
    button->setEnabled(on);
    if (QAction* action = FItems[item]) action->setEnabled(on);
  };
  bool cannotDelete = false;
  // A row being inserted is left out, since its flags have not been stored yet.
  if (FRowExists && FRuleTab->Active() && !FRuleTab->IsEmpty() && !inserting)
    cannotDelete = (FRuleTab->FieldByName(fldRuleFlags).AsInteger() & rfCannotDelete) != 0;
  // New stays enabled during an insert, although EditButtonClick does nothing while a rule is in
  // edit.
  enable(FNewBtn, cmNew, FCanEdit && (inserting || (!editing && !FRowExists)));
  enable(FEditBtn, cmEditRecord, FCanEdit && !editing && FRowExists);
  enable(FSaveBtn, cmSave, editing);
  enable(FCancelBtn, cmCancel, editing);
  enable(FDeleteBtn, cmDelete, FCanEdit && FRowExists && !editing && !cannotDelete);
}

void TRulesForm::UpdateRulesCaption() {
  std::string prefix;
  if (FIsLog)
    prefix = "Work Request ";
  else if (FTableCache)
    prefix = FTableCache->GetLabel() + " ";
  const std::string label = SelectedLabel();
  setWindowTitle(Q(label.empty() ? "Rules" : label + " - " + prefix + "Rules"));
}

// ---------------------------------------------------------------------------
// Rule rows

void TRulesForm::AddTableAndField(TDataSet& dataSet) {
  // Both names are upper-cased here, the form in which PositionOnField and the ranges look for
  // them.
  dataSet.FieldByName(fldRuleTableName).SetAsString(FTableName);
  dataSet.FieldByName(fldRuleFieldName).SetAsString(UpperCase(SelectedFieldName()));
}

void TRulesForm::ZeroFields(TDataSet& dataSet) {
  // Just nulls are replaced, so values already stored are kept. With 0 the combos show their first
  // choice, such as "Never" for the requirement.
  for (const std::string* name : {&fldRuleProtected, &fldRuleCharCase, &fldRuleRequired, &fldRuleCalendar})
    if (TField* field = dataSet.FindField(*name); field && field->IsNull()) field->SetAsInteger(0);
}

// Starts work on the selected field's rule: an existing row is edited, a missing one inserted. The
// buttons, the menu items and the first key typed into an editor all come here.
void TRulesForm::EditButtonClick() {
  if (!FCanEdit || RuleEditing() || SelectedFieldName().empty()) return;
  if (PositionOnField(SelectedFieldName())) {
    FRowExists = true;
    // The data source is disabled for a field without a rule, so it is switched on before the edit
    // begins.
    FDataRule->SetEnabled(true);
    BeginEdit(*this);
    EnableRuleControls(true);
  } else if (BeginInsert(*this)) {
    // An inserted row counts as a rule, which enables the data source and opens the editors for
    // typing.
    EnableRuleControls(true);
  }
  SetToolButtons();
  UpdateActiveFieldLook(*this);
}

// Runs before a rule row is stored. An EAbort thrown here stops the post and leaves the row in
// edit. The values are checked before the question is put, so the user is not asked to confirm a
// rule that would then be refused.
void TRulesForm::RuleTabBeforePost(TDataSet& dataSet) {
  // 1. The texts of one line hold no control character: a label or a hint
  // is shown in captions, list headers and the web's pages.
  for (const auto& [name, control, caption] :
       {std::tuple{&fldRuleLabel, static_cast<QWidget*>(FLabelEdit), FLabelCaption->text().toStdString()},
        std::tuple{&fldRuleHint, static_cast<QWidget*>(FHintEdit), std::string("New Hint")}})
    if (HasControlCharacter(dataSet.FieldByName(*name).AsString())) RefuseRuleValue(control, ControlCharacterText(caption));
  // 2. The label must be free among the listed fields.
  std::string fieldName = dataSet.FieldByName(fldRuleFieldName).AsString();
  std::string label = Trimmed(dataSet.FieldByName(fldRuleLabel).AsString());
  // Without a label of its own the field is shown under one made from its name, and that one must
  // be free too.
  if (label.empty()) {
    std::string mapped = fieldName;
    // The rule holds the name in upper case. The table's own spelling is taken so that the label
    // comes out as ListRuleFields makes it.
    if (TField* field = FInTab->FindField(fieldName)) mapped = field->FieldName();
    label = Trimmed(FieldNameToLabel(mapped));
  }
  if (!label.empty()) {
    for (int i = 0; i < FFldList->count(); ++i) {
      std::string other = ItemFieldName(i);
      // The rule's own field may of course keep its label.
      if (SameText(other, fieldName)) continue;
      if (!SameTrimmedText(FFldList->item(i)->text().toStdString(), label)) continue;
      ShowMsgBox("Duplicate Field Name",
                 "'" + label + "' has already been used for the \r'" + other +
                     "' Field.\r\rYou must use a different Field Label.\r",
                 mtError, 0, mbOK);
      if (FLabelEdit->isEnabled() && FLabelEdit->isVisible()) FLabelEdit->setFocus();
      throw EAbort();
    }
  }
  // 3. The default is a value the field takes, judged as the work-request
  // window judges what is typed into the field.
  if (const std::string refusal = DefaultRefusal(dataSet); !refusal.empty()) RefuseRuleValue(FDefaultEdit, refusal);
  // 4. The question, unless Save was pressed or the window is closing.
  if (!FExplicitSave && !FClosing &&
      ShowMsgBox("Confirm Save Changes", "Save changes to this record?", mtConfirmation, 0, mbYes | mbNo) != mrYes) {
    // The answer "No" cannot cancel the row from inside its own post. The flag tells PostRule or
    // SaveButtonClick to cancel once the post has been abandoned.
    FCancelAfterRefusal = true;
    throw EAbort();
  }
  // 5.
  FExplicitSave = false;
  TField& flags = dataSet.FieldByName(fldRuleFlags);
  if (flags.IsNull()) flags.SetAsInteger(0);
}

// A refusal of what the rule holds: told, the focus in the control that
// shows the text, the rule left in edit with everything typed.
void TRulesForm::RefuseRuleValue(QWidget* control, const std::string& text) {
  ShowMsgBox("Invalid Value", text, mtError, 0, mbOK);
  FRefusedAt = control;   // the edit mode's end puts the focus back there
  if (control && control->isEnabled() && control->isVisible()) control->setFocus();
  throw EAbort();
}

// The Default Value judged for the field as a typed value is (a lookup
// list's value must be an active one), with the rule as it is being edited
// (its lookup table, its calendar); the words name the field by the label
// the window lists it under. A value of the list is stored as the list
// spells it; one of blanks alone is no default.
std::string TRulesForm::DefaultRefusal(TDataSet& dataSet) {
  TField& stored = dataSet.FieldByName(fldRuleDefault);
  std::string text = stored.AsString();
  if (text.empty()) return {};
  if (TrimBlanks(text).empty() && !HasControlCharacter(text)) {
    // Stored as null rather than as blanks. Text with control characters does not come this way
    // and is judged below.
    stored.Clear();
    return {};
  }
  const std::string fieldName = dataSet.FieldByName(fldRuleFieldName).AsString();
  TField* field = FInTab->FindField(fieldName);
  // A field that the table does not have cannot be judged, and its default is let through as it
  // stands.
  if (!field) return {};
  // The rule set is made up here from the row in edit, because the stored rule may still name
  // another lookup table.
  TTableRules rules;
  rules.SetTableName(FTableName);
  TFieldRule& rule = rules.Ensure(field->FieldName());
  rule.LookupTab = TrimBlanks(dataSet.FieldByName(fldRuleLookupTab).AsString());
  rule.Calendar = dataSet.FieldByName(fldRuleCalendar).AsInteger() > 0;
  std::string label = Trimmed(dataSet.FieldByName(fldRuleLabel).AsString());
  // With no label in the rule, the one in the list is used.
  for (int i = 0; label.empty() && i < FFldList->count(); ++i)
    if (SameText(ItemFieldName(i), fieldName)) label = FFldList->item(i)->text().toStdString();
  const std::string shown = field->DisplayLabel();
  // The refusal names the field by its display label, so the label is changed for the length of
  // the call. The guard below puts the old one back, also when the judging throws.
  if (!label.empty()) field->SetDisplayLabel(label);
  const auto restore = qScopeGuard([field, shown] { field->SetDisplayLabel(shown); });
  std::string refusal = TypedLookupValueRefusal(*field, &rules, text);
  // The judging may have respelled the text. Writing it back only when it differs avoids a
  // needless change of the field.
  if (refusal.empty() && text != stored.AsString()) stored.SetAsString(text);
  return refusal;
}

// Posts the rule being edited. A "No" to the save question cancels the rule
// and its new conditions. False when the rule is still being edited.
bool TRulesForm::PostRule() {
  if (!RuleEditing()) return true;
  FCancelAfterRefusal = false;
  FRefusedAt = nullptr;
  // Read before the post: after a cancelled insert the row, and with it the name, is gone.
  const std::string field = RuleFieldName();
  try {
    FRuleTab->Post();
  } catch (const EAbort&) {
    // refused: the state decides below
  }
  if (FCancelAfterRefusal) {
    FCancelAfterRefusal = false;
    FRuleTab->Cancel();
    // Follows the cancel, since the conditions are removed just when no stored rule is left for
    // the field. Those of an existing rule therefore stay.
    DeleteOrphanConditions(field);
    EndEdit(*this);
    return true;
  }
  // Still in edit means that a check refused the rule; the caller must then stay on this field.
  if (RuleEditing()) return false;
  EndEdit(*this);
  return true;
}

// Saves through EndEdit and then looks at the flags to see what happened: refused, given up with
// "No", or stored. The result is true when the record is saved or nothing was in edit, and false
// after a "No".
bool TRulesForm::SaveButtonClick(bool fromButton) {
  if (!RuleEditing()) return true;
  FExplicitSave = fromButton;
  FRulePosted = false;
  FRefusedAt = nullptr;
  const std::string field = RuleFieldName();
  bool saved = false;
  try {
    FCancelAfterRefusal = false;
    saved = EndEdit(*this);
  } catch (...) {
    // The flag must not outlive a failed save, or a later post would go through without its
    // question.
    FExplicitSave = false;
    SetToolButtons();
    throw;
  }
  // Reset here as well, because a post that was refused does not reach the line in
  // RuleTabBeforePost that clears it.
  FExplicitSave = false;
  // Ending the edit may have moved the focus, so it is put back on the control whose text was
  // refused. The exchange also clears the pointer, so it does not act on a later save.
  if (QPointer<QWidget> refused = std::exchange(FRefusedAt, nullptr); refused && !saved && refused->isVisible())
    refused->setFocus();
  if (FCancelAfterRefusal) {
    FCancelAfterRefusal = false;
    FRuleTab->Cancel();
    DeleteOrphanConditions(field);
    EndEdit(*this);
    FldListClick();
    saved = false;
  } else if (saved && FRulePosted) {
    // Cleared before the refresh, so that the same post is not announced twice.
    FRulePosted = false;
    RefreshForm();
  }
  SetToolButtons();
  return saved;
}

void TRulesForm::CancelButtonClick() {
  // State and field name are read first, as neither can be had from the row once it is cancelled.
  const bool inserting = FRuleTab->State() == dsInsert;
  const std::string field = RuleFieldName();
  if (!CancelRecordEdit(*this)) return;
  // Conditions can be added while a new rule is still unsaved, and they are stored at once.
  // Cancelling an edit leaves its rule stored, so its conditions keep their owner.
  if (inserting) DeleteOrphanConditions(field);
  // A condition stored during the edit has not been announced yet. RefreshForm does that and ends
  // in FldListClick, so one of the two is enough.
  if (FRefreshPending)
    RefreshForm();   // conditions changed meanwhile
  else
    FldListClick();
}

// Stops the deletion at the table itself, whichever command started it. DeleteClick makes the flag
// test earlier as well, before the user is asked to confirm.
void TRulesForm::RuleTabBeforeDelete(TDataSet& dataSet) {
  if (!FRowExists) throw EAbort();
  if (dataSet.FieldByName(fldRuleFlags).AsInteger() & rfCannotDelete) {
    ShowMsgBox("Cannot Delete", "Cannot delete this rule.", mtError, 0, mbOK);
    throw EAbort();
  }
}

void TRulesForm::DeleteClick() {
  if (!FCanEdit || RuleEditing() || !RowIsCurrent()) return;
  if (FRuleTab->FieldByName(fldRuleFlags).AsInteger() & rfCannotDelete) {
    ShowMsgBox("Cannot Delete", "Cannot delete this rule.", mtError, 0, mbOK);
    return;
  }
  // Taken before the deletion, because the table then stands on another row while the conditions
  // of this field still have to go.
  const std::string field = SelectedFieldName();
  bool deleted = false;
  try {
    deleted = ConfirmDeleteRecord(*this);
  } catch (const EAbort&) {
    deleted = false;
  }
  if (!deleted) return;
  DeleteOrphanConditions(field);
  RefreshForm();
}

// The conditions of a rule that is not stored (deleted, or a new rule given
// up) would come back under the next rule made for the field: they go.
void TRulesForm::DeleteOrphanConditions(const std::string& fieldName) {
  if (fieldName.empty()) return;
  TDatabase* database = FMandRuleTab->Database();
  if (!database) return;
  const std::string field = UpperCase(fieldName);
  // Asks the database, not the open table, whether the field still has a rule. One stored row is
  // enough to keep the conditions; with a count of 0 they are deleted.
  TValue rules =
      database->QueryValue("SELECT COUNT(*) FROM " + QuoteIdent(tblRules) + " WHERE " + QuoteIdent(fldRuleTableName) +
                               " = ? AND " + QuoteIdent(fldRuleFieldName) + " = ?",
                           {TValue(FTableName), TValue(field)});
  if (rules.AsInteger() != 0) return;
  database->ExecSQL("DELETE FROM " + QuoteIdent(tblRulesReq) + " WHERE " + QuoteIdent(fldRuleTableName) + " = ? AND " +
                        QuoteIdent(fldRuleFieldName) + " = ?",
                    {TValue(FTableName), TValue(field)});
  // The statement went past the open table, which would otherwise still hold the deleted rows.
  if (FMandRuleTab->Active()) FMandRuleTab->Refresh();
}

// Rereads the rules after a change and tells the other windows. The selection is kept by field
// name, since the list may have gained, lost or renamed entries. Painting is held back until the
// list and editors agree again.
void TRulesForm::RefreshForm() {
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  try {
    // Marks the caller's rules as not loaded, so that they are read afresh and not taken from
    // memory.
    if (TRuleControl* rules = ClientHost().RuleControl(); rules && FCaller) rules->GetRules(*FCaller).SetLoaded(false);
    std::string keep = SelectedFieldName();
    // A row in edit must not be refreshed, as that would disturb what has been typed.
    if (FRuleTab->Active() && FRuleTab->State() == dsBrowse) FRuleTab->Refresh();
    RefreshRuleFields();
    {
      TFlagGuard guard(FSelecting);
      if (!SelectField(keep) && FFldList->count() > 0) FFldList->setCurrentRow(0);
    }
    FldListClick();
    FRefreshPending = false;
  } catch (...) {
    // The state found at the start is restored, not simply true, so an outer caller that has
    // switched painting off keeps it off.
    setUpdatesEnabled(updates);
    throw;
  }
  setUpdatesEnabled(updates);
  SendUpdateMessage();
}

// Tells the windows on this table that its rules changed. For the work-request table the lookup
// window is told as well, since its captions can depend on the rules. The busy display is ended on
// the error path too.
void TRulesForm::SendUpdateMessage() {
  ShowWorking(*this, true);
  try {
    if (FInTab->Active() || !FInTab->TableName().empty()) NotifyTableWindows(*FInTab, vmRules, this);
    if (FIsLog)
      if (QWidget* lookup = ClientWindow(TWindowKind::Lookup)) SendFormMessage(lookup, WM_USER, vmTableCaption);
    ViewServices().CloseDataProperties();
  } catch (...) {
    ShowWorking(*this, false);
    throw;
  }
  ShowWorking(*this, false);
}

// ---------------------------------------------------------------------------
// Conditions

void TRulesForm::MandListEnter() {
  if (FMandList->count() > 0 && FMandList->currentRow() < 0) FMandList->setCurrentRow(0);
  const bool on = FMandList->count() > 0 && FCanEdit && FRowExists;
  FMandEditButton->setEnabled(on);
  FMandDeleteButton->setEnabled(on);
}

// The buttons take no focus themselves, so clicking one does not bring the program here and
// disable it before the click counts.
void TRulesForm::MandListExit() {
  FMandEditButton->setEnabled(false);
  FMandDeleteButton->setEnabled(false);
}

void TRulesForm::MandNewButtonClick() {
  // A condition belongs to a rule, so the field needs one, be it stored or still being inserted.
  if (!FCanEdit || !FRowExists || SelectedFieldName().empty()) return;
  TRequireForm dialog(this);
  for (int i = 0; i < FFldList->count(); ++i) dialog.FieldLabels << FFldList->item(i)->text();
  dialog.FieldLabel = Q(SelectedLabel());
  // An "Is Equal To" value is judged for the check field, by the table's rules.
  dialog.JudgeValuesBy(ClientHost().RuleControl(), FTableName, [this](const QString& label) {
    return FInTab->FindField(FieldNameOfLabel(label.toStdString()));
  });
  if (dialog.Execute() != mrOk) return;
  // The dialog works with labels. A label that matches no field gives an empty name, which
  // MandRuleTabBeforePost refuses.
  std::string master = FieldNameOfLabel(dialog.CheckLabel.toStdString());
  // Made with the first new condition and kept for later ones. It is tied to the ID column of the
  // conditions table.
  if (!FReqID) {
    FReqID = std::make_unique<TVeskUniqueID>();
    FReqID->IDFieldName = fldRuleID;
    FReqID->SetDataset(FMandRuleTab.get());
  }
  // The table and field names are not set here; MandRuleTabBeforePost adds them to the row as it
  // is posted.
  FMandRuleTab->Append();
  try {
    FMandRuleTab->FieldByName(fldRuleMasterFld).SetAsString(master);
    FMandRuleTab->FieldByName(fldRuleValue).SetAsString(dialog.MatchValue.toStdString());
    FMandRuleTab->Post();
  } catch (const EAbort&) {
    FMandRuleTab->Cancel();   // no field to check: refused without a word
    return;
  } catch (...) {
    FMandRuleTab->Cancel();
    throw;
  }
  // Called after the post has returned and not from an event of the table, since it walks or
  // refreshes that same table.
  MandRuleTabAfterPost(*FMandRuleTab);
}

// Moves the conditions table to the row of the selected item and leaves it there for the caller to
// edit or delete. ID and field name must both match. False means that nothing is selected or the
// row is gone.
bool TRulesForm::FindSelectedCondition() {
  QListWidgetItem* item = FMandList->currentItem();
  if (!item) return false;
  const qlonglong id = item->data(Qt::UserRole).toLongLong();
  for (FMandRuleTab->First(); !FMandRuleTab->Eof(); FMandRuleTab->Next())
    if (FMandRuleTab->FieldByName(fldRuleID).AsInteger() == id &&
        SameText(FMandRuleTab->FieldByName(fldRuleFieldName).AsString(), RuleFieldName()))
      return true;
  return false;
}

void TRulesForm::MandEditButtonClick() {
  if (!FMandList->isEnabled() || !FCanEdit || !FRowExists || !FMandList->currentItem()) return;
  if (!FindSelectedCondition()) throw std::runtime_error("Cannot find selected field");
  const std::string master = FMandRuleTab->FieldByName(fldRuleMasterFld).AsString();
  TRequireForm dialog(this);
  for (int i = 0; i < FFldList->count(); ++i) dialog.FieldLabels << FFldList->item(i)->text();
  dialog.FieldLabel = Q(SelectedLabel());
  // An "Is Equal To" value is judged for the check field, by the table's rules.
  dialog.JudgeValuesBy(ClientHost().RuleControl(), FTableName, [this](const QString& label) {
    return FInTab->FindField(FieldNameOfLabel(label.toStdString()));
  });
  // A field that left the list is passed by its name, which is no label of
  // the list: the dialog then starts with no field chosen.
  dialog.CheckLabel = Q(master);
  for (int i = 0; i < FFldList->count(); ++i)
    if (SameText(ItemFieldName(i), master)) dialog.CheckLabel = FFldList->item(i)->text();
  dialog.MatchValue = Q(FMandRuleTab->FieldByName(fldRuleValue).AsString());
  FMandEditButton->setDown(true);
  // Counts as cancelled until the dialog says otherwise.
  int result = mrCancel;
  try {
    result = dialog.Execute();
  } catch (...) {
    FMandEditButton->setDown(false);
    throw;
  }
  // The button is held down while the dialog is open and let up on the error path as well.
  FMandEditButton->setDown(false);
  if (result != mrOk) return;
  // The row found before the dialog opened is the one edited, so nothing in between may move the
  // conditions table.
  FMandRuleTab->Edit();
  try {
    FMandRuleTab->FieldByName(fldRuleMasterFld).SetAsString(FieldNameOfLabel(dialog.CheckLabel.toStdString()));
    FMandRuleTab->FieldByName(fldRuleValue).SetAsString(dialog.MatchValue.toStdString());
    FMandRuleTab->Post();
  } catch (const EAbort&) {
    FMandRuleTab->Cancel();
    return;
  } catch (...) {
    FMandRuleTab->Cancel();
    throw;
  }
  MandRuleTabAfterPost(*FMandRuleTab);
}

// The condition is deleted from the database at once, also while its rule is in edit. Cancelling
// the rule afterwards does not bring it back.
void TRulesForm::MandDeleteButtonClick() {
  if (!FMandList->isEnabled() || !FCanEdit || !FRowExists) return;
  if (!FindSelectedCondition()) return;
  if (ShowMsgBox("Confirm Delete Rule", "Are you sure you want to delete this rule?", mtConfirmation, 0,
                 mbYes | mbNo) != mrYes)
    return;
  FMandRuleTab->Delete();
  MandRuleTabAfterPost(*FMandRuleTab);
}

void TRulesForm::MandRuleTabBeforePost(TDataSet& dataSet) {
  dataSet.FieldByName(fldRuleTableName).SetAsString(FTableName);
  // RuleFieldName gives the row in edit if there is one, so a condition goes to that rule and not
  // to whatever the list has selected.
  dataSet.FieldByName(fldRuleFieldName).SetAsString(UpperCase(RuleFieldName()));
  ZeroNullSmallints(dataSet);
  dataSet.FieldByName(fldRuleType).SetAsInteger(0);
  TField& master = dataSet.FieldByName(fldRuleMasterFld);
  master.SetAsString(UpperCase(Trimmed(master.AsString())));
  // A condition without a check field is refused without a message. The calling click handlers
  // catch this and cancel the row.
  if (master.AsString().empty()) throw EAbort();
}

// After a condition was posted or deleted (called once the operation is done).
void TRulesForm::MandRuleTabAfterPost(TDataSet&) {
  // A full refresh would disturb the rule in edit, so just the list is redrawn and the rest is
  // noted. Cancelling the rule, or closing without saving it, looks at the note and makes up for
  // it.
  if (RuleEditing()) {
    ShowRequirements(true);
    FRefreshPending = true;
  } else {
    RefreshForm();
  }
}

// ---------------------------------------------------------------------------
// Lookup tables, notes, report

void TRulesForm::LoadLookupTableChoices() {
  // Fills the lookup combo with the known lookup tables. It runs on each activation of the window,
  // so tables or labels changed elsewhere show up.
  TVeskLookupCache* lookupCache = ClientHost().LookupCache();
  std::vector<std::pair<QString, QString>> choices;   // label, table name
  for (const std::string& name : AllLookupTables) {
    std::string label = name;
    if (lookupCache) {
      try {
        label = lookupCache->GetCache(name).GetLabel();
      } catch (const std::exception&) {
        label = name;   // a table that cannot be read is offered by its name
      }
    }
    choices.emplace_back(Q(label), Q(name));
  }
  // Label and name are sorted as pairs, so the two lists built below stay in step: the item at a
  // position always belongs to the value at that position.
  std::sort(choices.begin(), choices.end(),
            [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
  // Both lists start with an empty entry, which is the choice of no lookup table.
  QStringList items{QString()}, values{QString()};
  for (const auto& [label, name] : choices) {
    items << label;
    values << name;
  }
  FLookupCombo->SetItems(items);
  FLookupCombo->SetValues(values);
  Rules_LookupChange();
}

// Shows the "..." button when the rule names an offered table and the combo is enabled. It runs on
// each change of the combo and whenever the rule controls are set.
void TRulesForm::Rules_LookupChange() {
  const QString table = FLookupCombo->Value();
  // A table that is no longer offered (gone from the dictionary) has no properties to show.
  const bool known = !table.isEmpty() && FLookupCombo->Values().contains(table, Qt::CaseInsensitive);
  const bool shown = FRowExists && FLookupCombo->isEnabled() && known;
  if (shown) {
    // Known ignores case but this search does not. A name stored in another spelling is not found
    // here and serves as its own label.
    int index = int(FLookupCombo->Values().indexOf(table));
    QString label = index >= 0 ? FLookupCombo->Items().value(index) : table;
    SetControlHint(FTablePropBtn, label + " Table Properties");
  }
  FTablePropBtn->setVisible(shown);
}

void TRulesForm::TablePropBtnClick() {
  const QString table = FLookupCombo->Value();
  if (table.isEmpty()) return;
  // The label may have been edited, so the choices are loaded again and the combo told that its
  // list changed.
  if (EditTableProperties(table.toStdString())) {
    LoadLookupTableChoices();
    FLookupCombo->ListChanged();
  }
}

// For a table without a lookup cache there are no properties to edit, and the command is hidden
// then.
void TRulesForm::TableProp1Click() {
  if (!FTableCache) return;
  if (EditTableProperties(FTableCache->Name())) {
    SetControlHint(FPropsBtn, Q(FTableCache->GetLabel() + " Table Properties"));
    UpdateRulesCaption();
  }
}

void TRulesForm::ShowNotesButtonClick() {
  if (!FRowExists) return;   // a field without a rule has no notes yet
  ShowMemoViewer(FNotesViewer, FHelpMemo, nullptr);
}

void TRulesForm::ReportClick() {
  if (!FRuleTab->Active()) return;
  TDatabase* database = FRuleTab->Database();
  // The report works on a table of its own, so its range, sorting and visible columns do not touch
  // the rules table behind the editors.
  TFilterTable report(database);
  report.Name = "RulesReport";
  report.AssignTable(*FRuleTab);
  report.SetIndexName("");
  report.FilterList().Clear();
  TStringList range;
  // A range line names the column, the lower and the upper bound. For table ORDERS both bounds are
  // ORDERS, which limits the report to that table's rules.
  range.Add(fldRuleTableName + "=" + FTableName + "=" + FTableName);
  report.SetRangeLines(&range);
  report.SetRangeActive(true);
  report.Sorts().Clear();
  report.Sorts().Add(fldRuleTableName);
  report.Sorts().Add(fldRuleFieldName);
  report.SetSortOrFilter(true);
  SetTitle(&report, "Rules for " + FFieldPanel->title().toStdString());
  std::vector<TFieldAttributes> attributes = report.FieldAttributes();
  for (size_t i = 0; i < attributes.size(); ++i) {
    const std::string& name = attributes[i].Name;
    // Leaves out the first column, the notes and two internal columns; the rest is shown.
    attributes[i].Visible = i >= 1 && !SameText(name, fldRuleHelp) && !SameText(name, fldRuleTabSettings) &&
                            !SameText(name, fldRuleCalendar);
  }
  report.SetFieldAttributes(attributes);
  ApplyFieldLabels(report);
  ViewServices().OpenReportView(report, GetTitle(&report), FReportBtn, 0, true);
}

void TRulesForm::BoldFont1Click() {
  std::vector<QAction*> items;
  if (QAction* bold = FItems[cmBoldFont]) items.push_back(bold);
  ToggleBoldFont(this, items);
  // The two lists take their font from the lookup combo, so they must be set after the switch has
  // changed it.
  FFldList->setFont(FLookupCombo->font());
  FMandList->setFont(FLookupCombo->font());
}

// ---------------------------------------------------------------------------
// Events

void TRulesForm::FormActivate() {
  // A window that failed to open may still be activated before it is deleted.
  if (FOpenFailed) return;
  FFldList->update();
  LoadLookupTableChoices();
  // Another user or window may have changed the rules meanwhile. A rule in edit is left untouched.
  if (FRuleTab->Active() && FRuleTab->State() == dsBrowse) FRuleTab->Refresh();
  if (StatusBar()) StatusBar()->ShowMessageText(Q(LoginInfo.UserName));
}

// When the hint switch changes, the four buttons get their hints again from the text SetToolHint
// stored with them. The event then goes on to the base class in either case.
bool TRulesForm::event(QEvent* event) {
  if (event->type() == TFormMessageEvent::EventType()) {
    auto* message = static_cast<TFormMessageEvent*>(event);
    if (message->Code == vmHints)
      for (QWidget* control :
           std::initializer_list<QWidget*>{FMandNewButton, FMandEditButton, FMandDeleteButton, FShowNotesButton})
        SetToolHint(control, control->property(ToolHintProperty).toString());
  } else if (event->type() == QEvent::WindowActivate) {
    RunGuarded([this] { FormActivate(); });
  }
  return TVeskForm::event(event);
}

// Typing into an editor of a field without a rule starts a new rule: the key
// then reaches the editor, which takes it.
bool TRulesForm::eventFilter(QObject* watched, QEvent* event) {
  // Save's key saves at once, as the Save button does: the user asked for it.
  if (event->type() == QEvent::Shortcut && FItems.count(cmSave) && watched == FItems.at(cmSave) &&
      !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
    RunGuarded([this] { SaveButtonClick(true); });
    // Ends the event here: if it went on, the menu action would fire too and save a second time,
    // now with the question.
    return true;
  }
  if (watched == FMandList) {
    if (event->type() == QEvent::FocusIn)
      MandListEnter();
    else if (event->type() == QEvent::FocusOut)
      MandListExit();
  } else if (watched == FHelpMemo->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Without a rule there are no notes to show, and the double click is left to the editor.
    if (FRowExists) {
      RunGuarded([this] { ShowNotesButtonClick(); });
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Just printable characters start a rule, so Tab, the arrow keys or Enter can be used to move
    // around without creating one. The event is not swallowed: by the time the editor gets it, it
    // has been opened for typing.
    if (!key->text().isEmpty() && key->text().at(0).isPrint() && !FRowExists && FCanEdit && !RuleEditing())
      RunGuarded([this] { EditButtonClick(); });
  }
  return TVeskForm::eventFilter(watched, event);
}

// Catches keys that no child control has used. Keys typed while the field list has the focus are
// left out, as letters there search the list.
void TRulesForm::keyPressEvent(QKeyEvent* event) {
  if (!event->text().isEmpty() && event->text().at(0).isPrint() && focusWidget() != FFldList && !FRowExists &&
      FCanEdit && !RuleEditing())
    RunGuarded([this] { EditButtonClick(); });
  TVeskForm::keyPressEvent(event);
}

// Settles a rule in edit before the window goes. Yes posts it, No cancels it, and anything else
// keeps the window open. After a failed opening there is nothing to settle and the window just
// closes.
void TRulesForm::closeEvent(QCloseEvent* event) {
  if (!FOpenFailed) {
    if (FNotesViewer) FNotesViewer->close();
    if (RuleEditing()) {
      const std::string field = RuleFieldName();
      switch (AskSaveChanges(true, FTitle + " Rules", field, true)) {
        case mrYes: {
          bool saved = false;
          FRulePosted = false;
          {
            // The user has just answered the save question. The flag keeps RuleTabBeforePost from
            // asking it again.
            TFlagGuard guard(FClosing);
            // The lambda runs first and sets saved, and the right side reads it afterwards. Both
            // are needed: the call must have ended without an error and the rule must have been
            // posted.
            saved = RunGuarded([this, &saved] { saved = PostRule(); }) && saved;
          }
          if (!saved) {
            event->ignore();
            return;
          }
          if (FRulePosted) {
            FRulePosted = false;
            // The other windows still have to know of the change, but this one is closing, so its
            // own list is not rebuilt.
            RunGuarded([this] { SendUpdateMessage(); });
          }
          break;
        }
        case mrNo: {
          // Read before the cancel, which ends the insert state.
          const bool inserting = FRuleTab->State() == dsInsert;
          FRuleTab->Cancel();
          if (inserting) RunGuarded([this, field] { DeleteOrphanConditions(field); });
          // Conditions stored during the edit stay for a rule that exists, so the other windows
          // are told although the rule itself was given up.
          if (FRefreshPending) RunGuarded([this] { SendUpdateMessage(); });
          break;
        }
        default:
          event->ignore();
          return;
      }
    }
  }
  // Closed after the messages above, as SendUpdateMessage uses this copy to tell which table
  // changed.
  FInTab->Close();
  // The object is deleted later than it closes. Clearing the pointer now keeps ShowRulesWindow
  // from handing out a closing window.
  if (TheRulesForm == this) TheRulesForm = nullptr;
  TVeskForm::closeEvent(event);
}
