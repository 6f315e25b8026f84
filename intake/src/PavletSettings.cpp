// The intake's settings file.
#include "intake/PavletSettings.h"

#include "data/Crypt.h"
#include "data/VeskUtil.h"
#include "engine/Types.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cuts slashes and backslashes off the end but keeps the last character, so "/srv/app//" becomes
// "/srv/app" while "/" and an empty text stay as they are. The path functions below append "/..."
// to the result, and the folder comparisons in SaveEntrySettings rely on both sides having gone
// through it.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}   // namespace

std::string PavletSettingsFileName(const std::string& installDir) {
  return WithoutTrailingSlash(installDir) + "/" + PavletSettingsFileTitle;
}
std::string DefaultStoredFolder(const std::string& installDir) {
  return WithoutTrailingSlash(installDir) + "/Pavlet/Stored";
}
std::string DefaultRejectedFolder(const std::string& installDir) {
  return WithoutTrailingSlash(installDir) + "/Pavlet/Bad";
}
std::string MessagesFolderOf(const std::string& installDir) {
  return WithoutTrailingSlash(installDir) + "/Pavlet/Messages";
}
std::string WorkingFolderOf(const std::string& installDir) {
  return WithoutTrailingSlash(installDir) + "/Pavlet/Working";
}

// Leaves the settings file in existence with owner-only rights. It creates an empty file when
// there is none; without O_TRUNC an existing one keeps its text. Raises EIniMemoError when the
// file cannot be opened or its rights cannot be set, so a caller that does not catch it stops
// before reading or writing settings.
void SecureSettingsFile(const std::string& fileName) {
  int handle = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) throw EIniMemoError("Cannot open the settings file " + fileName + ": " + std::strerror(errno));
  // The mode given to open counts only for a file it creates and is subject to the umask; this
  // call also narrows a file that already had wider rights.
  const int result = ::fchmod(handle, 0600);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(handle);
  if (result != 0)
    throw EIniMemoError("Cannot restrict the rights of the settings file " + fileName + ": " + std::strerror(error));
}

TPavletSettingsFile::TPavletSettingsFile(const std::string& installDir)
    : FInstallDir(WithoutTrailingSlash(installDir)), FFileName(PavletSettingsFileName(installDir)) {
  FIni = std::make_unique<TIniMemo>(FFileName);
}

void TPavletSettingsFile::LoadEntrySettings(TPavletSettings& s) {
  // The password is in the file: owner-only rights before anything else.
  SecureSettingsFile(FFileName);
  TIniMemo& ini = *FIni;
  ini.UpdateFile();
  const char* sec = secPavletSettings;
  s.ReadMail = ini.ReadBool(sec, "ReadMail", false);
  s.ScanInterval = ini.ReadInteger(sec, "ScanInterval", 10);
  s.PopUser = ini.ReadString(sec, "PopUser", "");
  s.PopServer = ini.ReadString(sec, "PopServer", "");
  // A password that cannot be decrypted is left empty, and the other settings still load.
  try {
    s.PopPassword = DecryptHex(ini.ReadString(sec, "PopID", ""));
  } catch (const std::exception&) {
    s.PopPassword.clear();
  }
  s.SMTPServer = ini.ReadString(sec, "SMTPServer", "");
  s.GoodRecips = ini.ReadString(sec, "GoodRecips", "");
  s.BadRecips = ini.ReadString(sec, "BadRecips", "");
  s.Detailed = ini.ReadBool(sec, "Detailed", false);
  s.MaxMailSize = ini.ReadInteger(sec, "MaxMailSize", DefaultMaxMailSize);
  s.UseDialup = ini.ReadBool(sec, "UseDialup", false);
  s.DialupName = ini.ReadString(sec, "DialupName", "");
  s.GoodMsgPath = ini.ReadString(sec, "GoodMsgPath", "");
  s.BadMsgPath = ini.ReadString(sec, "BadMsgPath", "");
  s.Icon = ini.ReadString(sec, "Icon", "");

  s.InstallDir = FInstallDir;
  // These two folders follow the installation folder alone; no key in the file overrides them,
  // unlike the two below.
  s.MessagesFolder = MessagesFolderOf(FInstallDir);
  s.WorkingFolder = WorkingFolderOf(FInstallDir);
  // GoodMsgPath keeps the text as it stands in the file, while StoredFolder is the folder derived
  // from it: blank gives the default, and "/data/ok/ " gives "/data/ok".
  s.StoredFolder = TrimBlanks(s.GoodMsgPath).empty() ? DefaultStoredFolder(FInstallDir)
                                                     : WithoutTrailingSlash(TrimBlanks(s.GoodMsgPath));
  s.RejectedFolder = TrimBlanks(s.BadMsgPath).empty() ? DefaultRejectedFolder(FInstallDir)
                                                      : WithoutTrailingSlash(TrimBlanks(s.BadMsgPath));
  // The key names of the section are the accepted databases; their values are not read here. The
  // old list is cleared first, so loading again into the same settings does not double it.
  TStringList names;
  ini.ReadSection(secPavletDatabases, names);
  s.Databases.clear();
  for (const auto& name : names)
    if (!TrimBlanks(name).empty()) s.Databases.push_back(TrimBlanks(name));
}

// Writes the entered settings only. The derived folders and the database list that
// LoadEntrySettings fills in are not written back.
void TPavletSettingsFile::SaveEntrySettings(const TPavletSettings& s) {
  SecureSettingsFile(FFileName);
  TIniMemo& ini = *FIni;
  const char* sec = secPavletSettings;
  TIniUpdate update(ini);
  ini.WriteInteger(sec, "ScanInterval", s.ScanInterval);
  ini.WriteBool(sec, "ReadMail", s.ReadMail);
  ini.WriteString(sec, "PopUser", s.PopUser);
  ini.WriteString(sec, "PopServer", s.PopServer);
  ini.WriteString(sec, "PopID", EncryptHex(s.PopPassword));
  ini.WriteString(sec, "SMTPServer", s.SMTPServer);
  ini.WriteString(sec, "GoodRecips", s.GoodRecips);
  ini.WriteString(sec, "BadRecips", s.BadRecips);
  ini.WriteBool(sec, "Detailed", s.Detailed);
  // No dial-up connection exists here: always the local network.
  ini.WriteBool(sec, "UseDialup", false);
  ini.WriteString(sec, "DialupName", s.DialupName);
  const std::string stored = WithoutTrailingSlash(TrimBlanks(s.GoodMsgPath));
  // A default folder is stored as no key at all, which LoadEntrySettings turns back into the
  // default, so it follows the installation folder if that moves. With "/opt/k" installed,
  // "/opt/k/Pavlet/Stored/" loses its slash, equals the default and deletes the key.
  if (stored.empty() || SameText(stored, DefaultStoredFolder(FInstallDir)))
    ini.DeleteKey(sec, "GoodMsgPath");
  else
    ini.WriteString(sec, "GoodMsgPath", stored);
  const std::string rejected = WithoutTrailingSlash(TrimBlanks(s.BadMsgPath));
  if (rejected.empty() || SameText(rejected, DefaultRejectedFolder(FInstallDir)))
    ini.DeleteKey(sec, "BadMsgPath");
  else
    ini.WriteString(sec, "BadMsgPath", rejected);
  update.Done();
}

// Changes this one key, so the caller needs no complete TPavletSettings and the other entries keep
// their values.
void TPavletSettingsFile::SaveDetailed(bool detailed) {
  SecureSettingsFile(FFileName);
  FIni->WriteBool(secPavletSettings, "Detailed", detailed);
}

// A counter with no entry yet counts as 0. Rights are not touched here, as nothing is written.
TPavletCounters TPavletSettingsFile::LoadStatisticTotals() {
  FIni->UpdateFile();
  TPavletCounters totals;
  totals.Read = FIni->ReadInteger(secPavletStatistics, statRead, 0);
  totals.Stored = FIni->ReadInteger(secPavletStatistics, statStored, 0);
  totals.Unrecognized = FIni->ReadInteger(secPavletStatistics, statUnrecognized, 0);
  return totals;
}

void TPavletSettingsFile::AddStatistic(int& sessionCounter, const std::string& name, int amount) {
  // Raised before the file is touched, so a failure below cannot lose the session's count.
  sessionCounter += amount;
  try {
    SecureSettingsFile(FFileName);
    FIni->UpdateFile();
    // The stored total is read again for each addition instead of being held in memory: 40 in the
    // file and an amount of 2 give 42.
    const int total = FIni->ReadInteger(secPavletStatistics, name, 0);
    FIni->WriteInteger(secPavletStatistics, name, total + amount);
  } catch (const std::exception&) {
    // The totals are information only: a file that cannot be written keeps the
    // session counter right and the cycle going.
  }
}

// Takes increments, not new totals. Unlike AddStatistic it lets errors reach the caller, and it
// leaves the file alone when there is nothing to add.
void TPavletSettingsFile::AddStatisticTotals(const TPavletCounters& amounts) {
  if (amounts.Read == 0 && amounts.Stored == 0 && amounts.Unrecognized == 0) return;
  SecureSettingsFile(FFileName);
  FIni->UpdateFile();
  TIniUpdate update(*FIni);
  const std::pair<const char*, int> items[] = {
      {statRead, amounts.Read}, {statStored, amounts.Stored}, {statUnrecognized, amounts.Unrecognized}};
  // Counters with a zero amount are skipped: amounts of 3, 2 and 0 rewrite the first two entries
  // and leave the third as it was.
  for (const auto& [name, amount] : items)
    if (amount != 0)
      FIni->WriteInteger(secPavletStatistics, name, FIni->ReadInteger(secPavletStatistics, name, 0) + amount);
  update.Done();
}

void TPavletSettingsFile::ReadFieldDefaults(TStringList& entries) {
  FIni->UpdateFile();
  entries.Clear();
  FIni->ReadSectionValues(secKestroLogDefaults, entries);
}

// Replaces the whole section with the given "name=value" entries; an empty list leaves no
// defaults.
void TPavletSettingsFile::WriteFieldDefaults(const TStringList& entries) {
  SecureSettingsFile(FFileName);
  TIniUpdate update(*FIni);
  // Without erasing first, defaults missing from the new list would stay in the file.
  FIni->EraseSection(secKestroLogDefaults);
  for (const auto& entry : entries) {
    std::string name, value;
    SplitKeyValue(entry, name, value);
    // An entry lacking a name or a value is dropped, so blanking a value removes that default. Of
    // those kept, only the name is trimmed; the value keeps its blanks.
    if (TrimBlanks(name).empty() || TrimBlanks(value).empty()) continue;
    FIni->WriteString(secKestroLogDefaults, TrimBlanks(name), value);
  }
  update.Done();
  FIni->UpdateFile();
}
