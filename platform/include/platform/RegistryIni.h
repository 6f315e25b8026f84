// Per-user settings in the place of the registry key "Software\Pelmora\Kestro":
// QSettings in the native format (organisation "Pelmora", application
// "Kestro"), read and written section by section like an INI file.
// Booleans are written as 1 and 0 and read as integers, any non-zero true.
// As in the registry, section and value names are found without regard to
// case (a new value takes the spelling of its first write), and a section
// lists its value names in the order they were first written; names that
// another program added come after those, alphabetically.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QSettings;
class QString;

inline constexpr const char* KestroRegistryKey = "Software\\Pelmora\\Kestro";

class TRegistryIni {
 public:
  // The current user's settings of Kestro.
  TRegistryIni();
  // The same calls over an INI file of its own (tests, portable set-ups).
  explicit TRegistryIni(const std::string& fileName);
  ~TRegistryIni();
  TRegistryIni(const TRegistryIni&) = delete;
  TRegistryIni& operator=(const TRegistryIni&) = delete;

  std::string FileName() const;

  std::string ReadString(const std::string& section, const std::string& ident, const std::string& defaultValue) const;
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
  void WriteBool(const std::string& section, const std::string& ident, bool value);
  double ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const;
  void WriteFloat(const std::string& section, const std::string& ident, double value);

  // The names of the values of a section, of every section, and the section
  // as "name=value" lines.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  void DeleteKey(const std::string& section, const std::string& ident);
  void EraseSection(const std::string& section);
  // Writes pending changes to disk.
  void UpdateFile();

 private:
  // The stored spelling of a section or of a value of a stored section; the
  // given name when there is none yet.
  QString StoredSection(const std::string& section) const;
  QString StoredIdent(const QString& group, const std::string& ident) const;
  QString StoredKey(const std::string& section, const std::string& ident) const;
  // Writes the value and notes its name in the section's write order.
  void Store(const std::string& section, const std::string& ident, const QString& value);
  void NoteWritten(const QString& group, const QString& ident);
  std::unique_ptr<QSettings> FSettings;
};
