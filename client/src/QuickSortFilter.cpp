// The header sort/filter menu of the views' grids: its two items follow the
// clicked field's state in the view when the menu is prepared, and each
// action changes the view and then has its owner window reload it.
#include "client/QuickSortFilter.h"

#include "client/ClientServices.h"
#include "client/MainForm.h"
#include "client/ViewServices.h"
#include "controls/FilterGrid.h"
#include "controls/VeskForm.h"
#include "data/FilterTable.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QToolButton>

#include <typeinfo>

namespace {

// Help contexts of the two items by their caption.
constexpr int RemoveFilterHelp = 213;
constexpr int AddFilterHelp = 258;
constexpr int RemoveSortHelp = 117;
constexpr int AddSortHelp = 6;

// Whether the tree has a filter dialog: the built-in tree has none.
bool HasFilterDialog(const TVeskCondition* tree) {
  if (!tree) return false;
  const TVeskCondition& shown = *tree;
  // Compares the object's actual type, so a class derived from TTreeCondition counts as having a
  // dialog.
  return typeid(shown) != typeid(TTreeCondition);
}

void SetItem(QAction* item, const char* caption, int helpContext) {
  item->setText(QString::fromLatin1(caption));
  item->setProperty("helpContext", helpContext);
}

}   // namespace

// The object name is the key by which ShowQuickSortFilter finds an existing menu, so the two must
// stay the same.
TQuickSortFilter::TQuickSortFilter(QWidget* owner) : QMenu(owner), FOwner(owner) {
  setObjectName("QuickSortFilt");
  FFilterItem = addAction(QStringLiteral("Add Filter"));
  FFilterItem->setObjectName("QuickFilter1");
  FSortItem = addAction(QStringLiteral("Add Sort"));
  FSortItem->setObjectName("QuickSort1");
  connect(FFilterItem, &QAction::triggered, this, [this] { FilterClick(); });
  connect(FSortItem, &QAction::triggered, this, [this] { SortClick(); });
}

TQuickSortFilter::~TQuickSortFilter() = default;

// Stores the grid, table and field for the click handlers, which run after this call has returned.
// The table must therefore still exist when an item is chosen.
void TQuickSortFilter::Prepare(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName) {
  FGrid = &grid;
  FTable = &table;
  FFieldName = fieldName;
  // A fresh tree each time: the services in use may have changed.
  FCondition.reset(ViewServices().CreateCondition(nullptr));
  if (FCondition) FCondition->hide();
  const bool hasDialog = HasFilterDialog(FCondition.get());
  // Removing a filter needs no dialog, so that item is enabled in any case; adding one depends on
  // the tree.
  if (table.FieldHasFilter(fieldName)) {
    SetItem(FFilterItem, "Remove Filter", RemoveFilterHelp);
    FFilterItem->setEnabled(true);
  } else {
    SetItem(FFilterItem, "Add Filter", AddFilterHelp);
    FFilterItem->setEnabled(hasDialog);
  }
  if (table.FieldIsSorted(fieldName))
    SetItem(FSortItem, "Remove Sort", RemoveSortHelp);
  else
    SetItem(FSortItem, "Add Sort", AddSortHelp);
  FSortItem->setEnabled(true);
}

void TQuickSortFilter::ShowAt(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName,
                              const QPoint& at) {
  // Prepare comes first because popup returns at once and the items must already match the field.
  Prepare(grid, table, fieldName);
  popup(at);
  // The pressed header button loses the mouse to the menu.
  if (QWidget* header = grid.HeaderPanel()) {
    for (QToolButton* button : header->findChildren<QToolButton*>()) {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(button, &leave);
    }
  }
}

// False until Prepare has run with a field name, and the click handlers then do nothing.
bool TQuickSortFilter::Usable() const { return FTable && FGrid && FOwner && !FFieldName.empty(); }

// Asks the table again whether the field is filtered instead of relying on the caption. Cancelling
// either dialog returns before the view is marked changed, so nothing is reloaded.
void TQuickSortFilter::FilterClick() {
  if (!Usable()) return;
  if (FTable->FieldHasFilter(FFieldName)) {
    FTable->RemoveFilter(FFieldName);
  } else {
    if (!HasFilterDialog(FCondition.get())) return;
    // A filter dialog provided by the view services takes precedence and changes the table itself;
    // otherwise the condition tree from Prepare is used.
    if (ViewServices().Provides(TViewWindow::FilterDialog)) {
      if (!ViewServices().AddViewFilter(*FTable, FFieldName, FOwner)) return;
    } else {
      // The tree edits copies; the view takes them only when the dialog is
      // confirmed.
      FCondition->SetTable(FTable);
      FCondition->LoadFilterItems(FTable->FilterList());
      if (!FCondition->EditItem(-1, FFieldName, -1)) return;
      FCondition->SaveFilterItems(FTable->FilterList());
    }
  }
  // The first argument is 1 after a filter change and 0 after a sort change, as in SortClick.
  FTable->SetViewChanged(1, true);
  Reload();
}

// Toggles the field's sort. Adding does not clear the sorts already there, so the field joins
// them.
void TQuickSortFilter::SortClick() {
  if (!Usable()) return;
  if (FTable->FieldIsSorted(FFieldName)) {
    FTable->RemoveSort(FFieldName);
  } else {
    FTable->Sorts().Add(FFieldName);
  }
  FTable->SetViewChanged(0, true);
  Reload();
}

// The main window is reloaded by a direct call; other owners get a form message and do the reload
// themselves.
void TQuickSortFilter::Reload() {
  if (auto* main = qobject_cast<TQixForm*>(FOwner.data()))
    main->RefreshView(TQixForm::rvReload);
  else
    SendFormMessage(FOwner, WM_USER, vmFilter);
}

// Keeps one menu per owner and reuses it. The search covers direct children only, so the menu of a
// window nested inside the owner is not picked up.
TQuickSortFilter* ShowQuickSortFilter(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName,
                                      QWidget& owner, const QPoint& at) {
  auto* menu = owner.findChild<TQuickSortFilter*>(QStringLiteral("QuickSortFilt"), Qt::FindDirectChildrenOnly);
  if (!menu) menu = new TQuickSortFilter(&owner);
  menu->ShowAt(grid, table, fieldName, at);
  return menu;
}

// Both callbacks run at each right-click, so the owner may switch tables between clicks. A null
// table or an empty field name suppresses the menu, and without fieldOf the header name is used as
// the field.
void HookQuickSortFilter(TFilterDBGrid& grid, QWidget& owner, std::function<TFilterTable*()> view,
                         std::function<std::string(const std::string&)> fieldOf) {
  grid.SetHeaderButtonHint(QStringLiteral("Click or shift-click to sort. Right-click for a menu"));
  // The lambda holds references to grid and owner. With grid as sender and owner as context, Qt
  // drops the connection when either is destroyed.
  QObject::connect(&grid, &TFilterDBGrid::HeaderPressed, &owner,
                   [&grid, &owner, view = std::move(view), fieldOf = std::move(fieldOf)](
                       const QString& name, Qt::MouseButton button, Qt::KeyboardModifiers) {
                     if (button != Qt::RightButton || name.isEmpty()) return;
                     TFilterTable* table = view ? view() : nullptr;
                     if (!table) return;
                     std::string field = name.toStdString();
                     if (fieldOf) field = fieldOf(field);
                     if (field.empty()) return;
                     ShowQuickSortFilter(grid, *table, field, owner, QCursor::pos());
                   });
}
