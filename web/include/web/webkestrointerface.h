// The web-interface calls: between the web module's page handlers and the
// user contexts. Each call checks that the extension started, finds and locks
// the caller's context, runs one operation, unlocks and hands back a
// TWKIReturn; nothing is raised to the page handlers. Also the extension's
// start-up and end, and the locks and session slots of the process.
#pragma once

#include "data/DBIutils.h"
#include "web/WebTypes.h"

#include <functional>
#include <string>

class TTable;
class TWebUserContext;

// ---- start-up and end, once per process ----
// Where the extension's library lies (its folder holds Kestroweb.ini); set
// by the exports before CreateExtension, or by tests.
void SetLibraryFile(const std::string& libraryFile);
void CreateExtension(TWKIReturn& result);
void StartExtension(TWKIReturn& result);
void DestroyExtension(TWKIReturn& result);
std::string ExtensionVersion();   // "1.0.1.0"
// The advice appended to start-up failures.
extern const char* const VirtualDirectoryAdvice;

// ---- the frame ----
void CheckExtensionStarted(TWKIReturn& result);
// OneStream: the request takes the request lock; returns whether it did.
bool LockRequest();
void UnlockRequest(bool locked);
// What a call of a session is to the host's cleanup. Every page a user asks
// for (and his login) is work from its first moment: it keeps the database,
// so the maintenance utility is refused while he works, and restarts the
// cleanup's gap. (An open form's keep-alive while nobody types is no work:
// WKIKeepAlive.)
// Finds, rolls in when needed, and locks the context; null (result filled)
// when there is none. Every non-null context goes back through UnlockContext.
TWebUserContext* LockContext(const std::string& contextId, TWKIReturn& result);
void UnlockContext(TWebUserContext* context);
// The host's timer (IdleExtension), at most once every CheckInterval
// milliseconds: during a shutdown every context is rolled out and the
// database let go at once; otherwise, while no call is in use, the cleanup
// of UnlockContext runs with its gap (CleanupGap seconds since the last
// cleanup), so contexts past their life end and an idle host lets go of the
// database even when nobody calls.
void IdleCleanup();
// The shutdown check (admin ShutDown key or the schedule's window).
void CanRunKestroWeb(TWKIReturn& result);
// A session slot of the process; false (result 1/21) after the wait. Slots
// go to the calls in the order they asked: first come, first served.
bool GetASession(TWKIReturn& result);
void ReleaseSessionSlot(TWKIReturn& result);
std::string SessionCountsText();
// An exception turned into the call's result; a database held by another
// program gives the result of SetDatabaseHeld.
void ReturnFromException(const std::exception& e, TWKIReturn& result);
// A database another program holds: the maintenance utility's run (its
// hold of every table in the registry: a call meets it at the first table
// it opens, and opens none) or a program writing it past the busy time-out.
// The call is refused with 1/25 "Database Being Maintained" in the web's
// words, naming the holder as the utility names users when the registry
// tells it; the session goes on. Which errors say so: IsDatabaseHeldError
// (data/DBIutils.h).
void SetDatabaseHeld(TWKIReturn& result);
bool IsDatabaseHeld(const TWKIReturn& result);
void TraceReturn(const TWKIReturn& result);
void SetNoContext(TWKIReturn& result, const std::string& contextId);

// The table opener of the extension (the shared units' open hook): an open
// table is refreshed; a closed one is opened, then given its field labels.
// Failures are traced and passed on.
void OpenWebTable(TTable& table);

// Session slots of the process: [Settings] MaxSessions of Kestroweb.ini,
// ten when it is not set; and how long a request waits for one (tests
// shorten the wait).
inline constexpr int DefaultSessionSlots = 10;
int SessionSlotCount();
void SetSessionWaitMilliseconds(int milliseconds);

// Runs one operation of a locked context, as every call does: clears the
// result, locks (LockContext), runs the operation when a context came back,
// unlocks also when it raised, and turns an exception into the result with
// the call's prefix and the context id's first characters as its short text.
void RunContextCall(const std::string& contextId, TWKIReturn& result, const std::string& prefix,
                    const std::function<void(TWebUserContext&)>& operation);

// ---- the calls ----
// The login; failures back off per id and client address, and per address.
void WKICreateContext(const std::string& userId, const std::string& password, TWKIReturn& result,
                      const std::string& clientAddress = {});
void WKIDeleteContext(const std::string& contextId, TWKIReturn& result);
// The light call of an open form's page (TWebUserContexts::KeepAlive): the
// session lives on while the page is open, counted as work only while its
// user types; false when the id names no live session.
bool WKIKeepAlive(const std::string& contextId, bool typing);
// The life of a session without a call, in minutes (ContextLife).
int ContextLifeMinutes();
void WKIGetUserFromContext(const std::string& contextId, TWKIReturn& result);
void WKITabList(const std::string& contextId, TWKIReturn& result);
void WKIReloadSettings(TWKIReturn& result);
TWKIUserSettings WKIGetUserSettings(const std::string& contextId);
// Stores the options (only the offered values); result says what failed
// (an ended session, a withdrawn right, a save the database refused).
void WKISetUserSettings(const std::string& contextId, const TWKIUserSettings& settings, TWKIReturn& result);
