// The web extension's test fixture: a demo database installed in a
// temporary server folder with the extension's folder "KestroWeb" below it
// (its Kestroweb.ini), people with known passwords and web access, and the
// extension started on it (once per fixture; the extension's state is the
// process's, so one fixture lives at a time).
#pragma once

#include "../data/InstalledDatabase.h"

#include "data/Crypt.h"
#include "data/DemoData.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/Types.h"
#include "platform/PrivateFolder.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/webkestrointerface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline constexpr const char* WebTestPassword = "web-Passw0rd-1";

// Whether an answer's text holds a part.
inline bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name a form's field is posted under.
inline std::string Form(const std::string& field) { return UpperCase(field); }

// A demo server folder: the database, its people and the extension's folder.
class TWebServerFolder {
 public:
  explicit TWebServerFolder(int requests = 30) {
    EnsureDataDictionary();
    FServer = FFolder.Sub("server");
    std::filesystem::remove(FServer);
    InstallDatabase(FServer);
    TSession session("fixture");
    TDatabase& database = OpenKestroDatabase(session, "Fixture", FServer);
    FillDemoData(database, requests);
    const std::string hash = HashPassword(WebTestPassword, MinPasswordHashIterations);
    // Every active person gets the password; web access as listed below.
    database.ExecSQL(
        "UPDATE " + QuoteIdent(database.StoredTableName(tblPeople)) + " SET " + QuoteIdent(fldPassword) + " = ?",
        {TValue(hash)});
    auto people = [&](const std::string& where) {
      std::vector<std::string> ids;
      for (const auto& row : TQuery::Rows(database, "SELECT " + QuoteIdent(fldLoginID) + " FROM " +
                                                        QuoteIdent(database.StoredTableName(tblPeople)) + " WHERE " +
                                                        where + " ORDER BY " + QuoteIdent(fldLoginID)))
        ids.push_back(row[0].AsString());
      return ids;
    };
    Users = people(QuoteIdent(fldPerm) + " = 'User' AND " + QuoteIdent(fldInactive) + " = 0");
    Inactive = people(QuoteIdent(fldInactive) + " = 1");
    // All but the last active user may use the web.
    for (size_t i = 0; i + 1 < Users.size(); ++i) SetWebAccess(database, Users[i], 0x3000);
    for (const auto& id : Inactive) SetWebAccess(database, id, 0x3000);
    NoWebAccess = Users.back();
    SetWebAccess(database, NoWebAccess, 0x1000);
    session.CloseDatabase("Fixture");

    ExtensionFolder = FServer + "/KestroWeb";
    std::filesystem::create_directories(ExtensionFolder);
    WriteWebIni("[Settings]\nServerPath=\nContextLife=10\n[Trace]\nLevel=2\n");
    std::filesystem::create_directories(FFolder.Sub("private"));
    SetPrivateUserFolder(FFolder.Sub("private"));
  }
  ~TWebServerFolder() { SetPrivateUserFolder({}); }

  const std::string& Server() const { return FServer; }
  std::string LibraryFile() const { return ExtensionFolder + "/libkestroweb.so"; }
  void WriteWebIni(const std::string& text) const { std::ofstream(ExtensionFolder + "/Kestroweb.ini") << text; }
  void AppendSystemIni(const std::string& text) const {
    std::ofstream(FServer + "/KestroSys.ini", std::ios::app) << text;
  }
  std::string Sub(const std::string& name) const { return FFolder.Sub(name); }
  // A statement on the database, through a session of its own.
  void Exec(const std::string& sql, const TValues& values = {}) const {
    TSession session("exec");
    TDatabase& database = OpenKestroDatabase(session, "Exec", FServer);
    database.ExecSQL(sql, values);
    session.CloseDatabase("Exec");
  }
  std::vector<TValues> Rows(const std::string& sql, const TValues& values = {}) const {
    TSession session("rows");
    TDatabase& database = OpenKestroDatabase(session, "Rows", FServer);
    auto rows = TQuery::Rows(database, sql, values);
    session.CloseDatabase("Rows");
    return rows;
  }
  int64_t ContextRows() const { return Rows("SELECT COUNT(*) FROM " + QuoteIdent(tblContexts))[0][0].AsInteger(); }
  // The first request made open, without notes, discussion or flag; its id.
  int64_t OpenRequestWithoutNotes() const {
    const int64_t id = Rows("SELECT MIN(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();
    Exec("DELETE FROM " + QuoteIdent(tblLogCmt) + " WHERE " + QuoteIdent(fldID) + " = ?", {TValue(id)});
    Exec("UPDATE " + QuoteIdent(tblLog) + " SET " + QuoteIdent(fldDiscussCmt) + " = 0, " + QuoteIdent(fldFlagCmt) +
             " = 0, " + QuoteIdent(fldStatus) + " = 'New', " + QuoteIdent(fldCloseDate) + " = NULL, " +
             QuoteIdent(fldClosedBy) + " = NULL WHERE " + QuoteIdent(fldID) + " = ?",
         {TValue(id)});
    return id;
  }

  std::vector<std::string> Users;      // active, group User, by login id
  std::vector<std::string> Inactive;   // people who left (with web access)
  std::string NoWebAccess;             // an active user with only one of the two web bits
  std::string ExtensionFolder;

 private:
  static void SetWebAccess(TDatabase& database, const std::string& id, int bits) {
    database.ExecSQL("UPDATE " + QuoteIdent(database.StoredTableName(tblPeople)) + " SET " +
                         QuoteIdent(fldProfileType) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
                     {TValue(bits), TValue(id)});
  }

  TDataTestFolder FFolder;
  std::string FServer;
};

// The extension started on a server folder, ended at destruction.
class TStartedExtension {
 public:
  explicit TStartedExtension(const TWebServerFolder& folder) {
    SetLibraryFile(folder.LibraryFile());
    CreateExtension(Result);
  }
  ~TStartedExtension() {
    TWKIReturn ignored;
    DestroyExtension(ignored);
    SetContextClock(nullptr);
    SetSessionWaitMilliseconds(30000);
  }
  TWKIReturn Result;
};

// A login that must succeed: the new context id.
inline std::string Login(const std::string& user, const std::string& password = WebTestPassword) {
  TWKIReturn result;
  WKICreateContext(user, password, result);
  EXPECT_EQ(result.rcMajor, 0) << result.rcShortText << " / " << result.rcLongText;
  return result.rcValue;
}
