// Request files and their insertion as work requests.
#include "intake/RequestFiles.h"
#include "intake/IntakeSession.h"

#include "intake/PavletSettings.h"

#include "requests/RequestAttachments.h"
#include "requests/RequestChecks.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSession.h"

#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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

bool IsUtf16Text(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

namespace {

void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += char(code);
  } else if (code < 0x800) {
    text += char(0xC0 | (code >> 6));
    text += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += char(0xE0 | (code >> 12));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  } else {
    text += char(0xF0 | (code >> 18));
    text += char(0x80 | ((code >> 12) & 0x3F));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  }
}

// UTF-16 after its byte-order mark as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes) {
  const bool little = static_cast<unsigned char>(bytes[0]) == 0xFF;
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? uint32_t(a | (b << 8)) : uint32_t((a << 8) | b);
  };
  std::string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(text, code);
  }
  return text;
}

}   // namespace

std::string DecodeRequestText(const std::string& bytes) {
  if (IsUtf16Text(bytes)) return Utf16ToUtf8(bytes);
  // A UTF-8 byte-order mark is no part of the first line.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 && IsValidUtf8(bytes)) return bytes.substr(3);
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
    // A link is listed as itself (never followed), so that it is set aside.
    std::error_code ignored;
    const fs::file_status status = entry.symlink_status(ignored);
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
    const std::string name = entry.path().filename().string();
    const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
    if (SameText(extension, ".txt") || SameText(extension, ".eml")) names.push_back(name);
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
  // A symbolic link is copied as a link, never as what it points to.
  const std::string temp = target + ".part" + std::to_string(::getpid());
  fs::remove(temp);
  if (fs::is_symlink(fs::symlink_status(file)))
    fs::create_symlink(fs::read_symlink(file), temp);
  else
    fs::copy_file(file, temp);
  {
    int handle = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

// Who answers the work-request layer's checks for the intake: nobody. The
// first refusal is kept as the reason the file is rejected.
class TIntakePerson : public TRequestPerson {
 public:
  std::string Refusal;
  // The author the intake gives a new request: its own login, which is no
  // person of People; the lookup check lets that one value pass.
  std::string OwnAuthor;

  void Tell(const std::string& caption, const std::string& text) override {
    if (Refusal.empty()) Refusal = caption + ": " + text;
  }
  void RequiredFieldMissing(const std::string& fieldName, const std::string& message) override {
    if (Refusal.empty()) Refusal = "Required Field: " + (message.empty() ? fieldName : message);
  }
  bool LookupValueRefused(TField& field, const std::string& lookupTable, int state) override {
    if (!OwnAuthor.empty() && SameText(field.FieldName(), fldAuthor) && field.AsString() == OwnAuthor) return true;
    if (Refusal.empty())
      Refusal = "Invalid Value: \"" + field.AsString() + "\" is not " + (state == 4 ? "an active" : "a") +
                " value of " + lookupTable + " for the " + field.DisplayLabel() + " field.";
    return false;
  }
};

// The intake's session (IntakeSession.h) while it saves a work request:
// the person who answers for it and the intake's login. Made when the
// target table opens, so each cycle reads the rules and the lookup values
// afresh.
class TIntakeRequestSession : public TIntakeLookupSession {
 public:
  TIntakeRequestSession(TDatabase& database, TTable& target, TRequestPerson& person, const std::string& loginId)
      : TIntakeLookupSession(database, target), FPerson(person) {
    FLogin.UserName = loginId;
    FLogin.FullName = loginId;
    FLogin.LoggedIn = true;
  }

  const loginInformation& Login() const { return FLogin; }
  TRequestPerson& Person() override { return FPerson; }

 private:
  TRequestPerson& FPerson;
  loginInformation FLogin;
};

TRequestInserter::TRequestInserter(TDatabase& mainDatabase, TIniMemo& settings)
    : FMainDatabase(mainDatabase), FSettings(settings), FTable(std::make_unique<TTable>(&mainDatabase)) {
  EnsureDataDictionary();
  FTable->Name = "Table1";
  FPerson = std::make_unique<TIntakePerson>();
  FSaver = std::make_unique<TRequestSaver>(*FTable);
  FSaver->Person = FPerson.get();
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
  FChecks.reset();
  FSession.reset();
}

void TRequestInserter::CloseTables() {
  FSaver->UniqueID.SetDataset(nullptr);
  if (FTable->State() == dsInsert || FTable->State() == dsEdit) FTable->Cancel();
  FTable->Close();
  FOpenSection.clear();
  FSaver->Checks = nullptr;
  FChecks.reset();
  FSession.reset();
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
    // Refusals name fields by their labels: the default ones, which the
    // field rules' own replace.
    ApplyFieldLabels(*FTable);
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
    // A work-request table takes the site's field rules and the layer's checks.
    if (SameText(tableName, tblLog)) {
      FSession = std::make_unique<TIntakeRequestSession>(database, *FTable, *FPerson, LoginId);
      FChecks = std::make_unique<TRequestChecks>(*FPerson);
      FSaver->Checks = FChecks.get();
    }
  }
  FDefaults.Clear();
  FSettings.ReadSectionValues(sectionName + ".Defaults", FDefaults);
  MapNameValueList(FDefaults);
  FDateStamps.Clear();
  FSettings.ReadSection(sectionName + ".DateStamps", FDateStamps);
  MapNameList(FDateStamps);
}

namespace {

constexpr const char* ClaimField = IntakeClaimField;
constexpr const char* ClaimIDField = "ReqID";
constexpr const char* ClaimTimeField = "Taken";

// Makes the claim table when the database has none. False when it cannot
// be made (an SQL server without it, a read-only database): requests are
// then inserted without their claim.
bool EnsureClaimTable(TDatabase& database) {
  if (database.TableExists(IntakeClaimsTable)) return true;
  TFieldDefs fields = {{ClaimField, ftString, 120, true, 1},
                       {ClaimIDField, ftInteger, 0, false, 2},
                       {ClaimTimeField, ftDateTime, 0, false, 3}};
  TIndexDefs indexes = {{"", ClaimField, ixPrimary | ixUnique}};
  try {
    database.CreateTable(IntakeClaimsTable, fields, indexes);
  } catch (const EDBEngineError& e) {
    if (e.ErrorCode() == DBIERR_TABLEEXISTS) return true;   // another intake made it first
    WriteTrace("Pavlet", std::string("The claim table cannot be made: ") + e.what());
    return false;
  }
  return true;
}

std::string ClaimsTableName(TDatabase& database) { return QuoteIdent(database.StoredTableName(IntakeClaimsTable)); }

}   // namespace

namespace {

// "Added: <id>" and a blank and the title, of the row the table is on.
std::string AddedText(TTable& table, int64_t id) {
  std::string added = "Added: " + (table.FieldCount() > 0 ? table.Fields(0).AsString() : std::to_string(id));
  if (TField* title = table.FindField(fldTitle)) added += " " + title->AsString();
  return added;
}

}   // namespace

bool TRequestInserter::FindClaim(const std::string& sectionName, const std::string& key, int64_t& id) {
  id = 0;
  TDatabase& database = DatabaseOfSection(sectionName);
  if (!database.TableExists(IntakeClaimsTable)) return false;
  const std::string found =
      "SELECT COUNT(*) FROM " + ClaimsTableName(database) + " WHERE " + QuoteIdent(ClaimField) + " = ?";
  if (database.QueryValue(found, {TValue(key)}).AsInteger() == 0) return false;
  const TValue value = database.QueryValue("SELECT " + QuoteIdent(ClaimIDField) + " FROM " + ClaimsTableName(database) +
                                               " WHERE " + QuoteIdent(ClaimField) + " = ?",
                                           {TValue(key)});
  id = value.IsNull() ? 0 : value.AsInteger();
  return true;
}

std::string TRequestInserter::AddedTextOf(int64_t id) {
  std::string added = "Added: " + std::to_string(id);
  try {
    TTable table(FTable->Database());
    table.SetTableName(FTable->TableName());
    table.Open();
    if (table.FieldCount() > 0 && table.Locate(table.Fields(0).FieldName(), {TValue(id)}))
      if (TField* title = table.FindField(fldTitle)) added += " " + title->AsString();
  } catch (const std::exception&) {
    // the id alone
  }
  return added;
}

void TRequestInserter::ForgetClaim(const std::string& sectionName, const std::string& key) {
  TDatabase& database = DatabaseOfSection(sectionName);
  if (!database.TableExists(IntakeClaimsTable)) return;
  database.ExecSQL("DELETE FROM " + ClaimsTableName(database) + " WHERE " + QuoteIdent(ClaimField) + " = ?",
                   {TValue(key)});
}

void TRequestInserter::ForgetClaimLater(const std::string& sectionName, const std::string& key) {
  FClaimsToForget.push_back({sectionName, key});
}

void TRequestInserter::ForgetClaimsNow() {
  while (!FClaimsToForget.empty()) {
    TDatabase& database = DatabaseOfSection(FClaimsToForget.front().Section);
    std::vector<TClaimToForget> rest;
    std::vector<std::string> keys;
    for (auto& claim : FClaimsToForget) {
      if (&DatabaseOfSection(claim.Section) == &database)
        keys.push_back(claim.Key);
      else
        rest.push_back(std::move(claim));
    }
    if (database.TableExists(IntakeClaimsTable)) {
      std::optional<TTransaction> transaction;
      if (!database.InTransaction()) transaction.emplace(database);
      for (const auto& key : keys)
        database.ExecSQL("DELETE FROM " + ClaimsTableName(database) + " WHERE " + QuoteIdent(ClaimField) + " = ?",
                         {TValue(key)});
      if (transaction) transaction->Commit();
    }
    FClaimsToForget = std::move(rest);
  }
}

bool TRequestInserter::IsMainLog() const {
  return FTable->Database() == &FMainDatabase && SameText(FTable->TableName(), tblLog);
}

TInsertResult TRequestInserter::AddRequestRecord(const TStringList& requestLines, bool quotedPrintable,
                                                 const std::vector<TRequestAttachment>& attachments) {
  TTable& table = *FTable;
  if (!table.Active()) throw EDBEngineError(DBIERR_NOTOPEN, "The target table is not open.");
  if (!table.CanModify())
    throw EDBEngineError(DBIERR_READONLY, "The table " + table.TableName() + " cannot be changed.");
  TField* idField = table.FieldCount() > 0 && IsIDFieldType(table.Fields(0).DataType()) ? &table.Fields(0) : nullptr;
  TField* description = table.FindField(fldDescription);
  if (description && description->DataType() != ftMemo && description->DataType() != ftFmtMemo) description = nullptr;
  TStringList unknown;
  TInsertResult result;

  // A value is read as the web form reads what a user typed;
  // one the field does not take, or would keep changed, is refused in the
  // words of the field's label (one from the section's defaults says so).
  auto setValue = [](TField& field, const std::string& value, bool isDefault) {
    TValue read;
    bool taken = value.empty() || ReadFieldText(field, value, read);
    if (taken) {
      try {
        if (value.empty())
          field.SetAsString(value);
        else
          field.SetValue(read);
      } catch (const std::exception&) {
        taken = false;
      }
    }
    if (!taken)
      throw EIntakeFileError(std::string(isDefault ? "Invalid Default: " : "Invalid Value: ") +
                             FieldRefusalText(field, value));
  };

  TVeskUniqueID& uniqueID = FSaver->UniqueID;
  // Inside a caller's transaction the caller undoes a failed insert.
  const bool ownTransaction = !table.Database()->InTransaction();
  const bool withClaim = !ClaimKey.empty() && EnsureClaimTable(*table.Database());
  // Attachments go with a work request whose database keeps them.
  const bool withAttachments = !attachments.empty() && idField && SameText(table.TableName(), tblLog) &&
                               table.Database()->TableExists(tblLogAtt);
  if (!withAttachments)
    for (const auto& attachment : attachments) result.NotAttached.push_back(attachment.FileName);
  // With a claim, attachments or what goes with the request: the request,
  // its change record, the attachments, the claim and the rest in one
  // transaction of ours (the saver's write joins it).
  std::optional<TTransaction> transaction;
  // The layer's checks see the target's session and the intake as the user.
  std::optional<TRequestSessionScope> sessionScope;
  std::optional<TUserScope> userScope;
  if (FSession) {
    sessionScope.emplace(FSession.get());
    userScope.emplace(&FSession->Login(), nullptr);
  }
  FPerson->Refusal.clear();
  FSaver->KeepNewID = false;
  try {
    table.Insert();
    const int64_t allocated = uniqueID.Dataset() ? uniqueID.NextID() : 0;
    // The site's defaults of a new request first; the section's own may
    // change them.
    // A default its field cannot take (lookup lists included) is left out.
    if (FSession)
      FSession->Rules().ApplyDefaults(table, [this](const TField& field, std::string& text) {
        return TypedLookupValueRefusal(field, &FSession->Rules(), text);
      });
    // After the rules' defaults, as the client and the web fill a new
    // request: its author is who enters it, the intake's login.
    FPerson->OwnAuthor.clear();
    if (TField* author = FSession ? table.FindField(fldAuthor) : nullptr; author && !author->Calculated()) {
      author->SetAsString(LoginId);
      FPerson->OwnAuthor = author->AsString();
    }
    for (const auto& entry : FDefaults) {
      std::string name, value;
      SplitKeyValue(entry, name, value);
      TField* field = table.FindField(TrimBlanks(name));
      if (field && !field->Calculated()) setValue(*field, value, true);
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
      if (field && (field->Calculated() || field == idField || IsProtectedRequestField(field->FieldName()) ||
                    (FSession && FSession->Rules().IsProtected(field->FieldName()))))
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
        setValue(*field, text, false);
        break;
      }
      setValue(*field, value, false);
    }
    if (description && unknown.Count() > 0) {
      std::string text;
      for (const auto& line : unknown) text += line + MemoLineBreak;
      text += MemoLineBreak;
      text += description->AsString();
      setValue(*description, text, false);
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
    // An id the defaults set is kept; any other is read afresh in the
    // save's write transaction.
    FSaver->KeepNewID = explicitID;

    // The one save routine: the row and its change record in one transaction.
    FSaver->ChangeLoginID = LoginId;
    if (ownTransaction && (withClaim || withAttachments || WithRequest)) transaction.emplace(*table.Database());
    try {
      if (!FSaver->Save())
        throw EIntakeFileError(FPerson->Refusal.empty() ? std::string("The request was refused.") : FPerson->Refusal);
    } catch (const EDBEngineError& e) {
      const int code = e.ErrorCode();
      if ((code == DBIERR_KEYVIOL && explicitID) || code == DBIERR_REQDERR || code == DBIERR_FORMATERR)
        throw EIntakeFileError(e.what());
      throw;
    }
    result.ID = idField ? idField->AsInteger() : 0;
    result.HasID = idField != nullptr;
    if (withAttachments)
      for (const auto& attachment : attachments) {
        const std::string name = StoredRequestName(result.ID) + "/" + SafeAttachmentFileName(attachment.FileName);
        try {
          result.Attached.push_back(
              AddAttachmentBytes(*table.Database(), result.ID, name, attachment.Bytes, LoginId).Name);
        } catch (const EAttachmentError& e) {
          throw EIntakeFileError("The attachment " + attachment.FileName + " cannot be kept: " + e.what());
        }
      }
    // The claims of files filed before this one go with its transaction.
    size_t forgotten = 0;
    if (withClaim) {
      TDatabase& database = *table.Database();
      database.ExecSQL("INSERT INTO " + ClaimsTableName(database) + " (" + QuoteIdent(ClaimField) + ", " +
                           QuoteIdent(ClaimIDField) + ", " + QuoteIdent(ClaimTimeField) + ") VALUES (?, ?, ?)",
                       {TValue(ClaimKey), TValue(result.ID), TValue(ShutdownNow())});
      if (transaction) {
        std::stable_partition(FClaimsToForget.begin(), FClaimsToForget.end(), [&](const TClaimToForget& claim) {
          return &DatabaseOfSection(claim.Section) == &database;
        });
        for (;
             forgotten < FClaimsToForget.size() && &DatabaseOfSection(FClaimsToForget[forgotten].Section) == &database;
             ++forgotten)
          database.ExecSQL("DELETE FROM " + ClaimsTableName(database) + " WHERE " + QuoteIdent(ClaimField) + " = ?",
                           {TValue(FClaimsToForget[forgotten].Key)});
      }
    }
    result.Added = AddedText(table, result.ID);
    if (WithRequest) WithRequest(*table.Database(), result);
    if (transaction) transaction->Commit();
    FClaimsToForget.erase(FClaimsToForget.begin(), FClaimsToForget.begin() + std::ptrdiff_t(forgotten));
  } catch (...) {
    FSaver->KeepNewID = false;
    transaction.reset();   // rolled back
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
  FSaver->KeepNewID = false;
  return result;
}
