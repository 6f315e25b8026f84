// The main window's tab commands (new, modify and delete a tab through the
// tab dialog), the header sort/filter menu and the work around long scans.
//
// A tab is built beside the others before anything is taken down: the new
// tab's view is made first (a copy of the current tab, a saved list view or
// a record set), and only when it is complete is the grid detached, a
// changed tab's old entry deleted and the strip rebuilt. A list file that
// cannot give a view of the work requests leaves the tabs as they were.
#include "client/MainForm.h"

#include "client/ClientHost.h"
#include "client/CommandNames.h"
#include "client/EditUtils.h"
#include "client/QuickSortFilter.h"
#include "client/Startup.h"
#include "client/TabDialogs.h"
#include "client/ViewServices.h"
#include "controls/CountPanel.h"
#include "controls/FilterGrid.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/TabControls.h"
#include "controls/VeskForm.h"
#include "data/Fieldmap.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "data/VeskTabList.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/QtText.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>

#include <algorithm>
#include <filesystem>

namespace {

constexpr int NewTabHelp = 48;
constexpr int ModifyTabHelp = 79;
constexpr int DeleteTabHelp = 98;
// The largest list file a tab is made from (bytes), as for the list windows.
constexpr long long MaxListFileSize = 4 * 1024 * 1024;

QAction* FindItem(QMenu* menu, const char* name) {
  for (QAction* action : menu->actions())
    if (action->objectName() == QLatin1String(name)) return action;
  return nullptr;
}

QAction* MakeItem(QMenu* menu, const char* name, const QString& text, const QString& hint) {
  auto* action = new QAction(text, menu);
  action->setObjectName(name);
  action->setStatusTip(GetLongHint(hint));
  return action;
}

// Puts an item before Save Tab Settings once that is added to the menu
// (the menu's own items may come after the tab items are made). An item is
// named only after it was added, so each new item is watched for its name.
class TPlaceBeforeSave : public QObject {
 public:
  TPlaceBeforeSave(QMenu* menu, QAction* item) : QObject(menu), FMenu(menu), FItem(item) {
    menu->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (FDone || watched != FMenu || event->type() != QEvent::ActionAdded) return false;
    QAction* added = static_cast<QActionEvent*>(event)->action();
    if (!added || added == FItem) return false;
    if (added->objectName() == QLatin1String(cmSaveTabs)) {
      Place(added);
    } else {
      connect(added, &QObject::objectNameChanged, this, [this, added](const QString& name) {
        if (name == QLatin1String(cmSaveTabs)) Place(added);
      });
    }
    return false;
  }

 private:
  void Place(QAction* save) {
    if (FDone || !FMenu->actions().contains(save)) return;
    FDone = true;
    FMenu->removeEventFilter(this);
    FMenu->removeAction(FItem);
    FMenu->insertAction(save, FItem);
    deleteLater();
  }

  QMenu* FMenu;
  QAction* FItem;
  bool FDone = false;
};

void CannotUseListFile(const std::string& path, const std::string& reason) {
  std::string text = "Corrupt ListView File. \r\r\r" + path;
  if (!reason.empty()) text += "\r\r" + reason;
  WriteTrace("Open View File", text);
  ShowMsgBox("Cannot Open File", text, mtError, 0, mbOK);
}

}   // namespace

// ---- the Tabs menu -------------------------------------------------------------------------

void TQixForm::BuildTabItems(QMenu* tabs) {
  if (!tabs) return;
  QAction* items[] = {
      MakeItem(tabs, cmNewTab, "&New Tab...", "Adds a new tab to the window"),
      MakeItem(tabs, cmModifyTab, "&Modify Tab...", "Changes the tab name or description"),
      MakeItem(tabs, cmDeleteTab, "&Delete Tab...", "Deletes the tab"),
      MakeItem(tabs, cmSetTitle, "Set &Title", "Changes the title text of the view"),
  };
  connect(items[0], &QAction::triggered, this, [this] { NewTabClick(); });
  connect(items[1], &QAction::triggered, this, [this] { ModifyTabClick(); });
  connect(items[2], &QAction::triggered, this, [this] { DeleteTabClick(); });
  connect(items[3], &QAction::triggered, this, [this] { SetTitleClick(); });
  QAction* display = MakeItem(tabs, cmTabDisplay, "Tab Dis&play...", "Changes the position and style of the tabs");
  connect(display, &QAction::triggered, this, [this] { TabDisplayClick(); });

  QAction* reload = FindItem(tabs, cmReloadTabs);
  QAction* save = FindItem(tabs, cmSaveTabs);
  for (QAction* item : items) tabs->insertAction(reload, item);
  if (save) {
    tabs->insertAction(save, display);
  } else {
    tabs->addAction(display);
    new TPlaceBeforeSave(tabs, display);
  }
}

void TQixForm::SetTitleClick() { FTitlePanel->EditTitle(); }

void TQixForm::TabDisplayClick() {
  ShowTabDisplaySettings(*FNoteBook);
  ArrangeTabs();
  ApplyFitWidth();
}

// ---- new, modify and delete -------------------------------------------------------------------

void TQixForm::NewTabClick() {
  if (!FReady) return;
  TNewTabForm dialog(this);
  dialog.setWindowTitle(QStringLiteral("New Tab Properties"));
  dialog.SetHelpContext(NewTabHelp);
  dialog.SetTabLabel(std::string());
  dialog.SetDescription(std::string());
  ApplyTabDialog(dialog, -1);
  UpdateTabHints();
}

void TQixForm::ModifyTabClick() {
  if (!FReady) return;
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  const int index = CurrentTab();
  TFilterTable* table = FTabList->GetTable(index);
  if (!table) return;
  const std::string label = FTabList->GetTabName(index);
  TNewTabForm dialog(this);
  dialog.setWindowTitle(QStringLiteral("Modify Tab Properties - ") + Q(label));
  dialog.SetHelpContext(ModifyTabHelp);
  dialog.SetTabLabel(label);
  dialog.SetDescription(GetTitle(table));
  ApplyTabDialog(dialog, index);
  UpdateTabHints();
}

void TQixForm::DeleteTabClick() {
  if (!FReady) return;
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  const int index = CurrentTab();
  TFilterTable* table = FTabList->GetTable(index);
  // The window always keeps one tab.
  if (!table || FTabList->Count() < 2) {
    QApplication::beep();
    return;
  }
  TNewTabForm dialog(this);
  dialog.SetHelpContext(DeleteTabHelp);
  if (dialog.ShowForDelete(FTabList->GetTabName(index), GetTitle(table)) != mrOk) return;
  {
    TFlagGuard rebuilding(FRebuilding);
    DetachGrid();
    FStatusPanel->SetTable(nullptr);
    CurrentViewTable = nullptr;
    TabsNeedSaving = true;
    FTabList->DeleteTab(index);
    FNoteBook->SyncTabs();
  }
  const int next = std::max(0, std::min(index, FTabList->Count() - 1));
  SelectTab(next);
  ApplyFitWidth();
  UpdateTabHints();
}

bool TQixForm::MakeTabView(TNewTabForm& dialog, TFilterTable& table, TFilterTable* current, TFilterTable* modified) {
  switch (dialog.SourceKind()) {
    case tsCurrentTab: {
      if (current && current != &table)
        table.AssignTable(*current);
      else
        table.SetTableName(tblLog);
      return true;
    }
    case tsListFile: {
      const std::string path = dialog.ListPath();
      std::error_code ec;
      const bool regular = std::filesystem::is_regular_file(path, ec);
      const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
      if (!regular || ec) {
        CannotUseListFile(path, "The file cannot be found.");
        return false;
      }
      if (size > uintmax_t(MaxListFileSize)) {
        CannotUseListFile(path, "The file is too large for a view file.");
        return false;
      }
      try {
        TIniMemo memo(path);
        // The definition only: a tab shows the shared table's columns.
        if (!table.LoadFromIni(&memo, "", FTabLog->Active() ? FTabLog : nullptr, 2)) {
          CannotUseListFile(path, table.ViewWarnings().Text());
          return false;
        }
      } catch (const std::exception& error) {
        CannotUseListFile(path, error.what());
        return false;
      }
      // A tab shows work requests only.
      if (!SameText(table.TableName(), tblLog)) {
        CannotUseListFile(path, "The view names a table no tab may show: " + table.TableName());
        return false;
      }
      table.SetIniOptions(0);
      return true;
    }
    case tsRecordSet:
    default: {
      if (modified) {
        table.AssignTable(*modified);
      } else {
        table.SetTableName(tblLog);
        table.Sorts().Clear();
        table.FilterList().Clear();
        table.SetSortOrFilter(false);
      }
      int set = dialog.RecordSetIndex();
      if (set < 0 || set >= RecordSetCount) set = 3;
      SetRecordSet(table, set, LoginInfo.UserName);
      return true;
    }
  }
}

int TQixForm::ApplyTabDialog(TNewTabForm& dialog, int modifyIndex) {
  if (FTitlePanel->Editing()) FTitlePanel->EndEdit();
  TFilterTable* modified = modifyIndex >= 0 ? FTabList->GetTable(modifyIndex) : nullptr;
  if (modifyIndex >= 0 && !modified) return mrCancel;
  // The other tabs' labels: the places offered and the labels refused.
  TStringList labels;
  for (int i = 0; i < FTabList->Count(); ++i)
    if (i != modifyIndex) labels.Add(FTabList->GetTabName(i));
  const int result =
      dialog.ShowForEdit(*FRecordSetNames, labels, modified ? CurrentRecordSet(*modified) : -1, modifyIndex);
  if (result != mrOk) return result;

  setUpdatesEnabled(false);
  ShowWorking(*this, true);
  const auto restore = qScopeGuard([this] {
    setUpdatesEnabled(true);
    ShowWorking(*this, false);
  });
  // Position p: after the p-th of the other tabs (0: the front).
  const int position = std::max(0, std::min(dialog.Position(), labels.Count()));
  const int insertAt = modifyIndex >= 0 && position > modifyIndex ? position + 1 : position;
  TFilterTable* current = FTabList->GetTable(CurrentTab());
  TFilterTable* table = FTabList->AddTab(dialog.TabLabel(), insertAt);
  if (!MakeTabView(dialog, *table, current, modified)) {
    FTabList->DeleteTab(insertAt);
    return mrCancel;
  }
  TabsNeedSaving = true;
  const std::string description = dialog.Description();
  {
    TFlagGuard rebuilding(FRebuilding);
    DetachGrid();
    FStatusPanel->SetTable(nullptr);
    CurrentViewTable = nullptr;
    for (int i = 0; modified && i < FTabList->Count(); ++i)
      if (FTabList->GetTable(i) == modified) {
        FTabList->DeleteTab(i);
        break;
      }
    SetTitle(table, description);
    FTitlePanel->SetCaption(Q(description));
    FNoteBook->SyncTabs();
  }
  int index = 0;
  while (index < FTabList->Count() && FTabList->GetTable(index) != table) ++index;
  SelectTab(index);
  CopyDisplayWidths();
  if (description.empty() && !FTitlePanel->Editing()) FTitlePanel->EditTitle();
  ApplyFitWidth();
  return result;
}

// ---- the header sort/filter menu ---------------------------------------------------------------

TQuickSortFilter* TQixForm::QuickSortFilt() const {
  return findChild<TQuickSortFilter*>(QStringLiteral("QuickSortFilt"), Qt::FindDirectChildrenOnly);
}

void TQixForm::WatchGridHeader() {
  // The header's buttons answer the mouse: a click sorts, a right-click
  // opens the menu (as the header's hint says).
  FGrid->SetOptions(FGrid->Options() | gridButtonsActive);
  HookQuickSortFilter(*FGrid, *this, [this]() -> TFilterTable* { return FReady ? FGrid->Datasource() : nullptr; });
}

// ---- scans and stop points ----------------------------------------------------------------------

void TQixForm::WatchScans(TFilterTable& table) {
  // Nested on and off calls: the window stays busy until the last scan ends.
  table.BeforeScan.Add([this](TFilterTable&) {
    ShowWorking(*this, true);
    ViewServices().DataPropertiesScanning(this, true);
  });
  table.AfterScan.Add([this](TFilterTable&) {
    ShowWorking(*this, false);
    ViewServices().DataPropertiesScanning(this, false);
  });
}

void TQixForm::HaltAt(int point) {
  if (HaltPoint != point) return;
  const std::string reason = "Stop point " + std::to_string(point);
  WriteTrace("halt", reason);
  DetachGrid();
  FStatusPanel->SetTable(nullptr);
  CurrentViewTable = nullptr;
  FTabList->Clear();
  UnregisterClientWindow(this);
  throw EProgramHalt(ExitNormal, reason);
}

void TQixForm::ApplyDefaultWidths() {
  if (SystemSettings) TableMapper(*SystemSettings).ApplyDefaultWidths(*FTabLog);
}
