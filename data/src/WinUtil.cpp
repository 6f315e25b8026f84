/*
 * Reads version details from a text file that sits beside a program file, and packs, prints and
 * compares them. GetVersionInfo turns the lines into a TFileVersion through the local parsers and
 * reports every rejection as EVersionInfo, which IsNewerVersion takes as "not newer". Comparisons
 * there use the shared ProgramVersion, so it must be set first. MakeTempFileName stands apart and
 * creates an empty file for its caller.
 */
#include "data/WinUtil.h"

#include "data/VeskUtil.h"
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TFileVersion ProgramVersion;

namespace {

// Accepts decimal, or hex after 0x. Parsing into 64 bits lets a value just past 32 bits reach the
// limit test instead of wrapping; value is left untouched on failure.
bool ParseUnsigned(const std::string& text, uint32_t& value, uint32_t limit) {
  std::string trimmed = TrimBlanksAndLineBreaks(text);
  int base = 10;
  if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
    trimmed = trimmed.substr(2);
    base = 16;
  }
  if (trimmed.empty()) return false;
  uint64_t parsed = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed, base);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || parsed > limit) return false;
  value = uint32_t(parsed);
  return true;
}

bool ParseVersion(const std::string& text, TFileVersion& version) {
  uint32_t parts[4];
  size_t start = 0;
  // Exactly four parts: the first three must end at a dot and the last must not, so "1.2.3" and
  // "1.2.3.4.5" both fail.
  for (int i = 0; i < 4; ++i) {
    size_t end = text.find('.', start);
    if ((i < 3) != (end != std::string::npos)) return false;
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The character test keeps out the 0x form that ParseUnsigned would accept.
    if (part.find_first_not_of(" 0123456789") != std::string::npos || !ParseUnsigned(part, parts[i], 0xFFFF))
      return false;
    start = end + 1;
  }
  version.FileVersionMS = parts[0] << 16 | parts[1];
  version.FileVersionLS = parts[2] << 16 | parts[3];
  return true;
}

std::string FlagsText(uint32_t flags) {
  static const char* names[] = {"Debug build",   "Pre-release build", "Patched build",
                                "Private build", "InfoInferred",      "Special build"};
  std::string text;
  // Bits above the sixth are ignored; flags 5 gives "Debug build, Patched build".
  for (int bit = 0; bit < 6; ++bit)
    if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(names[bit]);
  return text;
}

}   // namespace

TFileVersion BuildVersion() {
  return TFileVersion::Make(KESTRO_VERSION_MAJOR, KESTRO_VERSION_MINOR, KESTRO_VERSION_PATCH, 0);
}

std::string VersionFileName(const std::string& fileName) { return fileName + ".version"; }

std::string GetVersionInfo(const std::string& fileName, TFileVersion& version) {
  std::string path = VersionFileName(fileName);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw EVersionInfo("No Data Available");
  std::ifstream file(path);
  if (!file || !S_ISREG(info.st_mode)) throw EVersionInfo("Error retrieving version info");
  // Filled apart from the caller's version, which stays unchanged if a later line throws.
  TFileVersion read;
  bool haveVersion = false;
  for (std::string line; std::getline(file, line);) {
    line = TrimBlanksAndLineBreaks(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) throw EVersionInfo("Error retrieving version info");
    std::string key = TrimBlanksAndLineBreaks(line.substr(0, equals));
    std::string value = TrimBlanksAndLineBreaks(line.substr(equals + 1));
    // Unknown keys are skipped, and a repeated key overrides the earlier one.
    if (key == "FileVersion") {
      if (!ParseVersion(value, read)) throw EVersionInfo("Error retrieving version info");
      haveVersion = true;
    } else if (key == "FileFlags") {
      if (!ParseUnsigned(value, read.FileFlags, 0xFFFFFFFF)) throw EVersionInfo("Error retrieving version info");
    }
  }
  // The loop also ends on a read error, so bad() tells that from a normal end of file.
  if (file.bad() || !haveVersion) throw EVersionInfo("Error retrieving version info");
  version = read;
  return FlagsText(read.FileFlags);
}

int32_t PackedVersion(const TFileVersion& version) {
  uint32_t packed = uint32_t(version.Major() & 0xFF) << 24 | uint32_t(version.Minor() & 0xFF) << 16 |
                    uint32_t(version.Release() & 0xFF) << 8 | uint32_t(version.Build() & 0xFF);
  return int32_t(packed);
}

int32_t PackedVersion() { return PackedVersion(ProgramVersion); }

std::string VersionToText(const TFileVersion& version) {
  std::string text =
      std::to_string(version.Major()) + "." + std::to_string(version.Minor()) + "." + std::to_string(version.Release());
  if (version.Build() != 0) text += "." + std::to_string(version.Build());
  return text;
}

int CompareVersion(uint32_t ms, uint32_t ls, const TFileVersion& version) {
  // The high word decides alone unless equal; a positive result means ms and ls are the newer
  // pair.
  if (ms != version.FileVersionMS) return ms > version.FileVersionMS ? 1 : -1;
  if (ls != version.FileVersionLS) return ls > version.FileVersionLS ? 1 : -1;
  return 0;
}

bool IsNewerVersion(const std::string& fileName) {
  try {
    TFileVersion version;
    GetVersionInfo(fileName, version);
    return CompareVersion(version.FileVersionMS, version.FileVersionLS, ProgramVersion) > 0;
  } catch (const EVersionInfo&) {
    return false;
  }
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix) {
  std::string dir = folder.empty() ? PrivateTempFolder() : folder;
  if (prefix.find('/') != std::string::npos) throw std::runtime_error("A temporary file prefix holds no folder");
  std::string pattern = dir + (dir.back() == '/' ? "" : "/") + prefix + "XXXXXX.tmp";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps needs a writable, terminated buffer; the 4 is the length of ".tmp", which must
  // directly follow the six X characters it replaces.
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) throw std::runtime_error("Cannot create a temporary file in " + dir + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  // The file now exists and is closed; the caller reopens it by name and has to delete it.
  return std::string(name.data());
}
