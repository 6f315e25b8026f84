#include "client/CommandNames.h"
#include "client/ProbForm.h"

#include "client/ChangeInfo.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/LookupValidation.h"
#include "client/MemoViewer.h"
#include "client/RelationTree.h"
#include "client/RequestDialogs.h"
#include "client/RequestFields.h"
#include "requests/RequestChecks.h"
#include "requests/RequestDelete.h"
#include "requests/RequestNotes.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSave.h"
#include "client/Session.h"
#include "client/StandardMenus.h"
#include "client/Startup.h"
#include "client/TableOpen.h"
#include "client/TextMenu.h"
#include "client/ViewServices.h"
#include "requests/WorkData.h"
#include "controls/AppHandlers.h"
#include "controls/DataLink.h"
#include "controls/Dialogs.h"
#include "controls/FormPanel.h"
#include "controls/FormPlacement.h"
#include "controls/IncSearchCombo.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "data/MailInfo.h"
#include "data/AppUtils.h"
#include "data/DBIutils.h"
#include "data/Email.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"

#include <QApplication>
#include <QScopeGuard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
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

// The whole hint of a status panel without its "|" (the short hint).
QString PanelTip(const std::string& hint) {
  std::string text = hint;
  if (!text.empty() && text.back() == '|') text.pop_back();
  return QString::fromStdString(text);
}

}   // namespace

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
    const std::string text = TrimBlanksAndLineBreaks(field.IsNull() ? std::string() : field.AsString());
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

TProbForm::TProbForm(int64_t startID) : TProbForm(startID, false) {}

TProbForm::TProbForm(int64_t startID, bool secondWindow) : FSecondWindow(secondWindow), FStartID(startID) {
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
  if (QAction* mail = Item(btMail)) mail->setEnabled(MailOn);
  if (QAction* mail = Item(cmMailRecipient)) mail->setEnabled(MailOn);

  ShowStatusText("Loading the Work Request...");
  OpenTables();
  LoadForm();
  ApplyWindowColors();
  if (RegIni) {
    const int zoom = RegIni->ReadInteger(DetailViewSection, "ZoomScale", 100);
    if (QAction* item = Item("Zoom" + std::to_string(zoom)); item && zoom != 100) ZoomClick(item);
    // BoldFont1Click toggles the check: start from the opposite of the stored one.
    Item(cmBoldFont)->setChecked(!RegIni->ReadBool(DetailViewSection, "BoldFont", false));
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
  FCreated = true;
  RefreshDisplay();
  FPages->setCurrentIndex(0);
  ShowStatusText("Opening tables...");
  ShowStatusText("");
  FLastShownID = ShownID();
  // A further window stays out of the window messages and the entry.
  if (!FSecondWindow) {
    RegisterClientWindow(this, TWindowKind::WorkRequest);
    TheProbForm = this;
  }
}

TProbForm::~TProbForm() {
  FFindHost.reset();   // the search dialog refers to the tables
  FSaved.reset();
  ReleaseNotesTable();
  try {
    // The placement and settings are the single window's.
    if (RegIni && !FSecondWindow) {
      RegIni->WriteInteger(DetailViewSection, "ZoomScale", ZoomPercent);
      RegIni->WriteBool(DetailViewSection, "BoldFont", Item(cmBoldFont) && Item(cmBoldFont)->isChecked());
      const std::string shown = ShownID();
      if (!shown.empty()) RegIni->WriteString(DetailViewSection, "LastProb", shown);
    }
    if (ZoomPercent != 100) {
      // The placement is kept at 100%.
      resize(width() * 100 / ZoomPercent, height() * 100 / ZoomPercent);
    }
    if (!FSecondWindow) SaveFormPlacement(this, RegIni, DetailViewSection, true);
  } catch (...) {
    // the placement is a convenience; nothing to report at the end
  }
  for (auto& viewer : FViewers) delete viewer.data();
  if (FTabLog) FTabLog->BeforeClose.Remove(FBeforeCloseHandle);
  if (FTabLog && FTabLog->State() != dsBrowse && FTabLog->Active()) FTabLog->Cancel();
  if (FRules) FRules->UnbindControls();
  if (FFormPanel) FFormPanel->SetDatasource(nullptr);
  FDataLog->SetDataSet(nullptr);
  FDataComments->SetDataSet(nullptr);
  FFields.reset();
  FSaver.reset();
  FChecks.reset();
  if (TheProbForm == this) TheProbForm = nullptr;
}

void TProbForm::CreateTables() {
  TDatabase* database = ClientHost().MainDatabase();
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  FUtilsEntry.Set(this, FUtils.get());

  FTabLog = std::make_unique<TFilterTable>(database);
  SetTableWindow(*FTabLog, this);
  FTabLog->Name = "TabLog";
  FTabLog->SetTableName(tblLog);
  FTabLog->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  FTabLog->AfterOpen.Add([](TDataSet& dataSet) {
    if (dataSet.FieldCount() > 0) dataSet.Fields(0).SetRequired(false);
    // Every field shows (the days open and overdue, the markers) except the
    // project-tree totals.
    for (int i = 0; i < dataSet.FieldCount(); ++i) dataSet.Fields(i).SetVisible(true);
    for (const char* hidden :
         {"_ROOT", "_Children", "_Tot_Est_Effort", "_Tot_Act_Effort", "_Tot_Rem_Effort", "_Rem_Effort"})
      if (TField* field = dataSet.FindField(hidden)) field->SetVisible(false);
    if (dataSet.FieldCount() > 0) dataSet.Fields(0).SetAlignment(taCenter);
    if (TField* days = dataSet.FindField(fldDaysOpen)) days->SetAlignment(taCenter);
    HookTargetDate(dataSet);
  });
  // The saver runs the checks once the hanging tables are settled.
  FSaver = std::make_unique<TRequestSaver>(*FTabLog);
  FChecks = std::make_unique<TRequestChecks>(*this);
  FSaver->Checks = FChecks.get();
  // After the checks: the tree window a pending relation needs.
  FTabLog->BeforePost.Add([this](TDataSet&) { EnsureTree(); });
  FBeforeCloseHandle = FTabLog->BeforeClose.Add([this](TDataSet&) { FreeMemoViewers(); });
  // A new request starts at its title, wherever the focus was left: the
  // window's focus child is set even while another window is active, so the
  // first letters typed once it comes forward go there.
  FTabLog->BeforeInsert.Add([this](TDataSet&) {
    if (isVisible() && FTitle->isEnabled() && FTitle->focusPolicy() != Qt::NoFocus) FTitle->setFocus();
  });
  FTabLog->AfterInsert.Add([this](TDataSet&) { TabLogAfterInsert(); });
  // The edit reads the row afresh: a save by someone else since the request
  // was shown is named in the status bar.
  // A request another user deleted takes no edit: the window says so.
  FTabLog->BeforeEdit.Add([this](TDataSet&) {
    if (ShowsDeletedRequest()) {
      ShowStatusText(FDeletedText);
      throw EAbort();
    }
    FValuesBeforeEdit = ShownValues();
  });
  // An edit that finds the row gone says who deleted it, once, and the
  // window stays on the request.
  FTabLog->OnEditError.Add([this](TDataSet&, const EDBEngineError& error, TDataAction& action) {
    if (!IsRecordDeletedCode(error.ErrorCode())) return;
    const int64_t id = ShownRequestID();
    if (TDatabase* database = FTabLog->Database(); database && id != 0)
      RequestGone(id, DeletedRequestText(*database, id, Caption()));
    action = daAbort;
  });
  // An edit holds no transaction while the user types, on a server as on the
  // embedded database: the save checks the row against what was shown in one
  // short transaction of its own, and what the window writes meanwhile (a
  // flag, a discussion, a deleted note) is committed as it is written.
  FTabLog->AfterEdit.Add([this](TDataSet& dataSet) {
    TellChangedBy(FValuesBeforeEdit);
    WorkData().ZeroNullSmallints(dataSet);
  });
  FTabLog->AfterCancel.Add([this](TDataSet&) {
    if (FTabComments) FTabComments->RecordsChanged = false;
    if (FTabAttach) FTabAttach->RecordsChanged = false;
    WorkData().TabRelated().RecordsChanged = false;
    ResyncNoteMarkers();
    if (!FDiscarding) RefreshDisplay();
  });
  FSaver->Person = this;
  FSaver->UpdateButtons = [this] { SetEditButtons(); };
  FSaver->Caption = [this] { return Caption(); };
  // A save is judged against the values the user saw in the controls.
  FSaver->UserBases = [this] { return FDataLog->UserBases(); };
  // A save that met the request deleted: the window stays on it.
  FSaver->RequestGone = [this](const std::string& text) {
    if (const int64_t id = ShownRequestID(); id != 0) RequestGone(id, text);
  };
  // Our own save done: the window shows the saved request.
  FSaved = std::make_unique<TNoticeSubscription<const TRequestSaveReport&>>(RequestNotices().RequestSaved,
                                                                            [this](const TRequestSaveReport& report) {
                                                                              if (report.Request != FTabLog.get()) {
                                                                                OtherWindowSaved(report);
                                                                                return;
                                                                              }
                                                                              FChecks->Posting = false;
                                                                              // A note left with nothing typed (a
                                                                              // new one left blank) ends with the
                                                                              // save: a typed one went with it.
                                                                              if (IsEditing(FTabComments.get()))
                                                                                FTabComments->Cancel();
                                                                              ShowStatusText("");
                                                                              RefreshDisplay();
                                                                              // Said once the save is over, as
                                                                              // the window's own mail says it.
                                                                              if (report.MailDisabled)
                                                                                QTimer::singleShot(0, this, [] {
                                                                                  ShowMsgBox(MailDisabledCaption,
                                                                                             MailDisabledText, mtError,
                                                                                             0, mbOK);
                                                                                });
                                                                            });

  FTabComments = std::make_unique<TFilterTable>(database);
  FTabComments->Name = "TabComments";
  FTabComments->SetTableName(tblLogCmt);
  FTabComments->SetMasterSource(FTabLog.get(), fldID);
  // A flag note edited here counts for the request's flag before it is saved.
  FUtils->EditedNotes = FTabComments.get();
  FTabAttach = std::make_unique<TFilterTable>(database);
  FTabAttach->Name = "TabAttach";
  FTabAttach->SetTableName(tblLogAtt);
  FTabAttach->SetMasterSource(FTabLog.get(), fldID);
  FSaver->DetailTables = {FTabComments.get(), FTabAttach.get()};

  FDataLog = new TDataSource(this);
  FDataLog->setObjectName("DataLog");
  FDataLog->SetAutoEdit(true);
  // Starting an edit (F9, Edit, a note, a flag...) reads the row afresh: the
  // control with the focus keeps what the user sees, and the save asks
  // about a change he did not see.
  FDataLog->SetKeepFocusedOnEdit(true);
  FDataComments = new TDataSource(this);
  FDataComments->setObjectName("Datacomments");
  FDataComments->SetAutoEdit(true);
  FDataComments->SetKeepFocusedOnEdit(true);
  // The status bar's word on another user's change follows the focus; the
  // links show their kept values first.
  ConnectFocusChanged(this, [this](QWidget*, QWidget*) {
    if (!FChangeNote.empty()) QTimer::singleShot(0, this, [this] { UpdateChangeNote(); });
  });
  connect(FDataLog, &TDataSource::StateChange, this, [this] { StateChanged(); });
  connect(FDataLog, &TDataSource::DataChange, this, [this](TField* field) {
    if (!field) DataChanged();
  });
  DataSet = FTabLog.get();
  FilterTable = FTabLog.get();
  SetupNotesTable();
}

void TProbForm::OpenTables() {
  // A table that cannot be opened ends the program (the open told why).
  for (TFilterTable* table : {FTabComments.get(), FTabAttach.get(), FTabLog.get()}) {
    bool opened = false;
    try {
      opened = ::OpenTable(*table);
    } catch (const std::exception& error) {
      throw EProgramHalt(ExitHalt, error.what());
    }
    if (!opened) throw EProgramHalt(ExitHalt, "Cannot open " + table->TableName());
  }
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

bool TProbForm::ValidateLookups(TDataSet& request, TTableRules* rules) {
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

std::vector<TValue> TProbForm::ShownValues() const {
  std::vector<TValue> values;
  if (!FTabLog->Active() || !FTabLog->HasCurrentRecord()) return values;
  for (int i = 0; i < FTabLog->FieldCount(); ++i) values.push_back(FTabLog->Fields(i).Value());
  return values;
}

void TProbForm::TellChangedBy(const std::vector<TValue>& before) {
  const std::string by = FieldText(*FTabLog, fldUpdatedBy);
  // The fields the other user changed, by their labels; the stamps say who.
  // Those whose control keeps the user's value (the focused one, or one he
  // changed) are named apart.
  const std::vector<std::string> older = FDataLog->OlderValueFields();
  std::string fields, kept;
  std::vector<std::string> keptNames;
  bool changed = false;
  int shown = 0;
  for (int i = 0; i < FTabLog->FieldCount() && size_t(i) < before.size(); ++i) {
    const TField& field = FTabLog->Fields(i);
    if (field.Calculated() || SameRequestValue(field.Value(), before[size_t(i)])) continue;
    changed = true;
    if (SameText(field.FieldName(), fldUpdated) || SameText(field.FieldName(), fldUpdatedBy)) continue;
    // A note marker is no field the user knows: its note shows on the Notes page.
    if (IsNoteMarkerField(field.FieldName())) continue;
    fields += (fields.empty() ? "" : ", ") + field.DisplayLabel();
    if (std::any_of(older.begin(), older.end(),
                    [&](const std::string& name) { return SameText(name, field.FieldName()); })) {
      kept += (kept.empty() ? "" : ", ") + field.DisplayLabel();
      keptNames.push_back(field.FieldName());
    } else {
      ++shown;
    }
  }
  if (!changed) return;
  std::string tail = "; its new values are shown.";
  if (!keptNames.empty())
    tail = "; " + kept + (keptNames.size() == 1 ? " still shows your value" : " still show your values") +
           (shown > 0 ? ", the other fields their new values." : ".");
  const std::string text = Caption() + " was changed by " + (by.empty() ? std::string("another user") : by) +
                           (fields.empty() ? std::string() : " (" + fields + ")") + tail;
  ShowStatusText(text);
  FChangeNote = text;
  FNoteKept = keptNames;
}

void TProbForm::UpdateChangeNote() {
  if (FChangeNote.empty()) return;
  // Another text took the line: the note is gone already.
  if (!StatusBar() || StatusBar()->LastMessage().toStdString() != FChangeNote) {
    FChangeNote.clear();
    return;
  }
  if (FNoteKept.empty()) return;
  const std::vector<std::string> older = FDataLog->OlderValueFields();
  for (const std::string& name : FNoteKept)
    if (std::any_of(older.begin(), older.end(), [&](const std::string& field) { return SameText(field, name); }))
      return;
  // Every field it named shows the stored value now.
  FChangeNote.clear();
  FNoteKept.clear();
  ShowStatusText("");
}

bool TProbForm::ShowsDeletedRequest() const { return FDeletedID != 0 && ShownRequestID() == FDeletedID; }

void TProbForm::RequestGone(int64_t id, const std::string& text) {
  FDeletedID = id;
  FDeletedText = text;
  FChangeNote.clear();
  FNoteKept.clear();
  ShowStatusText(text);
  // Its notes went with it: none shows (a note being typed stays as typed).
  if (FTabComments && FTabComments->Active() && FTabComments->State() == dsBrowse) FTabComments->Refresh();
  RefreshDisplay();
}

bool TProbForm::ReloadRequest(bool keepFocused) {
  if (!FTabLog->Active() || FTabLog->State() != dsBrowse) return true;
  const int64_t id = ShownRequestID();
  if (id != 0 && id == FDeletedID) {
    ShowStatusText(FDeletedText);
    return false;
  }
  const std::vector<TValue> before = ShownValues();
  bool stored = true;
  {
    std::optional<TKeepFocusedControl> keep;
    if (keepFocused) keep.emplace(*FDataLog);
    // Whether the request is still stored and what it holds are one read:
    // a request gone stays shown as last read, never replaced by the next.
    KeepShownRequest([&] {
      if (id != 0)
        stored = FTabLog->RefreshRecord();
      else
        FTabLog->Refresh();
    });
  }
  if (!stored) {
    TDatabase* database = FTabLog->Database();
    RequestGone(id, database ? DeletedRequestText(*database, id, Caption()) : Caption() + " was deleted.");
    return false;
  }
  RefreshDisplay();
  TellChangedBy(before);
  // A word that some field still shows the user's value goes once none does
  // (View > Refresh shows every stored value).
  UpdateChangeNote();
  return true;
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
  // An edit is saved through the window's save: its checks and questions,
  // and no "Saving..." left behind. A refused save keeps the request.
  if (!SettleBeforeMove()) throw EAbort();
  bool found = false;
  KeepShownRequest([&] { found = FTabLog->FindKey({TValue(id)}); });
  return found;
}

void TProbForm::KeepShownRequest(const std::function<void()>& move) {
  const std::string shown = FLastShownID;
  try {
    move();
  } catch (...) {
    // An edit that stays open (its save refused) moved nothing.
    if (FTabLog->Active() && FTabLog->State() == dsBrowse && !shown.empty()) {
      int64_t id = 0;
      try {
        if (ParseRequestID(shown, id)) FTabLog->FindKey({TValue(id)});
      } catch (const std::exception& error) {
        WriteTrace("Work Request", "Back to " + shown + " after a failed move: " + error.what());
      }
      try {
        RefreshDisplay();
      } catch (const std::exception& error) {
        WriteTrace("Work Request", std::string("Display after a failed move: ") + error.what());
      }
    }
    throw;
  }
}

std::string TProbForm::InvalidDatesText() const {
  if (!FTabLog->Active() || !FTabLog->HasCurrentRecord()) return {};
  std::vector<std::string> labels;
  for (int i = 0; i < FTabLog->FieldCount(); ++i) {
    const TField& field = FTabLog->Fields(i);
    if (!field.Calculated() && field.HoldsInvalidDate()) labels.push_back(field.DisplayLabel());
  }
  if (labels.empty()) return {};
  std::string names;
  for (size_t i = 0; i < labels.size(); ++i)
    names += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
  return labels.size() == 1 ? names + " holds a date the program cannot read: type a date to put it right."
                            : names + " hold dates the program cannot read: type dates to put them right.";
}

bool TProbForm::SettleBeforeMove() {
  if (Editing()) {
    // A change (a field, a typed note, a new entry) is saved as a move saves
    // a typed field: through the window's save, its checks and questions.
    bool changed = true;
    try {
      changed = FSaver->HasChanges();
    } catch (const std::exception&) {
      // a value the field refuses: the save tells it
    }
    if (!changed)
      DiscardChanges();
    else if (!SaveButtonClick() || Editing())
      return false;   // refused, or told: the window stays on its request
  }
  // Typing kept on a request that could not take it.
  return DropKeptNote();
}

void TProbForm::Open(const std::string& id, bool show) {
  if (id == "-1") {
    NewRecord();
  } else if (id != "0" && id != ShownID()) {
    int64_t number = 0;
    if (ParseRequestID(id, number)) MoveTo(number);
    RefreshDisplay();
  }
  // A re-layout that did not complete is done before the window shows.
  if (show && FReLayoutPending && !isVisible()) ReLayout();
  if (show && BringFormForward(this)) {
    FPages->setCurrentIndex(0);
    if (FTitle->isEnabled()) FTitle->setFocus();
  }
  ApplyRights();
}

// ---- commands ------------------------------------------------------------------

void TProbForm::NewRecord() {
  FPages->setCurrentIndex(0);
  if (Inserting()) return;
  if (!SettleBeforeMove()) throw EAbort();
  FTabLog->Insert();
}

void TProbForm::NewRelated(int kind) {
  if (Inserting()) return;
  // The request shown is settled first: its save never takes the relation
  // meant for the new one.
  if (!SettleBeforeMove()) throw EAbort();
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
  FDeletedID = 0;   // a new request is never the deleted one, whatever its id
  TDataSet& log = *FTabLog;
  // A default its field cannot take, lookup lists included, is left out.
  if (FRules)
    FRules->ApplyDefaults(log, [this](const TField& field, std::string& text) {
      return TypedLookupValueRefusal(field, &FRules->Data(), text);
    });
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
  if (const std::string leftOut = FRules ? FRules->Data().UntoldLeftOutDefaults() : std::string(); !leftOut.empty())
    ShowStatusText(leftOut);   // said once, without a box that would take the typing
}

void TProbForm::EditButtonClick() {
  if (!Editing()) FTabLog->Edit();
  SetEditButtons();
}

bool TProbForm::SaveButtonClick() {
  if (!Editing()) return true;
  // However the post ends, "Saving..." does not outlive it; a request
  // found deleted stays said.
  const auto done = qScopeGuard([this] {
    ShowStatusText(ShowsDeletedRequest() ? FDeletedText : std::string());
    SetEditButtons();
  });
  try {
    return FSaver->Save();
  } catch (const EFieldValueError&) {
    // A value a field does not take: told once in the field's words, the
    // focus back in the field, every typed field kept; nothing is stored.
    ReportDataControlError(this);
    return false;
  }
}

void TProbForm::CancelButton1Click() {
  if (!Editing()) {
    QApplication::beep();
  } else {
    // An edit that changed nothing ends without a question.
    bool changed = true;
    try {
      changed = FSaver->HasChanges();
    } catch (const std::exception&) {
      // a value the field refuses is a change the user made
    }
    if (changed && ShowMsgBox("Confirm Cancel Changes", "Cancel changes to this record?", mtConfirmation, 0,
                              mbYes | mbNo) != mrYes)
      return;
    DiscardChanges();
  }
  // The stored row shows everywhere: the user dropped his edits.
  if (FTabLog->Active() && FTabLog->State() == dsBrowse) ReloadRequest(false);
  RefreshDisplay();
}

void TProbForm::DiscardChanges() {
  ShowStatusText("");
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
  if (!SettleBeforeMove()) return;
  KeepShownRequest([this] { FTabLog->First(); });
}
void TProbForm::Previous1Click() {
  if (!SettleBeforeMove()) return;
  KeepShownRequest([this] { FTabLog->Prior(); });
}
void TProbForm::Next1Click() {
  if (!SettleBeforeMove()) return;
  KeepShownRequest([this] { FTabLog->Next(); });
}
void TProbForm::Last1Click() {
  if (!SettleBeforeMove()) return;
  KeepShownRequest([this] { FTabLog->Last(); });
}

void TProbForm::Goto1Click() {
  FGotoID->setFocus();
  FGotoID->selectAll();
}

void TProbForm::GotoIDKeyPress() {
  const std::string text = TrimBlanksAndLineBreaks(FGotoID->text().toStdString());
  FGotoID->clear();
  FGotoID->setFocus();
  if (text.empty()) return;
  int64_t id = 0;
  if (!ParseRequestID(text, id)) {
    QApplication::beep();
    ShowMsgBox("Not Found", text + " is not a valid ID", mtError, 0, mbOK);
    return;
  }
  // A number that is no request is said before anything of the request
  // shown is settled: the window stays with what is typed. A deleted one is
  // said deleted, by whom.
  const auto notFound = [&] {
    QApplication::beep();
    TDatabase* database = FTabLog->Database();
    if (database && WorkRequestWasDeleted(*database, id))
      ShowMsgBox("Record Deleted", DeletedRequestText(*database, id, "Work Request " + std::to_string(id)), mtError, 0,
                 mbOK);
    else
      ShowMsgBox("Not Found", text + " not found.", mtError, 0, mbOK);
  };
  if (TDatabase* database = FTabLog->Database(); database && !WorkRequestExists(*database, id)) {
    notFound();
    return;
  }
  // A pending edit is settled first, as any move does.
  if (!SettleBeforeMove()) return;
  bool found = false;
  KeepShownRequest([&] { found = FTabLog->FindKey({TValue(id)}); });
  if (!found) {
    notFound();
    return;
  }
  RefreshDisplay();
}

void TProbForm::GotoIDExit() { FGotoID->clear(); }

// The user's own View > Refresh: every control shows the stored value.
void TProbForm::Refresh1Click() {
  if (FTabLog->State() != dsBrowse) return;
  ReloadRequest(false);
}

void TProbForm::ZoomClick(QAction* item) {
  if (!item) return;
  SetZoom(*this, item);
}

void TProbForm::BoldFont1Click() {
  QAction* bold = Item(cmBoldFont);
  bold->setChecked(!bold->isChecked());
  ApplyBoldFont();
}

void TProbForm::ApplyBoldFont() {
  QAction* bold = Item(cmBoldFont);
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
  // The request's own fields are saved as the window saves them: judged
  // against what the user saw in the viewer. A note goes with its table.
  if (FViewers[page] && page != 1) FViewers[page]->SaveRecord = [this] { return SaveButtonClick(); };
}

void TProbForm::DateDetailsClick() {
  ShowDateInfo(FDaysOpen);
  RefreshDisplay();
}

// ---- the form's finishing and the active field --------------------------------------

void TProbForm::BindAdminItems() {
  QMenu* admin = FindNamedMenu(*this, QStringLiteral("Admin1"));
  QAction* rules = FindNamedAction(*this, cmRules);
  if (!admin) return;
  if (rules) {
    FItems[cmRules] = rules;
    connect(rules, &QAction::triggered, this, [this] { RunGuarded([this] { Rules1Click(nullptr); }); });
  }
  QAction* customize = AddCustomizeWorkRequestItem(*admin, rules);
  QAction* paths = AddAttachmentPathsItem(*admin, customize);
  FAdminProperties = AddTablePropertiesItem(*admin, paths);
  FAdminProperties->setObjectName(cmTableProperties);
  FItems[cmCustomizeWorkRequest] = customize;
  FItems[cmChangeAttachementPaths] = paths;
  FItems[cmTableProperties] = FAdminProperties;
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

void TProbForm::TreeButtonClick() {
  int64_t id = 0;
  if (ParseRequestID(ShownID(), id)) ShowRelationshipTree(id, true);
}

void TProbForm::ChangeHistory1Click() {
  const std::string id = ShownID();
  if (!id.empty()) OpenChangeHistory(id, true);
}

// ---- display -------------------------------------------------------------------

// The page captions: the description's, the resolution's, then the Related
// page and the note tabs (which renew the Attachments page too).
void TProbForm::UpdatePageCaptions() {
  FPages->setTabText(0, " Work Request ");
  // The "*" and the maroon caption are the field rules' required mark
  // (MarkRequired): only while the request is edited and the resolution is
  // required now. The caption keeps it.
  std::string res = FPages->PageTag(2) != 0 ? "*" : "";
  TField* resolution = FTabLog->Active() ? FTabLog->FindField(fldResolution) : nullptr;
  const std::string label = resolution ? resolution->DisplayLabel() : std::string("Resolution");
  const bool written = resolution && !resolution->IsNull() && !resolution->AsString().empty();
  res += written ? " " + label + " " : " " + label + " - none ";
  FPages->setTabText(2, QString::fromStdString(res));
  RefreshRelated();
  RefreshNoteTabs();
}

// The id of the request shown, 0 without one (a new request, no table).
int64_t TProbForm::ShownRequestID() const {
  int64_t id = 0;
  if (!FTabLog->Active() || Inserting() || !FTabLog->HasCurrentRecord()) return 0;
  if (!ParseRequestID(FieldText(*FTabLog, fldID), id)) return 0;
  return id;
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
  FDiscussHint = discuss < 1           ? "Not Discussed|"
                 : discussedBy.empty() ? "Discussed|"
                                       : "Discussed by " + discussedBy + "|";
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
  // The lookup values the record holds as it is shown: an inactive one among
  // them stays acceptable at its save.
  if (FTabLog->State() == dsBrowse && !FSecondWindow) RememberLookupValues(this);
  // A date the program cannot read shows empty: the status bar says which,
  // for as long as the request shown holds one.
  const std::string invalid = InvalidDatesText();
  if (!invalid.empty() && FChangeNote.empty() && !ShowsDeletedRequest() && StatusBar() &&
      StatusBar()->LastMessage().toStdString() != invalid)
    ShowStatusText(invalid);
  else if (invalid.empty() && !FInvalidDatesShown.empty() && StatusBar() &&
           StatusBar()->LastMessage().toStdString() == FInvalidDatesShown)
    ShowStatusText("");
  FInvalidDatesShown = invalid;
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
  if (QAction* button = Item(btNew)) button->setChecked(state == dsInsert);
  if (QAction* button = Item(btEdit)) button->setChecked(state == dsEdit);
  const bool editing = state == dsEdit || state == dsInsert;
  if (QAction* button = Item(btSave)) button->setEnabled(editing);
  if (QAction* button = Item(cmSave)) button->setEnabled(editing);
}

void TProbForm::UpdateSwitches() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  const bool notNew = !Inserting();
  // The notes need the edit right; reports, mail and refresh only a saved
  // request (reading and printing are no edits).
  FNotes->SetReadOnly(!(canEdit && notNew));
  for (const char* name : {cmPrint, btPrint, cmViewDetail, "ToFile1", "ToApplication1", "ToClipboard1", "Refresh1"})
    if (QAction* item = Item(name)) item->setEnabled(notNew);
  if (QAction* sendTo = FindNamedAction(*this, QStringLiteral("SendTo1"))) sendTo->setEnabled(notNew);
  if (QAction* mail = Item(btMail)) mail->setEnabled(MailOn && notNew);
  if (QAction* mail = Item(cmMailRecipient)) mail->setEnabled(MailOn && notNew);
  for (const char* name : {cmNewPeer, cmNewChild, cmNewParent, "DuplicateRequest1", "DuplicatePeer1", "DuplicateChild1",
                           "DuplicateParent1"})
    if (QAction* item = Item(name)) item->setEnabled(canEdit && notNew);
  // An entry not yet saved cannot be deleted.
  if (QAction* item = Item(cmDelete)) item->setEnabled(notNew && permission && permission->HasRight(vrEditRules));
  UpdateFindSwitches();
  UpdateNoteSwitches();
}

void TProbForm::ApplyRights() {
  TVeskPermission* permission = ClientHost().Permission();
  const bool canEdit = permission && permission->HasRight(vrEditRecords);
  const bool canDelete = permission && permission->HasRight(vrEditRules);
  for (const char* name : {cmNew, btNew, cmNewPeer, cmNewChild, cmNewParent, pmEdit, btEdit, cmSave, btSave, cmCancel,
                           btCancel, cmUndo, cmCut, cmPaste, btCut, btPaste})
    if (QAction* item = Item(name)) item->setEnabled(canEdit);
  EnableMaintenanceCommands(this, true);
  if (QAction* item = Item(cmDelete)) item->setEnabled(canDelete);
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
  if (FTabLog->State() == dsBrowse && FTabLog->HasCurrentRecord()) ReloadRequest();
  if (FRules) FRules->ApplyAllProtection();
  UpdateSwitches();
  SetEditButtons();
}

void TProbForm::StateChanged() {
  SetEditButtons();
  // Required marks show while the request is edited (a new one's once its
  // defaults are in, TabLogAfterInsert); they all go with the edit.
  if (FRules && FTabLog->Active() && FTabLog->State() != dsInsert) FRules->MarkRequired(*FTabLog);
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
    // Another request: the words on the last one (another user's change,
    // its deletion) go.
    const std::string line = StatusBar() ? StatusBar()->LastMessage().toStdString() : std::string();
    const bool deletedSaid = !FDeletedText.empty() && line == FDeletedText && !ShowsDeletedRequest();
    if (!FChangeNote.empty() || deletedSaid) {
      FChangeNote.clear();
      FNoteKept.clear();
      ShowStatusText("");
    }
    RefreshDisplay();
    // The search dialog may ask to keep the page for one move.
    if (!TakeKeepPage()) FPages->setCurrentIndex(0);
  }
  SetEditButtons();
}

// ---- events --------------------------------------------------------------------

bool TProbForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    const int page = watched == FDescription || watched == FDescription->viewport() ? 0
                     : watched == FNotes || watched == FNotes->viewport()           ? 1
                     : watched == FResolution || watched == FResolution->viewport() ? 2
                                                                                    : -1;
    if (page >= 0) {
      viewMemoShow(page);
      return true;
    }
  }
  if (watched == FDaysOpen && event->type() == QEvent::Resize) {
    // The date details button stays inside the edit's right end.
    if (auto* details = FDaysOpen->findChild<QToolButton*>(btDateDetails)) DockButtonInEdit(details, FDaysOpen);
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

namespace {

// A key that would start an edit: F9, or a character typed without Ctrl,
// Alt or Meta.
bool IsEditKey(const QKeyEvent& key) {
  if (key.key() == Qt::Key_F9 && key.modifiers() == Qt::NoModifier) return true;
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = key.text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}   // namespace

bool TProbForm::ReadOnlyKey(const QKeyEvent& key, bool tell) {
  TVeskPermission* permission = ClientHost().Permission();
  if ((permission && permission->HasRight(vrEditRecords)) || !FTabLog->Active() || !IsEditKey(key)) return false;
  if (tell) ShowStatusText("Read-only: you may view this Work Request but not change it.");
  return true;
}

void TProbForm::keyPressEvent(QKeyEvent* event) {
  if (ReadOnlyKey(*event)) {
    event->accept();
    return;
  }
  TVeskForm::keyPressEvent(event);
}

bool TProbForm::event(QEvent* event) {
  // F9 belongs to the Edit item, which is disabled without the right: the
  // key comes as a key press instead, which keyPressEvent answers.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F9 && ReadOnlyKey(*key, false)) {
      event->accept();
      return true;
    }
  }
  return TVeskForm::event(event);
}

void TProbForm::changeEvent(QEvent* event) {
  TVeskForm::changeEvent(event);
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && FCreated)
    ApplyWindowColors();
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
      } catch (...) {
        ReportDataControlError(this, "Error");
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

void FreeProbForm() {
  for (TProbForm* form : TProbForm::Windows()) delete form;
}
