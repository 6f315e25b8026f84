// The header sort/filter menu: a right-click on a column header of a view's
// grid (the main window's or a list or crosstab window's) offers two items
// for the column's field: "Remove Filter" when a condition of the view tests
// the field, else "Add Filter"; "Remove Sort" when the field is in the sort
// order, else "Add Sort". A change sets the view's filter-changed (1) or
// sort-changed (0) flag and reloads the window that owns the view: the main
// window as a reload (RefreshView kind 2), any other window through window
// message 3, so a list window's change never reloads the main window.
//
// Add Filter runs the filter dialog of the view services' condition tree on
// a new condition for the field over a copy of the view's conditions; the
// dialog places it (after the condition chosen in its filter box, by AND or
// OR) and the view takes the tree's conditions when it is confirmed. While
// the services in use give the built-in tree, which has no filter dialog,
// Add Filter is disabled.
#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QAction;
class TFilterDBGrid;
class TFilterTable;
class TVeskCondition;

class TQuickSortFilter : public QMenu {
  Q_OBJECT
 public:
  // A child of the owner window, named "QuickSortFilt".
  explicit TQuickSortFilter(QWidget* owner);
  ~TQuickSortFilter() override;

  // Remembers the field, the view (the owner's table the grid shows, or for
  // a crosstab its source) and the grid, and captions the two items.
  void Prepare(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName);
  // Prepare, then the menu at the point (global); the grid's header then
  // gets a mouse-leave notice.
  void ShowAt(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName, const QPoint& at);

  QAction* FilterItem() const { return FFilterItem; }
  QAction* SortItem() const { return FSortItem; }
  const std::string& FieldName() const { return FFieldName; }
  TFilterTable* Table() const { return FTable; }
  QWidget* Owner() const { return FOwner; }

  // The two items' actions on the remembered field and view; nothing when
  // the menu was not prepared or its grid or owner is gone.
  void FilterClick();
  void SortClick();

 private:
  bool Usable() const;
  void Reload();

  QPointer<QWidget> FOwner;
  QPointer<TFilterDBGrid> FGrid;
  TFilterTable* FTable = nullptr;
  std::string FFieldName;
  // The condition tree of the services in use, made when the menu is
  // prepared (its filter dialog serves Add Filter).
  std::unique_ptr<TVeskCondition> FCondition;
  QAction* FFilterItem = nullptr;
  QAction* FSortItem = nullptr;
};

// The owner's header menu (made on first use) for the field of the table
// shown in the grid, popped up at the point (global). The owner is the
// window whose view the table is. Returns the menu.
TQuickSortFilter* ShowQuickSortFilter(TFilterDBGrid& grid, TFilterTable& table, const std::string& fieldName,
                                      QWidget& owner, const QPoint& at);
// The grid's right-clicks on column headers open the owner's header menu
// for the table the view function gives (called at each click) and the
// clicked field mapped by fieldOf (null: the header's own field); a null
// table does nothing. Also sets the header's hint "Click or shift-click to
// sort. Right-click for a menu".
void HookQuickSortFilter(TFilterDBGrid& grid, QWidget& owner, std::function<TFilterTable*()> view,
                         std::function<std::string(const std::string&)> fieldOf = nullptr);
