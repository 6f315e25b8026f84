/*
 * Shows a filter's conditions as an always expanded tree and lets the user add, edit, move and
 * delete them. FItems is the truth and the outline only a picture of it: a change goes into FItems
 * first, then RebuildLines makes all lines anew, then SetSelectedItem picks a line, and last
 * OnChanged is emitted. Lines and items are matched by position alone, so the two must not be left
 * out of step. The drop mark is a separate layer, painted over the outline each time it has
 * painted itself.
 */
#include "views/VeskCondition.h"

#include "data/AppUtils.h"
#include "data/Crosstab.h"
#include "data/MsgBox.h"
#include "engine/DataSet.h"
#include "platform/QtText.h"
#include "views/VeskOutline.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The position of a line in this list is used as its index in FItems. That holds because
// RebuildLines adds one line per item in list order, and it needs OutlineLines to give the lines
// from top to bottom.
std::vector<QTreeWidgetItem*> AllLines(const QTreeWidget* tree) { return OutlineLines(*tree); }

}   // namespace

TVeskConditionTree::TVeskConditionTree(QWidget* parent) : TVeskCondition(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FOutline = new TVeskOutline(this);
  FOutline->setObjectName("ConditionTree");
  // Together with the next setting this keeps the user from folding a branch; a double click is
  // passed on as OnDoubleClick instead.
  FOutline->setExpandsOnDoubleClick(false);
  FOutline->setItemsExpandable(false);
  FOutline->setRootIsDecorated(true);
  QFont bold = FOutline->font();
  bold.setBold(true);
  FOutline->setFont(bold);
  layout->addWidget(FOutline);
  setFocusProxy(FOutline);
  connect(FOutline, &QTreeWidget::itemDoubleClicked, this, [this] { emit OnDoubleClick(); });
  connect(FOutline, &QTreeWidget::itemSelectionChanged, this, [this] { emit OnSelect(); });
  // The slot runs directly inside the outline's paint event, the only time Qt lets a painter work
  // on the viewport.
  connect(FOutline, &TVeskOutline::OnPaint, this, [this] { PaintDropMark(); });
}

TVeskConditionTree::~TVeskConditionTree() = default;

// Makes the outline anew from FItems and leaves nothing selected, so a caller that wants a
// selection sets it afterwards. It also writes to the items: their levels are put in range and
// their fields looked up again in the present table.
void TVeskConditionTree::RebuildLines() {
  // Without this, clearing a selected line would emit OnSelect while lines and items do not match.
  const QSignalBlocker quiet(FOutline);
  FOutline->clear();
  // The mark is an index into the lines just removed.
  FHighlight = -1;
  TDataSet* table = Table();
  // A level more than one below the one before hangs below that one.
  int previous = 0;
  for (auto& item : FItems) {
    // The first item always gets level 1, since previous is 0 there. Levels 0, 3, 1 become 1, 2,
    // 1.
    item->SetLevel(std::clamp(item->Level(), 1, previous + 1));
    previous = item->Level();
  }
  // The filter reads the levels left to right: alternatives before one with
  // sub-conditions share them. Such a group is drawn in brackets, so that
  // the tree reads as the filter applies.
  const std::vector<TFilterGroup> groups = FilterGroups(FItems);
  // Brackets are needed only when a group has several alternatives and its last one has
  // sub-conditions. With A and B on level 1 and C on level 2 below B, the lines read (A, OR B) and
  // AND C.
  auto bracketed = [&](const TFilterGroup& group) {
    return group.Last > group.First && EndOfFilterSubtree(FItems, group.Last) > group.Last + 1;
  };
  std::vector<QTreeWidgetItem*> path;   // the last line of each depth
  previous = 0;
  for (size_t i = 0; i < FItems.size(); ++i) {
    TFilteritem& item = *FItems[i];
    const int level = item.Level();
    TField* field = table ? table->FindField(item.FieldName()) : nullptr;
    // Null when there is no table or it lacks the field; the line then shows the stored field name
    // instead of the label.
    item.SetField(field);
    const TFilterGroup& group = groups[i];
    std::string text(size_t(level - 1), ' ');
    // A line deeper than the one before narrows it (AND); one on the same or a higher level is an
    // alternative (OR).
    if (i > 0) text += previous < level ? "AND " : "OR ";
    if (bracketed(group) && group.First == int(i)) text += "(";
    text += "\"" + (field ? field->DisplayLabel() : item.FieldName()) + "\" " + DescribeFilterItem(item);
    if (bracketed(group) && group.Last == int(i)) text += ")";
    auto* line = new QTreeWidgetItem({Q(text)});
    // Keeps only the ancestors of the new line. The clamping above ensures that level - 1 is at
    // most the present size; otherwise resize would add null pointers and addChild would be called
    // on one.
    path.resize(size_t(level - 1));
    if (path.empty())
      FOutline->addTopLevelItem(line);
    else
      path.back()->addChild(line);
    path.push_back(line);
    previous = level;
  }
  FOutline->expandAll();
}

void TVeskConditionTree::LoadFilterItems(const TFilterList& list) {
  FItems.clear();
  // On a crosstab the list is not taken over and the tree stays empty.
  if (!dynamic_cast<TCrosstab*>(Table())) FItems = CopyFilterItems(list);
  RebuildLines();
  // Selects the last condition; an empty list gives -1, which clears the selection.
  SetSelectedItem(ItemCount() - 1);
}

void TVeskConditionTree::Clear() {
  FItems.clear();
  RebuildLines();
}

void TVeskConditionTree::SaveFilterItems(TFilterList& list) const { AssignFilterItems(list, FItems); }

// Edits the condition at item, or adds a new one on fieldName when item is negative; for an
// existing condition fieldName is ignored. Returns true only when the list was changed, so false
// also covers a cancelled dialog, an unknown field and a tree without a table.
bool TVeskConditionTree::EditItem(int item, const std::string& fieldName, int position) {
  if (item >= ItemCount()) return false;
  const TFilteritem* condition = item >= 0 ? FItems[size_t(item)].get() : nullptr;
  TField* field = nullptr;
  if (Table()) field = Table()->FindField(condition ? condition->FieldName() : fieldName);
  if (!field) return false;
  // A position outside the list falls back to the selected line, which may itself be -1.
  if (position < 0 || position >= ItemCount()) position = SelectedItem();
  // A finder set on this tree goes before the one of the services; with neither, the dialog gets
  // an empty one.
  TLookupCacheFinder finder = LookupCacheFinder;
  if (!finder && Services())
    finder = [services = Services()](TDataSet& dataSet, const std::string& name) {
      return services->LookupCacheForField(dataSet, name);
    };
  auto dialog = CreateFilterDefForm(nullptr, CaptionSuffix, std::move(finder), window());
  dialog->SetShowChanged(ShowChanged());
  dialog->SetEditable(Editable());
  std::unique_ptr<TFilteritem> result = dialog->EditFilterItem(FItems, *field, false, position, condition);
  bool changed = false;
  // The dialog also opens on a tree that is not editable, and its result is then dropped.
  if (result && Editable()) {
    int placed;
    if (item >= 0) {
      FItems[size_t(item)]->AssignItem(*result);
      FItems[size_t(item)]->SetLevel(condition->Level());
      // The join target and the AND choice are asked of the dialog, so it has to live until the
      // item has been placed.
      placed = MoveFilterItem(FItems, item, dialog->JoinTarget(), dialog->AndSelected());
    } else {
      placed = MoveFilterItem(FItems, std::move(result), dialog->JoinTarget(), dialog->AndSelected());
    }
    RebuildLines();
    SetSelectedItem(placed);
    changed = true;
  }
  // The dialog is gone before the focus returns to the outline and before the listeners of
  // OnChanged run.
  dialog.reset();
  FOutline->setFocus();
  if (changed) emit OnChanged();
  return changed;
}

void TVeskConditionTree::EditSelected() {
  const int item = SelectedItem();
  if (item >= 0) EditItem(item, {}, -1);
}

void TVeskConditionTree::DeleteSelected() {
  const int item = SelectedItem();
  if (item < 0) {
    QApplication::beep();
    return;
  }
  if (!Editable()) return;
  DeleteFilterItem(FItems, item);
  RebuildLines();
  // The line that moved up into the gap is selected, or the new last one: with item 4 of five
  // deleted alone, min(4, 3) gives 3. An emptied list gives -1.
  SetSelectedItem(std::min(item, ItemCount() - 1));
  emit OnChanged();
}

// Joins the item at from to the one at to with AND. Indexes out of range, a move onto itself and a
// read-only tree are refused silently; a move below itself is refused with a message, since the
// item would become its own ancestor.
bool TVeskConditionTree::MoveItem(int from, int to) {
  if (!Editable() || from < 0 || to < 0 || from >= ItemCount() || to >= ItemCount() || from == to) return false;
  if (InFilterSubtree(FItems, from, to)) {
    ShowMsgBox("Cannot move to sub item", "A item cannot be moved below itself.", mtError, 0, mbOK);
    return false;
  }
  // The target goes in as a pointer, which still names the same item when the indexes shift during
  // the move.
  const int placed = MoveFilterItem(FItems, from, FItems[size_t(to)].get(), true);
  RebuildLines();
  SetSelectedItem(placed);
  emit OnChanged();
  return true;
}

int TVeskConditionTree::SelectedItem() const {
  QTreeWidgetItem* line = FOutline->currentItem();
  // A tree's current line need not be selected, and only a selected one counts.
  if (!line || !line->isSelected()) return -1;
  auto lines = AllLines(FOutline);
  auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? -1 : int(found - lines.begin());
}

void TVeskConditionTree::SetSelectedItem(int item) {
  auto lines = AllLines(FOutline);
  if (item >= 0 && item < int(lines.size())) {
    FOutline->setCurrentItem(lines[size_t(item)]);
  } else {
    FOutline->setCurrentItem(nullptr);
    FOutline->clearSelection();
  }
}

// The point is in coordinates of the viewport, the widget DropWidget returns.
int TVeskConditionTree::ItemAt(const QPoint& point) const {
  QTreeWidgetItem* line = FOutline->itemAt(point);
  if (!line) return -1;
  auto lines = AllLines(FOutline);
  auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? -1 : int(found - lines.begin());
}

QWidget* TVeskConditionTree::DropWidget() { return FOutline->viewport(); }

// An index outside the lines, such as -1, takes the mark away at the next paint.
void TVeskConditionTree::SetDropHighlight(int item) {
  if (item == FHighlight) return;
  FHighlight = item;
  FOutline->viewport()->update();
}

QString TVeskConditionTree::LineText(int item) const {
  auto lines = AllLines(FOutline);
  return item >= 0 && item < int(lines.size()) ? lines[size_t(item)]->text(0) : QString();
}

// The line under a drag gets a focus frame, drawn over the outline after it
// has painted itself.
void TVeskConditionTree::PaintDropMark() {
  auto lines = AllLines(FOutline);
  if (FHighlight < 0 || FHighlight >= int(lines.size())) return;
  QPainter painter(FOutline->viewport());
  painter.setPen(QPen(FOutline->palette().color(QPalette::Text), 1, Qt::DotLine));
  // A one-pixel pen draws one pixel past the rectangle's right and bottom edges, so it is made
  // smaller to stay within the line.
  painter.drawRect(FOutline->visualItemRect(lines[size_t(FHighlight)]).adjusted(0, 0, -1, -1));
}
