// A web host started on a server folder of its own (the build's extension
// linked into it), called over HTTP as a browser calls it.
#pragma once

#include "HttpCall.h"
#include "WebFixture.h"
#include "WebHost.h"

#include "web/WebUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class TWebHostFixture : public ::testing::Test {
 protected:
  void StartHost() {
    std::filesystem::create_symlink(KESTROWEB_PATH, Folder.LibraryFile());
    Host = std::make_unique<TWebHostProcess>(Folder.LibraryFile(), KESTRO_WEB_STATIC_DIR,
                                             std::vector<std::string>{"XDG_RUNTIME_DIR=" + Folder.Sub("run")});
    SetWebSecret(LoadWebSecret(Folder.Server()));
  }
  // Logs the user in with the test password; his session, empty when refused.
  std::string LogIn(const std::string& user) {
    const THttpReply login = PostAndFollow("tablist", "UID=" + UrlEncode(user) + "&PWD=" + UrlEncode(WebTestPassword));
    const std::string ctx = PageSession(login.Body);
    EXPECT_FALSE(ctx.empty()) << login.Body;
    return ctx;
  }
  THttpReply Get(const std::string& pathAndQuery) { return SendHttp("GET", Host->BaseUrl() + pathAndQuery); }
  THttpReply Post(const std::string& path, const std::string& body) {
    return SendHttp("POST", Host->BaseUrl() + path, body, {"Content-Type: application/x-www-form-urlencoded"});
  }
  // A post as a browser sends it: a redirect followed to the page it names.
  THttpReply PostAndFollow(const std::string& path, const std::string& body) {
    return FollowRedirect(Post(path, body), Host->BaseUrl() + path);
  }

  TWebServerFolder Folder;
  std::unique_ptr<TWebHostProcess> Host;
};
