// A file written through TFileWriter keeps its bytes in a buffer of 8 KiB
// and hands them to the system with write(2); the first refusal is kept with
// its errno text and raised at once, so a full disk is told at the write
// that met it, with the system's own words. TPartFile adds the replacement:
// a hidden file beside the final one (mkstemp), fsync'd, renamed over it,
// and the folder fsync'd, so that after a crash the name holds the old file
// or the whole new one.
#include "platform/WholeFile.h"

#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t WriteBufferSize = 8 * 1024;

std::string ErrorText(int error) { return std::strerror(error ? error : EIO); }

// The mode a new file of the process gets: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}   // namespace

EFileWriteError::EFileWriteError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot write file " + path + ": " + reason), FPath(path), FReason(reason) {}

// ---- TFileWriter ---------------------------------------------------------------

TFileWriter::TFileWriter(const std::string& path) : FPath(path) {
  FHandle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (FHandle < 0) throw EFileWriteError(path, ErrorText(errno));
}

TFileWriter::TFileWriter(int handle, const std::string& shownName) : FPath(shownName), FHandle(handle) {}

TFileWriter::~TFileWriter() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileWriter::Fail(int error) {
  if (FReason.empty()) FReason = ErrorText(error);
  throw EFileWriteError(FPath, FReason);
}

void TFileWriter::WriteOut(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(FHandle, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (written == 0) Fail(ENOSPC);
    data += written;
    size -= size_t(written);
  }
}

void TFileWriter::Write(const char* data, size_t size) {
  if (Failed() || FHandle < 0) Fail(FHandle < 0 ? EBADF : 0);
  if (PartWriteFails(FPath, FSize + int64_t(size))) Fail(ENOSPC);
  FSize += int64_t(size);
  if (FBuffer.size() + size <= WriteBufferSize) {
    FBuffer.append(data, size);
    return;
  }
  Flush();
  if (size >= WriteBufferSize)
    WriteOut(data, size);
  else
    FBuffer.assign(data, size);
}

void TFileWriter::Flush() {
  if (Failed()) Fail(0);
  if (FBuffer.empty()) return;
  const std::string pending = std::move(FBuffer);
  FBuffer.clear();
  WriteOut(pending.data(), pending.size());
}

void TFileWriter::Close(bool sync) {
  if (FHandle < 0) {
    if (Failed()) Fail(0);
    return;
  }
  Flush();
  if (sync && ::fsync(FHandle) != 0) Fail(errno);
  const int handle = FHandle;
  FHandle = -1;
  if (::close(handle) != 0 && errno != EINTR) Fail(errno);
}

// ---- TPartFile ------------------------------------------------------------------

TPartFile::TPartFile(const std::string& path) : FPath(path) {
  const QFileInfo info(QString::fromStdString(path));
  std::string name = (info.absolutePath() + "/." + info.fileName() + ".XXXXXX").toStdString();
  const int handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0) throw EFileWriteError(path, ErrorText(errno));
  FPart = name;
  FWriter = std::make_unique<TFileWriter>(handle, path);
}

TPartFile::~TPartFile() { Drop(); }

void TPartFile::Write(const char* data, size_t size) {
  if (!FWriter) throw EFileWriteError(FPath, ErrorText(EBADF));
  FWriter->Write(data, size);
}

TFileWriter& TPartFile::Writer() {
  if (!FWriter) throw EFileWriteError(FPath, ErrorText(EBADF));
  return *FWriter;
}

const std::string& TPartFile::Reason() const {
  static const std::string none;
  return FWriter ? FWriter->Reason() : none;
}

void TPartFile::Commit() {
  if (FPart.empty() || !FWriter) throw EFileWriteError(FPath, ErrorText(EBADF));
  try {
    FWriter->Close(true);
  } catch (...) {
    Drop();
    throw;
  }
  // The permissions of the file replaced, else those of a new file (a
  // temporary file is the owner's alone).
  struct stat old {};
  const mode_t mode = ::stat(FPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  ::chmod(FPart.c_str(), mode);
  if (::rename(FPart.c_str(), FPath.c_str()) != 0) {
    const int error = errno;
    Drop();
    throw EFileWriteError(FPath, ErrorText(error));
  }
  FPart.clear();
  FWriter.reset();
  // The new name on the disk with the bytes it names.
  const std::string folder = QFileInfo(QString::fromStdString(FPath)).absolutePath().toStdString();
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) {
    ::fsync(handle);
    ::close(handle);
  }
}

void TPartFile::Drop() {
  FWriter.reset();
  if (FPart.empty()) return;
  ::unlink(FPart.c_str());
  FPart.clear();
}

// ---- whole files --------------------------------------------------------------------

void WriteWholeFile(const std::string& path, const std::string& text) {
  TPartFile part(path);
  part.Write(text);
  part.Commit();
}

std::function<bool(const std::string& part, int64_t size)> PartWriteFailureHook;

bool PartWriteFails(const std::string& part, int64_t size) {
  return PartWriteFailureHook && PartWriteFailureHook(part, size);
}
