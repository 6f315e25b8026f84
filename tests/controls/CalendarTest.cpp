// The month grid (month lengths, offsets, day kept inside a new month, clicks)
// and the date picker over plain edits and a data field (dates read and
// written, Esc and outside clicks, the month menu).
#include "controls/Calendar.h"

#include "controls/Buttons.h"
#include "controls/DBControls.h"
#include "controls/DataLink.h"

#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include "../data/DataTestFolder.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Fixes the two things the results depend on from outside: the locale, which decides date text and
// day names, and the clock, which stands at 31 January 2024, 10:30. The 31st also suits the tests
// that move to shorter months.
class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FormerLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SetShutdownClock([] { return EncodeDateTime(2024, 1, 31, 10, 30); });
  }
  void TearDown() override {
    // The picker is one form shared by successive calls, so it is freed here and no date, target
    // or result carries over into the next test.
    FreeCalendarForm();
    SetShutdownClock(nullptr);
    QLocale::setDefault(FormerLocale);
  }
  // Read before SetUp changes the default, so that TearDown can restore it.
  QLocale FormerLocale;
  // Finds the day by asking the grid, so callers need not know the month's layout. FAIL only
  // leaves this helper: the test is marked as failed but goes on after the call.
  static void ClickDay(TKestroCalendar& calendar, int day) {
    // Row 0 holds the day names, so the days are looked for in rows 1 to 6.
    for (int row = 1; row < 7; ++row)
      for (int col = 0; col < 7; ++col)
        if (calendar.CellDay(col, row) == day) {
          QTest::mouseClick(&calendar, Qt::LeftButton, {}, calendar.CellRect(col, row).center());
          return;
        }
    FAIL() << "no cell shows day " << day;
  }
};

// 1900 divides by 100 but not by 400 and has 28 days in February; 2000 divides by 400 and has 29.
TEST_F(CalendarTest, MonthLengthsFollowTheLeapYearRule) {
  TKestroCalendar calendar;
  struct Case {
    int Year, Month, Days;
  };
  for (const Case& c : {Case{1900, 2, 28}, Case{2000, 2, 29}, Case{2024, 2, 29}, Case{2023, 2, 28}, Case{2024, 4, 30},
                        Case{2024, 12, 31}}) {
    EXPECT_EQ(calendar.DaysPerMonth(c.Year, c.Month), c.Days) << c.Year << "-" << c.Month;
  }
}

// A cell shows day MonthOffset + col + 7 * (row - 1), so the 1st is in column 1 - MonthOffset.
// With weeks from Sunday, 1 June 2024, a Saturday, gives offset -5 and column 6. With weeks from
// Monday, 1 September 2024, a Sunday, gives the same.
TEST_F(CalendarTest, TheFirstOfTheMonthSitsInItsWeekdayColumn) {
  TKestroCalendar calendar;
  struct Case {
    int Year, Month, StartOfWeek, Offset, FirstCol;
  };
  // 1 September 2024 is a Sunday, 1 June 2024 a Saturday, 1 July 2024 a Monday.
  for (const Case& c : {Case{2024, 9, 0, 1, 0}, Case{2024, 6, 0, -5, 6}, Case{2024, 7, 1, 1, 0},
                        Case{2024, 9, 1, -5, 6}, Case{2024, 1, 0, 0, 1}}) {
    calendar.SetStartOfWeek(c.StartOfWeek);
    calendar.SetCalendarDate(EncodeDateTime(c.Year, c.Month, 1));
    EXPECT_EQ(calendar.MonthOffset(), c.Offset) << c.Year << "-" << c.Month;
    EXPECT_EQ(calendar.CellText(c.FirstCol, 1), "1");
    EXPECT_EQ(calendar.SelectedCol(), c.FirstCol);
    EXPECT_EQ(calendar.SelectedRow(), 1);
  }
  calendar.SetStartOfWeek(0);
  EXPECT_EQ(calendar.CellText(0, 0), "Sun");
  calendar.SetStartOfWeek(1);
  EXPECT_EQ(calendar.CellText(0, 0), "Mon");
  EXPECT_EQ(calendar.CellText(6, 0), "Sun");
  // Cells past the month's end stay empty: June 2024 ends on the 30th.
  calendar.SetStartOfWeek(0);
  // The offset is -5, so column 0 of row 6 shows -5 + 0 + 35 = 30, and the next cell would be 31,
  // which June does not have.
  calendar.SetCalendarDate(EncodeDateTime(2024, 6, 30));
  EXPECT_EQ(calendar.CellText(0, 6), "30");
  EXPECT_EQ(calendar.CellText(1, 6), "");
}

// Setting the month or year of a late day keeps the day inside the new month.
TEST_F(CalendarTest, ANewMonthOrYearKeepsTheDayInsideTheMonth) {
  TKestroCalendar calendar;
  int changes = 0;
  calendar.SetOnChange([&] { ++changes; });
  struct Case {
    TDateTime From;
    std::function<void(TKestroCalendar&)> Step;
    int Year, Month, Day;
  };
  // The day becomes the smaller of the old day and the new month's length: 31 January 2024 to
  // February gives 29, and 29 February 2024 to 2023 gives 28. NextMonth and PrevMonth also carry
  // over the year, as from 31 December 2023 to 31 January 2024.
  const Case cases[] = {
      {EncodeDateTime(2024, 1, 31), [](TKestroCalendar& c) { c.SetMonth(2); }, 2024, 2, 29},
      {EncodeDateTime(2023, 1, 31), [](TKestroCalendar& c) { c.SetMonth(2); }, 2023, 2, 28},
      {EncodeDateTime(2024, 3, 31), [](TKestroCalendar& c) { c.SetMonth(4); }, 2024, 4, 30},
      {EncodeDateTime(2024, 2, 29), [](TKestroCalendar& c) { c.SetYear(2023); }, 2023, 2, 28},
      {EncodeDateTime(2024, 1, 31), [](TKestroCalendar& c) { c.NextMonth(); }, 2024, 2, 29},
      {EncodeDateTime(2024, 3, 31), [](TKestroCalendar& c) { c.PrevMonth(); }, 2024, 2, 29},
      {EncodeDateTime(2023, 12, 31), [](TKestroCalendar& c) { c.NextMonth(); }, 2024, 1, 31},
      {EncodeDateTime(2024, 1, 15), [](TKestroCalendar& c) { c.PrevMonth(); }, 2023, 12, 15},
  };
  for (const Case& c : cases) {
    calendar.SetCalendarDate(c.From);
    // Setting the starting date can itself count as a change, so the counter starts again just
    // before the step.
    changes = 0;
    c.Step(calendar);
    EXPECT_EQ(calendar.Year(), c.Year);
    EXPECT_EQ(calendar.Month(), c.Month);
    EXPECT_EQ(calendar.Day(), c.Day);
    // One step reports one change, even when day, month and year move together.
    EXPECT_EQ(changes, 1);
    // The selected cell must follow the date, since the grid is laid out anew for each month.
    EXPECT_EQ(calendar.CellDay(calendar.SelectedCol(), calendar.SelectedRow()), c.Day);
  }
}

// A bad value is dropped, not clamped: SetDay(31) in April leaves the 10th. Only a new month or
// year adjusts the day by itself. Setting the present value again reports nothing.
TEST_F(CalendarTest, OutOfRangeAndUnchangedValuesAreIgnored) {
  TKestroCalendar calendar;
  calendar.SetCalendarDate(EncodeDateTime(2024, 4, 10));
  int changes = 0;
  calendar.SetOnChange([&] { ++changes; });
  calendar.SetDay(0);
  calendar.SetDay(31);   // April has 30
  calendar.SetDay(10);
  calendar.SetMonth(0);
  calendar.SetMonth(13);
  calendar.SetMonth(4);
  calendar.SetYear(0);
  calendar.SetYear(2024);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(calendar.CalendarDate(), EncodeDateTime(2024, 4, 10));
  calendar.SetDay(30);
  EXPECT_EQ(changes, 1);
}

TEST_F(CalendarTest, ClickingADaySelectsItUnlessReadOnly) {
  TKestroCalendar calendar;
  calendar.resize(210, 140);
  calendar.SetCalendarDate(EncodeDateTime(2024, 1, 10));
  int dayAtClick = -1;
  int dayClicks = 0;
  // The handler notes the day it sees: still 10, as the click is reported before the selection
  // moves to 17. The day click follows only when a day was hit.
  calendar.SetOnClick([&] { dayAtClick = calendar.Day(); });
  calendar.SetOnDayClick([&] { ++dayClicks; });
  ClickDay(calendar, 17);
  EXPECT_EQ(dayAtClick, 10);   // the click event comes first
  EXPECT_EQ(calendar.Day(), 17);
  EXPECT_EQ(dayClicks, 1);
  // An empty cell (before the 1st) and the day-name row select nothing.
  QTest::mouseClick(&calendar, Qt::LeftButton, {}, calendar.CellRect(0, 1).center());
  QTest::mouseClick(&calendar, Qt::LeftButton, {}, calendar.CellRect(3, 0).center());
  EXPECT_EQ(calendar.Day(), 17);
  EXPECT_EQ(dayClicks, 1);
  calendar.SetReadOnly(true);
  ClickDay(calendar, 5);
  EXPECT_EQ(calendar.Day(), 17);
  // The keyboard moves the selection a day or a week.
  calendar.SetReadOnly(false);
  // The steps start from the 17th: right adds one day to give 18, up takes off a week to give 11.
  QTest::keyClick(&calendar, Qt::Key_Right);
  EXPECT_EQ(calendar.Day(), 18);
  QTest::keyClick(&calendar, Qt::Key_Up);
  EXPECT_EQ(calendar.Day(), 11);
}

// Month and year must both match the clock, so January 2023 does not show today.
TEST_F(CalendarTest, TodayIsMarkedOnlyInItsMonth) {
  TKestroCalendar calendar;
  calendar.SetCalendarDate(EncodeDateTime(2024, 1, 5));
  EXPECT_TRUE(calendar.TodayShown());
  calendar.SetCalendarDate(EncodeDateTime(2023, 1, 5));
  EXPECT_FALSE(calendar.TodayShown());
}

// ---- the picker ----

TEST_F(CalendarTest, PickerOpensOnTheFieldsDateOrToday) {
  QLineEdit edit;
  edit.resize(120, 22);
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  // Text that is no date, such as an empty string, "abc" or month 13, opens on today, without the
  // clock's 10:30. Two-digit years are placed in a century: 99 becomes 1999 and 24 becomes 2024.
  for (const Case& c : {Case{"3/15/2024", EncodeDateTime(2024, 3, 15)}, Case{"", EncodeDateTime(2024, 1, 31)},
                        Case{"abc", EncodeDateTime(2024, 1, 31)}, Case{"13/45/2024", EncodeDateTime(2024, 1, 31)},
                        Case{"7/4/99", EncodeDateTime(1999, 7, 4)}, Case{"7/4/24", EncodeDateTime(2024, 7, 4)}}) {
    edit.setText(c.Text);
    ShowCalendarFor(&edit);
    TCalendarForm* picker = CalendarForm();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->Calendar()->CalendarDate(), c.Expected) << c.Text;
    EXPECT_EQ(picker->DateButton()->text(), picker->MonthCaption());
    // Cancelling must leave the text exactly as typed, including text that could not be read as a
    // date.
    picker->CloseWith(crCancel);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(edit.text(), c.Text);
  }
  // The closed form still exists and keeps the month of the last case, 7/4/24.
  EXPECT_EQ(CalendarForm()->MonthCaption(), "July 2024");
}

TEST_F(CalendarTest, ClickingADayWritesItAndEscWritesNothing) {
  QLineEdit edit;
  edit.setText("3/15/2024");
  int edits = 0;
  // textChanged comes only when the text really differs, so the count shows both unwanted writes
  // and writes of the same date.
  QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++edits; });
  ShowCalendarFor(&edit);
  // Later calls of ShowCalendarFor show the same form again, so this pointer serves for the whole
  // test.
  TCalendarForm* picker = CalendarForm();
  // Month buttons only move the calendar.
  picker->NextButton()->click();
  EXPECT_EQ(picker->DateButton()->text(), "April 2024");
  EXPECT_TRUE(picker->isVisible());
  ClickDay(*picker->Calendar(), 20);
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(picker->Result(), crOK);
  EXPECT_EQ(edit.text(), "4/20/2024");
  EXPECT_EQ(edits, 1);

  // Esc closes without writing.
  ShowCalendarFor(&edit);
  ClickDay(*picker->Calendar(), 20);   // closes again: same day, same text
  EXPECT_EQ(edits, 1);
  ShowCalendarFor(&edit);
  picker->PrevButton()->click();
  // The key goes to the calendar, where the focus would be, yet it has to close the form around
  // it.
  QTest::keyClick(picker->Calendar(), Qt::Key_Escape);
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(picker->Result(), crCancel);
  EXPECT_EQ(edit.text(), "4/20/2024");

  // Hidden by an outside click: a cancel.
  ShowCalendarFor(&edit);
  picker->NextButton()->click();
  // hide() goes round CloseWith, as when Qt itself closes a popup, so the form has to settle its
  // result as a cancel here too.
  picker->hide();
  EXPECT_EQ(picker->Result(), crCancel);
  EXPECT_EQ(edit.text(), "4/20/2024");

  // A button inside the edit stands for the edit.
  auto* button = new QToolButton(&edit);
  ShowCalendarFor(button);
  EXPECT_EQ(picker->Target(), &edit);
  ClickDay(*picker->Calendar(), 21);
  EXPECT_EQ(edit.text(), "4/21/2024");

  // A read-only edit is never written.
  edit.setReadOnly(true);
  ShowCalendarFor(&edit);
  ClickDay(*picker->Calendar(), 2);
  EXPECT_EQ(edit.text(), "4/21/2024");
}

TEST_F(CalendarTest, TheMonthMenuShowsTheYearAndKeepsTheDay) {
  QLineEdit edit;
  edit.setText("1/31/2024");
  ShowCalendarFor(&edit);
  TCalendarForm* picker = CalendarForm();
  // The month button drops the menu, captioned with the shown year.
  QTest::mousePress(picker->DateButton(), Qt::LeftButton, {}, picker->DateButton()->rect().center());
  EXPECT_TRUE(picker->MonthPop()->isVisible());
  const auto items = picker->MonthPop()->actions();
  ASSERT_EQ(items.size(), 12);
  EXPECT_EQ(items[0]->text(), "January  2024");
  picker->MonthPop()->hide();
  // The menu takes the mouse release, so the button must be let up when the menu closes or it
  // would stay drawn as pressed.
  EXPECT_FALSE(picker->DateButton()->isDown());
  // The checks below use the actions listed before this call, so preparing the menu again has to
  // keep those twelve objects and only renew their captions.
  picker->PrepareMonthMenu();
  ASSERT_EQ(items.size(), 12);
  EXPECT_EQ(items[0]->text(), "January  2024");
  EXPECT_EQ(items[11]->text(), "December  2024");
  items[1]->trigger();   // February
  EXPECT_EQ(picker->Calendar()->CalendarDate(), EncodeDateTime(2024, 2, 29));
  EXPECT_EQ(picker->DateButton()->text(), "February 2024");
  // Today only moves the calendar; unlike a click on a day, it does not close the picker.
  picker->TodayButton()->click();
  EXPECT_EQ(picker->Calendar()->CalendarDate(), EncodeDateTime(2024, 1, 31));
  EXPECT_TRUE(picker->isVisible());
  EXPECT_EQ(edit.text(), "1/31/2024");

  // A picture of the open picker for the notes, when asked for.
  const QPixmap picture = picker->grab();
  EXPECT_FALSE(picture.isNull());
  // Without the environment variable, getenv returns null and no file is written.
  if (const char* path = std::getenv("KESTRO_PICKER_SHOT")) picture.save(path);
}

TEST_F(CalendarTest, APickedDateGoesIntoTheBoundField) {
  // Locals are destroyed in reverse order, so the edit goes before its source, the source before
  // the table, the table before the session, and the folder last.
  TDataTestFolder folder;
  TSession session;
  TDatabase& db = session.OpenDatabase("Main", folder.Path(), true);
  db.CreateTable("Dates", {{"ID_", ftInteger, 0, true}, {"Due_", ftDate}}, {{"", "ID_", ixPrimary | ixUnique}});
  db.ExecSQL("INSERT INTO Dates VALUES (1, ?)", {EncodeDateTime(2024, 5, 6)});
  TTable table;
  table.SetDatabase(&db);
  table.SetTableName("Dates");
  table.Open();
  TDataSource source;
  source.SetDataSet(&table);
  TKestroDBEdit edit;
  edit.SetDataSource(&source);
  edit.SetDataField("Due_");
  ShowCalendarFor(&edit);
  TCalendarForm* picker = CalendarForm();
  EXPECT_EQ(picker->Calendar()->CalendarDate(), EncodeDateTime(2024, 5, 6));
  ClickDay(*picker->Calendar(), 9);
  // The pick puts the record into edit state and fills the field but does not post it; saving is
  // left to the user of the table.
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.FieldByName("Due_").AsDateTime(), EncodeDateTime(2024, 5, 9));
  // Drops the unposted date and returns to browse state, without which the dsBrowse check after
  // the read-only pick would prove nothing.
  table.Cancel();
  // A read-only control leaves the record alone; an empty date opens on today.
  edit.SetReadOnly(true);
  ShowCalendarFor(&edit);
  ClickDay(*picker->Calendar(), 12);
  EXPECT_EQ(table.State(), dsBrowse);
  edit.SetReadOnly(false);
  db.ExecSQL("UPDATE Dates SET Due_ = NULL");
  // The SQL statement changes the stored row past the open table, so the table has to read it
  // again before the field shows NULL.
  table.Refresh();
  ShowCalendarFor(&edit);
  EXPECT_EQ(picker->Calendar()->CalendarDate(), EncodeDateTime(2024, 1, 31));
  picker->CloseWith(crCancel);
  // Opening the picker and cancelling it must not start an edit of the record.
  EXPECT_EQ(table.State(), dsBrowse);
}

}   // namespace
