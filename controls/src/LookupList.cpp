// The lookup list completes typing inline to the first item a text begins
// (the items are kept sorted without regard to case); bound to a cache or in
// Yes/No mode it takes only texts that lead to an item, unbound it takes any
// text and remembers it. The value list places one such list over its current
// cell whenever the list or its editor holds the window's focus, writes every
// change of the editor's text into the cell, and keeps one empty row last.
#include "controls/LookupList.h"

#include "data/StringList.h"
#include "data/VeskLookupCache.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QValidator>

#include <algorithm>

namespace {

const char* const ColumnWidthMessage = "Invalid integer value for a column width.";
const int BoundMaxLength = 30;
const int NoMaxLength = 32767;

bool LessText(const QString& a, const QString& b) {
  int folded = QString::localeAwareCompare(a.toUpper(), b.toUpper());
  return folded != 0 ? folded < 0 : a < b;
}

// Accepts a text that is empty, an item, or the beginning of an item; so a
// key that leads to no item is refused and the text stays as it was.
class TItemValidator : public QValidator {
public:
  explicit TItemValidator(const QComboBox& combo) : QValidator(const_cast<QComboBox*>(&combo)), FCombo(combo) {}
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Acceptable;
    bool prefix = false;
    for (int i = 0; i < FCombo.count(); ++i) {
      const QString item = FCombo.itemText(i);
      if (item.compare(input, Qt::CaseInsensitive) == 0) return Acceptable;
      if (item.startsWith(input, Qt::CaseInsensitive)) prefix = true;
    }
    return prefix ? Intermediate : Invalid;
  }

private:
  const QComboBox& FCombo;
};

}  // namespace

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
      if (entry.size() > 9 || !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EInvalidLookupOperation(ColumnWidthMessage);
      widths.push_back(std::stoi(entry));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return widths;
}

// -------------------------------------------------------- TKestroLookupList

TKestroLookupList::TKestroLookupList(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setDuplicatesEnabled(false);
  setCompleter(nullptr);   // the completion below keeps the item's own spelling
  lineEdit()->setMaxLength(NoMaxLength);
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { Complete(text); });
  // The edit tells a completion before the typed text it replaced, so the
  // text told is always the edit's text as it stands now.
  connect(this, &QComboBox::editTextChanged, this, [this] {
    if (!FQuiet) emit TextChanged(currentText());
  });
}

QStringList TKestroLookupList::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

// A typed text that begins an item becomes that item, the rest selected; a
// deletion is left as it is, so Backspace can shorten a text.
void TKestroLookupList::Complete(const QString& text) {
  QLineEdit* edit = lineEdit();
  if (FDeleting || text.isEmpty() || edit->cursorPosition() != text.size()) return;
  for (int i = 0; i < count(); ++i) {
    const QString item = itemText(i);
    if (!item.startsWith(text, Qt::CaseInsensitive)) continue;
    if (item.size() > edit->maxLength()) continue;
    edit->setText(item);   // editTextChanged tells the new text
    edit->setSelection(item.size(), text.size() - item.size());
    return;
  }
}

int TKestroLookupList::MaxLength() const { return lineEdit()->maxLength(); }

void TKestroLookupList::SetTextQuiet(const QString& text) {
  FQuiet = true;
  int index = findText(text, Qt::MatchFixedString);   // without regard to case
  if (index >= 0)
    setCurrentIndex(index);
  else
    setCurrentIndex(-1);
  setEditText(index >= 0 ? itemText(index) : text);
  FQuiet = false;
}

void TKestroLookupList::FillItems(const QStringList& items) {
  const QString text = currentText();
  FQuiet = true;
  clear();
  QStringList sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(), LessText);
  addItems(sorted);
  setCurrentIndex(-1);
  setEditText(text);
  FQuiet = false;
}

void TKestroLookupList::SetOptions(TKestrolookupOptions options) {
  const bool hadHistory = FOptions & tloUseHistory;
  FOptions = options;
  if ((options & tloUseHistory) && !hadHistory) FHistory.clear();
  if (!(options & tloUseHistory)) FHistory.clear();
  if (options & tloYesNo) {
    FillItems({"Yes", "No"});
    lineEdit()->setValidator(new TItemValidator(*this));
  }
}

void TKestroLookupList::SetTableCache(TVeskTableCache* cache) {
  if (!FCache && (FOptions & tloUseHistory)) FHistory = Items();
  FCache = cache;
  if (FOptions & tloYesNo) return;
  if (cache) {
    TStringList values;
    cache->GetValues(values, (FOptions & tloActiveOnly) ? 0 : -1);
    QStringList items;
    for (int i = 0; i < values.Count(); ++i) items << QString::fromStdString(values[i]);
    FillItems(items);
    if (FOptions & tloAddBlank) {
      FQuiet = true;
      insertItem(0, QString());
      setCurrentIndex(-1);
      FQuiet = false;
    }
    lineEdit()->setMaxLength(BoundMaxLength);
    lineEdit()->setValidator(new TItemValidator(*this));
  } else {
    FillItems((FOptions & tloUseHistory) ? FHistory : QStringList());
    lineEdit()->setMaxLength(NoMaxLength);
    lineEdit()->setValidator(nullptr);   // free typing
  }
}

void TKestroLookupList::AddHistoryText() {
  const QString text = currentText();
  if (FCache || (FOptions & tloYesNo) || text.isEmpty()) return;
  if (findText(text, Qt::MatchFixedString) >= 0) return;
  QStringList items = Items();
  items << text;
  FillItems(items);
  SetTextQuiet(text);
}

void TKestroLookupList::keyPressEvent(QKeyEvent* event) {
  FDeleting = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
              event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Delete);
  QComboBox::keyPressEvent(event);
  FDeleting = false;
}

void TKestroLookupList::focusOutEvent(QFocusEvent* event) {
  const bool popup = event->reason() == Qt::PopupFocusReason;
  QComboBox::focusOutEvent(event);
  if (popup) return;   // its own list took the focus
  hidePopup();
  if (event->reason() != Qt::ActiveWindowFocusReason) {
    AddHistoryText();
    emit Exited();
  }
  emit DeActivated();
}

// ------------------------------------------------------------ TKestroDBList

TKestroDBList::TKestroDBList(QWidget* parent) : QTableWidget(1, 1, parent) {
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItem(0, 0, new QTableWidgetItem());
  FEditor = new TKestroLookupList(viewport());
  FEditor->hide();
  verticalHeader()->setDefaultSectionSize(FEditor->sizeHint().height());
  setCurrentCell(0, 0);
  connect(FEditor, &TKestroLookupList::TextChanged, this, &TKestroDBList::EditorTextChanged);
  connect(FEditor, &TKestroLookupList::Exited, this, [this] {
    if (FEditor && !hasFocus()) FEditor->hide();
  });
  connect(this, &QTableWidget::currentCellChanged, this, [this] { PlaceEditor(); });
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!FPlacing) RowRule(item->row(), item->text());
  });
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    connect(app, &QApplication::focusChanged, this, [this] { PlaceEditor(); });
}

void TKestroDBList::SetLookupOptions(TKestrolookupOptions options) {
  FEditor->SetOptions(options);
  PlaceEditor();
}

void TKestroDBList::SetTableCache(TVeskTableCache* cache) {
  FEditor->hide();
  FEditor->SetTableCache(cache);
  PlaceEditor();
}

void TKestroDBList::SetListVisible(bool show) {
  if (show) {
    setVisible(true);
    PlaceEditor();
  } else {
    FEditor->hide();
    setVisible(false);
  }
}

void TKestroDBList::SetColWidths(const std::string& text) {
  std::vector<int> widths = ParseColumnWidths(text);   // raises before anything changes
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < columnCount() && c < int(widths.size()); ++c)
    if (widths[size_t(c)] >= 0) setColumnWidth(c, widths[size_t(c)]);
  PlaceEditor();
}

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
      if (editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
      editor->hide();
      FPlacing = false;
    }
    return;
  }
  FPlacing = true;
  QTableWidgetItem* current = item(row, 0);
  if (!editor->isVisible() || editor->property("row").toInt() != row)
    editor->SetTextQuiet(current ? current->text() : QString());
  editor->setProperty("row", row);
  editor->setGeometry(cell.left(), std::max(0, cell.top() - 1), viewport()->width() - cell.left(),
                      cell.height() + 1);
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
