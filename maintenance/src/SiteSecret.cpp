#include "maintenance/SiteSecret.h"

#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "maintenance/AdminSettings.h"

#include <stdexcept>

namespace {

// A stored check value as the check reads it: null, empty or unreadable
// counts as 0.
int64_t StoredValue(const TValue& value) {
  try {
    if (value.IsNull() || value.AsString().empty()) return 0;
    return value.AsInteger();
  } catch (...) {
    return 0;
  }
}

// The stored name of a People field, without regard to case; empty when the
// table has no such field.
std::string StoredFieldName(const TFieldDefs& fields, const std::string& name) {
  for (const auto& field : fields)
    if (SameText(field.Name, name)) return field.Name;
  return {};
}

// The settings file's SiteSecret entry as it stood, and how to put it back.
struct TSecretEntry {
  bool HadSection = false;
  bool HadValue = false;
  std::string Value;

  void Restore(TIniMemo& writer) const {
    if (HadValue)
      writer.WriteString(SecuritySection, SiteSecretIdent, Value);
    else if (HadSection)
      writer.DeleteKey(SecuritySection, SiteSecretIdent);
    else
      writer.EraseSection(SecuritySection);
  }
};

}   // namespace

bool NeedsSiteSecret(TIniMemo& settings) {
  settings.UpdateFile();
  return IsBuiltInSiteSecret(settings.ReadString(SecuritySection, SiteSecretIdent, std::string()));
}

TDatabase* PeopleDatabase(TSession& session) {
  EnsureDataDictionary();
  for (const std::string& name : session.DatabaseNames()) {
    TDatabase* database = session.FindDatabase(name);
    if (database && database->TableExists(tblPeople)) return database;
  }
  return nullptr;
}

TSiteSecretResult MakeSiteSecret(TDatabase& database, TIniMemo& settings, const std::function<void()>& beforeCommit) {
  EnsureDataDictionary();
  const std::string oldSecret = SiteSecret();
  const std::string newSecret = NewSiteSecret();

  settings.UpdateFile();
  TSecretEntry entry;
  entry.HadSection = settings.SectionExists(SecuritySection);
  entry.HadValue = settings.ReadValue(SecuritySection, SiteSecretIdent, entry.Value, std::string());

  TSiteSecretResult result;
  std::string commitError;
  {
    TTransaction transaction(database);
    // The text of a rights check value is the first field, "|" and the group,
    // as the check reads them from the row.
    const std::string table = database.StoredTableName(tblPeople);
    const TFieldDefs fields = database.ReadFieldDefs(table);
    const std::string perm = StoredFieldName(fields, fldPerm);
    const std::string access = StoredFieldName(fields, fldAccessID);
    if (!fields.empty() && !perm.empty() && !access.empty()) {
      const std::string key = fields.front().Name;
      const std::string update = "UPDATE " + QuoteIdent(table) + " SET " + QuoteIdent(access) + " = ? WHERE " +
                                 QuoteIdent(key) + " = ? AND " + QuoteIdent(access) + " = ?";
      const auto rows = TQuery::Rows(database, "SELECT " + QuoteIdent(key) + ", " + QuoteIdent(perm) + ", " +
                                                   QuoteIdent(access) + " FROM " + QuoteIdent(table));
      for (const TValues& row : rows) {
        const int64_t stored = StoredValue(row[2]);
        if (stored == 0) continue;
        const std::string text = row[0].AsString() + "|" + row[1].AsString();
        if (stored != AccessCheckValue(text, oldSecret)) {
          ++result.Refused;
          continue;
        }
        database.ExecSQL(update, {int64_t(AccessCheckValue(text, newSecret)), row[0], row[2]});
        ++result.Rekeyed;
      }
    }
    // The file first: a row keyed with the new secret is never committed
    // while the file does not hold it. A failed write rolls back here.
    WriteSettingsAtOnce(settings,
                        [&](TIniMemo& writer) { writer.WriteString(SecuritySection, SiteSecretIdent, newSecret); });
    try {
      if (beforeCommit) beforeCommit();
      transaction.Commit();
    } catch (const std::exception& error) {
      commitError = error.what();
    } catch (...) {
      commitError = "The commit failed.";
    }
  }   // a failed commit is rolled back here

  if (!commitError.empty()) {
    try {
      WriteSettingsAtOnce(settings, [&](TIniMemo& writer) { entry.Restore(writer); });
    } catch (const std::exception& error) {
      const std::string key = std::string("[") + SecuritySection + "] " + SiteSecretIdent;
      std::string lost = "The settings file " + settings.FileName() + " keeps the new site secret, which the rights ";
      lost += "check values were not re-keyed with: until its former " + key + " entry is put back (none on a site ";
      lost += "that had no secret of its own), people other than " + std::string(AdminLoginId);
      lost += " are refused their groups";
      throw std::runtime_error(commitError + "\r\n" + lost + " (" + error.what() + ")");
    }
    throw std::runtime_error(commitError);
  }
  SetSiteSecret(newSecret);
  return result;
}
