/*
 * Completes text typed into a line edit from a matching item and offers a drop-down table as a
 * second way to choose. Typed and pasted text goes through CharStage or PasteText, usually on to
 * ProcessInput, which searches and then completes, keeps or refuses it. Edits made by the line
 * edit itself arrive through textChanged and IncrementalSearch. FSearch separates the two routes:
 * it is off while the code sets the text, so that its own changes start no second search. The list
 * leaves the focus in the combo and hands chosen rows back to it, and an application-wide event
 * filter closes it.
 */
#include "controls/IncSearchCombo.h"

#include "controls/AppHandlers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionFocusRect>
#include <QWindow>

namespace {

// Some characters grow when upper-cased, such as the German sharp s, which becomes "SS". Those are
// returned unchanged, so a comparison stays one character against one.
QChar UpperChar(QChar ch) {
  const QString up = QLocale().toUpper(QString(ch));
  return up.size() == 1 ? up.at(0) : ch;
}

// Runs an event's work; an error goes to the application's error handler.
template <typename F>
void Guarded(F&& action) {
  RunGuarded(std::function<void()>(std::forward<F>(action)));
}

const char* const ColumnWidthError = "Invalid integer value for a column width.";

}   // namespace

// Counts the leading characters that agree and leaves the count in length, even on failure. Typed
// "ab" against "Abc" gives length 2 and true, but false when exact is set, because 2 is not 3.
// Typed "abx" against "Abc" gives length 2 and false. Empty typed text never matches.
bool MatchPrefix(const QString& typed, const QString& candidate, int& length, bool exact, bool caseSensitive) {
  const int n = std::min(typed.size(), candidate.size());
  length = 0;
  while (length < n) {
    const QChar a = typed.at(length), b = candidate.at(length);
    if (caseSensitive ? a != b : UpperChar(a) != UpperChar(b)) break;
    ++length;
  }
  return length != 0 && length == typed.size() && (!exact || length == candidate.size());
}

// One tab anywhere makes tabs the separator and leaves semicolons as plain text; without a tab,
// semicolons separate. Empty columns are kept, so positions stay stable.
static QStringList SplitColumns(const QString& text) {
  return text.split(text.contains(QLatin1Char('\t')) ? QLatin1Char('\t') : QLatin1Char(';'));
}

// An index out of range clears the column and returns false. Empty text still counts as one empty
// column, so index 0 then returns true with an empty string.
bool GetColumnText(const QString& text, int index, QString& column) {
  const QStringList columns = SplitColumns(text);
  if (index < 0 || index >= columns.size()) {
    column.clear();
    return false;
  }
  column = columns.at(index);
  return true;
}

// Splits and joins on tabs alone and pads missing columns with empty ones: setting index 2 of "a"
// to "x" gives "a", an empty column and "x". A negative index changes nothing.
void SetColumnText(QString& text, int index, const QString& column) {
  if (index < 0) return;
  QStringList columns = text.split(QLatin1Char('\t'));
  while (columns.size() <= index) columns.append(QString());
  columns[index] = column;
  text = columns.join(QLatin1Char('\t'));
}

// Finds the first line break, then copies what stands before it without control characters. Tabs
// are control characters too, so "ab", a tab, "c", a line feed and "d" give "abc". Text that
// starts with a line break gives an empty string.
QString OneLineText(const QString& text) {
  qsizetype end = text.size();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar(0x2028) || ch == QChar(0x2029)) {
      end = i;
      break;
    }
  }
  QString result;
  result.reserve(end);
  for (qsizetype i = 0; i < end; ++i) {
    const QChar ch = text.at(i);
    if (ch.category() == QChar::Other_Control) continue;
    result.append(ch);
  }
  return result;
}

// ---------------------------------------------------------------- options

void TDropDownOptions::SetColLines(bool value) {
  FColLines = value;
  if (auto* dd = FCombo->GetDropDown()) dd->SetColLinesOption(value);
}
void TDropDownOptions::SetRowLines(bool value) {
  FRowLines = value;
  if (auto* dd = FCombo->GetDropDown()) dd->SetRowLinesOption(value);
}
void TDropDownOptions::SetMaxRows(int value) {
  // A negative count becomes 0, which ShownRows reads as no limit.
  FMaxRows = std::max(0, value);
  if (auto* dd = FCombo->GetDropDown()) dd->SetMaxRowsOption(FMaxRows);
}
void TDropDownOptions::SetThumbTracking(bool value) {
  FThumbTracking = value;
  if (auto* dd = FCombo->GetDropDown()) dd->SetThumbTrackingOption(value);
}
void TDropDownOptions::SetTitles(bool value) {
  FTitles = value;
  if (auto* dd = FCombo->GetDropDown()) dd->SetTitlesOption(value);
}
void TDropDownOptions::SetWidth(int value) {
  FWidth = value;
  if (auto* dd = FCombo->GetDropDown()) dd->SetWidthOption(value);
}

// Runs from ShowDropDown before the list is placed, because fonts, rows and titles decide the size
// that placement needs.
void TDropDownOptions::ApplyOptions() {
  TIncDropDown* dd = FCombo->GetDropDown();
  if (!dd) return;
  dd->setPalette(FCombo->palette());
  dd->setFont(FCombo->font());
  dd->SetColLinesOption(FColLines);
  dd->SetRowLinesOption(FRowLines);
  dd->SetMaxRowsOption(FMaxRows);
  dd->SetThumbTrackingOption(FThumbTracking);
  dd->SetTitlesOption(FTitles);
  dd->SetWidthOption(FWidth);
}

// ---------------------------------------------------------------- drop-down

TIncDropDown::TIncDropDown(TCustomIncCombo* combo) : QTableWidget(nullptr), FCombo(combo) {
  // A top-level window that is never activated and never takes the focus:
  // keys stay in the combo's edit.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setShowGrid(false);
  setFrameShape(QFrame::Box);
  verticalHeader()->setVisible(false);
  // A minimum of 1 lets the row height follow RowHeight instead of being held up by the style's
  // own minimum.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setVisible(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setFocusPolicy(Qt::NoFocus);
  if (combo && combo->screen()) setScreen(combo->screen());
}

TIncDropDown::~TIncDropDown() = default;

// Parses the whole text before storing anything, so an invalid entry throws and leaves the former
// widths in place. An empty entry is kept as -1 to hold its position: "10;;5" gives 10, -1 and 5.
// Zero is accepted, negative numbers are not.
void TIncDropDown::SetColWidths(const QString& text) {
  QList<int> widths;
  if (!text.isEmpty()) {
    for (const QString& entry : SplitColumns(text)) {
      const QString trimmed = entry.trimmed();
      if (trimmed.isEmpty()) {
        widths.append(-1);
        continue;
      }
      bool ok = false;
      const int n = trimmed.toInt(&ok);
      if (!ok || n < 0) throw EInvalidOperation(ColumnWidthError);
      widths.append(n);
    }
  }
  FCharWidths = widths;
  FColWidthsText = text;
  UpdateColWidths();
}

void TIncDropDown::SetTitleText(const QString& text) {
  FTitleText = text;
  UpdateSize();
}

int TIncDropDown::DataRows() const { return rowCount(); }

// Never below 1, so an empty list still has the height of one row. With 20 rows and a maximum of 8
// it returns 8, and ScrollBarShown is then true; with a maximum of 0 all 20 rows count.
int TIncDropDown::ShownRows() const {
  const int data = DataRows();
  const int shown = (FMaxRows > 0 && FMaxRows < data) ? FMaxRows : data;
  return std::max(1, shown);
}

bool TIncDropDown::ScrollBarShown() const { return DataRows() > ShownRows(); }

// The extra pixel leaves room for the grid line when row lines are on.
int TIncDropDown::RowHeight() const { return fontMetrics().height() + 2 + (FRowLines ? 1 : 0); }

// The row count is refreshed first because the scroll bar and the total height depend on it.
// UpdateColWidths comes last, as it sets the final window size from the rows, titles and scroll
// bar settled here.
void TIncDropDown::UpdateSize() {
  UpdateRowCount();
  const int rh = RowHeight();
  verticalHeader()->setDefaultSectionSize(rh);
  for (int r = 0; r < rowCount(); ++r) setRowHeight(r, rh);
  horizontalHeader()->setVisible(FTitles);
  setShowGrid(FColLines || FRowLines);
  setVerticalScrollBarPolicy(ScrollBarShown() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  UpdateColWidths();
}

// FWidth picks the window width: 0 means the content's width but at least the combo's minimum, a
// negative value means the combo's own width, and a positive value is used as it is. The last
// column absorbs the difference. With columns of 60 and 40, a frame of 1 on each side and no
// scroll bar, the total is 102; an FWidth of 150 widens the last column from 40 to 88.
void TIncDropDown::UpdateColWidths() {
  int total = 0;
  for (int c = 0; c < columnCount(); ++c) total += columnWidth(c);
  const int frame = 2 * frameWidth();
  const int bar = ScrollBarShown() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
  total += bar + frame;
  int w = total;
  if (FWidth == 0)
    w = std::max(total, FCombo ? FCombo->GetMinDropDownWidth() : total);
  else if (FWidth < 0)
    w = FCombo ? FCombo->width() : total;
  else
    w = FWidth;
  if (columnCount() > 0) {
    const int last = columnCount() - 1;
    // The floor of 1 keeps the last column from reaching zero or a negative width when the window
    // is narrower than the content.
    setColumnWidth(last, std::max(1, columnWidth(last) + (w - total)));
  }
  const int titleHeight = FTitles ? horizontalHeader()->sizeHint().height() : 0;
  const int h = ShownRows() * RowHeight() + titleHeight + frame;
  setFixedSize(w, h);
}

void TIncDropDown::SetColLinesOption(bool value) {
  FColLines = value;
  UpdateSize();
}
void TIncDropDown::SetRowLinesOption(bool value) {
  FRowLines = value;
  UpdateSize();
}
void TIncDropDown::SetMaxRowsOption(int value) {
  FMaxRows = value;
  UpdateSize();
}
void TIncDropDown::SetThumbTrackingOption(bool value) {
  FThumbTracking = value;
  verticalScrollBar()->setTracking(value);
}
void TIncDropDown::SetTitlesOption(bool value) {
  FTitles = value;
  UpdateSize();
}
void TIncDropDown::SetWidthOption(int value) {
  FWidth = value;
  UpdateColWidths();
}

// Inside the list this takes the row under the pointer. Outside, it takes the next row beyond the
// visible ones, so repeated calls scroll step by step. With rows 5 to 12 in view, a pointer above
// gives row 4 and one below gives row 13, both held within the list.
void TIncDropDown::ChooseRowAt(const QPoint& pos) {
  if (rowCount() == 0 || !FCombo) return;
  int row = rowAt(pos.y());
  if (row < 0) {
    const int top = rowAt(0);
    if (pos.y() < 0)
      row = std::max(0, top - 1);
    else
      row = std::min(rowCount() - 1, rowAt(viewport()->height() - 1) + 1);
  }
  FCombo->ChooseDropDownRow(row);
  if (QTableWidgetItem* it = item(row, 0)) scrollToItem(it);
}

// Starts a one-step timer whose delay depends on how far the pointer is outside the viewport.
// timerEvent calls it again after each step, so a changed distance sets the next delay.
void TIncDropDown::StartAutoScroll() {
  if (FScrollTimer) killTimer(FScrollTimer);
  const int y = FLastMouse.y();
  int distance = 0;
  if (y < 0)
    distance = -y;
  else if (y >= viewport()->height())
    distance = y - viewport()->height() + 1;
  // A distance of up to 2 pixels, or a pointer inside, waits 250 ms. Beyond that each pixel takes
  // off 15 ms: 10 pixels give 145 ms, and from 20 pixels on the result is held at 0.
  const int interval = distance <= 2 ? 250 : std::max(0, 295 - 15 * distance);
  FScrollTimer = startTimer(interval);
}

void TIncDropDown::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !FCombo || !FCombo->CanModify()) return;
  FPressed = true;
  FLastMouse = event->position().toPoint();
  Guarded([&] { ChooseRowAt(FLastMouse); });
  StartAutoScroll();
}

void TIncDropDown::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // The position is kept even between rows because the timer chooses from it while the mouse
  // stands still.
  FLastMouse = event->position().toPoint();
  if (FPressed) Guarded([&] { ChooseRowAt(FLastMouse); });
}

void TIncDropDown::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!FPressed || event->button() != Qt::LeftButton) return;
  FPressed = false;
  // The timer stops before the final choice, so no later tick can choose another row.
  if (FScrollTimer) killTimer(FScrollTimer);
  FScrollTimer = 0;
  FLastMouse = event->position().toPoint();
  // Choosing a row runs the combo's code, which may destroy this list. The guarded pointer is
  // tested before members are used again.
  QPointer<TIncDropDown> self(this);
  Guarded([&] { ChooseRowAt(FLastMouse); });
  if (self && FCombo) Guarded([&] { FCombo->CloseUp(); });
}

// The second press of a double click arrives here instead of in mousePressEvent. FPressed stays
// false, so the release that follows chooses nothing.
void TIncDropDown::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TIncDropDown::timerEvent(QTimerEvent* event) {
  // The table view runs timers of its own; those ids must go on to the base class.
  if (event->timerId() != FScrollTimer) {
    QTableWidget::timerEvent(event);
    return;
  }
  if (!FPressed) {
    killTimer(FScrollTimer);
    FScrollTimer = 0;
    return;
  }
  Guarded([&] { ChooseRowAt(FLastMouse); });
  StartAutoScroll();
}

void TIncDropDown::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  // The focus belongs to the combo.
  if (FCombo) FCombo->setFocus(Qt::OtherFocusReason);
}

void TIncDropDown::DrawRowFocus(int row) {
  if (FFocusRow == row) return;
  FFocusRow = row;
  // The whole viewport is repainted, so the old frame vanishes in the same pass that draws the new
  // one.
  viewport()->update();
}

void TIncDropDown::paintEvent(QPaintEvent* event) {
  QTableWidget::paintEvent(event);
  // The row is checked at paint time because the list may have become shorter since DrawRowFocus
  // stored it.
  if (FFocusRow < 0 || FFocusRow >= rowCount()) return;
  const QRect first = visualRect(model()->index(FFocusRow, 0));
  if (!first.isValid()) return;
  QPainter painter(viewport());
  QStyleOptionFocusRect option;
  option.initFrom(this);
  // The frame spans the full viewport width, so a row with several columns gets one frame and not
  // one for each cell.
  option.rect = QRect(0, first.top(), viewport()->width(), first.height());
  option.backgroundColor = palette().color(QPalette::Base);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

// The list can be hidden in the middle of a drag. Clearing the state here stops the scrolling and
// keeps the next showing from starting as if the button were down.
void TIncDropDown::hideEvent(QHideEvent* event) {
  FPressed = false;
  if (FScrollTimer) killTimer(FScrollTimer);
  FScrollTimer = 0;
  QTableWidget::hideEvent(event);
}

// ---------------------------------------------------------------- combo

TCustomIncCombo::TCustomIncCombo(QWidget* parent) : QLineEdit(parent) {
  FButtonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  setDragEnabled(false);
  setAcceptDrops(true);
  setTextMargins(0, 0, FButtonWidth, 0);
  setMouseTracking(true);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& t) { TextChangedByEdit(t); });
}

TCustomIncCombo::~TCustomIncCombo() { InstallCancelFilter(false); }

// The right text margin follows whether the button shows at this moment. DoEnter and DoExit
// therefore call this again with the same value, since scFocused gives another answer after the
// focus moves.
void TCustomIncCombo::SetShowComboButton(TShowComboButton value) {
  FShowComboButton = value;
  setTextMargins(0, 0, ShowsButton() ? FButtonWidth : 0, 0);
  update();
}

void TCustomIncCombo::SetButtonWidth(int value) {
  FButtonWidth = std::max(0, value);
  setTextMargins(0, 0, ShowsButton() ? FButtonWidth : 0, 0);
  update();
}

// Outside the silver state the Base colour comes back from the application's palette, so a Base
// colour set on the combo elsewhere is replaced.
static void ApplyDisabledLook(TCustomIncCombo* combo) {
  QPalette pal = combo->palette();
  const bool silver = combo->ShowDisabled() && (combo->ReadOnly() || !combo->isEnabled());
  pal.setColor(QPalette::Base, silver ? QColor(192, 192, 192) : QApplication::palette(combo).color(QPalette::Base));
  combo->setPalette(pal);
}

void TCustomIncCombo::SetReadOnly(bool value) {
  FReadOnly = value;
  ApplyDisabledLook(this);
}

void TCustomIncCombo::SetShowDisabled(bool value) {
  FShowDisabled = value;
  ApplyDisabledLook(this);
}

// This limit is the combo's own: CharStage and PasteText enforce it, 0 means no limit, and text
// already present is not shortened.
void TCustomIncCombo::SetMaxLength(int value) { FMaxLength = std::max(0, value); }

// Sets text without starting a search, since TextChangedByEdit does its work only while FSearch is
// on. The former state is restored rather than forced on, so a call made inside an already quiet
// section does not end that section.
void TCustomIncCombo::SetTextQuiet(const QString& text) {
  const bool old = FSearch;
  FSearch = false;
  setText(text);
  FSearch = old;
}

bool TCustomIncCombo::ShowsButton() const {
  switch (FShowComboButton) {
    case scNever:
      return false;
    case scAlways:
      return true;
    case scFocused:
      return hasFocus();
  }
  return true;
}

// Empty when no button shows, so hit tests against it fail. With a width of 100, a button of 16
// and a frame of 2, the button starts at x = 82.
QRect TCustomIncCombo::ButtonRect() const {
  if (!ShowsButton()) return {};
  const int f = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  return QRect(width() - FButtonWidth - f, f, FButtonWidth, height() - 2 * f);
}

void TCustomIncCombo::SetButtonPressed(bool pressed) {
  if (FButtonPressed == pressed) return;
  FButtonPressed = pressed;
  update(ButtonRect());
}

bool TCustomIncCombo::DroppedDown() const {
  const TIncDropDown* dd = GetDropDown();
  return dd && dd->isVisible();
}

QString TCustomIncCombo::ApplyCharCase(const QString& text) const {
  switch (FCharCase) {
    case ecUpperCase:
      return QLocale().toUpper(text);
    case ecLowerCase:
      return QLocale().toLower(text);
    case ecNormal:
      break;
  }
  return text;
}

// Several routes may report the same edit; comparing with the last reported text lets the handler
// run once for it. The text is stored before the call, so a nested call with unchanged text ends
// at once.
void TCustomIncCombo::NotifyChange() {
  if (text() == FLastNotified) return;
  FLastNotified = text();
  if (FOnChange) FOnChange(this);
}

void TCustomIncCombo::TextChangedByEdit(const QString& t) {
  // A change that did not come from the character stage or the paste path.
  if (FSearch) {
    // A search may set the text, which raises textChanged again. With the flag off that inner
    // signal does not search, and the catch block turns the flag back on so that an error cannot
    // disable searching for good.
    FSearch = false;
    try {
      IncrementalSearch(false);
      ValueChanged();
    } catch (...) {
      FSearch = true;
      throw;
    }
    FSearch = true;
    NotifyChange();
  }
  FLastChanged = t;
}

// Replaces the typed text with the candidate, taking over the candidate's letter case, and selects
// the part not typed yet. With "ab" typed, the candidate "Abel" and a caret of 2, the selection
// runs backwards from 4 by -2: "el" is selected and the caret stays after "Ab". Returns false and
// changes nothing when the candidate does not begin with FSearchText.
bool TCustomIncCombo::AutoComplete(int caretPos) {
  int length = 0;
  if (FCandidateText.isEmpty() || !MatchPrefix(FSearchText, FCandidateText, length, false, false)) return false;
  SetTextQuiet(FCandidateText);
  const int end = static_cast<int>(FCandidateText.size());
  caretPos = std::clamp(caretPos, 0, end);
  setSelection(end, caretPos - end);   // the rest selected, the caret at the edit point
  if (caretPos == end) setCursorPosition(end);
  return true;
}

void TCustomIncCombo::SelectRange(int start, int finish) { setSelection(start, finish - start); }

// FEntryText is what Escape and Undo go back to. It also counts for blanking: a combo that was
// empty on entry may become empty again even when FCanBeBlank is off.
void TCustomIncCombo::SaveOriginal() {
  FEntryText = text();
  FSearch = true;
  FMatched = true;
  FCandidateText.clear();
  FChangedSinceEntry = false;
}

// The caller must set FSearchText first. There are three outcomes: a match completes the text,
// csIncSearchEdit keeps unmatched text, and other styles refuse it.
void TCustomIncCombo::ProcessInput(int caretPos, int oldSelStart, bool restoreOnReject, const QString& oldText,
                                   int oldSelEnd) {
  FindMatch(true);
  // Runs after the search, so the list opens with the match already looked up.
  if (FAutoDropDown == adChanged) DropDown(ddChanged);
  const bool completed = AutoComplete(caretPos);
  FMatched = completed;
  if (completed) {
    ValueChanged();
    return;
  }
  if (FStyle == csIncSearchEdit) {
    SetTextQuiet(FSearchText);
    ValueChanged();
    if (!restoreOnReject) setCursorPosition(caretPos);
    return;
  }
  // Refused: nothing leads from this text to an item.
  FMatched = true;
  FSearchText = oldText;
  // The failed search has moved the candidate, so the old text is searched again to bring match
  // and text back together.
  FindMatch(true);
  // PasteText has already put the new text into the edit and must undo that. CharStage has not
  // touched the edit at this point, so it passes false and zeros for the selection.
  if (restoreOnReject) {
    SetTextQuiet(oldText);
    if (oldSelEnd > oldSelStart)
      setSelection(oldSelStart, oldSelEnd - oldSelStart);
    else
      setCursorPosition(oldSelStart);
  }
}

// Entry and revert come through here, with the same restoring of FSearch on errors as in
// TextChangedByEdit.
void TCustomIncCombo::UpdateSearch(bool entering) {
  if (!FSearch) return;
  FSearch = false;
  try {
    IncrementalSearch(entering);
  } catch (...) {
    FSearch = true;
    throw;
  }
  FSearch = true;
}

// Searches for the text as it stands. In csIncSearch, text that differs from the candidate is
// replaced by it in full, except while entering, so stored text is not altered just because the
// combo gets the focus. Empty text is left alone if blanks are allowed or the text was empty on
// entry.
void TCustomIncCombo::IncrementalSearch(bool entering) {
  FSearchText = text();
  FindMatch(false);
  FMatched = QString::compare(text(), FCandidateText, Qt::CaseInsensitive) == 0;
  if (FStyle == csIncSearch && !entering && !FMatched && !FCandidateText.isEmpty() &&
      (!text().isEmpty() || (!FCanBeBlank && !FEntryText.isEmpty()))) {
    SetTextQuiet(FCandidateText);
    FSearchText = FCandidateText;
    FindMatch(false);
    FMatched = true;
    selectAll();
  }
}

void TCustomIncCombo::ShowDropDown(TDropDownState state) {
  (void)state;
  TIncDropDown* dd = GetDropDown();
  TDropDownOptions* options = GetDropDownOptions();
  if (!dd || !options || dd->isVisible()) return;
  // Options come before placement because PlaceDropDown works with the list's final width and
  // height.
  options->ApplyOptions();
  PlaceDropDown(dd);
  // The tip is cleared while the list shows and put back by HideDropDown.
  FSavedToolTip = toolTip();
  setToolTip(QString());
  // The list is a window of its own, with no parent. A modal dialog blocks
  // the mouse of every window it does not own, a tool-tip window too (only
  // pop-ups pass): the list belongs to the combo's window, so a click in it
  // reaches it in a modal dialog as elsewhere.
  dd->winId();
  // The winId call before this creates the native window; until then windowHandle would be null
  // and no owner could be set.
  if (QWindow* handle = dd->windowHandle()) handle->setTransientParent(window()->windowHandle());
  dd->show();
  dd->raise();
  InstallCancelFilter(true);
}

// Puts the list below the combo unless top alignment is asked for and there is room above. A list
// that would leave the screen at the bottom moves above if it fits there, otherwise it stays
// below. On a screen 1080 high, a combo at y = 1000 with height 24 and a list of 200 would reach
// 1224, so the list goes to y = 800.
void TCustomIncCombo::PlaceDropDown(QWidget* list) {
  QScreen* scr = screen();
  if (!scr) scr = QGuiApplication::primaryScreen();
  if (scr && list->screen() != scr) list->setScreen(scr);
  // QRect's right and bottom name the last pixel inside the area, hence the + 1 in the comparisons
  // below.
  const QRect area = scr ? scr->geometry() : QRect(0, 0, 100000, 100000);
  TDropDownOptions* options = GetDropDownOptions();
  const bool alignBottom = !options || options->AlignVertically() == daBottom;
  const bool alignLeft = !options || options->AlignHorizontally() == daLeft;
  const QPoint origin = mapToGlobal(QPoint(0, 0));
  const int w = list->width(), h = list->height();
  const int belowTop = origin.y() + height();
  const int aboveTop = origin.y() - h;
  const bool roomAbove = aboveTop >= area.top();
  int top = (alignBottom || !roomAbove) ? belowTop : aboveTop;
  if (top == belowTop && belowTop + h > area.bottom() + 1 && roomAbove) top = aboveTop;
  const int rightAlignedLeft = origin.x() + width() - w;
  int left = rightAlignedLeft;
  // A left-aligned list that does not fit to the right falls back to the combo's right edge. A
  // right-aligned list that would stick out on the left falls back to the combo's left edge.
  if ((alignLeft && origin.x() + w <= area.right() + 1) || (!alignLeft && rightAlignedLeft < area.left() + 1))
    left = origin.x();
  list->move(left, top);
}

void TCustomIncCombo::HideDropDown() {
  TIncDropDown* dd = GetDropDown();
  InstallCancelFilter(false);
  // The tool tip is restored only if the list was showing, because the saved one is taken when the
  // list is shown.
  if (dd && dd->isVisible()) {
    dd->hide();
    setToolTip(FSavedToolTip);
  }
  FDropDownRows = 0;
}

void TCustomIncCombo::DropDown(TDropDownState state) {
  if (!GetDropDown()) CreateDropDown();
  TIncDropDown* dd = GetDropDown();
  // The handler runs before the list is sized and shown, so rows it changes are still counted. It
  // is not called when the list is already open.
  if (dd && !dd->isVisible() && FOnDropDown) FOnDropDown(this, state);
  try {
    ShowDropDown(state);
  } catch (...) {
    // The close handler runs to balance the open handler called before. An error from it is
    // dropped so that the first error is the one passed on.
    try {
      if (FOnCloseUp) FOnCloseUp(this);
    } catch (...) {
    }
    HideDropDown();
    throw;
  }
}

// The handler runs while the list is still visible, and the list is hidden even if the handler
// throws. With no list showing, the handler is not called.
void TCustomIncCombo::CloseUp() {
  if (!DroppedDown()) return;
  try {
    if (FOnCloseUp) FOnCloseUp(this);
  } catch (...) {
    HideDropDown();
    throw;
  }
  HideDropDown();
}

// Searches as if entering, so the restored text is not replaced by a candidate even when it
// matches no item.
void TCustomIncCombo::RevertText() {
  SetTextQuiet(FEntryText);
  UpdateSearch(true);
  selectAll();
  FChangedSinceEntry = false;
  NotifyChange();
}

void TCustomIncCombo::StopTracking() {
  FTracking = false;
  SetButtonPressed(false);
}

void TCustomIncCombo::TrackButton(const QPoint& pos) { SetButtonPressed(ButtonRect().contains(pos)); }

void TCustomIncCombo::DoEnter() {
  // The entry text must be stored before the search, the list and their handlers get a chance to
  // change it.
  SaveOriginal();
  UpdateSearch(true);
  if (FAutoDropDown == adFocused) DropDown(ddFocused);
  if (FAutoSelect) selectAll();
  if (FShowComboButton == scFocused) SetShowComboButton(scFocused);
  update();
}

void TCustomIncCombo::DoExit() {
  FChangedSinceEntry = false;
  StopTracking();
  if (FShowComboButton == scFocused) SetShowComboButton(scFocused);
  update();
}

// In csIncSearch the text may only be removed as a whole, and only if blanks are allowed or it was
// empty on entry, since part of an item would not be an item. Other styles remove the selection.
void TCustomIncCombo::CutOrClear(bool cut) {
  if (!CanModify()) return;
  const bool wholeSelected = text().isEmpty() || (hasSelectedText() && selectedText().size() == text().size());
  const bool blanksAllowed = FCanBeBlank || FEntryText.isEmpty();
  if (FStyle == csIncSearch && !(blanksAllowed && wholeSelected)) return;
  if (!hasSelectedText()) return;
  const bool old = FSearch;
  FSearch = false;
  if (cut)
    QLineEdit::cut();
  else
    del();
  FSearch = old;
  // The change handler was held off during the removal, so the search runs here, as if entering:
  // otherwise a candidate could fill the emptied text again.
  IncrementalSearch(true);
  ValueChanged();
  NotifyChange();
}

// A negative position replaces the selection or inserts at the caret. Drops and middle clicks give
// a position, which is held within the text and leaves the selected text in place. Only the first
// line of the pasted text is used.
void TCustomIncCombo::PasteText(const QString& pasted, int position) {
  if (!CanModify()) return;
  const QString oldText = text();
  int oldSelStart = hasSelectedText() ? static_cast<int>(selectionStart()) : cursorPosition();
  int oldSelEnd = hasSelectedText() ? static_cast<int>(selectionEnd()) : cursorPosition();
  int start = oldSelStart, finish = oldSelEnd;
  if (position >= 0) start = finish = std::clamp(position, 0, static_cast<int>(oldText.size()));
  QString insert = OneLineText(pasted);
  QString rest = oldText;
  rest.remove(start, finish - start);
  // Only the inserted part is shortened. With a limit of 10 and 8 characters remaining, a paste of
  // 5 is cut to 2; a remainder already over the limit admits nothing.
  if (FMaxLength > 0 && rest.size() + insert.size() > FMaxLength)
    insert.truncate(std::max<qsizetype>(0, FMaxLength - rest.size()));
  QString newText = rest;
  newText.insert(start, insert);
  const int caret = start + static_cast<int>(insert.size());
  if (!FSearch) {
    setText(newText);
    setCursorPosition(caret);
    return;
  }
  FSearchText = ApplyCharCase(newText);
  // The text is shown before the search runs; a refusal in ProcessInput puts back the old text and
  // selection passed to it.
  SetTextQuiet(FSearchText);
  setCursorPosition(caret);
  ProcessInput(caret, oldSelStart, true, oldText, oldSelEnd);
  NotifyChange();
}

// Works out what the text would become, checks it, and leaves changing the edit to ProcessInput in
// most cases. A key that is refused or too long therefore leaves the text as it was.
void TCustomIncCombo::CharStage(QChar ch, bool backspace) {
  if (!CanModify()) return;
  if (!FSearch) {
    if (backspace)
      QLineEdit::backspace();
    else
      insert(QString(ch));
    return;
  }
  const QString oldText = text();
  const int len = static_cast<int>(oldText.size());
  const int selStart = hasSelectedText() ? static_cast<int>(selectionStart()) : cursorPosition();
  const int selEnd = hasSelectedText() ? static_cast<int>(selectionEnd()) : cursorPosition();
  int start = selStart, finish = selEnd;
  if (backspace) {
    if (selStart > 0) {
      // The completed tail is selected, so deleting just the selection would bring the same
      // completion back. One more character is taken: "Abel" with "el" selected leaves "A", which
      // is then completed again with the caret after the "A".
      if (FStyle == csIncSearch) {
        start = selStart - 1;
        finish = len;
      } else if (selEnd == selStart) {
        start = selStart - 1;
      }
    } else {
      const bool whole = len == 0 || (selStart == 0 && selEnd == len);
      // At the start of the text, backspace can only blank the whole, under the same rule that
      // CutOrClear applies.
      if (whole && (FCanBeBlank || FEntryText.isEmpty())) {
        ValueChanged();
        QLineEdit::backspace();   // the edit clears the text; the change handler searches
        if (text().isEmpty() && !oldText.isEmpty()) NotifyChange();
        return;
      }
      if (selEnd == selStart) return;
    }
  } else if (FStyle == csIncSearch) {
    // Typing replaces the rest of the item: "Abel" with the caret at 2 and "c" typed searches for
    // "Abc".
    finish = len;   // everything from the caret to the end
    if (start == 0) finish = len;
  }
  QString search = oldText;
  search.remove(start, finish - start);
  int caret = start;
  if (!backspace) {
    search.insert(start, ch);
    caret = start + 1;
  }
  search = ApplyCharCase(search);
  // Checked after the case change, because upper-casing can lengthen a string. Nothing has been
  // changed yet, so returning simply drops the key.
  if (FMaxLength > 0 && search.size() > FMaxLength) return;
  FSearchText = search;
  // Free text must not be completed after a backspace, or the character just removed would return.
  // "Abel" becomes "Abe" and stays so, with the list's match updated.
  if (backspace && FStyle == csIncSearchEdit) {
    SetTextQuiet(search);
    IncrementalSearch(false);
    ValueChanged();
    setCursorPosition(caret);
    NotifyChange();
    return;
  }
  ProcessInput(caret, 0, false, oldText, 0);
  NotifyChange();
}

void TCustomIncCombo::keyPressEvent(QKeyEvent* event) {
  Guarded([&] {
    const int key = event->key();
    event->accept();
    // Copying and selecting leave the text alone, so the edit may handle them even when the combo
    // cannot be modified.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
      QLineEdit::keyPressEvent(event);
      return;
    }
    if (event->matches(QKeySequence::Paste)) {
      if (CanModify()) PasteText(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
      return;
    }
    if (event->matches(QKeySequence::Cut)) {
      CutOrClear(true);
      return;
    }
    // Undo goes back to the text held on entry in one step; the edit's own undo steps are not
    // used.
    if (event->matches(QKeySequence::Undo)) {
      if (CanModify()) RevertText();
      return;
    }
    if (event->matches(QKeySequence::Redo) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine) ||
        event->matches(QKeySequence::DeleteCompleteLine)) {
      // These keys can leave part of an item, which only the free-text style accepts.
      if (FStyle == csIncSearchEdit && CanModify()) QLineEdit::keyPressEvent(event);
      return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      event->ignore();
      return;
    }
    if (key == Qt::Key_Backspace) {
      CharStage(QChar(), true);
      return;
    }
    if (key == Qt::Key_Delete) {
      if (!CanModify()) return;
      // Delete in csIncSearch needs the whole text selected and blanking allowed, as in
      // CutOrClear.
      if (FStyle == csIncSearch) {
        const bool whole = !text().isEmpty() && selectionStart() == 0 && selectedText().size() == text().size();
        if (!((FCanBeBlank || FEntryText.isEmpty()) && whole)) return;
      }
      QLineEdit::keyPressEvent(event);   // the change handler searches
      return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (DroppedDown()) {
        CloseUp();
        return;
      }
      event->ignore();   // on to the window: the default button acts
      return;
    }
    if (key == Qt::Key_Escape) {
      if (DroppedDown()) {
        CloseUp();
        return;
      }
      // With nothing changed since entry, Escape travels on to the window. After a change it is
      // used up by the revert, which clears the flag, so a second Escape gets through.
      if (!FChangedSinceEntry) event->ignore();   // on to the window: the cancel button acts
      RevertText();
      return;
    }
    if (!CanModify()) return;
    // The list's keys get their turn before the key is read as text.
    if (ListKey(event)) return;
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && !(event->modifiers() & Qt::ControlModifier) &&
                           std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
    if (printable) {
      // One key press can deliver several characters; each runs its own search and completion.
      for (QChar ch : typed) CharStage(ch, false);
      return;
    }
    QLineEdit::keyPressEvent(event);
  });
}

void TCustomIncCombo::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (commit.isEmpty()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  // A committed text runs as typed characters; the pre-edit text shows as usual.
  Guarded([&] {
    for (QChar ch : commit)
      if (ch.isPrint()) CharStage(ch, false);
  });
  // The committed text has already gone in through CharStage. The edit gets an event with the
  // pre-edit text alone, or it would insert the commit a second time.
  QInputMethodEvent preedit(event->preeditString(), event->attributes());
  QLineEdit::inputMethodEvent(&preedit);
  event->accept();
}

// FEntered makes DoEnter run once for each stay in the combo. Returning from another window or a
// pop-up finds it still set, so FEntryText keeps the text from the real entry.
void TCustomIncCombo::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
    if (FEntered) return;
  }
  if (FEntered) return;
  FEntered = true;
  Guarded([&] { DoEnter(); });
}

void TCustomIncCombo::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The list closes on every loss of focus, but leaving for another window or a pop-up is not an
  // exit and keeps FEntered set.
  Guarded([&] { CloseUp(); });
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
  if (!FEntered) return;
  FEntered = false;
  Guarded([&] { DoExit(); });
}

void TCustomIncCombo::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && ShowsButton() && ButtonRect().contains(pos)) {
    event->accept();
    Guarded([&] {
      // Focus comes first so that DoEnter stores the entry text before the list can change it.
      if (!hasFocus()) setFocus(Qt::MouseFocusReason);
      if (DroppedDown()) {
        CloseUp();
        return;
      }
      if (!CanModify() && !HasDropDown()) return;
      FTracking = true;
      SetButtonPressed(true);
      DropDown(ddButton);
    });
    return;
  }
  if (event->button() == Qt::MiddleButton) {
    event->accept();
    // The press is held back from the edit; the paste happens on release.
    return;
  }
  const bool wasFocused = hasFocus();
  QLineEdit::mousePressEvent(event);
  if (!wasFocused && FAutoSelect && event->button() == Qt::LeftButton) selectAll();
}

void TCustomIncCombo::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const bool overButton = ShowsButton() && ButtonRect().contains(pos);
  setCursor(overButton ? QCursor(FButtonCursor) : QCursor(Qt::IBeamCursor));
  if (!FTracking) {
    QLineEdit::mouseMoveEvent(event);
    return;
  }
  event->accept();
  TrackButton(pos);
  TIncDropDown* dd = GetDropDown();
  // The combo receives the moves of a drag that began on its button, even over the list, so
  // positions are carried over through global coordinates.
  const QPoint global = event->globalPosition().toPoint();
  if (dd && dd->isVisible() && dd->geometry().contains(global)) {
    // One drag from the button chooses in the list.
    SetButtonPressed(false);
    const int row = dd->rowAt(dd->viewport()->mapFromGlobal(global).y());
    if (row >= 0) Guarded([&] { ChooseDropDownRow(row); });
  }
}

void TCustomIncCombo::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::MiddleButton) {
    event->accept();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Applies only on platforms with a mouse selection, and inserts at the point clicked rather
    // than at the caret.
    if (clipboard->supportsSelection() && rect().contains(pos))
      Guarded([&] { PasteText(clipboard->text(QClipboard::Selection), cursorPositionAt(pos)); });
    return;
  }
  if (FTracking) {
    event->accept();
    TIncDropDown* dd = GetDropDown();
    const QPoint global = event->globalPosition().toPoint();
    const bool overList = dd && dd->isVisible() && dd->geometry().contains(global);
    StopTracking();
    // Released anywhere but over the list, the list stays open, so a plain click on the button
    // leaves it showing.
    if (overList) {
      const int row = dd->rowAt(dd->viewport()->mapFromGlobal(global).y());
      Guarded([&] {
        // The list's frame or titles give no row: the list then closes without a choice.
        if (row >= 0) ChooseDropDownRow(row);
        CloseUp();
      });
    }
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void TCustomIncCombo::mouseDoubleClickEvent(QMouseEvent* event) {
  // Keeps a fast double click on the button from selecting a word in the edit.
  if (ShowsButton() && ButtonRect().contains(event->position().toPoint())) {
    event->accept();
    return;
  }
  QLineEdit::mouseDoubleClickEvent(event);
}

void TCustomIncCombo::dragEnterEvent(QDragEnterEvent* event) {
  if (CanModify() && event->mimeData()->hasText())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TCustomIncCombo::dragMoveEvent(QDragMoveEvent* event) {
  if (CanModify() && event->mimeData()->hasText())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TCustomIncCombo::dropEvent(QDropEvent* event) {
  if (!CanModify() || !event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  const QString dropped = event->mimeData()->text();
  const int at = cursorPositionAt(event->position().toPoint());
  // A copy is reported even if the source proposed a move, so the source does not delete its text.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  Guarded([&] {
    // Taking the focus runs DoEnter first, so the text from before the drop is what Escape
    // restores.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    deselect();
    PasteText(dropped, at);
  });
}

void TCustomIncCombo::contextMenuEvent(QContextMenuEvent* event) {
  // The edit's own menu would change the text behind the search: this one
  // routes its items through the paste path, the cut rule and the revert.
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu has to outlive this function and delete itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool modify = CanModify();
  const auto add = [&](const char* name, const QString& caption, QKeySequence::StandardKey key, bool enabled,
                       std::function<void()> action) {
    // Text after the tab shows in the menu's shortcut column without registering a shortcut; the
    // keys themselves are handled in keyPressEvent.
    QAction* item = menu->addAction(caption + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText));
    item->setObjectName(QLatin1String(name));
    item->setEnabled(enabled);
    // The action is captured by value because it runs after this function has returned.
    connect(item, &QAction::triggered, this, [action] { Guarded([&] { action(); }); });
  };
  const bool selected = hasSelectedText();
  add("edit-undo", QLineEdit::tr("&Undo"), QKeySequence::Undo, modify && text() != FEntryText,
      [this] { RevertText(); });
  menu->addSeparator();
  add("edit-cut", QLineEdit::tr("Cu&t"), QKeySequence::Cut, modify && selected, [this] { CutOrClear(true); });
  add("edit-copy", QLineEdit::tr("&Copy"), QKeySequence::Copy, selected, [this] { copy(); });
  add("edit-paste", QLineEdit::tr("&Paste"), QKeySequence::Paste,
      modify && !QGuiApplication::clipboard()->text().isEmpty(),
      [this] { PasteText(QGuiApplication::clipboard()->text()); });
  QAction* del = menu->addAction(QLineEdit::tr("Delete"));
  del->setObjectName(QStringLiteral("edit-delete"));
  del->setEnabled(modify && selected);
  connect(del, &QAction::triggered, this, [this] { Guarded([&] { CutOrClear(false); }); });
  menu->addSeparator();
  add("select-all", QLineEdit::tr("Select All"), QKeySequence::SelectAll, !text().isEmpty(), [this] { selectAll(); });
  menu->popup(event->globalPos());
  event->accept();
}

void TCustomIncCombo::paintEvent(QPaintEvent* event) {
  // A focused combo lets the edit paint itself; otherwise the display text
  // (which a descendant may give apart from the edit text) is painted.
  const QString display = ApplyCharCase(GetDisplayText(FPaintingCopy));
  // The combo draws the text itself only when the display text differs from the edit's; equal text
  // goes through the edit's normal painting.
  if ((FPaintingCopy || !hasFocus()) && display != text()) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    // The text margins are taken off so that the text ends before the button.
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    r.adjust(2, 0, -2, 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(display, Qt::ElideRight, r.width()));
  } else {
    QLineEdit::paintEvent(event);
  }
  // The button is painted last, on top of the edit's panel and text.
  if (!ShowsButton()) return;
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.rect = ButtonRect();
  option.state &= ~QStyle::State_HasFocus;
  if (!isEnabled() || !HasDropDown()) option.state &= ~QStyle::State_Enabled;
  option.state |= FButtonPressed && !FPaintingCopy ? QStyle::State_Sunken : QStyle::State_Raised;
  style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
  QStyleOption arrow = option;
  arrow.rect = option.rect.adjusted(3, 3, -3, -3);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
}

// The list is a separate window and would not be hidden along with the combo by itself.
void TCustomIncCombo::hideEvent(QHideEvent* event) {
  Guarded([&] { CloseUp(); });
  QLineEdit::hideEvent(event);
}

// The flag keeps installing and removing in pairs, so repeated calls do no harm, and without an
// application object nothing is done.
void TCustomIncCombo::InstallCancelFilter(bool on) {
  if (on == FFilterInstalled || !qApp) return;
  FFilterInstalled = on;
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Closes the list but passes the event on to the base class, so a click outside also reaches its
// target.
bool TCustomIncCombo::eventFilter(QObject* watched, QEvent* event) {
  // Stands in for the cancel-mode notice while the drop-down shows.
  if (!FFilterInstalled || !DroppedDown()) return QLineEdit::eventFilter(watched, event);
  bool close = false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress: {
      // Window handles receive mouse events too; objects that are not widgets say nothing about
      // where the click landed, so they are passed over.
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w) break;
      const TIncDropDown* dd = GetDropDown();
      // The combo itself counts as inside. Otherwise a press on its button would close the list
      // here and mousePressEvent would then open it again.
      const bool inside = w == this || isAncestorOf(w) || w == dd || (dd && dd->isAncestorOf(w));
      close = !inside;
      break;
    }
    case QEvent::Move:
    case QEvent::WindowDeactivate:
      // The list does not move along with the combo's window, so moving that window closes it.
      close = watched == window();
      break;
    case QEvent::ApplicationDeactivate:
      close = true;
      break;
    case QEvent::ApplicationStateChange:
      close = QGuiApplication::applicationState() != Qt::ApplicationActive;
      break;
    default:
      break;
  }
  if (close) Guarded([&] { CloseUp(); });
  return QLineEdit::eventFilter(watched, event);
}

bool TCustomIncCombo::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The combo takes its keys before any shortcut does.
    const int k = key->key();
    // Accepting the override makes Qt deliver the key as a normal key press. Escape and Enter are
    // claimed only while the list shows; otherwise the window's shortcuts may have them.
    if ((k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) && DroppedDown()) {
      event->accept();
      return true;
    }
    if (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_PageUp || k == Qt::Key_PageDown) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::EnabledChange) ApplyDisabledLook(this);
  return QLineEdit::event(event);
}
