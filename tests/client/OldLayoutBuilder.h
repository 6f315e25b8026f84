// Builds databases of the older layouts for the upgrade's tests and bench.
//
// Level 0: the server folder holds "Log" (work requests, notes, attachments,
// rules) and "Lookups" (People and the lookup tables), two embedded
// databases whose fields carry Paradox names, 40-character titles, short
// person fields, a Boolean and an auto-increment field, and no custom
// fields; the shared settings file has level 0, the two folders' paths and a
// TableAccess section.
// Level 1: an installed database of the current layout whose People lacks
// the settings memo, at level 1.
#pragma once

#include "data/Crypt.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace oldlayout {

inline TFieldDef F(const std::string& name, TFieldType type, int size = 0, bool required = false) {
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  return def;
}

inline TFieldDefs Numbered(TFieldDefs fields) {
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNo = int(i) + 1;
  return fields;
}

// A password hash that is quick to check in tests.
inline std::string QuickHash(const std::string& password) { return HashPassword(password, MinPasswordHashIterations); }

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Inserts count requests from id first on: every third closed, targets
// cycling through a date text and two plain ones.
inline void AddOldRequests(TDatabase& log, int first, int count) {
  const std::string sql =
      "INSERT INTO \"Log\" (\"_ID\", \"_Title\", \"_PRIORITY\", \"_DESCRIPTION\", \"_CLOSE_DATE\", \"_OWNER\", "
      "\"_STATUS\", \"_Target\", \"_Ext_Status\", \"_Approved\", \"_Check_Cmt\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?)";
  const char* targets[] = {"12/31/2000", "Release 2", ""};
  const char* owners[] = {"ANN", "BOSS", "JOE"};
  TTransaction transaction(log);
  for (int i = 0; i < count; ++i) {
    const int id = first + i;
    const bool closed = id % 3 == 0;
    log.ExecSQL(sql, {id, "Request " + std::to_string(id), "High", "Text of request " + std::to_string(id),
                      closed ? TValue(36500.5) : TValue(), owners[id % 3], closed ? "Closed" : "Open", targets[id % 3],
                      TValue(), TValue(id % 2 == 0), TValue()});
  }
  transaction.Commit();
}

// A site from before site secrets keys its rights check values with the
// built-in seed (its settings file holds no secret).
inline int64_t OldAccessValue(const std::string& text) {
  return AccessCheckValue(text, std::to_string(BuiltInCheckSeed));
}

struct TLevel0 {
  std::string Server, LogDir, LookupsDir, DatabaseDir, SettingsFile;
};

// The level-0 layout in the server folder (made when missing), with
// `requests` work requests.
inline TLevel0 BuildLevel0(const std::string& server, int requests) {
  namespace fs = std::filesystem;
  EnsureDataDictionary();
  TLevel0 layout;
  layout.Server = server;
  layout.LogDir = (fs::path(server) / "Log").string();
  layout.LookupsDir = (fs::path(server) / "Lookups").string();
  layout.DatabaseDir = (fs::path(server) / "Database").string();
  layout.SettingsFile = (fs::path(server) / SystemSettingsFileName).string();
  fs::create_directories(layout.LogDir);
  fs::create_directories(layout.LookupsDir);
  {
    TSession session("Build");
    TDatabase& log = session.OpenDatabase("OldLog", layout.LogDir, true);
    log.CreateTable("Log",
                    Numbered({F("_ID", ftInteger, 0, true), F("_Title", ftString, 40), F("_PRIORITY", ftString, 15),
                              F("_DESCRIPTION", ftMemo), F("_CLOSE_DATE", ftDateTime), F("_OWNER", ftString, 12),
                              F("_STATUS", ftString, 15), F("_Target", ftString, 20), F("_Ext_Status", ftString, 15),
                              F("_Approved", ftBoolean), F("_Check_Cmt", ftInteger)}),
                    {{"", "_ID", ixPrimary | ixUnique}, {"_OWNER_IDX", "_OWNER;_ID", ixCaseInsensitive}});
    log.CreateTable("LogAtt",
                    Numbered({F("_ID", ftInteger, 0, true), F("_Attach_ID", ftInteger, 0, true),
                              F("_Name", ftString, 255), F("_Type", ftSmallint)}),
                    {{"", "_ID;_Attach_ID", ixPrimary | ixUnique}, {"_NAME_IDX", "_Name", 0}});
    log.CreateTable("LogCmt",
                    Numbered({F("_ID", ftInteger, 0, true), F("_Comment_ID", ftInteger, 0, true),
                              F("_Comments", ftMemo), F("_Updated_By", ftString, 12)}),
                    {{"", "_ID;_Comment_ID", ixPrimary | ixUnique}});
    log.CreateTable("Rules",
                    Numbered({F("TableName", ftString, 20, true), F("FieldName", ftString, 30, true),
                              F("LookupTab", ftString, 20), F("CharCase", ftSmallint), F("Required", ftSmallint)}),
                    {{"", "TableName;FieldName", ixPrimary | ixUnique}});
    log.CreateTable("RulesReq",
                    Numbered({F("TableName", ftString, 20, true), F("FieldName", ftString, 30, true),
                              F("ID", ftInteger, 0, true), F("MasterFld", ftString, 30), F("Value", ftString, 60)}),
                    {{"", "TableName;FieldName;ID", ixPrimary | ixUnique}});
    log.ExecSQL("INSERT INTO \"LogAtt\" VALUES (1, 1, 'C:\\file.txt', 1), (1, 2, 'C:\\other.txt', 2)");
    log.ExecSQL("INSERT INTO \"LogCmt\" VALUES (1, 1, 'First note', 'ANN'), (2, 1, 'Second note', 'JOE')");
    log.ExecSQL(
        "INSERT INTO \"Rules\" VALUES ('LOG', '_TITLE', '', 1, NULL), ('LOG', '_Ext_Status', '', 0, 0), "
        "('LOG', '_PRIORITY', '', NULL, 1), ('LOG', '_OWNER', 'People', 0, 0)");
    log.ExecSQL("INSERT INTO \"RulesReq\" VALUES ('LOG', '_OWNER', 1, '_STATUS', 'Open')");
    AddOldRequests(log, 1, requests);

    TDatabase& lookups = session.OpenDatabase("OldLookups", layout.LookupsDir, true);
    lookups.CreateTable(
        "People",
        Numbered({F("_Login_ID", ftString, 12, true), F("_First_Name", ftString, 15), F("_Perm", ftString, 10),
                  F("_Access_ID", ftInteger), F("_Password", ftString, 160), F("_Profile_Info", ftMemo),
                  F("_Inactive", ftSmallint)}),
        {{"", "_Login_ID", ixPrimary | ixUnique}, {"_ALL_IDX", "_Inactive;_Login_ID", ixUnique | ixCaseInsensitive}});
    const std::string people = "INSERT INTO \"People\" VALUES (?, ?, ?, ?, ?, '', ?)";
    auto person = [&](const std::string& id, const std::string& group, const std::string& password, int inactive) {
      lookups.ExecSQL(people, {id, id, group, OldAccessValue(id + "|" + group),
                               password.empty() ? std::string() : QuickHash(password), inactive});
    };
    person("BOSS", "Admin", "secret", 0);
    person("JOE", "User", "joepass", 0);
    person("OLD", "System", "oldpass", 1);
    lookups.ExecSQL(people, {"FAKE", "FAKE", "System", 0, QuickHash("fake"), 0});   // group set outside the program
    lookups.CreateTable(
        "Status",
        Numbered({F("_STATUS", ftString, 15, true), F("_Description", ftString, 60), F("_Inactive", ftSmallint)}),
        {{"", "_STATUS", ixPrimary | ixUnique}, {"_ALL_IDX", "_Inactive;_STATUS", ixUnique | ixCaseInsensitive}});
    lookups.ExecSQL("INSERT INTO \"Status\" VALUES ('Open', 'Being worked on', 0), ('Closed', 'Done', 0)");
  }
  WriteFile(layout.SettingsFile, "[Settings]\nDatabaseLevel=0\n[Log]\nPath=" + layout.LogDir + "\n[Lookups]\nPath=" +
                                     layout.LookupsDir + "\n[TableAccess]\nStatus=ABCD\nStatus.DisplayType=1\n");
  SetSiteSecret("");   // what a start on the site loads
  return layout;
}

// A level-1 database in the folder: installed, then People without the
// settings memo (two people kept), and level 1 in the settings file.
inline void BuildLevel1(const std::string& folder) {
  EnsureDataDictionary();
  InstallDatabase(folder);
  {
    TSession session("Build");
    TDatabase& db = session.OpenDatabase("Build", folder);
    db.DeleteTable(tblPeople);
    TTableSchema schema = TableSchema(tblPeople);
    TFieldDefs fields;
    for (const TFieldDef& def : schema.Fields)
      if (!SameText(def.Name, fldSettings)) fields.push_back(def);
    db.CreateTable(tblPeople, Numbered(fields), schema.Indexes);
    const std::string sql = "INSERT INTO " + QuoteIdent(tblPeople) + " (" + QuoteIdent(fldLoginID) + ", " +
                            QuoteIdent(fldPerm) + ", " + QuoteIdent(fldAccessID) + ", " + QuoteIdent(fldPassword) +
                            ", " + QuoteIdent(fldInactive) + ") VALUES (?, ?, ?, ?, 0)";
    db.ExecSQL(sql, {"BOSS", "System", OldAccessValue("BOSS|System"), QuickHash("secret")});
    db.ExecSQL(sql, {"JOE", "User", OldAccessValue("JOE|User"), QuickHash("joepass")});
    db.ExecSQL("INSERT INTO " + QuoteIdent(tblRules) + " (" + QuoteIdent(fldRuleTableName) + ", " +
                   QuoteIdent(fldRuleFieldName) + ", " + QuoteIdent(fldRuleLookupTab) + ") VALUES ('LOG', ?, '')",
               {fldExtStatus});
  }
  WriteFile((std::filesystem::path(folder) / SystemSettingsFileName).string(), "[Settings]\nDatabaseLevel=1\n");
  SetSiteSecret("");   // what a start on the site loads
}

}   // namespace oldlayout
