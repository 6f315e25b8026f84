/*
 * Shows a filter as an outline tree of conditions and supplies the replaceable service object that
 * creates this widget. The tree holds the lines while FConditions owns the condition behind each
 * line, keyed by the line's pointer, so both must change together. Callers name a line by its
 * position in outline order, which Line and IndexOfLine translate to and from pointers; adding,
 * moving or deleting lines shifts these positions. LoadFilterItems turns a flat list with levels
 * into nesting, and SaveFilterItems turns it back. ViewServices() hands out the installed service
 * object or, without one, the built-in one.
 */
#include "client/ViewServices.h"

#include "data/Filters.h"
#include "data/MsgBox.h"
#include "data/StringList.h"
#include "engine/DataSet.h"
#include "views/FilterItems.h"
#include "views/PrintDetail.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

// ---- TVeskCondition ----

TVeskCondition::TVeskCondition(QWidget* parent) : QWidget(parent) {}

TVeskCondition::~TVeskCondition() = default;

// ---- TTreeCondition ----

namespace {

constexpr int ConditionRole = Qt::UserRole + 1;

// Depth first, each parent before its children. This order defines the item numbers: with A, its
// child B, then C at the top, they are 0, 1 and 2.
void CollectLines(QTreeWidgetItem* parent, std::vector<QTreeWidgetItem*>& lines) {
  for (int i = 0; i < parent->childCount(); ++i) {
    lines.push_back(parent->child(i));
    CollectLines(parent->child(i), lines);
  }
}

std::vector<QTreeWidgetItem*> AllLines(const QTreeWidget* tree) { return OutlineLines(*tree); }

// Counts the line itself, so a top line has level 1, the lowest level LoadFilterItems uses.
int LevelOf(const QTreeWidgetItem* line) {
  int level = 0;
  for (; line; line = line->parent()) ++level;
  return level;
}

// A line counts as below itself, because the walk starts at the line and not at its parent.
bool IsBelow(const QTreeWidgetItem* line, const QTreeWidgetItem* ancestor) {
  for (; line; line = line->parent())
    if (line == ancestor) return true;
  return false;
}

}   // namespace

std::vector<QTreeWidgetItem*> OutlineLines(const QTreeWidget& tree) {
  std::vector<QTreeWidgetItem*> lines;
  CollectLines(tree.invisibleRootItem(), lines);
  return lines;
}

TTreeCondition::TTreeCondition(QWidget* parent) : TVeskCondition(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FTree = new QTreeWidget(this);
  FTree->setObjectName("ConditionTree");
  FTree->setColumnCount(1);
  FTree->setHeaderHidden(true);
  FTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Double clicks are passed on as OnDoubleClick, so they must not also fold the line.
  FTree->setExpandsOnDoubleClick(false);
  QFont bold = FTree->font();
  bold.setBold(true);
  FTree->setFont(bold);
  layout->addWidget(FTree);
  setFocusProxy(FTree);
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this] { emit OnDoubleClick(); });
  connect(FTree, &QTreeWidget::itemSelectionChanged, this, [this] { emit OnSelect(); });
}

TTreeCondition::~TTreeCondition() {
  // The lines go before the conditions they point at.
  FTree->clear();
}

void TTreeCondition::SetTitleText(const QString& text) {
  TVeskCondition::SetTitleText(text);
  FTree->setHeaderLabel(text);
}

void TTreeCondition::SetEditable(bool editable) { TVeskCondition::SetEditable(editable); }

// The caller must put the returned line into the tree; until then neither Line nor AllLines finds
// it.
QTreeWidgetItem* TTreeCondition::NewLine(std::unique_ptr<TFilteritem> condition) {
  auto* line = new QTreeWidgetItem();
  // The pointer has to be read before the move on the next line, which leaves condition null.
  line->setData(0, ConditionRole, QVariant::fromValue<quintptr>(quintptr(condition.get())));
  FConditions[line] = std::move(condition);
  // Works only once the map entry exists, since UpdateLineText looks the condition up there.
  UpdateLineText(line);
  return line;
}

void TTreeCondition::UpdateLineText(QTreeWidgetItem* line) {
  auto found = FConditions.find(line);
  if (found == FConditions.end()) return;
  const TFilteritem& condition = *found->second;
  std::string name = condition.FieldName();
  // Without a table, or when the table lacks the field, the plain field name stays in the text.
  if (Table())
    if (TField* field = Table()->FindField(name)) name = field->DisplayLabel();
  line->setText(0, QString::fromStdString(name + " " + ViewServices().DescribeFilterItem(condition)));
}

// Gives null for a negative or too large number. The outline is collected anew on each call, so no
// stored numbering can go stale.
QTreeWidgetItem* TTreeCondition::Line(int item) const {
  if (item < 0) return nullptr;
  auto lines = AllLines(FTree);
  return size_t(item) < lines.size() ? lines[size_t(item)] : nullptr;
}

int TTreeCondition::IndexOfLine(QTreeWidgetItem* line) const {
  if (!line) return -1;
  auto lines = AllLines(FTree);
  auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? -1 : int(found - lines.begin());
}

// Expects the list in outline order, parents before their children. Replaces the present lines and
// does not emit OnChanged.
void TTreeCondition::LoadFilterItems(const TFilterList& list) {
  Clear();
  // A condition's parent is the last line one level up; a level that jumps
  // more than one step deeper hangs below the last line.
  std::vector<QTreeWidgetItem*> path;
  for (int i = 0; i < list.Count(); ++i) {
    auto copy = std::make_unique<TFilteritem>();
    copy->AssignItem(list.Items(i));
    int level = std::max(1, list.Items(i).Level());
    QTreeWidgetItem* line = NewLine(std::move(copy));
    // With levels 1, 2, 4 the third line gets min(3, 2) = 2, so it hangs below the second and is
    // saved as level 3. A following level 1 gives depth 0, which empties the path and starts a new
    // top line.
    size_t depth = std::min(size_t(level - 1), path.size());
    path.resize(depth);
    if (path.empty())
      FTree->addTopLevelItem(line);
    else
      path.back()->addChild(line);
    path.push_back(line);
  }
  FTree->expandAll();
}

void TTreeCondition::Clear() {
  // Reset first, because clearing the tree deletes the line it points at.
  FHighlight = nullptr;
  FTree->clear();
  FConditions.clear();
}

bool TTreeCondition::RunFilterDialog(TFilteritem& condition, bool newItem, bool& asAlternative) {
  (void)condition;
  (void)newItem;
  (void)asAlternative;
  return false;
}

// An item of 0 or more edits that line; a negative item adds a condition on fieldName at position.
// Returns true only when the dialog was accepted and the tree changed.
bool TTreeCondition::EditItem(int item, const std::string& fieldName, int position) {
  if (!Editable()) return false;
  if (item >= 0) {
    QTreeWidgetItem* line = Line(item);
    if (!line) return false;
    // The dialog works on a copy, so a cancelled edit leaves the stored condition as it was.
    auto copy = std::make_unique<TFilteritem>();
    copy->AssignItem(*FConditions.at(line));
    bool alternative = false;
    if (!RunFilterDialog(*copy, false, alternative)) return false;
    FConditions[line]->AssignItem(*copy);
    UpdateLineText(line);
    emit OnChanged();
    return true;
  }
  if (fieldName.empty()) return false;
  auto condition = std::make_unique<TFilteritem>();
  condition->SetFieldName(fieldName);
  bool alternative = false;
  if (!RunFilterDialog(*condition, true, alternative)) return false;
  QTreeWidgetItem* target = Line(position);
  if (!target) {
    // At the end: AND hangs below the last line, OR starts a new top line.
    auto lines = AllLines(FTree);
    target = lines.empty() ? nullptr : lines.back();
  }
  QTreeWidgetItem* line = NewLine(std::move(condition));
  if (!target) {
    FTree->addTopLevelItem(line);
  } else if (!alternative) {
    target->addChild(line);
  } else {
    // Top lines have no parent item, so the invisible root stands in. An alternative to an
    // existing position becomes the sibling right after the target, behind the target's whole
    // subtree.
    QTreeWidgetItem* parent = target->parent() ? target->parent() : FTree->invisibleRootItem();
    if (Line(position))
      parent->insertChild(parent->indexOfChild(target) + 1, line);
    else
      FTree->addTopLevelItem(line);
  }
  FTree->expandAll();
  FTree->setCurrentItem(line);
  emit OnChanged();
  return true;
}

void TTreeCondition::DeleteSelected() {
  if (!Editable()) return;
  QTreeWidgetItem* line = FTree->currentItem();
  if (!line || !line->isSelected()) {
    QApplication::beep();
    return;
  }
  // The sub-items take the deleted line's place.
  QTreeWidgetItem* parent = line->parent() ? line->parent() : FTree->invisibleRootItem();
  // The index must be taken before the line leaves its parent. With top lines A, B, C and B
  // holding B1 and B2, deleting B gives A, B1, B2, C.
  int at = parent->indexOfChild(line);
  // Detaching the children keeps them alive, as deleting a tree item also deletes the children it
  // still has.
  QList<QTreeWidgetItem*> children = line->takeChildren();
  parent->removeChild(line);
  parent->insertChildren(at, children);
  if (FHighlight == line) FHighlight = nullptr;
  FConditions.erase(line);
  delete line;
  FTree->expandAll();
  emit OnChanged();
}

void TTreeCondition::EditSelected() {
  int item = SelectedItem();
  if (item >= 0) EditItem(item, {}, -1);
}

bool TTreeCondition::MoveItem(int from, int to) {
  if (!Editable()) return false;
  // Both lines are resolved before anything moves, since removing the source would shift the
  // numbers.
  QTreeWidgetItem* source = Line(from);
  QTreeWidgetItem* target = Line(to);
  if (!source || !target || source == target) return false;
  // Hanging a line below its own descendant would cut the whole branch off from the root.
  if (IsBelow(target, source)) {
    ShowMsgBox("Cannot move to sub item", "A item cannot be moved below itself.", mtWarning, 0, mbOK);
    return false;
  }
  QTreeWidgetItem* parent = source->parent() ? source->parent() : FTree->invisibleRootItem();
  // Only detaches the source; it keeps its sub-items and becomes the target's last child.
  parent->removeChild(source);
  target->addChild(source);
  FTree->expandAll();
  FTree->setCurrentItem(source);
  emit OnChanged();
  return true;
}

void TTreeCondition::SaveFilterItems(TFilterList& list) const {
  list.Clear();
  for (QTreeWidgetItem* line : AllLines(FTree)) {
    TFilteritem& copy = list.AddItem();
    copy.AssignItem(*FConditions.at(line));
    // The level comes from the present nesting, not from the stored condition, which moves and
    // deletions do not update.
    copy.SetLevel(LevelOf(line));
  }
}

int TTreeCondition::ItemCount() const { return int(FConditions.size()); }

// The current line can be unselected, and then the result is -1, as it is with no current line.
int TTreeCondition::SelectedItem() const {
  QTreeWidgetItem* line = FTree->currentItem();
  return line && line->isSelected() ? IndexOfLine(line) : -1;
}

void TTreeCondition::SetSelectedItem(int item) {
  QTreeWidgetItem* line = Line(item);
  if (line)
    FTree->setCurrentItem(line);
  else
    FTree->setCurrentItem(nullptr);
  if (!line) FTree->clearSelection();
}

// The point is in viewport coordinates, matching DropWidget. Empty space gives -1.
int TTreeCondition::ItemAt(const QPoint& point) const { return IndexOfLine(FTree->itemAt(point)); }

QWidget* TTreeCondition::DropWidget() { return FTree->viewport(); }

// At most one line is underlined; an item without a line, such as -1, just removes the underline.
void TTreeCondition::SetDropHighlight(int item) {
  QTreeWidgetItem* line = Line(item);
  if (line == FHighlight) return;
  if (FHighlight) {
    QFont font = FHighlight->font(0);
    font.setUnderline(false);
    FHighlight->setFont(0, font);
  }
  FHighlight = line;
  if (line) {
    QFont font = line->font(0);
    font.setUnderline(true);
    line->setFont(0, font);
  }
}

const TFilteritem* TTreeCondition::Condition(int item) const {
  QTreeWidgetItem* line = Line(item);
  return line ? FConditions.at(line).get() : nullptr;
}

QString TTreeCondition::ItemText(int item) const {
  QTreeWidgetItem* line = Line(item);
  return line ? line->text(0) : QString();
}

QRect TTreeCondition::ItemRect(int item) const {
  QTreeWidgetItem* line = Line(item);
  return line ? FTree->visualItemRect(line) : QRect();
}

// ---- TViewServices ----

TVeskCondition* TViewServices::CreateCondition(QWidget* parent) { return new TTreeCondition(parent); }

// The leading :: picks the free function; without it the method would call itself forever.
std::string TViewServices::DescribeFilterItem(const TFilteritem& item) { return ::DescribeFilterItem(item); }

void TViewServices::SelectNames(TVeskAddrBox& box, int options, int helpContext) {
  (void)box;
  (void)options;
  (void)helpContext;
}

bool TViewServices::ListTemplateFiles(TStringList& list, const std::string& folder) {
  return ::ListTemplateFiles(list, folder);
}

void TViewServices::SaveListFile(const std::string& path, TFilterTable& view) {
  (void)view;
  throw std::runtime_error("List files cannot be written in this version: " + path);
}

namespace {
TViewServices BuiltInServices;
TViewServices* InstalledServices = nullptr;
}   // namespace

TViewServices& ViewServices() { return InstalledServices ? *InstalledServices : BuiltInServices; }

// Stores only the pointer, so the object must outlive its use here. Null brings back the built-in
// services.
void InstallViewServices(TViewServices* services) { InstalledServices = services; }
