// The month calendar and the drop-down date picker.
//
// TKestroCalendar paints a month as a 7 x 7 grid: a row of short day names
// over six rows of day numbers. The "month offset" is the day number shown in
// the first column of the second row (-5 to 1); every other cell follows from
// it. Today (the data layer's clock, ShutdownNow) is marked with a sunken
// frame and drawn in DayFont. Setting Month or Year keeps the day inside the
// new month (31 January moved to February gives its last day).
//
// TCalendarForm is the picker: a borderless pop-up under a date field with
// month buttons, a month menu, the calendar and a "Today" button. One picker
// exists; ShowCalendarFor drops it for a control and, when a day is clicked,
// writes the date (short date text of data/VeskUtil.h) into the control's
// field or plain edit. Esc or a click outside closes it and writes nothing.
#pragma once

#include "engine/Types.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;
class TFrame;
class TSpeedBtn;

class TKestroCalendar : public QWidget {
  Q_OBJECT
 public:
  explicit TKestroCalendar(QWidget* parent = nullptr);
  ~TKestroCalendar() override;

  int Day() const { return FDay; }
  int Month() const { return FMonth; }
  int Year() const { return FYear; }
  // Values below 1, a month above 12, a day above the days of the shown
  // month and the same value are ignored; otherwise the date changes, the
  // grid redraws and Change runs. A new month or year keeps the day, limited
  // to the days of the new month.
  void SetDay(int value);
  void SetMonth(int value);
  void SetYear(int value);
  // The shown date (whole days); setting it redraws and runs Change (a value
  // outside the years 1 to 9999 is ignored).
  TDateTime CalendarDate() const;
  void SetCalendarDate(TDateTime value);
  void PrevMonth();
  void NextMonth();

  // 0 Sunday to 6 Saturday in the first column; other values are ignored.
  int StartOfWeek() const { return FStartOfWeek; }
  void SetStartOfWeek(int value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  QFont DayFont() const { return FDayFont; }
  void SetDayFont(const QFont& font);
  // Colour of today's number (the window text colour when invalid).
  QColor DayColor() const { return FDayColor; }
  void SetDayColor(const QColor& color);
  int GridLineWidth() const { return FGridLineWidth; }
  void SetGridLineWidth(int value);

  virtual int DaysPerMonth(int year, int month) const;
  virtual int DaysThisMonth() const;
  virtual bool IsLeapYear(int year) const;
  // Recomputes the month offset, today's mark and the selected cell; repaints.
  virtual void UpdateCalendar();

  // The day number in the first column of the second row.
  int MonthOffset() const { return FMonthOffset; }
  // Day name in row 0; a day number or empty elsewhere.
  QString CellText(int col, int row) const;
  // The day number a cell shows, 0 for none (and for row 0).
  int CellDay(int col, int row) const;
  int SelectedCol() const { return FSelCol; }
  int SelectedRow() const { return FSelRow; }
  QRect CellRect(int col, int row) const;
  // The cell at a point: false outside the grid.
  bool CellAt(const QPoint& point, int& col, int& row) const;
  // (width or height - 6 x GridLineWidth) / 7.
  int ColWidth() const;
  int RowHeight() const;
  bool TodayShown() const { return FTodayShown; }

  void SetOnChange(std::function<void()> handler) { FOnChange = std::move(handler); }
  // A mouse click on a day cell: OnClick fires before the day is set,
  // OnDayClick after it (also when the day was already the shown one).
  void SetOnClick(std::function<void()> handler) { FOnClick = std::move(handler); }
  void SetOnDayClick(std::function<void()> handler) { FOnDayClick = std::move(handler); }
  void SetOnDblClick(std::function<void()> handler) { FOnDblClick = std::move(handler); }

  QSize sizeHint() const override;

 protected:
  virtual void Change();
  // Whether the cell may become the selected one (see the cpp).
  virtual bool SelectCell(int col, int row) const;
  // The click event, then the clicked cell's day.
  virtual void Click();
  virtual void DrawCell(QPainter& painter, int col, int row, const QRect& rect);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetDate(int year, int month, int day);
  void SizeCells();

  int FYear = 0, FMonth = 0, FDay = 0;
  int FStartOfWeek = 0;
  bool FReadOnly = false;
  QFont FDayFont;
  QColor FDayColor;
  int FGridLineWidth = 1;
  int FMonthOffset = 1;
  bool FTodayShown = false;
  int FTodayDay = 0;
  int FSelCol = 0, FSelRow = 1;
  int FColWidth = 0, FRowHeight = 0;
  bool FUpdating = false;
  std::function<void()> FOnChange, FOnClick, FOnDayClick, FOnDblClick;
};

// ---- TCalendarForm -----------------------------------------------------------

enum TCalendarResult { crCancel, crOK };

class TCalendarForm : public QWidget {
  Q_OBJECT
 public:
  explicit TCalendarForm(QWidget* parent = nullptr);
  ~TCalendarForm() override;

  TKestroCalendar* Calendar() const { return FCalendar; }
  TSpeedBtn* PrevButton() const { return FPrevButton; }
  TSpeedBtn* DateButton() const { return FDateButton; }
  TSpeedBtn* NextButton() const { return FNextButton; }
  TSpeedBtn* TodayButton() const { return FTodayButton; }
  QMenu* MonthPop() const { return FMonthPop; }
  QWidget* Target() const { return FTarget; }
  TCalendarResult Result() const { return FResult; }

  // Drops the picker under the control, on the control's date (see the cpp).
  void ShowFor(QWidget* control);
  // Closes with OK (writes the date) or cancel (writes nothing); nothing
  // when the picker is not open.
  void CloseWith(TCalendarResult result);
  // Captions the month menu's items with their month and the shown year.
  void PrepareMonthMenu();
  // "mmmm yyyy" of the shown month, as on DateButton.
  QString MonthCaption() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateDateButton();
  void WriteDate();

  TFrame* FFrame1 = nullptr;
  TFrame* FCalFrame = nullptr;
  QWidget* FButtonPanel = nullptr;
  TKestroCalendar* FCalendar = nullptr;
  QWidget* FTodayPanel = nullptr;
  TSpeedBtn* FPrevButton = nullptr;
  TSpeedBtn* FDateButton = nullptr;
  TSpeedBtn* FNextButton = nullptr;
  TSpeedBtn* FTodayButton = nullptr;
  QMenu* FMonthPop = nullptr;
  QPointer<QWidget> FTarget;
  TCalendarResult FResult = crCancel;
  bool FOpen = false;
};

// The one picker, created on first use (nullptr before).
TCalendarForm* CalendarForm();
// Creates the picker when needed and drops it for the control. A button
// inside an edit (any QAbstractButton) stands for its parent.
void ShowCalendarFor(QWidget* control);
// Frees the picker (end of the program, tests).
void FreeCalendarForm();
