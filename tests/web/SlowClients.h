// Slow clients of one machine for the web host's tests and its benchmark:
// connections that each send the start of a request and then a byte every
// two seconds, as a slow or hostile client does, and what the host answered
// each.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// count connections from the loopback address from (such as "127.0.0.2")
// to the host's port on 127.0.0.1; fewer when the machine cannot open more.
class TSlowClients {
 public:
  TSlowClients(int port, const std::string& from, int count) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    for (int i = 0; i < count; ++i) {
      const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
      if (socket < 0) break;
      sockaddr_in local{}, host{};
      local.sin_family = host.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      ::inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
      host.sin_port = htons(uint16_t(port));
      if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
          ::connect(socket, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
        ::close(socket);
        break;
      }
      const std::string start = "GET /kestro/bin/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      (void)::send(socket, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
      FSockets.push_back(socket);
    }
    FAnswers.resize(FSockets.size());
    FTrickle = std::thread([this] {
      while (!FStop) {
        for (const int socket : FSockets) (void)::send(socket, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 20 && !FStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~TSlowClients() {
    FStop = true;
    FTrickle.join();
    for (const int socket : FSockets) ::close(socket);
  }
  size_t Count() const { return FSockets.size(); }
  // The connections the host has neither answered nor closed yet.
  size_t Held() {
    ReadAnswers(0);
    return size_t(std::count(FAnswers.begin(), FAnswers.end(), std::string()));
  }
  // Waits (at most timeoutSeconds) until every connection was answered or
  // closed; how many got each status line's code ("closed" for none).
  std::map<std::string, int> Outcomes(int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Held() > 0 && std::chrono::steady_clock::now() < deadline) ReadAnswers(200);
    std::map<std::string, int> outcomes;
    for (const std::string& answer : FAnswers) ++outcomes[answer.empty() ? "held" : answer];
    return outcomes;
  }

 private:
  void ReadAnswers(int waitMs) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t i = 0; i < FSockets.size(); ++i)
      if (FAnswers[i].empty()) {
        polls.push_back({FSockets[i], POLLIN, 0});
        which.push_back(i);
      }
    if (polls.empty() || ::poll(polls.data(), polls.size(), waitMs) <= 0) return;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (!polls[k].revents) continue;
      char block[4096];
      const ssize_t got = ::recv(polls[k].fd, block, sizeof block, 0);
      if (got > 0) {
        const std::string line(block, size_t(got));
        FAnswers[which[k]] = line.rfind("HTTP/1.1 ", 0) == 0 ? line.substr(9, 3) : "other";
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        FAnswers[which[k]] = "closed";
      }
    }
  }

  std::vector<int> FSockets;
  std::vector<std::string> FAnswers;   // "503", "408", "closed", ...; empty while held
  std::atomic<bool> FStop{false};
  std::thread FTrickle;
};

