#include "platform/WholeFile.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

void WriteWholeFile(const std::string& path, const std::string& text) {
  QSaveFile file(QString::fromStdString(path));
  auto fail = [&] { return std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString()); };
  if (!file.open(QIODevice::WriteOnly)) throw fail();
  const QByteArray bytes = QByteArray::fromStdString(text);
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    throw fail();
  }
  if (!file.commit()) throw fail();
}

TPartFile::TPartFile(const std::string& path) : FPath(path) {
  const QFileInfo info(QString::fromStdString(path));
  QTemporaryFile part(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
  part.setAutoRemove(false);
  if (!part.open()) throw std::runtime_error("Unable to write file: " + path);
  FPart = part.fileName().toStdString();
}

TPartFile::~TPartFile() { Drop(); }

void TPartFile::Commit() {
  // Readable as the process's other new files are (a temporary file is the
  // owner's alone).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::error_code ec;
  std::filesystem::permissions(FPart, std::filesystem::perms(0666 & ~mask), ec);
  std::filesystem::rename(FPart, FPath, ec);
  if (ec) throw std::runtime_error("Unable to write file: " + FPath);
  FPart.clear();
}

void TPartFile::Drop() {
  if (FPart.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(FPart, ignored);
  FPart.clear();
}

std::function<bool(const std::string& part, int64_t size)> PartWriteFailureHook;

bool PartWriteFails(const std::string& part, int64_t size) {
  return PartWriteFailureHook && PartWriteFailureHook(part, size);
}
