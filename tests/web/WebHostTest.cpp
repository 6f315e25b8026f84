// The web host program with a fake extension that echoes what it receives:
// the mount's dispatch, the static folder beside it, the page of a path it
// serves nothing at, a request whose handling fails, the bounds of a request,
// many users at once and the orderly end on a signal; one page pair through
// a real browser.
#include "HttpCall.h"
#include "WebDriver.h"
#include "WebHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string FakeExtension = FAKE_KESTROWEB_PATH;
const std::string StaticFolder = KESTRO_WEB_STATIC_DIR;
constexpr size_t MaxBody = 1024 * 1024;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A private temporary folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrowebhost-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// A kept-alive connection of its own to the host, for the tests that need
// to know which connection an answer came on.
class TRawConnection {
 public:
  // from: the client address it comes from (a loopback address such as
  // "127.0.0.2"), the system's choice when empty.
  explicit TRawConnection(int port, const std::string& from = {}) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      if (::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind to " + from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the host");
    timeval timeout{30, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~TRawConnection() { ::close(FSocket); }
  void Send(const std::string& path) { SendRaw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }
  // Bytes as they are; with check, all of them must go.
  void SendRaw(const std::string& bytes, bool check = true) {
    const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (check) {
      ASSERT_EQ(sent, ssize_t(bytes.size()));
    }
  }
  // The next answer's header lines (its body read and dropped); empty when
  // the connection ended first.
  std::string ReadAnswer() {
    size_t end;
    while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return {};
    const std::string head = FBuffer.substr(0, end + 2);
    const size_t at = LowerCase(head).find("content-length:");
    const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
    while (FBuffer.size() < end + 4 + length)
      if (!Fill()) return {};
    FBuffer.erase(0, end + 4 + length);
    return head;
  }
  static std::string LowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

 private:
  bool Fill() {
    char block[4096];
    const ssize_t got = ::recv(FSocket, block, sizeof block, 0);
    if (got <= 0) return false;
    FBuffer.append(block, size_t(got));
    return true;
  }
  int FSocket = -1;
  std::string FBuffer;
};

int PortOf(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

// How many requests reached the host's extension before this one.
long ExtensionCallsOf(const TWebHostProcess& host) {
  return std::stol(SendHttp("GET", host.Origin() + "/kestro/bin/count").Body);
}

class WebHostTest : public ::testing::Test {
 protected:
  WebHostTest() : FHost(FakeExtension, StaticFolder) {}

  THttpReply Get(const std::string& path) { return SendHttp("GET", FHost.Origin() + path); }
  // How many requests reached the extension so far.
  long ExtensionCalls() { return std::stol(Get("/kestro/bin/count").Body); }

  TWebHostProcess FHost;
};

struct TDispatchCase {
  const char* Method;
  const char* Target;
  const char* Body;
  long Status;
  const char* Echo;   // the lines the extension received
};

TEST_F(WebHostTest, TheMountAndEverythingBelowItReachTheExtensionWithPathQueryAndBody) {
  const TDispatchCase cases[] = {
      {"GET", "/kestro/bin", "", 200, "method=GET\npath=/\nquery=\n"},
      {"GET", "/kestro/bin/", "", 200, "method=GET\npath=/\nquery=\n"},
      {"GET", "/kestro/bin/tasklist?CTX=ab12&TABNO=2", "", 200, "method=GET\npath=/tasklist\nquery=CTX=ab12&TABNO=2\n"},
      {"GET", "/kestro/bin/a/b%20c?x=%26", "", 200, "path=/a/b c\nquery=x=%26\n"},
      {"POST", "/kestro/bin/login", "UID=iito&PWD=s%26cret", 200, "method=POST\npath=/login\nquery=\n"},
      {"PUT", "/kestro/bin/put?x=1", "some body", 200, "method=PUT\npath=/put\nquery=x=1\n"},
      {"DELETE", "/kestro/bin/gone", "", 200, "method=DELETE\npath=/gone\n"},
      {"GET", "/kestro/bin/missing?status=404", "", 404, "path=/missing\nquery=status=404\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Target);
    const THttpReply reply = SendHttp(c.Method, FHost.Origin() + c.Target, c.Body,
                                      {"X-Test: hello", "Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Header("X-Fake-Extension"), "1");
    EXPECT_EQ(reply.ContentType, "text/plain; charset=utf-8");
    EXPECT_NE(reply.Body.find(c.Echo), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("mount=/kestro/bin\nheader=hello\n"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("\nbody=" + std::string(c.Body) + "\n"), std::string::npos) << reply.Body;
  }
}

struct TStaticCase {
  const char* Target;
  long Status;
  const char* ContentType;   // nullptr: not checked
  const char* File;          // the static file whose content comes back, or nullptr
  const char* Location;      // for a redirect
};

TEST_F(WebHostTest, TheStaticFolderIsServedBesideTheMountWithoutSniffingListingsOrEscapes) {
  const long before = ExtensionCalls();
  const TStaticCase cases[] = {
      {"/kestro/PelMora.css", 200, "text/css", "PelMora.css", nullptr},
      {"/kestro/images/kestro-web98.gif", 200, "image/gif", "images/kestro-web98.gif", nullptr},
      {"/kestro/images/people.gif", 200, "image/gif", "images/people.gif", nullptr},
      // The site's icon, beside the pages and where browsers ask for it.
      {"/kestro/favicon.ico", 200, "image/x-icon", "favicon.ico", nullptr},
      {"/favicon.ico", 200, "image/x-icon", "favicon.ico", nullptr},
      // What a page's "../images/x.gif" becomes when a client sends it unresolved.
      {"/kestro/bin/../images/pointer.gif", 301, nullptr, nullptr, "/kestro/images/pointer.gif"},
      {"/kestro/bin/./x/../page?a=1", 301, nullptr, nullptr, "/kestro/bin/page?a=1"},
      {"/kestro/images/nothing.gif", 404, nullptr, nullptr, nullptr},
      {"/kestro/images/", 404, nullptr, nullptr, nullptr},
      {"/kestro/../../../etc/passwd", 404, nullptr, nullptr, nullptr},
      {"/other/PelMora.css", 404, nullptr, nullptr, nullptr},
      {"/", 302, nullptr, nullptr, "/kestro/bin/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const THttpReply reply = Get(c.Target);
    EXPECT_EQ(reply.Status, c.Status);
    if (c.ContentType) {
      EXPECT_EQ(reply.ContentType, c.ContentType);
    }
    if (c.File) {
      EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(reply.Body, ReadFile(fs::path(StaticFolder) / c.File));
    }
    if (c.Location) {
      EXPECT_EQ(reply.Header("Location"), c.Location);
    }
  }
  EXPECT_EQ(ExtensionCalls(), before);
}

// Not a bare status: a page in the look of the site's error pages, its
// picture from the static folder, OK going back and a link to the start.
TEST_F(WebHostTest, APathTheHostServesNothingAtGetsAPageOfTheSiteWithAWayBack) {
  const long before = ExtensionCalls();
  for (const char* target : {"/kestro/nothing.htm", "/kestro/images/nothing.gif", "/other/page?a=1", "/kestrox"}) {
    SCOPED_TRACE(target);
    const THttpReply reply = Get(target);
    EXPECT_EQ(reply.Status, 404);
    EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(reply.Body.find("<strong>Page Not Found</strong>"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("<img src=\"/kestro/images/error.gif\""), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("history.back()"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("<a href=\"/kestro/bin/\">"), std::string::npos) << reply.Body;
  }
  EXPECT_EQ(Get("/kestro/images/error.gif").Status, 200);
  // The extension's own answers pass as it made them.
  EXPECT_EQ(Get("/kestro/bin/missing?status=404").Body.find("Page Not Found"), std::string::npos);
  EXPECT_EQ(ExtensionCalls(), before + 1);
}

// A request whose handling fails past the extension's own guard is answered
// with a page that says so, never with the error's text, and the host goes
// on serving.
TEST_F(WebHostTest, ARequestWhoseHandlingFailsGetsAPageWithoutTheErrorAndTheHostGoesOn) {
  const THttpReply reply = Get("/kestro/bin/throw");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
  EXPECT_NE(reply.Body.find("The request could not be answered."), std::string::npos) << reply.Body;
  EXPECT_EQ(reply.Header("EXCEPTION_WHAT"), "");
  EXPECT_EQ(reply.Body.find("secret detail"), std::string::npos) << reply.Body;
  for (const std::string& line : reply.Headers) EXPECT_EQ(line.find("secret detail"), std::string::npos) << line;
  EXPECT_EQ(Get("/kestro/bin/page").Status, 200);
}

TEST_F(WebHostTest, ABodyOverOneMebibyteIsRefusedWith413AndNeverReachesTheExtension) {
  const long before = ExtensionCalls();
  const THttpReply tooLarge = SendHttp("POST", FHost.Origin() + "/kestro/bin/upload", std::string(MaxBody + 1, 'x'));
  EXPECT_EQ(tooLarge.Status, 413) << tooLarge.Error;
  EXPECT_EQ(ExtensionCalls(), before);

  const THttpReply largest = SendHttp("POST", FHost.Origin() + "/kestro/bin/upload", std::string(MaxBody, 'y'));
  EXPECT_EQ(largest.Status, 200) << largest.Error;
  EXPECT_NE(largest.Body.find("\nbody=" + std::string(MaxBody, 'y') + "\n"), std::string::npos);
  EXPECT_EQ(ExtensionCalls(), before + 1);
}

TEST_F(WebHostTest, ManyUsersAtOnceAreAllAnswered) {
  constexpr int Users = 32;
  std::vector<THttpReply> replies(Users);
  std::vector<std::thread> users;
  for (int i = 0; i < Users; ++i)
    users.emplace_back([&, i] {
      replies[size_t(i)] =
          SendHttp("POST", FHost.Origin() + "/kestro/bin/user" + std::to_string(i) + "?n=" + std::to_string(i),
                   "from " + std::to_string(i));
    });
  for (auto& user : users) user.join();
  for (int i = 0; i < Users; ++i) {
    SCOPED_TRACE(i);
    const auto& reply = replies[size_t(i)];
    EXPECT_EQ(reply.Status, 200) << reply.Error;
    EXPECT_NE(reply.Body.find("path=/user" + std::to_string(i) + "\nquery=n=" + std::to_string(i) + "\n"),
              std::string::npos);
    EXPECT_NE(reply.Body.find("body=from " + std::to_string(i) + "\n"), std::string::npos);
  }
}

// A connection kept alive between pages holds no worker: with two workers
// and no more allowed, three connections kept alive after their answers
// leave the workers free for a user who comes, and each goes on afterwards
// on the same connection.
TEST(WebHostProgram, KeptAliveConnectionsHoldNoWorker) {
  TWebHostProcess host(FakeExtension, StaticFolder, {}, "/kestro/bin", 20000, {"--threads", "2", "--max-threads", "2"});
  const int port = PortOf(host.Origin());
  std::vector<std::unique_ptr<TRawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TRawConnection>(port));
    held.back()->Send("/kestro/bin/hold");
    const std::string head = TRawConnection::LowerCase(held.back()->ReadAnswer());
    ASSERT_NE(head.find("200"), std::string::npos);
    EXPECT_EQ(head.find("connection: close"), std::string::npos) << head;
  }
  const THttpReply reply = SendHttp("GET", host.Origin() + "/kestro/bin/late");
  EXPECT_EQ(reply.Status, 200) << reply.Error;
  for (auto& connection : held) {
    connection->Send("/kestro/bin/again");
    const std::string head = TRawConnection::LowerCase(connection->ReadAnswer());
    EXPECT_NE(head.find("200"), std::string::npos) << head;
    EXPECT_EQ(head.find("connection: close"), std::string::npos) << head;
  }
}

// The line of requests waiting for a worker is bounded: with the one worker
// held by a request whose body has not all come, and one request waiting,
// the next is told at once that the host is busy (503 and a page that says
// so), while the waiting one is served in its turn once the body is whole.
TEST(WebHostProgram, ARequestBeyondTheLineIsToldTheHostIsBusy) {
  TWebHostProcess host(FakeExtension, StaticFolder, {}, "/kestro/bin", 20000,
                       {"--threads", "1", "--max-threads", "1", "--max-waiting", "1"});
  const int port = PortOf(host.Origin());
  auto held = std::make_unique<TRawConnection>(port);
  held->SendRaw("POST /kestro/bin/hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n12345");
  // The worker reads the body (it waits for the rest): the next request waits.
  auto waiting = std::make_unique<TRawConnection>(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  waiting->Send("/kestro/bin/waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const THttpReply beyond = SendHttp("GET", host.Origin() + "/kestro/bin/beyond");
  EXPECT_EQ(beyond.Status, 503) << beyond.Error;
  EXPECT_NE(beyond.Body.find("Kestro-Web Busy"), std::string::npos) << beyond.Body;
  held->SendRaw("67890");
  EXPECT_NE(held->ReadAnswer().find("200"), std::string::npos);
  EXPECT_NE(waiting->ReadAnswer().find("200"), std::string::npos) << "the waiting request is served in its turn";
  held.reset();
  waiting.reset();
  EXPECT_EQ(ExtensionCallsOf(host), 2) << "the busy answer never reached the extension";
}

// A head that trickles in never reaches a worker, and has a deadline as a
// whole: a client that sends a byte of its headers now and then is told
// "Request Timeout" within the deadline and the connection closes, while
// the one worker serves others meanwhile. One client address holds at most
// --max-per-address connections: the next is told at once that the host is
// busy, its request unread.
TEST(WebHostProgram, ASlowHeadHoldsNoWorkerAndEndsAtItsDeadline) {
  TWebHostProcess host(FakeExtension, StaticFolder, {}, "/kestro/bin", 20000,
                       {"--threads", "1", "--max-threads", "1", "--max-per-address", "3"});
  const int port = PortOf(host.Origin());
  std::vector<std::unique_ptr<TRawConnection>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<TRawConnection>(port));
    slow.back()->SendRaw("GET /kestro/bin/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  TRawConnection beyond(port);
  const std::string busy = TRawConnection::LowerCase(beyond.ReadAnswer());
  EXPECT_NE(busy.find(" 503 "), std::string::npos) << busy;
  EXPECT_NE(busy.find("connection: close"), std::string::npos) << busy;
  // Another address is served by the one worker while the heads trickle.
  TRawConnection other(port, "127.0.0.2");
  other.Send("/kestro/bin/other");
  EXPECT_NE(other.ReadAnswer().find(" 200 "), std::string::npos);
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (auto& connection : slow) connection->SendRaw("a", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  for (auto& connection : slow) {
    const std::string head = TRawConnection::LowerCase(connection->ReadAnswer());
    EXPECT_NE(head.find(" 408 "), std::string::npos) << head;
  }
  trickling = false;
  trickle.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  EXPECT_EQ(ExtensionCallsOf(host), 1) << "no slow head reached the extension";
}

// Users who read their pages keep their connections alive and idle, each
// holding a worker: a user who comes when every ready worker is held so is
// served at once by one more, while the idle connections stay alive.
TEST(WebHostProgram, IdleKeptAliveConnectionsKeepNoUserWaiting) {
  TWebHostProcess host(FakeExtension, StaticFolder, {}, "/kestro/bin", 20000, {"--threads", "2"});
  const int port = PortOf(host.Origin());
  std::vector<std::unique_ptr<TRawConnection>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<TRawConnection>(port));
    held.back()->Send("/kestro/bin/hold");
    ASSERT_NE(held.back()->ReadAnswer().find("200"), std::string::npos);
  }
  for (int user = 0; user < 3; ++user) {
    SCOPED_TRACE(user);
    const THttpReply reply = SendHttp("GET", host.Origin() + "/kestro/bin/late" + std::to_string(user));
    EXPECT_EQ(reply.Status, 200) << reply.Error;
  }
  // The readers' connections were kept alive meanwhile: nobody waited for
  // their keep-alive to run out.
  for (auto& connection : held) {
    connection->Send("/kestro/bin/again");
    const std::string head = TRawConnection::LowerCase(connection->ReadAnswer());
    EXPECT_NE(head.find("200"), std::string::npos) << head;
    EXPECT_EQ(head.find("connection: close"), std::string::npos) << head;
  }
}

TEST(WebHostProgram, AStopSignalTerminatesTheExtensionAndEndsWithCodeZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TTempFolder folder;
    const fs::path marker = folder.Path() / "terminated";
    TWebHostProcess host(FakeExtension, StaticFolder, {"FAKE_KESTROWEB_MARKER=" + marker.string()});
    ASSERT_EQ(SendHttp("GET", host.BaseUrl() + "x").Status, 200);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(host.Stop(signal), 0);
    EXPECT_EQ(ReadFile(marker), "terminated after 1 requests\n");
  }
}

TEST(WebHostProgram, AWrongStartEndsWithCodeOneAndAMessage) {
  TWebHostProcess running(FakeExtension, StaticFolder);
  const std::string usedPort = running.Origin().substr(running.Origin().rfind(':') + 1);
  const std::vector<std::vector<std::string>> cases = {
      {"--extension", FakeExtension, "--port", usedPort},   // the port is taken
      {"--extension", "/nonexistent/libkestroweb.so"},
      {"--extension", FakeExtension, "--static", "/nonexistent/static"},
      {"--extension", FakeExtension, "--mount", "kestro"},
      {"--extension", FakeExtension, "--port", "65536"},
      {"--extension", FakeExtension, "--threads", "0"},
      {"--port", "0"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    std::vector<std::string> command{WebHostProgram()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    TChildProcess host;
    host.Start(command);
    std::string line;
    EXPECT_FALSE(host.ReadLine(line, 20000)) << line;   // no "Listening:" line, the output ends
    EXPECT_EQ(host.Stop(0), 1);
  }
}

TEST(WebHostBrowser, ChromiumShowsAStaticPageAndAnExtensionPageWithTheirPicturesAndStyle) {
  std::string why;
  if (!TWebDriver::Available(&why)) GTEST_SKIP() << why;
  // The static folder with a page of its own beside the real pictures.
  TTempFolder folder;
  const fs::path statics = folder.Path() / "static";
  fs::copy(StaticFolder, statics, fs::copy_options::recursive);
  std::ofstream(statics / "hello.html") << "<!DOCTYPE html><html><head><title>Static page</title>"
                                           "<link rel=\"stylesheet\" href=\"PelMora.css\"></head><body>"
                                           "<img id=\"mark\" src=\"images/people.gif\"><p id=\"text\">Hello</p>"
                                           "</body></html>";
  TWebHostProcess host(FakeExtension, statics.string());
  TWebDriver browser;
  auto pictureWidth = [&](const std::string& id) {
    return browser
        .ExecuteScript(
            "const p = document.getElementById(arguments[0]);"
            "return p && p.complete ? p.naturalWidth : 0;",
            {QString::fromStdString(id)})
        .toInt();
  };
  auto fontFamily = [&] {
    return browser.ExecuteScript("return getComputedStyle(document.body).fontFamily;").toString().toStdString();
  };

  browser.Navigate(host.Origin() + "/kestro/hello.html");
  EXPECT_EQ(browser.Title(), "Static page");
  EXPECT_EQ(browser.ElementText(browser.FindElement("#text")), "Hello");
  EXPECT_TRUE(browser.WaitFor([&] { return pictureWidth("mark") == 18; }));
  EXPECT_NE(fontFamily().find("verdana"), std::string::npos);

  browser.Navigate(host.BaseUrl() + "page?who=browser");
  EXPECT_EQ(browser.Title(), "Fake page");
  EXPECT_EQ(browser.CurrentUrl(), host.BaseUrl() + "page?who=browser");
  const std::string echo = browser.ElementText(browser.FindElement("#echo"));
  EXPECT_NE(echo.find("path=/page"), std::string::npos) << echo;
  EXPECT_NE(echo.find("query=who=browser"), std::string::npos) << echo;
  // "../images/kestro-web98.gif" and "../PelMora.css" found beside the mount.
  EXPECT_TRUE(browser.WaitFor([&] { return pictureWidth("logo") == 197; }));
  EXPECT_NE(fontFamily().find("verdana"), std::string::npos);
}

}   // namespace
