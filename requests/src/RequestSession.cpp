/*
 * Finds the session that serves the calling thread and answers permission questions against it.
 * RequestSession() takes the thread's own session first, then the installed one, then a null
 * session, so its callers get a reference in each case. UserLevel, CanEditTable and MayEditPerson
 * repeat that lookup on each call and treat a session without a permission object as one without
 * rights.
 */
#include "requests/RequestSession.h"

#include "requests/RequestNotices.h"
#include "requests/RequestPerson.h"
#include "requests/WorkData.h"

#include "data/AppUtils.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskUtil.h"
#include "engine/Table.h"

#include <mutex>

namespace {

TRequestSession* InstalledSession = nullptr;

}   // namespace

TRequestSession::TRequestSession() = default;

TRequestSession::~TRequestSession() = default;

TWorkData& TRequestSession::WorkData() {
  // The session without data is every session-less thread's: its module is
  // made once, under a lock.
  static std::mutex made;
  std::lock_guard<std::mutex> guard(made);
  if (!FWorkData) FWorkData = std::make_unique<TWorkData>(*this);
  return *FWorkData;
}

void TRequestSession::FreeWorkData() { FWorkData.reset(); }

TRequestPerson& TRequestSession::Person() {
  static TRequestPerson nobody;
  return nobody;
}

void TRequestSession::OpenTable(TTable& table) {
  if (!table.Database()) table.SetDatabase(MainDatabase());
  if (OpenTableHook)
    OpenTableHook(table);
  else
    table.Open();
}

namespace {
thread_local TRequestSession* ThreadSession = nullptr;
}

TRequestSession& RequestSession() {
  static TNullRequestSession none;
  if (ThreadSession) return *ThreadSession;
  return InstalledSession ? *InstalledSession : none;
}

// Scopes nest, so those on one thread must end in the reverse order of their start. A null session
// sends the thread back to the installed one.
TRequestSessionScope::TRequestSessionScope(TRequestSession* session) : FPrevious(ThreadSession) {
  ThreadSession = session;
}

TRequestSessionScope::~TRequestSessionScope() { ThreadSession = FPrevious; }

void InstallRequestSession(TRequestSession* session) { InstalledSession = session; }

TRequestNotices& RequestNotices() {
  static TRequestNotices notices;
  return notices;
}

int UserLevel() {
  TVeskPermission* permission = RequestSession().Permission();
  return permission ? permission->Level() : -1;
}

bool CanEditTable(const std::string& tableName) {
  TVeskPermission* permission = RequestSession().Permission();
  TVeskLookupCache* cache = RequestSession().LookupCache();
  if (!permission || !cache) return false;
  // The table's own level is enough: with EditAccess 3, level 3 passes and level 2 does not.
  return permission->Level() >= cache->GetCache(tableName).EditAccess();
}

bool MayEditPerson(const std::string& personLoginId, const std::string& personGroup) {
  TVeskPermission* permission = RequestSession().Permission();
  if (!permission) return false;
  // A person's own record passes before levels are compared. The test for an empty name keeps a
  // thread without a login from matching a person whose login id is empty.
  if (!CurrentLogin().UserName.empty() && SameText(personLoginId, CurrentLogin().UserName)) return true;
  const bool system = permission->HasRight(vrEditRules);
  if (!system && !CanEditTable(tblPeople)) return false;
  // Nobody edits a person of a higher group (his password above all).
  return permission->LevelOf(personGroup) <= permission->Level();
}
