#include "client/ProbForm.h"

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/MemoViewer.h"
#include "client/RequestDialogs.h"
#include "client/RequestFields.h"
#include "client/RequestSave.h"
#include "client/Session.h"
#include "client/Startup.h"
#include "client/WorkData.h"
#include "controls/DataLink.h"
#include "controls/DBControls.h"
#include "controls/FormPanel.h"
#include "controls/FormPlacement.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "data/AppUtils.h"
#include "data/Email.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "engine/Database.h"
#include "platform/RegistryIni.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

bool MailOn = true;

bool MailSwitch(bool mailEnabled, int mailType, bool mapiAvailable) {
  if (!mailEnabled) return false;
  // SMTP mail needs no MAPI: only the MAPI kind is switched off without it.
  return !(mailType == mtMAPI && !mapiAvailable);
}

namespace {

TProbForm* TheProbForm = nullptr;

const char* const DetailViewSection = "DetailView";
// The view colour of the window's data controls.
constexpr unsigned ProbViewColor = 0xFFF2D5;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string FieldText(const TDataSet& dataSet, const std::string& name) {
  const TField* field = dataSet.FindField(name);
  return field && !field->IsNull() ? field->AsString() : std::string();
}

int64_t FieldInteger(const TDataSet& dataSet, const std::string& name) {
  const TField* field = dataSet.FindField(name);
  if (!field || field->IsNull()) return 0;
  try {
    return field->AsInteger();
  } catch (const std::exception&) {
    return 0;
  }
}

QPixmap StatusImage(QStyle::StandardPixmap standard) {
  return QApplication::style()->standardIcon(standard).pixmap(16, 16);
}

// The whole hint of a status panel without its "|" (the short hint).
QString PanelTip(const std::string& hint) {
  std::string text = hint;
  if (!text.empty() && text.back() == '|') text.pop_back();
  return QString::fromStdString(text);
}

}  // namespace

// ---- creation ---------------------------------------------------------------

TProbForm* TProbForm::Instance() { return TheProbForm; }

TProbForm::TProbForm(int64_t startID) : FStartID(startID) {
  TDatabase* database = ClientHost().MainDatabase();
  if (!database) throw std::runtime_error("There is no database open.");
  setObjectName("DetailView");

  CreateTables();
  BuildWindow();
  BuildMenus();
  BuildStatusBar();
  SetupVeskForm(*this, FTitle);
  resize(640, 560);
  RestoreFormPlacement(this, RegIni, DetailViewSection, true);

  // Mail: only a MAPI mail kind needs Simple MAPI.
  MailOn = MailSwitch(MailEnabled, MailInfo ? MailInfo->MailType() : mtMAPI, MAPIavail());
  if (QAction* mail = Item("MailButton")) mail->setEnabled(MailOn);
  if (QAction* mail = Item("MailRecipient1")) mail->setEnabled(MailOn);

  ShowStatusText("Loading the Work Request...");
  OpenTables();
  LoadForm();
  if (RegIni) {
    const int zoom = RegIni->ReadInteger(DetailViewSection, "ZoomScale", 100);
    if (QAction* item = Item("Zoom" + std::to_string(zoom)); item && zoom != 100) ZoomClick(item);
    // BoldFont1Click toggles the check: start from the opposite of the stored one.
    Item("BoldFont1")->setChecked(!RegIni->ReadBool(DetailViewSection, "BoldFont", false));
    BoldFont1Click();
  }
  ApplyRights();
  if (FStartID == -1) {
    try {
      NewRecord();
    } catch (const std::exception& error) {
      WriteTrace("Work Request", std::string("New request at creation: ") + error.what());
    }
  } else if (FStartID != 0) {
    MoveTo(FStartID);
  }
  if (TVeskNotifyList* notify = ClientHost().NotifyList()) FSaver->InstallNotifySender(*notify, ClientHost().People());
  FCreated = true;
  RefreshDisplay();
  FPages->setCurrentIndex(0);
  ShowStatusText("");
  FLastShownID = ShownID();
  RegisterClientWindow(this, TWindowKind::WorkRequest);
  TheProbForm = this;
}

TProbForm::~TProbForm() {
  try {
    if (RegIni) {
      RegIni->WriteInteger(DetailViewSection, "ZoomScale", ZoomPercent);
      RegIni->WriteBool(DetailViewSection, "BoldFont", Item("BoldFont1") && Item("BoldFont1")->isChecked());
      const std::string shown = ShownID();
      if (!shown.empty()) RegIni->WriteString(DetailViewSection, "LastProb", shown);
    }
    if (ZoomPercent != 100) {
      // The placement is kept at 100%.
      resize(width() * 100 / ZoomPercent, height() * 100 / ZoomPercent);
    }
    SaveFormPlacement(this, RegIni, DetailViewSection, true);
  } catch (...) {
    // the placement is a convenience; nothing to report at the end
  }
  for (auto& viewer : FViewers) delete viewer.data();
  if (FTabLog && FTabLog->State() != dsBrowse && FTabLog->Active()) FTabLog->Cancel();
  if (FRules) FRules->UnbindControls();
  if (FFormPanel) FFormPanel->SetDatasource(nullptr);
  FDataLog->SetDataSet(nullptr);
  FDataComments->SetDataSet(nullptr);
  FFields.reset();
  FChecks.reset();
  FSaver.reset();
  if (TheProbForm == this) TheProbForm = nullptr;
}

void TProbForm::CreateTables() {
  TDatabase* database = ClientHost().MainDatabase();
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();

  FTabLog = std::make_unique<TFilterTable>(database);
  FTabLog->Name = "TabLog";
  FTabLog->SetTableName(tblLog);
  FTabLog->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  FTabLog->AfterOpen.Add([](TDataSet& dataSet) {
    if (dataSet.FieldCount() > 0) dataSet.Fields(0).SetRequired(false);
    for (const char* hidden : {"_ROOT", "_Children", "_Tot_Est_Effort", "_Tot_Act_Effort", "_Tot_Rem_Effort", "_Rem_Effort"})
      if (TField* field = dataSet.FindField(hidden)) field->SetVisible(false);
    for (const std::string& name : {fldDaysOpen, fldDaysOverdue, fldDiscuss, fldDiscussBy, fldFlag, fldFlaggedBy, fldOverdue})
      if (TField* field = dataSet.FindField(name)) field->SetVisible(true);
    if (dataSet.FieldCount() > 0) dataSet.Fields(0).SetAlignment(2);
    if (TField* days = dataSet.FindField(fldDaysOpen)) days->SetAlignment(2);
  });
  // The saver first: the hanging tables are settled before the checks run.
  FSaver = std::make_unique<TRequestSaver>(*FTabLog);
  FChecks = std::make_unique<TRequestChecks>(*this);
  FTabLog->BeforePost.Add([this](TDataSet& dataSet) { FChecks->BeforePost(dataSet); });
  FTabLog->AfterInsert.Add([this](TDataSet&) { TabLogAfterInsert(); });
  FTabLog->AfterEdit.Add([](TDataSet& dataSet) { WorkData().ZeroNullSmallints(dataSet); });
  FTabLog->AfterCancel.Add([this](TDataSet&) {
    if (FTabComments) FTabComments->RecordsChanged = false;
    if (FTabAttach) FTabAttach->RecordsChanged = false;
    if (!FDiscarding) RefreshDisplay();
  });
  FSaver->UpdateButtons = [this] { SetEditButtons(); };
  FSaver->Caption = [this] { return Caption(); };
  FSaver->AfterSaveDisplay = [this] {
    FChecks->Posting = false;
    ShowStatusText("");
    RefreshDisplay();
  };

  FTabComments = std::make_unique<TFilterTable>(database);
  FTabComments->Name = "TabComments";
  FTabComments->SetTableName(tblLogCmt);
  FTabComments->SetMasterSource(FTabLog.get(), fldID);
  FTabAttach = std::make_unique<TFilterTable>(database);
  FTabAttach->Name = "TabAttach";
  FTabAttach->SetTableName(tblLogAtt);
  FTabAttach->SetMasterSource(FTabLog.get(), fldID);
  FSaver->DetailTables = {FTabComments.get(), FTabAttach.get()};

  FDataLog = new TDataSource(this);
  FDataLog->setObjectName("DataLog");
  FDataLog->SetAutoEdit(true);
  FDataComments = new TDataSource(this);
  FDataComments->setObjectName("Datacomments");
  FDataComments->SetAutoEdit(true);
  connect(FDataLog, &TDataSource::StateChange, this, [this] { StateChanged(); });
  connect(FDataLog, &TDataSource::DataChange, this, [this](TField* field) {
    if (!field) DataChanged();
  });
  DataSet = FTabLog.get();
  FilterTable = FTabLog.get();
}

void TProbForm::BuildWindow() {
  auto* central = new QWidget(this);
  central->setObjectName("MainPanel");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  // Header: id, title, priority, days open.
  auto* header = new QWidget(central);
  header->setObjectName("HeaderPanel");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  FIDText = new QLabel(header);
  FIDText->setObjectName("log_ID");
  FIDText->setMinimumWidth(48);
  FIDText->setAlignment(Qt::AlignCenter);
  FIDText->setStyleSheet("color: maroon; font-weight: bold;");
  FTitle = new TKestroDBEdit(header);
  FTitle->setObjectName("Log_TITLE");
  FTitle->SetDataSource(FDataLog);
  FTitle->SetDataField(fldTitle);
  auto* priorityLabel = new QLabel("Priority", header);
  FPriority = new TKestroDBComboEdit(header);
  FPriority->setObjectName("Log_PRIORITY");
  FPriority->setMaximumWidth(100);
  if (TVeskLookupCache* cache = ClientHost().LookupCache()) FPriority->SetTableCache(&cache->GetCache("Priority"));
  FPriority->SetDataSource(FDataLog);
  FPriority->SetDataField(fldPriority);
  auto* daysLabel = new QLabel("Days Open", header);
  FDaysOpen = new TKestroDBEdit(header);
  FDaysOpen->setObjectName("Log_Days_Open");
  FDaysOpen->setMaximumWidth(60);
  FDaysOpen->setReadOnly(true);
  FDaysOpen->SetDataSource(FDataLog);
  FDaysOpen->SetDataField(fldDaysOpen);
  row->addWidget(FIDText);
  row->addWidget(FTitle, 1);
  row->addWidget(priorityLabel);
  row->addWidget(FPriority);
  row->addWidget(daysLabel);
  row->addWidget(FDaysOpen);
  layout->addWidget(header);

  // The form panel from the request-form layout.
  FFormPanel = new TVeskFormPanel(central);
  FFormPanel->setObjectName("FormPanel");
  FFormPanel->setMinimumHeight(151);
  FFormPanel->SetDatasource(FDataLog);
  layout->addWidget(FFormPanel);

  // The five pages.
  FPages = new QTabWidget(central);
  FPages->setObjectName("TabbedMemos");
  auto memoPage = [this](const char* pageName, const char* memoName, TDataSource* source, const std::string& field,
                         TKestroDBMemo*& memo) {
    auto* page = new QWidget(FPages);
    page->setObjectName(pageName);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    memo = new TKestroDBMemo(page);
    memo->setObjectName(memoName);
    memo->SetDataSource(source);
    memo->SetDataField(field);
    box->addWidget(memo);
    FPages->addTab(page, QString());
  };
  memoPage("DescPage", "Log_DESCRIPT", FDataLog, fldDescription, FDescription);
  memoPage("NotesPage", "Com_COMMENT", FDataComments, fldComments, FNotes);
  memoPage("ResPage", "Log_RESOLUTION", FDataLog, fldResolution, FResolution);
  auto listPage = [this](const char* pageName, QListWidget*& list) {
    auto* page = new QWidget(FPages);
    page->setObjectName(pageName);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    list = new QListWidget(page);
    box->addWidget(list);
    FPages->addTab(page, QString());
  };
  listPage("RelPage", FRelatedList);
  listPage("AttPage", FAttachList);
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) {
    // Switching pages focuses the page's memo.
    QWidget* memo = index == 0 ? static_cast<QWidget*>(FDescription)
                    : index == 1 ? static_cast<QWidget*>(FNotes)
                    : index == 2 ? static_cast<QWidget*>(FResolution)
                                 : nullptr;
    if (memo && isVisible()) memo->setFocus();
  });
  layout->addWidget(FPages, 1);
  setCentralWidget(central);
  for (TKestroDBMemo* memo : {FDescription, FNotes, FResolution}) {
    memo->installEventFilter(this);
    memo->viewport()->installEventFilter(this);
  }
  FDaysOpen->installEventFilter(this);
}

QAction* TProbForm::AddItem(QMenu* menu, const std::string& name, const QString& caption, const QString& hint,
                            const QKeySequence& shortcut, std::function<void()> handler) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QString::fromStdString(name));
  if (!hint.isEmpty()) {
    action->setStatusTip(GetLongHint(hint));
    action->setToolTip(GetShortHint(hint));
  }
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (handler)
    connect(action, &QAction::triggered, this, [this, handler] {
      try {
        handler();
      } catch (const EAbort&) {
      } catch (const std::exception& error) {
        ShowMsgBox("Error", error.what(), mtError, 0, mbOK);
      }
    });
  if (menu) menu->addAction(action);
  FItems[name] = action;
  return action;
}

void TProbForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto topMenu = [&](const char* name, const QString& caption, const QString& hint) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setStatusTip(hint);
    return menu;
  };
  QMenu* file = topMenu("File1", "&File", "Create, edit, save, send, log in, or close Work Request");
  QMenu* newMenu = file->addMenu("&New");
  newMenu->setObjectName("NewMenu1");
  AddItem(newMenu, "New1", "New &Work Request", "New Work Request|Creates a new Work Request", Qt::Key_Insert,
          [this] { NewRecord(); });
  AddItem(newMenu, "NewPeer1", "New &Peer", "Creates a new child Work Request that is a peer of the current request",
          QKeySequence(Qt::SHIFT | Qt::Key_Insert), [this] { NewRelated(pkPeer); });
  AddItem(newMenu, "NewChild1", "New &Child",
          "Creates a new child Work Request that is a child of the current request",
          QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Insert), [this] { NewRelated(pkChild); });
  AddItem(newMenu, "NewParent1", "New P&arent",
          "Creates a new child Work Request that is a parent of the current request", {},
          [this] { NewRelated(pkParent); })
      ->setVisible(false);
  file->addSeparator();
  AddItem(file, "Edit2", "&Edit", "Edit|Edits this record", Qt::Key_F9, [this] { EditButtonClick(); });
  AddItem(file, "Save1", "&Save", "Save|Saves changes to this record", Qt::Key_F2, [this] { SaveButtonClick(); });
  AddItem(file, "Cancel1", "&Cancel", "Cancel changes|Cancels changes to this record", Qt::Key_Escape,
          [this] { CancelButton1Click(); });
  AddItem(file, "Delete1", "&Delete",
          "Delete Work Request|Permanently deletes the Work Request (Restricted to System Users)", {}, {});
  file->addSeparator();
  QMenu* sendTo = file->addMenu("Sen&d To");
  sendTo->setObjectName("SendTo1");
  sendTo->menuAction()->setStatusTip("Sends text to a file, Notepad, or to mail recipient(s)");
  AddItem(sendTo, "MailRecipient1", "&Mail Recipient", "Mail Work Request|Sends Work Request details to mail recipient(s)",
          {}, {});
  file->addSeparator();
  AddItem(file, "Close1", "&Close", "Close|Closes this window", QKeySequence(Qt::ALT | Qt::Key_F4),
          [this] { Close1Click(); });

  QMenu* edit = topMenu("Edit1", "&Edit", "Cut, copy, or paste selection");
  (void)edit;
  QMenu* view = topMenu("View1", "&View", "Change display options");
  AddItem(view, "ToolBar1", "&Toolbar", {}, {}, {});
  AddItem(view, "StatusBar1", "&Status Bar", {}, {}, {});
  AddItem(view, "Refresh1", "&Refresh", "Refresh|Refreshes the current view", Qt::Key_F5, [this] { Refresh1Click(); });
  QMenu* zoom = view->addMenu("&Zoom");
  zoom->setObjectName("ZoomMenu");
  ZoomMenu = zoom;
  for (int percent : {100, 125, 150, 175}) {
    const QString caption = percent == 100 ? "&100%" : percent == 125 ? "1&25%" : percent == 150 ? "1&50%" : "1&75%";
    QAction* item = AddItem(zoom, "Zoom" + std::to_string(percent), caption, {}, {}, {});
    item->setCheckable(true);
    item->setChecked(percent == 100);
    connect(item, &QAction::triggered, this, [this, item] { ZoomClick(item); });
  }
  QMenu* format = topMenu("Format1", "F&ormat", "Format data display settings");
  QAction* bold = AddItem(format, "BoldFont1", "&Bold Font", {}, {}, {});
  bold->setCheckable(true);
  bold->setChecked(true);
  connect(bold, &QAction::triggered, this, [this] {
    // The check has already toggled: apply the state it now shows.
    Item("BoldFont1")->toggle();
    BoldFont1Click();
  });
  QMenu* record = topMenu("Record1", "&Record", "Advance to selected request");
  AddItem(record, "First1", "&First", "First Record|Move to the first record", {}, [this] { First1Click(); });
  AddItem(record, "Previous1", "&Prior", "Prior Record|Move to the prior record", Qt::Key_PageUp,
          [this] { Previous1Click(); });
  AddItem(record, "Next1", "&Next", "Next Record|Move to the next record", Qt::Key_PageDown, [this] { Next1Click(); });
  AddItem(record, "Last1", "&Last", "Last Record|Move to the last record", {}, [this] { Last1Click(); });
  AddItem(record, "Goto1", "&Goto", "Enter ID|Type Work Request ID and press enter", QKeySequence(Qt::CTRL | Qt::Key_G),
          [this] { Goto1Click(); });
  topMenu("Tools1", "&Tools", "Open Project Tree or Set Flags");
  topMenu("Admin1", "&Admin", "Set up field values, field rules, and register users.");
  topMenu("Window1", "&Window", "Open the selected window");
  topMenu("Help1", "&Help", "Displays Usage Notes or information about Kestro");

  // The tool bar: New, Edit, Save, Cancel, the move buttons, Mail and the goto box.
  auto* tools = new QToolBar(this);
  tools->setObjectName("ToolPanel");
  tools->setMovable(false);
  addToolBar(tools);
  auto button = [&](const std::string& name, const QString& caption, const QString& hint, QStyle::StandardPixmap icon,
                    std::function<void()> handler) {
    QAction* action = AddItem(nullptr, name, caption, hint, {}, std::move(handler));
    action->setIcon(QApplication::style()->standardIcon(icon));
    tools->addAction(action);
    return action;
  };
  button("NewButton", "New", "New|Creates a new record", QStyle::SP_FileIcon, [this] { NewRecord(); })
      ->setCheckable(true);
  button("EditButton", "Edit", "Edit|Edits this record", QStyle::SP_FileDialogContentsView, [this] {
    EditButtonClick();
  })->setCheckable(true);
  button("SaveButton", "Save", "Save|Saves changes to this record", QStyle::SP_DialogSaveButton,
         [this] { SaveButtonClick(); });
  button("CancelButton", "Cancel", "Cancel changes|Cancels changes to this record", QStyle::SP_DialogCancelButton,
         [this] { CancelButton1Click(); });
  tools->addSeparator();
  button("FirstButton", "First", "First Record|Move to the first record", QStyle::SP_MediaSkipBackward,
         [this] { First1Click(); });
  button("PriorButton", "Prior", "Prior Record|Move to the prior record", QStyle::SP_MediaSeekBackward,
         [this] { Previous1Click(); });
  button("NextButton", "Next", "Next Record|Move to the next record", QStyle::SP_MediaSeekForward,
         [this] { Next1Click(); });
  button("LastButton", "Last", "Last Record|Move to the last record", QStyle::SP_MediaSkipForward,
         [this] { Last1Click(); });
  tools->addSeparator();
  button("MailButton", "Mail", "Mail Work Request|Sends Work Request details to mail recipient(s)",
         QStyle::SP_DirLinkIcon, {});
  tools->addSeparator();
  auto* gotoPanel = new QWidget(tools);
  gotoPanel->setObjectName("GotoPanel");
  gotoPanel->setFixedSize(80, 22);
  auto* gotoLabel = new QLabel("Goto", gotoPanel);
  gotoLabel->setGeometry(6, 4, 28, 17);
  FGotoID = new QLineEdit(gotoPanel);
  FGotoID->setObjectName("GotoID");
  FGotoID->setGeometry(36, 4, 40, 16);
  for (QWidget* small : {static_cast<QWidget*>(gotoLabel), static_cast<QWidget*>(FGotoID)}) {
    QFont font = small->font();
    font.setPointSize(7);
    small->setFont(font);
  }
  SetControlHint(FGotoID, "Enter ID|Type Work Request ID and press enter");
  FGotoID->installEventFilter(this);
  tools->addWidget(gotoPanel);
}

void TProbForm::BuildStatusBar() {
  auto* status = new TVeskStatus(this);
  status->setObjectName("StatusPanel");
  status->setFixedHeight(20);
  QFont font = status->font();
  font.setPointSize(8);
  status->setFont(font);
  SetStatusBar(status);
  status->SetOptions(ShowAuxPanel1 | ShowAuxPanel2 | ShowAuxPanel3);
  const QPixmap flag = StatusImage(QStyle::SP_MessageBoxWarning);
  const QPixmap clock = StatusImage(QStyle::SP_BrowserReload);
  const QPixmap discuss = StatusImage(QStyle::SP_MessageBoxQuestion);
  status->SetPanelImages(0, {flag});
  status->SetPanelImages(1, {clock});
  status->SetPanelImages(2, {discuss});
  status->SetPanelWidth(status->GetAuxPanel(0), flag.width() + 10);
  status->SetPanelWidth(status->GetAuxPanel(1), 24);
  status->SetPanelWidth(status->GetAuxPanel(2), discuss.width() + 10);
}

void TProbForm::OpenTables() {
  FTabComments->Open();
  FTabAttach->Open();
  FTabLog->Open();
  FDataLog->SetDataSet(FTabLog.get());
  FDataComments->SetDataSet(FTabComments.get());
}

void TProbForm::LoadForm() {
  if (TRuleControl* control = ClientHost().RuleControl()) FRules = &control->GetRules(*FTabLog);
  // The field controls of the layout: lookup combos, check boxes, date
  // buttons and the next-action stepper.
  TRequestFieldParts parts;
  parts.OverdueChanged = [this] { SetStatusImages(); };
  parts.WindowActive = [this] { return isActiveWindow(); };
  FFields = std::make_unique<TRequestFields>(*FFormPanel, *this, FRules, parts);
  FFields->Build(*FDataLog);
  FFields->HookLookupCombo(*FPriority);
  FFormPanel->setFixedHeight(std::max(FFormPanel->FormBottom + 4, 40));
  if (FRules) {
    FRules->BindToForm(*FTabLog, this);
    FieldRules = FRules;
  }
}

bool TProbForm::ValidateLookups(TDataSet& request, TRules* rules) {
  if (FFields) return ValidateAllLookupCombos(*FFields);
  return TRequestCheckWindow::ValidateLookups(request, rules);
}

// ---- state --------------------------------------------------------------------

QAction* TProbForm::Item(const std::string& name) const {
  auto it = FItems.find(name);
  return it == FItems.end() ? nullptr : it->second.data();
}

std::string TProbForm::ShownID() const {
  if (!FTabLog->Active() || FTabLog->State() == dsInsert || !FTabLog->HasCurrentRecord()) return {};
  return FieldText(*FTabLog, fldID);
}

bool TProbForm::Inserting() const { return FTabLog->State() == dsInsert; }
bool TProbForm::Editing() const { return FTabLog->State() == dsEdit || FTabLog->State() == dsInsert; }
const std::string& TProbForm::PendingID() const { return FSaver->PendingRelationID; }
int TProbForm::PendingKind() const { return FSaver->PendingRelationKind; }

std::string TProbForm::Caption() const {
  if (!FTabLog->Active()) return "Work Request";
  if (!Inserting()) return "Work Request " + FieldText(*FTabLog, fldID);
  if (!FSaver->PendingRelationID.empty()) {
    const int kind = FSaver->PendingRelationKind;
    const char* prefix = kind == pkChild ? "Child of " : kind == pkParent ? "Parent of " : "Peer of ";
    return prefix + FSaver->PendingRelationID + " - " + FPendingTitle;
  }
  return "New Work Request";
}

void TProbForm::ShowStatusText(const std::string& text) {
  FStatusTexts.push_back(text);
  if (StatusBar()) StatusBar()->ShowMessageText(QString::fromStdString(text));
}

void TProbForm::FocusRequiredField(QWidget* control, const std::string&) {
  if (control && control->isVisible()) control->setFocus();
}

// ---- opening ---------------------------------------------------------------------

bool TProbForm::MoveTo(int64_t id) {
  if (Editing()) FTabLog->CheckBrowseMode();
  return FTabLog->FindKey({TValue(id)});
}

void TProbForm::Open(const std::string& id, bool show) {
  if (id == "-1") {
    NewRecord();
  } else if (id != "0" && id != ShownID()) {
    int64_t number = 0;
    if (ParseRequestID(id, number)) MoveTo(number);
    RefreshDisplay();
  }
  if (show) {
    if (isMinimized()) showNormal();
    if (isVisible()) {
      raise();
      activateWindow();
    } else {
      ShowFormOnScreen(this);
      FPages->setCurrentIndex(0);
      if (FTitle->isEnabled()) FTitle->setFocus();
    }
  }
  ApplyRights();
}

// ---- commands ------------------------------------------------------------------

void TProbForm::NewRecord() {
  FPages->setCurrentIndex(0);
  if (Inserting()) return;
  if (FTabLog->State() == dsEdit) FTabLog->CheckBrowseMode();
  FTabLog->Insert();
}

void TProbForm::NewRelated(int kind) {
  if (Inserting()) return;
  const std::string id = FieldText(*FTabLog, fldID);
  const std::string title = FieldText(*FTabLog, fldTitle);
  if (id.empty()) {
    QApplication::beep();
    return;
  }
  // Known before the insert, so the new entry's first caption names it.
  FSaver->PendingRelationID = id.substr(0, 20);
  FSaver->PendingRelationKind = kind;
  FPendingTitle = title;
  try {
    NewRecord();
  } catch (...) {
    FSaver->PendingRelationID.clear();
    FSaver->PendingRelationKind = 0;
    throw;
  }
  setWindowTitle(QString::fromStdString(Caption()));
}

void TProbForm::TabLogAfterInsert() {
  TDataSet& log = *FTabLog;
  if (FRules) FRules->ApplyDefaults(log);
  // After the rules' defaults: these are the program's own.
  if (TField* open = log.FindField(fldOpenDate)) open->SetAsDateTime(NowDateTime());
  if (TField* author = log.FindField(fldAuthor)) author->SetAsString(LoginInfo.UserName);
  if (TField* project = log.FindField(fldProject)) {
    if (LoginInfo.DefaultProject.empty())
      project->Clear();
    else
      project->SetAsString(LoginInfo.DefaultProject);
  }
  for (const std::string& name : {fldDiscuss, fldApproved})
    if (TField* field = log.FindField(name); field && !field->Calculated()) field->SetAsInteger(0);
  if (FRules) FRules->MarkRequired(log);
  WorkData().ZeroNullSmallints(log);
  RefreshDisplay();
}

void TProbForm::EditButtonClick() {
  if (!Editing()) FTabLog->Edit();
  SetEditButtons();
}

bool TProbForm::SaveButtonClick() {
  if (!Editing()) return true;
  const bool saved = FSaver->Save();
  SetEditButtons();
  return saved;
}

void TProbForm::CancelButton1Click() {
  if (!Editing()) {
    QApplication::beep();
  } else {
    if (ShowMsgBox("Confirm Cancel Changes", "Cancel changes to this record?", mtConfirmation, 0, mbYes | mbNo) != mrYes)
      return;
    DiscardChanges();
  }
  if (FTabLog->Active() && FTabLog->State() == dsBrowse) FTabLog->Refresh();
  RefreshDisplay();
}

void TProbForm::DiscardChanges() {
  FDiscarding = true;
  try {
    FSaver->PendingRelationID.clear();
    FSaver->PendingRelationKind = 0;
    FPendingTitle.clear();
    if (FTabComments->State() == dsEdit || FTabComments->State() == dsInsert) FTabComments->Cancel();
    if (FTabAttach->State() == dsEdit || FTabAttach->State() == dsInsert) FTabAttach->Cancel();
    if (Editing()) FTabLog->Cancel();
  } catch (...) {
    FDiscarding = false;
    throw;
  }
  FDiscarding = false;
  UpdatePageCaptions();
}

void TProbForm::First1Click() {
  if (Editing()) FTabLog->CheckBrowseMode();
  FTabLog->First();
}
void TProbForm::Previous1Click() {
  if (Editing()) FTabLog->CheckBrowseMode();
  FTabLog->Prior();
}
void TProbForm::Next1Click() {
  if (Editing()) FTabLog->CheckBrowseMode();
  FTabLog->Next();
}
void TProbForm::Last1Click() {
  if (Editing()) FTabLog->CheckBrowseMode();
  FTabLog->Last();
}

void TProbForm::Goto1Click() {
  FGotoID->setFocus();
  FGotoID->selectAll();
}

void TProbForm::GotoIDKeyPress() {
  const std::string text = Trimmed(FGotoID->text().toStdString());
  FGotoID->clear();
  FGotoID->setFocus();
  if (text.empty()) return;
  int64_t id = 0;
  if (!ParseRequestID(text, id)) {
    QApplication::beep();
    ShowMsgBox("Not Found", text + " is not a valid ID", mtError, 0, mbOK);
    return;
  }
  if (Editing() || !FTabLog->FindKey({TValue(id)})) {
    if (!Editing()) {
      QApplication::beep();
      ShowMsgBox("Not Found", text + " not found.", mtError, 0, mbOK);
      return;
    }
    // A pending edit is settled first, as any move does.
    FTabLog->CheckBrowseMode();
    if (!FTabLog->FindKey({TValue(id)})) {
      QApplication::beep();
      ShowMsgBox("Not Found", text + " not found.", mtError, 0, mbOK);
      return;
    }
  }
  RefreshDisplay();
}

void TProbForm::GotoIDExit() { FGotoID->clear(); }

void TProbForm::Refresh1Click() {
  if (FTabLog->State() != dsBrowse) return;
  FTabLog->Refresh();
  RefreshDisplay();
}

void TProbForm::ZoomClick(QAction* item) {
  if (!item) return;
  SetZoom(*this, item);
}

void TProbForm::BoldFont1Click() {
  QAction* bold = Item("BoldFont1");
  bold->setChecked(!bold->isChecked());
  const bool on = bold->isChecked();
  for (QWidget* control : findChildren<QWidget*>()) {
    if (!dynamic_cast<TKestroDBEdit*>(control) && !dynamic_cast<TKestroDBMemo*>(control) &&
        !dynamic_cast<TKestroDBCheckBox*>(control))
      continue;
    QFont font = control->font();
    font.setBold(on);
    control->setFont(font);
  }
}

void TProbForm::Close1Click() { close(); }

TViewMemoForm* TProbForm::MemoViewer(int page) const { return page >= 0 && page < 3 ? FViewers[page].data() : nullptr; }

void TProbForm::viewMemoShow(int page) {
  TKestroDBMemo* memos[3] = {FDescription, FNotes, FResolution};
  if (page < 0 || page > 2) return;
  if (page == 1 && Inserting()) {
    QApplication::beep();
    return;
  }
  ShowMemoViewer(FViewers[page], memos[page], FTabLog->FindField(fldTitle));
}

void TProbForm::DateDetailsClick() {
  ShowDateInfo(FDaysOpen);
  RefreshDisplay();
}

// ---- display -------------------------------------------------------------------

void TProbForm::UpdatePageCaptions() {
  const int notes = FTabComments->Active() && !Inserting() ? FTabComments->RecordCount() : 0;
  const int attachments = FTabAttach->Active() && !Inserting() ? FTabAttach->RecordCount() : 0;
  FPages->setTabText(0, " Work Request ");
  FPages->setTabText(1, QString::fromStdString(" Notes - " + std::to_string(notes) + " "));
  std::string res;
  if (FRules && FRules->IsRequired(fldResolution)) res = "*";
  TField* resolution = FTabLog->Active() ? FTabLog->FindField(fldResolution) : nullptr;
  const std::string label = resolution ? resolution->DisplayLabel() : std::string("Resolution");
  res += resolution && !resolution->IsNull() && !resolution->AsString().empty() ? " " + label + " " : " " + label + " - none ";
  FPages->setTabText(2, QString::fromStdString(res));
  FRelatedList->clear();
  int related = 0;
  if (!Inserting()) {
    const std::string id = FieldText(*FTabLog, fldID);
    if (TDatabase* database = ClientHost().MainDatabase(); database && !id.empty()) {
      TTable rows(database);
      rows.SetTableName(tblLogRel);
      rows.SetMasterSource(FTabLog.get(), fldID);
      rows.Open();
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const int kind = int(FieldInteger(rows, fldRelation));
        const char* kindText = kind == rkParent ? "Parent" : kind == rkChild ? "Child" : "Peer";
        FRelatedList->addItem(QString::fromStdString(std::string(kindText) + " " + FieldText(rows, fldOtherID)));
        ++related;
      }
    }
  }
  FPages->setTabText(3, QString::fromStdString(" Related - " + std::to_string(related) + " "));
  FPages->setTabText(4, QString::fromStdString(" Attachments - " + std::to_string(attachments)));
}

void TProbForm::SetStatusImages() {
  TVeskStatus* status = StatusBar();
  if (!status || !FTabLog->Active()) return;
  auto position = [status](int aux) { return status->IndexOf(status->GetAuxPanel(aux)); };
  TField* flaggedBy = FTabLog->FindField(fldFlaggedBy);
  const bool flagged = FieldInteger(*FTabLog, fldFlag) == 1;
  FFlagHint = flagged ? "Flagged by " + PeopleName(flaggedBy) + "|" : "Not Flagged|";
  const int64_t overdue = FieldInteger(*FTabLog, fldOverdue);
  const std::string days = FieldText(*FTabLog, fldDaysOverdue);
  FOverdueHint = overdue > 0 ? "Overdue " + days + (days == "1" ? " Day|" : " Days|") : "Not Overdue|";
  const int64_t discuss = FieldInteger(*FTabLog, fldDiscuss);
  std::string discussedBy = PeopleName(FTabLog->FindField(fldDiscussBy));
  FDiscussHint = discuss < 1 ? "Not Discussed|" : discussedBy.empty() ? "Discussed|" : "Discussed by " + discussedBy + "|";
  status->SetPanelImageVisible(position(0), flagged);
  status->SetPanelImageVisible(position(1), overdue > 0);
  status->SetPanelImageVisible(position(2), discuss > 0);
  status->SetPanelHint(position(0), PanelTip(FFlagHint));
  status->SetPanelHint(position(1), PanelTip(FOverdueHint));
  status->SetPanelHint(position(2), PanelTip(FDiscussHint));
}

void TProbForm::RefreshDisplay() {
  if (!FTabLog->Active()) {
    setWindowTitle("Work Request");
    return;
  }
  setWindowTitle(QString::fromStdString(Caption()));
  FIDText->setText(QString::fromStdString(Inserting() ? std::string() : FieldText(*FTabLog, fldID)));
  UpdatePageCaptions();
  FLastShownID = ShownID();
  UpdateFieldHints(*this);
  SetStatusImages();
  // The Days Open hint: the dates that are set, one a line.
  std::string hint;
  for (const std::string& name : {fldOpenDate, fldCloseDate, fldUpdated}) {
    TField* field = FTabLog->FindField(name);
    if (!field || field->IsNull()) continue;
    if (!hint.empty()) hint += "\n";
    hint += field->DisplayLabel() + ": " + field->AsString();
  }
  FDaysOpen->setToolTip(QString::fromStdString(hint));
  UpdateSwitches();
  if (StatusBar()) StatusBar()->update();
}

void TProbForm::SetEditButtons() {
  const TDataSetState state = FTabLog->State();
  if (QAction* button = Item("NewButton")) button->setChecked(state == dsInsert);
  if (QAction* button = Item("EditButton")) button->setChecked(state == dsEdit);
  const bool editing = state == dsEdit || state == dsInsert;
  if (QAction* button = Item("SaveButton")) button->setEnabled(editing);
  if (QAction* button = Item("Save1")) button->setEnabled(editing);
}

void TProbForm::UpdateSwitches() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  const bool notNew = !Inserting();
  // The note, flag, attachment and mail switches: not while a new request is entered.
  FNotes->SetReadOnly(!(canEdit && notNew));
  if (QAction* mail = Item("MailButton")) mail->setEnabled(MailOn && notNew);
  if (QAction* mail = Item("MailRecipient1")) mail->setEnabled(MailOn && notNew);
  for (const char* name : {"NewPeer1", "NewChild1", "NewParent1"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit && notNew);
}

void TProbForm::ApplyRights() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  const bool canDelete = permission && permission->HasRight(vrEditRules);
  for (const char* name : {"New1", "NewButton", "NewPeer1", "NewChild1", "NewParent1", "Edit2", "EditButton", "Save1",
                           "SaveButton", "Cancel1", "CancelButton"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit);
  if (QAction* item = Item("Delete1")) item->setEnabled(canDelete);
  // The tables follow the rights.
  for (TFilterTable* table : {FTabComments.get(), FTabLog.get()}) {
    if (table->ReadOnly() == !canEdit) continue;
    if (table->State() != dsBrowse && table->State() != dsInactive) continue;
    const bool wasActive = table->Active();
    const std::string id = table == FTabLog.get() ? FieldText(*FTabLog, fldID) : std::string();
    if (wasActive) table->Close();
    table->SetReadOnly(!canEdit);
    if (wasActive) {
      table->Open();
      if (!id.empty()) {
        int64_t number = 0;
        if (ParseRequestID(id, number)) FTabLog->FindKey({TValue(number)});
      }
    }
  }
  FDataLog->SetAutoEdit(canEdit);
  FDataComments->SetAutoEdit(canEdit);
  if (FTabLog->State() == dsBrowse && FTabLog->HasCurrentRecord()) {
    int64_t number = 0;
    if (ParseRequestID(FieldText(*FTabLog, fldID), number)) FTabLog->FindKey({TValue(number)});
  }
  if (FRules) FRules->ApplyAllProtection();
  UpdateSwitches();
  SetEditButtons();
}

void TProbForm::StateChanged() {
  SetEditButtons();
  if (!StatusBar()) return;
  switch (FTabLog->State()) {
    case dsInsert:
      StatusBar()->SetMode(2);
      FocusColor = ColorFromBGR(EditColor);
      break;
    case dsEdit:
      StatusBar()->SetMode(1);
      FocusColor = ColorFromBGR(EditColor);
      break;
    default:
      StatusBar()->SetMode(0);
      FocusColor = ColorFromBGR(ProbViewColor);
      break;
  }
  UpdateSwitches();
}

void TProbForm::DataChanged() {
  if (FCreated && ShownID() != FLastShownID) {
    RefreshDisplay();
    FPages->setCurrentIndex(0);
  }
  SetEditButtons();
}

// ---- events --------------------------------------------------------------------

bool TProbForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    const int page = watched == FDescription || watched == FDescription->viewport() ? 0
                     : watched == FNotes || watched == FNotes->viewport()             ? 1
                     : watched == FResolution || watched == FResolution->viewport()   ? 2
                                                                                      : -1;
    if (page >= 0) {
      viewMemoShow(page);
      return true;
    }
  }
  if (watched == FDaysOpen && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress)) {
    DateDetailsClick();
    return true;
  }
  if (watched == FGotoID) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        try {
          GotoIDKeyPress();
        } catch (const std::exception& error) {
          ShowMsgBox("Error", error.what(), mtError, 0, mbOK);
        }
        return true;   // the key is consumed
      }
    } else if (event->type() == QEvent::FocusOut) {
      GotoIDExit();
    }
  }
  return TVeskForm::eventFilter(watched, event);
}

void TProbForm::closeEvent(QCloseEvent* event) {
  if (Editing()) {
    raise();
    const int answer = AskSaveChanges(true, "Work Request", Caption(), false);
    if (answer == mrNo) {
      DiscardChanges();
    } else if (answer == mrYes) {
      bool saved = false;
      try {
        saved = SaveButtonClick();
      } catch (const std::exception& error) {
        ShowMsgBox("Error", error.what(), mtError, 0, mbOK);
      }
      if (!saved || Editing()) {
        event->ignore();
        return;
      }
    } else {
      event->ignore();
      return;
    }
  }
  // Closing hides the window; it lives until the program ends. The memo
  // viewers go with it.
  for (auto& viewer : FViewers) delete viewer.data();
  event->accept();
}

bool TProbForm::FormMessage(TFormMessageEvent& message) {
  if (message.Code == 6) {
    // Changes by others: the request shown is read again when browsing.
    if (FTabLog->State() == dsBrowse) {
      FTabLog->Refresh();
      RefreshDisplay();
    }
    return true;
  }
  return TVeskForm::FormMessage(message);
}

// ---- the entry ------------------------------------------------------------------

void OpenWorkRequest(QWidget* button, const std::string& id, bool show) {
  if (button) button->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    QWidget* Button;
    ~TRestore() {
      QApplication::restoreOverrideCursor();
      if (Button) Button->setEnabled(true);
    }
  } restore{button};
  if (TSplashForm* session = TSplashForm::Instance(); session && session->Ending()) return;
  if (TProbForm* form = TProbForm::Instance()) {
    try {
      form->Open(id, show);
    } catch (const EAbort&) {
      // a refused save of the request being left: its box was shown
    } catch (const std::exception& error) {
      ShowMsgBox("Work Request", error.what(), mtError, 0, mbOK);
    }
  } else {
    int64_t number = 0;
    if (!ParseRequestID(id, number)) number = 0;
    auto* created = new TProbForm(number);
    if (show) created->Open("0", true);
  }
}

std::string WorkRequestWindowID() { return TProbForm::Instance() ? TProbForm::Instance()->ShownID() : std::string(); }

void SaveWorkRequestWindow() {
  if (TProbForm* form = TProbForm::Instance()) form->SaveButtonClick();
}

TDataSet* WorkRequestWindowTable() { return TProbForm::Instance() ? &TProbForm::Instance()->TabLog() : nullptr; }

void FreeProbForm() { delete TProbForm::Instance(); }
