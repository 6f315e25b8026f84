/*
 * Implements a combo box over a list of lines, each of which may hold several columns. The combo
 * keeps the items, an optional parallel list of values and the current index, while the options
 * object keeps the column settings and the measured widths. The drop-down table is created when
 * shown and destroyed when hidden, so its pointer is tested before use. FindMatch turns the search
 * text into a best row and perhaps an item index, ApplyIndex sets index, text and value together,
 * and SyncListRow mirrors the result in the table.
 */
#include "controls/ListBoxCombo.h"

#include <QCollator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollBar>

namespace {

// One tab anywhere makes tab the separator, so semicolons stay text: "a;b", a tab and "c" give the
// two columns "a;b" and "c".
QStringList Columns(const QString& line) {
  return line.split(line.contains(QLatin1Char('\t')) ? QLatin1Char('\t') : QLatin1Char(';'));
}

QString FirstColumn(const QString& line) {
  QString column;
  GetColumnText(line, 0, column);
  return column;
}

QChar Upper(QChar ch) {
  const QString up = QLocale().toUpper(QString(ch));
  // Upper-casing can yield two characters, as with the German sharp s. The original is then kept
  // so that Agreement can compare position by position.
  return up.size() == 1 ? up.at(0) : ch;
}

// Leading characters of a and b that agree, compared upper-cased.
int Agreement(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  int count = 0;
  while (count < n && Upper(a.at(count)) == Upper(b.at(count))) ++count;
  return count;
}

}   // namespace

// ---------------------------------------------------------------- options

TListBoxOptions::TListBoxOptions(TCustomIncListBoxCombo* combo) : TDropDownOptions(combo), FListCombo(combo) {}

void TListBoxOptions::SetColCount(int value) {
  // Zero means that UpdateRowCount uses the measured column count instead.
  FColCount = std::max(0, value);
  if (auto* dd = FListCombo->GetDropDown()) dd->UpdateSize();
}

void TListBoxOptions::SetColWidths(const QString& value) {
  // Validated first, so a bad text leaves the previous one.
  if (!value.isEmpty()) {
    for (const QString& entry : Columns(value)) {
      const QString trimmed = entry.trimmed();
      // Blank entries are accepted, so "10;;20" passes.
      if (trimmed.isEmpty()) continue;
      bool ok = false;
      const int n = trimmed.toInt(&ok);
      if (!ok || n < 0) throw EInvalidOperation("Invalid integer value for a column width.");
    }
  }
  FColWidths = value;
  if (auto* dd = FListCombo->GetDropDown()) dd->SetColWidths(value);
}

void TListBoxOptions::SetSorted(bool value) {
  FSorted = value;
  // Turning sorting off leaves the items in their present order.
  if (value) FListCombo->SortAll();
}

void TListBoxOptions::SetTitleText(const QString& value) {
  FTitleText = value;
  // Titles count towards the measured widths, so these are refreshed before the list gets the new
  // title.
  FListCombo->CalcColumnWidths();
  if (auto* dd = FListCombo->GetDropDown()) dd->SetTitleText(value);
}

void TListBoxOptions::ApplyOptions() {
  if (TIncDropDown* dd = FListCombo->GetDropDown()) {
    // Hiding destroys the list, so the widths and title live here and are handed to whichever list
    // exists now.
    dd->SetColWidths(FColWidths);
    dd->SetTitleText(FTitleText);
  }
  TDropDownOptions::ApplyOptions();
}

// ---------------------------------------------------------------- list

TIncDropDownList::TIncDropDownList(TCustomIncListBoxCombo* combo) : TIncDropDown(combo), FListCombo(combo) {}

void TIncDropDownList::UpdateRowCount() {
  const QStringList& items = FListCombo->Items();
  TListBoxOptions* options = FListCombo->DropDownOptions();
  const int cols = options->ColCount() > 0 ? options->ColCount() : options->MeasuredColCount();
  setColumnCount(std::max(1, cols));
  // An empty item list still gets one row, which the loop fills with blank cells.
  setRowCount(std::max<int>(1, static_cast<int>(items.size())));
  for (int r = 0; r < rowCount(); ++r) {
    const QStringList columns = r < items.size() ? Columns(items.at(r)) : QStringList();
    for (int c = 0; c < columnCount(); ++c) {
      const QString cell = c < columns.size() ? columns.at(c) : QString();
      QTableWidgetItem* it = item(r, c);
      if (!it) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(r, c, it);
      }
      it->setText(cell);
    }
  }
  // Missing titles are padded with blanks, because a QTableWidget column without a label shows its
  // number.
  QStringList titles = FTitleText.isEmpty() ? QStringList() : Columns(FTitleText);
  while (titles.size() < columnCount()) titles.append(QString());
  setHorizontalHeaderLabels(titles);
}

void TIncDropDownList::UpdateColWidths() {
  TListBoxOptions* options = FListCombo->DropDownOptions();
  const QList<int>& measured = options->MeasuredWidths();
  const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  for (int c = 0; c < columnCount(); ++c) {
    const int chars = c < FCharWidths.size() ? FCharWidths.at(c) : -1;
    // A width given in characters wins: 10 characters at 7 pixels a digit give 74. Otherwise a
    // measured 58 gives 62, and an unmeasured column gets 12.
    const int w = chars >= 0 ? chars * digit + 4 : (c < measured.size() ? measured.at(c) : 8) + 4;
    setColumnWidth(c, w);
  }
  TIncDropDown::UpdateColWidths();
}

void TIncDropDownList::UpdateSize() {
  // Measuring comes first because UpdateRowCount and UpdateColWidths read the measured results.
  FListCombo->CalcColumnWidths();
  TIncDropDown::UpdateSize();
  UpdateScrollBar();
}

void TIncDropDownList::UpdateScrollBar() {
  setVerticalScrollBarPolicy(ScrollBarShown() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TIncDropDownList::CenterSelection() {
  const int row = currentRow();
  if (row < 0) return;
  const int shown = ShownRows();
  // Puts the row mid-view, then moves up while the view would run past the end. Row 10 of 12 with
  // 5 shown starts at top 8, which leaves only 4 rows, so top becomes 7.
  int top = std::max(0, row - (shown - 1) / 2);
  while (top > 0 && rowCount() - top < shown) --top;
  verticalScrollBar()->setValue(top);
}

// ---------------------------------------------------------------- combo

TCustomIncListBoxCombo::TCustomIncListBoxCombo(QWidget* parent)
    : TCustomIncCombo(parent), FOptions(new TListBoxOptions(this)) {}

TCustomIncListBoxCombo::~TCustomIncListBoxCombo() {
  // Calls the base version by name, since the override would leave the list to deleteLater. Here
  // the list must go at once, before the options it reads through the combo.
  TCustomIncCombo::HideDropDown();
  delete FList;
  FList = nullptr;
  delete FOptions;
}

QString TCustomIncListBoxCombo::ItemText(int index) const {
  return index >= 0 && index < FItems.size() ? FirstColumn(FItems.at(index)) : QString();
}

QString TCustomIncListBoxCombo::ItemValue(int index) const {
  if (index < 0 || index >= FItems.size()) return {};
  // A values list shorter than the items yields an empty value for the remaining rows.
  if (FUseValues) return index < FValues.size() ? FValues.at(index) : QString();
  return ItemText(index);
}

void TCustomIncListBoxCombo::SetItems(const QStringList& items) {
  FItems = items;
  ItemsChange(true);
  ListChanged();
}

void TCustomIncListBoxCombo::AddItem(const QString& item) {
  FItems.append(item);
  // Each call measures all the lines again, so SetItems is cheaper for filling a long list.
  ItemsChange(true);
}

void TCustomIncListBoxCombo::SetValues(const QStringList& values) {
  FValues = values;
  ItemsChange(false);
  ListChanged();
}

void TCustomIncListBoxCombo::SetUseValues(bool value) {
  FUseValues = value;
  ListChanged();
}

void TCustomIncListBoxCombo::ItemsChange(bool itemsChanged) {
  if (FInItemsChange) return;
  FInItemsChange = true;
  if (itemsChanged) CalcColumnWidths();
  // Sorting precedes the list update so that the list reads the lines in their final order.
  if (FOptions->Sorted()) SortAll();
  if (FList) FList->UpdateSize();
  FInItemsChange = false;
}

void TCustomIncListBoxCombo::SortAll() {
  if (FItems.size() > 1) SortItems(0, static_cast<int>(FItems.size()) - 1);
}

void TCustomIncListBoxCombo::SortItems(int from, int to) {
  const bool withValues = FValues.size() == FItems.size();
  // Values belong to items by position. If they are in use and the counts differ, sorting would
  // break the pairs, so it is skipped; SetValues tries again through ItemsChange.
  if (FUseValues && !withValues) return;
  from = std::max(0, from);
  to = std::min(to, static_cast<int>(FItems.size()) - 1);
  if (from >= to) return;
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Sorts item positions, then moves items and values alike (stable, so
  // lines that compare equal keep their order).
  QList<int> order;
  for (int i = from; i <= to; ++i) order.append(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return collator.compare(FItems.at(a), FItems.at(b)) < 0; });
  // The moves write to copies, because writing in place would overwrite lines that are still to be
  // read.
  QStringList items = FItems, values = FValues;
  for (int k = 0; k < order.size(); ++k) {
    items[from + k] = FItems.at(order.at(k));
    if (withValues) values[from + k] = FValues.at(order.at(k));
  }
  FItems = items;
  if (withValues) FValues = values;
}

void TCustomIncListBoxCombo::CalcColumnWidths() {
  const QFontMetrics fm(font());
  QList<int> widths;
  const auto raise = [&](int column, int width) {
    while (widths.size() <= column) widths.append(0);
    widths[column] = std::max(widths.at(column), width);
  };
  if (!FOptions->TitleText().isEmpty()) {
    QFont titleFont = font();
    const QFontMetrics tfm(titleFont);
    const QStringList titles = Columns(FOptions->TitleText());
    for (int c = 0; c < titles.size(); ++c) raise(c, tfm.horizontalAdvance(titles.at(c)) + 8);
  }
  // Only item lines raise the column count. Three titles over two-column items still measure as
  // two columns.
  int count = 1;
  for (const QString& line : FItems) {
    const QStringList columns = Columns(line);
    count = std::max<int>(count, static_cast<int>(columns.size()));
    for (int c = 0; c < columns.size(); ++c) raise(c, fm.horizontalAdvance(columns.at(c)) + 8);
  }
  FOptions->FMeasuredColCount = count;
  FOptions->FMeasuredWidths = widths;
}

int TCustomIncListBoxCombo::GetMinDropDownWidth() const { return width(); }

void TCustomIncListBoxCombo::MarkChanged() {
  // UpdateSearch and RevertText switch FMarkChanges off so that their own lookups do not count as
  // edits.
  if (FMarkChanges) FChangedSinceEntry = true;
}

// The index must be below the item count, which the callers check. A negative index clears text
// and value and marks a change only if an item was selected before.
void TCustomIncListBoxCombo::ApplyIndex(int index) {
  if (index < 0) {
    const bool changed = FItemIndex != -1;
    FItemIndex = -1;
    SetTextQuiet(QString());
    FValue.clear();
    if (changed) MarkChanged();
    SyncListRow();
  } else {
    FItemIndex = index;
    FBestIndex = index;
    SetTextQuiet(ItemText(index));
    FValue = ItemValue(index);
    FMatched = true;
    SyncListRow();
    ValueChanged();
  }
  selectAll();
  NotifyChange();
}

void TCustomIncListBoxCombo::SetItemIndex(int index) {
  if (index < -1) index = -1;
  // An index past the end or equal to the current one does nothing, so no change is notified.
  if (index >= FItems.size() || index == FItemIndex) return;
  ApplyIndex(index);
}

void TCustomIncListBoxCombo::SetValue(const QString& value) {
  int index = -1;
  if (FUseValues) {
    index = static_cast<int>(FValues.indexOf(value));
    // The values list may be longer than the items; a hit beyond the last item counts as not
    // found.
    if (index >= FItems.size()) index = -1;
  } else {
    for (int i = 0; i < FItems.size(); ++i)
      if (ItemText(i) == value) {
        index = i;
        break;
      }
  }
  ApplyIndex(index);
  // ApplyIndex clears FValue when nothing matches. Setting it again keeps an unlisted value, which
  // UpdateSearch can look up later.
  FValue = value;
}

void TCustomIncListBoxCombo::FindMatch(bool exact) {
  (void)exact;
  if (FItems.isEmpty()) {
    FBestIndex = 0;
    FCandidateText.clear();
    FItemIndex = -1;
    return;
  }
  int best = 0, bestCount = 0;
  for (int i = 0; i < FItems.size(); ++i) {
    const int count = Agreement(ItemText(i), FSearchText);
    // The strict comparison keeps the first of equal matches. For "Bar", "Bern", "Berlin" and the
    // search text "ber" the counts are 1, 3, 3, so row 1 is best.
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  FBestIndex = best;
  FCandidateText = ItemText(best);
  // An item is selected only if the whole search text agrees: "ber" selects "Bern", while "bex"
  // agrees in two characters and leaves it just the best row. Empty search text selects nothing.
  if (bestCount != 0 && bestCount == FSearchText.size()) {
    FItemIndex = best;
    FValue = ItemValue(best);
  } else {
    FItemIndex = -1;
    FValue.clear();
  }
  // If blank is allowed, empty search text offers no candidate either; otherwise the first item
  // stays the candidate.
  if (FSearchText.isEmpty() && FCanBeBlank) {
    FItemIndex = -1;
    FCandidateText.clear();
    FValue.clear();
  }
  SyncListRow();
}

void TCustomIncListBoxCombo::SyncListRow() {
  if (!FList) return;
  const int row = FItemIndex >= 0 ? FItemIndex : FBestIndex;
  if (row < 0 || row >= FList->rowCount()) return;
  // NoUpdate moves the current cell without touching the selection, which is set or cleared just
  // below.
  FList->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
  if (FItemIndex >= 0)
    FList->selectRow(row);
  else
    FList->clearSelection();
  // The focus frame marks a best row that is not selected; -1 is passed when an item is selected
  // or there are none.
  FList->DrawRowFocus(FItemIndex < 0 && !FItems.isEmpty() ? row : -1);
  FList->CenterSelection();
}

void TCustomIncListBoxCombo::SaveOriginal() {
  TCustomIncCombo::SaveOriginal();
  FSavedValue = FValue;
}

void TCustomIncListBoxCombo::ValueChanged() {
  MarkChanged();
  if (FStyle == csIncSearch && text().isEmpty() && !FItems.isEmpty() && !FCanBeBlank && !FEntryText.isEmpty()) {
    // A strict combo that had a value cannot be left blank.
    SetTextQuiet(ItemText(0));
    FValue = ItemValue(0);
    FItemIndex = 0;
    FMatched = true;
    SyncListRow();
    selectAll();
  }
}

void TCustomIncListBoxCombo::UpdateSearch(bool entering) {
  // With values in use the item is found by value, since several items may show the same text.
  if (entering && FUseValues) {
    const bool mark = FMarkChanges;
    FMarkChanges = false;
    SetValue(FValue);
    FMarkChanges = mark;
    return;
  }
  TCustomIncCombo::UpdateSearch(entering);
}

void TCustomIncListBoxCombo::RevertText() {
  const bool mark = FMarkChanges;
  FMarkChanges = false;
  TCustomIncCombo::RevertText();
  // With values in use this always runs, because the restored text alone may not tell which item
  // was meant.
  if (FUseValues || FValue != FSavedValue) SetValue(FSavedValue);
  FMarkChanges = mark;
  selectAll();
  FChangedSinceEntry = false;
}

void TCustomIncListBoxCombo::NewItem() {
  // DoExit sets FAcceptNewItem before calling, so having no handler means acceptance. A handler
  // that throws counts as a refusal, and the exception goes no further.
  if (!FOnNewItem) return;   // accepted
  try {
    FOnNewItem(this);
  } catch (...) {
    FAcceptNewItem = false;
  }
}

void TCustomIncListBoxCombo::DoExit() {
  // Unmatched text is offered as a new item, but blank text passes without asking if blanks are
  // allowed. A refusal reverts the text before the base class handles the exit.
  if (!FMatched && (!FCanBeBlank || !text().isEmpty())) {
    FAcceptNewItem = true;
    NewItem();
    if (!FAcceptNewItem) RevertText();
  }
  TCustomIncCombo::DoExit();
}

void TCustomIncListBoxCombo::CreateDropDown() {
  if (FList) return;
  FList = new TIncDropDownList(this);
  FList->hide();
}

void TCustomIncListBoxCombo::DestroyDropDown() {
  if (!FList) return;
  TIncDropDownList* list = FList;
  // The pointer is cleared before hiding, so code that runs during the hide finds no list.
  FList = nullptr;
  list->hide();
  list->deleteLater();   // the list may be handling its own mouse event
}

void TCustomIncListBoxCombo::ShowDropDown(TDropDownState state) {
  if (!FList) CreateDropDown();
  if (FList->isVisible()) return;
  // At most 8 rows with 3 items gives 3; a maximum of 0 or an empty list gives 1.
  FDropDownRows =
      FOptions->MaxRows() == 0 ? 1 : std::max(1, std::min(FOptions->MaxRows(), static_cast<int>(FItems.size())));
  TCustomIncCombo::ShowDropDown(state);
  SyncListRow();
  UpdateSearch(true);
}

void TCustomIncListBoxCombo::HideDropDown() {
  TCustomIncCombo::HideDropDown();
  DestroyDropDown();
}

void TCustomIncListBoxCombo::ChooseDropDownRow(int row) {
  // The blank row of an empty list is refused here, as row 0 is not below an item count of 0.
  if (row < 0 || row >= FItems.size() || !CanModify()) return;
  const bool old = FSearch;
  FSearch = false;
  SetItemIndex(row);
  FSearch = old;
}

// Returns true when the key is used up. With the list closed, a navigation key only opens it and
// the index is not stepped.
bool TCustomIncListBoxCombo::ListKey(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
  if (FItems.isEmpty()) return true;
  if (!DroppedDown()) {
    DropDown(ddButton);
    return true;
  }
  const int last = static_cast<int>(FItems.size()) - 1;
  // A page keeps one row of overlap: 8 visible rows move by 7, and the step is at least 1.
  const int page = std::max(1, FDropDownRows - 1);
  int index = FItemIndex;
  // Without a selected item the first key press selects the best row instead of moving from it.
  if (index < 0)
    index = FBestIndex;
  else if (key == Qt::Key_Up)
    index = std::max(0, index - 1);
  else if (key == Qt::Key_Down)
    index = std::min(last, index + 1);
  else if (key == Qt::Key_PageUp)
    index = std::max(0, index - page);
  else
    index = std::min(last, index + page);
  const bool old = FSearch;
  FSearch = false;
  SetItemIndex(index);
  FSearch = old;
  FMatched = true;
  selectAll();
  return true;
}

// ---------------------------------------------------------------- flat combo

TVeskIncCombo::TVeskIncCombo(QWidget* parent) : TIncCombo(parent), FDecor(*this) {
  SetButtonWidth(16);
  SetShowDisabled(true);
}

void TVeskIncCombo::DoEnter() {
  TIncCombo::DoEnter();
  FDecor.ShowCursorImage();
  // The handler runs last, after the base class and the cursor image have been dealt with; DoExit
  // keeps the same order.
  if (FOnEnter) FOnEnter(this);
}

void TVeskIncCombo::DoExit() {
  TIncCombo::DoExit();
  FDecor.HideCursorImage();
  if (FOnExit) FOnExit(this);
}
