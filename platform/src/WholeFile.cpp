#include "platform/WholeFile.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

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
