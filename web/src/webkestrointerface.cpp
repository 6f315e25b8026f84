#include "web/webkestrointerface.h"

#include "data/AppUtils.h"
#include "data/Bookkeeping.h"
#include "data/DBIutils.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/StringList.h"
#include "data/VeskFileTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "maintenance/KestroPaths.h"
#include "platform/PrivateFolder.h"
#include "requests/SessionData.h"
#include "web/WebContext.h"
#include "web/WebEdit.h"
#include "web/WebGlobals.h"
#include "web/WebListCache.h"
#include "web/WebOptions.h"
#include "web/WebRights.h"
#include "web/WebUtils.h"

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = std::filesystem;

const char* const VirtualDirectoryAdvice =
    "The account the web host runs as may lack access to the Kestro server folder or its database. Give that "
    "account read and write access to the server folder (and, on an SQL server, the rights to read, write and "
    "create tables in the database of the folder's connection), then start the web host again.";

namespace {

// ---- session slots of the process --------------------------------------------

// Slots are handed out in the order they were asked for: a call that finds
// others waiting joins the end of the line, even when a slot is free.
std::mutex CounterLock;
std::condition_variable SlotFreed;
int SessionSlots = DefaultSessionSlots;
int FreeSlots = DefaultSessionSlots;
std::deque<uint64_t> SlotLine;   // the tickets of the calls waiting, oldest first
uint64_t NextTicket = 0;
int InUse = 0;
int OpenRequests = 0;
int Timeouts = 0;
int Waits = 0;
int SessionWaitMilliseconds = 30000;
bool SlotWaitTold = false;   // the first wait for a slot was told to the trace and the host's log

// The store the shutdown check re-reads (the shared settings file).
std::mutex ScheduleLock;
std::unique_ptr<TIniMemo> ScheduleStore;

// A file's identity, size and last change. The settings files that every
// call looks at again (the trace level, the shutdown schedule) are read only
// when this changed: a changed file still counts from the next call on, and
// many calls at once do not queue to read the same files (the check runs
// under the list lock).
struct TFileStamp {
  bool Known = false;   // false: the file could not be looked at (read it, as ever)
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t Modified = 0;   // nanoseconds
  int64_t Changed = 0;
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& fileName) {
  struct stat status {};
  TFileStamp stamp;
  if (::stat(fileName.c_str(), &status) != 0) return stamp;
  stamp.Known = true;
  stamp.Device = status.st_dev;
  stamp.Inode = status.st_ino;
  stamp.Size = status.st_size;
  stamp.Modified = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  stamp.Changed = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return stamp;
}

// Whether the file must be read again (it changed since the stamp, or it
// cannot be looked at); the stamp is moved on.
bool ReadAgain(const std::string& fileName, TFileStamp& last) {
  const TFileStamp now = StampOf(fileName);
  if (now.Known && now == last) return false;
  last = now;
  return true;
}

std::mutex SettingsStampLock;
TFileStamp TraceSettingsStamp;    // of Kestroweb.ini, under SettingsStampLock
TFileStamp ScheduleStamp;         // of the shared settings file, under ScheduleLock
TShutdownSchedule LastSchedule;   // read from it, under ScheduleLock

std::unique_ptr<TWebUserContexts> Contexts;

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}   // namespace

// ============================================================ start-up and end

void SetLibraryFile(const std::string& libraryFile) {
  Web.LibraryFile = libraryFile;
  Web.LibraryFolder = WithSlash(fs::path(libraryFile).parent_path().string());
}

std::string ExtensionVersion() { return WebExtensionVersion; }

void CreateExtension(TWKIReturn& result) {
  ClearReturn(result);
  if (!Web.StartupLock) Web.StartupLock = std::make_unique<std::shared_mutex>();
  if (!Web.RequestLock) Web.RequestLock = std::make_unique<std::mutex>();
  TWKIReturn local;
  try {
    StartExtension(local);
  } catch (const std::exception& e) {
    SetReturn(local, 2, 1, "Application Exception", PageText(e.what()) + "<br><br>" + VirtualDirectoryAdvice);
  }
  Web.StartupResult = local;
  result = local;
  Trace("DLL Created", 0);
}

void StartExtension(TWKIReturn& result) {
  ClearReturn(result);
  if (Contexts) return;
  std::unique_lock<std::shared_mutex> exclusive(*Web.StartupLock);
  try {
    // The trace, in the private folder of the user the host runs as.
    if (!WebTrace()) {
      std::string traceFile;
      try {
        const std::string folder = PrivateUserFolder() + "/KestroWeb";
        if (EnsurePrivateFolder(folder).empty()) traceFile = folder + "/" + TraceFileName_;
      } catch (const std::exception&) {
        traceFile.clear();
      }
      CreateWebTrace(traceFile);
    }
    if (Web.LibraryFolder.empty()) SetLibraryFile((fs::current_path() / "libkestroweb.so").string());

    // The extension's own settings.
    const std::string webIniFile = Web.LibraryFolder + WebIniName;
    Web.WebIni = std::make_unique<TIniMemo>(webIniFile);
    WebTrace()->ReadSettings(webIniFile, false);
    Trace("Settings file: " + webIniFile, 0);
    Trace("DLLFullPath: " + Web.LibraryFile, 1);
    Trace(std::string("DLL Version: ") + WebExtensionVersion, 0);
    const std::string filePath = WithSlash(Web.WebIni->ReadString("Settings", "FilePath", Web.LibraryFolder));
    Trace("HTML File Path: " + filePath, 1);
    Trace("Context Path: " + filePath + "contexts/", 1);
    std::string webPath = Web.WebIni->ReadString("Settings", "WebPath", "");
    if (webPath.empty() || webPath.back() != '/') webPath += '/';
    Trace("Web Page Path: " + webPath, 1);

    // The server folder: as set, else the folder above a "KestroWeb" folder
    // that holds the shared settings file, else the extension's folder.
    const std::string defaultFolder = StripTrailingFolder(Web.LibraryFolder, "KestroWeb/", SystemSettingsFileName);
    std::string configured = TrimBlanks(Web.WebIni->ReadString("Settings", "ServerPath", ""));
    if (!configured.empty()) configured = WithSlash(configured);
    if (!configured.empty() && SameText(configured, defaultFolder)) {
      try {
        Web.WebIni->WriteString("Settings", "ServerPath", "");
        Web.WebIni->Flush();
      } catch (const std::exception&) {
      }
    }
    Web.ServerFolder = configured.empty() ? defaultFolder : configured;
    Web.UseSampleDB = Web.WebIni->ReadBool("Settings", "UseSampleDB", false);
    Trace("Server Path: " + Web.ServerFolder + (Web.UseSampleDB ? " (sample database)" : ""), 0);

    const std::string systemFile = Web.ServerFolder + SystemSettingsFileName;
    if (!fs::is_regular_file(systemFile)) {
      Trace("Kestro Server Config file not found: " + systemFile, 0);
      throw std::runtime_error("Kestro Server Config file not found: " + systemFile);
    }
    Web.TemplateFolder = Web.ServerFolder + "Template/Print/";
    std::string settingsFile = systemFile;
    if (Web.UseSampleDB && fs::is_regular_file(Web.ServerFolder + "Sample.ini"))
      settingsFile = Web.ServerFolder + "Sample.ini";

    // The shared settings, the paths and the database kind.
    Web.ConfiguredServerFolder = Web.ServerFolder;
    std::string serverPath = Web.ServerFolder;
    const bool webUseSQL = Web.WebIni->ReadBool("Settings", "UseSQL", false);
    try {
      InitDatabasePaths(serverPath, settingsFile, nullptr, webUseSQL);
    } catch (const EDatabasePathError& e) {
      throw std::runtime_error(e.Title() + "\r" + e.what());
    }
    Web.ServerFolder = WithSlash(serverPath);
    Web.TemplateFolder = Web.ServerFolder + "Template/Print/";
    Web.UseSQL = DatabasePaths.UseSQL;
    Web.DatabasePath = DatabasePaths.MainDataDir;
    Web.NetFileDir = DatabasePaths.NetFileDir;
    Trace("Net File Path: " + Web.NetFileDir, 1);
    Trace("Kestro Ini File: " + SystemIniFile, 0);
    InstallViewNameHooks();
    // A view read into a context's tabs keeps the context's own database:
    // the contexts' calls run in parallel, each on its own connection, so
    // only a table without a database gets the process's main one.
    FiltTableNameHook = [](TFilterTable& table) {
      if (!table.Database()) AssignDatabaseName(table);
    };
    OpenTableHook = OpenWebTable;

    // The links' secret, the contexts and their main session.
    SetWebSecret(LoadWebSecret(Web.ServerFolder));
    {
      std::lock_guard<std::mutex> guard(ScheduleLock);
      ScheduleStore = std::make_unique<TIniMemo>(SystemIniFile);
      ScheduleStamp = {};
      std::lock_guard<std::mutex> stamps(SettingsStampLock);
      TraceSettingsStamp = {};
    }
    Contexts = std::make_unique<TWebUserContexts>();
    // Session slots: ten unless the site sets more (a session costs little
    // here; see the README for a site with many users).
    const int slots = std::clamp(Web.WebIni->ReadInteger("Settings", "MaxSessions", DefaultSessionSlots), 1, 10000);
    Trace("Session slots: " + std::to_string(slots), 0);
    const int64_t listEntries = Web.WebIni->ReadInteger("Settings", "ListCacheEntries", 4000000);
    WebListCache().Clear();
    WebListCache().SetMaxEntries(size_t(std::max<int64_t>(listEntries, 0)));
    Contexts->ContextLife = Web.WebIni->ReadInteger("Settings", "ContextLife", 10);
    Contexts->CheckInterval = Web.WebIni->ReadInteger("Settings", "CheckInterval", 60000);
    Contexts->CleanupGap = int(std::clamp<int64_t>(Web.WebIni->ReadInteger("Settings", "CleanupGap", 300), 1, 86400));
    if (Contexts->ContextLife < 1) Contexts->ContextLife = 10;
    Contexts->MaxSessions = slots;
    Web.UserContexts = Contexts.get();
    {
      std::lock_guard<std::mutex> guard(CounterLock);
      SessionSlots = FreeSlots = slots;
      SlotLine.clear();
      InUse = OpenRequests = Timeouts = Waits = 0;
      SlotWaitTold = false;
    }
    try {
      Contexts->Open();
    } catch (const EDatabasePathError& e) {
      throw std::runtime_error(e.Title() + "\r" + e.what());
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Database Error\r") + e.what());
    }
    Trace("Database Path: " + Web.DatabasePath, 0);
    Web.NetworkUserName = GetNetUserName();
    StartWebMail();

    // The default columns and the lookup cache of the process.
    TStringList columns;
    SystemSettings->ReadSection("Log:DefaultColumns", columns);
    MapNameList(columns);
    DefaultColumns.clear();
    for (int i = 0; i < columns.Count(); ++i) DefaultColumns.push_back(columns[i]);
    if (WebTrace()) WebTrace()->SaveBuffer();
    LoadLayoutColumns(*SystemSettings);

    Web.OneStream = Web.WebIni->ReadBool("Settings", "OneStream", false);
    Trace("Initialization complete", 0);
    Web.Started = true;
  } catch (const std::exception& e) {
    Trace(std::string("Exception: ") + e.what(), 0);
    Web.UserContexts = nullptr;
    Contexts.reset();
    Web.Started = false;
    SetReturn(result, 2, 1, "Application Exception", PageText(e.what()) + "<br><br>" + VirtualDirectoryAdvice);
  }
}

void OpenWebTable(TTable& table) {
  if (table.Active()) {
    table.Refresh();
    return;
  }
  const std::string session = table.Database() ? table.Database()->Session().SessionName() : std::string();
  const std::string where = table.TableName() + ", DatabaseName=" + MainDatabaseName +
                            ", SessionName=" + (session.size() > 8 ? session.substr(0, 8) + "..." : session);
  try {
    Trace("Open Table: " + where, 2);
    table.Open();
    Trace("Open Table: " + table.TableName() + " completed", 2);
    ApplyFieldLabels(table);
  } catch (const std::exception& e) {
    Trace("Unable to open table: " + where + " \n\rMessage=" + e.what(), 0);
    Trace(table.Database() ? "* Database Type: " + std::string(table.Database()->IsSQLBased() ? "SQL" : "embedded")
                           : std::string("* Database not assigned"),
          0);
    throw;
  }
}

void DestroyExtension(TWKIReturn& result) {
  OpenTableHook = nullptr;
  // Notifications of the last saves go out before the contexts end; what
  // does not go in time stays in the database for the next program, each
  // mail traced by name.
  EndWebMail(std::chrono::seconds(30));
  Web.Started = false;
  Web.UserContexts = nullptr;
  Contexts.reset();
  WebListCache().Clear();
  ClearReturn(result);
  Trace("Destroy Complete", 0);
  if (WebTrace()) WebTrace()->SaveBuffer();
  FreeWebTrace();
  Web.WebIni.reset();
  {
    std::lock_guard<std::mutex> guard(ScheduleLock);
    ScheduleStore.reset();
  }
}

// ============================================================ the frame

void CheckExtensionStarted(TWKIReturn& result) {
  ClearReturn(result);
  if (Web.Started) {
    if (Web.StartupLock && Contexts) return;
    SetReturn(result, 1, 1, "DLL Problem", "The Kestro DLL has not been initialized");
  } else if (Web.StartupResult.Failed()) {
    result = Web.StartupResult;
  } else {
    SetReturn(result, 1, 1, "DLL Problem", "The Kestro DLL failed to load properly. Contact your administrator.");
  }
  Trace("CheckExtensionStarted: " + result.rcShortText, 0);
}

bool LockRequest() {
  if (Web.RequestLock && Web.OneStream) {
    Trace("<<* DLL Locked", 2);
    Web.RequestLock->lock();
    Trace("<* Request Started", 2);
    return true;
  }
  Trace("<* Request Started", 2);
  return false;
}

void UnlockRequest(bool locked) {
  Trace("*> Request Completed", 2);
  if (locked && Web.RequestLock) {
    Web.RequestLock->unlock();
    Trace("*>> DLL Unlocked", 2);
  }
}

namespace {

// OneStream from the extension's settings as loaded at start-up (the store is
// used by one thread at a time; calls check it in parallel).
void ReadOneStream() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (Web.WebIni) Web.OneStream = Web.WebIni->ReadBool("Settings", "OneStream", false);
}

}   // namespace

void CanRunKestroWeb(TWKIReturn& result) {
  ClearReturn(result);
  try {
    if (Tracing(2)) Trace("CanRunKestroWeb: Load Trace Settings", 2);
    if (WebTrace() && Web.WebIni) {
      std::lock_guard<std::mutex> guard(SettingsStampLock);
      if (ReadAgain(Web.WebIni->FileName(), TraceSettingsStamp)) {
        try {
          WebTrace()->ReadSettings(Web.WebIni->FileName(), true);
        } catch (...) {
          TraceSettingsStamp = {};
          throw;
        }
      }
    }
    TShutdownSchedule schedule;
    {
      std::lock_guard<std::mutex> guard(ScheduleLock);
      if (ScheduleStore) {
        if (ReadAgain(ScheduleStore->FileName(), ScheduleStamp)) {
          try {
            ScheduleStore->Reload();
            LastSchedule = TShutdownSchedule();
            ReadShutdownSchedule(LastSchedule, *ScheduleStore, "Database Admin");
          } catch (...) {
            ScheduleStamp = {};
            throw;
          }
        }
        schedule = LastSchedule;
      }
    }
    if (Tracing(2)) Trace("CanRunKestroWeb: Shutdown Info Loaded", 2);
    bool active = false;
    if (schedule.ShutDown) {
      active = true;
      SetReturn(result, 1, 18, "Kestro Shutdown", "Pelmora Kestro has been shutdown.");
      Trace("CanRunKestroWeb: Kestro is shutdown", 1);
    } else if (IsShutdownTime(schedule)) {
      active = true;
      SetReturn(result, 1, 18, "Kestro Shutdown",
                "Pelmora Kestro has been shutdown. Kestro will be enabled at: " +
                    HourMinuteText(schedule.EnableHour, schedule.EnableMin) + ".");
      Trace("CanRunKestroWeb: Kestro scheduled shutdown", 1);
    } else {
      if (Tracing(2)) Trace("CanRunKestroWeb: Completed", 2);
    }
    if (Contexts) Contexts->ShutdownActive = active;
  } catch (...) {
    ReadOneStream();
    throw;
  }
  ReadOneStream();
}

void SetSessionWaitMilliseconds(int milliseconds) { SessionWaitMilliseconds = milliseconds; }

std::string SessionCountsText() {
  char text[200];
  std::snprintf(text, sizeof text,
                "Session Counts: InUse=%d, OpenRequests=%d, Timouts=%d, Waits:=%d, Sessions.count=%d, MaxSessions=%d",
                InUse, OpenRequests, Timeouts, Waits, Contexts ? Contexts->Count() + 1 : 0, SessionSlots);
  return text;
}

int SessionSlotCount() {
  std::lock_guard<std::mutex> guard(CounterLock);
  return SessionSlots;
}

namespace {

// Once a process: calls have begun to wait for a session slot. The trace and
// the host's log (its standard error) say which setting to raise.
void TellSlotWait(int slots) {
  const std::string ini = Web.WebIni ? Web.WebIni->FileName() : std::string("Kestroweb.ini");
  const std::string notice = "Calls wait for a session slot: all " + std::to_string(slots) +
                             " are in use. A site with more users working at once should raise [Settings] "
                             "MaxSessions (and ListCacheEntries) in " +
                             ini + "; see the README.";
  Trace(notice, 0);
  std::fprintf(stderr, "kestroweb: %s\n", notice.c_str());
  std::fflush(stderr);
}

}   // namespace

bool GetASession(TWKIReturn& result) {
  ClearReturn(result);
  uint64_t ticket = 0;
  bool tell = false;
  int slots = 0, needed = 0;
  {
    std::unique_lock<std::mutex> guard(CounterLock);
    ++OpenRequests;
    if (FreeSlots > 0 && SlotLine.empty()) {
      --FreeSlots;
      ++InUse;
      Trace("Semaphore: Success 1'st attempt", 1);
      return true;
    }
    // In line behind the calls already waiting.
    ticket = NextTicket++;
    SlotLine.push_back(ticket);
    Trace("GetASession: Session Needed (Do Cleanup): " + SessionCountsText(), 1);
    tell = !std::exchange(SlotWaitTold, true);
    slots = SessionSlots;
    needed = int(SlotLine.size()) - FreeSlots;
  }
  if (tell) TellSlotWait(slots);
  // Room is made for the calls in line, one idle context each, from the
  // contexts that have held their slots a while; the cleanup of expired rows
  // keeps its own time. While none may go yet, the line looks again now and
  // then.
  const auto makeRoom = [](int wanted) {
    try {
      if (Contexts && wanted > 0) Contexts->RollOutIdle(wanted);
    } catch (...) {
    }
  };
  makeRoom(std::min(needed, 1));   // for this call
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(SessionWaitMilliseconds);
  std::unique_lock<std::mutex> guard(CounterLock);
  bool got = false;
  for (;;) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    got = SlotFreed.wait_until(guard, slice, [ticket] { return FreeSlots > 0 && SlotLine.front() == ticket; });
    if (got || std::chrono::steady_clock::now() >= deadline) break;
    if (SlotLine.front() != ticket) continue;   // the first in line looks for the whole line
    needed = int(SlotLine.size()) - FreeSlots;
    guard.unlock();
    makeRoom(needed);
    guard.lock();
  }
  SlotLine.erase(std::find(SlotLine.begin(), SlotLine.end(), ticket));
  const int seconds =
      int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  // The next in line may go now: a slot may still be free, or its turn came.
  SlotFreed.notify_all();
  if (!got) {
    ++Timeouts;
    --OpenRequests;
    SetReturn(result, 1, 21, "Semaphore Timeout", "Semaphore: Failure after " + std::to_string(seconds) + " seconds");
    Trace("Semaphore Timeout: " + SessionCountsText(), 0);
    return false;
  }
  --FreeSlots;
  ++InUse;
  ++Waits;
  Trace("Semaphore: Success after " + std::to_string(seconds) + " seconds", 1);
  return true;
}

void ReleaseSessionSlot(TWKIReturn& result) {
  ClearReturn(result);
  {
    std::lock_guard<std::mutex> guard(CounterLock);
    if (FreeSlots >= SessionSlots) {
      SetReturn(result, 1, 22, "Semaphore Release Failed", "Semaphore: Failure to release: no slot is held");
      Trace(result.rcLongText, 0);
      return;
    }
    ++FreeSlots;
    --InUse;
    --OpenRequests;
    Trace("Semaphore Release: " + SessionCountsText(), 1);
  }
  // Every waiter looks: only the first in line takes the slot.
  SlotFreed.notify_all();
}

void SetDatabaseHeld(TWKIReturn& result) {
  const TDatabaseHolders holders = ReadDatabaseHolders();
  SetReturn(result, 1, 25, DatabaseHeldCaption, HtmlEscape(DatabaseHeldText(holders)));
  std::string names;
  for (const auto& name : holders.Names) names += (names.empty() ? "" : ", ") + name;
  Trace("Database held: " + (names.empty() ? std::string("by another program") : names), 0);
}

bool IsDatabaseHeld(const TWKIReturn& result) { return result.rcMajor == 1 && result.rcMinor == 25; }

void ReturnFromException(const std::exception& e, TWKIReturn& result) {
  if (IsDatabaseHeldError(e)) {
    SetDatabaseHeld(result);
    return;
  }
  if (const auto* engine = dynamic_cast<const EDBEngineError*>(&e)) {
    result.rcMajor = 3;
    result.rcLongText = PageText(e.what());
    result.rcMinor = 0;
    result.rcShortText.clear();
    if (engine->ErrorCount() > 0) {
      const int code = engine->ErrorCode();
      result.rcMinor = code;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", unsigned(code));
      if (code == 12033 || code == 8456 || code == 8457 || code == 8715)
        result.rcShortText = std::string("Database engine error ") + hex +
                             ". The database engine is not properly installed on this system.";
      else if ((code >= 8708 && code <= 8710) || code == 10260)
        result.rcShortText = std::string("Database engine error ") + hex + ".Record Deleted by another user.";
      else if (code == 12034)
        result.rcShortText = std::string("Database engine error ") + hex + ". Please repair your database";
      else if (code == 15879 || code == 15880)
        result.rcShortText =
            std::string("Database engine error ") + hex + ".The SQL database client may not be properly installed.";
      else {
        result.rcShortText = std::string("Database Error: ") + hex;
        TraceReturn(result);
      }
    }
    return;
  }
  result.rcMajor = 2;
  result.rcMinor = 13;
  result.rcLongText = PageText(e.what());
  TraceReturn(result);
}

void TraceReturn(const TWKIReturn& result) {
  if (!Tracing(2)) return;
  Trace("Results: rcMajor:=" + std::to_string(result.rcMajor) + ", rcMinor:=" + std::to_string(result.rcMinor) +
            ", rcShortText:=" + result.rcShortText + ", rcLongText:=" + result.rcLongText +
            ", value:=" + TraceId(result.rcValue),
        2);
}

void SetNoContext(TWKIReturn& result, const std::string& contextId) {
  SetReturn(result, 4, 0, "Context ID Not Found: " + TraceId(contextId), "You must login again to continue.");
  Trace("Context ID Not Found: " + TraceId(contextId), 1);
}

namespace {

// A call takes the context: counted in use, its last action now (caller
// holds ListLock). Work keeps the database: its use is noted, and the
// context's own use of it is recorded in the registry now when the registry
// was busy as the session opened its tables.
void TakeContext(TWebUserContexts& contexts, TWebUserContext& context) {
  contexts.NoteCall();
  if (TSession* session = context.Data().Engine(); session && session->RegistryPending()) session->Heartbeat();
  ++context.UsageCount;
  ++contexts.InUseCount;
  context.LastAction = ContextNow();
  contexts.TouchContext(context);
}

// The words of a call whose person's web access was withdrawn: the session
// has ended.
void SetAccessWithdrawn(TWKIReturn& result) {
  SetReturn(result, 4, 23, "No Access",
            "Your access to KestroWeb has been withdrawn, and your session has ended. Contact your Kestro "
            "administrator.");
}

TWebUserContext* LockContextOnce(const std::string& contextId, TWKIReturn& result);

}   // namespace

TWebUserContext* LockContext(const std::string& contextId, TWKIReturn& result) {
  TWebUserContext* context = LockContextOnce(contextId, result);
  if (!context && result.rcMajor == 4 && result.rcMinor == 0 && Contexts) {
    // A session that ended because its person's access was withdrawn says
    // so at every later call (a page may make more than one), not that it
    // expired.
    std::lock_guard<std::mutex> guard(Contexts->ListLock);
    if (Contexts->AccessWasWithdrawn(contextId)) SetAccessWithdrawn(result);
  }
  // No live session made this call (an old bookmark, a made-up id): what it
  // opened to look for one is let go again on a quiet host.
  if (!context && Contexts) Contexts->LetGoWhenQuiet();
  return context;
}

namespace {

TWebUserContext* LockContextOnce(const std::string& contextId, TWKIReturn& result) {
  CheckExtensionStarted(result);
  if (result.Failed()) return nullptr;
  if (contextId.empty() || contextId == NoContext || contextId.size() > 40) {
    SetNoContext(result, contextId);
    return nullptr;
  }
  TWebUserContexts& contexts = *Contexts;
  TWebUserContext* context = nullptr;
  std::string loginId, data;
  int tabNo = 0;
  // The shutdown check reads the settings files' stamps under locks of its
  // own: no other user's call waits for it.
  CanRunKestroWeb(result);
  if (result.Failed()) return nullptr;
  {
    // Only a live session's call counts as work (TakeContext, or its row
    // found): a made-up id neither restarts the cleanup's gap nor keeps the
    // database.
    std::lock_guard<std::mutex> guard(contexts.ListLock);
    context = contexts.FindInMemory(contextId);
    if (context && context->LastAction == 0) context = nullptr;   // logged out while a call ran
    if (context && contexts.IsExpired(context->LastAction)) {
      // Idle past its life: ended here, whatever the cleanup's clock says.
      Trace("* Context expired at its lock: " + TraceId(contextId), 1);
      TWKIReturn scratch;
      contexts.DeleteContext(contextId, true, scratch);
      SetNoContext(result, contextId);
      return nullptr;
    }
    if (context) {
      TakeContext(contexts, *context);
    } else if (!contexts.FindStoredContext(contextId, loginId, tabNo, data, result)) {
      return nullptr;
    } else {
      contexts.NoteCall();   // a live session, rolled in below
    }
  }
  if (!context) {
    // Rolled in from its row: a session slot first, then the session, made
    // outside the list lock (its start is the slow part, and other users'
    // calls go on meanwhile).
    if (!GetASession(result)) {
      Trace("* Unable to get a session during lock", 0);
      return nullptr;
    }
    const auto releaseSlot = [] {
      TWKIReturn scratch;
      ReleaseSessionSlot(scratch);
    };
    {
      std::unique_lock<std::mutex> guard(contexts.ListLock);
      contexts.WaitRollIn(guard, contextId);   // another call of it may be making it
      context = contexts.FindInMemory(contextId);
      if (context && context->LastAction == 0) {
        releaseSlot();   // rolled in meanwhile, and logged out since
        SetNoContext(result, contextId);
        return nullptr;
      }
      if (context) {
        releaseSlot();   // another request rolled it in meanwhile
        TakeContext(contexts, *context);
      } else if (!contexts.FindStoredContext(contextId, loginId, tabNo, data, result)) {
        // Logged out, or expired, while this request waited for its slot: its
        // row is what says the context still lives, and it is read again.
        releaseSlot();
        return nullptr;
      } else {
        contexts.BeginRollIn(contextId);
      }
    }
    if (!context) {
      std::unique_ptr<TWebUserContext> built;
      try {
        built = contexts.BuildContext(contextId, loginId, false, data, tabNo);
      } catch (...) {
        {
          std::lock_guard<std::mutex> guard(contexts.ListLock);
          contexts.EndRollIn(contextId);
        }
        releaseSlot();
        throw;
      }
      built->HasSessionSlot = true;   // from here its end gives the slot back
      std::unique_lock<std::mutex> guard(contexts.ListLock);
      contexts.EndRollIn(contextId);
      if (!contexts.ContextRowExists(contextId)) {
        // Logged out while it was made: it ends (outside the lock).
        guard.unlock();
        built.reset();
        SetNoContext(result, contextId);
        return nullptr;
      }
      context = contexts.AddContext(std::move(built));
      Trace("Context Loaded: " + TraceUser(loginId) + " (" + TraceId(contextId) + ") TabNO:" + std::to_string(tabNo),
            1);
      TakeContext(contexts, *context);
    }
  }
  context->UserLock.lock();
  context->EnterCall();
  if (Tracing(2))
    Trace("----- Context locked: " + TraceId(contextId) + ", UsageCount=" + std::to_string(context->UsageCount), 2);
  // The web access, like the rights, is taken afresh at every call: a person
  // whose access was withdrawn (or who left) does not go on in the session
  // already open.
  bool access = false;
  try {
    access = context->HasWebAccess();
  } catch (...) {
    UnlockContext(context);
    throw;
  }
  if (!access) {
    Trace("Web access withdrawn, the session ends: " + TraceUser(context->LoginID) + " (" + TraceId(contextId) + ")",
          0);
    UnlockContext(context);
    {
      std::lock_guard<std::mutex> guard(contexts.ListLock);
      contexts.NoteAccessWithdrawn(contextId);
    }
    TWKIReturn scratch;
    contexts.DeleteContext(contextId, false, scratch);
    SetAccessWithdrawn(result);
    return nullptr;
  }
  return context;
}

}   // namespace

namespace {

// Whether a shutdown is in effect (read afresh; outside the list lock).
bool ShutdownInEffect(TWebUserContexts& contexts) {
  TWKIReturn check;
  try {
    CanRunKestroWeb(check);
  } catch (...) {
  }
  return contexts.ShutdownActive;
}

}   // namespace

void UnlockContext(TWebUserContext* context) {
  if (!context || !Contexts) return;
  TWebUserContexts& contexts = *Contexts;
  context->LeaveCall();
  context->UserLock.unlock();
  const bool shutdown = ShutdownInEffect(contexts);
  int inUse = 0;
  {
    std::lock_guard<std::mutex> guard(contexts.ListLock);
    --context->UsageCount;
    --contexts.InUseCount;
    TWebUserContexts::CallEnded(*context);
    contexts.NoteCall();
    if (Tracing(2))
      Trace("----- Context UnLock: " + TraceId(context->ContextID) + ", Usage: " + std::to_string(context->UsageCount),
            2);
    inUse = contexts.InUseCount;
  }
  // Calls in line for a slot that no free slot serves yet: an idle context
  // is rolled out for them.
  int needed = 0;
  {
    std::lock_guard<std::mutex> guard(CounterLock);
    needed = int(SlotLine.size()) - FreeSlots;
  }
  if (Tracing(2)) Trace(std::string("Session Needed: ") + (needed > 0 ? "true" : "false"), 2);
  if (shutdown)
    contexts.DoCleanup(true, true, -1);
  else if (needed > 0)
    contexts.RollOutIdle(1);   // one a call that ends: the line takes them as they come
  else if (inUse <= 0)
    contexts.DoCleanup(false, true, contexts.CleanupGap);
}

void IdleCleanup() {
  if (!Web.Started || !Contexts) return;
  TWebUserContexts& contexts = *Contexts;
  int inUse = 0;
  {
    std::lock_guard<std::mutex> guard(contexts.ListLock);
    const TDateTime now = ContextNow();
    if ((now - contexts.LastIdleCheck) * 86400000.0 < contexts.CheckInterval) return;
    contexts.LastIdleCheck = now;
    inUse = contexts.InUseCount;
  }
  const bool shutdown = ShutdownInEffect(contexts);
  Trace("Idle check: calls in use " + std::to_string(inUse) + (shutdown ? ", shut down" : ""), 2);
  if (shutdown)
    contexts.DoCleanup(true, true, -1);
  else if (inUse <= 0)
    contexts.DoCleanup(false, true, contexts.CleanupGap);
}

// ============================================================ the calls

void RunContextCall(const std::string& contextId, TWKIReturn& result, const std::string& prefix,
                    const std::function<void(TWebUserContext&)>& operation) {
  ClearReturn(result);
  TWebUserContext* context = nullptr;
  try {
    context = LockContext(contextId, result);
    if (context) operation(*context);
  } catch (const std::exception& e) {
    ReturnFromException(e, result);
    if (!IsDatabaseHeld(result)) result.rcShortText = prefix + TraceId(contextId);
  }
  try {
    UnlockContext(context);
  } catch (const std::exception& e) {
    Trace(std::string("Unlock failed: ") + e.what(), 0);
  }
  TraceReturn(result);
}

void WKICreateContext(const std::string& userId, const std::string& password, TWKIReturn& result,
                      const std::string& clientAddress) {
  ClearReturn(result);
  try {
    CheckExtensionStarted(result);
    if (result.Failed()) return;
    Contexts->CreateContext(userId, password, result, clientAddress);
    if (!result.Failed()) Trace("Login Done: " + TraceUser(userId) + " (" + TraceId(result.rcValue) + ")", 0);
  } catch (const std::exception& e) {
    ReturnFromException(e, result);
    if (!IsDatabaseHeld(result)) result.rcShortText = "WKICreateContext:  username=" + HtmlEscape(TraceUser(userId));
  }
  // A failed login is no work: what it opened to check the password is let
  // go again on a quiet host.
  if (result.Failed() && Contexts) Contexts->LetGoWhenQuiet();
  TraceReturn(result);
}

void WKIDeleteContext(const std::string& contextId, TWKIReturn& result) {
  ClearReturn(result);
  try {
    CheckExtensionStarted(result);
    if (result.Failed()) return;
    Trace("Logout: " + TraceId(contextId), 0);
    Contexts->DeleteContext(contextId, false, result);
  } catch (const std::exception& e) {
    ReturnFromException(e, result);
    if (!IsDatabaseHeld(result)) result.rcShortText = "WKIDeleteContext: " + TraceId(contextId);
  }
  if (Contexts) Contexts->LetGoWhenQuiet();   // the end of a session is no work either
  TraceReturn(result);
}

bool WKIKeepAlive(const std::string& contextId, bool typing) {
  try {
    TWKIReturn started;
    CheckExtensionStarted(started);
    if (started.Failed() || contextId.empty() || contextId == NoContext || contextId.size() > 40) return false;
    return Contexts->KeepAlive(contextId, typing);
  } catch (const std::exception& e) {
    Trace(std::string("Keep alive failed: ") + e.what(), 0);
    return false;
  }
}

int ContextLifeMinutes() { return Contexts ? Contexts->ContextLife : 10; }

void WKIGetUserFromContext(const std::string& contextId, TWKIReturn& result) {
  RunContextCall(contextId, result, "WKIGetUserFromContext: ", [&](TWebUserContext& context) {
    result.rcShortText = context.LoginID;
    result.rcLongText = context.FullName;
    result.rcValue = context.LoginID;
  });
}

void WKITabList(const std::string& contextId, TWKIReturn& result) {
  RunContextCall(contextId, result, "WKITabList: ", [&](TWebUserContext& context) { TabListText(context, result); });
}

void WKIReloadSettings(TWKIReturn& result) {
  ClearReturn(result);
  CheckExtensionStarted(result);
  if (result.Failed()) return;
  std::lock_guard<std::mutex> guard(Contexts->ListLock);
  std::lock_guard<std::mutex> settings(Contexts->SettingsLock);
  try {
    SystemSettings->Reload();
    LoadLayoutColumns(*SystemSettings);
  } catch (const std::exception& e) {
    ReturnFromException(e, result);
  }
}

TWKIUserSettings WKIGetUserSettings(const std::string& contextId) {
  TWKIUserSettings settings;
  settings.DefaultToEdit = false;
  settings.OpenMany = false;
  TWKIReturn result;
  try {
    RunContextCall(contextId, result,
                   "WKIGetUserSettings: ", [&](TWebUserContext& context) {
                     context.RefreshEditRight();
                     settings = context.UserSettings;
                   });
  } catch (...) {
  }
  return settings;
}

void WKISetUserSettings(const std::string& contextId, const TWKIUserSettings& settings, TWKIReturn& result) {
  RunContextCall(contextId, result, "WKISetUserSettings: ", [&](TWebUserContext& context) {
    if (!CheckRight(context, TPageAction::Options, result)) return;   // the right for DefaultToEdit, afresh
    // Only the values the options page offers are stored.
    if (!HasOfferedValues(settings))
      throw std::invalid_argument("The options hold a value that is not offered; nothing was stored.");
    TTable* people = context.PeopleTable();
    if (!people) throw std::runtime_error("The user's row cannot be read; nothing was stored.");
    context.LocateContextUser();
    TIniMemo& store = context.SettingsStore();
    store.LoadFromText(FieldText(*people, fldSettings));
    const bool defaultToEdit = context.UserSettings.CanEdit && settings.DefaultToEdit;
    // A user who may not edit keeps the stored mode (it comes back with the right).
    if (context.UserSettings.CanEdit) store.WriteBool("WebSettings", "DefaultToEdit", defaultToEdit);
    store.WriteBool("WebSettings", "OpenMany", settings.OpenMany);
    store.WriteString("WebSettings", "WorkWidth", settings.WorkWidth);
    store.WriteString("WebSettings", "WorkHeight", settings.WorkHeight);
    store.WriteString("WebSettings", "ListLines", settings.ListLines);
    store.WriteBool("WebSettings", "AutoRefresh", settings.AutoRefresh);
    try {
      people->Edit();
      people->FieldByName(fldSettings).SetAsString(store.SaveToText());
      people->Post();
    } catch (...) {
      // Not stored: the row and the context keep what is stored.
      if (people->State() != dsBrowse) people->Cancel();
      store.LoadFromText(FieldText(*people, fldSettings));
      throw;
    }
    const bool canEdit = context.UserSettings.CanEdit;
    context.UserSettings = settings;
    context.UserSettings.CanEdit = canEdit;
    context.UserSettings.DefaultToEdit = defaultToEdit;
  });
}
