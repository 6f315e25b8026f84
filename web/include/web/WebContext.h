// The user contexts of the web extension. HTTP carries no state, so every
// logged-in browser user is a context: its own engine session and data
// session of the work-request layer, the user's tabs, settings and stored
// state. The browser names its context only by the id every link and form
// carries (CTX). At most MaxSessionSlots contexts of a process hold an engine
// session; idle ones are rolled out to the table Contexts (saved, then
// destroyed) and rolled in again from their row when the user comes back. A
// context expires ContextLife minutes after its last call.
#pragma once

#include "data/DBIutils.h"
#include "data/Globals.h"
#include "engine/Types.h"
#include "requests/RequestSession.h"
#include "web/WebLoginGuard.h"
#include "web/WebTypes.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <string>
#include <vector>

class TDatabase;
class TFilterTable;
class THeartbeatKeeper;
class TIniMemo;
class TSession;
class TSessionData;
class TTable;
class TVeskLookupCache;
class TVeskMailInfo;
class TVeskTabList;
class TWebUserContexts;
struct TShutdownSchedule;

// The name of the main session's registry rows: what the maintenance
// utility's refusal, its run log and every other program show for the host
// itself (written as the utility writes the names it shows).
inline constexpr const char* WebHostUserName = "KESTRO WEB HOST";

// The bits of People._Profile_Type that let a person use the web pages
// (both must be set).
inline constexpr int64_t WebAccessBits = 0x3000;

// The clock of the contexts: UTC day serials (tests set their own).
TDateTime ContextNow();
void SetContextClock(std::function<TDateTime()> now);

class TWebUserContext {
 public:
  TWebUserContext(TWebUserContexts& owner, const std::string& contextId);
  ~TWebUserContext();
  TWebUserContext(const TWebUserContext&) = delete;
  TWebUserContext& operator=(const TWebUserContext&) = delete;

  TWebUserContexts& Owner() const { return FOwner; }
  const std::string ContextID;
  std::string LoginID;   // as stored in People
  std::string FullName;
  std::string DefaultProject;
  TDateTime LastAction = 0;
  TDateTime SavedAction = 0;   // Last_Action_ as last written to the table
  double HeldSince = 0;        // when it came into memory with its slot (steady seconds)
  double IdleSince = 0;        // when its last call ended (steady seconds; under the list lock)
  int UsageCount = 0;          // under the list lock
  int TabNo = 0;
  bool HasSessionSlot = false;
  std::mutex UserLock;

  // The data session of the context (its own engine session "S" + id, the
  // user's permission, People on the context's session).
  TSessionData& Data() const { return *FData; }
  // The session's lookup tables, set up on first use on the context's own
  // connection (the field checks, the form's choices, a named target's
  // delivery date).
  TVeskLookupCache* LookupCache();
  TDatabase* Database() const;
  TTable* PeopleTable() const;

  // The user's tabs, the find-result lists, and the list a page works on.
  TVeskTabList& TabList() const { return *FTabList; }
  TVeskTabList& FindLists() const { return *FFindLists; }
  TVeskTabList* CurrentTabList = nullptr;
  TIniMemo* CurrentStore = nullptr;
  TFilterTable* CurrentTable = nullptr;
  int CurrentRow = -1;

  // Settings stores: People._Profile_Info, People._Settings, Contexts.Data_.
  TIniMemo& ProfileStore() const { return *FProfileStore; }
  TIniMemo& SettingsStore() const { return *FSettingsStore; }
  TIniMemo& DataStore() const { return *FDataStore; }

  TWKIUserSettings UserSettings;
  std::string ProfileName;
  int ProfileType = tfDefaultFile;
  std::string ProfileFile;   // the tab file read (types 1 and 3)
  TemplateInfoType Templates;
  bool PrivateMail = false;
  bool PrivateTemplates = false;
  std::unique_ptr<TVeskMailInfo> MailSettings;   // the user's own or the system's
  std::vector<std::string> UserColumns;

  // Who works in this context, as the shared units ask it (CurrentLogin).
  loginInformation Login;
  // Makes the context's session, login and templates this thread's own for
  // one call (LockContext), and gives them back (UnlockContext).
  void EnterCall();
  void LeaveCall();

  // The state a family of pages keeps in the context between calls (its
  // open tables, its edit sessions): one object of each type, made on first
  // use, gone with the context.
  template <typename T>
  T& State() {
    auto& slot = FStates[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>(*this);
    return *static_cast<T*>(slot.get());
  }
  template <typename T>
  T* FindState() const {
    const auto found = FStates.find(std::type_index(typeid(T)));
    return found == FStates.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // Builds the session and tables (a roll-in: new or from the table row).
  void Build(bool isNew, const std::string& storedData);
  // Finds the context's person in its People table; raises "Context ID Not
  // Found: <id>" when there is none.
  void LocateContextUser();
  void LoadUserSettings();
  // Takes the person's edit right afresh from their row (the group may have
  // changed since the login); a user without it gets DefaultToEdit false.
  void RefreshEditRight();
  // Whether the person's row, read afresh, still lets them use the web: an
  // active person with both web-access bits (every call asks, LockContext).
  bool HasWebAccess();
  bool LoadTabProfile(const std::string& file);
  // The state of the context that the table keeps (Data_).
  std::string StoredData();

 private:
  void SetGroupFrom(TTable& people);
  TWebUserContexts& FOwner;
  std::unique_ptr<TSessionData> FData;
  std::unordered_map<std::type_index, std::shared_ptr<void>> FStates;
  std::optional<TRequestSessionScope> FSessionScope;
  std::optional<TUserScope> FUserScope;
  std::unique_ptr<TVeskTabList> FTabList;
  std::unique_ptr<TVeskTabList> FFindLists;
  std::unique_ptr<TIniMemo> FProfileStore;
  std::unique_ptr<TIniMemo> FSettingsStore;
  std::unique_ptr<TIniMemo> FDataStore;
};

class TWebUserContexts {
 public:
  TWebUserContexts();
  ~TWebUserContexts();
  TWebUserContexts(const TWebUserContexts&) = delete;
  TWebUserContexts& operator=(const TWebUserContexts&) = delete;

  int MaxSessions = 10;
  int CheckInterval = 60000;   // milliseconds between two looks of the host's timer (IdleCleanup)
  int ContextLife = 10;
  // Seconds from one cleanup to the next while no call is in use; the main
  // session is let go only once no call has come for as long.
  int CleanupGap = 300;
  TDateTime LastIdleCheck = 0;   // the host timer's last look (under ListLock)
  TDateTime LastCallTime = 0;    // the start or end of the last call (under ListLock)
  bool ShutdownActive = false;
  int InUseCount = 0;
  TDateTime LastCleanupTime = 0;
  int LastCleanupSecs = 0;
  std::mutex ListLock;
  std::mutex SettingsLock;
  std::mutex NotifyLock;

  // The main session ("KestroMain", its registry rows named WebHostUserName)
  // with its People table and the process's lookup cache: used under
  // ListLock only (start-up aside). A cleanup once no call has come for
  // CleanupGap seconds lets go of its databases (CloseMain), so that an idle
  // host keeps no table in use; these open them again at their next use.
  TDatabase& MainDatabase();
  TTable& PeopleTable();
  TVeskLookupCache* MainLookupCache();
  bool MainOpen() const;
  void CloseMain();
  // Opens the main session's databases and tables (start-up); makes the table
  // Contexts when it is missing (raises when that fails).
  void Open();
  // The shutdown schedule's store (the shared settings file).
  TShutdownSchedule& ShutdownSchedule() const { return *FSchedule; }

  void LockContexts();
  void UnlockContexts();
  // The context from memory, or rolled in from its row (restored set; the
  // caller holds a session slot for it), or null with 4/0. Caller holds
  // ListLock.
  TWebUserContext* FindInMemory(const std::string& contextId) const;
  // Whether the table holds a live row for the id (its login id returned);
  // an expired row or one whose person is inactive is deleted; 4/0 otherwise.
  bool FindStoredContext(const std::string& contextId, std::string& loginId, int& tabNo, std::string& data,
                         TWKIReturn& result);
  TWebUserContext* RollInContext(const std::string& contextId, const std::string& loginId, TWKIReturn& result,
                                 bool isNew, const std::string& data = {}, int tabNo = 0);
  // The two halves of a roll-in, so that the session's start (the slow
  // part) runs outside ListLock: BuildContext makes the context from its
  // stored state without touching the list or the main session (no lock
  // needed); AddContext puts it in the list (caller holds ListLock).
  std::unique_ptr<TWebUserContext> BuildContext(const std::string& contextId, const std::string& loginId, bool isNew,
                                                const std::string& data, int tabNo);
  TWebUserContext* AddContext(std::unique_ptr<TWebUserContext> context);
  // A context being built outside the lock: another call of it waits for
  // the build (WaitRollIn, with ListLock held by the lock given) instead of
  // building a second one.
  void BeginRollIn(const std::string& contextId);
  void EndRollIn(const std::string& contextId);
  void WaitRollIn(std::unique_lock<std::mutex>& listLock, const std::string& contextId);
  // A call of the context has ended (caller holds ListLock).
  static void CallEnded(TWebUserContext& context);
  // A call of a live session or a successful login comes or goes (caller
  // holds ListLock): the main session stays until CleanupGap seconds after
  // the last one. Other calls (a made-up or ended session id, a failed
  // login) are no work and are not noted.
  void NoteCall();
  // After a call that was no work: when no call is in use and no work has
  // come for CleanupGap seconds, the host lets go of the database that call
  // opened (the cleanup of an idle host), so that such callers never keep
  // the maintenance utility out. Takes ListLock.
  void LetGoWhenQuiet();
  // The light call of an open form's page: the session of the id lives on
  // (its last action now, in memory or, rolled out, in its row) without
  // rolling it in or taking a slot; while its user types (typing) it counts
  // as work (NoteCall), otherwise not, and what it opened is let go again on
  // a quiet host (LetGoWhenQuiet). False when no live session has the id.
  // Takes ListLock.
  bool KeepAlive(const std::string& contextId, bool typing);
  // A context ended because its person's web access was withdrawn: a later
  // call with its id is told so, as the call that ended it was (caller
  // holds ListLock). The newest ids only are kept.
  void NoteAccessWithdrawn(const std::string& contextId);
  bool AccessWasWithdrawn(const std::string& contextId) const;
  // Whether the table still holds the id's row (caller holds ListLock).
  bool ContextRowExists(const std::string& contextId);
  void DeleteContext(const std::string& contextId, bool lockHeld, TWKIReturn& result);
  bool RemoveFromMemory(const std::string& contextId, bool force);
  bool SaveContext(TWebUserContext& context);
  // Writes Last_Action_ when it moved on by a minute or more since written.
  void TouchContext(TWebUserContext& context);
  void DeactivateContext(TWebUserContext& context, bool force);
  void CleanupExpiredRows();
  // Every context saved and ended, the main session closed (library unload).
  void EndAll();
  // The cleanup: every idle context rolled out (an expired one ended) and
  // the expired rows deleted, once minimumGap seconds have passed since the
  // last cleanup (at once without a gap or when forced). With
  // closeMainSession the main session is let go too, but only once no call
  // has come for minimumGap seconds (LastCallTime); a host that holds the
  // database after that is cleaned up then, whatever the cleanup's clock.
  void DoCleanup(bool force, bool closeMainSession, int minimumGap);
  // Makes room for calls waiting for a session slot: rolls out up to wanted
  // idle contexts that hold a slot, the longest idle first, and leaves the
  // others and the Contexts table alone. Returns how many went. A context
  // goes once it has held its slot SlotHoldSeconds, or has had no call for
  // SlotIdleSeconds (its user is not at work; an expired one ends whenever):
  // a site past its slots then serves its busy users in turns, instead of
  // rolling them out and in again at every call.
  int RollOutIdle(int wanted);
  double SlotHoldSeconds = 1;
  double SlotIdleSeconds = 0.02;
  bool IsExpired(TDateTime lastAction) const;
  std::string NewContextID();
  int Count() const { return int(FContexts.size()); }
  std::vector<std::string> ContextIDs() const;

  // The login: the password checked before anything is written, outside
  // every shared lock; failed logins back off per id and per client address
  // (LoginGuard), and an unknown id takes the time of a wrong password.
  void CreateContext(const std::string& userId, const std::string& password, TWKIReturn& result,
                     const std::string& clientAddress = {});
  void CheckWebAccess(const std::string& userId, TTable& people, TWKIReturn& result);
  void CheckWebAccess(const std::string& userId, int64_t profileType, TWKIReturn& result);
  TLoginGuard LoginGuard;
  // Passwords the login checked (hashed) since start-up, refused tries not
  // counted.
  long PasswordChecks() const { return FPasswordChecks; }

 private:
  void EnsureMainOpen();
  void DeleteContextRow(const std::string& contextId);
  void DisconnectUser(const std::string& loginId);

  std::atomic<long> FPasswordChecks{0};
  std::vector<std::string> FRollingIn;   // under ListLock
  std::vector<std::string> FWithdrawn;   // under ListLock, oldest first
  std::condition_variable FRollInDone;
  std::unique_ptr<TSessionData> FMain;
  std::unique_ptr<TShutdownSchedule> FSchedule;
  // Keeps the registry rows of the main session and of every context's
  // session alive between calls, while their tables are open.
  std::unique_ptr<THeartbeatKeeper> FHeartbeat;
  std::vector<std::unique_ptr<TWebUserContext>> FContexts;
};

// The tabs of a context as the tab page reads them: label, "0" and the
// first title line of each tab, each followed by a carriage return.
void TabListText(TWebUserContext& context, TWKIReturn& result);
void SetCurrentTabList(TWebUserContext& context, int tabNumber, TWKIReturn& result);
// Opens the databases of the installation in a session (SQL or embedded).
void OpenWebDatabases(TSession& session);

// Who holds the installation's database that a call found held
// (ReadDatabaseHolders of data/DBIutils.h on its folders); empty on an SQL
// server.
TDatabaseHolders ReadDatabaseHolders();
