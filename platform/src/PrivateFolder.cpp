/*
 * Chooses the per-user folders for runtime files, temporary files and data, and creates or checks
 * them on every request. Each getter takes an override or a default path and hands it to
 * EnsurePrivateFolder, which walks it level by level through MakeOwnedFolder. Both overrides are
 * guarded by one mutex. EnsurePrivateFolder reports by its return text, empty meaning success; the
 * getters turn any other text into std::runtime_error.
 */
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex FolderLock;
std::string FolderOverride;
std::string DataFolderOverride;

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// One folder level: make it, or check the one that is there.
std::string MakeOwnedFolder(const std::string& path, bool isTarget) {
  // EEXIST is no failure: the level may be old or just made by another process, and the checks
  // below decide whether it will do.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("Cannot create the folder", path);
  struct stat info {};
  // lstat does not follow links, so a link in the target's place is seen as a link and refused
  // below.
  if (::lstat(path.c_str(), &info) != 0) return SystemError("Cannot read the folder", path);
  if (!isTarget) return S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode) ? "" : "Not a folder: " + path;
  if (!S_ISDIR(info.st_mode)) return "Not a folder (or a link): " + path;
  if (info.st_uid != ::geteuid()) return "The folder belongs to another user: " + path;
  // The mode given to mkdir does not touch a folder already there, so an old one with 0755 is
  // narrowed to 0700 here.
  if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return SystemError("Cannot make the folder private", path);
  return "";
}

std::string DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && QDir(runtime).exists()) return std::string(runtime) + "/kestro";
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + "/.cache";
  return cache.toStdString() + "/Pelmora/Kestro";
}

}   // namespace

std::string EnsurePrivateFolder(const std::string& folder) {
  if (folder.empty()) return "No folder given";
  // Cleaning drops doubled and trailing slashes, so each slash after the first character ends one
  // real level: "/a//b/" becomes "/a/b", with "/a" checked as a parent and "/a/b" as the target.
  std::string path = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
  // Parents first; they may be shared folders of their own, only the last
  // level has to be ours.
  size_t pos = path.find('/', 1);
  while (pos != std::string::npos) {
    std::string error = MakeOwnedFolder(path.substr(0, pos), false);
    if (!error.empty()) return error;
    pos = path.find('/', pos + 1);
  }
  return MakeOwnedFolder(path, true);
}

std::string PrivateUserFolder() {
  std::lock_guard<std::mutex> guard(FolderLock);
  std::string folder = FolderOverride.empty() ? DefaultFolder() : FolderOverride;
  std::string error = EnsurePrivateFolder(folder);
  if (!error.empty()) throw std::runtime_error(error);
  return folder;
}

std::string PrivateTempFolder() {
  // The lock is taken and released inside PrivateUserFolder; std::mutex is not recursive, so
  // holding it here would deadlock.
  std::string folder = PrivateUserFolder() + "/tmp";
  std::string error = EnsurePrivateFolder(folder);
  if (!error.empty()) throw std::runtime_error(error);
  return folder;
}

void SetPrivateUserFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(FolderLock);
  // An empty text brings the default back. The folder itself is only made when a getter next runs.
  FolderOverride = folder.empty() ? "" : QDir::cleanPath(QString::fromStdString(folder)).toStdString();
}

std::string PrivateDataFolder() {
  std::lock_guard<std::mutex> guard(FolderLock);
  std::string folder = DataFolderOverride;
  if (folder.empty()) {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) data = QDir::homePath() + "/.local/share";
    folder = data.toStdString() + "/Pelmora/Kestro";
  }
  std::string error = EnsurePrivateFolder(folder);
  if (!error.empty()) throw std::runtime_error(error);
  return folder;
}

void SetPrivateDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(FolderLock);
  DataFolderOverride = folder.empty() ? "" : QDir::cleanPath(QString::fromStdString(folder)).toStdString();
}
