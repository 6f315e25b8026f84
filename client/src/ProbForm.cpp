#include "client/ProbForm.h"

#include "client/ClientHost.h"
#include "client/ChangeInfo.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/MemoViewer.h"
#include "client/RequestDialogs.h"
#include "client/RequestFields.h"
#include "client/LookupValidation.h"
#include "client/RelationTree.h"
#include "client/RequestSave.h"
#include "client/Session.h"
#include "client/StandardMenus.h"
#include "client/Startup.h"
#include "client/TableProps.h"
#include "client/TableOpen.h"
#include "client/TextMenu.h"
#include "client/ViewServices.h"
#include "client/WorkData.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/Dialogs.h"
#include "controls/KestroImage.h"
#include "controls/DataLink.h"
#include "controls/DBControls.h"
#include "controls/FormPanel.h"
#include "controls/FormPlacement.h"
#include "controls/LookupCombo.h"
#include "controls/RequestPictures.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "data/AppUtils.h"
#include "data/Email.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MailInfo.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "platform/RegistryIni.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QToolButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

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

// The whole hint of a status panel without its "|" (the short hint).
QString PanelTip(const std::string& hint) {
  std::string text = hint;
  if (!text.empty() && text.back() == '|') text.pop_back();
  return QString::fromStdString(text);
}

}  // namespace

// A text written into _Target is kept there; when it reads as a date it also
// becomes _Target_Date (and _Target takes the date's own text), otherwise
// _Target_Date is emptied. _Target shows the date while one is set (the
// shared utilities' display hook).
void HookTargetDate(TDataSet& dataSet) {
  TField* target = dataSet.FindField(fldTarget);
  TField* targetDate = dataSet.FindField(fldTargetDate);
  if (!target || !targetDate) return;
  auto busy = std::make_shared<bool>(false);
  target->OnChange.Add([targetDate, busy](TField& field) {
    if (*busy) return;
    *busy = true;
    struct TDone {
      bool& Busy;
      ~TDone() { Busy = false; }
    } done{*busy};
    const std::string text = Trimmed(field.IsNull() ? std::string() : field.AsString());
    TDateTime date = 0;
    if (!text.empty() && IsDateText(text) && (TryTextToDate(text, date) || TryTextToDateTime(text, date))) {
      targetDate->SetAsDateTime(std::floor(date));
      field.SetAsString(DateToText(std::floor(date)));
    } else if (!targetDate->IsNull()) {
      targetDate->Clear();
    }
  });
}

// ---- creation ---------------------------------------------------------------

TProbForm* TProbForm::Instance() { return TheProbForm; }

TProbForm::TProbForm(int64_t startID) : FStartID(startID) {
  TDatabase* database = ClientHost().MainDatabase();
  if (!database) throw std::runtime_error("There is no database open.");
  setObjectName("DetailView");
  FServerForm = database->IsSQLBased();

  CreateTables();
  BuildWindow();
  BuildMenus();
  BuildStatusBar();
  SetupVeskForm(*this, FTitle);
  BindAdminItems();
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
  ShowStatusText("Opening tables...");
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
    HookTargetDate(dataSet);
  });
  // The saver first: the hanging tables are settled before the checks run.
  FSaver = std::make_unique<TRequestSaver>(*FTabLog);
  FChecks = std::make_unique<TRequestChecks>(*this);
  FTabLog->BeforePost.Add([this](TDataSet& dataSet) { FChecks->BeforePost(dataSet); });
  FTabLog->AfterInsert.Add([this](TDataSet&) { TabLogAfterInsert(); });
  FTabLog->AfterEdit.Add([this](TDataSet& dataSet) {
    StartServerTransaction();
    WorkData().ZeroNullSmallints(dataSet);
  });
  FTabLog->AfterCancel.Add([this](TDataSet&) {
    // On ORACLE the edit's transaction goes with it.
    if (TDatabase* database = FTabLog->Database();
        database && UseSQLDatabase && ServerKind == 1 && database->InTransaction())
      database->Rollback();
    if (FTabComments) FTabComments->RecordsChanged = false;
    if (FTabAttach) FTabAttach->RecordsChanged = false;
    WorkData().TabRelated().RecordsChanged = false;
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
  // Each memo page: the memo, and under it who wrote it and when (read-only).
  struct TMemoPage {
    const char* Page;
    const char* Memo;
    TDataSource* Source;
    std::string Field;
    const char* AuthorEdit;
    std::string AuthorField;
    const char* DateEdit;
    std::string DateField;
  };
  auto memoPage = [this](const TMemoPage& p, TKestroDBMemo*& memo, TKestroDBEdit*& author) {
    auto* page = new QWidget(FPages);
    page->setObjectName(p.Page);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(2);
    memo = new TKestroDBMemo(page);
    memo->setObjectName(p.Memo);
    memo->SetDataSource(p.Source);
    memo->SetDataField(p.Field);
    box->addWidget(memo, 1);
    auto* stamp = new QHBoxLayout;
    stamp->setContentsMargins(0, 0, 0, 0);
    TKestroDBEdit* date = nullptr;
    for (auto [name, field, edit] : {std::tuple{p.AuthorEdit, p.AuthorField, &author}, std::tuple{p.DateEdit, p.DateField, &date}}) {
      *edit = new TKestroDBEdit(page);
      (*edit)->setObjectName(name);
      (*edit)->SetDataSource(p.Source);
      (*edit)->SetDataField(field);
      (*edit)->SetReadOnly(true);
      (*edit)->setMinimumWidth(150);
      (*edit)->setMaximumWidth(180);
      stamp->addWidget(*edit);
    }
    stamp->addStretch(1);
    box->addLayout(stamp);
    FPages->addTab(page, QString());
  };
  memoPage({"DescPage", "Log_DESCRIPT", FDataLog, fldDescription, "Log_Desc_Author", fldDescAuthor, "Log_UPDATED",
            fldDescDate},
           FDescription, FDescAuthor);
  memoPage({"NotesPage", "Com_COMMENT", FDataComments, fldComments, "Com_UPDATED_BY", fldLogCmtUpdatedBy, "Com_DATE",
            fldCommentDate},
           FNotes, FNoteAuthor);
  memoPage({"ResPage", "Log_RESOLUTION", FDataLog, fldResolution, "Log_RES_UPDBY", fldResAuthor, "Log_RES_UPDATE",
            fldResUpdate},
           FResolution, FResAuthor);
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
  // The date details button inside the Days Open edit.
  auto* details = new QToolButton(FDaysOpen);
  details->setObjectName("DateDetailsButton");
  details->setText("...");
  details->setFocusPolicy(Qt::NoFocus);
  SetControlHint(details, "Opens work request date details");
  details->setFixedWidth(16);
  DockButtonInEdit(details, FDaysOpen);
  FDaysOpen->setTextMargins(0, 0, 16, 0);
  connect(details, &QToolButton::clicked, this, [this] { RunGuarded([this] { DateDetailsClick(); }); });

  // The focus marker beside the active edit or combo of the form panel.
  auto* marker = new TKestroImage(FFormPanel);
  marker->setObjectName("CursorImage");
  QImage arrow(8, 12, QImage::Format_ARGB32);
  arrow.fill(Qt::transparent);
  {
    QPainter painter(&arrow);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 0, 0));
    painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(7, 6), QPoint(0, 11)}));
  }
  marker->SetPicture(arrow);
  marker->setFixedSize(8, 12);
  marker->hide();
  FCursorImage = marker;
  // The info button shown over a lookup combo that holds a known value.
  FInfoButton = new QToolButton(FFormPanel);
  FInfoButton->setObjectName("InfoButton");
  FInfoButton->setText("i");
  FInfoButton->setFocusPolicy(Qt::NoFocus);
  FInfoButton->setFixedSize(14, 12);
  FInfoButton->setToolTip("Shows the detail of the value");
  FInfoButton->hide();
  connect(FInfoButton, &QToolButton::clicked, this, [this] { RunGuarded([this] { InfoClick(); }); });
  BuildTextMenu();
}

void TProbForm::BuildTextMenu() {
  FTextMenu = new MyPopUpTextMenu(this);
  FTextMenu->setObjectName("TextMenu");
  FTextMenu->RulesTable = FTabLog.get();
  FTextMenu->OnDeleteText = [](QWidget* control, std::string& question) {
    ClientHost().DeleteTextQuestion(control, question);
  };
  FTextMenu->OnTableSetup = [this](QWidget* control) { TableButtonClick(control); };
  FTextMenu->OnRulesSetup = [this](QWidget* control) { Rules1Click(control); };
  FTextMenu->OnAfterPopup = [this](MyPopUpTextMenu*) { UpdateTablePropertiesItems(); };
  FTextProperties = AddTablePropertiesItem(*FTextMenu, nullptr);
  FTextProperties->setObjectName("TableProperties2");
  connect(FTextProperties, &QAction::triggered, this, [this] { RunGuarded([this] { TablePropertiesClick(); }); });
  for (QWidget* control : {static_cast<QWidget*>(FDescription), static_cast<QWidget*>(FNotes),
                           static_cast<QWidget*>(FResolution), static_cast<QWidget*>(FTitle),
                           static_cast<QWidget*>(FPriority)})
    FTextMenu->AttachTo(control);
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
    menu->menuAction()->setObjectName(name);
    menu->menuAction()->setStatusTip(hint);
    return menu;
  };
  auto subMenu = [&](QMenu* parent, const char* name, const QString& caption, const QString& hint) {
    QMenu* menu = parent->addMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setStatusTip(GetLongHint(hint));
    return menu;
  };
  // Items whose commands come with the notes, attachments, duplicate,
  // delete and find pieces of the window: shown with their hints, disabled.
  auto later = [this](QAction* item) {
    item->setEnabled(false);
    FLaterItems.push_back(item->objectName().toStdString());
    return item;
  };

  // File
  QMenu* file = topMenu("File1", "&File", "Create, edit, save, send, log in, or close Work Request");
  QMenu* newMenu = subMenu(file, "NewMenu1", "&New", "New Work Request|Creates a new Work Request");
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
  QMenu* duplicate =
      subMenu(file, "Duplicate1", "D&uplicate", "Creates a new copy of the Work Request with or without relationships");
  later(AddItem(duplicate, "DuplicateRequest1", "Duplicate &Work Request", "Creates a new copy of the Work Request", {},
                {}));
  later(AddItem(duplicate, "DuplicatePeer1", "Duplicate as &Peer",
                "Creates a new copy of the Work Request that is a peer", QKeySequence(Qt::CTRL | Qt::Key_Insert), {}));
  later(AddItem(duplicate, "DuplicateChild1", "Duplicate as &Child",
                "Creates a new copy of the Work Request that is a child", QKeySequence(Qt::ALT | Qt::Key_Insert), {}));
  later(AddItem(duplicate, "DuplicateParent1", "Duplicate as P&arent",
                "Creates a new copy of the Work Request that is a parent", {}, {}))
      ->setVisible(false);
  file->addSeparator();
  AddItem(file, "ViewDetail1", "&View Detail...", "Open Detail|Shows the Work Request detail information",
          QKeySequence(Qt::CTRL | Qt::Key_D), [this] { RunDetail(0); });
  AddItem(file, "Edit2", "&Edit", "Edit|Edits this record", Qt::Key_F9, [this] { EditButtonClick(); });
  AddItem(file, "Save1", "&Save", "Save|Saves changes to this record", Qt::Key_F2, [this] { SaveButtonClick(); });
  AddItem(file, "Cancel1", "&Cancel", "Cancel changes|Cancels changes to this record", Qt::Key_Escape,
          [this] { CancelButton1Click(); });
  later(AddItem(file, "Delete1", "&Delete",
                "Delete Work Request|Permanently deletes the Work Request (Restricted to System Users)", {}, {}));
  file->addSeparator();
  AddItem(file, "PrinterSetup1", "P&rinter Setup...", "Setup Printer|Selects printer and printer options", {},
          [this] { PrinterSetup1Click(); });
  AddItem(file, "Print1", "&Print", "Print|Prints the Work Request", QKeySequence(Qt::CTRL | Qt::Key_P),
          [this] { RunDetail(1); });
  QMenu* sendTo = subMenu(file, "SendTo1", "Sen&d To", "Sends text to a file, Notepad, or to mail recipient(s)");
  AddItem(sendTo, "ToFile1", "&File...", "Sends text to a file", {}, [this] { RunDetail(4); });
  AddItem(sendTo, "ToApplication1", "&Application", "Opens the default report using the associated application", {},
          [this] { RunDetail(5); });
  AddItem(sendTo, "ToClipboard1", "&Clipboard", "Sends text to the Clipboard", {}, [this] { RunDetail(6); });
  AddItem(sendTo, "MailRecipient1", "&Mail Recipient", "Mail Work Request|Sends Work Request details to mail recipient(s)",
          {}, [this] { RunDetail(2); });
  file->addSeparator();
  AddItem(file, "Login1", "&Log In...", "Log in as another user", {}, [this] { Login1Click(); });
  file->addSeparator();
  AddItem(file, "Close1", "&Close", "Close|Closes this window", QKeySequence(Qt::ALT | Qt::Key_F4),
          [this] { Close1Click(); });

  // Edit: the shared set-up wires Undo, Cut, Copy, Paste and Select All to
  // the focused control.
  QMenu* edit = topMenu("Edit1", "&Edit", "Cut, copy, or paste selection");
  AddItem(edit, "Undo1", "&Undo", "Undo|Undo last edit", QKeySequence(Qt::CTRL | Qt::Key_Z), {});
  edit->addSeparator();
  AddItem(edit, "Cut1", "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard", QKeySequence(Qt::CTRL | Qt::Key_X),
          {});
  AddItem(edit, "Copy1", "&Copy", "Copy|Copies the selection and puts it on the Clipboard",
          QKeySequence(Qt::CTRL | Qt::Key_C), {});
  AddItem(edit, "Paste1", "&Paste", "Paste|Inserts the contents of the Clipboard", QKeySequence(Qt::CTRL | Qt::Key_V),
          {});
  AddItem(edit, "SelectAll1", "Select &All", "Selects all text", QKeySequence(Qt::CTRL | Qt::Key_A), {});
  edit->addSeparator();
  later(AddItem(edit, "Find1", "&Find...", "Find|Search for a record with the specified text",
                QKeySequence(Qt::CTRL | Qt::Key_F), {}));
  later(AddItem(edit, "FindNext1", "Find &Next", "Find Next|Search forward for the next matching record", Qt::Key_F3, {}))
      ->setVisible(false);
  later(AddItem(edit, "FindPrior1", "Find P&rior", "Find Prior|Searches backward for the next matching record",
                Qt::Key_F4, {}))
      ->setVisible(false);
  later(AddItem(edit, "Replace1", "R&eplace...", "Replace|Replaces text in the Work Request",
                QKeySequence(Qt::CTRL | Qt::Key_H), {}));

  // View
  QMenu* view = topMenu("View1", "&View", "Change display options");
  QAction* toolbar = AddItem(view, "ToolBar1", "&Toolbar", "Shows or hides the toolbar", {}, {});
  QAction* statusbar = AddItem(view, "StatusBar1", "&Status Bar", "Shows or hides the status bar", {}, {});
  AddItem(view, "LargeButtons1", "&Large Buttons", "Shows large tool buttons", {}, {})->setVisible(false);
  for (QAction* item : {toolbar, statusbar}) {
    item->setCheckable(true);
    item->setChecked(true);
  }
  view->addSeparator();
  AddItem(view, "Refresh1", "&Refresh", "Refresh|Refreshes the current view", Qt::Key_F5, [this] { Refresh1Click(); });
  QMenu* zoom = subMenu(view, "ZoomMenu", "&Zoom", "Scales the window");
  ZoomMenu = zoom;
  for (int percent : {100, 125, 150, 175}) {
    const QString caption = percent == 100 ? "&100%" : percent == 125 ? "1&25%" : percent == 150 ? "1&50%" : "1&75%";
    QAction* item = AddItem(zoom, "Zoom" + std::to_string(percent), caption, {}, {}, {});
    item->setCheckable(true);
    item->setChecked(percent == 100);
    connect(item, &QAction::triggered, this, [this, item] { ZoomClick(item); });
  }

  // Format
  QMenu* format = topMenu("Format1", "F&ormat", "Format data display settings");
  QAction* bold = AddItem(format, "BoldFont1", "&Bold Font", "Sets bold or regular characters", {}, {});
  bold->setCheckable(true);
  bold->setChecked(true);
  connect(bold, &QAction::triggered, this, [this] {
    // The check has already toggled: apply the state it now shows.
    Item("BoldFont1")->toggle();
    BoldFont1Click();
  });

  // Record
  QMenu* record = topMenu("Record1", "&Record", "Advance to selected request");
  AddItem(record, "First1", "&First", "First Record|Move to the first record", {}, [this] { First1Click(); });
  AddItem(record, "Previous1", "&Prior", "Prior Record|Move to the prior record", Qt::Key_PageUp,
          [this] { Previous1Click(); });
  AddItem(record, "Next1", "&Next", "Next Record|Move to the next record", Qt::Key_PageDown, [this] { Next1Click(); });
  AddItem(record, "Last1", "&Last", "Last Record|Move to the last record", {}, [this] { Last1Click(); });
  record->addSeparator();
  AddItem(record, "Goto1", "&Goto", "Enter ID|Type Work Request ID and press enter", QKeySequence(Qt::CTRL | Qt::Key_G),
          [this] { Goto1Click(); });

  // Tools: the shared set-up adds Options...
  QMenu* toolsMenu = topMenu("Tools1", "&Tools", "Open Project Tree or Set Flags");
  later(AddItem(toolsMenu, "Discuss1", "&Discuss...", "Discuss Note|Add or clear a note for group discussion", {}, {}));
  later(AddItem(toolsMenu, "Flags1", "&Flags...",
                "Flag Note|Add or edit a note for specific \"Flagged\" people", {}, {}));
  toolsMenu->addSeparator();
  AddItem(toolsMenu, "ProjectTree1", "&Project Tree...", "Open Project Tree|Opens tree view of related work requests", {},
          [this] { TreeButtonClick(); });
  AddItem(toolsMenu, "ChangeHistory1", "Change &History...",
          "Open History|Shows the history of edits made to the work request", {}, [this] { ChangeHistory1Click(); });

  // Admin and Window are filled by the shared set-up.
  topMenu("Admin1", "&Admin", "Set up field values, field rules, and register users.");
  topMenu("Window", "&Window", "Open the selected window");
  QMenu* help = topMenu("Help1", "&Help", "Displays Usage Notes or information about Kestro");
  AddItem(help, "Notes1", "Usage &Notes...", "Shows Usage Notes", {}, [this] { Notes1Click(); });
  help->addSeparator();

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
  for (auto [name, caption, hint, item, icon] :
       {std::tuple{"CutButton", "Cut", "Cut|Cuts the selection and puts it on the Clipboard", "Cut1",
                   QStyle::SP_TrashIcon},
        std::tuple{"CopyButton", "Copy", "Copy|Copies the selection and puts it on the Clipboard", "Copy1",
                   QStyle::SP_FileLinkIcon},
        std::tuple{"PasteButton", "Paste", "Paste|Inserts the contents of the Clipboard", "Paste1",
                   QStyle::SP_DialogApplyButton}}) {
    const std::string through = item;
    QAction* action = button(name, caption, hint, icon, [this, through] {
      if (QAction* menuItem = Item(through)) menuItem->trigger();
    });
    // The style has no pictures for these: they show their captions.
    action->setIcon(QIcon());
    if (auto* shown = qobject_cast<QToolButton*>(tools->widgetForAction(action)))
      shown->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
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
  button("PrintButton", "Print", "Print|Prints the Work Request", QStyle::SP_FileDialogDetailedView,
         [this] { RunDetail(1); });
  button("MailButton", "Mail", "Mail Work Request|Sends Work Request details to mail recipient(s)",
         QStyle::SP_DirLinkIcon, [this] { RunDetail(2); });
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
  const QPixmap flag = FlagPicture();
  const QPixmap clock = ClockPicture();
  const QPixmap discuss = DiscussPicture();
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
  // The controls are made from the rules (lookup tables, calendars): they
  // are read first when no window has read them yet.
  if (FRules && !FRules->Loaded()) FRules->BindToForm(*FTabLog, nullptr);
  // The rules read for another table of requests (the main window's) give
  // this one's fields their labels before the labels are made.
  if (FRules) FRules->ApplyFieldSettings(*FTabLog);
  // The field controls of the layout: lookup combos, check boxes, date
  // buttons and the next-action stepper.
  TRequestFieldParts parts;
  parts.PopupMenu = FTextMenu;
  parts.CursorImage = FCursorImage;
  parts.InfoButton = FInfoButton;
  parts.OverdueChanged = [this] { SetStatusImages(); };
  parts.AfterLoadForm = [this] { FormLoaded(); };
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

// On ORACLE an edit or a new request runs inside a transaction of the main
// database, committed after the post (the saver) or rolled back on cancel.
void TProbForm::StartServerTransaction() {
  TDatabase* database = FTabLog->Database();
  if (database && UseSQLDatabase && ServerKind == 1 && !database->InTransaction()) database->StartTransaction();
}

void TProbForm::TabLogAfterInsert() {
  StartServerTransaction();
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
  ApplyBoldFont();
}

void TProbForm::ApplyBoldFont() {
  QAction* bold = Item("BoldFont1");
  const bool on = bold && bold->isChecked();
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

// ---- the form's finishing and the active field --------------------------------------

void TProbForm::BindAdminItems() {
  QMenu* admin = FindNamedMenu(*this, QStringLiteral("Admin1"));
  QAction* rules = FindNamedAction(*this, QStringLiteral("Rules1"));
  if (!admin) return;
  if (rules) {
    FItems["Rules1"] = rules;
    connect(rules, &QAction::triggered, this, [this] { RunGuarded([this] { Rules1Click(nullptr); }); });
  }
  QAction* customize = AddCustomizeWorkRequestItem(*admin, rules);
  QAction* paths = AddAttachmentPathsItem(*admin, customize);
  FAdminProperties = AddTablePropertiesItem(*admin, paths);
  FAdminProperties->setObjectName("TableProperties1");
  FItems["CustomizeWorkRequest1"] = customize;
  FItems["ChangeAttachementPaths1"] = paths;
  FItems["TableProperties1"] = FAdminProperties;
  connect(FAdminProperties, &QAction::triggered, this, [this] { RunGuarded([this] { TablePropertiesClick(); }); });
  OnSetupMenu = [this](QObject*, QObject*) { UpdateTablePropertiesItems(); };
  UpdateTablePropertiesItems();
}

// After the form panel built its controls: the people fields, their hints
// and the bold font; the pages follow the panel's new height.
void TProbForm::FormLoaded() {
  const auto renew = [this](TField&) { UpdateFieldHints(*this); };
  if (FFields)
    for (const std::string& name : {fldCoOwner, fldOwner, fldClosedBy, fldAuthor, fldApproveBy})
      if (QWidget* control = FFields->Control(name)) RegisterFieldControl(*this, control, nullptr, renew);
  for (TKestroDBEdit* edit : {FNoteAuthor, FDescAuthor, FResAuthor})
    if (edit) RegisterFieldControl(*this, edit, nullptr, renew);
  UpdateFieldHints(*this);
  ApplyBoldFont();
  if (QLayout* layout = centralWidget() ? centralWidget()->layout() : nullptr) layout->activate();
}

QWidget* TProbForm::ActiveFieldControl() const {
  if (QWidget* focused = focusWidget()) return focused;
  return CurrentControl.data();
}

void TProbForm::ShowLookup(QWidget* control) {
  if (FFields) FFields->ShowLookupFor(control ? control : ActiveFieldControl());
}

bool TProbForm::InfoClick() {
  auto* combo = qobject_cast<TKestroDBComboEdit*>(ActiveFieldControl());
  if (!combo && FFields) combo = FFields->LastLookupCombo();
  TVeskTableCache* cache = combo ? combo->TableCache() : nullptr;
  if (!cache) return false;
  const std::string value = cache->FindValueText(Trimmed(combo->text().toStdString()), -1);
  if (value.empty()) return false;
  TFilterTable table(FTabLog->Database());
  table.SetTableName(cache->PhysicalTable());
  table.BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  // FindLookupValue selects the all-values index.
  if (!OpenTable(table) || !FindLookupValue(table, *cache, value)) return false;
  // The lookup table's labels for the detail.
  if (TRuleControl* control = ClientHost().RuleControl()) control->GetRules(table).BindToForm(table, nullptr);
  ViewServices().RunDetailView(table, cache->Name(), value, 0, cache->GetLabel() + ": " + value);
  return true;
}

void TProbForm::TableButtonClick(QWidget* control) {
  if (FFields) FFields->TableButtonClick(control ? control : ActiveFieldControl());
}

void TProbForm::Rules1Click(QWidget* control) {
  if (FFields) FFields->RulesClick(control ? control : ActiveFieldControl());
}

void TProbForm::TablePropertiesClick() {
  if (FFields) FFields->TablePropertiesClick();
  UpdateTablePropertiesItems();
}

void TProbForm::UpdateTablePropertiesItems() {
  // The pop-up's control while it opens, else the window's active one.
  QWidget* control = FTextMenu && FTextMenu->isVisible() ? FTextMenu->PopupControl() : nullptr;
  if (!control && FTextMenu) control = FTextMenu->PopupControl();
  QWidget* active = ActiveFieldControl();
  auto lookupOf = [](QWidget* widget) -> TVeskTableCache* {
    auto* combo = qobject_cast<TKestroDBComboEdit*>(widget);
    return combo ? combo->TableCache() : nullptr;
  };
  TVeskPermission* permission = ClientHost().Permission();
  const bool allowed = permission && permission->HasRight(vrEditRules);
  auto set = [allowed](QAction* item, TVeskTableCache* cache, const std::string& tail) {
    if (!item) return;
    item->setVisible(cache != nullptr);
    item->setEnabled(cache && allowed);
    if (cache) item->setText(QString::fromStdString(cache->GetLabel() + " " + tail));
  };
  set(FTextProperties, lookupOf(control), "&Table Properties...");
  set(FAdminProperties, lookupOf(active), "Table Properties...");
}

void TProbForm::Notes1Click() {
  QWidget* control = ActiveFieldControl();
  TField* field = control ? GetControlField(control) : nullptr;
  TDataSet* dataSet = field ? &field->DataSet() : static_cast<TDataSet*>(FTabLog.get());
  if (!dataSet || !FTabLog->Database()) return;
  TNotesForm* notes = ShowFieldNotes(*FTabLog->Database(), dataSet, field ? field->FieldName() : fldTitle);
  if (notes) {
    notes->raise();
    notes->activateWindow();
  }
}

void TProbForm::Login1Click() {
  if (Editing() && !SaveButtonClick()) return;
  if (!Relogin(*this)) return;
  ApplyRights();
  RefreshDisplay();
}

void TProbForm::RunDetail(int mode) {
  if (!FTabLog->Active() || Inserting()) return;
  const std::string id = FieldText(*FTabLog, fldID);
  if (id.empty()) return;
  const char* buttonName = mode == 1 ? "PrintButton" : mode == 2 ? "MailButton" : nullptr;
  QAction* button = buttonName ? Item(buttonName) : nullptr;
  // The button stays down while the report runs, released also on errors.
  struct TRelease {
    QAction* Button;
    ~TRelease() {
      if (Button) Button->setChecked(false);
    }
  } release{button};
  if (button) {
    button->setCheckable(true);
    button->setChecked(true);
  }
  ViewServices().RunDetailView(*FTabLog, tblLog, id, mode, id + "  " + FieldText(*FTabLog, fldTitle));
}

void TProbForm::PrinterSetup1Click() { ExecutePrinterSetup(FPrintPortrait); }

void TProbForm::TreeButtonClick() {
  int64_t id = 0;
  if (ParseRequestID(ShownID(), id)) ShowRelationshipTree(id, true);
}

void TProbForm::ChangeHistory1Click() {
  const std::string id = ShownID();
  if (!id.empty()) OpenChangeHistory(id, true);
}

// ---- display -------------------------------------------------------------------

// The notes count, the attachment names and the relation rows of the
// request shown. On SQL servers through queries on the id (bound as a
// parameter), otherwise through the linked tables.
void TProbForm::ReadSummaries() {
  FNotesCount = 0;
  FRelatedRows.clear();
  FAttachNames.clear();
  if (!FTabLog->Active() || Inserting() || !FTabLog->HasCurrentRecord()) return;
  int64_t id = 0;
  if (!ParseRequestID(FieldText(*FTabLog, fldID), id)) return;
  TDatabase* database = FTabLog->Database();
  if (!database) return;
  auto relationRow = [](TDataSet& rows) {
    const int kind = int(FieldInteger(rows, fldRelation));
    const char* kindText = kind == rkParent ? "Parent" : kind == rkChild ? "Child" : "Peer";
    return std::string(kindText) + " " + FieldText(rows, fldOtherID);
  };
  if (FServerForm) {
    TQuery notes(database);
    notes.SetSQL("SELECT " + fldID + ", " + fldCommentID + ", " + fldCommentType + ", " + fldCommentDate + ", " +
                 fldRecipients + " FROM " + tblLogCmt + " WHERE " + fldID + " = :ID");
    notes.ParamByName("ID").Value = TValue(id);
    notes.Open();
    FNotesCount = notes.RecordCount();
    TQuery attachments(database);
    attachments.SetSQL("SELECT " + fldAttachID + ", " + fldName + ", " + fldType + " FROM " + tblLogAtt + " WHERE " +
                       fldLogAttID + " = :ID ORDER BY " + fldAttachID);
    attachments.ParamByName("ID").Value = TValue(id);
    attachments.Open();
    for (attachments.First(); !attachments.Eof(); attachments.Next())
      FAttachNames.push_back(FieldText(attachments, fldName));
    TQuery related(database);
    related.SetSQL("SELECT * FROM " + tblLogRel + " WHERE " + fldID + " = :ID ORDER BY " + fldRelation + ", " +
                   fldOtherID);
    related.ParamByName("ID").Value = TValue(id);
    related.Open();
    for (related.First(); !related.Eof(); related.Next()) FRelatedRows.push_back(relationRow(related));
    return;
  }
  FNotesCount = FTabComments->Active() ? FTabComments->RecordCount() : 0;
  TTable attachments(database);
  attachments.SetTableName(tblLogAtt);
  attachments.SetMasterSource(FTabLog.get(), fldLogAttID);
  attachments.Open();
  for (attachments.First(); !attachments.Eof(); attachments.Next())
    FAttachNames.push_back(FieldText(attachments, fldName));
  TTable related(database);
  related.SetTableName(tblLogRel);
  related.SetMasterSource(FTabLog.get(), fldID);
  related.Open();
  for (related.First(); !related.Eof(); related.Next()) FRelatedRows.push_back(relationRow(related));
}

std::vector<std::string> TProbForm::RelatedRows() const { return FRelatedRows; }
std::vector<std::string> TProbForm::AttachmentNames() const { return FAttachNames; }

void TProbForm::UpdatePageCaptions() {
  try {
    ReadSummaries();
  } catch (const std::exception& error) {
    // The pages then show nothing; the request itself stays readable.
    WriteTrace("Work Request", std::string("Reading the notes, attachments and relations: ") + error.what());
  }
  FPages->setTabText(0, " Work Request ");
  FPages->setTabText(1, QString::fromStdString(" Notes - " + std::to_string(FNotesCount) + " "));
  std::string res;
  if (FRules && FRules->IsRequired(fldResolution)) res = "*";
  TField* resolution = FTabLog->Active() ? FTabLog->FindField(fldResolution) : nullptr;
  const std::string label = resolution ? resolution->DisplayLabel() : std::string("Resolution");
  res += resolution && !resolution->IsNull() && !resolution->AsString().empty() ? " " + label + " " : " " + label + " - none ";
  FPages->setTabText(2, QString::fromStdString(res));
  FRelatedList->clear();
  for (const std::string& row : FRelatedRows) FRelatedList->addItem(QString::fromStdString(row));
  FAttachList->clear();
  for (const std::string& name : FAttachNames) FAttachList->addItem(QString::fromStdString(name));
  FPages->setTabText(3, QString::fromStdString(" Related - " + std::to_string(FRelatedRows.size()) + " "));
  FPages->setTabText(4, QString::fromStdString(" Attachments - " + std::to_string(FAttachNames.size())));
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
  // The tree and history windows follow the request while they are shown.
  if (FCreated || Inserting()) {
    int64_t id = 0;
    if (ParseRequestID(FLastShownID, id)) ShowRelationshipTree(id, false);
    OpenChangeHistory(FLastShownID, false);
  }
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
  for (const char* name : {"Print1", "PrintButton", "ViewDetail1", "ToFile1", "ToApplication1", "ToClipboard1",
                           "Refresh1"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit && notNew);
  if (QAction* sendTo = FindNamedAction(*this, QStringLiteral("SendTo1"))) sendTo->setEnabled(canEdit && notNew);
  if (QAction* mail = Item("MailButton")) mail->setEnabled(MailOn && canEdit && notNew);
  if (QAction* mail = Item("MailRecipient1")) mail->setEnabled(MailOn && canEdit && notNew);
  for (const char* name : {"NewPeer1", "NewChild1", "NewParent1"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit && notNew);
}

void TProbForm::ApplyRights() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  const bool canDelete = permission && permission->HasRight(vrEditRules);
  for (const char* name : {"New1", "NewButton", "NewPeer1", "NewChild1", "NewParent1", "Edit2", "EditButton", "Save1",
                           "SaveButton", "Cancel1", "CancelButton", "Undo1", "Cut1", "Paste1", "CutButton",
                           "PasteButton"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit);
  EnableMaintenanceCommands(this, true);
  if (QAction* item = Item("Delete1")) item->setEnabled(canDelete);
  // Commands that other pieces of the window bring stay disabled until then.
  for (const std::string& name : FLaterItems)
    if (QAction* item = Item(name)) item->setEnabled(false);
  UpdateTablePropertiesItems();
  // The tables follow the rights.
  for (TFilterTable* table : {FTabComments.get(), FTabLog.get()}) {
    if (table->ReadOnly() == !canEdit) continue;
    if (table->State() != dsBrowse && table->State() != dsInactive) continue;
    const bool wasActive = table->Active();
    const std::string id = table == FTabLog.get() ? FieldText(*FTabLog, fldID) : std::string();
    try {
      if (wasActive) table->Close();
      table->SetReadOnly(!canEdit);
      if (wasActive) {
        table->Open();
        if (!id.empty()) {
          int64_t number = 0;
          if (ParseRequestID(id, number)) FTabLog->FindKey({TValue(number)});
        }
      }
    } catch (const std::exception& error) {
      // The window cannot show the request without its tables.
      ShowMsgBox("Work Request", error.what(), mtError, 0, mbOK);
      QTimer::singleShot(0, this, [this] { close(); });
      return;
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
  if (watched == FDaysOpen && event->type() == QEvent::Resize) {
    // The date details button stays inside the edit's right end.
    if (auto* details = FDaysOpen->findChild<QToolButton*>("DateDetailsButton")) DockButtonInEdit(details, FDaysOpen);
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

void TProbForm::changeEvent(QEvent* event) {
  TVeskForm::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || !FCreated || !FTabLog->Active()) return;
  RunGuarded([this] {
    SetStatusImages();
    if (auto* combo = qobject_cast<TKestroDBComboEdit*>(focusWidget()); combo && combo->TableCache())
      combo->LoadItems();
  });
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
  TProbForm* form = TProbForm::Instance();
  if (form) {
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
    form = new TProbForm(number);
    if (show) form->Open("0", true);
  }
  // The user panel names who is logged in; the busy state ends unless a new
  // request is being entered.
  UpdateStatusUser(form);
  if (!form->Inserting())
    while (WorkingDepth(*form) > 0) ShowWorking(*form, false);
}

std::string WorkRequestWindowID() { return TProbForm::Instance() ? TProbForm::Instance()->ShownID() : std::string(); }

void SaveWorkRequestWindow() {
  if (TProbForm* form = TProbForm::Instance()) form->SaveButtonClick();
}

TDataSet* WorkRequestWindowTable() { return TProbForm::Instance() ? &TProbForm::Instance()->TabLog() : nullptr; }

void FreeProbForm() { delete TProbForm::Instance(); }
