// The real web host between calls, with the maintenance utility run beside
// it as a process: while users work, its unattended compaction is refused
// and names the host by its program; once nobody has called for the
// cleanup's gap, the host's own timer lets go of every table, so a nightly
// compaction runs with the host up and its users' browsers closed. A call
// that meets the utility's hold gets a page that says so, opens no table,
// and a save keeps what was typed.
#include "HttpCall.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/VeskUtil.h"
#include "engine/Table.h"
#include "web/WebUtils.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

struct TAdmRun {
  int ExitCode = -1;
  std::string Errors;
};

// An unattended compaction of the server folder: its exit code (0 done,
// 2 refused) and what it wrote to standard error.
TAdmRun CompactUnattended(const std::string& serverFolder) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  process.setProcessEnvironment(environment);
  process.start(QString(KESTRO_APPS_DIR) + "/kestroadm",
                QStringList{"/P", QString::fromStdString(serverFolder), "/Autorun", "/Compact"});
  TAdmRun run;
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  run.Errors = process.readAllStandardError().toStdString();
  return run;
}

// The user names of the registry's live rows on the folder's database.
std::vector<std::string> RegistryUsers(const std::string& serverFolder) {
  TSession session("watch");
  TDatabase& database = OpenKestroDatabase(session, "Watch", serverFolder);
  std::vector<std::string> names;
  for (const auto& table : database.TableNames())
    for (const TTableUser& user : database.TableUsers(table)) names.push_back(user.UserName);
  session.CloseDatabase("Watch");
  return names;
}

std::string HtmlUnescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::strlen(entity), plain);
  return text;
}

// The hidden inputs of a page's part from "from" on (to the form's end), as
// a posted body.
std::string HiddenFieldsBody(const std::string& page, const std::string& from) {
  const size_t start = page.find(from);
  if (start == std::string::npos) return {};
  const std::string part = page.substr(start, page.find("</form>", start) - start);
  std::string body;
  const std::string marker = "<input type=\"hidden\" name=\"";
  for (size_t at = part.find(marker); at != std::string::npos; at = part.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const size_t nameEnd = part.find('"', nameStart);
    const size_t valueStart = part.find("value=\"", nameEnd) + 7;
    const size_t valueEnd = part.find('"', valueStart);
    body += (body.empty() ? "" : "&") + UrlEncode(HtmlUnescape(part.substr(nameStart, nameEnd - nameStart))) + "=" +
            UrlEncode(HtmlUnescape(part.substr(valueStart, valueEnd - valueStart)));
  }
  return body;
}

// The database held as the maintenance utility holds it for its run: every
// table for exclusive use in the registry, under the name of the account
// the utility runs as.
class TUtilityHold {
 public:
  TUtilityHold(const std::string& serverFolder, const std::string& account) {
    FSession.SetUserName(account);
    FSession.SetProgramName("kestroadm");   // the registry names the utility's program
    TDatabase& database = OpenKestroDatabase(FSession, "Hold", serverFolder);
    for (const auto& table : database.TableNames()) FUses.push_back(std::make_unique<TExclusiveUse>(database, table));
  }
  ~TUtilityHold() {
    FUses.clear();
    FSession.CloseDatabase("Hold");
  }

 private:
  TSession FSession{"KestroAdm"};
  std::vector<std::unique_ptr<TExclusiveUse>> FUses;
};

class WebIdleHostTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_symlink(KESTROWEB_PATH, Folder.LibraryFile()); }

  void StartHost(const std::string& settings) {
    Folder.WriteWebIni("[Settings]\nServerPath=\n" + settings + "[Trace]\nLevel=1\n");
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
  }
  // Logs the user in through the login form and shows the first tab's list,
  // as a browser does; the context id.
  std::string LogInAndList(const std::string& user) {
    const THttpReply login = FollowRedirect(
        SendHttp("POST", Host->BaseUrl() + "tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(WebTestPassword),
                 {"Content-Type: application/x-www-form-urlencoded"}),
        Host->BaseUrl() + "tablist");
    const std::string ctx = UrlDecode(PageSession(login.Body));
    EXPECT_FALSE(ctx.empty()) << login.Status << " " << login.Error << "\n" << login.Body;
    if (ctx.empty()) return {};
    const THttpReply list = SendHttp("GET", Host->BaseUrl() + "tasklist?CTX=" + UrlEncode(ctx) + "&TABNO=0");
    EXPECT_EQ(list.Status, 200);
    return ctx;
  }

  THttpReply Get(const std::string& pathAndQuery) { return SendHttp("GET", Host->BaseUrl() + pathAndQuery); }
  THttpReply Post(const std::string& path, const std::string& body) {
    return SendHttp("POST", Host->BaseUrl() + path, body, {"Content-Type: application/x-www-form-urlencoded"});
  }
  THttpReply ListPage(const std::string& ctx) { return Get("tasklist?CTX=" + UrlEncode(ctx) + "&TABNO=0"); }
  THttpReply EditForm(const std::string& ctx, int64_t id) {
    return Get("editrequest?CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(EncodeWorkRequestNumber(ctx, std::to_string(id))));
  }
  // Waits (at most a minute and a half) until no program holds a table of
  // the database; false when one still does.
  bool WaitUntilNobodyHoldsTheDatabase() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!RegistryUsers(Folder.Server()).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  TWebServerFolder Folder{5};
  std::unique_ptr<TWebHostProcess> Host;
};

// A normal page of the user's work: the list or the edit form, no message.
bool NormalPage(const THttpReply& reply, bool list) {
  return reply.Status == 200 && Holds(reply.Body, list ? "var myrefresh" : "name=\"inputForm\"") &&
         !Holds(reply.Body, "Message id:") && !Holds(reply.Body, "Session Expired") &&
         !Holds(reply.Body, "being maintained");
}

TEST_F(WebIdleHostTest, AnIdleHostLetsTheNightlyCompactionRunAndABusyOneIsNamedByItsProgram) {
  const std::string user = Folder.Users[0];
  // A user at work: the compaction is refused, naming the user and the host.
  StartHost("");
  LogInAndList(user);
  const TAdmRun refused = CompactUnattended(Folder.Server());
  EXPECT_EQ(refused.ExitCode, 2) << refused.Errors;
  EXPECT_NE(refused.Errors.find("KESTRO WEB HOST"), std::string::npos) << refused.Errors;
  // The same name as every program reads it from the registry.
  const std::vector<std::string> users = RegistryUsers(Folder.Server());
  EXPECT_NE(std::find(users.begin(), users.end(), "KESTRO WEB HOST"), users.end());
  EXPECT_NE(refused.Errors.find(UpperCase(user)), std::string::npos) << refused.Errors;
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(refused.Errors.find(UpperCase(account->pw_name) + ","), std::string::npos)
      << "the host is named by the account it runs as: " << refused.Errors;
  Host.reset();

  // The user logs in, looks at the list and closes the browser. With a gap
  // of one second and nobody calling, the host's timer rolls the context out
  // and lets go of the database.
  StartHost("CheckInterval=100\nCleanupGap=1\n");
  const std::string ctx = LogInAndList(user);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> holders = RegistryUsers(Folder.Server());
  while (!holders.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holders = RegistryUsers(Folder.Server());
  }
  EXPECT_TRUE(holders.empty()) << "still in use by " << holders.front() << " a minute after the last call";
  const TAdmRun run = CompactUnattended(Folder.Server());
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  // The host serves on: the user's session comes back at the next call.
  const THttpReply list = SendHttp("GET", Host->BaseUrl() + "tasklist?CTX=" + UrlEncode(ctx) + "&TABNO=0");
  EXPECT_EQ(list.Status, 200);
  EXPECT_EQ(list.Body.find("Session Expired"), std::string::npos) << list.Body;
}

// A user has left, nobody works, but stray calls come every second or two: an old bookmark
// or a monitor with a made-up session id (a list, a request, the tabs) and
// a script trying wrong passwords for unknown login ids. They are answered,
// but they are no work: they neither restart the cleanup's gap nor keep the
// database open once answered, so the nightly compaction runs within the
// gap and a minute.
TEST_F(WebIdleHostTest, StrayCallsKeepNoNightlyCompactionOut) {
  const int gap = 6;
  StartHost("CheckInterval=250\nCleanupGap=" + std::to_string(gap) + "\n");
  // A user looked at the list and closed the browser: the host holds the
  // database for the gap.
  ASSERT_FALSE(LogInAndList(Folder.Users[0]).empty());
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> holders = RegistryUsers(Folder.Server());
  ASSERT_NE(std::find(holders.begin(), holders.end(), "KESTRO WEB HOST"), holders.end());
  std::atomic<bool> calling{true};
  std::atomic<int> answered{0};
  std::thread stray([&] {
    for (int n = 0; calling; ++n) {
      const std::string madeUp = "7f3c9a0e5b21d48c" + std::to_string(1000000 + n);
      THttpReply reply;
      switch (n % 4) {
        case 0:
          reply = ListPage(madeUp);
          break;
        case 1:
          reply = Post("tablist", "UID=nobody" + std::to_string(n) + "&PWD=wrong");
          break;
        case 2:
          reply = Get("editrequest?CTX=" + UrlEncode(madeUp) + "&WRQ=12345");
          break;
        default:
          reply = Get("tabs?CTX=" + UrlEncode(madeUp));
          break;
      }
      if (reply.Status == 200) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  });
  const auto deadline = started + std::chrono::seconds(gap + 60);
  TAdmRun run;
  int tries = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto tried = std::chrono::steady_clock::now();
    run = CompactUnattended(Folder.Server());
    ++tries;
    if (run.ExitCode != 2) break;
    std::this_thread::sleep_until(tried + std::chrono::seconds(1));
  }
  calling = false;
  stray.join();
  EXPECT_EQ(run.ExitCode, 0) << "after " << tries << " tries: " << run.Errors;
  EXPECT_GE(answered.load(), 2) << "the stray calls were not answered";
}

// The nightly compaction tried every second beside a user at work: every
// run is refused while the user clicks, however often the cleanup's gap
// runs out between two clicks, and every page stays normal; once the user
// stops, a run goes through within the gap and a minute and the user goes
// on. A save sent while the utility holds the database gets a page that
// says so with what was typed kept, and the host opens none of the tables
// meanwhile.
TEST_F(WebIdleHostTest, WhileAUserWorksEveryCompactionIsRefusedAndASaveDuringOneKeepsItsTyping) {
  const std::string user = Folder.Users[0];
  const int gap = 12;
  StartHost("CheckInterval=250\nCleanupGap=" + std::to_string(gap) + "\n");
  SetWebSecret(LoadWebSecret(Folder.Server()));   // the links the host makes
  const std::string ctx = LogInAndList(user);
  ASSERT_FALSE(ctx.empty());
  const int64_t id = Folder.Rows("SELECT MAX(" + QuoteIdent(fldID) + ") FROM " + QuoteIdent(tblLog))[0][0].AsInteger();

  // The user at work: a page every two seconds for three gaps.
  // (At least two tries of the utility a gap, however slowly the machine
  // runs them.)
  std::atomic<bool> working{true};
  std::atomic<int> runs{0};
  std::mutex badLock;
  std::vector<std::string> badPages;
  std::thread clicks([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3 * gap);
    for (int n = 0; std::chrono::steady_clock::now() < end || runs < 2 * gap; ++n) {
      const bool list = n % 2 == 0;
      const THttpReply reply = list ? ListPage(ctx) : EditForm(ctx, id);
      if (!NormalPage(reply, list)) {
        std::lock_guard<std::mutex> guard(badLock);
        badPages.push_back(std::to_string(reply.Status) + " " + reply.Body.substr(0, 2000));
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    working = false;
  });
  while (working) {
    const auto started = std::chrono::steady_clock::now();
    const TAdmRun run = CompactUnattended(Folder.Server());
    EXPECT_EQ(run.ExitCode, 2) << "run " << runs.load() << " while the user works: " << run.Errors;
    ++runs;
    std::this_thread::sleep_until(started + std::chrono::seconds(1));
  }
  clicks.join();
  EXPECT_GE(runs.load(), 2 * gap);
  for (const auto& page : badPages) ADD_FAILURE() << "a page while the utility was tried: " << page;

  // The user stops: a run goes through within the gap and a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(gap + 60);
  TAdmRun run;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto started = std::chrono::steady_clock::now();
    run = CompactUnattended(Folder.Server());
    if (run.ExitCode != 2) break;
    std::this_thread::sleep_until(started + std::chrono::seconds(1));
  }
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_TRUE(NormalPage(ListPage(ctx), true)) << "the user's next page";

  // The user opens the form, types, and sends it while the utility holds
  // the database (taken once the quiet host let go of it).
  const std::string form = EditForm(ctx, id).Body;
  ASSERT_TRUE(WaitUntilNobodyHoldsTheDatabase()) << RegistryUsers(Folder.Server()).front();
  const std::string typed = "Typed while the database was compacted";
  std::string keptPage;
  {
    TUtilityHold hold(Folder.Server(), "nightly");
    const auto hidden = [&form](const std::string& name) {
      const std::string marker = "name=\"" + name + "\" value=\"";
      const size_t at = form.find(marker);
      return at == std::string::npos ? std::string()
                                     : HtmlUnescape(form.substr(at + marker.size(),
                                                                form.find('"', at + marker.size()) - at - marker.size()));
    };
    const std::string body = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(hidden("WRQ")) +
                             "&FTK=" + UrlEncode(hidden("FTK")) + "&EDITID=" + UrlEncode(hidden("EDITID")) +
                             "&POSTREASON=SAVE&FROM=EDIT&NOTETYPE=&NEWWRQ=&" + UpperCase(fldTitle) + "=" +
                             UrlEncode(typed);
    const THttpReply held = Post("applyedit", body);
    keptPage = held.Body;
    EXPECT_TRUE(Holds(held.Body, "The database is being maintained. Try again in a minute.")) << held.Body;
    EXPECT_TRUE(Holds(held.Body, "It is held by NIGHTLY (the maintenance utility).")) << held.Body;
    EXPECT_TRUE(Holds(held.Body, "value=\"" + typed + "\"")) << "the typing is kept: " << held.Body;
    EXPECT_TRUE(Holds(held.Body, "var okAction = \"back\";")) << held.Body;
    EXPECT_FALSE(Holds(held.Body, "Message id: 03")) << held.Body;
    // So do the options, at once (no wait for a lock the utility holds).
    const auto asked = std::chrono::steady_clock::now();
    const THttpReply options =
        Post("optionsapply", "CTX=" + UrlEncode(ctx) + "&FTK=" + UrlEncode(hidden("FTK")) +
                                 "&ROWS=35&WIDTH=600&HEIGHT=800&DEFAULTTOEDIT=1&AUTOREFRESH=1");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "the options waited";
    EXPECT_TRUE(Holds(options.Body, "Options Not Saved")) << options.Body;
    EXPECT_TRUE(Holds(options.Body, "It is held by NIGHTLY (the maintenance utility).")) << options.Body;
    // The list says so too, and the session goes on.
    const THttpReply list = ListPage(ctx);
    EXPECT_TRUE(Holds(list.Body, "The database is being maintained.")) << list.Body;
    EXPECT_FALSE(Holds(list.Body, "Session Expired")) << list.Body;
    EXPECT_FALSE(Holds(list.Body, "Exception")) << list.Body;
    // The host opened none of the tables meanwhile.
    const std::vector<std::string> users = RegistryUsers(Folder.Server());
    EXPECT_EQ(std::count(users.begin(), users.end(), "nightly"), long(users.size())) << "another holder came in";
  }
  // Save Again, once the run is over: what was typed is stored.
  const THttpReply again = Post("applyedit", HiddenFieldsBody(keptPage, "name=\"keptForm\""));
  EXPECT_FALSE(Holds(again.Body, "Message id:")) << again.Body;
  EXPECT_FALSE(Holds(again.Body, "error.gif")) << again.Body;
  EXPECT_EQ(Folder.Rows("SELECT " + QuoteIdent(fldTitle) + " FROM " + QuoteIdent(tblLog) + " WHERE " +
                            QuoteIdent(fldID) + " = ?",
                        {TValue(id)})[0][0]
                .AsString(),
            typed);
  EXPECT_TRUE(NormalPage(ListPage(ctx), true));
}

// On a loaded machine the registry of the database's users can be busy for
// longer than a program waits for it (here another program holds it for
// three seconds while the user logs in): the host's use is then not
// recorded at once, but left to the next heartbeat, up to half a minute
// away. The user's next call records it, so while the user works (a page a
// second) every compaction tried beside is refused, and no run goes through
// in a moment between two pages. The cleanup's gap is a few seconds, well
// above the time between two pages even on a loaded machine.
TEST_F(WebIdleHostTest, AUseTheBusyRegistryCouldNotRecordIsRecordedAtTheUsersNextCall) {
  StartHost("CheckInterval=250\nCleanupGap=6\n");
  {
    // The registry is there (a program used a table before).
    TSession session("before");
    TDatabase& database = OpenKestroDatabase(session, "Before", Folder.Server());
    TTable table(&database);
    table.SetTableName(tblStatus);
    table.Open();
    table.Close();
    session.CloseDatabase("Before");
  }
  TChildProcess holder;
  holder.Start({"/usr/bin/python3", "-c",
                "import sqlite3, sys, time\n"
                "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
                "c.execute('BEGIN IMMEDIATE')\n"
                "print('held', flush=True)\n"
                "time.sleep(3)\n"
                "c.execute('ROLLBACK')\n",
                Folder.Server() + "/KestroUsers.db"});
  std::string line;
  ASSERT_TRUE(holder.ReadLine(line, 20000)) << "python3 with sqlite3";
  ASSERT_EQ(line, "held");
  const std::string ctx = LogInAndList(Folder.Users[0]);
  ASSERT_FALSE(ctx.empty());
  EXPECT_EQ(holder.Stop(0, 20000), 0);

  std::atomic<bool> working{true};
  std::atomic<int> runs{0};
  std::vector<std::string> badPages;
  std::mutex badLock;
  std::thread clicks([&] {
    // Ten seconds, and at least five tries of the utility however slowly
    // the machine runs it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end || runs < 5) {
      const THttpReply reply = ListPage(ctx);
      if (!NormalPage(reply, true)) {
        std::lock_guard<std::mutex> guard(badLock);
        badPages.push_back(std::to_string(reply.Status) + " " + reply.Body.substr(0, 1000));
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    working = false;
  });
  while (working) {
    const TAdmRun run = CompactUnattended(Folder.Server());
    EXPECT_EQ(run.ExitCode, 2) << "run " << runs.load() << " while the user works: " << run.Errors;
    ++runs;
  }
  clicks.join();
  EXPECT_GE(runs.load(), 5);
  for (const auto& page : badPages) ADD_FAILURE() << "a page while the utility was tried: " << page;
  const std::vector<std::string> users = RegistryUsers(Folder.Server());
  EXPECT_NE(std::find(users.begin(), users.end(), "KESTRO WEB HOST"), users.end()) << "the host's use is recorded";
}

// A user comes to a host that has let go of the database (nobody called for
// the cleanup's gap), logs in (a slow password hash, while the host's timer
// looks) and works, a page every four seconds. From the login's post on,
// every nightly compaction tried beside is refused, also once the cleanup's
// gap has run out and his context was rolled out between two pages.
TEST_F(WebIdleHostTest, AUserWhoLogsInToAQuietHostKeepsEveryCompactionOutFromHisFirstCall) {
  const int gap = 8;
  StartHost("CheckInterval=250\nCleanupGap=" + std::to_string(gap) + "\n");
  // Someone looked in and left: the host lets go once the gap has passed.
  ASSERT_FALSE(LogInAndList(Folder.Users[1]).empty());
  ASSERT_TRUE(WaitUntilNobodyHoldsTheDatabase()) << RegistryUsers(Folder.Server()).front();

  const std::string user = Folder.Users[0];
  Folder.Exec("UPDATE People SET " + QuoteIdent(fldPassword) + " = ? WHERE " + QuoteIdent(fldLoginID) + " = ?",
              {TValue(HashPassword(WebTestPassword, MaxPasswordHashIterations / 2)), TValue(user)});
  std::atomic<bool> working{true};
  std::atomic<int> runs{0};   // at least two tries a gap, however slow the machine
  std::mutex lock;
  std::vector<std::string> failures;
  std::thread clicks([&] {
    const std::string ctx = LogInAndList(user);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3 * gap);
    while (!ctx.empty() && (std::chrono::steady_clock::now() < end || runs < 2 * gap)) {
      std::this_thread::sleep_for(std::chrono::seconds(gap / 2));
      const THttpReply reply = ListPage(ctx);
      if (!NormalPage(reply, true)) {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back("a page: " + std::to_string(reply.Status) + " " + reply.Body.substr(0, 1000));
      }
    }
    working = false;
  });
  const auto started = std::chrono::steady_clock::now();
  while (working) {
    const auto tried = std::chrono::steady_clock::now();
    const TAdmRun run = CompactUnattended(Folder.Server());
    ++runs;
    if (run.ExitCode != 2) {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back("a compaction (" + std::to_string(run.ExitCode) + ") " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tried - started).count()) +
                         " s after the login was posted");
    }
    std::this_thread::sleep_until(tried + std::chrono::seconds(1));
  }
  clicks.join();
  EXPECT_GE(runs.load(), 2 * gap);
  for (const auto& failure : failures) ADD_FAILURE() << failure;
}

}   // namespace
