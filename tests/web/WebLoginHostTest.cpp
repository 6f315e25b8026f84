// Logins through the real host as many users of one office send them: the
// back-off of failed logins counts failures only. Many correct logins posted
// at once from one address, each hashed at the site's full cost, all get in
// (or, on a host too busy to check them in time, are told that it is busy);
// none is told that logins are held for failed tries. A machine that holds
// a thousand slow connections keeps nobody else from logging in.
#include "HttpCall.h"
#include "SlowClients.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(WebLoginHostTest, ManyCorrectLoginsAtOnceFromOneAddressAreNeverToldOfFailedTries) {
  constexpr int Logins = 128;
  TWebServerFolder folder;
  // The people's passwords hashed as a site stores them (more than the
  // fixture's quick hash), so checking them keeps the host busy a while.
  folder.Exec("UPDATE " + QuoteIdent(tblPeople) + " SET " + QuoteIdent(fldPassword) + " = ?",
              {TValue(HashPassword(WebTestPassword, 2 * PasswordHashIterations))});
  std::vector<std::string> users(folder.Users.begin(), folder.Users.end() - 1);   // the last has no web access
  ASSERT_GE(users.size(), 4u);
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\nMaxSessions=200\n[Trace]\nLevel=0\n");
  std::filesystem::create_symlink(KESTROWEB_PATH, folder.LibraryFile());
  TWebHostProcess host(folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});

  std::vector<THttpReply> replies(Logins);
  std::barrier start(Logins);
  std::vector<std::thread> browsers;
  for (int i = 0; i < Logins; ++i)
    browsers.emplace_back([&, i] {
      const std::string body =
          "UID=" + UrlEncode(users[size_t(i) % users.size()]) + "&PWD=" + UrlEncode(WebTestPassword);
      start.arrive_and_wait();
      replies[size_t(i)] =
          SendHttp("POST", host.BaseUrl() + "tablist", body, {"Content-Type: application/x-www-form-urlencoded"}, 120);
    });
  for (auto& browser : browsers) browser.join();

  int in = 0, busy = 0;
  for (int i = 0; i < Logins; ++i) {
    SCOPED_TRACE("login " + std::to_string(i) + " of " + users[size_t(i) % users.size()]);
    const THttpReply& reply = replies[size_t(i)];
    ASSERT_TRUE(reply.Status == 200 || reply.Status == 303) << reply.Status << " " << reply.Error;
    EXPECT_FALSE(Holds(reply.Body, "Login Delayed")) << reply.Body;
    EXPECT_FALSE(Holds(reply.Body, "failed login")) << reply.Body;
    EXPECT_FALSE(Holds(reply.Body, "User not registered")) << reply.Body;
    if (reply.Status == 303 && Holds(reply.Header("Location"), "tablist?CTX="))
      ++in;   // sent on to the session's tabs and list
    else if (Holds(reply.Body, "Kestro-Web Busy"))
      ++busy;
    else
      ADD_FAILURE() << "neither in nor told busy: " << reply.Body.substr(0, 2000);
  }
  EXPECT_GT(in, 0);
  EXPECT_EQ(in + busy, Logins);
  RecordProperty("busy", busy);
}

// 1,200 connections from one machine each send the start of a request and
// then a byte every two seconds. Another user, meanwhile, gets the login
// page and logs in while they hold on; none of them reaches the extension:
// those beyond the host's bound for one address are told at once that it
// is busy, the others are told "Request Timeout" at their head's deadline.
// (How fast the other user is answered meanwhile: bench/web_bench.)
TEST(WebLoginHostTest, AThousandSlowClientsOfOneMachineKeepNoOtherUserOut) {
  TWebServerFolder folder;
  folder.WriteWebIni("[Settings]\nServerPath=\nContextLife=10\n[Trace]\nLevel=0\n");
  std::filesystem::create_symlink(KESTROWEB_PATH, folder.LibraryFile());
  TWebHostProcess host(folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder.Sub("run")});
  const int port = std::stoi(host.Origin().substr(host.Origin().rfind(':') + 1));
  TSlowClients slow(port, "127.0.0.2", 1200);
  ASSERT_EQ(slow.Count(), 1200u) << "the test machine could not open the connections";

  const THttpReply page = SendHttp("GET", host.BaseUrl() + "login");
  EXPECT_EQ(page.Status, 200) << page.Error;
  EXPECT_TRUE(Holds(page.Body, "name=\"UID\"")) << page.Body.substr(0, 2000);
  const THttpReply login =
      SendHttp("POST", host.BaseUrl() + "tablist",
               "UID=" + UrlEncode(folder.Users[0]) + "&PWD=" + UrlEncode(WebTestPassword),
               {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(login.Status, 303) << login.Error << login.Body.substr(0, 2000);
  EXPECT_TRUE(Holds(login.Header("Location"), "tablist?CTX=")) << login.Header("Location");
  EXPECT_GT(slow.Held(), 0u) << "the slow clients were let go before the other user was answered";

  const std::map<std::string, int> outcomes = slow.Outcomes(40);
  std::string told;
  for (const auto& [answer, count] : outcomes) told += answer + ": " + std::to_string(count) + "  ";
  EXPECT_EQ(outcomes.count("held"), 0u) << told;
  EXPECT_EQ(outcomes.count("200"), 0u) << told;
  EXPECT_GE(outcomes.count("503") ? outcomes.at("503") : 0, 1200 - 256) << told;
  EXPECT_EQ((outcomes.count("503") ? outcomes.at("503") : 0) + (outcomes.count("408") ? outcomes.at("408") : 0), 1200)
      << told;
}

}   // namespace
