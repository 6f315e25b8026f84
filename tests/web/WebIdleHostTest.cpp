// The real web host between calls, with the maintenance utility run beside
// it as a process: while users work, its unattended compaction is refused
// and names the host by its program; once nobody has called for the
// cleanup's gap, the host's own timer lets go of every table, so a nightly
// compaction runs with the host up and its users' browsers closed.
#include "HttpCall.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "data/VeskUtil.h"
#include "web/WebUtils.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
    const THttpReply login =
        SendHttp("POST", Host->BaseUrl() + "tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(WebTestPassword),
                 {"Content-Type: application/x-www-form-urlencoded"});
    const size_t at = login.Body.find("tabs?CTX=");
    EXPECT_NE(at, std::string::npos) << login.Status << " " << login.Error << "\n" << login.Body;
    if (at == std::string::npos) return {};
    const std::string ctx = UrlDecode(login.Body.substr(at + 9, login.Body.find('&', at) - at - 9));
    const THttpReply list = SendHttp("GET", Host->BaseUrl() + "tasklist?CTX=" + UrlEncode(ctx) + "&TABNO=0");
    EXPECT_EQ(list.Status, 200);
    return ctx;
  }

  TWebServerFolder Folder{5};
  std::unique_ptr<TWebHostProcess> Host;
};

TEST_F(WebIdleHostTest, AnIdleHostLetsTheNightlyCompactionRunAndABusyOneIsNamedByItsProgram) {
  const std::string user = Folder.Users[0];
  // A user at work: the compaction is refused, naming the user and the host.
  StartHost("");
  LogInAndList(user);
  const TAdmRun refused = CompactUnattended(Folder.Server());
  EXPECT_EQ(refused.ExitCode, 2) << refused.Errors;
  EXPECT_NE(refused.Errors.find("KESTRO WEB HOST"), std::string::npos) << refused.Errors;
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

}   // namespace
