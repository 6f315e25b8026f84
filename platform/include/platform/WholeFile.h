// Files written whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Writes the text to a temporary file beside path and renames it over path,
// so the old file stays as it was until the new one is complete. Raises
// std::runtime_error ("Cannot write <path>: <reason>") when it cannot.
void WriteWholeFile(const std::string& path, const std::string& text);

// A file that is written under a hidden name beside its final one (".name.XXXXXX"
// in the same folder) and takes the final name only when whole: a long
// print or export that is cancelled or fails leaves no file, or the old one,
// under the chosen name. The writer (a PDF printer, a stream) opens Part()
// by its name.
class TPartFile {
 public:
  // Makes the hidden file; raises std::runtime_error ("Unable to write file:
  // <path>") when it cannot be made.
  explicit TPartFile(const std::string& path);
  // Removes the hidden file unless Commit renamed it.
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  const std::string& Path() const { return FPath; }
  const std::string& Part() const { return FPart; }
  // Gives the hidden file the permissions of the process's other new files
  // and renames it to Path (replacing a file there); raises
  // std::runtime_error ("Unable to write file: <path>") when it cannot.
  void Commit();
  // Removes the hidden file now.
  void Drop();

 private:
  std::string FPath, FPart;
};

// Tests where no small file system can be mounted to fill: the writers of a
// part file (a print's PDF, a CSV save) ask PartWriteFails before each write
// with the size the file will then have, and a write it refuses fails as a
// full disk's does. Empty in the program.
extern std::function<bool(const std::string& part, int64_t size)> PartWriteFailureHook;
bool PartWriteFails(const std::string& part, int64_t size);
