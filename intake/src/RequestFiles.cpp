// Request files and their insertion as work requests.
#include "intake/RequestFiles.h"

#include "intake/PavletSettings.h"

#include "data/Bookkeeping.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Text

namespace {

// Length of the UTF-8 sequence at i, 0 when the bytes there are no UTF-8.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length = 0;
  uint32_t minimum = 0, code = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    code = c & 0x1F;
    minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    code = c & 0x0F;
    minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    code = c & 0x07;
    minimum = 0x10000;
  } else
    return 0;
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t length = Utf8SequenceLength(s, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string TrimRightBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

bool IsIDFieldType(TFieldType type) { return type == ftInteger || type == ftSmallint || type == ftWord; }

bool IsStampType(TFieldType type) { return type == ftDate || type == ftTime || type == ftDateTime; }

}   // namespace

std::string DecodeRequestText(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += char(c);
    } else {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    }
  }
  return text;
}

TStringList SplitRequestLines(const std::string& text) {
  TStringList lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.Add(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.Add(line);
  return lines;
}

TRequestFile ParseRequestLines(const TStringList& lines, const std::vector<std::string>& databases) {
  TRequestFile file;
  int section = -1;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] != '[') continue;
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    if (IsAcceptedSection(line.substr(1, close - 1), databases)) {
      section = i;
      break;
    }
  }
  if (section < 0) {
    file.Lines = lines;
    return file;
  }
  for (int i = 0; i < section; ++i) {
    const std::string lower = LowerCase(lines[i]);
    if (lower.rfind("content-transfer-encoding:", 0) == 0 && lower.find("quoted-printable") != std::string::npos)
      file.QuotedPrintable = true;
  }
  for (int i = section; i < lines.Count(); ++i) file.Lines.Add(lines[i]);
  // Blanks after the closing bracket are no part of the name.
  std::string sectionLine = TrimRightBlanks(lines[section]);
  file.SectionName = sectionLine.size() >= 2 ? sectionLine.substr(1, sectionLine.size() - 2) : std::string();
  file.HasSection = true;
  return file;
}

bool IsAcceptedSection(const std::string& sectionName, const std::vector<std::string>& databases) {
  if (SameText(sectionName, secKestroLog)) return true;
  return std::any_of(databases.begin(), databases.end(),
                     [&](const std::string& name) { return SameText(name, sectionName); });
}

bool IsProtectedRequestField(const std::string& fieldName) {
  for (const std::string* name :
       {&fldUpdated, &fldUpdatedBy, &fldDiscussCmt, &fldFlagCmt, &fldCheckCmt, &fldApproved, &fldApproveBy})
    if (SameText(fieldName, *name)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Files and folders

std::vector<std::string> ListRequestFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".txt")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string StoredRequestName(int64_t id) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Req%05lld.txt", static_cast<long long>(id));
  return buffer;
}

bool MoveFileNoReplace(const std::string& file, const std::string& target) {
  if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EEXIST) return false;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link never replaces.
    if (::link(file.c_str(), target.c_str()) == 0) {
      ::unlink(file.c_str());
      return true;
    }
    error = errno;
    if (error == EEXIST) return false;
  }
  if (error != EXDEV && error != EPERM)
    throw fs::filesystem_error("Cannot move the file", file, target, std::error_code(error, std::generic_category()));
  // Another file system: copy under a temporary name, then link it in place.
  const std::string temp = target + ".part" + std::to_string(::getpid());
  fs::copy_file(file, temp, fs::copy_options::overwrite_existing);
  {
    int handle = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle >= 0) {
      ::fsync(handle);
      ::close(handle);
    }
  }
  if (::link(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    if (error == EEXIST) return false;
    throw fs::filesystem_error("Cannot move the file", file, target, std::error_code(error, std::generic_category()));
  }
  ::unlink(temp.c_str());
  fs::remove(file);
  return true;
}

std::string MoveToUniqueName(const std::string& file, const std::string& folder, const std::string& prefix,
                             const std::string& extension) {
  static thread_local std::mt19937 random{std::random_device{}()};
  fs::create_directories(folder);
  // Four hexadecimal digits, as the name promises; when every such name is
  // taken, eight.
  for (int attempt = 0; attempt < 200000; ++attempt) {
    char digits[16];
    if (attempt < 100000)
      std::snprintf(digits, sizeof digits, "%X", unsigned(random() & 0xFFFF));
    else
      std::snprintf(digits, sizeof digits, "%08X", unsigned(random()));
    const std::string target = (fs::path(folder) / (prefix + digits + "." + extension)).string();
    if (MoveFileNoReplace(file, target)) return target;
  }
  throw fs::filesystem_error("No free file name", folder, std::make_error_code(std::errc::file_exists));
}

std::string MoveToStored(const std::string& file, const std::string& storedFolder, int64_t id) {
  fs::create_directories(storedFolder);
  const std::string target = (fs::path(storedFolder) / StoredRequestName(id)).string();
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (MoveFileNoReplace(file, target)) return target;
    // A stored file of that id: moved aside first.
    std::error_code ignored;
    if (fs::exists(target, ignored)) MoveToUniqueName(target, storedFolder, "Msg", "txt");
  }
  throw fs::filesystem_error("Cannot store the request", file, target, std::make_error_code(std::errc::file_exists));
}

// ---------------------------------------------------------------------------
// Insertion

TRequestInserter::TRequestInserter(TDatabase& mainDatabase, TIniMemo& settings)
    : FMainDatabase(mainDatabase), FSettings(settings), FTable(std::make_unique<TTable>(&mainDatabase)) {
  EnsureDataDictionary();
  FTable->Name = "Table1";
  FSaver = std::make_unique<TRequestSaver>(*FTable);
  FSaver->Person = &FNobody;
  FSaver->ChangeRecordRequired = true;
  FSaver->AfterSaveSteps = false;
  FSaver->UniqueID.SetDataset(nullptr);   // bound to a target whose first field is an id
  FTable->AfterInsert.Add([](TDataSet& dataSet) { ZeroNullSmallints(dataSet); });
}

TRequestInserter::~TRequestInserter() {
  FSaver->UniqueID.SetDataset(nullptr);
  try {
    CloseTables();
  } catch (...) {
  }
  FSaver.reset();
}

void TRequestInserter::CloseTables() {
  FSaver->UniqueID.SetDataset(nullptr);
  if (FTable->State() == dsInsert || FTable->State() == dsEdit) FTable->Cancel();
  FTable->Close();
  FOpenSection.clear();
}

TDatabase& TRequestInserter::DatabaseOfSection(const std::string& sectionName) {
  if (SameText(sectionName, secKestroLog)) return FMainDatabase;
  const std::string path = TrimBlanks(FSettings.ReadString(sectionName, "Path", ""));
  if (path.empty() || SameText(path, FMainDatabase.DatabaseName())) return FMainDatabase;
  TSession& session = FMainDatabase.Session();
  if (TDatabase* open = session.FindDatabase(path)) return *open;
  // A folder holding another Kestro database.
  fs::path folder(path);
  if (folder.is_relative()) folder = fs::path(FSettings.FileName()).parent_path() / folder;
  const std::string alias = "Pavlet_" + UpperCase(sectionName);
  if (TDatabase* open = session.FindDatabase(alias)) return *open;
  return OpenKestroDatabase(session, alias, folder.lexically_normal().string());
}

void TRequestInserter::OpenTargetTable(const std::string& sectionName) {
  if (!IsAcceptedSection(sectionName, Databases))
    throw EIntakeFileError("The section [" + sectionName + "] names no accepted database.");
  const std::string wanted = TrimBlanks(FSettings.ReadString(sectionName, "Table", ""));
  if (wanted.empty()) throw EIntakeFileError("No target table is set for [" + sectionName + "] (key Table).");
  std::string tableName;
  for (const auto& name : DatabaseTables)
    if (SameText(name, wanted)) tableName = name;
  if (tableName.empty())
    throw EIntakeFileError("The target table \"" + wanted + "\" of [" + sectionName + "] is no table of the database.");
  TDatabase& database = DatabaseOfSection(sectionName);

  const bool same = FTable->Active() && FOpenSection == UpperCase(sectionName) && FTable->Database() == &database &&
                    SameText(FTable->TableName(), tableName);
  if (!same) {
    CloseTables();
    FTable->SetDatabase(&database);
    FTable->SetTableName(tableName);
    FTable->Open();
    FOpenSection = UpperCase(sectionName);
    FAliases.Clear();
    for (int i = 0; i < FTable->FieldCount(); ++i) {
      std::string name = UpperCase(FTable->Fields(i).FieldName());
      MapName(name);
      if (name.size() > 1 && name.back() == '_')
        FAliases.Add(name.substr(0, name.size() - 1) + "=" + FTable->Fields(i).FieldName());
    }
    if (FTable->FieldCount() > 0 && IsIDFieldType(FTable->Fields(0).DataType())) {
      FSaver->UniqueID.IDFieldName = FTable->Fields(0).FieldName();
      FSaver->UniqueID.IndexName.clear();
      FSaver->UniqueID.SetDataset(FTable.get());
    }
    // The change record goes with requests of the main Log only.
    FSaver->ChangeRecord = IsMainLog();
  }
  FDefaults.Clear();
  FSettings.ReadSectionValues(sectionName + ".Defaults", FDefaults);
  MapNameValueList(FDefaults);
  FDateStamps.Clear();
  FSettings.ReadSection(sectionName + ".DateStamps", FDateStamps);
  MapNameList(FDateStamps);
}

bool TRequestInserter::IsMainLog() const {
  return FTable->Database() == &FMainDatabase && SameText(FTable->TableName(), tblLog);
}

TInsertResult TRequestInserter::AddRequestRecord(const TStringList& requestLines, bool quotedPrintable) {
  TTable& table = *FTable;
  if (!table.Active()) throw EDBEngineError(DBIERR_NOTOPEN, "The target table is not open.");
  if (!table.CanModify())
    throw EDBEngineError(DBIERR_READONLY, "The table " + table.TableName() + " cannot be changed.");
  TField* idField = table.FieldCount() > 0 && IsIDFieldType(table.Fields(0).DataType()) ? &table.Fields(0) : nullptr;
  TField* description = table.FindField(fldDescription);
  if (description && description->DataType() != ftMemo && description->DataType() != ftFmtMemo) description = nullptr;
  TStringList unknown;
  TInsertResult result;

  auto setValue = [](TField& field, const std::string& value, const std::string& origin) {
    try {
      field.SetAsString(value);
    } catch (const std::exception& e) {
      throw EIntakeFileError(origin + " " + field.FieldName() + ": " + e.what());
    }
  };

  TVeskUniqueID& uniqueID = FSaver->UniqueID;
  // Inside a caller's transaction the caller undoes a failed insert.
  const bool ownTransaction = !table.Database()->InTransaction();
  try {
    table.Insert();
    const int64_t allocated = uniqueID.Dataset() ? uniqueID.NextID() : 0;
    for (const auto& entry : FDefaults) {
      std::string name, value;
      SplitKeyValue(entry, name, value);
      TField* field = table.FindField(TrimBlanks(name));
      if (field && !field->Calculated()) setValue(*field, value, "Default");
    }
    for (const auto& name : FDateStamps) {
      TField* field = table.FindField(TrimBlanks(name));
      if (field && !field->Calculated() && IsStampType(field->DataType())) field->SetAsDateTime(ShutdownNow());
    }
    bool soft = false;
    for (int i = 1; i < requestLines.Count(); ++i) {
      std::string line = requestLines[i];
      std::string name, value;
      const size_t equal = line.find('=');
      if (equal == std::string::npos) {
        value = line;
      } else {
        name = line.substr(0, equal);
        value = line.substr(equal + 1);
      }
      value = TrimRightBlanks(value);
      std::string key = UpperCase(TrimBlanks(name));
      if (key == "SUBMIT") continue;
      TField* field = nullptr;
      if (!key.empty()) {
        std::string target = FAliases.Values(key);
        if (target.empty()) {
          target = key;
          MapName(target);
        }
        field = table.FindField(target);
      }
      if (quotedPrintable && value.rfind("3D", 0) == 0) {
        value = value.substr(2);
        soft = !value.empty() && value.back() == '=';
        if (soft) value.pop_back();
        line = name + "=" + value;
      }
      // The id, the update stamps, the note references and the approval are
      // never the sender's to set.
      if (field && (field->Calculated() || field == idField || IsProtectedRequestField(field->FieldName())))
        field = nullptr;
      if (value.empty()) continue;
      if (!field) {
        unknown.Add(line);
        continue;
      }
      if (field == description) {
        std::string text = value;
        for (int j = i + 1; j < requestLines.Count(); ++j) {
          std::string next = requestLines[j];
          const bool nextSoft = quotedPrintable && !next.empty() && next.back() == '=';
          if (nextSoft) next.pop_back();
          text += (soft ? std::string() : std::string(MemoLineBreak)) + next;
          soft = nextSoft;
        }
        setValue(*field, text, "Field");
        break;
      }
      setValue(*field, value, "Field");
    }
    if (description && unknown.Count() > 0) {
      std::string text;
      for (const auto& line : unknown) text += line + MemoLineBreak;
      text += MemoLineBreak;
      text += description->AsString();
      setValue(*description, text, "Field");
    }
    // An id the defaults set is kept, and a key violation on it is the file's
    // fault; otherwise the allocator's id, moved on past other users' ids.
    bool explicitID = false;
    if (idField) {
      const int64_t present = idField->IsNull() ? 0 : idField->AsInteger();
      if (present != 0 && present != allocated)
        explicitID = true;
      else if (present == 0)
        idField->SetAsInteger(allocated);
    }
    uniqueID.MaxRetries = explicitID ? 0 : 100;

    // The one save routine: the row and its change record in one transaction.
    FSaver->ChangeLoginID = LoginId;
    try {
      if (!FSaver->Save()) throw EIntakeFileError("The request was refused.");
    } catch (const EDBEngineError& e) {
      const int code = e.ErrorCode();
      if ((code == DBIERR_KEYVIOL && explicitID) || code == DBIERR_REQDERR || code == DBIERR_FORMATERR)
        throw EIntakeFileError(e.what());
      throw;
    }
    result.ID = idField ? idField->AsInteger() : 0;
    result.HasID = idField != nullptr;
  } catch (...) {
    try {
      if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    } catch (...) {
    }
    if (ownTransaction) {
      // A write undone with its transaction: the cursor reads the table again.
      try {
        table.Refresh();
      } catch (...) {
      }
    }
    throw;
  }
  result.Added = "Added: " + (table.FieldCount() > 0 ? table.Fields(0).AsString() : std::to_string(result.ID));
  if (TField* title = table.FindField(fldTitle)) result.Added += " " + title->AsString();
  return result;
}
