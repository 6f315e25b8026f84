/*
 * Decides whether the current moment falls inside a configured daily or weekly shutdown window,
 * and words that window for display. ReadShutdownSchedule fills a schedule from an ini section and
 * derives its two day fractions through UpdateShutdownTimes; IsShutdownTime and
 * ShutdownDurationText then work from those fractions, not from the hours and minutes. The current
 * time comes from ShutdownNow, which uses a replaceable clock shared under a mutex.
 */
#include "data/Shutdown.h"

#include "data/IniMemo.h"

#include <cmath>
#include <mutex>

namespace {

std::mutex ClockLock;
TNowFunction Clock;

// Seconds since midnight of a time of day (fractions of a day), rounded so
// that 1:59:59.9995 does not count as 1:59:59.
long SecondOfDay(TDateTime value) {
  // Only the time of day counts, so the whole days are cut off first. A fraction that rounds up to
  // 86400 is held at 86399, because 24:00:00 would lie outside the day.
  double fraction = std::fabs(value - std::trunc(value));
  long seconds = std::lround(fraction * 86400.0);
  return seconds >= 86400 ? 86399 : seconds;
}

// A value outside 0..high is replaced by the default, not clamped: DisableHour=25 is read as 1.
int ReadInRange(TIniMemo& ini, const std::string& section, const std::string& key, int defaultValue, int high) {
  const int value = ini.ReadInteger(section, key, defaultValue);
  return value < 0 || value > high ? defaultValue : value;
}

}   // namespace

// Passing an empty function puts ShutdownNow back on NowDateTime.
void SetShutdownClock(TNowFunction now) {
  std::lock_guard<std::mutex> lock(ClockLock);
  Clock = std::move(now);
}

TDateTime ShutdownNow() {
  TNowFunction clock;
  {
    std::lock_guard<std::mutex> lock(ClockLock);
    // The clock is copied under the lock and called after its release, so a clock function that
    // itself calls SetShutdownClock cannot deadlock.
    clock = Clock;
  }
  return clock ? clock() : NowDateTime();
}

// Must run after any change to the hours or minutes, or the window tests keep using the old
// fractions. 22:30 gives 1350 / 1440 = 0.9375.
void UpdateShutdownTimes(TShutdownSchedule& schedule) {
  schedule.DisableTime = (schedule.DisableHour * 60 + schedule.DisableMin) / 1440.0;
  schedule.EnableTime = (schedule.EnableHour * 60 + schedule.EnableMin) / 1440.0;
}

void ReadShutdownSchedule(TShutdownSchedule& schedule, TIniMemo& ini, const std::string& section) {
  ini.UpdateFile();
  schedule.Active = ini.ReadBool(section, "ShutdownActive", false);
  schedule.DisableDay = ini.ReadInteger(section, "DisableDay", 0);
  schedule.DisableHour = ReadInRange(ini, section, "DisableHour", 1, 23);
  schedule.DisableMin = ReadInRange(ini, section, "DisableMin", 0, 59);
  schedule.EnableMin = ReadInRange(ini, section, "EnableMin", 0, 59);
  schedule.EnableHour = ReadInRange(ini, section, "EnableHour", 2, 23);
  schedule.ShutDown = ini.ReadBool(section, "ShutDown", false);
  schedule.ShutDownTime = ini.ReadDateTime(section, "ShutDownTime", 0);
  UpdateShutdownTimes(schedule);
}

int DayOfWeek(TDateTime value) {
  const long long day = static_cast<long long>(std::floor(value));
  // Adding 7 before the second remainder keeps the result in 1..7 for early dates: day 0 gives -1,
  // then 6, then 7, a Saturday.
  return int(((day - 1) % 7 + 7) % 7) + 1;   // day 1 (1899-12-31) was a Sunday
}

bool IsShutdownTime(const TShutdownSchedule& schedule) { return IsShutdownTime(schedule, ShutdownNow()); }

bool IsShutdownTime(const TShutdownSchedule& schedule, TDateTime now) {
  if (!schedule.Active || schedule.DisableHour < 0 || schedule.DisableMin < 0 || schedule.EnableHour < 0 ||
      schedule.EnableMin < 0)
    return false;
  const long disable = SecondOfDay(schedule.DisableTime);
  const long enable = SecondOfDay(schedule.EnableTime);
  if (disable == enable) return false;
  const long time = SecondOfDay(now);
  const int today = DayOfWeek(now);
  const int yesterday = today == 1 ? 7 : today - 1;
  // A DisableDay of zero or less matches every day. With day 6 and a window from 22:00 to 6:00,
  // Friday 23:00 matches as today and Saturday 5:00 matches through yesterday.
  auto dayMatches = [&](int day) { return schedule.DisableDay <= 0 || schedule.DisableDay == day; };
  if (enable > disable) return dayMatches(today) && time >= disable && time < enable;
  // Through midnight: the evening part on the day itself, the part after
  // midnight on the following day.
  return (dayMatches(today) && time >= disable) || (dayMatches(yesterday) && time < enable);
}

// Index 0 stands for the schedule's every-day setting, and 1 to 7 follow DayOfWeek.
std::string DayName(int day) {
  static const char* const Names[] = {"Every Day", "Sunday",   "Monday", "Tuesday",
                                      "Wednesday", "Thursday", "Friday", "Saturday"};
  return day >= 0 && day <= 7 ? Names[day] : std::string();
}

std::string HourMinuteText(int hour, int minute) {
  // Hours wrap in both directions: -1 becomes 23 and shows as 11 PM, while 24 becomes 0 and shows
  // as 12 AM.
  hour = ((hour % 24) + 24) % 24;
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string minutes = std::to_string(minute);
  if (minutes.size() < 2) minutes = "0" + minutes;
  return std::to_string(hour12) + ":" + minutes + (hour < 12 ? " AM" : " PM");
}

std::string ShutdownDurationText(const TShutdownSchedule& schedule) {
  const long disable = SecondOfDay(schedule.DisableTime) / 60;
  const long enable = SecondOfDay(schedule.EnableTime) / 60;
  long length = 0;   // minutes; equal times never shut down, so the window is empty
  if (enable > disable)
    length = enable - disable;
  else if (enable < disable)
    length = 1440 - disable + enable;
  const long hours = length / 60;
  return std::to_string(hours) + " hour" + (hours == 1 ? "" : "s") + " and " + std::to_string(length % 60) + " minutes";
}
