// The maintenance shutdown schedule: reading it, and whether the window is
// open around midnight and across days.
#include "data/IniMemo.h"
#include "data/Shutdown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Builds the schedule that the window and duration rows use. The day is 0 for every day, or 1 for
// Sunday up to 7 for Saturday. UpdateShutdownTimes comes last, so that it sees the hours and
// minutes just filled in.
TShutdownSchedule Schedule(int day, int disableHour, int disableMin, int enableHour, int enableMin,
                           bool active = true) {
  TShutdownSchedule schedule;
  schedule.Active = active;
  schedule.DisableDay = day;
  schedule.DisableHour = disableHour;
  schedule.DisableMin = disableMin;
  schedule.EnableHour = enableHour;
  schedule.EnableMin = enableMin;
  UpdateShutdownTimes(schedule);
  return schedule;
}

// 2024-01-07 was a Sunday.
TDateTime At(int dayOfMonth, int hour, int minute, int second = 0) {
  return EncodeDateTime(2024, 1, dayOfMonth, hour, minute, second);
}
// Days of January 2024 for At, not day numbers of a schedule: Sunday is 7 here, while a DisableDay
// of 7 means Saturday.
const int Saturday = 6, Sunday = 7, Monday = 8;

struct TWindowCase {
  const char* Name;
  TShutdownSchedule Schedule;
  TDateTime Now;
  bool Expected;
};

TEST(ShutdownSchedule, WindowAroundMidnightAndAcrossDays) {
  const TShutdownSchedule everyNight = Schedule(0, 23, 0, 2, 0);
  // The disable time is later than the enable time, so this window opens on Sunday at 23:00 and
  // runs over midnight to Monday 2:00.
  const TShutdownSchedule sundayNight = Schedule(1, 23, 0, 2, 0);
  const TShutdownSchedule sundayEarly = Schedule(1, 1, 0, 2, 0);
  // Day 7 is followed by day 1, so this case covers the step back to the start of the week: the
  // hours after midnight fall on Sunday.
  const TShutdownSchedule saturdayNight = Schedule(7, 22, 0, 3, 0);
  // The start of a window is inside it and the end is not: 23:00 is true, 1:59:59 is true and 2:00
  // is false. Equal times give an empty window, not a whole day. The negative minute must close
  // the window altogether; taken as plain arithmetic, 1:-1 would be 0:59 and 1:30 would count as
  // inside.
  const TWindowCase cases[] = {
      {"every night 23:30", everyNight, At(Monday, 23, 30), true},
      {"every night 1:59", everyNight, At(Monday, 1, 59), true},
      {"every night 1:59:59", everyNight, At(Monday, 1, 59, 59), true},
      {"every night 2:00", everyNight, At(Monday, 2, 0), false},
      {"every night 22:59", everyNight, At(Monday, 22, 59), false},
      {"every night 23:00", everyNight, At(Monday, 23, 0), true},
      {"1:00 to 1:00", Schedule(0, 1, 0, 1, 0), At(Monday, 1, 0), false},
      {"inactive", Schedule(0, 1, 0, 2, 0, false), At(Monday, 1, 30), false},
      {"Sunday early, on Sunday", sundayEarly, At(Sunday, 1, 30), true},
      {"Sunday early, on Monday", sundayEarly, At(Monday, 1, 30), false},
      {"Sunday night, Sunday 23:30", sundayNight, At(Sunday, 23, 30), true},
      // After midnight the window still belongs to Sunday.
      {"Sunday night, Monday 0:30", sundayNight, At(Monday, 0, 30), true},
      {"Sunday night, Monday 1:59", sundayNight, At(Monday, 1, 59), true},
      {"Sunday night, Monday 2:00", sundayNight, At(Monday, 2, 0), false},
      {"Sunday night, Sunday 0:30", sundayNight, At(Sunday, 0, 30), false},
      {"Sunday night, Monday 23:30", sundayNight, At(Monday, 23, 30), false},
      {"Sunday night, Saturday 23:30", sundayNight, At(Saturday, 23, 30), false},
      {"Saturday night, Sunday 2:59", saturdayNight, At(Sunday, 2, 59), true},
      {"Saturday night, Saturday 2:59", saturdayNight, At(Saturday, 2, 59), false},
      {"negative minute", Schedule(0, 1, -1, 2, 0), At(Monday, 1, 30), false},
  };
  for (const TWindowCase& c : cases) EXPECT_EQ(IsShutdownTime(c.Schedule, c.Now), c.Expected) << c.Name;
}

TEST(ShutdownSchedule, UsesTheClockItIsGiven) {
  const TShutdownSchedule schedule = Schedule(1, 23, 0, 2, 0);
  TDateTime now = At(Monday, 0, 30);
  // The clock holds a reference to the local variable, so assigning to it moves the time without
  // installing a new clock.
  SetShutdownClock([&now] { return now; });
  EXPECT_TRUE(IsShutdownTime(schedule));
  now = At(Monday, 2, 30);
  EXPECT_FALSE(IsShutdownTime(schedule));
  // The clock must be reset before the local it refers to goes out of scope. The check after it
  // shows that a null clock still yields a time, one later than the start of 2024.
  SetShutdownClock(nullptr);
  EXPECT_GT(ShutdownNow(), At(1, 0, 0));
}

struct TScheduleCase {
  const char* Text;
  bool Active;
  int DisableDay, DisableHour, DisableMin, EnableHour, EnableMin;
  bool ShutDown;
  TDateTime ShutDownTime;
};

TEST(ShutdownSchedule, ReadsTheKeysWithDefaultsForValuesOutOfRange) {
  // The defaults are inactive, every day, 1:00 to 2:00. Hour 24, minute 60, negative numbers and
  // words fall back to them, while hours 0 and 23 are kept as the ends of the range. Section and
  // key names match in any case, -1 counts as true, and a comma works as the decimal sign, so
  // 37000,25 reads as 37000.25.
  const TScheduleCase cases[] = {
      {"", false, 0, 1, 0, 2, 0, false, 0},
      {"[Other]\nShutdownActive=1\n", false, 0, 1, 0, 2, 0, false, 0},
      {"[database admin]\nshutdownactive=-1\nDISABLEDAY=3\nDisableHour=22\nDisableMin=15\n"
       "EnableHour=4\nEnableMin=45\nShutDown=1\nShutDownTime=37000.5\n",
       true, 3, 22, 15, 4, 45, true, 37000.5},
      {"[Database Admin]\nDisableHour=24\nDisableMin=60\nEnableHour=25\nEnableMin=-1\n", false, 0, 1, 0, 2, 0, false,
       0},
      {"[Database Admin]\nDisableHour=-1\nEnableHour=x\nShutDownTime=abc\nShutdownActive=yes\n", false, 0, 1, 0, 2, 0,
       false, 0},
      {"[Database Admin]\nShutDownTime=37000,25\nDisableHour=0\nEnableHour=23\n", false, 0, 0, 0, 23, 0, false,
       37000.25},
  };
  for (const TScheduleCase& c : cases) {
    // Prints the row's ini text with a failure, since the checks below don't say which row they
    // belong to.
    SCOPED_TRACE(c.Text);
    TIniMemo ini;
    ini.LoadFromText(c.Text);
    ini.SetNoFieldSync(true);
    TShutdownSchedule schedule;
    schedule.Active = true;   // every field is read afresh
    ReadShutdownSchedule(schedule, ini, "Database Admin");
    EXPECT_EQ(schedule.Active, c.Active);
    EXPECT_EQ(schedule.DisableDay, c.DisableDay);
    EXPECT_EQ(schedule.DisableHour, c.DisableHour);
    EXPECT_EQ(schedule.DisableMin, c.DisableMin);
    EXPECT_EQ(schedule.EnableHour, c.EnableHour);
    EXPECT_EQ(schedule.EnableMin, c.EnableMin);
    EXPECT_EQ(schedule.ShutDown, c.ShutDown);
    EXPECT_DOUBLE_EQ(schedule.ShutDownTime, c.ShutDownTime);
    // Times are kept as fractions of a day: 22:15 is 1335 minutes, and 1335 / 1440 is about 0.927.
    EXPECT_DOUBLE_EQ(schedule.DisableTime, (c.DisableHour * 60 + c.DisableMin) / 1440.0);
    EXPECT_DOUBLE_EQ(schedule.EnableTime, (c.EnableHour * 60 + c.EnableMin) / 1440.0);
  }
}

TEST(ShutdownSchedule, ReadingSeesWhatTheUtilityWroteSince) {
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "kestro-shutdown-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string name = pattern + "/KestroSys.ini";
  {
    // Two objects on one file play the running program and the utility. The inner block destroys
    // both before the folder is removed.
    TIniMemo client(name), utility(name);
    TShutdownSchedule schedule;
    ReadShutdownSchedule(schedule, client, "Database Admin");
    EXPECT_FALSE(schedule.ShutDown);
    utility.WriteBool("Database Admin", "Shutdown", true);
    // The same client object is read again with no explicit reload, so ReadShutdownSchedule itself
    // has to pick up the new value.
    ReadShutdownSchedule(schedule, client, "Database Admin");
    EXPECT_TRUE(schedule.ShutDown);
  }
  fs::remove_all(pattern);
}

TEST(ShutdownSchedule, Texts) {
  // Hour 0 and hour 12 both show as 12, and minutes are padded to two digits.
  const std::pair<std::pair<int, int>, const char*> times[] = {
      {{13, 5}, "1:05 PM"}, {{0, 0}, "12:00 AM"}, {{12, 30}, "12:30 PM"}, {{1, 5}, "1:05 AM"}, {{23, 59}, "11:59 PM"},
  };
  for (const auto& [time, text] : times) EXPECT_EQ(HourMinuteText(time.first, time.second), text);

  // A negative difference wraps by one day: 22:15 to 22:00 is -15 + 1440 = 1425 minutes, or 23
  // hours and 45 minutes. Only the hour has a singular form; one minute still reads "1 minutes".
  const std::pair<TShutdownSchedule, const char*> durations[] = {
      {Schedule(0, 1, 0, 2, 30), "1 hour and 30 minutes"},     {Schedule(0, 23, 0, 1, 0), "2 hours and 0 minutes"},
      {Schedule(0, 22, 15, 22, 0), "23 hours and 45 minutes"}, {Schedule(0, 1, 0, 1, 5), "0 hours and 5 minutes"},
      {Schedule(0, 1, 0, 1, 0), "0 hours and 0 minutes"},   // equal times never shut down
      {Schedule(0, 0, 0, 0, 0), "0 hours and 0 minutes"},      {Schedule(0, 23, 59, 0, 0), "0 hours and 1 minutes"},
      {Schedule(0, 0, 0, 23, 59), "23 hours and 59 minutes"},
  };
  for (const auto& [schedule, text] : durations) EXPECT_EQ(ShutdownDurationText(schedule), text);

  EXPECT_EQ(DayName(0), "Every Day");
  EXPECT_EQ(DayName(1), "Sunday");
  EXPECT_EQ(DayName(7), "Saturday");
  EXPECT_EQ(DayName(8), "");
  // DayOfWeek has to number days as DayName does, starting with Sunday as 1.
  EXPECT_EQ(DayOfWeek(At(Sunday, 12, 0)), 1);
  EXPECT_EQ(DayOfWeek(At(Saturday, 0, 0)), 7);
}

}   // namespace
