// The lookup list is the list combo with sorted items: bound to a cache or in
// Yes/No mode it takes only texts that lead to an item, unbound it takes any
// text and remembers it. The value list places one such list over its current
// cell whenever the list or its editor holds the window's focus, writes every
// change of the editor's text into the cell, and keeps one empty row last.
#include "controls/LookupList.h"

#include "controls/AppHandlers.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>

#include <algorithm>

namespace {

const char* const ColumnWidthMessage = "Invalid integer value for a column width.";
// Longest text accepted while the list is bound to a cache; SetTableCache lifts the limit again
// with 0 when the binding goes.
const int BoundMaxLength = 30;

}   // namespace

// One tab anywhere makes the tab the separator for the whole text, otherwise it is the semicolon.
// An empty entry becomes -1, which SetColWidths reads as "leave this column": "80;;120" gives 80,
// -1, 120. An empty text gives no widths at all.
std::vector<int> ParseColumnWidths(const std::string& text) {
  const char separator = text.find('\t') != std::string::npos ? '\t' : ';';
  std::vector<int> widths;
  if (text.empty()) return widths;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty()) {
      widths.push_back(-1);
    } else {
      // Nine digits fit an int, so std::stoi below cannot overflow. Signs, spaces and letters are
      // refused too.
      if (entry.size() > 9 || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EInvalidOperation(ColumnWidthMessage);
      widths.push_back(std::stoi(entry));
    }
    // The end is tested after the entry is stored, so a closing separator counts as one more empty
    // entry: "80;" gives 80, -1.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return widths;
}

// -------------------------------------------------------- TKestroLookupList

TKestroLookupList::TKestroLookupList(QWidget* parent) : TVeskIncCombo(parent) {
  DropDownOptions()->SetSorted(true);
  SetStyle(csIncSearchEdit);   // unbound: free typing
  // FQuiet holds back TextChanged while the list itself changes its text, so listeners hear of
  // edits and not of ShowText or FillItems.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!FQuiet) emit TextChanged(text);
  });
}

// Matches without regard to case and shows the item's own spelling: "yes" appears as "Yes". A text
// without an item stays only in the free typing style; in csIncSearch the field is emptied.
void TKestroLookupList::ShowText(const QString& text) {
  FQuiet = true;
  int index = -1;
  for (int i = 0; i < Items().size() && index < 0; ++i)
    if (ItemText(i).compare(text, Qt::CaseInsensitive) == 0) index = i;
  if (index >= 0) {
    SetItemIndex(index);
    SetTextQuiet(ItemText(index));
  } else {
    SetItemIndex(-1);
    SetTextQuiet(FStyle == csIncSearchEdit ? text : QString());
  }
  FQuiet = false;
}

// Swaps the items and keeps the text: it is saved before the index and items change and put back
// afterwards. FQuiet is a plain flag that ends as false, so a caller that needs quiet after this
// call must set it again.
void TKestroLookupList::FillItems(const QStringList& items) {
  FQuiet = true;
  const QString text = this->text();
  SetItemIndex(-1);
  SetItems(items);
  SetTextQuiet(text);
  FQuiet = false;
}

// The history survives only if tloUseHistory was set before and still is. tloActiveOnly and
// tloAddBlank are just stored here and take effect at the next SetTableCache.
void TKestroLookupList::SetOptions(TKestrolookupOptions options) {
  const bool hadHistory = FOptions & tloUseHistory;
  FOptions = options;
  if (!(options & tloUseHistory) || !hadHistory) FHistory.clear();
  if (options & tloYesNo) {
    SetStyle(csIncSearch);
    FillItems({"Yes", "No"});
  }
}

void TKestroLookupList::SetTableCache(TVeskTableCache* cache) {
  // FCache still holds the old binding here, so this must run before the assignment below;
  // otherwise the items of a cache could end up in the history.
  if (!FCache && (FOptions & tloUseHistory)) {
    // The history keeps its order (newest first); items it lacks follow.
    for (const QString& item : Items())
      if (!FHistory.contains(item, Qt::CaseInsensitive)) FHistory << item;
  }
  FCache = cache;
  // In Yes/No mode the cache is remembered, but the items stay Yes and No.
  if (FOptions & tloYesNo) return;
  if (cache) {
    TStringList values;
    cache->GetValues(values, (FOptions & tloActiveOnly) ? 0 : -1);
    QStringList items;
    if (FOptions & tloAddBlank) items << QString();
    for (int i = 0; i < values.Count(); ++i) items << QString::fromStdString(values[i]);
    FillItems(items);
    SetMaxLength(BoundMaxLength);
    SetStyle(csIncSearch);
  } else {
    FillItems((FOptions & tloUseHistory) ? FHistory : QStringList());
    SetMaxLength(0);             // no limit
    SetStyle(csIncSearchEdit);   // free typing
  }
}

void TKestroLookupList::DoExit() {
  TVeskIncCombo::DoExit();
  ComboExit();
}

// Remembers a new text when no cache is bound and Yes/No is off. A text that matches an item in
// any letter case adds nothing and leaves the history's order alone. Exited is emitted in each
// case, also for an empty text.
void TKestroLookupList::ComboExit() {
  const QString typed = text();
  if (!FCache && !(FOptions & tloYesNo) && !typed.isEmpty()) {
    bool known = false;
    for (int i = 0; i < Items().size() && !known; ++i) known = ItemText(i).compare(typed, Qt::CaseInsensitive) == 0;
    if (!known) {
      QStringList items = Items();
      items << typed;
      FillItems(items);   // sorted again
      if (FOptions & tloUseHistory) {
        // Removing before prepending moves an older entry to the front instead of listing it
        // twice: with b, a in the history, typing c gives c, b, a.
        FHistory.removeIf([&](const QString& entry) { return entry.compare(typed, Qt::CaseInsensitive) == 0; });
        FHistory.prepend(typed);
      }
    }
  }
  emit Exited();
}

void TKestroLookupList::focusOutEvent(QFocusEvent* event) {
  TVeskIncCombo::focusOutEvent(event);
  // A popup that takes the focus, such as a context menu, does not count as leaving.
  if (event->reason() != Qt::PopupFocusReason) emit DeActivated();
}

// ------------------------------------------------------------ TKestroDBList

TKestroDBList::TKestroDBList(QWidget* parent) : QTableWidget(1, 1, parent) {
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItem(0, 0, new QTableWidgetItem());
  // As a child of the viewport the editor shares the coordinates of visualRect, so PlaceEditor can
  // use a cell's rectangle as it is.
  FEditor = new TKestroLookupList(viewport());
  FEditor->hide();
  FEditor->SetStyle(csIncSearchEdit);
  verticalHeader()->setDefaultSectionSize(FEditor->sizeHint().height());
  setCurrentCell(0, 0);
  connect(FEditor, &TKestroLookupList::TextChanged, this, &TKestroDBList::EditorTextChanged);
  connect(FEditor, &TKestroLookupList::Exited, this, [this] {
    if (FEditor && !hasFocus()) FEditor->hide();
  });
  connect(this, &QTableWidget::currentCellChanged, this, [this] { PlaceEditor(); });
  // Serves the table's own cell editor. Changes made by this class run under FPlacing and are
  // skipped, as EditorTextChanged calls RowRule itself.
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!FPlacing) RowRule(item->row(), item->text());
  });
  ConnectFocusChanged(this, [this](QWidget*, QWidget*) { PlaceEditor(); });
}

void TKestroDBList::SetLookupOptions(TKestrolookupOptions options) {
  FEditor->SetOptions(options);
  PlaceEditor();
}

void TKestroDBList::SetTableCache(TVeskTableCache* cache) {
  // Hiding first makes PlaceEditor treat the editor as newly shown, so the cell's text is matched
  // against the new items.
  FEditor->hide();
  FEditor->SetTableCache(cache);
  PlaceEditor();
}

void TKestroDBList::SetListVisible(bool show) {
  if (show) {
    // Shown before placing, because PlaceEditor keeps the editor hidden while the list is not
    // visible.
    setVisible(true);
    PlaceEditor();
  } else {
    FEditor->hide();
    setVisible(false);
  }
}

void TKestroDBList::SetColWidths(const std::string& text) {
  std::vector<int> widths = ParseColumnWidths(text);   // raises before anything changes
  // A stretched last column would ignore its width. Entries of -1 and widths beyond the last
  // column change nothing.
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < columnCount() && c < int(widths.size()); ++c)
    if (widths[size_t(c)] >= 0) setColumnWidth(c, widths[size_t(c)]);
  PlaceEditor();
}

// Drops just the empty last row; empty rows in between stay, so a, "", b, "" gives a, "", b. A row
// without an item counts as empty.
QStringList TKestroDBList::Values() const {
  QStringList values;
  for (int row = 0; row < rowCount(); ++row) {
    QTableWidgetItem* cell = item(row, 0);
    QString text = cell ? cell->text() : QString();
    if (row == rowCount() - 1 && text.isEmpty()) break;
    values << text;
  }
  return values;
}

void TKestroDBList::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  PlaceEditor();
}

void TKestroDBList::scrollContentsBy(int dx, int dy) {
  QTableWidget::scrollContentsBy(dx, dy);
  PlaceEditor();
}

// Where the embedded editor stands: over the current cell while the list or
// the editor holds its window's focus, bound to a cache or in Yes/No mode,
// and the current row in view; hidden otherwise (an unbound list without
// Yes/No is edited by the list's own editor).
void TKestroDBList::PlaceEditor() {
  TKestroLookupList* editor = FEditor;
  // FPlacing stops re-entry: moving the focus or adding a row below fires signals that lead back
  // here.
  if (!editor || FPlacing) return;
  const bool embedded = editor->TableCache() || (editor->Options() & tloYesNo);
  setEditTriggers(embedded ? QAbstractItemView::NoEditTriggers
                           : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
  QWidget* focus = window()->focusWidget();
  const bool ours = focus && (focus == this || focus == editor || editor->isAncestorOf(focus));
  const int row = currentRow();
  QRect cell = row >= 0 ? visualRect(model()->index(row, 0)) : QRect();
  if (!ours || !embedded || !isVisible() || cell.isEmpty() || !viewport()->rect().intersects(cell)) {
    if (editor->isVisible()) {
      FPlacing = true;
      // The list takes the focus before the editor hides; otherwise Qt would pass it on to another
      // widget.
      if (editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
      editor->hide();
      FPlacing = false;
    }
    return;
  }
  FPlacing = true;
  QTableWidgetItem* current = item(row, 0);
  // The cell's text is loaded when the editor appears or changes rows. Within the same row it is
  // left alone, so repeated calls do not disturb what is being typed.
  if (!editor->isVisible() || editor->property("row").toInt() != row)
    editor->ShowText(current ? current->text() : QString());
  editor->setProperty("row", row);
  // Starts one pixel above the cell and is one pixel higher, so the lower edges meet: top 40 and
  // height 20 become 39 and 21. The width runs to the viewport's right edge.
  editor->setGeometry(cell.left(), std::max(0, cell.top() - 1), viewport()->width() - cell.left(), cell.height() + 1);
  editor->show();
  editor->raise();
  if (!editor->hasFocus()) editor->setFocus(Qt::OtherFocusReason);
  FPlacing = false;
}

void TKestroDBList::EditorTextChanged(const QString& text) {
  const int row = currentRow();
  if (row < 0) return;
  FPlacing = true;
  QTableWidgetItem* cell = item(row, 0);
  if (!cell) {
    cell = new QTableWidgetItem();
    setItem(row, 0, cell);
  }
  cell->setText(text);
  // Must be cleared before RowRule, whose PlaceEditor call would otherwise return at once.
  FPlacing = false;
  RowRule(row, text);
}

// The list always ends with one empty row: a text in the last row adds one.
void TKestroDBList::RowRule(int row, const QString& text) {
  if (row != rowCount() - 1 || text.isEmpty()) return;
  FPlacing = true;
  insertRow(rowCount());
  setItem(rowCount() - 1, 0, new QTableWidgetItem());
  FPlacing = false;
  PlaceEditor();
}
