#include "platform/RegistryIni.h"

#include <QSettings>
#include <QStringList>

#include <optional>

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Key(const std::string& section, const std::string& ident) { return Q(section) + "/" + Q(ident); }

// Stored text of a value. An INI value with an unquoted comma reads back as a
// list; it is joined again so the text is what was written.
std::optional<QString> StoredText(const QSettings& settings, const QString& key) {
  if (!settings.contains(key)) return std::nullopt;
  QVariant value = settings.value(key);
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(",");
  return value.toString();
}

std::vector<std::string> ToStd(const QStringList& list) {
  std::vector<std::string> result;
  result.reserve(size_t(list.size()));
  for (const QString& item : list) result.push_back(item.toStdString());
  return result;
}

}  // namespace

TRegistryIni::TRegistryIni()
    : FSettings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Pelmora", "Kestro")) {}

TRegistryIni::TRegistryIni(const std::string& fileName)
    : FSettings(std::make_unique<QSettings>(Q(fileName), QSettings::IniFormat)) {}

TRegistryIni::~TRegistryIni() = default;

std::string TRegistryIni::FileName() const { return FSettings->fileName().toStdString(); }

std::string TRegistryIni::ReadString(const std::string& section, const std::string& ident,
                                     const std::string& defaultValue) const {
  auto text = StoredText(*FSettings, Key(section, ident));
  return text ? text->toStdString() : defaultValue;
}

void TRegistryIni::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  FSettings->setValue(Key(section, ident), Q(value));
}

int TRegistryIni::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const {
  auto text = StoredText(*FSettings, Key(section, ident));
  if (!text) return defaultValue;
  bool ok = false;
  QString trimmed = text->trimmed();
  int value = trimmed.toInt(&ok);
  if (!ok && trimmed.startsWith('$')) value = trimmed.mid(1).toInt(&ok, 16);
  return ok ? value : defaultValue;
}

void TRegistryIni::WriteInteger(const std::string& section, const std::string& ident, int value) {
  FSettings->setValue(Key(section, ident), QString::number(value));
}

bool TRegistryIni::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TRegistryIni::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteInteger(section, ident, value ? 1 : 0);
}

double TRegistryIni::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const {
  auto text = StoredText(*FSettings, Key(section, ident));
  if (!text) return defaultValue;
  bool ok = false;
  double value = text->trimmed().toDouble(&ok);
  return ok ? value : defaultValue;
}

void TRegistryIni::WriteFloat(const std::string& section, const std::string& ident, double value) {
  FSettings->setValue(Key(section, ident), QString::number(value, 'g', 17));
}

std::vector<std::string> TRegistryIni::ReadSection(const std::string& section) const {
  FSettings->beginGroup(Q(section));
  QStringList keys = FSettings->childKeys();
  FSettings->endGroup();
  return ToStd(keys);
}

std::vector<std::string> TRegistryIni::ReadSections() const { return ToStd(FSettings->childGroups()); }

std::vector<std::string> TRegistryIni::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  for (const std::string& ident : ReadSection(section))
    lines.push_back(ident + "=" + ReadString(section, ident, ""));
  return lines;
}

bool TRegistryIni::SectionExists(const std::string& section) const {
  return FSettings->childGroups().contains(Q(section));
}

bool TRegistryIni::ValueExists(const std::string& section, const std::string& ident) const {
  return FSettings->contains(Key(section, ident));
}

void TRegistryIni::DeleteKey(const std::string& section, const std::string& ident) {
  FSettings->remove(Key(section, ident));
}

void TRegistryIni::EraseSection(const std::string& section) { FSettings->remove(Q(section)); }

void TRegistryIni::UpdateFile() { FSettings->sync(); }
