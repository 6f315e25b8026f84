// The stored layout, the install step, the demo data and the info read-out.
#include "data/Crypt.h"
#include "data/IniMemo.h"
#include "data/DemoData.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/Rules.h"
#include "data/StringList.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Q(const std::string& name) { return "\"" + name + "\""; }

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDataDictionary();
    std::string pattern = (fs::temp_directory_path() / "kestro-schema-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FRoot = pattern;
    FFolder = (FRoot / "server").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }
  int64_t Count(TDatabase& db, const std::string& table, const std::string& where = "", const TValues& params = {}) {
    return db.QueryValue("SELECT COUNT(*) FROM " + Q(table) + (where.empty() ? "" : " WHERE " + where), params)
        .AsInteger();
  }
  // Names in the folder that are left-overs of an install.
  std::vector<std::string> StagingLeftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FFolder))
      if (entry.path().filename().string().rfind(".kestro-install", 0) == 0) names.push_back(entry.path().string());
    return names;
  }

  fs::path FRoot;
  std::string FFolder;
};

bool SameFieldList(const std::string& a, const std::string& b) {
  auto x = SplitFieldNames(a), y = SplitFieldNames(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!SameText(x[i], y[i])) return false;
  return true;
}

const TIndexDef* FindIndex(const TIndexDefs& defs, const std::string& name) {
  for (const auto& def : defs)
    if (SameText(def.Name, name) || (name.empty() && (def.Options & ixPrimary))) return &def;
  return nullptr;
}

constexpr TIndexOptions OptionMask = ixPrimary | ixUnique | ixCaseInsensitive | ixDescending;

}   // namespace

// ---- the layout itself ----------------------------------------------------

TEST_F(SchemaTest, LayoutHasTheTwentyThreeTablesInDictionaryOrder) {
  auto names = SchemaTableNames();
  ASSERT_EQ(names.size(), 23u);
  for (int i = 0; i < DatabaseTables.Count(); ++i) EXPECT_EQ(names[size_t(i)], DatabaseTables[i]);
  EXPECT_EQ(names[20], tblLookups);
  EXPECT_EQ(names[21], tblSavedForms);
  EXPECT_EQ(names.back(), tblOutbox);
  EXPECT_TRUE(HasTableSchema("people"));
  EXPECT_FALSE(HasTableSchema("Table1"));
  EXPECT_THROW(TableSchema("NoSuchTable"), ESchemaError);
}

TEST_F(SchemaTest, FieldsHaveServerNamesAndKeysComeFirst) {
  struct TCase {
    std::string Table, FirstField;
    int FieldCount;
  };
  const TCase cases[] = {
      {"Log", "ID_", 37 + 30},       {"People", "Login_ID_", 17}, {"Status", "STATUS_", 5},
      {"Company", "Customer_", 3},   {"Target", "Target_", 4},    {"Lookups", "Table_", 6},
      {"LogChg", "ID_", 5},          {"LogRel", "ID_", 3},        {"Contexts", "Context_ID_", 6},
      {"SavedForms", "Form_ID_", 6},  {"Outbox", "Mail_ID_", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    TTableSchema schema = TableSchema(c.Table);
    ASSERT_EQ(int(schema.Fields.size()), c.FieldCount);
    EXPECT_EQ(schema.Fields[0].Name, c.FirstField);
    for (size_t i = 0; i < schema.Fields.size(); ++i) {
      EXPECT_EQ(schema.Fields[i].FieldNo, int(i) + 1);
      EXPECT_FALSE(StartsText("_", schema.Fields[i].Name)) << schema.Fields[i].Name;
    }
  }
  // The custom fields of Log, with their types, after Check_Cmt_.
  TTableSchema log = TableSchema(tblLog);
  std::map<std::string, TFieldDef> byName;
  for (const auto& f : log.Fields) byName[f.Name] = f;
  EXPECT_EQ(byName.at("Text10_").DataType, ftString);
  EXPECT_EQ(byName.at("Text10_").Size, 20);
  EXPECT_EQ(byName.at("Number8_").DataType, ftFloat);
  EXPECT_EQ(byName.at("Date4_").DataType, ftDateTime);
  EXPECT_EQ(byName.at("Marker8_").DataType, ftSmallint);
  EXPECT_EQ(byName.at("Title_").Size, 60);
  EXPECT_EQ(byName.at("Closed_").DataType, ftSmallint);
  EXPECT_EQ(log.Fields[36].Name, "Check_Cmt_");
  EXPECT_EQ(log.Fields[37].Name, "Text1_");
  EXPECT_EQ(log.Fields.back().Name, "Marker8_");
}

// ---- install ----------------------------------------------------------------

TEST_F(SchemaTest, InstallCreatesEveryTableWithItsDeclaredFields) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  EXPECT_EQ(db.TableNames().size(), 23u);
  for (const auto& name : SchemaTableNames()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(db.TableExists(name));
    TTableSchema schema = TableSchema(name);
    TFieldDefs stored = db.ReadFieldDefs(name);
    ASSERT_EQ(stored.size(), schema.Fields.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      SCOPED_TRACE(schema.Fields[i].Name);
      EXPECT_EQ(stored[i].Name, schema.Fields[i].Name);
      EXPECT_EQ(stored[i].DataType, schema.Fields[i].DataType);
      EXPECT_EQ(stored[i].Size, schema.Fields[i].Size);
    }
    // Every declared index is stored with its fields and options.
    TIndexDefs indexes = db.ReadIndexDefs(name);
    EXPECT_EQ(indexes.size(), schema.Indexes.size());
    for (const auto& want : schema.Indexes) {
      const TIndexDef* got = FindIndex(indexes, want.Name);
      ASSERT_NE(got, nullptr) << "index " << want.Name;
      EXPECT_TRUE(SameFieldList(got->Fields, want.Fields)) << got->Fields << " vs " << want.Fields;
      EXPECT_EQ(got->Options & OptionMask & ~ixPrimary, want.Options & OptionMask & ~ixPrimary) << want.Name;
    }
  }
}

TEST_F(SchemaTest, InstallStoresTheNamedIndexes) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  struct TCase {
    std::string Table, Index, Fields;
    TIndexOptions Options;
  };
  std::vector<TCase> cases = {
      {"Log", "", "ID_", ixUnique},
      {"Log", "CLOSER_IDX_", "CLOSED_BY_;Closed_;PRIORITY_;ID_", ixCaseInsensitive},
      {"Log", "COWNER_IDX_", "CO_OWNER_;Closed_;PRIORITY_;ID_", 0},
      {"Log", "OWNER_IDX_", "OWNER_;Closed_;PRIORITY_;ID_", ixCaseInsensitive},
      {"Log", "PRI_IDX_", "Closed_;PRIORITY_;ID_", ixCaseInsensitive},
      {"LogChg", "", "ID_;Change_ID_", ixUnique},
      {"LogChg", "CHANGE_IDX_", "Change_ID_", ixUnique},
      {"Lookups", "", "Table_;Field_", ixUnique},
      {"Lookups", "ALL_IDX_", "Inactive_;Table_;Field_", ixUnique | ixCaseInsensitive},
      {"People", "ALL_IDX_", "Inactive_;Login_ID_", ixUnique | ixCaseInsensitive},
      {"LogCmt", "", "ID_;Comment_ID_", ixUnique},
      {"LogRel", "", "ID_;Relation_;OTHER_ID_", ixUnique},
      {"LogAtt", "", "ID_;Attach_ID_", ixUnique},
      {"SavedForms", "", "Form_ID_", ixUnique},
      {"SavedForms", "SAVED_AT_IDX_", "Saved_At_", 0},
      {"Outbox", "", "Mail_ID_", ixUnique},
      {"Outbox", "MAIL_STATE_IDX_", "Mail_State_;Mail_ID_", 0},
  };
  const char* lookupKeys[][2] = {{"Priority", "PRIORITY_"},  {"Project", "Project_"},  {"Status", "STATUS_"},
                                 {"ExtStat", "Ext_Status_"}, {"Company", "Customer_"}, {"Target", "Target_"},
                                 {"Product", "Product_"},    {"ReqType", "Req_Type_"}};
  for (auto& key : lookupKeys)
    cases.push_back({key[0], "ALL_IDX_", std::string("Inactive_;") + key[1], ixUnique | ixCaseInsensitive});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table + "." + c.Index);
    TIndexDefs indexes = db.ReadIndexDefs(c.Table);
    const TIndexDef* got = FindIndex(indexes, c.Index);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(SameFieldList(got->Fields, c.Fields)) << got->Fields;
    EXPECT_EQ(got->Options & (ixUnique | ixCaseInsensitive), c.Options);
  }
  EXPECT_EQ(db.ReadIndexDefs(tblLog).size(), 5u);
}

TEST_F(SchemaTest, InstallAddsTheAdministratorAndTheSettingsFile) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  EXPECT_EQ(Count(db, tblPeople), 1);
  const std::string key = LookupKeyField(tblPeople);
  EXPECT_EQ(db.QueryValue("SELECT " + Q(key) + " FROM " + Q(tblPeople)).AsString(), "ADMIN");
  EXPECT_EQ(db.QueryValue("SELECT " + Q(fldPerm) + " FROM " + Q(tblPeople)).AsString(), "System");
  EXPECT_TRUE(db.QueryValue("SELECT " + Q(fldPassword) + " FROM " + Q(tblPeople)).IsNull());
  EXPECT_EQ(db.QueryValue("SELECT " + Q(fldInactive) + " FROM " + Q(tblPeople)).AsInteger(), 0);
  EXPECT_EQ(db.QueryValue("SELECT " + Q(fldAccessID) + " FROM " + Q(tblPeople)).AsInteger(),
            AccessCheckValue("ADMIN|System"));
  for (const auto& name : SchemaTableNames()) {
    if (!SameText(name, tblPeople)) {
      EXPECT_EQ(Count(db, name), 0) << name;
    }
  }

  EXPECT_TRUE(fs::exists(fs::path(FFolder) / "KestroSys.ini"));
  EXPECT_EQ(ReadDatabaseLevel(FFolder), CurrentDatabaseLevel);
  EXPECT_EQ(CurrentDatabaseLevel, 3);
  EXPECT_TRUE(StagingLeftovers().empty());
}

// A fresh install sends mail by SMTP (both kinds), and ADMIN takes the mail
// address given; a text that is no address is refused before anything is made.
TEST_F(SchemaTest, InstallSetsSMTPMailAndAdminsAddress) {
  InstallDatabase(FFolder, std::string(), "admin@example.org");
  TVeskMailInfo info;
  TIniMemo settings((fs::path(FFolder) / "KestroSys.ini").string());
  info.LoadFromIni(settings);
  EXPECT_EQ(info.MailType(), mtSMTP);
  EXPECT_EQ(info.NotifyType(), mtSMTP);
  {
    TSession session;
    TDatabase& db = session.OpenDatabase("Kestro", FFolder);
    EXPECT_EQ(db.QueryValue("SELECT " + Q(fldEmail) + " FROM " + Q(tblPeople)).AsString(), "admin@example.org");
  }
  const std::string other = (FRoot / "other").string();
  EXPECT_THROW(InstallDatabase(other, std::string(), "not an address"), ESchemaError);
  EXPECT_FALSE(fs::exists(other));
}

// The settings file names the columns of the work-request lists: fields of
// Log, the id first, none twice. The read-me page the client offers lies in
// the server folder; one the folder holds already is kept.
TEST_F(SchemaTest, InstallWritesTheDefaultColumnsAndTheReadMePage) {
  InstallDatabase(FFolder);
  TIniMemo settings((fs::path(FFolder) / SystemSettingsFileName).string());
  TStringList columns;
  settings.ReadSection(tblLog + ":DefaultColumns", columns);
  std::vector<std::string> names(columns.begin(), columns.end());
  EXPECT_EQ(names, InstalledDefaultColumns());
  ASSERT_GE(names.size(), 8u);
  EXPECT_EQ(names.front(), fldID);
  const TTableSchema log = TableSchema(tblLog);
  std::set<std::string> seen;
  for (const auto& name : names) {
    EXPECT_TRUE(seen.insert(UpperCase(name)).second) << name << " twice";
    EXPECT_TRUE(std::any_of(log.Fields.begin(), log.Fields.end(),
                            [&](const TFieldDef& field) { return SameText(field.Name, name); }))
        << name << " is no field of " << tblLog;
  }
  for (const std::string& wanted : {fldTitle, fldStatus, fldPriority, fldOwner, fldOpenDate, fldTarget})
    EXPECT_TRUE(seen.count(UpperCase(wanted))) << wanted;

  const std::string page = ReadText(fs::path(FFolder) / ReadMePageFileName);
  EXPECT_EQ(page.rfind("<html>", 0), 0u) << page.substr(0, 40);
  for (const char* text : {"</html>", "work-request tracker", "ADMIN", "kestrodb password", "KestroSys.ini"})
    EXPECT_NE(page.find(text), std::string::npos) << text;

  // Every template the programs read by default is there: the print, mail,
  // notification and save templates of each kind (the settings' defaults)
  // and the table template of the server folder.
  const TemplateInfoType defaults;
  for (const std::string& name : {defaults.PrintTemplate, defaults.MailTemplate, defaults.NotifyTemplate,
                                  defaults.TextTemplate, defaults.RTFTemplate, defaults.HTMLTemplate}) {
    const std::string text = ReadText(fs::path(FFolder) / "Template" / "Print" / name);
    EXPECT_EQ(text, InstalledTemplateText(name)) << name;
    EXPECT_FALSE(text.empty()) << name;
  }
  EXPECT_EQ(ReadText(fs::path(FFolder) / TableTemplateFileName), InstalledTemplateText(TableTemplateFileName));
  EXPECT_NE(InstalledTemplateText(TableTemplateFileName).find("[$table.table]"), std::string::npos);
  EXPECT_EQ(InstalledTemplateText("Default.rtf").rfind("{\\rtf1", 0), 0u);

  // The default print templates name fields the work requests have.
  for (const char* name : {"Default.htm", "Default.txt", "Default.rtf"}) {
    const std::string text = ReadText(fs::path(FFolder) / "Template" / "Print" / name);
    ASSERT_FALSE(text.empty()) << name;
    for (size_t open = text.find("[_"); open != std::string::npos; open = text.find("[_", open + 1)) {
      std::string tag = text.substr(open + 1, text.find_first_of("]!", open) - open - 1);
      MapName(tag);   // as the report maps a template's names
      EXPECT_TRUE(std::any_of(log.Fields.begin(), log.Fields.end(),
                              [&](const TFieldDef& field) { return SameText(field.Name, tag); }))
          << name << ": " << tag << " is no field of " << tblLog;
    }
  }

  // A folder's own read-me page and templates stay as they are.
  const std::string site = (FRoot / "site").string();
  fs::create_directories(fs::path(site) / "Template" / "Print");
  { std::ofstream(fs::path(site) / ReadMePageFileName) << "<html>Our own page</html>"; }
  { std::ofstream(fs::path(site) / "Template" / "Print" / "Default.htm") << "<html>[_Title]</html>"; }
  InstallDatabase(site);
  EXPECT_EQ(ReadText(fs::path(site) / ReadMePageFileName), "<html>Our own page</html>");
  EXPECT_EQ(ReadText(fs::path(site) / "Template" / "Print" / "Default.htm"), "<html>[_Title]</html>");
  EXPECT_FALSE(ReadText(fs::path(site) / "Template" / "Print" / "Default.txt").empty());
}

TEST_F(SchemaTest, InstallRefusesAFolderThatHoldsADatabaseAndChangesNothing) {
  InstallDatabase(FFolder);
  {
    TSession session;
    TDatabase& db = session.OpenDatabase("Kestro", FFolder);
    db.ExecSQL("INSERT INTO " + Q(tblPriority) + " (" + Q(fldPriority) + ", " + Q(fldInactive) + ") VALUES (?, 0)",
               {"1-Urgent"});
  }
  const std::string settings = ReadText(fs::path(FFolder) / "KestroSys.ini");
  try {
    InstallDatabase(FFolder);
    FAIL() << "a second install must fail";
  } catch (const ESchemaError& e) {
    EXPECT_NE(std::string(e.what()).find(FFolder), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("already holds a database"), std::string::npos) << e.what();
  }
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  EXPECT_EQ(Count(db, tblPriority), 1);
  EXPECT_EQ(Count(db, tblPeople), 1);
  EXPECT_EQ(ReadText(fs::path(FFolder) / "KestroSys.ini"), settings);
  EXPECT_TRUE(StagingLeftovers().empty());
}

TEST_F(SchemaTest, InstallRefusesFoldersItCannotUse) {
  // A folder that holds only a settings file keeps it untouched, and gets no database.
  fs::create_directories(FFolder);
  { std::ofstream(fs::path(FFolder) / "KestroSys.ini") << "[Settings]\nServerPath=/srv/kestro\n"; }
  EXPECT_EQ(ReadDatabaseLevel(FFolder), -1);
  EXPECT_THROW(InstallDatabase(FFolder), ESchemaError);
  EXPECT_FALSE(DatabaseExists(FFolder));
  EXPECT_EQ(ReadText(fs::path(FFolder) / "KestroSys.ini"), "[Settings]\nServerPath=/srv/kestro\n");
  EXPECT_TRUE(StagingLeftovers().empty());

  // A path that is a file.
  const std::string file = (FRoot / "plain-file").string();
  { std::ofstream(file) << "x"; }
  EXPECT_THROW(InstallDatabase(file), ESchemaError);
  EXPECT_THROW(InstallDatabase(""), ESchemaError);

  // A missing folder is made, parents included.
  const std::string nested = (FRoot / "a" / "b").string();
  InstallDatabase(nested);
  EXPECT_TRUE(DatabaseExists(nested));
}

// ---- demo data --------------------------------------------------------------

TEST_F(SchemaTest, DemoDataFillsEveryTableConsistently) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  TDemoDataCounts counts = FillDemoData(db, 400, 7);

  EXPECT_EQ(counts.Requests, 400);
  EXPECT_EQ(Count(db, tblLog), 400);
  EXPECT_EQ(db.QueryValue("SELECT MIN(" + Q(fldID) + ") || '-' || MAX(" + Q(fldID) + ") FROM " + Q(tblLog)).AsString(),
            "1-400");
  EXPECT_EQ(Count(db, tblPeople), counts.People + 1);
  EXPECT_GE(counts.People, 40);
  // Every active person's group is guarded by its rights check value; guests
  // and people who left carry none, as the people window stores them.
  {
    TQuery query(&db);
    query.SetSQL("SELECT " + Q(LookupKeyField(tblPeople)) + ", " + Q(fldPerm) + ", " + Q(fldAccessID) + ", " +
                 Q(fldInactive) + " FROM " + Q(tblPeople));
    query.Open();
    int guarded = 0, unguarded = 0;
    for (query.First(); !query.Eof(); query.Next()) {
      SCOPED_TRACE(query.Fields(0).AsString());
      if (query.Fields(3).AsInteger() != 0 || SameText(query.Fields(1).AsString(), "Guest")) {
        EXPECT_TRUE(query.Fields(2).IsNull());
        ++unguarded;
      } else {
        EXPECT_EQ(query.Fields(2).AsInteger(),
                  AccessCheckValue(query.Fields(0).AsString() + "|" + query.Fields(1).AsString()));
        ++guarded;
      }
    }
    EXPECT_GT(guarded, 40);
    EXPECT_GT(unguarded, 0);
  }
  EXPECT_EQ(Count(db, tblLogCmt), counts.Notes);
  EXPECT_EQ(Count(db, tblLogRel), counts.Relations);
  EXPECT_EQ(Count(db, tblLogChg), counts.Changes);
  EXPECT_GT(counts.Notes, 100);
  EXPECT_GT(counts.Relations, 10);
  EXPECT_GE(counts.Changes, 400);
  for (const auto& table : {tblPriority, tblStatus, tblProject, tblCompany, tblTarget, tblProduct, tblReqType,
                            tblExtStat, tblLookups, tblRevTable})
    EXPECT_GT(Count(db, table), 0) << table;

  // Every relation has its mirror row: peer with peer, parent with child.
  const std::string mirror = "NOT EXISTS (SELECT 1 FROM " + Q(tblLogRel) + " m WHERE m." + Q(fldID) + " = r." +
                             Q(fldOtherID) + " AND m." + Q(fldOtherID) + " = r." + Q(fldID) + " AND m." +
                             Q(fldRelation) + " = CASE r." + Q(fldRelation) + " WHEN 1 THEN 2 WHEN 2 THEN 1 ELSE r." +
                             Q(fldRelation) + " END)";
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM " + Q(tblLogRel) + " r WHERE " + mirror).AsInteger(), 0);
  EXPECT_GT(Count(db, tblLogRel, Q(fldRelation) + " = 1"), 0);
  EXPECT_GT(Count(db, tblLogRel, Q(fldRelation) + " = 0"), 0);
  EXPECT_EQ(Count(db, tblLogRel, Q(fldRelation) + " = 1"), Count(db, tblLogRel, Q(fldRelation) + " = 2"));
  // At most one parent per request, never itself.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM (SELECT " + Q(fldID) + " FROM " + Q(tblLogRel) + " WHERE " +
                          Q(fldRelation) + " = 1 GROUP BY " + Q(fldID) + " HAVING COUNT(*) > 1)")
                .AsInteger(),
            0);
  EXPECT_EQ(Count(db, tblLogRel, Q(fldID) + " = " + Q(fldOtherID)), 0);

  // People fields hold known login ids; lookup fields known values.
  const std::string key = LookupKeyField(tblPeople);
  for (const auto& field : {fldOwner, fldAuthor, fldClosedBy, fldCoOwner})
    EXPECT_EQ(
        Count(db, tblLog,
              Q(field) + " IS NOT NULL AND " + Q(field) + " NOT IN (SELECT " + Q(key) + " FROM " + Q(tblPeople) + ")"),
        0)
        << field;
  EXPECT_EQ(Count(db, tblLog, Q(fldStatus) + " NOT IN (SELECT " + Q(fldStatus) + " FROM " + Q(tblStatus) + ")"), 0);
  // Closed requests carry their close date and closer; open ones neither.
  EXPECT_GT(Count(db, tblLog, Q(fldClosed) + " = 1"), 0);
  EXPECT_GT(Count(db, tblLog, Q(fldClosed) + " = 0"), 0);
  EXPECT_EQ(
      Count(db, tblLog, Q(fldClosed) + " = 1 AND (" + Q(fldCloseDate) + " IS NULL OR " + Q(fldClosedBy) + " IS NULL)"),
      0);
  EXPECT_EQ(Count(db, tblLog, Q(fldClosed) + " = 0 AND " + Q(fldCloseDate) + " IS NOT NULL"), 0);
  // Notes count downwards from -1 within each request; change ids are unique.
  EXPECT_EQ(Count(db, tblLogCmt, Q(fldCommentID) + " >= 0"), 0);
  EXPECT_EQ(db.QueryValue("SELECT COUNT(DISTINCT " + Q(fldChangeID) + ") FROM " + Q(tblLogChg)).AsInteger(),
            counts.Changes);
  EXPECT_EQ(Count(db, tblLogChg, Q(fldChangeInfo) + " NOT LIKE '[Log.Edits]%'"), 0);

  // The fill leaves the indexes and the journal mode as the install made them.
  for (const auto& table : {tblLog, tblLogChg})
    EXPECT_EQ(db.ReadIndexDefs(table).size(), TableSchema(table).Indexes.size()) << table;
  EXPECT_EQ(LowerCase(db.QueryValue("PRAGMA journal_mode").AsString()), "wal");
}

// Everything the demo history records happened before the fill ended, and in
// its order: created, opened, then updated and closed. Enough requests that
// the newest ones are created on the day of the run and closed within days.
TEST_F(SchemaTest, DemoDataLiesBeforeTheRunAndInOrder) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  FillDemoData(db, 20000, 5);
  const TDateTime end = NowDateTime();

  struct TCase {
    std::string Table, Field;
  };
  const TCase stamps[] = {
      {tblLog, fldCreateDate}, {tblLog, fldOpenDate},  {tblLog, fldUpdated},        {tblLog, fldCloseDate},
      {tblLog, fldDescDate},   {tblLog, fldResUpdate}, {tblLogCmt, fldCommentDate}, {tblLogChg, fldUpdated},
  };
  for (const auto& c : stamps)
    EXPECT_EQ(Count(db, c.Table, Q(c.Field) + " > ?", {end}), 0) << c.Table << "." << c.Field;

  const std::string orders[] = {
      Q(fldOpenDate) + " < " + Q(fldCreateDate),
      Q(fldUpdated) + " < " + Q(fldOpenDate),
      Q(fldCloseDate) + " < " + Q(fldOpenDate),
      Q(fldClosed) + " = 1 AND " + Q(fldUpdated) + " <> " + Q(fldCloseDate),
  };
  for (const auto& where : orders) EXPECT_EQ(Count(db, tblLog, where), 0) << where;
}

// The change history of each demo request ends in the values the request
// holds, and each record lists its fields in the order of the table.
TEST_F(SchemaTest, DemoDataHistoryLeadsToTheStoredRequests) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  FillDemoData(db, 300, 11);

  std::map<std::string, int> fieldNo;
  for (const auto& field : TableSchema(tblLog).Fields) fieldNo[UpperCase(field.Name)] = field.FieldNo;

  // The last recorded new text of every field of every request.
  std::map<int64_t, std::map<std::string, std::string>> recorded;
  TQuery changes(&db);
  changes.SetSQL("SELECT " + Q(fldID) + ", " + Q(fldChangeInfo) + " FROM " + Q(tblLogChg) + " ORDER BY " +
                 Q(fldChangeID));
  changes.Open();
  for (changes.First(); !changes.Eof(); changes.Next()) {
    TStringList lines;
    lines.SetText(changes.Fields(1).AsString());
    int lastNo = 0;
    for (int i = 1; i < lines.Count(); ++i) {
      const std::string name = lines.Names(i);
      const std::string field = UpperCase(name.substr(0, name.size() - 2));
      ASSERT_EQ(fieldNo.count(field), 1u) << lines[i];
      EXPECT_GE(fieldNo[field], lastNo) << lines.Text();
      lastNo = fieldNo[field];
      if (name.substr(name.size() - 2) == ".2")
        recorded[changes.Fields(0).AsInteger()][field] = lines.ValueFromIndex(i);
    }
  }

  TQuery requests(&db);
  requests.SetSQL("SELECT " + Q(fldID) + ", " + Q(fldStatus) + ", " + Q(fldOwner) + ", " + Q(fldClosedBy) + " FROM " +
                  Q(tblLog));
  requests.Open();
  int checked = 0;
  for (requests.First(); !requests.Eof(); requests.Next()) {
    const int64_t id = requests.Fields(0).AsInteger();
    SCOPED_TRACE("request " + std::to_string(id));
    auto& fields = recorded[id];
    EXPECT_EQ(fields[UpperCase(fldStatus)], requests.Fields(1).AsString());
    EXPECT_EQ(fields[UpperCase(fldOwner)], requests.Fields(2).AsString());
    if (!requests.Fields(3).IsNull()) {
      EXPECT_EQ(fields[UpperCase(fldClosedBy)], requests.Fields(3).AsString());
    }
    ++checked;
  }
  EXPECT_EQ(checked, 300);
}

// The demo's field rules make the work-request form what a site's is: each
// lookup field names its table (read back through the rules reader, so the
// names are the ones the program matches), the form's date fields use the
// calendar, a new request starts in an open status at medium priority, title
// and owner are required, every ruled field has usage notes, and every value
// a demo request holds in a ruled lookup field is an active value of that
// table, so any request can be saved unchanged. A rule the database has
// already is kept.
TEST_F(SchemaTest, DemoDataRulesNameTheLookupTablesOfItsValues) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  const TDemoDataCounts counts = FillDemoData(db, 400, 7);

  TTable log(&db);
  log.SetTableName(tblLog);
  log.Open();
  TTableRules rules;
  rules.SetTableName(tblLog);
  TRuleTables(db).LoadTable(rules, &log);

  struct TCase {
    std::string Field, LookupTab;
    bool Calendar;
    std::string Default;
    bool Required;
  };
  const TCase cases[] = {
      {fldTitle, "", false, "", true},
      {fldPriority, tblPriority, false, "3-Medium", false},
      {fldStatus, tblStatus, false, "New", false},
      {fldExtStatus, tblExtStat, false, "", false},
      {fldCustomer, tblCompany, false, "", false},
      {fldProduct, tblProduct, false, "", false},
      {fldProject, tblProject, false, "", false},
      {fldReqType, tblReqType, false, "", false},
      {fldTarget, tblTarget, true, "", false},
      {fldNxtAction, "", true, "", false},
      {fldOwner, tblPeople, false, "", true},
      {fldCoOwner, tblPeople, false, "", false},
      {fldAuthor, tblPeople, false, "", false},
      {fldClosedBy, tblPeople, false, "", false},
      {fldDescription, "", false, "", false},
  };
  EXPECT_EQ(counts.Rules, int64_t(std::size(cases)));
  EXPECT_EQ(rules.Items().size(), std::size(cases));
  const std::string notes =
      "SELECT " + Q(fldRuleHelp) + " FROM " + Q(tblRules) + " WHERE UPPER(" + Q(fldRuleFieldName) + ") = UPPER(?)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    EXPECT_TRUE(SameText(rules.GetLookupTab(c.Field), c.LookupTab)) << rules.GetLookupTab(c.Field);
    EXPECT_EQ(rules.UsesCalendar(c.Field), c.Calendar);
    EXPECT_EQ(rules.IsRequired(c.Field), c.Required);
    ASSERT_NE(rules.Find(c.Field), nullptr);
    EXPECT_EQ(rules.Find(c.Field)->Default, c.Default);
    EXPECT_GT(db.QueryValue(notes, {c.Field}).AsString().size(), 20u);
  }

  // A default is an active value of its table, and the status it gives is an
  // open one.
  for (const std::string& field : {fldPriority, fldStatus}) {
    SCOPED_TRACE(field);
    const std::string table = rules.GetLookupTab(field);
    EXPECT_EQ(Count(db, table, "UPPER(" + Q(LookupKeyField(table)) + ") = UPPER(?) AND " + Q(fldInactive) + " = 0",
                    {rules.Find(field)->Default}),
              1);
  }
  EXPECT_EQ(Count(db, tblStatus, Q(fldStatus) + " = 'New' AND " + Q(fldAction) + " = 0"), 1);

  // A new request given only a title: the defaults fill status and priority,
  // and the save is refused for the missing owner, with the program's words.
  log.Insert();
  log.FieldByName(fldTitle).SetAsString("Printer on floor 3 is jammed");
  const std::vector<std::string> filled = rules.ApplyDefaults(log);
  EXPECT_EQ(filled.size(), 2u);
  EXPECT_EQ(log.FieldByName(fldStatus).AsString(), "New");
  EXPECT_EQ(log.FieldByName(fldPriority).AsString(), "3-Medium");
  std::string message;
  EXPECT_TRUE(SameText(rules.FindMissingRequired(log, message), fldOwner));
  EXPECT_EQ(message, "The '" + log.FieldByName(fldOwner).DisplayLabel() + "' field is required.");
  log.FieldByName(fldOwner).SetAsString("ADMIN");
  EXPECT_EQ(rules.FindMissingRequired(log, message), "");
  log.Cancel();

  // Every ruled lookup field holds values, and each is an active key of its
  // table (compared without regard to case, as the lookup check does).
  int checked = 0;
  for (const auto& rule : rules.Items()) {
    if (rule->LookupTab.empty()) continue;
    SCOPED_TRACE(rule->FieldName + " -> " + rule->LookupTab);
    const std::string field = Q(rule->FieldName), key = Q(LookupKeyField(rule->LookupTab));
    const std::string filled = field + " IS NOT NULL AND " + field + " <> ''";
    EXPECT_GT(Count(db, tblLog, filled), 0);
    EXPECT_EQ(Count(db, tblLog,
                    filled + " AND UPPER(" + field + ") NOT IN (SELECT UPPER(" + key + ") FROM " + Q(rule->LookupTab) +
                        " WHERE " + Q(fldInactive) + " = 0)"),
              0);
    ++checked;
  }
  EXPECT_EQ(checked, 12);
  // Some values of the lookup tables are inactive all the same: the check
  // above is not empty-handed by accident.
  EXPECT_GT(Count(db, tblTarget, Q(fldInactive) + " = 1"), 0);
  EXPECT_GT(Count(db, tblPeople, Q(fldInactive) + " = 1"), 0);

  // A site's own rule of a field stays as it is.
  const std::string site = (FRoot / "site").string();
  InstallDatabase(site);
  TDatabase& siteDb = session.OpenDatabase("Site", site);
  siteDb.ExecSQL("INSERT INTO " + Q(tblRules) + " (" + Q(fldRuleTableName) + ", " + Q(fldRuleFieldName) + ", " +
                     Q(fldRuleLabel) + ", " + Q(fldRuleRequired) + ") VALUES (?, ?, ?, ?)",
                 {UpperCase(tblLog), UpperCase(fldPriority), "Urgency", 1});
  EXPECT_EQ(FillDemoData(siteDb, 5, 7).Rules, int64_t(std::size(cases)) - 1);
  EXPECT_EQ(Count(siteDb, tblRules), int64_t(std::size(cases)));
  EXPECT_EQ(siteDb
                .QueryValue("SELECT " + Q(fldRuleLabel) + " || '/' || COALESCE(" + Q(fldRuleLookupTab) + ", '') FROM " +
                            Q(tblRules) + " WHERE " + Q(fldRuleLabel) + " IS NOT NULL")
                .AsString(),
            "Urgency/");
}

TEST_F(SchemaTest, DemoDataIsRepeatableAndGoesOnlyIntoANewDatabase) {
  auto titles = [&](const std::string& folder, uint64_t seed) {
    InstallDatabase(folder);
    TSession session;
    TDatabase& db = session.OpenDatabase("Kestro", folder);
    FillDemoData(db, 50, seed);
    return db
        .QueryValue("SELECT group_concat(" + Q(fldTitle) + " || " + Q(fldOwner) + ", '|') FROM (SELECT * FROM " +
                    Q(tblLog) + " ORDER BY " + Q(fldID) + ")")
        .AsString();
  };
  const std::string a = titles((FRoot / "a").string(), 3);
  EXPECT_EQ(titles((FRoot / "b").string(), 3), a);
  EXPECT_NE(titles((FRoot / "c").string(), 4), a);

  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", (FRoot / "a").string());
  const int64_t changes = Count(db, tblLogChg);
  EXPECT_THROW(FillDemoData(db, 10, 3), ESchemaError);
  EXPECT_EQ(Count(db, tblLog), 50);
  EXPECT_EQ(Count(db, tblLogChg), changes);
  EXPECT_THROW(FillDemoData(db, -1, 3), ESchemaError);
}

// A count the fill refuses leaves the database as installed: no people, no
// lookups, no requests, and no progress told (a fill that went ahead stops at
// its first batch).
TEST_F(SchemaTest, DemoDataRefusesBadCountsBeforeWritingAnything) {
  InstallDatabase(FFolder);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", FFolder);
  struct EStop {};
  struct TCase {
    int64_t Count;
    std::string MessagePart;
  };
  const TCase cases[] = {
      {-1, "negative"},
      {MaxDemoRequests + 1, std::to_string(MaxDemoRequests)},
      {std::numeric_limits<int64_t>::max(), std::to_string(MaxDemoRequests)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    try {
      FillDemoData(db, c.Count, 1, [](int64_t, int64_t) { throw EStop(); });
      ADD_FAILURE() << "no error";
    } catch (const ESchemaError& e) {
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    } catch (const EStop&) {
      ADD_FAILURE() << "a batch was written";
    }
    EXPECT_EQ(Count(db, tblPeople), 1);
    for (const auto& table : {tblPriority, tblLookups, tblRevTable, tblRules, tblLog, tblLogChg})
      EXPECT_EQ(Count(db, table), 0) << table;
  }
}

// The requests go in batches, each committed whole with its notes, relations
// and change records, in the journal mode the database has: other programs
// see each batch once it is told. A fill stopped after a batch keeps exactly
// the rows a complete fill of the same seed holds for the requests written.
TEST_F(SchemaTest, DemoDataCommitsWholeBatchesAndKeepsTheJournalMode) {
  const int64_t count = 2 * DemoBatchSize + 500;
  // The rows of the requests up to lastId, one text per table; relation rows
  // only between such requests.
  auto requestRows = [&](TDatabase& db, int64_t lastId) {
    const std::string id = Q(fldID), upTo = " <= " + std::to_string(lastId);
    const std::pair<std::string, std::string> parts[] = {
        {tblLog, Q(fldTitle) + " || ',' || " + Q(fldOwner) + " || ',' || " + Q(fldStatus)},
        {tblLogCmt, Q(fldCommentID) + " || ',' || " + Q(fldComments)},
        {tblLogChg, Q(fldChangeID) + " || ',' || " + Q(fldChangeInfo)},
        {tblLogRel, Q(fldRelation) + " || ',' || " + Q(fldOtherID)},
    };
    std::vector<std::string> rows;
    for (const auto& [table, columns] : parts) {
      std::string where = id + upTo;
      if (table == tblLogRel) where += " AND " + Q(fldOtherID) + upTo;
      rows.push_back(db.QueryValue("SELECT COUNT(*) || ':' || group_concat(x, '|') FROM (SELECT " + id + " || ',' || " +
                                   columns + " AS x FROM " + Q(table) + " WHERE " + where + " ORDER BY x)")
                         .AsString());
    }
    return rows;
  };

  const std::string whole = (FRoot / "whole").string();
  InstallDatabase(whole);
  TSession session;
  TDatabase& db = session.OpenDatabase("Kestro", whole);
  std::vector<std::pair<int64_t, int64_t>> told;
  FillDemoData(db, count, 9, [&](int64_t done, int64_t total) {
    told.emplace_back(done, total);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(LowerCase(db.QueryValue("PRAGMA journal_mode").AsString()), "wal");
    TSession other;
    TDatabase& seen = other.OpenDatabase("Other", whole);
    EXPECT_EQ(Count(seen, tblLog), done);
    EXPECT_EQ(Count(seen, tblLogChg, Q(fldID) + " > ?", {done}), 0);
  });
  const std::vector<std::pair<int64_t, int64_t>> batches = {
      {DemoBatchSize, count}, {2 * DemoBatchSize, count}, {count, count}};
  EXPECT_EQ(told, batches);
  EXPECT_EQ(LowerCase(db.QueryValue("PRAGMA journal_mode").AsString()), "wal");

  struct EStop {};
  const std::string stopped = (FRoot / "stopped").string();
  InstallDatabase(stopped);
  TDatabase& part = session.OpenDatabase("Part", stopped);
  EXPECT_THROW(FillDemoData(part, count, 9, [](int64_t, int64_t) { throw EStop(); }), EStop);
  EXPECT_FALSE(part.InTransaction());
  EXPECT_EQ(LowerCase(part.QueryValue("PRAGMA journal_mode").AsString()), "wal");
  EXPECT_EQ(part.ReadIndexDefs(tblLog).size(), TableSchema(tblLog).Indexes.size());
  EXPECT_GT(Count(part, tblPeople), 1);
  EXPECT_EQ(requestRows(part, count), requestRows(db, DemoBatchSize));
  EXPECT_EQ(Count(part, tblLog), DemoBatchSize);
}

// ---- info ---------------------------------------------------------------------

TEST_F(SchemaTest, InfoListsTablesWithRowCounts) {
  InstallDatabase(FFolder);
  TDatabaseInfo info = ReadDatabaseInfo(FFolder);
  EXPECT_EQ(info.DatabaseLevel, CurrentDatabaseLevel);
  ASSERT_EQ(info.Tables.size(), 23u);
  std::map<std::string, int64_t> rows;
  for (const auto& table : info.Tables) rows[table.TableName] = table.RowCount;
  EXPECT_EQ(rows.at(tblPeople), 1);
  EXPECT_EQ(rows.at(tblLog), 0);
}

// Info only reads: a database whose file is read-only is listed, and no
// byte of the file changes.
TEST_F(SchemaTest, InfoReadsAReadOnlyDatabaseWithoutChangingIt) {
  InstallDatabase(FFolder);
  const fs::path file = fs::path(FFolder) / DatabaseFileName;
  auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes();
  const auto time = fs::last_write_time(file);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(ReadDatabaseInfo(FFolder).Tables.size(), 23u);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(fs::last_write_time(file), time);
}

// The shared settings file chooses how safely commits reach the disk.
TEST_F(SchemaTest, SettingsFileChoosesTheCommitSafety) {
  InstallDatabase(FFolder);
  auto level = [&] {
    TSession session("Sync");
    return OpenKestroDatabase(session, "Main", FFolder).QueryValue("PRAGMA synchronous").AsInteger();
  };
  EXPECT_EQ(ReadSyncMode(FFolder), smNormal);
  EXPECT_EQ(level(), 1);
  TIniMemo settings((fs::path(FFolder) / SystemSettingsFileName).string());
  settings.WriteString(SettingsSection, SynchronousKey, "full");
  EXPECT_EQ(ReadSyncMode(FFolder), smFull);
  EXPECT_EQ(level(), 2);
}

TEST_F(SchemaTest, InfoFailsClearlyOnFoldersWithoutADatabase) {
  struct TCase {
    std::string Name;
    std::function<std::string()> Prepare;   // gives the folder to read
    std::string MessagePart;
  };
  const TCase cases[] = {
      {"missing folder", [&] { return (FRoot / "nowhere").string(); }, "does not exist"},
      {"empty folder",
       [&] {
         fs::create_directories(FRoot / "empty");
         return (FRoot / "empty").string();
       },
       "holds no database"},
      {"not a database",
       [&] {
         fs::create_directories(FRoot / "junk");
         std::ofstream(FRoot / "junk" / DatabaseFileName) << std::string(4096, 'x');
         return (FRoot / "junk").string();
       },
       "Cannot read the database"},
      {"a file",
       [&] {
         std::ofstream(FRoot / "file.txt") << "x";
         return (FRoot / "file.txt").string();
       },
       "is not a folder"},
      {"an empty database file",
       [&] {
         fs::create_directories(FRoot / "zero");
         std::ofstream(FRoot / "zero" / DatabaseFileName).flush();
         return (FRoot / "zero").string();
       },
       "not a Kestro database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = c.Prepare();
    try {
      ReadDatabaseInfo(folder);
      ADD_FAILURE() << "no error";
    } catch (const ESchemaError& e) {
      EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
  }
}
