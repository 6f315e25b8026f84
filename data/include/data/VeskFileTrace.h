// The trace-file writer: a detail level and a force flag shared by every
// writer of the process, a buffer of the recent accepted lines, and a file
// opened, written and closed for every line under an exclusive lock.
//
// The file is created with owner-only rights and never through a symbolic
// link. A file that cannot be written never disturbs the caller: the failure
// is noted (Failed, LastError) and told once on stderr.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

inline constexpr size_t DefaultTraceBufferLines = 10000;

// The current date and time as the trace writes it: short date, then the time.
std::string TraceTimeStamp();

class TVeskFileTrace {
 public:
  // Reads one value of a settings file: section, ident, default.
  using TSettingReader = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

  explicit TVeskFileTrace(size_t bufferLines = DefaultTraceBufferLines);
  // Dumps the buffer (SaveBuffer) before going.
  ~TVeskFileTrace();
  TVeskFileTrace(const TVeskFileTrace&) = delete;
  TVeskFileTrace& operator=(const TVeskFileTrace&) = delete;

  // Process-wide level (a line of level L is accepted when L <= Level; -1 or
  // less is off) and force flag (every line accepted, buffer dumped at the end).
  static int Level();
  static void SetLevel(int level);
  static bool ForceDump();
  static void SetForceDump(bool force);

  // [Trace] Level (default 0) and ForceDump (default false, any non-zero
  // integer true) of an INI file. The file is read afresh on every call, so
  // the flush flag has nothing left to do.
  void ReadSettings(const std::string& iniFileName, bool flush);
  void ReadSettings(const TSettingReader& read);

  // An empty name turns file output off.
  void SetFileName(const std::string& name);
  std::string FileName() const;
  // Creates the file or empties it.
  void ResetFile();

  // The time-stamped line: stamp, two blanks, text.
  void Write(const std::string& text, int level);
  // The text as passed.
  void WriteRaw(const std::string& text, int level);
  // Appends text and a line break to the file, when there is a file name and
  // the trace is on (level >= 0 or force).
  void AppendLine(const std::string& text);
  // With force set and the trace on: appends to the file the buffered lines
  // it lacks (traced before the file was named, or whose write failed), in
  // their order. The file is never rewritten: it keeps every line it holds,
  // however many the buffer has dropped.
  void SaveBuffer();

  // The accepted lines, oldest first; only the last BufferLimit are kept.
  std::vector<std::string> Buffer() const;
  size_t BufferLimit() const { return FBufferLimit; }
  bool Failed() const;
  std::string LastError() const;

 private:
  static bool Accepted(int level);
  void Accept(const std::string& line);
  bool AppendLocked(const std::string& text);
  bool WriteFileLocked(const std::string& data, bool truncate);

  mutable std::shared_mutex FLock;
  struct TBufferedLine {
    std::string Text;
    bool InFile;   // appended to the file
  };
  std::deque<TBufferedLine> FBuffer;
  size_t FBufferLimit;
  std::string FFileName;
  bool FFailed = false;
  bool FReported = false;
  std::string FLastError;
};
