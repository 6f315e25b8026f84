// Logins through the real host as many users of one office send them: the
// back-off of failed logins counts failures only. Many correct logins posted
// at once from one address, each hashed at the site's full cost, all get in
// (or, on a host too busy to check them in time, are told that it is busy);
// none is told that logins are held for failed tries.
#include "HttpCall.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

}   // namespace
