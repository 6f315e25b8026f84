#include "web/WebContext.h"
#include "web/WebMailNews.h"

#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/MailInfo.h"
#include "data/SQLConnect.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskPerm.h"
#include "data/VeskTabList.h"
#include "engine/Database.h"
#include "engine/Query.h"
#include "engine/ServerReason.h"
#include "engine/Table.h"
#include "maintenance/KestroPaths.h"
#include "requests/SessionData.h"
#include "web/WebGlobals.h"
#include "web/webkestrointerface.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

// The network user under which web logins are recorded.
static const char* const WebNetUser = "KestroWeb User";

namespace {

std::function<TDateTime()> Clock;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ContextsTableName(TDatabase& database) { return QuoteIdent(database.StoredTableName(tblContexts)); }

std::string StampText(TDateTime value) {
  if (!IsValidDateTime(value)) return InvalidDateText;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day, hour, minute, second);
  return text;
}

// A template name is a plain file name inside the template folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
         name != "..";
}

void KeepPlainTemplateNames(TemplateInfoType& info, const std::string& user) {
  const TemplateInfoType defaults;
  const std::pair<std::string*, const std::string*> names[] = {
      {&info.PrintTemplate, &defaults.PrintTemplate},   {&info.MailTemplate, &defaults.MailTemplate},
      {&info.NotifyTemplate, &defaults.NotifyTemplate}, {&info.TextTemplate, &defaults.TextTemplate},
      {&info.RTFTemplate, &defaults.RTFTemplate},       {&info.HTMLTemplate, &defaults.HTMLTemplate}};
  for (const auto& [name, fallback] : names)
    if (!PlainName(*name)) {
      Trace("Template name refused for " + TraceUser(user) + ": " + TraceUser(*name), 0);
      *name = *fallback;
    }
}

}   // namespace

TDateTime ContextNow() {
  if (Clock) return Clock();
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return seconds / 86400.0 + 25569.0;
}

void SetContextClock(std::function<TDateTime()> now) { Clock = std::move(now); }

void OpenWebDatabases(TSession& session) {
  if (DatabasePaths.UseSQL) {
    TVeskSQLConnect connection;
    connection.ReadSettings(*SystemSettings);
    session.OpenODBCDatabase(connection.DatabaseName(), connection.OdbcAttributes());
    return;
  }
  session.SetSyncMode(ReadSyncMode(DatabasePaths.ServerPath));
  OpenParadoxDatabase(session, DatabasePaths.MainDatabaseName, DatabasePaths.MainDataDir);
  if (DatabasePaths.DatabaseLevel <= 0 && !DatabasePaths.LookupsDatabaseName.empty())
    OpenParadoxDatabase(session, DatabasePaths.LookupsDatabaseName, DatabasePaths.LookupsDir);
}

TDatabaseHolders ReadDatabaseHolders() {
  if (DatabasePaths.UseSQL) return {};
  std::vector<std::string> folders{DatabasePaths.MainDataDir};
  if (DatabasePaths.DatabaseLevel <= 0) folders.push_back(DatabasePaths.LookupsDir);
  return ::ReadDatabaseHolders(folders);
}

// ============================================================ TWebUserContext

TWebUserContext::TWebUserContext(TWebUserContexts& owner, const std::string& contextId)
    : ContextID(contextId),
      FOwner(owner),
      FProfileStore(std::make_unique<TIniMemo>()),
      FSettingsStore(std::make_unique<TIniMemo>()),
      FDataStore(std::make_unique<TIniMemo>()) {
  Trace("* Context Create...", 1);
  FDataStore->SetNoFieldSync(true);
  Trace("* Context Created", 1);
}

TWebUserContext::~TWebUserContext() {
  Trace("****** Context Destroy: " + TraceId(ContextID) + " Usage Count: " + std::to_string(UsageCount), 1);
  CurrentTabList = nullptr;
  CurrentTable = nullptr;
  FStates.clear();   // the pages' state goes before the session it uses
  FTabList.reset();
  FFindLists.reset();
  if (FData) {
    Trace(">>>> Closing Session: S" + TraceId(ContextID), 2);
    try {
      FData->CloseTables();
      FData->FreeTables();
      FData->CloseDatabases();
    } catch (const std::exception& e) {
      Trace(std::string(">>>> Closing Session failed: ") + e.what(), 0);
    }
    Trace(">>>> Freeing Session: S" + TraceId(ContextID), 2);
    FData.reset();
  }
  if (HasSessionSlot) {
    TWKIReturn result;
    ReleaseSessionSlot(result);
  }
  Trace("* Context Destroyed: " + TraceId(ContextID), 1);
}

void TWebUserContext::EnterCall() {
  FSessionScope.emplace(FData.get());
  FUserScope.emplace(&Login, &Templates);
}

void TWebUserContext::LeaveCall() {
  FUserScope.reset();
  FSessionScope.reset();
}

TDatabase* TWebUserContext::Database() const { return FData ? FData->MainDatabase() : nullptr; }

TVeskLookupCache* TWebUserContext::LookupCache() {
  if (!FData) return nullptr;
  if (!FData->LookupCache()) {
    std::lock_guard<std::mutex> guard(FOwner.SettingsLock);
    FData->SetupLookupCache();
  }
  return FData->LookupCache();
}
TTable* TWebUserContext::PeopleTable() const { return FData ? FData->People() : nullptr; }

void TWebUserContext::Build(bool isNew, const std::string& storedData) {
  FData = std::make_unique<TSessionData>();
  TSession& session = FData->StartEngine("S" + ContextID, false);
  session.SetUserName(LoginID);
  Trace("Before activate session: S" + TraceId(ContextID), 2);
  OpenWebDatabases(session);
  Trace("After activate session: S" + TraceId(ContextID) + " Active=true", 2);
  FData->SetupSharedTables();
  Trace("Before create PeopleTable", 2);
  FData->OpenTable(*FData->People());
  Trace("PeopleTable Created", 2);

  if (isNew)
    FDataStore->Clear();
  else
    FDataStore->LoadFromText(storedData);

  FTabList = std::make_unique<TVeskTabList>();
  FTabList->SetDatabase(Database());
  FFindLists = std::make_unique<TVeskTabList>();
  FFindLists->SetDatabase(Database());
  // A tab on a person's index ("Owner Records") lists this user's requests:
  // the person is put into the range as the view is read, and left out of
  // it when the view is saved, as the desktop does.
  auto utils = std::make_shared<TMyAppUtils>(Database(), LoginID);
  const auto hookRanges = [utils](TFilterTable& table) {
    table.BeforeIniOpenRange.Add(
        [utils](TFilterTable& view, TStringList& lines) { utils->OpenUserRange(view.IndexName(), lines); });
    table.BeforeIniSaveRange.Add(
        [](TFilterTable& view, TStringList& lines) { TMyAppUtils::SaveUserRange(view.IndexName(), lines); });
  };
  FTabList->OnCreateTable = hookRanges;
  FFindLists->OnCreateTable = hookRanges;
  if (FDataStore->SectionExists("Tabs")) FFindLists->LoadFromIniMemo(*FDataStore);
  LoadUserSettings();
  CurrentTable = FTabList->Count() > 0 ? FTabList->GetTable(0) : nullptr;
}

void TWebUserContext::LocateContextUser() {
  TTable* people = PeopleTable();
  if (!people) throw std::runtime_error("Context ID Not Found: " + TraceId(ContextID));
  if (!people->Active()) FData->OpenTable(*people);
  if (people->RecordCount() > 0 && people->Fields(0).AsString() == LoginID) return;
  Trace("People Table Locate: " + TraceUser(LoginID), 2);
  bool found = false;
  if (people->Locate(fldLoginID, {LoginID}, loCaseInsensitive)) {
    const TField* inactive = people->FindField(fldInactive);
    found = !inactive || inactive->IsNull() || inactive->AsInteger() == 0;
  }
  if (!found) throw std::runtime_error("Context ID Not Found: " + TraceId(ContextID));
}

// The group of the person's row; a row whose rights check value fails is a
// guest, as on the desktop.
void TWebUserContext::SetGroupFrom(TTable& people) {
  TVeskPermission& permission = *FData->Permission();
  const std::string group = FieldText(people, fldPerm);
  bool known = false;
  for (const char* name : {"Guest", "User", "Admin", "System"})
    if (SameText(group, name)) known = true;
  if (known) {
    permission.SetGroup(group);
    if (!VerifyUserAccess(people)) {
      Trace("Rights check failed. Group set to guest: " + TraceUser(LoginID), 0);
      permission.SetGroup("Guest");
    }
  } else {
    Trace("Access Unknown Group. Group set to guest", 0);
    permission.SetGroup("Guest");
  }
}

void TWebUserContext::RefreshEditRight() {
  LocateContextUser();
  TTable& people = *PeopleTable();
  people.Refresh();
  if (!SameText(people.Fields(0).AsString(), LoginID)) LocateContextUser();
  SetGroupFrom(people);
  UserSettings.CanEdit = FData->Permission()->HasRight(vrEditRecords);
  UserSettings.DefaultToEdit = UserSettings.CanEdit && FSettingsStore->ReadBool("WebSettings", "DefaultToEdit", true);
}

bool TWebUserContext::HasWebAccess() {
  TDatabase* database = Database();
  if (!database) return false;
  const auto rows =
      TQuery::Rows(*database,
                   "SELECT " + QuoteIdent(fldProfileType) + ", " + QuoteIdent(fldInactive) + " FROM " +
                       QuoteIdent(database->StoredTableName(tblPeople)) + " WHERE " + QuoteIdent(fldLoginID) + " = ?",
                   {TValue(LoginID)});
  if (rows.empty()) return false;
  const int64_t type = rows[0][0].IsNull() ? 0 : rows[0][0].AsInteger();
  const bool inactive = !rows[0][1].IsNull() && rows[0][1].AsInteger() != 0;
  return !inactive && (type & WebAccessBits) == WebAccessBits;
}

void TWebUserContext::LoadUserSettings() {
  LocateContextUser();
  TTable& people = *PeopleTable();

  // The stores bound to the person's memos.
  FSettingsStore->Clear();
  FSettingsStore->LoadFromText(FieldText(people, fldSettings));
  FProfileStore->Clear();
  FProfileStore->LoadFromText(FieldText(people, fldProfileInfo));

  // The columns of the lists.
  TStringList columns;
  FSettingsStore->ReadSection("Log:DefaultColumns", columns);
  UserColumns.clear();
  if (columns.Count() == 0)
    UserColumns = DefaultColumns;
  else
    for (int i = 0; i < columns.Count(); ++i) UserColumns.push_back(columns[i]);

  // Who.
  LoginID = people.Fields(0).AsString();
  const std::string first = FieldText(people, fldFirstName);
  const std::string last = FieldText(people, fldLastName);
  FullName = first + (!first.empty() && !last.empty() ? " " : "") + last;
  if (FullName.empty()) FullName = LoginID;
  DefaultProject = FieldText(people, fldDefaultProject);
  Login.UserName = LoginID;
  Login.FullName = FullName;
  Login.DefaultProject = DefaultProject;
  Login.NetUser = "KestroWeb User";
  Login.LoggedIn = true;

  SetGroupFrom(people);

  // The web settings.
  UserSettings = TWKIUserSettings{};
  UserSettings.CanEdit = FData->Permission()->HasRight(vrEditRecords);
  UserSettings.DefaultToEdit = UserSettings.CanEdit && FSettingsStore->ReadBool("WebSettings", "DefaultToEdit", true);
  UserSettings.OpenMany = FSettingsStore->ReadBool("WebSettings", "OpenMany", false);
  UserSettings.WorkWidth = FSettingsStore->ReadString("WebSettings", "WorkWidth", "600");
  UserSettings.WorkHeight = FSettingsStore->ReadString("WebSettings", "WorkHeight", "800");
  UserSettings.ListLines = FSettingsStore->ReadString("WebSettings", "ListLines", "20");
  UserSettings.AutoRefresh = FSettingsStore->ReadBool("WebSettings", "AutoRefresh", true);

  // The tabs.
  ProfileName = FieldText(people, fldProfile);
  const TField* typeField = people.FindField(fldProfileType);
  ProfileType = typeField && !typeField->IsNull() ? int(typeField->AsInteger() & 15) : 0;
  if (ProfileType == 0) ProfileType = tfDefaultFile;
  if (TrimBlanks(ProfileName).empty() && ProfileType != tfPrivateMemo) ProfileType = tfDefaultFile;
  const std::string defaultTabFile = Web.ServerFolder + "Default.pkp";
  ProfileFile = defaultTabFile;
  if (ProfileType == tfOwnFile) {
    // An own tab file is read only from inside the server folder.
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(fs::path(Web.ServerFolder) / TrimBlanks(ProfileName), ec);
    const fs::path server = fs::weakly_canonical(fs::path(Web.ServerFolder), ec);
    const std::string wantedText = wanted.string();
    const std::string serverText = server.string() + "/";
    if (!ec && wantedText.compare(0, serverText.size(), serverText) == 0)
      ProfileFile = wantedText;
    else
      Trace("The tab file lies outside the server folder, the default is used: " + TraceUser(ProfileName), 0);
  }
  if (!LoadTabProfile(ProfileFile) && ProfileFile != defaultTabFile) {
    ProfileFile = defaultTabFile;
    LoadTabProfile(ProfileFile);
  }

  // Mail and template settings: the user's own or the system's, kept by the
  // context; the process-wide ones stay as they are.
  std::lock_guard<std::mutex> guard(FOwner.SettingsLock);
  PrivateMail = FSettingsStore->ReadBool("Mail", "Private", false);
  MailSettings = std::make_unique<TVeskMailInfo>();
  MailSettings->LoadFromIni(PrivateMail ? *FSettingsStore : *SystemSettings);
  PrivateTemplates = FSettingsStore->ReadBool("Templates", "Private", false);
  Templates = TemplateInfoType{};
  ReadTemplateInfo(PrivateTemplates ? *FSettingsStore : *SystemSettings, Templates);
  KeepPlainTemplateNames(Templates, LoginID);
}

bool TWebUserContext::LoadTabProfile(const std::string& file) {
  if (ProfileType == tfPrivateMemo) return FTabList->LoadFromIniMemo(*FProfileStore);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    Trace("The tab file cannot be found: " + file, 0);
    return false;
  }
  TIniMemo store(file);
  FTabList->LoadFromIniMemo(store);
  return true;
}

std::string TWebUserContext::StoredData() {
  if (FFindLists && FFindLists->Count() > 0) FFindLists->SaveToIniMemo(*FDataStore);
  return FDataStore->SaveToText();
}

void TabListText(TWebUserContext& context, TWKIReturn& result) {
  ClearReturn(result);
  TVeskTabList& tabs = context.TabList();
  std::string text;
  for (int i = 0; i < tabs.Count(); ++i) {
    const TFilterTable* table = tabs.GetTable(i);
    const std::string title = table && table->TitleLines().Count() > 0 ? table->TitleLines()[0] : std::string();
    text += tabs.GetTabName(i) + "\r" + "0\r" + title + "\r";
  }
  result.rcValue = text;
  result.rcShortText = "User tabs";
  result.rcLongText = std::to_string(tabs.Count()) + " user tabs found";
}

void SetCurrentTabList(TWebUserContext& context, int tabNumber, TWKIReturn& result) {
  ClearReturn(result);
  Trace("Tabno: " + std::to_string(tabNumber) + ", ABS(tabno):" + std::to_string(std::abs(tabNumber)), 2);
  context.CurrentTabList = nullptr;
  context.CurrentStore = nullptr;
  context.CurrentTable = nullptr;
  if (tabNumber >= 0 && tabNumber < context.TabList().Count()) {
    context.CurrentTabList = &context.TabList();
    context.CurrentStore = &context.ProfileStore();
    context.CurrentTable = context.TabList().GetTable(tabNumber);
    return;
  }
  if (tabNumber < 0 && -tabNumber - 1 < context.FindLists().Count()) {
    Trace("SetCurrentTabList - FindList", 2);
    context.CurrentTabList = &context.FindLists();
    context.CurrentStore = &context.DataStore();
    context.CurrentTable = context.FindLists().GetTable(-tabNumber - 1);
    return;
  }
  SetReturn(result, 1, 7, "Cannot Find Tab: " + std::to_string(tabNumber), "Cannot find the tab reference");
}

// ============================================================ TWebUserContexts

TWebUserContexts::TWebUserContexts()
    : FMain(std::make_unique<TSessionData>()),
      FSchedule(std::make_unique<TShutdownSchedule>()),
      FHeartbeat(std::make_unique<THeartbeatKeeper>()) {
  Trace("Contexts Created", 1);
  LastCleanupTime = LastCallTime = ContextNow();
}

TWebUserContexts::~TWebUserContexts() {
  try {
    EndAll();
  } catch (const std::exception& e) {
    Trace(std::string("DoCleanup Error: ") + e.what(), 0);
  }
  Trace("Contexts Destroy: Complete", 1);
}

TDatabase& TWebUserContexts::MainDatabase() {
  EnsureMainOpen();
  TDatabase* database = FMain->MainDatabase();
  if (!database) throw std::runtime_error("The main database is not open.");
  return *database;
}

TTable& TWebUserContexts::PeopleTable() {
  EnsureMainOpen();
  return *FMain->People();
}

TVeskLookupCache* TWebUserContexts::MainLookupCache() {
  EnsureMainOpen();
  return FMain->LookupCache();
}

bool TWebUserContexts::MainOpen() const { return FMain->MainDatabase() && FMain->People() && FMain->LookupCache(); }

void TWebUserContexts::EnsureMainOpen() {
  if (MainOpen() || !FMain->Engine()) return;
  Trace("@@@ MainSession Opened.", 1);
  try {
    if (!FMain->MainDatabase()) OpenWebDatabases(*FMain->Engine());
    FMain->SetupSharedTables();
    FMain->SetupLookupCache();
    // The host's use of the database shows in the registry from its first
    // call on, whatever that call reads (the maintenance utility counts the
    // tables in use, and a user's context may be rolled out between pages).
    FMain->OpenTable(*FMain->People());
  } catch (...) {
    // Held by the maintenance, or not there: nothing of it stays open.
    CloseMain();
    throw;
  }
}

void TWebUserContexts::CloseMain() {
  if (!FMain->MainDatabase()) return;
  try {
    FMain->CloseTables();
    FMain->FreeTables();
    FMain->CloseDatabases();
    Trace("@@@ MainSession Closed.", 1);
  } catch (const std::exception& e) {
    Trace(std::string("Closing the main session failed: ") + e.what(), 0);
  }
}

void TWebUserContexts::Open() {
  TSession& session = FMain->StartEngine("KestroMain");
  // The host's own rows in the registry: the maintenance utility names the
  // program that holds them, not the account it runs as.
  session.SetUserName(WebHostUserName);
  EnsureMainOpen();
  TDatabase& database = MainDatabase();
  // The tables of the web's own (the contexts, and the forms a save used)
  // are made here in a database loaded before they were, on an SQL server
  // as on the embedded database.
  Trace("Checking for Context Table", 1);
  for (const std::string* table : {&tblContexts, &tblSavedForms}) {
    const std::string what = *table == tblContexts ? std::string("Context Table") : *table + " Table";
    try {
      if (CreateLayoutTable(database, *table)) Trace(what + " Created", 1);
    } catch (const EDBEngineError& e) {
      // The whole text (with the statement) goes to the trace; the page
      // gives the server's own reason.
      Trace(what + " Failed: " + e.what(), 0);
      std::string reason = ServerReason(e);
      if (reason.empty() && e.ErrorCount() > 0) reason = e.Errors(0).Message;
      if (const size_t statement = reason.find(" (in: "); statement != std::string::npos) reason.erase(statement);
      throw std::runtime_error("The " + what + " is missing in the database and cannot be made: " +
                               (reason.empty() ? std::string("the database refused it") : reason));
    } catch (const std::exception& e) {
      Trace(what + " Failed: " + e.what(), 0);
      throw std::runtime_error("The " + what + " is missing in the database and cannot be made: " + e.what());
    }
    if (!database.TableExists(*table)) throw std::runtime_error(what + " Failed: the table was not made.");
  }
}

void TWebUserContexts::LockContexts() {
  ListLock.lock();
  Trace("(((( Contexts Locked", 2);
}

void TWebUserContexts::UnlockContexts() {
  Trace(")))) Contexts UnLocked", 2);
  ListLock.unlock();
}

TWebUserContext* TWebUserContexts::FindInMemory(const std::string& contextId) const {
  for (const auto& context : FContexts)
    if (context->ContextID == contextId) return context.get();
  return nullptr;
}

std::vector<std::string> TWebUserContexts::ContextIDs() const {
  std::vector<std::string> ids;
  for (const auto& context : FContexts) ids.push_back(context->ContextID);
  return ids;
}

bool TWebUserContexts::ContextRowExists(const std::string& contextId) {
  TDatabase& database = MainDatabase();
  return !TQuery::Rows(database,
                       "SELECT 1 FROM " + ContextsTableName(database) + " WHERE " + QuoteIdent(fldContextID) + " = ?",
                       {TValue(contextId)})
              .empty();
}

void TWebUserContexts::DeleteContextRow(const std::string& contextId) {
  TDatabase& database = MainDatabase();
  const auto rows = TQuery::Rows(database,
                                 "SELECT " + QuoteIdent(fldLoginID) + " FROM " + ContextsTableName(database) +
                                     " WHERE " + QuoteIdent(fldContextID) + " = ?",
                                 {TValue(contextId)});
  if (rows.empty()) return;
  DisconnectUser(rows[0][0].AsString());
  database.ExecSQL("DELETE FROM " + ContextsTableName(database) + " WHERE " + QuoteIdent(fldContextID) + " = ?",
                   {TValue(contextId)});
}

void TWebUserContexts::DisconnectUser(const std::string& loginId) {
  Trace("Disconnect User: " + TraceUser(loginId), 1);
  try {
    // Another context of the same person keeps the person connected.
    TDatabase& database = MainDatabase();
    const auto others = TQuery::Rows(database,
                                     "SELECT COUNT(*) FROM " + ContextsTableName(database) + " WHERE UPPER(" +
                                         QuoteIdent(fldLoginID) + ") = UPPER(?)",
                                     {TValue(loginId)});
    if (!others.empty() && others[0][0].AsInteger() > 1) return;
    RecordLogout(database, WebNetUser, loginId);
  } catch (const std::exception& e) {
    Trace(std::string("Disconnect User failed: ") + e.what(), 1);
  }
}

bool TWebUserContexts::IsExpired(TDateTime lastAction) const {
  const double minutes = std::floor((ContextNow() - lastAction) * 1440.0 + 1e-7);
  if (Tracing(2)) Trace("*** Inactive Time: " + std::to_string(int64_t(minutes)), 2);
  return minutes >= ContextLife;
}

bool TWebUserContexts::FindStoredContext(const std::string& contextId, std::string& loginId, int& tabNo,
                                         std::string& data, TWKIReturn& result) {
  ClearReturn(result);
  TDatabase& database = MainDatabase();
  const auto rows = TQuery::Rows(database,
                                 "SELECT " + QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldLastAction) + ", " +
                                     QuoteIdent(fldTabNo) + ", " + QuoteIdent(fldData) + " FROM " +
                                     ContextsTableName(database) + " WHERE " + QuoteIdent(fldContextID) + " = ?",
                                 {TValue(contextId)});
  if (!rows.empty()) {
    loginId = rows[0][0].AsString();
    const TDateTime lastAction = rows[0][1].IsNull() ? 0 : rows[0][1].AsFloat();
    TTable& people = PeopleTable();
    if (!people.Active()) FMain->OpenTable(people);
    bool active = false;
    if (people.Locate(fldLoginID, {loginId}, loCaseInsensitive)) {
      const TField* inactive = people.FindField(fldInactive);
      active = !inactive || inactive->IsNull() || inactive->AsInteger() == 0;
    }
    if (active && IsExpired(lastAction)) {
      DeleteContextRow(contextId);
      Trace("* Deleted Context Record on FindKey: " + TraceId(contextId), 1);
    } else if (active) {
      tabNo = rows[0][2].IsNull() ? 0 : int(rows[0][2].AsInteger());
      data = rows[0][3].IsNull() ? std::string() : rows[0][3].AsString();
      // A context kept from before the host's restart: its user counts
      // again on the server from here.
      ResumeLogin(database, WebNetUser, loginId);
      return true;
    }
  }
  SetNoContext(result, contextId);
  return false;
}

TWebUserContext* TWebUserContexts::RollInContext(const std::string& contextId, const std::string& loginId,
                                                 TWKIReturn& result, bool isNew, const std::string& data, int tabNo) {
  ClearReturn(result);
  return AddContext(BuildContext(contextId, loginId, isNew, data, tabNo));
}

std::unique_ptr<TWebUserContext> TWebUserContexts::BuildContext(const std::string& contextId,
                                                                const std::string& loginId, bool isNew,
                                                                const std::string& data, int tabNo) {
  Trace("<<<< Context Rolled IN: " + TraceId(contextId), 0);
  auto context = std::make_unique<TWebUserContext>(*this, contextId);
  context->LastAction = ContextNow();
  context->SavedAction = context->LastAction;
  context->LoginID = loginId;
  context->TabNo = tabNo;
  try {
    context->Build(isNew, data);
  } catch (...) {
    Trace("Exception creating context: " + TraceId(contextId), 0);
    throw;
  }
  return context;
}

TWebUserContext* TWebUserContexts::AddContext(std::unique_ptr<TWebUserContext> context) {
  context->HeldSince = context->IdleSince = SteadySeconds();
  FContexts.push_back(std::move(context));
  Trace("* Context Initialized", 1);
  return FContexts.back().get();
}

void TWebUserContexts::BeginRollIn(const std::string& contextId) { FRollingIn.push_back(contextId); }

void TWebUserContexts::EndRollIn(const std::string& contextId) {
  const auto found = std::find(FRollingIn.begin(), FRollingIn.end(), contextId);
  if (found != FRollingIn.end()) FRollingIn.erase(found);
  FRollInDone.notify_all();
}

void TWebUserContexts::WaitRollIn(std::unique_lock<std::mutex>& listLock, const std::string& contextId) {
  FRollInDone.wait(listLock, [&] {
    return std::find(FRollingIn.begin(), FRollingIn.end(), contextId) == FRollingIn.end();
  });
}

bool TWebUserContexts::SaveContext(TWebUserContext& context) {
  bool saved = false;
  try {
    Trace("* Saving Context: " + TraceId(context.ContextID) + ", Last Action:" + StampText(context.LastAction), 1);
    TDatabase& database = MainDatabase();
    TQuery update(&database);
    update.SetSQL("UPDATE " + ContextsTableName(database) + " SET " + QuoteIdent(fldLastAction) + " = :last, " +
                  QuoteIdent(fldTabNo) + " = :tab, " + QuoteIdent(fldData) + " = :data WHERE " +
                  QuoteIdent(fldContextID) + " = :id");
    update.ParamByName("last").Value = TValue(context.LastAction);
    update.ParamByName("tab").Value = TValue(context.TabNo);
    update.ParamByName("data").Value = TValue(context.StoredData());
    update.ParamByName("id").Value = TValue(context.ContextID);
    update.ExecSQL();
    context.SavedAction = context.LastAction;
    saved = true;
  } catch (const std::exception& e) {
    Trace("* Exception Saving Context: " + TraceId(context.ContextID) + ": " + e.what(), 0);
  }
  Trace("* Save Context complete: " + TraceId(context.ContextID), 1);
  return saved;
}

void TWebUserContexts::TouchContext(TWebUserContext& context) {
  if (context.LastAction - context.SavedAction < 1.0 / 1440.0) return;
  try {
    TDatabase& database = MainDatabase();
    database.ExecSQL("UPDATE " + ContextsTableName(database) + " SET " + QuoteIdent(fldLastAction) + " = ? WHERE " +
                         QuoteIdent(fldContextID) + " = ?",
                     {TValue(context.LastAction), TValue(context.ContextID)});
    context.SavedAction = context.LastAction;
  } catch (const std::exception& e) {
    Trace("* Exception writing the last action: " + TraceId(context.ContextID) + ": " + e.what(), 0);
  }
}

bool TWebUserContexts::KeepAlive(const std::string& contextId, bool typing) {
  bool alive = false;
  {
    std::lock_guard<std::mutex> guard(ListLock);
    TWebUserContext* context = FindInMemory(contextId);
    if (context && context->LastAction != 0) {
      // Past its life it has ended, whatever the cleanup's clock says: the
      // next call of it is told so.
      alive = !IsExpired(context->LastAction);
      if (alive) {
        context->LastAction = ContextNow();
        TouchContext(*context);
      }
    } else if (!context) {
      // Rolled out: its row keeps its last action.
      TDatabase& database = MainDatabase();
      const auto rows = TQuery::Rows(database,
                                     "SELECT " + QuoteIdent(fldLastAction) + " FROM " + ContextsTableName(database) +
                                         " WHERE " + QuoteIdent(fldContextID) + " = ?",
                                     {TValue(contextId)});
      alive = !rows.empty() && !IsExpired(rows[0][0].IsNull() ? 0 : rows[0][0].AsFloat());
      if (alive)
        database.ExecSQL("UPDATE " + ContextsTableName(database) + " SET " + QuoteIdent(fldLastAction) + " = ? WHERE " +
                             QuoteIdent(fldContextID) + " = ?",
                         {TValue(ContextNow()), TValue(contextId)});
    }
    Trace("Keep alive: " + TraceId(contextId) + (alive ? "" : " (ended)") + (typing ? ", typing" : ""), 2);
    if (alive && typing) NoteCall();
  }
  if (!alive || !typing) LetGoWhenQuiet();
  return alive;
}

bool TWebUserContexts::RemoveFromMemory(const std::string& contextId, bool force) {
  Trace("* Delete Context from Memory: " + TraceId(contextId) + ", Force=" + (force ? "true" : "false"), 1);
  for (size_t i = 0; i < FContexts.size(); ++i) {
    TWebUserContext& context = *FContexts[i];
    if (context.ContextID != contextId) continue;
    if (context.UsageCount >= 1 && !force) {
      Trace("@@@ Context " + std::to_string(i) + ", ID=" + TraceId(contextId) + " In Use - Cannot remove from memory",
            1);
      return false;
    }
    // A context whose state cannot be saved stays, so nothing of it is lost.
    if (!SaveContext(context) && !force && ContextRowExists(contextId)) return false;
    FContexts.erase(FContexts.begin() + long(i));
    Trace(">>>> Context Deleted: " + TraceId(contextId), 0);
    return true;
  }
  Trace("@@@ Context ID=" + TraceId(contextId) + " Not found in memory", 2);
  return true;
}

void TWebUserContexts::DeleteContext(const std::string& contextId, bool lockHeld, TWKIReturn& result) {
  Trace("* Delete Context: " + TraceId(contextId), 1);
  ClearReturn(result);
  std::unique_lock<std::mutex> guard(ListLock, std::defer_lock);
  if (!lockHeld) guard.lock();
  TWebUserContext* context = FindInMemory(contextId);
  if (context && context->UsageCount > 0) {
    // Another call of the context still runs: it goes with the cleanup after
    // its last unlock; no call finds it meanwhile, its row being gone.
    context->LastAction = 0;
  } else if (context) {
    for (size_t i = 0; i < FContexts.size(); ++i)
      if (FContexts[i].get() == context) {
        FContexts.erase(FContexts.begin() + long(i));
        break;
      }
    Trace(">>>> Context Deleted: " + TraceId(contextId), 0);
  }
  if (ContextRowExists(contextId)) {
    DeleteContextRow(contextId);
    Trace("* Deleted Context Record: " + TraceId(contextId), 1);
  } else if (!context) {
    SetNoContext(result, contextId);
  }
}

void TWebUserContexts::DeactivateContext(TWebUserContext& context, bool force) {
  const std::string id = context.ContextID;
  Trace("@@@ Deativate Context " + TraceId(id) + "  User:" + TraceUser(context.LoginID) +
            "  Usage Count:" + std::to_string(context.UsageCount),
        1);
  try {
    if (IsExpired(context.LastAction)) {
      TWKIReturn scratch;
      DeleteContext(id, true, scratch);
    } else {
      RemoveFromMemory(id, force);
    }
  } catch (const std::exception& e) {
    Trace(std::string("@@@ Exception Delete Contexts: ") + e.what(), 0);
  }
}

void TWebUserContexts::CleanupExpiredRows() {
  Trace("* Cleanup Old users", 1);
  TDatabase& database = MainDatabase();
  const auto rows = TQuery::Rows(database, "SELECT " + QuoteIdent(fldContextID) + ", " + QuoteIdent(fldLastAction) +
                                               " FROM " + ContextsTableName(database));
  for (const auto& row : rows) {
    try {
      const std::string id = row[0].AsString();
      const TDateTime lastAction = row[1].IsNull() ? 0 : row[1].AsFloat();
      if (FindInMemory(id) || !IsExpired(lastAction)) continue;
      Trace("* Deleting expired context: " + TraceId(id) + ", Last Action: " + StampText(lastAction), 1);
      DeleteContextRow(id);
    } catch (const std::exception& e) {
      Trace(std::string("* Cleanup of a row failed: ") + e.what(), 1);
    }
  }
}

void TWebUserContexts::DoCleanup(bool force, bool closeMainSession, int minimumGap) {
  std::lock_guard<std::mutex> guard(ListLock);
  const TDateTime now = ContextNow();
  LastCleanupSecs = int((now - LastCleanupTime) * 86400.0);
  const int quietSecs = int((now - LastCallTime) * 86400.0);
  const bool anyGap = force || minimumGap <= 0;
  // The database is let go only after the gap without any call: a user who
  // clicks every few seconds keeps it, so the maintenance utility is refused
  // while someone works instead of starting between two clicks.
  const bool letGo = closeMainSession && (anyGap || quietSecs >= minimumGap);
  const bool holding = FMain->MainDatabase() || !FContexts.empty();
  const bool skip = !anyGap && LastCleanupSecs < minimumGap && !(letGo && holding);
  Trace("@@@ Cleanup: LastCleanupSecs=" + std::to_string(LastCleanupSecs) + ", QuietSecs=" + std::to_string(quietSecs) +
            ", SkipCleanup=" + (skip ? "true" : "false"),
        1);
  bool busy = false;
  if (!skip) {
    try {
      Trace("@@@ Active Contexts: " + std::to_string(FContexts.size()), 1);
      for (size_t i = FContexts.size(); i-- > 0;) {
        if (i >= FContexts.size()) continue;
        TWebUserContext& context = *FContexts[i];
        if (context.UsageCount > 0) {
          busy = true;
          // In use: rolled out after its own last call. A forced cleanup
          // saves it now only when no call holds it (its stored data is the
          // call's to change): a context whose call runs is saved when that
          // call unlocks and cleans up.
          if (force) {
            std::unique_lock<std::mutex> user(context.UserLock, std::try_to_lock);
            if (user.owns_lock())
              SaveContext(context);
            else
              Trace("@@@ Context in a call, saved after it: " + TraceId(context.ContextID), 1);
          }
          continue;
        }
        DeactivateContext(context, false);
      }
      CleanupExpiredRows();
    } catch (const std::exception& e) {
      Trace(std::string("@@@ Cleanup failed: ") + e.what(), 0);
    }
  }
  // Quiet for the gap and no call in use: the host lets go of the database
  // (its tables and their rows in the registry), so that the maintenance
  // utility may run; the next call opens it again. A server database keeps
  // its connection.
  if (!skip && !busy && letGo && FMain->MainDatabase() && !FMain->MainDatabase()->IsSQLBased()) CloseMain();
  // A skipped cleanup leaves the clock: calls come every few seconds on a
  // busy host, and restarting it with each would put off the cleanup of
  // expired contexts for as long as anyone works.
  if (!skip) LastCleanupTime = now;
}

void TWebUserContexts::CallEnded(TWebUserContext& context) {
  context.IdleSince = SteadySeconds();
  NoteWebUserSeen(context.LoginID);   // his mails' news is told here
}

void TWebUserContexts::NoteCall() {
  LastCallTime = ContextNow();
  // Work holds the database from the maintenance utility: a use of the main
  // session the registry could not record at once (busy, it waits for the
  // next heartbeat, up to a quarter of the registry's expiry away) is
  // recorded now, so no roll-out between two calls leaves the host unseen.
  if (TSession* main = FMain->Engine(); main && main->RegistryPending()) main->Heartbeat();
}

void TWebUserContexts::LetGoWhenQuiet() {
  {
    std::lock_guard<std::mutex> guard(ListLock);
    if (InUseCount > 0 || !FMain->MainDatabase()) return;
    if ((ContextNow() - LastCallTime) * 86400.0 < CleanupGap) return;
  }
  Trace("@@@ A call of no session on a quiet host: its database is let go", 1);
  DoCleanup(false, true, CleanupGap);
}

void TWebUserContexts::NoteAccessWithdrawn(const std::string& contextId) {
  constexpr size_t kept = 1000;
  if (AccessWasWithdrawn(contextId)) return;
  if (FWithdrawn.size() >= kept) FWithdrawn.erase(FWithdrawn.begin());
  FWithdrawn.push_back(contextId);
}

bool TWebUserContexts::AccessWasWithdrawn(const std::string& contextId) const {
  return std::find(FWithdrawn.begin(), FWithdrawn.end(), contextId) != FWithdrawn.end();
}

int TWebUserContexts::RollOutIdle(int wanted) {
  if (wanted <= 0) return 0;
  // The contexts rolled out end after the lock is left (closing a session
  // takes a while, and no other call need wait for it).
  std::vector<std::unique_ptr<TWebUserContext>> leaving;
  std::lock_guard<std::mutex> guard(ListLock);
  // Only as many as the waiting calls need: each context rolled out must be
  // rolled in again (its session started anew) at its next call, so rolling
  // out every idle one would send the busy users after the slots in turn.
  std::vector<TWebUserContext*> idle;
  const double now = SteadySeconds();
  for (const auto& context : FContexts)
    if (context->UsageCount <= 0 && context->HasSessionSlot &&
        (now - context->HeldSince >= SlotHoldSeconds || now - context->IdleSince >= SlotIdleSeconds ||
         IsExpired(context->LastAction)))
      idle.push_back(context.get());
  std::sort(idle.begin(), idle.end(),
            [](const TWebUserContext* a, const TWebUserContext* b) { return a->LastAction < b->LastAction; });
  int done = 0;
  for (TWebUserContext* context : idle) {
    if (done >= wanted) break;
    Trace("@@@ Rolled out for a call waiting for a slot: " + TraceId(context->ContextID), 1);
    if (IsExpired(context->LastAction)) {
      DeactivateContext(*context, false);   // ends it and its row
      ++done;
      continue;
    }
    // A context whose state cannot be saved stays, so nothing of it is lost.
    if (!SaveContext(*context)) continue;
    for (size_t i = 0; i < FContexts.size(); ++i)
      if (FContexts[i].get() == context) {
        leaving.push_back(std::move(FContexts[i]));
        FContexts.erase(FContexts.begin() + long(i));
        break;
      }
    Trace(">>>> Context Deleted: " + TraceId(leaving.back()->ContextID), 0);
    ++done;
  }
  return done;
}

void TWebUserContexts::EndAll() {
  std::lock_guard<std::mutex> guard(ListLock);
  Trace("Cleanup Contexts in use: " + std::to_string(FContexts.size()), 1);
  while (!FContexts.empty()) {
    TWebUserContext& context = *FContexts.back();
    SaveContext(context);
    FContexts.pop_back();
  }
  CloseMain();
}

std::string TWebUserContexts::NewContextID() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  for (;;) {
    unsigned char random[26];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("No random source for context ids");
    std::string id;
    for (unsigned char byte : random) id += alphabet[byte & 31];   // 26 x 5 bits = 130 bits
    if (FindInMemory(id) || ContextRowExists(id)) continue;
    Trace("New Context ID: " + TraceId(id), 1);
    return id;
  }
}

// ============================================================ the login

namespace {

// The longest login id the login looks up (the field holds 30 characters).
constexpr size_t MaxLoginIdLength = 64;

// What the login needs of a person's row, copied out of the main session.
struct TLoginPerson {
  bool Found = false;   // an active person with that login id
  std::string LoginID;  // as stored
  std::string PasswordHash;   // empty: the person has no password
  int64_t ProfileType = 0;
};

TLoginPerson ReadLoginPerson(TTable& people, const std::string& userId) {
  TLoginPerson person;
  if (userId.empty() || !people.Locate(fldLoginID, {userId}, loCaseInsensitive)) return person;
  const TField* inactive = people.FindField(fldInactive);
  if (inactive && !inactive->IsNull() && inactive->AsInteger() != 0) return person;
  const TField* stored = people.FindField(fldPassword);
  if (!stored) return person;
  person.Found = true;
  person.LoginID = people.Fields(0).AsString();
  person.PasswordHash = stored->IsNull() ? std::string() : stored->AsString();
  const TField* type = people.FindField(fldProfileType);
  person.ProfileType = type && !type->IsNull() ? type->AsInteger() : 0;
  return person;
}

// The hash an unknown id is checked against, so that it answers in the time
// of a wrong password and tells no one which ids exist: the stored form with
// the standard iterations and random salt and digest (made without hashing,
// so the first unknown id takes no longer than the next; nothing matches it).
const std::string& StandInHash() {
  static const std::string hash = [] {
    unsigned char bytes[48];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No random source for the login");
    static const char digits[] = "0123456789abcdef";
    std::string salt, digest;
    for (size_t i = 0; i < sizeof bytes; ++i) {
      std::string& to = i < 16 ? salt : digest;
      to += digits[bytes[i] >> 4];
      to += digits[bytes[i] & 15];
    }
    return "pbkdf2-sha256$" + std::to_string(PasswordHashIterations) + "$" + salt + "$" + digest;
  }();
  return hash;
}

bool PasswordMatches(const TLoginPerson& person, const std::string& password) {
  // An empty password opens a person without one, as on the desktop.
  if (person.Found && person.PasswordHash.empty() && password.empty()) return true;
  if (!person.Found || person.PasswordHash.empty() || password.empty()) {
    VerifyPassword(password, StandInHash());
    return false;
  }
  return VerifyPassword(password, person.PasswordHash);
}

// The place a login's try holds with the guard from before its password is
// checked: settled with the check's outcome, or given back when the login
// ends before the check (a shutdown, an error).
class TLoginTry {
 public:
  TLoginTry(TLoginGuard& guard, std::string id, std::string address)
      : FGuard(guard), FId(std::move(id)), FAddress(std::move(address)) {}
  ~TLoginTry() {
    if (!FSettled) FGuard.GiveBack(FId, FAddress);
  }
  TLoginTry(const TLoginTry&) = delete;
  TLoginTry& operator=(const TLoginTry&) = delete;
  void Settle(bool succeeded) {
    FSettled = true;
    FGuard.Settle(FId, FAddress, succeeded, TLoginGuard::Now());
  }

 private:
  TLoginGuard& FGuard;
  std::string FId, FAddress;
  bool FSettled = false;
};

// The delay page's text: what caused the wait and how long it is. The
// address is shared by everyone behind it (an office, a provider): its hold
// is told as the address's, not as this user's doing; the id's own wait
// holds its tries from this address only.
std::string LoginDelayText(const TLoginGuard::TTake& take) {
  const std::string cause =
      take.ByAddress ? "Logins from this computer's network address are held for a while because of many failed "
                       "login tries from it (by anyone using this address, not necessarily you)."
                     : "Too many failed logins were tried for this User ID from this computer's network address.";
  return cause + " Please wait " + std::to_string(take.Wait) + (take.Wait == 1 ? " second" : " seconds") +
         " and try again.";
}

}   // namespace

void TWebUserContexts::CheckWebAccess(const std::string& userId, TTable& people, TWKIReturn& result) {
  const TField* type = people.FindField(fldProfileType);
  CheckWebAccess(userId, type && !type->IsNull() ? type->AsInteger() : 0, result);
}

void TWebUserContexts::CheckWebAccess(const std::string& userId, int64_t profileType, TWKIReturn& result) {
  ClearReturn(result);
  if ((profileType & WebAccessBits) == WebAccessBits) return;
  Trace("Login Failed: " + TraceUser(userId), 0);
  SetReturn(result, 1, 23, "No Access", "You do not have access to run KestroWeb. Contact your Kestro administrator.");
}

void TWebUserContexts::CreateContext(const std::string& userId, const std::string& password, TWKIReturn& result,
                                     const std::string& clientAddress) {
  ClearReturn(result);
  const std::string from = clientAddress.empty() ? std::string() : " from " + TraceUser(clientAddress);
  // No login id is longer than its field: a longer one is refused like an
  // unknown one, and only its first characters are kept by the guard.
  const bool overlong = userId.size() > MaxLoginIdLength;
  const std::string guardId = userId.substr(0, MaxLoginIdLength + 1);

  // 0. Too many failures of this id from this address, or from this address
  // (of an id that never logged in from it): refused at once,
  // the password unchecked. A try that goes ahead holds its place with the
  // guard until its password is checked, so tries posted in parallel get one
  // checked guess per wait between them.
  if (const TLoginGuard::TTake take = LoginGuard.Take(guardId, clientAddress, TLoginGuard::Now()); take.Busy) {
    // The logins before it were still being checked: no failure of anyone's.
    Trace("Login busy: " + TraceUser(userId) + from + ", the logins before it are still being checked", 0);
    SetReturn(result, 1, 26, "Kestro-Web Busy",
              "Kestro-Web is busy checking many logins at once, so yours was not checked yet. Please try again "
              "in a moment.");
    return;
  } else if (take.Wait > 0) {
    Trace("Login delayed: " + TraceUser(userId) + from + ", " + std::to_string(take.Wait) + " s to wait", 0);
    SetReturn(result, 1, 24, "Login Delayed", LoginDelayText(take));
    return;
  }
  TLoginTry loginTry(LoginGuard, guardId, clientAddress);

  // A login under way is a call in use from its first moment: the host's
  // cleanup does not let go of the database while its password is checked
  // (a quiet host would, and open it again for the new session unseen).
  // Only a login that succeeds restarts the cleanup's gap (below), so wrong
  // passwords do not keep the database once answered.
  struct TLoginInUse {
    TWebUserContexts& Contexts;
    explicit TLoginInUse(TWebUserContexts& contexts) : Contexts(contexts) {
      std::lock_guard<std::mutex> guard(Contexts.ListLock);
      ++Contexts.InUseCount;
    }
    ~TLoginInUse() {
      std::lock_guard<std::mutex> guard(Contexts.ListLock);
      --Contexts.InUseCount;
    }
  } inUse(*this);

  // 1. The person, read under the list lock (the main session's tables are
  // used under it only) ...
  TLoginPerson person;
  {
    std::lock_guard<std::mutex> guard(ListLock);
    CanRunKestroWeb(result);
    if (result.Failed()) return;   // no password was checked: the try is given back
    TTable& people = PeopleTable();
    Trace("Open People: CreateContext", 2);
    if (!people.Active()) FMain->OpenTable(people);
    people.Refresh();
    if (!overlong) person = ReadLoginPerson(people, userId);
  }

  // ... and the password checked outside it: hashing takes a good part of a
  // second, and no other user waits for it.
  ++FPasswordChecks;
  const bool matches = PasswordMatches(person, password);
  loginTry.Settle(matches);
  if (!matches) {
    const int wait = LoginGuard.WaitSeconds(guardId, clientAddress, TLoginGuard::Now());
    Trace("Login Failed: " + TraceUser(userId) + from +
              (wait > 0 ? ", the next try is heard in " + std::to_string(wait) + " s" : std::string()),
          0);
    SetReturn(result, 1, 4, "User not registered",
              "The User ID and Password combination is incorrect. Please try again.");
    return;
  }
  CheckWebAccess(userId, person.ProfileType, result);
  if (result.Failed()) return;
  const std::string loginId = person.LoginID;

  // 2. A session slot, before a session is made.
  if (!GetASession(result)) return;

  // 3. The context, its row and its session.
  std::lock_guard<std::mutex> guard(ListLock);
  NoteCall();
  std::string id;
  try {
    id = NewContextID();
    TDatabase& database = MainDatabase();
    TQuery insert(&database);
    insert.SetSQL("INSERT INTO " + ContextsTableName(database) + " (" + QuoteIdent(fldContextID) + ", " +
                  QuoteIdent(fldLoginID) + ", " + QuoteIdent(fldLastAction) + ", " + QuoteIdent(fldTabNo) + ", " +
                  QuoteIdent(fldTabID) + ", " + QuoteIdent(fldData) + ") VALUES (:id, :login, :last, -1, -1, '')");
    insert.ParamByName("id").Value = TValue(id);
    insert.ParamByName("login").Value = TValue(userId.substr(0, 30));
    insert.ParamByName("last").Value = TValue(ContextNow());
    insert.ExecSQL();
    Trace("Context Added Record: " + TraceId(id), 2);
    TWebUserContext* context = RollInContext(id, loginId, result, true);
    context->HasSessionSlot = true;
    context->TabNo = -1;
    std::string previous;
    RecordLogin(MainDatabase(), WebNetUser, loginId, previous);
    result.rcValue = id;
  } catch (...) {
    TWKIReturn scratch;
    if (!id.empty() && !FindInMemory(id)) {
      try {
        DeleteContextRow(id);
      } catch (...) {
      }
    }
    if (!FindInMemory(id)) ReleaseSessionSlot(scratch);
    throw;
  }
}
