/*
 * Keeps trace lines in a bounded memory buffer and, once a file name is set, appends them to that
 * file. A line that passes the level test goes through Accept into the buffer and straight on to
 * the file, and its entry remembers whether the file got it. SaveBuffer, which the destructor also
 * runs, later adds the lines the file lacks. The level and the force flag are shared by the whole
 * process, while the buffer, file name and error state belong to one object and are guarded by its
 * FLock. Methods ending in Locked expect the caller to hold that lock exclusively.
 */
#include "data/VeskFileTrace.h"

#include "data/VeskUtil.h"
#include "engine/Types.h"

#include <QDateTime>
#include <QLocale>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> TraceLevel{0};
std::atomic<bool> TraceForceDump{false};

// The whole trimmed text must be a number: "12" gives 12, while "12x", an empty text or a value
// too large for an int gives the default.
int ToInteger(const std::string& text, int defaultValue) {
  std::string trimmed = TrimBlanksAndLineBreaks(text);
  int value = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  return error == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty() ? value : defaultValue;
}

}   // namespace

std::string TraceTimeStamp() {
  // One clock reading serves both date and time, so a line written around midnight cannot pair the
  // old date with the new time.
  QDateTime now = QDateTime::currentDateTime();
  return (QLocale::system().toString(now.date(), QLocale::ShortFormat) + " " + now.time().toString("HH:mm:ss"))
      .toStdString();
}

// At least one line, because Accept drops the oldest entry when the limit is reached and with a
// limit of 0 would pop from an empty buffer.
TVeskFileTrace::TVeskFileTrace(size_t bufferLines) : FBufferLimit(bufferLines == 0 ? 1 : bufferLines) {}

TVeskFileTrace::~TVeskFileTrace() { SaveBuffer(); }

int TVeskFileTrace::Level() { return TraceLevel.load(); }
void TVeskFileTrace::SetLevel(int level) { TraceLevel.store(level); }
bool TVeskFileTrace::ForceDump() { return TraceForceDump.load(); }
void TVeskFileTrace::SetForceDump(bool force) { TraceForceDump.store(force); }

// A file that cannot be opened yields no lines, so both settings end as 0.
void TVeskFileTrace::ReadSettings(const std::string& iniFileName, bool /*flush*/) {
  // As INI files are read everywhere: the first [Trace] section and the first
  // of each key count, names and values are trimmed and one pair of quotes
  // around a value is dropped.
  std::ifstream file(iniFileName);
  bool inTrace = false;
  bool traceSeen = false;
  std::optional<std::string> level;
  std::optional<std::string> force;
  for (std::string line; std::getline(file, line);) {
    line = TrimBlanksAndLineBreaks(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      // A header without its closing bracket is skipped and leaves the current section in force.
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      if (inTrace) break;   // past the first [Trace]
      inTrace = !traceSeen && SameText(TrimBlanksAndLineBreaks(line.substr(1, close - 1)), "Trace");
      traceSeen = traceSeen || inTrace;
      continue;
    }
    size_t equals = line.find('=');
    if (!inTrace || equals == std::string::npos) continue;
    std::string ident = TrimBlanksAndLineBreaks(line.substr(0, equals));
    std::string value = TrimBlanksAndLineBreaks(line.substr(equals + 1));
    // The length test keeps a single quote character from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The test is for a value seen, not for a text: "Level=" followed by "Level=3" keeps the empty
    // first value, which then reads as 0.
    if (SameText(ident, "Level") && !level) level = value;
    if (SameText(ident, "ForceDump") && !force) force = value;
  }
  SetLevel(ToInteger(level.value_or("0"), 0));
  SetForceDump(ToInteger(force.value_or("0"), 0) != 0);
}

void TVeskFileTrace::ReadSettings(const TSettingReader& read) {
  SetLevel(ToInteger(read("Trace", "Level", "0"), 0));
  SetForceDump(ToInteger(read("Trace", "ForceDump", "0"), 0) != 0);
}

void TVeskFileTrace::SetFileName(const std::string& name) {
  std::unique_lock<std::shared_mutex> guard(FLock);
  // A new name may report its first failure on the error stream again; setting the same name does
  // not.
  if (name != FFileName) FReported = false;
  FFileName = name;
}

std::string TVeskFileTrace::FileName() const {
  std::shared_lock<std::shared_mutex> guard(FLock);
  return FFileName;
}

void TVeskFileTrace::ResetFile() {
  std::unique_lock<std::shared_mutex> guard(FLock);
  if (!FFileName.empty()) WriteFileLocked("", true);
}

// With a level of 2, lines of level 2 or below pass and those of level 3 do not, unless the dump
// is forced.
bool TVeskFileTrace::Accepted(int level) { return ForceDump() || level <= Level(); }

void TVeskFileTrace::Write(const std::string& text, int level) {
  if (!Accepted(level)) return;
  Accept(TraceTimeStamp() + "  " + text);
}

void TVeskFileTrace::WriteRaw(const std::string& text, int level) {
  if (!Accepted(level)) return;
  Accept(text);
}

void TVeskFileTrace::Accept(const std::string& line) {
  std::unique_lock<std::shared_mutex> guard(FLock);
  // Buffer and file are served under one lock, so lines from several threads stand in the same
  // order in both.
  if (FBuffer.size() >= FBufferLimit) FBuffer.pop_front();
  FBuffer.push_back({line, false});
  FBuffer.back().InFile = AppendLocked(line);
}

void TVeskFileTrace::AppendLine(const std::string& text) {
  std::unique_lock<std::shared_mutex> guard(FLock);
  AppendLocked(text);
}

bool TVeskFileTrace::AppendLocked(const std::string& text) {
  // A negative level turns the file off unless the dump is forced.
  if (FFileName.empty() || !(ForceDump() || Level() >= 0)) return false;
  return WriteFileLocked(text + "\n", false);
}

void TVeskFileTrace::SaveBuffer() {
  std::unique_lock<std::shared_mutex> guard(FLock);
  if (FFileName.empty() || !ForceDump() || Level() < 0) return;
  // The buffer keeps only the last lines: rewriting the file with it would
  // drop the earlier ones, so only what the file lacks is added.
  std::string data;
  for (const auto& line : FBuffer)
    if (!line.InFile) data += line.Text + "\n";
  if (data.empty() || !WriteFileLocked(data, false)) return;
  // Marked only after the write went through; after a failure the next call tries the same lines
  // again.
  for (auto& line : FBuffer) line.InFile = true;
}

bool TVeskFileTrace::WriteFileLocked(const std::string& data, bool truncate) {
  // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, and O_APPEND puts each
  // write at the file's present end even if another process writes too.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(FFileName.c_str(), flags, 0600);
  bool ok = fd >= 0;
  int error = ok ? 0 : errno;
  if (ok) {
    struct stat info {};
    // The mode given to open counts only for a new file. An existing one of this user with group
    // or other rights, such as 0644, is brought to 0600 here.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0) ::fchmod(fd, 0600);
    size_t done = 0;
    while (ok && done < data.size()) {
      // A write may take only part of the data, so the loop goes on from what is done; an
      // interrupted call is repeated.
      ssize_t written = ::write(fd, data.data() + done, data.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ok = false;
        error = errno;
      } else {
        done += size_t(written);
      }
    }
    // Closing can still report a write error; an earlier error is kept in its place.
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
  }
  if (ok) {
    FFailed = false;
    return true;
  }
  FFailed = true;
  FLastError = "Cannot write the trace file " + FFileName + ": " + std::strerror(error);
  // Later failures for the same file name only update FLastError, so a broken path does not flood
  // the error stream.
  if (!FReported) {
    FReported = true;
    std::cerr << FLastError << std::endl;
  }
  return false;
}

std::vector<std::string> TVeskFileTrace::Buffer() const {
  std::shared_lock<std::shared_mutex> guard(FLock);
  std::vector<std::string> lines;
  lines.reserve(FBuffer.size());
  for (const auto& line : FBuffer) lines.push_back(line.Text);
  return lines;
}

bool TVeskFileTrace::Failed() const {
  std::shared_lock<std::shared_mutex> guard(FLock);
  return FFailed;
}

std::string TVeskFileTrace::LastError() const {
  std::shared_lock<std::shared_mutex> guard(FLock);
  return FLastError;
}
