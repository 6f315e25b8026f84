// Connection bookkeeping, the rights check value, templates, the form layout
// and the record helpers. The connection rows are kept with plain statements
// (values bound) on SysInfo and Login; their key fields are found by place
// (first field, second field), as the tables define them.
#include "data/Bookkeeping.h"

#include "data/Crypt.h"
#include "data/DBIutils.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/Shutdown.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "engine/Query.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

constexpr const char* ConnectionsTrace = "Connections";
// Counts the inserts UpdateOrInsert may try: a key violation on inserts 1 to 4 leads to another
// update, and the one on insert 5 is thrown to the caller.
constexpr int UpsertAttempts = 5;
// UpdateFlagHeader adds a name while header, name and the reserve of 14 fit in 255, so the names
// can fill the line up to character 241.
constexpr size_t MaxFlagHeader = 255;
constexpr size_t FlagHeaderEnding = 14;

// The names of the first two fields of a table, quoted, and the table's
// stored name quoted.
struct TKeyFields {
  std::string Table;
  std::string First;
  std::string Second;
};

// Resolves the stored name first and reads the field list under it. All three results are quoted
// here, so callers can join them straight into SQL text while the values stay bound.
TKeyFields KeyFieldsOf(TDatabase& database, const std::string& tableName) {
  TKeyFields keys;
  const std::string stored = database.StoredTableName(tableName);
  const TFieldDefs defs = database.ReadFieldDefs(stored);
  // Both defs[0] and defs[1] are read below, so a table with fewer than two fields has to stop
  // here.
  if (defs.size() < 2) throw EDBEngineError(DBIERR_NOSUCHFIELD, "Table '" + stored + "' lacks its key fields");
  keys.Table = QuoteIdent(stored);
  keys.First = QuoteIdent(defs[0].Name);
  keys.Second = QuoteIdent(defs[1].Name);
  return keys;
}

// Runs the update; when it changed no row, the insert; when another program
// inserted the row meanwhile, the update again.
void UpdateOrInsert(TQuery& update, TQuery& insert) {
  // Zero changed rows is taken to mean that the row is missing. If the insert then hits a key
  // violation, the row appeared in between and the next round's update finds it; if it was deleted
  // again meanwhile, the round after that inserts it.
  for (int attempt = 1;; ++attempt) {
    update.ExecSQL();
    if (update.RowsAffected() > 0) return;
    try {
      insert.ExecSQL();
      return;
    } catch (const EDBEngineError& error) {
      // Errors other than a key violation would not be cured by another update, so they leave at
      // once.
      if (error.ErrorCode() != DBIERR_KEYVIOL || attempt >= UpsertAttempts) throw;
    }
  }
}

void TraceFailure(const std::string& step, const std::exception& error) {
  WriteTrace(ConnectionsTrace, step + " failed: " + error.what());
}

// ---- The login keeper -------------------------------------------------------
//
// The program's Login rows on SQL servers, grouped by server (the connection
// attributes the program's database was opened with). Each server's
// statements are made at enrolment, on the caller's thread, from the
// caller's database: the keeper's thread reads no dictionary name and no
// database of the program. Its own connection to a server is opened at the
// first renewal and closed at the first renewal that finds no row left.
//
// Two locks: FLock guards the lists and is never held across a statement
// (a login or logout only waits for a list update); FPassLock is held for a
// whole renewal pass, one pass at a time. A row written again by a pass
// after its logout withdrew it is deleted again by that pass, so a logout
// never waits for a pass and no logged-out row stays. Neither lock is held
// across a fork: a forked child keeps none of the parent's rows or
// connections and starts a keeper of its own when it logs in.

constexpr std::chrono::milliseconds DefaultLoginInterval{15000};
// A zero or negative interval would make the due time in Run already past at each check, and the
// thread would renew without pause.
constexpr std::chrono::milliseconds LeastLoginInterval{10};
constexpr int LoginRowExpiryIntervals = 3;
// Atomic because the keeper's thread reads it while any other thread may set it, with no lock
// shared between them.
std::atomic<int64_t> LoginIntervalMs{DefaultLoginInterval.count()};

using TAttributes = std::vector<std::pair<std::string, std::string>>;
using TLoginKey = std::pair<std::string, std::string>;   // network user, login id (upper-cased)

// Attributes and the statements are filled in before the server is listed and stay unchanged
// afterwards, so a pass reads them without a lock. Rows changes with each login and logout and is
// touched under FLock.
struct TLoginServer {
  TAttributes Attributes;
  std::string UpdateSQL, InsertSQL, DeleteSQL;
  std::set<TLoginKey> Rows;
  // The keeper's own connection; used under the pass lock only.
  std::unique_ptr<TSession> Session;
  // Refers to the database opened in Session. Null means that Renew must open a connection, so it
  // has to be cleared whenever Session is closed or released.
  TDatabase* Database = nullptr;
};

// The statements on the server's Login table, by its stored names.
void MakeLoginStatements(TDatabase& database, TLoginServer& server) {
  const TKeyFields keys = KeyFieldsOf(database, tblLogin);
  const std::string stamp = QuoteIdent(fldConnTime);
  // The parameter names :now, :net and :id are the ones Renew binds by name; renaming one here
  // needs the same change there.
  server.UpdateSQL = "UPDATE " + keys.Table + " SET " + stamp + " = :now WHERE " + keys.First + " = :net AND " +
                     keys.Second + " = :id";
  server.InsertSQL =
      "INSERT INTO " + keys.Table + " (" + keys.First + ", " + keys.Second + ", " + stamp + ") VALUES (:net, :id, :now)";
  server.DeleteSQL = "DELETE FROM " + keys.Table + " WHERE " + keys.First + " = :net AND " + keys.Second + " = :id";
}

// Enrol adds a row and starts the thread, Run calls RenewAll when an interval has passed, and
// RenewAll hands each server to Renew. Where both locks are needed, FPassLock is taken before
// FLock; taking them the other way round could deadlock with a pass under way.
class TLoginKeeper {
 public:
  static TLoginKeeper& Instance() {
    static TLoginKeeper keeper;
    return keeper;
  }
  // FStop is set under FLock, so Run sees it at its next check and StartThread starts nothing
  // more. The join then waits for a pass that is still running.
  ~TLoginKeeper() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
      // Moved out so that the join happens without FLock, which Run needs to take again before it
      // can end.
      thread = std::move(FThread);
    }
    FWake.notify_all();
    if (thread.joinable()) thread.join();
    // At the program's end: its connections are left to the system, as a
    // driver may already have ended.
    for (auto& server : FServers) (void)server->Session.release();
  }

  // Looks for the server, makes its entry without the lock if it is not listed, then looks again
  // before adding it. Rows is a set, so enrolling the same login twice leaves one row.
  void Enrol(TDatabase& database, const std::string& netUser, const std::string& id) {
    const TAttributes& attributes = database.OdbcAttributes();
    // Without connection attributes the keeper would have nothing to open its own connection with.
    if (attributes.empty()) return;
    std::shared_ptr<TLoginServer> made;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (auto server = FindServer(attributes)) {
        server->Rows.insert({netUser, id});
        StartThread();
        return;
      }
    }
    // Its statements are read from the catalog outside the list's lock.
    made = std::make_shared<TLoginServer>();
    made->Attributes = attributes;
    MakeLoginStatements(database, *made);
    std::lock_guard<std::mutex> lock(FLock);
    // Another thread may have listed the same server while the statements were being made; its
    // entry is then used and the one made here is dropped.
    auto server = FindServer(attributes);
    if (!server) {
      FServers.push_back(made);
      server = made;
    }
    server->Rows.insert({netUser, id});
    StartThread();
  }

  // Takes the row off the list without touching the table. A server left with no rows stays listed
  // until the next pass, because its connection may be closed under the pass lock alone.
  void Withdraw(TDatabase& database, const std::string& netUser, const std::string& id) {
    std::lock_guard<std::mutex> lock(FLock);
    if (auto server = FindServer(database.OdbcAttributes())) server->Rows.erase({netUser, id});
  }

  bool IsEnrolled(TDatabase& database, const std::string& netUser, const std::string& id) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto server = FindServer(database.OdbcAttributes());
    return server && server->Rows.count({netUser, id}) > 0;
  }

  // Gives one text per row as network user, equals sign, login id, for example "ann=ANN1".
  std::vector<std::string> Enrolled() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::string> rows;
    for (const auto& server : FServers)
      for (const auto& [netUser, id] : server->Rows) rows.push_back(netUser + "=" + id);
    return rows;
  }

  // Waking does not itself cause a renewal: Run works out the due time afresh and waits again if
  // it has not come.
  void Wake() { FWake.notify_all(); }

  // One pass over every server's rows.
  void RenewAll() {
    std::lock_guard<std::mutex> pass(FPassLock);
    // The copied shared pointers keep each server alive through the pass, even after Renew has
    // taken it off FServers.
    std::vector<std::shared_ptr<TLoginServer>> servers;
    {
      std::lock_guard<std::mutex> lock(FLock);
      servers.assign(FServers.begin(), FServers.end());
    }
    for (const auto& server : servers) Renew(*server);
  }

  // Fork handlers: no lock held across the fork; the child forgets the
  // parent's rows, connections and thread.
  void BeforeFork() {
    // Waits for a pass under way to finish, then takes the locks in the same order as a pass does.
    FPassLock.lock();
    FLock.lock();
  }
  void AfterForkInParent() {
    FLock.unlock();
    FPassLock.unlock();
  }
  // The child is a copy made while both locks were held, so it has to release them itself, after
  // the lists have been put in order.
  void AfterForkInChild() {
    for (auto& server : FServers) {
      (void)server->Session.release();   // the parent's connection: never used, never closed here
      server->Database = nullptr;
    }
    FServers.clear();
    // Destroying or overwriting a joinable std::thread ends the program. The handle is therefore
    // moved to the heap and left there, which frees FThread for a thread of the child's own.
    if (FThread.joinable()) new std::thread(std::move(FThread));   // the parent's: neither joined nor stopped
    // Copied as true if the parent's thread was running; left so, StartThread would start nothing
    // in the child.
    FRunning = false;
    FLock.unlock();
    FPassLock.unlock();
  }

 private:
  TLoginKeeper() {
    static std::once_flag once;
    std::call_once(once, [] {
      // pthread_atfork takes plain function pointers, so the handlers capture nothing and reach
      // the keeper through Instance().
      pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterForkInParent(); },
                     [] { Instance().AfterForkInChild(); });
    });
  }

  // Under FLock.
  std::shared_ptr<TLoginServer> FindServer(const TAttributes& attributes) {
    // Two attribute lists match when they hold equal pairs in the same order; the same pairs in
    // another order count as another server.
    for (const auto& server : FServers)
      if (server->Attributes == attributes) return server;
    return nullptr;
  }

  // Under FLock: the thread runs while a server has rows.
  void StartThread() {
    if (FRunning || FStop) return;
    // A thread that has ended stays joinable until joined, and assigning over it would end the
    // program. The join cannot block on FLock, because Run clears FRunning while holding that lock
    // and takes it no more.
    if (FThread.joinable()) FThread.join();   // ended: it gave up FRunning on its way out
    // Set here and not in Run, so that a second login arriving before the new thread gets going
    // does not start another one.
    FRunning = true;
    FThread = std::thread([this] { Run(); });
  }

  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    // The first renewal falls a full interval after the start, since KeepLoginRow has just written
    // the row that started the thread.
    auto last = std::chrono::steady_clock::now();
    while (!FStop) {
      // Worked out again on each round: if 4 seconds have passed and the interval drops from 15
      // seconds to 1, the renewal is due at once.
      const auto due = last + LoginHeartbeatInterval();
      const auto now = std::chrono::steady_clock::now();
      if (now < due) {
        // In slices of at most a second, so a changed interval takes effect.
        FWake.wait_until(lock, std::min(due, now + std::chrono::seconds(1)));
        continue;
      }
      // Taken before the pass, so the time a pass needs is not added to the interval.
      last = now;
      // RenewAll and Renew lock FLock themselves, and a std::mutex must not be locked twice by one
      // thread.
      lock.unlock();
      // An exception leaving the thread's function would end the whole program.
      try {
        RenewAll();
      } catch (...) {
        // tried again at the next renewal
      }
      lock.lock();
      // FLock stays held from this test until FRunning is cleared. A login therefore either lists
      // its server before the test and keeps the thread going, or comes afterwards and starts a
      // new one.
      if (FServers.empty()) break;
    }
    FRunning = false;
  }

  // Renews the server's rows on the keeper's own connection; a server left
  // without rows has its connection closed and leaves the list.
  void Renew(TLoginServer& server) {
    std::set<TLoginKey> rows;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Working on a copy lets logins and logouts change the set while the statements run.
      rows = server.Rows;
      if (rows.empty()) {
        // Finding no rows and leaving the list happen under one lock, so Enrol cannot add a row to
        // a server that is no longer renewed.
        std::erase_if(FServers, [&](const auto& listed) { return listed.get() == &server; });
      }
    }
    if (rows.empty()) {
      CloseConnection(server);
      return;
    }
    try {
      if (!server.Database) {
        server.Session = std::make_unique<TSession>("LoginKeeper");
        server.Database = &server.Session->OpenODBCDatabase("LoginKeeper", server.Attributes);
      }
      // One stamp serves all rows of this round.
      const TValue now(LoginStampNow());
      for (const auto& [netUser, id] : rows) {
        TQuery update(server.Database);
        update.SetSQL(server.UpdateSQL);
        update.ParamByName("now").Value = now;
        update.ParamByName("net").Value = netUser;
        update.ParamByName("id").Value = id;
        TQuery insert(server.Database);
        insert.SetSQL(server.InsertSQL);
        insert.ParamByName("net").Value = netUser;
        insert.ParamByName("id").Value = id;
        insert.ParamByName("now").Value = now;
        // The insert matters here too: a row that another program removed as stale, through
        // LiveServerLogins, is put back by the next renewal.
        UpdateOrInsert(update, insert);
        bool still;
        {
          std::lock_guard<std::mutex> lock(FLock);
          // Asked after the write on purpose. A logout withdraws first and deletes second, so if
          // the row is still listed here, the logout's own delete comes after this write; if it is
          // not, the delete below removes what was just written.
          still = server.Rows.count({netUser, id}) > 0;
        }
        if (!still) {
          // Logged out while it was renewed: the logout's delete may have
          // come first.
          TQuery remove(server.Database);
          remove.SetSQL(server.DeleteSQL);
          remove.ParamByName("net").Value = netUser;
          remove.ParamByName("id").Value = id;
          remove.ExecSQL();
        }
      }
    } catch (const std::exception& error) {
      // The failure ends this server's round only: its remaining rows wait for the next pass, and
      // RenewAll goes on to the next server.
      TraceFailure("Renewing the logins in " + std::string(tblLogin), error);
      // A connection that failed is opened anew next time.
      CloseConnection(server);
    }
  }

  // Errors while closing are dropped, and Database is cleared in either case so that the next
  // Renew opens a fresh session.
  static void CloseConnection(TLoginServer& server) {
    try {
      server.Session.reset();
    } catch (...) {
    }
    server.Database = nullptr;
  }

  // Guards FServers, the Rows of each server, FThread, FRunning and FStop.
  std::mutex FLock;
  std::mutex FPassLock;
  std::condition_variable FWake;
  std::list<std::shared_ptr<TLoginServer>> FServers;
  std::thread FThread;
  // True from StartThread until Run leaves its loop. FThread.joinable() cannot replace it, as that
  // stays true for a thread that has ended.
  bool FRunning = false;
  bool FStop = false;
};

// The Login row of (network user, id) gets the stamp, made when missing.
void WriteLoginRow(TDatabase& database, const std::string& netUser, const std::string& id, const TDateTime stamp) {
  const TKeyFields keys = KeyFieldsOf(database, tblLogin);
  TQuery update(&database);
  update.SetSQL("UPDATE " + keys.Table + " SET " + QuoteIdent(fldConnTime) + " = :now WHERE " + keys.First +
                " = :net AND " + keys.Second + " = :id");
  update.ParamByName("now").Value = stamp;
  update.ParamByName("net").Value = netUser;
  update.ParamByName("id").Value = id;
  TQuery insert(&database);
  insert.SetSQL("INSERT INTO " + keys.Table + " (" + keys.First + ", " + keys.Second + ", " + QuoteIdent(fldConnTime) +
                ") VALUES (:net, :id, :now)");
  insert.ParamByName("net").Value = netUser;
  insert.ParamByName("id").Value = id;
  insert.ParamByName("now").Value = stamp;
  UpdateOrInsert(update, insert);
}

// The Login row on a server: its heartbeat now, and the row enrolled.
void KeepLoginRow(TDatabase& database, const std::string& netUser, const std::string& id) {
  // Written before it is enrolled: if the write throws, the login stays off the list and a later
  // ResumeLogin tries again.
  WriteLoginRow(database, netUser, id, LoginStampNow());
  TLoginKeeper::Instance().Enrol(database, netUser, id);
}

// A UTC day serial as the local time of that moment.
TDateTime UtcToLocal(TDateTime utc) {
  // A time held as a fraction of a day can come out just below a whole second, so it is rounded,
  // not cut. For example 25570.5 gives 1.5 * 86400 = 129600 seconds.
  const auto seconds = std::time_t(std::llround((utc - 25569.0) * 86400.0));
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return utc;
  // The offset is in seconds east of UTC and includes daylight saving at that moment. With 3600
  // the serial 25570.5 becomes about 25570.5417, one hour later. Adding it to utc, not to the
  // rounded seconds, keeps the fraction of a second.
  return utc + double(local.tm_gmtoff) / 86400.0;
}

}   // namespace

void SetLoginHeartbeatInterval(std::chrono::milliseconds interval) {
  // Stored before the wake-up, so the keeper's thread works out its due time from the new value.
  LoginIntervalMs = std::max(interval, LeastLoginInterval).count();
  TLoginKeeper::Instance().Wake();
}

std::chrono::milliseconds LoginHeartbeatInterval() { return std::chrono::milliseconds(LoginIntervalMs.load()); }

// With the default interval this is 15000 * 3 = 45000 ms, so a single late renewal does not make a
// running program's login look dead.
std::chrono::milliseconds LoginRowExpiry() { return LoginHeartbeatInterval() * LoginRowExpiryIntervals; }

// Counted in UTC, so that programs in different time zones can compare stamps. For example
// 43200000 ms after the epoch gives 0.5 + 25569 = 25569.5, noon on the first day.
TDateTime LoginStampNow() {
  using namespace std::chrono;
  const double ms = double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  return ms / 86400000.0 + 25569.0;   // 25569 is 1970-01-01
}

// Runs the pass on the caller's thread, waiting first for any pass already under way.
void RenewLoginRows() {
  try {
    TLoginKeeper::Instance().RenewAll();
  } catch (const std::exception& error) {
    TraceFailure("Renewing the logins", error);
  }
}

std::vector<std::string> EnrolledLogins() { return TLoginKeeper::Instance().Enrolled(); }

// Reading also tidies: rows are sorted into live and stale in one pass over the table, and the
// stale ones are then deleted from it.
std::vector<TServerLogin> LiveServerLogins(TDatabase& server) {
  const TKeyFields keys = KeyFieldsOf(server, tblLogin);
  const TFieldDefs defs = server.ReadFieldDefs(server.StoredTableName(tblLogin));
  // The stamp column is selected only if the table has it. Without it no row has a stamp, and a
  // row without a stamp counts as stale.
  const bool stamped = std::any_of(defs.begin(), defs.end(), [](const TFieldDef& def) {
    return SameText(def.Name, fldConnTime);
  });
  const TDateTime now = LoginStampNow();
  // With the default interval, a row last stamped 44 seconds ago is live and one stamped 46
  // seconds ago is stale.
  const TDateTime oldest = now - double(LoginRowExpiry().count()) / 86400000.0;
  // Stamps come from the clocks of other machines, so one slightly ahead of this clock is
  // accepted, up to the tolerance.
  const TDateTime latest = now + double(std::chrono::milliseconds(LoginClockTolerance).count()) / 86400000.0;
  std::vector<TServerLogin> live;
  std::vector<TLoginKey> stale;
  {
    // The inner block ends the query before the deletes below run on the same database.
    TQuery query(&server);
    query.SetSQL("SELECT " + keys.First + ", " + keys.Second + (stamped ? ", " + QuoteIdent(fldConnTime) : "") +
                 " FROM " + keys.Table);
    query.Open();
    for (; !query.Eof(); query.Next()) {
      TServerLogin row;
      row.NetUser = query.Fields(0).AsString();
      row.LoginID = query.Fields(1).AsString();
      const bool hasStamp = stamped && !query.Fields(2).IsNull();
      row.Seen = hasStamp ? query.Fields(2).AsFloat() : 0;
      if (hasStamp && row.Seen >= oldest && row.Seen <= latest)
        live.push_back(std::move(row));
      else
        stale.push_back({query.Fields(0).AsString(), query.Fields(1).AsString()});
    }
  }
  for (const auto& [netUser, id] : stale) {
    // Each delete has its own try, so one that fails does not keep the other stale rows in the
    // table. A program that is still running writes its row again at its next renewal.
    try {
      TQuery remove(&server);
      remove.SetSQL("DELETE FROM " + keys.Table + " WHERE " + keys.First + " = :net AND " + keys.Second + " = :id");
      remove.ParamByName("net").Value = netUser;
      remove.ParamByName("id").Value = id;
      remove.ExecSQL();
      WriteTrace(ConnectionsTrace, "The login of " + id + " from " + netUser +
                                       " was not renewed in time: its program ended or lost the server");
    } catch (const std::exception& error) {
      TraceFailure("Removing the stale login of " + id, error);
    }
  }
  return live;
}

// ---------------------------------------------------------------------------
// Connections

std::unique_ptr<TTable> OpenTableLike(const std::string& tableName, TTable& like) {
  // The table uses the same database as the given one and belongs to the caller. If opening
  // throws, the unique_ptr frees it.
  auto table = std::make_unique<TTable>(like.Database());
  table->SetTableName(tableName);
  table->Open();
  return table;
}

// The SysInfo and Login rows are written in separate try blocks, so a failure in one is traced and
// does not prevent the other. Neither failure reaches the caller.
void RecordLogin(TDatabase& database, const std::string& netUser, const std::string& loginId, std::string& previousId) {
  const std::string id = UpperCase(loginId);
  // The earlier login is closed first, even when it is the same id; done later, it would undo the
  // rows written below.
  if (!previousId.empty()) RecordLogout(database, netUser, previousId);
  const TDateTime now = ShutdownNow();
  try {
    const TKeyFields keys = KeyFieldsOf(database, tblSysInfo);
    TQuery update(&database);
    // In standard SQL the right-hand sides see the row as it was, so the old connection time moves
    // to the last-connection field while the new one is stored. COALESCE lets a null counter go to
    // 1, where null + 1 would stay null.
    update.SetSQL("UPDATE " + keys.Table + " SET " + QuoteIdent(fldConnected) + " = 1, " + QuoteIdent(fldConnLast) +
                  " = " + QuoteIdent(fldConnTime) + ", " + QuoteIdent(fldConnTime) + " = :now, " +
                  QuoteIdent(fldConnects) + " = COALESCE(" + QuoteIdent(fldConnects) + ", 0) + 1 WHERE " + keys.First +
                  " = :id");
    update.ParamByName("now").Value = now;
    update.ParamByName("id").Value = id;
    TQuery insert(&database);
    // SysInfo has the login id as its first field and the network user second; Login has them the
    // other way round. The key order must not be copied from one table's statements to the
    // other's.
    insert.SetSQL("INSERT INTO " + keys.Table + " (" + keys.First + ", " + keys.Second + ", " +
                  QuoteIdent(fldConnected) + ", " + QuoteIdent(fldConnTime) + ", " + QuoteIdent(fldConnects) +
                  ") VALUES (:id, :net, 1, :now, 1)");
    insert.ParamByName("id").Value = id;
    insert.ParamByName("net").Value = netUser;
    insert.ParamByName("now").Value = now;
    UpdateOrInsert(update, insert);
    // Reached only if the SysInfo row was written, so after a failure the caller's previous id
    // stays as it was.
    previousId = id;
  } catch (const std::exception& error) {
    TraceFailure("Login of " + id + " in " + tblSysInfo, error);
  }
  try {
    // On a server the row gets a UTC stamp and is renewed by the keeper. Elsewhere it gets the
    // same time as the SysInfo row and is not renewed.
    if (database.IsSQLBased())
      KeepLoginRow(database, netUser, id);
    else
      WriteLoginRow(database, netUser, id, now);
  } catch (const std::exception& error) {
    TraceFailure("Login of " + id + " in " + tblLogin, error);
  }
}

void ResumeLogin(TDatabase& database, const std::string& netUser, const std::string& loginId) {
  if (loginId.empty() || !database.IsSQLBased()) return;
  const std::string id = UpperCase(loginId);
  // Makes repeated calls cheap, while a login whose row could not be written, or a forked child
  // with its emptied list, is enrolled here.
  if (TLoginKeeper::Instance().IsEnrolled(database, netUser, id)) return;
  try {
    KeepLoginRow(database, netUser, id);
  } catch (const std::exception& error) {
    TraceFailure("Login of " + id + " in " + tblLogin, error);
  }
}

void RecordLogin(const std::string& netUser, const std::string& loginId, std::string& previousId, TTable& table) {
  if (!table.Database()) {
    WriteTrace(ConnectionsTrace, "Login of " + loginId + " not recorded: the table has no database");
    return;
  }
  RecordLogin(*table.Database(), netUser, loginId, previousId);
}

// Each table is handled in its own try, so the Login row is still deleted when the SysInfo update
// fails.
void RecordLogout(TDatabase& database, const std::string& netUser, const std::string& loginId) {
  if (loginId.empty()) return;
  const std::string id = UpperCase(loginId);
  // Withdrawn first: a renewal under way deletes again what it wrote.
  if (database.IsSQLBased()) TLoginKeeper::Instance().Withdraw(database, netUser, id);
  try {
    const TKeyFields keys = KeyFieldsOf(database, tblSysInfo);
    // The values are bound by position here, so their order in the braces must follow the question
    // marks. SysInfo is matched by the login id alone, Login by both key fields.
    database.ExecSQL("UPDATE " + keys.Table + " SET " + QuoteIdent(fldConnected) + " = 0 WHERE " + keys.First + " = ?",
                     {id});
  } catch (const std::exception& error) {
    TraceFailure("Logout of " + id + " in " + tblSysInfo, error);
  }
  try {
    const TKeyFields keys = KeyFieldsOf(database, tblLogin);
    database.ExecSQL("DELETE FROM " + keys.Table + " WHERE " + keys.First + " = ? AND " + keys.Second + " = ?",
                     {netUser, id});
  } catch (const std::exception& error) {
    TraceFailure("Logout of " + id + " in " + tblLogin, error);
  }
}

void RecordLogout(const std::string& netUser, const std::string& loginId, TTable& table) {
  if (table.Database()) RecordLogout(*table.Database(), netUser, loginId);
}

// Fills the list with entries of the form login id, network user and time, joined by equals signs.
// If something fails partway, the entries gathered so far are kept and sorted.
void ListActiveUsers(TTable& logTable, TStringList& list) {
  list.Clear();
  TDatabase* database = logTable.Database();
  if (!database) return;
  std::set<std::string> remembered;   // upper-cased network users listed
  std::vector<TLockHolder> holders;
  try {
    if (database->IsSQLBased()) {
      // The stamps on a server are UTC, so they are turned into local time for display; the times
      // read in the other branch are shown as stored.
      for (const TServerLogin& row : LiveServerLogins(*database))
        list.Add(row.LoginID + "=" + row.NetUser + "=" + DateTimeToText(UtcToLocal(row.Seen)));
      list.Sort();
      return;
    }
    const bool onServer = UseSQLDatabase;
    // A Login row can outlast its program, so the holders of locks on the log table show who is
    // really connected.
    holders = ListLockHolders(*database, logTable.TableName().empty() ? tblLog : logTable.TableName());
    std::set<std::string> users;
    for (const auto& holder : holders) users.insert(UpperCase(holder.UserName));
    const TKeyFields keys = KeyFieldsOf(*database, tblLogin);
    TQuery query(database);
    query.SetSQL("SELECT " + keys.First + ", " + keys.Second + ", " + QuoteIdent(fldConnTime) + " FROM " + keys.Table);
    query.Open();
    for (; !query.Eof(); query.Next()) {
      const std::string netUser = query.Fields(0).AsString();
      const std::string upperUser = UpperCase(netUser);
      // For example, a row for "ann" is left out when no holder is called ANN in any mix of case.
      // The web user's row is kept without a lock.
      if (!onServer && !users.count(upperUser) && !SameText(netUser, WebNetUserName)) continue;
      const TDateTime time = query.Fields(2).IsNull() ? 0 : query.Fields(2).AsFloat();
      list.Add(query.Fields(1).AsString() + "=" + netUser + "=" + (time == 0 ? std::string() : DateTimeToText(time)));
      remembered.insert(upperUser);
    }
    query.Close();
    if (!onServer)
      for (const auto& holder : holders)
        if (!remembered.count(UpperCase(holder.UserName))) {
          // A lock holder without a Login row is still shown, with three question marks in place
          // of the login id and nothing after the last equals sign.
          list.Add(
              "??"
              "?=" +
              holder.UserName + "=");   // split: not a trigraph
          // One user can hold several locks; remembering the name keeps the entry single.
          remembered.insert(UpperCase(holder.UserName));
        }
  } catch (const std::exception& error) {
    TraceFailure("Listing the active users", error);
  }
  list.Sort();
}

// ---------------------------------------------------------------------------
// Rights check value

namespace {
// Stamping and checking must build exactly the same text, or each stored value would fail its
// check. A first field of "Ann" with the rights "Editor" gives "Ann|Editor".
std::string AccessText(const TDataSet& people, const TField& perm) {
  return people.Fields(0).AsString() + "|" + perm.AsString();
}
}   // namespace

// Changes the field in the current record and leaves posting to the caller. Guests and inactive
// people get an empty value, as they have no rights to confirm.
void StampUserAccess(TDataSet& people) {
  TField* access = people.FindField(fldAccessID);
  if (!access) return;
  TField* perm = people.FindField(fldPerm);
  TField* inactive = people.FindField(fldInactive);
  const bool active = !inactive || inactive->AsInteger() == 0;
  if (active && perm && !SameText(perm->AsString(), "Guest"))
    SetFieldHash(AccessText(people, *perm), *access);
  else
    access->Clear();
}

// The hash is compared last. A missing field, the Admin record, a guest and a person marked
// inactive with 1 each return true before that, without looking at the stored value.
bool VerifyUserAccess(const TDataSet& people) {
  const TField* access = people.FindField(fldAccessID);
  if (!access || people.FieldCount() == 0) return true;
  if (SameText(people.Fields(0).AsString(), "Admin")) return true;
  const TField* perm = people.FindField(fldPerm);
  if (!perm || SameText(perm->AsString(), "Guest")) return true;
  const TField* inactive = people.FindField(fldInactive);
  if (inactive && inactive->AsInteger() == 1) return true;
  return CheckFieldHash(AccessText(people, *perm), *access);
}

// ---------------------------------------------------------------------------
// Templates

void ReadTemplateInfo(TIniMemo& settings, TemplateInfoType& info) {
  // A freshly made structure supplies the fallback values, so the defaults are kept in the type
  // alone and earlier contents of info do not show through.
  const TemplateInfoType defaults;
  info.PrintTemplate = settings.ReadString(TemplatesSection, "PrintTemplate", defaults.PrintTemplate);
  info.MailTemplate = settings.ReadString(TemplatesSection, "MailTemplate", defaults.MailTemplate);
  info.MailImages = settings.ReadBool(TemplatesSection, "MailImages", defaults.MailImages);
  info.MailAttach = settings.ReadBool(TemplatesSection, "MailAttach", defaults.MailAttach);
  info.NotifyTemplate = settings.ReadString(TemplatesSection, "NotifyTemplate", defaults.NotifyTemplate);
  info.NotifyAttach = settings.ReadBool(TemplatesSection, "NotifyAttach", defaults.NotifyAttach);
  info.TextTemplate = settings.ReadString(TemplatesSection, "TextTemplate", defaults.TextTemplate);
  info.RTFTemplate = settings.ReadString(TemplatesSection, "RTFTemplate", defaults.RTFTemplate);
  info.HTMLTemplate = settings.ReadString(TemplatesSection, "HTMLTemplate", defaults.HTMLTemplate);
}

// ---------------------------------------------------------------------------
// Form layout

namespace {

// Guards LayoutColumns and LayoutFields once start-up is over: a save reads
// them on its thread while another thread's form build loads them again.
std::shared_mutex LayoutLock;

// The four columns of the section's entry lines; false unless there are
// four, each holding "=".
bool LayoutColumnsOf(TIniMemo& settings, TStringList& columns) {
  TStringList lines;
  settings.ReadSectionValues(LogFormSection, lines);
  if (lines.Count() != 4) return false;
  // Collected apart, so the caller's columns stay untouched when a later line turns out to lack
  // its equals sign.
  TStringList read;
  for (const auto& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    // Cuts at the first equals sign: "Col0=a;b" gives "a;b", and an empty column is accepted.
    read.Add(line.substr(equals + 1));
  }
  columns = read;
  return true;
}

// Blanks around the text and letter case do not count as a difference in the merge; a column that
// is missing counts as empty.
std::string LayoutColumnKey(const TStringList& columns, int column) {
  return column < columns.Count() ? LowerCase(TrimBlanks(columns[column])) : std::string();
}

}   // namespace

bool ReadStoredLayoutColumns(TIniMemo& settings, TStringList& columns) {
  settings.UpdateFile();   // another program's save shows
  return LayoutColumnsOf(settings, columns);
}

// A three-way merge per column: seen is the layout both sides started from. With seen "a", mine
// "a;x" and stored "a", only mine changed, so "a;x" is taken. If both changed differently,
// mineWins decides and the column is reported as a conflict.
TLayoutMerge MergeLayoutColumns(const TStringList& seen, const TStringList& mine, const TStringList& stored,
                                bool mineWins) {
  enum TSide { sdBoth, sdMine, sdTheirs };
  TLayoutMerge merge;
  TSide sides[4];
  std::string columns[4];
  bool conflict[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string base = LayoutColumnKey(seen, i), own = LayoutColumnKey(mine, i),
                      theirs = LayoutColumnKey(stored, i);
    if (own == theirs) {
      sides[i] = sdBoth;
    } else if (own == base) {
      sides[i] = sdTheirs;
    } else if (theirs == base) {
      sides[i] = sdMine;
    } else {
      conflict[i] = true;
      sides[i] = mineWins ? sdMine : sdTheirs;
    }
    // The merged text is the trimmed, lower-cased form, not the spelling either side had.
    columns[i] = sides[i] == sdTheirs ? theirs : own;
  }
  // A field placed by one side in a column and by the other in another
  // would show twice: those columns are asked about too, until no field is.
  for (bool again = true; again;) {
    again = false;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) {
        // A column equal on both sides belongs to either layout, and two columns from one side
        // come from one layout, so the search is limited to pairs taken from different sides.
        if (sides[a] == sdBoth || sides[b] == sdBoth || sides[a] == sides[b]) continue;
        TStringList left, right;
        left.SetDelimited(columns[a], ';');
        right.SetDelimited(columns[b], ';');
        const bool shared = std::any_of(left.begin(), left.end(), [&](const std::string& name) {
          return !TrimBlanks(name).empty() && std::any_of(right.begin(), right.end(), [&](const std::string& other) {
            return SameText(TrimBlanks(name), TrimBlanks(other));
          });
        });
        if (!shared) continue;
        // Both columns go to the winning side. With seen "a" and "b", mine "a;x" and "b", stored
        // "a" and "b;x", the first loop yields "a;x" and "b;x"; if mine wins, this makes them
        // "a;x" and "b".
        for (int i : {a, b}) {
          conflict[i] = true;
          sides[i] = mineWins ? sdMine : sdTheirs;
          columns[i] = mineWins ? LayoutColumnKey(mine, i) : LayoutColumnKey(stored, i);
        }
        // The changed columns may now clash with others, so the pairs are gone through again. Each
        // change moves one column to the winning side and none back, so the loop ends.
        again = true;
      }
  }
  for (int i = 0; i < 4; ++i) {
    merge.Columns.Add(columns[i]);
    if (conflict[i]) merge.Conflicts.push_back(i);
  }
  return merge;
}

void LoadLayoutColumns(TIniMemo& settings) {
  TStringList columns;
  // A section that is not in the expected form leaves the layout already loaded in force.
  if (!LayoutColumnsOf(settings, columns)) return;
  TStringList fields;
  SplitItems(fields, columns.Join(";"));
  TStringList lower;
  for (const auto& field : fields) lower.Add(LowerCase(field));
  // Taken after the lists are ready, so readers wait just for the two assignments and cannot see
  // the columns of one load with the fields of another.
  std::unique_lock<std::shared_mutex> guard(LayoutLock);
  LayoutColumns = columns;
  LayoutFields = lower;
}

void SaveLayoutColumns(TIniMemo& settings) {
  // Works on a copy, so LayoutLock is not held while the settings are written.
  const TStringList columns = CopyLayoutColumns();
  // LayoutColumnsOf refuses a section without exactly four lines, so an incomplete layout is not
  // written.
  if (columns.Count() != 4) return;
  TIniUpdate update(settings);
  for (int i = 0; i < 4; ++i) settings.WriteString(LogFormSection, "Col" + std::to_string(i), columns[i]);
  update.Done();
}

TStringList CopyLayoutColumns() {
  std::shared_lock<std::shared_mutex> guard(LayoutLock);
  return LayoutColumns;
}

bool IsLayoutField(const std::string& name) {
  const std::string lower = LowerCase(name);
  std::shared_lock<std::shared_mutex> guard(LayoutLock);
  return LayoutFields.Contains(lower);
}
bool IsLayoutChoice(const std::string& name) { return LayoutChoices.Contains(LowerCase(name)); }

// A sizeLimit of 0 or more is the largest field size allowed: with 50, a size of 50 passes and 51
// does not. With -1 any size passes but memos are left out, and with -2 memos are listed too.
bool IsListableField(const TField& field, const TStringList& layoutList, int sizeLimit) {
  if (field.Tag() & tgHiddenField) return false;
  const TFieldType type = field.DataType();
  bool listable;
  // Relies on the order of the TFieldType values: a type inserted between ftString and ftDateTime
  // would become listable.
  if ((type >= ftString && type <= ftDateTime) || type == ftAutoInc)
    listable = sizeLimit < 0 || sizeLimit >= field.Size();
  else if (type == ftMemo)
    listable = sizeLimit == -2;
  else
    listable = false;
  // A field that is one of the layout's choices is offered only if the layout has placed it; other
  // fields are not affected by the layout.
  if (listable && IsLayoutChoice(field.FieldName())) listable = layoutList.Contains(LowerCase(field.FieldName()));
  return listable;
}

void LoadFieldLabels(TDataSet& dataSet, std::vector<TFieldLabel>* list, int sizeLimit) {
  if (!list) throw std::invalid_argument("Null List Passed to LoadFieldLabels");
  list->clear();
  TStringList layoutFields;
  {
    // Copied once, so all fields are judged by the same layout and the lock is not held during the
    // loop.
    std::shared_lock<std::shared_mutex> guard(LayoutLock);
    layoutFields = LayoutFields;
  }
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    // The list holds pointers to the data set's own fields, so it must not be used after those
    // fields are gone.
    if (IsListableField(field, layoutFields, sizeLimit)) list->push_back({field.DisplayLabel(), &field});
  }
}

void HideField(TDataSet& dataSet, const std::string& fieldName) {
  if (TField* field = dataSet.FindField(fieldName)) {
    // Replaces the whole tag, so any other value kept there is lost. The tag is what makes
    // IsListableField refuse the field.
    field->SetTag(tgHiddenField);
    field->SetVisible(false);
  }
}

// ---------------------------------------------------------------------------
// Record helpers

std::string GetRecordCaption(TDataSet& table) {
  // A record being inserted gets a fixed caption, without reading its fields.
  if (table.State() == dsInsert) return "New Work Request";
  return table.FieldByName(fldID).AsString() + "  " + table.FieldByName(fldTitle).AsString();
}

// Returns the list's own spelling of the first match ignoring case, or an empty text if there is
// none.
std::string FindListEntry(const std::string& text, TStringList& list, bool remove) {
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(list[i], text)) {
      // Copied before the deletion, which would take the text away.
      std::string entry = list[i];
      if (remove) list.Delete(i);
      return entry;
    }
  return std::string();
}

void UpdateFlagHeader(TField& memo, const std::string& user, const std::string& fallbackUser, std::string& missing,
                      const TStringList& names, const TStringList* lookup, TStringList& work) {
  missing.clear();
  const std::string text = memo.AsString();
  work.SetText(text);
  if (work.Empty()) return;
  const std::string who = user.empty() ? fallbackUser : user;
  // Memos whose first line does not begin as a flag header are left unchanged, though work already
  // holds their lines by then.
  if (work[0].compare(0, 5, "--- [") != 0) return;
  std::string header = "--- [";
  bool shown = false;
  for (const auto& name : names) {
    std::string entry = name;
    if (lookup) {
      // With a lookup list, the entry takes the spelling found there. A name not found leaves
      // entry empty and is reported in missing; without a lookup list, names are used as given.
      entry.clear();
      for (const auto& known : *lookup)
        if (SameText(known, name)) {
          entry = known;
          break;
        }
    }
    if (entry.empty()) {
      missing += (missing.empty() ? "" : ", ") + name;
      continue;
    }
    const std::string piece = (shown ? ", " : "") + entry;
    if (header.size() + piece.size() + FlagHeaderEnding > MaxFlagHeader) {
      // Names after the cut are not looked at, so they are not reported in missing either.
      header += "...";
      shown = true;
      break;
    }
    header += piece;
    shown = true;
  }
  // With Ann and Bob flagged by Carl the line reads "--- [Ann, Bob flagged by Carl] ---"; with no
  // name shown it reads "--- [Flagged by Carl] ---".
  header += (shown ? " flagged by " : "Flagged by ") + who + "] ---";
  work.SetStrings(0, header);
  // Only the first line changes; the others keep their own line ends.
  const size_t end = text.find_first_of("\r\n");
  memo.SetAsString(header + (end == std::string::npos ? std::string() : text.substr(end)));
}

void LoadPeopleList(TVeskLookupCache& cache, TStringList& list) {
  list.Clear();
  try {
    if (TVeskTableCache* people = cache.FindCache(tblPeople)) people->GetValues(list, 0);
  } catch (const std::exception& error) {
    WriteTrace("Lookup Cache", std::string("People list not read: ") + error.what());
    // Drops whatever was read before the failure, so the caller gets either the whole list or an
    // empty one.
    list.Clear();
  }
}

void GetProfileInfo(const TDataSet& people, int& kind, std::string& profile, const std::string& defaultTabFile) {
  const TField* profileField = people.FindField(fldProfile);
  // Without a profile field, both kind and profile keep the values the caller gave them.
  if (!profileField) return;
  profile = profileField->AsString();
  const TField* typeField = people.FindField(fldProfileType);
  // Keeps the low four bits of the stored number: 0x12 gives kind 2.
  kind = typeField ? int(typeField->AsInteger() & 0x0F) : 0;
  // An empty name or the default tab file overrides the stored kind. Kinds other than 1 and 2 keep
  // the profile name as stored.
  if (profile.empty() || profile == defaultTabFile) kind = 1;
  if (kind == 1)
    profile = "Default";
  else if (kind == 2)
    profile = "Private";
}

void SetVisibleFields(TStringList& columns, const TStringList& defaults, TDataSet& dataSet,
                      const std::string& firstField) {
  // The given columns win, then the defaults; if both are empty, the other branch picks the fields
  // by type and reports its choice back in columns.
  if (columns.Empty()) columns = defaults;
  MapNameList(columns);
  if (!columns.Empty()) {
    for (int i = 0; i < dataSet.FieldCount(); ++i)
      dataSet.Fields(i).SetVisible(columns.Contains(dataSet.Fields(i).FieldName()));
    OrderFields(columns, dataSet);
    // Comes after OrderFields, so that the named field ends up in front whatever place the list
    // gave it.
    if (TField* first = dataSet.FindField(firstField)) first->SetIndex(0);
  } else {
    dataSet.DisableControls();
    TStringList visible;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
      TField& field = dataSet.Fields(i);
      const TFieldType type = field.DataType();
      // Leaves out unknown types and the range from ftBytes to ftGraphic, which depends on the
      // order of the TFieldType values.
      const bool shown = type != ftUnknown && !(type >= ftBytes && type <= ftGraphic);
      field.SetVisible(shown);
      if (shown) visible.Add(field.FieldName());
    }
    dataSet.EnableControls();
    columns = visible;
  }
  // Changes the list handed back to the caller; the visibility set on the fields above stays as it
  // is.
  if (columns.Count() < 2) columns = defaults;
}

// Touches small integer fields alone; nulls in fields of other types stay null.
void ZeroNullSmallints(TDataSet& dataSet) {
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& field = dataSet.Fields(i);
    if (field.DataType() == ftSmallint && field.IsNull()) field.SetAsInteger(0);
  }
}

void AddToIntField(TDataSet& dataSet, const std::string& fieldName, int amount) {
  TField& field = dataSet.FieldByName(fieldName);
  // The result stops at zero: 3 with an amount of -5 gives 0, not -2.
  field.SetAsInteger(std::max<int64_t>(0, field.AsInteger() + amount));
}
