/*
 * Owns what one session works with: the engine session, the shared tables, the lookup cache, the
 * table rules and the change poll. StartEngine comes first and the main database must be open,
 * since the setup methods look it up through the engine session. SetupSharedTables comes before
 * the cache and the notifications, which are handed its tables. Opening the log table sets the
 * mark from which PollChanges goes on.
 */
#include "requests/SessionData.h"

#include "requests/RequestSave.h"

#include "data/Callback.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Rules.h"
#include "data/VeskLookupCache.h"
#include "data/VeskNotify.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Database.h"
#include "engine/Table.h"

#include <algorithm>
#include <stdexcept>

TSessionData::TSessionData()
    : FPermission(std::make_unique<TVeskPermission>()),
      FNotifications(std::make_unique<TVeskNotifications>()),
      FNotifyList(std::make_unique<TVeskNotifyList>()) {
  FNotifyList->SetCommonNotify(FNotifications.get());
}

TSessionData::~TSessionData() {
  // Closing can fail, and an exception that leaves a destructor ends the program, so it is traced
  // and the teardown goes on.
  try {
    CloseTables();
  } catch (const std::exception& error) {
    WriteTrace("Session", error.what());
  }
  FreeTables();
  // The global pointer must not outlive the engine session it points to; a default that is some
  // other session is left alone.
  if (DefaultSession == FSession.get()) DefaultSession = nullptr;
}

TSession& TSessionData::StartEngine(const std::string& name, bool defaultSession) {
  // The engine session is made once: a later call ignores its name and returns the same one,
  // though it can still make it the default.
  if (!FSession) FSession = std::make_unique<TSession>(name);
  if (defaultSession) DefaultSession = FSession.get();
  return *FSession;
}

TDatabase* TSessionData::MainDatabase() { return FSession ? FSession->FindDatabase(MainDatabaseName) : nullptr; }

// ---- the shared tables ------------------------------------------------------

void TSessionData::SetupSharedTables() {
  TDatabase* database = MainDatabase();
  if (!database) throw std::runtime_error("The main database is not open.");
  FPeople = std::make_unique<TTable>(database);
  FPeople->SetTableName(tblPeople);
  FChangeTable = std::make_unique<TTable>(database);
  FChangeTable->SetTableName(tblLogChg);
  FTabLog = std::make_unique<TFilterTable>(database);
  FTabLog->SetTableName(tblLog);
  FTabLog->SetReadOnly(true);
  FTabLog->SetChangeTable(FChangeTable.get());
  FTabLog->SetChangeFieldName(fldChangeID);
  FTabLog->AfterOpen.Add([this](TDataSet&) { TabLogAfterOpen(); });
}

void TSessionData::SetupLookupCache() {
  FRevisions = std::make_unique<TVeskRevisions>();
  FRevisions->SetDatabase(MainDatabase());
  FLookupCache = std::make_unique<TVeskLookupCache>();
  FLookupCache->SetDatabase(MainDatabase());
  FLookupCache->SetRevisions(FRevisions.get());
  FLookupCache->SetSection("ObjectCache");
  FLookupCache->SetTableMap({"notes=logcmt", "related=logrel", "attach=logatt"});
  FLookupCache->SetLookupMap({"log._owner=people", "log._partner=people", "log._closer=people", "log._author=people",
                              "log._desc_author=people", "logcmt._updated_by=people"});
  FLookupCache->SetFieldSource(tblPeople, "User ID", "", nullptr, 0);
  const std::pair<const std::string*, const std::string*> sources[] = {
      {&fldStatus, &tblStatus},    {&fldExtStatus, &tblExtStat}, {&fldPriority, &tblPriority},
      {&fldCustomer, &tblCompany}, {&fldProject, &tblProject},   {&fldTarget, &tblTarget},
      {&fldProduct, &tblProduct},  {&fldReqType, &tblReqType}};
  for (const auto& [field, table] : sources) FLookupCache->SetFieldSource(*table, *table, *field, FTabLog.get(), 1);
  for (int i = 0; i < UserTables.Count(); ++i) FLookupCache->GetCache(UserTables[i]);
  FLookupCache->SetSettingsMemo(SystemSettings);
  FLookupCache->LoadAllSettings();
}

void TSessionData::SetupNotifications() { InstallRequestMailSender(*FNotifyList, FPeople.get()); }

// Finds the rules for a data set's table and loads them on first use. The key is the upper-cased
// name, so "People" and "PEOPLE" share one set. Null comes back when there is no name, no database
// or the load fails; a failure is not stored, so the next call tries again.
TTableRules* TSessionData::TableRules(TDataSet& dataSet) {
  std::string name = FLookupCache ? FLookupCache->DataSetTableName(dataSet) : std::string();
  if (name.empty())
    if (auto* table = dynamic_cast<const TTable*>(&dataSet)) name = table->TableName();
  if (FLookupCache && dynamic_cast<TFilterTable*>(&dataSet))
    if (TVeskTableCache* cache = FLookupCache->FindCache(name)) name = cache->Name();
  const std::string key = UpperCase(name);
  if (auto found = FRules.find(key); found != FRules.end()) return found->second.get();
  TDatabase* database = MainDatabase();
  if (!database || key.empty()) return nullptr;
  try {
    if (!FRuleTables)
      FRuleTables = std::make_unique<TRuleTables>(*database, [this](TTable& table) { OpenTable(table); });
    auto rules = std::make_unique<TTableRules>();
    rules->SetTableName(name);
    rules->SetPermission(FPermission.get());
    FRuleTables->LoadTable(*rules, &dataSet);
    // The map owns the rules: the pointer handed out is good until FreeTables clears the map.
    return (FRules[key] = std::move(rules)).get();
  } catch (const std::exception& error) {
    WriteTrace("Rules", name + ": " + error.what());
    return nullptr;
  }
}

// ---- the change poll ----------------------------------------------------------

void TSessionData::TabLogAfterOpen() {
  // Each opening of the log table starts the mark afresh. The ids gathered here are dropped; the
  // call is made for the mark it leaves in FLastChange.
  FLastChange = 0;
  std::vector<int64_t> ids;
  FTabLog->GetChangedIDs(ids, FLastChange);
  // The mark has 64 bits and is cut to the range of an int: 3000000000 becomes 2147483647, and a
  // value below -1 becomes -1. FLastChange keeps the full number.
  LastChangeID = int(std::clamp<int64_t>(FLastChange, -1, INT32_MAX));
  FCallBack = std::make_unique<TKestroCallBack>();
  FCallBack->SetCallBackType(CallTableChanged);
  FCallBack->SetTable(FTabLog.get());
  // If registering fails the callback is dropped, and TableChanged then answers false.
  if (!FCallBack->RegisterCallback()) FCallBack.reset();
}

std::vector<int64_t> TSessionData::PollChanges() {
  std::vector<int64_t> ids;
  if (!FTabLog) return ids;
  FTabLog->GetChangedIDs(ids, FLastChange);
  LastChangeID = int(std::clamp<int64_t>(FLastChange, -1, INT32_MAX));
  return ids;
}

// Returns the mark after a poll, or -1 without a log table. The ids of that poll are lost, so a
// caller who needs them must use PollChanges.
int64_t TSessionData::PollChangesNow() {
  if (!FTabLog) return -1;
  PollChanges();
  return FLastChange;
}

bool TSessionData::TableChanged() { return FCallBack && FCallBack->Poll(); }

// ---- the end ------------------------------------------------------------------

void TSessionData::CloseTables() {
  // The callback was given the log table, so it goes before that table is closed.
  FCallBack.reset();
  if (FPeople) FPeople->Close();
  if (FTabLog) FTabLog->Close();
}

void TSessionData::FreeTables() {
  // The collector's sender reads People: it goes first.
  FNotifyList->OnAddAddress = nullptr;
  FNotifyList->SendMail = nullptr;
  FCallBack.reset();
  FRules.clear();
  FRuleTables.reset();
  // The log table holds a bare pointer to the change table and so goes before it; the cache goes
  // before the revisions for the same reason.
  FTabLog.reset();
  FChangeTable.reset();
  FPeople.reset();
  FLookupCache.reset();
  FRevisions.reset();
}

void TSessionData::CloseDatabases() {
  if (!FSession) return;
  for (const auto& alias : FSession->DatabaseNames()) FSession->CloseDatabase(alias);
}
