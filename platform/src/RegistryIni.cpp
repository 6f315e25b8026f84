/*
 * Keeps sections of named values in a QSettings store, finding names without regard to case and
 * remembering the order in which values were first written. Reads and writes of a value first map
 * the caller's section and ident to the stored spelling. Typed writes go through Store as text;
 * typed reads parse that text and fall back to the caller's default. The order lives in a list
 * under each section, which Store and DeleteKey maintain and ReadSection merges with the keys
 * really present.
 */
#include "platform/RegistryIni.h"
#include "platform/QtText.h"

#include <QSettings>
#include <QStringList>

#include <optional>

namespace {

// Under each section, the value names in the order of their first write, one
// a line. It sits in a sub-group, so it is never one of the section's values.
const QString WriteOrderKey = ".KeyOrder/Names";

// The name in the list spelled exactly so, else the first spelled so without
// regard to case, else the name itself.
QString MatchName(const QStringList& names, const QString& name) {
  // The exact spelling goes first so that names differing only in case stay reachable: with "Font"
  // and "font" stored, "font" finds its own entry, while "FONT" gets whichever is listed first.
  if (names.contains(name)) return name;
  for (const QString& candidate : names)
    if (candidate.compare(name, Qt::CaseInsensitive) == 0) return candidate;
  return name;
}

// Stored text of a value. An INI value with an unquoted comma reads back as a
// list; it is joined again so the text is what was written.
std::optional<QString> StoredText(const QSettings& settings, const QString& key) {
  // A missing value is kept apart from a stored empty text, so ReadString gives its default only
  // for the former.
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

QStringList WriteOrder(const QSettings& settings, const QString& group) {
  auto text = StoredText(settings, group + "/" + WriteOrderKey);
  return text ? text->split('\n', Qt::SkipEmptyParts) : QStringList();
}

}   // namespace

QString TRegistryIni::StoredSection(const std::string& section) const {
  return MatchName(FSettings->childGroups(), Q(section));
}

QString TRegistryIni::StoredIdent(const QString& group, const std::string& ident) const {
  // childKeys lists the direct keys of the open group, which leaves out the write-order sub-group.
  // The group must be closed again, or the full keys built by the callers would get its name as a
  // prefix.
  FSettings->beginGroup(group);
  QStringList idents = FSettings->childKeys();
  FSettings->endGroup();
  return MatchName(idents, Q(ident));
}

QString TRegistryIni::StoredKey(const std::string& section, const std::string& ident) const {
  const QString group = StoredSection(section);
  return group + "/" + StoredIdent(group, ident);
}

void TRegistryIni::Store(const std::string& section, const std::string& ident, const QString& value) {
  const QString group = StoredSection(section);
  // The stored spelling is used for the value and for the order list alike: writing "width" where
  // "Width" exists updates "Width", and ReadSection can then match the two lists exactly.
  const QString stored = StoredIdent(group, ident);
  FSettings->setValue(group + "/" + stored, value);
  NoteWritten(group, stored);
}

void TRegistryIni::NoteWritten(const QString& group, const QString& ident) {
  QStringList order = WriteOrder(*FSettings, group);
  // A value written again keeps its first place in the order.
  if (order.contains(ident)) return;
  order.append(ident);
  FSettings->setValue(group + "/" + WriteOrderKey, order.join('\n'));
}

TRegistryIni::TRegistryIni()
    : FSettings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Pelmora", "Kestro")) {}

TRegistryIni::TRegistryIni(const std::string& fileName)
    : FSettings(std::make_unique<QSettings>(Q(fileName), QSettings::IniFormat)) {}

TRegistryIni::~TRegistryIni() = default;

std::string TRegistryIni::FileName() const { return FSettings->fileName().toStdString(); }

std::string TRegistryIni::ReadString(const std::string& section, const std::string& ident,
                                     const std::string& defaultValue) const {
  auto text = StoredText(*FSettings, StoredKey(section, ident));
  return text ? text->toStdString() : defaultValue;
}

void TRegistryIni::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  Store(section, ident, Q(value));
}

int TRegistryIni::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const {
  auto text = StoredText(*FSettings, StoredKey(section, ident));
  if (!text) return defaultValue;
  bool ok = false;
  QString trimmed = text->trimmed();
  int value = trimmed.toInt(&ok);
  // Hexadecimal with a leading dollar sign is tried only after decimal fails: "$1F" gives 31. Text
  // that is no number, or one outside the range of int, leaves ok false and yields the default.
  if (!ok && trimmed.startsWith('$')) value = trimmed.mid(1).toInt(&ok, 16);
  return ok ? value : defaultValue;
}

void TRegistryIni::WriteInteger(const std::string& section, const std::string& ident, int value) {
  Store(section, ident, QString::number(value));
}

bool TRegistryIni::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
  // Any number but 0 counts as true. A word such as "true" does not parse, so it gives the
  // default.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TRegistryIni::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteInteger(section, ident, value ? 1 : 0);
}

double TRegistryIni::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const {
  auto text = StoredText(*FSettings, StoredKey(section, ident));
  if (!text) return defaultValue;
  bool ok = false;
  double value = text->trimmed().toDouble(&ok);
  return ok ? value : defaultValue;
}

void TRegistryIni::WriteFloat(const std::string& section, const std::string& ident, double value) {
  // 17 significant digits are enough for any finite double to read back as the same value; 0.1 is
  // stored as 0.10000000000000001.
  Store(section, ident, QString::number(value, 'g', 17));
}

std::vector<std::string> TRegistryIni::ReadSection(const std::string& section) const {
  const QString group = StoredSection(section);
  FSettings->beginGroup(group);
  const QStringList idents = FSettings->childKeys();   // alphabetical
  FSettings->endGroup();
  QStringList ordered;
  // The recorded order may name values that are gone or lack some that are there. Recorded names
  // still present come first, the rest follow alphabetically: order "b, a" with keys a, b, c gives
  // b, a, c.
  for (const QString& ident : WriteOrder(*FSettings, group))
    if (idents.contains(ident) && !ordered.contains(ident)) ordered.append(ident);
  for (const QString& ident : idents)
    if (!ordered.contains(ident)) ordered.append(ident);
  return ToStd(ordered);
}

std::vector<std::string> TRegistryIni::ReadSections() const { return ToStd(FSettings->childGroups()); }

std::vector<std::string> TRegistryIni::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  for (const std::string& ident : ReadSection(section)) lines.push_back(ident + "=" + ReadString(section, ident, ""));
  return lines;
}

bool TRegistryIni::SectionExists(const std::string& section) const {
  // StoredSection returns the asked name unchanged when nothing matches, so the lookup then fails
  // as it should.
  return FSettings->childGroups().contains(StoredSection(section));
}

bool TRegistryIni::ValueExists(const std::string& section, const std::string& ident) const {
  return FSettings->contains(StoredKey(section, ident));
}

void TRegistryIni::DeleteKey(const std::string& section, const std::string& ident) {
  const QString group = StoredSection(section);
  const QString stored = StoredIdent(group, ident);
  FSettings->remove(group + "/" + stored);
  FSettings->beginGroup(group);
  // Asked after the removal, and the order list does not count, so this is true once the last real
  // value has gone.
  const bool empty = FSettings->childKeys().isEmpty();
  FSettings->endGroup();
  // removeAll below returns how many entries it took out, so the list is rewritten only when it
  // held the name.
  QStringList order = WriteOrder(*FSettings, group);
  if (empty)
    FSettings->remove(group + "/" + WriteOrderKey);   // an empty section goes with its last value
  else if (order.removeAll(stored))
    FSettings->setValue(group + "/" + WriteOrderKey, order.join('\n'));
}

// Removing a group key takes everything under it, the write-order list included.
void TRegistryIni::EraseSection(const std::string& section) { FSettings->remove(StoredSection(section)); }

// QSettings may hold changes in memory for a while; sync writes them out now and also takes in
// what other programs have stored meanwhile.
void TRegistryIni::UpdateFile() { FSettings->sync(); }
