// The month grid and the date picker (see the header for the idea).
#include "controls/Calendar.h"

#include "controls/Buttons.h"
#include "controls/ControlHelpers.h"
#include "controls/DBControls.h"
#include "controls/LookupCombo.h"
#include "controls/StatusBars.h"

#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "engine/DataSet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Day of the week of a day serial, Sunday = 1 (serial 0 was a Saturday).
int SundayFirstWeekday(TDateTime value) {
  long long serial = static_cast<long long>(std::floor(value));
  // The + 7 keeps the remainder of a serial below zero positive, and the + 6 moves Saturday to the
  // end. Serial 0 gives 13 % 7 + 1 = 7, Saturday; serial 1 gives 1, Sunday; serial -1 gives 12 % 7
  // + 1 = 6, Friday.
  return static_cast<int>(((serial % 7) + 7 + 6) % 7) + 1;
}

// Today comes from ShutdownNow, as it does for the Today button and for the default date of
// ShowFor, so the marked day and the chosen one agree.
void TodayParts(int& year, int& month, int& day) {
  int hour, minute, second, msec;
  DecodeDateTime(ShutdownNow(), year, month, day, hour, minute, second, msec);
}

bool IsDateField(const TField& field) { return field.DataType() == ftDate || field.DataType() == ftDateTime; }

// The standalone form is the one for a month name without a day; in some languages it differs from
// the form used inside a full date.
QString LongMonthName(int month) { return QLocale().standaloneMonthName(month, QLocale::LongFormat); }

QPixmap ArrowGlyph(bool left) {
  // The height of 9 does not divide the width of 8, so SetGlyph does not read the arrow as a strip
  // and leaves its image count alone.
  QPixmap pixmap(8, 9);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  QPolygon triangle;
  if (left)
    triangle << QPoint(6, 0) << QPoint(6, 8) << QPoint(2, 4);
  else
    triangle << QPoint(2, 0) << QPoint(2, 8) << QPoint(6, 4);
  painter.drawPolygon(triangle);
  return pixmap;
}

}   // namespace

// ---- TKestroCalendar ---------------------------------------------------------

TKestroCalendar::TKestroCalendar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Promises Qt that paintEvent covers the whole widget, as no background is drawn beforehand. Any
  // change to the painting has to keep that promise.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FDayFont = font();
  TodayParts(FYear, FMonth, FDay);
  resize(sizeHint());
  UpdateCalendar();
}

TKestroCalendar::~TKestroCalendar() = default;

// Seven columns, each wide enough for three digits and some air, and seven rows: the weekday names
// and up to six weeks. Grid lines lie only between cells, hence six of them.
QSize TKestroCalendar::sizeHint() const {
  const QFontMetrics metrics(font());
  return {7 * (metrics.horizontalAdvance("000") + 8) + 6 * FGridLineWidth,
          7 * (metrics.height() + 4) + 6 * FGridLineWidth};
}

bool TKestroCalendar::IsLeapYear(int year) const { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Returns 0 for a month outside 1 to 12. February gets its extra day from the leap year rule: 29
// in 2000 and 2024, 28 in 1900.
int TKestroCalendar::DaysPerMonth(int year, int month) const {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

int TKestroCalendar::DaysThisMonth() const { return DaysPerMonth(FYear, FMonth); }

TDateTime TKestroCalendar::CalendarDate() const { return EncodeDateTime(FYear, FMonth, FDay); }

// The one place that changes the shown date after construction. It checks nothing, so the callers
// pass a valid date. The grid is brought up to date before OnChange runs, so the handler can read
// the new state.
void TKestroCalendar::SetDate(int year, int month, int day) {
  FYear = year;
  FMonth = month;
  FDay = day;
  UpdateCalendar();
  Change();
}

void TKestroCalendar::SetCalendarDate(TDateTime value) {
  // A value that is no date, or lies outside the years 1 to 9999, leaves the calendar as it is and
  // reports no change. A time of day is dropped.
  if (!IsValidDateTime(value)) return;   // not a calendar date
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return;   // not a calendar date
  SetDate(year, month, std::min(day, DaysPerMonth(year, month)));
}

void TKestroCalendar::SetDay(int value) {
  // The current day counts as no change, so choosing it again does not run OnChange.
  if (value < 1 || value > DaysThisMonth() || value == FDay) return;
  SetDate(FYear, FMonth, value);
}

// A day that the new month does not have becomes its last day: setting the
// month of 31 January to 2 shows 28 (or 29) February, never an invalid date.
void TKestroCalendar::SetMonth(int value) {
  if (value < 1 || value > 12 || value == FMonth) return;
  SetDate(FYear, value, std::min(FDay, DaysPerMonth(FYear, value)));
}

void TKestroCalendar::SetYear(int value) {
  if (value < 1 || value > 9999 || value == FYear) return;
  // 29 February 2024 with the year set to 2023 becomes 28 February.
  SetDate(value, FMonth, std::min(FDay, DaysPerMonth(value, FMonth)));
}

// Steps over the year boundary and stops at January of year 1. A shortened day is not remembered:
// from 31 March 2024 one step back shows 29 February, and the next one 29 January.
void TKestroCalendar::PrevMonth() {
  int year = FYear, month = FMonth - 1;
  if (month < 1) {
    if (year <= 1) return;
    month = 12;
    --year;
  }
  SetDate(year, month, std::min(FDay, DaysPerMonth(year, month)));
}

void TKestroCalendar::NextMonth() {
  int year = FYear, month = FMonth + 1;
  if (month > 12) {
    // December 9999 is the last month; a further step does nothing, and OnChange does not run.
    if (year >= 9999) return;
    month = 1;
    ++year;
  }
  SetDate(year, month, std::min(FDay, DaysPerMonth(year, month)));
}

void TKestroCalendar::SetStartOfWeek(int value) {
  // 0 stands for Sunday and 6 for Saturday, the same count that CellText uses for the column
  // heads.
  if (value < 0 || value > 6 || value == FStartOfWeek) return;
  FStartOfWeek = value;
  UpdateCalendar();
}

void TKestroCalendar::SetDayFont(const QFont& value) {
  FDayFont = value;
  update();
}

void TKestroCalendar::SetDayColor(const QColor& value) {
  FDayColor = value;
  update();
}

void TKestroCalendar::SetGridLineWidth(int value) {
  FGridLineWidth = std::max(0, value);
  SizeCells();
  update();
}

void TKestroCalendar::UpdateCalendar() {
  FUpdating = true;
  const int firstWeekday = SundayFirstWeekday(EncodeDateTime(FYear, FMonth, 1));
  const int w = (firstWeekday - FStartOfWeek + 7) % 7;
  // The offset is the day number that would stand in the first column of the first week. If the
  // 1st is a Wednesday and weeks start on Sunday, firstWeekday is 4, w is 4 and the offset -2, so
  // column 3 holds 3 - 2 = 1. When w is 0 the 1st falls in the last column: 6 - 5 = 1.
  FMonthOffset = w == 0 ? -5 : 2 - w;
  int todayYear, todayMonth, todayDay;
  TodayParts(todayYear, todayMonth, todayDay);
  FTodayShown = todayYear == FYear && todayMonth == FMonth;
  FTodayDay = FTodayShown ? todayDay : 0;
  // The reverse of CellDay. With an offset of -2, day 15 gives 17: column 17 % 7 = 3 and row 17 /
  // 7 + 1 = 3. The offset is at most 1, so the difference is not negative. The latest case, day 31
  // at offset -5, lands in row 6, the last one.
  FSelCol = (FDay - FMonthOffset) % 7;
  FSelRow = (FDay - FMonthOffset) / 7 + 1;
  FUpdating = false;
  update();
}

// 0 means no day: the heading row, a cell outside the grid, or one before the first or after the
// last day of the month. Selection, clicks and painting all depend on this.
int TKestroCalendar::CellDay(int col, int row) const {
  if (row < 1 || row > 6 || col < 0 || col > 6) return 0;
  const int day = col + FMonthOffset + 7 * (row - 1);
  return day >= 1 && day <= DaysThisMonth() ? day : 0;
}

QString TKestroCalendar::CellText(int col, int row) const {
  if (row == 0) {
    const int weekday = (col + FStartOfWeek) % 7;   // 0 Sunday
    // QLocale counts Monday as 1 and Sunday as 7, so the 0 for Sunday has to be turned into 7.
    return QLocale().dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat);
  }
  const int day = CellDay(col, row);
  return day ? QString::number(day) : QString();
}

void TKestroCalendar::SizeCells() {
  FColWidth = std::max(1, (width() - 6 * FGridLineWidth) / 7);
  FRowHeight = std::max(1, (height() - 6 * FGridLineWidth) / 7);
}

// Worked out from the current size on each call. At least 1, so that CellAt does not divide by
// zero in a tiny widget. A width of 207 without grid lines gives 29, with 4 pixels left over.
int TKestroCalendar::ColWidth() const { return std::max(1, (width() - 6 * FGridLineWidth) / 7); }
int TKestroCalendar::RowHeight() const { return std::max(1, (height() - 6 * FGridLineWidth) / 7); }

void TKestroCalendar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SizeCells();
}

QRect TKestroCalendar::CellRect(int col, int row) const {
  const int colWidth = ColWidth(), rowHeight = RowHeight();
  return {col * (colWidth + FGridLineWidth), row * (rowHeight + FGridLineWidth), colWidth, rowHeight};
}

// The reverse of CellRect. A point on a grid line counts for the cell before it. In the leftover
// strip at the right or bottom the index may come out as 7 or more, which returns false although
// col and row have been written.
bool TKestroCalendar::CellAt(const QPoint& point, int& col, int& row) const {
  if (point.x() < 0 || point.y() < 0) return false;
  col = point.x() / (ColWidth() + FGridLineWidth);
  row = point.y() / (RowHeight() + FGridLineWidth);
  return col < 7 && row < 7;
}

// Only cells with a day number, and only when the user may choose (the
// calendar's own updates go through SetDate, not here).
bool TKestroCalendar::SelectCell(int col, int row) const { return !FReadOnly && CellDay(col, row) != 0; }

void TKestroCalendar::Change() {
  if (FOnChange) FOnChange();
}

void TKestroCalendar::Click() {
  if (FOnClick) FOnClick();
  // The cell is read after OnClick. If that handler moved the calendar, the selection already
  // follows the new date and SetDay finds nothing to change.
  const int day = CellDay(FSelCol, FSelRow);
  if (day) SetDay(day);
}

void TKestroCalendar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  int col, row;
  if (!CellAt(event->position().toPoint(), col, row) || !SelectCell(col, row)) return;
  FSelCol = col;
  FSelRow = row;
  update();
  // Click sets the date before OnDayClick runs, so that handler can take CalendarDate as the
  // chosen day.
  Click();
  if (FOnDayClick) FOnDayClick();
}

void TKestroCalendar::mouseDoubleClickEvent(QMouseEvent* event) {
  int col, row;
  // This asks CellDay and not SelectCell, so a double click on a day is reported even when the
  // calendar is read-only.
  if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), col, row) && CellDay(col, row) &&
      FOnDblClick)
    FOnDblClick();
}

// The arrows move the selection over the day cells like a grid's cursor and
// set the day (a click without OnDayClick); Enter is a click on the day.
void TKestroCalendar::keyPressEvent(QKeyEvent* event) {
  int col = FSelCol, row = FSelRow;
  switch (event->key()) {
    case Qt::Key_Left:
      --col;
      break;
    case Qt::Key_Right:
      ++col;
      break;
    case Qt::Key_Up:
      --row;
      break;
    case Qt::Key_Down:
      ++row;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter reports the day already selected; it moves nothing and does not look at the
      // read-only flag.
      if (FOnDayClick) FOnDayClick();
      return;
    default:
      // The base class ignores a key it has no use for, so the event goes on to the parent. This
      // is how Escape reaches the form around the calendar.
      return QWidget::keyPressEvent(event);
  }
  // The cursor does not wrap or leave the month: Left in the first column and a step onto an empty
  // cell do nothing. A row outside the weeks is caught by CellDay, which returns 0 for it.
  if (col < 0 || col > 6 || !SelectCell(col, row)) return;
  FSelCol = col;
  FSelRow = row;
  update();
  Click();
}

void TKestroCalendar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The grid lines are not drawn as lines. The whole area gets their colour, and the cells painted
  // on top leave the gaps between them showing.
  if (FGridLineWidth > 0) painter.fillRect(rect(), palette().color(QPalette::Mid));
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col) DrawCell(painter, col, row, CellRect(col, row));
  // The right and bottom remainder of an uneven size.
  const int usedWidth = 7 * ColWidth() + 6 * FGridLineWidth, usedHeight = 7 * RowHeight() + 6 * FGridLineWidth;
  const QColor face = palette().color(QPalette::Button);
  painter.fillRect(QRect(usedWidth, 0, width() - usedWidth, height()), face);
  painter.fillRect(QRect(0, usedHeight, width(), height() - usedHeight), face);
}

void TKestroCalendar::DrawCell(QPainter& painter, int col, int row, const QRect& rect) {
  const bool fixedRow = row == 0;
  painter.fillRect(rect, fixedRow ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
  const bool selected = !fixedRow && col == FSelCol && row == FSelRow;
  QRect textRect = rect;
  if (selected) painter.fillRect(rect, palette().color(QPalette::Highlight));
  painter.setPen(selected ? Qt::white : palette().color(QPalette::WindowText));
  painter.setFont(font());
  const int day = fixedRow ? 0 : CellDay(col, row);
  // Today gets a sunken frame, dark at the top and left, light at the bottom and right. The pen is
  // saved around it, so that the number does not come out in the frame's colour.
  if (day && FTodayShown && day == FTodayDay) {
    const QRect frame = rect.adjusted(0, 0, -1, -1);
    painter.save();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
    painter.restore();
    if (selected) {
      // Today while selected keeps the calendar's own font and the white pen and takes only bold,
      // italic and underline from the day font. The day colour is left out, as it might not be
      // readable on the highlight.
      QFont styled = font();
      styled.setBold(FDayFont.bold());
      styled.setItalic(FDayFont.italic());
      styled.setUnderline(FDayFont.underline());
      painter.setFont(styled);
    } else {
      painter.setFont(FDayFont);
      painter.setPen(FDayColor.isValid() ? FDayColor : palette().color(QPalette::WindowText));
    }
    textRect = rect.adjusted(1, 1, -1, -1);
  }
  painter.drawText(textRect, Qt::AlignCenter, CellText(col, row));
}

// ---- TCalendarForm -------------------------------------------------------------

TCalendarForm::TCalendarForm(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName("CalendarForm");
  QFont arial("Arial");
  arial.setPixelSize(13);
  setFont(arial);
  resize(207, 175);

  FFrame1 = new TFrame(this);
  FFrame1->setObjectName("Frame1");
  FFrame1->SetTopBorderWidth(0);
  FFrame1->SetBottomBorderWidth(0);
  FFrame1->SetLeftBorderWidth(0);
  FFrame1->SetRightBorderWidth(0);
  FFrame1->SetBevels(pbRaised, pbNone, 2);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(FFrame1);

  FCalFrame = new TFrame(FFrame1);
  FCalFrame->setObjectName("CalFrame");
  FCalFrame->SetTopBorderWidth(0);
  FCalFrame->SetBottomBorderWidth(0);
  FCalFrame->SetLeftBorderWidth(0);
  FCalFrame->SetRightBorderWidth(0);
  FCalFrame->SetBevels(pbLowered, pbNone, 1);
  auto* frameLayout = new QVBoxLayout(FFrame1);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->addWidget(FCalFrame);

  auto* column = new QVBoxLayout(FCalFrame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  FButtonPanel = new QWidget(FCalFrame);
  FButtonPanel->setObjectName("ButtonPanel");
  auto* buttons = new QHBoxLayout(FButtonPanel);
  buttons->setContentsMargins(0, 0, 0, 1);
  buttons->setSpacing(0);
  auto makeButton = [this](const char* name) {
    auto* button = new TSpeedBtn(FButtonPanel);
    button->setObjectName(name);
    // The value must not be -1, which CalcButtonLayout takes as a request to spread the parts. -2
    // moves glyph and caption two pixels into each other, and has no effect on a button with just
    // one of them.
    button->SetSpacing(-2);
    button->setFixedHeight(20);
    return button;
  };
  FPrevButton = makeButton("SpeedBtn1");
  FPrevButton->SetGlyph(ArrowGlyph(true));
  // Holding an arrow runs through the months, one every 200 ms after the first delay.
  FPrevButton->SetRepeatInterval(200);
  FPrevButton->setFixedWidth(23);
  FDateButton = makeButton("DateButton");
  FDateButton->SetCaption("January");
  // The group has this one button. It is needed because SetDown keeps a button without a group up,
  // and the button should look latched while its month menu is open; AllowAllUp lets it come up
  // again.
  FDateButton->SetGroupIndex(1);
  FDateButton->SetAllowAllUp(true);
  FDateButton->SetLayout(blGlyphRight);
  FDateButton->SetWidthFixed(true);
  FDateButton->SetBevelOptions(bvoLeftBevel);
  FNextButton = makeButton("nextMonthButton");
  FNextButton->SetGlyph(ArrowGlyph(false));
  FNextButton->SetRepeatInterval(200);
  FNextButton->SetBevelOptions(bvoLeftBevel);
  FNextButton->setFixedWidth(23);
  buttons->addWidget(FPrevButton);
  buttons->addWidget(FDateButton, 1);
  buttons->addWidget(FNextButton);

  FMonthPop = new QMenu(this);
  FMonthPop->setObjectName("MonthPop");
  static const char* const shortNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The short names are placeholders. PrepareMonthMenu replaces them before each showing, using
  // the month number stored in the item's data.
  for (int month = 1; month <= 12; ++month) {
    QAction* item = FMonthPop->addAction(shortNames[month - 1]);
    item->setData(month);
    // The calendar is created further down. That works because the lambda reads FCalendar when the
    // item is chosen, not here.
    connect(item, &QAction::triggered, this, [this, month] { FCalendar->SetMonth(month); });
  }
  connect(FMonthPop, &QMenu::aboutToShow, this, [this] { PrepareMonthMenu(); });
  FDateButton->SetButtonPopupMenu(FMonthPop);   // the button drops it and comes up after

  FCalendar = new TKestroCalendar(FCalFrame);
  FCalendar->setObjectName("Calendar");
  FCalendar->SetGridLineWidth(0);
  FCalendar->SetStartOfWeek(0);
  QFont dayFont("Arial");
  dayFont.setPixelSize(13);
  dayFont.setBold(true);
  FCalendar->SetDayFont(dayFont);
  FCalendar->SetDayColor(QColor(0x80, 0, 0));   // maroon

  FTodayPanel = new QWidget(FCalFrame);
  FTodayPanel->setObjectName("TodayPanel");
  // Without this the panel would not paint the white Window colour set below.
  FTodayPanel->setAutoFillBackground(true);
  QPalette white = FTodayPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  FTodayPanel->setPalette(white);
  FTodayPanel->setFixedHeight(23);
  auto* todayRow = new QHBoxLayout(FTodayPanel);
  todayRow->setContentsMargins(0, 1, 0, 1);
  FTodayButton = new TSpeedBtn(FTodayPanel);
  FTodayButton->setObjectName("TodayButton");
  FTodayButton->SetCaption("Today");
  FTodayButton->SetStyle(xOutlined);
  FTodayButton->SetWidthFixed(true);
  FTodayButton->SetBevelOptions(bvoLeftBevel);
  FTodayButton->SetSpacing(-2);
  FTodayButton->setFixedSize(QFontMetrics(arial).horizontalAdvance("Today") + 16, 19);
  todayRow->addStretch();
  todayRow->addWidget(FTodayButton);
  todayRow->addStretch();

  column->addWidget(FButtonPanel);
  column->addWidget(FCalendar, 1);
  column->addWidget(FTodayPanel);

  FPrevButton->SetOnClick([this] { FCalendar->PrevMonth(); });
  FNextButton->SetOnClick([this] { FCalendar->NextMonth(); });
  // Today moves the calendar but leaves the picker open; the user still confirms with a click on a
  // day or with Enter.
  FTodayButton->SetOnClick([this] { FCalendar->SetCalendarDate(DateOf(ShutdownNow())); });
  // A day clicked (after the calendar took it) closes with that day.
  FCalendar->SetOnDayClick([this] { CloseWith(crOK); });
  FCalendar->SetOnDblClick([this] { CloseWith(crOK); });
  FCalendar->SetOnChange([this] { UpdateDateButton(); });
  // The calendar set its date in its constructor, before OnChange was connected, so the first
  // caption has to be set by hand.
  UpdateDateButton();
}

TCalendarForm::~TCalendarForm() = default;

QString TCalendarForm::MonthCaption() const {
  return LongMonthName(FCalendar->Month()) + " " + QString::number(FCalendar->Year());
}

void TCalendarForm::UpdateDateButton() { FDateButton->SetCaption(MonthCaption()); }

void TCalendarForm::PrepareMonthMenu() {
  const auto items = FMonthPop->actions();
  for (QAction* item : items)
    item->setText(LongMonthName(item->data().toInt()) + "  " + QString::number(FCalendar->Year()));
}

// Chooses the start date, places the picker under the control and shows it. It does not wait for a
// choice: the date is written later by CloseWith. Until then the result stands at cancel.
void TCalendarForm::ShowFor(QWidget* control) {
  FResult = crCancel;
  // When the drop-down button of a compound control asks for the calendar, the control around it
  // is the one that receives the date.
  if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->parentWidget())
    control = button->parentWidget();
  FTarget = control;
  std::string text;
  TField* field = nullptr;
  if (control) {
    field = GetControlField(control);
    TControlRef ref(control);
    text = field ? field->Text() : (ref ? ref->ControlText() : std::string());
  }
  // Today is the fallback for whatever fails below: an empty field, a text that is not a date, or
  // no control at all.
  TDateTime date = DateOf(ShutdownNow());
  const std::string trimmed = TrimSpaces(text);
  // A date field gives its stored value and not its displayed text, so the display format plays no
  // part here.
  if (field && IsDateField(*field)) {
    // A stored value that is no date opens the calendar on today.
    if (!field->IsNull() && !field->HoldsInvalidDate()) date = DateOf(field->AsDateTime());
  } else if (!trimmed.empty()) {
    TDateTime value = 0;
    // Text that does not start with a digit is not tried as a date, so a word in the field opens
    // the calendar on today.
    if (trimmed[0] >= '0' && trimmed[0] <= '9' && TryTextToDate(trimmed, value)) {
      date = DateOf(value);
    }
  }
  FCalendar->SetCalendarDate(date);
  // SetCalendarDate runs OnChange only for a date it accepts, so the caption is refreshed here in
  // any case.
  UpdateDateButton();
  if (control) move(control->mapToGlobal(QPoint(0, control->height())));
  // From here on CloseWith and hideEvent may act, each at most once for this showing.
  FOpen = true;
  show();
  // With the focus on the grid the arrow keys and Enter work at once.
  FCalendar->setFocus();
}

void TCalendarForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The client fits the buttons and the bevels around them.
  int buttonsWidth = 0;
  for (QWidget* button :
       {static_cast<QWidget*>(FPrevButton), static_cast<QWidget*>(FDateButton), static_cast<QWidget*>(FNextButton)})
    buttonsWidth += std::max(button->sizeHint().width(), button->minimumWidth());
  const int width = buttonsWidth + 2 * FCalFrame->BevelWidth() + 2 * FCalFrame->LeftBorderWidth() +
                    2 * FCalFrame->RightBorderWidth() + 2 * FFrame1->BevelWidth() + 1;
  // The width grows with the buttons, for example for a long month name, but does not fall below
  // the designed 207 pixels.
  resize(std::max(width, 207), height());
}

void TCalendarForm::CloseWith(TCalendarResult result) {
  // A second call does nothing. A double click on a day needs this: its first click has already
  // closed the picker and written the date.
  if (!FOpen) return;
  // Cleared before hide(), because hideEvent would otherwise take this for a click outside and
  // replace the result with a cancel.
  FOpen = false;
  FResult = result;
  if (result == crOK) WriteDate();
  hide();
}

// Writes the chosen day to the bound field, or to a plain line edit when there is no field. A
// read-only target and an unchanged value are left alone, so that confirming the same day does not
// put the data set into edit.
void TCalendarForm::WriteDate() {
  QWidget* control = FTarget;
  if (!control) return;
  const std::string text = DateToText(FCalendar->CalendarDate());
  TField* field = GetControlField(control);
  if (field) {
    if (GetControlReadOnly(control) || field->ReadOnly()) return;
    const bool typed = IsDateField(*field);
    // Date fields are compared by day: picking the day that a date-time already has keeps its
    // time. Other fields are compared by text.
    if (typed ? !field->IsNull() && DateOf(field->AsDateTime()) == FCalendar->CalendarDate() : field->Text() == text)
      return;
    TDataSet& dataSet = field->DataSet();
    // The date the control showed is the base of the user's change, as for
    // typing into it (the edit may read a newer row).
    TFieldDataLink* link = nullptr;
    if (auto* binding = dynamic_cast<TFieldBinding*>(control))
      link = &binding->DataLink();
    else if (auto* combo = qobject_cast<TDBIncCombo*>(control))
      link = &combo->DataLink();
    // Remembers whether the link had a base before this call, because only a base made here may be
    // dropped again if the edit does not start.
    const bool hadBase = link && link->HasBase();
    if (link) link->KeepBase();
    // A data set that is already in edit or insert goes on with that change; only one in browse is
    // switched to edit.
    if (dataSet.State() == dsBrowse) dataSet.Edit();
    // If the data set did not get into a writing state, the field must not be touched. The link
    // goes back to how it was, and an earlier base stays.
    if (dataSet.State() != dsEdit && dataSet.State() != dsInsert) {
      if (link && !hadBase) link->ForgetBase();
      return;
    }
    // A date field takes the day (a date-time keeps no time: the picker
    // chooses days); a text field takes the short date text.
    if (typed)
      field->SetAsDateTime(FCalendar->CalendarDate());
    else
      field->SetText(text);
    return;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // Setting the same text again would move the cursor for nothing, so it is skipped.
    if (edit->isReadOnly() || edit->text().toStdString() == text) return;
    edit->setText(QString::fromStdString(text));
  }
}

void TCalendarForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Handled here so that the cancel goes through CloseWith and not through Qt's own closing of
    // pop-ups on Escape.
    CloseWith(crCancel);
    return;
  }
  QWidget::keyPressEvent(event);
}

// A pop-up hides when the user clicks outside it: a cancel.
void TCalendarForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // FOpen is still set only when the form was hidden by something other than CloseWith, so a
  // result of crOK survives.
  if (FOpen) {
    FOpen = false;
    FResult = crCancel;
  }
}

// ---- the one picker --------------------------------------------------------------

namespace {
// Returns a reference to the pointer, so that ShowCalendarFor can fill it and FreeCalendarForm can
// reset it. The static starts as null.
TCalendarForm*& PickerInstance() {
  static TCalendarForm* picker = nullptr;
  return picker;
}
}   // namespace

// Null until the calendar has been shown for the first time, and again after FreeCalendarForm.
TCalendarForm* CalendarForm() { return PickerInstance(); }

void ShowCalendarFor(QWidget* control) {
  // One form serves all controls and is made on first use. It has no parent, so no other widget
  // deletes it; FreeCalendarForm does.
  if (!PickerInstance()) PickerInstance() = new TCalendarForm();
  PickerInstance()->ShowFor(control);
}

void FreeCalendarForm() {
  delete PickerInstance();
  // The reset lets a later ShowCalendarFor create a new form instead of using a deleted one.
  // Calling this twice, or before any showing, does no harm.
  PickerInstance() = nullptr;
}
