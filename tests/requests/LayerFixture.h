// The fixture of the work-request layer's tests: no window and no
// application object. A newly installed database is the main database of a
// session's data (TSessionData, installed as the layer's session) with its
// shared tables and lookup cache, a clock, a User "ALICE" logged in, and a
// person double that records what the layer told and asked and answers from
// a script.
#pragma once

#include "../data/InstalledDatabase.h"

#include "requests/RequestChecks.h"
#include "requests/RequestPerson.h"
#include "requests/RequestSave.h"
#include "requests/RequestSession.h"
#include "requests/SessionData.h"
#include "requests/WorkData.h"

#include "data/Bookkeeping.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/VeskPerm.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Stands in for the person behind a save: every message and question is
// recorded as "caption: text" (questions as "? caption: text"); questions
// are answered from the queues, else with the layer's default.
class TPersonDouble : public TRequestPerson {
 public:
  std::vector<std::string> Heard;
  std::deque<bool> CancelChanged;   // answers to "Record Changed"
  std::deque<bool> ClearCoOwners;
  std::deque<bool> Unrelates;
  std::deque<bool> LookupFixes;   // true: the person made the value valid
  std::vector<std::string> Statuses;

  void Tell(const std::string& caption, const std::string& text) override { Heard.push_back(caption + ": " + text); }
  bool CancelChangedRecord(const std::string& text) override {
    Heard.push_back("? Record Changed: " + text);
    return Answer(CancelChanged, TRequestPerson::CancelChangedRecord(text));
  }
  bool ClearCoOwner(TField& owner, TField& coOwner, const std::string& question) override {
    Heard.push_back("? Duplicate Assignment: " + question);
    return Answer(ClearCoOwners, TRequestPerson::ClearCoOwner(owner, coOwner, question));
  }
  bool ConfirmUnrelate(const std::string& question) override {
    Heard.push_back("? Confirm Delete Relationship: " + question);
    return Answer(Unrelates, TRequestPerson::ConfirmUnrelate(question));
  }
  bool LookupValueRefused(TField& field, const std::string& table, int state) override {
    Heard.push_back("? Lookup " + field.FieldName() + " in " + table + ": " + std::to_string(state));
    const bool fixed = Answer(LookupFixes, false);
    // Made valid as a person would: a value of the table chosen instead.
    if (fixed) field.SetAsString("Open");
    return fixed;
  }
  void ShowStatusText(const std::string& text) override { Statuses.push_back(text); }
  // What was heard since the last call, then forgotten.
  std::vector<std::string> Take() { return std::exchange(Heard, {}); }

 private:
  static bool Answer(std::deque<bool>& answers, bool otherwise) {
    if (answers.empty()) return otherwise;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The session's data as a window-less program owns it; its person (who
// answers the relations' and People's questions) is the double.
class TTestSessionData : public TSessionData {
 public:
  TRequestPerson* Answers = nullptr;
  TRequestPerson& Person() override { return Answers ? *Answers : TSessionData::Person(); }
};

class LayerFixture : public ::testing::Test {
 protected:
  TInstalledDatabase Installed;
  TTestClock Clock;
  TPersonDouble Person;
  TTestSessionData Data;
  std::unique_ptr<TIniMemo> Settings;
  TStringList SavedLayout;

  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the layer needs no application object";
    MainDatabaseName = "Main";
    Settings = std::make_unique<TIniMemo>(Installed.Server() + "/" + SystemSettingsFileName);
    SystemSettings = Settings.get();
    Installed.Open(Data.StartEngine("Layer"), MainDatabaseName);
    Data.SetupSharedTables();
    Data.SetupLookupCache();
    Data.SetupNotifications();
    Data.TabLog()->Open();
    Data.Permission()->SetGroup("User");
    LoginInfo.UserName = "ALICE";
    LoginInfo.LoggedIn = true;
    SavedLayout = LayoutFields;
    LayoutFields.Clear();
    LayoutFields.Add(LowerCase(fldClosedBy));
    LayoutFields.Add(LowerCase(fldCoOwner));
    Data.Answers = &Person;
    InstallRequestSession(&Data);
  }
  void TearDown() override {
    FreeWorkData();
    InstallRequestSession(nullptr);
    LayoutFields = SavedLayout;
    LoginInfo = {};
    SystemSettings = nullptr;
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }

  TDatabase& Db() { return *Data.MainDatabase(); }
  void Exec(const std::string& sql, const TValues& params = {}) { Db().ExecSQL(sql, params); }
  void AddRequest(int id, const std::string& title, const std::string& status = "Open") {
    Exec("INSERT INTO " + QuoteIdent(tblLog) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldTitle) + ", " +
             QuoteIdent(fldStatus) + ") VALUES (?, ?, ?)",
         {id, title, status});
  }
  void AddStatus(const std::string& status, int action) {
    Exec("INSERT INTO " + QuoteIdent(tblStatus) + " (" + QuoteIdent(fldStatus) + ", " + QuoteIdent(fldAction) + ", " +
             QuoteIdent(fldInactive) + ") VALUES (?, ?, 0)",
         {status, action});
  }
  std::string Stored(int64_t id, const std::string& field) {
    const TValue value = Db().QueryValue(
        "SELECT " + QuoteIdent(field) + " FROM " + QuoteIdent(tblLog) + " WHERE " + QuoteIdent(fldID) + " = ?", {id});
    return value.IsNull() ? std::string("<null>") : value.AsString();
  }
  // The change records of a request: (user, memo), in change-number order.
  std::vector<std::pair<std::string, std::string>> Changes(int64_t id) {
    TTable table(&Db());
    table.SetTableName(tblLogChg);
    table.SetIndexFieldNames(fldChangeID);
    table.Open();
    std::vector<std::pair<std::string, std::string>> changes;
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName(fldID).AsInteger() == id)
        changes.emplace_back(table.FieldByName(fldUpdatedBy).AsString(), table.FieldByName(fldChangeInfo).AsString());
    return changes;
  }
};
