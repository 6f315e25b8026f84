// Version information of program files, temporary file names.
//
// Version information of a program lives beside it in a small text file,
// "<program>.version", written by the build:
//     FileVersion=4.0.2.17
//     FileFlags=0
// FileVersion is major.minor.release.build (each 0 to 65535); FileFlags is
// optional, a number of the flag bits 1 debug build, 2 pre-release build,
// 4 patched build, 8 private build, 16 inferred, 32 special build. Blank lines
// and lines starting with "#" or ";" are skipped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct TFileVersion {
  uint32_t FileVersionMS = 0;   // major << 16 | minor
  uint32_t FileVersionLS = 0;   // release << 16 | build
  uint32_t FileFlags = 0;

  static TFileVersion Make(uint16_t major, uint16_t minor, uint16_t release, uint16_t build, uint32_t flags = 0) {
    return {uint32_t(major) << 16 | minor, uint32_t(release) << 16 | build, flags};
  }
  uint16_t Major() const { return uint16_t(FileVersionMS >> 16); }
  uint16_t Minor() const { return uint16_t(FileVersionMS & 0xFFFF); }
  uint16_t Release() const { return uint16_t(FileVersionLS >> 16); }
  uint16_t Build() const { return uint16_t(FileVersionLS & 0xFFFF); }
};

// Raised by GetVersionInfo: "No Data Available" or "Error retrieving version info".
class EVersionInfo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running program's own version, filled at start-up.
extern TFileVersion ProgramVersion;
// The version of this build: the project's version (the project() call of
// the top CMakeLists.txt), compiled in. It is the one version the desktop
// client shows: the splash panel, About, System Information, Welcome and
// Read Me.
TFileVersion BuildVersion();

// "<fileName>.version".
std::string VersionFileName(const std::string& fileName);
// Reads the version information of the file into version and returns the
// flags text ("Debug build", "Pre-release build", "Patched build",
// "Private build", "InfoInferred", "Special build", joined by ", ").
// Raises "No Data Available" when the file has no version file, "Error
// retrieving version info" when that cannot be read or has no FileVersion.
std::string GetVersionInfo(const std::string& fileName, TFileVersion& version);
// Major, minor, release and build, each cut to its low byte, major highest.
int32_t PackedVersion(const TFileVersion& version);
int32_t PackedVersion();   // of ProgramVersion
// "4.0.2", or "4.0.2.17" when the build is not 0.
std::string VersionToText(const TFileVersion& version);
// 1 when (ms, ls) is newer than version, -1 when older, 0 when equal.
int CompareVersion(uint32_t ms, uint32_t ls, const TFileVersion& version);
// Whether the file's version is newer than the running program's; false when
// the file has no readable version information.
bool IsNewerVersion(const std::string& fileName);
// A new empty file with a unique name "<prefix>XXXXXX.tmp" in the folder
// (the private temporary folder when empty), readable by its owner only.
// Raises std::runtime_error when no file can be made.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix);
