// The intake's settings file "Pavlet.ini" in the installation directory:
// [Settings] (mailbox, notices, interval, folders), [Statistics] (running
// totals), [Databases] (accepted mail subjects) and the sections that shape new
// records ([KESTROLOG], [KestroLog.Defaults], [KESTROLOG.DateStamps]).
//
// The file holds the mailbox password (enciphered with the settings cipher as
// hexadecimal digits, key PopID) and is kept readable by its owner only: every
// load and save narrows its rights to 0600.
//
// Every read flushes the store's cache first, so values written by hand or by
// another program are seen.
#pragma once

#include "data/IniMemo.h"

#include <memory>
#include <string>
#include <vector>

// Section and key names of the settings file.
inline constexpr const char* PavletSettingsFileTitle = "Pavlet.ini";
inline constexpr const char* secPavletSettings = "Settings";
inline constexpr const char* secPavletStatistics = "Statistics";
inline constexpr const char* secPavletDatabases = "Databases";
inline constexpr const char* secKestroLog = "KESTROLOG";
inline constexpr const char* secKestroLogDefaults = "KestroLog.Defaults";
inline constexpr const char* secKestroLogDateStamps = "KESTROLOG.DateStamps";
// [Statistics] names used with AddStatistic.
inline constexpr const char* statRead = "Read";
inline constexpr const char* statStored = "Stored";
inline constexpr const char* statUnrecognized = "Unrecognized";

// The default of [Settings] MaxMailSize, in megabytes.
inline constexpr int DefaultMaxMailSize = 25;

// The program-wide settings, as read from [Settings] and [Databases].
struct TPavletSettings {
  bool ReadMail = false;
  int ScanInterval = 10;   // as stored; use EffectiveScanInterval()
  std::string PopUser;
  std::string PopServer;     // "host" or "host:port"
  std::string PopPassword;   // in clear, in memory only (PopID enciphered)
  std::string SMTPServer;    // "host" or "host:port"
  std::string GoodRecips;    // new-record notices (";" or line breaks)
  std::string BadRecips;     // every other notice
  bool Detailed = false;
  bool UseDialup = false;   // always saved as false: no dial-up here
  std::string DialupName;
  std::string GoodMsgPath;   // as stored; empty means the default
  std::string BadMsgPath;    // as stored; empty means the default
  std::string Icon;          // read at start only, never written
  // The largest mail fetched, in megabytes ([Settings] MaxMailSize, set by
  // hand); a larger one is left on the server with a notice. Below 1: the default.
  int MaxMailSize = 25;

  // Derived by LoadEntrySettings from the installation directory.
  std::string InstallDir;       // never ends with "/"
  std::string MessagesFolder;   // <InstallDir>/Pavlet/Messages (fixed)
  std::string StoredFolder;     // GoodMsgPath or <InstallDir>/Pavlet/Stored
  std::string RejectedFolder;   // BadMsgPath or <InstallDir>/Pavlet/Bad
  // Working folder of claimed files: <InstallDir>/Pavlet/Working.
  std::string WorkingFolder;
  std::vector<std::string> Databases;   // entry names of [Databases]

  // ScanInterval, with values below 1 counted as 1.
  int EffectiveScanInterval() const { return ScanInterval < 1 ? 1 : ScanInterval; }
};

// The three counters of a session, or the totals of [Statistics].
struct TPavletCounters {
  int Read = 0;
  int Stored = 0;
  int Unrecognized = 0;
};

// The settings file of an installation directory.
std::string PavletSettingsFileName(const std::string& installDir);
// The default stored and rejected folders of an installation directory.
std::string DefaultStoredFolder(const std::string& installDir);
std::string DefaultRejectedFolder(const std::string& installDir);
std::string MessagesFolderOf(const std::string& installDir);
std::string WorkingFolderOf(const std::string& installDir);

// Gives the file owner-only rights (0600); a missing file is created empty
// first. Raises EIniMemoError when the rights cannot be set.
void SecureSettingsFile(const std::string& fileName);

// The store of one settings file, with the operations of the intake on it.
// The store is used by one thread at a time.
class TPavletSettingsFile {
 public:
  explicit TPavletSettingsFile(const std::string& installDir);
  TPavletSettingsFile(const TPavletSettingsFile&) = delete;
  TPavletSettingsFile& operator=(const TPavletSettingsFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  const std::string& InstallDir() const { return FInstallDir; }
  // The store itself (request sections are read through it too).
  TIniMemo& Ini() { return *FIni; }

  // Reads [Settings] and [Databases] with their defaults; deciphers PopID
  // (a value that does not decipher gives an empty password).
  void LoadEntrySettings(TPavletSettings& settings);
  // Writes the [Settings] keys; PopID enciphered, UseDialup always 0;
  // GoodMsgPath / BadMsgPath only when they differ (case aside) from the
  // default, else their keys are removed.
  void SaveEntrySettings(const TPavletSettings& settings);
  // [Settings] Detailed alone (the history check box).
  void SaveDetailed(bool detailed);
  // The totals of [Statistics].
  TPavletCounters LoadStatisticTotals();
  // Adds amount to the session counter and to [Statistics] <name>.
  void AddStatistic(int& sessionCounter, const std::string& name, int amount);
  // Adds the three amounts to the [Statistics] totals in one write.
  void AddStatisticTotals(const TPavletCounters& amounts);

  // [KestroLog.Defaults] as name=value entries, names as stored.
  void ReadFieldDefaults(TStringList& entries);
  // Erases [KestroLog.Defaults] and writes one entry per non-empty value.
  void WriteFieldDefaults(const TStringList& entries);

 private:
  std::string FInstallDir;
  std::string FFileName;
  std::unique_ptr<TIniMemo> FIni;
};
