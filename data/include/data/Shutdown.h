// The maintenance shutdown schedule kept in section [Database Admin] of the
// shared settings file: a daily or weekly window in which no program may use
// the database, and the administrator's manual shutdown.
#pragma once

#include "engine/Types.h"

#include <functional>
#include <string>

class TIniMemo;

struct TShutdownSchedule {
  bool Active = false;   // ShutdownActive: the scheduled window is on
  int DisableDay = 0;    // 0 every day, 1 Sunday to 7 Saturday
  int DisableHour = 1;
  int DisableMin = 0;
  TDateTime DisableTime = 1.0 / 24;   // time of day the window opens
  int EnableMin = 0;
  int EnableHour = 2;
  TDateTime EnableTime = 2.0 / 24;   // time of day the window closes
  bool ShutDown = false;             // a manual shutdown has been ordered
  TDateTime ShutDownTime = 0;        // when it took effect, 0 when not recorded
};

// The clock the schedule is checked against; tests set their own. An empty
// function puts back the system clock (local time).
using TNowFunction = std::function<TDateTime()>;
void SetShutdownClock(TNowFunction now);
TDateTime ShutdownNow();

// DisableTime and EnableTime from the hours and minutes.
void UpdateShutdownTimes(TShutdownSchedule& schedule);
// Reads the section afresh from the file (other programs' writes included).
// An hour outside 0..23 or a minute outside 0..59 reads as that key's default.
void ReadShutdownSchedule(TShutdownSchedule& schedule, TIniMemo& ini, const std::string& section);
// Whether the scheduled window is open now. A window that runs past midnight
// belongs to the day it opened: with DisableDay Sunday, 23:00 to 2:00 holds
// from Sunday 23:00 to Monday 2:00, not on Sunday between 0:00 and 2:00.
bool IsShutdownTime(const TShutdownSchedule& schedule);
bool IsShutdownTime(const TShutdownSchedule& schedule, TDateTime now);
// Day of the week of a date, 1 Sunday to 7 Saturday.
int DayOfWeek(TDateTime value);
// "Every Day" for 0, else the day's name ("Sunday" for 1 to "Saturday" for 7).
std::string DayName(int day);
// "1:05 PM" for (13, 5).
std::string HourMinuteText(int hour, int minute);
// The window's length, e.g. "1 hour and 30 minutes" or "2 hours and 0 minutes".
std::string ShutdownDurationText(const TShutdownSchedule& schedule);
