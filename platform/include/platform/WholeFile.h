// Files written whole or not at all, and writes that tell their first
// failure at once, with the system's reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// A write of a file that failed: the file and the system's reason ("No
// space left on device"); what() is "Cannot write file <path>: <reason>".
class EFileWriteError : public std::runtime_error {
 public:
  EFileWriteError(const std::string& path, const std::string& reason);
  const std::string& Path() const { return FPath; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FPath, FReason;
};

// Writes the text to a hidden file beside path (TPartFile) and gives it the
// name when its bytes are on the disk, so the old file stays as it was until
// the new one is complete. Raises EFileWriteError when it cannot.
void WriteWholeFile(const std::string& path, const std::string& text);

// A file written a piece at a time through a small buffer of its own. The
// first write the system refuses (a full disk) raises EFileWriteError with
// the system's reason, at the latest one buffer (8 KiB) after the bytes were
// handed over; so does every later call. Every file a view writes (prints,
// exports, documents) goes through it.
class TFileWriter {
 public:
  // Creates or empties the file (mode 0666 less the umask); raises
  // EFileWriteError when it cannot.
  explicit TFileWriter(const std::string& path);
  // Takes over an open descriptor of a file; failures name the file as
  // shownName (the name a hidden file will take).
  TFileWriter(int handle, const std::string& shownName);
  // Closes the file (without telling a failure: call Close for that).
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  const std::string& Path() const { return FPath; }
  void Write(const char* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // The buffered bytes go to the system.
  void Flush();
  // Flushes, puts the bytes on the disk when sync (fsync) and closes; a
  // failure of any step raises EFileWriteError.
  void Close(bool sync);
  // The bytes handed over so far.
  int64_t Size() const { return FSize; }
  bool Failed() const { return !FReason.empty(); }
  const std::string& Reason() const { return FReason; }

 private:
  [[noreturn]] void Fail(int error);
  void WriteOut(const char* data, size_t size);

  std::string FPath, FReason;
  int FHandle = -1;
  int64_t FSize = 0;
  std::string FBuffer;
};

// A file that is written under a hidden name beside its final one
// (".name.XXXXXX" in the same folder) and takes the final name only when
// whole and on the disk: a long print or export that is cancelled or fails
// leaves no file, or the old one, under the chosen name.
class TPartFile {
 public:
  // Makes the hidden file; raises EFileWriteError ("Cannot write file
  // <path>: <reason>") when it cannot be made.
  explicit TPartFile(const std::string& path);
  // Removes the hidden file unless Commit renamed it.
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  const std::string& Path() const { return FPath; }
  const std::string& Part() const { return FPart; }
  // Appends to the hidden file (TFileWriter: the first failure raises
  // EFileWriteError naming Path with the system's reason).
  void Write(const char* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // The writer of the hidden file, for a writer of the caller's that takes
  // one (its failures name Path).
  TFileWriter& Writer();
  bool Failed() const { return FWriter && FWriter->Failed(); }
  const std::string& Reason() const;
  // Puts the hidden file's bytes on the disk, gives it the permissions of
  // the file it replaces (else of the process's other new files), renames
  // it to Path (replacing a file there) and puts the folder's entry on the
  // disk; raises EFileWriteError when any step fails, leaving no hidden file.
  void Commit();
  // Removes the hidden file now.
  void Drop();

 private:
  std::string FPath, FPart;
  std::unique_ptr<TFileWriter> FWriter;
};

// Tests where no small file system can be mounted to fill: every write of a
// TFileWriter asks PartWriteFails with the path and the size the file will
// then have, and a write it refuses fails as a full disk's does ("No space
// left on device"). Empty in the program.
extern std::function<bool(const std::string& part, int64_t size)> PartWriteFailureHook;
bool PartWriteFails(const std::string& part, int64_t size);
