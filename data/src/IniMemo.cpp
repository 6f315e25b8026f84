/*
 * Keeps sectioned key=value settings as a list of lines, backed either by a file or by a memo
 * field reached through reader and writer callbacks. Reads go through EnsureLoaded and a section
 * index, then scan the section for the key and decode its value. Writes become TChange records
 * that Change applies to the lines in memory and, for a file, queues in FPending. Flush takes a
 * lock, reads the file afresh, replays the queue and replaces the file whole, so entries written
 * by others survive. Changes reach a memo field only through SaveToField or Clear.
 */
#include "data/IniMemo.h"

#include "data/VeskUtil.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const EscapeMarker = "%ESC%";
// Must equal the length of EscapeMarker: DecodeValue starts reading after that many characters.
const size_t EscapeMarkerLength = 5;
const std::string ByteOrderMark = "\xEF\xBB\xBF";

// Such a line ends the section before it even if it lacks "]", though no search can then find it
// by name.
bool IsHeaderStart(const std::string& line) { return !line.empty() && line[0] == '['; }

// Splits text at CR LF, CR or LF (SplitLines of VeskUtil.h) into lines.
void SplitLines(const std::string& text, TStringList& lines) {
  lines.Clear();
  for (auto& line : ::SplitLines(text)) lines.Add(std::move(line));
}

// The line end of every line of a settings file, kept through the changes a
// write applies, so that a write loses nothing of the file's own form. The
// line ends of a file are LF and CR LF; a CR not followed by LF is text of its
// line (a value may hold one). Each line keeps the end it had; a line added
// gets the end most lines of the file have, LF on a tie and in a new file. A
// last line without a line end keeps having none unless a line follows it.
struct TLineEnds {
  std::vector<std::string> Ends;   // "\n", "\r\n", or "" for a last line without one
  std::string NewEnd = "\n";

  // Ends still has the count from before the insertion, so an index equal to its size means an
  // append. An old last line without an end then gets NewEnd first, or the two lines would run
  // together in the file.
  void Inserted(int index) {
    if (index > 0 && size_t(index) == Ends.size() && Ends.back().empty()) Ends.back() = NewEnd;
    Ends.insert(Ends.begin() + index, NewEnd);
  }
  void Deleted(int index) { Ends.erase(Ends.begin() + index); }
};

// Splits the text of a settings file into its lines and their line ends.
void SplitFileLines(const std::string& text, TStringList& lines, TLineEnds& ends) {
  lines.Clear();
  ends.Ends.clear();
  size_t start = 0, crLf = 0, feedOnly = 0;
  while (start < text.size()) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string::npos) {
      // Text after the last LF is a line without an end; text that ends in LF adds no empty line.
      lines.Add(text.substr(start));
      ends.Ends.emplace_back();
      break;
    }
    // The test feed > start keeps the look back inside this line; for an empty line it would read
    // the character before it.
    const bool withCr = feed > start && text[feed - 1] == '\r';
    lines.Add(text.substr(start, feed - start - (withCr ? 1 : 0)));
    ends.Ends.emplace_back(withCr ? "\r\n" : "\n");
    if (withCr)
      ++crLf;
    else
      ++feedOnly;
    start = feed + 1;
  }
  ends.NewEnd = crLf > feedOnly ? "\r\n" : "\n";
}

// Returns the value as one line that StripQuotes and DecodeValue turn back into the same text. A
// value a% stays as it is, while a%, LF, b becomes %ESC%a%25%0Ab. A value that itself begins with
// the marker is escaped too, or reading would decode it wrongly.
std::string EncodeValue(const std::string& value) {
  std::string result;
  if (value.find_first_of("\r\n") != std::string::npos || value.compare(0, EscapeMarkerLength, EscapeMarker) == 0) {
    result = EscapeMarker;
    for (char c : value) {
      if (c == '%')
        result += "%25";
      else if (c == '\r')
        result += "%0D";
      else if (c == '\n')
        result += "%0A";
      else
        result += c;
    }
  } else {
    result = value;
  }
  // Reading removes one pair of quotes, so a value already in quotes gets a second pair: 'a' is
  // stored as ''a'' and comes back as 'a'.
  if (!result.empty() && result.front() == '\'' && result.back() == '\'') result = "'" + result + "'";
  return result;
}

// Turns back only the three codes EncodeValue writes. Another code or a cut-off one stays as text,
// so %ESC%5%x gives 5%x.
std::string DecodeValue(const std::string& value) {
  if (value.compare(0, EscapeMarkerLength, EscapeMarker) != 0) return value;
  std::string result;
  for (size_t i = EscapeMarkerLength; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const std::string code = value.substr(i + 1, 2);
      if (code == "25") {
        result += '%';
        i += 2;
        continue;
      }
      if (code == "0D" || code == "0d") {
        result += '\r';
        i += 2;
        continue;
      }
      if (code == "0A" || code == "0a") {
        result += '\n';
        i += 2;
        continue;
      }
    }
    result += value[i];
  }
  return result;
}

// A "]" would end the name early in its header and a line break would split the header, so the
// section could not be found again.
void CheckSectionName(const std::string& section) {
  if (section.empty() || section.find_first_of("]\r\n") != std::string::npos)
    throw EIniMemoError("Invalid settings section name \"" + section +
                        "\": a section name may not be empty or hold \"]\" or a line break.");
}

// Each refused form would read back as something else: a line with a leading blank is skipped, a
// leading "[" makes a header, and "=" ends the key early.
void CheckKeyName(const std::string& section, const std::string& key) {
  if (key.empty() || key[0] == ' ' || key[0] == '[' || key.find_first_of("=\r\n") != std::string::npos)
    throw EIniMemoError("Invalid settings key \"" + key + "\" in section [" + section +
                        "]: a key may not be empty, begin with a blank or \"[\", or hold \"=\" or a line break.");
}

// Header line of the first section of that name, or -1.
int FindSectionIn(const TStringList& lines, const std::string& section) {
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (!IsHeaderStart(line)) continue;
    size_t close = line.find(']', 1);
    if (close != std::string::npos && SameText(line.substr(1, close - 1), section)) return i;
  }
  return -1;
}

// Looks for key in the section whose header is at line header. The value is
// given with one pair of quotes removed, not decoded.
bool FindKeyIn(const TStringList& lines, int header, const std::string& key, std::string& value, int& line) {
  line = header;
  if (header < 0) return false;
  int i = header + 1;
  for (; i < lines.Count() && !IsHeaderStart(lines[i]); ++i) {
    const std::string& text = lines[i];
    if (text.empty() || text[0] == ' ') continue;
    size_t pos = text.find('=');
    // A line without "=" counts as having an empty key, so only a search for an empty key matches
    // it.
    const std::string lineKey = pos == std::string::npos ? std::string() : text.substr(0, pos);
    if (SameText(lineKey, key)) {
      value = StripQuotes(pos == std::string::npos ? text : text.substr(pos + 1));
      line = i;
      return true;
    }
  }
  // On a miss, line tells ApplyChange where a new entry belongs: at the next header or the end of
  // the text. A header on 0 with entries on 1 and 2 gives 3.
  line = i;
  return false;
}

// kind: 0 write, 1 delete the key, 2 erase the section, 3 replace the
// section by newLines (at the end of the text). With ends, the line ends of a
// file follow the lines.
void ApplyChange(TStringList& lines, const std::string& section, const std::string& key, int kind,
                 const std::string& newLine, TLineEnds* ends, const std::vector<std::string>* newLines = nullptr) {
  // Both helpers change lines and line ends together, since Flush pairs the two lists by index.
  // For the lines in memory ends is null.
  auto deleteLine = [&](int index) {
    lines.Delete(index);
    if (ends) ends->Deleted(index);
  };
  auto insertLine = [&](int index, const std::string& text) {
    lines.Insert(index, text);
    if (ends) ends->Inserted(index);
  };
  const int header = FindSectionIn(lines, section);
  if (kind == 2 || kind == 3) {   // erase the section
    if (header >= 0) {
      int end = header + 1;
      while (end < lines.Count() && !IsHeaderStart(lines[end])) ++end;
      // Goes backwards so that the indexes still to be deleted stay valid.
      for (int i = end - 1; i >= header; --i) deleteLine(i);
    }
    // A replacement without new lines is a plain erase; no empty header is left behind.
    if (kind == 2 || !newLines || newLines->empty()) return;
    // Sets the section off with an empty line, unless the text already ends with one or has no
    // lines left.
    if (!lines.Empty() && !lines[lines.Count() - 1].empty()) insertLine(lines.Count(), "");
    insertLine(lines.Count(), "[" + section + "]");
    for (const std::string& line : *newLines) insertLine(lines.Count(), line);
    return;
  }
  std::string value;
  int line = -1;
  const bool found = FindKeyIn(lines, header, key, value, line);
  if (kind == 1) {   // delete the key
    if (found) deleteLine(line);
    return;
  }
  if (found) {
    // Replacing in place keeps the entry's position and its line end.
    lines.SetStrings(line, newLine);
  } else if (header >= 0) {
    if (line < lines.Count() && IsHeaderStart(lines[line])) {
      // Keep the usual empty line before the next header after the new entry.
      if (line - 1 > header && lines[line - 1].empty()) --line;
    }
    // With a header on 0, an entry on 1, an empty line on 2 and the next header on 3, line drops
    // from 3 to 2, and the entry lands above the empty line.
    insertLine(line, newLine);
  } else {
    if (!lines.Empty()) insertLine(lines.Count(), "");
    insertLine(lines.Count(), "[" + section + "]");
    insertLine(lines.Count(), newLine);
  }
}

std::string ErrnoText(int error) { return std::strerror(error); }

// A settings file as read: its lines with their line ends, and whether it
// began with a UTF-8 byte order mark (kept on write). A missing file has no
// lines yet.
struct TSettingsFile {
  bool HasBom = false;
  TStringList Lines;
  TLineEnds Ends;
};

TSettingsFile ReadSettingsFile(const std::string& fileName) {
  TSettingsFile file;
  std::string text;
  int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    const int error = errno;
    if (error == ENOENT) return file;   // no file yet: no settings
    throw EIniMemoError("Cannot read settings file \"" + fileName + "\": " + ErrnoText(error));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(handle, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(handle);
      throw EIniMemoError("Cannot read settings file \"" + fileName + "\": " + ErrnoText(error));
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(handle);
  // The mark must come off before splitting, or a header on the first line would not begin with
  // "[" and its section would be missed. Flush puts it back.
  file.HasBom = text.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0;
  if (file.HasBom) text.erase(0, ByteOrderMark.size());
  SplitFileLines(text, file.Lines, file.Ends);
  return file;
}

// An exclusive lock on a lock file beside the settings file. The kernel drops
// it when the holder ends, so a crashed program leaves no stale lock.
class TFileLock {
 public:
  // Tries at least once, then polls until timeoutMs has passed. A throwing constructor gets no
  // destructor call, so the failure paths after open close the handle themselves.
  TFileLock(const std::string& lockName, int timeoutMs, const std::string& fileName) {
    FHandle = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EIniMemoError("Cannot write settings file \"" + fileName + "\": cannot create lock file \"" + lockName +
                          "\": " + ErrnoText(errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int pause = 1;
    for (;;) {
      // Zeroed, so the range covers the whole file and l_pid is 0, as F_OFD_SETLK demands. Such a
      // lock belongs to the open file description, so two objects in one process exclude each
      // other too.
      struct flock request {};
      request.l_type = F_WRLCK;
      request.l_whence = SEEK_SET;
      if (::fcntl(FHandle, F_OFD_SETLK, &request) == 0) return;
      const int error = errno;
      if (error != EAGAIN && error != EACCES && error != EINTR) {
        ::close(FHandle);
        throw EIniMemoError("Cannot lock settings file \"" + fileName + "\": " + ErrnoText(error));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(FHandle);
        throw EIniMemoError("Settings file \"" + fileName +
                            "\" is locked by another program; the change was not saved.");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      // The waits run 1, 2, 4, 8, 16 and then stay at 32 ms, so a short hold costs little delay
      // and a long one little work.
      if (pause < 20) pause *= 2;
    }
  }
  // The lock file stays on disk: if it were deleted, two programs could hold locks on different
  // files of the same name.
  ~TFileLock() { ::close(FHandle); }   // closing the description releases the lock
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int FHandle = -1;
};

// The file a write replaces: a link is followed so that it stays a link.
std::string TargetPath(const std::string& fileName) {
  std::error_code ec;
  if (std::filesystem::is_symlink(fileName, ec)) {
    auto target = std::filesystem::canonical(fileName, ec);
    if (!ec) return target.string();
  }
  return fileName;
}

// One write may take only part of the text, so the loop goes on from done. On failure this closes
// the handle and deletes the temporary file, so the caller must do neither.
void WriteAll(int handle, const std::string& text, const std::string& tempName) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(handle, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(handle);
      ::unlink(tempName.c_str());
      throw EIniMemoError("Cannot write settings file \"" + tempName + "\": " + ErrnoText(error));
    }
    done += size_t(n);
  }
}

// Writes text to a temporary file in the folder of path, syncs it and renames
// it over path, so readers see either the old or the new file whole.
void ReplaceFile(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  // The temporary file has to be in the target's folder, since rename cannot cross file systems. A
  // bare name such as a.ini has no parent path and uses the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tempName = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // Puts the real name in place of the X characters in tempName, which the later calls need.
  int handle = ::mkstemp(tempName.data());
  if (handle < 0) throw EIniMemoError("Cannot write settings file \"" + path + "\": " + ErrnoText(errno));
  struct stat info {};
  // mkstemp gives access to the owner alone. Without the old file's mode, others who could read
  // the settings would be shut out after the rename.
  if (::stat(path.c_str(), &info) == 0) {
    ::fchmod(handle, info.st_mode & 07777);
    if (::fchown(handle, info.st_uid, info.st_gid) != 0) {
      // Only the owner or an administrator may keep another owner; the mode is kept.
    }
  } else {
    ::fchmod(handle, 0664);
  }
  WriteAll(handle, text, tempName);
  // The data must reach the disk before the rename, or a crash could leave the settings name on an
  // incomplete file.
  if (::fsync(handle) != 0 || ::close(handle) != 0) {
    const int error = errno;
    ::unlink(tempName.c_str());
    throw EIniMemoError("Cannot write settings file \"" + path + "\": " + ErrnoText(error));
  }
  if (::rename(tempName.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempName.c_str());
    throw EIniMemoError("Cannot replace settings file \"" + path + "\": " + ErrnoText(error));
  }
  // Syncs the folder so that the rename itself lasts through a crash. A failure is ignored, as the
  // new file is already in place.
  int folderHandle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderHandle >= 0) {
    ::fsync(folderHandle);
    ::close(folderHandle);
  }
}

}   // namespace

// Removes one pair only, the reverse of what EncodeValue adds. A lone quote is both front and back
// and gives empty text.
std::string StripQuotes(const std::string& text) {
  if (!text.empty() && text.front() == '\'' && text.back() == '\'')
    return text.size() == 1 ? std::string() : text.substr(1, text.size() - 2);
  return text;
}

TIniMemo::TIniMemo(const std::string& fileName) : FFileName(fileName) {}

TIniMemo::~TIniMemo() {
  // Changes can still be queued here after an update that was not ended or a flush that failed.
  if (FPending.empty()) return;
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; the failure was raised by the write itself.
  }
}

// ---- Text -------------------------------------------------------------

void TIniMemo::SetLines(const TStringList& lines) {
  FLines.Clear();
  TStringList split;
  for (const std::string& line : lines) {
    // An item may hold several lines. Left whole, it would hide the headers and entries after its
    // first break from the searches.
    if (line.find_first_of("\r\n") == std::string::npos) {
      FLines.Add(line);
      continue;
    }
    SplitLines(line, split);
    if (split.Empty()) FLines.Add("");
    for (const std::string& part : split) FLines.Add(part);
  }
  BuildSectionIndex();
  // A later read will not load over these lines. Nothing is queued, though: with a file, the next
  // Flush that has changes to write puts the file's lines in their place.
  FNeedReload = false;
}

void TIniMemo::LoadFromText(const std::string& text) {
  SplitLines(text, FLines);
  BuildSectionIndex();
  FNeedReload = false;
}

// Ends each line with CR LF, the last one included, whatever line ends the loaded text had.
std::string TIniMemo::SaveToText() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TIniMemo::Clear() {
  if (FFieldWriter) FFieldWriter(std::string());   // first, so a failure changes nothing
  FLines.Clear();
  BuildSectionIndex();
  FNeedReload = false;
}

// The index holds line numbers, so it must be rebuilt whenever lines are added or removed. For a
// repeated name the first header counts, as in FindSectionIn, so that reads and writes use the
// same section.
void TIniMemo::BuildSectionIndex() {
  FSectionIndex.clear();
  for (int i = 0; i < FLines.Count(); ++i) {
    const std::string& line = FLines[i];
    if (!IsHeaderStart(line)) continue;
    size_t close = line.find(']', 1);
    if (close == std::string::npos) continue;
    FSectionIndex.emplace(UpperCase(line.substr(1, close - 1)), i);   // the first one stays
  }
}

// ---- Reading ----------------------------------------------------------

void TIniMemo::EnsureLoaded() {
  if (!FNeedReload) return;
  // If this throws, FNeedReload stays set and the next access tries again.
  Reload();
  BuildSectionIndex();
  FNeedReload = false;
}

int TIniMemo::FindSection(const std::string& section) {
  EnsureLoaded();
  auto it = FSectionIndex.find(UpperCase(section));
  return it == FSectionIndex.end() ? -1 : it->second;
}

// On a miss value is left alone, while header and line are still set.
bool TIniMemo::FindKey(const std::string& section, const std::string& key, std::string& value, int& line, int& header) {
  header = FindSection(section);
  std::string raw;
  const bool found = FindKeyIn(FLines, header, key, raw, line);
  if (found) value = DecodeValue(raw);
  return found;
}

bool TIniMemo::ReadValue(const std::string& section, const std::string& key, std::string& result,
                         const std::string& defaultValue) {
  // Set first, so a caller that ignores the return value has the default. An entry with an empty
  // value gives empty text, not the default.
  result = defaultValue;
  int line = -1, header = -1;
  std::string value;
  if (!FindKey(section, key, value, line, header)) return false;
  result = value;
  return true;
}

std::string TIniMemo::ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) {
  std::string result;
  ReadValue(section, key, result, defaultValue);
  return result;
}

// Takes an optional sign and a $ or 0x prefix for hexadecimal, so -$10 gives -16. A missing,
// empty, malformed or out-of-range value gives defaultValue.
int TIniMemo::ReadInteger(const std::string& section, const std::string& key, int defaultValue) {
  std::string text;
  if (!ReadValue(section, key, text, std::string())) return defaultValue;
  text = TrimSpaces(text);
  if (text.empty()) return defaultValue;
  bool negative = false;
  size_t pos = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (text.compare(pos, 1, "$") == 0) {
    base = 16;
    pos += 1;
  } else if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) return defaultValue;
  long long value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return defaultValue;
    value = value * base + digit;
    // Stops long before an overflow: value is at most 2^32 when the next digit is added, which
    // long long holds easily.
    if (value > 0x100000000LL) return defaultValue;
  }
  if (negative) value = -value;
  // $FFFFFFFF is 4294967295 and becomes -1. The same number in decimal is not wrapped and gives
  // the default.
  if (base == 16 && !negative && value > 0x7FFFFFFFLL && value <= 0xFFFFFFFFLL)
    value -= 0x100000000LL;   // hexadecimal text of a negative number
  if (value < -2147483648LL || value > 2147483647LL) return defaultValue;
  return int(value);
}

// A number other than 0 is true, which covers both the 1 that WriteBool puts in a file and the -1
// it puts in a memo. Text such as yes gives the default.
bool TIniMemo::ReadBool(const std::string& section, const std::string& key, bool defaultValue) {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TIniMemo::ReadFloat(const std::string& section, const std::string& key, double defaultValue) {
  std::string text;
  double value = 0;
  if (!ReadValue(section, key, text, std::string()) || !TryTextToFloat(text, value)) return defaultValue;
  return value;
}

TDateTime TIniMemo::ReadDateTime(const std::string& section, const std::string& key, TDateTime defaultValue) {
  std::string text;
  // The default serves only a missing key; text that is present goes to StrToDateValue whatever it
  // holds.
  if (!ReadValue(section, key, text, std::string())) return defaultValue;
  return StrToDateValue(text);
}

// Follows the rule of FindKeyIn that empty lines and lines beginning with a blank are no entries.
// For a repeated section only the first is listed.
std::vector<std::string> TIniMemo::EntryLines(const std::string& section) {
  std::vector<std::string> result;
  const int header = FindSection(section);
  if (header < 0) return result;
  for (int i = header + 1; i < FLines.Count() && !IsHeaderStart(FLines[i]); ++i)
    if (!FLines[i].empty() && FLines[i][0] != ' ') result.push_back(FLines[i]);
  return result;
}

void TIniMemo::ReadSection(const std::string& section, TStringList& list) {
  list.Clear();
  for (const std::string& line : EntryLines(section)) {
    size_t pos = line.find('=');
    list.Add(pos == std::string::npos ? line : StripQuotes(line.substr(0, pos)));
  }
}

void TIniMemo::ReadSectionValues(const std::string& section, TStringList& list) {
  list.Clear();
  for (const std::string& line : EntryLines(section)) {
    size_t pos = line.find('=');
    // Decodes marked values only and leaves quotes on the others, unlike ReadSectionPairs. A
    // decoded value may put line breaks inside one list item.
    if (pos != std::string::npos && line.compare(pos + 1, EscapeMarkerLength, EscapeMarker) == 0)
      list.Add(line.substr(0, pos + 1) + DecodeValue(line.substr(pos + 1)));
    else
      list.Add(line);
  }
}

std::vector<std::pair<std::string, std::string>> TIniMemo::ReadSectionPairs(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& line : EntryLines(section)) {
    // Quotes come off before decoding, since EncodeValue adds them last. A line without "="
    // becomes a key with an empty value.
    const size_t pos = line.find('=');
    if (pos == std::string::npos)
      pairs.emplace_back(line, std::string());
    else
      pairs.emplace_back(StripQuotes(line.substr(0, pos)), DecodeValue(StripQuotes(line.substr(pos + 1))));
  }
  return pairs;
}

// ---- Writing ----------------------------------------------------------

void TIniMemo::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // Both checks run before Change, so a bad name leaves the lines and the queue untouched.
  CheckSectionName(section);
  CheckKeyName(section, key);
  Change({ckWrite, section, key, key + "=" + EncodeValue(value)});
}

void TIniMemo::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniMemo::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? (FFileName.empty() ? "-1" : "1") : "0");
}

void TIniMemo::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, FloatToText(value));
}

// Checks all keys before changing anything, so one bad key leaves the old section whole. Repeated
// keys are all written, and a lookup then finds the first. With no pairs the section is erased.
void TIniMemo::WriteSectionPairs(const std::string& section,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  CheckSectionName(section);
  TChange change{ckReplaceSection, section, std::string(), std::string(), {}};
  change.Lines.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    CheckKeyName(section, key);
    change.Lines.push_back(key + "=" + EncodeValue(value));
  }
  Change(std::move(change));
}

// A name without a header removes no line, yet with a file the change is still queued and the file
// written again.
void TIniMemo::EraseSection(const std::string& section) {
  Change({ckEraseSection, section, std::string(), std::string()});
}

void TIniMemo::DeleteKey(const std::string& section, const std::string& key) {
  CheckSectionName(section);
  CheckKeyName(section, key);   // an empty key would take the first line without "="
  Change({ckDeleteKey, section, key, std::string()});
}

// Changes the memory first, so reads see the new value at once, even while an update holds back
// the writing.
void TIniMemo::Change(TChange change) {
  EnsureLoaded();
  // Kind is passed as a number, so its values must match the 0 to 3 that ApplyChange tests.
  ApplyChange(FLines, change.Section, change.Key, int(change.Kind), change.Line, nullptr, &change.Lines);
  BuildSectionIndex();
  if (FFileName.empty()) return;
  FPending.push_back(std::move(change));
  if (FUpdateCount == 0) Flush();
}

// Updates nest, and only the outermost end writes. A surplus call leaves the count at 0; a
// negative count would keep Change from flushing.
void TIniMemo::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0) Flush();
}

void TIniMemo::Flush() {
  if (FFileName.empty() || FPending.empty()) return;
  // The lock is named after the link's target, so programs that reach the file through different
  // links share one lock.
  const std::string path = TargetPath(FFileName);
  TFileLock lock(path + ".lock", FLockTimeout, FFileName);
  // Read under the lock, so no writer that takes it can slip in before the replacement. If another
  // program saved B=2 while A=1 was queued here, the file ends up with both.
  TSettingsFile file = ReadSettingsFile(FFileName);
  for (const TChange& change : FPending)
    ApplyChange(file.Lines, change.Section, change.Key, int(change.Kind), change.Line, &file.Ends, &change.Lines);
  std::string text = file.HasBom ? ByteOrderMark : "";
  for (int i = 0; i < file.Lines.Count(); ++i) {
    text += file.Lines[i];
    text += file.Ends.Ends[size_t(i)];
  }
  ReplaceFile(path, text);
  // Reached only after the replacement succeeded; an exception earlier leaves the queue for the
  // next Flush.
  FPending.clear();
  FLines = file.Lines;
  BuildSectionIndex();
  FNeedReload = false;
}

// For a file, the dropped changes remain in FLines until the next access reloads it. A memo has no
// queue, so its lines stay as they are.
void TIniMemo::DiscardPendingWrites() {
  if (FFileName.empty()) return;
  FPending.clear();
  FNeedReload = true;
}

// ---- Synchronisation --------------------------------------------------

void TIniMemo::Reload() {
  if (!FFileName.empty()) {
    TSettingsFile file = ReadSettingsFile(FFileName);   // raises with the lines in memory left as they were
    // Replays changes not yet written, so a reload during an update does not hide them. The queue
    // is kept, as nothing is saved here.
    for (const TChange& change : FPending)
      ApplyChange(file.Lines, change.Section, change.Key, int(change.Kind), change.Line, &file.Ends, &change.Lines);
    FLines = file.Lines;
    BuildSectionIndex();
    FNeedReload = false;
    return;
  }
  // Here the lines in memory count as current, and the field is not read.
  if (FNoFieldSync) {
    BuildSectionIndex();
    FNeedReload = false;
    return;
  }
  LoadFromField();
}

// Replaces all lines with the field's text, so changes not yet passed on by SaveToField are lost.
void TIniMemo::LoadFromField() {
  if (!FFieldReader) throw EIniMemoError("Memo field is not assigned.");
  LoadFromText(FFieldReader());
}

// Change does not call this. After writing to a memo the caller must, or the field keeps its old
// text.
void TIniMemo::SaveToField() {
  if (!FFieldWriter) throw EIniMemoError("Memo field is not assigned.");
  FFieldWriter(SaveToText());
}
