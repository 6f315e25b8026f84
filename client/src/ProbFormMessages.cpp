// The work-request window's reports and Send To, find and replace as host of
// the search dialog, the window messages it answers and its new log-in.
#include "client/CommandNames.h"
#include "client/ProbForm.h"

#include "client/ClientHost.h"
#include "data/VeskPerm.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/LookupValidation.h"
#include "client/MainForm.h"
#include "client/RequestFields.h"
#include "client/SearchDialog.h"
#include "client/StandardMenus.h"
#include "client/TableOpen.h"
#include "client/ViewServices.h"
#include "controls/AppHandlers.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/FormGlobals.h"
#include "controls/FormPanel.h"
#include "controls/IncSearchCombo.h"
#include "controls/LookupCombo.h"
#include "controls/RuleControl.h"
#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"

#include <QAbstractButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QToolBar>

#include <algorithm>
#include <optional>
#include <utility>

// ---- reports, mail and Send To ---------------------------------------------------

// Every report of the window is the request shown, in the print view, with
// the Edit button opening it again in this window.
void TProbForm::RunDetail(int mode) {
  if (!FTabLog->Active() || Inserting()) return;
  const std::string id = FieldText(*FTabLog, fldID);
  if (id.empty()) return;
  const char* buttonName = mode == 1 ? btPrint : mode == 2 ? btMail : nullptr;
  QAction* button = buttonName ? Item(buttonName) : nullptr;
  // The button stays down while the report runs, released also on errors.
  TButtonDown pressed(button);
  TDetailViewRequest request;
  request.TableName = tblLog;
  request.Record = id;
  request.Mode = mode;
  request.Title = GetRecordCaption(*FTabLog);
  request.Flags = 1;   // the print view
  request.Edit = [](TDataSet& report) { OpenWorkRequestLink(report); };
  if (mode == 5 || mode == 6) request.Target = "Log" + id;
  ViewServices().RunDetailReport(*FTabLog, request);
}

void TProbForm::ViewDetail() { RunDetail(0); }
void TProbForm::Print1Click() { RunDetail(1); }
void TProbForm::MailButtonClick() { RunDetail(2); }
void TProbForm::ToFile1Click() { RunDetail(4); }
void TProbForm::ToApplication1Click() { RunDetail(5); }
void TProbForm::ToClipboard1Click() { RunDetail(6); }

void TProbForm::PrinterSetup1Click() { ExecutePrinterSetup(FPrintPortrait); }

// The detail of the active lookup combo's value, over a private copy of its
// table positioned on the value.
bool TProbForm::InfoClick() {
  auto* combo = qobject_cast<TKestroDBComboEdit*>(ActiveFieldControl());
  if (!combo && FFields) combo = FFields->LastLookupCombo();
  TVeskTableCache* cache = combo ? combo->TableCache() : nullptr;
  if (!cache) return false;
  const std::string value = cache->FindValueText(TrimBlanksAndLineBreaks(combo->text().toStdString()), -1);
  if (value.empty()) return false;
  TFilterTable table(FTabLog->Database());
  table.SetTableName(cache->PhysicalTable());
  // A user-defined table (Table1..Table10) shares Lookups with the others:
  // the binding names it, so the detail reads its rows and takes its rules
  // and captions, not those of another table with the same value.
  if (cache->Shared())
    if (TVeskLookupCache* lookups = ClientHost().LookupCache()) lookups->BindDataSet(table, cache->Name());
  table.BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  // FindLookupValue selects the all-values index.
  if (!OpenTable(table) || !FindLookupValue(table, *cache, value)) return false;
  // The lookup table's labels for the detail.
  if (TRuleControl* control = ClientHost().RuleControl()) control->GetRules(table).BindToForm(table, nullptr);
  TDetailViewRequest request;
  request.TableName = cache->Name();
  request.Record = value;
  request.Mode = 0;
  request.Title = cache->GetLabel() + ": " + value;
  request.Flags = 2;   // the information view
  request.Edit = [name = cache->Name(), value](TDataSet&) { OpenLookupLink(name, value); };
  ViewServices().RunDetailReport(table, request);
  return true;
}

// ---- find and replace ---------------------------------------------------------------

// The window as the search dialog's host. It owns the dialog, so the dialog
// goes before the host it refers to.
class TProbForm::TFindHost : public TSearchHost {
 public:
  explicit TFindHost(TProbForm& form) : Form(form) {}
  ~TFindHost() override { Dialog.reset(); }

  TProbForm& Form;
  std::unique_ptr<TSearchDialog> Dialog;

  QWidget* HostWindow() override { return &Form; }
  TRules* FieldRules() override { return Form.FRules; }
  QAbstractButton* FindNextButton() override { return Form.ToolButton("FindNextButton"); }
  QAbstractButton* FindPriorButton() override { return Form.ToolButton("FindPriorButton"); }
  TField* NotesField() override { return Form.FNotes ? Form.FNotes->Field() : nullptr; }
  TField* NoteAuthorField() override { return Form.FNoteAuthor ? Form.FNoteAuthor->Field() : nullptr; }
  void BeforeSearch() override { Form.DisableFind(); }
  void AfterSearch() override { Form.EnableFind(); }
  void ReplaceValue(TSearchDialog& dialog, TField& field, const std::string& searchText, int& result, bool& confirmEach,
                    QWidget* control, const std::string& replacement) override {
    Form.ReplaceInField(dialog, field, searchText, result, confirmEach, control, replacement);
  }
  void KeepPage() override { Form.FKeepPage = true; }
  // A note goes through the layer's note write, on the request it belongs
  // to; the request's own fields through its save.
  bool StoreReplacement(TDataSet& dataSet) override {
    if (&dataSet == Form.FTabComments.get()) return Form.WriteNoteEdit();
    return TSearchHost::StoreReplacement(dataSet);
  }
};

TSearchDialog* TProbForm::SearchDialog() const { return FFindHost ? FFindHost->Dialog.get() : nullptr; }

void TProbForm::EnsureSearchDialog() {
  if (SearchDialog()) return;
  FFindHost = std::make_shared<TFindHost>(*this);
  FFindHost->Dialog = std::make_unique<TSearchDialog>(*FFindHost, this);
}

QAbstractButton* TProbForm::ToolButton(const char* name) const {
  auto* tools = findChild<QToolBar*>("ToolPanel");
  QAction* action = Item(name);
  return tools && action ? qobject_cast<QAbstractButton*>(tools->widgetForAction(action)) : nullptr;
}

void TProbForm::DisableFind() {
  for (const char* name : {"FindButton", "FindNextButton", "FindPriorButton"}) {
    QAbstractButton* button = ToolButton(name);
    if (button && button->isDown()) continue;   // the running search's own button
    if (QAction* item = Item(name)) item->setEnabled(false);
  }
  for (const char* name : {"Find1", "FindNext1", "FindPrior1", "Replace1"})
    if (QAction* item = Item(name)) item->setEnabled(false);
}

void TProbForm::EnableFind() {
  // A new request cannot be searched from.
  if (FTabLog->Active() && Inserting()) {
    DisableFind();
    return;
  }
  for (const char* name : {"FindButton", "FindNextButton", "FindPriorButton", "Find1", "FindNext1", "FindPrior1"})
    if (QAction* item = Item(name)) item->setEnabled(true);
  // Replacing is an edit.
  TVeskPermission* permission = ClientHost().Permission();
  if (QAction* item = Item("Replace1")) item->setEnabled(permission && permission->HasRight(vrEditRecords));
}

bool TProbForm::FindEnabled() const {
  QAction* find = Item("Find1");
  return find && find->isEnabled() && !(FTabLog->Active() && Inserting());
}

void TProbForm::UpdateFindSwitches() {
  if (TSearchDialog* dialog = SearchDialog(); dialog && dialog->Busy()) return;
  EnableFind();
}

// The data control the search starts from: the last active one of the
// window, else the focused one, else the title.
QWidget* TProbForm::LastDataControl() const {
  for (QWidget* control : {CurrentControl.data(), focusWidget()})
    if (control && control->window() == this && GetControlField(control)) return control;
  return FTitle;
}

void TProbForm::Find1Click(bool replacePage) {
  if (!FindEnabled()) return;
  DisableFind();
  const auto enable = qScopeGuard([this] { EnableFind(); });
  EnsureSearchDialog();
  SearchDialog()->ShowSearch(LastDataControl(), ToolButton("FindButton"), replacePage);
}

void TProbForm::FindNext1Click() {
  if (!FindEnabled()) return;
  DisableFind();
  const auto enable = qScopeGuard([this] { EnableFind(); });
  EnsureSearchDialog();
  SearchDialog()->FindNext(LastDataControl(), ToolButton("FindNextButton"));
}

void TProbForm::FindPrior1Click() {
  if (!FindEnabled()) return;
  DisableFind();
  const auto enable = qScopeGuard([this] { EnableFind(); });
  EnsureSearchDialog();
  SearchDialog()->FindPrior(LastDataControl(), ToolButton("FindPriorButton"));
}

void TProbForm::ReplaceInField(TSearchDialog& dialog, TField& field, const std::string& searchText, int& result,
                               bool& confirmEach, QWidget* control, const std::string& replacement) {
  ReplaceHostField(*FFindHost, dialog, field, searchText, result, confirmEach, control, replacement);
}

bool TProbForm::TakeKeepPage() { return std::exchange(FKeepPage, false); }

// ---- window messages ------------------------------------------------------------------

bool TProbForm::FormMessage(TFormMessageEvent& message) {
  switch (message.Code) {
    case vmRules:
      RunGuarded([this] {
        ReLayout();
        UpdatePageCaptions();
      });
      break;
    case vmLogin:
      RunGuarded([this] {
        ApplyRights();
        AfterRelogin(*this);
      });
      break;
    case vmRequestsChanged: {
      // The poll learns that this window took its list, also after an
      // error; a notice left for an open drop-down list stays pending, so
      // the poll keeps the list and tells the window again.
      bool taken = true;
      try {
        taken = ApplyChangedRequest();
      } catch (const std::exception& error) {
        WriteTrace("Work Request", std::string("Change check: ") + error.what());
      }
      if (ChangedIDs && taken) ChangedIDs->WorkHandled = true;
      break;
    }
    case vmGotoNote:
      if (message.Param < 0) RunGuarded([this, &message] { ShowFoundNote(message.Param); });
      break;
    case vmRefreshRequest:
      // As the change poll: the focused control keeps what the user sees.
      if (FTabLog->Active() && FTabLog->State() == dsBrowse) RunGuarded([this] { ReloadRequest(); });
      break;
    case vmHints:
      ApplyPageToolHints();
      break;
    default:
      break;
  }
  // Every code ends with the default handling.
  return TVeskForm::FormMessage(message);
}

bool TProbForm::ApplyChangedRequest() {
  // Changes by others: nothing while editing, nothing already taken.
  if (!ChangedIDs || !FTabLog->Active() || FTabLog->State() != dsBrowse) return true;
  const int64_t last = LastChangeID;
  if (FTabLog->LastChangeID() >= last) return true;
  if (TFilterTable* shared = ClientHost().TabLog()) shared->SetChangeTime(NowDateTime());
  const std::string shown = ShownID();
  const auto& ids = ChangedIDs->IDs;
  if (shown.empty() || std::find(ids.begin(), ids.end(), shown) == ids.end()) return true;
  // An open drop-down list is not pulled away from the user: the notice
  // waits for the next poll.
  if (auto* combo = qobject_cast<TCustomIncCombo*>(focusWidget()); combo && combo->DroppedDown()) return false;
  // The control with the focus keeps its text, cursor and selection: the
  // user's next keystroke goes where he sees it. It shows the stored value
  // when it loses the focus; a change the user makes to it meanwhile is
  // judged at the save against the value he saw. A request deleted stays
  // shown, and the notice is taken all the same.
  ReloadRequest();
  FTabLog->SetLastChangeID(last);
  return true;
}

void TProbForm::ReLayout() {
  setUpdatesEnabled(false);
  const auto paint = qScopeGuard([this] { setUpdatesEnabled(true); });
  FReLayoutPending = true;
  // The edit is saved first; a refused save leaves the re-layout pending.
  if (Editing() && !SaveButtonClick()) return;
  CurrentControl = nullptr;
  // The form panel's controls are made again; the info button, the date
  // button and the focus marker stay with the panel (TRequestFields).
  if (FRules) FRules->UnbindControls();
  if (FFields) FFields->Build(*FDataLog);
  FFormPanel->setFixedHeight(std::max(FFormPanel->FormBottom + 4, 40));
  if (FRules) {
    FRules->BindToForm(*FTabLog, this);
    FieldRules = FRules;
  }
  TMyAppUtils::HideInternalLogFields(*FTabLog);
  UpdateFieldHints(*this);
  FReLayoutPending = false;
}

// The page tool panels (the page widgets named "...ToolPanel") show their
// buttons' tooltips as the tool bar does.
void TProbForm::ApplyPageToolHints() {
  if (!FPages) return;
  for (QWidget* panel : FPages->findChildren<QWidget*>()) {
    if (!panel->objectName().endsWith("ToolPanel")) continue;
    for (QWidget* control : panel->findChildren<QWidget*>()) {
      const QVariant hint = control->property("kestroHint");
      if (!hint.isValid()) continue;
      control->setToolTip(ToolBarHints ? HintTooltip(hint.toString()) : QString());
    }
  }
}

// ---- log-in ---------------------------------------------------------------------------

void TProbForm::Login1Click() {
  if (auto* main = dynamic_cast<TQixForm*>(ClientWindow(TWindowKind::Main)); main && main->AskSaveTabs() == mrCancel)
    return;
  CloseViewWindows();
  bool busy = false;
  const auto done = qScopeGuard([this, &busy] {
    if (busy) ShowWorking(*this, false);
    RunGuarded([this] {
      StateChanged();
      RefreshDisplay();
    });
  });
  if (!Relogin(*this)) return;
  {
    // The hourglass while the request is being edited, else the busy state.
    std::optional<THourglass> hourglass;
    if (Editing()) {
      hourglass.emplace();
    } else {
      ShowWorking(*this, true);
      busy = true;
    }
    UpdateStatusUser(this);
    NotifyTableWindows(*FTabLog, vmLogin, this);
    // A further window is not the one the windows of Log are told about.
    if (ClientWindow(TWindowKind::WorkRequest) != this) {
      ApplyRights();
      AfterRelogin(*this);
    }
  }
  if (busy) {
    ShowWorking(*this, false);
    busy = false;
  }
}
