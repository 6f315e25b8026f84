/*
 * Reads and writes the maintenance settings, counts the users still connected, drives the editing
 * of the shutdown schedule and probes whether the server folder and settings file can be written.
 * The shutdown editor holds two copies of the schedule, the one being edited and the one last
 * loaded, and its answers come from comparing them. Load must run first, since it fills both.
 * Apply saves the edited copy through WriteSettingsAtOnce and loads again, so the two agree
 * afterwards. State combines them with a user count that the caller took beforehand.
 */
#include "maintenance/AdminSettings.h"

#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

// Saves a group of writes through a second store opened on the same file, as one update. The inner
// block destroys that writer before settings.UpdateFile() runs. A failed save passes its exception
// on, so callers must expect a throw.
void WriteSettingsAtOnce(TIniMemo& settings, const std::function<void(TIniMemo& writer)>& writes) {
  // A store without a file name has nothing a second store could open, so the writes go straight
  // into it.
  if (settings.FileName().empty()) {
    writes(settings);
    return;
  }
  {
    TIniMemo writer(settings.FileName());
    try {
      writer.BeginUpdate();
      writes(writer);
      writer.EndUpdate();
    } catch (...) {
      // What the failed save kept must not reach the file later: the store
      // would try it again when it is destroyed.
      writer.DiscardPendingWrites();
      settings.UpdateFile();
      throw;
    }
  }
  settings.UpdateFile();
}

TAdminSettings ReadAdminSettings(TIniMemo& settings, const std::string& defaultBackupPath) {
  settings.UpdateFile();
  TAdminSettings result;
  result.BackupPath = settings.ReadString(AdminSection, "BackupPath", defaultBackupPath);
  // A key that is present but blank also falls back to the default, which ReadString's own default
  // need not cover.
  if (result.BackupPath.empty()) result.BackupPath = defaultBackupPath;
  result.DailyBackup = settings.ReadBool(AdminSection, "DailyBackup", false);
  result.HaltOnError = settings.ReadBool(AdminSection, "HaltOnError", false);
  result.LastBackup = settings.ReadDateTime(AdminSection, "LastBackup", 0);
  result.LastCompact = settings.ReadDateTime(AdminSection, "LastCompact", 0);
  return result;
}

std::string ReadDateText(TIniMemo& settings, const std::string& section, const std::string& key,
                         const std::string& defaultValue) {
  const std::string text = settings.ReadString(section, key, defaultValue);
  return FormatDateText(text, true);
}

// ---- Connected users ------------------------------------------------------

std::string ConnectionText(const std::vector<std::string>& names) {
  if (names.empty()) return "No network connections\r";
  // Seven names A to G give "7 network connections: A,B,C,D,E and 2 more", followed by a carriage
  // return.
  std::string text =
      names.size() == 1 ? "1 network connection: " : std::to_string(names.size()) + " network connections: ";
  for (size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? "," : "") + names[i];
  // The rest counted, so a long list never hides how many there are.
  if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
  return text + "\r";
}

std::string ActiveUsersText(int count) {
  return std::to_string(count) + (count == 1 ? " user is active" : " users are active");
}

TActiveUsers ServerConnections(TDatabase& server) {
  TActiveUsers result;
  try {
    for (const TServerLogin& row : LiveServerLogins(server)) {
      const std::string id = TrimBlanks(row.LoginID);
      const std::string name = UpperCase(id.empty() ? std::string("???") : id);
      if (std::find(result.Names.begin(), result.Names.end(), name) == result.Names.end()) result.Names.push_back(name);
    }
  } catch (const std::exception&) {
    // A failed query reports one unknown user, replacing names gathered so far, so that Count does
    // not read as nobody connected.
    result.Names = {"???"};
  }
  result.Count = int(result.Names.size());
  result.Text = ConnectionText(result.Names);
  return result;
}

TActiveUsers CountActiveUsers(TDatabase& database, const std::string& logTable) {
  // On an SQL server the login rows are counted instead, and logTable plays no part.
  if (database.IsSQLBased()) return ServerConnections(database);
  TActiveUsers result;
  try {
    const std::string ownSession = database.Session().SessionId();
    for (const TTableUser& user : database.TableUsers(logTable.empty() ? tblLog : logTable)) {
      // The caller's own session would otherwise always appear as a user when it has the table
      // open.
      if (user.SessionId == ownSession) continue;
      std::string name = UpperCase(user.UserName.empty() ? std::string("???") : user.UserName);
      if (std::find(result.Names.begin(), result.Names.end(), name) == result.Names.end()) result.Names.push_back(name);
    }
  } catch (const std::exception&) {
    result.Names.clear();
  }
  result.Count = int(result.Names.size());
  result.Text = ConnectionText(result.Names);
  return result;
}

// ---- Shutdown page ----------------------------------------------------------

int HourBoxIndex(int hour) {
  // Midnight and noon both show as 12, the last entry: hours 0 and 12 give index 11, hour 13 gives
  // index 0. Only together with HourIsAfternoon can the hour be recovered.
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  return twelve - 1;
}

bool HourIsAfternoon(int hour) { return hour > 11; }

int HourFromBox(int index, bool afternoon) {
  // Reverses HourBoxIndex. Index 11 means 0 in the morning and 12 in the afternoon; index 0 in the
  // afternoon means 13.
  int hour = index + 1;   // 1..12
  if (!afternoon) return hour == 12 ? 0 : hour;
  return hour == 12 ? 12 : hour + 12;
}

void TShutdownEditor::Load(TIniMemo& settings) {
  TShutdownSchedule schedule;
  ReadShutdownSchedule(schedule, settings, AdminSection);
  Edited = schedule;
  Applied = schedule;
}

// ShutDownTime is left out because Apply works it out itself; a new field that a person can edit
// must be added here.
bool TShutdownEditor::Changed() const {
  return Edited.Active != Applied.Active || Edited.ShutDown != Applied.ShutDown ||
         Edited.DisableDay != Applied.DisableDay || Edited.DisableHour != Applied.DisableHour ||
         Edited.DisableMin != Applied.DisableMin || Edited.EnableHour != Applied.EnableHour ||
         Edited.EnableMin != Applied.EnableMin;
}

bool TShutdownEditor::NeedsConfirmation(TDateTime now) const {
  // Asks only when the edit would begin a shutdown, by hand or because the edited schedule covers
  // this moment and the applied one does not. Ending a shutdown needs no confirmation.
  return (Edited.ShutDown && !Applied.ShutDown) || (IsShutdownTime(Edited, now) && !IsShutdownTime(Applied, now));
}

void TShutdownEditor::Apply(TIniMemo& settings, TDateTime now) {
  // A manual shutdown that stays on keeps the time it began.
  TDateTime shutDownTime = 0;
  if (Edited.ShutDown) shutDownTime = Applied.ShutDown && Applied.ShutDownTime != 0 ? Applied.ShutDownTime : now;
  WriteSettingsAtOnce(settings, [&](TIniMemo& writer) {
    writer.WriteBool(AdminSection, "Shutdown", Edited.ShutDown);
    writer.WriteString(AdminSection, "ShutDownTime", Edited.ShutDown ? FloatToText(shutDownTime) : "");
    writer.WriteBool(AdminSection, "ShutdownActive", Edited.Active);
    // With the schedule switched off, the day and times are not written, so the file keeps the
    // ones stored earlier.
    if (Edited.Active) {
      writer.WriteInteger(AdminSection, "DisableDay", Edited.DisableDay);
      writer.WriteInteger(AdminSection, "DisableHour", Edited.DisableHour);
      writer.WriteInteger(AdminSection, "DisableMin", Edited.DisableMin);
      writer.WriteInteger(AdminSection, "EnableHour", Edited.EnableHour);
      writer.WriteInteger(AdminSection, "EnableMin", Edited.EnableMin);
    }
  });
  // Reached only when the save succeeded. After an exception Edited and Applied stay as they were,
  // and the changes still count as not applied.
  Load(settings);
}

TShutdownState TShutdownEditor::State(const TActiveUsers& users, TDateTime now) const {
  TShutdownState state;
  // Text built by ConnectionText already ends in a carriage return, so the messages below that
  // begin with another one leave a blank line.
  const std::string& connections = users.Text;
  const bool editedWindow = IsShutdownTime(Edited, now);
  const bool appliedWindow = IsShutdownTime(Applied, now);
  // The manual switch is tested before the schedule, so its message wins when both apply. Red
  // needs the shutdown in both copies; a difference between them is yellow.
  if (Edited.ShutDown && Applied.ShutDown) {
    state.Light = TTrafficLight::Red;
    state.Text = connections + "Kestro is shutdown.";
    if (Applied.ShutDownTime != 0)
      state.Text += "\rKestro was disabled at " + DateTimeToText(Applied.ShutDownTime) + ".";
    state.Text += "\rUncheck the Manual Shutdown button to enable Kestro.";
  } else if (Edited.ShutDown) {
    state.Light = TTrafficLight::Yellow;
    state.Text = connections + "\rKestro will be disabled when the changes are applied.";
  } else if (editedWindow) {
    if (appliedWindow) {
      state.Light = TTrafficLight::Red;
      state.Text = connections +
                   "Kestro is disabled due to a scheduled shutdown.\rYou must uncheck the Scheduled Shutdown box or"
                   "\rchange the shutdown period to enable Kestro.";
    } else {
      state.Light = TTrafficLight::Yellow;
      state.Text = connections + "\rKestro will be disabled when the changes are applied.";
    }
  } else if (Applied.ShutDown || appliedWindow) {
    // Nothing in the edited copy shuts the program down here, but the applied copy still does.
    state.Light = TTrafficLight::Yellow;
    state.Text = connections + "\rKestro will be enabled when the changes are applied.";
  } else {
    state.Light = TTrafficLight::Green;
    state.Text = connections + "\rKestro is enabled and accessible by users.";
  }
  // Set only for a shutdown already in force; in the yellow states users may still be connected
  // without being flagged.
  state.UsersStillConnected = state.Light == TTrafficLight::Red && users.Count > 0;
  return state;
}

// ---- Access ---------------------------------------------------------------

bool CheckAdminAccess(const std::string& serverPath, const std::string& settingsFile, std::string& message) {
  const std::string denied =
      "The maintenance utility needs the right to write the server folder and its settings file.\r";
  std::error_code error;
  if (!std::filesystem::is_directory(serverPath, error)) {
    message = denied + "Folder not found: " + serverPath;
    return false;
  }
  std::random_device random;
  // The process id and a random number keep two runs from choosing the same probe name.
  const std::string probe =
      serverPath + "/.kestroadm-probe-" + std::to_string(getpid()) + "-" + std::to_string(random());
  // Creating a real file tests what the system permits, beyond what the mode bits show. O_EXCL
  // makes the open fail rather than touch a file that already has this name.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    message = denied + "Cannot write the folder " + serverPath + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  // Opened without O_CREAT or O_TRUNC: a missing settings file is reported as an error, and the
  // content of an existing one is left alone.
  const int settingsFd = ::open(settingsFile.c_str(), O_WRONLY);
  if (settingsFd < 0) {
    message = denied + "Cannot write the settings file " + settingsFile + ": " + std::strerror(errno);
    return false;
  }
  ::close(settingsFd);
  return true;
}
