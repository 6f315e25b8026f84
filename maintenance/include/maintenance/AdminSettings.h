// Section [Database Admin] of the shared settings file: the backup options,
// the times of the last backup and compaction, and the maintenance shutdown
// that the Shutdown page edits (TShutdownEditor: the edited and applied
// copies, the state shown, Apply). Also who else is connected to the
// database, and whether the running OS user may administer the server folder.
//
// Writes raise EIniMemoError when the file cannot be written; nothing here
// shows a message.
#pragma once

#include "data/Shutdown.h"
#include "engine/Types.h"

#include <functional>
#include <string>
#include <vector>

class TDatabase;
class TIniMemo;

inline constexpr const char* AdminSection = "Database Admin";

// Runs the writes in one save of the settings file, through a store of its
// own on the same file (a store in memory is written directly): when the save
// fails it raises EIniMemoError, nothing reached the file and nothing is left
// pending in the program's store for a later write to save. The store then
// reads the file afresh.
void WriteSettingsAtOnce(TIniMemo& settings, const std::function<void(TIniMemo& writer)>& writes);

// The backup keys. Missing keys take their defaults; BackupPath's default is
// the caller's (the folder "Backup" beside the data folder).
struct TAdminSettings {
  std::string BackupPath;
  bool DailyBackup = false;
  bool HaltOnError = false;
  TDateTime LastBackup = 0;   // 0 when none is recorded
  TDateTime LastCompact = 0;
};
// Reads the section afresh from the file.
TAdminSettings ReadAdminSettings(TIniMemo& settings, const std::string& defaultBackupPath);

// A date-time key as the locale's date-and-time text when it reads as one
// (number with "." or ",", else date-time text, else date text), otherwise the
// stored text unchanged (default when absent).
std::string ReadDateText(TIniMemo& settings, const std::string& section, const std::string& key,
                         const std::string& defaultValue);

// ---- Connected users ------------------------------------------------------

// The other sessions that have Log open, from the engine's connection
// registry: the utility's own session (the database's session) never counts.
struct TActiveUsers {
  int Count = 0;                    // distinct user names
  std::vector<std::string> Names;   // upper-cased, in registry order
  std::string Text;                 // "No network connections\r", "1 network connection: A\r", ...
};
// Any error reading the registry counts as nobody connected (the text says
// so); logTable names the table (tblLog by default). On an SQL server, whose
// connections no registry of ours lists, the users are those the programs
// recorded in Login at their log-in (ServerConnections).
TActiveUsers CountActiveUsers(TDatabase& database, const std::string& logTable = {});
// The users connected to an SQL server's database: a login id for each row
// of Login whose program still runs (the desktop clients and the web host
// write one at a log-in, renew it while they run and remove it at the
// log-out: LiveServerLogins, Bookkeeping.h), upper-cased, each once; the
// rows of programs that ended without a log-out are removed. A server that
// cannot be read counts one user "???", so nothing that needs the database
// alone runs on a guess.
TActiveUsers ServerConnections(TDatabase& server);
// The text for a list of names: the first five joined by ",", then " and
// <n> more" for the rest.
std::string ConnectionText(const std::vector<std::string>& names);
// The count of users in words that fit it: "1 user is active", "3 users are
// active" (no full stop).
std::string ActiveUsersText(int count);

// ---- Shutdown page ----------------------------------------------------------

enum class TTrafficLight { Green, Yellow, Red };

struct TShutdownState {
  TTrafficLight Light = TTrafficLight::Green;
  std::string Text;
  bool UsersStillConnected = false;   // red with users connected: the light flashes
};

// The 12-hour clock of the page: hour box position 0..11 ("01".."12") and the
// afternoon marker, to and from the 24-hour hour.
int HourBoxIndex(int hour);   // 0 as 12 -> 11, 13 -> 0 ...
bool HourIsAfternoon(int hour);
int HourFromBox(int index, bool afternoon);   // "12" AM -> 0, "12" PM -> 12

class TShutdownEditor {
 public:
  TShutdownSchedule Edited;    // what the controls show
  TShutdownSchedule Applied;   // what the file held at the last load

  // Reads the section afresh into both copies.
  void Load(TIniMemo& settings);
  // Active, ShutDown, the day or a time differ between the copies.
  bool Changed() const;
  // Apply must ask "Confirm Kestro Shutdown" first: the manual shutdown goes
  // on, or the edited schedule's window is open now and the applied one's not.
  bool NeedsConfirmation(TDateTime now) const;
  // Writes the keys in one save: "Shutdown", ShutDownTime (kept while the
  // manual shutdown stays on and a time is recorded, now when it begins, empty
  // when it is off), ShutdownActive and, while the schedule is on, the day and
  // the times. Then reloads. Raises EIniMemoError when the file cannot be
  // written; the copies then stay as they were.
  void Apply(TIniMemo& settings, TDateTime now);
  // The light and text of the page for the edited and applied copies.
  TShutdownState State(const TActiveUsers& users, TDateTime now) const;
};

// ---- Access ---------------------------------------------------------------

// The utility runs only for an OS user who may write the server folder and
// the settings file: a probe file is made and removed in the folder, and the
// settings file is opened for writing (nothing written to it). False with the
// reason in message otherwise.
bool CheckAdminAccess(const std::string& serverPath, const std::string& settingsFile, std::string& message);
