// kestrowebhost: the small HTTP server that carries the web extension. It
// loads the extension library (libkestroweb.so) by the path it is given,
// starts it once, and hands every request at or below the mount path to the
// extension's HttpExtensionProc; the parent of the mount path serves the
// static folder (pictures, the style sheet, help pages), so the pages' links
// "../images/x.gif" and "../PelMora.css" find their files there. The static
// folder's favicon.ico also answers "/favicon.ico", where browsers look for
// a site's icon.
//
//   kestrowebhost --extension <library> [--mount /kestro/bin] [--static <folder>]
//                 [--address 127.0.0.1] [--port <n>, 0 = a free one]
//                 [--threads <n>] [--max-threads <n>] [--max-waiting <n>]
//                 [--max-per-address <n>]
//
// A path outside the mount that the static folder does not hold gets a page
// of the site's look that says so and goes back (404).
// Every request is bounded: a body of at most MaxBodyBytes (413 otherwise,
// and the extension never sees it); its line and headers must arrive whole
// within a deadline of their own, before any worker takes it; each read and
// write has its time-out, and a connection waits a bounded time for its next
// request. Connections are read by a thread of their own until their
// request's head is whole, then answered by a pool of workers (--threads of
// them always ready, more while requests wait, up to --max-threads), so slow
// clients and connections kept alive between pages hold no worker. One client
// address holds at most --max-per-address connections, and at most
// --max-waiting requests wait for a worker, taken in turn by address; a
// connection beyond is answered at once, without reading its request, that
// the host is busy (503, "Kestro-Web Busy"). See webhost/HostConnections.h.
// The listening backlog is the system's largest, so users connecting at once
// are not refused and made to try again a second later. A thread of its own
// calls the extension's IdleExtension about once a second (when the library
// has it), so the extension keeps its house while no request comes. Once
// bound, the host prints one line "Listening: http://<address>:<port><mount>/"
// on stdout.
// SIGINT or SIGTERM stops it: the requests under way end, the extension is
// terminated and unloaded, exit code 0. A wrong command line, a library that
// cannot be loaded or an address that cannot be bound: a message on stderr
// and exit code 1.
#include "web/KestroWebApi.h"
#include "webhost/HostConnections.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>

#ifndef KESTRO_WEB_STATIC_DIR
#define KESTRO_WEB_STATIC_DIR ""
#endif

namespace {

constexpr size_t MaxBodyBytes = KW_MAX_REQUEST_BODY_BYTES;
constexpr time_t ReadTimeoutSeconds = 10;

// The page of a request whose body is over the bound: the limit, and a way
// back to the page it came from (where the text still is).
std::string TooLargePage() {
  const std::string limit = std::to_string(MaxBodyBytes / 1024) + " KB";
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Too Much to Send</title>\n</head>\n"
         "<body bgcolor=\"#FFFFFF\">\n<h2><font face=\"verdana,arial,helvetica\">Too Much to Send</font></h2>\n"
         "<p><font face=\"verdana,arial,helvetica\" size=\"2\">The page sent more than the " +
         limit +
         " (1 MiB) one request may hold, so nothing of it was saved. Go back, shorten the longest text (a long "
         "log is better attached to the work request), and send it again.</font></p>\n"
         "<form onsubmit=\"history.back(); return false;\"><input type=\"submit\" value=\"   Back   \"></form>\n"
         "</body>\n</html>\n";
}
// The page of a request the host's own handling failed on: said in words,
// never with the error's text (which stays in the host's standard error).
std::string FailedPage() {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Not Answered</title>\n</head>\n"
         "<body bgcolor=\"#FFFFFF\">\n<h2><font face=\"verdana,arial,helvetica\">Not Answered</font></h2>\n"
         "<p><font face=\"verdana,arial,helvetica\" size=\"2\">The request could not be answered. Go back and "
         "try it again.</font></p>\n"
         "<form onsubmit=\"history.back(); return false;\"><input type=\"submit\" value=\"   Back   \"></form>\n"
         "</body>\n</html>\n";
}
// The page of a path the host serves nothing at: the look of the site's own
// error pages (their picture from the static folder at the mount's parent),
// and OK goes back, or to the start page when there is nothing to go back to.
// The mount holds only letters, digits and "/_-.", so it is printed as it is.
std::string NotFoundPage(const std::string& mount, const std::string& parent) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Pelmora Kestro-Web Error</title>\n"
         "<script type=\"text/javascript\">\n"
         "function okPressed() {\n"
         "  if (history.length > 1) history.back(); else top.location.href = \"" +
         mount +
         "/\";\n"
         "  return false;\n"
         "}\n"
         "</script>\n</head>\n<body bgcolor=\"#FFFFFF\">\n<table border=\"0\" cellpadding=\"6\" width=\"100%\">\n<tr>\n"
         "<td valign=\"top\" width=\"40\"><img src=\"" +
         parent +
         "images/error.gif\" alt=\"Error\"></td>\n"
         "<td valign=\"top\"><font face=\"verdana,arial,helvetica\" size=\"3\" color=\"#CC0000\"><strong>Page Not "
         "Found</strong></font>\n"
         "<p><font face=\"verdana,arial,helvetica\" size=\"2\">There is no page at this address; the link may be old "
         "or mistyped. Press OK to go back, or start at <a href=\"" +
         mount + "/\">Kestro-Web</a>.</font></p>\n" +
         "<form onsubmit=\"return okPressed();\"><input type=\"submit\" value=\"      OK      \"></form>\n"
         "</td>\n</tr>\n</table>\n</body>\n</html>\n";
}
constexpr time_t WriteTimeoutSeconds = 10;
constexpr time_t KeepAliveSeconds = 5;
constexpr size_t KeepAliveRequests = 100;
constexpr int MaxThreads = 1024;
constexpr int MaxWaiting = 1024;
constexpr int MaxPerAddress = 256;
constexpr double HeadSeconds = 10;
constexpr double BodySeconds = 60;

struct THostOptions {
  std::string Extension;
  std::string Mount = "/kestro/bin";
  std::string StaticFolder;
  std::string Address = "127.0.0.1";
  int Port = 0;
  int Threads = 0;
  int MostThreads = 0;
  int MostWaiting = MaxWaiting;
  int MostPerAddress = MaxPerAddress;
};

// The server's own handling of one request, on a connection the host's
// front has read the head of (THostConnections): the server's accept loop
// hands each new connection to the front instead of a thread of its own.
class THostServer final : public httplib::Server {
 public:
  std::function<void(int socket)> Adopt;

  // Answers one request; whether the connection may carry another (the
  // request did not ask to close it, and the answer neither closes it nor
  // is an error answer, after which a body may lie unread).
  bool ServeOne(httplib::Stream& stream, bool lastRequest) {
    Answer = {};
    bool closed = false;
    const bool answered = process_request(stream, lastRequest, closed, nullptr);
    return answered && !closed && Answer.Seen && !Answer.Closes;
  }
  // What the answer just written says of its connection (the server's
  // logger reports every answer it writes).
  static void NoteAnswer(const httplib::Response& reply) {
    Answer.Seen = true;
    Answer.Closes = reply.get_header_value("Connection") == "close" || (reply.status >= 400 && reply.status != 404);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (Adopt)
      Adopt(sock);
    else
      ::close(sock);
    return true;
  }
  struct TAnswerSeen {
    bool Seen = false;
    bool Closes = false;
  };
  static thread_local TAnswerSeen Answer;
};
thread_local THostServer::TAnswerSeen THostServer::Answer;

// The server's task queue: a job of the accept loop only hands a new
// connection to the front, so it runs at once on the accept loop's thread.
class TAtOnceQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> job) override { job(); }
  void shutdown() override {}
};

// The loaded extension and its three entry points.
class TExtension {
 public:
  ~TExtension() { Unload(); }

  bool Load(const std::string& path, std::string& error) {
    // A bare file name would make dlopen search the library path; the
    // extension is the file named, found from the current folder.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    FHandle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
      const char* reason = ::dlerror();
      error = "cannot load the extension " + path + ": " + (reason ? reason : "unknown error");
      return false;
    }
    FVersion = reinterpret_cast<KWGetExtensionVersionProc>(::dlsym(FHandle, "GetExtensionVersion"));
    FProc = reinterpret_cast<KWHttpExtensionProc>(::dlsym(FHandle, "HttpExtensionProc"));
    FTerminate = reinterpret_cast<KWTerminateExtensionProc>(::dlsym(FHandle, "TerminateExtension"));
    FIdle = reinterpret_cast<KWIdleExtensionProc>(::dlsym(FHandle, "IdleExtension"));   // optional
    if (!FVersion || !FProc || !FTerminate) {
      error = "the library " + path +
              " is no web extension (it lacks GetExtensionVersion, HttpExtensionProc or TerminateExtension)";
      Unload();
      return false;
    }
    return true;
  }

  bool Start(std::string& description) {
    KWExtensionVersion version{};
    if (!FVersion(&version)) return false;
    version.Description[sizeof version.Description - 1] = '\0';
    description = version.Description;
    FStarted = true;
    return true;
  }

  int Call(const KWRequest& request, KWResponse& response) const { return FProc(&request, &response); }

  bool HasIdle() const { return FIdle != nullptr; }
  void Idle() const {
    if (FStarted && FIdle) FIdle();
  }

  void Terminate() {
    if (FStarted) FTerminate(0);
    FStarted = false;
  }

  void Unload() {
    if (!FHandle) return;
    ::dlclose(FHandle);
    FHandle = nullptr;
    FVersion = nullptr;
    FProc = nullptr;
    FTerminate = nullptr;
    FIdle = nullptr;
  }

 private:
  void* FHandle = nullptr;
  KWGetExtensionVersionProc FVersion = nullptr;
  KWHttpExtensionProc FProc = nullptr;
  KWTerminateExtensionProc FTerminate = nullptr;
  KWIdleExtensionProc FIdle = nullptr;
  bool FStarted = false;
};

// The extension's timer: a thread that calls its IdleExtension about once a
// second, whether or not requests come, until stopped (before the extension
// is terminated).
class TIdleTimer {
 public:
  explicit TIdleTimer(const TExtension& extension) {
    if (!extension.HasIdle()) return;
    FThread = std::thread([this, &extension] {
      std::unique_lock<std::mutex> guard(FLock);
      while (!FWake.wait_for(guard, std::chrono::seconds(1), [this] { return FStopping; })) {
        guard.unlock();
        extension.Idle();
        guard.lock();
      }
    });
  }
  ~TIdleTimer() { Stop(); }
  TIdleTimer(const TIdleTimer&) = delete;
  TIdleTimer& operator=(const TIdleTimer&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FThread;
};

// What the extension answered, sent once its call returned.
struct TCollectedResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

void CollectStatus(KWResponse* response, int status) {
  static_cast<TCollectedResponse*>(response->HostData)->Status = status;
}

void CollectHeader(KWResponse* response, const char* name, const char* value) {
  if (!name || !value) return;
  static_cast<TCollectedResponse*>(response->HostData)->Headers.emplace_back(name, value);
}

void CollectBody(KWResponse* response, const char* data, size_t length) {
  if (data && length) static_cast<TCollectedResponse*>(response->HostData)->Body.append(data, length);
}

// A request header by name; the pointer lives as long as the request.
const char* FindHeader(const KWRequest* request, const char* name) {
  if (!request || !name) return nullptr;
  const auto& headers = static_cast<const httplib::Request*>(request->HostData)->headers;
  auto found = headers.find(name);
  return found == headers.end() ? nullptr : found->second.c_str();
}

bool SameName(const std::string& name, const char* other) { return ::strcasecmp(name.c_str(), other) == 0; }

// The part of the request target after "?", without a fragment.
std::string RawQuery(const httplib::Request& request) {
  const auto mark = request.target.find('?');
  if (mark == std::string::npos) return {};
  std::string query = request.target.substr(mark + 1);
  const auto fragment = query.find('#');
  if (fragment != std::string::npos) query.resize(fragment);
  return query;
}

// Hands one request to the extension and copies its answer into the reply.
// Headers the host writes itself (the body's length, the connection) are not
// taken from the extension.
void Dispatch(const TExtension& extension, const std::string& mount, const httplib::Request& request,
              const std::string& body, httplib::Response& reply) {
  std::string path = request.path.size() > mount.size() ? request.path.substr(mount.size()) : "/";
  const std::string query = RawQuery(request);
  const auto contentType = request.headers.find("Content-Type");
  const std::string type = contentType == request.headers.end() ? std::string() : contentType->second;

  KWRequest in{};
  in.Method = request.method.c_str();
  in.Path = path.c_str();
  in.Query = query.c_str();
  in.ContentType = type.c_str();
  in.Body = body.data();
  in.BodyLength = body.size();
  in.RemoteAddress = request.remote_addr.c_str();
  in.MountPath = mount.c_str();
  in.Header = FindHeader;
  in.HostData = const_cast<httplib::Request*>(&request);

  TCollectedResponse collected;
  KWResponse out{};
  out.SetStatus = CollectStatus;
  out.AddHeader = CollectHeader;
  out.Write = CollectBody;
  out.HostData = &collected;
  extension.Call(in, out);

  reply.status = collected.Status > 0 ? collected.Status : 500;
  std::string replyType;
  for (const auto& [name, value] : collected.Headers) {
    if (SameName(name, "Content-Length") || SameName(name, "Connection") || SameName(name, "Transfer-Encoding"))
      continue;
    if (SameName(name, "Content-Type")) {
      replyType = value;
      continue;
    }
    reply.set_header(name, value);
  }
  if (!collected.Body.empty() || !replyType.empty())
    reply.set_content(std::move(collected.Body), replyType.empty() ? "text/html" : replyType);
}

// The path with its "." and ".." segments worked out (as a browser does with
// "../images/x.gif"); false when it has none.
bool RemoveDotSegments(const std::string& path, std::string& result) {
  std::vector<std::string> segments;
  bool dotted = false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "." || segment == "..") {
      dotted = true;
      if (segment == ".." && !segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else
      segments.push_back(segment);
    start = end + 1;
  }
  if (!dotted) return false;
  result.clear();
  for (const auto& segment : segments) result += "/" + segment;
  if (result.empty()) result = "/";
  return true;
}

// A decoded path made fit for a Location header: everything but unreserved
// characters and "/" percent-encoded.
std::string EncodePath(const std::string& path) {
  static const char* digits = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
      encoded += char(c);
    else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

// A request path with "." or ".." segments never reaches the extension: a
// GET goes to the path they stand for, anything else is refused.
bool RedirectDotSegments(const httplib::Request& request, httplib::Response& reply) {
  std::string normal;
  if (!RemoveDotSegments(request.path, normal)) return false;
  if (request.method == "GET" || request.method == "HEAD") {
    const std::string query = RawQuery(request);
    reply.set_redirect(EncodePath(normal) + (query.empty() ? "" : "?" + query), 301);
  } else {
    // The body was not read: the connection cannot carry another request.
    reply.status = 400;
    reply.set_header("Connection", "close");
  }
  return true;
}

// "/kestro/bin/" -> "/kestro/bin"; empty when the mount path is unusable.
std::string NormalMount(std::string mount) {
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  if (mount.size() < 2 || mount.front() != '/') return {};
  for (char c : mount)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '.')) return {};
  if (mount.find("//") != std::string::npos || mount.find("/./") != std::string::npos ||
      mount.find("/../") != std::string::npos)
    return {};
  return mount;
}

std::string RegexEscape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = std::stoi(text);
  return value >= low && value <= high;
}

void PrintUsage() {
  std::cerr << "Usage: kestrowebhost --extension <library> [--mount /kestro/bin] [--static <folder>]\n"
               "                     [--address 127.0.0.1] [--port <n>, 0 = a free one] [--threads <n>]\n"
               "                     [--max-threads <n>] [--max-waiting <n>] [--max-per-address <n>]\n";
}

// False (with a message) on a wrong command line.
bool ParseOptions(int argc, char** argv, THostOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "kestrowebhost: " << option << " needs a value\n";
      return false;
    }
    const std::string value = argv[++i];
    if (option == "--extension")
      options.Extension = value;
    else if (option == "--mount")
      options.Mount = value;
    else if (option == "--static")
      options.StaticFolder = value;
    else if (option == "--address")
      options.Address = value;
    else if (option == "--port") {
      if (!ParseNumber(value, 0, 65535, options.Port)) {
        std::cerr << "kestrowebhost: the port is a number from 0 to 65535, not \"" << value << "\"\n";
        return false;
      }
    } else if (option == "--max-waiting") {
      if (!ParseNumber(value, 1, 1000000, options.MostWaiting)) {
        std::cerr << "kestrowebhost: the connections that may wait are a number from 1 to 1000000, not \"" << value
                  << "\"\n";
        return false;
      }
    } else if (option == "--max-per-address") {
      if (!ParseNumber(value, 1, 1000000, options.MostPerAddress)) {
        std::cerr << "kestrowebhost: the connections of one address are a number from 1 to 1000000, not \"" << value
                  << "\"\n";
        return false;
      }
    } else if (option == "--threads" || option == "--max-threads") {
      if (!ParseNumber(value, 1, MaxThreads, option == "--threads" ? options.Threads : options.MostThreads)) {
        std::cerr << "kestrowebhost: the thread count is a number from 1 to " << MaxThreads << ", not \"" << value
                  << "\"\n";
        return false;
      }
    } else {
      std::cerr << "kestrowebhost: unknown option \"" << option << "\"\n";
      return false;
    }
  }
  if (options.Extension.empty()) {
    std::cerr << "kestrowebhost: --extension is required\n";
    return false;
  }
  const std::string mount = NormalMount(options.Mount);
  if (mount.empty()) {
    std::cerr << "kestrowebhost: the mount path must be an absolute path such as /kestro/bin, not \"" << options.Mount
              << "\"\n";
    return false;
  }
  options.Mount = mount;
  // The workers always ready: many more than cores, as most of them wait
  // for their connection's next request; more come when connections wait.
  if (options.Threads == 0) options.Threads = std::max(64, 8 * int(std::max(1u, std::thread::hardware_concurrency())));
  if (options.MostThreads == 0) options.MostThreads = MaxThreads;
  options.Threads = std::min(options.Threads, options.MostThreads);
  return true;
}

}   // namespace

int main(int argc, char** argv) {
  THostOptions options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return 1;
  }
  std::error_code ec;
  if (options.StaticFolder.empty() && std::filesystem::is_directory(KESTRO_WEB_STATIC_DIR, ec))
    options.StaticFolder = KESTRO_WEB_STATIC_DIR;
  if (!options.StaticFolder.empty() && !std::filesystem::is_directory(options.StaticFolder, ec)) {
    std::cerr << "kestrowebhost: the static folder " << options.StaticFolder << " does not exist\n";
    return 1;
  }

  // Pages, lists and statements are made and let go all the time on many
  // threads: freed memory stays with the process for the next ones, instead
  // of going back to the system and being faulted in again (each return
  // costs every core a flush of its address cache).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);

  // SIGINT and SIGTERM are taken by one thread of their own (sigwait), so no
  // worker is interrupted; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  TExtension extension;
  std::string error;
  if (!extension.Load(options.Extension, error)) {
    std::cerr << "kestrowebhost: " << error << "\n";
    return 1;
  }
  std::string description;
  if (!extension.Start(description)) {
    std::cerr << "kestrowebhost: the extension " << options.Extension << " refused to start\n";
    return 1;
  }

  // A connection each: many slow clients, or many users' browsers, must not
  // run the host out of files before its own bounds refuse them.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::getrlimit(RLIMIT_NOFILE, &files);

  THostServer server;
  const int threads = options.Threads;
  const int mostThreads = options.MostThreads;
  const int mostWaiting = options.MostWaiting;
  THostLimits limits;
  limits.ReadyWorkers = size_t(threads);
  limits.MostWorkers = size_t(mostThreads);
  limits.MostWaiting = size_t(mostWaiting);
  limits.MostPerAddress = size_t(options.MostPerAddress);
  // The files the host may hold for connections: the limit, less what the
  // extension and its databases keep.
  limits.MostConnections =
      size_t(std::clamp<long long>(files.rlim_cur == RLIM_INFINITY ? 100000 : (long long)files.rlim_cur - 512, 64,
                                   100000));
  limits.HeadSeconds = HeadSeconds;
  limits.KeepAliveSeconds = double(KeepAliveSeconds);
  limits.BodySeconds = BodySeconds;
  limits.IoSeconds = double(ReadTimeoutSeconds);
  limits.KeepAliveRequests = KeepAliveRequests;
  THostConnections connections(limits, [&server](httplib::Stream& stream, bool lastRequest) {
    return server.ServeOne(stream, lastRequest);
  });
  server.Adopt = [&connections](int socket) { connections.Adopt(socket); };
  server.new_task_queue = [] { return new TAtOnceQueue; };
  server.set_logger([](const httplib::Request&, const httplib::Response& reply) { THostServer::NoteAnswer(reply); });
  // The server's own socket options would add SO_REUSEPORT, which lets a
  // second program bind the same port and take a share of the requests.
  // The listening socket is kept, so that its backlog can be raised once
  // bound (below).
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  // A page goes out as the header and the body: without this the body waits
  // for the client's delayed acknowledgement of the header (about 40 ms).
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(MaxBodyBytes);
  const std::string mount = options.Mount;
  const std::string parent = mount.substr(0, mount.rfind('/') + 1);
  const std::string pattern = RegexEscape(mount) + "(/.*)?";

  // An answer the host makes itself (a body over the bound, a path it serves
  // nothing at) is a page that says why, not a bare status; the extension's
  // own answers pass unchanged.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([mount, parent](const httplib::Request&, httplib::Response& reply) {
        if ((reply.status != 413 && reply.status != 404) || !reply.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        reply.set_header("Cache-Control", "no-store");
        reply.set_header("X-Content-Type-Options", "nosniff");
        reply.set_content(reply.status == 413 ? TooLargePage() : NotFoundPage(mount, parent),
                          "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // A failure of the host's own handling of a request never leaves its
  // worker, and the answer never carries the error's text (the library's own
  // answer would, in a header): a page that says the request was not
  // answered, the text on the host's standard error.
  server.set_exception_handler([](const httplib::Request& request, httplib::Response& reply, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "kestrowebhost: " << request.method << " " << request.path << " failed: " << what << "\n";
    reply.status = 500;
    reply.headers.clear();
    reply.set_header("Cache-Control", "no-store");
    reply.set_header("X-Content-Type-Options", "nosniff");
    reply.set_content(FailedPage(), "text/html; charset=utf-8");
  });
  server.set_read_timeout(ReadTimeoutSeconds, 0);
  server.set_write_timeout(WriteTimeoutSeconds, 0);
  server.set_keep_alive_timeout(KeepAliveSeconds);
  server.set_keep_alive_max_count(KeepAliveRequests);

  // Requests without a body of their own are read whole by the server (its
  // size bound applies); the others are read here so a multipart body
  // reaches the extension as sent. An oversized body stops the read with 413.
  auto plain = [&extension, mount](const httplib::Request& request, httplib::Response& reply) {
    if (!RedirectDotSegments(request, reply)) Dispatch(extension, mount, request, request.body, reply);
  };
  auto withBody = [&extension, mount](const httplib::Request& request, httplib::Response& reply,
                                      const httplib::ContentReader& reader) {
    if (RedirectDotSegments(request, reply)) return;
    std::string body;
    if (!reader([&body](const char* data, size_t length) {
          body.append(data, length);
          return true;
        })) {
      if (reply.status < 400) reply.status = 400;
      return;
    }
    Dispatch(extension, mount, request, body, reply);
  };
  server.Get(pattern, plain);
  server.Options(pattern, plain);
  server.Post(pattern, withBody);
  server.Put(pattern, withBody);
  server.Patch(pattern, withBody);
  server.Delete(pattern, withBody);

  // The static folder at the mount's parent; no listings (a folder answers
  // only with its index.html), and no sniffing of the files' types.
  if (!options.StaticFolder.empty() &&
      !server.set_mount_point(parent, options.StaticFolder, {{"X-Content-Type-Options", "nosniff"}})) {
    std::cerr << "kestrowebhost: cannot serve the static folder " << options.StaticFolder << "\n";
    return 1;
  }
  server.Get("/", [mount](const httplib::Request&, httplib::Response& reply) { reply.set_redirect(mount + "/"); });
  // The site's icon at the root, when the static folder is not served there.
  if (!options.StaticFolder.empty() && parent != "/") {
    std::ifstream file(std::filesystem::path(options.StaticFolder) / "favicon.ico", std::ios::binary);
    std::ostringstream icon;
    if (file) icon << file.rdbuf();
    if (!icon.str().empty())
      server.Get("/favicon.ico", [bytes = icon.str()](const httplib::Request&, httplib::Response& reply) {
        reply.set_header("X-Content-Type-Options", "nosniff");
        reply.set_content(bytes, "image/x-icon");
      });
  }

  int port = options.Port;
  if (port == 0)
    port = server.bind_to_any_port(options.Address);
  else if (!server.bind_to_port(options.Address, port))
    port = -1;
  if (port <= 0) {
    std::cerr << "kestrowebhost: cannot listen on " << options.Address << " port " << options.Port
              << " (the address is not this machine's, or the port is in use or needs privileges)\n";
    connections.Stop();
    extension.Terminate();
    return 1;
  }
  // The server listens with a backlog of five connections: many users
  // connecting at once would overflow it, and a connection refused so is
  // tried again by its client only after a second or more. Listening again
  // on the bound socket sets the system's largest backlog instead.
  if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
  TIdleTimer idleTimer(extension);

  std::atomic<bool> listenDone{false};
  std::atomic<bool> stopRequested{false};
  std::thread signalThread([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (listenDone) return;
    stopRequested = true;
    // The server can only be stopped once its loop runs.
    while (!server.is_running() && !listenDone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!listenDone) server.stop();
  });

  const bool bracketed = options.Address.find(':') != std::string::npos;
  std::cout << "Listening: http://" << (bracketed ? "[" : "") << options.Address << (bracketed ? "]" : "") << ":"
            << port << mount << "/" << std::endl;
  std::cerr << "kestrowebhost: " << description << " on " << threads << " threads (up to " << mostThreads
            << " while requests wait, " << mostWaiting << " of them at most; " << limits.MostPerAddress
            << " connections of one address)\n";

  const bool served = server.listen_after_bind();
  listenDone = true;
  if (!stopRequested) pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();

  // The requests under way are answered; the connections that wait close.
  connections.Stop();
  idleTimer.Stop();
  extension.Terminate();
  extension.Unload();
  if (!served && !stopRequested) {
    std::cerr << "kestrowebhost: the server stopped on an error\n";
    return 1;
  }
  return 0;
}
