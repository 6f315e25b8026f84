// scripts/web.sh and scripts/run.sh on a server folder: a demo site moved
// onto the stand-in SQL server (the SQLite ODBC driver in the Oracle form)
// as an administrator moves it, then the scripts started on its folder as a
// person starts them, with the programs this build made (KESTRO_SKIP_BUILD).
// web.sh must start the host on the server's database: its login page
// answers and the login and password it printed log in. run.sh (without a
// display, so it stops before the window) must install nothing beside the
// site, and the command it names for a new password must write one that
// the server's database holds.
#include "../ServerSite.h"
#include "../data/DataTestFolder.h"
#include "../web/WebHost.h"

#include "data/Crypt.h"
#include "data/DemoData.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#ifndef KESTRO_SOURCE_DIR
#error "KESTRO_SOURCE_DIR names the checkout the scripts are in"
#endif
#ifndef KESTRO_BUILD_DIR
#error "KESTRO_BUILD_DIR names the build folder the scripts start the programs of"
#endif

namespace {

// One answer of the host: its status and body (redirects followed, as a
// browser follows them).
struct TScriptHttpAnswer {
  long Status = 0;
  std::string Body;
};

size_t AppendScriptAnswer(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

TScriptHttpAnswer ScriptHttp(const std::string& url, const std::string& form = {}) {
  TScriptHttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (!curl) return answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendScriptAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!form.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  curl_easy_cleanup(curl);
  return answer;
}

std::string FormValue(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), int(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

// The text after "<name>: " on the line that starts so; empty when none.
std::string ScriptLineValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  return {};
}

// A script of the checkout with the programs of this build, without the
// set-up and the build, and without a display (run.sh stops before its
// window); stdout read by the test.
void StartScript(TChildProcess& process, const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"/usr/bin/env",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "KESTRO_SKIP_BUILD=1",
                                   "KESTRO_BUILD_DIR=" KESTRO_BUILD_DIR,
                                   "bash",
                                   std::string(KESTRO_SOURCE_DIR) + "/scripts/" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  process.Start(command);
}

// How the site's folder looks once it is on the server.
struct TServerFolderCase {
  const char* Name;
  bool EmbeddedKept;   // the Standard database's file stays beside the settings
};
void PrintTo(const TServerFolderCase& folderCase, std::ostream* out) { *out << folderCase.Name; }

class ScriptsOnServerTest : public ::testing::TestWithParam<TServerFolderCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(SqliteOdbcDriverFile)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    EnsureDataDictionary();
    Site = Folder.Sub("site");
    fs::remove(Site);
    InstallDatabase(Site);
    {
      TSession session("Demo");
      FillDemoData(OpenKestroDatabase(session, "Demo", Site), 20);
    }
    ServerFile = Folder.Sub("standin") + "/server.db";
    MoveSiteToStandInServer(Site, ServerFile);
    ASSERT_TRUE(FolderUsesSQL(Site));
    if (!GetParam().EmbeddedKept)
      for (const char* file : {"Kestro.db", "Kestro.db-wal", "Kestro.db-shm"}) fs::remove(fs::path(Site) / file);
    Settings = ReadWholeFile(Site + "/" + SystemSettingsFileName);
  }
  void TearDown() override {
    SetServerKind(0);
    UseSQLDatabase = false;
    ResetDataDictionary();   // the Oracle forms the move gave the names
    EnsureDataDictionary();
  }

  // The stored password hash of a person on the server.
  std::string ServerPasswordHash(const std::string& loginId) {
    TSession session("Check");
    return PersonPasswordHash(session.OpenODBCDatabase("Check", StandInConnection(ServerFile).OdbcAttributes()),
                              loginId);
  }
  // Nothing was installed beside the site: the settings as the move left
  // them, and no database file where there was none.
  void ExpectNothingInstalled() {
    EXPECT_EQ(ReadWholeFile(Site + "/" + SystemSettingsFileName), Settings);
    EXPECT_EQ(fs::exists(fs::path(Site) / DatabaseFileName), GetParam().EmbeddedKept);
  }

  TDataTestFolder Folder;
  std::string Site, ServerFile, Settings;
};

}   // namespace

TEST_P(ScriptsOnServerTest, WebScriptStartsTheHostOnTheServerAndItsLoginLogsIn) {
  TChildProcess web;
  StartScript(web, "web.sh", {Site});
  // Address, Login and Password, then the host's own "Listening:" line.
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < 4 && web.ReadLine(line, 60000)) lines.push_back(line);
  std::string said;
  for (const std::string& text : lines) said += text + "\n";
  const std::string address = ScriptLineValue(lines, "Address");
  const std::string login = ScriptLineValue(lines, "Login");
  const std::string password = ScriptLineValue(lines, "Password");
  ASSERT_FALSE(address.empty()) << said;
  ASSERT_EQ(login, "IITO") << said;
  ASSERT_EQ(password.size(), 16u) << said;
  ASSERT_EQ(ScriptLineValue(lines, "Listening"), address) << said;

  // The address answers with the frames of the login page; its form asks
  // for the login and the password.
  const TScriptHttpAnswer frames = ScriptHttp(address);
  EXPECT_EQ(frames.Status, 200);
  EXPECT_NE(frames.Body.find("src=\"login\""), std::string::npos) << frames.Body;
  const TScriptHttpAnswer page = ScriptHttp(address + "login");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("name=\"PWD\""), std::string::npos) << page.Body;
  // The printed password is the one the server's database holds, and it
  // logs in through the login form; a wrong one does not.
  EXPECT_TRUE(VerifyPassword(password, ServerPasswordHash(login)));
  auto logsIn = [&](const std::string& pass) {
    const TScriptHttpAnswer answer =
        ScriptHttp(address + "tablist", "UID=" + FormValue(login) + "&PWD=" + FormValue(pass));
    return answer.Status == 200 && answer.Body.find("tabs?CTX=") != std::string::npos;
  };
  EXPECT_TRUE(logsIn(password));
  EXPECT_FALSE(logsIn(password + "x"));
  web.Stop(SIGTERM);
  ExpectNothingInstalled();
}

TEST_P(ScriptsOnServerTest, RunScriptInstallsNothingAndItsPasswordCommandWritesToTheServer) {
  TChildProcess run;
  StartScript(run, "run.sh", {Site});
  std::string said, line;
  while (run.ReadLine(line, 60000)) said += line + "\n";
  ASSERT_EQ(run.Stop(0, 60000), 0) << said;
  EXPECT_NE(said.find("the client is not started"), std::string::npos) << said;
  const std::string command = std::string(KESTRO_BUILD_DIR) + "/apps/kestrodb password " + Site + " ADMIN";
  EXPECT_NE(said.find("for a new one: " + command), std::string::npos) << said;
  ExpectNothingInstalled();

  // The command it names: the new password goes to the server's database.
  const std::string before = ServerPasswordHash("ADMIN");
  TChildProcess kestrodb;
  kestrodb.Start({std::string(KESTRO_BUILD_DIR) + "/apps/kestrodb", "password", Site, "ADMIN"});
  std::string told;
  ASSERT_TRUE(kestrodb.ReadLine(told, 60000));
  ASSERT_EQ(kestrodb.Stop(0, 60000), 0) << told;
  const std::string marker = "(shown only now): ";
  const size_t at = told.find(marker);
  ASSERT_NE(at, std::string::npos) << told;
  EXPECT_NE(told.find("SQL server"), std::string::npos) << told;
  const std::string password = told.substr(at + marker.size());
  ASSERT_EQ(password.size(), 16u) << told;
  const std::string after = ServerPasswordHash("ADMIN");
  EXPECT_NE(after, before);
  EXPECT_TRUE(VerifyPassword(password, after));
  ExpectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(ServerFolders, ScriptsOnServerTest,
                         ::testing::Values(TServerFolderCase{"EmbeddedDatabaseKept", true},
                                           TServerFolderCase{"SettingsAlone", false}),
                         [](const ::testing::TestParamInfo<TServerFolderCase>& info) { return info.param.Name; });
